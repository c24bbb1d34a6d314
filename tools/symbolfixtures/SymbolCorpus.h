// The named cheques of the symbol corpus.
#pragma once

#include "SymbolFixtures.h"

namespace qxfix {

struct CorpusCase {
    std::string name;
    ChequeSpec spec;
};

// "" when every symbol could be made; else what the tools said.
std::string corpus(std::vector<CorpusCase> &cases);

}  // namespace qxfix

// Writes the symbol corpus: QxSymbolFixtures --corpus FOLDER
#include "SymbolCorpus.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

// Collects the full list of cases in memory first, then builds and writes one fixture per case, so
// a failing symbol tool stops the run before the folder is created. Bad usage exits with 2, a tool
// or write failure with 1.
int main(int argc, char **argv)
{
    if (argc != 3 || strcmp(argv[1], "--corpus") != 0) {
        fprintf(stderr, "usage: %s --corpus FOLDER\n", argv[0]);
        return 2;
    }
    std::vector<qxfix::CorpusCase> cases;
    const std::string err = qxfix::corpus(cases);
    if (!err.empty()) {
        fprintf(stderr, "symbol tools: %s (install zint, qrencode and dmtx-utils)\n", err.c_str());
        return 1;
    }
    // The result is ignored, so a folder left by an earlier run can be reused.
    mkdir(argv[2], 0777);
    for (const auto &c : cases) {
        const qxfix::Fixture f = qxfix::buildCheque(c.spec);
        if (!qxfix::writeFixture(argv[2], c.name, f)) {
            fprintf(stderr, "cannot write %s/%s\n", argv[2], c.name.c_str());
            return 1;
        }
    }
    printf("%zu cheques in %s\n", cases.size(), argv[2]);
    return 0;
}

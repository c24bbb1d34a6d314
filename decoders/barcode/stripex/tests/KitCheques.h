// Cheques with Code 128 symbols for the tests that read through the kit.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SymbolFixtures.h"

// Builds Code 128 symbols and sets them on 200 dpi, 8-bit cheques, so a test gives only texts and
// heights.
inline qxfix::Symbol KitCode128(const std::string &text, double centreYmm) {
    qxfix::Symbol s;
    s.kind = qxfix::Kind::Linear;
    s.text = text;
    EXPECT_EQ(qxfix::zintLinear(20, text, s.matrix), "");
    // At 200 dpi a module is 0.33 / 25.4 x 200, about 2.6 pixels.
    s.moduleMm = 0.33;
    s.barHeightMm = 10;
    s.centreXmm = 80;
    s.centreYmm = centreYmm;
    s.quietModules = 14;
    return s;
}

inline qxfix::Fixture KitCheque200(const std::vector<qxfix::Symbol> &symbols) {
    qxfix::ChequeSpec spec;
    spec.dpi = 200;
    spec.depth = 8;
    spec.symbols = symbols;
    return qxfix::buildCheque(spec);
}

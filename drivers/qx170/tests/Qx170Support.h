// The QX170 driver against the simulated unit: a tap on the pipe calls
// records each write on the command pipe as hex text, and passes every
// answer-pipe read through the answer filter before the driver sees it.
#ifndef QX170_SUPPORT_H
#define QX170_SUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DrvTestSupport.h"
#include "QxWin.h"

inline std::string BinDir() { return TestBinDir(); }

// One call through the exports: its reply and the last command it wrote
// (empty: none; null: not looked at).
struct WireCase {
    const char *name;
    std::function<int32_t()> call;
    int32_t reply;
    const char *wire;
};
void ExpectWires(const std::vector<WireCase> &cases);

// The simulated QX170 for tests through the exports: a feeder of the given
// number of cheques, a fresh manifest file, the kit attached beside the
// tests' libraries and its helper libraries bound.
void StartExportsUnit(int documents, const std::string &manifest);

class Qx170Sim : public ::testing::Test {
protected:
    // The simulated QX170 from a scenario (empty: ten cheques).
    void StartUnit(const std::string &scenario = "");
    void TearDown() override;
    SimSelection sim_;
};

#endif

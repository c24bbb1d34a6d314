// The QX31 front end against the simulated unit: the unit is opened through
// QX31_Open, and a tap on the pipe calls records what reaches its command
// pipe.  Answers can be changed on their way back (a unit that stays busy).
#ifndef QX31_FRONT_SUPPORT_H
#define QX31_FRONT_SUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DrvTestSupport.h"
#include "Qx31Front.h"
#include "Qx31SimSelection.h"

using Bytes = std::vector<uint8_t>;

class Qx31Front : public ::testing::Test {
protected:
    // Starts the simulated QX31 from a scenario (empty: ten cheques) and,
    // with open, opens it through the front end.
    void StartUnit(const std::string &scenario = "", bool open = true);
    void TearDown() override;
    Qx31SimSelection sim_;
};

// A unit with the recogniser and its fonts bound beside the kit, and a
// private folder for the run's files.
class Qx31RecogniserFront : public Qx31Front {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string dir_;
};

#endif

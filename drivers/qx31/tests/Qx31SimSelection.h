// The simulated QX31 chosen for the USB layer, from a scenario text (empty:
// ten clean cheques); Select and Release bracket a test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "DrvTestSupport.h"
#include "QxUsb.h"
#include "QxWin.h"

class Qx31SimSelection : public SimSelection {
public:
    // The simulator library lies in binDir; tag keeps the scenario files of
    // test programs that run at once apart.
    void Select(const std::string &binDir, const std::string &scenario, const char *tag) {
        SimSelection::Select(binDir, "QX31", scenario, std::string(tag) + "_");
    }
};

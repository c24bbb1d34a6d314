// The simulated QX31 chosen for the USB layer, from a scenario text (empty:
// ten clean cheques); Select and Release bracket a test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "QxUsb.h"
#include "QxWin.h"

class Qx31SimSelection {
public:
    // The simulator library lies in binDir; tag keeps the scenario files of
    // test programs that run at once apart.
    void Select(const std::string &binDir, const std::string &scenario, const char *tag) {
        QxUsbSetSimulatorFolder(binDir.c_str());
        setenv("QX_SIMULATOR", "QX31", 1);
        unsetenv("QX_SIMULATOR_DOCUMENTS");
        if (scenario.empty()) {
            unsetenv("QX_SIMULATOR_SCENARIO");
        } else {
            path_ = testing::TempDir() + tag + "_" + std::to_string(GetCurrentProcessId()) + ".txt";
            std::ofstream(path_) << scenario;
            setenv("QX_SIMULATOR_SCENARIO", path_.c_str(), 1);
        }
        QxUsbResetBackend();
    }
    void Release() {
        QxUsbResetBackend();
        unsetenv("QX_SIMULATOR");
        unsetenv("QX_SIMULATOR_SCENARIO");
        if (!path_.empty())
            std::remove(path_.c_str());
        path_.clear();
    }

private:
    std::string path_;
};

// The simulated QX640 or QX650 for one test: the model list and a scenario
// text (empty: ten clean cheques) set for the USB layer.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "QxSim.h"
#include "QxUsb.h"
#include "QxWin.h"

inline std::string Qx6xxBinDir()
{
    const char *dir = std::getenv("QX_BIN_DIR");
    return dir != nullptr ? dir : ".";
}

class Qx6xxSim {
public:
    void Select(const char *models, const std::string &scenario)
    {
        QxUsbSetSimulatorFolder(Qx6xxBinDir().c_str());
        setenv("QX_SIMULATOR", models, 1);
        unsetenv("QX_SIMULATOR_DOCUMENTS");
        if (scenario.empty()) {
            unsetenv("QX_SIMULATOR_SCENARIO");
        } else {
            path_ = testing::TempDir() + "qx6xx_" + std::to_string(GetCurrentProcessId()) + ".txt";
            std::ofstream(path_) << scenario;
            setenv("QX_SIMULATOR_SCENARIO", path_.c_str(), 1);
        }
        QxUsbResetBackend();
    }
    void Release()
    {
        QxUsbResetBackend();
        unsetenv("QX_SIMULATOR");
        unsetenv("QX_SIMULATOR_SCENARIO");
        if (!path_.empty())
            std::remove(path_.c_str());
        path_.clear();
    }
    // An entry of the simulator library loaded by the USB layer.
    template <class F>
    static F Entry(const char *name)
    {
        HMODULE m = LoadLibraryA((Qx6xxBinDir() + "/QxSim.dll").c_str());
        return m != nullptr ? reinterpret_cast<F>(GetProcAddress(m, name)) : nullptr;
    }

private:
    std::string path_;
};

// The simulated QX640 or QX650 for one test: the model list and a scenario
// text (empty: ten clean cheques) set for the USB layer.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "DrvTestSupport.h"
#include "QxSim.h"
#include "QxUsb.h"
#include "QxWin.h"

inline std::string Qx6xxBinDir()
{
    return TestBinDir();
}

class Qx6xxSim : public SimSelection {
public:
    void Select(const char *models, const std::string &scenario)
    {
        SimSelection::Select(Qx6xxBinDir(), models, scenario, "qx6xx_");
    }
    // An entry of the simulator library loaded by the USB layer.
    template <class F>
    static F Entry(const char *name)
    {
        return SimEntry<F>(name);
    }
};

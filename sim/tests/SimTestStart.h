// Starting the simulated QX31 of a test from a scenario text.
#pragma once

#include "QxSim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

// Starts one QX31 fed by the scenario and opens it; null when it did not start.
inline void *OpenQx31WithScenario(const std::string &scenario, const std::string &fileName) {
    const std::string path = testing::TempDir() + fileName;
    std::ofstream(path) << scenario;
    setenv("QX_SIMULATOR_SCENARIO", path.c_str(), 1);
    const int units = QxSimStart("QX31");
    unsetenv("QX_SIMULATOR_SCENARIO");
    std::remove(path.c_str());
    QxSimUnitInfo info{};
    if (units != 1 || QxSimGetUnitInfo(0, &info) != 0) return nullptr;
    return QxSimOpen(info.path, nullptr);
}

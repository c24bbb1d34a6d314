// The simulated QX640 or QX650 for one test: the model list and a scenario
// text (empty: ten clean cheques) set for the USB layer.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>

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
    // A folder of its own for a run's files, with the simulator's manifest
    // in it; empty when it cannot be made.
    std::string OpenFolder(const char *prefix)
    {
        std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr)
            return {};
        folder_ = tmpl;
        setenv("QX_SIMULATOR_MANIFEST", Manifest().c_str(), 1);
        return folder_;
    }
    std::string Manifest() const { return folder_ + "/manifest.txt"; }
    // The codelines of the manifest's lines, in the order fed, without blanks.
    std::vector<std::string> ManifestCodelines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(Manifest());
        std::string line;
        while (std::getline(in, line)) {
            std::string text = line.substr(line.find(' ') + 1);
            std::erase(text, ' ');
            lines.push_back(text);
        }
        return lines;
    }
    void CloseFolder()
    {
        unsetenv("QX_SIMULATOR_MANIFEST");
        std::error_code ec;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ec);
        folder_.clear();
    }
    // An entry of the simulator library loaded by the USB layer.
    template <class F>
    static F Entry(const char *name)
    {
        return SimEntry<F>(name);
    }

private:
    std::string folder_;
};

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
#include "QxApi.h"
#include "Qx6xxFront.h"
#include "QxSim.h"
#include "QxUsb.h"
#include "QxWin.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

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

// One test's run on a simulated unit: a folder of its own with the
// simulator's manifest, the kit's libraries bound afresh, and on the way
// out every connection closed, the unit released and the clock set back.
class Qx6xxRunFixture : public testing::Test {
protected:
    explicit Qx6xxRunFixture(const char *prefix) : prefix_(prefix) {}
    void SetUp() override
    {
        dir_ = sim_.OpenFolder(prefix_);
        ASSERT_FALSE(dir_.empty());
        manifest_ = sim_.Manifest();
        QxLibrariesUnloadAll();
        QxProcessDetach();
        QxProcessAttach(Qx6xxBinDir().c_str());
    }
    void TearDown() override
    {
        while (Qx6xx().openCount > 0)
            QXDisconnect(h_, nullptr);
        sim_.Release();
        QxClockSetVirtual(FALSE);
        QxClockSetVirtualSpeed(100);
        if (!kit_.empty()) {
            QxLibrariesUnloadAll();
            QxProcessDetach();
            QxProcessAttach(Qx6xxBinDir().c_str());
            std::error_code ec;
            std::filesystem::remove_all(kit_, ec);
            kit_.clear();
        }
        sim_.CloseFolder();
    }
    // The kit loaded from a folder of the test's own (ending with '/'),
    // given back and the folder removed at the end.
    void AttachKit(const std::string &folder)
    {
        kit_ = folder;
        QxLibrariesUnloadAll();
        QxProcessDetach();
        QxProcessAttach(kit_.c_str());
    }
    // Sleeps pass at once, waits on the unit take their real time: the
    // driver's limits are reached by its own polls, not by the test's time.
    static void VirtualSleeps()
    {
        QxClockSetVirtualSpeed(1);
        QxClockSetVirtual(TRUE);
    }
    void Connect(const char *model, const std::string &scenario)
    {
        sim_.Select(model, scenario);
        ASSERT_EQ(QXConnect(nullptr, nullptr, 602, &h_), 0);
    }
    std::vector<std::string> Manifest() { return sim_.ManifestCodelines(); }
    Qx6xxSim sim_;
    SHORT h_ = -1;
    std::string dir_, manifest_, kit_;

private:
    const char *prefix_;
};

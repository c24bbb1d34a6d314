// The simulated QX120 behind the USB layer, started from a scenario, for
// the tests that go through the export frame.
#ifndef QX120_SIM_FIXTURE_H
#define QX120_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <algorithm>

#include "DrvTestSupport.h"
#include "Qx120Front.h"
#include "Qx120Loop.h"
#include "QxApi.h"
#include "QxUsb.h"
#include "QxWin.h"
#include "SimScenario.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

// A front side as the unit sends it: the head meets the document's right
// end first, so the scan positions (each positionBytes long) of the
// source, left to right, come in reverse.
inline std::vector<uint8_t> SentFront(std::vector<uint8_t> plane, size_t positionBytes) {
    const size_t n = plane.size() / positionBytes;
    std::vector<uint8_t> out(plane.size());
    for (size_t i = 0; i < n; ++i)
        std::copy_n(plane.begin() + static_cast<long>((n - 1 - i) * positionBytes), positionBytes,
                    out.begin() + static_cast<long>(i * positionBytes));
    return out;
}

class Qx120Sim : public ::testing::Test {
protected:
    // A fresh folder under /tmp named from prefix ("" when none can be made).
    static std::string MakeFolder(const char *prefix) {
        std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
        return mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
    }
    void Start(const std::string &scenario = "") { sim_.Select(TestBinDir(), "QX120", scenario, "qx120_sim_"); }
    // The simulated unit from a scenario, connected through the frame; the
    // scenario as parsed, for the documents' source images.
    void Connect(const std::string &scenario, qxsim::Scenario &parsed, SHORT &h) {
        std::string why;
        ASSERT_TRUE(qxsim::parseScenario(scenario, parsed, why)) << why;
        Start(scenario);
        ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX120, &h), 0);
    }
    // The kit's libraries bound from the build's folder, as libQxApi.so binds them.
    static void BindLibraries() {
        QxLibrariesUnloadAll();
        QxProcessDetach();
        QxProcessAttach(TestBinDir().c_str());
        CaricamentoLibrerie();
    }
    void TearDown() override {
        Qx120StopRun();
        while (Qx120().openCount > 0)
            QX120_Close(nullptr, 'S');
        sim_.Release();
    }
    SimSelection sim_;
};

#endif // QX120_SIM_FIXTURE_H

// The service tools on a simulated QX31 through libQxApi.so and, for the
// configuration write, the demo's own direct channel to the unit.
#include "DemoToolKitRig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace qxw31;
using namespace qxw31tooltest;

namespace {

// Runs the service tools against a simulated unit through the real library and checks the
// operator's messages, the files written and the values read back from the unit. Each test builds
// its own rig with a fresh journal and state, but the simulated unit and its scenario carry on
// from one test to the next. The tests therefore depend on their order: the gain calibration takes
// the first documents and the speed check the cheques after them.
class KitTools : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The last argument 0 keeps a value already in the environment, so a run can name another
        // unit from outside.
        setenv("QX_SIMULATOR", "QX31", 0);
        setenv("QX_SIMULATOR_SCENARIO", QXW31_FIXTURES "/qx31-tools.scenario", 0);
    }
};

}  // namespace

// First: the six calibration documents of the scenario, the trimmer set
// wrong before.
TEST_F(KitTools, GainCalibrationCorrectsTheTrimmer) {
    KitToolRig r{"kit-tools"};
    ASSERT_EQ(ConnectUnit(r.c, 1), 0);
    // 40 is well away from the 62 expected at the end, so the test cannot pass unless the tool
    // really changes the trimmer.
    ASSERT_EQ(r.tools->QXSetTrimmerMICR(r.st.hConnect, nullptr, 0, 40), 0);
    // Closed before the tool runs and reopened afterwards, so the final check reads the unit and
    // not a value left from this connection.
    r.port->QXDisconnect(r.st.hConnect, nullptr);
    GainCalibrationButton(r.t, 0);
    EXPECT_EQ(r.view.lastResult, "Calibration OK !") << qxw31test::Joined(r.journal);
    EXPECT_NEAR(r.ts.micrPercent, 100.0f, 4.0f);
    ASSERT_EQ(ConnectUnit(r.c, 1), 0);
    BYTE trimmer[2] = {};
    ASSERT_EQ(r.tools->QXReadTrimmerMICR(r.st.hConnect, nullptr, 0, trimmer, 2), 0);
    r.port->QXDisconnect(r.st.hConnect, nullptr);
    EXPECT_EQ(trimmer[0], 62);
}

// Then the three cheques.
TEST_F(KitTools, CheckSpeedDocWritesWindowsAndSignalFiles) {
    KitToolRig r{"kit-tools"};
    const std::string folder = r.st.programFolder;
    std::filesystem::create_directories(folder + "Dati");
    const std::filesystem::path before = std::filesystem::current_path();
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    CheckSpeedDoc(r.t, 0);
    // Restored before the checks, so a failed ASSERT below cannot leave later tests in the
    // temporary folder.
    std::filesystem::current_path(before);
    int windows = 0;
    for (const std::string &l : r.journal)
        if (l.rfind("plot [Bitmap Width char E13B -*- Min.=", 0) == 0)
            ++windows;
    EXPECT_EQ(windows, 3) << qxw31test::Joined(r.journal);
    for (int n = 1; n <= 3; ++n) {
        char name[64];
        std::snprintf(name, sizeof name, "Dati/SgnE13B_QX31_%04d.dvk", n);
        // Must be an ASSERT: file_size throws when the file is missing.
        ASSERT_TRUE(std::filesystem::exists(folder + name)) << name;
        EXPECT_GT(std::filesystem::file_size(folder + name), 1000u) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "Dati/SgnE13B_QX31_0004.dvk"));
    // The counter holds the next number to use: files 1 to 3 leave it at 4.
    EXPECT_EQ(r.st.settings.E13BSignalCounter, 4);
    EXPECT_EQ(std::count_if(r.journal.begin(), r.journal.end(),
                            [](const std::string &l) { return l.rfind("box", 0) == 0; }),
              0)
        << qxw31test::Joined(r.journal);
}

TEST_F(KitTools, SetupReadWriteRead) {
    KitToolRig r{"kit-tools"};
    std::array<int32_t, 10> selections{};
    ASSERT_EQ(SetupRead(r.t, selections), 0) << qxw31test::Joined(r.journal);
    const std::array<int32_t, 10> first = selections;
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(first, (std::array<int32_t, 10>{1, 0, 1, 3, 0, 0, 1, 1, 1, 1}));
    std::array<int32_t, 10> changed = first;
    changed[1] = 1;  // voiding stamp present
    changed[3] = 1;  // badge tracks 1/2
    EXPECT_EQ(SetupWrite(r.t, changed), 0) << qxw31test::Joined(r.journal);
    std::array<int32_t, 10> again{};
    ASSERT_EQ(SetupRead(r.t, again), 0);
    // EXPECT and not ASSERT, so that a mismatch still lets the test go on to restore the unit.
    EXPECT_EQ(again, changed);
    // Checks the raw bytes too, since a mistake shared by reading and writing would cancel out in
    // the comparison above.
    EXPECT_EQ(r.st.unitConfig[0], 0x6D);
    EXPECT_EQ(r.st.unitConfig[1], 0x67);
    // The unit as it was, for the tests that follow.
    EXPECT_EQ(SetupWrite(r.t, first), 0);
    ASSERT_EQ(SetupRead(r.t, again), 0);
    EXPECT_EQ(again, first);
}

TEST_F(KitTools, InkDetectorAnswersItsBytes) {
    KitToolRig r{"kit-tools"};
    // The count 2 matches the two values separated by the dot, so no box is due and the journal
    // stays empty.
    const std::vector<std::string> lines = SensorCommandEntry(r.t, true, "55.6c", 2, 500, 128);
    EXPECT_EQ(lines.size(), 8u) << qxw31test::Joined(r.journal);
    EXPECT_TRUE(r.journal.empty()) << qxw31test::Joined(r.journal);
    // Too few bytes typed: the box, and the command still goes.
    const std::vector<std::string> more = SensorCommandEntry(r.t, true, "55.6c", 3, 500, 128);
    // Stops here when nothing was journalled, because indexing an empty vector is undefined.
    ASSERT_FALSE(r.journal.empty());
    EXPECT_EQ(r.journal[0], "box [QX31 ERROR] Missing bytes !\n\nBytes to Send = 3, bytes inserted = 2");
}

// The time-sample and image calibrations on a simulated QX31 through
// libQxApi.so, each starting from a value set wrong.
#include "DemoToolKitRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

using namespace qxw31;
using namespace qxw31tooltest;

namespace {

class KitCalibrations : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("QX_SIMULATOR", "QX31", 0);
        setenv("QX_SIMULATOR_SCENARIO", QXW31_FIXTURES "/qx31-calibrations.scenario", 0);
    }
    // The calibrations write their signal files relative to the current folder.
    void SetUp() override { before_ = std::filesystem::current_path(); }
    void TearDown() override { std::filesystem::current_path(before_); }
    std::filesystem::path before_;
};

}  // namespace

// First: the time-sample documents of the scenario.  At 90 the peaks lie
// too far apart (seven span about 124 samples): one rescale to 97, one
// step up because 116 is still reached, then 98, 99, 100 with the widths
// inside 107..115, the third of them ending the calibration.
TEST_F(KitCalibrations, TimeSampleSetWrongEndsOk) {
    KitToolRig r{"kit-calibrations"};
    r.identify();
    ASSERT_EQ(ConnectUnit(r.c, 1), 0);
    ASSERT_EQ(r.tools->QXSetTimeSampleMICR(r.st.hConnect, nullptr, 0, 90), 0);
    r.port->QXDisconnect(r.st.hConnect, nullptr);
    std::filesystem::create_directories(r.st.programFolder + "Dati");
    ASSERT_EQ(::chdir(r.st.programFolder.c_str()), 0);

    TimeSampleCalibrationButton(r.t, 0);
    EXPECT_EQ(r.view.lastResult, "Calibration Ok !") << qxw31test::Joined(r.journal);
    EXPECT_EQ(r.count("box"), 0) << qxw31test::Joined(r.journal);
    const std::vector<std::string> titles = {
        "plot [Bitmap Width char E13B -*- PWM = 90 -*-Min = 124, Max = 125]",
        "plot [Bitmap Width char E13B -*- PWM = 97 -*-Min = 115, Max = 116]",
        "plot [Bitmap Width char E13B -*- PWM = 98 -*-Min = 114, Max = 115]",
        "plot [Bitmap Width char E13B -*- PWM = 99 -*-Min = 113, Max = 114]",
        "plot [Bitmap Width char E13B -*- PWM = 100 -*-Min = 112, Max = 112]",
    };
    std::vector<std::string> plots;
    for (const std::string &l : r.journal)
        if (l.rfind("plot [", 0) == 0)
            plots.push_back(l.substr(0, l.find(']') + 1));
    EXPECT_EQ(plots, titles) << qxw31test::Joined(r.journal);
    for (int n = 1; n <= 5; ++n) {
        char name[64];
        std::snprintf(name, sizeof name, "Dati/SgnE13B_QX31_%04d.dvk", n);
        EXPECT_TRUE(std::filesystem::exists(r.st.programFolder + name)) << name;
    }

    ASSERT_EQ(ConnectUnit(r.c, 1), 0);
    BYTE value[2] = {};
    ASSERT_EQ(r.tools->QXReadTimeSampleMICR(r.st.hConnect, nullptr, 0, value, 2), 0);
    r.port->QXDisconnect(r.st.hConnect, nullptr);
    EXPECT_EQ(value[0] | value[1] << 8, 100);
}

// Then cheques of 1800 lines (152.4 mm).  At 560 the unit takes 1646
// lines, about 1097 pixels at 200 dpi against 1200: the value goes down by
// about 8.6 % to 512, and the next document reads 1200.
TEST_F(KitCalibrations, ImageValueSetWrongEndsOk) {
    KitToolRig r{"kit-calibrations"};
    r.identify();
    ASSERT_EQ(ConnectUnit(r.c, 1), 0);
    SHORT wrong = 560;
    ASSERT_EQ(r.tools->QXImageCalibration(r.st.hConnect, nullptr, 1, &wrong), 0);
    r.port->QXDisconnect(r.st.hConnect, nullptr);

    EXPECT_TRUE(ImageCalibration(r.t, 152.4f)) << qxw31test::Joined(r.journal);
    EXPECT_EQ(r.view.lastResult, "Calibration Ok !");
    EXPECT_EQ(r.count("document 1 front"), 2) << qxw31test::Joined(r.journal);
    EXPECT_EQ(r.count("wait 20"), 1);
    EXPECT_EQ(r.count("box"), 0) << qxw31test::Joined(r.journal);
    EXPECT_EQ(r.count("text 1094 1200.00"), 2);
    // The driver's alignment of the image may take a few pixels off its
    // ends, so the widths are checked against the 0.5 % tolerance.
    std::vector<double> read;
    for (const std::string &l : r.journal)
        if (l.rfind("text 1162 ", 0) == 0)
            read.push_back(std::stod(l.substr(10)));
    ASSERT_EQ(read.size(), 2u) << qxw31test::Joined(r.journal);
    EXPECT_NEAR(read[0], 1097.0, 6.0);
    EXPECT_NEAR(read[1], 1200.0, 6.0);

    ASSERT_EQ(ConnectUnit(r.c, 1), 0);
    SHORT value = 0;
    ASSERT_EQ(r.tools->QXImageCalibration(r.st.hConnect, nullptr, 0, &value), 0);
    r.port->QXDisconnect(r.st.hConnect, nullptr);
    EXPECT_NEAR(value, 512, 3);
}

// Connect, identify and disconnect a QX120 over USB through the export
// frame, against the simulated unit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Qx120Front.h"
#include "QxApi.h"
#include "QxUsb.h"
#include "QxWin.h"

namespace {

class Qx120Connect : public ::testing::Test {
protected:
    void Start(const std::string &scenario = "") {
        const char *bin = std::getenv("QX_BIN_DIR");
        QxUsbSetSimulatorFolder(bin != nullptr ? bin : ".");
        setenv("QX_SIMULATOR", "QX120", 1);
        unsetenv("QX_SIMULATOR_DOCUMENTS");
        if (scenario.empty()) {
            unsetenv("QX_SIMULATOR_SCENARIO");
        } else {
            path_ = testing::TempDir() + "qx120_connect_" + std::to_string(GetCurrentProcessId()) + ".txt";
            std::ofstream(path_) << scenario;
            setenv("QX_SIMULATOR_SCENARIO", path_.c_str(), 1);
        }
        QxUsbResetBackend();
    }
    void TearDown() override {
        while (Qx120().openCount > 0)
            QX120_Close(nullptr, 'S');
        QxUsbResetBackend();
        unsetenv("QX_SIMULATOR");
        unsetenv("QX_SIMULATOR_SCENARIO");
        if (!path_.empty())
            std::remove(path_.c_str());
    }
    std::string path_;
};

} // namespace

TEST_F(Qx120Connect, ConnectTwiceThenTwoDisconnectsClose) {
    Start();
    SHORT h = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX120, &h), 0);
    EXPECT_EQ(h, 1);
    SHORT again = -1;
    EXPECT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX120, &again), 5);
    EXPECT_EQ(again, 1);
    EXPECT_EQ(Qx120().openCount, 2);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
    EXPECT_EQ(Qx120().openCount, 1);
    EXPECT_EQ(Qx120().unitOpened, 0);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
    EXPECT_EQ(Qx120().openCount, 0);
    // Closed: the driver answers -30 itself.
    EXPECT_EQ(QX120_Close(nullptr, 'S'), -30);
}

TEST_F(Qx120Connect, IdentifyReportsTheUnit) {
    Start();
    SHORT h = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX120, &h), 0);
    char s1[16] = {}, s2[32] = {}, s4[32] = {}, s5[32] = {}, s7[32] = {}, s8[32] = {};
    ASSERT_EQ(QXUnitIdentify(h, nullptr, s1, s2, nullptr, s4, s5, nullptr, s7, s8, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
              0);
    EXPECT_EQ(s1[0], 'D');
    EXPECT_EQ(static_cast<uint8_t>(s1[1]), 0x05);
    EXPECT_STREQ(s2, "QX120USBA1");
    EXPECT_STREQ(s4, "2026/11/02");
    // No serial number on the plain USB variant.
    EXPECT_STREQ(s5, "");
    EXPECT_EQ(Qx120().features.variant, 121);
    EXPECT_EQ(Qx120().freePerifMemory, 0x800000);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

TEST_F(Qx120Connect, ColourUnitReportsItsOwnIdAndSmallerMemory) {
    Start("unit product=QX120COLOR\n");
    ASSERT_EQ(QX120_Open(nullptr, nullptr, 'S'), 0);
    EXPECT_EQ(Qx120().features.variant, 124);
    EXPECT_STREQ(Qx120().productId, "QX120/4_");
    char pid[16] = {};
    EXPECT_EQ(QX120_Identify(nullptr, 'S', nullptr, pid, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(pid, "QX120/4_");
    EXPECT_EQ(QX120_Close(nullptr, 'S'), 0);
}

TEST_F(Qx120Connect, NoUnitOnTheBus) {
    Start();
    setenv("QX_SIMULATOR", "QX31", 1);
    QxUsbResetBackend();
    EXPECT_EQ(QX120_Open(nullptr, nullptr, 'S'), -3);
    EXPECT_EQ(Qx120().openCount, 0);
}

TEST_F(Qx120Connect, BusyDriverAnswersMinus11) {
    Start();
    Qx120().busy.store(1);
    EXPECT_EQ(QX120_Open(nullptr, nullptr, 'S'), -11);
    Qx120().busy.store(0);
}

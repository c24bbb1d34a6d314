#include <gtest/gtest.h>

#include "QxApi.h"
#include "QxConnectionTable.h"
#include "services/QxDriverTable.h"

namespace {

struct Call {
    int16_t method = 0, threshold = 0;
    float value = 0.0f;
    int count = 0;
} g_call;
int32_t g_driverReply = 0;

int32_t RecordBinarization(HWND, int16_t method, int16_t threshold, float value) {
    g_call.method = method, g_call.threshold = threshold, g_call.value = value;
    ++g_call.count;
    return g_driverReply;
}

// A connected QX31 in slot 0 and a QX220 in slot 7, on a recording driver.
class Binarization : public ::testing::Test {
protected:
    Qx31DriverOps ops{};
    void SetUp() override {
        ops.SetBinarizationParameters = &RecordBinarization;
        QxRegisterDriver<Qx31DriverOps>(&ops);
        g_call = {};
        g_driverReply = 0;
        for (int slot : {0, 7}) {
            ConnectionTable[slot] = ConnectionRecord{};
            ConnectionTable[slot].Connected = kRecordConnected;
        }
        ConnectionTable[0].Model = 31;
        ConnectionTable[7].Model = 221;
    }
    void TearDown() override {
        QxRegisterDriver<Qx31DriverOps>(nullptr);
        ConnectionTable[0] = ConnectionRecord{};
        ConnectionTable[7] = ConnectionRecord{};
    }
};

}  // namespace

TEST_F(Binarization, ReachesTheDriverAndKeepsTheThreshold) {
    EXPECT_EQ(QXSetBinarizationParameters(0, nullptr, 0x10006, 0x10120, 2.5f), 0);
    EXPECT_EQ(g_call.count, 1);
    EXPECT_EQ(g_call.method, 6);  // 16-bit arguments
    EXPECT_EQ(g_call.threshold, 0x120);
    EXPECT_FLOAT_EQ(g_call.value, 2.5f);
    EXPECT_EQ(ConnectionTable[0].BitonalThreshold, 0x120);

    g_driverReply = -30;
    EXPECT_EQ(QXSetPoloFilterForScanModeBW(0, nullptr, 150, 0.0f), -30);
    EXPECT_EQ(g_call.method, 4);
    EXPECT_EQ(ConnectionTable[0].BitonalThreshold, 0x120);  // unchanged on failure
}

// A margin below one is a fraction, not a whole number cut to 0.
TEST_F(Binarization, AFractionalMarginReachesTheDriverAsItIs) {
    EXPECT_EQ(QXSetBinarizationParameters(0, nullptr, 4, 128, 0.91f), 0);
    EXPECT_FLOAT_EQ(g_call.value, 0.91f);
    EXPECT_EQ(QXSetPoloFilterForScanModeBW(0, nullptr, 128, 0.35f), 0);
    EXPECT_FLOAT_EQ(g_call.value, 0.35f);
    EXPECT_EQ(g_call.count, 2);
}

TEST_F(Binarization, ModelsWithoutTheCallAndNoUnit) {
    EXPECT_EQ(QXSetBinarizationParameters(7, nullptr, 4, 200, 0.0f), 0);
    EXPECT_EQ(g_call.count, 0);
    EXPECT_EQ(ConnectionTable[7].BitonalThreshold, 200);
    EXPECT_EQ(QXSetBinarizationParameters(3, nullptr, 4, 200, 0.0f), -1000);
    QxRegisterDriver<Qx31DriverOps>(nullptr);
    EXPECT_EQ(QXSetBinarizationParameters(0, nullptr, 4, 200, 0.0f), -1000);
}

/*
 * Checks how the binarization settings travel from the API call to the driver of the connected
 * model and how the reply comes back. The first group uses one recording QX31 driver, for argument
 * widths, fractions and failures; the second gives each model its own double and checks the route
 * taken. Both write connection records straight into the global ConnectionTable and clear them
 * afterwards. A threshold is kept in the record only when the call succeeds.
 */
#include <gtest/gtest.h>

#include <iterator>

#include "QxApi.h"
#include "QxConnectionTable.h"
#include "QxDocExports.h"
#include "services/QxDriverTable.h"

namespace {

// The arguments of the latest call. The count is needed because zero arguments alone would not
// tell a call from no call.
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
    // Registered by address, so it is a member that lives as long as the test, and TearDown
    // withdraws it before it is destroyed.
    Qx31DriverOps ops{};
    void SetUp() override {
        ops.SetBinarizationParameters = &RecordBinarization;
        QxRegisterDriver<Qx31DriverOps>(&ops);
        g_call = {};
        g_driverReply = 0;
        // Only these two slots are prepared; the test for a missing unit relies on slot 3 having
        // no connection.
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
    // The arguments are wider than the driver's 16 bits: 0x10006 arrives as 6 and 0x10120 as
    // 0x120, which is 288. The record must hold the cut value as well, the one the driver really
    // got.
    EXPECT_EQ(QXSetBinarizationParameters(0, nullptr, 0x10006, 0x10120, 2.5f), 0);
    EXPECT_EQ(g_call.count, 1);
    EXPECT_EQ(g_call.method, 6);  // 16-bit arguments
    EXPECT_EQ(g_call.threshold, 0x120);
    EXPECT_FLOAT_EQ(g_call.value, 2.5f);
    EXPECT_EQ(ConnectionTable[0].BitonalThreshold, 0x120);

    // The filter form uses the same driver call with method 4. Its threshold of 150 is refused
    // with -30, so the 0x120 of the earlier success stays in the record.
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
    // This model has no such driver call, so the answer is 0 and the count stays 0, but the
    // threshold is still noted in the record.
    EXPECT_EQ(QXSetBinarizationParameters(7, nullptr, 4, 200, 0.0f), 0);
    EXPECT_EQ(g_call.count, 0);
    EXPECT_EQ(ConnectionTable[7].BitonalThreshold, 200);
    EXPECT_EQ(QXSetBinarizationParameters(3, nullptr, 4, 200, 0.0f), -1000);
    // A connected record is not enough: with the driver's table withdrawn the answer is -1000, the
    // same as for the empty slot 3.
    QxRegisterDriver<Qx31DriverOps>(nullptr);
    EXPECT_EQ(QXSetBinarizationParameters(0, nullptr, 4, 200, 0.0f), -1000);
}

// ---- every model's route ---------------------------------------------------

namespace {

// An index of -1 means that the call did not come through the Ethernet entry, since RouteEth alone
// sets it.
struct Route {
    const char *who = "";
    int16_t index = -1, method = 0, threshold = 0;
    float value = 0;
    int count = 0;
} g_route;
int32_t g_routeReply = 0;

// The driver entries carry nothing that tells the tables apart, so each tag makes a separate
// function that knows its own name.
template <int Tag>
int32_t RouteDouble(HWND, int16_t method, int16_t threshold, float value) {
    static const char *const names[] = {"QX120", "QX170", "QX640", "QX900", "SP"};
    g_route.who = names[Tag], g_route.method = method, g_route.threshold = threshold, g_route.value = value;
    ++g_route.count;
    return g_routeReply;
}

int32_t RouteEth(int16_t index, HWND hWnd, int16_t method, int16_t threshold, float value) {
    // Reuses the plain double for the arguments and the count, then overwrites the name, so one
    // call still counts as one.
    RouteDouble<4>(hWnd, method, threshold, value);
    g_route.who = "SP-ETH";
    g_route.index = index;
    return g_routeReply;
}

class BinarizationRoutes : public ::testing::Test {
protected:
    Qx120DriverOps qx120{};
    Qx170DriverOps qx170{};
    Qx6xxDriverOps qx6xx{};
    Qx900DriverOps qx900{};
    QxSinglePassOps sp{};
    // Slots and models are paired by position, so both lists must keep the same length and order.
    // Model 999 appears twice: slot 5 goes to the plain single-pass entry and slot 18 to the
    // Ethernet one.
    static constexpr int kSlots[] = {1, 2, 3, 4, 5, 18};
    void SetUp() override {
        qx120.SetBinarizationParameters = &RouteDouble<0>;
        qx170.SetBinarizationParameters = &RouteDouble<1>;
        qx6xx.SetBinarizationParameters = &RouteDouble<2>;
        qx900.SetBinarizationParameters = &RouteDouble<3>;
        sp.SetBinarizationParameters = &RouteDouble<4>;
        sp.EthSetBinarizationParameters = &RouteEth;
        QxRegisterDriver(&qx120), QxRegisterDriver(&qx170), QxRegisterDriver(&qx6xx), QxRegisterDriver(&qx900);
        QxRegisterDriver(&sp);
        const uint16_t models[] = {120, 170, 602, 901, 999, 999};
        for (size_t i = 0; i < std::size(kSlots); ++i) {
            ConnectionTable[kSlots[i]] = ConnectionRecord{};
            ConnectionTable[kSlots[i]].Connected = kRecordConnected;
            ConnectionTable[kSlots[i]].Model = models[i];
        }
        g_route = {};
        g_routeReply = 0;
    }
    void TearDown() override {
        QxRegisterDriver<Qx120DriverOps>(nullptr), QxRegisterDriver<Qx170DriverOps>(nullptr);
        QxRegisterDriver<Qx6xxDriverOps>(nullptr), QxRegisterDriver<Qx900DriverOps>(nullptr);
        QxRegisterDriver<QxSinglePassOps>(nullptr);
        for (int slot : kSlots)
            ConnectionTable[slot] = ConnectionRecord{};
    }
};

}  // namespace

// Driver reply 13 through each model's table: QX120 and QX900 renumber it
// 19, QX6xx 7, QX170 keeps it; the single-pass client's comes back as it is.
TEST_F(BinarizationRoutes, EachModelReachesItsDriverAndMapsItsReply) {
    struct {
        int16_t slot;
        const char *who;
        int16_t index;
        int32_t mapped;
    } cases[] = {
        {1, "QX120", -1, 19}, {2, "QX170", -1, 13}, {3, "QX640", -1, 7},
        {4, "QX900", -1, 19}, {5, "SP", -1, 13},     {18, "SP-ETH", 2, 13},
    };
    for (const auto &c : cases) {
        // Cleared for each row, so that a call which reached no driver cannot pass on the name
        // left by the row before.
        g_route = {};
        g_routeReply = 0;
        ASSERT_EQ(QXSetBinarizationParameters(c.slot, nullptr, 0x10008, 0x10133, 0.25f), 0) << c.who;
        EXPECT_STREQ(g_route.who, c.who);
        EXPECT_EQ(g_route.index, c.index) << c.who;
        EXPECT_EQ(g_route.method, 8);
        EXPECT_EQ(g_route.threshold, 0x133);
        EXPECT_FLOAT_EQ(g_route.value, 0.25f);
        EXPECT_EQ(ConnectionTable[c.slot].BitonalThreshold, 0x133) << c.who;

        // Threshold 77 goes out with a failing reply, so the record must still show 0x133, the low
        // 16 bits of 0x10133 from the successful call.
        g_routeReply = 13;
        EXPECT_EQ(QXSetBinarizationParameters(c.slot, nullptr, 4, 77, 0.0f), c.mapped) << c.who;
        EXPECT_EQ(ConnectionTable[c.slot].BitonalThreshold, 0x133) << c.who;  // kept on failure
    }
}

TEST_F(BinarizationRoutes, TheHostsCallStopsTheSettingsFilesValues) {
    // Sets each section's flag as if the file's values were still waiting to be applied; a
    // successful call from the host has to bring it back to 0. The 602 in slot 3 uses the section
    // named QX640.
    for (const char *section : {"QX120", "QX170", "QX640", "QX900"})
        QxIniBitonalPending(section)->store(1);
    for (int16_t slot : {1, 2, 3, 4})
        ASSERT_EQ(QXSetBinarizationParameters(slot, nullptr, 4, 100, 0.0f), 0);
    for (const char *section : {"QX120", "QX170", "QX640", "QX900"})
        EXPECT_EQ(QxIniBitonalPending(section)->load(), 0) << section;
}

TEST_F(BinarizationRoutes, ADriverWithoutTheCallAnswersNoUnit) {
    // The table is changed after SetUp registered it, so the test counts on the registration
    // holding its address and not a copy.
    qx170.SetBinarizationParameters = nullptr;
    EXPECT_EQ(QXSetBinarizationParameters(2, nullptr, 4, 100, 0.0f), -1000);
    EXPECT_EQ(ConnectionTable[2].BitonalThreshold, 0);
}

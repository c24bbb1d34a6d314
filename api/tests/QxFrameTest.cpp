/*
 * Tests how connecting, disconnecting and calling through the frame use the connection table, with
 * recording doubles in place of the unit drivers. A test registers a driver table or writes a
 * ConnectionTable slot by hand, makes its calls, then compares the replies, the slot and the order
 * of driver calls in g_calls. The doubles answer with g_openReply, g_closeReply and g_netIndex, so
 * a test sets these before the call they are meant for. The connection table and the registered
 * drivers are shared by the whole process, so the fixture clears them around each of its tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QxApi.h"
#include "QxApiTestSupport.h"
#include "QxConnectionTable.h"
#include "services/QxDriverTable.h"
#include "QxFrame.h"
#include "services/QxTraceState.h"

namespace {

// Recording doubles of the drivers the frame reaches.
std::vector<std::string> g_calls;
int32_t g_openReply = 0;
int32_t g_closeReply = 0;
// The index SpOpen hands back. A network unit's handle is 16 plus it, so 3 gives handle 19.
int16_t g_netIndex = 3;

int32_t Qx31Open(HWND, HINSTANCE) {
    g_calls.push_back("QX31_Open");
    return g_openReply;
}
int32_t Qx31Close(HWND) {
    g_calls.push_back("QX31_Close");
    return g_closeReply;
}
int32_t Qx6xxOpen(HWND, HINSTANCE, char mode) {
    g_calls.push_back(std::string("QX6xx_Open ") + mode);
    return g_openReply;
}
int32_t Qx6xxClose(HWND, char mode) {
    g_calls.push_back(std::string("QX6xx_Close ") + mode);
    return g_closeReply;
}
// The index goes both ways: it is logged as it came in, before being overwritten, so g_calls shows
// which unit the frame asked for.
int32_t SpOpen(int16_t model, HWND, HINSTANCE, const char *, uint16_t port, int16_t *index) {
    g_calls.push_back("QXspEth_Open " + std::to_string(model) + " " + std::to_string(port) + " " +
                      std::to_string(*index));
    *index = g_netIndex;
    return g_openReply;
}
int32_t SpClose(int16_t index, HWND) {
    g_calls.push_back("QXspEth_Close " + std::to_string(index));
    return g_closeReply;
}

// Members other than Open and Close stay null, and a call to a null member answers -1000 as if no
// driver were there.
Qx31DriverOps MakeQx31() {
    Qx31DriverOps ops{};
    ops.Open = &Qx31Open;
    ops.Close = &Qx31Close;
    return ops;
}
// Registration keeps the address of a table, not a copy, so the tables live as long as the
// program.
const Qx31DriverOps kQx31 = MakeQx31();
const Qx6xxDriverOps kQx6xx = [] {
    Qx6xxDriverOps ops{};
    ops.Open = &Qx6xxOpen;
    ops.Close = &Qx6xxClose;
    return ops;
}();
const QxSinglePassOps kSinglePass = [] {
    QxSinglePassOps ops{};
    ops.Open = &SpOpen;
    ops.Close = &SpClose;
    return ops;
}();

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(ConnectionTable, 0, sizeof ConnectionTable);
        g_calls.clear();
        g_openReply = 0;
        g_closeReply = 0;
        g_netIndex = 3;
        QxTraceReset();
    }
    // AbsentDriverAnswersMinus1000 holds only when no earlier test has left a table registered.
    void TearDown() override {
        QxRegisterDriver<Qx31DriverOps>(nullptr);
        QxRegisterDriver<Qx6xxDriverOps>(nullptr);
        QxRegisterDriver<QxSinglePassOps>(nullptr);
        std::memset(ConnectionTable, 0, sizeof ConnectionTable);
    }
};

TEST_F(FrameTest, UnknownModelCodeAnswersMinus1000AndHandleMinus1000) {
    // Mostly near misses of accepted codes, such as 32 beside 31 and 603 beside 602. The handle
    // starts at 42 so that an untouched one would show.
    for (SHORT code : {0, 1, 32, 122, 600 + 3, 999, 1000, -31}) {
        SHORT hConnect = 42;
        EXPECT_EQ(QXConnect(nullptr, nullptr, code, &hConnect), -1000) << code;
        EXPECT_EQ(hConnect, -1000) << code;
    }
}

TEST_F(FrameTest, AbsentDriverAnswersMinus1000) {
    SHORT hConnect = 0;
    // These codes are accepted ones, so here -1000 comes from the missing driver and not from the
    // model check.
    for (SHORT code : {31, 120, 130, 170, 171, 602, 650, 901, 30, 129, 169, 601}) {
        EXPECT_EQ(QXConnect(nullptr, nullptr, code, &hConnect), -1000) << code;
        EXPECT_EQ(hConnect, -1000) << code;
    }
    // A build that carries no embedded driver libraries.
    for (SHORT code : {121, 221, 600}) {
        EXPECT_EQ(QXConnect(nullptr, nullptr, code, &hConnect), -17) << code;
        EXPECT_EQ(hConnect, -1000) << code;
    }
    // A refused connect must not leave a slot marked as connected.
    for (const ConnectionRecord &r : ConnectionTable)
        EXPECT_NE(r.Connected, kRecordConnected);
}

TEST_F(FrameTest, HandlesOutsideTheTableOrNotConnectedTouchNothing) {
    QxRegisterDriver(&kQx31);
    // Slots 0 and 7 keep a model though neither is connected, so a frame that looked only at Model
    // would go on; for slot 0 it would even find a registered driver.
    ConnectionTable[0].Connected = kRecordClosed;
    ConnectionTable[0].Model = 31;
    ConnectionTable[7].Connected = kRecordUnused;
    ConnectionTable[7].Model = 221;
    auto before = std::make_unique<ConnectionRecord[]>(kConnectionTableSize);
    std::memcpy(before.get(), ConnectionTable, sizeof ConnectionTable);
    // 512 is the first handle past the table; 0 and 7 are inside it but not connected.
    for (SHORT h : {-1000, -1, 512, 600, 32767, -32768, 0, 7}) {
        EXPECT_EQ(QXDisconnect(h, nullptr), -1000) << h;
        bool called = false;
        int32_t reply = QxFrame("QXTest", 0, h, [&](QxFrameCall &) {
            called = true;
            return QxFinalReply(0);
        });
        EXPECT_EQ(reply, -1000) << h;
        EXPECT_FALSE(called) << h;
    }
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(std::memcmp(before.get(), ConnectionTable, sizeof ConnectionTable), 0);
}

// Slot 0 counts its opens. Replies 0 and 5 both count as connected and bring OpenCount to 2; the
// first disconnect leaves the slot connected, and the second closes it and clears Model.
TEST_F(FrameTest, ConnectFillsTheSlotAndDisconnectCountsDown) {
    QxRegisterDriver(&kQx31);
    SHORT h = -5;
    EXPECT_EQ(QXConnect(nullptr, nullptr, 31, &h), 0);
    EXPECT_EQ(h, 0);
    g_openReply = 5; // already open
    EXPECT_EQ(QXConnect(nullptr, nullptr, 31, &h), 5);
    EXPECT_EQ(ConnectionTable[0].OpenCount, 2);
    EXPECT_EQ(ConnectionTable[0].Model, 31);
    EXPECT_EQ(QXDisconnect(0, nullptr), 0);
    EXPECT_EQ(ConnectionTable[0].Connected, kRecordConnected);
    EXPECT_EQ(QXDisconnect(0, nullptr), 0);
    EXPECT_EQ(ConnectionTable[0].Connected, kRecordClosed);
    EXPECT_EQ(ConnectionTable[0].Model, 0);
    // Closed: the driver is not reached any more.
    EXPECT_EQ(QXDisconnect(0, nullptr), -1000);
    // The driver is called at every counted open and close, not just at the first and last.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"QX31_Open", "QX31_Open", "QX31_Close", "QX31_Close"}));
}

TEST_F(FrameTest, FailedOpenHandsBackMinus1000AndADriverErrorKeepsTheRecord) {
    QxRegisterDriver(&kQx31);
    SHORT h = 0;
    g_openReply = -3;
    EXPECT_EQ(QXConnect(nullptr, nullptr, 31, &h), -3);
    EXPECT_EQ(h, -1000);
    EXPECT_EQ(ConnectionTable[0].Connected, kRecordUnused);
    g_openReply = 0;
    ASSERT_EQ(QXConnect(nullptr, nullptr, 31, &h), 0);
    // A close the driver refuses does not lower the count, so the handle stays usable and can be
    // disconnected again.
    g_closeReply = -11;
    EXPECT_EQ(QXDisconnect(h, nullptr), -11);
    EXPECT_EQ(ConnectionTable[0].Connected, kRecordConnected);
    EXPECT_EQ(ConnectionTable[0].OpenCount, 1);
}

TEST_F(FrameTest, Qx650IsStoredAs602AndItsRepliesGoThroughTheQx6xxTable) {
    QxRegisterDriver(&kQx6xx);
    SHORT h = 0;
    g_openReply = 16; // the QX6xx driver's "already open" counts as connected
    EXPECT_EQ(QXConnect(nullptr, nullptr, 650, &h), 5);
    EXPECT_EQ(h, 9);
    EXPECT_EQ(ConnectionTable[9].Model, 602);
    // Unlike the QX31, whose -11 came back as it was, this driver's replies are translated on
    // close too: -45 becomes -1.
    g_closeReply = -45;
    EXPECT_EQ(QXDisconnect(9, nullptr), -1);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"QX6xx_Open S", "QX6xx_Close S"}));
}

TEST_F(FrameTest, NetPodUnitsGetSixteenPlusTheirIndexAndCloseWhateverTheClientSays) {
    QxRegisterDriver(&kSinglePass);
    // The handle is also read on the way in for network units: 20 minus 16 asks the driver for
    // index 4. The driver answers 3, so the unit ends up in slot 19.
    SHORT h = 20; // reuse network unit 4
    EXPECT_EQ(QXConnect(nullptr, nullptr, 169, &h), 0);
    EXPECT_EQ(h, 19);
    // A network slot stores the common code 999 as its model and keeps the code the host gave in
    // NetModel.
    EXPECT_EQ(ConnectionTable[19].Model, 999);
    EXPECT_EQ(ConnectionTable[19].NetModel, 169);
    // The slot is freed even though the close failed, where slot 0 would have kept its record.
    g_closeReply = -13; // passed on untranslated
    EXPECT_EQ(QXDisconnect(19, nullptr), -13);
    EXPECT_EQ(ConnectionTable[19].Connected, kRecordClosed);
    EXPECT_EQ(ConnectionTable[19].Model, 0);
    EXPECT_EQ(ConnectionTable[19].NetModel, 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"QXspEth_Open 169 4000 4", "QXspEth_Close 3"}));
    // A client index the table cannot hold connects nothing.
    g_netIndex = 600;
    // The driver's open succeeds here, but 16 plus 600 is 616, beyond the last slot, 511.
    EXPECT_EQ(QXConnect(nullptr, nullptr, 30, &h), -1000);
    EXPECT_EQ(h, -1000);
}

TEST_F(FrameTest, FrameTranslatesDriverRepliesByModelAndPassesFinalRepliesOn) {
    struct Case {
        uint16_t model;
        QxAnswer answer;
        int32_t expected;
    };
    // Driver reply 13 shows that the stored model picks the translation: 19 for 120, 7 for 221,
    // unchanged for 170. 0xFFFE is read as a signed 16-bit value, -2. A final reply skips
    // translation, and an unhandled call answers -1000.
    const Case cases[] = {
        {31, QxDriverReply(-85), -85},     {120, QxDriverReply(13), 19},    {121, QxDriverReply(13), 19},
        {130, QxDriverReply(13), 19},      {170, QxDriverReply(13), 13},    {171, QxDriverReply(0xFFFE), -2},
        {221, QxDriverReply(13), 7},       {600, QxDriverReply(16), 5},     {602, QxDriverReply(-100), -599},
        {901, QxDriverReply(101), 51},     {999, QxDriverReply(13), 13},    {602, QxFinalReply(-47), -47},
        {31, QxUnhandled(), -1000},        {901, QxDriverReply(0), 0},
    };
    for (const Case &c : cases) {
        // Slot 40 serves for all the models, since translation goes by Model and not by slot.
        // Being 16 or above it counts as a network slot, with index 40 - 16 = 24.
        ConnectionTable[40].Connected = kRecordConnected;
        ConnectionTable[40].Model = c.model;
        int32_t reply = QxFrame("QXTest", 40, 40, [&](QxFrameCall &call) {
            EXPECT_EQ(call.model, c.model);
            EXPECT_EQ(call.netIndex, 24);
            EXPECT_TRUE(call.isNetworkSlot);
            return c.answer;
        });
        EXPECT_EQ(reply, c.expected) << c.model;
    }
}

TEST_F(FrameTest, FrameTracesEntryArgumentsAndExit) {
    // Static so that the trace callback can reach it without a capture; it therefore has to be
    // emptied by hand.
    static std::vector<std::string> lines;
    lines.clear();
    UseFixedClock();
    QxTraceStateRef().host.store([](const char *line) { lines.emplace_back(line); });
    QxTraceStateRef().mode.store(13);
    ConnectionTable[5].Connected = kRecordConnected;
    ConnectionTable[5].Model = 170;
    std::string args = QxArgumentLine("QXTest", "hConnect = %d, Side = %c", 5, 'F');
    QxFrameWithArguments("QXTest", 5, args, 5, [](QxFrameCall &) { return QxDriverReply(-30); });
    // The trace and the clock are put back before the checks, because a failing ASSERT leaves the
    // test at once.
    QxTraceReset();
    UseRealClock();
    ASSERT_EQ(lines.size(), 3u);
    std::string tid = std::to_string(static_cast<int>(GetCurrentThreadId()));
    EXPECT_EQ(lines[0], "\nOct 27 14:03:07.45 2020 - " + tid + " - Function called QXTest, Parameter = 5");
    EXPECT_EQ(lines[1], "Oct 27 14:03:07.45 2020 - " + tid + " - QXTest(hConnect = 5, Side = F)");
    EXPECT_EQ(lines[2], "Oct 27 14:03:07.45 2020 - " + tid + " - QXTest, reply = -30");
}

TEST_F(FrameTest, Qx31ReadsAfterAFailedDocumentAnswerItsReplyAtOnce) {
    ConnectionTable[0].Connected = kRecordConnected;
    ConnectionTable[0].Model = 31;
    // The sign does not decide: 7 lets the read through, while 35 blocks it just as -85 does.
    const struct {
        int32_t last;
        bool blocked;
    } cases[] = {{0, false}, {7, false}, {-85, true}, {35, true}};
    for (const auto &c : cases) {
        ConnectionTable[0].LastDocReply = c.last;
        bool reached = false;
        int32_t reply = QxFrame("QXReadCodeline", 0, 0, [&](QxFrameCall &call) {
            int32_t stored = 0;
            // On a failed document the helper fills in the stored reply, which goes back as final
            // so that it is not translated a second time.
            if (QxQx31DocumentFailed(call, &stored))
                return QxFinalReply(stored);
            reached = true;
            return QxDriverReply(0);
        });
        EXPECT_EQ(reached, !c.blocked) << c.last;
        EXPECT_EQ(reply, c.blocked ? c.last : 0) << c.last;
    }
}

TEST_F(FrameTest, ExceptionsInABodyBecomeReplies) {
    ConnectionTable[1].Connected = kRecordConnected;
    ConnectionTable[1].Model = 120;
    // The return type is spelled out because a body that only throws would otherwise be deduced as
    // returning void.
    EXPECT_EQ(QxFrame("QXTest", 0, 1, [](QxFrameCall &) -> QxAnswer { throw std::bad_alloc(); }),
              kReplyOutOfMemory);
}

TEST_F(FrameTest, NullHandlePointerIsRefused) {
    QxRegisterDriver(&kQx31);
    // The null pointer is refused before the driver is opened, so no unit is left open without a
    // handle to close it.
    EXPECT_EQ(QXConnect(nullptr, nullptr, 31, nullptr), -1000);
    EXPECT_TRUE(g_calls.empty());
}

TEST(ModelCodes, AcceptedAndStoredCodes) {
    struct Case {
        int32_t accepted;
        uint16_t stored;
        int16_t slot;
    };
    // 650 is folded into 602 and shares its slot 9. Network codes are stored as 999 and have no
    // fixed slot, as theirs depends on the driver's index. A stored 0 means the code is refused,
    // which includes 999 itself when a host passes it.
    const Case cases[] = {{31, 31, 0},   {120, 120, 1}, {121, 121, 4}, {130, 130, 3},  {170, 170, 5},
                          {171, 171, 6}, {221, 221, 7}, {600, 600, 8}, {602, 602, 9},  {650, 602, 9},
                          {901, 901, 10}, {30, 999, -1}, {129, 999, -1}, {169, 999, -1}, {601, 999, -1},
                          {999, 0, -1},  {0, 0, -1},    {640, 0, -1}};
    for (const Case &c : cases) {
        EXPECT_EQ(QxStoredModel(c.accepted), c.stored) << c.accepted;
        EXPECT_EQ(QxFixedSlot(QxStoredModel(c.accepted)), c.slot) << c.accepted;
    }
    // The counting slots are those of models 31, 120, 170 and 602.
    for (int16_t slot = 0; slot < 16; ++slot)
        EXPECT_EQ(QxIsCountingSlot(slot), slot == 0 || slot == 1 || slot == 5 || slot == 9) << slot;
    static_assert(sizeof(ConnectionTable) / sizeof(ConnectionTable[0]) == 512);
}

} // namespace

// A table installed through the call the kit's wiring makes; a member it
// leaves null answers -1000 like an absent driver.
namespace {

const Qx900DriverOps kQx900Partial = {};

// This test runs outside the fixture, whose TearDown does not cover this table either, so it has
// to unregister the table itself at the end.
TEST(DriverRegistration, AnInstalledTableIsReachedAndNullMembersAnswerMinus1000) {
    QxRegisterDriver(&kQx900Partial);
    EXPECT_EQ(QxDriver<Qx900DriverOps>(), &kQx900Partial);
    EXPECT_EQ(QxCallDriver<Qx900DriverOps>(&Qx900DriverOps::Close, nullptr, 0), -1000);
    SHORT h = 0;
    EXPECT_EQ(QXConnect(nullptr, nullptr, 901, &h), -1000);
    EXPECT_EQ(h, -1000);
    QxRegisterDriver<Qx900DriverOps>(nullptr);
}

} // namespace

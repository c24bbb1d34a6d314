// The QX120's reset, reservation, status, settings, calibration, MICR,
// history and memory operations through the export frame against the
// simulated unit (which takes each command only in its exact shape), and
// their argument checks before any exchange.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "Qx120Service.h"
#include "Qx120SimFixture.h"
#include "services/QxReservation.h"

namespace {

// Calls the service operations in two ways, through the QX exports with a connection handle and
// directly through the QX120_ functions, against one simulated unit. Both ways act on the shared
// state that Qx120() returns, so the tests read the busy and badge flags there to see what a call
// left behind. Most operations need a unit opened first, and a flag that a test sets by hand is
// also cleared by hand. Tables of named lambdas pair a call with its expected reply, and the name
// appears in the failure text.
class Qx120Service : public Qx120Sim {
protected:
    // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns a SHORT. After a failed connect the test therefore goes on with
    // whatever h holds.
    SHORT Open() {
        Start("documents 2\n");
        SHORT h = -1;
        EXPECT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX120, &h), 0);
        return h;
    }
};

TEST_F(Qx120Service, ExportsReachEachOperation) {
    const SHORT h = Open();
    uint8_t buffer[64] = {};
    int16_t value = 0x1234;
    // The cases run in table order on one connection: both resets come before the settings, and
    // the release follows its reserve. The buffer and value are captured by reference, so the
    // bytes read can be checked after the loop.
    const struct {
        const char *name;
        std::function<int32_t()> call;
        int32_t reply;
    } cases[] = {
        {"reset 0", [h] { return QXReset(h, nullptr, '0'); }, 0},
        {"reset 1", [h] { return QXReset(h, nullptr, '1'); }, 0},
        {"reserve", [h] { return QXUnitReserve(h, nullptr, 1000); }, 0},
        {"release", [h] { return QXUnitRelease(h, nullptr); }, 0},
        {"no wait", [h] { return QXDisableWaitDocument(h, nullptr, 1); }, 0},
        {"double feed 7", [h] { return QXDoubleLeafingSensibility(h, nullptr, 0, 7); }, 0},
        {"scanner", [h] { return QXScannerCalibrationOld(h, nullptr, 3); }, 0},
        {"trimmer", [h] { return QXSetTrimmerMICR(h, nullptr, 0, 0x45); }, 0},
        {"time sample", [h] { return QXSetTimeSampleMICR(h, nullptr, 2, 3); }, 0},
        {"light", [h] { return QXSetScannerLight(h, nullptr, 3); }, 0},
        {"diagnostic", [h] { return QXSetDiagnosticMode(h, 0, 1); }, 0},
        {"photos", [h] { return QXPhotosCalibrationEx(h, nullptr, 1, 9); }, 0},
        {"image calibration set", [h, &value] { return QXImageCalibration(h, nullptr, 1, &value); }, 0},
        {"clear history", [h] { return QXHistoryCommand(h, nullptr, 2, nullptr); }, 0},
        {"MICR data", [h, &buffer] { return QXCalibrationMICR(h, nullptr, buffer, 16); }, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), c.reply) << c.name;
        // A flag left set would make later calls that respect it answer -11, so it is checked
        // after each case and the failure names the operation that kept it.
        EXPECT_EQ(Qx120().busy.load(), 0) << c.name;
    }
    // Reply 0 alone would not show that data arrived. The expected byte i is 0xF4 + i, so byte 3
    // must be 0xF7.
    EXPECT_EQ(buffer[3], 0xF4 + 3) << "the MICR data read";
    EXPECT_TRUE(Qx120StoredSettings().waitDocumentOff);
    EXPECT_TRUE(Qx120StoredSettings().diagnosticMode);
    // The 0xEE start value makes the later check for 0 prove that the call wrote the sense byte.
    BYTE sense = 0xEE, status[4] = {};
    EXPECT_EQ(QXPeripheralStatus(h, nullptr, &sense, status), 0);
    EXPECT_EQ(sense, 0);
    EXPECT_EQ(status[0] & 0x03, 0x03) << "documents in the feeder";
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

TEST_F(Qx120Service, ReadsHandBackTheUnitsBytes) {
    Open();
    uint8_t dump[8] = {};
    // Each expected byte is the low byte of its own address: 0x2340 gives 0x40, 0x2347 gives 0x47.
    ASSERT_EQ(QX120_DumpPeripheralMemory(nullptr, dump, 0x2340, 8), 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(dump[i], 0x40 + i);
    uint16_t value = 0;
    ASSERT_EQ(QX120_ImageCalibration(nullptr, 0, &value), 0);
    // The first byte is the low one, so F7 F8 reads as 0xF8F7.
    EXPECT_EQ(value, 0xF7 | (0xF8 << 8));
    // The history: fields of 4, 2, 2, 4, 2, 2, 2, 4, 4, 4 and 4 bytes of
    // the unit's 34 (byte i is i + 1), widened into 32-bit counters.
    uint8_t record[48];
    // The fill exposes a short field that is copied without clearing its upper half: bytes 05 06
    // must give 0x00000605, not 0xEEEE0605.
    std::memset(record, 0xEE, sizeof record);
    ASSERT_EQ(QX120_HistoryCommand(nullptr, 1, record), 0);
    // Counter 0 has no field in the unit's data and must still be written as 0; the eleven fields
    // fill counters 1 to 11.
    const uint32_t want[12] = {0,          0x04030201, 0x0605, 0x0807, 0x0C0B0A09, 0x0E0D, 0x100F,
                               0x1211,     0x16151413, 0x1A191817, 0x1E1D1C1B, 0x2221201F};
    for (int k = 0; k < 12; ++k) {
        uint32_t v = 0;
        std::memcpy(&v, record + 4 * k, 4);
        EXPECT_EQ(v, want[k]) << k;
    }
    uint8_t trimmer[600];
    std::memset(trimmer, 0xEE, sizeof trimmer);
    ASSERT_EQ(QX120_ReadTrimmerMICR(nullptr, trimmer, 600), 0);
    // The pattern wraps at a byte: 0xF4 + 511 is 755, which leaves 0xF3.
    EXPECT_EQ(trimmer[511], static_cast<uint8_t>(0xF4 + 511));
    EXPECT_EQ(trimmer[512], 0xEE) << "at most 512 bytes";
}

TEST_F(Qx120Service, ArgumentErrorsBeforeAnyExchange) {
    uint8_t record[48];
    // Without an open unit a wrong history type still gives -60, so the type is checked first. The
    // reset below has a valid type, which leaves the missing unit, -30, as its only error.
    EXPECT_EQ(QX120_HistoryCommand(nullptr, 3, record), -60);
    EXPECT_EQ(QX120_ResetEx(nullptr, 'S', '1'), -30);
    Open();
    const struct {
        const char *name;
        std::function<int32_t()> call;
        int32_t reply;
    } cases[] = {
        {"reset type", [] { return QX120_ResetEx(nullptr, 'S', '2'); }, -87},
        {"double feed 1", [] { return QX120_DoubleLeafingSensibility(nullptr, 1); }, -72},
        {"double feed 6", [] { return QX120_DoubleLeafingSensibility(nullptr, 6); }, -72},
        {"history without record", [] { return QX120_HistoryCommand(nullptr, 1, nullptr); }, -61},
        {"history type", [&record] { return QX120_HistoryCommand(nullptr, 0, record); }, -60},
        {"photos type 2", [] { return QX120_PhotosCalibration(nullptr, 2, 1, 0); }, -9},
        {"light 4", [] { return QX120_SetScannerLight(nullptr, 4); }, -9},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), c.reply) << c.name;
        // A refused call must give the flag back as well, or the next case would get -11 in place
        // of its own error.
        EXPECT_EQ(Qx120().busy.load(), 0) << c.name;
    }
    // A busy driver: -11, but the status still runs, and a photo
    // calibration that bypasses the flag too.
    Qx120().busy.store(1);
    EXPECT_EQ(QX120_DoubleLeafingSensibility(nullptr, 3), -11);
    BYTE sense = 0;
    EXPECT_EQ(QX120_PeripheralStatus(nullptr, &sense, nullptr), 0);
    EXPECT_EQ(QX120_PhotosCalibration(nullptr, 0, 1, 1), 0);
    // The calls that ran past the flag must not clear it, since it belongs to whoever set it.
    EXPECT_EQ(Qx120().busy.load(), 1);
    Qx120().busy.store(0);
}

// A badge read waiting for a swipe ends on a reset by the reservation's
// owner, whatever the busy flag.
TEST_F(Qx120Service, AResetEndsAWaitingBadgeRead) {
    Open();
    // The reservation comes first because the reset is let through a busy driver as the owner's.
    // No read is running here; the two flags set by hand stand in for one.
    ASSERT_EQ(Qx120usbReserved(nullptr, 1000), 0);
    Qx120().badgeReadActive.store(1);
    Qx120().busy.store(1);
    EXPECT_EQ(QX120_ResetEx(nullptr, 'S', '1'), 0);
    EXPECT_EQ(Qx120().badgeReadActive.load(), 0);
    Qx120().busy.store(0);
    EXPECT_EQ(Qx120usbRelease(nullptr), 0);
}


// The double-feed command with a length on units that check lengths; the
// level code of the plain command elsewhere.
TEST(Qx120DoubleFeed, PayloadTable) {
    struct Case {
        int variant;
        bool lengthCheck;
        int16_t type;
        // Without the length check the level picks a code in steps: on variant 121, 49 gives 3 and
        // 50 gives 4, while variant 127 gives 20 for 50. Type 7 ignores the level, giving code 7
        // in the short form and 0xFFFF in the long one.
        uint16_t level;
        int32_t docMin, docMax;
        // The long form holds two command bytes, then level, longest and shortest length as 16-bit
        // values, low byte first, and a final byte. Quotients are cut, not rounded: 977 is 0x03D1,
        // sent as D1 03, and 10 / 0.219 = 45.6 is sent as 45.
        std::vector<uint8_t> payload;
    };
    // 204 x 1.05 = 214; 2 x 75 - 214 < 10 gives 10; 214 / 0.219 = 977, 10 / 0.219 = 45.
    const Case cases[] = {
        {127, true, 0, 40, 80, 200, {0x20, 0x0B, 40, 0, 0xD1, 0x03, 45, 0, 1}},
        {128, false, 7, 40, 80, 200, {0x20, 0x0B, 0xFF, 0xFF, 0xD1, 0x03, 45, 0, 0}},
        // Lengths clamped to 100..330: 500 mm asks for 330 (1506); 2 x 380 - 330 = 430 (1963).
        {128, false, 1, 10, 400, 500, {0x20, 0x0B, 10, 0, 0xE2, 0x05, 0xAB, 0x07, 0}},
        {121, false, 0, 33, 80, 200, {0x20, 0x02, 2}},
        {121, false, 0, 49, 80, 200, {0x20, 0x02, 3}},
        {121, false, 0, 50, 80, 200, {0x20, 0x02, 4}},
        {121, false, 1, 51, 80, 200, {0x20, 0x02, 5}},
        {121, false, 7, 51, 80, 200, {0x20, 0x02, 7}},
        {127, false, 0, 50, 80, 200, {0x20, 0x02, 20}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Qx120DocLengthPayload(c.variant, c.lengthCheck, c.type, c.level, c.docMin, c.docMax), c.payload)
            << c.variant << " level " << c.level;
}

TEST_F(Qx120Service, DoubleFeedThroughTheExports) {
    Start("unit product=QX120/7_0C\ndocuments 1\n");
    SHORT h = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX120, &h), 0);
    ASSERT_EQ(Qx120().features.variant, 127);
    EXPECT_EQ(QXConfigDoubleLeafingAndDocLengthEx(h, nullptr, 0, 40, 80, 200, 0), 0);
    EXPECT_EQ(QXConfigDoubleLeafingEx(h, nullptr, 0, 3, 1), 0);
    // Each refused call has one bad argument: level 6, last argument 2, type 2, level 101, and a
    // minimum of 210 above the maximum of 200. A refusal that kept the busy flag would show as -11
    // in the next call.
    EXPECT_EQ(QX120_ConfigDoubleLeafing(nullptr, 0, 6, 1), -72);
    EXPECT_EQ(QX120_ConfigDoubleLeafing(nullptr, 0, 3, 2), -94);
    EXPECT_EQ(QX120_ConfigDoubleLeafingAndDocLength(nullptr, 2, 40, 80, 200), -35);
    EXPECT_EQ(QX120_ConfigDoubleLeafingAndDocLength(nullptr, 0, 101, 80, 200), -72);
    EXPECT_EQ(QX120_ConfigDoubleLeafingAndDocLength(nullptr, 0, 40, 210, 200), -96);
    EXPECT_EQ(Qx120().busy.load(), 0);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

// A badge read that waits for a swipe on one thread, ended by the owner's
// reset from another while the read holds the busy flag.
TEST_F(Qx120Service, TheOwnersResetEndsABadgeReadOnAnotherThread) {
    Start("unit badge-wait\ndocuments 1 lines=300\n");
    SHORT h = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX120, &h), 0);
    // 99 is no result of the read, but it would pass the later check for a nonzero reply, so done
    // separately shows that the call returned.
    std::atomic<int32_t> reply{99};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        char text[64] = {};
        SHORT len = 0;
        reply = QX120_ReadBadge(nullptr, 'S', static_cast<char>(192), sizeof text, text, &len);
        done = true;
    });
    // Waits up to 6000 x 10 ms, one minute, for the read to be pending; a reset sent earlier would
    // find nothing to end.
    for (int i = 0; i < 6000 && Qx120().badgeReadActive.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Qx120().badgeReadActive.load(), 1);
    EXPECT_EQ(QXReset(h, nullptr, '1'), 0);
    // The reset can return before the reader has finished, so the reply and both flags are checked
    // only after the join.
    reader.join();
    EXPECT_TRUE(done.load());
    EXPECT_NE(reply.load(), 0) << "no badge was read";
    EXPECT_EQ(Qx120().badgeReadActive.load(), 0);
    EXPECT_EQ(Qx120().busy.load(), 0);
    int32_t nr = 0;
    // Handling a document and reading its images by the number returned in nr shows that the unit
    // still works after the interrupted read.
    EXPECT_EQ(QXDocHandle(h, nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 0, &nr, 0, nullptr), 0);
    HANDLE f = nullptr, b = nullptr;
    EXPECT_EQ(QXReadImage(h, nullptr, 0, 'X', 0, nr, &f, &b, nullptr, nullptr), 0);
    QXFreeImage(nullptr, &f);
    QXFreeImage(nullptr, &b);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

} // namespace

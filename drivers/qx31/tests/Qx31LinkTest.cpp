// Exchanges of the QX31 link layer against a scripted unit.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <set>

#include "Qx31FakePipes.h"

namespace {

// Each test queues what the unit will do (answers, write errors, piece errors, stalls) on the
// fake, makes one or more link calls on a handle, then checks the reply code and what the fake
// recorded: commands written, pieces posted, cancels, closes. Setup must come before the call,
// since the exchange uses it up as it runs.
class Qx31Link : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Time-outs here run up to 60 s and some tests compare elapsed ticks exactly or within 100
        // ms, which needs a clock that moves only when the code waits.
        QxClockSetVirtual(TRUE);
        fake_ = &InstallFake();
    }
    void TearDown() override
    {
        RemoveFake();
        // The large-transfer switch takes no handle, so it outlives the unit. The test that turns
        // it on leaves it on, and later film reads would be split differently without this reset.
        Qx31SetLargeTransfers(false);
        QxClockSetVirtual(FALSE);
    }
    FakeUnit *fake_ = nullptr;
};

// ---- reply map -------------------------------------------------------------

TEST(Qx31Replies, UsbIoErrorPassesKnownCodesAndMapsTheRestTo255)
{
    // With the two ranges below, 46 codes pass unchanged and the other 210 become 255. The link's
    // own 128, 129 and 131 are not among them, so a unit byte with one of those values cannot be
    // mistaken for a link failure; 133 does pass.
    std::set<int> known = {0, 2, 3, 4, 5, 6, 7, 9, 11, 12, 16, 17, 25, 32, 33, 34, 35, 36, 63, 133};
    for (int c = 48; c <= 54; ++c)
        known.insert(c);
    for (int c = 65; c <= 83; ++c)
        known.insert(c);
    // Running through all 256 byte values also catches a code that the mapping lets through but
    // this list lacks.
    for (int code = 0; code < 256; ++code) {
        const uint16_t expected = known.count(code) ? static_cast<uint16_t>(code) : 255;
        EXPECT_EQ(UsbIoError_Qx31(static_cast<uint8_t>(code)), expected) << "unit code " << code;
    }
}

TEST(Qx31Replies, TraceSystemReplyTurnsWindowsErrorsInto128)
{
    struct Case {
        uint16_t reply;
        uint32_t winErr;
        uint16_t expected;
    };
    // The error counts only while the reply is still 0, so 129 and 17 stay as they are. Error 183,
    // ERROR_ALREADY_EXISTS, is what creating a named event reports when the event is already
    // there, so it leaves 0 alone. Even 121, a time-out, gives 128 here; the 133 of a silent unit
    // is decided elsewhere.
    const Case cases[] = {{0, 0, 0}, {0, 183, 0}, {0, 6, 128}, {0, 31, 128}, {129, 6, 129}, {17, 31, 17}, {0, 121, 128}};
    for (const Case &c : cases) {
        uint16_t r = c.reply;
        EXPECT_EQ(TraceSystemReply_Qx31(&r, c.winErr, "test"), 0);
        EXPECT_EQ(r, c.expected) << c.reply << "/" << c.winErr;
    }
}

// ---- device table -------------------------------------------------------------

TEST_F(Qx31Link, HandleWithoutRecordAnswers131WithoutIo)
{
    uint8_t buf[8];
    // Slots run from 0 to 7, so 8 is the first handle past the table, while 3 is inside it but was
    // never opened. Both must end in 131 before anything reaches the pipes.
    EXPECT_EQ(USBQX_TestUnit_Qx31(8, 1, nullptr, nullptr, nullptr, nullptr, nullptr), 131);
    EXPECT_EQ(USBQX_Reset_Qx31(8, '0'), 131);
    EXPECT_EQ(USB_ReadPWM_Qx31(3, buf, 3, 0, 4), 131);
    EXPECT_EQ(USB_Close_Qx31(8), 131);
    EXPECT_EQ(USB_Download_Qx31(0xFFFF, "WD00"), 131);
    EXPECT_TRUE(fake_->writes.empty());
    EXPECT_EQ(fake_->statusReads, 0);
}

TEST_F(Qx31Link, OpenTakesSlotsUntilEightAreUsed)
{
    std::vector<uint16_t> handles;
    for (int i = 0; i < 8; ++i) {
        // 0xFFFF is no valid slot, so an open that reports success without storing its handle
        // fails the comparison.
        uint16_t h = 0xFFFF;
        ASSERT_EQ(USB_Open_Qx31(&h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
        EXPECT_EQ(h, i);
    }
    uint16_t h = 0xFFFF;
    // The ninth open finds no free slot and answers 128. Once slot 3 is closed the next open takes
    // it again, so a handle kept after its close may later address another open.
    EXPECT_EQ(USB_Open_Qx31(&h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 128);
    EXPECT_EQ(USB_Close_Qx31(3), 0);
    EXPECT_EQ(USB_Open_Qx31(&h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(h, 3);
}

TEST_F(Qx31Link, OpenFallsBackToWinUsbAndFailsWith129WhenNeitherFindsIt)
{
    // Both ways of opening report the unit as not found. Each is tried once, and the slot reserved
    // for the attempt has to be released or failed opens would fill the table.
    fake_->openReply = 129;
    fake_->winUsbReply = 129;
    uint16_t h = 0xFFFF;
    EXPECT_EQ(USB_Open_Qx31(&h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1), 129);
    EXPECT_EQ(fake_->opens, 1);
    EXPECT_EQ(fake_->winUsbOpens, 1);
    EXPECT_EQ(UsbDeviceFromHandle_Qx31(0), nullptr); // slot given back
    EXPECT_TRUE(fake_->writes.empty());
}

TEST_F(Qx31Link, OpenWithInquiryHandsOutTheIdentity)
{
    const uint8_t cfg[4] = {0x18, 0x20, 0x03, 0x00};
    fake_->answers.push_back(InquiryAnswer(cfg, "3.40    "));
    uint16_t h = 0xFFFF;
    uint8_t config[4] = {};
    char name[16], version[16], date[16], ink[16], serial[16], feature[4];
    ASSERT_EQ(USB_Open_Qx31(&h, config, name, version, date, ink, nullptr, serial, feature, 1), 0);
    EXPECT_EQ(Hex(Bytes(config, config + 4)), "18 20 03 00");
    // The blanks that pad the fields to a fixed width are kept, not trimmed. The buffers start
    // uninitialised, so the comparison also depends on the open writing the terminator.
    EXPECT_STREQ(name, "QX31    ");
    EXPECT_STREQ(version, "3.40    ");
    EXPECT_STREQ(date, "2026/01/02");
    EXPECT_STREQ(serial, "QX3100012345");
    EXPECT_EQ(feature[1], 6);
    EXPECT_EQ(Hex(fake_->writes.at(0)), "12 12");
}

TEST_F(Qx31Link, StatusPipeIsReopenedForTheDownloadAndBack)
{
    const uint16_t h = OpenFake();
    EXPECT_EQ(ReopenStatusPipeOverlapped_Qx31(h, "vid_7d3a&pid_3531"), 0);
    EXPECT_EQ(ReopenStatusPipe_Qx31(h, "vid_7d3a&pid_3531"), 0);
    // The fake notes one flag for each reopen: true for the overlapped mode, false for the return
    // to the ordinary one.
    EXPECT_EQ(fake_->statusReopens, (std::vector<bool>{true, false}));
    EXPECT_EQ(ReopenStatusPipe_Qx31(8, "vid_7d3a&pid_3531"), 131);
}

// ---- set window, busy poll -------------------------------------------------------

TEST_F(Qx31Link, SetWindowWithWaitPollsTestUnitWhileBusy)
{
    const uint16_t h = OpenFake();
    // The reset itself is answered busy (2), then two polls are busy and the third is ready. That
    // makes four writes, one reset and three test-unit commands.
    fake_->answers = {AnswerBlock(2), TestUnitAnswer(2), TestUnitAnswer(2), TestUnitAnswer(0)};
    const ULONGLONG t0 = GetTickCount64();
    EXPECT_EQ(USBQX_Reset_Qx31(h, '1'), 0);
    ASSERT_EQ(fake_->writes.size(), 4u);
    EXPECT_EQ(Hex(fake_->writes[1]), "03 03");
    EXPECT_EQ(Hex(fake_->writes[3]), "03 03");
    // One 33 ms wait for each of the three polls, 99 ms in all. The equality holds only while
    // nothing else in the exchange moves the virtual clock.
    EXPECT_EQ(GetTickCount64() - t0, 3u * 33u);
}

TEST_F(Qx31Link, SetWindowWithoutWaitAnswersBusy)
{
    const uint16_t h = OpenFake();
    fake_->answers = {AnswerBlock(2)};
    const uint8_t payload[5] = {0, 0, 1, 0, 0};
    // Without the wait, busy goes straight back to the caller after a single write, and repeating
    // is left to the caller.
    EXPECT_EQ(USB_SetWindow_Qx31(h, payload, 5, 0, 3000), 2);
    EXPECT_EQ(fake_->writes.size(), 1u);
}

TEST_F(Qx31Link, UnknownUnitByteBecomes255)
{
    const uint16_t h = OpenFake();
    // 0x40 is 64, the gap between the known codes 63 and 65, so the reply mapping turns it into
    // 255.
    fake_->answers = {AnswerBlock(0x40)};
    EXPECT_EQ(USBQX_Reset_Qx31(h, '0'), 255);
}

TEST_F(Qx31Link, TestUnitWaitRepeatsWhileBusyAndHandsOutTheStatus)
{
    const uint16_t h = OpenFake();
    // Only 2 keeps the poll going. The third answer carries 0x19, so the call returns 25, and the
    // outputs are filled from that last answer although the reply is not 0.
    fake_->answers = {TestUnitAnswer(2), TestUnitAnswer(2), TestUnitAnswer(0x19, 0x81, 0x02, 0x30, 123456)};
    uint8_t sense = 0, status[4] = {}, cl = 0;
    uint32_t front = 0, rear = 0;
    EXPECT_EQ(USBQX_TestUnit_Qx31(h, 1, &sense, status, &cl, &front, &rear), 25);
    EXPECT_EQ(fake_->writes.size(), 3u);
    EXPECT_EQ(sense, 0x19);
    EXPECT_EQ(status[0], 0x81);
    EXPECT_EQ(status[1], 0x02);
    EXPECT_EQ(cl, 0x30);
    EXPECT_EQ(front, 123456u);
}

TEST_F(Qx31Link, FailedTestUnitIsNotASuccess)
{
    const uint16_t h = OpenFake();
    fake_->answers = {FakeAnswer{{}, ERROR_GEN_FAILURE}};
    // The odd start value shows that a failed call clears the sense byte; otherwise the caller
    // would read a stale one.
    uint8_t sense = 0xEE;
    EXPECT_EQ(USBQX_TestUnit_Qx31(h, 1, &sense, nullptr, nullptr, nullptr, nullptr), 128);
    EXPECT_EQ(sense, 0);
}

TEST_F(Qx31Link, ShortAnswerIsAnError)
{
    const uint16_t h = OpenFake();
    // The bytes that did arrive are all zero and would read as success, so the length has to be
    // checked before the reply byte.
    fake_->answers = {FakeAnswer{{0, 0, 0}, 0}};
    EXPECT_EQ(USBQX_Reset_Qx31(h, '0'), 128);
}

TEST_F(Qx31Link, SilentUnitAnswers133)
{
    const uint16_t h = OpenFake();
    // A time-out on the status pipe is kept apart from other read errors: it answers 133 where
    // ERROR_GEN_FAILURE answers 128, and the pending read is cancelled.
    fake_->answers = {FakeAnswer{{}, ERROR_SEM_TIMEOUT}};
    EXPECT_EQ(USBQX_Reset_Qx31(h, '0'), 133);
    EXPECT_EQ(fake_->statusCancels, 1);
}

TEST_F(Qx31Link, UsbEventHeldElsewhereAnswers133WithoutTouchingTheUnit)
{
    const uint16_t h = OpenFake();
    // An auto-reset event, created signalled: the zero wait below takes the signal, and an
    // exchange that needs it then waits out its full 60 s. If the name already exists, the call
    // opens that event and ignores the initial state.
    HANDLE other = CreateEventA(nullptr, FALSE, TRUE, "Global\\QX31_USB_EVENT");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0); // another exchange holds the unit
    const ULONGLONG t0 = GetTickCount64();
    EXPECT_EQ(USBQX_Reset_Qx31(h, '0'), 133);
    EXPECT_GE(GetTickCount64() - t0, 60000u);
    EXPECT_TRUE(fake_->writes.empty());
    // Hands the signal back. The reset that follows shows that the timed-out exchange left the
    // event usable.
    SetEvent(other);
    EXPECT_EQ(USBQX_Reset_Qx31(h, '0'), 0);
    CloseHandle(other);
}

// ---- reconnection -------------------------------------------------------------------

TEST_F(Qx31Link, UnpluggedUnitIsReopenedAndTheCommandSentOnceMore)
{
    const uint16_t h = OpenFake();
    // The first write fails as it does on an unplugged unit. The link closes, pauses at least 400
    // ms, opens again and writes the same command; the status pipe is read once, only for the
    // write that got through.
    fake_->writeErrors = {ERROR_INVALID_HANDLE};
    const ULONGLONG t0 = GetTickCount64();
    EXPECT_EQ(USBQX_Reset_Qx31(h, '0'), 0);
    ASSERT_EQ(fake_->writes.size(), 2u);
    EXPECT_EQ(Hex(fake_->writes[0]), "24 01 00 00 00 00");
    EXPECT_EQ(Hex(fake_->writes[1]), "24 01 00 00 00 00");
    EXPECT_EQ(fake_->closes, 1);
    EXPECT_EQ(fake_->opens, 2); // the open and the reconnection
    EXPECT_EQ(fake_->winUsbOpens, 0);
    EXPECT_EQ(fake_->statusReads, 1);
    EXPECT_GE(GetTickCount64() - t0, 400u);
}

TEST_F(Qx31Link, ReconnectionAfterBadCommandToo)
{
    const uint16_t h = OpenFake();
    // ERROR_BAD_COMMAND leads to a reconnection just as ERROR_INVALID_HANDLE does. The failed
    // write uses up no answer, so the queued one serves the repeated command.
    fake_->writeErrors = {ERROR_BAD_COMMAND};
    fake_->answers = {TestUnitAnswer(0, 0x01)};
    uint8_t status[4] = {};
    EXPECT_EQ(USBQX_TestUnit_Qx31(h, 0, nullptr, status, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(status[0], 0x01);
    EXPECT_EQ(fake_->writes.size(), 2u);
}

TEST_F(Qx31Link, UnitGoneForGoodAnswers129)
{
    const uint16_t h = OpenFake();
    fake_->writeErrors = {ERROR_INVALID_HANDLE};
    // Set only after OpenFake, so the first open succeeds and the one made for the reconnection
    // fails. The command is then not written a second time.
    fake_->openReply = 129;
    uint8_t sense = 0xEE;
    EXPECT_EQ(USBQX_TestUnit_Qx31(h, 1, &sense, nullptr, nullptr, nullptr, nullptr), 129);
    EXPECT_EQ(sense, 0);
    EXPECT_EQ(fake_->writes.size(), 1u);
    EXPECT_EQ(fake_->statusReads, 0);
}

TEST_F(Qx31Link, OtherWriteErrorEndsWith128WithoutReconnection)
{
    const uint16_t h = OpenFake();
    // A write error that does not mean a lost unit ends the exchange at once: no close, no second
    // write and no wait for an answer.
    fake_->writeErrors = {ERROR_GEN_FAILURE};
    EXPECT_EQ(USBQX_Reset_Qx31(h, '0'), 128);
    EXPECT_EQ(fake_->writes.size(), 1u);
    EXPECT_EQ(fake_->closes, 0);
    EXPECT_EQ(fake_->statusReads, 0);
}

TEST_F(Qx31Link, FilmReadIsNotResentAfterReconnection)
{
    const uint16_t h = OpenFake();
    fake_->writeErrors = {ERROR_INVALID_HANDLE};
    uint8_t buf[1024];
    // The same error that makes a reset reconnect ends a film read with 128. The handle stays open
    // and the data pipe is still cancelled, though the command never went out.
    EXPECT_EQ(USBQX_FilmRead_Qx31(h, buf, sizeof buf), 128);
    EXPECT_EQ(fake_->writes.size(), 1u);
    EXPECT_EQ(fake_->closes, 0);
    EXPECT_GE(fake_->dataCancels, 1);
}

// ---- data pipe ----------------------------------------------------------------------

TEST_F(Qx31Link, ReadOf200000BytesIsPostedAsFourPieces)
{
    const uint16_t h = OpenFake();
    // Reads are rounded up to whole 512-byte blocks: 200000 becomes 391 × 512 = 200192. The 192
    // surplus bytes must not reach the caller's buffer, which has no room for them.
    fake_->data.resize(200192);
    for (size_t i = 0; i < fake_->data.size(); ++i)
        fake_->data[i] = static_cast<uint8_t>(i * 7 + 3);
    std::vector<uint8_t> buffer(200000); // exactly what the caller asked for
    EXPECT_EQ(USBQX_FilmRead_Qx31(h, buffer.data(), 200000), 0);
    // 3 × 65536 = 196608, which leaves 3584 of the rounded 200192 for the last piece.
    EXPECT_EQ(fake_->posted, (std::vector<uint32_t>{65536, 65536, 65536, 3584}));
    ASSERT_EQ(fake_->writes.size(), 1u);
    // The last four bytes hold the rounded length, low byte first: 00 0E 03 00 is 0x30E00, or
    // 200192.
    EXPECT_EQ(Hex(fake_->writes[0]), "28 00 00 00 00 00 00 00 00 00 00 00 00 0E 03 00");
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), fake_->data.begin()));
    EXPECT_EQ(fake_->released, 4);
}

TEST_F(Qx31Link, ReadOf1000BytesIsOnePieceOf1024)
{
    const uint16_t h = OpenFake();
    fake_->data.assign(1024, 0x5A);
    std::vector<uint8_t> buffer(1000);
    EXPECT_EQ(USBQX_FilmRead_Qx31(h, buffer.data(), 1000), 0);
    EXPECT_EQ(fake_->posted, (std::vector<uint32_t>{1024}));
    EXPECT_EQ(buffer[999], 0x5A);
}

// The filled read leaves the unit's bytes as they came and sets the fill
// only where nothing came: the short end of the second piece, the pieces
// after it, and every piece of a read given up on.
TEST_F(Qx31Link, FilledReadSetsTheFillOnlyWhereNothingArrived)
{
    const uint16_t h = OpenFake();
    fake_->data.resize(70000); // the second piece of 65536 comes short
    for (size_t i = 0; i < fake_->data.size(); ++i)
        fake_->data[i] = static_cast<uint8_t>(i * 7 + 3);
    // 0x11 is neither fill nor expected tail, so bytes the read forgot to set show up. The unit's
    // 70000 bytes are one full piece and 4464 of the second; the other 130000 must be fill, and
    // the short read still answers 0.
    std::vector<uint8_t> buffer(200000, 0x11);
    EXPECT_EQ(USBQX_FilmReadFilled_Qx31(h, buffer.data(), 200000, 0xAA), 0);
    EXPECT_TRUE(std::equal(fake_->data.begin(), fake_->data.end(), buffer.begin()));
    EXPECT_EQ(std::count(buffer.begin() + 70000, buffer.end(), 0xAA), 130000);

    // Piece numbers run on from one read to the next. The first read used 0 to 3, so 4 is the
    // first piece of the second.
    fake_->pieceErrors = {{4, ERROR_GEN_FAILURE}}; // the next read's first piece fails
    std::fill(buffer.begin(), buffer.end(), 0x11);
    EXPECT_EQ(USBQX_FilmReadFilled_Qx31(h, buffer.data(), 200000, 0xAA), 133);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xAA), 200000);
}

TEST_F(Qx31Link, StalledPieceAnswers133AfterItsTimeOut)
{
    const uint16_t h = OpenFake();
    fake_->data.assign(200192, 1);
    fake_->stall = {2};
    std::vector<uint8_t> buffer(200000);
    const ULONGLONG t0 = GetTickCount64();
    EXPECT_EQ(USBQX_FilmRead_Qx31(h, buffer.data(), 200000), 133);
    const ULONGLONG waited = GetTickCount64() - t0;
    // A piece gets 10 s. The narrow upper bound shows that only the stalled piece is waited for
    // and that the one behind it does not add a time-out of its own.
    EXPECT_GT(waited, 10000u);
    EXPECT_LT(waited, 10100u);
    EXPECT_GE(fake_->dataCancels, 1);
    EXPECT_EQ(fake_->released, 4); // every piece given back
}

// Kept outside the test because LinkStop is a plain function and can capture nothing.
bool g_linkStop = false;
bool LinkStop() { return g_linkStop; }

// A run's stop cuts a stalled transfer short instead of sitting out the
// piece's time-out.
TEST_F(Qx31Link, StopEndsAStalledTransferAtOnce)
{
    const uint16_t h = OpenFake();
    fake_->data.assign(200192, 1);
    fake_->stall = {1};
    g_linkStop = true;
    Qx31SetStopQuery(LinkStop);
    std::vector<uint8_t> buffer(200000);
    const ULONGLONG t0 = GetTickCount64();
    // A stopped read gives the same 133 as a timed-out one, so the reply alone does not tell the
    // caller which it was.
    EXPECT_EQ(USBQX_FilmRead_Qx31(h, buffer.data(), 200000), 133);
    EXPECT_LT(GetTickCount64() - t0, 1000u);
    // The query is not tied to a handle, so it is removed here before another test starts a
    // transfer.
    Qx31SetStopQuery(nullptr);
    g_linkStop = false;
    EXPECT_GE(fake_->dataCancels, 1);
    EXPECT_EQ(fake_->released, 4);
}

TEST_F(Qx31Link, FailedPieceAnswers133)
{
    const uint16_t h = OpenFake();
    fake_->data.assign(200192, 1);
    // An error on the data pipe answers 133, unlike the 128 that the same error gives on the
    // status pipe.
    fake_->pieceErrors[1] = ERROR_GEN_FAILURE;
    std::vector<uint8_t> buffer(200000);
    EXPECT_EQ(USBQX_FilmRead_Qx31(h, buffer.data(), 200000), 133);
    EXPECT_GE(fake_->dataCancels, 1);
}

// The reply byte of a read-data answer is traced, not obeyed: the data that
// follow it are taken and the read answers 0.
TEST_F(Qx31Link, NonZeroReplyByteOfAReadStillGivesTheDataAndReplyZero)
{
    const uint16_t h = OpenFake();
    fake_->answers = {AnswerBlock(9)};
    fake_->data.resize(5120);
    for (size_t i = 0; i < fake_->data.size(); ++i)
        fake_->data[i] = static_cast<uint8_t>(i * 3 + 1);
    std::vector<uint8_t> buffer(5000);
    EXPECT_EQ(USBQX_FilmRead_Qx31(h, buffer.data(), 5000), 0);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), fake_->data.begin()));
    EXPECT_EQ(fake_->dataCancels, 0);

    // 0x40 would come back as 255 from a reset, yet here the eight bytes that follow are still
    // read: six for the photo values, then 34 12 as a low-byte-first 0x1234.
    fake_->answers = {AnswerBlock(0x40), FakeAnswer{{1, 2, 3, 4, 5, 6, 0x34, 0x12}, 0}};
    uint8_t photo[6] = {};
    uint16_t v = 0;
    EXPECT_EQ(USB_ReadPhoto_Qx31(h, photo, &v), 0);
    EXPECT_EQ(Hex(Bytes(photo, photo + 6)), "01 02 03 04 05 06");
    EXPECT_EQ(v, 0x1234);
}

// A unit that answers a read but sends nothing: the piece runs out its time.
TEST_F(Qx31Link, ReadWhoseDataNeverComeAnswers133)
{
    const uint16_t h = OpenFake();
    // The 133 comes from the stalled piece; the unit's reply byte 11 does not become the result.
    fake_->answers = {AnswerBlock(11)};
    fake_->stall = {0};
    std::vector<uint8_t> buffer(1000);
    EXPECT_EQ(USBQX_FilmRead_Qx31(h, buffer.data(), 1000), 133);
    EXPECT_GE(fake_->dataCancels, 1);
}

TEST_F(Qx31Link, StatusPipeReadIsExactAndSynchronous)
{
    const uint16_t h = OpenFake();
    fake_->answers = {AnswerBlock(0), FakeAnswer{{1, 2, 3, 4, 5, 6, 0x34, 0x12}, 0}};
    uint8_t photo[6];
    uint16_t v = 0;
    EXPECT_EQ(USB_ReadPhoto_Qx31(h, photo, &v), 0);
    EXPECT_EQ(Hex(Bytes(photo, photo + 6)), "01 02 03 04 05 06");
    EXPECT_EQ(v, 0x1234);
    // This small read takes both its answer block and its data from the status pipe, so nothing is
    // posted on the data pipe.
    EXPECT_TRUE(fake_->posted.empty());
}

TEST_F(Qx31Link, StatusPipeReadThatBringsNothingGivesUp)
{
    const uint16_t h = OpenFake();
    fake_->answers = {AnswerBlock(0)};
    // After the answer block, each status read succeeds with zero bytes. No error ever ends the
    // exchange, so the read has to give up by itself.
    fake_->responder = [](const Bytes &) { return FakeAnswer{}; };
    uint8_t hist[36];
    EXPECT_EQ(USBQX_ReadHistory_Qx31(h, hist, sizeof hist), 133);
}

TEST_F(Qx31Link, LargeTransfersReadTheFilmIn512KiBPiecesThenClose)
{
    // Failing the first way of opening forces the WinUSB one, the mode in which this test uses
    // large transfers.
    fake_->openReply = 129;
    fake_->winUsbReply = 0;
    fake_->answers.push_back(InquiryAnswer(nullptr, "3.40    "));
    uint16_t h = 0xFFFF;
    ASSERT_EQ(USB_Open_Qx31(&h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1), 0);
    ASSERT_TRUE(Qx31WinUsbMode());
    Qx31SetLargeTransfers(true);
    // Drops the commands sent by the open, so that index 0 is the first read command.
    fake_->writes.clear();
    fake_->data.assign(0x80000 * 2 + 1024, 0x11);
    std::vector<uint8_t> buffer(0x80000 * 2 + 1000);
    EXPECT_EQ(USBQX_FilmRead_Qx31(h, buffer.data(), static_cast<uint32_t>(buffer.size())), 0);
    ASSERT_EQ(fake_->writes.size(), 4u);
    // The third byte is 0 in the first command, 1 in the following ones and 2 in the closing one;
    // the fourth is 1 only in the first. The lengths are 0x80000 twice, then 0x400, since the
    // remaining 1000 bytes are rounded up to 1024.
    EXPECT_EQ(Hex(fake_->writes[0]), "28 00 00 01 00 00 00 00 00 00 00 00 00 00 08 00");
    EXPECT_EQ(Hex(fake_->writes[1]), "28 00 01 00 00 00 00 00 00 00 00 00 00 00 08 00");
    EXPECT_EQ(Hex(fake_->writes[2]), "28 00 01 00 00 00 00 00 00 00 00 00 00 04 00 00");
    // The closing command asks for no data: its length is 0.
    EXPECT_EQ(Hex(fake_->writes[3]), "28 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(fake_->posted[0], 0x80000u);
}

// ---- firmware and uploads ------------------------------------------------------------

TEST_F(Qx31Link, DownloadAnswers)
{
    const uint16_t h = OpenFake();
    // 0x06 and 0x15 are ASCII ACK and NAK. ACK gives 0, NAK 96 and another byte 4. Each call uses
    // one answer, so this level does not repeat a refused record.
    fake_->answers = {FakeAnswer{{0x06}, 0}, FakeAnswer{{0x15}, 0}, FakeAnswer{{0x41}, 0}};
    EXPECT_EQ(USB_Download_Qx31(h, "WD0001"), 0);
    EXPECT_EQ(USB_Download_Qx31(h, "WD0001"), 96);
    EXPECT_EQ(USB_Download_Qx31(h, "WD0001"), 4);
}

TEST_F(Qx31Link, RefusedRecordIsSentUpToThreeMoreTimes)
{
    const uint16_t h = OpenFake();
    fake_->answers = {FakeAnswer{{0x15}, 0}, FakeAnswer{{0x15}, 0}, FakeAnswer{{0x06}, 0}};
    EXPECT_EQ(SendDownloadRecord_Qx31(h, "WD12"), 0);
    EXPECT_EQ(fake_->writes.size(), 3u);

    fake_->writes.clear();
    fake_->answers.clear();
    fake_->responder = [](const Bytes &) { return FakeAnswer{{0x15}, 0}; };
    EXPECT_EQ(SendDownloadRecord_Qx31(h, "WD12"), 96);
    // One first attempt and three repeats, after which the refusal is returned as 96.
    ASSERT_EQ(fake_->writes.size(), 4u);
    // The record is framed by 02 and 03 and closed by the XOR of all bytes before it, frame
    // included: 02^57^44^31^32^03 = 11.
    for (const Bytes &w : fake_->writes)
        EXPECT_EQ(Hex(w), "02 57 44 31 32 03 11");
}

TEST_F(Qx31Link, CertificateGoesInAcknowledgedBlocksWithTheLastPadded)
{
    const uint16_t h = OpenFake();
    std::vector<uint8_t> cert(70);
    // The values run from 0x80 to 0xC5, never 0, so the padding cannot be confused with
    // certificate bytes.
    for (size_t i = 0; i < cert.size(); ++i)
        cert[i] = static_cast<uint8_t>(0x80 + i);
    fake_->answers = {AnswerBlock(0), FakeAnswer{{0x06}, 0}, FakeAnswer{{0x06}, 0}, FakeAnswer{{0x06}, 0}};
    EXPECT_EQ(USB_SendCertificate_Qx31(h, cert.data(), static_cast<uint32_t>(cert.size())), 0);
    ASSERT_EQ(fake_->writes.size(), 4u);
    // The header gives the true length, 46 00 = 70, not the 96 bytes sent in three blocks of 32.
    // The last block holds 6 certificate bytes and 26 zeros.
    EXPECT_EQ(Hex(fake_->writes[0]), "24 20 09 46 00");
    EXPECT_EQ(fake_->writes[1], Bytes(cert.begin(), cert.begin() + 32));
    EXPECT_EQ(fake_->writes[2], Bytes(cert.begin() + 32, cert.begin() + 64));
    Bytes last(cert.begin() + 64, cert.end());
    last.resize(32, 0);
    EXPECT_EQ(fake_->writes[3], last);
}

TEST_F(Qx31Link, UploadBlockRefusedAnswers96)
{
    const uint16_t h = OpenFake();
    std::vector<uint8_t> cert(100, 0x33);
    // 100 bytes would take four blocks. The second is refused, so the upload stops after the
    // header and two blocks; unlike a download record, a refused block is not sent again.
    fake_->answers = {AnswerBlock(0), FakeAnswer{{0x06}, 0}, FakeAnswer{{0x15}, 0}};
    EXPECT_EQ(USB_SendCertificate_Qx31(h, cert.data(), 100), 96);
    EXPECT_EQ(fake_->writes.size(), 3u);
}

// A refused certificate header ends the upload; scanner-data blocks go
// whatever the header's answer, which is then the reply.
TEST_F(Qx31Link, UploadHeaderRefusedStopsTheCertificateButNotTheTables)
{
    const uint16_t h = OpenFake();
    std::vector<uint8_t> cert(40, 0x55);
    fake_->answers = {AnswerBlock(11)};
    EXPECT_EQ(USB_SendCertificate_Qx31(h, cert.data(), 40), 11);
    ASSERT_EQ(fake_->writes.size(), 1u);
    EXPECT_EQ(Hex(fake_->writes[0]), "24 20 09 28 00");

    std::vector<uint8_t> tables(6 + 40);
    for (size_t i = 0; i < tables.size(); ++i)
        tables[i] = static_cast<uint8_t>(0x40 + i);
    // Scanner data bring their own six-byte header, whose last two bytes are the payload length,
    // low byte first. The payload starts at offset 6, hence the first block begins with 0x46.
    const uint8_t header[6] = {0x24, 0x80, 0x03, 0x07, 40, 0};
    std::copy(header, header + 6, tables.begin());
    for (const uint8_t headerReply : {uint8_t(11), uint8_t(3), uint8_t(0)}) {
        fake_->writes.clear();
        fake_->answers = {AnswerBlock(headerReply), FakeAnswer{{0x06}, 0}, FakeAnswer{{0x06}, 0}};
        EXPECT_EQ(USB_SendScannersData_Qx31(h, tables.data(), static_cast<uint32_t>(tables.size())), headerReply);
        ASSERT_EQ(fake_->writes.size(), 3u) << int(headerReply);
        EXPECT_EQ(Hex(fake_->writes[0]), "24 80 03 07 28 00");
        EXPECT_EQ(Hex(fake_->writes[1]), "46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E "
                                         "5F 60 61 62 63 64 65");
        EXPECT_EQ(Hex(fake_->writes[2]), "66 67 68 69 6A 6B 6C 6D 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                         "00 00 00 00 00 00 00");
    }
    // A refused block still ends the upload with 96.
    fake_->writes.clear();
    // The block's refusal takes precedence over the header's 11.
    fake_->answers = {AnswerBlock(11), FakeAnswer{{0x15}, 0}};
    EXPECT_EQ(USB_SendScannersData_Qx31(h, tables.data(), static_cast<uint32_t>(tables.size())), 96);
    EXPECT_EQ(fake_->writes.size(), 2u);
}

TEST_F(Qx31Link, FirmwareFileIsReadIntoGlobalMemoryWithRoomToSpare)
{
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    fputs("WD0001\n:00000001FF\n", f);
    uint32_t size = 0;
    HGLOBAL mem = ReadFirmwareFile_Qx31(f, &size);
    ASSERT_NE(mem, nullptr);
    // Seven bytes for the first line and twelve for the second, newlines included.
    EXPECT_EQ(size, 19u);
    EXPECT_GE(GlobalSize(mem), 19u + 1000u);
    // The handle is used directly as a pointer, so the block has to be fixed memory; movable
    // memory would need GlobalLock first.
    EXPECT_EQ(std::memcmp(mem, "WD0001\n", 7), 0);
    // The byte after the text is zero, so the content can be scanned as a C string.
    EXPECT_EQ(static_cast<uint8_t *>(mem)[19], 0);
    // The caller owns both the block and the stream: the reader neither frees the one nor closes
    // the other.
    GlobalFree(mem);
    fclose(f);
    EXPECT_EQ(ReadFirmwareFile_Qx31(nullptr, &size), nullptr);
}

} // namespace

// Front-end operations against the simulated QX31.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DrvShared.h"
#include "Qx31Front.h"
#include "Qx31FrontSupport.h"
#include "Qx31Routines.h"
#include "Qx31Service.h"
#include "services/QxApiState.h"
#include "QxApi.h"
#include "services/QxLibraries.h"
#include "services/QxReservation.h"
#include "services/QxStartup.h"
#include "QxWin.h"

namespace {

// The defaults pass the argument checks, so a test spells out only the values it is about.
int32_t Doc(int16_t stamp = 0, int16_t validate = 0, int16_t codeLine = 0, char side = 'X', int16_t scanMode = 2,
            int16_t feeder = 1, int16_t sorter = 0, int16_t waitTimeout = 'G', int16_t beep = 0,
            int16_t scanDocType = 0) {
    return QX31_DocHandle(nullptr, stamp, validate, codeLine, side, scanMode, feeder, sorter, waitTimeout, beep,
                          scanDocType, nullptr, 0);
}

} // namespace

// ---- opening ------------------------------------------------------------------------------------

TEST_F(Qx31Front, SecondOpenAnswers5WithoutExchangeAndTheDeviceStaysOpen) {
    // The second open only raises the count to 2. The first close takes it back to 1 and leaves
    // the unit usable, as the status call shows; the next one really closes, and a further one
    // finds nothing open and answers -30.
    StartUnit();
    EXPECT_EQ(QX31_Open(nullptr, nullptr), 5);
    EXPECT_TRUE(Tapped().empty());
    EXPECT_EQ(Qx31().openCount.load(), 2);
    EXPECT_EQ(QX31_Close(nullptr), 0);
    EXPECT_TRUE(Tapped().empty());
    EXPECT_TRUE(Qx31IsOpen());
    BYTE sense = 0xFF;
    EXPECT_EQ(QX31_PeripheralStatus(nullptr, &sense, nullptr), 0);
    EXPECT_EQ(QX31_Close(nullptr), 0);
    EXPECT_FALSE(Qx31IsOpen());
    EXPECT_EQ(QX31_Close(nullptr), -30);
}

TEST_F(Qx31Front, OpenReadsTablesOnceForTheSameUnitAndResets) {
    StartUnit("", false);
    // Without a stored serial and valid tables the open cannot take the unit for a known one, so
    // it has to read the tables.
    Qx31().storedSerial[0] = '\0';
    Qx31().tablesValid = 0;
    ASSERT_EQ(QX31_Open(nullptr, nullptr), 0);
    // Scanner data (type 249 = F9) once, then the reset of type '0'.
    size_t tables = 0;
    // rfind with position 0 matches only at the start of the string; the comparison adds 1 or 0 to
    // the count.
    for (const std::string &w : Tapped())
        tables += w.rfind("28 F9", 0) == 0;
    EXPECT_EQ(tables, 1u);
    EXPECT_EQ(CountTapped("24 01 00 00 00 00"), 1u);
    EXPECT_EQ(Qx31().unit.scannerType, 3); // grey+UV unit
    EXPECT_EQ(Qx31().unit.largeTransfers, 1);
    EXPECT_EQ(QX31_Close(nullptr), 0);
    ClearTapped();
    // The same unit opened again: its tables are not read a second time, and this way of opening
    // sends no reset either.
    ASSERT_EQ(QX31_OpenDiagnostica(nullptr, nullptr), 0);
    for (const std::string &w : Tapped())
        EXPECT_NE(w.rfind("28 F9", 0), 0u) << w;
    EXPECT_EQ(CountTapped("24 01 00 00 00 00"), 0u);
}

TEST_F(Qx31Front, IdentifyFillsTheInquiryFields) {
    StartUnit();
    BYTE config[4] = {};
    char name[16], version[16], date[16], serial[16], ident[16], drawer[65];
    int16_t feature = 0;
    ASSERT_EQ(QX31_Identify(nullptr, config, name, version, date, serial, &feature, ident, drawer), 0);
    EXPECT_EQ(HexOf(config, 4), "1D 13 05 00");
    EXPECT_STREQ(name, "QX31    ");
    EXPECT_STREQ(version, "3.50    ");
    EXPECT_STREQ(date, "2026-01-15");
    EXPECT_STREQ(serial, "QX31SIM00001");
    EXPECT_STREQ(ident, "INKJET000001");
    // The two characters '1' and '6' lie in the number's memory as text, so the bytes are compared
    // and not a numeric value.
    EXPECT_EQ(std::memcmp(&feature, "16", 2), 0);
    EXPECT_STREQ(drawer, ""); // no teller drawer
}

TEST_F(Qx31Front, IdentifyWithoutUnitEmptiesOutputsAndAnswers30) {
    StartUnit("", false);
    // Old values are put in first, so that the clearing on failure can be seen. The null outputs
    // must be accepted as well.
    char name[16] = "old";
    int16_t feature = 7;
    EXPECT_EQ(QX31_Identify(nullptr, nullptr, name, nullptr, nullptr, nullptr, &feature, nullptr, nullptr), -30);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(feature, 0);
}

// ---- argument checks -----------------------------------------------------------------------------------------

struct DocCase {
    const char *name;
    int16_t stamp, validate, codeLine;
    char side;
    int16_t scanMode, feeder, sorter, waitTimeout, beep, scanDocType;
    int32_t expected;
};

class Qx31DocArgs : public Qx31Front, public ::testing::WithParamInterface<DocCase> {};

// Each case breaks one argument and every argument after it, so the first
// check in order is the one that answers.
const DocCase kDocCases[] = {
    {"stamp", 2, 9, 3, 'Z', 99, 9, 9, 'Z', 9, 9, -39},
    {"validate", 0, 3, 3, 'Z', 99, 9, 9, 'Z', 9, 9, -41},
    {"codeline", 0, 0, 3, 'Z', 99, 9, 9, 'Z', 9, 9, -42},
    {"side", 0, 0, 16, 'Z', 99, 9, 9, 'Z', 9, 9, -33},
    {"scan mode", 0, 0, 0, 'X', 6, 9, 9, 'Z', 9, 9, -44},
    {"feeder", 0, 0, 0, 'X', 2, 2, 9, 'Z', 9, 9, -46},
    {"document type", 0, 0, 0, 'X', 2, 0, 9, 'Z', 9, 4, -100},
    {"sorter", 0, 0, 0, 'X', 2, 0, 2, 'Z', 9, 0, -47},
    {"wait mode", 0, 0, 0, 'X', 2, 0, 0, 'Z', 9, 0, -40},
    {"beep", 0, 0, 0, 'X', 2, 0, 5, 'W', 2, 0, -45},
};

TEST_P(Qx31DocArgs, FirstFailingArgumentAnswersBeforeAnyExchange) {
    StartUnit();
    const DocCase &c = GetParam();
    EXPECT_EQ(Doc(c.stamp, c.validate, c.codeLine, c.side, c.scanMode, c.feeder, c.sorter, c.waitTimeout, c.beep,
                  c.scanDocType),
              c.expected);
    EXPECT_TRUE(Tapped().empty());
    // A refused call must leave the flag clear, or the next operation would answer -11.
    EXPECT_EQ(Qx31().busy.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Qx31, Qx31DocArgs, ::testing::ValuesIn(kDocCases), [](const auto &p) {
    std::string n = p.param.name;
    // googletest allows only letters, digits and underscores in these names, so "scan mode"
    // becomes "scan_mode".
    for (char &ch : n)
        if (ch == ' ') ch = '_';
    return n;
});

TEST_F(Qx31Front, DocHandleAnswersBusyAndNotOpen) {
    StartUnit("", false);
    EXPECT_EQ(Doc(), -30);
    // No unit is open here either, yet the answer changes from -30 to -11: the busy check comes
    // before the open check.
    Qx31().busy.store(1);
    EXPECT_EQ(Doc(), -11);
    // The refused call must not clear a flag that another operation holds.
    EXPECT_EQ(Qx31().busy.load(), 1);
    Qx31LeaveBusy();
}

struct OtherCase {
    const char *name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    int32_t (*call)();
    int32_t expected;
};

// Neighbouring rows also pin the order of the checks. The first passes 3 together with side 'N'
// and answers -32; the second replaces the 3 with 0 and gets -33 for the side. In the same way the
// badge format row has a timeout that is too short as well, but answers -48 and not -86.
const OtherCase kOtherCases[] = {
    {"read image clear black", [] { return QX31_ReadImage(nullptr, 3, 'N', nullptr, nullptr, nullptr, nullptr); }, -32},
    {"read image side N", [] { return QX31_ReadImage(nullptr, 0, 'N', nullptr, nullptr, nullptr, nullptr); }, -33},
    {"badge format", [] { return QX31_ReadBadgeWithTimeout(nullptr, 0x30, 10, nullptr, nullptr, 100); }, -48},
    {"badge timeout 499", [] { return QX31_ReadBadgeWithTimeout(nullptr, 0x20, 10, nullptr, nullptr, 499); }, -86},
    {"reset type", [] { return QX31_Reset(nullptr, 'A'); }, -87},
    {"load string format", [] { return QX31_LoadString(nullptr, 'C', 3, "abc"); }, -57},
    {"counter string format", [] { return QX31_LoadStringWithCounter(nullptr, 'C', "n%d", 3, 1, 1); }, -57},
    {"digital string side",
     [] {
         return QX31_LoadDigitalStringWithCounter(nullptr, 'N', "x", 1, 0, 1, "f", 10, 0, 0, 0, 0, 3, 0, 0);
     },
     -33},
    {"digital string unit",
     [] {
         // The same call with a side that is accepted gets as far as the next check.
         return QX31_LoadDigitalStringWithCounter(nullptr, 'F', "x", 1, 0, 1, "f", 10, 0, 0, 0, 0, 3, 0, 0);
     },
     -68},
    {"light intensity", [] { return QX31usbSetLightIntensity(31, 0, 30); }, -72},
    {"double leafing type", [] { return QX31usbConfigDoubleLeafingAndDocLength(nullptr, 2, 101, 150, 100); }, -35},
    {"double leafing value", [] { return QX31usbConfigDoubleLeafingAndDocLength(nullptr, 0, 101, 150, 100); }, -72},
    {"document length", [] { return QX31usbConfigDoubleLeafingAndDocLength(nullptr, 0, 50, 150, 100); }, -96},
    {"photo calibration type", [] { return QX31usbPhotosCalibration(nullptr, 2); }, -9},
    {"scanner data side", [] { return QX31usbReadScannerData('X', 1, 0, 0, nullptr); }, -33},
    {"scanner data table", [] { return QX31usbReadScannerData('F', 1, 0, 0, nullptr); }, -111},
    {"history type", [] { return QX31_HistoryCommand(nullptr, 3, nullptr); }, -60},
    {"history record", [] { return QX31_HistoryCommand(nullptr, 1, nullptr); }, -61},
    {"motor direction", [] { return QX31usbMoveMotor(2, 10, 1, 0); }, -128},
    {"certificate buffer", [] { return QX31usbReadCertificate(nullptr, nullptr); }, -121},
    {"ultrasonic count", [] { return QX31usbUltrasonicSendBytes(reinterpret_cast<const uint8_t *>("a"), 0, 0); }, -121},
    {"firmware path", [] { return QX31_DownloadFirmware(nullptr, "", nullptr); }, -49},
};

class Qx31OtherArgs : public Qx31Front, public ::testing::WithParamInterface<OtherCase> {};

TEST_P(Qx31OtherArgs, ArgumentRepliesComeBeforeTheOpenCheckAndClearBusy) {
    StartUnit("", false); // no unit open: an argument reply must still win
    // With no unit open, a check placed after the open check would show up here as -30.
    EXPECT_EQ(GetParam().call(), GetParam().expected);
    EXPECT_TRUE(Tapped().empty());
    EXPECT_EQ(Qx31().busy.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Qx31, Qx31OtherArgs, ::testing::ValuesIn(kOtherCases), [](const auto &p) {
    std::string n = p.param.name;
    for (char &ch : n)
        if (ch == ' ') ch = '_';
    return n;
});

TEST_F(Qx31Front, BusyTestAndSetLetsOneThreadIn) {
    StartUnit("", false);
    EXPECT_TRUE(Qx31EnterBusy());
    // The flag does not know its holder: even the thread that set it is refused a second time.
    EXPECT_FALSE(Qx31EnterBusy());
    EXPECT_EQ(QX31_Reset(nullptr, '0'), -11);
    // The answer is -30 and not -11, so this call went past the busy flag and stopped at the open
    // check.
    EXPECT_EQ(QX31usbGhostReactorSendCmd(reinterpret_cast<const uint8_t *>("T"), 1, 1), -30); // internal passes
    EXPECT_EQ(Qx31().busy.load(), 0); // and clears the flag like every operation
}

// ---- documents ------------------------------------------------------------------------------------------------

// The unit asks for the readiness retry (Config_0 bit 4): a good test unit
// whose ready bit is clear is -99, handed to the caller, and no document
// is fed; the caller asks again.
TEST_F(Qx31Front, UnitNotReadyYetAnswersMinus99) {
    // The scenario makes the unit unready twice, so the first two calls answer -99 and the third
    // handles the document.
    StartUnit("document not-ready=2\n");
    EXPECT_EQ(Doc(0, 0, 1, 'X', 2, 0, 0, 'G'), -99);
    EXPECT_EQ(Doc(0, 0, 1, 'X', 2, 0, 0, 'G'), -99);
    // A -99 must not keep the unit reserved while the caller decides whether to ask again.
    EXPECT_EQ(Qx31().reservationOwner, 0);
    EXPECT_EQ(Doc(0, 0, 1, 'X', 2, 0, 0, 'G'), 0);
    EXPECT_GT(Qx31Parts().internalBufferSize(), 100000u);
}

TEST_F(Qx31Front, DocumentIsHandledAndItsRawDataRead) {
    StartUnit("documents 2\n");
    EXPECT_EQ(Doc(0, 0, 1, 'X', 2, 0, 0, 'G'), 0);
    EXPECT_GT(Qx31Parts().internalBufferSize(), 100000u);
    // The unit kept the reservation for the reads that follow.
    EXPECT_EQ(Qx31().reservationOwner, static_cast<int32_t>(GetCurrentProcessId()));
    uint8_t signal[4096] = {};
    // Goes in as the size of the buffer and comes back as the number of bytes read.
    int32_t length = sizeof signal;
    EXPECT_EQ(QX31_ReadE13BSignal(nullptr, signal, &length), 0);
    EXPECT_GT(length, 100);
    // The raw-data piece builds both sides from the stream, in the 16 grey
    // levels of scan mode 2.
    HANDLE front = nullptr, rear = nullptr;
    EXPECT_EQ(QX31_ReadImage(nullptr, 0, 'X', &front, &rear, nullptr, nullptr), 0);
    for (HANDLE image : {front, rear}) {
        ASSERT_NE(image, nullptr);
        // The handle is global memory that starts with the bitmap header. It has to be locked for
        // reading, and the caller unlocks and frees it.
        const auto *header = static_cast<const BITMAPINFOHEADER *>(GlobalLock(image));
        // Four bits per pixel hold the 16 levels.
        EXPECT_EQ(header->biBitCount, 4);
        EXPECT_GT(header->biWidth, 0);
        EXPECT_GT(header->biHeight, 0);
        GlobalUnlock(image);
        GlobalFree(image);
    }
    // Fetching the images ends the document, and with it the reservation.
    EXPECT_EQ(Qx31().reservationOwner, 0);
}

// Scan modes 30/31 give 240 dpi and 34/35 120 dpi, in 16 (30, 34) or 256
// grey levels, the same as in a run.
TEST_F(Qx31Front, ResolutionScanModesOfASingleDocument) {
    struct Case {
        int16_t scanMode;
        // Dots per inch divided by 0.0254 and rounded: 200 gives 7874, 240 gives 9449 and 120
        // gives 4724.
        int32_t pelsPerMeter;
        int bits;
    } cases[] = {{5, 7874, 8}, {30, 9449, 4}, {31, 9449, 8}, {34, 4724, 4}, {35, 4724, 8}};
    // One document for each scan mode in the table.
    StartUnit("documents 5\n");
    // Set by the mode 5 case, which must therefore stay first: the other widths are computed from
    // it.
    int32_t width200 = 0;
    for (const Case &c : cases) {
        ASSERT_EQ(Doc(0, 0, 1, 'X', c.scanMode, 0, 0, 'G'), 0) << c.scanMode;
        HANDLE front = nullptr, rear = nullptr;
        ASSERT_EQ(QX31_ReadImage(nullptr, 0, 'X', &front, &rear, nullptr, nullptr), 0) << c.scanMode;
        for (HANDLE image : {front, rear}) {
            ASSERT_NE(image, nullptr);
            const auto *header = static_cast<const BITMAPINFOHEADER *>(GlobalLock(image));
            EXPECT_EQ(header->biXPelsPerMeter, c.pelsPerMeter) << c.scanMode;
            EXPECT_EQ(header->biYPelsPerMeter, c.pelsPerMeter) << c.scanMode;
            EXPECT_EQ(header->biBitCount, c.bits) << c.scanMode;
            // Only the front is measured. A width of 1000 at 200 dpi must become 1000 + 200 = 1200
            // at 240 dpi and 1000 * 6 / 10 = 600 at 120 dpi; the integer divisions round down.
            if (c.scanMode == 5 && image == front)
                width200 = header->biWidth;
            else if (image == front && c.pelsPerMeter == 9449)
                EXPECT_EQ(header->biWidth, width200 + width200 / 5) << c.scanMode;
            else if (image == front)
                EXPECT_EQ(header->biWidth, width200 * 6 / 10) << c.scanMode;
            GlobalUnlock(image);
            GlobalFree(image);
        }
    }
}

TEST_F(Qx31Front, WithoutTheRawDataPieceReadsAndImagesAnswerNotBuilt) {
    StartUnit("documents 2\n");
    EXPECT_EQ(Doc(0, 0, 1, 'X', 2, 0, 0, 'G'), 0);
    // Takes the pieces away after the document was handled, so the reads below have nothing behind
    // them. The slots can still be called and give empty answers. TearDown puts the loaded pieces
    // back.
    Qx31SetParts(nullptr);
    EXPECT_EQ(Qx31Parts().internalBufferSize(), 0u);
    uint8_t signal[64] = {};
    int32_t length = sizeof signal;
    // The signal read counts as a success with length 0, while the image read reports that the
    // piece is not built.
    EXPECT_EQ(QX31_ReadE13BSignal(nullptr, signal, &length), 0);
    EXPECT_EQ(length, 0);
    // Preset to a value other than null, to prove that the failing read clears both handles.
    HANDLE front = reinterpret_cast<HANDLE>(1), rear = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(QX31_ReadImage(nullptr, 0, 'X', &front, &rear, nullptr, nullptr), kQx31NotBuilt);
    EXPECT_EQ(front, nullptr);
    EXPECT_EQ(rear, nullptr);
    EXPECT_EQ(Doc(0, 0, 1, 'X', 2, 0, 0, 'G'), kQx31NotBuilt);
}

TEST_F(Qx31Front, SideNWithoutCodelineGivesTheReservationBackAtOnce) {
    StartUnit("documents 1\n");
    // With no image side and no code line there is nothing left to fetch, so the call gives the
    // reservation back itself and does not leave it to a later read.
    EXPECT_EQ(Doc(0, 0, 0, 'N', 2), 0);
    EXPECT_EQ(Qx31().reservationOwner, 0);
    EXPECT_EQ(Doc(0, 0, 0, 'N', 2, 0, 0, 'G'), 1); // feeder empty
}

TEST_F(Qx31Front, CodelineWithoutTheMagneticDecoderAnswers17) {
    StartUnit("documents 1\n");
    ASSERT_EQ(Doc(0, 0, 1, 'N', 2), 0);
    char codeline[64] = {};
    int16_t length = sizeof codeline;
    // The document itself was handled without the decoder; it is needed only here, when the code
    // line is asked for.
    EXPECT_EQ(QX31_ReadCodeline(nullptr, codeline, &length), -17);
}

// ---- reset ---------------------------------------------------------------------------------------------------

struct ResetCase {
    char type;
    const char *bytes;
};

class Qx31Resets : public Qx31Front, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(Qx31Resets, EachTypeSendsItsBytes) {
    StartUnit();
    // On the virtual clock the wait costs no real time; TearDown switches the clock back.
    QxClockSetVirtual(TRUE); // type '9' lets the unit settle
    EXPECT_EQ(QX31_Reset(nullptr, GetParam().type), 0);
    ASSERT_FALSE(Tapped().empty());
    // Only the first write is compared, so a reset may send more after it. '1' and 'Q' differ in
    // the fourth byte alone: 00 against 01.
    EXPECT_EQ(Tapped().front(), GetParam().bytes);
}

// The type character serves as the test's name, so each type may be listed only once and must be a
// letter or digit.
INSTANTIATE_TEST_SUITE_P(Qx31, Qx31Resets,
                         ::testing::Values(ResetCase{'0', "24 01 00 00 00 00"}, ResetCase{'1', "24 01 01 00 00 00"},
                                           ResetCase{'9', "24 01 09 00 00 00"}, ResetCase{'Q', "24 01 01 01 00 00"}),
                         [](const auto &p) { return std::string(1, p.param.type); });

TEST_F(Qx31Front, ReleaseResetIsAForcedRelease) {
    StartUnit();
    // Not the owner: the release is forced all the same, and the unit hears nothing.
    EXPECT_EQ(QX31_Reset(nullptr, 0x60), 0);
    EXPECT_TRUE(Tapped().empty());
    // Now the process does own the unit, and the same reset must clear the owner.
    ASSERT_EQ(Qx31usbReserved(nullptr, 1000), 0);
    Qx31().heldByCaller.store(0);
    EXPECT_EQ(QX31_Reset(nullptr, 0x60), 0);
    EXPECT_EQ(Qx31().reservationOwner, 0);
}

TEST_F(Qx31Front, ResetWhileABadgeHoldsTheUnitIsTheFullResetOfTheOwner) {
    StartUnit();
    // Marks the unit as in use by a badge read, though nobody has reserved it yet.
    QxUnitInUseFlag().store(1);
    EXPECT_EQ(QX31_Reset(nullptr, '1'), -80); // this process does not own the unit
    ASSERT_EQ(Qx31usbReserved(nullptr, 1000), 0);
    Qx31().busy.store(1); // the badge operation holds the busy flag
    ClearTapped();
    // The busy flag is set, yet the owner is let through where a reset would otherwise answer -11.
    // Type '1' was asked for, but the bytes sent are those of type '0', with 00 in the third
    // place.
    EXPECT_EQ(QX31_Reset(nullptr, '1'), 0);
    EXPECT_EQ(Tapped().front(), "24 01 00 00 00 00");
    EXPECT_EQ(QxUnitInUseFlag().load(), 0);
    // The test set this flag itself, so it has to clear it.
    Qx31LeaveBusy();
    EXPECT_EQ(Qx31usbRelease(nullptr), 0);
}

// ---- badges --------------------------------------------------------------------------------------------------

TEST_F(Qx31Front, SwipedBadgeReturnsTheTracks) {
    StartUnit("unit badge=\"%B1234567890?\"\n");
    char tracks[64];
    int16_t length = 0;
    EXPECT_EQ(QX31_ReadBadgeWithTimeout(nullptr, 0x20, sizeof tracks, tracks, &length, 5000), 0);
    EXPECT_STREQ(tracks, "%B1234567890?");
    // The 13 characters of the track without the terminator.
    EXPECT_EQ(length, 13);
    EXPECT_EQ(QxUnitInUseFlag().load(), 0);
    EXPECT_EQ(CountTapped("24 01 00 00 00 00"), 0u); // no watchdog reset
    EXPECT_EQ(Qx31().reservationOwner, 0);
}

TEST_F(Qx31Front, BadgeWithoutSwipeIsEndedByTheWatchdogReset) {
    StartUnit();
    QxClockSetVirtual(TRUE);
    // No card: the unit keeps answering busy to the badge command until it
    // is reset; then it refuses the aborted command.
    enum { Idle, Waiting, Aborted } state = Idle;
    // Runs after each successful status read. The command was recorded before its answer is read,
    // so the last tapped entry is the one being answered. The state is captured by reference, and
    // TearDown removes the filter before it closes the unit.
    SetAnswerFilter([&](uint8_t *answer, uint32_t length) {
        if (length < 2)
            return;
        const std::vector<std::string> &w = Tapped();
        // The conditional makes a copy, and the reference keeps that copy alive to the end of the
        // call.
        const std::string &last = w.empty() ? std::string() : w.back();
        if (last == "24 00 00 20 00 00")
            state = Waiting;
        else if (last == "24 01 00 00 00 00" && state == Waiting)
            state = Aborted;
        if (state == Waiting && last != "24 01 00 00 00 00")
            answer[1] = 2;
        else if (state == Aborted && last == "03 03") {
            answer[1] = 5;
            state = Idle;
        }
    });
    const DWORD start = GetTickCount();
    char tracks[32];
    int16_t length = 0;
    EXPECT_EQ(QX31_ReadBadgeWithTimeout(nullptr, 0x20, sizeof tracks, tracks, &length, 5000), 4);
    // Measured on the virtual clock, so the test does not really wait five seconds. The unsigned
    // difference stays right if the tick count wraps.
    EXPECT_GE(GetTickCount() - start, 5000u);
    EXPECT_EQ(CountTapped("24 01 00 00 00 00"), 1u);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(QxUnitInUseFlag().load(), 0);
}

// ---- print strings and status ----------------------------------------------------------------------------------

TEST_F(Qx31Front, LoadStringSendsItAndCounterStringWaits) {
    StartUnit();
    EXPECT_EQ(QX31_LoadString(nullptr, 'N', 4, "AB 1"), 0);
    // After 24 02 come the font byte 30, the four characters 41 42 20 31 and a closing 00.
    EXPECT_EQ(CountTapped("24 02 30 41 42 20 31 00"), 1u); // font '0' for N
    ClearTapped();
    // Nothing is sent yet: the text depends on the counter, so loading only stores it.
    EXPECT_EQ(QX31_LoadStringWithCounter(nullptr, 'A', "N%04d", 5, 7, 2), 0);
    EXPECT_TRUE(Tapped().empty());
}

TEST_F(Qx31Front, SettingsWithoutBusyFlag) {
    StartUnit();
    // Both settings must be accepted while another operation holds the flag; a call that checked
    // it would answer -11.
    Qx31().busy.store(1);
    EXPECT_EQ(QX31usbSetBinarizationParameters(nullptr, 2, 120, 5), 0);
    EXPECT_EQ(Qx31().binarization.threshold, 120);
    uint8_t record[288] = {};
    record[284] = 9;
    EXPECT_EQ(BuilderSetting_Qx31(nullptr, record), 0);
    Qx31LeaveBusy();
}

// ---- path prefix ---------------------------------------------------------------------------------------------

TEST(Qx31PathPrefix, JoinsDirectoryAndBaseName) {
    char out[260];
    // A network path keeps its two leading backslashes and the one after the host; the separators
    // after that become slashes.
    ASSERT_TRUE(DrvBuildPathPrefix("\\\\192.168.0.7/share\\dir", "Doc", out, sizeof out));
    EXPECT_STREQ(out, "\\\\192.168.0.7\\share/dir/Doc");
    // A directory that already ends in a separator gets no second one.
    ASSERT_TRUE(DrvBuildPathPrefix("D:\\Img\\", "Doc", out, sizeof out));
    EXPECT_STREQ(out, "D:/Img/Doc");
    ASSERT_TRUE(DrvBuildPathPrefix("", "Doc", out, sizeof out));
    EXPECT_STREQ(out, "Doc");
    ASSERT_TRUE(DrvBuildPathPrefix(nullptr, "Doc", out, sizeof out));
    EXPECT_STREQ(out, "Doc");
    // 258 characters plus "/Doc" and the terminator need 263 bytes, more than the 260 there are.
    // The call fails and leaves an empty string, not a cut path.
    const std::string longDir(258, 'a');
    EXPECT_FALSE(DrvBuildPathPrefix(longDir.c_str(), "Doc", out, sizeof out));
    EXPECT_STREQ(out, "");
}

// ---- codeline with the kit's magnetic decoder ------------------------------------------------------

namespace {

// The library folder made the one holding the kit's magnetic decoder; false
// (folder given back) when the decoder is not built.
bool BindMagneticDecoder() {
    // The folder must be set before the libraries are loaded from it. After a true result the
    // caller has to unload them and reset the folder, because both outlive the test.
    QxProcessAttach(TestBinDir().c_str());
    CaricamentoLibrerie();
    if (QxLibraryEntry(QxLib::InkSigRead, "MICR_Decode") != nullptr)
        return true;
    QxProcessAttach(nullptr);
    return false;
}

} // namespace

TEST_F(Qx31Front, CodelineIsDecodedFromTheDocumentsSignal) {
    if (!BindMagneticDecoder())
        GTEST_SKIP() << "the magnetic decoder is not built";
    // The process id keeps test programs running side by side from sharing one manifest.
    const std::string manifest = testing::TempDir() + "qx31_manifest_" + std::to_string(GetCurrentProcessId());
    std::remove(manifest.c_str());
    // Must be set before the simulated unit starts, and is removed right after so that later tests
    // write no manifest.
    setenv("QX_SIMULATOR_MANIFEST", manifest.c_str(), 1);
    StartUnit("document codeline=\"<123456< :021000021: 87654321<\"\n");
    unsetenv("QX_SIMULATOR_MANIFEST");
    EXPECT_EQ(Doc(0, 0, 1, 'N', 2), 0);
    char codeline[128] = {};
    int16_t length = sizeof codeline;
    EXPECT_EQ(QX31_ReadCodeline(nullptr, codeline, &length), 0);
    std::string printed;
    std::ifstream in(manifest);
    int number = 0;
    in >> number;
    // Skips the blanks after the number and takes the rest of the line, since the printed code
    // line contains spaces itself.
    std::getline(in >> std::ws, printed);
    std::string read(codeline), want;
    // Spaces are dropped from both texts, so only the characters have to agree and not the
    // spacing.
    for (char ch : read) if (ch != ' ') want += ch;
    std::string expected;
    for (char ch : printed) if (ch != ' ') expected += ch;
    EXPECT_EQ(want, expected) << codeline;
    // The length counts the text as returned, spaces included.
    EXPECT_EQ(length, static_cast<int16_t>(read.size()));
    EXPECT_EQ(Qx31().reservationOwner, 0); // side N: the codeline read ends the document
    std::remove(manifest.c_str());
    QxLibrariesUnloadAll();
    QxProcessAttach(nullptr);
}

// The codeline read with an OCR switch but no OCR buffer translates the
// decoder's reply once, like the plain read of the same document.
TEST_F(Qx31Front, CodelineWithoutOcrBufferTranslatesTheReplyOnce) {
    if (!BindMagneticDecoder())
        GTEST_SKIP() << "the magnetic decoder is not built";
    // A clean cheque reads; one with no codeline at all gives the decoder's
    // "no codeline" (-3), which the reply map makes -1403.
    StartUnit("document\ndocument codeline=\"\"\n");
    // Two documents in the order of the scenario: the clean one must answer 0 and the one without
    // a code line -1403, from both kinds of read.
    for (int32_t expected : {0, -1403}) {
        ASSERT_EQ(Doc(0, 0, 1, 'X', 2), 0);
        char codeline[128] = {};
        int16_t length = sizeof codeline;
        EXPECT_EQ(QX31_ReadCodeline(nullptr, codeline, &length), expected);
        // The first read replaced the size with the text length, so it is set again before the
        // second.
        length = sizeof codeline;
        EXPECT_EQ(QX31_ReadCodelineWhitOCR(nullptr, codeline, &length, nullptr, nullptr), expected);
        HANDLE front = nullptr, rear = nullptr;
        // Fetching the images finishes this document before the next one is fed.
        ASSERT_EQ(QX31_ReadImage(nullptr, 0, 'X', &front, &rear, nullptr, nullptr), 0);
        GlobalFree(front);
        GlobalFree(rear);
    }
    QxLibrariesUnloadAll();
    QxProcessAttach(nullptr);
}

// ---- busy flag and readiness ------------------------------------------------------------------------------

TEST(Qx31Busy, OnlyOneOfManyThreadsGetsIn) {
    constexpr int kThreads = 8;
    std::atomic<int> entered{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            // Holds the threads back until all are started, so that they reach the flag as close
            // together as possible.
            while (!go.load()) {
            }
            // The winner does not leave again, so the count stays 1 even if the threads happen to
            // run one after another.
            if (Qx31EnterBusy())
                entered.fetch_add(1);
        });
    go.store(true);
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(entered.load(), 1);
    // The flag is global and this test has no fixture to clear it, so it would stay set for the
    // tests that follow.
    Qx31LeaveBusy();
}

TEST_F(Qx31Front, ReadinessErrorIsNotHiddenBehindTheReservationReply) {
    StartUnit();
    // Lets the reservation time out without a real wait.
    QxClockSetVirtual(TRUE);
    Qx31State &s = Qx31();
    // The process owns the unit and serves sharing clients: a new
    // reservation waits and times out.
    ASSERT_EQ(WmUnitReserve(&s.reservationOwner, s.reservationEvent, 1000), 0);
    IamDvkSharing(1);
    // An error from the readiness test comes back unchanged, although the reservation would fail
    // too. Only with 0 is the reservation tried, and its timeout then gives -80.
    EXPECT_EQ(Qx31ReadyThenReserve(-7), -7);
    EXPECT_EQ(Qx31ReadyThenReserve(kQx31NotReadyYet), kQx31NotReadyYet);
    EXPECT_EQ(Qx31ReadyThenReserve(0), -80);
    // Sharing is switched off again for the tests that follow.
    IamDvkSharing(0);
    EXPECT_EQ(WmUnitRelease(&s.reservationOwner, s.reservationEvent, 0), 0);
}

// QX31 driver routines against a scripted unit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DrvShared.h"
#include "Qx31FakePipes.h"
#include "Qx31Link.h"
#include "Qx31Routines.h"

namespace {

// These tests run the driver routines against a scripted unit and check both the command bytes
// sent and the driver reply that comes back. A test queues answers or sets a responder on the
// fake, calls a routine, and reads the recorded writes. Waits run on a virtual clock, so elapsed
// times can be checked closely without real delay. Resets go to a recorder unless a test puts the
// default worker back. The tests for flags, fonts, counter text and stream lengths are pure calls
// and need no unit.
std::vector<char> g_resets;
// The worker is a plain function without a context argument, so what it records has to live in a
// global.
uint16_t RecordReset(char type)
{
    g_resets.push_back(type);
    return 0;
}

// The clock, reset worker, builder wait and print strings are process-wide, so SetUp brings each
// to a known state and the next test does not inherit the last one's.
class Qx31Routines : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before any routine runs, because the tests measure elapsed time with the tick count.
        QxClockSetVirtual(TRUE);
        fake_ = &InstallFake();
        g_resets.clear();
        Qx31SetResetWorker(RecordReset);
        // With 0 a wait in mode 'W' lasts about 6000 ms; a positive value replaces that limit, as
        // the empty feeder test shows.
        Qx31SetBuilderWaitSeconds(0);
        Qx31ClearStoredPrintString();
        Qx31PrintSet() = Qx31PrintStringSet{};
    }
    void TearDown() override
    {
        // Null brings the default worker back, which sends a real reset command to the unit.
        Qx31SetResetWorker(nullptr);
        RemoveFake();
        QxClockSetVirtual(FALSE);
    }
    FakeUnit *fake_ = nullptr;
};

// ---- reply map -------------------------------------------------------------------

struct MapCase {
    int16_t unit;
    // Matters here for unit code 6 alone: with 4 in the word (4 and 5) the reply is 0 and no
    // error, without it (1 and 3) the reply is 1 and an error.
    int flags;
    int32_t reply;
    // The function's return value, which does not follow from the sign of the reply: code 33 gives
    // -127 with no error, code 6 can give 1 with an error.
    int error;
    bool reset;
};

TEST_F(Qx31Routines, HandCsuApiErrTable)
{
    // Codes without an entry of their own end in -2. Among them are 47, 55, 64 and 84, the
    // neighbours of the two ranges added below, which would catch a range that is one too wide.
    std::vector<MapCase> cases = {
        {0, 0, 0, 0, false},      {2, 0, 6, 0, false},      {3, 0, -7, 1, false},     {4, 0, -4, 1, false},
        {5, 0, -9, 1, false},     {11, 0, -9, 1, false},    {6, 1, 1, 1, false},      {6, 3, 1, 1, false},
        {6, 5, 0, 0, false},      {6, 4, 0, 0, false},      {7, 0, -85, 1, false},    {9, 0, 19, 1, false},
        {12, 0, -101, 1, false},  {16, 0, -66, 1, false},   {17, 0, -15, 1, true},    {133, 0, -15, 1, true},
        {25, 0, 7, 0, false},     {32, 0, -95, 1, false},   {33, 0, -127, 0, false},  {34, 0, -210, 1, false},
        {35, 0, -211, 1, false},  {36, 0, -126, 0, false},  {63, 0, -363, 1, false},  {96, 0, -1, 1, false},
        {128, 0, -4, 1, true},    {129, 0, -3, 1, false},   {131, 0, -16, 1, false},  {1, 0, -2, 1, false},
        {8, 0, -2, 1, false},     {47, 0, -2, 1, false},    {55, 0, -2, 1, false},    {64, 0, -2, 1, false},
        {84, 0, -2, 1, false},    {130, 0, -2, 1, false},   {132, 0, -2, 1, false},   {255, 0, -2, 1, false},
        {134, 0, -2, 1, false},   {-1, 0, -2, 1, false},    {1000, 0, -2, 1, false},
    };
    // Runs from 48, reply -348, to 54, reply -354.
    for (int c = 48; c <= 54; ++c)
        cases.push_back({static_cast<int16_t>(c), 0, -(c + 300), 1, false});
    // Runs from 65, reply -212, to 83, reply -230, following on from -210 and -211 for codes 34
    // and 35.
    for (int c = 65; c <= 83; ++c)
        cases.push_back({static_cast<int16_t>(c), 0, -(c + 147), 1, false});
    // Written out from the table's examples as well.
    cases.push_back({72, 0, -219, 1, false});
    cases.push_back({50, 0, -350, 1, false});
    for (const MapCase &c : cases) {
        g_resets.clear();
        // A value no row expects, so a reply that was not written shows up.
        int32_t reply = 12345;
        const ULONGLONG t0 = GetTickCount64();
        EXPECT_EQ(HandCsuApiErr_Qx31(c.unit, c.flags, &reply), c.error) << "unit " << c.unit << " flags " << c.flags;
        EXPECT_EQ(reply, c.reply) << "unit " << c.unit << " flags " << c.flags;
        if (c.reset) {
            EXPECT_EQ(g_resets, std::vector<char>{'9'}) << "unit " << c.unit;
            // The recorder takes no time, so the 300 ms come from the mapping routine itself.
            EXPECT_EQ(GetTickCount64() - t0, 300u) << "unit " << c.unit;
        } else {
            EXPECT_TRUE(g_resets.empty()) << "unit " << c.unit;
        }
    }
}

TEST_F(Qx31Routines, DefaultResetSendsReset9ToTheCurrentUnit)
{
    Qx31SetResetWorker(nullptr);
    const uint16_t h = OpenFake();
    // The reset worker gets just the reset type, so the unit it writes to is the one set as
    // current.
    Qx31SetCurrentHandle(h);
    // The beep times out, which is code 133, reply -15 with a reset. The second write is then that
    // reset, with the letter '9' sent as the byte 09.
    fake_->answers = {FakeAnswer{{}, ERROR_SEM_TIMEOUT}};
    EXPECT_EQ(SendBeep_Qx31(h, 1, 100, 100), -15); // 133 from the silent unit
    ASSERT_EQ(fake_->writes.size(), 2u);
    EXPECT_EQ(Hex(fake_->writes[1]), "24 01 09 00 00 00");
}

TEST_F(Qx31Routines, LinkFailuresMapToDriverReplies)
{
    const uint16_t h = OpenFake();
    fake_->writeErrors = {ERROR_GEN_FAILURE};
    EXPECT_EQ(SendLED_Qx31(h, 1, 0, 0), -4); // 128
    EXPECT_EQ(g_resets, std::vector<char>{'9'});
    // Handle 7 was not opened by this test; it gives code 131, which maps to -16 without a reset.
    EXPECT_EQ(SendLED_Qx31(7, 1, 0, 0), -16); // 131
    // An invalid handle reported by the write leads to a new open, and the code that open gives,
    // 129, is the one that gets mapped.
    fake_->writeErrors = {ERROR_INVALID_HANDLE};
    fake_->openReply = 129;
    EXPECT_EQ(SendLED_Qx31(h, 1, 0, 0), -3); // 129
}

// ---- flag words and letters ---------------------------------------------------------

TEST(Qx31Flags, DocumentHandlingFlagWord)
{
    struct Case {
        int16_t stamp, validate;
        char side;
        int16_t scanMode, beep, sorter, docType;
        uint32_t flags;
    };
    // The first row is the neutral one with flag word 0, and the following rows change one
    // argument each. Beep works in reverse, 0 sets 0x200, and validate sets its bit for 1 but not
    // for 2. The last row combines 0x100, 0x200, 0x400, 0x8000, 0x40000, 0x30000 and 0x100000 to
    // 0x178700.
    const Case cases[] = {
        {0, 0, 'N', 2, 1, 1, 0, 0x0},          {1, 0, 'N', 2, 1, 1, 0, 0x100},
        {0, 0, 'N', 2, 0, 1, 0, 0x200},        {0, 1, 'N', 2, 1, 1, 0, 0x400},
        {0, 2, 'N', 2, 1, 1, 0, 0x0},          {0, 0, 'N', 2, 1, 1, 2, 0x800},
        {0, 0, 'N', 2, 1, 1, 3, 0x1000},       {0, 0, 'N', 40, 1, 1, 0, 0x2000},
        {0, 0, 'N', 42, 1, 1, 0, 0x2000},      {0, 0, 'N', 2, 1, 0, 0, 0x4000},
        {0, 0, 'N', 2, 1, 5, 0, 0x8000},       {0, 0, 'F', 2, 1, 1, 0, 0x10000},
        {0, 0, 'B', 2, 1, 1, 0, 0x20000},      {0, 0, 'X', 2, 1, 1, 0, 0x30000},
        {0, 0, 'N', 2, 1, 1, 1, 0x40000},      {0, 0, 'N', 10, 1, 1, 0, 0x100000},
        {0, 0, 'N', 11, 1, 1, 0, 0x100000},    {0, 0, 'N', 22, 1, 1, 0, 0x100000},
        {-3, 1, 'X', 11, 0, 5, 1, 0x178700},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DocHandleFlags_Qx31(c.stamp, c.validate, c.side, c.scanMode, c.beep, c.sorter, c.docType), c.flags)
            << std::hex << c.flags;
}

TEST(Qx31Flags, BadgeTrackWords)
{
    // An accepted format is its own value shifted up by 16 bits, 0x20 becoming 0x200000. Other
    // values, such as 0xA0 or 0x21, give 0 and not a shifted word.
    const std::pair<uint8_t, uint32_t> cases[] = {{0x20, 0x200000}, {0x40, 0x400000}, {0x60, 0x600000},
                                                  {0x80, 0x800000}, {0xC0, 0xC00000}, {0xE0, 0xE00000},
                                                  {0x00, 0},        {0xA0, 0},        {0x21, 0}};
    for (const auto &[format, word] : cases)
        EXPECT_EQ(BadgeFlags_Qx31(format), word) << int(format);
}

TEST(Qx31Flags, FontLetters)
{
    // A small letter gives the code of its capital plus 0x10: 'N' is '0' (0x30) and 'n' is 0x40.
    // Letters outside the six give -1.
    const std::pair<char, int> cases[] = {{'A', '2'}, {'B', '1'}, {'N', '0'}, {'a', 'B'},
                                          {'b', 'A'}, {'n', 0x40}, {'X', -1}, {0, -1}};
    for (const auto &[letter, font] : cases)
        EXPECT_EQ(Qx31FontOfFormat(letter), font) << letter;
}

// ---- print string --------------------------------------------------------------------

TEST(Qx31PrintString, CounterIsSubstitutedAndEverythingElseIsLiteral)
{
    struct Case {
        const char *text;
        int32_t number;
        const char *expected;
    };
    // Integer conversions take the number, each time the same one, so "%d%d" with 12 gives 1212.
    // Conversions that would need another argument, such as %s, %n or %*d, stay as text, since the
    // string comes from the caller and there is just one number to print. "%%d" becomes "%d" and
    // is not looked at again.
    const Case cases[] = {
        {"No. %06d", 42, "No. 000042"},
        {"%d", -7, "-7"},
        {"%i-%u", 5, "5-5"},
        {"%x %X %o", 255, "ff FF 377"},
        {"%-4d|", 7, "7   |"},
        {"%+d", 3, "+3"},
        {"%.3d", 4, "004"},
        {"%ld %hd", 12, "12 12"},
        {"100%%", 1, "100%"},
        {"%%d", 1, "%d"},
        {"%s%n%p", 9, "%s%n%p"},
        {"%*d", 9, "%*d"},
        {"50%", 9, "50%"},
        {"%", 9, "%"},
        {"plain text", 9, "plain text"},
        {"%d%d", 12, "1212"},
    };
    for (const Case &c : cases) {
        char out[152];
        const size_t n = FormatCounter_Qx31(c.text, std::strlen(c.text), c.number, out, sizeof out);
        EXPECT_STREQ(out, c.expected) << c.text;
        // The returned length does not count the closing zero.
        EXPECT_EQ(n, std::strlen(c.expected)) << c.text;
    }
}

TEST(Qx31PrintString, ResultIsCutToTheBuffer)
{
    // Room for 151 characters and the closing zero, the most any call here may return.
    char out[152];
    const char *wide = "%999999999d";
    EXPECT_EQ(FormatCounter_Qx31(wide, std::strlen(wide), 1, out, sizeof out), 151u);
    // The digit of the right-aligned field lies far beyond the cut, so the last character kept is
    // padding; in the left-aligned case below the digit comes first and survives.
    EXPECT_EQ(out[150], ' '); // the field is bounded, then cut
    const char *left = "%-999999999d";
    EXPECT_EQ(FormatCounter_Qx31(left, std::strlen(left), 1, out, sizeof out), 151u);
    EXPECT_EQ(out[0], '1');
    const std::string longText(400, 'z');
    EXPECT_EQ(FormatCounter_Qx31(longText.c_str(), longText.size(), 1, out, sizeof out), 151u);
    EXPECT_EQ(out[151], 0);
    // There is no closing zero in this array, so the length of 3 is what ends the reading, and the
    // 'Y' must not appear.
    const char part[] = {'%', 'd', 'X', 'Y'};
    EXPECT_EQ(FormatCounter_Qx31(part, 3, 8, out, sizeof out), 2u); // length bounds the text
    EXPECT_STREQ(out, "8X");
}

TEST_F(Qx31Routines, PrintStringNeedsAnInkJetPrinter)
{
    // The print routines look for the bit 0x08 in the first of these bytes, which the other print
    // tests set.
    const uint8_t noInk[4] = {0, 0, 0, 0};
    const uint16_t h = OpenFake(noInk);
    EXPECT_EQ(LoadInvalString_Qx31(h, 'N', 5, "HELLO"), -9);
    EXPECT_TRUE(fake_->writes.empty());
    // Starts at 1 to show that the call writes 0 when no string is stored; a refused string must
    // not be kept for a later resend.
    uint8_t font = 1;
    EXPECT_STREQ(Qx31StoredPrintString(&font), "");
    EXPECT_EQ(font, 0);
}

TEST_F(Qx31Routines, PrintStringIsStoredAndSent)
{
    const uint8_t ink[4] = {0x08, 0, 0, 0};
    const uint16_t h = OpenFake(ink);
    // The length of 3 cuts the text to "PAI" both on the wire and in the stored copy. Format 'b'
    // goes out as font byte 41, and a zero closes the command.
    EXPECT_EQ(LoadInvalString_Qx31(h, 'b', 3, "PAID%n"), 0);
    ASSERT_EQ(fake_->writes.size(), 1u);
    EXPECT_EQ(Hex(fake_->writes[0]), "24 02 41 50 41 49 00");
    uint8_t font = 0;
    EXPECT_STREQ(Qx31StoredPrintString(&font), "PAI");
    EXPECT_EQ(font, 'A');
    // 'Z' is no font letter and is refused with -57.
    EXPECT_EQ(LoadInvalString_Qx31(h, 'Z', 3, "ABC"), -57);
}

TEST_F(Qx31Routines, EndorsementCarriesTheRunningNumber)
{
    const uint8_t ink[4] = {0x08, 0, 0, 0};
    const uint16_t h = OpenFake(ink);
    // SendPrintString_Qx31 takes no handle and writes to the current unit.
    Qx31SetCurrentHandle(h);
    Qx31PrintStringSet &set = Qx31PrintSet();
    set.format = 'N';
    std::strcpy(set.text, "CHK %04d %s");
    set.length = static_cast<int16_t>(std::strlen(set.text));
    set.counter = 1;
    // With step 2 the two good sends print 0098 and 0100 and leave 102 for the next document.
    set.startNumber = 98;
    set.step = 2;
    const ULONGLONG t0 = GetTickCount64();
    EXPECT_EQ(SendPrintString_Qx31(), 0);
    EXPECT_EQ(GetTickCount64() - t0, 11u); // a millisecond per character
    EXPECT_EQ(SendPrintString_Qx31(), 0);
    ASSERT_EQ(fake_->writes.size(), 2u);
    EXPECT_EQ(Hex(fake_->writes[0]), Hex(Bytes{0x24, 0x02, '0', 'C', 'H', 'K', ' ', '0', '0', '9', '8', ' ', '%', 's', 0}));
    EXPECT_EQ(Hex(fake_->writes[1]), Hex(Bytes{0x24, 0x02, '0', 'C', 'H', 'K', ' ', '0', '1', '0', '0', ' ', '%', 's', 0}));
    EXPECT_EQ(set.startNumber, 102);
    // The unit refuses with code 4, so the number was not printed and has to be kept for the next
    // try.
    fake_->answers = {AnswerBlock(4)};
    EXPECT_EQ(SendPrintString_Qx31(), -4);
    EXPECT_EQ(set.startNumber, 102); // not raised after a failure
    // Eight characters end the template just after "%04d", so the trailing " %s" is no longer
    // sent.
    set.length = 8; // the caller's length bounds the text
    fake_->writes.clear();
    EXPECT_EQ(SendPrintString_Qx31(), 0);
    ASSERT_EQ(fake_->writes.size(), 1u);
    EXPECT_EQ(Hex(fake_->writes[0]), Hex(Bytes{0x24, 0x02, '0', 'C', 'H', 'K', ' ', '0', '1', '0', '2', 0}));
}

TEST_F(Qx31Routines, LostPrintStringIsSentAgain)
{
    const uint8_t ink[4] = {0x08, 0, 0, 0};
    const uint16_t h = OpenFake(ink);
    // Stores the string that the status check later sends again; the write it causes is cleared so
    // that only the later ones are counted.
    ASSERT_EQ(LoadInvalString_Qx31(h, 'A', 2, "OK"), 0);
    fake_->writes.clear();
    // The bit 0x80 in the first status byte makes the check send the stored string once more: font
    // '2' for format 'A', then "OK".
    fake_->answers = {TestUnitAnswer(0, 0x80)};
    uint8_t s0 = 0;
    int32_t reply = 99;
    EXPECT_EQ(test_offon_Qx31(h, &s0, &reply), 0);
    EXPECT_EQ(s0, 0x80);
    ASSERT_EQ(fake_->writes.size(), 2u);
    EXPECT_EQ(Hex(fake_->writes[0]), "03 03");
    EXPECT_EQ(Hex(fake_->writes[1]), "24 02 32 4F 4B 00");

    fake_->writes.clear();
    fake_->answers = {TestUnitAnswer(6)}; // feeder empty is fine here
    EXPECT_EQ(test_offon_Qx31(h, &s0, &reply), 0);
    EXPECT_EQ(reply, 0);
    fake_->answers = {TestUnitAnswer(7)};
    EXPECT_EQ(test_offon_Qx31(h, &s0, &reply), 1);
    EXPECT_EQ(reply, -85);
}

// ---- readiness and documents ---------------------------------------------------------

TEST_F(Qx31Routines, ReadinessRetryUnits)
{
    // The bit 0x10 here marks a unit whose extra status is looked at; the ordinary unit in the
    // next test is ready with a status of zeros.
    const uint8_t retry[4] = {0x10, 0, 0, 0};
    const uint16_t h = OpenFake(retry);
    // 0x98 and the 0x99 below differ in the lowest bit alone, and that bit decides between not
    // ready yet and ready.
    fake_->answers = {TestUnitAnswer(0, 0x00, 0, 0x98)};
    EXPECT_EQ(CheckUnitReady_Qx31(h), kQx31NotReadyYet);
    fake_->answers = {TestUnitAnswer(0, 0x00, 0, 0x99)};
    EXPECT_EQ(CheckUnitReady_Qx31(h), 0);
    // With 0x40 in the first status byte the unit counts as ready although the lowest bit of the
    // last one is clear.
    fake_->answers = {TestUnitAnswer(0, 0x40, 0, 0x10)};
    EXPECT_EQ(CheckUnitReady_Qx31(h), 0);
    fake_->answers = {TestUnitAnswer(6, 0x00, 0, 0x10)};
    EXPECT_EQ(CheckUnitReady_Qx31(h), 1);
}

TEST_F(Qx31Routines, ReadinessOnOrdinaryUnits)
{
    const uint16_t h = OpenFake();
    fake_->answers = {TestUnitAnswer(0, 0x00, 0, 0x00)};
    EXPECT_EQ(CheckUnitReady_Qx31(h), 0);
}

TEST_F(Qx31Routines, WaitDocumentOnAnEmptyFeeder)
{
    const uint16_t h = OpenFake();
    ULONGLONG t0 = GetTickCount64();
    // The reply 1 means that no document came. Mode 'G' gives up after 222 ms, while 'W' goes on
    // to its limit; the upper bounds leave some room for the last polling step.
    EXPECT_EQ(WaitDocument_Qx31(h, 'G'), 1);
    ULONGLONG waited = GetTickCount64() - t0;
    EXPECT_GT(waited, 222u);
    EXPECT_LE(waited, 240u);

    t0 = GetTickCount64();
    EXPECT_EQ(WaitDocument_Qx31(h, 'W'), 1);
    waited = GetTickCount64() - t0;
    EXPECT_GT(waited, 6000u);
    EXPECT_LE(waited, 6020u);

    // Two seconds now take the place of the 6000 ms limit.
    Qx31SetBuilderWaitSeconds(2);
    t0 = GetTickCount64();
    EXPECT_EQ(WaitDocument_Qx31(h, 'W'), 1);
    EXPECT_LE(GetTickCount64() - t0, 2020u);
}

// The stop query is a plain function, so its answer is kept in a global.
bool g_stopAsked = false;
bool StopAsked() { return g_stopAsked; }

// A run's stop ends a wait of ten minutes at its next look at the feeder.
TEST_F(Qx31Routines, WaitDocumentEndsOnARunsStop)
{
    const uint16_t h = OpenFake();
    Qx31SetBuilderWaitSeconds(600);
    g_stopAsked = true;
    Qx31SetStopQuery(StopAsked);
    const ULONGLONG t0 = GetTickCount64();
    EXPECT_EQ(WaitDocument_Qx31(h, 'W'), 1);
    EXPECT_LT(GetTickCount64() - t0, 1000u);
    // SetUp does not clear the query, so it is taken out here; otherwise later waits would still
    // ask it.
    Qx31SetStopQuery(nullptr);
    g_stopAsked = false;
}

struct StreamLengthCase {
    const char *what;
    int32_t testReply;
    // Unsigned, as a noisy answer can exceed the signed range, like the 3409968427 below.
    uint32_t reported;
    int16_t scanMode;
    int32_t reply;
    uint32_t length;
};

// Every length the unit reports is bounded by the longest document (6000
// lines) in the scan mode's layout: grey 15 674 880 bytes, grey+UV
// 23 698 432, colour 47 023 616.
TEST(Qx31StreamLength, LengthsFromTheUnitAreBoundedByTheScanMode)
{
    // The bounds are whole blocks of 512 bytes: 30615 for grey, 46286 for grey with UV and 91843
    // for colour.
    EXPECT_EQ(Qx31MaxStreamLength(2), 15674880u);
    EXPECT_EQ(Qx31MaxStreamLength(21), 15674880u);
    EXPECT_EQ(Qx31MaxStreamLength(41), 23698432u);
    EXPECT_EQ(Qx31MaxStreamLength(10), 47023616u);
    // The limit itself is accepted and one byte more gives -2. Test replies 1 and 7 still leave a
    // usable length and turn into 0, whereas negative ones are passed on with length 0.
    const StreamLengthCase cases[] = {
        {"none reported: the default", 0, 0, 2, 0, 8759296},
        {"a document", 0, 1048576, 2, 0, 1048576},
        {"not whole blocks", 0, 1000001, 41, 0, 1000001},
        {"double feed keeps its length", 7, 524288, 2, 0, 524288},
        {"feeder now empty keeps its length", 1, 524288, 2, 0, 524288},
        {"longest grey", 0, 15674880, 2, 0, 15674880},
        {"past the longest grey", 0, 15674881, 2, -2, 0},
        {"colour stream in a grey mode", 0, 47023616, 3, -2, 0},
        {"the same in colour", 0, 47023616, 11, 0, 47023616},
        {"noise", 0, 3409968427u, 2, -2, 0},
        {"length of an error answer", -2, 4096, 2, -2, 0},
        {"jam", -7, 1048576, 2, -7, 0},
    };
    for (const StreamLengthCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at 99 so that a refused length shows as a written 0.
        uint32_t length = 99;
        EXPECT_EQ(Qx31DocumentStreamLength(c.testReply, c.reported, c.scanMode, &length), c.reply);
        EXPECT_EQ(length, c.length);
    }
}

TEST_F(Qx31Routines, WaitDocumentInModeGFindsADocumentThatIsThere)
{
    const uint16_t h = OpenFake();
    // A responder answers each poll, however many the wait makes; a list of answers would have to
    // match their number.
    fake_->responder = [](const Bytes &) { return TestUnitAnswer(0, 0x01); };
    const ULONGLONG t0 = GetTickCount64();
    EXPECT_EQ(WaitDocument_Qx31(h, 'G'), 0);
    EXPECT_GE(GetTickCount64() - t0, 222u);
}

TEST_F(Qx31Routines, WaitDocumentRestartsTheMeasureWhenTheSensorLosesIt)
{
    const uint16_t h = OpenFake();
    const ULONGLONG t0 = GetTickCount64();
    // Seen for 100 ms, lost for 50 ms, then seen for good.
    fake_->responder = [t0](const Bytes &) {
        // Read from the virtual clock, so the sensor changes at fixed times whatever the polling
        // step is.
        const ULONGLONG t = GetTickCount64() - t0;
        const bool present = t < 100 || t >= 150;
        return TestUnitAnswer(0, present ? 0x01 : 0x00);
    };
    EXPECT_EQ(WaitDocument_Qx31(h, 'W'), 0);
    const ULONGLONG waited = GetTickCount64() - t0;
    // The document has to be seen for 222 ms without a break. Counting restarts at 150 ms, so the
    // wait ends at about 372 ms and not at 222.
    EXPECT_GE(waited, 150u + 222u);
    EXPECT_LE(waited, 150u + 222u + 20u);
}

TEST_F(Qx31Routines, WaitDocumentOnBothPhotoUnits)
{
    const uint8_t both[4] = {0, 0x20, 0, 0};
    const uint16_t h = OpenFake(both, "3.50    ");
    // The two answers differ in the second status byte, 0x01 and then 0x03. The first must not end
    // the wait, which is why two polls are expected.
    fake_->answers = {TestUnitAnswer(0, 0x01, 0x01), TestUnitAnswer(0, 0x01, 0x03)};
    EXPECT_EQ(WaitDocument_Qx31(h, 'G'), 0);
    EXPECT_EQ(fake_->writes.size(), 2u);
}

TEST_F(Qx31Routines, WaitDocumentAnswersAnErrorAtOnce)
{
    const uint16_t h = OpenFake();
    // Code 7 maps to -85, and an error ends the wait without using up its time.
    fake_->answers = {TestUnitAnswer(7)};
    EXPECT_EQ(WaitDocument_Qx31(h, 'W'), -85);
    EXPECT_EQ(fake_->writes.size(), 1u);
}

TEST_F(Qx31Routines, PeripheralStatusHandsOutLengths)
{
    const uint16_t h = OpenFake();
    fake_->answers = {TestUnitAnswer(0, 0x11, 0x22, 0, 0x8000)};
    uint8_t status[4] = {};
    // Both start with values that differ from the expected ones, so a length that is not written,
    // even a 0, is noticed.
    uint32_t front = 0, rear = 1;
    EXPECT_EQ(test_peripheral_Qx31(h, status, &front, &rear), 0);
    EXPECT_EQ(status[0], 0x11);
    EXPECT_EQ(front, 0x8000u);
    EXPECT_EQ(rear, 0u);
}

TEST_F(Qx31Routines, DocumentCommandBusyAnswers6)
{
    const uint16_t h = OpenFake();
    fake_->answers = {AnswerBlock(2)};
    EXPECT_EQ(DocHandle_Qx31(h, 0, 0, 0, 'X', 2, 1, 0, 1, 0), 6);
    EXPECT_EQ(fake_->writes.size(), 1u); // no busy polling for documents
}

// ---- badge -------------------------------------------------------------------------------

TEST_F(Qx31Routines, BadgeTracksAreCutToTheGivenLength)
{
    const uint16_t h = OpenFake();
    const std::string track = "123456789012345678901234567890";
    FakeAnswer data{Bytes(track.begin(), track.end()), 0};
    // The 30 characters sit in a 256-byte answer filled up with zeros, and the track ends at the
    // first zero.
    data.bytes.resize(256, 0);
    fake_->answers = {AnswerBlock(0), AnswerBlock(0), data};
    HANDLE watchdog = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The routine gets the address of this copy and sets it to null, while the test keeps the
    // original to look at the event.
    HANDLE held = watchdog;
    char buf[64] = {};
    int16_t len = 10;
    // The 30 characters do not fit into 10, so the reply is 2, with the first 10 copied and len
    // left at 10.
    EXPECT_EQ(ReadBadgeTracks_Qx31(h, 0x20, &len, buf, &held), 2);
    EXPECT_EQ(std::string(buf), "1234567890");
    EXPECT_EQ(len, 10);
    EXPECT_EQ(held, nullptr);
    if (watchdog != nullptr) {
        // The routine signals the event but does not close it, so closing stays with the caller.
        EXPECT_EQ(WaitForSingleObject(watchdog, 0), WAIT_OBJECT_0);
        CloseHandle(watchdog);
    }

    fake_->answers = {AnswerBlock(0), AnswerBlock(0), data};
    std::memset(buf, 0, sizeof buf);
    // With room for 40 the whole track fits: the reply is 0 and len comes back as 30. The watchdog
    // may be null.
    len = 40;
    EXPECT_EQ(ReadBadgeTracks_Qx31(h, 0x20, &len, buf, nullptr), 0);
    EXPECT_EQ(len, 30);
    EXPECT_EQ(std::string(buf), track);
}

TEST_F(Qx31Routines, BadgeCommandRefused)
{
    const uint16_t h = OpenFake();
    // Code 12 maps to -101. One write shows that no data is asked for after a refused command.
    fake_->answers = {AnswerBlock(12)};
    char buf[8];
    int16_t len = 8;
    EXPECT_EQ(ReadBadgeTracks_Qx31(h, 0x20, &len, buf, nullptr), -101);
    EXPECT_EQ(fake_->writes.size(), 1u);
}

// ---- AD values ------------------------------------------------------------------------------

TEST_F(Qx31Routines, AdValuesReadTheLengthThenTheRecordWithinTheBuffer)
{
    const uint16_t h = OpenFake();
    Bytes record(200, 0xAB);
    // The unit first gives a length of 200, low byte first, then a record of that size, which is
    // longer than the buffer.
    fake_->answers = {AnswerBlock(0), FakeAnswer{{200, 0, 0, 0}, 0}, AnswerBlock(0), FakeAnswer{record, 0}};
    // The routine receives no buffer size, so its limit of 60 bytes is fixed and a caller must
    // provide at least that many.
    std::vector<uint8_t> buffer(60);
    EXPECT_EQ(ReadADValues_Qx31(h, buffer.data()), 0);
    ASSERT_EQ(fake_->writes.size(), 2u);
    EXPECT_EQ(Hex(fake_->writes[0]), "28 10 03 00 00 00 00 00 00 00 00 00 04 00 00 00");
    // The second command asks for 3C, that is 60 bytes, and not for the 200 the unit announced.
    EXPECT_EQ(Hex(fake_->writes[1]), "28 10 03 00 01 00 00 00 00 00 00 00 3C 00 00 00");
    EXPECT_EQ(buffer[59], 0xAB);
}

} // namespace

/*
 * Checks small helpers the drivers share, from the checksum and elapsed time to the argument
 * checks at the start of a run. Most tests walk a table of inputs and expected answers and print
 * the input of a row that fails. The run-start tests hand a fresh RunParams to the checker for
 * each row, then compare the reply and, for accepted rows, the fields it filled in. The
 * elapsed-time test switches the clock to virtual time and must switch it back at its end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DrvRunSave.h"
#include "DrvShared.h"
#include "QxWin.h"

namespace {

struct XorCase {
    std::vector<uint8_t> bytes;
    int32_t length;
    uint8_t expected;
};

TEST(ComputeXorChecksum, Table)
{
    // The framing bytes 0x02 and 0x03 count too: 0x02 ^ 0x41 ^ 0x42 ^ 0x03 gives 0x02. The last
    // row holds three bytes but a length of 2, so 0x12 ^ 0x34 = 0x26 shows that the third is left
    // out. A zero or negative length gives 0.
    const XorCase cases[] = {
        {{0x02, 0x41, 0x42, 0x03}, 4, 0x02},
        {{0x02, 'W', 'D', 0x03}, 4, 0x12},
        {{0x02, 0x03}, 2, 0x01},
        {{0x02, 0x02, 0x03, 0x03}, 4, 0x00},
        {{0xFF}, 1, 0xFF},
        {{0x12, 0x34}, 0, 0x00},
        {{0x12, 0x34}, -5, 0x00},
        {{0x12, 0x34, 0x56}, 2, 0x26},
    };
    for (const XorCase &c : cases)
        EXPECT_EQ(ComputeXorChecksum(c.bytes.data(), c.length), c.expected) << "length " << c.length;
    EXPECT_EQ(ComputeXorChecksum(nullptr, 4), 0);
}

TEST(ElapsedTime, MeasuresVirtualMilliseconds)
{
    // On the virtual clock the sleeps count exactly, so the test can ask for equality instead of a
    // tolerance.
    QxClockSetVirtual(TRUE);
    StartElapsedTime();
    Sleep(250);
    EXPECT_EQ(GetElapsedTime(), 250);
    Sleep(1750);
    // Reading the time does not restart it: 250 + 1750 = 2000.
    EXPECT_EQ(GetElapsedTime(), 2000);
    StartElapsedTime();
    EXPECT_EQ(GetElapsedTime(), 0);
    QxClockSetVirtual(FALSE);
}

// The rows 9, 26 and 74 sit right beside accepted formats, so a check by range instead of by exact
// value would fail here.
TEST(ImageFileExtension, EachSavedFormatHasItsExtension)
{
    const struct {
        int16_t format;
        const char *ext;
    } cases[] = {{3, "TIF"}, {8, "TIF"}, {25, "TIF"}, {27, "TIF"}, {28, "TIF"}, {29, "TIF"},
                 {10, "JPG"}, {11, "BMP"}, {75, "PNG"}, {0, nullptr}, {9, nullptr}, {26, nullptr},
                 {74, nullptr}, {-1, nullptr}};
    for (const auto &c : cases) {
        const char *ext = DrvImageFileExtension(c.format);
        if (c.ext == nullptr)
            EXPECT_EQ(ext, nullptr) << c.format;
        else
            EXPECT_STREQ(ext, c.ext) << c.format;
    }
}

// The ink detector's status names, as the unit's 'T' answer is named.
TEST(InkDetectorStatusName, EveryCodeItsName)
{
    const struct {
        uint8_t code;
        const char *name;
    } cases[] = {{20, "PowerFault"},      {21, "SptWriteFault"},    {22, "SptChecksumError"}, {25, "DownloadError"},
                 {26, "FirmwareCrcError"}, {32, "DarkRefError"},     {33, "DarkFluError"},     {34, "NoiseError"},
                 {35, "CalibrationError"}, {37, "UnknownError"},     {38, "UnknownError"},     {48, "SptTimeout"},
                 {49, "SyntaxError"},      {64, "Ready"},            {65, "Busy"},             {80, "UnknownError"},
                 {83, "UnknownError"},     {0, "UnknownError"},      {255, "UnknownError"}};
    // The cast prints the code as a number; a uint8_t would be streamed as a character.
    for (const auto &c : cases)
        EXPECT_STREQ(DrvInkDetectorStatusName(c.code), c.name) << int(c.code);
}

// The print-string format letters and their font bytes; nothing else is one.
TEST(PrintFontOfFormat, SixLettersEachTheirFont)
{
    // Font bytes are characters here, '2' and not 2, except 'n' with 0x40; -1 means no such
    // format. '0' is the font byte of 'N' but is not itself a format letter.
    const struct {
        char format;
        int font;
    } cases[] = {{'A', '2'}, {'B', '1'}, {'N', '0'}, {'a', 'B'}, {'b', 'A'}, {'n', 0x40},
                 {'C', -1},  {'0', -1},  {'\0', -1}, {' ', -1}};
    for (const auto &c : cases)
        EXPECT_EQ(DrvPrintFontOfFormat(c.format), c.font) << c.format;
}

// The run-start checks every model's automatic run shares, with the replies
// the run start gives for each argument out of range.
struct RunParams {
    // The checkers fill these members by name, so the names must stay. The -1 marks a field that
    // was left untouched, and PathPrefix has room for 31 characters and the NUL.
    int16_t SaveImage = -1, FileFormat = -1, WaitTimeout = 0, Beep = -1;
    int32_t Quality = -1, SaveMode = -1, PageNumber = -1;
    char PathPrefix[32] = {};
};

struct RunFilesCase {
    int16_t saveImage;
    bool writerBound;
    const char *dir, *base;
    int16_t format;
    int32_t quality;
    int32_t reply;
    const char *prefix;
};

TEST(RunStart, FilesTable)
{
    // Modes 4 and 6 write files and 5 and 7 do not; 3 and 8 lie just outside. The long folder has
    // 31 characters, so with a slash and "Base" it needs 36 and is refused with -49. Quality 1 and
    // 256 are refused for format 10, and 10 for format 75, where 9 still passes. Backslashes
    // become slashes, except the leading pair of a network path and the one after its host.
    const RunFilesCase cases[] = {
        {3, true, "/d", "B", 10, 80, -67, ""},
        {8, true, "/d", "B", 10, 80, -67, ""},
        {5, false, "/d", "B", 99, 0, 0, ""},  // images only in memory: nothing else is looked at
        {7, false, nullptr, nullptr, 99, 0, 0, ""},
        {4, false, "/d", "B", 10, 80, -1234, ""},
        {4, true, "/d", "", 10, 80, -49, ""},
        {6, true, "/d", nullptr, 10, 80, -49, ""},
        {4, true, "/a/very/long/folder/name/indeed", "Base", 10, 80, -49, ""},
        {4, true, "C:\\img\\", "B", 10, 80, 0, "C:/img/B"},
        {4, true, "\\\\10.0.0.7/s\\d", "B", 11, 0, 0, "\\\\10.0.0.7\\s/d/B"},
        {4, true, "", "B", 11, 0, 0, "B"},
        {4, true, "/d", "B", 10, 1, -50, ""},
        {4, true, "/d", "B", 10, 256, -50, ""},
        {4, true, "/d", "B", 75, 10, -50, ""},
        {4, true, "/d", "B", 12, 0, -51, ""},
        {6, true, "/d", "B", 75, 9, 0, "/d/B"},
    };
    for (const RunFilesCase &c : cases) {
        RunParams p;
        // The -1234 is a made-up reply to give when files are wanted but no writer is bound; its
        // coming back shows the caller's own value is used.
        const int32_t reply = DrvTakeRunFiles(p, c.saveImage, c.writerBound, -1234, c.dir, c.base, c.format, c.quality,
                                              2, 3);
        EXPECT_EQ(reply, c.reply) << "SaveImage " << c.saveImage << " format " << c.format << " base "
                                  << (c.base ? c.base : "(null)");
        // Rows that keep images in memory are also accepted, but have no prefix or format to
        // compare.
        if (c.reply == 0 && (c.saveImage == 4 || c.saveImage == 6)) {
            EXPECT_STREQ(p.PathPrefix, c.prefix);
            EXPECT_EQ(p.FileFormat, c.format);
        }
    }
}

TEST(RunStart, FormatsTakeOnlyTheirArguments)
{
    // Here -1 means the field must stay untouched: format 10 takes the quality alone, 8 takes all
    // three, 11 takes none.
    struct Case {
        int16_t format;
        int32_t quality, saveMode, pageNumber;
    } const cases[] = {
        {10, 80, -1, -1}, {75, 9, -1, -1}, {8, 5, 2, 3}, {3, -1, 2, 3}, {25, -1, 2, 3},
        {27, -1, 2, 3}, {28, -1, 2, 3}, {29, -1, 2, 3}, {11, -1, -1, -1},
    };
    for (const Case &c : cases) {
        RunParams p;
        // A row expecting no quality still passes in 5, so the test sees it being ignored and not
        // merely absent.
        const int32_t quality = c.quality == -1 ? 5 : c.quality;
        ASSERT_EQ(DrvTakeSaveFormat(p, c.format, quality, 2, 3), DrvSaveFormatCheck::Accepted) << c.format;
        EXPECT_EQ(p.Quality, c.quality) << c.format;
        EXPECT_EQ(p.SaveMode, c.saveMode) << c.format;
        EXPECT_EQ(p.PageNumber, c.pageNumber) << c.format;
    }
}

TEST(RunStart, WaitAndBeep)
{
    struct Case {
        int16_t wait, beep;
        // The wait must be 'G' or 'W', else -40; a beep of 2 or -1 gives -45.
        int32_t reply;
    } const cases[] = {{'G', 0, 0}, {'W', 1, 0}, {'X', 0, -40}, {0, 0, -40}, {'G', 2, -45}, {'W', -1, -45}};
    for (const Case &c : cases) {
        RunParams p;
        EXPECT_EQ(DrvTakeRunWait(p, c.wait, c.beep), c.reply) << c.wait << " " << c.beep;
        if (c.reply == 0) {
            EXPECT_EQ(p.WaitTimeout, c.wait);
            EXPECT_EQ(p.Beep, c.beep);
        }
    }
}

} // namespace

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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
    QxClockSetVirtual(TRUE);
    StartElapsedTime();
    Sleep(250);
    EXPECT_EQ(GetElapsedTime(), 250);
    Sleep(1750);
    EXPECT_EQ(GetElapsedTime(), 2000);
    StartElapsedTime();
    EXPECT_EQ(GetElapsedTime(), 0);
    QxClockSetVirtual(FALSE);
}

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
    for (const auto &c : cases)
        EXPECT_STREQ(DrvInkDetectorStatusName(c.code), c.name) << int(c.code);
}

// The print-string format letters and their font bytes; nothing else is one.
TEST(PrintFontOfFormat, SixLettersEachTheirFont)
{
    const struct {
        char format;
        int font;
    } cases[] = {{'A', '2'}, {'B', '1'}, {'N', '0'}, {'a', 'B'}, {'b', 'A'}, {'n', 0x40},
                 {'C', -1},  {'0', -1},  {'\0', -1}, {' ', -1}};
    for (const auto &c : cases)
        EXPECT_EQ(DrvPrintFontOfFormat(c.format), c.font) << c.format;
}

} // namespace

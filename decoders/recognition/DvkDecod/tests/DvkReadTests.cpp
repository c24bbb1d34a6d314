// The read calls: the checks in their order, nothing written on a refusal,
// the window a read takes (seen through its slice capture), the boxes
// brought back to the caller's pixels, the older entries.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "DvkDecod.h"
#include "DvkModule.h"
#include "DvkRead.h"
#include "DvkTestFonts.h"

namespace fs = std::filesystem;

namespace {

// A module loaded beside `dir` with fonts of the given ids and, when
// `capture`, the capture folder.
void LoadModule(dvk::Module &m, const fs::path &dir, const std::string &ids, bool capture) {
    // Needs `dir` to exist already, as create_directory makes one level only; FreshFolder sees to
    // that. Each character of `ids` becomes one file, so "EA" writes fontE.bin and fontA.bin.
    fs::create_directory(dir / "font");
    for (char id : ids)
        dvktest::WriteFile(dir / "font" / (std::string("font") + id + ".bin"),
                           dvk::FontFileBytes(dvktest::TinyFont(id, 2026, 12, 1, std::string("Font ") + id)));
    if (capture) fs::create_directory(dir / "Images_DvkDecod");
    // Attach comes last, after the fonts and the capture folder are on disk. Only the library's
    // path is handed over; no file of that name is written here.
    m.Attach((dir / "libDvkDecod.so").string());
}

// Value-initialised, so the margins, bCheckFont and minRecoPerc start at 0 and a test sets just
// what it is about. The defaults make a request that passes the checks when font E is loaded.
ReadTextOptions Options(char font = 'E', char readType = 'N', char space = 'C') {
    ReadTextOptions o{};
    o.font = font;
    o.readType = readType;
    o.space = space;
    o.bLocalSearchMode = 1;
    o.bShowErrorsMode = 1;
    return o;
}

// Blank paper, 8 bits.
dvk::Dib Paper(int32_t w, int32_t h, int32_t ppm) {
    // 255 sets every bit of the pixel, so a read finds no characters and its answer depends on the
    // checks and the window alone.
    return dvktest::MakeDib(w, h, 8, ppm, [](int32_t, int32_t) { return 255u; });
}

// Width and height of the slice bitmap of read `number`.
std::pair<int32_t, int32_t> SliceSize(const fs::path &dir, int32_t number) {
    // The number is padded to four digits: read 0 is slice_0000FF.bmp.
    char name[32];
    std::snprintf(name, sizeof name, "slice_%04dFF.bmp", number);
    std::ifstream f(dir / "Images_DvkDecod" / name, std::ios::binary);
    // 26 bytes reach just past the height: 14 of file header, then size, width and height of 4
    // bytes each, which puts the width at 18 and the height at 22.
    char bytes[26] = {};
    f.read(bytes, sizeof bytes);
    // A missing file or one shorter than 26 bytes fails the stream. The -1 pair matches no
    // expected size, so the comparison in the test fails.
    if (!f) return {-1, -1};
    int32_t w, h;
    // Copied rather than cast because offset 18 is not aligned for a 32-bit value.
    std::memcpy(&w, bytes + 18, 4);
    std::memcpy(&h, bytes + 22, 4);
    return {w, h};
}

TEST(DvkRead, ChecksAnswerInTheirOrderAndWriteNothing) {
    dvk::Module m;
    // E and A are loaded and nothing else, so Q stands for a font that is not loaded, and a mixed
    // read lacks one of its fonts.
    LoadModule(m, dvktest::FreshFolder("read-checks"), "EA", false);
    dvk::Dib paper = Paper(100, 50, dvk::kPelsPerMeter200);
    // Refused on its header: the rows are never looked at.
    dvk::Dib sixteen = paper;
    // Only the depth field changes. The buffer keeps its 100-byte rows, where 16 bits would need
    // 200, so this case relies on the refusal coming before any pixel is read.
    reinterpret_cast<BITMAPINFOHEADER *>(sixteen.data())->biBitCount = 16;
    dvk::Dib mixed = paper;
    reinterpret_cast<BITMAPINFOHEADER *>(mixed.data())->biYPelsPerMeter = dvk::kPelsPerMeter100;
    // 150 dpi is 150 / 0.0254 = 5905.5 pixels per metre, rounded up.
    dvk::Dib dpi150 = Paper(100, 50, 5906);
    struct Case {
        const char *what;
        const dvk::Dib *dib;
        int32_t x, y, cols, rows, origin;
        ReadTextOptions o;
        int32_t maxTextLen;
        bool text;
        int32_t answer;
    };
    // 101 and -1 are the first values outside the accepted share of 0 to 100. The same 101 with
    // bCheckFont off must pass, which shows that the share is looked at only when the font check
    // is asked for.
    ReadTextOptions checkFont101 = Options();
    checkFont101.bCheckFont = 1;
    checkFont101.minRecoPerc = 101;
    ReadTextOptions checkFontMinus = checkFont101;
    checkFontMinus.minRecoPerc = -1;
    ReadTextOptions noCheck101 = checkFont101;
    noCheck101.bCheckFont = 0;
    ReadTextOptions checkFont100 = checkFont101;
    checkFont100.minRecoPerc = 100;
    // Rows with two faults fix the order: the answer must be that of the earlier check. Image
    // format (-7) comes before window and origin (-2), then read type (-3), font (-4) and space
    // (-3). As -3 is given on both sides of -4, a new row for the order should combine faults with
    // different answers.
    const Case cases[] = {
        {"16 bits", &sixteen, 0, 0, 10, 10, 0, Options(), 64, true, -7},
        {"7874 across, 3937 up", &mixed, 0, 0, 10, 10, 0, Options(), 64, true, -7},
        {"150 dpi", &dpi150, 0, 0, 10, 10, 0, Options(), 64, true, -7},
        {"depth before window", &sixteen, -1, 0, 10, 10, 0, Options(), 64, true, -7},
        {"x negative", &paper, -1, 0, 10, 10, 0, Options(), 64, true, -2},
        {"y negative", &paper, 0, -1, 10, 10, 0, Options(), 64, true, -2},
        {"x at the width", &paper, 100, 0, 10, 10, 0, Options(), 64, true, -2},
        {"y at the height", &paper, 0, 50, 10, 10, 0, Options(), 64, true, -2},
        {"no columns", &paper, 0, 0, 0, 10, 0, Options(), 64, true, -2},
        {"no rows", &paper, 0, 0, 10, 0, 0, Options(), 64, true, -2},
        {"origin 4", &paper, 0, 0, 10, 10, 4, Options(), 64, true, -2},
        {"origin -1 before the read type", &paper, 0, 0, 10, 10, -1, Options('E', 'n'), 64, true, -2},
        {"read type n", &paper, 0, 0, 10, 10, 0, Options('E', 'n'), 64, true, -3},
        {"read type before space", &paper, 0, 0, 10, 10, 0, Options('E', 'n', '!'), 64, true, -3},
        {"font not loaded", &paper, 0, 0, 10, 10, 0, Options('Q'), 64, true, -4},
        {"X with E alone", &paper, 0, 0, 10, 10, 0, Options('E', 'X'), 64, true, -4},
        {"font before space", &paper, 0, 0, 10, 10, 0, Options('Q', 'N', 'x'), 64, true, -4},
        {"space x", &paper, 0, 0, 10, 10, 0, Options('E', 'N', 'x'), 64, true, -3},
        {"share 101", &paper, 0, 0, 10, 10, 0, checkFont101, 64, true, -2},
        {"share -1", &paper, 0, 0, 10, 10, 0, checkFontMinus, 64, true, -2},
        {"no text buffer", &paper, 0, 0, 10, 10, 0, Options(), 64, false, -2},
        {"maxTextLen 1", &paper, 0, 0, 10, 10, 0, Options(), 1, true, -2},
        {"maxTextLen 0", &paper, 0, 0, 10, 10, 0, Options(), 0, true, -2},
        {"maxTextLen negative", &paper, 0, 0, 10, 10, 0, Options(), -5, true, -2},
        {"share unchecked without the font check", &paper, 0, 0, 10, 10, 0, noCheck101, 64, true, 0},
        {"share 100", &paper, 0, 0, 10, 10, 0, checkFont100, 64, true, 0},
        {"maxTextLen 2", &paper, 0, 0, 10, 10, 0, Options(), 2, true, 0},
        {"window past the right and top edges is clipped", &paper, 90, 40, 500, 500, 3, Options(), 64, true, 0},
        {"another font", &paper, 0, 0, 100, 50, 1, Options('A', 'N', 'S'), 64, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char text[8];
        // Both buffers get a known filling, so a single byte written at the front of a refused
        // read shows up below.
        std::memset(text, '#', sizeof text);
        TextInfo boxes[4];
        std::memset(boxes, 0x5A, sizeof boxes);
        EXPECT_EQ(dvk::ReadText(m, c.dib->data(), c.x, c.y, c.cols, c.rows, c.origin, &c.o, c.maxTextLen,
                                c.text ? text : nullptr, boxes),
                  c.answer);
        if (c.answer < 0) {
            // The length is given because a refused read leaves eight '#' and no terminator.
            EXPECT_EQ(std::string(text, sizeof text), std::string(8, '#'));
            // The cast keeps the comparison the same whether char is signed or not; a signed 0xFF
            // would compare as -1.
            EXPECT_EQ(uint8_t(boxes[0].chr), 0x5A);
        } else {
            // Nothing found on blank paper: the font letter alone, the end
            // mark first.
            EXPECT_EQ(std::string(text), std::string(1, c.o.font));
            EXPECT_EQ(uint8_t(boxes[0].chr), 0xFF);
        }
    }
    // A null image and null options each answer -2. The second call has a good image and text
    // buffer, so the options alone can cause its refusal.
    EXPECT_EQ(dvk::ReadText(m, nullptr, 0, 0, 10, 10, 0, &cases[0].o, 64, nullptr, nullptr), -2);
    char text[8];
    EXPECT_EQ(dvk::ReadText(m, paper.data(), 0, 0, 10, 10, 0, nullptr, 8, text, nullptr), -2);
}

// Font Z is not loaded, yet the X read succeeds: a mixed read does not use the `font` option and
// puts E first. The plain read with H then shows that the second font was loaded too. Null boxes
// are accepted in both calls.
TEST(DvkRead, MixedReadsNeedBothFontsAndStartWithE13B) {
    dvk::Module m;
    LoadModule(m, dvktest::FreshFolder("read-mixed"), "EH", false);
    dvk::Dib paper = Paper(60, 30, dvk::kPelsPerMeter200);
    ReadTextOptions o = Options('Z', 'X');
    char text[4];
    EXPECT_EQ(dvk::ReadText(m, paper.data(), 0, 0, 60, 30, 0, &o, 4, text, nullptr), 0);
    EXPECT_STREQ(text, "E");
    ReadTextOptions h = Options('H');
    EXPECT_EQ(dvk::ReadText(m, paper.data(), 0, 0, 60, 30, 0, &h, 4, text, nullptr), 0);
    EXPECT_STREQ(text, "H");
}

TEST(DvkRead, TheWindowReadIsClippedCutByItsMarginsAndBroughtTo200Dpi) {
    const fs::path dir = dvktest::FreshFolder("read-window");
    dvk::Module m;
    LoadModule(m, dir, "E", true);
    // Without the capture every slice size would come back as -1, so the test stops here instead
    // of failing in each case.
    ASSERT_TRUE(m.captureOn);
    dvk::Dib at200 = Paper(100, 50, dvk::kPelsPerMeter200);
    dvk::Dib at100 = Paper(100, 50, dvk::kPelsPerMeter100);
    dvk::Dib at300 = Paper(150, 60, dvk::kPelsPerMeter300);
    struct Case {
        const char *what;
        const dvk::Dib *dib;
        int32_t x, y, cols, rows;
        int32_t lt, rt, up, dn;
        int32_t w, h;
    };
    // Clipping comes first, then the margins, then the scaling. "Both pairs" gives 100 - 10 - 20 =
    // 70 by 50 - 5 - 7 = 38. A pair that leaves nothing is dropped whole while the other pair
    // still cuts: 50 + 50 fills 100, so the width stays 100 and the height is 38. In "margins
    // after clipping", x 60 leaves 40 columns, 20 + 20 fills them, and the width stays 40.
    const Case cases[] = {
        {"whole", &at200, 0, 0, 100, 50, 0, 0, 0, 0, 100, 50},
        {"clipped", &at200, 80, 45, 100, 100, 0, 0, 0, 0, 20, 5},
        {"both pairs", &at200, 0, 0, 100, 50, 10, 20, 5, 7, 70, 38},
        {"left and right fill the width", &at200, 0, 0, 100, 50, 50, 50, 5, 7, 100, 38},
        {"top and bottom fill the height", &at200, 0, 0, 100, 50, 10, 0, 25, 25, 90, 50},
        {"negative margins count as 0", &at200, 0, 0, 100, 50, -5, 10, -3, 4, 90, 46},
        {"margins after clipping", &at200, 60, 0, 100, 50, 20, 20, 0, 0, 40, 50},
        {"100 dpi doubled", &at100, 0, 0, 30, 20, 0, 0, 0, 0, 60, 40},
        {"300 dpi to two thirds", &at300, 0, 0, 150, 60, 0, 0, 0, 0, 100, 40},
    };
    // The module numbers its captures from 0, and this counter must keep step with it to find the
    // right slice.
    int32_t number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ReadTextOptions o = Options();
        o.marginLT = c.lt;
        o.marginRT = c.rt;
        o.marginUP = c.up;
        o.marginDN = c.dn;
        char text[8];
        // An assertion that ends the test, as a failed read would write no slice and shift the
        // numbers of the cases after it.
        ASSERT_EQ(dvk::ReadText(m, c.dib->data(), c.x, c.y, c.cols, c.rows, 0, &o, 8, text, nullptr), 0);
        EXPECT_EQ(SliceSize(dir, number), std::make_pair(c.w, c.h));
        ++number;
    }
    // A refused read takes no number; a read past the checks takes one.
    ReadTextOptions bad = Options('E', 'n');
    char text[8];
    EXPECT_EQ(dvk::ReadText(m, at200.data(), 0, 0, 10, 10, 0, &bad, 8, text, nullptr), -3);
    EXPECT_EQ(m.CaptureNumberNow(), number);
}

TEST(DvkRead, BoxesComeBackInTheCallersPixelsFromTheNamedCorner) {
    // Window x0 50, y0 10, 200 x 60 of a 400 x 100 image; one record in
    // working coordinates: along 10..21, across 4..15 (ends exclusive).
    struct Case {
        int32_t origin, ppm;
        int32_t xi, xf, yi, yf;
    };
    // Origins 0 and 3 measure x from the far side, where the window starts at 400 - 50 - 200 =
    // 150; origins 0 and 1 do the same for y, 100 - 10 - 60 = 30. Ends become inclusive. Origin 0
    // at 200 dpi: x 150 + 10 = 160 to 150 + 20 = 170, y 30 + 4 = 34 to 30 + 14 = 44. At 100 dpi
    // the offsets are halved (155 to 160), at 300 dpi taken times 3/2 (165 to 180 for origin 3).
    const Case cases[] = {
        {0, dvk::kPelsPerMeter200, 160, 170, 34, 44}, {1, dvk::kPelsPerMeter200, 60, 70, 34, 44},
        {2, dvk::kPelsPerMeter200, 60, 70, 14, 24},   {3, dvk::kPelsPerMeter200, 160, 170, 14, 24},
        {0, dvk::kPelsPerMeter100, 155, 160, 32, 37}, {2, dvk::kPelsPerMeter100, 55, 60, 12, 17},
        {1, dvk::kPelsPerMeter300, 65, 80, 36, 51},   {3, dvk::kPelsPerMeter300, 165, 180, 16, 31},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "origin " << c.origin << " ppm " << c.ppm);
        TextInfo r[2] = {};
        // The across pair stands first in this initialiser and the along pair second.
        r[0] = {4, 15, 10, 21, '1', {}};
        // The record after the end mark's position gets an xi of its own, so a mapping that ran
        // one record too far would change the 7.
        r[1].chr = char(0xFF);
        r[1].xi = 7;
        dvk::MapBoxes(r, dvk::DibBoxMapping(c.origin, c.ppm, 400, 100, 50, 10, 200, 60));
        EXPECT_EQ(r[0].xi, c.xi);
        EXPECT_EQ(r[0].xf, c.xf);
        EXPECT_EQ(r[0].yi, c.yi);
        EXPECT_EQ(r[0].yf, c.yf);
        EXPECT_EQ(r[0].chr, '1');
        EXPECT_EQ(r[1].xi, 7);  // the end mark is not moved
    }
}

TEST(DvkRead, DirectReadsCheckTheirRowsAndTheSameOptions) {
    dvk::Module m;
    LoadModule(m, dvktest::FreshFolder("read-direct"), "E", false);
    // Sized for 8 bits, the deepest format accepted here; the second argument is the depth less
    // one. The 4-bit and 1-bit cases read less of the same buffer, and with all bits set it is
    // blank at each depth.
    std::vector<uint8_t> rows(size_t(dvk::dib_row_size(40, 7)) * 20, 255);
    struct Case {
        int32_t bits, cols, rows, origin;
        ReadTextOptions o;
        int32_t maxTextLen;
        int32_t answer;
    };
    // A depth that is not accepted answers -2 here, unlike the -7 that ReadText gives for a 16-bit
    // image. The read type, font and text length answer as they do there.
    const Case cases[] = {
        {8, 40, 20, 0, Options(), 8, 0},   {4, 40, 20, 3, Options(), 8, 0},  {1, 40, 20, 2, Options(), 8, 0},
        {24, 40, 20, 0, Options(), 8, -2}, {2, 40, 20, 0, Options(), 8, -2}, {8, 0, 20, 0, Options(), 8, -2},
        {8, 40, 0, 0, Options(), 8, -2},   {8, 40, 20, 4, Options(), 8, -2}, {8, 40, 20, 0, Options('E', 'n'), 8, -3},
        {8, 40, 20, 0, Options('B'), 8, -4}, {8, 40, 20, 0, Options(), 1, -2},
    };
    for (const Case &c : cases) {
        char text[8] = "#######";
        TextInfo boxes[2];
        std::memset(boxes, 0x5A, sizeof boxes);
        EXPECT_EQ(dvk::ReadTextDirect(m, rows.data(), c.bits, c.cols, c.rows, c.origin, &c.o, c.maxTextLen, text,
                                      boxes),
                  c.answer)
            << c.bits << " bits, origin " << c.origin;
        EXPECT_STREQ(text, c.answer == 0 ? "E" : "#######");
        EXPECT_EQ(uint8_t(boxes[0].chr), c.answer == 0 ? 0xFF : 0x5A);
    }
}

TEST(DvkRead, OlderEntriesTakeTheCodelineBandAndAnswerAFailedRead) {
    // 42 stands for the full band and grows with the resolution: 42, 84 or 126 rows at 100, 200 or
    // 300 dpi. Other heights are taken as given, so 41 stays 41 at 200 dpi, and one row more than
    // the band answers -1.
    EXPECT_EQ(dvk::DecodeCharRows(42, dvk::kPelsPerMeter100), 42);
    EXPECT_EQ(dvk::DecodeCharRows(43, dvk::kPelsPerMeter100), -1);
    EXPECT_EQ(dvk::DecodeCharRows(42, dvk::kPelsPerMeter200), 84);
    EXPECT_EQ(dvk::DecodeCharRows(41, dvk::kPelsPerMeter200), 41);
    EXPECT_EQ(dvk::DecodeCharRows(84, dvk::kPelsPerMeter200), 84);
    EXPECT_EQ(dvk::DecodeCharRows(85, dvk::kPelsPerMeter200), -1);
    EXPECT_EQ(dvk::DecodeCharRows(42, dvk::kPelsPerMeter300), 126);
    EXPECT_EQ(dvk::DecodeCharRows(126, dvk::kPelsPerMeter300), 126);
    EXPECT_EQ(dvk::DecodeCharRows(127, dvk::kPelsPerMeter300), -1);
    // A resolution outside the three gets the 300 dpi band; this helper does not refuse it.
    EXPECT_EQ(dvk::DecodeCharRows(42, 5906), 126);

    const fs::path dir = dvktest::FreshFolder("read-older");
    dvk::Module m;
    LoadModule(m, dir, "E", true);
    // 100 rows hold the widest request below: y 5 plus the 84-row band ends at 89, so clipping
    // does not alter the slice size.
    dvk::Dib image = Paper(300, 100, dvk::kPelsPerMeter200);
    const char font = 'E', missing = 'Q';
    struct Case {
        const char *what;
        const char *font;
        int16_t h;
        int32_t spaceMode;
        char readType;
        int32_t answer;
        const char *text;
    };
    const Case cases[] = {
        {"h 42 is the 84-row band", &font, 42, 0, 'N', 0, "E"},
        {"h 85 is too tall", &font, 85, 1, 'N', -2, ""},
        {"space mode 3", &font, 20, 3, 'N', -3, ""},
        {"font not loaded", &missing, 20, 2, 'N', -4, ""},
        {"read type lower case", &font, 20, 0, 'x', -3, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DecodeCharParams p{c.spaceMode, c.readType, {}};
        // The old content must be gone after a refusal: these entries leave an empty string, where
        // ReadText leaves the buffer untouched.
        char text[16] = "old text";
        EXPECT_EQ(dvk::DecodeCharEx(m, image.data(), c.font, 10, 5, 100, c.h, &p, 16, text, nullptr), c.answer);
        EXPECT_STREQ(text, c.text);
    }
    // The first case asked for h 42, and its slice is 84 rows high, so the band reached the read
    // itself.
    EXPECT_EQ(SliceSize(dir, 0), std::make_pair(100, 84));
    // One of the five cases passed the checks, so one number was taken.
    EXPECT_EQ(m.CaptureNumberNow(), 1);
    char text[4] = "old";
    // Null parameters are refused as well, and the text is still emptied.
    EXPECT_EQ(dvk::DecodeCharEx(m, image.data(), &font, 0, 0, 10, 10, nullptr, 4, text, nullptr), -2);
    EXPECT_STREQ(text, "");
}

}  // namespace

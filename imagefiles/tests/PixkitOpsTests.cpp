// Bitonal conversion, brightness, contrast, rotation, resize and BMP
// loading, with their result conventions and edge cases.
#include "PixkitTestSupport.h"

#include <gtest/gtest.h>

#include "QxReadOnlyFile.h"

#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pixtest;

namespace {

std::string path(const std::string &name) { return tempDir() + "/" + name; }

// Frees the handle when the scope ends, also when a failed ASSERT leaves the test early. Calls
// under test write straight into h, so a guard should receive only one result.
struct DibGuard {
    HGLOBAL h = nullptr;
    ~DibGuard() {
        if (h)
            GlobalFree(h);
    }
};

// The weights add up to 1000 and the 500 rounds to nearest, so white gives 255500 / 1000 = 255 and
// a grey pixel gives its own level.
uint8_t greyAt(const void *dib, int x, int y) {
    uint8_t c[3];
    dibPixel(dib, x, y, c);
    return uint8_t((299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000);
}

// The colour table starts right behind the 40-byte header, 4 bytes to an entry.
const uint8_t *palette(const void *dib) { return static_cast<const uint8_t *>(dib) + 40; }

// ---- bitonal -----------------------------------------------------------------------

TEST(Bitonal, EveryMethodGivesA1BitDibWithBlackAndWhite) {
    DibGuard grey{makeDib(200, 40, 8, 11811)};  // level (x + y) & 255
    for (uint32_t method = 0; method <= 6; ++method) {
        SCOPED_TRACE(method);
        DibGuard bw;
        ASSERT_EQ(Convert_to_BW(grey.h, &bw.h, method << 16), 1);
        ASSERT_TRUE(QxGlobalIsLive(bw.h));
        EXPECT_EQ(dibBpp(bw.h), 1);
        EXPECT_EQ(dibWidth(bw.h), 200);
        EXPECT_EQ(dibHeight(bw.h), 40);
        EXPECT_EQ(dibPpm(bw.h), 11811);
        const uint8_t *p = palette(bw.h);
        // Two entries of blue, green, red and a reserved 0: index 0 is black and index 1 is white.
        EXPECT_EQ(std::vector<uint8_t>(p, p + 8), std::vector<uint8_t>({0, 0, 0, 0, 255, 255, 255, 0}));
        // Dark stays dark and light stays light in every method.
        int dark = 0, light = 0;
        for (int y = 32; y < 40; ++y)
            for (int x = 0; x < 8; ++x) {
                dark += greyAt(bw.h, x, y - 32);        // levels 0..14
                light += greyAt(bw.h, 192 + x, y);      // levels 224..238
            }
        // Dithering mixes both colours, so blocks of 64 pixels are judged by their mean. The dark
        // block may hold at most 10 white pixels (2550 / 64 = 39), and the light one needs at
        // least 46 (11730 / 64 = 183).
        EXPECT_LE(dark / 64, 40);
        EXPECT_GE(light / 64, 180);
    }
}

TEST(Bitonal, FixedThresholdIsExactAndUnknownMethodsAreRefused) {
    DibGuard grey{makeDib(300, 2, 8, 7874)};  // levels (x + y) & 255
    DibGuard bw;
    ASSERT_EQ(Convert_to_BW(grey.h, &bw.h, 0), 1);
    // 300 pixels make the levels wrap: x = 127 is black, 128 is white, and 256 has level 0 and is
    // black again.
    for (int x = 0; x < 300; ++x)
        ASSERT_EQ(greyAt(bw.h, x, 0), ((x & 255) >= 128) ? 255 : 0) << x;
    HANDLE none = nullptr;
    // 9 is past the highest method, 6. The out handle must stay null.
    EXPECT_NE(Convert_to_BW(grey.h, &none, 9u << 16), 1);
    EXPECT_EQ(none, nullptr);
}

// ---- brightness and contrast ---------------------------------------------------------------

TEST(Adjust, BrightnessAndContrastTable) {
    struct Row {
        bool brightness;
        int change;
        int in, out;
    };
    // Brightness 200 adds 200 * 255 / 1000 = 51, so 100 becomes 151. Contrast -500 halves the
    // distance to 128: 100 lies 28 below and ends 14 below, at 114. At contrast 1000 the cut falls
    // between 127 and 128.
    const Row rows[] = {
        {true, 0, 100, 100},     {true, 1000, 0, 255},  {true, -1000, 255, 0}, {true, 200, 100, 151},
        {true, -200, 100, 49},   {false, 0, 100, 100},  {false, 1000, 127, 0}, {false, 1000, 128, 255},
        {false, -1000, 0, 128},  {false, 500, 100, 73}, {false, -500, 100, 114},
    };
    // Because the level equals x, the pixel at r.in holds the input level, and the answer is read
    // at the same place.
    DibGuard src{makeDib(256, 1, 8, 7874)};  // level = x
    for (const Row &r : rows) {
        SCOPED_TRACE((r.brightness ? "brightness " : "contrast ") + std::to_string(r.change));
        DibGuard out;
        ASSERT_EQ((r.brightness ? BrightnessImage : ImageContrast)(src.h, &out.h, r.change), 1);
        EXPECT_EQ(greyAt(out.h, r.in, 0), r.out);
        EXPECT_EQ(dibBpp(out.h), 8);
        // Room behind the pixels for a signature block.
        EXPECT_GE(GlobalSize(out.h), static_cast<const BITMAPINFOHEADER *>(out.h)->biSizeImage + 10000);
    }
}

TEST(Adjust, FailuresAnswer0) {
    DibGuard bad{makeDib(8, 8, 8, 7874)};
    // Only the header size is spoilt. Pixels and palette stay good, so the refusal must come from
    // the header check.
    static_cast<BITMAPINFOHEADER *>(bad.h)->biSize = 12;
    HANDLE out = nullptr;
    EXPECT_EQ(BrightnessImage(bad.h, &out, 10), 0);
    EXPECT_EQ(ImageContrast(bad.h, &out, 10), 0);
    EXPECT_EQ(RotateImageEx(bad.h, &out, 9000), 0);
    DibGuard good{makeDib(8, 8, 8, 7874)};
    // One step past the allowed range, on an image that is otherwise accepted.
    EXPECT_EQ(BrightnessImage(good.h, &out, 1001), 0);
    // One check serves all four calls, since none of them may have set the handle.
    EXPECT_EQ(out, nullptr);
}

// ---- rotation ------------------------------------------------------------------------------------

TEST(Rotate, QuarterTurnsAreExactAndClockwise) {
    // 37 and 21 are odd and no multiples of 8, so at 1 and 4 bits the rows end inside a byte both
    // before and after the turn.
    for (int bpp : {1, 4, 8, 24}) {
        SCOPED_TRACE(bpp);
        DibGuard src{makeDib(37, 21, bpp, 7874)};
        DibGuard cw, viaDegrees, half;
        ASSERT_EQ(RotateImageEx(src.h, &cw.h, 9000), 1);
        ASSERT_EQ(RotateImage(src.h, &viaDegrees.h, 90), 1);
        ASSERT_EQ(dibWidth(cw.h), 21);
        ASSERT_EQ(dibHeight(cw.h), 37);
        EXPECT_EQ(dibBpp(cw.h), bpp);
        // RotateImage(90) asks for 9000 hundredths: the same image.
        const size_t n = 40 + (bpp <= 8 ? (4u << bpp) : 0) + static_cast<BITMAPINFOHEADER *>(cw.h)->biSizeImage;
        // n covers the header, the palette (1024 bytes at 8 bits, none at 24) and the pixels. It
        // stops before any spare room in the block, whose content is not compared.
        EXPECT_EQ(std::memcmp(cw.h, viaDegrees.h, n), 0);
        // Clockwise: the top-left source pixel goes to the top-right corner.
        for (int y = 0; y < 37; ++y)
            for (int x = 0; x < 21; ++x) {
                uint8_t a[3], b[3];
                dibPixel(cw.h, x, y, a);
                // The inverse of the turn: target (x, y) comes from source (y, 20 - x). For the
                // top-right target (20, 0) that is source (0, 0).
                dibPixel(src.h, y, 21 - 1 - x, b);
                ASSERT_EQ(std::memcmp(a, b, 3), 0) << x << "," << y;
            }
        // Negative angles are accepted. After a half turn the first pixel is the last one of the
        // source, (36, 20).
        ASSERT_EQ(RotateImageEx(src.h, &half.h, -18000), 1);
        uint8_t a[3], b[3];
        dibPixel(half.h, 0, 0, a);
        dibPixel(src.h, 36, 20, b);
        EXPECT_EQ(std::memcmp(a, b, 3), 0);
    }
}

TEST(Rotate, OtherAnglesGrowTheImageWithBlackCorners) {
    DibGuard src{makeDib(100, 50, 24, 7874)};
    DibGuard out;
    ASSERT_EQ(RotateImageEx(src.h, &out.h, 4500), 1);
    EXPECT_EQ(dibWidth(out.h), 107);  // ceil((100 + 50) x cos 45)
    EXPECT_EQ(dibHeight(out.h), 107);
    uint8_t c[3];
    dibPixel(out.h, 0, 0, c);
    EXPECT_EQ(c[0] + c[1] + c[2], 0);
    DibGuard grey{makeDib(100, 50, 8, 7874)}, g;
    // A small turn the other way, by 1.5 degrees. An 8-bit image must stay 8-bit although its
    // corners are filled in.
    ASSERT_EQ(RotateImageEx(grey.h, &g.h, -150), 1);
    EXPECT_EQ(dibBpp(g.h), 8);
}

// ---- resize ------------------------------------------------------------------------------------------

TEST(Resize, SizesAndResolutionsFollowTheDpiRules) {
    struct Row {
        int32_t ppm;
        int width, height, dpi;
        int expectWidth, expectHeight;
        int32_t expectPpm;
    };
    // Sizes and resolutions are cut, not rounded: 50 rows going from 300 to 100 dpi make 16.67 and
    // give 16, and 240 dpi is 9448.8 pixels per metre and gives 9448. In the fifth row the tiny
    // excess over 240 dpi turns 2400 into 2399.95, hence 2399.
    const Row rows[] = {
        {11811, 1701, 900, 200, 1134, 600, 7874},  // 300 -> 200: two thirds, truncated
        {11811, 100, 50, 100, 33, 16, 3937},
        {7874, 100, 50, 300, 150, 75, 11811},
        {3937, 80, 40, 240, 192, 96, 9448},
        {9449, 2400, 100, 240, 2399, 99, 9448},    // 9449 counts as 240.0046 dpi
        {7874, 64, 64, 200, 64, 64, 7874},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.ppm) + " -> " + std::to_string(r.dpi));
        for (int bpp : {1, 8, 24}) {
            DibGuard src{makeDib(r.width, r.height, bpp, r.ppm)};
            // Starts as a value that is neither null nor a real handle, so a call that leaves it
            // alone is noticed.
            HANDLE out = reinterpret_cast<HANDLE>(uintptr_t(1));
            ASSERT_EQ(ResizeImage(src.h, r.dpi, &out), 1);
            // Takes the handle only after the call has succeeded. A guard made earlier would try
            // to free the placeholder 1.
            DibGuard keep{out};
            EXPECT_EQ(dibWidth(out), r.expectWidth);
            EXPECT_EQ(dibHeight(out), r.expectHeight);
            EXPECT_EQ(dibPpm(out), r.expectPpm);
            EXPECT_EQ(static_cast<BITMAPINFOHEADER *>(out)->biYPelsPerMeter, r.expectPpm);
            EXPECT_EQ(dibBpp(out), bpp);
        }
    }
}

TEST(Resize, FailureClearsTheOutHandle) {
    DibGuard src{makeDib(2, 2, 8, 11811)};
    HANDLE out = reinterpret_cast<HANDLE>(uintptr_t(1));
    // 2 pixels going from 300 to 100 dpi make 0.67, which is cut to 0.
    EXPECT_NE(ResizeImage(src.h, 100, &out), 1);  // 0 x 0 pixels
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<HANDLE>(uintptr_t(1));
    EXPECT_NE(ResizeImage(nullptr, 100, &out), 1);
    EXPECT_EQ(out, nullptr);
    // No resolution in the header, or a target no image can have.
    DibGuard noRes{makeDib(20, 20, 8, 0)};
    DibGuard negative{makeDib(20, 20, 8, -7874)};
    const struct {
        HANDLE image;
        int dpi;
    } refused[] = {{noRes.h, 200}, {negative.h, 200}, {src.h, 0}, {src.h, -300}, {src.h, 2000000000}};
    // The handle is set to 1 again in each round, because the null left by the round before would
    // hide a call that does not clear it.
    for (const auto &r : refused) {
        out = reinterpret_cast<HANDLE>(uintptr_t(1));
        EXPECT_EQ(ResizeImage(r.image, r.dpi, &out), -5) << r.dpi;
        EXPECT_EQ(out, nullptr);
    }
}

// ---- LoadDIBimage ---------------------------------------------------------------------------------

Bytes bmpFile(int width, int height, int bpp) {
    HGLOBAL dib = makeDib(width, height, bpp, 7874);
    const auto *h = static_cast<const BITMAPINFOHEADER *>(dib);
    const size_t body = 40 + (bpp <= 8 ? (4u << bpp) : 0) + h->biSizeImage;
    Bytes f(14 + body);
    // 0x4D42 is stored low byte first and so reads "BM". The last field is where the pixels start:
    // 14 + 40 + 1024 = 1078 at 8 bits, and 54 at 24 bits.
    BITMAPFILEHEADER fh{0x4D42, DWORD(f.size()), 0, 0, DWORD(14 + body - h->biSizeImage)};
    std::memcpy(f.data(), &fh, 14);
    std::memcpy(f.data() + 14, dib, body);
    GlobalFree(dib);
    return f;
}

TEST(LoadDib, BlockHoldsThePackedDibFollowedBy14ZeroBytes) {
    for (int bpp : {1, 4, 8, 24}) {
        const Bytes f = bmpFile(21, 9, bpp);
        const std::string file = path("load" + std::to_string(bpp) + ".bmp");
        writeFile(file, f);
        HANDLE h = nullptr;
        ASSERT_EQ(LoadDIBimage(file.c_str(), &h), 0);
        ASSERT_TRUE(QxGlobalIsLive(h));
        // The block is at least as large as the file although the 14-byte file header is not kept.
        // The DIB moves to the front, which leaves the 14 bytes checked below.
        ASSERT_GE(GlobalSize(h), f.size());
        const auto *p = static_cast<const uint8_t *>(h);
        EXPECT_EQ(Bytes(p, p + f.size() - 14), Bytes(f.begin() + 14, f.end()));
        EXPECT_EQ(Bytes(p + f.size() - 14, p + f.size()), Bytes(14, 0));
        GlobalFree(h);
    }
}

TEST(LoadDib, MissingEmptyAndMalformedFilesAnswerMinus49) {
    const Bytes good = bmpFile(21, 9, 8);
    // Returns a copy of the good file with a few bytes replaced, so each case made with it differs
    // from a loadable file in one field.
    auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
        return b;
    };
    struct Case {
        const char *what;
        Bytes content;
    };
    // Offsets count from the start of the file, so header fields lie 14 further on than in the
    // DIB. Values are stored low byte first: {0, 0, 0x10, 0} is a height of 1048576, and {0, 2, 0,
    // 0} claims 512 colours where 8 bits can index 256.
    const Case cases[] = {
        {"empty", {}},
        {"header only", Bytes(good.begin(), good.begin() + 20)},
        {"not BM", with(0, {'X', 'M'})},
        {"core header", with(14, {12, 0, 0, 0})},
        {"32 bits", with(28, {32, 0})},
        {"RLE", with(30, {1, 0, 0, 0})},
        {"negative width", with(18, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"huge height", with(22, {0x00, 0x00, 0x10, 0x00})},
        {"pixels elsewhere", with(10, {0x00, 0x10, 0, 0})},
        {"pixels cut short", Bytes(good.begin(), good.end() - 40)},
        {"too many colours", with(46, {0, 2, 0, 0})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path("bad.bmp");
        writeFile(file, c.content);
        HANDLE h = nullptr;
        EXPECT_EQ(LoadDIBimage(file.c_str(), &h), -49);
        EXPECT_EQ(h, nullptr);
    }
    HANDLE h = nullptr;
    EXPECT_EQ(LoadDIBimage(path("no-such.bmp").c_str(), &h), -49);
    // A folder can exist under the name and still must give the same answer as a missing file.
    EXPECT_EQ(LoadDIBimage(tempDir().c_str(), &h), -49);  // a folder
    EXPECT_EQ(h, nullptr);
}

// The loader opens the file for writing too: a read-only file is refused,
// for root as well.
TEST(LoadDib, ReadOnlyFileAnswersMinus49) {
    const std::string file = path("readonly.bmp");
    writeFile(file, bmpFile(8, 8, 8));
    HANDLE h = nullptr;
    // Loads the file while it is still writable, so that the refusal below can only come from the
    // read-only state.
    ASSERT_EQ(LoadDIBimage(file.c_str(), &h), 0) << "the same file, writable, loads";
    GlobalFree(h);
    EXPECT_EQ(qxtest::WithReadOnlyFile(file, [](const char *name) {
                  HANDLE image = nullptr;
                  return LoadDIBimage(name, &image) == -49 && image == nullptr;
              }),
              0);
}

}  // namespace

// ---- ResizeImage trace ---------------------------------------------------------------------------

namespace {

// A copy of the library in a folder that holds "PixkitTrace": the trace is
// switched on when a library is loaded beside such a folder.
TEST(Trace, ResizeWritesItsLinesWhenTheFolderExists) {
    // Asks the loader which file ResizeImage came from, so the copy is made from the very library
    // under test.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&ResizeImage), &info), 0);
    const std::string dir = tempDir() + "/tracelib";
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/PixkitTrace").c_str(), 0755);
    writeFile(dir + "/libPixkit.so", readFile(info.dli_fname));
    // The copy has another path, so it is loaded as a second library with its own state.
    // RTLD_LOCAL keeps its symbols private, and resize must come from dlsym: calling ResizeImage
    // directly would reach the first library.
    void *lib = dlopen((dir + "/libPixkit.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto resize = reinterpret_cast<int (*)(HANDLE, int, HANDLE *)>(dlsym(lib, "ResizeImage"));
    ASSERT_NE(resize, nullptr);
    // The third number is the day of the week, so the expected stamp shows the 5 and not the 4.
    // The last one is milliseconds, printed without padding as .42.
    const SYSTEMTIME when{2026, 3, 4, 5, 14, 7, 9, 42};
    QxClockSetLocalTime(&when);
    DibGuard src{makeDib(150, 75, 8, 11811)};
    DibGuard out;
    EXPECT_EQ(resize(src.h, 200, &out.h), 1);
    QxClockSetLocalTime(nullptr);
    dlclose(lib);

    const Bytes raw = readFile(dir + "/PixkitTrace/PixkitTrace.txt");
    const std::string text(raw.begin(), raw.end());
    const std::string t = "Mar  5 14:07:09.42 2026";
    // Pointer values change from run to run, so those lines are given only up to the value, and
    // the rest of the L_SizeBitmap line is a piece of its own. 150 x 75 going from 300 to 200 dpi
    // gives the 100 x 50.
    const std::vector<std::string> lines = {
        "\n" + t + " - Function called ResizeImage( ini ), Parameter = 0\n",
        t + " - ResizeImage( 1 )\n",
        t + " - ResizeImage( 2 ) pImage = 0x",
        t + " - ResizeImage() - L_ConvertFromDIB( nRet = 1 )\n",
        t + " - ResizeImage() - L_SizeBitmap( BitmapLead = ",
        ", nWidth = 100, nHeight = 50 )\n",
        t + " - ResizeImage() - L_SizeBitmap( nRet = 1 )\n",
        t + " - ResizeImage() - L_ConvertToDIB( nRet = 1 )\n",
        t + " - ResizeImage() - L_FreeBitmap( )\n",
        t + " - ResizeImage( end - nRet = 1)\n",
    };
    // Each search starts behind the previous match, so the pieces must appear in this order. Text
    // between them is allowed, which lets the pointer values pass.
    size_t at = 0;
    for (const std::string &l : lines) {
        const size_t found = text.find(l, at);
        ASSERT_NE(found, std::string::npos) << "missing, in order: " << l << "\nin:\n" << text;
        at = found + l.size();
    }
    // The last piece must end the file, so nothing may be traced after it.
    EXPECT_EQ(at, text.size());
}

}  // namespace

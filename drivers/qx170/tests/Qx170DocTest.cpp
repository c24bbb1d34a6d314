// Single documents on the simulated QX170: the document command, the
// codeline, and images that come back as the source the unit scanned,
// through every builder of the unit's variants.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Qx170Doc.h"
#include "Qx170Front.h"
#include "Qx170Link.h"
#include "Qx170Support.h"
#include "QxApi.h"
#include "QxSim.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

namespace {

// Puts documents through the simulated unit and checks replies, codelines, images and the commands
// on the wire. A test usually opens a unit from scenario text, queues a document, runs the
// document call and then reads its codeline or images. The image tests compute the expected pixels
// from the same formulas that filled the queued planes, so CheckSide can compare a DIB with its
// source by coordinates alone. The kit's optional libraries are state shared by the whole process:
// tests that need them attach and later detach, and tests that need them absent unload them first.
constexpr int kLines = 240; // multiples of 8 at 100, 200 and 300 dpi

uint8_t SrcGrey(bool rear, int j, int s) {
    return static_cast<uint8_t>(rear ? 100 + (j * 5 + s * 11) % 150 : 100 + (j * 7 + s * 3) % 150);
}
// Stays within 20 to 219, so a real sample is never 0 and cannot be taken for a blanked or cleared
// pixel.
uint8_t SrcUV(int j, int s) { return static_cast<uint8_t>(20 + (j * 3 + s * 2) % 200); }
// Blue, green, red.
uint8_t SrcColour(bool rear, int j, int s, int c) {
    // The three channels derive from one grey value yet differ from each other, so swapped planes
    // are noticed. Grey 117 gives blue 117, green 138 and red 351 & 0xFF = 95.
    const int g = SrcGrey(rear, j, s);
    return static_cast<uint8_t>(c == 0 ? g : c == 1 ? 255 - g : (g * 3) & 0xFF);
}

// Holds the planes at full resolution: 240 lines of 1296 samples each. The colour planes keep
// blue, green and red together for each sample, so they are three times as long as the grey ones.
struct Source {
    std::vector<uint8_t> front, rear, uv, fc, rc;
    Source() {
        for (int j = 0; j < kLines; ++j)
            for (int s = 0; s < 1296; ++s) {
                front.push_back(SrcGrey(false, j, s));
                rear.push_back(SrcGrey(true, j, s));
                uv.push_back(SrcUV(j, s));
                for (int c = 0; c < 3; ++c) {
                    fc.push_back(SrcColour(false, j, s, c));
                    rc.push_back(SrcColour(true, j, s, c));
                }
            }
    }
};

HMODULE SimModule() {
    static HMODULE module = LoadLibraryA((BinDir() + "/QxSim.dll").c_str());
    return module;
}

// The planes are static, so the pointers handed to the simulator stay valid until the process
// ends; the codeline pointer belongs to the caller. A failed ASSERT leaves just this function, and
// the calling test goes on.
void PushSource(const char *codeline = nullptr) {
    static const Source src;
    auto push = reinterpret_cast<INT (*)(INT, const QxSimDocumentImage *)>(GetProcAddress(SimModule(), "QxSimPushDocument"));
    ASSERT_NE(push, nullptr);
    QxSimDocumentImage d{};
    d.lines = kLines;
    d.front = src.front.data();
    d.rear = src.rear.data();
    d.ultraviolet = src.uv.data();
    d.frontColour = src.fc.data();
    d.rearColour = src.rc.data();
    d.codeline = codeline;
    ASSERT_EQ(push(0, &d), 0);
}

#pragma pack(push, 1)
// Has the fields of the Win32 BITMAPINFOHEADER, 40 bytes without padding, so Dib can copy it
// straight from the start of an image.
struct DibHeader {
    uint32_t biSize;
    int32_t biWidth, biHeight;
    uint16_t biPlanes, biBitCount;
    uint32_t biCompression, biSizeImage;
    int32_t biXPelsPerMeter, biYPelsPerMeter;
    uint32_t biClrUsed, biClrImportant;
};
#pragma pack(pop)

// A view of an image, not its owner: px points into the caller's memory and must not be used after
// GlobalFree. The handle is read as a plain pointer without a null check, so callers assert it
// first.
struct Dib {
    DibHeader h{};
    const uint8_t *px = nullptr;
    int stride = 0;
    explicit Dib(HANDLE image) {
        const auto *p = static_cast<const uint8_t *>(image);
        std::memcpy(&h, p, sizeof h);
        // A zero biClrUsed means a full palette at 8 bits or fewer and none above. With a 40-byte
        // header and a full palette the pixels begin at 40 + 64 = 104 for 4 bits and at 40 + 1024
        // = 1064 for 8 bits; without a palette, at 40.
        const uint32_t colours = h.biClrUsed != 0 ? h.biClrUsed : (h.biBitCount <= 8 ? 1u << h.biBitCount : 0);
        px = p + h.biSize + 4 * colours;
        // Rows are padded to whole 32-bit words: 10 pixels of 24 bits fill 30 bytes but take a
        // stride of 32.
        stride = ((h.biWidth * h.biBitCount + 31) / 32) * 4;
    }
    // Rows count in memory order from the first stored one. Four-bit images keep the even x in the
    // high nibble and ignore c; elsewhere c picks a byte within the pixel. The coordinates are not
    // range-checked.
    int Value(int x, int row, int c = 0) const {
        if (h.biBitCount == 4) {
            const uint8_t b = px[row * stride + x / 2];
            return x % 2 ? b & 0x0F : b >> 4;
        }
        return px[row * stride + x * (h.biBitCount / 8) + c];
    }
};

// What a builder's image holds at column x, row y: the source sample of
// the unit's resolution.
using Expect = std::function<int(int x, int y, int c)>;

// Number of pixels off by more than tolerance; the first one told.
int Compare(const Dib &d, int width, int height, int channels, const Expect &e, int tolerance, std::string *first) {
    EXPECT_EQ(d.h.biWidth, width);
    EXPECT_EQ(d.h.biHeight, height);
    // Stops before reading pixels, since the expected size could lie outside the image. The -1
    // also fails the callers' check for 0.
    if (d.h.biWidth != width || d.h.biHeight != height)
        return -1;
    int bad = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                const int want = e(x, y, c), got = d.Value(x, y, c);
                // The order of the conditions matters: bad is raised for each pixel out of
                // tolerance, and the text is written just for the first, when bad was still 0. The
                // string is not cleared on a clean run, so it means something only when the result
                // is not 0.
                if (std::abs(want - got) > tolerance && bad++ == 0 && first)
                    *first = "x " + std::to_string(x) + " y " + std::to_string(y) + " c " + std::to_string(c) +
                             ": " + std::to_string(got) + " for " + std::to_string(want);
            }
    return bad;
}

class Qx170Doc : public Qx170Sim {
protected:
    void Open(const std::string &scenario) {
        StartUnit(scenario);
        ASSERT_EQ(QX170_Open(nullptr, nullptr), 0);
        ClearTapped();
    }
    // Fills h as front, second front, rear, second rear. QX170_ReadImage takes both first images
    // before the second ones, hence the order 0, 2, 1, 3 in the call.
    void Scan(int16_t mode, HANDLE h[4], int16_t codeline = 0) {
        PushSource();
        ASSERT_EQ(QX170_DocHandle(nullptr, 0, 0, codeline, 'X', mode, 0, 1, 'W', 1, 0, 0), 0) << mode;
        ASSERT_EQ(QX170_ReadImage(nullptr, 0, 'X', &h[0], &h[2], &h[1], &h[3]), 0) << mode;
    }
    // Frees an image still pending when a test ends and clears the pointer before the base class
    // takes the unit down, so it neither leaks nor reaches the next test.
    void TearDown() override {
        if (Qx170DocState().pending) {
            GlobalFree(Qx170DocState().pending);
            Qx170DocState().pending = nullptr;
        }
        Qx170Sim::TearDown();
    }
};

// The place in a group gives the resolution: mode 21 stands third in {4, 5, 21}, so it is 300 dpi.
// A mode missing here gives 0, and CheckSide would then expect an image no pixels wide, so new
// modes must be added to the table.
int DpiOfMode(int m) {
    static const int groups[][3] = {{2, 3, 20}, {4, 5, 21}, {8, 9, 23}, {10, 11, 22}, {14, 15, 16},
                                    {40, 41, 42}, {44, 45, 46}, {60, 61, 62}, {63, 64, 65}};
    for (const auto &g : groups)
        for (int i = 0; i < 3; ++i)
            if (g[i] == m)
                return 100 * (i + 1);
    return 0;
}
// Samples across the sensor: 1296 at 300 dpi, two thirds of that at 200 and one third at 100.
int WidthOf(int dpi) { return dpi == 100 ? 432 : dpi == 200 ? 864 : 1296; }

// Tells CheckSide what the two images of a side hold. PairBlueGreen is the blue plane and then the
// green; PairOL is the mean of the three colours and then red; UVPair is grey and then
// ultraviolet; ColourUV is a colour image and then ultraviolet. Single is one colour plane, chosen
// by Case::channel.
enum class Kind { Grey4, Grey8, Colour, PairBlueGreen, PairOL, UVPair, Single, ColourUV };

// One unit variant with the modes to scan on it and the image kind they must give. The rows of the
// test fill it by position, so the order of the fields matters.
struct Case {
    const char *variant;
    std::vector<int> modes;
    Kind kind;
    int cut = 1;     // raw lines used: a multiple of this
    int channel = -1; // Single: the colour plane read (0 blue, 1 green, 2 red)
    int tolerance = 0;
    bool a4 = false;  // A4-wide grey lines
};

// Compares one side's images with the source. A scanned line becomes an image column and a sample
// along it a row, so the DIB is as wide as the number of lines and as high as the sensor width.
// dib2 is used just by the kinds that give two images.
void CheckSide(HANDLE dib, HANDLE dib2, bool rear, int mode, const Case &k, const std::string &what) {
    SCOPED_TRACE(what);
    const int dpi = DpiOfMode(mode);
    const int w = k.a4 ? (dpi == 100 ? 856 : dpi == 200 ? 1712 : 2560) : WidthOf(dpi);
    // Lines at the scan's resolution, rounded down to a multiple of cut. With 240 source lines
    // they are 80, 160 or 240, which the cuts of 4 and 8 used here leave as they are.
    const int lines = kLines * dpi / 300 / k.cut * k.cut;
    auto src = [&](int x, int y) { return std::pair<int, int>{x * 300 / dpi, y * 1296 / w}; };
    std::string first;
    ASSERT_NE(dib, nullptr);
    const Dib d(dib);
    // The front images of these kinds lack one line: their column 0 must be 0, not a source value.
    // The rear has no such gap.
    const bool lessLast = !rear && (k.kind == Kind::Colour || k.kind == Kind::PairOL || k.kind == Kind::ColourUV);
    auto blank = [&](int x) { return lessLast && x == 0; };
    int bad = 0;
    switch (k.kind) {
    case Kind::Grey4:
        // Four-bit images keep the upper half of the grey value: 117 becomes 7.
        bad = Compare(d, lines, w, 1, [&](int x, int y, int) { auto [j, s] = src(x, y); return SrcGrey(rear, j, s) >> 4; }, 0, &first);
        break;
    case Kind::Grey8:
    case Kind::UVPair:
        bad = Compare(d, lines, w, 1, [&](int x, int y, int) { auto [j, s] = src(x, y); return int(SrcGrey(rear, j, s)); }, k.tolerance, &first);
        break;
    case Kind::Single:
        bad = Compare(d, lines, w, 1, [&](int x, int y, int) { auto [j, s] = src(x, y); return int(SrcColour(rear, j, s, k.channel)); }, 0, &first);
        break;
    case Kind::Colour:
        bad = Compare(d, lines, w, 3, [&](int x, int y, int c) { auto [j, s] = src(x, y); return blank(x) ? 0 : int(SrcColour(rear, j, s, c)); }, 0, &first);
        break;
    case Kind::ColourUV: {
        // Blue comes from the even raw lines, red from the odd ones; the
        // lines between are interpolated.  Column 0 (the last raw line) stays black.
        bad = Compare(d, lines, w, 3, [&](int x, int y, int c) {
            auto [j, s] = src(x, y);
            const int i = lines - 1 - x;
            if (blank(x) || i == lines - 1)
                return x == 0 ? 0 : d.Value(x, y, c);
            if ((c == 0 && i % 2 == 1) || (c == 2 && i % 2 == 0))
                return d.Value(x, y, c);
            return int(SrcColour(rear, j, s, c));
        }, 0, &first);
        // The result of the first image must be judged here, because the next Compare overwrites
        // bad and the check after the switch sees just the second image.
        EXPECT_EQ(bad, 0) << first;
        ASSERT_NE(dib2, nullptr);
        bad = Compare(Dib(dib2), lines, w, 1, [&](int x, int y, int) { auto [j, s] = src(x, y); return x == 0 ? 0 : int(SrcUV(j, s)); }, 0, &first);
        break;
    }
    case Kind::PairBlueGreen:
    case Kind::PairOL: {
        const bool ol = k.kind == Kind::PairOL;
        bad = Compare(d, lines, w, 1, [&](int x, int y, int) {
            auto [j, s] = src(x, y);
            if (blank(x)) return 0;
            // For a grey value of 117 the colours are 117, 138 and 95. The OL pair then expects
            // 350 / 3 = 116 in the first image and red, 95, in the second; the other pair expects
            // blue, 117, and then green, 138.
            return ol ? (SrcColour(rear, j, s, 0) + SrcColour(rear, j, s, 1) + SrcColour(rear, j, s, 2)) / 3
                      : int(SrcColour(rear, j, s, 0));
        }, 0, &first);
        EXPECT_EQ(bad, 0) << first;
        ASSERT_NE(dib2, nullptr);
        bad = Compare(Dib(dib2), lines, w, 1, [&](int x, int y, int) {
            auto [j, s] = src(x, y);
            return blank(x) ? 0 : int(SrcColour(rear, j, s, ol ? 2 : 1));
        }, 0, &first);
        break;
    }
    }
    EXPECT_EQ(bad, 0) << first;
    // The grey image was compared in the switch; this adds the ultraviolet one, which is expected
    // for the front alone.
    if (k.kind == Kind::UVPair && !rear) {
        ASSERT_NE(dib2, nullptr);
        bad = Compare(Dib(dib2), lines, w, 1, [&](int x, int y, int) { auto [j, s] = src(x, y); return int(SrcUV(j, s)); }, k.tolerance, &first);
        EXPECT_EQ(bad, 0) << "UV " << first;
    }
}

// Source -> simulated raw -> builder gives the source back, for every mode
// the document path scans, both sides, each resolution and unit variant.
TEST_F(Qx170Doc, EveryBuilderRoundTrips) {
    const char *plain = "qx170 cfg=08001100", *ol = "qx170 product=QX170_OL cfg=08200000",
               *uvfw = "qx170 firmware=8.00 cfg=00040000", *soft = "qx170 firmware=7.53 cfg=00040000",
               *a4 = "qx170 product=QX170_A4 cfg=08000000";
    // The pair modes' option bits scan colour + UV on a unit with a colour
    // sensor and a UV lamp.
    const char *colourUv = "qx170 cfg=08241100", *colourUvfw = "qx170 firmware=8.00 cfg=00240000";
    // Rows may stop early and take the defaults of Case. The A4 rows spell out 1, -1 and 0 to
    // reach the last field, and the last soft row does so to allow its pixels to be off by 1.
    const Case cases[] = {
        {plain, {3, 20}, Kind::Grey4},
        {plain, {5, 21}, Kind::Grey8},
        {plain, {9, 23}, Kind::PairBlueGreen},
        {plain, {11, 22}, Kind::Colour},
        {plain, {41, 42}, Kind::UVPair},
        {ol, {3, 20}, Kind::Grey4, 8},
        {ol, {5, 21}, Kind::Grey8, 4},
        {ol, {9, 23}, Kind::PairOL},
        {ol, {11, 22}, Kind::Colour},
        {ol, {41, 42}, Kind::UVPair}, // the rear in halves
        {ol, {14, 15, 16}, Kind::Single, 4, 2},
        {ol, {60, 61, 62}, Kind::Single, 4, 1},
        {ol, {63, 64, 65}, Kind::Single, 4, 0},
        {uvfw, {3, 20}, Kind::Grey4},
        {uvfw, {5, 21}, Kind::Grey8},
        {uvfw, {9, 23}, Kind::PairBlueGreen},
        {uvfw, {11, 22}, Kind::Colour},
        {uvfw, {41, 42}, Kind::UVPair}, // clean-up off: these short documents have no far edge
        {colourUv, {44, 45, 46}, Kind::ColourUV},
        {a4, {3, 20}, Kind::Grey4, 1, -1, 0, true},
        {a4, {5, 21}, Kind::Grey8, 1, -1, 0, true},
        {colourUvfw, {44, 45, 46}, Kind::ColourUV},
        {soft, {21}, Kind::Grey8},
        {soft, {42}, Kind::UVPair, 1, -1, 1},
    };
    for (const Case &k : cases) {
        Open(k.variant);
        uint8_t setting[288] = {};
        // A 1 in byte 272 turns the UV clean-up off; the other rows run with 0. Comparing
        // k.variant with uvfw compares pointers, which works because the rows copy that very
        // variable.
        setting[272] = (k.variant == uvfw && k.kind == Kind::UVPair) || k.kind == Kind::ColourUV ? 1 : 0;
        BuilderSetting_Qx170(nullptr, setting);
        for (int mode : k.modes) {
            HANDLE h[4] = {};
            Scan(static_cast<int16_t>(mode), h);
            const std::string what = std::string(k.variant) + " mode " + std::to_string(mode);
            CheckSide(h[0], h[1], false, mode, k, what + " front");
            // The rear of the OL units' single-plane modes and of the rear
            // UV scan is one grey image.
            Case rear = k;
            if (k.kind == Kind::UVPair)
                rear.kind = Kind::Grey8;
            if (k.kind == Kind::ColourUV)
                rear.kind = Kind::Colour;
            CheckSide(h[2], h[3], true, mode, rear, what + " rear");
            for (HANDLE x : h)
                if (x)
                    GlobalFree(x);
        }
        QX170_Close(nullptr);
        // Naming the base class skips this fixture's own override. The test framework still runs
        // the full TearDown after the last round, so the base version has to stand being called
        // again.
        Qx170Sim::TearDown();
    }
    const uint8_t none[288] = {};
    // The setting outlives this test, so it is put back to zeros;
    // UVCleanUpClearsRowsBeyondTheCheque relies on the clean-up being on.
    BuilderSetting_Qx170(nullptr, none);
}

// Shaded scans are built from whole 1296-pixel lines and reduced; the
// halving modes (4: scanned as 5) are resized afterwards.
TEST_F(Qx170Doc, ShadedScansAtLowerResolutionsAreReduced) {
    QxProcessAttach(BinDir().c_str()); // the resize library beside the kit
    CaricamentoLibrerie();
    Open("qx170 firmware=7.53 cfg=00040000");
    for (int mode : {4, 5, 40, 41}) {
        HANDLE h[4] = {};
        Scan(static_cast<int16_t>(mode), h);
        // Modes 4 and 40 must give 80 by 432 pixels, modes 5 and 41 must give 160 by 864. Just the
        // sizes are compared here, not the pixel values.
        const int dpi = mode == 4 || mode == 40 ? 100 : 200;
        ASSERT_NE(h[0], nullptr);
        const Dib d(h[0]);
        EXPECT_EQ(d.h.biHeight, WidthOf(dpi)) << mode;
        EXPECT_EQ(d.h.biWidth, kLines * dpi / 300) << mode;
        for (HANDLE x : h)
            if (x)
                GlobalFree(x);
    }
    QxProcessAttach(nullptr);
}

// The combined call scans 2 and 4 as asked when nothing can halve its
// images: the 100-dpi builders; and it scans only the side asked.
TEST_F(Qx170Doc, DocHandleAndReadImageAt100Dpi) {
    // An earlier test may have loaded the resize library, and the result would then depend on the
    // order of the tests.
    QxLibrariesUnloadAll();
    Open("qx170 cfg=08001100");
    const struct {
        int16_t mode;
        Kind kind;
    } cases[] = {{2, Kind::Grey4}, {4, Kind::Grey8}};
    for (const auto &c : cases) {
        PushSource();
        HANDLE h[4] = {};
        ASSERT_EQ(QX170usbDocHandleAndReadImage(nullptr, 0, 0, 0, 'X', c.mode, 0, 1, 'W', 1, 0, 0, 0, &h[0], &h[2],
                                                &h[1], &h[3]),
                  0);
        // The list of modes stays empty because CheckSide takes the mode as an argument and reads
        // just the kind and the defaults from the Case.
        Case k{"", {}, c.kind};
        CheckSide(h[0], nullptr, false, c.mode == 2 ? 2 : 4, k, "front " + std::to_string(c.mode));
        CheckSide(h[2], nullptr, true, c.mode == 2 ? 2 : 4, k, "rear " + std::to_string(c.mode));
        for (HANDLE x : h)
            if (x)
                GlobalFree(x);
    }
    PushSource();
    HANDLE h[4] = {};
    ASSERT_EQ(QX170usbDocHandleAndReadImage(nullptr, 0, 0, 0, 'F', 5, 0, 1, 'W', 1, 0, 0, 0, &h[0], &h[2], &h[1],
                                            &h[3]),
              0);
    EXPECT_NE(h[0], nullptr);
    EXPECT_EQ(h[2], nullptr);
    GlobalFree(h[0]);
    // Each row has one argument that is not accepted. Mode 22 is refused by this combined call,
    // although QX170_DocHandle scans it in EveryBuilderRoundTrips.
    const struct {
        int16_t mode, docType, clearBlack;
        int32_t reply;
    } refused[] = {{22, 0, 0, -44}, {12, 0, 0, -44}, {5, 2, 0, -100}, {5, 0, 3, -32}};
    // Drops the exchanges of the scans above, so that an empty tap afterwards proves the refusals
    // came before any command.
    ClearTapped();
    for (const auto &c : refused)
        EXPECT_EQ(QX170usbDocHandleAndReadImage(nullptr, 0, 0, 0, 'X', c.mode, 0, 1, 'W', 1, c.docType, 0,
                                                c.clearBlack, &h[0], &h[2], &h[1], &h[3]),
                  c.reply);
    EXPECT_TRUE(Tapped().empty());
}

// A QX170-RD keeps only the second image of the pair modes.
TEST_F(Qx170Doc, AnRdUnitDropsTheFirstImageOfAPair) {
    Open("qx170 product=QX170-RD cfg=08000000");
    // The product name in the scenario has to lead the driver to this model number; otherwise the
    // missing first images would prove nothing.
    ASSERT_EQ(Qx170().UnitModel, 168);
    HANDLE h[4] = {};
    Scan(9, h);
    EXPECT_EQ(h[0], nullptr);
    EXPECT_EQ(h[2], nullptr);
    ASSERT_NE(h[1], nullptr);
    ASSERT_NE(h[3], nullptr);
    // The second image is the green plane.
    const Dib d(h[1]);
    EXPECT_EQ(d.Value(10, 20), SrcColour(false, 10 * 300 / 200, 20 * 1296 / 864, 1));
    for (HANDLE x : h)
        if (x)
            GlobalFree(x);
}

TEST_F(Qx170Doc, ModesWithoutABuilderAnswer44) {
    Open("qx170 cfg=08001100");
    PushSource();
    // Mode 15 passes the argument checks and is scanned; it is the builder that this variant
    // lacks, so the refusal comes at the image read. The OL variant builds the same mode in
    // EveryBuilderRoundTrips.
    ASSERT_EQ(QX170_DocHandle(nullptr, 0, 0, 0, 'X', 15, 0, 1, 'W', 1, 0, 0), 0);
    HANDLE h[4] = {};
    EXPECT_EQ(QX170_ReadImage(nullptr, 0, 'X', &h[0], &h[2], &h[1], &h[3]), -44);
    for (HANDLE x : h)
        EXPECT_EQ(x, nullptr);
    uint8_t raw[1000] = {};
    HANDLE dib = nullptr;
    // Called directly, the builder answers -22 for an empty plane in a known mode and -44 for a
    // filled plane in an unknown one, and leaves the handle null.
    EXPECT_EQ(RawToDib_Qx170(0, raw, &dib, nullptr, 5, 0, 10, 0), -22);
    EXPECT_EQ(RawToDib_Qx170(sizeof raw, raw, &dib, nullptr, 77, 0, 10, 0), -44);
    EXPECT_EQ(dib, nullptr);
}

TEST_F(Qx170Doc, ArgumentChecksComeBeforeAnyIO) {
    Open("qx170 cfg=08000000");
    // Each row starts from the same accepted arguments and spoils exactly one, so the reply names
    // the argument that was checked.
    const struct {
        int16_t stamp, validate, codeline;
        char side;
        int16_t mode, feeder, sorter, wait, beep, docType;
        int32_t reply;
    } cases[] = {
        {2, 0, 0, 'X', 5, 0, 1, 'W', 1, 0, -39}, {0, 3, 0, 'X', 5, 0, 1, 'W', 1, 0, -41},
        {0, 0, 99, 'X', 5, 0, 1, 'W', 1, 0, -42}, {0, 0, 0, 'Q', 5, 0, 1, 'W', 1, 0, -33},
        {0, 0, 0, 'X', 6, 0, 1, 'W', 1, 0, -44},  {0, 0, 0, 'X', 5, 2, 1, 'W', 1, 0, -46},
        {0, 0, 0, 'X', 5, 0, 1, 'W', 1, 5, -100}, {0, 0, 0, 'X', 5, 0, 2, 'W', 1, 0, -47},
        {0, 0, 0, 'X', 5, 0, 1, 'Z', 1, 0, -40},  {0, 0, 0, 'X', 5, 0, 1, 'W', 2, 0, -45},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QX170_DocHandle(nullptr, c.stamp, c.validate, c.codeline, c.side, c.mode, c.feeder, c.sorter,
                                  c.wait, c.beep, c.docType, 0),
                  c.reply);
        EXPECT_TRUE(Tapped().empty()) << c.reply;
    }
    // Types 15 and 16 without the magnetic decoder: -17 before any I/O.
    QxLibrariesUnloadAll();
    EXPECT_EQ(QX170_DocHandle(nullptr, 0, 0, 15, 'X', 5, 0, 1, 'W', 1, 0, 0), -17);
    EXPECT_EQ(QX170_DocHandle(nullptr, 0, 0, 16, 'F', 5, 0, 1, 'W', 1, 0, 0), -17);
    EXPECT_TRUE(Tapped().empty());
    // 15 on the rear side is the hardware codeline.
    PushSource("<123456< :021000021: 87654321<");
    EXPECT_EQ(QX170_DocHandle(nullptr, 0, 0, 15, 'B', 5, 0, 1, 'W', 1, 0, 0), 0);
}

TEST_F(Qx170Doc, EmptyFeederWithWaitModeG) {
    Open("documents 0\n");
    // With 'G' the driver sends just the status request 03 03 and answers 1 from it, so no
    // document command reaches the empty feeder.
    EXPECT_EQ(QX170_DocHandle(nullptr, 0, 0, 1, 'X', 5, 0, 1, 'G', 1, 0, 0), 1);
    EXPECT_EQ(Tapped(), std::vector<std::string>{"03 03"});
    ClearTapped();
    // 'W' sends the command all the same; the unit answers feeder empty.
    EXPECT_EQ(QX170_DocHandle(nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 1, 0, 0), 1);
    // Here the document command goes out as the third and last exchange, and the same reply 1
    // comes from the unit's answer to it.
    ASSERT_EQ(Tapped().size(), 3u);
    EXPECT_EQ(Tapped()[2].substr(0, 12), "24 00 21 0F ");
}

TEST_F(Qx170Doc, UnitFaultsOfADocument) {
    Open("qx170 pocket-full\ndocument double-feed\ndocument jam\n");
    // The full pocket, the double feed and the jam must come back as three different replies: 7,
    // -7 and 35. The resets in between let the next document start after a fault.
    EXPECT_EQ(QX170_DocHandle(nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 1, 0, 0), 7);
    EXPECT_EQ(QX170_Reset(nullptr, '0'), 0);
    EXPECT_EQ(QX170_DocHandle(nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 1, 0, 0), -7);
    EXPECT_EQ(QX170_Reset(nullptr, '0'), 0);
    PushSource("<123456< :021000021: 87654321<");
    EXPECT_EQ(QX170_DocHandle(nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 1, 0, 0), 35);
}

TEST_F(Qx170Doc, AResetUnitGetsItsResetBeforeTheDocument) {
    StartUnit("qx170 reset-lost\ndocuments 1\n");
    ASSERT_EQ(QX170_OpenDiagnostica(nullptr, nullptr), 0);
    ClearTapped();
    EXPECT_EQ(QX170_DocHandle(nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 1, 0, 0), 0);
    const auto wire = Tapped();
    ASSERT_GE(wire.size(), 4u);
    // The status request has to come first, since its answer shows that the unit has lost its
    // reset; the reset 24 01 must then go out before the document command.
    EXPECT_EQ(wire[0], "03 03");
    EXPECT_EQ(wire[1], "24 01 00 00 00 00");
}

TEST_F(Qx170Doc, CodelineCopiesAndCuts) {
    Open("qx170 optical=OPT123\n");
    const std::string codeline = "<123456< :021000021: 87654321<";
    PushSource(codeline.c_str());
    ASSERT_EQ(QX170_DocHandle(nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 1, 0, 0), 0);
    char text[10];
    int16_t length = sizeof text;
    // Ten bytes take the first 9 of the 30 characters and a NUL, and the reply 2 marks the cut.
    // The length stays at 10, the size of the buffer, whereas an uncut read reports the characters
    // without the NUL.
    EXPECT_EQ(QX170_ReadCodeline(nullptr, text, &length), 2);
    EXPECT_EQ(length, 10);
    EXPECT_STREQ(text, codeline.substr(0, 9).c_str());
}

// Read with OCR, the magnetic signal is decoded whatever the codeline type:
// the unit's text stays in the codeline, the decoder's goes to the OCR text,
// and the signal reads are on the wire after the codeline read.
TEST_F(Qx170Doc, ReadWithOcrDecodesTheSignalIntoItsOwnText) {
    // The signal decoder is one of the kit's libraries, so it has to be loaded before the read
    // with OCR; without it the call answers -17, as the next test shows.
    QxProcessAttach(BinDir().c_str());
    CaricamentoLibrerie();
    Open("qx170 optical=OPT123\n");
    const std::string codeline = "<123456< :021000021: 87654321<";
    struct OcrCase {
        int16_t type;
        const char *unitText;
    } cases[] = {{1, "<123456< :021000021: 87654321<"}, {834, "<123456< :021000021: 87654321<"}};
    for (const OcrCase &c : cases) {
        PushSource(codeline.c_str());
        ASSERT_EQ(QX170_DocHandle(nullptr, 0, 0, c.type, 'X', 5, 0, 1, 'W', 1, 0, 0), 0) << c.type;
        // Drops the document's own exchanges, so the order checked below is that of the codeline
        // call alone.
        ClearTapped();
        char micr[64] = {}, optical[64] = {};
        int16_t lm = sizeof micr, lo = sizeof optical;
        EXPECT_EQ(QX170_ReadCodelineWhitOCR(nullptr, micr, &lm, optical, &lo), 0) << c.type;
        EXPECT_STREQ(micr, c.unitText) << c.type;
        EXPECT_EQ(lm, static_cast<int16_t>(std::strlen(c.unitText))) << c.type;
        EXPECT_EQ(std::string(optical), codeline) << c.type;
        EXPECT_EQ(lo, static_cast<int16_t>(codeline.size())) << c.type;
        const auto wire = Tapped();
        // Read type 241 (0xF1): the 512-byte head on the command pipe, then
        // the samples on the data pipe.
        std::vector<std::string> signal;
        for (const std::string &w : wire)
            if (w.rfind("28 F1", 0) == 0)
                signal.push_back(w);
        ASSERT_EQ(signal.size(), 2u) << c.type;
        // The last four bytes are the length, low byte first: 00 02 00 00 is 0x200, or 512.
        EXPECT_EQ(signal[0], "28 F1 00 00 00 00 00 00 00 00 00 00 00 02 00 00") << c.type;
        // Twelve bytes at three characters each make 36, so the comparison stops before the
        // length, which depends on the number of samples.
        EXPECT_EQ(signal[1].substr(0, 36), "28 F1 00 00 00 00 00 00 00 00 00 00 ") << c.type;
        // The unit's codeline is read before the signal.
        size_t codelineAt = wire.size(), signalAt = wire.size();
        // Walking backwards leaves the first occurrence of each read in its variable. A read that
        // never happened keeps wire.size(), so a missing codeline read also fails the comparison
        // below.
        for (size_t i = wire.size(); i-- > 0;) {
            if (wire[i].rfind("28 01", 0) == 0)
                codelineAt = i;
            if (wire[i].rfind("28 F1", 0) == 0)
                signalAt = i;
        }
        EXPECT_LT(codelineAt, signalAt) << c.type;
        HANDLE h[4] = {};
        // Decoding the signal must not use up the document: its images can still be read
        // afterwards.
        EXPECT_EQ(QX170_ReadImage(nullptr, 0, 'X', &h[0], &h[2], &h[1], &h[3]), 0) << c.type;
        EXPECT_NE(h[0], nullptr) << c.type;
        for (HANDLE x : h)
            if (x)
                GlobalFree(x);
    }
    // A plain read after it decodes nothing for a type-1 document.
    PushSource(codeline.c_str());
    ASSERT_EQ(QX170_DocHandle(nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 1, 0, 0), 0);
    ClearTapped();
    char text[64] = {};
    int16_t length = sizeof text;
    EXPECT_EQ(QX170_ReadCodeline(nullptr, text, &length), 0);
    for (const std::string &w : Tapped())
        EXPECT_NE(w.rfind("28 F1", 0), 0u) << w;
    QxProcessAttach(nullptr);
}

// Without the signal decoder a read with OCR has nothing to give.
TEST_F(Qx170Doc, ReadWithOcrWithoutTheDecoderAnswers17) {
    QxLibrariesUnloadAll();
    Open("");
    PushSource("<123456< :021000021: 87654321<");
    // The document itself needs no decoder and succeeds; its absence shows only at the read with
    // OCR.
    ASSERT_EQ(QX170_DocHandle(nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 1, 0, 0), 0);
    char micr[64], optical[64];
    int16_t lm = sizeof micr, lo = sizeof optical;
    EXPECT_EQ(QX170_ReadCodelineWhitOCR(nullptr, micr, &lm, optical, &lo), -17);
}

// A unit whose E13B head announces more samples than the buffer holds
// behind it: refused before the second read.
TEST_F(Qx170Doc, AnE13BCountPastTheBufferIsRefused) {
    QxProcessAttach(BinDir().c_str());
    CaricamentoLibrerie();
    Open("");
    PushSource("<123456< :021000021: 87654321<");
    ASSERT_EQ(QX170_DocHandle(nullptr, 0, 0, 15, 'X', 5, 0, 1, 'W', 1, 0, 0), 0);
    // Changes the unit's answers before the driver sees them. Length and first byte together pick
    // out the signal's head, so the other answers pass unchanged.
    SetAnswerFilter([](uint8_t *data, uint32_t length) {
        if (length == 512 && data[0] == 'E') {
            std::memset(data, 'x', 200);
            data[200] = 0x0D; // samples from 1203
            data[201] = 0xFF;
            data[202] = 0xFF;
        }
    });
    ClearTapped();
    char text[64];
    int16_t length = sizeof text;
    EXPECT_EQ(QX170_ReadCodeline(nullptr, text, &length), -22);
    size_t signalReads = 0;
    for (const std::string &w : Tapped())
        signalReads += w.rfind("28 F1", 0) == 0;
    // The one read is the head. A second would mean that the driver had asked for samples it has
    // no room for.
    EXPECT_EQ(signalReads, 1u);
    QxProcessAttach(nullptr);
}

// A unit that reports a plane longer than the raw buffer: refused, no read.
TEST_F(Qx170Doc, APlaneLongerThanTheRawBufferIsRefused) {
    Open("");
    PushSource();
    ASSERT_EQ(QX170_DocHandle(nullptr, 0, 0, 0, 'X', 5, 0, 1, 'W', 1, 0, 0), 0);
    // Bytes 8 to 11 hold a length, low byte first, so 0x02 in the top byte makes it at least
    // 0x02000000, which is 32 MiB. Answers with zeros there are left alone.
    SetAnswerFilter([](uint8_t *data, uint32_t length) {
        if (length == 16 && (data[8] | data[9] | data[10] | data[11]) != 0)
            data[11] = 0x02; // 32 MiB and more
    });
    ClearTapped();
    HANDLE h[4] = {};
    EXPECT_EQ(QX170_ReadImage(nullptr, 0, 'X', &h[0], &h[2], &h[1], &h[3]), -22);
    // Image data is fetched with commands starting 28 00; none may go out once the length has been
    // found too large.
    for (const std::string &w : Tapped())
        EXPECT_NE(w.rfind("28 00", 0), 0u) << w;
    for (HANDLE x : h)
        EXPECT_EQ(x, nullptr);
}

// The optical reader's strip, turned by a quarter and inverted.
TEST_F(Qx170Doc, OcrStripTurnedAndInverted) {
    Open("");
    PushSource();
    ASSERT_EQ(QX170_DocHandle(nullptr, 0, 0, 0, 'X', 5, 0, 1, 'W', 1, 0, 0), 0);
    HANDLE strip = nullptr;
    ASSERT_EQ(QX170_ReadImageOCR(nullptr, &strip), 0);
    ASSERT_NE(strip, nullptr);
    const Dib d(strip);
    EXPECT_EQ(d.h.biBitCount, 4);
    // The strip of 400 by 40 comes out 40 wide and 400 high because of the quarter turn.
    EXPECT_EQ(d.h.biWidth, 40);
    EXPECT_EQ(d.h.biHeight, 400);
    // Source pixel (x, y) of the unit's 400 x 40 strip is (x / 25 + y) & 15;
    // it lands at row x, column 39 - y, as 15 minus itself.  Column 0 held
    // nothing before the inversion.
    int bad = 0;
    for (int x = 0; x < 400; ++x) {
        // Stops at y 38, since y 39 would land in column 0, which is checked apart as 15, an
        // inverted zero. Source pixel (50, 3) holds 2 + 3 = 5 and must appear in row 50, column 36
        // as 10.
        for (int y = 0; y < 39; ++y)
            bad += d.Value(39 - y, x) != 15 - ((x / 25 + y) & 15);
        bad += d.Value(0, x) != 15;
    }
    EXPECT_EQ(bad, 0);
    GlobalFree(strip);
    // A strip whose file header claims more than a strip can be: refused.
    SetAnswerFilter([](uint8_t *data, uint32_t length) {
        if (length == 14)
            data[5] = 0x7F;
    });
    EXPECT_EQ(QX170_ReadImageOCR(nullptr, &strip), -22);
    // The handle still held the freed strip before this call, so the refusal has to set it to null
    // or the caller could free it twice.
    EXPECT_EQ(strip, nullptr);
}

TEST_F(Qx170Doc, ReloadChecksItsArguments) {
    Open("");
    HANDLE h[4] = {};
    EXPECT_EQ(QX170_ReloadImage(nullptr, 'F', 2, 1000, &h[0], &h[2], &h[1], &h[3]), -33);
    EXPECT_EQ(QX170_ReloadImage(nullptr, 'N', 0, 1000, &h[0], &h[2], &h[1], &h[3]), -33);
    EXPECT_TRUE(Tapped().empty());
}

TEST_F(Qx170Doc, CompareCodelines) {
    // Spaces are skipped on both sides, and 0 means no difference. Otherwise the reply is a
    // position counted from 1: "1234" and "1235" part at 4. An empty first text matches anything
    // here, and a second text that ends early answers 3, the number of characters that matched.
    EXPECT_EQ(CompareCodeline_Qx170("12 34", "1234 "), 0);
    EXPECT_EQ(CompareCodeline_Qx170("1234", "1235"), 4);
    EXPECT_EQ(CompareCodeline_Qx170("", "123"), 0);
    EXPECT_EQ(CompareCodeline_Qx170("12345", "123"), 3);
}

// Through the exports: connect, one document, its codeline as the unit
// printed it, then the front and, from the pending image, the rear.
TEST_F(Qx170Doc, ExportsEndToEnd) {
    // The process number keeps test programs running at the same time from sharing one manifest
    // file.
    const std::string manifest = testing::TempDir() + "qx170_manifest_" + std::to_string(GetCurrentProcessId());
    // Three documents, one for each codeline type in the loop below.
    StartExportsUnit(3, manifest);
    SHORT h = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX170, &h), 0);
    for (int16_t type : {1, 15, 16}) {
        int32_t nr = 0;
        ASSERT_EQ(QXDocHandle(h, nullptr, 0, 0, type, 'X', 5, 0, 1, 'W', 1, &nr, 0, nullptr), 0) << type;
        char codeline[128] = {};
        SHORT length = sizeof codeline;
        EXPECT_EQ(QXReadCodeline(h, nullptr, codeline, &length, nullptr, nullptr, nullptr, nullptr), 0);
        std::ifstream in(manifest);
        std::string line, last;
        // The manifest grows with each document, so its last line belongs to the one just scanned;
        // the codeline is whatever follows the first space.
        while (std::getline(in, line))
            last = line;
        EXPECT_EQ(last.substr(last.find(' ') + 1), codeline) << type;
        HANDLE f = nullptr, b = nullptr, f2 = nullptr, b2 = nullptr;
        ASSERT_EQ(QXReadImage(h, nullptr, 0, 'F', 0, 0, &f, &b, &f2, &b2), 0);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(b, nullptr);
        HANDLE f3 = nullptr, b3 = nullptr;
        // This read sends no new document: it asks for the side that the front read left pending,
        // so the order front, then rear matters.
        ASSERT_EQ(QXReadImage(h, nullptr, 0, 'B', 0, 0, &f3, &b3, nullptr, nullptr), 0);
        ASSERT_NE(b3, nullptr);
        EXPECT_EQ(Dib(f).h.biHeight, 864);
        EXPECT_EQ(Dib(b3).h.biWidth, Dib(f).h.biWidth);
        QXFreeImage(nullptr, &f);
        QXFreeImage(nullptr, &b3);
    }
    QXDisconnect(h, nullptr);
    QxProcessAttach(nullptr);
    // Environment variables belong to the whole process, so they are removed here to keep them
    // from steering units started by later tests.
    unsetenv("QX_SIMULATOR_MANIFEST");
    unsetenv("QX_SIMULATOR_DOCUMENTS");
    std::remove(manifest.c_str());
}

} // namespace

namespace {

// A cheque on the transport: the UV rows beyond the cheque's far edge are
// cleared, the cheque's own kept.
TEST_F(Qx170Doc, UVCleanUpClearsRowsBeyondTheCheque) {
    // No source is pushed: the simulator's own cheque is scanned, because the flat test planes
    // have no edge for the clean-up to find.
    Open("qx170 firmware=8.00 cfg=00040000\ndocuments 1\n");
    ASSERT_EQ(QX170_DocHandle(nullptr, 0, 0, 0, 'X', 42, 0, 1, 'W', 1, 0, 0), 0);
    HANDLE h[4] = {};
    ASSERT_EQ(QX170_ReadImage(nullptr, 0, 'X', &h[0], &h[2], &h[1], &h[3]), 0);
    ASSERT_NE(h[1], nullptr);
    const Dib grey(h[0]), uv(h[1]);
    int rowsWithUV = 0, greyDocRows = 0;
    for (int y = 0; y < uv.h.biHeight; ++y) {
        int u = 0, g = 0;
        for (int x = 0; x < uv.h.biWidth; ++x) {
            // A UV row counts as soon as one pixel is not 0, while a grey row needs more than 228
            // pixels above 60. A single pixel left beyond the edge therefore makes the two counts
            // differ.
            u += uv.Value(x, y) != 0;
            g += grey.Value(x, y) > 60;
        }
        rowsWithUV += u > 0;
        greyDocRows += g > 228;
    }
    // 2.75 inches of cheque at 300 dpi on a 1296-row sensor.
    EXPECT_EQ(greyDocRows, 825);
    EXPECT_EQ(rowsWithUV, greyDocRows);
    for (HANDLE x : h)
        if (x)
            GlobalFree(x);
}

} // namespace

namespace {

// Types 15 and 16 decode the unit's magnetic signal in software; the
// decoder's reading wins over a unit reading full of rejects.
TEST_F(Qx170Doc, SoftwareCodelinesOfBothFonts) {
    QxProcessAttach(BinDir().c_str());
    CaricamentoLibrerie();
    // Overwrites the first 12 characters of the unit's own codeline with rejects, picked out by
    // its length and first character. A correct text below can then come only from the decoded
    // signal.
    SetAnswerFilter([](uint8_t *data, uint32_t length) {
        if (length > 30 && length < 256 && (data[0] == 'A' || data[0] == '<'))
            std::memset(data, '!', 12);
    });
    Open("document cmc7 codeline=\"A1234567A0123C\"\ndocument codeline=\"<123456< :021000021: 87654321<\"\n");
    // The order follows the scenario: the CMC7 document is fed first and needs type 16, then the
    // E13B one with type 15.
    const struct {
        int16_t type;
        const char *text;
    } cases[] = {{16, "A1234567A0123C"}, {15, "<123456< :021000021: 87654321<"}};
    for (const auto &c : cases) {
        ASSERT_EQ(QX170_DocHandle(nullptr, 0, 0, c.type, 'X', 5, 0, 1, 'W', 1, 0, 0), 0) << c.type;
        char text[128] = {};
        int16_t length = sizeof text;
        EXPECT_EQ(QX170_ReadCodeline(nullptr, text, &length), 0) << c.type;
        EXPECT_STREQ(text, c.text) << c.type;
        HANDLE h[4] = {};
        EXPECT_EQ(QX170_ReadImage(nullptr, 0, 'X', &h[0], &h[2], &h[1], &h[3]), 0);
        EXPECT_NE(h[0], nullptr);
        for (HANDLE x : h)
            if (x)
                GlobalFree(x);
    }
    QxProcessAttach(nullptr);
}

} // namespace

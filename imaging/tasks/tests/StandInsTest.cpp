// The helper stand-ins in bin/, reached through the kit's exports on a
// cheque like the simulated units': 300 dpi, transport grey 20 above the
// paper, paper 226 (with a guilloche when `background`), dark strokes, a
// codeline near the bottom edge, and an ultraviolet plane with one
// fluorescent mark.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Dib.h"
#include "DvkIqa.h"
#include "QxApi.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"
#include "Tasks.h"
#include "TasksTestSupport.h"

using namespace qx::img;

namespace {

// At 300 dpi the paper is 1800 / 300 = 6 inches wide and (1296 - 471) / 300 = 2.75 inches high.
// The image quality limits and the bytes per square inch checked below depend on these sizes.
constexpr int kW = 1800, kH = 1296, kPaperTop = 471;

struct Box {
    int x0, y0, x1, y1;  // picture rows from the top, ends excluded
    bool has(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Owns both images and frees them on destruction, so a copy would free them twice. MakeCheque
// overwrites the handles without freeing old ones: call it once per Cheque.
struct Cheque {
    std::vector<Box> ink;      // every dark stroke
    std::vector<Box> codeline; // the codeline's strokes
    Box mark{300, 580, 520, 720};
    HGLOBAL grey = nullptr, uv = nullptr;
    ~Cheque() {
        GlobalFree(grey);
        GlobalFree(uv);
    }
};

// Callers count rows from the top while Px counts them from the bottom, so y = 0 becomes row 1295
// of a 1296-row image.
uint8_t &At(HGLOBAL dib, int x, int y) { return Px(dib, x, DibHeader(dib)->biHeight - 1 - y); }

// width: columns of paper (a cut-short cheque has fewer); skew in degrees
// turns the paper about its centre; scale darkens everything.
void MakeCheque(Cheque &c, bool background, double skew = 0, int width = kW, double scale = 1.0,
                double amplitude = 7.0) {
    c.grey = MakeDib(8, kW, kH, 300, 20);
    c.uv = MakeDib(8, kW, kH, 300, 6);
    c.ink = {{90, kPaperTop + 60, 600, kPaperTop + 100}, {120, kPaperTop + 330, 1280, kPaperTop + 333},
             {1350, kPaperTop + 280, 1680, kPaperTop + 283}, {1240, kPaperTop + 560, 1680, kPaperTop + 562}};
    // Taken before the codeline is appended to ink: the painting loop below uses this index to
    // give the first four boxes level 50 and the codeline level 8.
    const size_t strokes = c.ink.size();
    // Forty strokes, 24 columns apart and 4, 6 or 8 wide in turn. The last starts at 700 + 24 * 39
    // = 1636 and ends at 1640, well inside the paper.
    for (int i = 0; i < 40; ++i)
        c.codeline.push_back({700 + 24 * i, 1200, 700 + 24 * i + 4 + (i % 3) * 2, 1236});
    c.ink.insert(c.ink.end(), c.codeline.begin(), c.codeline.end());
    // The unturned document first.
    std::vector<uint8_t> grey(size_t(kW) * kH, 20), uv(size_t(kW) * kH, 6);
    for (int y = kPaperTop; y < kH; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t g = 226;
            if (background) {
                // The two sines sum to between -2 and 2, so the print stays between 226 - 4 *
                // amplitude and 226: 198 to 226 for amplitude 7, 138 to 226 for 22. A much larger
                // amplitude would leave the range of uint8_t.
                const double v = std::sin(x * 0.09 + 6.0 * std::sin(y * 0.021)) + std::sin(y * 0.13 - x * 0.017);
                g = uint8_t(226 - 2 * amplitude + int(v * amplitude));
            }
            grey[size_t(y) * kW + size_t(x)] = g;
            // An ellipse centred on (410, 650) with half-axes of 110 and 70 glows at 210; the
            // remaining paper is 34 in ultraviolet.
            const double ex = (x - 410) / 110.0, ey = (y - 650) / 70.0;
            uv[size_t(y) * kW + size_t(x)] = ex * ex + ey * ey <= 1.0 ? 210 : 34;
        }
    // Painted after the paper so that ink replaces the guilloche, and clipped to the width of a
    // cut-short cheque. The ultraviolet plane gets no strokes.
    for (size_t i = 0; i < c.ink.size(); ++i)
        for (int y = c.ink[i].y0; y < c.ink[i].y1; ++y)
            for (int x = c.ink[i].x0; x < std::min(c.ink[i].x1, width); ++x)
                grey[size_t(y) * kW + size_t(x)] = i < strokes ? 50 : 8;
    const double a = skew * M_PI / 180, ca = std::cos(a), sa = std::sin(a);
    const double cx = kW / 2.0, cy = kPaperTop + (kH - kPaperTop) / 2.0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            int sx = x, sy = y;
            // Works backwards, from a target pixel to the source pixel it shows, so the turned
            // picture has no holes. Without skew the coordinates stay as they are and the copy is
            // exact.
            if (skew != 0) {
                const double dx = x - cx, dy = y - cy;
                sx = int(std::lround(cx + ca * dx + sa * dy)), sy = int(std::lround(cy - sa * dx + ca * dy));
            }
            const bool in = sx >= 0 && sx < kW && sy >= 0 && sy < kH;
            // Scale dims the transport as well as the paper: 0.5 takes 226 to 113 and 20 to 10. It
            // must not exceed 255 / 226, about 1.12, or the paper no longer fits in a byte. The
            // ultraviolet plane is not scaled.
            At(c.grey, x, y) = uint8_t((in ? grey[size_t(sy) * kW + size_t(sx)] : 20) * scale);
            At(c.uv, x, y) = in ? uv[size_t(sy) * kW + size_t(sx)] : 6;
        }
}

bool Black(HGLOBAL bw, int x, int y) { return !BitWhite(bw, x, DibHeader(bw)->biHeight - 1 - y); }

// Black pixels of the paper more than 8 pixels away from every stroke.
long PaperBlackened(const Cheque &c, HGLOBAL bw) {
    // The mask uses the unturned stroke positions and the full paper width, so the count is
    // meaningful just for cheques made with no skew and width kW.
    std::vector<uint8_t> nearInk(size_t(kW) * kH);
    for (const Box &b : c.ink)
        for (int y = std::max(0, b.y0 - 8); y < std::min(kH, b.y1 + 8); ++y)
            for (int x = std::max(0, b.x0 - 8); x < std::min(kW, b.x1 + 8); ++x)
                nearInk[size_t(y) * kW + size_t(x)] = 1;
    long n = 0;
    for (int y = kPaperTop + 4; y < kH - 4; ++y)
        for (int x = 4; x < kW - 4; ++x)
            n += !nearInk[size_t(y) * kW + size_t(x)] && Black(bw, x, y);
    return n;
}

// Share of the box that came out black, from 0 to 1. The box must not be empty, as its area is the
// divisor. A codeline stroke of 4 by 36 has 144 pixels, so passing 0.9 takes at least 130 black
// ones.
double InkKept(const Box &b, HGLOBAL bw) {
    long n = 0;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x)
            n += Black(bw, x, y);
    return double(n) / ((b.x1 - b.x0) * (b.y1 - b.y0));
}

}  // namespace

TEST(StandIns, AllAreBoundFromTheKitsFolder) {
    for (QxLib lib : {QxLib::DvkImagePro, QxLib::DvkSmoothing, QxLib::DvkTopImage, QxLib::DvkClearPIX, QxLib::DvkIqa})
        EXPECT_NE(QxLibraryModule(lib), nullptr) << QxLibraryFileName(lib);
}

// The simulated units' fine guilloche and a coarser security print: Niblack
// keeps every codeline stroke and never blackens more paper than the
// filter, and less of the coarse print.
TEST(StandIns, NiblackKeepsTheCodelineAndBlackensLessPaperThanTheFilter) {
    for (double amplitude : {7.0, 22.0}) {
        Cheque c;
        MakeCheque(c, true, 0, kW, 1.0, amplitude);
        HANDLE nick = nullptr, filter = nullptr;
        ASSERT_EQ(QXConvertImageToBW(nullptr, 8, c.grey, &nick, 0, 0), 0);
        ASSERT_EQ(QXConvertImageToBW(nullptr, 4, c.grey, &filter, 150, 0), 0);
        FreeDib a(nick), b(filter);
        for (const Box &s : c.codeline)
            EXPECT_GT(InkKept(s, nick), 0.9) << "stroke at " << s.x0;
        const long m8 = PaperBlackened(c, nick), m4 = PaperBlackened(c, filter);
        std::printf("amplitude %.0f: paper blackened by method 8 %ld, by method 4 %ld\n", amplitude, m8, m4);
        // With the fine print both methods may blacken equally little, even nothing, so a tie has
        // to pass there. The coarse print must show a real difference.
        if (amplitude > 10)
            EXPECT_LT(m8, m4);
        else
            EXPECT_LE(m8, m4);
    }
}

TEST(StandIns, LevellingConvertersAnswerZeroAndKeepTheStrokes) {
    Cheque c;
    // At 0.6 the paper lies between 118 and 135 and the strokes at 30 and 4, so the converters
    // have to judge darkness relative to the surrounding paper.
    MakeCheque(c, true, 0, kW, 0.6);  // dim paper is levelled, not blackened
    for (int method : {7, 9}) {
        HANDLE bw = nullptr;
        ASSERT_EQ(QXConvertImageToBW(nullptr, method, c.grey, &bw, 0, 0), 0) << method;
        FreeDib hold(bw);
        EXPECT_EQ(DibHeader(bw)->biBitCount, 1);
        for (const Box &s : c.ink)
            EXPECT_GT(InkKept(s, bw), 0.9) << method << " stroke at " << s.x0 << "," << s.y0;
        EXPECT_LT(PaperBlackened(c, bw), 50) << method;
    }
    // ClearPIX drops a lone speck that TopImage keeps.
    At(c.grey, 1500, 900) = 0;
    // The speck at row 900 stands alone: the nearest strokes above end at row 804 and those below
    // start at 1031. Both results are kept alive so that the same pixel can be compared.
    HANDLE top = nullptr, clear = nullptr;
    ASSERT_EQ(QXConvertImageToBW(nullptr, 7, c.grey, &top, 0, 0), 0);
    ASSERT_EQ(QXConvertImageToBW(nullptr, 9, c.grey, &clear, 0, 0), 0);
    FreeDib h1(top), h2(clear);
    EXPECT_TRUE(Black(top, 1500, 900));
    EXPECT_FALSE(Black(clear, 1500, 900));
}

TEST(StandIns, UltravioletConversionFindsTheFluorescentMark) {
    Cheque c;
    MakeCheque(c, true);
    HANDLE bw = nullptr;
    ASSERT_EQ(QXConvertUVtoBW(nullptr, c.grey, c.uv, 0, 0, &bw), 0);
    FreeDib hold(bw);
    EXPECT_GT(InkKept({360, 630, 460, 670}, bw), 0.95);  // inside the mark
    long stray = 0;
    // Samples one pixel in nine. The excluded box leaves 20 pixels around the ellipse, so a
    // slightly blurred outline of the mark does not count as stray.
    for (int y = kPaperTop + 10; y < kH - 10; y += 3)
        for (int x = 10; x < kW - 10; x += 3)
            stray += !Box{280, 560, 540, 740}.has(x, y) && Black(bw, x, y);
    EXPECT_LT(stray, 20);
}

TEST(StandIns, SmoothingKeepsAUniformImageUniformAndSoftensAnEdge) {
    for (int bits : {8, 24}) {
        FreeDib flat(MakeDib(bits, 40, 30, 200, 137));
        HANDLE out = nullptr;
        ASSERT_EQ(QXSmoothingImage(nullptr, flat.h, 10, &out), 0);
        FreeDib hold(out);
        const DibView v = DibViewOf(out);
        int wrong = 0;
        // Compares bytes rather than pixels, which covers the three channels of a 24-bit row (40 *
        // 24 / 8 = 120 bytes) and leaves out row padding.
        for (int y = 0; y < v.height; ++y)
            for (int x = 0; x < v.width * bits / 8; ++x)
                wrong += v.row(y)[x] != 137;
        EXPECT_EQ(wrong, 0) << bits;
    }
    // Columns 0 to 9 are 0 and 10 to 19 are 200. Smoothing has to lift column 9 and lower column
    // 10, yet not reach as far as column 0.
    FreeDib edge(MakeDib(8, 20, 5, 200, 0));
    for (int y = 0; y < 5; ++y)
        for (int x = 10; x < 20; ++x)
            Px(edge.h, x, y) = 200;
    HANDLE out = nullptr;
    ASSERT_EQ(QXSmoothingImage(nullptr, edge.h, 2, &out), 0);
    FreeDib hold(out);
    EXPECT_GT(Px(out, 9, 2), 0);
    EXPECT_LT(Px(out, 10, 2), 200);
    EXPECT_EQ(Px(out, 0, 2), 0);
    // Strength 10 was accepted above, so 11 is the first value refused. A 4-bit image and a null
    // one have replies of their own.
    EXPECT_EQ(QXSmoothingImage(nullptr, edge.h, 11, &out), -2);
    FreeDib g4(MakeDib(4, 20, 10, 200, 0x80));
    EXPECT_EQ(QXSmoothingImage(nullptr, g4.h, 2, &out), -27);
    EXPECT_EQ(QXSmoothingImage(nullptr, nullptr, 2, &out), -34);
}

// Each faulty cheque fails exactly its own test.
TEST(StandIns, ImageQualityFailsExactlyTheTestsOfEachFault) {
    // The last four numbers are the expected error flags, and the overall reply is derived from
    // them. A width of 1100 columns is about 93 mm, against 152 mm for the full cheque.
    struct {
        const char *what;
        double skew;
        int width;
        double scale;
        int size, dark, light, skewed;
    } cases[] = {
        {"clean", 0, kW, 1.0, 0, 0, 0, 0},
        {"dark", 0, kW, 0.5, 0, 1, 0, 0},
        {"skew 6", 6, kW, 1.0, 0, 0, 0, 1},
        {"cut short", 0, 1100, 1.0, 1, 0, 0, 0},
    };
    for (const auto &k : cases) {
        // Both sides get the same fault, so they still match each other and FrontRear_Error stays
        // 0. Only the front carries the guilloche, which must not trip a test either.
        Cheque front, rear;
        MakeCheque(front, true, k.skew, k.width, k.scale);
        MakeCheque(rear, false, k.skew, k.width, k.scale);
        const int32_t rc = QXIQACheckImage(nullptr, 1, front.grey, rear.grey, nullptr, nullptr);
        EXPECT_EQ(rc, k.size || k.dark || k.light || k.skewed ? DVKIQA_FAILED : DVKIQA_PASSED) << k.what;
        DVKIQA_TESTS_ERRORS f{}, r{};
        // Size has to be filled in before the call; a wrong one is refused with DVKIQA_BAD_RECORD,
        // as the next test shows. The flags read here belong to the check made just before.
        f.Size = r.Size = sizeof f;
        ASSERT_EQ(QXIQAGetTestsErrors(nullptr, &f, &r), 0);
        for (const auto *e : {&f, &r}) {
            EXPECT_EQ(e->DocumentSize_Error, k.size) << k.what << " " << e->WidthMM << " x " << e->HeightMM;
            EXPECT_EQ(e->TooDark_Error, k.dark) << k.what << " paper " << e->PaperGrey;
            EXPECT_EQ(e->TooLight_Error, k.light) << k.what;
            EXPECT_EQ(e->Skew_Error, k.skewed) << k.what << " " << e->SkewHundredths;
            EXPECT_EQ(e->FrontRear_Error, 0) << k.what;
            EXPECT_EQ(e->Compression_Error, 0) << k.what;
        }
    }
}

TEST(StandIns, ImageQualitySidesCompressionAndRecords) {
    Cheque front, shortRear;
    MakeCheque(front, false);
    // The rear is 300 columns, or one inch, shorter than the front. That is a mismatch between the
    // sides, while the front's own size remains acceptable.
    MakeCheque(shortRear, false, 0, 1500);
    EXPECT_EQ(QXIQACheckImage(nullptr, 1, front.grey, shortRear.grey, nullptr, nullptr), DVKIQA_FAILED);
    DVKIQA_TESTS_ERRORS f{}, r{};
    f.Size = r.Size = sizeof f;
    ASSERT_EQ(QXIQAGetTestsErrors(nullptr, &f, &r), 0);
    EXPECT_EQ(f.FrontRear_Error, 1);
    EXPECT_EQ(f.DocumentSize_Error, 0);

    // 100 bytes for 6 x 2.75 square inches is far too few.
    std::vector<uint8_t> jpeg(100);
    // The figure is 100 / 16.5 = 6.06, reported as 6. The 50000 bytes tried next come to about
    // 3030 per square inch and pass.
    EXPECT_EQ(QXIQACheckImageMemory(nullptr, 1, front.grey, nullptr, jpeg.data(), 100, nullptr, 0), DVKIQA_FAILED);
    ASSERT_EQ(QXIQAGetTestsErrors(nullptr, &f, nullptr), 0);
    EXPECT_EQ(f.Compression_Error, 1);
    EXPECT_EQ(f.BytesPerSqInch, 6);
    jpeg.resize(50000);
    EXPECT_EQ(QXIQACheckImageMemory(nullptr, 1, front.grey, nullptr, jpeg.data(), 50000, nullptr, 0), DVKIQA_PASSED);

    EXPECT_EQ(QXIQACheckImage(nullptr, 1, nullptr, nullptr, nullptr, nullptr), DVKIQA_BAD_ARGUMENT);
    f.Size = 8;
    EXPECT_EQ(QXIQAGetTestsErrors(nullptr, &f, nullptr), DVKIQA_BAD_RECORD);
    char version[32];
    EXPECT_EQ(QXIQALibraryVersion(version, sizeof version), 0);
    EXPECT_STREQ(version, "DvkIqa 1.0.0");
    // The version text needs 13 bytes with its terminator, so a buffer of 5 is refused.
    EXPECT_EQ(QXIQALibraryVersion(version, 5), -1);
    int32_t iniError = -1;
    char badKey[64];
    EXPECT_EQ(QXIQAgetLoadIniError(nullptr, &iniError, badKey), 0);
    EXPECT_EQ(iniError, DVKIQA_INI_OK);  // the shipped limits file was read
}

// Without the libraries the exports answer -17 and the tasks fall back.
TEST(StandIns, MissingLibrariesAnswerNotBound) {
    // The bindings are shared by the whole process, so they must be dropped before attaching to a
    // folder without libraries. Use EXPECT, not ASSERT, in this test: an early return would skip
    // the restoring calls at the end and leave later tests unbound.
    QxLibrariesUnloadAll();
    QxProcessDetach();
    QxProcessAttach("/nonexistent");
    CaricamentoLibrerie();
    FreeDib g8(MakeDib(8, 20, 10, 200, 0x80));
    HANDLE out = nullptr;
    char text[16];
    EXPECT_EQ(QXSmoothingImage(nullptr, g8.h, 2, &out), -17);
    EXPECT_EQ(QXIQACheckImage(nullptr, 1, g8.h, nullptr, nullptr, nullptr), -17);
    EXPECT_EQ(QXIQACheckImageMemory(nullptr, 1, g8.h, nullptr, nullptr, 0, nullptr, 0), -17);
    // Null arguments still answer -17 here, so the missing library is reported ahead of argument
    // errors.
    EXPECT_EQ(QXIQAGetTestsErrors(nullptr, nullptr, nullptr), -17);
    EXPECT_EQ(QXIQALibraryVersion(text, sizeof text), -17);
    EXPECT_EQ(QXIQAgetLoadIniError(nullptr, nullptr, nullptr), -17);
    EXPECT_EQ(QXDisplayImage(nullptr, nullptr, "f.jpg", "r.jpg", 0, 0, 0, 0, 10, 10, 10, 10, nullptr, nullptr), -17);
    EXPECT_EQ(QXUpdateImage(nullptr, "f.jpg", "r.jpg", nullptr, nullptr), -17);
    // The two tasks differ: the quality check turns the missing library into 0, while smoothing
    // hands -17 on to its caller.
    IQARecord r{};
    r.front = g8.h;
    EXPECT_EQ(WmIQAImage(&r), 0);
    EXPECT_EQ(WmSmoothingImage(g8.h, 2, &out), -17);
    EXPECT_EQ(QXConvertImageToBW(nullptr, 7, g8.h, &out, 100, 0), -17);
    EXPECT_EQ(QXConvertImageToBW(nullptr, 9, g8.h, &out, 100, 0), -17);
    // Binds the real folder again, taken from QX_BIN_DIR, for the tests that run after this one.
    QxLibrariesUnloadAll();
    QxProcessDetach();
    QxProcessAttach(std::getenv("QX_BIN_DIR"));
    CaricamentoLibrerie();
}

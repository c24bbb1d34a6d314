// The QX31's digital string drawn into the images of each document, on the
// simulated unit.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DvkIqa.h"
#include "Qx31Front.h"
#include "QxApi.h"
#include "QxApiTestSupport.h"
#include "QxUsb.h"
#include "QxWin.h"
#include "services/QxDriverTable.h"

namespace {

std::string Bin() {
    const char *d = std::getenv("QX_BIN_DIR");
    return d != nullptr ? d : ".";
}

// Bright pixels of an 8-bit image in a box (x, rows from the picture's top).
int BrightIn(HANDLE dib, int x0, int y0, int x1, int y1) {
    const auto *h = static_cast<const BITMAPINFOHEADER *>(dib);
    // Rows are padded to a multiple of four bytes: 1001 pixels at 8 bits take 1004. The pixels
    // follow the 40-byte header and, at 8 bits, a palette of 256 four-byte entries.
    const int stride = (h->biWidth * h->biBitCount / 8 + 3) / 4 * 4;
    const uint8_t *rows = static_cast<const uint8_t *>(dib) + 40 + (h->biBitCount == 8 ? 1024 : 0);
    int n = 0;
    // Rows are stored from the bottom up, so picture row y is stored row biHeight - 1 - y. The box
    // leaves out x1 and y1 and must lie inside the picture, as nothing clips it.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += rows[size_t(h->biHeight - 1 - y) * stride + size_t(x * h->biBitCount / 8)] > 150;
    return n;
}

class Qx31DigitalPrint : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RestartLibraryIn(Bin()); }
    void SetUp() override {
        // The folder and the variables are set before the backend is reset and connected, so the
        // unit that opens is the simulated QX31 with three documents.
        QxUsbSetSimulatorFolder(Bin().c_str());
        setenv("QX_SIMULATOR", "QX31", 1);
        setenv("QX_SIMULATOR_DOCUMENTS", "3", 1);
        QxUsbResetBackend();
        SHORT h = 99;
        const int32_t reply = QXConnect(nullptr, nullptr, 31, &h);
        // A build without the driver skips these tests instead of failing them; TearDown still
        // runs afterwards.
        if (reply == QX_INVALID_CONNECTION)
            GTEST_SKIP() << "the QX31 driver is not in this build";
        ASSERT_EQ(reply, 0);
    }
    void TearDown() override {
        // Disconnects until a call is refused, so that no connection stays open on handle 0, the
        // one the tests use throughout.
        while (QXDisconnect(0, nullptr) == 0) {
        }
        QxUsbResetBackend();
        unsetenv("QX_SIMULATOR");
        unsetenv("QX_SIMULATOR_DOCUMENTS");
    }
    // White text on the dark transport above the paper, front only.
    static int32_t Load(char side) {
        // The text is five characters long and numbering starts at 7 in steps of 1, giving N0007
        // and then N0008. The boxes that BrightIn counts begin at the same 100 and 20 as the
        // position given here.
        return QxCallDriver<Qx31DriverOps>(&Qx31DriverOps::LoadDigitalStringWithCounter, nullptr, side, "N%04d", 5,
                                           7, 1, "Arial", 20, 1, 0, 0, 255, 0, 100.0f, 20.0f);
    }
    static int32_t Feed(SHORT validate) {
        return QXDocHandle(0, nullptr, 0, validate, 0, 'X', 5, 0, 1, 'W', 0, nullptr, 0, nullptr);
    }
};

}  // namespace

// The number goes into the first integer conversion with its width and padding kept: 42 in %5u!
// gives three spaces and 42!. A second %d stays as text, and so do %s, %n and %x, which printf
// itself would match with arguments nobody passed. %% becomes a single sign.
TEST(Qx31DigitalText, OnlyTheFirstIntegerConversionTakesTheNumber) {
    struct {
        const char *text;
        int32_t number;
        const char *out;
    } cases[] = {
        {"N%04d", 7, "N0007"}, {"%ld/%d", 12, "12/%d"}, {"100%%", 3, "100%"},
        {"%s%n%x", 5, "%s%n%x"}, {"%5u!", 42, "   42!"}, {"no number", 9, "no number"},
    };
    for (const auto &c : cases) {
        Qx31DigitalString d;
        std::snprintf(d.text, sizeof d.text, "%s", c.text);
        d.length = static_cast<int16_t>(std::strlen(c.text));
        EXPECT_EQ(Qx31DigitalText(d, c.number), c.out) << c.text;
    }
}

TEST_F(Qx31DigitalPrint, EachDocumentCarriesItsNumber) {
    ASSERT_EQ(Load('F'), 0);
    int bright[3] = {};
    for (int doc = 0; doc < 3; ++doc) {
        // validate is 2, 2, 0: the first two documents carry the string, and the third is the
        // control showing that the box is dark without it.
        ASSERT_EQ(Feed(doc < 2 ? 2 : 0), 0) << doc;  // the third without the digital print
        HANDLE front = nullptr, rear = nullptr;
        ASSERT_EQ(QXReadImage(0, nullptr, 0, 'X', 0, 0, &front, &rear, nullptr, nullptr), 0);
        ASSERT_NE(front, nullptr);
        bright[doc] = BrightIn(front, 100, 20, 260, 60);
        EXPECT_EQ(BrightIn(rear, 100, 20, 260, 60), 0) << "side F only";
        QXFreeImage(nullptr, &front);
        QXFreeImage(nullptr, &rear);
    }
    EXPECT_GT(bright[0], 100);
    EXPECT_GT(bright[1], 100);
    // The digits 7 and 8 light different numbers of pixels, so equal counts would suggest that the
    // number did not advance.
    EXPECT_NE(bright[0], bright[1]);  // N0007, then N0008
    EXPECT_EQ(bright[2], 0);
    // 7 plus the two printed documents; the third, fed without the string, uses up no number.
    EXPECT_EQ(Qx31().digital.startNumber, 9);
}

TEST_F(Qx31DigitalPrint, ARunDrawsItOnEachDocument) {
    ASSERT_EQ(Load('X'), 0);
    ASSERT_EQ(QXAutoDocHandle(0, nullptr, 0, 2, 0, 5, 0, 1, 2, 0, 'X', 0, 5, "", "", 0, 0, 0, 0, 0, 0, 10, 60, 0, 1,
                              'W', 0, nullptr, nullptr, nullptr),
              0);
    int bright[2][2] = {};
    for (int doc = 0; doc < 2; ++doc) {
        int32_t nr = 0;
        HANDLE front = nullptr, rear = nullptr;
        char codeline[256] = {};
        ASSERT_EQ(QXGetDocData(0, nullptr, &nr, nullptr, nullptr, nullptr, nullptr, &front, &rear, nullptr, nullptr,
                               codeline, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0)
            << doc;
        ASSERT_NE(front, nullptr);
        ASSERT_NE(rear, nullptr);
        bright[doc][0] = BrightIn(front, 100, 20, 260, 60);
        bright[doc][1] = BrightIn(rear, 100, 20, 260, 60);
        QXFreeImage(nullptr, &front);
        QXFreeImage(nullptr, &rear);
    }
    for (int doc = 0; doc < 2; ++doc)
        for (int side = 0; side < 2; ++side)
            EXPECT_GT(bright[doc][side], 30) << doc << " " << side;  // none without it (above)
    EXPECT_NE(bright[0][0], bright[1][0]);
    // Side X draws on both images, yet only two numbers are gone after two documents: front and
    // rear share one.
    EXPECT_EQ(Qx31().digital.startNumber, 9);
}

// ---- the image-quality stand-in on the simulated unit's cheques ------------

namespace {

class Qx31IqaOnSimulatedCheques : public Qx31DigitalPrint {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time from writing the same file.
        scenario_ = testing::TempDir() + "qx_iqa_scenario_" + std::to_string(GetCurrentProcessId()) + ".txt";
        FILE *f = std::fopen(scenario_.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // One line per document, in feeding order, for the three documents the base fixture asks
        // for. The table in the cheque test below follows the same order.
        std::fputs("document background\ndocument background skew=6\ndocument background lines=1200\n", f);
        std::fclose(f);
        setenv("QX_SIMULATOR_SCENARIO", scenario_.c_str(), 1);
        Qx31DigitalPrint::SetUp();
    }
    // The unit is disconnected before its scenario variable and file are taken away.
    void TearDown() override {
        Qx31DigitalPrint::TearDown();
        unsetenv("QX_SIMULATOR_SCENARIO");
        std::remove(scenario_.c_str());
    }
    std::string scenario_;
};

}  // namespace

TEST_F(Qx31IqaOnSimulatedCheques, ACleanChequePassesAndEachFaultFailsOnlyItsTest) {
    struct {
        const char *what;
        int size, skew;
    } docs[] = {{"clean", 0, 0}, {"skew=6", 0, 1}, {"lines=1200", 1, 0}};
    for (const auto &d : docs) {
        ASSERT_EQ(Feed(0), 0) << d.what;
        HANDLE front = nullptr, rear = nullptr;
        ASSERT_EQ(QXReadImage(0, nullptr, 0, 'X', 0, 0, &front, &rear, nullptr, nullptr), 0);
        const int32_t rc = QXIQACheckImage(nullptr, 1, front, rear, nullptr, nullptr);
        EXPECT_EQ(rc, d.size || d.skew ? 1 : 0) << d.what;
        DVKIQA_TESTS_ERRORS errors[2] = {};
        // Each element must state its own size before the call, which then fills in the results of
        // the check just made, front first and rear second.
        errors[0].Size = errors[1].Size = sizeof errors[0];
        ASSERT_EQ(QXIQAGetTestsErrors(nullptr, &errors[0], &errors[1]), 0);
        for (const auto &e : errors) {
            EXPECT_EQ(e.DocumentSize_Error, d.size) << d.what << " " << e.WidthMM << " x " << e.HeightMM << " mm";
            EXPECT_EQ(e.TooLight_Error, 0) << d.what;
            EXPECT_EQ(e.TooDark_Error, 0) << d.what;
            EXPECT_EQ(e.Skew_Error, d.skew) << d.what << " " << e.SkewHundredths;
            EXPECT_EQ(e.FrontRear_Error, 0) << d.what;
        }
        QXFreeImage(nullptr, &front);
        QXFreeImage(nullptr, &rear);
    }
}

// The simulated cheque's fluorescent mark (an ellipse 220 x 140 pixels at
// 300 dpi, its centre 651 rows below the picture's top) comes out of the
// ultraviolet conversion as one black blob of that size, and nothing else.
TEST_F(Qx31IqaOnSimulatedCheques, UltravioletConversionFindsTheMark) {
    // Passes 40 where Feed passes 5, and the read below then also returns an ultraviolet image.
    ASSERT_EQ(QXDocHandle(0, nullptr, 0, 0, 0, 'X', 40, 0, 1, 'W', 0, nullptr, 0, nullptr), 0);
    HANDLE front = nullptr, rear = nullptr, uv = nullptr;
    ASSERT_EQ(QXReadImage(0, nullptr, 0, 'X', 0, 0, &front, &rear, &uv, nullptr), 0);
    ASSERT_NE(uv, nullptr);
    HANDLE bw = nullptr;
    ASSERT_EQ(QXConvertUVtoBW(nullptr, front, uv, 0, 0, &bw), 0);
    const auto *h = static_cast<const BITMAPINFOHEADER *>(bw);
    // Pixels per metre times 0.0254 gives dots per inch. For example, 7874 rounds to 200, a scale
    // of 0.667, and the 220-pixel axis is then expected to be about 147 pixels wide.
    const double scale = std::lround(h->biYPelsPerMeter * 0.0254) / 300.0;
    const int stride = (h->biWidth + 31) / 32 * 4;
    const uint8_t *rows = static_cast<const uint8_t *>(bw) + 48;
    long black = 0, rowSum = 0;
    // The limits start inverted, so the first black pixel sets all four.
    int x0 = h->biWidth, x1 = -1, y0 = h->biHeight, y1 = -1;
    // One bit per pixel, the leftmost pixel in the highest bit and a clear bit meaning black: x =
    // 10 is bit 5 of byte 1.
    for (int y = 0; y < h->biHeight; ++y)
        for (int x = 0; x < h->biWidth; ++x)
            if (!((rows[size_t(h->biHeight - 1 - y) * stride + size_t(x >> 3)] >> (7 - (x & 7))) & 1)) {
                ++black, rowSum += y;
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    // An ellipse with half axes of 110 and 70 covers about 24190 pixels at 300 dpi and 10751 at
    // 200.
    const double area = M_PI * 110 * 70 * scale * scale;
    EXPECT_GT(black, 0.8 * area);
    EXPECT_LT(black, 1.1 * area);
    // The extents catch what the count would absorb: a single black pixel far from the mark
    // stretches the box beyond the tolerance.
    EXPECT_NEAR(x1 - x0 + 1, 220 * scale, 6);
    EXPECT_NEAR(y1 - y0 + 1, 140 * scale, 6);
    // With no black pixel at all this is 0.0 / 0.0, which fails the comparison rather than
    // stopping the program.
    EXPECT_NEAR(double(rowSum) / double(black), 651 * scale, 6);
    for (HANDLE *p : {&front, &rear, &uv, &bw})
        QXFreeImage(nullptr, p);
}

// Niblack (method 8) on the simulated cheque: every dark pixel of the
// codeline band stays black, and no more of the page is black than with the
// built-in filter (method 4).
TEST_F(Qx31IqaOnSimulatedCheques, NiblackKeepsTheCodeline) {
    ASSERT_EQ(Feed(0), 0);
    HANDLE front = nullptr, rear = nullptr;
    ASSERT_EQ(QXReadImage(0, nullptr, 0, 'X', 0, 0, &front, &rear, nullptr, nullptr), 0);
    HANDLE nick = nullptr, filter = nullptr;
    ASSERT_EQ(QXConvertImageToBW(nullptr, 8, front, &nick, 0, 0), 0);
    ASSERT_EQ(QXConvertImageToBW(nullptr, 4, front, &filter, 150, 0), 0);
    const auto *g = static_cast<const BITMAPINFOHEADER *>(front);
    const int gStride = (g->biWidth + 3) / 4 * 4, bStride = (g->biWidth + 31) / 32 * 4;
    const uint8_t *grey = static_cast<const uint8_t *>(front) + 1064;
    // row is counted as stored, from the bottom, just as grey is indexed below, so both read the
    // same pixel as long as the images have the same size.
    auto black = [&](HANDLE bw, int x, int row) {
        const uint8_t *r = static_cast<const uint8_t *>(bw) + 48 + size_t(row) * bStride;
        return !((r[x >> 3] >> (7 - (x & 7))) & 1);
    };
    // The codeline lies in the bottom 0.4 inch of the picture.
    const int band = int(std::lround(g->biYPelsPerMeter * 0.0254 * 0.4));
    long dark = 0, kept = 0, black8 = 0, black4 = 0;
    for (int row = 0; row < g->biHeight; ++row)
        for (int x = 0; x < g->biWidth; ++x) {
            black8 += black(nick, x, row), black4 += black(filter, x, row);
            // Stored rows start at the bottom, so row < band is the codeline strip, 80 rows at 200
            // dpi. Nine columns on the left and eight on the right are kept out of the dark count,
            // though not out of the black totals.
            if (row < band && grey[size_t(row) * gStride + x] < 64 && x > 8 && x < g->biWidth - 8) {
                ++dark;
                kept += black(nick, x, row);
            }
        }
    // Guards the ratio below, which would hold with no dark pixels at all by comparing 0 with 0.
    EXPECT_GT(dark, 500);
    // Up to three in a hundred may be lost: of 1000 dark pixels at least 970 must stay black.
    EXPECT_GE(double(kept), 0.97 * double(dark));
    EXPECT_LE(black8, black4);
    for (HANDLE *p : {&front, &rear, &nick, &filter})
        QXFreeImage(nullptr, p);
}

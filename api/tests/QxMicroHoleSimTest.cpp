// Perforated cheques on the simulated QX31, judged through the kit's
// micro-hole exports with the built libraries (DvkMicroHole, DvkDecod and
// its fonts, Gyrolib) beside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "MhPrintedFakes.h"
#include "QxApi.h"
#include "QxApiReads.h"
#include "QxApiTasks.h"
#include "QxApiTestSupport.h"
#include "QxSimulatedQx31.h"
#include "QxUsb.h"
#include "QxWin.h"

namespace {

// Where the simulator punches: 1.5 inch from the left edge, the lowest
// holes 1 inch above the cheque's bottom edge, five characters.
constexpr float kRegionMm[4] = {36.0f, 23.4f, 18.0f, 7.0f};

// A region request together with the buffers its answer is written into. The inner structure
// points at front and rear of this same object, so pass it by reference: a copy would still point
// into the original's buffers.
struct Region {
    MicroHoleRegion r{};
    char front[64] = {};
    char rear[64] = {};
    Region() {
        std::memcpy(r.region, kRegionMm, sizeof r.region);
        // Neither of the verdicts 0 and 1, so a read that gives no verdict can be recognised
        // afterwards.
        r.authentic = -1;
        r.frontText = front;
        r.frontTextSize = sizeof front;
        r.rearText = rear;
        r.rearTextSize = sizeof rear;
    }
};

// Runs each test against a simulated unit described by a scenario file. The simulator is chosen
// through environment variables, which belong to the whole process, so what Start() sets
// TearDown() has to take back.
class MicroHoleQx31 : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so all of them share the library as restarted
    // in that folder.
    static void SetUpTestSuite() { RestartLibraryIn(QxTestBinDir()); }

    // Writes the scenario, selects the simulator and connects. The order matters: file and
    // variables must be in place before the backend is reset and the connect looks for a unit. A
    // skip or a fatal failure in here returns from Start() alone, so a caller has to ask
    // HasFatalFailure() or IsSkipped() before going on. It may be called again in the same test
    // after TearDown().
    void Start(const std::string &documents) {
        scenario_ = testing::TempDir() + "qx_microhole_" + std::to_string(GetCurrentProcessId()) + ".txt";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the simulator can read it.
        std::ofstream(scenario_) << "seed 5\n" << documents;
        QxUsbSetSimulatorFolder(QxTestBinDir().c_str());
        setenv("QX_SIMULATOR", "QX31", 1);
        setenv("QX_SIMULATOR_SCENARIO", scenario_.c_str(), 1);
        QxUsbResetBackend();
        SHORT h = 99;
        const int32_t reply = QXConnect(nullptr, nullptr, 31, &h);
        if (reply == QX_INVALID_CONNECTION)
            GTEST_SKIP() << "the QX31 driver is not in this build";
        ASSERT_EQ(reply, 0);
    }

    void TearDown() override {
        // Repeats until a disconnect no longer succeeds. Some tests call TearDown() themselves and
        // the framework then calls it once more; on that second pass the loop ends at once and the
        // remaining steps find nothing to undo.
        while (QXDisconnect(0, nullptr) == 0) {
        }
        QxUsbResetBackend();
        unsetenv("QX_SIMULATOR");
        unsetenv("QX_SIMULATOR_SCENARIO");
        std::remove(scenario_.c_str());
    }

    // One document: handled with CodeLine 6, then read and judged.
    int32_t HandleAndJudge(Region &region) {
        int32_t reply = QXDocHandle(0, nullptr, 0, 0, 6, 'X', 5, 0, 1, 'W', 0, nullptr, 0, nullptr);
        if (reply != 0) return 1000 + reply;
        HANDLE front = nullptr, rear = nullptr;
        reply = QXReadImageMH(0, nullptr, 0, 'X', 0, 0, &front, &rear, nullptr, nullptr, 1, 0, 1, &region.r);
        // Images are released whatever the reply, and the null test covers a refused read that
        // handed none out.
        if (front) QXFreeImage(nullptr, &front);
        if (rear) QXFreeImage(nullptr, &rear);
        return reply;
    }

    std::string scenario_;
};

TEST_F(MicroHoleQx31, PunchedTextOnBothSidesIsAuthentic) {
    // Each line stands for one cheque, and the table of wants below follows the same order.
    Start("document microholes=M0124\n"
          "document microholes=M0124 fake-holes\n"
          "document microholes=M0124 pattern=none\n"
          "document microholes=M0124 pattern=rear skew=0.6\n");
    struct Want {
        const char *name;
        int32_t reply;
        int authentic;
        const char *text;
    } wants[] = {{"punched, ladder on the front", 0, 1, "M0124"},
                 {"printed dots", 0, 0, "M0124"},
                 // Only matched characters would judge it: refused, no region read.
                 {"no ladder", -1505, -1, ""},
                 {"ladder on the rear, skewed", 0, 1, "M0124"}};
    for (const auto &w : wants) {
        SCOPED_TRACE(w.name);
        // A new region for each cheque, so that text or a verdict from the one before cannot
        // satisfy the checks.
        Region region;
        EXPECT_EQ(HandleAndJudge(region), w.reply);
        EXPECT_STREQ(region.front, w.text);
        EXPECT_STREQ(region.rear, w.text);
        EXPECT_EQ(region.r.authentic, w.authentic);
    }
}

// Runs whose documents the kit judges as it hands them over: CodeLine 7
// (MICR and holes) and 77.
TEST_F(MicroHoleQx31, RunsJudgeEveryDocument) {
    // Both code line settings must give the same texts and verdicts, so a single list of
    // expectations serves them.
    for (int16_t codeLine : {7, 77}) {
        SCOPED_TRACE(codeLine);
        Start("documents 2 microholes=M0124\n"
              "document microholes=M0124 fake-holes\n"
              "document microholes=M0124 pattern=rear\n");
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_EQ(QXAutoDocHandle(0, nullptr, 0, 0, codeLine, 5, 0, 1, 4, 0, 'X', 0, 5, "", "", 0, 0, 0, 0, 0, 0, 0,
                                  0, 0, 0, 'G', 0, nullptr, nullptr, nullptr),
                  0);
        // The three scenario lines make four cheques, because the first stands for two: punched,
        // punched, printed dots, and punched with the ladder on the rear, hence 1, 1, 0, 1.
        const int authentic[4] = {1, 1, 0, 1};
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            Region region;
            HANDLE front = nullptr, back = nullptr;
            int32_t nrDoc = 0;
            char codeline[256] = "";
            const int32_t reply = QXGetDocDataMH(0, nullptr, &nrDoc, nullptr, nullptr, nullptr, nullptr, &front, &back,
                                                 nullptr, nullptr, codeline, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, 1, 0, 1, &region.r);
            EXPECT_EQ(reply, 0);
            EXPECT_NE(front, nullptr);
            EXPECT_NE(back, nullptr);
            EXPECT_STREQ(region.front, "M0124");
            EXPECT_STREQ(region.rear, "M0124");
            EXPECT_EQ(region.r.authentic, authentic[i]);
            // The null checks above do not stop the test, so either image may still be missing
            // here.
            for (HANDLE *image : {&front, &back})
                if (*image != nullptr) QXFreeImage(nullptr, image);
        }
        // Disconnects and removes the scenario, so that the next round's Start() connects to a
        // unit with a fresh pile of cheques.
        TearDown();
    }
}


// A document stored by an application: saved by the kit to a BMP file and
// read back later, the file header dropped.
HANDLE ReadBackBmp(const std::string &path) {
    // Returns the file's contents from the info header on, in memory that the caller releases with
    // GlobalFree. Null means that the file was missing, held no more than a file header, or that
    // the memory ran out. The file is deleted in each of these cases.
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    if (bytes.size() <= sizeof(BITMAPFILEHEADER)) return nullptr;
    HGLOBAL dib = GlobalAlloc(GMEM_FIXED, bytes.size() - sizeof(BITMAPFILEHEADER));
    if (dib) std::memcpy(dib, bytes.data() + sizeof(BITMAPFILEHEADER), bytes.size() - sizeof(BITMAPFILEHEADER));
    return dib;
}

// Cheques handed out at 200 dpi (scan mode 5) and at 300 (21), judged live
// and again from their files.
TEST_F(MicroHoleQx31, StoredImagesAreJudgedAsLive) {
    for (int16_t scanMode : {5, 21}) {
        SCOPED_TRACE(scanMode);
        Start("document microholes=M0124\n"
              "document microholes=M0124 pattern=rear skew=0.6\n"
              "document microholes=M0124 fake-holes\n");
        if (HasFatalFailure() || IsSkipped()) return;
        // Verdicts in the order of the scenario lines; the live and the stored pair of each cheque
        // are both held against the same value.
        const int authentic[3] = {1, 1, 0};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(QXDocHandle(0, nullptr, 0, 0, 6, 'X', scanMode, 0, 1, 'W', 0, nullptr, 0, nullptr), 0);
            Region live;
            HANDLE front = nullptr, rear = nullptr;
            EXPECT_EQ(QXReadImageMH(0, nullptr, 0, 'X', 0, 0, &front, &rear, nullptr, nullptr, 1, 0, 1, &live.r), 0);
            EXPECT_EQ(live.r.authentic, authentic[i]);
            ASSERT_NE(front, nullptr);
            ASSERT_NE(rear, nullptr);
            // BMP headers give the resolution in pixels per metre: 200 / 0.0254 is 7874 and 300 /
            // 0.0254 is 11811, both rounded.
            EXPECT_EQ(static_cast<BITMAPINFOHEADER *>(front)->biXPelsPerMeter, scanMode == 5 ? 7874 : 11811);
            // The process id keeps test programs running side by side from overwriting each
            // other's files.
            const std::string base = testing::TempDir() + "qx_mh_stored_" + std::to_string(GetCurrentProcessId());
            EXPECT_EQ(QXSaveDIB(nullptr, front, (base + "_f.bmp").c_str()), 0);
            EXPECT_EQ(QXSaveDIB(nullptr, rear, (base + "_r.bmp").c_str()), 0);
            // The live images are gone before the stored ones are judged, so the second verdict
            // has to come from the files.
            QXFreeImage(nullptr, &front);
            QXFreeImage(nullptr, &rear);
            HANDLE storedFront = ReadBackBmp(base + "_f.bmp"), storedRear = ReadBackBmp(base + "_r.bmp");
            ASSERT_NE(storedFront, nullptr);
            ASSERT_NE(storedRear, nullptr);
            Region stored;
            EXPECT_EQ(QXReadMicroHolesCodelines(nullptr, storedFront, storedRear, 1, 0, 1, &stored.r), 0);
            EXPECT_STREQ(stored.front, "M0124");
            EXPECT_STREQ(stored.rear, "M0124");
            EXPECT_EQ(stored.r.authentic, authentic[i]);
            // These blocks came from GlobalAlloc in ReadBackBmp, not from the kit, so they are
            // released with GlobalFree and not QXFreeImage.
            GlobalFree(storedFront);
            GlobalFree(storedRear);
        }
        TearDown();
    }
}

// An 8-bit DIB of a raster whose top row comes first.
HANDLE GreyDib(const std::vector<uint8_t> &grey, int width, int height, int dpi) {
    // DIB rows are padded to a multiple of four bytes: a width of 1001 gives a stride of 1004,
    // while a width of 1000 stays as it is.
    const size_t stride = (size_t(width) + 3) & ~size_t(3);
    const size_t head = sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD);
    // Header, palette and rows share one block. Zeroed memory leaves the compression field at 0,
    // meaning uncompressed, and the padding bytes at 0. With GMEM_FIXED the handle is the address
    // itself, so it can be used as a pointer directly. The caller frees it.
    auto *h = static_cast<BITMAPINFOHEADER *>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, head + stride * size_t(height)));
    if (!h) return nullptr;
    h->biSize = sizeof(BITMAPINFOHEADER);
    h->biWidth = width;
    // A positive height means that the bottom row is stored first.
    h->biHeight = height;
    h->biPlanes = 1;
    h->biBitCount = 8;
    h->biSizeImage = static_cast<DWORD>(stride * size_t(height));
    // Any dpi other than 200 is recorded as 300, so callers must pass one of these two.
    h->biXPelsPerMeter = h->biYPelsPerMeter = dpi == 200 ? 7874 : 11811;
    h->biClrUsed = 256;
    auto *palette = reinterpret_cast<RGBQUAD *>(h + 1);
    // Entry i is grey level i, so a pixel's byte is its brightness.
    for (int i = 0; i < 256; ++i) palette[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    uint8_t *rows = reinterpret_cast<uint8_t *>(h) + head;
    // Turns the raster upside down to suit the bottom-up layout: with a height of 100, source row
    // 0 goes to stored row 99 and source row 99 to stored row 0.
    for (int y = 0; y < height; ++y)
        std::memcpy(rows + size_t(height - 1 - y) * stride, grey.data() + size_t(y) * size_t(width), size_t(width));
    return h;
}

// Fakes printed by ImageMagick, not by the simulator, given to the kit as
// an application would give stored images.
TEST_F(MicroHoleQx31, DotsPrintedByAnImageToolAreNotAuthentic) {
    Start("document\n");  // binds the recogniser
    if (HasFatalFailure() || IsSkipped()) return;
    // Without a ladder the read is refused with -1505 and gives no text. With one it succeeds and
    // finds four characters on each side, yet judges them not authentic. Ink and resolution are
    // varied within both groups.
    struct Case {
        const char *ink;
        int dpi;
        bool ladder;
        int32_t reply;
        int authentic;
        size_t characters;  // read on each side
    } cases[] = {{"black", 200, false, -1505, -1, 0},
                 {"gray(45%)", 300, false, -1505, -1, 0},
                 {"black", 300, true, 0, 0, 4},
                 {"gray(45%)", 200, true, 0, 0, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ink) + " " + std::to_string(c.dpi) + (c.ladder ? " ladder" : ""));
        mhfake::Sheet sheet;
        std::string command;
        ASSERT_TRUE(mhfake::Print(testing::TempDir(), c.ink, c.dpi, c.ladder, sheet, command)) << command;
        HANDLE front = GreyDib(sheet.front, sheet.width, sheet.height, c.dpi);
        HANDLE back = GreyDib(sheet.back, sheet.width, sheet.height, c.dpi);
        ASSERT_NE(front, nullptr);
        ASSERT_NE(back, nullptr);
        Region region;
        // The printed sheets have their characters in another place than the simulator's cheques,
        // so the default rectangle is replaced.
        std::memcpy(region.r.region, mhfake::kRegionMm, sizeof region.r.region);
        EXPECT_EQ(QXReadMicroHolesCodelines(nullptr, front, back, 1, 0, 1, &region.r), c.reply);
        EXPECT_EQ(region.r.authentic, c.authentic);
        // Only the number of characters is compared here, not which ones were recognised.
        EXPECT_EQ(std::strlen(region.front), c.characters);
        EXPECT_EQ(std::strlen(region.rear), c.characters);
        GlobalFree(front);
        GlobalFree(back);
    }
}

} // namespace

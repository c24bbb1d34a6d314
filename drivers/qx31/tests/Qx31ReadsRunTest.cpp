// Image reads of QX31 runs with the built readers: a PDF417 symbol on a
// cheque through the reader's file entry and, where only its DIB entry
// exists, through that; the OCR window outlined when the region display
// is on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Qx31FrontSupport.h"
#include "Qx31Loop.h"
#include "Qx31Raw.h"
#include "QxSim.h"
#include "QxWin.h"
#include "TaskRead.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

namespace fs = std::filesystem;

namespace {

HMODULE SimModule() {
    static HMODULE module = LoadLibraryA((TestBinDir() + "/QxSim.dll").c_str());
    return module;
}

class Qx31ReadsRun : public Qx31Front {
protected:
    void SetUp() override { Bind(TestBinDir()); }
    void TearDown() override {
        SetRegionDisplay(0);
        Qx31LoopForget();
        Qx31Front::TearDown();
        Bind(TestBinDir());
        std::error_code ec;
        if (!linked_.empty())
            fs::remove_all(linked_, ec);
    }
    static void Bind(const std::string &folder) {
        QxLibrariesUnloadAll();
        QxProcessDetach();
        QxProcessAttach(folder.c_str());
        CaricamentoLibrerie();
    }
    // The kit's folder with the PDF417 reader that has only its DIB entry.
    std::string DibOnlyFolder() {
        linked_ = testing::TempDir() + "qx31_pdfdib_" + std::to_string(getpid());
        LinkKitWith(linked_.string(), "libDVKPdf.so", std::string(QX_PDF_DIB_ONLY_DIR) + "/libDVKPdf.so");
        return linked_.string();
    }
    // A 6-inch cheque with the symbol printed in its middle, pushed first
    // into the feeder.
    void PushSymbol(const std::vector<std::vector<uint8_t>> &rows) {
        constexpr int kLines = 1800, kModule = 4, kRowHeight = 12;
        pixels_.assign(static_cast<size_t>(kLines) * kQx31LinePixels, 228);
        PaintModules(pixels_, kQx31LinePixels, rows, 400, 500, kModule, kRowHeight, 16);
        QxSimDocumentImage doc{};
        doc.lines = kLines;
        doc.front = pixels_.data();
        auto push = reinterpret_cast<INT (*)(INT, const QxSimDocumentImage *)>(
            GetProcAddress(SimModule(), "QxSimPushDocument"));
        ASSERT_NE(push, nullptr);
        ASSERT_EQ(push(0, &doc), 0);
    }
    // One document of a run: 300 dpi and 256 greys, the images handed out.
    int32_t RunOne(int16_t codeLine, char *barcode, char *codelineSW, HANDLE *front) {
        const int32_t start = QX31_AutoDocHandle(nullptr, 0, 0, codeLine, 21, 1, 0, 'X', 5, nullptr, nullptr, -1.0f,
                                                 0.0f, -1.0f, 10.5f, 10, 0, 0, 'G', 0, 0, 1, nullptr, nullptr, nullptr);
        if (start != 0)
            return start;
        HANDLE back = nullptr;
        int32_t nrDoc = 0;
        const int32_t rc = QX31_GetDocData(nullptr, 'W', &nrDoc, nullptr, nullptr, nullptr, nullptr, front, &back,
                                           nullptr, nullptr, codelineSW, nullptr, barcode, nullptr, nullptr, nullptr,
                                           nullptr);
        if (back != nullptr)
            GlobalFree(back);
        int32_t reply = 0;
        QX31_Wait(nullptr, &reply, nullptr);
        return rc;
    }
    std::vector<uint8_t> pixels_;
    fs::path linked_;
};

TEST_F(Qx31ReadsRun, CodeLine2FillsBarCodeThroughEitherEntryOfThePdf417Reader) {
    const std::string text = "QX31 PDF417 0042";
    const auto rows = ZintRows("-b 55 --secure=2 -d '" + text + "'");
    ASSERT_FALSE(rows.empty());
    for (bool dibOnly : {false, true}) {
        SCOPED_TRACE(dibOnly ? "DIB entry" : "file entry");
        if (dibOnly)
            Bind(DibOnlyFolder());
        StartUnit("documents 1\n");
        PushSymbol(rows);
        char barcode[256] = {}, sw[256] = {};
        HANDLE front = nullptr;
        EXPECT_EQ(RunOne(2, barcode, sw, &front), 0);
        EXPECT_EQ(std::string(barcode), text);
        if (front != nullptr)
            GlobalFree(front);
        Qx31LoopForget();
        Qx31Front::TearDown();
    }
}

// Palette entry 0 made red, and the pixels of that entry.
size_t MarkedPixels(HANDLE image, bool *red) {
    const auto *h = static_cast<const BITMAPINFOHEADER *>(GlobalLock(image));
    const auto *palette = reinterpret_cast<const RGBQUAD *>(reinterpret_cast<const uint8_t *>(h) + h->biSize);
    *red = palette[0].rgbRed == 255 && palette[0].rgbGreen == 0 && palette[0].rgbBlue == 0;
    const uint8_t *px = reinterpret_cast<const uint8_t *>(h) + h->biSize + 256 * sizeof(RGBQUAD);
    const size_t row = (static_cast<size_t>(h->biWidth) + 3) / 4 * 4;
    size_t n = 0;
    for (size_t i = 0; i < row * static_cast<size_t>(h->biHeight); ++i)
        n += px[i] == 0;
    GlobalUnlock(image);
    return n;
}

TEST_F(Qx31ReadsRun, BarcodeRunsOutlineTheRegionsTheReaderLocalises) {
    // A Code 128 symbol: its one row of modules, 40 rows high.
    auto rows = ZintRows("-b 20 -d 'QX31 0042'");
    ASSERT_FALSE(rows.empty());
    rows.resize(1);
    rows.resize(40, rows[0]);
    size_t marked[2] = {};
    for (int display : {0, 1}) {
        SCOPED_TRACE(display);
        SetRegionDisplay(display);
        StartUnit("documents 1\n");
        PushSymbol(rows);
        char barcode[256] = {}, sw[256] = {};
        HANDLE front = nullptr;
        // The whole image: the reader finds the symbol itself.
        const int32_t start = QX31_AutoDocHandle(nullptr, 0, 0, 52, 21, 1, 0, 'X', 5, nullptr, nullptr, 0.0f, 0.0f,
                                                 0.0f, 0.0f, 10, 0, 0, 'G', 0, 0, 1, nullptr, nullptr, nullptr);
        ASSERT_EQ(start, 0);
        HANDLE back = nullptr;
        int32_t nrDoc = 0;
        // The reader reads no empty window (its reply stays in the
        // record); the outline is the localisation's.
        QX31_GetDocData(nullptr, 'W', &nrDoc, nullptr, nullptr, nullptr, nullptr, &front, &back, nullptr, nullptr, sw,
                        nullptr, barcode, nullptr, nullptr, nullptr, nullptr);
        int32_t reply = 0;
        QX31_Wait(nullptr, &reply, nullptr);
        ASSERT_NE(front, nullptr);
        bool red = false;
        marked[display] = MarkedPixels(front, &red);
        EXPECT_EQ(red, display == 1);
        GlobalFree(front);
        if (back != nullptr)
            GlobalFree(back);
        Qx31LoopForget();
        Qx31Front::TearDown();
    }
    // The outline of the symbol: at least its two long edges.
    EXPECT_GE(marked[1], marked[0] + 2 * 40 * 4);
}

TEST_F(Qx31ReadsRun, OcrWindowIsOutlinedWhenTheRegionDisplayIsOn) {
    for (int display : {0, 1}) {
        SCOPED_TRACE(display);
        SetRegionDisplay(display);
        StartUnit("document e13b\n");
        char barcode[256] = {}, sw[256] = {};
        HANDLE front = nullptr;
        EXPECT_EQ(RunOne(69, barcode, sw, &front), 0);
        ASSERT_NE(front, nullptr);
        const auto *h = static_cast<const BITMAPINFOHEADER *>(GlobalLock(front));
        ASSERT_EQ(h->biBitCount, 8);
        const auto *palette = reinterpret_cast<const RGBQUAD *>(reinterpret_cast<const uint8_t *>(h) + h->biSize);
        const uint8_t *px = reinterpret_cast<const uint8_t *>(h) + h->biSize + 256 * sizeof(RGBQUAD);
        const int32_t width = h->biWidth, row = (width + 3) / 4 * 4;
        // The band: x 16 (the 48-pixel margin and 16 more), the first 126
        // stored rows (10.5 mm gives 42 rows, three times that at 300 dpi).
        const int32_t x0 = 16, x1 = width - 49, y1 = 125;
        const uint8_t corners[4] = {px[x0], px[x1], px[static_cast<size_t>(y1) * row + x0],
                                    px[static_cast<size_t>(y1) * row + x1]};
        for (uint8_t c : corners)
            EXPECT_EQ(c == 0, display == 1);
        EXPECT_EQ(palette[0].rgbRed == 255 && palette[0].rgbGreen == 0 && palette[0].rgbBlue == 0, display == 1);
        GlobalUnlock(front);
        GlobalFree(front);
        Qx31LoopForget();
        Qx31Front::TearDown();
    }
}

} // namespace

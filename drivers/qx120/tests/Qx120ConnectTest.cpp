// Connect, identify and disconnect a QX120 over USB through the export
// frame, against the simulated unit.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Qx120Front.h"
#include "Qx120Doc.h"
#include "Qx120Service.h"
#include "Qx120SimFixture.h"
#include "QxApi.h"
#include "QxUsb.h"
#include "QxWin.h"
#include "SimQx120.h"
#include "SimQx120Ip.h"
#include "SimScenario.h"

class Qx120Connect : public Qx120Sim {
protected:
    // A unit of the variant from the scenario, connected, with its first
    // document fed for both sides in colour (scan mode 11).
    void ColourDocument(const std::string &scenario, int16_t variant, qxsim::Scenario &parsed, SHORT &h,
                        int32_t &nr);
};

TEST_F(Qx120Connect, ConnectTwiceThenTwoDisconnectsClose) {
    Start();
    SHORT h = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX120, &h), 0);
    EXPECT_EQ(h, 1);
    SHORT again = -1;
    EXPECT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX120, &again), 5);
    EXPECT_EQ(again, 1);
    EXPECT_EQ(Qx120().openCount, 2);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
    EXPECT_EQ(Qx120().openCount, 1);
    EXPECT_EQ(Qx120().unitOpened, 0);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
    EXPECT_EQ(Qx120().openCount, 0);
    // Closed: the driver answers -30 itself.
    EXPECT_EQ(QX120_Close(nullptr, 'S'), -30);
}

TEST_F(Qx120Connect, IdentifyReportsTheUnit) {
    Start();
    SHORT h = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX120, &h), 0);
    char s1[16] = {}, s2[32] = {}, s4[32] = {}, s5[32] = {}, s7[32] = {}, s8[32] = {};
    ASSERT_EQ(QXUnitIdentify(h, nullptr, s1, s2, nullptr, s4, s5, nullptr, s7, s8, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
              0);
    EXPECT_EQ(s1[0], 'D');
    EXPECT_EQ(static_cast<uint8_t>(s1[1]), 0x0D);
    EXPECT_STREQ(s2, "QX120USBA1");
    EXPECT_STREQ(s4, "2026/11/02");
    // No serial number on the plain USB variant.
    EXPECT_STREQ(s5, "");
    EXPECT_EQ(Qx120().features.variant, 121);
    EXPECT_EQ(Qx120().freePerifMemory, 0x800000);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

TEST_F(Qx120Connect, ColourUnitReportsItsOwnIdAndSmallerMemory) {
    Start("unit product=QX120COLOR\n");
    ASSERT_EQ(QX120_Open(nullptr, nullptr, 'S'), 0);
    EXPECT_EQ(Qx120().features.variant, 124);
    EXPECT_STREQ(Qx120().productId, "QX120/4_");
    char pid[16] = {};
    EXPECT_EQ(QX120_Identify(nullptr, 'S', nullptr, pid, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(pid, "QX120/4_");
    EXPECT_EQ(QX120_Close(nullptr, 'S'), 0);
}

TEST_F(Qx120Connect, NoUnitOnTheBus) {
    Start();
    setenv("QX_SIMULATOR", "QX31", 1);
    QxUsbResetBackend();
    EXPECT_EQ(QX120_Open(nullptr, nullptr, 'S'), -3);
    EXPECT_EQ(Qx120().openCount, 0);
}

TEST_F(Qx120Connect, BusyDriverAnswersMinus11) {
    Start();
    Qx120().busy.store(1);
    EXPECT_EQ(QX120_Open(nullptr, nullptr, 'S'), -11);
    Qx120().busy.store(0);
}

namespace {

struct DocCall {
    SHORT stamp = 0, validate = 0, codeline = 1;
    CHAR side = 'X';
    SHORT scanMode = 5, feeder = 0, sorter = 1, wait = 'W', beep = 0;
};

QX_Reply Doc(SHORT h, const DocCall &c, int32_t *nr) {
    return QXDocHandle(h, nullptr, c.stamp, c.validate, c.codeline, c.side, c.scanMode, c.feeder, c.sorter, c.wait,
                       c.beep, nr, 0, nullptr);
}

} // namespace

TEST_F(Qx120Connect, DocumentCodelineIsTheOnePrinted) {
    Start("document codeline=\"<123456< :021000021: 87654321<\"\ndocument codeline=\"<000777<\"\n");
    SHORT h = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX120, &h), 0);
    int32_t nr = 0;
    const int32_t first = Qx120().nrDoc;
    const int slot = first % kQx120RingSize;
    ASSERT_EQ(Doc(h, DocCall{}, &nr), 0);
    EXPECT_EQ(nr, first);
    char codeline[64] = {};
    SHORT len = sizeof codeline;
    ASSERT_EQ(QXReadCodeline(h, nullptr, codeline, &len, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(codeline, "<123456< :021000021: 87654321<");
    EXPECT_EQ(len, 30);
    // 1200 lines at 200 dpi: one stretch of the unit's memory holds both sides.
    const Qx120InfoDoc &d = Qx120().infoDoc[slot];
    EXPECT_EQ(d.NrDoc, first);
    EXPECT_EQ(d.DocState, 1);
    EXPECT_EQ(d.StartAddressFront, 0u);
    EXPECT_EQ(d.NrBytesImageFront, 1200u * 848u);
    EXPECT_EQ(Qx120().freePerifMemory, 0x800000 - 1200 * 848);

    // A codeline that does not fit is cut, terminated, and answers 2.
    ASSERT_EQ(Doc(h, DocCall{}, &nr), 0);
    EXPECT_EQ(nr, first + 1);
    char small[5] = {'x', 'x', 'x', 'x', 'x'};
    len = sizeof small;
    EXPECT_EQ(QXReadCodeline(h, nullptr, small, &len, nullptr, nullptr, nullptr, nullptr), 2);
    EXPECT_STREQ(small, "<000");
    EXPECT_EQ(Qx120().infoDoc[slot + 1].StartAddressFront, 1200u * 848u);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

TEST_F(Qx120Connect, DocumentArgumentsAreCheckedBeforeTheUnit) {
    Start();
    SHORT h = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX120, &h), 0);
    struct Case {
        DocCall call;
        int reply;
    };
    auto with = [](auto f) {
        DocCall c;
        f(c);
        return c;
    };
    const Case cases[] = {
        {with([](DocCall &c) { c.stamp = 4; }), -39},
        {with([](DocCall &c) { c.validate = 3; }), -41},
        {with([](DocCall &c) { c.codeline = 7; }), -42},
        {with([](DocCall &c) { c.side = 'Q'; }), -33},
        {with([](DocCall &c) { c.scanMode = 7; }), -44},
        {with([](DocCall &c) { c.feeder = 2; }), -46},
        {with([](DocCall &c) { c.sorter = 2; }), -47},
        {with([](DocCall &c) { c.wait = 'Z'; }), -40},
        {with([](DocCall &c) { c.beep = 2; }), -45},
    };
    int32_t nr = 0;
    const int32_t before = Qx120().nrDoc;
    for (const Case &c : cases)
        EXPECT_EQ(QX120_DocHandle(nullptr, c.call.stamp, c.call.validate, c.call.codeline, c.call.side,
                                  c.call.scanMode, c.call.feeder, c.call.sorter, c.call.wait, c.call.beep, &nr, 0,
                                  nullptr, 0),
                  c.reply);
    EXPECT_EQ(QX120_DocHandle(nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 0, nullptr, 0, nullptr, 0), -43);
    EXPECT_EQ(Qx120().nrDoc, before);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

TEST_F(Qx120Connect, FeederEmptyInGAndTooLittleUnitMemory) {
    Start("documents 1\n");
    ASSERT_EQ(QX120_Open(nullptr, nullptr, 'S'), 0);
    int32_t nr = 0;
    ASSERT_EQ(QX120_DocHandle(nullptr, 0, 0, 1, 'X', 5, 0, 1, 'G', 0, &nr, 0, nullptr, 0), 0);
    EXPECT_EQ(QX120_DocHandle(nullptr, 0, 0, 1, 'X', 5, 0, 1, 'G', 0, &nr, 0, nullptr, 0), 1);
    Qx120().freePerifMemory = 0x258000 - 1;
    EXPECT_EQ(QX120_DocHandle(nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 0, &nr, 0, nullptr, 0), 11);
    EXPECT_EQ(QX120_Close(nullptr, 'S'), 0);
}

TEST_F(Qx120Connect, ImagesAreTheUnitsScanLinesUpright) {
    const std::string scenario = "document codeline=\"<000123<\" lines=1500\n";
    qxsim::Scenario parsed;
    SHORT h = -1;
    ASSERT_NO_FATAL_FAILURE(Connect(scenario, parsed, h));
    const qxsim::DocumentImage source = qxsim::renderDocument(parsed.documents.at(0));
    uint32_t lines = 0;
    const std::vector<uint8_t> front = qxsim::qx120Plane(source, 'F', &lines);
    const std::vector<uint8_t> rear = qxsim::qx120Plane(source, 'B', &lines);
    ASSERT_EQ(lines, 1000u);
    int32_t nr = 0;
    ASSERT_EQ(Doc(h, DocCall{}, &nr), 0);
    HANDLE f = nullptr, b = nullptr;
    ASSERT_EQ(QXReadImage(h, nullptr, 0, 'X', 0, nr, &f, &b, nullptr, nullptr), 0);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(b, nullptr);
    // Both sides come out as the source shows them: column k is the
    // source's column k, row m its row m from the bottom.
    for (auto [image, plane, isFront] : {std::tuple{f, &front, true}, std::tuple{b, &rear, false}}) {
        const auto *hdr = static_cast<const BITMAPINFOHEADER *>(image);
        ASSERT_EQ(hdr->biWidth, 1000);
        ASSERT_EQ(hdr->biHeight, 848);
        ASSERT_EQ(hdr->biBitCount, 8);
        const auto *px = static_cast<const uint8_t *>(image) + 40 + 1024;
        int wrong = 0;
        for (uint32_t k = 0; k < 1000; ++k)
            for (uint32_t m = 0; m < 848; ++m)
                wrong += px[m * 1000 + k] != (*plane)[k * 848 + m];
        EXPECT_EQ(wrong, 0) << (isFront ? "front" : "rear");
    }
    // The same front as the IP unit's: its raw column i is image column
    // W - 1 - i, row k its byte k.
    const qxsim::Qx120IpImage ip = qxsim::qx120IpImage(source, 'F', 5);
    ASSERT_EQ(ip.columns, 1000u);
    {
        const auto *px = static_cast<const uint8_t *>(f) + 40 + 1024;
        const uint8_t *cols = ip.block.data() + 40 + 1024;
        int wrong = 0;
        for (uint32_t i = 0; i < 1000; ++i)
            for (uint32_t m = 0; m < 848; ++m)
                wrong += px[m * 1000 + (999 - i)] != cols[static_cast<size_t>(i) * ip.columnPixels + m];
        EXPECT_EQ(wrong, 0) << "front against the IP unit's";
    }
    QXFreeImage(nullptr, &f);
    QXFreeImage(nullptr, &b);
    // Both sides read: the stretch is free again, and the document is gone.
    EXPECT_EQ(Qx120().freePerifMemory, 0x800000);
    EXPECT_EQ(QXReadImage(h, nullptr, 0, 'F', 0, nr + 7, &f, nullptr, nullptr, nullptr), -20);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

namespace {

// The front DIB of a document against the unit's own scan lines, at full
// (step 1) or half (step 2) resolution.
int WrongPixels(HANDLE image, const std::vector<uint8_t> &plane, uint32_t lines, uint32_t step) {
    const auto *hdr = static_cast<const BITMAPINFOHEADER *>(image);
    const uint32_t n = (lines / step) & ~3u, height = 848 / step;
    if (static_cast<uint32_t>(hdr->biWidth) != n || static_cast<uint32_t>(hdr->biHeight) != height)
        return -1;
    const auto *px = static_cast<const uint8_t *>(image) + 40 + 1024;
    int wrong = 0;
    for (uint32_t k = 0; k < n; ++k)
        for (uint32_t m = 0; m < height; ++m)
            wrong += px[m * n + (n - 1 - k)] != plane[(k * step) * 848 + m * step];
    return wrong;
}

} // namespace

TEST_F(Qx120Connect, DocumentWrappingTheFourMegabyteMemoryReadsWhole) {
    const std::string scenario = "unit product=QX120/3_A1\ndocuments 2 lines=6000\n";
    qxsim::Scenario parsed;
    SHORT h = -1;
    ASSERT_NO_FATAL_FAILURE(Connect(scenario, parsed, h));
    EXPECT_EQ(Qx120().features.memorySize, 0x400000);
    for (int i = 0; i < 2; ++i) {
        int32_t nr = 0;
        DocCall call;
        call.side = 'F';
        ASSERT_EQ(Doc(h, call, &nr), 0) << i;
        const Qx120InfoDoc &d = Qx120().infoDoc[nr % kQx120RingSize];
        if (i == 1) {
            // Starts near the end of the memory and ends near its beginning.
            EXPECT_EQ(d.StartAddressFront, 4000u * 848u);
            EXPECT_EQ(d.EndAddressFront, 2u * 4000u * 848u - 0x400000u);
        }
        EXPECT_EQ(d.NrBytesImageFront, 4000u * 848u);
        HANDLE f = nullptr;
        ASSERT_EQ(QXReadImage(h, nullptr, 0, 'F', 0, nr, &f, nullptr, nullptr, nullptr), 0);
        uint32_t lines = 0;
        const auto plane = SentFront(qxsim::qx120Plane(qxsim::renderDocument(parsed.documents.at(i)), 'F', &lines), 848);
        EXPECT_EQ(WrongPixels(f, plane, lines, 1), 0) << i;
        QXFreeImage(nullptr, &f);
        // One side asked for, one read: the stretch is free again.
        EXPECT_EQ(Qx120().freePerifMemory, 0x400000);
    }
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

TEST_F(Qx120Connect, HundredDpiGreyIsEverySecondLineAndPixel) {
    const std::string scenario = "document lines=1200\n";
    qxsim::Scenario parsed;
    SHORT h = -1;
    ASSERT_NO_FATAL_FAILURE(Connect(scenario, parsed, h));
    int32_t nr = 0;
    DocCall call;
    call.side = 'F';
    call.scanMode = 4;
    ASSERT_EQ(Doc(h, call, &nr), 0);
    HANDLE f = nullptr;
    ASSERT_EQ(QXReadImage(h, nullptr, 0, 'F', 0, nr, &f, nullptr, nullptr, nullptr), 0);
    uint32_t lines = 0;
    const auto plane = SentFront(qxsim::qx120Plane(qxsim::renderDocument(parsed.documents.at(0)), 'F', &lines), 848);
    EXPECT_EQ(WrongPixels(f, plane, lines, 2), 0);
    QXFreeImage(nullptr, &f);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

TEST_F(Qx120Connect, SixteenGreyScansAtBothResolutions) {
    const std::string scenario = "documents 2 lines=1200\n";
    qxsim::Scenario parsed;
    SHORT h = -1;
    ASSERT_NO_FATAL_FAILURE(Connect(scenario, parsed, h));
    for (int i = 0; i < 2; ++i) {
        const uint32_t step = i == 0 ? 1 : 2;  // mode 3 at 200 dpi, mode 2 at 100
        int32_t nr = 0;
        DocCall call;
        call.side = 'F';
        call.scanMode = i == 0 ? 3 : 2;
        ASSERT_EQ(Doc(h, call, &nr), 0);
        HANDLE f = nullptr;
        ASSERT_EQ(QXReadImage(h, nullptr, 0, 'F', 0, nr, &f, nullptr, nullptr, nullptr), 0);
        uint32_t lines = 0;
        const auto plane = SentFront(qxsim::qx120Plane(qxsim::renderDocument(parsed.documents.at(i)), 'F', &lines), 848);
        const auto *hdr = static_cast<const BITMAPINFOHEADER *>(f);
        const uint32_t n = lines / step, height = 848 / step, rowBytes = ((n + 7) & ~7u) / 2;
        ASSERT_EQ(static_cast<uint32_t>(hdr->biWidth), n);
        ASSERT_EQ(static_cast<uint32_t>(hdr->biHeight), height);
        ASSERT_EQ(hdr->biBitCount, 4);
        const auto *px = static_cast<const uint8_t *>(f) + 40 + 64;
        int wrong = 0;
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t c = n - 1 - k;
            for (uint32_t m = 0; m < height; ++m) {
                const uint8_t b = px[m * rowBytes + c / 2];
                const uint8_t v = (c & 1) != 0 ? (b & 0x0F) : (b >> 4);
                wrong += v != (plane[(k * step) * 848 + m * step] >> 4);
            }
        }
        EXPECT_EQ(wrong, 0) << "mode " << call.scanMode;
        QXFreeImage(nullptr, &f);
    }
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

TEST_F(Qx120Connect, DocumentSixBackAnswersMinus20) {
    qxsim::Scenario parsed;
    SHORT h = -1;
    ASSERT_NO_FATAL_FAILURE(Connect("documents 7 lines=300\n", parsed, h));
    int32_t nr[7] = {};
    DocCall call;
    call.codeline = 0;
    for (int32_t &n : nr)
        ASSERT_EQ(Doc(h, call, &n), 0);
    HANDLE f = nullptr;
    EXPECT_EQ(QXReadImage(h, nullptr, 0, 'F', 0, nr[0], &f, nullptr, nullptr, nullptr), -20);
    EXPECT_EQ(f, nullptr);
    ASSERT_EQ(QXReadImage(h, nullptr, 0, 'F', 0, nr[1], &f, nullptr, nullptr, nullptr), 0);
    QXFreeImage(nullptr, &f);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

TEST_F(Qx120Connect, CodelineType22GivesTheMicrAndTheOpticalText) {
    qxsim::Scenario parsed;
    SHORT h = -1;
    ASSERT_NO_FATAL_FAILURE(Connect("document codeline=\"<424242<\" lines=300\n", parsed, h));
    int32_t nr = 0;
    DocCall call;
    call.codeline = 22;
    ASSERT_EQ(Doc(h, call, &nr), 0);
    char micr[32] = {}, optical[32] = {};
    SHORT lenMicr = sizeof micr, lenOptical = sizeof optical;
    ASSERT_EQ(QXReadCodeline(h, nullptr, micr, &lenMicr, nullptr, nullptr, optical, &lenOptical), 0);
    EXPECT_STREQ(micr, "<424242<");
    EXPECT_STREQ(optical, "<424242<");
    EXPECT_EQ(lenMicr, 8);
    EXPECT_EQ(lenOptical, 8);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

namespace {

// The document's height in the unit's lines: above the highest bright
// sample of the first 474 lines only the dark transport lies.
uint32_t PaperHeight(const std::vector<uint8_t> &plane) {
    uint32_t top = 0;
    for (uint32_t k = 0; k < 474; ++k)
        for (uint32_t m = 0; m < 848; ++m)
            if (plane[k * 848 + m] > 102 && m + 1 > top)
                top = m + 1;
    return (top + 7) & ~7u;
}

} // namespace

// Clear-black 1 on the QX120USB: the unit sends only the document's height
// of each line, found from a preview of its first lines.
TEST_F(Qx120Connect, UnitSideCropReadsOnlyTheDocumentsHeight) {
    qxsim::Scenario parsed;
    SHORT h = -1;
    ASSERT_NO_FATAL_FAILURE(Connect("documents 2 lines=1500\n", parsed, h));
    ASSERT_EQ(Qx120().features.variant, 121);
    for (int i = 0; i < 2; ++i) {
        const int16_t mode = i == 0 ? 5 : 4;
        const uint32_t step = i == 0 ? 1 : 2;
        uint32_t lines = 0;
        const auto plane = SentFront(qxsim::qx120Plane(qxsim::renderDocument(parsed.documents.at(i)), 'F', &lines), 848);
        const uint32_t height = PaperHeight(plane);
        ASSERT_LT(height, 800u);
        ASSERT_GT(height, 400u);
        int32_t nr = 0;
        DocCall call;
        call.side = 'F';
        call.scanMode = mode;
        ASSERT_EQ(Doc(h, call, &nr), 0);
        Qx120InfoDoc &doc = Qx120().infoDoc[nr % kQx120RingSize];
        std::vector<uint8_t> raw(32u << 20);
        uint32_t length = 0, width = 0;
        ASSERT_EQ(ReadImage_Qx120(Qx120(), doc, 'F', raw.data(), &length, &width, 1), 0);
        EXPECT_EQ(width, height / step) << "mode " << mode;
        EXPECT_EQ(length, (lines / step) * (height / step)) << "mode " << mode;
        int wrong = 0;
        for (uint32_t k = 0; k < lines / step; ++k)
            for (uint32_t m = 0; m < width; ++m)
                wrong += raw[k * width + m] != plane[(k * step) * 848 + m * step];
        EXPECT_EQ(wrong, 0) << "mode " << mode;
        EXPECT_EQ(Qx120().freePerifMemory, 0x800000);
    }
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

TEST_F(Qx120Connect, CroppedImageThroughTheFrameIsAsHighAsThePaper) {
    qxsim::Scenario parsed;
    SHORT h = -1;
    ASSERT_NO_FATAL_FAILURE(Connect("document lines=1500\n", parsed, h));
    uint32_t lines = 0;
    const auto plane = SentFront(qxsim::qx120Plane(qxsim::renderDocument(parsed.documents.at(0)), 'F', &lines), 848);
    int32_t nr = 0;
    ASSERT_EQ(Doc(h, DocCall{}, &nr), 0);
    HANDLE f = nullptr, b = nullptr;
    ASSERT_EQ(QXReadImage(h, nullptr, 1, 'X', 0, nr, &f, &b, nullptr, nullptr), 0);
    const auto *hf = static_cast<const BITMAPINFOHEADER *>(f);
    EXPECT_LE(static_cast<uint32_t>(hf->biHeight), PaperHeight(plane));
    EXPECT_GT(hf->biWidth, 0);
    QXFreeImage(nullptr, &f);
    QXFreeImage(nullptr, &b);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

// Scan modes the unit does not have are scanned at 200 dpi in 256 greys
// and converted on the host, single documents too.
TEST_F(Qx120Connect, ConvertedScanModesOfSingleDocuments) {
    qxsim::Scenario parsed;
    SHORT h = -1;
    BindLibraries();
    ASSERT_NO_FATAL_FAILURE(Connect("documents 5 lines=900\n", parsed, h));
    struct Case {
        int16_t mode;
        int bits;
        int32_t pelsPerMeter;
    };
    const Case cases[] = {{1, 1, 7874}, {21, 8, 11811}, {31, 8, 9449}, {30, 4, 9449}, {34, 4, 4724}};
    for (const Case &c : cases) {
        int32_t nr = 0;
        DocCall call;
        call.side = 'F';
        call.scanMode = c.mode;
        ASSERT_EQ(Doc(h, call, &nr), 0) << c.mode;
        HANDLE f = nullptr;
        ASSERT_EQ(QXReadImage(h, nullptr, 0, 'F', 0, nr, &f, nullptr, nullptr, nullptr), 0) << c.mode;
        ASSERT_NE(f, nullptr);
        const auto *hdr = static_cast<const BITMAPINFOHEADER *>(f);
        EXPECT_EQ(hdr->biBitCount, c.bits) << c.mode;
        EXPECT_NEAR(hdr->biXPelsPerMeter, c.pelsPerMeter, 2) << c.mode;
        QXFreeImage(nullptr, &f);
    }
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

TEST_F(Qx120Connect, BadgeTracksAfterASwipe) {
    qxsim::Scenario parsed;
    SHORT h = -1;
    ASSERT_NO_FATAL_FAILURE(Connect("unit badge=\"%B1234^TEST?\"\n", parsed, h));
    char text[64] = {};
    SHORT len = 0;
    ASSERT_EQ(QX120_ReadBadge(nullptr, 'S', static_cast<char>(224), sizeof text, text, &len), 0);
    EXPECT_STREQ(text, "%B1234^TEST?");
    EXPECT_EQ(len, 12);
    // A text as long as the buffer is cut, terminated, and answers 2.
    char exact[12] = {};
    len = 0;
    EXPECT_EQ(QX120_ReadBadge(nullptr, 'S', static_cast<char>(64), sizeof exact, exact, &len), 2);
    EXPECT_STREQ(exact, "%B1234^TEST");
    EXPECT_EQ(len, 11);
    EXPECT_EQ(QX120_ReadBadge(nullptr, 'S', static_cast<char>(160), sizeof text, text, &len), -48);
    EXPECT_EQ(QX120_ReadBadgeWithTimeout(nullptr, 'S', static_cast<char>(96), sizeof text, text, &len, 499), -86);
    // Selection 160 reaches the unit only from inside: no track bits.
    len = sizeof text;
    EXPECT_EQ(ReadBadgeTracks_Qx120(Qx120(), 160, &len, text, nullptr), 0);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

// No swipe: the watchdog resets the unit after the time-out, the read ends
// with 4, and the unit takes documents again.
TEST_F(Qx120Connect, BadgeWithoutSwipeEndsWith4AfterTheWatchdogsReset) {
    qxsim::Scenario parsed;
    SHORT h = -1;
    ASSERT_NO_FATAL_FAILURE(Connect("unit badge-wait\ndocuments 1 lines=300\n", parsed, h));
    char text[64] = {'x'};
    SHORT len = 5;
    EXPECT_EQ(QX120_ReadBadgeWithTimeout(nullptr, 'S', static_cast<char>(192), sizeof text, text, &len, 5000), 4);
    EXPECT_EQ(len, 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(Qx120().badgeReadActive.load(), 0);
    int32_t nr = 0;
    EXPECT_EQ(Doc(h, DocCall{}, &nr), 0);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

namespace {

std::vector<std::string> g_sent;
void Progress(const char *item) { g_sent.emplace_back(item); }

} // namespace

// A unit that refuses a record three times and takes it the fourth; the
// end record goes unanswered and ends the download, the text after a
// blank and the lines after it are never sent.
TEST_F(Qx120Connect, FirmwareDownloadRetriesRefusedRecordsAndStopsAtTheEnd) {
    qxsim::Scenario parsed;
    SHORT h = -1;
    ASSERT_NO_FATAL_FAILURE(Connect("unit firmware-refuse=3\n", parsed, h));
    const std::string path = testing::TempDir() + "qx120_fw_" + std::to_string(GetCurrentProcessId()) + ".hex";
    std::ofstream(path, std::ios::binary) << "WD00 header comment\r\n:0200000400F00A\r\n:100000000C9434000C9451000C9451000C945100B0\n"
                                             ":203FE0005CC10F005CC1\n:0000000000\n";
    g_sent.clear();
    EXPECT_EQ(QX120_DownloadFirmware(nullptr, path.c_str(), Progress), 0);
    const std::vector<std::string> want = {"WD00", ":0200000400F00A", ":100000000C9434000C9451000C9451000C945100B0",
                                           ":203FE0005CC10F005CC1"};
    EXPECT_EQ(g_sent, want);
    EXPECT_EQ(QX120_DownloadFirmware(nullptr, "", nullptr), -49);
    EXPECT_EQ(QX120_DownloadFirmware(nullptr, "/nonexistent/qx120.hex", nullptr), -63);
    std::remove(path.c_str());
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

TEST_F(Qx120Connect, FirmwareRecordRefusedFourTimesStopsTheDownload) {
    qxsim::Scenario parsed;
    SHORT h = -1;
    ASSERT_NO_FATAL_FAILURE(Connect("unit firmware-refuse=4\n", parsed, h));
    const std::string path = testing::TempDir() + "qx120_fw4_" + std::to_string(GetCurrentProcessId()) + ".hex";
    std::ofstream(path, std::ios::binary) << ":0200000400F00A\n:0000000000\n\x1A:0000000001\n";
    g_sent.clear();
    EXPECT_EQ(QX120_DownloadFirmware(nullptr, path.c_str(), Progress), -1);
    EXPECT_EQ(g_sent, std::vector<std::string>{":0200000400F00A"});
    std::remove(path.c_str());
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

namespace {

// Expected 24-bit front pixel (column x from the left, row m) of colour
// triples: mirrored; on the 124 each triple fills a pair of columns, the
// pair's column next to the previous pair holding the mean of the two.
uint8_t ColourAt(const std::vector<uint8_t> &raw, uint32_t triples, bool doubled, uint32_t x, uint32_t m, int c) {
    const uint32_t n = doubled ? triples * 2 : triples;
    const uint32_t col = n - 1 - x;  // in scan order
    auto v = [&](uint32_t t) { return raw[(static_cast<size_t>(t) * 3 + c) * 848 + m]; };
    if (!doubled)
        return v(col);
    const uint32_t t = col / 2;
    if (col % 2 == 1 || t == 0)
        return v(t);
    return static_cast<uint8_t>((v(t) + v(t - 1)) / 2);
}

int WrongColour(HANDLE image, const std::vector<uint8_t> &raw, uint32_t triples, bool doubled) {
    const auto *h = static_cast<const BITMAPINFOHEADER *>(image);
    const uint32_t n = doubled ? triples * 2 : triples;
    if (h->biBitCount != 24 || static_cast<uint32_t>(h->biWidth) != n || h->biHeight != 848)
        return -1;
    const uint32_t row = (n * 3 + 3) & ~3u;
    const auto *px = static_cast<const uint8_t *>(image) + 40;
    int wrong = 0;
    for (uint32_t m = 0; m < 848; ++m)
        for (uint32_t x = 0; x < n; ++x)
            for (int c = 0; c < 3; ++c)
                wrong += px[m * row + x * 3 + c] != ColourAt(raw, triples, doubled, x, m, c);
    return wrong;
}

} // namespace

TEST_F(Qx120Connect, ColourUnitDoublesItsHalfRateColumns) {
    qxsim::Scenario parsed;
    SHORT h = -1;
    ASSERT_NO_FATAL_FAILURE(Connect("unit product=QX120COLOR\ndocument lines=900\n", parsed, h));
    ASSERT_EQ(Qx120().features.variant, 124);
    uint32_t triples = 0;
    const auto raw = SentFront(qxsim::qx120Colour(qxsim::renderDocument(parsed.documents.at(0)), 'F', true, &triples), 3 * 848);
    int32_t nr = 0;
    DocCall call;
    call.side = 'F';
    call.scanMode = 11;
    ASSERT_EQ(Doc(h, call, &nr), 0);
    HANDLE f = nullptr;
    ASSERT_EQ(QXReadImage(h, nullptr, 0, 'F', 0, nr, &f, nullptr, nullptr, nullptr), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(WrongColour(f, raw, triples, true), 0);
    QXFreeImage(nullptr, &f);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

TEST_F(Qx120Connect, ColourWithGreyGivesTheRedPlaneAsSecondImage) {
    qxsim::Scenario parsed;
    SHORT h = -1;
    ASSERT_NO_FATAL_FAILURE(Connect("document lines=600\n", parsed, h));
    uint32_t triples = 0;
    const auto raw = SentFront(qxsim::qx120Colour(qxsim::renderDocument(parsed.documents.at(0)), 'F', false, &triples), 3 * 848);
    int32_t nr = 0;
    DocCall call;
    call.side = 'F';
    call.scanMode = 13;
    ASSERT_EQ(Doc(h, call, &nr), 0);
    HANDLE f = nullptr, f2 = nullptr;
    ASSERT_EQ(QX120_ReadImage(nullptr, 'S', 0, 'F', nr, &f, nullptr, &f2, nullptr), 0);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f2, nullptr);
    EXPECT_EQ(WrongColour(f, raw, triples, false), 0);
    const auto *h2 = static_cast<const BITMAPINFOHEADER *>(f2);
    ASSERT_EQ(h2->biBitCount, 8);
    ASSERT_EQ(static_cast<uint32_t>(h2->biWidth), triples);
    const uint32_t row = (triples + 3) & ~3u;
    const auto *px = static_cast<const uint8_t *>(f2) + 40 + 1024;
    int wrong = 0;
    for (uint32_t m = 0; m < 848; ++m)
        for (uint32_t x = 0; x < triples; ++x)
            wrong += px[m * row + x] != ColourAt(raw, triples, false, x, m, 2);
    EXPECT_EQ(wrong, 0);
    QXFreeImage(nullptr, &f);
    QXFreeImage(nullptr, &f2);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

// A window 30 units along from unit 10 and 40 units across from unit 20:
// the lines after the dark ones before the document, the columns asked for.
TEST_F(Qx120Connect, PieceIsTheWindowPastTheLeadingDarkLines) {
    qxsim::Scenario parsed;
    SHORT h = -1;
    ASSERT_NO_FATAL_FAILURE(Connect("documents 2 lines=900\n", parsed, h));
    uint32_t lines = 0;
    const auto plane = SentFront(qxsim::qx120Plane(qxsim::renderDocument(parsed.documents.at(0)), 'F', &lines), 848);
    uint32_t leading = 0;
    while (leading < 48) {
        int bright = 0;
        for (uint32_t m = 0; m < 848; ++m)
            bright += plane[leading * 848 + m] > 102;
        if (bright >= 4)
            break;
        ++leading;
    }
    int32_t nr = 0;
    DocCall call;
    call.side = 'F';
    ASSERT_EQ(Doc(h, call, &nr), 0);
    HANDLE piece = nullptr;
    EXPECT_EQ(QX120_ReadImagePiece(nullptr, 'S', 'X', nr, 10, 20, 30, 40, &piece), -33);
    EXPECT_EQ(QX120_ReadImagePiece(nullptr, 'S', 'F', nr, 10, 70, 30, 40, &piece), -52);  // past the line
    // Hostile rectangles: corners that a 32-bit sum would wrap back into
    // range, negative corners and sizes, one unit past either end.
    const struct {
        int32_t x, y, w, h;
    } hostile[] = {
        {INT_MAX - 5, 0, 10, 1}, {0, INT_MAX - 5, 1, 10}, {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        {1, 0, INT_MAX, 1},      {0, 1, 1, INT_MAX},      {INT_MIN, 0, 1, 1},
        {0, INT_MIN, 1, 1},      {0, 0, INT_MIN, 1},      {0, 0, 1, INT_MIN},
        {-1, 0, 1, 1},           {0, 0, -2, 1},           {1, 0, 1720, 1},
        {0, 1, 1, 106},
    };
    for (const auto &r : hostile) {
        EXPECT_EQ(QX120_ReadImagePiece(nullptr, 'S', 'F', nr, r.x, r.y, r.w, r.h, &piece), -52)
            << r.x << ' ' << r.y << ' ' << r.w << ' ' << r.h;
        EXPECT_EQ(piece, nullptr);
    }
    EXPECT_EQ(QX120_ReadImagePiece(nullptr, 'S', 'F', nr, 10, 20, 30, 40, nullptr), -53);
    ASSERT_EQ(QX120_ReadImagePiece(nullptr, 'S', 'F', nr, 10, 20, 30, 40, &piece), 0);
    ASSERT_NE(piece, nullptr);
    const auto *hdr = static_cast<const BITMAPINFOHEADER *>(piece);
    ASSERT_EQ(hdr->biWidth, 240);
    ASSERT_EQ(hdr->biHeight, 320);
    const auto *px = static_cast<const uint8_t *>(piece) + 40 + 1024;
    int wrong = 0;
    for (uint32_t k = 0; k < 240; ++k)
        for (uint32_t m = 0; m < 320; ++m)
            wrong += px[m * 240 + (239 - k)] != plane[(leading + 80 + k) * 848 + 160 + m];
    EXPECT_EQ(wrong, 0);
    QXFreeImage(nullptr, &piece);
    // Read completely: the document's memory is free again.
    EXPECT_EQ(Qx120().freePerifMemory, 0x800000);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

// Scan mode 6 leaves no image to read: none is handed out.
TEST_F(Qx120Connect, ModeSixHandsOutNoImage) {
    qxsim::Scenario parsed;
    SHORT h = -1;
    ASSERT_NO_FATAL_FAILURE(Connect("documents 1 lines=300\n", parsed, h));
    int32_t nr = 0;
    DocCall call;
    call.scanMode = 6;
    ASSERT_EQ(Doc(h, call, &nr), 0);
    HANDLE f = reinterpret_cast<HANDLE>(1), b = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(QX120_ReadImage(nullptr, 'S', 0, 'X', nr, &f, &b, nullptr, nullptr), 0);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(Qx120().infoDoc[nr % kQx120RingSize].DocState, 3);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

// ---- transport: the data pipe's chunks, and the writes sent once ----

// 600 source lines are 400 scan lines of 848 bytes (339200), asked for as
// whole 512-byte packets (339456, 0x52E00): five 64 KiB chunks and one of
// 11776, all in flight before the first is collected.  A failed write of an
// image or a codeline read is not sent again; a set window reconnects on
// error 22 and sends its block once more, on error 5 it does not.
TEST_F(Qx120Connect, ImageReadKeepsEveryChunkInFlightAndImageWritesAreNotResent) {
    Start("documents 2 lines=600\n");
    SHORT h = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX120, &h), 0);
    Qx120Tap::Install();
    int32_t nr = 0;
    DocCall call;
    call.side = 'F';
    ASSERT_EQ(Doc(h, call, &nr), 0);
    Qx120Tap::Events().clear();
    HANDLE f = nullptr;
    ASSERT_EQ(QXReadImage(h, nullptr, 0, 'F', 0, nr, &f, nullptr, nullptr, nullptr), 0);
    QXFreeImage(nullptr, &f);
    EXPECT_EQ(Qx120Tap::Events(),
              (std::vector<std::string>{"28 00 00 10 00 00 00 00 00 00 50 03 00 2E 05 00", "post 65536", "post 65536",
                                        "post 65536", "post 65536", "post 65536", "post 11776", "done 1", "done 2",
                                        "done 3", "done 4", "done 5", "done 6"}));

    ASSERT_EQ(Doc(h, call, &nr), 0);
    for (const char *prefix : {"28 01", "28 00"}) {
        Qx120Tap::Events().clear();
        Qx120Tap::FailError() = ERROR_BAD_COMMAND;
        Qx120Tap::FailPrefix() = prefix;
        if (prefix[4] == '1') {
            char text[64] = {};
            int16_t len = sizeof text;
            EXPECT_NE(QX120_ReadCodeline(nullptr, 'S', text, &len, nullptr, nullptr), 0);
        } else {
            EXPECT_NE(QX120_ReadImage(nullptr, 'S', 0, 'F', nr, &f, nullptr, nullptr, nullptr), 0);
            EXPECT_EQ(f, nullptr);
        }
        EXPECT_EQ(Qx120Tap::Matching("fail " + std::string(prefix)).size(), 1u) << prefix;
        EXPECT_TRUE(Qx120Tap::Matching(prefix).empty()) << prefix;
    }
    Qx120Tap::Events().clear();
    Qx120Tap::FailError() = ERROR_BAD_COMMAND;
    Qx120Tap::FailPrefix() = "24 01";
    EXPECT_EQ(QX120_ResetEx(nullptr, 'S', '0'), 0);
    EXPECT_EQ(Qx120Tap::Matching("24 01"), (std::vector<std::string>{"24 01 00 00 00 00"}));
    Qx120Tap::Events().clear();
    Qx120Tap::FailError() = ERROR_ACCESS_DENIED;
    Qx120Tap::FailPrefix() = "24 01";
    EXPECT_NE(QX120_ResetEx(nullptr, 'S', '0'), 0);
    EXPECT_TRUE(Qx120Tap::Matching("24 01").empty());
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

// A chunk of an image read that brings less than asked: the rest of its
// place reads as white (0xFF), whatever the buffer held; every other byte
// is the unit's, as a whole read of the same document gives them.
TEST_F(Qx120Connect, ImageReadChunkCutShortLeavesWhiteWhereNothingCame) {
    Start("documents 1 lines=600\n");
    SHORT h = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX120, &h), 0);
    int32_t nr = 0;
    DocCall call;
    call.side = 'F';
    ASSERT_EQ(Doc(h, call, &nr), 0);
    const uint32_t length = Qx120().infoDoc[nr % kQx120RingSize].NrBytesImageFront;
    ASSERT_GT(length, 2u * 65536);
    HANDLE f = nullptr;
    ASSERT_EQ(QX120_ReadImage(nullptr, 'S', 0, 'F', nr, &f, nullptr, nullptr, nullptr), 0);
    QXFreeImage(nullptr, &f);
    const std::vector<uint8_t> whole(Qx120().rawFront, Qx120().rawFront + length);
    std::fill_n(Qx120().rawFront, length, 0x5A);
    Qx120Tap::Install();
    Qx120Tap::ShortPiece() = 2;
    Qx120Tap::ShortGot() = 1000;
    ASSERT_EQ(QX120_ReadImage(nullptr, 'S', 0, 'F', nr, &f, nullptr, nullptr, nullptr), 0);
    QXFreeImage(nullptr, &f);
    Qx120Tap::Remove();
    const uint8_t *raw = Qx120().rawFront;
    int wrong = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const bool cut = i >= 65536 + 1000 && i < 2 * 65536;
        wrong += raw[i] != (cut ? 0xFF : whole[i]);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

// ---- the colour unit's planes ----

namespace {

// The grey image a plane of the colour unit gives, in column pairs:
// scan line k fills columns 2k and 2k + 1; from the second line on, column
// 2k takes the mean of line k and line k - 1 (remainder dropped); the
// columns are raised to a multiple of 4; the front is mirrored into place.
std::vector<uint8_t> PairedPlane(const std::vector<std::vector<uint8_t>> &scan, bool front, uint32_t *columns) {
    const uint32_t lines = static_cast<uint32_t>(scan.size());
    const uint32_t n = (2 * lines + 3) & ~3u;
    std::vector<uint8_t> px(static_cast<size_t>(n) * 848, 0);
    for (uint32_t k = 0; k < lines; ++k)
        for (uint32_t m = 0; m < 848; ++m) {
            const uint8_t v = scan[k][m];
            const uint8_t mean = k == 0 ? v : static_cast<uint8_t>((v + scan[k - 1][m]) / 2);
            px[m * n + (front ? n - 1 - (2 * k + 1) : 2 * k + 1)] = v;
            px[m * n + (front ? n - 1 - 2 * k : 2 * k)] = mean;
        }
    *columns = n;
    return px;
}

// One colour of a side as the unit scans it: the channel's line of every
// position, in the order the head meets them (the front from its right end).
std::vector<std::vector<uint8_t>> ScanLines(const qxsim::DocumentSpec &doc, char side, int channel, bool halfRate) {
    uint32_t positions = 0;
    const auto colour = qxsim::qx120Colour(qxsim::renderDocument(doc), side, halfRate, &positions);
    std::vector<std::vector<uint8_t>> lines(positions);
    for (uint32_t t = 0; t < positions; ++t) {
        const uint32_t from = side == 'F' ? positions - 1 - t : t;
        const auto at = colour.begin() + static_cast<long>((from * 3 + channel) * 848);
        lines[t].assign(at, at + 848);
    }
    return lines;
}

int WrongPixels(HANDLE image, const std::vector<uint8_t> &expected, uint32_t columns) {
    const auto *hdr = static_cast<const BITMAPINFOHEADER *>(image);
    if (hdr->biBitCount != 8 || static_cast<uint32_t>(hdr->biWidth) != columns || hdr->biHeight != 848) {
        ADD_FAILURE() << hdr->biBitCount << " bits, " << hdr->biWidth << " x " << hdr->biHeight;
        return -1;
    }
    const auto *px = static_cast<const uint8_t *>(image) + 40 + 1024;
    int wrong = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        wrong += px[i] != expected[i];
    return wrong;
}

} // namespace

void Qx120Connect::ColourDocument(const std::string &scenario, int16_t variant, qxsim::Scenario &parsed, SHORT &h,
                                  int32_t &nr) {
    ASSERT_NO_FATAL_FAILURE(Connect(scenario, parsed, h));
    ASSERT_EQ(Qx120().features.variant, variant);
    DocCall call;
    call.scanMode = 11;
    ASSERT_EQ(Doc(h, call, &nr), 0);
}

// 450 source lines give 300 scan lines, the QX120/4_ keeps 150 colour
// positions of 3 x 848 bytes (381600).  A plane is a third of that (127200,
// asked as 127488 = 0x1F200) read with p2 2 from the plane's own line:
// 848 (0x350) bytes on for the green planes 'H' and 'D', 1696 (0x6A0) for
// the red 'I' and 'E'; p3 0x10 the front at 200 dpi, 0x11 the rear.
TEST_F(Qx120Connect, ColourPlanesOfBothSidesOnTheColourUnit) {
    qxsim::Scenario parsed;
    SHORT h = -1;
    int32_t nr = 0;
    ASSERT_NO_FATAL_FAILURE(ColourDocument("unit product=QX120COLOR\ndocument lines=450\n", 124, parsed, h, nr));
    Qx120Tap::Install();
    HANDLE f = nullptr, b = nullptr;
    ASSERT_EQ(QXReadImage(h, nullptr, 0, 'W', 0, nr, &f, &b, nullptr, nullptr), 0);
    EXPECT_EQ(Qx120Tap::Matching("28"), (std::vector<std::string>{"28 00 02 10 50 03 00 00 00 00 50 03 00 F2 01 00",
                                                                  "28 00 02 11 50 03 00 00 00 00 50 03 00 F2 01 00"}));
    uint32_t columns = 0;
    const auto &doc = parsed.documents.at(0);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(b, nullptr);
    const auto frontGreen = PairedPlane(ScanLines(doc, 'F', 1, true), true, &columns);
    EXPECT_EQ(columns, 300u);
    EXPECT_EQ(WrongPixels(f, frontGreen, columns), 0);
    const auto rearGreen = PairedPlane(ScanLines(doc, 'B', 1, true), false, &columns);
    EXPECT_EQ(WrongPixels(b, rearGreen, columns), 0);
    QXFreeImage(nullptr, &f);
    QXFreeImage(nullptr, &b);
    // The red plane of the front alone.
    Qx120Tap::Events().clear();
    ASSERT_EQ(QXReadImage(h, nullptr, 0, 'I', 0, nr, &f, &b, nullptr, nullptr), 0);
    EXPECT_EQ(Qx120Tap::Matching("28"), (std::vector<std::string>{"28 00 02 10 A0 06 00 00 00 00 50 03 00 F2 01 00"}));
    EXPECT_EQ(b, nullptr);
    ASSERT_NE(f, nullptr);
    const auto frontRed = PairedPlane(ScanLines(doc, 'F', 2, true), true, &columns);
    EXPECT_EQ(WrongPixels(f, frontRed, columns), 0);
    QXFreeImage(nullptr, &f);
    // Clear-black 1 cuts the dark band beside the paper off a plane too.
    ASSERT_EQ(QXReadImage(h, nullptr, 1, 'H', 0, nr, &f, nullptr, nullptr, nullptr), 0);
    ASSERT_NE(f, nullptr);
    const auto *cut = static_cast<const BITMAPINFOHEADER *>(f);
    EXPECT_GT(cut->biHeight, 0);
    EXPECT_LT(cut->biHeight, 848);
    EXPECT_LE(cut->biWidth, 300);
    QXFreeImage(nullptr, &f);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

// The QX120/5_ scans colour at the full line rate: its planes are plain
// 256-grey images at 200 dpi, one column per position, the front mirrored.
// A grey unit answers 13 for a plane.
TEST_F(Qx120Connect, ColourPlanesOfTheFullRateUnitAndOfAGreyUnit) {
    qxsim::Scenario parsed;
    SHORT h = -1;
    int32_t nr = 0;
    ASSERT_NO_FATAL_FAILURE(ColourDocument("unit product=QX120/5_A1\ndocument lines=300\n", 125, parsed, h, nr));
    HANDLE f = nullptr;
    ASSERT_EQ(QXReadImage(h, nullptr, 0, 'G', 0, nr, &f, nullptr, nullptr, nullptr), 0);
    ASSERT_NE(f, nullptr);
    const auto scan = ScanLines(parsed.documents.at(0), 'F', 0, false);
    const uint32_t n = static_cast<uint32_t>(scan.size()) & ~3u;
    std::vector<uint8_t> expected(static_cast<size_t>(n) * 848);
    for (uint32_t k = 0; k < n; ++k)
        for (uint32_t m = 0; m < 848; ++m)
            expected[m * n + n - 1 - k] = scan[k][m];
    EXPECT_EQ(WrongPixels(f, expected, n), 0);
    QXFreeImage(nullptr, &f);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
    sim_.Release();
    ASSERT_NO_FATAL_FAILURE(ColourDocument("document lines=300\n", 121, parsed, h, nr));
    EXPECT_EQ(QX120_ReadImage(nullptr, 'S', 0, 'G', nr, &f, nullptr, nullptr, nullptr), 13);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

// The connect, identify and single-document exports end to end, through the
// QX31 front end, against the simulated QX31.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Qx31Front.h"
#include "QxApi.h"
#include "QxApiTestSupport.h"
#include "QxConnectionTable.h"
#include "QxDocExports.h"
#include "QxSim.h"
#include "QxSimulatedQx31.h"
#include "QxUsb.h"
#include "QxWin.h"
#include "services/QxSettings.h"

namespace {

constexpr uint32_t kLinePixels = 1296;  // one 300-dpi CIS line
constexpr uint32_t kLines = 1200;       // 4 inches of document
// A block in the middle of the document, the same on both sides whether a
// side is mirrored or not.
constexpr uint32_t kBlockLines[2] = {450, 750};
constexpr uint32_t kBlockRows[2] = {448, 848};

std::string BinDir() { return QxTestBinDir(); }

HMODULE SimModule() {
    static HMODULE module = LoadLibraryA((BinDir() + "/QxSim.dll").c_str());
    return module;
}

#pragma pack(push, 1)
struct DibHeader {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(DibHeader) == 40, "BITMAPINFOHEADER is 40 bytes");

struct Dib {
    DibHeader h;
    const uint8_t *pixels;
    int stride;
    // Row counted from the bottom, as a DIB stores it.
    uint8_t At(int x, int yFromBottom) const { return pixels[yFromBottom * stride + x]; }
};

Dib View(HANDLE image) {
    Dib d{};
    const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(image));
    memcpy(&d.h, p, sizeof d.h);
    uint32_t colours = d.h.biClrUsed != 0 ? d.h.biClrUsed : (d.h.biBitCount <= 8 ? 1u << d.h.biBitCount : 0);
    d.pixels = p + d.h.biSize + 4 * colours;
    d.stride = ((d.h.biWidth * d.h.biBitCount + 31) / 32) * 4;
    GlobalUnlock(image);
    return d;
}

// Mean grey of a rectangle of the 200-dpi image given in 300-dpi source
// coordinates (line, row from the bottom edge).
double Mean(const Dib &d, uint32_t line0, uint32_t line1, uint32_t row0, uint32_t row1) {
    double sum = 0;
    int n = 0;
    for (uint32_t x = line0 * 2 / 3 + 4; x < line1 * 2 / 3 - 4; ++x)
        for (uint32_t y = row0 * 2 / 3 + 4; y < row1 * 2 / 3 - 4; ++y) {
            sum += d.At(static_cast<int>(x), static_cast<int>(y));
            ++n;
        }
    return n > 0 ? sum / n : -1;
}

class Qx31Exports : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RestartLibraryIn(BinDir()); }

    void SetUp() override {
        sim_.SelectAndConnect(2, "qx_exports");
    }

    void TearDown() override {
        while (QXDisconnect(0, nullptr) == 0) {
        }
        sim_.Release();
        QxClockSetVirtual(FALSE);
    }

    std::vector<std::string> Manifest() const { return sim_.Manifest(); }

    static int32_t Feed() { return QXDocHandle(0, nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 0, nullptr, 0, nullptr); }

    SimulatedQx31 sim_;
};

TEST_F(Qx31Exports, SecondConnectAnswers5AndNeedsTwoDisconnects) {
    SHORT h = 99;
    EXPECT_EQ(QXConnect(nullptr, nullptr, 31, &h), QX_ALREADY_CONNECTED);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(QXDisconnect(0, nullptr), 0);
    BYTE sense = 0, status[32];
    EXPECT_EQ(QXPeripheralStatus(0, nullptr, &sense, status), 0);
    EXPECT_EQ(QXDisconnect(0, nullptr), 0);
    EXPECT_EQ(QXDisconnect(0, nullptr), QX_INVALID_CONNECTION);
    EXPECT_EQ(QXPeripheralStatus(0, nullptr, &sense, status), QX_INVALID_CONNECTION);
    char codeline[64];
    SHORT length = sizeof codeline;
    EXPECT_EQ(QXReadCodeline(0, nullptr, codeline, &length, nullptr, nullptr, nullptr, nullptr),
              QX_INVALID_CONNECTION);
}

TEST_F(Qx31Exports, IdentifyAndFeaturesOfTheSimulatedUnit) {
    char s1[8] = {}, model[64] = "", version[64] = "", date[64] = "", serial[64] = "";
    ASSERT_EQ(QXUnitIdentify(0, nullptr, s1, model, version, date, serial, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
              0);
    // Config 1D 13 05 00: MICR reader, double-feed sensor, ink-jet printer,
    // bit 4 (readiness retry, reported as the capacitor); front and rear
    // scanners, badge tracks 1-2-3, one photo sensor; grey and ultraviolet
    // with ink detector.
    EXPECT_EQ(memcmp(s1, "\x1D\x13\x05\x00", 4), 0);
    EXPECT_STREQ(model, "QX31    ");
    EXPECT_STREQ(version, "3.50    ");
    EXPECT_STREQ(date, "2026-01-15");
    EXPECT_STREQ(serial, "QX31SIM00001");

    PeriphFeatures f;
    memset(&f, 0x55, sizeof f);
    f.Size = sizeof f;
    BYTE config[4] = {};
    char t1[64] = "junk";
    ASSERT_EQ(QXUnitConfiguration(0, nullptr, config, &f, t1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_STREQ(t1, "QX31    ");
    EXPECT_EQ(f.Size, 132);
    for (int32_t v : {f.MICR_Reader, f.Double_Leafing_sensor, f.InkJet_Printer, f.Capacitor, f.Scanner_Front,
                      f.Scanner_Rear, f.Badge_Track123, f.Scanner_UltraViolet, f.Ink_Detector})
        EXPECT_EQ(v, 1);
    for (int32_t v : {f.Process_Card, f.Voiding_Front_Stamp, f.Badge_Track12, f.Badge_Track23,
                      f.Scanner_Color, f.Feeder, f.Sorters_Nr, f.QX170_Extra_Feature})
        EXPECT_EQ(v, 0);

    // A record of 124 bytes has no room for Ink_Detector.
    memset(&f, 0x55, sizeof f);
    f.Size = 124;
    ASSERT_EQ(QXUnitConfiguration(0, nullptr, nullptr, &f, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(f.Scanner_UltraViolet, 1);
    EXPECT_EQ(f.Ink_Detector, 0x55555555);
}

TEST_F(Qx31Exports, CodelineIsTheOneThePrinterAndEncoderPutOnTheCheque) {
    for (int document = 0; document < 2; ++document) {
        ASSERT_EQ(Feed(), 0);
        char codeline[128] = "";
        SHORT length = sizeof codeline - 1;
        ASSERT_EQ(QXReadCodeline(0, nullptr, codeline, &length, nullptr, nullptr, nullptr, nullptr), 0);
        std::vector<std::string> manifest = Manifest();
        ASSERT_EQ(manifest.size(), static_cast<size_t>(document + 1));
        EXPECT_EQ(std::string(codeline, static_cast<size_t>(length)), manifest.back());
    }
    // The feeder is empty now: the feed answers so, and so does every read
    // after it until the next feed, without the unit.
    QxClockSetVirtual(TRUE);  // the wait for a document passes at once
    int32_t empty = Feed();
    QxClockSetVirtual(FALSE);
    EXPECT_NE(empty, 0);
    EXPECT_NE(empty, QX_DOUBLE_LEAFING);
    char codeline[64];
    SHORT length = sizeof codeline;
    EXPECT_EQ(QXReadCodeline(0, nullptr, codeline, &length, nullptr, nullptr, nullptr, nullptr), empty);
    HANDLE front = nullptr, rear = nullptr;
    EXPECT_EQ(QXReadImage(0, nullptr, 0, 'X', 0, 0, &front, &rear, nullptr, nullptr), empty);
    EXPECT_EQ(front, nullptr);
}

TEST_F(Qx31Exports, ImagesAre8Bit200DpiDibsOfTheSourceAndFreeOnce) {
    // A document of our own: paper of known greys with a dark block.
    std::vector<BYTE> frontPlane(kLines * kLinePixels, 200), rearPlane(kLines * kLinePixels, 150);
    for (uint32_t j = kBlockLines[0]; j < kBlockLines[1]; ++j)
        for (uint32_t k = kBlockRows[0]; k < kBlockRows[1]; ++k) {
            frontPlane[j * kLinePixels + k] = 40;
            rearPlane[j * kLinePixels + k] = 90;
        }
    QxSimDocumentImage doc{};
    doc.lines = kLines;
    doc.front = frontPlane.data();
    doc.rear = rearPlane.data();
    doc.codeline = "<123456< :021000021: 87654321<";
    auto push = reinterpret_cast<decltype(&QxSimPushDocument)>(GetProcAddress(SimModule(), "QxSimPushDocument"));
    ASSERT_NE(push, nullptr);
    ASSERT_EQ(push(0, &doc), 0);

    ASSERT_EQ(Feed(), 0);
    HANDLE front = nullptr, rear = nullptr, front2 = reinterpret_cast<HANDLE>(1), rear2 = nullptr;
    ASSERT_EQ(QXReadImage(0, nullptr, 0, 'X', 0, 0, &front, &rear, &front2, &rear2), 0);
    ASSERT_NE(front, nullptr);
    ASSERT_NE(rear, nullptr);
    EXPECT_EQ(front2, nullptr);  // no ultraviolet asked for
    EXPECT_EQ(rear2, nullptr);

    for (HANDLE image : {front, rear}) {
        const bool isFront = image == front;
        SCOPED_TRACE(isFront ? "front" : "rear");
        Dib d = View(image);
        EXPECT_EQ(d.h.biBitCount, 8);
        EXPECT_EQ(d.h.biXPelsPerMeter, 7874);
        EXPECT_EQ(d.h.biYPelsPerMeter, 7874);
        // The stream ends in a part of a block, which holds the end of the
        // last line: all kLines lines at 300 dpi.
        EXPECT_EQ(d.h.biWidth, static_cast<int32_t>(kLines * 2 / 3));
        EXPECT_EQ(d.h.biHeight, static_cast<int32_t>(kLinePixels * 2 / 3));
        const double paper = isFront ? 200 : 150, block = isFront ? 40 : 90;
        EXPECT_NEAR(Mean(d, kBlockLines[0], kBlockLines[1], kBlockRows[0], kBlockRows[1]), block, 6);
        EXPECT_NEAR(Mean(d, 60, 360, 100, 400), paper, 6);
        EXPECT_NEAR(Mean(d, 840, 1140, 900, 1200), paper, 6);
    }

    HANDLE copy = front;
    EXPECT_EQ(QXFreeImage(nullptr, &front), 0);
    EXPECT_EQ(front, nullptr);
    EXPECT_EQ(QXFreeImage(nullptr, &front), -16);
    // The block itself, through a second copy of its handle: already freed.
    EXPECT_EQ(QXFreeImage(nullptr, &copy), -1);
    EXPECT_EQ(QXFreeImage(nullptr, &rear), 0);
}

TEST_F(Qx31Exports, ImagesEncodedInTheCall) {
    // JPEG in memory with its size; the size pointers of DIB reads stay as
    // they are.
    ASSERT_EQ(Feed(), 0);
    HANDLE front = nullptr, rear = nullptr;
    int32_t frontSize = -5, rearSize = -5;
    ASSERT_EQ(QXReadImageEx(0, nullptr, 0, 'X', 1, 20, 4, 350, 0, &front, &frontSize, &rear, &rearSize, nullptr,
                            nullptr, nullptr, nullptr),
              0);
    ASSERT_NE(front, nullptr);
    ASSERT_GT(frontSize, 100);
    ASSERT_GT(rearSize, 100);
    const uint8_t *jpeg = static_cast<const uint8_t *>(GlobalLock(front));
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[frontSize - 2], 0xFF);
    EXPECT_EQ(jpeg[frontSize - 1], 0xD9);
    GlobalUnlock(front);
    EXPECT_EQ(QXFreeImage(nullptr, &front), 0);
    EXPECT_EQ(QXFreeImage(nullptr, &rear), 0);

    // Bitonal TIFF of the next cheque.
    ASSERT_EQ(Feed(), 0);
    ASSERT_EQ(QXReadImageEx(0, nullptr, 0, 'F', 2, 20, 4, 350, 0, &front, &frontSize, &rear, &rearSize, nullptr,
                            nullptr, nullptr, nullptr),
              0);
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(rear, nullptr);  // front side only
    const uint8_t *tiff = static_cast<const uint8_t *>(GlobalLock(front));
    const bool intel = tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 42 && tiff[3] == 0;
    const bool motorola = tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0 && tiff[3] == 42;
    EXPECT_TRUE(intel || motorola);
    GlobalUnlock(front);
    EXPECT_EQ(QXFreeImage(nullptr, &front), 0);
}

} // namespace

// The settings file's bitonal values reach the unit at a document start,
// until the host sets values of its own.
TEST_F(Qx31Exports, SettingsFileBitonalValuesReachTheUnitUntilTheHostSetsItsOwn) {
    while (QXDisconnect(0, nullptr) == 0) {
    }
    TempFolder folder;
    WriteFile(folder / "QxApi.ini", "[QX31]\nBitonalMethod=6\nBitonalThreshold=3\nMargin=0.5\n");
    RestartLibraryIn(folder.path());
    QxIniBitonalPending("QX31")->store(1);
    SHORT h = 99;
    ASSERT_EQ(QXConnect(nullptr, nullptr, 31, &h), 0);
    auto feed = [] { return QXDocHandle(0, nullptr, 0, 0, 0, 'X', 5, 0, 1, 'W', 0, nullptr, 0, nullptr); };
    ASSERT_EQ(feed(), 0);
    EXPECT_EQ(Qx31().binarization.method, 6);
    EXPECT_EQ(Qx31().binarization.threshold, 3);
    EXPECT_FLOAT_EQ(Qx31().binarization.value, 0.5f);
    EXPECT_EQ(ConnectionTable[0].BitonalThreshold, 3);

    ASSERT_EQ(QXSetBinarizationParameters(h, nullptr, 4, 200, 0.0f), 0);
    EXPECT_EQ(QxIniBitonalPending("QX31")->load(), 0);
    ASSERT_EQ(feed(), 0);
    EXPECT_EQ(Qx31().binarization.method, 4) << "the host's values stay";
    EXPECT_EQ(Qx31().binarization.threshold, 200);
    while (QXDisconnect(0, nullptr) == 0) {
    }
    RestartLibraryIn(BinDir());
}

// The settings file's double-feed set-up, applied as a document start applies
// it, reaches the simulated unit through the export and the QX31 driver.
TEST_F(Qx31Exports, SettingsFileDoubleFeedValuesReachTheUnit) {
    while (QXDisconnect(0, nullptr) == 0) {
    }
    TempFolder folder;
    WriteFile(folder / "QxApi.ini",
              "[QX31]\nDoubleLeafingValue=40\nDoubleLeafingMinLength=120\nDoubleLeafingMaxLength=200\n");
    RestartLibraryIn(folder.path());
    SHORT h = 99;
    ASSERT_EQ(QXConnect(nullptr, nullptr, 31, &h), 0);
    auto get = reinterpret_cast<decltype(&QxSimGetDoubleFeed)>(GetProcAddress(SimModule(), "QxSimGetDoubleFeed"));
    ASSERT_NE(get, nullptr);
    QxSimDoubleFeed unit{};
    ASSERT_EQ(get(0, &unit), 0);
    EXPECT_NE(unit.sensitivity, 40) << "the unit starts with its own set-up";
    // No sensitivity type given in this process: sensor mask 1.
    EXPECT_EQ(ApplyIniDoubleLeafing("QX31", h, 1), 2);
    ASSERT_EQ(get(0, &unit), 0);
    EXPECT_EQ(unit.type, 1);
    EXPECT_EQ(unit.sensitivity, 40);
    EXPECT_EQ(unit.docMin, 120);
    EXPECT_EQ(unit.docMax, 200);
    while (QXDisconnect(0, nullptr) == 0) {
    }
    RestartLibraryIn(BinDir());
}

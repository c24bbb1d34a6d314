// The kit binds DvkQRCode by name beside its own libraries
// (LoadLibraryA("DvkQRCode.DLL")) and calls QRCODE_Decode with the
// arguments of its QR read task: image, 0, the window in millimetres, the
// capacity in and out, the text.
#include "DvkQRCode.h"

#include "QxWin.h"
#include "SymbolFixtures.h"
#include "imagelayer/DvkImageLayer.h"

#include "DibForms.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string binDir()
{
    const char *d = std::getenv("QX_BIN_DIR");
    return d ? d : ".";
}

// zint --dump of a QR symbol with level, version and mask.
std::string qrtestZint(const std::string &text, int level, int version, int mask, qxfix::Matrix &m)
{
    std::string out;
    if (!qxfix::runTool({"zint", "-b", "58", "--dump", "--secure=" + std::to_string(level),
                         "--vers=" + std::to_string(version), "--mask=" + std::to_string(mask), "--data=" + text},
                        "", out))
        return "zint failed";
    return qxfix::matrixFromZintDump(out, m);
}

using Decode = int (*)(const void *, int, int, int, int, int, int *, char *);
using Version = int (*)(char *, int);

qxfix::Symbol qr(const std::string &text, double x, double y, double angle = 0, double moduleMm = 0.5)
{
    qxfix::Symbol s;
    s.kind = qxfix::Kind::QR;
    s.text = text;
    EXPECT_EQ(qxfix::qrencodeMatrix(text, 'M', 0, s.matrix), "");
    s.moduleMm = moduleMm;
    s.centreXmm = x;
    s.centreYmm = y;
    s.angleDeg = angle;
    s.quietModules = 4;
    return s;
}

qxfix::Fixture cheque(int dpi, int depth, const std::vector<qxfix::Symbol> &symbols)
{
    qxfix::ChequeSpec spec;
    spec.dpi = dpi;
    spec.depth = depth;
    spec.symbols = symbols;
    return qxfix::buildCheque(spec);
}

class QRCodeKit : public ::testing::Test {
protected:
    void SetUp() override
    {
        module = LoadLibraryA((binDir() + "/DvkQRCode.DLL").c_str());
        ASSERT_NE(module, nullptr);
        decode = reinterpret_cast<Decode>(GetProcAddress(module, "QRCODE_Decode"));
        version = reinterpret_cast<Version>(GetProcAddress(module, "QRCODE_GetVersion"));
        ASSERT_NE(decode, nullptr);
        ASSERT_NE(version, nullptr);
    }
    void TearDown() override
    {
        if (module)
            FreeLibrary(module);
    }
    HMODULE module = nullptr;
    Decode decode = nullptr;
    Version version = nullptr;
};

}  // namespace

TEST_F(QRCodeKit, BoundByNameReadsTwoSymbolsOfACheque)
{
    const qxfix::Fixture f = cheque(200, 8, {qr("FIRST QR 0042", 100, 62), qr("second symbol", 40, 75)});
    char text[256];
    int capacity = sizeof text;
    ASSERT_EQ(decode(f.dib.data(), 0, 0, 0, 0, 0, &capacity, text), QRCODE_OK);
    std::string first = text, second = text + first.size() + 1;
    EXPECT_TRUE((first == "FIRST QR 0042" && second == "second symbol") ||
                (first == "second symbol" && second == "FIRST QR 0042"))
        << first << " | " << second;
    EXPECT_EQ(capacity, int(sizeof text) - int(first.size() + second.size() + 3));
}

// Modules of 0.3-0.35 mm are 3-4 pixels at 300 dpi; blurred, only their
// middles stay dark, which the module window at the page's own scale does
// not see: such a symbol is read enlarged.
TEST_F(QRCodeKit, SmallBlurredModulesAt300DpiRead)
{
    struct Case {
        double moduleMm, blurPx, angle;
    } cases[] = {{0.3, 1.2, 33}, {0.35, 1.3, 12}, {0.3, 1.3, 71}, {0.35, 1.2, 52}};
    for (const Case &c : cases) {
        qxfix::ChequeSpec page;
        page.dpi = 300;
        page.seed = uint32_t(100 * c.moduleMm + c.angle);
        page.blurSigmaPx = c.blurPx;
        page.noise = 4;
        const std::string want = "SMALL " + std::to_string(int(c.angle)) + " BLUR";
        page.symbols = {qr(want, 75, 40, c.angle, c.moduleMm)};
        const qxfix::Fixture f = qxfix::buildCheque(page);
        char text[128];
        int capacity = sizeof text;
        EXPECT_EQ(decode(f.dib.data(), 0, 0, 0, 0, 0, &capacity, text), QRCODE_OK) << want;
        EXPECT_EQ(std::string(text), want);
    }
}

// Faint print: 40 to 60 grey levels between ink and paper, on white and on
// grey paper, slightly blurred and noisy.  Such a symbol is found and read
// as a bold one is, at both resolutions.
TEST_F(QRCodeKit, FaintSymbolsOf40To60LevelsRead)
{
    struct Case {
        int paper, contrast, dpi;
        double angle;
    } cases[] = {{240, 60, 300, 21}, {215, 40, 300, 45}, {200, 60, 200, 38}, {200, 50, 300, 7}, {230, 45, 200, 64}};
    for (const Case &c : cases) {
        qxfix::ChequeSpec page;
        page.dpi = c.dpi;
        page.seed = uint32_t(c.contrast + c.dpi);
        page.blurSigmaPx = 0.7;
        page.noise = 3;
        const std::string want = "FAINT " + std::to_string(c.contrast) + " ON " + std::to_string(c.paper);
        page.symbols = {qr(want, 70, 35, c.angle, 0.4)};
        qxfix::Fixture f = qxfix::buildCheque(page);
        // The page's levels (row padding too) pressed into paper - contrast .. paper.
        for (auto p = f.dib.begin() + IMGBitsOffset(8); p != f.dib.end(); ++p)
            *p = uint8_t(c.paper - (255 - *p) * c.contrast / 255);
        char text[128];
        int capacity = sizeof text;
        EXPECT_EQ(decode(f.dib.data(), 0, 0, 0, 0, 0, &capacity, text), QRCODE_OK) << want;
        EXPECT_EQ(std::string(text), want);
    }
}

// Faint ink under light paper, the middle of its levels above the threshold
// cap, on modules of two or three pixels: the sweep from the cap finds the
// finder patterns only where the modules have thinned to a line, and the
// region is read with its levels stretched.
TEST_F(QRCodeKit, FaintSmallModulesOnLightPaperRead)
{
    struct Case {
        int paper, contrast, dpi;
        double angle, moduleMm;
    } cases[] = {{238, 60, 200, 75, 0.35}, {245, 45, 200, 12, 0.35}, {240, 50, 200, 33, 0.3},
                 {236, 55, 200, 84, 0.35}};
    for (const Case &c : cases) {
        qxfix::ChequeSpec page;
        page.dpi = c.dpi;
        page.seed = uint32_t(c.contrast * 7 + c.dpi);
        page.blurSigmaPx = 0.5;
        const std::string want = "FAINT" + std::to_string(c.contrast);
        page.symbols = {qr(want, 70, 35, c.angle, c.moduleMm)};
        qxfix::Fixture f = qxfix::buildCheque(page);
        for (auto p = f.dib.begin() + IMGBitsOffset(8); p != f.dib.end(); ++p)
            *p = uint8_t(c.paper - (255 - *p) * c.contrast / 255);
        char text[128] = {};
        int capacity = sizeof text;
        EXPECT_EQ(decode(f.dib.data(), 0, 0, 0, 0, 0, &capacity, text), QRCODE_OK) << want << " at " << c.angle;
        EXPECT_EQ(std::string(text), want);
    }
}

// Callers hand in top-down DIBs, colour tables cut short and headers at odd
// addresses: each reads as the plain DIB of the same picture does, and a
// window's rows count in the caller's stored order.
TEST_F(QRCodeKit, EveryFormOfADibReadsAsItsPicture)
{
    for (int depth : {8, 1}) {
        const qxfix::Fixture f = cheque(200, depth, {qr("TOP 17", 60, 20), qr("BOTTOM 4", 140, 70)});
        BITMAPINFOHEADER h;
        memcpy(&h, f.dib.data(), sizeof h);
        const int halfMm = int(h.biHeight / 7.874 / 2);
        for (const auto &form : dibforms::everyForm(f.dib, depth == 8 ? 100 : 1)) {
            SCOPED_TRACE(std::to_string(depth) + " bits, " + form->name());
            char text[256];
            int capacity = sizeof text;
            ASSERT_EQ(decode(form->dib(), 0, 0, 0, 0, 0, &capacity, text), QRCODE_OK);
            const std::string first = text, second = text + first.size() + 1;
            EXPECT_TRUE((first == "TOP 17" && second == "BOTTOM 4") || (first == "BOTTOM 4" && second == "TOP 17"))
                << first << " | " << second;
            // The first stored rows: the picture's bottom half, or its top
            // half when stored top-down.
            capacity = sizeof text;
            ASSERT_EQ(decode(form->dib(), 0, 0, 0, 0, halfMm, &capacity, text), QRCODE_OK);
            EXPECT_STREQ(text, (form->flags() & dibforms::TopDown) ? "TOP 17" : "BOTTOM 4");
        }
    }
}

namespace {

// One cheque per version: level, mask, resolution, depth, angle and
// perspective change from version to version; seeded blur and noise.
struct PrintedCase {
    int version, level, mask, dpi, depth;
    double angle, keystone;
};

std::vector<PrintedCase> printedCases()
{
    std::vector<PrintedCase> cases;
    const int depths[] = {8, 1, 24, 4, 32};
    for (int v = 1; v <= 40; ++v) {
        // Large symbols need 300 dpi to keep four pixels a module on the cheque.
        const int dpi = v <= 8 ? (v % 3 == 0 ? 100 : v % 3 == 1 ? 200 : 300) : v <= 24 && v % 2 ? 200 : 300;
        // Any angle; large symbols (which the locator finds near a quarter turn only) within 8 degrees of one.
        const double angle = v <= 24 ? double((v * 37) % 360) : 90.0 * (v % 4) + (v * 7) % 17 - 8;
        // Slight perspective on every third: 3 %, and 1.5 % on large symbols, whose
        // far corner would otherwise leave the locator's slice (a parallelogram
        // grown by 2.5 modules).
        const double keystone = v % 3 ? 0.0 : (v % 2 ? 1 : -1) * (v < 25 ? 0.03 : 0.015);
        cases.push_back({v, 1 + v % 4, v % 8, dpi, depths[v % 5], angle, keystone});
    }
    return cases;
}

}  // namespace

// Versions first .. last of the printed cases.
void readPrinted(Decode decode, int first, int last)
{
    int read = 0, total = 0;
    for (const PrintedCase &c : printedCases()) {
        if (c.version < first || c.version > last)
            continue;
        qxfix::Symbol s;
        s.kind = qxfix::Kind::QR;
        s.text = c.version <= 2 ? "QX" + std::to_string(c.version)
                                : "QX V" + std::to_string(c.version) + " L" + std::to_string(c.level) + " M" +
                                      std::to_string(c.mask);
        ASSERT_EQ(qrtestZint(s.text, c.level, c.version, c.mask, s.matrix), "");
        const double pxPerMm = c.dpi / 25.4;
        // Four pixels a module or more, turned anyhow within the cheque's height.
        s.moduleMm = std::min(std::max(4.2 / pxPerMm, 0.5), 100.0 / (1.42 * (s.matrix.width + 8)));
        s.centreXmm = 75;
        s.centreYmm = 52;
        s.angleDeg = c.angle;
        s.keystone = c.keystone;
        s.quietModules = 4;
        qxfix::ChequeSpec spec;
        spec.dpi = c.dpi;
        spec.depth = c.depth;
        spec.seed = uint32_t(c.version);
        spec.blurSigmaPx = 0.5;
        spec.noise = 8;
        spec.symbols = {s};
        const qxfix::Fixture f = qxfix::buildCheque(spec);
        char text[512];
        int capacity = sizeof text;
        const int rc = decode(f.dib.data(), 0, 0, 0, 0, 0, &capacity, text);
        ++total;
        if (rc == QRCODE_OK && s.text == text)
            ++read;
        else
            ADD_FAILURE() << "v" << c.version << " dpi " << c.dpi << " depth " << c.depth << " angle " << c.angle
                          << " keystone " << c.keystone << " module " << s.moduleMm << ": " << rc << " " << (rc == 0 ? text : "");
    }
    EXPECT_EQ(read, total);
}

TEST_F(QRCodeKit, PrintedVersions1To20) { readPrinted(decode, 1, 20); }
TEST_F(QRCodeKit, PrintedVersions21To32) { readPrinted(decode, 21, 32); }
TEST_F(QRCodeKit, PrintedVersions33To40) { readPrinted(decode, 33, 40); }

namespace {

// A copy of `dib` whose last byte is the last of its pages, with an
// unreadable page after it.
struct GuardedDib {
    explicit GuardedDib(const std::vector<uint8_t> &dib)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        pages = (dib.size() + page - 1) / page;
        base = static_cast<uint8_t *>(
            mmap(nullptr, (pages + 1) * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base + pages * page, page, PROT_NONE);
        data = base + pages * page - dib.size();
        memcpy(data, dib.data(), dib.size());
        length = (pages + 1) * page;
    }
    ~GuardedDib() { munmap(base, length); }
    BITMAPINFOHEADER *header() { return reinterpret_cast<BITMAPINFOHEADER *>(data); }
    uint8_t *base = nullptr, *data = nullptr;
    size_t pages = 0, length = 0;
};

std::vector<uint8_t> blankDib(int width, int height, int depth, int ppm)
{
    qxfix::ChequeSpec spec;
    spec.blank = true;
    spec.depth = depth;
    spec.dpi = ppm == 3937 ? 100 : ppm == 11811 ? 300 : 200;
    std::vector<uint8_t> dib = qxfix::buildCheque(spec).dib;
    auto *h = reinterpret_cast<BITMAPINFOHEADER *>(dib.data());
    const size_t offset = dib.size() - h->biSizeImage;
    const int32_t stride = ((width * depth + 31) / 32) * 4;
    dib.resize(offset + size_t(stride) * size_t(height), 0xFF);
    h = reinterpret_cast<BITMAPINFOHEADER *>(dib.data());
    h->biWidth = width;
    h->biHeight = height;
    h->biSizeImage = DWORD(stride * height);
    h->biXPelsPerMeter = h->biYPelsPerMeter = ppm;
    return dib;
}

}  // namespace

// Refused before anything: the text and the capacity stay as they were.
TEST_F(QRCodeKit, RefusedArgumentsInOrder)
{
    const std::vector<uint8_t> good = blankDib(400, 300, 8, 7874);
    struct Case {
        const char *what;
        int bitCount, xppm, yppm, width, height, sizeImage;
        int x, y, w, h, capacity;
        bool noCapacity, noText;
        int answer;
    } cases[] = {
        {"16 bits", 16, 7874, 7874, 400, 300, -1, 0, 0, 0, 0, 64, false, false, -5},
        {"unequal resolutions", 8, 7874, 7873, 400, 300, -1, 0, 0, 0, 0, 64, false, false, -5},
        {"150 dpi", 8, 5906, 5906, 400, 300, -1, 0, 0, 0, 0, 64, false, false, -5},
        {"zero width", 8, 7874, 7874, 0, 300, -1, 0, 0, 0, 0, 64, false, false, -5},
        {"negative width", 8, 7874, 7874, -400, 300, -1, 0, 0, 0, 0, 64, false, false, -5},
        {"huge", 8, 7874, 7874, 1 << 30, 1 << 30, -1, 0, 0, 0, 0, 64, false, false, -5},
        {"rows stated short", 8, 7874, 7874, 400, 300, 400 * 299, 0, 0, 0, 0, 64, false, false, -5},
        {"no pixel size stated", 8, 7874, 7874, 400, 300, 0, 0, 0, 0, 0, 64, false, false, -5},
        {"negative x", 8, 7874, 7874, 400, 300, -1, -1, 0, 10, 10, 64, false, false, -6},
        {"negative height", 8, 7874, 7874, 400, 300, -1, 0, 0, 10, -10, 64, false, false, -6},
        {"wider than the image", 8, 7874, 7874, 400, 300, -1, 0, 0, 60, 10, 64, false, false, -6},
        {"rows beyond the image", 8, 7874, 7874, 400, 300, -1, 0, 40, 10, 10, 64, false, false, -6},
        {"negative capacity", 8, 7874, 7874, 400, 300, -1, 0, 0, 0, 0, -5, false, false, -6},
        {"no capacity", 8, 7874, 7874, 400, 300, -1, 0, 0, 0, 0, 64, true, false, -6},
        {"no text", 8, 7874, 7874, 400, 300, -1, 0, 0, 0, 0, 64, false, true, -6},
        {"nothing left after clipping", 8, 7874, 7874, 400, 300, -1, 51, 0, 1, 10, 64, false, false, -6},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> dib = good;
        auto *h = reinterpret_cast<BITMAPINFOHEADER *>(dib.data());
        h->biBitCount = WORD(c.bitCount);
        h->biXPelsPerMeter = c.xppm;
        h->biYPelsPerMeter = c.yppm;
        h->biWidth = c.width;
        h->biHeight = c.height;
        if (c.sizeImage >= 0)
            h->biSizeImage = DWORD(c.sizeImage);
        char text[64];
        memset(text, 'q', sizeof text);
        int capacity = c.capacity;
        EXPECT_EQ(decode(dib.data(), 0, c.x, c.y, c.w, c.h, c.noCapacity ? nullptr : &capacity,
                         c.noText ? nullptr : text),
                  c.answer)
            << c.what;
        EXPECT_EQ(capacity, c.capacity) << c.what;
        EXPECT_EQ(text[0], 'q') << c.what;
    }
    EXPECT_EQ(decode(nullptr, 0, 0, 0, 0, 0, nullptr, nullptr), -5);
}

// A DIB that ends at a guard page is read up to its end and no further;
// one that claims a row more than it holds is refused.
TEST_F(QRCodeKit, DibCutShortAgainstAGuardPage)
{
    for (int depth : {1, 4, 8, 24, 32}) {
        qxfix::ChequeSpec spec;
        spec.dpi = 200;
        spec.depth = depth;
        spec.symbols = {qr("guarded", 100, 62)};
        GuardedDib g(qxfix::buildCheque(spec).dib);
        char text[64];
        int capacity = sizeof text;
        EXPECT_EQ(decode(g.data, 0, 0, 0, 0, 0, &capacity, text), QRCODE_OK) << depth;
        EXPECT_STREQ(text, "guarded");
        g.header()->biHeight += 1;
        capacity = sizeof text;
        EXPECT_EQ(decode(g.data, 0, 0, 0, 0, 0, &capacity, text), -5) << depth;
    }
}

TEST_F(QRCodeKit, TextsAndTheirCapacity)
{
    qxfix::ChequeSpec spec;
    spec.symbols = {qr("AB", 100, 62), qr("D", 40, 75)};
    const qxfix::Fixture f = qxfix::buildCheque(spec);
    char text[8];
    memset(text, 'q', sizeof text);
    int capacity = 6;
    ASSERT_EQ(decode(f.dib.data(), 0, 0, 0, 0, 0, &capacity, text), QRCODE_OK);
    EXPECT_EQ(std::string(text, 6), std::string("AB\0D\0\0", 6));
    EXPECT_EQ(capacity, 0);
    EXPECT_EQ(text[6], 'q');
    memset(text, 'q', sizeof text);
    capacity = 5;
    ASSERT_EQ(decode(f.dib.data(), 0, 0, 0, 0, 0, &capacity, text), QRCODE_STRING_TRUNCATED);
    EXPECT_EQ(std::string(text, 5), std::string(5, '\0'));
    EXPECT_EQ(capacity, 5);
    EXPECT_EQ(text[5], 'q');

    // A window around the second symbol only: x from the right edge.
    const int widthMm = int(reinterpret_cast<const BITMAPINFOHEADER *>(f.dib.data())->biWidth / (200 / 25.4));
    const int heightMm = int(reinterpret_cast<const BITMAPINFOHEADER *>(f.dib.data())->biHeight / (200 / 25.4));
    capacity = 8;
    ASSERT_EQ(decode(f.dib.data(), 0, widthMm - 60, heightMm - 95, 40, 40, &capacity, text), QRCODE_OK);
    EXPECT_STREQ(text, "D");
    // A window reaching past the left edge is clipped to the image.
    capacity = 8;
    ASSERT_EQ(decode(f.dib.data(), 0, widthMm - 60, heightMm - 95, 200, 40, &capacity, text), -6);
    capacity = 8;
    ASSERT_EQ(decode(f.dib.data(), 0, widthMm - 60, 0, widthMm - 50, heightMm, &capacity, text), QRCODE_OK);
    EXPECT_STREQ(text, "D");
}

TEST_F(QRCodeKit, BlankChequeIsNotDecodable)
{
    qxfix::ChequeSpec spec;
    const qxfix::Fixture f = qxfix::buildCheque(spec);
    char text[16];
    memset(text, 'q', sizeof text);
    int capacity = sizeof text;
    EXPECT_EQ(decode(f.dib.data(), 0, 0, 0, 0, 0, &capacity, text), QRCODE_NOT_DECODABLE);
    EXPECT_EQ(std::string(text, sizeof text), std::string(sizeof text, '\0'));
    EXPECT_EQ(capacity, int(sizeof text));
}

TEST_F(QRCodeKit, VersionText)
{
    char text[256];
    EXPECT_EQ(version(text, sizeof text), 0);
    EXPECT_EQ(std::string(text).rfind("DvkQRCode v1.4.0.0 | based on visulib v3.7.0.0 | DvkRS v", 0), 0u) << text;
    EXPECT_NE(std::string(text).find(" | DvkBarcodeLocate v"), std::string::npos);
    EXPECT_EQ(version(text, 10), 1);
    EXPECT_STREQ(text, "DvkQRCode");
    EXPECT_EQ(version(text, 0), 1);
}

// "images_DvkQRCode" beside the library: one folder a call, numbered by
// the call counter, also for calls that fail later; refused calls make none.
TEST(QRCodeKitDebug, DebugFilesOfACall)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("qrcode_debug_" + std::to_string(getpid()));
    fs::create_directories(folder / "images_DvkQRCode");
    for (const char *lib : {"libDvkQRCode.so", "libDvkRS.so", "libDvkBarcodeLocate.so"})
        fs::copy_file(fs::path(binDir()) / lib, folder / lib, fs::copy_options::overwrite_existing);
    HMODULE module = LoadLibraryA((folder / "DvkQRCode.DLL").c_str());
    ASSERT_NE(module, nullptr);
    const auto decode = reinterpret_cast<Decode>(GetProcAddress(module, "QRCODE_Decode"));
    qxfix::ChequeSpec spec;
    spec.symbols = {qr("debug", 100, 62)};
    std::vector<uint8_t> dib = qxfix::buildCheque(spec).dib;
    char text[64];
    int capacity = sizeof text;
    auto *h = reinterpret_cast<BITMAPINFOHEADER *>(dib.data());
    h->biYPelsPerMeter = 7873;
    EXPECT_EQ(decode(dib.data(), 0, 0, 0, 0, 0, &capacity, text), -5);
    h->biYPelsPerMeter = 7874;
    EXPECT_EQ(decode(dib.data(), 0, 0, 0, 0, 0, &capacity, text), QRCODE_OK);
    const std::vector<uint8_t> blank = blankDib(400, 300, 8, 7874);
    capacity = sizeof text;
    EXPECT_EQ(decode(blank.data(), 0, 0, 0, 0, 0, &capacity, text), QRCODE_NOT_DECODABLE);
    capacity = sizeof text;
    // 1700 pixels wide at 200 dpi, x 10, width 30, y 5, height 20 mm.
    const std::vector<uint8_t> wide = blankDib(1700, 400, 8, 7874);
    EXPECT_EQ(decode(wide.data(), 0, 10, 5, 30, 20, &capacity, text), QRCODE_NOT_DECODABLE);
    EXPECT_EQ(FreeLibrary(module), TRUE);

    std::vector<fs::path> calls;
    for (const auto &e : fs::directory_iterator(folder / "images_DvkQRCode"))
        calls.push_back(e.path());
    std::sort(calls.begin(), calls.end(), [](const fs::path &a, const fs::path &b) {
        return a.filename().string().substr(17) < b.filename().string().substr(17);
    });
    ASSERT_EQ(calls.size(), 3u);  // the refused call made none
    auto slurp = [](const fs::path &p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        const std::string name = calls[i].filename().string();
        // "c" yyyyMMdd "_" HHmmss "_" counter
        EXPECT_EQ(name.size(), 1u + 15 + 1 + 4) << name;
        EXPECT_EQ(name.substr(17), "000" + std::to_string(i)) << name;
        EXPECT_TRUE(fs::exists(calls[i] / "_0000_00__src.bmp"));
    }
    const std::string ok = slurp(calls[0] / "qrc_trace.txt");
    EXPECT_EQ(ok.rfind("fnDvkBARCODELOCATE_Find 0\nFound 1 DvkBarcodeLocation regions\n\n", 0), 0u);
    EXPECT_NE(ok.find("Decoding succeeded and correct all errors\n"), std::string::npos);
    EXPECT_EQ(ok.substr(ok.size() - 20), "\n\n( 0 ) QRCODE_OK\n\n\n");
    const std::string none = slurp(calls[1] / "qrc_trace.txt");
    EXPECT_EQ(none, "fnDvkBARCODELOCATE_Find -1\nNo found DvkBarcodeLocation regions\n\nQRCODE_NOT_DECODABLE\n\n");
    const std::string param = slurp(calls[2] / "qrc_param.txt");
    EXPECT_EQ(param.rfind("DvkQRCode v1.4.0.0 | based on visulib v3.7.0.0 | ", 0), 0u);
    EXPECT_NE(param.find("\nbitmap\npBMP = "), std::string::npos);
    EXPECT_NE(param.find("biBitCount = 8\nbiWidth = 1700\nbiHeight = 400\nbiXPelsPerMeter = 7874\n"
                         "biYPelsPerMeter = 7874\n\nregion to find barcode\nx = 10\ny = 5\nwidth = 236\n"
                         "height = 157\n\ncodeline\nmaxTextLen = 64\nszText pointer = "),
              std::string::npos)
        << param;
    fs::remove_all(folder);
}

// The module state is shared: calls from several threads take turns and
// each gets its own text.
TEST_F(QRCodeKit, CallsFromSeveralThreadsTakeTurns)
{
    std::vector<qxfix::Fixture> cheques;
    for (int i = 0; i < 4; ++i) {
        qxfix::ChequeSpec spec;
        spec.symbols = {qr("thread " + std::to_string(i), 100, 62)};
        cheques.push_back(qxfix::buildCheque(spec));
    }
    std::vector<std::string> texts(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            char text[64];
            int capacity = sizeof text;
            if (decode(cheques[size_t(i)].dib.data(), 0, 0, 0, 0, 0, &capacity, text) == QRCODE_OK)
                texts[size_t(i)] = text;
        });
    for (std::thread &t : threads)
        t.join();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(texts[size_t(i)], "thread " + std::to_string(i));
}

// The symbol corpus: every QR symbol of its cheques, at least as many as
// the table says per family, and never a text that no symbol carries.
TEST_F(QRCodeKit, SymbolCorpusReadRates)
{
    namespace fs = std::filesystem;
    struct Family {
        const char *prefix;
        int minimum;
        int read = 0, symbols = 0;
    } families[] = {{"cheque_", 15}, {"qr_", 1}, {"dm_", 0}, {"plain_", 0}, {"blank", 0}};
    int files = 0;
    for (const auto &entry : fs::directory_iterator(QX_SYMBOL_CORPUS)) {
        if (entry.path().extension() != ".txt")
            continue;
        std::vector<qxfix::Placed> placed;
        ASSERT_TRUE(qxfix::readPlaced(entry.path().string(), placed));
        void *dib = IMGReadBMP(fs::path(entry.path()).replace_extension(".bmp").c_str());
        ASSERT_NE(dib, nullptr) << entry.path();
        ++files;
        const std::string name = entry.path().stem().string();
        Family *f = nullptr;
        for (Family &candidate : families)
            if (name.rfind(candidate.prefix, 0) == 0)
                f = &candidate;
        ASSERT_NE(f, nullptr) << name;
        std::vector<std::string> expected;
        for (const qxfix::Placed &p : placed)
            if (p.kind == qxfix::Kind::QR)
                expected.push_back(p.text);
        f->symbols += int(expected.size());
        char text[1024];
        int capacity = sizeof text;
        const int rc = decode(dib, 0, 0, 0, 0, 0, &capacity, text);
        if (rc == QRCODE_OK)
            for (const char *t = text; *t; t += strlen(t) + 1) {
                const auto hit = std::find(expected.begin(), expected.end(), std::string(t));
                ASSERT_NE(hit, expected.end()) << name << " misread " << t;
                expected.erase(hit);
                ++f->read;
            }
        else
            EXPECT_EQ(rc, QRCODE_NOT_DECODABLE) << name;
        IMGFreeDIB(dib);
    }
    EXPECT_GE(files, 20);
    for (const Family &f : families) {
        EXPECT_GE(f.read, f.minimum) << f.prefix << " " << f.read << " of " << f.symbols;
        printf("%s: %d of %d\n", f.prefix, f.read, f.symbols);
    }
}

// libDvkDataMatrix.so bound by name, as the kit binds it: argument checks,
// the text list, and symbols of every size printed on cheques.
#include "DvkDataMatrix.h"
#include "DmSymbols.h"

#include "QxWin.h"
#include "SymbolFixtures.h"
#include "imagelayer/DvkImageLayer.h"

#include "DibForms.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string binDir()
{
    const char *d = std::getenv("QX_BIN_DIR");
    return d ? d : ".";
}

using DecodeFn = int (*)(const void *, int, int, int, int, int, int *, char *);
using VersionFn = int (*)(char *, int);

struct Lib {
    HMODULE module = nullptr;
    DecodeFn decode = nullptr;
    VersionFn version = nullptr;
    explicit Lib(const std::string &folder = binDir())
    {
        module = LoadLibraryA((folder + "/DvkDataMatrix.DLL").c_str());
        if (module) {
            decode = reinterpret_cast<DecodeFn>(GetProcAddress(module, "DATAMATRIX_Decode"));
            version = reinterpret_cast<VersionFn>(GetProcAddress(module, "DATAMATRIX_GetVersion"));
        }
    }
    ~Lib()
    {
        if (module)
            FreeLibrary(module);
    }
};

Lib &lib()
{
    static Lib l;
    return l;
}

qxfix::Symbol dmSymbol(const std::string &text, const std::string &size, char scheme, double moduleMm, double x,
                       double y, double angle)
{
    qxfix::Symbol s;
    s.kind = qxfix::Kind::DataMatrix;
    s.text = text;
    EXPECT_EQ(dmtest::dmtxwrite(text, size, scheme, s.matrix), "") << size << " " << scheme;
    s.moduleMm = moduleMm;
    s.centreXmm = x;
    s.centreYmm = y;
    s.angleDeg = angle;
    s.quietModules = 2;
    return s;
}

qxfix::Fixture cheque(int dpi, int depth, std::vector<qxfix::Symbol> symbols, uint32_t seed = 1, double blur = 0,
                      int noise = 0)
{
    qxfix::ChequeSpec spec;
    spec.dpi = dpi;
    spec.depth = depth;
    spec.seed = seed;
    spec.blurSigmaPx = blur;
    spec.noise = noise;
    spec.symbols = std::move(symbols);
    return qxfix::buildCheque(spec);
}

// The texts of a result list.
std::vector<std::string> texts(const char *buffer)
{
    std::vector<std::string> out;
    for (const char *p = buffer; *p; p += strlen(p) + 1)
        out.emplace_back(p);
    return out;
}

int decodeWhole(const std::vector<uint8_t> &dib, std::vector<char> &buffer, int capacity = 2048)
{
    buffer.assign(size_t(capacity) + 16, 'x');
    int cap = capacity;
    return lib().decode(dib.data(), 0, 0, 0, 0, 0, &cap, buffer.data());
}

}  // namespace

TEST(DvkDataMatrixLib, LoadsWithItsSupportLibraries)
{
    ASSERT_NE(lib().decode, nullptr);
    ASSERT_NE(lib().version, nullptr);
    char v[256];
    EXPECT_EQ(lib().version(v, sizeof v), 0);
    EXPECT_STREQ(v, "DvkDataMatrix v1.3.0.0 | based on visulib library v3.7.0.0 | DvkRS v1.2.0.0 | DvkBarcodeLocate v2.3.0.0");
    const int whole = int(strlen(v)) + 1;
    EXPECT_EQ(lib().version(v, whole), 0);
    memset(v, 'x', sizeof v);
    EXPECT_EQ(lib().version(v, whole - 1), 1);
    EXPECT_STREQ(v, "DvkDataMatrix v1.3.0.0");
    EXPECT_EQ(lib().version(v, 8), 1);
    EXPECT_STREQ(v, "DvkData");
}

// Every size, each in one of the encodations, printed at a seeded angle on
// a cheque of one of the resolutions and depths, some blurred and noised.
TEST(DvkDataMatrixLib, EverySizeReadsOnChequesAtAnyAngle)
{
    const char schemes[] = {'a', 'c', 't', 'x', 'e', '8'};
    const int depths[] = {8, 24, 1, 32, 4};
    unsigned seed = 11;
    int index = 0, read = 0;
    std::string misses;
    for (const auto &sz : dmtest::allSizes()) {
        const char scheme = schemes[index % 6];
        const int depth = depths[index % 5];
        std::string text;
        qxfix::Symbol s;
        s.kind = qxfix::Kind::DataMatrix;
        ASSERT_EQ(dmtest::fittingSymbol(sz, scheme, seed, text, s.matrix), "");
        s.text = text;
        // Symbols up to about 60 mm wide, modules of 3 pixels or more.
        s.moduleMm = std::min(0.75, 60.0 / sz.columns);
        const int dpi = s.moduleMm * 100 / 25.4 >= 3.5 && index % 3 == 0 ? 100 : s.moduleMm * 200 / 25.4 >= 3 && index % 3 == 1 ? 200 : 300;
        s.angleDeg = double((seed * 37) % 360);
        s.centreXmm = 85;
        s.centreYmm = 40;
        const double blur = index % 4 == 1 ? 0.6 : 0;
        const int noise = index % 4 == 2 ? 12 : 0;
        const qxfix::Fixture f = cheque(dpi, depth, {s}, seed, blur, noise);
        std::vector<char> buf;
        const int rc = decodeWhole(f.dib, buf, 4096);
        // Never a wrong text; a miss only as -7 with an empty list.
        if (rc == 0) {
            ++read;
            EXPECT_EQ(texts(buf.data()), std::vector<std::string>{text}) << sz.dmtx();
        } else {
            EXPECT_EQ(rc, -7);
            EXPECT_TRUE(texts(buf.data()).empty());
            misses += sz.dmtx() + " ";
        }
        ++seed;
        ++index;
    }
    // The locator does not find two of the 1-bit pages (80 x 80 blurred at
    // 316 degrees, 132 x 132 at 3.6-pixel modules with noise at 141).
    EXPECT_GE(read, 28) << "missed: " << misses;
}

// Modules of 0.25 mm at 300 dpi are 3 pixels; the 200-dpi copy the locator
// first searches blurs them into 2.  A 300-dpi page that gave nothing there
// is searched again as scanned: the same pages reduced to 200 dpi give
// nothing, the 300-dpi ones read, whole and in a window, grey and colour.
TEST(DvkDataMatrixLib, SmallModulesAt300DpiReadWhereThe200DpiCopyLosesThem)
{
    struct Case {
        const char *size;
        double angle, blur;
    };
    const Case cases[] = {{"20x20", 33, 0.7}, {"24x24", 57, 0.7}, {"18x18", 12, 0.8}};
    int lostAt200 = 0;
    for (const Case &c : cases)
        for (int depth : {8, 24}) {
            SCOPED_TRACE(std::string(c.size) + " at " + std::to_string(int(c.angle)) + " degrees, " +
                         std::to_string(depth) + " bits");
            const std::string text = dmtest::textFor('a', 12, unsigned(c.angle));
            const qxfix::Fixture f =
                cheque(300, depth, {dmSymbol(text, c.size, 'a', 0.25, 90, 35, c.angle)}, 5, c.blur);
            std::vector<char> buf;
            ASSERT_EQ(decodeWhole(f.dib, buf), 0);
            EXPECT_EQ(texts(buf.data()), std::vector<std::string>{text});
            // A window of 40 x 40 mm around the symbol.
            const auto *h = reinterpret_cast<const BITMAPINFOHEADER *>(f.dib.data());
            const int x = int(h->biWidth / 11.811 - 90 - 20), y = int(h->biHeight / 11.811 - 35 - 20);
            int capacity = 100;
            buf.assign(128, 'x');
            ASSERT_EQ(lib().decode(f.dib.data(), 0, x, y, 40, 40, &capacity, buf.data()), 0);
            EXPECT_EQ(texts(buf.data()), std::vector<std::string>{text});
            // The page as the 200-dpi pass sees it.
            void *reduced = IMGTwoThirdsDIB(f.dib.data());
            ASSERT_NE(reduced, nullptr);
            const std::vector<uint8_t> at200(static_cast<uint8_t *>(reduced),
                                             static_cast<uint8_t *>(reduced) + IMGDibBytes(reduced));
            IMGFreeDIB(reduced);
            lostAt200 += decodeWhole(at200, buf) == -7;
        }
    EXPECT_GE(lostAt200, 4);
}

// ---- arguments and the text list ------------------------------------------------

namespace {

std::vector<uint8_t> blankDib(int width, int height, int depth, int ppm)
{
    void *d = IMGCreateDIB(width, height, depth, ppm, ppm);
    std::vector<uint8_t> out(static_cast<uint8_t *>(d), static_cast<uint8_t *>(d) + IMGDibBytes(d));
    IMGFreeDIB(d);
    // White paper.
    memset(out.data() + IMGBitsOffset(depth), 0xFF, out.size() - size_t(IMGBitsOffset(depth)));
    return out;
}

BITMAPINFOHEADER &headerOf(std::vector<uint8_t> &dib) { return *reinterpret_cast<BITMAPINFOHEADER *>(dib.data()); }

}  // namespace

// -5 and -6 come before anything is written: the text and the capacity
// stay as the caller left them.
TEST(DvkDataMatrixLib, RefusedArgumentsLeaveTheBufferUntouched)
{
    struct Case {
        const char *what;
        void (*edit)(std::vector<uint8_t> &);
        int x, y, w, h, capacity;
        bool nullDib, nullCapacity, nullText;
        int rc;
    };
    auto none = [](std::vector<uint8_t> &) {};
    const Case cases[] = {
        {"no DIB", none, 0, 0, 0, 0, 64, true, false, false, -5},
        {"16 bits", [](std::vector<uint8_t> &d) { headerOf(d).biBitCount = 16; }, 0, 0, 0, 0, 64, false, false, false, -5},
        {"unequal resolutions", [](std::vector<uint8_t> &d) { headerOf(d).biYPelsPerMeter = 3937; }, 0, 0, 0, 0, 64, false, false, false, -5},
        {"240 dpi", [](std::vector<uint8_t> &d) { headerOf(d).biXPelsPerMeter = headerOf(d).biYPelsPerMeter = 9449; }, 0, 0, 0, 0, 64, false, false, false, -5},
        {"zero width", [](std::vector<uint8_t> &d) { headerOf(d).biWidth = 0; }, 0, 0, 0, 0, 64, false, false, false, -5},
        {"huge", [](std::vector<uint8_t> &d) { headerOf(d).biWidth = 1 << 30; }, 0, 0, 0, 0, 64, false, false, false, -5},
        {"rows past the stated size", [](std::vector<uint8_t> &d) { headerOf(d).biHeight += 1; }, 0, 0, 0, 0, 64, false, false, false, -5},
        {"compressed", [](std::vector<uint8_t> &d) { headerOf(d).biCompression = 1; }, 0, 0, 0, 0, 64, false, false, false, -5},
        {"negative x", none, -1, 0, 10, 0, 64, false, false, false, -6},
        {"negative height", none, 0, 0, 0, -3, 64, false, false, false, -6},
        {"region wider than the image", none, 0, 0, 500, 0, 64, false, false, false, -6},
        {"region below the image", none, 0, 500, 0, 10, 64, false, false, false, -6},
        {"capacity 1", none, 0, 0, 0, 0, 1, false, false, false, -6},
        {"capacity 0", none, 0, 0, 0, 0, 0, false, false, false, -6},
        {"negative capacity", none, 0, 0, 0, 0, -100, false, false, false, -6},
        {"no capacity", none, 0, 0, 0, 0, 64, false, true, false, -6},
        {"no text", none, 0, 0, 0, 0, 64, false, false, true, -6},
        // The depth check comes first.
        {"16 bits and a negative x", [](std::vector<uint8_t> &d) { headerOf(d).biBitCount = 16; }, -1, 0, 0, 0, 64, false, false, false, -5},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> dib = blankDib(400, 200, 8, 7874);
        c.edit(dib);
        std::vector<char> buf(128, 'x');
        int capacity = c.capacity;
        EXPECT_EQ(lib().decode(c.nullDib ? nullptr : dib.data(), 0, c.x, c.y, c.w, c.h,
                               c.nullCapacity ? nullptr : &capacity, c.nullText ? nullptr : buf.data()),
                  c.rc)
            << c.what;
        EXPECT_EQ(capacity, c.capacity) << c.what;
        EXPECT_EQ(std::string(buf.data(), buf.size()), std::string(128, 'x')) << c.what;
    }
}

TEST(DvkDataMatrixLib, NoSymbolClearsTheCapacityAndClosesTheList)
{
    for (int depth : {1, 4, 8, 24, 32}) {
        const std::vector<uint8_t> dib = blankDib(300, 200, depth, 7874);
        std::vector<char> buf(80, 'x');
        int capacity = 64;
        EXPECT_EQ(lib().decode(dib.data(), 0, 0, 0, 0, 0, &capacity, buf.data()), -7) << depth;
        EXPECT_EQ(capacity, 62);
        EXPECT_EQ(std::string(buf.data(), 64), std::string(64, '\0'));
        EXPECT_EQ(buf[64], 'x');  // nothing past the capacity
    }
    // A cheque without a symbol.
    std::vector<char> buf;
    EXPECT_EQ(decodeWhole(cheque(200, 8, {}).dib, buf, 64), -7);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], '\0');
}

TEST(DvkDataMatrixLib, TwoSymbolsTheCapacityAndTheRegion)
{
    const qxfix::Fixture f = cheque(200, 8, {dmSymbol("UPPER-1", "16x16", 'a', 0.6, 60, 25, 0),
                                             dmSymbol("lower two", "18x18", 't', 0.6, 130, 60, 8)});
    // The symbol higher on the page (later stored row) comes first.
    std::vector<char> buf(128, 'x');
    int capacity = 100;
    EXPECT_EQ(lib().decode(f.dib.data(), 0, 0, 0, 0, 0, &capacity, buf.data()), 0);
    EXPECT_EQ(texts(buf.data()), (std::vector<std::string>{"UPPER-1", "lower two"}));
    EXPECT_EQ(capacity, 100 - 2 - 8 - 10);
    EXPECT_EQ(buf[18], '\0');
    EXPECT_EQ(buf[19], '\0');
    // Room for the first only: it is stored, the second is not, result 1.
    capacity = 2 + 8 + 9;
    buf.assign(128, 'x');
    EXPECT_EQ(lib().decode(f.dib.data(), 0, 0, 0, 0, 0, &capacity, buf.data()), 1);
    EXPECT_EQ(texts(buf.data()), (std::vector<std::string>{"UPPER-1"}));
    EXPECT_EQ(capacity, 9);
    // Capacity 10: seven characters fit exactly, eight do not.
    for (const auto &[text, rc, left] : {std::tuple{std::string("SEVEN.7"), 0, 0}, {std::string("EIGHT..8"), 1, 8}}) {
        const qxfix::Fixture one = cheque(200, 8, {dmSymbol(text, "16x16", 'a', 0.6, 90, 40, 0)});
        buf.assign(16, 'x');
        capacity = 10;
        EXPECT_EQ(lib().decode(one.dib.data(), 0, 0, 0, 0, 0, &capacity, buf.data()), rc) << text;
        EXPECT_EQ(capacity, left);
        EXPECT_EQ(std::string(buf.data(), text.size() < 8 ? 8 : 0), text.size() < 8 ? text + '\0' : "");
        EXPECT_EQ(buf[8], '\0');
        EXPECT_EQ(buf[9], '\0');
        EXPECT_EQ(buf[10], 'x');
    }
    // A window in millimetres around the lower symbol only (x from the
    // right edge of the page, y from the bottom row).
    const auto *h = reinterpret_cast<const BITMAPINFOHEADER *>(f.dib.data());
    const double widthMm = h->biWidth / 7.874, heightMm = h->biHeight / 7.874;
    const int x = int(widthMm - 130 - 15), y = int(heightMm - 60 - 15);
    capacity = 100;
    buf.assign(128, 'x');
    EXPECT_EQ(lib().decode(f.dib.data(), 0, x, y, 30, 30, &capacity, buf.data()), 0);
    EXPECT_EQ(texts(buf.data()), (std::vector<std::string>{"lower two"}));
}

// Callers hand in top-down DIBs, colour tables cut short and headers at odd
// addresses: each reads as the plain DIB of the same picture does, and a
// window's rows count in the caller's stored order.
TEST(DvkDataMatrixLib, EveryFormOfADibReadsAsItsPicture)
{
    for (int depth : {8, 4}) {
        const qxfix::Fixture f = cheque(200, depth, {dmSymbol("UPPER-1", "16x16", 'a', 0.6, 60, 20, 0),
                                                     dmSymbol("lower two", "18x18", 't', 0.6, 130, 70, 0)});
        BITMAPINFOHEADER h;
        memcpy(&h, f.dib.data(), sizeof h);
        const int halfMm = int(h.biHeight / 7.874 / 2);
        for (const auto &form : dibforms::everyForm(f.dib, depth == 8 ? 100 : 9)) {
            SCOPED_TRACE(std::to_string(depth) + " bits, " + form->name());
            std::vector<char> buf(128, 'x');
            int capacity = 100;
            ASSERT_EQ(lib().decode(form->dib(), 0, 0, 0, 0, 0, &capacity, buf.data()), 0);
            EXPECT_EQ(texts(buf.data()), (std::vector<std::string>{"UPPER-1", "lower two"}));
            // The first stored rows: the picture's bottom half, or its top
            // half when stored top-down.
            capacity = 100;
            ASSERT_EQ(lib().decode(form->dib(), 0, 0, 0, 0, halfMm, &capacity, buf.data()), 0);
            EXPECT_EQ(texts(buf.data()),
                      (std::vector<std::string>{(form->flags() & dibforms::TopDown) ? "UPPER-1" : "lower two"}));
        }
    }
}

// The DIB may end exactly where its rows end.
TEST(DvkDataMatrixLib, DibCutShortAgainstAGuardPage)
{
    const qxfix::Fixture f = cheque(200, 8, {dmSymbol("GUARD", "12x12", 'a', 0.6, 90, 40, 0)});
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t bytes = f.dib.size();
    const size_t span = (bytes + page - 1) / page * page;
    auto *area = static_cast<uint8_t *>(mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    ASSERT_EQ(mprotect(area + span, page, PROT_NONE), 0);
    uint8_t *dib = area + span - bytes;
    memcpy(dib, f.dib.data(), bytes);
    std::vector<char> buf(64, 'x');
    int capacity = 64;
    EXPECT_EQ(lib().decode(dib, 0, 0, 0, 0, 0, &capacity, buf.data()), 0);
    EXPECT_STREQ(buf.data(), "GUARD");
    // One row more claimed than the block holds: refused, nothing read.
    reinterpret_cast<BITMAPINFOHEADER *>(dib)->biHeight += 1;
    capacity = 64;
    EXPECT_EQ(lib().decode(dib, 0, 0, 0, 0, 0, &capacity, buf.data()), -5);
    munmap(area, span + page);
}

// Runs of the kit and the host may call at once: calls take turns.
TEST(DvkDataMatrixLib, CallsFromSeveralThreadsTakeTurns)
{
    // 200-dpi grey and 300-dpi colour pages (the images kept from call to
    // call change size), and a 300-dpi page without a symbol (every search).
    std::vector<qxfix::Fixture> cheques;
    for (int i = 0; i < 4; ++i)
        cheques.push_back(cheque(i % 2 ? 200 : 300, i % 2 ? 8 : 24,
                                 {dmSymbol("thread " + std::to_string(i), "16x16", 'a', 0.6, 90, 40, 5.0 * i)}));
    cheques.push_back(cheque(300, 8, {}));
    const size_t n = cheques.size();
    std::vector<std::string> got(n);
    std::vector<int> rcs(n);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 2; ++round) {
                std::vector<char> buf(64, 'x');
                int capacity = 64;
                rcs[i] = lib().decode(cheques[i].dib.data(), 0, 0, 0, 0, 0, &capacity, buf.data());
                got[i] = buf.data();
            }
        });
    for (auto &t : threads)
        t.join();
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rcs[i], 0);
        EXPECT_EQ(got[i], "thread " + std::to_string(i));
    }
    EXPECT_EQ(rcs[4], -7);
    EXPECT_EQ(got[4], "");
}

// ---- loading and debug files ----------------------------------------------------------

namespace {
namespace fs = std::filesystem;

fs::path scratchFolder(const char *name)
{
    const fs::path folder = fs::temp_directory_path() / (std::string(name) + "_" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::string slurp(const fs::path &p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

TEST(DvkDataMatrixLib, WithoutDvkRSBesideItTheLibraryDoesNotLoad)
{
    const fs::path folder = scratchFolder("dm_nors");
    fs::copy_file(fs::path(binDir()) / "libDvkDataMatrix.so", folder / "libDvkDataMatrix.so");
    fs::copy_file(fs::path(binDir()) / "libDvkBarcodeLocate.so", folder / "libDvkBarcodeLocate.so");
    EXPECT_EQ(LoadLibraryA((folder / "DvkDataMatrix.DLL").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DLL_INIT_FAILED));
    fs::remove_all(folder);
}

TEST(DvkDataMatrixLib, DebugFilesUnderTheMarkerFolder)
{
    const fs::path folder = scratchFolder("dm_debug");
    fs::create_directories(folder / "images_DvkDataMatrix");
    for (const char *l : {"libDvkDataMatrix.so", "libDvkRS.so", "libDvkBarcodeLocate.so"})
        fs::copy_file(fs::path(binDir()) / l, folder / l);
    {
        Lib dbg(folder.string());
        ASSERT_NE(dbg.decode, nullptr);
        const qxfix::Fixture f = cheque(200, 8, {dmSymbol("DEBUG", "12x12", 'a', 0.6, 90, 40, 0)});
        std::vector<char> buf(64, 'x');
        int capacity = 64;
        EXPECT_EQ(dbg.decode(f.dib.data(), 0, 0, 0, 0, 0, &capacity, buf.data()), 0);
        capacity = 1;  // refused: no call folder, the counter stays
        EXPECT_EQ(dbg.decode(f.dib.data(), 0, 0, 0, 0, 0, &capacity, buf.data()), -6);
        capacity = 64;
        EXPECT_EQ(dbg.decode(f.dib.data(), 0, 0, 0, 0, 0, &capacity, buf.data()), 0);
    }
    const fs::path c0 = folder / "images_DvkDataMatrix" / "c0000";
    const std::string trace = slurp(c0 / "dmtx_0000.txt");
    EXPECT_EQ(trace.rfind("fnDvkBARCODELOCATE_Find 0\nFound ", 0), 0u) << trace.substr(0, 200);
    EXPECT_NE(trace.find("\nData matrix type 1\n"), std::string::npos);
    EXPECT_NE(trace.find("\nRsDecode ok"), std::string::npos);
    EXPECT_NE(trace.find("\nDecoded string region 0 ( remaining string len : "), std::string::npos);
    const std::string param = slurp(c0 / "dmtx_0000_param.txt");
    EXPECT_EQ(param.rfind("DvkDataMatrix v1.3.0.0 | based on visulib library v3.7.0.0 | ", 0), 0u) << param;
    EXPECT_NE(param.find("\nregion to find barcode\nx = 0\ny = 0\n"), std::string::npos) << param;
    EXPECT_NE(param.find("\ncodeline\nmaxTextLen = 64\n"), std::string::npos) << param;
    for (const char *img : {"dmtx_0000_Slice.bmp", "dmtx_0000_slice_200.bmp", "dmtx_0000_slice_200_256.bmp",
                            "dmtx_Slice_scaled_0000.bmp", "dmtx_Slice_scaled_otsu_0000.bmp",
                            "dmtx_Slice90_scaled_otsu_0000.bmp", "dmtx_V_Slice_scaled_grid_BW_0000.bmp",
                            "dmtx_V_Slice_scaled_grid_GR_0000.bmp"})
        EXPECT_TRUE(fs::exists(c0 / img)) << img;
    // The sampled modules of a threshold read back as a 10 x 10 image.
    bool modules = false;
    for (const auto &e : fs::directory_iterator(c0))
        if (e.path().filename().string().rfind("dmtx_th_", 0) == 0 &&
            e.path().filename().string().find("scaled") == std::string::npos) {
            EXPECT_TRUE(fs::exists(c0 / (e.path().stem().string() + "_scaled.bmp")));
            EXPECT_TRUE(fs::exists(c0 / (e.path().stem().string() + "_scaled_grid.bmp")));
            void *m = IMGReadBMP(e.path().c_str());
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(static_cast<BITMAPINFOHEADER *>(m)->biWidth, 10);
            EXPECT_EQ(static_cast<BITMAPINFOHEADER *>(m)->biHeight, 10);
            IMGFreeDIB(m);
            modules = true;
        }
    EXPECT_TRUE(modules);
    EXPECT_TRUE(fs::exists(folder / "images_DvkDataMatrix" / "c0001" / "dmtx_0001.txt"));
    EXPECT_FALSE(fs::exists(folder / "images_DvkDataMatrix" / "c0002"));
    fs::remove_all(folder);
}

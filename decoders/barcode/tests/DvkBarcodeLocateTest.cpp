// The symbol locator on the corpus of test cheques (every resolution and
// depth, QR Code and Data Matrix at seeded angles), its edge cases, refused
// input and debug slices.
#include "DvkBarcodeLocate.h"
#include "SymbolFixtures.h"
#include "imagelayer/DvkImageLayer.h"

#include "DibForms.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kCorpus = QX_SYMBOL_CORPUS;

struct DibFree {
    void operator()(void *p) const { IMGFreeDIB(p); }
};
using Dib = std::unique_ptr<void, DibFree>;

Dib load(const std::string &name)
{
    return Dib(IMGReadBMP((kCorpus + "/" + name + ".bmp").c_str()));
}

// kind, module size, four corners (top-left, top-right, bottom-right,
// bottom-left as printed; storage rows), text.
struct Placed {
    std::string kind;
    double module = 0;
    double corners[4][2] = {};
    std::string text;
};

std::vector<Placed> placed(const std::string &name)
{
    std::vector<Placed> out;
    std::ifstream in(kCorpus + "/" + name + ".txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        Placed p;
        l >> p.kind >> p.module;
        for (auto &c : p.corners)
            l >> c[0] >> c[1];
        l.get();
        std::getline(l, p.text);
        out.push_back(p);
    }
    return out;
}

struct Set {
    RgnSet *set = nullptr;
    int rc = 0;
    ~Set() { DVKBARCODELOCATE_FreeRgnSet(&set); }
};

// Every corner of rect within 1.5 modules of a distinct corner of the symbol.
bool matches(const Region &r, const Placed &p, std::string *why = nullptr)
{
    bool used[4] = {};
    for (int i = 0; i < 4; ++i) {
        int best = -1;
        double bestD = 1e9;
        for (int k = 0; k < 4; ++k) {
            const double d = std::hypot(r.rect[i].x - p.corners[k][0], r.rect[i].y - p.corners[k][1]);
            if (!used[k] && d < bestD)
                bestD = d, best = k;
        }
        if (best < 0 || bestD > 1.5 * p.module) {
            if (why)
                *why += "corner " + std::to_string(i) + " (" + std::to_string(r.rect[i].x) + "," +
                        std::to_string(r.rect[i].y) + ") off by " + std::to_string(bestD / p.module) + " modules; ";
            return false;
        }
        used[best] = true;
    }
    return true;
}

std::string describe(const RgnSet *set)
{
    std::string s;
    for (int i = 0; set && i < set->count; ++i) {
        const Region &r = set->regions[i];
        s += "[";
        for (const auto &p : r.rect)
            s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
        s += "] ";
    }
    return s;
}

int matchingRegion(const RgnSet *set, const Placed &p)
{
    for (int i = 0; set && i < set->count; ++i)
        if (matches(set->regions[i], p))
            return i;
    return -1;
}

// The fixture's only symbol is among the regions Find gives.
void expectLocated(const qxfix::Fixture &f, qxfix::Kind kind, const std::string &what)
{
    Placed p;
    p.module = f.placed.at(0).modulePx;
    memcpy(p.corners, f.placed.at(0).corners, sizeof p.corners);
    Set found;
    found.rc = DVKBARCODELOCATE_Find(f.dib.data(), kind == qxfix::Kind::QR ? 1 : 0, &found.set);
    EXPECT_EQ(0, found.rc) << what;
    EXPECT_GE(matchingRegion(found.set, p), 0) << what << ": " << describe(found.set);
}

// A symbol of `kind` holding `text` (Data Matrix in `dmSize`), made by the
// Debian tools and placed on the page.
qxfix::Symbol symbolOf(qxfix::Kind kind, const std::string &text, double moduleMm, double xMm, double yMm,
                       double angleDeg, const char *dmSize = "16x16")
{
    qxfix::Symbol s;
    s.kind = kind;
    s.text = text;
    EXPECT_EQ("", kind == qxfix::Kind::QR ? qxfix::qrencodeMatrix(text, 'M', 0, s.matrix)
                                          : qxfix::dmtxwriteMatrix(text, dmSize, s.matrix))
        << text;
    s.moduleMm = moduleMm;
    s.centreXmm = xMm;
    s.centreYmm = yMm;
    s.angleDeg = angleDeg;
    return s;
}

// A cheque with the security background and one symbol, blurred and
// noised by 6 levels.
qxfix::Fixture chequeWith(const qxfix::Symbol &s, int dpi, uint32_t seed, double blurSigmaPx)
{
    qxfix::ChequeSpec spec;
    spec.dpi = dpi;
    spec.seed = seed;
    spec.blurSigmaPx = blurSigmaPx;
    spec.noise = 6;
    spec.background = true;
    spec.symbols = {s};
    return qxfix::buildCheque(spec);
}

// A white page of the cheque's size with the symbols, blurred and noised by
// 6 levels.
qxfix::Fixture blankWith(std::vector<qxfix::Symbol> symbols, int dpi, uint32_t seed)
{
    qxfix::ChequeSpec spec;
    spec.dpi = dpi;
    spec.seed = seed;
    spec.blurSigmaPx = 0.5;
    spec.noise = 6;
    spec.blank = true;
    spec.symbols = std::move(symbols);
    return qxfix::buildCheque(spec);
}

// ---- the corpus ------------------------------------------------------------

class ChequeCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(ChequeCorpus, BothSymbolsFoundWithTheirCorners)
{
    Dib dib = load(GetParam());
    ASSERT_TRUE(dib) << GetParam();
    for (const Placed &p : placed(GetParam())) {
        Set s;
        s.rc = DVKBARCODELOCATE_Find(dib.get(), p.kind == "qr" ? 1 : 0, &s.set);
        EXPECT_EQ(0, s.rc) << GetParam() << " " << p.kind;
        EXPECT_GE(matchingRegion(s.set, p), 0) << GetParam() << " " << p.kind << " " << p.text << ": " << describe(s.set);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryResolutionAndDepth, ChequeCorpus,
                         ::testing::Values("cheque_100_1", "cheque_100_4", "cheque_100_8", "cheque_100_24",
                                           "cheque_100_32", "cheque_200_1", "cheque_200_4", "cheque_200_8",
                                           "cheque_200_24", "cheque_200_32", "cheque_300_1", "cheque_300_4",
                                           "cheque_300_8", "cheque_300_24", "cheque_300_32"));

// ---- the locator's edge cases ----------------------------------------------------

struct EdgeCase {
    const char *cheque;
    int barcodeType;
    bool hv;          // FindHV instead of Find
    bool found;       // the printed symbol is among the regions
};

class LocatorEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(LocatorEdges, FindsOrRefusesAsTheSymbolDeserves)
{
    const EdgeCase &c = GetParam();
    Dib dib = load(c.cheque);
    ASSERT_TRUE(dib);
    const std::vector<Placed> symbols = placed(c.cheque);
    Set s;
    s.rc = c.hv ? DVKBARCODELOCATE_FindHV(dib.get(), c.barcodeType, &s.set)
                : DVKBARCODELOCATE_Find(dib.get(), c.barcodeType, &s.set);
    if (c.found) {
        ASSERT_EQ(0, s.rc);
        ASSERT_EQ(1u, symbols.size());
        EXPECT_GE(matchingRegion(s.set, symbols[0]), 0) << describe(s.set);
    } else {
        EXPECT_EQ(-1, s.rc) << describe(s.set);
        EXPECT_EQ(nullptr, s.set);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocatorEdges,
    ::testing::Values(EdgeCase{"dm_upright", 0, false, true}, EdgeCase{"dm_upright", 0, true, true},
                      // Diagonal edges only land in the four diagonal planes.
                      EdgeCase{"dm_45", 0, false, true}, EdgeCase{"dm_45", 0, true, false},
                      // Finder intact, clock tracks inked over: no row of runs.
                      EdgeCase{"dm_smudged", 0, false, false},
                      EdgeCase{"qr_upright", 1, false, true}, EdgeCase{"qr_upright", 1, true, true},
                      // One finder pattern 40 % larger than the others.
                      EdgeCase{"qr_unequal", 1, false, false},
                      EdgeCase{"blank", 0, false, false}, EdgeCase{"blank", 1, false, false}));

// Every twenty-ninth degree round the circle, both kinds, at 100 and 200
// dpi: each found with its corners.
TEST(Locator, SymbolsAtEveryAngle)
{
    for (const qxfix::Kind kind : {qxfix::Kind::QR, qxfix::Kind::DataMatrix})
        for (int angle = 3; angle < 360; angle += 29) {
            const qxfix::Symbol s = symbolOf(kind, "ANGLE " + std::to_string(angle), 0.8, 80, 55, angle);
            const int dpi = angle % 2 ? 200 : 100;
            expectLocated(chequeWith(s, dpi, uint32_t(angle), 0.5), kind,
                          s.text + " at " + std::to_string(dpi) + " dpi");
        }
}

// Pages of 200 and 300 dpi are first looked over block by block: symbols
// in the corners of the page, clipped areas and all, are still found, and
// a cheque of background and print alone gives none.
TEST(Locator, LargePagesSymbolsInTheCornersAndNoneOnPlainCheques)
{
    struct Place {
        double x, y;  // mm from the left and top edges
        int angle;
    };
    const Place places[] = {{7, 7, 0}, {145, 7, 90}, {7, 103, 45}, {145, 103, 180}};
    for (const int dpi : {200, 300})
        for (const qxfix::Kind kind : {qxfix::Kind::QR, qxfix::Kind::DataMatrix}) {
            for (const Place &at : places) {
                const qxfix::Symbol s = symbolOf(kind, "EDGE " + std::to_string(at.angle), 0.4, at.x, at.y, at.angle);
                qxfix::ChequeSpec spec;
                spec.dpi = dpi;
                spec.blank = true;
                spec.seed = uint32_t(dpi + at.angle);
                spec.blurSigmaPx = 0.5;
                spec.noise = 6;
                spec.symbols = {s};
                expectLocated(qxfix::buildCheque(spec), kind, s.text + " at " + std::to_string(dpi) + " dpi");
            }
            qxfix::ChequeSpec plain;
            plain.dpi = dpi;
            plain.seed = uint32_t(dpi);
            plain.background = true;
            plain.noise = 6;
            const qxfix::Fixture f = qxfix::buildCheque(plain);
            for (const int type : {0, 1}) {
                Set none;
                EXPECT_EQ(-1, DVKBARCODELOCATE_Find(f.dib.data(), type, &none.set)) << dpi << " dpi, type " << type;
                EXPECT_EQ(nullptr, none.set);
            }
        }
}

// Small and large modules at every resolution, tilted, on the security
// background: the large ones are searched at half scale and must still
// come back with their corners.
TEST(Locator, FineModulesFoundAtEveryResolution)
{
    struct Case {
        int dpi;
        double moduleMm;
    };
    const Case cases[] = {{100, 0.8}, {100, 1.6}, {100, 2.4}, {200, 0.4}, {200, 0.8},
                          {200, 1.4}, {300, 0.4}, {300, 0.8}, {300, 1.2}};
    for (const Case &c : cases)
        for (const qxfix::Kind kind : {qxfix::Kind::QR, qxfix::Kind::DataMatrix}) {
            const qxfix::Symbol s = symbolOf(kind, "MODULE " + std::to_string(c.moduleMm), c.moduleMm, 75, 55, 17);
            expectLocated(chequeWith(s, c.dpi, uint32_t(c.dpi + 10 * c.moduleMm), 0.6), kind,
                          s.text + " at " + std::to_string(c.dpi) + " dpi");
        }
}

// Lines of print lower than the smallest symbol of squares are skipped:
// the smallest such symbol the locator finds, 21 modules of 0.3 mm, on a
// cheque of background and print, must not be taken for one.
// Finder patterns of 0.25 mm modules are 1.75 mm across, the smallest a
// cheque carries: at 300 dpi their edges, shorter still after blur, are
// kept (at 200 dpi such a module is two pixels, below what the edges hold).
TEST(Locator, FindersOfQuarterMillimetreModulesFoundAt300Dpi)
{
    for (const double angle : {0.0, 17.0, 45.0, 78.0}) {
        const std::string text = "QUARTER MM " + std::to_string(int(angle));
        const qxfix::Symbol s = symbolOf(qxfix::Kind::QR, text, 0.25, 75, 40, angle);
        expectLocated(chequeWith(s, 300, uint32_t(300 + angle), 0.6), qxfix::Kind::QR, s.text);
    }
}

TEST(Locator, SmallestSymbolOfSquaresKept)
{
    for (const int dpi : {200, 300}) {
        const qxfix::Symbol s = symbolOf(qxfix::Kind::QR, "T", 0.3, 75, 55, 17);
        ASSERT_EQ(21, s.matrix.width);
        expectLocated(chequeWith(s, dpi, 7, 0.5), qxfix::Kind::QR, "21 modules at " + std::to_string(dpi) + " dpi");
    }
}

// Lone patches of print too long and thin for any L-shaped symbol (lines
// of text) are skipped: the thinnest Data Matrix, 8 x 32, upright and
// tilted, and the smallest square, in the smallest modules found at 200
// dpi, on a cheque of background and print, must not be taken for one.
// The short side of an 8-row rectangle of 0.3 mm modules, 2.4 mm, is an
// edge kept at either resolution.
TEST(Locator, ThinnestAndSmallestLShapedKept)
{
    struct Case {
        const char *size;
        int width, height;
        double moduleMm;
        int angle, dpi;
    };
    // 8 rows of 0.35 mm tilted by 30 degrees stand lower than the shortest
    // edge kept: 0.4 mm there.
    const Case cases[] = {{"8x32", 32, 8, 0.35, 0, 200}, {"8x32", 32, 8, 0.4, 30, 200}, {"10x10", 10, 10, 0.3, 0, 200},
                          {"8x18", 18, 8, 0.3, 0, 200},  {"8x18", 18, 8, 0.3, 0, 300}};
    for (const Case &c : cases) {
        const qxfix::Symbol s = symbolOf(qxfix::Kind::DataMatrix, "T", c.moduleMm, 75, 55, c.angle, c.size);
        ASSERT_EQ(c.width, s.matrix.width) << c.size;
        ASSERT_EQ(c.height, s.matrix.height) << c.size;
        expectLocated(chequeWith(s, c.dpi, 11, 0.5), qxfix::Kind::DataMatrix,
                      std::string(c.size) + " of " + std::to_string(c.moduleMm) + " mm at " +
                          std::to_string(c.angle) + " degrees, " + std::to_string(c.dpi) + " dpi");
    }
}

// A small Data Matrix printed two modules from a line of text joins the
// line's patch of print, which is then long and thin: at the line's right
// end on its baseline, just below and just above its middle.  The line is
// the cheque's codeline, from 49.5 to 143.9 mm across and 102.0 to 105.0
// mm down the page.
TEST(Locator, SymbolCloseToALineOfTextKept)
{
    constexpr double kLeft = 49.5, kRight = 143.9, kTop = 102.0, kBottom = 105.0;
    enum Where { RightEnd, Below, Above };
    struct Case {
        Where where;
        const char *size;
        int modules;
        double moduleMm;
    };
    // Below the line only the smallest fits on the page.
    const Case cases[] = {{RightEnd, "10x10", 10, 0.35}, {RightEnd, "12x12", 12, 0.5}, {Below, "10x10", 10, 0.35},
                          {Above, "10x10", 10, 0.35},    {Above, "12x12", 12, 0.5}};
    const char *names[] = {"at the right end", "below", "above"};
    for (const Case &c : cases) {
        const double half = 0.5 * c.modules * c.moduleMm, quiet = 2 * c.moduleMm;
        const double x = c.where == RightEnd ? kRight + quiet + half : 0.5 * (kLeft + kRight);
        const double y = c.where == RightEnd ? kBottom - half
                         : c.where == Below  ? kBottom + quiet + half
                                             : kTop - quiet - half;
        const qxfix::Symbol s = symbolOf(qxfix::Kind::DataMatrix, "T", c.moduleMm, x, y, 0, c.size);
        ASSERT_EQ(c.modules, s.matrix.width) << c.size;
        ASSERT_EQ(2, s.quietModules);
        for (const int dpi : {200, 300})
            expectLocated(chequeWith(s, dpi, 11, 0.5), qxfix::Kind::DataMatrix,
                          std::string(c.size) + " of " + std::to_string(c.moduleMm) + " mm " + names[c.where] +
                              " at " + std::to_string(dpi) + " dpi");
    }
}

// A symbol of small modules beside bold print (a symbol of the other kind
// in large modules) in one patch of the page: the bold print's wide runs
// must not send the small modules to half scale, where they are lost.
TEST(Locator, SmallModulesBesideBoldPrint)
{
    for (const int dpi : {200, 300})
        for (const qxfix::Kind kind : {qxfix::Kind::QR, qxfix::Kind::DataMatrix}) {
            const qxfix::Symbol small = symbolOf(kind, "SMALL", 0.35, 40, 55, 8, "22x22");
            const qxfix::Kind other = kind == qxfix::Kind::QR ? qxfix::Kind::DataMatrix : qxfix::Kind::QR;
            qxfix::Symbol bold = symbolOf(other, "BOLD", 1.0, 0, 55, 0, "22x22");
            // Only the two quiet zones between them.
            bold.centreXmm = small.centreXmm + (0.5 * small.matrix.width + small.quietModules) * small.moduleMm +
                             (0.5 * bold.matrix.width + bold.quietModules) * bold.moduleMm;
            expectLocated(blankWith({small, bold}, dpi, uint32_t(dpi + 5)), kind,
                          "small modules at " + std::to_string(dpi) + " dpi");
        }
}

// Security hatching over the whole page gives every block of it 80 or
// more levels of contrast: the page is not searched whole for that, and a
// QR Code printed over the hatching is still found.
TEST(Locator, SymbolOverPageWideHatchingFound)
{
    const qxfix::Kind kind = qxfix::Kind::QR;
    for (const int dpi : {200, 300}) {
        qxfix::Fixture f = blankWith({symbolOf(kind, "HATCHED", 0.4, 60, 40, 21)}, dpi, uint32_t(dpi + 7));
        int32_t width = 0, height = 0;
        uint16_t bits = 0;
        memcpy(&width, &f.dib[4], 4);
        memcpy(&height, &f.dib[8], 4);
        memcpy(&bits, &f.dib[14], 2);
        ASSERT_EQ(8, bits);
        // Diagonal lines two pixels wide every six, a third darker than the paper.
        const size_t stride = (size_t(width) + 3) & ~size_t(3);
        uint8_t *rows = &f.dib[size_t(IMGBitsOffset(8))];
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                if ((x + y) % 6 < 2)
                    rows[size_t(y) * stride + size_t(x)] = uint8_t(rows[size_t(y) * stride + size_t(x)] * 2 / 3);
        expectLocated(f, kind, "over hatching at " + std::to_string(dpi) + " dpi");
    }
}

// A finder pattern whose ring is cut in the middle of each side gives no
// square (its edges are shorter than the shortest kept), though its rows
// still read 1:1:3:1:1: the symbol is still found from the other two
// patterns, the third looked for where it must lie.
TEST(Locator, SymbolFoundWhenOneFinderPatternGivesNoSquare)
{
    for (const int dpi : {200, 300})
        for (const int angle : {0, 27}) {
            qxfix::Fixture f = blankWith({symbolOf(qxfix::Kind::QR, "CUT RING", 0.4, 60, 40, angle)}, dpi,
                                         uint32_t(dpi + angle));
            const qxfix::Placed &at = f.placed.at(0);
            int32_t width = 0, height = 0;
            memcpy(&width, &f.dib[4], 4);
            memcpy(&height, &f.dib[8], 4);
            const size_t stride = (size_t(width) + 3) & ~size_t(3);
            uint8_t *rows = &f.dib[size_t(IMGBitsOffset(8))];
            // Module axes of the symbol from its top-left corner as printed.
            const double n = std::hypot(at.corners[1][0] - at.corners[0][0], at.corners[1][1] - at.corners[0][1]) /
                             at.modulePx;
            const double ux = (at.corners[1][0] - at.corners[0][0]) / n, uy = (at.corners[1][1] - at.corners[0][1]) / n;
            const double vx = (at.corners[3][0] - at.corners[0][0]) / n, vy = (at.corners[3][1] - at.corners[0][1]) / n;
            const double det = ux * vy - uy * vx;
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x) {
                    const double dx = x + 0.5 - at.corners[0][0], dy = y + 0.5 - at.corners[0][1];
                    const double s = (dx * vy - dy * vx) / det, t = (ux * dy - uy * dx) / det;
                    // Gaps of 0.6 module across the ring's four sides, at their middles.
                    const bool across = std::fabs(s - 3.5) < 0.3 && ((t > -0.2 && t < 1.2) || (t > 5.8 && t < 7.2));
                    const bool down = std::fabs(t - 3.5) < 0.3 && ((s > -0.2 && s < 1.2) || (s > 5.8 && s < 7.2));
                    if (across || down)
                        rows[size_t(y) * stride + size_t(x)] = 250;
                }
            expectLocated(f, qxfix::Kind::QR,
                          "turned " + std::to_string(angle) + " at " + std::to_string(dpi) + " dpi");
        }
}

// Modules of 0.3 mm at 200 dpi are 2.4 pixels: a finder pattern's square,
// found from edges half a pixel inside the print, then cut a step inwards,
// holds only a pixel of the ring on one side at these angles, or none,
// and so none of the three read 1:1:3:1:1 across it.  The symbol is still
// found from the rows of a slice a module larger.
TEST(Locator, FindersOfSmallModulesReadWhenTheSquareCutsTheirRing)
{
    for (const int angle : {13, 20, 59, 100, 198, 285}) {
        const qxfix::Symbol s = symbolOf(qxfix::Kind::QR, "SMALL MODULES " + std::to_string(angle), 0.3, 60, 40, angle);
        expectLocated(blankWith({s}, 200, uint32_t(angle)), qxfix::Kind::QR, "turned " + std::to_string(angle));
    }
}

TEST(Locator, TwoSymbolsComeLaterStoredRowFirst)
{
    Dib dib = load("dm_two");
    const std::vector<Placed> symbols = placed("dm_two");
    ASSERT_EQ(2u, symbols.size());
    Set s;
    ASSERT_EQ(0, DVKBARCODELOCATE_Find(dib.get(), 0, &s.set));
    const int upper = matchingRegion(s.set, symbols[0]), lower = matchingRegion(s.set, symbols[1]);
    ASSERT_GE(upper, 0) << describe(s.set);
    ASSERT_GE(lower, 0) << describe(s.set);
    EXPECT_LT(upper, lower);  // higher on the page is a later stored row in a bottom-up DIB
    // The ordering key: centre x + centre y x width, never rising.
    const auto *h = static_cast<const BITMAPINFOHEADER *>(dib.get());
    auto key = [&](const Region &r) {
        const long cx = r.rect[0].x + std::lround((r.rect[1].x - r.rect[0].x + r.rect[2].x - r.rect[0].x) / 2.0);
        const long cy = r.rect[0].y + std::lround((r.rect[1].y - r.rect[0].y + r.rect[2].y - r.rect[0].y) / 2.0);
        return int64_t(cx) + int64_t(cy) * h->biWidth;
    };
    for (int i = 1; i < s.set->count; ++i)
        EXPECT_GE(key(s.set->regions[i - 1]), key(s.set->regions[i])) << i;
}

// Callers hand in top-down DIBs, colour tables cut short and headers at odd
// addresses: the regions are those of the plain DIB, their rows counted in
// the caller's stored order.
TEST(Locator, EveryFormOfADibGivesTheSameRegions)
{
    Dib dib = load("dm_two");
    const auto *h = static_cast<const BITMAPINFOHEADER *>(dib.get());
    const std::vector<uint8_t> plain(static_cast<const uint8_t *>(dib.get()),
                                     static_cast<const uint8_t *>(dib.get()) + IMGDibBytes(dib.get()));
    Set base;
    ASSERT_EQ(0, DVKBARCODELOCATE_Find(dib.get(), 0, &base.set));
    ASSERT_EQ(2, base.set->count);
    auto centreY = [](const Region &r) { return (r.rect[1].y + r.rect[2].y) / 2.0; };
    for (const auto &form : dibforms::everyForm(plain, h->biBitCount <= 8 ? 7 : 3)) {
        SCOPED_TRACE(form->name());
        Set s;
        ASSERT_EQ(0, DVKBARCODELOCATE_Find(form->dib(), 0, &s.set));
        ASSERT_EQ(s.set->count, base.set->count);
        const bool topDown = form->flags() & dibforms::TopDown;
        for (int i = 0; i < base.set->count; ++i) {
            // Stored top-down, the later stored row (first region) is the lower symbol.
            const Region &same = s.set->regions[topDown ? base.set->count - 1 - i : i];
            const double expect = topDown ? h->biHeight - 1 - centreY(base.set->regions[i]) : centreY(base.set->regions[i]);
            EXPECT_NEAR(centreY(same), expect, 3.0) << i;
        }
    }
}

TEST(Locator, ElevenSymbolsGiveTenRegions)
{
    Dib dib = load("dm_eleven");
    Set s;
    ASSERT_EQ(0, DVKBARCODELOCATE_Find(dib.get(), 0, &s.set));
    ASSERT_EQ(DVKBARCODELOCATE_MAX_REGIONS, s.set->count);
    for (int i = 0; i < 10; ++i)
        EXPECT_NE(nullptr, s.set->regions[i].slice);
}

// The region's records: the slice is an 8-bit grey DIB cut from eRect, and
// rRect is rect seen from the slice.
TEST(Locator, RegionRecordsAgree)
{
    Dib dib = load("cheque_200_24");
    Set s;
    ASSERT_EQ(0, DVKBARCODELOCATE_Find(dib.get(), 1, &s.set));
    for (int i = 0; i < s.set->count; ++i) {
        const Region &r = s.set->regions[i];
        const auto *h = static_cast<const BITMAPINFOHEADER *>(r.slice);
        EXPECT_EQ(40u, h->biSize);
        EXPECT_EQ(8, h->biBitCount);
        EXPECT_EQ(1, h->biPlanes);
        EXPECT_EQ(0u, h->biCompression);
        EXPECT_EQ(7874, h->biXPelsPerMeter);
        EXPECT_EQ(7874, h->biYPelsPerMeter);
        EXPECT_EQ(0u, h->biClrUsed);
        EXPECT_EQ(DWORD(h->biHeight) * DWORD(IMGRowStride(8, h->biWidth)), h->biSizeImage);
        const auto *table = reinterpret_cast<const RGBQUAD *>(h + 1);
        EXPECT_EQ(200, table[200].rgbGreen);
        EXPECT_EQ(0, table[200].rgbReserved);
        // Width along O->B of eRect, height along O->A.
        const double ob = std::hypot(r.eRect[2].x - r.eRect[0].x, r.eRect[2].y - r.eRect[0].y);
        const double oa = std::hypot(r.eRect[1].x - r.eRect[0].x, r.eRect[1].y - r.eRect[0].y);
        EXPECT_EQ(std::lround(ob), h->biWidth);
        EXPECT_EQ(std::lround(oa), h->biHeight);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(r.rect[1].x + r.rect[2].x - r.rect[0].x, r.rect[3].x);
            EXPECT_GE(r.rRect[k].x, 0);
            EXPECT_GE(r.rRect[k].y, 0);
            EXPECT_LE(r.rRect[k].x, h->biWidth);
            EXPECT_LE(r.rRect[k].y, h->biHeight);
        }
    }
}

// ---- refused input -------------------------------------------------------------------

std::vector<uint8_t> plainDib(int width, int height, int depth, int ppmX, int ppmY)
{
    Dib d(IMGCreateDIB(width, height, depth, ppmX, ppmY));
    std::vector<uint8_t> v(static_cast<uint8_t *>(d.get()), static_cast<uint8_t *>(d.get()) + IMGDibBytes(d.get()));
    const size_t off = size_t(IMGBitsOffset(depth));
    std::fill(v.begin() + long(off), v.end(), uint8_t(0xFF));
    return v;
}

TEST(Locator, RefusedInputGetsAClearAnswer)
{
    struct Case {
        const char *what;
        int width, height, depth, ppmX, ppmY, type;
        void (*spoil)(BITMAPINFOHEADER *);
        int answer;
    } cases[] = {
        {"240 dpi", 40, 40, 24, 9449, 9449, 0, nullptr, -2},
        {"unequal resolutions", 40, 40, 8, 7874, 11811, 0, nullptr, -2},
        {"barcodeType 2", 40, 40, 8, 7874, 7874, 2, nullptr, -2},
        {"barcodeType -1", 40, 40, 8, 7874, 7874, -1, nullptr, -2},
        {"16 bits", 40, 40, 8, 7874, 7874, 0, [](BITMAPINFOHEADER *h) { h->biBitCount = 16; }, -2},
        {"zero width", 40, 40, 8, 7874, 7874, 0, [](BITMAPINFOHEADER *h) { h->biWidth = 0; }, -2},
        {"negative width", 40, 40, 8, 7874, 7874, 0, [](BITMAPINFOHEADER *h) { h->biWidth = -40; }, -2},
        {"huge height", 40, 40, 8, 7874, 7874, 0, [](BITMAPINFOHEADER *h) { h->biHeight = 0x7FFFFFFF; }, -2},
        {"huge both", 40, 40, 8, 7874, 7874, 0,
         [](BITMAPINFOHEADER *h) { h->biWidth = h->biHeight = 1 << 20; h->biSizeImage = 0xFFFFFFFF; }, -2},
        {"rows under-stated", 40, 40, 8, 7874, 7874, 0, [](BITMAPINFOHEADER *h) { h->biSizeImage = 40 * 39; }, -2},
        {"compressed", 40, 40, 8, 7874, 7874, 0, [](BITMAPINFOHEADER *h) { h->biCompression = 1; }, -2},
        {"blank 100 dpi 1 bit", 40, 40, 1, 3937, 3937, 0, nullptr, -1},
        {"blank 300 dpi 32 bits", 40, 40, 32, 11811, 11811, 1, nullptr, -1},
        {"one pixel", 1, 1, 8, 7874, 7874, 1, nullptr, -1},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> dib = plainDib(c.width, c.height, c.depth, c.ppmX, c.ppmY);
        if (c.spoil)
            c.spoil(reinterpret_cast<BITMAPINFOHEADER *>(dib.data()));
        RgnSet *set = reinterpret_cast<RgnSet *>(&dib);  // must be set to NULL
        EXPECT_EQ(c.answer, DVKBARCODELOCATE_Find(dib.data(), c.type, &set)) << c.what;
        EXPECT_EQ(nullptr, set) << c.what;
        set = reinterpret_cast<RgnSet *>(&dib);
        EXPECT_EQ(c.answer, DVKBARCODELOCATE_FindHV(dib.data(), c.type, &set)) << c.what;
        EXPECT_EQ(nullptr, set) << c.what;
    }
    RgnSet *set = nullptr;
    EXPECT_EQ(-2, DVKBARCODELOCATE_Find(nullptr, 0, &set));
    std::vector<uint8_t> ok = plainDib(8, 8, 8, 7874, 7874);
    EXPECT_EQ(-2, DVKBARCODELOCATE_Find(ok.data(), 0, nullptr));
    EXPECT_EQ(0, DVKBARCODELOCATE_FreeRgnSet(&set));
    EXPECT_EQ(0, DVKBARCODELOCATE_FreeRgnSet(nullptr));
}

// A cheque whose last row ends at an unreadable page: read to its end and
// no further; the same block claiming a row more is refused.
TEST(Locator, DibCutShortAgainstAGuardPage)
{
    Dib src = load("dm_upright");
    const size_t bytes = IMGDibBytes(src.get());
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t span = ((bytes + page - 1) / page + 1) * page;
    auto *base = static_cast<uint8_t *>(mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, static_cast<void *>(base));
    ASSERT_EQ(0, mprotect(base + span - page, page, PROT_NONE));
    uint8_t *dib = base + span - page - bytes;
    memcpy(dib, src.get(), bytes);
    RgnSet *set = nullptr;
    EXPECT_EQ(0, DVKBARCODELOCATE_Find(dib, 0, &set));
    DVKBARCODELOCATE_FreeRgnSet(&set);
    reinterpret_cast<BITMAPINFOHEADER *>(dib)->biHeight += 1;
    EXPECT_EQ(-2, DVKBARCODELOCATE_Find(dib, 0, &set));
    EXPECT_EQ(nullptr, set);
    munmap(base, span);
}

TEST(Locator, PowerCompressionSettings)
{
    EXPECT_EQ(-2, DVKBARCODELOCATE_EnablePowerCompr(2, 1.0f));
    EXPECT_EQ(-2, DVKBARCODELOCATE_DisablePowerCompr(-1));
    Dib dib = load("dm_upright");
    const Placed p = placed("dm_upright")[0];
    // Power 0 maps every level to 1: no edge anywhere.
    EXPECT_EQ(0, DVKBARCODELOCATE_EnablePowerCompr(0, 0.0f));
    RgnSet *set = nullptr;
    EXPECT_EQ(-1, DVKBARCODELOCATE_Find(dib.get(), 0, &set));
    // A negative power takes the default, which keeps this symbol.
    EXPECT_EQ(0, DVKBARCODELOCATE_EnablePowerCompr(0, -5.0f));
    ASSERT_EQ(0, DVKBARCODELOCATE_Find(dib.get(), 0, &set));
    EXPECT_GE(matchingRegion(set, p), 0);
    DVKBARCODELOCATE_FreeRgnSet(&set);
    // The other type keeps its own setting.
    EXPECT_EQ(0, DVKBARCODELOCATE_EnablePowerCompr(1, 0.0f));
    EXPECT_EQ(0, DVKBARCODELOCATE_DisablePowerCompr(0));
    ASSERT_EQ(0, DVKBARCODELOCATE_Find(dib.get(), 0, &set));
    DVKBARCODELOCATE_FreeRgnSet(&set);
    EXPECT_EQ(0, DVKBARCODELOCATE_DisablePowerCompr(1));
}

TEST(Locator, Version)
{
    struct Case {
        unsigned length;
        int answer;
        const char *text;
    } cases[] = {{27, 0, "DvkBarcodeLocate v2.3.0.0"},
                 {26, 1, "DvkBarcodeLocate v2.3.0.0"},
                 {10, 1, "DvkBarcod"},
                 {1, 1, ""}};
    for (const auto &c : cases) {
        char buf[64];
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(c.answer, DVKBARCODELOCATE_GetVersion(buf, c.length)) << c.length;
        EXPECT_STREQ(c.text, buf);
    }
    EXPECT_EQ(1, DVKBARCODELOCATE_GetVersion(nullptr, 30));
}

// ---- a symbol drawn here, its region pinned ------------------------------------------

// dmtxwrite's 10 x 10 symbol of "123456", as printed (row 0 at the top).
const char *const kDm123456[10] = {"1010101010", "1100101101", "1100000100", "1100011101", "1100001000",
                                   "1000001111", "1110110000", "1111011001", "1001110100", "1111111111"};

// 120 x 120 pixels at 100 dpi, white, the symbol in 4-pixel modules with its
// top-left module at column 40 and 40 rows below the top.
std::vector<uint8_t> drawnSymbol()
{
    std::vector<uint8_t> dib = plainDib(120, 120, 8, 3937, 3937);
    uint8_t *bits = dib.data() + IMGBitsOffset(8);
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c)
            if (kDm123456[r][c] == '1')
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x)
                        bits[size_t(119 - (40 + 4 * r + y)) * 120 + size_t(40 + 4 * c + x)] = 16;
    return dib;
}

uint64_t fnv1a(const uint8_t *p, size_t n)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

TEST(Locator, DrawnSymbolRegionPinned)
{
    std::vector<uint8_t> dib = drawnSymbol();
    Set s;
    ASSERT_EQ(0, DVKBARCODELOCATE_Find(dib.data(), 0, &s.set));
    ASSERT_GE(s.set->count, 1);
    const Region &r = s.set->regions[0];
    // The L's corner is the symbol's bottom-left; the edges lie on the light
    // pixels beside the dark ones (column 39, stored row 39).
    const int rect[8] = {39, 39, 39, 79, 79, 39, 79, 79};
    const int eRect[8] = {29, 29, 29, 89, 89, 29, 89, 89};
    const int rRect[8] = {10, 10, 10, 50, 50, 10, 50, 50};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rect[2 * i], r.rect[i].x) << i;
        EXPECT_EQ(rect[2 * i + 1], r.rect[i].y) << i;
        EXPECT_EQ(eRect[2 * i], r.eRect[i].x) << i;
        EXPECT_EQ(eRect[2 * i + 1], r.eRect[i].y) << i;
        EXPECT_EQ(rRect[2 * i], r.rRect[i].x) << i;
        EXPECT_EQ(rRect[2 * i + 1], r.rRect[i].y) << i;
    }
    const auto *h = static_cast<const BITMAPINFOHEADER *>(r.slice);
    EXPECT_EQ(60, h->biWidth);
    EXPECT_EQ(60, h->biHeight);
    EXPECT_EQ(3600u, h->biSizeImage);
    EXPECT_EQ(3937, h->biXPelsPerMeter);
    const uint8_t *px = static_cast<const uint8_t *>(r.slice) + IMGBitsOffset(8);
    // Slice row 0 runs along O -> B: the margin, white; row 11 is the L's foot.
    for (int x = 0; x < 60; ++x)
        EXPECT_EQ(255, px[x]) << x;
    std::string foot;
    for (int x = 0; x < 60; ++x)
        foot += px[11 * 60 + x] < 128 ? '1' : '0';
    EXPECT_EQ("000000000001111111111111111111111111111111111111111000000000", foot);
    // Every byte of the slice.
    EXPECT_EQ(8893682820702764003ull, fnv1a(px, 3600));
}

// The same grey page as 24 bits (B = G = R), which the locator converts.
std::vector<uint8_t> asRgb(const void *dib8)
{
    const auto *h = static_cast<const BITMAPINFOHEADER *>(dib8);
    std::vector<uint8_t> out = plainDib(h->biWidth, h->biHeight, 24, h->biXPelsPerMeter, h->biYPelsPerMeter);
    const size_t in = (size_t(h->biWidth) + 3) / 4 * 4, rgb = (3 * size_t(h->biWidth) + 3) / 4 * 4;
    const uint8_t *src = static_cast<const uint8_t *>(dib8) + IMGBitsOffset(8);
    uint8_t *dst = out.data() + IMGBitsOffset(24);
    for (int y = 0; y < h->biHeight; ++y)
        for (int x = 0; x < h->biWidth; ++x)
            for (int c = 0; c < 3; ++c)
                dst[size_t(y) * rgb + 3 * size_t(x) + size_t(c)] = src[size_t(y) * in + size_t(x)];
    return out;
}

// An 8-bit page is searched where the caller's rows lie (padding between
// them) and any other depth in a converted copy: regions and slices agree
// byte for byte, on a page searched by areas and on one searched whole,
// with power compression on and off.
TEST(Locator, EightBitRowsReadInPlaceGiveWhatAConvertedCopyGives)
{
    Dib full = load("cheque_300_8");
    ASSERT_TRUE(full);
    // One column less, so that every row is padded.
    const auto *fh = static_cast<const BITMAPINFOHEADER *>(full.get());
    const int w = fh->biWidth - 1;
    ASSERT_NE(0, w % 4);
    std::vector<uint8_t> cut = plainDib(w, fh->biHeight, 8, fh->biXPelsPerMeter, fh->biYPelsPerMeter);
    const uint8_t *from = static_cast<const uint8_t *>(full.get()) + IMGBitsOffset(8);
    for (int y = 0; y < fh->biHeight; ++y)
        memcpy(cut.data() + IMGBitsOffset(8) + size_t(y) * size_t((w + 3) / 4 * 4),
               from + size_t(y) * (size_t(fh->biWidth + 3) / 4 * 4), size_t(w));
    const void *page = cut.data();
    std::vector<uint8_t> small = drawnSymbol();
    struct Case {
        const void *dib;
        int type;
        float power;
    } cases[] = {{page, 1, -1.0f}, {page, 0, -1.0f}, {page, 1, 1.16f}, {small.data(), 0, -1.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " power " << c.power);
        if (c.power >= 0)
            ASSERT_EQ(0, DVKBARCODELOCATE_EnablePowerCompr(c.type, c.power));
        const std::vector<uint8_t> rgb = asRgb(c.dib);
        Set grey, colour;
        ASSERT_EQ(0, DVKBARCODELOCATE_Find(c.dib, c.type, &grey.set));
        ASSERT_EQ(0, DVKBARCODELOCATE_Find(rgb.data(), c.type, &colour.set));
        DVKBARCODELOCATE_DisablePowerCompr(c.type);
        ASSERT_EQ(grey.set->count, colour.set->count);
        for (int i = 0; i < grey.set->count; ++i) {
            const Region &a = grey.set->regions[i], &b = colour.set->regions[i];
            EXPECT_EQ(0, memcmp(a.rect, b.rect, sizeof a.rect)) << i;
            EXPECT_EQ(0, memcmp(a.eRect, b.eRect, sizeof a.eRect)) << i;
            EXPECT_EQ(0, memcmp(a.rRect, b.rRect, sizeof a.rRect)) << i;
            ASSERT_EQ(IMGDibBytes(a.slice), IMGDibBytes(b.slice)) << i;
            EXPECT_EQ(0, memcmp(a.slice, b.slice, IMGDibBytes(a.slice))) << i;
        }
    }
}

// With images_DvkBarcodeLocate beside it the library writes each region's
// slice; a refused call makes its folder without using up the number.
TEST(Locator, DebugSlicesUnderTheMarkerFolder)
{
    char t[] = "/tmp/locate-debug-XXXXXX";
    const fs::path dir = mkdtemp(t);
    Dl_info info{};
    dladdr(reinterpret_cast<void *>(&DVKBARCODELOCATE_Find), &info);
    fs::copy_file(info.dli_fname, dir / "libDvkBarcodeLocate.so");
    fs::create_directory(dir / "images_DvkBarcodeLocate");
    void *lib = dlopen((dir / "libDvkBarcodeLocate.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, lib) << dlerror();
    auto find = reinterpret_cast<decltype(&DVKBARCODELOCATE_Find)>(dlsym(lib, "DVKBARCODELOCATE_Find"));
    auto release = reinterpret_cast<decltype(&DVKBARCODELOCATE_FreeRgnSet)>(dlsym(lib, "DVKBARCODELOCATE_FreeRgnSet"));
    std::vector<uint8_t> dib = drawnSymbol();
    RgnSet *set = nullptr;
    ASSERT_EQ(0, find(dib.data(), 0, &set));
    const int count = set->count;
    release(&set);
    EXPECT_EQ(-2, find(dib.data(), 7, &set));
    ASSERT_EQ(0, find(dib.data(), 0, &set));
    release(&set);
    const fs::path debug = dir / "images_DvkBarcodeLocate";
    EXPECT_TRUE(fs::exists(debug / "c0000" / "slice_0000_00.bmp"));
    EXPECT_TRUE(fs::exists(debug / "c0000" / ("slice_0000_0" + std::to_string(count - 1) + ".bmp")));
    EXPECT_TRUE(fs::is_directory(debug / "c0001"));
    EXPECT_TRUE(fs::exists(debug / "c0001" / "slice_0001_00.bmp"));
    EXPECT_FALSE(fs::exists(debug / "c0002"));
    // Our own reader and netpbm both take the slice.
    Dib back(IMGReadBMP((debug / "c0000" / "slice_0000_00.bmp").c_str()));
    ASSERT_TRUE(back);
    EXPECT_EQ(60, static_cast<BITMAPINFOHEADER *>(back.get())->biWidth);
    if (system("command -v bmptopnm >/dev/null 2>&1") == 0) {
        const std::string cmd = "bmptopnm " + (debug / "c0000" / "slice_0000_00.bmp").string() + " 2>/dev/null | pamfile";
        FILE *p = popen(cmd.c_str(), "r");
        char line[256] = {};
        ASSERT_NE(nullptr, fgets(line, sizeof line, p));
        pclose(p);
        EXPECT_NE(nullptr, strstr(line, "60 by 60")) << line;
    }
    dlclose(lib);
    fs::remove_all(dir);
}

// Searches and power settings from several threads: one lock keeps the
// settings and the debug counter whole (ThreadSanitizer runs this too).
TEST(Locator, SearchesFromFourThreads)
{
    const std::vector<uint8_t> dib = drawnSymbol();
    std::vector<int> found(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 6; ++i) {
                if (t == 3) {
                    DVKBARCODELOCATE_EnablePowerCompr(1, 1.0f);
                    DVKBARCODELOCATE_DisablePowerCompr(1);
                }
                RgnSet *set = nullptr;
                if (DVKBARCODELOCATE_Find(dib.data(), 0, &set) == 0 && set->count >= 1)
                    ++found[size_t(t)];
                DVKBARCODELOCATE_FreeRgnSet(&set);
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ((std::vector<int>{6, 6, 6, 6}), found);
}

}  // namespace

// The corpus of test cheques the decoder tests read: every resolution and
// depth with a QR Code and a Data Matrix symbol at a seeded angle, blur and
// noise, and the special cases the locator's edge cases need.
#include "SymbolCorpus.h"

#include <random>

namespace qxfix {
namespace {

// Indexed directly by the running case number in corpus(), 0 to 14 for 3 resolutions times 5
// depths. Another resolution or depth needs more entries here, or the lookup reads past the end.
const char *const kDmSizes[] = {"10x10", "12x12", "14x14", "16x16", "8x18",  "18x18", "12x26", "20x20",
                                "8x32",  "22x22", "16x36", "24x24", "12x36", "26x26", "16x48"};
const char *const kQrTexts[] = {"QX", "QX31 0001", "https://example.com/q?c=17", "CHEQUE 000123456"};

// Fills the symbol's kind, text and module matrix, and returns the encoder's error text, empty on
// success. dmSize is used for Data Matrix only; QR callers pass an empty string.
std::string make(Symbol &s, Kind kind, const std::string &text, const std::string &dmSize)
{
    s.kind = kind;
    s.text = text;
    return kind == Kind::QR ? qrencodeMatrix(text, 'M', 0, s.matrix) : dmtxwriteMatrix(text, dmSize, s.matrix);
}

}  // namespace

// Errors from all the encoder calls are joined into one string and the loops carry on, so cases is
// filled even on failure. Callers must check the returned string before using the list.
std::string corpus(std::vector<CorpusCase> &cases)
{
    cases.clear();
    std::string err;
    const int dpis[] = {100, 200, 300};
    const int depths[] = {1, 4, 8, 24, 32};
    int index = 0;
    for (int dpi : dpis)
        for (int depth : depths) {
            CorpusCase c;
            c.name = "cheque_" + std::to_string(dpi) + "_" + std::to_string(depth);
            c.spec.dpi = dpi;
            c.spec.depth = depth;
            c.spec.seed = uint32_t(101 + index);
            // Each case has its own generator, so its values don't depend on the other cases. The
            // draws run blur, noise, QR angle, Data Matrix angle; adding or moving one changes
            // those after it.
            std::mt19937 rng(c.spec.seed);
            // Gives 0.3 to 0.8 in steps of 0.1; the noise below is a whole number from 0 to 8.
            c.spec.blurSigmaPx = 0.3 + 0.1 * double(rng() % 6);
            c.spec.noise = int(rng() % 9);
            c.spec.background = index % 2 == 1;
            Symbol qr, dm;
            err += make(qr, Kind::QR, kQrTexts[index % 4], "");
            qr.moduleMm = 0.8;
            qr.centreXmm = 85, qr.centreYmm = 55;
            qr.angleDeg = double(rng() % 360);
            // The number runs from 314159 to 314257, so it stays at six digits, which Data Matrix
            // packs in pairs.
            err += make(dm, Kind::DataMatrix, std::to_string(314159 + 7 * index), kDmSizes[index]);  // 3 codewords: fits 10 x 10
            dm.moduleMm = 0.8;
            dm.centreXmm = 50, dm.centreYmm = 88;
            dm.angleDeg = double(rng() % 360);
            c.spec.symbols = {qr, dm};
            cases.push_back(c);
            ++index;
        }

    // Adds a case with one symbol and fixed settings, and returns a pointer to the stored symbol
    // so the caller can adjust it. The pointer is good only until cases grows again, so use it in
    // the same statement.
    auto single = [&](const std::string &name, Kind kind, double angle, const std::string &dmSize) {
        CorpusCase c;
        c.name = name;
        c.spec.dpi = 200;
        c.spec.depth = 8;
        c.spec.seed = 7;
        c.spec.blurSigmaPx = 0.5;
        c.spec.noise = 3;
        Symbol s;
        err += make(s, kind, kind == Kind::QR ? "QX31 0001" : "DM-EDGE", dmSize);
        s.moduleMm = 0.8;
        s.centreXmm = kind == Kind::QR ? 85 : 50;
        s.centreYmm = kind == Kind::QR ? 55 : 88;
        s.angleDeg = angle;
        c.spec.symbols = {s};
        cases.push_back(c);
        return &cases.back().spec.symbols.back();
    };
    single("dm_upright", Kind::DataMatrix, 0, "16x16");
    single("dm_45", Kind::DataMatrix, 45, "16x16");
    single("dm_smudged", Kind::DataMatrix, 0, "16x16")->smudgeClockTracks = true;
    single("qr_upright", Kind::QR, 0, "");
    single("qr_unequal", Kind::QR, 0, "")->finderScale = 1.4;

    // Two symbols, the second lower on the page (earlier in storage order).
    {
        CorpusCase c;
        c.name = "dm_two";
        c.spec.dpi = 200;
        c.spec.seed = 9;
        Symbol a, b;
        err += make(a, Kind::DataMatrix, "UPPER", "12x12");
        err += make(b, Kind::DataMatrix, "LOWER", "12x12");
        a.centreXmm = 100, a.centreYmm = 60;
        b.centreXmm = 40, b.centreYmm = 92;
        c.spec.symbols = {a, b};
        cases.push_back(c);
    }
    // Eleven symbols on a blank page.
    {
        CorpusCase c;
        c.name = "dm_eleven";
        c.spec.dpi = 200;
        c.spec.seed = 11;
        c.spec.blank = true;
        for (int i = 0; i < 11; ++i) {
            Symbol s;
            err += make(s, Kind::DataMatrix, "N" + std::to_string(i), "10x10");
            s.moduleMm = 0.8;
            // Six symbols per row, 25 mm apart: i = 5 lands at x 139, y 30, and i = 6 starts the
            // second row at x 14, y 70.
            s.centreXmm = 14 + 25 * (i % 6);
            s.centreYmm = 30 + 40 * (i / 6);
            c.spec.symbols.push_back(s);
        }
        cases.push_back(c);
    }
    // The cheque alone, for the "no symbol" times.
    for (int dpi : {200, 300}) {
        CorpusCase c;
        c.name = "plain_" + std::to_string(dpi);
        c.spec.dpi = dpi;
        c.spec.seed = 13;
        c.spec.background = true;
        c.spec.noise = 3;
        cases.push_back(c);
    }
    {
        CorpusCase c;
        c.name = "blank";
        c.spec.dpi = 200;
        c.spec.blank = true;
        cases.push_back(c);
    }
    return err;
}

}  // namespace qxfix

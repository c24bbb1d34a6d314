#include "SimMicroHoles.h"

#include "DvkMicroHoleGlyphs.h"
#include "SimDocument.h"

#include <random>

namespace qxsim {
namespace {

constexpr int kRows = kLinePixels;
constexpr int kChequeRows = 825;        // as the cheque of SimDocument
constexpr int kCellPx = 6;              // 0.02 inch (0.5 mm) at 300 dpi
constexpr int kHolePx = 4;              // 0.34 mm: every hole clears whole pixels
constexpr int kCharPitchPx = 36;        // 0.12 inch
// The ladder beside the sheet: 0.04 inch (1 mm) of lines, so that a copy
// brought to 200 dpi still shows it over its first five columns.
constexpr int kBandColumns = 12;
// Punched pixels before the glass is known; the paper and its print never
// come this low before the noise.
constexpr uint8_t kHoleMark = 1;
constexpr uint8_t kGlassDark = 12, kGlassLight = 80, kGlassPlain = 50;
constexpr uint8_t kInk = 12;

const MhGlyph *glyphOf(char c) {
    for (const MhGlyph &g : kMhGlyphs)
        if (g.code == c) return &g;
    return nullptr;
}

// The glass ladder: dark and light segments of 1.5 to 2.3 mm along the
// rows, dark first at the top, seeded by the document.
std::vector<uint8_t> ladder(uint32_t seed) {
    std::vector<uint8_t> rows(kRows);
    std::mt19937 rng(seed * 40503u + 11u);
    std::uniform_int_distribution<int> len(18, 27);  // rows at 300 dpi
    bool dark = true;
    for (int y = 0; y < kRows;) {
        for (int n = len(rng); n > 0 && y < kRows; --n, ++y) rows[static_cast<size_t>(y)] = dark ? kGlassDark : kGlassLight;
        dark = !dark;
    }
    return rows;
}

void dots(const DocumentSpec &spec, std::vector<uint8_t> &px, int width, bool mirrored, uint8_t value) {
    const int bottom = kRows - 1 - static_cast<int>(kMicroHoleBottomInch * kDpi);  // lowest hole row, top-first
    const int left = static_cast<int>(kMicroHoleLeftInch * kDpi);
    for (size_t k = 0; k < spec.microholes.size(); ++k) {
        const MhGlyph *g = glyphOf(spec.microholes[k]);
        if (!g) continue;
        for (int r = 0; r < g->height; ++r)
            for (int c = 0; c < g->width; ++c) {
                if (g->cells[r * g->width + c] != '1') continue;
                const int x0 = left + static_cast<int>(k) * kCharPitchPx + c * kCellPx + 1;
                const int y0 = bottom - (g->height - 1 - r) * kCellPx - kHolePx;
                for (int y = y0; y < y0 + kHolePx; ++y)
                    for (int x = x0; x < x0 + kHolePx; ++x) {
                        const int xx = mirrored ? width - 1 - x : x;
                        if (xx >= 0 && xx < width && y >= 0 && y < kRows)
                            px[static_cast<size_t>(y) * width + xx] = value;
                    }
            }
    }
}

}  // namespace

bool microHoleOption(const std::string &key, const std::string &value, bool hasValue, DocumentSpec &spec,
                     bool &taken) {
    taken = true;
    if (key == "microholes" && hasValue) {
        if (value.empty() || value.size() > 40) return false;
        for (char c : value)
            if (!glyphOf(c)) return false;
        spec.microholes = value;
        return true;
    }
    if (key == "pattern" && hasValue) {
        if (value == "front") spec.microholePattern = 0;
        else if (value == "rear") spec.microholePattern = 1;
        else if (value == "none") spec.microholePattern = -1;
        else return false;
        return true;
    }
    if (key == "fake-holes" && !hasValue) {
        spec.fakeHoles = true;
        return true;
    }
    taken = false;
    return false;
}

void markMicroHoles(const DocumentSpec &spec, std::vector<uint8_t> &front, std::vector<uint8_t> &rear, int width) {
    if (spec.microholes.empty()) return;
    // Printed dots are ink on both faces; punched ones wait for the glass.
    const uint8_t v = spec.fakeHoles ? kInk : kHoleMark;
    dots(spec, front, width, false, v);
    dots(spec, rear, width, true, v);
}

void fillMicroHoles(const DocumentSpec &spec, std::vector<uint8_t> &front, std::vector<uint8_t> &rear, int width) {
    if (spec.microholes.empty()) return;
    const std::vector<uint8_t> glass = ladder(spec.seed);
    for (std::vector<uint8_t> *side : {&front, &rear}) {
        for (int y = 0; y < kRows; ++y) {
            const uint8_t behind = spec.microholePattern < 0 ? kGlassPlain : glass[static_cast<size_t>(y)];
            uint8_t *row = side->data() + static_cast<size_t>(y) * width;
            for (int x = 0; x < width; ++x)
                if (row[x] == kHoleMark) row[x] = behind;
        }
    }
    if (spec.microholePattern < 0) return;
    std::vector<uint8_t> &band = spec.microholePattern == 0 ? front : rear;
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kBandColumns && x < width; ++x) band[static_cast<size_t>(y) * width + x] = glass[static_cast<size_t>(y)];
}

}  // namespace qxsim

// Seeded perforated documents for the tests: a paper sheet on the dark
// track, characters punched as square holes on the recogniser's 0.02"
// grid, and the other sensor's glass seen through each hole.  The glass
// carries a ladder of dark and light segments along its rows; the ladder
// also shows in the first five columns of one side.
#pragma once

#include "MhDib.h"
#include "MhInternal.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace mh::synth {

struct PunchSpec {
    int dpi = 200;
    int bits = 8;
    std::string text = "M0124";
    int bandSide = 0;           // 0 front, 1 back, -1 none
    bool inked = false;         // dots printed, not punched
    double sheetWmm = 90, sheetHmm = 30;
    double textXmm = 15, textYmm = 8; // left and bottom of the first character, from the sheet's bottom-left (front)
    double angleDeg = 0;        // the sheet turned counter-clockwise on the front
    int marginPx = 14;          // track around the sheet
    int paper = 212, track = 18;
    int glassDark = 12, glassLight = 80, glassPlain = 50;
    double holeMm = 0.32;       // wide enough to clear one whole pixel at 200 dpi
    uint32_t seed = 7;
    // Ladder segments in rows (empty: seeded in 1.5..2.3 mm)
    std::vector<int> segments;
};

inline constexpr double kCellInch = 0.02, kPitchInch = 0.12;

// Cells (rows top first) of a character: the library's own templates,
// the shapes the recogniser's font 'M' was made from.
inline const char *cells_of(char c, int *w, int *h) {
    const CharTemplate &t = mh_char_template(static_cast<uint8_t>(c));
    if (t.width == 0 || t.pattern[0] == 0) return nullptr;
    *w = t.width;
    *h = t.height;
    return t.pattern;
}

struct PunchedDoc {
    uint8_t *front = nullptr;
    uint8_t *back = nullptr;
    std::vector<int> ladderRows; // per image row: 1 dark, 0 light
    PunchedDoc() = default;
    PunchedDoc(const PunchedDoc &) = delete;
    PunchedDoc &operator=(const PunchedDoc &) = delete;
    ~PunchedDoc() {
        mh_dib_free(front);
        mh_dib_free(back);
    }
};

namespace detail {

// Whether sheet point (u, v) in mm (front view) lies in a hole.
inline bool in_hole(const PunchSpec &s, double u, double v) {
    const double cell = kCellInch * 25.4, hole = s.holeMm, pitch = kPitchInch * 25.4;
    const double lu = u - s.textXmm, lv = v - s.textYmm;
    if (lu < 0 || lv < 0 || lv >= 7 * cell) return false;
    const int k = static_cast<int>(lu / pitch);
    if (k >= static_cast<int>(s.text.size())) return false;
    int w = 0, h = 0;
    const char *cells = cells_of(s.text[static_cast<size_t>(k)], &w, &h);
    if (!cells) return false;
    const double cu = lu - k * pitch;
    const int col = static_cast<int>(cu / cell), rowUp = static_cast<int>(lv / cell);
    if (col >= w || rowUp >= h) return false;
    const double mu = cu - col * cell, mv = lv - rowUp * cell;
    const double margin = (cell - hole) / 2;
    if (mu < margin || mu >= margin + hole || mv < margin || mv >= margin + hole) return false;
    return cells[(h - 1 - rowUp) * w + col] == '1';
}

inline void put(uint8_t *dib, int bits, int x, int y, int v) {
    const DibInfo in = mh_dib_info(dib);
    uint8_t *row = mh_dib_pixels_mut(dib) + static_cast<size_t>(y) * mh_stride(in.width, bits);
    switch (bits) {
    case 4: {
        const int n = v / 17;
        row[x / 2] = static_cast<uint8_t>(x % 2 == 0 ? (row[x / 2] & 0x0F) | (n << 4) : (row[x / 2] & 0xF0) | n);
        break;
    }
    case 8: row[x] = static_cast<uint8_t>(v); break;
    case 24: row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = static_cast<uint8_t>(v); break;
    default: row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = static_cast<uint8_t>(v); break;
    }
}

} // namespace detail

inline void make_punched(const PunchSpec &s, PunchedDoc &doc) {
    const int res = s.dpi == 200 ? 7874 : 11811;
    const double pxPerMm = res / 1000.0;
    const double sw = s.sheetWmm * pxPerMm, sh = s.sheetHmm * pxPerMm;
    const double a = s.angleDeg * 3.14159265358979323846 / 180.0;
    const double ca = std::cos(a), sa = std::sin(a);
    const double extent = std::fabs(sw * ca) + std::fabs(sh * sa);
    const double extentH = std::fabs(sw * sa) + std::fabs(sh * ca);
    const int W = static_cast<int>(std::ceil(extent)) + 2 * s.marginPx;
    const int H = static_cast<int>(std::ceil(extentH)) + 2 * s.marginPx;
    // The glass ladder, along the rows.
    doc.ladderRows.assign(static_cast<size_t>(H), 0);
    std::mt19937 rng(s.seed);
    std::uniform_real_distribution<double> len(1.5, 2.3);
    int y = 0, dark = 1;
    size_t k = 0;
    while (y < H) {
        const int n = k < s.segments.size() ? s.segments[k] : std::max(1, static_cast<int>(std::lround(len(rng) * pxPerMm)));
        for (int i = 0; i < n && y < H; ++i, ++y) doc.ladderRows[static_cast<size_t>(y)] = dark;
        dark ^= 1;
        ++k;
    }
    auto glass = [&](int row) {
        if (s.bandSide < 0) return s.glassPlain;
        return doc.ladderRows[static_cast<size_t>(row)] ? s.glassDark : s.glassLight;
    };
    const double cx = W / 2.0, cy = H / 2.0;
    for (int side = 0; side < 2; ++side) {
        uint8_t *dib = mh_dib_new(W, H, s.bits, res, res);
        if (!dib) return;
        // The back sees the sheet mirrored left to right, turned the other way.
        const double sgn = side == 0 ? 1.0 : -1.0;
        for (int yy = 0; yy < H; ++yy)
            for (int xx = 0; xx < W; ++xx) {
                int v;
                if (xx < 5 && s.bandSide == side) {
                    v = glass(yy);
                } else {
                    // 3 x 3 samples per pixel give the holes their partial edges.
                    int sum = 0;
                    for (int j = 0; j < 3; ++j)
                        for (int i = 0; i < 3; ++i) {
                            const double dx = xx + (i + 0.5) / 3 - cx, dy = yy + (j + 0.5) / 3 - cy;
                            const double su = dx * ca + sgn * dy * sa, sv = -sgn * dx * sa + dy * ca;
                            const double u = su + sw / 2, vv = sv + sh / 2;
                            if (u < 0 || u >= sw || vv < 0 || vv >= sh) {
                                sum += s.track;
                                continue;
                            }
                            const double umm = (side == 0 ? u : sw - u) / pxPerMm, vmm = vv / pxPerMm;
                            if (detail::in_hole(s, umm, vmm)) sum += s.inked ? s.glassDark : glass(yy);
                            else sum += s.paper;
                        }
                    v = (sum + 4) / 9;
                }
                detail::put(dib, s.bits, xx, yy, v);
            }
        (side == 0 ? doc.front : doc.back) = dib;
    }
}

// The read region of the punched text, in mm of the aligned front.
inline void text_region(const PunchSpec &s, float out[4]) {
    const double pitch = kPitchInch * 25.4;
    out[0] = static_cast<float>(s.textXmm - 2);
    out[1] = static_cast<float>(s.textYmm - 2);
    out[2] = static_cast<float>(s.text.size() * pitch + 4);
    out[3] = static_cast<float>(7 * kCellInch * 25.4 + 4);
}

} // namespace mh::synth

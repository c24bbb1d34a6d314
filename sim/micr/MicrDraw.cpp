// Printing a codeline into a grey image.  Glyphs are unions of rectangles
// on the fonts' grids; each pixel gets the share of its area that ink
// covers, so the low resolutions keep the weight of thin strokes.
#include <algorithm>
#include <cmath>

#include "MicrSynth.h"

namespace qxmicr {
namespace {

// Coordinates stay fractional, since the coverage step needs to know how much of a pixel an edge
// cuts off.
struct Rect {
    double x0, y0, x1, y1;  // pixels, ends exclusive
};

// Glyph rectangles in pixels; the cell's left edge at cellX, the glyph's
// bottom edge at bottomY.
void GlyphRects(MicrFont font, char c, double cellX, double bottomY, double dpi, std::vector<Rect> &out) {
    std::vector<std::string> mask = GlyphMask(font, c);
    std::vector<InkColumn> cols = GlyphColumns(font, c);
    if (mask.empty()) return;
    // Both fonts use nine rows but differ in height: at 200 dpi a row is 2.6 pixels for E13B
    // (0.013 inch) and about 2.47 for CMC7 (0.111 / 9 inch).
    double height = font == MicrFont::E13B ? kE13BRows * kE13BGridInch : kCmc7HeightInch;
    double rowH = height / kE13BRows * dpi;
    double top = bottomY - height * dpi;
    for (size_t r = 0; r < mask.size(); ++r) {
        for (size_t col = 0; col < cols.size() && col < mask[r].size(); ++col) {
            if (mask[r][col] != '#') continue;
            // One row's bottom and the next row's top come from the same expression, so stacked
            // cells meet without a gap.
            out.push_back({cellX + cols[col].x0 * dpi, top + static_cast<double>(r) * rowH, cellX + cols[col].x1 * dpi,
                           top + static_cast<double>(r + 1) * rowH});
        }
    }
}

}  // namespace

int DrawCodeline(uint8_t *pixels, int width, int height, int stride, int dpi, int xLeft, int baselineY,
                 std::string_view text, MicrFont font, uint8_t ink) {
    // Only this entry point compares stride with width; the strided one takes its steps as given.
    if (stride < width) return -1;
    return DrawCodelineStrided(pixels, width, height, 1, stride, dpi, xLeft, baselineY, text, font, ink);
}

int DrawCodelineStrided(uint8_t *origin, int width, int height, std::ptrdiff_t xStep, std::ptrdiff_t yStep, int dpi,
                        int xLeft, int baselineY, std::string_view text, MicrFont font, uint8_t ink) {
    if (!origin || width <= 0 || height <= 0 || dpi <= 0) return -1;
    // The whole text is checked before a pixel changes, so a -1 leaves the image as it was.
    for (char c : text)
        if (c != ' ' && DrawableCharacters(font).find(c) == std::string_view::npos) return -1;
    std::vector<Rect> rects;
    int drawn = 0;
    // Ends are exclusive, so the baseline row itself is inked: baselineY 99 puts the bottom edge
    // at 100.0.
    const double bottom = static_cast<double>(baselineY) + 1.0;
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] == ' ') continue;
        // The cell position is computed from k, not summed up, so a pitch of 37.5 pixels at 300
        // dpi gathers no rounding error.
        GlyphRects(font, text[k], xLeft + static_cast<double>(k) * kCharPitchInch * dpi, bottom, dpi, rects);
        ++drawn;
    }
    // Empty or all-blank text ends here with 0; rects[0] below needs an element.
    if (rects.empty()) return drawn;
    // Coverage over the bounding box, clipped to the buffer.
    double bx0 = rects[0].x0, by0 = rects[0].y0, bx1 = rects[0].x1, by1 = rects[0].y1;
    for (const Rect &r : rects) {
        bx0 = std::min(bx0, r.x0), by0 = std::min(by0, r.y0);
        bx1 = std::max(bx1, r.x1), by1 = std::max(by1, r.y1);
    }
    int px0 = std::max(0, static_cast<int>(std::floor(bx0)));
    int py0 = std::max(0, static_cast<int>(std::floor(by0)));
    int px1 = std::min(width, static_cast<int>(std::ceil(bx1)));
    int py1 = std::min(height, static_cast<int>(std::ceil(by1)));
    // Characters clipped away entirely still count as drawn.
    if (px0 >= px1 || py0 >= py1) return drawn;
    int bw = px1 - px0;
    // Shares are summed before blending. Two rectangles each covering half a pixel must give full
    // ink; blended one after the other they would give only 0.75.
    std::vector<float> cover(static_cast<size_t>(bw) * static_cast<size_t>(py1 - py0), 0.0f);
    for (const Rect &r : rects) {
        int ix0 = std::max(px0, static_cast<int>(std::floor(r.x0)));
        int ix1 = std::min(px1, static_cast<int>(std::ceil(r.x1)));
        int iy0 = std::max(py0, static_cast<int>(std::floor(r.y0)));
        int iy1 = std::min(py1, static_cast<int>(std::ceil(r.y1)));
        for (int y = iy0; y < iy1; ++y) {
            // Overlap of pixel row y with the rectangle: one from 10.4 to 13.0 gives row 10 a
            // share of 0.6.
            double hy = std::min<double>(y + 1, r.y1) - std::max<double>(y, r.y0);
            if (hy <= 0) continue;
            for (int x = ix0; x < ix1; ++x) {
                double wx = std::min<double>(x + 1, r.x1) - std::max<double>(x, r.x0);
                if (wx <= 0) continue;
                cover[static_cast<size_t>(y - py0) * static_cast<size_t>(bw) + static_cast<size_t>(x - px0)] +=
                    static_cast<float>(wx * hy);
            }
        }
    }
    for (int y = py0; y < py1; ++y) {
        uint8_t *row = origin + static_cast<std::ptrdiff_t>(y) * yStep;
        for (int x = px0; x < px1; ++x) {
            // The cap keeps rounding in the sums from pushing the blend past the ink level.
            float a = std::min(1.0f, cover[static_cast<size_t>(y - py0) * static_cast<size_t>(bw) + static_cast<size_t>(x - px0)]);
            if (a <= 0.0f) continue;
            uint8_t &px = row[static_cast<std::ptrdiff_t>(x) * xStep];
            // Background 255 with ink 0 and coverage 0.6 becomes 102.
            float v = px * (1.0f - a) + static_cast<float>(ink) * a;
            px = static_cast<uint8_t>(std::lround(v));
        }
    }
    return drawn;
}

}  // namespace qxmicr

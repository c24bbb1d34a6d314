#include "StripexLocalize.h"

#include "StripexBounds.h"
#include "imagelayer/DvkImageLayer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace stripex {
namespace {

constexpr size_t MAX_AREAS = 10;
constexpr size_t MAX_COMPONENTS = 65536;

// Otsu over levels 0 .. maxLevel, scanned from the highest used level down;
// the first maximum is kept.
int otsu(const std::vector<int64_t> &hist)
{
    int top = int(hist.size()) - 1;
    while (top > 0 && hist[size_t(top)] == 0)
        --top;
    double total = 0, sum = 0;
    for (size_t i = 0; i < hist.size(); ++i) {
        total += double(hist[i]);
        sum += double(i) * double(hist[i]);
    }
    double best = -1;
    int threshold = top;
    for (int t = top; t >= 0; --t) {
        double w0 = 0, s0 = 0;
        for (int i = 0; i <= t; ++i) {
            w0 += double(hist[size_t(i)]);
            s0 += double(i) * double(hist[size_t(i)]);
        }
        const double w1 = total - w0;
        if (w0 == 0 || w1 == 0)
            continue;
        const double m0 = s0 / w0, m1 = (sum - s0) / w1;
        const double between = w0 * w1 * (m0 - m1) * (m0 - m1);
        if (between > best) {
            best = between;
            threshold = t;
        }
    }
    return threshold;
}

struct Group {
    double lastCx, lastCy;
    int firstHeight;
    double narrow, gap;
    int minX, maxX, minY, maxY;
    int count;
};

}  // namespace

Spans spansToLook(std::vector<BarPlace> places, int32_t W, int32_t H)
{
    Spans spans(static_cast<size_t>(H));
    const double budget = bounds::LOCALISE_PIXEL_SHARE * double(W) * double(H);
    std::stable_sort(places.begin(), places.end(), [](const BarPlace &a, const BarPlace &b) { return a.steps > b.steps; });
    double covered = 0;
    for (BarPlace p : places) {
        p.x0 = std::max(0, p.x0), p.y0 = std::max(0, p.y0);
        p.x1 = std::min(W - 1, p.x1), p.y1 = std::min(H - 1, p.y1);
        double added = 0;
        for (int32_t y = p.y0; y <= p.y1; ++y) {
            added += p.x1 - p.x0 + 1;
            for (const auto &[a, b] : spans[size_t(y)])
                added -= std::max(0, std::min(b, p.x1) - std::max(a, p.x0) + 1);
        }
        if (covered + added > budget)
            continue;
        covered += added;
        // Into each row's sorted spans, merged with those it meets or touches.
        for (int32_t y = p.y0; y <= p.y1; ++y) {
            auto &row = spans[size_t(y)];
            const auto first = std::lower_bound(row.begin(), row.end(), p.x0 - 1,
                                                [](const std::pair<int32_t, int32_t> &span, int32_t x) { return span.second < x; });
            auto last = first;
            std::pair<int32_t, int32_t> merged{p.x0, p.x1};
            for (; last != row.end() && last->first <= p.x1 + 1; ++last)
                merged = {std::min(merged.first, last->first), std::max(merged.second, last->second)};
            if (first == last) {
                row.insert(first, merged);
            } else {
                *first = merged;
                row.erase(first + 1, last);
            }
        }
    }
    return spans;
}

namespace {

BarRegion *search(const void *dib, int barcodeType, ListAllocator allocate, const std::vector<BarPlace> *places)
{
    ConstDibView dv;
    if (!IMGCheckDIB(dib, dv))
        return nullptr;
    const int32_t W = dv.width, H = dv.height;
    const int levels = dv.bitsPerPixel == 1 ? 2 : dv.bitsPerPixel == 4 ? 16 : 256;
    const int top = levels - 1;
    const double rx = dv.xPelsPerMeter, ry = dv.yPelsPerMeter;
    // Per stored row, the column spans looked at (sorted, disjoint).
    Spans spans(static_cast<size_t>(H), {{0, W - 1}});
    if (places)
        spans = spansToLook(*places, W, H);
    // Levels of stored row y (bits, nibbles, bytes as they stand; the mean
    // of B, G and R), only for the rows looked at: 8-bit rows in place.
    std::vector<uint8_t> converted(dv.bitsPerPixel == 8 ? 0 : 3 * size_t(W));
    auto levelRow = [&](int32_t y) -> const uint8_t * {
        const uint8_t *src = dv.data + size_t(y) * size_t(dv.stride);
        if (dv.bitsPerPixel == 8)
            return src;
        uint8_t *out = converted.data() + size_t(y % 3) * size_t(W);
        if (dv.bitsPerPixel <= 4) {
            for (int32_t x = 0; x < W; ++x)
                out[x] = IMGReadLevel(src, dv.bitsPerPixel, x);
        } else {
            const int bpp = dv.bitsPerPixel / 8;
            for (int32_t x = 0; x < W; ++x, src += bpp)
                out[x] = uint8_t((src[0] + src[1] + src[2]) / 3);
        }
        return out;
    };

    // Weakness of light-to-dark steps (everything else the highest level),
    // thinned along the row, a row at a time: the page keeps one byte a
    // pixel, which becomes the edge mask in place, and the labelling works
    // on the list of edge pixels.
    const size_t n = size_t(W) * size_t(H);
    // What is not looked at stays all zeros (no edge) without being
    // touched: the block comes zeroed from the system, and only the pages
    // of the spans looked at are ever written.
    std::unique_ptr<uint8_t, void (*)(void *)> thinned(static_cast<uint8_t *>(std::calloc(n, 1)), std::free);
    if (!thinned)
        throw std::bad_alloc();
    uint8_t *const thin = thinned.get();
    std::vector<uint8_t> weak(size_t(W) + 2, uint8_t(top));
    std::vector<int64_t> hist(size_t(top) + 1, 0);
    std::vector<std::array<int32_t, 256>> counts(4, std::array<int32_t, 256>{});
    const bool binary = levels == 2;
    int64_t lookedTotal = 0;
    for (int32_t y = 0; y < H; ++y) {
        uint8_t *wr = weak.data() + 1;  // one cell of padding on either side
        const bool inner = y >= 1 && y + 1 < H;
        int32_t looked = 0;
        const bool any = inner && !spans[size_t(y)].empty();
        const uint8_t *up = any ? levelRow(y + 1) : nullptr;
        const uint8_t *mid = any ? levelRow(y) : nullptr;
        const uint8_t *down = any ? levelRow(y - 1) : nullptr;
        for (const auto &span : spans[size_t(y)]) {
            if (!inner)
                break;
            const int32_t x0 = span.first, x1 = span.second;
            looked += x1 - x0 + 1;
            lookedTotal += x1 - x0 + 1;
            std::fill(wr + x0 - 1, wr + x1 + 2, uint8_t(top));
            for (int32_t x = std::max(1, x0); x <= std::min(W - 2, x1); ++x) {
                // Sobel x / 4, rounded by size: |d| / 4 + 0.5 floored.
                const int d = binary ? mid[x + 1] - mid[x]
                                     : (down[x + 1] + 2 * mid[x + 1] + up[x + 1]) - (down[x - 1] + 2 * mid[x - 1] + up[x - 1]);
                const int strength = binary ? -d : (-d + 2) >> 2;
                const int w = top - strength;
                wr[x] = d < 0 ? uint8_t(w < 0 ? 0 : w) : uint8_t(top);
            }
            uint8_t *out = &thin[size_t(y) * size_t(W)];
            if (binary) {
                for (int32_t x = x0; x <= x1; ++x)
                    out[x] = wr[x];
                continue;
            }
            // The padding is the highest level, never below a pixel; the
            // first and last columns are not thinned.
            const int32_t a = std::max(1, x0), b = std::min(W - 2, x1);
            for (int32_t x = x0; x < a; ++x)
                out[x] = wr[x];
            for (int32_t x = a; x <= b; ++x) {
                const uint8_t v = wr[x];
                out[x] = wr[x - 1] < v || wr[x + 1] < v ? uint8_t(top) : v;
            }
            for (int32_t x = std::max(a, b + 1); x <= x1; ++x)
                out[x] = wr[x];
            // Four counts a level, by column: most pixels take the highest
            // level, and one count would wait on its own last increment.
            for (int32_t x = x0; x <= x1; ++x)
                ++counts[size_t(x & 3)][out[x]];
        }
        // The rest of the row: all of it the highest level, no edge, and so it counts.
        if (!binary)
            hist[size_t(top)] += W - looked;
        if (!inner)
            spans[size_t(y)].clear();
    }
    for (const auto &c : counts)
        for (size_t level = 0; level < hist.size(); ++level)
            hist[level] += c[level];
    // Edge pixels: below the highest level (2 levels) or at or below Otsu's
    // threshold; only inner pixels take labels.
    int t = binary ? top - 1 : otsu(hist);
    // Within the kit's own page scan (places given) the strongest edges
    // only, and no lone pixels: a speed bound of that scan.  A caller of the
    // localisation itself gets every edge at Otsu's threshold.
    const bool bounded = places != nullptr;
    if (!binary && bounded) {
        const double cap = bounds::EDGE_SHARE_CAP * double(lookedTotal);
        double kept = 0;
        int strongest = -1;
        for (int level = 0; level <= t && kept + double(hist[size_t(level)]) <= cap; ++level) {
            kept += double(hist[size_t(level)]);
            strongest = level;
        }
        t = strongest;
    }
    std::vector<int32_t> pixels;
    for (int32_t y = 0; y < H; ++y)
        for (const auto &span : spans[size_t(y)]) {
            const int32_t x0 = span.first, x1 = span.second;
            uint8_t *row = &thin[size_t(y) * size_t(W)];
            // The first and last columns take no labels.
            if (x0 == 0)
                row[0] = 0;
            if (x1 == W - 1)
                row[W - 1] = 0;
            const int32_t a = std::max(1, x0), b = std::min(W - 2, x1);
            for (int32_t x = a; x <= b; ++x)
                row[x] = int(row[x]) <= t;
            for (int32_t x = a; x <= b; ++x)
                if (row[x])
                    pixels.push_back(int32_t(size_t(y) * size_t(W) + size_t(x)));
        }
    // An edge pixel with none in the rows above and below it (a column
    // either way) belongs to no bar edge, which runs 4 mm down the page at
    // least: noise and print would only give it a component of its own.
    if (bounded) {
        size_t keptCount = 0;
        std::vector<int32_t> alone;
        for (const int32_t i : pixels) {
            const uint8_t *m = thin + i;
            if (m[-W - 1] | m[-W] | m[-W + 1] | m[W - 1] | m[W] | m[W + 1])
                pixels[keptCount++] = i;
            else
                alone.push_back(i);
        }
        for (const int32_t i : alone)
            thin[i] = 0;
        pixels.resize(keptCount);
    }
    std::vector<Component> components;
    std::vector<ComponentSums> sums;
    IMGLabelPixelList(pixels, thin, W, components, sums, MAX_COMPONENTS);
    pixels.clear();
    pixels.shrink_to_fit();

    const int minHeight = int(4 * ry / 1000);
    const int maxHeight = H;
    const double p = std::round(2.54 * rx / 1000);
    const double gapFloor = std::round(2.5 * p);
    const double narrowFloor = std::max(1.0, std::round(p / 10));
    const int tolerance = int(ry / 1000);
    const int minSegments = barcodeType == 51 ? 15 : (barcodeType == 52 || barcodeType == 54) ? 10
                                                 : barcodeType == 53                           ? 12
                                                                                               : 9;
    struct Segment {
        double cx, cy;
        int height;
        const Component *c;
    };
    std::vector<Segment> segments;
    for (const Component &c : components) {
        const int h = c.maxY - c.minY + 1, w = c.maxX - c.minX + 1;
        if (h < minHeight || h > maxHeight || std::atan(double(w) / h) > 0.5236)
            continue;
        segments.push_back({(c.minX + c.maxX) / 2.0, (c.minY + c.maxY) / 2.0, h, &c});
    }
    std::stable_sort(segments.begin(), segments.end(), [](const Segment &a, const Segment &b) { return a.cx < b.cx; });
    std::vector<Group> groups;
    for (const Segment &s : segments) {
        Group *best = nullptr;
        double bestDy = 0;
        for (Group &g : groups) {
            if (!(s.cx - g.lastCx < g.gap) || std::abs(s.height - g.firstHeight) > tolerance)
                continue;
            const double dy = std::abs(s.cy - g.lastCy + 1);
            if (dy < tolerance && (!best || dy < bestDy)) {
                best = &g;
                bestDy = dy;
            }
        }
        const Component &c = *s.c;
        if (!best) {
            groups.push_back({s.cx, s.cy, s.height, double(W), double(W), c.minX, c.maxX, c.minY, c.maxY, 1});
            continue;
        }
        Group &g = *best;
        g.narrow = std::min(g.narrow, std::max((s.cx - g.lastCx) / 2, narrowFloor));
        g.gap = std::min(g.gap, std::max(std::round(15 * g.narrow), gapFloor));
        g.lastCx = s.cx;
        g.lastCy = s.cy;
        g.minX = std::min(g.minX, c.minX);
        g.maxX = std::max(g.maxX, c.maxX);
        g.minY = std::min(g.minY, c.minY);
        g.maxY = std::max(g.maxY, c.maxY);
        ++g.count;
    }
    std::vector<Group> kept;
    for (const Group &g : groups)
        if (g.count >= minSegments)
            kept.push_back(g);
    auto density = [](const Group &g) { return double(g.count) / (g.maxX - g.minX + 1); };
    std::stable_sort(kept.begin(), kept.end(), [&](const Group &a, const Group &b) { return density(a) > density(b); });
    if (kept.size() > MAX_AREAS)
        kept.resize(MAX_AREAS);
    struct Area {
        int x0, x1, y0, y1;
    };
    std::vector<Area> areas;
    for (const Group &g : kept)
        areas.push_back({std::max(0, int(g.minX - 10 * g.narrow)), std::min(W - 1, int(g.maxX + 11 * g.narrow)), g.minY,
                         g.maxY});
    for (size_t i = 0; i < areas.size(); ++i)
        for (size_t j = i + 1; j < areas.size(); ++j)
            if (areas[j].y0 > areas[i].y0)
                std::swap(areas[i], areas[j]);
    BarRegion *list = allocate(areas.size() + 1);
    if (!list)
        return nullptr;
    for (size_t i = 0; i < areas.size(); ++i)
        list[i] = BarRegion{areas[i].x0, areas[i].y0, std::min(2048, areas[i].x1 - areas[i].x0 + 1),
                            std::min(256, areas[i].y1 - areas[i].y0 + 1)};
    return list;
}

}  // namespace

BarRegion *localizeRegions(const void *dib, int barcodeType, ListAllocator allocate, const std::vector<BarPlace> *places)
{
    try {
        if (places && places->empty())
            return allocate(1);  // no row crosses bars: nothing to look for
        return search(dib, barcodeType, allocate, places);
    } catch (const std::bad_alloc &) {
        // no regions
        BarRegion *list = allocate(1);
        return list;
    }
}

}  // namespace stripex

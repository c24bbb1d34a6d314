// Bitonal conversion after levelling the paper brightness; the ClearPIX
// build drops specks as well.
#include "DvkTopImage.h"

#include <new>

#include "helpers/HelperGrey.h"

namespace {

// Turns a grey image into a bitonal one whose threshold follows the local brightness of the paper.
// BWkelpin reads the pixels into a plain grey image, has PaperLevels estimate one paper level per
// block, and interpolates between those levels to scale each pixel before comparing it with the
// threshold. The outcome is held as one byte per pixel, set for black, which the ClearPIX build
// cleans of specks before it is packed into the new DIB.
constexpr int32_t kBlock = 64;
constexpr int kWhite = 230;
// Below this a block is not paper (the transport beside the document),
// and is not brightened.
constexpr int kMinPaper = 96;
constexpr int32_t kSpeckPixels = 4;

// Paper level per block: the brightest tenth, then the largest of each
// block and its eight neighbours, so that a block full of ink still sees
// the paper around it.
std::vector<int> PaperLevels(const qxhelp::Grey &g, int32_t bx, int32_t by) {
    std::vector<int> level(size_t(bx) * size_t(by));
    for (int32_t j = 0; j < by; ++j)
        for (int32_t i = 0; i < bx; ++i) {
            int hist[256] = {};
            int n = 0;
            for (int32_t y = j * kBlock; y < std::min(g.height, (j + 1) * kBlock); ++y)
                for (int32_t x = i * kBlock; x < std::min(g.width, (i + 1) * kBlock); ++x, ++n)
                    ++hist[g.at(x, y)];
            // Walks down from white until a tenth of the pixels is seen. A full block has 4096
            // pixels, so v stops at the level where the count reaches 409.
            int v = 255, seen = 0;
            while (v > 0 && (seen += hist[v]) < n / 10)
                --v;
            level[size_t(j) * size_t(bx) + size_t(i)] = v;
        }
    // Written to a second vector, because growing in place would let one bright block spread
    // further than its direct neighbours.
    std::vector<int> grown(level.size());
    for (int32_t j = 0; j < by; ++j)
        for (int32_t i = 0; i < bx; ++i) {
            int m = 0;
            for (int32_t dj = -1; dj <= 1; ++dj)
                for (int32_t di = -1; di <= 1; ++di) {
                    const int32_t ii = std::clamp(i + di, 0, bx - 1), jj = std::clamp(j + dj, 0, by - 1);
                    m = std::max(m, level[size_t(jj) * size_t(bx) + size_t(ii)]);
                }
            // The floor keeps dark surroundings dark: at a level of 40, grey 40 is scaled to 40 x
            // 230 / 96 = 95, not to 230. It also keeps the later division away from zero.
            grown[size_t(j) * size_t(bx) + size_t(i)] = std::max(m, kMinPaper);
        }
    return grown;
}

#ifdef DVK_CLEARPIX
// Black components (8-connected) of kSpeckPixels or fewer become white.
void DropSpecks(std::vector<uint8_t> &black, int32_t w, int32_t h) {
    std::vector<uint8_t> seen(black.size());
    std::vector<int32_t> stack, comp;
    for (int32_t start = 0; start < w * h; ++start) {
        if (!black[size_t(start)] || seen[size_t(start)])
            continue;
        stack.assign(1, start);
        comp.clear();
        // Marked when pushed, not when popped, so that no pixel gets onto the stack twice and the
        // component size is right.
        seen[size_t(start)] = 1;
        while (!stack.empty()) {
            const int32_t p = stack.back();
            stack.pop_back();
            comp.push_back(p);
            const int32_t x = p % w, y = p / w;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t xx = x + dx, yy = y + dy;
                    // Without this test the right end of a row would join the start of the next
                    // one in the flat index.
                    if (xx < 0 || yy < 0 || xx >= w || yy >= h)
                        continue;
                    const size_t q = size_t(yy) * size_t(w) + size_t(xx);
                    if (black[q] && !seen[q]) {
                        seen[q] = 1;
                        stack.push_back(int32_t(q));
                    }
                }
        }
        if (int32_t(comp.size()) <= kSpeckPixels)
            for (int32_t p : comp)
                black[size_t(p)] = 0;
    }
}
#endif

}  // namespace

extern "C" DVKTOPIMAGE_API int32_t BWkelpin(const BITMAPINFOHEADER *grey, int32_t threshold, double,
                                            BITMAPINFOHEADER **result) {
    if (!grey || !result || grey->biBitCount != 8)
        return -1;
    try {
        qxhelp::Grey g;
        if (!qxhelp::ReadGrey(grey, g))
            return -1;
        // Both limits are accepted: 16 and 240 are used as given, 15 and 241 give 150.
        const int t = threshold >= 16 && threshold <= 240 ? threshold : DVKTOPIMAGE_DEFAULT_THRESHOLD;
        // Rounded up, so that a width of 100 gives two blocks, the second only 36 pixels wide.
        const int32_t bx = (g.width + kBlock - 1) / kBlock, by = (g.height + kBlock - 1) / kBlock;
        const std::vector<int> paper = PaperLevels(g, bx, by);
        // Bilinear between block centres.
        auto paperAt = [&](int32_t x, int32_t y) {
            // The position in blocks, counted from the centre of the first. x = 64 gives 0.508,
            // about halfway between blocks 0 and 1. Pixels outside the outermost centres are
            // clamped to the edge block's level.
            const double fx = std::clamp((x + 0.5) / kBlock - 0.5, 0.0, double(bx - 1));
            const double fy = std::clamp((y + 0.5) / kBlock - 0.5, 0.0, double(by - 1));
            const int32_t i = int32_t(fx), j = int32_t(fy);
            // On the last centre there is no next block, so the block is paired with itself.
            const int32_t i1 = std::min(i + 1, bx - 1), j1 = std::min(j + 1, by - 1);
            const double ax = fx - i, ay = fy - j;
            auto at = [&](int32_t a, int32_t b) { return double(paper[size_t(b) * size_t(bx) + size_t(a)]); };
            return (at(i, j) * (1 - ax) + at(i1, j) * ax) * (1 - ay) + (at(i, j1) * (1 - ax) + at(i1, j1) * ax) * ay;
        };
        std::vector<uint8_t> black(g.px.size());
        for (int32_t y = 0; y < g.height; ++y)
            for (int32_t x = 0; x < g.width; ++x)
                black[size_t(y) * size_t(g.width) + size_t(x)] = g.at(x, y) * kWhite / paperAt(x, y) < t;
#ifdef DVK_CLEARPIX
        DropSpecks(black, g.width, g.height);
#endif
        // The flag is inverted here because a set bit means white in the DIB.
        HGLOBAL out = qxhelp::NewBitonal(g.width, g.height, grey->biXPelsPerMeter, grey->biYPelsPerMeter,
                                         [&](int32_t x, int32_t y) { return !black[size_t(y) * size_t(g.width) + size_t(x)]; });
        if (!out)
            return -1;
        *result = static_cast<BITMAPINFOHEADER *>(out);
        return 0;
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

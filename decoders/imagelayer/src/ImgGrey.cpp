// The locators' grey plane and their labelling of connected components.
#include "imagelayer/DvkImageLayer.h"

#include <algorithm>

bool IMGConvertFromBMP(const void *dib, GreyImage &grey)
{
    DibView v;
    if (!IMGCheckDIB(dib, v))
        return false;
    grey.width = v.width;
    grey.height = v.height;
    grey.levels = v.depth == 1 ? 2 : v.depth == 4 ? 16 : 256;
    grey.maxLevel = grey.levels - 1;
    grey.xPelsPerMeter = v.xPelsPerMeter;
    grey.yPelsPerMeter = v.yPelsPerMeter;
    if (v.depth == 8 && v.stride == v.width) {
        // Rows without padding: the bits are the levels as they stand.
        grey.pixels.assign(v.bits, v.bits + size_t(v.width) * size_t(v.height));
        return true;
    }
    grey.pixels.assign(size_t(v.width) * size_t(v.height), 0);
    for (int32_t y = 0; y < v.height; ++y) {
        const uint8_t *row = v.bits + size_t(y) * size_t(v.stride);
        uint8_t *out = grey.pixels.data() + size_t(y) * size_t(v.width);
        if (v.depth == 8) {
            std::copy(row, row + v.width, out);
        } else if (v.depth <= 4) {
            for (int32_t x = 0; x < v.width; ++x)
                out[x] = IMGReadLevel(row, v.depth, x);
        } else {
            const int bpp = v.depth / 8;
            for (int32_t x = 0; x < v.width; ++x, row += bpp)
                out[x] = uint8_t((row[0] + row[1] + row[2]) / 3);
        }
    }
    return true;
}

namespace {

int32_t findRoot(std::vector<int32_t> &parent, int32_t a)
{
    while (parent[a] != a) {
        parent[a] = parent[parent[a]];
        a = parent[a];
    }
    return a;
}

// The label of a pixel from its four earlier neighbours (up-left, up,
// up-right, left): the smallest positive one with the others merged into
// it, or a new one when there is none and `alone` is false; 0 otherwise.
inline __attribute__((always_inline)) int32_t labelFrom(std::vector<int32_t> &parent, const int32_t nb[4], bool alone)
{
    int32_t smallest = 0;
    for (int i = 0; i < 4; ++i)
        if (nb[i] > 0 && (smallest == 0 || nb[i] < smallest))
            smallest = nb[i];
    if (smallest == 0) {
        if (alone)
            return 0;
        // The equivalence table grows in steps of 128 entries.
        if (parent.size() == parent.capacity())
            parent.reserve(parent.size() + 128);
        smallest = int32_t(parent.size());
        parent.push_back(smallest);
        return smallest;
    }
    for (int i = 0; i < 4; ++i) {
        if (nb[i] > 0) {
            const int32_t a = findRoot(parent, nb[i]), b = findRoot(parent, smallest);
            if (a != b)
                parent[std::max(a, b)] = std::min(a, b);
        }
    }
    return smallest;
}

// The component of root label `root` (listed at its first pixel, at most
// maxComponents), or NULL when the list is full.
inline __attribute__((always_inline)) Component *componentOf(std::vector<int32_t> &slot,
                                                             std::vector<Component> &components, int32_t root,
                                                             int32_t x, int32_t y, size_t maxComponents)
{
    if (slot[size_t(root)] < 0) {
        if (components.size() >= maxComponents)
            return nullptr;
        slot[size_t(root)] = int32_t(components.size());
        components.push_back(Component{root, x, x, y, y, 0});
    }
    Component &c = components[size_t(slot[size_t(root)])];
    c.minX = std::min(c.minX, x);
    c.maxX = std::max(c.maxX, x);
    c.minY = std::min(c.minY, y);
    c.maxY = std::max(c.maxY, y);
    ++c.pixels;
    return &c;
}

}  // namespace

bool IMGLabelComponents(const uint8_t *mask, int32_t width, int32_t height, std::vector<int32_t> &labels,
                        std::vector<Component> &components, size_t maxComponents)
{
    labels.assign(size_t(width) * size_t(height), 0);
    components.clear();
    if (width < 3 || height < 3)
        return true;
    // Equivalence table, grown in steps of 128 entries; entry 0 unused.
    std::vector<int32_t> parent;
    parent.reserve(128);
    parent.push_back(0);
    auto at = [&](int32_t x, int32_t y) { return size_t(y) * size_t(width) + size_t(x); };
    for (int32_t y = 1; y < height - 1; ++y) {
        for (int32_t x = 1; x < width - 1; ++x) {
            if (!mask[at(x, y)])
                continue;
            const int32_t nb[4] = {labels[at(x - 1, y - 1)], labels[at(x, y - 1)], labels[at(x + 1, y - 1)],
                                   labels[at(x - 1, y)]};
            // Alone among its eight neighbours: no label.
            bool any = false;
            for (int dy = -1; dy <= 1 && !any; ++dy)
                for (int dx = -1; dx <= 1 && !any; ++dx)
                    any = (dx || dy) && mask[at(x + dx, y + dy)];
            labels[at(x, y)] = labelFrom(parent, nb, !any);
        }
    }
    std::vector<int32_t> slot(parent.size(), -1);
    bool complete = true;
    for (int32_t y = 1; y < height - 1; ++y) {
        for (int32_t x = 1; x < width - 1; ++x) {
            int32_t &l = labels[at(x, y)];
            if (!l)
                continue;
            l = findRoot(parent, l);
            complete = componentOf(slot, components, l, x, y, maxComponents) && complete;
        }
    }
    return complete;
}

bool IMGLabelPixelList(const std::vector<int32_t> &pixels, const uint8_t *mask, int32_t width,
                       std::vector<Component> &components, std::vector<ComponentSums> &sums, size_t maxComponents)
{
    components.clear();
    sums.clear();
    std::vector<int32_t> parent;
    parent.reserve(128);
    parent.push_back(0);
    const int32_t w = width;
    // Labels by list position; the row above is found by a pointer that
    // only moves forward, as the list is in raster order.
    std::vector<int32_t> labels(pixels.size(), 0);
    size_t above = 0;
    for (size_t k = 0; k < pixels.size(); ++k) {
        const int32_t i = pixels[k];
        while (above < k && pixels[above] < i - w - 1)
            ++above;
        int32_t nb[4] = {0, 0, 0, 0};
        for (size_t j = above; j < k && pixels[j] <= i - w + 1; ++j)
            nb[pixels[j] - (i - w - 1)] = labels[j];
        if (k > 0 && pixels[k - 1] == i - 1)
            nb[3] = labels[k - 1];
        const bool any = mask[i - w - 1] || mask[i - w] || mask[i - w + 1] || mask[i - 1] || mask[i + 1] ||
                         mask[i + w - 1] || mask[i + w] || mask[i + w + 1];
        labels[k] = labelFrom(parent, nb, !any);
    }
    std::vector<int32_t> slot(parent.size(), -1);
    bool complete = true;
    int32_t y = 0, rowStart = 0;
    for (size_t k = 0; k < pixels.size(); ++k) {
        if (!labels[k])
            continue;
        const int32_t root = findRoot(parent, labels[k]);
        const int32_t i = pixels[k];
        while (i >= rowStart + w)
            ++y, rowStart += w;
        const int32_t x = i - rowStart;
        if (!componentOf(slot, components, root, x, y, maxComponents)) {
            complete = false;
            continue;
        }
        if (sums.size() < components.size())
            sums.emplace_back();
        ComponentSums &s = sums[size_t(slot[root])];
        ++s.n;
        s.sx += x, s.sy += y, s.sxy += int64_t(x) * y, s.sxx += int64_t(x) * x, s.syy += int64_t(y) * y;
    }
    return complete;
}

namespace {

// A run of set bits in a row: columns x0 .. x1; its union-find parent,
// whether a run of the row above or below touches it, and for a root its
// component's place in the list (-1 before its first pixel is counted).
struct BitRun {
    int32_t y, x0, x1, parent, slot;
    bool touching;
};

int32_t findRun(std::vector<BitRun> &runs, int32_t a)
{
    while (runs[size_t(a)].parent != a) {
        runs[size_t(a)].parent = runs[size_t(runs[size_t(a)].parent)].parent;
        a = runs[size_t(a)].parent;
    }
    return a;
}

// The sum of x * x over x = 0 .. k.
int64_t squares(int64_t k) { return k * (k + 1) * (2 * k + 1) / 6; }

}  // namespace

bool IMGLabelBitRows(const uint64_t *bits, int32_t width, int32_t height, size_t wordsPerRow,
                     std::vector<Component> &components, std::vector<ComponentSums> &sums, size_t maxComponents)
{
    components.clear();
    sums.clear();
    if (width < 3 || height < 3)
        return true;
    // The inner columns of each word (a row shorter than the image ends
    // with its words).
    std::vector<uint64_t> inner(size_t(width + 63) / 64, ~uint64_t(0));
    inner[0] &= ~uint64_t(1);
    const int32_t last = width - 2;  // the last inner column
    inner[size_t(last / 64)] &= ~uint64_t(0) >> (63 - last % 64);
    for (size_t k = size_t(last / 64) + 1; k < inner.size(); ++k)
        inner[k] = 0;
    const size_t words = std::min(wordsPerRow, inner.size());
    std::vector<BitRun> runs;
    size_t above = 0, aboveEnd = 0;
    for (int32_t y = 1; y + 1 < height; ++y) {
        const uint64_t *row = bits + size_t(y) * wordsPerRow;
        const size_t start = runs.size();
        for (size_t k = 0; k < words; ++k) {
            uint64_t v = row[k] & inner[k];
            const int32_t base = int32_t(k) * 64;
            while (v) {
                const int s = __builtin_ctzll(v);
                const uint64_t gap = ~v & (~uint64_t(0) << s);
                const int e = gap ? __builtin_ctzll(gap) : 64;
                // A run that reaches the end of the previous word goes on.
                if (s == 0 && runs.size() > start && runs.back().x1 == base - 1)
                    runs.back().x1 = base + e - 1;
                else
                    runs.push_back(BitRun{y, base + s, base + e - 1, int32_t(runs.size()), -1, false});
                v = e == 64 ? 0 : v & (~uint64_t(0) << e);
            }
        }
        // Runs of the row above that end left of a run (diagonals count)
        // end left of every later one too.
        size_t j = above;
        for (size_t k = start; k < runs.size(); ++k) {
            BitRun &r = runs[k];
            while (j < aboveEnd && runs[j].x1 + 1 < r.x0)
                ++j;
            for (size_t m = j; m < aboveEnd && runs[m].x0 <= r.x1 + 1; ++m) {
                r.touching = runs[m].touching = true;
                const int32_t a = findRun(runs, int32_t(k)), b = findRun(runs, int32_t(m));
                if (a != b)
                    runs[size_t(std::max(a, b))].parent = std::min(a, b);
            }
        }
        above = start;
        aboveEnd = runs.size();
    }
    bool complete = true;
    for (size_t k = 0; k < runs.size(); ++k) {
        const BitRun &r = runs[k];
        if (r.x0 == r.x1 && !r.touching)
            continue;  // a pixel alone
        const int32_t root = findRun(runs, int32_t(k));
        int32_t &slot = runs[size_t(root)].slot;
        if (slot < 0) {
            if (components.size() >= maxComponents) {
                complete = false;
                continue;
            }
            slot = int32_t(components.size());
            components.push_back(Component{root + 1, r.x0, r.x1, r.y, r.y, 0});
            sums.emplace_back();
        }
        Component &c = components[size_t(slot)];
        c.minX = std::min(c.minX, r.x0);
        c.maxX = std::max(c.maxX, r.x1);
        c.maxY = r.y;
        const int64_t n = r.x1 - r.x0 + 1, sx = (int64_t(r.x0) + r.x1) * n / 2;
        c.pixels += n;
        ComponentSums &s = sums[size_t(slot)];
        s.n += n;
        s.sx += sx;
        s.sy += n * r.y;
        s.sxy += sx * r.y;
        s.sxx += squares(r.x1) - squares(r.x0 - 1);
        s.syy += n * r.y * r.y;
    }
    return complete;
}

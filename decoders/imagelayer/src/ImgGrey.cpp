// The locators' grey plane and their labelling of connected components.
#include "imagelayer/DvkImageLayer.h"

#include <algorithm>

bool IMGConvertFromBMP(const void *dib, GreyImage &grey)
{
    ConstDibView v;
    if (!IMGCheckDIB(dib, v))
        return false;
    grey.width = v.width;
    grey.height = v.height;
    grey.levels = v.bitsPerPixel == 1 ? 2 : v.bitsPerPixel == 4 ? 16 : 256;
    grey.maxLevel = grey.levels - 1;
    grey.xPelsPerMeter = v.xPelsPerMeter;
    grey.yPelsPerMeter = v.yPelsPerMeter;
    grey.borrowed = nullptr;
    grey.stride = 0;
    if (v.bitsPerPixel == 8) {
        // The bits are the levels as they stand: row by row without their
        // padding, and without clearing a page's worth of levels first.
        grey.pixels.clear();
        grey.pixels.reserve(size_t(v.width) * size_t(v.height));
        for (int32_t y = 0; y < v.height; ++y) {
            const uint8_t *row = v.data + size_t(y) * size_t(v.stride);
            grey.pixels.insert(grey.pixels.end(), row, row + v.width);
        }
        return true;
    }
    grey.pixels.assign(size_t(v.width) * size_t(v.height), 0);
    for (int32_t y = 0; y < v.height; ++y) {
        const uint8_t *row = v.data + size_t(y) * size_t(v.stride);
        uint8_t *out = grey.pixels.data() + size_t(y) * size_t(v.width);
        if (v.bitsPerPixel <= 4) {
            for (int32_t x = 0; x < v.width; ++x)
                out[x] = IMGReadLevel(row, v.bitsPerPixel, x);
        } else {
            const int bpp = v.bitsPerPixel / 8;
            for (int32_t x = 0; x < v.width; ++x, row += bpp)
                out[x] = uint8_t((row[0] + row[1] + row[2]) / 3);
        }
    }
    return true;
}

bool IMGViewFromBMP(const void *dib, GreyImage &grey)
{
    ConstDibView v;
    if (!IMGCheckDIB(dib, v))
        return false;
    if (v.bitsPerPixel != 8)
        return IMGConvertFromBMP(dib, grey);
    grey.width = v.width;
    grey.height = v.height;
    grey.levels = 256;
    grey.maxLevel = 255;
    grey.xPelsPerMeter = v.xPelsPerMeter;
    grey.yPelsPerMeter = v.yPelsPerMeter;
    grey.pixels.clear();
    grey.borrowed = v.data;
    grey.stride = size_t(v.stride);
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

// A run of set bits of the row being labelled or the one above it, and the
// provisional component it belongs to.
struct LiveRun {
    int32_t x0, x1, id;
};

// A provisional component: its union-find parent and, for a root, the
// bounds and sums of its pixels so far.  Members of one tree are chained
// (next) so that a finished component's ids are all given back at once.
struct Provisional {
    int32_t parent, next, tail;
    int32_t firstRun;  // the number of its first run in raster order
    int32_t lastRow;
    Component box;
    ComponentSums sums;
};

// Six times the sum of x * x over x = 0 .. k.
int64_t sixSquares(int64_t k) { return k * (k + 1) * (2 * k + 1); }

class StreamLabeller {
public:
    int32_t root(int32_t a)
    {
        while (p_[size_t(a)].parent != a) {
            p_[size_t(a)].parent = p_[size_t(p_[size_t(a)].parent)].parent;
            a = p_[size_t(a)].parent;
        }
        return a;
    }

    int32_t open(int32_t run, int32_t x0, int32_t x1, int32_t y)
    {
        int32_t id;
        if (!free_.empty()) {
            id = free_.back();
            free_.pop_back();
        } else {
            id = int32_t(p_.size());
            p_.emplace_back();
        }
        Provisional &c = p_[size_t(id)];
        c.parent = id;
        c.next = -1;
        c.tail = id;
        c.firstRun = run;
        c.lastRow = y;
        c.box = Component{run + 1, x0, x1, y, y, 0};
        c.sums = ComponentSums{};
        add(c, x0, x1, y);
        return id;
    }

    // The run x0 .. x1 of row y joins root a.
    void add(int32_t a, int32_t x0, int32_t x1, int32_t y) { add(p_[size_t(a)], x0, x1, y); }

    // Roots a and b become one; answers the root kept.
    int32_t join(int32_t a, int32_t b)
    {
        if (a == b)
            return a;
        Provisional &pa = p_[size_t(a)], &pb = p_[size_t(b)];
        // The tree whose first run came first keeps its label.
        if (pb.firstRun < pa.firstRun)
            return join(b, a);
        pb.parent = a;
        p_[size_t(pa.tail)].next = b;
        pa.tail = pb.tail;
        pa.lastRow = std::max(pa.lastRow, pb.lastRow);
        pa.box.minX = std::min(pa.box.minX, pb.box.minX);
        pa.box.maxX = std::max(pa.box.maxX, pb.box.maxX);
        pa.box.minY = std::min(pa.box.minY, pb.box.minY);
        pa.box.maxY = std::max(pa.box.maxY, pb.box.maxY);
        pa.box.pixels += pb.box.pixels;
        pa.sums.n += pb.sums.n;
        pa.sums.sx += pb.sums.sx;
        pa.sums.sy += pb.sums.sy;
        pa.sums.sxy += pb.sums.sxy;
        pa.sums.sxx += pb.sums.sxx;
        pa.sums.syy += pb.sums.syy;
        return a;
    }

    const Provisional &at(int32_t a) const { return p_[size_t(a)]; }

    // The pixel sums of root a.
    ComponentSums finished(int32_t a) const
    {
        ComponentSums s = p_[size_t(a)].sums;
        s.sx /= 2;
        s.sxy /= 2;
        s.sxx /= 6;
        return s;
    }

    // Root a has no run in the rows still to come: its ids go back.
    void close(int32_t a)
    {
        for (int32_t id = a; id >= 0; id = p_[size_t(id)].next) {
            p_[size_t(id)].lastRow = -2;  // closed
            free_.push_back(id);
        }
    }
    bool closed(int32_t a) const { return p_[size_t(a)].lastRow == -2; }

private:
    static void add(Provisional &c, int32_t x0, int32_t x1, int32_t y)
    {
        c.lastRow = y;
        c.box.minX = std::min(c.box.minX, x0);
        c.box.maxX = std::max(c.box.maxX, x1);
        c.box.maxY = std::max(c.box.maxY, y);
        // sx and sxy are held twice over, sxx six times, so that no run
        // costs a division: finished() divides once, exactly.
        const int64_t n = x1 - x0 + 1, sx2 = (int64_t(x0) + x1) * n;
        c.box.pixels += n;
        ComponentSums &s = c.sums;
        s.n += n;
        s.sx += sx2;
        s.sy += n * y;
        s.sxy += sx2 * y;
        s.sxx += sixSquares(x1) - sixSquares(x0 - 1);
        s.syy += n * y * y;
    }

    std::vector<Provisional> p_;
    std::vector<int32_t> free_;
};

// The runs of set bits of a row's words (masked to the inner columns).
// Kept out of the labelling loop, whose state would otherwise push the
// word loop's own out of registers.
__attribute__((noinline)) void rowRuns(const uint64_t *bitsRow, const uint64_t *inner, size_t words,
                                       std::vector<LiveRun> &row)
{
    row.clear();
    for (size_t k = 0; k < words; ++k) {
        uint64_t v = bitsRow[k] & inner[k];
        const int32_t base = int32_t(k) * 64;
        while (v) {
            const int s = __builtin_ctzll(v);
            const uint64_t gap = ~v & (~uint64_t(0) << s);
            const int e = gap ? __builtin_ctzll(gap) : 64;
            // A run that reaches the end of the previous word goes on.
            if (s == 0 && !row.empty() && row.back().x1 == base - 1)
                row.back().x1 = base + e - 1;
            else
                row.push_back(LiveRun{base + s, base + e - 1, -1});
            v = e == 64 ? 0 : v & (~uint64_t(0) << e);
        }
    }
}

}  // namespace

bool IMGLabelBitRows(const uint64_t *bits, int32_t width, int32_t height, size_t wordsPerRow,
                     std::vector<Component> &components, std::vector<ComponentSums> &sums, size_t maxComponents,
                     int32_t minExtent)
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
    // Only two rows of runs and the components still open are held, so
    // memory follows the width and the components kept, not the print:
    // a page of security print has hundreds of thousands of runs.
    StreamLabeller comps;
    std::vector<LiveRun> above, row;
    // Finished components that are kept, in the order they finished.
    struct Done {
        int32_t firstRun;
        Component box;
        ComponentSums sums;
    };
    std::vector<Done> done;
    auto finish = [&](int32_t a) {
        const Provisional &c = comps.at(a);
        const int32_t cw = c.box.maxX - c.box.minX + 1, ch = c.box.maxY - c.box.minY + 1;
        // A pixel alone is no component; one shorter than minExtent both ways
        // is not wanted.
        if (c.box.pixels > 1 && std::max(cw, ch) >= minExtent)
            done.push_back(Done{c.firstRun, c.box, comps.finished(a)});
        comps.close(a);
    };
    int32_t runCount = 0;
    for (int32_t y = 1; y + 1 < height; ++y) {
        rowRuns(bits + size_t(y) * wordsPerRow, inner.data(), words, row);
        // Runs of the row above that end left of a run (diagonals count)
        // end left of every later one too.
        size_t j = 0;
        for (LiveRun &r : row) {
            const int32_t number = runCount++;
            while (j < above.size() && above[j].x1 + 1 < r.x0)
                ++j;
            int32_t mine = -1;
            for (size_t m = j; m < above.size() && above[m].x0 <= r.x1 + 1; ++m) {
                const int32_t other = comps.root(above[m].id);
                mine = mine < 0 ? other : comps.join(mine, other);
            }
            if (mine < 0)
                mine = comps.open(number, r.x0, r.x1, y);
            else
                comps.add(mine, r.x0, r.x1, y);
            r.id = mine;
        }
        // Components of the row above that no run of this row joined are done.
        for (const LiveRun &r : above) {
            const int32_t a = comps.root(r.id);
            if (!comps.closed(a) && comps.at(a).lastRow < y)
                finish(a);
        }
        std::swap(above, row);
    }
    for (const LiveRun &r : above) {
        const int32_t a = comps.root(r.id);
        if (!comps.closed(a))
            finish(a);
    }
    // In the order of their first runs, as a raster pass lists them.
    std::sort(done.begin(), done.end(), [](const Done &a, const Done &b) { return a.firstRun < b.firstRun; });
    const bool complete = done.size() <= maxComponents;
    const size_t n = std::min(done.size(), maxComponents);
    components.reserve(n);
    sums.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        components.push_back(done[k].box);
        sums.push_back(done[k].sums);
    }
    return complete;
}

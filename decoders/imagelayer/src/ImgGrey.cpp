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
            int32_t smallest = 0;
            for (int32_t l : nb)
                if (l > 0 && (smallest == 0 || l < smallest))
                    smallest = l;
            if (smallest == 0) {
                // Alone among its eight neighbours: no label.
                bool any = false;
                for (int dy = -1; dy <= 1 && !any; ++dy)
                    for (int dx = -1; dx <= 1 && !any; ++dx)
                        any = (dx || dy) && mask[at(x + dx, y + dy)];
                if (!any)
                    continue;
                if (parent.size() == parent.capacity())
                    parent.reserve(parent.size() + 128);
                smallest = int32_t(parent.size());
                parent.push_back(smallest);
            } else {
                for (int32_t l : nb) {
                    if (l > 0) {
                        const int32_t a = findRoot(parent, l), b = findRoot(parent, smallest);
                        if (a != b)
                            parent[std::max(a, b)] = std::min(a, b);
                    }
                }
            }
            labels[at(x, y)] = smallest;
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
            if (slot[l] < 0) {
                if (components.size() >= maxComponents) {
                    complete = false;
                    continue;
                }
                slot[l] = int32_t(components.size());
                components.push_back(Component{l, x, x, y, y, 0});
            }
            Component &c = components[size_t(slot[l])];
            c.minX = std::min(c.minX, x);
            c.maxX = std::max(c.maxX, x);
            c.minY = std::min(c.minY, y);
            c.maxY = std::max(c.maxY, y);
            ++c.pixels;
        }
    }
    return complete;
}

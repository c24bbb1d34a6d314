/*
 * Works out where captures are stored, as a folder next to the executable, and turns a region
 * given in millimetres into a clipped pixel rectangle. The two functions share no state; both
 * report unusable input through their result, an empty string or false.
 */
#include "MhDib.h"
#include "MhInternal.h"

#include <climits>
#include <cmath>
#include <string>
#include <unistd.h>

namespace mh {

std::string mh_capture_folder_for(const char *exePath) {
    char buf[PATH_MAX];
    std::string exe;
    if (exePath) {
        exe = exePath;
    } else {
        // readlink adds no terminating zero, hence the explicit length below.
        const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0) return {};
        exe.assign(buf, static_cast<size_t>(n));
    }
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return {};
    std::string folder = exe.substr(0, slash + 1) + "Images_DvkMicroHole";
    // The system keeps the name within a classic path buffer.
    if (folder.size() > 260) return {};
    return folder;
}

bool mh_region_to_rect(bool front, const void *dib, const MhRegion *region, MhRect *out) {
    const DibInfo d = mh_dib_info(dib);
    if (!region || !out || d.width <= 0 || d.height <= 0) return false;
    const float r = static_cast<float>(d.xRes);
    auto px = [r](float mm, int32_t *v) {
        // The finite check and the limit of 1e9 keep the cast to int32_t in range; NaN and huge
        // values make the whole region fail.
        const float f = std::round(mm * r / 1000.0f); // std::round: halves away from zero
        if (!std::isfinite(f) || f > 1e9f || f < -1e9f) return false;
        *v = static_cast<int32_t>(f);
        return true;
    };
    int32_t X, Y, W, H;
    if (!px(region->x, &X) || !px(region->y, &Y) || !px(region->width, &W) || !px(region->height, &H)) return false;
    // 64-bit sums cannot overflow here. At width 1000 with X 79 and W 157 the front covers columns
    // 79 to 235, the back 764 to 920.
    int64_t c0 = front ? X : static_cast<int64_t>(d.width) - X - W;
    int64_t c1 = front ? static_cast<int64_t>(X) + W - 1 : static_cast<int64_t>(d.width) - X - 1;
    int64_t r0 = Y;
    int64_t r1 = static_cast<int64_t>(Y) + H - 1;
    // A region wholly outside the side is empty, not a one-pixel strip at
    // its edge.
    if (c1 < c0 || r1 < r0 || c1 < 0 || r1 < 0 || c0 > d.width - 1 || r0 > d.height - 1) return false;
    auto clamp = [](int64_t v, int32_t size) { return v < 0 ? 0 : (v > size - 1 ? size - 1 : v); };
    c0 = clamp(c0, d.width);
    c1 = clamp(c1, d.width);
    r0 = clamp(r0, d.height);
    r1 = clamp(r1, d.height);
    *out = MhRect{static_cast<int32_t>(c0), static_cast<int32_t>(r0), static_cast<int32_t>(c1 - c0 + 1),
                  static_cast<int32_t>(r1 - r0 + 1)};
    return out->width >= 1 && out->height >= 1;
}

} // namespace mh

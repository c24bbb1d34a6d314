// Fakes printed by an ordinary image tool (ImageMagick), not by the
// simulator: "0124" in 5 x 7 dots on the 0.02-inch grid, the back the
// front's mirror as a sheet printed on both sides shows it, on a sheet over
// the dark track.  The characters match their mirror, yet nothing is
// punched.  A forger may print the glass ladder beside the sheet too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace mhfake {

struct Sheet {
    int width = 0, height = 0;
    std::vector<uint8_t> front, back;  // 8-bit greys, top row first
};

// The printed text in millimetres of the sheet's image: x from the left,
// y from the bottom, width, height.
constexpr float kRegionMm[4] = {13.0f, 6.0f, 4 * 3.048f + 4, 7 * 0.508f + 4};

namespace detail {
inline bool ReadGrey(const std::string &path, std::vector<uint8_t> &grey) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    const bool whole = std::fread(grey.data(), 1, grey.size(), f) == grey.size();
    std::fclose(f);
    std::remove(path.c_str());
    return whole;
}
}  // namespace detail

// Draws the sheet at `dpi` (200 or 300) with dots of `ink`; `ladder` adds
// dark and light segments of 1.9 mm down the front's first millimetre.
// False when the tool failed; `command` tells what was run.
inline bool Print(const std::string &dir, const char *ink, int dpi, bool ladder, Sheet &out, std::string &command) {
    static const char *const kDots[] = {
        "01110100011001110101110011000101110",  // 0
        "00100011000010000100001000010001110",  // 1
        "01110100010000100010001000100011111",  // 2
        "00010001100101010010111110001000010",  // 4
    };
    const double pxPerMm = dpi / 25.4, cell = dpi / 50.0;  // 0.02 inch
    const int margin = 7 * dpi / 100, sw = int(90 * pxPerMm), sh = int(30 * pxPerMm);
    const int w = sw + 2 * margin, h = sh + 2 * margin;
    std::string dots;
    for (int i = 0; i < 4; ++i)
        for (int r = 0; r < 7; ++r)
            for (int k = 0; k < 5; ++k) {
                if (kDots[i][r * 5 + k] != '1') continue;
                const double cx = margin + 15 * pxPerMm + (i * 6 + k) * cell + cell / 2;
                const double cy = margin + sh - 8 * pxPerMm - (7 - r) * cell + cell / 2;
                dots += " circle " + std::to_string(cx) + "," + std::to_string(cy) + " " +
                        std::to_string(cx + 1.3 * dpi / 200) + "," + std::to_string(cy);
            }
    std::string bars;
    const int seg = int(1.9 * pxPerMm + 0.5), band = int(pxPerMm + 0.5);
    for (int y = 0, k = 0; y < h; y += seg, ++k)
        bars += std::string(" fill '") + (k % 2 ? "gray(31%)" : "gray(5%)") + "' rectangle 0," +
                std::to_string(y) + " " + std::to_string(band - 1) + "," + std::to_string(y + seg - 1);
    const std::string size = "-size " + std::to_string(w) + "x" + std::to_string(h) + " -depth 8 ";
    const std::string tag = std::to_string(dpi) + (ladder ? "l" : "") + ".gray";
    const std::string front = dir + "mh_fake_front" + tag, back = dir + "mh_fake_back" + tag;
    command = "convert " + size + "xc:'gray(7%)' -fill 'gray(83%)' -draw 'rectangle " + std::to_string(margin) + "," +
              std::to_string(margin) + " " + std::to_string(margin + sw - 1) + "," + std::to_string(margin + sh - 1) +
              "' -fill '" + ink + "' -draw '" + dots + "' gray:" + front + " && convert " + size + "gray:" + front +
              " -flop gray:" + back;
    if (ladder) command += " && convert " + size + "gray:" + front + " -draw \"" + bars + "\" gray:" + front;
    if (std::system(command.c_str()) != 0) return false;
    out.width = w;
    out.height = h;
    out.front.assign(size_t(w) * size_t(h), 0);
    out.back.assign(size_t(w) * size_t(h), 0);
    return detail::ReadGrey(front, out.front) && detail::ReadGrey(back, out.back);
}

}  // namespace mhfake

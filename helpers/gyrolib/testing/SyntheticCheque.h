// Seeded synthetic documents for the deskew tests and benchmark: a bright
// sheet with some print, rotated about its centre, on the dark scanner track.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace qx::testing {

struct SyntheticSheet {
    int width = 0;    // buffer width in pixels
    int height = 0;   // rows
    int stride = 0;   // 4-byte rows
    std::vector<uint8_t> pixels;
    // Corners of the sheet, x right and y upward from the first row in
    // memory: bottom-left, bottom-right, top-right, top-left.
    double cx[4] = {}, cy[4] = {};
    double angleDegrees = 0;  // counter-clockwise
};

struct SheetSpec {
    int width = 1000, height = 500;       // buffer
    double sheetW = 700, sheetH = 300;    // sheet size in pixels
    double angleDegrees = 0;
    double centreX = 0, centreY = 0;      // 0: buffer centre
    int paper = 215, track = 12;
    int noise = 0;                        // +- uniform noise
    bool print = false;                   // dark text-like marks inside the sheet
    uint32_t seed = 1;
};

inline SyntheticSheet MakeSheet(const SheetSpec &s) {
    SyntheticSheet out;
    out.width = s.width;
    out.height = s.height;
    out.stride = (s.width + 3) / 4 * 4;
    out.pixels.assign(static_cast<size_t>(out.stride) * s.height, 0);
    out.angleDegrees = s.angleDegrees;
    const double a = s.angleDegrees * 3.14159265358979323846 / 180.0;
    const double ca = std::cos(a), sa = std::sin(a);
    const double mx = s.centreX ? s.centreX : s.width / 2.0, my = s.centreY ? s.centreY : s.height / 2.0;
    const double hw = s.sheetW / 2, hh = s.sheetH / 2;
    const double lx[4] = {-hw, hw, hw, -hw}, ly[4] = {-hh, -hh, hh, hh};
    for (int i = 0; i < 4; ++i) {
        out.cx[i] = mx + lx[i] * ca - ly[i] * sa;
        out.cy[i] = my + lx[i] * sa + ly[i] * ca;
    }
    std::mt19937 rng(s.seed);
    std::uniform_int_distribution<int> nd(-s.noise, s.noise);
    // print: a few dark bars in sheet coordinates, kept away from the edges
    struct Bar { double x0, y0, x1, y1; };
    std::vector<Bar> bars;
    if (s.print) {
        std::uniform_real_distribution<double> ux(-hw + 40, hw - 140), uy(-hh + 30, hh - 40);
        for (int i = 0; i < 12; ++i) {
            const double x = ux(rng), y = uy(rng);
            bars.push_back({x, y, x + 100, y + 8});
        }
    }
    // 4 x 4 sub-samples per pixel give the edges their partial pixels
    for (int y = 0; y < s.height; ++y) {
        uint8_t *row = out.pixels.data() + static_cast<size_t>(y) * out.stride;
        for (int x = 0; x < s.width; ++x) {
            // quick reject far from the sheet
            const double dx = x + 0.5 - mx, dy = y + 0.5 - my;
            const double u0 = dx * ca + dy * sa, v0 = -dx * sa + dy * ca;
            int inside = 0, ink = 0;
            if (std::fabs(u0) > hw + 2 || std::fabs(v0) > hh + 2) {
                inside = 0;
            } else if (std::fabs(u0) < hw - 2 && std::fabs(v0) < hh - 2) {
                inside = 16;
                for (const Bar &b : bars)
                    if (u0 >= b.x0 && u0 <= b.x1 && v0 >= b.y0 && v0 <= b.y1) {
                        ink = 16;
                        break;
                    }
            } else {
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i) {
                        const double px = x + (i + 0.5) / 4 - mx, py = y + (j + 0.5) / 4 - my;
                        const double u = px * ca + py * sa, v = -px * sa + py * ca;
                        if (std::fabs(u) <= hw && std::fabs(v) <= hh) {
                            ++inside;
                            for (const Bar &b : bars)
                                if (u >= b.x0 && u <= b.x1 && v >= b.y0 && v <= b.y1) {
                                    ++ink;
                                    break;
                                }
                        }
                    }
            }
            double v = (s.track * (16 - inside) + s.paper * (inside - ink) + 40.0 * ink) / 16.0;
            if (s.noise) v += nd(rng);
            row[x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v));
        }
    }
    return out;
}

}  // namespace qx::testing

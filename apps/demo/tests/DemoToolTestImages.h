// Signals and images the service tools' tests measure.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qxw31tooltest {

struct TestDib {
    std::vector<uint8_t> bytes;  // a packed DIB
};

// Peaks of three samples at 150 on a base of 100; gaps: samples between
// consecutive peak ends.
std::vector<uint8_t> PeakSignal(const std::vector<int> &gaps);
// n V-shaped minima of depth on a base of 128, spacing apart, the first at
// sample 100.
std::vector<uint8_t> MinimaSignal(int n, int spacing, int depth);
// The signal of a document: peaks every 16 samples (7-peak widths of 112)
// and three minima gap samples apart (a multiple of 16).
std::vector<uint8_t> ChequeSignal(int peaks, int gap);

// 8-bit grey, 200 dpi: each row one level (bottom-up).
TestDib RowsDib(const std::vector<uint8_t> &levels, int width);
// 8-bit grey, 200 on the background, 3-pixel bars of 10 at the columns.
TestDib BarsDib(int width, int height, const std::vector<int> &bars);

struct ColourCard {
    std::array<uint8_t, 3> white{230, 230, 230}, red{190, 20, 20}, green{20, 136, 100}, blue{20, 110, 180},
        yellow{210, 180, 40}, black{10, 10, 10};
    int whiteSwing = 0;  // the white patch's rows 8 and 9 at -swing and +swing
};
TestDib ColourCardDib(const ColourCard &card);

struct GreyCard {
    // White, red, green, blue, yellow, black.
    std::array<int, 6> level{230, 90, 90, 110, 140, 10};
    std::array<int, 7> markerStart{48, 48, 48, 48, 48, 48, 48};
    int markerGap = -1;   // rows from here on have no marker
    int redStep = 0;      // added to the red patch from row 20 on
    int whiteRamp = 0;    // added to the white patch's odd rows
};
TestDib GreyCardDib(const GreyCard &card);

}  // namespace qxw31tooltest

/*
 * Turns the white and dark level of each CIS pixel into a gain and subtractor word. A narrow pixel
 * inside the checked span ends the loop at once, leaving the later words 0.
 */
#include "DvkServiceWords.h"

namespace {
constexpr int kNarrowGrey = 64;
constexpr int kLeastGreyMultiplier = 128;
// The 9-bit multiplier field: a larger gain would spill out of the word.
constexpr int kLargestMultiplier = 511;
} // namespace

int32_t CisGreyPlane(const uint8_t *white, const uint8_t *dark, int32_t error, std::vector<uint16_t> *words) {
    words->assign(kCisPixels, 0);
    for (int k = 0; k < kCisPixels; ++k) {
        const int d = white[k] - dark[k];
        if (d <= kNarrowGrey) {
            if (k >= kCisCheckedFirst && k <= kCisCheckedLast)
                return error;
            (*words)[k] = kWordForgivenGrey;
            continue;
        }
        // d is 65 to 255 here, so the quotient runs from 504 down to 128.
        int m = 32767 / d;
        if (m < kLeastGreyMultiplier)
            m = kLeastGreyMultiplier;
        if (m > kLargestMultiplier)
            m = kLargestMultiplier;
        (*words)[k] = CisWord(m, dark[k]);
    }
    return 0;
}

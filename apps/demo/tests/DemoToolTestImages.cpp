/*
 * Builds grey-level signals and in-memory bitmaps whose features sit at known positions, so that
 * measured results can be compared with exact numbers. The signal builders return plain byte
 * vectors, and the cheque signal is a peak signal with dips cut into it. The image builders create
 * a Canvas, which lays out header, palette and pixel area, then paint the background first and the
 * features over it, and return its bytes. Both card builders take their patch positions from one
 * column table.
 */
#include "DemoToolTestImages.h"

#include <algorithm>
#include <cstring>

namespace qxw31tooltest {

namespace {

// Stores v least significant byte first, as DIB headers require, whatever the byte order of the
// host.
void Put32(std::vector<uint8_t> &b, size_t o, uint32_t v) {
    for (int k = 0; k < 4; ++k)
        b[o + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
}

struct Canvas {
    TestDib dib;
    int width, height, bits;
    size_t stride, offset;

    Canvas(int w, int h, int b) : width(w), height(h), bits(b) {
        // DIB rows are padded to four bytes: 1300 pixels at 24 bits give 31200 bits, so 3900
        // bytes, while 5 pixels at 8 bits give 8 bytes.
        stride = ((static_cast<size_t>(w) * static_cast<size_t>(b) + 31) / 32) * 4;
        // An 8-bit image has 256 palette entries of four bytes between the 40-byte header and the
        // pixels; a 24-bit image has none.
        offset = 40 + (b == 8 ? 1024 : 0);
        // The zero fill also sets the header fields not written below, such as no compression and
        // the default palette size.
        dib.bytes.assign(offset + stride * static_cast<size_t>(h), 0);
        std::vector<uint8_t> &d = dib.bytes;
        Put32(d, 0, 40);
        Put32(d, 4, static_cast<uint32_t>(w));
        Put32(d, 8, static_cast<uint32_t>(h));
        d[12] = 1;
        d[14] = static_cast<uint8_t>(b);
        // 7874 pixels per metre is 200 dpi, horizontally and then vertically.
        Put32(d, 24, 7874);
        Put32(d, 28, 7874);
        // An identity palette, so that a pixel's index is also its grey level.
        if (b == 8)
            for (int i = 0; i < 256; ++i)
                for (int k = 0; k < 3; ++k)
                    d[40 + static_cast<size_t>(i) * 4 + static_cast<size_t>(k)] = static_cast<uint8_t>(i);
    }
    // Does no bounds check. The positive height in the header makes y = 0 the bottom row of the
    // picture.
    uint8_t *at(int x, int y) {
        return &dib.bytes[offset + stride * static_cast<size_t>(y) + static_cast<size_t>(x) * (bits / 8)];
    }
    // Pixels outside the canvas are dropped, so shapes may overlap an edge.
    void grey(int x, int y, int v) {
        if (x >= 0 && x < width && y >= 0 && y < height)
            *at(x, y) = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
    void rgb(int x, int y, const std::array<uint8_t, 3> &c, int delta) {
        // Colours are given red first but stored blue first. Unlike grey, this does not clip, so x
        // and y must lie inside the canvas.
        uint8_t *p = at(x, y);
        p[0] = static_cast<uint8_t>(std::clamp(c[2] + delta, 0, 255));
        p[1] = static_cast<uint8_t>(std::clamp(c[1] + delta, 0, 255));
        p[2] = static_cast<uint8_t>(std::clamp(c[0] + delta, 0, 255));
    }
};

constexpr int kColumns[6] = {1142, 158, 354, 552, 740, 944};  // white, red, green, blue, yellow, black
// Together the seven markers bracket the six 90-pixel patches: 299, for example, lies between the
// patch ending at 247 and the one starting at 354.
constexpr int kMarkers[7] = {60, 299, 496, 693, 890, 1087, 1327};

}  // namespace

std::vector<uint8_t> PeakSignal(const std::vector<int> &gaps) {
    std::vector<size_t> ends{33};
    for (int g : gaps)
        ends.push_back(ends.back() + static_cast<size_t>(g));
    std::vector<uint8_t> s(ends.back() + 30, 100);
    // An end is the sample just after its peak: a single gap of 16 gives ends 33 and 49, peaks at
    // 30-32 and 46-48, and 79 samples in all.
    for (size_t e : ends)
        for (size_t k = 1; k <= 3; ++k)
            s[e - k] = 150;
    return s;
}

std::vector<uint8_t> MinimaSignal(int n, int spacing, int depth) {
    const size_t length = static_cast<size_t>(100 + spacing * (n - 1) + 100);
    std::vector<uint8_t> s(length, 128);
    for (int k = 0; k < n; ++k) {
        const int centre = 100 + spacing * k;
        // Each V rises by 8 per sample: depth 40 gives 40 at the centre, 48 beside it and 104 at
        // the rim. Taking the minimum with the present value lets neighbouring Vs overlap without
        // erasing each other.
        for (int d = -8; d <= 8; ++d)
            s[static_cast<size_t>(centre + d)] =
                static_cast<uint8_t>(std::min(128, std::min<int>(s[static_cast<size_t>(centre + d)],
                                                                 depth + 8 * std::abs(d))));
    }
    return s;
}

std::vector<uint8_t> ChequeSignal(int peaks, int gap) {
    std::vector<uint8_t> s = PeakSignal(std::vector<int>(static_cast<size_t>(peaks - 1), 16));
    // Three dips in the second half between peaks, gap apart (gap a
    // multiple of the 16-sample pitch).
    size_t at = 33;
    // Stops at the first peak end in the second half. Ten peaks give 207 samples, so at goes from
    // 33 to 113.
    while (at < s.size() / 2)
        at += 16;
    // Five samples past a peak end is base level, and a gap in multiples of 16 keeps all the dips
    // there: 118, 134 and 150 for a gap of 16. The last dip must still fall inside the signal.
    for (int k = 0; k < 3; ++k)
        s[at + 5 + static_cast<size_t>(k * gap)] = 40;
    return s;
}

TestDib RowsDib(const std::vector<uint8_t> &levels, int width) {
    Canvas c(width, static_cast<int>(levels.size()), 8);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < width; ++x)
            c.grey(x, y, levels[static_cast<size_t>(y)]);
    return c.dib;
}

TestDib BarsDib(int width, int height, const std::vector<int> &bars) {
    Canvas c(width, height, 8);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            c.grey(x, y, 200);
        for (int b : bars)
            for (int k = 0; k < 3; ++k)
                c.grey(b + k, y, 10);
    }
    return c.dib;
}

TestDib ColourCardDib(const ColourCard &card) {
    Canvas c(1300, 10, 24);
    // The order must match kColumns, where white comes first although it is the rightmost patch.
    const std::array<uint8_t, 3> *colours[6] = {&card.white, &card.red,    &card.green,
                                                &card.blue,  &card.yellow, &card.black};
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            c.rgb(x, y, {128, 128, 128}, 0);
    for (int p = 0; p < 6; ++p)
        for (int y = 0; y < c.height; ++y) {
            // A swing of 20 on white 230 gives 210 in row 8 and 250 in row 9; the rows below 8
            // keep the plain colour.
            const int delta = p == 0 && y >= 8 ? (y == 8 ? -card.whiteSwing : card.whiteSwing) : 0;
            for (int x = kColumns[p]; x < kColumns[p] + 90; ++x)
                c.rgb(x, y, *colours[p], delta);
        }
    return c.dib;
}

TestDib GreyCardDib(const GreyCard &card) {
    Canvas c(1360, 100, 8);
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x)
            c.grey(x, y, 230);
        for (int p = 0; p < 6; ++p) {
            int v = card.level[static_cast<size_t>(p)];
            if (p == 1 && y >= 20)
                v += card.redStep;
            if (p == 0 && (y % 2))
                v += card.whiteRamp;
            for (int x = kColumns[p]; x < kColumns[p] + 90; ++x)
                c.grey(x, y, v);
        }
        // Row 77 is the last marker row, so a start of 48 gives 30 rows. A markerGap of 60 leaves
        // rows 48 to 59, and a negative one removes nothing.
        for (int m = 0; m < 7; ++m)
            if (y >= card.markerStart[static_cast<size_t>(m)] && y <= 77 && (card.markerGap < 0 || y < card.markerGap))
                for (int k = 0; k < 2; ++k)
                    c.grey(kMarkers[m] + k, y, 20);
    }
    return c.dib;
}

}  // namespace qxw31tooltest

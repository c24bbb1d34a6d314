/*
 * Holds the computing side of a set of hardware test tools: it turns unit reply codes into API
 * codes and texts, measures signals and bitmaps, and draws the results as plots. Image checks take
 * a raw packed DIB and its size, pass them through ReadDibInfo and then address pixels with RowOf,
 * so row 0 is the bottom row of the picture. Plots are built in a PlotDib, which uses the same
 * bottom-up order and clips drawing at its edges. Apart from the constant tables the functions
 * share no state; results travel through return values and output parameters.
 */
#include "DemoToolTables.h"

#include "QxWin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace qxw31 {

// ---- direct USB channel -----------------------------------------------------

int MapDirectUsbReply(int unitByte, int32_t *apiCode) {
    // Only the low 16 bits count, read as a signed number, so 0x10002 is handled like 2.
    const int code = static_cast<int16_t>(unitByte);
    // These defaults stand for a code that the switch does not know: API code -2 and a failure. A
    // case that is a success has to clear failure itself; 0, 2 and 25 do, while 6 yields the
    // positive code 1 and still reports failure.
    int32_t api = -2;
    int failure = 1;
    switch (code) {
    case 0: api = 0; failure = 0; break;
    case 2: api = 6; failure = 0; break;
    case 3: api = -7; break;
    case 4: api = -4; break;
    case 5: api = -9; break;
    case 6: api = 1; break;
    case 9: api = -85; break;
    case 11: api = 19; break;
    case 16: api = -66; break;
    case 25: api = 7; failure = 0; break;
    case 32: api = -95; break;
    case 63: api = -363; break;
    case 64: api = -201; break;
    case 65: api = -202; break;
    case 66: api = -203; break;
    case 96: api = -1; break;
    case 128: api = -4; break;
    case 129: api = -3; break;
    case 131: api = -16; break;
    case 160: api = -104; break;
    case 161: api = -105; break;
    default:
        // The block 48 to 54 maps by formula instead of by table: 48 becomes -348 and 54 becomes
        // -354. failure keeps its initial 1.
        if (code >= 48 && code <= 54)
            api = -(code + 300);
        break;
    }
    // The API code is optional; a caller that only wants the failure flag can pass null.
    if (apiCode)
        *apiCode = api;
    return failure;
}

int32_t MapDirectUsbOpenFailure(int openByte) {
    // The open's bytes are no unit replies: an absent unit is the API's
    // "not found", a system error its generic failure.
    if (openByte == 129)
        return -3;
    // This has to be tested before the shared table is asked, because MapDirectUsbReply gives -4
    // for 128, not -1.
    if (openByte == 128)
        return -1;
    int32_t code = 0;
    MapDirectUsbReply(openByte, &code);
    return code;
}

// ---- packed DIBs ---------------------------------------------------------------

bool ReadDibInfo(const uint8_t *dib, size_t size, DibInfo &info) {
    // Checks a packed DIB and works out where its pixels lie. Only uncompressed bottom-up images
    // of 1, 4, 8 or 24 bits pass, with both sides between 1 and 65536. info can already be filled
    // in when the result is false, since the size test comes last, so callers must look at the
    // result before using it.
    if (!dib || size < sizeof(BITMAPINFOHEADER))
        return false;
    BITMAPINFOHEADER h;
    // The header is copied out because the byte pointer need not be aligned for a
    // BITMAPINFOHEADER.
    std::memcpy(&h, dib, sizeof h);
    const int bits = h.biBitCount;
    if (h.biSize < sizeof h || h.biSize > size || h.biCompression != 0 || h.biWidth <= 0 || h.biHeight <= 0 ||
        h.biWidth > (1 << 16) || h.biHeight > (1 << 16) || (bits != 1 && bits != 4 && bits != 8 && bits != 24))
        return false;
    info.width = h.biWidth;
    info.height = h.biHeight;
    info.bits = bits;
    // Rows are padded to whole 32-bit words. At 8 bits and width 13 that is (104 + 31) / 32 = 4
    // words, hence 16 bytes.
    info.stride = ((static_cast<size_t>(h.biWidth) * static_cast<size_t>(bits) + 31) / 32) * 4;
    // Up to 8 bits a full palette of four-byte entries is assumed, 8 bytes at 1 bit and 1024 at 8
    // bits; biClrUsed is not consulted. 24-bit pixels follow the header directly.
    info.pixelOffset = h.biSize + (bits <= 8 ? (size_t{4} << bits) : 0);
    info.yPixelsPerMetre = h.biYPelsPerMeter;
    // Dividing the remaining bytes by the stride avoids a product that might overflow. The first
    // comparison must stay in front, or the unsigned subtraction would wrap.
    return info.pixelOffset <= size && (size - info.pixelOffset) / info.stride >= static_cast<size_t>(info.height);
}

namespace {

// Rows count in storage order, from the bottom of the picture. There is no bounds check: info must
// come from a successful ReadDibInfo on the same bytes, and y must lie in 0 to height - 1.
const uint8_t *RowOf(const uint8_t *dib, const DibInfo &info, int32_t y) {
    return dib + info.pixelOffset + info.stride * static_cast<size_t>(y);
}

}  // namespace

// ---- plot bitmaps ------------------------------------------------------------

namespace {

constexpr uint8_t kLevels[8] = {0, 36, 73, 109, 146, 182, 219, 255};
constexpr size_t kPlotHeader = 40, kPlotPalette = 256 * 4;

}  // namespace

// Builds a complete 8-bit packed DIB in one buffer: header, 256 palette entries, then padded rows.
// Negative sizes become 0. The fill value 255 makes the plot start white, because palette entry
// 255 works out as full blue, green and red.
PlotDib::PlotDib(int width, int height) : width_(std::max(width, 0)), height_(std::max(height, 0)) {
    const size_t stride = static_cast<size_t>(RoundUp4(width_));
    bytes_.assign(kPlotHeader + kPlotPalette + stride * static_cast<size_t>(height_), 255);
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width_;
    h.biHeight = height_;
    h.biPlanes = 1;
    h.biBitCount = 8;
    h.biCompression = 0;
    h.biSizeImage = static_cast<DWORD>(width_) * static_cast<DWORD>(height_);
    h.biXPelsPerMeter = 7874;
    h.biYPelsPerMeter = 7874;
    std::memcpy(bytes_.data(), &h, sizeof h);
    for (int i = 0; i < 256; ++i) {
        uint8_t *e = &bytes_[kPlotHeader + static_cast<size_t>(i) * 4];
        // The index carries the colour itself: the top three bits choose red, the middle three
        // green and the low two blue, stored in the DIB's blue, green, red order. Index 0x7C, for
        // example, has red step 3 (109), green step 7 (255) and blue 0.
        e[0] = static_cast<uint8_t>(85 * (i % 4));
        e[1] = kLevels[(i / 4) % 8];
        e[2] = kLevels[i / 32];
        e[3] = 0;
    }
}

// Points outside the plot are dropped silently. The drawing helpers rely on this and pass
// unchecked coordinates, for instance when a curve is longer than the plot is wide. y grows upward
// from the bottom row.
void PlotDib::set(int x, int y, uint8_t colour) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return;
    bytes_[kPlotHeader + kPlotPalette + static_cast<size_t>(y) * static_cast<size_t>(RoundUp4(width_)) +
           static_cast<size_t>(x)] = colour;
}

uint8_t PlotDib::at(int x, int y) const {
    // Outside the plot the answer is 255, the same value as untouched background.
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return 255;
    return bytes_[kPlotHeader + kPlotPalette + static_cast<size_t>(y) * static_cast<size_t>(RoundUp4(width_)) +
                  static_cast<size_t>(x)];
}

// The index is reduced to its low eight bits, and the stored blue, green, red order is turned
// round to red, green, blue.
std::array<uint8_t, 3> PlotDib::paletteRgb(int index) const {
    const uint8_t *e = &bytes_[kPlotHeader + static_cast<size_t>(index & 255) * 4];
    return {e[2], e[1], e[0]};
}

// Adding 3 and clearing the two low bits gives the next multiple of four: 95 becomes 96, while 96
// stays. PlotDib uses it as the row stride, so the constructor, set and at must keep agreeing on
// it.
int RoundUp4(int n) { return (n + 3) & ~3; }

// One column is allowed per 14 samples, plus 24 columns for the axis and margins. A signal of 1000
// samples gives 71 + 24 = 95, rounded up to 96.
int WidthPlotWidth(size_t signalLength) { return RoundUp4(static_cast<int>(signalLength / 14) + 24); }

// The signal ends at its first zero byte, which is not counted; without one the whole buffer
// counts. A null signal has length 0.
size_t SignalLength(const uint8_t *signal, size_t size) {
    if (!signal)
        return 0;
    const void *zero = std::memchr(signal, 0, size);
    return zero ? static_cast<size_t>(static_cast<const uint8_t *>(zero) - signal) : size;
}

namespace {

// A character cell of nine rows by seven columns, top row first, where '#' marks a black pixel.
struct Glyph {
    char c;
    const char *rows[9];
};

// Drawn once here; every plot label uses them.
constexpr Glyph kGlyphs[] = {
    {'0', {".#####.", "##...##", "##..###", "##.#.##", "###..##", "##...##", "##...##", "##...##", ".#####."}},
    {'1', {"...##..", "..###..", ".####..", "...##..", "...##..", "...##..", "...##..", "...##..", ".######"}},
    {'2', {".#####.", "##...##", ".....##", "....##.", "...##..", "..##...", ".##....", "##.....", "#######"}},
    {'3', {".#####.", "##...##", ".....##", ".....##", "..####.", ".....##", ".....##", "##...##", ".#####."}},
    {'4', {"....##.", "...###.", "..####.", ".##.##.", "##..##.", "#######", "....##.", "....##.", "....##."}},
    {'5', {"#######", "##.....", "##.....", "######.", ".....##", ".....##", ".....##", "##...##", ".#####."}},
    {'6', {"..####.", ".##....", "##.....", "######.", "##...##", "##...##", "##...##", "##...##", ".#####."}},
    {'7', {"#######", ".....##", "....##.", "...##..", "..##...", "..##...", "..##...", "..##...", "..##..."}},
    {'8', {".#####.", "##...##", "##...##", "##...##", ".#####.", "##...##", "##...##", "##...##", ".#####."}},
    {'9', {".#####.", "##...##", "##...##", "##...##", ".######", ".....##", ".....##", "....##.", ".####.."}},
    {'.', {".......", ".......", ".......", ".......", ".......", ".......", ".......", "##.....", "##....."}},
    {'=', {".......", ".......", "#######", ".......", ".......", "#######", ".......", ".......", "......."}},
    {'D', {"#####..", "##..##.", "##...##", "##...##", "##...##", "##...##", "##...##", "##..##.", "#####.."}},
    {'M', {"##...##", "###.###", "#######", "##.#.##", "##...##", "##...##", "##...##", "##...##", "##...##"}},
    {'S', {".#####.", "##...##", "##.....", "##.....", ".#####.", ".....##", ".....##", "##...##", ".#####."}},
    {'a', {".......", ".......", ".#####.", ".....##", ".######", "##...##", "##...##", "##..###", ".###.##"}},
    {'d', {".....##", ".....##", ".######", "##...##", "##...##", "##...##", "##...##", "##...##", ".######"}},
    {'e', {".......", ".......", ".#####.", "##...##", "##...##", "#######", "##.....", "##...##", ".#####."}},
    {'i', {"..##...", ".......", ".###...", "..##...", "..##...", "..##...", "..##...", "..##...", ".####.."}},
    {'n', {".......", ".......", "######.", "##...##", "##...##", "##...##", "##...##", "##...##", "##...##"}},
    {'r', {".......", ".......", "##.###.", "###..##", "##.....", "##.....", "##.....", "##.....", "##....."}},
    {'t', {"..##...", "..##...", "######.", "..##...", "..##...", "..##...", "..##...", "..##.##", "...###."}},
    {'v', {".......", ".......", "##...##", "##...##", "##...##", "##...##", ".##.##.", "..###..", "...#..."}},
    {'x', {".......", ".......", "##...##", ".##.##.", "..###..", "..###..", "..###..", ".##.##.", "##...##"}},
};

}  // namespace

const char *const *PlotGlyph(char c) {
    // Raw values 0 to 9 are accepted as digits too, so a caller can pass either 7 or '7'. A
    // character without a drawing yields null, which PlotText shows as a gap.
    if (c >= 0 && c <= 9)
        c = static_cast<char>('0' + c);
    for (const Glyph &g : kGlyphs)
        if (g.c == c)
            return g.rows;
    return nullptr;
}

int PlotText(PlotDib &plot, int column, int row, const std::string &text, bool narrowDot) {
    for (char c : text) {
        if (const char *const *g = PlotGlyph(c))
            for (int gy = 0; gy < 9; ++gy)
                for (int gx = 0; gx < 7; ++gx)
                    if (g[gy][gx] == '#')
                        plot.set(column + gx, row + (8 - gy), kPlotBlack);
        // The cursor moves on even for a character without a glyph. With narrowDot, "1.5" started
        // at column 78 advances by 5, 3 and 7 and returns 93.
        column += c == '1' ? 5 : (c == '.' && narrowDot) ? 3 : 7;
    }
    return column;
}

namespace {

// Places characters at hand-chosen columns instead of using PlotText's fixed advances, which gives
// the captions proportional spacing.
void Label(PlotDib &plot, int row, std::initializer_list<std::pair<char, int>> chars) {
    for (const auto &[c, x] : chars)
        PlotText(plot, x, row, std::string(1, c));
}

// The axis stands in column 16 and its arrowhead at the top end, near row h - 1. The curve
// plotters take column 16 as their origin, so moving the axis means changing them as well.
void VerticalAxisArrow(PlotDib &plot) {
    const int h = plot.height();
    for (int y = 0; y < h; ++y)
        plot.set(16, y, kPlotBlack);
    plot.set(15, h - 2, kPlotBlack);
    plot.set(17, h - 2, kPlotBlack);
    plot.set(14, h - 3, kPlotBlack);
    plot.set(18, h - 3, kPlotBlack);
}

void HorizontalAxisArrow(PlotDib &plot, int row) {
    const int w = plot.width();
    for (int x = 0; x < w; ++x)
        plot.set(x, row, kPlotBlack);
    plot.set(w - 3, row - 2, kPlotBlack);
    plot.set(w - 2, row - 1, kPlotBlack);
    plot.set(w - 2, row + 1, kPlotBlack);
    plot.set(w - 3, row + 2, kPlotBlack);
}

void FullRow(PlotDib &plot, int row, uint8_t colour) {
    for (int x = 0; x < plot.width(); ++x)
        plot.set(x, row, colour);
}

// A run of high samples; start is its first index and end is one past its last.
struct Peak {
    size_t start, end;
};

std::vector<Peak> Peaks(const uint8_t *s, size_t n) {
    std::vector<Peak> peaks;
    size_t i = 0;
    while (i < n) {
        if (s[i] >= 112) {
            const size_t start = i;
            // Consumes the whole run, so one stretch of samples at 112 or more gives one peak. A
            // run still open at the end of the signal is closed at n.
            while (i < n && s[i] >= 112)
                ++i;
            peaks.push_back({start, i});
        } else {
            ++i;
        }
    }
    return peaks;
}

}  // namespace

// Measures the distance between the end of one peak and the end of the seventh peak after it,
// moving on one peak at a time. The first entry is peaks[9].end - peaks[2].end. With 20 peaks, 15
// ends remain after trimming and give 8 widths; with fewer than 13 peaks the result is empty.
std::vector<int32_t> CharWidths(const uint8_t *signal, size_t n) {
    std::vector<int32_t> widths;
    const std::vector<Peak> peaks = Peaks(signal, n);
    // Three peaks are trimmed at each end; fewer than six leave no scan.
    if (peaks.size() < 6)
        return widths;
    const size_t first = peaks[2].end;
    const size_t stop = peaks[peaks.size() - 3].start;
    std::vector<size_t> ends{first};
    for (size_t p = 3; p + 3 < peaks.size(); ++p)
        if (peaks[p].end < stop)
            ends.push_back(peaks[p].end);
    for (size_t j = 0; j + 7 < ends.size(); ++j)
        widths.push_back(static_cast<int32_t>(ends[j + 7] - ends[j]));
    return widths;
}

// Draws one point per character width and returns the figures written beside the curve. The grid
// and axes go down first so that points and text stay visible on top. Row 8 is the zero line,
// which is why 8 is added to a plotted value.
WidthStats PlotCharWidths(const uint8_t *signal, size_t size, PlotDib &plot) {
    const int w = plot.width(), h = plot.height();
    for (int y = 8; y < h; y += 10)
        FullRow(plot, y, kPlotGrey);
    FullRow(plot, 8, kPlotBlack);
    plot.set(w - 3, 6, kPlotBlack);
    plot.set(w - 2, 7, kPlotBlack);
    plot.set(w - 2, 9, kPlotBlack);
    plot.set(w - 3, 10, kPlotBlack);
    VerticalAxisArrow(plot);

    WidthStats s;
    s.widths = CharWidths(signal, SignalLength(signal, size));
    float sum = 0;
    int number = 0;
    for (int32_t width : s.widths) {
        // A width above 350 is plotted and counted as 349, so one extreme reading cannot leave the
        // chart; s.widths keeps the measured value.
        const int32_t v = width > 350 ? 349 : width;
        ++number;
        plot.set(16 + number, v + 8, kPlotDarkRed);
        s.minimum = std::min(s.minimum, v);
        s.maximum = std::max(s.maximum, v);
        sum += static_cast<float>(v);
    }
    // Without any width the division by the count is skipped, and the captions show the initial
    // values of the result.
    if (!s.widths.empty()) {
        const float count = static_cast<float>(s.widths.size());
        s.mean = sum / count;
        float squares = 0;
        for (int32_t width : s.widths)
            squares += (static_cast<float>(width) - s.mean) * (static_cast<float>(width) - s.mean);
        s.deviation = std::sqrt(squares) / count;
    }
    char text[64];
    Label(plot, h - 20, {{'M', 30}, {'i', 40}, {'n', 44}, {'=', 55}});
    std::snprintf(text, sizeof text, "%d", s.minimum);
    PlotText(plot, 63, h - 20, text);
    Label(plot, h - 40, {{'M', 30}, {'a', 40}, {'x', 48}, {'=', 58}});
    std::snprintf(text, sizeof text, "%d", s.maximum);
    PlotText(plot, 66, h - 40, text);
    Label(plot, h - 60, {{'M', 30}, {'e', 40}, {'d', 48}, {'i', 56}, {'a', 60}, {'=', 70}});
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(s.mean));
    PlotText(plot, 78, h - 60, text, true);
    Label(plot, h - 80,
          {{'D', 30}, {'e', 39}, {'v', 47}, {'.', 54}, {'S', 59}, {'t', 67}, {'a', 72}, {'n', 80}, {'d', 87},
           {'a', 95}, {'r', 103}, {'d', 108}, {'=', 118}});
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(s.deviation));
    PlotText(plot, 126, h - 80, text, true);
    return s;
}

namespace {

// Closes the vertical gap between two neighbouring samples by splitting it over their two columns.
// From 10 to 15 the difference is 5: the left column gets rows 11, 12 and 13, the right one 14 and
// 13. The sample points themselves are left to the caller.
void JoinSamples(PlotDib &plot, int column, int previous, int current, uint8_t colour) {
    const int d = std::abs(current - previous);
    if (d == 0)
        return;
    const int half = d / 2, halfUp = half + (d % 2);
    const int toward = current > previous ? 1 : -1;
    for (int k = 1; k <= halfUp; ++k)
        plot.set(column - 1, previous + toward * k, colour);
    for (int k = 1; k <= half; ++k)
        plot.set(column, current - toward * k, colour);
}

// Draws grid, axes and then the curve, in that order, so the curve lies on top. Sample i - 1 goes
// to column 16 + i, just right of the vertical axis. The signal may be null only if length is 0.
void PlotWaveform(const uint8_t *signal, size_t length, PlotDib &plot, int zeroRow, int offset,
                  std::initializer_list<int> grid, uint8_t joinColour) {
    for (int y : grid)
        FullRow(plot, y, kPlotGreen);
    HorizontalAxisArrow(plot, zeroRow);
    VerticalAxisArrow(plot);
    // Starting from the first sample's own row makes the first join empty; otherwise a line would
    // run from row 0 up to the curve.
    int previous = length ? signal[0] + offset : 0;
    for (size_t i = 1; i <= length; ++i) {
        const int value = signal[i - 1] + offset;
        const int column = 16 + static_cast<int>(i);
        plot.set(column, value, kPlotDarkRed);
        JoinSamples(plot, column, previous, value, joinColour);
        previous = value;
    }
}

}  // namespace

// With offset 4, sample value 128 falls on row 132, the horizontal axis. The grid rows lie at
// multiples of 30 above and below it, up to 120 each way.
void PlotE13BSignal(const uint8_t *signal, size_t length, PlotDib &plot) {
    PlotWaveform(signal, length, plot, 132, 4, {12, 42, 72, 102, 162, 192, 222, 252}, kPlotDarkRed);
}

// Here sample value 0 lies on the axis in row 16, and the single grid row 144 marks sample value
// 128.
void PlotMicrCalSignal(const uint8_t *signal, size_t length, PlotDib &plot) {
    PlotWaveform(signal, length, plot, 16, 16, {144}, kPlotOrange);
}

// ---- MICR calibration -----------------------------------------------------

namespace {

// Tells whether sample i is a low point of at most 96 within seven samples each way. Equal
// neighbours are allowed on the left but not on the right, so a flat bottom counts once, at its
// last sample. The caller must guarantee i >= 7 and i + 7 < length, since nothing is checked here.
bool IsMinimum(const uint8_t *s, size_t i) {
    const int v = s[i];
    if (v > 96)
        return false;
    for (size_t k = 1; k <= 7; ++k)
        if (s[i - k] < v || s[i + k] <= v)
            return false;
    return true;
}

}  // namespace

// Collects count, sum and lowest value of the minima, and how often the lowest value occurs. The
// result is 1 for any non-empty signal, even if no minimum was found; lowest is then still 255 and
// count tells the difference.
int SignalMinimaStats(const uint8_t *signal, size_t length, MinimaStats &out) {
    out = MinimaStats{};
    if (!signal || length == 0)
        return 0;
    out.lowest = 255;
    size_t last = 0;
    for (size_t i = 20; i + 20 <= length; ++i) {
        // An accepted minimum blocks the next 99 samples, so ripple in the same trough is not
        // counted twice. Because last starts at 0, the first one can be accepted at index 100 at
        // the earliest.
        if (!IsMinimum(signal, i) || i < last + 100)
            continue;
        last = i;
        ++out.count;
        out.sum += static_cast<float>(signal[i]);
        if (signal[i] < out.lowest) {
            out.lowest = signal[i];
            out.countAtLowest = 1;
        } else if (signal[i] == out.lowest) {
            ++out.countAtLowest;
        }
    }
    return 1;
}

// Looks at the first three minima in the second half of the signal and returns the larger of the
// two gaps between them. Minima at 500, 612 and 730 give gaps of 112 and 118, so 118. Fewer than
// three minima give 0.
int32_t SignalMinimaGap(const uint8_t *signal, size_t length) {
    if (!signal)
        return 0;
    size_t found[3];
    int count = 0;
    // The lower bound of 7 and the limit i + 7 < length keep IsMinimum's neighbours inside the
    // signal, also for very short ones.
    for (size_t i = std::max<size_t>(length / 2, 7); i + 7 < length && count < 3; ++i)
        if (IsMinimum(signal, i))
            found[count++] = i;
    if (count < 3)
        return 0;
    return static_cast<int32_t>(std::max(found[1] - found[0], found[2] - found[1]));
}

// Turns the mean of n minima into a percentage that rises as the mean falls. A mean of 128 gives 0
// and one of 25.6 gives 100, because 102.4 * 0.012890625 is 1.32. A count of 0 or less returns 0
// instead of dividing.
float SignalPercentage(float sum, int32_t n) {
    if (n <= 0)
        return 0.0f;
    return (128.0f - sum / static_cast<float>(n)) * 0.012890625f * 100.0f / 1.32f;
}

// Leaves minima of value 0 out of the count. They add nothing to the sum, so the sum can be used
// unchanged with this count: 10 minima, of which 3 are 0, are averaged over 7.
int32_t PercentageCount(const MinimaStats &s) { return s.count - (s.lowest == 0 ? s.countAtLowest : 0); }

namespace {

// Returns the correction in percent that should bring the reading to the target. For target 100, a
// reading of 80 is off by 20, a quarter of itself, and gives 125; a reading of 125 gives 80. The
// reading's fraction is dropped when the difference is formed. A reading of 0 gives 100, no
// change, and avoids the division.
float TrimmerFactor(float percent, int target) {
    if (percent == 0.0f)
        return 100.0f;
    const int d = std::abs(static_cast<int>(percent) - target);
    const float r = static_cast<float>(d) * 100.0f / percent;
    return percent > static_cast<float>(target) ? 100.0f - r : 100.0f + r;
}

// Converting a negative float to unsigned is undefined in C++, so such values become 0 first.
unsigned TruncUnsigned(float f) { return f <= 0.0f ? 0u : static_cast<unsigned>(f); }

}  // namespace

// Converts the trimmer step to a linear quantity, 39 per step plus 1800, scales it by the factor
// and converts back. Trimmer 100 with factor 125 gives 5700 / 100 = 57, then 57 * 125 = 7125, and
// (7125 - 1800) / 39 = 136. Integer division drops fractions on both conversions.
uint8_t TrimmerFromPercent(float percent, uint8_t trimmer, int target) {
    const unsigned r100 = (39u * trimmer + 1800u) / 100u;
    const unsigned r = r100 * TruncUnsigned(TrimmerFactor(percent, target));
    // Results at or below the offset return 0; without this the unsigned subtraction would wrap to
    // a huge number.
    if (r <= 1800u)
        return 0;
    return static_cast<uint8_t>((r - 1800u) / 39u);
}

// The same idea as TrimmerFromPercent with another conversion, worked in floating point. Trimmer
// 100 and factor 125 give about 3.606 before scaling and 4.508 after it, which converts back to
// step 176. The two functions therefore give different steps for the same reading and are not
// interchangeable.
uint8_t TrimmerFromPercentOld(float percent, uint8_t trimmer, int target) {
    const float f = static_cast<float>(TruncUnsigned(TrimmerFactor(percent, target)));
    const float g = ((39.0f * trimmer + 4700.0f) / 3300.0f + 1.0f) / 100.0f;
    return static_cast<uint8_t>(static_cast<int32_t>(((g * f - 1.0f) * 3300.0f - 4700.0f) / 39.0f));
}

// Proposes the next time sample value from the narrowest and widest character. A spread above 11
// cannot be cured by scaling, so it is reported as badAssembly and the value stays. Otherwise the
// value is scaled when a width lies outside 107 to 115, and moved by at most one step when both
// lie inside.
TimeSampleStep NextTimeSample(int32_t value, int32_t minWidth, int32_t maxWidth) {
    TimeSampleStep step;
    step.value = value;
    if (maxWidth - minWidth > 11) {
        step.badAssembly = true;
        return step;
    }
    // Scaled to the nearest integer, halves upward.
    auto scaled = [&](int32_t width, int32_t nominal) {
        // The 64-bit product prevents overflow, and doubling both sides lets integer division
        // round. Value 100 with width 120 and nominal 116 gives 24116 / 232 = 103.
        return static_cast<int32_t>((2 * static_cast<int64_t>(value) * width + nominal) / (2 * nominal));
    };
    // The upper limit is tested first and wins if both are broken, as with widths 106 and 116.
    if (maxWidth >= 116) {
        step.value = scaled(maxWidth, 116);
        // Rounding can return the old value when the error is small. Forcing one step makes sure
        // that repeated calls keep moving; the lower branch does the same downward.
        if (step.value == value)
            ++step.value;
    } else if (minWidth < 107) {
        step.value = scaled(minWidth, 107);
        if (step.value == value)
            --step.value;
    } else {
        const int32_t c = (maxWidth + minWidth) / 2;
        // The middle of the two widths is steered towards 112. good is set even if the value still
        // moves by one, since both widths are already inside the limits.
        step.value = c - 112 >= 1 ? value + 1 : c - 112 <= -1 ? value - 1 : value;
        step.good = true;
    }
    return step;
}

// Adjusts value in proportion to the reading error, upward when read is too large. With
// theoretical 100, read 102 and value 1500 the error is 2 percent, so the result is 1530.
// Deviations within half a percent, and a theoretical size that is not positive, leave the value
// alone and set withinTolerance.
ImageCorrection CorrectImageValue(float theoretical, float read, uint16_t value, char firmwareMajor) {
    ImageCorrection out;
    out.value = value;
    const float tol = theoretical * 0.005f;
    int64_t corrected = value;
    if (theoretical > 0.0f && read > theoretical + tol)
        corrected = value + static_cast<int64_t>(static_cast<int32_t>((read - theoretical) * 100.0f / theoretical *
                                                                      static_cast<float>(value))) / 100;
    else if (theoretical > 0.0f && read < theoretical - tol)
        corrected = value - static_cast<int64_t>(static_cast<int32_t>((theoretical - read) * 100.0f / theoretical *
                                                                      static_cast<float>(value))) / 100;
    else {
        out.withinTolerance = true;
        return out;
    }
    // The limits are applied in 64 bits before narrowing; otherwise a large correction would wrap
    // in the 16-bit result.
    corrected = std::clamp<int64_t>(corrected, 0, 65535);
    // The major version is a character, so this compares character codes. Versions up to '2' get
    // the narrower range 1401 to 1712.
    if (firmwareMajor <= '2')
        corrected = std::clamp<int64_t>(corrected, 1401, 1712);
    out.value = static_cast<uint16_t>(corrected);
    return out;
}

// ---- image background -------------------------------------------------------

int CheckBackgroundRows(const uint8_t *dib, size_t size, int16_t *row) {
    if (row)
        *row = -1;
    DibInfo info;
    if (!ReadDibInfo(dib, size, info) || info.bits != 8 || info.width < 7)
        return 0;
    int verdict = 0, run = 0, total = 0;
    for (int32_t i = 0; i < info.height && verdict == 0; ++i) {
        const uint8_t *p = RowOf(dib, info, i);
        const int a = (p[0] + p[1] + p[2] + p[3] + p[4] + p[5] + p[6]) / 7;
        if (a >= 64)
            verdict = 1;
        if (a > 32) {
            ++run;
            ++total;
            // The later tests overwrite the earlier ones, so if one row meets several conditions,
            // the highest verdict is reported.
            if (run >= 10)
                verdict = 2;
            if (total > 80)
                verdict = 3;
        } else {
            run = 0;
        }
        // The row is the one at which the limit was reached, not the start of the run, and it
        // counts from the bottom of the image.
        if (verdict && row)
            *row = static_cast<int16_t>(i);
    }
    return verdict;
}

// Slides a window down the column and counts a light band when a completely light window follows a
// completely dark one. Mixed windows change nothing, so specks and soft edges do not split a band;
// a value of exactly 102 is neither light nor dark. Light rows before the first dark window are
// not counted.
bool CountLightBandsOf(const std::vector<uint8_t> &firstColumn, int32_t yPixelsPerMetre, int *bands) {
    // The window shrinks to 5 rows at 3937 pixels per metre, which is 100 per inch; other
    // resolutions use 8.
    const int window = yPixelsPerMetre == 3937 ? 5 : 8;
    const int height = static_cast<int>(firstColumn.size());
    bool dark = false;
    int count = 0;
    for (int n = 0; n <= height - 9; ++n) {
        bool allDark = true, allLight = true;
        for (int k = 0; k < window && n + k < height; ++k) {
            const uint8_t v = firstColumn[static_cast<size_t>(n + k)];
            allDark = allDark && v < 102;
            allLight = allLight && v > 102;
        }
        if (allLight && dark) {
            ++count;
            dark = false;
        } else if (allDark) {
            dark = true;
        }
    }
    if (bands)
        *bands = count;
    return count >= 24 && count <= 34;
}

// False means either an unreadable image or a count outside 24 to 34. In the first case bands is
// not written, so a caller that needs to tell them apart must preset it.
bool CountLightBands(const uint8_t *dib, size_t size, int *bands) {
    DibInfo info;
    if (!ReadDibInfo(dib, size, info) || info.bits != 8)
        return false;
    std::vector<uint8_t> column(static_cast<size_t>(info.height));
    for (int32_t y = 0; y < info.height; ++y)
        column[static_cast<size_t>(y)] = RowOf(dib, info, y)[0];
    return CountLightBandsOf(column, info.yPixelsPerMetre, bands);
}

// Takes the verdict of CheckBackgroundRows; a value outside 1 to 3 gives an empty string, so a
// good background produces no message.
std::string BackgroundMessage(bool front, int verdict, int row) {
    static const char *const kWhy[] = {"One or more row up 64 level !!!",
                                       "More then 8 row contiguous over the level of 32 !!!",
                                       "More then 80 row over the level of 32 !!!"};
    if (verdict < 1 || verdict > 3)
        return {};
    char text[200];
    std::snprintf(text, sizeof text, "%s background row = %d NOT adequate !\n\n%s", front ? "FRONT" : "REAR", row,
                  kWhy[verdict - 1]);
    return text;
}

// ---- "Setup" dialog ---------------------------------------------------------

std::array<uint8_t, 4> SetupConfigBytes(const std::array<int32_t, 10> &s, uint8_t lastConfig3) {
    // These names are the positions in the selection array. SetupSelections uses the same
    // positions as plain numbers, so both functions must change together.
    enum { Micr, Stamp, InkJet, Badge, Card, Power, Scanner, DoubleLeafing, Atm, Security };
    std::array<uint8_t, 4> b{0x40, 0x40, 0x40, 0x40};
    if (s[Micr] == 1) b[0] |= 0x01;
    if (s[Card] == 1) b[0] |= 0x02;
    if (s[DoubleLeafing] == 1) b[0] |= 0x04;
    if (s[InkJet] == 1) b[0] |= 0x08;
    if (s[Power] == 1) b[0] |= 0x10;
    if (s[Stamp] == 1) b[0] |= 0x20;
    // The two low bits of the second byte are set whatever the selections are, and SetupSelections
    // does not read them back.
    b[1] |= 0x03;
    // Badge choices 1, 2 and 3 become the single bits 0x04, 0x08 and 0x10; another value sets
    // none. Choice 2 without Atm makes the byte 0x40 | 0x03 | 0x08 = 0x4B.
    if (s[Badge] >= 1 && s[Badge] <= 3) b[1] |= static_cast<uint8_t>(0x04 << (s[Badge] - 1));
    if (s[Atm] == 1) b[1] |= 0x20;
    b[2] |= static_cast<uint8_t>(s[Scanner] & 0x03);
    if (s[Security] == 1) b[2] |= 0x04;
    // No selection controls the fourth byte, so its low four bits are carried over from the
    // caller's last known value.
    b[3] = static_cast<uint8_t>(0x40 | (lastConfig3 & 0x0F));
    return b;
}

// Reverses SetupConfigBytes for the first three bytes; c[3] is not used. If several badge bits are
// set, the highest one decides.
std::array<int32_t, 10> SetupSelections(const uint8_t c[4]) {
    std::array<int32_t, 10> s{};
    s[0] = c[0] & 0x01 ? 1 : 0;
    s[1] = c[0] & 0x20 ? 1 : 0;
    s[2] = c[0] & 0x08 ? 1 : 0;
    s[3] = c[1] & 0x10 ? 3 : c[1] & 0x08 ? 2 : c[1] & 0x04 ? 1 : 0;
    s[4] = c[0] & 0x02 ? 1 : 0;
    s[5] = c[0] & 0x10 ? 1 : 0;
    s[6] = c[2] & 0x03;
    s[7] = c[0] & 0x04 ? 1 : 0;
    s[8] = c[1] & 0x20 ? 1 : 0;
    s[9] = c[2] & 0x04 ? 1 : 0;
    return s;
}

// ---- INI files --------------------------------------------------------------

size_t CutIniComment(char *value) {
    char *hash = std::strchr(value, '#');
    if (hash) {
        while (hash > value && (hash[-1] == ' ' || hash[-1] == '\t'))
            --hash;
        *hash = '\0';
    }
    return std::strlen(value);
}

// Reads one value and strips its comment. The default goes through the same buffer, so a '#' in it
// is cut as well. The return value is the length after cutting; 0 can mean an empty value or no
// usable buffer.
size_t ReadToolIniValue(const char *section, const char *key, const char *defaultText, char *buffer,
                        size_t bufferSize, const char *path) {
    if (!buffer || bufferSize == 0)
        return 0;
    buffer[0] = '\0';
    GetPrivateProfileStringA(section, key, defaultText ? defaultText : "", buffer,
                             static_cast<DWORD>(std::min<size_t>(bufferSize, std::numeric_limits<DWORD>::max())),
                             path);
    // Guarantees a terminator inside the buffer, since CutIniComment searches until it finds one.
    buffer[bufferSize - 1] = '\0';
    return CutIniComment(buffer);
}

// ---- message tables ---------------------------------------------------------

std::string InkDetectorReplyText(int replyByte) {
    switch (replyByte) {
    case 20: return "Power Fault.";
    case 21: return "Spt Write Fault.";
    case 22: return "Spt Checksum Error.";
    case 25: return "Download Error.";
    case 26: return "Firmware Crc Error.";
    case 32: return "Dark Ref Error.";
    case 33: return "Dark Flu Error.";
    case 34: return "Noise Error.";
    case 35: return "Calibration Error.";
    case 48: return "Spi Timeout.";
    case 49: return "Syntax Error.";
    case 64: return "Ready";
    case 65: return "Busy.";
    case -66: return "Calibration Failed !";
    default: break;
    }
    // Codes without a text are shown in hexadecimal, so an unexpected reply can still be reported.
    char text[64];
    std::snprintf(text, sizeof text, "UNKNOWN REPLY CODE  %#02x", static_cast<unsigned>(replyByte));
    return text;
}

// The names are ordered by descending code: -310 selects entry 0, -313 entry 3 (FLY_TIME) and -329
// the last, entry 19. Codes outside this range give an empty string. Adding a name means widening
// the range test as well.
std::string UltrasonicErrorText(int32_t reply, int statusByte) {
    static const char *const kNames[] = {
        "CURRENT_0",       "CURRENT_1",           "CURRENT_2",        "FLY_TIME",         "PWM",
        "SENSOR_AVG",      "EMPTY_PEAK_MIN",      "STATIC_DOC_AVG",   "STATIC_DOC_ST_DEV", "DYN_DOC_MIN",
        "DYN_DOC_AVG",     "DYN_DOC_ST_DEV",      "NOISE_MAX",        "NOISE_AVG",        "NOISE_ST_DEV",
        "CALIBRATE_0x10",  "CALIBRATE_0x01",      "CALIBRATE_0x02",   "CALIBRATE_0x03",   "CHECKLIST"};
    if (reply > -310 || reply < -329)
        return {};
    char status[40], text[160];
    std::snprintf(status, sizeof status, "Ultrasonic Status = %#02x", static_cast<unsigned>(statusByte));
    std::snprintf(text, sizeof text, "Error QX_ERROR_US_%s\n\n%s", kNames[-310 - reply], status);
    return text;
}

std::string SerigraphyFailureText(uint16_t errorFlags) {
    static const char *const kLines[] = {"Invalid number of bars\n",
                                         "Invalid bar color\n",
                                         "Invalid border bar dimension\n",
                                         "Invalid bar dimimension relative to INNER criteria\n",
                                         "Invalid bar dimimension relative to OUTER criteria\n",
                                         "Invalid bar grey level relative to INNER criteria\n",
                                         "Invalid bar grey level relative to OUTER criteria\n"};
    char head[80];
    std::snprintf(head, sizeof head, "MHTESTER_passed() fail, patternInfo.errorFlags = %#x\n\n", errorFlags);
    std::string text = head;
    // Each of the low seven bits adds its own line, so flags 0x05 list the first and third
    // reasons. Higher bits show only in the hexadecimal number of the heading.
    for (int bit = 0; bit < 7; ++bit)
        if (errorFlags & (1u << bit))
            text += kLines[bit];
    return text;
}

const char *const kUltrasonicPassages[11] = {
    "1. Taratura dei foto del modulo con comando Calibrate, 0x10",
    "2. Upload della SPT con comando Upload, 0x00",
    "3. Verifica delle condizioni: Current0, Current1, Current2",
    "4. Preparazione alla taratura del sensore a ultrasuoni con documento in Mylar Doc1",
    "5. Taratura primaria del sensore a ultrasuoni in 3 passi",
    "6. Verifica della taratura primaria",
    "7. Verifica livelli con campionamento a vuoto",
    "8. Verifica livelli con campionamento statico del documento",
    "9. Verifica livelli con campionamento dinamico del documento",
    "10. Misura del rumore dinamico",
    "11. Inviare comando di RESET_FREE_PATH",
};

// ---- service dialogs ----------------------------------------------------------

BadgeTracks SplitBadge(uint8_t tracks, const char *text, size_t length) {
    BadgeTracks out;
    const uint8_t asked = tracks & 0xE0;
    if (asked == 0xA0) {
        out.refused = true;
        return out;
    }
    // The text need not be terminated: reading stops at length or at an earlier zero byte.
    std::string all = text ? std::string(text, strnlen(text, length)) : std::string();
    const size_t last = all.rfind('t');
    switch (asked) {
    case 0x20: out.track[0] = all; break;
    case 0x40: out.track[1] = all; break;
    case 0x80: out.track[2] = all; break;
    case 0x60:
    case 0xC0: {
        const int lower = asked == 0x60 ? 0 : 1;
        if (last == std::string::npos) {
            out.track[lower] = all;
        } else {
            // For two adjacent tracks the last 't' is the border: "abct123" becomes "abc" and
            // "t123". Without a 't' everything goes to the lower track.
            out.track[lower] = all.substr(0, last);
            out.track[lower + 1] = all.substr(last);
        }
        break;
    }
    case 0xE0: {
        if (last == std::string::npos) {
            out.track[0] = all;
            break;
        }
        // With all three tracks requested the text is split from the end: the last 't' opens the
        // third track and the one before it the second. If there is only one 't', the second track
        // stays empty.
        out.track[2] = all.substr(last);
        const std::string rest = all.substr(0, last);
        const size_t before = rest.rfind('t');
        if (before == std::string::npos) {
            out.track[0] = rest;
        } else {
            out.track[0] = rest.substr(0, before);
            out.track[1] = rest.substr(before);
        }
        break;
    }
    default: break;
    }
    return out;
}

std::string BadgeTrack3Display(const std::string &track3) {
    if (track3.size() < 90)
        return track3;
    // A space is put after the 90th character for display. A text of exactly 90 characters
    // therefore ends in a space.
    return track3.substr(0, 90) + " " + track3.substr(90);
}

std::string HistoryTimeText(uint32_t unitsOf300s) {
    // Widening to 64 bits first keeps the product from overflowing for large counts. 13 units are
    // 3900 seconds and print as 1:05:00; the hours are not limited to 24.
    const uint64_t seconds = static_cast<uint64_t>(unitsOf300s) * 300;
    char text[48];
    std::snprintf(text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    return text;
}

// Prints 16 bytes per line behind an eight-digit offset, with a dash after the eighth byte. Line
// breaks stand between lines only, so the text does not end with one, and no bytes give an empty
// string.
std::string DumpText(const uint8_t *bytes, size_t size) {
    std::string out;
    char cell[16];
    for (size_t offset = 0; offset < size; offset += 16) {
        if (offset)
            out += "\r\n";
        std::snprintf(cell, sizeof cell, "%08X:", static_cast<unsigned>(offset));
        out += cell;
        for (size_t k = 0; k < 16 && offset + k < size; ++k) {
            std::snprintf(cell, sizeof cell, k == 7 ? " %02X -" : " %02X", bytes[offset + k]);
            out += cell;
        }
    }
    return out;
}

// ---- sensor byte tests ------------------------------------------------------

uint8_t ParseHexByte(const std::string &text) {
    unsigned value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        value = (value << 4) | static_cast<unsigned>(digit);
    }
    return static_cast<uint8_t>(value);
}

// Splits dotted hex text into bytes. The buffer has its full size and is filled with zeros, while
// typed says how many fields were entered. An empty field counts as a zero byte, so "12..3" gives
// 12, 00, 03 and a trailing dot adds one more. Fields beyond the buffer size are ignored.
HexCommand ParseHexCommand(const std::string &text) {
    HexCommand out;
    out.bytes.assign(kSensorBufferBytes, 0);
    if (text.empty())
        return out;
    size_t start = 0;
    while (out.typed < kSensorBufferBytes) {
        const size_t dot = text.find('.', start);
        out.bytes[out.typed++] = ParseHexByte(text.substr(start, dot == std::string::npos ? std::string::npos
                                                                                          : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return out;
}

std::vector<std::string> HexDisplayLines(const uint8_t *bytes, size_t count) {
    std::vector<std::string> lines;
    char cell[4];
    for (size_t i = 0; i < count; ++i) {
        if (i % 16 == 0)
            lines.emplace_back();
        std::snprintf(cell, sizeof cell, "%02x", bytes[i]);
        lines.back() += cell;
        const size_t position = i % 16;
        // The sixteenth byte ends the line and gets no separator. A shorter last line does keep
        // the separator after its final byte.
        if (position == 15)
            continue;
        lines.back() += position == 7 ? '-' : '.';
    }
    return lines;
}

size_t BoundSensorCount(uint32_t count) { return std::min<size_t>(count, kSensorBufferBytes); }

// ---- test tools -------------------------------------------------------------

int32_t BeltFirstBadSample(const uint8_t *samples, size_t n) {
    // The first ten samples and the last 400 are not looked at.
    for (size_t i = 10; samples && n >= 401 && i <= n - 401; ++i)
        if (samples[i] < 110 || samples[i] > 145)
            return static_cast<int32_t>(i);
    return -1;
}

// Gives 0, 1 or 2 points. With limits 3 and 8, a spread of 3 costs 0, one of 5 costs 1 and one of
// 9 costs 2.
int DocSpeedCost(int32_t spread, int low, int high) { return (spread > low ? 1 : 0) + (spread > high ? 1 : 0); }

int ReadTestSorter(bool sortDocuments, int32_t read, int32_t count) {
    return sortDocuments || read == count - 1 ? 1 : 5;
}

const char *const kCardLines[3] = {"B1234567890ABCDEFGHIJKLMNOPQRST", "BUVWXYZ<>+&%#1234567890ABCDEFGH",
                                   "BIJKLMNOPQRSTUVWXYZ<>+&%#<<<<<<"};

// Returns the first differing position among 32 characters, or -1 if they agree. read may lack a
// terminator within those 32, but expected must have one. Text that has ended compares as zero, so
// a read that is too short differs at its own length.
int CardLineMismatch(const char *expected, const char *read) {
    const size_t expectedLength = std::strlen(expected);
    const size_t readLength = strnlen(read, 32);
    for (int i = 0; i < 32; ++i) {
        const char e = static_cast<size_t>(i) <= expectedLength ? expected[i] : '\0';
        const char r = static_cast<size_t>(i) < readLength ? read[i] : '\0';
        if (e != r)
            return i;
    }
    return -1;
}

std::string CardLineMessage(int line, int position, char expected, char read) {
    char text[120];
    std::snprintf(text, sizeof text, "Error on decode codeline %d\n\nchar nr. %d  -  char %c  with  char %c", line,
                  position, expected, read);
    return text;
}

// Lists the distance from the left edge of a bar to the left edge of the n-th bar, counting that
// bar as the first. The groups overlap: each scan begins behind the first bar of the previous one.
// Bars starting at 10, 20, 30 and 40 with n = 3 give 20 and 20. Eight pixels at either end of the
// row are ignored.
std::vector<int32_t> DistanceTable(const uint8_t *row, int32_t width, int n) {
    std::vector<int32_t> out;
    if (!row || n <= 0)
        return out;
    const int32_t end = width - 8;
    int32_t start = 8;
    while (start < end) {
        int bars = 0;
        int32_t x0 = -1, next = -1;
        bool prevLight = false, restarted = false;
        for (int32_t x = start; x < end; ++x) {
            const uint8_t p = row[x];
            if (p < 128) {
                // A bar begins where dark follows light, or at the very start of a scan. The value
                // 128 is neither dark nor light, so a dark pixel right after it does not open a
                // new bar.
                if (prevLight || x == start) {
                    if (++bars == 1)
                        x0 = x;
                    if (bars == n) {
                        out.push_back(x - x0);
                        // A one-bar group has no light pixel after its
                        // bar yet: the scan goes on past this bar.
                        for (int32_t y = x + 1; next < 0 && y < end; ++y)
                            if (row[y] > 128)
                                next = y;
                        restarted = next > 0;
                        break;
                    }
                }
                prevLight = false;
            } else {
                // Remembers the first light pixel behind the group's first bar, which is where the
                // next group starts. It always lies beyond the current start, so the outer loop
                // moves forward and ends.
                if (p > 128 && bars >= 1 && next < 0)
                    next = x;
                prevLight = p > 128;
            }
        }
        if (!restarted)
            break;
        start = next;
    }
    return out;
}

std::vector<int32_t> DistanceTableOf(const uint8_t *dib, size_t size, int n) {
    DibInfo info;
    if (!ReadDibInfo(dib, size, info) || info.bits != 8)
        return {};
    // Only the middle row is measured, so a defect elsewhere in the image has no influence.
    return DistanceTable(RowOf(dib, info, info.height / 2), info.width, n);
}

// ---- image quality checks ---------------------------------------------------

int PatchColumn(Patch p) {
    switch (p) {
    case Patch::Red: return 158;
    case Patch::Green: return 354;
    case Patch::Blue: return 552;
    case Patch::Yellow: return 740;
    case Patch::Black: return 944;
    case Patch::White: return 1142;
    }
    return 0;
}

// Averages a vertical strip of the image row by row for three channels. The lowest eight rows are
// skipped and stay 0 in the profiles, so an index there is still the image row. An unreadable
// image clears the profiles; a strip without usable columns leaves them filled with zeros.
PatchStats PatchLightStatistics(const uint8_t *dib, size_t size, int column, int width, LightProfiles &profiles) {
    PatchStats s;
    DibInfo info;
    if (!ReadDibInfo(dib, size, info) || (info.bits != 8 && info.bits != 24)) {
        profiles = {};
        return s;
    }
    const size_t rows = static_cast<size_t>(info.height);
    profiles.red.assign(rows, 0);
    profiles.green.assign(rows, 0);
    profiles.blue.assign(rows, 0);
    // Strips are cut at the image's edge (an 8-bit image reads three
    // columns from each position).
    const int span = info.bits == 24 ? 1 : 3;
    // The 8-bit case gives up two more columns because it reads up to two pixels to the right. At
    // column 1142 of a 1200-pixel image, 56 columns are usable, against 58 at 24 bits. width must
    // not be negative, since it is the upper limit of the clamp.
    const int usable = std::clamp(std::min(width, (info.width - column - (span == 3 ? 2 : 0))), 0, width);
    if (usable <= 0 || info.height <= 8) {
        s.red.minimum = s.green.minimum = s.blue.minimum = 0;
        return s;
    }
    uint64_t sums[3] = {};
    // Order matters: index 0 is blue because 24-bit DIB pixels are stored blue, green, red. In an
    // 8-bit image the three channels are the same strip shifted by 0, 1 and 2 columns.
    ChannelStats *channel[3] = {&s.blue, &s.green, &s.red};
    std::vector<uint8_t> *profile[3] = {&profiles.blue, &profiles.green, &profiles.red};
    for (int32_t r = 8; r < info.height; ++r) {
        const uint8_t *p = RowOf(dib, info, r);
        unsigned total[3] = {};
        for (int j = 0; j < usable; ++j)
            for (int k = 0; k < 3; ++k)
                total[k] += info.bits == 24 ? p[3 * (column + j) + k] : p[column + j + k];
        for (int k = 0; k < 3; ++k) {
            const auto average = static_cast<uint8_t>(total[k] / static_cast<unsigned>(usable));
            (*profile[k])[static_cast<size_t>(r)] = average;
            channel[k]->minimum = std::min<int>(channel[k]->minimum, average);
            channel[k]->maximum = std::max<int>(channel[k]->maximum, average);
            sums[k] += average;
        }
    }
    for (int k = 0; k < 3; ++k)
        channel[k]->average = static_cast<uint8_t>(sums[k] / static_cast<uint64_t>(info.height - 8));
    return s;
}

std::string PatchStatsText(const PatchStats &s) {
    char text[300];
    std::snprintf(text, sizeof text,
                  "Light Red   : Min = %d; Max = %d; Average = %d \nLight Green : Min = %d; Max = %d; Average = %d "
                  "\nLight Blue  : Min = %d; Max = %d; Average = %d \n",
                  s.red.minimum, s.red.maximum, s.red.average, s.green.minimum, s.green.maximum, s.green.average,
                  s.blue.minimum, s.blue.maximum, s.blue.average);
    return text;
}

namespace {

// The words, kPatchOrder, kColourRanges and kGreyRanges share one index, so an entry must be moved
// or added in all four.
const char *const kPatchWords[] = {"WHITE", "RED", "GREEN", "BLUE", "YELLOW", "BLACK"};
constexpr Patch kPatchOrder[] = {Patch::White, Patch::Red, Patch::Green, Patch::Blue, Patch::Yellow, Patch::Black};

struct Range {
    int low, high;
};
// Patch by channel (red, green, blue).
constexpr Range kColourRanges[6][3] = {
    {{187, 255}, {187, 255}, {187, 255}}, {{153, 221}, {0, 34}, {0, 34}},   {{0, 34}, {119, 153}, {85, 119}},
    {{0, 34}, {85, 136}, {153, 204}},     {{187, 238}, {153, 204}, {17, 68}}, {{0, 34}, {0, 34}, {0, 34}},
};
constexpr Range kGreyRanges[6] = {{204, 255}, {68, 119}, {68, 119}, {85, 136}, {119, 170}, {0, 34}};

std::string Format(const char *format, int a, int b = 0, int c = 0) {
    char text[200];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

}  // namespace

// Tests the patches in kPatchOrder, and on each one average, minimum and maximum per channel. It
// stops at the first channel that fails and explains it in message; on success message is left
// untouched.
bool CheckColourTestImage(const uint8_t *dib, size_t size, std::string &message) {
    static const char *const kChannels[] = {"RED", "GREEN", "BLUE"};
    for (int p = 0; p < 6; ++p) {
        LightProfiles profiles;
        const PatchStats s = PatchLightStatistics(dib, size, PatchColumn(kPatchOrder[p]), kStripWidth, profiles);
        const ChannelStats *ch[3] = {&s.red, &s.green, &s.blue};
        for (int c = 0; c < 3; ++c) {
            const Range r = kColourRanges[p][c];
            const std::string where = std::string(kChannels[c]) + " light on the " + kPatchWords[p];
            if (ch[c]->average < r.low || ch[c]->average > r.high) {
                std::string format = "Average %d of " + where + " is out of range (min = %d - max = %d) !";
                if (p == 1 && c == 0)
                    format = "Average %d of RED light on the RED out of range (min = %d - max = %d) !";
                if (p == 5 && c == 1)
                    format = "Average %d of GREEN light on the white is out of range (min = %d - max = %d) !";
                message = Format(format.c_str(), ch[c]->average, r.low, r.high);
                return false;
            }
            // A low minimum does not return at once, because the maximum is still tested and its
            // message takes precedence if both fail.
            bool failed = false;
            if (ch[c]->minimum < ch[c]->average - 24) {
                message = Format(("Min %d value of the " + where + " is minor the average %d - 0x18 !").c_str(),
                                 ch[c]->minimum, ch[c]->average);
                failed = true;
            }
            if (ch[c]->maximum > ch[c]->average + 24) {
                message = Format(("Max %d value of the " + where + " is greater of the average %d + 0x18 !").c_str(),
                                 ch[c]->maximum, ch[c]->average);
                return false;
            }
            if (failed)
                return false;
        }
    }
    return true;
}

namespace {

constexpr int kMarkerColumns[] = {60, 299, 496, 693, 890, 1087, 1327};

}  // namespace

// First checks the position and course of the marker lines, then the brightness of the patches.
// rowDifference and whiteSpread are worked out even if the markers fail, so the caller has them
// next to the error message. passed is set only when both parts succeed.
GreyCheck CheckGreyTestImage(const uint8_t *dib, size_t size) {
    GreyCheck out;
    DibInfo info;
    if (!ReadDibInfo(dib, size, info) || info.bits != 8) {
        out.message = "Test Image not a grey image !";
        return out;
    }
    auto pixel = [&](int32_t x, int32_t y) -> int {
        // Positions outside the image read as white, so a small image fails the marker search
        // instead of being read past its end.
        if (x < 0 || y < 0 || x >= info.width || y >= info.height)
            return 255;
        return RowOf(dib, info, y)[x];
    };
    bool markersPassed = true;
    for (int m : kMarkerColumns) {
        int foundRow = -1, foundColumn = -1;
        for (int y = 48; y <= 77 && foundRow < 0; ++y) {
            int dark = 0;
            for (int c = m - 9; c <= m + 8; ++c) {
                if (pixel(c, y) < 128) {
                    if (++dark >= 2) {
                        // If the next two pixels are dark as well, the line goes on and counting
                        // restarts. The accepted pair therefore lies at the right end of a dark
                        // run, and foundColumn is the pixel just left of that pair.
                        if (pixel(c + 1, y) < 128 && pixel(c + 2, y) < 129) {
                            dark = 0;
                            continue;
                        }
                        foundRow = y;
                        foundColumn = c - 2;
                        break;
                    }
                } else {
                    dark = 0;
                }
            }
        }
        // The marker must begin in rows 48 to 51. The search itself runs up to row 77, but a later
        // start is treated the same as no marker.
        if (foundRow < 0 || foundRow >= 52) {
            out.message = "Drag document not alligned at the base !";
            markersPassed = false;
            break;
        }
        for (int y = foundRow + 1; y <= 77; ++y) {
            int dark = 0;
            // Every further row up to 77 needs two dark pixels within the five columns from
            // foundColumn. This leaves a little room for a slanted line, but not for a gap.
            for (int c = foundColumn; c < foundColumn + 5; ++c)
                dark += pixel(c, y) <= 127 ? 1 : 0;
            if (dark < 2) {
                out.message = "Drag document not regular !";
                markersPassed = false;
                break;
            }
        }
        if (!markersPassed)
            break;
    }

    LightProfiles white;
    const PatchStats ws = PatchLightStatistics(dib, size, PatchColumn(Patch::White), kStripWidth, white);
    // In an 8-bit image the blue profile is the strip that starts exactly at the patch column, so
    // it serves as the grey profile.
    const std::vector<uint8_t> &P = white.blue;
    // Starting at 9 makes row 8, the first measured one, the lowest neighbour. Comparing three
    // rows at a time also catches a change spread over two steps.
    for (int32_t i = 9; i + 1 < info.height; ++i) {
        const size_t k = static_cast<size_t>(i);
        out.rowDifference = std::max({out.rowDifference, std::abs(P[k - 1] - P[k]), std::abs(P[k - 1] - P[k + 1]),
                                      std::abs(P[k] - P[k + 1])});
    }
    out.whiteSpread = ws.blue.maximum - ws.blue.minimum;
    if (!markersPassed)
        return out;

    for (int p = 0; p < 6; ++p) {
        LightProfiles profiles;
        const PatchStats s = PatchLightStatistics(dib, size, PatchColumn(kPatchOrder[p]), kStripWidth, profiles);
        const ChannelStats &g = s.blue;
        const std::vector<uint8_t> &profile = profiles.blue;
        const std::string word = kPatchWords[p];
        bool failed = false;
        for (int32_t i = 8; i + 1 < info.height; ++i) {
            const int d = std::abs(profile[static_cast<size_t>(i)] - profile[static_cast<size_t>(i) + 1]);
            if (d > 12) {
                // The loop goes on after a hit, so the message names the last pair of rows that
                // differs by more than 12. The tests below may replace it with their own message.
                out.message = Format(("Distance of %d pixel, between row %d and row %d, on the " + word).c_str(), d,
                                     i, i + 1);
                failed = true;
            }
        }
        const Range r = kGreyRanges[p];
        if (g.average < r.low || g.average > r.high) {
            out.message = Format(("Average %d of light on the " + word + " is out of range (min = %d - max = %d) !")
                                     .c_str(),
                                 g.average, r.low, r.high);
            return out;
        }
        if (g.minimum < g.average - 24) {
            const std::string format = p == 0 ? "Min %d value of the light on the WHITE is minor the average %d - 0x18 !"
                                              : "Min %d value of the light on the " + word +
                                                    " is minor of the average %d - 0x18 !";
            out.message = Format(format.c_str(), g.minimum, g.average);
            failed = true;
        }
        if (g.maximum > g.average + 24) {
            out.message = Format(("Max %d value of the light on the " + word + " is greater of the average %d + 0x18 !")
                                     .c_str(),
                                 g.maximum, g.average);
            return out;
        }
        if (failed)
            return out;
    }
    out.passed = true;
    return out;
}

// Counts the pixels per grey level without the padding at the row ends. An unreadable image, or
// one that is not 8-bit, gives zeros throughout.
std::array<uint32_t, 256> GreyHistogram(const uint8_t *dib, size_t size) {
    std::array<uint32_t, 256> counts{};
    DibInfo info;
    if (!ReadDibInfo(dib, size, info) || info.bits != 8)
        return counts;
    for (int32_t y = 0; y < info.height; ++y) {
        const uint8_t *p = RowOf(dib, info, y);
        for (int32_t x = 0; x < info.width; ++x)
            ++counts[p[x]];
    }
    return counts;
}

int HistogramPeak(const std::array<uint32_t, 256> &counts) {
    int best = 0;
    for (int g = 1; g < 256; ++g)
        if (counts[static_cast<size_t>(g)] > counts[static_cast<size_t>(best)])
            best = g;
    return best;
}

// Halves the profiles of images higher than 632 rows so that they fit the plot. Of each pair of
// rows the value further from the reference survives, so outliers are not lost: with reference
// 200, the pair 190 and 205 leaves 190. The vectors keep their length, so entries behind the
// reduced part are leftovers.
void ReduceLightProfiles(int32_t height, LightProfiles &p, const uint8_t reference[3]) {
    if (height <= 632)
        return;
    std::vector<uint8_t> *arrays[3] = {&p.red, &p.green, &p.blue};
    for (int a = 0; a < 3; ++a) {
        std::vector<uint8_t> &v = *arrays[a];
        const int ref = reference[a];
        for (int32_t k = 0; k <= (height - 9) / 2; ++k) {
            const size_t first = static_cast<size_t>(8 + 2 * k), second = first + 1;
            if (second >= v.size())
                break;
            const int d1 = std::abs(v[first] - ref), d2 = std::abs(v[second] - ref);
            // Writing in place works because the target 8 + k is never ahead of the pair being
            // read at 8 + 2k.
            v[static_cast<size_t>(8 + k)] = d1 > d2 ? v[first] : v[second];
        }
    }
}

// Draws each grey level as a bar two columns wide and two rows high per percent of highest. A
// count of 50 with highest 200 is 25 percent, so rows 10 to 59 are filled. The grid lines
// therefore stand 10 percent apart.
PlotDib PlotHistogram(uint32_t highest, const std::array<uint32_t, 256> &counts) {
    PlotDib plot(572, 220);
    for (int k = 0; k < 10; ++k)
        FullRow(plot, 30 + 20 * k, kPlotGrey);
    FullRow(plot, 10, kPlotBlack);
    VerticalAxisArrow(plot);
    for (int g = 0; g < 256; ++g) {
        // The 64-bit product avoids overflow for large counts. A highest of 0 gives empty bars
        // instead of a division by zero, and counts above highest are limited to 100 percent
        // below.
        const uint64_t p = highest ? static_cast<uint64_t>(counts[static_cast<size_t>(g)]) * 100 / highest : 0;
        const int rows = static_cast<int>(std::min<uint64_t>(p, 100)) * 2;
        for (int x : {16 + 2 * g, 17 + 2 * g}) {
            if (rows == 0)
                plot.set(x, 10, kPlotDarkRed);
            for (int y = 0; y < rows; ++y)
                plot.set(x, 10 + y, kPlotDarkRed);
        }
    }
    return plot;
}

PlotDib PlotLightProfiles(int32_t height, bool colour, const LightProfiles &p) {
    // The limit of 632 must match ReduceLightProfiles, which has to run first for higher images;
    // here only the first half of the entries is then drawn.
    const int32_t n = height > 632 ? height / 2 : height;
    PlotDib plot(RoundUp4(std::max(n, 0)) + 32, 280);
    // Row 10 is value 0, so the grid marks multiples of 17, the last one being 255 in row 265.
    for (int k = 0; k < 15; ++k)
        FullRow(plot, 27 + 17 * k, kPlotGrey);
    HorizontalAxisArrow(plot, 10);
    VerticalAxisArrow(plot);
    // Starts at 8 because the profiles hold no measurements below that. Each value is drawn two
    // rows thick, and the size test guards against a profile shorter than the stated height.
    auto draw = [&](const std::vector<uint8_t> &v, uint8_t index) {
        for (int32_t i = 8; i < n && static_cast<size_t>(i) < v.size(); ++i) {
            plot.set(16 + i, v[static_cast<size_t>(i)] + 10, index);
            plot.set(16 + i, v[static_cast<size_t>(i)] + 11, index);
        }
    };
    // Blue comes first and is the only curve for a grey image. In colour, green and then red are
    // drawn over it, so red stays visible where the curves meet.
    draw(p.blue, 3);
    if (colour) {
        draw(p.green, 0x7C);
        draw(p.red, 0xF0);
    }
    return plot;
}

}  // namespace qxw31

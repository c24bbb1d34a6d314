// QX170 raw-to-DIB builders: raw CIS lines of one side into a packed DIB,
// with the sensor's readout order undone and, where the firmware leaves it
// to the host, the shading tables applied.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Dib.h"
#include "DibLines.h"
#include "DibReduce.h"
#include "ImgPost.h"
#include "Qx170Doc.h"
#include "Qx170Front.h"
#include "Qx170Link.h"

namespace {

// Turns the raw sensor bytes of one side into device-independent bitmaps. RawToDib_Qx170 derives
// the resolution from the scan mode, allocates the images the caller did not supply, and picks a
// builder by mode, side and the unit state in S. Each raw line becomes an image column, so the
// width is the number of lines and the height is the number of sensor pixels; front scans are
// mirrored. Qx170SensorPosition tells the builders which image row a raw pixel belongs to, and
// they write the header once the pixels are in place. TransposeImageOCR_Qx170 stands apart and
// turns a finished 4-bit image by a quarter.
Qx170State &S = Qx170();

constexpr uint32_t kHeader = 40;
constexpr uint32_t kGrey8Header = kHeader + 256 * 4;
constexpr uint32_t kGrey4Header = kHeader + 16 * 4;
// Added only to images allocated here. The size is based on the raw length, but rows are padded to
// 4 bytes: 8-bit grey can gain 3 bytes on each row, which for 2560 rows makes 7680 bytes beyond
// the raw length.
constexpr uint32_t kDibSlack = 13000;

bool In(int16_t v, std::initializer_list<int> set) {
    return std::find(set.begin(), set.end(), v) != set.end();
}

// The place of the mode within its group gives the resolution, so 23, third in {8, 9, 23}, is 300
// dpi. The numbers follow no formula, and a new mode has to be entered here. 0 means an unknown
// mode, which RawToDib_Qx170 refuses.
int DpiOf(int16_t mode) {
    static const int16_t groups[][3] = {{2, 3, 20}, {4, 5, 21}, {8, 9, 23}, {10, 11, 22}, {14, 15, 16},
                                        {40, 41, 42}, {44, 45, 46}, {60, 61, 62}, {63, 64, 65}};
    for (const auto &g : groups)
        for (int i = 0; i < 3; ++i)
            if (g[i] == mode)
                return 100 * (i + 1);
    return 0;
}

// Pixels in one raw line. Any value other than 100 or 200 counts as 300 dpi, so a 0 from DpiOf
// must be turned away before this is called.
int BaseWidth(int dpi) { return dpi == 100 ? 432 : dpi == 200 ? 864 : 1296; }
// The A4 widths are not exact multiples: 300 dpi has 2560 pixels, not three times 856, so they
// cannot be computed from the 100 dpi value.
int A4Width(int dpi) { return S.fA4 ? (dpi == 100 ? 856 : dpi == 200 ? 1712 : 2560) : BaseWidth(dpi); }

// Read with memcpy because the setting is a plain block with no promise of int32_t alignment. The
// UV clean-up runs only while this word is 0.
int32_t Word272() {
    int32_t v;
    std::memcpy(&v, S.BuilderSetting + 272, 4);
    return v;
}

// DIB rows start on 4-byte boundaries: 10 bytes become 12, and 12 stay 12.
uint32_t Round4(uint32_t n) { return (n + 3) & ~3u; }

// The handle is used directly as an address. That holds for GPTR memory, which is fixed, but not
// for a movable block, which would have to be locked first.
uint8_t *Pixels(HANDLE dib, uint32_t header) { return static_cast<uint8_t *>(dib) + header; }

// How many raw lines a builder uses. Not every builder heeds every value: Grey8 knows Cut4 and
// LessLast, Grey4 only Cut8, Colour only LessLast, and PairOL decides by the side instead. A value
// a builder does not know acts like All.
enum class Lines { All, Cut8, Cut4, LessLast };

#pragma pack(push, 1)
// Byte-for-byte view of the 40-byte bitmap header. It is copied in and out with memcpy, so the
// packing and the size check below must stay.
struct DibHeaderView {
    uint32_t size;
    int32_t width, height;
    uint16_t planes, bitCount;
    uint32_t compression, sizeImage;
    int32_t xPels, yPels;
    uint32_t clrUsed, clrImportant;
};
#pragma pack(pop)
static_assert(sizeof(DibHeaderView) == 40);

// What a builder needs to know about one scan. It is passed by const reference and copied before a
// variant is made, so one image's settings do not leak into the next.
struct GreyJob {
    const uint8_t *raw;
    // Length of one plane, not of the whole buffer. Colour and PairOL read three planes, so raw
    // must hold 3 * len bytes for them.
    uint32_t len;
    // Pixels in a raw line, which is also the height of the finished image.
    int w;
    Qx170Order order;
    bool front;
    Lines use;
    int dpi;
    int shade = -1; // table of the software shading, -1 none
};

// Dark level off, then gain, where 128 means times one. With offset 10 and gain 192 a value of 90
// gives 80 * 192 / 128 = 120. Values below the offset become 0 and results above 255 stay at 255.
uint8_t Shade(uint8_t offset, uint16_t gain, uint8_t v) {
    const int d = std::max(0, v - offset);
    return static_cast<uint8_t>(std::min(255, d * gain / 128));
}

// Lines taken a band at a time: each sensor position's row then gets a run
// of bytes per band instead of one byte per line, a whole row apart.
constexpr uint32_t kBandLines = 16;

// 8-bit grey: width = raw lines used, height = W, memory row = sensor position.
int32_t Grey8(const GreyJob &j, HANDLE dib) {
    // A trailing part of a line is dropped by the division.
    uint32_t lines = j.len / static_cast<uint32_t>(j.w);
    if (j.use == Lines::Cut4)
        lines &= ~3u;
    const uint32_t stride = Round4(lines);
    uint8_t *px = Pixels(dib, kGrey8Header);
    // With LessLast one raw line is left out but the width stays at lines. On a front image the
    // column left unwritten is column 0, hence the shift of the target by from in the direct path.
    const uint32_t from = j.use == Lines::LessLast && lines > 0 ? 1 : 0;
    const uint32_t used = lines - from;
    // Without reordering or shading the whole job is a plain transposition, which the library
    // routine does in one call. Both conditions are needed, since that call knows neither the
    // sensor order nor the tables.
    if (j.order == Qx170Order::Plain && j.shade < 0) {
        // line i is column i (front: lines - 1 - i) as it stands
        qx::img::ColumnsFromLines(j.raw, used, static_cast<uint32_t>(j.w), j.front, px + (j.front ? from : 0), stride);
        BuildDIBHeader256Gray(dib, static_cast<int32_t>(lines), j.w, j.dpi);
        return 0;
    }
    const ShadingTables_Qx170 &t = Qx170Shading();
    const size_t w = static_cast<size_t>(j.w);
    for (uint32_t first = 0; first < used; first += kBandLines) {
        const uint32_t band = std::min(kBandLines, used - first);
        for (int k = 0; k < j.w; ++k) {
            const int p = Qx170SensorPosition(j.order, k, j.w);
            uint8_t *row = px + static_cast<size_t>(p) * stride;
            const uint8_t *v = j.raw + static_cast<size_t>(first) * w + static_cast<size_t>(k);
            for (uint32_t b = 0; b < band; ++b, v += w) {
                const uint32_t i = first + b;
                row[j.front ? lines - 1 - i : i] = j.shade >= 0 ? Shade(t.offset[j.shade][p], t.gain[j.shade][p], *v) : *v;
            }
        }
    }
    BuildDIBHeader256Gray(dib, static_cast<int32_t>(lines), j.w, j.dpi);
    return 0;
}

// 4-bit grey: a raw byte holds two pixels, the first in its low nibble; in
// the DIB an even column takes the high nibble.
int32_t Grey4(const GreyJob &j, HANDLE dib) {
    // Bytes in a raw line, two pixels each.
    const uint32_t half = static_cast<uint32_t>(j.w) / 2;
    uint32_t lines = j.len / half;
    if (j.use == Lines::Cut8)
        lines &= ~7u;
    // Half a byte per pixel, padded to 4 bytes: 10 lines round up to 16 pixels, which is 8 bytes.
    const uint32_t stride = ((lines + 7) & ~7u) / 2;
    uint8_t *px = Pixels(dib, kGrey4Header);
    for (uint32_t i = 0; i < lines; ++i) {
        const uint8_t *line = j.raw + static_cast<size_t>(i) * half;
        const uint32_t c = j.front ? lines - 1 - i : i;
        for (int k = 0; k < j.w; ++k) {
            // Pixel 5 is the high nibble of byte 2, pixel 4 the low one.
            const uint8_t v = (line[k / 2] >> (k % 2 ? 4 : 0)) & 0x0F;
            const int p = Qx170SensorPosition(j.order, k, j.w);
            uint8_t &b = px[static_cast<size_t>(p) * stride + c / 2];
            // Two neighbouring columns share a byte and come from different raw lines, so each
            // write keeps the other nibble.
            b = c % 2 ? static_cast<uint8_t>((b & 0xF0) | v) : static_cast<uint8_t>((b & 0x0F) | (v << 4));
        }
    }
    BuildDIBHeader16Gray(dib, static_cast<int32_t>(lines), j.w, j.dpi);
    return 0;
}

// 24-bit colour from three planes of len bytes: blue, green, red.
int32_t Colour(const GreyJob &j, HANDLE dib) {
    const uint32_t lines = j.len / static_cast<uint32_t>(j.w);
    const uint32_t stride = Round4(3 * lines);
    uint8_t *px = Pixels(dib, kHeader);
    // On a front image the dropped last line would have gone to column 0. That column keeps what
    // the buffer held, which is zero in a block allocated by RawToDib_Qx170.
    const uint32_t from = j.use == Lines::LessLast && lines > 0 ? 1 : 0;
    for (uint32_t i = 0; i + from < lines; ++i) {
        const uint32_t c = j.front ? lines - 1 - i : i;
        for (int k = 0; k < j.w; ++k) {
            const size_t at = static_cast<size_t>(i) * static_cast<size_t>(j.w) + static_cast<size_t>(k);
            // Pixels are stored blue, green, red, the same order as the planes, so plane n simply
            // goes to byte n.
            uint8_t *out = px + static_cast<size_t>(Qx170SensorPosition(j.order, k, j.w)) * stride + 3 * c;
            out[0] = j.raw[at];
            out[1] = j.raw[j.len + at];
            out[2] = j.raw[2 * static_cast<size_t>(j.len) + at];
        }
    }
    BuildDIBHeaderColor(dib, static_cast<int32_t>(lines), j.w, j.dpi);
    return 0;
}

// Pair of an OL unit: the mean of the three colour planes and the red plane.
int32_t PairOL(const GreyJob &j, HANDLE dib, HANDLE dib2) {
    uint32_t lines = j.len / static_cast<uint32_t>(j.w);
    // A front scan gives up its last raw line here too, while the width still counts it. j.use
    // plays no part in this builder.
    const uint32_t used = j.front && lines > 0 ? lines - 1 : lines;
    const uint32_t stride = Round4(lines);
    uint8_t *a = Pixels(dib, kGrey8Header), *b = Pixels(dib2, kGrey8Header);
    for (uint32_t i = 0; i < used; ++i) {
        const uint32_t c = j.front ? lines - 1 - i : i;
        for (int k = 0; k < j.w; ++k) {
            const size_t at = static_cast<size_t>(i) * static_cast<size_t>(j.w) + static_cast<size_t>(k);
            const int blue = j.raw[at], green = j.raw[j.len + at], red = j.raw[2 * static_cast<size_t>(j.len) + at];
            const size_t o = static_cast<size_t>(Qx170SensorPosition(j.order, k, j.w)) * stride + c;
            // Blue 30, green 60 and red 90 give 60 in the first image and 90 in the second. The
            // sum is formed in int, so it cannot overflow a byte before the division.
            a[o] = static_cast<uint8_t>((blue + green + red) / 3);
            b[o] = static_cast<uint8_t>(red);
        }
    }
    BuildDIBHeader256Gray(dib, static_cast<int32_t>(lines), j.w, j.dpi);
    BuildDIBHeader256Gray(dib2, static_cast<int32_t>(lines), j.w, j.dpi);
    return 0;
}

// The finished UV image from its two calibrations: the low-contrast one,
// or with the high-contrast setting the high one less the difference.
void GrayUVPair(HANDLE uvDib, uint32_t lines, int w) {
    const ShadingTables_Qx170 &t = Qx170Shading();
    const uint32_t stride = Round4(lines);
    uint8_t *px = Pixels(uvDib, kGrey8Header);
    // Same scheme as Shade, but here a gain of 64 means times one. The table index is the image
    // row, so this works only on an image in corrected sensor order and at full width.
    auto cal = [&](int table, int y, uint8_t v) {
        const int d = std::max(0, v - t.offset[table][y]);
        return std::min(255, d * t.gain[table][y] / 64);
    };
    float sum = 0, count = 0;
    // The first pass only measures: it averages the differences above 64 between the two
    // calibrations. It must finish before the second pass, which overwrites the same bytes.
    for (int y = 0; y < w; ++y)
        for (uint32_t x = 0; x < lines; ++x) {
            const uint8_t v = px[static_cast<size_t>(y) * stride + x];
            const int d = std::abs(cal(kQx170ShadeUVH, y, v) - cal(kQx170ShadeUVL, y, v));
            if (d > 64) {
                sum += static_cast<float>(d);
                count += 1;
            }
        }
    const bool high = UVHighContrast != 0;
    const float mean = count > 0 ? sum / count : 0;
    for (int y = 0; y < w; ++y)
        for (uint32_t x = 0; x < lines; ++x) {
            uint8_t &v = px[static_cast<size_t>(y) * stride + x];
            // Both values are taken before v is overwritten, as each is computed from the raw
            // byte.
            const int h = cal(kQx170ShadeUVH, y, v), l = cal(kQx170ShadeUVL, y, v);
            if (high) {
                const int d = std::abs(h - l);
                // The correction grows with the square of the difference. With a mean of 100 and a
                // difference of 100 it is 0.8 * 10000 / 100 = 80, so a high value of 200 becomes
                // 120. A mean of 0 means no difference passed 64, and nothing is taken off.
                const int corr = mean > 0 ? static_cast<int>(0.8f * static_cast<float>(d * d) / mean) % 256 : 0;
                v = static_cast<uint8_t>(std::max(0, h - corr));
            } else {
                v = static_cast<uint8_t>(l);
            }
        }
}

// Rows of the UV image beyond the document's far edge are cleared.
void UVCleanUp(HANDLE greyDib, HANDLE uvDib, uint32_t lines, int w, int dpi, bool colour = false) {
    const uint32_t stride = colour ? Round4(3 * lines) : Round4(lines), uvStride = Round4(lines);
    const uint8_t *g = Pixels(greyDib, colour ? kHeader : kGrey8Header);
    // A row counts as part of the document when more than need of its bytes are bright. A colour
    // row has three bytes per pixel, so its limit is three times as high.
    const uint32_t need = (dpi == 100 ? 114 : 228) * (colour ? 3 : 1), run = dpi == 100 ? 54 : 108;
    const int threshold = ImgCurrentThresholds().limit256;
    int firstBlank = -1;
    uint32_t blanks = 0;
    for (int y = 0; y < w; ++y) {
        uint32_t bright = 0;
        for (uint32_t x = 0; x < stride; ++x)
            bright += g[static_cast<size_t>(y) * stride + x] > threshold;
        // A bright row cancels the blank run seen so far, so a dark band inside the document
        // shorter than run does not start the clearing.
        if (bright > need) {
            blanks = 0;
            firstBlank = -1;
            continue;
        }
        if (blanks++ == 0)
            firstBlank = y;
        if (blanks >= run)
            break;
    }
    // Also reached when the image ends inside a shorter blank run; the rows from its start are
    // then cleared as well. With a bright last row firstBlank is -1 and nothing changes.
    if (firstBlank >= 0)
        std::memset(Pixels(uvDib, kGrey8Header) + static_cast<size_t>(firstBlank) * uvStride, 0,
                    static_cast<size_t>(w - firstBlank) * uvStride);
}

// Grey and UV of one front scan; with software shading the lines are 1296
// wide and the images are reduced to the scan's resolution afterwards.
int32_t GreyUVFront(const GreyJob &grey, HANDLE dib, HANDLE dib2, bool cleanUp) {
    GreyJob j = grey;
    const bool shading = S.fSoftShading != 0;
    if (shading)
        j.w = 1296;
    // The grey image is shaded only when a UV image is built with it. For a grey-only scan the
    // width and the reduction below still follow the shading setting.
    j.shade = shading && dib2 != nullptr ? kQx170ShadeFront : -1;
    const int dpi = j.dpi;
    if (shading)
        j.dpi = 300;
    Grey8(j, dib);
    const uint32_t lines = j.len / static_cast<uint32_t>(j.w);
    if (dib2 != nullptr) {
        GreyJob uv = j;
        // The UV plane follows the grey one directly, so raw must hold 2 * len bytes when dib2 is
        // given. Grey8 leaves it unshaded because GrayUVPair applies two tables of its own.
        uv.raw = j.raw + j.len;
        uv.shade = -1;
        Grey8(uv, dib2);
        if (shading)
            GrayUVPair(dib2, lines, j.w);
        if (cleanUp && Word272() == 0)
            UVCleanUp(dib, dib2, lines, j.w, dpi);
    }
    // Reduction has to be last: the shading tables have an entry per sensor position, and the
    // clean-up compares both images row by row at the full width.
    if (shading && dpi != 300) {
        for (HANDLE h : {dib, dib2})
            if (h != nullptr)
                dpi == 100 ? Reduce200x300to100dpi(h) : Reduce300to200dpiRows(h);
    }
    return 0;
}

} // namespace

// Colour of a colour + UV scan (and of the UV-firmware colour modes): the
// sensor reads out in thirds; with a UV image the blue and red planes come
// at half the line rate and the lines between are interpolated.
int32_t ColorDib(int16_t post, uint32_t len, const uint8_t *raw, int32_t, HANDLE *pDib, HANDLE *pDib2, int dpi) {
    const int w = BaseWidth(dpi);
    const uint32_t lines = len / static_cast<uint32_t>(w);
    HANDLE dib = *pDib, uv = pDib2 != nullptr ? *pDib2 : nullptr;
    const uint32_t stride = Round4(3 * lines), uvStride = Round4(lines);
    uint8_t *px = Pixels(dib, kHeader);
    uint8_t *upx = uv != nullptr ? Pixels(uv, kGrey8Header) : nullptr;
    const uint8_t *blue = raw, *green = raw + len, *red = raw + 2 * size_t(len), *ultra = raw + 3 * size_t(len);
    auto line = [&](const uint8_t *plane, long i) { return plane + i * w; };
    // The last raw line is left out, so column 0 is not written.
    for (uint32_t i = 0; i + 1 < lines; ++i) {
        const uint32_t c = lines - 1 - i;
        const long m = static_cast<long>(i / 2);
        for (int k = 0; k < w; ++k) {
            int b, r;
            if (uv == nullptr) {
                b = line(blue, i)[k];
                r = line(red, i)[k];
            } else if (i % 2 == 0) {
                b = line(blue, m)[k];
                // Before the first red line lies the green plane's last.
                const uint8_t *before = m == 0 ? line(green, lines - 1) : line(red, m - 1);
                r = (line(red, m)[k] + before[k]) / 2;
            } else {
                b = (line(blue, m + 1)[k] + line(blue, m)[k]) / 2;
                r = line(red, m)[k];
            }
            const int p = Qx170SensorPosition(Qx170Order::Thirds, k, w);
            uint8_t *out = px + size_t(p) * stride + 3 * size_t(c);
            out[0] = static_cast<uint8_t>(b);
            out[1] = line(green, i)[k];
            out[2] = static_cast<uint8_t>(r);
            if (upx != nullptr)
                upx[size_t(p) * uvStride + c] = line(ultra, i)[k];
        }
    }
    BuildDIBHeaderColor(dib, static_cast<int32_t>(lines), w, dpi);
    if (uv != nullptr)
        BuildDIBHeader256Gray(uv, static_cast<int32_t>(lines), w, dpi);
    // The value of post picks one follow-up: 0 clears the UV rows past the document, 1 and 2 hand
    // both images to the rotation routines, and anything else leaves them as built.
    if (post == 0 && uv != nullptr && Word272() == 0)
        UVCleanUp(dib, uv, lines, w, dpi, true);
    else if (post == 1)
        RotateOrClearAllBlack(dib, uv);
    else if (post == 2)
        RotateImage(dib, uv, 0);
    return 0;
}

// Maps readout index k to the image row. For w = 1296, OlHalves sends 0, 1, 2, 3 to 0, 648, 1,
// 649; OlBytePairs sends 0 to 5 to 0, 1, 648, 649, 2, 3; Thirds sends 0, 1, 2, 3 to 0, 432, 864,
// 1. Each row must be hit exactly once, so w has to be divisible by 2, 4 or 3 respectively, as the
// base widths are.
int Qx170SensorPosition(Qx170Order order, int k, int w) {
    switch (order) {
    case Qx170Order::OlHalves:
        return k % 2 == 0 ? k / 2 : w / 2 + (k - 1) / 2;
    case Qx170Order::OlBytePairs: {
        const int b = k / 2;
        return (b % 2 == 0 ? b : w / 2 + b - 1) + k % 2;
    }
    case Qx170Order::Thirds:
        return (k % 3) * (w / 3) + k / 3;
    default:
        return k;
    }
}

// Takes one side, 10 for the front or 12 for the rear, and returns 0, -22 for no data, -1 when
// memory runs out, or -44 for a mode, side or unit without a builder. A null *pDib is allocated
// here and then belongs to the caller; a buffer passed in must already be large enough.
int32_t RawToDib_Qx170(uint32_t len, const uint8_t *raw, HANDLE *pDib, HANDLE *pDib2, int16_t mode, int32_t,
                       int32_t side, int16_t post) {
    if (len == 0)
        return -22;
    const int dpi = DpiOf(mode);
    const bool front = side == 10;
    if (dpi == 0 || (side != 10 && side != 12))
        return -44;
    uint64_t size = static_cast<uint64_t>(post);
    if (In(mode, {2, 3, 20}))
        size = uint64_t(len) + 104;
    else if (In(mode, {10, 11, 22, 44, 45, 46}))
        size = 3 * uint64_t(len) + 40;
    else
        size = uint64_t(len) + 1064;
    bool allocated = false;
    if (*pDib == nullptr) {
        size += kDibSlack;
        *pDib = GlobalAlloc(GPTR, size);
        if (*pDib == nullptr)
            return -1;
        allocated = true;
    }
    // These modes yield two images. The grey and colour UV modes do so only on the front, while 8,
    // 9 and 23 do so on both sides.
    const bool pair = In(mode, {8, 9, 23}) || (front && In(mode, {40, 41, 42, 44, 45, 46}));
    bool allocated2 = false;
    if (pair && pDib2 != nullptr && *pDib2 == nullptr) {
        // The UV image of a colour scan is a third of the colour one.
        *pDib2 = GlobalAlloc(GPTR, front && In(mode, {44, 45, 46}) ? size / 3 + 4000 : size);
        if (*pDib2 == nullptr)
            return -1;
        allocated2 = true;
    }
    HANDLE dib = *pDib, dib2 = pDib2 != nullptr ? *pDib2 : nullptr;
    const bool ol = S.fOL != 0, uvfw = S.UVFirmware == 2;
    const int base = BaseWidth(dpi), a4 = A4Width(dpi);
    GreyJob j{raw, len, base, Qx170Order::Plain, front, Lines::All, dpi};
    // Works on a copy, so j keeps the defaults for the next use.
    auto with = [&](int w, Qx170Order o, Lines use) {
        GreyJob k = j;
        k.w = w;
        k.order = o;
        k.use = use;
        return k;
    };
    // The second image of a pair builder goes where the caller asked for it;
    // without a slot for it there is nothing to build it into.
    if (pair && dib2 == nullptr) {
        if (allocated) {
            GlobalFree(*pDib);
            *pDib = nullptr;
        }
        return -44;
    }
    // Stays 1 unless a builder runs, since the builders return 0. A mode such as 60 on a unit
    // without fOL passes through all branches and is caught after them.
    int32_t built = 1;
    if (In(mode, {2, 3, 20})) {
        if (ol)
            built = Grey4(with(base, Qx170Order::OlBytePairs, Lines::Cut8), dib);
        else if (front && uvfw)
            built = Grey4(with(base, Qx170Order::Thirds, Lines::All), dib);
        else
            built = Grey4(with(a4, Qx170Order::Plain, Lines::All), dib);
    } else if (In(mode, {4, 5, 21})) {
        if (ol)
            built = Grey8(with(base, Qx170Order::OlHalves, Lines::Cut4), dib);
        else if (front && uvfw)
            built = GreyUVFront(with(base, Qx170Order::Thirds, Lines::All), dib, nullptr, false);
        else
            built = Grey8(with(a4, Qx170Order::Plain, Lines::All), dib);
    } else if (In(mode, {8, 9, 23})) {
        if (ol) {
            built = PairOL(with(base, Qx170Order::OlHalves, Lines::All), dib, dib2);
        } else {
            GreyJob second = with(a4, Qx170Order::Plain, Lines::All);
            second.raw = raw + len;
            if (S.UnitModel == 168) {
                GlobalFree(*pDib);
                *pDib = nullptr;
            } else {
                Grey8(with(a4, Qx170Order::Plain, Lines::All), dib);
            }
            built = Grey8(second, dib2);
        }
    } else if (In(mode, {14, 15, 16}) || (mode >= 60 && mode <= 65)) {
        if (ol)
            built = Grey8(with(base, Qx170Order::OlHalves, Lines::Cut4), dib);
    } else if (In(mode, {40, 41, 42})) {
        if (front) {
            built = GreyUVFront(with(base, uvfw ? Qx170Order::Thirds : Qx170Order::Plain, Lines::All), dib, dib2,
                                uvfw);
        } else if (ol) {
            built = Grey8(with(base, Qx170Order::OlHalves, Lines::Cut4), dib);
        } else {
            GreyJob r = with(a4, Qx170Order::Plain, Lines::All);
            const bool shading = S.fSoftShading != 0;
            if (shading) {
                // The rear table covers the full sensor line, so the scan is built 1296 wide and
                // labelled 300 dpi, then reduced to the resolution asked for.
                r.w = 1296;
                r.dpi = 300;
                r.shade = kQx170ShadeRear;
            }
            built = Grey8(r, dib);
            if (shading && dpi != 300)
                dpi == 100 ? Reduce200x300to100dpi(dib) : Reduce300to200dpiRows(dib);
        }
    } else if (In(mode, {10, 11, 22})) {
        if (front && uvfw)
            built = ColorDib(post, len, raw, 0, pDib, nullptr, dpi);
        else if (ol)
            built = Colour(with(base, Qx170Order::OlHalves, front ? Lines::LessLast : Lines::All), dib);
        else
            built = Colour(with(base, Qx170Order::Plain, front ? Lines::LessLast : Lines::All), dib);
    } else if (In(mode, {44, 45, 46})) {
        built = front ? ColorDib(post, len, raw, 0, pDib, pDib2, dpi)
                      : Colour(with(base, Qx170Order::Plain, Lines::All), dib);
    }
    // Only blocks allocated by this call are freed; buffers the caller brought stay with the
    // caller.
    if (built != 0) {
        // No builder for this mode on this unit: no blank image as if scanned.
        if (allocated) {
            GlobalFree(*pDib);
            *pDib = nullptr;
        }
        if (allocated2) {
            GlobalFree(*pDib2);
            *pDib2 = nullptr;
        }
        return -44;
    }
    return 0;
}

// Expects a 4-bit source, as the pixel loop reads nibbles. The source is left alone, and the
// result is a new GlobalAlloc block that the caller must free. On -1 *dst is not written.
int32_t TransposeImageOCR_Qx170(HANDLE src, HANDLE *dst) {
    DibHeaderView in;
    std::memcpy(&in, src, sizeof in);
    const uint32_t colours = in.bitCount <= 8 ? 1u << in.bitCount : 0;
    // Assumes a full palette: 16 entries at 4 bits put the pixels at byte 104.
    const uint32_t a = kHeader + 4 * colours;
    const int32_t w = in.width, h = in.height;
    auto *out = static_cast<uint8_t *>(GlobalAlloc(GPTR, a + static_cast<size_t>(w) * static_cast<size_t>(h)));
    if (out == nullptr)
        return -1;
    std::memcpy(out, src, a);
    DibHeaderView o = in;
    o.width = h;
    o.height = w;
    const uint32_t outStride = ((static_cast<uint32_t>(h) + 7) & ~7u) / 2;
    o.sizeImage = outStride * static_cast<uint32_t>(w);
    std::memcpy(out, &o, sizeof o);
    const uint8_t *spx = static_cast<const uint8_t *>(src) + a;
    // A width of 101 needs 404 bits, which rounds up to 13 words or 52 bytes.
    const uint32_t inStride = ((static_cast<uint32_t>(w) * 4 + 31) / 32) * 4;
    uint8_t *dpx = out + a;
    // A quarter turn; the last source row is not copied, so column 0 stays empty.
    for (int32_t y = 0; y + 1 < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t b = spx[static_cast<size_t>(y) * inStride + static_cast<size_t>(x / 2)];
            const uint8_t v = x % 2 ? b & 0x0F : b >> 4;
            // Source row y becomes column h - 1 - y and source column x becomes row x. At a height
            // of 100, row 0 goes to column 99 and row 98 to column 1.
            const int32_t c = h - 1 - y;
            uint8_t &d = dpx[static_cast<size_t>(x) * outStride + static_cast<size_t>(c / 2)];
            d = c % 2 ? static_cast<uint8_t>((d & 0xF0) | v) : static_cast<uint8_t>((d & 0x0F) | (v << 4));
        }
    *dst = out;
    return 0;
}

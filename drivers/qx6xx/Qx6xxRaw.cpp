// QX6xx raw scan data to DIBs: the standard-head builders and the black
// border cropper.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "Dib.h"
#include "DibLines.h"
#include "Qx6xxFront.h"
#include "Qx6xxLink.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"

namespace {

// Room in a new block for what the raw length does not contain, the padding of the DIB rows. The
// worst case is 4-bit, up to 3.5 bytes a row, which over 1296 rows is 4536 bytes.
constexpr uint32_t kSpare = 6000;
// Compared with >, so 68 is still dark and 69 is bright. The 4-bit limit is compared with >=, so
// nibble 3 is dark and nibble 4 is bright.
constexpr int kBright256 = 68;
constexpr int kBright16 = 4;

// Picks the line lengths in LinePixels. Other has no exceptions by model; head type 2, modes 44 to
// 46 and the fronts of 40 to 42 use it.
enum class Group { Grey4, Grey8, Colour, Other };

int DpiOf(int16_t m)
{
    // Modes not listed fall to 200, unsupported ones included, so RawToDib_Qx6xx has to reject
    // those before it asks.
    switch (m) {
    case 2: case 4: case 8: case 10: case 12: case 14: case 40: case 44: return 100;
    case 20: case 21: case 22: case 42: case 46: return 300;
    default: return 200;
    }
}

// Pixels per scan line of each sensor and reading.
int LinePixels(Group g, int dpi, uint16_t model)
{
    // At 300 dpi neither group nor model matters. The result becomes the height of the DIB, since
    // a scan line turns into a column, and the raw length is divided by it to get the width; a
    // wrong value shears the whole picture.
    if (dpi == 300)
        return 1296;
    const bool hundred = dpi == 100;
    switch (g) {
    case Group::Grey4:
        if (model == 6410)
            return hundred ? 424 : 848;
        // The whole chain of model tests is the condition: these four models read 432 pixels, the
        // others 448.
        if (hundred)
            return model == 6430 || model == 6440 || model == 6500 || model == 6411 ? 432 : 448;
        return 864;
    case Group::Grey8:
        if (model == 6410)
            return hundred ? 424 : 848;
        if (hundred)
            return 432;
        return model == 6401 || model == 6430 || model == 6440 || model == 6500 || model == 6411 ? 864 : 848;
    case Group::Colour:
        if (model == 6410)
            return hundred ? 424 : 848;
        return hundred ? 432 : 864;
    default:
        return hundred ? 432 : 864;
    }
}

uint32_t Stride(int width, int bits)
{
    // DIB rows fill whole 32-bit words. 850 pixels of 8 bits are 6800 bits, (6800 + 31) / 32 = 213
    // words, so 852 bytes.
    return ((static_cast<uint32_t>(width) * static_cast<uint32_t>(bits) + 31u) / 32u) * 4u;
}

uint32_t PaletteBytes(int bits)
{
    // Four bytes a palette entry: 16 entries for 4 bits, 256 for 8. Pixels of 24 bits follow the
    // header directly.
    return bits == 4 ? 64 : bits == 8 ? 1024 : 0;
}

uint8_t *Pixels(HANDLE image, int bits)
{
    // The block is a packed DIB: header, palette, rows. The handle is taken as the address itself,
    // which holds for fixed memory as RawToDib_Qx6xx allocates it, but not for a movable block.
    return static_cast<uint8_t *>(image) + sizeof(BITMAPINFOHEADER) + PaletteBytes(bits);
}

// Scan line s of a side into its column: the front's first line is the
// last column, the rear's the first.
int ColumnOf(int s, int width, bool front)
{
    return front ? width - 1 - s : s;
}

// Averages three planes that lie one behind the other, each length bytes long, into an 8-bit
// image. The sum is formed as int, so 255 + 255 + 255 does not overflow before the division. Row
// padding is not written.
void BuildGreyOfColour(HANDLE image, const uint8_t *raw, uint32_t length, int width, int n, int dpi, bool front)
{
    BuildDIBHeader256Gray(image, width, n, dpi);
    uint8_t *px = Pixels(image, 8);
    const uint32_t stride = Stride(width, 8);
    for (int s = 0; s < width; ++s) {
        const int c = ColumnOf(s, width, front);
        const size_t at = static_cast<size_t>(s) * n;
        for (int i = 0; i < n; ++i)
            px[static_cast<size_t>(i) * stride + c] =
                static_cast<uint8_t>((raw[at + i] + raw[length + at + i] + raw[2 * static_cast<size_t>(length) + at + i]) / 3);
    }
}

// Head type 2 reads a scan line in three (front) or two (rear) passes:
// the row that raw pixel i of a line belongs to (standard heads: row i).
int RowOf(int i, int n, bool front, bool interleaved)
{
    if (!interleaved)
        return i;
    // With n = 864, pixels 0, 1 and 2 go to rows 0, 288 and 576, and pixel 3 to row 1: each pass
    // fills its own third.
    if (front)
        return (i % 3) * (n / 3) + i / 3;
    // With n = 864, pixels 0, 1, 2 and 3 go to rows 0, 432, 1 and 433.
    return (i & 1) ? n / 2 + i / 2 : i / 2;
}

// Leaves the row padding as it was, so a block that was allocated uncleared needs ClearBesideRows8
// afterwards.
void Build8(HANDLE image, const uint8_t *plane, int width, int n, int dpi, bool front, bool il = false)
{
    BuildDIBHeader256Gray(image, width, n, dpi);
    std::vector<uint32_t> rowOf;
    // The row order is the same for all lines, so it is worked out once for the n pixels of a
    // line. Without interleaving a null table is passed and pixel i stays in row i.
    if (il) {
        rowOf.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            rowOf[static_cast<size_t>(i)] = static_cast<uint32_t>(RowOf(i, n, front, il));
    }
    // The front's lines run right to left.
    qx::img::ColumnsFromLines(plane, static_cast<uint32_t>(width), static_cast<uint32_t>(n), front, Pixels(image, 8),
                              Stride(width, 8), il ? rowOf.data() : nullptr);
}

// Clears what Build8 leaves unwritten in a block of `size` bytes that was
// not cleared before: the padding of its rows and the bytes behind them.
void ClearBesideRows8(HANDLE image, size_t size)
{
    const auto *h = static_cast<const BITMAPINFOHEADER *>(image);
    // The extent of the picture is read from the header, so Build8 must have run on this block
    // first.
    const auto width = static_cast<uint32_t>(h->biWidth);
    const auto height = static_cast<size_t>(h->biHeight);
    const uint32_t stride = Stride(h->biWidth, 8);
    uint8_t *px = Pixels(image, 8);
    // 850 pixels in a row of 852 bytes leave 2 bytes to clear. At a width that is a multiple of 4
    // there is no padding and the loop does not run.
    for (size_t r = 0; stride > width && r < height; ++r)
        std::memset(px + r * stride + width, 0, stride - width);
    uint8_t *end = px + height * stride;
    // size has to be the allocated size of the block, because everything from the last row up to
    // it is overwritten.
    uint8_t *blockEnd = static_cast<uint8_t *>(image) + size;
    if (end < blockEnd)
        std::memset(end, 0, static_cast<size_t>(blockEnd - end));
}

void Build4(HANDLE image, const uint8_t *plane, int width, int n, int dpi, bool front, bool il = false)
{
    BuildDIBHeader16Gray(image, width, n, dpi);
    uint8_t *px = Pixels(image, 4);
    const uint32_t stride = Stride(width, 4);
    // An odd width leaves half a byte of each row unwritten, and the padding is not touched below
    // either, so the rows start as zero.
    std::memset(px, 0, static_cast<size_t>(stride) * n);
    const int perLine = n / 2;
    for (int s = 0; s < width; ++s) {
        const int c = ColumnOf(s, width, front);
        const uint8_t *line = plane + static_cast<size_t>(s) * perLine;
        for (int i = 0; i < n; ++i) {
            // A raw byte holds two pixels of the scan line, the first in its low half.
            const uint8_t v = (i & 1) ? static_cast<uint8_t>(line[i / 2] >> 4) : static_cast<uint8_t>(line[i / 2] & 0x0F);
            // Rear: byte m holds rows m, m + 1 (m even) or n/2 + m - 1, n/2 + m (m odd).
            int row;
            if (front || !il) {
                row = RowOf(i, n, front, il);
            } else {
                const int m = i / 2;
                // With n = 864, byte 2 fills rows 2 and 3, and byte 3 fills rows 434 and 435.
                row = (m & 1) ? n / 2 + m - 1 + (i & 1) : m + (i & 1);
            }
            uint8_t &b = px[static_cast<size_t>(row) * stride + c / 2];
            // In the DIB the left pixel of a pair is the high half. The other half is kept, since
            // the neighbouring column comes from another scan line.
            b = (c & 1) ? static_cast<uint8_t>((b & 0xF0) | v) : static_cast<uint8_t>((b & 0x0F) | (v << 4));
        }
    }
}

// The planes are length bytes each and go into the pixel in the order they come, which in a 24-bit
// DIB means blue, green, red.
void BuildColour(HANDLE image, const uint8_t *raw, uint32_t length, int width, int n, int dpi, bool front,
                 bool il = false)
{
    BuildDIBHeaderColor(image, width, n, dpi);
    uint8_t *px = Pixels(image, 24);
    const uint32_t stride = Stride(width, 24);
    for (int s = 0; s < width; ++s) {
        const int c = ColumnOf(s, width, front);
        const size_t at = static_cast<size_t>(s) * n;
        for (int i = 0; i < n; ++i) {
            uint8_t *p = px + static_cast<size_t>(RowOf(i, n, front, il)) * stride + static_cast<size_t>(c) * 3;
            p[0] = raw[at + i];
            p[1] = raw[length + at + i];
            p[2] = raw[2 * static_cast<size_t>(length) + at + i];
        }
    }
}

// Rows of the UV image above a dark run of the grey image (the transport
// beyond the document) are cleared.
void CleanUv(HANDLE grey, HANDLE uv)
{
    const auto *h = static_cast<const BITMAPINFOHEADER *>(grey);
    // 3937 pixels per metre are 100 dpi. The limits are halved there so that they cover the same
    // distance on paper; 300 dpi takes the 200 dpi values.
    const bool low = static_cast<const BITMAPINFOHEADER *>(uv)->biXPelsPerMeter == 3937;
    const int threshold = low ? 88 : 176;
    const int run = low ? 54 : 108;
    const uint32_t stride = Stride(h->biWidth, 8);
    const uint8_t *g = Pixels(grey, 8);
    uint8_t *u = Pixels(uv, 8);
    int count = 0;
    for (int r = 0; r < h->biHeight; ++r) {
        int bright = 0;
        // The padding is counted along with the pixels, so it must be zero by now. Leftover bytes
        // of an uncleared block could make a dark row look bright.
        for (uint32_t k = 0; k < stride; ++k)
            bright += g[static_cast<size_t>(r) * stride + k] > kBright256;
        count = bright > threshold ? 0 : count + 1;
        if (count == run) {
            // The run ends at row r, so with a run of 108 that is complete at row 200 clearing
            // starts at row 93. The dark rows themselves are cleared too.
            const int first = r - run + 1;
            std::memset(u + static_cast<size_t>(first) * stride, 0, static_cast<size_t>(h->biHeight - first) * stride);
            return;
        }
    }
}

// Other values of clearBlack, 0 among them, leave the image at its full size.
void Crop(HANDLE image, int16_t clearBlack)
{
    if (clearBlack == 1 || clearBlack == 2 || clearBlack == 11)
        ClearAllBlack_Qx6xx(image);
}

} // namespace

// Turns the raw planes of one side into DIBs: checks the mode, provides the blocks, builds, then
// crops. length counts the bytes of one plane. A null *image is replaced by a new block that
// passes to the caller, and a block already there is filled as it is, so it must be large enough.
// Returns 0, or -19 for no data, -52 for a mode not handled and -1 when memory runs out; in that
// last case a first block may already be in *image.
int32_t RawToDib_Qx6xx(uint32_t length, const uint8_t *raw, HANDLE *image, HANDLE *image2, int16_t scanMode,
                       int16_t side, int16_t clearBlack)
{
    if (length == 0)
        return -19;
    // A host that wants no image of this side passes no place for it.
    if (image == nullptr)
        return 0;
    const Qx6xxModelInfo &info = Qx6xx().info;
    const bool front = side == 10;
    const int16_t m = scanMode;
    // 44..46 of a unit from firmware 6.01 come in the QX170's colour layout,
    // whose builder is not part of this driver yet.
    if (m >= 44 && m <= 46 && info.fwFrom6_01)
        return -52;
    const bool ht2 = info.headType == 2;
    // Kept in 64 bits because three planes of a large length can pass 32 bits.
    uint64_t size = 0;
    // 104 is the 40-byte header plus 64 bytes of palette, 1064 the header plus 1024. Colour needs
    // three bytes a pixel and no palette.
    if (m == 2 || m == 3 || m == 20)
        size = static_cast<uint64_t>(length) + 104;
    else if (m == 4 || m == 5 || m == 8 || m == 9 || m == 14 || m == 15 || m == 21 || (m >= 40 && m <= 42))
        size = static_cast<uint64_t>(length) + 1064;
    else if ((m >= 10 && m <= 13) || m == 22 || (m >= 44 && m <= 46))
        size = 3ull * length + 40;
    else
        return -52;
    size += kSpare;
    const bool second = image2 != nullptr && (m == 8 || m == 9 || m == 12 || m == 13 || (front && m >= 40 && m <= 46 &&
                                                                                       m != 43));
    const bool eightBit = m == 4 || m == 5 || m == 14 || m == 15 || m == 21 || (m >= 40 && m <= 42);
    // These modes' images come from Build8 alone, which writes every pixel:
    // of their new blocks only the header is cleared first, and what lies
    // beside and behind the rows once built (settle), not megabytes that
    // are written over at once.
    HANDLE *const slots[2] = {image, second ? image2 : nullptr};
    bool unset[2] = {};
    for (int k = 0; k < 2; ++k) {
        if (slots[k] != nullptr && *slots[k] == nullptr) {
            *slots[k] = GlobalAlloc(eightBit ? GMEM_FIXED : GPTR, static_cast<SIZE_T>(size));
            if (*slots[k] == nullptr)
                return -1;
            if (eightBit)
                std::memset(*slots[k], 0, sizeof(BITMAPINFOHEADER) + PaletteBytes(8));
            // Set for blocks allocated here. The size of a block the caller brought is not known,
            // so settle must not clear up to an assumed end.
            unset[k] = eightBit;
        }
    }
    const auto settle = [&] {
        for (int k = 0; k < 2; ++k)
            if (unset[k])
                ClearBesideRows8(*slots[k], static_cast<size_t>(size));
    };
    const int dpi = DpiOf(m);
    const uint16_t model = info.model;
    // The interleaved layouts. Modes 44 to 46 take this way on any head type, the others listed on
    // head type 2.
    if ((ht2 && (m == 2 || m == 3 || m == 20 || eightBit || m == 10 || m == 11 || m == 22)) || (m >= 44 && m <= 46)) {
        const int n = LinePixels(Group::Other, dpi, model);
        int width = static_cast<int>(length / static_cast<uint32_t>(n));
        if (m == 2 || m == 3 || m == 20) {
            // Two pixels a byte, so a line of 864 pixels is 432 bytes and 432000 raw bytes give
            // 1000 columns.
            width = static_cast<int>(length / static_cast<uint32_t>(n / 2));
            // The rear width is rounded down to 8 pixels, four whole bytes, so its rows have no
            // padding. Up to 7 scan lines at the end are dropped.
            if (!front)
                width &= ~7;
            Build4(*image, raw, width, n, dpi, front, true);
        } else if (eightBit) {
            if (!front)
                width &= ~3;
            Build8(*image, raw, width, n, dpi, front, true);
            if (second)
                Build8(*image2, raw + length, width, n, dpi, true, true);
            // Has to come before CleanUv, which counts over whole rows with their padding.
            settle();
            // Done when the pictures keep their full size; it compares them row by row, so both
            // must still have the same stride.
            if (second && clearBlack == 0)
                CleanUv(*image, *image2);
        } else {
            BuildColour(*image, raw, length, width, n, dpi, front, true);
            // The UV plane follows the three colour planes.
            if (second)
                Build8(*image2, raw + 3 * static_cast<size_t>(length), width, n, dpi, true, true);
        }
        Crop(*image, clearBlack);
        // Each picture is cropped by its own brightness, so the two can end up with different
        // sizes.
        if (second)
            Crop(*image2, clearBlack);
        return 0;
    }
    if (m == 2 || m == 3 || m == 20) {
        const int n = LinePixels(Group::Grey4, dpi, model);
        Build4(*image, raw, static_cast<int>(length / (n / 2)), n, dpi, front);
        Crop(*image, clearBlack);
        return 0;
    }
    if (m == 4 || m == 5 || m == 14 || m == 15 || m == 21 || (!front && m >= 40 && m <= 42)) {
        const int n = LinePixels(Group::Grey8, dpi, model);
        // Rounded down to a multiple of 4, so 1003 lines give 1000 columns and rows without
        // padding.
        Build8(*image, raw, static_cast<int>((length / n) & ~3u), n, dpi, front);
        settle();
        Crop(*image, clearBlack);
        return 0;
    }
    const int n = LinePixels(m >= 10 && m <= 13 || m == 22 ? Group::Colour : Group::Other, dpi, model);
    const int width = static_cast<int>(length / static_cast<uint32_t>(n));
    // The rear of these modes has returned above, hence the fixed front direction in both calls.
    if (m >= 40 && m <= 42) {
        Build8(*image, raw, width, n, dpi, true);
        if (second)
            Build8(*image2, raw + length, width, n, dpi, true);
        settle();
    } else if (m == 8 || m == 9) {
        BuildGreyOfColour(*image, raw, length, width, n, dpi, front);
        if (second)
            Build8(*image2, raw + 2 * static_cast<size_t>(length), width, n, dpi, front);
    } else {
        BuildColour(*image, raw, length, width, n, dpi, front);
        if (second && (m == 12 || m == 13))
            Build8(*image2, raw + 2 * static_cast<size_t>(length), width, n, dpi, front);
    }
    Crop(*image, clearBlack);
    if (second)
        Crop(*image2, clearBlack);
    return 0;
}

// ---- black border ---------------------------------------------------------------------

namespace {

// A copy of the header fields and the address of the rows. ClearAllBlack_Qx6xx reads through it
// with the old width and stride while the rows are already being moved.
struct View {
    int width;
    int height;
    int bits;
    uint32_t stride;
    uint8_t *px;

    bool Bright(int row, int col) const
    {
        const uint8_t *r = px + static_cast<size_t>(row) * stride;
        if (bits == 8)
            return r[col] > kBright256;
        if (bits == 4) {
            const uint8_t b = r[col / 2];
            return ((col & 1) ? (b & 0x0F) : (b >> 4)) >= kBright16;
        }
        const uint8_t *p = r + static_cast<size_t>(col) * 3;
        // One component above the limit is enough, so a strongly coloured pixel counts as bright
        // although its average may be dark.
        return p[0] > kBright256 || p[1] > kBright256 || p[2] > kBright256;
    }
};

#ifdef __SSE2__
// 0xFF in each byte whose pixel is bright.
__m128i BrightMask(__m128i pixels)
{
    // SSE2 has no unsigned greater-than for bytes. The larger of pixel and 69 equals the pixel
    // exactly when the pixel is at least 69: 68 gives 0, 200 gives 0xFF.
    return _mm_cmpeq_epi8(_mm_max_epu8(pixels, _mm_set1_epi8(kBright256 + 1)), pixels);
}

__m128i Load16(const uint8_t *p)
{
    // Rows are not aligned to 16 bytes, so the unaligned load is needed.
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
#endif

// The bright pixels of an 8-bit row.
int BrightInRow8(const uint8_t *row, int width)
{
    int c = 0, n = 0;
#ifdef __SSE2__
    __m128i sum = _mm_setzero_si128();
    for (; c + 16 <= width; c += 16)
        sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_and_si128(BrightMask(Load16(row + c)), _mm_set1_epi8(1)),
                                              _mm_setzero_si128()));
    // _mm_sad_epu8 adds up the two halves of the register separately, so both sums are taken.
    n = _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sum, sum));
#endif
    // The last width % 16 pixels, or the whole row where SSE2 is not available.
    for (; c < width; ++c)
        n += row[c] > kBright256;
    return n;
}

// Adds the bright pixels of each column over the 8-bit rows [from, to).
void BrightInColumns8(const View &v, int from, int to, int *counts)
{
    int c = 0;
#ifdef __SSE2__
    for (; c + 16 <= v.width; c += 16) {
        // sixteen columns counted in bytes, 255 rows at a time
        for (int r = from; r < to;) {
            // A byte counter would wrap at 256, so the counts are moved to int after at most 255
            // rows.
            const int end = to - r > 255 ? r + 255 : to;
            // A bright byte in the mask is 0xFF, that is -1, so subtracting the mask adds one.
            __m128i inBytes = _mm_setzero_si128();
            for (; r < end; ++r)
                inBytes = _mm_sub_epi8(inBytes, BrightMask(Load16(v.px + static_cast<size_t>(r) * v.stride + c)));
            alignas(16) uint8_t bytes[16];
            _mm_store_si128(reinterpret_cast<__m128i *>(bytes), inBytes);
            for (int k = 0; k < 16; ++k)
                counts[c + k] += bytes[k];
        }
    }
#endif
    // The columns left over: of 850 the blocks of sixteen cover 848. Without SSE2 c is still 0 and
    // this loop counts them all.
    for (int r = from; r < to; ++r) {
        const uint8_t *row = v.px + static_cast<size_t>(r) * v.stride;
        for (int k = c; k < v.width; ++k)
            counts[k] += row[k] > kBright256;
    }
}

} // namespace

void ClearAllBlack_Qx6xx(HANDLE image)
{
    if (image == nullptr)
        return;
    auto *h = static_cast<BITMAPINFOHEADER *>(image);
    const int bits = h->biBitCount;
    if (bits != 4 && bits != 8 && bits != 24)
        return; // the builders make no other depth
    TraceText("ClearAllBlack_Qx6xx() - biWidth = %d, biHeight = %d, biSizeImage = %u", h->biWidth, h->biHeight,
              h->biSizeImage);
    if (const std::string folder = Qx6xxDiagnosticFolder("DvkTraceImages"); !folder.empty()) {
        char name[48];
        std::snprintf(name, sizeof name, "ImageBeforeClear_%04d.bmp",
                      qx::img::NextTraceNumber(qx::img::g_traceCounterShared));
        Qx6xxSaveDiagnosticDib(folder + name, image);
    }
    // Taken before the header changes below, and used for the old layout to the end.
    View v{h->biWidth, h->biHeight, bits, Stride(h->biWidth, bits), Pixels(image, bits)};
    const bool low = h->biXPelsPerMeter == 3937;
    const int threshold = low ? 88 : 176;
    const int run = low ? 54 : 108;
    TraceText("ClearAllBlack_Qx6xx() -*- Limite16Grigi %d, Limite256Grigi %d", kBright16, kBright256);

    // Bright counts of every row and column, in one pass over the rows.
    std::vector<int> rowCount(static_cast<size_t>(v.height), 0);
    std::vector<int> colCount(static_cast<size_t>(v.width), 0);
    for (int r = 0; r < v.height; ++r) {
        int n = 0;
        if (bits == 8) {
            n = BrightInRow8(v.px + static_cast<size_t>(r) * v.stride, v.width);
        } else {
            for (int c = 0; c < v.width; ++c)
                n += v.Bright(r, c);
        }
        rowCount[static_cast<size_t>(r)] = n;
    }
    // Top: a run of dark rows above the document ends it.
    int top = v.height;
    int count = 0;
    int scanned = 0;
    // Stops at the first run that is long enough. With bright rows 0 to 599 and a run of 108,
    // scanned is 708 at the end and the cut is at row 600.
    for (int r = 0; r < v.height && count < run; ++r, ++scanned)
        count = rowCount[static_cast<size_t>(r)] > threshold ? 0 : count + 1;
    // A run that starts below row 200 does not cut the picture; the full height is kept then.
    if (count == run && scanned - run >= 200)
        top = scanned - run;
    // Bottom: the rows below the first bright one.
    int bottom = 0;
    while (bottom < top && rowCount[static_cast<size_t>(bottom)] <= threshold)
        ++bottom;
    // No bright row at all: nothing is cut here, instead of leaving a height of zero.
    if (bottom == top)
        bottom = 0;
    // Columns over the rows kept.
    if (bits == 8) {
        // Rows already cut off must not count, or a bright border there could keep a dark column.
        BrightInColumns8(v, bottom, top, colCount.data());
    } else {
        for (int r = bottom; r < top; ++r)
            for (int c = 0; c < v.width; ++c)
                colCount[static_cast<size_t>(c)] += v.Bright(r, c);
    }
    auto colBright = [&](int c) { return colCount[static_cast<size_t>(c)] > threshold; };
    int left = 0;
    while (left < v.width && !colBright(left))
        ++left;
    int right = v.width;
    while (right > left && !colBright(right - 1))
        --right;
    // No column passed the limit, so the full width stays.
    if (left >= right) {
        left = 0;
        right = v.width;
    }
    // 4-bit rows move in whole bytes: the left cut keeps pixel pairs.
    if (bits == 4)
        left &= ~1;
    // Worked out after the rounding of left, so the right edge does not move: 35 to 101 becomes 34
    // to 101, 67 pixels.
    const int newWidth = right - left;
    const int newHeight = top - bottom;
    const uint32_t newStride = Stride(newWidth, bits);
    // Byte offset of the first kept pixel: for left = 34 it is 102 at 24 bits, 34 at 8 and 17 at
    // 4.
    const size_t from = bits == 24 ? static_cast<size_t>(left) * 3 : bits == 8 ? left : left / 2;
    const size_t bytes = bits == 24 ? static_cast<size_t>(newWidth) * 3 : bits == 8 ? newWidth : (newWidth + 1) / 2;
    // In place: a kept row never moves up, and its padding is cleared.
    for (int r = 0; r < newHeight; ++r) {
        uint8_t *to = v.px + static_cast<size_t>(r) * newStride;
        // Source and target can overlap, hence memmove. Going upwards from row 0 is needed, as a
        // target may cover the sources of earlier rows but not of later ones.
        std::memmove(to, v.px + static_cast<size_t>(r + bottom) * v.stride + from, bytes);
        std::memset(to + bytes, 0, newStride - bytes);
    }
    // The header changes last. The block keeps its allocated size; just the part in use shrinks.
    h->biWidth = newWidth;
    h->biHeight = newHeight;
    h->biSizeImage = newStride * static_cast<uint32_t>(newHeight);
    TraceText("ClearAllBlack_Qx6xx( end )");
}

// ---- diagnostic files -----------------------------------------------------------------------

std::string Qx6xxDiagnosticFolder(const char *folder)
{
    // The parts are joined without a separator, so the library folder has to end in one.
    std::string path = std::string(QxLibraryFolder()) + folder;
    struct stat st {};
    // An existing folder switches the diagnostic on. It is not created here, and the empty result
    // tells callers to write nothing.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    return path + "/";
}

bool Qx6xxWriteDiagnostic(const std::string &path, const void *bytes, size_t n)
{
    // An existing file is emptied, and a symbolic link as the last part of the path makes the open
    // fail. The mode here applies to a new file, so fchmod sets it for an old one too.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    const auto *p = static_cast<const uint8_t *>(bytes);
    size_t done = 0;
    // write may take fewer bytes than asked, so it is repeated from where it stopped. An error
    // ends the loop, the result is false and the partial file stays.
    while (done < n) {
        const ssize_t w = ::write(fd, p + done, n - done);
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
    }
    ::close(fd);
    return done == n;
}

bool Qx6xxSaveDiagnosticDib(const std::string &path, HANDLE image)
{
    if (image == nullptr || SaveDIBimage(GlobalLock(image), path.c_str()) != 1)
        return false;
    ::chmod(path.c_str(), 0600);
    return true;
}

void Qx6xxDumpPiece(int kind, int16_t scanMode, const uint8_t *piece, uint32_t length)
{
    // Single red planes (14, 15) are not dumped.
    if (scanMode == 14 || scanMode == 15 || piece == nullptr)
        return;
    const char *name = nullptr;
    switch (kind) {
    case 'F': name = "FronteDaSmazzare.bin"; break;
    case 1: name = "FrontDaSmazzareUV.bin"; break;
    case 'G': name = "FronteDaSmazzareBlu.bin"; break;
    case 'H': name = "FronteDaSmazzareVerde.bin"; break;
    case 'I': name = "FronteDaSmazzareRosso.bin"; break;
    case 'B': name = "RetroDaSmazzare.bin"; break;
    case 'C': name = "RetroDaSmazzareBlu.bin"; break;
    case 'D': name = "RetroDaSmazzareVerde.bin"; break;
    case 'E': name = "RetroDaSmazzareRosso.bin"; break;
    default: return;
    }
    const std::string folder = Qx6xxDiagnosticFolder("BinImage");
    if (!folder.empty())
        Qx6xxWriteDiagnostic(folder + name, piece, length);
}

int SaveRawBitmapFile(int32_t height, int32_t width, int32_t dpi, int bits, const uint8_t *rows, size_t available,
                      const char *fileName)
{
    if (height <= 0 || width <= 0 || rows == nullptr || fileName == nullptr || (bits != 1 && bits != 4 && bits != 8))
        return 0;
    const uint32_t stride = ((static_cast<uint32_t>(width) * static_cast<uint32_t>(bits) + 31) / 32) * 4;
    const uint64_t image = static_cast<uint64_t>(stride) * static_cast<uint32_t>(height);
    if (image > kQx6xxRawBufferBytes)
        return 0;
    const uint32_t entries = 1u << bits;
    // 14 bytes of file header, 40 of bitmap header, then the palette: 62 for 1 bit, 118 for 4 and
    // 1078 for 8.
    const uint32_t offset = 54 + 4 * entries;
    // Starts as zero, so fields not set below and rows the caller's buffer does not reach are 0.
    std::vector<uint8_t> file(offset + image, 0);
    // BMP fields are little-endian; writing them byte by byte also avoids unaligned stores.
    auto put16 = [&](size_t at, uint32_t v) {
        file[at] = static_cast<uint8_t>(v);
        file[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v);
        put16(at + 2, v >> 16);
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<uint32_t>(file.size()));
    put32(10, offset);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    put16(26, 1);
    put16(28, static_cast<uint32_t>(bits));
    put32(34, static_cast<uint32_t>(image));
    // Resolutions other than 100, 300 among them, are written as 200 dpi.
    const uint32_t ppm = dpi == 100 ? 3937 : 7874;
    put32(38, ppm);
    put32(42, ppm);
    for (uint32_t i = 0; i < entries; ++i) {
        // Spreads the levels over 0 to 255: 1-bit gives 0 and 255, 4-bit level 15 gives 15 * 17 =
        // 255.
        const auto grey = static_cast<uint8_t>(bits == 1 ? i * 255 : bits == 4 ? i * 17 : i);
        file[54 + 4 * i] = file[55 + 4 * i] = file[56 + 4 * i] = grey;
    }
    // The caller's rows, never more than its buffer holds.
    std::memcpy(file.data() + offset, rows, static_cast<size_t>(std::min<uint64_t>(image, available)));
    return Qx6xxWriteDiagnostic(fileName, file.data(), file.size()) ? 1 : 0;
}

void Qx6xxTraceEnvelope(HANDLE image)
{
    const auto *h = static_cast<const BITMAPINFOHEADER *>(image);
    // The name has no folder, so the file goes to the working directory and the next envelope
    // replaces it.
    if (h != nullptr && h->biBitCount == 8 && QxTraceIsOn())
        Qx6xxSaveDiagnosticDib("Busta.bmp", image);
}

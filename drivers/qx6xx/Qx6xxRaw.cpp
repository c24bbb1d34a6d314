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

#include "Dib.h"
#include "Qx6xxFront.h"
#include "Qx6xxLink.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"

namespace {

constexpr uint32_t kSpare = 6000;
constexpr int kBright256 = 68;
constexpr int kBright16 = 4;

enum class Group { Grey4, Grey8, Colour, Other };

int DpiOf(int16_t m)
{
    switch (m) {
    case 2: case 4: case 8: case 10: case 12: case 14: case 40: case 44: return 100;
    case 20: case 21: case 22: case 42: case 46: return 300;
    default: return 200;
    }
}

// Pixels per scan line of each sensor and reading.
int LinePixels(Group g, int dpi, uint16_t model)
{
    if (dpi == 300)
        return 1296;
    const bool hundred = dpi == 100;
    switch (g) {
    case Group::Grey4:
        if (model == 6410)
            return hundred ? 424 : 848;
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
    return ((static_cast<uint32_t>(width) * static_cast<uint32_t>(bits) + 31u) / 32u) * 4u;
}

uint32_t PaletteBytes(int bits)
{
    return bits == 4 ? 64 : bits == 8 ? 1024 : 0;
}

uint8_t *Pixels(HANDLE image, int bits)
{
    return static_cast<uint8_t *>(image) + sizeof(BITMAPINFOHEADER) + PaletteBytes(bits);
}

// Scan line s of a side into its column: the front's first line is the
// last column, the rear's the first.
int ColumnOf(int s, int width, bool front)
{
    return front ? width - 1 - s : s;
}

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
    if (front)
        return (i % 3) * (n / 3) + i / 3;
    return (i & 1) ? n / 2 + i / 2 : i / 2;
}

// Eight scan lines of eight pixels each become eight rows of eight bytes:
// each word holds one line going in and one row coming out.
void Transpose8x8(uint64_t (&w)[8])
{
    uint64_t x[8];
    for (int k = 0; k < 8; ++k)
        x[k] = w[k];
    for (int k = 0; k < 8; k += 2) { // 1-byte elements of line pairs
        const uint64_t a = x[k], b = x[k + 1];
        x[k] = (a & 0x00FF00FF00FF00FFull) | ((b << 8) & 0xFF00FF00FF00FF00ull);
        x[k + 1] = ((a >> 8) & 0x00FF00FF00FF00FFull) | (b & 0xFF00FF00FF00FF00ull);
    }
    for (int k : {0, 1, 4, 5}) { // 2-byte elements
        const uint64_t a = x[k], b = x[k + 2];
        x[k] = (a & 0x0000FFFF0000FFFFull) | ((b << 16) & 0xFFFF0000FFFF0000ull);
        x[k + 2] = ((a >> 16) & 0x0000FFFF0000FFFFull) | (b & 0xFFFF0000FFFF0000ull);
    }
    for (int k = 0; k < 4; ++k) { // 4-byte elements
        const uint64_t a = x[k], b = x[k + 4];
        x[k] = (a & 0x00000000FFFFFFFFull) | (b << 32);
        x[k + 4] = (a >> 32) | (b & 0xFFFFFFFF00000000ull);
    }
    // x[k] now holds pixel k of the eight lines, in line order.
    for (int k = 0; k < 8; ++k)
        w[k] = x[k];
}

uint64_t Load64(const uint8_t *p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void Build8(HANDLE image, const uint8_t *plane, int width, int n, int dpi, bool front, bool il = false)
{
    BuildDIBHeader256Gray(image, width, n, dpi);
    uint8_t *px = Pixels(image, 8);
    const uint32_t stride = Stride(width, 8);
    // Lines become columns, eight by eight in registers; the lines and rows
    // past the last whole block go one pixel at a time.
    const int wholeS = width & ~7;
    const int wholeI = n & ~7;
    int rowOf[8];
    for (int i0 = 0; i0 < wholeI; i0 += 8) {
        for (int k = 0; k < 8; ++k)
            rowOf[k] = RowOf(i0 + k, n, front, il);
        for (int s0 = 0; s0 < wholeS; s0 += 8) {
            uint64_t w[8];
            for (int k = 0; k < 8; ++k)
                w[k] = Load64(plane + static_cast<size_t>(s0 + k) * n + i0);
            Transpose8x8(w);
            // The front's lines run right to left.
            const int c0 = front ? width - 8 - s0 : s0;
            for (int k = 0; k < 8; ++k) {
                uint64_t v = w[k];
                if (front)
                    v = __builtin_bswap64(v);
                std::memcpy(px + static_cast<size_t>(rowOf[k]) * stride + c0, &v, sizeof v);
            }
        }
    }
    auto one = [&](int s, int i) {
        px[static_cast<size_t>(RowOf(i, n, front, il)) * stride + ColumnOf(s, width, front)] =
            plane[static_cast<size_t>(s) * n + i];
    };
    for (int s = wholeS; s < width; ++s)
        for (int i = 0; i < n; ++i)
            one(s, i);
    for (int s = 0; s < wholeS; ++s)
        for (int i = wholeI; i < n; ++i)
            one(s, i);
}

void Build4(HANDLE image, const uint8_t *plane, int width, int n, int dpi, bool front, bool il = false)
{
    BuildDIBHeader16Gray(image, width, n, dpi);
    uint8_t *px = Pixels(image, 4);
    const uint32_t stride = Stride(width, 4);
    std::memset(px, 0, static_cast<size_t>(stride) * n);
    const int perLine = n / 2;
    for (int s = 0; s < width; ++s) {
        const int c = ColumnOf(s, width, front);
        const uint8_t *line = plane + static_cast<size_t>(s) * perLine;
        for (int i = 0; i < n; ++i) {
            const uint8_t v = (i & 1) ? static_cast<uint8_t>(line[i / 2] >> 4) : static_cast<uint8_t>(line[i / 2] & 0x0F);
            // Rear: byte m holds rows m, m + 1 (m even) or n/2 + m - 1, n/2 + m (m odd).
            int row;
            if (front || !il) {
                row = RowOf(i, n, front, il);
            } else {
                const int m = i / 2;
                row = (m & 1) ? n / 2 + m - 1 + (i & 1) : m + (i & 1);
            }
            uint8_t &b = px[static_cast<size_t>(row) * stride + c / 2];
            b = (c & 1) ? static_cast<uint8_t>((b & 0xF0) | v) : static_cast<uint8_t>((b & 0x0F) | (v << 4));
        }
    }
}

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
    const bool low = static_cast<const BITMAPINFOHEADER *>(uv)->biXPelsPerMeter == 3937;
    const int threshold = low ? 88 : 176;
    const int run = low ? 54 : 108;
    const uint32_t stride = Stride(h->biWidth, 8);
    const uint8_t *g = Pixels(grey, 8);
    uint8_t *u = Pixels(uv, 8);
    int count = 0;
    for (int r = 0; r < h->biHeight; ++r) {
        int bright = 0;
        for (uint32_t k = 0; k < stride; ++k)
            bright += g[static_cast<size_t>(r) * stride + k] > kBright256;
        count = bright > threshold ? 0 : count + 1;
        if (count == run) {
            const int first = r - run + 1;
            std::memset(u + static_cast<size_t>(first) * stride, 0, static_cast<size_t>(h->biHeight - first) * stride);
            return;
        }
    }
}

void Crop(HANDLE image, int16_t clearBlack)
{
    if (clearBlack == 1 || clearBlack == 2 || clearBlack == 11)
        ClearAllBlack_Qx6xx(image);
}

} // namespace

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
    uint64_t size = 0;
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
    for (HANDLE *h : {image, second ? image2 : nullptr}) {
        if (h != nullptr && *h == nullptr) {
            *h = GlobalAlloc(GPTR, static_cast<SIZE_T>(size));
            if (*h == nullptr)
                return -1;
        }
    }
    const int dpi = DpiOf(m);
    const uint16_t model = info.model;
    const bool eightBit = m == 4 || m == 5 || m == 14 || m == 15 || m == 21 || (m >= 40 && m <= 42);
    if ((ht2 && (m == 2 || m == 3 || m == 20 || eightBit || m == 10 || m == 11 || m == 22)) || (m >= 44 && m <= 46)) {
        const int n = LinePixels(Group::Other, dpi, model);
        int width = static_cast<int>(length / static_cast<uint32_t>(n));
        if (m == 2 || m == 3 || m == 20) {
            width = static_cast<int>(length / static_cast<uint32_t>(n / 2));
            if (!front)
                width &= ~7;
            Build4(*image, raw, width, n, dpi, front, true);
        } else if (eightBit) {
            if (!front)
                width &= ~3;
            Build8(*image, raw, width, n, dpi, front, true);
            if (second) {
                Build8(*image2, raw + length, width, n, dpi, true, true);
                if (clearBlack == 0)
                    CleanUv(*image, *image2);
            }
        } else {
            BuildColour(*image, raw, length, width, n, dpi, front, true);
            if (second)
                Build8(*image2, raw + 3 * static_cast<size_t>(length), width, n, dpi, true, true);
        }
        Crop(*image, clearBlack);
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
        Build8(*image, raw, static_cast<int>((length / n) & ~3u), n, dpi, front);
        Crop(*image, clearBlack);
        return 0;
    }
    const int n = LinePixels(m >= 10 && m <= 13 || m == 22 ? Group::Colour : Group::Other, dpi, model);
    const int width = static_cast<int>(length / static_cast<uint32_t>(n));
    if (m >= 40 && m <= 42) {
        Build8(*image, raw, width, n, dpi, true);
        if (second)
            Build8(*image2, raw + length, width, n, dpi, true);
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
        return p[0] > kBright256 || p[1] > kBright256 || p[2] > kBright256;
    }
};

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
    View v{h->biWidth, h->biHeight, bits, Stride(h->biWidth, bits), Pixels(image, bits)};
    const bool low = h->biXPelsPerMeter == 3937;
    const int threshold = low ? 88 : 176;
    const int run = low ? 54 : 108;
    TraceText("ClearAllBlack_Qx6xx() -*- Limite16Grigi %d, Limite256Grigi %d", kBright16, kBright256);

    // Bright counts of every row and column, in one pass over the rows.
    std::vector<int> rowCount(static_cast<size_t>(v.height), 0);
    std::vector<int> colCount(static_cast<size_t>(v.width), 0);
    for (int r = 0; r < v.height; ++r) {
        const uint8_t *row = v.px + static_cast<size_t>(r) * v.stride;
        int n = 0;
        if (bits == 8) {
            for (int c = 0; c < v.width; ++c)
                n += row[c] > kBright256;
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
    for (int r = 0; r < v.height && count < run; ++r, ++scanned)
        count = rowCount[static_cast<size_t>(r)] > threshold ? 0 : count + 1;
    if (count == run && scanned - run >= 200)
        top = scanned - run;
    // Bottom: the rows below the first bright one.
    int bottom = 0;
    while (bottom < top && rowCount[static_cast<size_t>(bottom)] <= threshold)
        ++bottom;
    if (bottom == top)
        bottom = 0;
    // Columns over the rows kept.
    for (int r = bottom; r < top; ++r) {
        const uint8_t *row = v.px + static_cast<size_t>(r) * v.stride;
        if (bits == 8) {
            for (int c = 0; c < v.width; ++c)
                colCount[static_cast<size_t>(c)] += row[c] > kBright256;
        } else {
            for (int c = 0; c < v.width; ++c)
                colCount[static_cast<size_t>(c)] += v.Bright(r, c);
        }
    }
    auto colBright = [&](int c) { return colCount[static_cast<size_t>(c)] > threshold; };
    int left = 0;
    while (left < v.width && !colBright(left))
        ++left;
    int right = v.width;
    while (right > left && !colBright(right - 1))
        --right;
    if (left >= right) {
        left = 0;
        right = v.width;
    }
    // 4-bit rows move in whole bytes: the left cut keeps pixel pairs.
    if (bits == 4)
        left &= ~1;
    const int newWidth = right - left;
    const int newHeight = top - bottom;
    const uint32_t newStride = Stride(newWidth, bits);
    const size_t from = bits == 24 ? static_cast<size_t>(left) * 3 : bits == 8 ? left : left / 2;
    const size_t bytes = bits == 24 ? static_cast<size_t>(newWidth) * 3 : bits == 8 ? newWidth : (newWidth + 1) / 2;
    // In place: a kept row never moves up, and its padding is cleared.
    for (int r = 0; r < newHeight; ++r) {
        uint8_t *to = v.px + static_cast<size_t>(r) * newStride;
        std::memmove(to, v.px + static_cast<size_t>(r + bottom) * v.stride + from, bytes);
        std::memset(to + bytes, 0, newStride - bytes);
    }
    h->biWidth = newWidth;
    h->biHeight = newHeight;
    h->biSizeImage = newStride * static_cast<uint32_t>(newHeight);
    TraceText("ClearAllBlack_Qx6xx( end )");
}

// ---- diagnostic files -----------------------------------------------------------------------

std::string Qx6xxDiagnosticFolder(const char *folder)
{
    std::string path = std::string(QxLibraryFolder()) + folder;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    return path + "/";
}

bool Qx6xxWriteDiagnostic(const std::string &path, const void *bytes, size_t n)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    const auto *p = static_cast<const uint8_t *>(bytes);
    size_t done = 0;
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
    const uint32_t offset = 54 + 4 * entries;
    std::vector<uint8_t> file(offset + image, 0);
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
    const uint32_t ppm = dpi == 100 ? 3937 : 7874;
    put32(38, ppm);
    put32(42, ppm);
    for (uint32_t i = 0; i < entries; ++i) {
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
    if (h != nullptr && h->biBitCount == 8 && QxTraceIsOn())
        Qx6xxSaveDiagnosticDib("Busta.bmp", image);
}

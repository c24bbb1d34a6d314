// The standard's tables, the grey image of a region and the sampled symbol.
#include "QRCodeReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace QRCode {

// ---- small helpers -------------------------------------------------------------------

int roundHalf(double v)
{
    if (!std::isfinite(v) || v > 2.0e9 || v < -2.0e9)
        throw ExceptionHandler::SymbolNotFoundException("degenerate geometry");
    return int(v < 0 ? v - 0.5 : v + 0.5);
}

std::string toString(int v) { return std::to_string(v); }
std::string toString(float v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

std::string Geom::Point::text() const { return "( " + toString(x) + ", " + toString(y) + " )"; }

void initQRCodeDecoder(std::vector<Point> &adjPts)
{
    if (!adjPts.empty())
        throw std::logic_error("QRCodeDecoder::initQRCodeDecoder() std::vector<Point> adjPts Not empty");
    for (const Point &p : {Point(0, 0), Point(1, 0), Point(-2, 0), Point(1, 1), Point(0, -2), Point(-1, 0),
                           Point(0, 2), Point(2, 0), Point(0, -2)})
        adjPts.push_back(p);
}

// ---- ISO/IEC 18004 tables ----------------------------------------------------------------

namespace {

// Annex E, versions 2..40.
const std::vector<int> kAlignment[41] = {
    {0},
    {6, 14},
    {6, 18}, {6, 22}, {6, 26}, {6, 30}, {6, 34},
    {6, 22, 38}, {6, 24, 42}, {6, 26, 46}, {6, 28, 50}, {6, 30, 54}, {6, 32, 58}, {6, 34, 62},
    {6, 26, 46, 66}, {6, 26, 48, 70}, {6, 26, 50, 74}, {6, 30, 54, 78}, {6, 30, 56, 82}, {6, 30, 58, 86},
    {6, 34, 62, 90},
    {6, 28, 50, 72, 94}, {6, 26, 50, 74, 98}, {6, 30, 54, 78, 102}, {6, 28, 54, 80, 106}, {6, 32, 58, 84, 110},
    {6, 30, 58, 86, 114}, {6, 34, 62, 90, 118},
    {6, 26, 50, 74, 98, 122}, {6, 30, 54, 78, 102, 126}, {6, 26, 52, 78, 104, 130}, {6, 30, 56, 82, 108, 134},
    {6, 34, 60, 86, 112, 138}, {6, 30, 58, 86, 114, 142}, {6, 34, 62, 90, 118, 146},
    {6, 30, 54, 78, 102, 126, 150}, {6, 24, 50, 76, 102, 128, 154}, {6, 28, 54, 80, 106, 132, 158},
    {6, 32, 58, 84, 110, 136, 162}, {6, 26, 54, 82, 110, 138, 166}, {6, 30, 58, 86, 114, 142, 170},
};

// Table 9: check codewords per block and the number of blocks, L M Q H.
struct EcRow {
    int perBlock[4];
    int blocks[4];
};
const EcRow kEc[41] = {
    {{0, 0, 0, 0}, {0, 0, 0, 0}},
    {{7, 10, 13, 17}, {1, 1, 1, 1}},       {{10, 16, 22, 28}, {1, 1, 1, 1}},
    {{15, 26, 18, 22}, {1, 1, 2, 2}},      {{20, 18, 26, 16}, {1, 2, 2, 4}},
    {{26, 24, 18, 22}, {1, 2, 4, 4}},      {{18, 16, 24, 28}, {2, 4, 4, 4}},
    {{20, 18, 18, 26}, {2, 4, 6, 5}},      {{24, 22, 22, 26}, {2, 4, 6, 6}},
    {{30, 22, 20, 24}, {2, 5, 8, 8}},      {{18, 26, 24, 28}, {4, 5, 8, 8}},
    {{20, 30, 28, 24}, {4, 5, 8, 11}},     {{24, 22, 26, 28}, {4, 8, 10, 11}},
    {{26, 22, 24, 22}, {4, 9, 12, 16}},    {{30, 24, 20, 24}, {4, 9, 16, 16}},
    {{22, 24, 30, 24}, {6, 10, 12, 18}},   {{24, 28, 24, 30}, {6, 10, 17, 16}},
    {{28, 28, 28, 28}, {6, 11, 16, 19}},   {{30, 26, 28, 28}, {6, 13, 18, 21}},
    {{28, 26, 26, 26}, {7, 14, 21, 25}},   {{28, 26, 30, 28}, {8, 16, 20, 25}},
    {{28, 26, 28, 30}, {8, 17, 23, 25}},   {{28, 28, 30, 24}, {9, 17, 23, 34}},
    {{30, 28, 30, 30}, {9, 18, 25, 30}},   {{30, 28, 30, 30}, {10, 20, 27, 32}},
    {{26, 28, 30, 30}, {12, 21, 29, 35}},  {{28, 28, 28, 30}, {12, 23, 34, 37}},
    {{30, 28, 30, 30}, {12, 25, 34, 40}},  {{30, 28, 30, 30}, {13, 26, 35, 42}},
    {{30, 28, 30, 30}, {14, 28, 38, 45}},  {{30, 28, 30, 30}, {15, 29, 40, 48}},
    {{30, 28, 30, 30}, {16, 31, 43, 51}},  {{30, 28, 30, 30}, {17, 33, 45, 54}},
    {{30, 28, 30, 30}, {18, 35, 48, 57}},  {{30, 28, 30, 30}, {19, 37, 51, 60}},
    {{30, 28, 30, 30}, {19, 38, 53, 63}},  {{30, 28, 30, 30}, {20, 40, 56, 66}},
    {{30, 28, 30, 30}, {21, 43, 59, 70}},  {{30, 28, 30, 30}, {22, 45, 62, 74}},
    {{30, 28, 30, 30}, {24, 47, 65, 77}},  {{30, 28, 30, 30}, {25, 49, 68, 81}},
};

// BCH remainder of `value` shifted by the generator's degree.
uint32_t bchCode(uint32_t value, uint32_t generator)
{
    int degree = 0;
    for (uint32_t g = generator; g > 1; g >>= 1)
        ++degree;
    uint32_t v = value << degree;
    for (int bit = 31; bit >= degree; --bit)
        if (v & (1u << bit))
            v ^= generator << (bit - degree);
    return (value << degree) | v;
}

}  // namespace

const std::vector<int> &alignmentPositions(int version)
{
    return kAlignment[(version >= 0 && version <= 40) ? version : 0];
}

RsBlocks rsBlockTable(int version, int level)
{
    if (version < 1 || version > 40 || level < 0 || level > 3)
        return {0, 0};
    const EcRow &r = kEc[version];
    return {r.blocks[level], r.blocks[level] * r.perBlock[level]};
}

int totalCodewords(int version)
{
    if (version < 1 || version > 40)
        return 0;
    const int v = version, width = 17 + 4 * v, n = v / 7 + 2;
    const int a = v == 1 ? 192 : 25 * n * n + 117;
    const int b = v <= 6 ? 31 : 67;
    return (width * width - 8 * v + 10 * n - a - b - 22) / 8;
}

uint32_t versionInfoWord(int version) { return (version >= 7 && version <= 40) ? bchCode(uint32_t(version), 0x1F25) : 0; }

uint32_t formatWord(int level, int mask)
{
    static const uint32_t kLevelBits[4] = {1, 0, 3, 2};  // L M Q H
    return bchCode((kLevelBits[level & 3] << 3) | uint32_t(mask & 7), 0x537) ^ 0x5412;
}

int decodeFormat(uint32_t copy1, uint32_t copy2)
{
    int best = -1, bestDistance = 4;
    for (int level = 0; level < 4; ++level)
        for (int mask = 0; mask < 8; ++mask) {
            const uint32_t w = formatWord(level, mask);
            const int d = std::min(__builtin_popcount(w ^ copy1), __builtin_popcount(w ^ copy2));
            if (d < bestDistance) {
                bestDistance = d;
                best = level * 8 + mask;
            }
        }
    return best;
}

QRCodeVector<Point> makeLogicalCenters(int version)
{
    const std::vector<int> &p = alignmentPositions(version);
    const int n = int(p.size());
    QRCodeVector<Point> m(n, n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            m(j, i) = Point(p[size_t(i)], p[size_t(j)]);
    return m;
}

// ---- region image ---------------------------------------------------------------------------

namespace {
const char *const kSystemError = "QRCODE_SYSTEM_ERROR";
}

void *QRCodeBitmapImage::makeGrey200(const void *dib)
{
    void *doubled = nullptr;
    const void *source = dib;
    if (static_cast<const BITMAPINFOHEADER *>(dib)->biXPelsPerMeter == 3937) {
        doubled = IMGDoubleDIB(dib);
        if (!doubled)
            return nullptr;
        tracer().saveBitmap(doubled, "_slice_200");
        source = doubled;
    }
    void *grey = IMGConvertToGrey8(source);
    IMGFreeDIB(doubled);
    if (grey)
        tracer().saveBitmap(grey, doubled ? "_slice_200_256" : "_slice_256");
    return grey;
}

void QRCodeBitmapImage::adopt(void *greyDib)
{
    if (!greyDib)
        throw kSystemError;
    dib_ = greyDib;
    work_ = IMGWorkImageFromDIB(dib_);
    if (!work_) {
        IMGFreeDIB(dib_);
        dib_ = nullptr;
        throw kSystemError;
    }
    width_ = work_->header.biWidth;
    height_ = work_->header.biHeight;
    grey_.resize(size_t(width_) * size_t(height_));
    // IMGWorkGrey of every pixel, read straight from the work image's rows.
    const uint8_t *p = work_->pixels;
    for (size_t i = 0; i < grey_.size(); ++i, p += 3)
        grey_[i] = uint8_t((p[0] + p[1] + p[2]) / 3);
}

QRCodeBitmapImage::QRCodeBitmapImage(const RegionSpec &spec)
{
    void *crop = IMGCropDIB(spec.dib, spec.firstColumn, spec.firstRow, spec.width, spec.height);
    if (!crop)
        throw kSystemError;
    void *grey = makeGrey200(crop);
    IMGFreeDIB(crop);
    adopt(grey);
}

QRCodeBitmapImage::QRCodeBitmapImage(const void *slice, int factor)
{
    WorkImage *w = IMGWorkImageFromDIB(slice);
    if (!w)
        throw kSystemError;
    const int width = w->header.biWidth * factor, height = w->header.biHeight * factor;
    WorkImage *scaled = IMGScaleWorkImage(w, width, height);
    IMGFreeWorkImage(w);
    if (!scaled)
        throw kSystemError;
    void *dib = IMGCreateDIB(width, height, scaled->header.biBitCount, scaled->header.biXPelsPerMeter,
                             scaled->header.biYPelsPerMeter);
    const bool filled = dib && IMGWorkImageToDIB(dib, scaled);
    IMGFreeWorkImage(scaled);
    void *crop = filled ? IMGCropDIB(dib, 0, 0, width, height) : nullptr;
    IMGFreeDIB(dib);
    if (!crop)
        throw kSystemError;
    void *grey = makeGrey200(crop);
    IMGFreeDIB(crop);
    adopt(grey);
}

QRCodeBitmapImage::QRCodeBitmapImage(void *greyDib) { adopt(greyDib); }

QRCodeBitmapImage::~QRCodeBitmapImage()
{
    IMGFreeWorkImage(work_);
    IMGFreeDIB(dib_);
}

int QRCodeBitmapImage::getThreshold(int width, int height) const
{
    GreyHistogram h;
    IMGHistogram(work_, PixelRect{0, width - 1, 0, height - 1}, h);
    return std::min(IMGOtsuThreshold(h), 190);
}

Bitmap QRCodeBitmapImage::binarize(int left, int top, int right, int bottom, int threshold) const
{
    Tracer &t = tracer();
    if (t.enabled) {
        WorkImage *bin = IMGThresholdRect(work_, PixelRect{left, right - 1, top, bottom - 1}, threshold);
        void *dib = bin ? IMGCreateDIB(width_, height_, 8, getXPelsPerMeter(), getYPelsPerMeter()) : nullptr;
        if (dib && IMGWorkImageToDIB(dib, bin)) {
            char name[64];
            snprintf(name, sizeof name, "/_%04d_slice_bin.bmp", state().decodeCounter);
            IMGWriteBMP((state().callFolder + name).c_str(), dib);
        }
        IMGFreeDIB(dib);
        IMGFreeWorkImage(bin);
    }
    Bitmap m(height_, width_);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            const uint8_t g = grey_[size_t(y) * size_t(width_) + size_t(x)];
            const bool inRect = x >= left && x < right && y >= top && y < bottom;
            m(y, x) = (inRect ? g >= threshold : g != 0) ? 1 : 0;
        }
    return m;
}

// ---- symbol ----------------------------------------------------------------------------------

QRCodeSymbol::QRCodeSymbol(const Bitmap &matrix) : modules(matrix)
{
    width = matrix.cols;
    height = matrix.rows;
    initialize();
}

void QRCodeSymbol::initialize()
{
    version = (width - 17) / 4;
    // A matrix that is no symbol size keeps formatValid false; decoding refuses it.
    if (width != height || width < 21 || width > 177 || (width - 17) % 4 != 0)
        return;
    if (version >= 2 && version <= 40)
        alignmentCenters = makeLogicalCenters(version);
    dataCapacity = totalCodewords(version);
    readFormatInformation();
    unmask();
}

void QRCodeSymbol::readFormatInformation()
{
    // Both copies, bit 0 the least significant; a symbol too small for the
    // second copy reads only the first.
    static const int kCopy1[15][2] = {{8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}, {8, 7}, {8, 8},
                                      {7, 8}, {5, 8}, {4, 8}, {3, 8}, {2, 8}, {1, 8}, {0, 8}};
    uint32_t copy1 = 0, copy2 = 0;
    for (int i = 0; i < 15; ++i)
        if (isDark(kCopy1[i][0], kCopy1[i][1]))
            copy1 |= 1u << i;
    if (width >= 21 && height >= 21) {
        for (int i = 0; i < 8; ++i)
            if (isDark(width - 1 - i, 8))
                copy2 |= 1u << i;
        for (int i = 8; i < 15; ++i)
            if (isDark(8, height - 15 + i))
                copy2 |= 1u << i;
    } else {
        copy2 = copy1;
    }
    const int found = decodeFormat(copy1, copy2);
    formatValid = found >= 0;
    errorCorrectionLevel = found >= 0 ? found / 8 : 0;
    maskPattern = found >= 0 ? found % 8 : 0;
}

bool QRCodeSymbol::isFunctionModule(int x, int y) const
{
    if (x < 9 && y < 9)
        return true;
    if (x > width - 9 && y < 9)
        return true;
    if (x < 9 && y > height - 9)
        return true;
    if (version >= 7 && ((x > width - 12 && y < 6) || (x < 6 && y > height - 12)))
        return true;
    if (x == 6 || y == 6)
        return true;
    const int n = alignmentCenters.rows;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            if ((j == 0 && i == 0) || (j == n - 1 && i == 0) || (j == 0 && i == n - 1))
                continue;
            const Point &c = alignmentCenters(j, i);
            if (std::abs(c.x - x) < 3 && std::abs(c.y - y) < 3)
                return true;
        }
    return false;
}

void QRCodeSymbol::unmask()
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (isFunctionModule(x, y))
                continue;
            const int i = y, j = x;
            bool hit = false;
            switch (maskPattern) {
            case 0: hit = (i + j) % 2 == 0; break;
            case 1: hit = i % 2 == 0; break;
            case 2: hit = j % 3 == 0; break;
            case 3: hit = (i + j) % 3 == 0; break;
            case 4: hit = (i / 2 + j / 3) % 2 == 0; break;
            case 5: hit = (i * j) % 2 + (i * j) % 3 == 0; break;
            case 6: hit = ((i * j) % 2 + (i * j) % 3) % 2 == 0; break;
            case 7: hit = ((i + j) % 2 + (i * j) % 3) % 2 == 0; break;
            default: break;
            }
            if (hit)
                toggleModule(x, y);
        }
}

std::vector<int> QRCodeSymbol::getDataBlocks() const
{
    std::vector<int> out;
    if (dataCapacity <= 0)
        return out;
    out.reserve(size_t(dataCapacity));
    int codeword = 0, weight = 7;
    bool upward = true;
    for (int right = width - 1; right > 0 && int(out.size()) < dataCapacity; right -= 2) {
        if (right == 6)  // the vertical timing column
            right = 5;
        for (int k = 0; k < height && int(out.size()) < dataCapacity; ++k) {
            const int y = upward ? height - 1 - k : k;
            for (int c = 0; c < 2; ++c) {
                const int x = right - c;
                if (isFunctionModule(x, y))
                    continue;
                if (isDark(x, y))
                    codeword |= 1 << weight;
                if (--weight < 0) {
                    out.push_back(codeword);
                    codeword = 0;
                    weight = 7;
                    if (int(out.size()) == dataCapacity)
                        break;
                }
            }
        }
        upward = !upward;
    }
    return out;
}

std::string QRCodeSymbol::dump() const
{
    const RsBlocks rs = rsBlockTable(version, errorCorrectionLevel);
    return "Version " + toString(version) + "\nDataCapacity " + toString(dataCapacity) + "\nMask pattern " +
           toString(maskPattern) + "\nWidth " + toString(width) + "\nHeight " + toString(height) +
           "\nNumErrorCollectionCode " + toString(rs.totalEC) + "\nNumRSBlocks " + toString(rs.blocks) + "\n\n";
}

}  // namespace QRCode

// The QR reader's model: grey image, symbol, patterns, sampling grids, the
// image reader, and the decoder with its region loop and data decoding.
#pragma once

#include "QRCodeBounds.h"
#include "QRCodeTypes.h"
#include "imagelayer/DvkImageLayer.h"

#include <exception>
#include <memory>

namespace QRCode {

// ---- standard tables ----------------------------------------------------------------

// Alignment-centre coordinates of a version (1: 6, 14; 0: 0).
const std::vector<int> &alignmentPositions(int version);
// Error-correction blocks and total check codewords of (version, level 0 L .. 3 H).
struct RsBlocks {
    int blocks, totalEC;
};
RsBlocks rsBlockTable(int version, int level);
// Codewords of a version, data and check together.
int totalCodewords(int version);
// The 18-bit version information word of versions 7..40.
uint32_t versionInfoWord(int version);
// The 15-bit format word, mask 0x5412 applied, of (level 0 L .. 3 H, mask).
uint32_t formatWord(int level, int mask);

QRCodeVector<Point> makeLogicalCenters(int version);

// ---- image -------------------------------------------------------------------------------

class QRCodeImage {
public:
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
    virtual int getBitCount() const = 0;
    virtual int getXPelsPerMeter() const = 0;
    virtual int getYPelsPerMeter() const = 0;
    virtual uint8_t getMaxLevel() const = 0;
    virtual uint8_t getPixel(int x, int y) const = 0;
    virtual const void *getDIB() const = 0;
    virtual Bitmap binarize(int left, int top, int right, int bottom, int threshold) const = 0;

protected:
    ~QRCodeImage() = default;
};

struct RegionSpec {
    const void *dib;
    int firstColumn, firstRow, width, height;
};

class QRCodeBitmapImage final : public QRCodeImage {
public:
    // The page (or the caller's rectangle of it) as the locator reads it.
    explicit QRCodeBitmapImage(const RegionSpec &spec);
    // A locator slice enlarged `factor` times.
    QRCodeBitmapImage(const void *slice, int factor);
    // Made straight from a grey DIB of ours (tests).
    explicit QRCodeBitmapImage(void *greyDib);
    ~QRCodeBitmapImage();
    QRCodeBitmapImage(const QRCodeBitmapImage &) = delete;
    QRCodeBitmapImage &operator=(const QRCodeBitmapImage &) = delete;

    int getWidth() const override { return width_; }
    int getHeight() const override { return height_; }
    int getBitCount() const override { return bitCount_; }
    int getXPelsPerMeter() const override { return xPelsPerMeter_; }
    int getYPelsPerMeter() const override { return yPelsPerMeter_; }
    uint8_t getMaxLevel() const override { return maxLevel_; }
    uint8_t getPixel(int x, int y) const override
    {
        return (x < 0 || y < 0 || x >= width_ || y >= height_) ? 0 : plane_[size_t(y) * stride_ + size_t(x)];
    }
    // The grey DIB handed to the locator; a slice image has none.
    const void *getDIB() const override { return dib_; }
    Bitmap binarize(int left, int top, int right, int bottom, int threshold) const override;
    int getThreshold(int width, int height) const;

    static void *makeGrey200(const void *dib);

private:
    void adopt(void *greyDib);
    bool sliceGrey(const void *slice, int factor);
    const void *dib_ = nullptr;  // the caller's own DIB, or ownDib_
    void *ownDib_ = nullptr;
    WorkImage *work_ = nullptr;  // only while the call is traced: the pictures of the sweep
    const uint8_t *plane_ = nullptr;  // grey levels, rows stride_ apart
    size_t stride_ = 0;
    int width_ = 0, height_ = 0, bitCount_ = 8, xPelsPerMeter_ = 0, yPelsPerMeter_ = 0;
    uint8_t maxLevel_ = 255;
    std::vector<uint8_t> grey_;  // the plane, when it is not a DIB's rows
};

// ---- symbol ------------------------------------------------------------------------------

class QRCodeSymbol {
public:
    explicit QRCodeSymbol(const Bitmap &matrix);
    bool isDark(int x, int y) const { return modules(y, x) == 0; }
    void toggleModule(int x, int y) { modules(y, x) ^= 1; }
    bool isFunctionModule(int x, int y) const;
    std::vector<int> getDataBlocks() const;
    std::string dump() const;

    int version = 0;
    int errorCorrectionLevel = 0;
    int maskPattern = 0;
    int dataCapacity = 0;
    int width = 0, height = 0;
    bool formatValid = false;  // a format word within 3 bits of a valid one, from either copy
    Bitmap modules;
    QRCodeVector<Point> alignmentCenters;

private:
    void initialize();
    void readFormatInformation();
    void unmask();
    bool findFunctionModule(int x, int y) const;
    bool fixedPatternModule(int x, int y) const;  // finders, format and version areas, timing
    // Calls visit(centre) for each alignment pattern until it answers true.
    template <typename Visit>
    bool forEachAlignmentCentre(Visit visit) const;
    std::vector<uint8_t> functionModules_;  // 1 for a function module, row by row
};

// Nearest valid format word within 3 bits of either copy; -1 when none.
// The answer is level * 8 + mask.
int decodeFormat(uint32_t copy1, uint32_t copy2);

// ---- geometry ----------------------------------------------------------------------------

struct Line {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    Line() = default;
    Line(int a, int b, int c, int d) : x1(a), y1(b), x2(c), y2(d) {}
    Line(const Point &s, const Point &e) : x1(s.x), y1(s.y), x2(e.x), y2(e.y) {}
    std::string text() const;
};

struct ModuleFrame {
    float sine = 0, cosine = 1, pitch = 1;
    Point origin;
    ModuleFrame(float s, float c, float p) : sine(s), cosine(c), pitch(p) {}
    void setOrigin(const Point &p) { origin = p; }
    Point pointAt(float dx, float dy) const;
};

class SamplingGrid {
public:
    struct AreaGrid {
        std::vector<Line> xLines, yLines;
    };
    explicit SamplingGrid(int r);
    void initArea(int ax, int ay) { area(ax, ay) = AreaGrid(); }
    void addXLine(int ax, int ay, const Line &l) { area(ax, ay).xLines.push_back(l); }
    void addYLine(int ax, int ay, const Line &l) { area(ax, ay).yLines.push_back(l); }
    const std::vector<Line> &getXLines(int ax, int ay) const { return area(ax, ay).xLines; }
    const std::vector<Line> &getYLines(int ax, int ay) const { return area(ax, ay).yLines; }
    int getTotalWidth() const;
    int getTotalHeight() const;
    int getX(int ax, int i) const;
    int getY(int ay, int j) const;
    void adjust(const Point &step);
    std::string dump() const;
    int sqrtNumArea() const { return r_; }

private:
    AreaGrid &area(int ax, int ay);
    const AreaGrid &area(int ax, int ay) const;
    int r_;
    std::vector<AreaGrid> areas_;
};

// ---- patterns -------------------------------------------------------------------------

struct Corners {
    int Ox, Oy, Ax, Ay, Bx, By, Cx, Cy;
};

struct FinderPattern {
    Point ptCenters[3];  // UL, UR, DL
    float sinCos[2] = {0, 1};
    int width[3] = {};
    float moduleSize[3] = {};
    int version = 0;

    static std::unique_ptr<FinderPattern> findFinderPattern(const Bitmap &image, const Corners &corners);
    static int calcExactVersion(const Point *centers, const float *sinCos, const float *moduleSizes,
                                const Bitmap &image);
    static int checkVersionInfo(const int *samples);
    static int estimateVersion(double distance, int widthUL, int widthUR);
    const Point &getCenter(int index) const;
    std::string dump() const;
};

// Whether a run of r pixels of a row of n rounds to k sevenths of it, as
// int(r / (n / 7.0) + 0.5) == k: in integers, without a division, except
// where r lies exactly half a seventh from k, where that sum decides (a
// run a seventh off any such half differs from it by far more than the
// doubles' error).
inline bool runRoundsTo(int r, int n, int k)
{
    const int64_t twice = 14 * int64_t(r), low = int64_t(2 * k - 1) * n, high = int64_t(2 * k + 1) * n;
    if (twice != low && twice != high)
        return twice > low && twice < high;
    return int(r / (n / 7.0) + 0.5) == k;
}

// Finds a 1:1:3:1:1 pattern scanning rows from firstRow to lastRow, each
// from firstColumn towards lastColumn.
bool scanFinderWindow(const Bitmap &image, int firstColumn, int lastColumn, int firstRow, int lastRow,
                      Point &centre, float &moduleSize, int &width);

struct AlignmentPattern {
    QRCodeVector<Point> centers;
    int patternDistance = 0;

    static std::unique_ptr<AlignmentPattern> getLogicalCenter(const Bitmap &image, const FinderPattern &finder);
    static QRCodeVector<Point> getCenter(const Bitmap &image, const FinderPattern &finder,
                                         const QRCodeVector<Point> &logical);
    static Point getPrecisionCenter(const Bitmap &image, const Point &p);
    std::string dump() const;
};

// ---- timing scanner and quadrilateral mapping -------------------------------------------------

struct TimingRun {
    int light, first, last, length;
};

class TimingScanner {
public:
    TimingScanner(const Bitmap &image, float pitch, const Point &p0, const Point &p1, const Point &p2);
    struct Direction {
        int alongStart = 0, alongEnd = 0, firstLine = 0, lastLine = 0;
        std::vector<TimingRun> runs;
        int bestLine = -1;
        float darkMean = 0, lightMean = 0;
    };
    Direction dir[2];  // 0 rows (horizontal), 1 columns (vertical)
    float varianceLimit;
    size_t runCapacity;  // the most runs a line may give to be looked at

private:
    void scanTimingLines(int d);
    const Bitmap &image_;
};

struct GridQuad {
    Point p[4];
    float a[4];
};

struct QuadMapping {
    float cos1, sin1, cos2, sin2;
    float ox, oy;
    float L1kd, L1ke, T1kd, T1ke, L1kc, T1kc, L2kd, L2ke, T2kd, T2ke, L2kc, T2kc;
    float extent1, extent2;
    float cosBeta, sinBeta, cosPerp, sinPerp;
    int reserved0, reserved1;
};

QuadMapping makeQuadMapping(int corner, bool secondAxisFans, const GridQuad &quad);
void mapQuadPoint(const QuadMapping &m, float &d, float &e);

std::vector<int> expandTimingRuns(const std::vector<TimingRun> &runs, float s);

// ---- image reader ----------------------------------------------------------------------------

class QRCodeImageReader {
public:
    QRCodeImageReader() = default;
    ~QRCodeImageReader();
    QRCodeImageReader(const QRCodeImageReader &) = delete;
    QRCodeImageReader &operator=(const QRCodeImageReader &) = delete;
    std::unique_ptr<QRCodeSymbol> getQRCodeSymbolWithTiming(const QRCodeImage &image, const Corners &corners,
                                                            const std::vector<int> &levels);
    std::unique_ptr<QRCodeSymbol> getQRCodeSymbol(const QRCodeImage &image, const Corners &corners, int threshold);
    // None when the adjusted grid samples the modules of the last symbol.
    std::unique_ptr<QRCodeSymbol> getQRCodeSymbolWithAdjustedGrid(const Point &step);
    // The symbol of the grid's modules at another threshold; none when its
    // modules are those of the last symbol sampled (it decodes as that did).
    std::unique_ptr<QRCodeSymbol> getQRCodeMatrix(const QRCodeImage &image, int threshold);
    void release();

    static std::unique_ptr<SamplingGrid> getSamplingGrid(const FinderPattern &finder, AlignmentPattern &alignment);
    static std::unique_ptr<SamplingGrid> getSamplingGrid(const FinderPattern &finder,
                                                         const AlignmentPattern &alignment, const Bitmap &bitmap);
    static Bitmap getQRCodeMatrix(const Bitmap &bitmap, const SamplingGrid &grid);
    static Bitmap getQRCodeMatrix(const QRCodeImage &image, int threshold, const SamplingGrid &grid);
    // For each module, the level below which a threshold makes it dark in
    // getQRCodeMatrix(image, threshold, grid): the seventh lowest of its 3 x 3
    // pixels.  Throws where that does.
    static Bitmap moduleLevels(const QRCodeImage &image, const SamplingGrid &grid);

    std::unique_ptr<Bitmap> bitmap;
    std::unique_ptr<SamplingGrid> samplingGrid;
    std::unique_ptr<FinderPattern> finderPattern;
    std::unique_ptr<AlignmentPattern> alignmentPattern;
    int thresholdIndex = 0;

private:
    // Counts a binarisation of the region image and its pixels against the
    // page's (kMaxBinarisations, kMaxBinarisedPages); SymbolNotFoundException
    // when this one would overrun them while the page's budget holds.
    static void spendBinarisation(const QRCodeImage &image);
    // Frees `bitmap`, keeping its block for the next binarisation.
    void dropBitmap();
    // skipRepeat: none when the modules are those of the last symbol sampled.
    std::unique_ptr<QRCodeSymbol> sampleSymbol(bool skipRepeat = false);
    // Finder and alignment patterns on `bitmap`; their failures as
    // SymbolNotFoundException (a version outside 1..40: InvalidVersionException
    // unless `timing`).
    void findPatterns(const Corners &corners, bool timing);
    // The module levels of the current grid (empty until a threshold asks),
    // and the modules of the last symbol sampled.
    Bitmap levels_, lastMatrix_;
};

// ---- decoder ----------------------------------------------------------------------------------

struct DecodeResult {
    int corrected = 0;
    std::string text;
    RgnPoint rect[4] = {};  // where the locator found it, in the call's image
};

class QRCodeDataBlockReader {
public:
    QRCodeDataBlockReader(const int *blocks, int blocksNumber, int version, int numErrorCorrectionCode);
    std::string getDataByte();
    int getNextBits(int n);
    std::string decodeNumericSegment(int count);
    std::string decodeAlphanumericSegment(int count);
    std::string decodeByteSegment(int count);
    std::string decodeKanjiSegment(int count);

    const int *blocks;
    int blocksNumber, dataLengthMode = 0, blockPointer = 0, bitPointer = 7, dataLength = 0, numErrorCorrectionCode;
};

// Codewords of one block: 0 corrected, -1 not.
using BlockCorrector = int (*)(int *block, int length, int nCheck, int *corrected);
int correctBlock(int *block, int length, int nCheck, int *corrected);
bool correctDataBlocks(int *codewords, int count, int totalEC, int blocks, int *corrected,
                       BlockCorrector corrector = correctBlock);

class QRCodeDecoder {
public:
    void decodeRegions(const QRCodeBitmapImage &image);
    // One region's timing decode, then its alternative decode, on the
    // region's slice enlarged f times; none when neither gives a symbol.
    std::unique_ptr<DecodeResult> decodeRegionAt(const Region &region, int f);
    // The same at the region's own scale, its slice set in a light border
    // of kBorderShare of its longer side (none when that cannot be made).
    std::unique_ptr<DecodeResult> decodeBordered(const Region &region);
    // The same on a copy of the region's slice (freed here; none when null)
    // whose corners lie `shift` pixels further right and up.
    std::unique_ptr<DecodeResult> decodeCopy(const Region &region, void *copy, int shift);
    std::unique_ptr<DecodeResult> decodeWithTiming(const QRCodeImage &image, const Corners &corners,
                                                   const std::vector<int> &levels);
    std::unique_ptr<DecodeResult> decodeAlternative(const QRCodeImage &image, const Corners &corners, int level);
    static std::unique_ptr<DecodeResult> decode(const QRCodeSymbol &symbol);
    static std::vector<int> levelList(int level, int maxLevel);

    std::vector<std::unique_ptr<DecodeResult>> results;
    std::unique_ptr<QRCodeImageReader> reader;
};

// The answer of QRCODE_Decode for a failure that left the decode, with its
// trace text.
int answerOf(std::exception_ptr failure, std::string &trace);

}  // namespace QRCode

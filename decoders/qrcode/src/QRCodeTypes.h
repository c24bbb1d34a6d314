// The QR reader's basic types: the bounds-checked matrix, the point, the
// exceptions that carry failures inside the library, the trace, and the
// module state that the region loop shares with the pattern searches.
#pragma once

#include "common/DvkDecoderFrame.h"
#include "QRCodeBounds.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace QRCode {

// ---- matrix ---------------------------------------------------------------------

template <typename T>
class QRCodeVector {
public:
    QRCodeVector() = default;
    QRCodeVector(int r, int c) { resize(r, c); }

    void resize(int r, int c) { reshape(r, c, true); }
    // For a caller that writes every element next: a block taken over
    // keeps its old values rather than being cleared first.
    void resizeForOverwrite(int r, int c) { reshape(r, c, false); }
    T &operator()(int r, int c)
    {
        check(r, c);
        return data_[size_t(r) * size_t(cols) + size_t(c)];
    }
    const T &operator()(int r, int c) const
    {
        check(r, c);
        return data_[size_t(r) * size_t(cols) + size_t(c)];
    }
    bool inside(int r, int c) const { return r >= 0 && c >= 0 && r < rows && c < cols; }
    // Hands the storage over (the matrix is left empty), or takes one to
    // resize into: a kept block is reused without being faulted in anew.
    std::vector<T> release()
    {
        rows = cols = 0;
        return std::move(data_);
    }
    void adopt(std::vector<T> &&storage) { data_ = std::move(storage); }
    void clear()
    {
        data_.clear();
        rows = cols = 0;
    }
    bool empty() const { return data_.empty(); }
    bool operator==(const QRCodeVector &o) const { return rows == o.rows && cols == o.cols && data_ == o.data_; }
    // Unchecked row start, for loops that have checked their range.
    const T *row(int r) const { return data_.data() + size_t(r) * size_t(cols); }
    T *rowData(int r) { return data_.data() + size_t(r) * size_t(cols); }

    int rows = 0, cols = 0;

private:
    void reshape(int r, int c, bool cleared)
    {
        if (r <= 0 || c <= 0)
            throw std::out_of_range("QRCodeVector::ctor bad parameter. Sizes must be > 0");
        try {
            if (cleared)
                data_.assign(size_t(r) * size_t(c), T{});
            else
                data_.resize(size_t(r) * size_t(c));
        } catch (...) {
            throw std::out_of_range("QRCodeVector::ctor bad internal vector resize");
        }
        rows = r;
        cols = c;
    }
    void check(int r, int c) const
    {
        if (r < 0 || c < 0 || r >= rows || c >= cols)
            throw std::out_of_range("QRCodeVector::operator() bad param");
    }
    std::vector<T> data_;
};

using Bitmap = QRCodeVector<uint8_t>;  // 1 light, 0 dark

namespace Geom {
struct Point {
    int x = 0, y = 0;
    Point() = default;
    Point(int px, int py) : x(px), y(py) {}
    void move(int dx, int dy)
    {
        x += dx;
        y += dy;
    }
    std::string text() const;
    bool operator==(const Point &o) const { return x == o.x && y == o.y; }
};
}  // namespace Geom
using Geom::Point;

// ---- exceptions ----------------------------------------------------------------------

namespace ExceptionHandler {

#define QR_LOGIC_EXCEPTION(Name, Base)                                                \
    class Name : public Base {                                                        \
    public:                                                                           \
        explicit Name(const std::string &m) : Base(m) {}                              \
        virtual std::string getMessage() const { return what(); }                     \
    };

QR_LOGIC_EXCEPTION(DecodingFailedException, std::logic_error)
QR_LOGIC_EXCEPTION(SymbolNotFoundException, std::logic_error)
QR_LOGIC_EXCEPTION(VersionInformationException, std::logic_error)
QR_LOGIC_EXCEPTION(InvalidVersionInfoException, VersionInformationException)
QR_LOGIC_EXCEPTION(InvalidVersionException, VersionInformationException)
#undef QR_LOGIC_EXCEPTION

class PlainException : public std::exception {
public:
    explicit PlainException(const std::string &m) : message_(m) {}
    const char *what() const noexcept override { return message_.c_str(); }
    virtual std::string getMessage() const { return message_; }

private:
    std::string message_;
};
class InvalidDataBlockException : public PlainException {
    using PlainException::PlainException;
};
class FinderPatternNotFoundException : public PlainException {
    using PlainException::PlainException;
};
class AlignmentPatternNotFoundException : public PlainException {
    using PlainException::PlainException;
};

}  // namespace ExceptionHandler

// ---- rounding ----------------------------------------------------------------------

// Half away from zero; a value that is not a number, or one beyond an int,
// is refused here rather than cast (degenerate geometry).
int roundHalf(double v);

std::string toString(int v);
std::string toString(float v);

// ---- trace -------------------------------------------------------------------------

struct Line;

class Tracer {
public:
    void setEnv(const char *name);
    void reset();
    void nextImage()
    {
        ++imageNo;
        stepNo = 0;
    }
    void print(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void write(const std::string &text);
    void saveBitmap(const void *dib, const char *suffix);
    void saveMatrix(const Bitmap &matrix, int asBase);
    void markPoint(const Point &point, uint32_t colour, int kind);
    void markPoints(const std::vector<Point> &points, uint32_t colour, int kind);
    void drawLines(const std::vector<Line> &lines, int kind);
    void drawAreaLines(int areaX, int areaY, const std::vector<Line> &lines, int kind);

    bool enabled = false;
    int imageNo = 0, stepNo = 0;
    std::string folder, baseBitmap;

private:
    // Opens (or makes from the base) the overlay target; false: nothing to draw on.
    bool overlay(const std::string &target, const std::vector<Point> *points, uint32_t colour,
                 const std::vector<Line> *lines);
    cFileTrace *trace_ = nullptr;
};

// Longest line of Tracer::print; longer ones are cut.
constexpr int kTraceLineMax = 511;

// ---- module state ----------------------------------------------------------------------

struct ModuleState {
    DecoderFrame *frame = nullptr;
    bool debugEnabled = false;
    int decodeCounter = 0;
    std::string callFolder;
    char callStamp[16] = {};
    int regionScale = 0;
    int alignDistLimit = 6;
    float regionScaleF = 1.0f;
    // Binarisations of the page so far, their pixels and the page's, and
    // whether one past kMaxBinarisations or kMaxBinarisedPages fails (set
    // by the region loop).
    int binarisations = 0;
    double binarisedPixels = 0;
    double pagePixels = 1;
    bool pageBudget = false;
    // A sampling grid of the region reached past its image (set where the
    // modules are sampled, cleared by the region loop).
    bool gridLeftImage = false;

    bool budgetLeft(double pixels = 0) const
    {
        return binarisations < kMaxBinarisations && binarisedPixels + pixels <= kMaxBinarisedPages * pagePixels;
    }
    // Blocks of region images and of their binarisations kept from one
    // region (and call) to the next: a block faulted in afresh costs more
    // than the binarisation that fills it.  The larger block is kept, up to
    // kMaxSpareBlock bytes.
    std::vector<uint8_t> spareGrey, spareBits;
    static void keep(std::vector<uint8_t> &spare, std::vector<uint8_t> &&block)
    {
        if (block.capacity() > spare.capacity() && block.capacity() <= kMaxSpareBlock)
            spare = std::move(block);
    }
    std::vector<Point> adjPts;
    Tracer tracer;
};

// The one copy of the process; every export holds the frame's lock while it
// uses it.
ModuleState &state();
inline Tracer &tracer() { return state().tracer; }

void initQRCodeDecoder(std::vector<Point> &adjPts);

}  // namespace QRCode

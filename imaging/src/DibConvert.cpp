// Depth conversions, the grey histogram and the resamplers from 200 dpi.
#include "DibConvert.h"

#include <algorithm>
#include <vector>
#include <initializer_list>

using namespace qx::img;

namespace {

// Checks the arguments of a routine that makes a new image: clears the
// result, views the source and tests its depth.
int OpenSource(const void *image, HGLOBAL *result, std::initializer_list<int32_t> depths, DibView &src) {
    // Cleared before the other checks, so the caller finds null after a failure instead of an old
    // handle.
    if (result != nullptr) {
        *result = nullptr;
    }
    if (image == nullptr || result == nullptr) {
        return kReplyNoImage;
    }
    src = DibViewOf(image);
    // An image that cannot be viewed and one of the wrong depth share the same reply.
    if (!src || std::find(depths.begin(), depths.end(), src.bitsPerPixel) == depths.end()) {
        return kReplyWrongDepth;
    }
    return kReplyOk;
}

// New image of the given depth; dpi 0 keeps the source's resolution.
int NewResult(const void *image, int32_t bits, int32_t width, int32_t height, int32_t dpi, HGLOBAL *result,
              DibView &dst) {
    // The 200 is just a value the builder accepts; with dpi 0 the source's own fields replace it
    // right below. A size or depth AllocateDib refuses is also reported as kReplyNoMemory.
    HGLOBAL block = AllocateDib(bits, width, height, dpi == 0 ? 200 : dpi);
    if (block == nullptr) {
        return kReplyNoMemory;
    }
    if (dpi == 0) {
        // Copied as stored, so a resolution that is in no builder table survives the conversion.
        DibHeader(block)->biXPelsPerMeter = DibHeader(image)->biXPelsPerMeter;
        DibHeader(block)->biYPelsPerMeter = DibHeader(image)->biYPelsPerMeter;
    }
    dst = DibViewOf(block);
    *result = block;
    return kReplyOk;
}

// The left pixel of a pair is in the high half: byte 0xA3 gives 10 at even x and 3 at odd x.
int Nibble(const uint8_t *row, int32_t x) { return x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F; }

// Views an 8-bit image for an in-place rewrite.
int OpenInPlace8(void *image, DibView &src) {
    if (image == nullptr) {
        return kReplyNoImage;
    }
    src = DibViewOf(image);
    return src && src.bitsPerPixel == 8 ? kReplyOk : kReplyWrongDepth;
}

// Packs 8-bit rows into `bits`-deep rows at the start of the new pixel
// area.  Output bytes never pass the input bytes still to be read (the
// area starts earlier and the rows are narrower), so one pass in memory
// order does it in place.
template <typename PackByte>
void PackInPlace(const DibView &src, int32_t bits, PackByte pack) {
    const int32_t perByte = 8 / bits;
    // The smaller palette moves the pixel area forward, by 1016 bytes for 1 bit and 960 for 4
    // bits. The rows thus land where the new header will place them, over the old palette, which
    // is no longer needed.
    uint8_t *out = src.data - (DibHeaderBytes(8) - DibHeaderBytes(bits));
    const int32_t outStride = DibStride(bits, src.width);
    // Bytes that carry pixels, as opposed to outStride, which includes padding: 10 pixels at 1 bit
    // use 2 bytes of a 4-byte row.
    const int32_t used = (src.width + perByte - 1) / perByte;
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t *in = src.row(y);
        uint8_t *o = out + static_cast<ptrdiff_t>(y) * outStride;
        for (int32_t j = 0; j < used; ++j) {
            // The last byte of a row may be only partly filled, so pack gets the real pixel count
            // and does not read beyond the width: 10 pixels at 1 bit pass 8 and then 2.
            const int32_t count = std::min(perByte, src.width - j * perByte);
            o[j] = pack(in + j * perByte, count);
        }
        // The padding still holds bytes of the old image and is cleared.
        std::fill(o + used, o + outStride, uint8_t{0});
    }
}

// There is no threshold here: each non-zero pixel counts as set, so a grey image must be reduced
// to zero and non-zero beforehand if another limit is wanted.
int PackToBW(void *image, bool inverted) {
    DibView src;
    if (const int rc = OpenInPlace8(image, src); rc != kReplyOk) {
        return rc;
    }
    PackInPlace(src, 1, [inverted](const uint8_t *px, int32_t count) {
        // Starting from all ones lets the inverted form clear bits instead of setting them. Pixels
        // 0 and 7 give 0x40 plain and 0xBF inverted; unused bits at the row end match those of a
        // zero pixel.
        uint8_t byte = inverted ? 0xFF : 0x00;
        for (int32_t i = 0; i < count; ++i) {
            if (px[i] != 0) {
                byte = static_cast<uint8_t>(inverted ? byte & ~(0x80 >> i) : byte | (0x80 >> i));
            }
        }
        return byte;
    });
    // dpi 0: the image keeps its own resolution.
    BuildDIBHeaderBW(image, src.width, src.height, 0);
    return kReplyOk;
}

}  // namespace

// ---- histogram and depth conversions ------------------------------------------

int ImageHistogram(const void *image, int32_t counts[256]) {
    if (image == nullptr || counts == nullptr) {
        return kReplyNoImage;
    }
    const DibView v = DibViewOf(image);
    if (!v || (v.bitsPerPixel != 4 && v.bitsPerPixel != 8)) {
        return kReplyWrongDepth;
    }
    // For a 4-bit image just the first 16 counters are cleared and filled; the rest of the
    // caller's array is left untouched.
    std::fill(counts, counts + (v.bitsPerPixel == 4 ? 16 : 256), 0);
    for (int32_t y = 0; y < v.height; ++y) {
        const uint8_t *row = v.row(y);
        for (int32_t x = 0; x < v.width; ++x) {
            // Counts stored pixel values without looking them up in the palette.
            ++counts[v.bitsPerPixel == 4 ? Nibble(row, x) : row[x]];
        }
    }
    return kReplyOk;
}

int ConvertImage16To256Gray(const void *image, HGLOBAL *result) {
    DibView src, dst;
    int rc = OpenSource(image, result, {4}, src);
    if (rc == kReplyOk) {
        rc = NewResult(image, 8, src.width, src.height, 0, result, dst);
    }
    // A failure above is carried in rc: the loop condition then skips the work and the reply is
    // returned below. The other depth conversions follow the same pattern.
    for (int32_t y = 0; rc == kReplyOk && y < src.height; ++y) {
        for (int32_t x = 0; x < src.width; ++x) {
            // Widened by 16, not 17: level 15 is 240, so a threshold above
            // 240 takes every pixel of a 16-level image as dark.
            dst.row(y)[x] = static_cast<uint8_t>(Nibble(src.row(y), x) * 16);
        }
    }
    return rc;
}

int ConvertImageBWTo256Gray(const void *image, HGLOBAL *result) {
    DibView src, dst;
    int rc = OpenSource(image, result, {1}, src);
    if (rc == kReplyOk) {
        rc = NewResult(image, 8, src.width, src.height, 0, result, dst);
    }
    for (int32_t y = 0; rc == kReplyOk && y < src.height; ++y) {
        for (int32_t x = 0; x < src.width; ++x) {
            // The leftmost pixel is the top bit of its byte. Set bits become 255 whatever the
            // palette says.
            dst.row(y)[x] = (src.row(y)[x / 8] & (0x80 >> (x % 8))) != 0 ? 255 : 0;
        }
    }
    return rc;
}

int ConvertImageColorTo256Gray(const void *image, HGLOBAL *result) {
    DibView src, dst;
    int rc = OpenSource(image, result, {24}, src);
    if (rc == kReplyOk) {
        rc = NewResult(image, 8, src.width, src.height, 0, result, dst);
    }
    for (int32_t y = 0; rc == kReplyOk && y < src.height; ++y) {
        const uint8_t *in = src.row(y);
        for (int32_t x = 0; x < src.width; ++x) {
            // A plain mean, cut to a whole number, so the order of the three channels does not
            // matter: 10, 20 and 31 give 61 / 3 = 20.
            dst.row(y)[x] = static_cast<uint8_t>((in[3 * x] + in[3 * x + 1] + in[3 * x + 2]) / 3);
        }
    }
    return rc;
}

int ConvertImage256To16Gray(void *image) {
    DibView src;
    if (const int rc = OpenInPlace8(image, src); rc != kReplyOk) {
        return rc;
    }
    // Keeps the upper four bits of each pixel without rounding: 0x9F and 0x37 pack to 0x93. With
    // an odd width the last low half is 0.
    PackInPlace(src, 4, [](const uint8_t *px, int32_t count) {
        return static_cast<uint8_t>((px[0] & 0xF0) | (count > 1 ? px[1] >> 4 : 0));
    });
    BuildDIBHeader16Gray(image, src.width, src.height, 0);
    return kReplyOk;
}

int ConvertImage256ToBW(void *image) { return PackToBW(image, false); }
int ConvertImage256ToBWInverted(void *image) { return PackToBW(image, true); }

// ---- resamplers --------------------------------------------------------------------

int ResampleImage200to100(const void *image, HGLOBAL *result) {
    DibView src, dst;
    int rc = OpenSource(image, result, {4, 8, 24}, src);
    if (rc != kReplyOk) {
        return rc;
    }
    const int32_t bits = src.bitsPerPixel;
    // 4 bits: two result pixels per source byte pair, so the width is even.
    const int32_t width = bits == 4 ? (src.width / 2 + 1) / 2 * 2 : src.width / 2;
    // At 4 bits a source width of 1654 gives 828, one more than half. The last source byte read
    // for it is then row padding, which the 4-byte stride provides.
    rc = NewResult(image, bits, width, src.height / 2, 100, result, dst);
    for (int32_t y = 0; rc == kReplyOk && y < dst.height; ++y) {
        // Every second row is taken and the one between is dropped without averaging; with an odd
        // height the last row goes too.
        const uint8_t *in = src.row(2 * y);
        uint8_t *out = dst.row(y);
        if (bits == 4) {
            for (int32_t j = 0; j < width / 2; ++j) {
                // Bytes 2j and 2j + 1 hold source pixels 4j to 4j + 3. The high halves are pixels
                // 4j and 4j + 2, so again every second pixel is kept.
                out[j] = static_cast<uint8_t>((in[2 * j] & 0xF0) | (in[2 * j + 1] >> 4));
            }
        } else {
            const int32_t bytes = bits / 8;
            for (int32_t x = 0; x < width; ++x) {
                std::copy_n(in + 2 * x * bytes, bytes, out + x * bytes);
            }
        }
    }
    return rc;
}

namespace {
// One axis of the 200 -> 120 dpi filter: result position i takes source
// positions centre, previous and next with weight codes 0 (1), 1 (0.67),
// 2 (0.33); -1 for no neighbour.
struct Tap120 {
    int32_t centre, prev, next;
    int prevWeight, nextWeight;
    // True for the middle one of three results, whose weights add up to 1.66 instead of 1.67; it
    // helps choose the divisor.
    bool phase1;
};

// Three results cover five source positions: i = 0, 1, 2 centre on 0, 2, 4 and i = 3 starts again
// at 5. The outer two lean on one neighbour at 0.67, the middle one on both at 0.33, so positions
// 1 and 3 are shared between results.
Tap120 Tap200to120(int32_t i, int32_t count) {
    const int32_t phase = i % 3;
    Tap120 t{5 * (i / 3) + 2 * phase, -1, -1, 0, 0, phase == 1};
    if (phase >= 1) {
        t.prev = i == 0 ? t.centre : t.centre - 1;
        t.prevWeight = phase == 1 ? 2 : 1;
    }
    if (phase <= 1) {
        // The last result has no following one, so its centre stands in for the neighbour and the
        // weights still add up as the divisor expects.
        t.next = i == count - 1 ? t.centre : t.centre + 1;
        t.nextWeight = phase == 1 ? 2 : 1;
    }
    return t;
}
}  // namespace

int ResampleImage200to120(const void *image, HGLOBAL *result) {
    DibView src, dst;
    int rc = OpenSource(image, result, {8}, src);
    if (rc != kReplyOk) {
        return rc;
    }
    rc = NewResult(image, 8, src.width * 6 / 10, src.height * 6 / 10, 120, result, dst);
    // Products of the row and column weights, as the filter writes them.
    static constexpr float kWeight[3][3] = {{1.0f, 0.67f, 0.33f}, {0.67f, 0.44f, 0.22f}, {0.33f, 0.22f, 0.11f}};
    // Each divisor is the sum of the weights used, so an even area keeps its level: 1 + 0.67 +
    // 0.67 + 0.44 = 2.78 with no phase-1 axis, and 1 + 4 * 0.33 + 4 * 0.11 = 2.76 with two.
    static constexpr float kDivisor[3] = {2.78f, 2.77f, 2.76f};  // by the number of phase-1 axes
    for (int32_t i = 0; rc == kReplyOk && i < dst.height; ++i) {
        const Tap120 r = Tap200to120(i, dst.height);
        // Slot 0 is the centre with weight code 0. A position of -1 marks an absent neighbour,
        // which the loops below skip.
        const int32_t rows[3] = {r.centre, r.prev, r.next};
        const int rowWeight[3] = {0, r.prevWeight, r.nextWeight};
        for (int32_t j = 0; j < dst.width; ++j) {
            const Tap120 c = Tap200to120(j, dst.width);
            const int32_t cols[3] = {c.centre, c.prev, c.next};
            const int colWeight[3] = {0, c.prevWeight, c.nextWeight};
            float sum = 0.0f;
            for (int a = 0; a < 3; ++a) {
                if (rows[a] < 0) {
                    continue;
                }
                const uint8_t *row = src.row(std::min(rows[a], src.height - 1));
                for (int b = 0; b < 3; ++b) {
                    if (cols[b] >= 0) {
                        sum += kWeight[rowWeight[a]][colWeight[b]] * row[std::min(cols[b], src.width - 1)];
                    }
                }
            }
            const float value = sum / kDivisor[int{r.phase1} + int{c.phase1}];
            dst.row(i)[j] = static_cast<uint8_t>(std::min(value, 255.0f));
        }
    }
    return rc;
}

namespace {
// One axis of the 200 -> 240 dpi filter: source position, whether the
// result is the extra one inserted before it, and the interpolation.
struct Tap240 {
    int32_t pos;
    bool extra;
};

// Five positions give six results, in the order 0, 1, extra 2, 2, 3, 4. There are at least as many
// candidates as results, so the list is filled to resultCount.
std::vector<Tap240> Taps200to240(int32_t count, int32_t resultCount) {
    std::vector<Tap240> taps;
    taps.reserve(resultCount);
    for (int32_t p = 0; p < count && static_cast<int32_t>(taps.size()) < resultCount; ++p) {
        if (p % 5 == 2) {
            taps.push_back({p, true});
            // The limit can fall right after an extra. A count of 8 gives 9 results, the last
            // being the extra for position 7, whose own result is left out.
            if (static_cast<int32_t>(taps.size()) == resultCount) {
                break;
            }
        }
        taps.push_back({p, false});
    }
    return taps;
}

// Interpolation along one axis; at(k) reads the source at position k.
template <typename At>
float Interpolate240(const Tap240 &t, int32_t count, At at) {
    const float s = at(t.pos);
    const auto prev = [&] { return at(std::max(t.pos - 1, 0)); };
    // At the last position there is no next one, so the position itself is repeated.
    const auto next = [&] { return at(std::min(t.pos + 1, count - 1)); };
    // The two weights add up to 1 in each case. An extra at position 2 mixes towards the previous
    // pixel, 0.67 * 100 + 0.33 * 40 = 80.2, and the ordinary one towards the next; positions 0 and
    // 4 modulo 5 are copied.
    switch (t.pos % 5) {
    case 1: return 0.84f * s + 0.16f * prev();
    case 2: return t.extra ? 0.67f * s + 0.33f * prev() : 0.67f * s + 0.33f * next();
    case 3: return 0.84f * s + 0.16f * next();
    default: return s;
    }
}
}  // namespace

int ResampleImage200to240(const void *image, HGLOBAL *result) {
    DibView src, dst;
    int rc = OpenSource(image, result, {8}, src);
    if (rc != kReplyOk) {
        return rc;
    }
    rc = NewResult(image, 8, src.width + src.width / 5, src.height + src.height / 5, 240, result, dst);
    if (rc != kReplyOk) {
        return rc;
    }
    const std::vector<Tap240> rows = Taps200to240(src.height, dst.height);
    const std::vector<Tap240> cols = Taps200to240(src.width, dst.width);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Tap240 &r = rows[i];
        const uint8_t *row = src.row(r.pos);
        for (size_t j = 0; j < cols.size(); ++j) {
            const Tap240 &c = cols[j];
            // Two separate one-dimensional results, along the row and along the column through the
            // same source pixel, are averaged below: 100 and 50 give 75. Diagonal neighbours take
            // no part.
            const float h = Interpolate240(c, src.width, [&](int32_t x) { return static_cast<float>(row[x]); });
            const float v = Interpolate240(r, src.height, [&](int32_t y) { return static_cast<float>(src.row(y)[c.pos]); });
            dst.row(static_cast<int32_t>(i))[j] = static_cast<uint8_t>(std::min(0.5f * (h + v), 255.0f));
        }
    }
    return rc;
}

namespace {
// Positions that get an extra result before their own: 27 in every 100.
bool Insert254(int32_t p) {
    // The multiples of 3 from 9 to 87, so 100 source positions yield 127 results, matching the
    // factor 1.27.
    const int32_t m = p % 100;
    return m >= 9 && m <= 87 && m % 3 == 0;
}
}  // namespace

int ResampleImage200to254(const void *image, HGLOBAL *result) {
    DibView src, dst;
    int rc = OpenSource(image, result, {8}, src);
    if (rc != kReplyOk) {
        return rc;
    }
    // The fraction is cut off: 50 becomes 63.
    const auto scaled = [](int32_t n) { return static_cast<int32_t>(static_cast<float>(n) * 1.27f); };
    rc = NewResult(image, 8, scaled(src.width), scaled(src.height), 254, result, dst);
    if (rc != kReplyOk) {
        return rc;
    }
    // Positions past the last source row or column repeat the last one.
    const auto at = [&](int32_t y, int32_t x) -> int {
        // No lower limit is needed: j - 1 and k - 1 are read only where Insert254 holds, which is
        // never below position 9.
        return src.row(std::min(y, src.height - 1))[std::min(x, src.width - 1)];
    };
    int32_t outRow = 0;
    const auto emitRow = [&](int32_t j, bool extra) {
        // Taking a row advances outRow, which the loop at the end uses as its stop condition.
        uint8_t *out = dst.row(outRow++);
        int32_t n = 0;
        // Runs until the result row is full, not until the source ends. A width of 9 needs 11
        // results: columns 0 to 8 give nine, and column 9, read as column 8, gives the other two.
        for (int32_t k = 0; n < dst.width; ++k) {
            if (Insert254(k)) {
                // An inserted column in an inserted row is the mean of the four surrounding
                // pixels; in an ordinary row it is the mean of the left and right ones.
                out[n++] = static_cast<uint8_t>(
                    extra ? (at(j, k) + at(j - 1, k) + at(j, k - 1) + at(j - 1, k - 1)) >> 2
                          : (at(j, k) + at(j, k - 1)) >> 1);
                // The row may end right after an inserted pixel; writing the ordinary one too
                // would run past the width.
                if (n == dst.width) {
                    break;
                }
            }
            // An ordinary column in an inserted row lies between two source rows and takes their
            // mean.
            out[n++] = static_cast<uint8_t>(extra ? (at(j, k) + at(j - 1, k)) >> 1 : at(j, k));
        }
    };
    for (int32_t j = 0; outRow < dst.height; ++j) {
        // Rows follow the same pattern as columns: the blend of rows j - 1 and j goes out before
        // row j itself, and the height is tested in between.
        if (Insert254(j)) {
            emitRow(j, true);
            if (outRow == dst.height) {
                break;
            }
        }
        emitRow(j, false);
    }
    return rc;
}

// In-place resolution and depth reductions of a finished scan.
//
// Output rows are written from the start of the (new) pixel area in memory
// order.  An output byte is only written once every input byte at or before
// its address that is still needed has been read: each output row begins no
// later than the input rows it is made from, and where a triple of input
// rows gives two output rows the lower row is finished before the upper one
// starts, so the upper row never lands on input still to be read.
#include "DibReduce.h"

#include <algorithm>
#include <initializer_list>

using namespace qx::img;

namespace {

int Open(void *image, std::initializer_list<int32_t> depths, DibView &in) {
    if (image == nullptr) {
        return kReplyNoImage;
    }
    in = DibViewOf(image);
    if (!in || std::find(depths.begin(), depths.end(), in.bitsPerPixel) == depths.end()) {
        return kReplyWrongDepth;
    }
    return kReplyOk;
}

// View of the output rows: same block, pixel area behind the new depth's
// palette.
DibView OutputView(void *image, int32_t bits, int32_t width, int32_t height) {
    return MakeDibView(static_cast<uint8_t *>(image) + DibHeaderBytes(bits), width, height, bits);
}

// Rewrites the header of a reduced image; ppm 0 keeps the resolution.
void Finish(void *image, const DibView &out, int32_t ppm) {
    BITMAPINFOHEADER *h = DibHeader(image);
    if (out.bitsPerPixel == 4 && h->biBitCount != 4) {
        const DWORD clrUsed = h->biClrUsed;
        const LONG xppm = h->biXPelsPerMeter, yppm = h->biYPelsPerMeter;
        BuildDIBHeader16Gray(image, out.width, out.height, 0);
        h->biXPelsPerMeter = xppm;
        h->biYPelsPerMeter = yppm;
        h->biClrUsed = clrUsed;
    }
    h->biWidth = out.width;
    h->biHeight = out.height;
    h->biSizeImage = static_cast<DWORD>(out.pixelBytes());
    if (ppm != 0) {
        h->biXPelsPerMeter = ppm;
        h->biYPelsPerMeter = ppm;
    }
}

void ZeroPadding(const DibView &out, int32_t y, int32_t usedBytes) {
    std::fill(out.row(y) + usedBytes, out.row(y) + out.stride, uint8_t{0});
}

// Stores 4-bit value v (the upper four bits of an 8-bit value) at x.
void PutNibble(uint8_t *row, int32_t x, int v) {
    if (x % 2 == 0) {
        row[x / 2] = static_cast<uint8_t>(v & 0xF0);
    } else {
        row[x / 2] = static_cast<uint8_t>(row[x / 2] | (v >> 4));
    }
}

// Mean of a blockW x blockH block, rounded down, of channel c.
int BlockMean(const DibView &in, int32_t x0, int32_t y0, int32_t blockW, int32_t blockH, int32_t bpp, int c) {
    int sum = 0;
    for (int32_t dy = 0; dy < blockH; ++dy) {
        const uint8_t *row = in.row(y0 + dy);
        for (int32_t dx = 0; dx < blockW; ++dx) {
            sum += row[(x0 + dx) * bpp + c];
        }
    }
    return sum / (blockW * blockH);
}

// The 3 -> 2 filter: corner weight 1, edge neighbours 1/2, centre 1/4,
// summed in single precision and divided by 2.25 in double precision.
int Weighted(int corner, int edge1, int edge2, int centre) {
    const float sum = static_cast<float>(corner) + static_cast<float>(edge1) * 0.5f +
                      static_cast<float>(edge2) * 0.5f + static_cast<float>(centre) * 0.25f;
    return static_cast<int>(static_cast<double>(sum) / 2.25);
}

// One 3 x 3 block of channel c for the 3 -> 2 filters; a column or row past
// the input repeats the last one.
struct Block3 {
    int a, b, c, d, e, f, g, h, i;  // a b c: lower row
};

Block3 ReadBlock3(const DibView &in, int32_t bx, int32_t by, int32_t bpp, int ch) {
    const int32_t x0 = 3 * bx, y0 = 3 * by;
    const auto at = [&](int32_t dx, int32_t dy) {
        const int32_t x = std::min(x0 + dx, in.width - 1), y = std::min(y0 + dy, in.height - 1);
        return static_cast<int>(in.row(y)[x * bpp + ch]);
    };
    return {at(0, 0), at(1, 0), at(2, 0), at(0, 1), at(1, 1), at(2, 1), at(0, 2), at(1, 2), at(2, 2)};
}

// The 2 x 2 output of a block: [upper][right].
int Reduce3to2(const Block3 &k, bool upper, bool right) {
    if (!upper) {
        return right ? Weighted(k.c, k.b, k.f, k.e) : Weighted(k.a, k.b, k.d, k.e);
    }
    return right ? Weighted(k.i, k.f, k.h, k.e) : Weighted(k.g, k.d, k.h, k.e);
}

// 300 -> 200 dpi on both axes into `out` (8, 24 or 4 bits).
void Reduce3to2Rows(const DibView &in, const DibView &out) {
    const int32_t bpp = in.bitsPerPixel / 8;
    for (int32_t oy = 0; oy < out.height; ++oy) {
        const int32_t by = oy / 2;
        const bool upper = oy % 2 == 1;
        uint8_t *row = out.row(oy);
        for (int32_t ox = 0; ox < out.width; ++ox) {
            for (int ch = 0; ch < (out.bitsPerPixel == 4 ? 1 : bpp); ++ch) {
                const int v = Reduce3to2(ReadBlock3(in, ox / 2, by, bpp, ch), upper, ox % 2 == 1);
                if (out.bitsPerPixel == 4) {
                    PutNibble(row, ox, v);
                } else {
                    row[ox * bpp + ch] = static_cast<uint8_t>(v);
                }
            }
        }
        ZeroPadding(out, oy, (out.width * out.bitsPerPixel + 7) / 8);
    }
}

// Block means into `out` (8, 24 or 4 bits).
void ReduceByMeans(const DibView &in, const DibView &out, int32_t blockW, int32_t blockH) {
    const int32_t bpp = in.bitsPerPixel / 8;
    for (int32_t oy = 0; oy < out.height; ++oy) {
        uint8_t *row = out.row(oy);
        for (int32_t ox = 0; ox < out.width; ++ox) {
            for (int ch = 0; ch < bpp; ++ch) {
                const int v = BlockMean(in, ox * blockW, oy * blockH, blockW, blockH, bpp, ch);
                if (out.bitsPerPixel == 4) {
                    PutNibble(row, ox, v);
                } else {
                    row[ox * bpp + ch] = static_cast<uint8_t>(v);
                }
            }
        }
        ZeroPadding(out, oy, (out.width * out.bitsPerPixel + 7) / 8);
    }
}

}  // namespace

int Reduce256To16Gray(void *image) {
    DibView in;
    if (const int rc = Open(image, {8}, in); rc != kReplyOk) {
        return rc;
    }
    const DibView out = OutputView(image, 4, in.width, in.height);
    for (int32_t y = 0; y < in.height; ++y) {
        const uint8_t *src = in.row(y);
        uint8_t *dst = out.row(y);
        // Pairs over the whole input stride, padding included.
        const int32_t bytes = std::min(in.stride / 2, out.stride);
        for (int32_t j = 0; j < bytes; ++j) {
            dst[j] = static_cast<uint8_t>((src[2 * j] & 0xF0) | (src[2 * j + 1] >> 4));
        }
        ZeroPadding(out, y, bytes);
    }
    Finish(image, out, 0);
    return kReplyOk;
}

int Reduce300to100dpi(void *image) {
    DibView in;
    if (const int rc = Open(image, {8, 24}, in); rc != kReplyOk) {
        return rc;
    }
    const DibView out = OutputView(image, in.bitsPerPixel, in.width / 3, in.height / 3);
    ReduceByMeans(in, out, 3, 3);
    Finish(image, out, kPelsPerMeter100);
    return kReplyOk;
}

int Reduce300to100dpi16Gray(void *image) {
    DibView in;
    if (const int rc = Open(image, {8}, in); rc != kReplyOk) {
        return rc;
    }
    const DibView out = OutputView(image, 4, in.width / 3, in.height / 3);
    ReduceByMeans(in, out, 3, 3);
    Finish(image, out, kPelsPerMeter100);
    return kReplyOk;
}

int Reduce200x300to100dpi(void *image) {
    DibView in;
    if (const int rc = Open(image, {8}, in); rc != kReplyOk) {
        return rc;
    }
    const DibView out = OutputView(image, 8, in.width / 2, in.height / 3);
    ReduceByMeans(in, out, 2, 3);
    Finish(image, out, kPelsPerMeter100);
    return kReplyOk;
}

int Reduce300to200dpi(void *image) {
    DibView in;
    if (const int rc = Open(image, {8, 24}, in); rc != kReplyOk) {
        return rc;
    }
    const DibView out = OutputView(image, in.bitsPerPixel, 2 * in.width / 3, 2 * in.height / 3);
    Reduce3to2Rows(in, out);
    Finish(image, out, kPelsPerMeter200);
    return kReplyOk;
}

int Reduce300to200dpi16Gray(void *image) {
    DibView in;
    if (const int rc = Open(image, {8}, in); rc != kReplyOk) {
        return rc;
    }
    const DibView out = OutputView(image, 4, 2 * in.width / 3, 2 * in.height / 3);
    Reduce3to2Rows(in, out);
    Finish(image, out, kPelsPerMeter200);
    return kReplyOk;
}

int Reduce300to200dpiRows(void *image) {
    DibView in;
    if (const int rc = Open(image, {8}, in); rc != kReplyOk) {
        return rc;
    }
    const DibView out = OutputView(image, 8, in.width, 2 * in.height / 3);
    for (int32_t oy = 0; oy < out.height; ++oy) {
        const int32_t r0 = 3 * (oy / 2);
        const int32_t r1 = std::min(r0 + 1, in.height - 1);
        const int32_t r2 = std::min(r0 + 2, in.height - 1);
        const uint8_t *outer = in.row(oy % 2 == 0 ? r0 : r2);
        const uint8_t *middle = in.row(r1);
        uint8_t *dst = out.row(oy);
        for (int32_t x = 0; x < in.width; ++x) {
            const float v = (static_cast<float>(outer[x]) + static_cast<float>(middle[x]) / 2.0f) / 1.5f;
            dst[x] = static_cast<uint8_t>(v);
        }
    }
    Finish(image, out, kPelsPerMeter200);
    return kReplyOk;
}

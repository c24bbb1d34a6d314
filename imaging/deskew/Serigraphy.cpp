// Removal of the sensor glass's printed ladder beside the document, and the
// small image operations of the exports and tasks.
#include "DibConvert.h"
#include "ImgPost.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using qx::img::DibHeader;
using qx::img::DibHeaderBytes;
using qx::img::DibView;
using qx::img::DibViewOf;

namespace {

constexpr int kMinRows = 9;              // 8 rows or fewer are left alone
constexpr int kLadderMin = 24, kLadderMax = 34;
constexpr int kDocumentRowBytes = 228;   // bright bytes that make a row document (x3 for colour)
constexpr int kNearBlack = 16;           // rows starting this dark carry no paper

// A plane of bytes: 8-bit pixels, or the bytes of 24-bit pixels.
struct Bytes {
    // Borrowed pointer into a DIB's pixels: copies of a Bytes write to the same block, which has
    // to stay allocated while they are in use.
    uint8_t *data;
    int length;   // bytes per row in use
    int stride;
    int height;
    uint8_t *row(int y) const { return data + static_cast<size_t>(y) * stride; }
    bool inside(int x, int y) const { return x >= 0 && x < length && y >= 0 && y < height; }
};

// Lengths count bytes, not pixels, so the same margin code serves both depths: 864 pixels give 864
// at 8 bits and 2592 at 24.
Bytes BytesOf(const DibView &v) {
    return {v.data, v.bitsPerPixel == 24 ? 3 * v.width : v.width, v.stride, v.height};
}

struct Triple {
    int count[3] = {};
    int sum() const { return count[0] + count[1] + count[2]; }
};

class Ladder {
public:
    Ladder(Bytes f, Bytes r, int brightLimit, bool colour) : f_(f), r_(r), b_(brightLimit), colour_(colour) {}

    // Both tests are strict, so a byte equal to the limit is neither bright nor dark: it breaks a
    // band in the ladder count, and Margin passes it without counting it.
    bool Bright(uint8_t v) const { return v > b_; }
    bool Dark(uint8_t v) const { return v < b_; }

    int FirstDocumentRow(const Bytes &p, int minBright) const {
        for (int y = 0; y < p.height; ++y) {
            int n = 0;
            const uint8_t *row = p.row(y);
            for (int x = 0; x < p.length; ++x) n += Bright(row[x]);
            // Strictly more than minBright: with 228, a row of 228 bright bytes is passed over and
            // one of 229 is taken. The height comes back when no row qualifies.
            if (n > minBright) return y;
        }
        return p.height;
    }

    // Dark bytes passed in each of three rows, walking from one end until a
    // position where all three are bright.
    Triple Margin(const Bytes &p, const int rows[3], bool fromRight) const {
        Triple t;
        for (int i = 0; i < p.length; ++i) {
            const int x = fromRight ? p.length - 1 - i : i;
            bool allBright = true;
            for (int k = 0; k < 3; ++k) {
                const uint8_t v = p.row(rows[k])[x];
                if (Dark(v)) ++t.count[k];
                allBright = allBright && Bright(v);
            }
            if (allBright) break;
        }
        return t;
    }

    void Clear(int resolutionPels);

private:
    Bytes f_, r_;
    int b_;
    bool colour_;
};

void Ladder::Clear(int pels) {
    const int H = f_.height;
    // the ladder: dark-to-bright changes down the front's first byte column
    const int band = pels == qx::img::kPelsPerMeter100 ? 5 : 8;
    // J is 0 once a dark band has been seen and 1 after a bright one. Starting at 1 means a bright
    // top is not counted, and the first change cannot fall on row 0, so K == 0 can stand for "none
    // yet".
    int J = 1, N = 0, K = 0;
    for (int y = 0; y < H - 8; ++y) {
        bool allBright = true, allDark = true;
        for (int k = 0; k < band; ++k) {
            const uint8_t v = f_.row(y + k)[0];
            allBright = allBright && Bright(v);
            allDark = allDark && Dark(v);
        }
        if (J == 0 && allBright) {
            ++N;
            J = 1;
            if (K == 0) K = y;
        }
        if (J == 1 && allDark) J = 0;
    }
    // Too few or too many changes mean the column is not the ladder, and the front is left as it
    // is.
    if (N < kLadderMin || N > kLadderMax) return;

    const int docBytes = colour_ ? 3 * kDocumentRowBytes : kDocumentRowBytes;
    const int F0 = FirstDocumentRow(f_, docBytes);
    const int R0 = FirstDocumentRow(r_, docBytes);
    // Three measuring rows are spread between the first document row and the first ladder change.
    // With F0 = 30 and K = 330, D is 300 and d is 100, giving front rows 130, 230 and 328. The
    // rear uses the same distances from its own first document row, so both sides are measured at
    // matching heights.
    const int D = K - F0, d = D / 3;
    const int fr[3] = {F0 + d, F0 + 2 * d, F0 + D - 2};
    const int rr[3] = {R0 + d, R0 + 2 * d, R0 + D - 2};
    // measuring rows outside the images: no outline to follow
    for (int k = 0; k < 3; ++k)
        if (fr[k] < 0 || fr[k] >= H || rr[k] < 0 || rr[k] >= r_.height) return;
    // All margins are taken before the first write below, because the passes blacken bytes that
    // Margin would then count. The front's left is paired with the rear's right, since the two
    // sides mirror each other.
    const Triple FL = Margin(f_, fr, false), RR = Margin(r_, rr, true);
    const Triple FR = Margin(f_, fr, true), RL = Margin(r_, rr, false);
    const int Wf = f_.length, Wr = r_.length;
    // Mean amount by which the front's left margin exceeds the rear's right one. Sums of 150 and
    // 120 give 10 bytes.
    const int Lf = (FL.sum() - RR.sum()) / 3;
    // Front paper width less rear paper width, averaged over the three rows. With equal row
    // lengths and sums FR 120, FL 150, RL 90, RR 120 it is -60 / 3 = -20.
    const int M = (3 * (Wf - Wr) - FR.sum() - FL.sum() + RL.sum() + RR.sum()) / 3;

    // row pass: the rear, seen mirrored, gives the outline of each front row
    for (int r = 0; r < H; ++r) {
        uint8_t *front = f_.row(r);
        // Rear rows are indexed by the front's height, which relies on the caller having checked
        // that both heights agree.
        const uint8_t *rear = r_.row(r);
        if (Wf >= 3 && front[0] <= kNearBlack && front[1] <= kNearBlack && front[2] <= kNearBlack) continue;
        int x = 0;
        if (Lf > 0) {
            std::memset(front, 0, std::min(Lf, Wf));
            x = Lf;
        }
        // From here x runs right along the front while e runs left along the rear, so the rear's
        // dark right margin is copied onto the front's left.
        int e = Wr - 1;
        while (x < Wf && e >= 0 && Dark(rear[e])) {
            front[x++] = 0;
            --e;
        }
        int j = 0;
        while (j < Wr && !Bright(rear[j])) ++j;
        // The paper spans rear bytes e down to j, so its far edge lies e - j further along the
        // front, corrected by M. With x = 30, e = 843, j = 30 and M = -20, rear byte 30 faces
        // front byte 823 and rear byte 29 faces 824. A rear row without a bright byte leaves j at
        // Wr, and the loop does not run.
        for (int fx = x + (e - j) + M, rx = j; fx < Wf && rx >= 0 && rx < Wr; ++fx, --rx) {
            if (fx >= 0 && Dark(rear[rx])) front[fx] = 0;
        }
    }
    // column pass: the rear's dark columns beyond the document, top and bottom
    // (the rear's first paper column faces the front's last one, one left of
    // the front's first dark column from the right)
    for (int c = RL.count[0]; c < Wr; ++c) {
        // With Wf = 864, FR.count[0] = 40 and RL.count[0] = 30, rear column 30 faces front column
        // 823 and column 31 faces 822.
        const int f = (Wf - FR.count[0] - 1) - (c - RL.count[0]);
        if (f < 0 || f >= Wf) continue;
        // Each walk stops at the first rear byte that is not dark, so dark print inside the
        // document is not carried over. Only the front is written.
        for (int y = 0; y < H && Dark(r_.row(y)[c]); ++y) f_.row(y)[f] = 0;
        for (int y = H - 1; y >= 0 && Dark(r_.row(y)[c]); --y) f_.row(y)[f] = 0;
    }
}

// Copies a working 8-bit copy back into the caller's block at its own depth.
void PackBack(HGLOBAL work, HANDLE image, int bits) {
    if (bits == 1) ConvertImage256ToBW(work);
    else ConvertImage256To16Gray(work);
    // Measured after the conversion, which has changed the depth and so the size of the working
    // block.
    const size_t bytes = DibHeaderBytes(bits) + DibViewOf(work).pixelBytes();
    const size_t room = QxGlobalIsLive(image) ? GlobalSize(image) : DibHeaderBytes(bits) + DibViewOf(image).pixelBytes();
    if (bytes <= room) std::memcpy(image, work, bytes);
}

void DumpSides(HANDLE front, HANDLE rear, const char *kind, uint16_t n) {
    char name[64];
    std::snprintf(name, sizeof name, "%s_%04u_F.bmp", kind, n);
    qx::img::SaveTraceImage(front, qx::img::TraceFolder::Normal, name);
    std::snprintf(name, sizeof name, "%s_%04u_R.bmp", kind, n);
    qx::img::SaveTraceImage(rear, qx::img::TraceFolder::Normal, name);
}

}  // namespace

// Answers 0 on every path, so the result does not tell whether anything was cleared.
int ClearCISSerigrafy(HANDLE front, HANDLE rear) {
    const DibView fv = DibViewOf(front), rv = DibViewOf(rear);
    // both sides, of one depth and one height, or nothing is touched
    if (!fv || !rv || fv.bitsPerPixel != rv.bitsPerPixel || fv.height != rv.height || fv.bitsPerPixel == 32) return 0;
    IMG_TRACE("ClearCISSerigrafy( inizio ) - Front = %p, Rear = %p, biHeight = %d, biSizeImage = %d", front, rear,
              fv.width, fv.height);
    // Read once and advanced only at the end, so the Before and After images of a run share one
    // number.
    const uint16_t n = qx::img::g_traceCounterShared;
    DumpSides(front, rear, "Serigrafy_Before", n);
    const int bits = fv.bitsPerPixel;
    HGLOBAL wf = nullptr, wr = nullptr;
    HANDLE f = front, r = rear;
    if (bits == 1 || bits == 4) {
        // The ladder code needs one byte per pixel, so 1-bit and 4-bit images are worked on as
        // 8-bit copies; deeper ones are changed in place.
        const auto widen = bits == 1 ? ConvertImageBWTo256Gray : ConvertImage16To256Gray;
        // Both copies are needed. If either fails, whichever was made is freed and the caller's
        // images stay unchanged.
        if (widen(front, &wf) != 0 || widen(rear, &wr) != 0) {
            if (wf) GlobalFree(wf);
            if (wr) GlobalFree(wr);
            return 0;
        }
        f = wf;
        r = wr;
    }
    if (fv.height >= kMinRows) {
        const ImgThresholds t = ImgCurrentThresholds();
        // The resolution is read from the caller's front image, not from the widened copy.
        Ladder(BytesOf(DibViewOf(f)), BytesOf(DibViewOf(r)), t.limit256, bits == 24).Clear(DibHeader(front)->biXPelsPerMeter);
    }
    if (wf) {
        PackBack(wf, front, bits);
        PackBack(wr, rear, bits);
        GlobalFree(wf);
        GlobalFree(wr);
    }
    DumpSides(front, rear, "Serigrafy_After", n);
    qx::img::NextTraceNumber(qx::img::g_traceCounterShared);
    return 0;
}

extern "C" QXAPI int DVKExtractColor(HANDLE hImage, SHORT plane, HANDLE *result) {
    if (hImage == nullptr || result == nullptr) return qx::img::kReplyNoImage;
    const DibView v = DibViewOf(hImage);
    // Other depths answer Ok without writing *result, so a caller should set it to null beforehand
    // to tell the cases apart.
    if (!v || v.bitsPerPixel != 24) return qx::img::kReplyOk;
    if (plane < 0 || plane > 2) return qx::img::kReplyWrongDepth;
    // DIB rows are padded to four bytes: a width of 101 gives a stride of 104. GPTR zeroes the
    // block, so the padding stays 0.
    const int stride = (v.width + 3) / 4 * 4;
    HGLOBAL block = GlobalAlloc(GPTR, DibHeaderBytes(8) + static_cast<size_t>(stride) * v.height + 8064);
    if (block == nullptr) return qx::img::kReplyNoMemory;
    BuildDIBHeader256Gray(block, v.width, v.height, 0);
    // The header is built with resolution 0, so the source's values are copied in afterwards.
    DibHeader(block)->biXPelsPerMeter = DibHeader(hImage)->biXPelsPerMeter;
    DibHeader(block)->biYPelsPerMeter = DibHeader(hImage)->biYPelsPerMeter;
    BYTE *out = static_cast<BYTE *>(block) + DibHeaderBytes(8);
    for (int y = 0; y < v.height; ++y)
        for (int x = 0; x < v.width; ++x) out[static_cast<size_t>(y) * stride + x] = v.row(y)[3 * x + plane];
    *result = block;
    return qx::img::kReplyOk;
}

extern "C" QXAPI int DVKMirrorImage(HANDLE hImage, SHORT mode, HANDLE *result) {
    if (hImage == nullptr || result == nullptr) return qx::img::kReplyNoImage;
    const DibView v = DibViewOf(hImage);
    if (!v || v.bitsPerPixel != 8 || (mode != 0 && mode != 1)) return qx::img::kReplyOk;
    // biSizeImage may be 0 in an uncompressed DIB, so the larger of it and the computed size is
    // used.
    const size_t pixels = std::max<size_t>(DibHeader(hImage)->biSizeImage, v.pixelBytes());
    HGLOBAL block = GlobalAlloc(GPTR, DibHeaderBytes(8) + pixels + 7000);
    if (block == nullptr) return qx::img::kReplyNoMemory;
    // Header and palette must be in place before DibViewOf can describe the new block.
    std::memcpy(block, hImage, DibHeaderBytes(8));
    const DibView o = DibViewOf(block);
    for (int y = 0; y < v.height; ++y) {
        if (mode == 1) {
            // Mode 1 reverses the order of the rows, padding included; mode 0 reverses the pixels
            // within each row.
            std::memcpy(o.row(y), v.row(v.height - 1 - y), v.stride);
        } else {
            for (int x = 0; x < v.width; ++x) o.row(y)[v.width - 1 - x] = v.row(y)[x];
        }
    }
    *result = block;
    return qx::img::kReplyOk;
}

void CopyGdiBitsToDib(const BYTE *bits32, HANDLE target) {
    const DibView v = DibViewOf(target);
    if (!v || bits32 == nullptr) return;
    for (int y = 0; y < v.height; ++y) {
        // Source rows are 4 * width bytes with no padding, and are taken in the target's storage
        // order.
        const BYTE *src = bits32 + static_cast<size_t>(y) * 4 * v.width;
        uint8_t *row = v.row(y);
        for (int x = 0; x < v.width; ++x) {
            const BYTE *px = src + 4 * x;
            // Plain mean of the three colour bytes; the fourth byte is ignored.
            const int grey = (px[0] + px[1] + px[2]) / 3;
            switch (v.bitsPerPixel) {
            case 8: row[x] = static_cast<uint8_t>(grey); break;
            // An even pixel overwrites the whole byte and the odd one after it fills the low half,
            // so x must ascend: greys 200 and 100 give 0xC0, then 0xC6.
            case 4:
                if (x & 1) row[x >> 1] = static_cast<uint8_t>(row[x >> 1] | (grey >> 4));
                else row[x >> 1] = static_cast<uint8_t>((grey >> 4) << 4);
                break;
            case 24: std::memcpy(row + 3 * x, px, 3); break;
            case 1:
                // a set bit is white: the brighter half of the grey levels
                if (grey >= 128) row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80 >> (x & 7)));
                else row[x >> 3] = static_cast<uint8_t>(row[x >> 3] & ~(0x80 >> (x & 7)));
                break;
            default: return;
            }
        }
    }
}


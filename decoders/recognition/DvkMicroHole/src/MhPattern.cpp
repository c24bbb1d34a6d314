// The perforation band along one edge and the alignment of both sides.
#include "DvkMicroHole.h"
#include "Gyrolib.h"
#include "MhDib.h"
#include "MhInternal.h"

#include <cmath>
#include <cstring>

namespace mh {

namespace {

// Columns at the left edge that are averaged for each row; a narrower side is refused before a
// pixel is read.
constexpr int kStripWidth = 5;
// Most runs kept for each shade; further ones are passed over.
constexpr int kMaxSegments = 100;

// Only an exact kRes200 gives 1; every other resolution, even a near one, gives 11.
int32_t res_code(int32_t pelsPerMeter) { return pelsPerMeter == kRes200 ? 1 : 11; }

// The aligner's record with its 256-counter work area, as this library fills it.
struct AlignerCall {
    GyroParams p{};
    WORD work[256] = {};
    // workArea points into this very object, so a copied AlignerCall would still use the first
    // one's buffer; hand it on by reference, as rotate8 takes it. The tag goes in as raw bytes at
    // offset 4 and so relies on the layout of GyroParams.
    AlignerCall(int32_t xRes, int32_t yRes) {
        const uint16_t tag = 17970; // the two thresholds as the library always sets them
        std::memcpy(reinterpret_cast<uint8_t *>(&p) + 4, &tag, sizeof tag);
        p.workArea = work;
        p.xResolution = res_code(xRes);
        p.yResolution = res_code(yRes);
        p.bitCount = 8;
    }
};

// Keeps what the aligner left in its record after a run. Rotation 1 takes corner2 as the origin,
// any other value corner1; u1 and u2 are the cosine and sine of the two angles, in radians.
void store_reference(const GyroParams &p, MhReferenceSystem *ref) {
    *ref = MhReferenceSystem{};
    ref->cornerFlag = p.rotation == 1;
    const INT *corner = p.rotation == 1 ? p.corner2 : p.corner1;
    ref->o[0] = static_cast<float>(corner[0]);
    ref->o[1] = static_cast<float>(corner[1]);
    ref->u1[0] = std::cos(p.baseAngle);
    ref->u1[1] = std::sin(p.baseAngle);
    ref->u2[0] = std::cos(p.heightAngle);
    ref->u2[1] = std::sin(p.heightAngle);
    // Field by field: the record keeps the 32-bit layout whatever the
    // aligner's pointer width.
    ref->applyMode = 1;
    ref->originX = p.originX;
    ref->originY = p.originY;
    ref->cornerSelector = p.rotation;
    ref->angleA = p.baseAngle;
    ref->angleB = p.heightAngle;
    ref->width = p.width;
    ref->height = p.height;
    ref->pairFlag = p.pairFlag;
    std::memcpy(ref->corner1, p.corner1, sizeof ref->corner1);
    std::memcpy(ref->corner2, p.corner2, sizeof ref->corner2);
    std::memcpy(ref->transform, p.transform, sizeof ref->transform);
    ref->transformKind = p.transformKind;
}

// Copies back the raw fields kept by store_reference; o, u1, u2 and cornerFlag are derived from
// them and not needed here. Work area, resolutions and bit count are not in the stored record, so
// p must first have been set up by AlignerCall.
void load_reference(const MhReferenceSystem &ref, GyroParams &p) {
    p.usePreset = 1;
    p.originX = ref.originX;
    p.originY = ref.originY;
    p.rotation = ref.cornerSelector;
    p.baseAngle = ref.angleA;
    p.heightAngle = ref.angleB;
    p.width = ref.width;
    p.height = ref.height;
    p.pairFlag = ref.pairFlag;
    std::memcpy(p.corner1, ref.corner1, sizeof ref.corner1);
    std::memcpy(p.corner2, ref.corner2, sizeof ref.corner2);
    std::memcpy(p.transform, ref.transform, sizeof ref.transform);
    p.transformKind = ref.transformKind;
}

// Rotates one 8-bit DIB; the result as a new 8-bit DIB of the side's
// resolutions, or null.
uint8_t *rotate8(const void *dib8, AlignerCall &call) {
    const DibInfo in = mh_dib_info(dib8);
    BYTE *rows = RTAdjustImageEx(mh_dib_pixels(dib8), in.width, in.height, 0, &call.p);
    if (!rows) return nullptr;
    // The size is read from call.p only after the aligner has run, since it leaves the size of the
    // turned image there.
    uint8_t *out = mh_dib_from_rows(rows, call.p.width, call.p.height, 8, in.xRes, in.yRes);
    RTFreeBuffer(rows);
    return out;
}

} // namespace

// A full run must be 1.4 to 2.4 mm long: at 7874 px/m that is 11 to 19 rows, both included. Three
// dark runs and one light run are the minimum, which also keeps total at 2 or more.
bool mh_check_pattern_runs(const MhPatternRecord &p, int32_t res) {
    const int minLen = mh_round(static_cast<float>(res) * 1.4f / 1000.0f);
    const int maxLen = mh_round(static_cast<float>(res) * 2.4f / 1000.0f);
    if (p.darkCount < 3 || p.lightCount < 1) return false;
    auto out = [&](const int32_t seg[2]) {
        const int len = seg[1] - seg[0] + 1;
        return len < minLen || len > maxLen;
    };
    const int dark = p.darkCount > kMaxSegments ? kMaxSegments : p.darkCount;
    const int light = p.lightCount > kMaxSegments ? kMaxSegments : p.lightCount;
    int bad = 0;
    // The first and last dark runs may be cut by the sheet's edges.
    for (int k = 1; k < dark - 1; ++k) bad += out(p.dark[k]);
    for (int k = 0; k < light; ++k) bad += out(p.light[k]);
    // With 4 dark and 3 light runs total is 5: one bad run passes (10 <= 15), two fail (20 > 15).
    const int total = dark - 2 + light;
    // bad / total <= 0.3, kept exact: 3 of 10 is a band.
    return 10 * bad <= 3 * total;
}

// Sets the limit a fifth of a deviation below the mean grey and clamps it to a range that depends
// on the depth. Mean 120 with deviation 60 gives 108; mean 20 with deviation 10 gives 18, raised
// to 32 in an 8-bit strip.
int mh_band_threshold(const WorkImage &strip) {
    float m = 0, s = 0;
    const GreyStats st = mh_work_histogram(&strip, 0, strip.header.biWidth - 1, 0, strip.header.biHeight - 1);
    mh_grey_mean_dev(st, &m, &s);
    const int t = mh_round(m - 0.2f * s);
    const bool four = strip.header.biBitCount == 4;
    const int lo = four ? 2 : 32, hi = four ? 11 : 190;
    return t < lo ? lo : (t > hi ? hi : t);
}

// Copies the edge columns into a grey strip, takes one threshold from the whole strip, cuts the
// rows into alternating dark and light runs and lets mh_check_pattern_runs decide. The record is
// cleared first, so the early returns leave it zero too.
int mh_find_pattern(const void *side, MhPatternRecord *out) {
    *out = MhPatternRecord{};
    const DibInfo in = mh_dib_info(side);
    const uint8_t *pix = mh_dib_pixels(side);
    const int height = in.height < 0 ? -in.height : in.height;
    if (!pix || in.width < kStripWidth || height <= 0) return MH_ERR_NO_PATTERN;
    WorkPtr strip(mh_work_new(kStripWidth, height, in.bitCount, in.yRes, in.yRes));
    if (!strip) return MH_ERR_RESOURCE;
    const size_t stride = mh_stride(in.width, in.bitCount);
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = pix + static_cast<size_t>(y) * stride;
        for (int x = 0; x < kStripWidth; ++x) {
            int v;
            switch (in.bitCount) {
            case 4: v = (x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 15; break;
            case 8: v = row[x]; break;
            case 24: v = (row[3 * x] + row[3 * x + 1] + row[3 * x + 2]) / 3; break;
            default: v = (row[4 * x] + row[4 * x + 1] + row[4 * x + 2]) / 3; break;
            }
            mh_work_set_grey(strip.get(), x, y, v);
        }
    }
    const int t = mh_band_threshold(*strip);
    int darkFound = 0, lightFound = 0;
    // The start value matches neither shade, so row 0 opens a run and current is set before it is
    // first extended.
    int prev = -1; // 1 dark, 0 light
    int32_t(*current)[2] = nullptr;
    for (int y = 0; y < height; ++y) {
        int sum = 0;
        for (int x = 0; x < kStripWidth; ++x) sum += IMGWorkGrey(strip.get(), x, y);
        // A row whose mean equals the threshold is light: with t at 108 a sum of 540 is light, 539
        // is dark.
        const int dark = static_cast<float>(t) > static_cast<float>(sum) / 5.0f ? 1 : 0;
        if (dark != prev) {
            int &found = dark ? darkFound : lightFound;
            int32_t(*segs)[2] = dark ? out->dark : out->light;
            // Once a shade has 100 runs, current is null and the rows of later runs are dropped,
            // while found goes on counting. The counts are therefore cut back after the loop,
            // before they serve as array bounds.
            current = found < kMaxSegments ? &segs[found] : nullptr;
            ++found;
            if (current) (*current)[0] = (*current)[1] = y;
            prev = dark;
        } else if (current) {
            (*current)[1] = y;
        }
    }
    out->darkCount = darkFound > kMaxSegments ? kMaxSegments : darkFound;
    out->lightCount = lightFound > kMaxSegments ? kMaxSegments : lightFound;
    out->threshold = t;
    if (!mh_check_pattern_runs(*out, in.yRes)) {
        *out = MhPatternRecord{};
        return MH_ERR_NO_PATTERN;
    }
    return MH_OK;
}

// Both end rows belong to a run. The index counts within the dark or the light array, as onDark
// tells; onDark is written only on a hit, so test the result for -1 first.
int mh_pattern_lookup(const MhPatternRecord &p, int row, uint8_t *onDark) {
    for (int k = (p.darkCount > kMaxSegments ? kMaxSegments : p.darkCount) - 1; k >= 0; --k)
        if (p.dark[k][0] <= row && row <= p.dark[k][1]) {
            *onDark = 1;
            return k;
        }
    for (int k = (p.lightCount > kMaxSegments ? kMaxSegments : p.lightCount) - 1; k >= 0; --k)
        if (p.light[k][0] <= row && row <= p.light[k][1]) {
            *onDark = 0;
            return k;
        }
    return -1;
}

// Feeds the aligner an 8-bit image, converted first if need be, and copies the rows it returns
// into a new DIB that the caller owns. On failure aligned stays null and ref is not written.
int mh_align_side(const void *side, uint8_t **aligned, MhReferenceSystem *ref) {
    *aligned = nullptr;
    const DibInfo in = mh_dib_info(side);
    uint8_t *grey = nullptr;
    const void *src = side;
    if (in.bitCount != 8) {
        grey = mh_dib_to8(side);
        if (!grey) return MH_ERR_RESOURCE;
        src = grey;
    }
    AlignerCall call(in.xRes, in.yRes);
    const DibInfo g = mh_dib_info(src);
    BYTE *rows = RTAdjustImageEx(mh_dib_pixels(src), g.width, g.height, 0, &call.p);
    mh_dib_free(grey);
    if (!rows) return MH_ERR_ALIGN;
    uint8_t *out = mh_dib_from_rows(rows, call.p.width, call.p.height, 8, in.xRes, in.yRes);
    // A 4-bit side went up to 8 bits for the aligner and comes back down here. If that fails, out
    // turns null and the check after the release of rows reports it.
    if (out && in.bitCount == 4) {
        uint8_t *four = mh_dib_to4(out);
        mh_dib_free(out);
        out = four;
    }
    RTFreeBuffer(rows);
    if (!out) return MH_ERR_RESOURCE;
    store_reference(call.p, ref);
    *aligned = out;
    return MH_OK;
}

// Turns the three colour planes one by one with the transform kept by mh_align_side, so they still
// fit each other when merged at the side's own depth.
uint8_t *mh_align_colour(const void *side, const MhReferenceSystem &ref) {
    const DibInfo in = mh_dib_info(side);
    uint8_t *planes[3];
    if (!mh_dib_split(side, planes)) return nullptr;
    // Starts as nulls so that the cleanup can run over all three slots even when the loop stopped
    // early.
    uint8_t *turned[3] = {};
    bool ok = true;
    for (int c = 0; c < 3 && ok; ++c) {
        // A new call for each plane: the aligner writes into its record, and what one plane left
        // there must not reach the next.
        AlignerCall call(in.xRes, in.yRes);
        load_reference(ref, call.p);
        turned[c] = rotate8(planes[c], call);
        ok = turned[c] != nullptr;
    }
    uint8_t *out = ok ? mh_dib_merge(in.bitCount, turned[0], turned[1], turned[2]) : nullptr;
    for (int c = 0; c < 3; ++c) {
        mh_dib_free(planes[c]);
        mh_dib_free(turned[c]);
    }
    return out;
}

} // namespace mh

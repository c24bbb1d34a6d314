// RT deskew exports: cut the document out upright, corners, angle checks.
#include "Dib.h"
#include "RTBuffers.h"
#include "RtEdges.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

using qx::rt::SearchInput;
using qx::rt::SearchResult;

constexpr float kHalfTurn = 3.1415629f;
constexpr int kAdjustImageHeight = 84;
constexpr double kAngleLimit = 10.0;
constexpr double kPairAngleLimit = 20.0;

// The differences are taken in double, so their squares cannot overflow an int. The root is cut,
// not rounded: offsets 3 and 4 give 5, offsets 1 and 1 give 1.
int Distance(const qx::rt::Corner &a, const qx::rt::Corner &b) {
    const double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y;
    return static_cast<int>(std::sqrt(dx * dx + dy * dy));
}

// Both sides are capped here, before a stride is computed or a pixel is read.
bool SourceOk(const BYTE *source, INT width, INT height) {
    return source != nullptr && width > 0 && height > 0 && width <= qx::img::kRTMaxSourceSide &&
           height <= qx::img::kRTMaxSourceSide;
}

SearchInput MakeSearch(const BYTE *source, INT width, INT height, int mode, const RTParams &p) {
    SearchInput in;
    in.src = source;
    in.stride = RTBytesPerRow(8, width);
    in.height = height;
    in.greyThreshold = p.greyThreshold;
    in.convThreshold = p.convThreshold;
    in.mode = mode;
    in.xResolution = RTGetPelsPerMeterResolution(p.xResolution);
    in.yResolution = RTGetPelsPerMeterResolution(p.yResolution);
    return in;
}

// Works in two stages: unless usePreset is set, a search fills p->geometry with origin, size and
// angles; RotateLT then cuts the image described by that record. The record is updated along the
// way, so a call that returns null may already have changed it.
BYTE *AdjustImage(const BYTE *source, INT width, INT height, INT type, RTParams *p, BYTE **second) {
    if (!SourceOk(source, width, height) || p == nullptr) return nullptr;
    const bool pair = p->geometry.pairFlag != 0;
    const int mode = qx::rt::SearchModeForType(type, pair);

    // With usePreset the stored origin, size, angles and rotation are taken as they stand, and the
    // angle check is skipped along with the search.
    if (!p->geometry.usePreset) {
        SearchResult r;
        if (!qx::rt::FindDocumentEdges(MakeSearch(source, width, height, mode, *p), r)) return nullptr;
        // Stored ahead of the angle check, so a caller whose page is refused as too skewed can
        // still read the measured angles.
        p->geometry.baseAngle = r.baseAngle;
        p->geometry.heightAngle = r.heightAngle;
        p->geometry.rotation = r.rotation;
        // The rotation doubles as the flag: when it is 1 the search has added a half turn to
        // baseAngle, and CheckAngle then measures from 180 degrees.
        const int ok = pair ? qx::rt::CheckAngle(r.baseAngle, r.rotation, kPairAngleLimit)
                            : qx::rt::CheckAngle(r.baseAngle, r.rotation, kAngleLimit);
        if (!ok) return nullptr;

        const auto &P = r.p;
        const bool rot1 = r.rotation == 1;
        qx::rt::Corner origin;
        int h, w;
        switch (type) {
        // These types cut from the top edge, so origin and width come from the top corners. With
        // rotation 1 the base direction is reversed, and in each branch the origin moves to the
        // right-hand corner.
        case 2: case 4: case 6:
            origin = rot1 ? P[2] : P[3];
            h = rot1 ? Distance(P[1], P[2]) : Distance(P[0], P[3]);
            w = Distance(P[2], P[3]);
            break;
        // The three-side search leaves P[2] and P[3] at zero, so there is no side length to
        // measure and the base length fills both sizes.
        case 3: case 5: case 7:
            origin = rot1 ? P[1] : P[0];
            h = Distance(P[0], P[1]);
            w = Distance(P[0], P[1]);
            break;
        default:
            origin = rot1 ? P[1] : P[0];
            h = rot1 ? Distance(P[1], P[2]) : Distance(P[0], P[3]);
            w = Distance(P[0], P[1]);
            break;
        }
        // The corners are intersections of fitted lines and can fall outside the buffer, hence the
        // clamp to 0.
        p->geometry.originX = origin.x < 0 ? 0 : origin.x;
        p->geometry.originY = origin.y < 0 ? 0 : origin.y;
        p->geometry.width = w - p->marginRight - p->marginLeft;
        // A nonzero height set by the caller wins over the measured one; zero asks for the
        // measured height.
        if (p->geometry.height == 0) p->geometry.height = h;
    }

    int height2 = p->geometry.height, bottom = p->marginBottom;
    switch (type) {
    // With a height of 84 and a marginBottom of 2, bottom becomes 1 - 2 - 84 = -85.
    case 2: case 4: case 6:
        // Kept out of the caller's record: written back, a second call with
        // the same record would cut from the other end.
        bottom = 1 - p->marginBottom - p->geometry.height;
        break;
    case 3: case 5: case 7:
        break;
    default:
        height2 = p->geometry.height - p->marginTop;
        break;
    }
    // The margins have been subtracted by now, so a small document can end up at zero or below.
    // Preset sizes pass through this check as well.
    if (p->geometry.width <= 0 || height2 <= 0 || p->geometry.width > qx::img::kRTMaxSourceSide ||
        height2 > qx::img::kRTMaxSourceSide)
        return nullptr;

    qx::img::RotateLTArgs a;
    a.source = source;
    a.sourceStride = RTBytesPerRow(8, width);
    a.sourceHeight = height;
    a.originX = p->geometry.originX;
    a.originY = p->geometry.originY;
    a.destWidth = p->geometry.width;
    a.destHeight = height2;
    a.baseAngle = p->geometry.baseAngle;
    a.heightAngle = p->geometry.heightAngle;
    a.mirrored = p->geometry.rotation == 1;
    a.marginLeft = p->marginLeft;
    a.marginBottom = bottom;
    a.stepX = 1;  // the resolution codes steer the search here, not the sampling
    a.stepY = 1;
    a.convert16 = p->convert16 != 0;
    a.pair = pair;
    a.second = second;
    a.histogram = p->histogram;
    BYTE *out = qx::img::RotateLT(a);
    if (out == nullptr) return nullptr;
    // Reports the rows really cut, with marginTop taken off for the types of the default branch,
    // and is reached only after a successful cut.
    p->geometry.height = height2;
    return out;
}

}  // namespace

extern "C" {

QXAPI BYTE *RTAdjustImageExi(const BYTE *source, INT width, INT height, INT type, RTParams *params,
                             BYTE **secondImage) {
    // The search allocates vectors and may throw; an exception must not cross the C interface, so
    // it turns into a null result.
    try {
        return AdjustImage(source, width, height, type, params, secondImage);
    } catch (...) {
        return nullptr;
    }
}

QXAPI BYTE *RTAdjustImageEx(const BYTE *source, INT width, INT height, INT type, RTParams *params) {
    // Starts as null because AdjustImage can return before RotateLT is reached and then leaves it
    // untouched.
    BYTE *second = nullptr;
    BYTE *out = RTAdjustImageExi(source, width, height, type, params, &second);
    // The second image of a pair is not handed out here: release it.
    RTFreeBuffer(second);
    return out;
}

QXAPI BYTE *RTAdjustImage(const BYTE *source, INT width, INT height, INT type, RTGeometry *geometry) {
    if (geometry == nullptr) return nullptr;
    // Overwrites the caller's height. Being nonzero, the value also keeps AdjustImage from using
    // the measured height. It must be set before the geometry is copied into p.
    geometry->height = kAdjustImageHeight;
    WORD histogram[256] = {};
    RTParams p{};
    p.greyThreshold = 50;
    p.convThreshold = 80;
    p.xResolution = 1;
    p.yResolution = 1;
    p.histogram = histogram;
    p.geometry = *geometry;
    BYTE *out = RTAdjustImageEx(source, width, height, type, &p);
    *geometry = p.geometry;
    return out;
}

QXAPI INT RTGetCornersEx(const BYTE *source, INT width, INT height, INT type, RTParams *params, POINT *p1,
                         POINT *p2, POINT *p3, POINT *p4, INT *widthOut, INT *heightOut, FLOAT *baseAngle,
                         FLOAT *heightAngle, FLOAT *error) {
    // Cleared before the first check, so a failed call leaves zeros here. The four points are not
    // cleared and keep their old values on failure.
    if (widthOut) *widthOut = 0;
    if (heightOut) *heightOut = 0;
    if (baseAngle) *baseAngle = 0;
    if (heightAngle) *heightAngle = 0;
    if (error) *error = 0;
    if (!SourceOk(source, width, height) || params == nullptr) return 0;
    try {
        const int mode = qx::rt::SearchModeForType(type, params->geometry.pairFlag != 0);
        SearchResult r;
        if (!qx::rt::FindDocumentEdges(MakeSearch(source, width, height, mode, *params), r)) return 0;
        // Callers may pass null for corners they do not need. In the three-side modes p3 and p4
        // receive (0, 0).
        POINT *outs[4] = {p1, p2, p3, p4};
        for (int i = 0; i < 4; ++i)
            if (outs[i]) {
                outs[i]->x = r.p[i].x;
                outs[i]->y = r.p[i].y;
            }
        if (heightOut) *heightOut = r.rotation == 1 ? Distance(r.p[1], r.p[2]) : Distance(r.p[0], r.p[3]);
        if (widthOut) {
            const double dy = static_cast<double>(r.p[1].y) - r.p[0].y;
            const double dx = static_cast<double>(r.p[0].x > 0 ? r.p[0].x : 0) - (r.p[1].x > 0 ? r.p[1].x : 0) + 1;
            *widthOut = static_cast<INT>(std::sqrt(dy * dy + dx * dx));
        }
        if (baseAngle) *baseAngle = r.baseAngle;
        if (heightAngle) *heightAngle = r.heightAngle;
        if (error) *error = r.error;
        return 1;
    } catch (...) {
        return 0;
    }
}

QXAPI INT RTGetCorners(const BYTE *source, INT width, INT height, INT type, POINT *p1, POINT *p2, POINT *p3,
                       POINT *p4, INT *widthOut, INT *heightOut, FLOAT *baseAngle, FLOAT *heightAngle,
                       FLOAT *error) {
    // The thresholds match RTAdjustImage except for convThreshold, 70 here against 80 there, so
    // the two calls can settle on different edge points of the same page.
    RTParams p{};
    p.greyThreshold = 50;
    p.convThreshold = 70;
    p.xResolution = 1;
    p.yResolution = 1;
    return RTGetCornersEx(source, width, height, type, &p, p1, p2, p3, p4, widthOut, heightOut, baseAngle,
                          heightAngle, error);
}

QXAPI INT RTCheckAngle(FLOAT angle, INT flag) { return qx::rt::CheckAngle(angle, flag, kAngleLimit); }

// The angle arrives as the bit pattern of a float, and memcpy reads it back without breaking the
// aliasing rules. The bits 0x3E4CCCCD are 0.2 radians, about 11.5 degrees: with flag 0 that passes
// here but not in RTCheckAngle.
QXAPI INT RTCheckiAngle(INT angleBits, INT flag) {
    float angle;
    std::memcpy(&angle, &angleBits, sizeof angle);
    return qx::rt::CheckAngle(angle, flag, kPairAngleLimit);
}

}  // extern "C"

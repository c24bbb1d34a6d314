// QX31 images from the split planes: one DIB per side (and the front UV
// image of grey+UV scans), compensated by the shading builders, then brought
// to the scan mode's resolution and depth.
#include <algorithm>

#include "DibReduce.h"
#include "ImgPost.h"
#include "Qx31Raw.h"
#include "QxWin.h"

namespace {

constexpr int32_t kNoMemory = -1;
constexpr int kGreyDivisor = 128;
constexpr int kUvDivisor = 64;

// Header and palette room of a mode's block: the 16-grey modes end as 4-bit
// images, colour has no palette.
uint32_t HeaderBytes(int16_t scanMode)
{
    switch (scanMode) {
    case 2:
    case 3:
    case 20: return 104;
    case 10:
    case 11:
    case 22: return 40;
    default: return 1064;
    }
}

HANDLE NewDib(int16_t scanMode, uint32_t n)
{
    return GlobalAlloc(GPTR, Qx31DibBytes(scanMode, n));
}

bool IsInternal(const BYTE *front, const BYTE *rear, const BYTE *uv)
{
    const Qx31RawBuffers &r = Qx31Raw();
    return (front != nullptr && front == r.front) || (rear != nullptr && rear == r.rear) ||
           (uv != nullptr && uv == r.uv);
}

} // namespace

uint32_t Qx31DibBytes(int16_t scanMode, uint32_t n)
{
    return Qx31PlaneBytes(n) + HeaderBytes(scanMode) + kQx31DibSpare;
}

void ConvertScanResolution_Qx31(int16_t scanMode, HANDLE dib)
{
    if (dib == nullptr)
        return;
    switch (scanMode) {
    case 2: Reduce300to100dpi16Gray(dib); break;
    case 3: Reduce300to200dpi16Gray(dib); break;
    case 4:
    case 10:
    case 40: Reduce300to100dpi(dib); break;
    case 5:
    case 11:
    case 41: Reduce300to200dpi(dib); break;
    case 20: Reduce256To16Gray(dib); break;
    default: break;
    }
}

int32_t RawToDib_Qx31(const BYTE *front, const BYTE *rear, const BYTE *uv, uint32_t length, char side,
                      int16_t scanMode, int type, int reduce, int builderMode, HANDLE *frontDib, HANDLE *rearDib,
                      HANDLE *uvDib)
{
    // Planes of the internal buffers hold a stream of the current size only.
    if (IsInternal(front, rear, uv) && length > Qx31Raw().size)
        return kNoMemory;
    Qx31PublishShadingTables();

    const bool uvMode = Qx31IsUvMode(scanMode);
    const bool colour = Qx31IsColourMode(scanMode);
    const bool wantFront = (side == 'F' || side == 'X') && frontDib != nullptr;
    const bool wantUv = wantFront && uvMode && uvDib != nullptr;
    const bool wantRear = (side == 'B' || side == 'X') && rearDib != nullptr;

    HANDLE frontImage = nullptr, uvImage = nullptr, rearImage = nullptr;
    if (wantFront) {
        if ((frontImage = NewDib(scanMode, length)) == nullptr)
            return kNoMemory;
        *frontDib = frontImage;
    }
    if (wantUv) {
        if ((uvImage = NewDib(scanMode, length)) == nullptr)
            return kNoMemory;
        *uvDib = uvImage;
    }
    if (wantRear) {
        if ((rearImage = NewDib(scanMode, length)) == nullptr)
            return kNoMemory;
        *rearDib = rearImage;
    }

    const uint32_t raw = Qx31StreamBlocks(length) * (uvMode ? kQx31TriplesPerBlock : kQx31PairsPerBlock);
    const Qx31Compensation &t = Qx31Tables();

    if (wantFront) {
        if (colour) {
            SmazzaturaFronteColore(type, raw, front, builderMode, &frontImage, nullptr, kQx31ScanDpi);
        } else {
            // Grey+UV scans have their own front grey plane.  The grey image
            // of a UV pair is post-processed with the UV image, below.
            const Qx31CompensationPlane &p = t.plane[uvMode ? 2 : 0];
            SmazzaturaFronte256(wantUv ? 0 : type, raw, front, kGreyDivisor, p.offset, p.gain, builderMode,
                                &frontImage, nullptr, kQx31ScanDpi);
        }
        // Without a UV image the front of a UV mode is reduced like any
        // other, so that it comes at the mode's resolution.
        if (!wantUv && reduce)
            ConvertScanResolution_Qx31(scanMode, frontImage);
    }
    if (wantUv) {
        const Qx31CompensationPlane &p = t.plane[UVHighContrast ? 4 : 3];
        SmazzaturaFronte256(type, raw, uv, kUvDivisor, p.offset, p.gain, builderMode, &uvImage, &frontImage,
                            kQx31ScanDpi);
        if (reduce) {
            ConvertScanResolution_Qx31(scanMode, frontImage);
            ConvertScanResolution_Qx31(scanMode, uvImage);
        }
    }
    if (wantRear) {
        if (colour)
            SmazzaturaRetroColore(type, raw, rear, builderMode, &rearImage, kQx31ScanDpi);
        else
            SmazzaturaRetro256(type, raw, rear, builderMode, &rearImage, kQx31ScanDpi);
        if (reduce)
            ConvertScanResolution_Qx31(scanMode, rearImage);
    }
    return 0;
}

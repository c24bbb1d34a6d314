// Deskew, dark-border crops, serigraphy removal, shading compensation and
// the small routines every model driver shares.  Internal to libQxApi.so.
//
// Images are packed DIBs (hImage) changed in place inside the caller's block
// unless a routine says it returns a new one.  A result that would not fit
// the caller's block is not written: the image is left as it was.
#pragma once

#include "services/QxTrace.h"
#include "QxWin.h"

#include <cstdint>

#define IMG_TRACE(...) TraceText(__VA_ARGS__)

// ---- library-wide thresholds ------------------------------------------------
// Read at every call from the settings layer (defaults: Limite16Grigi 4,
// Limite256Grigi 68, DeskewThresholds 50 and 70).
struct ImgThresholds {
    int limit16;
    int limit256;
    int deskew1;
    int deskew2;
};
ImgThresholds ImgCurrentThresholds();

// ---- outside libraries --------------------------------------------------------
// The deskew library Gyrolib and Pixkit's RotateImageEx, as bound by name.
using GyroAdjustBitmapFn = int (*)(HGLOBAL *front, HGLOBAL *rear, int t1, int t2, int a, int b);
using GyroAdjustImageExFn = BYTE *(*)(const BYTE *src, INT width, INT height, INT type, void *record);
using GyroFreeBufferFn = void (*)(void *buffer);
using PixRotateImageExFn = int (*)(const void *image, HGLOBAL *result, int hundredthsOfDegree);

struct ImgOutsideEntries {
    GyroAdjustBitmapFn adjustBitmap = nullptr;
    GyroAdjustImageExFn adjustImageEx = nullptr;  // the key entry: Gyrolib counts as bound with it
    GyroFreeBufferFn freeBuffer = nullptr;
    PixRotateImageExFn rotateImageEx = nullptr;
};
// The entries bound now (the library binding table of QxApi).
ImgOutsideEntries ImgOutside();
// Takes these entries instead of the binding table (NULL: the table again);
// for hosts of the image code without the API core, and for tests.
void ImgSetOutside(const ImgOutsideEntries *entries);

// Size of the deskew library's parameter record (its 108-byte layout with a
// 64-bit work-area address).
constexpr size_t kGyroRecordBytes = 112;
// Spare room of the copies handed to the deskew library.
constexpr int kDeskewBlockSpare = 10000;

// ---- deskew and dark-border removal --------------------------------------------
int RotateImage(HANDLE image, HANDLE companion, int16_t mode);
int AlignImageEx(HANDLE front, HANDLE rear, int16_t mode);
void TrimDarkBorders(HANDLE image);
// DVKClearAllBlack is an export (QxApiDeskew.h).

// ---- serigraphy and small operations ---------------------------------------------
int ClearCISSerigrafy(HANDLE front, HANDLE rear);
void CopyGdiBitsToDib(const BYTE *bits32, HANDLE target);
// ConvertFromMMtoPixel lives with the DIB helpers (Dib.h).

// ---- shading compensation and driver post-processing -------------------------------
// Per-plane tables of one scan line: offsets and gains by pixel position.
struct ShadingPlane {
    const int16_t *offset = nullptr;
    const int16_t *gain = nullptr;
};
// The fixed planes of the QX31 driver, filled from the unit's calibration
// words before the builders run (each table PixelsPerLine entries).
struct ShadingTables {
    ShadingPlane rearGrey;
    ShadingPlane frontColour[3];  // blue, green, red
    ShadingPlane rearColour[3];
    ShadingPlane uvHigh;          // offsets include the unit's UV level
    ShadingPlane uvLow;
};
ShadingTables &ImgShadingTables();
// Stored by the ultraviolet settings export; read by the UV compensation.
extern int UVHighContrast;

// One compensated byte: max(0, v - offset) x gain / divisor, 255 when above.
uint8_t CompensatePixel(uint8_t v, int16_t offset, int16_t gain, int16_t divisor);

void SmazzaturaFronte256(int type, uint32_t rawLength, const BYTE *raw, int divisor, const int16_t *offsets,
                         const int16_t *gains, int mode, HANDLE *dib, HANDLE *companion, int resolution);
void SmazzaturaFronteColore(int type, uint32_t rawLength, const BYTE *raw, int mode, HANDLE *dib,
                            HANDLE *companion, int resolution);
void SmazzaturaRetro256(int type, uint32_t rawLength, const BYTE *raw, int mode, HANDLE *dib, int resolution);
void SmazzaturaRetroColore(int type, uint32_t rawLength, const BYTE *raw, int mode, HANDLE *dib, int resolution);
void SmazzaturaFronteUV(HANDLE uvDib, HANDLE greyDib, int divisor, int resolution);
void AlignAndClearAllBlack(HANDLE dib);
// A new rotated and cropped copy (the caller's), or NULL.
HANDLE AutoDeskewImage(HANDLE dib);

// ---- shared driver helpers ------------------------------------------------------------
void ClearAllBlackGray(HANDLE dib, HANDLE uvDib);
void RotateOrClearAllBlack(HANDLE dib, HANDLE uvDib);
// Straightens a front image for a codeline read: a colour one into a new
// copy (the caller's; NULL when none could be made), any other in place
// (NULL).  The read takes the copy when there is one.
HANDLE StraightenForRead(HANDLE dib);
int32_t HexStringToInt(const char *text);
int ChooseMICRorOCR(int16_t length1, int16_t rejects1, int16_t length2, int16_t rejects2);
int AnalyzeBeltSignal(const BYTE *signal, int count, int16_t *minima, float *meanOfMinima, int *lowest,
                      int *position50);

// Packed DIBs (hImage) inside libQxApi: the shared pixel view, the header
// builders, .bmp files and the trace-image dumps.
//
// An hImage is one GlobalAlloc block: BITMAPINFOHEADER, grey palette (2, 16
// or 256 entries, none for 24 and 32 bits), bottom-up rows padded to 4
// bytes.  Every routine reaches the pixels through a DibView so that strides
// are computed in one place.
#pragma once

#include "QxWin.h"
#include "QxApiImaging.h"
#include "QxDibView.h"

#include <cstddef>
#include <cstdint>

// ---- replies shared by the image routines ------------------------------
namespace qx::img {
constexpr int kReplyOk = 0;
constexpr int kReplyNoMemory = -1;
constexpr int kReplyNoImage = -34;       // a required image or pointer is missing
constexpr int kReplyFileOpen = -49;      // file cannot be opened, is empty or malformed
constexpr int kReplyCutOutside = -52;    // a rectangle outside the image
constexpr int kReplyWrongDepth = -98;    // a depth the routine does not handle
constexpr int kReplyNoSizePointer = -121;

// Largest side a DIB may have here; keeps every size product inside 64
// bits and every pixel index inside 32.
constexpr int32_t kDibMaxSide = 65535;
// Spare room producers add behind the pixels of a new block.
constexpr size_t kDibSpareBytes = 7000;

constexpr int32_t kPelsPerMeter100 = 3937;
constexpr int32_t kPelsPerMeter120 = 4724;
constexpr int32_t kPelsPerMeter200 = 7874;
constexpr int32_t kPelsPerMeter240 = 9449;
constexpr int32_t kPelsPerMeter254 = 10000;
constexpr int32_t kPelsPerMeter300 = 11811;

// Row stride of a packed DIB in bytes (rows padded to 4 bytes); -1 for a
// depth other than 1, 4, 8, 24, 32 or a width outside 0..kDibMaxSide.
int32_t DibStride(int32_t bitsPerPixel, int32_t width);
// Palette entries behind the header: 2, 16, 256; 0 for 24 and 32 bits.
uint32_t DibPaletteEntries(int32_t bitsPerPixel);
// Header + palette: 48, 104, 1064, 40 (and 40 for 32 bits).
uint32_t DibHeaderBytes(int32_t bitsPerPixel);

// The shared view of a DIB's pixel rows.
using ::DibView;

// View of a bare pixel buffer; empty view when the depth or sizes are bad.
DibView MakeDibView(void *pixels, int32_t width, int32_t height, int32_t bitsPerPixel);

// View of an hImage from its header.  Empty when the image is null, the
// header is not a plain 40-byte uncompressed one of 1, 4, 8, 24 or 32 bits,
// the sizes are out of range, or (for a live GlobalAlloc block) the block is
// too small for its pixels.
DibView DibViewOf(const void *image);
inline const BITMAPINFOHEADER *DibHeader(const void *image) {
    return static_cast<const BITMAPINFOHEADER *>(image);
}
inline BITMAPINFOHEADER *DibHeader(void *image) { return static_cast<BITMAPINFOHEADER *>(image); }

// A new zero-filled block holding header, palette, the pixels and `spare`
// bytes behind them, its header built for the depth (1, 4, 8, 24) at dpi.
// NULL when out of memory or the sizes are out of range.
HGLOBAL AllocateDib(int32_t bitsPerPixel, int32_t width, int32_t height, int32_t dpi,
                    size_t spare = kDibSpareBytes);

// ---- trace-image dumps ---------------------------------------------------
enum class TraceFolder { Normal, UltraViolet };  // "DvkTraceImages", "DvkTraceImagesUV"

// Next number of a 16-bit dump counter (wraps after 65535).  The counters
// are plain process-wide words, like the rest of the dump machinery.
inline uint16_t NextTraceNumber(uint16_t &counter) { return ++counter; }
// Counter shared by the clear-black, serigraphy and decoder-input dumps.
extern uint16_t g_traceCounterShared;

// Writes the image as <library folder>/<folder>/<fileName> when that folder
// exists beside the library; 1 when written, 0 otherwise (never an error to
// the caller).  fileName is the finished name, e.g. "ImageResize_0012.bmp".
int SaveTraceImage(const void *image, TraceFolder folder, const char *fileName);
// The same with the name formatted from a kind and a number:
// "<kind>_%04d.bmp".
int SaveTraceImage(const void *image, TraceFolder folder, const char *kind, uint16_t number);

// Bytes of the signature block that image signing places right behind the
// pixel rows; 0 while signing is off.  SaveDIBimage writes them too.
void SetDibSignatureBlockBytes(uint32_t bytes);
uint32_t DibSignatureBlockBytes();
}  // namespace qx::img

// ---- header builders -------------------------------------------------------
// Each writes the header at the start of the block and, for 1, 4 and 8 bits,
// the palette behind it; the pixel rows are left alone.  A dpi outside the
// builder's table (0 by convention) leaves the two resolution fields as they
// are in the block.
void BuildDIBHeaderBW(void *block, int32_t width, int32_t height, int32_t dpi);        // 100, 200, 300
void BuildDIBHeaderColor(void *block, int32_t width, int32_t height, int32_t dpi);     // 100, 200, 300
void BuildDIBHeader16Gray(void *block, int32_t width, int32_t height, int32_t dpi);    // + 120, 240
void BuildDIBHeader256Gray(void *block, int32_t width, int32_t height, int32_t dpi);   // + 120, 240, 254

// Writes the image as a .bmp file (file header, then the block's header,
// palette, rows and, while signing is on, the signature block).  1 when the
// file was written whole, 0 otherwise.
int SaveDIBimage(const void *image, const char *path);

// A read window in millimetres (unit 10) or inches (20), pos_x from the
// right edge, turned into pixels with x from the left.
void ConvertFromMMtoPixel(HANDLE image, int16_t unit, float *x, float *y, float *width, float *height);

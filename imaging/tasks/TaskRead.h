// Reads from images already in memory: codelines through the recogniser,
// barcodes through the 1-D, Data Matrix, QR Code and PDF417 readers, and
// the outline of the read window for an operator to see.
#pragma once

#include <cstddef>
#include <cstdint>

#include "QxApiReads.h"
#include "QxWinTypes.h"

int32_t WmReadCodelineFromBitmap(pReadCodeline record);
int32_t WmReadBarcodeFromBitmap(pReadBarcode record);
int32_t WmReadBarcodeDataMatrix(pReadBarcode record);
int32_t WmReadBarcodeQrCode(pReadBarcode record);
int32_t WmReadPDF417FromBitmap(pReadBarcode record);

// Outlines the window (pixels; x from the left, y from the first stored
// row) in palette entry 0, made red.  0; -27 neither 4 nor 8 bits.
int32_t MarkRegionOnImage(HANDLE image, int16_t x, int16_t y, int16_t width, int16_t height);

// Outlines a barcode read window: the regions the 1-D reader localises
// when all four values are 0, else the window converted from `unit`
// (ConvertFromMMtoPixel's units).
void MarkBarcodeWindow(HANDLE image, int32_t posX, int32_t posY, int32_t sizeW, int32_t sizeH, int16_t unit);

// The region display flag: nonzero, the reads outline their window.
void SetRegionDisplay(int32_t on);
int32_t RegionDisplay();

// The process-wide barcode list the from-bitmap read fills and the next
// read walks: texts separated by NULs, one more NUL behind the last.
constexpr size_t kBarcodeListBytes = 4096;
// Cleared, read position 0; the buffer to hand a read.
char *BarcodeListReset();
// A document's barcode field (texts each ended by a NUL, `bytes` long at
// most) copied in, the read position just behind the first text.
void BarcodeListLoad(const char *field, size_t bytes);
// Copies the text at the read position into `text` (capacity: 0 for no
// limit) and moves behind it.  0; 2 cut; 13 nothing left.
int32_t BarcodeListNext(char *text, int32_t capacity, int32_t *length);

// Reply of a read task whose decoder is not bound.
constexpr int32_t kReadNotBound = -26;
constexpr int32_t kMarkDepth = -27;

/** @file
 * Image conversion, encoding and save exports of libQxApi.so (included by
 * QxApi.h).
 *
 * The first argument of each is a handle of the host's choosing (its
 * window or connection handle); it is not used.  The calls work whether or
 * not a unit is connected.  Arguments described as 16-bit use only their
 * low 16 bits.
 *
 * Memory: every image or encoded buffer handed back through a pointer is a
 * new global memory block that belongs to the host, freed with
 * QXFreeImage.  Input images are never changed. */
#ifndef QX_API_TASKS_H
#define QX_API_TASKS_H

#include <stdint.h>

#include "QxWinTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#include "QxApiExport.h"

/* ---- depth and resolution ---- */
/** 4-bit grey to 8-bit grey.  0; -34 no image or pointer; -98 not 4-bit. */
QXAPI int32_t QXConvertImage16To256Gray(HANDLE hHost, HANDLE hImage, HANDLE *result);
/** 8-bit grey to 16 levels.  0; -1 no memory; -34; -98 not 8-bit. */
QXAPI int32_t QXConvertImage256To16Gray(HANDLE hHost, HANDLE hImage, HANDLE *result);
/** 24-bit colour to 8-bit grey.  0; -1; -34; -98. */
QXAPI int32_t QXConvertImageColorTo256Gray(HANDLE hHost, HANDLE hImage, HANDLE *result);
/** 1, 4 or 24 bits to 8-bit grey.  0; -1; -34; -98 other depths; -132
 * already 8-bit. */
QXAPI int32_t QXConvertImageTo256Gray(HANDLE hHost, HANDLE hImage, HANDLE *result);
/** A 200-dpi image at half its width and height.  0; -1; -34; -89 not a
 * 200-dpi image; -98. */
QXAPI int32_t QXConvertImage200To100dpi(HANDLE hHost, HANDLE hImage, HANDLE *result);
/** Resampled to dpi.  0; -17 image-file library or entry missing; -34; -112. */
QXAPI int32_t QXConvertImageResolution(HANDLE hHost, HANDLE hImage, int32_t dpi, HANDLE *result);
/** Width in millimetres (100, 200 or 300 dpi from the header).  0; -34. */
QXAPI int32_t QXGetImageLengthInMM(HANDLE hHost, HANDLE hImage, int32_t *length);

/* ---- bitonal and ultraviolet ---- */
/** Method (16-bit): 4 filter (Parameter1 50..600), 5 local thresholds,
 * 6 fixed threshold 240 - 16 x Parameter1 (0..16), 7 and 9 outside
 * converters, 8 outside Niblack (built-in filter when absent), 16..22 the
 * image-file library's methods.  0; -17; -54 parameter; -65 method; the
 * converter's reply (-1, -16, -27, -34, -98). */
QXAPI int32_t QXConvertImageToBW(HANDLE hHost, int32_t Method, HANDLE GrayImage, HANDLE *BWImage,
                                 int32_t Parameter1, float Reserved);
/** As QXConvertImageToBW; on success also the grey histogram (256 counts)
 * and the specks, white and black pixels of the result (any may be NULL). */
QXAPI int32_t QXConvertImageToBWWithReport(HANDLE hHost, int32_t Method, HANDLE GrayImage, HANDLE *BWImage,
                                           int32_t Parameter1, float Reserved, int32_t *histogram,
                                           int32_t *specks, int32_t *whitePixels, int32_t *blackPixels);
/** Bright ultraviolet marks as black on white.  polarity 0 or 1.  0; -1;
 * -34; -98 not both 8-bit; -122 polarity. */
QXAPI int32_t QXConvertUVtoBWEx(HANDLE hHost, HANDLE GrayImage, HANDLE UVImage, float Reserved1,
                                int32_t Reserved2, int32_t polarity, HANDLE *result);
/** QXConvertUVtoBWEx with polarity 1. */
QXAPI int32_t QXConvertUVtoBW(HANDLE hHost, HANDLE GrayImage, HANDLE UVImage, float Reserved1, int32_t Reserved2,
                              HANDLE *result);

/** Bitonal parameters of the document runs of the unit of hConnect (the
 * first argument here is the connection handle).  Method and Threshold are
 * 16-bit.  0; -1000 not connected or a model without the call; a driver
 * reply. */
QXAPI int32_t QXSetBinarizationParameters(int16_t hConnect, HWND hWnd, int32_t Method, int32_t Threshold,
                                          float Margine);
/** QXSetBinarizationParameters with Method 4. */
QXAPI int32_t QXSetPoloFilterForScanModeBW(int16_t hConnect, HWND hWnd, int32_t Threshold, float Margine);

/* ---- encodings in memory ---- */
/** quality 2..255 (2 best).  0; -12; -17; -34; -50. */
QXAPI int32_t QXConvertToJPEG(HANDLE hHost, HANDLE hImage, int32_t quality, HANDLE *image, int32_t *size);
/** quality (zlib level) 10 or less.  0; -129; -17; -34; -50. */
QXAPI int32_t QXConvertToPNG(HANDLE hHost, HANDLE hImage, int32_t quality, int32_t SaveMode, int32_t PageNumber,
                             HANDLE *image, int32_t *size);
/** Type 3, 8, 25, 27, 28, 29; quality 2..255 for Type 8; SaveMode 0..3;
 * PageNumber 1 or more.  0; -19; -17; -34; -35; -36; -37; -50. */
QXAPI int32_t QXConvertToTIFF(HANDLE hHost, HANDLE hImage, int32_t Type, int32_t quality, int32_t SaveMode,
                              int32_t PageNumber, HANDLE *image, int32_t *size);

/* ---- saves to files ----
 * While image signing is on, the image's own block must verify (-402) and
 * the BMP, JPEG and TIFF files carry a signature block. */
/** 0; -18 not written; -34; -402. */
QXAPI int32_t QXSaveDIB(HANDLE hHost, HANDLE hImage, const char *filename);
/** 0; -12; -17; -34; -50; -402. */
QXAPI int32_t QXSaveJPEG(HANDLE hHost, HANDLE hImage, int32_t quality, const char *filename);
/** quality 0..9; never signed.  0; -129; -17; -34; -50. */
QXAPI int32_t QXSavePNG(HANDLE hHost, HANDLE hImage, int32_t quality, int32_t SaveMode, int32_t PageNumber,
                        const char *filename);
/** Arguments as QXConvertToTIFF.  0; -19; -17; -34; -35; -36; -37; -50; -402. */
QXAPI int32_t QXSaveTIFFEx(HANDLE hHost, HANDLE hImage, const char *filename, int32_t Type, int32_t quality,
                           int32_t SaveMode, int32_t PageNumber);
/** QXSaveTIFFEx with quality 2. */
QXAPI int32_t QXSaveTIFF(HANDLE hHost, HANDLE hImage, const char *filename, int32_t Type, int32_t SaveMode,
                         int32_t PageNumber);

/* ---- edits ---- */
/** A new image of a rectangle: Unit 0 millimetres, 1 inches; pos_x from the
 * right edge, pos_y from the first stored row (100, 200 or 300 dpi from the
 * header).  0; -34 no image or result pointer; -52 the rectangle is not
 * inside the image; -68 Unit. */
QXAPI int32_t QXCutImage(HANDLE hHost, HANDLE hImage, int32_t Unit, float pos_x, float pos_y, float SizeW,
                         float SizeH, HANDLE *result);
/** Draws text (Windows-1252, at most 256 bytes) into the image in place, in
 * grey TextColor (low byte), the cell's top-left at pos_x, pos_y (Unit 0
 * millimetres, 1 inches; y from the picture's top).  The em is
 * size x 96 / 72 pixels.  0; -1; -34; -68; -92 no face could be opened. */
QXAPI int32_t QXDigitalPrint(HANDLE hHost, HANDLE hImage, const char *text, int32_t length, const char *FontName,
                             int32_t size, int32_t bold, int32_t italic, int32_t underline, int32_t TextColor,
                             int32_t Unit, float pos_x, float pos_y);
/** angle in hundredths of a degree, -36000..36000.  0; -17; -34; -77; -78. */
QXAPI int32_t QXRotateImageEx(HANDLE hHost, HANDLE hImage, int32_t angle, HANDLE *result);
/** angle in degrees. */
QXAPI int32_t QXRotateImage(HANDLE hHost, HANDLE hImage, int32_t angle, HANDLE *result);
/** level -1000..1000.  0; -17; -34; -81 level; -82 / -83 failed. */
QXAPI int32_t QXImageBrightness(HANDLE hHost, HANDLE hImage, int32_t level, HANDLE *result);
/** As QXImageBrightness, for the contrast. */
QXAPI int32_t QXImageContrast(HANDLE hHost, HANDLE hImage, int32_t level, HANDLE *result);
/** Colour / 2 plus the ultraviolet level where it is above threshold, capped
 * at 255; images of other sizes meet on their common rectangle.  0; -1;
 * -34; -124 not 24-bit colour and 8-bit ultraviolet. */
QXAPI int32_t QXMergeImageColorAndUV(HANDLE hHost, HANDLE ColorImage, HANDLE UVImage, float threshold,
                                     int32_t reserved, HANDLE *result);
/** Grey / 4 plus the ultraviolet level (four times it in merge mode 1).
 * 0; -1; -34; -98 not both 8-bit. */
QXAPI int32_t QXMergeImageGrayAndUV(HANDLE hHost, HANDLE GrayImage, HANDLE UVImage, float threshold,
                                    int32_t reserved, HANDLE *result);
/** Gaussian of radius parameter (1..10), 8 and 24 bits.  -17 library
 * missing; -27 other depths; -34; the library's reply. */
QXAPI int32_t QXSmoothingImage(HANDLE hHost, HANDLE hImage, int32_t parameter, HANDLE *result);
/** Filter type 0..4 on a region of an 8-bit image (-1 for a default
 * position or size).  0; -1; -34; -65 type; -98 not 8-bit. */
QXAPI int32_t QXRegionSpatialFilter(HANDLE hHost, HANDLE hImage, int32_t Unit, float pos_x, float pos_y,
                                    float sizeW, float sizeH, int32_t type, int32_t reserved1, int32_t reserved2,
                                    HANDLE *result);

/* ---- preview windows ---- */
/** Opens the front and rear preview windows on two image files.  0; -1; -9
 * windows already open or a file name missing; -17. */
QXAPI int32_t QXDisplayImage(HWND parent, HINSTANCE instance, const char *frontFile, const char *rearFile,
                             int32_t frontX, int32_t frontY, int32_t rearX, int32_t rearY, int32_t frontWidth,
                             int32_t frontHeight, int32_t rearWidth, int32_t rearHeight, HWND *frontWindow,
                             HWND *rearWindow);
/** Shows two new files in the open windows.  0; -1; -9 none open; -17. */
QXAPI int32_t QXUpdateImage(HANDLE unused, const char *frontFile, const char *rearFile, HWND frontWindow,
                            HWND rearWindow);

/* ---- image-quality analysis (the DvkIqa library; -17 when absent) ---- */
/** Image-quality analysis of the front and rear images (DIBs or files)
 * for DocType.  The analysis library's reply; -17 without it. */
QXAPI int32_t QXIQACheckImage(HANDLE hHost, int32_t DocType, HANDLE front, HANDLE rear, const char *frontFile,
                              const char *rearFile);
/** QXIQACheckImage on encoded images in memory. */
QXAPI int32_t QXIQACheckImageMemory(HANDLE hHost, int32_t DocType, HANDLE front, HANDLE rear, void *frontBuffer,
                                    int32_t frontSize, void *rearBuffer, int32_t rearSize);
/** Error records of the last analysis (layout in DvkIqa.h). */
QXAPI int32_t QXIQAGetTestsErrors(HANDLE hHost, void *frontErrors, void *rearErrors);
/** The analysis library's version text into buffer (length bytes);
 * -17 without it. */
QXAPI int32_t QXIQALibraryVersion(char *buffer, int32_t length);
/** The analysis library's settings-file errors; -17 without it. */
QXAPI int32_t QXIQAgetLoadIniError(HANDLE hHost, void *first, void *second);

#ifdef __cplusplus
}
#endif

#endif /* QX_API_TASKS_H */

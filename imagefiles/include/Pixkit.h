/* Pixkit: packed DIBs to JPEG, TIFF and PNG files and memory images,
 * bitonal conversion, brightness, contrast, rotation, resize, BMP loading
 * and two image preview windows.
 *
 * Memory: every image or encoded buffer handed back (out handles) is a
 * zeroed GlobalAlloc block of libQxPlatform.so; it belongs to the caller,
 * who frees it with GlobalFree.  Input DIBs are never changed or freed.
 * A failed call stores no block (the out handle holds NULL where the call
 * clears it first, otherwise it is left as it was).
 *
 * Input DIBs are packed: BITMAPINFOHEADER (biSize 40, BI_RGB), a colour
 * table of 2, 16 or 256 entries for 1, 4 and 8 bits per pixel (none for
 * 24), then the rows bottom-up (top-down when biHeight is negative), each
 * padded to 4 bytes.  A set bit of the usual 1-bit image is white.  The
 * resolution comes from biXPelsPerMeter / biYPelsPerMeter: 3937, 7874 and
 * 11811 are read as exactly 100, 200 and 300 dpi, any other v as
 * v x 25.4 / 1000 dpi.
 *
 * Result codes.  The calls answer as their table says; where a call passes
 * an image-layer result back it is one of:
 *    1  success
 *   -1  no memory
 *   -2  the DIB is not acceptable (header, depth, size)
 *   -3  the file could not be opened, read or written
 *   -4  the codec library refused the image
 *   -5  an argument is out of range
 *   -6  unknown format code, or an existing file that cannot be extended
 * Note the two conventions: DIB_to_JPEG, DIBtoJPEGwithComment and
 * DIB_to_PNG answer 0 for success; every other save and operation 1.
 *
 * Formats: JPEG (format code 10), PNG (75) and TIFF (the Types below).
 *
 * Quality.  JPEG and JPEG-in-TIFF take a quality factor 2..255: 2 is the
 * best quality, 255 the smallest file (libjpeg quality
 * 100 - ((factor - 2) x 99 + 126) / 253, baseline tables: 2 -> 100,
 * 20 -> 93, 128 -> 51, 255 -> 1; values outside are clamped).
 * Other TIFF Types ignore it.  PNG takes the zlib level 0..9 (clamped).
 *
 * JPEG: 8-bit grey when the image has a grey colour table (1, 4 and 8 bits
 * are widened to 8), else 24-bit colour; JFIF density in dots per inch.
 * A comment is one COM segment (FF FE) right after the JFIF segment,
 * holding exactly the given bytes; without it the file is byte for byte
 * the memory image of the same image and quality.
 *
 * PNG: at least 8 bits: grey tables give 8-bit grey, colour tables an
 * 8-bit palette image, 24 bits RGB; pHYs holds the pixels per metre.  A
 * PNG holds one image: every SaveMode writes the file anew.
 *
 * TIFF Types (little-endian classic TIFF, resolution in dpi):
 *    3  uncompressed at the image's depth: 1 bit (photometric from the
 *       table), 4/8-bit grey ramp as grey, other tables as palette, 24 RGB
 *    8  saved as Type 11; a 4-bit image is first widened to 8-bit grey as
 *       nibble x 17, its colour table not consulted
 *   11  JPEG compression: 8-bit grey, or 24-bit colour as YCbCr
 *   25  1 bit, CCITT Group 4 (T.6)
 *   27  1 bit, CCITT Group 3 one-dimensional (T.4)
 *   28  1 bit, CCITT Group 3 two-dimensional (T.4)
 *   29  1 bit, LZW
 *   For 25..29 images of more than 1 bit are thresholded at mid grey.
 *   Other Types answer -6.
 * Every page carries NewSubfileType (tag 254) 2; after a save the value in
 * the first directory (found through the header) is set to 0.
 * SaveMode and PageNumber (files; memory images always hold one page):
 *    0  new file with this one page (also any SaveMode outside 0..3)
 *    1  append the page after the file's last page
 *    2  insert the page so that it becomes page PageNumber (1 = first)
 *    3  replace page PageNumber
 *   For 1..3 a missing file is created; a PageNumber past the last page
 *   appends; an existing file that is not a little-endian TIFF this
 *   library can carry over answers -6 and is left untouched.
 * A TIFF comment is the ImageDescription tag (270) of the saved page,
 * stored with exactly the given bytes (no terminating NUL, zero bytes kept)
 * and placed last in the file, so that the bytes behind the directory
 * entries are those of the memory image once the comment is cut out.
 *
 * Bitonal methods (Convert_to_BW flags, bits 16..23): 0 threshold at mid
 * grey, 1 Floyd-Steinberg, 2 8x8 ordered dither, 3 Otsu threshold,
 * 4 threshold at the mean grey, 5 4x4 ordered dither, 6 Stucki.  The result
 * is a 1-bit DIB with the table black, white.
 * Brightness and contrast: change -1000..1000 (1000 = a full shift to
 * white, or a hard threshold).  Grey-ramp 8-bit and 24-bit images change
 * their pixels, others their colour table.
 * Rotation: clockwise, in hundredths of a degree; quarter turns are exact,
 * other angles grow the image to hold it all, with black corners.
 */
#ifndef PIXKIT_H
#define PIXKIT_H

#include "QxWinTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PIXKIT_BUILD)
#define PIXKIT_API __attribute__((visibility("default")))
#else
#define PIXKIT_API
#endif

/* ---- JPEG ---- */
PIXKIT_API int DIB_to_JPEG(HANDLE hImage, int quality, const char *fileName);
PIXKIT_API int DIBtoJPEGwithComment(HANDLE hImage, int quality, const char *fileName, const void *comment,
                                    uint16_t commentLength);
/* 1 made; -1 no memory for the copy; else the image-layer result. */
PIXKIT_API int DIB_to_JPEG_memory(HANDLE hImage, int quality, HANDLE *buffer, int32_t *size);

/* ---- TIFF ---- */
/* DIB_to_TIFF_Ex with quality 128 for Type 8, else 2. */
PIXKIT_API int DIB_to_TIFF(HANDLE hImage, const char *fileName, int type, int saveMode, int pageNumber);
PIXKIT_API int DIB_to_TIFF_Ex(HANDLE hImage, const char *fileName, int type, int quality, int saveMode,
                              int pageNumber);
/* 1 saved; -1 no memory; else the image-layer result. */
PIXKIT_API int DIBtoTIFFwithComment(HANDLE hImage, const char *fileName, int type, int quality, int saveMode,
                                    int pageNumber, const void *comment, uint16_t commentLength);
PIXKIT_API int DIB_to_TIFF_memory(HANDLE hImage, int type, int quality, int saveMode, int pageNumber,
                                  HANDLE *buffer, int32_t *size);

/* ---- PNG ---- */
/* 0 saved, else the image-layer result. */
PIXKIT_API int DIB_to_PNG(HANDLE hImage, int quality, int saveMode, int pageNumber, const char *fileName);
/* 1 made; -1 no memory. */
PIXKIT_API int DIB_to_PNG_memory(HANDLE hImage, int quality, int saveMode, int pageNumber, HANDLE *buffer,
                                 int32_t *size);

/* ---- operations (new DIBs in global memory) ---- */
PIXKIT_API int Convert_to_BW(HANDLE hImage, HANDLE *bwImage, uint32_t flags);
/* 1 done; 0 the operation failed; -1 no memory. */
PIXKIT_API int BrightnessImage(HANDLE hImage, HANDLE *newImage, int change);
PIXKIT_API int ImageContrast(HANDLE hImage, HANDLE *newImage, int change);
PIXKIT_API int RotateImageEx(HANDLE hImage, HANDLE *newImage, int hundredths);
PIXKIT_API int RotateImage(HANDLE hImage, HANDLE *newImage, int degrees);
/* New size = old x dpi / source dpi (single precision, truncated); the
 * result's resolution is dpi / 25.4 x 1000 pixels per metre, truncated.
 * The out handle is cleared first.  1 resized. */
PIXKIT_API int ResizeImage(HANDLE hImage, int dpi, HANDLE *newImage);
/* A .bmp file into a block: the packed DIB (the file without its 14-byte
 * file header), followed by 14 zero bytes.  0 loaded; -49 the file is
 * missing, cannot be opened for reading and writing, is empty or is not a
 * well-formed uncompressed BMP of 1, 4, 8 or 24 bits; -1 no memory. */
PIXKIT_API int LoadDIBimage(const char *fileName, HANDLE *image);

/* ---- preview windows ----
 * Front and rear image files in two top-level windows, scaled to fit with
 * the aspect kept, drawn from the top left; the rear image turned by 90
 * degrees.  The window library (libPixkitView.so) is loaded at the first
 * call; the windows are served while the caller pumps its messages.
 * Display: 0 both open; -1 a window could not be made; -2 a window is
 * already shown, or a name is missing or empty (names longer than 127
 * characters count as missing).
 * Update: 0 done; -1 a file could not be loaded; -2 no window shown. */
PIXKIT_API int JPG_Img_Display(HWND owner, HINSTANCE instance, void *reserved, const char *frontFile,
                               const char *rearFile, int frontX, int frontY, int rearX, int rearY, int frontWidth,
                               int frontHeight, int rearWidth, int rearHeight, HWND *frontWindow,
                               HWND *rearWindow);
PIXKIT_API int JPG_Img_Update(void *reserved1, void *reserved2, const char *frontFile, const char *rearFile,
                              HWND frontWindow, HWND rearWindow);

#ifdef __cplusplus
}
#endif

#endif /* PIXKIT_H */

// The entries of the image-file library and of the outside converters, as
// the tasks call them.  The libraries are bound by name at run time; an
// entry is null while its library or the entry itself is missing.
#pragma once

#include <cstdint>

#include "services/QxLibraries.h"
#include "QxWin.h"

using PixJpegFileFn = int (*)(HANDLE, int, const char *);
using PixJpegCommentFn = int (*)(HANDLE, int, const char *, const void *, uint16_t);
using PixJpegMemoryFn = int (*)(HANDLE, int, HANDLE *, int32_t *);
using PixTiffFileFn = int (*)(HANDLE, const char *, int, int, int, int);
using PixTiffCommentFn = int (*)(HANDLE, const char *, int, int, int, int, const void *, uint16_t);
using PixTiffMemoryFn = int (*)(HANDLE, int, int, int, int, HANDLE *, int32_t *);
using PixPngFileFn = int (*)(HANDLE, int, int, int, const char *);
using PixPngMemoryFn = int (*)(HANDLE, int, int, int, HANDLE *, int32_t *);
using PixConvertBWFn = int (*)(HANDLE, HANDLE *, uint32_t);
using PixAdjustFn = int (*)(HANDLE, HANDLE *, int);
using PixResizeFn = int (*)(HANDLE, int, HANDLE *);

// Outside bitonal converters (DvkTopImage, DvkClearPIX).
using BWkelpinFn = int (*)(BITMAPINFOHEADER *, int, double, BITMAPINFOHEADER **);
extern const char *const kBWkelpinName;

// DvkImagePro: images of its own, a rectangle of first and last column and
// first and last row.
struct ImgProRect {
    int32_t left, right, top, bottom;
};
using ImgFromDibFn = void *(*)(HANDLE);
using ImgBinarizeFn = void *(*)(void *, const ImgProRect *, int, int, double, int);
using ImgToDibFn = int (*)(void *, HANDLE);
using ImgFreeFn = void (*)(void *);

template <class F>
inline F BoundEntry(QxLib lib, const char *name) {
    return reinterpret_cast<F>(QxLibraryEntry(lib, name));
}

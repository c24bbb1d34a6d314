/* libDvkBarcodeLocate.so: finds the regions of 2-D symbols in a packed DIB
 * and hands each back as a de-rotated grey slice with three corner sets.
 *
 * Memory: a region set belongs to the library; the caller hands it back to
 * DVKBARCODELOCATE_FreeRgnSet and never frees its slices on its own.
 *
 * DIBs: BITMAPINFOHEADER (40 bytes), colour table, rows; 1, 4, 8, 24 or 32
 * bits per pixel, uncompressed, at 100, 200 or 300 dpi (3937, 7874 or 11811
 * pixels per metre, the same on both axes), biSizeImage stating at least
 * the bytes of the rows.  The colour table is not applied: indices are
 * taken as grey levels.  Coordinates: x the column, y the row in storage
 * order (row 0 the first stored row).
 *
 * Every export takes one module-wide lock. */
#ifndef DVK_BARCODE_LOCATE_H
#define DVK_BARCODE_LOCATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(DVKBARCODELOCATE_BUILD)
#define DVKBARCODELOCATE_API __attribute__((visibility("default")))
#else
#define DVKBARCODELOCATE_API
#endif

#define DVKBARCODELOCATE_OK 0
#define DVKBARCODELOCATE_NOT_FOUND (-1)
#define DVKBARCODELOCATE_INVALID_COMMAND (-2)
#define DVKBARCODELOCATE_SYSTEM_ERROR (-4)

#define DVKBARCODELOCATE_L_SHAPED 0 /* Data Matrix */
#define DVKBARCODELOCATE_SQUARES 1  /* QR Code: three finder patterns */
#define DVKBARCODELOCATE_MAX_REGIONS 10

typedef struct RgnPoint {
    int32_t x;
    int32_t y;
} RgnPoint;

/* A pointer and 24 ints: 104 bytes here (the pointer is 64 bits). */
typedef struct Region {
    void *slice;        /* 8-bit packed DIB with a grey table, owned by the set */
    RgnPoint rect[4];   /* O, A, B, C of the symbol, C = A + B - O */
    RgnPoint eRect[4];  /* rect grown by 2.5 modules on every side; the slice's source */
    RgnPoint rRect[4];  /* rect in the slice's own pixels */
} Region;

typedef struct RgnSet {
    int32_t count;   /* 1 .. 10 in a returned set */
    Region *regions; /* 10 records; those past count have no slice */
} RgnSet;

/* "DvkBarcodeLocate v2.3.0.0": 0 for length 27 or more, else 1 with at
 * most length - 1 characters and a NUL; length 0 or NULL: 1, nothing written. */
DVKBARCODELOCATE_API int DVKBARCODELOCATE_GetVersion(char *buffer, unsigned length);
/* 0 with *set, -1 none found (*set NULL), -2 refused DIB or barcodeType,
 * -4 no memory. */
DVKBARCODELOCATE_API int DVKBARCODELOCATE_Find(const void *dib, int barcodeType, RgnSet **set);
DVKBARCODELOCATE_API int DVKBARCODELOCATE_FreeRgnSet(RgnSet **set);
/* The same search with edges near horizontal and vertical only. */
DVKBARCODELOCATE_API int DVKBARCODELOCATE_FindHV(const void *dib, int barcodeType, RgnSet **set);
/* A negative power takes 1.16; -2 unless barcodeType is 0 or 1. */
DVKBARCODELOCATE_API int DVKBARCODELOCATE_EnablePowerCompr(int barcodeType, float power);
DVKBARCODELOCATE_API int DVKBARCODELOCATE_DisablePowerCompr(int barcodeType);

#ifdef __cplusplus
}
#endif

#endif /* DVK_BARCODE_LOCATE_H */

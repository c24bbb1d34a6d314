/* Routines every driver, the API and the image code share: the XOR
 * checksum of firmware records, one library-wide elapsed-time mark, and the
 * unit codes that more than one model uses.
 * Internal to libQxApi.so; nothing here is exported. */
#ifndef QX_DRV_SHARED_H
#define QX_DRV_SHARED_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* XOR of the bytes; 0 for a length of 0 or less (or no bytes). */
uint8_t ComputeXorChecksum(const uint8_t *bytes, int32_t length);

/* Stores the performance counter as the library-wide mark.  Parallel
 * measured steps overwrite each other's mark: the measure is only traced. */
void StartElapsedTime(void);

/* Milliseconds since the mark. */
int64_t GetElapsedTime(void);

/* Extension of the image files a run saves in a file format: "TIF" (3, 8,
 * 25, 27, 28, 29), "JPG" (10), "BMP" (11), "PNG" (75); NULL for any other. */
const char *DrvImageFileExtension(int16_t fileFormat);

/* Name of the ink detector's one-byte status ('T' command): "Ready",
 * "Busy", a fault's name, "UnknownError" for any other code. */
const char *DrvInkDetectorStatusName(uint8_t code);

/* Font byte of a print-string format letter: 'A' '2', 'B' '1', 'N' '0',
 * 'a' 'B', 'b' 'A', 'n' 0x40; -1 for any other letter. */
int DrvPrintFontOfFormat(char format);

/* The prefix of every file a run saves: the folder with '/' separators (a
 * share named by a numeric address keeps the backslash after it), a '/' at
 * its end unless it is empty, then the base name.  Nonzero when it fits both
 * `capacity` and the 260-byte path field; otherwise `out` is emptied. */
int DrvBuildPathPrefix(const char *directory, const char *baseName, char *out, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* QX_DRV_SHARED_H */

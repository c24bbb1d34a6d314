/* Routines every driver, the API and the image code share: the XOR
 * checksum of firmware records and one library-wide elapsed-time mark.
 * Internal to libQxApi.so; nothing here is exported. */
#ifndef QX_DRV_SHARED_H
#define QX_DRV_SHARED_H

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

#ifdef __cplusplus
}
#endif

#endif /* QX_DRV_SHARED_H */

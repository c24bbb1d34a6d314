/** @file
 * Image signing, signature checks and Base64 (included by QxApi.h).
 *
 * Arguments marked 16-bit in the documentation take only their low 16
 * bits.  Keys are 64-byte areas whatever the key length. */
#ifndef QX_API_SIGNATURE_H
#define QX_API_SIGNATURE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#include "QxApiExport.h"

/** keyBits 128, 256 or 512; a key that is zero throughout switches signing
 * off.  identity nonzero: the block's information bytes take the serial
 * number of the unit in slot unitSlot.  0, or -401. */
QXAPI int32_t QXSetSignatureKey(int32_t unitSlot, int32_t notUsed, const uint8_t *key, int32_t keyBits,
                                int32_t identity);
/** Checks a JPEG, BMP or TIFF in memory; the block is cut out of the data.
 * 0; -402 signature differs (or a BMP without a block); -403 no block. */
QXAPI int32_t DVKCheckSignature(uint8_t *data, uint32_t length, const uint8_t *key, int32_t keyBits,
                                uint8_t *information12);
/** As DVKCheckSignature, for a file (opened read-only); -63 unreadable. */
QXAPI int32_t DVKCheckImageSignature(const char *fileName, const uint8_t *key, int32_t keyBits,
                                     uint8_t *information12);
/** 0; 2 output cut; 15 incomplete last group; -10 invalid character. */
QXAPI int32_t DVKBase64decode(const char *text, int32_t length, uint8_t *output, int32_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* QX_API_SIGNATURE_H */

// The decoder libraries' entries as the drivers call them, bound by name at
// run time: one declaration each, so that every caller passes the widths
// the library takes.
#ifndef DRV_DECODERS_H
#define DRV_DECODERS_H

#include <cstddef>
#include <cstdint>

// BAR_DecodeFileBmp
using DrvBarDecodeFn = int32_t (*)(const void *dib, int32_t unit, int32_t x, int32_t y, int32_t w, int32_t h,
                                   int32_t type, char *text);
// DATAMATRIX_Decode and QRCODE_Decode
using DrvMatrixDecodeFn = int32_t (*)(const void *dib, int32_t reserved, int32_t x, int32_t y, int32_t w, int32_t h,
                                      int32_t *capacity, char *text);
// PDF_DecodeFileBmp
using DrvPdfDecodeFn = int32_t (*)(const void *dib, void *result);
// Calls it on the image with a result record of the reader's full size and
// answers its rc.  On 0 the text (its length at offset 8, its bytes from
// offset 12; a negative length reads as none) goes into `out`, cut to
// `capacity` - 1 bytes and ended by a NUL; otherwise `out` is left as it is.
int32_t DrvReadPdf417Result(DrvPdfDecodeFn decode, const void *dib, char *out, size_t capacity);
// DECODE_ReadText: 32-bit window values and capacity.
using DrvReadTextFn = int32_t (*)(const void *dib, int32_t x, int32_t y, int32_t w, int32_t h, int32_t origin,
                                  const void *options, int32_t capacity, char *text, void *boxes);
// DecodeChar: 16-bit window values.
using DrvDecodeCharFn = int32_t (*)(const void *dib, const char *font, int16_t x, int16_t y, int16_t w, int16_t h,
                                    const void *params, char *text, void *unused);
// MICR_Decode: the decoder's code of the model, the blanks mode, the kind,
// the E13B or the CMC7 signal, the front image, the text and its room (the
// length read on return).
using DrvMicrDecodeFn = int32_t (*)(int32_t unit, int32_t blanks, int32_t kind, const uint8_t *e13b,
                                    const uint8_t *cmc7, const void *dib, char *text, int16_t *length);
// MICR_Decode's blanks mode and kinds (E13B, CMC7 with the image) as every
// model's driver asks for them.
inline constexpr int32_t kDrvMicrBlanks = 1;
inline constexpr int32_t kDrvMicrE13B = 4;
inline constexpr int32_t kDrvMicrCmc7 = 5;

#endif // DRV_DECODERS_H

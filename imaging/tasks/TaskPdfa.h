// PDF/A documents through the outside kit bound as "Img2PdfAPI.dll".
#pragma once

#include <cstddef>
#include <cstdint>

// 0; -1 no memory, or a key or value of 256 characters or more.
int32_t PDFAMetadataSet(const char *key, const char *value);
// 0 always; "DeleteAll" empties the list.
int32_t PDFAMetadataDelete(const char *key);
size_t PDFAMetadataCount();
// Encoded image files in memory (a side with no data or size 0 is left
// out).  0 written; -1 not written, or written with a page missing.
int32_t PDFACreateDoc(const char *outputFile, int16_t typeDoc, const void *front, int32_t frontSize,
                      const void *rear, int32_t rearSize);

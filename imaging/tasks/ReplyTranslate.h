// Each software decoder's own reply moved into the range of the API reply
// that belongs to that decoder, so a host tells them apart.
#pragma once

#include <cstdint>

int32_t ConvertiReplyOcrDecode(int32_t reply);   // recogniser: -1100
int32_t ConvertiReplyBarcode(int32_t reply);     // 1-D barcodes: -1200
int32_t ConvertiReplyDataMatrix(int32_t reply);  // -1200, 1 (cut) -> 2
int32_t ConvertiReplyQrCode(int32_t reply);      // -1200, 1 (cut) -> 2
int32_t ConvertiReplyPdf417(int32_t reply);      // -1300 (nonzero replies only)
int32_t ConvertiReplyMicroHole(int32_t reply);   // -1500, -90 -> -1106
int32_t ConvertiReplyMocrDecode(int32_t reply);  // MICR signal decoder, traced

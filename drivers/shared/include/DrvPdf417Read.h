// A run's PDF417 read of a document's image, as the QX31 and the QX900
// make it: the reader's file entry with its result cut to the record's
// field, or, where the library has only its DIB entry, the image code's
// from-bitmap read, which describes the image to it.  The record and the
// reply translation are the image code's, handed in (the shared driver
// code sits below it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "DrvDecoders.h"
#include "QxWin.h"
#include "services/QxLibraries.h"

// 0 when the library has neither entry.
template <class Record>
int32_t DrvReadPdf417Dib(HANDLE dib, char *text, size_t capacity, int32_t (*fromBitmap)(Record *),
                         int32_t (*translate)(int32_t)) {
    auto decode = reinterpret_cast<DrvPdfDecodeFn>(QxLibraryEntry(QxLib::DvkPdf, "PDF_DecodeFileBmp"));
    if (decode == nullptr) {
        if (QxLibraryEntry(QxLib::DvkPdf, "AxPdf417ReadDIB") == nullptr)
            return 0;
        Record r{};
        r.hImage = dib;
        r.barcodeType = 60;
        r.text = text;
        r.textCapacity = static_cast<uint16_t>(capacity);
        return fromBitmap(&r);
    }
    const int32_t rc = DrvReadPdf417Result(decode, GlobalLock(dib), text, capacity);
    GlobalUnlock(dib);
    return rc != 0 ? translate(rc) : 0;
}

// The identity-card reader: the symbol's bytes as they are, for the host to
// parse (the card texts are fielded ASCII with line feeds).
#include <algorithm>
#include <cstring>

#include "DvkPdf.h"
#include "Pdf417Read.h"

extern "C" {

DVKPDF_API int32_t ReadPDF417DriverLicense(const void *dib, char *text, int16_t *length, int16_t *level) {
    if (text == nullptr || length == nullptr || level == nullptr || *length <= 0)
        return DVKPDF_BAD_ARGUMENT;
    const Pdf417Read r = ReadPdf417(dib);
    if (r.reply != DVKPDF_OK)
        return r.reply;
    const size_t n = std::min<size_t>(r.bytes.size(), static_cast<size_t>(*length));
    std::memcpy(text, r.bytes.data(), n);
    if (n < static_cast<size_t>(*length))
        text[n] = '\0';
    *length = static_cast<int16_t>(n);
    *level = static_cast<int16_t>(r.level);
    return DVKPDF_OK;
}

}  // extern "C"

// The PDF417 reader's two entries: a result area filled in place, and the
// DIB entry that leaves a pointer to its result record in the options.
#include <algorithm>
#include <cstring>

#include "DvkPdf.h"
#include "Pdf417Read.h"

namespace {

// The DIB entry's result record: level at byte 9, text from byte 40.
constexpr size_t kRecordLevel = 9;
constexpr size_t kRecordText = 40;
constexpr size_t kOptionsResult = 40;
thread_local char t_record[kRecordText + DVKPDF_TEXT_LIMIT + 1];

}  // namespace

extern "C" {

#ifndef DVKPDF_DIB_ONLY
DVKPDF_API int32_t PDF_DecodeFileBmp(const void *dib, DvkPdfResult *result) {
    if (result == nullptr)
        return DVKPDF_BAD_ARGUMENT;
    std::memset(result, 0, sizeof *result);
    const Pdf417Read r = ReadPdf417(dib);
    if (r.reply != DVKPDF_OK)
        return r.reply;
    const size_t n = std::min<size_t>(r.bytes.size(), DVKPDF_TEXT_LIMIT);
    std::memcpy(result->text, r.bytes.data(), n);
    result->length = static_cast<int32_t>(n);
    result->level = static_cast<uint8_t>(r.level);
    return DVKPDF_OK;
}
#endif

DVKPDF_API int32_t AxPdf417ReadDIB(void *description, void *options, const void *dib) {
    if (description == nullptr || options == nullptr)
        return DVKPDF_BAD_ARGUMENT;
    const Pdf417Read r = ReadPdf417(dib);
    if (r.reply != DVKPDF_OK)
        return r.reply;
    std::memset(t_record, 0, sizeof t_record);
    t_record[kRecordLevel] = static_cast<char>(r.level);
    // A text with NULs in it ends at its first one here.
    std::memcpy(t_record + kRecordText, r.bytes.data(), std::min<size_t>(r.bytes.size(), DVKPDF_TEXT_LIMIT));
    void *record = t_record;
    std::memcpy(static_cast<char *>(options) + kOptionsResult, &record, sizeof record);
    return DVKPDF_OK;
}

}  // extern "C"

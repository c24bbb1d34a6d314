// The C entries and the load and unload of the library.
#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <string>

#include "DvkDecod.h"
#include "DvkModule.h"
#include "DvkRead.h"

namespace {

// The library's own file, from the loader's record of this code.
std::string OwnFileName() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&OwnFileName), &info) == 0 || !info.dli_fname) return {};
    return info.dli_fname;
}

__attribute__((constructor)) void DvkDecodAttach() { dvk::TheModule().Attach(OwnFileName()); }
// No unload hook: the module's own destructor frees the fonts when the
// library goes, and at process exit it may run before any hook would, which
// then freed them a second time.

}  // namespace

extern "C" {

DVKDECOD_API int32_t DECODE_GetVersion(char *version, int16_t versionLen, char *fontList, int16_t fontListLen) {
    // No room for even the zero, or a list length that cannot be a size:
    // refuse before writing anything.
    if (!version || versionLen == 0 || !fontList || fontListLen < 0) return DECODE_ERR_TRUNCATED;
    int32_t result = 0;
    const size_t textLen = std::strlen(dvk::kVersionText);
    // The length is compared as unsigned: 32 or less cuts the text (32
    // although it would fit).
    const uint16_t vlen = uint16_t(versionLen);
    if (vlen > 32) {
        std::memcpy(version, dvk::kVersionText, textLen + 1);
    } else {
        size_t n = std::min<size_t>(vlen - 1u, textLen);
        std::memcpy(version, dvk::kVersionText, n);
        version[n] = 0;
        result = DECODE_ERR_TRUNCATED;
    }
    std::string list;
    try {
        list = dvk::font_list_text(dvk::TheModule().fonts);
    } catch (const std::bad_alloc &) {
        return DECODE_ERR_FAILED;
    }
    if (list.size() > size_t(fontListLen)) {
        std::memcpy(fontList, list.data(), size_t(fontListLen));
        fontList[fontListLen] = 0;
        return DECODE_ERR_TRUNCATED;
    }
    std::memcpy(fontList, list.c_str(), list.size() + 1);
    return result;
}

DVKDECOD_API int32_t DECODE_ReadText(const void *pBMP, int32_t start_x, int32_t start_y, int32_t columns,
                                     int32_t rows, int32_t originPosition, const ReadTextOptions *options,
                                     int32_t maxTextLen, char *szText, TextInfo *textInfo) {
    return dvk::ReadText(dvk::TheModule(), pBMP, start_x, start_y, columns, rows, originPosition, options,
                         maxTextLen, szText, textInfo);
}

DVKDECOD_API int32_t DECODE_ReadTextDirect(const void *imageDIB, int32_t bitCount, int32_t columns, int32_t rows,
                                           int32_t originPosition, const ReadTextOptions *options,
                                           int32_t maxTextLen, char *szText, TextInfo *textInfo) {
    return dvk::ReadTextDirect(dvk::TheModule(), imageDIB, bitCount, columns, rows, originPosition, options,
                               maxTextLen, szText, textInfo);
}

DVKDECOD_API int32_t DecodeCharEx(const void *pBMP, const char *pFont, int16_t x, int16_t y, int16_t w, int16_t h,
                                  const DecodeCharParams *params, int32_t maxTextLen, char *szText,
                                  TextInfo *textInfo, void *) {
    return dvk::DecodeCharEx(dvk::TheModule(), pBMP, pFont, x, y, w, h, params, maxTextLen, szText, textInfo);
}

DVKDECOD_API int32_t DecodeChar(const void *pBMP, const char *pFont, int16_t x, int16_t y, int16_t w, int16_t h,
                                const DecodeCharParams *params, char *szText, void *) {
    return dvk::DecodeCharEx(dvk::TheModule(), pBMP, pFont, x, y, w, h, params, 256, szText, nullptr);
}

DVKDECOD_API int32_t DECODE_SetFastModeOn(void) {
    dvk::TheModule().fastMode = true;
    return 1;
}

DVKDECOD_API int32_t DECODE_SetFastModeOff(void) {
    dvk::TheModule().fastMode = false;
    return 1;
}

DVKDECOD_API int32_t DECODE_SetCaptureModeOn(void) { return 0; }

DVKDECOD_API int32_t DECODE_SetCaptureModeOff(void) {
    dvk::TheModule().captureMode = false;
    return 1;
}

}  // extern "C"

static_assert(sizeof(ReadTextOptions) == 28, "the option record crosses the library's boundary");
static_assert(sizeof(TextInfo) == 20, "the character boxes cross the library's boundary");
static_assert(sizeof(DecodeCharParams) == 8, "the older entries' parameter block");

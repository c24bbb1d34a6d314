// Stand-ins for the barcode and PDF417 readers a run binds by name: the
// barcode reader fills the whole 512 bytes it is allowed to write, the
// PDF417 reader finds nothing.
#include <cstdint>
#include <cstring>

#define FAKE_API extern "C" __attribute__((visibility("default")))

#if defined(FAKE_STRIPEX)
FAKE_API int32_t BAR_DecodeFileBmp(const void *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, char *text) {
    std::memset(text, 'B', 511);
    text[511] = '\0';
    return 0;
}
#endif

#if defined(FAKE_DVKPDF)
FAKE_API int32_t PDF_DecodeFileBmp(const void *, void *) { return -2; }
#endif

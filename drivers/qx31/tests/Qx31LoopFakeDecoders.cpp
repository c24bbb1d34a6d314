// Stand-ins for the libraries a run binds by name: the barcode reader fills
// the whole 512 bytes it is allowed to write, the PDF417 reader finds
// nothing, the outside bitonal converter keeps the margin it was given and
// answers a white page.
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

#if defined(FAKE_DVKTOPIMAGE)
#include "QxWin.h"

namespace {
double g_margin = -1.0;
}

FAKE_API int BWkelpin(BITMAPINFOHEADER *grey, int, double margin, BITMAPINFOHEADER **out) {
    g_margin = margin;
    const int32_t width = grey->biWidth;
    const int32_t height = grey->biHeight < 0 ? -grey->biHeight : grey->biHeight;
    const uint32_t row = static_cast<uint32_t>(width + 31) / 32 * 4;
    const uint32_t bytes = sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD) + row * static_cast<uint32_t>(height);
    auto *bw = static_cast<BITMAPINFOHEADER *>(GlobalAlloc(GPTR, bytes));
    if (bw == nullptr)
        return -1;
    bw->biSize = sizeof(BITMAPINFOHEADER);
    bw->biWidth = width;
    bw->biHeight = height;
    bw->biPlanes = 1;
    bw->biBitCount = 1;
    bw->biSizeImage = row * static_cast<uint32_t>(height);
    bw->biXPelsPerMeter = grey->biXPelsPerMeter;
    bw->biYPelsPerMeter = grey->biYPelsPerMeter;
    bw->biClrUsed = 2;
    auto *palette = reinterpret_cast<RGBQUAD *>(bw + 1);
    palette[1] = RGBQUAD{255, 255, 255, 0};
    std::memset(palette + 2, 0xFF, bw->biSizeImage);
    *out = bw;
    return 0;
}

FAKE_API double FakeKelpinMargin() { return g_margin; }
#endif

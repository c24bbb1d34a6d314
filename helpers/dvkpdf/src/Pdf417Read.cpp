// PDF417 symbols found by zxing-cpp in the grey picture of a DIB.
#include "Pdf417Read.h"

#include <cstdlib>
#include <new>
#include <vector>

// Turns a packed DIB into a grey picture and looks for one PDF417 symbol in it. ReadPdf417 has
// ReadGreyAnyDepth build the picture, lets zxing-cpp try it under up to two threshold rules, and
// returns reply, level and bytes by value, so calls share no state here. Exceptions from picture
// building and decoding end as reply codes and do not reach the C entries.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include "DvkPdf.h"
#include "helpers/HelperGrey.h"

namespace {

// 1-bit pictures through their palette; the shared reader takes the rest.
bool ReadGreyAnyDepth(const void *dib, qxhelp::Grey &grey) {
    const auto *h = static_cast<const BITMAPINFOHEADER *>(dib);
    if (h->biBitCount != 1)
        return qxhelp::ReadGrey(dib, grey);
    // A height of 0 or below is refused, so the row flip below can count on bottom-up storage. The
    // side limits also bound the size products that follow.
    if (h->biSize != 40 || h->biCompression != 0 || h->biWidth <= 0 || h->biHeight <= 0 ||
        h->biWidth > qxhelp::kMaxSide || h->biHeight > qxhelp::kMaxSide)
        return false;
    const int32_t stride = qxhelp::Stride(1, h->biWidth);
    // Pixels start at byte 48: the 40-byte header plus two palette entries of 4 bytes each.
    if (!qxhelp::BlockHolds(dib, 48 + size_t(stride) * size_t(h->biHeight)))
        return false;
    const auto *base = static_cast<const uint8_t *>(dib);
    const auto *pal = reinterpret_cast<const RGBQUAD *>(base + 40);
    const uint8_t levels[2] = {uint8_t((pal[0].rgbBlue + pal[0].rgbGreen + pal[0].rgbRed) / 3),
                               uint8_t((pal[1].rgbBlue + pal[1].rgbGreen + pal[1].rgbRed) / 3)};
    const uint8_t *rows = base + 48;
    grey.width = h->biWidth, grey.height = h->biHeight;
    grey.px.assign(size_t(grey.width) * size_t(grey.height), 0);
    for (int32_t y = 0; y < grey.height; ++y) {
        // The DIB stores its bottom row first, grey its top row first: with height 4, y = 0 reads
        // stored row 3.
        const uint8_t *r = rows + size_t(grey.height - 1 - y) * size_t(stride);
        // The leftmost pixel is the highest bit of its byte: x = 10 takes byte 1 shifted right by
        // 5, and the bit picks one of the two palette greys.
        for (int32_t x = 0; x < grey.width; ++x)
            grey.at(x, y) = levels[(r[x >> 3] >> (7 - (x & 7))) & 1];
    }
    return true;
}

}  // namespace

Pdf417Read ReadPdf417(const void *dib) {
    Pdf417Read out;
    if (dib == nullptr) {
        out.reply = DVKPDF_BAD_IMAGE;
        return out;
    }
    try {
        qxhelp::Grey grey;
        if (!ReadGreyAnyDepth(dib, grey)) {
            out.reply = DVKPDF_BAD_IMAGE;
            return out;
        }
        ZXing::DecodeHints hints;
        hints.setFormats(ZXing::BarcodeFormat::PDF417);
        hints.setTryHarder(true);
        hints.setTryRotate(true);
        // The view only points into grey.px, so grey must outlive both reads.
        const ZXing::ImageView view(grey.px.data(), grey.width, grey.height, ZXing::ImageFormat::Lum);
        ZXing::Result r = ZXing::ReadBarcode(view, hints);
        // Symbols with few check words have no module to spare: a second
        // threshold rule decides the modules the local one got wrong.
        if (!r.isValid()) {
            hints.setBinarizer(ZXing::Binarizer::GlobalHistogram);
            r = ZXing::ReadBarcode(view, hints);
        }
        if (!r.isValid()) {
            out.reply = DVKPDF_NOTHING;
            return out;
        }
        const auto &raw = r.bytes();
        // The explicit size keeps NUL bytes inside the symbol; each entry decides how to deal with
        // them.
        out.bytes.assign(reinterpret_cast<const char *>(raw.data()), raw.size());
        out.level = std::atoi(r.ecLevel().c_str());
        out.reply = DVKPDF_OK;
    } catch (const std::bad_alloc &) {
        out.reply = DVKPDF_NO_MEMORY;
    } catch (...) {
        out.reply = DVKPDF_NOTHING;
    }
    return out;
}

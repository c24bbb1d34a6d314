// Local-threshold binarisations on summed-area tables.
#include "DvkImagePro.h"

#include <new>

#include "helpers/HelperGrey.h"

// The resolution travels with the pixels, so a binarised image written back as a DIB keeps the
// pixels per metre of its source.
struct IMGImage {
    qxhelp::Grey grey;
    int32_t xPels = 0, yPels = 0;
};

namespace {

// Niblack marks the noise of flat paper, whose deviation is small but not
// nil; ink lies far below its window's mean.
constexpr double kNiblackMinContrast = 20.0;
// The deviation of levels 0 to 255 is at most 127.5, so s / 128 - 1 is negative and, with a
// positive k, the Sauvola threshold stays below the window's mean.
constexpr double kSauvolaRange = 128.0;

enum class Method { Niblack, Sauvola, Wolf };

// Shared body of the three exported binarisations. It checks the arguments, takes window
// statistics from the summed-area tables, and compares each pixel of the rectangle with its own
// threshold. The caller owns the result.
IMGImage *Binarize(const IMGImage *in, const IMG_RECT *r, int32_t ww, int32_t wh, double k, int32_t dark,
                   Method method) noexcept {
    // The window's area is multiplied in 64 bits because two large int32 sides could overflow. 221
    // x 41 = 9061 passes, while 300 x 300 = 90000 exceeds the limit of 66051.
    if (!in || !r || ww < 1 || wh < 1 || r->left < 0 || r->top < 0 || r->left > r->right || r->top > r->bottom ||
        r->right >= in->grey.width || r->bottom >= in->grey.height ||
        int64_t(ww) * wh > qxhelp::SummedArea::kMaxWindowPixels)
        return nullptr;
    try {
        auto *out = new IMGImage;
        out->xPels = in->xPels, out->yPels = in->yPels;
        out->grey.width = in->grey.width, out->grey.height = in->grey.height;
        // Everything starts white, so the loop below needs to write foreground pixels alone and
        // the area outside the rectangle is already right.
        out->grey.px.assign(in->grey.px.size(), 255);
        const qxhelp::SummedArea sat(in->grey);
        const int32_t hw = ww / 2, hh = wh / 2;
        // A light foreground is a dark one on inverted levels.
        auto level = [dark](double v) { return dark ? v : 255.0 - v; };
        // Starting maxDev at 1 keeps the Wolf division defined when every window is flat.
        double darkest = 255, maxDev = 1;
        // Wolf needs two values before any pixel can be judged, so it makes an extra pass. The
        // darkest level comes from the whole image, the largest deviation from windows centred in
        // the rectangle.
        if (method == Method::Wolf) {
            for (uint8_t v : in->grey.px)
                darkest = std::min(darkest, level(v));
            for (int32_t y = r->top; y <= r->bottom; ++y)
                for (int32_t x = r->left; x <= r->right; ++x) {
                    double m, s;
                    sat.Stats(x, y, hw, hh, m, s);
                    maxDev = std::max(maxDev, s);
                }
        }
        for (int32_t y = r->top; y <= r->bottom; ++y) {
            for (int32_t x = r->left; x <= r->right; ++x) {
                double m, s;
                sat.Stats(x, y, hw, hh, m, s);
                // Inverting levels turns the mean m into 255 - m but leaves the deviation as it
                // is, so s is used unchanged.
                m = level(m);
                const double p = level(in->grey.at(x, y));
                bool fg;
                switch (method) {
                // With m = 200, s = 3 and k = 0.2 the threshold is 199.4. A paper pixel of 198 is
                // below it but only 2 under the mean, so the contrast test keeps it white.
                case Method::Niblack: fg = p < m - k * s && m - p >= kNiblackMinContrast; break;
                // With m = 200 and k = 0.11, a flat window gives 200 * 0.89 = 178 and a deviation
                // of 64 gives 189: more contrast lifts the threshold towards the mean.
                case Method::Sauvola: fg = p < m * (1 + k * (s / kSauvolaRange - 1)); break;
                // At the largest deviation the threshold is the mean itself. In a flat window with
                // m = 200, darkest = 30 and k = 0.2 it falls to 200 - 34 = 166.
                default: fg = p < m - k * (1 - s / maxDev) * (m - darkest); break;
                }
                if (fg)
                    out->grey.at(x, y) = 0;
            }
        }
        return out;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

}  // namespace

extern "C" {

DVKIMAGEPRO_API IMGImage *IMGConvertFromDIB(const void *dib) {
    try {
        auto *im = new IMGImage;
        if (!qxhelp::ReadGrey(dib, im->grey)) {
            delete im;
            return nullptr;
        }
        // The header is read after ReadGrey has accepted the block, so a refused or null DIB is
        // not touched here.
        const auto *h = static_cast<const BITMAPINFOHEADER *>(dib);
        im->xPels = h->biXPelsPerMeter, im->yPels = h->biYPelsPerMeter;
        return im;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

DVKIMAGEPRO_API IMGImage *IMGBinarizeNick(const IMGImage *image, const IMG_RECT *rect, int32_t windowWidth,
                                          int32_t windowHeight, double k, int32_t darkForeground) {
    return Binarize(image, rect, windowWidth, windowHeight, k, darkForeground, Method::Niblack);
}

DVKIMAGEPRO_API IMGImage *IMGBinarizeSauvola(const IMGImage *image, const IMG_RECT *rect, int32_t windowWidth,
                                             int32_t windowHeight, double k, int32_t darkForeground) {
    return Binarize(image, rect, windowWidth, windowHeight, k, darkForeground, Method::Sauvola);
}

DVKIMAGEPRO_API IMGImage *IMGBinarizeWolf(const IMGImage *image, const IMG_RECT *rect, int32_t windowWidth,
                                          int32_t windowHeight, double k, int32_t darkForeground) {
    return Binarize(image, rect, windowWidth, windowHeight, k, darkForeground, Method::Wolf);
}

// The block must be live before its size is asked, and large enough before the first byte is
// written, so a refusal leaves it unchanged.
DVKIMAGEPRO_API int32_t IMGConvertToDIB(const IMGImage *image, void *block) {
    if (!image || !block || !QxGlobalIsLive(block))
        return IMG_BAD_ARGUMENT;
    const qxhelp::Grey &g = image->grey;
    const int32_t stride = qxhelp::Stride(8, g.width);
    if (GlobalSize(block) < 1064 + size_t(stride) * size_t(g.height))
        return IMG_BLOCK_TOO_SMALL;
    qxhelp::WriteHeader(block, 8, g.width, g.height, image->xPels, image->yPels);
    uint8_t *rows = static_cast<uint8_t *>(block) + 1064;
    // Grey rows run from the top of the picture and DIB rows from the bottom, so row 0 goes to the
    // last place. Width bytes are copied per row; at width 41 the stride is 44 and the 3 padding
    // bytes are not written here.
    for (int32_t y = 0; y < g.height; ++y)
        std::memcpy(rows + size_t(g.height - 1 - y) * size_t(stride), &g.px[size_t(y) * size_t(g.width)],
                    size_t(g.width));
    return IMG_OK;
}

DVKIMAGEPRO_API void IMGFree(IMGImage *image) { delete image; }

}  // extern "C"

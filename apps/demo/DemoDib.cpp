/*
 * Turns packed DIB memory blocks into Qt images and Qt images back into such blocks. One direction
 * copies the header out, checks it against the size of the block before touching a pixel, then
 * expands the pixels to 32 bits, through the palette or straight from 24 bits. The other writes
 * one fixed layout, 24 bits with the rows bottom-up. Both copy the pixels, so source and result
 * can be released independently.
 */
#include "DemoDib.h"

#include "QxWin.h"

#include <cstring>

namespace qxw31 {

namespace {

// 150 / 0.0254 gives 5905.5 dots per metre, rounded up.
constexpr int kDefaultDpm = 5906;  // 150 dpi
constexpr int32_t kMaxSide = 1 << 15;

}  // namespace

QImage DibToKitBitmap(HANDLE dib) {
    if (!dib)
        return QImage();
    const SIZE_T size = GlobalSize(dib);
    const auto *base = static_cast<const uint8_t *>(GlobalLock(dib));
    if (!base || size < sizeof(BITMAPINFOHEADER))
        return QImage();
    BITMAPINFOHEADER h;
    std::memcpy(&h, base, sizeof h);
    const int bits = h.biBitCount;
    const int32_t width = h.biWidth;
    const int32_t height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    // A header longer than BITMAPINFOHEADER passes, as biSize places the palette; compressed rows
    // do not, since the loop below reads plain pixels.
    if (h.biSize < sizeof h || h.biCompression != 0 || width <= 0 || height <= 0 || width > kMaxSide ||
        height > kMaxSide || (bits != 1 && bits != 4 && bits != 8 && bits != 24)) {
        GlobalUnlock(dib);
        return QImage();
    }
    const size_t colours = bits <= 8 ? (size_t{1} << bits) : 0;
    // Rows are padded to 4 bytes: 10 pixels of 1 bit need 2 bytes and take 4.
    const size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
    const size_t offset = h.biSize + colours * 4;
    // Must come before the pixel loop, which reads through to the last row without further tests.
    if (size < offset + stride * static_cast<size_t>(height)) {
        GlobalUnlock(dib);
        return QImage();
    }
    const uint8_t *palette = base + h.biSize;
    const uint8_t *pixels = base + offset;
    QImage out(width, height, QImage::Format_RGB32);
    for (int32_t y = 0; y < height; ++y) {
        // Bottom-up rows unless the height says top-down.
        const uint8_t *row = pixels + stride * static_cast<size_t>(h.biHeight > 0 ? height - 1 - y : y);
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int32_t x = 0; x < width; ++x) {
            if (bits == 24) {
                line[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
                continue;
            }
            // The leftmost pixel sits in the highest bits: at 4 bits x = 3 is the low half of
            // row[1], at 1 bit x = 10 is row[1] shifted right by 5.
            unsigned index;
            if (bits == 8)
                index = row[x];
            else if (bits == 4)
                index = (row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
            else
                index = (row[x / 8] >> (7 - x % 8)) & 0x01;
            const uint8_t *q = palette + 4 * index;
            line[x] = qRgb(q[2], q[1], q[0]);
        }
    }
    GlobalUnlock(dib);
    out.setDotsPerMeterX(h.biXPelsPerMeter > 0 ? h.biXPelsPerMeter : kDefaultDpm);
    out.setDotsPerMeterY(h.biYPelsPerMeter > 0 ? h.biYPelsPerMeter : kDefaultDpm);
    return out;
}

HANDLE KitBitmapToDib(const QImage &image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const int32_t width = rgb.width();
    const int32_t height = rgb.height();
    // An image without width or height gives nullptr too.
    if (width <= 0 || height <= 0)
        return nullptr;
    const size_t stride = ((static_cast<size_t>(width) * 24 + 31) / 32) * 4;
    const size_t bytes = sizeof(BITMAPINFOHEADER) + stride * static_cast<size_t>(height);
    // Zeroed, so the padding at the end of the rows holds no stray bytes.
    HANDLE dib = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes);
    if (!dib)
        return nullptr;
    auto *base = static_cast<uint8_t *>(GlobalLock(dib));
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biSizeImage = static_cast<DWORD>(stride * static_cast<size_t>(height));
    h.biXPelsPerMeter = rgb.dotsPerMeterX();
    h.biYPelsPerMeter = rgb.dotsPerMeterY();
    std::memcpy(base, &h, sizeof h);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = base + sizeof h + stride * static_cast<size_t>(height - 1 - y);
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int32_t x = 0; x < width; ++x) {
            row[3 * x] = static_cast<uint8_t>(qBlue(line[x]));
            row[3 * x + 1] = static_cast<uint8_t>(qGreen(line[x]));
            row[3 * x + 2] = static_cast<uint8_t>(qRed(line[x]));
        }
    }
    GlobalUnlock(dib);
    return dib;
}

}  // namespace qxw31

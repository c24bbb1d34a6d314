// QX900 images: raw reads by scan mode and the scan lines turned into
// upright DIBs (export 803 and the runs).
#include <cstddef>
#include <cstring>

#include "Dib.h"
#include "DibLines.h"
#include "ImgPost.h"
#include "Qx900Front.h"
#include "QxApiDeskew.h"
#include "QxWin.h"
#include "services/QxTrace.h"

namespace {

// Turns raw scan lines, each one column of the picture, into bottom-up DIBs and serves the request
// for the images of a single document. The request claims the busy flag, asks the unit for the
// length of both sides, reads raw bytes into the shared front and back buffers, then converts
// them. Scan mode decides everything on the way: which reads are made, the column height and the
// pixel format. RawToDib_Qx900 works out the block size with the same width and stride rules as
// the builders, so a change to one must be made in the other.
constexpr uint32_t kHeadroom = 7000;

// Pixels in one scan line, which is the image height. Modes outside the list count as full height,
// so mode 4 gives 432 and mode 5 gives 864.
uint32_t LineHeight(int16_t mode) {
    switch (mode) {
    case 2: case 4: case 10: case 14:
        return 432;
    default:
        return 864;
    }
}

int32_t Dpi(int16_t mode) { return LineHeight(mode) == 432 ? 100 : 200; }

uint8_t *Pixels(void *dib, uint32_t headerBytes) { return static_cast<uint8_t *>(dib) + headerBytes; }

// 8-bit grey: each scan line is one column, bottom row first.
void Gray256(const uint8_t *raw, uint32_t length, uint32_t h, bool front, void *dib, int32_t dpi) {
    // The width is cut to a multiple of 4, so a row needs no padding and the stride equals w. With
    // 866592 bytes at height 864 there are 1003 lines, and w becomes 1000.
    const uint32_t w = (length / h) & ~3u;
    BuildDIBHeader256Gray(dib, static_cast<int32_t>(w), static_cast<int32_t>(h), dpi);
    qx::img::ColumnsFromLines(raw, w, h, front, Pixels(dib, 40 + 1024), w);
}

// 16 greys: a raw byte holds two rows (low nibble the lower); an image byte
// two columns (the even one in the high nibble).
void Gray16(const uint8_t *raw, uint32_t length, uint32_t h, bool front, void *dib, int32_t dpi) {
    const uint32_t perLine = h / 2;
    const uint32_t w = length / perLine;
    // Rows are padded to 8 pixels, which is 4 bytes: a width of 1001 becomes 1008 pixels, or 504
    // bytes.
    const uint32_t stride = (w + 7) / 8 * 8 / 2;
    BuildDIBHeader16Gray(dib, static_cast<int32_t>(w), static_cast<int32_t>(h), dpi);
    uint8_t *px = Pixels(dib, 40 + 64);
    for (uint32_t s = 0; s < w; ++s) {
        const uint32_t c = front ? w - 1 - s : s;
        const uint8_t *line = raw + static_cast<size_t>(s) * perLine;
        const int shift = (c & 1) == 0 ? 4 : 0;
        for (uint32_t i = 0; i < perLine; ++i) {
            const uint8_t pair[2] = {static_cast<uint8_t>(line[i] & 0x0F), static_cast<uint8_t>(line[i] >> 4)};
            for (uint32_t k = 0; k < 2; ++k) {
                uint8_t &b = px[static_cast<size_t>(2 * i + k) * stride + c / 2];
                // Two scan lines share each image byte, so the other nibble must survive this
                // write. Padding nibbles keep the zero of the cleared block.
                b = static_cast<uint8_t>((b & ~(0x0F << shift)) | (pair[k] << shift));
            }
        }
    }
}

// Colour: three planes of length bytes, blue, green, red.
void Colour(const uint8_t *raw, uint32_t length, uint32_t h, bool front, void *dib, int32_t dpi) {
    const uint32_t w = length / h;
    const uint32_t stride = (3 * w + 3) & ~3u;
    BuildDIBHeaderColor(dib, static_cast<int32_t>(w), static_cast<int32_t>(h), dpi);
    uint8_t *px = Pixels(dib, 40);
    for (uint32_t s = 0; s < w; ++s) {
        const uint32_t c = front ? w - 1 - s : s;
        const size_t at = static_cast<size_t>(s) * h;
        for (uint32_t r = 0; r < h; ++r) {
            uint8_t *p = px + static_cast<size_t>(r) * stride + 3 * c;
            // Planes start at multiples of length, not of w * h, so a length with a partial last
            // line still finds green and red in the right place.
            p[0] = raw[at + r];
            p[1] = raw[length + at + r];
            p[2] = raw[2 * static_cast<size_t>(length) + at + r];
        }
    }
}

} // namespace

// A length that fits is not yet enough: the link checks its own rounded transfer size against
// capacity, which is why both are passed on.
int32_t ReadImage_Qx900(uint16_t handle, char kind, uint32_t length, uint8_t *buffer, uint32_t capacity) {
    if (length > capacity)
        return -2;
    // The read itself leaves 0xFF where the unit sent nothing: the buffer is
    // not whitened first only to be written whole.
    int32_t reply = 0;
    if (HandCsuApiErr_Qx900(USB_ReadFilm_Qx900(handle, buffer, capacity, kind, true, length), 0, &reply) != 0)
        TraceText("ReadImage_Qx900 - QX900_Reply = %d", reply);
    return reply;
}

int32_t ReadSide_Qx900(uint16_t handle, bool front, int16_t mode, uint32_t length, uint8_t *buffer,
                       uint32_t capacity, void (*between)()) {
    switch (mode) {
    case 2: case 3: case 4: case 5:
        return ReadImage_Qx900(handle, front ? 'F' : 'B', length, buffer, capacity);
    case 10:
    case 11: {
        // Three planes one after the other: they must all fit.
        if (length > capacity / 3)
            return -2;
        // The order of the kinds fixes the order of the planes in the buffer, and Colour takes
        // them as blue, green and red.
        const char kinds[3] = {front ? 'G' : 'C', front ? 'H' : 'D', front ? 'I' : 'E'};
        for (int i = 0; i < 3; ++i) {
            // The callback runs twice for a colour side, before the second and the third plane.
            if (i > 0 && between != nullptr)
                between();
            const int32_t r =
                ReadImage_Qx900(handle, kinds[i], length, buffer + static_cast<size_t>(i) * length, capacity - i * length);
            if (r != 0)
                return r;
        }
        return 0;
    }
    // One plane is read alone here, with the kind that colour uses for its third plane;
    // RawToDib_Qx900 then treats it as 8-bit grey.
    case 14:
    case 15:
        return ReadImage_Qx900(handle, front ? 'I' : 'E', length, buffer, capacity);
    // An unlisted mode reads nothing, reports success and leaves the buffer as it was.
    default:
        return 0;
    }
}

// On success the caller owns the global memory handle; on failure *image stays null.
int32_t RawToDib_Qx900(uint32_t length, const uint8_t *raw, HANDLE *image, int16_t mode, int16_t sideCode,
                       int16_t clearBlack) {
    *image = nullptr;
    if (length == 0)
        return -22;
    const uint32_t h = LineHeight(mode);
    const bool front = sideCode == 10;
    const bool colour = mode == 10 || mode == 11;
    const bool grey16 = mode == 2 || mode == 3;
    size_t bytes;
    if (colour) {
        const uint32_t w = length / h;
        bytes = 40 + static_cast<size_t>((3 * w + 3) & ~3u) * h;
    } else if (grey16) {
        const uint32_t w = length / (h / 2);
        bytes = 40 + 64 + static_cast<size_t>((w + 7) / 8 * 8 / 2) * h;
    } else {
        // The size uses the width before it is cut to a multiple of 4, so up to three columns of
        // spare bytes lie behind the pixels.
        bytes = 40 + 1024 + static_cast<size_t>(length / h) * h;
    }
    // the 8-bit builder writes every pixel: only the header and what lies
    // past the pixels are cleared; the others fill into a cleared block
    const bool grey256 = !colour && !grey16;
    HGLOBAL dib = GlobalAlloc(grey256 ? GMEM_MOVEABLE : GHND, bytes + kHeadroom);
    if (dib == nullptr)
        return -1;
    void *p = GlobalLock(dib);
    if (grey256) {
        // With 1003 lines of 864 bytes the pixels take 864000 bytes, and the tail to clear is 2592
        // spare bytes plus 7000 of headroom.
        const size_t pixels = static_cast<size_t>((length / h) & ~3u) * h;
        std::memset(p, 0, 40 + 1024);
        std::memset(Pixels(p, 40 + 1024) + pixels, 0, bytes + kHeadroom - (40 + 1024) - pixels);
    }
    if (colour)
        Colour(raw, length, h, front, p, Dpi(mode));
    else if (grey16)
        Gray16(raw, length, h, front, p, Dpi(mode));
    else
        Gray256(raw, length, h, front, p, Dpi(mode));
    GlobalUnlock(dib);
    if (clearBlack == 2 && !colour)
        RotateImage(dib, nullptr, 0);
    if (clearBlack == 1 || clearBlack == 2)
        DVKClearAllBlack(dib, nullptr);
    *image = dib;
    return 0;
}

int32_t QX900_ReadImage(HWND, int16_t ClearBlack, char Side, HANDLE *FrontImage, HANDLE *BackImage,
                                   int32_t, int32_t) {
    static const char *const kName = "QX900_ReadImage";
    Qx900State &s = Qx900();
    TraceWrite(kName, 0, 1);
    // A call that finds the flag taken returns without clearing it, since it belongs to the
    // running operation.
    if (s.busy.exchange(1) != 0)
        return -11;
    auto refuse = [&](int32_t r) {
        s.busy.store(0);
        return r;
    };
    if (ClearBlack != 0 && ClearBlack != 1)
        return refuse(-32);
    if (!((Side >= 'B' && Side <= 'I') || Side == 'N' || (Side >= 'W' && Side <= 'Z')))
        return refuse(-33);
    // Cleared ahead of the remaining checks, so a later error leaves null handles; a bad argument
    // above leaves the caller's variables untouched.
    if (FrontImage != nullptr)
        *FrontImage = nullptr;
    if (BackImage != nullptr)
        *BackImage = nullptr;
    if (s.opened.load() == 0)
        return refuse(-30);
    // An open whose buffers could not be made leaves no image to build.
    if (s.frontBuffer == nullptr || s.backBuffer == nullptr)
        return Qx900Leave(kName, -1);
    uint32_t front = 0, back = 0;
    int32_t reply = test_peripheral_Qx900(s.handle, s.status, nullptr, &front, &back, nullptr);
    // Reply 6, an empty feeder, does not matter here: the document whose image is wanted has
    // already left it.
    if (reply != 0 && reply != 6)
        return Qx900Leave(kName, reply);
    if (front == 0 && back == 0)
        return Qx900Leave(kName, -21);
    // Other accepted letters, such as 'N', select no side and end with reply 0 and null images.
    const bool wantFront = Side == 'F' || Side == 'X';
    const bool wantBack = Side == 'B' || Side == 'X';
    // A side the unit reports as -1 has no image.
    if (front == 0xFFFFFFFFu)
        front = 0;
    if (back == 0xFFFFFFFFu)
        back = 0;
    reply = 0;
    // A side of length 0 is not read, but asking for its image still gives -22 from
    // RawToDib_Qx900.
    if (wantFront && front != 0)
        reply = ReadSide_Qx900(s.handle, true, s.scanFront, front, s.frontBuffer, s.bufferBytes, nullptr);
    if (reply == 0 && wantBack && back != 0)
        reply = ReadSide_Qx900(s.handle, false, s.scanBack, back, s.backBuffer, s.bufferBytes, nullptr);
    if (reply == 0 && wantFront && FrontImage != nullptr)
        reply = RawToDib_Qx900(front, s.frontBuffer, FrontImage, s.scanFront, 10, ClearBlack);
    if (reply == 0 && wantBack && BackImage != nullptr)
        reply = RawToDib_Qx900(back, s.backBuffer, BackImage, s.scanBack, 12, ClearBlack);
    return Qx900Leave(kName, reply);
}

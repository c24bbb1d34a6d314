// BMP, JPEG and TIFF file images read from memory.  JPEG is not decoded:
// its header gives the sizes and the file goes into the PDF as it is.
#include "PdfCodec.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

namespace {

// Turns an image file held in memory into a PageImage for a PDF page. DecodeImageFile resets the
// result, looks at the first two bytes and hands the buffer to the BMP, JPEG or TIFF reader, which
// returns true or leaves a reason in `why`. BMP and TIFF pixels are unpacked into rows without
// padding, top row first, while a JPEG is copied whole once its header has been read. The side
// limit below is tested by the BMP and TIFF readers before they size their pixel buffers. After a
// failure the result may be partly filled, so it counts only when true is returned.
constexpr int32_t kMaxSide = 65535;

uint32_t U32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// Whole dots per inch: 7874 pixels per metre is the scanners' 200 dpi.
double DpiOf(int32_t pelsPerMeter) { return pelsPerMeter > 0 ? std::max(1.0, std::round(pelsPerMeter * 0.0254)) : 200.0; }

// Every size and offset taken from the header is tested against n before palette or pixels are
// touched. Two-shade 1-bit pictures are then copied as packed bits, and the others are expanded to
// 8-bit grey or RGB.
bool DecodeBmp(const uint8_t *b, size_t n, PageImage &out, std::string &why) {
    if (n < 54 || U32(b + 14) < 40) {
        why = "BMP header cut short";
        return false;
    }
    const uint32_t offset = U32(b + 10), hs = U32(b + 14);
    const int32_t w = int32_t(U32(b + 18)), hRaw = int32_t(U32(b + 22));
    const int bits = U16(b + 28);
    const uint32_t compression = U32(b + 30);
    // A negative height marks rows stored top first; the sign is needed again in `row`, so only
    // the absolute value goes into the sizes.
    const int32_t h = hRaw < 0 ? -hRaw : hRaw;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || compression != 0 ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)) {
        why = "BMP of a depth, size or compression not taken";
        return false;
    }
    // BMP rows are padded to whole 32-bit words: 340 pixels at 1 bit give (340 + 31) / 32 * 4 = 44
    // bytes, of which 43 hold pixels.
    const size_t stride = (size_t(w) * bits + 31) / 32 * 4;
    // A colour count of 0 in the header means the full palette for the depth, so 8 bits give 256
    // entries.
    const uint32_t colours = bits <= 8 ? (U32(b + 46) ? U32(b + 46) : 1u << bits) : 0u;
    const size_t paletteAt = 14 + size_t(hs);
    // The test offset > n must come before n - offset, which is unsigned and would wrap to a huge
    // number.
    if (colours > 256u || paletteAt + size_t(colours) * 4 > n || offset > n || n - offset < stride * size_t(h)) {
        why = "BMP pixels cut short";
        return false;
    }
    out.width = w, out.height = h;
    out.dpiX = DpiOf(int32_t(U32(b + 38)));
    out.dpiY = DpiOf(int32_t(U32(b + 42)));
    const uint8_t *pal = b + paletteAt;
    auto grey = [&](uint32_t i) {
        return i < colours && pal[4 * i] == pal[4 * i + 1] && pal[4 * i] == pal[4 * i + 2];
    };
    // One coloured entry is enough to make the whole page RGB. Depths of 24 and 32 bits have no
    // palette here and become RGB as well.
    bool greyPalette = bits <= 8;
    for (uint32_t i = 0; greyPalette && i < colours; ++i)
        greyPalette = grey(i);
    // Maps a row counted from the top to its place in the file: with 150 rows stored bottom-up, y
    // = 0 reads stored row 149.
    auto row = [&](int32_t y) { return b + offset + stride * size_t(hRaw < 0 ? y : h - 1 - y); };
    // Packed output needs two greys that differ, since the bits then tell dark from light. Other
    // 1-bit palettes go through the 8-bit path below.
    if (bits == 1 && greyPalette && colours == 2 && pal[0] != pal[4]) {
        out.bits = 1;
        out.invert = pal[0] > pal[4];  // entry 0 white: a clear bit is white
        // The copy drops the row padding but keeps the bit order, with the leftmost pixel in the
        // high bit.
        const size_t bytes = (size_t(w) + 7) / 8;
        out.data.reserve(bytes * size_t(h));
        for (int32_t y = 0; y < h; ++y)
            out.data.append(reinterpret_cast<const char *>(row(y)), bytes);
        return true;
    }
    out.rgb = !greyPalette;
    const int comps = out.rgb ? 3 : 1;
    out.data.resize(size_t(w) * size_t(h) * comps);
    char *o = out.data.data();
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t *r = row(y);
        for (int32_t x = 0; x < w; ++x) {
            uint8_t bgr[3];
            if (bits >= 24) {
                const uint8_t *p = r + size_t(x) * (bits / 8);
                bgr[0] = p[0], bgr[1] = p[1], bgr[2] = p[2];
            } else {
                // At 4 bits the even pixel sits in the high half of the byte; at 1 bit pixel 0 is
                // bit 7.
                uint32_t i = bits == 8 ? r[x] : bits == 4 ? ((x & 1) ? r[x >> 1] & 15 : r[x >> 1] >> 4)
                                                           : (r[x >> 3] >> (7 - (x & 7))) & 1;
                // An index past a shortened palette takes entry 0, which keeps the read inside the
                // palette checked above.
                if (i >= colours)
                    i = 0;
                bgr[0] = pal[4 * i], bgr[1] = pal[4 * i + 1], bgr[2] = pal[4 * i + 2];
            }
            if (comps == 3) {
                *o++ = char(bgr[2]), *o++ = char(bgr[1]), *o++ = char(bgr[0]);
            } else {
                *o++ = char(bgr[0]);
            }
        }
    }
    return true;
}

// mgr has to stay the first member: libjpeg keeps a pointer to it, and JpegFail casts that pointer
// back to JpegError to find the jump buffer.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg requires that error_exit does not return, so control goes back to the setjmp in
// ReadJpegHeader.
void JpegFail(j_common_ptr info) { longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1); }

bool ReadJpegHeader(const uint8_t *b, size_t n, PageImage &out, std::string &why) {
    jpeg_decompress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegFail;
    err.mgr.output_message = [](j_common_ptr) {};
    jpeg_create_decompress(&info);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        why = "JPEG header not readable";
        return false;
    }
    jpeg_mem_src(&info, b, static_cast<unsigned long>(n));
    jpeg_read_header(&info, TRUE);
    const int comps = info.num_components;
    out.width = int32_t(info.image_width), out.height = int32_t(info.image_height);
    // Unit 1 is dots per inch and unit 2 dots per centimetre. With no unit, or a zero density, the
    // 200 dpi default of PageImage stays.
    if (info.density_unit == 1 && info.X_density > 0 && info.Y_density > 0) {
        out.dpiX = info.X_density, out.dpiY = info.Y_density;
    } else if (info.density_unit == 2 && info.X_density > 0 && info.Y_density > 0) {
        out.dpiX = info.X_density * 2.54, out.dpiY = info.Y_density * 2.54;
    }
    jpeg_destroy_decompress(&info);
    if (comps != 1 && comps != 3) {
        why = "JPEG neither grey nor colour";
        return false;
    }
    out.rgb = comps == 3;
    out.bits = 8;
    out.jpeg = true;
    out.data.assign(reinterpret_cast<const char *>(b), n);
    return true;
}

struct TiffMemory {
    const uint8_t *bytes;
    toff_t size, at;
};

// Gives at most what is left after the position; at or past the end it reports 0 bytes, which
// libtiff sees as a short read.
tsize_t TiffRead(thandle_t h, tdata_t buf, tsize_t n) {
    auto *m = static_cast<TiffMemory *>(h);
    const toff_t left = m->at < m->size ? m->size - m->at : 0;
    const toff_t k = toff_t(n) < left ? toff_t(n) : left;
    std::memcpy(buf, m->bytes + m->at, k);
    m->at += k;
    return tsize_t(k);
}
tsize_t TiffWrite(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
    auto *m = static_cast<TiffMemory *>(h);
    const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : m->size;
    m->at = base + off;
    return m->at;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffMemory *>(h)->size; }
// Answering 0 says that the file cannot be mapped, so libtiff goes through TiffRead and TiffSeek.
int TiffMap(thandle_t, tdata_t *, toff_t *) { return 0; }
void TiffUnmap(thandle_t, tdata_t, toff_t) {}

// TiffMemory lives on this stack frame, and libtiff uses it until TIFFClose, which is why success
// and failure after opening both leave by the same end.
bool DecodeTiff(const uint8_t *b, size_t n, int page, PageImage &out, std::string &why) {
    TiffMemory m{b, toff_t(n), 0};
    TIFF *tif = TIFFClientOpen("memory", "rm", &m, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                               TiffUnmap);
    if (tif == nullptr) {
        why = "TIFF not readable";
        return false;
    }
    bool ok = false;
    uint32_t w = 0, h = 0;
    // libtiff counts directories from 0, so page 1 is directory 0; a page that does not exist
    // makes this fail.
    if (TIFFSetDirectory(tif, tdir_t(page - 1)) && TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) &&
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) && w > 0 && h > 0 && w <= uint32_t(kMaxSide) &&
        h <= uint32_t(kMaxSide)) {
        uint16_t spp = 1, photometric = 0, unit = RESUNIT_INCH;
        float xr = 0, yr = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr) && xr > 0)
            out.dpiX = xr * scale;
        if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr) && yr > 0)
            out.dpiY = yr * scale;
        std::vector<uint32_t> raster(size_t(w) * size_t(h));
        // libtiff converts the page to 8-bit RGBA with the top row first, whatever its depth or
        // photometric. Black is 0 afterwards even for MINISWHITE, so `invert` is left false.
        if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
            out.width = int32_t(w), out.height = int32_t(h);
            // For a single grey sample the three channels are equal, and red alone is stored.
            out.rgb = !(spp == 1 && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE));
            const int comps = out.rgb ? 3 : 1;
            out.data.resize(size_t(w) * size_t(h) * comps);
            char *o = out.data.data();
            for (uint32_t px : raster) {
                *o++ = char(TIFFGetR(px));
                if (comps == 3)
                    *o++ = char(TIFFGetG(px)), *o++ = char(TIFFGetB(px));
            }
            ok = true;
        }
    }
    if (!ok)
        why = "TIFF page not readable";
    TIFFClose(tif);
    return ok;
}

}  // namespace

bool DecodeImageFile(const uint8_t *bytes, size_t size, int page, PageImage &out, std::string &why) {
    out = PageImage{};
    if (bytes == nullptr || size < 4) {
        why = "no image";
        return false;
    }
    if (bytes[0] == 'B' && bytes[1] == 'M')
        return DecodeBmp(bytes, size, out, why);
    if (bytes[0] == 0xFF && bytes[1] == 0xD8)
        return ReadJpegHeader(bytes, size, out, why);
    // II and MM are the TIFF marks for little-endian and big-endian files; libtiff handles the
    // byte order itself.
    if ((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M'))
        return DecodeTiff(bytes, size, page < 1 ? 1 : page, out, why);
    why = "not a BMP, JPEG or TIFF file";
    return false;
}

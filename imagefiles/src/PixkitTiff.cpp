/*
 * Builds TIFF pages in memory and saves them into files of one or more pages. encodeTiffPage
 * brings a bitmap into the form its type needs, lets libtiff write a one-page TIFF into a MemFile
 * and reads that back as a TiffPageData. saveTiffFile joins such a page with those already in the
 * file and has TiffLayOut produce the whole file anew. Apart from that path, the two
 * clearNewSubfileType functions zero one directory entry in place, in a buffer or on disk.
 */
#include "PixkitCodecs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <tiffio.h>

namespace pixkit {

namespace {

// ---- byte order of the directory fix-up ----------------------------------------

uint16_t get16(const uint8_t *p, bool le) { return le ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t *p, bool le) {
    return le ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
              : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

// ---- libtiff on a memory buffer -----------------------------------------------

struct MemFile {
    Bytes data;
    // May lie past the end of data after a seek: memRead then gives 0 bytes, and memWrite fills
    // the gap with zeros.
    size_t pos = 0;
};

// Reads are cut at the end of the data: with 100 bytes held and pos at 90, a request for 20 gives
// 10.
tsize_t memRead(thandle_t h, tdata_t buf, tsize_t n) {
    auto *m = static_cast<MemFile *>(h);
    const size_t avail = m->pos < m->data.size() ? m->data.size() - m->pos : 0;
    const size_t k = std::min(avail, size_t(n));
    if (k)
        std::memcpy(buf, m->data.data() + m->pos, k);
    m->pos += k;
    return tsize_t(k);
}
tsize_t memWrite(thandle_t h, tdata_t buf, tsize_t n) {
    auto *m = static_cast<MemFile *>(h);
    // Grow only when the write passes the end. Writes further back overwrite, which libtiff needs
    // when it returns to patch the directory offset in the header.
    if (m->pos + size_t(n) > m->data.size())
        m->data.resize(m->pos + size_t(n));
    if (n > 0)
        std::memcpy(m->data.data() + m->pos, buf, size_t(n));
    m->pos += size_t(n);
    return n;
}
toff_t memSeek(thandle_t h, toff_t off, int whence) {
    auto *m = static_cast<MemFile *>(h);
    size_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->data.size() : 0;
    m->pos = base + size_t(off);
    return toff_t(m->pos);
}
// Nothing to release: the MemFile belongs to encodeTiffPage, which still reads it after TIFFClose.
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return toff_t(static_cast<MemFile *>(h)->data.size()); }
// Answering 0 says that no mapping is available, so libtiff goes through memRead instead.
int memMap(thandle_t, tdata_t *, toff_t *) { return 0; }
void memUnmap(thandle_t, tdata_t, toff_t) {}
// A result other than 0 tells libtiff that the message is dealt with, so its global handlers stay
// silent.
int quietHandler(TIFF *, void *, const char *, const char *, va_list) { return 1; }

struct OptionsDeleter {
    void operator()(TIFFOpenOptions *o) const { TIFFOpenOptionsFree(o); }
};

}  // namespace

// ---- encoding one page --------------------------------------------------------

int encodeTiffPage(const Bitmap &src, int type, int factor, TiffPageData &page) {
    // Must be noted before type is overwritten. The two JPEG types differ only for 4-bit images,
    // which go through nibblesToGrey8 whatever their palette when this is set.
    const bool asked8 = type == kTiffJpegAsked;
    if (asked8)
        type = kTiffJpeg;
    Bitmap work;
    const Bitmap *img = &src;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    bool invertBits = false;  // bitonal rows are written with 1 = black
    switch (type) {
    case kTiffPlain:
        // The pixel values stay as they are here and only the tag varies. A 4- or 8-bit image
        // without a grey ramp keeps its palette as a colour map.
        if (src.bpp == 24)
            photometric = PHOTOMETRIC_RGB;
        else if (src.bpp == 1)
            photometric = src.greyRamp() ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE;
        else
            photometric = src.greyRamp() ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_PALETTE;
        break;
    case kTiffJpeg:
        compression = COMPRESSION_JPEG;
        if (src.bpp == 4 && asked8) {
            work = nibblesToGrey8(src);
        } else if (src.bpp <= 8 && src.greyPalette()) {
            work = toGrey8(src);
        } else if (src.bpp != 24) {
            work = toRgb24(src);
        }
        // work stays empty when the source is 24-bit already, and the source is then encoded
        // without a copy.
        if (!work.bits.empty())
            img = &work;
        photometric = img->bpp == 24 ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK;
        break;
    case kTiffG4:
    case kTiffG3:
    case kTiffG32D:
    case kTiffLzw1:
        compression = type == kTiffG4 ? COMPRESSION_CCITTFAX4
                      : type == kTiffLzw1 ? COMPRESSION_LZW
                                          : COMPRESSION_CCITTFAX3;
        photometric = PHOTOMETRIC_MINISWHITE;
        if (src.bpp != 1) {
            work = thresholdTo1(src);
            img = &work;
        }
        // The tag says that 0 is white. With palette {black, white} a set bit is white, 255 >= 0
        // holds and the rows are flipped. With {white, black} they go out unchanged.
        invertBits = luminance(img->palette[1].rgbRed, img->palette[1].rgbGreen, img->palette[1].rgbBlue) >=
                     luminance(img->palette[0].rgbRed, img->palette[0].rgbGreen, img->palette[0].rgbBlue);
        break;
    default:
        return kErrFormat;
    }
    const Bitmap &b = *img;

    MemFile mem;
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> opts(TIFFOpenOptionsAlloc());
    if (!opts)
        return kErrNoMemory;
    // Set on these options rather than globally, so other users of libtiff in the process keep
    // their own handlers.
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), quietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), quietHandler, nullptr);
    // "w" creates the file and "l" makes it little-endian. The name only serves libtiff's
    // messages.
    TIFF *t = TIFFClientOpenExt("page", "wl", &mem, memRead, memWrite, memSeek, memClose, memSize, memMap,
                                memUnmap, opts.get());
    if (!t)
        return kErrEncode;
    // Bytes that hold pixels, without row padding: 21 pixels take 3 bytes at 1 bit and 63 at 24
    // bits.
    const size_t rowBytes = (size_t(b.width) * size_t(b.bpp) + 7) / 8;
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_PAGE));
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(b.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(b.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(b.bpp == 24 ? 8 : b.bpp));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(b.bpp == 24 ? 3 : 1));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Has to come before the JPEG and Group 3 tags below, which libtiff knows only once their
    // codec is chosen.
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    if (compression == COMPRESSION_JPEG) {
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, jpegQualityFromFactor(factor));
        // Lets the rows below be handed over as RGB. The JPEG codec turns them into YCbCr itself.
        if (photometric == PHOTOMETRIC_YCBCR)
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        // Strips of whole 16-row MCU bands for subsampled colour.
        uint32_t rows = uint32_t(std::max<size_t>(16, (256 * 1024 / std::max<size_t>(rowBytes, 1)) / 16 * 16));
        // Strips aim at 256 KiB: rows of 3000 bytes give 87, cut to 80. Rows of 100000 bytes give
        // 2, cut to 0 and raised to 16. A shorter image is one strip of its own height.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::min<uint32_t>(rows, uint32_t(b.height)));
    } else if (compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4) {
        if (type == kTiffG32D)
            TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, uint32_t(GROUP3OPT_2DENCODING));
        else if (type == kTiffG3)
            TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, uint32_t(0));
        // Fax data goes into a single strip that holds the whole page.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(b.height));
    } else {
        // The default depends on the size of a row, so width, depth and samples have to be set by
        // now.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    }
    if (photometric == PHOTOMETRIC_PALETTE) {
        const size_t n = b.palette.size();
        std::vector<uint16_t> r(n), g(n), bl(n);
        for (size_t i = 0; i < n; ++i) {
            // Colour map entries have 16 bits: 255 * 257 = 65535, so full intensity stays full.
            r[i] = uint16_t(b.palette[i].rgbRed * 257);
            g[i] = uint16_t(b.palette[i].rgbGreen * 257);
            bl[i] = uint16_t(b.palette[i].rgbBlue * 257);
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), bl.data());
    }
    if (b.xppm > 0 && b.yppm > 0) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, float(dpiFromPpm(b.xppm)));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, float(dpiFromPpm(b.yppm)));
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    }
    // At least one byte, so that data() points at real storage even for an empty row.
    std::vector<uint8_t> line(std::max<size_t>(rowBytes, 1));
    bool ok = true;
    for (int y = 0; ok && y < b.height; ++y) {
        const uint8_t *s = b.row(y);
        if (b.bpp == 24) {
            for (int x = 0; x < b.width; ++x) {
                line[3 * size_t(x)] = s[3 * x + 2];
                line[3 * size_t(x) + 1] = s[3 * x + 1];
                line[3 * size_t(x) + 2] = s[3 * x];
            }
        } else if (invertBits) {
            for (size_t i = 0; i < rowBytes; ++i)
                line[i] = uint8_t(~s[i]);
        } else {
            std::memcpy(line.data(), s, rowBytes);
        }
        ok = TIFFWriteScanline(t, line.data(), uint32_t(y), 0) == 1;
    }
    ok = ok && TIFFWriteDirectory(t) == 1;
    // Closed after a failure too, so that the handle is released. The bytes in mem outlive it.
    TIFFClose(t);
    if (!ok)
        return kErrEncode;
    // Only a file that reads back as exactly one page counts as encoded. The caller's page is
    // assigned on success alone.
    std::vector<TiffPageData> pages;
    if (!TiffReadPages(mem.data.data(), mem.data.size(), pages, kPixkitTiffRead) || pages.size() != 1)
        return kErrEncode;
    page = std::move(pages[0]);
    return kOk;
}

// ---- NewSubfileType fix-up ----------------------------------------------------------

bool clearNewSubfileType(uint8_t *d, size_t size) {
    if (size < 8 || !((d[0] == 'I' && d[1] == 'I') || (d[0] == 'M' && d[1] == 'M')))
        return false;
    const bool le = d[0] == 'I';
    const uint32_t off = get32(d + 4, le);
    if (size_t(off) + 2 > size)
        return false;
    const size_t n = get16(d + off, le);
    // An entry is looked at only if all its 12 bytes lie inside the buffer, so a count larger than
    // the data ends the scan. With off = 8 the first entry covers bytes 10 to 21. Only the first
    // directory is searched.
    for (size_t i = 0; i < n && size_t(off) + 2 + 12 * (i + 1) <= size; ++i) {
        uint8_t *e = d + off + 2 + 12 * i;
        if (get16(e, le) == kTiffTagNewSubfileType) {
            // The last 4 bytes of an entry hold its value, and zero reads the same in both byte
            // orders.
            std::memset(e + 8, 0, 4);
            return true;
        }
    }
    return false;
}

// Patches the file directly, without loading it. The result is true only if the entry was found,
// written and the file closed without error.
bool clearNewSubfileTypeInFile(const char *fileName) {
    FILE *f = std::fopen(fileName, "r+b");
    if (!f)
        return false;
    bool done = false;
    uint8_t h[8], c[2], e[12];
    if (std::fread(h, 1, 8, f) == 8 && ((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) {
        const bool le = h[0] == 'I';
        const long off = long(get32(h + 4, le));
        if (std::fseek(f, off, SEEK_SET) == 0 && std::fread(c, 1, 2, f) == 2) {
            const unsigned n = get16(c, le);
            for (unsigned i = 0; i < n && std::fread(e, 1, 12, f) == 12; ++i) {
                if (get16(e, le) != kTiffTagNewSubfileType)
                    continue;
                static const uint8_t zero[4] = {0, 0, 0, 0};
                // The seek goes back to the value of entry i: with off = 8 and i = 1 that is 8 + 2
                // + 12 + 8 = 30. C also demands a seek between reading and writing one stream.
                done = std::fseek(f, off + 2 + 12 * long(i) + 8, SEEK_SET) == 0 && std::fwrite(zero, 1, 4, f) == 4;
                break;
            }
        }
    }
    // fclose stands first so that it runs even when done is false. It also reports buffered bytes
    // that could not be written.
    return std::fclose(f) == 0 && done;
}

// ---- files ---------------------------------------------------------------------------

int writeWholeFile(const char *fileName, const Bytes &data) {
    FILE *f = std::fopen(fileName, "wb");
    if (!f)
        return kErrFile;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // The file is closed whether or not the write succeeded, and a failing close counts as a
    // failed write.
    return (std::fclose(f) == 0 && ok) ? kOk : kErrFile;
}

namespace {

// A missing file is no error: it gives kOk with exists false, and saveTiffFile then starts with no
// old pages.
int readWholeFile(const char *fileName, Bytes &data, bool &exists) {
    exists = false;
    FILE *f = std::fopen(fileName, "rb");
    if (!f)
        return kOk;
    exists = true;
    data.clear();
    uint8_t buf[65536];
    size_t k;
    while ((k = std::fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + k);
    const bool bad = std::ferror(f) != 0;
    std::fclose(f);
    return bad ? kErrFile : kOk;
}

}  // namespace

// Mode 1 appends the page, 2 inserts it before pageNumber, 3 replaces the page of that number, and
// other modes write a file with this page alone.
int saveTiffFile(const char *fileName, TiffPageData page, int saveMode, int pageNumber) {
    std::vector<TiffPageData> pages;
    if (saveMode >= 1 && saveMode <= 3) {
        Bytes old;
        bool exists = false;
        if (int r = readWholeFile(fileName, old, exists); r != kOk)
            return r;
        if (exists && !old.empty() && !TiffReadPages(old.data(), old.size(), pages, kPixkitTiffRead))
            return kErrFormat;  // not a file we can extend: leave it as it is
        // Page numbers count from 1, and lower values mean the first page. In a file of three
        // pages, number 4 gives index 3, which is past the end, so modes 2 and 3 append.
        const size_t at = pageNumber > 1 ? size_t(pageNumber - 1) : 0;
        if (saveMode == 1 || at >= pages.size())
            pages.push_back(std::move(page));
        else if (saveMode == 2)
            pages.insert(pages.begin() + long(at), std::move(page));
        else
            pages[at] = std::move(page);
        // Checked before anything is written, so the file on disk keeps its pages.
        if (pages.size() > kTiffMaxPages)
            return kErrFormat;
    } else {
        pages.push_back(std::move(page));
    }
    const Bytes out = TiffLayOut(pages, kPixkitTiffOrder);
    if (out.empty())
        return kErrFormat;
    // A path naming an open file by its descriptor is the caller's own
    // temporary file, with no folder beside it for another.
    if (saveMode < 1 || saveMode > 3 || std::strncmp(fileName, "/proc/self/fd/", 14) == 0)
        return writeWholeFile(fileName, out);
    // Rewrite through a temporary so a failed write keeps the old pages.
    const std::string tmp = std::string(fileName) + ".pixkit-tmp";
    if (int r = writeWholeFile(tmp.c_str(), out); r != kOk) {
        std::remove(tmp.c_str());
        return r;
    }
    // The temporary lies in the same folder, hence on the same file system, where rename replaces
    // the old file in one step.
    if (std::rename(tmp.c_str(), fileName) != 0) {
        std::remove(tmp.c_str());
        return kErrFile;
    }
    return kOk;
}

}  // namespace pixkit

// Packed DIB layout, header builders, DVKImageSize, .bmp files and the
// trace-image dumps.
#include "Dib.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "services/QxTrace.h"

namespace qx::img {

uint16_t g_traceCounterShared = 0;

namespace {
// Number of signature bytes expected behind the pixel rows, 0 for none. It is shared by the whole
// process and atomic, so it can be set on one thread while another saves; SaveDIBimage reads it
// once per call so its size check and its write agree.
std::atomic<uint32_t> g_signatureBlockBytes{0};

bool KnownDepth(int32_t bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32; }

int64_t RoundUp4(int64_t bytes) { return (bytes + 3) / 4 * 4; }
}  // namespace

// Rounds the row up to whole bytes first and then to a multiple of 4. Ten pixels at 1 bit need 2
// bytes and give a stride of 4; five pixels at 24 bits need 15 and give 16. An unknown depth or a
// width out of range yields -1, which callers must test before multiplying.
int32_t DibStride(int32_t bitsPerPixel, int32_t width) {
    if (!KnownDepth(bitsPerPixel) || width < 0 || width > kDibMaxSide) {
        return -1;
    }
    return static_cast<int32_t>(RoundUp4((static_cast<int64_t>(width) * bitsPerPixel + 7) / 8));
}

// The 0 for other depths covers 24 and 32 bits as well as unknown ones, so it says nothing about
// whether a depth is valid; DibStride decides that.
uint32_t DibPaletteEntries(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

// Also the offset of the first pixel row in a packed DIB: 48 at 1 bit, 104 at 4, 1064 at 8 and 40
// at 24.
uint32_t DibHeaderBytes(int32_t bitsPerPixel) {
    return static_cast<uint32_t>(sizeof(BITMAPINFOHEADER)) + 4u * DibPaletteEntries(bitsPerPixel);
}

// The view only points into the caller's memory and owns nothing, so it must not outlive the
// block. Bad arguments give an empty view instead of an error code.
DibView MakeDibView(void *pixels, int32_t width, int32_t height, int32_t bitsPerPixel) {
    const int32_t stride = DibStride(bitsPerPixel, width);
    if (pixels == nullptr || stride < 0 || height < 0 || height > kDibMaxSide) {
        return {};
    }
    return DibView{static_cast<uint8_t *>(pixels), width, height, stride, bitsPerPixel};
}

DibView DibViewOf(const void *image) {
    if (image == nullptr) {
        return {};
    }
    const BITMAPINFOHEADER *h = DibHeader(image);
    // A larger info header, compressed rows or a negative height (rows stored top-down) all give
    // an empty view, because the pixel offset and row order used below hold only for the plain
    // form.
    if (h->biSize != sizeof(BITMAPINFOHEADER) || h->biCompression != BI_RGB || h->biHeight < 0) {
        return {};
    }
    // The view carries a writable pointer even though the image came in as const, so a caller that
    // was handed a const image must only read through it.
    auto *block = static_cast<uint8_t *>(const_cast<void *>(image));
    DibView v = MakeDibView(block + DibHeaderBytes(h->biBitCount), h->biWidth, h->biHeight, h->biBitCount);
    // The header alone could claim more rows than the block holds, so the claimed size is compared
    // with the real one. That is possible only for pointers QxGlobalIsLive recognises; for others
    // the header's figures stand.
    if (v && QxGlobalIsLive(image) && GlobalSize(const_cast<void *>(image)) < DibHeaderBytes(v.bitsPerPixel) + v.pixelBytes()) {
        return {};
    }
    return v;
}

// The new block belongs to the caller. The spare bytes lie behind the last row and are not
// described in the header.
HGLOBAL AllocateDib(int32_t bitsPerPixel, int32_t width, int32_t height, int32_t dpi, size_t spare) {
    const int32_t stride = DibStride(bitsPerPixel, width);
    // 32 bits has a valid stride but no header builder here; it would fall into the default case
    // below and be labelled as 24 bits.
    if (stride < 0 || bitsPerPixel == 32 || height < 0 || height > kDibMaxSide) {
        return nullptr;
    }
    const size_t bytes = DibHeaderBytes(bitsPerPixel) + static_cast<size_t>(stride) * height + spare;
    // GPTR zeroes the memory. The rows and spare bytes therefore start at 0, and so do the
    // resolution fields when the builder doesn't know the dpi.
    HGLOBAL block = GlobalAlloc(GPTR, bytes);
    if (block == nullptr) {
        return nullptr;
    }
    switch (bitsPerPixel) {
    case 1: BuildDIBHeaderBW(block, width, height, dpi); break;
    case 4: BuildDIBHeader16Gray(block, width, height, dpi); break;
    case 8: BuildDIBHeader256Gray(block, width, height, dpi); break;
    default: BuildDIBHeaderColor(block, width, height, dpi); break;
    }
    return block;
}

void SetDibSignatureBlockBytes(uint32_t bytes) { g_signatureBlockBytes = bytes; }
uint32_t DibSignatureBlockBytes() { return g_signatureBlockBytes; }

// ---- trace-image dumps ------------------------------------------------------

namespace {

// The folder of this module, found once at load: asking the loader per
// document would block a run thread for good while an unload (holding the
// loader) waits for that thread.
struct ModuleFolder {
    // An empty string means the folder could not be determined, and SaveTraceImage then writes
    // nothing.
    char folder[MAX_PATH * 4] = {};
    ModuleFolder() {
        if (QxModuleFolder(reinterpret_cast<const void *>(&SaveDIBimage), folder, sizeof folder) == 0)
            folder[0] = '\0';
    }
} const g_moduleFolder;

}  // namespace

int SaveTraceImage(const void *image, TraceFolder folder, const char *fileName) {
    if (image == nullptr || fileName == nullptr) {
        return 0;
    }
    const char *library = g_moduleFolder.folder;
    if (library[0] == '\0') {
        return 0;
    }
    // The 32 extra bytes hold the slash, the longer folder name and the terminator, 18 bytes
    // together, so this path cannot be cut short.
    char dir[sizeof g_moduleFolder.folder + 32];
    std::snprintf(dir, sizeof dir, "%s/%s", library,
                  folder == TraceFolder::UltraViolet ? "DvkTraceImagesUV" : "DvkTraceImages");
    // The folder is the only switch: without it nothing is written.
    struct stat st {};
    // Looked up again on each call, so creating or removing the folder takes effect while the
    // process runs.
    if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        return 0;
    }
    char path[sizeof dir + 256];
    // snprintf returns the length it wanted to write. A shortened path would name a different
    // file, so it counts as a failure.
    if (std::snprintf(path, sizeof path, "%s/%s", dir, fileName) >= static_cast<int>(sizeof path)) {
        return 0;
    }
    return SaveDIBimage(image, path);
}

// Kind "page" with number 7 becomes "page_0007.bmp". Four digits is a minimum: 12345 is written in
// full.
int SaveTraceImage(const void *image, TraceFolder folder, const char *kind, uint16_t number) {
    char name[256];
    if (kind == nullptr || std::snprintf(name, sizeof name, "%s_%04d.bmp", kind, number) >= static_cast<int>(sizeof name)) {
        return 0;
    }
    return SaveTraceImage(image, folder, name);
}

}  // namespace qx::img

using namespace qx::img;

// ---- header builders -----------------------------------------------------------

namespace {
// The order matters: BuilderPelsPerMeter uses kind >= kBuilder16 to mean the two grey builders.
enum BuilderKind { kBuilderBW, kBuilderColor, kBuilder16, kBuilder256 };

// Pixels per metre a builder writes for a dpi, 0 when the dpi is not in its
// table (the resolution fields are then left as they are).
int32_t BuilderPelsPerMeter(BuilderKind kind, int32_t dpi) {
    switch (dpi) {
    case 100: return kPelsPerMeter100;
    case 200: return kPelsPerMeter200;
    case 300: return kPelsPerMeter300;
    case 120: return kind >= kBuilder16 ? kPelsPerMeter120 : 0;
    case 240: return kind >= kBuilder16 ? kPelsPerMeter240 : 0;
    case 254: return kind == kBuilder256 ? kPelsPerMeter254 : 0;
    default: return 0;
    }
}

// Writes the header and grey palette only and leaves the pixel rows alone, so it serves both fresh
// blocks and images converted in place. The block must have room for DibHeaderBytes(bits).
void BuildHeader(void *block, BuilderKind kind, int32_t bits, int32_t width, int32_t height, int32_t dpi) {
    if (block == nullptr) {
        return;
    }
    BITMAPINFOHEADER *h = DibHeader(block);
    h->biSize = sizeof(BITMAPINFOHEADER);
    h->biWidth = width;
    h->biHeight = height;
    h->biPlanes = 1;
    h->biBitCount = static_cast<WORD>(bits);
    h->biCompression = BI_RGB;
    const int32_t stride = DibStride(bits, width);
    // A stride of -1 or a negative height must not reach the product. A total too large for the
    // 32-bit field is stored as 0 in the next step.
    const int64_t size = stride < 0 || height < 0 ? 0 : static_cast<int64_t>(stride) * height;
    h->biSizeImage = size > UINT32_MAX ? 0 : static_cast<DWORD>(size);
    // A dpi of 0 is in no table, which is how the in-place conversions keep the resolution already
    // in the header.
    if (const int32_t ppm = BuilderPelsPerMeter(kind, dpi)) {
        h->biXPelsPerMeter = ppm;
        h->biYPelsPerMeter = ppm;
    }
    h->biClrUsed = 0;
    h->biClrImportant = 0;
    auto *palette = reinterpret_cast<RGBQUAD *>(static_cast<uint8_t *>(block) + sizeof(BITMAPINFOHEADER));
    const uint32_t entries = DibPaletteEntries(bits);
    const uint32_t step = entries > 1 ? 255u / (entries - 1) : 0;  // 255, 17, 1
    // The ramp runs from black to white at each depth, the last entry being 255 (15 * 17 at 4
    // bits), so a higher pixel value is a lighter one.
    for (uint32_t i = 0; i < entries; ++i) {
        const auto v = static_cast<BYTE>(i * step);
        palette[i] = RGBQUAD{v, v, v, 0};
    }
}
}  // namespace

void BuildDIBHeaderBW(void *block, int32_t width, int32_t height, int32_t dpi) {
    BuildHeader(block, kBuilderBW, 1, width, height, dpi);
}
void BuildDIBHeaderColor(void *block, int32_t width, int32_t height, int32_t dpi) {
    BuildHeader(block, kBuilderColor, 24, width, height, dpi);
}
void BuildDIBHeader16Gray(void *block, int32_t width, int32_t height, int32_t dpi) {
    BuildHeader(block, kBuilder16, 4, width, height, dpi);
}
void BuildDIBHeader256Gray(void *block, int32_t width, int32_t height, int32_t dpi) {
    BuildHeader(block, kBuilder256, 8, width, height, dpi);
}

// ---- DVKImageSize ---------------------------------------------------------------

extern "C" QXAPI int DVKImageSize(HANDLE hImage, LONG *size) {
    if (hImage == nullptr) {
        return kReplyNoImage;
    }
    if (size == nullptr) {
        return kReplyNoSizePointer;
    }
    // biSizeImage is taken as stored. An 8-bit image of 100 x 50 from the builder gives 1064 +
    // 5000 = 6064; signature bytes behind the rows are not counted.
    const BITMAPINFOHEADER *h = DibHeader(hImage);
    const int32_t bits = h->biBitCount;
    // An unsupported depth, 32 bits included, is no error here: the reply is still kReplyOk and
    // the size of 0 is what tells the caller.
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) {
        *size = 0;
        return kReplyOk;
    }
    *size = static_cast<LONG>(DibHeaderBytes(bits) + h->biSizeImage);
    return kReplyOk;
}

// ---- .bmp files -------------------------------------------------------------------

namespace {
// unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The copy avoids reading through a misaligned pointer: in the file, a DWORD such as the one at
// offset 10 does not lie on a 4-byte boundary.
template <typename T>
T ReadLe(const uint8_t *p) {
    T v{};
    std::memcpy(&v, p, sizeof v);  // x86-64 and the file are both little-endian
    return v;
}
}  // namespace

int SaveDIBimage(const void *image, const char *path) {
    const DibView v = DibViewOf(image);
    if (!v || path == nullptr) {
        return 0;
    }
    const uint32_t palette = 4u * DibPaletteEntries(v.bitsPerPixel);
    const uint32_t signature = DibSignatureBlockBytes();
    const uint64_t pixels = v.pixelBytes();
    // The signature bytes are written straight from behind the rows, so a block too short to hold
    // them is refused rather than read past its end.
    if (signature != 0 && QxGlobalIsLive(image) &&
        GlobalSize(const_cast<void *>(image)) < sizeof(BITMAPINFOHEADER) + palette + pixels + signature) {
        return 0;
    }
    const uint64_t fileSize = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + palette + pixels + signature;
    // bfSize is a 32-bit field and could not hold a larger total.
    if (fileSize > UINT32_MAX) {
        return 0;
    }
    File f(std::fopen(path, "wb"));
    if (!f) {
        return 0;
    }
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;  // "BM"
    fh.bfSize = static_cast<DWORD>(fileSize);
    fh.bfOffBits = static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + palette);
    // The header goes out as it is stored: a signature covers its bytes, and
    // a biSizeImage of 0 is valid for uncompressed rows.
    const size_t blockBytes = sizeof(BITMAPINFOHEADER) + palette + pixels + signature;
    bool whole = std::fwrite(&fh, sizeof fh, 1, f.get()) == 1 &&
                 std::fwrite(image, 1, blockBytes, f.get()) == blockBytes;
    // fclose flushes the last buffered data and can fail, for example on a full disk, so its
    // result counts too. release() keeps the File from closing the handle again. A failed write
    // leaves the partial file in place.
    return std::fclose(f.release()) == 0 && whole ? 1 : 0;
}

// Reads the whole file, checks it, and repacks it as a 40-byte header, full palette and rows, the
// layout DibViewOf expects. The handle stays null unless the reply is kReplyOk; the block then
// belongs to the caller.
extern "C" QXAPI int DVKLoadDIBimage(LPCSTR path, HANDLE *hImage) {
    if (hImage == nullptr) {
        return kReplyNoImage;
    }
    *hImage = nullptr;
    if (path == nullptr) {
        return kReplyFileOpen;
    }
    // Read-only: loading never needs write access to the file.
    File f(std::fopen(path, "rb"));
    struct stat st {};
    if (!f || fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        return kReplyFileOpen;
    }
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    constexpr uint64_t kHeaders = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    // Far beyond any scanned document; the whole file is read into memory.
    constexpr uint64_t kMaxFile = uint64_t{1} << 30;
    // The lower limit of 54 bytes is what allows the fixed header offsets below to be read.
    if (fileSize < kHeaders || fileSize > kMaxFile) {
        return kReplyFileOpen;
    }
    std::unique_ptr<uint8_t, decltype(&std::free)> file(static_cast<uint8_t *>(std::malloc(fileSize)), &std::free);
    if (!file) {
        return kReplyNoMemory;
    }
    if (std::fread(file.get(), 1, fileSize, f.get()) != fileSize) {
        return kReplyFileOpen;
    }
    f.reset();
    const uint8_t *p = file.get();

    // Every size and offset is checked against the file before it is used.
    const uint32_t offBits = ReadLe<DWORD>(p + 10);
    const uint32_t infoSize = ReadLe<DWORD>(p + 14);
    BITMAPINFOHEADER ih;
    std::memcpy(&ih, p + sizeof(BITMAPFILEHEADER), sizeof ih);
    const int32_t bits = ih.biBitCount;
    // An info header longer than 40 bytes is accepted, since it starts with the same fields; the
    // excess is skipped through paletteAt.
    if (ReadLe<WORD>(p) != 0x4D42 || infoSize < sizeof(BITMAPINFOHEADER) ||
        infoSize > fileSize - sizeof(BITMAPFILEHEADER) || ih.biPlanes != 1 || ih.biCompression != BI_RGB ||
        ih.biWidth <= 0 || ih.biHeight <= 0 || !KnownDepth(bits)) {
        return kReplyFileOpen;
    }
    // Used only for the range checks and the row arithmetic; no pixels are read through this view.
    const DibView shape = MakeDibView(file.get(), ih.biWidth, ih.biHeight, bits);
    if (!shape) {
        return kReplyFileOpen;
    }
    const uint32_t entries = DibPaletteEntries(bits);
    // A biClrUsed of 0 stands for the full palette. At 24 and 32 bits there is no palette to copy
    // and the field is ignored.
    const uint32_t fileEntries = entries != 0 && ih.biClrUsed != 0 ? ih.biClrUsed : entries;
    const uint64_t paletteAt = sizeof(BITMAPFILEHEADER) + static_cast<uint64_t>(infoSize);
    const uint64_t pixels = shape.pixelBytes();
    // The order counts: offBits > fileSize is ruled out before the subtraction, which would
    // otherwise wrap. Limiting fileEntries to entries keeps the palette copy inside the new header
    // area.
    if (fileEntries > entries || paletteAt + 4ull * fileEntries > offBits || offBits > fileSize ||
        pixels > fileSize - offBits) {
        return kReplyFileOpen;
    }
    // Bytes behind the rows (an image signature block) travel with the image.
    const uint64_t trailing = fileSize - offBits - pixels;
    // Room is made for the full palette even if the file's is shorter. With 10 colours at 4 bits
    // the file's rows may start at 94, but in memory they start at 104 and the six missing entries
    // stay zero.
    const uint32_t head = DibHeaderBytes(bits);
    HGLOBAL block = GlobalAlloc(GPTR, head + pixels + trailing);
    if (block == nullptr) {
        return kReplyNoMemory;
    }
    auto *out = static_cast<uint8_t *>(block);
    ih.biSize = sizeof(BITMAPINFOHEADER);
    ih.biSizeImage = static_cast<DWORD>(pixels);
    ih.biClrUsed = 0;
    ih.biClrImportant = 0;
    std::memcpy(out, &ih, sizeof ih);
    std::memcpy(out + sizeof ih, p + paletteAt, 4ull * fileEntries);
    // Rows and trailing bytes are adjacent in the file, so one copy moves both. A gap between
    // palette and rows is dropped.
    std::memcpy(out + head, p + offBits, pixels + trailing);
    *hImage = block;
    return kReplyOk;
}

// Millimetres (unit 10; -1 for the margin defaults) or inches (20) to
// pixels at the image's resolution; x ends up from the left.
void ConvertFromMMtoPixel(HANDLE image, int16_t unit, float *x, float *y, float *width, float *height) {
    if (image == nullptr || !x || !y || !width || !height) return;
    const auto *h = DibHeader(image);
    // Needed for the final flip: x comes in measured from the right edge. At 200 dpi, 1600 pixels
    // wide, x = 1 and width = 2 inches become 200 and 400, and x ends as 1600 - 600 = 1000.
    const float imageWidth = static_cast<float>(h->biWidth);
    float dpi = 0, margin = 0;
    // Only these three stored values are matched. At another resolution dpi stays 0, nothing is
    // scaled, and only the flip of x takes place.
    switch (h->biXPelsPerMeter) {
    case qx::img::kPelsPerMeter100: dpi = 100; margin = 16; break;
    case qx::img::kPelsPerMeter200: dpi = 200; margin = 32; break;
    case qx::img::kPelsPerMeter300: dpi = 300; margin = 48; break;
    default: break;
    }
    if (unit != 10 && unit != 20) return;
    // x is converted before width because the default width depends on it. At 100 dpi and 800
    // pixels, -1 for both gives x = 16 and width = 800 - 16 - 16 = 768.
    if (dpi != 0 && unit == 10) {
        *x = *x == -1.0f ? margin : *x * dpi / 25.4f;
        *width = *width == -1.0f ? imageWidth - *x - margin : *width * dpi / 25.4f;
        *y = *y * dpi / 25.4f;
        *height = *height == 10.5f ? 42.0f : *height * dpi / 25.4f;
    } else if (dpi != 0) {
        *x *= dpi;
        *y *= dpi;
        *width *= dpi;
        *height *= dpi;
    }
    *x = imageWidth - (*width + *x);
    TraceText("ConvertFromMMtoPixel -*- Curr_pos_x = %f, Curr_pos_y = %f, Curr_sizeW = %f, Curr_sizeH = %f", *x, *y,
              *width, *height);
}

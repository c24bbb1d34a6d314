// The C exports: argument checks, result conventions, hand-over of results
// in global memory, the ResizeImage trace and the preview library binding.
#include "Pixkit.h"

#include "PixkitCodecs.h"
#include "PixkitImage.h"
#include "PixkitOps.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pixkit;

namespace {

// LoadDIBimage answers this for every refusal it makes itself; only a failed allocation or an
// exception gives another code.
constexpr int kLoadFailed = -49;
constexpr size_t kAdjustSlack = 10000;  // callers append a signature block behind the pixels
constexpr size_t kDibSlack = 4096;
// The limit is inclusive: a file of exactly 2 GiB still passes the size test.
constexpr off_t kMaxBmpFile = off_t(1) << 31;

// Keeps C++ exceptions from crossing the C boundary by turning them into result codes. The
// callable must deduce a single return type, which is why the lambdas below wrap the codes in
// int(...) where they also return an int variable.
template <typename F>
int guarded(F &&f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc &) {
        return kErrNoMemory;
    } catch (...) {
        return kErrEncode;
    }
}

// Copies the result into a new movable global block that the caller then owns. The byte count has
// to fit the int32_t handed back, so larger results are refused before anything is allocated. The
// buffer and size outputs are written only on success, and size may be null.
int handOver(const uint8_t *data, size_t bytes, HANDLE *buffer, int32_t *size) {
    if (bytes > 0x7FFFFFFF)
        return kErrFormat;
    HGLOBAL mem = GlobalAlloc(GHND, bytes);
    if (!mem)
        return kErrNoMemory;
    std::memcpy(GlobalLock(mem), data, bytes);
    GlobalUnlock(mem);
    *buffer = mem;
    if (size)
        *size = int32_t(bytes);
    return kOk;
}

int handOver(const Bytes &data, HANDLE *buffer, int32_t *size) { return handOver(data.data(), data.size(), buffer, size); }

// Creates or truncates the file, so call it only once the data is complete. A failed write leaves
// a partial file behind.
int writeBytes(const char *fileName, const uint8_t *data, size_t bytes) {
    FILE *f = std::fopen(fileName, "wb");
    if (!f)
        return kErrFile;
    const bool ok = std::fwrite(data, 1, bytes, f) == bytes;
    // fclose stands first in the condition so that the file is closed even after a short write.
    // Its result counts too, because buffered bytes may only reach the disk, and fail there, at
    // the close.
    return (std::fclose(f) == 0 && ok) ? kOk : kErrFile;
}

// A JPEG of the DIB handed to `take` straight from the encoder's buffer.
template <typename Take>
int withJpeg(HANDLE hImage, int quality, const void *comment, size_t commentLength, Take take) {
    const uint8_t *data = nullptr;
    size_t bytes = 0;
    // A null comment forces the length to 0, so a stray length from the caller never goes with a
    // null pointer.
    int r = encodeJpegDib(hImage, quality, static_cast<const uint8_t *>(comment), comment ? commentLength : 0, &data,
                          &bytes);
    // The bytes still belong to the encoder's per-thread buffer here. The callback must write or
    // copy them before it returns and must not start another JPEG on this thread.
    if (r == kOk)
        r = take(data, bytes);
    // Has to follow the callback, as it may free the very buffer the callback reads. It also runs
    // when the encoding failed, since the buffer may have grown by then.
    releaseLargeJpegBuffer();
    return r;
}

// ---- trace (ResizeImage only) ------------------------------------------------------

struct Trace {
    // Only zero or non-zero matters to the code here: 0 is off, and traceSettings stores 10 for
    // on.
    int mode = 0;
    std::string path;
};

// Set once when the library is loaded: tracing is on while a "PixkitTrace"
// folder stands beside the library.
Trace traceSettings() {
    Trace t;
    char folder[MAX_PATH];
    // The address of this function identifies the library whose folder is wanted. If no folder
    // comes back, the default Trace is returned and tracing stays off.
    if (QxModuleFolder(reinterpret_cast<const void *>(&traceSettings), folder, sizeof folder) == 0)
        return t;
    const std::string dir = std::string(folder) + "/PixkitTrace";
    if (GetFileAttributesA(dir.c_str()) != INVALID_FILE_ATTRIBUTES) {
        t.mode = 10;
        t.path = dir + "/PixkitTrace.txt";
    }
    return t;
}

// Filled during static initialisation and only read afterwards, so creating or removing the folder
// while the library is loaded does not switch tracing.
Trace g_trace = traceSettings();

// Opens, appends and closes the file for each line, so lines already written survive a crash of
// the host. A file that cannot be opened drops the line silently and never affects the traced
// call. Entry lines start with a blank line to set calls apart, and their parameter is a constant
// 0.
void traceLine(const char *text, bool entry) {
    if (g_trace.mode == 0)
        return;
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    SYSTEMTIME st;
    GetLocalTime(&st);
    char date[32], stamp[64];
    // Adding 11 modulo 12 maps month 1 to index 0 and month 12 to index 11, and keeps even a month
    // of 0 inside the table. The day is padded with a space, so the text has a fixed 15
    // characters, as in "Jan  5 09:07:03".
    std::snprintf(date, sizeof date, "%s %2u %02u:%02u:%02u", months[(st.wMonth + 11) % 12], unsigned(st.wDay),
                  unsigned(st.wHour), unsigned(st.wMinute), unsigned(st.wSecond));
    char year[8];
    std::snprintf(year, sizeof year, "%u", unsigned(st.wYear));
    // The precision of 15 takes exactly the date text built above. Milliseconds are not padded: 7
    // ms prints as ".7".
    std::snprintf(stamp, sizeof stamp, "%.15s.%hu %4s", date, st.wMilliseconds, year);
    FILE *f = std::fopen(g_trace.path.c_str(), "at");
    if (!f)
        return;
    if (entry)
        std::fprintf(f, "\n%s - Function called %s, Parameter = %d\n", stamp, text, 0);
    else
        std::fprintf(f, "%s - %s\n", stamp, text);
    std::fclose(f);
}

// Checks the mode before formatting, so a disabled trace costs no snprintf. Text beyond 255
// characters is cut off.
template <typename... A>
void tracef(const char *fmt, A... args) {
    if (g_trace.mode == 0)
        return;
    char text[256];
    std::snprintf(text, sizeof text, fmt, args...);
    traceLine(text, false);
}


// ---- saves ---------------------------------------------------------------------------

template <typename Encode>
int encodeDib(HANDLE hImage, Encode encode, Bytes &out) {
    // The encoder runs only on a DIB that was converted successfully; otherwise the conversion's
    // code is passed on and out stays empty.
    Bitmap b;
    const int r = bitmapFromDib(hImage, b);
    return r == kOk ? encode(b, out) : r;
}

// The whole image is encoded in memory before the file is touched, so a bad DIB or a failed
// encoding leaves an existing file as it was.
template <typename Encode>
int saveToFile(HANDLE hImage, const char *fileName, Encode encode) {
    if (!fileName)
        return kErrParam;
    Bytes out;
    const int r = encodeDib(hImage, encode, out);
    return r == kOk ? writeWholeFile(fileName, out) : r;
}

// Like saveToFile, but the encoded bytes go to handOver; on failure the caller's handle is left
// unchanged.
template <typename Encode>
int saveToMemory(HANDLE hImage, HANDLE *buffer, int32_t *size, Encode encode) {
    if (!buffer)
        return kErrParam;
    Bytes out;
    const int r = encodeDib(hImage, encode, out);
    return r == kOk ? handOver(out, buffer, size) : r;
}

int tiffPage(HANDLE hImage, int type, int quality, TiffPageData &page) {
    Bitmap b;
    if (int r = bitmapFromDib(hImage, b); r != kOk)
        return r;
    return encodeTiffPage(b, type, quality, page);
}

// ---- preview library -----------------------------------------------------------------

using DisplayFn = int (*)(HWND, HINSTANCE, void *, const char *, const char *, int, int, int, int, int, int, int,
                          int, HWND *, HWND *);
using UpdateFn = int (*)(void *, void *, const char *, const char *, HWND, HWND);
// Loaded on first use and never freed. JPG_Img_Update also reads it as the sign that a display
// call has got as far as loading the library.
HMODULE g_view = nullptr;
DisplayFn g_display = nullptr;
UpdateFn g_update = nullptr;

// Succeeds only with both entry points found. After a partial failure the next call repeats the
// lookups but keeps the library handle it already has.
bool bindView() {
    if (g_display && g_update)
        return true;
    if (!g_view)
        g_view = LoadLibraryA("PixkitView.dll");
    if (!g_view)
        return false;
    // The casts are unchecked, so DisplayFn and UpdateFn must match the parameter lists of the
    // preview exports exactly. Change both sides together.
    g_display = reinterpret_cast<DisplayFn>(GetProcAddress(g_view, "PixkitViewDisplay"));
    g_update = reinterpret_cast<UpdateFn>(GetProcAddress(g_view, "PixkitViewUpdate"));
    return g_display && g_update;
}

}  // namespace

namespace {

// Common frame of the brightness, contrast and rotation exports: unpack the DIB, let op change the
// bitmap in place, pack the result into a new block. newImage is written only on success.
template <typename Op>
int adjust(HANDLE hImage, HANDLE *newImage, Op op) {
    int r = guarded([&] {
        if (!newImage)
            return 0;
        Bitmap b;
        if (bitmapFromDib(hImage, b) != kOk || op(b) != kOk)
            return 0;
        const size_t header = sizeof(BITMAPINFOHEADER) + b.palette.size() * 4;
        // Header, palette and slack together make up 10000 bytes. A 24-bit image without a palette
        // has a 40-byte header and gets 9960 bytes of slack; with 256 palette entries the header
        // part is 1064 and the slack 8936. The comparison keeps the unsigned subtraction from
        // wrapping.
        HGLOBAL dib = dibFromBitmap(b, kAdjustSlack > header ? kAdjustSlack - header : 0);
        if (!dib)
            return int(kErrNoMemory);
        *newImage = dib;
        return int(kOk);
    });
    // These exports report any failure other than lack of memory as 0, including the kErrEncode
    // that guarded makes from an unexpected exception.
    return r == kOk || r == kErrNoMemory ? r : 0;
}

}  // namespace

extern "C" {

// ---- JPEG ---------------------------------------------------------------------------------

PIXKIT_API int DIBtoJPEGwithComment(HANDLE hImage, int quality, const char *fileName, const void *comment,
                                    uint16_t commentLength) {
    return guarded([&] {
        if (!fileName)
            return int(kErrParam);
        // The file is opened inside the callback, so only after the encoding has succeeded.
        const int r = withJpeg(hImage, quality, comment, commentLength,
                               [&](const uint8_t *data, size_t bytes) { return writeBytes(fileName, data, bytes); });
        // The file export reports success as 0, whereas DIB_to_JPEG_memory passes kOk through.
        // Callers depend on the difference, so keep the two conventions apart.
        return r == kOk ? 0 : r;
    });
}

PIXKIT_API int DIB_to_JPEG(HANDLE hImage, int quality, const char *fileName) {
    return DIBtoJPEGwithComment(hImage, quality, fileName, nullptr, 0);
}

PIXKIT_API int DIB_to_JPEG_memory(HANDLE hImage, int quality, HANDLE *buffer, int32_t *size) {
    return guarded([&] {
        if (!buffer)
            return int(kErrParam);
        return withJpeg(hImage, quality, nullptr, 0,
                        [&](const uint8_t *data, size_t bytes) { return handOver(data, bytes, buffer, size); });
    });
}

// ---- TIFF ------------------------------------------------------------------------------------

PIXKIT_API int DIBtoTIFFwithComment(HANDLE hImage, const char *fileName, int type, int quality, int saveMode,
                                    int pageNumber, const void *comment, uint16_t commentLength) {
    return guarded([&] {
        if (!fileName)
            return int(kErrParam);
        TiffPageData page;
        // The page is encoded completely before saveTiffFile runs, so an unusable DIB or type
        // cannot disturb an existing multi-page file.
        int r = tiffPage(hImage, type, quality, page);
        if (r != kOk)
            return r;
        // Must come before the page is moved into saveTiffFile.
        TiffSetDescription(page, static_cast<const uint8_t *>(comment), comment ? commentLength : 0);
        r = saveTiffFile(fileName, std::move(page), saveMode, pageNumber);
        // encodeTiffPage marks its page with NewSubfileType 2, and after a save the new page may
        // be the file's first, which is to carry 0. The result is ignored: the image is already
        // saved, so the call still counts as a success.
        if (r == kOk)
            clearNewSubfileTypeInFile(fileName);
        return r;
    });
}

PIXKIT_API int DIB_to_TIFF_Ex(HANDLE hImage, const char *fileName, int type, int quality, int saveMode,
                              int pageNumber) {
    return DIBtoTIFFwithComment(hImage, fileName, type, quality, saveMode, pageNumber, nullptr, 0);
}

PIXKIT_API int DIB_to_TIFF(HANDLE hImage, const char *fileName, int type, int saveMode, int pageNumber) {
    // Only type 8 gets the medium factor 128. Type 11 is saved as JPEG too, but through this
    // export it gets factor 2, the best quality.
    return DIB_to_TIFF_Ex(hImage, fileName, type, type == kTiffJpegAsked ? 128 : 2, saveMode, pageNumber);
}

PIXKIT_API int DIB_to_TIFF_memory(HANDLE hImage, int type, int quality, int saveMode, int pageNumber,
                                  HANDLE *buffer, int32_t *size) {
    (void)saveMode;
    (void)pageNumber;  // a memory image holds the one page
    return guarded([&] {
        return saveToMemory(hImage, buffer, size, [&](const Bitmap &b, Bytes &out) {
            TiffPageData page;
            const int r = encodeTiffPage(b, type, quality, page);
            if (r == kOk) {
                // Lays out a one-page file in memory, then gives its first directory the same
                // NewSubfileType correction as the file export. The order matters, because the
                // correction finds the entry through the finished header.
                out = TiffLayOut({page}, kPixkitTiffOrder);
                clearNewSubfileType(out.data(), out.size());
            }
            return r;
        });
    });
}

// ---- PNG ----------------------------------------------------------------------------------------

PIXKIT_API int DIB_to_PNG(HANDLE hImage, int quality, int saveMode, int pageNumber, const char *fileName) {
    (void)saveMode;
    (void)pageNumber;  // a PNG holds one image
    return guarded([&] {
        const int r =
            saveToFile(hImage, fileName, [&](const Bitmap &b, Bytes &out) { return encodePng(b, quality, out); });
        // As with the JPEG and unlike DIB_to_PNG_memory, the file export turns kOk into 0.
        return r == kOk ? 0 : r;
    });
}

PIXKIT_API int DIB_to_PNG_memory(HANDLE hImage, int quality, int saveMode, int pageNumber, HANDLE *buffer,
                                 int32_t *size) {
    (void)saveMode;
    (void)pageNumber;
    return guarded([&] {
        return saveToMemory(hImage, buffer, size,
                            [&](const Bitmap &b, Bytes &out) { return encodePng(b, quality, out); });
    });
}

// ---- operations ----------------------------------------------------------------------------------

PIXKIT_API int Convert_to_BW(HANDLE hImage, HANDLE *bwImage, uint32_t flags) {
    return guarded([&] {
        if (!bwImage)
            return int(kErrParam);
        Bitmap b, m;
        int r = bitmapFromDib(hImage, b);
        // Bit 0 is set whatever the caller passes, so flags 4 reaches the conversion as 5.
        if (r == kOk)
            r = convertToBitonal(b, flags | 1u, m);
        if (r != kOk)
            return r;
        HGLOBAL dib = dibFromBitmap(m, kDibSlack);
        if (!dib)
            return int(kErrNoMemory);
        *bwImage = dib;
        return int(kOk);
    });
}


PIXKIT_API int BrightnessImage(HANDLE hImage, HANDLE *newImage, int change) {
    return adjust(hImage, newImage, [&](Bitmap &b) { return changeBrightness(b, change); });
}

PIXKIT_API int ImageContrast(HANDLE hImage, HANDLE *newImage, int change) {
    return adjust(hImage, newImage, [&](Bitmap &b) { return changeContrast(b, change); });
}

// Takes the angle in hundredths of a degree, so 4500 is 45 degrees. rotateBitmap fills a second
// bitmap, which is moved back into b because adjust packs b; on failure b is left alone and the
// code goes to adjust.
PIXKIT_API int RotateImageEx(HANDLE hImage, HANDLE *newImage, int hundredths) {
    return adjust(hImage, newImage, [&](Bitmap &b) {
        Bitmap turned;
        const int r = rotateBitmap(b, hundredths, turned);
        if (r == kOk)
            b = std::move(turned);
        return r;
    });
}

// The remainder keeps its sign: 450 degrees become 90 and then 9000 hundredths, -450 become -9000.
// The product therefore stays within 35900 either way.
PIXKIT_API int RotateImage(HANDLE hImage, HANDLE *newImage, int degrees) {
    // Whole turns drop out first so that the hundredths fit an int.
    return RotateImageEx(hImage, newImage, int((int64_t(degrees) % 360) * 100));
}

// Scales the image from its stored horizontal resolution to dpi, with the same factor on both
// sides.
PIXKIT_API int ResizeImage(HANDLE hImage, int dpi, HANDLE *newImage) {
    // Cleared before anything can fail, so the caller finds null after an error; the adjust
    // exports leave their output unchanged instead.
    if (newImage)
        *newImage = nullptr;
    traceLine("ResizeImage( ini )", true);
    traceLine("ResizeImage( 1 )", false);
    tracef("ResizeImage( 2 ) pImage = %#" PRIxPTR, reinterpret_cast<uintptr_t>(hImage));
    const int result = guarded([&] {
        if (!newImage)
            return int(kErrParam);
        Bitmap b;
        int r = bitmapFromDib(hImage, b);
        tracef("ResizeImage() - L_ConvertFromDIB( nRet = %d )", r);
        if (r != kOk)
            return r;
        // Single precision, truncated; sizes out of range are refused before
        // they are turned into integers.
        const float source = float(dpiFromPpm(b.xppm));
        // At 200 dpi stored and 100 asked the factor is 0.5, so 2001 by 1000 pixels become 1000 by
        // 500, the half pixel being cut off. A stored resolution of 0 gives infinity or NaN here,
        // which the range test below turns away.
        const float f = float(dpi) / source;
        const float wf = float(b.width) * f, hf = float(b.height) * f;
        // Every comparison is false for NaN, so such values fail as well. Testing the floats first
        // matters, because converting one that does not fit an int is undefined behaviour.
        const bool fits = dpi > 0 && source > 0 && wf >= 1 && hf >= 1 && wf <= kMaxSide && hf <= kMaxSide;
        const int w = fits ? int(wf) : 0;
        const int h = fits ? int(hf) : 0;
        tracef("ResizeImage() - L_SizeBitmap( BitmapLead = %x, nWidth = %d, nHeight = %d )",
               unsigned(reinterpret_cast<uintptr_t>(&b)), w, h);
        Bitmap sized;
        r = fits ? resizeBitmap(b, w, h, sized) : int(kErrParam);
        tracef("ResizeImage() - L_SizeBitmap( nRet = %d )", r);
        if (r == kOk) {
            // Both axes take the new resolution, even if the source had a different vertical one.
            sized.xppm = sized.yppm = ppmFromDpi(dpi);
            HGLOBAL dib = dibFromBitmap(sized, kDibSlack);
            tracef("ResizeImage() - L_ConvertToDIB( nRet = %d )", dib ? 1 : 0);
            if (!dib)
                r = kErrNoMemory;
            *newImage = dib;
        }
        traceLine("ResizeImage() - L_FreeBitmap( )", false);
        return r;
    });
    // Written outside guarded, so a code that came from an exception is traced too.
    tracef("ResizeImage( end - nRet = %d)", result);
    return result;
}

PIXKIT_API int LoadDIBimage(const char *fileName, HANDLE *image) {
    return guarded([&] {
        if (!fileName || !image)
            return kLoadFailed;
        // Opened for reading and writing, as the file is taken over.
        const int fd = ::open(fileName, O_RDWR);
        // A file the caller may not write to is refused here, although only reading follows.
        if (fd < 0)
            return kLoadFailed;
        struct stat st {};
        const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        ::close(fd);
        // Directories, devices, empty files and files over the limit are refused before any memory
        // is reserved for them.
        if (!sized || st.st_size == 0 || st.st_size > kMaxBmpFile)
            return kLoadFailed;
        Bytes file;
        {
            FILE *f = std::fopen(fileName, "rb");
            if (!f)
                return kLoadFailed;
            file.resize(size_t(st.st_size));
            const size_t got = std::fread(file.data(), 1, file.size(), f);
            std::fclose(f);
            // Catches a file that became shorter between the fstat and the read.
            if (got != file.size())
                return kLoadFailed;
        }
        // Every size the header claims is checked against the file before a
        // byte of it is trusted.
        BITMAPFILEHEADER fh;
        BITMAPINFOHEADER ih;
        if (file.size() < sizeof fh + sizeof ih)
            return kLoadFailed;
        std::memcpy(&fh, file.data(), sizeof fh);
        std::memcpy(&ih, file.data() + sizeof fh, sizeof ih);
        if (fh.bfType != 0x4D42 || ih.biSize != sizeof ih || ih.biCompression != BI_RGB || ih.biPlanes != 1)
            return kLoadFailed;
        if (ih.biBitCount != 1 && ih.biBitCount != 4 && ih.biBitCount != 8 && ih.biBitCount != 24)
            return kLoadFailed;
        // A negative height marks rows stored top down. It is widened before the negation because
        // the smallest 32-bit value has no positive counterpart in 32 bits.
        const int64_t h = ih.biHeight < 0 ? -int64_t(ih.biHeight) : int64_t(ih.biHeight);
        if (ih.biWidth <= 0 || h == 0 || ih.biWidth > kMaxSide || h > kMaxSide)
            return kLoadFailed;
        // Four bytes per colour: 8 bytes at 1 bit, 64 at 4 bits, 1024 at 8 bits and none at 24
        // bits.
        const size_t palette = ih.biBitCount <= 8 ? (size_t(4) << ih.biBitCount) : 0;
        if (ih.biBitCount <= 8 && ih.biClrUsed > (1u << ih.biBitCount))
            return kLoadFailed;
        // The pixels must follow a full-sized colour table without a gap: offset 62 at 1 bit, 118
        // at 4, 1078 at 8 and 54 at 24. A file with a shortened table is refused, even if
        // biClrUsed says so.
        if (fh.bfOffBits != sizeof fh + sizeof ih + palette)
            return kLoadFailed;  // the block is read as a packed DIB
        // This is a minimum, so extra bytes after the pixels are accepted and copied along. The
        // limits on width and height checked above keep the product in range.
        if (file.size() < fh.bfOffBits + dibStride(ih.biWidth, ih.biBitCount) * size_t(h))
            return kLoadFailed;
        // Sized for the whole file although the file header is not copied; GHND zeroes the block,
        // so the surplus at its end reads as zeros.
        HGLOBAL mem = GlobalAlloc(GHND, file.size());
        if (!mem)
            return int(kErrNoMemory);
        std::memcpy(GlobalLock(mem), file.data() + sizeof fh, file.size() - sizeof fh);
        GlobalUnlock(mem);
        *image = mem;
        return 0;
    });
}

// ---- preview windows -------------------------------------------------------------------------------

PIXKIT_API int JPG_Img_Display(HWND owner, HINSTANCE instance, void *reserved, const char *frontFile,
                               const char *rearFile, int frontX, int frontY, int rearX, int rearY, int frontWidth,
                               int frontHeight, int rearWidth, int rearHeight, HWND *frontWindow,
                               HWND *rearWindow) {
    // Without a front name the preview library is not even loaded. Once it is loaded, it makes
    // this check itself, after first testing whether a window is already shown.
    if (!g_view && (!frontFile || !*frontFile))
        return -2;
    if (!bindView())
        return -1;
    // No guarded is needed around the call: the preview exports catch their own exceptions and
    // return -1.
    return g_display(owner, instance, reserved, frontFile, rearFile, frontX, frontY, rearX, rearY, frontWidth,
                     frontHeight, rearWidth, rearHeight, frontWindow, rearWindow);
}

PIXKIT_API int JPG_Img_Update(void *reserved1, void *reserved2, const char *frontFile, const char *rearFile,
                              HWND frontWindow, HWND rearWindow) {
    // The handle is tested first so that an update never loads the library by itself. With the
    // library bound but both windows closed, PixkitViewUpdate gives the same -2.
    if (!g_view || !bindView())
        return -2;  // no window was ever shown
    return g_update(reserved1, reserved2, frontFile, rearFile, frontWindow, rearWindow);
}

}  // extern "C"

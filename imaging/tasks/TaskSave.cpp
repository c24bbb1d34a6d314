// Image tasks: encodings in memory and saves to files, signed when image
// signing is on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "Dib.h"
#include "QxTiffLayout.h"
#include "services/QxTrace.h"
#include "Signature.h"
#include "TaskPixkit.h"
#include "Tasks.h"

using namespace qx::img;

namespace {

uint16_t g_dumpJpeg = 0;
uint16_t g_dumpPng = 0;
uint16_t g_dumpTiff = 0;

// The comment writers, looked up in the loaded image-file library at the
// first signed save.
std::atomic<PixJpegCommentFn> g_jpegComment{nullptr};
std::atomic<PixTiffCommentFn> g_tiffComment{nullptr};

// Files this kit extends (multi-page TIFF) are cheque images.
constexpr off_t kMaxExtendedFile = 512 * 1024 * 1024;

template <class F>
F CommentEntry(std::atomic<F> &slot, const char *name) {
    F f = slot.load();
    if (!f) {
        HMODULE pixkit = QxLibraryModule(QxLib::Pixkit);
        f = pixkit ? reinterpret_cast<F>(GetProcAddress(pixkit, name)) : nullptr;
        slot.store(f);
    }
    return f;
}

// Encoded bytes of one memory encoding; the block is freed with the holder.
struct Encoded {
    HANDLE buffer = nullptr;
    int32_t size = 0;
    ~Encoded() {
        if (buffer)
            GlobalFree(buffer);
    }
    const uint8_t *data() const { return static_cast<const uint8_t *>(buffer); }
};

// Writes the whole file through a temporary beside it, so that a failed
// write leaves neither a partial file nor a damaged old one.  A path that
// names an open file by its descriptor is already its caller's temporary
// file (and has no folder beside it): written in place.
bool WriteFileAtomically(const char *path, const uint8_t *data, size_t size) {
    const bool inPlace = std::strncmp(path, "/proc/self/fd/", 14) == 0;
    const std::string tmp = inPlace ? std::string(path) : std::string(path) + ".qxtmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    const bool whole = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !whole || (!inPlace && std::rename(tmp.c_str(), path) != 0)) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// The existing file whole, read-only; false when it is there but cannot be
// read.  A missing file gives true and no bytes.
bool ReadExisting(const char *path, TiffBytes &out) {
    out.clear();
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxExtendedFile;
    if (ok) {
        out.resize(size_t(st.st_size));
        size_t got = 0;
        while (got < out.size()) {
            const ssize_t n = read(fd, out.data() + got, out.size() - got);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        ok = got == out.size();
    }
    close(fd);
    return ok;
}

// Offset behind SOI and the APP0 segment (when one is there); 0 when the
// bytes do not start like a JPEG.
size_t JpegCommentPlace(const uint8_t *d, size_t size) {
    if (size < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return 0;
    size_t at = 2;
    if (size >= at + 4 && d[at] == 0xFF && d[at + 1] == 0xE0) {
        const size_t len = size_t(d[at + 2]) << 8 | d[at + 3];
        if (len < 2 || size - at - 2 < len)
            return 0;
        at += 2 + len;
    }
    return at;
}

int32_t SignedJpeg(pSaveImage r, const SigningState &sig) {
    if (!CommentEntry(g_jpegComment, "DIBtoJPEGwithComment"))
        return kTaskNotBound;
    Encoded jpeg;
    HANDLE *savedOut = r->image;
    int32_t *savedSize = r->ImageSize;
    r->image = &jpeg.buffer;
    r->ImageSize = &jpeg.size;
    const int32_t rc = WmConvertToJPEG(r);
    r->image = savedOut;
    r->ImageSize = savedSize;
    if (rc != 0 || !jpeg.buffer || jpeg.size <= 0)
        return kTaskJpegFailed;
    const size_t size = size_t(jpeg.size);
    uint8_t block[kSignatureBlockSize];
    if (MakeJpegSignatureBlock(jpeg.data(), size, sig.key, sig.keyBits, r->signatureInfo, block) != 0)
        return kTaskJpegFailed;
    const size_t at = JpegCommentPlace(jpeg.data(), size);
    if (at == 0)
        return kTaskJpegFailed;
    // The file is the signed encoding with the comment segment put in; the
    // check cuts exactly that segment out again.
    TiffBytes file;
    file.reserve(size + 4 + kSignatureBlockSize);
    file.insert(file.end(), jpeg.data(), jpeg.data() + at);
    const uint8_t marker[4] = {0xFF, 0xFE, 0x00, uint8_t(2 + kSignatureBlockSize)};
    file.insert(file.end(), marker, marker + 4);
    file.insert(file.end(), block, block + kSignatureBlockSize);
    file.insert(file.end(), jpeg.data() + at, jpeg.data() + size);
    const bool written = WriteFileAtomically(r->filename, file.data(), file.size());
    TraceText("WmSaveJPEG( LT reply = %d )", written ? 0 : -1);
    return written ? 0 : kTaskJpegFailed;
}

// Where the check will look for the block: the first "DVK_" from the value
// of the first directory's tag 270 (or from its entries' end) on.
size_t ActiveBlock(const TiffBytes &f) {
    const size_t ifd = uint32_t(f[4] | f[5] << 8 | f[6] << 16 | uint32_t(f[7]) << 24);
    const size_t n = size_t(f[ifd] | f[ifd + 1] << 8);
    size_t from = ifd + 12 * n;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *e = &f[ifd + 2 + 12 * i];
        if ((e[0] | e[1] << 8) == kTiffTagDescription) {
            from = uint32_t(e[8] | e[9] << 8 | e[10] << 16 | uint32_t(e[11]) << 24);
            break;
        }
    }
    for (size_t i = from; f.size() >= kSignatureBlockSize && i <= f.size() - kSignatureBlockSize; ++i)
        if (std::memcmp(&f[i], "DVK_", 4) == 0)
            return i;
    return SIZE_MAX;
}

int32_t SignedTiff(pSaveImage r, const SigningState &sig) {
    if (!CommentEntry(g_tiffComment, "DIBtoTIFFwithComment"))
        return kTaskNotBound;
    Encoded tiff;
    HANDLE *savedOut = r->image;
    int32_t *savedSize = r->ImageSize;
    r->image = &tiff.buffer;
    r->ImageSize = &tiff.size;
    const int32_t rc = WmConvertToTIFF(r);
    r->image = savedOut;
    r->ImageSize = savedSize;
    if (rc != 0 || !tiff.buffer || tiff.size <= 0)
        return kTaskTiffFailed;
    std::vector<TiffPageData> fresh, pages;
    if (!TiffReadPages(tiff.data(), size_t(tiff.size), fresh, TiffReadRules::Strict) || fresh.size() != 1)
        return kTaskTiffFailed;
    // A placeholder block as the page's description; its bytes are
    // replaced once the file around it is final.
    uint8_t block[kSignatureBlockSize] = {'D', 'V', 'K', '_'};
    TiffSetDescription(fresh[0], block, sizeof block);
    const int mode = r->SaveMode;
    if (mode >= 1 && mode <= 3) {
        TiffBytes old;
        if (!ReadExisting(r->filename, old))
            return kTaskTiffFailed;
        if (!old.empty() && !TiffReadPages(old.data(), old.size(), pages, TiffReadRules::Strict))
            return kTaskTiffFailed;  // not a file we can extend: left as it is
    }
    const size_t at = r->PageNumber > 1 ? size_t(r->PageNumber - 1) : 0;
    if (mode < 1 || mode > 3 || mode == 1 || at >= pages.size())
        pages.push_back(std::move(fresh[0]));
    else if (mode == 2)
        pages.insert(pages.begin() + long(at), std::move(fresh[0]));
    else
        pages[at] = std::move(fresh[0]);
    TiffSetNewSubfileType(pages[0], 0);
    TiffBytes file = TiffLayOut(pages, TiffOrder::DirectoryFirst);
    if (file.empty())
        return kTaskTiffFailed;
    const size_t blockAt = ActiveBlock(file);
    if (blockAt == SIZE_MAX)
        return kTaskTiffFailed;
    // Signed: the bytes behind the first directory's entries, without the
    // block's own 32 bytes.
    TiffBytes unsignedView(file.begin(), file.begin() + long(blockAt));
    unsignedView.insert(unsignedView.end(), file.begin() + long(blockAt + kSignatureBlockSize), file.end());
    if (MakeTiffSignatureBlock(unsignedView.data(), unsignedView.size(), sig.key, sig.keyBits, r->signatureInfo,
                               block) != 0)
        return kTaskTiffFailed;
    std::memcpy(&file[blockAt], block, kSignatureBlockSize);
    // Pixel bytes may happen to hold what the check looks for; a file that
    // would not verify is not written.
    TiffBytes check = file;
    size_t len = check.size();
    if (CheckSignatureBuffer(check.data(), &len, sig.key, sig.keyBits, nullptr) != 0)
        return kTaskTiffFailed;
    const bool written = WriteFileAtomically(r->filename, file.data(), file.size());
    TraceText("WmSaveTIFF( LT reply = %d )", written ? 1 : -3);
    return written ? 0 : kTaskTiffFailed;
}

}  // namespace

int32_t WmConvertToJPEG(pSaveImage r) {
    if (!r || !r->image)
        return kTaskJpegFailed;
    SaveTraceImage(r->hImage, TraceFolder::Normal, "ImageToConvertJPEG", NextTraceNumber(g_dumpJpeg));
    auto encode = BoundEntry<PixJpegMemoryFn>(QxLib::Pixkit, "DIB_to_JPEG_memory");
    const int rc = encode ? encode(r->hImage, r->quality, r->image, r->ImageSize) : kTaskNotBound;
    TraceText("WmConvertToJPEG( reply = %d )", rc);
    return rc == 1 ? 0 : kTaskJpegFailed;
}

int32_t WmConvertToPNG(pSaveImage r) {
    if (!r || !r->image)
        return kTaskPngFailed;
    SaveTraceImage(r->hImage, TraceFolder::Normal, "ImageToConvertPNG", NextTraceNumber(g_dumpPng));
    auto encode = BoundEntry<PixPngMemoryFn>(QxLib::Pixkit, "DIB_to_PNG_memory");
    const int rc = encode ? encode(r->hImage, r->quality, r->SaveMode, r->PageNumber, r->image, r->ImageSize)
                          : kTaskNotBound;
    TraceText("WmConvertToPNG( reply = %d )", rc);
    return rc == 1 ? 0 : kTaskPngFailed;
}

int32_t WmConvertToTIFF(pSaveImage r) {
    if (!r || !r->image)
        return kTaskTiffFailed;
    SaveTraceImage(r->hImage, TraceFolder::Normal, "ImageToConvertTIFF", NextTraceNumber(g_dumpTiff));
    auto encode = BoundEntry<PixTiffMemoryFn>(QxLib::Pixkit, "DIB_to_TIFF_memory");
    const int rc = encode ? encode(r->hImage, r->Type, r->quality, r->SaveMode, r->PageNumber, r->image,
                                   r->ImageSize)
                          : kTaskNotBound;
    TraceText("WmConvertToTIFF( reply = %d )", rc);
    return rc == 1 ? 0 : kTaskTiffFailed;
}

int32_t WmSaveDIB(pSaveImage r) {
    if (!r)
        return kTaskDibNotWritten;
    return SaveDIBimage(r->hImage, r->filename) == 1 ? 0 : kTaskDibNotWritten;
}

int32_t WmSaveJPEG(pSaveImage r) {
    if (!r)
        return kTaskJpegFailed;
    SaveTraceImage(r->hImage, TraceFolder::Normal, "ImageToSaveJPEG", NextTraceNumber(g_dumpJpeg));
    const SigningState sig = SigningSnapshot();
    if (sig.on)
        return SignedJpeg(r, sig);
    auto save = BoundEntry<PixJpegFileFn>(QxLib::Pixkit, "DIB_to_JPEG");
    if (!save)
        return kTaskNotBound;
    const int rc = save(r->hImage, r->quality, r->filename);
    TraceText("WmSaveJPEG( LT reply = %d )", rc);
    return rc == 0 ? 0 : kTaskJpegFailed;
}

int32_t WmSavePNG(pSaveImage r) {
    if (!r)
        return kTaskPngFailed;
    SaveTraceImage(r->hImage, TraceFolder::Normal, "ImageToSavePNG", NextTraceNumber(g_dumpPng));
    auto save = BoundEntry<PixPngFileFn>(QxLib::Pixkit, "DIB_to_PNG");
    if (!save)
        return kTaskNotBound;
    return save(r->hImage, r->quality, r->SaveMode, r->PageNumber, r->filename) == 0 ? 0 : kTaskPngFailed;
}

int32_t WmSaveTIFF(pSaveImage r) {
    if (!r)
        return kTaskTiffFailed;
    SaveTraceImage(r->hImage, TraceFolder::Normal, "ImageToSaveTIFF", NextTraceNumber(g_dumpTiff));
    const SigningState sig = SigningSnapshot();
    if (sig.on)
        return SignedTiff(r, sig);
    auto save = BoundEntry<PixTiffFileFn>(QxLib::Pixkit, "DIB_to_TIFF_Ex");
    if (!save)
        return kTaskNotBound;
    const int rc = save(r->hImage, r->filename, r->Type, r->quality, r->SaveMode, r->PageNumber);
    TraceText("WmSaveTIFF( LT reply = %d )", rc);
    return rc == 1 ? 0 : kTaskTiffFailed;
}

// Files of an automatic run's documents, and the compressed document data
// of a run ('G' "all").
#include "NetPodCalls.h"
#include "NetPodClient.h"
#include "NetPodWire.h"

#include "Bitonal.h"
#include "Dib.h"
#include "NetFiles.h"
#include "Tasks.h"
#include "services/QxTrace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace netpod {

namespace {
// The limit counts the terminating zero, so the longest name FileName returns has 259 characters.
constexpr size_t kNameField = 260;

// 'X' stands for both sides and so passes Front and Rear alike; a letter such as the 'N' from
// SideOf passes neither.
bool Front(char side) { return side == 'F' || side == 'X'; }
bool Rear(char side) { return side == 'B' || side == 'X'; }
// The scan modes that bring an extra image with each front. Mode 43 lies between the two ranges
// and is left out.
bool SecondFront(int16_t m) { return (m >= 40 && m <= 42) || (m >= 44 && m <= 46); }
// These formats take the bitonal conversion in Write. Formats 3 and 8 are TIFF as well but go to
// the writer unconverted.
bool BitonalTiff(int16_t f) { return f == 25 || f == 27 || f == 28 || f == 29; }
bool Tiff(int16_t f) { return f == 3 || f == 8 || BitonalTiff(f); }

// "%s%04d<tag>.<ext>", or empty when it would not fit a name field.
std::string FileName(const char *base, uint32_t counter, const char *tag, const char *ext) {
    // The array is larger than the limit, but the check rests on the length snprintf wanted, so a
    // name that was cut is refused too. Base "run", counter 7, tag "FF" and ext "BMP" give
    // "run0007FF.BMP". The width is a minimum: counter 12345 keeps its five digits.
    char name[kNameField + 32];
    int n = std::snprintf(name, sizeof name, "%s%04u%s.%s", base, counter, tag, ext);
    if (n < 0 || static_cast<size_t>(n) >= kNameField)
        return {};
    return name;
}

// The name as written: with '/' kept, it names the file on this host.
void Report(char *out, const std::string &name) {
    // Name buffers are optional. One that is passed must hold 260 bytes, the longest name plus its
    // zero.
    if (out == nullptr)
        return;
    std::memcpy(out, name.c_str(), name.size() + 1);
}
// An empty string tells the caller that no file was attempted for this image.
void Clear(char *out) {
    if (out != nullptr)
        out[0] = 0;
}

// Null marks a format without a writer here; SalvataggioImmagini then skips the image.
const char *Extension(int16_t format) {
    if (format == 10) return "JPG";
    if (format == 11) return "BMP";
    if (format == 75) return "PNG";
    return Tiff(format) ? "TIF" : nullptr;
}

// The code reported when a file of this format cannot be written. Whatever is not BMP, JPEG or PNG
// shares the TIFF code, just as Write sends it to the TIFF writer.
int32_t WriteFailure(int16_t format) { return format == 11 ? -18 : format == 10 ? -12 : format == 75 ? -129 : -19; }

// One image with the writer of the format; 0 or the writer's failure.
int32_t Write(HANDLE image, const std::string &name, int16_t format, int32_t quality, int32_t saveMode,
              int32_t page, bool second, int16_t scanMode) {
    // Zeroed first, so fields not set below reach the writers as zero or null.
    SaveImageRecord r{};
    r.quality = quality;
    r.hImage = image;
    std::memcpy(r.filename, name.c_str(), name.size() + 1);
    r.Type = format;
    r.SaveMode = saveMode;
    r.PageNumber = page;
    // The bitmap writer takes the handle and the name directly; the other writers work from the
    // record.
    switch (format) {
    case 10: return WmSaveJPEG(&r) == 0 ? 0 : -12;
    case 11: return SaveDIBimage(image, name.c_str()) ? 0 : -18;
    case 75: return WmSavePNG(&r) == 0 ? 0 : -129;
    default: break;
    }
    HANDLE bitonal = nullptr;
    // Only the first image of a side, in scan modes 2 to 5, is turned bitonal. If the conversion
    // fails, the record still holds the original image and that is saved instead.
    if (!second && BitonalTiff(format) && scanMode >= 2 && scanMode <= 5) {
        if (DvkConvertToBW(image, &bitonal, 450, 0) == 0 && bitonal != nullptr)
            r.hImage = bitonal;
    }
    // The converted copy belongs to this function and is freed once the writer is done with it;
    // the caller's image is left alone.
    int32_t rc = WmSaveTIFF(&r) == 0 ? 0 : -19;
    if (bitonal != nullptr)
        GlobalFree(bitonal);
    return rc;
}
} // namespace

// Saves up to four images of one document under a shared counter, in the order front, rear, second
// front, second rear. The first failure ends the saving, and its code is returned. With a
// saveImage other than 4 or 6 nothing is written and the name buffers keep what they held. The
// handles stay with the caller.
int32_t SalvataggioImmagini(int16_t scanMode, int16_t saveImage, char side, int16_t format, const char *base,
                            int32_t quality, int32_t saveMode, int32_t page, uint32_t counter, HANDLE front,
                            HANDLE rear, HANDLE front2, HANDLE rear2, char *nameFront, char *nameRear,
                            char *nameFront2, char *nameRear2) {
    if (saveImage != 4 && saveImage != 6)
        return 0;
    const char *ext = Extension(format);
    // One row per possible file. The tag keeps the four names apart, and the second images are not
    // written as PNG.
    struct Item {
        bool wanted;
        HANDLE image;
        const char *tag;
        char *out;
        bool second;
    } items[] = {{Front(side), front, "FF", nameFront, false},
                 {Rear(side), rear, "BB", nameRear, false},
                 {Front(side) && format != 75, front2, "FN", nameFront2, true},
                 {Rear(side) && format != 75, rear2, "BN", nameRear2, true}};
    int32_t error = 0;
    for (Item &it : items) {
        // Skipped rows still get their name cleared, so no stale name from an earlier document
        // remains. A missing image is not an error.
        if (error != 0 || !it.wanted || it.image == nullptr || ext == nullptr) {
            Clear(it.out);
            continue;
        }
        const std::string name = FileName(base, counter, it.tag, ext);
        if (name.empty()) {
            error = WriteFailure(format);
            Clear(it.out);
            continue;
        }
        // A run replaces the files it names, through a new file and a
        // rename: a link at the name is replaced, never followed.
        const bool extend = Tiff(format) && saveMode >= 1 && saveMode <= 3;
        // The writer gets the temporary path, not the final name. Extending an existing file is
        // requested only for TIFF with saveMode 1 to 3; otherwise the file starts afresh.
        error = qxnet::ReplaceFile(name.c_str(), extend, WriteFailure(format), [&](int, const char *temp) {
            return Write(it.image, temp, format, quality, saveMode, page, it.second, scanMode);
        });
        Report(it.out, name);
    }
    return error;
}

// Compressed file bytes written as they came; failure: failCode.
int32_t WriteBytes(const std::string &name, const void *data, size_t n, int32_t failCode) {
    // The data is written through the open descriptor, since unlike the image writers this needs
    // no path.
    return qxnet::ReplaceFile(name.c_str(), false, failCode,
                              [&](int fd, const char *) { return qxnet::WriteAll(fd, data, n) ? 0 : failCode; });
}

namespace {

// A bitmap the way every run file is written.
int32_t SaveDib(HANDLE image, const std::string &name) {
    // SaveDIBimage opens its file by path, so it is given the temporary name and the descriptor
    // goes unused.
    return qxnet::ReplaceFile(name.c_str(), false, -18,
                              [&](int, const char *temp) { return SaveDIBimage(image, temp) ? 0 : -18; });
}

// A compressed image: u32 length, a full head (TLS when encrypted), the
// rest.  Null on failure (the link is broken then).
HANDLE ReceiveCompressed(NetLink &link, int32_t *size) {
    // The little-endian length comes ahead of the data and is checked before any memory is
    // reserved for it.
    uint8_t len[4];
    if (!link.recvExact(len, 4, NetTimeouts().reply.load()))
        return nullptr;
    const uint32_t n = Le32(len);
    // An empty or oversized length means the position in the stream can no longer be relied on, so
    // the link is shut down rather than read further.
    if (n == 0 || n > kMaxImageBytes) {
        link.shutdown();
        return nullptr;
    }
    // The head is read in full even for a shorter image, so the buffer must hold at least
    // kImageHead bytes. GMEM_FIXED makes the handle the address itself, which lets it be used as a
    // plain pointer here and in WriteBytes.
    HANDLE buffer = GlobalAlloc(GMEM_FIXED, std::max<uint32_t>(n, kImageHead));
    if (buffer == nullptr) {
        link.shutdown();
        return nullptr;
    }
    uint8_t *b = static_cast<uint8_t *>(buffer);
    // Only the head is read with the secure flag. The rest follows as plain bytes and is skipped
    // when the image ends within the head.
    if (!link.recvExact(b, kImageHead, NetTimeouts().reply.load(), true) ||
        (n > kImageHead && !link.recvExact(b + kImageHead, n - kImageHead, NetTimeouts().reply.load()))) {
        GlobalFree(buffer);
        return nullptr;
    }
    *size = static_cast<int32_t>(n);
    // The caller now owns the buffer and releases it with GlobalFree. The size is the announced
    // length, not the padded allocation.
    return buffer;
}

// Turns the output pointers a caller supplied into a side letter: both give 'X', neither gives
// 'N'.
char SideOf(bool front, bool rear) { return front && rear ? 'X' : front ? 'F' : rear ? 'B' : 'N'; }

// Owns one global memory handle and frees it at the end of the scope, which covers the early
// returns of QXspEth_GetDocDataEx. Pass it by reference or pointer: a copy would free the same
// handle twice.
struct Held {
    HANDLE h = nullptr;
    int32_t size = 0;
    ~Held() {
        if (h != nullptr)
            GlobalFree(h);
    }
    // Gives up ownership, so the destructor has nothing left to free.
    HANDLE take() {
        HANDLE t = h;
        h = nullptr;
        return t;
    }
};
} // namespace

// Fetches one document in a single exchange. The request names the wanted sides, and the answer is
// read in fixed order: codeline, JPEG, TIFF, bitmaps. Then come the unit's counter, the host
// conversions, the files and last the handles for the caller. The reads must follow the request
// exactly, because a section left on the link would be taken for the next reply.
int32_t QXspEth_GetDocDataEx(int16_t slot, HWND, int32_t flags, char *CodelineHW, int16_t DpiImagesJPEG,
                             HANDLE *FrontJPEG, int32_t *FrontSizeJPEG, HANDLE *RearJPEG, int32_t *RearSizeJPEG,
                             int16_t DpiImagesTIFF, HANDLE *FrontTIFF, int32_t *FrontSizeTIFF, HANDLE *RearTIFF,
                             int32_t *RearSizeTIFF, int16_t DpiImagesBMP, HANDLE *FrontBMP, HANDLE *RearBMP,
                             int16_t TypeImageUV, HANDLE *FrontUV, int32_t *FrontSizeUV, int32_t *NrPrinted) {
    // Cleared before anything can fail, so each return leaves null handles and zero sizes wherever
    // nothing was delivered.
    for (HANDLE *h : {FrontJPEG, RearJPEG, FrontTIFF, RearTIFF, FrontBMP, RearBMP, FrontUV})
        if (h) *h = nullptr;
    for (int32_t *s : {FrontSizeJPEG, RearSizeJPEG, FrontSizeTIFF, RearSizeTIFF, FrontSizeUV, NrPrinted})
        if (s) *s = 0;
    return FrameLink("QXspEth_GetDocDataEx", slot, [](UnitEntry &) { return 0; },
                     [&](UnitEntry &u, const std::shared_ptr<NetLink> &link) -> int32_t {
        // The same letters go into the request and steer the reads below, which keeps the two in
        // agreement.
        const char jpegSide = SideOf(FrontJPEG != nullptr, RearJPEG != nullptr);
        const char tiffSide = SideOf(FrontTIFF != nullptr, RearTIFF != nullptr);
        const char dibSide = SideOf(FrontBMP != nullptr, RearBMP != nullptr);
        // Turns the 0 to 255 scale round into 99 down to 1: 0 gives 100, held to 99; 128 gives 100
        // - 50 = 50; 255 gives 0, raised to 1.
        int32_t quality = 100 - u.Quality * 100 / 255;
        quality = quality < 1 ? 1 : quality > 99 ? 99 : quality;
        // Without a place to put it, no ultraviolet image is requested, whatever type was passed.
        const int16_t uvType = FrontUV != nullptr ? TypeImageUV : 0;
        NextAllFields f;
        f.flags = static_cast<uint16_t>(flags);
        f.dibSide = static_cast<uint8_t>(dibSide);
        f.dpiBmp = static_cast<uint16_t>(DpiImagesBMP);
        f.jpegSide = static_cast<uint8_t>(jpegSide);
        f.dpiJpeg = static_cast<uint16_t>(DpiImagesJPEG);
        f.tiffSide = static_cast<uint8_t>(tiffSide);
        f.dpiTiff = static_cast<uint16_t>(DpiImagesTIFF);
        f.ScanMode = static_cast<uint16_t>(u.ScanMode);
        f.QualityIndex = static_cast<uint16_t>(quality);
        // The value stored by QXspEth_SetBinarizationParameters for method 4, or 290 while none is
        // set.
        f.Threshold = static_cast<uint16_t>(u.threshold == 0 ? 290 : u.threshold);
        f.TypeImageUV = static_cast<uint16_t>(uvType);
        int32_t reply = Exchange(*link, NextDocumentAll(f), NetTimeouts().reply.load());
        // After these replies the document data follows on the link. Any other reply stands alone,
        // so the call returns without reading more.
        const bool carries = reply == 0 || reply == 7 || reply == 16 || reply == 35 || reply == 40;
        if (!carries)
            return reply;
        if (ReadCodelineLimited(*link, CodelineHW) != 0)
            return -2;
        const bool second = SecondFront(u.ScanMode);
        // Everything received goes into these records, so a return halfway frees what has arrived
        // so far.
        Held jf, jr, tf, tr, df, dr, uv, uvResult;
        bool failed = false;
        // Reads one compressed section: the front, the extra bitmap of a second-front mode, then
        // the rear.
        auto section = [&](char side, Held *front, Held *rear) {
            if (Front(side)) {
                front->h = ReceiveCompressed(*link, &front->size);
                if (front->h == nullptr)
                    return false;
                if (second) {
                    // The extra bitmap is not used here but must be taken off the link, or the
                    // rear image would be read from the wrong place.
                    Held extra;
                    extra.h = ReceiveDib(*link, NetTimeouts().reply.load(), &failed);
                    if (failed)
                        return false;
                }
            }
            if (Rear(side)) {
                rear->h = ReceiveCompressed(*link, &rear->size);
                if (rear->h == nullptr)
                    return false;
            }
            return true;
        };
        // Flag bits 1 and 8 both select the JPEG section, 2 the TIFF section and 4 the bitmaps; no
        // flags at all also means bitmaps. Flags 6 therefore read TIFF first, then bitmaps.
        if ((flags & 9) && !section(jpegSide, &jf, &jr))
            return -2;
        if ((flags & 2) && !section(tiffSide, &tf, &tr))
            return -2;
        if ((flags & 4) || flags == 0) {
            if (Front(dibSide)) {
                df.h = ReceiveDib(*link, NetTimeouts().reply.load(), &failed);
                // The flag is tested and not the handle, so a null bitmap alone does not end the
                // call.
                if (failed)
                    return -2;
                if (second && reply == 0) {
                    uv.h = ReceiveDib(*link, NetTimeouts().reply.load(), &failed);
                    if (failed)
                        return -2;
                }
            }
            if (Rear(dibSide)) {
                dr.h = ReceiveDib(*link, NetTimeouts().reply.load(), &failed);
                if (failed)
                    return -2;
            }
        }
        // The images of this reply are only read off the link: they are freed, the caller's
        // outputs stay empty and the file counter does not move.
        if (reply == 16)
            return reply;
        // The counter needs an exchange of its own, so it has to wait until all images have been
        // read. If it fails, the count stays 0 and the document is still delivered.
        if (NrPrinted != nullptr) {
            int32_t n = 0;
            if (ReadDocumentCounter(*link, &n) == 0)
                *NrPrinted = n;
        }
        // The outcome of the conversions and file writes on this host. It is returned only when
        // the unit replied 0; otherwise the unit's reply takes precedence.
        int32_t result = 0;
        if (u.hostBitonal) {
            int16_t method, threshold;
            float margin;
            Bitonal().get(&method, &threshold, &margin);
            // Each bitmap is replaced by its bitonal version. Where the conversion fails, the
            // unconverted bitmap is kept.
            for (auto [held, letter] : {std::pair{&df, kSideFront}, std::pair{&dr, kSideRear}}) {
                if (held->h == nullptr)
                    continue;
                HANDLE bw = nullptr;
                ConvertBWRecord r{letter, method, held->h, &bw, static_cast<uint16_t>(threshold), margin};
                if (WmConvertImageToBW(&r) == 0 && bw != nullptr) {
                    GlobalFree(held->h);
                    held->h = bw;
                }
            }
        }
        // The ultraviolet result.
        if (uvType >= 1 && uvType <= 18 && uv.h != nullptr) {
            // Types 1 to 3 pass the ultraviolet bitmap on unchanged, 4 to 9 combine it with the
            // front into a bitmap, 10 to 12 make a JPEG, and 13 to 18 combine it and then make a
            // TIFF. Types 7 to 9 and 16 to 18 set the option to 1: type 8 gives a bitmap with
            // option 1, type 14 a TIFF with option 0.
            if (uvType <= 3) {
                uvResult.h = uv.take();
            } else if (uvType <= 9 || uvType >= 13) {
                HANDLE bw = nullptr;
                result = WmConvertImageUVToBW(df.h, uv.h, 0, 0, (uvType >= 7 && uvType <= 9) || uvType >= 16 ? 1 : 0,
                                              &bw);
                uvResult.h = bw;
                if (uvType >= 13 && bw != nullptr) {
                    SaveImageRecord r{};
                    r.quality = u.Quality;
                    r.hImage = bw;
                    r.Type = 29;
                    r.SaveMode = 0;
                    r.PageNumber = 1;
                    HANDLE tiff = nullptr;
                    r.image = &tiff;
                    // The converter stores the length of the compressed data here; it is needed
                    // for the file and for the caller's size.
                    r.ImageSize = &uvResult.size;
                    result = WmConvertToTIFF(&r);
                    GlobalFree(bw);
                    uvResult.h = tiff;
                }
            } else {
                SaveImageRecord r{};
                r.quality = u.Quality;
                r.hImage = uv.h;
                HANDLE jpeg = nullptr;
                r.image = &jpeg;
                r.ImageSize = &uvResult.size;
                result = WmConvertToJPEG(&r);
                uvResult.h = jpeg;
            }
        }
        if (u.SaveImage == 4 || u.SaveImage == 6) {
            // Read once, so all files of this document carry the same number.
            const uint32_t counter = DocumentCounter().load();
            const char *base = u.BaseFilename;
            // The rear is attempted only if the front was written or not wanted.
            auto saveCompressed = [&](char side, Held &front, Held &rear, const char *ext, int32_t fail) {
                int32_t r = 0;
                if (Front(side) && front.h != nullptr)
                    r = WriteBytes(FileName(base, counter, "FB", ext), front.h,
                                   static_cast<size_t>(front.size), fail);
                if (r == 0 && Rear(side) && rear.h != nullptr)
                    r = WriteBytes(FileName(base, counter, "BB", ext), rear.h,
                                   static_cast<size_t>(rear.size), fail);
                return r;
            };
            if (flags & 9) {
                result = saveCompressed(jpegSide, jf, jr, "JPG", -12);
                if (DpiImagesJPEG & 0x8000)
                    result = saveCompressed(jpegSide, jf, jr, "TIF", -19);
            }
            if (flags & 2)
                result = saveCompressed(tiffSide, tf, tr, "TIF", -19);
            if ((flags & 4) || flags == 0) {
                if (Front(dibSide) && df.h != nullptr)
                    result = SaveDib(df.h, FileName(base, counter, "FF", "BMP"));
                if (Rear(dibSide) && dr.h != nullptr)
                    result = SaveDib(dr.h, FileName(base, counter, "BB", "BMP"));
            }
            if (uvType != 0 && Front(dibSide) && uvResult.h != nullptr) {
                // The extension follows the kind of result built above: bitmap up to type 9, JPEG
                // up to 12, TIFF beyond.
                if (uvType <= 9)
                    result = SaveDib(uvResult.h, FileName(base, counter, "FUV", "BMP"));
                else if (uvType <= 12)
                    result = WriteBytes(FileName(base, counter, "FUV", "JPG"), uvResult.h,
                                        static_cast<size_t>(uvResult.size), -12);
                else
                    result = WriteBytes(FileName(base, counter, "FUV", "TIF"), uvResult.h,
                                        static_cast<size_t>(uvResult.size), -19);
            }
            // Moves on once per document, not per file, and also after a failed write.
            DocumentCounter().fetch_add(1);
        }
        // Mode 5 only hands the images over, 4 only saves them, 6 does both. Handing over comes
        // last because it empties the records that the saving reads.
        if (u.SaveImage == 5 || u.SaveImage == 6) {
            // With no output pointer the image stays in its record and is freed there. The size is
            // copied before ownership moves.
            auto hand = [](HANDLE *to, int32_t *size, Held &from) {
                if (to != nullptr) {
                    if (size) *size = from.size;
                    *to = from.take();
                }
            };
            // The unit's own side setting decides as well: an image received for a side outside it
            // is not handed out.
            if (Front(u.Side)) {
                hand(FrontBMP, nullptr, df);
                hand(FrontJPEG, FrontSizeJPEG, jf);
                hand(FrontTIFF, FrontSizeTIFF, tf);
                if (second && uvType != 0) {
                    // Bitmap results carry no length from a converter, so the size of the memory
                    // block is reported instead.
                    if (uvResult.size == 0 && uvResult.h != nullptr)
                        uvResult.size = static_cast<int32_t>(GlobalSize(uvResult.h));
                    hand(FrontUV, FrontSizeUV, uvResult);
                }
            }
            if (Rear(u.Side)) {
                hand(RearBMP, nullptr, dr);
                hand(RearJPEG, RearSizeJPEG, jr);
                hand(RearTIFF, RearSizeTIFF, tr);
            }
        }
        // Whatever was not handed out goes with the Held records.
        return reply != 0 ? reply : result;
    });
}

} // namespace netpod

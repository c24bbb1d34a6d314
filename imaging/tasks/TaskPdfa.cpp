// PDF/A documents: the process-wide information entries and the sequence of
// calls that has the outside kit build a document in memory, then writing
// it out.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Dib.h"
#include "QxApiReads.h"
#include "services/QxLibraries.h"
#include "services/QxTrace.h"
#include "TaskExportFrame.h"
#include "TaskPdfa.h"

namespace {

// Keys and values must leave room for their terminator in the kit's nodes.
constexpr size_t kMetadataText = 256;
constexpr int32_t kPdfaCompliance = 0x1402;

// Entries keep the order in which they were first set, and each key occurs once. They outlive a
// single document: PDFACreateDoc writes the whole list into each one until entries are deleted.
std::vector<std::pair<std::string, std::string>> g_metadata;

// Read straight from the kit's memory, so the order and types of the fields must stay as they are.
struct PdfBytes {
    const uint8_t *bytes;
    int32_t size;
};

// The cast is unchecked: F has to match the real entry. PDFACreateDoc tests the results for null
// before using them.
template <class F>
F Entry(const char *name) {
    return reinterpret_cast<F>(QxLibraryEntry(QxLib::Img2PdfAPI, name));
}

// A packed DIB as a BMP file image in new memory; empty when it is not a
// plain uncompressed DIB.
std::vector<uint8_t> BmpFileOf(const void *image) {
    const qx::img::DibView v = qx::img::DibViewOf(image);
    if (!v)
        return {};
    const auto *h = static_cast<const BITMAPINFOHEADER *>(image);
    // Four bytes per colour for every value the depth can hold: 4 << 8 = 1024 bytes at 8 bits, 4
    // << 1 = 8 bytes at 1 bit, none above 8 bits.
    const uint32_t palette = h->biBitCount <= 8 ? 4u << h->biBitCount : 0u;
    const size_t pixels = v.pixelBytes();
    // 14 bytes of file header and 40 of info header come before palette and pixels, so an 8-bit
    // image has its pixels at 54 + 1024 = 1078. The vector starts zeroed, which leaves the
    // reserved header bytes at 0.
    const size_t fileSize = 14 + 40 + palette + pixels;
    std::vector<uint8_t> file(fileSize);
    // Writes the low byte first, one byte at a time, because offsets 2 and 10 are not aligned for
    // a 32-bit store.
    auto put32 = [&](size_t at, uint32_t x) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = uint8_t(x >> (8 * i));
    };
    file[0] = 'B', file[1] = 'M';
    put32(2, uint32_t(fileSize));
    put32(10, 54 + palette);
    // Info header and palette lie next to each other in the DIB, so one copy takes both. The fixed
    // 40 relies on the caller having checked the header size.
    std::memcpy(file.data() + 14, image, 40 + palette);
    std::memcpy(file.data() + 54 + palette, v.data, pixels);
    return file;
}

}  // namespace

// Returns 0 when stored and -1 for a null or a text of 256 characters or more; 255 is the longest
// accepted. Empty texts pass.
int32_t PDFAMetadataSet(const char *key, const char *value) {
    if (key == nullptr || value == nullptr || std::strlen(key) >= kMetadataText ||
        std::strlen(value) >= kMetadataText)
        return -1;
    try {
        // A known key gets its new value in place, which keeps keys unique and the order
        // unchanged. Keys are compared exactly, including case.
        for (auto &entry : g_metadata) {
            if (entry.first == key) {
                entry.second = value;
                return 0;
            }
        }
        g_metadata.emplace_back(key, value);
        return 0;
    } catch (const std::bad_alloc &) {
        // Running out of memory becomes a plain -1, so the exception does not travel on to the
        // caller.
        return -1;
    }
}

// Succeeds in every case: a null or unknown key simply removes nothing.
int32_t PDFAMetadataDelete(const char *key) {
    if (key == nullptr)
        return 0;
    // This word is a command, not a key. An entry stored under that name therefore goes only
    // together with all the others.
    if (std::strcmp(key, "DeleteAll") == 0) {
        g_metadata.clear();
        return 0;
    }
    for (auto it = g_metadata.begin(); it != g_metadata.end(); ++it) {
        if (it->first == key) {
            // Erasing invalidates the iterator, so the loop must end here. Since keys are unique,
            // there is no second match to look for.
            g_metadata.erase(it);
            break;
        }
    }
    return 0;
}

size_t PDFAMetadataCount() { return g_metadata.size(); }

// Returns 0 only if each given side became a page and the file was written whole, otherwise -1. A
// side counts as given when it has both a pointer and a positive size.
int32_t PDFACreateDoc(const char *outputFile, int16_t, const void *front, int32_t frontSize, const void *rear,
                      int32_t rearSize) {
    using Void0 = int32_t (*)();
    using Void = void (*)();
    using Obj0 = void *(*)();
    using Obj1 = int32_t (*)(void *);
    using Obj2 = int32_t (*)(void *, int32_t);
    using Open = int32_t (*)(void *, const void *, int32_t);
    using Info = int32_t (*)(void *, const char *, const char *);
    using Page = int32_t (*)(void *, void *);
    using Get = const PdfBytes *(*)(void *);
    using Destroy = void (*)(void *);
    using Message = const char *(*)(void *);
    auto initialize = Entry<Void0>("_Img2PdfInitialize@0");
    auto createDocument = Entry<Obj0>("_Img2PdfCreateObject@0");
    auto createCodec = Entry<Obj0>("_PdfCodecCreateObject@0");
    auto setCompliance = Entry<Obj2>("_Img2PdfSetCompliance@8");
    auto inMemory = Entry<Obj1>("_Img2PdfCreateInMemory@4");
    auto openMem = Entry<Open>("_PdfCodecOpenMem@12");
    auto setInfo = Entry<Info>("_Img2PdfSetInfoEntryA@12");
    auto setPage = Entry<Obj2>("_PdfCodecSetPageNo@8");
    auto makePage = Entry<Page>("_Img2PdfCreatePageFromCodec@8");
    auto close = Entry<Obj1>("_Img2PdfClose@4");
    auto getPdf = Entry<Get>("_Img2PdfGetPdf@4");
    auto destroyCodec = Entry<Destroy>("_PdfCodecDestroyObject@4");
    auto destroyDocument = Entry<Destroy>("_Img2PdfDestroyObject@4");
    auto uninitialize = Entry<Void>("_Img2PdfUnInitialize@0");
    // The two error entries only enrich a trace line, so they are left out of the check below and
    // tested where they are used.
    auto errorCode = Entry<Obj1>("_Img2PdfGetErrorCode@4");
    auto errorText = Entry<Message>("_Img2PdfGetErrorMessageA@4");
    if (!initialize || !createDocument || !createCodec || !setCompliance || !inMemory || !openMem || !setInfo ||
        !setPage || !makePage || !close || !getPdf || !destroyCodec || !destroyDocument || !uninitialize)
        return -1;
    const bool hasFront = front != nullptr && frontSize > 0;
    const bool hasRear = rear != nullptr && rearSize > 0;
    int32_t rc = 0;
    // From here on there is no early return: failures only set rc, so that control reaches the
    // destroy calls and uninitialize at the end.
    initialize();
    void *doc = createDocument();
    void *codecFront = createCodec();
    // Both codecs are created even for a one-sided document; the unused one is simply never
    // opened.
    void *codecRear = createCodec();
    if (doc == nullptr || codecFront == nullptr || codecRear == nullptr) {
        rc = -1;
    } else {
        setCompliance(doc, kPdfaCompliance);
        // The kit's calls tested here report failure with zero, the reverse of this function's own
        // result.
        if (!inMemory(doc)) {
            TraceText("PDFACreateDoc() - Error 0x%08X while creating document in memory: %s\n",
                      errorCode ? unsigned(errorCode(doc)) : 0u, errorText ? errorText(doc) : "");
            rc = -1;
        // Only the sides given are opened: a one-sided document is a
        // document, not a failure.
        } else if (hasFront && !openMem(codecFront, front, frontSize)) {
            TraceText("PDFACreateDoc() - Opening codec Front failed.\n");
            rc = -1;
        } else if (hasRear && !openMem(codecRear, rear, rearSize)) {
            TraceText("PDFACreateDoc() - Opening codec Rear failed.\n");
            rc = -1;
        } else {
            for (const auto &[key, value] : g_metadata)
                setInfo(doc, key.c_str(), value.c_str());
            int pageNo = 0;
            for (const auto &[given, codec] : {std::pair{hasFront, codecFront}, std::pair{hasRear, codecRear}}) {
                // Counts sides, not finished pages, so a failing rear is traced as page 2 even
                // when no front was given.
                ++pageNo;
                if (!given)
                    continue;
                setPage(codec, 1);
                // A failed page does not stop the work: the other side is still tried and the
                // document still saved. Nothing resets rc, so the result stays -1 although a file
                // may exist.
                if (!makePage(doc, codec)) {
                    TraceText("PDFACreateDoc() - Rendering page %i failed.\n", pageNo);
                    rc = -1;
                }
            }
            // The document is closed before its bytes are fetched, and they are written out before
            // destroyDocument, because they are reached through the document.
            close(doc);
            const PdfBytes *pdf = getPdf(doc);
            if (pdf == nullptr || pdf->bytes == nullptr || pdf->size <= 0) {
                TraceText("PDFACreateDoc() - Failed to get PDF in memory.\n");
                rc = -1;
            } else {
                // A null name takes the same path as a file that cannot be opened. An existing
                // file is replaced.
                FILE *out = outputFile ? std::fopen(outputFile, "wb") : nullptr;
                if (out == nullptr) {
                    TraceText("PDFACreateDoc() - Saving file failed.\n");
                    rc = -1;
                } else {
                    const bool whole = std::fwrite(pdf->bytes, 1, size_t(pdf->size), out) == size_t(pdf->size);
                    // The file is closed first, whether or not the write was whole. The close also
                    // flushes buffered data, so a full disk may show up only here.
                    if (std::fclose(out) != 0 || !whole) {
                        TraceText("PDFACreateDoc() - Saving file failed.\n");
                        rc = -1;
                    }
                }
            }
        }
    }
    // After a partly failed creation some of the three may be null, so each is tested by itself.
    // The kit is shut down only once its objects are gone.
    if (codecFront)
        destroyCodec(codecFront);
    if (codecRear)
        destroyCodec(codecRear);
    if (doc)
        destroyDocument(doc);
    uninitialize();
    return rc;
}

extern "C" {

// The list itself does not need the kit, but without the library the call returns -17 and leaves
// the list untouched.
QXAPI int32_t QXPDFASetMetadata(HANDLE, const char *key, const char *value) {
    return RunExport("QXPDFASetMetadata", 0, [&](ExitLabel &exit) -> int32_t {
        if (QxLibraryModule(QxLib::Img2PdfAPI) == nullptr)
            return exit.Early(1, -17);
        return PDFAMetadataSet(key, value);
    });
}

QXAPI int32_t QXPDFADeleteMetadata(HANDLE, const char *key) {
    return RunExport("QXPDFADeleteMetadata", 0, [&](ExitLabel &exit) -> int32_t {
        if (QxLibraryModule(QxLib::Img2PdfAPI) == nullptr)
            return exit.Early(1, -17);
        return PDFAMetadataDelete(key);
    });
}

// Returns -17 without the library, -1 for a side that cannot be converted, otherwise the result of
// PDFACreateDoc.
QXAPI int32_t QXPDFASaveDoc(HANDLE, HANDLE, const char *outputFile, int16_t typeDocPdf, const void *frontImage,
                            int32_t frontSize, const void *rearImage, int32_t rearSize) {
    return RunExport("QXPDFASaveDoc", 0, [&](ExitLabel &exit) -> int32_t {
        if (QxLibraryModule(QxLib::Img2PdfAPI) == nullptr)
            return exit.Early(1, -17);
        TraceText("QXPDFASaveDoc() - TypeDocPDF = %d", typeDocPdf);
        // A side given without its size must be a packed DIB: it goes to
        // the kit as a BMP file image.
        std::vector<uint8_t> files[2];
        const void *data[2] = {frontImage, rearImage};
        int32_t sizes[2] = {frontSize, rearSize};
        for (int i = 0; i < 2; ++i) {
            // An absent side, or one that came with a size, is passed on unchanged. A negative
            // size therefore gets through, and PDFACreateDoc treats that side as not given.
            if (data[i] == nullptr || sizes[i] != 0)
                continue;
            uint32_t first = 0;
            // Copied rather than read through a cast, because the caller's pointer need not be
            // aligned. At least four bytes must be readable there.
            std::memcpy(&first, data[i], sizeof first);
            // 40 is the size field of a BITMAPINFOHEADER. Other data of unknown length is refused
            // through the empty vector, before the kit is started.
            files[i] = first == 40 ? BmpFileOf(data[i]) : std::vector<uint8_t>{};
            if (files[i].empty())
                return exit.Early(2, -1);
            // Points into files, which is declared outside the loop so that the bytes live until
            // PDFACreateDoc has returned.
            data[i] = files[i].data();
            sizes[i] = int32_t(files[i].size());
        }
        return PDFACreateDoc(outputFile, typeDocPdf, data[0], sizes[0], data[1], sizes[1]);
    });
}

}  // extern "C"

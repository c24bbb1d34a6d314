// Documents made with qpdf: one page per image at its own resolution,
// written as PDF/A-1b (PDF 1.4, no object streams, an /ID, an unfiltered
// XMP packet that mirrors the Info entries, an sRGB output intent).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

// The qpdf headers read this macro, so it must come before the first of them. Value 4 leaves out
// the old PointerHolder type in favour of std::shared_ptr.
#define POINTERHOLDER_TRANSITION 4
#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <tiffio.h>
#include <zlib.h>

#include "Img2PdfAPI.h"
#include "PdfCodec.h"

namespace {

// Read from disk at every close; without this file a document cannot be closed.
constexpr const char *kIccProfile = "/usr/share/color/icc/sRGB.icc";
constexpr const char *kProducer = "Img2PdfAPI 1.0";
constexpr const char *kPdfaNamespace = "http://www.aiim.org/pdfa/ns/id/";

// Holds its own copy of the file bytes. Decoding waits until a page is made, so the page number
// can be chosen before or after opening.
struct Codec {
    std::vector<uint8_t> file;
    int page = 1;
    bool open = false;
};

// Calls build on one another: compliance, then the document in memory, then at least one page,
// then close. Info entries are just collected and take effect at close. The buffer points into
// written, so the two must change together.
struct Document {
    int32_t compliance = 0;
    bool inMemory = false;
    std::unique_ptr<QPDF> pdf;
    std::vector<std::pair<std::string, std::string>> info;  // in the order set
    int pages = 0;
    std::string written;
    Img2PdfBuffer buffer{nullptr, 0};
    int32_t error = IMG2PDF_ERR_NONE;
    std::string message;

    // Returns 0 so that a caller can fail in one statement. Later successes do not reset the code
    // or message, so they tell something about a call only after that call gave 0.
    int32_t Fail(int32_t code, std::string why) {
        error = code;
        message = std::move(why);
        return 0;
    }
};

// Guards the count and the library start-up and shutdown that depend on it.
std::mutex g_initLock;
int g_initCount = 0;

// Latin-1 bytes equal the first 256 code points, so each byte from 0x80 up becomes two. 0xE8 gives
// 0xC0 | 3 = 0xC3, then 0x80 | 0x28 = 0xA8.
std::string Utf8FromLatin1(const char *s) {
    std::string out;
    for (; *s; ++s) {
        const auto c = static_cast<unsigned char>(*s);
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string Deflate(const std::string &raw) {
    // compressBound gives the worst-case size, so the output cannot run out of room. compress2
    // then sets size to the bytes really used, and the string is cut to that.
    uLongf size = compressBound(uLong(raw.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(raw.data()),
                  uLong(raw.size()), Z_BEST_SPEED) != Z_OK)
        throw std::bad_alloc();
    out.resize(size);
    return out;
}

// A file that cannot be opened gives an empty string, which Img2PdfClose tests for.
std::string ReadFileBytes(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same instant as a PDF date and as an XMP date.
std::pair<std::string, std::string> Now() {
    // The clock is read once and both texts are made from it, since PDF/A wants the Info dates and
    // the XMP dates to agree. UTC makes the fixed zero offset true.
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char pdf[32], xmp[32];
    std::strftime(pdf, sizeof pdf, "D:%Y%m%d%H%M%S+00'00'", &tm);
    std::strftime(xmp, sizeof xmp, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
    return {pdf, xmp};
}

// Info keys PDF/A ties to an XMP property; the dates and the producer are
// the kit's own.
bool KitOwned(const std::string &key) { return key == "CreationDate" || key == "ModDate" || key == "Producer"; }

// Builds the packet from fixed PDF/A and producer properties plus the five Info keys that have an
// XMP counterpart. Other keys stay in the Info dictionary alone. Throws when no packet can be
// made, which Img2PdfClose turns into an error code.
std::string MakeXmp(const Document &d, const std::string &xmpDate) {
    XmpPtr x = xmp_new_empty();
    if (x == nullptr)
        throw std::bad_alloc();
    // Registration hands back the prefix it settled on; it is not needed, but the string has to be
    // freed.
    XmpStringPtr prefix = xmp_string_new();
    xmp_register_namespace(kPdfaNamespace, "pdfaid", prefix);
    xmp_string_free(prefix);
    xmp_set_property(x, kPdfaNamespace, "part", "1", 0);
    xmp_set_property(x, kPdfaNamespace, "conformance", "B", 0);
    xmp_set_property(x, NS_DC, "format", "application/pdf", 0);
    xmp_set_property(x, NS_PDF, "Producer", kProducer, 0);
    xmp_set_property(x, NS_XAP, "CreateDate", xmpDate.c_str(), 0);
    xmp_set_property(x, NS_XAP, "ModifyDate", xmpDate.c_str(), 0);
    // Keys in info are unique, so Author is appended at most once and the creator array has a
    // single item matching the one Info string. Title and description are language alternatives in
    // XMP and need the localized call.
    for (const auto &[key, value] : d.info) {
        const std::string v = Utf8FromLatin1(value.c_str());
        if (key == "Title")
            xmp_set_localized_text(x, NS_DC, "title", "", "x-default", v.c_str(), 0);
        else if (key == "Subject")
            xmp_set_localized_text(x, NS_DC, "description", "", "x-default", v.c_str(), 0);
        else if (key == "Author")
            xmp_append_array_item(x, NS_DC, "creator", XMP_PROP_ARRAY_IS_ORDERED, v.c_str(), 0);
        else if (key == "Keywords")
            xmp_set_property(x, NS_PDF, "Keywords", v.c_str(), 0);
        else if (key == "Creator")
            xmp_set_property(x, NS_XAP, "CreatorTool", v.c_str(), 0);
    }
    XmpStringPtr packet = xmp_string_new();
    const bool ok = xmp_serialize(x, packet, 0, 2048);
    // The text is copied out before the packet is freed, and both exempi objects are freed before
    // the throw.
    std::string out = ok ? xmp_string_cstr(packet) : "";
    xmp_string_free(packet);
    xmp_free(x);
    if (!ok)
        throw std::runtime_error("XMP packet not made");
    return out;
}

// JPEG data is embedded as it came and decoded by the viewer through /DCTDecode; other pixels are
// deflated here. The filter name must match that choice, because qpdf does not recode the streams
// on writing.
QPDFObjectHandle ImageObject(QPDF &pdf, const PageImage &img) {
    QPDFObjectHandle stream =
        pdf.newStream(img.jpeg ? img.data : Deflate(img.data));
    QPDFObjectHandle d = stream.getDict();
    d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    d.replaceKey("/Width", QPDFObjectHandle::newInteger(img.width));
    d.replaceKey("/Height", QPDFObjectHandle::newInteger(img.height));
    d.replaceKey("/ColorSpace", QPDFObjectHandle::newName(img.rgb ? "/DeviceRGB" : "/DeviceGray"));
    d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(img.bits));
    d.replaceKey("/Filter", QPDFObjectHandle::newName(img.jpeg ? "/DCTDecode" : "/FlateDecode"));
    // In /DeviceGray a 1-bit sample of 0 is black. The reversed /Decode array makes 0 white and 1
    // black without touching the data.
    if (img.bits == 1 && img.invert)
        d.replaceKey("/Decode", QPDFObjectHandle::parse("[1 0]"));
    return stream;
}

}  // namespace

extern "C" {

// Counts its callers, so the libraries are set up by the first one and later calls just add to the
// count. The libtiff handlers are process-wide; setting them to null silences its messages.
IMG2PDF_API int32_t Img2PdfInitialize(void) {
    std::lock_guard<std::mutex> hold(g_initLock);
    if (g_initCount++ == 0) {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        if (!xmp_init()) {
            // Takes the count back, so the next call tries the set-up again.
            --g_initCount;
            return 0;
        }
    }
    return 1;
}

IMG2PDF_API void Img2PdfUnInitialize(void) {
    std::lock_guard<std::mutex> hold(g_initLock);
    // Shuts exempi down with the last user. A call too many leaves the count at 0 and does
    // nothing.
    if (g_initCount > 0 && --g_initCount == 0)
        xmp_terminate();
}

// The nothrow form answers a failed allocation with NULL, so no exception crosses the C interface.
IMG2PDF_API void *Img2PdfCreateObject(void) { return new (std::nothrow) Document; }
IMG2PDF_API void Img2PdfDestroyObject(void *document) { delete static_cast<Document *>(document); }

IMG2PDF_API int32_t Img2PdfSetCompliance(void *document, int32_t compliance) {
    auto *d = static_cast<Document *>(document);
    if (d == nullptr)
        return 0;
    // A refused code leaves an earlier accepted compliance in place.
    if (compliance != IMG2PDF_PDFA_1B)
        return d->Fail(IMG2PDF_ERR_COMPLIANCE, "only PDF/A-1b (0x1402) is made");
    d->compliance = compliance;
    return 1;
}

IMG2PDF_API int32_t Img2PdfCreateInMemory(void *document) {
    auto *d = static_cast<Document *>(document);
    if (d == nullptr)
        return 0;
    // Compliance must be set first; a new document holds 0 and is refused here.
    if (d->compliance != IMG2PDF_PDFA_1B)
        return d->Fail(IMG2PDF_ERR_COMPLIANCE, "no compliance set");
    try {
        d->pdf = std::make_unique<QPDF>();
        // Gives the document a catalog and an empty page tree, to which pages and the close add.
        d->pdf->emptyPDF();
        d->inMemory = true;
        return 1;
    } catch (const std::exception &e) {
        return d->Fail(IMG2PDF_ERR_MEMORY, e.what());
    }
}

IMG2PDF_API int32_t Img2PdfSetInfoEntryA(void *document, const char *key, const char *value) {
    auto *d = static_cast<Document *>(document);
    if (d == nullptr)
        return 0;
    if (key == nullptr || value == nullptr || key[0] == '\0')
        return d->Fail(IMG2PDF_ERR_ARGUMENT, "no key or value");
    // Setting a key again replaces its value in the same place, which keeps keys unique for
    // MakeXmp. Keys come without the slash; closing adds it.
    for (auto &entry : d->info) {
        if (entry.first == key) {
            entry.second = value;
            return 1;
        }
    }
    d->info.emplace_back(key, value);
    return 1;
}

// Decodes the codec's current page and appends it as a page exactly the size of the image.
// Decoding comes first, so a bad image leaves the document as it was. The page keeps its own image
// data, and the codec may be reused or destroyed afterwards.
IMG2PDF_API int32_t Img2PdfCreatePageFromCodec(void *document, void *codec) {
    auto *d = static_cast<Document *>(document);
    auto *c = static_cast<Codec *>(codec);
    if (d == nullptr)
        return 0;
    if (!d->inMemory || c == nullptr || !c->open)
        return d->Fail(IMG2PDF_ERR_STATE, "no document in memory or no open codec");
    try {
        PageImage img;
        std::string why;
        if (!DecodeImageFile(c->file.data(), c->file.size(), c->page, img, why))
            return d->Fail(IMG2PDF_ERR_IMAGE, why);
        QPDF &pdf = *d->pdf;
        // PDF units are 1/72 inch. 1200 x 550 pixels at 200 dpi give 432 x 198 points.
        const double w = img.width * 72.0 / img.dpiX, h = img.height * 72.0 / img.dpiY;
        char content[128];
        // An image is drawn into a unit square, so the matrix scales it to the page's width and
        // height. /Im0 must match the name in the page's resources.
        std::snprintf(content, sizeof content, "q %.4f 0 0 %.4f 0 0 cm /Im0 Do Q\n", w, h);
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Im0", ImageObject(pdf, img));
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                         QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                         QPDFObjectHandle::newReal(w, 4), QPDFObjectHandle::newReal(h, 4)}));
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", pdf.newStream(content));
        // The false puts the page after the existing ones, so pages follow the order of the calls.
        QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
        ++d->pages;
        return 1;
    } catch (const std::exception &e) {
        return d->Fail(IMG2PDF_ERR_MEMORY, e.what());
    }
}

// Completes the catalog with the Info dictionary, the XMP packet and the output intent, then
// writes the file into memory owned by the document. Needs at least one page.
IMG2PDF_API int32_t Img2PdfClose(void *document) {
    auto *d = static_cast<Document *>(document);
    if (d == nullptr)
        return 0;
    if (!d->inMemory || d->pages == 0)
        return d->Fail(IMG2PDF_ERR_STATE, "no page in the document");
    try {
        QPDF &pdf = *d->pdf;
        const auto [pdfDate, xmpDate] = Now();
        QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
        for (const auto &[key, value] : d->info) {
            // A caller's dates and producer are passed over, so the values set below are the ones
            // that MakeXmp writes too.
            if (!KitOwned(key))
                info.replaceKey("/" + key, QPDFObjectHandle::newUnicodeString(Utf8FromLatin1(value.c_str())));
        }
        info.replaceKey("/Producer", QPDFObjectHandle::newString(kProducer));
        info.replaceKey("/CreationDate", QPDFObjectHandle::newString(pdfDate));
        info.replaceKey("/ModDate", QPDFObjectHandle::newString(pdfDate));
        pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));

        QPDFObjectHandle root = pdf.getRoot();
        // No /Filter is set, because this stream holds plain text.
        QPDFObjectHandle metadata = pdf.newStream(MakeXmp(*d, xmpDate));
        metadata.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
        metadata.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
        root.replaceKey("/Metadata", metadata);

        const std::string icc = ReadFileBytes(kIccProfile);
        if (icc.empty())
            return d->Fail(IMG2PDF_ERR_WRITE, std::string("colour profile missing: ") + kIccProfile);
        // The page images use device colour, which PDF/A-1 allows when an output intent says what
        // it means. /N is 3 for the profile's red, green and blue.
        QPDFObjectHandle profile = pdf.newStream(Deflate(icc));
        profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(3));
        profile.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
        QPDFObjectHandle intent = QPDFObjectHandle::newDictionary();
        intent.replaceKey("/Type", QPDFObjectHandle::newName("/OutputIntent"));
        intent.replaceKey("/S", QPDFObjectHandle::newName("/GTS_PDFA1"));
        intent.replaceKey("/OutputConditionIdentifier", QPDFObjectHandle::newString("sRGB IEC61966-2.1"));
        intent.replaceKey("/Info", QPDFObjectHandle::newString("sRGB IEC61966-2.1"));
        intent.replaceKey("/DestOutputProfile", profile);
        root.replaceKey("/OutputIntents", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                              pdf.makeIndirectObject(intent)}));

        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        writer.forcePDFVersion("1.4");
        // Object streams came with PDF 1.5, so a 1.4 file must do without them.
        writer.setObjectStreamMode(qpdf_o_disable);
        // Streams go out as made: images already deflated, the XMP packet
        // left readable as PDF/A asks.
        writer.setStreamDataMode(qpdf_s_preserve);
        writer.setLinearization(false);
        writer.write();
        auto buffer = writer.getBufferSharedPointer();
        // Copied out of the writer's buffer, which is released when this block ends. The pointer
        // in d->buffer is taken after the assign, because assigning can move the string's storage.
        d->written.assign(reinterpret_cast<const char *>(buffer->getBuffer()), buffer->getSize());
        d->buffer = {reinterpret_cast<const uint8_t *>(d->written.data()), int32_t(d->written.size())};
        return 1;
    } catch (const std::exception &e) {
        return d->Fail(IMG2PDF_ERR_WRITE, e.what());
    }
}

// The result points into the document: it is valid until the document is destroyed, and another
// successful close changes what it shows.
IMG2PDF_API const Img2PdfBuffer *Img2PdfGetPdf(void *document) {
    auto *d = static_cast<Document *>(document);
    return d != nullptr && d->buffer.bytes != nullptr ? &d->buffer : nullptr;
}

IMG2PDF_API int32_t Img2PdfGetErrorCode(void *document) {
    return document ? static_cast<Document *>(document)->error : IMG2PDF_ERR_ARGUMENT;
}

IMG2PDF_API const char *Img2PdfGetErrorMessageA(void *document) {
    // The text belongs to the document and may be replaced by its next failure, so a caller who
    // keeps it must copy it.
    return document ? static_cast<Document *>(document)->message.c_str() : "no document";
}

IMG2PDF_API void *PdfCodecCreateObject(void) { return new (std::nothrow) Codec; }
IMG2PDF_API void PdfCodecDestroyObject(void *codec) { delete static_cast<Codec *>(codec); }

// Checks the leading bytes and copies the file. Refused data leaves an earlier file open, and a
// new file does not reset the page number.
IMG2PDF_API int32_t PdfCodecOpenMem(void *codec, const void *data, int32_t size) {
    auto *c = static_cast<Codec *>(codec);
    if (c == nullptr || data == nullptr || size <= 0)
        return 0;
    try {
        // BM starts a BMP, FF D8 a JPEG, and II or MM a TIFF of either byte order. The size is
        // tested first, so short input is not read past its end.
        const auto *b = static_cast<const uint8_t *>(data);
        // Opening knows the kind of file; its pixels are read with the page.
        const bool known = size >= 4 && ((b[0] == 'B' && b[1] == 'M') || (b[0] == 0xFF && b[1] == 0xD8) ||
                                         (b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M'));
        if (!known)
            return 0;
        c->file.assign(b, b + size);
        c->open = true;
        return 1;
    } catch (const std::exception &) {
        return 0;
    }
}

IMG2PDF_API int32_t PdfCodecSetPageNo(void *codec, int32_t page) {
    auto *c = static_cast<Codec *>(codec);
    // Pages count from 1. The upper end is not checked here, since the number of pages is not
    // known before decoding.
    if (c == nullptr || page < 1)
        return 0;
    c->page = page;
    return 1;
}

}  // extern "C"

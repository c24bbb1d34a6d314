// libDvkQRCode.so: the exports, load and unload.
#include "DvkQRCode.h"

#include "QRCodeReader.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <new>

namespace {

const DecoderFrameSpec kSpec = {"DvkQRCode v1.4.0.0", "based on visulib v3.7.0.0", "images_DvkQRCode", 2, 256, 285, 0,
                                true};

DecoderFrame &frame()
{
    // Never destroyed: the unload below still needs it.
    alignas(DecoderFrame) static unsigned char storage[sizeof(DecoderFrame)];
    // Placement new into static storage registers no destructor with the runtime, and the local
    // static makes the construction happen once even when several threads arrive together.
    static DecoderFrame &f = *new (storage) DecoderFrame;
    return f;
}

// The module state is never destroyed either, so its heap blocks are given back here by hand.
// Swapping with a temporary releases the capacity, which clear() would keep. The tracer is reset
// while its folder strings still stand, and the frame is detached last.
__attribute__((destructor)) void qrcodeUnload()
{
    QRCode::ModuleState &s = QRCode::state();
    s.tracer.reset();
    std::vector<QRCode::Point>().swap(s.adjPts);
    std::string().swap(s.callFolder);
    std::string().swap(s.tracer.folder);
    std::string().swap(s.tracer.baseBitmap);
    std::vector<uint8_t>().swap(s.spareGrey);
    std::vector<uint8_t>().swap(s.spareBits);
    DvkFrameDetach(frame());
}

// The resolutions the scanners deliver: 100, 200 and 300 dpi.
bool supportedResolution(int32_t ppm) { return ppm == 3937 || ppm == 7874 || ppm == 11811; }

// Rounds halves away from zero, since int() alone cuts towards it: 2.5 gives 3 and -2.5 gives -3.
int nearest(float v) { return int(v < 0 ? v - 0.5f : v + 0.5f); }

// The values have mixed units: x and y are the caller's millimetres, while decodeBody passes width
// and height as the pixel counts left after clipping.
void traceParameters(const void *pBMP, const BITMAPINFOHEADER *h, int x, int y, int width, int height, int maxTextLen,
                     const char *szText)
{
    QRCode::Tracer &t = QRCode::tracer();
    char version[260];
    DvkFrameVersion(frame(), version, sizeof version);
    t.print("%s\n", version);
    t.print("\nbitmap\n");
    t.print("pBMP = %llx (hex)\n", static_cast<unsigned long long>(reinterpret_cast<intptr_t>(pBMP)));
    t.print("biBitCount = %d\n", h->biBitCount);
    t.print("biWidth = %d\n", h->biWidth);
    t.print("biHeight = %d\n", h->biHeight);
    t.print("biXPelsPerMeter = %d\n", h->biXPelsPerMeter);
    t.print("biYPelsPerMeter = %d\n", h->biYPelsPerMeter);
    t.print("\nregion to find barcode\n");
    t.print("x = %d\n", x);
    t.print("y = %d\n", y);
    t.print("width = %d\n", width);
    t.print("height = %d\n", height);
    t.print("\ncodeline\n");
    t.print("maxTextLen = %d\n", maxTextLen);
    t.print("szText pointer = %llx (hex)\n", static_cast<unsigned long long>(reinterpret_cast<intptr_t>(szText)));
}

// The call's debug folder "c<stamp>_<counter>" under the marker folder.
void beginDebugCall()
{
    // The stamp is kept in the state because correctBlock builds its names from the same stamp and
    // counter. The counter moves on only at the end of decodeBody, so both agree through one call.
    QRCode::ModuleState &s = QRCode::state();
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    strftime(s.callStamp, sizeof s.callStamp, "%Y%m%d_%H%M%S", &local);
    char path[4400];
    snprintf(path, sizeof path, "%s/c%s_%04d", frame().debugFolder, s.callStamp, s.decodeCounter);
    s.callFolder = path;
    mkdir(path, 0777);
}

int decodeBody(const void *pBMP, int x, int y, int width, int height, int *maxTextLen, char *szText)
{
    using namespace QRCode;
    using namespace QRCode::ExceptionHandler;
    // Checks before anything is traced or counted.
    if (!pBMP)
        return QRCODE_BAD_BITMAP;
    // Sizes that are zero, negative or huge, or pixel data stated shorter
    // than the rows need, would be read past the caller's block.  A
    // top-down DIB is turned the right way up: read as stored it would be
    // a mirror image.
    DibInput in;
    if (!in.adopt(pBMP, true))
        return QRCODE_BAD_BITMAP;
    const BITMAPINFOHEADER *h = in.header();
    if (h->biXPelsPerMeter != h->biYPelsPerMeter || !supportedResolution(h->biXPelsPerMeter))
        return QRCODE_BAD_BITMAP;
    const ConstDibView &view = in.view();
    if (x < 0 || y < 0 || width < 0 || height < 0)
        return QRCODE_BAD_REGION;
    // A null szText is accepted with capacity 0 only. The answer holds at least one NUL, so such a
    // call ends as truncated and the copy into szText is not reached.
    if (!maxTextLen || *maxTextLen < 0 || (*maxTextLen > 0 && !szText))
        return QRCODE_BAD_REGION;

    const float kx = float(h->biXPelsPerMeter) / 1000.0f, ky = float(h->biYPelsPerMeter) / 1000.0f;
    const int imageWidth = view.width, imageHeight = view.height;
    int64_t firstColumn = 0, pixelWidth = imageWidth, firstRow = 0, pixelHeight = imageHeight;
    // Each axis is taken whole only when both its values are 0. At 7874 pixels per metre, an image
    // 1600 wide with x = 10 and width = 50 gives firstColumn = 1600 - nearest(472.44) = 1128 and
    // pixelWidth = nearest(393.7) = 394. An x without a width gives 0 pixels and ends as an empty
    // rectangle.
    if (x != 0 || width != 0) {
        firstColumn = int64_t(imageWidth) - nearest((float(x) + float(width)) * kx);
        pixelWidth = nearest(float(width) * kx);
        if (firstColumn > imageWidth || pixelWidth > imageWidth)
            return QRCODE_BAD_REGION;
    }
    if (y != 0 || height != 0) {
        firstRow = nearest(float(y) * ky);
        pixelHeight = nearest(float(height) * ky);
        if (firstRow > imageHeight || pixelHeight > imageHeight)
            return QRCODE_BAD_REGION;
    }
    // A rectangle reaching outside the image is clipped to it.
    if (firstColumn < 0) {
        // The width shrinks by the part outside before the column is set to 0: column -30 with
        // width 200 becomes column 0 with width 170.
        pixelWidth += firstColumn;
        firstColumn = 0;
    }
    pixelWidth = std::min<int64_t>(pixelWidth, imageWidth - firstColumn);
    pixelHeight = std::min<int64_t>(pixelHeight, imageHeight - firstRow);
    // Takes the clipped height, so it has to follow the clipping above.
    firstRow = in.row(firstRow, pixelHeight);
    // Kept as a flag instead of returning here, so that an empty rectangle is still traced and
    // counted as a call.
    const bool empty = pixelWidth <= 0 || pixelHeight <= 0;

    ModuleState &s = state();
    if (s.debugEnabled) {
        beginDebugCall();
        s.tracer.setEnv("qrc_param.txt");
        traceParameters(pBMP, h, x, y, int(pixelWidth), int(pixelHeight), *maxTextLen, szText);
        s.tracer.saveBitmap(in.dib(), "_src");
        s.tracer.reset();
    }
    s.tracer.setEnv("qrc_trace.txt");
    int answer = QRCODE_OK;
    if (empty) {
        s.tracer.write("Nothing of the rectangle lies inside the image\n");
        answer = QRCODE_BAD_REGION;
    } else {
        // Whatever the decoding throws is turned into an answer here, so the tracer reset and the
        // counter below still run.
        try {
            if (*maxTextLen > 0)
                memset(szText, 0, size_t(*maxTextLen));
            QRCodeDecoder decoder;
            const QRCodeBitmapImage image(
                RegionSpec{in.dib(), int(firstColumn), int(firstRow), int(pixelWidth), int(pixelHeight)});
            decoder.decodeRegions(image);
            std::string out;
            // Texts "AB" and "C" become AB, NUL, C, NUL, NUL: 6 bytes. Capacity 6 takes them and
            // leaves 0; capacity 5 answers truncated, with szText still zeroed and *maxTextLen
            // unchanged. decodeRegions throws when it has no result, so front() below has an
            // element.
            for (const auto &r : decoder.results) {
                out += r->text.c_str();
                out += '\0';
            }
            out += '\0';
            if (out.size() > size_t(*maxTextLen)) {
                s.tracer.write("\n\n( " + toString(1) + " ) QRCODE_STRING_TRUNCATED\n" +
                               decoder.results.front()->text.c_str());
                answer = QRCODE_STRING_TRUNCATED;
            } else {
                memcpy(szText, out.data(), out.size());
                *maxTextLen -= int(out.size());
                s.tracer.write("\n\n( " + toString(0) + " ) QRCODE_OK\n\n\n");
                answer = QRCODE_OK;
            }
        } catch (...) {
            std::string trace;
            answer = answerOf(std::current_exception(), trace);
            s.tracer.write(trace);
        }
    }
    s.tracer.reset();
    ++s.decodeCounter;
    return answer;
}

}  // namespace

namespace QRCode {

ModuleState &state()
{
    alignas(ModuleState) static unsigned char storage[sizeof(ModuleState)];
    // Built in the same way as frame(), because qrcodeUnload still works on it at unload.
    static ModuleState &s = *new (storage) ModuleState;
    return s;
}

}  // namespace QRCode

extern "C" __attribute__((visibility("default"))) BOOL QxModuleAttach(void)
{
    DecoderFrame &f = frame();
    if (!DvkFrameAttach(f, kSpec, reinterpret_cast<const void *>(&QxModuleAttach)))
        return FALSE;
    // The lock is taken after the frame is attached, and the state is then set back to its start:
    // counter 0, no stamp, and adjPts emptied before initQRCodeDecoder gets it.
    std::lock_guard<std::mutex> hold(f.lock);
    QRCode::ModuleState &s = QRCode::state();
    s.frame = &f;
    s.debugEnabled = f.debug;
    s.decodeCounter = 0;
    s.callStamp[0] = '\0';
    s.adjPts.clear();
    QRCode::initQRCodeDecoder(s.adjPts);
    return TRUE;
}

extern "C" DVKQRCODE_API int QRCODE_GetVersion(char *buffer, int length)
{
    DecoderFrame &f = frame();
    std::lock_guard<std::mutex> hold(f.lock);
    // Read under the lock, so a caller cannot see the frame ready while QxModuleAttach is still
    // filling the state.
    if (!f.ready)
        return QRCODE_SYSTEM_ERROR;
    return DvkFrameVersion(f, buffer, length);
}

extern "C" DVKQRCODE_API int QRCODE_Decode(const void *pBMP, int reserved, int x, int y, int width, int height,
                                           int *maxTextLen, char *szText)
{
    (void)reserved;
    DecoderFrame &f = frame();
    std::lock_guard<std::mutex> hold(f.lock);
    if (!f.ready)
        return QRCODE_SYSTEM_ERROR;
    try {
        return decodeBody(pBMP, x, y, width, height, maxTextLen, szText);
    } catch (...) {
        // Reached by what is thrown outside decodeBody's own try block, such as a failed
        // allocation while the debug folder's path is built. No exception may cross the C
        // interface, and the tracer is reset as on a normal end.
        QRCode::state().tracer.reset();
        return QRCODE_SYSTEM_ERROR;
    }
}

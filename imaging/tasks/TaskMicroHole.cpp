// The micro-hole library reads on working copies of the two sides; the
// texts go straight into the caller's buffers, the verdicts back into the
// caller's regions.
#include "TaskMicroHole.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Dib.h"
#include "QxWin.h"
#include "ReplyTranslate.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"

// The deskew code's post-processing.
int ClearCISSerigrafy(HANDLE front, HANDLE rear);
int AlignImageEx(HANDLE front, HANDLE rear, int16_t mode);

namespace {

// WmReadMicroHole also uses this value for a null task, passed through ConvertiReplyMicroHole
// first.
constexpr int32_t kLibraryMissing = -17;
// Set by MHdecode itself when CopyText reports a cut, not handed over by the library.
constexpr int32_t kTextCut = -90;

using EnableTracingFn = int32_t (*)();
using CreateProcFn = void *(*)(HANDLE front, HANDLE rear, int32_t *reply);
using CreateReadFn = void *(*)(void *doc, HMODULE recogniser, HANDLE reserved, const int32_t *region, int32_t *reply);
using TextFn = const char *(*)(void *read);
using AuthenticFn = void (*)(void *read, signed char *verdict);
using CloseFn = void (*)(void *handle);

// The entries are held as one set: either the whole set is bound or library stays null. Reads are
// released through closeRead and documents through closeProc.
struct Binding {
    HMODULE library = nullptr;
    EnableTracingFn enableTracing = nullptr;
    CreateProcFn createProc = nullptr;
    CreateReadFn createRead = nullptr;
    TextFn textFront = nullptr, textBack = nullptr;
    AuthenticFn authentic = nullptr;
    CloseFn closeRead = nullptr;
    FARPROC docFront = nullptr, docBack = nullptr;  // bound, never called
    CloseFn closeProc = nullptr;
};
// Shared by all calls. Bind fills it and MicroHoleUnbind empties it.
Binding g_mh;

bool Bind() {
    // A non-null library stands for a complete binding, because g_mh is assigned only after each
    // entry has been found. A failure is not remembered, so the next call tries the load again.
    if (g_mh.library != nullptr)
        return true;
    // The two parts are joined without a separator, so a non-empty folder has to bring its own
    // trailing one.
    const std::string path = std::string(QxLibraryFolder()) + "DvkMicroHole.dll";
    HMODULE lib = LoadLibraryA(path.c_str());
    if (lib == nullptr) {
        TraceText("MHdecode(1) -*- h_MicroHole_Library = %p  GetLastError( %d )", static_cast<void *>(lib),
                  static_cast<int>(GetLastError()));
        TraceText("MHdecode() - end");
        return false;
    }
    // Filled locally first, so a library lacking an entry never leaves g_mh half bound.
    Binding b;
    b.library = lib;
    b.enableTracing = reinterpret_cast<EnableTracingFn>(GetProcAddress(lib, "MH_EnableTracing"));
    b.createProc = reinterpret_cast<CreateProcFn>(GetProcAddress(lib, "MH_CreateDocProcInstance"));
    b.createRead = reinterpret_cast<CreateReadFn>(GetProcAddress(lib, "MH_CreateDocReadInstance"));
    b.textFront = reinterpret_cast<TextFn>(GetProcAddress(lib, "MH_GetTextFront"));
    b.textBack = reinterpret_cast<TextFn>(GetProcAddress(lib, "MH_GetTextBack"));
    b.authentic = reinterpret_cast<AuthenticFn>(GetProcAddress(lib, "MH_IsAuthenticText"));
    b.closeRead = reinterpret_cast<CloseFn>(GetProcAddress(lib, "MH_CloseDocReadInstance"));
    b.docFront = GetProcAddress(lib, "MH_GetDocFront");
    b.docBack = GetProcAddress(lib, "MH_GetDocBack");
    b.closeProc = reinterpret_cast<CloseFn>(GetProcAddress(lib, "MH_CloseDocProcInstance"));
    // One absent entry refuses the whole library, and that includes the two document entries which
    // are only looked up.
    if (!b.enableTracing || !b.createProc || !b.createRead || !b.textFront || !b.textBack || !b.authentic ||
        !b.closeRead || !b.docFront || !b.docBack || !b.closeProc) {
        TraceText("MHdecode(2) -*- h_MicroHole_Library = %p  GetLastError( %d )", static_cast<void *>(lib),
                  static_cast<int>(GetLastError()));
        TraceText("MHdecode() - end");
        FreeLibrary(lib);
        return false;
    }
    g_mh = b;
    return true;
}

// A text into a caller's buffer.  Cut texts end in a NUL inside the buffer
// (a host reading them as strings would run past it otherwise).
bool CopyText(const char *text, char *out, uint16_t size, const char *side) {
    const char *t = text ? text : "";
    const uint16_t len = static_cast<uint16_t>(std::strlen(t));
    TraceText("MHdecode() - bufOutSize = %d, %s len = %d, string = %s )", size, side, len, t);
    // With nowhere to write, only a non-empty text counts as cut, so a caller who wants no text
    // passes a null buffer and still succeeds when there is none.
    if (out == nullptr || size == 0)
        return len == 0;
    if (len < size) {
        std::memcpy(out, t, size_t(len) + 1);
        return true;
    }
    std::memcpy(out, t, size - 1u);
    out[size - 1] = '\0';
    return false;
}

// The image's header, palette and pixels in new memory, sized by its depth.
HGLOBAL WorkingCopy(HANDLE image) {
    const qx::img::DibView v = qx::img::DibViewOf(image);
    if (!v)
        return nullptr;
    // The distance from the header to the pixels covers header and palette together: 40 + 256 * 4
    // = 1064 bytes for an 8-bit image with a full palette.
    const size_t head = static_cast<size_t>(v.data - static_cast<const uint8_t *>(image));
    const size_t bytes = head + v.pixelBytes();
    // Fixed memory makes the handle itself the address, so it can be written directly here and
    // read as a DIB by the library. The caller frees it with GlobalFree.
    HGLOBAL copy = GlobalAlloc(GMEM_FIXED, bytes);
    if (copy != nullptr)
        std::memcpy(copy, image, bytes);
    return copy;
}

}  // namespace

// The whole binding is reset along with the library, since the entry pointers are no longer valid
// once it is unloaded. No document or read may be open at this point.
void MicroHoleUnbind() {
    if (g_mh.library != nullptr)
        FreeLibrary(g_mh.library);
    g_mh = Binding{};
}

int32_t MHdecode(HANDLE front, HANDLE rear, HMODULE recogniser, HANDLE reserved, int32_t, int16_t nrRegions,
                 MicroHoleRegion *regions) {
    if (!Bind())
        return kLibraryMissing;
    // The tracing entry is called as an argument of this trace line, so removing the line would
    // remove the call as well.
    TraceText("MHdecode() - fnMH_EnableTracing( rc = %d )", g_mh.enableTracing());
    int32_t reply = 0;
    // The document must outlive the reads created from it, so closeProc comes after the loop.
    void *doc = g_mh.createProc(front, rear, &reply);
    if (doc == nullptr) {
        TraceText("MHdecode() - fnMH_CreateDocProcInstance( rc = %d )", reply);
        return reply;
    }
    // A pair without the perforation pattern is judged by matching the
    // characters with their mirror, which printed dots pass as well as
    // holes: the document is refused like a failed read, and the host is
    // told why.
    int32_t status = reply;
    if (status != 0)
        TraceText("MHdecode() - fnMH_CreateDocProcInstance( rc = %d )", reply);
    // The loop stops at the first non-zero status. If region 0 of three is cut, it is still
    // finished and closed, but regions 1 and 2 are not read and keep their values.
    for (int k = 0; k < nrRegions && status == 0; ++k) {
        MicroHoleRegion &r = regions[k];
        int32_t readReply = 0;
        void *read = g_mh.createRead(doc, recogniser, reserved, r.region, &readReply);
        if (read == nullptr) {
            status = readReply;
            TraceText("MHdecode() - fnMH_CreateDocReadInstance( rc = %d )", readReply);
            break;
        }
        // A cut text does not leave the loop body: the rear text, the verdict and closeRead must
        // still follow for this region.
        if (!CopyText(g_mh.textFront(read), r.frontText, r.frontTextSize, "Front"))
            status = kTextCut;
        if (!CopyText(g_mh.textBack(read), r.rearText, r.rearTextSize, "Rear"))
            status = kTextCut;
        // Starts at 0, so the region gets a defined value even if the entry writes nothing.
        signed char verdict = 0;
        g_mh.authentic(read, &verdict);
        r.authentic = verdict;
        TraceText("MHdecode() - Foro = %d, iiRegion = %d", r.authentic, k);
        // The texts belong to the read, so they have to be copied out before it is closed.
        g_mh.closeRead(read);
    }
    g_mh.closeProc(doc);
    TraceText("MHdecode() - end");
    return status;
}

int32_t WmReadMicroHole(MicroHoleTask *t) {
    if (t == nullptr)
        return ConvertiReplyMicroHole(kLibraryMissing);
    if (t->front != nullptr) {
        // The handle is used directly as a pointer to the header, so front must be a plain memory
        // address and not a movable block.
        TraceText("WmReadMicroHole() - ((BITMAPINFOHEADER *)(hImage))->biSizeImage = %d",
                  static_cast<int>(static_cast<const BITMAPINFOHEADER *>(t->front)->biSizeImage));
        // One number is drawn for both sides, so the two saved images can be paired.
        const uint16_t n = qx::img::NextTraceNumber(qx::img::g_traceCounterShared);
        qx::img::SaveTraceImage(t->front, qx::img::TraceFolder::Normal, "ImageMicroHoleFront", n);
        if (t->rear != nullptr)
            qx::img::SaveTraceImage(t->rear, qx::img::TraceFolder::Normal, "ImageMicroHoleRear", n);
    }
    HGLOBAL frontCopy = t->front ? WorkingCopy(t->front) : nullptr;
    HGLOBAL rearCopy = t->rear ? WorkingCopy(t->rear) : nullptr;
    // A null array or a negative count becomes 0. MHdecode then still opens and closes the
    // document but reads no region.
    const int16_t n = t->regions != nullptr && t->nrRegions > 0 ? t->nrRegions : 0;
    // The copied regions still point to the caller's text buffers, so texts arrive there at once.
    // Verdicts land in the copies and are carried back below.
    std::vector<MicroHoleRegion> scratch(t->regions, t->regions + n);
    // If a copy could not be made, the caller's own image is read instead.
    int32_t reply = MHdecode(frontCopy ? frontCopy : t->front, rearCopy ? rearCopy : t->rear,
                             QxLibraryModule(QxLib::DvkDecod), nullptr, t->verifyHole, n, scratch.data());
    if (reply != 0)
        reply = ConvertiReplyMicroHole(reply);
    // Done after a failure too. Regions that were not reached get back the value they came in
    // with.
    for (int k = 0; k < n; ++k) {
        t->regions[k].authentic = scratch[size_t(k)].authentic;
        TraceText("WmReadMicroHole() - Foro = %d, TrueHole = %d, iiRegion = %d", scratch[size_t(k)].authentic,
                  t->verifyHole, k);
    }
    if (frontCopy)
        GlobalFree(frontCopy);
    if (rearCopy)
        GlobalFree(rearCopy);
    // Works on the caller's images, not the copies, and only after the read, so the library sees
    // the sides before these changes. It runs whatever the reply was, but needs both sides.
    if (t->postProcess != 0 && t->front != nullptr && t->rear != nullptr) {
        ClearCISSerigrafy(t->front, t->rear);
        AlignImageEx(t->front, nullptr, 0);
        AlignImageEx(t->rear, nullptr, 0);
    }
    return reply;
}

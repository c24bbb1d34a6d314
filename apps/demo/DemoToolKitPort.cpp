/*
 * Implements the service tools' ToolPort interface on the real kit. Nearly all methods hand their
 * arguments straight to the global kit function of the same name and return its reply unchanged,
 * so buffers, lengths and handles follow the kit's own rules. Two work differently:
 * UltrasonicOnePassage looks its function up at run time, and SendDirectUsbCommand leaves the kit
 * for the direct USB channel, giving it the folder the kit was loaded from. The class holds no
 * data of its own, and callers obtain it only through MakeToolKitPort.
 */
#include "DemoToolDirectUsb.h"
#include "DemoSettings.h"
#include "DemoToolPort.h"

#include <dlfcn.h>

namespace qxw31 {

namespace {

// Fn must match the real signature exactly, as the cast removes any compiler check and a mismatch
// would be undefined behaviour at the call.
template <class Fn>
Fn Optional(const char *name) {
    // Searches the libraries already loaded in the global scope and loads nothing itself; null
    // when none exports the name.
    return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

// The leading :: in the forwarding calls is essential. Inside a method the plain name finds the
// method itself, so dropping the :: would make it call itself without end instead of reaching the
// kit.
class ToolKitPort final : public ToolPort {
public:
    QX_Reply QXDocHandle(SHORT h, HWND w, SHORT a, SHORT b, SHORT c, CHAR d, SHORT e, SHORT f, SHORT g, SHORT i,
                         SHORT j, int32_t *k, SHORT l, void *m) override {
        return ::QXDocHandle(h, w, a, b, c, d, e, f, g, i, j, k, l, m);
    }
    QX_Reply QXReadCodeline(SHORT h, HWND w, LPSTR a, SHORT *b, LPSTR c, SHORT *d, LPSTR e, SHORT *f) override {
        return ::QXReadCodeline(h, w, a, b, c, d, e, f);
    }
    QX_Reply QXReadImage(SHORT h, HWND w, SHORT a, CHAR b, SHORT c, int32_t d, HANDLE *e, HANDLE *f, HANDLE *g,
                         HANDLE *i) override {
        return ::QXReadImage(h, w, a, b, c, d, e, f, g, i);
    }
    QX_Reply QXFreeImage(HWND w, HANDLE *i) override { return ::QXFreeImage(w, i); }
    int32_t QXSaveDIB(HANDLE w, HANDLE i, const char *f) override { return ::QXSaveDIB(w, i, f); }
    QX_Reply QXReadE13BSignal(SHORT h, HWND w, BYTE *b, int32_t *n) override {
        return ::QXReadE13BSignal(h, w, b, n);
    }
    QX_Reply QXReadTrimmerMICR(SHORT h, HWND w, BYTE t, BYTE *b, int32_t n) override {
        return ::QXReadTrimmerMICR(h, w, t, b, n);
    }
    // The setter takes its type as SHORT while QXReadTrimmerMICR takes a BYTE; the time sample
    // pair below uses BYTE for both.
    QX_Reply QXSetTrimmerMICR(SHORT h, HWND w, SHORT t, int32_t v) override { return ::QXSetTrimmerMICR(h, w, t, v); }
    QX_Reply QXReadTimeSampleMICR(SHORT h, HWND w, BYTE t, BYTE *b, int32_t n) override {
        return ::QXReadTimeSampleMICR(h, w, t, b, n);
    }
    QX_Reply QXSetTimeSampleMICR(SHORT h, HWND w, BYTE t, int32_t v) override {
        return ::QXSetTimeSampleMICR(h, w, t, v);
    }
    QX_Reply QXImageCalibration(SHORT h, HWND w, SHORT f, SHORT *v) override { return ::QXImageCalibration(h, w, f, v); }
    QX_Reply QXInkDetectionSendCmd(SHORT h, const BYTE *b, int32_t n) override {
        return ::QXInkDetectionSendCmd(h, b, n);
    }
    QX_Reply QXInkDetectionReadBytes(SHORT h, BYTE *b, int32_t n, int32_t t) override {
        return ::QXInkDetectionReadBytes(h, b, n, t);
    }
    QX_Reply QXSendBytes(SHORT h, const BYTE *b, int32_t n) override { return ::QXSendBytes(h, b, n); }
    QX_Reply QXReceiveBytes(SHORT h, BYTE *b, int32_t n, int32_t t) override { return ::QXReceiveBytes(h, b, n, t); }
    QX_Reply QXInkDetectorCalibration(SHORT h, int32_t s, int32_t v, LPSTR m) override {
        return ::QXInkDetectorCalibration(h, s, v, m);
    }
    QX_Reply QXUltrasonicCalibration(SHORT h, int32_t s, const char *d, LPSTR m) override {
        return ::QXUltrasonicCalibration(h, s, d, m);
    }
    QX_Reply QXPhotosCalibration(SHORT h, HWND w, int32_t t) override { return ::QXPhotosCalibration(h, w, t); }
    // ToolPort gives this method a default body answering QX_LIBRARY_MISSING, as it does for
    // several others here. Removing such an override would still compile and quietly turn the call
    // into that reply, whereas removing an override of a pure virtual method stops the build.
    QX_Reply QXInkDetectorLoadCmds(SHORT h, const char *f) override { return ::QXInkDetectorLoadCmds(h, f); }
    QX_Reply QXUltrasonicLoadCmds(SHORT h, const char *f) override { return ::QXUltrasonicLoadCmds(h, f); }
    QX_Reply QXScannerCalibration(SHORT h, HWND w, int32_t t) override { return ::QXScannerCalibration(h, w, t); }
    QX_Reply QXCISCompensation(SHORT h, HWND w, int32_t p, void *b1, void *b2) override {
        return ::QXCISCompensation(h, w, p, b1, b2);
    }
    QX_Reply QXModifyPWMUltraViolet(SHORT h, HWND w, int32_t v, int32_t c, int32_t e) override {
        return ::QXModifyPWMUltraViolet(h, w, v, c, e);
    }
    QX_Reply QXBeep(SHORT h, HWND w, SHORT n, SHORT on, SHORT off) override { return ::QXBeep(h, w, n, on, off); }
    QX_Reply QXLED(SHORT h, HWND w, SHORT t, SHORT a, SHORT b) override { return ::QXLED(h, w, t, a, b); }
    QX_Reply QXDumpPeripheralMemory(SHORT h, HWND w, BYTE *b, int32_t n, int32_t a, int32_t v) override {
        return ::QXDumpPeripheralMemory(h, w, b, n, a, v);
    }
    QX_Reply QXHistoryCommand(SHORT h, HWND w, int32_t t, void *r) override { return ::QXHistoryCommand(h, w, t, r); }
    QX_Reply QXReadPhotosValue(SHORT h, HWND w, BYTE *a, BYTE *b) override { return ::QXReadPhotosValue(h, w, a, b); }
    QX_Reply QXReadCodelineWhitOCR(SHORT h, HWND w, LPSTR c, SHORT *n, LPSTR o, SHORT *m) override {
        return ::QXReadCodelineWhitOCR(h, w, c, n, o, m);
    }
    QX_Reply QXReadCMC7Signal(SHORT h, HWND w, BYTE *b, int32_t *n) override { return ::QXReadCMC7Signal(h, w, b, n); }
    QX_Reply QXGetPWMValues(SHORT h, int32_t s, int32_t p, int32_t n, BYTE *b) override {
        return ::QXGetPWMValues(h, s, p, n, b);
    }
    QX_Reply QXReadScannerData(SHORT h, int32_t s, SHORT t, SHORT c, int32_t n, void *o) override {
        return ::QXReadScannerData(h, s, t, c, n, o);
    }
    int32_t QXReadBarcodesDriverLicense(HANDLE w, HANDLE i, int16_t e, char *c2, int32_t *n2, char *l, int32_t t,
                                        char *c1, int32_t *n1) override {
        // The kit function takes thirteen arguments and the interface offers nine; the last four
        // are fixed at 0. The 2D text and length come before the 1D pair, and both pairs have the
        // same types, so the compiler would not notice them being swapped.
        return ::QXReadBarcodesDriverLicense(w, i, e, c2, n2, l, t, c1, n1, 0, 0, 0, 0);
    }
    QX_Reply QXDoubleLeafingSensibility(SHORT h, HWND w, SHORT t, SHORT v) override {
        return ::QXDoubleLeafingSensibility(h, w, t, v);
    }
    QX_Reply QXTestCinghia(SHORT h, HWND w, BYTE *b, int32_t *n) override { return ::QXTestCinghia(h, w, b, n); }
    QX_Reply QXReadBadge(SHORT h, HWND w, SHORT f, SHORT m, LPSTR t, SHORT *n) override {
        return ::QXReadBadge(h, w, f, m, t, n);
    }
    QX_Reply MIDELPinchRoller(SHORT h, SHORT a) override { return ::MIDELPinchRoller(h, a); }
    QX_Reply QXMoveMotor(SHORT h, int32_t d, int32_t s, int32_t w) override { return ::QXMoveMotor(h, d, s, w); }
    // The direct calls need their symbols when the program is linked; this one is optional, so a
    // kit without it can still be used for everything else.
    QX_Reply UltrasonicOnePassage(int16_t s, const char *b, int32_t *st, char *m) override {
        using Fn = int32_t (*)(int16_t, const char *, int32_t *, char *);
        // Looked up on the first call and kept for the life of the process, including a null
        // result, so a library loaded later is not noticed.
        static const auto fn = Optional<Fn>("QX31usbUltrasonicCalibrationOnePassage");
        // When the function is absent, the status and message buffers stay as the caller left
        // them.
        return fn ? fn(s, b, st, m) : QX_LIBRARY_MISSING;
    }
    int32_t DVKExtractColor(HANDLE i, SHORT p, HANDLE *r) override { return ::DVKExtractColor(i, p, r); }
    int32_t QXCodelineReadFromBitmap(HANDLE w, HANDLE i, const char *t, int16_t u, float x, float y, float sw, float sh,
                                     const CodelineReadOptions *o, char *text, int32_t *n) override {
        return ::QXCodelineReadFromBitmap(w, i, t, u, x, y, sw, sh, o, text, n);
    }
    QX_Reply QXReadCertificate(SHORT h, HWND w, BYTE *c, SHORT *n) override { return ::QXReadCertificate(h, w, c, n); }
    QX_Reply QXWriteCertificate(SHORT h, HWND w, const BYTE *c, int32_t n) override {
        return ::QXWriteCertificate(h, w, c, n);
    }
    int32_t SendDirectUsbCommand(const uint8_t config[4]) override {
        // The namespace is spelled out because the method hides the free function of the same
        // name, which also needs the folder as its first argument.
        return qxw31::SendDirectUsbCommand(KitFolder(), config);
    }

private:
    // The simulator lives beside the kit, which loaded it from there.
    static std::string KitFolder() {
        // dladdr reports which loaded object contains an address, so asking about a kit function
        // yields the path the kit was loaded from, wherever the program itself lives.
        Dl_info info{};
        // dladdr returns 0 on failure, unlike most calls of its kind; the program's own folder is
        // then used instead.
        if (dladdr(reinterpret_cast<void *>(&::QXConnect), &info) == 0 || !info.dli_fname)
            return ProgramFolder();
        const std::string path = info.dli_fname;
        const size_t slash = path.rfind('/');
        // The slash is kept because OpenSimulatedUnit appends the library name directly:
        // "/opt/kit/libQxApi.so" has its last slash at index 8, so the first 9 characters,
        // "/opt/kit/", are returned. A path without a slash names no folder, so the program's is
        // used.
        return slash == std::string::npos ? ProgramFolder() : path.substr(0, slash + 1);
    }
};

}  // namespace

// The caller owns the port. Destroying it closes nothing in the kit, since the port keeps no
// handle or connection.
std::unique_ptr<ToolPort> MakeToolKitPort() { return std::make_unique<ToolKitPort>(); }

}  // namespace qxw31

/*
 * Passes the demo's calls on to the kit's C functions, with the arguments in the same order and
 * the reply unchanged. Most targets are linked directly, so the program needs a kit that exports
 * them; the sensor calls and QXSetSignatureKey are instead looked up by name on first use and
 * answer QX_LIBRARY_MISSING when the name is not found. The lock folder query alone does some work
 * of its own, turning a C buffer into a string. Callers get the object from MakeKitPort and see it
 * as a QxPort. It has no fields: connection handles stay with the caller, and the sole state is
 * the looked-up pointers held in static locals.
 */
#include "QxPort.h"
#include "QxWin.h"

#include <dlfcn.h>

namespace qxw31 {

namespace {

using VersionFn = QX_Reply (*)(SHORT, LPSTR, LPSTR, LPSTR, LPSTR, LPSTR, void *);
using StatusFn = QX_Reply (*)(SHORT, int32_t *, LPSTR);
using InkStatusFn = QX_Reply (*)(SHORT, LPBYTE, LPSTR);

// The sensor calls are looked up in the loaded kit rather than linked, so
// the demo runs on a kit that does not carry them yet.
template <class Fn>
Fn Optional(const char *name) {
    // RTLD_DEFAULT searches the libraries already loaded, in the default search order, and dlsym
    // gives null when none exports the name. The cast takes Fn on trust: a function type that
    // differs from the export's real signature still compiles and then passes wrong arguments at
    // run time, so the aliases above must change together with the kit's declarations.
    return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

// The override on each method ties its signature to QxPort, so a parameter changed on one side
// alone stops the build. The order in which same-typed arguments are passed on has no such check.
class KitPort final : public QxPort {
public:
    // The leading :: is needed here and in the other direct forwarders. Without it the name would
    // resolve to this member, which takes the same arguments, and the call would recurse until the
    // stack ran out.
    QX_Reply QXConnect(HWND w, HINSTANCE i, SHORT u, SHORT *h) override { return ::QXConnect(w, i, u, h); }
    std::string LockFolderProblem() override {
        // The initializer zeroes all 1024 bytes, so if the kit writes nothing the result is an
        // empty string, which QxPort defines as no problem.
        char why[1024] = "";
        ::QxLockFolderProblem(why, sizeof why);
        // Builds the std::string from the characters up to the first zero byte before the local
        // array goes out of scope.
        return why;
    }
    QX_Reply QXConnectDiagnostica(HWND w, HINSTANCE i, SHORT u, SHORT *h) override {
        return ::QXConnectDiagnostica(w, i, u, h);
    }
    QX_Reply QXDisconnect(SHORT h, HWND w) override { return ::QXDisconnect(h, w); }
    QX_Reply QXSetIPAddress(SHORT u, const char *a, uint16_t p) override { return ::QXSetIPAddress(u, a, p); }
    QX_Reply QXSetNetworkName(SHORT u, const char *n, uint16_t p) override { return ::QXSetNetworkName(u, n, p); }
    QX_Reply QXUnitReserve(SHORT h, HWND w, int32_t t) override { return ::QXUnitReserve(h, w, t); }
    QX_Reply QXUnitRelease(SHORT h, HWND w) override { return ::QXUnitRelease(h, w); }
    // Thirteen pointers of one type go through by position. Two of them swapped would still
    // compile and put the texts in the wrong buffers.
    QX_Reply QXUnitIdentify(SHORT h, HWND w, LPSTR s1, LPSTR s2, LPSTR s3, LPSTR s4, LPSTR s5, LPSTR s6, LPSTR s7,
                            LPSTR s8, LPSTR s9, LPSTR s10, LPSTR s11, LPSTR s12, LPSTR s13) override {
        return ::QXUnitIdentify(h, w, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13);
    }
    QX_Reply QXUnitConfiguration(SHORT h, HWND w, LPBYTE c, void *f, LPSTR t1, LPSTR t2, LPSTR t3, LPSTR t4,
                                 LPSTR t5, LPSTR t6, LPSTR t7, LPSTR t8, LPSTR t9, LPSTR t10, LPSTR t11,
                                 LPSTR t12) override {
        return ::QXUnitConfiguration(h, w, c, f, t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12);
    }
    QX_Reply QXPeripheralStatus(SHORT h, HWND w, LPBYTE k, LPBYTE s) override {
        return ::QXPeripheralStatus(h, w, k, s);
    }
    QX_Reply QXReset(SHORT h, HWND w, CHAR t) override { return ::QXReset(h, w, t); }
    QX_Reply QXConfigDoubleLeafingAndDocLength(SHORT h, HWND w, SHORT t, SHORT v, int32_t mn,
                                               int32_t mx) override {
        return ::QXConfigDoubleLeafingAndDocLength(h, w, t, v, mn, mx);
    }
    QX_Reply QXUltrasonicSensorVersion(SHORT h, LPSTR a, LPSTR b, LPSTR c, LPSTR d, LPSTR e, void *r) override {
        // The lookup runs once, on the first call, and C++ makes that initialization thread-safe.
        // A null result is kept as well, so a library loaded afterwards is not noticed by this
        // method.
        static const auto fn = Optional<VersionFn>("QXUltrasonicSensorVersion");
        return fn ? fn(h, a, b, c, d, e, r) : QX_LIBRARY_MISSING;
    }
    QX_Reply QXInkDetectorVersion(SHORT h, LPSTR a, LPSTR b, LPSTR c, LPSTR d, LPSTR e, void *r) override {
        // Shares the function type with the ultrasonic call but keeps a pointer of its own, so a
        // kit may carry one of the two exports and lack the other.
        static const auto fn = Optional<VersionFn>("QXInkDetectorVersion");
        return fn ? fn(h, a, b, c, d, e, r) : QX_LIBRARY_MISSING;
    }
    QX_Reply QXUltrasonicDLStatus(SHORT h, int32_t *s, LPSTR t) override {
        // StatusFn writes its status through an int32_t pointer. It cannot serve for the ink
        // detector, whose status is a single byte: a four-byte write there would run past the
        // caller's variable.
        static const auto fn = Optional<StatusFn>("QXUltrasonicDLStatus");
        return fn ? fn(h, s, t) : QX_LIBRARY_MISSING;
    }
    QX_Reply QXInkDetectorStatus(SHORT h, LPBYTE s, LPSTR t) override {
        static const auto fn = Optional<InkStatusFn>("QXInkDetectorStatus");
        return fn ? fn(h, s, t) : QX_LIBRARY_MISSING;
    }
    // The drawer calls need no connection handle and answer a plain int32_t, which is passed back
    // without being mapped to a QX_Reply.
    int32_t TL_DrawerStatus(int32_t *raw) override { return ::TL_DrawerStatus(raw); }
    int32_t TL_DrawerErrorDescription(int32_t c, char *t) override { return ::TL_DrawerErrorDescription(c, t); }
    int32_t MIDEL_QX31_ALT_F12() override { return ::MIDEL_QX31_ALT_F12(); }
    int32_t QXSaveDIB(HANDLE w, HANDLE i, const char *f) override { return ::QXSaveDIB(w, i, f); }
    int32_t QXSaveJPEG(HANDLE w, HANDLE i, int32_t q, const char *f) override { return ::QXSaveJPEG(w, i, q, f); }
    int32_t QXSavePNG(HANDLE w, HANDLE i, int32_t q, int32_t m, int32_t p, const char *f) override {
        return ::QXSavePNG(w, i, q, m, p, f);
    }
    int32_t QXSaveTIFF(HANDLE w, HANDLE i, const char *f, int32_t t, int32_t m, int32_t p) override {
        return ::QXSaveTIFF(w, i, f, t, m, p);
    }
    int DVKLoadDIBimage(LPCSTR p, HANDLE *i) override { return ::DVKLoadDIBimage(p, i); }
    QX_Reply QXFreeImage(HWND w, HANDLE *i) override { return ::QXFreeImage(w, i); }

    QX_Reply QXSetSignatureKey(SHORT h, HWND w, const uint8_t *k, int32_t b, int32_t r) override {
        using Fn = QX_Reply (*)(SHORT, HWND, const uint8_t *, int32_t, int32_t);
        // Looked up like the sensor calls, so a kit without this export gives the same
        // QX_LIBRARY_MISSING as the default body in QxPort.
        static const auto fn = Optional<Fn>("QXSetSignatureKey");
        return fn ? fn(h, w, k, b, r) : QX_LIBRARY_MISSING;
    }
    // The length l stands before the text here, while QXLoadStringWithCounterEx below takes the
    // text first and the length after it.
    QX_Reply QXLoadString(SHORT h, HWND w, CHAR f, SHORT l, const char *t) override {
        return ::QXLoadString(h, w, f, l, t);
    }
    QX_Reply QXLoadStringWithCounterEx(SHORT h, HWND w, CHAR f, const char *t, SHORT l, int32_t n,
                                       SHORT st) override {
        return ::QXLoadStringWithCounterEx(h, w, f, t, l, n, st);
    }
    // The trailing x and y are floats behind a row of int32_t values. An argument dropped or added
    // in between can still compile through implicit conversion, so count the positions when
    // changing this list.
    QX_Reply QXLoadDigitalStringWithCounter(SHORT h, HWND w, CHAR s, const char *t, SHORT l, int32_t n, SHORT st,
                                            const char *f, int32_t d, int32_t b, int32_t i, int32_t u, int32_t c,
                                            int32_t un, float x, float y) override {
        return ::QXLoadDigitalStringWithCounter(h, w, s, t, l, n, st, f, d, b, i, u, c, un, x, y);
    }
    QX_Reply QXModifyPWMUltraViolet(SHORT h, HWND w, int32_t v, int32_t c, int32_t e) override {
        return ::QXModifyPWMUltraViolet(h, w, v, c, e);
    }
    QX_Reply QXBuilderSetting(SHORT h, HWND w, void *r) override { return ::QXBuilderSetting(h, w, r); }
    int32_t QXViewOCRRectangle(int32_t f, int32_t v) override { return ::QXViewOCRRectangle(f, v); }
    // The pointer n lets the kit write a value back, whereas QXReadImage takes its n by value.
    QX_Reply QXDocHandle(SHORT h, HWND w, SHORT st, SHORT v, SHORT c, CHAR s, SHORT m, SHORT fe, SHORT so, SHORT wt,
                         SHORT b, int32_t *n, SHORT t, void *r) override {
        return ::QXDocHandle(h, w, st, v, c, s, m, fe, so, wt, b, n, t, r);
    }
    QX_Reply QXReadCodeline(SHORT h, HWND w, LPSTR c, SHORT *cl, LPSTR b, SHORT *bl, LPSTR o, SHORT *ol) override {
        return ::QXReadCodeline(h, w, c, cl, b, bl, o, ol);
    }
    QX_Reply QXReadImage(SHORT h, HWND w, SHORT cb, CHAR s, SHORT m, int32_t n, HANDLE *f, HANDLE *r, HANDLE *f2,
                         HANDLE *r2) override {
        return ::QXReadImage(h, w, cb, s, m, n, f, r, f2, r2);
    }
    // Takes the arguments of QXReadImage in the same order, followed by vh, u, nr and mh.
    QX_Reply QXReadImageMH(SHORT h, HWND w, SHORT cb, CHAR s, SHORT m, int32_t n, HANDLE *f, HANDLE *r, HANDLE *f2,
                           HANDLE *r2, SHORT vh, SHORT u, SHORT nr, void *mh) override {
        return ::QXReadImageMH(h, w, cb, s, m, n, f, r, f2, r2, vh, u, nr, mh);
    }
    // The three untyped pointers c1, c2 and c3 are handed over as they come; nothing here checks
    // or keeps them, so whatever they point to remains the caller's concern.
    QX_Reply QXAutoDocHandle(SHORT h, HWND w, SHORT st, SHORT v, SHORT c, SHORT m, SHORT fe, SHORT so, SHORT nd,
                             SHORT cb, CHAR s, SHORT t, SHORT si, const char *dir, const char *base, float x, float y,
                             float sw, float sh, SHORT o, int32_t r, SHORT ff, int32_t q, int32_t sm, int32_t pn,
                             SHORT wt, SHORT b, void *c1, void *c2, void *c3) override {
        return ::QXAutoDocHandle(h, w, st, v, c, m, fe, so, nd, cb, s, t, si, dir, base, x, y, sw, sh, o, r, ff, q,
                                 sm, pn, wt, b, c1, c2, c3);
    }
    QX_Reply QXGetDocData(SHORT h, HWND w, int32_t *n, LPSTR ff, LPSTR fb, LPSTR r1, LPSTR r2, HANDLE *f, HANDLE *b,
                          HANDLE *f2, HANDLE *b2, LPSTR sw, LPSTR hw, LPSTR bc, LPSTR op, SHORT *r3, int32_t *np,
                          int32_t *r4, void *r5) override {
        return ::QXGetDocData(h, w, n, ff, fb, r1, r2, f, b, f2, b2, sw, hw, bc, op, r3, np, r4, r5);
    }
    // The first seventeen arguments, up to np, match QXGetDocData. After them this call takes vh,
    // u, nr and mh where the other takes r4 and r5.
    QX_Reply QXGetDocDataMH(SHORT h, HWND w, int32_t *n, LPSTR ff, LPSTR fb, LPSTR r1, LPSTR r2, HANDLE *f,
                            HANDLE *b, HANDLE *f2, HANDLE *b2, LPSTR sw, LPSTR hw, LPSTR bc, LPSTR op, SHORT *r3,
                            int32_t *np, SHORT vh, SHORT u, SHORT nr, void *mh) override {
        return ::QXGetDocDataMH(h, w, n, ff, fb, r1, r2, f, b, f2, b2, sw, hw, bc, op, r3, np, vh, u, nr, mh);
    }
    int32_t QXCodelineReadFromBitmap(HANDLE hh, HANDLE i, const char *t, int16_t u, float x, float y, float sw,
                                     float sh, const CodelineReadOptions *o, char *text, int32_t *l) override {
        return ::QXCodelineReadFromBitmap(hh, i, t, u, x, y, sw, sh, o, text, l);
    }
    // The window is given in int32_t here but in float for QXCodelineReadFromBitmap. A caller that
    // passes a float window loses the fraction by implicit conversion, 1.5 becoming 1.
    int32_t QXReadBarcodeFromBitmap(HANDLE hh, HANDLE i, int32_t t, int32_t x, int32_t y, int32_t sw, int32_t sh,
                                    char *text, int32_t *l) override {
        return ::QXReadBarcodeFromBitmap(hh, i, t, x, y, sw, sh, text, l);
    }
    int32_t QXReadPdf417FromBitmap(HANDLE hh, HANDLE i, char *text, int32_t *l, char *lv, int32_t a, int32_t b,
                                   int32_t c, int32_t d) override {
        return ::QXReadPdf417FromBitmap(hh, i, text, l, lv, a, b, c, d);
    }
    int32_t QXGetNextBarcode(HANDLE hh, char *text, int32_t *l) override { return ::QXGetNextBarcode(hh, text, l); }
    int32_t QXMergeImageColorAndUV(HANDLE hh, HANDLE i, HANDLE uv, float t, int32_t r, HANDLE *out) override {
        return ::QXMergeImageColorAndUV(hh, i, uv, t, r, out);
    }
    int32_t QXMergeImageGrayAndUV(HANDLE hh, HANDLE i, HANDLE uv, float t, int32_t r, HANDLE *out) override {
        return ::QXMergeImageGrayAndUV(hh, i, uv, t, r, out);
    }
    int32_t QXConvertUVtoBWEx(HANDLE hh, HANDLE i, HANDLE uv, float a, int32_t b, int32_t p, HANDLE *out) override {
        return ::QXConvertUVtoBWEx(hh, i, uv, a, b, p, out);
    }
    QX_Reply QXInkDetectionSendCmd(SHORT h, const BYTE *b, int32_t n) override {
        return ::QXInkDetectionSendCmd(h, b, n);
    }
    QX_Reply QXInkDetectionReadBytes(SHORT h, BYTE *b, int32_t n, int32_t t) override {
        return ::QXInkDetectionReadBytes(h, b, n, t);
    }
    int32_t QXImageBrightness(HANDLE hh, HANDLE i, int32_t v, HANDLE *out) override {
        return ::QXImageBrightness(hh, i, v, out);
    }
    int32_t QXImageContrast(HANDLE hh, HANDLE i, int32_t v, HANDLE *out) override {
        return ::QXImageContrast(hh, i, v, out);
    }
    // The mode m comes before the image, and the out pointer before the last two values.
    // Brightness and contrast put the image first and out last.
    int32_t QXConvertImageToBW(HANDLE hh, int32_t m, HANDLE i, HANDLE *out, int32_t p, float r) override {
        return ::QXConvertImageToBW(hh, m, i, out, p, r);
    }
    int32_t QXCutImage(HANDLE hh, HANDLE i, int32_t u, float x, float y, float sw, float sh, HANDLE *out) override {
        return ::QXCutImage(hh, i, u, x, y, sw, sh, out);
    }
    int32_t QXReadMicroHolesCodelines(HANDLE hh, HANDLE f, HANDLE r, int32_t v, int16_t u, int16_t n,
                                      MicroHoleRegion *m) override {
        return ::QXReadMicroHolesCodelines(hh, f, r, v, u, n, m);
    }
};

}  // namespace

// The caller owns the result, and the virtual destructor of QxPort makes deletion through the base
// pointer correct. A second call gives a second object, yet both share the looked-up pointers,
// since static locals belong to the method and not to the object.
std::unique_ptr<QxPort> MakeKitPort() { return std::make_unique<KitPort>(); }

}  // namespace qxw31

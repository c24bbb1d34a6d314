#include "QxPort.h"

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
    return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

class KitPort final : public QxPort {
public:
    QX_Reply QXConnect(HWND w, HINSTANCE i, SHORT u, SHORT *h) override { return ::QXConnect(w, i, u, h); }
    QX_Reply QXConnectDiagnostica(HWND w, HINSTANCE i, SHORT u, SHORT *h) override {
        return ::QXConnectDiagnostica(w, i, u, h);
    }
    QX_Reply QXDisconnect(SHORT h, HWND w) override { return ::QXDisconnect(h, w); }
    QX_Reply QXSetIPAddress(SHORT u, const char *a, uint16_t p) override { return ::QXSetIPAddress(u, a, p); }
    QX_Reply QXSetNetworkName(SHORT u, const char *n, uint16_t p) override { return ::QXSetNetworkName(u, n, p); }
    QX_Reply QXUnitReserve(SHORT h, HWND w, int32_t t) override { return ::QXUnitReserve(h, w, t); }
    QX_Reply QXUnitRelease(SHORT h, HWND w) override { return ::QXUnitRelease(h, w); }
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
        static const auto fn = Optional<VersionFn>("QXUltrasonicSensorVersion");
        return fn ? fn(h, a, b, c, d, e, r) : QX_LIBRARY_MISSING;
    }
    QX_Reply QXInkDetectorVersion(SHORT h, LPSTR a, LPSTR b, LPSTR c, LPSTR d, LPSTR e, void *r) override {
        static const auto fn = Optional<VersionFn>("QXInkDetectorVersion");
        return fn ? fn(h, a, b, c, d, e, r) : QX_LIBRARY_MISSING;
    }
    QX_Reply QXUltrasonicDLStatus(SHORT h, int32_t *s, LPSTR t) override {
        static const auto fn = Optional<StatusFn>("QXUltrasonicDLStatus");
        return fn ? fn(h, s, t) : QX_LIBRARY_MISSING;
    }
    QX_Reply QXInkDetectorStatus(SHORT h, LPBYTE s, LPSTR t) override {
        static const auto fn = Optional<InkStatusFn>("QXInkDetectorStatus");
        return fn ? fn(h, s, t) : QX_LIBRARY_MISSING;
    }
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
};

}  // namespace

std::unique_ptr<QxPort> MakeKitPort() { return std::make_unique<KitPort>(); }

}  // namespace qxw31

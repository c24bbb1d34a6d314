// The kit's exports the demo calls, behind one interface with the same
// signatures, so that the demo's logic runs against a scripted kit in tests.
// QxKitPort forwards to libQxApi.so.
#pragma once

#include "QxApi.h"

#include <memory>
#include <string>

namespace qxw31 {

// The calls down to QXFreeImage are pure, so an implementation must supply them before it can be
// created. From QXSetSignatureKey on there are default bodies, so a port for tests may override
// just what it needs. A changed signature has to be changed in the implementations as well; where
// they say override, the compiler points out the ones left behind.
class QxPort {
public:
    // Needed because ports are owned as std::unique_ptr<QxPort>: deleting a derived object through
    // this type without a virtual destructor is undefined behaviour.
    virtual ~QxPort() = default;

    // The connection handle comes back through hConnect, and the later calls take it by value. The
    // caller has to keep it, as the interface offers no way to ask for it again.
    virtual QX_Reply QXConnect(HWND hWnd, HINSTANCE hInst, SHORT QxUnit, SHORT *hConnect) = 0;
    // Has the parameters of QXConnect. The demo's image commands open the unit with this call and
    // close it with QXDisconnect, even when the image call between them fails; after a failed open
    // they do not disconnect.
    virtual QX_Reply QXConnectDiagnostica(HWND hWnd, HINSTANCE hInst, SHORT QxUnit, SHORT *hConnect) = 0;
    virtual QX_Reply QXDisconnect(SHORT hConnect, HWND hWnd) = 0;
    // Takes the unit number and not a connection handle, so it can come before any connection
    // exists. The image commands call it for unit 31 directly before QXConnectDiagnostica.
    virtual QX_Reply QXSetIPAddress(SHORT QxUnit, const char *Address, uint16_t Port) = 0;
    virtual QX_Reply QXSetNetworkName(SHORT QxUnit, const char *Name, uint16_t Port) = 0;
    virtual QX_Reply QXUnitReserve(SHORT hConnect, HWND hWnd, int32_t Timeout) = 0;
    virtual QX_Reply QXUnitRelease(SHORT hConnect, HWND hWnd) = 0;
    // No buffer sizes are passed, so the callee cannot check them. The caller must provide
    // thirteen buffers large enough for what the kit writes.
    virtual QX_Reply QXUnitIdentify(SHORT hConnect, HWND hWnd, LPSTR S1, LPSTR S2, LPSTR S3, LPSTR S4, LPSTR S5,
                                    LPSTR S6, LPSTR S7, LPSTR S8, LPSTR S9, LPSTR S10, LPSTR S11, LPSTR S12,
                                    LPSTR S13) = 0;
    virtual QX_Reply QXUnitConfiguration(SHORT hConnect, HWND hWnd, LPBYTE Configuration, void *Features, LPSTR T1,
                                         LPSTR T2, LPSTR T3, LPSTR T4, LPSTR T5, LPSTR T6, LPSTR T7, LPSTR T8,
                                         LPSTR T9, LPSTR T10, LPSTR T11, LPSTR T12) = 0;
    // Both outputs are byte pointers, so swapping SenseKey and StatusBytes compiles unnoticed. The
    // one-document run calls this after the document to learn whether the feeder still holds
    // paper.
    virtual QX_Reply QXPeripheralStatus(SHORT hConnect, HWND hWnd, LPBYTE SenseKey, LPBYTE StatusBytes) = 0;
    virtual QX_Reply QXReset(SHORT hConnect, HWND hWnd, CHAR ResetType) = 0;
    // The automatic and one-document runs send this first, straight from the settings: mode 1,
    // value 50 and lengths 150 to 215 arrive as (1, 50, 150, 215).
    virtual QX_Reply QXConfigDoubleLeafingAndDocLength(SHORT hConnect, HWND hWnd, SHORT Type, SHORT Value,
                                                       int32_t DocMin, int32_t DocMax) = 0;
    // Sensor versions and states: five 16-byte texts; a status (a word for
    // the ultrasonic sensor, a byte for the ink detector) and a 64-byte text.
    virtual QX_Reply QXUltrasonicSensorVersion(SHORT hConnect, LPSTR Release, LPSTR HwLevel, LPSTR Revision,
                                               LPSTR Date, LPSTR SensorId, void *Reserved) = 0;
    virtual QX_Reply QXInkDetectorVersion(SHORT hConnect, LPSTR Release, LPSTR HwLevel, LPSTR Revision, LPSTR Date,
                                          LPSTR SensorId, void *Reserved) = 0;
    virtual QX_Reply QXUltrasonicDLStatus(SHORT hConnect, int32_t *Status, LPSTR Text) = 0;
    virtual QX_Reply QXInkDetectorStatus(SHORT hConnect, LPBYTE Status, LPSTR Text) = 0;
    // Answers an int32_t of its own and not a QX_Reply, so the two kinds of code should not be
    // compared with each other.
    virtual int32_t TL_DrawerStatus(int32_t *raw) = 0;
    virtual int32_t TL_DrawerErrorDescription(int32_t code, char *text) = 0;
    virtual int32_t MIDEL_QX31_ALT_F12() = 0;

    virtual int32_t QXSaveDIB(HANDLE hHost, HANDLE hImage, const char *filename) = 0;
    virtual int32_t QXSaveJPEG(HANDLE hHost, HANDLE hImage, int32_t quality, const char *filename) = 0;
    virtual int32_t QXSavePNG(HANDLE hHost, HANDLE hImage, int32_t quality, int32_t SaveMode, int32_t PageNumber,
                              const char *filename) = 0;
    // The filename stands before Type, SaveMode and PageNumber here, while QXSavePNG takes it
    // last.
    virtual int32_t QXSaveTIFF(HANDLE hHost, HANDLE hImage, const char *filename, int32_t Type, int32_t SaveMode,
                               int32_t PageNumber) = 0;
    virtual int DVKLoadDIBimage(LPCSTR path, HANDLE *hImage) = 0;
    // Takes the address of the handle, where the save calls above take the handle itself. Images
    // obtained through this port have to be given back; the document run tests count those still
    // alive at the end.
    virtual QX_Reply QXFreeImage(HWND hWnd, HANDLE *hImage) = 0;

    // ---- document runs ----------------------------------------------------------------------------------------
    // A kit without the call answers QX_LIBRARY_MISSING.
    virtual QX_Reply QXSetSignatureKey(SHORT, HWND, const uint8_t *, int32_t, int32_t) { return QX_LIBRARY_MISSING; }
    // The defaults from here on leave their parameters unnamed because they use none of them. A
    // caller cannot tell a port that does not override a call from a kit that lacks the export:
    // both give the same reply.
    virtual QX_Reply QXLoadString(SHORT, HWND, CHAR, SHORT, const char *) { return QX_LIBRARY_MISSING; }
    virtual QX_Reply QXLoadStringWithCounterEx(SHORT, HWND, CHAR, const char *, SHORT, int32_t, SHORT) {
        return QX_LIBRARY_MISSING;
    }
    virtual QX_Reply QXLoadDigitalStringWithCounter(SHORT, HWND, CHAR, const char *, SHORT, int32_t, SHORT,
                                                    const char *, int32_t, int32_t, int32_t, int32_t, int32_t,
                                                    int32_t, float, float) {
        return QX_LIBRARY_MISSING;
    }
    virtual QX_Reply QXModifyPWMUltraViolet(SHORT, HWND, int32_t, int32_t, int32_t) { return QX_LIBRARY_MISSING; }
    virtual QX_Reply QXBuilderSetting(SHORT, HWND, void *) { return QX_LIBRARY_MISSING; }
    // Returns the reply constant as an int32_t, as do the other image calls below, so a caller
    // checks for a missing call in the same way whatever the return type.
    virtual int32_t QXViewOCRRectangle(int32_t, int32_t) { return QX_LIBRARY_MISSING; }
    virtual QX_Reply QXDocHandle(SHORT, HWND, SHORT, SHORT, SHORT, CHAR, SHORT, SHORT, SHORT, SHORT, SHORT,
                                 int32_t *, SHORT, void *) {
        // The int32_t pointer is not written here, so a caller must look at the reply before it
        // reads the number.
        return QX_LIBRARY_MISSING;
    }
    // Three pairs of a text buffer and a pointer to its length. The lengths are pointers, so the
    // callee can read and change them, and they need to be set again before a repeated call.
    virtual QX_Reply QXReadCodeline(SHORT, HWND, LPSTR, SHORT *, LPSTR, SHORT *, LPSTR, SHORT *) {
        return QX_LIBRARY_MISSING;
    }
    virtual QX_Reply QXReadImage(SHORT, HWND, SHORT, CHAR, SHORT, int32_t, HANDLE *, HANDLE *, HANDLE *, HANDLE *) {
        return QX_LIBRARY_MISSING;
    }
    virtual QX_Reply QXReadImageMH(SHORT, HWND, SHORT, CHAR, SHORT, int32_t, HANDLE *, HANDLE *, HANDLE *, HANDLE *,
                                   SHORT, SHORT, SHORT, void *) {
        return QX_LIBRARY_MISSING;
    }
    virtual QX_Reply QXAutoDocHandle(SHORT, HWND, SHORT, SHORT, SHORT, SHORT, SHORT, SHORT, SHORT, SHORT, CHAR,
                                     SHORT, SHORT, const char *, const char *, float, float, float, float, SHORT,
                                     int32_t, SHORT, int32_t, int32_t, int32_t, SHORT, SHORT, void *, void *,
                                     void *) {
        return QX_LIBRARY_MISSING;
    }
    virtual QX_Reply QXGetDocData(SHORT, HWND, int32_t *, LPSTR, LPSTR, LPSTR, LPSTR, HANDLE *, HANDLE *, HANDLE *,
                                  HANDLE *, LPSTR, LPSTR, LPSTR, LPSTR, SHORT *, int32_t *, int32_t *, void *) {
        // None of the image handles are set on this path. A caller that starts them at null can
        // tell that there is nothing to release.
        return QX_LIBRARY_MISSING;
    }
    virtual QX_Reply QXGetDocDataMH(SHORT, HWND, int32_t *, LPSTR, LPSTR, LPSTR, LPSTR, HANDLE *, HANDLE *,
                                    HANDLE *, HANDLE *, LPSTR, LPSTR, LPSTR, LPSTR, SHORT *, int32_t *, SHORT, SHORT,
                                    SHORT, void *) {
        return QX_LIBRARY_MISSING;
    }
    virtual int32_t QXCodelineReadFromBitmap(HANDLE, HANDLE, const char *, int16_t, float, float, float, float,
                                             const CodelineReadOptions *, char *, int32_t *) {
        return QX_LIBRARY_MISSING;
    }
    virtual int32_t QXReadBarcodeFromBitmap(HANDLE, HANDLE, int32_t, int32_t, int32_t, int32_t, int32_t, char *,
                                            int32_t *) {
        return QX_LIBRARY_MISSING;
    }
    virtual int32_t QXReadPdf417FromBitmap(HANDLE, HANDLE, char *, int32_t *, char *, int32_t, int32_t, int32_t,
                                           int32_t) {
        return QX_LIBRARY_MISSING;
    }
    // Takes no image. The automatic run calls it after QXReadBarcodeFromBitmap and repeats it
    // until the reply is no longer 0, so two further barcodes cost three calls.
    virtual int32_t QXGetNextBarcode(HANDLE, char *, int32_t *) { return QX_LIBRARY_MISSING; }
    virtual int32_t QXMergeImageColorAndUV(HANDLE, HANDLE, HANDLE, float, int32_t, HANDLE *) {
        return QX_LIBRARY_MISSING;
    }
    virtual int32_t QXMergeImageGrayAndUV(HANDLE, HANDLE, HANDLE, float, int32_t, HANDLE *) {
        return QX_LIBRARY_MISSING;
    }
    virtual int32_t QXConvertUVtoBWEx(HANDLE, HANDLE, HANDLE, float, int32_t, int32_t, HANDLE *) {
        return QX_LIBRARY_MISSING;
    }
    virtual QX_Reply QXInkDetectionSendCmd(SHORT, const BYTE *, int32_t) { return QX_LIBRARY_MISSING; }
    virtual QX_Reply QXInkDetectionReadBytes(SHORT, BYTE *, int32_t, int32_t) { return QX_LIBRARY_MISSING; }
    virtual int32_t QXImageBrightness(HANDLE, HANDLE, int32_t, HANDLE *) { return QX_LIBRARY_MISSING; }
    virtual int32_t QXImageContrast(HANDLE, HANDLE, int32_t, HANDLE *) { return QX_LIBRARY_MISSING; }
    virtual int32_t QXConvertImageToBW(HANDLE, int32_t, HANDLE, HANDLE *, int32_t, float) {
        return QX_LIBRARY_MISSING;
    }
    // The order is unit, x, y, width, height. The demo's stored cut window has height before
    // width, so the two are exchanged on the way here.
    virtual int32_t QXCutImage(HANDLE, HANDLE, int32_t, float, float, float, float, HANDLE *) {
        return QX_LIBRARY_MISSING;
    }
    virtual int32_t QXReadMicroHolesCodelines(HANDLE, HANDLE, HANDLE, int32_t, int16_t, int16_t, MicroHoleRegion *) {
        return QX_LIBRARY_MISSING;
    }
    // Why the kit's lock folder refused this user (the platform layer's
    // reason), "" when it did not.
    virtual std::string LockFolderProblem() { return std::string(); }
};

// libQxApi.so itself.  Exports that this build of the kit lacks answer
// QX_LIBRARY_MISSING and leave their buffers as they were.
std::unique_ptr<QxPort> MakeKitPort();

}  // namespace qxw31

// The kit's calls the service tools make besides those of QxPort, behind
// one interface, so the tools run against a scripted kit in tests; and
// what the tools show besides boxes (plot windows, document images).
#pragma once

#include "DemoToolTables.h"
#include "QxApi.h"

#include <memory>
#include <string>
#include <vector>

namespace qxw31 {

class ToolPort {
public:
    virtual ~ToolPort() = default;
    virtual QX_Reply QXDocHandle(SHORT h, HWND w, SHORT Stamp, SHORT Validate, SHORT CodeLine, CHAR Side,
                                 SHORT ScanMode, SHORT Feeder, SHORT Sorter, SHORT WaitTimeout, SHORT Beep,
                                 int32_t *NrDoc, SHORT ScanDocType, void *Reserved2) = 0;
    virtual QX_Reply QXReadCodeline(SHORT h, HWND w, LPSTR Codeline, SHORT *Length, LPSTR BarCode,
                                    SHORT *LengthBarCode, LPSTR Optical, SHORT *LengthOptical) = 0;
    virtual QX_Reply QXReadImage(SHORT h, HWND w, SHORT ClearBlack, CHAR Side, SHORT ReadMode, int32_t NrDoc,
                                 HANDLE *Front, HANDLE *Back, HANDLE *Front2, HANDLE *Back2) = 0;
    virtual QX_Reply QXFreeImage(HWND w, HANDLE *Image) = 0;
    virtual int32_t QXSaveDIB(HANDLE w, HANDLE Image, const char *File) = 0;
    virtual QX_Reply QXReadE13BSignal(SHORT h, HWND w, BYTE *Buffer, int32_t *Length) = 0;
    virtual QX_Reply QXReadTrimmerMICR(SHORT h, HWND w, BYTE Type, BYTE *Buffer, int32_t Length) = 0;
    virtual QX_Reply QXSetTrimmerMICR(SHORT h, HWND w, SHORT Type, int32_t Value) = 0;
    virtual QX_Reply QXReadTimeSampleMICR(SHORT h, HWND w, BYTE Type, BYTE *Buffer, int32_t Length) = 0;
    virtual QX_Reply QXSetTimeSampleMICR(SHORT h, HWND w, BYTE Type, int32_t Value) = 0;
    virtual QX_Reply QXImageCalibration(SHORT h, HWND w, SHORT Flag, SHORT *Value) = 0;
    virtual QX_Reply QXInkDetectionSendCmd(SHORT h, const BYTE *Bytes, int32_t Count) = 0;
    virtual QX_Reply QXInkDetectionReadBytes(SHORT h, BYTE *Buffer, int32_t Count, int32_t Timeout) = 0;
    virtual QX_Reply QXSendBytes(SHORT h, const BYTE *Bytes, int32_t Count) = 0;
    virtual QX_Reply QXReceiveBytes(SHORT h, BYTE *Buffer, int32_t Count, int32_t Timeout) = 0;
    virtual QX_Reply QXInkDetectorCalibration(SHORT h, int32_t Step, int32_t Target, LPSTR Message) = 0;
    virtual QX_Reply QXUltrasonicCalibration(SHORT h, int32_t Step, const char *DocName, LPSTR Message) = 0;
    virtual QX_Reply QXPhotosCalibration(SHORT h, HWND w, int32_t Type) = 0;
    virtual QX_Reply QXDoubleLeafingSensibility(SHORT h, HWND w, SHORT Type, SHORT Value) = 0;
    virtual QX_Reply QXTestCinghia(SHORT h, HWND w, BYTE *Buffer, int32_t *Length) = 0;
    virtual QX_Reply QXReadBadge(SHORT h, HWND w, SHORT Format, SHORT MaxLength, LPSTR Text, SHORT *Length) = 0;
    virtual QX_Reply MIDELPinchRoller(SHORT h, SHORT Action) = 0;
    virtual QX_Reply QXMoveMotor(SHORT h, int32_t Direction, int32_t Steps, int32_t Wait) = 0;
    // Looked up by name in the kit: a kit without it answers
    // QX_LIBRARY_MISSING.
    virtual QX_Reply UltrasonicOnePassage(int16_t Step, const char *Batch, int32_t *Status, char *Message) = 0;
    virtual int32_t QXCodelineReadFromBitmap(HANDLE Host, HANDLE Image, const char *Type, int16_t Unit, float X,
                                             float Y, float Width, float Height, const CodelineReadOptions *Options,
                                             char *Text, int32_t *Length) = 0;
    // One colour plane (0 blue, 1 green, 2 red) of a 24-bit image as a new
    // 8-bit image; other depths give no image.
    virtual int32_t DVKExtractColor(HANDLE Image, SHORT Plane, HANDLE *Result) = 0;
    virtual QX_Reply QXReadCertificate(SHORT h, HWND w, BYTE *Certificate, SHORT *Length) = 0;
    virtual QX_Reply QXWriteCertificate(SHORT h, HWND w, const BYTE *Certificate, int32_t Length) = 0;
    // The configuration write past the kit (the direct USB channel).
    virtual int32_t SendDirectUsbCommand(const uint8_t config[4]) = 0;
    // Sensor command files, the scanner calibration and the UV lamp.
    virtual QX_Reply QXInkDetectorLoadCmds(SHORT /*h*/, const char * /*File*/) { return QX_LIBRARY_MISSING; }
    virtual QX_Reply QXUltrasonicLoadCmds(SHORT /*h*/, const char * /*File*/) { return QX_LIBRARY_MISSING; }
    virtual QX_Reply QXScannerCalibration(SHORT /*h*/, HWND /*w*/, int32_t /*Type*/) { return QX_LIBRARY_MISSING; }
    virtual QX_Reply QXCISCompensation(SHORT /*h*/, HWND /*w*/, int32_t /*Parameter*/, void * /*Buffer1*/,
                                       void * /*Buffer2*/) {
        return QX_LIBRARY_MISSING;
    }
    virtual QX_Reply QXModifyPWMUltraViolet(SHORT /*h*/, HWND /*w*/, int32_t /*Value*/, int32_t /*Contrast*/,
                                            int32_t /*Extra*/) {
        return QX_LIBRARY_MISSING;
    }
    // The small service dialogs' calls.
    virtual QX_Reply QXBeep(SHORT /*h*/, HWND /*w*/, SHORT /*NrBeep*/, SHORT /*OnTime*/, SHORT /*OffTime*/) {
        return QX_LIBRARY_MISSING;
    }
    virtual QX_Reply QXLED(SHORT /*h*/, HWND /*w*/, SHORT /*Type*/, SHORT /*Time1*/, SHORT /*Time2*/) {
        return QX_LIBRARY_MISSING;
    }
    virtual QX_Reply QXDumpPeripheralMemory(SHORT /*h*/, HWND /*w*/, BYTE * /*Buffer*/, int32_t /*Size*/,
                                            int32_t /*Address*/, int32_t /*V3*/) {
        return QX_LIBRARY_MISSING;
    }
    virtual QX_Reply QXHistoryCommand(SHORT /*h*/, HWND /*w*/, int32_t /*Type*/, void * /*Record*/) {
        return QX_LIBRARY_MISSING;
    }
    virtual QX_Reply QXReadPhotosValue(SHORT /*h*/, HWND /*w*/, BYTE * /*Values1*/, BYTE * /*Values2*/) {
        return QX_LIBRARY_MISSING;
    }
    // The signal saving's further reads and the read-back tables.
    virtual QX_Reply QXReadCodelineWhitOCR(SHORT /*h*/, HWND /*w*/, LPSTR /*Codeline*/, SHORT * /*Length*/,
                                           LPSTR /*CodelineOCR*/, SHORT * /*LengthOCR*/) {
        return QX_LIBRARY_MISSING;
    }
    virtual QX_Reply QXReadCMC7Signal(SHORT /*h*/, HWND /*w*/, BYTE * /*Buffer*/, int32_t * /*Length*/) {
        return QX_LIBRARY_MISSING;
    }
    virtual QX_Reply QXGetPWMValues(SHORT /*h*/, int32_t /*Selector*/, int32_t /*Parameter*/, int32_t /*Length*/,
                                    BYTE * /*Buffer*/) {
        return QX_LIBRARY_MISSING;
    }
    virtual QX_Reply QXReadScannerData(SHORT /*h*/, int32_t /*Side*/, SHORT /*Table*/, SHORT /*Copy*/,
                                       int32_t /*Size*/, void * /*Output*/) {
        return QX_LIBRARY_MISSING;
    }
    // The identity card's barcodes, read from its image.
    virtual int32_t QXReadBarcodesDriverLicense(HANDLE /*Host*/, HANDLE /*Image*/, int16_t /*EncodeBase*/,
                                                char * /*Codeline2D*/, int32_t * /*Length2D*/, char * /*Level*/,
                                                int32_t /*TypeBarcode1D*/, char * /*Codeline1D*/,
                                                int32_t * /*Length1D*/) {
        return QX_LIBRARY_MISSING;
    }
};

// libQxApi.so and the direct channel.
std::unique_ptr<ToolPort> MakeToolKitPort();

// What the tools show besides boxes.
class ToolView {
public:
    virtual ~ToolView() = default;
    virtual void showPlot(const std::string &title, const PlotDib &plot) = 0;
    // A document's images and codeline texts (the frame's result windows).
    virtual void showDocument(int32_t number, HANDLE front, HANDLE rear, const std::string &codeline) = 0;
    // A dialog's result: 0 neutral, 1 red, 2 green, and its text.
    virtual void showResult(int bitmap, const std::string &text) = 0;
    // A line of the dialog's list; an empty text clears it.
    virtual void listLine(const std::string &text) = 0;
    // The window messages that wait (long procedures keep the interface alive).
    virtual void pump() {}
    // A pause of the procedure (messages pumped meanwhile).
    virtual void wait(int milliseconds) = 0;
    // A static of the dialog, by its control id.
    virtual void setText(int /*control*/, const std::string & /*text*/) {}
    // Both sides of a document with two texts under the front.
    virtual void showDocumentTexts(int32_t number, HANDLE front, HANDLE rear, const std::string &first,
                                   const std::string & /*second*/) {
        showDocument(number, front, rear, first);
    }
};

// The service tools' program-wide state.
struct ToolState {
    WidthStats width;              // the last width analysis
    float micrPercent = 0;         // the last MICR percentage
    uint16_t documentCounter = 0;  // the gain calibration's and single read's
    int32_t backgroundDocument = 0;
    bool setupRead = false;
    std::array<uint8_t, 4> setupConfig{};  // the configuration last read
    std::string lastSignalCodeline;
    bool resetFlag = false;
};

}  // namespace qxw31

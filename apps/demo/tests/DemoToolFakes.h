// The scripted kit of the service tools: the calls beyond QxPort, written
// into the same journal as the scripted QxPort's, with the signals, images
// and texts the test queues; a view and an operator that journal there too.
#pragma once

#include "DemoToolPort.h"
#include "DemoToolProcedures.h"
#include "Qxw31TestSupport.h"

#include <deque>
#include <map>

namespace qxw31tooltest {

// Test doubles that let the service tools run without a unit: a test fills the queues and fields,
// runs a tool through a context, then checks the recorded lines and the fields left behind. The
// port, the operator and the view append to one shared vector of strings, so the order of driver
// calls, boxes and screen updates can be checked as a single sequence. That vector belongs to the
// scripted port when the rig below is used, and the operator and view also accept a vector owned
// elsewhere, which lets them serve a rig on the real library. The doubles hold references, so
// whatever owns the journal has to be built before them and outlive them.
class ToolFakePort : public qxw31::ToolPort {
public:
    explicit ToolFakePort(qxw31test::ScriptedPort &port) : port_(port) {}

    std::deque<std::vector<uint8_t>> signals;  // one per QXReadE13BSignal
    // A call that reads both sides uses two entries, so a test that scans front and back has to
    // queue two images per document.
    std::deque<std::vector<uint8_t>> images;   // packed DIBs, one per QXReadImage side
    // Two different calls draw on this one queue, so a test that uses both must queue the texts in
    // the order in which the calls will come.
    std::deque<std::string> codelines;         // QXReadCodeline, QXCodelineReadFromBitmap
    std::deque<std::vector<uint8_t>> planes;   // packed DIBs, one per DVKExtractColor
    std::vector<uint8_t> belt;                 // QXTestCinghia's samples
    // Only 0 to 255 fits here, although QXSetTrimmerMICR takes an int32_t.
    uint8_t trimmer = 100;
    // Wider than the trimmer, so a value such as 300 is kept whole.
    uint16_t timeSample = 100;
    int16_t imageValue = 1500;
    int32_t passageStatus = 0x21;

    QX_Reply QXDocHandle(SHORT, HWND, SHORT Stamp, SHORT Validate, SHORT CodeLine, CHAR Side, SHORT ScanMode,
                         SHORT Feeder, SHORT Sorter, SHORT WaitTimeout, SHORT Beep, int32_t *, SHORT ScanDocType,
                         void *) override;
    QX_Reply QXReadCodeline(SHORT, HWND, LPSTR Codeline, SHORT *Length, LPSTR, SHORT *, LPSTR, SHORT *) override;
    QX_Reply QXReadImage(SHORT, HWND, SHORT ClearBlack, CHAR Side, SHORT, int32_t, HANDLE *Front, HANDLE *Back,
                         HANDLE *, HANDLE *) override;
    QX_Reply QXFreeImage(HWND, HANDLE *Image) override;
    int32_t QXSaveDIB(HANDLE, HANDLE, const char *File) override;
    QX_Reply QXReadE13BSignal(SHORT, HWND, BYTE *Buffer, int32_t *Length) override;
    QX_Reply QXReadTrimmerMICR(SHORT, HWND, BYTE Type, BYTE *Buffer, int32_t Length) override;
    QX_Reply QXSetTrimmerMICR(SHORT, HWND, SHORT Type, int32_t Value) override;
    QX_Reply QXReadTimeSampleMICR(SHORT, HWND, BYTE Type, BYTE *Buffer, int32_t Length) override;
    QX_Reply QXSetTimeSampleMICR(SHORT, HWND, BYTE Type, int32_t Value) override;
    // One call serves both directions through the same pointer: the kit calibrations pass Flag 1
    // with the value to store, and Flag 0 to have the current value filled in.
    QX_Reply QXImageCalibration(SHORT, HWND, SHORT Flag, SHORT *Value) override;
    QX_Reply QXInkDetectionSendCmd(SHORT, const BYTE *Bytes, int32_t Count) override;
    QX_Reply QXInkDetectionReadBytes(SHORT, BYTE *Buffer, int32_t Count, int32_t Timeout) override;
    QX_Reply QXSendBytes(SHORT, const BYTE *Bytes, int32_t Count) override;
    QX_Reply QXReceiveBytes(SHORT, BYTE *Buffer, int32_t Count, int32_t Timeout) override;
    QX_Reply QXInkDetectorCalibration(SHORT, int32_t Step, int32_t Target, LPSTR Message) override;
    QX_Reply QXUltrasonicCalibration(SHORT, int32_t Step, const char *DocName, LPSTR Message) override;
    QX_Reply QXPhotosCalibration(SHORT, HWND, int32_t Type) override;
    QX_Reply QXInkDetectorLoadCmds(SHORT, const char *File) override;
    QX_Reply QXUltrasonicLoadCmds(SHORT, const char *File) override;
    QX_Reply QXScannerCalibration(SHORT, HWND, int32_t Type) override;
    QX_Reply QXCISCompensation(SHORT, HWND, int32_t Parameter, void *Buffer1, void *Buffer2) override;
    QX_Reply QXModifyPWMUltraViolet(SHORT, HWND, int32_t Value, int32_t Contrast, int32_t Extra) override;
    QX_Reply QXBeep(SHORT, HWND, SHORT NrBeep, SHORT OnTime, SHORT OffTime) override;
    QX_Reply QXLED(SHORT, HWND, SHORT Type, SHORT Time1, SHORT Time2) override;
    QX_Reply QXDumpPeripheralMemory(SHORT, HWND, BYTE *Buffer, int32_t Size, int32_t Address, int32_t V3) override;
    QX_Reply QXHistoryCommand(SHORT, HWND, int32_t Type, void *Record) override;
    QX_Reply QXReadPhotosValue(SHORT, HWND, BYTE *Values1, BYTE *Values2) override;
    std::vector<uint8_t> history;  // the record the unit gives (its size field set by the caller stays)
    std::vector<uint8_t> photos1, photos2;
    QX_Reply QXReadCodelineWhitOCR(SHORT, HWND, LPSTR Codeline, SHORT *Length, LPSTR CodelineOCR,
                                   SHORT *LengthOCR) override;
    QX_Reply QXReadCMC7Signal(SHORT, HWND, BYTE *Buffer, int32_t *Length) override;
    QX_Reply QXGetPWMValues(SHORT, int32_t Selector, int32_t Parameter, int32_t Length, BYTE *Buffer) override;
    QX_Reply QXReadScannerData(SHORT, int32_t Side, SHORT Table, SHORT Copy, int32_t Size, void *Output) override;
    std::deque<std::string> ocrCodelines;  // QXReadCodelineWhitOCR's second text
    int32_t tableSize = 6;                 // the read-back tables' size
    QX_Reply QXDoubleLeafingSensibility(SHORT, HWND, SHORT Type, SHORT Value) override;
    QX_Reply QXTestCinghia(SHORT, HWND, BYTE *Buffer, int32_t *Length) override;
    QX_Reply QXReadBadge(SHORT, HWND, SHORT Format, SHORT MaxLength, LPSTR Text, SHORT *Length) override;
    QX_Reply MIDELPinchRoller(SHORT, SHORT Action) override;
    QX_Reply QXMoveMotor(SHORT, int32_t Direction, int32_t Steps, int32_t Wait) override;
    QX_Reply UltrasonicOnePassage(int16_t Step, const char *Batch, int32_t *Status, char *Message) override;
    int32_t DVKExtractColor(HANDLE Image, SHORT Plane, HANDLE *Result) override;
    int32_t QXCodelineReadFromBitmap(HANDLE, HANDLE, const char *Type, int16_t Unit, float X, float Y, float W,
                                     float H, const CodelineReadOptions *Options, char *Text,
                                     int32_t *Length) override;
    QX_Reply QXReadCertificate(SHORT, HWND, BYTE *Certificate, SHORT *Length) override;
    QX_Reply QXWriteCertificate(SHORT, HWND, const BYTE *Certificate, int32_t Length) override;
    // The [4] in the parameter is only a hint to the reader: it is passed as a plain pointer, so
    // the compiler does not check that the caller supplies four bytes.
    int32_t SendDirectUsbCommand(const uint8_t config[4]) override;
    int32_t QXReadBarcodesDriverLicense(HANDLE, HANDLE Image, int16_t EncodeBase, char *Codeline2D,
                                        int32_t *Length2D, char *Level, int32_t TypeBarcode1D, char *Codeline1D,
                                        int32_t *Length1D) override;
    // One (PDF417, 1-D) pair per read; a text of the reader's whole capacity
    // is written without an end.
    std::deque<std::pair<std::string, std::string>> licenses;
    std::vector<uint8_t> certificate;  // what the unit holds
    // Set this together with toldLength to report a length that differs from the bytes held. Set
    // alone, it reports 0, the default of toldLength.
    bool tellLength = false;            // tells toldLength instead of the certificate's
    SHORT toldLength = 0;

private:
    qxw31test::ScriptedPort &port_;
};

class ToolFakeView : public qxw31::ToolView {
public:
    // Takes just the vector and not a port, so the same view works in ToolRig on the port's
    // journal and in KitToolRig on a journal of its own.
    explicit ToolFakeView(std::vector<std::string> &journal) : journal_(journal) {}
    int lastBitmap = -1;
    std::string lastResult;
    std::vector<std::string> list;
    // The kit tests recognise windows by lines that start with "plot [" followed by the title, so
    // a change to that wording makes their counts fail.
    void showPlot(const std::string &title, const qxw31::PlotDib &plot) override;
    void showDocument(int32_t number, HANDLE front, HANDLE rear, const std::string &codeline) override;
    void showResult(int bitmap, const std::string &text) override;
    void listLine(const std::string &text) override;
    // Leaves a line such as "wait 20", which lets a test count the pauses a tool asks for.
    void wait(int milliseconds) override;
    // Journalled as the control number and then the text, as in "text 1094 1200.00". The image
    // calibration test cuts the width out after the prefix "text 1162 ", so the spacing matters.
    void setText(int control, const std::string &text) override;
    void showDocumentTexts(int32_t number, HANDLE front, HANDLE rear, const std::string &first,
                           const std::string &second) override;
    // Holds one text per control number; when a control is written more than once, the full
    // sequence has to be read from the journal.
    std::map<int, std::string> texts;

private:
    std::vector<std::string> &journal_;
};

// Boxes go into the kit's journal, in order with the calls.
class ToolOperator : public qxw31test::ScriptedOperator {
public:
    explicit ToolOperator(std::vector<std::string> &shared) : shared_(shared) {}
    // Tests prove that no message came up by counting lines that start with "box", so that prefix
    // must stay on these lines and off the others.
    int box(const std::string &text, const std::string &caption, unsigned type) override;
    void beep(int hertz, int milliseconds) override;

private:
    std::vector<std::string> &shared_;
};

// Members are initialised in the order they are declared, and the later ones bind references to
// the earlier ones: port before tools, op and view, and the states before the contexts. Moving a
// line up can bind a reference to an object not yet built. A copied rig would still refer to the
// members of the first.
struct ToolRig {
    qxw31test::ScriptedPort port;
    ToolFakePort tools{port};
    ToolOperator op{port.journal};
    ToolFakeView view{port.journal};
    qxw31::DemoState st;
    qxw31::DemoContext c{port, op, st};
    qxw31::ToolState ts;
    // Wraps the basic context c, so procedures that take either one work on the same port,
    // operator and state, and a test can read the results from st and ts afterwards.
    qxw31::ToolContext t{c, tools, view, ts};
    ToolRig();
    // The journal without the address lines of every open.
    std::string journal() const;
};

// A GlobalAlloc copy of a packed DIB.
HANDLE GlobalDib(const std::vector<uint8_t> &bytes);

}  // namespace qxw31tooltest

// The scripted kit and the scripted operator of the demo's tests.  Both
// write one journal line per call, compared as text with transcripts.
#pragma once

#include "DemoOperator.h"
#include "DemoSettings.h"
#include "QxPort.h"

#include <QApplication>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qxw31test {

// The report's feature lines of an ATM unit (Config 0D 33 05 00), in order.
constexpr const char *kAtmUnitFeatures =
    "MICR reader\n"
    "Double Leafing sensor\n"
    "Set in ATM Configuration\n"
    "Endorsement Ink-jet printer\n"
    "Ink Detector sensor\n"
    "Scanner FRONT with Ultra Violet\n"
    "Scanner BACK\n"
    "Badge reader tracks 1/2/3\n";

// One QApplication for the test program (offscreen unless a display is
// asked for).
QApplication &App();
// A fresh folder under the build's temporary space, with a trailing '/'.
std::string TempFolder(const std::string &name);
std::string Joined(const std::vector<std::string> &lines);
// The rows of a fixture table "key<TAB>text", '#' lines left out, the
// text's "\n" turned into line breaks.
std::vector<std::pair<std::string, std::string>> FixtureTable(const std::string &name);

class ScriptedPort : public qxw31::QxPort {
public:
    // Replies per call name, taken in order; 0 when none is left.
    std::map<std::string, std::deque<int32_t>> replies;
    std::vector<std::string> journal;
    // Marks lines of calls made while the probe says the menus are greyed.
    std::function<bool()> greyProbe;

    uint8_t config[4] = {0x0D, 0x33, 0x05, 0x00};
    std::string device = "QX31", firmware = "3.50", date = "2026-01-15", serial = "QX31SIM00001";
    std::string inkJet = "INKJET000001", drawer;
    int16_t board = 0;
    uint8_t sense = 0;
    uint8_t status[4] = {};
    std::string sensorVersion[5] = {"R1", "H2", "V3", "2026-01-01", "US0001"};
    std::string inkVersion[5] = {"R4", "H5", "V6", "2026-02-02", "INK0001"};
    int32_t sensorStatus = 0;
    std::string sensorText = "Ok";
    int32_t drawerReply = -131, drawerStatus = 0;
    // What the platform layer says of the lock folder.
    std::string lockProblem;
    std::string LockFolderProblem() override { return lockProblem; }

    int32_t next(const std::string &name, const std::string &args);

    QX_Reply QXConnect(HWND, HINSTANCE, SHORT u, SHORT *h) override;
    QX_Reply QXConnectDiagnostica(HWND, HINSTANCE, SHORT u, SHORT *h) override;
    QX_Reply QXDisconnect(SHORT, HWND) override { return next("QXDisconnect", ""); }
    QX_Reply QXSetIPAddress(SHORT u, const char *a, uint16_t p) override;
    QX_Reply QXSetNetworkName(SHORT u, const char *n, uint16_t p) override;
    QX_Reply QXUnitReserve(SHORT, HWND, int32_t t) override { return next("QXUnitReserve", std::to_string(t)); }
    QX_Reply QXUnitRelease(SHORT, HWND) override { return next("QXUnitRelease", ""); }
    QX_Reply QXUnitIdentify(SHORT, HWND, LPSTR s1, LPSTR s2, LPSTR s3, LPSTR s4, LPSTR, LPSTR, LPSTR, LPSTR, LPSTR,
                            LPSTR, LPSTR, LPSTR, LPSTR) override;
    QX_Reply QXUnitConfiguration(SHORT, HWND, LPBYTE c, void *f, LPSTR t1, LPSTR t2, LPSTR t3, LPSTR t4, LPSTR t5,
                                 LPSTR t6, LPSTR t7, LPSTR t8, LPSTR t9, LPSTR t10, LPSTR t11, LPSTR t12) override;
    QX_Reply QXPeripheralStatus(SHORT, HWND, LPBYTE k, LPBYTE s) override;
    QX_Reply QXReset(SHORT, HWND, CHAR t) override { return next("QXReset", std::string(1, t)); }
    QX_Reply QXConfigDoubleLeafingAndDocLength(SHORT, HWND, SHORT t, SHORT v, int32_t mn, int32_t mx) override;
    QX_Reply QXUltrasonicSensorVersion(SHORT, LPSTR a, LPSTR b, LPSTR c, LPSTR d, LPSTR e, void *) override;
    QX_Reply QXInkDetectorVersion(SHORT, LPSTR a, LPSTR b, LPSTR c, LPSTR d, LPSTR e, void *) override;
    QX_Reply QXUltrasonicDLStatus(SHORT, int32_t *s, LPSTR t) override;
    QX_Reply QXInkDetectorStatus(SHORT, LPBYTE s, LPSTR t) override;
    int32_t TL_DrawerStatus(int32_t *raw) override;
    int32_t TL_DrawerErrorDescription(int32_t c, char *t) override;
    int32_t MIDEL_QX31_ALT_F12() override { return next("MIDEL_QX31_ALT_F12", ""); }
    int32_t QXSaveDIB(HANDLE, HANDLE, const char *f) override { return next("QXSaveDIB", f); }
    int32_t QXSaveJPEG(HANDLE, HANDLE, int32_t q, const char *f) override;
    int32_t QXSavePNG(HANDLE, HANDLE, int32_t q, int32_t m, int32_t p, const char *f) override;
    int32_t QXSaveTIFF(HANDLE, HANDLE, const char *f, int32_t t, int32_t m, int32_t p) override;
    int DVKLoadDIBimage(LPCSTR p, HANDLE *i) override;
    QX_Reply QXFreeImage(HWND, HANDLE *i) override;

    // ---- document runs: the documents the unit feeds, in order ----
    struct Document {
        std::string hardware, software, barcode;
        int32_t ink = 1;
        bool uv = false;
        int32_t authentic = 1;
        std::string holeFront = "H123", holeRear = "R456";
    };
    std::deque<Document> documents;
    Document current;  // the last one handled
    int32_t fed = 0;
    std::string ocrText = "OCR1";
    std::string barcodeText = "BC1";
    std::deque<std::string> nextBarcodes;
    // The bytes the ink detector answers.
    uint8_t inkBytes[128] = {};
    // Status byte 0 bit 0 tells whether documents are left to feed.
    bool feederSensor = false;
    // Images handed out and not freed yet.
    int liveImages = 0;

    QX_Reply QXSetSignatureKey(SHORT, HWND, const uint8_t *k, int32_t b, int32_t r) override;
    QX_Reply QXLoadString(SHORT, HWND, CHAR f, SHORT l, const char *t) override;
    QX_Reply QXLoadStringWithCounterEx(SHORT, HWND, CHAR f, const char *t, SHORT l, int32_t n, SHORT st) override;
    QX_Reply QXLoadDigitalStringWithCounter(SHORT, HWND, CHAR s, const char *t, SHORT l, int32_t n, SHORT st,
                                            const char *f, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                            float, float) override;
    QX_Reply QXModifyPWMUltraViolet(SHORT, HWND, int32_t v, int32_t c, int32_t e) override;
    QX_Reply QXBuilderSetting(SHORT, HWND, void *r) override;
    int32_t QXViewOCRRectangle(int32_t f, int32_t v) override;
    QX_Reply QXDocHandle(SHORT, HWND, SHORT st, SHORT v, SHORT c, CHAR s, SHORT m, SHORT fe, SHORT so, SHORT wt,
                         SHORT b, int32_t *n, SHORT t, void *r) override;
    QX_Reply QXReadCodeline(SHORT, HWND, LPSTR c, SHORT *cl, LPSTR, SHORT *, LPSTR, SHORT *) override;
    QX_Reply QXReadImage(SHORT, HWND, SHORT cb, CHAR s, SHORT, int32_t, HANDLE *f, HANDLE *r, HANDLE *f2,
                         HANDLE *) override;
    QX_Reply QXReadImageMH(SHORT, HWND, SHORT cb, CHAR s, SHORT, int32_t, HANDLE *f, HANDLE *r, HANDLE *f2, HANDLE *,
                           SHORT vh, SHORT u, SHORT nr, void *mh) override;
    QX_Reply QXAutoDocHandle(SHORT, HWND, SHORT st, SHORT v, SHORT c, SHORT m, SHORT fe, SHORT so, SHORT nd, SHORT cb,
                             CHAR s, SHORT t, SHORT si, const char *dir, const char *base, float x, float y, float sw,
                             float sh, SHORT o, int32_t, SHORT ff, int32_t q, int32_t sm, int32_t pn, SHORT wt,
                             SHORT b, void *, void *, void *) override;
    QX_Reply QXGetDocData(SHORT, HWND, int32_t *n, LPSTR, LPSTR, LPSTR, LPSTR, HANDLE *f, HANDLE *b, HANDLE *f2,
                          HANDLE *, LPSTR sw, LPSTR hw, LPSTR bc, LPSTR, SHORT *, int32_t *, int32_t *ink,
                          void *) override;
    QX_Reply QXGetDocDataMH(SHORT, HWND, int32_t *n, LPSTR, LPSTR, LPSTR, LPSTR, HANDLE *f, HANDLE *b, HANDLE *f2,
                            HANDLE *, LPSTR sw, LPSTR hw, LPSTR bc, LPSTR, SHORT *, int32_t *, SHORT vh, SHORT u,
                            SHORT nr, void *mh) override;
    int32_t QXCodelineReadFromBitmap(HANDLE, HANDLE i, const char *t, int16_t u, float x, float y, float sw,
                                     float sh, const CodelineReadOptions *o, char *text, int32_t *l) override;
    int32_t QXReadBarcodeFromBitmap(HANDLE, HANDLE i, int32_t t, int32_t x, int32_t y, int32_t sw, int32_t sh,
                                    char *text, int32_t *l) override;
    int32_t QXReadPdf417FromBitmap(HANDLE, HANDLE i, char *text, int32_t *l, char *, int32_t, int32_t, int32_t,
                                   int32_t) override;
    int32_t QXGetNextBarcode(HANDLE, char *text, int32_t *l) override;
    int32_t QXMergeImageColorAndUV(HANDLE, HANDLE, HANDLE, float, int32_t, HANDLE *out) override;
    int32_t QXMergeImageGrayAndUV(HANDLE, HANDLE, HANDLE, float, int32_t, HANDLE *out) override;
    int32_t QXConvertUVtoBWEx(HANDLE, HANDLE, HANDLE, float, int32_t, int32_t p, HANDLE *out) override;
    QX_Reply QXInkDetectionSendCmd(SHORT, const BYTE *b, int32_t n) override;
    QX_Reply QXInkDetectionReadBytes(SHORT, BYTE *b, int32_t n, int32_t t) override;
    int32_t QXImageBrightness(HANDLE, HANDLE i, int32_t v, HANDLE *out) override;
    int32_t QXImageContrast(HANDLE, HANDLE i, int32_t v, HANDLE *out) override;
    int32_t QXConvertImageToBW(HANDLE, int32_t m, HANDLE i, HANDLE *out, int32_t p, float) override;
    int32_t QXCutImage(HANDLE, HANDLE i, int32_t u, float x, float y, float sw, float sh, HANDLE *out) override;
    int32_t QXReadMicroHolesCodelines(HANDLE, HANDLE f, HANDLE r, int32_t v, int16_t u, int16_t n,
                                      MicroHoleRegion *m) override;

private:
    HANDLE image();
};

class ScriptedOperator : public qxw31::DemoOperator {
public:
    std::vector<std::string> journal;
    std::deque<int> answers;        // box answers, IDOK when none is left
    std::deque<int> numbers;        // askNumber answers, -1 when none is left
    std::deque<std::string> files;  // file prompts, empty when none is left
    std::vector<qxw31::PeripheralStatusView> statusViews;
    std::function<bool()> greyProbe;

    int box(const std::string &text, const std::string &caption, unsigned type) override;
    void beep(int hertz, int milliseconds) override;
    int askNumber(const std::string &title, const std::string &, int, int, int start) override;
    std::string openFileName(const std::string &title) override;
    std::string saveFileName(const std::string &title) override;
    // A file queued in files: a PDF there; none: cancelled.
    bool setUpPrinter(QPrinter &printer) override;
    void peripheralStatus(const qxw31::PeripheralStatusView &view) override;
    void showText(const std::string &title, const std::string &path) override;
    void about() override { journal.push_back("about"); }
    // Answers of the "Document Handle" dialog (0, Cancel, when none is
    // left); each OK first lets editSettings change the settings.
    std::deque<int> dialogAnswers;
    std::function<void(qxw31::DemoSettings &)> editSettings;
    int documentHandle(qxw31::DemoSettings &s, const uint8_t *unitConfig, const std::string &lastCodeline) override;
    // Dialog 306: editRelease may change the second-pass settings.
    std::function<void(qxw31::DemoSettings &)> editRelease;
    int releaseDocument(qxw31::DemoSettings &s, const uint8_t *unitConfig) override;
    std::deque<int> colourAnswers;  // dialog 147: 1 OK, 2 Cancel (1 when none is left)
    int singleColour(qxw31::DemoSettings &s) override;
    int thresholdInput(int16_t &threshold) override;
    std::deque<int> imageValues;  // dialog 322 answers (0 when none is left)
    int imageValue(int kind) override;
    void cutWindow(qxw31::DemoSettings &s) override;
};

// A packed grey DIB (8 bits, 200 dpi) of the given size, a ramp left to
// right; freed with GlobalFree.
HANDLE GreyDib(int width, int height);

}  // namespace qxw31test

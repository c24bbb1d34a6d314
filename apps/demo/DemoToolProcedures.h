// The service tools' procedures: each opens its own diagnostic connection,
// drives the unit, reports failed calls with ShowReplyMessage and closes
// the connection again.  They run on the UI thread; what they show goes
// through the operator (boxes) and the tool view (plots, lists, results).
#pragma once

#include "DemoState.h"
#include "DemoToolPort.h"

#include <array>
#include <functional>
#include <string>

namespace qxw31 {

struct ToolContext {
    DemoContext &c;
    ToolPort &tp;
    ToolView &view;
    ToolState &ts;
};

constexpr int kResultNeutral = 0, kResultRed = 1, kResultGreen = 2;

// The scan mode of a MICR speed type: 0 -> 21, 1 -> 42, 2 -> 22.
SHORT MicrScanMode(int speedType);
// The speed combo of the MICR dialog from Config_2: its texts and speed types.
std::vector<std::pair<std::string, int>> MicrSpeedChoices(uint8_t config2);

// Writes a signal file "SgnE13B_QX31_%04d.dvk" in folder with the running
// number, which is then counted up (also when the file cannot be made).
void SaveSignalFile(DemoSettings &s, const std::string &folder, const uint8_t *signal, size_t length);

// ---- signal tools ----
void CheckSpeedDoc(ToolContext &t, int speed);
void ViewE13BSignal(ToolContext &t, int speed);
int32_t E13BWidthTest(ToolContext &t, SHORT feeder, SHORT sorter);

// ---- calibrations ----
// What the frame does before a calibration dialog opens: connect, identify
// (configuration, firmware, model flags), double-leafing detection off when
// asked, disconnect.  False when the unit could not be opened (shown).
bool IdentifyBeforeDialog(DemoContext &c, bool doubleLeafingOff);
int32_t GainCalibration(ToolContext &t, float *percentage, int speedType);
// The "&Gain Calibration" button: the procedure and its verdict.
void GainCalibrationButton(ToolContext &t, int speedType);
// The "Time Sample Calibration" button: the procedure and its verdict.
int32_t TimeSampleCalibrationButton(ToolContext &t, int speedType);
int32_t TimeSampleCalibration(ToolContext &t, float *percentage, int speedType);
// The MICR dialog's "&Read" (the trimmer's first byte; the unit is closed
// even after a failed open) and "&Set Trimmer" (nothing for 0).
int ReadTrimmerButton(ToolContext &t, int speedType);
void SetTrimmerButton(ToolContext &t, int speedType, int value);
int32_t ReadSignalOnce(ToolContext &t, int count, float *percentage, int speedType);
int32_t ImageCalibrationStep(ToolContext &t, float theoretical);
// The "&Calibration" button of the image calibration; true on success.
bool ImageCalibration(ToolContext &t, float lengthMm);
// The "&Calibration" button of the ink detector; true on success.
bool InkDetectorCalibration(ToolContext &t, uint16_t documentValue);
int32_t InkDetectorCommand(ToolContext &t, const uint8_t *bytes, int32_t count, uint8_t *reply, int32_t toRead,
                           int32_t timeout);
// The ink detector's diagnostics: "Spt Init 0x00"/"0x40" show the sensor's
// answer byte, "Reboot" reads nothing.
void InkDetectorReplyMessage(ToolContext &t, uint8_t replyByte);
void InkDetectorSptInit(ToolContext &t, uint8_t value);
void InkDetectorReboot(ToolContext &t);
// "&Load Data" of the ink-detector and ultrasonic dialogs (nothing for an
// empty name); 0 or the failing reply.
int32_t LoadSensorCommands(ToolContext &t, bool inkDetector, const std::string &file);
int32_t RunUltrasonicCalibration(ToolContext &t);
// With the ultrasonic sensor (kind 1 on an ATM unit) the dialog opens in
// place of the calibration; without a dialog to open the calibration runs.
int32_t PhotoSensorCalibration(ToolContext &t, int kind, const std::function<void()> &openUltrasonicDialog = {});
// The front UV image of a SamplDoc, saved as Images/ImageUVH_nnnn.bmp and
// handed to the caller (who frees it); the save's reply or the failing one.
int32_t AcquireUvImage(ToolContext &t, HANDLE *uvImage);
void ScannerCalibrationCommand(ToolContext &t);
int32_t CheckImagesBackground(ToolContext &t);
// The "Setup" dialog's buttons; the selections in the settings' order.
int32_t SetupRead(ToolContext &t, std::array<int32_t, 10> &selections);
int32_t SetupWrite(ToolContext &t, const std::array<int32_t, 10> &selections);

// ---- test tools ----
// The "&Calibrate" button of the document-speed check; true on success.
bool DocSpeedCheck(ToolContext &t);
// The "&Start Test" button of the read test; true when the reads were good.
bool ReadCodelineTest(ToolContext &t, bool sortDocuments);
// "&Start" of dialog 151: every document's codeline(s), signal file and,
// when asked, its front image, until the feeder is empty.
void SaveSignalsRun(ToolContext &t, bool saveCodelines, bool reset, bool micrAndOcr = false, bool cmc7 = false,
                    bool saveImage = false);
// The read-back tables into the program folder (failures are not shown;
// a table larger than the 4096-byte buffer is not read).
constexpr size_t kReadBackBytes = 4096;
void DumpPwmOffsets(ToolContext &t, char side);
void DumpScannerCoefficients(ToolContext &t, char side, int type);
void BeltTest(ToolContext &t);
void PinchRollerCommand(ToolContext &t, int close);

// The micro-perforation tester's five entries (loaded from the program
// folder; a test hands in its own).
struct MicroHoleTester {
    int32_t (*getCriteria)(const char *model, void *criteria) = nullptr;
    void *(*create)(HANDLE image, void *criteria, int32_t *error) = nullptr;
    int32_t (*getPatternInfo)(void *handle, void *info) = nullptr;
    int32_t (*passed)(void *handle, uint8_t *passed) = nullptr;
    void (*destroy)(void *handle) = nullptr;
    HMODULE library = nullptr;
};
// nullptr when the library or an entry is missing.
std::unique_ptr<MicroHoleTester> LoadMicroHoleTester(const std::string &programFolder);
void SerigraphyTest(ToolContext &t, const MicroHoleTester *tester);

int32_t ReadTestImage(ToolContext &t, bool smplDoc037, bool colour);

// The "Test Image" statistics line of a distance table; empty for none.
std::string DistanceStatsText(const std::vector<int32_t> &values);

// ---- certificates ----
constexpr size_t kCertificateBytes = 40960;
// A PKCS#12 structure that fits the unit's block.
bool IsCertificateFile(const std::vector<uint8_t> &bytes);
// The unit's certificate into path (owner-only); 0 or a reply.
int32_t ReadCertificateCmd(ToolContext &t, const std::string &path);
// The file to the unit, after the checks and the operator's yes.
int32_t WriteCertificateCmd(ToolContext &t, const std::string &path);

// ---- sensor byte tests ----
// The "&Send Cmd" entry: the answer's display lines (none on failure).
std::vector<std::string> SensorCommandEntry(ToolContext &t, bool inkDetector, const std::string &text,
                                            uint16_t toSend, int32_t timeout, uint16_t toReceive);
int32_t UltrasonicPassageStep(ToolContext &t, int index, int32_t *status, const std::string &batch,
                              int documents);
void ReadUltrasonicTables(ToolContext &t);


// ---- small service dialogs ----
// Each opens the unit, makes its call, shows a failing reply, closes, and
// answers the call's reply (or the open's).
int32_t BeepCmd(ToolContext &t, int count, int on, int off);
int32_t LedCmd(ToolContext &t, int colour, int on, int off);
constexpr size_t kDumpBlockBytes = 0x9000;
// The unit's memory as text lines into path (nothing for ""); -1 when the
// file cannot be written.
int32_t DumpMemoryToFile(ToolContext &t, const std::string &path);
// The history counters as (label, text), in the dialog's order; none when
// the read failed.
std::vector<std::pair<std::string, std::string>> ReadHistory(ToolContext &t);
constexpr size_t kPhotoBlockBytes = 32;
int32_t ReadPhotosValueCmd(ToolContext &t, uint8_t first[kPhotoBlockBytes], uint8_t second[kPhotoBlockBytes]);
// Feeder, trigger, double-leafing PWM and its threshold as "0x%04x".
std::vector<std::string> PhotoValueTexts(const uint8_t first[kPhotoBlockBytes], const uint8_t second[kPhotoBlockBytes]);
// Pinch roller closed, the move, pinch roller open (its reply answered).
int32_t MoveMotorCmd(ToolContext &t, bool backward, int steps, bool synchronous);

// The photo-status lamps "1 - Align 1", "2 - Trigger", "3 - Align 2",
// "4 - Pinch", "5 - Restart" and "Sensor US" as bitmap ids (163 off, 164
// on; the ultrasonic lamp also 165 and 166, -1 when the unit has none).
constexpr int kPhotoOffBitmap = 163, kPhotoOnBitmap = 164;
std::array<int, 6> PhotoStatusBitmaps(const uint8_t status[4], bool ultrasonicUnit);
// "Start" of dialog 164: the status every 250 ms while running() holds.
int32_t PhotoStatusLoop(ToolContext &t, const std::function<bool()> &running,
                        const std::function<void(const std::array<int, 6> &)> &show);

// One side of one document for the quality check: grey (scan mode 5) or
// colour (11); 0 with the image (the caller frees it) or the failing reply.
int32_t ScanQualitySide(ToolContext &t, bool front, bool colour, HANDLE *image);
// One "Report_*.txt" entry: the three statistics lines, the heading and a
// line per row ("Report_Red.txt" writes "Average =%d").
std::string QualityReportText(const PatchStats &s, const LightProfiles &p, int32_t height, bool redReport);

// ---- identity cards ----
constexpr size_t kLicense2DBytes = 2048, kLicense1DBytes = 1024;
// The 1-D barcode types of the card's list: 2 of 5, CODE 39, CODE 128.
constexpr int kLicenseBarcodeTypes[3] = {50, 51, 52};
struct LicenseTexts {
    std::string pdf417, barcode;
};
// "&Process Card": the card scanned (grey or colour), its PDF417 and 1-D
// barcode read on the front, on the rear when the front has no symbol;
// the texts go to the edits 1264 and 1266 and, with both images, to the
// document windows.  The read's reply or the failing one.
int32_t ReadDriverLicenseCmd(ToolContext &t, int barcodeType, bool base64, bool grey, LicenseTexts *texts = nullptr);
}  // namespace qxw31

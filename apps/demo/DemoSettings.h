// The demo's settings record and its file "Qxw31.Cfg": 2064 bytes, the
// fields little-endian at fixed offsets.  Fields are read and written one
// by one at their offsets; the bytes of no field are kept as the file had
// them, so a file written by a later program survives a round here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qxw31 {

constexpr size_t kSettingsBytes = 2064;
constexpr const char *kSettingsFile = "Qxw31.Cfg";

struct DemoSettings {
    uint16_t Stamp = 0;
    uint16_t FrontPrintMode = 0;
    int32_t FrontPrintBold = 0;
    char FrontPrintText[200] = {};
    char OcrCodelineType[4] = {};
    int32_t SaveCodelineFile = 0;
    int32_t NewCodelineFile = 0;
    uint16_t Sorter = 0;
    uint16_t ScanMode = 0;
    char Side = 0;
    uint16_t MicrCodelineType = 0;
    uint8_t BadgeTracks = 0;
    uint16_t SaveImage = 0;
    uint16_t FileFormat = 0;
    uint16_t JpegQuality = 0;
    uint16_t ClearBlack = 0;
    uint16_t NumDocument = 0;
    uint8_t Beep = 0;
    float OcrWindow[4] = {};
    uint16_t OcrUnit = 0;
    uint16_t WaitTimeout = 0;
    uint16_t E13BSignalCounter = 0;
    int32_t CheckCodeline = 0;
    char CodelineBase[256] = {};
    uint16_t Reserved536[4] = {};  // written with defaults, read by nothing
    float Reserved544 = 0;
    // List indexes of the "Setup" dialog: Head MICR Reader, Voiding Front
    // Stamp, Ink-Jet Printer, Badge reader, Process Card, Powered by,
    // Scanner Type, Double Leafing, ATM Configuration, Security Paper.
    int32_t UnitSetupSelections[10] = {};
    uint16_t PngQuality = 0;
    uint16_t SecondPrintMode = 0;
    int32_t SecondPrintBold = 0;
    char SecondPrintText[200] = {};
    char SecondSide = 0;
    uint16_t SecondStamp = 0;
    uint16_t SecondSorter = 0;
    uint16_t SpeedReads = 0;
    uint16_t SpeedSpreadLow = 0;
    uint16_t SpeedSpreadHigh = 0;
    uint16_t Reserved800[2] = {};
    int32_t TestReads = 0;
    char TestCodeline[256] = {};
    int32_t TestReadDelay = 0;
    float BarcodeWindow[4] = {};
    uint16_t BarcodeUnit = 0;
    uint8_t BarcodeType = 0;
    uint8_t ReadOptions = 0;
    uint16_t DoubleLeafingMode = 0;
    uint16_t DoubleLeafingValue = 0;
    uint16_t DocLengthMin = 0;
    uint16_t DocLengthMax = 0;
    uint16_t BeepParams[3] = {};
    uint16_t LedParams[3] = {};
    uint16_t SingleColour = 0;
    float MicrCalVolt = 0;
    uint16_t MicrCalSignal = 0;
    uint16_t MicrCalTolMinus = 0;
    uint16_t MicrCalTolPlus = 0;
    uint16_t MicrCalGoodReads = 0;
    float CutWindow[4] = {};
    uint16_t CutUnit = 0;
    uint16_t QualityColourButton = 0;
    uint16_t QualityScaleButton = 0;
    uint16_t QualitySideButton = 0;
    char QualityImagePath[260] = {};
    float Code2DWindow[4] = {};
    uint16_t FrontPrintHigh = 0;
    char NetAddress[20] = {};
    uint16_t NetPort = 0;
    int32_t EmcStepSeconds = 0;
    char DigitalText[200] = {};
    uint16_t DigitalSide = 0;
    char DigitalFont[120] = {};
    uint16_t DigitalSize = 0;
    uint16_t DigitalUnit = 0;
    float DigitalX = 0;
    float DigitalY = 0;
    uint16_t DigitalGrey = 0;
    int32_t DigitalBold = 0;
    int32_t DigitalItalic = 0;
    int32_t DigitalUnderline = 0;
    uint16_t ScanDocType = 0;
    int32_t DocumentCounter = 0;
    char NetName[40] = {};
    int32_t NetByName = 0;
    uint16_t LightIntensity = 0;
    int32_t Reserved1884[4] = {};
    uint16_t UvPwmPercent = 0;
    uint16_t UvPwmExtra = 0;
    int32_t UvHighContrast = 0;
    int32_t SignImages = 0;
    int32_t SignKeyForm = 0;
    uint16_t SignKeyBits = 0;
    uint8_t SignKey[64] = {};
    uint16_t UvProcessing = 0;
    uint16_t UsSendBytes = 0;
    int32_t UsTimeout = 0;
    uint16_t UsReceiveBytes = 0;
    uint16_t DocWaitSeconds = 0;
    uint8_t MotorBackward = 0;
    uint16_t MotorSteps = 0;
    int32_t MotorSynchronous = 0;
    char UsLotText[16] = {};
    int32_t StatusAfterDocument = 0;
    uint16_t InkSendBytes = 0;
    int32_t InkTimeout = 0;
    uint16_t InkReceiveBytes = 0;
    uint16_t InkCalValue = 0;
    int32_t InkDiagnostic = 0;
    uint16_t InkStopMode = 0;
    uint16_t TestImageKind = 0;
    uint16_t TestImageLine1 = 0;
    uint16_t TestImageLine2 = 0;
    uint16_t TestImageDocs = 0;
    int32_t UvImageCounter = 0;

    // The file as read (zeros past a short file); its bytes outside the
    // fields are written back unchanged.
    std::array<uint8_t, kSettingsBytes> image{};
};

// The values a missing file gives.
void SetDefaults(DemoSettings &s);

// The record from a file image of any length (only the first 2064 bytes
// count; a short one leaves the rest zero).  Every text field ends in a NUL
// whatever the file holds.
void DecodeSettings(const uint8_t *bytes, size_t size, DemoSettings &s);
// The 2064-byte file image of the record.
std::array<uint8_t, kSettingsBytes> EncodeSettings(const DemoSettings &s);

// The folder of the running program (from /proc/self/exe), with its '/'.
std::string ProgramFolder();

struct DemoState;
// Fills the state's settings and data folders from its program folder: the
// program's folder when this user may write there, else the user's XDG
// config and data folders ("Qxw31" under each).  False, with the reason in
// problem, when neither can be written.
bool ChooseFolders(DemoState &st, std::string *problem);
// The settings of the chosen folder, else those shipped beside the program.
void LoadSettingsOf(DemoState &st);

// Reads folder + "Qxw31.Cfg" (folder ends with '/'); a missing or
// unreadable file gives the defaults.  Never fails towards the caller.
void LoadSettings(const std::string &folder, DemoSettings &s);
// Writes the file, owner-only (it holds the image-signature key in clear).
// False when it cannot be written; the caller does not report it.
bool SaveSettings(const std::string &folder, const DemoSettings &s);

}  // namespace qxw31

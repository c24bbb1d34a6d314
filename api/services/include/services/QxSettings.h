// QxApi.ini beside the library: the general reader and the key readers.
// The file is read anew at every call (no cache), except the Logging,
// DvkMetrix and FwDownload sections, which start-up reads once.
//
// Every reader that hands back text takes the capacity of its destination
// and cuts the value to fit (always terminated).
#ifndef QX_SETTINGS_H
#define QX_SETTINGS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Longest line read at once; a longer line is read as several.
constexpr size_t kIniLineMax = 4095;
// Longest key; longer keys match nothing.
constexpr size_t kIniKeyMax = 127;
// Buffer sizes the callers use.
constexpr size_t kIniFlagBuffer = 20;
constexpr size_t kIniMetrixBuffer = 64;
constexpr size_t kIniLoggingBuffer = 260;

// 1 and the value when the key is in the first section whose header begins
// with the name; 0 and an empty buffer otherwise.
int ReadIniValue(const char *section, const char *key, char *value, size_t capacity);
// The same from a file of the caller's, or from an open stream.
int ReadIniValueFrom(const char *fileName, const char *section, const char *key, char *value, size_t capacity);
int ReadIniValueStream(FILE *file, const char *section, const char *key, char *value, size_t capacity);

// Value helpers: flag(n) compares the first n characters without case.
bool IniFlag(const char *value, const char *text, size_t n);
int32_t IniDecimal(const char *value);

// ---- readers read once at load --------------------------------------------
struct QxLoggingSettings {
    int32_t mode;                // 10 or 11
    char traceFile[260];
    char tracePath[260];         // LogDir, empty when not given
    uint32_t maxSize;
};
// 1 when [Logging] Enable switches tracing on, filled into out.
int ReadIniLogging(QxLoggingSettings *out);
int32_t ReadIniDvkMetrixEnabled();
int32_t ReadIniLogFontForMICR();

struct QxFwDownloadSettings {
    bool updateOn;
    char *notice;                // malloc'd; null until QX_Fw_Update is seen
    char listFile[260];
    char logName[260];
    char qxModel[260];
    char releaseFwExpected[260];
};
// 0 when the file cannot be opened, else 1.
int ReadIniFwDownload();
// The scan itself, on an open stream.
void ReadIniFwDownloadStream(FILE *file);
QxFwDownloadSettings &QxFwDownload();
// Frees the notice text (library unload).
void QxFwDownloadFree();
extern const char *const kFwDownloadDefaultNotice;
// Parser of the firmware list file and remover of the temporary files its
// list left, both set by the firmware update.
extern void (*QxFwListFileParser)(const char *listFile);
extern void (*QxFwTempFilesCleanup)();

// ---- readers read at the moment of use -------------------------------------
struct QxCartridgeSettings {
    int32_t mode;                // -1 unread, 0 off, 1 on, 2 on with a pop-up
    int32_t thresholdInkDrops;   // 106000000
};
QxCartridgeSettings &QxCartridge();
// Reads [Global] while the mode is still -1; answers the mode.
int32_t ReadIniCheckCartridge();
int32_t ReadIniBWOnBoard();
int32_t ReadIniQx120ModelForQx31(char *model, size_t capacity);
// Qx170_Stamp (1 for FRONT_STAMP) and Qx120_Model of [QX170].
int32_t ReadIniQx170AsQx120(int16_t *stamp, char *model, size_t capacity);
int32_t ReadIniBlankInCodeline();
int32_t ReadIniNoBlanksInCodeline();
int32_t ReadIniLenDocMinAccepted();
int32_t ReadIniEndorsementAmountInBold();
int32_t ReadIniDeskew(const char *section);
int32_t ReadIniMocr(const char *section);
int16_t ReadIniLightIntensity(const char *section);
int32_t ReadIniDecreaseSpeed();
int32_t ReadIniPocketFullAfterNrDoc();
int16_t ReadIniScanMode();
int32_t ReadIniStringToPrint(char *text, size_t textCapacity, char *font, size_t fontCapacity);
int32_t ReadIniThresholdBackground(const char *section);
// Generic "True" flag of a connect fallback key (flag(4), or flag(3) for
// Qx120_NetPod_as_Qx120_Ip).
bool ReadIniConnectFlag(const char *section, const char *key);

// The library-wide image thresholds ThresholdBackground sets.
struct QxImageThresholds {
    int32_t clearBlack256;       // Limite256Grigi, 68
    int32_t clearBlack16;        // Limite16Grigi, 4
    int32_t deskewBackground;    // 70
    int32_t deskewSecond;        // 50
};
QxImageThresholds &QxThresholds();

// ---- appliers: read keys and hand them to the export that sets them -----
// The exports plug in here as they land; a null target applies nothing.
struct QxIniTargets {
    int32_t (*setIPAddress)(int16_t model, const char *address, int16_t port);
    int32_t (*setNetworkName)(int16_t model, const char *name, int16_t port);
    int32_t (*configDoubleLeafingAndDocLength)(int16_t hConnect, void *hWnd, int32_t type,
                                               int32_t value, int32_t docMin, int32_t docMax);
    int32_t (*setBinarizationParameters)(int16_t hConnect, void *hWnd, int16_t method, int16_t threshold,
                                         float margin);
    int32_t (*setLeaferDeltaThrust)(int16_t hConnect, void *hWnd, int16_t value);
    // The sensitivity type last set by QXDoubleLeafingSensibility, -1 unset.
    int32_t (*doubleLeafingSensibilityType)();
};
QxIniTargets &QxIniApplyTargets();

// 1 when an address or a name was applied.
int32_t ApplyIniNetPodAddress(int16_t model);
int32_t ApplyIniSharingAddress();
void ApplyIniBitonalParameters(const char *section, int16_t hConnect);
// Answers 2 when the setting was applied, 0 otherwise.
int32_t ApplyIniDoubleLeafing(const char *section, int16_t hConnect, int32_t type);
int32_t ApplyIniLeaferDeltaThrust(const char *section, int16_t hConnect);

struct QxDoubleLeafingSetting {
    int16_t value;               // 50
    int32_t minLength;           // 150
    int32_t maxLength;           // 215
};
QxDoubleLeafingSetting &QxStoredDoubleLeafing();

// ---- calibration INI files with trailing '#' comments -------------------
extern "C" {
uint32_t GetPrivateProfileValue(const char *section, const char *key, const char *defaultValue, char *buffer,
                                uint32_t size, const char *fileName);
}

#endif // QX_SETTINGS_H

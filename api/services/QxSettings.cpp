// QxApi.ini readers.  The format: "[Name...]" headers matched on the
// name's length without case (a prefix match), "key = value" lines whose
// key loses its spaces, values kept to the end of the line.
#include "services/QxSettings.h"

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "services/QxFwUpdate.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"
#include "QxWin.h"

namespace {

// One more than the longest piece, because fgets stores at most size minus one characters and then
// the terminator. A line of exactly kIniLineMax characters leaves its newline behind, and the next
// read returns that as an empty line.
constexpr size_t kLineBuffer = kIniLineMax + 1;
constexpr size_t kNameBuffer = 260;

// Process-wide state that the accessors below hand out by reference, so a change made through
// QxFwDownload(), QxCartridge() or QxThresholds() is seen by every later reader.
QxFwDownloadSettings g_fw;
// Mode -1 means not read yet; ReadIniCheckCartridge depends on it.
QxCartridgeSettings g_cartridge{-1, 106000000};
QxImageThresholds g_thresholds{68, 4, 70, 50};
QxDoubleLeafingSetting g_doubleLeafing{50, 150, 215};
QxIniTargets g_targets;

// One line of at most kIniLineMax characters without its line end; false
// at the end of the file.  A longer line comes back in pieces.
bool ReadLine(FILE *file, char *line) {
    // A last line without a newline still counts as a line; false comes only when nothing more
    // could be read.
    if (fgets(line, static_cast<int>(kLineBuffer), file) == nullptr)
        return false;
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n')
        line[--n] = '\0';
    // Files written on Windows: text mode drops the carriage return there.
    if (n > 0 && line[n - 1] == '\r')
        line[--n] = '\0';
    return true;
}

// Key (spaces removed, at most kIniKeyMax characters) and value (after the
// run of '=' and spaces).  Lines without '=' or with a longer key match
// nothing.
bool SplitKeyLine(const char *line, char *key, const char **value) {
    // The first '=' ends the key, so later ones belong to the value unless they directly follow
    // it.
    const char *eq = strchr(line, '=');
    if (eq == nullptr)
        return false;
    size_t n = 0;
    for (const char *p = line; p < eq; ++p) {
        // Only the space character is dropped. A tab stays part of the key and keeps it from
        // matching.
        if (*p == ' ')
            continue;
        // Checked before storing, so key needs kIniKeyMax + 1 bytes. A key of exactly kIniKeyMax
        // characters still passes.
        if (n == kIniKeyMax)
            return false;
        key[n++] = *p;
    }
    key[n] = '\0';
    const char *v = eq;
    // "Key == 5" gives "5". Spaces after the value stay in it. The result points into line and
    // holds only until the next line is read into that buffer.
    while (*v == '=' || *v == ' ')
        ++v;
    *value = v;
    return true;
}

// Cuts src to capacity - 1 characters and terminates it whenever there is room for a byte. The
// strnlen bound keeps the copy inside dst.
void CopyBounded(char *dst, size_t capacity, const char *src) {
    if (dst == nullptr || capacity == 0)
        return;
    size_t n = strnlen(src, capacity - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// The closing bracket is not compared, so section "QX12" would also match "[QX120]". Where one
// section name begins another, the header that comes first in the file wins.
bool HeaderMatches(const char *line, const char *section) {
    return line[0] == '[' && strncasecmp(line + 1, section, strlen(section)) == 0;
}

// Reads a key into a buffer of the caller's size; true when present.
bool Read(const char *section, const char *key, char *value, size_t capacity) {
    return ReadIniValue(section, key, value, capacity) == 1;
}

// Only the first n characters of the value count, without case: with "True" and 4, "TRUE", "true"
// and "Trueish" all pass. A missing key reads as false.
bool ReadFlag(const char *section, const char *key, const char *text, size_t n) {
    char value[kIniFlagBuffer];
    return Read(section, key, value, sizeof value) && IniFlag(value, text, n);
}

// Leaves *out alone when the key is missing, so callers can preset a default. The value is cut to
// capacity - 1 characters before conversion, and a present value without digits still returns true
// with 0.
bool ReadDecimal(const char *section, const char *key, size_t capacity, int32_t *out) {
    char value[kIniMetrixBuffer];
    if (!Read(section, key, value, capacity < sizeof value ? capacity : sizeof value))
        return false;
    *out = IniDecimal(value);
    return true;
}

// The copy must come from malloc because SetNotice releases the old notice with free. Returns null
// when memory runs out.
char *DupNotice(const char *text) {
    size_t n = strlen(text);
    char *copy = static_cast<char *>(malloc(n + 1));
    if (copy != nullptr)
        memcpy(copy, text, n + 1);
    return copy;
}

void SetNotice(char *text) {
    free(g_fw.notice);
    g_fw.notice = text;
}

// MessageBoxDwl: quotes around the text go, "\n" becomes CR LF.
char *NoticeFromValue(const char *value) {
    size_t n = strlen(value);
    const char *start = value;
    // The opening quote decides, and the last character goes with it: "abc" in quotes has n = 5,
    // starts at a and keeps 3. A lone quote gives an empty text.
    if (n > 0 && value[0] == '"') {
        start = value + 1;
        n = n >= 2 ? n - 2 : 0;
    }
    // Each two-character "\n" becomes two characters and everything else one, so the output never
    // outgrows n. The extra byte holds the terminator even for an empty text.
    char *out = static_cast<char *>(malloc(2 * n + 1));
    if (out == nullptr)
        return nullptr;
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        // The i + 1 < n test keeps the look-ahead inside the trimmed text. A backslash before
        // anything but n is copied as it stands.
        if (start[i] == '\\' && i + 1 < n && start[i + 1] == 'n') {
            out[o++] = '\r';
            out[o++] = '\n';
            ++i;
        } else {
            out[o++] = start[i];
        }
    }
    out[o] = '\0';
    return out;
}

} // namespace

const char *const kFwDownloadDefaultNotice = "Unit update in progress\nTime expected about 2 minutes\n\n"
                                             "WARNING - The unit will Reboot several times !!!\n\nPLEASE WAIT !!!";
// A replaceable hook: ReadIniFwDownloadStream calls whatever is set here, and a null pointer skips
// the parsing.
void (*QxFwListFileParser)(const char *listFile) = &FwListParse;
void (*QxFwTempFilesCleanup)() = &QxFwListFree;

// ---- general reader --------------------------------------------------------

int ReadIniValueStream(FILE *file, const char *section, const char *key, char *value, size_t capacity) {
    // Cleared before any other check, so the caller finds an empty string whenever the result is
    // 0.
    if (value != nullptr && capacity > 0)
        value[0] = '\0';
    if (file == nullptr || section == nullptr || key == nullptr)
        return 0;
    // One buffer per thread, so readers on different threads don't overwrite each other's line.
    // Each stream reader has its own, so a general read made from the list file hook leaves the
    // line being handled there intact.
    static thread_local char line[kLineBuffer];
    bool inSection = false;
    // The search starts at the current position of the file, which the caller must set and later
    // close.
    while (ReadLine(file, line)) {
        if (HeaderMatches(line, section)) {
            inSection = true;
            break;
        }
    }
    // Ends at the next line that starts with '[', so a second section with the same name is never
    // reached.
    while (inSection && ReadLine(file, line)) {
        if (line[0] == '[')
            break;
        char lineKey[kIniKeyMax + 1];
        const char *lineValue = nullptr;
        // The first matching key wins. File keys have lost their spaces by now, so the key passed
        // in must not contain any. The result is 1 even for an empty value, which tells it apart
        // from a missing key.
        if (SplitKeyLine(line, lineKey, &lineValue) && strcasecmp(lineKey, key) == 0) {
            CopyBounded(value, capacity, lineValue);
            return 1;
        }
    }
    return 0;
}

int ReadIniValueFrom(const char *fileName, const char *section, const char *key, char *value, size_t capacity) {
    // Repeated here because the returns below come before the stream reader gets to clear the
    // buffer.
    if (value != nullptr && capacity > 0)
        value[0] = '\0';
    if (fileName == nullptr || fileName[0] == '\0')
        return 0;
    FILE *file = fopen(fileName, "r");
    if (file == nullptr)
        return 0;
    int found = ReadIniValueStream(file, section, key, value, capacity);
    fclose(file);
    return found;
}

// Opens and scans the settings file afresh on each call, so an edit takes effect at the next read
// unless the caller keeps the result.
int ReadIniValue(const char *section, const char *key, char *value, size_t capacity) {
    return ReadIniValueFrom(QxSettingsPath(), section, key, value, capacity);
}

bool IniFlag(const char *value, const char *text, size_t n) {
    return value != nullptr && strncasecmp(value, text, n) == 0;
}

int32_t IniDecimal(const char *value) {
    if (value == nullptr)
        return 0;
    const char *p = value;
    // The cast matters: isspace and isdigit are undefined for negative char values, which bytes
    // above 127 can be.
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    int64_t v = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + (*p++ - '0');
        // Held at 2147483648 so the next multiplication by ten can't overflow 64 bits. Negated,
        // that is exactly INT32_MIN; unnegated, it is lowered to INT32_MAX below. "12ab" gives 12
        // and "ab" gives 0.
        if (v > INT32_MAX + 1LL)
            v = INT32_MAX + 1LL;
    }
    v = negative ? -v : v;
    if (v > INT32_MAX)
        v = INT32_MAX;
    return static_cast<int32_t>(v);
}

// ---- read once at load ---------------------------------------------------

int ReadIniLogging(QxLoggingSettings *out) {
    char value[kIniLoggingBuffer];
    // Without Enable set to TRUE nothing is written to out, so the caller may use it only after a
    // result of 1.
    if (!Read("Logging", "Enable", value, sizeof value) || !IniFlag(value, "TRUE", 4))
        return 0;
    out->mode = QX_TRACE_FILE;
    if (Read("Logging", "BatchMode", value, sizeof value) && IniFlag(value, "TRUE", 4))
        out->mode = QX_TRACE_BATCH;
    out->tracePath[0] = '\0';
    // The library folder is joined without a separator, so it has to end in its own. This default
    // stands unless LogDir is given.
    snprintf(out->traceFile, sizeof out->traceFile, "%s%s/%s", QxLibraryFolder(), "DvkTrace", "QxApiTrace.txt");
    if (Read("Logging", "LogDir", value, sizeof value) && value[0] != '\0') {
        CopyBounded(out->tracePath, sizeof out->tracePath, value);
        // The extra 32 bytes hold the slash, the 14 characters of the file name and the
        // terminator, so even the longest LogDir fits before CopyBounded cuts it to the field's
        // size.
        char file[kIniLoggingBuffer + 32];
        snprintf(file, sizeof file, "%s/%s", value, "QxApiTrace.txt");
        CopyBounded(out->traceFile, sizeof out->traceFile, file);
    }
    out->maxSize = QX_TRACE_MAX_SIZE_DEFAULT;
    if (Read("Logging", "MaxSize", value, sizeof value)) {
        // A value without digits converts to 0 and ends up at the minimum.
        uint32_t size = static_cast<uint32_t>(IniDecimal(value));
        out->maxSize = size < QX_TRACE_MAX_SIZE_MIN ? QX_TRACE_MAX_SIZE_MIN : size;
    }
    return 1;
}

int32_t ReadIniDvkMetrixEnabled() {
    char value[kIniMetrixBuffer];
    return Read("DvkMetrix", "Enabled", value, sizeof value) && IniFlag(value, "TRUE", 4) ? 1 : 0;
}

int32_t ReadIniLogFontForMICR() {
    char value[kIniMetrixBuffer];
    // 1 is returned only for CMC7; a missing key or any other text gives 8.
    return Read("DvkMetrix", "LogFontForMICR", value, sizeof value) && IniFlag(value, "CMC7", 4) ? 1 : 8;
}

QxFwDownloadSettings &QxFwDownload() { return g_fw; }

// Leaves the pointer null, so calling it again does no harm and the next read can install a
// notice.
void QxFwDownloadFree() { SetNotice(nullptr); }

int ReadIniFwDownload() {
    // Only these two fields are reset. The update switch, notice, model and release keep their
    // values from an earlier read until their keys appear again.
    g_fw.listFile[0] = '\0';
    g_fw.logName[0] = '\0';
    const char *path = QxSettingsPath();
    FILE *file = path[0] != '\0' ? fopen(path, "r") : nullptr;
    if (file == nullptr)
        return 0;
    ReadIniFwDownloadStream(file);
    fclose(file);
    // Means the file could be opened, not that it has a section or that the update is on.
    return 1;
}

void ReadIniFwDownloadStream(FILE *file) {
    static thread_local char line[kLineBuffer];
    bool inSection = false;
    while (ReadLine(file, line)) {
        // The key is everything before the first '=' without its spaces
        // (the whole line when there is none); keys compare exactly here.
        char key[kIniKeyMax + 1];
        size_t n = 0;
        const char *p = line;
        for (; *p != '\0' && *p != '='; ++p) {
            // Unlike SplitKeyLine, a key that is too long is cut here rather than rejected; the
            // rest is skipped up to the '='.
            if (*p != ' ' && n < kIniKeyMax)
                key[n++] = *p;
        }
        key[n] = '\0';
        while (*p == '=' || *p == ' ')
            ++p;
        const char *value = p;
        if (!inSection) {
            // A header has no '=', so the whole line becomes the key and must match with case and
            // closing bracket. Once set, inSection stays set to the end of the file, and later
            // headers are merely keys that match nothing.
            inSection = strcmp(key, "[FwDownload]") == 0;
            continue;
        }
        if (strcmp(key, "QX_Fw_Update") == 0) {
            char upper[8];
            size_t len = strlen(value);
            // Exactly three characters are required, so "yes" turns the update on but "yes" with a
            // trailing space turns it off. The length test also keeps the loop inside upper, which
            // is never terminated and therefore compared with strncmp.
            bool yes = len == 3;
            for (size_t i = 0; yes && i < len; ++i)
                upper[i] = static_cast<char>(toupper(static_cast<unsigned char>(value[i])));
            g_fw.updateOn = yes && strncmp(upper, "YES", 3) == 0;
            // Set even when the update is off, but never over an existing notice. A later
            // MessageBoxDwl replaces it.
            if (g_fw.notice == nullptr)
                SetNotice(DupNotice(kFwDownloadDefaultNotice));
            continue;
        }
        // Makes the order in the file matter: the keys below count only after QX_Fw_Update has
        // switched the update on, or while it is still on from an earlier read.
        if (!g_fw.updateOn)
            continue;
        if (strcmp(key, "MessageBoxDwl") == 0) {
            SetNotice(NoticeFromValue(value));
        } else if (strcmp(key, "FwDownloadFile") == 0) {
            CopyBounded(g_fw.listFile, sizeof g_fw.listFile, value);
            // Runs in the middle of the scan, so fields whose keys come later in the file don't
            // have their new values yet. It gets the stored copy, not the line buffer.
            if (QxFwListFileParser != nullptr)
                QxFwListFileParser(g_fw.listFile);
        } else if (strcmp(key, "FileLogDownload") == 0) {
            CopyBounded(g_fw.logName, sizeof g_fw.logName, value);
        } else if (strcmp(key, "QxModel") == 0) {
            CopyBounded(g_fw.qxModel, sizeof g_fw.qxModel, value);
        } else if (strcmp(key, "ReleaseFwExpected") == 0) {
            CopyBounded(g_fw.releaseFwExpected, sizeof g_fw.releaseFwExpected, value);
        }
    }
}

// ---- read at the moment of use -------------------------------------------

QxCartridgeSettings &QxCartridge() { return g_cartridge; }

int32_t ReadIniCheckCartridge() {
    // Once a mode is known the file is not read again, and the ink drop threshold stays fixed with
    // it. If CheckCartridge is missing the mode stays -1, so the next call reads both keys again.
    if (g_cartridge.mode != -1)
        return g_cartridge.mode;
    char value[kIniFlagBuffer];
    if (Read("Global", "CheckCartridge", value, sizeof value)) {
        if (IniFlag(value, "tru", 3))
            g_cartridge.mode = 1;
        else if (IniFlag(value, "Pop", 3))
            g_cartridge.mode = 2;
        else
            g_cartridge.mode = 0;
    }
    int32_t drops = 0;
    // A separate variable, so a missing key leaves the stored threshold as it was.
    if (ReadDecimal("Global", "ThresholdInkDropsCartridge", kIniFlagBuffer, &drops))
        g_cartridge.thresholdInkDrops = drops;
    return g_cartridge.mode;
}

int32_t ReadIniBWOnBoard() { return ReadFlag("NetPod", "BW_OnBoard", "True", 4) ? 1 : 0; }

int32_t ReadIniQx120ModelForQx31(char *model, size_t capacity) {
    return Read("QX31", "Qx120_Model", model, capacity) ? 1 : 0;
}

int32_t ReadIniQx170AsQx120(int16_t *stamp, char *model, size_t capacity) {
    char value[kIniFlagBuffer];
    // Compared with case, unlike the other flags.
    bool front = Read("QX170", "Qx170_Stamp", value, sizeof value) && strncmp(value, "FRONT_STAMP", 11) == 0;
    // Written whether or not the model key exists; the return value speaks only for Qx120_Model.
    // The stamp test needs all 11 characters, so kIniFlagBuffer must hold at least 12 bytes.
    if (stamp != nullptr)
        *stamp = front ? 1 : 0;
    return Read("QX170", "Qx120_Model", model, capacity) ? 1 : 0;
}

int32_t ReadIniBlankInCodeline() {
    char value[kIniFlagBuffer];
    // A missing key and an unknown text both give 1, the middle setting between 0 for NO_BLANK and
    // 2 for ALL_BLANK.
    if (!Read("QX31", "BlankInCodeline", value, sizeof value))
        return 1;
    if (IniFlag(value, "NO_BLANK", 8))
        return 0;
    if (IniFlag(value, "ALL_BLANK", 9))
        return 2;
    return 1;
}

int32_t ReadIniNoBlanksInCodeline() { return ReadFlag("QX640", "NoBlanksInCodeline", "True", 4) ? 1 : 0; }

int32_t ReadIniLenDocMinAccepted() {
    int32_t v = 0;
    // A missing key and a written 0 look the same to the caller.
    return ReadDecimal("QX170", "LenDocMinAccepted", kIniMetrixBuffer, &v) ? v : 0;
}

int32_t ReadIniEndorsementAmountInBold() {
    return ReadFlag("QX170", "Endorsement_Amount_In_Bold", "True", 4) ? 1 : 0;
}

int32_t ReadIniDeskew(const char *section) { return ReadFlag(section, "Deskew", "TRUE", 4) ? 1 : 0; }

int32_t ReadIniMocr(const char *section) {
    char value[kIniFlagBuffer];
    if (!Read(section, "Mocr", value, sizeof value))
        return 0;
    // TRUE is accepted as another spelling of E13B; CMC7 has to be named.
    if (IniFlag(value, "E13B", 4) || IniFlag(value, "TRUE", 4))
        return 1;
    if (IniFlag(value, "CMC7", 4))
        return 2;
    return 0;
}

int16_t ReadIniLightIntensity(const char *section) {
    int32_t v = 0;
    return ReadDecimal(section, "LightIntensity", kIniFlagBuffer, &v) ? static_cast<int16_t>(v) : 0;
}

int32_t ReadIniDecreaseSpeed() { return ReadFlag("QX640", "DecreaseSpeed", "TRUE", 4) ? 1 : 0; }

int32_t ReadIniPocketFullAfterNrDoc() {
    int32_t v = 0;
    return ReadDecimal("QX170", "PocketFullAfterNrDoc", kIniMetrixBuffer, &v) ? v : 0;
}

int16_t ReadIniScanMode() {
    int32_t v = 0;
    return ReadDecimal("QX170", "ScanMode", kIniFlagBuffer, &v) ? static_cast<int16_t>(v) : 0;
}

int32_t ReadIniStringToPrint(char *text, size_t textCapacity, char *font, size_t fontCapacity) {
    // Cleared first because the font key is read only after a text was found; otherwise an early
    // return would leave old content in the buffer.
    if (font != nullptr && fontCapacity > 0)
        font[0] = '\0';
    if (!Read("QX120", "StringToPrint", text, textCapacity) || text == nullptr || text[0] == '\0')
        return 0;
    // The result is ignored on purpose of the contract: a missing font leaves an empty string and
    // the call still returns 1.
    Read("QX120", "FontToUse", font, fontCapacity);
    return 1;
}

QxImageThresholds &QxThresholds() { return g_thresholds; }

int32_t ReadIniThresholdBackground(const char *section) {
    int32_t v = 0;
    if (!ReadDecimal(section, "ThresholdBackground", kIniFlagBuffer, &v))
        return 0;
    // Keeps the low byte, so the result is 0 to 255: 300 becomes 44. deskewSecond is then 44 * 70
    // / 100 = 30; multiplying first matters, since 70 / 100 alone would be 0 in integers.
    int32_t low = v & 0xFF;
    // Every image read and run start sets them again while a run on another
    // thread crops with them; each word is read and written whole.
    auto set = [](int32_t &word, int32_t value) { std::atomic_ref<int32_t>(word).store(value); };
    set(g_thresholds.clearBlack256, low);
    set(g_thresholds.deskewBackground, low);
    set(g_thresholds.deskewSecond, low * 70 / 100);
    return 1;
}

bool ReadIniConnectFlag(const char *section, const char *key) {
    // This one key has always been compared on three characters.
    size_t n = strcasecmp(key, "Qx120_NetPod_as_Qx120_Ip") == 0 ? 3 : 4;
    return ReadFlag(section, key, "True", n);
}

// ---- appliers ---------------------------------------------------------------

QxIniTargets &QxIniApplyTargets() { return g_targets; }

QxDoubleLeafingSetting &QxStoredDoubleLeafing() { return g_doubleLeafing; }

namespace {

constexpr int16_t kNetworkPort = 4000;

int32_t ApplyAddress(const char *section, const char *nameKey, const char *addressKey, int16_t model) {
    char value[kNameBuffer];
    // The name has priority; a missing or empty one falls through to the address. The setters
    // receive a pointer to this local buffer, so it is valid only during the call.
    if (Read(section, nameKey, value, sizeof value) && value[0] != '\0') {
        if (g_targets.setNetworkName != nullptr)
            g_targets.setNetworkName(model, value, kNetworkPort);
        // Reports that a setting was found, even if no setter is installed.
        return 1;
    }
    if (Read(section, addressKey, value, sizeof value) && value[0] != '\0') {
        if (g_targets.setIPAddress != nullptr)
            g_targets.setIPAddress(model, value, kNetworkPort);
        return 1;
    }
    return 0;
}

} // namespace

int32_t ApplyIniNetPodAddress(int16_t model) {
    return ApplyAddress("NetPod", "NetPod_NetworkName", "NetPod_Address", model);
}

int32_t ApplyIniSharingAddress() { return ApplyAddress("QxSharing", "Computer_Name", "PC_IPAddress", 171); }

void ApplyIniBitonalParameters(const char *section, int16_t hConnect) {
    int32_t method = 0;
    // BitonalMethod is the one required key; without it nothing is sent and the current parameters
    // stay.
    if (!ReadDecimal(section, "BitonalMethod", kIniFlagBuffer, &method))
        return;
    // Without BitonalThreshold the threshold is 0: the bitonal conversions
    // then use their own default.
    int32_t threshold = 0;
    float margin = 0.0f;
    if (ReadDecimal(section, "BitonalThreshold", kIniFlagBuffer, &threshold)) {
        char value[kIniFlagBuffer];
        // Margin is read only along with a threshold. Text that is not a number gives 0.
        if (Read(section, "Margin", value, sizeof value))
            margin = strtof(value, nullptr);
    }
    if (g_targets.setBinarizationParameters != nullptr)
        g_targets.setBinarizationParameters(hConnect, nullptr, static_cast<int16_t>(method),
                                            static_cast<int16_t>(threshold), margin);
}

int32_t ApplyIniDoubleLeafing(const char *section, int16_t hConnect, int32_t type) {
    // Type 1 takes new values from the file and then sends them, type 2 sends the stored ones
    // without reading, and any other type does nothing.
    if (type == 1) {
        int32_t value = 0, minLength = 0, maxLength = 0;
        bool hasValue = ReadDecimal(section, "DoubleLeafingValue", kIniFlagBuffer, &value);
        bool hasMin = ReadDecimal(section, "DoubleLeafingMinLength", kIniFlagBuffer, &minLength);
        bool hasMax = ReadDecimal(section, "DoubleLeafingMaxLength", kIniFlagBuffer, &maxLength);
        if (!hasValue && !hasMin && !hasMax)
            return 0;
        // Only the keys that are present replace stored values. They persist, so a file with just
        // one key sends it with the other two as last stored, and a later type 2 call sends the
        // same set.
        if (hasValue)
            g_doubleLeafing.value = static_cast<int16_t>(value);
        if (hasMin)
            g_doubleLeafing.minLength = minLength;
        if (hasMax)
            g_doubleLeafing.maxLength = maxLength;
    } else if (type != 2) {
        return 0;
    }
    int32_t sensitivity = g_targets.doubleLeafingSensibilityType != nullptr ? g_targets.doubleLeafingSensibilityType()
                                                                            : -1;
    // The condition is evaluated as a whole before the '?': -1, which also stands for no callback,
    // and 2 to 6 give mask 1. Others, such as 0, 1 or 7, give 7.
    int32_t mask = sensitivity == -1 || (sensitivity >= 2 && sensitivity <= 6) ? 1 : 7;
    if (g_targets.configDoubleLeafingAndDocLength != nullptr)
        g_targets.configDoubleLeafingAndDocLength(hConnect, nullptr, mask, g_doubleLeafing.value,
                                                  g_doubleLeafing.minLength, g_doubleLeafing.maxLength);
    return 2;
}

int32_t ApplyIniLeaferDeltaThrust(const char *section, int16_t hConnect) {
    int32_t v = 0;
    if (!ReadDecimal(section, "LeaferDeltaThrust", kIniFlagBuffer, &v))
        return 0;
    // The return value reflects the key alone; a missing setter still gives 1.
    if (g_targets.setLeaferDeltaThrust != nullptr)
        g_targets.setLeaferDeltaThrust(hConnect, nullptr, static_cast<int16_t>(v));
    return 1;
}

// ---- calibration INI files ------------------------------------------------

extern "C" uint32_t GetPrivateProfileValue(const char *section, const char *key, const char *defaultValue,
                                           char *buffer, uint32_t size, const char *fileName) {
    // The cleanup below works on whatever ends up in the buffer, so a '#' in the default value is
    // cut as well.
    DWORD n = GetPrivateProfileStringA(section, key, defaultValue, buffer, size, fileName);
    if (buffer == nullptr || size == 0)
        return n;
    char *hash = strchr(buffer, '#');
    if (hash == nullptr)
        return n;
    *hash = '\0';
    // Removes the blanks before the '#': "12  # gap" becomes "12" and returns 2. The hash > buffer
    // test stops at the start, so a value that begins with '#' becomes empty and returns 0.
    while (hash > buffer && (hash[-1] == ' ' || hash[-1] == '\t'))
        *--hash = '\0';
    return static_cast<uint32_t>(hash - buffer);
}

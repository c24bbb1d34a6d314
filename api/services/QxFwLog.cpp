// The update log and the text conversions the drivers share.
#include <errno.h>
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "services/QxFwUpdate.h"
#include "services/QxStartup.h"
#include "QxWin.h"

namespace {

// Writes a text either to the event log or to the end of a plain file, and converts text between
// Windows-1252 and UTF-16 through iconv. ReportToLog picks the target by the destination's prefix
// and has the event source registered before it writes an event. Both conversions loop over iconv,
// step past units it refuses, and leave an empty text rather than a cut one when the output is too
// small.
constexpr const char *kEventSource = "Dvk_Qxapi";
constexpr const char *kEventLogPrefix = "Event Log";
constexpr DWORD kTypesSupported = 7;

// The source's key once per process; failures are ignored.
void RegisterEventSource() {
    static std::once_flag once;
    std::call_once(once, [] {
        char keyName[128];
        snprintf(keyName, sizeof keyName, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\%s",
                 kEventSource);
        HKEY key = nullptr;
        DWORD disposition = 0;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, nullptr, 0, KEY_WRITE, nullptr, &key, &disposition) !=
            ERROR_SUCCESS)
            return;
        std::string file = std::string(QxLibraryFolder()) + "libQxApi.so";
        // The size counts the closing zero, as registry strings need. TypesSupported is written
        // only once the message file went in.
        if (RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE *>(file.c_str()),
                           static_cast<DWORD>(file.size() + 1)) == ERROR_SUCCESS)
            RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&kTypesSupported),
                           sizeof kTypesSupported);
        RegCloseKey(key);
    });
}

// One iconv conversion; bytes the target lacks are replaced by the caller.
class Converter {
public:
    Converter(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd_);
    }
    // Each object owns its descriptor; a copy would close it twice.
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // EILSEQ and EINVAL tell the caller to step over one unit.
    int Run(char **in, size_t *inLeft, char **out, size_t *outLeft) {
        // iconv moves the pointers and counts past what it converted, so after an error the
        // caller's loop can resume at the unit that stopped it.
        return iconv(cd_, in, inLeft, out, outLeft) == static_cast<size_t>(-1) ? errno : 0;
    }

private:
    iconv_t cd_;
};

} // namespace

// The text must not be null, since strlen reads it; ReportToLog checks this first. It goes out
// both as the event's string and as its raw data.
void WriteEventLog(const char *text, uint16_t type) {
    HANDLE source = RegisterEventSourceA(nullptr, kEventSource);
    if (source == nullptr)
        source = RegisterEventSourceA(nullptr, "Application");
    if (source == nullptr)
        return;
    LPCSTR strings[1] = {text};
    ReportEventA(source, type, 0, kFwEventId, nullptr, 1, static_cast<DWORD>(strlen(text)), strings,
                 const_cast<char *>(text));
    DeregisterEventSource(source);
}

void ReportToLog(const char *destination, const char *text, uint16_t type) {
    if (destination == nullptr || text == nullptr || destination[0] == '\0')
        return;
    if (strncmp(destination, kEventLogPrefix, strlen(kEventLogPrefix)) == 0) {
        RegisterEventSource();
        WriteEventLog(text, type);
        return;
    }
    FILE *file = fopen(destination, "a");
    if (file == nullptr)
        return;
    // The stamp is milliseconds since system start, not the time of day.
    fprintf(file, "%ld - %s\n", static_cast<long>(GetTickCount()), text);
    fclose(file);
}

int32_t ConvertAnsiToWide(const char *text, char16_t *out) {
    if (out == nullptr)
        return 0;
    out[0] = 0;
    if (text == nullptr)
        return 0;
    Converter conv("UTF-16LE", "WINDOWS-1252");
    if (!conv.ok())
        return 0;
    char *in = const_cast<char *>(text);
    size_t inLeft = strlen(text);
    char *to = reinterpret_cast<char *>(out);
    // One unit is held back for the closing zero, so out must have room for kWideTextUnits units.
    size_t outLeft = (kWideTextUnits - 1) * sizeof(char16_t);
    while (inLeft > 0) {
        int err = conv.Run(&in, &inLeft, &to, &outLeft);
        if (err == E2BIG) {
            out[0] = 0;
            return 0;
        }
        if (err != 0) {
            // The five bytes Windows-1252 leaves undefined map to the same
            // code points, as Windows maps them.
            if (outLeft < sizeof(char16_t)) {
                out[0] = 0;
                return 0;
            }
            // Byte 0x81, for example, becomes U+0081.
            char16_t unit = static_cast<unsigned char>(*in);
            memcpy(to, &unit, sizeof unit);
            to += sizeof unit;
            outLeft -= sizeof unit;
            ++in;
            --inLeft;
        }
    }
    size_t units = static_cast<size_t>(to - reinterpret_cast<char *>(out)) / sizeof(char16_t);
    out[units] = 0;
    // The count includes the closing zero: "Abc" gives 4 and an empty text 1, while 0 means null
    // input or failure.
    return static_cast<int32_t>(units + 1);
}

void ConvertWideToAnsi(const char16_t *text, char *out, size_t capacity) {
    if (out == nullptr || capacity == 0)
        return;
    out[0] = '\0';
    if (text == nullptr)
        return;
    size_t units = 0;
    while (text[units] != 0)
        ++units;
    Converter conv("WINDOWS-1252", "UTF-16LE");
    if (!conv.ok())
        return;
    char *in = reinterpret_cast<char *>(const_cast<char16_t *>(text));
    size_t inLeft = units * sizeof(char16_t);
    char *to = out;
    size_t outLeft = capacity - 1;
    while (inLeft > 0) {
        int err = conv.Run(&in, &inLeft, &to, &outLeft);
        // A refused character needs one byte for its '?', so a full buffer here also empties the
        // result.
        if (err == E2BIG || (err != 0 && outLeft == 0)) {
            out[0] = '\0';
            return;
        }
        if (err != 0) {
            // One character Windows-1252 lacks (two units for a pair).
            char16_t unit;
            memcpy(&unit, in, sizeof unit);
            // U+1F600 is the pair D83D DE00, so four bytes are skipped for one '?'. A high half at
            // the very end has only two bytes left; skipping four would wrap inLeft.
            size_t skip = unit >= 0xD800 && unit < 0xDC00 && inLeft >= 4 ? 4 : 2;
            *to++ = '?';
            --outLeft;
            in += skip;
            inLeft -= skip;
        }
    }
    *to = '\0';
}

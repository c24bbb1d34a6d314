// QX31 service, sensor and settings operations.
#include "Qx31Service.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DrvShared.h"
#include "ImgPost.h"
#include "Qx31Defs.h"
#include "Qx31Link.h"
#include "Qx31Routines.h"
#include "services/QxSettings.h"
#include "services/QxTrace.h"
#include "QxWin.h"

namespace {

// Carries out the service, sensor and settings calls on the open unit. Each operation runs its
// body inside Qx31Operation, directly or through Simple, and most bodies check their arguments,
// build a small byte payload, send it and turn the link reply into a driver reply with Map. The
// two sensors share one set of helpers that differ only by channel: a command goes out through
// ChannelSend, and the answer is then fetched with ChannelRead. The order of the checks is part of
// the behaviour, as it decides which error is answered when several apply.
constexpr uint32_t kPayloadMs = 3000;
constexpr uint32_t kMotorMs = 30000;
constexpr int32_t kNullBuffer = -121;
constexpr int32_t kTooLong = -9;
constexpr uint32_t kHistoryBytes = 36;
// Four leading bytes plus the 36 that come from the unit.
constexpr uint32_t kHistoryRecord = 40;
constexpr uint32_t kVersionAnswer = 32;
// Window messages handled between two firmware records.
constexpr int kDownloadPumpMessages = 7;

uint16_t H() { return Qx31().handle; }

// The default flags lack bit 2, so an empty feeder comes back as 1. As in the routines, mapping
// can pause and reset the unit, so map each link reply once.
int32_t Map(uint16_t linkReply, int flags = 3) {
    int32_t reply = 0;
    HandCsuApiErr_Qx31(static_cast<int16_t>(linkReply), flags, &reply);
    return reply;
}

// Low byte first, cut to 16 bits: 330 is appended as 4A 01 and -1 as FF FF.
void Put16(std::vector<uint8_t> &p, int32_t v) {
    p.push_back(static_cast<uint8_t>(v & 0xFF));
    p.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// Reads the handle at the time of sending. The motor command is the one caller here that changes
// the wait and the time-out.
uint16_t Send(const std::vector<uint8_t> &payload, int wait = 1, uint32_t timeoutMs = kPayloadMs) {
    return USB_SetWindow_Qx31(H(), payload.data(), static_cast<uint32_t>(payload.size()), wait, timeoutMs);
}

// Operation with the common frame and the open check before the body.
template <class F>
int32_t Simple(const char *name, int32_t value, F &&body) {
    return Qx31Operation(name, value, 0, [&]() -> int32_t {
        // Comes before the body's own argument checks, so a closed unit hides a bad argument.
        // Operations that answer argument errors first call Qx31Operation themselves.
        if (!Qx31IsOpen()) return kQx31NotOpen;
        return body();
    });
}

// ---- sensor channels without the busy flag (callers hold it) --------------------------------

int32_t ChannelSend(uint8_t channel, const uint8_t *bytes, uint32_t count) {
    // The frame is 0x20, the channel, a 16-bit count and then the bytes: 'T' for channel 0x0E goes
    // out as 20 0E 01 00 54. Callers keep the count within kQx31SensorCommandMax.
    std::vector<uint8_t> p = {0x20, channel};
    Put16(p, static_cast<int32_t>(count));
    p.insert(p.end(), bytes, bytes + count);
    return Map(Send(p));
}

constexpr uint8_t kInkChannel = 0x0E;
constexpr uint8_t kUltrasonicChannel = 0x0D;

// Only the ink channel has its own link read; any other channel value takes the second one.
int32_t ChannelRead(uint8_t channel, uint8_t *buffer, uint16_t count) {
    if (channel == kInkChannel)
        return Map(USB_GhostReactorReadValue_Qx31(H(), buffer, count, count));
    return Map(USB_ReadUSBytes_Qx31(H(), buffer, count, count));
}

// Asks and reads as a pair. Any non-zero send reply ends it, so no read is tried for a command
// that may not have arrived.
int32_t ChannelAsk(uint8_t channel, char command, uint8_t *answer, uint16_t count) {
    const uint8_t cmd = static_cast<uint8_t>(command);
    if (int32_t rc = ChannelSend(channel, &cmd, 1); rc != 0)
        return rc;
    return ChannelRead(channel, answer, count);
}

// Asks with 'T' and takes a one-byte answer. The outputs are written even when the exchange fails;
// after a failed send the code is 0 and the name is the one for 0, so check the reply first. The
// name is produced only when status is given as well, and is cut to 19 characters and terminated.
int32_t SensorStatus(const char *name, uint8_t channel, uint8_t *status, char *name20,
                     const char *(*namer)(uint8_t)) {
    return Simple(name, 0, [&]() -> int32_t {
        uint8_t answer = 0;
        const int32_t rc = ChannelAsk(channel, 'T', &answer, 1);
        if (status != nullptr) {
            *status = answer;
            if (name20 != nullptr)
                std::snprintf(name20, 20, "%s", namer(answer));
        }
        return rc;
    });
}

// Asks with '?' and splits the 32-byte answer into fixed fields; null outputs are skipped. Exactly
// 8, 3, 3, 8 and 8 bytes are copied without a terminator, and the caller adds its own. After a
// failed send the fields are all zero, because the read never ran.
int32_t SensorVersion(const char *name, uint8_t channel, char *name8, char *v3a, char *v3b, char *date8,
                      char *serial8) {
    return Simple(name, 0, [&]() -> int32_t {
        uint8_t a[kVersionAnswer] = {};
        const int32_t rc = ChannelAsk(channel, '?', a, kVersionAnswer);
        auto field = [&](char *out, size_t at, size_t n) {
            if (out != nullptr) std::memcpy(out, a + at, n);
        };
        // Bytes 8 and 12 lie between fields and are not handed out; the last field ends at 24 + 8
        // = 32, the size of the answer.
        field(name8, 0, 8);
        field(v3a, 9, 3);
        field(v3b, 13, 3);
        field(date8, 16, 8);
        field(serial8, 24, 8);
        return rc;
    });
}

// Sends a command file line by line and stops at the first non-zero reply. Commands sent before
// that stay in effect, as nothing is undone. A null name and a file that cannot be opened both
// give missingReply.
int32_t LoadCommands(const char *name, uint8_t channel, const char *fileName, int32_t missingReply) {
    return Simple(name, 0, [&]() -> int32_t {
        FILE *f = fileName != nullptr ? std::fopen(fileName, "r") : nullptr;
        if (f == nullptr) return missingReply;
        char line[kQx31CommandLineMax + 1];
        int32_t rc = 0;
        // A line must fit kQx31CommandLineMax characters; fgets leaves the rest of a longer one
        // for the next round, where it is parsed as a line of its own.
        while (rc == 0 && std::fgets(line, sizeof line, f) != nullptr) {
            TraceText("%s() - buff = %s", name, line);
            uint8_t bytes[kQx31SensorCommandMax] = {};
            uint32_t count = 0;
            rc = Qx31ParseCommandLine(line, std::strlen(line), bytes, &count);
            // Blank and comment lines have a count of 0 and are passed over. With a parse error
            // the loop condition sees rc and ends, so the file is still closed below.
            if (rc != 0 || count == 0) continue;
            if ((rc = ChannelSend(channel, bytes, count)) != 0) break;
            // The sensor's answer is taken and not looked at; the link
            // bounds the wait for it.
            uint8_t answer[kQx31SensorCommandMax] = {};
            rc = ChannelRead(channel, answer, static_cast<uint16_t>(sizeof answer));
        }
        std::fclose(f);
        return rc;
    });
}

// A missing or empty setting falls back to the default code. The setting is read again for each
// call, so a change needs no restart.
int32_t AccessCode() {
    char value[kIniFlagBuffer] = {};
    if (!ReadIniValue("QX31", "SerialNumberAccessCode", value, sizeof value) || value[0] == '\0')
        return kQx31SerialAccessCodeDefault;
    return IniDecimal(value);
}

} // namespace

// ---- status names -------------------------------------------------------------------------------

const char *Qx31InkDetectorStatusName(uint8_t code) { return DrvInkDetectorStatusName(code); }

// Codes not listed, 0 among them, give the default name. Keep new names to 19 characters, as
// SensorStatus cuts longer ones; the longest here has 18.
const char *Qx31UltrasonicStatusName(uint8_t code) {
    switch (code) {
    case 21: return "SptWriteFault";
    case 22: return "SptChecksumError";
    case 25: return "DownloadError";
    case 26: return "FirmwareCrcError";
    case 33: return "PwmError";
    case 34: return "FlyTimeError";
    case 35: return "CalibrationError";
    case 37: return "VdrvError";
    case 38: return "MaxSensorError";
    case 48: return "SerialTimeout";
    case 49: return "SyntaxError";
    case 64: return "Ready";
    case 65: return "Busy";
    case 80: return "FotoDarkError";
    case 81: return "FotoCurrentError";
    case 82: return "FotoToleranceError";
    case 83: return "FotoNotFreeError";
    default: return "UnknownError";
    }
}

// ---- helpers --------------------------------------------------------------------------------------

int32_t Qx31ParseCommandLine(const char *line, size_t length, uint8_t *bytes, uint32_t *count) {
    *count = 0;
    // Skips a UTF-8 byte order mark, which some editors put at the start of a text file and which
    // would otherwise be read as command bytes.
    size_t i = 0;
    if (length >= 3 && static_cast<uint8_t>(line[0]) == 0xEF && static_cast<uint8_t>(line[1]) == 0xBB &&
        static_cast<uint8_t>(line[2]) == 0xBF)
        i = 3;
    // A comment line succeeds with a count of 0, which the loader takes as nothing to send.
    if (i < length && line[i] == '#')
        return 0;
    // Example: "1B 2C # x" reads 0x1B at 0 and 0x2C at 3, then meets the '#' at 6 and ends with a
    // count of 2.
    while (i < length) {
        const char c = line[i];
        if (c == '\0' || c == '\n')
            break;
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        // A '#' reached here follows a blank or a command byte.
        if (c == '#')
            break;
        // Tested before the write, so bytes never gets more than kQx31SensorCommandMax entries.
        // The bytes read so far stay in the array when this fails.
        if (*count == kQx31SensorCommandMax)
            return kTooLong;
        // Two hexadecimal digits at most, and never past the line's end.
        char digits[3] = {};
        for (size_t k = 0; k < 2 && i + k < length && line[i + k] != '\n' && line[i + k] != '\0'; ++k)
            digits[k] = line[i + k];
        bytes[(*count)++] = static_cast<uint8_t>(HexStringToInt(digits));
        // Steps over two digits and one separator, so a byte is written with two digits: "05 1B"
        // and not "5 1B". Running past the end is harmless because the loop tests i first.
        i += 3;
    }
    return 0;
}

// Derives the third length of the double-leafing command from the two document limits. With 150
// and 200, longest is 204 * 1.05 = 214.2 and c is 214; 0.95 * 150 is cut to 142, and 2 * 142 - 214
// gives 70. With 110 and 200 the result would be -6, so 10 is answered.
int16_t Qx31DoubleLeafingX(int32_t docMin, int32_t docMax) {
    // A length no document has must not overflow: the sums are kept in range.
    const float longest = (static_cast<float>(docMax) + 4.0f) * 1.05f;
    // The upper limit is tested before the cast, so a huge length cannot overflow it. Values below
    // 100 are replaced by 215, not raised to 100: docMax 80 gives 88.2 and therefore 215.
    const int32_t c = longest > 330.0f ? 330 : longest < 100.0f ? 215 : static_cast<int32_t>(longest);
    const int64_t x = 2 * static_cast<int64_t>(std::trunc(0.95f * static_cast<float>(docMin))) - c;
    if (x < 10)
        return 10;
    return static_cast<int16_t>(x);
}

// ---- operations ----------------------------------------------------------------------------------------

extern "C" int32_t MIDEL_QX31_ALT_F12(void) {
    return Simple("MIDEL_QX31_ALT_F12", 0, [] { return Map(Send({0x20, 0x10, 0x00, 0x00, 0x00})); });
}

// The count travels as one byte, so 257 would arrive as 1. SendBeep_Qx31 already maps the reply;
// it must not be mapped again here.
int32_t QX31_Beep(HWND, int16_t count, int16_t onTime, int16_t offTime) {
    return Simple("QX31_Beep", count, [&] {
        return SendBeep_Qx31(H(), static_cast<uint8_t>(count), static_cast<uint16_t>(onTime),
                             static_cast<uint16_t>(offTime));
    });
}

int32_t QX31_LED(HWND, int16_t mode, int16_t first, int16_t second) {
    return Simple("QX31_LED", mode, [&]() -> int32_t {
        // The open check has run by now, so -125 is seen only with an open unit.
        if (mode < 0 || mode > 2) return -125;
        return SendLED_Qx31(H(), static_cast<uint8_t>(mode), static_cast<uint16_t>(first),
                            static_cast<uint16_t>(second));
    });
}

int32_t QX31usbSetLightIntensity(int16_t intensity, int16_t minimum, int16_t maximum) {
    return Qx31Operation("QX31usbSetLightIntensity", intensity, 0, [&]() -> int32_t {
        if (intensity < minimum || intensity > maximum) return -72;
        if (!Qx31IsOpen()) return kQx31NotOpen;
        // The byte holds intensity + 100, which lets negative values through: -20 is sent as 80.
        // The caller's limits should stay within -100 to 155, or the sum no longer fits a byte.
        return Map(Send({0x20, 0x08, static_cast<uint8_t>(intensity + 100), 0x00, 0x00}));
    });
}

int32_t QX31usbConfigDoubleLeafingAndDocLength(HWND, int32_t type, int32_t value, int32_t docMin, int32_t docMax) {
    return Qx31Operation("QX31usbConfigDoubleLeafingAndDocLength", type, 0, [&]() -> int32_t {
        if (type != 0 && type != 1 && type != 7) return -35;
        if (value > 100) return -72;
        // Qx31DoubleLeafingX does not check the order of the two lengths itself.
        if (docMin > docMax) return -96;
        if (!Qx31IsOpen()) return kQx31NotOpen;
        TraceText("QX31usbConfigDoubleLeafingAndDocLength( Value = %d, DocMin = %d, DocMax = %d )", value, docMin,
                  docMax);
        // The payload is 16 bytes: five of header, then maximum, derived length and minimum at two
        // bytes each, then five zeros. The maximum goes before the minimum, unlike in the argument
        // list.
        std::vector<uint8_t> p = {0x20, 0x0B, static_cast<uint8_t>(type), static_cast<uint8_t>(value), 0x00};
        Put16(p, docMax);
        Put16(p, Qx31DoubleLeafingX(docMin, docMax));
        Put16(p, docMin);
        p.insert(p.end(), 5, 0x00);
        return Map(Send(p));
    });
}

int32_t QX31_SetTimeSampleMICR(HWND, int16_t value, int16_t second) {
    return Simple("QX31_SetTimeSampleMICR", value, [&] {
        std::vector<uint8_t> p = {0x20, 0x07};
        Put16(p, value);
        p.push_back(static_cast<uint8_t>(second));
        return Map(Send(p));
    });
}

int32_t QX31_SetTrimmerMICR(HWND, int16_t value, int16_t second) {
    return Simple("QX31_SetTrimmerMICR", value, [&] {
        // Both values go out as single bytes, whereas the time sample above sends its first value
        // as 16 bits.
        return Map(Send({0x10, 0x20, static_cast<uint8_t>(value), static_cast<uint8_t>(second), 0x00}));
    });
}

int32_t QX31_ReadTimeSampleMICR(HWND, int16_t parameter, uint8_t *buffer, int32_t length) {
    return Simple("QX31_ReadTimeSampleMICR", parameter, [&]() -> int32_t {
        // The buffer must really hold length bytes, as the link is asked for that many.
        if (buffer == nullptr || length <= 0) return kNullBuffer;
        return Map(USB_ReadTimeSampleMICR_Qx31(H(), buffer, static_cast<uint8_t>(parameter),
                                               static_cast<uint32_t>(length)));
    });
}

int32_t QX31_ReadTrimmerMICR(HWND, int16_t parameter, uint8_t *buffer, int32_t length) {
    return Simple("QX31_ReadTrimmerMICR", parameter, [&]() -> int32_t {
        if (buffer == nullptr || length <= 0) return kNullBuffer;
        return Map(USB_ReadE13BTrimmer_Qx31(H(), buffer, static_cast<uint8_t>(parameter),
                                            static_cast<uint32_t>(length)));
    });
}

// A non-zero write sends *value to the unit; zero reads the unit's value into it.
int32_t QX31_ImageCalibration(HWND, int16_t write, int16_t *value) {
    return Simple("QX31_ImageCalibration", write, [&]() -> int32_t {
        if (value == nullptr) return kNullBuffer;
        if (write) {
            std::vector<uint8_t> p = {0x10, 0x40};
            Put16(p, *value);
            return Map(Send(p));
        }
        // Read into a local first, so *value keeps its old content when the read fails.
        uint8_t b[2] = {};
        const int32_t rc = Map(USB_ReadImageValue_Qx31(H(), b));
        if (rc == 0)
            std::memcpy(value, b, 2);
        return rc;
    });
}

int32_t QX31usbPhotosCalibration(HWND, int16_t type) {
    return Qx31Operation("QX31usbPhotosCalibration", type, 0, [&]() -> int32_t {
        // Type 2 is refused along with everything else outside 0, 1 and 3, before the open check.
        if (type != 0 && type != 1 && type != 3) return -9;
        if (!Qx31IsOpen()) return kQx31NotOpen;
        std::vector<uint8_t> p = {0x10, 0x02};
        Put16(p, type);
        p.push_back(0x00);
        return Map(Send(p));
    });
}

// Hands out eight bytes in two halves, either of which may be null. Both are written whatever the
// reply, so look at the reply before using them.
int32_t QX31usbReadPhotosValue(HWND, uint8_t *first4, uint8_t *second4) {
    return Simple("QX31usbReadPhotosValue", 0, [&]() -> int32_t {
        uint8_t all[8] = {};
        uint16_t value = 0;
        const int32_t rc = Map(USB_ReadPhoto_Qx31(H(), all, &value));
        // The separate 16-bit value takes the last two places, so it ends up in bytes 2 and 3 of
        // second4.
        std::memcpy(all + 6, &value, 2);
        if (first4 != nullptr) std::memcpy(first4, all, 4);
        if (second4 != nullptr) std::memcpy(second4, all + 4, 4);
        return rc;
    });
}

int32_t QX31usbGetPWMValues(int16_t selector, int32_t parameter, int32_t length, uint8_t *buffer) {
    return Simple("QX31usbGetPWMValues", selector, [&]() -> int32_t {
        if (buffer == nullptr || length <= 0) return kNullBuffer;
        // This is the link read that ReadADValues_Qx31 uses with selector 3; selector is cut to
        // one byte.
        return Map(USB_ReadPWM_Qx31(H(), buffer, static_cast<uint8_t>(selector), static_cast<uint32_t>(parameter),
                                    static_cast<uint32_t>(length)));
    });
}

int32_t QX31usbReadAD(uint8_t *record60) {
    return Simple("QX31usbReadAD", 0, [&]() -> int32_t {
        if (record60 == nullptr) return kNullBuffer;
        // The caller's record must hold 60 bytes. The reply comes back already mapped.
        return ReadADValues_Qx31(H(), record60, 60);
    });
}

int32_t QX31usbWriteAD(int16_t value, const uint8_t *record) {
    return Simple("QX31usbWriteAD", value, [&]() -> int32_t {
        if (record == nullptr) return kNullBuffer;
        return WriteADValues_Qx31(H(), static_cast<uint8_t>(value), record);
    });
}

namespace {

// Copies up to the first zero byte or the capacity in *length, then stores the number copied
// there: 5, 9, 0 with capacity 10 gives 2. The zero itself is not copied. A null signal or buffer
// gives length 0, and without a length nothing is copied; the reply is 0 in each case.
int32_t CopySignal(const uint8_t *sig, uint8_t *buffer, int32_t *length) {
    int32_t n = 0;
    const int32_t max = length != nullptr ? *length : 0;
    while (sig != nullptr && buffer != nullptr && n < max && sig[n] != 0) {
        buffer[n] = sig[n];
        ++n;
    }
    if (length != nullptr)
        *length = n;
    return 0;
}

} // namespace

int32_t QX31_ReadE13BSignal(HWND, uint8_t *buffer, int32_t *length) {
    return Simple("QX31_ReadE13BSignal", 0, [&] { return CopySignal(Qx31Parts().e13bSignal(), buffer, length); });
}

int32_t QX31usbReadCMC7Signal(HWND, uint8_t *buffer, int32_t *length) {
    return Simple("QX31usbReadCMC7Signal", 0, [&] { return CopySignal(Qx31Parts().cmc7Signal(), buffer, length); });
}

int32_t QX31usbReadScannerData(char side, int16_t table, int16_t copy, int32_t size, void *output) {
    return Qx31Operation("QX31usbReadScannerData", table, 0, [&]() -> int32_t {
        if (side != 'F' && side != 'B') return -33;
        if (table != 0 && table != 4 && table != 5) return -111;
        if (!Qx31IsOpen()) return kQx31NotOpen;
        if (output == nullptr || size < 0) return kNullBuffer;
        // A size query: output gets a 32-bit byte count instead of a table and must have room for
        // four bytes, whatever size says.
        if (!copy) {
            const int32_t bytes = static_cast<int32_t>(kQx31ScannerTableBytes);
            std::memcpy(output, &bytes, sizeof bytes);
            return 0;
        }
        // Table numbers 0, 4 and 5 become indexes 0, 1 and 2; the check above has excluded all
        // others.
        const uint8_t *t = Qx31Parts().scannerTable(side, table == 0 ? 0 : table == 4 ? 1 : 2);
        // Never copies more than one table or more than the caller's size. Without a table the
        // output stays unchanged and the reply is still 0.
        if (t != nullptr && size > 0)
            std::memcpy(output, t, std::min<uint32_t>(static_cast<uint32_t>(size), kQx31ScannerTableBytes));
        return 0;
    });
}

int32_t QX31_ScannerCalibration(int32_t first, int32_t) {
    return Simple("QX31_ScannerCalibration", first, [&]() -> int32_t {
        // The result of reading the tables is kept in tablesValid, not in the reply, which is 0
        // either way.
        Qx31State &s = Qx31();
        // The calibration itself is the calibration service library's; the
        // driver only takes the unit's new tables.
        s.tablesValid = Qx31Parts().readCompensationTables(H(), s.unit.greyUv, s.unit.colour);
        return 0;
    });
}

int32_t QX31_HistoryCommand(HWND, int16_t type, uint8_t *record40) {
    return Qx31Operation("QX31_HistoryCommand", type, 0, [&]() -> int32_t {
        // Type 1 reads the history into the record; type 2 only sends a command and needs no
        // record.
        if (type != 1 && type != 2) return -60;
        if (type == 1 && record40 == nullptr) return -61;
        if (!Qx31IsOpen()) return kQx31NotOpen;
        int32_t rc;
        if (type == 1) {
            // Cleared before the read, so a failed read leaves zeros and not old data. The first
            // four bytes stay 0 on success too.
            std::memset(record40, 0, kHistoryRecord);
            uint8_t data[kHistoryBytes] = {};
            rc = Map(USBQX_ReadHistory_Qx31(H(), data, kHistoryBytes));
            if (rc == 0)
                std::memcpy(record40 + 4, data, kHistoryBytes);
        } else {
            rc = Map(Send({0x30, 0x00, 0x00, 0x00, 0x00}));
        }
        TraceText("QX31_HistoryCommand( rc = %d )", rc);
        return rc;
    });
}

int32_t QX31_SetSerialNumber(HWND, const char *serial, int16_t accessCode) {
    const int32_t reply = Simple("QX31_SetSerialNumber", accessCode, [&]() -> int32_t {
        // A wrong code is answered as the unit's refusal, -73.
        constexpr int16_t kRefusedUnitReply = -73;
        // Both sides are compared as 16 bits, so a setting of 40000 matches a caller whose code
        // has the same bit pattern, -25536. The refusal goes through the normal mapping; -73 has
        // no row there and comes out as kQx31UnitAnswerUnknown, without a reset.
        if (serial == nullptr || accessCode != static_cast<int16_t>(AccessCode()))
            return Map(static_cast<uint16_t>(kRefusedUnitReply));
        return Map(USB_WriteSerialNr_Qx31(H(), serial, 0));
    });
    TraceWrite("QX31_SetSerialNumber end", reply, QX_TRACE_EXIT);
    return reply;
}

// Asks for the size first, then for the bytes. *size is the buffer's capacity on entry and the
// certificate's size on return, also when the answer is -9, so the caller can learn how much room
// is needed.
int32_t QX31usbReadCertificate(uint8_t *buffer, int16_t *size) {
    return Qx31Operation("QX31usbReadCertificate", 0, 0, [&]() -> int32_t {
        if (buffer == nullptr || size == nullptr) return kNullBuffer;
        if (!Qx31IsOpen()) return kQx31NotOpen;
        // Saved now because *size is overwritten before the comparison.
        const int32_t capacity = *size;
        uint8_t reported[2] = {};
        int32_t rc = Map(USB_ReadCertificate_Qx31(H(), reported, 0, 2));
        if (rc != 0) return rc;
        uint16_t n = 0;
        std::memcpy(&n, reported, 2);
        *size = static_cast<int16_t>(n);
        // The unit's size never overruns the caller's buffer.
        if (static_cast<int32_t>(n) > capacity) return kTooLong;
        // n is at most the capacity here, so the link gets a length that the buffer can take.
        return Map(USB_ReadCertificate_Qx31(H(), buffer, 1, n));
    });
}

int32_t QX31usbWriteCertificate(const uint8_t *bytes, int32_t count) {
    return Qx31Operation("QX31usbWriteCertificate", count, 0, [&]() -> int32_t {
        if (bytes == nullptr) return kNullBuffer;
        if (!Qx31IsOpen()) return kQx31NotOpen;
        return Map(USB_SendCertificate_Qx31(H(), bytes, static_cast<uint32_t>(count)));
    });
}

int32_t QX31_TestCinghia(HWND, uint8_t *buffer, int32_t *length) {
    return Simple("QX31_TestCinghia", 0, [&] { return WmTestCinghia_Qx31(buffer, length); });
}

int32_t QX31_TestCinghiaEx(Qx31BeltResult *record, uint8_t *buffer, int32_t *length) {
    return Simple("QX31_TestCinghiaEx", 0, [&] {
        // The first form reads through both pointers and so needs both; the other prints only the
        // addresses.
        if (buffer != nullptr && length != nullptr)
            TraceText("QX31usbTestCinghiaEx( *pBuff = %#x, *llBuff = %d)", buffer[0], *length);
        else
            TraceText("QX31usbTestCinghiaEx( pBuff = %p, llBuff = %p)", static_cast<void *>(buffer),
                      static_cast<void *>(length));
        // Without a buffer the test gets a capacity of 0 through this local, and the caller's
        // *length is not touched.
        int32_t none = 0;
        return WmTestCinghiaEx_Qx31(record, buffer, buffer != nullptr ? length : &none);
    });
}

// Loads the whole file, then sends it record by record and stops at the first non-zero reply. A
// record is the first word of a line; text after a blank is ignored, so "  AB12 note" sends AB12.
int32_t QX31_DownloadFirmware(HWND, const char *path, Qx31DownloadProgress progress) {
    return Qx31Operation("QX31_DownloadFirmware", 0, 0, [&]() -> int32_t {
        if (path == nullptr || path[0] == '\0') return -49;
        if (!Qx31IsOpen()) return kQx31NotOpen;
        TraceText("QX31_DownloadFirmware() apro il file %s", path);
        FILE *f = std::fopen(path, "rb");
        if (f == nullptr) return -63;
        uint32_t size = 0;
        HGLOBAL block = ReadFirmwareFile_Qx31(f, &size);
        std::string data;
        if (block != nullptr) {
            data.assign(static_cast<const char *>(GlobalLock(block)), size);
            GlobalFree(block);
        } else {
            // Fallback when no memory block came back: the helper may have moved the file
            // position, so reading starts again from the top.
            std::rewind(f);
            for (int c; (c = std::fgetc(f)) != EOF;)
                data.push_back(static_cast<char>(c));
        }
        std::fclose(f);
        // The data end at a 0x1A or a zero byte.
        data = data.substr(0, data.find_first_of(std::string("\x1A\0", 2)));
        // The download runs on the overlapped pipe, and the normal one is put back after the loop.
        // Errors in the loop therefore use break; a return would leave the pipe overlapped.
        ReopenStatusPipeOverlapped_Qx31(H(), kQx31UnitId);
        int32_t rc = 0;
        size_t pos = 0;
        while (pos < data.size()) {
            // A newline is not skipped here. On an empty line start is the newline itself, end
            // equals start, and the record is empty.
            const size_t start = data.find_first_not_of(" \t\r", pos);
            const size_t end = start == std::string::npos ? data.size() : data.find_first_of(" \t\r\n", start);
            const std::string record = start == std::string::npos ? "" : data.substr(start, end - start);
            if (!record.empty()) {
                rc = Map(SendDownloadRecord_Qx31(H(), record.c_str()));
                // Called for a failed record as well, since rc is looked at only afterwards.
                if (progress != nullptr) progress(record.c_str());
                MSG msg;
                // Lets the calling thread's windows react during a long download. The limit keeps
                // a flood of messages from holding up the next record.
                for (int i = 0; i < kDownloadPumpMessages && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
                    TranslateMessage(&msg);
                    DispatchMessageA(&msg);
                }
                if (rc != 0) break;
            }
            // Searched from the line's start, so whatever follows the record is skipped. A last
            // line without a newline is sent before the loop ends.
            const size_t lf = data.find('\n', pos);
            if (lf == std::string::npos) break;
            pos = lf + 1;
        }
        ReopenStatusPipe_Qx31(H(), kQx31UnitId);
        return rc;
    });
}

int32_t QX31usbPinchRoller(int16_t action, int32_t internal) {
    return Qx31Operation("QX31usbPinchRoller", action, internal, [&]() -> int32_t {
        if (!Qx31IsOpen()) return kQx31NotOpen;
        return Map(Send({0x20, 0x0F, static_cast<uint8_t>(action), 0x00, 0x00}));
    });
}

int32_t QX31usbMoveMotor(int16_t direction, int16_t steps, int16_t wait, int32_t internal) {
    return Qx31Operation("QX31usbMoveMotor", direction, internal, [&]() -> int32_t {
        if (direction != 0 && direction != 1) return -128;
        if (!Qx31IsOpen()) return kQx31NotOpen;
        // Eight bytes in all: four of header with the direction, the steps as 16 bits and two
        // zeros.
        std::vector<uint8_t> p = {0x80, 0x03, 0x0A, static_cast<uint8_t>(direction)};
        Put16(p, steps);
        p.insert(p.end(), 2, 0x00);
        const int32_t rc = Map(Send(p, wait, kMotorMs));
        // Driver reply 6 (unit reply 2) counts as success when the caller chose not to wait for
        // the motor; with wait set it is passed on.
        return !wait && rc == 6 ? 0 : rc;
    });
}

int32_t QX31usbGhostReactorSendCmd(const uint8_t *bytes, int32_t count, int32_t internal) {
    return Qx31Operation("QX31usbGhostReactorSendCmd", count, internal, [&]() -> int32_t {
        if (!Qx31IsOpen()) return kQx31NotOpen;
        // The length is tested before the pointer, so an overlong count with a null pointer gives
        // -9 here, while the ultrasonic call below answers -121.
        if (count > static_cast<int32_t>(kQx31SensorCommandMax)) return kTooLong;
        if (bytes == nullptr || count <= 0) return kNullBuffer;
        return ChannelSend(kInkChannel, bytes, static_cast<uint32_t>(count));
    });
}

int32_t QX31usbGhostReactorReadValue(uint8_t *buffer, int16_t count, int32_t) {
    return Qx31Operation("QX31usbGhostReactorReadValue", count, 0, [&]() -> int32_t {
        // A positive count is required because it is cast to an unsigned 16-bit value for the
        // link.
        if (buffer == nullptr || count <= 0) return kNullBuffer;
        if (!Qx31IsOpen()) return kQx31NotOpen;
        return ChannelRead(kInkChannel, buffer, static_cast<uint16_t>(count));
    });
}

int32_t QX31usbUltrasonicSendBytes(const uint8_t *bytes, int32_t count, int32_t internal) {
    return Qx31Operation("QX31usbUltrasonicSendBytes", count, internal, [&]() -> int32_t {
        if (bytes == nullptr || count <= 0) return kNullBuffer;
        if (!Qx31IsOpen()) return kQx31NotOpen;
        // Keeps the count within the limit that ChannelSend relies on; a longer command is
        // refused, not cut.
        if (count > static_cast<int32_t>(kQx31SensorCommandMax)) return kTooLong;
        return ChannelSend(kUltrasonicChannel, bytes, static_cast<uint32_t>(count));
    });
}

int32_t QX31usbUltrasonicReceiveBytes(uint8_t *buffer, int16_t count, int32_t, int32_t internal) {
    return Qx31Operation("QX31usbUltrasonicReceiveBytes", count, internal, [&]() -> int32_t {
        if (buffer == nullptr || count <= 0) return kNullBuffer;
        if (!Qx31IsOpen()) return kQx31NotOpen;
        return ChannelRead(kUltrasonicChannel, buffer, static_cast<uint16_t>(count));
    });
}

int32_t QX31usbInkDetectorStatus(uint8_t *status, char *name20) {
    return SensorStatus("QX31usbInkDetectorStatus", kInkChannel, status, name20, Qx31InkDetectorStatusName);
}

int32_t QX31usbUltrasonicDLStatus(uint8_t *status, char *name20) {
    return SensorStatus("QX31usbUltrasonicDLStatus", kUltrasonicChannel, status, name20, Qx31UltrasonicStatusName);
}

int32_t QX31usbInkDetectorVersion(char *name8, char *v3a, char *v3b, char *date8, char *serial8) {
    return SensorVersion("QX31usbInkDetectorVersion", kInkChannel, name8, v3a, v3b, date8, serial8);
}

int32_t QX31usbUltrasonicVersion(char *name8, char *v3a, char *v3b, char *date8, char *serial8) {
    return SensorVersion("QX31usbUltrasonicVersion", kUltrasonicChannel, name8, v3a, v3b, date8, serial8);
}

// A null name is answered with -49 as well.
int32_t QX31usbInkDetectorLoadCmds(const char *fileName) {
    return LoadCommands("QX31usbInkDetectorLoadCmds", kInkChannel, fileName, -49);
}

int32_t QX31usbUltrasonicLoadCmds(const char *fileName) {
    // A missing file is an error for both sensors.
    return LoadCommands("QX31usbUltrasonicLoadCmds", kUltrasonicChannel, fileName, -49);
}

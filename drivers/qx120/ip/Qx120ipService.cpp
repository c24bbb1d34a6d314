// QX120 IP unit settings, history and the calibration and service calls:
// the handle-first settings map the unit's status; the older calibration
// calls act on the current connection under the module's busy flag.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "QxWin.h"
#include "ip/Qx120ipFront.h"
#include "services/QxDriverTable.h"
#include "services/QxTrace.h"

namespace {

// Turns settings, calibration, history, print-string and firmware requests into unit commands and
// brings each unit status back as a driver answer. Handle-first calls take their connection from
// Qx120ipBegin and finish through Qx120ipEnd; the older calls do the same through Qx120ipBeginOld
// and Qx120ipEndOld, which also supplies the handle. A null connection means the answer is already
// set and no End call is due. An unopened connection yields -30 before anything is sent. Most
// statuses go through MapStatus, which also leaves the raw and mapped values in the shared module
// state. The table filler at the end publishes both families to the driver.
constexpr int16_t kNotOpen = -30;

// Translates a unit status and records both forms, so lastUnitReply and lastMappedReply describe
// the latest command that came through here. The two stores are separate atomic writes, not one
// snapshot. The flags go to the translator unchanged; the E13B read is the one caller that passes
// something other than 1.
int32_t MapStatus(int16_t status, int32_t flags = 1) {
    int32_t mapped = 0;
    HandCsuApiErr_Qx120ip(status, 0, flags, &mapped);
    Qx120ip().lastUnitReply.store(status);
    Qx120ip().lastMappedReply.store(mapped);
    return mapped;
}

// U8, U16 and U32 build the payload fields low byte first whatever the host's byte order, and drop
// higher bits. U32(0x12345678) gives 78 56 34 12, and U16 of the same value gives 78 56.
std::vector<uint8_t> U8(uint32_t v) { return {static_cast<uint8_t>(v)}; }
std::vector<uint8_t> U16(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
std::vector<uint8_t> U32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
// Concatenates the fields in argument order with no padding or separators, so the order of the
// parts at a call is the byte layout the unit receives.
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A handle-first setting: frame, one check, one "setP" command, mapped.
template <class Check>
int32_t Setting(int16_t handle, const char *name, Check check, char which, const std::vector<uint8_t> &value) {
    int32_t answer = 0;
    Qx120ipConnection *c = Qx120ipBegin(handle, name, answer);
    if (c == nullptr)
        return answer;
    if (const int32_t bad = check(); bad != 0)
        return Qx120ipEnd(*c, name, bad);
    if (c->open.load() == 0)
        return Qx120ipEnd(*c, name, kNotOpen);
    return Qx120ipEnd(*c, name, MapStatus(ETH_SetParam_Qx120ip(static_cast<uint16_t>(handle), which, value,
                                                               which == '3' ? 60000 : kQx120ipReplyMs)));
}

int32_t NoCheck() { return 0; }

// An older call: the module's busy flag and the current connection.
template <class Work>
int32_t OldCall(const char *name, Work work) {
    TraceWrite(name, 0, QX_TRACE_ENTRY);
    uint16_t h = 0;
    int32_t answer = 0;
    Qx120ipConnection *c = Qx120ipBeginOld(h, answer);
    if (c == nullptr)
        return answer;
    return Qx120ipEndOld(*c, name, c->open.load() == 0 ? kNotOpen : work(h));
}

} // namespace

// ---- handle-first settings -------------------------------------------------------------------------------------------

int32_t QX120Eth_DisableWaitDocument(int16_t handle, HWND, int16_t flag) {
    // Any nonzero flag is reduced to 1, so the payload is one byte holding 0 or 1.
    return Setting(handle, "QX120Eth_DisableWaitDocument", NoCheck, 'B', U8(flag != 0 ? 1 : 0));
}

int32_t QX120Eth_DoubleLeafingSensibility(int16_t handle, HWND, int16_t value) {
    // Narrowed once, so the byte that is checked is the same byte that is sent.
    const auto low = static_cast<uint8_t>(value);
    return Setting(
        handle, "QX120Eth_DoubleLeafingSensibility",
        [low] { return low == 2 || low == 3 || low == 4 || low == 5 || low == 7 ? 0 : -72; }, '9', U8(low));
}

int32_t QX120Eth_SetThresholdClearBlack(int16_t handle, HWND, int16_t value) {
    return Setting(handle, "QX120Eth_SetThresholdClearBlack", NoCheck, 'A', U8(static_cast<uint32_t>(value)));
}

// Checks type, value and the length pair in that order, each with its own code, then picks one of
// two commands by the connection's unitOpened field. The open test comes after the argument
// checks, as in Setting. The bounds of value are inclusive, 0 to 100, and equal docMin and docMax
// are accepted.
int32_t QX120Eth_ConfigDoubleLeafingAndDocLength(int16_t handle, HWND, int32_t type, int32_t value, int32_t docMin,
                                                 int32_t docMax) {
    static const char *const kName = "QX120_ConfigDoubleLeafingAndDocLength";
    int32_t answer = 0;
    Qx120ipConnection *c = Qx120ipBegin(handle, kName, answer);
    if (c == nullptr)
        return answer;
    if (type != 0 && type != 1 && type != 7)
        return Qx120ipEnd(*c, kName, -35);
    if (value < 0 || value > 100)
        return Qx120ipEnd(*c, kName, -72);
    // Lossless, because value is already known to lie in 0 to 100.
    const auto v = static_cast<uint16_t>(value);
    if (docMin > docMax)
        return Qx120ipEnd(*c, kName, -96);
    if (c->open.load() == 0)
        return Qx120ipEnd(*c, kName, kNotOpen);
    const auto h = static_cast<uint16_t>(handle);
    int16_t status;
    if (c->unitOpened != 0) {
        // Older firmware: a sensitivity level, no lengths.
        const uint16_t level = type == 7 ? 7 : v == 50 ? 4 : v <= 33 ? 2 : v <= 49 ? 3 : 5;
        // The payload is 10 bytes: type, level and a zero word. Type 7 travels as type 0 here, so
        // only the level carries it.
        status = ETH_SetParam_Qx120ip(h, 'D', Join({U32(type == 7 ? 0 : static_cast<uint32_t>(type)), U16(level), U32(0)}),
                                      kQx120ipReplyMs);
    } else {
        // The payload is 14 bytes: type, the value as given, then the minimum and maximum document
        // length. Type 7 is sent as it stands, unlike in the other branch.
        status = ETH_SetParam_Qx120ip(h, 'F', Join({U32(static_cast<uint32_t>(type)), U16(v),
                                                    U32(static_cast<uint32_t>(docMin)), U32(static_cast<uint32_t>(docMax))}),
                                      kQx120ipReplyMs);
    }
    return Qx120ipEnd(*c, kName, MapStatus(status));
}

// Type 1 reads the history into record and type 2 clears it on the unit. Only the read needs a
// record, so a null one is accepted for type 2.
int32_t QX120Eth_HistoryCommand(int16_t handle, HWND, int16_t type, uint8_t *record) {
    static const char *const kName = "QX120Eth_HistoryCommand";
    int32_t answer = 0;
    Qx120ipConnection *c = Qx120ipBegin(handle, kName, answer);
    if (c == nullptr)
        return answer;
    if (type != 1 && type != 2)
        return Qx120ipEnd(*c, kName, -60);
    if (type == 1 && record == nullptr)
        return Qx120ipEnd(*c, kName, -61);
    if (c->open.load() == 0)
        return Qx120ipEnd(*c, kName, kNotOpen);
    const auto h = static_cast<uint16_t>(handle);
    if (type == 2)
        return Qx120ipEnd(*c, kName, MapStatus(ETH_ClearHistory_Qx120ip(h)));
    // The caller's record must have room for 48 bytes. Zeroing it first means that bytes the read
    // does not fill come back as 0 and not as old contents.
    std::memset(record, 0, 48);
    return Qx120ipEnd(*c, kName, MapStatus(ETH_ReadHistory_Qx120ip(h, record, 48)));
}

// ---- the older calibration and service calls ------------------------------------------------------------------------

int32_t QX120ipSetDiagnosticMode(HWND, int16_t value) {
    return OldCall("QX120_SetDiagnosticMode",
                   [&](uint16_t h) { return MapStatus(ETH_SetParam_Qx120ip(h, '4', U16(static_cast<uint16_t>(value)), kQx120ipReplyMs)); });
}

// Waits up to 60000 for the reply where the neighbouring commands use kQx120ipReplyMs. The
// connection stays taken for that whole time.
int32_t QX120ipScannerCalibration(HWND, int16_t value) {
    return OldCall("QX120_ScannerCalibration",
                   [&](uint16_t h) { return MapStatus(ETH_SetParam_Qx120ip(h, '3', U8(static_cast<uint32_t>(value)), 60000)); });
}

int32_t QX120ipPhotosCalibration(HWND, int16_t value) {
    // Tested ahead of OldCall, so a refused argument returns -9 with no trace entry and without
    // taking the connection. The null and length tests in the calls below work the same way.
    if (value != 0 && value != 1)
        return -9;
    return OldCall("QX120_PhotosCalibration",
                   [&](uint16_t h) { return MapStatus(ETH_SetParam_Qx120ip(h, '2', U8(static_cast<uint32_t>(value)), kQx120ipReplyMs)); });
}

// The one pointer serves both directions: a nonzero write sends *value as two bytes, and zero has
// the unit's value read into it.
int32_t QX120ipImageCalibration(HWND, int16_t write, uint16_t *value) {
    if (value == nullptr)
        return -9;
    return OldCall("QX120_ImageCalibration", [&](uint16_t h) {
        if (write != 0)
            return MapStatus(ETH_SetParam_Qx120ip(h, '8', U16(*value), kQx120ipReplyMs));
        return MapStatus(ETH_ReadImageCalibration_Qx120ip(h, value));
    });
}

int32_t QX120ipSetTrimmerMICR(HWND, int16_t value) {
    return OldCall("QX120_SetTrimmerMICR",
                   [&](uint16_t h) { return MapStatus(ETH_SetParam_Qx120ip(h, '5', U8(static_cast<uint32_t>(value)), kQx120ipReplyMs)); });
}

// The payload is three bytes: value in one, then value2 low byte first in two.
int32_t QX120ipSetTimeSampleMICR(HWND, int16_t value, int16_t value2) {
    return OldCall("QX120_SetTimeSampleMICR", [&](uint16_t h) {
        return MapStatus(ETH_SetParam_Qx120ip(h, 'C', Join({U8(static_cast<uint32_t>(value)), U16(static_cast<uint16_t>(value2))}),
                                              kQx120ipReplyMs));
    });
}

int32_t QX120ipSetConfiguration(HWND, const uint32_t *word) {
    if (word == nullptr)
        return -9;
    return OldCall("QX120_SetConfiguration", [&](uint16_t h) {
        const int32_t r = MapStatus(ETH_SetParam_Qx120ip(h, '1', U32(*word), kQx120ipReplyMs));
        // The wait sits inside the work, so the connection is still held while the unit restarts
        // and another older call cannot get in early. It happens whatever the status was, and the
        // result is saved beforehand because the pause must not change it.
        Sleep(500);  // the unit restarts its settings
        return r;
    });
}

// Issues the same unit read as QX120ipReadTrimmerMICR, but straight into the caller's buffer, with
// value as the byte count. The buffer must hold that many bytes.
int32_t QX120ipCalibrationMICR(HWND, uint8_t *buffer, int16_t value) {
    if (buffer == nullptr)
        return -9;
    return OldCall("QX120_CalibrationMICR",
                   [&](uint16_t h) { return MapStatus(ETH_ReadTrimmerMICR_Qx120ip(h, buffer, static_cast<uint16_t>(value))); });
}

int32_t QX120ipReadTrimmerMICR(HWND, uint8_t *buffer, int32_t length) {
    if (buffer == nullptr || length < 0)
        return -9;
    return OldCall("QX120_ReadTrimmerMICR", [&](uint16_t h) {
        // The unit is asked for the full 512 bytes whatever the caller wants, so the reply lands
        // in a local area first and a short caller buffer is not overrun.
        uint8_t area[512] = {};
        const int32_t r = MapStatus(ETH_ReadTrimmerMICR_Qx120ip(h, area, 512));
        // Copies the smaller of length and 512: a length of 100 gets the first 100 bytes, and 600
        // gets 512 with the rest of the buffer untouched. The copy is made on failure too, so the
        // return value decides whether the data counts.
        std::memcpy(buffer, area, static_cast<size_t>(length < 512 ? length : 512));
        return r;
    });
}

int32_t QX120ipReadTimeSampleMICR(HWND, int16_t value, uint8_t *buffer, int32_t length) {
    // The upper limit exists because the length is passed on as 16 bits; 0x10000 would otherwise
    // arrive as 0.
    if (buffer == nullptr || length < 0 || length > 0xFFFF)
        return -9;
    return OldCall("QX120_ReadTimeSampleMICR", [&](uint16_t h) {
        return MapStatus(ETH_ReadTimeSampleMICR_Qx120ip(h, static_cast<uint8_t>(value), buffer, static_cast<uint16_t>(length)));
    });
}

int32_t QX120ipReadE13BSignal(HWND, uint8_t *buffer, int32_t *length) {
    if (buffer == nullptr || length == nullptr)
        return -9;
    // The caller's length is its buffer's room: 0 or less leaves the buffer
    // untouched (a signal longer than the room is read and dropped).
    const size_t room = *length > 0 ? static_cast<size_t>(*length) : 0;
    *length = 0;
    return OldCall("QX120_ReadE13BSignal", [&](uint16_t h) {
        int32_t got = 0;
        const int32_t r = MapStatus(ETH_ReadE13BSignal_Qx120ip(h, buffer, room, &got), 5);
        // The length was set to 0 before the call, so a busy, closed or failed read reports 0
        // bytes. Only a mapped result of 0 publishes the count received.
        if (r == 0)
            *length = got;
        return r;
    });
}

int32_t QX120ipReadCMC7Signal(HWND, uint8_t *buffer, int32_t length) {
    if (buffer == nullptr || length < 0)
        return -9;
    return OldCall("QX120_ReadCMC7Signal", [&](uint16_t h) {
        return MapStatus(ETH_ReadCMC7Signal_Qx120ip(h, buffer, static_cast<uint32_t>(length)));
    });
}

// The caller gives count before start, while the unit call takes start before count. Keep the swap
// when touching either side.
int32_t QX120ipDumpPeripheralMemory(HWND, uint8_t *buffer, int32_t count, int32_t start) {
    if (buffer == nullptr || count < 0)
        return -9;
    return OldCall("QX120_DumpPeripheralMemory", [&](uint16_t h) {
        return MapStatus(ETH_DumpPeripheralMemory_Qx120ip(h, buffer, static_cast<uint32_t>(start), static_cast<uint32_t>(count)));
    });
}

int32_t QX120ipSetInImageCalibration(int16_t) { return 0; }

// ---- printing, firmware, the builder record -------------------------------------------------------------------------

int32_t QX120Eth_LoadString(int16_t handle, HWND, char format, int16_t length, const char *text) {
    static const char *const kName = "QX120Eth_LoadString";
    int32_t answer = 0;
    Qx120ipConnection *c = Qx120ipBegin(handle, kName, answer);
    if (c == nullptr)
        return answer;
    // The explicit test for '\0' is needed because strchr also finds the string's terminator,
    // which would let a zero format through.
    if (format == '\0' || std::strchr("ABNabn", format) == nullptr)
        return Qx120ipEnd(*c, kName, -57);
    if (c->open.load() == 0)
        return Qx120ipEnd(*c, kName, kNotOpen);
    return Qx120ipEnd(*c, kName,
                      ETH_LoadString_Qx120ip(static_cast<uint16_t>(handle), static_cast<uint8_t>(format), length, text));
}

// Loads the whole file into memory, checks it, and only then talks to the unit: the first word
// goes out as 'I', later ones as 'i', and a closing 'W' follows. Raw statuses are stored in
// lastMappedReply as it goes, without MapStatus. A file that cannot be opened and one with an
// overlong word both answer -63.
int32_t QX120Eth_DownloadFirmware(int16_t handle, HWND, const char *path, void (*progress)(const char *)) {
    static const char *const kName = "QX120Eth_DownloadFirmware";
    int32_t answer = 0;
    Qx120ipConnection *c = Qx120ipBegin(handle, kName, answer);
    if (c == nullptr)
        return answer;
    if (path == nullptr || path[0] == '\0')
        return Qx120ipEnd(*c, kName, -49);
    if (c->open.load() == 0)
        return Qx120ipEnd(*c, kName, kNotOpen);
    Qx120ip().lastMappedReply.store(0);
    TraceText("QX120_DownloadFirmware() apro il file %s", path);
    FILE *f = std::fopen(path, "r");
    if (f == nullptr)
        return Qx120ipEnd(*c, kName, -63);
    // Every line is checked before the first goes out: a word longer than
    // the unit's line would be cut in the flash.
    std::vector<std::string> lines;
    char word[kQx120ipFirmwareLine + 2];
    bool tooLong = false;
    // Reads words separated by whitespace, so line ends and blank lines vanish. The scan may store
    // 252 characters plus a terminator, so its width, the size of word and kQx120ipFirmwareLine
    // have to change together.
    while (std::fscanf(f, "%252s", word) == 1) {
        if (std::strlen(word) > kQx120ipFirmwareLine) {
            tooLong = true;
            break;
        }
        lines.emplace_back(word);
    }
    std::fclose(f);
    if (tooLong)
        return Qx120ipEnd(*c, kName, -63);
    const auto h = static_cast<uint16_t>(handle);
    int16_t status = 0;
    // Stops at the first nonzero status. With three words the commands are I, i, i; if the second
    // fails, the third is not sent.
    for (size_t i = 0; i < lines.size() && status == 0; ++i) {
        status = ETH_DownloadFirmware_Qx120ip(h, i == 0 ? 'I' : 'i', lines[i].c_str());
        Qx120ip().lastMappedReply.store(status);
        // Called after the unit has answered, and also for the word that failed, so a progress
        // call does not mean the word was accepted.
        if (progress != nullptr)
            progress(lines[i].c_str());
    }
    // The closing command goes out only when no word failed, so a broken transfer ends without
    // 'W'.
    if (status == 0) {
        status = ETH_DownloadFirmware_Qx120ip(h, 'W', nullptr);
        Qx120ip().lastMappedReply.store(status);
    }
    return Qx120ipEnd(*c, kName, status);
}

// Copies exactly sizeof builderSetting bytes, so a non-null record must be at least that large.
// The lock keeps the copy whole for others that take addressMutex. A null record changes nothing
// and still answers 0.
int32_t BuilderSetting_Qx120ip(HWND, void *record) {
    if (record != nullptr) {
        std::lock_guard<std::mutex> hold(Qx120ip().addressMutex);
        std::memcpy(Qx120ip().builderSetting, record, sizeof Qx120ip().builderSetting);
    }
    return 0;
}

// ---- the driver table's settings and service members ---------------------------------------------------------------

namespace {

// Read afresh at each call, so the Ip entries follow whichever connection is current then, not the
// one that was current when the table was filled.
int16_t Current() { return static_cast<int16_t>(Qx120ip().currentConnection.load()); }
// Keeps the low 16 bits: 0x10005 becomes 5.
int16_t Short(int32_t v) { return static_cast<int16_t>(v); }

} // namespace

// Eth entries take the caller's handle. Ip entries reach the same handle-first functions through
// Current(), or go to the older calls, which find the connection themselves. The lambdas also
// adapt argument types and order where the table's signature differs.
void Qx120ipFillServiceOps(Qx120DriverOps &o) {
    o.EthDisableWaitDocument = QX120Eth_DisableWaitDocument;
    o.EthSetThresholdClearBlack = QX120Eth_SetThresholdClearBlack;
    o.EthDoubleLeafingSensibility = QX120Eth_DoubleLeafingSensibility;
    o.EthConfigDoubleLeafingAndDocLength = QX120Eth_ConfigDoubleLeafingAndDocLength;
    o.EthLoadString = QX120Eth_LoadString;
    o.EthHistoryCommand = QX120Eth_HistoryCommand;
    o.EthDownloadFirmware = QX120Eth_DownloadFirmware;
    o.IpDisableWaitDocument = [](HWND w, int16_t v) { return QX120Eth_DisableWaitDocument(Current(), w, v); };
    o.IpSetThresholdClearBlack = [](HWND w, int16_t v) { return QX120Eth_SetThresholdClearBlack(Current(), w, v); };
    o.IpDoubleLeafingSensibility = [](HWND w, int16_t v) {
        return QX120Eth_DoubleLeafingSensibility(Current(), w, v);
    };
    o.IpConfigDoubleLeafingAndDocLength = [](HWND w, int32_t type, int32_t value, int32_t docMin, int32_t docMax) {
        return QX120Eth_ConfigDoubleLeafingAndDocLength(Current(), w, type, value, docMin, docMax);
    };
    o.IpLoadString = [](HWND w, char format, int16_t length, const char *text) {
        return QX120Eth_LoadString(Current(), w, format, length, text);
    };
    o.IpHistoryCommand = [](HWND w, int16_t type, uint8_t *record) {
        return QX120Eth_HistoryCommand(Current(), w, type, record);
    };
    o.IpDownloadFirmware = [](HWND w, const char *path, void (*progress)(const char *)) {
        return QX120Eth_DownloadFirmware(Current(), w, path, progress);
    };
    // The caller's Value is the configuration word (the result word is the
    // caller's to read, not something to send).
    o.IpSetConfiguration = [](int32_t value, int32_t *) {
        const auto word = static_cast<uint32_t>(value);
        // Passing the address of a local is fine because the word is sent before the call returns.
        return QX120ipSetConfiguration(nullptr, &word);
    };
    o.IpBuilderSetting = BuilderSetting_Qx120ip;
    o.IpCalibrationMICR = [](HWND w, uint8_t *buffer, int32_t length) {
        return QX120ipCalibrationMICR(w, buffer, Short(length));
    };
    o.IpDumpPeripheralMemory = [](HWND w, uint8_t *buffer, int32_t count, int32_t start) {
        return QX120ipDumpPeripheralMemory(w, buffer, count, start);
    };
    o.IpImageCalibration = [](HWND w, int16_t flag, int16_t *value) {
        // Both types are 16 bits wide, so a read writes the unit's value straight into the
        // caller's variable.
        return QX120ipImageCalibration(w, flag, reinterpret_cast<uint16_t *>(value));
    };
    o.IpPhotosCalibration = QX120ipPhotosCalibration;
    o.IpReadCMC7Signal = [](HWND w, uint8_t *buffer, int32_t *length) {
        // The length is input only here: a null pointer counts as 0, and the caller's value is not
        // updated with the number of bytes read.
        return QX120ipReadCMC7Signal(w, buffer, length != nullptr ? *length : 0);
    };
    o.IpReadE13BSignal = QX120ipReadE13BSignal;
    o.IpReadTimeSampleMICR = QX120ipReadTimeSampleMICR;
    o.IpReadTrimmerMICR = QX120ipReadTrimmerMICR;
    o.IpReloadImage = [](HWND w, int16_t clearBlack, char side, int32_t bank, QxImageOut front, QxImageOut rear,
                         QxImageOut front2, QxImageOut rear2) {
        return QX120ipReloadImage(w, clearBlack, side, static_cast<uint8_t>(bank), front, rear, front2, rear2);
    };
    o.IpScannerCalibration = QX120ipScannerCalibration;
    // The export's Mode stands where the window would be; Value is sent.
    o.IpSetDiagnosticMode = [](int16_t, int32_t value) { return QX120ipSetDiagnosticMode(nullptr, Short(value)); };
    o.IpSetInImageCalibration = [](int32_t value) { return QX120ipSetInImageCalibration(Short(value)); };
    o.IpSetTimeSampleMICR = [](HWND w, int16_t type, int32_t value) {
        return QX120ipSetTimeSampleMICR(w, type, Short(value));
    };
    o.IpSetTrimmerMICR = [](HWND w, int32_t value) { return QX120ipSetTrimmerMICR(w, Short(value)); };
}

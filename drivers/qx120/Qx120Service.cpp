// The QX120's reset, reservation, status, stored settings, calibration,
// MICR, history and memory operations: each one the shared frame around a
// single unit command or read.
#include "Qx120Service.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Qx120Defs.h"
#include "Qx120Frame.h"
#include "Qx120Front.h"
#include "Qx120Link.h"
#include "Qx120Loop.h"
#include "services/QxReservation.h"
#include "services/QxSettings.h"
#include "services/QxTrace.h"

namespace {

// Runs the single-shot operations of the unit. A call enters the shared frame through Begin, or by
// hand on the busy flag, builds a short command with Send or fetches bytes with Read, turns the
// unit's 16-bit code into a reply with Map, and usually closes with Qx120Leave. The state from
// Qx120() carries the handle, open count, busy flag and reservation that these calls share.
// Settings kept on the host sit in g_settings, and the binarization values are also copied to the
// run state.
constexpr uint32_t kReserveMs = 1000;
// Must equal the sum of kWidths in QX120_HistoryCommand (4+2+2+4+2+2+2+4+4+4+4 = 34), because the
// loop there walks the answer by those widths without a bounds test.
constexpr uint32_t kHistoryAnswer = 34;
constexpr uint32_t kTrimmerRead = 512;

// Handed out by reference through Qx120StoredSettings, so a holder sees later changes.
// QX120usbSetBinarizationParameters and BuilderSetting_Qx120 write it without taking the busy
// flag.
Qx120Settings g_settings;

// False means the operation must not go on: the caller returns reply as it stands, without
// Qx120Leave. The check yields 0 to pass, else the reply for bad arguments.
template <class Check>
bool Begin(const char *name, int32_t value, int32_t &reply, Check check) {
    return Qx120BeginChecked(name, value, reply, check);
}

bool Begin(const char *name, int32_t &reply) { return Begin(name, 0, reply, [] { return 0; }); }

int32_t Map(uint16_t unit, int32_t flags = 1) { return Qx120MapLast(unit, flags); }

// The bytes live only until the caller's full expression ends, so the pointer must not be kept
// beyond this call.
uint16_t Send(std::initializer_list<uint8_t> payload) {
    const uint8_t *p = payload.begin();
    return USBQX_SetWindow_Qx120(Qx120().handle, p, static_cast<uint16_t>(payload.size()), true);
}

// Gives 131 in place of a unit code when the handle has no device, so callers pass both cases
// through Map alike. The detail in err is dropped.
uint16_t Read(uint8_t type, uint8_t p2, uint32_t p4, uint8_t *buffer, uint32_t length) {
    UsbDevice_Qx120 *dev = UsbDeviceFromHandle_Qx120(Qx120().handle);
    if (dev == nullptr)
        return 131;
    uint32_t err = 0;
    return USB_ReadData_Qx120(dev, buffer, type, p2, 0, p4, 0, 0, length, 0, &err);
}

// Assembles the bytes lowest first: 34 12 gives 0x1234. With at most 4 bytes the largest shift is
// 24, which stays inside the 32-bit result.
uint32_t Field(const uint8_t *p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

} // namespace

Qx120Settings &Qx120StoredSettings() { return g_settings; }

int32_t QX120_ResetEx(HWND, char, char type) {
    static const char kName[] = "QX120_ResetEx";
    Qx120State &s = Qx120();
    // This path comes before Begin and leaves the busy flag alone, so a pending badge read can be
    // ended from another call.
    if (s.badgeReadActive.load() != 0) {
        // A badge read waits for a swipe: only the reservation's owner may
        // end it, with a reset of type '0'.
        DrvEnter(kName, type);
        if (s.openCount == 0)
            return kDrvReplyNotOpen;
        if (!QxOwnsReservation(&s.owner))
            return -80;
        const int32_t reply = Qx120AbortBadgeRead();
        s.badgeReadActive.store(0);
        return reply;
    }
    int32_t reply = 0;
    if (!Begin(kName, type, reply, [type] { return type == '0' || type == '1' || type == 0x60 ? 0 : -87; }))
        return reply;
    reply = WmReset_Qx120(type);
    // A reservation the caller took with Qx120usbReserved survives the reset; without one, the
    // unit is given back here.
    if (s.reservedByCaller.load() == 0)
        WmUnitRelease(&s.owner, s.reservation, 0);
    return Qx120Leave(kName, reply);
}

namespace {

// Reserve and release trace a refusal under their own step names.
template <class Op>
int32_t ReservationOp(const std::string &name, Op op) {
    Qx120State &s = Qx120();
    DrvEnter(name.c_str());
    // The exchange tests and takes the flag in one step, so two threads cannot both get through.
    // On refusal the flag belongs to the other call and must stay set.
    if (s.busy.exchange(1) != 0) {
        TraceWrite((name + " 1").c_str(), kDrvReplyBusy, 2);
        return kDrvReplyBusy;
    }
    if (s.openCount == 0)
        return Qx120Leave((name + " 4").c_str(), kDrvReplyNotOpen);
    return Qx120Leave((name + " - end").c_str(), op(s));
}

} // namespace

// The timeout is passed on unsigned, so -1 becomes 4294967295. reservedByCaller is set only on
// success; QX120_ResetEx reads it to decide whether to release.
int32_t Qx120usbReserved(HWND, int32_t timeout) {
    return ReservationOp("Qx120usbReserved", [timeout](Qx120State &s) {
        const int32_t r = WmUnitReserve(&s.owner, s.reservation, static_cast<uint32_t>(timeout));
        if (r == 0)
            s.reservedByCaller.store(1);
        return r;
    });
}

// A failed release keeps reservedByCaller set, so a later reset still treats the reservation as
// the caller's.
int32_t Qx120usbRelease(HWND) {
    return ReservationOp("Qx120usbRelease", [](Qx120State &s) {
        const int32_t r = WmUnitRelease(&s.owner, s.reservation, 0);
        if (r == 0)
            s.reservedByCaller.store(0);
        return r;
    });
}

// Neither takes the busy flag nor checks the open count, so it can be asked while another
// operation runs. Either pointer may be null; status needs room for 4 bytes. Both are filled
// whatever the reply is.
int32_t QX120_PeripheralStatus(HWND, BYTE *senseKey, BYTE *status) {
    static const char kName[] = "QX120_PeripheralStatus";
    Qx120State &s = Qx120();
    DrvEnter(kName, s.handle);
    Qx120TestUnit t;
    int32_t reply = 0;
    HandCsuApiErr_Qx120(USB_TestUnit_Qx120(s.handle, false, &t), 1, &reply);
    if (senseKey != nullptr)
        *senseKey = t.sense;
    if (status != nullptr)
        std::memcpy(status, t.status, 4);
    if (senseKey != nullptr || status != nullptr)
        TraceText("QX120_PeriphStatus( SenseKey = %#x ) - StatusByte[ 0 = %#02x, 1 = %#02x, 2 = %#02x, 3 = %#02x ]",
                  t.sense, t.status[0], t.status[1], t.status[2], t.status[3]);
    TraceWrite(kName, reply, 2);
    return reply;
}

// Needs an open unit but sends it nothing, and stores the values without a range check.
int32_t QX120usbSetBinarizationParameters(HWND, int16_t method, int16_t threshold, float third) {
    DrvEnter("QX120usbSetBinarizationParameters", method);
    if (Qx120().openCount == 0)
        return kDrvReplyNotOpen;
    g_settings.bitonalMethod = method;
    g_settings.bitonalThreshold = threshold;
    g_settings.bitonalThird = third;
    // The conversions of single documents and runs take them from here on.
    Qx120RunState &run = Qx120Run();
    run.bwMethod.store(method);
    run.bwThreshold.store(threshold);
    run.bwMargine.store(third);
    TraceWrite("QX120usbSetBinarizationParameters", 0, 2);
    return 0;
}

// The record must hold at least 288 bytes, the size of the stored array. A null record keeps the
// previous one and still returns 0.
int32_t BuilderSetting_Qx120(HWND, const void *record) {
    if (record != nullptr)
        std::memcpy(g_settings.builder, record, sizeof g_settings.builder);
    return 0;
}

int32_t QX120_DisableWaitDocument(HWND, char, int16_t disable) {
    static const char kName[] = "QX120_DisableWaitDocument";
    int32_t reply = 0;
    if (!Begin(kName, reply))
        return reply;
    // Stored before the command goes out, so the host keeps the new setting even when the unit
    // refuses it.
    g_settings.waitDocumentOff = disable != 0;
    return Qx120Leave(kName, Map(Send({0x20, 0x04, static_cast<uint8_t>(disable != 0 ? 1 : 0)})));
}

int32_t QX120_DoubleLeafingSensibility(HWND, uint8_t level) {
    static const char kName[] = "QX120_DoubleLeafingSensibility";
    int32_t reply = 0;
    // Levels 2 to 5 and 7 pass; 6 is refused like the values outside the range.
    if (!Begin(kName, level, reply, [level] { return (level >= 2 && level <= 5) || level == 7 ? 0 : -72; }))
        return reply;
    return Qx120Leave(kName, Map(Send({0x20, 0x02, level})));
}

int32_t QX120_ScannerCalibration(HWND, uint8_t value) {
    static const char kName[] = "QX120_ScannerCalibration";
    int32_t reply = 0;
    if (!Begin(kName, value, reply, [] { return 0; }))
        return reply;
    return Qx120Leave(kName, Map(Send({0x80, value, 0, 0, 0})));
}

int32_t QX120_SetTrimmerMICR(HWND, uint8_t value) {
    static const char kName[] = "QX120_SetTrimmerMICR";
    int32_t reply = 0;
    if (!Begin(kName, value, reply, [] { return 0; }))
        return reply;
    return Qx120Leave(kName, Map(Send({0x10, 0x20, value, 0, 0})));
}

int32_t QX120_SetTimeSampleMICR(HWND, uint8_t value, uint8_t value2) {
    static const char kName[] = "QX120_SetTimeSampleMICR";
    int32_t reply = 0;
    if (!Begin(kName, value, reply, [] { return 0; }))
        return reply;
    return Qx120Leave(kName, Map(Send({0x20, 0x07, value, value2, 0})));
}

int32_t QX120_SetScannerLight(HWND, uint8_t level) {
    static const char kName[] = "QX120_SetScannerLight";
    Qx120State &s = Qx120();
    DrvEnter(kName, level);
    // The frame is written out by hand here, so both refusals below must clear the busy flag
    // themselves. The open count is tested first: a level of 9 on a closed unit gives
    // kDrvReplyNotOpen, not -9.
    if (s.busy.exchange(1) != 0)
        return kDrvReplyBusy;
    if (s.openCount == 0) {
        s.busy.store(0);
        return kDrvReplyNotOpen;
    }
    if (level > 3) {
        s.busy.store(0);
        return -9;
    }
    return Qx120Leave(kName, Map(Send({0x20, 0x05, level, 0, 0})));
}

int32_t QX120_SetInImageCalibration(HWND) {
    static const char kName[] = "QX120_SetInImageCalibration";
    int32_t reply = 0;
    if (!Begin(kName, reply))
        return reply;
    return Qx120Leave(kName, Map(Send({0x20, 0x01, 0, 0, 0})));
}

int32_t QX120_SetDiagnosticMode(HWND, int16_t value) {
    static const char kName[] = "QX120_SetDiagnosticMode";
    int32_t reply = 0;
    if (!Begin(kName, value, reply, [] { return 0; }))
        return reply;
    // The value travels low byte first: 0x0102 goes out as 02 01. The mode is then stored whatever
    // the reply, and the busy flag is cleared directly instead of through Qx120Leave.
    reply = Map(Send({0x10, 0x04, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), 0}));
    g_settings.diagnosticMode = value != 0;
    Qx120().busy.store(0);
    return reply;
}

int32_t QX120_PhotosCalibration(HWND, int16_t type, uint8_t value, int32_t bypass) {
    static const char kName[] = "QX120_PhotoCalibration";
    Qx120State &s = Qx120();
    DrvEnter(kName, value);
    // A nonzero bypass lets the call run inside an operation that already holds the busy flag. It
    // must then not clear the flag either, which is why the exits go through the leave lambda.
    const bool takeBusy = bypass == 0;
    if (takeBusy && s.busy.exchange(1) != 0)
        return kDrvReplyBusy;
    auto leave = [&](int32_t reply) {
        if (takeBusy)
            s.busy.store(0);
        return reply;
    };
    if (type != 0 && type != 1 && type != 3)
        return leave(-9);
    if (s.openCount == 0)
        return leave(kDrvReplyNotOpen);
    const int32_t reply =
        Map(Send({0x10, 0x02, static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8), value}));
    if (reply >= 0)
        TraceWrite("QX120_PhotosCalibration", reply, 2);
    return leave(reply);
}

int32_t QX120_ImageCalibration(HWND, int16_t write, uint16_t *value) {
    static const char kName[] = "QX120_ImageCalibration";
    int32_t reply = 0;
    if (!Begin(kName, 0, reply, [value] { return value != nullptr ? 0 : -9; }))
        return reply;
    // Any nonzero write sends *value low byte first, so 450 (0x01C2) goes out as C2 01. Otherwise
    // two bytes are read, and *value changes only when the reply is 0.
    if (write != 0)
        return Qx120Leave(kName, Map(Send({0x10, 0x40, static_cast<uint8_t>(*value),
                                           static_cast<uint8_t>(*value >> 8)})));
    uint8_t two[2] = {};
    reply = Map(Read(kQx120ReadImageValue, 0, 0, two, 2));
    if (reply == 0)
        *value = static_cast<uint16_t>(two[0] | (two[1] << 8));
    return Qx120Leave(kName, reply);
}

// The 48-byte record: a word that stays 0, then eleven counters from the
// unit's 34 bytes (fields of 4, 2, 2, 4, 2, 2, 2, 4, 4, 4 and 4 bytes).
int32_t QX120_HistoryCommand(HWND, int16_t type, uint8_t *record) {
    static const char kName[] = "QX120_HistoryCommand";
    int32_t reply = 0;
    if (!Begin(kName, type, reply, [type, record] { return DrvHistoryArgs(type, record); }))
        return reply;
    // Type 2 sends a command and leaves the record untouched; the other accepted types read the
    // counters.
    if (type == 2)
        return Qx120Leave(kName, Map(Send({0x10, 0x01, 0, 0, 0})));
    // Cleared before the read, so a failed read leaves zeros and not the caller's old bytes.
    std::memset(record, 0, kQx120HistoryBytes);
    uint8_t answer[kHistoryAnswer] = {};
    reply = Map(Read(kQx120ReadHistory, 0, 0, answer, kHistoryAnswer));
    if (reply == 0) {
        static constexpr int kWidths[11] = {4, 2, 2, 4, 2, 2, 2, 4, 4, 4, 4};
        const uint8_t *p = answer;
        for (int k = 0; k < 11; ++k) {
            // Counter k lands at offset 4 + 4k, widened to 32 bits. For k = 2 the two bytes at
            // answer offset 6 go to record offset 12; k = 10 ends exactly at byte 48. The copy by
            // memcpy asks no alignment of the record.
            const uint32_t v = Field(p, kWidths[k]);
            std::memcpy(record + 4 + 4 * k, &v, 4);
            p += kWidths[k];
        }
    }
    return Qx120Leave(kName, reply);
}

// The unit's bytes go straight into the caller's buffer, which must hold length bytes.
int32_t QX120_DumpPeripheralMemory(HWND, uint8_t *buffer, int32_t address, int32_t length) {
    static const char kName[] = "QX120_DumpPeripheralMemory";
    int32_t reply = 0;
    if (!Begin(kName, 0, reply, [buffer, length] { return buffer != nullptr && length > 0 ? 0 : -9; }))
        return reply;
    return Qx120Leave(kName, Map(Read(kQx120ReadDump, 0, static_cast<uint32_t>(address), buffer,
                                      static_cast<uint32_t>(length))));
}

int32_t QX120_CalibrationMICR(HWND, uint8_t *buffer, int32_t length) {
    static const char kName[] = "QX120_CalibrationMICR";
    int32_t reply = 0;
    if (!Begin(kName, 0, reply, [buffer, length] { return buffer != nullptr && length > 0 ? 0 : -9; }))
        return reply;
    return Qx120Leave(kName, Map(Read(kQx120ReadMicrData, 0, 0, buffer, static_cast<uint32_t>(length))));
}

int32_t QX120_ReadTimeSampleMICR(HWND, int16_t selector, uint8_t *buffer, int32_t length) {
    static const char kName[] = "QX120_ReadTimeSampleMICR";
    int32_t reply = 0;
    if (!Begin(kName, 0, reply, [buffer, length] { return buffer != nullptr && length > 0 ? 0 : -9; }))
        return reply;
    // Only the low byte of the selector reaches the unit: 0x0102 selects 2.
    return Qx120Leave(kName, Map(Read(kQx120ReadTimeSample, static_cast<uint8_t>(selector), 0, buffer,
                                      static_cast<uint32_t>(length))));
}

int32_t QX120_ReadTrimmerMICR(HWND, uint8_t *buffer, int32_t length) {
    static const char kName[] = "QX120_ReadTrimmerMICR";
    int32_t reply = 0;
    if (!Begin(kName, reply))
        return reply;
    // The read has a fixed size, so it goes to a local area and the caller gets at most 512 bytes
    // of it. A null buffer or a length below 1 skips the copy, but the read still runs and its
    // reply is returned.
    uint8_t area[kTrimmerRead] = {};
    reply = Map(Read(kQx120ReadMicrData, 0, 0, area, kTrimmerRead));
    if (buffer != nullptr && length > 0)
        std::memcpy(buffer, area, std::min<uint32_t>(static_cast<uint32_t>(length), kTrimmerRead));
    return Qx120Leave(kName, reply);
}

// ---- double feed --------------------------------------------------------------------------------------------

std::vector<uint8_t> Qx120DocLengthPayload(int variant, bool docLengthCheck, int16_t type, uint16_t level,
                                           int32_t docMin, int32_t docMax) {
    // Variant 128 uses the length form even when docLengthCheck is false. Example: docMin 150 and
    // docMax 200 give d = 214 (204 * 1.05 = 214.2) and m = 2 * 142 - 214 = 70. Divided by 0.219
    // they become 977 and 319, sent as D1 03 and 3F 01.
    if (docLengthCheck || variant == 128) {
        // Single-precision factors, each result truncated towards zero.
        int32_t d = static_cast<int32_t>(static_cast<float>(docMax + 4) * 1.05f);
        // A docMax of 90 gives 98 and is raised to 100; 320 gives 340 and is lowered to 330.
        d = d < 100 ? 100 : d > 330 ? 330 : d;
        int32_t m = 2 * static_cast<int32_t>(0.95f * static_cast<float>(docMin)) - d;
        // A wide span drives m below zero: docMin 50 with docMax 200 gives 94 - 214 = -120, which
        // becomes 10.
        if (m < 10)
            m = 10;
        // Type 7 ignores the level and sends all bits set.
        const uint16_t sens = type == 7 ? 0xFFFF : level;
        const auto dl = static_cast<uint16_t>(static_cast<float>(d) / 0.219f);
        const auto ml = static_cast<uint16_t>(static_cast<float>(m) / 0.219f);
        return {0x20, 0x0B, static_cast<uint8_t>(sens), static_cast<uint8_t>(sens >> 8), static_cast<uint8_t>(dl),
                static_cast<uint8_t>(dl >> 8), static_cast<uint8_t>(ml), static_cast<uint8_t>(ml >> 8),
                static_cast<uint8_t>(type == 0 ? 1 : 0)};
    }
    // Levels up to 33 give 2, 34 to 49 give 3, exactly 50 gives 4 and higher ones 5. Type 7
    // overrides this, and type 0 on variant 127 adds 16, so level 40 becomes 19.
    int code = level <= 33 ? 2 : level <= 49 ? 3 : level == 50 ? 4 : 5;
    if (type == 7)
        code = 7;
    if (variant == 127 && type == 0)
        code += 16;
    return {0x20, 0x02, static_cast<uint8_t>(code)};
}

int32_t QX120_ConfigDoubleLeafing(HWND, int16_t flag, int16_t type, int16_t value) {
    static const char kName[] = "QX120_ConfigDoubleLeafing";
    Qx120State &s = Qx120();
    DrvEnter(kName, type);
    if (s.busy.exchange(1) != 0)
        return kDrvReplyBusy;
    // The first failing check decides the reply: type, then value, then the open count.
    int32_t reply = (type >= 2 && type <= 5) || type == 7 ? 0 : -72;
    if (reply == 0 && value != 0 && value != 1)
        reply = -94;
    if (reply == 0 && s.openCount == 0)
        reply = kDrvReplyNotOpen;
    if (reply != 0) {
        s.busy.store(0);
        return reply;
    }
    const int variant = s.features.variant;
    const bool late = variant == 127 || variant == 128;
    // On variants 127 and 128 a flag of 0 adds 16 to the type, so 3 goes out as 19. The second
    // command follows only after a reply of 0, since it would overwrite an earlier error.
    reply = Map(Send({0x20, 0x02, static_cast<uint8_t>(type + (late && flag == 0 ? 16 : 0))}));
    if (late && reply == 0)
        reply = Map(Send({0x20, 0x08, static_cast<uint8_t>(value)}));
    return Qx120Leave(kName, reply);
}

int32_t QX120_ConfigDoubleLeafingAndDocLength(HWND, int16_t type, int16_t level, int32_t docMin, int32_t docMax) {
    static const char kName[] = "QX120_ConfigDoubleLeafingAndDocLength";
    Qx120State &s = Qx120();
    DrvEnter(kName, level);
    if (s.busy.exchange(1) != 0)
        return kDrvReplyBusy;
    int32_t reply = type == 0 || type == 1 || type == 7 ? 0 : -35;
    // The unsigned cast also catches negative levels: -1 becomes 65535 and is refused.
    if (reply == 0 && static_cast<uint16_t>(level) > 100)
        reply = -72;
    if (reply == 0 && docMin > docMax)
        reply = -96;
    if (reply == 0 && s.openCount == 0)
        reply = kDrvReplyNotOpen;
    if (reply != 0) {
        s.busy.store(0);
        return reply;
    }
    const int variant = s.features.variant;
    TraceText("QX120_ConfigDoubleLeafingAndDocLength - Type_QX120 %d", variant);
    const std::vector<uint8_t> payload = Qx120DocLengthPayload(variant, s.features.docLengthCheck != 0, type,
                                                               static_cast<uint16_t>(level), docMin, docMax);
    reply = Map(USBQX_SetWindow_Qx120(s.handle, payload.data(), static_cast<uint16_t>(payload.size()), true));
    // The second payload byte tells which form was built: 0x02 is the plain one. Variant 127 then
    // gets the same follow-up command as in QX120_ConfigDoubleLeafing, with value 0.
    if (payload[1] == 0x02 && variant == 127 && reply == 0)
        reply = Map(Send({0x20, 0x08, 0}));
    return Qx120Leave(kName, reply);
}

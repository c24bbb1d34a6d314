// QX170 settings, sensor and diagnostic operations: one short exchange
// each, under the front-end frame (enter, busy, checks, open, exchange,
// reply map, busy cleared, exit).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Qx170Doc.h"
#include "Qx170Front.h"
#include "Qx170Link.h"
#include "services/QxSettings.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"

namespace {

// One driver state serves every operation below. It supplies the unit's handle, the open count,
// the busy flag and the firmware switches that choose between command forms. An operation checks
// its arguments, builds a small byte block or names a block to read, and passes the link's return
// code through Map to get the reply its caller sees. Nothing here opens the unit: with OpenCount
// at zero the exchanges are not tried and the answer is -30.
Qx170State &S = Qx170();

int32_t Exit(const char *name, int32_t reply) {
    TraceWrite(name, reply, 2);
    return reply;
}

// The frame around one operation: body runs with the busy flag held and
// answers the reply; argument checks inside it come before the open test
// by calling open() where the table puts it.
template <class Body>
int32_t Frame(const char *name, int32_t value, Body body) {
    // The trace comes before the busy test, so a refused call is logged too, with phase 1 on entry
    // and phase 2 on exit.
    TraceWrite(name, value, 1);
    // The exchange tests and takes the flag in one atomic step, so two threads cannot both get
    // through. The loser answers -11 and must leave the flag alone, since it belongs to the call
    // still running. For the same reason a body must not call another framed operation: it would
    // get -11 from its own flag.
    if (S.fBusy.exchange(1) != 0)
        return Exit(name, -11);
    const int32_t reply = body();
    S.fBusy.store(0);
    return Exit(name, reply);
}

bool Open() { return S.OpenCount.load() != 0; }

// The reply starts at 0 and HandCsuApiErr_Qx170 fills it in; flags go through unchanged, and a few
// operations pass something other than 1.
int32_t Map(uint16_t rc, int32_t flags) {
    int32_t reply = 0;
    HandCsuApiErr_Qx170(rc, flags, &reply);
    return reply;
}

// Short commands are filled with zeros up to size, and longer ones go out whole: {0x20, 0x0C, 110}
// is sent as 20 0C 6E 00 00. A command that needs another length must pass size itself, as
// QX170_ImageCalibration does with 4.
int32_t SetWindow(std::initializer_list<uint8_t> bytes, int32_t flags = 1, size_t size = 5) {
    std::vector<uint8_t> p(bytes);
    p.resize(std::max(size, p.size()), 0);
    return Map(USBQX_SetWindow_Qx170(S.QXHandle, p.data(), static_cast<uint32_t>(p.size()), 1), flags);
}

// Unlike SetWindow this adds no padding, so the list must already hold the complete command.
int32_t Command23(std::initializer_list<uint8_t> bytes) {
    const std::vector<uint8_t> p(bytes);
    return Map(USBSendCmd_Qx170(S.QXHandle, p.data(), static_cast<uint32_t>(p.size())), 1);
}

// The host buffer is tested before the exchange, so an unusable one answers kQx170BadBuffer and
// nothing is asked of the unit.
int32_t Read(uint8_t *buffer, uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4, uint32_t length, int32_t flags) {
    if (!HostBufferUsable(buffer, length))
        return kQx170BadBuffer;
    return Map(ReadDataBlock_Qx170(S.QXHandle, buffer, type, p2, p3, p4, length), flags);
}

int32_t TestUnitReady() { return Map(USBQX_TestUnit_Qx170(S.QXHandle, 1, nullptr, nullptr, nullptr, nullptr, nullptr), 1); }

// Lo and Hi split a value for the wire, low byte first: 300 is 0x012C and goes out as 2C 01. Bits
// above the sixteenth are dropped.
uint8_t Lo(int32_t v) { return static_cast<uint8_t>(v & 0xFF); }
uint8_t Hi(int32_t v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }

} // namespace

int32_t QX170usbSetLightIntensity(int16_t intensity) {
    return Frame("QX170usbSetLightIntensity", intensity, [&] {
        // The unsigned cast lets one comparison refuse negatives as well: -1 becomes 65535.
        // Accepted values 0 to 30 go out as 100 to 130.
        if (static_cast<uint16_t>(intensity) > 30)
            return -72;
        if (!Open())
            return -30;
        return SetWindow({0x20, 0x0C, static_cast<uint8_t>(intensity + 100)});
    });
}

int32_t QX170usbBeep(HWND, int32_t count, int32_t onTime, int32_t offTime) {
    return Frame("QX170usbBeep", count, [&] {
        if (!Open())
            return -30;
        // The count travels as one byte and the two times as two bytes each, so a count of 256
        // would arrive as 0.
        return Command23({0x03, 0x01, Lo(count), Lo(onTime), Hi(onTime), Lo(offTime), Hi(offTime)});
    });
}

int32_t QX170usbLED(HWND, int32_t mode, int32_t value1, int32_t value2) {
    return Frame("QX170usbLED", mode, [&] {
        // The open test comes first here, so a closed unit answers -30 even for a bad mode;
        // operations that check arguments first answer the argument's code instead. Callers can
        // see this order, so keep it.
        if (!Open())
            return -30;
        if (mode != 0 && mode != 1 && mode != 2 && mode != 4)
            return -125;
        return Command23({0x03, 0x02, Lo(mode), Lo(value1), Hi(value1), Lo(value2), Hi(value2)});
    });
}

int32_t QX170_ConfigDoubleLeafing(HWND, int32_t type, int32_t level, int32_t) {
    return Frame("QX170_ConfigDoubleLeafing", type, [&] {
        if (type != 0 && type != 1)
            return -35;
        if (level < 2 || level > 7)
            return -72;
        if (!Open())
            return -30;
        int32_t r = SetWindow({0x20, 0x04, Lo(level)});
        // The second command goes out only when the first was accepted, and the reply is that of
        // the last one sent. Type is inverted on the wire: 0 sends 1, and 1 sends 0.
        if (r == 0)
            r = SetWindow({0x20, 0x08, static_cast<uint8_t>(type == 0 ? 1 : 0)});
        return r;
    });
}

// Builds the 14-byte command without talking to the unit: two command bytes, the value, then five
// 16-bit fields, low byte first. With docMin 170, docMax 180 and no accepted minimum set, L is 184
// * 1.05 = 193, M is 2 * 161 - 193 = 129, the step fields are 556 and 371, and the last field is
// 170. The result M is what the caller traces.
int32_t Qx170DocLengthCommand(int32_t type, uint16_t value, int32_t docMin, int32_t docMax, int32_t minAccepted,
                              uint8_t out[14]) {
    std::memset(out, 0, 14);
    out[0] = 0x20;
    out[1] = 0x0B;
    // Type 7 ignores the caller's value and sends FF FF in its place.
    const uint16_t v = type == 7 ? 0xFFFF : value;
    out[2] = Lo(v);
    out[3] = Hi(v);
    // A length no document has must not overflow: the sums are kept in
    // range, and the wire takes their low 16 bits as for any length.
    auto whole = [](float f) { return static_cast<int32_t>(std::clamp(f, -2.0e9f, 2.0e9f)); };
    // Adding 4 in 64 bits keeps a docMax near INT32_MAX from wrapping before the conversion to
    // float.
    int32_t L = whole(static_cast<float>(int64_t{docMax} + 4) * 1.05f);
    if (L < 100)
        L = 100;
    // The difference can fall below the 32-bit range or below zero, so it is formed in 64 bits and
    // then raised to at least 10. For docMin 100 and docMax 200 it is 190 - 214 = -24, and M
    // becomes 10.
    const int64_t twice = 2 * int64_t{whole(static_cast<float>(docMin) * 0.95f)} - L;
    const int32_t M = static_cast<int32_t>(std::clamp<int64_t>(twice, 10, INT32_MAX));
    const int32_t stepsL = whole(static_cast<float>(L) / 0.347f);
    const int32_t stepsM = whole(static_cast<float>(M) / 0.347f);
    // The ini setting wins over the caller's minAccepted, and docMin is used only when both are 0.
    int32_t accepted = ReadIniLenDocMinAccepted();
    if (accepted == 0)
        accepted = minAccepted != 0 ? minAccepted : docMin;
    const int32_t fields[5] = {stepsL, stepsM, L, M, accepted};
    for (int i = 0; i < 5; ++i) {
        out[4 + 2 * i] = Lo(fields[i]);
        out[5 + 2 * i] = Hi(fields[i]);
    }
    return M;
}

int32_t QX170_ConfigDoubleLeafingAndDocLength(HWND, int32_t type, int32_t value, int32_t docMin, int32_t docMax,
                                              int32_t minAccepted) {
    return Frame("QX170_ConfigDoubleLeafingAndDocLength", type, [&] {
        if (type != 0 && type != 1 && type != 7)
            return -35;
        // Only the low 16 bits are judged, and the same 16 bits are used further down. The test
        // also holds for type 7, although that type does not use the value.
        if (static_cast<uint16_t>(value) > 100)
            return -72;
        if (docMin > docMax)
            return -96;
        if (!Open())
            return -30;
        int32_t r = 0;
        // The older form has no length fields, so the value is reduced to a level: up to 33 gives
        // 2, 34 to 49 gives 3, exactly 50 gives 4, 51 to 67 gives 5, 68 to 100 gives 6, and type 7
        // gives 7. The document lengths are then checked but not sent.
        if (S.fDoubleLeafingOld) {
            const uint16_t v = static_cast<uint16_t>(value);
            const uint8_t level = type == 7 ? 7 : v <= 33 ? 2 : v <= 49 ? 3 : v == 50 ? 4 : v <= 67 ? 5 : 6;
            r = SetWindow({0x20, 0x04, level});
        } else {
            uint8_t cmd[14];
            const int32_t M = Qx170DocLengthCommand(type, static_cast<uint16_t>(value), docMin, docMax, minAccepted,
                                                    cmd);
            // The value and accepted minimum are read back from the command bytes, so the trace
            // shows what is really sent, including 65535 for type 7.
            Qx170Trace("QX170usbConfigDoubleLeafingAndDocLength( Value = %d, DocMax = %ld, MinOverlap = %ld, "
                       "DocMinAccepted = %d )",
                       cmd[2] | (cmd[3] << 8), static_cast<long>(docMax), static_cast<long>(M), cmd[12] | (cmd[13] << 8));
            r = Map(USBQX_SetWindow_Qx170(S.QXHandle, cmd, sizeof cmd, 1), 1);
        }
        // Both forms end with the same switch command, skipped if the first one failed. Types 1
        // and 7 both send 0.
        if (r == 0)
            r = SetWindow({0x20, 0x08, static_cast<uint8_t>(type == 0 ? 1 : 0)});
        return r;
    });
}

int32_t QX170_DisableWaitDocument(HWND, int32_t flag) {
    return Frame("QX170_DisableWaitDocument", flag, [&] {
        if (!Open())
            return -30;
        return SetWindow({0x20, 0x02, static_cast<uint8_t>(flag != 0 ? 1 : 0)});
    });
}

int32_t QX170_DoubleLeafingSensibility(HWND, int16_t level) {
    return Frame("QX170_DoubleLeafingSensibility", level, [&] {
        // The range test and the command use the same low byte, so the level checked is the level
        // sent.
        const uint8_t l = Lo(level);
        if (l < 2 || l > 7)
            return -72;
        if (!Open())
            return -30;
        return SetWindow({0x20, 0x04, l});
    });
}

int32_t QX170usbSetLeaferDeltaThrust(int16_t delta) {
    return Frame("QX170usbSetLeaferDeltaThrust", delta, [&] {
        if (!Open())
            return -30;
        return SetWindow({0x20, 0x0E, Lo(delta), Hi(delta)});
    });
}

int32_t QX170_SetScannerLight(HWND, int16_t light) {
    return Frame("QX170_SetScannerLight", light, [&] {
        if (!Open())
            return -30;
        if (light > 7)
            return -9;
        return SetWindow({0x20, 0x05, Lo(light), Hi(light)});
    });
}

int32_t QX170_SetUnitSpeed(HWND, int16_t speed) {
    return Frame("QX170_SetUnitSpeed", speed, [&] {
        if (speed != 0 && speed != 1)
            return -93;
        if (!Open())
            return -30;
        return SetWindow({0x20, 0x20, Lo(speed)});
    });
}

int32_t QX170usbTestElectromagnet(int16_t value) {
    return Frame("QX170usbTestElectromagnet", value, [&] {
        if (!Open())
            return -30;
        return SetWindow({0x20, 0x03, Lo(value)});
    });
}

int32_t QX170_TestMotors(int16_t first, int16_t second, int16_t third) {
    return Frame("QX170_TestMotors", first, [&] {
        if (!Open())
            return -30;
        // The second argument goes on the wire ahead of the first; putting them in parameter order
        // would swap the two bytes.
        return SetWindow({0x20, 0x06, Lo(second), Lo(first), Lo(third)});
    });
}

int32_t QX170_PhotosCalibration(HWND, int16_t type, int16_t value) {
    return Frame("QX170_PhotosCalibration", type, [&] {
        if (type < 0 || type > 2)
            return -9;
        if (!Open())
            return -30;
        // The value counts only for type 1; types 0 and 2 send zero whatever the caller passed.
        const uint8_t a = static_cast<uint8_t>(type), b = type == 1 ? Lo(value) : 0;
        return SetWindow({0x10, 0x01, a, b}, 3);
    });
}

int32_t QX170_ScannerCalibration(HWND, int16_t value) {
    return Frame("QX170_ScannerCalibration", value, [&] {
        if (!Open())
            return -30;
        // The low byte is sent as two nibbles, low one first: 0xA7 goes out as 07 0A.
        return SetWindow({0x10, 0x80, static_cast<uint8_t>(value & 0x0F), static_cast<uint8_t>((value & 0xFF) >> 4)});
    });
}

// One pointer serves both directions: with write nonzero *value is sent, otherwise it receives the
// unit's two bytes, low byte first. A failed read leaves the caller's value untouched.
int32_t QX170_ImageCalibration(HWND, int32_t write, uint16_t *value) {
    return Frame("QX170_ImageCalibration", write, [&] {
        if (!Open())
            return -30;
        if (value == nullptr)
            return -61;
        if (write)
            return SetWindow({0x10, 0x40, Lo(*value), Hi(*value)}, 1, 4);
        uint8_t b[2] = {};
        const int32_t r = Read(b, 247, 0, 0, 0, 2, 1);
        if (r == 0)
            *value = static_cast<uint16_t>(b[0] | (b[1] << 8));
        return r;
    });
}

int32_t QX170_SetTimeSampleMICR(HWND, int16_t value, int16_t sample) {
    return Frame("QX170_SetTimeSampleMICR", value, [&] {
        if (!Open())
            return -30;
        // The unit must report ready before the command goes out; any other reply is returned as
        // it stands and nothing is set.
        if (int32_t r = TestUnitReady(); r != 0)
            return r;
        return SetWindow({0x10, 0x08, Lo(value), Lo(sample), Hi(sample)});
    });
}

int32_t QX170_SetTrimmerMICR(HWND, int16_t value, int16_t trimmer) {
    return Frame("QX170_SetTrimmerMICR", value, [&] {
        if (!Open())
            return -30;
        if (int32_t r = TestUnitReady(); r != 0)
            return r;
        return SetWindow({0x10, 0x20, Lo(value), Lo(trimmer)});
    });
}

int32_t QX170_ReadTimeSampleMICR(HWND, int16_t selector, uint8_t *buffer, int32_t length) {
    return Frame("QX170_ReadTimeSampleMICR", selector, [&] {
        if (!Open())
            return -30;
        if (int32_t r = TestUnitReady(); r != 0)
            return r;
        return Read(buffer, 244, Lo(selector), 0, 0, static_cast<uint32_t>(length), 1);
    });
}

int32_t QX170_ReadTrimmerMICR(HWND, int16_t selector, uint8_t *buffer, int32_t length) {
    return Frame("QX170_ReadTrimmerMICR", selector, [&] {
        if (!Open())
            return -30;
        return Read(buffer, 243, Lo(selector), 0, 0, static_cast<uint32_t>(length), 1);
    });
}

int32_t QX170_DumpPeripheralMemory(HWND, uint8_t *buffer, int32_t length, int32_t address, int32_t selector) {
    return Frame("QX170_DumpPeripheralMemory", length, [&] {
        if (!Open())
            return -30;
        return Read(buffer, 242, Lo(selector), 0, static_cast<uint32_t>(address), static_cast<uint32_t>(length), 1);
    });
}

int32_t QX170usbGetPWMValues(int16_t selector, int32_t value, int32_t length, uint8_t *buffer) {
    return Frame("QX170usbGetPWMValues", selector, [&] {
        if (!Open())
            return -30;
        return Read(buffer, 253, Lo(selector), 0, static_cast<uint32_t>(value), static_cast<uint32_t>(length), 5);
    });
}

int32_t QX170usbReadBytesDoubleLeafing(HWND, int16_t selector, uint16_t length, uint8_t *buffer) {
    return Frame("QX170usbReadBytesDoubleLeafing", selector, [&] {
        if (!Open())
            return -30;
        if (buffer == nullptr && length != 0)
            return -68;
        // The selector goes in the third parameter here, while QX170usbGetPWMValues puts it in the
        // second. Both read block type 253, so the position matters.
        return Read(buffer, 253, 0, Lo(selector), 0, length, 3);
    });
}

int32_t QX170_ReadFeederMotorAD(HWND, uint8_t *buffer) {
    return Frame("QX170_ReadFeederMotorAD", 0, [&] {
        if (!Open())
            return -30;
        return Read(buffer, 249, 0, 0, 0, 2, 1);
    });
}

int32_t QX170_ReadPhotosValue(HWND, uint8_t *first, uint8_t *second) {
    return Frame("QX170_ReadPhotosValue", 0, [&] {
        if (!Open())
            return -30;
        // Both groups come in one 24-byte read, 12 bytes each. Reading into a local block lets a
        // caller pass null for a half it does not want, and leaves both buffers untouched on
        // failure.
        uint8_t b[24] = {};
        const int32_t r = Read(b, 250, 0, 0, 0, sizeof b, 1);
        if (r == 0) {
            if (first != nullptr)
                std::memcpy(first, b, 12);
            if (second != nullptr)
                std::memcpy(second, b + 12, 12);
        }
        return r;
    });
}

int32_t QX170usbGetPresenceInkCartridge(int32_t *presence) {
    return Frame("QX170usbGetPresenceInkCartridge", 0, [&] {
        if (!Open())
            return -30;
        // Zeroed first because presence is written whatever the reply: if the test fills in
        // nothing, bit 0x20 is clear and the caller gets 0. Look at the reply before relying on
        // it.
        uint8_t status[4] = {};
        const int32_t r = Map(USBQX_TestUnit_Qx170(S.QXHandle, 0, nullptr, status, nullptr, nullptr, nullptr), 1);
        if (presence != nullptr)
            *presence = (status[0] & 0x20) ? 1 : 0;
        return r;
    });
}

namespace {

// Lays out head, data and tail in one zero-filled block. The tail stays zero, and null data still
// sends length zero bytes, so the block size does not depend on the pointer.
int32_t SetBlock(const uint8_t head[3], size_t headSize, const uint8_t *data, uint16_t length, size_t tail,
                 int32_t flags) {
    std::vector<uint8_t> block(headSize + length + tail, 0);
    std::memcpy(block.data(), head, headSize);
    if (data != nullptr && length != 0)
        std::memcpy(block.data() + headSize, data, length);
    return Map(USBQX_SetWindow_Qx170(S.QXHandle, block.data(), static_cast<uint32_t>(block.size()), 1), flags);
}

} // namespace

extern "C" int32_t QX170usbSetPWMDoubleLeafing(const uint8_t *data, int32_t length) {
    // The length's low 16 bits: a negative one sends none.
    const auto n = static_cast<uint16_t>(length < 0 ? 0 : length);
    return Frame("QX170usbSetPWMDoubleLeafing", n, [&] {
        if (!Open())
            return -30;
        // Two head bytes, n data bytes and two trailing zeros: 8 bytes of data make a 12-byte
        // block.
        const uint8_t head[2] = {0x20, 0x11};
        return SetBlock(head, 2, data, n, 2, 1);
    });
}

int32_t QX170usbSetPWMValues(int16_t selector, const uint8_t *data, uint16_t length) {
    return Frame("QX170usbSetPWMValues", selector, [&] {
        if (!Open())
            return -30;
        const uint8_t head[3] = {0x10, 0x10, Lo(selector)};
        return SetBlock(head, 3, data, length, 1, 0);
    });
}

int32_t QX170usbSetPassword(HWND, int16_t type, int16_t subCode, const char *text, int16_t length) {
    return Frame("QX170usbSetPassword", type, [&] {
        if (!Open())
            return -30;
        // Only the unit's three password commands exist: another type is
        // the caller's mistake, not a reply of the unit.
        if (type < 0 || type > 2)
            return -68;
        // An empty password may come with a null text; a positive length needs a real pointer.
        if (length < 0 || (length > 0 && text == nullptr))
            return -68;
        return Map(USB_HandlePassword_Qx170(S.QXHandle, static_cast<uint8_t>(type), Lo(subCode), text,
                                            static_cast<uint32_t>(length)),
                   1);
    });
}

// Switches the mode in one of two ways. With fDiagnosticByCfg set, turning it on sends the
// configuration with bit 0x02 of its first byte cleared, and mode 0 sends back the bytes saved
// before. Otherwise a single window command carries the mode.
int32_t QX170_SetDiagnosticMode(HWND, int16_t mode) {
    static const char kName[] = "QX170_SetDiagnosticMode";
    TraceWrite(kName, mode, 1);
    if (S.fBusy.exchange(1) != 0)
        return Exit(kName, -11);
    if (!Open()) {
        S.fBusy.store(0);
        return -30;
    }
    int32_t reply = 0;
    // The saved bytes outlive the call, so that a later mode 0 can restore them. They are shared
    // by all callers and are touched only while the busy flag is held.
    static uint8_t saved[4];
    static bool haveSaved = false;
    if (S.fDiagnosticByCfg) {
        // Nothing is sent when bit 0x02 is not set in ByteCfg, or when there is nothing saved to
        // restore; the last configuration reply is given again.
        if (!(S.ByteCfg[0] & 0x02) || (mode == 0 && !haveSaved)) {
            reply = S.LastReply;
        } else {
            uint8_t cfg[4];
            if (mode != 0) {
                std::memcpy(saved, S.ByteCfg, 4);
                haveSaved = true;
                std::memcpy(cfg, S.ByteCfg, 4);
                cfg[0] = static_cast<uint8_t>(cfg[0] & ~0x02);
            } else {
                // The saved copy is used once: a second mode 0 in a row finds none and sends
                // nothing.
                haveSaved = false;
                std::memcpy(cfg, saved, 4);
            }
            reply = Map(USBQX_SetCfg_Qx170(S.QXHandle, cfg), 1);
            S.LastReply = reply;
            // The half-second wait runs with the busy flag still held, so framed calls from other
            // threads answer -11 until it ends.
            Sleep(500);
        }
    } else {
        reply = SetWindow({0x20, 0x0A, Lo(mode), Hi(mode)});
        // The colour flag follows bit 0x02 of the mode, and changes only once the unit has
        // accepted the command: modes 2 and 3 set it, 0 and 1 clear it.
        if (reply == 0)
            S.fIdCardColour = (mode & 0x02) ? 1 : 0;
    }
    S.fBusy.store(0);
    return Exit(kName, reply);
}

int32_t QX170_HistoryCommand(HWND, int16_t type, uint8_t *record) {
    return Frame("QX170_HistoryCommand", type, [&] {
        if (type == 1 && record == nullptr)
            return -61;
        if (type != 1 && type != 2)
            return -60;
        if (!Open())
            return -30;
        if (type == 2)
            return SetWindow({0x20, 0x80});
        uint8_t b[44] = {};
        const int32_t r = Read(b, 245, 0, 0, 0, sizeof b, 1);
        if (r != 0)
            return r;
        // The caller states the record's size in its first two bytes, which must be filled in
        // before the call. They are copied out because a byte pointer promises no alignment.
        int16_t size = 0;
        std::memcpy(&size, record, 2);
        // Eleven counters, each written only where the caller's record has
        // room for it.
        static constexpr int kTo[11] = {4, 12, 16, 48, 20, 24, 28, 32, 36, 40, 44};
        // With a size of 28, offsets 4, 12, 16, 20 and 24 are written and the rest skipped. The
        // fourth counter goes to offset 48, out of sequence, so the table's order must match the
        // order of the unit's block.
        for (int i = 0; i < 11; ++i)
            if (kTo[i] + 4 <= size)
                std::memcpy(record + kTo[i], b + 4 * i, 4);
        // The sixth counter, already placed at offset 24, is repeated at 52 for records of at
        // least 56 bytes.
        if (size > 52 && 56 <= size)
            std::memcpy(record + 52, b + 20, 4);
        return 0;
    });
}

int32_t QX170_ModifyPWMUltraViolet(HWND, int16_t pwm, int32_t contrast, int32_t fourth) {
    static const char kName[] = "QX170_ModifyPWMUltraViolet";
    TraceWrite(kName, pwm, 1);
    char path[600];
    std::snprintf(path, sizeof path, "%sDvkTraceImagesUV/QX170usbModifyPWMUltraViolet.bin", QxLibraryFolder());
    // Written before the busy and argument tests, so even a refused call leaves its six bytes:
    // contrast in four, the low half of fourth in two. If the file cannot be opened, the call goes
    // on without it.
    if (FILE *f = std::fopen(path, "wb")) {
        std::fwrite(&contrast, 4, 1, f);
        const uint16_t low = static_cast<uint16_t>(fourth);
        std::fwrite(&low, 2, 1, f);
        std::fclose(f);
    }
    if (S.fBusy.exchange(1) != 0)
        return Exit(kName, -11);
    // Once the flag is taken, each return has to pass through here; one that did not would leave
    // the driver answering -11 from then on.
    auto done = [&](int32_t reply) {
        S.fBusy.store(0);
        return Exit(kName, reply);
    };
    // Subtracting 1 before the unsigned cast accepts exactly 1 to 200: 0 turns into 65535 and is
    // refused.
    if (static_cast<uint16_t>(pwm - 1) > 199)
        return done(-102);
    if (!Open())
        return done(-30);
    // Without UV firmware the call succeeds and sends nothing, so callers need not ask first.
    if (S.UVFirmware == 0)
        return done(0);
    if (int32_t r = TestUnitReady(); r != 0)
        return done(r);
    return done(SetWindow({0x20, 0x09, Lo(pwm), Lo(contrast)}));
}

int32_t QX170usbSetBinarizationParameters(HWND, int16_t method, int16_t threshold, float margin) {
    // Only host state changes, so there is no open test and the parameters can be set before the
    // unit is opened. The busy flag still keeps them from changing during another framed
    // operation.
    return Frame("QX170usbSetBinarizationParameters", method, [&] {
        Qx170Doc &D = Qx170DocState();
        D.bwMethod = method;
        D.bwThreshold = threshold;
        D.bwFactor = margin;
        return 0;
    });
}

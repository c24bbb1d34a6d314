// The QX900's calibration, signal, history, memory, serial-number,
// diagnostic and firmware operations, each one exchange in the shared frame.
#include "Qx900Service.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DrvFrame.h"
#include "Qx900Front.h"
#include "Qx900Link.h"
#include "services/QxSettings.h"
#include "services/QxTrace.h"

namespace {

constexpr uint32_t kSignalBlock = 512;
// Firmware items: one whitespace-separated word of at most 1021 characters.
constexpr size_t kItemBytes = 1024;
// This counts sends in total, not repeats: an item goes out once and at most three more times.
constexpr int kFirmwareSends = 4;

// Busy, then the caller's argument check, then the open test.  False with
// the reply when the operation must not run.
template <class Check>
bool Begin(const char *name, int32_t value, int32_t &reply, Check check) {
    // The closing lambda hands the reply back unchanged, so an operation returns exactly the code
    // that stopped it. After a true result the operation holds busy, and each later exit has to
    // give it up.
    Qx900State &s = Qx900();
    return DrvBeginChecked(name, value, s.busy, reply, check, [&s] { return s.opened.load() != 0; },
                           [](const char *, int32_t r) { return r; });
}

// For operations with no argument to refuse: the check answers 0, so just busy and the open test
// can stop them.
bool Begin(const char *name, int32_t &reply) {
    return Begin(name, 0, reply, [] { return 0; });
}

// A unit answer into the driver's last replies.
int32_t Map(uint16_t usb, int32_t flags) {
    // Keeps both forms of the answer: the raw one in lastUsbReply, which QX900_ReadPhotosValue
    // type 1 maps again later, and the mapped one in lastReply. Paths that call
    // HandCsuApiErr_Qx900 directly record neither here.
    Qx900State &s = Qx900();
    s.lastUsbReply = usb;
    int32_t reply = 0;
    HandCsuApiErr_Qx900(usb, flags, &reply);
    s.lastReply.store(reply);
    return reply;
}

// A read whose sense block reports a condition answers that condition.
uint16_t Read(uint8_t *buffer, uint32_t capacity, uint8_t opcode, uint32_t length, uint32_t p3 = 0) {
    // The transfer's own error wins. The sense key is consulted just when the transfer answered 0,
    // so a read that moved its data can still end in a failure reply.
    uint8_t key = 0;
    const uint16_t r = USB_ReadData_Qx900(Qx900().handle, buffer, capacity, opcode, 0, 0, length, p3, &key);
    return r != 0 ? r : SenseKeyToReply_Qx900(key);
}

// The head is copied into a zeroed block, so the bytes behind it go out as zeros up to length. A
// head may hold at most 64 bytes, and a length above 64 would read past the block.
uint16_t Command(std::initializer_list<uint8_t> head, uint16_t length = 16) {
    uint8_t block[64] = {};
    size_t i = 0;
    for (uint8_t b : head)
        block[i++] = b;
    return USB_SetWindow_Qx900(Qx900().handle, block, length, true);
}

// Each byte is widened before its shift, so a high first byte never lands in the sign bit of an
// int. Bytes 00 00 01 02 give 258.
uint32_t BigEndian32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

} // namespace

int32_t QX900_ClearPeripheralDocumentInfo(HWND) {
    static const char kName[] = "QX900_ClearPeripheralDocumentInfo";
    int32_t reply = 0;
    if (!Begin(kName, reply))
        return reply;
    Qx900State &s = Qx900();
    reply = test_peripheral_Qx900(s.handle, s.status, nullptr, nullptr, nullptr, nullptr);
    // Replies 0 and 6 both let the clearing go on; any other ends it before a station is touched.
    if (reply != 0 && reply != 6)
        return Qx900Leave(kName, reply);
    static constexpr uint8_t kStations[] = {0x04, 0x01, 0x02};
    // The stations are cleared in table order and the first failure ends the loop, leaving the
    // later ones uncleared. The trace numbers them by position, so a failure at station byte 0x01
    // is logged as 2.
    for (int i = 0; i < 3; ++i) {
        const uint8_t block[2] = {0x21, kStations[i]};
        if (HandCsuApiErr_Qx900(USB_SetWindow_Qx900(s.handle, block, 2, false), 0, &reply) != 0) {
            TraceText("Clear Info %d - QX900_Reply = %d", i + 1, reply);
            return Qx900Leave(kName, reply);
        }
    }
    return Qx900Leave(kName, reply);
}

int32_t QX900_PhotosCalibration(HWND, uint8_t type, uint8_t *buffer, int32_t length) {
    static const char kName[] = "QX900_PhotosCalibration";
    int32_t reply = 0;
    if (!Begin(kName, type, reply, [type] { return type >= 1 && type <= 3 ? 0 : -9; }))
        return reply;
    uint16_t usb = 0;
    // Only type 2 reads into the buffer; types 1 and 3 send command 0x31 with 0x00 or 0x01 and
    // ignore it. A negative length becomes 0 first, since the cast alone would turn it into a huge
    // unsigned count.
    if (type == 2)
        usb = Read(buffer, buffer != nullptr && length > 0 ? static_cast<uint32_t>(length) : 0, 0x30,
                   length > 0 ? static_cast<uint32_t>(length) : 0);
    else
        usb = Command({0x31, static_cast<uint8_t>(type == 1 ? 0x00 : 0x01)});
    return Qx900Leave(kName, Map(usb, 0));
}

int32_t QX900_ReadPhotosValue(HWND, uint8_t type, uint8_t *buffer, int32_t length) {
    static const char kName[] = "QX900_ReadPhotosValue";
    int32_t reply = 0;
    if (!Begin(kName, type, reply, [type] { return type == 1 || type == 2 ? 0 : -9; }))
        return reply;
    // Type 1 asks the unit nothing: it maps the raw answer that the last call through Map left
    // behind. Another mapped operation in between replaces that answer, so the host has to ask
    // straight after the command it cares about.
    if (type == 1) {
        HandCsuApiErr_Qx900(Qx900().lastUsbReply, 0, &reply);
        return Qx900Leave(kName, reply);
    }
    const uint32_t n = length > 0 ? static_cast<uint32_t>(length) : 0;
    return Qx900Leave(kName, Map(Read(buffer, buffer != nullptr ? n : 0, 0x38, n), 0));
}

int32_t QX900_CalibrationMICR(HWND, uint8_t *buffer, int16_t length) {
    static const char kName[] = "QX900_CalibrationMICR";
    DrvEnter(kName);
    Qx900State &s = Qx900();
    const int32_t unit = test_peripheral_Qx900(s.handle, s.status, nullptr, nullptr, nullptr, nullptr);
    s.lastReply.store(unit);
    // Replies 0, 1 and 6 go on to the read. Any other is returned as it stands, already stored in
    // lastReply; otherwise the read's own reply overwrites it.
    if (unit != 0 && unit != 1 && unit != 6) {
        TraceWrite(kName, unit, 2);
        return unit;
    }
    const uint32_t n = length > 0 ? static_cast<uint32_t>(length) : 0;
    const int32_t reply = Map(Read(buffer, buffer != nullptr ? n : 0, kQx900ReadMicr, n), 0);
    TraceWrite(kName, reply, 2);
    return reply;
}

int32_t QX900_DiagnosticCommand(HWND, uint8_t value) {
    static const char kName[] = "QX900_DiagnosticCommand";
    int32_t reply = 0;
    if (!Begin(kName, value, reply, [] { return 0; }))
        return reply;
    const uint8_t block[5] = {0x37, value, 0, 0, 0};
    return Qx900Leave(kName, Map(USB_DiagnosticCmd_Qx900(Qx900().handle, block, sizeof block), 0));
}

int32_t QX900_DoubleLeafingSensibility(HWND, uint8_t level) {
    static const char kName[] = "QX900_DoubleLeafingSensibility";
    int32_t reply = 0;
    if (!Begin(kName, level, reply, [level] { return level >= 1 && level <= 7 ? 0 : -72; }))
        return reply;
    // Length 2 sends the opcode and level without the usual zero padding: level 3 goes out as 26
    // 03.
    return Qx900Leave(kName, Map(Command({0x26, level}, 2), 0));
}

int32_t QX900_DumpPeripheralMemory(HWND, uint8_t *buffer, int32_t length, int32_t address) {
    static const char kName[] = "QX900_DumpPeripheralMemory";
    int32_t reply = 0;
    if (!Begin(kName, reply))
        return reply;
    const uint32_t n = length > 0 ? static_cast<uint32_t>(length) : 0;
    // The address travels as the read's p3 with its bits unchanged, so an address above 0x7FFFFFFF
    // can be passed as a negative int32_t.
    return Qx900Leave(kName,
                      Map(Read(buffer, buffer != nullptr ? n : 0, kQx900ReadDump, n, static_cast<uint32_t>(address)), 0));
}

int32_t QX900_HistoryCommand(HWND, int16_t type, uint8_t *record) {
    static const char kName[] = "QX900_HistoryCommand";
    int32_t reply = 0;
    // Cleared ahead of Begin, so a busy or closed unit also leaves zeros rather than old counters.
    // The null test is needed here because the argument check runs later.
    if (type == 1 && record != nullptr)
        std::memset(record, 0, kQx900HistoryBytes);
    if (!Begin(kName, type, reply, [type, record] { return DrvHistoryArgs(type, record); }))
        return reply;
    if (type == 2)
        return Qx900Leave(kName, Map(Command({0x2E, 0x01}), 0));
    uint8_t counters[52] = {};
    reply = Map(Read(counters, sizeof counters, kQx900ReadHistory, sizeof counters), 0);
    // The 13 big-endian counters become host-order values, starting at byte 4 of the record:
    // counter 0 fills bytes 4 to 7, counter 12 bytes 52 to 55. memcpy is used because a byte
    // pointer promises no alignment.
    if (reply == 0)
        for (int k = 0; k < 13; ++k) {
            const uint32_t v = BigEndian32(counters + 4 * k);
            std::memcpy(record + 4 + 4 * k, &v, 4);
        }
    return Qx900Leave(kName, reply);
}

int32_t QX900_ImageCalibration(HWND, uint16_t value) {
    static const char kName[] = "QX900_ImageCalibration";
    int32_t reply = 0;
    if (!Begin(kName, reply))
        return reply;
    // The value goes low byte first: 0x1234 is sent as 32 34 12.
    return Qx900Leave(kName, Map(Command({0x32, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}), 0));
}

int32_t QX900_ReadCMC7Signal(HWND, uint8_t *buffer, int32_t length) {
    static const char kName[] = "QX900_ReadCMC7Signal";
    int32_t reply = 0;
    if (!Begin(kName, reply))
        return reply;
    const uint32_t n = length > 0 ? static_cast<uint32_t>(length) : 0;
    // The read is mapped with flags 4 and not through Map, so lastReply is not set on this path.
    // The failure exit skips Qx900Leave and must therefore clear busy itself, or every later
    // operation would answer busy.
    if (HandCsuApiErr_Qx900(Read(buffer, buffer != nullptr ? n : 0, kQx900ReadCmc7, n), 4, &reply) != 0) {
        Qx900().busy.store(0);
        return reply;
    }
    return Qx900Leave(kName, 0);
}

// The first block names its length: a header ended by CR, then a signed
// 16-bit count; the rest follows on the data pipe.  A header without CR or
// a count that leaves nothing more is the first block alone.
int32_t QX900_ReadE13BSignal(HWND, uint8_t *buffer, int32_t capacity, int32_t *total) {
    static const char kName[] = "QX900_ReadE13BSignal";
    int32_t reply = 0;
    // Zeroed before any check, so each failing return reports a total of 0.
    if (total != nullptr)
        *total = 0;
    // The first read always asks for a whole block, so a buffer under 512 bytes is refused before
    // anything is sent.
    if (!Begin(kName, 0, reply, [buffer, capacity] {
            return buffer != nullptr && capacity >= static_cast<int32_t>(kSignalBlock) ? 0 : -9;
        }))
        return reply;
    if (HandCsuApiErr_Qx900(Read(buffer, kSignalBlock, kQx900ReadE13B, kSignalBlock), 4, &reply) != 0) {
        Qx900().busy.store(0);
        return reply;
    }
    // The search stops two bytes short of the block, so the count behind a CR found at the last
    // place, 509, still lies in bytes 510 and 511.
    const auto *cr = static_cast<const uint8_t *>(std::memchr(buffer, 0x0D, kSignalBlock - 2));
    int32_t rest = 0;
    if (cr != nullptr) {
        const uint32_t at = static_cast<uint32_t>(cr - buffer);
        const int16_t count = static_cast<int16_t>(buffer[at + 1] | (buffer[at + 2] << 8));
        // The whole signal is the header, its CR, two count bytes and the data, at + 3 + count, of
        // which 512 bytes are already here. With the CR at 9 and a count of 1000 that is 1012, so
        // 500 remain.
        rest = static_cast<int32_t>(at) + count - 509;
    }
    if (rest > 0) {
        const uint32_t room = static_cast<uint32_t>(capacity) - kSignalBlock;
        // The rest is appended directly behind the first block, with room as the limit of what the
        // buffer can still take.
        if (HandCsuApiErr_Qx900(
                USB_ReadData_Qx900(Qx900().handle, buffer + kSignalBlock, room, kQx900ReadE13BData, 0, 0,
                                   static_cast<uint32_t>(rest), 0),
                4, &reply) != 0) {
            Qx900().busy.store(0);
            return reply;
        }
    }
    if (total != nullptr)
        *total = static_cast<int32_t>(kSignalBlock) + (rest > 0 ? rest : 0);
    return Qx900Leave(kName, 0);
}

int32_t QX900_ScannerCalibration(HWND, int16_t type) {
    static const char kName[] = "QX900_ScannerCalibration";
    Qx900State &s = Qx900();
    DrvEnter(kName, type);
    // The exchange tests and claims busy in one step. The losing caller returns without clearing
    // it, because the flag belongs to the operation still running.
    if (s.busy.exchange(1) != 0)
        return kDrvReplyBusy;
    // The open test comes before the type check, the reverse of Begin: a bad type on a closed unit
    // answers kDrvReplyNotOpen, not -9.
    if (s.opened.load() == 0) {
        s.busy.store(0);
        return kDrvReplyNotOpen;
    }
    if (type != 1 && type != 2) {
        s.busy.store(0);
        return -9;
    }
    return Qx900Leave(kName, Map(Command({static_cast<uint8_t>(type == 1 ? 0x35 : 0x36)}), 0));
}

// The service code is the installation's own setting (as for the other
// models), not one built into every copy; without one nothing is written.
int32_t QX900_SetSerialNumber(HWND, const char *serial, int16_t code) {
    Qx900State &s = Qx900();
    DrvEnter("QX900_SetSerialNumber");
    if (s.busy.exchange(1) != 0) {
        TraceWrite("QX900_SetSerialNumber 1", kDrvReplyBusy, 2);
        return kDrvReplyBusy;
    }
    if (s.opened.load() == 0) {
        TraceWrite("QX900_SetSerialNumber 2", kDrvReplyNotOpen, 2);
        s.busy.store(0);
        return kDrvReplyNotOpen;
    }
    char value[16] = {};
    const bool configured = ReadIniValue("QX900", "SerialNumberCode", value, sizeof value) != 0 && value[0] != '\0';
    // A missing setting, a null serial and a code that differs all keep this 5, which is mapped
    // and recorded like an answer from the unit. The host can't tell the three apart.
    uint16_t usb = 5;
    if (configured && serial != nullptr && std::strtol(value, nullptr, 10) == code)
        usb = USB_WriteSerialNr_Qx900(s.handle, serial, 1);
    return Qx900Leave("QX900_SetSerialNumber end", Map(usb, 0));
}

int32_t QX900_SetTrimmerMICR(HWND, uint8_t value, int16_t flag) {
    static const char kName[] = "QX900_SetTrimmerMICR";
    DrvEnter(kName, value);
    // A flag of 0 selects command 0x33, any other value 0x34.
    const int32_t reply = Map(Command({static_cast<uint8_t>(flag == 0 ? 0x33 : 0x34), value}), 0);
    TraceWrite(kName, reply, 2);
    return reply;
}

int32_t QX900_DownloadFirmware(HWND, const char *path, void (*progress)(const char *item)) {
    static const char kName[] = "QX900_DownloadFirmware";
    Qx900State &s = Qx900();
    DrvEnter(kName);
    if (s.busy.exchange(1) != 0) {
        TraceWrite("QX900_DownloadFirmware 3", kDrvReplyBusy, 2);
        return kDrvReplyBusy;
    }
    if (path == nullptr || path[0] == '\0') {
        s.busy.store(0);
        TraceWrite("QX900_DownloadFirmware 2", -49, 2);
        return -49;
    }
    if (s.opened.load() == 0) {
        s.busy.store(0);
        TraceWrite("QX900_DownloadFirmware 3", kDrvReplyNotOpen, 2);
        return kDrvReplyNotOpen;
    }
    s.lastReply.store(0);
    FILE *f = std::fopen(path, "r");
    if (f == nullptr)
        return Qx900Leave(kName, -63);
    // Every item is sent, the last one too when no line end follows it.
    char item[kItemBytes] = {};
    int32_t reply = 0;
    // The width leaves space for the terminating zero, and a longer word is split: 1500 characters
    // become items of 1021 and 479. The first nonzero reply ends the download; a file without
    // words sends nothing and answers 0.
    while (reply == 0 && std::fscanf(f, "%1021s", item) == 1) {
        uint16_t usb = 0;
        for (int send = 0; send < kFirmwareSends; ++send) {
            usb = USB_Download_Qx900(s.handle, item);
            // Only a refusal repeats the same item. Other errors leave at once, and a fourth
            // refusal is mapped like any failure.
            if (usb != kQx900ReplyRefused)
                break;
        }
        reply = Map(usb, 0);
        // Called for the failing item too, after its reply is stored in lastReply. Busy is still
        // held, so operations that test it answer busy from inside the callback. The text is
        // overwritten by the next item, so a host that keeps it must copy it.
        if (progress != nullptr)
            progress(item);
    }
    std::fclose(f);
    return Qx900Leave(kName, reply);
}

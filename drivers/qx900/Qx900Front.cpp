// The QX900 driver: module state, reply mapping, open, close, reset,
// reservation and identification.
#include "Qx900Front.h"
#include "Qx900Link.h"
#include "Qx900Service.h"

#include <cstdlib>
#include <cstring>

#include "QxWin.h"
#include "services/QxDriverTable.h"
#include "services/QxReservation.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"
#include "services/QxDriverWiring.h"

namespace {

constexpr int32_t kReplyBusy = -11;
constexpr int32_t kReplyNotOpen = -30;
constexpr int32_t kReplyAlreadyOpen = 5;
// Given by an open whose reset command failed; the unit is open all the same and must be closed.
constexpr int32_t kReplyResetCondition = 14;
constexpr uint32_t kReserveMs = 1000;

// Phase 1 marks entry in the trace; Qx900Leave writes phase 2 with the reply.
void Enter(const char *name, int32_t value = 0) { TraceWrite(name, value, 1); }

} // namespace

// Built on first use, so it is ready whichever file asks first; the exports and the loop thread
// share this one object.
Qx900State &Qx900() {
    static Qx900State state;
    return state;
}

// Answers from the last identification; before one has succeeded the configuration bytes are zero
// and the answer is false.
bool Qx900HasEncoder() { return (Qx900().identity.config[0] & 0x04) != 0; }

bool Qx900ValidScanMode(int16_t mode) {
    switch (mode) {
    case 1: case 2: case 3: case 4: case 5: case 10: case 11: case 14: case 15:
        return true;
    default:
        return false;
    }
}

// Gives two results: the host's reply through the pointer and, as return value, whether the caller
// should stop. They can differ from a plain zero test: code 2 gives reply 6 with stop 0, so the
// caller carries on. An unknown code gives -2 with stop 1.
int32_t HandCsuApiErr_Qx900(uint16_t code, int32_t flags, int32_t *reply) {
    int32_t r = -2;
    int32_t stop = 1;
    switch (code) {
    case 0: r = 0; stop = 0; break;
    case 2: r = 6; stop = 0; break;
    case 3: r = -7; break;
    case 4: r = -4; break;
    case 5: case 11: r = -9; break;
    case 6:
        // Flag 4 is for reads where an empty feeder is no error; without it code 6 stops the
        // caller with reply 1.
        if ((flags & 0x04) != 0) {
            r = 0;
            stop = 0;
        } else {
            r = 1;
            TraceText("HandCsuApiErr_Qx900 - QX900_FEEDER_EMPTY");
        }
        break;
    case 9: r = -85; break;
    case 16: r = -66; break;
    case 32: r = -800; break;
    case 90: r = -802; break;
    case 96: r = -90; break;
    case 128: r = -1; break;
    case 129: r = -3; break;
    case 131: r = -16; break;
    case 133: r = -14; break;
    default:
        // Two runs with a gap between them: 64 to 68 give -200 to -204, and 69 to 89 give -210 to
        // -230.
        if (code >= 64 && code <= 68)
            r = -200 - (code - 64);
        else if (code >= 69 && code <= 89)
            r = -(code + 141);
        else
            TraceText("HandCsuApiErr_Qx900 -*- CsuErrCode %d, QX900_Reply %d", code, -2);
        break;
    }
    if (reply != nullptr)
        *reply = r;
    return stop;
}

// On true the caller holds the busy flag and must end with Qx900Leave, or each later call gets
// -11. On false the flag is not held by this call and reply says why.
bool Qx900Begin(const char *name, int32_t &reply) {
    Qx900State &s = Qx900();
    Enter(name);
    if (s.busy.exchange(1) != 0) {
        reply = kReplyBusy;
        return false;
    }
    // Checked only once busy is held, so a close cannot slip in between this test and the caller's
    // work.
    if (s.opened.load() == 0) {
        s.busy.store(0);
        reply = kReplyNotOpen;
        return false;
    }
    return true;
}

// Clears busy without checking who set it, so call it only after having claimed the flag.
int32_t Qx900Leave(const char *name, int32_t reply) {
    Qx900().busy.store(0);
    TraceWrite(name, reply, 2);
    return reply;
}

// Reason 1 is process attach. It may be called repeatedly: the reservation event is opened only
// while there is none, which lets Open call it each time.
int32_t DllMain_Qx900(int32_t reason) {
    Qx900State &s = Qx900();
    if (reason == 1 && s.reservation == nullptr)
        s.reservation = QxOpenReservationEvent(kQx900ReservationGuid);
    return 1;
}

// Opens and identifies the unit, sets up what depends on its identity and, if asked, resets it.
// The caller must hold busy. Success has to be read from s.opened, since a failed reset returns 14
// with the unit open.
int32_t WmOpen_Qx900(int32_t sendReset) {
    Qx900State &s = Qx900();
    s.lastReply = 0;
    s.identity = Qx900Identity{};
    // Read once, so the release at the end matches the reservation made here even if the shared
    // flag changes meanwhile.
    const bool byCaller = s.reservedByCaller.load() != 0;
    if (!byCaller) {
        // A refused reservation leaves before the unit is touched, with opened still 0.
        const int32_t r = WmUnitReserve(&s.owner, s.reservation, kReserveMs);
        if (r != 0)
            return r;
    }
    s.lastUsbReply = USB_Open_Qx900(&s.handle, &s.identity);
    int32_t mapped = 0;
    HandCsuApiErr_Qx900(s.lastUsbReply, 0, &mapped);
    s.lastReply = mapped;
    TraceText("WmOpen_Qx900 - rc %d, Versione = %s, SerialNumber = %s", s.lastUsbReply, s.identity.productId,
              s.identity.serial);
    int32_t reply = s.lastReply;
    if (reply == 0) {
        const uint8_t *cfg = s.identity.config;
        s.printNoText = (cfg[0] & 0x10) != 0 ? 1 : 0;
        // The version number follows the six-character model prefix of the product id; atof gives
        // 0 when there is no number there.
        s.fwVersion = static_cast<float>(std::atof(s.identity.productId + 6));
        Qx900SetExtStatus((cfg[2] & 0x06) == 0x06 ? 1 : 0);
        // The buffers stay from open to unload; a unit that needs more than
        // an earlier one got is given buffers of its own size.
        const uint32_t need =
            std::strncmp(s.identity.productId, "QX9BRQ", 6) == 0 ? kQx900BrqBufferBytes : kQx900BufferBytes;
        // Buffers only grow: a unit needing less than an earlier one reuses the larger pair. The
        // old content is not kept.
        if (s.bufferBytes < need) {
            std::free(s.frontBuffer);
            std::free(s.backBuffer);
            s.frontBuffer = static_cast<uint8_t *>(std::calloc(need, 1));
            s.backBuffer = static_cast<uint8_t *>(std::calloc(need, 1));
            s.bufferBytes = need;
        }
        if (s.frontBuffer == nullptr || s.backBuffer == nullptr) {
            std::free(s.frontBuffer);
            std::free(s.backBuffer);
            s.frontBuffer = s.backBuffer = nullptr;
            // A size of 0 makes the next open try the allocation again instead of trusting a size
            // with no memory behind it.
            s.bufferBytes = 0;
            reply = -1;
        }
        if (sendReset != 0 && reply == 0) {
            int32_t m = 0;
            if (HandCsuApiErr_Qx900(USB_SetWindow_Qx900(s.handle, Qx900ResetBlock('0'), true), 0, &m) != 0) {
                TraceText("WmOpen_Qx900 2 - QX900_Reply = %d", m);
                reply = kReplyResetCondition;
            }
        }
        s.opened.store(1);
    }
    // The reservation covers the opening only, unless the host made it itself with
    // Qx900usbReserved.
    if (!byCaller)
        WmUnitRelease(&s.owner, s.reservation, 0);
    return reply;
}

int32_t WmClose_Qx900() {
    Qx900State &s = Qx900();
    int32_t reply = 0;
    if (HandCsuApiErr_Qx900(USB_Close_Qx900(s.handle), 0, &reply) != 0) {
        TraceText("WmClose - QX900_Reply = %d", reply);
        if (s.reservedByCaller.load() == 0)
            WmUnitRelease(&s.owner, s.reservation, 0);
    }
    // Cleared whatever the transport answered, so a unit that failed to close can be opened again.
    s.opened.store(0);
    return reply;
}

int32_t WmReset_Qx900(char type) {
    Qx900State &s = Qx900();
    // Type 0x60 sends nothing to the unit; it only lets the reservation go. The other types become
    // a reset block.
    if (type == 0x60) {
        WmUnitRelease(&s.owner, s.reservation, 1);
        return 0;
    }
    int32_t reply = 0;
    HandCsuApiErr_Qx900(USB_SetWindow_Qx900(s.handle, Qx900ResetBlock(type), true), 0, &reply);
    TraceText("WmReset( Reply = %d )", reply);
    return reply;
}

namespace {

// Shared by both open exports. The order matters: reservation event, busy flag, open check, loop
// thread, then the unit.
int32_t Open(const char *name, int32_t sendReset) {
    Qx900State &s = Qx900();
    Enter(name);
    // WmOpen_Qx900 reserves the unit through this event, so it has to exist by then.
    DllMain_Qx900(1);
    if (s.busy.exchange(1) != 0)
        return kReplyBusy;
    // A second open changes nothing and is not counted.
    if (s.opened.load() != 0) {
        s.busy.store(0);
        return kReplyAlreadyOpen;
    }
    // The thread is started before the unit is opened, so a failure here leaves no open unit to
    // undo.
    if (!Qx900HasLoopThread()) {
        const int32_t r = CreateLoopThread_Qx900();
        if (r != 0) {
            s.busy.store(0);
            return r;
        }
    }
    const int32_t reply = WmOpen_Qx900(sendReset);
    // Tests opened rather than the reply: 14 means the unit is open and still needs its loop
    // thread.
    if (s.opened.load() == 0 && Qx900HasLoopThread())
        DestroyLoopThread_Qx900();
    return Qx900Leave(name, reply);
}

} // namespace

// The two exports differ only in the reset: the diagnostic open leaves it out, so it never returns
// 14.
int32_t QX900_Open(HWND, HINSTANCE, char) { return Open("QX900_Open", 1); }
int32_t QX900_OpenDiagnostica(HWND, HINSTANCE, char) { return Open("QX900_OpenDiagnostica", 0); }

int32_t QX900_Close(HWND, int32_t) {
    Qx900State &s = Qx900();
    Enter("QX900_Close");
    if (s.busy.exchange(1) != 0)
        return kReplyBusy;
    if (s.opened.load() == 0) {
        // Even with no unit open a loop thread that is left over is ended, though the host still
        // gets -30.
        if (Qx900HasLoopThread())
            DestroyLoopThread_Qx900();
        s.busy.store(0);
        return kReplyNotOpen;
    }
    // The loop thread ends first, so no run exchanges with a closed record.
    if (Qx900HasLoopThread()) {
        DestroyLoopThread_Qx900();
        TraceText("QX900_Close() - DestroyLoopThread_Qx900( after )");
    }
    const int32_t reply = WmClose_Qx900();
    return Qx900Leave("QX900_Close - end", reply);
}

int32_t QX900_Reset(HWND, char type) {
    Qx900State &s = Qx900();
    Enter("QX900_Reset", type);
    if (s.busy.exchange(1) != 0)
        return kReplyBusy;
    // The type is checked before the open state, so a wrong type gives -87 on a closed unit too.
    if (type != '0' && type != '1' && type != 0x60) {
        s.busy.store(0);
        return -87;
    }
    if (s.opened.load() == 0) {
        s.busy.store(0);
        return kReplyNotOpen;
    }
    const int32_t reply = WmReset_Qx900(type);
    // A reservation the host made itself outlives a reset of type '0' or '1'.
    if (s.reservedByCaller.load() == 0)
        WmUnitRelease(&s.owner, s.reservation, 0);
    return Qx900Leave("QX900_Reset", reply);
}

// Keeps the unit reserved across calls: while reservedByCaller is set, open, close and reset leave
// out their own release. The unit must be open first. A timeout of -1 becomes 0xFFFFFFFF in the
// cast.
int32_t Qx900usbReserved(HWND, int32_t timeout) {
    Qx900State &s = Qx900();
    Enter("Qx900usbReserved");
    if (s.busy.exchange(1) != 0) {
        TraceWrite("Qx900usbReserved 1", kReplyBusy, 2);
        return kReplyBusy;
    }
    if (s.opened.load() == 0) {
        TraceWrite("Qx900usbReserved 4", kReplyNotOpen, 2);
        s.busy.store(0);
        return kReplyNotOpen;
    }
    const int32_t r = WmUnitReserve(&s.owner, s.reservation, static_cast<uint32_t>(timeout));
    // Set only after a successful reservation, so a timeout leaves the driver releasing on its own
    // as before.
    if (r == 0)
        s.reservedByCaller.store(1);
    return Qx900Leave("Qx900usbReserved - end", r);
}

int32_t Qx900usbRelease(HWND) {
    Qx900State &s = Qx900();
    Enter("Qx900usbRelease");
    if (s.busy.exchange(1) != 0) {
        TraceWrite("Qx900usbRelease 1", kReplyBusy, 2);
        return kReplyBusy;
    }
    if (s.opened.load() == 0) {
        TraceWrite("Qx900usbRelease 4", kReplyNotOpen, 2);
        s.busy.store(0);
        return kReplyNotOpen;
    }
    const int32_t r = WmUnitRelease(&s.owner, s.reservation, 0);
    // If the release fails the flag stays set, and the host can try again.
    if (r == 0)
        s.reservedByCaller.store(0);
    return Qx900Leave("Qx900usbRelease - end", r);
}

// Asks the unit afresh rather than repeating what open found. Any pointer may be null. The others
// need 12 bytes each, but 16 for serial and 4 for config.
int32_t QX900_IdentifyEx(HWND, BYTE *config, char *productId, char *exp1, char *exp2, char *exp3, char *exp4,
                         char *exp5, char *serial, char *extVersion) {
    char *texts[] = {productId, exp1, exp2, exp3, exp4, exp5, serial, extVersion};
    if (config != nullptr)
        config[0] = 0;
    // Done before any check, so a host that ignores a busy or not-open reply finds empty texts,
    // not old ones.
    for (char *t : texts)
        if (t != nullptr)
            t[0] = 0;
    int32_t reply = 0;
    if (!Qx900Begin("QX900_IdentifyEx", reply))
        return reply;
    Qx900State &s = Qx900();
    // Cleared first, so fields the unit does not deliver come back empty. The shared identity is
    // replaced, and Qx900HasEncoder answers from the new one.
    s.identity = Qx900Identity{};
    HandCsuApiErr_Qx900(USB_Identify_Qx900(s.handle, &s.identity), 0, &reply);
    const Qx900Identity &id = s.identity;
    if (config != nullptr)
        std::memcpy(config, id.config, 4);
    const char *from[] = {id.productId, id.exp[0], id.exp[1], id.exp[2], id.exp[3], id.exp[4], id.serial,
                          id.extVersion};
    // Runs in step with texts and from: the seventh entry is the serial number. A new field has to
    // go into all three arrays and the loop's count.
    static constexpr size_t kSizes[] = {12, 12, 12, 12, 12, 12, 16, 12};
    for (size_t i = 0; i < 8; ++i)
        if (texts[i] != nullptr)
            std::memcpy(texts[i], from[i], strnlen(from[i], kSizes[i] - 1) + 1);
    return Qx900Leave("QX900_IdentifyEx end", reply);
}

// Neither takes the busy flag nor looks at opened, so it can be called while another export is at
// work. The reply covers the transfer only; the unit's condition is in senseKey, unmapped.
int32_t QX900_PeripheralStatus(HWND, BYTE *senseKey, BYTE *status) {
    Enter("QX900_PeripheralStatus");
    Qx900State &s = Qx900();
    uint8_t key = 0;
    uint8_t st[11] = {};
    const uint16_t r = USBQX_ReqSense(s.handle, &key, st, nullptr, nullptr, nullptr, nullptr);
    int32_t reply = 0;
    HandCsuApiErr_Qx900(r, 4, &reply);
    if (senseKey != nullptr)
        *senseKey = key;
    if (status != nullptr)
        std::memcpy(status, st, sizeof st);
    if (senseKey != nullptr || status != nullptr)
        TraceText("QX900_PeriphStatus( SenseKey = %#x ) - StatusByte[ 0 = %#02x, 1 = %#02x, 2 = %#02x, 3 = %#02x ]",
                  key, st[0], st[1], st[2], st[3]);
    TraceWrite("QX900_PeripheralStatus", reply, 2);
    return reply;
}

int32_t QX900_SetBinarizationParameters(HWND, int16_t method, int16_t threshold, float factor) {
    Qx900State &s = Qx900();
    Enter("QX900_SetBinarizationParameters", method);
    // Looks at busy without claiming it, as only three values are stored and nothing is sent. They
    // are kept unchecked, whatever the host passes.
    if (s.busy.load() != 0)
        return kReplyBusy;
    if (s.opened.load() == 0)
        return kReplyNotOpen;
    s.bitonalMethod = method;
    s.bitonalThreshold = threshold;
    s.bitonalFactor = factor;
    TraceWrite("QX900_SetBinarizationParameters", 0, 2);
    return 0;
}

// ---- the driver table ----------------------------------------------------------------------------------------

namespace {

// Lets go of the reservation and the image buffers. The pointers and size are reset so that a
// later open in the same process allocates anew.
void ProcessDetach() {
    Qx900State &s = Qx900();
    if (s.reservation != nullptr)
        WmUnitRelease(&s.owner, s.reservation, 0);
    // At an unload nothing uses the units' links any more.
    if (QxProcessUnloading())
        for (uint16_t slot = 0; slot < kQx900DeviceSlots; ++slot)
            USB_Close_Qx900(slot);
    std::free(s.frontBuffer);
    std::free(s.backBuffer);
    s.frontBuffer = s.backBuffer = nullptr;
    s.bufferBytes = 0;
}

// The table's entry takes 16 bits but the export 8, so only the low byte gets through: 300 would
// arrive as 44.
int32_t DoubleLeafingSensibility(HWND h, int16_t value) {
    return QX900_DoubleLeafingSensibility(h, static_cast<uint8_t>(value));
}

// The export takes a 16-bit length, so callers of the table must stay at or below 32767.
int32_t CalibrationMICR(HWND h, uint8_t *buffer, int32_t length) {
    return QX900_CalibrationMICR(h, buffer, static_cast<int16_t>(length));
}

int32_t DumpPeripheralMemory(HWND h, uint8_t *buffer, int32_t length, int32_t address) {
    return QX900_DumpPeripheralMemory(h, buffer, length, address);
}

int32_t ImageCalibration(HWND h, int16_t value) { return QX900_ImageCalibration(h, static_cast<uint16_t>(value)); }

// The length is only read here, with null standing for 0; nothing comes back through it, unlike in
// ReadE13BSignal.
int32_t ReadCMC7Signal(HWND h, uint8_t *buffer, int32_t *length) {
    return QX900_ReadCMC7Signal(h, buffer, length != nullptr ? *length : 0);
}

// The caller's length says how much its buffer holds; the signal's length
// comes back through it.
int32_t ReadE13BSignal(HWND h, uint8_t *buffer, int32_t *length) {
    return QX900_ReadE13BSignal(h, buffer, length != nullptr ? *length : 0, length);
}

int32_t SetTrimmerMICR(HWND h, int32_t value, int16_t flag) {
    return QX900_SetTrimmerMICR(h, static_cast<uint8_t>(value), flag);
}

// Exports whose signature fits the table are entered directly; the others go through the small
// adapters above. Entries are set by name, so they must keep the order in which Qx900DriverOps
// declares them.
const Qx900DriverOps kOps{.Open = QX900_Open, .OpenDiagnostica = QX900_OpenDiagnostica, .Close = QX900_Close,
                          .IdentifyEx = QX900_IdentifyEx, .PeripheralStatus = QX900_PeripheralStatus,
                          .Reserved = Qx900usbReserved, .Release = Qx900usbRelease, .ProcessDetach = ProcessDetach,
                          .Reset = QX900_Reset, .SetBinarizationParameters = QX900_SetBinarizationParameters,
                          .DoubleLeafingSensibility = DoubleLeafingSensibility,
                          .HistoryCommand = QX900_HistoryCommand, .DownloadFirmware = QX900_DownloadFirmware,
                          .CalibrationMICR = CalibrationMICR, .DumpPeripheralMemory = DumpPeripheralMemory,
                          .ImageCalibration = ImageCalibration, .ReadCMC7Signal = ReadCMC7Signal,
                          .ReadE13BSignal = ReadE13BSignal, .ScannerCalibration = QX900_ScannerCalibration,
                          .SetSerialNumber = QX900_SetSerialNumber, .SetTrimmerMICR = SetTrimmerMICR};

} // namespace

// The table is constant and lasts as long as the module; callers keep the pointer and never free
// it.
const Qx900DriverOps *Qx900DriverTable() { return &kOps; }

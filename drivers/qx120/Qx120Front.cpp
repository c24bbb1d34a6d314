// The QX120 USB driver: module state, open, close, reset and identify.
#include "Qx120Front.h"
#include "Qx120Ink.h"
#include "Qx120Service.h"
#include "Qx120Signals.h"

#include <cstdlib>
#include <cstring>

#include "DrvMetrix.h"
#include "Qx120Doc.h"
#include "Qx120Link.h"
#include "Qx120Loop.h"
#include "Qx120Print.h"
#include "ip/Qx120ipFront.h"
#include "QxWin.h"
#include "services/QxDriverTable.h"
#include "services/QxReservation.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"
#include "services/QxDriverWiring.h"

namespace {

// 32 MiB for each side's raw buffer (32 << 20 = 33554432 bytes). The image reads check transfer
// sizes against kQx120RawBufferBytes, so this allocation must never be smaller than that limit.
constexpr size_t kRawBufferBytes = 32u << 20;
constexpr int32_t kReplyBusy = -11;
constexpr int32_t kReplyNotOpen = -30;
// Not a failure: Open has still counted the call, so it needs its own close.
constexpr int32_t kReplyAlreadyOpen = 5;
constexpr int32_t kReplyResetFailed = 14;
constexpr uint32_t kReserveMs = 1000;

// The error flag is held apart from the mapped value because the sign does not decide it: unit
// reply 6 maps to 1 and is an error, 32 maps to -126 and is none.
struct Mapping {
    int16_t unit;
    int32_t mapped;
    bool error;
};

// Unit replies must stay unique here, since the search runs through the whole table and the last
// match would win. Two unit replies may share a mapped value, as 4 and 128 do with -4.
constexpr Mapping kMappings[] = {
    {0, 0, false},      {2, 6, false},      {3, -7, true},      {4, -4, true},      {128, -4, true},
    {5, -9, true},      {11, -9, true},     {6, 1, true},       {7, -85, true},     {9, 13, true},
    {16, -66, true},    {25, 7, false},     {32, -126, false},  {33, -127, false},  {48, -348, true},
    {49, -349, true},   {50, -350, true},   {51, -351, true},   {52, -352, true},   {53, -353, true},
    {54, -354, true},   {63, -363, true},   {65, -202, true},   {96, -1, true},     {129, -3, true},
    {131, -16, true},
};

void Enter(const char *name) { TraceWrite(name, 0, 1); }

// Clears the busy flag unconditionally, so it may be called only by the operation that took the
// flag. It hands the reply back so that an operation can end with a single return.
int32_t Leave(const char *name, int32_t reply) {
    Qx120().busy.store(0);
    TraceWrite(name, reply, 2);
    return reply;
}

// On true the caller holds the busy flag and must end through Leave on every path. On false
// nothing is held and the reply is already traced, so the caller just returns it.
bool Begin(const char *name, int32_t &reply) {
    Qx120State &s = Qx120();
    Enter(name);
    // Test and set are one atomic step, so two threads cannot both get in. The refusal is traced
    // directly and not through Leave, which would clear the flag of the operation still running.
    if (s.busy.exchange(1) != 0) {
        TraceWrite(name, kReplyBusy, 2);
        reply = kReplyBusy;
        return false;
    }
    // The run's data calls free the busy flag while the thread goes on:
    // nothing else may talk to the unit or the ring until the run is over.
    if (Qx120Run().worker.active.load() != 0) {
        reply = Leave(name, kReplyBusy);
        return false;
    }
    // openCount is a plain integer, so it is tested here only after the flag is held.
    if (s.openCount == 0) {
        reply = Leave(name, kReplyNotOpen);
        return false;
    }
    return true;
}

// WmOpen runs this before it tries to reserve the unit, so a refused open reports blank texts and
// not those of an earlier unit. The zeros also terminate the shorter copies made later.
void ClearIdentity(Qx120State &s) {
    std::memset(s.byteCfg, 0, sizeof s.byteCfg);
    std::memset(s.productId, 0, sizeof s.productId);
    std::memset(s.dataFw, 0, sizeof s.dataFw);
    std::memset(s.exp2, 0, sizeof s.exp2);
    std::memset(s.exp3, 0, sizeof s.exp3);
    std::memset(s.serialNumber, 0, sizeof s.serialNumber);
    std::memset(s.identity, 0, sizeof s.identity);
}

// strchr also finds the terminating NUL of the set, so without the first test an id that ends
// early would match every set.
bool In(char c, const char *set) { return c != 0 && std::strchr(set, c) != nullptr; }

} // namespace

bool Qx120Begin(const char *name, int32_t &reply) { return Begin(name, reply); }
int32_t Qx120Leave(const char *name, int32_t reply) { return Leave(name, reply); }

// Records and free-memory count go together: image reads add a document's bytes back to the count,
// so resetting only one of the two would leave the account wrong. nrDoc is not touched, so
// document numbers continue after a reset.
void ClearInfoDocRing_Qx120() {
    Qx120State &s = Qx120();
    for (Qx120InfoDoc &d : s.infoDoc)
        d = Qx120InfoDoc{};
    s.freePerifMemory = s.features.memorySize;
}

// Built on first use, which C++ makes thread-safe, and independent of the order in which other
// statics are initialised. There is one state per process, so one current unit.
Qx120State &Qx120() {
    static Qx120State state;
    return state;
}

// The first eight characters select the variant and the next two its revision. "QX120/7_0B" gives
// variant 127 with the MICR signal but no document length check; "QX120/7_0C" gives both. An
// unknown id keeps variant 0, no features and 0x800000 bytes of memory. The buffer must be
// writable and hold at least nine bytes.
Qx120Features Qx120FeaturesOf(char *productId) {
    struct Row {
        const char *id;
        int16_t variant;
        int32_t memory;
    };
    static constexpr Row kRows[] = {
        {"QX120USB", 121, 0x800000}, {"QX120RS_", 122, 0x800000}, {"QX120/3_", 123, 0x400000},
        {"QX120/4_", 124, 0x400000}, {"QX120/5_", 125, 0x800000}, {"QX120/7_", 127, 0x800000},
        {"QX120/8_", 128, 0x800000},
    };
    Qx120Features f;
    // The new terminator at index 8 drops the rest of the old text, so the id then matches the 124
    // row and has an empty revision.
    if (std::strncmp(productId, "QX120COLOR", 10) == 0) {
        std::memcpy(productId, "QX120/4_", 8);
        productId[8] = 0;
    }
    for (const Row &r : kRows) {
        if (std::strncmp(productId, r.id, 8) == 0) {
            f.variant = r.variant;
            f.memorySize = r.memory;
        }
    }
    // The tenth character is read only when the ninth exists, so nothing past the end of a short
    // id is used.
    const char c9 = productId[8], c10 = c9 != 0 ? productId[9] : 0;
    switch (f.variant) {
    case 123: {
        // The comparisons go by character code, so a letter also passes the test for '5' or above.
        // Revision "45" sets both features, "I2" only the print formats, "PR" only the serial
        // number, and "44" neither.
        const bool common = (c9 == '4' && c10 >= '5') || In(c9, "5JLN");
        f.printFormatsExt = common || (c9 == 'I' && c10 >= '2');
        f.serialNrAvailable = common || (c9 == 'P' && c10 >= 'R');
        break;
    }
    case 125:
        f.serialNrAvailable = c9 >= '1';
        break;
    case 127:
        f.printFormatsExt = f.serialNrAvailable = 1;
        f.docLengthCheck = c9 > '0' || (c9 == '0' && c10 >= 'C');
        f.micrSignalAvailable = c9 > '0' || (c9 == '0' && c10 >= 'B');
        break;
    case 128:
        f.printFormatsExt = f.serialNrAvailable = f.micrSignalAvailable = 1;
        break;
    default:
        break;
    }
    return f;
}

// The return value says whether the reply is an error; the driver reply goes out separately and
// can be nonzero without one: 25 gives 7 and returns 0. A reply the table does not hold counts as
// an error, -2.
int32_t HandCsuApiErr_Qx120(uint16_t unitReply, int32_t flags, int32_t *mapped) {
    const auto r = static_cast<int16_t>(unitReply);
    int32_t m = -2;
    bool error = true;
    for (const Mapping &e : kMappings) {
        if (e.unit == r) {
            m = e.mapped;
            error = e.error;
        }
    }
    // Runs after the table so that it can override its entry: reply 6 is error 1 by default, and 0
    // without error when bit 4 is set. Flags 1 and 3 do not contain that bit.
    if (r == 6 && (flags & 4) != 0) {
        m = 0;
        error = false;
    }
    TraceText("HandCsuApiErr_Qx120 - Error %d,  QX_Reply %d", r, m);
    if (mapped != nullptr)
        *mapped = m;
    return error ? 1 : 0;
}

// Reason 1 is the process attach of Windows, but Open passes it on every call; the null test keeps
// the event to a single handle.
int32_t DllMain_Qx120(int32_t reason) {
    Qx120State &s = Qx120();
    if (reason == 1 && s.reservation == nullptr)
        s.reservation = QxOpenReservationEvent(kQx120ReservationGuid);
    return 1;
}

// Reserves the unit, opens it, derives the features, then sets up buffers and, if asked, resets.
// The caller must hold the busy flag and have created the reservation event.
int32_t WmOpen_Qx120(int16_t inquiry, int16_t reset) {
    Qx120State &s = Qx120();
    ClearIdentity(s);
    s.features = Qx120Features{};
    TraceText("WmOpen_Qx120 inizio");
    const bool byCaller = s.reservedByCaller.load() != 0;
    // Read once, so that the release at the end matches the reservation made here even if the flag
    // changes in between.
    if (!byCaller) {
        const int32_t r = WmUnitReserve(&s.owner, s.reservation, kReserveMs);
        if (r != 0) {
            // The report hears of the refused open as well.
            DrvMetrixConnect(120, r, s.byteCfg, s.productId, s.productId, s.dataFw, s.serialNumber);
            return r;
        }
    }
    // Each local is smaller than its field in the state, so the copies below fit and leave zero
    // bytes behind them.
    char exp4[13] = {}, field2[3] = {};
    char productId[11] = {}, exp1[11] = {}, exp2[11] = {}, exp3[11] = {};
    s.lastUnitReply = USB_Open_Qx120(&s.handle, s.byteCfg, productId, exp1, exp2, exp3, exp4, field2, inquiry);
    std::memcpy(s.productId, productId, sizeof productId);
    std::memcpy(s.dataFw, exp1, sizeof exp1);
    std::memcpy(s.exp2, exp2, sizeof exp2);
    std::memcpy(s.exp3, exp3, sizeof exp3);
    std::memcpy(s.serialNumber, exp4, sizeof exp4);
    std::memcpy(s.identity, field2, sizeof field2);
    TraceText("WmOpen_Qx120(Qx120_QXHandle = %d) - USB_Open_Qx120( reply = %d - Qx120_ProductID = %s, "
              "Qx120_Data_Fw = %s)",
              s.handle, s.lastUnitReply, s.productId, s.dataFw);
    int32_t mapped = 0;
    // Replies that are no error are flattened to 0 here, so unit reply 25 opens normally and its 7
    // is not returned.
    int32_t reply = HandCsuApiErr_Qx120(s.lastUnitReply, 0, &mapped) != 0 ? mapped : 0;
    TraceText("WmOpen_Qx120() - rc %d", reply);
    if (reply == 0) {
        // Comes after the trace, which therefore shows the id as the unit sent it; the report at
        // the end gets the rewritten colour id. It must precede the ring clear, which takes its
        // memory size from the features.
        s.features = Qx120FeaturesOf(s.productId);
        Qx120SetShortStatus(s.features.variant == 121);
        // Both raw buffers live until the library unloads; calloc leaves
        // their pages untouched until a document fills them.
        if (s.rawFront == nullptr)
            s.rawFront = static_cast<uint8_t *>(std::calloc(kRawBufferBytes, 1));
        if (s.rawBack == nullptr)
            s.rawBack = static_cast<uint8_t *>(std::calloc(kRawBufferBytes, 1));
        // A missing buffer also skips the reset below, which runs only while the reply is still 0.
        if (s.rawFront == nullptr || s.rawBack == nullptr)
            reply = -1;
        // -1 is the starting value. A later open without reset keeps the count as it stands,
        // because the ring's documents are kept too.
        if (s.freePerifMemory == -1)
            s.freePerifMemory = s.features.memorySize;
        // A failed reset gives 14 in place of the mapped reply, and the ring is cleared in either
        // case.
        if (reset == 1 && reply == 0) {
            int32_t m = 0;
            if (HandCsuApiErr_Qx120(USBQX_Reset_Qx120(s.handle, '0'), 3, &m) != 0)
                reply = kReplyResetFailed;
            ClearInfoDocRing_Qx120();
        }
        // Bit 1 of the first configuration byte: 0x02 gives 1, 0x05 gives 0.
        s.resetBeforeDocument = (s.byteCfg[0] >> 1) & 1;
        s.unitOpened = 1;
        ++s.openCount;
    }
    // Reached after a failed open as well, so the reservation is not left held.
    if (!byCaller)
        WmUnitRelease(&s.owner, s.reservation, 0);
    DrvMetrixConnect(120, reply, s.byteCfg, s.productId, s.productId, s.dataFw, s.serialNumber);
    return reply;
}

// Opens are counted, so only the last close talks to the unit: with a count of 2 the first call
// merely lowers it to 1.
int32_t WmClose_Qx120() {
    Qx120State &s = Qx120();
    int32_t reply = 0;
    // Holding the count at zero keeps an extra close from making the next open start below it.
    if (--s.openCount <= 0) {
        s.openCount = 0;
        int32_t m = 0;
        if (HandCsuApiErr_Qx120(USB_CloseUnit_Qx120(s.handle), 3, &m) != 0)
            reply = m;
        if (s.reservedByCaller.load() == 0)
            WmUnitRelease(&s.owner, s.reservation, 0);
    }
    s.unitOpened = 0;
    DrvMetrixDisconnect();
    return reply;
}

// Type 0x60 only gives up the reservation: the unit gets no command and the ring stays. For other
// types the ring is cleared even if the reset fails, and the mapped reply is returned whether or
// not it is an error, so unit reply 2 comes back as 6.
int32_t WmReset_Qx120(int32_t type) {
    Qx120State &s = Qx120();
    if (type == 0x60)
        return WmUnitRelease(&s.owner, s.reservation, 1);
    int32_t m = 0;
    HandCsuApiErr_Qx120(USBQX_Reset_Qx120(s.handle, static_cast<uint16_t>(type)), 3, &m);
    ClearInfoDocRing_Qx120();
    return m;
}

namespace {

// Cannot use Begin, which refuses a unit that is not open yet. A repeated open only raises the
// count and answers 5, without a reset, so documents in the ring survive it.
int32_t Open(const char *name, int16_t reset) {
    Qx120State &s = Qx120();
    Enter(name);
    // The event must exist before WmOpen_Qx120 reserves the unit through it.
    DllMain_Qx120(1);
    if (s.busy.exchange(1) != 0) {
        TraceWrite(name, kReplyBusy, 2);
        return kReplyBusy;
    }
    int32_t reply;
    if (s.openCount > 0) {
        ++s.openCount;
        reply = kReplyAlreadyOpen;
    } else {
        reply = WmOpen_Qx120(1, reset);
    }
    return Leave(name, reply);
}

} // namespace

int32_t QX120_Open(HWND, HINSTANCE, char) { return Open("QX120_Open", 1); }

// Without the reset, the unit's memory and the document ring are left as they were.
int32_t QX120_OpenDiagnostica(HWND, HINSTANCE, char) { return Open("QX120_OpenDiagnostica", 0); }

int32_t QX120_Close(HWND, char) {
    static const char *const kName = "QX120_Close";
    int32_t reply = 0;
    // A run still going is stopped before the unit goes away under it.
    if (Qx120().openCount <= 1)
        Qx120StopRun();
    // Begin answers -11 while a run's worker is active, so the last close has to stop the run
    // first. With other opens outstanding the run is left alone, and this close is refused until
    // it ends.
    if (!Begin(kName, reply))
        return reply;
    return Leave(kName, WmClose_Qx120());
}

// Asks the unit afresh and leaves the stored identity unchanged. A null output is skipped. The
// others need 5 bytes for the configuration, 2 for the identity, 13 for the serial number and 11
// for each other text.
int32_t QX120_Identify(HWND, char, BYTE *configuration, char *productId, char *firmwareDate, char *exp3, char *exp2,
                       char *serialNumber, char *identity) {
    static const char *const kName = "QX120_Identify";
    Qx120State &s = Qx120();
    int32_t reply = 0;
    if (!Begin(kName, reply))
        return reply;
    uint8_t cfg[4] = {};
    char pid[11] = {}, e1[11] = {}, e2[11] = {}, e3[11] = {}, e4[13] = {}, f2[3] = {};
    int32_t m = 0;
    if (HandCsuApiErr_Qx120(USB_Identify_Qx120(s.handle, cfg, pid, e1, e2, e3, e4, f2), 3, &m) != 0)
        return Leave(kName, m);
    // The colour unit reports itself under its own id.
    Qx120FeaturesOf(pid);
    // Five bytes go out: the letter 'D', then the unit's four configuration bytes.
    if (configuration != nullptr) {
        configuration[0] = 'D';
        std::memcpy(configuration + 1, cfg, 4);
    }
    auto copy = [](char *out, const char *in) {
        if (out != nullptr)
            std::strcpy(out, in);
    };
    copy(productId, pid);
    copy(firmwareDate, e1);
    copy(exp3, e3);
    copy(exp2, e2);
    // Decided by the features found at open. Without the feature the caller's buffer is not
    // written, so it keeps its earlier content.
    if (s.features.serialNrAvailable != 0)
        copy(serialNumber, e4);
    // Two bare characters, with no terminator added.
    if (identity != nullptr && (s.features.variant == 127 || s.features.variant == 128)) {
        identity[0] = f2[0];
        identity[1] = f2[1];
    }
    return Leave(kName, 0);
}

// ---- the driver table ----------------------------------------------------------------------------------------

namespace {

// Stops the run first, because its thread would otherwise go on using the links and buffers
// released below.
void ProcessDetach() {
    Qx120StopRun();
    Qx120State &s = Qx120();
    if (s.reservation != nullptr)
        WmUnitRelease(&s.owner, s.reservation, 0);
    // At an unload nothing uses the units' links and raw buffers any more; at exit a host
    // thread may still be inside.
    if (QxProcessUnloading()) {
        // Closes every device slot, not just the one in the current handle.
        for (uint16_t slot = 0; slot < kQx120DeviceSlots; ++slot)
            USB_CloseUnit_Qx120(slot);
        std::free(s.rawFront);
        std::free(s.rawBack);
        // Null pointers make a later open allocate again.
        s.rawFront = s.rawBack = nullptr;
    }
}

// This and the wrappers after it fit the driver table's wider parameters to the operations' own.
// The casts keep only the low bits, without a range check: 257 arrives as 1.
int32_t DoubleLeafingSensibility(HWND h, int16_t value) {
    return QX120_DoubleLeafingSensibility(h, static_cast<uint8_t>(value));
}
int32_t ScannerCalibration(HWND h, int16_t type) { return QX120_ScannerCalibration(h, static_cast<uint8_t>(type)); }
int32_t SetTrimmerMICR(HWND h, int32_t value) { return QX120_SetTrimmerMICR(h, static_cast<uint8_t>(value)); }
int32_t SetTimeSampleMICR(HWND h, int16_t value, int32_t value2) {
    return QX120_SetTimeSampleMICR(h, static_cast<uint8_t>(value), static_cast<uint8_t>(value2));
}
int32_t SetScannerLight(HWND h, int16_t level) { return QX120_SetScannerLight(h, static_cast<uint8_t>(level)); }
int32_t SetInImageCalibration(int32_t) { return QX120_SetInImageCalibration(nullptr); }
// The unit's switch is the export's value; its mode word names the call.
int32_t SetDiagnosticMode(int16_t, int32_t value) {
    return QX120_SetDiagnosticMode(nullptr, static_cast<int16_t>(value));
}
int32_t PhotosCalibration(int16_t type, int32_t value, int32_t bypass) {
    return QX120_PhotosCalibration(nullptr, type, static_cast<uint8_t>(value), bypass);
}
// Signed and unsigned forms of the same integer type may alias in C++, so the operation can write
// straight into the caller's variable.
int32_t ImageCalibration(HWND h, int16_t write, int16_t *value) {
    return QX120_ImageCalibration(h, write, reinterpret_cast<uint16_t *>(value));
}
int32_t BuilderSetting(HWND h, void *record) { return BuilderSetting_Qx120(h, record); }
int32_t InkDetectorCalibration(int32_t step, int32_t target, char *result) {
    return QX120usbInkDetectorCalibration(static_cast<int16_t>(step), target, result);
}
int32_t ReadCertificate(uint8_t *buffer, int16_t *length) {
    return QX120usbReadCertificate(buffer, reinterpret_cast<uint16_t *>(length));
}
// The range is tested before the cast, which would otherwise turn 65536 into 0 and -1 into 65535.
// A length of 65535 still passes.
int32_t WriteCertificate(const uint8_t *data, int32_t length) {
    return length < 0 || length > 0xFFFF ? -9 : QX120usbWriteCertificate(data, static_cast<uint16_t>(length));
}

// The export's Type, Value and Reserved are the operation's flag, type and
// value, in that order.
int32_t ConfigDoubleLeafing(HWND h, int32_t flag, int32_t type, int32_t value) {
    return QX120_ConfigDoubleLeafing(h, static_cast<int16_t>(flag), static_cast<int16_t>(type),
                                     static_cast<int16_t>(value));
}
int32_t ConfigDoubleLeafingAndDocLength(HWND h, int32_t type, int32_t level, int32_t docMin, int32_t docMax) {
    return QX120_ConfigDoubleLeafingAndDocLength(h, static_cast<int16_t>(type), static_cast<int16_t>(level), docMin,
                                                 docMax);
}

int32_t SetOpticalWindows(HWND h, char mode, void *windows, int16_t count) {
    return QX120_SetOpticalWindows(h, mode, windows, count);
}
int32_t LoadDigitalStringWithCounter(HWND h, char side, const char *text, int16_t length, int32_t start, int16_t step,
                                     const char *font, int32_t dim, int32_t bold, int32_t italic, int32_t underline,
                                     int32_t colour, int32_t unit, float x, float y) {
    return QX120_LoadDigitalStringWithCounter(h, side, text, length, start, step, font, dim, bold, italic, underline,
                                              colour, unit, x, y);
}
// The clear-black value is the overlapped document's value 0..2.
int32_t DocHandleOverlapped(HWND h, char mode, int16_t stamp, int16_t validate, int16_t codeline, char side,
                            int16_t scanMode, int16_t value, char waitMode, int16_t beep, int32_t, int32_t, int32_t,
                            void *, void *, void *, int32_t) {
    // The seven unnamed arguments have no counterpart in this operation and are dropped.
    return QX120_DocHandleOverlapped(h, mode, stamp, validate, codeline, side, scanMode, value, waitMode, beep);
}
// The export's time-out is the read's selector.
int32_t GhostReactorReadValue(uint8_t *buffer, int16_t count, int32_t selector) {
    return QX120usbGhostReactorReadValue(buffer, count, selector);
}

// The braces start every entry at null, so an operation not assigned stays recognisable as absent.
// Qx120ipFillOps runs last, so whatever it writes replaces what was set before it.
Qx120DriverOps MakeOps() {
    Qx120DriverOps o{};
    o.ConfigDoubleLeafing = ConfigDoubleLeafing;
    o.ConfigDoubleLeafingAndDocLength = ConfigDoubleLeafingAndDocLength;
    o.PeripheralStatus = QX120_PeripheralStatus;
    o.Reserved = Qx120usbReserved;
    o.Release = Qx120usbRelease;
    o.ResetEx = QX120_ResetEx;
    o.SetBinarizationParameters = QX120usbSetBinarizationParameters;
    o.DisableWaitDocument = QX120_DisableWaitDocument;
    o.ReadCertificate = ReadCertificate;
    o.WriteCertificate = WriteCertificate;
    o.InkDetectorLoadCmds = QX120usbInkDetectorLoadCmds;
    o.InkDetectorStatus = QX120usbInkDetectorStatus;
    o.DoubleLeafingSensibility = DoubleLeafingSensibility;
    o.LoadString = QX120_LoadString;
    o.LoadStringWithCounter = QX120_LoadStringWithCounter;
    o.HistoryCommand = QX120_HistoryCommand;
    o.DownloadFirmware = QX120_DownloadFirmware;
    o.BuilderSetting = BuilderSetting;
    o.CalibrationMICR = QX120_CalibrationMICR;
    o.DumpPeripheralMemory = QX120_DumpPeripheralMemory;
    o.InkDetectorCalibration = InkDetectorCalibration;
    o.ImageCalibration = ImageCalibration;
    o.PhotosCalibration = PhotosCalibration;
    o.ReadTimeSampleMICR = QX120_ReadTimeSampleMICR;
    o.ReadTrimmerMICR = QX120_ReadTrimmerMICR;
    o.ScannerCalibration = ScannerCalibration;
    o.SetDiagnosticMode = SetDiagnosticMode;
    o.SetInImageCalibration = SetInImageCalibration;
    o.SetScannerLight = SetScannerLight;
    o.SetTimeSampleMICR = SetTimeSampleMICR;
    o.SetTrimmerMICR = SetTrimmerMICR;
    o.Open = QX120_Open;
    o.OpenDiagnostica = QX120_OpenDiagnostica;
    o.Close = QX120_Close;
    o.Identify = QX120_Identify;
    o.DocHandle = QX120_DocHandle;
    o.ReadCodeline = QX120_ReadCodeline;
    o.ReadImage = QX120_ReadImage;
    o.ReadImagePiece = QX120_ReadImagePiece;
    o.ReadBadge = QX120_ReadBadge;
    o.ReadBadgeWithTimeout = QX120_ReadBadgeWithTimeout;
    o.ProcessDetach = ProcessDetach;
    o.SetOpticalWindows = SetOpticalWindows;
    o.InkDetectorVersion = QX120usbInkDetectorVersion;
    o.LoadStringWithCounterLimit = QX120usbLoadStringWithCounterLimit;
    o.LoadDigitalStringWithCounter = LoadDigitalStringWithCounter;
    o.DocHandleOverlapped = DocHandleOverlapped;
    o.GhostReactorReadValue = GhostReactorReadValue;
    o.GhostReactorSendCmd = QX120usbGhostReactorSendCmd;
    o.ReadCMC7Signal = QX120_ReadCMC7Signal;
    o.ReadE13BSignal = QX120_ReadE13BSignal;
    o.SetSerialNumber = QX120_SetSerialNumber;
    o.TestCinghia = QX120_TestCinghia;
    o.ReadCodelineWhitOCR = QX120_ReadCodelineWhitOCR;
    Qx120ipFillOps(o);
    return o;
}

// Filled during static initialisation and constant afterwards, so it can be read from several
// threads without a lock.
const Qx120DriverOps kOps = MakeOps();

} // namespace

const Qx120DriverOps *Qx120DriverTable() { return &kOps; }

// Service exports with work of their own: the plain USB connect, firmware
// and module downloads, the serial line of the QX120 over RS-232, the
// history counters in the common record, and the calls that go through the
// calibration service library.
#include <cstdlib>
#include <cstring>
#include <span>

#include "QxApi.h"
#include "QxConnect.h"
#include "QxConnectionTable.h"
#include "QxServiceDispatch.h"
#include "services/QxLegacyDrivers.h"
#include "services/QxLibraries.h"
#include "services/QxReplyTables.h"
#include "services/QxTrace.h"

namespace {

// Exports that work on a connection handle run inside QxFrame, directly or by forwarding, and the
// function given to the frame picks a route from the unit's tables: a driver operation, a service
// operation, a library entry or a plain no-operation answer. Calls into the calibration service
// library pass through ThroughService, which releases the unit, makes the call and opens the unit
// again. A history read fills a local record through HistoryCommand, then moves its counters into
// the caller's structure by the model's layout. The USB connect and the serial line take a unit
// number instead of a handle, so they look up the model and translate replies themselves. The four
// Sampldoc309 values are shared: one export stores them, and a later compensation call hands them
// to the library.
constexpr int32_t kNotConnected = -1000;
// The serial export returns this untranslated, while ThroughService hands it on as a driver reply.
constexpr int32_t kLibraryMissing = -17;
constexpr int32_t kBadHistoryType = -60;
// A model's historySize must not exceed this: QXUnitHistory announces that size to the history
// command, but the buffer behind it stays at 60 bytes.
constexpr size_t kHistoryRecordMax = 60;
// The date fields need a record this long.
constexpr int32_t kHistoryWithDate = 124;

// Written by QXSetSampldoc309Values and read by QXCISCompensationEx. The values are stored and
// loaded one by one, so set all four before the compensation call that is to use them.
QxSampldoc309 g_sampldoc309;

// Besides 0, the replies 5 and 14 also count as an open unit, so a non-zero reply to an open is
// not by itself a failure.
bool Opened(int32_t reply) { return reply == 0 || reply == 5 || reply == 14; }

}  // namespace

QxSampldoc309 &QxSampldoc309Values() { return g_sampldoc309; }

namespace {
// Turns the binder's result round: non-zero means bound there, while callers of the hook below
// expect 0 for success.
int32_t BindCarriedDriver(int16_t model) { return QxBindLegacyDriver(model) != 0 ? 0 : -17; }

// An embedded driver library bound now or before.
bool EmbeddedBound(int16_t model) {
    // Binding is tried only when no driver is present yet, and a 0 from the hook is not enough:
    // the driver must then be found as well. A null hook counts as not bound.
    return QxEmbeddedDriver(model) != nullptr ||
           (QxBindEmbeddedDriver != nullptr && QxBindEmbeddedDriver(model) == 0 && QxEmbeddedDriver(model) != nullptr);
}
} // namespace

// A replaceable hook that starts with the carried driver. A replacement must return 0 for success,
// and it may be null, which EmbeddedBound tests for.
int32_t (*QxBindEmbeddedDriver)(int16_t model) = BindCarriedDriver;

// ---- plain USB connect ------------------------------------------------------------------

extern "C" QXAPI QX_Reply QXUSBConnect(SHORT QxUnit, SHORT *hConnect) {
    TraceWrite("QXUSBConnect", QxUnit, QX_TRACE_ENTRY);
    CaricamentoLibrerie();
    const QxModelRecord *unit = QxModelFor(QxStoredModel(QxUnit));
    // The tests run from the model to its service table to the call itself, since each guards the
    // next dereference. An unknown model and a known one without an open operation both end with
    // null here and are told apart further down.
    const QxServiceOp<int32_t (*)()> *open =
        unit != nullptr && unit->service != nullptr && unit->service->openUSB.call != nullptr ? &unit->service->openUSB
                                                                                               : nullptr;
    int32_t reply;
    if (open != nullptr) {
        reply = open->call();
        // Judged on the raw reply, before QxTranslateForModel can change the number, because
        // Opened knows the untranslated codes.
        if (Opened(reply)) {
            // The slot recorded here is also the handle the caller receives. With a null hConnect
            // the connection is still recorded, but no handle is handed out.
            QxRecordConnected(unit->slot, unit->code, 0);
            if (hConnect != nullptr)
                *hConnect = unit->slot;
        } else {
            QxRecordOpenFailed(unit->slot);
            if (hConnect != nullptr)
                *hConnect = kNotConnected;
        }
        reply = QxTranslateForModel(unit->code, reply);
    } else {
        // Nothing to open for the other units; the handle must not look usable.
        if (hConnect != nullptr)
            *hConnect = kNotConnected;
        // A known model without an open operation answers 0 although its handle is -1000, so a
        // caller must look at the handle as well as the reply.
        reply = unit != nullptr ? 0 : kNotConnected;
    }
    TraceWrite("QXUSBConnect", reply, QX_TRACE_EXIT);
    return reply;
}

// ---- downloads ----------------------------------------------------------------------------

extern "C" QXAPI QX_Reply QXDownloadFirmware(SHORT hConnect, HWND hWnd, const char *Path, QXPROGRESSPROC Progress) {
    return QxFrame("QXDownloadFirmware", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        // A driver operation takes precedence and is called without the network index; the service
        // operation is used only when the unit has no driver operation.
        if (auto download = QxOpOf(c, &QxUnitOps::downloadFirmware))
            return QxDriverAnswer(QxCallUnitOp(download, hWnd, Path, Progress));
        return QxServiceCall(c, &QxServiceOps::downloadFirmware, c.netIndex, hWnd, Path, Progress);
    });
}

extern "C" QXAPI QX_Reply QXDownloadDVKModule(SHORT hConnect, const char *Path, int32_t Value, LPSTR Text,
                                              QXPROGRESSPROC Progress) {
    return QxFrame("QXDownloadDVKModule", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::downloadDVKModule, c.netIndex, Path, Value, Text, Progress);
    });
}

// ---- serial line ----------------------------------------------------------------------------

extern "C" QXAPI QX_Reply QXRS232Configuration(SHORT QxUnit, int32_t V1, int32_t V2, int32_t V3, int32_t V4,
                                               int32_t V5, int32_t V6) {
    TraceWrite("QXRS232Configuration", QxUnit, QX_TRACE_ENTRY);
    // Zero and negative numbers are stopped before the cast, which would turn -1 into 65535 and
    // look that up as a model.
    const QxModelRecord *unit = QxUnit > 0 ? QxModelFor(static_cast<uint16_t>(QxUnit)) : nullptr;
    const auto *op = unit != nullptr && unit->service != nullptr && unit->service->rs232Configuration.call != nullptr
                         ? &unit->service->rs232Configuration
                         : nullptr;
    int32_t reply;
    // The order of the cases sets the answer: an unknown unit gives -1000, a known one without the
    // operation gives 0, and only a unit that has the operation makes the embedded driver bind. If
    // that binding fails, the operation is not called and -17 is returned.
    if (unit == nullptr)
        reply = kNotConnected;
    else if (op == nullptr)
        reply = 0;
    else if (unit->embeddedIndex >= 0 && !EmbeddedBound(static_cast<int16_t>(unit->code)))
        reply = kLibraryMissing;
    else
        reply = QxTranslateForModel(unit->code, op->call(V1, V2, V3, V4, V5, V6));
    TraceWrite("QXRS232Configuration", reply, QX_TRACE_EXIT);
    return reply;
}

// ---- history counters -------------------------------------------------------------------

namespace {

// The model's history command with the API's reply rules: translated by
// the frame for the drivers, final for the network clients.
QxAnswer HistoryCommand(QxFrameCall &c, HWND hWnd, int32_t Type, void *Record) {
    // Cut to 16 bits before the check below, so 65537 arrives as 1 and passes as type 1.
    const auto type = static_cast<int16_t>(Type);
    auto *record = static_cast<uint8_t *>(Record);
    if (auto history = QxOpOf(c, &QxUnitOps::historyCommand))
        return QxDriverAnswer(QxCallUnitOp(history, hWnd, type, record));
    // Tested ahead of the type, so a unit without this operation is answered as unhandled and not
    // with -60.
    if (QxServiceOpOf(c, &QxServiceOps::historyCommand) == nullptr)
        return QxUnhandled();
    // Models with this flag accept only types 1 and 2 on the service route. The driver route above
    // passes the type on unchecked.
    if (c.unit->Has(kModelHistoryReadOrClear) && type != 1 && type != 2)
        return QxFinalReply(kBadHistoryType);
    return QxServiceCall(c, &QxServiceOps::historyCommand, c.netIndex, &QxSharingConnection, hWnd, type, record);
}

// Copied with memcpy because an offset need not be aligned for a 32-bit read. The caller must keep
// offset + 4 within the record, so 56 is the last usable offset in a 60-byte one.
int32_t Counter(const uint8_t *record, size_t offset) {
    int32_t v;
    memcpy(&v, record + offset, sizeof v);
    return v;
}

// Writes one field of the caller's record, only when it lies inside the
// size the caller gave.
void Put(QX_UNIT_HISTORY *h, size_t field, int32_t value) {
    // A field counts only when all 4 of its bytes fit: with size 124, offset 120 is written and
    // 121 is not. The sign test must come before the cast, which would turn a negative size into a
    // huge one.
    if (h->size >= 0 && field + sizeof value <= static_cast<size_t>(h->size))
        memcpy(reinterpret_cast<uint8_t *>(h) + field, &value, sizeof value);
}

// Adds up to six counters whose offsets are listed in from. An offset of 0 ends the list, which is
// possible because the record starts with its size word, not a counter. The list 4, 8, 0 thus
// gives the counter at 4 plus the one at 8. The 64-bit total keeps the additions from overflowing;
// the return narrows it to 32 bits.
int32_t Sum(const uint8_t *record, const uint8_t *from) {
    int64_t sum = 0;
    for (int i = 0; i < 6 && from[i] != 0; ++i)
        sum += Counter(record, from[i]);
    return static_cast<int32_t>(sum);
}

// The moves of a layout; a move that waits for a longer delivery reads the
// record's size word as the read left it.
void Move(QX_UNIT_HISTORY *h, const uint8_t *record, std::span<const QxHistoryMove> moves) {
    int16_t delivered;
    memcpy(&delivered, record, sizeof delivered);
    // The limit is exclusive: with deliveredAbove 40, a delivered size of 40 skips the move and 41
    // makes it. A skipped move leaves the caller's field as it was, and a limit of 0 makes the
    // move unconditional.
    for (const QxHistoryMove &m : moves)
        if (m.deliveredAbove == 0 || delivered > m.deliveredAbove)
            Put(h, m.field, Sum(record, m.from));
}

// Day, month and year of the first power-on: bytes 24 and 25, 16 bits at 26,
// each widened with its sign.
void PutDate(QX_UNIT_HISTORY *h, const uint8_t *record) {
    // The date is written as a whole or not at all: a shorter caller record gets no part of it and
    // no trace line.
    if (h->size < kHistoryWithDate)
        return;
    int16_t year;
    memcpy(&year, record + 26, sizeof year);
    Put(h, kHistFirstDay, static_cast<int8_t>(record[24]));
    Put(h, kHistFirstMonth, static_cast<int8_t>(record[25]));
    Put(h, kHistFirstYear, year);
    TraceText("QXUnitHistory() - sHistory->first_power_on_day = %d, sHistory->first_power_on_month = %d, "
              "sHistory->first_power_on_year = %d",
              static_cast<int8_t>(record[24]), static_cast<int8_t>(record[25]), year);
}

// A firmware that keeps its version text (the QX170's) tells which MICR
// counters it keeps and whether it dates its first power-on.
void FirmwareRules(QX_UNIT_HISTORY *h, const uint8_t *record, const char *version) {
    // Keeps a null pointer away from strtod and from the character tests below.
    const char *text = version != nullptr ? version : "";
    // strtod stops at the first character that does not belong to the number, so trailing text
    // does not matter. With 3 at offset 24 and 5 at offset 28, version 1.38 or later stores 5 in
    // both fields, while an older one stores 3 for CMC7 and 3 + 5 = 8 for MICR.
    if (strtod(text, nullptr) >= 1.38) {
        Put(h, kHistMicrErr, Counter(record, 28));
        Put(h, kHistCmc7Err, Counter(record, 28));
    } else {
        Put(h, kHistCmc7Err, Counter(record, 24));
        Put(h, kHistMicrErr, Counter(record, 24) + Counter(record, 28));
    }
    // This goes by characters, not by the number: "1.50" and "3.00" are dated, "1.38" and "2.90"
    // are not. The test of text[1] makes sure that text[2] still lies within the string or on its
    // terminator.
    const bool dated = text[0] >= '3' || (text[0] == '1' && text[1] != '\0' && text[2] >= '5');
    if (dated)
        PutDate(h, record);
}

}  // namespace

extern "C" QXAPI QX_Reply QXHistoryCommand(SHORT hConnect, HWND hWnd, int32_t Type, void *Record) {
    // The caller's record goes on as it is: unlike QXUnitHistory, this sets no size word and moves
    // no counters.
    return QxFrame("QXHistoryCommand", hConnect, hConnect,
                   [&](QxFrameCall &c) -> QxAnswer { return HistoryCommand(c, hWnd, Type, Record); });
}

extern "C" QXAPI QX_Reply QXUnitHistory(SHORT hConnect, HWND hWnd, QX_UNIT_HISTORY *History) {
    return QxFrame("QXUnitHistory", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        // This can differ from c.unit behind a NetPod; the record size and the layout are then
        // taken from the unit found here.
        const QxModelRecord *unit = QxUnitRecord(c.model, c.record->NetModel);
        const size_t size = unit != nullptr ? unit->historySize : 0;
        if (size == 0) {
            // A unit behind a NetPod that the client does not know has no record.
            return unit != nullptr ? QxNoOperation(c.model) : QxUnhandled();
        }
        // Checked after the size, so a known unit without a history record gives its no-operation
        // answer even when History is null.
        if (History == nullptr)
            return QxFinalReply(kNotConnected);
        // Zeroed so that counters the read does not deliver come out as 0.
        uint8_t record[kHistoryRecordMax] = {};
        // The first two bytes tell the history command how large the record is. Move reads the
        // same word afterwards as the delivered length, so nothing may change it in between.
        const auto sizeWord = static_cast<int16_t>(size);
        memcpy(record, &sizeWord, sizeof sizeWord);
        const QxAnswer answer = HistoryCommand(c, hWnd, 1, record);
        // A failed read returns before History has been touched.
        if (answer.reply != 0)
            return answer;
        // A unit behind a NetPod reads as its family's direct model, the
        // firmware's own rules apart.
        const QxHistoryLayout *layout = unit == c.unit ? unit->layout->history : unit->layout->historyBehindNetPod;
        // The read itself worked, so the answer is 0, but the caller's fields stay unchanged.
        if (layout == nullptr)
            return QxFinalReply(0);
        const bool byFirmware = layout->firmwareVersion != nullptr;
        if (byFirmware)
            TraceText("QXUnitHistory() - hQx170.doc_cmc7_err = %#x", Counter(record, 24));
        // Runs before FirmwareRules, whose MICR and CMC7 values must replace whatever a move has
        // put in those fields.
        Move(History, record, layout->moves);
        // With a firmware version the rules decide on the date themselves; the layout's dated flag
        // is consulted only without one.
        if (byFirmware)
            FirmwareRules(History, record, layout->firmwareVersion());
        else if (layout->dated)
            PutDate(History, record);
        return QxFinalReply(0);
    });
}

// ---- calls through the calibration service library -------------------------------------

namespace {

using ScannerCalibration2Fn = int32_t (*)(int32_t model, HWND hWnd, int16_t Type, int32_t Extra);
using CISCompensationFn = int32_t (*)(int32_t model, HWND hWnd, int16_t Parameter, void *Buffer1, void *Buffer2,
                                      int32_t Value);
using CISCompensationExFn = int32_t (*)(int32_t model, HWND hWnd, int16_t Parameter, void *Buffer1, void *Buffer2,
                                        int32_t Value, int32_t S1, int32_t S2, int32_t S3, int32_t S4);
using ReadFlashFn = int32_t (*)(int32_t model, uint8_t Value8, int16_t Value16, void *Buffer1, void *Buffer2);
using WriteFlashFn = int32_t (*)(int32_t model, uint8_t Value8, int16_t Value16, void *Buffer1, void *Buffer2,
                                 int32_t Count);
using SendTestFn = int32_t (*)(int32_t model, uint8_t Command, int16_t *Words, int16_t Count);
using ReadTestFn = int32_t (*)(int32_t model, uint8_t Command, uint8_t *Buffer, int16_t *Size);

// The cast is unchecked, so the name and Fn must agree on parameters and return type. Callers
// compare the result with null and give the outcome to ThroughService as bound.
template <class Fn>
Fn ServiceEntry(const char *name) {
    return reinterpret_cast<Fn>(QxLibraryEntry(QxLib::DvkService, name));
}

// Whether the call's unit goes through the library, and which of its
// entries it has.
bool ThroughLibrary(const QxFrameCall &c) { return QxServiceOpOf(c, &QxServiceOps::reopen) != nullptr; }
bool Has(const QxFrameCall &c, QxModelFlag flag) { return c.unit != nullptr && c.unit->Has(flag); }

// The library drives the unit with its own copy of the driver: ours lets
// go of the unit for the call and takes it again afterwards.  A unit that
// does not open again leaves the record not connected, and that failure is
// the answer.
template <class Call>
QxAnswer ThroughService(QxFrameCall &c, bool bound, Call &&call) {
    // Settled before the unit is released, so a missing entry leaves the connection as it was.
    if (!bound)
        return QxDriverReply(kLibraryMissing);
    // letGo and reopen are called without a test, so a unit that comes here needs both.
    // ThroughLibrary checks reopen; the flash and test-command exports go by kModelLibraryTests
    // instead.
    const QxServiceOps &ops = *c.unit->service;
    ops.letGo.call();
    const int32_t reply = call();
    // Opened again even when the call failed, since the unit would otherwise stay released while
    // its record says connected.
    const int32_t reopen = ops.reopen.call();
    if (!Opened(reopen)) {
        QxWriteCallRecord(c, [](ConnectionRecord &r) {
            r.Connected = kRecordClosed;
            r.OpenCount = 0;
        });
        return QxDriverReply(reopen);
    }
    // Reported only once the unit is open again; a failed call also skips the reload below.
    if (reply != 0)
        return QxDriverReply(reply);
    // Later images use the new calibration.
    if (ops.reloadCompensation.call != nullptr)
        ops.reloadCompensation.call();
    // A reopen reply of 5 or 14 ends here as 0: the caller learns that the call succeeded, not how
    // the unit came back.
    return QxFinalReply(0);
}

}  // namespace

extern "C" QXAPI QX_Reply QXScannerCalibration2(SHORT hConnect, HWND hWnd, int32_t Type, int32_t Extra) {
    const auto type = static_cast<int16_t>(Type);
    return QxFrame("QXScannerCalibration2", Extra, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (ThroughLibrary(c)) {
            auto entry = ServiceEntry<ScannerCalibration2Fn>("DvkScannerCalibration2");
            return ThroughService(c, entry != nullptr, [&] { return entry(c.model, hWnd, type, Extra); });
        }
        // Extra does not reach this route; only the library entry above receives it.
        const QxAnswer answer = QxServiceCall(c, &QxServiceOps::scannerCalibration, hWnd, type);
        // The single-pass client's reply to this one comes in the QX120's terms.
        if (c.unit != nullptr && c.unit->link == QxLink::NetPod && answer.kind == QxAnswerKind::Final)
            return QxFinalReply(ConvertiReply_Qx120(answer.reply));
        return answer;
    });
}

extern "C" QXAPI QX_Reply QXScannerCalibration(SHORT hConnect, HWND hWnd, int32_t Type) {
    TraceWrite("QXScannerCalibration", 0, QX_TRACE_ENTRY);
    // Stands in for the Extra that callers of this shorter form cannot give.
    return QXScannerCalibration2(hConnect, hWnd, Type, -1);
}

extern "C" QXAPI QX_Reply QXCISCompensationEx(SHORT hConnect, HWND hWnd, int32_t Parameter, void *Buffer1,
                                              void *Buffer2, int32_t Value) {
    const auto parameter = static_cast<int16_t>(Parameter);
    return QxFrame("QXCISCompensationEx", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (!ThroughLibrary(c))
            return QxNoOperation(c.model);
        // Only models with this flag get the entry that takes the four Sampldoc309 values; the
        // others use the shorter entry, and the stored values have no effect on them.
        if (Has(c, kModelCompensationEx)) {
            auto entry = ServiceEntry<CISCompensationExFn>("QxCISCompensationEx");
            QxSampldoc309 &s = QxSampldoc309Values();
            // The values are loaded inside the call, after the unit has been released, so the
            // library gets what is stored at that moment.
            return ThroughService(c, entry != nullptr, [&] {
                return entry(c.model, hWnd, parameter, Buffer1, Buffer2, Value, s.v[0].load(), s.v[1].load(),
                             s.v[2].load(), s.v[3].load());
            });
        }
        auto entry = ServiceEntry<CISCompensationFn>("QxCISCompensation");
        return ThroughService(c, entry != nullptr,
                              [&] { return entry(c.model, hWnd, parameter, Buffer1, Buffer2, Value); });
    });
}

extern "C" QXAPI QX_Reply QXCISCompensation(SHORT hConnect, HWND hWnd, int32_t Parameter, void *Buffer1,
                                            void *Buffer2) {
    TraceWrite("QXCISCompensation", 0, QX_TRACE_ENTRY);
    return QXCISCompensationEx(hConnect, hWnd, Parameter, Buffer1, Buffer2, -1);
}

extern "C" QXAPI QX_Reply QXReadFlashScannerData(SHORT hConnect, int32_t Value8, int32_t Value16, void *Buffer1,
                                                 void *Buffer2) {
    const auto v8 = static_cast<uint8_t>(Value8);
    return QxFrame("QXReadFlashScannerData", v8, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        // The library flag is tested first: a unit with both flags reads through the library.
        // Without it, kModelRefusesFlashRead makes the answer -1000 where other units give the
        // no-operation answer.
        if (Has(c, kModelLibraryTests)) {
            auto entry = ServiceEntry<ReadFlashFn>("QXReadFlashScannerData");
            return ThroughService(c, entry != nullptr, [&] {
                return entry(c.model, v8, static_cast<int16_t>(Value16), Buffer1, Buffer2);
            });
        }
        if (Has(c, kModelRefusesFlashRead))
            return QxFinalReply(kNotConnected);
        return QxNoOperation(c.model);
    });
}

extern "C" QXAPI QX_Reply QXWriteFlashScannerData(SHORT hConnect, int32_t Value8, int32_t Value16, void *Buffer1,
                                                  void *Buffer2, int32_t Count) {
    return QxFrame("QXWriteFlashScannerData", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (!Has(c, kModelLibraryTests))
            return QxNoOperation(c.model);
        auto entry = ServiceEntry<WriteFlashFn>("QXWriteFlashScannerData");
        return ThroughService(c, entry != nullptr, [&] {
            // Value8 and Value16 are cut to 8 and 16 bits, so 0x1234 as Value8 arrives as 0x34;
            // Count goes through whole.
            return entry(c.model, static_cast<uint8_t>(Value8), static_cast<int16_t>(Value16), Buffer1, Buffer2, Count);
        });
    });
}

extern "C" QXAPI QX_Reply QXSendTestCommand(SHORT hConnect, int32_t Command, SHORT *Words, int32_t Count) {
    const auto command = static_cast<uint8_t>(Command);
    return QxFrame("QXSendTestCommand", command, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (!Has(c, kModelLibraryTests))
            return QxNoOperation(c.model);
        auto entry = ServiceEntry<SendTestFn>("QXSendTestCommand");
        // Count is narrowed to 16 bits and must fit them: 65537 would arrive as 1.
        return ThroughService(c, entry != nullptr,
                              [&] { return entry(c.model, command, Words, static_cast<int16_t>(Count)); });
    });
}

extern "C" QXAPI QX_Reply QXReadDataTestCommand(SHORT hConnect, int32_t Command, BYTE *Buffer, SHORT *Size) {
    const auto command = static_cast<uint8_t>(Command);
    return QxFrame("QXReadDataTestCommand", command, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (!Has(c, kModelLibraryTests))
            return QxNoOperation(c.model);
        auto entry = ServiceEntry<ReadTestFn>("QXReadDataTestCommand");
        // The service counts the room in 16 unsigned bits: a negative room
        // is none, not a large one.
        SHORT none = 0;
        // A size of -1 would read as 65535 bytes of room, so the service gets a pointer to a local
        // 0 instead. A null Size is passed on as null.
        SHORT *room = Size != nullptr && *Size < 0 ? &none : Size;
        const QxAnswer answer =
            ThroughService(c, entry != nullptr, [&] { return entry(c.model, command, Buffer, room); });
        // Copies back what the service left in the substitute, so a negative size becomes at least
        // 0 even if the entry was missing. The substitute is chosen only for a non-null Size, so
        // no further test is needed.
        if (room == &none)
            *Size = none;
        return answer;
    });
}

// ---- plain values ----------------------------------------------------------------------------

extern "C" QXAPI QX_Reply QXSetSampldoc309Values(int32_t V1, int32_t V2, int32_t V3, int32_t V4) {
    TraceWrite("QXSetSampldoc309Values", 0, QX_TRACE_ENTRY);
    // Takes no handle: the values belong to no connection and stay until the next call here.
    QxSampldoc309 &s = QxSampldoc309Values();
    s.v[0].store(V1);
    s.v[1].store(V2);
    s.v[2].store(V3);
    s.v[3].store(V4);
    return 0;
}

extern "C" QXAPI QX_Reply QXEnableImageCorrection(SHORT hConnect, int32_t Ignored1, int32_t Ignored2) {
    (void)Ignored1;
    (void)Ignored2;
    // The handle still passes through the frame although both numbers are ignored, so the answer
    // depends on the connection's model.
    return QxFrame("QXEnableImageCorrection", 0, hConnect,
                   [&](QxFrameCall &c) -> QxAnswer { return QxNoOperation(c.model); });
}

extern "C" QXAPI QX_Reply QXSetConfiguration(int32_t Ignored1, int32_t Ignored2, int32_t Ignored3) {
    (void)Ignored1;
    (void)Ignored2;
    (void)Ignored3;
    // Succeeds without a frame or a handle, so this 0 says nothing about a unit.
    return 0;
}

// The frame every dispatching export runs: entry trace, the record of
// hConnect, its model record, the driver call, the model's reply table,
// exit trace.  An export names the operation of the model record's table
// and hands over its arguments:
//
//     return QxFrame("QXReset", hConnect, hConnect, [&](QxFrameCall &c) {
//         return QxDocCall(c, &QxDocOps::reset, QxDocUnitOf(c), hWnd, type);
//     });
//
// A stored model without the operation answers 0; an unknown code -1000.
#ifndef QX_FRAME_H
#define QX_FRAME_H

#include <cstdint>
#include <string>
#include <type_traits>

#include "QxConnectionTable.h"

// What a dispatching export sees of its connection.  record is a copy of
// the table's record taken at entry (another thread may connect, close or
// run documents on the same handle meanwhile); fields are written back
// through QxWriteCallRecord.
struct QxFrameCall {
    int16_t hConnect;
    const ConnectionRecord *record;  // points at snapshot
    uint16_t model;      // the record's stored Model
    const QxModelRecord *unit;  // its model record; null for an unknown code
    int16_t netIndex;    // hConnect - 16 (network units)
    bool isNetworkSlot;  // hConnect >= 16
    ConnectionRecord snapshot;
};

// Writes fields of the call's record in the table and in the call's copy.
template <class F>
inline void QxWriteCallRecord(QxFrameCall &call, F &&write) {
    QxWriteRecord(call.hConnect, call.model, write);
    write(call.snapshot);
}

enum class QxAnswerKind {
    Driver,    // a driver reply: translated with the model's table when not 0
    Final,     // already an API reply (checks made in the API, stored replies)
    Unhandled  // the export has no case for this model: -1000
};

struct QxAnswer {
    QxAnswerKind kind;
    int32_t reply;
};

inline QxAnswer QxDriverReply(int32_t reply) { return {QxAnswerKind::Driver, reply}; }
inline QxAnswer QxFinalReply(int32_t reply) { return {QxAnswerKind::Final, reply}; }
inline QxAnswer QxUnhandled() { return {QxAnswerKind::Unhandled, -1000}; }
// For an export that has no meaning for the record's model: 0 without
// input or output for a stored model code, -1000 for anything else.
inline QxAnswer QxNoOperation(uint16_t storedModel) {
    return QxModelFor(storedModel) != nullptr ? QxFinalReply(0) : QxUnhandled();
}

using QxDispatchFn = QxAnswer (*)(QxFrameCall &call, void *context);

// The frame itself; exports call QxFrame below.  entryValue goes on the
// entry line.  Catches every exception: std::bad_alloc answers
// kReplyOutOfMemory, anything else kReplySystemError.
// argumentLine: the export's argument line (kind 3), null when it has none.
int32_t QxRunFrame(const char *exportName, int32_t entryValue, const char *argumentLine, int32_t hConnect,
                   QxDispatchFn dispatch, void *context) noexcept;

// What a few exports write on entry beyond the plain frame: an entry line
// that opens a new trace file, and several argument lines (empty ones are
// left out).
struct QxFrameEntry {
    bool newTraceFile = false;
    const char *const *lines = nullptr;
    int nLines = 0;
};
int32_t QxRunFrameEntry(const char *exportName, int32_t entryValue, const QxFrameEntry &entry, int32_t hConnect,
                        QxDispatchFn dispatch, void *context) noexcept;

template <class F>
inline int32_t QxFrameWithEntry(const char *exportName, int32_t entryValue, const QxFrameEntry &entry,
                                int32_t hConnect, F &&cases) noexcept {
    return QxRunFrameEntry(
        exportName, entryValue, entry, hConnect,
        [](QxFrameCall &call, void *context) { return (*static_cast<std::remove_reference_t<F> *>(context))(call); },
        &cases);
}

template <class F>
inline int32_t QxFrame(const char *exportName, int32_t entryValue, int32_t hConnect, F &&cases) noexcept {
    return QxRunFrame(
        exportName, entryValue, nullptr, hConnect,
        [](QxFrameCall &call, void *context) { return (*static_cast<std::remove_reference_t<F> *>(context))(call); },
        &cases);
}

// The same for an export with several inputs: argumentLine is what
// QxArgumentLine made.
template <class F>
inline int32_t QxFrameWithArguments(const char *exportName, int32_t entryValue, const std::string &argumentLine,
                                    int32_t hConnect, F &&cases) noexcept {
    return QxRunFrame(
        exportName, entryValue, argumentLine.empty() ? nullptr : argumentLine.c_str(), hConnect,
        [](QxFrameCall &call, void *context) { return (*static_cast<std::remove_reference_t<F> *>(context))(call); },
        &cases);
}

// QX31 document rule: after a QXDocHandle whose reply was neither 0 nor 7
// (double leafing, the document was still processed) the codeline and
// image reads answer that reply at once, without reaching the driver.
inline bool QxQx31DocumentFailed(const QxFrameCall &call, int32_t *reply) {
    int32_t last = call.record->LastDocReply;
    if (call.unit == nullptr || !call.unit->Has(kModelKeepsDocReply) || last == 0 || last == 7)
        return false;
    *reply = last;
    return true;
}

// The call's model's operation of the record, null when it has none.
template <class Fn>
inline QxUnitOp<Fn> QxOpOf(const QxFrameCall &call, QxUnitOp<Fn> QxUnitOps::*op) {
    return call.unit != nullptr ? call.unit->ops.*op : nullptr;
}

// A unit driven by one of the embedded driver libraries (121, 221, 600),
// whose entries share one argument line per operation.
inline bool QxEmbeddedUnit(const QxFrameCall &call) { return call.unit != nullptr && call.unit->embeddedIndex >= 0; }

// The model's translation of a driver reply (999 unchanged, 171 widened from
// 16 bits first); used by the frame and by the connect calls.
int32_t QxTranslateForModel(uint16_t storedModel, int32_t driverReply);

// Argument line of an export with several inputs: "name(args)", formatted
// only while tracing is on (empty otherwise).
std::string QxArgumentLine(const char *exportName, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The frame's own reply for a handle that reaches no unit, and for every
// call once the kit is going (exit or unload).
constexpr int32_t kReplyNotConnected = -1000;
// Replies the frame makes when a body throws.
constexpr int32_t kReplyOutOfMemory = -1;
constexpr int32_t kReplySystemError = -1;

#endif // QX_FRAME_H

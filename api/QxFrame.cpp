// The export frame and the reply translation by model.
#include "QxFrame.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "services/QxStartup.h"
#include "services/QxTrace.h"

// Runs an export's body between an entry and an exit trace line and turns its answer, or an
// exception, into one reply code. QxRunFrame wraps its single argument line in a QxFrameEntry for
// QxRunFrameEntry, which copies the connection's record, fills the QxFrameCall from that copy and
// calls dispatch. The answer's kind then decides whether the model's reply table is applied.
int32_t QxTranslateForModel(uint16_t storedModel, int32_t reply) {
    const QxModelRecord *m = QxModelFor(storedModel);
    return m != nullptr ? m->Translate(reply) : reply;
}

int32_t QxRunFrame(const char *exportName, int32_t entryValue, const char *argumentLine, int32_t hConnect,
                   QxDispatchFn dispatch, void *context) noexcept {
    QxFrameEntry entry;
    entry.lines = &argumentLine;
    entry.nLines = argumentLine != nullptr ? 1 : 0;
    return QxRunFrameEntry(exportName, entryValue, entry, hConnect, dispatch, context);
}

int32_t QxRunFrameEntry(const char *exportName, int32_t entryValue, const QxFrameEntry &entry, int32_t hConnect,
                        QxDispatchFn dispatch, void *context) noexcept {
    // Refused once the kit is going: nothing is touched, not even the trace.
    const QxHostCallScope inside;
    if (!inside.entered)
        return kReplyNotConnected;
    // Stands when no snapshot can be taken for hConnect: dispatch is skipped, but the exit line is
    // still written.
    int32_t reply = kReplyNotConnected;
    try {
        if (entry.newTraceFile)
            TraceWriteNewFile(1, exportName, entryValue, QX_TRACE_ENTRY);
        else
            TraceWrite(exportName, entryValue, QX_TRACE_ENTRY);
        for (int i = 0; i < entry.nLines; ++i)
            if (entry.lines[i] != nullptr && entry.lines[i][0] != '\0')
                TraceWrite(entry.lines[i], 0, QX_TRACE_TEXT);
        QxFrameCall call{};
        if (QxConnectedSnapshot(hConnect, &call.snapshot)) {
            call.hConnect = static_cast<int16_t>(hConnect);
            call.record = &call.snapshot;
            call.model = call.snapshot.Model;
            call.unit = QxModelFor(call.model);
            call.isNetworkSlot = call.hConnect >= kNetworkSlotBase;
            // Means something only when isNetworkSlot is set: handle 18 gives 2, while handle 3
            // gives -13.
            call.netIndex = static_cast<int16_t>(call.hConnect - kNetworkSlotBase);
            QxAnswer answer = dispatch(call, context);
            switch (answer.kind) {
            case QxAnswerKind::Driver:
                reply = call.unit != nullptr ? call.unit->Translate(answer.reply) : answer.reply;
                break;
            case QxAnswerKind::Final:
                // Left untranslated, so an export that wraps another export's reply as Final does
                // not translate it twice.
                reply = answer.reply;
                break;
            case QxAnswerKind::Unhandled:
                reply = -1000;
                break;
            }
        }
    } catch (const std::bad_alloc &) {
        // Must precede the catch-all, which would otherwise take this case too.
        reply = kReplyOutOfMemory;
    } catch (...) {
        reply = kReplySystemError;
    }
    TraceWrite(exportName, reply, QX_TRACE_EXIT);
    QxHostCallsAtExit();
    return reply;
}

std::string QxArgumentLine(const char *exportName, const char *format, ...) {
    if (!QxTraceIsOn())
        return std::string();
    char arguments[QX_TRACE_LINE_BUFFER];
    va_list args;
    va_start(args, format);
    // Longer arguments are cut to the buffer, terminator included; the name and brackets are added
    // afterwards and are never cut.
    vsnprintf(arguments, sizeof arguments, format, args);
    va_end(args);
    return std::string(exportName) + "(" + arguments + ")";
}

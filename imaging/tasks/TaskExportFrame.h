// The frame every image export runs in: enter and exit trace lines, the
// exit labelled with the number of an early exit, and no exception across
// the C boundary.
#pragma once

#include <cstdio>
#include <new>

#include "Dib.h"
#include "services/QxLibraries.h"
#include "services/QxTrace.h"

// Exit line of an export: its name, or the name with the number of an
// early exit, or a label of its own.
struct ExitLabel {
    int number = 0;
    const char *fixed = nullptr;
    int32_t Early(int n, int32_t reply) {
        number = n;
        return reply;
    }
};

template <class F>
inline int32_t RunExport(const char *name, int32_t entryValue, F &&body) noexcept {
    TraceWrite(name, entryValue, QX_TRACE_ENTRY);
    ExitLabel label;
    int32_t rc;
    try {
        rc = body(label);
    } catch (const std::bad_alloc &) {
        rc = qx::img::kReplyNoMemory;
    } catch (...) {
        rc = qx::img::kReplyNoMemory;
    }
    if (label.fixed) {
        TraceWrite(label.fixed, rc, QX_TRACE_EXIT);
    } else if (label.number) {
        char text[96];
        std::snprintf(text, sizeof text, "%s %d", name, label.number);
        TraceWrite(text, rc, QX_TRACE_EXIT);
    } else {
        TraceWrite(name, rc, QX_TRACE_EXIT);
    }
    return rc;
}

inline bool PixkitHas(const char *entry) {
    return QxLibraryModule(QxLib::Pixkit) && QxLibraryEntry(QxLib::Pixkit, entry);
}

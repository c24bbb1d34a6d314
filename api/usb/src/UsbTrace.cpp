#include "UsbTrace.h"

#include "services/QxTrace.h"

#include <cstdarg>
#include <cstdio>

// Weak, so that the layer's own test program links without the core; in
// libQxApi.so the core's trace writer is always there.
#pragma weak TraceText
#pragma weak QxTraceIsOn

namespace qxusb {

void trace(const char *format, ...) {
    if (!TraceText || !QxTraceIsOn || !QxTraceIsOn()) return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    TraceText("%s", line);
}

}  // namespace qxusb

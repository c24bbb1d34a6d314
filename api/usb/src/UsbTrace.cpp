/*
 * Formats one message of the USB layer, cut to 511 characters, and passes it on while tracing is
 * on.
 */
#include "UsbTrace.h"

#include "services/QxTrace.h"

#include <cstdarg>
#include <cstdio>

namespace qxusb {

void trace(const char *format, ...) {
    if (!QxTraceIsOn()) return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The finished text goes through "%s" so that percent signs in it are not read as conversions.
    TraceText("%s", line);
}

}  // namespace qxusb

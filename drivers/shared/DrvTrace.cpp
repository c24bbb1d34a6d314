#include "DrvTrace.h"

#include <cstdio>

#include "services/QxTrace.h"

// Weak, so that a driver's own tests link without the core.
#pragma weak TraceText
#pragma weak QxTraceIsOn

void DrvTraceV(const char *format, va_list args) {
    if (!TraceText || !QxTraceIsOn || !QxTraceIsOn())
        return;
    char line[512];
    vsnprintf(line, sizeof line, format, args);
    TraceText("%s", line);
}

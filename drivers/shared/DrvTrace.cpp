/*
 * Cuts a driver's trace line to 511 characters and passes it on.
 */
#include "DrvTrace.h"

#include <cstdio>

#include "services/QxTrace.h"

void DrvTraceV(const char *format, va_list args) {
    if (!QxTraceIsOn())
        return;
    char line[512];
    vsnprintf(line, sizeof line, format, args);
    TraceText("%s", line);
}

// One trace line of a driver, formatted only while tracing is on.
#pragma once

#include <cstdarg>

void DrvTraceV(const char *format, va_list args);

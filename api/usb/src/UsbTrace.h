// Trace lines of the USB layer go through one function, so that the
// layer writes exactly the free-text lines the drivers' traces expect.
#pragma once

namespace qxusb {
void trace(const char *format, ...);
}

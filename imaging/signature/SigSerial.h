// Drivers register where the serial number of their unit can be read, so
// that the key setting can put it into the blocks' information bytes.
#pragma once

#include <cstddef>

using SigSerialSource = void (*)(char *out, size_t capacity);

// Slots: 0 QX31, 1 QX120 over USB, 5 QX170, 9 QX6xx.
void SigRegisterSerialSource(int slot, SigSerialSource source);

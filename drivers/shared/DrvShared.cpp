#include "DrvShared.h"

#include <atomic>

#include "QxWin.h"

extern "C" uint8_t ComputeXorChecksum(const uint8_t *bytes, int32_t length)
{
    uint8_t sum = 0;
    if (bytes == nullptr)
        return 0;
    for (int32_t i = 0; i < length; ++i)
        sum ^= bytes[i];
    return sum;
}

namespace {
std::atomic<int64_t> g_elapsedMark{0};
}

extern "C" void StartElapsedTime(void)
{
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    g_elapsedMark.store(now.QuadPart, std::memory_order_relaxed);
}

extern "C" int64_t GetElapsedTime(void)
{
    LARGE_INTEGER now{};
    LARGE_INTEGER freq{};
    QueryPerformanceCounter(&now);
    if (!QueryPerformanceFrequency(&freq) || freq.QuadPart <= 0)
        return 0;
    const int64_t ticks = now.QuadPart - g_elapsedMark.load(std::memory_order_relaxed);
    // Split so that a nanosecond counter cannot overflow ticks * 1000.
    return ticks / freq.QuadPart * 1000 + ticks % freq.QuadPart * 1000 / freq.QuadPart;
}

const char *DrvImageFileExtension(int16_t fileFormat)
{
    switch (fileFormat) {
    case 3: case 8: case 25: case 27: case 28: case 29:
        return "TIF";
    case 10:
        return "JPG";
    case 11:
        return "BMP";
    case 75:
        return "PNG";
    default:
        return nullptr;
    }
}

extern "C" const char *DrvInkDetectorStatusName(uint8_t code)
{
    switch (code) {
    case 20: return "PowerFault";
    case 21: return "SptWriteFault";
    case 22: return "SptChecksumError";
    case 25: return "DownloadError";
    case 26: return "FirmwareCrcError";
    case 32: return "DarkRefError";
    case 33: return "DarkFluError";
    case 34: return "NoiseError";
    case 35: return "CalibrationError";
    case 48: return "SptTimeout";
    case 49: return "SyntaxError";
    case 64: return "Ready";
    case 65: return "Busy";
    default: return "UnknownError";
    }
}

extern "C" int DrvPrintFontOfFormat(char format)
{
    switch (format) {
    case 'A': return '2';
    case 'B': return '1';
    case 'N': return '0';
    case 'a': return 'B';
    case 'b': return 'A';
    case 'n': return 0x40;
    default: return -1;
    }
}

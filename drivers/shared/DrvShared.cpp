/*
 * Small helpers for the drivers: a checksum, a millisecond stopwatch, lookups from codes to names
 * or characters, and the joining of a directory and a base name. Only the stopwatch keeps state,
 * one mark for the whole process, so a start on one thread restarts the time for all of them.
 */
#include "DrvShared.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "QxWin.h"

extern "C" uint8_t ComputeXorChecksum(const uint8_t *bytes, int32_t length)
{
    uint8_t sum = 0;
    if (bytes == nullptr)
        return 0;
    // Bytes followed by their own checksum give 0: 0x12 ^ 0x34 is 0x26, and a further 0x26 clears
    // it. A length of zero or less also gives 0.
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
    // At 10,000,000 ticks a second, 25,000,000 ticks give 2 * 1000 plus 5,000,000 * 1000 /
    // 10,000,000, which is 2500 ms.
    const int64_t ticks = now.QuadPart - g_elapsedMark.load(std::memory_order_relaxed);
    // Split so that a nanosecond counter cannot overflow ticks * 1000.
    return ticks / freq.QuadPart * 1000 + ticks % freq.QuadPart * 1000 / freq.QuadPart;
}

// An unlisted format gives null, so the result needs a check before it is used as text.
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

// The results are character codes, not numbers: 'A' gives the character '2', which is 50.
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

// Joins with forward slashes: C:\scan and img give C:/scan/img, while \\7\in\a keeps its start and
// becomes \\7\in/a before the base name is added.
extern "C" int DrvBuildPathPrefix(const char *directory, const char *baseName, char *out, size_t capacity)
{
    constexpr size_t kPrefixMax = 259;
    char dir[260] = {};
    if (directory != nullptr)
        std::snprintf(dir, sizeof dir, "%s", directory);
    size_t from = 0;
    // \\ followed by a numeric address: the address and the separator after
    // it keep their backslash form.
    if (dir[0] == '\\' && dir[1] == '\\' && dir[2] >= '0' && dir[2] <= '9') {
        from = 2;
        while ((dir[from] >= '0' && dir[from] <= '9') || dir[from] == '.')
            ++from;
        if (dir[from] == '/')
            dir[from] = '\\';
        if (dir[from] != '\0')
            ++from;
    }
    for (size_t i = from; dir[i] != '\0'; ++i)
        if (dir[i] == '\\')
            dir[i] = '/';
    const size_t len = std::strlen(dir);
    // An empty directory gives the base name alone (nothing before the
    // first character is looked at).
    const char *sep = len > 0 && dir[len - 1] != '/' ? "/" : "";
    const int n = std::snprintf(out, capacity, "%s%s%s", dir, sep, baseName != nullptr ? baseName : "");
    // snprintf returns the full length even when it had to cut, so a path that does not fit is
    // noticed here and out is emptied instead of keeping part of it.
    if (n < 0 || static_cast<size_t>(n) >= capacity || static_cast<size_t>(n) > kPrefixMax) {
        if (capacity > 0)
            out[0] = '\0';
        return 0;
    }
    return 1;
}

// QX640 / QX650 unit settings the export frame reaches: double-feed
// detection and the bitonal parameters of the runs.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Qx6xxFront.h"
#include "Qx6xxLink.h"
#include "Qx6xxRoutines.h"
#include "Qx6xxService.h"
#include "services/QxTrace.h"

namespace {

// Turns settings of a QX640 / QX650 into short byte commands and hands back the mapped reply. The
// usual path of a call is to take the busy flag (-11 when that fails), check the arguments, test
// the open count (-33 when no unit is open), send, and release the flag on the way out. The first
// calls spell this path out, while the later ones pass their check and their command to Thin. Two
// stand apart: the binarization call only fills the shared state, and the scanner calibration
// sends without flag or open test. The belt test also reads a captured signal back.
int32_t Send(const uint8_t *payload, uint16_t length)
{
    int32_t reply = 0;
    HandCsuApiErr_Qx6xx(USBQX_SetWindow_Qx6xx(Qx6xx().deviceIndex, payload, length, 0), 3, &reply);
    return reply;
}

} // namespace

void Qx6xxDoubleFeedPayload(uint8_t payload[8], int16_t type, uint16_t value, int32_t docMin, int32_t docMax)
{
    // The factors are single floats, the products are not: 80 mm at least
    // gives 75, not 76.
    constexpr double kLonger = static_cast<double>(1.05f);
    // Just under 0.95 as a double: 80 * 0.95f is 75.999..., which the cast below cuts to 75.
    constexpr double kShorter = static_cast<double>(0.95f);
    // Lengths no document has must not overflow: the sums run in 64 bits.
    const double longest = (static_cast<double>(docMax) + 4) * kLonger;
    // The longest length stays within 100 to 240; a result outside that range becomes 240. docMax
    // 200 gives 204 * 1.05 = 214, while docMax 80 gives 88.2 and therefore 240.
    const int32_t maxLen = longest > 240 || longest < 100 ? 240 : static_cast<int32_t>(longest);
    // Twice the shortened minimum less the longest length: docMin 160 gives 151, so with maxLen
    // 214 the result is 302 - 214 = 88. With docMin 80 it is 150 - 214 = -64, which the clamp
    // lifts to 10.
    const int64_t twice = 2 * static_cast<int64_t>(static_cast<double>(docMin) * kShorter) - maxLen;
    const int32_t minLen = static_cast<int32_t>(std::clamp<int64_t>(twice, 10, INT32_MAX));
    // Type 7 ignores the caller's value and fills both sensitivity bytes with FF.
    const uint16_t sensitivity = type == 7 ? 0xFFFF : value;
    const uint8_t p[8] = {0x10,
                          0x0B,
                          static_cast<uint8_t>(sensitivity),
                          static_cast<uint8_t>(sensitivity >> 8),
                          static_cast<uint8_t>(maxLen),
                          static_cast<uint8_t>(maxLen >> 8),
                          static_cast<uint8_t>(minLen),
                          static_cast<uint8_t>(minLen >> 8)};
    std::memcpy(payload, p, sizeof p);
}

// Two commands in a row: the sensor's sensitivity (with the lengths on new units), then the
// detection mode. The mode goes out only when the first command was accepted.
int32_t QX6xx_ConfigDoubleLeafingAndDocLength(HWND, int32_t type, int32_t value, int32_t docMin, int32_t docMax)
{
    Qx6xxState &s = Qx6xx();
    TraceWrite("QX6xx_ConfigDoubleLeafingAndDocLength", value, QX_TRACE_ENTRY);
    if (!Qx6xxEnterBusy())
        return -11;
    // For refusals after the busy flag was taken: it must be given back, or later calls would get
    // -11. The -11 return above does not hold the flag and so must not come through here.
    auto refuse = [](int32_t reply) {
        Qx6xxLeaveBusy();
        return reply;
    };
    if (type != 0 && type != 1 && type != 7)
        return refuse(-30);
    // The cast also turns negative values away: -1 becomes 65535 and gives -72.
    if (static_cast<uint16_t>(value) > 100)
        return refuse(-72);
    if (docMin > docMax)
        return refuse(-96);
    if (s.openCount == 0)
        return refuse(-33);
    int32_t reply = 0;
    if (s.info.model == 6500 || s.info.fwFrom4) {
        uint8_t payload[8];
        Qx6xxDoubleFeedPayload(payload, static_cast<int16_t>(type), static_cast<uint16_t>(value), docMin, docMax);
        reply = Send(payload, sizeof payload);
    } else {
        const int v = static_cast<uint16_t>(value);
        // Older units know levels, not percentages: 0-33 gives 2, 34-49 gives 3, exactly 50 gives
        // 4, 51-67 gives 5 and 68-100 gives 6. The document lengths are checked above but not sent
        // to these units.
        const uint8_t level = v == 50 ? 4 : v <= 33 ? 2 : v <= 49 ? 3 : v <= 67 ? 5 : 6;
        const uint8_t payload[5] = {0x10, 0x80, level, 0x00, 0x00};
        reply = Send(payload, sizeof payload);
    }
    if (reply == 0) {
        // Type 7 travels as mode 2; types 0 and 1 keep their number.
        const uint8_t mode = type == 1 ? 1 : type == 7 ? 2 : 0;
        const uint8_t payload[5] = {0x10, 0x20, mode, 0x00, 0x00};
        reply = Send(payload, sizeof payload);
    }
    Qx6xxLeaveBusy();
    return Qx6xxExit("QX6xx_ConfigDoubleLeafingAndDocLength", reply);
}

int32_t QX6xx_ConfigDoubleLeafing(HWND, int16_t mode)
{
    Qx6xxState &s = Qx6xx();
    TraceWrite("QX6xx_ConfigDoubleLeafing", mode, QX_TRACE_ENTRY);
    if (!Qx6xxEnterBusy())
        return -11;
    // The argument is judged before the open count, so a wrong mode gives -72 even with no unit
    // open.
    int32_t reply = mode != 0 && mode != 1 ? -72 : s.openCount == 0 ? -33 : 0;
    if (reply == 0) {
        const uint8_t payload[4] = {0x10, 0x20, static_cast<uint8_t>(mode), 0x00};
        reply = Send(payload, sizeof payload);
    }
    Qx6xxLeaveBusy();
    return Qx6xxExit("QX6xx_ConfigDoubleLeafing end", reply);
}

int32_t QX6xx_DoubleLeafingSensibility(HWND, int16_t kind, int16_t level)
{
    Qx6xxState &s = Qx6xx();
    TraceWrite("QX6xx_DoubleLeafingSensibility", level, QX_TRACE_ENTRY);
    if (!Qx6xxEnterBusy())
        return -11;
    const uint8_t l = static_cast<uint8_t>(level);
    // The tests run left to right and the first failure wins: kind, then level 1 to 6, then the
    // open count. Only the low byte of the level is tested and sent.
    int32_t reply = kind != 11 ? -30 : l < 1 || l > 6 ? -72 : s.openCount == 0 ? -33 : 0;
    if (reply == 0) {
        const uint8_t payload[4] = {0x10, 0x80, l, 0x00};
        reply = Send(payload, sizeof payload);
    }
    Qx6xxLeaveBusy();
    return Qx6xxExit("QX6xx_DoubleLeafingSensibility end", reply);
}

// Sends nothing to the unit: the three values are stored as given in the shared state, without the
// busy flag.
int32_t QX640usbSetBinarizationParameters(HWND, int16_t method, int16_t threshold, float margin)
{
    Qx6xxState &s = Qx6xx();
    if (s.openCount == 0)
        return -33;
    s.binarization.method = method;
    s.binarization.threshold = threshold;
    s.binarization.margin = margin;
    return 0;
}

// ---- belt test ---------------------------------------------------------------------------------------

int32_t WmTestCinghia_Qx6xx(uint8_t *buffer, uint32_t *length)
{
    const uint16_t h = Qx6xx().deviceIndex;
    const uint8_t capture[5] = {0x20, 0x07, 0x00, 0x00, 0x00};
    int32_t reply = 0;
    if (HandCsuApiErr_Qx6xx(USBQX_Diagnostica_Qx6xx(h, capture, sizeof capture, 1), 1, &reply) != 0)
        return reply;
    // The request sense after the capture command tells how many bytes wait in the unit; the read
    // below depends on this count.
    uint32_t captured = 0;
    const uint16_t sense = USB_ReqSense_Qx6xx(h, nullptr, nullptr, nullptr, &captured, nullptr);
    TraceText("WmTestCinghia( Reply = %d) - lenDati = %ld", sense, static_cast<long>(captured));
    // The data pipe delivers whole 512-byte blocks: a buffer smaller than
    // the capture takes as many blocks as fit.
    const uint32_t size = *length;
    // A buffer of 1000 bytes facing a capture of 4096 takes 1000 / 512 * 512 = 512 bytes. Below
    // 512 bytes of room the result is 0 and nothing is read.
    const uint32_t n = captured < size ? captured : size / 512 * 512;
    *length = n;
    if (n == 0)
        return 0;
    // The read's rounding must fit the caller's buffer.
    if (Qx6xxRoundedLength(n) > size) {
        // With 700 bytes captured and room for 800, n is 700, but a read rounded up to 1024 would
        // run past the caller's buffer. The bounce buffer takes the rounded read and n bytes are
        // copied on.
        std::vector<uint8_t> bounce(Qx6xxRoundedLength(n));
        HandCsuApiErr_Qx6xx(USBQX_FilmRead_Qx6xx(h, bounce.data(), 'F', 5, 1, 1, 0, n), 3, &reply);
        std::memcpy(buffer, bounce.data(), n);
        return reply;
    }
    HandCsuApiErr_Qx6xx(USBQX_FilmRead_Qx6xx(h, buffer, 'F', 5, 1, 1, 0, n), 3, &reply);
    return reply;
}

int32_t QX640usbTestCinghia(HWND, uint8_t *buffer, uint32_t *length)
{
    TraceWrite("QX640usbTestCinghia", 0, QX_TRACE_ENTRY);
    // Tested before the busy flag is taken, so this return has nothing to release.
    if (buffer == nullptr || length == nullptr)
        return -29;
    if (!Qx6xxEnterBusy())
        return -11;
    int32_t reply = Qx6xx().openCount == 0 ? -33 : WmTestCinghia_Qx6xx(buffer, length);
    Qx6xxLeaveBusy();
    return Qx6xxExit("QX640usbTestCinghia", reply);
}

// ---- thin settings operations: one set-window or diagnostic command each ----

namespace {

// The frame around one command: busy, the argument check, the open test.
template <class Check, class Work>
int32_t Thin(const char *name, int32_t value, Check check, Work work)
{
    TraceWrite(name, value, QX_TRACE_ENTRY);
    if (!Qx6xxEnterBusy())
        return -11;
    // The argument check comes before the open test, so a bad argument gives its own code on a
    // closed unit too. The work runs only when both passed, and the flag is released on one common
    // path.
    int32_t reply = check();
    if (reply == 0 && Qx6xx().openCount == 0)
        reply = -33;
    if (reply == 0) {
        reply = work();
    }
    Qx6xxLeaveBusy();
    return Qx6xxExit(name, reply);
}

// The reply starts at 0 and stays so unless the mapping writes another one.
int32_t Mapped(uint16_t unit)
{
    int32_t reply = 0;
    HandCsuApiErr_Qx6xx(unit, 1, &reply);
    return reply;
}

// The bytes of the braced list live only until the caller's statement ends, so the payload must be
// used up within this call. Its arguments to the link differ from those of Send, so the two are
// not interchangeable.
int32_t Window(std::initializer_list<uint8_t> payload)
{
    return Mapped(USBQX_SetWindow_Qx6xx(Qx6xx().deviceIndex, payload.begin(), static_cast<uint16_t>(payload.size()),
                                        1));
}

} // namespace

int32_t QX640usbBeep(HWND, int16_t count, int16_t on, int16_t off)
{
    // Capturing by reference is fine because Thin runs the work before it returns.
    return Thin("QX640usbBeep", count, [] { return 0; }, [&] {
        return Mapped(static_cast<uint16_t>(
            SendBeep_Qx6xx(Qx6xx().deviceIndex, static_cast<uint16_t>(count), static_cast<uint16_t>(on),
                           static_cast<uint16_t>(off))));
    });
}

int32_t QX640usbLED(HWND, int16_t led, int16_t first, int16_t second)
{
    // Through the unsigned cast a negative number is out of range as well: 0 to 7 pass, -1 becomes
    // 65535 and gives -110.
    return Thin("QX640usbLED", led, [led] { return static_cast<uint16_t>(led) > 7 ? -110 : 0; }, [&] {
        return Mapped(static_cast<uint16_t>(SendLED_Qx6xx(Qx6xx().deviceIndex, static_cast<uint16_t>(led),
                                                          static_cast<uint16_t>(first),
                                                          static_cast<uint16_t>(second))));
    });
}

int32_t QX6xx_ChangeStampPosition(HWND, char, int16_t position, char)
{
    return Thin("QX6xx_ChangeStampPosition", position, [] { return 0; },
                [position] { return Window({0x10, 0x04, 0x02, static_cast<uint8_t>(position)}); });
}

int32_t QX6xx_DisableWaitDocument(HWND, char, int16_t disable)
{
    return Thin("QX6xx_DisableWaitDocument", disable, [] { return 0; },
                [disable] { return Window({0x10, 0x04, 0x01, static_cast<uint8_t>(disable != 0 ? 1 : 0)}); });
}

int32_t QX6xx_PhotoCalibration(HWND, int16_t mode)
{
    return Thin("QX6xx_PhotosCalibration", mode, [mode] { return mode == 0 || mode == 1 ? 0 : -9; }, [mode] {
        // The modes are two different commands (10 02 and 10 04 08), not one command with a flag.
        return mode == 0 ? Window({0x10, 0x02, 0x00, 0x00}) : Window({0x10, 0x04, 0x08, 0x00});
    });
}

int32_t QX6xx_ScannerCalibration(int16_t type)
{
    // Neither the busy flag nor the open count: it runs beside other calls.
    TraceWrite("QX6xx_ScannerCalibration", type, QX_TRACE_ENTRY);
    const int32_t reply = Window({0xE0, static_cast<uint8_t>(type), static_cast<uint8_t>(type), 0x00});
    return Qx6xxExit("QX6xx_ScannerCalibration", reply);
}

int32_t QX6xx_SetTimeSampleMICR(HWND, int16_t value, int32_t time)
{
    return Thin("QX6xx_SetTimeSampleMICR", value, [] { return 0; }, [value, time] {
        const auto lo = static_cast<uint8_t>(time), hi = static_cast<uint8_t>(time >> 8);
        // Newer firmware takes the selector and the time, low byte first (300 goes out as 2C 01),
        // padded to 12 bytes. Older firmware gets the time alone, and `value` is not sent.
        if (Qx6xx().info.fwFrom4)
            return Window({0x10, 0x04, 0x04, static_cast<uint8_t>(value), lo, hi, 0, 0, 0, 0, 0, 0});
        return Window({0x10, 0x04, 0x10, lo, hi});
    });
}

int32_t QX6xx_SetTrimmerMICR(HWND, int32_t trimmer, int16_t selector)
{
    return Thin("QX6xx_SetTrimmerMICR", trimmer, [] { return 0; }, [trimmer, selector] {
        const Qx6xxModelInfo &m = Qx6xx().info;
        if (m.model == 6500 || m.fwFrom4)
            return Window({0x10, 0x04, 0x04, static_cast<uint8_t>(selector), static_cast<uint8_t>(trimmer),
                           static_cast<uint8_t>(trimmer >> 8), 0, 0});
        // Older units: the selector rides on bit 7 of the trimmer's byte.
        const auto b = static_cast<uint8_t>((trimmer & 0xFF) | (selector == 1 ? 0x80 : 0));
        // Trimmer 0x25 goes out as A5 with selector 1 and as 25 with another selector.
        return Window({0x10, 0x04, 0x04, b, 0, 0, 0, 0});
    });
}

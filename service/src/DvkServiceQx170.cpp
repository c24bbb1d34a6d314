// QX170 service routines of the library's driver instance: the scanner
// calibration (self-calibration, the 5.02 firmware swap), the test commands.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DvkServiceFirmware.h"
#include "DvkServiceInternal.h"
#include "Qx170Front.h"
#include "Qx170Link.h"
#include "services/QxTrace.h"

namespace {

uint16_t H() { return Qx170().QXHandle; }


int32_t SetWindow(const std::vector<uint8_t> &payload) {
    return SvcMapLink170(USBQX_SetWindow_Qx170(H(), payload.data(), static_cast<uint32_t>(payload.size()), 1));
}

// The frame of the instance's routines: traces, -11 while the driver is
// busy (the flag held for the body), -30 without an open unit.
template <class F>
int32_t Routine(const char *name, int32_t traceValue, F &&body) {
    TraceWrite(name, traceValue, QX_TRACE_ENTRY);
    int32_t reply = kSvcBusy;
    if (SvcQx170EnterBusy()) {
        SvcBusyHeld<SvcQx170LeaveBusy> held;
        reply = Qx170().OpenCount.load() == 0 ? kSvcNotOpen : body();
    }
    TraceWrite(name, reply, QX_TRACE_EXIT);
    return reply;
}

// Firmware swap timing (platform clock).
constexpr DWORD kSwapSettleMs = 4000;
constexpr int kReopenAttempts = 14;
constexpr DWORD kReopenPauseMs = 500;
constexpr int kLineSends = 4;
constexpr uint16_t kLineRefused = 96;
// The unit's download-line buffer.
constexpr size_t kLongestLine = 511;

bool IsSwapFirmware(const char *version) {
    const double v = std::strtod(version, nullptr);
    return std::fabs(v - 5.02) < 1e-6;
}

// The self-calibration command: parameter low nibble, then the next nibble.
int32_t CalibrationCommand(int16_t parameter) {
    const uint8_t p = static_cast<uint8_t>(parameter);
    return SetWindow({0x10, 0x80, static_cast<uint8_t>(p & 15), static_cast<uint8_t>(p >> 4), 0x00});
}

// Close the link, let the unit restart, open it again.
int32_t Reconnect() {
    Qx170State &s = Qx170();
    USB_Close_Qx170(s.QXHandle);
    s.OpenCount.store(0);
    Sleep(kSwapSettleMs);
    int32_t reply = 0;
    for (int attempt = 1; attempt <= kReopenAttempts; ++attempt) {
        reply = WmOpen_Qx170(0, 0, 0, 0);
        TraceText("QX170usbScannerCalibration() - WmOpen_Qx170( %d ) = %d", attempt, reply);
        if (reply == 0)
            return 0;
        if (attempt < kReopenAttempts)
            Sleep(kReopenPauseMs);
    }
    return reply;
}

} // namespace

int32_t SvcMapLink170(uint16_t link) {
    int32_t reply = 0;
    HandCsuApiErr_Qx170(link, 0, &reply);
    return reply;
}

// ---- firmware lines -------------------------------------------------------------------------

int32_t QX_DownloadFirmware(const std::vector<std::string> &lines) {
    // The lines go at the thread's own priority: raising it to real time
    // needs privileges a host seldom has, and the unit paces the exchange.
    int32_t reply = 0;
    for (const std::string &line : lines) {
        TraceText("QX_DownloadFirmware() - Item = %s, len = %d", line.c_str(), static_cast<int>(line.size() + 2));
        uint16_t link = 0;
        for (int send = 0; send < kLineSends; ++send) {
            link = USB_Download_Qx170(H(), line.c_str(), 0);
            if (link != kLineRefused)
                break;
        }
        // A line the unit still refuses is reported as the refusal itself.
        reply = link == kLineRefused ? kLineRefused : SvcMapLink170(link);
        if (reply != 0)
            break;
    }
    return reply;
}

bool SplitFirmwareLines(const char *text, size_t size, std::vector<std::string> *lines) {
    lines->clear();
    size_t at = 0;
    while (at < size) {
        if (text[at] == 0x1A || text[at] == '\0')
            break;
        size_t end = at;
        while (end < size && text[end] != '\r' && text[end] != '\n')
            ++end;
        std::string line(text + at, end - at);
        if (line.size() > kLongestLine)
            return false;
        for (unsigned char c : line)
            if (c < 0x20 || c > 0x7E)
                return false;
        if (!line.empty())
            lines->push_back(line);
        at = end;
        while (at < size && (text[at] == '\r' || text[at] == '\n'))
            ++at;
    }
    return !lines->empty();
}

// ---- scanner calibration --------------------------------------------------------------------

int32_t ScannerCalibrationDirect_Qx170(HWND hWnd, int16_t parameter);

int32_t QX170usbScannerCalibration(HWND hWnd, int16_t parameter, int16_t extra) {
    return Routine("QX170usbScannerCalibration", parameter, [&] {
        int32_t reply = 0;
        if (Qx170().UnitModel == 169) {
            reply = ScannerCalibrationDirect_Qx170(hWnd, parameter);
        } else if (!IsSwapFirmware(Qx170().FwVersion)) {
            if (parameter == 1 && extra != -1) {
                const uint16_t e = static_cast<uint16_t>(extra);
                reply = SetWindow({0x20, 0x0D, static_cast<uint8_t>(e), static_cast<uint8_t>(e >> 8), 0x00});
            }
            if (reply == 0)
                reply = CalibrationCommand(parameter);
        } else {
            // Both images are checked before the unit is touched: a swap that
            // could not bring the unit's own firmware back must not start.
            std::vector<std::string> production, calibration;
            if (!SvcFirmwareLines(kSvcFirmwareProduction, &production) ||
                !SvcFirmwareLines(kSvcFirmwareCalibration, &calibration)) {
                reply = kSvcFirmwareMissing;
            } else if ((reply = QX_DownloadFirmware(calibration)) == 0 && (reply = Reconnect()) == 0) {
                const int32_t calibrated = CalibrationCommand(parameter);
                // The unit's own firmware goes back whatever the calibration said.
                int32_t restored = QX_DownloadFirmware(production);
                const int32_t reopened = Reconnect();
                if (restored == 0)
                    restored = reopened;
                TraceText("QX170usbScannerCalibration() - calibration %d, restore %d", calibrated, restored);
                reply = calibrated != 0 ? calibrated : restored;
            } else if (Qx170().OpenCount.load() > 0) {
                // The calibration image may be partly in: put the production one back.
                QX_DownloadFirmware(production);
                Reconnect();
            }
        }
        return reply;
    });
}

// ---- test commands --------------------------------------------------------------------------

int32_t QX170usbSendTestCommand(uint8_t command, const uint16_t *words, int16_t count) {
    return Routine("QX170usbSendTestCommand", command, [&] {
        int32_t reply = 0;
        if (count < 0 || (count > 0 && words == nullptr)) {
            reply = kSvcBadArgument;
        } else {
            std::vector<uint8_t> payload = {0x20, 0x40, command};
            for (int16_t i = 0; i < count; ++i) {
                payload.push_back(static_cast<uint8_t>(words[i]));
                payload.push_back(static_cast<uint8_t>(words[i] >> 8));
            }
            reply = SetWindow(payload);
        }
        return reply;
    });
}

int32_t QX170usbReadDataTestCommand(uint8_t tag, uint8_t *buffer, uint16_t *size) {
    return Routine("QX170usbReadDataTestCommand", tag, [&] {
        int32_t reply = 0;
        if (buffer == nullptr || size == nullptr) {
            reply = kSvcBadArgument;
        } else {
            uint8_t length[4] = {};
            reply = SvcMapLink170(ReadDataBlock_Qx170(H(), length, kTestDataType, 0, 0, 0, sizeof length));
            uint32_t pending = 0;
            std::memcpy(&pending, length, sizeof pending);
            if (reply == 0 && pending != 0) {
                const uint32_t take = pending < *size ? pending : *size;
                reply = SvcMapLink170(ReadDataBlock_Qx170(H(), buffer, kTestDataType, 0, 0, 1, take));
                if (reply == 0)
                    *size = static_cast<uint16_t>(take);
            }
        }
        return reply;
    });
}

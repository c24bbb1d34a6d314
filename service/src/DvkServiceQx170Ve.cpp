// Host-driven calibration of the QX170 VE variant: the unit takes the
// calibration commands prefixed with 0x25 and returns raw 15 MB scans; the
// offset, PWM and gain loops and the tables are computed here.
#include <algorithm>
#include <cstring>
#include <vector>

#include "DvkServiceInternal.h"
#include "DvkServiceWords.h"
#include "Qx170Front.h"
#include "Qx170Link.h"
#include "Qx170LinkLock.h"
#include "services/QxTrace.h"

namespace {

uint16_t H() { return Qx170().QXHandle; }

// Every raw calibration scan is this long; the first 8 lines a side count.
constexpr uint32_t kRawBytes = 0xF00000;
// The 4 signal bytes and 254 pairs of 2 bytes fill a block exactly: 4 + 254 * 2 = 512. Changing
// one of these numbers means changing the other.
constexpr uint32_t kBlock = 512;
constexpr int kPairs = 254;
constexpr int kLines = 8;
constexpr uint8_t kVeCommand = 0x25;
constexpr uint8_t kAck = 0x06;
constexpr uint32_t kPiece = 32;
constexpr uint16_t kPieceRefused = 96;
// Loops that could swing for ever on a unit that never settles.
constexpr int kOffsetPasses = 20;
// The step of 356 is down to 1 after eight halvings, so 22 passes leave 14 moves by a single unit
// before FrontPwm gives up.
constexpr int kPwmPasses = 22;

// Puts 0x25 in front of the payload, so {0x80, 0x03, 0x01, 128, 0x00} leaves as 25 80 03 01 80 00.
// A missing device goes through the same mapping as a failed transfer, so the loops below need
// only test for 0.
int32_t Command(std::initializer_list<uint8_t> payload) {
    UsbDevice_Qx170 *dev = UsbDeviceFromHandle_Qx170(H());
    if (dev == nullptr)
        return SvcMapLink170(131);
    std::vector<uint8_t> cmd = {kVeCommand};
    cmd.insert(cmd.end(), payload.begin(), payload.end());
    uint32_t err = 0;
    TraceText("USBQX_SetWindow - USBSetWindow_Qx170ve");
    return SvcMapLink170(USB_SendCmdNoAnswer_Qx170ve(dev, cmd.data(), static_cast<uint32_t>(cmd.size()), 1, 1, 1, &err));
}

// Side 1 selects the front and any other number the rear; the loops count sides 1 and 2. The
// offset search works on the darkest pixel, the PWM and gain loops on the brightest, because these
// are the ones that would clip first.
struct Averages {
    uint8_t front[kCisPixels];
    uint8_t rear[kCisPixels];
    int max(int side) const {
        const uint8_t *l = side == 1 ? front : rear;
        return *std::max_element(l, l + kCisPixels);
    }
    int min(int side) const {
        const uint8_t *l = side == 1 ? front : rear;
        return *std::min_element(l, l + kCisPixels);
    }
};

// One raw scan, split: per 512-byte block two signal words, then 254
// (front, rear) pairs; lines of 1296 pixels follow each other.
int32_t RawScan(std::vector<uint8_t> &raw, Averages *avg) {
    UsbDevice_Qx170 *dev = UsbDeviceFromHandle_Qx170(H());
    if (dev == nullptr)
        return SvcMapLink170(131);
    // The buffer is reused by all scans of a run. Clearing it keeps bytes that a transfer leaves
    // unwritten from passing as data of the previous scan.
    std::fill(raw.begin(), raw.end(), 0);
    uint32_t err = 0;
    const int32_t rc =
        SvcMapLink170(USBReadData_Qx170(dev, raw.data(), 0, 0, 0, 0, 0, 0, kRawBytes, 1, &err));
    if (rc != 0)
        return rc;
    int sums[2][kCisPixels] = {};
    // 8 lines of 1296 pixels are 10368 pairs, so the loops stop inside the 41st block and the rest
    // of the 15 MB is not looked at.
    const int needed = kLines * kCisPixels;
    int pixel = 0;
    for (uint32_t b = 0; b < kRawBytes / kBlock && pixel < needed; ++b)
        for (int i = 0; i < kPairs && pixel < needed; ++i, ++pixel) {
            // Lines run on across block borders, so the pixel counter continues while the byte
            // position restarts behind the signal words. Pixel 254 is the first pair of block 1:
            // front at byte 516, rear at 517.
            sums[0][pixel % kCisPixels] += raw[b * kBlock + 4 + 2 * i];
            sums[1][pixel % kCisPixels] += raw[b * kBlock + 5 + 2 * i];
        }
    for (int k = 0; k < kCisPixels; ++k) {
        // The division cuts off the fraction: a sum of 127 gives 15. The largest sum is 8 * 255 =
        // 2040, so the result fits the byte.
        avg->front[k] = static_cast<uint8_t>(sums[0][k] / kLines);
        avg->rear[k] = static_cast<uint8_t>(sums[1][k] / kLines);
    }
    return 0;
}

// Halving search that brings the darkest pixel of both sides to 14..16. Sides are numbered 1 and
// 2, so entry 0 of the arrays is a filler. The first command, addressed to 3, sends the 128 from
// which both sides start.
int32_t Offsets(std::vector<uint8_t> &raw) {
    int offset[3] = {0, 128, 128}, step[3] = {0, 64, 64};
    bool done[3] = {true, false, false};
    int32_t rc = Command({0x80, 0x03, 0x01, 128, 0x00});
    for (int pass = 0; rc == 0 && !(done[1] && done[2]); ++pass) {
        if (pass == kOffsetPasses)
            return kSvcPassLimit;
        Averages a;
        if ((rc = RawScan(raw, &a)) != 0)
            break;
        // One scan serves both sides. A side that has settled gets no more commands while the
        // other goes on searching.
        for (int side = 1; side <= 2 && rc == 0; ++side) {
            if (done[side])
                continue;
            const int m = a.min(side);
            if (m >= 14 && m <= 16) {
                done[side] = true;
                continue;
            }
            // Too dark raises the offset, too bright lowers it. With a minimum of 10 it goes from
            // 128 to 192; if the next minimum is 30, it goes back by 32 to 160. The step stays at
            // 1 once it gets there, so the search can still creep.
            offset[side] = std::clamp(offset[side] + (m <= 13 ? step[side] : -step[side]), 0, 255);
            step[side] = std::max(1, step[side] / 2);
            rc = Command({0x80, static_cast<uint8_t>(side), 0x01, static_cast<uint8_t>(offset[side]), 0x00});
            // The clamp makes 0 and 255 the exact end values. Seven raises in a row reach 255 (128
            // + 64 + 32 + 16 + 8 + 4 + 2 + 1), and the run ends there without another scan.
            if (rc == 0 && (offset[side] == 0 || offset[side] == 255))
                rc = kSvcPassLimit;
        }
    }
    return rc;
}

// Halving search for the front light, done when the brightest front pixel lies in 230..250, just
// under the byte's limit of 255. The value goes out low byte first: 712 is 0x02C8, sent as C8 02.
int32_t FrontPwm(std::vector<uint8_t> &raw) {
    int pwm = 712, step = 356;
    int32_t rc = Command({0x80, 0x01, 0x03, static_cast<uint8_t>(pwm), static_cast<uint8_t>(pwm >> 8)});
    for (int pass = 0; rc == 0; ++pass) {
        if (pass == kPwmPasses)
            return kSvcPassLimit;
        Averages a;
        if ((rc = RawScan(raw, &a)) != 0)
            break;
        const int m = a.max(1);
        if (m >= 230 && m <= 250)
            break;
        pwm += m < 230 ? step : -step;
        step = std::max(1, step / 2);
        // Tested before sending, so a value outside 60..1422 does not reach the unit. On a front
        // that stays too bright the values are 712, 356, 178, 89 and then 45, which ends the
        // search.
        if (pwm < 60 || pwm > 1422)
            return kSvcPassLimit;
        rc = Command({0x80, 0x01, 0x03, static_cast<uint8_t>(pwm), static_cast<uint8_t>(pwm >> 8)});
    }
    return rc;
}

// Moves the gain by one per scan until the brightest rear pixel lies in 230..250. It starts from
// 22 for either selector, so the second call does not build on the first one's result.
int32_t RearGain(std::vector<uint8_t> &raw, uint8_t selector) {
    int gain = 22;
    int32_t rc = Command({0x80, 0x02, 0x04, selector, static_cast<uint8_t>(gain)});
    while (rc == 0) {
        Averages a;
        if ((rc = RawScan(raw, &a)) != 0)
            break;
        const int m = a.max(2);
        if (m >= 230 && m <= 250)
            break;
        // Tested before the step, which keeps the gain sent within 1..254 and stops the cast to a
        // byte from wrapping.
        if ((m < 230 && gain == 254) || (m > 250 && gain == 1))
            return kSvcPassLimit;
        gain += m < 230 ? 1 : -1;
        rc = Command({0x80, 0x02, 0x04, selector, static_cast<uint8_t>(gain)});
    }
    return rc;
}

// Switches the unit with fn, takes one scan and then calls the unit test. The test runs only after
// a good scan and its result does not change the reply.
int32_t Measure(std::vector<uint8_t> &raw, uint8_t fn, Averages *a) {
    int32_t rc = Command({0x80, 0x03, fn, 0, 0});
    if (rc == 0)
        rc = RawScan(raw, a);
    if (rc == 0)
        USBQX_TestUnit_Qx170(H(), 1, nullptr, nullptr, nullptr, nullptr, nullptr);
    return rc;
}

} // namespace

// The ScannerData upload of the QX170: the 6-byte header as one transfer,
// its 16-byte answer, then 32-byte pieces each acknowledged with 0x06.  The
// first failure ends it: a refused piece answers 96, a failed transfer its
// system error; nothing is sent after either.
uint16_t USB_SendScannersData_Qx170(uint16_t handle, const uint8_t *packet, uint32_t length) {
    UsbDevice_Qx170 *dev = UsbDeviceFromHandle_Qx170(handle);
    if (dev == nullptr)
        return 131;
    uint32_t err = 0;
    // Taken before the header and kept in scope to the last piece, because header, answer and
    // acknowledged pieces form one exchange that other lock holders must not break into.
    Qx170Lock lock;
    if (!lock.Take(&err))
        return Qx170TraceSystemReply(0, err, "USB_SendScannersData_Qx170");
    uint8_t answer[16] = {};
    err = Qx170WriteCommand(dev, packet, 6, true);
    if (err != 0) {
        TraceText("USB_SendScannersData_Qx170 - WinErr = %ld", static_cast<long>(err));
        return Qx170TraceSystemReply(0, err, "USB_SendScannersData_Qx170");
    }
    if ((err = Qx170ReadAnswer(dev, answer, sizeof answer)) != 0)
        return Qx170TraceSystemReply(0, err, "USB_SendScannersData_Qx170");
    // Byte 1 of the answer carries the unit's own verdict on the header. A nonzero reply ends the
    // upload before table data is sent.
    if (const uint16_t unit = UsbIoReply_Qx170(answer[1]); unit != 0)
        return unit;
    // Starts behind the 6 header bytes. The data must be a multiple of 32 long, as a full piece is
    // written each time: two planes of 1296 words are 5184 bytes, or 162 pieces.
    for (uint32_t at = 6; at < length; at += kPiece) {
        uint32_t werr = 0;
        if (!Qx170Pipes().write(dev, packet + at, kPiece, &werr)) {
            TraceText("USB_SendScannersData_Qx170 - WinErr = %ld", static_cast<long>(werr));
            // A failed write that leaves no error code is reported as a general failure, so that
            // it is not passed on as error 0.
            return Qx170TraceSystemReply(0, werr ? werr : ERROR_GEN_FAILURE, "USB_SendScannersData_Qx170");
        }
        uint8_t ack = 0;
        uint32_t got = 0;
        if (!Qx170Pipes().read(dev, kQx170PipeAnswer, &ack, 1, &got, &err)) {
            TraceText("USB_SendScannersData_Qx170 - ReadFile(1) - WinErr = %ld", static_cast<long>(err));
            return Qx170TraceSystemReply(0, err ? err : ERROR_GEN_FAILURE, "USB_SendScannersData_Qx170");
        }
        // A read can succeed and still bring no byte. The count is tested first so that the
        // initial 0 in ack is not judged as the unit's answer.
        if (got != 1) {
            TraceText("USB_SendScannersData_Qx170 - ReadFile(2) - WinErr = %ld", static_cast<long>(err));
            return Qx170TraceSystemReply(0, ERROR_GEN_FAILURE, "USB_SendScannersData_Qx170");
        }
        if (ack != kAck) {
            TraceText("USB_SendScannersData_Qx170 - ReadFile(3) - WinErr = %ld", static_cast<long>(err));
            return kPieceRefused;
        }
    }
    return 0;
}

// Offsets come first, then front light and rear gain, because the dark and white scans must be
// taken with the final settings. A failed start command returns at once; after it, any failure
// skips the remaining steps but still reaches the end command and the signals.
int32_t ScannerCalibrationDirect_Qx170(HWND, int16_t) {
    std::vector<uint8_t> raw;
    try {
        raw.assign(kRawBytes, 0);
    } catch (const std::bad_alloc &) {
        return kSvcNoMemory;
    }
    int32_t rc = Command({0x80, 0x03, 0x00, 22, 22});
    if (rc != 0)
        return rc;
    Averages dark, white;
    if ((rc = Offsets(raw)) == 0 && (rc = FrontPwm(raw)) == 0 && (rc = RearGain(raw, 1)) == 0)
        rc = RearGain(raw, 2);
    // A dark pixel of 0 is cut off at the bottom of the range, so its real level is unknown and no
    // table is built from it.
    if (rc == 0 && (rc = Measure(raw, 0x05, &dark)) == 0) {
        for (int k = 0; k < kCisPixels; ++k)
            if (dark.front[k] == 0 || dark.rear[k] == 0)
                rc = kSvcPassLimit;
    }
    // Likewise at the top: a white pixel of 255 may be brighter than the byte can show.
    if (rc == 0 && (rc = Measure(raw, 0x06, &white)) == 0) {
        for (int k = 0; k < kCisPixels; ++k)
            if (white.front[k] == 255 || white.rear[k] == 255)
                rc = kSvcPassLimit;
    }
    std::vector<uint16_t> front, rear;
    if (rc == 0 && (rc = CisGreyPlane(white.front, dark.front, kSvcPassLimit, &front)) == 0 &&
        (rc = CisGreyPlane(white.rear, dark.rear, kSvcPassLimit, &rear)) == 0) {
        const std::vector<uint8_t> packet = CisPacket(kVeCommand, {&front, &rear});
        rc = SvcMapLink170(USB_SendScannersData_Qx170(H(), packet.data(), static_cast<uint32_t>(packet.size())));
    }
    // Sent after a failure too, so the unit is told that the calibration is over. Its own error
    // counts only if nothing failed earlier.
    const int32_t end = Command({0x80, 0x03, 0xFF, 0, 0});
    if (rc == 0)
        rc = end;
    const bool ok = rc == 0;
    const uint8_t led[7] = {0x03, 0x02, static_cast<uint8_t>(ok ? 0 : 1), 0xFF, 0xFF, 0, 0};
    USBSendCmd_Qx170(H(), led, sizeof led);
    Sleep(7);
    // The numbers are low byte first. Success is 1, 500 (F4 01) and 0; failure is 3, 300 (2C 01)
    // and 300.
    const uint8_t beep[7] = {0x03, 0x01, static_cast<uint8_t>(ok ? 1 : 3), static_cast<uint8_t>(ok ? 0xF4 : 0x2C),
                             static_cast<uint8_t>(ok ? 0x01 : 0x01), static_cast<uint8_t>(ok ? 0 : 0x2C),
                             static_cast<uint8_t>(ok ? 0 : 0x01)};
    USBSendCmd_Qx170(H(), beep, sizeof beep);
    TraceText("ScannerCalibrationDirect_Qx170( Reply = %d )", rc);
    return rc;
}

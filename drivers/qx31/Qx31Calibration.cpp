// What the two sensor calibrations share, and the motor move.
#include "Qx31Calibration.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Qx31CalibrationParts.h"
#include "Qx31Front.h"
#include "Qx31Link.h"
#include "Qx31Routines.h"
#include "Qx31Service.h"
#include "QxWin.h"
#include "services/QxSettings.h"
#include "services/QxStartup.h"

namespace qx31cal {
namespace {

constexpr size_t kValueBuffer = 260;

int32_t Map(uint16_t linkReply) {
    // The driver reply comes back through the third argument; it starts at 0 in case nothing is
    // written there.
    int32_t reply = 0;
    HandCsuApiErr_Qx31(static_cast<int16_t>(linkReply), 3, &reply);
    return reply;
}

} // namespace

int32_t Send(Sensor sensor, const uint8_t *bytes, size_t count) {
    const int32_t n = static_cast<int32_t>(count);
    // The last argument marks the call as internal, since the step already holds the busy flag.
    return sensor == Sensor::Ink ? QX31usbGhostReactorSendCmd(bytes, n, 1) : QX31usbUltrasonicSendBytes(bytes, n, 1);
}

int32_t Send(Sensor sensor, std::initializer_list<uint8_t> bytes) {
    const std::vector<uint8_t> b(bytes);
    return Send(sensor, b.data(), b.size());
}

// The timeout reaches only the ultrasonic sensor; the ink branch does not use it.
int32_t Read(Sensor sensor, uint8_t *buffer, uint16_t count, uint32_t timeoutMs) {
    if (sensor == Sensor::Ultrasonic)
        return QX31usbUltrasonicReceiveBytes(buffer, static_cast<int16_t>(count), static_cast<int32_t>(timeoutMs), 1);
    // The ink detector's read operation has no internal argument: the step
    // holds the busy flag, so the exchange is made here, as that operation
    // makes it.
    if (!Qx31IsOpen())
        return kQx31NotOpen;
    return Map(USB_GhostReactorReadValue_Qx31(Qx31().handle, buffer, count, count));
}

int32_t Ask(Sensor sensor, std::initializer_list<uint8_t> bytes, uint8_t *answer, uint16_t count,
            uint32_t timeoutMs) {
    const int32_t rc = Send(sensor, bytes);
    // A failed send returns at once and leaves the answer buffer as the caller set it up.
    return rc != 0 ? rc : Read(sensor, answer, count, timeoutMs);
}

int32_t InkMode(bool on) { return InkDetectorCalibrationCmd_Qx31(on ? 1 : 0); }

// ---- limits files ------------------------------------------------------------------------------

Limits::Limits(const char *fileName) : path_(std::string(QxLibraryFolder()) + fileName) {}

std::string Limits::Text(const char *section, const char *key) const {
    char value[kValueBuffer] = {};
    GetPrivateProfileValue(section, key, "", value, sizeof value, path_.c_str());
    return value;
}

// Empty text counts as a missing key: the reply is false and *value stays as it was. Otherwise
// strtol takes the leading digits, so "12 mm" gives 12, and text without a number gives 0 with a
// true reply.
bool Limits::Integer(const char *section, const char *key, long *value) const {
    const std::string t = Text(section, key);
    if (t.empty())
        return false;
    *value = std::strtol(t.c_str(), nullptr, 10);
    return true;
}

bool Limits::Real(const char *section, const char *key, float *value) const {
    const std::string t = Text(section, key);
    if (t.empty())
        return false;
    *value = std::strtof(t.c_str(), nullptr);
    return true;
}

void SetMessage(char *message, const char *format, ...) {
    if (message == nullptr)
        return;
    va_list args;
    va_start(args, format);
    // Longer text is cut to 127 characters and its terminator.
    std::vsnprintf(message, kQx31CalibrationMessageSize, format, args);
    va_end(args);
}

// ---- report lines ------------------------------------------------------------------------------

ReportLine &ReportLine::DateTime() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char d[3], m[3], y[3], h[3], mi[3], s[3];
    // The modulo keeps each part to two digits, which with the terminator fill the three bytes.
    // The century is fixed in the format below: 5 March 2031, 07:08:09 becomes "05032031
    // 07:08:09;".
    std::snprintf(d, sizeof d, "%02u", t.wDay % 100u);
    std::snprintf(m, sizeof m, "%02u", t.wMonth % 100u);
    std::snprintf(y, sizeof y, "%02u", t.wYear % 100u);
    std::snprintf(h, sizeof h, "%02u", t.wHour % 100u);
    std::snprintf(mi, sizeof mi, "%02u", t.wMinute % 100u);
    std::snprintf(s, sizeof s, "%02u", t.wSecond % 100u);
    char f[32];
    std::snprintf(f, sizeof f, "%.2s%.2s20%.2s %.2s:%.2s:%.2s;", d, m, y, h, mi, s);
    line_ += f;
    return *this;
}

ReportLine &ReportLine::Number(long value) {
    line_ += std::to_string(value);
    line_ += ';';
    return *this;
}

ReportLine &ReportLine::Hex(unsigned value) {
    char f[16];
    // The # flag adds the prefix except for zero: 64 gives "0x40;" and 0 gives "0;".
    std::snprintf(f, sizeof f, "%#x;", value);
    line_ += f;
    return *this;
}

ReportLine &ReportLine::Decimal1(float value) {
    char f[64];
    std::snprintf(f, sizeof f, "%.01f;", static_cast<double>(value));
    line_ += f;
    return *this;
}

ReportLine &ReportLine::Text(const char *text, size_t length) {
    // Stops at the length or at the first zero byte, so a sensor's fixed-width field needs no
    // terminator. Null text still closes an empty field.
    for (size_t i = 0; text != nullptr && i < length && text[i] != '\0'; ++i) {
        // A host's document name must not split the line or its fields.
        const char c = text[i];
        line_ += c == ';' || c == '\n' || c == '\r' ? ' ' : c;
    }
    line_ += ';';
    return *this;
}

ReportLine &ReportLine::Empty(size_t count) {
    // One semicolon for each field left blank.
    line_.append(count, ';');
    return *this;
}

void ReportHead(ReportLine &l, Sensor sensor, const char *unitText, const char *result, const Limits &limits) {
    l.DateTime().Text(Qx31().unit.unitId).Text(Qx31().unit.feature);
    uint8_t id[128] = {};
    // A sensor that does not answer must not cost the report: both this query and the version
    // query leave as many blank fields as they would have filled, so the columns after them keep
    // their places.
    if (Ask(sensor, {'U', 0x00}, id, sizeof id) == 0)
        l.Text(reinterpret_cast<const char *>(id + 96), 8).Text(reinterpret_cast<const char *>(id + 112), 8);
    else
        l.Empty(2);
    l.Text(unitText);
    // One byte more than is read, so the version is terminated even when all 32 bytes are used.
    char version[33] = {};
    if (Ask(sensor, {'?'}, reinterpret_cast<uint8_t *>(version), 32) == 0)
        l.Text(version, 32);
    else
        l.Empty();
    l.Text(result).Text(limits.Text("Files", "IniID").c_str());
}

void AppendReport(const char *fileName, const std::string &line) {
    const std::string folder = std::string(QxLibraryFolder()) + "Reports";
    // The result is not looked at, because the folder normally exists after the first report. If
    // the file then cannot be opened the line is dropped, and the calibration's reply does not
    // change.
    CreateDirectoryA(folder.c_str(), nullptr);
    FILE *f = std::fopen((folder + "/" + fileName).c_str(), "a");
    if (f == nullptr)
        return;
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
    std::fclose(f);
}

// Runs one calibration step under the busy flag with a trace line at each end. A unit that is
// already busy answers kQx31Busy without running the body, and that exit is traced too.
int32_t Frame(const char *name, const char *exitName, int32_t traceValue, const std::function<int32_t()> &body) {
    Qx31TraceEnter(name, traceValue);
    if (!Qx31EnterBusy()) {
        Qx31TraceExit(exitName, kQx31Busy);
        return kQx31Busy;
    }
    // The destructor gives the flag back on every way out of the block below, an exception
    // included. The hold is taken off before the busy state is left, the reverse of the order in
    // which they were set.
    struct Hold {
        Hold() { Qx31HoldBusy(true); }
        ~Hold() {
            Qx31HoldBusy(false);
            Qx31LeaveBusy();
        }
    };
    // This reply stands unless the unit is open and the body runs.
    int32_t reply = kQx31NotOpen;
    {
        Hold hold;
        if (Qx31IsOpen())
            reply = body();
    }
    Qx31TraceExit(exitName, reply);
    return reply;
}

} // namespace qx31cal

int32_t MoveMotorSteps_Qx31(int16_t direction, uint16_t steps) {
    // Without a closed roller the transport is not moved, and the roller's reply is returned.
    // After the move the pause is made even when the move failed.
    if (int32_t rc = QX31usbPinchRoller(1, 1); rc != 0)
        return rc;
    const int32_t rc = QX31usbMoveMotor(direction, static_cast<int16_t>(steps), 1, 1);
    // The transport settles before the sensor looks again.
    constexpr uint32_t kMotorSettleMs = 1000;
    Sleep(kMotorSettleMs);
    return rc;
}

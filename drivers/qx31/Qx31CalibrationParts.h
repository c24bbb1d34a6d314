// What the two sensor calibrations share: the sensor exchanges made while
// the step holds the busy flag, the limits files, the report lines and the
// frame of a step.
#ifndef QX31_CALIBRATION_PARTS_H
#define QX31_CALIBRATION_PARTS_H

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

namespace qx31cal {

enum class Sensor { Ink, Ultrasonic };

// Answers are read with this time-out unless said.
constexpr uint32_t kAnswerMs = 3000;
constexpr uint8_t kReady = 64;

// The command through the sensor's channel (the send operations with their
// internal argument); the mapped reply.
int32_t Send(Sensor sensor, const uint8_t *bytes, size_t count);
int32_t Send(Sensor sensor, std::initializer_list<uint8_t> bytes);
// The sensor's answer into buffer (count bytes); the mapped reply.
int32_t Read(Sensor sensor, uint8_t *buffer, uint16_t count, uint32_t timeoutMs = kAnswerMs);
// Send, then read the answer when the send went through.
int32_t Ask(Sensor sensor, std::initializer_list<uint8_t> bytes, uint8_t *answer, uint16_t count,
            uint32_t timeoutMs = kAnswerMs);

// The unit's ink-detector calibration mode (20 11 with 1 or 0).
int32_t InkMode(bool on);

// A limits file beside the library; every key must be there.
class Limits {
public:
    explicit Limits(const char *fileName);
    explicit Limits(std::string path) : path_(std::move(path)) {}
    const std::string &path() const { return path_; }
    // The decimal value of a key; false when it is missing (or empty).
    bool Integer(const char *section, const char *key, long *value) const;
    bool Real(const char *section, const char *key, float *value) const;
    // The text of a key; empty when missing.
    std::string Text(const char *section, const char *key) const;

private:
    std::string path_;
};

// Message of a -121: at most kQx31CalibrationMessageSize bytes, terminated.
void SetMessage(char *message, const char *format, ...) __attribute__((format(printf, 2, 3)));

// One report line: fields each ended by ';'.
class ReportLine {
public:
    ReportLine &DateTime();
    ReportLine &Number(long value);
    ReportLine &Hex(unsigned value);
    ReportLine &Decimal1(float value);
    // A text field, cut at its first NUL within length bytes.
    ReportLine &Text(const char *text, size_t length = static_cast<size_t>(-1));
    ReportLine &Empty(size_t count = 1);
    const std::string &str() const { return line_; }

private:
    std::string line_;
};

// The fields every line of a full run begins with: date and time, the
// unit's serial number and second text, the sensor's two 8-character texts
// at bytes 96 and 112 of its 'U' 0x00 block, unitText, the sensor's
// version, the result and the limits file's IniID.
void ReportHead(ReportLine &line, Sensor sensor, const char *unitText, const char *result, const Limits &limits);

// Appends the line and a line feed to the file in "Reports" beside the
// library; silently nothing when the folder or the file cannot be had.
void AppendReport(const char *fileName, const std::string &line);

// The frame of a step: enter trace, busy -11, not open -30, the flag held
// across the step's own calls, exit trace (exitName) with the reply.
int32_t Frame(const char *name, const char *exitName, int32_t traceValue, const std::function<int32_t()> &body);

} // namespace qx31cal

#endif // QX31_CALIBRATION_PARTS_H

// uscript: console scripts typed into a board's boot loader over a serial
// port, line by line, each followed by a wait for the prompt.
#ifndef QX_FW_USCRIPT_H
#define QX_FW_USCRIPT_H

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "FwSerial.h"

namespace fwdwl {

constexpr int kUscriptMaxArgs = 64;
constexpr size_t kUscriptArgChars = 128;
constexpr size_t kUscriptLineMax = 2047;
constexpr size_t kUscriptTokenMax = 8191;
constexpr size_t kUscriptFileMax = 1u << 20;

enum UscriptError {
    kUscriptOk = 0, kUscriptFile = -1, kUscriptSystem = -2, kUscriptSerial = -3, kUscriptArg = -4,
    kUscriptSyntax = -5, kUscriptUnknown = -6,
};
// A stop from outside: no report, the interrupt byte goes to the board.
constexpr int kUscriptStopped = -7;

struct ScriptParams {
    int port = 0;                 // COMn
    std::string device;           // the device path COMn maps to
    std::vector<std::string> args;
    std::function<void(char)> echo;                            // may be empty
    std::function<void(int, const std::string &)> message;
    std::function<std::time_t()> now;                          // empty: the system clock
};

std::string UscriptErrorText(int code, int line);

class Uscript {
public:
    // Runs the script to its end, its first error, or a stop.
    int run(const ScriptParams &params, const std::string &scriptPath);
    // From another thread: ends the current wait; the running script then
    // sends byte 3, closes the port and answers kUscriptStopped.
    void stop() { cancel_.set(); }
    void rearm() { cancel_.reset(); }

    // The pieces, usable on an open port.
    int sendScriptLine(const std::string &text);
    int waitForPrompt(const std::vector<std::string> &texts);
    int resetHandshake();

private:
    int fail(int code);
    int lineEnd();
    SerialPort port_;
    CancelEvent cancel_;
    const ScriptParams *params_ = nullptr;
    int line_ = 1;
    bool stopped_ = false;
};

} // namespace fwdwl

#endif // QX_FW_USCRIPT_H

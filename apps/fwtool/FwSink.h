// Where the model layer sends its message boxes and log lines: the dialogs
// put up boxes, the tests record them.
#ifndef QX_FW_SINK_H
#define QX_FW_SINK_H

#include <string>

namespace fwdwl {

enum class FwIcon { None, Information, Warning, Error };

class FwSink {
public:
    virtual ~FwSink() = default;
    virtual void message(const std::string &caption, const std::string &text, FwIcon icon) = 0;
    // One line of the main dialog's progress list.
    virtual void log(const std::string &text) = 0;
    virtual void clearLog() {}
    // The small waiting window around a library's download: opened before
    // the call, closed by its first progress line (or by its end).
    virtual void waitOpen() {}
    virtual void waitClose() {}
};

} // namespace fwdwl

#endif // QX_FW_SINK_H

// Shared pieces of the firmware tool's tests: a sink that records, a
// scratch folder, file helpers.
#ifndef QX_FW_TEST_SUPPORT_H
#define QX_FW_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "FwSink.h"

namespace fwtest {

struct Box {
    std::string caption, text;
    fwdwl::FwIcon icon;
};

class RecordingSink : public fwdwl::FwSink {
public:
    void message(const std::string &caption, const std::string &text, fwdwl::FwIcon icon) override {
        boxes.push_back({caption, text, icon});
    }
    void log(const std::string &text) override {
        lines.push_back(text);
        history.push_back(text);
        events.push_back("log " + text);
    }
    void clearLog() override { lines.clear(); }
    void waitOpen() override { events.push_back("wait open"); }
    void waitClose() override { events.push_back("wait close"); }
    bool saw(const std::string &text) const {
        for (const auto &b : boxes)
            if (b.text == text) return true;
        return false;
    }
    std::vector<Box> boxes;
    std::vector<std::string> lines;
    std::vector<std::string> history;   // every line, also those cleared
    std::vector<std::string> events;    // lines and the waiting window, in order
};

// A folder of its own for one test, removed with everything in it.
class Scratch {
public:
    Scratch();
    ~Scratch();
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    std::string write(const std::string &name, const std::string &text) const;
    std::string writeLines(const std::string &name, const std::vector<std::string> &lines) const;
    const std::string &dir() const { return dir_; }

private:
    std::string dir_;
};

std::string Read(const std::string &path);
bool Exists(const std::string &path);
// Lines without their CR LF; fails the test when a line lacks the CR.
std::vector<std::string> Lines(const std::string &path);

} // namespace fwtest

#endif // QX_FW_TEST_SUPPORT_H

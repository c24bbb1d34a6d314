// The two tools that work on a thread of their own: the badge read and the
// EMC endurance test.  They call the kit through the functions handed in,
// never touch a widget: every change of the dialog is posted to the UI
// thread through post.
#pragma once

#include "DemoToolTables.h"
#include "QxApi.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qxw31 {

using UiPost = std::function<void(std::function<void()>)>;

// ---- badge ----------------------------------------------------------------------------------------------------------

constexpr size_t kBadgeBuffer = 260;

struct BadgeCalls {
    // QXReadBadge on the dialog's open unit.
    std::function<QX_Reply(SHORT tracks, SHORT maxLength, char *text, SHORT *length)> read;
    // A box from the worker (the operator answers; the worker waits).
    std::function<void(const std::string &text, const std::string &caption)> box;
};

struct BadgeResult {
    QX_Reply reply = 0;
    BadgeTracks tracks;
    std::string track3Shown;
};

class BadgeReader {
public:
    BadgeReader(BadgeCalls calls, UiPost post) : calls_(std::move(calls)), post_(std::move(post)) {}
    ~BadgeReader() { join(); }
    BadgeReader(const BadgeReader &) = delete;
    BadgeReader &operator=(const BadgeReader &) = delete;
    // Reads on a new thread; done runs on the UI thread (through post).
    // False while a read still runs.
    bool start(uint8_t tracks, std::function<void(const BadgeResult &)> done);
    void join();

private:
    void run(uint8_t tracks, std::function<void(const BadgeResult &)> done);

    BadgeCalls calls_;
    UiPost post_;
    std::thread thread_;
    std::atomic<bool> running_{false};
};

// ---- EMC test ---------------------------------------------------------------------------------------------------------

constexpr int kEmcFailureBitmap = 156, kEmcBlinkBitmap = 157;

struct EmcCalls {
    std::function<QX_Reply(SHORT *hConnect)> connect;
    std::function<QX_Reply(SHORT hConnect)> status;
    std::function<QX_Reply(SHORT hConnect)> identify;
    std::function<QX_Reply(SHORT hConnect)> disconnect;
    // Milliseconds on a steady clock, and the real wait of a pause of so
    // many milliseconds (a test hands in a virtual clock and no waits).
    std::function<int64_t()> now;
    std::function<int(int)> pauseMs;
};

struct EmcUi {
    std::function<void(int bitmap)> bitmap;  // 0: cleared
    std::function<void()> finished;          // "Start" and "Exit" enabled, text empty
};

class EmcTest {
public:
    EmcTest(EmcCalls calls, EmcUi ui, UiPost post);
    ~EmcTest() { stop(); }
    EmcTest(const EmcTest &) = delete;
    EmcTest &operator=(const EmcTest &) = delete;
    // False while a test runs.
    bool start(int stepSeconds);
    // The dialog may change the step between steps.
    void setStepSeconds(int seconds) { stepSeconds_ = seconds; }
    // Clears the run flag, wakes the waits and joins the thread.
    void stop();
    bool running() const { return running_; }

private:
    void run();
    // Waits ms or until stopped; false when stopped.
    bool pause(int milliseconds);

    EmcCalls calls_;
    EmcUi ui_;
    UiPost post_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<int> stepSeconds_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
};

}  // namespace qxw31

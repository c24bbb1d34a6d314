/*
 * Runs a badge read and an endurance loop on worker threads, one thread per object. Each start
 * marks the object as running, joins the finished thread of the run before and launches run.
 * Results and picture changes travel back as closures through post_. The endurance loop shares a
 * mutex and a condition variable with stop, which can so cut its waits short.
 */
#include "DemoToolWorkers.h"

#include "DemoReplies.h"

#include <chrono>
#include <cstring>

namespace qxw31 {

// ---- badge ----------------------------------------------------------------------------------------------------------

bool BadgeReader::start(uint8_t tracks, std::function<void(const BadgeResult &)> done) {
    bool expected = false;
    if (!running_.compare_exchange_strong(expected, true))
        return false;
    // A finished read leaves its thread joinable, and assigning to a joinable std::thread
    // terminates the program.
    if (thread_.joinable())
        thread_.join();
    thread_ = std::thread(&BadgeReader::run, this, tracks, std::move(done));
    return true;
}

void BadgeReader::join() {
    if (thread_.joinable())
        thread_.join();
}

void BadgeReader::run(uint8_t tracks, std::function<void(const BadgeResult &)> done) {
    BadgeResult result;
    // Bits 0x20 and 0x80 without 0x40 are refused before the unit is asked. With none of the three
    // set nothing is read, and done still gets a result.
    if ((tracks & 0xE0) == 0xA0) {
        result.tracks.refused = true;
        calls_.box("Not possible read tracks 1 and 3", kErrorCaption);
    } else if (tracks & 0xE0) {
        char text[kBadgeBuffer] = {};
        SHORT length = static_cast<SHORT>(kBadgeBuffer);
        result.reply = calls_.read(static_cast<SHORT>(tracks & 0xE0), static_cast<SHORT>(kBadgeBuffer), text, &length);
        if (result.reply != 0) {
            const std::string message = ReplyMessage(result.reply, "QX31_ReadBadge");
            if (!message.empty())
                calls_.box(message, kErrorCaption);
        } else {
            // The unit's length is held inside the buffer.
            const size_t n = length < 0 ? 0 : std::min<size_t>(static_cast<size_t>(length), kBadgeBuffer - 1);
            result.tracks = SplitBadge(tracks, text, n);
        }
    }
    result.track3Shown = BadgeTrack3Display(result.tracks.track[2]);
    // running_ falls only after done returns, so a start from inside done is turned down.
    post_([this, done = std::move(done), result] {
        done(result);
        running_ = false;
    });
}

// ---- EMC test ---------------------------------------------------------------------------------------------------------

namespace {

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

EmcTest::EmcTest(EmcCalls calls, EmcUi ui, UiPost post)
    : calls_(std::move(calls)), ui_(std::move(ui)), post_(std::move(post)) {
    if (!calls_.now)
        calls_.now = SteadyMs;
    if (!calls_.pauseMs)
        calls_.pauseMs = [](int ms) { return ms; };
}

bool EmcTest::start(int stepSeconds) {
    if (running_)
        return false;
    if (thread_.joinable())
        thread_.join();
    stepSeconds_ = stepSeconds;
    running_ = true;
    thread_ = std::thread(&EmcTest::run, this);
    return true;
}

void EmcTest::stop() {
    {
        // Changing the flag under the mutex keeps a stop from falling between pause's check and
        // its sleep, where the notify would be lost. The lock is released before the join because
        // pause needs it to return.
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool EmcTest::pause(int milliseconds) {
    const int real = calls_.pauseMs(milliseconds);
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(real), [this] { return !running_; });
    return running_;
}

void EmcTest::run() {
    auto show = [this](int bitmap) { post_([this, bitmap] { ui_.bitmap(bitmap); }); };
    show(0);
    SHORT h = QX_INVALID_CONNECTION;
    if (calls_.connect(&h) != 0) {
        show(kEmcFailureBitmap);
    } else {
        for (;;) {
            const int64_t t0 = calls_.now();
            // Read anew each round, so setStepSeconds acts from the next step. With real waits a
            // 2-second step fits at most 26 status calls, as 25 x 77 = 1925 is still below 2000.
            const int64_t step = static_cast<int64_t>(stepSeconds_) * 1000;
            // Status every 77 ms for the step; a stop ends the wait too, so
            // that closing the dialog does not wait for a whole step.
            while (calls_.now() - t0 < step && pause(77))
                if (calls_.status(h) != 0)
                    break;
            // A failed status only ends the polling early; this reply decides whether the test
            // goes on.
            if (calls_.identify(h) != 0) {
                show(kEmcFailureBitmap);
                running_ = false;
                break;
            }
            show(kEmcBlinkBitmap);
            if (!running_)
                break;
            pause(777);
            show(0);
            if (!running_)
                break;
        }
    }
    calls_.disconnect(h);
    // Cleared before finished is posted, so that a start from there is accepted.
    running_ = false;
    post_([this] { ui_.finished(); });
}

}  // namespace qxw31

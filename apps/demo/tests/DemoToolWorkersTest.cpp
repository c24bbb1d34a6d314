// The badge and EMC workers without widgets: the UI thread is this test's
// main thread, draining what the workers post.  Built also under
// ThreadSanitizer (no Qt, no kit).
#include "DemoToolWorkers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

using namespace qxw31;

namespace {

// The UI thread's queue.
class UiQueue {
public:
    // The returned function keeps a pointer to this queue, so the queue must outlive every worker
    // that holds it. The tests therefore declare the queue before the reader.
    UiPost poster() {
        return [this](std::function<void()> f) {
            std::lock_guard<std::mutex> lock(m_);
            q_.push_back(std::move(f));
            cv_.notify_all();
        };
    }
    // Runs posted work until pred holds.
    void drainUntil(const std::function<bool()> &pred) {
        // pred runs on the draining thread between two work items, so it may read state that only
        // posted work changes without a lock. Some posted item must finally make it true, or the
        // wait below does not end.
        while (!pred()) {
            std::function<void()> f;
            {
                std::unique_lock<std::mutex> lock(m_);
                // The condition is tested before sleeping, so work posted earlier is not missed
                // and a spurious wake-up does no harm.
                cv_.wait(lock, [this] { return !q_.empty(); });
                f = std::move(q_.front());
                q_.pop_front();
            }
            // Runs after the lock is released, since work that posts again would otherwise
            // deadlock on the mutex.
            f();
        }
    }
    // Does not wait for new work: it returns as soon as the queue is empty. It collects everything
    // only once the worker has stopped posting, so the tests call it after stop().
    void drainAll() {
        for (;;) {
            std::function<void()> f;
            {
                std::lock_guard<std::mutex> lock(m_);
                if (q_.empty())
                    return;
                f = std::move(q_.front());
                q_.pop_front();
            }
            f();
        }
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> q_;
};

// A journal written by the worker and read by the test after the join.
struct Journal {
    std::mutex m;
    std::vector<std::string> lines;
    void add(const std::string &l) {
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(l);
    }
    // Returns a snapshot taken under the lock, so callers can iterate over it without holding the
    // mutex.
    std::vector<std::string> copy() {
        std::lock_guard<std::mutex> lock(m);
        return lines;
    }
};

}  // namespace

TEST(ToolWorkers, BadgeReadSplitsOnTheUiThread) {
    struct Case {
        uint8_t tracks;
        const char *unitText;
        int reads;
        bool refused;
        std::string boxes;
    };
    // Must outlive the table, because one case points into its characters.
    const std::string track3(200, '3');
    // The 0xA0 case expects a refusal with a message box and no read, while 0x00 expects neither a
    // read nor a box.
    const Case cases[] = {
        {0xA0, "", 0, true, "Not possible read tracks 1 and 3|"},
        {0xE0, "1111t2222t333", 1, false, ""},
        {0x80, track3.c_str(), 1, false, ""},
        {0x00, "", 0, false, ""},
    };
    for (const Case &c : cases) {
        UiQueue ui;
        Journal j;
        int reads = 0;
        BadgeCalls calls;
        calls.read = [&](SHORT tracks, SHORT max, char *text, SHORT *length) {
            // A plain counter is enough, since the test looks at it only after join().
            ++reads;
            j.add("read " + std::to_string(tracks) + " " + std::to_string(max));
            // Writes at most max - 1 characters and a terminator, so the fake unit stays within
            // the buffer it was handed.
            std::snprintf(text, static_cast<size_t>(max), "%s", c.unitText);
            *length = static_cast<SHORT>(std::strlen(text));
            return QX_Reply(0);
        };
        std::string boxes;
        calls.box = [&](const std::string &text, const std::string &) { j.add("box " + text); };
        BadgeReader reader(calls, ui.poster());
        BadgeResult got;
        bool done = false;
        const std::thread::id uiThread = std::this_thread::get_id();
        // The callback must arrive through the queue, which the thread check proves. That is why
        // got and done need no lock.
        ASSERT_TRUE(reader.start(c.tracks, [&](const BadgeResult &r) {
            EXPECT_EQ(std::this_thread::get_id(), uiThread);
            got = r;
            done = true;
        }));
        // Only draining can run the callback that sets done, so it has to come before the results
        // are read.
        ui.drainUntil([&] { return done; });
        reader.join();
        // The cast prints the track mask as a number instead of a character.
        EXPECT_EQ(reads, c.reads) << int(c.tracks);
        EXPECT_EQ(got.tracks.refused, c.refused);
        // Picks the journal lines that start with "box " and drops that prefix. The bar after each
        // text makes an extra box or a missing one show up in the comparison.
        for (const std::string &l : j.copy())
            if (l.rfind("box ", 0) == 0)
                boxes += l.substr(4) + "|";
        EXPECT_EQ(boxes, c.boxes);
        // The letter t opens the next track and stays with it, so "1111t2222t333" becomes "1111",
        // "t2222" and "t333".
        if (c.tracks == 0xE0) {
            EXPECT_EQ(got.tracks.track[0], "1111");
            EXPECT_EQ(got.tracks.track[1], "t2222");
            EXPECT_EQ(got.tracks.track[2], "t333");
        }
        if (c.tracks == 0x80) {
            // 200 characters from the unit are cut at the 260-byte buffer's
            // room and shown with a blank after the 90th.
            EXPECT_EQ(got.tracks.track[2], track3);
            EXPECT_EQ(got.track3Shown[90], ' ');
        }
    }
}

TEST(ToolWorkers, BadgeLengthFromTheUnitIsBounded) {
    UiQueue ui;
    BadgeCalls calls;
    calls.read = [](SHORT, SHORT max, char *text, SHORT *length) {
        // Fills the whole buffer and leaves no terminator, so the reader can rely neither on the
        // text ending nor on the reported length.
        std::memset(text, 'x', static_cast<size_t>(max));
        *length = 30000;  // longer than the buffer
        return QX_Reply(0);
    };
    calls.box = [](const std::string &, const std::string &) {};
    BadgeReader reader(calls, ui.poster());
    BadgeResult got;
    bool done = false;
    reader.start(0x40, [&](const BadgeResult &r) {
        got = r;
        done = true;
    });
    ui.drainUntil([&] { return done; });
    // One byte less than the buffer is the most that may be taken, despite the reported 30000.
    EXPECT_EQ(got.tracks.track[1].size(), kBadgeBuffer - 1);
}

TEST(ToolWorkers, BadgeFailureShowsTheReply) {
    UiQueue ui;
    Journal j;
    BadgeCalls calls;
    // Leaves the text and length untouched, as only the reply matters here.
    calls.read = [](SHORT, SHORT, char *, SHORT *) { return QX_Reply(-30); };
    calls.box = [&](const std::string &text, const std::string &caption) { j.add(caption + ": " + text); };
    BadgeReader reader(calls, ui.poster());
    bool done = false;
    BadgeResult got;
    reader.start(0x40, [&](const BadgeResult &r) {
        got = r;
        done = true;
    });
    ui.drainUntil([&] { return done; });
    EXPECT_EQ(got.reply, -30);
    ASSERT_EQ(j.copy().size(), 1u);
    // Position 0 means that caption and text, joined by the colon, begin with this string.
    EXPECT_EQ(j.copy()[0].rfind("QX31 ERROR: QX31_ReadBadge", 0), 0u);
}

namespace {

// Runs an EmcTest against fake device calls and a fake clock. The callbacks capture this, so the
// rig has to stay at one address while the test exists.
struct EmcRig {
    UiQueue ui;
    Journal j;
    // Time in milliseconds that moves only when the code under test pauses.
    std::atomic<int64_t> clock{0};
    std::atomic<int> identifies{0};
    // Zero-based number of the identify call that fails; -1 matches no call.
    std::atomic<int> failIdentifyAt{-1};
    std::atomic<int> connectReply{0};
    std::vector<int> bitmaps;  // UI thread only
    bool finished = false;     // UI thread only
    // Declared last and so destroyed first, while the queue, journal and counters its callbacks
    // use still exist.
    std::unique_ptr<EmcTest> test;

    EmcRig() {
        EmcCalls calls;
        calls.connect = [this](SHORT *h) {
            j.add("connect");
            *h = 0;
            return QX_Reply(connectReply.load());
        };
        calls.status = [](SHORT) { return QX_Reply(0); };
        calls.identify = [this](SHORT) {
            // The old count is this call's number, so the first call is 0.
            const int n = identifies++;
            j.add("identify");
            return QX_Reply(n == failIdentifyAt ? -30 : 0);
        };
        calls.disconnect = [this](SHORT) {
            j.add("disconnect");
            return QX_Reply(0);
        };
        calls.now = [this] { return clock.load(); };
        // Advances the clock instead of sleeping, so long steps cost no real time.
        calls.pauseMs = [this](int ms) {
            clock += ms;
            return 0;
        };
        EmcUi view;
        view.bitmap = [this](int b) { bitmaps.push_back(b); };
        view.finished = [this] { finished = true; };
        test = std::make_unique<EmcTest>(calls, view, ui.poster());
    }
};

}  // namespace

TEST(ToolWorkers, EmcStopJoinsTheThread) {
    EmcRig r;
    ASSERT_TRUE(r.test->start(1));
    // A second start is refused while the first run is active.
    EXPECT_FALSE(r.test->start(1));
    // Let it run a few identifications, then stop from the UI thread.
    r.ui.drainUntil([&] { return std::count(r.bitmaps.begin(), r.bitmaps.end(), kEmcBlinkBitmap) >= 3; });
    r.test->stop();
    EXPECT_FALSE(r.test->running());
    // The finished callback is only queued when stop() returns; it runs here.
    r.ui.drainAll();
    EXPECT_TRUE(r.finished);
    const std::vector<std::string> lines = r.j.copy();
    // With connect first and disconnect last, five lines leave at least three entries between
    // them.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.front(), "connect");
    EXPECT_EQ(lines.back(), "disconnect");
    EXPECT_EQ(std::count(r.bitmaps.begin(), r.bitmaps.end(), kEmcFailureBitmap), 0);
    // A stopped test can start again.
    r.finished = false;
    // The flag was cleared, so it can only become true again through this second run, which must
    // report its end even when stopped at once.
    ASSERT_TRUE(r.test->start(1));
    r.test->stop();
    r.ui.drainAll();
    EXPECT_TRUE(r.finished);
}

TEST(ToolWorkers, EmcFailedIdentifyEndsWithTheFailureBitmap) {
    EmcRig r;
    // Calls 0 and 1 succeed and the third returns -30. The count of 3 checked below shows that no
    // further identification follows the failure.
    r.failIdentifyAt = 2;
    ASSERT_TRUE(r.test->start(1));
    r.ui.drainUntil([&] { return r.finished; });
    // Stopping before the checks means the worker is joined when its counter and journal are read.
    r.test->stop();
    EXPECT_EQ(r.bitmaps.back(), kEmcFailureBitmap);
    EXPECT_EQ(r.identifies.load(), 3);
    const std::vector<std::string> lines = r.j.copy();
    // The connection must be released after a failed identification too.
    EXPECT_EQ(lines.back(), "disconnect");
}

TEST(ToolWorkers, EmcFailedConnect) {
    EmcRig r;
    // Set before start(), so the first connect already sees it. No identification may follow a
    // refused connection.
    r.connectReply = -3;
    ASSERT_TRUE(r.test->start(1));
    r.ui.drainUntil([&] { return r.finished; });
    r.test->stop();
    EXPECT_EQ(r.identifies.load(), 0);
    EXPECT_EQ(r.bitmaps.back(), kEmcFailureBitmap);
}

TEST(ToolWorkers, EmcStepChangesBetweenSteps) {
    EmcRig r;
    // Starts with steps of an hour and shortens them during the run. Two blinks must still arrive,
    // and the fake clock keeps the test short whichever step length is in force.
    ASSERT_TRUE(r.test->start(3600));
    r.test->setStepSeconds(1);
    r.ui.drainUntil([&] { return std::count(r.bitmaps.begin(), r.bitmaps.end(), kEmcBlinkBitmap) >= 2; });
    r.test->stop();
    r.ui.drainAll();
    EXPECT_TRUE(r.finished);
}

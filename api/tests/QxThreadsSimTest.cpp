// Two threads using the kit at once against the simulated QX31: connects
// and disconnects that cross, and an automatic run drained on one thread
// while another reads images and feeds documents.  Built with
// -DQX_TSAN=ON these are the race detector's cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "QxApi.h"
#include "QxApiTestSupport.h"
#include "QxSimulatedQx31.h"
#include "QxWin.h"

namespace {

constexpr int kRounds = 6;
constexpr int kRunDocuments = 3;
// A host retries a data call that found the unit busy; this many tries
// means the other thread never let go.
constexpr int kBusyRetries = 100000;

int32_t Connect(SHORT *h) { return QXConnect(nullptr, nullptr, QX_UNIT_QX31, h); }

// Closes every use of the QX31 slot; answers how many closes it took.
int CloseAll() {
    int closes = 0;
    while (QXDisconnect(0, nullptr) == 0)
        ++closes;
    return closes;
}

class Qx31Threads : public ::testing::Test {
protected:
    // The library's folder: the kit's libraries as built, and a settings
    // file whose background threshold every QX31 image read sets again
    // while the run's crops read it.
    static void SetUpTestSuite() {
        folder_ = new TempFolder;
        for (const auto &entry : std::filesystem::directory_iterator(QxTestBinDir()))
            std::filesystem::create_symlink(entry.path(), *folder_ / entry.path().filename().string());
        WriteFile(*folder_ / "QxApi.ini", "[QX31]\nThresholdBackground=60\n");
        RestartLibraryIn(folder_->path());
    }
    static void TearDownTestSuite() {
        RestartLibraryIn(QxTestBinDir());
        delete folder_;
        folder_ = nullptr;
    }

    void SetUp() override {
        // One document fed by hand and a run of the others.
        sim_.Select(kRunDocuments + 1, "qx_threads");
        SHORT h = 99;
        if (Connect(&h) == QX_INVALID_CONNECTION)
            GTEST_SKIP() << "the QX31 driver is not in this build";
        CloseAll();
    }

    void TearDown() override {
        CloseAll();
        sim_.Release();
    }

    std::vector<std::string> Manifest() const { return sim_.Manifest(); }

    SimulatedQx31 sim_;
    static TempFolder *folder_;
};

TempFolder *Qx31Threads::folder_ = nullptr;

// ---- connects ------------------------------------------------------------------------------

TEST_F(Qx31Threads, TwoConnectsAtOnceGiveOneHandleOpenedOnceAndCountedTwice) {
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        SHORT handles[2] = {99, 99};
        int32_t replies[2] = {};
        std::latch start(2);
        auto connect = [&](int i) {
            start.arrive_and_wait();
            replies[i] = Connect(&handles[i]);
        };
        std::thread a(connect, 0), b(connect, 1);
        a.join();
        b.join();
        // One opened the unit, the other found it open: the same handle,
        // counted twice.
        EXPECT_TRUE((replies[0] == 0 && replies[1] == QX_ALREADY_CONNECTED) ||
                    (replies[0] == QX_ALREADY_CONNECTED && replies[1] == 0))
            << replies[0] << " " << replies[1];
        EXPECT_EQ(handles[0], 0);
        EXPECT_EQ(handles[1], 0);
        EXPECT_EQ(CloseAll(), 2);
        EXPECT_EQ(QXDisconnect(0, nullptr), QX_INVALID_CONNECTION);
    }
}

TEST_F(Qx31Threads, ConnectCrossingADisconnectLeavesOneUse) {
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        SHORT h = 99;
        ASSERT_EQ(Connect(&h), 0);
        int32_t connected = 99, closed = 99;
        SHORT second = 99;
        std::latch start(2);
        std::thread a([&] {
            start.arrive_and_wait();
            connected = Connect(&second);
        });
        std::thread b([&] {
            start.arrive_and_wait();
            closed = QXDisconnect(0, nullptr);
        });
        a.join();
        b.join();
        // Either order is a whole one: the close came first and the connect
        // opened the unit again, or the connect counted up and the close
        // counted down.
        EXPECT_TRUE(connected == 0 || connected == QX_ALREADY_CONNECTED) << connected;
        EXPECT_EQ(second, 0);
        EXPECT_EQ(closed, 0);
        BYTE sense = 0, status[32];
        EXPECT_EQ(QXPeripheralStatus(0, nullptr, &sense, status), 0);
        EXPECT_EQ(CloseAll(), 1);
    }
}

// ---- a run against single-document calls from another thread ------------------------------------

std::string NoBlanks(std::string s) {
    std::erase(s, ' ');
    return s;
}

int32_t FeedByHand() { return QXDocHandle(0, nullptr, 0, 0, 1, 'X', 2, 0, 1, 'G', 0, nullptr, 0, nullptr); }

// QXReadImage of both sides; the images are freed.  Images come with a
// reply of 0 only.
int32_t ReadBothSides() {
    HANDLE front = nullptr, rear = nullptr;
    const int32_t reply = QXReadImage(0, nullptr, 0, 'X', 0, 0, &front, &rear, nullptr, nullptr);
    EXPECT_EQ(reply == 0, front != nullptr) << reply;
    EXPECT_EQ(reply == 0, rear != nullptr) << reply;
    for (HANDLE *image : {&front, &rear})
        if (*image != nullptr)
            QXFreeImage(nullptr, image);
    return reply;
}

struct Taken {
    int32_t reply;
    std::string codeline;
    bool front, back;
};

// One document fed by hand (so that image reads reach the driver: the
// stored reply of the last feed is 0), then a run of the other documents
// drained here while `other` calls the kit from a second thread until the
// run is drained.  Answers the other thread's replies.
std::vector<int32_t> RunAgainst(int32_t (*other)(), std::vector<Taken> *taken, int16_t scanMode = 2) {
    std::vector<int32_t> replies;
    SHORT h = 99;
    EXPECT_EQ(Connect(&h), 0);
    EXPECT_EQ(FeedByHand(), 0);
    // Black borders cut: the run's crops read the library's thresholds.
    EXPECT_EQ(QXAutoDocHandle(0, nullptr, 0, 0, 1, scanMode, 0, 1, kRunDocuments, 1, 'X', 0, 5, "", "", 0, 0, 0, 0, 0,
                              0, 0, 0, 0, 0, 'G', 0, nullptr, nullptr, nullptr),
              0);
    std::atomic<bool> drained{false};
    std::thread second([&] {
        while (!drained.load()) {
            replies.push_back(other());
            Sleep(1);
        }
    });
    int busy = 0;
    while (static_cast<int>(taken->size()) < kRunDocuments && busy < kBusyRetries) {
        HANDLE front = nullptr, back = nullptr;
        char codeline[256] = "";
        int32_t nrDoc = 0;
        const int32_t reply = QXGetDocData(0, nullptr, &nrDoc, nullptr, nullptr, nullptr, nullptr, &front, &back,
                                           nullptr, nullptr, nullptr, codeline, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr);
        if (reply == QX_BUSY) {
            // Once the run is over the other thread may hold the driver
            // between two documents: a host tries again.
            ++busy;
            continue;
        }
        taken->push_back({reply, codeline, front != nullptr, back != nullptr});
        for (HANDLE *image : {&front, &back})
            if (*image != nullptr)
                QXFreeImage(nullptr, image);
        if (reply != 0 && reply != QX_DOUBLE_LEAFING)
            break;
    }
    drained.store(true);
    second.join();
    return replies;
}

void ExpectTheRunsDocuments(const std::vector<Taken> &taken, const std::vector<std::string> &printed) {
    ASSERT_EQ(printed.size(), static_cast<size_t>(kRunDocuments + 1));
    ASSERT_EQ(taken.size(), static_cast<size_t>(kRunDocuments));
    for (int i = 0; i < kRunDocuments; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(taken[i].reply, 0);
        EXPECT_EQ(NoBlanks(taken[i].codeline), NoBlanks(printed[i + 1]));
        EXPECT_TRUE(taken[i].front);
        EXPECT_TRUE(taken[i].back);
    }
}

TEST_F(Qx31Threads, RunDrainedWhileAnotherThreadReadsImages) {
    std::vector<Taken> taken;
    const std::vector<int32_t> reads = RunAgainst(ReadBothSides, &taken);
    ExpectTheRunsDocuments(taken, Manifest());
    // Busy while the run holds the unit; the last document's images once
    // it is over.
    for (int32_t reply : reads)
        EXPECT_TRUE(reply == QX_BUSY || reply == 0) << reply;
    EXPECT_EQ(CloseAll(), 1);
}

TEST_F(Qx31Threads, RunDrainedWhileAnotherThreadFeeds) {
    std::vector<Taken> taken;
    const std::vector<int32_t> feeds = RunAgainst(FeedByHand, &taken);
    ExpectTheRunsDocuments(taken, Manifest());
    // Every document is the run's: a feed finds the unit busy, or once the
    // run is over an empty feeder.
    for (int32_t reply : feeds) {
        EXPECT_NE(reply, 0);
        EXPECT_NE(reply, QX_DOUBLE_LEAFING);
        EXPECT_NE(reply, QX_INVALID_CONNECTION);
    }
    EXPECT_EQ(CloseAll(), 1);
}

TEST_F(Qx31Threads, BitonalRunWhileAnotherThreadSetsTheBitonalParameters) {
    std::vector<Taken> taken;
    // Scan mode 1: the run converts every image with the parameters set.
    const std::vector<int32_t> sets =
        RunAgainst([] { return QXSetBinarizationParameters(0, nullptr, 4, 200, 0.9f); }, &taken, 1);
    ExpectTheRunsDocuments(taken, Manifest());
    for (int32_t reply : sets)
        EXPECT_EQ(reply, 0);
    EXPECT_EQ(CloseAll(), 1);
}

TEST_F(Qx31Threads, ConnectsDuringARunAnswerBusyOrCountUp) {
    std::vector<Taken> taken;
    // While the run holds the unit a connect is busy and connects nothing;
    // once it is over the connect finds the unit open.
    const std::vector<int32_t> connects = RunAgainst(
        [] {
            SHORT h = 99;
            const int32_t reply = Connect(&h);
            EXPECT_EQ(h, reply == QX_ALREADY_CONNECTED ? 0 : QX_INVALID_CONNECTION) << reply;
            return reply;
        },
        &taken);
    ExpectTheRunsDocuments(taken, Manifest());
    int counted = 0;
    for (int32_t reply : connects) {
        EXPECT_TRUE(reply == QX_BUSY || reply == QX_ALREADY_CONNECTED) << reply;
        counted += reply == QX_ALREADY_CONNECTED;
    }
    EXPECT_EQ(CloseAll(), 1 + counted);
}

TEST_F(Qx31Threads, StatusReadDuringARun) {
    std::vector<Taken> taken;
    const std::vector<int32_t> replies = RunAgainst(
        [] {
            BYTE sense = 0, status[32];
            return QXPeripheralStatus(0, nullptr, &sense, status);
        },
        &taken);
    ExpectTheRunsDocuments(taken, Manifest());
    for (int32_t reply : replies)
        EXPECT_EQ(reply, 0);
    EXPECT_EQ(CloseAll(), 1);
}

TEST_F(Qx31Threads, RunDrainedByTwoThreadsHandsEachDocumentOutOnce) {
    SHORT h = 99;
    ASSERT_EQ(Connect(&h), 0);
    ASSERT_EQ(QXAutoDocHandle(0, nullptr, 0, 0, 1, 2, 0, 1, kRunDocuments + 1, 0, 'X', 0, 5, "", "", 0, 0, 0, 0, 0,
                              0, 0, 0, 0, 0, 'G', 0, nullptr, nullptr, nullptr),
              0);
    std::atomic<int> left{kRunDocuments + 1};
    std::vector<std::string> codelines[2];
    auto drain = [&](int i) {
        for (int tries = 0; left.load() > 0 && tries < kBusyRetries; ++tries) {
            char codeline[256] = "";
            const int32_t reply = QXGetDocData(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, codeline, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr);
            if (reply == 0) {
                codelines[i].push_back(NoBlanks(codeline));
                --left;
            } else if (reply != QX_BUSY && reply != QX_NO_DOCUMENT) {
                ADD_FAILURE() << reply;
                return;
            }
        }
    };
    std::thread a(drain, 0), b(drain, 1);
    a.join();
    b.join();
    std::vector<std::string> all = codelines[0];
    all.insert(all.end(), codelines[1].begin(), codelines[1].end());
    std::vector<std::string> printed;
    for (const std::string &c : Manifest())
        printed.push_back(NoBlanks(c));
    std::sort(all.begin(), all.end());
    std::sort(printed.begin(), printed.end());
    EXPECT_EQ(all, printed);
    EXPECT_EQ(CloseAll(), 1);
}

} // namespace

// The run engine's ring and the copy-out of its records: what a data call
// hands the host, what it frees, and the ring's edges between a filing
// thread and the host's.  The Threads cases are built for ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QxWin.h"
#include "RunRing.h"

namespace {

// A fixed 64-byte block serves as an image: these tests compare its handle and ask whether it is
// still allocated, and never read its bytes. Whoever holds the handle last must free it.
HANDLE Block() { return GlobalAlloc(GMEM_FIXED, 64); }
// Null counts as not live. The handle is looked up by value, so ask before allocating further
// blocks, as a freed value could be given out again.
bool Live(HANDLE h) { return h != nullptr && QxGlobalIsLive(h); }

// The ring is 300 KB: one per test, on the heap.
std::unique_ptr<RunRing> NewRing() { return std::make_unique<RunRing>(); }

// The host's buffers, poisoned so that an output left alone shows.
struct HostBuffers {
    // No test files -5 in a record, so a number still at -5 was not written, while 0 was written
    // on purpose.
    int32_t nrDoc = -5, nrPrinted = -5, ghost = -5;
    char texts[8][kRunText];
    HANDLE images[4];
    // The image places start at 0x1, which is neither null nor a block. A test can thus tell a
    // place emptied to null from one left alone, but must not free a handle before the take has
    // overwritten it.
    HostBuffers() {
        std::memset(texts, 'x', sizeof texts);
        for (HANDLE &h : images)
            h = reinterpret_cast<HANDLE>(0x1);
    }
    // The pointers lead into this object, so it must outlive the take. Texts 0 to 3 are the file
    // names by image kind and 4 to 7 the code fields in the order set below; tests read them back
    // by these indices, for instance 5 for CodelineHW.
    RunDocOut Out() {
        RunDocOut o;
        o.NrDoc = &nrDoc;
        o.NrPrinted = &nrPrinted;
        o.PaperGhostReactor = &ghost;
        for (int kind = 0; kind < kRunImageKinds; ++kind) {
            o.files[kind] = texts[kind];
            o.images[kind] = &images[kind];
        }
        o.CodelineSW = texts[4];
        o.CodelineHW = texts[5];
        o.BarCode = texts[6];
        o.CodelineOptical = texts[7];
        return o;
    }
};

TEST(RunRing, EmptyRingAnswersTenWithTheOutputsEmptied) {
    struct Case {
        RunTakeRules rules;
        // The starting -5 means the numbers are left alone, 0 that they are emptied; NrPrinted is
        // expected to follow the same rule.
        int32_t nrDoc;  // what the host's NrDoc holds afterwards
        int cleared;    // bytes of each text emptied
    } cases[] = {
        {{true, true, 1, true}, 0, 1},
        {{true, true, 4, false}, -5, 4},
    };
    for (const Case &c : cases) {
        auto ring = NewRing();
        HostBuffers host;
        bool ran = false;
        EXPECT_EQ(RunTakeDoc(*ring, host.Out(), c.rules, [&](RunDoc &, int32_t) { ran = true; }), kRunNoDocument);
        EXPECT_FALSE(ran);
        EXPECT_EQ(host.nrDoc, c.nrDoc);
        EXPECT_EQ(host.nrPrinted, c.nrDoc);
        for (const char *t : host.texts) {
            // The byte just after the emptied ones must still be poison, so clearing too much
            // fails as well as too little. With 4, bytes 0 to 3 are NUL and byte 4 is still 'x'.
            for (int i = 0; i < c.cleared; ++i)
                EXPECT_EQ(t[i], '\0');
            EXPECT_EQ(t[c.cleared], 'x');
        }
        // The image places become null under both rules, even where the numbers stay, so a host
        // cannot mistake an old handle for a new image.
        for (HANDLE h : host.images)
            EXPECT_EQ(h, nullptr);
    }
}

TEST(RunRing, ImagesGoOnlyToGivenPointersOfAllowedSidesAndAreFreedOtherwise) {
    struct Case {
        bool front, rear;
        bool given[4];   // FrontImage, BackImage, FrontImage2, BackImage2 passed
        // An image is handed over only when its side is allowed and its pointer is given. In the
        // second row the rear is barred, so of four given pointers only kinds 0 and 2 receive an
        // image.
        bool handed[4];  // ... and so handed to the host
    } cases[] = {
        {true, true, {true, true, true, true}, {true, true, true, true}},
        {true, false, {true, true, true, true}, {true, false, true, false}},
        {false, true, {true, true, true, true}, {false, true, false, true}},
        {true, true, {false, true, false, true}, {false, true, false, true}},
        {false, false, {true, true, true, true}, {false, false, false, false}},
    };
    for (const Case &c : cases) {
        auto ring = NewRing();
        // A record is filled in place at the write index; only Publish makes it visible to a take,
        // so every field must be set before that call.
        RunDoc &rec = ring->AtWrite();
        HANDLE made[4] = {Block(), Block(), Block(), Block()};
        rec.FrontImage = made[0];
        rec.BackImage = made[1];
        rec.FrontImage2 = made[2];
        rec.BackImage2 = made[3];
        rec.Reply = 7;
        ring->Publish();
        HostBuffers host;
        RunDocOut out = host.Out();
        for (int i = 0; i < 4; ++i)
            if (!c.given[i])
                out.images[i] = nullptr;
        RunTakeRules rules;
        rules.front = c.front;
        rules.rear = c.rear;
        // The record's own Reply comes back as the result of the take. The 7 shows that it is
        // passed through and not replaced by a plain success of 0.
        EXPECT_EQ(RunTakeDoc(*ring, out, rules, [](RunDoc &, int32_t) {}), 7);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            // A handed image now belongs to the host, so the test frees it here. The other branch
            // must not free, since the take has already done so.
            if (c.handed[i]) {
                EXPECT_EQ(host.images[i], made[i]);
                EXPECT_TRUE(Live(made[i]));
                GlobalFree(made[i]);
            } else {
                EXPECT_FALSE(Live(made[i])) << "an image the host does not get goes back to the heap";
                // A place that was given but whose side is barred is set to null, not left at 0x1.
                // Where no pointer was given there is no place to check.
                if (c.given[i]) {
                    EXPECT_EQ(host.images[i], nullptr);
                }
            }
        }
        EXPECT_EQ(ring->Waiting(), 0);
    }
}

TEST(RunRing, KeepRulesLeaveUntakenImagesAndTheRecordForTheSingleDocuments) {
    auto ring = NewRing();
    RunDoc &rec = ring->AtWrite();
    HANDLE front = Block(), rear = Block();
    rec.FrontImage = front;
    rec.BackImage = rear;
    rec.NrDoc = 9;
    rec.DocState = 2;
    rec.EndAddressFront = 0x1234;
    ring->Publish();
    HANDLE got = nullptr;
    RunDocOut out;
    out.images[kRunFront] = &got;  // no place for the rear
    RunTakeRules rules;
    rules.keepUntaken = true;
    rules.keepRecord = true;
    EXPECT_EQ(RunTakeDoc(*ring, out, rules, [](RunDoc &, int32_t) {}), 0);
    EXPECT_EQ(got, front);
    // Even a kept record loses the handle it gave away. Otherwise the reset further down would
    // free a block that the host owns.
    EXPECT_EQ(ring->records[0].FrontImage, nullptr);
    EXPECT_EQ(ring->records[0].BackImage, rear);
    EXPECT_TRUE(Live(rear));
    EXPECT_EQ(ring->records[0].NrDoc, 9);
    EXPECT_EQ(ring->records[0].EndAddressFront, 0x1234u);
    // Keeping the record's contents does not keep it in the queue: the read index has moved on and
    // the document counts as taken.
    EXPECT_EQ(ring->Waiting(), 0);
    // The next run start frees what stayed and keeps the document's place.
    RunResetRing(*ring, 7, [](RunDoc &d) { d.NrPrinted = 0; });
    EXPECT_FALSE(Live(rear));
    EXPECT_EQ(ring->records[0].BackImage, nullptr);
    // With a function of the caller's own, the reset does not zero the whole record: DocState is
    // still 2, while the untaken rear image is freed regardless. Both indices then start at the 7
    // passed in.
    EXPECT_EQ(ring->records[0].DocState, 2);
    EXPECT_EQ(ring->write.load(), 7);
    EXPECT_EQ(ring->read.load(), 7);
    GlobalFree(got);
}

TEST(RunRing, FileImagesMovesTheAskedSidesIntoTheRecord) {
    struct Case {
        bool front, rear;
        bool moved[4];
    } cases[] = {
        {true, true, {true, true, true, true}},
        {true, false, {true, false, true, false}},
        {false, true, {false, true, false, true}},
    };
    for (const Case &c : cases) {
        RunDoc rec{};
        // The null third entry covers a side that is asked for but has no image: moving it leaves
        // both the record and the slot null.
        HANDLE made[4] = {Block(), Block(), nullptr, Block()};
        HANDLE slot[4] = {made[0], made[1], made[2], made[3]};
        HANDLE *const slots[kRunImageKinds] = {&slot[0], &slot[1], &slot[2], &slot[3]};
        RunFileImages(rec, slots, c.front, c.rear);
        for (int kind = 0; kind < kRunImageKinds; ++kind) {
            SCOPED_TRACE(kind);
            EXPECT_EQ(RunDocImage(rec, kind), c.moved[kind] ? made[kind] : nullptr);
            // A moved slot is emptied so that each block has one owner; a side not asked for stays
            // in its slot. Either way exactly one of the two holds the block, and it is freed once
            // through made.
            EXPECT_EQ(slot[kind], c.moved[kind] ? nullptr : made[kind]);
            if (made[kind] != nullptr)
                GlobalFree(made[kind]);
        }
    }
}

TEST(RunRing, AFileNameFilledToItsEndHandsOut259CharactersAndANul) {
    auto ring = NewRing();
    RunDoc &rec = ring->AtWrite();
    std::memset(rec.FilenameBack, 'n', kRunName);
    ring->Publish();
    // The spare bytes past the limit hold poison, so the last check can see a copy that runs
    // beyond kRunName.
    char name[kRunName + 4];
    std::memset(name, 'x', sizeof name);
    RunDocOut out;
    out.files[kRunRear] = name;
    EXPECT_EQ(RunTakeDoc(*ring, out, RunTakeRules{}, [](RunDoc &, int32_t) {}), 0);
    EXPECT_EQ(std::string(name), std::string(259, 'n'));
    EXPECT_EQ(name[kRunName], 'x');
}

TEST(RunRing, TextsAndNumbersAreCopiedAndTheRecordIsZeroedAfterTheHook) {
    auto ring = NewRing();
    RunDoc &rec = ring->AtWrite();
    std::strcpy(rec.FilenameFront, "a/0000FF.JPG");
    std::strcpy(rec.FilenameBack, "a/0000BB.JPG");
    std::strcpy(rec.CodelineHW, "<123<");
    std::strcpy(rec.CodelineOptical, "OPT");
    // A field filled to its end still hands out 255 characters and a NUL.
    std::memset(rec.BarCode, 'B', kRunText);
    rec.NrDoc = 3;
    rec.NrPrinted = 41;
    rec.PaperGhostReactor = 1;
    rec.MicrFont = 8;
    ring->Publish();
    HostBuffers host;
    int32_t seenFont = 0;
    RunDoc *seen = nullptr;
    // The hook runs after the reply is known and before the record is zeroed, so it can still read
    // fields that have no output, such as MicrFont. The pointer it saves shows the same record
    // empty once the take has returned.
    EXPECT_EQ(RunTakeDoc(*ring, host.Out(), RunTakeRules{},
                         [&](RunDoc &r, int32_t reply) {
                             seen = &r;
                             seenFont = r.MicrFont;
                             EXPECT_EQ(reply, 0);
                         }),
              0);
    EXPECT_EQ(std::string(host.texts[0]), "a/0000FF.JPG");
    EXPECT_EQ(std::string(host.texts[1]), "a/0000BB.JPG");
    // An empty field is copied too: the NUL replaces the poison, so no text from an earlier call
    // remains.
    EXPECT_EQ(std::string(host.texts[2]), "");
    EXPECT_EQ(std::string(host.texts[5]), "<123<");
    EXPECT_EQ(std::string(host.texts[6]), std::string(kRunText - 1, 'B'));
    EXPECT_EQ(std::string(host.texts[7]), "OPT");
    EXPECT_EQ(host.nrDoc, 3);
    EXPECT_EQ(host.nrPrinted, 41);
    EXPECT_EQ(host.ghost, 1);
    EXPECT_EQ(seenFont, 8);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->NrDoc, 0);
    EXPECT_EQ(seen->CodelineHW[0], '\0');
}

TEST(RunRing, FullRingHoldsTwoHundredFiftyFiveAndWrapsTheIndices) {
    auto ring = NewRing();
    RunResetRing(*ring, 250);  // a model that starts at a document's number
    for (int i = 0; i < kRunRingMaxWaiting; ++i) {
        ring->AtWrite().NrDoc = i + 1;
        ring->Publish();
    }
    EXPECT_EQ(ring->Waiting(), kRunRingMaxWaiting);
    EXPECT_EQ(ring->Free(), 0);
    // The index is one byte wide and wraps: 250 + 255 = 505, and 505 - 256 = 249. That is one slot
    // behind the read index at 250. Filling the last slot would make both indices equal, which
    // means an empty ring, so 255 is the limit.
    EXPECT_EQ(ring->write.load(), static_cast<uint8_t>(250 + kRunRingMaxWaiting));
    // The records come out of slots 250 to 255 and then 0 to 248, so the numbers 1 to 255 in order
    // prove that the wrap loses and repeats nothing.
    for (int i = 0; i < kRunRingMaxWaiting; ++i) {
        int32_t nr = 0;
        RunDocOut out;
        out.NrDoc = &nr;
        EXPECT_EQ(RunTakeDoc(*ring, out, RunTakeRules{}, [](RunDoc &, int32_t) {}), 0);
        EXPECT_EQ(nr, i + 1);
    }
    EXPECT_EQ(ring->Waiting(), 0);
    EXPECT_EQ(RunTakeDoc(*ring, RunDocOut{}, RunTakeRules{}, [](RunDoc &, int32_t) {}), kRunNoDocument);
}

TEST(RunRing, ResetFreesTheImagesNobodyTookAndEmptiesEveryRecord) {
    auto ring = NewRing();
    std::vector<HANDLE> made;
    for (int i = 0; i < 5; ++i) {
        RunDoc &rec = ring->AtWrite();
        // Even records get kinds 0 and 2, odd ones 1 and 3, which makes ten blocks. The take of
        // the first record gives the host two of them, and the reset must free the other eight.
        for (int kind = 0; kind < kRunImageKinds; ++kind)
            if ((i + kind) % 2 == 0)
                made.push_back(RunDocImage(rec, kind) = Block());
        std::strcpy(RunDocFileName(rec, kRunRear), "kept");
        rec.Reply = 1;
        ring->Publish();
    }
    // One taken: its images are the host's and stay alive.
    HostBuffers host;
    RunTakeDoc(*ring, host.Out(), RunTakeRules{}, [](RunDoc &, int32_t) {});
    std::vector<HANDLE> hostOwns;
    for (HANDLE h : host.images)
        if (h != nullptr)
            hostOwns.push_back(h);
    ASSERT_FALSE(hostOwns.empty());
    RunResetRing(*ring);
    for (HANDLE h : made) {
        const bool owned = std::find(hostOwns.begin(), hostOwns.end(), h) != hostOwns.end();
        EXPECT_EQ(Live(h), owned);
    }
    for (HANDLE h : hostOwns)
        GlobalFree(h);
    EXPECT_EQ(ring->Waiting(), 0);
    EXPECT_EQ(ring->read.load(), 0);
    // All slots are checked, including those never published, since a run may start at any index
    // and must not find old fields there.
    for (RunDoc &rec : ring->records) {
        EXPECT_EQ(rec.Reply, 0);
        EXPECT_EQ(rec.FilenameBack[0], '\0');
        EXPECT_EQ(rec.FrontImage, nullptr);
    }
}

TEST(RunRing, RecordFieldsByKindFollowTheSaveOrder) {
    RunDoc rec{};
    const char *letters[kRunImageKinds] = {"FF", "BB", "FN", "BN"};
    for (int kind = 0; kind < kRunImageKinds; ++kind)
        std::strcpy(RunDocFileName(rec, kind), letters[kind]);
    EXPECT_STREQ(rec.FilenameFront, "FF");
    EXPECT_STREQ(rec.FilenameBack, "BB");
    EXPECT_STREQ(rec.FilenameFront2, "FN");
    EXPECT_STREQ(rec.FilenameBack2, "BN");
    // Comparing addresses shows that the call returns a reference to the field itself, which lets
    // callers assign through it.
    EXPECT_EQ(&RunDocImage(rec, kRunFront2), &rec.FrontImage2);
    EXPECT_EQ(&RunDocImage(rec, kRunRear2), &rec.BackImage2);
}

TEST(RunRing, WaitForRoomAnswersAtOnceStopsOrTimesOut) {
    auto ring = NewRing();
    std::atomic<int32_t> stop{0};
    // Room is looked for before the time: a limit of 0 still answers Room when the ring is empty.
    EXPECT_EQ(RunWaitForRoom(*ring, 2, 0, 1, stop, "test"), RunRoom::Room);
    // This publishes 254 records and leaves one place free, fewer than the two asked for. The same
    // call then times out at once, and with the stop set it ends long before its minute.
    for (int i = 0; i < kRunRingMaxWaiting - 1; ++i)
        ring->Publish();
    EXPECT_EQ(RunWaitForRoom(*ring, 2, 0, 1, stop, "test"), RunRoom::TimedOut);
    stop.store(1);
    EXPECT_EQ(RunWaitForRoom(*ring, 2, 60000, 1, stop, "test"), RunRoom::Stopped);
}

TEST(RunNotices, TakesOnlyWhatWasPosted) {
    RunNotices n;
    EXPECT_FALSE(n.TakeOne());
    n.Post();
    n.Post();
    EXPECT_TRUE(n.TakeOne());
    // Two notices were posted and one taken, so one is still pending here; Clear drops it.
    n.Clear();
    EXPECT_FALSE(n.TakeOne());
}

// The limits are a minute: only a notice or the run's end can end these
// waits in time.
TEST(RunNotices, TakeWithinAnswersANoticeTheRunsEndOrTheTime) {
    RunNotices n;
    std::atomic<int32_t> active{1};
    n.Post();
    EXPECT_TRUE(n.TakeWithin(60000, active));
    // The run is still active and no notice is left, so only the limit of 1 can end this wait.
    EXPECT_FALSE(n.TakeWithin(1, active));
    active.store(0);
    EXPECT_FALSE(n.TakeWithin(60000, active));
    // A notice filed before the end is still taken after it.
    n.Post();
    // Pending notices are looked at before the run's flag, so the host still learns of the last
    // documents of a run that has ended.
    EXPECT_TRUE(n.TakeWithin(60000, active));
}

// ---- threads crossing the ring's edges ----------------------------------------------------------

// A host waits while the filer posts: each wait ends on a notice (never
// on its minute), none is lost or taken twice.
TEST(RunNoticesThreads, NoticesWakeTheHostsWaitAcrossThreads) {
    RunNotices n;
    std::atomic<int32_t> active{1};
    constexpr int kDocs = 500;
    std::thread filer([&] {
        for (int i = 0; i < kDocs; ++i) {
            n.Post();
            // Yielding after every third notice varies which thread is ahead. Notices are counted,
            // so several posted in a row still satisfy as many later waits.
            if (i % 3 == 0)
                std::this_thread::yield();
        }
    });
    for (int taken = 0; taken < kDocs; ++taken)
        ASSERT_TRUE(n.TakeWithin(60000, active)) << taken;
    filer.join();
    EXPECT_FALSE(n.TakeOne());
}

// The run's last statements (its flag lowered, then the wake) end a wait
// that began before them, whichever comes first.
TEST(RunNoticesThreads, TheRunsEndWakesAWaitingHost) {
    for (int round = 0; round < 100; ++round) {
        RunNotices n;
        std::atomic<int32_t> active{1};
        std::thread run([&] {
            // Even rounds give the waiter a chance to go to sleep first, while in odd rounds the
            // end is more likely to come before the wait.
            if (round % 2 == 0)
                std::this_thread::yield();
            // The flag must go down before the wake. A waiter woken first could find the run still
            // active, go back to sleep and miss the end.
            active.store(0);
            n.Wake();
        });
        EXPECT_FALSE(n.TakeWithin(60000, active));
        run.join();
    }
}

// A filing thread publishes records with images while the host's thread
// takes them: every record arrives once, in order, and every image is
// either the host's or freed.
TEST(RunRingThreads, FilerAndTakerCrossTheIndices) {
    auto ring = NewRing();
    constexpr int kDocs = 1000;
    std::atomic<int32_t> stop{0};
    std::thread filer([&] {
        for (int i = 1; i <= kDocs; ++i) {
            // Only this thread publishes, so the room found here cannot shrink before the record
            // is filled; the taker can only add to it.
            if (RunWaitForRoom(*ring, 2, 60000, 1, stop, "test") != RunRoom::Room)
                return;
            RunDoc &rec = ring->AtWrite();
            rec.NrDoc = i;
            rec.FrontImage = Block();
            rec.BackImage = Block();
            ring->Publish();
        }
    });
    int next = 1;
    while (next <= kDocs) {
        int32_t nr = 0;
        HANDLE front = nullptr;
        RunDocOut out;
        out.NrDoc = &nr;
        out.images[kRunFront] = &front;  // the rear goes back to the heap
        if (RunTakeDoc(*ring, out, RunTakeRules{}, [](RunDoc &, int32_t) {}) == kRunNoDocument) {
            std::this_thread::yield();
            continue;
        }
        // Numbers are filed from 1 upwards, so one comparison catches a lost, repeated or
        // reordered record.
        ASSERT_EQ(nr, next);
        ASSERT_TRUE(Live(front));
        GlobalFree(front);
        ++next;
    }
    filer.join();
    EXPECT_EQ(ring->Waiting(), 0);
}

// A run start empties the ring while another host thread keeps taking:
// the take mutex keeps the taker off the records being emptied.
TEST(RunRingThreads, ResetAcrossATakerOnAnotherThread) {
    auto ring = NewRing();
    std::atomic<bool> done{false};
    std::thread taker([&] {
        while (!done.load()) {
            HANDLE front = nullptr;
            RunDocOut out;
            out.images[kRunFront] = &front;
            // The result is ignored: the ring may be empty, or the reset may have got there first.
            // Each image is freed either by this thread or by the reset, never by both.
            RunTakeDoc(*ring, out, RunTakeRules{}, [](RunDoc &, int32_t) {});
            if (front != nullptr)
                GlobalFree(front);
        }
    });
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 3; ++i) {
            ring->AtWrite().FrontImage = Block();
            ring->Publish();
        }
        // Filing and resetting share one thread, so no record is being filled while the ring is
        // emptied. Only the taker runs against the reset.
        RunResetRing(*ring);
    }
    done.store(true);
    taker.join();
    EXPECT_EQ(ring->Waiting(), 0);
}

} // namespace

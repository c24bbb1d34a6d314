// The bound of one network message: the allowance from its length, and the
// waits a reader is given before and after the first byte.
#include <gtest/gtest.h>

#include "NetDeadline.h"

namespace {

TEST(NetDeadline, AllowanceIsTheFloorAndTheLengthAtTheSlowestRate) {
    struct Row {
        size_t length;
        int32_t floorMs;
        int64_t allowanceMs;
    } rows[] = {
        {0, 4444, 4444},
        {1, 4444, 4445},             // a part of a millisecond counts whole
        {262144, 4444, 5444},        // 256 KiB: one second
        {262145, 2222, 3223},
        {31457280, 2222, 122222},    // a 30 MB image: two minutes
        {0, -5, 0},                  // a negative floor is none
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.length);
        EXPECT_EQ(qxnet::MessageAllowanceMs(r.length, r.floorMs), r.allowanceMs);
    }
}

TEST(NetDeadline, TheFirstByteIsAwaitedTheCallersTime) {
    EXPECT_EQ(qxnet::MessageDeadline(100, 60000, 4444).NextWaitMs(), 60000);
    EXPECT_EQ(qxnet::MessageDeadline(100, 0, 4444).NextWaitMs(), -1);
    EXPECT_EQ(qxnet::MessageDeadline(100, -1, 4444).NextWaitMs(), -1);
}

TEST(NetDeadline, AfterTheFirstByteTheWaitIsBoundedByTheLongerOfFloorAndCappedFirstWait) {
    struct Row {
        int32_t firstWaitMs, floorMs, longestMs;
    } rows[] = {
        {20000, 4444, 20000},  // a peer may pause inside as long as before
        {60000, 4444, 30000},  // up to the longest pause in a message
        {100, 4444, 4444},
        {0, 4444, 4444},       // no first bound: the floor alone
        {-1, 50, 50},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.firstWaitMs);
        qxnet::MessageDeadline d(1 << 20, r.firstWaitMs, r.floorMs);
        d.Received(0);
        EXPECT_EQ(d.NextWaitMs(), r.firstWaitMs > 0 ? r.firstWaitMs : -1) << "nothing came: still the first wait";
        d.Received(1);
        const int32_t wait = d.NextWaitMs();
        EXPECT_GT(wait, r.longestMs - 1000);
        EXPECT_LE(wait, r.longestMs);
        EXPECT_FALSE(d.Expired());
    }
}

// The deadline is the allowance of the longer wait: a 1 MiB message with
// a 100 ms floor and a 20 s first wait may take 24 s, not 4.1 s; with a
// 60 s first wait, 34 s (the longest pause in a message is 30 s).
TEST(NetDeadline, TheDeadlineIsTheAllowanceOfTheLongerWait) {
    EXPECT_EQ(qxnet::MessageAllowanceMs(1 << 20, 20000), 24000);
    qxnet::MessageDeadline d(1 << 20, 20000, 100);
    d.Received(1);
    EXPECT_GT(d.NextWaitMs(), 19000);
    qxnet::MessageDeadline capped(1 << 20, 60000, 100);
    capped.Received(1);
    EXPECT_GT(capped.NextWaitMs(), 29000);
    EXPECT_LE(capped.NextWaitMs(), 30000);
}

TEST(NetDeadline, ATlsMessageIsAllowedItsRecordsOverhead) {
    EXPECT_EQ(qxnet::TlsWireLength(0), 128u);
    EXPECT_EQ(qxnet::TlsWireLength(1200), 1328u);
    EXPECT_EQ(qxnet::TlsWireLength(16384), 16384u + 256u);
}

} // namespace

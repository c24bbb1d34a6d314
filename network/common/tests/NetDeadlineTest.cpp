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

TEST(NetDeadline, AfterTheFirstByteNoWaitIsLongerThanTheFloor) {
    qxnet::MessageDeadline d(1 << 20, 60000, 4444);
    d.Received(0);
    EXPECT_EQ(d.NextWaitMs(), 60000) << "nothing came: still the first wait";
    d.Received(1);
    const int32_t wait = d.NextWaitMs();
    EXPECT_GT(wait, 0);
    EXPECT_LE(wait, 4444);
    EXPECT_FALSE(d.Expired());
}

} // namespace

// The front end called from two threads at once: the busy flag lets one
// operation in and answers the other -11, and the opens' attach, which runs
// before the busy test, makes the named events once.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "Qx31Front.h"
#include "Qx31FrontSupport.h"

namespace {

constexpr int kRounds = 4;

} // namespace

TEST_F(Qx31Front, TwoOpensAtOnceOpenTheUnitOnceAndCountWhatTheyAnswer) {
    StartUnit("", false);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Events forgotten: both opens' attach makes them again.
        DllMain_Qx31(0);
        int32_t replies[2] = {99, 99};
        std::latch start(2);
        auto open = [&](int i) {
            start.arrive_and_wait();
            replies[i] = QX31_Open(nullptr, nullptr);
        };
        std::thread a(open, 0), b(open, 1);
        a.join();
        b.join();
        const int32_t other = replies[0] == 0 ? replies[1] : replies[0];
        EXPECT_TRUE(replies[0] == 0 || replies[1] == 0) << replies[0] << " " << replies[1];
        // The second found the unit open (5) or the first still opening it.
        EXPECT_TRUE(other == kQx31AlreadyOpen || other == kQx31Busy) << other;
        EXPECT_EQ(Qx31().openCount.load(), other == kQx31AlreadyOpen ? 2 : 1);
        EXPECT_NE(Qx31().usbEvent, nullptr);
        EXPECT_NE(Qx31().reservationEvent, nullptr);
        while (QX31_Close(nullptr) == 0) {
        }
        EXPECT_FALSE(Qx31IsOpen());
    }
}

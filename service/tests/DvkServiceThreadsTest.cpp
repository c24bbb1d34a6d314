// Calls of the library from two threads at once: each driver instance's
// busy flag and open count keep the crossing calls apart, and nothing is
// left open or busy afterwards.
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "DvkService.h"
#include "DvkServiceSupport.h"
#include "Qx170Front.h"
#include "Qx31Front.h"

namespace {

using ServiceThreads = ServiceSim;

// Both threads start together and run their calls; every reply is one of
// the allowed ones.
template <class A, class B>
void Cross(int rounds, A a, B b, const std::set<int32_t> &allowed) {
    std::atomic<int> ready{0};
    std::vector<int32_t> ra, rb;
    auto run = [&](auto call, std::vector<int32_t> *out) {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        for (int i = 0; i < rounds; ++i)
            out->push_back(call());
    };
    std::thread ta(run, a, &ra), tb(run, b, &rb);
    ta.join();
    tb.join();
    for (const std::vector<int32_t> *r : {&ra, &rb})
        for (int32_t reply : *r)
            EXPECT_TRUE(allowed.count(reply)) << reply;
}

TEST_F(ServiceThreads, Qx170TestCommandsCrossing) {
    StartUnit("QX170", "documents 1\n");
    const uint16_t words[2] = {1, 2};
    uint8_t data[64];
    Cross(
        40, [&] { return QXSendTestCommand(170, 0x21, words, 2); },
        [&] {
            uint16_t size = sizeof data;
            return QXReadDataTestCommand(170, 0x21, data, &size);
        },
        {0, -11, 5});
    EXPECT_EQ(Qx170().fBusy.load(), 0);
    // A call after the crossing ones opens, runs and closes as usual.
    EXPECT_EQ(QXSendTestCommand(170, 0x22, words, 2), 0);
    EXPECT_EQ(Qx170().OpenCount.load(), 0);
}

TEST_F(ServiceThreads, Qx31CalibrationsCrossing) {
    // No sheet: each calibration that gets the unit waits and answers 1.
    StartUnit("QX31", "unit grey\ndocuments 0\n");
    Cross(
        4, [] { return DvkScannerCalibration2(31, nullptr, 0, -1); },
        [] { return QxCISCompensation(31, nullptr, 0, nullptr, nullptr, 0); }, {1, -27, -11, 5});
    EXPECT_EQ(Qx31().busy.load(), 0);
    EXPECT_EQ(DvkScannerCalibration2(31, nullptr, 0, -1), 1);
    EXPECT_EQ(Qx31().openCount.load(), 0);
}

} // namespace

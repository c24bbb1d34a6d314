// The QX170 reservation between two processes, and the busy flag between
// two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Qx170Front.h"
#include "Qx170Support.h"
#include "services/QxReservation.h"

namespace {

class Qx170Reservation : public Qx170Sim {};

// Another process holds the unit: reservations time out, a plain release
// is refused, and the forced release frees the unit while the owner lives.
TEST_F(Qx170Reservation, TwoProcessesContend) {
    StartUnit();
    ASSERT_EQ(QX170_OpenDiagnostica(nullptr, nullptr), 0);
    OtherProcessHolds other;
    ASSERT_TRUE(other.Take([] {
        int32_t owner = 0;
        HANDLE event = QxOpenReservationEvent(kQx170ReservationGuid);
        return event != nullptr && WmUnitReserve(&owner, event, 0) == 0;
    }));
    QxClockSetVirtual(TRUE);
    EXPECT_EQ(QX170usbReserved(nullptr, 100), -80);
    EXPECT_EQ(Qx170().fUnitReserved.load(), 0);
    EXPECT_EQ(QX170usbRelease(nullptr), -73);
    // An open or a document does not start on a unit another process holds.
    EXPECT_EQ(QX170_Open(nullptr, nullptr), 5);
    EXPECT_EQ(QX170_Close(nullptr), 0);
    EXPECT_EQ(QX170_DocHandle(nullptr, 0, 0, 0, 'X', 5, 0, 1, 'W', 1, 0, 0), -80);
    // The forced release takes the unit back from the living owner.
    EXPECT_EQ(QX170_Reset(nullptr, static_cast<char>(0x60)), 0);
    EXPECT_TRUE(other.Alive());
    EXPECT_EQ(QX170usbReserved(nullptr, 100), 0);
    EXPECT_EQ(QX170usbRelease(nullptr), 0);
    EXPECT_TRUE(other.Release());
}

// Two threads call at once: one gets in, the other is refused with -11;
// never both.
TEST_F(Qx170Reservation, BusyFlagLetsOneCallerIn) {
    StartUnit();
    ASSERT_EQ(QX170_OpenDiagnostica(nullptr, nullptr), 0);
    std::atomic<int> refused{0}, done{0};
    auto worker = [&] {
        for (int i = 0; i < 40; ++i) {
            const int32_t r = QX170usbSetLightIntensity(5);
            if (r == -11)
                ++refused;
            else
                ++done;
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_EQ(done + refused, 80);
    EXPECT_GT(done.load(), 0);
    EXPECT_EQ(Qx170().fBusy.load(), 0);
}

} // namespace

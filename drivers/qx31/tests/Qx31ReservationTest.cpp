// The unit reservation through the API exports, between two real processes:
// this test program runs a second copy of itself as the other process.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "Qx31Front.h"
#include "Qx31FrontSupport.h"
#include "QxApi.h"
#include "services/QxReservation.h"
#include "DrvTestSupport.h"
#include "QxWin.h"

extern char **environ;

namespace {

constexpr const char *kChildVariable = "QX31_RESERVATION_CHILD";

bool FileExists(const std::string &path) { return std::ifstream(path).good(); }

class Qx31Reservation : public Qx31Front {
protected:
    void TearDown() override {
        IamDvkSharing(0);
        if (hConnect_ >= 0)
            QXDisconnect(hConnect_, nullptr);
        Qx31Front::TearDown();
    }
    void Connect() {
        StartUnit("", false);
        ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX31, &hConnect_), 0);
    }
    SHORT hConnect_ = -1;
};

} // namespace

// Process A of the test below: reserves the unit, says so through a file,
// and holds it until it is killed.
TEST_F(Qx31Reservation, ChildHoldsTheUnit) {
    const char *marker = std::getenv(kChildVariable);
    if (marker == nullptr)
        GTEST_SKIP() << "runs only as the other process";
    Connect();
    ASSERT_EQ(QXUnitReserve(hConnect_, nullptr, 5000), 0);
    std::ofstream(marker) << "reserved\n";
    for (int i = 0; i < 600; ++i)
        usleep(100000);
}

TEST_F(Qx31Reservation, AnotherProcessWaitsThenGetsTheUnitWhenTheOwnerDies) {
    if (std::getenv(kChildVariable) != nullptr)
        GTEST_SKIP();
    // Opened first: an open takes the reservation for its own exchanges.
    Connect();
    const std::string marker = testing::TempDir() + "qx31_reserve_" + std::to_string(getpid());
    std::remove(marker.c_str());
    const std::string variable = std::string(kChildVariable) + "=" + marker;
    std::vector<char *> env;
    for (char **e = environ; *e != nullptr; ++e)
        env.push_back(*e);
    env.push_back(const_cast<char *>(variable.c_str()));
    env.push_back(nullptr);
    char filter[] = "--gtest_filter=Qx31Reservation.ChildHoldsTheUnit";
    char self[] = "/proc/self/exe";
    char *argv[] = {self, filter, nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, env.data()), 0);
    for (int i = 0; i < 600 && !FileExists(marker); ++i)
        usleep(50000);
    ASSERT_TRUE(FileExists(marker));

    QxClockSetVirtual(TRUE);
    const DWORD start = GetTickCount();
    EXPECT_EQ(QXUnitReserve(hConnect_, nullptr, 1000), QX_RESERVATION_TIMEOUT);
    const DWORD waited = GetTickCount() - start;
    EXPECT_GE(waited, 1000u);
    EXPECT_LT(waited, 3000u);
    EXPECT_EQ(QXUnitRelease(hConnect_, nullptr), QX_RELEASE_NOT_OWNER);
    // A document operation does not start on a unit another process holds.
    EXPECT_EQ(QX31_DocHandle(nullptr, 0, 0, 0, 'X', 2, 1, 0, 'G', 0, 0, nullptr, 0), -80);

    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::remove(marker.c_str());
    EXPECT_EQ(QXUnitReserve(hConnect_, nullptr, 1000), 0);
    EXPECT_EQ(QXUnitRelease(hConnect_, nullptr), 0);
}

// The forced release reset takes the unit back from a process that is alive
// and still holds it.
TEST_F(Qx31Reservation, ForcedReleaseFreesAUnitAnotherProcessHolds) {
    if (std::getenv(kChildVariable) != nullptr)
        GTEST_SKIP();
    Connect();
    OtherProcessHolds other;
    // Takes the QX31's event the way a driver does, then holds it.
    ASSERT_TRUE(other.Take([] {
        int32_t owner = 0;
        HANDLE event = QxOpenReservationEvent(kQx31ReservationGuid);
        return event != nullptr && WmUnitReserve(&owner, event, 0) == 0;
    }));
    QxClockSetVirtual(TRUE);
    EXPECT_EQ(QXUnitReserve(hConnect_, nullptr, 100), QX_RESERVATION_TIMEOUT);
    EXPECT_EQ(QXUnitRelease(hConnect_, nullptr), QX_RELEASE_NOT_OWNER);

    EXPECT_EQ(QXReset(hConnect_, nullptr, 0x60), 0);
    // The other process is still alive, and the unit is ours to take.
    EXPECT_TRUE(other.Alive());
    EXPECT_EQ(QXUnitReserve(hConnect_, nullptr, 100), 0);
    EXPECT_EQ(QXUnitRelease(hConnect_, nullptr), 0);
    EXPECT_TRUE(other.Release());
}

TEST_F(Qx31Reservation, OwnerReservesAgainAtOnceUnlessItServesSharing) {
    Connect();
    QxClockSetVirtual(TRUE);
    ASSERT_EQ(QXUnitReserve(hConnect_, nullptr, 1000), 0);
    DWORD start = GetTickCount();
    EXPECT_EQ(QXUnitReserve(hConnect_, nullptr, 1000), 0);
    EXPECT_LT(GetTickCount() - start, 1000u);
    IamDvkSharing(1);
    start = GetTickCount();
    EXPECT_EQ(QXUnitReserve(hConnect_, nullptr, 1000), QX_RESERVATION_TIMEOUT);
    EXPECT_GE(GetTickCount() - start, 1000u);
    IamDvkSharing(0);
    EXPECT_EQ(QXUnitRelease(hConnect_, nullptr), 0);
    EXPECT_EQ(QXUnitRelease(hConnect_, nullptr), QX_RELEASE_NOT_OWNER);
}

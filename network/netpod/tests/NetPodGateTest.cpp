// The gate of the network calls as a process leaves: threads entering and
// leaving calls while the calls are ended, and a reader blocked on a link
// woken by its client's waker.  Ending is for good, so each case runs in a
// child process of its own.
#include "NetPodSupport.h"
#include "services/QxNetSlots.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace netpod;

namespace {

// Threads in and out of calls while the calls are ended: once the end has
// answered that none is left, none is inside and none gets in any more.
void EnterAndLeaveWhileEnded() {
    std::atomic<int32_t> inside{0};
    std::atomic<bool> lateEntry{false}, ended{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 200000; ++i) {
                QxNetCall stay;
                if (!stay.admitted())
                    return;
                inside.fetch_add(1);
                if (ended.load())
                    lateEntry.store(true);
                inside.fetch_sub(1);
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool none = QxNetCallsEnd(5000);
    ended.store(true);
    const int32_t left = inside.load();
    for (std::thread &t : callers)
        t.join();
    std::_Exit(none && left == 0 && !lateEntry.load() && !QxNetCallEnter() ? 0 : 1);
}

NetLink *g_waiting = nullptr;
void WakeWaiting() { g_waiting->shutdown(); }

// A reader inside a call waits on a unit that never answers: the end wakes
// it through the waker, its call answers -2 at once, and the end finds no
// call left.
void AReaderInsideIsWoken() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        std::_Exit(2);
    NetLink link;
    link.adoptPlain(sv[0]);
    g_waiting = &link;
    QxNetAddWaker(WakeWaiting);
    std::atomic<int32_t> reply{1};
    std::thread reader([&] {
        QxNetCall stay;
        reply.store(Exchange(link, {'h', '2'}, 600000));
    });
    uint8_t b[2];
    if (recv(sv[1], b, sizeof b, 0) != 2)
        std::_Exit(3);
    const bool none = QxNetCallsEnd(5000);
    reader.join();
    std::_Exit(none && reply.load() == -2 ? 0 : 1);
}

TEST(NetPodGate, ThreadsEnteringWhileTheCallsEndNeverStayInside) {
    EXPECT_EXIT(EnterAndLeaveWhileEnded(), ::testing::ExitedWithCode(0), "");
}

TEST(NetPodGate, AReaderWaitingInsideACallIsWokenAndLeaves) {
    EXPECT_EXIT(AReaderInsideIsWoken(), ::testing::ExitedWithCode(0), "");
}

} // namespace

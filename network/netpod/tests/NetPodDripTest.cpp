// The encrypted link against a unit that drips a protected field a raw
// byte a second: the field's deadline runs from its first byte on the
// wire, so the read ends with -2 and the link is never read on, however
// long the unit would go on.  Bound of a field of n bytes: the reply wait
// for its first byte, then the longer of the reply wait (at most 30 s) and
// the follow-up wait, plus n at 256 KiB/s; here the waits are cut short.
#include "NetPodSupport.h"
#include "TlsDripPeer.h"

#include <atomic>
#include <cstring>
#include <vector>

using namespace netpod;

namespace {

constexpr int kDripPauseMs = 1000;

class NetPodDrip : public NetPodFixture {};

TEST_F(NetPodDrip, ACodelineDrippedOnTheTlsLinkEndsTheCallAndBreaksTheLink) {
    NetTimeouts().reply = 2000;
    NetTimeouts().followUp = 500;
    TlsDripPeer unit(Identity().certPem, Identity().keyPem);
    ASSERT_TRUE(unit.listening());
    std::atomic<size_t> dripped{0};
    unit.Run([&dripped](TlsDripPeer &u) {
        std::vector<uint8_t> b;
        if (!u.AcceptPlain() || !u.Expect(14, &b) || !u.AcceptTls() || !u.Expect(4, &b))
            return;
        std::vector<uint8_t> open(24, 0);
        open[2] = 31;
        std::memcpy(&open[8], "QX31", 4);
        if (!u.SendPlain(open) || !u.Expect(18) || !u.SendPlain({0, 0}) || !u.Expect(2, &b) || b[0] != 'c')
            return;
        if (!u.SendPlain({0, 0, 9, 0}))
            return;
        dripped = u.DripTls({'<', '1', '2', '3', '4', '5', '6', '7', '<'}, kDripPauseMs);
        u.AwaitClose();
    });
    int16_t slot = -1;
    ASSERT_EQ(QXspEth_Open(30, nullptr, nullptr, "127.0.0.1", unit.port(), &slot), 0);
    char codeline[256] = {};
    int16_t length = 0;
    EXPECT_EQ(QXspEth_ReadCodeline(slot, nullptr, codeline, &length, nullptr, nullptr), -2);
    EXPECT_STREQ(codeline, "");
    // Never read on: the late bytes of the record are not the next answer.
    EXPECT_EQ(QXspEth_ReadCodeline(slot, nullptr, codeline, &length, nullptr, nullptr), -3);
    QXspEth_Close(slot, nullptr);
}

} // namespace

// The QX120 IP unit's TLS link against a unit that drips a protected field
// a raw byte a second: the field's bound runs from its first byte on the
// wire (2 s + its length at 256 bytes/ms, after at most the 10 s reply
// wait for that byte), so the read ends with -2 and the link is made again
// before anything more is read, however long the unit would go on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "SimNetPod.h"
#include "TlsDripPeer.h"
#include "ip/Qx120ipNet.h"
#include "services/QxStartup.h"

namespace {

constexpr int kDripPauseMs = 1000;

class Qx120ipDrip : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = testing::TempDir() + "qx120ipdrip" + std::to_string(getpid()) + "/";
        ASSERT_EQ(system(("mkdir -p " + folder_).c_str()), 0);
        std::ofstream(folder_ + "ca.pem") << Identity().caCertPem;
        std::ofstream(folder_ + "QxApi.ini") << "[QX120]\nQx120ip_TlsCaFile=" << folder_ << "ca.pem\n";
        QxProcessAttach(folder_.c_str());
        Qx120ipSetOpenSslNames(nullptr, nullptr);
    }
    void TearDown() override {
        std::remove((folder_ + "QxApi.ini").c_str());
        std::remove((folder_ + "ca.pem").c_str());
        QxProcessAttach(nullptr);
    }
    static qxsim::TlsIdentity &Identity() {
        static qxsim::TlsIdentity id = qxsim::MakeTlsIdentity({"127.0.0.1"}, false);
        return id;
    }
    std::string folder_;
};

TEST_F(Qx120ipDrip, ACodelineDrippedOnTheTlsLinkEndsTheReadAndTheLinkIsMadeAgain) {
    TlsDripPeer unit(Identity().certPem, Identity().keyPem);
    ASSERT_TRUE(unit.listening());
    std::atomic<int> reconnects{0};
    unit.Run([&reconnects](TlsDripPeer &u) {
        std::vector<uint8_t> b;
        if (!u.AcceptPlain() || !u.Expect(14, &b) || !u.AcceptTls() || !u.Expect(2, &b) || b[1] != 'c' ||
            !u.SendPlain({0, 0}) || !u.Expect(2, &b) || b[0] != 'c' || !u.SendPlain({0, 0, 9, 0}))
            return;
        u.DripTls({'<', '1', '2', '3', '4', '5', '6', '7', '<'}, kDripPauseMs);
        // The client goes to a new connection rather than read on this one;
        // its TLS port is closed now, so that connection fails at once.
        if (u.AcceptPlain() && u.Expect(14, &b))
            reconnects = 1;
        u.CloseTlsPort();
        u.AwaitClose();
    });
    uint16_t h = 0;
    ASSERT_EQ(ETH_Open_Qx120ip("127.0.0.1", unit.port(), &h), 0);
    char codeline[64] = {};
    int16_t length = 0;
    EXPECT_EQ(ETH_ReadCodeline_Qx120ip(h, codeline, sizeof codeline, &length), -2);
    EXPECT_STREQ(codeline, "");
    EXPECT_EQ(NetConnectionFromHandle_Qx120ip(h)->broken.load(), 1);
    // The next command makes the link again first (the unit answers no
    // second handshake here: -3, nothing read on the old link).
    EXPECT_EQ(ETH_Reset_Qx120ip(h, '0'), -3);
    EXPECT_EQ(reconnects.load(), 1);
    ETH_Close_Qx120ip(h);
}

} // namespace

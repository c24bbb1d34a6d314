// A NetPod unit through the kit's exports: address, connect, a run,
// disconnect.
#include "NetPodSupport.h"
#include "QxApi.h"
#include "QxWin.h"

#include "services/QxNetSlots.h"

using namespace netpod;

class NetPodExports : public NetPodFixture {};

TEST_F(NetPodExports, ConnectRunAndDisconnectThroughTheExports) {
    server_ = Start("QX31", Identity(), 5);
    EXPECT_EQ(QXSetIPAddress(30, "127.0.0.1", server_->port()), 0);
    SHORT h = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, 30, &h), 0);
    ASSERT_GE(h, 16);
    EXPECT_NE(LinkOf(h - 16), nullptr);
    EXPECT_EQ(Hex(server_->commands()[0]), "43 63 1F 00");

    ASSERT_EQ(QXAutoDocHandle(h, nullptr, 0, 0, 1, 5, 0, 1, 3, 0, 'X', 0, 5, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 11,
                              0, 0, 0, 'G', 0, nullptr, nullptr, nullptr),
              0);
    std::vector<std::string> got;
    for (int i = 0; i < 5; ++i) {
        char codeline[256] = {};
        HANDLE f = nullptr, r = nullptr;
        int32_t nr = 0;
        QX_Reply reply = QXGetDocData(h, nullptr, &nr, nullptr, nullptr, nullptr, nullptr, &f, &r, nullptr, nullptr,
                                      nullptr, codeline, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        GlobalFree(f);
        GlobalFree(r);
        if (reply != 0)
            break;
        EXPECT_EQ(nr, i + 1);
        got.push_back(codeline);
    }
    EXPECT_EQ(got, server_->codelinesFed());
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
    EXPECT_EQ(LinkOf(h - 16), nullptr);
}

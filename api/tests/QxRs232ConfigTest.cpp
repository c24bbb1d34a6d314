// The serial line of the QX120 over RS-232: its embedded driver is bound on
// first use through the binder, which a double stands in for here.  A
// program of its own: nothing else may have bound that driver before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QxApi.h"
#include "QxServiceCalls.h"

namespace {

std::vector<std::string> g_calls;
int32_t g_bindReply = -1;

const QxEmbeddedDriverOps kQx120Rs = [] {
    QxEmbeddedDriverOps o{};
    o.model = 121;
    o.RS232Configuration = [](int32_t a, int32_t b, int32_t c, uint8_t d, uint8_t e, uint8_t f) {
        g_calls.push_back("RS232Configuration " + std::to_string(a) + " " + std::to_string(b) + " " +
                          std::to_string(c) + " " + std::to_string(d) + " " + std::to_string(e) + " " +
                          std::to_string(f));
        return 13;  // QX120 numbering: 19
    };
    return o;
}();

int32_t Binder(int16_t model) {
    g_calls.push_back("bind " + std::to_string(model));
    if (g_bindReply == 0)
        QxRegisterEmbeddedDriver(&kQx120Rs);
    return g_bindReply;
}

TEST(Rs232Configuration, BindsOnFirstUseAndCutsTheLastThreeValues) {
    // Without a binder, or one that fails: -17 and nothing bound; tried again.
    EXPECT_EQ(QXRS232Configuration(121, 9600, 8, 1, 0, 0, 0), -17);
    QxBindEmbeddedDriver = &Binder;
    EXPECT_EQ(QXRS232Configuration(121, 9600, 8, 1, 0, 0, 0), -17);
    EXPECT_EQ(g_calls, std::vector<std::string>{"bind 121"});
    g_calls.clear();
    g_bindReply = 0;
    EXPECT_EQ(QXRS232Configuration(121, 9600, 8, 1, 0x102, 0x1FF, 3), 19);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"bind 121", "RS232Configuration 9600 8 1 2 255 3"}));
    g_calls.clear();
    EXPECT_EQ(QXRS232Configuration(121, 1, 2, 3, 4, 5, 6), 19);
    EXPECT_EQ(g_calls, std::vector<std::string>{"RS232Configuration 1 2 3 4 5 6"});
    // No connection needed; the other models have nothing to set.
    for (SHORT model : {31, 120, 130, 170, 171, 221, 600, 602, 901, 999})
        EXPECT_EQ(QXRS232Configuration(model, 1, 2, 3, 4, 5, 6), 0) << model;
    EXPECT_EQ(QXRS232Configuration(650, 1, 2, 3, 4, 5, 6), -1000);
    QxBindEmbeddedDriver = nullptr;
}

}  // namespace

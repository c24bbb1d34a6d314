// What a host sees of the QX170 through the exports: the double-feed and
// PWM calls with the driver's argument shapes, the E13B signal's length,
// and the counter text printed before a single document.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Qx170Front.h"
#include "Qx170Print.h"
#include "Qx170Support.h"
#include "QxApi.h"
#include "QxApiService.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

namespace {

class Qx170Host : public Qx170Sim {
protected:
    void Connect(const std::string &scenario) {
        StartUnit(scenario);
        ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX170, &h_), 0);
        ClearTapped();
    }
    void TearDown() override {
        Qx170PrintString() = Qx170PrintStore{};
        Qx170Sim::TearDown();
        QxLibrariesUnloadAll();
    }
    SHORT h_ = -1;
};

// Read type 253 with the selector in p3 and the length, on the answer pipe;
// the PWM blocks: 10 10 selector, the data, one 0; 20 11, the data, two 0.
TEST_F(Qx170Host, DoubleFeedAndPwmCallsReachTheUnit) {
    Connect("documents 1\n");
    static uint8_t buffer[64];
    static const uint8_t data[2] = {7, 8};
    const SHORT h = h_;
    ExpectWires({
        {"sensor bytes", [h] { return QXReadBytesDoubleleafing(h, nullptr, 0x10003, 0x10020, buffer); }, 0,
         "28 FD 00 03 00 00 00 00 00 00 00 00 20 00 00 00"},
        {"no buffer", [h] { return QXReadBytesDoubleleafing(h, nullptr, 3, 32, nullptr); }, -68, ""},
        {"PWM values", [h] { return QXSetPWMValues(h, 3, data, 0x10002); }, 0, "24 10 10 03 07 08 00"},
        {"double-feed PWM", [] { return QX170usbSetPWMDoubleLeafing(data, 2); }, 0, "24 20 11 07 08 00 00"},
        {"double-feed PWM, 16 bits", [] { return QX170usbSetPWMDoubleLeafing(data, 0x10001); }, 0,
         "24 20 11 07 00 00"},
    });
    // On its own the call needs an open QX170.
    EXPECT_EQ(QXDisconnect(h_, nullptr), 0);
    EXPECT_EQ(QX170usbSetPWMDoubleLeafing(data, 2), -30);
}

// The signal read from the unit is handed out with its length: the samples
// counted after the head's CR, plus 513.  After a codeline decoded from
// that signal the kept copy comes back and the length stays the caller's.
TEST_F(Qx170Host, E13BSignalLength) {
    Connect("documents 2\n");
    QxProcessAttach(BinDir().c_str());
    CaricamentoLibrerie();
    ASSERT_NE(QxLibraryEntry(QxLib::InkSigRead, "MICR_Decode"), nullptr);
    std::vector<uint8_t> signal(65536);
    for (SHORT type : {1, 15}) {
        SCOPED_TRACE(type);
        int32_t nr = 0;
        ASSERT_EQ(QXDocHandle(h_, nullptr, 0, 0, type, 'X', 5, 0, 1, 'W', 1, &nr, 0, nullptr), 0);
        char codeline[128] = {};
        SHORT length = sizeof codeline;
        ASSERT_EQ(QXReadCodeline(h_, nullptr, codeline, &length, nullptr, nullptr, nullptr, nullptr), 0);
        std::fill(signal.begin(), signal.end(), 0xEE);
        int32_t got = 65536;
        ASSERT_EQ(QXReadE13BSignal(h_, nullptr, signal.data(), &got), 0);
        size_t n = 0;
        while (n < 512 && signal[n] != 0x0D)
            ++n;
        ASSERT_LT(n, 510u) << "the head ends with a CR";
        const int32_t count = signal[n + 1] | (signal[n + 2] << 8);
        EXPECT_GT(count, 0);
        if (type == 1)
            EXPECT_EQ(got, count + 513);
        else
            EXPECT_EQ(got, 65536);
        HANDLE img[4] = {};
        ASSERT_EQ(QXReadImage(h_, nullptr, 0, 'X', 0, 0, &img[0], &img[1], &img[2], &img[3]), 0);
        for (HANDLE &i : img)
            if (i != nullptr)
                QXFreeImage(nullptr, &i);
    }
}

// The unit prints the text it holds when the document passes: an endorsed
// single document gets the next counter text first (set window 02), then
// the document command (set window with the 12-byte payload).
TEST_F(Qx170Host, CounterTextGoesBeforeEachSingleDocument) {
    Connect("qx170 cfg=00000100\ndocuments 3\n");
    ASSERT_EQ(QXLoadStringWithCounterEx(h_, nullptr, 'N', "%d", 2, 77, 1), 0);
    for (const char *digits : {"37 37", "37 38"}) {
        ClearTapped();
        int32_t nr = 0;
        ASSERT_EQ(QXDocHandle(h_, nullptr, 0, 1, 0, 'N', 5, 0, 1, 'W', 1, &nr, 0, nullptr), 0);
        const std::vector<std::string> t = Tapped();
        int printed = -1, document = -1;
        for (size_t i = 0; i < t.size(); ++i) {
            if (printed < 0 && t[i].rfind("24 02", 0) == 0 && t[i].find(digits) != std::string::npos)
                printed = static_cast<int>(i);
            if (document < 0 && t[i].size() == 13 * 3 - 1 && t[i].rfind("24 00", 0) == 0)
                document = static_cast<int>(i);
        }
        EXPECT_GE(printed, 0) << digits;
        EXPECT_GE(document, 0);
        EXPECT_LT(printed, document) << digits;
    }
    ClearTapped();
    int32_t nr = 0;
    ASSERT_EQ(QXDocHandle(h_, nullptr, 0, 0, 0, 'N', 5, 0, 1, 'W', 1, &nr, 0, nullptr), 0);
    for (const std::string &w : Tapped())
        EXPECT_NE(w.rfind("24 02", 0), 0u) << "no endorsement, nothing printed";
}

} // namespace

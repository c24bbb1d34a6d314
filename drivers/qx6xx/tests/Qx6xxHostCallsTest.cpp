// What a host sees of the QX6xx through the exports: the counter text
// printed before a single document, texts cut to the host's buffer, and the
// codeline read from an image of the older export set.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Dib.h"
#include "QxApi.h"
#include "QxApiService.h"
#include "Qx6xxExports.h"
#include "Qx6xxFront.h"
#include "Qx6xxLink.h"
#include "Qx6xxPrint.h"
#include "Qx6xxSim.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

namespace {

std::mutex g_lock;
std::vector<std::vector<uint8_t>> g_written;

void Written(const uint8_t *bytes, uint32_t length)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_written.emplace_back(bytes, bytes + length);
}

std::vector<std::vector<uint8_t>> TakeWritten()
{
    std::lock_guard<std::mutex> lock(g_lock);
    std::vector<std::vector<uint8_t>> w;
    w.swap(g_written);
    return w;
}

const std::string kCodeline = "<123456< :021000021: 87654321<";

class Qx6xxHost : public testing::Test {
protected:
    void Connect(const std::string &scenario)
    {
        sim_.Select("QX640", scenario);
        ASSERT_EQ(QXConnect(nullptr, nullptr, 602, &h_), 0);
        TakeWritten();
        Qx6xxSetWriteObserver(Written);
    }
    void TearDown() override
    {
        Qx6xxSetWriteObserver(nullptr);
        // A plain string in place of the counter, for the tests after.
        QX600_LoadString(nullptr, 'S', 'N', 1, " ");
        while (Qx6xx().openCount > 0)
            QXDisconnect(h_, nullptr);
        sim_.Release();
        QxLibrariesUnloadAll();
    }
    int32_t Feed(SHORT validate, char side, SHORT codeline)
    {
        int32_t nr = 0;
        return QXDocHandle(h_, nullptr, 0, validate, codeline, side, 5, 0, 1, 'W', 0, &nr, 0, nullptr);
    }
    Qx6xxSim sim_;
    SHORT h_ = -1;
};

// The unit prints the text it holds when the document passes: each
// endorsed single document gets the next counter text first, then the
// document command (set window with its 8-byte payload).
TEST_F(Qx6xxHost, CounterTextGoesBeforeEachSingleDocument)
{
    Connect("documents 3\n");
    ASSERT_EQ(QX6xx_LoadStringWithCounter(nullptr, 'S', 'N', "No %04d", 5, 2), 0);
    for (const char *expected : {"No 0005", "No 0007"}) {
        TakeWritten();
        ASSERT_EQ(Feed(1, 'N', 0), 0);
        const auto w = TakeWritten();
        int printed = -1, document = -1;
        for (size_t i = 0; i < w.size(); ++i) {
            const auto &b = w[i];
            if (printed < 0 && b.size() > 3 && b[0] == 0x24 && b[1] == 0x02 && b[2] == '0' &&
                std::string(reinterpret_cast<const char *>(b.data() + 3)) == expected)
                printed = static_cast<int>(i);
            if (document < 0 && b.size() == 9 && b[0] == 0x24 && b[1] != 0x02)
                document = static_cast<int>(i);
        }
        EXPECT_GE(printed, 0) << expected;
        EXPECT_GE(document, 0);
        EXPECT_LT(printed, document) << expected;
    }
    // Without endorsement nothing is printed and the counter stays.
    TakeWritten();
    ASSERT_EQ(Feed(0, 'N', 0), 0);
    for (const auto &b : TakeWritten())
        EXPECT_FALSE(b.size() > 2 && b[0] == 0x24 && b[1] == 0x02);
    EXPECT_EQ(Qx6xxPrintString().StartNumber, 9);
}

// A text cut to the caller's length ends with a NUL inside it; the length
// stays the caller's and the reply is 2.  A codeline of exactly the
// caller's length still fits in full for type 1.
TEST_F(Qx6xxHost, CutTextsEndWithATerminator)
{
    auto bytes = [](const char *s, size_t n) { return std::vector<uint8_t>(s, s + n); };
    const struct {
        std::vector<uint8_t> answer;
        int16_t type, room;
        const char *hw, *bar, *optical;
        int16_t reply, hwLength;
    } rows[] = {
        {bytes("C12345", 7), 1, 4, "123", "", "", 2, 4},
        {bytes("C12345", 7), 1, 5, "12345", "", "", 0, 5},
        {bytes("C12345", 7), 7, 5, "1234", "", "", 2, 5},
        {bytes("C12F45678A9", 12), 25, 4, "12", "456", "A9", 2, 2},
        {bytes("C1A901234", 10), 22, 4, "1", "", "A90", 2, 1},
    };
    for (const auto &r : rows) {
        char hw[16], bar[16], opt[16];
        std::memset(hw, 'Z', sizeof hw);
        std::memset(bar, 'Z', sizeof bar);
        std::memset(opt, 'Z', sizeof opt);
        int16_t lh = r.room, lb = r.room, lo = r.room;
        EXPECT_EQ(Qx6xxParseCodeline(r.answer.data(), r.answer.size(), r.type, hw, &lh, bar, &lb, opt, &lo),
                  r.reply)
            << r.type;
        EXPECT_EQ(std::string(hw, strnlen(hw, static_cast<size_t>(r.room))), r.hw) << r.type;
        EXPECT_EQ(lh, r.hwLength) << r.type;
        if (*r.bar != 0)
            EXPECT_STREQ(bar, r.bar) << r.type;
        if (*r.optical != 0)
            EXPECT_STREQ(opt, r.optical) << r.type;
    }

    // Through the exports: the unit's codeline and badge into short buffers.
    Connect("unit badge=%B12345?\ndocument codeline=\"" + kCodeline + "\"\n");
    ASSERT_EQ(Feed(0, 'N', 1), 0);
    char codeline[12];
    std::memset(codeline, 'Z', sizeof codeline);
    SHORT length = 9;
    EXPECT_EQ(QXReadCodeline(h_, nullptr, codeline, &length, nullptr, nullptr, nullptr, nullptr), 2);
    EXPECT_EQ(std::string(codeline), kCodeline.substr(0, 8));
    EXPECT_EQ(length, 9);
    EXPECT_EQ(codeline[9], 'Z') << "nothing past the caller's length";

    char badge[8];
    std::memset(badge, 'Z', sizeof badge);
    SHORT badgeLength = -1;
    EXPECT_EQ(QXReadBadge(h_, nullptr, 0xC0, 5, badge, &badgeLength), 2);
    EXPECT_EQ(std::string(badge), "%B12");
    EXPECT_EQ(badgeLength, 5);
    EXPECT_EQ(badge[5], 'Z');
}

// The older export set's codeline read from an image: its checks in
// order, then the codeline the unit printed, read with the default window
// by the older export and by the newer one.  The defaults stay the read
// task's own (margins and band in pixels): the exports' margins (32 on a
// 200-dpi image) and height 42 handed on as millimetres put the window
// 32 mm above the bottom edge, clear of the band 3/16 inch above it where
// the unit prints the codeline, and nothing is read there.
TEST_F(Qx6xxHost, CodelineFromAnImageThroughTheOlderExport)
{
    QxLibrariesUnloadAll();
    const int32_t options[2] = {1, 'N'};
    char text[80];
    int16_t length = sizeof text;
    HANDLE dummy = GlobalAlloc(GMEM_ZEROINIT, 64);
    EXPECT_EQ(QX600_ReadCodelineFromBitmapEx(nullptr, 'X', dummy, "E", -1, -1, -1, -1, options, text, &length), -36);
    EXPECT_EQ(QX600_ReadCodelineFromBitmapEx(nullptr, 'S', dummy, "E13B", -1, -1, -1, -1, options, text, &length),
              -51);
    EXPECT_EQ(QX600_ReadCodelineFromBitmapEx(nullptr, 'S', dummy, "EM", -1, -1, -1, -1, options, text, &length), -51);
    EXPECT_EQ(QX600_ReadCodelineFromBitmapEx(nullptr, 'S', dummy, "E", -1, -1, -1, -1, options, text, &length), -17);

    QxProcessDetach();
    QxProcessAttach(Qx6xxBinDir().c_str());
    CaricamentoLibrerie();
    ASSERT_NE(QxLibraryModule(QxLib::DvkDecod), nullptr);
    EXPECT_EQ(QX600_ReadCodelineFromBitmapEx(nullptr, 'T', nullptr, "E", -1, -1, -1, -1, options, text, &length),
              -29);
    EXPECT_EQ(QX600_ReadCodelineFromBitmapEx(nullptr, 'S', dummy, "E", -1, -1, -1, -1, options, text, &length), -33)
        << "the unit must be open";
    GlobalFree(dummy);

    Connect("document codeline=\"" + kCodeline + "\"\n");
    ASSERT_EQ(Feed(0, 'F', 1), 0);
    HANDLE img[4] = {};
    ASSERT_EQ(QXReadImage(h_, nullptr, 0, 'F', 0, 0, &img[0], &img[1], &img[2], &img[3]), 0);
    ASSERT_NE(img[0], nullptr);
    const auto *header = static_cast<const BITMAPINFOHEADER *>(img[0]);
    ASSERT_EQ(header->biXPelsPerMeter, 7874);

    // The recogniser's text starts with the letter of the font it read.
    const std::string read = "E" + kCodeline;
    std::memset(text, 'Z', sizeof text);
    length = sizeof text;
    EXPECT_EQ(QX600_ReadCodelineFromBitmapEx(nullptr, 'S', img[0], "E", -1, -1, -1, -1, options, text, &length), 0);
    EXPECT_EQ(std::string(text), read);
    EXPECT_EQ(length, static_cast<int16_t>(read.size()));
    const CodelineReadOptions newer{1, 'N'};
    char newerText[80] = {};
    int32_t newerLength = sizeof newerText;
    EXPECT_EQ(QXReadCodelineFromBitmap(nullptr, img[0], "E", -1, -1, -1, -1, &newer, newerText, &newerLength), 0);
    EXPECT_EQ(std::string(newerText), read);

    // The two exports' own default windows, in millimetres from the right
    // and the bottom edge: the older one's width is the image's less the
    // margin, the newer one's that many pixels at 200 dpi.
    const float width = static_cast<float>(header->biWidth);
    const float windows[][4] = {{32, 32, width - 32, 42}, {32, 32, (width - 32) / 200 * 25.4f, 42}};
    for (const auto &w : windows) {
        char missed[80] = {};
        int32_t missedLength = sizeof missed;
        const int32_t reply = QXCodelineReadFromBitmapEx(nullptr, img[0], "E", 0, 0, w[0], w[1], w[2], w[3], &newer,
                                                         missed, &missedLength);
        EXPECT_EQ(reply, -1105) << w[2];
        EXPECT_EQ(missedLength, 0) << w[2];
    }
    for (HANDLE &i : img)
        if (i != nullptr)
            QXFreeImage(nullptr, &i);
}

} // namespace

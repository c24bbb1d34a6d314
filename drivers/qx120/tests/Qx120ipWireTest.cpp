// The QX120 IP wire layer without a unit: command blocks byte for byte,
// image heads, and the unit-status table.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "QxWin.h"
#include "ip/Qx120ipNet.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const std::string &text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// A connection whose plain socket is one end of a socket pair; the test
// plays the unit on the other end.
struct PairedConnection {
    int unit = -1;
    uint16_t handle = 0;
    NetConnection_Qx120ip *c = nullptr;
    bool Make() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0 || NewNetConnection_Qx120ip(&c, &handle) != 0)
            return false;
        c->plainSocket = sv[0];
        unit = sv[1];
        return true;
    }
    bool Answer(const std::vector<uint8_t> &bytes) const {
        return send(unit, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
};

TEST(Qx120ipWire, CommandBlocksAreTheUnitsFixedLayouts) {
    Qx120ipRunBlock a;
    a.frontStamp = 1;
    a.validate = 0;
    a.codeLine = 21;
    a.scanMode = 5;
    a.numDocument = 300;
    a.clearBlack = 1;
    a.side = 'X';
    a.waitTimeout = 'G';
    a.beep = 1;
    a.quality = 70;
    Qx120ipRunBlock jpg = a;
    jpg.jpeg = true;
    jpg.codeLine = 65;  // a host-side read: the unit reads nothing
    Qx120ipDocBlock d;
    d.frontStamp = 1;
    d.validate = 1;
    d.codeLine = 1;
    d.side = 'F';
    d.scanMode = 3;
    d.feeder = 1;
    d.sorter = 5;
    d.waitTimeout = 'W';
    d.beep = 0;
    const struct {
        const char *what;
        Bytes got;
        std::string want;
    } cases[] = {
        {"A raw", Qx120ipRunCommand(a),
         "41 726177 0100 0000 1500 0500 0000 0100 2C01 0100 58 4700 0100 4600 00"},
        {"A jpg", Qx120ipRunCommand(jpg),
         "41 6A7067 0100 0000 0000 0500 0000 0100 2C01 0100 58 4700 0100 4600 00"},
        {"H", Qx120ipDocCommand(d), "48 0100 0100 0100 46 0300 0100 0500 5700 0000 0000"},
        {"i raw", Qx120ipImageCommand("raw", 0, 1, 'B', 0, 0, 0, 0),
         "69 726177 0100 4200 00000000 00000000 00000000 00000000"},
        {"i pi", Qx120ipImageCommand("pi\0", 0, 0, 'F', 1000, 16, 720, 864),
         "69 7069 00 0000 4600 E8030000 10000000 D0020000 60030000"},
        {"i rl", Qx120ipImageCommand("rl\0", 2, 0, 'X', 0, 0, 0, 0),
         "69 726C 02 0000 5800 00000000 00000000 00000000 00000000"},
        {"setP1", Qx120ipParamCommand('1', {0x78, 0x56, 0x34, 0x12}), "7365745031 78563412"},
        {"setP6", Qx120ipParamCommand('6', {1, 'S', 'N', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         "7365745036 01 534E31 000000000000000000"},
        {"setPD", Qx120ipParamCommand('D', {0, 0, 0, 0, 7, 0, 0, 0, 0, 0}), "7365745044 00000000 0700 00000000"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, Hex(c.want)) << c.what;
    EXPECT_EQ(Qx120ipRunCommand(a).size(), 28u);
    EXPECT_EQ(Qx120ipDocCommand(d).size(), 20u);
}

TEST(Qx120ipWire, PrintCommandSendsAtMost156TextBytesAndTheCallersLength) {
    const std::string text(200, 'Z');
    const Bytes b = Qx120ipPrintCommand('B', 200, text.c_str());
    ASSERT_EQ(b.size(), 160u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), Hex("4C 42 C800"));
    for (size_t i = 4; i < 160; ++i)
        ASSERT_EQ(b[i], 'Z') << i;
    const Bytes s = Qx120ipPrintCommand('N', 3, "AB");  // a text shorter than its length ends at its NUL
    EXPECT_EQ(Bytes(s.begin(), s.begin() + 8), Hex("4C 4E 0300 4142 0000"));
}

// A 1200-byte head as the unit sends it.
Bytes Head(uint32_t size, int32_t column, int32_t columns, uint16_t bits, uint32_t sizeImage) {
    Bytes h(1200, 0);
    BITMAPINFOHEADER bi{};
    bi.biSize = size;
    bi.biWidth = column;
    bi.biHeight = columns;
    bi.biPlanes = 1;
    bi.biBitCount = bits;
    bi.biSizeImage = sizeImage;
    std::memcpy(h.data(), &bi, sizeof bi);
    return h;
}

TEST(Qx120ipWire, ImageHeadsAreCheckedBeforeTheyDriveAnAllocation) {
    const struct {
        const char *what;
        Bytes head;
        uint32_t length;
    } cases[] = {
        {"8 bits: biSizeImage + 1064", Head(40, 864, 1000, 8, 864000), 864000 + 1064},
        {"1 bit: biSizeImage + 48", Head(40, 864, 1000, 1, 108000), 108000 + 48},
        {"4 bits", Head(40, 432, 600, 4, 216 * 600), 216 * 600 + 104},
        {"24 bits, no palette", Head(40, 864, 10, 24, 3 * 864 * 10), 3 * 864 * 10 + 40},
        {"1 bit, column rounded to 32", Head(40, 850, 4, 1, 108 * 4), 108 * 4 + 48},
        {"biSize 41", Head(41, 864, 1000, 8, 864000), 0},
        {"16 bits", Head(40, 864, 1000, 16, 2 * 864000), 0},
        {"size not the columns'", Head(40, 864, 1000, 8, 864001), 0},
        {"wrapping size", Head(40, 864, 1000, 8, 0xFFFFF000u), 0},
        {"no columns", Head(40, 864, 0, 8, 0), 0},
        {"negative columns", Head(40, 864, -5, 8, 0), 0},
        {"column too high", Head(40, 4096, 10, 8, 40960), 0},
        {"odd 4-bit column", Head(40, 431, 10, 4, 2150), 0},
        {"over the cap", Head(40, 2048, 16384, 24, 3u * 2048 * 16384), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Qx120ipImageLength(c.head.data(), c.head.size()), c.length) << c.what;
    EXPECT_EQ(Qx120ipImageLength(nullptr, 0), 0u);
    // A piece is a plain DIB: rows padded to 4 bytes.
    const Bytes piece = Head(40, 721, 10, 8, 724 * 10);
    EXPECT_EQ(Qx120ipImageLength(piece.data(), piece.size(), true), 724u * 10 + 1064);
    EXPECT_EQ(Qx120ipImageLength(piece.data(), piece.size(), false), 0u);
}

TEST(Qx120ipWire, UnitStatusesMapAsTheTableSays) {
    const struct {
        int16_t status;
        int32_t flags, mapped, error;
    } cases[] = {
        {0, 1, 0, 0},    {2, 1, 6, 0},      {3, 1, -7, 1},   {4, 1, -4, 1},   {128, 1, -4, 1}, {5, 1, -9, 1},
        {11, 1, -9, 1},  {6, 1, 1, 1},      {6, 5, 0, 0},    {7, 1, -85, 1},  {9, 1, 13, 1},   {96, 1, -1, 1},
        {129, 1, -3, 1}, {131, 1, -16, 1},  {1, 1, -2, 1},   {130, 1, -2, 1}, {-2, 1, -2, 1},  {-3, 1, -2, 1},
    };
    for (const auto &c : cases) {
        int32_t mapped = 99;
        EXPECT_EQ(HandCsuApiErr_Qx120ip(c.status, 0, c.flags, &mapped), c.error) << c.status;
        EXPECT_EQ(mapped, c.mapped) << c.status;
    }
}

TEST(Qx120ipWire, HandlesOutsideTheTableOrEmptyAnswer131) {
    EXPECT_EQ(ETH_Reset_Qx120ip(256, '0'), 131);
    EXPECT_EQ(ETH_Reset_Qx120ip(0xFFFF, '0'), 131);
    EXPECT_EQ(ETH_Reset_Qx120ip(200, '0'), 131);
    NetConnection_Qx120ip *c = nullptr;
    uint16_t h = 0;
    ASSERT_EQ(NewNetConnection_Qx120ip(&c, &h), 0);
    // A slot whose socket is closed.
    EXPECT_EQ(ETH_Reset_Qx120ip(h, '0'), -3);
    FreeNetConnection_Qx120ip(h);
    EXPECT_EQ(ETH_Reset_Qx120ip(h, '0'), 131);
}

TEST(Qx120ipWire, AMessageIsBoundedByItsLength) {
    const struct {
        int32_t length, ms;
    } cases[] = {
        {0, 2000},       {2, 2000},       {255, 2000},     {256, 2001},
        {1200, 2004},    {1469864, 7741}, {50331648, 198608}, {2147483647, 8390607},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Qx120ipMessageBoundMs(c.length), c.ms) << c.length;
}

// A peer that sends one byte every 100 ms, far inside the 444 ms pause,
// does not hold the read past the message's bound: the read ends short.
TEST(Qx120ipWire, APeerDrippingBytesCannotHoldARead) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::atomic<bool> done{false};
    std::thread peer([&] {
        const uint8_t b = 0x5A;
        for (int i = 0; i < 400 && !done.load(); ++i) {
            if (send(sv[1], &b, 1, MSG_NOSIGNAL) != 1)
                break;
            Sleep(100);
        }
    });
    uint8_t buffer[400];
    const int32_t got = RecvData_Qx120ip(sv[0], buffer, sizeof buffer, 1000);
    done.store(true);
    close(sv[0]);
    peer.join();
    close(sv[1]);
    EXPECT_GT(got, 0);
    EXPECT_LT(got, 400);
}

// A reply that stops part-way leaves the stream out of step: the connection
// is never read on; the next command makes it again first, and a link that
// cannot be made again answers -3 with nothing sent on the old one.
TEST(Qx120ipWire, AReplyStoppedPartWayBreaksTheConnection) {
    PairedConnection p;
    ASSERT_TRUE(p.Make());
    // 'c' answered: status 0, a length of 10, then 3 bytes and silence.
    ASSERT_TRUE(p.Answer({0x00, 0x00, 0x0A, 0x00, '1', '2', '3'}));
    char codeline[64] = {};
    int16_t length = 0;
    EXPECT_EQ(ETH_ReadCodeline_Qx120ip(p.handle, codeline, sizeof codeline, &length), -2);
    EXPECT_EQ(p.c->broken.load(), 1);
    // The rest arrives late: it is never taken for the reset's status.
    p.Answer({'4', '5', '6', '7', '8', '9', '0', 0x00, 0x00});
    EXPECT_EQ(ETH_Reset_Qx120ip(p.handle, '0'), -3);
    uint8_t sent[8];
    const ssize_t n = recv(p.unit, sent, sizeof sent, MSG_DONTWAIT);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(sent[0], 'c');
    EXPECT_EQ(sent[1], 0x00);
    EXPECT_EQ(ETH_Close_Qx120ip(p.handle), -3);
    close(p.unit);
}

// The unit's status words are the values its reply table names, 0 to 131;
// any other word is handed to no one: the command answers -2 and the link
// is never read on (the next command makes it again first).
TEST(Qx120ipWire, AStatusWordOutsideTheUnitsTableBreaksTheLink) {
    const struct {
        uint16_t word;
        int16_t answer;
    } cases[] = {
        {0x0000, 0},   {0x0001, 1},   {0x0007, 7},   {0x0060, 96},  {0x0080, 128}, {0x0083, 131},
        {0x0084, -2},  {0x46D7, -2},  {0xA72F, -2},  {0x66D3, -2},  {0x8000, -2},  {0xFFFF, -2},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.word);
        PairedConnection p;
        ASSERT_TRUE(p.Make());
        // The word, then what a reader going on would take for data.
        ASSERT_TRUE(p.Answer({static_cast<uint8_t>(k.word), static_cast<uint8_t>(k.word >> 8), 0x00, 0x00}));
        EXPECT_EQ(ETH_Reset_Qx120ip(p.handle, '0'), k.answer);
        const bool garbage = k.answer == -2;
        EXPECT_EQ(p.c->broken.load(), garbage ? 1 : 0);
        // A broken link is made again before anything more is read; this
        // one cannot be (no address), so nothing is sent on the old one.
        EXPECT_EQ(ETH_Reset_Qx120ip(p.handle, '0'), garbage ? -3 : 0);
        uint8_t sent[8];
        EXPECT_EQ(recv(p.unit, sent, sizeof sent, MSG_DONTWAIT), garbage ? 2 : 4);
        close(p.unit);
        ETH_Close_Qx120ip(p.handle);
    }
}

// An identify may answer a status whose low byte is 'D' (then 20 bytes, a
// second status, the block): that second status is checked the same way.
TEST(Qx120ipWire, AnIdentifysSecondStatusOutsideTheTableBreaksTheLink) {
    PairedConnection p;
    ASSERT_TRUE(p.Make());
    std::vector<uint8_t> reply = {0x44, 0x01};
    reply.resize(22, 0);
    reply.push_back(0xD3);
    reply.push_back(0x66);
    ASSERT_TRUE(p.Answer(reply));
    uint8_t identity[kQx120ipIdentityBytes] = {};
    EXPECT_EQ(ETH_Inquiry_Qx120ip(p.handle, identity), -2);
    EXPECT_EQ(p.c->broken.load(), 1);
    ETH_Close_Qx120ip(p.handle);
    close(p.unit);
}

} // namespace

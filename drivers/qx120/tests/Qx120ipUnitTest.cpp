// QX120 IP units through the export frame against simulated units on
// loopback: connects (plain and TLS), identify, single documents, runs and
// the unit's faults.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Qx120ipSimFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Drives the exported calls as a host would and checks them against what the simulated unit
// recorded: the command blocks it received, the codelines in its manifest and its raw images.
// Helpers read pixels from the driver's packed DIB and from the unit's column layout, so the two
// can be compared one by one. QXConnect gives handle 3, a connect by address 16 + n; the QX120Eth
// calls take n itself, and the QX120ip calls take no handle and use the current connection. Images
// handed out belong to the test, which frees them with FreeImg.
void FreeImg(HANDLE h) {
    if (h != nullptr)
        GlobalFree(h);
}

// ---- pixels of a packed DIB and of the unit's raw columns ------------------------------------------------------

struct Dib {
    BITMAPINFOHEADER h{};
    const uint8_t *px = nullptr;
    uint32_t stride = 0;
    // Copies the header but only points at the pixels, so the image must not be freed while the
    // Dib is in use.
    explicit Dib(HANDLE image) {
        const auto *b = static_cast<const uint8_t *>(image);
        std::memcpy(&h, b, sizeof h);
        // A palette entry has four bytes: 8 bytes in all for bitonal, 64 for 16 greys, 1024 for
        // 256 greys and none for colour.
        const uint32_t palette = h.biBitCount <= 8 ? (1u << h.biBitCount) * 4 : 0;
        px = b + 40 + palette;
        // DIB rows are padded to four bytes: ten colour pixels are 240 bits, which become 8 words
        // or 32 bytes.
        stride = ((static_cast<uint32_t>(h.biWidth) * h.biBitCount + 31) / 32) * 4;
    }
    // Row r from the bottom, column x; channel c of a colour pixel.
    int At(uint32_t r, uint32_t x, int c = 0) const {
        const uint8_t *row = px + static_cast<size_t>(r) * stride;
        // Within a byte the leftmost pixel comes first: bit 7 for bitonal, the high nibble for 16
        // greys. Colour keeps the three channels of a pixel side by side, unlike the unit's block.
        switch (h.biBitCount) {
        case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
        case 4: return (x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
        case 8: return row[x];
        default: return row[3 * x + static_cast<uint32_t>(c)];
        }
    }
};

// Pixel k (row from the bottom) of raw column i of the unit's block, as the
// unit lays its columns out by depth.
int RawAt(const Bytes &block, uint32_t i, uint32_t k, int c = 0) {
    BITMAPINFOHEADER h{};
    std::memcpy(&h, block.data(), sizeof h);
    // The unit stores the picture by columns, so the width in its header is the number of pixels
    // in one column, which is the height of the finished image.
    const uint32_t n = static_cast<uint32_t>(h.biWidth);
    const uint32_t palette = h.biBitCount <= 8 ? (1u << h.biBitCount) * 4 : 0;
    const uint8_t *px = block.data() + 40 + palette;
    switch (h.biBitCount) {
    case 1: {
        // A bitonal column is padded to 32 bits: 850 pixels take 864 bits, or 108 bytes.
        const uint32_t col = ((n + 31) & ~31u) / 8;
        return (px[i * col + k / 8] >> (7 - k % 8)) & 1;  // bit 7 - k of byte j: row 8j + k
    }
    case 4: {
        // The nibbles are the other way round from a DIB. With 864 pixels a column has 432 bytes,
        // so pixel 5 of column 2 is in byte 2 * 432 + 2 = 866, in the high nibble.
        const uint8_t b = px[i * (n / 2) + k / 2];
        return (k % 2 == 0) ? b & 0x0F : b >> 4;  // the low nibble is row 2j
    }
    case 8: return px[i * n + k];
    // A colour column is three runs of n bytes, one for each channel. With n = 864, channel 2 of
    // column 1 starts at 3 * 864 + 2 * 864 = 4320.
    default: return px[i * 3 * n + static_cast<uint32_t>(c) * n + k];
    }
}

// Every pixel of the image equals the unit's source: the front's raw column
// i is image column W - 1 - i, the rear's column i.
void ExpectImageOfSource(HANDLE image, const Bytes &raw, char side, const char *what) {
    ASSERT_NE(image, nullptr) << what;
    ASSERT_FALSE(raw.empty()) << what;
    const Dib d(image);
    const uint32_t w = static_cast<uint32_t>(d.h.biWidth), rows = static_cast<uint32_t>(d.h.biHeight);
    ASSERT_GT(w, 0u) << what;
    // A wrong layout would differ almost everywhere, so the walk ends after five differences. The
    // limit is not tested between the channels of a pixel, so a colour image can report two more.
    int bad = 0;
    for (uint32_t i = 0; i < w && bad < 5; ++i) {
        const uint32_t x = side == 'F' ? w - 1 - i : i;
        for (uint32_t k = 0; k < rows && bad < 5; ++k)
            for (int c = 0; c < (d.h.biBitCount == 24 ? 3 : 1); ++c)
                if (d.At(k, x, c) != RawAt(raw, i, k, c)) {
                    ADD_FAILURE() << what << ": column " << i << " row " << k << " channel " << c;
                    ++bad;
                }
    }
}

// ---- connects -------------------------------------------------------------------------------------------------

using Qx120ipUnits = Qx120ipSim;

TEST_F(Qx120ipUnits, PlainConnectSendsDatiNormalThen43_31AndTakesSlot3) {
    const Qx120ipUnit u = Unit();
    ASSERT_EQ(QXSetIPAddress(QX_UNIT_QX120_IP, "127.0.0.1", static_cast<uint16_t>(u.port)), 0);
    SHORT h = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX120_IP, &h), 0);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(u.Preambles(), std::vector<std::string>{"DATI_NORMAL"});
    const auto blocks = u.Blocks();
    // Open request, identify, reset after open.
    ASSERT_GE(blocks.size(), 3u);
    // The second byte tells the kinds of link apart: 0x31 for plain, 0x63 in the TLS test below.
    EXPECT_EQ(blocks[0], (Bytes{0x43, 0x31}));
    EXPECT_EQ(blocks[1], (Bytes{'I'}));
    EXPECT_EQ(blocks[2], (Bytes{'R', '0'}));
    // Connected again: the open answers 5 and sends nothing.
    SHORT again = -1;
    EXPECT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX120_IP, &again), 5);
    EXPECT_EQ(u.Blocks().size(), blocks.size());
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
    EXPECT_EQ(u.Blocks().back(), (Bytes{'D'}));
}

TEST_F(Qx120ipUnits, IdentifyGivesTheUnitsTexts) {
    const Qx120ipUnit u = Unit();
    const SHORT h = ConnectTo(u);
    // Handles from 16 up belong to connections by address; taking 16 off gives the index the
    // QX120Eth calls expect. A failed connect would make that index negative, hence the assertion.
    ASSERT_GE(h, 16);
    BYTE cfg[8] = {};
    char t[6][64] = {};
    ASSERT_EQ(QX120Eth_Identify(static_cast<int16_t>(h - 16), nullptr, cfg, t[0], t[1], t[2], t[3], t[4], t[5], 0), 0);
    EXPECT_STREQ(t[0], "QX120IP");
    EXPECT_STREQ(t[1], "1.25");
    EXPECT_STREQ(t[3], "QX12IP00042");
    EXPECT_EQ(cfg[0], 0x0D);
    // The last field is not text but a 16-bit number in its first two bytes, so it is copied out
    // rather than compared as a string.
    uint16_t value = 0;
    std::memcpy(&value, t[5], 2);
    EXPECT_EQ(value, 130);
}

TEST_F(Qx120ipUnits, TwoUnitsByAddressGetTheirOwnHandlesAndState) {
    const Qx120ipUnit a = Unit("documents 2 lines=300\n");
    const Qx120ipUnit b = Unit("documents 2 lines=300\n");
    int32_t ra = 0, rb = 0;
    const SHORT ha = ConnectTo(a, &ra), hb = ConnectTo(b, &rb);
    ASSERT_EQ(ra, 0);
    ASSERT_EQ(rb, 0);
    EXPECT_GE(ha, 16);
    EXPECT_GE(hb, 16);
    EXPECT_NE(ha, hb);
    // A run in mode 34 on one, mode 5 single documents on the other: the
    // 120-dpi treatment stays with its connection.
    ASSERT_EQ(QXDocHandle(ha, nullptr, 0, 0, 1, 'F', 34, 0, 1, 'G', 0, nullptr, 0, nullptr), 0);
    ASSERT_EQ(QXDocHandle(hb, nullptr, 0, 0, 1, 'F', 5, 0, 1, 'G', 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(Qx120ip().connection[ha - 16].res120Dpi, 2);
    EXPECT_EQ(Qx120ip().connection[hb - 16].res120Dpi, 0);
    HANDLE f = nullptr, r = nullptr;
    // The other unit's document is still unread here, so this image has to come over this
    // connection's own link and match this unit's source.
    ASSERT_EQ(QXReadImage(hb, nullptr, 0, 'F', 0, 0, &f, &r, nullptr, nullptr), 0);
    ExpectImageOfSource(f, b.Image('F'), 'F', "unit b");
    FreeImg(f);
    EXPECT_EQ(QXDisconnect(ha, nullptr), 0);
    EXPECT_EQ(QXDisconnect(hb, nullptr), 0);
}

TEST_F(Qx120ipUnits, AUnitCallingItselfUsbIsRefusedAndToldToDisconnect) {
    const Qx120ipUnit u = Unit("unit product=QX120USB\ndocuments 1\n");
    int32_t reply = 0;
    const SHORT h = ConnectTo(u, &reply);
    EXPECT_EQ(reply, -3);
    EXPECT_EQ(h, QX_INVALID_CONNECTION);
    const auto blocks = u.Blocks();
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back(), (Bytes{'D'}));
    // With the connect refused there is no handle to look up, so every slot is checked: the one
    // used for the attempt must be free again.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(Qx120ip().connection[i].open.load(), 0);
}

TEST_F(Qx120ipUnits, WithoutTlsAndWithoutLeaveForPlainNothingConnects) {
    // SetUp has put OpenSSL out of reach, so plain would be the one way left, and this setting
    // closes it. The refusal comes before the preamble, so the unit sees nothing at all; a unit
    // with a bad certificate does get its preamble first.
    Settings("[QX120]\nQx120ip_AllowPlain=False\n");
    const Qx120ipUnit u = Unit();
    int32_t reply = 0;
    ConnectTo(u, &reply);
    EXPECT_EQ(reply, -3);
    EXPECT_TRUE(u.Preambles().empty());
    EXPECT_TRUE(u.Blocks().empty());
}

// ---- TLS ---------------------------------------------------------------------------------------------------------

class Qx120ipTls : public Qx120ipSim {
protected:
    void SetUp() override {
        // The base SetUp points OpenSSL at names that do not exist, so the real ones can be put
        // back only after it has run.
        Qx120ipSim::SetUp();
        Qx120ipSetOpenSslNames(nullptr, nullptr);
    }
};

TEST_F(Qx120ipTls, AVerifiedUnitGetsDatiEncryptedAndAProtectedCodeline) {
    const Qx120ipUnit u = Unit("documents 2 lines=300\n");
    // The path of the unit's CA file is known only once the unit runs, and the setting must be
    // loaded before the connect, which fixes the order: unit, settings, connect.
    Settings("[QX120]\nQx120ip_TlsCaFile=" + u.ca + "\n");
    int32_t reply = 0;
    const SHORT h = ConnectTo(u, &reply);
    ASSERT_EQ(reply, 0);
    EXPECT_EQ(u.Preambles(), std::vector<std::string>{"DATI_ENCRYPTED"});
    ASSERT_FALSE(u.Blocks().empty());
    EXPECT_EQ(u.Blocks()[0], (Bytes{0x43, 0x63}));
    ASSERT_EQ(QXDocHandle(h, nullptr, 0, 0, 1, 'X', 5, 0, 1, 'G', 0, nullptr, 0, nullptr), 0);
    char codeline[256] = {};
    SHORT len = sizeof codeline;
    ASSERT_EQ(QXReadCodeline(h, nullptr, codeline, &len, nullptr, nullptr, nullptr, nullptr), 0);
    const auto manifest = Manifest();
    ASSERT_EQ(manifest.size(), 1u);
    EXPECT_EQ(codeline, manifest[0]);
    HANDLE f = nullptr, r = nullptr;
    ASSERT_EQ(QXReadImage(h, nullptr, 0, 'X', 0, 0, &f, &r, nullptr, nullptr), 0);
    ExpectImageOfSource(f, u.Image('F'), 'F', "front over TLS");
    ExpectImageOfSource(r, u.Image('B'), 'B', "rear over TLS");
    FreeImg(f);
    FreeImg(r);
}

TEST_F(Qx120ipTls, CertificatesThatDoNotVerifyAreRefused) {
    const struct {
        INT certificate;
        const char *what;
    } cases[] = {{1, "self-signed"}, {2, "another host's"}};
    for (const auto &c : cases) {
        const Qx120ipUnit u = Unit("documents 1\n", c.certificate);
        // Plain is allowed here on purpose: without that, a missing fall-back would prove nothing,
        // since plain would be refused anyway.
        Settings("[QX120]\nQx120ip_AllowPlain=True\nQx120ip_TlsCaFile=" + u.ca + "\n");
        int32_t reply = 0;
        const SHORT h = ConnectTo(u, &reply);
        EXPECT_EQ(reply, -3) << c.what;
        EXPECT_EQ(h, QX_INVALID_CONNECTION) << c.what;
        // Refused before the open request: never a plain fall-back.
        EXPECT_TRUE(u.Blocks().empty()) << c.what;
        EXPECT_EQ(u.Preambles(), std::vector<std::string>{"DATI_ENCRYPTED"}) << c.what;
    }
}

// Host threads calling one unit at once after its link broke: the status
// takes the connection's busy flag like the settings, so one caller makes
// the link again (its TLS session with it) and the others are answered -11
// or run after it on the new link, never on a session being replaced.
TEST_F(Qx120ipTls, ThreadsCallingOneUnitWhoseLinkBrokeMakeItAgainOnce) {
    const Qx120ipUnit u = Unit("documents 1\n");
    Settings("[QX120]\nQx120ip_TlsCaFile=" + u.ca + "\n");
    const SHORT h = ConnectTo(u);
    ASSERT_GE(h, 16);
    const auto n = static_cast<int16_t>(h - 16);
    const std::function<int32_t()> status = [n] {
        BYTE sense = 0, bytes[4] = {};
        return QX120Eth_PeripheralStatus(n, nullptr, &sense, bytes);
    };
    const std::function<int32_t()> calls[] = {
        status, status, [n] { return QX120Eth_DoubleLeafingSensibility(n, nullptr, 5); }};
    constexpr int kBreaks = 8, kCallsEach = 6;
    std::atomic<int> unexpected{0}, done{0};
    for (int round = 0; round < kBreaks; ++round) {
        // Breaks the link by hand, so that the calls of this round find it down and have to make
        // it again.
        Qx120ipBreak(*NetConnectionFromHandle_Qx120ip(static_cast<uint16_t>(n)));
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        // The threads hold references to the call and to the start flag. Both outlive them,
        // because all are joined before the round ends. Spinning on the flag lets the three begin
        // together, which is what makes them compete for the connection.
        for (const auto &call : calls)
            threads.emplace_back([&] {
                while (!go.load()) {
                }
                for (int i = 0; i < kCallsEach; ++i) {
                    // -11 says another thread holds the connection and is a valid answer. How
                    // often it comes depends on timing, so of the 8 * 3 * 6 = 144 calls only as
                    // many successes are asked for as there were breaks.
                    const int32_t r = call();
                    if (r == 0)
                        ++done;
                    else if (r != -11)
                        ++unexpected;
                }
            });
        go.store(true);
        for (std::thread &t : threads)
            t.join();
    }
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_GE(done.load(), kBreaks);
    // The first connect, then one per break.
    EXPECT_EQ(u.Preambles().size(), static_cast<size_t>(1 + kBreaks));
    BYTE cfg[8];
    char t[6][64];
    EXPECT_EQ(QX120Eth_Identify(n, nullptr, cfg, t[0], t[1], t[2], t[3], t[4], t[5], 0), 0);
}

// ---- single documents -------------------------------------------------------------------------------------------

TEST_F(Qx120ipUnits, SingleDocumentsGiveTheManifestsCodelineAndTheUnitsImages) {
    const struct {
        int16_t mode;
        const char *what;
    } modes[] = {{5, "256 greys 200 dpi"}, {4, "256 greys 100 dpi"}, {3, "16 greys 200 dpi"},
                 {2, "16 greys 100 dpi"},  {1, "bitonal"},          {11, "colour 200 dpi"}};
    const Qx120ipUnit u = Unit("documents 6 lines=300\n");
    const SHORT h = ConnectTo(u);
    ASSERT_GE(h, 16);
    size_t n = 0;
    for (const auto &m : modes) {
        ASSERT_EQ(QXDocHandle(h, nullptr, 0, 0, 1, 'X', m.mode, 0, 1, 'G', 0, nullptr, 0, nullptr), 0) << m.what;
        // The manifest gains a line for each document the unit feeds, so its size must follow this
        // counter, and its last line belongs to the document just read.
        ++n;
        char codeline[256] = {};
        SHORT len = sizeof codeline;
        ASSERT_EQ(QXReadCodeline(h, nullptr, codeline, &len, nullptr, nullptr, nullptr, nullptr), 0) << m.what;
        const auto manifest = Manifest();
        ASSERT_EQ(manifest.size(), n);
        EXPECT_EQ(codeline, manifest.back()) << m.what;
        HANDLE f = nullptr, r = nullptr;
        ASSERT_EQ(QXReadImage(h, nullptr, 0, 'X', 0, 0, &f, &r, nullptr, nullptr), 0) << m.what;
        ExpectImageOfSource(f, u.Image('F'), 'F', m.what);
        ExpectImageOfSource(r, u.Image('B'), 'B', m.what);
        const Dib d(f);
        // Mode 1 gives 1 bit, 2 and 3 give 4, 4 and 5 give 8, and 11 gives 24. The two 100-dpi
        // modes, 2 and 4, have half the rows of the others, 432 against 864.
        EXPECT_EQ(d.h.biBitCount, m.mode == 1 ? 1 : m.mode <= 3 ? 4 : m.mode <= 5 ? 8 : 24) << m.what;
        EXPECT_EQ(d.h.biHeight, m.mode == 2 || m.mode == 4 ? 432 : 864) << m.what;
        FreeImg(f);
        FreeImg(r);
    }
}

TEST_F(Qx120ipUnits, ArgumentErrorsSendNothing) {
    const Qx120ipUnit u = Unit();
    const SHORT h = ConnectTo(u);
    // The count is taken after the connect, whose own blocks would otherwise be mixed in, and
    // compared once all the refused calls are done.
    const size_t before = u.Blocks().size();
    HANDLE f = nullptr, r = nullptr;
    EXPECT_EQ(QX120Eth_ReadImage(static_cast<int16_t>(h - 16), nullptr, 0, 'N', &f, &r), -33);
    EXPECT_EQ(QX120Eth_ReadImage(static_cast<int16_t>(h - 16), nullptr, 0, 'G', &f, &r), 13);
    EXPECT_EQ(QX120Eth_ReadImage(static_cast<int16_t>(h - 16), nullptr, 2, 'F', &f, &r), -32);
    EXPECT_EQ(QX120Eth_DocHandle(static_cast<int16_t>(h - 16), nullptr, 0, 0, 2, 'X', 5, 0, 1, 'G', 0, 0, 0), -42);
    // Refused because the connection is idle. While a badge read waits, the same type is accepted
    // and goes out as '0', as the watchdog test shows.
    EXPECT_EQ(QX120Eth_Reset(static_cast<int16_t>(h - 16), nullptr, '2'), -87);
    EXPECT_EQ(u.Blocks().size(), before);
    // After an error answer the connection is not left busy.
    EXPECT_EQ(QX120Eth_Reset(static_cast<int16_t>(h - 16), nullptr, '0'), 0);
}

// ---- runs ---------------------------------------------------------------------------------------------------------

struct Doc {
    int32_t reply = 0, nrDoc = 0;
    // Whoever takes a Doc frees both handles. Copying a Doc copies the handles and not the images,
    // so just one of the copies may be freed.
    HANDLE front = nullptr, back = nullptr;
    std::string codeline, fileFront, fileBack;
};

Doc Take(SHORT h) {
    Doc d;
    // Zeroed, so that a call that delivers nothing leaves empty strings. The codeline asked for is
    // the unit's own; the one read by software has a place of its own in front of it and is not
    // requested.
    char ff[256] = {}, fb[256] = {}, cl[256] = {};
    d.reply = QXGetDocData(h, nullptr, &d.nrDoc, ff, fb, nullptr, nullptr, &d.front, &d.back, nullptr, nullptr, nullptr,
                           cl, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    d.codeline = cl;
    d.fileFront = ff;
    d.fileBack = fb;
    return d;
}

int32_t StartRun(SHORT h, const std::string &dir, int16_t saveImage, int16_t count = 0, int16_t mode = 5) {
    // A count of 0 sets no limit: the runs of 50 and of 300 documents go on until the feeder is
    // empty. With saveImage 5 or 6 the image handles come back, with 6 the JPEG files are written
    // as well, and with 7 no handles are given out. 70 is the JPEG quality.
    return QXAutoDocHandle(h, nullptr, 0, 0, 1, mode, 0, 1, count, 0, 'X', 0, saveImage, dir.c_str(), "Doc", 0, 0, 0,
                           0, 0, 0, 10, 70, 0, 0, 'G', 0, nullptr, nullptr, nullptr);
}

TEST_F(Qx120ipUnits, FiftyDocumentsOfARunWithFilesThenTheEnd) {
    const Qx120ipUnit u = Unit("documents 50 lines=300\n");
    const SHORT h = ConnectTo(u);
    ASSERT_EQ(StartRun(h, dir_, 6), 0);
    std::vector<Doc> docs;
    Doc d;
    // Ten rounds more than there are documents, so a run that does not end fails the test instead
    // of hanging it. The last answer stays in d for the check of the end reply.
    for (int i = 0; i < 60; ++i) {
        d = Take(h);
        if (d.reply != 0)
            break;
        docs.push_back(d);
    }
    EXPECT_EQ(d.reply, 1);  // the end, after the last document
    const auto manifest = Manifest();
    ASSERT_EQ(docs.size(), 50u);
    ASSERT_EQ(manifest.size(), 50u);
    for (size_t i = 0; i < docs.size(); ++i) {
        EXPECT_EQ(docs[i].nrDoc, static_cast<int32_t>(i + 1));
        EXPECT_EQ(docs[i].codeline, manifest[i]) << i;
        char number[24];
        // File numbers start at 0 and document numbers at 1, so document 1 is in Doc0000FB.JPG and
        // Doc0000BB.JPG.
        std::snprintf(number, sizeof number, "%04zu", i);
        EXPECT_EQ(docs[i].fileFront, dir_ + "/Doc" + number + "FB.JPG") << i;
        EXPECT_EQ(docs[i].fileBack, dir_ + "/Doc" + number + "BB.JPG") << i;
        ASSERT_NE(docs[i].front, nullptr);
        const Dib img(docs[i].front);
        EXPECT_EQ(JpegSize(docs[i].fileFront), std::make_pair(static_cast<int>(img.h.biWidth), 864)) << i;
        FreeImg(docs[i].front);
        FreeImg(docs[i].back);
    }
}

TEST_F(Qx120ipUnits, ThreeHundredDocumentsWithASlowHostLoseAndRepeatNothing) {
    const Qx120ipUnit u = Unit("documents 300 lines=300\n");
    const SHORT h = ConnectTo(u);
    ASSERT_EQ(StartRun(h, dir_, 7), 0);
    std::vector<std::string> got;
    int mostWaiting = 0;
    for (int i = 0; i < 400; ++i) {
        // Every fifty documents the host waits until two are ready, then 30 ms more, in which a
        // unit that did not stop feeding would go beyond two. With 298 or more taken there may no
        // longer be two left to wait for, so the size test keeps the loop from waiting for ever,
        // for instance in round 300, when all have been taken.
        if (i % 50 == 0) {
            // The host dawdles: the unit stops feeding with two documents ready.
            while (Qx120ipSimApi::Get().waiting(u.id) < 2 && got.size() < 298)
                Sleep(2);
            Sleep(30);
        }
        mostWaiting = std::max(mostWaiting, Qx120ipSimApi::Get().waiting(u.id));
        const Doc d = Take(h);
        if (d.reply != 0) {
            EXPECT_EQ(d.reply, 1);
            break;
        }
        EXPECT_EQ(d.front, nullptr);  // SaveImage 7: no images handed out
        got.push_back(d.codeline);
    }
    EXPECT_LE(mostWaiting, 2);
    // Comparing the whole lists catches a lost, a repeated and a misplaced document alike.
    EXPECT_EQ(got, Manifest());
    EXPECT_EQ(got.size(), 300u);
}

TEST_F(Qx120ipUnits, TheUnitsFaultsReachTheHost) {
    const struct {
        const char *scenario;
        int32_t reply;
        bool images;
        const char *what;
    } cases[] = {
        {"document double-feed lines=300\n", 7, true, "double feed: delivered with 7"},
        // Get document data answers the unit's own status (only the
        // configuration commands map it, 3 to -7), and the export's QX120
        // table changes only 13: the host sees the jam as 3.
        {"document jam lines=300\n", 3, false, "jam: the unit's code, passed on unchanged"},
        {"document stall=data lines=300\n", -2, false, "a gap over 444 ms"},
        {"document unplug lines=300\n", -2, false, "dropped mid-image"},
        {"document garbage lines=300\n", -2, false, "malformed head"},
        {"empty\n", 1, false, "empty feeder"},
    };
    // Each case has a unit and a connection of its own, so a link broken by one fault cannot touch
    // the next. Images come as a pair or not at all, and 7 is the one answer here that brings
    // them.
    for (const auto &c : cases) {
        const Qx120ipUnit u = Unit(c.scenario);
        const SHORT h = ConnectTo(u);
        ASSERT_GE(h, 16) << c.what;
        ASSERT_EQ(StartRun(h, dir_, 5), 0) << c.what;
        const Doc d = Take(h);
        EXPECT_EQ(d.reply, c.reply) << c.what;
        EXPECT_EQ(d.front != nullptr, c.images) << c.what;
        EXPECT_EQ(d.back != nullptr, c.images) << c.what;
        if (d.front != nullptr)
            FreeImg(d.front);
        if (d.back != nullptr)
            FreeImg(d.back);
        QXDisconnect(h, nullptr);
    }
}

// A fault on the second of four documents: the host gets the first, the
// faulted one's reply, then the rest of what the unit fed (the document it
// had scanned ahead among them) and the end.  A link broken mid-message is
// made again, never read on.
TEST_F(Qx120ipUnits, AFaultMidRunLosesNothingElseAndTheRunGoesOn) {
    const struct {
        const char *fault;
        int32_t reply;
        size_t fedAfter;  // documents the unit fed after the faulted one
        const char *what;
    } cases[] = {
        {"stall=data", -2, 2, "a gap over 444 ms mid-image"},
        {"unplug", -2, 2, "the connection dropped mid-image"},
        {"garbage", -2, 2, "a head announcing more than it sends"},
        {"double-feed", 7, 2, "double feed: delivered with 7"},
        {"jam", 3, 0, "jam: the unit ends the run"},
    };
    for (const auto &c : cases) {
        // All units of a test write to the same manifest, so the lines of the case before would
        // spoil the counts below.
        std::remove(manifest_.c_str());
        const std::string scenario =
            std::string("document lines=300\ndocument ") + c.fault + " lines=300\ndocuments 2 lines=300\n";
        const Qx120ipUnit u = Unit(scenario);
        const SHORT h = ConnectTo(u);
        ASSERT_GE(h, 16) << c.what;
        ASSERT_EQ(StartRun(h, dir_, 5), 0) << c.what;
        std::vector<Doc> docs;
        for (int i = 0; i < 8; ++i) {
            docs.push_back(Take(h));
            // The second document may bring any answer, and 7 still delivers a document, so
            // neither ends the loop. A jam gives 0, 3, 1 and stops at three answers; a gap gives
            // 0, -2, 0, 0, 1 and stops at five.
            if (docs.back().reply != 0 && docs.back().reply != 7 && docs.size() > 2)
                break;
        }
        const auto manifest = Manifest();
        // The faulted document has its line in the manifest too, which is why line i belongs to
        // answer i throughout. Two lines for the first two documents, plus those fed later.
        ASSERT_EQ(manifest.size(), 2 + c.fedAfter) << c.what;
        ASSERT_EQ(docs.size(), 3 + c.fedAfter) << c.what;
        EXPECT_EQ(docs[0].reply, 0) << c.what;
        EXPECT_EQ(docs[0].codeline, manifest[0]) << c.what;
        EXPECT_EQ(docs[1].reply, c.reply) << c.what;
        const bool images = c.reply == 7;
        EXPECT_EQ(docs[1].front != nullptr, images) << c.what;
        for (size_t i = 2; i < 2 + c.fedAfter; ++i) {
            // The documents behind the fault must come with their own codelines: one skipped or
            // delivered twice would shift the rest against the manifest.
            EXPECT_EQ(docs[i].reply, 0) << c.what << " document " << i + 1;
            EXPECT_EQ(docs[i].codeline, manifest[i]) << c.what << " document " << i + 1;
            EXPECT_NE(docs[i].front, nullptr) << c.what << " document " << i + 1;
        }
        EXPECT_EQ(docs.back().reply, 1) << c.what;
        for (const Doc &d : docs) {
            FreeImg(d.front);
            FreeImg(d.back);
        }
        // The connection serves on: identify answers.
        char t[13][64] = {};
        EXPECT_EQ(QXUnitIdentify(h, nullptr, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10], t[11],
                                 t[12]),
                  0)
            << c.what;
        QXDisconnect(h, nullptr);
    }
}

// Two hosts' threads each drive a unit of their own while the units feed.
TEST_F(Qx120ipUnits, TwoConnectionsInTwoThreads) {
    const Qx120ipUnit a = Unit("documents 20 lines=300\n");
    const Qx120ipUnit b = Unit("documents 20 lines=300\n");
    const SHORT ha = ConnectTo(a), hb = ConnectTo(b);
    ASSERT_GE(ha, 16);
    ASSERT_GE(hb, 16);
    std::atomic<int> docs[2] = {0, 0};
    auto host = [&](SHORT h, int k) {
        // A run that does not start leaves this thread's counter at 0, so the comparison after the
        // joins reports it. Each thread writes only its own counter.
        if (StartRun(h, dir_, 5) != 0)
            return;
        for (;;) {
            const Doc d = Take(h);
            if (d.reply != 0)
                break;
            FreeImg(d.front);
            FreeImg(d.back);
            ++docs[k];
        }
    };
    std::thread ta(host, ha, 0), tb(host, hb, 1);
    ta.join();
    tb.join();
    EXPECT_EQ(docs[0].load(), 20);
    EXPECT_EQ(docs[1].load(), 20);
}

// A host that disconnects while the unit is still feeding: the unit's
// threads and the host's close cross without a hang.
TEST_F(Qx120ipUnits, StopDuringAReadEndsCleanly) {
    const Qx120ipUnit u = Unit("documents 30 lines=300\n");
    const SHORT h = ConnectTo(u);
    ASSERT_EQ(StartRun(h, dir_, 7), 0);
    // How many documents the reader gets before the unit goes is left to timing, so its answers
    // are not checked. What counts is that a call caught in the middle returns, or the join would
    // hang.
    std::thread reader([&] {
        for (int i = 0; i < 30; ++i)
            if (Take(h).reply != 0)
                break;
    });
    Sleep(20);
    // It is the unit that stops here; the host's handle stays open until the disconnect at the
    // end.
    Qx120ipSimApi::Get().stop(u.id);
    reader.join();
    // The link broke mid-run and the unit is gone: it cannot be made again.
    EXPECT_EQ(Take(h).reply, -3);
    EXPECT_EQ(QXDisconnect(h, nullptr), -3);
}

} // namespace

namespace {

// ---- badge reads --------------------------------------------------------------------------------------------------

TEST_F(Qx120ipUnits, BadgeTracksFitTheCallersBufferOrAnswer2) {
    const Qx120ipUnit u = Unit("unit badge=\"%B4000123456789010^SIM/TEST^2912?\"\ndocuments 1\n");
    const SHORT h = ConnectTo(u);
    const int16_t n = static_cast<int16_t>(h - 16);
    const std::string tracks = "%B4000123456789010^SIM/TEST^2912?";
    char buf[64];
    int16_t len = 0;
    EXPECT_EQ(QX120Eth_ReadBadge(n, nullptr, 0x60, sizeof buf, buf, &len), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), tracks);
    // A buffer exactly as long as the tracks: cut, answer 2.
    std::vector<char> exact(tracks.size());
    EXPECT_EQ(QX120Eth_ReadBadge(n, nullptr, 0x60, static_cast<int16_t>(exact.size()), exact.data(), &len), 2);
    // All 33 characters are there and fill the buffer, so no closing zero fits: after an answer of
    // 2 the text must be taken by length, not as a C string. One byte more would have held it.
    EXPECT_EQ(std::string(exact.data(), exact.size()), tracks);
    EXPECT_EQ(QX120Eth_ReadBadge(n, nullptr, 0x61, sizeof buf, buf, &len), -48);
    const size_t before = u.Blocks().size();
    // 499 is just below the shortest timeout accepted; the next test uses 500.
    EXPECT_EQ(QX120Eth_ReadBadgeWithTimeout(n, nullptr, 0x60, sizeof buf, buf, &len, 499), -86);
    EXPECT_EQ(u.Blocks().size(), before);
}

// The watchdog's reset goes out on the socket the badge reader waits on;
// the reader alone takes both statuses, so the connection stays in step.
TEST_F(Qx120ipUnits, TheBadgeWatchdogEndsAWaitAndTheConnectionStaysInStep) {
    const Qx120ipUnit u = Unit("unit badge-wait\ndocuments 1\n");
    const SHORT h = ConnectTo(u);
    const int16_t n = static_cast<int16_t>(h - 16);
    char buf[64];
    // Starts at a value other than 0, so the check below shows that the call cleared it.
    int16_t len = 7;
    EXPECT_EQ(QX120Eth_ReadBadgeWithTimeout(n, nullptr, 0x60, sizeof buf, buf, &len, 500), 4);
    EXPECT_EQ(len, 0);
    const auto blocks = u.Blocks();
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(blocks[blocks.size() - 2], (Bytes{'b', 0x60, 0, 0, 0, 0}));
    EXPECT_EQ(blocks.back(), (Bytes{'R', '0'}));
    // A status left unread from the badge command or from the watchdog's reset would be taken as
    // the answer to this one, and the replies would lag behind from here on.
    EXPECT_EQ(QX120Eth_Reset(n, nullptr, '1'), 0);
    EXPECT_EQ(u.Blocks().back(), (Bytes{'R', '1'}));
    // The host's own reset from another thread ends a wait the same way.
    std::atomic<int32_t> badge{99};
    // The reader thread writes buf and len, so this thread leaves both alone until the join.
    std::thread reader([&] { badge = QX120Eth_ReadBadge(n, nullptr, 0x60, sizeof buf, buf, &len); });
    // Once the unit holds the badge command, the reset crosses the wait.
    while (u.Blocks().back() != Bytes{'b', 0x60, 0, 0, 0, 0})
        Sleep(1);
    EXPECT_EQ(QX120Eth_Reset(n, nullptr, '2'), 0);  // type '0' goes out whatever was asked
    reader.join();
    EXPECT_EQ(badge.load(), 4);
    EXPECT_EQ(u.Blocks().back(), (Bytes{'R', '0'}));
    BYTE cfg[8];
    char t[6][64];
    EXPECT_EQ(QX120Eth_Identify(n, nullptr, cfg, t[0], t[1], t[2], t[3], t[4], t[5], 0), 0);
}

} // namespace

namespace {

TEST_F(Qx120ipUnits, TheSerialNumberIsWrittenOnlyWithTheServiceCode) {
    const Qx120ipUnit u = Unit();
    // The serial number call takes no handle and works on the current connection, so the unit is
    // connected through QXConnect and not by address.
    ASSERT_EQ(QXSetIPAddress(QX_UNIT_QX120_IP, "127.0.0.1", static_cast<uint16_t>(u.port)), 0);
    SHORT h = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX120_IP, &h), 0);
    const size_t before = u.Blocks().size();
    // The settings hold no service code yet, so the call is refused whatever code is given.
    EXPECT_EQ(QX120ipSetSerialNumber(nullptr, "QX12IP77", 4321), -73);
    EXPECT_EQ(u.Blocks().size(), before);
    // The settings are loaded again while the unit stays connected, and the write below still goes
    // out on that same connection.
    Settings("[QX120]\nQx120ip_AllowPlain=True\nSerialNumberCode=4321\n");
    EXPECT_EQ(QX120ipSetSerialNumber(nullptr, "QX12IP77", 1234), -73);
    EXPECT_EQ(QX120ipSetSerialNumber(nullptr, "QX12IP77-TOO-LONG", 4321), 0);
    // "setP6", the value 1, twelve text bytes (a longer text cut).
    EXPECT_EQ(u.Blocks().back(), (Bytes{'s', 'e', 't', 'P', '6', 1, 'Q', 'X', '1', '2', 'I', 'P', '7', '7', '-', 'T',
                                        'O', 'O'}));
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

} // namespace

namespace {

// Every block of the exports' operations as the unit receives it, byte for byte.
TEST_F(Qx120ipUnits, CommandBlocksArriveAsTheUnitDefinesThem) {
    const Qx120ipUnit u = Unit("documents 4 lines=300\n");
    const SHORT h = ConnectTo(u);
    ASSERT_GE(h, 16);
    ASSERT_EQ(QXDocHandle(h, nullptr, 1, 0, 22, 'X', 35, 1, 5, 'W', 1, nullptr, 0, nullptr), 0);
    char codeline[256];
    SHORT len = sizeof codeline;
    ASSERT_EQ(QXReadCodeline(h, nullptr, codeline, &len, nullptr, nullptr, nullptr, nullptr), 0);
    HANDLE f = nullptr, r = nullptr;
    ASSERT_EQ(QXReadImage(h, nullptr, 1, 'B', 0, 0, &f, &r, nullptr, nullptr), 0);
    FreeImg(r);
    ASSERT_EQ(QXAutoDocHandle(h, nullptr, 0, 1, 21, 34, 0, 1, 2, 0, 'F', 0, 6, dir_.c_str(), "Doc", 0, 0, 0, 0, 0, 0,
                              10, 70, 0, 0, 'G', 1, nullptr, nullptr, nullptr),
              0);
    Doc d = Take(h);
    EXPECT_EQ(d.reply, 0);
    FreeImg(d.front);
    EXPECT_EQ(QXReset(h, nullptr, '1'), 0);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
    // The whole exchange is compared as one list, so an extra block or a changed order fails as
    // well. Numbers take two bytes, low byte first: 22 is 22, 0. The 120-dpi modes 34 and 35 are
    // not sent as such; the unit is told 5. Of the run's two documents the host asks for one, so
    // there is a single 'G' block before the reset.
    const std::vector<Bytes> want = {
        {0x43, 0x31},                                                            // open request, plain
        {0x49},                                                                  // identify
        {0x52, 0x30},                                                            // reset after open
        {0x48, 1, 0, 0, 0, 22, 0, 'X', 5, 0, 1, 0, 5, 0, 'W', 0, 1, 0, 0, 0},    // one document; 35 goes as 5
        {0x63, 0x00},                                                            // codeline
        {0x69, 'r', 'a', 'w', 1, 0, 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // image
        // run: stamp 0, validate 1, codeline 21, mode 34 as 5, 0, 1, 2 documents, clear black 0, 'F',
        // 'G', beep 1, quality 70 (JPEG files)
        {0x41, 'r', 'a', 'w', 0, 0, 1, 0, 21, 0, 5, 0, 0, 0, 1, 0, 2, 0, 0, 0, 'F', 'G', 0, 1, 0, 70, 0, 0},
        {0x47, 0, 0, 0, 0, 0},                                                   // next document
        {0x52, 0x31},                                                            // reset '1'
        {0x44},                                                                  // disconnect
    };
    EXPECT_EQ(u.Blocks(), want);
}

} // namespace

namespace {

// Settings, history and service calls: the block each sends and its answer.
TEST_F(Qx120ipUnits, SettingsAndServiceCallsSendTheirBlocks) {
    const Qx120ipUnit u = Unit();
    ASSERT_EQ(QXSetIPAddress(QX_UNIT_QX120_IP, "127.0.0.1", static_cast<uint16_t>(u.port)), 0);
    SHORT hc = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX120_IP, &hc), 0);
    // The index of the current connection: the calls that take n and those that take no handle
    // then reach the same unit, and one block count serves both.
    const int16_t n = static_cast<int16_t>(Qx120ip().currentConnection.load());
    uint8_t record[48];
    uint8_t buf[600];
    // The row that writes this value sends it as 34 12; the row that reads it comes later and
    // overwrites it with the unit's own. In the other order the bytes expected from the write
    // would be wrong.
    uint16_t value = 0x1234;
    int32_t length = 0;
    const uint32_t word = 0x12345678;
    // Rows run in order on one connection. Numbers go out low byte first: 0x0201 as 1, 2, the
    // length 300 as 2C 01 and the address 0x20000 as 0, 0, 2, 0; the sensitivity 0x0104 is cut to
    // its low byte, 4. Refused arguments send nothing, but the E13B read with room for 10 bytes
    // learns of it only from the answer: its command goes out and -2 comes back. The reply must
    // still be read to its end, or the rows behind it would get wrong answers.
    const struct {
        const char *what;
        std::function<int32_t()> call;
        int32_t reply;
        Bytes block;  // empty: nothing sent
    } cases[] = {
        {"wait off", [&] { return QX120Eth_DisableWaitDocument(n, nullptr, 5); }, 0, Bytes{'s', 'e', 't', 'P', 'B', 1}},
        {"sensitivity", [&] { return QX120Eth_DoubleLeafingSensibility(n, nullptr, 0x0104); }, 0,
         Bytes{'s', 'e', 't', 'P', '9', 4}},
        {"sensitivity 6", [&] { return QX120Eth_DoubleLeafingSensibility(n, nullptr, 6); }, -72, Bytes{}},
        {"clear-black threshold", [&] { return QX120Eth_SetThresholdClearBlack(n, nullptr, 90); }, 0,
         Bytes{'s', 'e', 't', 'P', 'A', 90}},
        {"double leafing 40%", [&] { return QX120Eth_ConfigDoubleLeafingAndDocLength(n, nullptr, 1, 40, 80, 230); }, 0,
         Bytes{'s', 'e', 't', 'P', 'D', 1, 0, 0, 0, 3, 0, 0, 0, 0, 0}},
        {"double leafing off", [&] { return QX120Eth_ConfigDoubleLeafingAndDocLength(n, nullptr, 7, 50, 80, 230); },
         0, Bytes{'s', 'e', 't', 'P', 'D', 0, 0, 0, 0, 7, 0, 0, 0, 0, 0}},
        {"double leafing type 2", [&] { return QX120Eth_ConfigDoubleLeafingAndDocLength(n, nullptr, 2, 50, 80, 230); },
         -35, Bytes{}},
        {"lengths reversed", [&] { return QX120Eth_ConfigDoubleLeafingAndDocLength(n, nullptr, 0, 50, 231, 230); },
         -96, Bytes{}},
        {"history", [&] { return QX120Eth_HistoryCommand(n, nullptr, 1, record); }, 0, Bytes{'h', '1'}},
        {"history clear", [&] { return QX120Eth_HistoryCommand(n, nullptr, 2, nullptr); }, 0, Bytes{'h', '2'}},
        {"history type 3", [&] { return QX120Eth_HistoryCommand(n, nullptr, 3, record); }, -60, Bytes{}},
        {"history no record", [&] { return QX120Eth_HistoryCommand(n, nullptr, 1, nullptr); }, -61, Bytes{}},
        {"diagnostic mode", [&] { return QX120ipSetDiagnosticMode(nullptr, 0x0201); }, 0,
         Bytes{'s', 'e', 't', 'P', '4', 1, 2}},
        {"scanner calibration", [&] { return QX120ipScannerCalibration(nullptr, 3); }, 0, Bytes{'s', 'e', 't', 'P', '3', 3}},
        {"photos 2", [&] { return QX120ipPhotosCalibration(nullptr, 2); }, -9, Bytes{}},
        {"photos", [&] { return QX120ipPhotosCalibration(nullptr, 1); }, 0, Bytes{'s', 'e', 't', 'P', '2', 1}},
        {"image calibration write", [&] { return QX120ipImageCalibration(nullptr, 1, &value); }, 0,
         Bytes{'s', 'e', 't', 'P', '8', 0x34, 0x12}},
        {"image calibration read", [&] { return QX120ipImageCalibration(nullptr, 0, &value); }, 0,
         Bytes{'r', 'e', 'a', 'd', '3'}},
        {"trimmer", [&] { return QX120ipSetTrimmerMICR(nullptr, 9); }, 0, Bytes{'s', 'e', 't', 'P', '5', 9}},
        {"time sample", [&] { return QX120ipSetTimeSampleMICR(nullptr, 2, 0x0300); }, 0,
         Bytes{'s', 'e', 't', 'P', 'C', 2, 0, 3}},
        {"configuration", [&] { return QX120ipSetConfiguration(nullptr, &word); }, 0,
         Bytes{'s', 'e', 't', 'P', '1', 0x78, 0x56, 0x34, 0x12}},
        {"MICR calibration", [&] { return QX120ipCalibrationMICR(nullptr, buf, 7); }, 0,
         Bytes{'r', 'e', 'a', 'd', '2', 7, 0}},
        {"time sample read", [&] { return QX120ipReadTimeSampleMICR(nullptr, 1, buf, 300); }, 0,
         Bytes{'r', 'e', 'a', 'd', '5', 1, 0x2C, 0x01}},
        {"E13B signal", [&] { length = sizeof buf; return QX120ipReadE13BSignal(nullptr, buf, &length); }, 0,
         Bytes{'r', 'e', 'a', 'd', '1'}},
        {"E13B signal, no room", [&] { length = 10; return QX120ipReadE13BSignal(nullptr, buf, &length); }, -2,
         Bytes{'r', 'e', 'a', 'd', '1'}},
        {"CMC7 signal", [&] { return QX120ipReadCMC7Signal(nullptr, buf, 100); }, 0,
         Bytes{'r', 'e', 'a', 'd', '7', 100, 0, 0, 0}},
        {"memory dump", [&] { return QX120ipDumpPeripheralMemory(nullptr, buf, 16, 0x20000); }, 0,
         Bytes{'r', 'e', 'a', 'd', '4', 0, 0, 2, 0, 16, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        const size_t before = u.Blocks().size();
        EXPECT_EQ(c.call(), c.reply) << c.what;
        const auto blocks = u.Blocks();
        EXPECT_EQ(blocks.size(), before + (c.block.empty() ? 0 : 1)) << c.what;
        // If nothing was sent, the last block would be the one of an earlier row, so it is
        // compared only when the count has gone up by one.
        if (!c.block.empty() && blocks.size() == before + 1) {
            EXPECT_EQ(blocks.back(), c.block) << c.what;
        }
    }
    EXPECT_EQ(value, 1000);  // the unit's image calibration value
    // The stream stayed in step through every answer.
    EXPECT_EQ(QXDisconnect(hc, nullptr), 0);
}

} // namespace

namespace {

TEST_F(Qx120ipUnits, APieceIsTheRectangleOfTheImageAndItsLimitsHold) {
    const Qx120ipUnit u = Unit("documents 2 lines=2700\n");
    ASSERT_EQ(QXSetIPAddress(QX_UNIT_QX120_IP, "127.0.0.1", static_cast<uint16_t>(u.port)), 0);
    SHORT h = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX120_IP, &h), 0);
    ASSERT_EQ(QXDocHandle(h, nullptr, 0, 0, 1, 'X', 5, 0, 1, 'G', 0, nullptr, 0, nullptr), 0);
    HANDLE piece = nullptr;
    const size_t before = u.Blocks().size();
    // 721 columns are one more than a piece may have; 720 are accepted below. In the next call
    // rows 800 to 864 are asked for, and 800 + 65 = 865 is one past the 864 rows of a 200-dpi
    // image. A piece comes from one side, so 'X' is refused too.
    EXPECT_EQ(QX120ipReadImagePiece(nullptr, 'F', 0, 1000, 0, 721, 100, &piece), -52);
    EXPECT_EQ(QX120ipReadImagePiece(nullptr, 'F', 0, 0, 800, 100, 65, &piece), -52);
    EXPECT_EQ(QX120ipReadImagePiece(nullptr, 'X', 0, 0, 0, 100, 100, &piece), -33);
    EXPECT_EQ(QX120ipReadImagePiece(nullptr, 'F', 0, 0, 0, 100, 100, nullptr), -53);
    EXPECT_EQ(u.Blocks().size(), before);
    for (char side : {'F', 'B'}) {
        ASSERT_EQ(QX120ipReadImagePiece(nullptr, side, 0, 1000, 16, 720, 200, &piece), 0) << side;
        HANDLE f = nullptr, r = nullptr;
        // The whole image of the same document is fetched again to compare the piece with; no
        // second document is fed. Pixel (0, 0) of the piece must be row 16 from the bottom and
        // column 1000 of it.
        ASSERT_EQ(QX120ipReloadImage(nullptr, 0, side, 1, &f, &r, nullptr, nullptr), 0) << side;
        const Dib whole(side == 'F' ? f : r), part(piece);
        ASSERT_EQ(part.h.biWidth, 720);
        ASSERT_EQ(part.h.biHeight, 200);
        // As with the whole images, a few differences are enough to show a shifted rectangle, so
        // the comparison stops after three.
        int bad = 0;
        for (uint32_t row = 0; row < 200 && bad < 3; ++row)
            for (uint32_t col = 0; col < 720 && bad < 3; ++col)
                if (part.At(row, col) != whole.At(16 + row, 1000 + col)) {
                    ADD_FAILURE() << side << " row " << row << " column " << col;
                    ++bad;
                }
        FreeImg(piece);
        FreeImg(f);
        FreeImg(r);
    }
    EXPECT_EQ(u.Blocks().back(), (Bytes{'i', 'r', 'l', 1, 0, 0, 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

} // namespace

namespace {

TEST_F(Qx120ipUnits, AnIdentifyAnsweredDReadsTwentyBytesThenTheBlock) {
    const Qx120ipUnit u = Unit("unit identify-d\ndocuments 1\n");
    int32_t reply = 0;
    // The connect identifies the unit too, so the special answer has been through once already.
    // Any of the twenty bytes left unread would turn up at the head of the next reply and shift
    // the texts checked below.
    const SHORT h = ConnectTo(u, &reply);
    ASSERT_EQ(reply, 0);
    BYTE cfg[8] = {};
    char t[6][64] = {};
    ASSERT_EQ(QX120Eth_Identify(static_cast<int16_t>(h - 16), nullptr, cfg, t[0], t[1], t[2], t[3], t[4], t[5], 0), 0);
    EXPECT_STREQ(t[0], "QX120IP");  // the 20 bytes are not kept
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

} // namespace

namespace {

// The callback is a plain function that gets the line and nothing else, so it has to collect in a
// global. Just one test passes it.
std::vector<std::string> g_firmwareProgress;
void FirmwareProgress(const char *line) { g_firmwareProgress.emplace_back(line); }

Bytes Text(const std::string &t) { return Bytes(t.begin(), t.end()); }

// The settings, printing, history, firmware and service exports reach the
// unit of the connection they name: the current one through hConnect 3,
// the one of QXConnectWithIPAddress through 16 + n.
TEST_F(Qx120ipUnits, SettingsAndServiceExportsReachTheirUnit) {
    const Qx120ipUnit u = Unit();
    const Qx120ipUnit other = Unit();
    ASSERT_EQ(QXSetIPAddress(QX_UNIT_QX120_IP, "127.0.0.1", static_cast<uint16_t>(u.port)), 0);
    SHORT h3 = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX120_IP, &h3), 0);
    ASSERT_EQ(h3, 3);
    int32_t reply = -1;
    const SHORT hn = ConnectTo(other, &reply);
    ASSERT_EQ(reply, 0);
    ASSERT_GE(hn, 16);
    const std::string firmware = dir_ + "/unit.fw";
    // Three records in two lines, with blanks in front of one and a tab behind it: the file is
    // split at white space, not at line ends. The first record goes out behind dwlI, the others
    // behind dwli, and dwlW closes the download.
    std::ofstream(firmware) << "S00F0000\n  S1130000AB\tS9030000FC\n";
    // The print block has a fixed length of 160 bytes: 'L', the type letter, the text length, the
    // text from byte 4 and zeros up to the end.
    Bytes print(160, 0);
    print[0] = 'L';
    print[1] = 'N';
    print[2] = 5;
    std::memcpy(&print[4], "HELLO", 5);
    uint8_t record[512] = {};
    uint8_t buf[600] = {};
    uint8_t setting[288] = {7};
    SHORT value = 0x1234;
    int32_t cmc7 = 100;
    int32_t result = 0;
    const struct {
        const char *what;
        std::function<int32_t(SHORT)> call;
        std::vector<Bytes> blocks;  // empty: nothing sent
        bool byAddressToo;          // the call has a form for QXConnectWithIPAddress units
    } cases[] = {
        {"QXDisableWaitDocument", [](SHORT h) { return QXDisableWaitDocument(h, nullptr, 1); },
         {Bytes{'s', 'e', 't', 'P', 'B', 1}}, true},
        {"QXSetThresholdClearBlack", [](SHORT h) { return QXSetThresholdClearBlack(h, nullptr, 90); },
         {Bytes{'s', 'e', 't', 'P', 'A', 90}}, true},
        {"QXConfigDoubleLeafingAndDocLengthEx",
         [](SHORT h) { return QXConfigDoubleLeafingAndDocLengthEx(h, nullptr, 1, 40, 80, 230, 0); },
         {Bytes{'s', 'e', 't', 'P', 'D', 1, 0, 0, 0, 3, 0, 0, 0, 0, 0}}, true},
        {"QXLoadString", [](SHORT h) { return QXLoadString(h, nullptr, 'N', 5, "HELLO"); }, {print}, true},
        {"QXHistoryCommand read", [&](SHORT h) { return QXHistoryCommand(h, nullptr, 1, record); },
         {Bytes{'h', '1'}}, true},
        {"QXHistoryCommand clear", [](SHORT h) { return QXHistoryCommand(h, nullptr, 2, nullptr); },
         {Bytes{'h', '2'}}, true},
        {"QXDownloadFirmware", [&](SHORT h) { return QXDownloadFirmware(h, nullptr, firmware.c_str(), FirmwareProgress); },
         {Text("dwlIS00F0000"), Text("dwliS1130000AB"), Text("dwliS9030000FC"), Text("dwlW")}, true},
        {"QXSetDiagnosticMode", [](SHORT h) { return QXSetDiagnosticMode(h, 1, 0x0201); },
         {Bytes{'s', 'e', 't', 'P', '4', 1, 2}}, false},
        {"QXScannerCalibrationOld", [](SHORT h) { return QXScannerCalibrationOld(h, nullptr, 3); },
         {Bytes{'s', 'e', 't', 'P', '3', 3}}, false},
        {"QXPhotosCalibrationEx", [](SHORT h) { return QXPhotosCalibrationEx(h, nullptr, 1, 0); },
         {Bytes{'s', 'e', 't', 'P', '2', 1}}, false},
        {"QXImageCalibration", [&](SHORT h) { return QXImageCalibration(h, nullptr, 1, &value); },
         {Bytes{'s', 'e', 't', 'P', '8', 0x34, 0x12}}, false},
        {"QXSetTrimmerMICR", [](SHORT h) { return QXSetTrimmerMICR(h, nullptr, 0, 9); },
         {Bytes{'s', 'e', 't', 'P', '5', 9}}, false},
        {"QXSetTimeSampleMICR", [](SHORT h) { return QXSetTimeSampleMICR(h, nullptr, 2, 0x0300); },
         {Bytes{'s', 'e', 't', 'P', 'C', 2, 0, 3}}, false},
        {"DVK_F1", [&](SHORT h) { return DVK_F1(h, 0x12345678, &result); },
         {Bytes{'s', 'e', 't', 'P', '1', 0x78, 0x56, 0x34, 0x12}}, false},
        {"QXCalibrationMICR", [&](SHORT h) { return QXCalibrationMICR(h, nullptr, buf, 7); },
         {Bytes{'r', 'e', 'a', 'd', '2', 7, 0}}, false},
        {"QXDumpPeripheralMemory", [&](SHORT h) { return QXDumpPeripheralMemory(h, nullptr, buf, 16, 0x20000, 0); },
         {Bytes{'r', 'e', 'a', 'd', '4', 0, 0, 2, 0, 16, 0, 0, 0, 0, 0}}, false},
        {"QXReadCMC7Signal", [&](SHORT h) { return QXReadCMC7Signal(h, nullptr, buf, &cmc7); },
         {Bytes{'r', 'e', 'a', 'd', '7', 100, 0, 0, 0}}, false},
        {"QXBuilderSetting", [&](SHORT h) { return QXBuilderSetting(h, nullptr, setting); }, {}, false},
    };
    for (const auto &c : cases) {
        for (const bool byAddress : {false, true}) {
            if (byAddress && !c.byAddressToo)
                continue;
            SCOPED_TRACE(std::string(c.what) + (byAddress ? " (16 + n)" : " (3)"));
            const Qx120ipUnit &target = byAddress ? other : u;
            const Qx120ipUnit &idle = byAddress ? u : other;
            // Both units are counted, because a call that reaches the wrong connection could still
            // answer 0. The second unit must show no block more than before.
            const size_t before = target.Blocks().size(), idleBefore = idle.Blocks().size();
            EXPECT_EQ(c.call(byAddress ? hn : h3), 0);
            const auto blocks = target.Blocks();
            // Has to hold before the loop below, which reads that many blocks behind the old ones.
            ASSERT_EQ(blocks.size(), before + c.blocks.size());
            for (size_t i = 0; i < c.blocks.size(); ++i)
                EXPECT_EQ(blocks[before + i], c.blocks[i]) << i;
            EXPECT_EQ(idle.Blocks().size(), idleBefore);
        }
    }
    EXPECT_EQ(Qx120ip().builderSetting[0], 7);
    // The progress callback saw each line of both downloads, and nothing of the end line.
    const std::vector<std::string> lines = {"S00F0000", "S1130000AB", "S9030000FC"};
    // Two downloads, one through handle 3 and one through 16 + n, report the same three lines
    // each, in order.
    std::vector<std::string> twice = lines;
    twice.insert(twice.end(), lines.begin(), lines.end());
    EXPECT_EQ(g_firmwareProgress, twice);
    // Argument errors send nothing.
    const size_t before = u.Blocks().size();
    EXPECT_NE(QXLoadString(h3, nullptr, 'Z', 5, "HELLO"), 0);
    EXPECT_NE(QXDownloadFirmware(h3, nullptr, (dir_ + "/missing.fw").c_str(), nullptr), 0);
    EXPECT_NE(QXHistoryCommand(h3, nullptr, 3, record), 0);
    EXPECT_EQ(u.Blocks().size(), before);
    EXPECT_EQ(QXDisconnect(hn, nullptr), 0);
    EXPECT_EQ(QXDisconnect(h3, nullptr), 0);
}

// A firmware line longer than the unit's 251 bytes stops the download
// before anything is sent.
TEST_F(Qx120ipUnits, AFirmwareFileWithAnOverlongLineSendsNothing) {
    const Qx120ipUnit u = Unit();
    int32_t reply = -1;
    const SHORT h = ConnectTo(u, &reply);
    ASSERT_EQ(reply, 0);
    const std::string firmware = dir_ + "/long.fw";
    // The first record is fine and only the second is one byte too long, so a driver that checked
    // each line just before sending it would already have sent one.
    std::ofstream(firmware) << "S00F0000 " << std::string(252, 'A') << "\n";
    const size_t before = u.Blocks().size();
    EXPECT_EQ(QX120Eth_DownloadFirmware(static_cast<int16_t>(h - 16), nullptr, firmware.c_str(), nullptr), -63);
    EXPECT_EQ(u.Blocks().size(), before);
    std::ofstream(firmware) << "S00F0000 " << std::string(251, 'A') << "\n";
    EXPECT_EQ(QX120Eth_DownloadFirmware(static_cast<int16_t>(h - 16), nullptr, firmware.c_str(), nullptr), 0);
    const auto blocks = u.Blocks();
    // The two records and the closing dwlW. The long one makes a block of 255 bytes: four of
    // command and 251 of text, which is the limit.
    ASSERT_EQ(blocks.size(), before + 3);
    EXPECT_EQ(blocks[before + 1].size(), 4u + 251u);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

} // namespace

namespace {

// An OCR run reads the printed codeline from each document's front image
// with the recogniser beside the kit; the unit's own codeline stays in
// CodelineHW.
TEST_F(Qx120ipUnits, AnOcrRunReadsTheCodelineOffTheFrontImage) {
    const char *bin = std::getenv("QX_BIN_DIR");
    std::error_code ec;
    std::filesystem::create_directories(dir_ + "/lib", ec);
    // The font folder is linked beside the libraries before Settings loads them again, so it is
    // there when the recogniser comes up. Without QX_BIN_DIR it is looked for in the working
    // directory.
    std::filesystem::create_symlink(std::string(bin != nullptr ? bin : ".") + "/font", dir_ + "/lib/font", ec);
    Settings("[QX120]\nQx120ip_AllowPlain=True\n");
    if (QxLibraryModule(QxLib::DvkDecod) == nullptr)
        GTEST_SKIP() << "the recogniser is not built beside the kit";
    const Qx120ipUnit u = Unit("documents 2\n");
    const SHORT h = ConnectTo(u);
    // The codeline band from the right margin over the whole width, 10.5 mm high.
    ASSERT_EQ(QXAutoDocHandle(h, nullptr, 0, 0, 69, 5, 0, 1, 2, 0, 'X', 0, 7, nullptr, nullptr, -1.0f, 0.0f, -1.0f,
                              10.5f, 10, 0, 10, 70, 0, 0, 'G', 0, nullptr, nullptr, nullptr),
              0);
    // The window is kept in quarters of a millimetre: 10.5 * 4 = 42.
    EXPECT_EQ(Qx120ip().connection[h - 16].window[3], 42.0f);
    std::vector<std::string> sw, hw;
    for (int i = 0; i < 2; ++i) {
        char codelineSW[256] = {}, codelineHW[256] = {};
        int32_t nrDoc = 0;
        // No image handles are asked for: the recognition works inside the driver, and its text
        // comes back beside the unit's.
        EXPECT_EQ(QXGetDocData(h, nullptr, &nrDoc, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, codelineSW, codelineHW, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        sw.push_back(codelineSW);
        hw.push_back(codelineHW);
    }
    const std::vector<std::string> printed = Manifest();
    ASSERT_EQ(printed.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // Blanks are dropped on both sides, so the spacing the recogniser finds does not matter;
        // its text has an 'E' in front of the printed line. The unit's own codeline has to match
        // exactly.
        EXPECT_EQ(NoBlanks(sw[i]), "E" + NoBlanks(printed[i])) << i;
        EXPECT_EQ(hw[i], printed[i]) << i;
    }
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

} // namespace

namespace {

// SaveImage 8: the unit compresses for itself ("jpg" and the quality in
// 'A'); the host gets each codeline and neither images nor files.
TEST_F(Qx120ipUnits, ARunTheUnitCompressesGivesCodelinesOnly) {
    const Qx120ipUnit u = Unit("documents 3 lines=300\n");
    const SHORT h = ConnectTo(u);
    EXPECT_EQ(QXAutoDocHandle(h, nullptr, 0, 0, 1, 5, 0, 1, 3, 0, 'X', 0, 8, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 10,
                              101, 0, 0, 'G', 0, nullptr, nullptr, nullptr),
              -50);  // quality 1 to 100
    // Counted after the refused call, so that the one block expected below is that of the accepted
    // run.
    const size_t before = u.Blocks().size();
    ASSERT_EQ(QXAutoDocHandle(h, nullptr, 0, 0, 1, 5, 0, 1, 3, 0, 'X', 0, 8, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 10,
                              80, 0, 0, 'G', 0, nullptr, nullptr, nullptr),
              0);
    const auto blocks = u.Blocks();
    ASSERT_EQ(blocks.size(), before + 1);
    // The same 28 bytes as a run with raw images, with "jpg" in place of "raw" and the quality
    // again in byte 25.
    const Bytes &a = blocks.back();
    ASSERT_EQ(a.size(), 28u);
    EXPECT_EQ(Bytes(a.begin(), a.begin() + 4), (Bytes{'A', 'j', 'p', 'g'}));
    EXPECT_EQ(a[25], 80);
    EXPECT_EQ(a[26], 0);
    std::vector<std::string> got;
    // Two rounds more than there are documents, so the end is reached, and the loop stops by
    // itself if it never comes.
    for (int i = 0; i < 5; ++i) {
        const Doc d = Take(h);
        if (d.reply != 0) {
            EXPECT_EQ(d.reply, 1);
            break;
        }
        EXPECT_EQ(d.front, nullptr);
        EXPECT_EQ(d.back, nullptr);
        EXPECT_TRUE(d.fileFront.empty());
        EXPECT_TRUE(d.fileBack.empty());
        got.push_back(d.codeline);
    }
    EXPECT_EQ(got, Manifest());
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

} // namespace

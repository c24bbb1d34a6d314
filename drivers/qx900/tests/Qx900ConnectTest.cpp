// Open, identify and close a QX900 through the export frame, and the
// synchronous document cycle of exports 800 to 803, against the simulated
// unit.
#include "Qx900Fixture.h"

#include <cstring>

// Drives the driver through its general exports and its own QX900 calls, and checks reply codes,
// the shared Qx900() state and the bytes written to the unit. A scenario text sets up the
// simulated unit first; emptying blocks_ then limits a later check to what the step under test
// sent. The synchronous cycle runs in a fixed order: feed with DocHandle, read the codeline and
// the front image, print and sort, then read the rear image. Expected pixels and codelines come
// from the simulator's own rendering and manifest.
TEST_F(Qx900Test, ConnectAnswers0WithHConnect10AndASecondOpenIsNotCounted) {
    SHORT h = -1;
    Connect("documents 2\n", h);
    EXPECT_EQ(h, 10);
    // Taking the list also empties it, so the check after the second open sees only what that open
    // wrote.
    const auto opened = blocks_.take();
    EXPECT_TRUE(Contains(opened, "25 30 00 00 00 00 00 00")) << "reset at open";
    EXPECT_TRUE(Qx900HasLoopThread());
    // A second open answers 5 and changes nothing: no exchange, one close ends it.
    EXPECT_EQ(QX900_Open(nullptr, nullptr, 'S'), 5);
    EXPECT_TRUE(blocks_.take().empty());
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
    EXPECT_EQ(Qx900().opened.load(), 0);
    EXPECT_FALSE(Qx900HasLoopThread());
    // The disconnect has already closed the unit, so a further close is refused with -30.
    EXPECT_EQ(QX900_Close(nullptr, 0), -30);
}

TEST_F(Qx900Test, SingleDocumentApiCallsAnswer0WithoutAnExchange) {
    SHORT h = -1;
    Connect("documents 2\n", h);
    // Drops the blocks of the open, so that the empty list below speaks for the three document
    // calls alone.
    blocks_.take();
    int32_t nr = 0;
    // On this connection these exports succeed without doing anything: a 0 from them does not mean
    // that a document was fed or that an image handle was filled.
    EXPECT_EQ(QXDocHandle(h, nullptr, 0, 0, 1, 'X', 5, 0, 0, 0, 0, &nr, 0, nullptr), 0);
    char codeline[256] = {};
    SHORT len = sizeof codeline;
    EXPECT_EQ(QXReadCodeline(h, nullptr, codeline, &len, nullptr, nullptr, nullptr, nullptr), 0);
    HANDLE f = nullptr, b = nullptr;
    EXPECT_EQ(QXReadImage(h, nullptr, 0, 'X', 0, 0, &f, &b, nullptr, nullptr), 0);
    EXPECT_TRUE(blocks_.take().empty());
    EXPECT_EQ(f, nullptr);
}

TEST_F(Qx900Test, ResetAtOpenReportingAConditionAnswers14) {
    SHORT h = -1;
    // An empty feeder: the reset is answered with sense key 6.
    Connect("seed 3\n", h, 14);
    // Reply 14 still leaves the unit open and the handle usable, so the caller has to disconnect
    // as after a 0.
    EXPECT_EQ(Qx900().opened.load(), 1);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
    // The diagnostic open sends no reset.
    blocks_.take();
    EXPECT_EQ(QX900_OpenDiagnostica(nullptr, nullptr, 'S'), 0);
    EXPECT_FALSE(Contains(blocks_.take(), "25"));
}

// The serial number is asked of a QX900 from 2.01 and of a QX9VMT at 1.01, not of the older
// firmware or the QX9BRQ. The extended version needs 2.05 and also bit 0x04 of the first
// configuration byte: 0F has it, 0B does not. The module follows the product, whatever its
// firmware.
TEST_F(Qx900Test, IdentityRowsAskWhatEachModelAndFirmwareHas) {
    struct Row {
        const char *unit;
        bool serial, extended, module;
        const char *productId;
    };
    const Row rows[] = {
        {"unit product=QX900 firmware=2.00 config=0F030700", false, false, false, "QX900 2.00"},
        {"unit product=QX900 firmware=2.01 config=0F030700", true, false, false, "QX900 2.01"},
        {"unit product=QX900 firmware=2.05 config=0F030700", true, true, false, "QX900 2.05"},
        {"unit product=QX900 firmware=2.05 config=0B030700", true, false, false, "QX900 2.05"},
        {"unit product=QX9VMT firmware=1.01", true, false, true, "QX9VMT1.01"},
        {"unit product=QX9VMT firmware=1.00", false, false, true, "QX9VMT1.00"},
        {"unit product=QX9BRQ firmware=3.00", false, false, true, "QX9BRQ3.00"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.unit);
        Start(std::string(r.unit) + "\ndocuments 1\n");
        // The list outlives each pass of the loop, so blocks left by the previous row's close are
        // dropped before this row's open.
        blocks_.take();
        ASSERT_EQ(QX900_OpenDiagnostica(nullptr, nullptr, 'S'), 0);
        const auto sent = blocks_.take();
        EXPECT_EQ(Contains(sent, "13 13"), r.serial);
        EXPECT_EQ(Contains(sent, "14 14"), r.extended);
        const Qx900Identity &id = Qx900().identity;
        EXPECT_STREQ(id.productId, r.productId);
        // A field that was not asked for must be empty, even when the row before filled it: the
        // fourth row follows one with an extended version, the sixth follows one with a serial
        // number.
        EXPECT_EQ(id.serial[0] != 0, r.serial);
        EXPECT_EQ(id.extVersion[0] != 0, r.extended);
        EXPECT_EQ(id.moduleId[0] == 0xA0, r.module);
        EXPECT_EQ(Qx900ModulePresent(), r.module ? 1 : 0);
        BYTE config[8] = {};
        char s[9][32] = {};
        EXPECT_EQ(QX900_IdentifyEx(nullptr, config, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]), 0);
        EXPECT_STREQ(s[0], r.productId);
        EXPECT_STREQ(s[1], "2026/10/01");
        EXPECT_EQ(QX900_Close(nullptr, 0), 0);
        QxUsbResetBackend();
    }
    // Buffers never shrink below the unit's need.
    EXPECT_GE(Qx900().bufferBytes, kQx900BrqBufferBytes);
}

TEST_F(Qx900Test, SynchronousCycleGivesTheCodelineTheImagesAndThePocket) {
    SHORT h = -1;
    Connect("documents 2\n", h);
    blocks_.take();
    ASSERT_EQ(QX900_DocHandle(nullptr, 0, 0, 'X', 5, 5, 0, 0, 0, 0), 0);
    EXPECT_TRUE(Contains(blocks_.take(), "24 00 00 01 01 00 00 00"));
    char codeline[256];
    // The filler leaves no zero byte in the buffer, so the comparison below holds only if the
    // driver ends the text itself.
    std::memset(codeline, 'Z', sizeof codeline);
    // The length is a result here: it goes in as 0 and the whole codeline still comes back.
    int16_t len = 0;
    ASSERT_EQ(QX900_ReadCodeline(nullptr, codeline, &len, 0, 0), 0);
    const auto manifest = Manifest();
    // The scenario holds two documents, but one DocHandle feeds one, so the manifest has a single
    // line.
    ASSERT_EQ(manifest.size(), 1u);
    EXPECT_EQ(std::string(codeline), manifest[0]);
    EXPECT_EQ(len, static_cast<int16_t>(manifest[0].size()));
    const qxsim::DocumentImage doc = qxsim::renderDocument(parsed_.documents[0]);
    HANDLE front = nullptr, back = nullptr;
    ASSERT_EQ(QX900_ReadImage(nullptr, 0, 'F', &front, &back, 0, 0), 0);
    ExpectGrey256(front, doc, true, 200);
    // Side 'F' leaves the rear handle alone even though its address is passed.
    EXPECT_EQ(back, nullptr);
    ASSERT_EQ(QX900_DocPrintAndSort(nullptr, 5, 'N', "AB", 'N', nullptr, 'N', nullptr, 'N', nullptr, 0), 0);
    const auto sent = blocks_.take();
    EXPECT_TRUE(Contains(sent, "20 02 00"));
    // 05 is the pocket, and 04 counts the bytes after it: the font letter N (4E), A, B and the
    // closing 0D.
    EXPECT_TRUE(Contains(sent, "23 05 04 4E 41 42 0D"));
    // The front handle is still owned by the test and is freed once below, so reading side 'B'
    // must not replace it.
    ASSERT_EQ(QX900_ReadImage(nullptr, 0, 'B', &front + 0, &back, 0, 0), 0);
    ExpectGrey256(back, doc, false, 200);
    QxSimQx900Sort sorted[4] = {};
    ASSERT_EQ(Sorted(sorted, 4), 1);
    EXPECT_EQ(sorted[0].pocket, 5);
    EXPECT_STREQ(sorted[0].text, "AB");
    EXPECT_EQ(sorted[0].sortBlock, 1);
    GlobalFree(front);
    GlobalFree(back);
}

TEST_F(Qx900Test, SynchronousCycleRefusesBadArgumentsBeforeAnyExchange) {
    SHORT h = -1;
    Connect("documents 1\n", h);
    blocks_.take();
    struct Case {
        uint8_t type;
        int16_t stamp;
        char side;
        int16_t front, rear, option, feed;
        int32_t reply;
    };
    // Each row spoils one argument of a call that is otherwise accepted (0, 0, 'X', 5, 5, 0, 0),
    // so the reply can only come from that argument. Both image modes share -44.
    const Case cases[] = {
        {4, 0, 'X', 5, 5, 0, 0, -41},  {0, 2, 'X', 5, 5, 0, 0, -42}, {0, 0, 'Q', 5, 5, 0, 0, -33},
        {0, 0, 'X', 6, 5, 0, 0, -44},  {0, 0, 'X', 5, 12, 0, 0, -44}, {0, 0, 'X', 5, 5, 2, 0, -46},
        {0, 0, 'X', 5, 5, 0, 2, -45},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QX900_DocHandle(nullptr, c.type, c.stamp, c.side, c.front, c.rear, c.option, c.feed, 0, 0), c.reply);
    EXPECT_EQ(QX900_DocPrintAndSort(nullptr, 1, 'X', "A", 'N', nullptr, 'N', nullptr, 'N', nullptr, 0), -57);
    EXPECT_EQ(QX900_DocPrintAndSort(nullptr, 22, 'N', "A", 'N', nullptr, 'N', nullptr, 'N', nullptr, 0), -47);
    // The unit prints one string: a second one is refused, not dropped.
    EXPECT_EQ(QX900_DocPrintAndSort(nullptr, 1, 'N', "A", 'B', "B", 'N', nullptr, 'N', nullptr, 0), -9);
    HANDLE f = nullptr, b = nullptr;
    EXPECT_EQ(QX900_ReadImage(nullptr, 2, 'X', &f, &b, 0, 0), -32);
    EXPECT_EQ(QX900_ReadImage(nullptr, 0, 'A', &f, &b, 0, 0), -33);
    // Nothing was taken since the connect, so this one check covers all the refusals above.
    EXPECT_TRUE(blocks_.take().empty());
    // No image data yet: -21 without a read.
    EXPECT_EQ(QX900_ReadImage(nullptr, 0, 'X', &f, &b, 0, 0), -21);
    EXPECT_EQ(QX900_Reset(nullptr, 'X'), -87);
}

TEST_F(Qx900Test, SixteenGreysAndColourFollowTheSource) {
    SHORT h = -1;
    Connect("documents 2\n", h);
    // 16 greys at 100 dpi on the front.
    ASSERT_EQ(QX900_DocHandle(nullptr, 0, 0, 'X', 2, 11, 0, 0, 0, 0), 0);
    const qxsim::DocumentImage doc = qxsim::renderDocument(parsed_.documents[0]);
    HANDLE front = nullptr;
    ASSERT_EQ(QX900_ReadImage(nullptr, 0, 'F', &front, nullptr, 0, 0), 0);
    {
        const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(front));
        const auto *hd = reinterpret_cast<const BITMAPINFOHEADER *>(p);
        const uint32_t w = qxsim::qx900Lines(doc, 100);
        // The 4-bit image keeps every scan line as a column; the 8-bit one is cut to a multiple of
        // four.
        ASSERT_EQ(static_cast<uint32_t>(hd->biWidth), w);
        ASSERT_EQ(hd->biHeight, 432);
        ASSERT_EQ(hd->biBitCount, 4);
        // Rows are padded to eight pixels, which is four bytes at two pixels a byte: 601 columns
        // become 608 pixels, or 304 bytes.
        const uint32_t stride = (w + 7) / 8 * 8 / 2;
        int wrong = 0;
        for (uint32_t r = 0; r < 432; r += 5)
            for (uint32_t c = 0; c < w; c += 3) {
                // The pixels follow the 40-byte header and 16 palette entries of 4 bytes. With a
                // positive height, row 0 is the bottom row of the image.
                const uint8_t byte = p[40 + 64 + r * stride + c / 2];
                // The even column sits in the high half of the byte, the odd one in the low half.
                const uint8_t v = (c & 1) == 0 ? byte >> 4 : byte & 0x0F;
                // The shift binds before the comparison, so the 8-bit source sample is first cut
                // to its upper four bits: 232 becomes 14.
                wrong += v != qxsim::qx900Sample(doc, true, 0, 100, c, r) >> 4;
            }
        EXPECT_EQ(wrong, 0);
        GlobalUnlock(front);
        GlobalFree(front);
    }
    // The rear image is read only after the document has been sorted, as in the grey cycle.
    ASSERT_EQ(QX900_DocPrintAndSort(nullptr, 1, 'N', nullptr, 'N', nullptr, 'N', nullptr, 'N', nullptr, 0), 0);
    // Colour at 200 dpi on the rear: blue, green, red from their planes.
    HANDLE back = nullptr;
    ASSERT_EQ(QX900_ReadImage(nullptr, 0, 'B', nullptr, &back, 0, 0), 0);
    const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(back));
    const auto *hd = reinterpret_cast<const BITMAPINFOHEADER *>(p);
    const uint32_t w = qxsim::qx900Lines(doc, 200);
    ASSERT_EQ(static_cast<uint32_t>(hd->biWidth), w);
    ASSERT_EQ(hd->biBitCount, 24);
    // Three bytes a pixel, rounded up to four: 1201 columns take 3603 bytes and are stored in
    // 3604.
    const uint32_t stride = (3 * w + 3) & ~3u;
    int wrong = 0;
    // A 24-bit DIB has no palette, so pixels start right after the header. Source plane 0 is the
    // grey one, hence 1 + k for the colours.
    for (uint32_t r = 0; r < 864; r += 9)
        for (uint32_t c = 0; c < w; c += 5)
            for (int k = 0; k < 3; ++k)
                wrong += p[40 + r * stride + 3 * c + k] != qxsim::qx900Sample(doc, false, 1 + k, 200, c, r);
    EXPECT_EQ(wrong, 0);
    GlobalUnlock(back);
    GlobalFree(back);
}

// Reads from bitmaps against recording stand-ins of the decoders: what
// reaches each decoder, how its reply and result come back, the barcode
// list and the outline of the read window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <string>

#include "Dib.h"
#include "QxApi.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"
#include "stubs/RecordingDecoders.h"
#include "TaskMicroHole.h"
#include "TaskRead.h"
#include "TasksTestSupport.h"

using namespace qx::img;

namespace {

// The order matters: modules of the previous folder are unloaded first, then the process is
// attached to the new folder, and only then are the libraries loaded from it. Otherwise a test
// could still talk to the readers of the test before it.
void BindFrom(const char *folder) {
    QxLibrariesUnloadAll();
    QxProcessDetach();
    QxProcessAttach(folder);
    CaricamentoLibrerie();
}

// Finds the stub's control block through its exported stub_control and zeroes it. Each call
// therefore wipes replies, results and call counts, so tests set their values after it. Null means
// the library is not loaded or has no such export.
StubControl *Control(QxLib lib) {
    HMODULE m = QxLibraryModule(lib);
    if (m == nullptr)
        return nullptr;
    auto fn = reinterpret_cast<StubControl *(*)()>(GetProcAddress(m, "stub_control"));
    StubControl *c = fn ? fn() : nullptr;
    if (c)
        std::memset(c, 0, sizeof *c);
    return c;
}

// The count is passed apart from the text because results hold NULs inside, such as a list of
// barcodes. Nothing checks it against the size of the result area, so the caller must keep within
// it.
void SetResult(StubControl *c, const char *bytes, int n) {
    std::memcpy(c->result, bytes, n);
    c->resultBytes = n;
}

// Newest entries of every reader bound from their own folder.
class ReadsNewer : public ::testing::Test {
protected:
    // The region display is a switch that outlives a single test; it is turned off here and again
    // in TearDown so that one test's outline cannot show up in another's picture.
    void SetUp() override {
        BindFrom(QX_READ_STUBS_NEW);
        SetRegionDisplay(0);
    }
    void TearDown() override {
        SetRegionDisplay(0);
        BindFrom(std::getenv("QX_BIN_DIR"));
    }
};

// Only the older entries: DecodeChar, BAR_DecodeFileBmp, AxPdf417ReadDIB.
class ReadsOlder : public ReadsNewer {
protected:
    // Replaces the base SetUp without calling it, so only the folder changes here; the inherited
    // TearDown still turns the region display off and restores the usual folder.
    void SetUp() override { BindFrom(QX_READ_STUBS_OLD); }
};

// No reader at all.
class ReadsAbsent : public ReadsNewer {
protected:
    void SetUp() override { BindFrom(QX_READ_STUBS_NONE); }
};

// The first members are the input, the last four the window in pixels that the decoder should
// receive. Unit 0 is millimetres and 1 is inches; -1 asks for the default.
struct WindowCase {
    int dpi, width;
    int16_t unit;
    float pos_x, pos_y, sizeW, sizeH;
    int x, y, w, h;
};

}  // namespace

TEST_F(ReadsNewer, CodelineWindowReachesTheRecogniserInPixels) {
    // Positions run from the right edge. In the row with 10, 5, 100 and 8 mm at 200 dpi the width
    // is 787.4 pixels and the offset 78.7, so x is 1700 - 787.4 - 78.7 = 833.9, cut to 833.
    // Default margins are 32 pixels at 200 dpi and scale with the resolution: at 100 dpi they are
    // 16, leaving 850 - 32 = 818.
    const WindowCase cases[] = {
        {200, 1700, 0, 0, -1, -1, -1, 32, 20, 1668, 84},       // pos_x 0: x 32, w 1668
        {100, 850, 0, -1, -1, -1, -1, 16, 10, 818, 42},        // band stays 42 at 100 dpi
        {300, 2550, 0, -1, -1, -1, -1, 48, 30, 2454, 126},
        {200, 1700, 0, -1, -1, -1, 10.5f, 32, 20, 1636, 84},   // 10.5 mm is the band
        {200, 1700, 1, -1, -1, -1, 0.41f, 32, 20, 1636, 84},   // so is 0.41 in
        {200, 1700, 0, 10, 5, 100, 8, 833, 39, 787, 62},
        {200, 1700, 0, -1, -1, 300, -1, 2, 20, 1698, 84},      // wider than the image
    };
    for (const auto &k : cases) {
        FreeDib dib(MakeDib(8, k.width, 120, k.dpi, 255));
        StubControl *c = Control(QxLib::DvkDecod);
        ASSERT_NE(c, nullptr);
        SetResult(c, "E12345678901234567", 19);
        // A positive reply from the decoder is not passed on: the export answers 0.
        c->reply = 17;
        CodelineReadOptions opt{1, 'N'};
        char text[64];
        // Goes in as the capacity of the text and comes back as its length without the NUL: 64 in,
        // 18 out.
        int32_t length = sizeof text;
        EXPECT_EQ(QXCodelineReadFromBitmapEx(nullptr, dib.h, "E", k.unit, 2, k.pos_x, k.pos_y, k.sizeW, k.sizeH,
                                             &opt, text, &length),
                  0);
        SCOPED_TRACE(testing::Message() << k.dpi << " " << k.pos_x << " " << k.sizeW << " " << k.sizeH);
        EXPECT_EQ(c->x, k.x);
        EXPECT_EQ(c->y, k.y);
        EXPECT_EQ(c->w, k.w);
        EXPECT_EQ(c->h, k.h);
        EXPECT_EQ(c->origin, 2);
        EXPECT_EQ(c->capacity, 64);
        EXPECT_EQ(length, 18);
        EXPECT_STREQ(text, "E12345678901234567");
        // font, read type, space letter, local search and errors shown
        const uint8_t options[12] = {'E', 'N', 's', 1, 1, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(c->options, options, sizeof options), 0);
    }
}

TEST_F(ReadsNewer, CodelineRepliesAndSpaceLetters) {
    FreeDib dib(MakeDib(8, 1700, 120, 200, 255));
    // Replies of 0 or more become 0, negative ones are moved down by 1100, so -3 gives -1103. The
    // space option is turned into a letter, 0 to 'C', 1 to 's' and 2 to 'S'; the 7 has no letter
    // and gives 0.
    const struct {
        int32_t reply, expected;
        int32_t space;
        uint8_t letter;
    } cases[] = {{0, 0, 0, 'C'}, {5, 0, 2, 'S'}, {-3, -1103, 7, 0}, {-8, -1108, 1, 's'}};
    for (const auto &k : cases) {
        // Zeroed again for each row, so the option bytes checked below come from this call and not
        // from the one before.
        StubControl *c = Control(QxLib::DvkDecod);
        c->reply = k.reply;
        CodelineReadOptions opt{k.space, 'X'};
        char text[32];
        int32_t length = sizeof text;
        EXPECT_EQ(QXCodelineReadFromBitmap(nullptr, dib.h, "E", 0, -1, -1, -1, -1, &opt, text, &length),
                  k.expected);
        EXPECT_EQ(c->options[2], k.letter) << k.reply;
        EXPECT_EQ(c->options[1], 'X');
    }
}

TEST_F(ReadsNewer, OlderCodelineExportTakesWholeMillimetresAndItsMargins) {
    FreeDib dib(MakeDib(8, 1700, 200, 200, 255));
    StubControl *c = Control(QxLib::DvkDecod);
    CodelineReadOptions opt{0, 'N'};
    char text[32];
    int32_t length = sizeof text;
    ASSERT_EQ(QXReadCodelineFromBitmap(nullptr, dib.h, "A", -1, -1, -1, -1, &opt, text, &length), 0);
    // The 32-pixel margins on both sides and the codeline band.
    EXPECT_EQ(c->x, 32);
    EXPECT_EQ(c->w, 1636);
    EXPECT_EQ(c->y, 20);
    EXPECT_EQ(c->h, 84);
    // Explicit sizes give the same column and width as the newer export: 833 and 787. The top is 2
    // mm, 15.7 pixels, cut to 15.
    ASSERT_EQ(QXReadCodelineFromBitmap(nullptr, dib.h, "B", 10, 2, 100, 8, &opt, text, &length), 0);
    EXPECT_EQ(c->x, 833);
    EXPECT_EQ(c->y, 15);
    EXPECT_EQ(c->w, 787);
    EXPECT_EQ(c->h, 62);
}

TEST_F(ReadsNewer, CodelineExportChecksInOrder) {
    FreeDib dib(MakeDib(8, 400, 100, 200, 255));
    CodelineReadOptions opt{0, 'N'};
    char text[32];
    int32_t length = sizeof text;
    // Rows with several wrong arguments fix the order of the checks: the font letters come first
    // (-42), then unit and origin (-68), and the missing image last (-34). Each letter of the type
    // counts, so "EX" is refused although 'E' is known, and an empty type is refused too.
    const struct {
        const char *type;
        int16_t unit, origin;
        bool image;
        int32_t expected;
    } ex[] = {
        {"I", 2, 9, false, -42}, {"", 0, 0, true, -42},   {"M", 2, 9, false, -68},
        {"Z", 1, 4, false, -68}, {"AH", 1, 3, false, -34}, {"EX", 0, 0, true, -42}, {"EFGHM", 0, 3, true, 0},
    };
    for (const auto &k : ex) {
        Control(QxLib::DvkDecod);
        EXPECT_EQ(QXCodelineReadFromBitmapEx(nullptr, k.image ? dib.h : nullptr, k.type, k.unit, k.origin, -1, -1,
                                             -1, -1, &opt, text, &length),
                  k.expected)
            << k.type;
    }
    // The older export knows fewer fonts: no 'D', 'M' or 'Z'.
    for (const char *type : {"D", "M", "Z", "AD"})
        EXPECT_EQ(QXReadCodelineFromBitmap(nullptr, nullptr, type, -1, -1, -1, -1, &opt, text, &length), -42) << type;
    // A known font gets past the type check, so the null image is what is reported; the refused
    // fonts above had the same null image.
    EXPECT_EQ(QXReadCodelineFromBitmap(nullptr, nullptr, "H", -1, -1, -1, -1, &opt, text, &length), -34);
}

TEST_F(ReadsOlder, CodelineThroughTheOlderEntry) {
    FreeDib dib(MakeDib(8, 1700, 120, 200, 255));
    StubControl *c = Control(QxLib::DvkDecod);
    ASSERT_NE(c, nullptr);
    // 300 characters back: the caller's 16 bytes hold 15 of them.
    std::string long_(300, 'A');
    // Far more letters than the 16-byte text can hold and no NUL among them, together with a
    // failing reply: the text must still come back cut and terminated beside the error code.
    SetResult(c, long_.c_str(), 255);
    c->reply = -5;
    CodelineReadOptions opt{2, 'N'};
    char text[16];
    int32_t length = sizeof text;
    EXPECT_EQ(QXCodelineReadFromBitmapEx(nullptr, dib.h, "A", 0, 0, 0, -1, -1, -1, &opt, text, &length), -1105);
    EXPECT_EQ(c->x, 32);
    EXPECT_EQ(c->w, 1668);
    EXPECT_EQ(c->h, 42);  // the older entry widens the band itself
    EXPECT_EQ(c->type, 'A');
    // The older entry takes the space option as a plain 32-bit number instead of a letter, with
    // the read type in the byte behind it. It is copied out because the control block stores raw
    // bytes.
    int32_t space = 0;
    std::memcpy(&space, c->options, 4);
    EXPECT_EQ(space, 2);
    EXPECT_EQ(c->options[4], 'N');
    EXPECT_EQ(length, 15);
    EXPECT_EQ(std::string(text), std::string(15, 'A'));
}

TEST_F(ReadsAbsent, MissingReadersAnswerTheirCodes) {
    FreeDib dib(MakeDib(8, 400, 100, 200, 255));
    CodelineReadOptions opt{0, 'N'};
    char text[32];
    int32_t length = sizeof text;
    // The exports for codelines and PDF417 look for their library themselves and answer -17 before
    // any task runs.
    EXPECT_EQ(QXCodelineReadFromBitmapEx(nullptr, dib.h, "E", 0, 0, -1, -1, -1, -1, &opt, text, &length), -17);
    EXPECT_EQ(QXReadPdf417FromBitmap(nullptr, dib.h, text, &length, nullptr, 0, 0, 0, 0), -17);
    // The barcode export checks no library: its host sees the task's -26.
    for (int type : {50, 60, 61, 62})
        EXPECT_EQ(QXReadBarcodeFromBitmap(nullptr, dib.h, type, 0, 0, 0, 0, text, &length), -26) << type;
    // Calls the task without the export in front, so its own answer to a missing reader, -26,
    // becomes visible.
    ReadCodelineRecord r{};
    r.hImage = dib.h;
    r.codelineType[0] = 'E';
    r.text = text;
    r.textCapacity = sizeof text;
    EXPECT_EQ(WmReadCodelineFromBitmap(&r), -26);
}

TEST_F(ReadsNewer, BarcodeListHandsOutEachTextThen13) {
    FreeDib dib(MakeDib(8, 800, 300, 200, 255));
    StubControl *c = Control(QxLib::Stripex);
    ASSERT_NE(c, nullptr);
    // Two texts, each closed by a NUL, and one more NUL that ends the list: 11 + 10 + 1 = 22
    // bytes.
    SetResult(c, "FIRST-0042\0second 77\0\0", 22);
    char text[64];
    // A length of 0 means that no capacity is stated, so the text comes back whole.
    int32_t length = 0;
    // 0x134: only the low byte names the type.
    ASSERT_EQ(QXReadBarcodeFromBitmap(nullptr, dib.h, 0x134, 5, 6, 70, 15, text, &length), 0);
    EXPECT_STREQ(text, "FIRST-0042");
    EXPECT_EQ(length, 10);
    EXPECT_EQ(c->type, 52);
    EXPECT_EQ(c->unit, 0);
    // The reader is given a 4096-byte area and not the caller's buffer, because the whole list
    // must be kept for the later QXGetNextBarcode calls.
    EXPECT_EQ(c->capacity, 4096);
    EXPECT_EQ(c->x, 5);
    EXPECT_EQ(c->h, 15);
    // Must be set before each call, since the previous one replaced it with the length of its
    // text, here 10.
    length = sizeof text;
    EXPECT_EQ(QXGetNextBarcode(nullptr, text, &length), 0);
    EXPECT_STREQ(text, "second 77");
    EXPECT_EQ(length, 9);
    // 13 says that the list is used up, and asking again gives the same answer.
    EXPECT_EQ(QXGetNextBarcode(nullptr, text, &length), 13);
    EXPECT_EQ(QXGetNextBarcode(nullptr, text, &length), 13);

    // A capacity given through the length: cut to fit, reply 2.
    length = 4;
    // Four bytes hold "FIR" and the NUL. Cutting the first text does not harm the list: the next
    // call still starts at the second entry.
    EXPECT_EQ(QXReadBarcodeFromBitmap(nullptr, dib.h, 52, 0, 0, 0, 0, text, &length), 2);
    EXPECT_STREQ(text, "FIR");
    EXPECT_EQ(length, 3);
    length = 7;
    EXPECT_EQ(QXGetNextBarcode(nullptr, text, &length), 2);
    EXPECT_STREQ(text, "second");

    // Nothing found clears what an earlier read left.
    c->reply = -2;
    length = 0;
    // The reader's -2 is moved down by 1200. The empty list afterwards matters because "second 77"
    // from the earlier read could otherwise be taken for a result of this one.
    EXPECT_EQ(QXReadBarcodeFromBitmap(nullptr, dib.h, 50, 0, 0, 0, 0, text, &length), -1202);
    EXPECT_EQ(QXGetNextBarcode(nullptr, text, &length), 13);

    for (int type : {49, 55, 59, 63, 0})
        EXPECT_EQ(QXReadBarcodeFromBitmap(nullptr, dib.h, type, 0, 0, 0, 0, text, &length), -29) << type;
    // Both the image and the type are wrong here; -34 shows that the image is checked first.
    EXPECT_EQ(QXReadBarcodeFromBitmap(nullptr, nullptr, 99, 0, 0, 0, 0, text, &length), -34);
}

// Runs the same checks on both matrix readers, first through the export with its list, then
// through the tasks with an 8-byte buffer, where cutting, Base64 and missing terminators meet.
TEST_F(ReadsNewer, MatrixReadersBoundedByTheCallersBuffer) {
    FreeDib dib(MakeDib(8, 800, 300, 200, 255));
    for (QxLib lib : {QxLib::DvkDataMatrix, QxLib::DvkQRCode}) {
        const int type = lib == QxLib::DvkQRCode ? 62 : 61;
        StubControl *c = Control(lib);
        ASSERT_NE(c, nullptr);
        // Again a NUL-separated list: 4 + 5 + 1 = 10 bytes.
        SetResult(c, "ABC\0DEFG\0\0", 10);
        c->leftOut = 60000;  // what the reader says it left is not a bound
        char text[32];
        int32_t length = 0;
        ASSERT_EQ(QXReadBarcodeFromBitmap(nullptr, dib.h, type, 1, 2, 3, 4, text, &length), 0);
        EXPECT_EQ(c->lengthIn, 4096);
        EXPECT_EQ(c->unit, 0);
        EXPECT_STREQ(text, "ABC");
        length = sizeof text;
        EXPECT_EQ(QXGetNextBarcode(nullptr, text, &length), 0);
        EXPECT_STREQ(text, "DEFG");
        EXPECT_EQ(QXGetNextBarcode(nullptr, text, &length), 13);

        // The small buffer goes straight to the task, whose record carries the capacity apart from
        // the length, so the length serves as output only.
        char small[8];
        ReadBarcodeRecord r{};
        r.hImage = dib.h;
        r.text = small;
        r.textCapacity = sizeof small;
        r.length = &length;
        r.encodeBase = 64;
        // "ABC" is "QUJD": 4 characters and the NUL fit in 8
        EXPECT_EQ(type == 61 ? WmReadBarcodeDataMatrix(&r) : WmReadBarcodeQrCode(&r), 0);
        EXPECT_STREQ(small, "QUJD");
        EXPECT_EQ(length, 4);
        SetResult(c, "ABCDEF\0\0", 8);  // "QUJDREVG" does not
        // Six bytes become eight Base64 characters, which need nine bytes with the NUL. Seven
        // characters are kept and the reply is 2.
        EXPECT_EQ(type == 61 ? WmReadBarcodeDataMatrix(&r) : WmReadBarcodeQrCode(&r), 2);
        EXPECT_STREQ(small, "QUJDREV");
        r.encodeBase = 0;
        // Only the first eight letters are copied, so they fill the buffer exactly and the last
        // one gives way to the NUL. The length is 7 and the reply stays 0, unlike the cut Base64
        // text above.
        SetResult(c, "ABCDEFGHIJ", 8);  // no closing NULs within the buffer
        EXPECT_EQ(type == 61 ? WmReadBarcodeDataMatrix(&r) : WmReadBarcodeQrCode(&r), 0);
        EXPECT_EQ(length, 7);
        // A raw 1 becomes 2, the code for a cut text; the negative replies are moved down by 1200,
        // so -3 gives -1203.
        const struct {
            int32_t raw, reply;
        } replies[] = {{1, 2}, {-3, -1203}, {-5, -1205}, {-6, -1206}, {-7, -1207}};
        for (const auto &k : replies) {
            c->reply = k.raw;
            EXPECT_EQ(QXReadBarcodeFromBitmap(nullptr, dib.h, type, 0, 0, 0, 0, text, &length), k.reply) << k.raw;
        }
    }
}

TEST_F(ReadsNewer, OneDimensionalBase64) {
    FreeDib dib(MakeDib(8, 800, 300, 200, 255));
    StubControl *c = Control(QxLib::Stripex);
    SetResult(c, "Man\0\0", 5);
    char text[16];
    int32_t length = 0;
    ReadBarcodeRecord r{};
    r.hImage = dib.h;
    r.barcodeType = 51;
    r.text = text;
    r.textCapacity = sizeof text;
    r.length = &length;
    r.encodeBase = 64;
    EXPECT_EQ(WmReadBarcodeFromBitmap(&r), 0);
    EXPECT_STREQ(text, "TWFu");
    // "TWFu" needs five bytes. With three, two characters and the NUL remain and the reply is 2;
    // the encoding is cut as text, not shortened to whole groups of four.
    r.textCapacity = 3;
    EXPECT_EQ(WmReadBarcodeFromBitmap(&r), 2);
    EXPECT_STREQ(text, "TW");
}

TEST_F(ReadsOlder, OlderOneDimensionalEntryWritesIntoItsOwnBuffer) {
    FreeDib dib(MakeDib(8, 800, 300, 200, 255));
    StubControl *c = Control(QxLib::Stripex);
    ASSERT_NE(c, nullptr);
    // Sixteen characters and two closing NULs, longer than the caller's 12 bytes.
    SetResult(c, "0123456789ABCDEF\0\0", 18);
    // A 12-byte buffer: the entry's 512 bytes go elsewhere (ASan would see them).
    char text[12];
    int32_t length = 0;
    ReadBarcodeRecord r{};
    r.hImage = dib.h;
    r.barcodeType = 50;
    r.text = text;
    r.textCapacity = sizeof text;
    r.length = &length;
    r.encodeBase = 64;  // the older entry has no Base64 step
    EXPECT_EQ(WmReadBarcodeFromBitmap(&r), 0);
    // Ten characters come back from 12 bytes, so two are kept free at the end, not one. The text
    // is plain although 64 was asked for.
    EXPECT_STREQ(text, "0123456789");
    EXPECT_EQ(length, 10);
    EXPECT_EQ(c->type, 50);
}

TEST_F(ReadsNewer, RegionDisplayOutlinesLocalisedBarcodes) {
    StubControl *c = Control(QxLib::Stripex);
    SetResult(c, "X\0\0", 3);
    char text[16];
    int32_t length = sizeof text;
    {
        FreeDib dib(MakeDib(8, 200, 40, 200, 255));
        ASSERT_EQ(QXReadBarcodeFromBitmap(nullptr, dib.h, 52, 0, 0, 0, 0, text, &length), 0);
        // A single call of the reader: the read alone, which leaves the picture unmarked.
        EXPECT_EQ(c->calls, 1);  // display off: no localisation
        EXPECT_EQ(Px(dib.h, 170, 4), 255);
    }
    ASSERT_EQ(QXViewOCRRectangle(0, 1), 0);
    FreeDib dib(MakeDib(8, 200, 40, 200, 255));
    length = sizeof text;
    ASSERT_EQ(QXReadBarcodeFromBitmap(nullptr, dib.h, 52, 0, 0, 0, 0, text, &length), 0);
    // The count goes on from the first read, so 3 means that this read took two calls: one to find
    // the barcodes and one to read them.
    EXPECT_EQ(c->calls, 3);
    // {x 10, y 4, w 20, h 6}: the reader's columns count from the left.
    EXPECT_EQ(Px(dib.h, 10, 4), 0);
    EXPECT_EQ(Px(dib.h, 29, 4), 0);
    EXPECT_EQ(Px(dib.h, 10, 9), 0);
    EXPECT_EQ(Px(dib.h, 11, 6), 255);
    EXPECT_EQ(Px(dib.h, 170, 4), 255);
    // {50, 12, 8, 5}
    EXPECT_EQ(Px(dib.h, 50, 12), 0);
    EXPECT_EQ(Px(dib.h, 57, 16), 0);
    EXPECT_EQ(Px(dib.h, 142, 12), 255);
    // The palette follows the header, four bytes an entry in the order blue, green, red. Entry 0,
    // the level used for the outline, must have turned red.
    const uint8_t *palette = static_cast<const uint8_t *>(dib.h) + sizeof(BITMAPINFOHEADER);
    EXPECT_EQ(palette[2], 255);
    EXPECT_EQ(palette[1], 0);
    EXPECT_EQ(QXViewOCRRectangle(1, 0), 0);
    EXPECT_EQ(RegionDisplay(), 0);
}

namespace {
// The first members describe the window; the last five give the rows of the two horizontal lines,
// the columns of the two vertical ones and the last row the verticals reach.
struct MarkCase {
    int bits, dpi;
    int x, y, w, h;
    int lower, upper, left, right, vertLast;
};

bool Cleared(HGLOBAL dib, int bits, int x, int row) {
    if (bits == 8)
        return Px(dib, x, row) == 0;
    // At 4 bits two pixels share a byte, the even column in the high half, so each half is tested
    // by itself.
    const DibView v = DibViewOf(dib);
    const uint8_t b = v.row(row)[x / 2];
    return (x % 2 == 0 ? b >> 4 : b & 0x0F) == 0;
}
}  // namespace

TEST(MarkRegion, OutlineByDepthAndResolution) {
    // The far edges depend on depth and resolution. With x 10 and w 20 the right line is at 10 +
    // 20 - 1 = 29 for 8 bits at 200 dpi, but at 30 for 8 bits at 100 dpi and at 31 for 4 bits at
    // 100 dpi.
    const MarkCase cases[] = {
        {8, 200, 10, 5, 20, 8, 5, 12, 10, 29, 12},
        {8, 300, 10, 5, 20, 8, 5, 12, 10, 29, 12},
        {8, 100, 10, 5, 20, 8, 5, 12, 10, 30, 12},
        {4, 200, 10, 5, 20, 8, 5, 13, 10, 30, 12},
        {4, 100, 10, 5, 21, 8, 5, 12, 10, 30, 11},  // x + w odd
        {4, 100, 10, 5, 20, 8, 5, 12, 10, 31, 11},  // x + w even
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << k.bits << " bits " << k.dpi << " dpi w " << k.w);
        FreeDib dib(MakeDib(k.bits, 64, 32, k.dpi, 255));
        ASSERT_EQ(MarkRegionOnImage(dib.h, k.x, k.y, k.w, k.h), 0);
        for (int c = k.x; c < k.x + k.w; ++c) {
            EXPECT_TRUE(Cleared(dib.h, k.bits, c, k.lower)) << c;
            EXPECT_TRUE(Cleared(dib.h, k.bits, c, k.upper)) << c;
        }
        // The first column past both the right line and the end of the window must be untouched;
        // the larger of the two is taken because the line can lie beyond the window.
        EXPECT_FALSE(Cleared(dib.h, k.bits, std::max(k.right, k.x + k.w - 1) + 1, k.lower));
        for (int r = k.y; r <= k.vertLast; ++r) {
            EXPECT_TRUE(Cleared(dib.h, k.bits, k.left, r)) << r;
            EXPECT_TRUE(Cleared(dib.h, k.bits, k.right, r)) << r;
        }
        EXPECT_FALSE(Cleared(dib.h, k.bits, k.left + 1, k.y + 1));
        EXPECT_FALSE(Cleared(dib.h, k.bits, k.left, k.vertLast + 2));
    }
}

TEST(MarkRegion, RefusesOtherDepthsUntouchedAndClipsToTheImage) {
    FreeDib colour(MakeDib(24, 16, 8, 200, 200));
    EXPECT_EQ(MarkRegionOnImage(colour.h, 1, 1, 4, 4), -27);
    EXPECT_EQ(Px(colour.h, 0, 0), 200);  // the palette step no longer lands in the pixels
    FreeDib bw(MakeDib(1, 16, 8, 200, 255));
    EXPECT_EQ(MarkRegionOnImage(bw.h, 1, 1, 4, 4), -27);
    // Windows past any edge: what lies inside is marked, nothing else written.
    FreeDib grey(MakeDib(8, 16, 8, 200, 255));
    // The window spans columns -5 to 94 and rows 2 to 4 of a picture 16 wide. Both vertical lines
    // fall outside, so only rows 2 and 4 are marked, from edge to edge, and row 3 stays white.
    EXPECT_EQ(MarkRegionOnImage(grey.h, -5, 2, 100, 3), 0);
    // The sum 64000 does not fit a signed 16-bit number; the end of the window must not wrap round
    // into the picture.
    EXPECT_EQ(MarkRegionOnImage(grey.h, 32000, 32000, 32000, 32000), 0);
    EXPECT_EQ(MarkRegionOnImage(grey.h, -32768, -32768, 32767, 32767), 0);
    EXPECT_EQ(MarkRegionOnImage(grey.h, 10, 2, -40, -9), 0);
    EXPECT_EQ(Px(grey.h, 0, 2), 0);
    EXPECT_EQ(Px(grey.h, 15, 4), 0);
    EXPECT_EQ(Px(grey.h, 5, 3), 255);
    // Another resolution: the palette turns red, nothing is drawn.
    FreeDib odd(MakeDib(8, 16, 8, 200, 255));
    DibHeader(odd.h)->biXPelsPerMeter = 5000;
    EXPECT_EQ(MarkRegionOnImage(odd.h, 1, 1, 4, 4), 0);
    EXPECT_EQ(Px(odd.h, 1, 1), 255);
}

TEST_F(ReadsNewer, Pdf417FileEntryOnGreyCopies) {
    StubControl *c = Control(QxLib::DvkPdf);
    ASSERT_NE(c, nullptr);
    SetResult(c, "LICENCE 12345", 13);
    c->pdfLength = 13;
    c->level = 5;
    FreeDib colour(MakeDib(24, 300, 100, 200, 255));
    char text[32];
    int32_t length = sizeof text;
    char level = 0;
    ASSERT_EQ(QXReadPdf417FromBitmap(nullptr, colour.h, text, &length, &level, 0, 0, 0, 0), 0);
    // The reader gets an 8-bit copy although the page has 24 bits.
    EXPECT_EQ(c->bitCount, 8);
    EXPECT_STREQ(text, "LICENCE 12345");
    EXPECT_EQ(length, 13);
    EXPECT_EQ(level, 5);
    length = 8;
    // Eight bytes hold "LICENCE" and the NUL, hence reply 2. The level pointer may be null when
    // the caller does not want it.
    ASSERT_EQ(QXReadPdf417FromBitmap(nullptr, colour.h, text, &length, nullptr, 0, 0, 0, 0), 2);
    EXPECT_STREQ(text, "LICENCE");
    // A length beyond the result area is not believed.
    c->pdfLength = 1 << 30;
    length = sizeof text;
    ASSERT_EQ(QXReadPdf417FromBitmap(nullptr, colour.h, text, &length, nullptr, 0, 0, 0, 0), 2);
    c->reply = -4;
    // Negative replies are moved down by 1300: -4 gives -1304 and -21 gives -1321.
    EXPECT_EQ(QXReadPdf417FromBitmap(nullptr, colour.h, text, &length, nullptr, 0, 0, 0, 0), -1304);
    c->reply = -21;
    EXPECT_EQ(QXReadPdf417FromBitmap(nullptr, colour.h, text, &length, nullptr, 0, 0, 0, 0), -1321);
}

// The older entry is handed a description of the bitmap and an option block, which the stub
// records; both are compared field by field after a read whose result is far longer than the
// caller's 40 bytes.
TEST_F(ReadsOlder, Pdf417DibEntryGetsItsDescriptionAndIsBounded) {
    StubControl *c = Control(QxLib::DvkPdf);
    ASSERT_NE(c, nullptr);
    const std::string huge(3000, 'P');
    SetResult(c, huge.c_str(), 3000);
    c->level = 3;
    FreeDib bw(MakeDib(1, 301, 90, 200, 255));
    char text[40];
    int32_t length = sizeof text;
    char level = 0;
    ASSERT_EQ(QXReadPdf417FromBitmap(nullptr, bw.h, text, &length, &level, 0, 0, 0, 0), 2);
    EXPECT_EQ(std::string(text), std::string(39, 'P'));
    EXPECT_EQ(level, 3);
    int32_t d[16];
    std::memcpy(d, c->description, sizeof d);
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[1], 301);
    EXPECT_EQ(d[2], 90);
    EXPECT_EQ(d[3], 40);  // (1 x 301 + 31) / 32 x 4
    // Two 16-bit halves, planes and bits per pixel, both 1 for this page.
    EXPECT_EQ(d[4], 1 | (1 << 16));
    EXPECT_EQ(d[8], 90);
    EXPECT_EQ(d[9], 200);
    EXPECT_EQ(d[10], 0);
    EXPECT_EQ(d[11], 48);
    EXPECT_EQ(c->description[56], 0);
    // Byte 40 is the first byte of the palette. If it is 255, entry 0 is white and the description
    // must say 0, otherwise 1, so the check holds for either order of the two colours.
    const int whiteFirst = static_cast<const uint8_t *>(bw.h)[40] == 255 ? 0 : 1;
    EXPECT_EQ(c->description[57], whiteFirst);
    int32_t o[14];
    std::memcpy(o, c->pdfOptions, sizeof o);
    // The block starts with its own size, 14 x 4 = 56 bytes.
    EXPECT_EQ(o[0], 56);
    EXPECT_EQ(o[8], 8);
    for (int i : {1, 2, 3, 4, 5, 6, 7, 9})
        EXPECT_EQ(o[i], 0) << i;
}

TEST_F(ReadsNewer, IdentityCardReaderReplies) {
    FreeDib dib(MakeDib(8, 400, 200, 200, 255));
    StubControl *c = Control(QxLib::DvkPdfDriverLicense);
    ASSERT_NE(c, nullptr);
    char text[16];
    int32_t length = sizeof text;
    // Starts at 9 so that the 0 expected after the failed read shows that the call cleared it.
    char level = 9;
    // 0 with an empty text: -1300, length and level cleared.
    EXPECT_EQ(QXReadBarcodesDriverLicense(nullptr, dib.h, 0, text, &length, &level, 0, nullptr, nullptr, 0, 0, 0, 0),
              -1300);
    EXPECT_EQ(c->lengthIn, 2700);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(level, 0);
    SetResult(c, "DAQ123\nDCS", 10);
    c->pdfLength = 10;
    // Only the low byte fits the caller's char, so 0x105 comes back as 5.
    c->level = 0x105;
    char wide[24];
    length = sizeof wide;
    EXPECT_EQ(QXReadBarcodesDriverLicense(nullptr, dib.h, 64, wide, &length, &level, 0, nullptr, nullptr, 0, 0, 0, 0),
              0);
    // Ten bytes make four groups of three with padding, so 4 x 4 = 16 characters and a NUL: they
    // fit in 24 bytes but not in 16.
    EXPECT_STREQ(wide, "REFRMTIzCkRDUw==");
    EXPECT_EQ(length, 16);
    EXPECT_EQ(level, 5);
    length = sizeof text;  // 16 characters and the NUL do not fit in 16
    EXPECT_EQ(QXReadBarcodesDriverLicense(nullptr, dib.h, 64, text, &length, &level, 0, nullptr, nullptr, 0, 0, 0, 0),
              2);
    EXPECT_STREQ(text, "REFRMTIzCkRDUw=");
    length = sizeof text;
    EXPECT_EQ(QXReadBarcodesDriverLicense(nullptr, dib.h, 0, text, &length, &level, 0, nullptr, nullptr, 0, 0, 0, 0),
              0);
    EXPECT_STREQ(text, "DAQ123\nDCS");
    EXPECT_EQ(length, 10);
    // Of the encodings tried, 0 and 64 are accepted and 16 is refused.
    EXPECT_EQ(QXReadBarcodesDriverLicense(nullptr, dib.h, 16, text, &length, &level, 0, nullptr, nullptr, 0, 0, 0, 0),
              -113);

    // The 1-D part: nothing upright, then the quarter-turned image.
    StubControl *bar = Control(QxLib::Stripex);
    bar->reply = -2;
    char oneD[16];
    int32_t length1D = sizeof oneD;
    c->reply = -4;
    EXPECT_EQ(QXReadBarcodesDriverLicense(nullptr, dib.h, 0, text, &length, &level, 52, oneD, &length1D, 0, 0, 0, 0),
              -1304);
    // The 1-D reader is tried twice, on the upright and on the turned image, and fails both times;
    // the reply the caller sees is still the PDF417 reader's.
    EXPECT_EQ(bar->calls, 2);
    EXPECT_EQ(bar->x, 0);
    EXPECT_EQ(bar->w, 0);
    EXPECT_EQ(bar->capacity, 16);
}

namespace {
// Opens the library a second time only to find its control block. The pointer outlives FreeLibrary
// only while the task holds the library, so call this after a read has bound it. Unlike Control,
// it does not clear the block.
StubControl *MicroHoleControl() {
    const std::string path = std::string(QxLibraryFolder()) + "DvkMicroHole.dll";
    HMODULE lib = LoadLibraryA(path.c_str());
    if (lib == nullptr)
        return nullptr;
    auto fn = reinterpret_cast<StubControl *(*)()>(GetProcAddress(lib, "stub_control"));
    StubControl *c = fn ? fn() : nullptr;
    FreeLibrary(lib);  // the task's own binding keeps it loaded
    return c;
}

// Three regions with 8-byte texts full of 'x' and an authentic value of 77, so a region the task
// has not touched can be told from one it has written. The records point into the arrays of the
// same object, so a copy would still refer to the original's buffers.
struct Regions {
    char front[3][8], rear[3][8];
    MicroHoleRegion r[3];
    Regions() {
        std::memset(front, 'x', sizeof front);
        std::memset(rear, 'x', sizeof rear);
        for (int k = 0; k < 3; ++k) {
            r[k] = MicroHoleRegion{{100 + k, 0, 0, 0}, 77, front[k], 8, rear[k], 8};
        }
    }
};
}  // namespace

TEST_F(ReadsNewer, MicroHoleRegionsReadUntilOneFails) {
    // Lets go of a library bound earlier, so that the next call binds the one from this fixture's
    // folder.
    MicroHoleUnbind();
    FreeDib front(MakeDib(8, 300, 120, 200, 255)), rear(MakeDib(8, 300, 120, 200, 255));
    Regions g;
    // The first call binds the library; its control block is reached after.
    ASSERT_EQ(QXReadMicroHolesCodelines(nullptr, front.h, rear.h, 1, 0, 0, g.r), 0);
    StubControl *c = MicroHoleControl();
    ASSERT_NE(c, nullptr);
    std::memset(c, 0, sizeof *c);
    std::strcpy(c->mhFront, "1234");
    std::strcpy(c->mhRear, "4321");
    c->mhFailRegion = 2;
    c->mhFailReply = -3;
    // Regions are counted from 1 for the failure, so the first is read in full and the second
    // fails. Its -3 is moved down by 1500, and the third keeps its 'x' and 77.
    EXPECT_EQ(QXReadMicroHolesCodelines(nullptr, front.h, rear.h, 1, 0, 3, g.r), -1503);
    EXPECT_STREQ(g.front[0], "1234");
    EXPECT_STREQ(g.rear[0], "4321");
    EXPECT_EQ(g.r[0].authentic, -1);
    EXPECT_EQ(g.r[1].authentic, 77);
    EXPECT_EQ(g.r[2].authentic, 77);
    EXPECT_EQ(g.front[2][0], 'x');
    EXPECT_EQ(c->mhFirstRegionWord, 100);
    // The micro-hole library does not load a recogniser of its own: it is handed the module
    // already bound for codelines.
    EXPECT_EQ(c->mhRecogniser, static_cast<const void *>(QxLibraryModule(QxLib::DvkDecod)));
    EXPECT_EQ(c->mhOpen, 0);  // every instance closed

    // A text as long as its buffer: cut and still terminated, -1106; the
    // regions behind it keep what they had.
    Regions h;
    c->mhReads = 0;
    c->mhFailRegion = 0;
    std::strcpy(c->mhFront, "ABCDEFGH");
    // Eight letters meet an 8-byte buffer: seven and the NUL remain, and the cut ends the loop
    // after a single read.
    EXPECT_EQ(QXReadMicroHolesCodelines(nullptr, front.h, rear.h, 1, 1, 3, h.r), -1106);
    EXPECT_STREQ(h.front[0], "ABCDEFG");
    EXPECT_EQ(c->mhReads, 1);
    EXPECT_EQ(h.r[1].authentic, 77);
    EXPECT_EQ(c->mhOpen, 0);

    // A document made without the perforation pattern (-5) reads no
    // region: the reply says why, and no region is called authentic.
    Regions p;
    c->mhReads = 0;
    c->mhDocReply = -5;
    EXPECT_EQ(QXReadMicroHolesCodelines(nullptr, front.h, rear.h, 1, 0, 3, p.r), -1505);
    EXPECT_EQ(c->mhReads, 0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(p.r[k].authentic, 77);
        EXPECT_EQ(p.front[k][0], 'x');
        EXPECT_EQ(p.rear[k][0], 'x');
    }
    EXPECT_EQ(c->mhOpen, 0);
    // Releases the library before TearDown changes the folder, so no later test finds this one
    // still bound.
    MicroHoleUnbind();
}

TEST_F(ReadsNewer, MicroHoleChecksAndALibraryThatComesLater) {
    FreeDib front(MakeDib(8, 300, 120, 200, 255)), rear(MakeDib(8, 300, 120, 200, 255));
    Regions g;
    // The bad fifth argument, the null front image and the null region list each have their own
    // code.
    EXPECT_EQ(QXReadMicroHolesCodelines(nullptr, front.h, rear.h, 1, 2, 1, g.r), -68);
    EXPECT_EQ(QXReadMicroHolesCodelines(nullptr, nullptr, rear.h, 1, 0, 1, g.r), -34);
    EXPECT_EQ(QXReadMicroHolesCodelines(nullptr, front.h, rear.h, 1, 0, 1, nullptr), -123);

    // A folder with the recogniser but no micro-hole library yet.
    namespace fs = std::filesystem;
    // The process number keeps test programs running at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("qx_mh_" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::copy_file(fs::path(QX_READ_STUBS_NEW) / "libDvkDecod.so", folder / "libDvkDecod.so");
    MicroHoleUnbind();
    BindFrom(folder.c_str());
    // The recogniser is there, so the check for it passes and the missing micro-hole library is
    // reported with a code of its own.
    EXPECT_EQ(QXReadMicroHolesCodelines(nullptr, front.h, rear.h, 1, 0, 1, g.r), -1517);
    fs::copy_file(fs::path(QX_READ_STUBS_NEW) / "libDvkMicroHole.so", folder / "libDvkMicroHole.so");
    // The failed attempt is not remembered: the same call succeeds as soon as the file exists,
    // with no rebinding in between.
    EXPECT_EQ(QXReadMicroHolesCodelines(nullptr, front.h, rear.h, 1, 0, 1, g.r), 0);
    MicroHoleUnbind();
    BindFrom(QX_READ_STUBS_NONE);
    // Without the recogniser the call stops earlier, with the -17 that the codeline export also
    // gives.
    EXPECT_EQ(QXReadMicroHolesCodelines(nullptr, front.h, rear.h, 1, 0, 1, g.r), -17);
    fs::remove_all(folder);
}

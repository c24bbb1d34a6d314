// The connect, identify and single-document exports against recording
// doubles of the model drivers.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QxApi.h"
#include "services/QxApiState.h"
#include "QxApiTestSupport.h"
#include "QxConnectionTable.h"
#include "services/QxAutoDocDrivers.h"
#include "QxDocExports.h"
#include "services/QxDriverTable.h"
#include "services/QxSettings.h"
#include "QxIdentify.h"
#include "QxWin.h"

namespace {

// Most doubles append one line here per call, so tests that compare the whole list check the order
// and number of driver calls as well as their arguments. The opens and closes of the QX170, QX6xx,
// QX120 and QX220 vary: some record nothing, so look at the double before you count on a line.
std::vector<std::string> g_calls;
// Resets and codeline reads ignore this and answer 0. It drives the feeds, the double-feed set-ups
// and the QX31's close, identify and status.
int32_t g_reply = 0;       // what the doubles' operations answer
int32_t g_openReply = 0;   // what their opens answer
int32_t g_imageReply = 0;  // what the QX31 double's image read answers
bool g_emptyImages = false;  // the QX31 double hands out blocks without a picture, as before a first document
// Five bytes because the QX120 double copies a leading letter and four configuration bytes. The
// QX31 and QX170 doubles copy only the first four, without a letter.
uint8_t g_config[5] = {};  // the answer buffer an identify fills
uint8_t g_status[16] = {};

// The attribute lets the compiler check each argument against the format string. Without it a
// wrong type in one of the long document lines would pass through the variable arguments
// unnoticed.
void Record(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Record(const char *format, ...) {
    // vsnprintf cuts at 511 characters plus the terminator, so a longer line would arrive
    // shortened instead of overrunning the array.
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_calls.emplace_back(line);
}

// GPTR zero-fills the block, so a bitmap header read from it has size, width and height 0. That is
// what makes it a block without a picture. The caller owns it; the tests release the ones they get
// with QXFreeImage.
HANDLE NewImage() { return GlobalAlloc(GPTR, 64); }

// A block whose header tells of a picture: the QX31's reads hand out no
// block without one.
HANDLE NewPicture() {
    HANDLE h = NewImage();
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = 4;
    header.biHeight = 4;
    header.biPlanes = 1;
    header.biBitCount = 8;
    // Only the 40-byte header is filled in. The 24 bytes left of the 64 cannot hold an 8-bit
    // colour table and pixels, so this block suits code that looks at the header, not code that
    // decodes the image.
    memcpy(GlobalLock(h), &header, sizeof header);
    GlobalUnlock(h);
    return h;
}

// ---- QX31 -----------------------------------------------------------------
const Qx31DriverOps kQx31 = [] {
    // Value-initialising leaves the operations that are not assigned below empty. An export that
    // comes to need another one needs a double here first. The lambdas capture nothing, so what
    // they answer has to come from the globals above.
    Qx31DriverOps o{};
    o.Open = [](HWND, HINSTANCE) {
        Record("QX31_Open");
        return g_openReply;
    };
    o.Close = [](HWND) {
        Record("QX31_Close");
        return g_reply;
    };
    // The recorded order is stamp, validate, codeline, side, scan mode, feeder, sorter, wait,
    // beep, document type, internal flag. In "QX31_DocHandle 0 0 1 X 4 0 1 0 0 0 0" the 4 is the
    // scan mode and the 1 after the feeder's 0 is the sorter. The pointer argument is not
    // recorded.
    o.DocHandle = [](HWND, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side, int16_t ScanMode,
                     int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep, int16_t ScanDocType,
                     int32_t *, int32_t internal) {
        Record("QX31_DocHandle %d %d %d %c %d %d %d %d %d %d %d", Stamp, Validate, CodeLine, Side, ScanMode, Feeder,
               Sorter, WaitTimeout, Beep, ScanDocType, internal);
        return g_reply;
    };
    o.ReadCodeline = [](HWND, char *Codeline, int16_t *Length) {
        Record("QX31_ReadCodeline");
        // Length works both ways: on entry it is the size of the buffer, which bounds the write,
        // and on return it is the 5 characters without the terminator. A caller has to set it
        // before each read.
        snprintf(Codeline, static_cast<size_t>(*Length), "<123<");
        *Length = 5;
        return 0;
    };
    // The double writes through all three image pointers without a check, so the export must pass
    // valid ones even where the host gave null. It hands out its blocks whatever g_imageReply
    // says, so a warning or an error can arrive together with images that still need freeing.
    o.ReadImage = [](HWND, int16_t ClearBlack, char Side, QxImageOut f, QxImageOut r, QxImageOut uv, int32_t *) {
        Record("QX31_ReadImage %d %c", ClearBlack, Side);
        *f = g_emptyImages ? NewImage() : NewPicture();
        *r = g_emptyImages ? NewImage() : NewPicture();
        *uv = nullptr;
        return g_imageReply;
    };
    o.Identify = [](HWND, BYTE *c, char *name, char *, char *, char *, int16_t *, char *, char *) {
        Record("QX31_Identify");
        // Both outputs are optional. The four bytes come without the letter that the QX120 double
        // puts in front of its own.
        if (c != nullptr)
            memcpy(c, g_config, 4);
        if (name != nullptr)
            strcpy(name, "QX31");
        return g_reply;
    };
    // The sense key is fixed at 9, which the status test finds again in record[1]. The 16 status
    // bytes are copied even when g_reply is an error, so only the reply tells the export not to
    // decode them.
    o.PeripheralStatus = [](HWND, BYTE *k, BYTE *s) {
        Record("QX31_PeripheralStatus");
        *k = 9;
        memcpy(s, g_status, sizeof g_status);
        return g_reply;
    };
    o.Reset = [](HWND, char type) {
        // Printed as a number, so that type 0 and the character '0' (48) stay apart in the
        // expected lines.
        Record("QX31_Reset %d", type);
        return 0;
    };
    o.ConfigDoubleLeafingAndDocLength = [](HWND, int32_t type, int32_t value, int32_t docMin, int32_t docMax) {
        Record("QX31usbConfigDoubleLeafingAndDocLength %d %d %d %d", type, value, docMin, docMax);
        return g_reply;
    };
    return o;
}();

// ---- QX170 ------------------------------------------------------------------
const Qx170DriverOps kQx170 = [] {
    Qx170DriverOps o{};
    o.Open = [](HWND, HINSTANCE) {
        Record("QX170_Open");
        return g_openReply;
    };
    o.Close = [](HWND) { return 0; };
    // Same recorded order as the QX31's line, which lets the two be compared field by field. This
    // driver takes no pointer before the internal flag.
    o.DocHandle = [](HWND, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side, int16_t ScanMode,
                     int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep, int16_t ScanDocType,
                     int32_t internal) {
        Record("QX170_DocHandle %d %d %d %c %d %d %d %d %d %d %d", Stamp, Validate, CodeLine, Side, ScanMode, Feeder,
               Sorter, WaitTimeout, Beep, ScanDocType, internal);
        return g_reply;
    };
    // Unlike the QX31's double this one writes the bytes without a null check, so the export has
    // to supply at least four. It leaves no line in g_calls, so an identify does not disturb a
    // test that counts calls.
    o.Identify = [](HWND, BYTE *c, char *, char *, char *, char *, char *, char *, char *, char *) {
        memcpy(c, g_config, 4);
        return 0;
    };
    o.Reset = [](HWND, char type) {
        Record("QX170_Reset %d", type);
        return 0;
    };
    o.SetLeaferDeltaThrust = [](int16_t delta) {
        Record("QX170usbSetLeaferDeltaThrust %d", delta);
        return g_reply;
    };
    // The QX170 takes one value more than the QX31, a minimum accepted length, recorded last. The
    // tests expect 0 there, as the export has no argument for it.
    o.ConfigDoubleLeafingAndDocLength = [](HWND, int32_t type, int32_t value, int32_t docMin, int32_t docMax,
                                           int32_t docMinAccepted) {
        Record("QX170_ConfigDoubleLeafingAndDocLength %d %d %d %d %d", type, value, docMin, docMax, docMinAccepted);
        return g_reply;
    };
    o.DoubleLeafingSensibility = [](HWND, int16_t value) {
        Record("QX170_DoubleLeafingSensibility %d", value);
        return g_reply;
    };
    return o;
}();

// ---- QX6xx --------------------------------------------------------------------
const Qx6xxDriverOps kQx6xx = [] {
    Qx6xxDriverOps o{};
    o.Open = [](HWND, HINSTANCE, char) { return g_openReply; };
    o.Close = [](HWND, char) { return 0; };
    // This family takes the stamp as two separate flags, front then rear, and has the feeder
    // before the codeline. The recorded line follows the driver's order, so its columns do not
    // match those of the QX31 or the QX170.
    o.DocHandle = [](HWND, char mode, int16_t fs, int16_t rs, int16_t Validate, int16_t Feeder, int16_t CodeLine,
                     char Side, int16_t ScanMode, int16_t Sorter, int16_t WaitTimeout, int16_t Beep,
                     int16_t ScanDocType, int32_t internal) {
        Record("QX640usbDocHandle %c %d %d %d %d %d %c %d %d %d %d %d %d", mode, fs, rs, Validate, Feeder, CodeLine,
               Side, ScanMode, Sorter, WaitTimeout, Beep, ScanDocType, internal);
        return g_reply;
    };
    o.ReadBadge = [](HWND, char mode, char Format, int16_t MaxLength, char *, int16_t *) {
        // The cast matters where char is signed: format 0xA0 would be widened to 0xffffffa0 and no
        // longer match the expected "0xa0".
        Record("QX600_ReadBadge %c %#x %d", mode, static_cast<uint8_t>(Format), MaxLength);
        return 0;
    };
    o.Reset = [](HWND, char mode, char type) {
        Record("QX6xx_Reset %c %d", mode, type);
        return 0;
    };
    return o;
}();

// ---- QX120 ----------------------------------------------------------------------
const Qx120DriverOps kQx120 = [] {
    Qx120DriverOps o{};
    o.Open = [](HWND, HINSTANCE, char) { return g_openReply; };
    o.Close = [](HWND, char) { return 0; };
    // The two pointers are skipped in the record; z1 and z2 are the last two numbers of the line,
    // both 0 in the expected call.
    o.DocHandle = [](HWND, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side, int16_t ScanMode,
                     int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep, int32_t *, int32_t z1, void *,
                     int32_t z2) {
        Record("QX120_DocHandle %d %d %d %c %d %d %d %d %d %d %d", Stamp, Validate, CodeLine, Side, ScanMode, Feeder,
               Sorter, WaitTimeout, Beep, z1, z2);
        return g_reply;
    };
    o.Identify = [](HWND, char mode, BYTE *c, char *t1, char *, char *, char *, char *, char *) {
        Record("QX120_Identify %c", mode);
        // Copies five bytes, the letter included. The configuration test expects the export to
        // drop that letter, so a buffer of four would be too small for this call.
        memcpy(c, g_config, 5);
        if (t1 != nullptr)
            strcpy(t1, "QX120 U");
        return 0;
    };
    return o;
}();

// ---- embedded QX220 ---------------------------------------------------------------
const QxEmbeddedDriverOps kQx220 = [] {
    QxEmbeddedDriverOps o{};
    // QxRegisterEmbeddedDriver gets no model number, so the table carries it itself. The tests
    // connect with the same 221.
    o.model = 221;
    o.Open = [](HWND, HINSTANCE, char) { return g_openReply; };
    o.Close = [](HWND, char) { return 0; };
    // The feeder comes last in this driver, so the final number of the recorded line is the feeder
    // and not an internal flag as for the QX31.
    o.Qx220DocHandle = [](HWND, char mode, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                          int16_t ScanMode, int16_t Sorter, int16_t WaitTimeout, int16_t Beep, int16_t Feeder) {
        Record("QX220_DocHandle %c %d %d %d %c %d %d %d %d %d", mode, Stamp, Validate, CodeLine, Side, ScanMode,
               Sorter, WaitTimeout, Beep, Feeder);
        return g_reply;
    };
    // Hands out zeroed blocks for front and rear and leaves the last two outputs unwritten. The
    // tests use it for the arguments the driver receives, not for picture content.
    o.Qx220ReadImage = [](HWND, char mode, int16_t ClearBlack, char Side, QxImageOut f, QxImageOut r, QxImageOut,
                          QxImageOut) {
        Record("QX220_ReadImage %c %d %c", mode, ClearBlack, Side);
        *f = NewImage();
        *r = NewImage();
        return 0;
    };
    o.ReadBadge = [](HWND, char mode, char Format, int16_t, char *, int16_t *) {
        // The format is printed as a character, since the export turns the host's bit pattern into
        // a letter, 'A' or 'B', for this unit.
        Record("QX220_ReadBadge %c %c", mode, Format);
        return 0;
    };
    o.Qx220Reset = [](HWND, char mode) {
        Record("QX220_Reset %c", mode);
        return 0;
    };
    return o;
}();

// Driver registrations, the connection table and the doubles' answers are process-wide, so SetUp
// puts them back before each test. A test that needs another driver registers its own table over
// the default one. What SetUp does not cover, such as option flags, hooks and the single-pass
// client, a test has to restore itself.
class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QxRegisterDriver(&kQx31);
        QxRegisterDriver(&kQx170);
        QxRegisterDriver(&kQx6xx);
        QxRegisterDriver(&kQx120);
        QxRegisterEmbeddedDriver(&kQx220);
        // Leaves Connected at 0 in each slot. The refused-connect test compares untouched slots
        // with 0, which is why the table is cleared and not merely disconnected.
        memset(ConnectionTable, 0, sizeof ConnectionTable);
        g_calls.clear();
        g_reply = 0;
        g_openReply = 0;
        g_imageReply = 0;
        g_emptyImages = false;
        memset(g_config, 0, sizeof g_config);
        memset(g_status, 0, sizeof g_status);
    }
    void TearDown() override {
        // The template argument is spelled out because a bare nullptr gives the compiler no type
        // to deduce, and the type selects which driver is taken out.
        QxRegisterDriver<Qx31DriverOps>(nullptr);
        QxRegisterDriver<Qx170DriverOps>(nullptr);
        QxRegisterDriver<Qx6xxDriverOps>(nullptr);
        QxRegisterDriver<Qx120DriverOps>(nullptr);
    }
    // Connects and then drops the recorded lines, so a test sees only what it causes itself. A
    // second Connect in the middle of a test therefore also discards the lines before it. The
    // check is an EXPECT because gtest's ASSERT macros need a function that returns void.
    SHORT Connect(SHORT model) {
        SHORT h = 77;
        EXPECT_EQ(QXConnect(nullptr, nullptr, model, &h), 0);
        g_calls.clear();
        return h;
    }
};

// ---- connect ---------------------------------------------------------------------

TEST_F(ExportsTest, SecondConnectCountsAndNeedsTwoDisconnects) {
    // Follows the count on one record. The second open answers 5, a positive reply that still
    // counts as a connection, so the first disconnect leaves the record connected, the second
    // closes it and the third finds nothing to close.
    SHORT h = 77;
    ASSERT_EQ(QXConnect(nullptr, nullptr, 31, &h), 0);
    EXPECT_EQ(h, 0);
    g_openReply = 5;
    EXPECT_EQ(QXConnect(nullptr, nullptr, 31, &h), 5);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(QXDisconnect(0, nullptr), 0);
    EXPECT_EQ(ConnectionTable[0].Connected, kRecordConnected);
    EXPECT_EQ(QXDisconnect(0, nullptr), 0);
    EXPECT_EQ(ConnectionTable[0].Connected, kRecordClosed);
    EXPECT_EQ(QXDisconnect(0, nullptr), QX_INVALID_CONNECTION);
}

// The two outcomes have to stay apart: the host's handle variable becomes invalid, while the
// record in the shared slot keeps its model and still serves a reset through the first handle.
TEST_F(ExportsTest, FailedSecondConnectLeavesTheLiveRecordAlone) {
    SHORT h = Connect(31);
    g_openReply = -11;
    SHORT again = 5;
    EXPECT_EQ(QXConnect(nullptr, nullptr, 31, &again), -11);
    EXPECT_EQ(again, QX_INVALID_CONNECTION);
    EXPECT_EQ(ConnectionTable[h].Model, 31);
    EXPECT_EQ(QXReset(h, nullptr, 0), 0);
}

// With no fallback in the settings the driver's -3 reaches the host unchanged. Model 555 is no
// known code and gets the invalid-connection answer instead, so the two causes can be told apart.
TEST_F(ExportsTest, UnitNotFoundAnswersMinus3WithoutFallbackSettings) {
    g_openReply = -3;
    SHORT h = 4;
    EXPECT_EQ(QXConnect(nullptr, nullptr, 31, &h), -3);
    EXPECT_EQ(h, QX_INVALID_CONNECTION);
    EXPECT_EQ(QXConnect(nullptr, nullptr, 555, &h), QX_INVALID_CONNECTION);
}

PeriphFeatures Features(int32_t size) {
    PeriphFeatures f;
    // Each four-byte field starts as 0x55555555, which is neither 0 nor 1. A test can then tell a
    // field that was written as 0 from one that was never touched. Size is set afterwards, as the
    // fill covers it too.
    memset(&f, 0x55, sizeof f);
    f.Size = size;
    return f;
}

// Settings-file fallbacks for a unit that is not found.
class Fallbacks : public ExportsTest {
protected:
    // The base class goes first, so the doubles are registered and the tables cleared before a
    // test restarts the library on its settings.
    void SetUp() override {
        ExportsTest::SetUp();
        folder_ = std::make_unique<TempFolder>();
    }
    // Runs in the reverse order of SetUp: the library is restarted away from the folder before the
    // folder is deleted, and the doubles are taken out last.
    void TearDown() override {
        RestartLibraryIn("");
        folder_.reset();
        ExportsTest::TearDown();
    }
    // The file has to be written before the restart, so that the restarted library finds it. A
    // test may call this more than once to go through several settings.
    void Settings(const std::string &ini) {
        WriteFile(*folder_ / "QxApi.ini", ini);
        RestartLibraryIn(folder_->path());
    }
    std::unique_ptr<TempFolder> folder_;
};

// The QX120 driver answers -3 and the settings allow a QX31 in its place, so both opens must be
// recorded in that order. Handle 0 is the slot a plain QX31 connect gets too, while the name and
// the identify bytes are those of a QX120.
TEST_F(Fallbacks, Qx31OpenedInPlaceOfAQx120ReportsTheQx120) {
    Settings("[QX31]\nQx31_as_Qx120 = true\nQx120_Model = QX120 E\n");
    // Static, so that the table outlives the test body and still exists when TearDown unregisters
    // the driver.
    static const Qx120DriverOps kAbsent = [] {
        Qx120DriverOps o{};
        o.Open = [](HWND, HINSTANCE, char) {
            Record("QX120_Open");
            return -3;
        };
        return o;
    }();
    QxRegisterDriver(&kAbsent);
    const uint8_t bytes[4] = {0x01, 0x03, 0x00, 0x00};
    memcpy(g_config, bytes, 4);
    SHORT h = 9;
    ASSERT_EQ(QXConnect(nullptr, nullptr, 120, &h), 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"QX120_Open", "QX31_Open"}));
    char s1[8] = {}, model[32] = "";
    ASSERT_EQ(QXUnitIdentify(h, nullptr, s1, model, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
              0);
    // The QX31's four bytes 01 03 00 00 come out one place on, behind the letter 'D', which is the
    // layout the QX120 double answers with in its own five bytes.
    EXPECT_EQ(memcmp(s1, "D\x01\x03\x00\x00", 5), 0);
    EXPECT_STREQ(model, "QX120 E");
    // The features are still read from the QX31's own bytes.
    PeriphFeatures f = Features(132);
    ASSERT_EQ(QXUnitConfiguration(h, nullptr, nullptr, &f, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(f.MICR_Reader, 1);
    EXPECT_EQ(f.Scanner_Front, 1);
    EXPECT_EQ(f.Scanner_Rear, 1);
    // A QX120's status shows a document on both feeder bits.
    g_status[0] = 0x01;
    BYTE sense = 0, status[32] = {};
    ASSERT_EQ(QXPeripheralStatus(h, nullptr, &sense, status), 0);
    EXPECT_EQ(status[0], 0x03);
    // The next connect starts without the stand-in.
    SHORT again = 0;
    // The reply is not checked because only the flag matters here. It is process-wide, and a plain
    // QX31 connect must not go on reporting a QX120.
    QXConnect(nullptr, nullptr, 31, &again);
    EXPECT_EQ(QxQx31AsQx120().load(), 0);
}

// "Tru" and "no" do not switch a fallback on, whereas other tests use "true", "True" and "TRUE"
// with effect. The list holds a single QX31_Open, from the second connect: the QX120 table here
// records nothing, and had its -3 led on to the QX31 there would be two.
TEST_F(Fallbacks, NoFallbackWithoutTrueInTheSettings) {
    Settings("[QX31]\nQx31_as_Qx120 = Tru\nQx31_USB_as_Qx31_NetPod = no\n");
    static const Qx120DriverOps kAbsent = [] {
        Qx120DriverOps o{};
        o.Open = [](HWND, HINSTANCE, char) { return -3; };
        return o;
    }();
    QxRegisterDriver(&kAbsent);
    SHORT h = 9;
    EXPECT_EQ(QXConnect(nullptr, nullptr, 120, &h), -3);
    EXPECT_EQ(h, QX_INVALID_CONNECTION);
    g_openReply = -3;
    EXPECT_EQ(QXConnect(nullptr, nullptr, 31, &h), -3);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"QX31_Open"}));
}

// No network client is registered in this test, so the accepted models answer 0 without one. Model
// 650 is refused by both exports.
TEST_F(ExportsTest, AddressExports) {
    EXPECT_EQ(QXSetIPAddress(171, "10.1.2.3", 1), 0);
    EXPECT_EQ(QXSetIPAddress(31, "10.1.2.3", 1), 0);
    EXPECT_EQ(QXSetIPAddress(650, "10.1.2.3", 1), QX_INVALID_CONNECTION);
    EXPECT_EQ(QXSetNetworkName(650, "x", 1), QX_INVALID_CONNECTION);
    EXPECT_EQ(QXSetNetworkName(171, "server", 1), 0);
}

// ---- configuration ------------------------------------------------------------

TEST(Configuration, RecordLayout) {
    // Hosts pass this record as raw memory and the decoders cut it off by byte size, so a moved
    // field would break both. The 132 bytes make 33 four-byte places: Sorters_Nr at 68 is place
    // 17, counting Size as 0. Sizes 124 and 128 are the limits just before the last two fields.
    static_assert(sizeof(PeriphFeatures) == 132, "PeriphFeatures holds 132 bytes");
    EXPECT_EQ(offsetof(PeriphFeatures, Sorters_Nr), 68u);
    EXPECT_EQ(offsetof(PeriphFeatures, ID_Card_Color), 104u);
    EXPECT_EQ(offsetof(PeriphFeatures, Ink_Detector), 124u);
    EXPECT_EQ(offsetof(PeriphFeatures, QX170_Extra_Feature), 128u);
}

TEST_F(ExportsTest, Qx31FeaturesFromTheBitTable) {
    SHORT h = Connect(31);
    const uint8_t bytes[4] = {0x08, 0x20, 0x05, 0x00};  // ink-jet; b1.5 unused; UV and ink detector
    memcpy(g_config, bytes, 4);
    // The record starts full of 0x55, so the zeros expected below show that the export writes
    // cleared bits as 0 and does not just leave those fields alone.
    PeriphFeatures f = Features(132);
    BYTE config[4] = {};
    char t1[64] = "junk";
    ASSERT_EQ(QXUnitConfiguration(h, nullptr, config, &f, t1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(memcmp(config, bytes, 4), 0);
    EXPECT_STREQ(t1, "QX31");
    EXPECT_EQ(f.Size, 132);
    EXPECT_EQ(f.InkJet_Printer, 1);
    EXPECT_EQ(f.Scanner_UltraViolet, 1);
    EXPECT_EQ(f.Ink_Detector, 1);
    EXPECT_EQ(f.MICR_Reader, 0);
    EXPECT_EQ(f.Scanner_Front, 0);
    EXPECT_EQ(f.Scanner_Color, 0);
    EXPECT_EQ(f.Reserved[0], 0);
    EXPECT_EQ(f.QX170_Extra_Feature, 0);
}

TEST_F(ExportsTest, FieldsBeyondSizeAreNeverWritten) {
    SHORT h = Connect(31);
    const uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    memcpy(g_config, bytes, 4);
    // A record of its own, 4 + 160 = 164 bytes and so longer than the 132 of PeriphFeatures. The
    // places behind the real record catch a write past its end.
    struct {
        int32_t size;
        int32_t fields[40];
    } record;
    // Covers a negative size, sizes too small for a single field, and the limits before the last
    // two fields. With all configuration bits set, any field that is wrongly reached would change.
    // The list has nothing from 4 to 7, because fields[0] needs size 8.
    for (int32_t size : {-8, 0, 2, 8, 124, 128}) {
        memset(&record, 0x55, sizeof record);
        record.size = size;
        ASSERT_EQ(QXUnitConfiguration(h, nullptr, nullptr, &record, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        // Counts the four-byte places that fit, Size included. Size 8 gives 2: Size and fields[0]
        // may be written, and the check starts at fields[1]. Size 124 gives 31, so it starts at
        // fields[30]. Sizes 2, 0 and -8 give 0, so no field at all may change.
        int32_t kept = size < 0 ? 0 : size / 4;
        if (size >= 4) {
            EXPECT_EQ(record.size, size);
            EXPECT_EQ(record.fields[0], 1) << size;  // MICR_Reader
        }
        for (int i = kept > 0 ? kept - 1 : 0; i < 40; ++i)
            EXPECT_EQ(record.fields[i], 0x55555555) << "size " << size << " field " << i;
    }
}

TEST(Configuration, ModelDecodersAndSizeThresholds) {
    const uint8_t qx170[4] = {0x00, 0x00, 0x04, 0x00};
    PeriphFeatures f = Features(128);
    // The decoders are called directly here, so the test clears the fields itself: 4 + 124 = 128
    // bytes. QX170_Extra_Feature at offset 128 keeps its 0x55555555, which shows whether the
    // decoder respects the size.
    memset(reinterpret_cast<char *>(&f) + 4, 0, 124);
    SetConfiguration_Qx170(qx170, &f, 128);
    EXPECT_EQ(f.Hight_Speed, 1);          // b0.1 clear
    EXPECT_EQ(f.QX170_Extra_Feature, 0x55555555);  // outside 128 bytes

    const uint8_t qx120[4] = {0x00, 0x20, 0x00, 0x00};
    f = Features(124);
    memset(reinterpret_cast<char *>(&f) + 4, 0, 120);
    // Ink_Detector lies at offset 124, exactly where a record of 124 bytes ends, so it must stay
    // untouched although byte 1 has a bit set.
    SetConfiguration_Qx120(qx120, &f, 124);
    EXPECT_EQ(f.Ink_Detector, 0x55555555);

    const uint8_t qx900[4] = {0x03, 0x03, 0x0D, 0x00};
    f = Features(132);
    memset(reinterpret_cast<char *>(&f) + 4, 0, 128);
    SetConfiguration_Qx900(qx900, &f, 132);
    EXPECT_EQ(f.Sorters_Nr, 5);
    EXPECT_EQ(f.MICR_Reader, 1);
    EXPECT_EQ(f.CMC7_Reader_only, 0);

    const uint8_t qx220[4] = {0x02, 0x0F, 0x00, 0x00};
    f = Features(132);
    memset(reinterpret_cast<char *>(&f) + 4, 0, 128);
    SetConfiguration_Qx220(qx220, &f, 132);
    EXPECT_EQ(f.MICR_Reader, 1);
    EXPECT_EQ(f.Scanner_Front, 1);
    EXPECT_EQ(f.Scanner_Rear, 1);
    EXPECT_EQ(f.Sorters_Nr, 2);
    EXPECT_EQ(f.Badge_Track12, 1);
    EXPECT_EQ(f.Badge_Track23, 0);
}

// The driver's answer starts with 'D', so the export has to take the configuration from its second
// byte: config[0] is 0x01, not 0x44. The unit's name also arrives in the second text here, whereas
// the QX31's arrives in the first.
TEST_F(ExportsTest, Qx120BytesSitOnePlaceOn) {
    SHORT h = Connect(120);
    const uint8_t answer[5] = {'D', 0x01, 0x03, 0x00, 0x00};
    memcpy(g_config, answer, 5);
    PeriphFeatures f = Features(132);
    char t1[32] = "", t2[32] = "x";
    BYTE config[4];
    ASSERT_EQ(QXUnitConfiguration(h, nullptr, config, &f, t1, t2, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(config[0], 0x01);
    EXPECT_EQ(f.MICR_Reader, 1);
    EXPECT_EQ(f.Scanner_Front, 1);
    EXPECT_STREQ(t2, "QX120 U");
}

TEST_F(ExportsTest, StatusIsDecodedOnlyFromASuccessfulRead) {
    SHORT h = Connect(31);
    g_status[0] = 0x83;  // document in the feeder, trigger photo, just switched on
    g_status[1] = 0x01;
    // 72 places of four bytes make the 288 bytes announced in record[0]. A byte offset divided by
    // 4 gives the index, so offset 256 is record[64]. Places that the QX31 has no field for must
    // keep their fill.
    int32_t record[72];
    memset(record, 0x55, sizeof record);
    record[0] = 288;
    ASSERT_EQ(QXUnitStatus(h, nullptr, record), 0);
    EXPECT_EQ(record[1], 9);
    EXPECT_EQ(record[2], 1);
    EXPECT_EQ(record[7], 1);
    EXPECT_EQ(record[64], 1);  // 256: s0.1
    EXPECT_EQ(record[67], 1);  // 268: s1.0
    EXPECT_EQ(record[70], 1);  // 280: s0.0 with s1.5 clear
    EXPECT_EQ(record[71], 0x55555555);
    EXPECT_EQ(record[3], 0x55555555);  // not a QX31 field

    memset(record, 0x55, sizeof record);
    record[0] = 288;
    // The double still copies the same status bytes with this reply, so the untouched record
    // proves that the export looks at the reply before it decodes.
    g_reply = -3;
    EXPECT_EQ(QXUnitStatus(h, nullptr, record), -3);
    for (int i = 1; i < 72; ++i)
        EXPECT_EQ(record[i], 0x55555555) << i;
}

// With all status bytes 0 the document flag still comes out as 1. The record's own first place is
// 0 too; the size is passed as an argument.
TEST(Status, Qx900DocumentFlagIsTheInverseOfS7) {
    uint8_t s[16] = {};
    int32_t record[64] = {};
    QxDecodeUnitStatus(901, 0, 0, s, record, sizeof record);
    EXPECT_EQ(record[2], 1);
}

// Both buffers start with text, so the test also shows that the version is left as the host had it
// when the library is missing.
TEST_F(ExportsTest, FontVersionWithoutRecogniserIsAnError) {
    char v[32] = "keep", fonts[32] = "keep";
    EXPECT_EQ(QXFontDecodeVersion(v, sizeof v, fonts, sizeof fonts), QX_LIBRARY_MISSING);
    EXPECT_STREQ(v, "keep");
}

// ---- documents -------------------------------------------------------------------

struct DocCase {
    // The rows below fill these members by position, so a new or moved member changes the meaning
    // of each row. The reply is what the host gets from the export, while the call is what reached
    // the driver.
    SHORT model;
    SHORT stamp, codeLine, scanMode, sorter;
    int32_t reply;
    const char *call;  // what the driver got, or "" for none
};

// Combines the fixture with gtest's parameter interface: the body runs once for each row with a
// fresh SetUp and a new connection.
class DocRewrites : public ExportsTest, public ::testing::WithParamInterface<DocCase> {};

TEST_P(DocRewrites, DriverGetsTheRewrittenArguments) {
    const DocCase &k = GetParam();
    SHORT h = Connect(k.model);
    int32_t nr = 0;
    // Validate is 1, side 'X', and feeder, wait and beep are 0 for each row, so any other number
    // in the expected line comes from the row or from a rewrite.
    EXPECT_EQ(QXDocHandle(h, nullptr, k.stamp, 1, k.codeLine, 'X', k.scanMode, 0, k.sorter, 0, 0, &nr, 0, nullptr),
              k.reply);
    // An empty call means the export refused the arguments before it reached the driver. The
    // record checks below run for those rows too, so a refused feed also leaves its scan mode and
    // codeline in the record.
    if (k.call[0] == '\0') {
        EXPECT_TRUE(g_calls.empty());
    } else {
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0], k.call);
    }
    // The record keeps what the caller asked for.
    EXPECT_EQ(ConnectionTable[h].ScanMode, k.scanMode);
    EXPECT_EQ(ConnectionTable[h].CodeLine, k.codeLine);
}

// Read a row as model, stamp, codeline, scan mode, sorter. {120, 3, 7, 4, 4} reaches the QX120 as
// stamp 1, codeline 16, scan mode 4, sorter 1. {170, 2, 7, 4, 3} gives codeline 16 too but turns
// scan mode 4 into 21. For the QX220 scan modes 2, 3, 4 and 5 become 1, 0, 6 and 7, while 11
// stays. For the QX6xx stamp 3 becomes front 1 and rear 2. The QX31's micro-hole codeline 6
// becomes 1 and scan mode 5 becomes 21.
INSTANTIATE_TEST_SUITE_P(
    Models, DocRewrites,
    ::testing::Values(
        // QX220: rear stamps and pockets 4, 5 refused; grey modes to its own codes.
        DocCase{221, 2, 1, 3, 1, -39, ""}, DocCase{221, 3, 1, 3, 1, -39, ""}, DocCase{221, 1, 1, 3, 4, -47, ""},
        DocCase{221, 1, 1, 3, 5, -47, ""}, DocCase{221, 1, 1, 2, 1, 0, "QX220_DocHandle S 1 1 1 X 1 1 0 0 0"},
        DocCase{221, 1, 1, 3, 2, 0, "QX220_DocHandle S 1 1 1 X 0 2 0 0 0"},
        DocCase{221, 0, 1, 4, 3, 0, "QX220_DocHandle S 0 1 1 X 6 3 0 0 0"},
        DocCase{221, 0, 0, 5, 1, 0, "QX220_DocHandle S 0 1 0 X 7 1 0 0 0"},
        DocCase{221, 0, 0, 11, 1, 0, "QX220_DocHandle S 0 1 0 X 11 1 0 0 0"},
        // QX120: one stamp, one pocket; micro-hole codelines keep the scan mode.
        DocCase{120, 3, 7, 4, 4, 0, "QX120_DocHandle 1 1 16 X 4 0 1 0 0 0 0"},
        // QX170: micro-hole codelines read at 300 dpi.
        DocCase{170, 2, 7, 4, 3, 0, "QX170_DocHandle 1 1 16 X 21 0 1 0 0 0 0"},
        DocCase{170, 0, 6, 3, 1, 0, "QX170_DocHandle 0 1 1 X 20 0 1 0 0 0 0"},
        DocCase{170, 0, 77, 11, 1, 0, "QX170_DocHandle 0 1 0 X 22 0 1 0 0 0 0"},
        // QX6xx: front and rear stamp flags; pocket 5 refused.
        DocCase{602, 3, 1, 4, 1, 0, "QX640usbDocHandle S 1 2 1 0 1 X 4 1 0 0 0 0"},
        DocCase{602, 2, 1, 4, 5, -47, ""},
        // QX31: as passed, with the internal flag 0.
        DocCase{31, 3, 6, 5, 2, 0, "QX31_DocHandle 3 1 1 X 21 0 2 0 0 0 0"}));

TEST_F(ExportsTest, Qx6xxTranslatesAndIgnoresDoubleFeedOnRequest) {
    SHORT h = Connect(602);
    g_reply = 13;  // driver 13: API 7
    EXPECT_EQ(QXDocHandle(h, nullptr, 0, 0, 1, 'X', 4, 0, 1, 0, 0, nullptr, 0, nullptr), 7);
    // This flag is process-wide and SetUp does not reset it, so the test sets it back to 0. The
    // same driver reply 13 then gives 0 to the host instead of 7.
    QxIgnoreDoubleLeafing().store(1);
    EXPECT_EQ(QXDocHandle(h, nullptr, 0, 0, 1, 'X', 4, 0, 1, 0, 0, nullptr, 0, nullptr), 0);
    QxIgnoreDoubleLeafing().store(0);
}

TEST_F(ExportsTest, EmptyPrintStringFeedsWithoutValidation) {
    SHORT h = Connect(31);
    QxEmptyPrintString().store(1);
    QXDocHandle(h, nullptr, 0, 1, 1, 'X', 4, 0, 1, 0, 0, nullptr, 0, nullptr);
    // Set back before the assertions, because a failed ASSERT leaves the test at once and would
    // carry the flag into the next one. The host asked for validate 1; the second number of the
    // recorded line is 0.
    QxEmptyPrintString().store(0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0], "QX31_DocHandle 0 0 1 X 4 0 1 0 0 0 0");
}

// Blocks without a picture (the QX31 before its first document) are not
// handed out: the reads answer as a feed that found no document (1).
TEST_F(ExportsTest, Qx31ReadsWithoutAPictureAnswerNoDocument) {
    SHORT h = Connect(31);
    g_emptyImages = true;
    // Both handles start as a value that is not null, so finding null afterwards shows that the
    // export cleared them and did not just leave them alone.
    HANDLE front = reinterpret_cast<HANDLE>(1), rear = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(QXReadImage(h, nullptr, 0, 'X', 0, 0, &front, &rear, nullptr, nullptr), 1);
    EXPECT_EQ(front, nullptr);
    EXPECT_EQ(rear, nullptr);
    // The size output behaves differently from the handle: with no picture the handle is set to
    // null, but the size keeps the caller's -5.
    int32_t size = -5;
    front = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(QXReadImageEx(h, nullptr, 0, 'X', 1, 80, 4, 350, 0, &front, &size, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr),
              1);
    EXPECT_EQ(front, nullptr);
    EXPECT_EQ(size, -5);
    // A picture on one side is handed out as it is.
    g_emptyImages = false;
    EXPECT_EQ(QXReadImage(h, nullptr, 0, 'X', 0, 0, &front, &rear, nullptr, nullptr), 0);
    EXPECT_NE(front, nullptr);
    EXPECT_EQ(QXFreeImage(nullptr, &front), 0);
    EXPECT_EQ(QXFreeImage(nullptr, &rear), 0);
}

// The record remembers how the last feed ended. After a negative reply the reads answer that same
// reply, without a driver call and without images, since there is no document to read. A new feed
// replaces the remembered reply.
TEST_F(ExportsTest, Qx31FailedFeedAnswersReadsWithoutTheUnit) {
    SHORT h = Connect(31);
    g_reply = -7;
    EXPECT_EQ(QXDocHandle(h, nullptr, 0, 0, 1, 'X', 5, 0, 1, 0, 0, nullptr, 0, nullptr), -7);
    g_calls.clear();
    char codeline[64];
    SHORT length = sizeof codeline;
    HANDLE front = nullptr, rear = nullptr;
    EXPECT_EQ(QXReadCodeline(h, nullptr, codeline, &length, nullptr, nullptr, nullptr, nullptr), -7);
    EXPECT_EQ(QXReadImage(h, nullptr, 0, 'X', 0, 0, &front, &rear, nullptr, nullptr), -7);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(front, nullptr);

    // A double feed still reads.
    g_reply = 7;
    // The positive 7 is a warning, so the document did go through and its codeline and images must
    // still be readable.
    EXPECT_EQ(QXDocHandle(h, nullptr, 0, 0, 1, 'X', 5, 0, 1, 0, 0, nullptr, 0, nullptr), 7);
    EXPECT_EQ(QXReadCodeline(h, nullptr, codeline, &length, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(codeline, "<123<");
    EXPECT_EQ(length, 5);
    EXPECT_EQ(QXReadImage(h, nullptr, 0, 'X', 0, 0, &front, &rear, nullptr, nullptr), 0);
    EXPECT_NE(front, nullptr);
    EXPECT_NE(rear, nullptr);
    EXPECT_EQ(QXFreeImage(nullptr, &front), 0);
    EXPECT_EQ(QXFreeImage(nullptr, &rear), 0);
}

// The driver is asked for the images before the format 9 is refused, so one read is recorded
// although the host gets an error and no handle. The blocks the driver handed out stay with the
// export in that case.
TEST_F(ExportsTest, UnknownImageFormatIsAnErrorAndKeepsNothing) {
    SHORT h = Connect(221);
    HANDLE front = nullptr, rear = nullptr;
    EXPECT_EQ(QXReadImageEx(h, nullptr, 1, 'X', 9, 128, 4, 350, 0, &front, nullptr, &rear, nullptr, nullptr, nullptr,
                            nullptr, nullptr),
              QX_INVALID_CONNECTION);
    EXPECT_EQ(front, nullptr);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0], "QX220_ReadImage S 2 X");  // ClearBlack 1 becomes 2
}

TEST_F(ExportsTest, BadgeFormatsOfTheLegacyUnits) {
    SHORT h = Connect(221);
    char text[64];
    SHORT length = 0;
    // The format's bits pick the track letter for the QX220: 0x40 becomes 'A', 0xC0 becomes 'B'
    // and 0x60 is refused with -48. A refused format leaves no line, so only two are expected.
    EXPECT_EQ(QXReadBadge(h, nullptr, 0x60, 64, text, &length), -48);
    EXPECT_EQ(QXReadBadge(h, nullptr, 0xC0, 64, text, &length), 0);
    EXPECT_EQ(QXReadBadge(h, nullptr, 0x40, 64, text, &length), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"QX220_ReadBadge S B", "QX220_ReadBadge S A"}));
    // Connect clears g_calls, so the second expected list holds the QX6xx call alone. This unit
    // gets 0xA0 as it is, without a translation to a letter.
    SHORT h6 = Connect(602);
    EXPECT_EQ(QXReadBadge(h6, nullptr, 0xA0, 64, text, &length), 0);
    EXPECT_EQ(QXReadBadge(h6, nullptr, 0x20, 64, text, &length), -48);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"QX600_ReadBadge S 0xa0 64"}));
}

TEST_F(ExportsTest, ResetTypeZeroIsSentAsCharacterZeroWhereDefaulted) {
    // All three connects come before the first reset, because each Connect empties g_calls. Of the
    // three only the QX170 gets 48, the character '0'; the QX6xx gets the plain 0 and the QX220's
    // reset takes no type.
    SHORT h170 = Connect(170);
    SHORT h6 = Connect(602);
    SHORT h220 = Connect(221);
    EXPECT_EQ(QXReset(h170, nullptr, 0), 0);
    EXPECT_EQ(QXReset(h6, nullptr, 0), 0);
    EXPECT_EQ(QXReset(h220, nullptr, 0), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"QX170_Reset 48", "QX6xx_Reset S 0", "QX220_Reset S"}));
}

// There are two kinds of refusal. A null pointer or a null handle answers -16. A handle that is
// not a live block answers -1 and keeps its value, whether the block was freed before or never
// came from the allocator. Only a successful free sets the host's handle to null.
TEST(FreeImage, RefusesForeignAndFreedBlocks) {
    HANDLE image = GlobalAlloc(GPTR, 100);
    HANDLE copy = image;
    EXPECT_EQ(QXFreeImage(nullptr, &image), 0);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(QXFreeImage(nullptr, &image), -16);
    // The same block through a second copy of its handle: already freed.
    EXPECT_EQ(QXFreeImage(nullptr, &copy), -1);
    EXPECT_NE(copy, nullptr);
    int local = 0;
    HANDLE foreign = &local;
    EXPECT_EQ(QXFreeImage(nullptr, &foreign), -1);
    EXPECT_EQ(foreign, &local);
    EXPECT_EQ(QXFreeImage(nullptr, nullptr), -16);
}

// ---- one document in one call --------------------------------------------------

const QxEmbeddedRunOps kQx220Run = [] {
    // The three operations that a one-document run needs: start, fetch the data, wait for the end.
    // They sit in a table apart from the ordinary QX220 operations and are registered separately,
    // with the model number.
    QxEmbeddedRunOps o{};
    o.Wait = [](HWND, char mode) {
        Record("QX220_Wait %c", mode);
        return 0;
    };
    // Of the long argument list only the values the export rewrites or must pass on are recorded.
    // The print position has one decimal, so the host's 12 shows as 12.0.
    o.Qx220AutoDocHandleEx = [](HWND, char mode, int16_t Stamp, int16_t Validate, int16_t CodeLine, int16_t Sorter,
                                int16_t ScanMode, int16_t NumDocument, int16_t ClearBlack, char Side, int16_t,
                                const char *, const char *, float pos_x, float, float, float, int32_t, int16_t,
                                int16_t, int16_t, int32_t, int32_t, int16_t, int32_t, QxRunCallback, QxRunCallback) {
        Record("QX220_AutoDocHandleEx %c %d %d %d %d %d %d %d %c %.1f", mode, Stamp, Validate, CodeLine, Sorter,
               ScanMode, NumDocument, ClearBlack, Side, static_cast<double>(pos_x));
        return g_reply;
    };
    // Fills in the codeline and then answers a double feed, so the export must hand the data on
    // together with the translated warning.
    o.Qx220GetDocData = [](HWND, char mode, char *, char *, char *, QxImageOut, QxImageOut, QxImageOut, char *,
                           char *CodelineHW, char *, char *, int16_t *, int32_t *, void *, int32_t) {
        Record("QX220_GetDocData %c", mode);
        if (CodelineHW != nullptr)
            strcpy(CodelineHW, "<1<");
        return 13;  // a double feed in the QX220's numbering
    };
    return o;
}();

TEST_F(ExportsTest, DocHandleAndGetDataRunsOneDocumentOnAQx220) {
    QxRegisterEmbeddedRun(221, &kQx220Run);
    SHORT h = Connect(221);
    char codeline[32] = "";
    // Varies just the stamp and the sorter and keeps the rest fixed, with scan mode 4, clear-black
    // 1 and print position 12, so the checks below differ only in what they are about.
    auto call = [&](SHORT stamp, SHORT sorter) {
        return QXDocHandleAndGetData(h, nullptr, stamp, 0, 1, 0, sorter, 4, 1, 'X', 0, 0, nullptr, nullptr, 12, 0, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, codeline, nullptr, nullptr, nullptr,
                                     nullptr);
    };
    EXPECT_EQ(call(2, 1), -39);
    EXPECT_EQ(call(0, 4), -47);
    EXPECT_TRUE(g_calls.empty());
    // Driver 13 is a double feed (7) for the host.
    EXPECT_EQ(call(1, 2), 7);
    EXPECT_STREQ(codeline, "<1<");
    // Traces one run: the start carries mode T, stamp 1, validate 0, codeline 1, sorter 2, scan
    // mode 4 as 6, one document and clear-black 1 as 2. The data is fetched with mode W, and the
    // wait with mode S comes last, even after the double-feed warning.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"QX220_AutoDocHandleEx T 1 0 1 2 6 1 2 X 12.0", "QX220_GetDocData W",
                                                 "QX220_Wait S"}));
    // A start that fails ends the call with its reply.
    g_calls.clear();
    g_reply = -76;
    // Driver reply -76 is translated to -27 for the host. One recorded call means that neither the
    // data fetch nor the wait follows a start that failed.
    EXPECT_EQ(call(1, 2), -27);
    EXPECT_EQ(g_calls.size(), 1u);
    // The fixture's TearDown leaves the run table alone, so the test takes it out itself.
    QxRegisterEmbeddedRun(221, nullptr);
}

TEST_F(ExportsTest, DocHandleAndReadImageOnAQx6xx) {
    // Starts from a copy of the QX6xx double and adds the combined call, which the default table
    // does not have. Only the front image is handed out, so only that one needs freeing.
    static const Qx6xxDriverOps kWithImages = [] {
        Qx6xxDriverOps o = kQx6xx;
        o.DocHandleAndReadImage = [](HWND, char mode, int16_t fs, int16_t rs, int16_t, int16_t, int16_t, char Side,
                                     int16_t ScanMode, int16_t Sorter, int16_t, int16_t, int32_t, int32_t,
                                     int16_t ClearBlack, char ImageSide, int32_t, QxImageOut f, QxImageOut,
                                     QxImageOut, QxImageOut) {
            Record("QX6xx_DocHandleAndReadImage %c %d %d %c %d %d %d %c", mode, fs, rs, Side, ScanMode, Sorter,
                   ClearBlack, ImageSide);
            *f = NewImage();
            return 0;
        };
        return o;
    }();
    QxRegisterDriver(&kWithImages);
    SHORT h = Connect(602);
    HANDLE front = nullptr;
    EXPECT_EQ(QXDocHandleAndReadImage(h, nullptr, 2, 0, 1, 'F', 5, 0, 5, 0, 0, 0, 0, 1, &front, nullptr, nullptr,
                                      nullptr),
              -47);
    EXPECT_EQ(QXDocHandleAndReadImage(h, nullptr, 2, 0, 1, 'F', 5, 0, 1, 0, 0, 0, 0, 1, &front, nullptr, nullptr,
                                      nullptr),
              0);
    // Stamp 2 arrives as front 0 and rear 2. The earlier call with pocket 5 is missing from the
    // list because it was refused before it reached the driver.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"QX6xx_DocHandleAndReadImage S 0 2 F 5 1 1 F"}));
    EXPECT_EQ(QXFreeImage(nullptr, &front), 0);
    // Models without the combined call answer 0 and touch nothing.
    SHORT h31 = Connect(31);
    // The front handle is already null here, as QXFreeImage cleared it, so the check below shows
    // that the call leaves it so.
    EXPECT_EQ(QXDocHandleAndReadImage(h31, nullptr, 0, 0, 1, 'F', 5, 0, 1, 0, 0, 0, 0, 1, &front, nullptr, nullptr,
                                      nullptr),
              0);
    EXPECT_EQ(front, nullptr);
    EXPECT_TRUE(g_calls.empty());
}

// ---- micro-hole read ---------------------------------------------------------------

TEST_F(ExportsTest, ReadImageMHChecksArgumentsFirstThenReadsUncut) {
    SHORT h = Connect(31);
    HANDLE front = nullptr, rear = nullptr;
    MicroHoleRegion regions[1] = {};
    // Three refusals that must not reach the driver: the value 2 before the last two arguments
    // answers -68, and a missing region list answers -123. The third call has no region list
    // either, but its handle 400 is invalid, and that answer wins.
    EXPECT_EQ(QXReadImageMH(h, nullptr, 1, 'X', 0, 0, &front, &rear, nullptr, nullptr, 1, 2, 1, regions), -68);
    EXPECT_EQ(QXReadImageMH(h, nullptr, 1, 'X', 0, 0, &front, &rear, nullptr, nullptr, 1, 0, 1, nullptr), -123);
    EXPECT_EQ(QXReadImageMH(400, nullptr, 1, 'X', 0, 0, &front, &rear, nullptr, nullptr, 1, 5, 1, nullptr),
              QX_INVALID_CONNECTION);
    EXPECT_TRUE(g_calls.empty());

    // A micro-hole codeline: the images are read uncut and checked; without
    // the micro-hole library the check answers its missing-library reply.
    ASSERT_EQ(QXDocHandle(h, nullptr, 0, 0, 7, 'X', 5, 0, 1, 'W', 0, nullptr, 0, nullptr), 0);
    g_calls.clear();
    // The driver is asked with clear-black 0 although the host passed 1, since the check needs the
    // uncut image. The record keeps the host's 1. Both images are handed out even with the error
    // -1517, so the host still has to free them.
    EXPECT_EQ(QXReadImageMH(h, nullptr, 1, 'X', 0, 0, &front, &rear, nullptr, nullptr, 1, 0, 1, regions), -1517);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"QX31_ReadImage 0 X"}));
    EXPECT_EQ(ConnectionTable[h].ClearBlack, 1);
    EXPECT_EQ(QXFreeImage(nullptr, &front), 0);
    EXPECT_EQ(QXFreeImage(nullptr, &rear), 0);

    // Static, because a lambda without captures can only reach variables of static duration. The
    // -1 cannot be mistaken for a value that the check received.
    static int16_t s_clearBlack = -1;
    QxMicroHoleCheck = [](void *, void *f, void *r, int16_t unit, int16_t, int16_t, void *, int16_t cb) {
        s_clearBlack = cb;
        return f != nullptr && r != nullptr && unit == 1 ? 0 : -1;
    };
    EXPECT_EQ(QXReadImageMH(h, nullptr, 1, 'X', 0, 0, &front, &rear, nullptr, nullptr, 1, 1, 1, regions), 0);
    // The check gets the host's clear-black 1, although the driver was asked with 0.
    EXPECT_EQ(s_clearBlack, 1);
    // The hook is a global that the fixture does not reset, so a test has to clear it once it is
    // done.
    QxMicroHoleCheck = nullptr;
    EXPECT_EQ(QXFreeImage(nullptr, &front), 0);
    EXPECT_EQ(QXFreeImage(nullptr, &rear), 0);

    // A read that answers its warning 7 does not hide a failed check.
    static int32_t s_check = 0;
    QxMicroHoleCheck = [](void *, void *, void *, int16_t, int16_t, int16_t, void *, int16_t) { return s_check; };
    struct Case {
        // The three values are the driver's read reply, the check's reply and what the host must
        // get. With warning 7 and check 0 the 7 stays; with 7 and -1510 the failed check wins.
        // Read reply 16 reaches the host even when the check would answer -1510.
        int32_t read, check, reply;
    } cases[] = {{0, 0, 0}, {0, -1510, -1510}, {7, 0, 7}, {7, -1510, -1510}, {7, -1517, -1517}, {16, -1510, 16}};
    for (const Case &k : cases) {
        g_imageReply = k.read;
        s_check = k.check;
        EXPECT_EQ(QXReadImageMH(h, nullptr, 1, 'X', 0, 0, &front, &rear, nullptr, nullptr, 1, 1, 1, regions), k.reply)
            << "read " << k.read << " check " << k.check;
        // Whether images are handed out depends on the case, so each handle is tested before it is
        // freed. This also leaves both null for the next round.
        for (HANDLE *image : {&front, &rear})
            if (*image != nullptr)
                QXFreeImage(nullptr, image);
    }
    g_imageReply = 0;
    QxMicroHoleCheck = nullptr;

    // Another codeline: a plain read, no check.
    ASSERT_EQ(QXDocHandle(h, nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 0, nullptr, 0, nullptr), 0);
    g_calls.clear();
    // No check is registered at this point, yet the reply is 0 and not -1517: after codeline 1 the
    // check is not consulted at all, and the driver gets the host's clear-black 1 unchanged.
    EXPECT_EQ(QXReadImageMH(h, nullptr, 1, 'X', 0, 0, &front, &rear, nullptr, nullptr, 1, 0, 1, regions), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"QX31_ReadImage 1 X"}));
    EXPECT_EQ(QXFreeImage(nullptr, &front), 0);
    EXPECT_EQ(QXFreeImage(nullptr, &rear), 0);
}

// ---- network connects ---------------------------------------------------------------

std::string g_address;
// Stands in for the network client. The index it answers decides the slot: index 2 ends up as
// handle 18, and the QX120 network double's index 4 as handle 20, in both cases 16 further on.
const QxSinglePassOps kSinglePass = [] {
    QxSinglePassOps o{};
    o.Open = [](int16_t model, HWND, HINSTANCE, const char *address, uint16_t port, int16_t *index) {
        // Recorded before the index is overwritten, so the line shows the value the export passed
        // in, -1000 in the tests below.
        Record("QXspEth_Open %d %s %d %d", model, address, port, *index);
        *index = 2;
        return g_openReply;
    };
    o.Close = [](int16_t index, HWND) {
        Record("QXspEth_Close %d", index);
        // An error on purpose, so that a test can see the record close in spite of it and the
        // reply reach the host.
        return -30;
    };
    o.OpenDiagnostica = [](int16_t model, HWND, const char *address, uint16_t port, int16_t *index) {
        Record("QXspOpenDiagnostica %d %s %d %d", model, address, port, *index);
        *index = 2;
        return g_openReply;
    };
    o.SetIPAddress = [](const char *address, uint16_t port) {
        Record("QXspSetIPAddress %s %d", address, port);
        // The client's own number for a reply that the address exports must translate: the host
        // gets 19.
        return 13;
    };
    o.SetNetworkNodeName = [](const char *name, uint16_t port) {
        Record("QXspSetNetworkNodeName %s %d", name, port);
        return 13;
    };
    o.ResolveName = [](const char *name, char *address) {
        Record("QXspEth_ResolveName %s", name);
        strcpy(address, "10.4.4.4");
        return 0;
    };
    return o;
}();

const Qx120DriverOps kQx120Eth = [] {
    Qx120DriverOps o{};
    o.EthOpen = [](HWND, HINSTANCE, const char *address, uint16_t port, int16_t *index) {
        // A failed open also hands back index -1, so the export must look at the reply before it
        // uses the index for a slot.
        Record("QX120Eth_Open %s %d %d", address, port, *index);
        *index = g_openReply == 0 ? 4 : -1;
        return g_openReply;
    };
    return o;
}();

TEST_F(Fallbacks, Qx31NotFoundGoesToItsNetPod) {
    QxRegisterDriver(&kSinglePass);
    Settings("[QX31]\nQx31_USB_as_Qx31_NetPod = TRUE\n[NetPod]\nNetPod_Address = 10.9.8.7\n");
    static const Qx31DriverOps kAbsent = [] {
        Qx31DriverOps o{};
        o.Open = [](HWND, HINSTANCE) { return -3; };
        return o;
    }();
    QxRegisterDriver(&kAbsent);
    SHORT h = 0;
    ASSERT_EQ(QXConnect(nullptr, nullptr, 31, &h), 0);
    EXPECT_EQ(h, 18);
    // The address is set before the open, and the client's answer 13 to that first step does not
    // stop the connect. The settings give no port, so 4000 is the default.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"QXspSetIPAddress 10.9.8.7 4000", "QXspEth_Open 30 10.9.8.7 4000 -1000"}));
    // The record carries the general model 999 for a network unit; which unit stands behind it is
    // kept in NetModel.
    EXPECT_EQ(ConnectionTable[18].Model, 999);
    EXPECT_EQ(ConnectionTable[18].NetModel, 30);
    // The record closes whatever the client answers; its reply is passed on.
    EXPECT_EQ(QXDisconnect(h, nullptr), -30);
    EXPECT_EQ(ConnectionTable[18].Connected, kRecordClosed);
    // TearDown does not take out the network client, and left in place it would change what later
    // tests get from the address exports.
    QxRegisterDriver<QxSinglePassOps>(nullptr);
}

// A diagnostic connect that falls back to the NetPod opens it diagnostically.
TEST_F(Fallbacks, DiagnosticConnectFallsBackToTheNetPodsDiagnosticOpen) {
    QxRegisterDriver(&kSinglePass);
    // These tables have only the diagnostic open. A connect that took the ordinary open by mistake
    // would find no operation there.
    static const Qx31DriverOps kQx31Absent = [] {
        Qx31DriverOps o{};
        o.OpenDiagnostica = [](HWND, HINSTANCE) { return -3; };
        return o;
    }();
    static const Qx170DriverOps kQx170Absent = [] {
        Qx170DriverOps o{};
        o.OpenDiagnostica = [](HWND, HINSTANCE) { return -3; };
        return o;
    }();
    static const Qx6xxDriverOps kQx6xxAbsent = [] {
        Qx6xxDriverOps o{};
        o.OpenDiagnostica = [](HWND, HINSTANCE, char) { return -3; };
        return o;
    }();
    static const Qx120DriverOps kQx120Absent = [] {
        Qx120DriverOps o{};
        o.OpenDiagnostica = [](HWND, HINSTANCE, char) { return -3; };
        return o;
    }();
    // Each row pairs a unit with the network model its fallback must open: 31 with 30, 120 with
    // 129, 170 with 169 and 650 with 601. The last row goes two steps: the QX120 is absent, the
    // QX170 tried in its place is absent too, and so the QX170's own network model 169 is opened.
    struct Case {
        SHORT unit;
        const char *settings;
        const char *open;
    } cases[] = {
        {31, "[QX31]\nQx31_USB_as_Qx31_NetPod = True\n", "QXspOpenDiagnostica 30 10.9.8.7 4000 -1000"},
        {120, "[QX120]\nQx120_USB_as_Qx120_NetPod = True\n", "QXspOpenDiagnostica 129 10.9.8.7 4000 -1000"},
        {170, "[QX170]\nQx170_USB_as_Qx170_NetPod = True\n", "QXspOpenDiagnostica 169 10.9.8.7 4000 -1000"},
        {650, "[QX640]\nQx640_USB_as_Qx640_NetPod = True\n", "QXspOpenDiagnostica 601 10.9.8.7 4000 -1000"},
        {120, "[QX170]\nQx170_as_Qx120 = True\nQx170_USB_as_Qx170_NetPod = True\n",
         "QXspOpenDiagnostica 169 10.9.8.7 4000 -1000"},
    };
    for (const Case &c : cases) {
        Settings(std::string(c.settings) + "[NetPod]\nNetPod_Address = 10.9.8.7\n");
        QxRegisterDriver(&kSinglePass);
        QxRegisterDriver(&kQx31Absent);
        QxRegisterDriver(&kQx170Absent);
        QxRegisterDriver(&kQx6xxAbsent);
        QxRegisterDriver(&kQx120Absent);
        g_calls.clear();
        SHORT h = 0;
        EXPECT_EQ(QXConnectDiagnostica(nullptr, nullptr, c.unit, &h), 0) << c.unit;
        EXPECT_EQ(h, 18);
        ASSERT_FALSE(g_calls.empty());
        // Only the last call is compared, since others such as setting the address may come before
        // it. The loop below then makes sure that no ordinary network open was tried on the way.
        EXPECT_EQ(g_calls.back(), c.open) << c.unit;
        for (const std::string &call : g_calls)
            EXPECT_EQ(call.find("QXspEth_Open"), std::string::npos) << call;
    }
    QxRegisterDriver<QxSinglePassOps>(nullptr);
}

// A refused address or name connect (a USB or RS-232 model, an unknown
// code, the QX120 IP unit by name) answers -1000, connects nothing and
// leaves the caller's handle as it was: here the live handle of a QX31.
TEST_F(ExportsTest, RefusedAddressConnectLeavesALiveHandleAlone) {
    QxRegisterDriver(&kSinglePass);
    QxRegisterDriver(&kQx120Eth);
    const SHORT live = Connect(31);
    // Covers both exports, by address and by name. Each row starts from the live QX31 handle, so
    // an export that clears the handle on refusal would lose the host a working connection.
    const struct {
        bool byName;
        SHORT unit;
    } cases[] = {{false, 31}, {false, 120}, {false, 170}, {false, 602}, {false, 901}, {false, 555},
                 {true, 901}, {true, 650},  {true, 130}};
    for (const auto &c : cases) {
        SHORT h = live;
        EXPECT_EQ(c.byName ? QXConnectWithNetworkName(nullptr, nullptr, c.unit, "unit", 4000, &h)
                           : QXConnectWithIPAddress(nullptr, nullptr, c.unit, "10.0.0.1", 4000, &h),
                  QX_INVALID_CONNECTION)
            << c.unit;
        EXPECT_EQ(h, live) << c.unit;
    }
    EXPECT_TRUE(g_calls.empty());
    // Goes through the whole table, not just the live slot, so a record filled in before the
    // refusal would be found. It relies on SetUp having zeroed the table.
    for (SHORT slot = 0; slot < kConnectionTableSize; ++slot)
        EXPECT_EQ(ConnectionTable[slot].Connected, slot == live ? kRecordConnected : 0) << slot;
    EXPECT_EQ(ConnectionTable[live].Model, 31);
    EXPECT_EQ(QXReset(live, nullptr, 0), 0);
    QxRegisterDriver<QxSinglePassOps>(nullptr);
}

TEST_F(ExportsTest, AddressExportsWriteTheirEntryAndExitLines) {
    QxRegisterDriver(&kSinglePass);
    // Static, because the trace callback captures nothing and can reach only variables of static
    // duration. It is cleared right away, since a static keeps its contents when the test is
    // repeated in the same process.
    static std::vector<std::string> lines;
    lines.clear();
    ASSERT_EQ(QXEnableRangerTrace([](const char *text) { lines.emplace_back(text); }), 0);
    struct Case {
        const char *name;
        int32_t (*call)();
        int32_t reply;
    } cases[] = {
        {"QXSetIPAddress", [] { return QXSetIPAddress(129, "10.2.2.2", 4000); }, 19},
        {"QXSetIPAddress", [] { return QXSetIPAddress(171, "10.2.2.2", 4000); }, 0},
        {"QXSetNetworkName", [] { return QXSetNetworkName(601, "netpod", 4000); }, 19},
        {"QXSetNetworkName", [] { return QXSetNetworkName(650, "netpod", 4000); }, QX_INVALID_CONNECTION},
    };
    for (const Case &c : cases) {
        lines.clear();
        EXPECT_EQ(c.call(), c.reply) << c.name;
        // Joins all lines into one text, so the search depends neither on how many lines the
        // library writes nor on which of them holds the entry or the exit.
        std::string all;
        for (const std::string &l : lines)
            all += l + "|";
        EXPECT_NE(all.find(std::string("Function called ") + c.name + ", Parameter = "), std::string::npos) << all;
        EXPECT_NE(all.find(std::string(c.name) + ", reply = " + std::to_string(c.reply)), std::string::npos) << all;
    }
    // The trace target is a setting of the library that SetUp does not reset, so it is switched
    // off before other tests run.
    QXEnableRangerTrace(nullptr);
    QxRegisterDriver<QxSinglePassOps>(nullptr);
}

TEST_F(ExportsTest, ConnectsByAddress) {
    QxRegisterDriver(&kSinglePass);
    QxRegisterDriver(&kQx120Eth);
    SHORT h = 1;
    ASSERT_EQ(QXConnectWithIPAddress(nullptr, nullptr, 129, "10.1.1.1", 4001, &h), 0);
    EXPECT_EQ(h, 18);
    EXPECT_EQ(ConnectionTable[18].NetModel, 129);
    // The address connects read the client's replies through the QX120 table.
    g_openReply = 13;
    // Client reply 13 becomes 19 here, and the handle is made invalid. This differs from a refused
    // model, where the handle stays as it was.
    EXPECT_EQ(QXConnectWithIPAddress(nullptr, nullptr, 129, "10.1.1.1", 4001, &h), 19);
    EXPECT_EQ(h, QX_INVALID_CONNECTION);
    h = 1;
    EXPECT_EQ(QXConnectWithNetworkName(nullptr, nullptr, 30, "netpod", 4001, &h), 19);
    EXPECT_EQ(h, QX_INVALID_CONNECTION);
    EXPECT_EQ(QXSetIPAddress(601, "10.2.2.2", 4000), 19);
    EXPECT_EQ(QXSetNetworkName(169, "netpod", 4000), 19);
    // The settings' fallbacks pass the client's replies on as they come.
    EXPECT_EQ(QXConnect(nullptr, nullptr, 601, &h), 13);

    // A network QX120 IP unit; a failed one leaves the fixed IP unit's
    // record as it was.
    g_openReply = 0;
    h = 0;
    ASSERT_EQ(QXConnectWithIPAddress(nullptr, nullptr, 130, "10.3.3.3", 4002, &h), 0);
    EXPECT_EQ(h, 20);
    EXPECT_EQ(ConnectionTable[20].Model, 130);
    // Copies the network unit's record into the slot of the fixed IP unit, as if that one were
    // connected. The next open fails with index -1, and the checks after it show that this slot
    // was neither cleared nor overwritten.
    ConnectionTable[kSlotQx120Ip] = ConnectionTable[20];
    g_openReply = -3;
    h = 0;
    EXPECT_EQ(QXConnectWithIPAddress(nullptr, nullptr, 130, "10.3.3.4", 4002, &h), -3);
    EXPECT_EQ(h, QX_INVALID_CONNECTION);
    EXPECT_EQ(ConnectionTable[kSlotQx120Ip].Connected, kRecordConnected);
    EXPECT_EQ(ConnectionTable[kSlotQx120Ip].Model, 130);
    QxRegisterDriver<QxSinglePassOps>(nullptr);
}

} // namespace

// ---- double feed and leafer thrust --------------------------------------------------

TEST_F(ExportsTest, DoubleFeedAndThrustExportsReachTheirModelsDrivers) {
    // One row for each model and export. An empty driverCall means that the export answers 0
    // without the driver, as the QX31 does for sensitivity and thrust.
    struct Case {
        SHORT model;
        int call;  // 0 config, 1 sensitivity, 2 thrust
        int32_t reply;
        const char *driverCall;  // "" none
    };
    for (const Case &c : {Case{31, 0, 0, "QX31usbConfigDoubleLeafingAndDocLength 1 40 120 200"},
                          Case{31, 1, 0, ""}, Case{31, 2, 0, ""},
                          Case{170, 0, 0, "QX170_ConfigDoubleLeafingAndDocLength 1 40 120 200 0"},
                          Case{170, 1, 0, "QX170_DoubleLeafingSensibility 5"},
                          Case{170, 2, 0, "QX170usbSetLeaferDeltaThrust 12"}}) {
        SCOPED_TRACE(testing::Message() << c.model << " " << c.call);
        // Clears the records between rows, so a row cannot depend on a connection left by the one
        // before it.
        memset(ConnectionTable, 0, sizeof ConnectionTable);
        const SHORT h = Connect(c.model);
        // The sensitivity export gets type 3 and value 5, but the QX170's line shows only the 5:
        // the type does not go to this driver call.
        const int32_t reply = c.call == 0   ? QXConfigDoubleLeafingAndDocLength(h, nullptr, 1, 40, 120, 200)
                              : c.call == 1 ? QXDoubleLeafingSensibility(h, nullptr, 3, 5)
                                            : QXSetLeaferDeltaThrust(h, nullptr, 12);
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(g_calls, c.driverCall[0] != '\0' ? std::vector<std::string>{c.driverCall} : std::vector<std::string>{});
        QXDisconnect(h, nullptr);
    }
    // Slot 3 has no live connection at this point, so both exports must answer this before they
    // look for a driver.
    EXPECT_EQ(QXConfigDoubleLeafingAndDocLength(3, nullptr, 1, 40, 120, 200), QX_INVALID_CONNECTION);
    EXPECT_EQ(QXSetLeaferDeltaThrust(3, nullptr, 12), QX_INVALID_CONNECTION);
}

// The settings file's double-feed set-up and leafer thrust reach a QX170 at
// its document starts until the host configures the double feed itself; the
// sensitivity type the host gave picks the sensor mask.
TEST_F(Fallbacks, SettingsFileDoubleFeedAndThrustReachTheUnitAtDocumentStarts) {
    Settings("[QX170]\nDoubleLeafingValue = 40\nDoubleLeafingMinLength = 120\nDoubleLeafingMaxLength = 200\n"
             "LeaferDeltaThrust = 12\n");
    // Marks the settings' values as still to be sent, and stores other numbers beside them (50,
    // 150, 215). The values 40, 120 and 200 in the recorded call can then only come from the
    // settings file.
    QxDoubleLeafingIniState("QX170")->store(1);
    QxStoredDoubleLeafing() = QxDoubleLeafingSetting{50, 150, 215};
    const SHORT h = Connect(170);
    // Feeds one document and returns at most the first two driver calls, which are the ones sent
    // ahead of it. The document's own call follows them and is cut off.
    auto feed = [h] {
        g_calls.clear();
        EXPECT_EQ(QXDocHandle(h, nullptr, 0, 0, 0, 'X', 4, 0, 1, 0, 0, nullptr, 0, nullptr), 0);
        return g_calls.size() > 2 ? std::vector<std::string>(g_calls.begin(), g_calls.begin() + 2) : g_calls;
    };
    // The type given here goes into the next set-up call as a sensor mask: type 8 becomes 7, and
    // type 3 further down becomes 1. The set-up is sent again at the second feed, so sending it
    // once does not use it up.
    ASSERT_EQ(QXDoubleLeafingSensibility(h, nullptr, 8, 5), 0);
    EXPECT_EQ(feed(), (std::vector<std::string>{"QX170_ConfigDoubleLeafingAndDocLength 7 40 120 200 0",
                                                "QX170usbSetLeaferDeltaThrust 12"}));
    ASSERT_EQ(QXDoubleLeafingSensibility(h, nullptr, 3, 5), 0);
    EXPECT_EQ(feed(), (std::vector<std::string>{"QX170_ConfigDoubleLeafingAndDocLength 1 40 120 200 0",
                                                "QX170usbSetLeaferDeltaThrust 12"}));
    // From here on the host's own set-up counts. The state drops to 0 and the next feed starts
    // with the thrust, so the settings file still supplies the thrust but no longer the
    // double-feed values.
    ASSERT_EQ(QXConfigDoubleLeafingAndDocLength(h, nullptr, 0, 60, 100, 250), 0);
    const std::vector<std::string> afterHost = feed();
    ASSERT_FALSE(afterHost.empty());
    EXPECT_EQ(afterHost[0], "QX170usbSetLeaferDeltaThrust 12") << "the host's set-up stays";
    EXPECT_EQ(QxDoubleLeafingIniState("QX170")->load(), 0);
}

// The QX31's section has no double-feed values, so it keeps no state for them.
TEST_F(Fallbacks, OnlySectionsWithDoubleFeedValuesKeepTheirState) {
    // An unknown section and a null name also give no state, so a caller has to check the pointer
    // before it loads or stores through it.
    const struct {
        const char *section;
        bool kept;
    } cases[] = {{"QX31", false}, {"QX120", true}, {"QX170", true}, {"QX640", true},
                 {"QX900", true}, {"QX999", false}, {nullptr, false}};
    for (const auto &k : cases)
        EXPECT_EQ(QxDoubleLeafingIniState(k.section) != nullptr, k.kept) << (k.section ? k.section : "null");
    // The QX31 does keep its bitonal state, so a null answer for double feed does not mean that
    // its section is unknown.
    EXPECT_NE(QxIniBitonalPending("QX31"), nullptr);
}

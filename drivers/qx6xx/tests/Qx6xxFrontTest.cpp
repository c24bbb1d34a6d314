// The QX6xx driver behind the export frame, against the simulated QX640
// and QX650: connect, identify, single documents, codelines and images.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Dib.h"
#include "QxApi.h"
#include "QxApiService.h"
#include "Qx6xxFront.h"
#include "Qx6xxLink.h"
#include "Qx6xxPrint.h"
#include "Qx6xxService.h"
#include "Qx6xxSim.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"

namespace {

// Fixture for the tests against a simulated unit. Connect chooses the unit and opens it, Feed
// moves one document, and TearDown closes whatever the test left open. The driver's state sits
// behind the global Qx6xx() and outlives a test, so each test must leave it closed and idle for
// the next one.
class Qx6xxApi : public testing::Test {
protected:
    // It returns void because ASSERT_EQ leaves the function with a plain return. A failed connect
    // therefore ends only this helper, and the test body goes on with h_ as it stands.
    void Connect(const char *models, const std::string &scenario = "", SHORT model = 602)
    {
        // The unit is chosen first, since the connect looks for whatever the simulator presents at
        // that moment.
        sim_.Select(models, scenario);
        ASSERT_EQ(QXConnect(nullptr, nullptr, model, &h_), 0);
    }
    void TearDown() override
    {
        // Repeated connects are counted, so a single disconnect may not close the driver. Looping
        // on the count also closes it when an assertion ended the test early, and does nothing
        // where the test has already disconnected.
        while (Qx6xx().openCount > 0)
            QXDisconnect(h_, nullptr);
        // The simulator goes last, after the driver has stopped using the unit.
        sim_.Release();
    }
    // Hands back the reply of the feed itself, so a test can expect a warning or an error as well
    // as 0. The document number the call writes is dropped. With codeline 0 the document carries
    // no codeline to be read.
    int32_t Feed(char side, SHORT mode, SHORT codeline = 1, SHORT wait = 'W')
    {
        int32_t nr = 0;
        return QXDocHandle(h_, nullptr, 0, 0, codeline, side, mode, 0, 1, wait, 0, &nr, 0, nullptr);
    }
    Qx6xxSim sim_;
    SHORT h_ = -1;
};

// Fetches one plane of the scan the simulator made, as bytes laid out scan line after scan line,
// with `pixels` bytes in each. An empty vector means that the simulator has no such entry or no
// such plane.
std::vector<uint8_t> SimPlane(int rear, int plane, int *lines, int *pixels)
{
    auto get = Qx6xxSim::Entry<decltype(&QxSimQx6xxPlane)>("QxSimQx6xxPlane");
    if (get == nullptr)
        return {};
    // The first call passes no buffer and only learns the byte count; the second, with a vector of
    // that size, fetches the bytes.
    int n = get(0, rear, plane, nullptr, 0, lines, pixels);
    std::vector<uint8_t> v(n > 0 ? static_cast<size_t>(n) : 0);
    get(0, rear, plane, v.data(), static_cast<DWORD>(v.size()), lines, pixels);
    return v;
}

// Compares every pixel of an image with the simulator's plane: the front's
// lines that the builder dropped are its first columns of the page.
void ExpectPlane(HANDLE image, int rear, int plane, int channel = -1)
{
    ASSERT_NE(image, nullptr);
    int lines = 0;
    int pixels = 0;
    std::vector<uint8_t> seen = SimPlane(rear, plane, &lines, &pixels);
    ASSERT_FALSE(seen.empty());
    const auto *h = static_cast<const BITMAPINFOHEADER *>(image);
    // The page is turned on its way into the bitmap: each scan line becomes a column and each
    // sensor pixel a row. Height is therefore compared with pixels, and width with lines.
    ASSERT_EQ(h->biHeight, pixels);
    // The width may be smaller than the number of lines, because the builder may drop some of
    // them; it may never be larger.
    ASSERT_LE(h->biWidth, lines);
    const int bits = h->biBitCount;
    // Bitmap rows are padded to 4 bytes. For a width of 601 at 4 bits, 2404 bits plus 31, divided
    // by 32, gives 76 words, so 304 bytes.
    const uint32_t stride = ((static_cast<uint32_t>(h->biWidth) * bits + 31) / 32) * 4;
    // Pixels follow the 40-byte header and the palette, which has 4 bytes an entry: 16 entries
    // make 64 bytes, 256 make 1024, and a 24-bit image has none.
    const uint8_t *px = static_cast<const uint8_t *>(image) + 40 + (bits == 4 ? 64 : bits == 8 ? 1024 : 0);
    const int shift = rear ? 0 : lines - h->biWidth;
    int wrong = 0;
    // Both loops stop after five wrong pixels, so that an image which is wrong throughout does not
    // flood the log.
    for (int r = 0; r < h->biHeight && wrong < 5; ++r) {
        for (int c = 0; c < h->biWidth && wrong < 5; ++c) {
            const uint8_t *row = px + static_cast<size_t>(r) * stride;
            // At 4 bits the even column is the high half of its byte and the odd one the low half:
            // column 5 is the low half of byte 2. Other depths are taken as 3 bytes a pixel, so a
            // caller expecting a colour image must pass a channel from 0 to 2.
            uint8_t v = bits == 8 ? row[c] : bits == 4 ? ((c & 1) ? row[c / 2] & 0x0F : row[c / 2] >> 4) : row[c * 3 + channel];
            // Values are compared unscaled, so for a 4-bit image the simulator's plane must itself
            // hold 0 to 15. The index steps by whole scan lines for a column and by single bytes
            // for a row.
            uint8_t want = seen[static_cast<size_t>(c + shift) * pixels + r];
            if (v != want) {
                ++wrong;
                ADD_FAILURE() << "row " << r << " column " << c << ": " << int(v) << " want " << int(want);
            }
        }
    }
}

// Tells how many documents still wait in the simulated feeder. A simulator without the entry gives
// -1, which no real count can match.
int QxSimFeederCountOf()
{
    auto count = Qx6xxSim::Entry<decltype(&QxSimFeederCount)>("QxSimFeederCount");
    return count != nullptr ? count(0) : -1;
}

} // namespace

// Follows the open count through 0, 1, 2, 1, 0. The loop thread has to live exactly as long as the
// count is above zero, so the first of the two disconnects must not stop it.
TEST_F(Qx6xxApi, Connect602AnswersSlot9ThenAlreadyOpenAndNeedsTwoDisconnects)
{
    Connect("QX640");
    EXPECT_EQ(h_, 9);
    SHORT again = -1;
    // Reply 5 is no failure: the caller gets the same slot and the count goes up, so this connect
    // owes a disconnect like the first.
    EXPECT_EQ(QXConnect(nullptr, nullptr, 602, &again), 5);
    EXPECT_EQ(again, 9);
    EXPECT_EQ(Qx6xx().openCount, 2);
    EXPECT_TRUE(Qx6xx().loop.Running());
    EXPECT_EQ(QXDisconnect(h_, nullptr), 0);
    EXPECT_EQ(Qx6xx().openCount, 1);
    EXPECT_TRUE(Qx6xx().loop.Running());
    EXPECT_EQ(QXDisconnect(h_, nullptr), 0);
    EXPECT_EQ(Qx6xx().openCount, 0);
    EXPECT_FALSE(Qx6xx().loop.Running());
}

TEST_F(Qx6xxApi, ConnectWithoutAUnitFailsAndLeavesNoLoopThread)
{
    // The simulator presents a model that a connect as 602 does not accept. The failed attempt
    // must take back all it started, the loop thread included, because no disconnect will follow.
    sim_.Select("QX31", "");
    SHORT h = 0;
    EXPECT_NE(QXConnect(nullptr, nullptr, 602, &h), 0);
    EXPECT_EQ(Qx6xx().openCount, 0);
    EXPECT_FALSE(Qx6xx().loop.Running());
}

TEST_F(Qx6xxApi, SingleDocumentCodelineAndImagesOfEveryStandardBuilder)
{
    struct Case {
        SHORT mode;
        int plane;   // simulator plane the front image shows
        int channel; // byte of a colour pixel, -1 grey
    };
    // Mode 11 comes three times because ExpectPlane checks one byte of the pixel at a time: byte 0
    // against plane 4, byte 1 against plane 2 and byte 2 against plane 1. In a 24-bit bitmap those
    // bytes are blue, green and red.
    const Case cases[] = {{5, 0, -1}, {3, 0, -1}, {21, 0, -1}, {20, 0, -1}, {11, 4, 0}, {11, 2, 1}, {11, 1, 2}};
    for (const char *unit : {"QX640", "QX650"}) {
        // Seven cases take one document each, so eight keep the feeder from running empty.
        Connect(unit, "documents 8 lines=600\n");
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(unit) + " mode " + std::to_string(c.mode));
            ASSERT_EQ(Feed('X', c.mode), 0);
            char codeline[256] = {};
            // The length goes in as the room in the buffer and comes back as the length of the
            // text without its terminator, which the strlen check below confirms. It must be set
            // again before each read.
            SHORT len = sizeof codeline;
            ASSERT_EQ(QXReadCodeline(h_, nullptr, codeline, &len, nullptr, nullptr, nullptr, nullptr), 0);
            EXPECT_GT(len, 10);
            EXPECT_EQ(static_cast<size_t>(len), std::strlen(codeline));
            HANDLE img[4] = {};
            ASSERT_EQ(QXReadImage(h_, nullptr, 0, 'X', 0, 0, &img[0], &img[1], &img[2], &img[3]), 0);
            ExpectPlane(img[0], 0, c.plane, c.channel);
            ExpectPlane(img[1], 1, c.plane, c.channel);
            // A read fills only the images that the side and mode call for, so the slots left null
            // are passed over.
            for (HANDLE &i : img)
                if (i != nullptr)
                    QXFreeImage(nullptr, &i);
        }
        // The model can change only between connections: close, release the simulator, and let the
        // next pass select the other unit. TearDown then finds the count at zero.
        QXDisconnect(h_, nullptr);
        sim_.Release();
    }
}

TEST_F(Qx6xxApi, InterleavedHeadsAndTheColourUvModesGiveTheSimulatorsPlanes)
{
    struct Case {
        const char *scenario;
        SHORT mode;
        int plane;
        int channel;
        // Compared with the third handle, img[2], using the default channel, so the second front
        // image has to be one with a palette.
        int secondPlane; // simulator plane of the second front image, -1 none compared
    };
    // Head type 2: a QX640/6 from firmware 6.00 with the bit-2 head; the
    // 44..46 modes read interleaved on every head (here firmware 4.01).
    const char *ht2 = "unit vendor=\"D.V.K.  QX640/6\" firmware=6.00 config=3B170000\ndocuments 6 lines=600\n";
    const Case cases[] = {
        {ht2, 5, 0, -1, -1}, {ht2, 3, 0, -1, -1}, {ht2, 21, 0, -1, -1}, {ht2, 20, 0, -1, -1},
        {ht2, 11, 1, 2, -1}, {ht2, 41, 0, -1, -1}, {"documents 1 lines=600\n", 45, 4, 0, 8},
    };
    // Each case connects afresh, because its scenario can change the identity of the unit, which
    // the driver learns when it connects.
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " " + c.scenario);
        Connect("QX640", c.scenario);
        ASSERT_EQ(Feed('X', c.mode), 0);
        HANDLE img[4] = {};
        ASSERT_EQ(QXReadImage(h_, nullptr, 0, 'X', 0, 0, &img[0], &img[1], &img[2], &img[3]), 0);
        ExpectPlane(img[0], 0, c.plane, c.channel);
        ExpectPlane(img[1], 1, c.plane, c.channel);
        if (c.secondPlane >= 0)
            ExpectPlane(img[2], 0, c.secondPlane);
        for (HANDLE &i : img)
            if (i != nullptr)
                QXFreeImage(nullptr, &i);
        QXDisconnect(h_, nullptr);
        sim_.Release();
    }
}

// Every document is scanned in colour on both sides; the side letter given to the read then picks
// one plane out of that scan. 'Y', 'W' and 'Z' give it for front and rear, 'G' for the front only
// and 'E' for the rear only.
TEST_F(Qx6xxApi, SingleColourPlanesOfAColourScan)
{
    struct Case {
        char side;
        int plane;
        bool front, rear;
    };
    const Case cases[] = {{'Y', 4, true, true}, {'W', 2, true, true}, {'Z', 1, true, true},
                          {'G', 4, true, false}, {'E', 1, false, true}};
    Connect("QX650", "documents 5 lines=600\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, c.side));
        ASSERT_EQ(Feed('X', 11), 0);
        HANDLE img[4] = {};
        ASSERT_EQ(QXReadImage(h_, nullptr, 0, c.side, 0, 0, &img[0], &img[1], &img[2], &img[3]), 0);
        // A single plane arrives as a palette image, so no channel is passed. The side that the
        // letter leaves out must come back null, not as a stray image.
        if (c.front)
            ExpectPlane(img[0], 0, c.plane);
        else
            EXPECT_EQ(img[0], nullptr);
        if (c.rear)
            ExpectPlane(img[1], 1, c.plane);
        else
            EXPECT_EQ(img[1], nullptr);
        for (HANDLE &i : img)
            if (i != nullptr)
                QXFreeImage(nullptr, &i);
    }
    QXDisconnect(h_, nullptr);
    sim_.Release();
    // A QX640 of code 6401 has no colour planes.
    Connect("QX640", "unit vendor=\"D.V.K.  QX640\" firmware=2.00\ndocuments 1\n");
    // The feed in mode 5 succeeds on this unit; it is the read of a colour plane that answers 19.
    ASSERT_EQ(Feed('X', 5), 0);
    HANDLE img[4] = {};
    EXPECT_EQ(QXReadImage(h_, nullptr, 0, 'Y', 0, 0, &img[0], &img[1], &img[2], &img[3]), 19);
}

TEST_F(Qx6xxApi, SettingsNoBlanksAndDecreaseSpeed)
{
    // QxApi.ini beside the library: a folder of this test's own.
    const std::string dir = testing::TempDir() + "qx6xx_ini_" + std::to_string(GetCurrentProcessId());
    // The process id in the name keeps test processes running at the same time from sharing one
    // settings file.
    CreateDirectoryA(dir.c_str(), nullptr);
    std::ofstream(dir + "/QxApi.ini") << "[QX640]\nNoBlanksInCodeline=True\nDecreaseSpeed=TRUE\n";
    // Detaching and attaching again moves the library to the new folder, and so to the settings
    // file just written there.
    QxProcessDetach();
    QxProcessAttach(dir.c_str());
    // Puts the kept setting back to its unset value, so that a result from an earlier connection
    // does not hide the new file.
    Qx6xx().noBlanks = -1;
    Connect("QX640", "documents 1 lines=600\n");
    ASSERT_EQ(Feed('F', 5), 0);
    // Mode 5 was asked for, but with DecreaseSpeed the unit is told 11. The caller still gets the
    // 8-bit image it asked for, as the check of the bit count shows.
    EXPECT_EQ(Qx6xx().unitScanMode, 11); // scanned in colour ...
    char codeline[128] = {};
    SHORT len = sizeof codeline;
    ASSERT_EQ(QXReadCodeline(h_, nullptr, codeline, &len, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::strchr(codeline, ' '), nullptr) << codeline;
    EXPECT_EQ(static_cast<size_t>(len), std::strlen(codeline));
    HANDLE img[4] = {};
    ASSERT_EQ(QXReadImage(h_, nullptr, 0, 'F', 0, 0, &img[0], &img[1], &img[2], &img[3]), 0);
    ASSERT_NE(img[0], nullptr);
    EXPECT_EQ(static_cast<const BITMAPINFOHEADER *>(img[0])->biBitCount, 8); // ... handed out grey
    QXFreeImage(nullptr, &img[0]);
    QXDisconnect(h_, nullptr);
    QxProcessDetach();
    // Folder and kept setting are both put back, or the tests that follow would still run with
    // blanks removed and colour scans.
    QxProcessAttach(nullptr);
    Qx6xx().noBlanks = -1;
    // The file goes first, because a folder can be removed only once it is empty.
    std::remove((dir + "/QxApi.ini").c_str());
    std::remove(dir.c_str());
}

TEST_F(Qx6xxApi, AnEmptyFeederAnswers1WithGAndAJamAnswersUntilAReset)
{
    Connect("QX640", "document jam\ndocument\ndocument\n");
    // The jam's reply (unit 3) until the reset; then documents feed again.
    EXPECT_EQ(Feed('N', 5, 0), -7);
    // The second try gives the same reply and takes no document. Had it fed one, the two
    // successful feeds after the reset would not both find a document.
    EXPECT_EQ(Feed('N', 5, 0), -7);
    EXPECT_EQ(QXReset(h_, nullptr, '0'), 0);
    EXPECT_EQ(Feed('N', 5, 0), 0);
    // Side 'N' with a codeline: the codeline read lets the document go.
    EXPECT_EQ(Feed('N', 5, 1), 0);
    char codeline[128] = {};
    SHORT len = sizeof codeline;
    EXPECT_EQ(QXReadCodeline(h_, nullptr, codeline, &len, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_GT(len, 10);
    // The feeder is empty now: 'G' answers at once, 'W' gets the unit's empty feeder.
    EXPECT_EQ(Feed('N', 5, 0, 'G'), 1);
    EXPECT_EQ(Feed('N', 5, 0, 'W'), 1);
}

TEST_F(Qx6xxApi, ClearBlackCropsTheTransportAboveTheCheque)
{
    Connect("QX640", "documents 1 lines=600\n");
    ASSERT_EQ(Feed('F', 5), 0);
    HANDLE img[4] = {};
    // The third argument, 1 here and 0 in the plain reads, asks for the clear-black crop.
    ASSERT_EQ(QXReadImage(h_, nullptr, 1, 'F', 0, 0, &img[0], &img[1], &img[2], &img[3]), 0);
    ASSERT_NE(img[0], nullptr);
    const auto *h = static_cast<const BITMAPINFOHEADER *>(img[0]);
    // 200 dpi: the 2.75-inch cheque is 550 rows of the 864 the sensor sees.
    EXPECT_LT(h->biHeight, 864);
    // The upper limit shows that something was cut. This lower one lets the crop miss the 550 rows
    // by 50 at most, so a crop that eats into the cheque fails.
    EXPECT_GE(h->biHeight, 500);
    QXFreeImage(nullptr, &img[0]);
}

TEST_F(Qx6xxApi, ScanModesTheUnitLacksAreMadeFromItsScans)
{
    struct Case {
        SHORT mode;
        int bits;
        // Pixels per metre, which is dpi divided by 0.0254: 100 dpi gives 3937 and 120 dpi gives
        // 4724. This shows that a resampled image also carries its new resolution in the header.
        int32_t ppm;
    };
    // 2 is scanned as 3 and halved, 4 as 5; 35 and 34 are 5 resampled to
    // 120 dpi (34 also to 16 greys).
    const Case cases[] = {{2, 4, 3937}, {4, 8, 3937}, {35, 8, 4724}, {34, 4, 4724}};
    // Six documents: one for each of the four cases and two for the mode 1 reads below.
    Connect("QX640", "documents 6 lines=600\n");
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        ASSERT_EQ(Feed('F', c.mode), 0);
        HANDLE img[4] = {};
        ASSERT_EQ(QXReadImage(h_, nullptr, 0, 'F', 0, 0, &img[0], &img[1], &img[2], &img[3]), 0);
        ASSERT_NE(img[0], nullptr);
        const auto *h = static_cast<const BITMAPINFOHEADER *>(img[0]);
        EXPECT_EQ(h->biBitCount, c.bits);
        EXPECT_EQ(h->biXPelsPerMeter, c.ppm);
        QXFreeImage(nullptr, &img[0]);
    }
    // 1 is 5 made bitonal, at load by the built-in method 4.
    ASSERT_EQ(Feed('F', 1), 0);
    HANDLE img[4] = {};
    ASSERT_EQ(QXReadImage(h_, nullptr, 0, 'F', 0, 0, &img[0], &img[1], &img[2], &img[3]), 0);
    ASSERT_NE(img[0], nullptr);
    EXPECT_EQ(static_cast<const BITMAPINFOHEADER *>(img[0])->biBitCount, 1);
    QXFreeImage(nullptr, &img[0]);
    // A method of the outside converter, which is not there: the read
    // answers its error and hands out no image.
    ASSERT_EQ(QX640usbSetBinarizationParameters(nullptr, 0, 450, 0.0f), 0);
    // The feed succeeds even though the converter is absent, because the unit scans in grey; the
    // conversion, and with it the error, comes at the read.
    ASSERT_EQ(Feed('F', 1), 0);
    EXPECT_EQ(QXReadImage(h_, nullptr, 0, 'F', 0, 0, &img[0], &img[1], &img[2], &img[3]), -17);
    EXPECT_EQ(img[0], nullptr);
    // Goes back to the built-in method, so that a later mode 1 read does not depend on the outside
    // converter.
    ASSERT_EQ(QX640usbSetBinarizationParameters(nullptr, 4, 450, 0.0f), 0);
}

TEST_F(Qx6xxApi, FeedAndImagesInOneCall)
{
    Connect("QX650", "documents 2 lines=600\n");
    HANDLE img[4] = {};
    ASSERT_EQ(QXDocHandleAndReadImage(h_, nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 0, 0, 0, 0, &img[0], &img[1], &img[2],
                                      &img[3]),
              0);
    ExpectPlane(img[0], 0, 0);
    ExpectPlane(img[1], 1, 0);
    for (HANDLE &i : img)
        if (i != nullptr)
            QXFreeImage(nullptr, &i);
    // Its own checks: validate 4 is not taken here, clear-black 3 neither.
    EXPECT_NE(QXDocHandleAndReadImage(h_, nullptr, 0, 4, 1, 'X', 5, 0, 1, 'W', 0, 0, 0, 0, &img[0], &img[1], &img[2],
                                      &img[3]),
              0);
    // Calls the driver's own entry, where clear-black is the argument before the last side letter.
    // The value 3 must be refused with -56 before any paper moves.
    EXPECT_EQ(QX6xx_DocHandleAndReadImage(nullptr, 'S', 0, 0, 0, 0, 1, 'X', 5, 1, 'W', 0, 3, 'X', &img[0], &img[1],
                                          &img[2], &img[3]),
              -56);
    // Two documents were loaded and the first call took one. One still waiting proves that neither
    // refused call fed anything.
    EXPECT_EQ(QxSimFeederCountOf(), 1);
}

TEST_F(Qx6xxApi, ADoubleFeedIsAWarningAndTheDocumentStillReads)
{
    Connect("QX640", "document double-feed\n");
    // Reply 7 is above zero but is no refusal: the document has passed and its images can be
    // fetched as after a 0.
    EXPECT_EQ(Feed('F', 5), 7);
    HANDLE img[4] = {};
    EXPECT_EQ(QXReadImage(h_, nullptr, 0, 'F', 0, 0, &img[0], &img[1], &img[2], &img[3]), 0);
    EXPECT_NE(img[0], nullptr);
    QXFreeImage(nullptr, &img[0]);
}

TEST_F(Qx6xxApi, TwoThreadsOnTheFrontEndAreServedOrRefusedBusy)
{
    Connect("QX640");
    // Each of the 40 calls has to end in one of two ways: served with 0, or turned away with -11
    // while the other thread holds the driver. Any other reply means that the two exchanges got
    // mixed.
    auto worker = [] {
        for (int i = 0; i < 20; ++i) {
            char model[32] = {};
            int32_t r = QX6xx_IdentifyEx(nullptr, 'S', nullptr, model, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr);
            EXPECT_TRUE(r == 0 || r == -11) << r;
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    // Checked after both joins. A path that kept the flag would leave every later call refused.
    EXPECT_EQ(Qx6xx().busy.load(), 0);
}

TEST_F(Qx6xxApi, AWaitingBadgeReadEndsOnTheOwnersReset)
{
    Connect("QX640", "unit badge-wait\n");
    // Static, so that the observer can reach it without a capture. It is cleared again on the next
    // line because a static keeps its value when the test is repeated in one process.
    static std::atomic<bool> badgeSent{false};
    badgeSent = false;
    // Installed before the reader starts; otherwise the command could go by unseen and the wait
    // below would never end.
    Qx6xxSetWriteObserver([](const uint8_t *b, uint32_t n) {
        if (n == 5 && b[0] == 0x24 && b[1] == 0 && b[2] == 0)
            badgeSent = true;
    });
    // Both results start with values other than the expected 0, so the checks at the end prove
    // that the read wrote them.
    int32_t badge = 1;
    int16_t len = -1;
    std::thread reader([&] {
        char text[128];
        badge = QX600_ReadBadge(nullptr, 'S', static_cast<char>(0xC0), sizeof text, text, &len);
    });
    // The reset comes from this process, which holds the reservation for
    // the read: it passes the busy flag and ends the wait.  It follows the
    // badge command (the device event orders the two).
    while (!badgeSent.load())
        std::this_thread::yield();
    EXPECT_EQ(QX6xx_Reset(nullptr, 'S', '0'), 0);
    // The join comes before any look at badge and len, which the reader thread writes, and before
    // the observer is taken away.
    reader.join();
    Qx6xxSetWriteObserver(nullptr);
    EXPECT_EQ(badge, 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(Qx6xx().badgeWaiting.load(), 0);
    EXPECT_EQ(Qx6xx().busy.load(), 0);
}

TEST_F(Qx6xxApi, IdentifyFillsTheTextsByFirmware)
{
    struct Case {
        const char *units;
        const char *scenario;
        const char *date;
        bool serial;
        const char *ext;
    };
    const Case cases[] = {
        {"QX640", "", "2026/12/01", true, "EXT6XX0001"},
        // A QX650 returns its date but no extended bytes; firmware 1.05 of a
        // QX640/6 neither date nor serial.
        {"QX650", "", "20261201", true, ""},
        {"QX640", "unit firmware=1.05\n", "", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.units) + " " + c.scenario);
        Connect(c.units, c.scenario);
        BYTE cfg[8] = {};
        BYTE ext[2] = {};
        // These buffers are left unset on purpose. The driver must terminate even the texts the
        // unit does not have, or the comparison with an empty string would read leftover bytes.
        char model[32], fw[32], kestro[32], ink[32], serial[32], date[32], extText[32];
        ASSERT_EQ(QX6xx_IdentifyEx(nullptr, 'S', cfg, model, fw, kestro, ink, serial, date, ext, extText), 0);
        EXPECT_EQ(cfg[0], 'D');
        EXPECT_EQ(cfg[1], 0x3B);
        EXPECT_STREQ(kestro, "KST0006401");
        EXPECT_STREQ(date, c.date);
        EXPECT_EQ(serial[0] != 0, c.serial);
        EXPECT_STREQ(extText, c.ext);
        QXDisconnect(h_, nullptr);
        sim_.Release();
    }
}

// Recognition works on the vendor text, the firmware text and the configuration bytes alone, so
// this table needs neither a connection nor a simulator.
TEST(Qx6xxModels, IdentityRows)
{
    struct Row {
        const char *vendor;
        const char *fw;
        uint8_t cfg1;
        uint16_t model;
        int f2, f22, f4, f401, f601, head, cfg20, early;
    };
    // Neighbouring rows lie on both sides of a limit. Going from 4.00 to 4.01 changes only
    // fwFrom4_01, and from 6.00 to 6.01 only fwFrom6_01. With configuration 0 the 6.01 unit loses
    // that flag and its head type. The QX650 at 7.00 shows that the flags from 4 upwards do not
    // follow from the number alone.
    const Row rows[] = {
        {"D.V.K.  QX640", "1.00", 0x0C, 6410, 0, 0, 0, 0, 0, 0, 0, 0},
        {"D.V.K.  QX640", "1.03", 0x0C, 6411, 0, 0, 0, 0, 0, 0, 0, 1},
        {"D.V.K.  QX640", "1.02", 0x00, 6400, 0, 0, 0, 0, 0, 0, 0, 0},
        {"D.V.K.  QX640", "1.06", 0x00, 6401, 0, 0, 0, 0, 0, 0, 0, 1},
        {"D.V.K.  QX640", "2.00", 0x00, 6401, 1, 0, 0, 0, 0, 0, 0, 0},
        {"D.V.K.  QX640", "2.00", 0x04, 6420, 0, 0, 0, 0, 0, 0, 0, 0},
        {"D.V.K.  QX640/6", "4.01", 0x04, 6440, 1, 1, 1, 1, 0, 3, 0, 0},
        {"D.V.K.  QX640/6", "4.00", 0x04, 6440, 1, 1, 1, 0, 0, 3, 0, 0},
        {"D.V.K.  QX640/6", "6.00", 0x04, 6440, 1, 1, 1, 1, 0, 2, 0, 0},
        {"D.V.K.  QX640/6", "6.01", 0x04, 6440, 1, 1, 1, 1, 1, 2, 0, 0},
        {"D.V.K.  QX640/6", "6.01", 0x00, 6440, 1, 1, 1, 1, 0, 0, 0, 0},
        {"D.V.K.  QX640/5", "2.00", 0x00, 6430, 0, 0, 0, 0, 0, 0, 0, 0},
        {"D.V.K.  QX640S", "1.00", 0x00, 6400, 0, 0, 0, 0, 0, 0, 0, 0},
        {"D.V.K.  QX650", "1.00", 0x24, 6500, 1, 0, 0, 0, 0, 1, 1, 0},
        {"D.V.K.  QX650", "7.00", 0x00, 6500, 1, 0, 0, 0, 0, 0, 0, 0},
        {"OTHER", "4.01", 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        // Only the second configuration byte varies; the other three stay zero in every row.
        const uint8_t cfg[4] = {0, r.cfg1, 0, 0};
        Qx6xxModelInfo m = Qx6xxRecognise(r.vendor, r.fw, cfg);
        SCOPED_TRACE(std::string(r.vendor) + " " + r.fw);
        EXPECT_EQ(m.model, r.model);
        EXPECT_EQ(m.fwFrom2, r.f2);
        EXPECT_EQ(m.fwFrom2_2, r.f22);
        EXPECT_EQ(m.fwFrom4, r.f4);
        EXPECT_EQ(m.fwFrom4_01, r.f401);
        EXPECT_EQ(m.fwFrom6_01, r.f601);
        EXPECT_EQ(m.headType, r.head);
        EXPECT_EQ(m.qx650Cfg20, r.cfg20);
        EXPECT_EQ(m.earlyFirmware, r.early);
    }
}

TEST(Qx6xxCodeline, ParserTable)
{
    struct Row {
        std::vector<uint8_t> answer;
        int16_t type;
        int16_t room;
        const char *hw;
        const char *bar;
        const char *optical;
        int16_t reply;
    };
    // The size is passed because some answers hold zeros in the middle, where a plain string would
    // end. Each size includes the closing zero: "C12345" is given as 7.
    auto text = [](const char *s, size_t n) { return std::vector<uint8_t>(s, s + n); };
    // A letter opens each part: C for the first output, F for the second, A for the third. Two
    // rows give the same "C12345" a room of 5. Type 1 fills all five places and answers 0, while
    // type 7 keeps one for the terminator, so it returns "1234" and 2.
    const Row rows[] = {
        {text("C12345F678A90", 14), 25, 64, "12345", "678", "A90", 0},
        {text("\0C12345\0F678\0A90", 17), 25, 64, "12345", "678", "", 0},
        {text("C12345", 7), 1, 5, "12345", "", "", 0},
        {text("C12345", 7), 7, 5, "1234", "", "", 2},
        {text("F4711", 6), 6, 64, "", "4711", "", 0},
        {text("C:021:<12", 10), 1, 64, ":021:<12", "", "", 0},
    };
    for (const Row &r : rows) {
        char hw[64] = {}, bar[64] = {}, opt[64] = {};
        int16_t lh = r.room, lb = r.room, lo = r.room;
        EXPECT_EQ(Qx6xxParseCodeline(r.answer.data(), r.answer.size(), r.type, hw, &lh, bar, &lb, opt, &lo), r.reply);
        // Read no further than the room given, since a text that fills it exactly, as with type 1
        // and room 5, need not be terminated within it.
        EXPECT_EQ(std::string(hw, strnlen(hw, static_cast<size_t>(r.room))), r.hw) << r.type;
        EXPECT_EQ(std::string(bar), r.bar) << r.type;
        EXPECT_EQ(std::string(opt), r.optical) << r.type;
    }
}

// ---- codelines decoded from the unit's magnetic signal ------------------------------------

namespace {

const std::string kE13BCodeline = "<123456< :021000021: 87654321<";

// The signal decoder bound from the built libraries for one test, unbound
// after it (the other tests run without the helper libraries).
class Qx6xxDecoded : public Qx6xxApi {
protected:
    // The order matters: helper libraries still loaded are dropped first, then the library is
    // attached to the build folder, and only then are the helpers loaded from there.
    void SetUp() override
    {
        QxLibrariesUnloadAll();
        QxProcessDetach();
        QxProcessAttach(Qx6xxBinDir().c_str());
        CaricamentoLibrerie();
    }
    void TearDown() override
    {
        // The driver is closed first, so that no connection is open when the decoder it may call
        // is unloaded.
        Qx6xxApi::TearDown();
        QxLibrariesUnloadAll();
    }
    // Two documents, E13B first and CMC7 second. Tests that feed both have to ask for type 15 and
    // then type 16, in that order.
    std::string Scenario() const
    {
        return "document codeline=\"" + kE13BCodeline + "\" lines=600\ndocument codeline=\"1234\" cmc7 lines=600\n";
    }
};

} // namespace

// Types 15 (E13B) and 16 (CMC7) on a QX640 from firmware 4.01: the text
// comes from the signal (the unit's parse gives nothing for 16); the
// images read afterwards are still the unit's scans, whole.
TEST_F(Qx6xxDecoded, CodelineTypes15And16AreDecodedFromTheSignal)
{
    // Stops here if the decoder was not loaded, so that a missing library does not show up later
    // as a wrong codeline.
    ASSERT_NE(QxLibraryEntry(QxLib::InkSigRead, "MICR_Decode"), nullptr);
    Connect("QX640", Scenario());
    // Decoding depends on this flag. The simulator's standard QX640 has to report firmware 4.01 or
    // later, or the test would prove nothing about the signal.
    ASSERT_EQ(Qx6xx().info.fwFrom4_01, 1);
    struct Case {
        SHORT type;
        std::string text;
    };
    for (const Case &c : {Case{15, kE13BCodeline}, Case{16, "1234"}}) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(Feed('X', 5, c.type), 0);
        char codeline[256] = {};
        SHORT len = sizeof codeline;
        ASSERT_EQ(QXReadCodeline(h_, nullptr, codeline, &len, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(std::string(codeline), c.text);
        EXPECT_EQ(len, static_cast<SHORT>(c.text.size()));
        HANDLE img[4] = {};
        ASSERT_EQ(QXReadImage(h_, nullptr, 0, 'X', 0, 0, &img[0], &img[1], &img[2], &img[3]), 0);
        ExpectPlane(img[0], 0, 0);
        ExpectPlane(img[1], 1, 0);
        for (HANDLE &i : img)
            if (i != nullptr)
                QXFreeImage(nullptr, &i);
    }
}

// The OCR read: the unit's codeline in the first output, the decoder's
// reading of the E13B signal in the second; a second output too small is
// cut (2).  A plain codeline read afterwards no longer decodes.
TEST_F(Qx6xxDecoded, OcrReadGivesTheDecodersTextBesideTheUnits)
{
    const std::string doc = "document codeline=\"" + kE13BCodeline + "\" lines=600\n";
    Connect("QX640", doc + doc);
    ASSERT_EQ(Feed('F', 5, 1), 0);
    char text[256] = {};
    char ocr[256] = {};
    SHORT len = sizeof text;
    SHORT lenOcr = sizeof ocr;
    ASSERT_EQ(QXReadCodelineWhitOCR(h_, nullptr, text, &len, ocr, &lenOcr), 0);
    EXPECT_EQ(std::string(text), kE13BCodeline) << "the unit's reading";
    EXPECT_EQ(std::string(ocr), kE13BCodeline) << "the decoder's reading";
    EXPECT_EQ(lenOcr, static_cast<SHORT>(kE13BCodeline.size()));
    HANDLE img[4] = {};
    ASSERT_EQ(QXReadImage(h_, nullptr, 0, 'F', 0, 0, &img[0], &img[1], &img[2], &img[3]), 0);
    ExpectPlane(img[0], 0, 0);
    QXFreeImage(nullptr, &img[0]);

    ASSERT_EQ(Feed('N', 5, 1), 0);
    char small[8];
    // Filled with a letter that is not in the codeline, so the zero found in the last place must
    // have been written by the read.
    std::memset(small, 'Z', sizeof small);
    len = sizeof text;
    lenOcr = sizeof small;
    EXPECT_EQ(QX6xx_ReadCodelineWhitOCR(nullptr, 'S', text, &len, small, &lenOcr), 2);
    // A cut text reports the full room, terminator included: 7 characters and the zero make 8. The
    // uncut read above reports the characters alone.
    EXPECT_EQ(lenOcr, 8);
    EXPECT_EQ(std::string(small, 8), kE13BCodeline.substr(0, 7) + '\0') << "cut to the caller's room, terminated";
    EXPECT_EQ(Qx6xx().ocrWanted, 1);
    EXPECT_EQ(Qx6xx().busy.load(), 0);
}

// Feed and images in one call, then the decoded codeline: the decoder gets
// the front the feed already read.
TEST_F(Qx6xxDecoded, ACodelineDecodedAfterTheFeedReadTheImages)
{
    Connect("QX640", Scenario());
    HANDLE img[4] = {};
    ASSERT_EQ(QX6xx_DocHandleAndReadImage(nullptr, 'S', 0, 0, 0, 0, 15, 'X', 5, 1, 'W', 0, 0, 'X', &img[0], &img[1],
                                          &img[2], &img[3]),
              0);
    ExpectPlane(img[0], 0, 0);
    // The caller's images are gone before the codeline is read, so the decoder has to work from a
    // front that the driver keeps for itself.
    for (HANDLE &i : img)
        if (i != nullptr)
            QXFreeImage(nullptr, &i);
    char codeline[256] = {};
    SHORT len = sizeof codeline;
    ASSERT_EQ(QXReadCodeline(h_, nullptr, codeline, &len, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(codeline), kE13BCodeline);
}

// Without the decoder a decoded read answers -17; the driver is free after it.
TEST_F(Qx6xxDecoded, WithoutTheDecoderTheReadAnswersMinus17)
{
    Connect("QX640", Scenario());
    // Unloaded only after the connect, so the connection is sound and the decoder alone is
    // missing. The feed still answers 0; the error belongs to the read.
    QxLibrariesUnloadAll();
    ASSERT_EQ(Feed('F', 5, 15), 0);
    char text[64] = {};
    SHORT len = sizeof text;
    EXPECT_EQ(QXReadCodeline(h_, nullptr, text, &len, nullptr, nullptr, nullptr, nullptr), -17);
    char ocr[64] = {};
    SHORT lenOcr = sizeof ocr;
    // The length is both input and output, so the room is stated again after the failed read.
    len = sizeof text;
    EXPECT_EQ(QXReadCodelineWhitOCR(h_, nullptr, text, &len, ocr, &lenOcr), -17);
    EXPECT_EQ(Qx6xx().busy.load(), 0);
}

// A QX640 before firmware 4.01 has no signal decoding: type 15 reads the
// unit's codeline, with or without the decoder.
TEST_F(Qx6xxDecoded, Type15BeforeFirmware401IsTheUnitsCodeline)
{
    Connect("QX640", "unit firmware=4.00\n" + Scenario());
    // With the decoder gone, a correct text can only have come from the unit's own reading.
    QxLibrariesUnloadAll();
    ASSERT_EQ(Feed('F', 5, 15), 0);
    char text[64] = {};
    SHORT len = sizeof text;
    EXPECT_EQ(QXReadCodeline(h_, nullptr, text, &len, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(text), kE13BCodeline);
}

// ---- diagnostic files ---------------------------------------------------------------------------

namespace {

// A library folder of its own (the built libraries linked into it) with
// the diagnostic folders the test names; tracing is on when "DvkTrace" is
// among them.
class Qx6xxDiagnostics : public Qx6xxApi {
protected:
    // Builds the folder and moves the library into it. Its assertions end only this helper, so
    // callers wrap it in ASSERT_NO_FATAL_FAILURE and stop the test themselves.
    void Attach(const std::vector<std::string> &folders)
    {
        // A writable array, because mkdtemp puts the name it chose in place of the X characters.
        char tmpl[] = "/tmp/qx6xx_diag_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // Ends in a slash, since the other helpers simply append their file names to it.
        dir_ = std::string(tmpl) + "/";
        for (const auto &entry : std::filesystem::directory_iterator(Qx6xxBinDir()))
            if (entry.path().extension() == ".so")
                std::filesystem::create_symlink(std::filesystem::absolute(entry.path()), dir_ + entry.path().filename().string());
        // The folders exist before the attach, so the library finds them when it starts in this
        // place.
        for (const std::string &f : folders)
            std::filesystem::create_directory(dir_ + f);
        QxLibrariesUnloadAll();
        QxProcessDetach();
        QxProcessAttach(dir_.c_str());
        CaricamentoLibrerie();
    }
    void TearDown() override
    {
        Qx6xxApi::TearDown();
        QxLibrariesUnloadAll();
        QxProcessDetach();
        // The library goes back to the build folder before the temporary one is deleted, so the
        // process is never left attached to a folder that is gone.
        QxProcessAttach(Qx6xxBinDir().c_str());
        // With an error code, remove_all reports a failure instead of throwing out of TearDown.
        // The check for an empty name covers a test whose folder was never made.
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }
    // A file that is not there reads as an empty string, so callers check the size before they
    // look at single bytes.
    std::string Read(const std::string &name) const
    {
        std::ifstream f(dir_ + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // True only for read and write by the owner and nothing else, which is mode 0600. A missing
    // file does not pass either.
    bool OwnerOnly(const std::string &name) const
    {
        const auto p = std::filesystem::status(dir_ + name).permissions();
        return (p & std::filesystem::perms::all) == (std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    std::string dir_;
};

// Reads four bytes, lowest first: 4A 00 00 00 gives 74. Each passes through uint8_t because a
// plain char may be signed and would spread its sign over the higher bytes. The caller must make
// sure that at + 4 lies within the string.
uint32_t Le32(const std::string &s, size_t at)
{
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 | static_cast<uint8_t>(s[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

} // namespace

// With "Dati", "BinImage" and "DvkTraceImages" beside the library a decoded
// codeline leaves its signal and front image, each raw piece its bytes and
// the clear-black its image before cropping; every file is the owner's alone.
TEST_F(Qx6xxDiagnostics, DumpsGoIntoTheirFoldersBesideTheLibrary)
{
    ASSERT_NO_FATAL_FAILURE(Attach({"Dati", "BinImage", "DvkTraceImages"}));
    ASSERT_NE(QxLibraryEntry(QxLib::InkSigRead, "MICR_Decode"), nullptr);
    Connect("QX640", "document codeline=\"" + kE13BCodeline + "\" lines=600\ndocuments 1 lines=600\n");
    ASSERT_EQ(Feed('X', 5, 15), 0);
    char codeline[256] = {};
    SHORT len = sizeof codeline;
    ASSERT_EQ(QXReadCodeline(h_, nullptr, codeline, &len, nullptr, nullptr, nullptr, nullptr), 0);
    HANDLE img[4] = {};
    ASSERT_EQ(QXReadImage(h_, nullptr, 1, 'X', 0, 0, &img[0], &img[1], &img[2], &img[3]), 0);
    for (HANDLE &i : img)
        if (i != nullptr)
            QXFreeImage(nullptr, &i);

    const std::string signal = Read("Dati/SgnE13B_QX6xx_0000.dvk");
    // More than 7 bytes must be there before the count at offsets 5 and 6 is read.
    ASSERT_GT(signal.size(), 7u);
    EXPECT_EQ(signal.substr(0, 5), "E13B\r");
    // The count is stored low byte first and includes its own two bytes: with 600 bytes of samples
    // it is 602, and the file, with its 5-byte header, is 607 long.
    EXPECT_EQ(signal.size(), 5 + (static_cast<uint8_t>(signal[5]) | static_cast<uint8_t>(signal[6]) << 8))
        << "header, count and samples";
    const std::string front = Read("Dati/ImageE13B_QX6xx_0000.bmp");
    // 54 bytes are the two bitmap headers, 14 and 40, so a longer file holds more than headers.
    ASSERT_GT(front.size(), 54u);
    EXPECT_EQ(front.substr(0, 2), "BM");
    // The lengths kept by the driver belong to the latest document, so the raw pieces are compared
    // before the next feed.
    const uint32_t pieceLength = Qx6xx().lenFromCodelineFront;
    EXPECT_EQ(Read("BinImage/FronteDaSmazzare.bin").size(), pieceLength);
    EXPECT_EQ(Read("BinImage/RetroDaSmazzare.bin").size(), Qx6xx().lenFromCodelineBack);
    size_t traced = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir_ + "DvkTraceImages")) {
        // Finding the prefix at position 0 means that the name starts with it; the rest of the
        // name is left open.
        EXPECT_EQ(entry.path().filename().string().rfind("ImageBeforeClear_", 0), 0u) << entry.path();
        EXPECT_TRUE(OwnerOnly("DvkTraceImages/" + entry.path().filename().string()));
        ++traced;
    }
    EXPECT_EQ(traced, 2u) << "front and rear, before their crop";
    for (const char *name : {"Dati/SgnE13B_QX6xx_0000.dvk", "Dati/ImageE13B_QX6xx_0000.bmp",
                             "BinImage/FronteDaSmazzare.bin", "BinImage/RetroDaSmazzare.bin"})
        EXPECT_TRUE(OwnerOnly(name)) << name;
    // The next decoded document takes the next number.
    ASSERT_EQ(Feed('F', 5, 15), 0);
    len = sizeof codeline;
    ASSERT_EQ(QXReadCodeline(h_, nullptr, codeline, &len, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "Dati/SgnE13B_QX6xx_0001.dvk"));
}

// Without the folders nothing is written; the logo goes to "DvkTrace" as a
// 1-bit 200-dpi bitmap only while tracing.
TEST_F(Qx6xxDiagnostics, NoFoldersNoFilesAndTheLogoOnlyWhileTracing)
{
    ASSERT_NO_FATAL_FAILURE(Attach({"DvkTrace"}));
    // Makes sure tracing is really on, or the missing folders below would say nothing about a
    // traced run.
    ASSERT_NE(QxTraceIsOn(), 0);
    Connect("QX640", "documents 1 lines=600\n");
    ASSERT_EQ(Feed('X', 5, 15), 0);
    char codeline[256] = {};
    SHORT len = sizeof codeline;
    ASSERT_EQ(QXReadCodeline(h_, nullptr, codeline, &len, nullptr, nullptr, nullptr, nullptr), 0);
    HANDLE img[4] = {};
    ASSERT_EQ(QXReadImage(h_, nullptr, 1, 'X', 0, 0, &img[0], &img[1], &img[2], &img[3]), 0);
    for (HANDLE &i : img)
        if (i != nullptr)
            QXFreeImage(nullptr, &i);
    // The driver must not create these folders itself: their absence is what keeps the dumps
    // switched off.
    for (const char *name : {"Dati", "BinImage", "DvkTraceImages"})
        EXPECT_FALSE(std::filesystem::exists(dir_ + name)) << name;

    // A 16 x 3 logo: rows of 4 bytes, two palette entries.
    std::vector<uint8_t> logo(40 + 8 + 12, 0);
    auto *h = reinterpret_cast<BITMAPINFOHEADER *>(logo.data());
    h->biSize = 40;
    h->biWidth = 16;
    h->biHeight = 3;
    h->biPlanes = 1;
    h->biBitCount = 1;
    // Makes the second palette entry white, at bytes 44 to 46, while the first stays black from
    // the zero fill.
    logo[40 + 4] = logo[40 + 5] = logo[40 + 6] = 255;
    logo[48] = 0x80;
    ASSERT_EQ(QX6xx_LoadLogoToPrint(nullptr, logo.data()), 0);
    const std::string file = Read("DvkTrace/Logo.bmp");
    // The file is the 60 bytes of the logo behind a 14-byte file header, 74 in all.
    ASSERT_EQ(file.size(), 54u + 8 + 12);
    EXPECT_EQ(file.substr(0, 2), "BM");
    EXPECT_EQ(Le32(file, 2), 74u);
    // Offset of the pixels: 14 and 40 bytes of headers plus 8 of palette make 62.
    EXPECT_EQ(Le32(file, 10), 62u);
    EXPECT_EQ(Le32(file, 18), 16u);
    EXPECT_EQ(Le32(file, 22), 3u);
    EXPECT_EQ(static_cast<uint8_t>(file[28]), 1);
    // The logo was passed with an image size of 0. The file must hold the real one, 3 rows of 4
    // bytes.
    EXPECT_EQ(Le32(file, 34), 12u);
    // Resolution is filled in as well: the logo carried 0, and 200 dpi divided by 0.0254 is 7874
    // pixels per metre.
    EXPECT_EQ(Le32(file, 38), 7874u);
    EXPECT_EQ(Le32(file, 58), 0x00FFFFFFu) << "white after black";
    EXPECT_TRUE(OwnerOnly("DvkTrace/Logo.bmp"));
}

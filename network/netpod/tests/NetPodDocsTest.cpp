// Documents: one at a time, automatic runs, and what a unit may send wrong.
#include "NetPodSupport.h"
#include "NetPodWire.h"
#include "QxSim.h"
#include "QxWin.h"
#include "services/QxSettings.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <jpeglib.h>
#include <chrono>
#include <thread>

using namespace netpod;

// Runs the host's document calls against a simulated unit and checks the replies, codelines and
// images against the unit's own record of commands received and documents fed. OpenUnit starts a
// server and opens a slot on it; StartRun begins an automatic run there, and Next fetches one
// document per call until a reply ends the run. Tests with several cases share server_ and slot_,
// so each case resets the client and stops the server before the next one opens. Image handles
// that come back belong to the test, which frees them.
class NetPodDocs : public NetPodFixture {
protected:
    // The ASSERT works only in a function returning void, and a failure leaves just this helper:
    // the calling test carries on. The documents argument is the stock of the feeder, separate
    // from the length of a run.
    void OpenUnit(const char *model, int16_t code, int documents = 10) {
        server_ = Start(model, Identity(), documents);
        ASSERT_EQ(Open(code, server_->port(), &slot_), 0);
    }
    // A number above 0 ends the run after that many documents; with 0 it goes on until the feeder
    // is empty. Save mode 5 hands the images out as handles, 7 reads them without handing them
    // out, and 3 is refused with -67.
    int32_t StartRun(int16_t scanMode, char side, int16_t number, int16_t saveImage = 5) {
        return QXspEth_AutoDocHandle(slot_, nullptr, 0, 0, 1, scanMode, 1, number, 0, side, saveImage, nullptr,
                                     nullptr, 0, 0, 0, 0, 0, 11, 'G', 0, 0, 0, 0, 0, nullptr, nullptr);
    }
    // Reply 0 is a document, 7 a double feed that still brings its document, and 1 the end of the
    // run. Outputs passed as null are not wanted.
    int32_t Next(char *codeline, HANDLE *front, HANDLE *rear, HANDLE *front2 = nullptr, int32_t *number = nullptr) {
        return QXspEth_GetDocDataImageBMP(slot_, nullptr, codeline, 0, 0, 0, front, nullptr, rear, nullptr, front2,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, number);
    }
};

namespace {
// Takes the handle itself as the address of the bitmap header, with no GlobalLock, so it relies on
// the handle being a plain pointer.
const BITMAPINFOHEADER *Head(HANDLE dib) { return static_cast<const BITMAPINFOHEADER *>(dib); }

// Width and height of a JPEG as libjpeg reads it; 0 when it cannot.
std::pair<int, int> JpegSize(const uint8_t *data, size_t n) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    // libjpeg reads straight from this buffer and keeps no copy, so data must stay alive until the
    // decompressor is destroyed.
    jpeg_mem_src(&d, data, static_cast<unsigned long>(n));
    std::pair<int, int> size{0, 0};
    if (jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK) {
        jpeg_start_decompress(&d);
        std::vector<uint8_t> line(d.output_width * d.output_components);
        // Every row is decoded although only the size is wanted: jpeg_finish_decompress raises an
        // error while rows are still unread, and this way the whole picture is shown to decode,
        // not just its header.
        while (d.output_scanline < d.output_height) {
            JSAMPROW r = line.data();
            jpeg_read_scanlines(&d, &r, 1);
        }
        size = {static_cast<int>(d.output_width), static_cast<int>(d.output_height)};
        jpeg_finish_decompress(&d);
    }
    jpeg_destroy_decompress(&d);
    return size;
}
} // namespace

// The index runs against the quality: 255 gives 0, 128 gives 50 and 2 gives 100. The last two rows
// repeat quality 128 with save mode 5 or format 11, and there the index is 100 instead of 50.
TEST(NetPodRun, QualityIndexOfTheRunStart) {
    const struct {
        int16_t save, format;
        int32_t quality;
        uint16_t index;
    } cases[] = {{4, 10, 128, 50}, {6, 8, 255, 0}, {4, 10, 2, 100}, {5, 10, 128, 100}, {4, 11, 128, 100}};
    for (const auto &c : cases)
        EXPECT_EQ(RunQualityIndex(c.save, c.format, c.quality), c.index) << c.quality;
}

// The document is fed once by DocHandle and then read four times: as bitmaps of both sides, as the
// rear alone, as JPEG and as TIFF. The reads depend on that one feed, so they must follow it on
// the same slot.
TEST_F(NetPodDocs, OneDocumentCodelineAndImages) {
    OpenUnit("QX31", 30);
    EXPECT_EQ(QXspEth_DocHandle(slot_, nullptr, 0, 0, 1, 'X', 5, 0, 0, 'G', 0, 7, 0), 0);
    const auto h = server_->commands().back();
    // The side 'X' is byte 7 (58), the scan mode 5 is byte 8 and 'G' is byte 14 (47). The 7 passed
    // as the next-to-last argument appears nowhere in the message.
    EXPECT_EQ(Hex(h), "48 00 00 00 00 01 00 58 05 00 00 00 00 00 47 00 00 00 00 00 00 00");
    char codeline[256] = {};
    int16_t length = 0;
    EXPECT_EQ(QXspEth_ReadCodeline(slot_, nullptr, codeline, &length, nullptr, nullptr), 0);
    ASSERT_EQ(server_->codelinesFed().size(), 1u);
    EXPECT_EQ(codeline, server_->codelinesFed()[0]);
    EXPECT_EQ(length, static_cast<int16_t>(std::strlen(codeline)));

    HANDLE f = nullptr, r = nullptr;
    int32_t fs = 0, rs = 0;
    ASSERT_EQ(QXspEth_ReadImageFormat(slot_, nullptr, 0, 'X', 0, 0, 0, 0, &f, &fs, &r, &rs, nullptr, nullptr,
                                      nullptr, nullptr),
              0);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Head(f)->biBitCount, 8);
    EXPECT_EQ(Head(f)->biWidth, kDocWidth200);
    EXPECT_EQ(Head(f)->biHeight, kLineHeight200);
    GlobalFree(f);
    GlobalFree(r);
    // The rear alone: the unit leads with a head the client sets aside.
    r = nullptr;
    ASSERT_EQ(QXspEth_ReadImageFormat(slot_, nullptr, 0, 'B', 4, 0, 0, 0, &f, &fs, &r, &rs, nullptr, nullptr,
                                      nullptr, nullptr),
              0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Head(r)->biWidth, kDocWidth200);
    GlobalFree(r);
    // JPEG as libjpeg reads it.
    f = nullptr;
    ASSERT_EQ(QXspEth_ReadImageFormat(slot_, nullptr, 0, 'F', 1, 128, 0, 0, &f, &fs, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr),
              0);
    ASSERT_NE(f, nullptr);
    // For JPEG the handle points at the file bytes themselves, with no bitmap header, and fs is
    // their count.
    EXPECT_EQ(JpegSize(static_cast<uint8_t *>(f), static_cast<size_t>(fs)), std::make_pair(kDocWidth200, kLineHeight200));
    // Quality 128 travels as index 50 in byte 8, the same conversion that RunQualityIndex makes
    // for the start of a run.
    EXPECT_EQ(server_->commands().back()[8], 50);
    GlobalFree(f);
    // TIFF method 6, threshold 3: the unit gets 192, and makes a bitonal TIFF libtiff reads.
    f = nullptr;
    ASSERT_EQ(QXspEth_ReadImageFormat(slot_, nullptr, 0, 'F', 2, 0, 6, 3, &f, &fs, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(server_->commands().back()[10], 192);
    ASSERT_NE(f, nullptr);
    TiffSeen tiff;
    EXPECT_TRUE(ReadTiff(f, static_cast<size_t>(fs), folder_ + "read.tif", &tiff));
    EXPECT_EQ(tiff.width, static_cast<uint32_t>(kDocWidth200));
    EXPECT_EQ(tiff.height, static_cast<uint32_t>(kLineHeight200));
    EXPECT_EQ(tiff.bits, 1);
    // The two bounds together check the polarity: a blank page fails the first, and a page with
    // ink and paper swapped fails the second.
    EXPECT_GT(tiff.black, 0);
    EXPECT_LT(tiff.black, long{kDocWidth200} * kLineHeight200 / 2);  // ink on paper, not a black page
    GlobalFree(f);
    // The same call as before except for threshold 17 in place of 3, so the -54 is due to the
    // threshold alone.
    EXPECT_EQ(QXspEth_ReadImageFormat(slot_, nullptr, 0, 'F', 2, 0, 6, 17, &f, &fs, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr),
              -54);
}

TEST_F(NetPodDocs, ArgumentChecksSendNothing) {
    OpenUnit("QX31", 30);
    // Has to be read before the table below is built: the calls are its initialisers and run
    // there, while the loop only compares their replies. A call that got past its checks would
    // raise the count tested at the end.
    const size_t before = server_->commands().size();
    const struct {
        const char *what;
        // A refusal is not always negative: side Y gives 13 from both the run start and the image
        // read, while Q and Z give -33.
        int32_t reply, expected;
    } cases[] = {
        {"side Y", StartRun(5, 'Y', 1), 13},
        {"side Q", StartRun(5, 'Q', 1), -33},
        {"scan mode 6", StartRun(6, 'X', 1), -44},
        {"save mode 3", StartRun(5, 'X', 1, 3), -67},
        {"optical codeline", QXspEth_AutoDocHandle(slot_, nullptr, 0, 0, 60, 5, 1, 1, 0, 'X', 5, nullptr, nullptr, 0,
                                                   0, 0, 0, 0, 11, 'G', 0, 0, 0, 0, 0, nullptr, nullptr), -17},
        {"origin 5", QXspEth_AutoDocHandle(slot_, nullptr, 0, 0, 0, 5, 1, 1, 0, 'X', 5, nullptr, nullptr, 0, 0, 0, 0,
                                           0, 11, 'G', 0, 0, 0, 5, 0, nullptr, nullptr), -55},
        {"doc side Z", QXspEth_DocHandle(slot_, nullptr, 0, 0, 1, 'Z', 5, 0, 0, 'G', 0, 0, 0), -33},
        {"doc stamp 2", QXspEth_DocHandle(slot_, nullptr, 2, 0, 1, 'X', 5, 0, 0, 'G', 0, 0, 0), -39},
        {"read side Y", QXspEth_ReadImageFormat(slot_, nullptr, 0, 'Y', 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr), 13},
        {"read format 3", QXspEth_ReadImageFormat(slot_, nullptr, 0, 'X', 3, 0, 0, 0, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr), -106},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.reply, c.expected) << c.what;
    EXPECT_EQ(server_->commands().size(), before);
}

TEST_F(NetPodDocs, FiftyDocumentsInARun) {
    const std::string manifest = folder_ + "manifest.txt";
    std::remove(manifest.c_str());
    // The feeder holds 60 documents and the run asks for 50, so the end must come from the count
    // and not from an empty feeder.
    OpenUnit("QX31", 30, 60);
    ASSERT_EQ(StartRun(5, 'X', 50), 0);
    std::vector<std::string> got;
    for (int i = 0; i < 60; ++i) {
        char codeline[256] = {};
        HANDLE f = nullptr, r = nullptr;
        // A value no document carries, so a call that leaves the number unwritten fails the
        // comparison with i + 1.
        int32_t number = -5;
        int32_t reply = Next(codeline, &f, &r, nullptr, &number);
        if (reply != 0) {
            EXPECT_EQ(reply, 1);  // the end of the run
            EXPECT_EQ(f, nullptr);
            break;
        }
        ASSERT_NE(f, nullptr);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(number, i + 1);
        got.push_back(codeline);
        GlobalFree(f);
        GlobalFree(r);
    }
    // Equality with the whole list of the unit also shows that it fed nothing beyond the fifty the
    // host received.
    EXPECT_EQ(got, server_->codelinesFed());
    EXPECT_EQ(got.size(), 50u);
}

// A host that takes its documents late and unevenly: every document of the
// run arrives once, numbered in order, then the end of the run.
TEST_F(NetPodDocs, ThreeHundredDocumentsWithASlowHostLoseAndRepeatNothing) {
    OpenUnit("QX31", 30, 300);
    ASSERT_EQ(StartRun(5, 'F', 300, 7), 0);
    std::vector<std::string> got;
    int32_t reply = 0;
    // Ten passes more than there are documents, so a repeated document would show up as an extra
    // entry instead of being cut off by the loop.
    for (int i = 0; i < 310; ++i) {
        // Pauses before documents 26, 76, 126 and so on up to 276, six times in all, while the run
        // is still open.
        if (i % 50 == 25)
            std::this_thread::sleep_for(std::chrono::milliseconds(40));  // the host dawdles
        char codeline[256] = {};
        HANDLE f = nullptr;
        int32_t number = -5;
        reply = Next(codeline, &f, nullptr, nullptr, &number);
        if (reply != 0)
            break;
        EXPECT_EQ(f, nullptr);  // SaveImage 7: read off the wire, not handed out
        EXPECT_EQ(number, i + 1);
        got.push_back(codeline);
    }
    // Reply starts at 0, so a loop that runs through all its passes without an end of run fails
    // here.
    EXPECT_EQ(reply, 1);
    EXPECT_EQ(got.size(), 300u);
    EXPECT_EQ(got, server_->codelinesFed());
}

TEST_F(NetPodDocs, CounterOfFFFFIsMinusOne) {
    OpenUnit("QX170", 169);
    server_->setFault(qxsim::NetPodFault::CounterMinus1);
    ASSERT_EQ(StartRun(5, 'F', 1, 7), 0);
    char codeline[256];
    HANDLE f = nullptr;
    int32_t number = 0;
    EXPECT_EQ(Next(codeline, &f, nullptr, nullptr, &number), 0);
    // The counter FFFF is read as a signed 16-bit value and widened, giving -1 and not 65535.
    // Starting number at 0 shows that the call wrote it.
    EXPECT_EQ(number, -1);
    // Save mode 7: nothing handed out.
    EXPECT_EQ(f, nullptr);
}

TEST_F(NetPodDocs, UnsoundUnitBytesBreakTheLink) {
    const struct {
        const char *what;
        qxsim::NetPodFault fault;
        int32_t reply;
    } cases[] = {
        {"codeline of 65535", qxsim::NetPodFault::LongCodeline, -2},
        {"huge biSizeImage", qxsim::NetPodFault::HugeImage, -2},
        {"dropped mid-image", qxsim::NetPodFault::DropMidImage, -2},
        {"pause in the front head", qxsim::NetPodFault::HeadGap, -2},
        {"jam", qxsim::NetPodFault::Jam, 3},
        {"double feed", qxsim::NetPodFault::DoubleFeed, 7},
    };
    for (const auto &c : cases) {
        OpenUnit("QX31", 30);
        // Run length 0 sets no limit, so a further document can follow the double feed.
        ASSERT_EQ(StartRun(5, 'X', 0), 0) << c.what;
        // Set once the start has been accepted and before the first fetch, so the fault meets the
        // first document of the run.
        server_->setFault(c.fault);
        char codeline[256];
        HANDLE f = nullptr, r = nullptr;
        EXPECT_EQ(Next(codeline, &f, &r), c.reply) << c.what;
        // Three outcomes are told apart. After -2 the link is broken and the next call gives -3;
        // after a jam (3) the run is over and the next call gives 1; after a double feed (7) the
        // run goes on and the next call gives 0.
        if (c.reply == -2) {
            EXPECT_EQ(f, nullptr) << c.what;
            // Late bytes are never read as the next reply.
            EXPECT_EQ(Next(codeline, &f, &r), -3) << c.what;
        } else if (c.reply == 3) {
            // A reply without a document ends the run.
            EXPECT_EQ(Next(codeline, &f, &r), 1) << c.what;
            EXPECT_EQ(f, nullptr) << c.what;
        } else {
            EXPECT_EQ(Next(codeline, &f, &r), 0) << c.what;
        }
        GlobalFree(f);
        GlobalFree(r);
        // Each case gets a fresh client and a fresh unit, so a link broken by one fault does not
        // carry over into the next.
        ResetClientForTests();
        server_->stop();
    }
}

TEST_F(NetPodDocs, TwoUnitsAtOnce) {
    auto a = Start("QX31", Identity(), 20);
    auto b = Start("QX170", Identity(), 20);
    int16_t sa, sb;
    ASSERT_EQ(Open(30, a->port(), &sa), 0);
    ASSERT_EQ(Open(169, b->port(), &sb), 0);
    ASSERT_NE(sa, sb);
    // Each thread has its own slot and its own vector, so the results need no lock. An ASSERT that
    // fails here returns from the lambda only and ends just that thread's run.
    auto run = [this](int16_t slot, std::vector<std::string> *got) {
        ASSERT_EQ(QXspEth_AutoDocHandle(slot, nullptr, 0, 0, 1, 5, 1, 10, 0, 'F', 5, nullptr, nullptr, 0, 0, 0, 0, 0,
                                        11, 'G', 0, 0, 0, 0, 0, nullptr, nullptr),
                  0);
        for (;;) {
            char codeline[256] = {};
            HANDLE f = nullptr;
            int32_t reply = QXspEth_GetDocDataImageBMP(slot, nullptr, codeline, 0, 0, 0, &f, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr);
            // Freed before the reply is looked at, so an image that came with a nonzero reply is
            // released too.
            GlobalFree(f);
            if (reply != 0)
                break;
            got->push_back(codeline);
        }
    };
    std::vector<std::string> ga, gb;
    std::thread ta(run, sa, &ga), tb(run, sb, &gb);
    // Both joins must come before the vectors are read, since the threads are still appending
    // until then.
    ta.join();
    tb.join();
    EXPECT_EQ(ga, a->codelinesFed());
    EXPECT_EQ(gb, b->codelinesFed());
    EXPECT_EQ(ga.size(), 10u);
    // The same unit from two threads: one gets in, the other is told busy.
    std::atomic<int> busy{0};
    // Both threads use slot sa and add to the same counter, hence the atomic. Reply -11 is the
    // busy answer.
    auto status = [&] {
        for (int i = 0; i < 50; ++i)
            if (QXspEth_SetUnitSpeed(sa, nullptr, 1) == -11)
                ++busy;
    };
    std::thread t1(status), t2(status);
    t1.join();
    t2.join();
    // The count is only reported: how often the two threads collide depends on scheduling, and
    // zero collisions is a valid result.
    SUCCEED() << busy.load();
    a->stop();
    b->stop();
}

namespace {
// Counts the questions put to the operator; set back to 0 for each case.
int g_answers = 0;
int AnswerYes(void *, LPCSTR, LPCSTR caption, UINT) {
    ++g_answers;
    // Only a prompt with this exact caption gets a yes. Any other is still counted but answered
    // no.
    return std::strcmp(caption, "QX UNIT message") == 0 ? IDYES : IDNO;
}
} // namespace

TEST_F(NetPodDocs, SpentCartridge) {
    const struct {
        const char *mode;
        bool prompt;
        int32_t reply;
        int asked;
        int32_t countAfter;
        bool resetSent;
    } cases[] = {
        {"true", false, 16, 0, 105, false},
        {"Popup", false, 16, 0, 105, false},  // no operator to ask: reported
        {"Popup", true, 0, 2, 0, true},
    };
    for (const auto &c : cases) {
        WriteSettings(std::string("[Global]\nCheckCartridge=") + c.mode + "\nThresholdInkDropsCartridge=100\n");
        // The mode is held outside the settings, so it is put back to -1 after each new settings
        // text and again after the last case.
        QxCartridge().mode = -1;
        QxSetOperatorPrompt(c.prompt ? &AnswerYes : nullptr, nullptr);
        g_answers = 0;
        OpenUnit("QX170", 169);
        // 95 drops so far and 10 for each document: one validated document makes 105, past the
        // threshold of 100. With no operator to ask, the count stays at 105; when the operator
        // says yes to both questions it goes back to 0.
        SetInkDrops(95, 10);
        EXPECT_EQ(QXspEth_DocHandle(slot_, nullptr, 0, 1, 1, 'X', 5, 0, 0, 'G', 0, 0, 0), c.reply) << c.mode;
        EXPECT_EQ(g_answers, c.asked) << c.mode;
        EXPECT_EQ(InkDropCount(), c.countAfter) << c.mode;
        const auto last = server_->commands().back();
        // Only the last command is examined, so the reset counts only if nothing was sent after
        // it.
        EXPECT_EQ(last[0] == 'R' && last[1] == '3', c.resetSent) << c.mode;
        // Without Validate nothing is counted.
        SetInkDrops(0, 10);
        // The fourth argument is 1 in the call above and 0 here; had this document been counted,
        // the total would be 10.
        EXPECT_EQ(QXspEth_DocHandle(slot_, nullptr, 0, 0, 1, 'X', 5, 0, 0, 'G', 0, 0, 0), 0);
        EXPECT_EQ(InkDropCount(), 0);
        ResetClientForTests();
        server_->stop();
    }
    // The prompt and the mode outlive this test, so they are cleared for the tests that follow.
    QxSetOperatorPrompt(nullptr, nullptr);
    QxCartridge().mode = -1;
}

TEST_F(NetPodDocs, HostPostProcessingOfScanModesTheUnitLacks) {
    OpenUnit("QX31", 30);
    // Bits and width are those the host should get. Mode 34, for instance, is fetched as mode 5
    // and then reduced by the host to 120/200 of the width and 4 bits a pixel. The width is
    // multiplied before it is divided, because 120 / 200 in integers would be 0.
    const struct {
        int16_t asked;
        int bits, width;
    } cases[] = {{34, 4, kDocWidth200 * 120 / 200}, {35, 8, kDocWidth200 * 120 / 200}, {31, 8, kDocWidth200 * 240 / 200},
                 {1, 1, kDocWidth200}, {5, 8, kDocWidth200}};
    for (const auto &c : cases) {
        ASSERT_EQ(QXspEth_DocHandle(slot_, nullptr, 0, 0, 1, 'F', c.asked, 0, 0, 'G', 0, 0, 0), 0);
        // The unit is asked for 256 greys at 200 dpi.
        EXPECT_EQ(server_->commands().back()[8], 5) << c.asked;
        HANDLE f = nullptr;
        // No scan mode is passed here: the conversion follows the mode given to the DocHandle call
        // before it on the same slot, so the two calls belong together.
        ASSERT_EQ(QXspEth_ReadImageFormat(slot_, nullptr, 0, 'F', 0, 0, 0, 0, &f, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr),
                  0);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(Head(f)->biBitCount, c.bits) << c.asked;
        EXPECT_EQ(Head(f)->biWidth, c.width) << c.asked;
        GlobalFree(f);
    }
}

// Each fault of the unit at the first, middle and last of five documents of
// a run: every document the NetPod fed reaches the host once, in order,
// with its images or with the reply that says why not; the run ends; a
// second run on the same slot takes the next documents.  (A pause inside a
// head is a broken link as a drop is, and the unit serves one host at a
// time: the host's reopen would wait out the pausing session.)
TEST_F(NetPodDocs, EachFaultAtTheFirstMiddleAndLastDocumentLosesNothing) {
    using qxsim::NetPodFault;
    const struct {
        const char *name;
        NetPodFault fault;
    } faults[] = {
        {"jam", NetPodFault::Jam},
        {"double feed", NetPodFault::DoubleFeed},
        {"dropped mid-image", NetPodFault::DropMidImage},
        {"huge biSizeImage", NetPodFault::HugeImage},
        {"codeline of 65535", NetPodFault::LongCodeline},
    };
    for (const auto &f : faults)
        for (int at : {0, 2, 4}) {
            const std::string what = std::string(f.name) + " at " + std::to_string(at + 1);
            SCOPED_TRACE(what);
            // Eight documents for two runs of five: the second run is meant to empty the feeder
            // and end for that reason.
            OpenUnit("QX31", 30, 8);
            std::vector<int32_t> replies;
            std::vector<std::string> codelines;
            std::vector<bool> images;
            for (int run = 0; run < 2; ++run) {
                int32_t start = StartRun(5, 'X', 5);
                // Only the second run may fail to start, because the fault is set in the first. A
                // failure in run 0 falls through to the ASSERT below.
                if (start != 0 && run == 1) {
                    // A link that broke mid-message was closed: the host opens it again.
                    ASSERT_EQ(Open(30, server_->port(), &slot_), 0);
                    start = StartRun(5, 'X', 5);
                }
                std::string seen;
                for (int32_t r : replies)
                    seen += std::to_string(r) + " ";
                ASSERT_EQ(start, 0) << "run " << run + 1 << " after " << seen;
                for (int i = 0; i < 12; ++i) {
                    // In the first run each fetch adds one reply, so the size equals at just
                    // before the chosen document: with at = 2 the fault meets the third. Setting
                    // it earlier would spoil another document.
                    if (run == 0 && static_cast<int>(replies.size()) == at)
                        server_->setFault(f.fault);
                    char codeline[256] = {};
                    HANDLE fr = nullptr, re = nullptr;
                    const int32_t reply = Next(codeline, &fr, &re);
                    // These two replies stand for no document and are not recorded, so they cannot
                    // upset the count of documents below.
                    if (reply == 10 || reply == -3)
                        break;
                    // The three vectors grow together, and the checks below rely on one index
                    // meaning the same fetch in each.
                    replies.push_back(reply);
                    codelines.push_back(codeline);
                    images.push_back(fr != nullptr && re != nullptr);
                    for (HANDLE h : {fr, re})
                        if (h != nullptr)
                            GlobalFree(h);
                    // Only a document (0) or a double feed (7) lets the run go on. Replies such as
                    // 1, 3 and -2 are recorded first and then end it.
                    if (reply != 0 && reply != 7)
                        break;
                }
            }
            std::string seen;
            for (size_t i = 0; i < replies.size(); ++i)
                seen += std::to_string(replies[i]) + (images[i] ? "i " : " ");
            // The end of a run (1) and a jam (3) carry no document; every
            // other record is the next document the NetPod fed.
            const std::vector<std::string> fed = server_->codelinesFed();
            // Walks the unit's list beside the replies. With a drop at the third document the
            // replies can be 0 0 -2, then 0 0 0 0 0 1: the -2 takes the third place, the 1 is
            // skipped, and doc ends at 8.
            size_t doc = 0;
            for (size_t i = 0; i < replies.size(); ++i) {
                if (replies[i] == 1 || replies[i] == 3)
                    continue;
                ASSERT_LT(doc, fed.size()) << seen;
                // With images the codeline must match the next one fed. Without them it may never
                // have arrived, so only a nonzero reply is required.
                if (images[i]) {
                    EXPECT_EQ(codelines[i], fed[doc]) << "document " << doc + 1 << ": " << seen;
                } else {
                    EXPECT_NE(replies[i], 0) << "document " << doc + 1 << " without images: " << seen;
                }
                ++doc;
            }
            // A smaller doc would mean that the unit fed a document the host never heard of.
            EXPECT_EQ(doc, fed.size()) << seen;
            EXPECT_EQ(replies.back(), 1) << "the second run ends with the feeder: " << seen;
            server_->stop();
            server_.reset();
            netpod::ResetClientForTests();
        }
}

// A NetPod the simulator starts takes its feeder from the scenario file,
// each fault on the document that names it: the jam ends its run and its
// document is the next run's first; the huge head breaks the link, and the
// host opens it again for the rest.
TEST_F(NetPodDocs, TheSimulatorsNetPodTakesEachDocumentsFaultFromTheScenario) {
    const std::string scenario = folder_ + "feeder.txt", manifest = folder_ + "fed.txt";
    // Five documents: the first and last are sound, and the three between them jam, feed double
    // and send a damaged image head.
    std::ofstream(scenario) << "seed 5\ndocument\ndocument jam\ndocument double-feed\ndocument garbage\ndocument\n";
    std::remove(manifest.c_str());
    setenv("QX_SIMULATOR_SCENARIO", scenario.c_str(), 1);
    setenv("QX_SIMULATOR_MANIFEST", manifest.c_str(), 1);
    // Port 0 leaves the choice to the system, so the real port is asked for after the start. All
    // four variables are set before QxSimStart.
    setenv("QX_SIMULATOR_NETPOD_PORT", "0", 1);
    const std::string ca = folder_ + "simca.pem";
    setenv("QX_SIMULATOR_NETPOD_CA", ca.c_str(), 1);
    ASSERT_EQ(QxSimStart("NETPOD-QX31"), 0);
    const INT port = QxSimNetPodPort(0);
    ASSERT_GT(port, 0);
    // The client has to accept the simulator's certificate and not the fixture's own, so the CA
    // file is changed before the settings are written and the slot opened.
    caFile_ = ca;
    WriteSettings("");
    ASSERT_EQ(Open(30, static_cast<uint16_t>(port), &slot_), 0);
    std::string replies;
    std::vector<std::string> codelines;
    for (int run = 0; run < 4; ++run) {
        int32_t start = StartRun(5, 'X', 0);
        // Expected after the damaged head has broken the link: the slot is closed and opened
        // again, and the run start is tried once more.
        if (start != 0) {
            QXspEth_Close(slot_, nullptr);
            slot_ = -1;
            ASSERT_EQ(Open(30, static_cast<uint16_t>(port), &slot_), 0);
            start = StartRun(5, 'X', 0);
        }
        ASSERT_EQ(start, 0) << replies;
        for (int i = 0; i < 8; ++i) {
            char codeline[256] = {};
            HANDLE f = nullptr, r = nullptr;
            const int32_t reply = Next(codeline, &f, &r);
            replies += std::to_string(reply) + (f != nullptr && r != nullptr ? "i " : " ");
            if (f != nullptr && r != nullptr)
                codelines.push_back(codeline);
            GlobalFree(f);
            GlobalFree(r);
            if (reply != 0 && reply != 7)
                break;
        }
    }
    // By runs: "0i 3" is the first document and the jam; "0i 7i -2" is the jammed document again,
    // the double feed and the broken link; "0i 1" is the last document and the empty feeder; "1"
    // is a run with nothing left.
    EXPECT_EQ(replies, "0i 3 0i 7i -2 0i 1 1 ");
    std::ifstream in(manifest);
    std::vector<std::string> fed;
    // Keeps what follows the first space of a line. Without a space, find gives npos, and npos + 1
    // wraps to 0, so the whole line is kept.
    for (std::string line; std::getline(in, line);)
        fed.push_back(line.substr(line.find(' ') + 1));
    ASSERT_EQ(fed.size(), 5u);
    // The fourth document, whose head broke the link, is missing because it came without images.
    // The jammed one, fed[1], appears once although it took two runs.
    EXPECT_EQ(codelines, (std::vector<std::string>{fed[0], fed[1], fed[2], fed[4]}));
    QXspEth_Close(slot_, nullptr);
    QxSimStop();
    // The environment belongs to the whole process, so a later test that starts the simulator
    // would otherwise inherit these values.
    for (const char *v : {"QX_SIMULATOR_SCENARIO", "QX_SIMULATOR_MANIFEST", "QX_SIMULATOR_NETPOD_PORT",
                          "QX_SIMULATOR_NETPOD_CA"})
        unsetenv(v);
}

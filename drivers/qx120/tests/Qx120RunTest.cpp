// Automatic runs on the simulated QX120: records against the simulator's
// manifest, JPEG files read back by libjpeg, the ends of a run (feeder
// empty, stop, jam, full ring) and the unit's faults on the way.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Qx120Print.h"
#include "Qx120Service.h"
#include "Qx120SimFixture.h"
#include "QxSim.h"
#include "SimDocument.h"
#include "SimQx120.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

namespace {

struct Record {
    int32_t reply = 0;
    int32_t nrDoc = 0;
    int16_t toRead = 0;
    HANDLE front = nullptr, back = nullptr;
    bool hadImages = false;
    std::string fileFront, fileBack, codeline;
};

struct RunArgs {
    int16_t codeline = 1, scanMode = 5, numDocument = 0, saveImage = 5, fileFormat = 10;
    char side = 'X';
    int16_t wait = 'W';
    int32_t quality = 60;
    std::string folder;  // empty: the test's folder
};

class Qx120Run : public Qx120SimFolder {
protected:
    void SetUp() override {
        Qx120SimFolder::SetUp();
        manifest_ = Path("manifest.txt");
        setenv("QX_SIMULATOR_MANIFEST", manifest_.c_str(), 1);
        BindLibraries();
    }
    void TearDown() override {
        Qx120SimFolder::TearDown();
        ::Qx120Run().ringFullLimitMs.store(kRunRingFullLimitMs);
        unsetenv("QX_SIMULATOR_MANIFEST");
    }
    int32_t StartRun(const RunArgs &a) {
        return QX120_AutoDocHandleEx(nullptr, 'T', 0, 0, a.codeline, a.scanMode, a.numDocument, 0, a.side,
                                     a.saveImage, (a.folder.empty() ? dir_ : a.folder).c_str(), "Doc", 0, 0, 0, 0,
                                     a.quality, a.fileFormat, a.wait, 0, 0, 1, 0, nullptr, nullptr, nullptr);
    }
    Record Take(char mode = 'W') {
        Record r;
        char front[256] = {}, back[256] = {}, codeline[256] = {};
        r.reply = QX120_GetDocData(nullptr, mode, &r.nrDoc, front, back, nullptr, nullptr, &r.front, &r.back,
                                   nullptr, nullptr, nullptr, codeline, nullptr, nullptr, &r.toRead, nullptr,
                                   nullptr, nullptr);
        r.fileFront = front;
        r.fileBack = back;
        r.codeline = codeline;
        return r;
    }
    // One record, noting whether it carried both images, which are freed.
    Record TakeFreed() {
        Record r = Take();
        r.hadImages = r.front != nullptr && r.back != nullptr;
        QXFreeImage(nullptr, &r.front);
        QXFreeImage(nullptr, &r.back);
        return r;
    }
    // Every record up to and including the one that ends the run; images freed.
    std::vector<Record> TakeAll() {
        std::vector<Record> all;
        for (;;) {
            const Record r = TakeFreed();
            if (r.reply == 10)
                break;
            all.push_back(r);
            if (r.reply != 0 && r.reply != 7)
                break;
        }
        return all;
    }
    // Records through the export up to the first reply that is not 0 (in
    // *last), at most `limit`; the images are the caller's.
    static std::vector<Record> TakeThroughFrame(SHORT h, int limit, int32_t *last) {
        std::vector<Record> records;
        for (int i = 0; i < limit; ++i) {
            Record r;
            char front[256] = {}, back[256] = {}, codeline[256] = {};
            *last = QXGetDocData(h, nullptr, &r.nrDoc, front, back, nullptr, nullptr, &r.front, &r.back, nullptr,
                                 nullptr, nullptr, codeline, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (*last != 0)
                break;
            r.fileFront = front;
            r.fileBack = back;
            r.codeline = codeline;
            records.push_back(r);
        }
        return records;
    }
    std::vector<std::string> Manifest() { return ManifestCodelines(manifest_); }
    std::string manifest_;
};

} // namespace

TEST_F(Qx120Run, FiftyDocumentsThroughTheFrameSaveJpegFiles) {
    qxsim::Scenario parsed;
    SHORT h = -1;
    ASSERT_NO_FATAL_FAILURE(Connect("documents 50 lines=450\n", parsed, h));
    ASSERT_EQ(QXAutoDocHandle(h, nullptr, 0, 0, 1, 5, 0, 1, 0, 0, 'X', 0, 6, dir_.c_str(), "Doc", 0, 0, 0, 0, 0, 0,
                              10, 70, 0, 0, 'G', 0, nullptr, nullptr, nullptr),
              0);
    int32_t last = 0;
    std::vector<Record> records = TakeThroughFrame(h, 60, &last);
    EXPECT_NE(last, 0);  // the empty feeder in 'G' ends the run in a record of its own
    EXPECT_EQ(Qx120().lastReply.load(), 1);
    const std::vector<std::string> manifest = Manifest();
    ASSERT_EQ(records.size(), 50u);
    ASSERT_EQ(manifest.size(), 50u);
    for (size_t i = 0; i < records.size(); ++i) {
        const Record &r = records[i];
        EXPECT_EQ(r.codeline, manifest[i]) << i;
        if (i > 0) {
            EXPECT_EQ(r.nrDoc, records[i - 1].nrDoc + 1) << i;
        }
        char number[24];
        std::snprintf(number, sizeof number, "%04zu", i);
        EXPECT_EQ(r.fileFront, dir_ + "/Doc" + number + "FF.JPG");
        EXPECT_EQ(r.fileBack, dir_ + "/Doc" + number + "BB.JPG");
        // The file is the image handed over, as libjpeg reads it.
        ASSERT_NE(r.front, nullptr);
        const auto *hdr = static_cast<const BITMAPINFOHEADER *>(r.front);
        EXPECT_EQ(JpegSize(r.fileFront), std::make_pair(static_cast<int>(hdr->biWidth), 848)) << i;
    }
    // The first document's front is the source upright: the scan lines come
    // from its right end and are mirrored back into place (the lines past
    // a whole number of 4-byte rows are the left end's).
    uint32_t lines = 0;
    const auto plane = qxsim::qx120Plane(qxsim::renderDocument(parsed.documents.at(0)), 'F', &lines);
    const auto *hdr = static_cast<const BITMAPINFOHEADER *>(records[0].front);
    const uint32_t n = lines & ~3u;
    ASSERT_EQ(static_cast<uint32_t>(hdr->biWidth), n);
    const auto *px = static_cast<const uint8_t *>(records[0].front) + 40 + 1024;
    int wrong = 0;
    for (uint32_t c = 0; c < n; ++c)
        for (uint32_t m = 0; m < 848; ++m)
            wrong += px[m * n + c] != plane[(c + lines - n) * 848 + m];
    EXPECT_EQ(wrong, 0);
    for (Record &r : records) {
        QXFreeImage(nullptr, &r.front);
        QXFreeImage(nullptr, &r.back);
    }
    // The run is over: the driver takes other calls again.
    char pid[16] = {};
    EXPECT_EQ(QX120_Identify(nullptr, 'S', nullptr, pid, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

// A colour run of 60 documents on the QX120/4_ through the exports, side
// 'Y' (the blue plane of both sides): each record has the codeline the unit
// printed, in order, and two grey images of the colour unit's column pairs:
// 300 source lines, 200 scan lines, 100 colour positions, 200 columns.
TEST_F(Qx120Run, SixtyColourDocumentsOnTheColourUnitAgreeWithTheManifest) {
    qxsim::Scenario parsed;
    SHORT h = -1;
    ASSERT_NO_FATAL_FAILURE(Connect("unit product=QX120COLOR\ndocuments 60 lines=300\n", parsed, h));
    ASSERT_EQ(QXAutoDocHandle(h, nullptr, 0, 0, 1, 11, 0, 1, 0, 0, 'Y', 0, 5, dir_.c_str(), "Doc", 0, 0, 0, 0, 0, 0,
                              10, 70, 0, 0, 'G', 0, nullptr, nullptr, nullptr),
              0);
    int32_t last = 0;
    std::vector<Record> records = TakeThroughFrame(h, 70, &last);
    EXPECT_NE(last, 0);
    const std::vector<std::string> manifest = Manifest();
    ASSERT_EQ(manifest.size(), 60u);
    ASSERT_EQ(records.size(), 60u);
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].codeline, manifest[i]) << i;
        for (HANDLE image : {records[i].front, records[i].back}) {
            ASSERT_NE(image, nullptr) << i;
            const auto *hdr = static_cast<const BITMAPINFOHEADER *>(image);
            EXPECT_EQ(hdr->biBitCount, 8) << i;
            EXPECT_EQ(hdr->biWidth, 200) << i;
            EXPECT_EQ(hdr->biHeight, 848) << i;
        }
    }
    // The last document's rear, pair by pair: column 2k + 1 the blue line of
    // position k, column 2k the mean of it and the line before (the first
    // pair twice the first line).
    uint32_t positions = 0;
    const auto colour =
        qxsim::qx120Colour(qxsim::renderDocument(parsed.documents.at(59)), 'B', true, &positions);
    ASSERT_EQ(positions, 100u);
    const auto *px = static_cast<const uint8_t *>(records[59].back) + 40 + 1024;
    int wrong = 0;
    for (uint32_t k = 0; k < positions; ++k)
        for (uint32_t m = 0; m < 848; ++m) {
            const uint8_t v = colour[(k * 3) * 848 + m];
            const uint8_t before = k == 0 ? v : colour[((k - 1) * 3) * 848 + m];
            wrong += px[m * 200 + 2 * k + 1] != v;
            wrong += px[m * 200 + 2 * k] != static_cast<uint8_t>((v + before) / 2);
        }
    EXPECT_EQ(wrong, 0);
    for (Record &r : records) {
        QXFreeImage(nullptr, &r.front);
        QXFreeImage(nullptr, &r.back);
    }
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

TEST_F(Qx120Run, NumDocumentOneGivesOneRecordAndFeedsNoSecond) {
    Start("documents 3 lines=300\n");
    ASSERT_EQ(QX120_Open(nullptr, nullptr, 'S'), 0);
    RunArgs a;
    a.numDocument = 1;
    ASSERT_EQ(StartRun(a), 0);
    const std::vector<Record> records = TakeAll();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].reply, 0);
    EXPECT_EQ(records[0].toRead, 0);
    EXPECT_TRUE(records[0].hadImages);
    QX120_WaitReply(nullptr, nullptr);
    EXPECT_EQ(Take().reply, 10);
    EXPECT_EQ(Manifest().size(), 1u);
    EXPECT_EQ(Qx120().lastReply.load(), 0);
}

// 300 documents with a double leafing and a busy unit on the way and a jam
// at the end; the host takes nothing until feeding has
// stopped for a full ring, then takes the records one by one.
TEST_F(Qx120Run, ThreeHundredDocumentsWithFaultsLoseAndRepeatNothing) {
    Start("documents 49 lines=300\ndocument double-feed lines=300\ndocuments 69 lines=300\n"
          "document lines=300\ndocuments 150 lines=300\ndocument busy=3 lines=300\n"
          "documents 29 lines=300\ndocument jam lines=300\ndocuments 5 lines=300\n");
    ASSERT_EQ(QX120_Open(nullptr, nullptr, 'S'), 0);
    ASSERT_EQ(StartRun(RunArgs{}), 0);
    ::Qx120RunState &run = ::Qx120Run();
    while (run.Waiting() < kQx120RingMaxWaiting - kQx120RingFeedRoom && run.worker.active.load() != 0)
        Sleep(5);
    const std::vector<Record> records = TakeAll();
    const std::vector<std::string> manifest = Manifest();
    // The jammed document (301st) was fed but never scanned: its record
    // carries the jam and no document.
    ASSERT_EQ(manifest.size(), 301u);
    ASSERT_EQ(records.size(), 301u);
    for (size_t i = 0; i < 300; ++i) {
        EXPECT_EQ(records[i].codeline, manifest[i]) << i;
        EXPECT_EQ(records[i].reply, i == 49 ? 7 : 0) << i;
        EXPECT_TRUE(records[i].hadImages) << i;
        if (i > 0) {
            EXPECT_EQ(records[i].nrDoc, records[i - 1].nrDoc + 1) << i;
        }
    }
    EXPECT_EQ(records[300].reply, -7);
    EXPECT_EQ(records[300].nrDoc, 0);
    EXPECT_EQ(Qx120().lastReply.load(), -7);
    EXPECT_EQ(Take().reply, 10);
}

TEST_F(Qx120Run, AHostThatTakesNothingEndsTheRunWith11InARecord) {
    Start("documents 300 lines=300\n");
    ASSERT_EQ(QX120_Open(nullptr, nullptr, 'S'), 0);
    ::Qx120Run().ringFullLimitMs.store(0);
    RunArgs a;
    a.codeline = 0;
    a.side = 'F';
    ASSERT_EQ(StartRun(a), 0);
    int32_t reply = 0;
    QX120_WaitReply(nullptr, &reply);
    EXPECT_EQ(reply, 11);
    const std::vector<Record> records = TakeAll();
    // Room is kept for the document in hand, the next one and the end.
    ASSERT_EQ(records.size(), static_cast<size_t>(kQx120RingMaxWaiting));
    for (size_t i = 0; i + 1 < records.size(); ++i)
        ASSERT_EQ(records[i].reply, 0) << i;
    EXPECT_EQ(records.back().reply, 11);
    // Fed documents are all in the ring: none waits unread in the unit.
    EXPECT_EQ(Manifest().size(), records.size() - 1);
}

TEST_F(Qx120Run, StopEndsTheRunWith40OnTheDocumentInHand) {
    Start("documents 40 lines=300\n");
    ASSERT_EQ(QX120_Open(nullptr, nullptr, 'S'), 0);
    ASSERT_EQ(StartRun(RunArgs{}), 0);
    std::vector<Record> records;
    for (int i = 0; i < 2; ++i) {
        records.push_back(Take());
        ASSERT_EQ(records.back().reply, 0);
    }
    // Other calls wait for the end of the run.
    EXPECT_EQ(QX120_Identify(nullptr, 'S', nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -11);
    EXPECT_EQ(QX120_StopAutoDocHandle(nullptr, 'X'), -31);
    EXPECT_EQ(QX120_StopAutoDocHandle(nullptr, 'S'), 0);
    for (const Record &r : TakeAll())
        records.push_back(r);
    for (Record &r : records) {
        QXFreeImage(nullptr, &r.front);
        QXFreeImage(nullptr, &r.back);
    }
    ASSERT_GE(records.size(), 3u);
    EXPECT_LT(records.size(), 40u);
    EXPECT_EQ(records.back().reply, 40);
    EXPECT_EQ(Qx120().lastReply.load(), 40);
    const std::vector<std::string> manifest = Manifest();
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].codeline, manifest.at(i)) << i;
}

TEST_F(Qx120Run, StartArgumentsAreCheckedInOrder) {
    Start();
    struct Case {
        int16_t stamp, validate, codeline, scanMode, clearBlack;
        char side;
        int16_t saveImage;
        const char *base;
        int32_t quality;
        int16_t fileFormat, wait, beep;
        int32_t reply;
    };
    const Case cases[] = {
        {2, 0, 1, 5, 0, 'X', 5, "D", 60, 10, 'W', 0, -39},
        {0, 3, 1, 5, 0, 'X', 5, "D", 60, 10, 'W', 0, -41},
        {0, 0, 7, 5, 0, 'X', 5, "D", 60, 10, 'W', 0, -42},
        {0, 0, 15, 5, 0, 'B', 5, "D", 60, 10, 'W', 0, -33},
        {0, 0, 1, 7, 0, 'X', 5, "D", 60, 10, 'W', 0, -44},
        {0, 0, 1, 5, 3, 'X', 5, "D", 60, 10, 'W', 0, -32},
        {0, 0, 1, 5, 0, 'C', 5, "D", 60, 10, 'W', 0, 13},
        {0, 0, 1, 5, 0, 'Q', 5, "D", 60, 10, 'W', 0, -33},
        {0, 0, 1, 5, 0, 'X', 8, "D", 60, 10, 'W', 0, -67},
        {0, 0, 1, 5, 0, 'X', 4, "", 60, 10, 'W', 0, -49},
        {0, 0, 1, 5, 0, 'X', 4, "D", 1, 10, 'W', 0, -50},
        {0, 0, 1, 5, 0, 'X', 4, "D", 10, 75, 'W', 0, -50},
        {0, 0, 1, 5, 0, 'X', 4, "D", 60, 12, 'W', 0, -51},
        {0, 0, 1, 5, 0, 'X', 5, "D", 60, 10, 'Q', 0, -40},
        {0, 0, 1, 5, 0, 'X', 5, "D", 60, 10, 'W', 2, -45},
        // Everything right but no unit open.
        {0, 0, 1, 5, 0, 'X', 5, "D", 60, 10, 'W', 0, -30},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QX120_AutoDocHandleEx(nullptr, 'T', c.stamp, c.validate, c.codeline, c.scanMode, 0, c.clearBlack,
                                        c.side, c.saveImage, "/tmp", c.base, 0, 0, 0, 0, c.quality, c.fileFormat,
                                        c.wait, c.beep, 0, 1, 0, nullptr, nullptr, nullptr),
                  c.reply)
            << c.reply;
        EXPECT_EQ(Qx120().busy.load(), 0);
    }
    // A stop with a wrong mode clears the busy flag too.
    Qx120().busy.store(1);
    EXPECT_EQ(QX120_StopAutoDocHandle(nullptr, 'X'), -31);
    EXPECT_EQ(Qx120().busy.load(), 0);
}

TEST(Qx120RunNames, FilePrefixesAndImageNames) {
    struct Case {
        const char *dir, *base, *prefix;
    };
    const Case cases[] = {
        {"C:\\scans\\today", "Doc", "C:/scans/today/Doc"},
        {"/tmp/scans/", "Doc", "/tmp/scans/Doc"},
        {"\\\\192.168.1.5\\share\\run", "Doc", "\\\\192.168.1.5\\share/run/Doc"},
        {"\\\\server\\share", "Doc", "//server/share/Doc"},
        {"", "Doc", "Doc"},
    };
    for (const Case &c : cases) {
        char out[260] = {};
        ASSERT_TRUE(Qx120FilePrefix(c.dir, c.base, out, sizeof out)) << c.dir;
        EXPECT_STREQ(out, c.prefix) << c.dir;
    }
    char name[64] = {};
    ASSERT_TRUE(Qx120ImageFileName("/d/Doc", 0, 0, 10, name, sizeof name));
    EXPECT_STREQ(name, "/d/Doc0000FF.JPG");
    ASSERT_TRUE(Qx120ImageFileName("/d/Doc", 1, 1, 10, name, sizeof name));
    EXPECT_STREQ(name, "/d/Doc0001BB.JPG");
    ASSERT_TRUE(Qx120ImageFileName("/d/Doc", 12, 2, 25, name, sizeof name));
    EXPECT_STREQ(name, "/d/Doc0012FN.TIF");
    ASSERT_TRUE(Qx120ImageFileName("/d/Doc", 3, 3, 75, name, sizeof name));
    EXPECT_STREQ(name, "/d/Doc0003BN.PNG");
    EXPECT_FALSE(Qx120ImageFileName("/d/Doc", 3, 0, 12, name, sizeof name));
}

TEST(Qx120RunPrint, CounterTextTakesOneIntegerConversionOnly) {
    struct Case {
        const char *format;
        int32_t number;
        const char *text;
    };
    const Case cases[] = {
        {"No. %04d", 7, "No. 0007"},
        {"%s%n%d", 3, "%s%n3"},
        {"100%% %d", 5, "100% 5"},
        {"%d and %d", 1, "1 and %d"},
        {"plain", 9, "plain"},
        {"%-5d|", 42, "42   |"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Qx120CounterText(c.format, c.number), c.text) << c.format;
    EXPECT_EQ(Qx120CounterText(std::string(200, 'x').c_str(), 1).size(), 151u);
}

// Validate 1 with a counter: each document gets the next number; the
// string sent for the document that the empty feeder never gave is taken
// back, so the next run prints that number again.
TEST_F(Qx120Run, CounterNumbersEachDocumentAndTakesBackTheUnfedOne) {
    Start("documents 3 lines=300\n");
    ASSERT_EQ(QX120_Open(nullptr, nullptr, 'S'), 0);
    ASSERT_EQ(QX120_LoadStringWithCounter(nullptr, 'S', 'N', "No. %04d", 8, 5, 2), 0);
    ASSERT_EQ(QX120_AutoDocHandleEx(nullptr, 'T', 0, 1, 0, 5, 0, 0, 'F', 7, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 'W', 0,
                                    0, 1, 0, nullptr, nullptr, nullptr),
              0);
    std::vector<int32_t> printed;
    for (;;) {
        int32_t nr = 0, counter = 0;
        const int32_t r = QX120_GetDocData(nullptr, 'W', &nr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &counter,
                                           nullptr, nullptr);
        if (r != 0)
            break;
        printed.push_back(counter);
    }
    EXPECT_EQ(printed, (std::vector<int32_t>{5, 7, 9}));
    QX120_WaitReply(nullptr, nullptr);
    EXPECT_EQ(Qx120().print.start, 11);
}

// Codeline type 15: each document's E13B signal decoded with its front
// image; without the decoder the first document's record ends the run.
TEST_F(Qx120Run, CodelinesDecodedFromTheSignal) {
    for (const bool decoder : {true, false}) {
        SCOPED_TRACE(decoder ? "decoder" : "no decoder");
        Start("unit product=QX120/8_01\ndocuments 3 lines=450\n");
        ASSERT_EQ(QX120_Open(nullptr, nullptr, 'S'), 0);
        ASSERT_EQ(Qx120().features.micrSignalAvailable, 1);
        if (!decoder)
            QxLibrariesUnloadAll();
        RunArgs a;
        a.codeline = 15;
        a.numDocument = 3;
        ASSERT_EQ(StartRun(a), 0);
        const std::vector<Record> records = TakeAll();
        QX120_WaitReply(nullptr, nullptr);
        const std::vector<std::string> manifest = Manifest();
        if (decoder) {
            ASSERT_EQ(records.size(), 3u);
            for (size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(records[i].reply, 0) << i;
                EXPECT_EQ(records[i].codeline, manifest.at(i)) << i;
                EXPECT_TRUE(records[i].hadImages) << i;
            }
            EXPECT_EQ(Qx120().infoDoc[static_cast<uint8_t>(records[0].nrDoc)].MicrFont, 8);
        } else {
            ASSERT_FALSE(records.empty());
            EXPECT_EQ(records.back().reply, -17);
        }
        TearDown();
        SetUp();
    }
}

// Each fault of a fed document, at the first, a middle and the last of five:
// every document the unit fed reaches the host once, in order, with its
// images or the reply that says why not; the run ends; once the unit is
// back (an unplugged one when it is plugged in again) a reset and a second
// run on the same open unit take what is left in the feeder.
TEST_F(Qx120Run, EachFaultAtTheStartMiddleAndEndLosesNothing) {
    const struct {
        const char *fault;
        bool recovers;  // the document still arrives whole
    } faults[] = {
        // A stalled image read is not sent again: the document's record says so.
        {"stall=data", false}, {"stall=status", false}, {"garbage", false},
        {"unplug", false},    {"jam", false},          {"double-feed", true},
    };
    auto replug = [] {
        const char *bin = std::getenv("QX_BIN_DIR");
        HMODULE m = LoadLibraryA((std::string(bin != nullptr ? bin : ".") + "/QxSim.dll").c_str());
        auto fn = m != nullptr ? reinterpret_cast<decltype(&QxSimReplug)>(GetProcAddress(m, "QxSimReplug")) : nullptr;
        return fn != nullptr ? fn(0) : -1;
    };
    for (const auto &f : faults) {
        const bool unplug = std::strcmp(f.fault, "unplug") == 0;
        for (int at : {0, 2, 4}) {
            std::string scenario;
            for (int i = 0; i < 5; ++i)
                scenario += std::string("document ") + (i == at ? f.fault : "") + " lines=300\n";
            std::remove(manifest_.c_str());
            Start(scenario);
            const std::string what = std::string(f.fault) + " at " + std::to_string(at + 1);
            ASSERT_EQ(QX120_Open(nullptr, nullptr, 'S'), 0) << what;
            std::vector<Record> records;
            for (int run = 0; run < 2; ++run) {
                if (run == 1 && unplug) {
                    // Off the bus: refused, not hung; back again: usable.
                    EXPECT_NE(QX120_ResetEx(nullptr, 'S', '0'), 0) << what;
                    ASSERT_EQ(replug(), 0) << what;
                }
                if (run == 1)
                    EXPECT_EQ(QX120_ResetEx(nullptr, 'S', '0'), 0) << what;
                RunArgs a;
                a.wait = 'G';
                ASSERT_EQ(StartRun(a), 0) << what << " run " << run + 1;
                const std::vector<Record> got = TakeAll();
                records.insert(records.end(), got.begin(), got.end());
                // The run has ended: nothing more is waiting for the host.
                EXPECT_EQ(Take('G').reply, 10) << what;
                EXPECT_FALSE(got.empty()) << what;
                if (!got.empty())
                    EXPECT_NE(got.back().reply, 0) << what;
            }
            const std::vector<std::string> manifest = Manifest();
            ASSERT_EQ(manifest.size(), 5u) << what;
            // One record per fed document, and the record that ends each run
            // (feeder empty, 1) without a document.
            size_t doc = 0;
            for (const Record &r : records) {
                if (r.reply == 1 && !r.hadImages)
                    continue;
                ASSERT_LT(doc, manifest.size()) << what;
                if (static_cast<int>(doc) == at && !f.recovers) {
                    EXPECT_NE(r.reply, 0) << what;
                    EXPECT_FALSE(r.hadImages) << what;
                } else {
                    EXPECT_TRUE(r.reply == 0 || (r.reply == 7 && static_cast<int>(doc) == at))
                        << what << " document " << doc + 1 << ": " << r.reply;
                    EXPECT_TRUE(r.hadImages) << what << " document " << doc + 1;
                    EXPECT_EQ(r.codeline, manifest[doc]) << what << " document " << doc + 1;
                }
                ++doc;
            }
            EXPECT_EQ(doc, manifest.size()) << what;
            while (Qx120().openCount > 0)
                QX120_Close(nullptr, 'S');
        }
    }
}

// A save that fails (the file's name is taken by a folder, which fails as
// root too) at the first, a middle and the last document: that document's
// record carries the save's reply (-12, JPEG not made), and the document
// already fed behind it still reaches the host whole; every fed document
// has its own record.
TEST_F(Qx120Run, AFailedSaveKeepsTheDocumentFedBehindIt) {
    constexpr int kDocuments = 6;
    constexpr int32_t kJpegNotMade = -12;
    for (int at : {0, 2, kDocuments - 1}) {
        const std::string what = "save fails at " + std::to_string(at + 1);
        std::filesystem::remove_all(dir_ + "/files");
        const std::string folder = dir_ + "/files";
        ASSERT_TRUE(std::filesystem::create_directory(folder)) << what;
        char taken[32];
        std::snprintf(taken, sizeof taken, "/Doc%04dFF.JPG", at);
        ASSERT_TRUE(std::filesystem::create_directory(folder + taken)) << what;
        std::string scenario;
        for (int i = 0; i < kDocuments; ++i)
            scenario += "document lines=300\n";
        std::remove(manifest_.c_str());
        Start(scenario);
        ASSERT_EQ(QX120_Open(nullptr, nullptr, 'S'), 0) << what;
        RunArgs a;
        a.saveImage = 6;
        a.wait = 'G';
        a.folder = folder;
        ASSERT_EQ(StartRun(a), 0) << what;
        std::vector<Record> records;
        for (int i = 0; i < 3 * kDocuments; ++i) {
            const Record r = TakeFreed();
            if (r.reply == 10)
                break;
            records.push_back(r);
        }
        EXPECT_EQ(Take('G').reply, 10) << what;
        const std::vector<std::string> manifest = Manifest();
        // Fed: the documents up to the failed one and the one behind it.
        const size_t fed = static_cast<size_t>(std::min(at + 2, kDocuments));
        ASSERT_EQ(manifest.size(), fed) << what;
        // The last document leaves the feeder empty: its record ends the run.
        ASSERT_EQ(records.size(), fed) << what;
        for (size_t i = 0; i < records.size(); ++i) {
            const Record &r = records[i];
            const bool failed = static_cast<int>(i) == at;
            EXPECT_EQ(r.codeline, manifest[i]) << what << " document " << i + 1;
            EXPECT_EQ(r.reply, failed ? kJpegNotMade : 0) << what << " document " << i + 1;
            if (!failed) {
                EXPECT_TRUE(r.hadImages) << what << " document " << i + 1;
            }
        }
        EXPECT_EQ(Qx120().lastReply.load(), kJpegNotMade) << what;
        while (Qx120().openCount > 0)
            QX120_Close(nullptr, 'S');
    }
}

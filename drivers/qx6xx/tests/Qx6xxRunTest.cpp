// Automatic runs of the QX640 and QX650 against the simulated units:
// codelines against the simulator's manifest, JPEG files read back by
// libjpeg, faults, stop, pockets, the reservation, sort on codeline, the
// synchronous run, QX650 envelopes, and the ring crossed from two threads.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QxApi.h"
#include "Qx6xxFirmware.h"
#include "Qx6xxFront.h"
#include "Qx6xxLink.h"
#include "Qx6xxRun.h"
#include "Qx6xxExports.h"
#include "Qx6xxPrint.h"
#include "Qx6xxRunExports.h"
#include "Qx6xxService.h"
#include "Qx6xxSim.h"
#include "services/QxLibraries.h"
#include "services/QxReservation.h"
#include "services/QxStartup.h"

namespace {

struct Record {
    int32_t reply = 0;
    int32_t nrDoc = 0;
    std::string front, back, codeline;
};

// Every command block the driver writes, for the tests that look at them.
std::mutex g_blocksLock;
std::vector<std::vector<uint8_t>> g_blocks;

void Record_(const uint8_t *bytes, uint32_t length)
{
    std::lock_guard<std::mutex> lock(g_blocksLock);
    g_blocks.emplace_back(bytes, bytes + length);
}

[[maybe_unused]] std::vector<std::vector<uint8_t>> Blocks()
{
    std::lock_guard<std::mutex> lock(g_blocksLock);
    return g_blocks;
}

[[maybe_unused]] bool Starts(const std::vector<uint8_t> &b, std::initializer_list<uint8_t> head)
{
    return b.size() >= head.size() && std::equal(head.begin(), head.end(), b.begin());
}

class Qx6xxRun_ : public Qx6xxRunFixture {
protected:
    Qx6xxRun_() : Qx6xxRunFixture("qx6xx_run") {}
    void SetUp() override
    {
        Qx6xxRunFixture::SetUp();
        {
            std::lock_guard<std::mutex> lock(g_blocksLock);
            g_blocks.clear();
        }
        Qx6xxSetWriteObserver(Record_);
    }
    void TearDown() override
    {
        Qx6xxSetWriteObserver(nullptr);
        Qx6xxRunFixture::TearDown();
    }
    int32_t Start(SHORT saveImage, SHORT sorter = 1, SHORT numDocument = 0, void *callback = nullptr,
                  SHORT fileFormat = 10)
    {
        return QXAutoDocHandle(h_, nullptr, 0, 0, 1, 5, 0, sorter, numDocument, 0, 'X', 0, saveImage, dir_.c_str(),
                               "Doc", 0, 0, 0, 0, 0, 0, fileFormat, 60, 0, 0, 'G', 0, callback, nullptr, nullptr);
    }
    Record Take()
    {
        Record r;
        char front[260] = {}, back[260] = {}, codeline[256] = {};
        HANDLE fi = nullptr, bi = nullptr;
        const auto take = sync_ ? QXGetDocDataSync : QXGetDocData;
        r.reply = take(h_, nullptr, &r.nrDoc, front, back, nullptr, nullptr, &fi, &bi, nullptr, nullptr, nullptr,
                       codeline, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        for (HANDLE i : {fi, bi})
            if (i != nullptr)
                GlobalFree(i);
        r.front = front;
        r.back = back;
        r.codeline = codeline;
        return r;
    }
    // Documents until the run's end (the record with another reply than 0
    // and 7), bounded.
    std::vector<Record> TakeAll(size_t limit = 400)
    {
        std::vector<Record> all;
        while (all.size() < limit) {
            all.push_back(Take());
            if (all.back().reply != 0 && all.back().reply != 7)
                break;
        }
        return all;
    }
    // The documents handed out (every record before the last) are the
    // unit's first documents in order: none lost, none twice.
    void ExpectManifestOrder(const std::vector<Record> &all)
    {
        const std::vector<std::string> m = Manifest();
        ASSERT_LE(all.size() - 1, m.size());
        for (size_t i = 0; i + 1 < all.size(); ++i)
            EXPECT_EQ(NoBlanks(all[i].codeline), m[i]) << "document " << i + 1;
    }
    // Documents taken through the synchronous run's data call.
    bool sync_ = false;
};

// The long runs are a CTest entry of their own (qx6xx_run_long_tests).  The
// soak program of the benchmark build (qx6xx_run_soak) runs them at their
// full lengths; CI runs the same checks on shorter runs.
#ifdef QX6XX_SOAK
constexpr size_t kFileDocs = 50;
constexpr int kSyncSignalDocs = 60;
#else
constexpr size_t kFileDocs = 16;
constexpr int kSyncSignalDocs = 16;
#endif
// The automatic runs decode sixty documents' signals everywhere.
constexpr int kSignalDocs = 60;

// ---- runs with JPEG files -----------------------------------------------------------------

struct UnitCase {
    const char *model;
    const char *unit;
    // Long runs go on the real clock: a virtual clock polled
    // by sleeps outruns a slow (sanitised, loaded) simulator and times the
    // run out.
    bool realClock;
};

class Qx6xxRunUnits : public Qx6xxRun_, public testing::WithParamInterface<UnitCase> {};

TEST_P(Qx6xxRunUnits, ARunWithJpegFilesMatchesTheManifest)
{
    if (!GetParam().realClock)
        VirtualSleeps();
    Connect(GetParam().model, std::string(GetParam().unit) + "\ndocuments " + std::to_string(kFileDocs) + "\n");
    ASSERT_EQ(Start(4), 0);
    const std::vector<Record> all = TakeAll();
    ASSERT_EQ(all.size(), kFileDocs + 1);
    ExpectManifestOrder(all);
    for (size_t i = 0; i < kFileDocs; ++i) {
        char want[32];
        std::snprintf(want, sizeof want, "/Doc%04zuFF.JPG", i);
        EXPECT_EQ(all[i].front, dir_ + want);
        EXPECT_EQ(all[i].reply, 0);
        EXPECT_EQ(all[i].nrDoc, static_cast<int32_t>(i + 1));
    }
    EXPECT_EQ(all.back().reply, 1) << "the end of the feeder";
    char last[2][32], beyond[32];
    std::snprintf(last[0], sizeof last[0], "/Doc%04zuFF.JPG", kFileDocs - 1);
    std::snprintf(last[1], sizeof last[1], "/Doc%04zuBB.JPG", kFileDocs - 1);
    std::snprintf(beyond, sizeof beyond, "/Doc%04zuFF.JPG", kFileDocs);
    for (const char *name : {"/Doc0000FF.JPG", "/Doc0000BB.JPG", static_cast<const char *>(last[0]),
                             static_cast<const char *>(last[1])}) {
        const auto size = JpegSize(dir_ + name);
        EXPECT_GT(size.first, 1000) << name;
        EXPECT_GT(size.second, 800) << name;
    }
    EXPECT_EQ(JpegSize(dir_ + beyond).first, 0);
}

INSTANTIATE_TEST_SUITE_P(Units, Qx6xxRunUnits,
                         testing::Values(UnitCase{"QX640", "", true}, UnitCase{"QX650", "", true},
                                         UnitCase{"QX640", "unit \"vendor=D.V.K.  QX640\" firmware=1.05 config=3B030000",
                                                  true}));

// ---- codeline types 15 and 16: the MICR signal decoded with the front ------------------------

struct SignalCase {
    const char *model;
    SHORT codeline;
    bool sync;  // the synchronous run, stepped by the data calls
};

class Qx6xxRunSignals : public Qx6xxRun_, public testing::WithParamInterface<SignalCase> {};

TEST_P(Qx6xxRunSignals, DocumentsDecodedMatchTheManifest)
{
    const SignalCase c = GetParam();
    CaricamentoLibrerie();
    ASSERT_NE(QxLibraryEntry(QxLib::InkSigRead, "MICR_Decode"), nullptr);
    const int docs = c.sync ? kSyncSignalDocs : kSignalDocs;
    std::string scenario;
    if (c.codeline == 16) {
        // The unit parses no CMC7 codeline: the text can only come from the
        // decoder.  Figures only, each document its own, short enough for
        // the unit's CMC7 signal (1024 samples).
        for (int i = 0; i < docs; ++i)
            scenario += "document cmc7 lines=900 codeline=\"" + std::to_string(31415 + 97 * i) + "\"\n";
    } else {
        scenario = "documents " + std::to_string(docs) + " lines=900 e13b\n";
    }
    Connect(c.model, scenario);
    sync_ = c.sync;
    const auto start = c.sync ? QXAutoDocHandleVBSync : QXAutoDocHandle;
    ASSERT_EQ(start(h_, nullptr, 0, 0, c.codeline, 5, 0, 1, 0, 0, 'X', 0, 5, dir_.c_str(), "Doc", 0, 0, 0, 0, 0, 0, 10,
                    60, 0, 0, 'G', 0, nullptr, nullptr, nullptr),
              0);
    const std::vector<Record> all = TakeAll();
    ASSERT_EQ(all.size(), static_cast<size_t>(docs) + 1);
    for (size_t i = 0; i + 1 < all.size(); ++i)
        EXPECT_EQ(all[i].nrDoc, static_cast<int32_t>(i + 1));
    ExpectManifestOrder(all);
    EXPECT_EQ(all.back().reply, 1);
    // Every document's signal went to its own record: one read per
    // document.  A QX650 has no signal decoding: its run reads type 1.
    int signals = 0;
    for (const auto &b : Blocks())
        if (b.size() == 16 && b[0] == 0x28 && b[1] == (c.codeline == 15 ? 241 : 246))
            ++signals;
    if (std::string(c.model) == "QX640") {
        EXPECT_GE(signals, docs);
    } else {
        EXPECT_EQ(signals, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, Qx6xxRunSignals,
                         testing::Values(SignalCase{"QX640", 15, false}, SignalCase{"QX650", 15, false},
                                         SignalCase{"QX640", 16, false}, SignalCase{"QX650", 16, false},
                                         SignalCase{"QX640", 15, true}, SignalCase{"QX650", 15, true},
                                         SignalCase{"QX640", 16, true}, SignalCase{"QX650", 16, true}),
                         [](const auto &p) {
                             return std::string(p.param.model) + "_" + std::to_string(p.param.codeline) +
                                    (p.param.sync ? "_sync" : "");
                         });

// ---- slow host and faults ---------------------------------------------------------------------

struct FaultCase {
    const char *name;
    const char *fault;  // the document option at document 101
    int32_t lastReply;  // 0: the run goes on to the feeder's end
};

class Qx6xxRunFaults : public Qx6xxRun_, public testing::WithParamInterface<FaultCase> {};

TEST_P(Qx6xxRunFaults, ThreeHundredDocumentsForASlowHost)
{
    VirtualSleeps();
    const FaultCase c = GetParam();
    // Short documents: three hundred of them render quickly.
    std::string scenario = "documents 100 lines=300\n";
    if (c.fault[0] != 0)
        scenario += std::string("document lines=300 ") + c.fault + "\ndocuments 199 lines=300\n";
    else
        scenario += "documents 200 lines=300\n";
    Connect("QX640", scenario);
    ASSERT_EQ(Start(5), 0);
    std::vector<Record> all;
    while (all.size() < 400) {
        // A slow host: the run fills the ring while it dawdles.
        if (all.size() % 50 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        all.push_back(Take());
        if (all.back().reply != 0 && all.back().reply != 7)
            break;
    }
    ExpectManifestOrder(all);
    if (c.lastReply == 0) {
        EXPECT_EQ(all.size(), 301u);
        EXPECT_EQ(all.back().reply, 1);
    } else {
        EXPECT_EQ(all.back().reply, c.lastReply);
    }
    if (std::string(c.fault) == "double-feed") {
        ASSERT_GT(all.size(), 101u);
        EXPECT_EQ(all[100].reply, 7) << "the double feed is the 101st document's";
        EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Record &r) { return r.reply == 7; }), 1);
    }
    for (size_t i = 0; i + 1 < all.size(); ++i)
        EXPECT_EQ(all[i].nrDoc, static_cast<int32_t>(i + 1));
}

INSTANTIATE_TEST_SUITE_P(Faults, Qx6xxRunFaults,
                         testing::Values(FaultCase{"clean", "", 0}, FaultCase{"jam", "jam", -7},
                                         FaultCase{"double", "double-feed", 0},
                                         FaultCase{"stall", "stall=data", 0}),
                         [](const auto &p) { return std::string(p.param.name); });

// ---- stop, pockets, reservation ------------------------------------------------------------------

TEST_F(Qx6xxRun_, AStopAfterTenDocumentsEndsWithFortyAfterTheLastRead)
{
    Connect("QX640", "documents 40\n");
    ASSERT_EQ(Start(5), 0);
    std::vector<Record> all;
    for (int i = 0; i < 10; ++i)
        all.push_back(Take());
    EXPECT_EQ(QXStopAutoDocHandle(h_, nullptr), 0);
    while (all.size() < 60) {
        all.push_back(Take());
        if (all.back().reply != 0)
            break;
    }
    ExpectManifestOrder(all);
    EXPECT_EQ(all.back().reply, 40);
    EXPECT_GE(all.size(), 11u);
    EXPECT_LE(all.size(), 15u) << "only the documents under way after the stop";
}

TEST_F(Qx6xxRun_, SorterFourMovesToPocketTwoThenEndsWhenBothAreFull)
{
    Connect("QX640", "unit pocket1=3 pocket2=2\ndocuments 20\n");
    ASSERT_EQ(Start(5, 4), 0);
    const std::vector<Record> all = TakeAll();
    EXPECT_EQ(all.back().reply, 37);
    ExpectManifestOrder(all);
    bool pocket2 = false;
    for (const auto &b : Blocks())
        if (b.size() == 9 && b[0] == 0x24 && (b[2] & 0x40) != 0)
            pocket2 = true;
    EXPECT_TRUE(pocket2) << "documents fed to pocket 2";
}

TEST_F(Qx6xxRun_, AReservationHeldElsewhereAnswersMinus80AndStartsNothing)
{
    Connect("QX640", "documents 3\n");
    HANDLE other = QxOpenReservationEvent(kQx6xxReservationGuid);
    ASSERT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);
    EXPECT_EQ(Start(5), -80);
    SetEvent(other);
    CloseHandle(other);
    EXPECT_EQ(Qx6xxRun().worker.active.load(), 0);
    EXPECT_EQ(Qx6xx().busy.load(), 0);
    // The next start runs.
    ASSERT_EQ(Start(5), 0);
    EXPECT_EQ(TakeAll().size(), 4u);
}

TEST_F(Qx6xxRun_, AUnitBelowFirmwareFourThatSendsNoDataEndsAfterThirtySeconds)
{
    VirtualSleeps();
    Connect("QX640", "unit firmware=3.00\ndocuments 2\ndocument lost\ndocuments 3\n");
    const DWORD start = GetTickCount();
    ASSERT_EQ(Start(5), 0);
    // Only the feeding loop's own polls may move the virtual clock on: the
    // host waits in real time for the run to end before taking anything,
    // so that its waits cannot age the run while the loop reads a document.
    for (int i = 0; i < 60000 && Qx6xxRun().worker.active.load() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Qx6xxRun().worker.active.load(), 0);
    const std::vector<Record> all = TakeAll();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.back().reply, -14);
    EXPECT_GE(GetTickCount() - start, kQx6xxNoDataMs);
}

// ---- sort on codeline ------------------------------------------------------------------------------

struct SortSeen {
    std::mutex lock;
    std::vector<InfoCodeline_Qx6xx> calls;
    int wide = 0;
    int lateDoc = 0;  // the call-back of this document takes 2 s
} g_sort;

void SortCallback(void *p)
{
    auto *info = static_cast<InfoCodeline_Qx6xx *>(p);
    {
        std::lock_guard<std::mutex> lock(g_sort.lock);
        g_sort.calls.push_back(*info);
    }
    if (info->NrDoc == g_sort.lateDoc)
        Sleep(2000);
    info->Sorter = info->NrDoc % 2 == 0 ? 2 : 1;
    std::snprintf(info->StringToPrint, sizeof info->StringToPrint, "DOC%d", info->NrDoc);
    info->FormatString = 'B';
}

void WideCallback(void *)
{
    std::lock_guard<std::mutex> lock(g_sort.lock);
    ++g_sort.wide;
}

TEST_F(Qx6xxRun_, SortRunCallsBackPerDocumentAndSortsBeforeThePockets)
{
    g_sort.calls.clear();
    g_sort.lateDoc = 0;
    Connect("QX640", "documents 6\n");
    ASSERT_EQ(Start(5, 7, 0, reinterpret_cast<void *>(SortCallback)), 0);
    const std::vector<Record> all = TakeAll();
    ASSERT_EQ(all.size(), 7u);
    ExpectManifestOrder(all);
    const std::vector<std::string> m = Manifest();
    ASSERT_EQ(g_sort.calls.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(g_sort.calls[i].Size, 356);
        EXPECT_EQ(g_sort.calls[i].NrDoc, static_cast<int32_t>(i + 1));
        EXPECT_EQ(NoBlanks(g_sort.calls[i].Codeline), m[i]);
        EXPECT_EQ(g_sort.calls[i].LenCodeline, static_cast<int16_t>(std::strlen(g_sort.calls[i].Codeline)));
    }
    // Each sort goes out before its document's closing read (its pockets).
    int sorts = 0, closings = 0;
    for (const auto &b : Blocks()) {
        if (Starts(b, {0x24, 0x02, 0x80})) {
            ++sorts;
            EXPECT_GT(sorts, closings) << "sort " << sorts << " after its document reached the pockets";
            const std::vector<uint8_t> want = {0x24, 0x02, 0x80, static_cast<uint8_t>(sorts % 2 == 0 ? 1 : 0), '1',
                                               'D', 'O', 'C', static_cast<uint8_t>('0' + sorts), 0};
            EXPECT_EQ(b, want);
        }
        if (b.size() == 16 && b[0] == 0x28 && b[1] == 0x00 && (b[3] & 0x12) == 0x12)
            ++closings;
    }
    EXPECT_EQ(sorts, 6);
}

// Sorting goes by the unit's own codeline: types 15 and 16, which a QX640/6
// from firmware 4.01 decodes from the MICR signal, are refused for a sort
// run there, automatic or synchronous (the driver's -53, -47 through the
// API's reply map); a unit without the signal decoding reads them as type 1
// and sorts.
TEST_F(Qx6xxRun_, SortRunsOnTheSignalTypes)
{
    void *callback = reinterpret_cast<void *>(SortCallback);
    for (const auto start : {QXAutoDocHandle, QXAutoDocHandleVBSync})
        for (SHORT type : {15, 16}) {
            SCOPED_TRACE(type);
            Connect("QX640", "documents 2\n");
            EXPECT_EQ(start(h_, nullptr, 0, 0, type, 5, 0, 7, 0, 0, 'X', 0, 5, dir_.c_str(), "Doc", 0, 0, 0, 0, 0, 0,
                            10, 60, 0, 0, 'G', 0, callback, nullptr, nullptr),
                      -47);
            QXDisconnect(h_, nullptr);
        }
    g_sort.calls.clear();
    g_sort.lateDoc = 0;
    Connect("QX650", "documents 3\n");
    ASSERT_EQ(QXAutoDocHandle(h_, nullptr, 0, 0, 16, 5, 0, 7, 0, 0, 'X', 0, 5, dir_.c_str(), "Doc", 0, 0, 0, 0, 0, 0,
                              10, 60, 0, 0, 'G', 0, callback, nullptr, nullptr),
              0);
    const std::vector<Record> all = TakeAll();
    ASSERT_EQ(all.size(), 4u);
    ExpectManifestOrder(all);
    const std::vector<std::string> m = Manifest();
    ASSERT_EQ(g_sort.calls.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(NoBlanks(g_sort.calls[i].Codeline), m[i]);
    for (const auto &b : Blocks())
        EXPECT_FALSE(b.size() == 16 && b[0] == 0x28 && (b[1] == 241 || b[1] == 246)) << "no signal read";
}

TEST_F(Qx6xxRun_, ALateSortIsHeldBackAndNotSent)
{
    g_sort.calls.clear();
    g_sort.lateDoc = 2;
    Connect("QX640", "unit sort-late=1000\ndocuments 4\n");
    ASSERT_EQ(Start(5, 7, 0, reinterpret_cast<void *>(SortCallback)), 0);
    const std::vector<Record> all = TakeAll();
    ASSERT_EQ(all.size(), 5u);
    int sorts = 0;
    for (const auto &b : Blocks())
        if (Starts(b, {0x24, 0x02, 0x80})) {
            ++sorts;
            EXPECT_NE(b[8], '2') << "document 2's sort came too late";
        }
    EXPECT_EQ(sorts, 3);
    EXPECT_EQ(Qx6xxRun().pendingSort.NrDoc, 2);
}

TEST_F(Qx6xxRun_, WithBothCallBacksOnlyTheEightBitOneRuns)
{
    g_sort.calls.clear();
    g_sort.wide = 0;
    g_sort.lateDoc = 0;
    Connect("QX640", "documents 1\n");
    Qx6xxRunState &run = Qx6xxRun();
    run.params = Qx6xxRunParams{};
    run.params.CodeLine = 0;
    run.params.SortCallback = SortCallback;
    run.params.SortCallbackWide = WideCallback;
    run.codelineIndex = 0;
    ReadCodelineAndSort_Qx6xx(1);
    EXPECT_EQ(g_sort.calls.size(), 1u);
    EXPECT_EQ(g_sort.wide, 0);
}

// ---- the synchronous run ----------------------------------------------------------------------------

TEST_F(Qx6xxRun_, SynchronousRunOfThreeDocumentsThenOne)
{
    Connect("QX640", "documents 3\n");
    ASSERT_EQ(QXAutoDocHandleVBSync(h_, nullptr, 0, 0, 1, 5, 0, 1, 0, 0, 'X', 0, 5, dir_.c_str(), "Doc", 0, 0, 0, 0,
                                    0, 0, 10, 60, 0, 0, 'G', 0, nullptr, nullptr, nullptr),
              0);
    auto feeder = Qx6xxSim::Entry<int (*)(int)>("QxSimFeederCount");
    ASSERT_NE(feeder, nullptr);
    // 'G' hands out what is there and never moves the run.
    char codeline[256] = {};
    EXPECT_EQ(QX6xx_GetDocDataSync(nullptr, 'G', nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, codeline, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              10);
    EXPECT_EQ(feeder(0), 3);
    const std::vector<std::string> m;
    std::vector<int32_t> replies;
    std::vector<std::string> codelines;
    for (int i = 0; i < 4; ++i) {
        int32_t nr = 0;
        HANDLE f = nullptr;
        char cl[256] = {};
        replies.push_back(QXGetDocDataSync(h_, nullptr, &nr, nullptr, nullptr, nullptr, nullptr, &f, nullptr, nullptr,
                                           nullptr, nullptr, cl, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        codelines.push_back(NoBlanks(cl));
        if (i < 3) {
            EXPECT_EQ(nr, i + 1) << "numbered once per document";
        }
        if (f != nullptr)
            GlobalFree(f);
    }
    EXPECT_EQ(replies, (std::vector<int32_t>{0, 0, 0, 1}));
    const std::vector<std::string> manifest = Manifest();
    ASSERT_EQ(manifest.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(codelines[i], manifest[i]);
}

// ---- QX650 envelopes -------------------------------------------------------------------------------

std::vector<int> EnvelopeStates()
{
    std::vector<int> states;
    for (const auto &b : Blocks())
        if (b.size() == 6 && Starts(b, {0x24, 0x10, 0x10}))
            states.push_back(b[3]);
    return states;
}

int32_t StartEnvelopes(SHORT sorter, void *callback)
{
    return QX6xx_AutoDocHandleEx(nullptr, 'T', 0, 0, 0, 1, 5, sorter, 0, 0, 'X', 0, 4, 5, nullptr, nullptr, 0, 0, 0,
                                 0, 0, 0, 0, 'G', 0, 0, 0, callback, nullptr, nullptr);
}

int32_t TakeDriver(int32_t *nr)
{
    HANDLE f = nullptr, b = nullptr;
    const int32_t reply = QX6xx_GetDocData(nullptr, 'W', nullptr, nullptr, nullptr, nullptr, &f, &b, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nr, nullptr, 0);
    for (HANDLE i : {f, b})
        if (i != nullptr)
            GlobalFree(i);
    return reply;
}

TEST_F(Qx6xxRun_, EnvelopeRunSendsStateThreeOnTheSquareAndStopsWithoutIt)
{
    Connect("QX650", "document hole\ndocument\ndocument no-hole\ndocuments 3\n");
    ASSERT_EQ(StartEnvelopes(1, nullptr), 0);
    std::vector<int32_t> replies;
    for (int i = 0; i < 6; ++i) {
        int32_t nr = 0;
        replies.push_back(TakeDriver(&nr));
        if (replies.back() != 0)
            break;
    }
    EXPECT_EQ(replies, (std::vector<int32_t>{0, 0, 18}));
    EXPECT_EQ(EnvelopeStates(), (std::vector<int>{1, 3, 2}));
    int32_t reply = 0;
    Wait_Qx6xx(nullptr, &reply);
}

TEST_F(Qx6xxRun_, EnvelopeSortRunSendsTheHeldBackSortWithStateThree)
{
    g_sort.calls.clear();
    g_sort.lateDoc = 0;
    Connect("QX650", "document hole\ndocuments 2\n");
    ASSERT_EQ(StartEnvelopes(7, reinterpret_cast<void *>(SortCallback)), 0);
    std::vector<int32_t> replies;
    for (int i = 0; i < 6; ++i) {
        int32_t nr = 0;
        replies.push_back(TakeDriver(&nr));
        if (replies.back() != 0)
            break;
    }
    EXPECT_EQ(replies, (std::vector<int32_t>{0, 0, 0, 1}));
    EXPECT_EQ(EnvelopeStates(), (std::vector<int>{1, 3}));
    // State 3, then the first envelope's sort, which the unit held back.
    int state3 = -1, sort1 = -1, i = 0;
    for (const auto &b : Blocks()) {
        if (b.size() == 6 && Starts(b, {0x24, 0x10, 0x10, 0x03}))
            state3 = i;
        if (Starts(b, {0x24, 0x02, 0x80, 0x00, '1', 'D', 'O', 'C', '1'}) && sort1 < 0)
            sort1 = i;
        ++i;
    }
    EXPECT_GE(state3, 0);
    EXPECT_GT(sort1, state3);
    int32_t reply = 0;
    Wait_Qx6xx(nullptr, &reply);
}

// An ordinary run switches envelope handling off: the unit then asks for
// no hole check, and an envelope goes through as a document.
TEST_F(Qx6xxRun_, AnOrdinaryQx650RunChecksNoHoles)
{
    Connect("QX650", "document hole\ndocument no-hole\ndocuments 2\n");
    ASSERT_EQ(Start(5), 0);
    const std::vector<Record> all = TakeAll();
    ASSERT_EQ(all.size(), 5u);
    ExpectManifestOrder(all);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(all[i].reply, 0) << "document " << i + 1;
    EXPECT_EQ(all.back().reply, 1);
    EXPECT_EQ(EnvelopeStates(), (std::vector<int>{0})) << "handling off, no answer to a check";
}

// ---- unit settings ------------------------------------------------------------------------------------

TEST_F(Qx6xxRun_, DoubleFeedSettingBytes)
{
    Connect("QX640", "documents 1\n");
    struct Case {
        int32_t type, value, docMin, docMax;
        std::vector<uint8_t> sensor, mode;
    } cases[] = {
        {0, 40, 80, 200, {0x24, 0x10, 0x0B, 0x28, 0x00, 0xD6, 0x00, 0x0A, 0x00}, {0x24, 0x10, 0x20, 0x00, 0x00, 0x00}},
        {1, 40, 80, 240, {0x24, 0x10, 0x0B, 0x28, 0x00, 0xF0, 0x00, 0x0A, 0x00}, {0x24, 0x10, 0x20, 0x01, 0x00, 0x00}},
        {7, 40, 200, 200, {0x24, 0x10, 0x0B, 0xFF, 0xFF, 0xD6, 0x00, 0xA4, 0x00}, {0x24, 0x10, 0x20, 0x02, 0x00, 0x00}},
    };
    for (const Case &c : cases) {
        {
            std::lock_guard<std::mutex> lock(g_blocksLock);
            g_blocks.clear();
        }
        EXPECT_EQ(QX6xx_ConfigDoubleLeafingAndDocLength(nullptr, c.type, c.value, c.docMin, c.docMax), 0);
        const auto b = Blocks();
        ASSERT_EQ(b.size(), 2u);
        EXPECT_EQ(b[0], c.sensor) << "type " << c.type;
        EXPECT_EQ(b[1], c.mode) << "type " << c.type;
    }
    // Refused before the unit is touched.
    EXPECT_EQ(QX6xx_ConfigDoubleLeafingAndDocLength(nullptr, 2, 40, 80, 200), -30);
    EXPECT_EQ(QX6xx_ConfigDoubleLeafingAndDocLength(nullptr, 0, 101, 80, 200), -72);
    EXPECT_EQ(QX6xx_ConfigDoubleLeafingAndDocLength(nullptr, 0, 40, 210, 200), -96);
    EXPECT_EQ(QX6xx_DoubleLeafingSensibility(nullptr, 11, 7), -72);
    EXPECT_EQ(QX6xx_DoubleLeafingSensibility(nullptr, 10, 3), -30);
}

TEST_F(Qx6xxRun_, BeltTestReadsWholeBlocksThatFitTheBuffer)
{
    Connect("QX640", "documents 1\n");
    std::vector<uint8_t> small(1000, 0xEE);
    uint32_t length = 1000;
    EXPECT_EQ(QX640usbTestCinghia(nullptr, small.data(), &length), 0);
    EXPECT_EQ(length, 512u);
    EXPECT_EQ(small[600], 0xEE) << "nothing past the bytes read";
    std::vector<uint8_t> large(8192, 0);
    length = 8192;
    EXPECT_EQ(QX640usbTestCinghia(nullptr, large.data(), &length), 0);
    EXPECT_EQ(length, 4096u);
    bool start = false;
    for (const auto &b : Blocks())
        if (b == std::vector<uint8_t>{0x23, 0x20, 0x07, 0x00, 0x00, 0x00})
            start = true;
    EXPECT_TRUE(start);
}

TEST_F(Qx6xxRun_, SorterCriteriaKeepTheEarlierEntriesBeyondTheCount)
{
    Connect("QX640", "documents 1\n");
    uint8_t five[5][24] = {};
    for (int k = 0; k < 5; ++k) {
        five[k][0] = static_cast<uint8_t>(k + 1);
        std::snprintf(reinterpret_cast<char *>(five[k] + 3), 10, "A%d", k);
        five[k][23] = static_cast<uint8_t>(k % 2 + 1);
    }
    EXPECT_EQ(QX6xx_SetSorterCriteria(nullptr, 'S', &five[0][0], 6), -59);
    ASSERT_EQ(QX6xx_SetSorterCriteria(nullptr, 'S', &five[0][0], 5), 0);
    uint8_t two[2][24] = {};
    two[0][0] = 9;
    two[1][0] = 8;
    {
        std::lock_guard<std::mutex> lock(g_blocksLock);
        g_blocks.clear();
    }
    ASSERT_EQ(QX6xx_SetSorterCriteria(nullptr, 'S', &two[0][0], 2), 0);
    const auto b = Blocks();
    ASSERT_FALSE(b.empty());
    const std::vector<uint8_t> &c = b.front();
    ASSERT_EQ(c.size(), 128u);  // 0x24 and the 127-byte block
    EXPECT_EQ(c[1], 0x10);
    EXPECT_EQ(c[2], 0x08);
    EXPECT_EQ(c[3], 9);
    EXPECT_EQ(c[3 + 24], 8);
    for (int k = 2; k < 5; ++k) {
        EXPECT_EQ(c[3 + 24 * k], k + 1) << "entry " << k + 1 << " of the earlier call";
        EXPECT_EQ(c[3 + 24 * k + 3], 'A');
        EXPECT_EQ(c[3 + 24 * k + 23], k % 2 + 1);
    }
    EXPECT_EQ(c[127], 0);
}

// ---- print strings ------------------------------------------------------------------------------------

TEST_F(Qx6xxRun_, ACounterStringIsPrintedOnEveryEndorsedDocument)
{
    Connect("QX640", "documents 3\n");
    // A plain string goes at once: font code translated, the text, a NUL.
    EXPECT_EQ(QX600_LoadString(nullptr, 'S', 'B', 2, "ok"), 0);
    EXPECT_TRUE(Starts(Blocks()[Blocks().size() - 2], {0x24, 0x02, '1', 'o', 'k', 0x00}) ||
                Starts(Blocks().back(), {0x24, 0x02, '1', 'o', 'k', 0x00}));
    EXPECT_EQ(QX600_LoadString(nullptr, 'S', 'Z', 2, "ok"), -38);
    // The counter is substituted by the driver: "%s" in the text stays text.
    ASSERT_EQ(QX6xx_LoadStringWithCounter(nullptr, 'S', 'N', "No %04d %s 100%%", 5, 2), 0);
    {
        std::lock_guard<std::mutex> lock(g_blocksLock);
        g_blocks.clear();
    }
    ASSERT_EQ(QX6xx_AutoDocHandleEx(nullptr, 'T', 0, 0, 1, 1, 5, 1, 0, 0, 'X', 0, 0, 5, nullptr, nullptr, 0, 0, 0, 0,
                                    0, 0, 0, 'G', 0, 0, 0, nullptr, nullptr, nullptr),
              0);
    std::vector<int32_t> printed;
    for (int i = 0; i < 4; ++i) {
        int32_t nr = 0, counter = 0;
        HANDLE f = nullptr, b = nullptr;
        const int32_t reply = QX6xx_GetDocData(nullptr, 'W', nullptr, nullptr, nullptr, nullptr, &f, &b, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &counter, &nr,
                                               nullptr, 0);
        for (HANDLE h : {f, b})
            if (h != nullptr)
                GlobalFree(h);
        if (reply != 0)
            break;
        printed.push_back(counter);
    }
    int32_t reply = 0;
    Wait_Qx6xx(nullptr, &reply);
    EXPECT_EQ(printed, (std::vector<int32_t>{5, 7, 9}));
    std::vector<std::string> strings;
    for (const auto &b : Blocks())
        if (Starts(b, {0x24, 0x02, '0'}))
            strings.emplace_back(reinterpret_cast<const char *>(b.data() + 3));
    ASSERT_GE(strings.size(), 3u);
    EXPECT_EQ(strings[0], "No 0005 %s 100%");
    EXPECT_EQ(strings[2], "No 0009 %s 100%");
    EXPECT_EQ(Qx6xxPrintString().StartNumber, 11) << "strings of feeds that found no document step back";
}

// Pixels of an 8-bit image with exactly one grey level.
int CountGrey(HANDLE image, uint8_t grey)
{
    const auto *h = static_cast<const BITMAPINFOHEADER *>(image);
    if (h == nullptr || h->biBitCount != 8)
        return -1;
    const size_t stride = (static_cast<size_t>(h->biWidth) + 3) & ~size_t{3};
    const uint8_t *px = static_cast<const uint8_t *>(image) + sizeof(BITMAPINFOHEADER) + 1024;
    int n = 0;
    for (size_t i = 0; i < stride * static_cast<size_t>(std::abs(h->biHeight)); ++i)
        n += px[i] == grey;
    return n;
}

TEST_F(Qx6xxRun_, ADigitalEndorsementIsDrawnOnItsSideOfEndorsedDocuments)
{
    Connect("QX640", "documents 2\n");
    constexpr uint8_t kGrey = 61;
    ASSERT_EQ(QX6xx_LoadDigitalStringWithCounter(nullptr, 'F', "MMMMMMMM", 8, 1, 1, "Sans", 30, 1, 0, 0, kGrey, 0,
                                                 20.0f, 20.0f),
              0);
    // Validate 2 draws it, any other value does not.
    for (int16_t validate : {2, 0}) {
        SCOPED_TRACE(validate);
        ASSERT_EQ(QX6xx_AutoDocHandleEx(nullptr, 'T', 0, 0, validate, 1, 5, 1, 1, 0, 'X', 0, 0, 5, nullptr, nullptr, 0,
                                        0, 0, 0, 0, 0, 0, 'G', 0, 0, 0, nullptr, nullptr, nullptr),
                  0);
        HANDLE f = nullptr, b = nullptr;
        const int32_t reply = QX6xx_GetDocData(nullptr, 'W', nullptr, nullptr, nullptr, nullptr, &f, &b, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, 0);
        EXPECT_EQ(reply, 0);
        const int front = CountGrey(f, kGrey), rear = CountGrey(b, kGrey);
        if (validate == 2) {
            EXPECT_GT(front, 1000);
            EXPECT_LT(rear, 100) << "the rear is not endorsed";
        } else {
            EXPECT_LT(front, 100);
        }
        for (HANDLE h : {f, b})
            if (h != nullptr)
                GlobalFree(h);
        int32_t last = 0;
        Wait_Qx6xx(nullptr, &last);
    }
}

// ---- older exports ------------------------------------------------------------------------------------

TEST_F(Qx6xxRun_, OlderExportsTranslateTheirValues)
{
    Connect("QX640", "documents 5\n");
    // Scan mode 0 feeds with 3 and 7 with 5 (low byte of the option word).
    const struct {
        int16_t old;
        uint8_t modeBits;
    } modes[] = {{0, 0x60}, {7, 0x80}};
    for (const auto &m : modes) {
        {
            std::lock_guard<std::mutex> lock(g_blocksLock);
            g_blocks.clear();
        }
        ASSERT_EQ(QX6xx_DocHandle(nullptr, 'S', 0, 0, 0, 0, 1, 'X', m.old, 0, 'W', 0, nullptr, nullptr), 0);
        HANDLE f = nullptr, b = nullptr;
        EXPECT_EQ(QX6xx_ReadImage(nullptr, 'S', 12, 'X', 0, &f, &b, nullptr, nullptr), 0) << "clear-black 12 is 1";
        for (HANDLE i : {f, b})
            if (i != nullptr)
                GlobalFree(i);
        bool seen = false;
        for (const auto &blk : Blocks())
            if (blk.size() == 9 && blk[0] == 0x24 && (blk[1] & 0xE0) == m.modeBits)
                seen = true;
        EXPECT_TRUE(seen) << "scan mode " << m.old;
    }
    HANDLE none = nullptr;
    EXPECT_EQ(QX600_FreeImage(nullptr, &none), -16);
    HANDLE image = GlobalAlloc(GPTR, 64);
    EXPECT_EQ(QX600_SaveJPEG(nullptr, 'S', image, 1, "/tmp/x.jpg"), -34);
    EXPECT_EQ(QX600_SaveJPEG(nullptr, 'S', image, 256, "/tmp/x.jpg"), -34);
    EXPECT_EQ(QX600_SaveJPEG(nullptr, 'X', image, 60, "/tmp/x.jpg"), -36);
    HANDLE out = nullptr;
    EXPECT_EQ(QX6xx_ImageBrightness(nullptr, 'S', image, 1001, &out), -81);
    EXPECT_EQ(QX6xx_ImageContrast(nullptr, 'S', nullptr, 1000, &out), -29);
    EXPECT_EQ(QX600_FreeImage(nullptr, &image), 0);
    EXPECT_EQ(image, nullptr);
}

// ---- threads --------------------------------------------------------------------------------------------

// The host polls the ring without waiting ('G') while the run thread and
// the image thread fill it, and a third thread asks the run to stop.
TEST_F(Qx6xxRun_, TheRingCrossedFromTheHostWhileTheRunFillsIt)
{
    Connect("QX640", "documents 30\n");
    ASSERT_EQ(Start(5), 0);
    std::atomic<int> taken{0};
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        while (taken.load() < 10 && !done.load())
            std::this_thread::yield();
        StopAutoDocHandle_Qx6xx(nullptr);
    });
    std::vector<int32_t> replies;
    for (int guard = 0; guard < 2000000; ++guard) {
        HANDLE f = nullptr, b = nullptr;
        int32_t nr = 0;
        const int32_t reply = QX6xx_GetDocData(nullptr, 'G', nullptr, nullptr, nullptr, nullptr, &f, &b, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &nr,
                                               nullptr, 0);
        for (HANDLE i : {f, b})
            if (i != nullptr)
                GlobalFree(i);
        if (reply == 10 && Qx6xxRun().worker.active.load() == 1) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        replies.push_back(reply);
        taken.store(static_cast<int>(replies.size()));
        if (reply != 0)
            break;
    }
    done.store(true);
    stopper.join();
    int32_t reply = 0;
    Wait_Qx6xx(nullptr, &reply);
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back(), 20);
    EXPECT_GE(replies.size(), 11u);
}

// The driver's own starts: the run on its thread, or posted to the loop
// window (the VB form); 'T' leaves the run's reply for QX600_Wait.
int32_t StartDirect(bool posted, int16_t numDocument)
{
    const auto start = posted ? QX6xx_AutoDocHandleVBEx : AutoDocHandle_Qx6xx;
    return start(nullptr, 'T', 0, 0, 0, 1, 5, 1, numDocument, 0, 'X', 0, 0, 5, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0,
                 'G', 0, 0, 0, nullptr, nullptr, nullptr);
}

// One record through the driver's data call ('G' polls, 'W' waits); its
// images freed.
int32_t TakeDirect(char mode, int32_t *nrDoc)
{
    HANDLE f = nullptr, b = nullptr;
    const int32_t reply = QX6xx_GetDocData(nullptr, mode, nullptr, nullptr, nullptr, nullptr, &f, &b, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nrDoc, nullptr, 0);
    for (HANDLE i : {f, b})
        if (i != nullptr)
            GlobalFree(i);
    return reply;
}

// Every record of a run taken by polls, up to the first answer that is
// not a document (no document once the run is over, or its end record).
std::vector<std::pair<int32_t, int32_t>> PollToTheEnd()
{
    std::vector<std::pair<int32_t, int32_t>> got;
    for (int guard = 0; guard < 2000000 && got.size() < 400; ++guard) {
        int32_t nr = 0;
        const int32_t reply = TakeDirect('G', &nr);
        if (reply == 10 && Qx6xxRun().worker.active.load() == 1) {
            std::this_thread::yield();
            continue;
        }
        got.emplace_back(reply, nr);
        if (reply != 0)
            break;
    }
    return got;
}

// Runs started again the moment the host has the record that ends the last
// one (its thread or the loop window still in its last statements), while
// a second thread waits on the run's reply: each start is taken or meets
// the run still handing out, and each run gives its own documents.  Runs
// on the thread and runs posted to the loop window alternate.
TEST_F(Qx6xxRun_, RunsStartedBackToBackWhileAnotherThreadWaits)
{
    Connect("QX640", "documents 60\n");
    std::atomic<bool> done{false};
    std::atomic<int> waits{0};
    std::thread waiter([&] {
        while (!done.load()) {
            int32_t reply = 0;
            Wait_Qx6xx(nullptr, &reply);
            waits.fetch_add(1);
        }
    });
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(cycle);
        int32_t rc = -11;
        for (int tries = 0; rc == -11 && tries < 100000; ++tries) {
            rc = StartDirect(cycle % 2 == 1, 2);
            if (rc == -11)
                std::this_thread::yield();
        }
        ASSERT_EQ(rc, 0);
        const auto got = PollToTheEnd();
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0], std::make_pair(0, 1));
        EXPECT_EQ(got[1], std::make_pair(0, 2));
        EXPECT_EQ(got[2].first, kRunNoDocument) << "nothing more once the run is over";
    }
    done.store(true);
    waiter.join();
    EXPECT_GT(waits.load(), 0);
    for (int i = 0; i < 100000 && Qx6xxRun().worker.running.load() != 0; ++i)
        std::this_thread::yield();
    EXPECT_EQ(Qx6xxRun().worker.running.load(), 0);
    EXPECT_EQ(Qx6xx().busy.load(), 0);
    EXPECT_EQ(Manifest().size(), 40u);
}

// The stop at unload (or close) while the host waits in a data call: on the
// run's own thread (with its image stage's thread) and on a run posted to
// the loop window, the run ends with its documents handed out in order, the
// threads are joined and every flag is down.  A close used to wait forever
// here when the posted run's pumping took the loop window's quit away.
TEST_F(Qx6xxRun_, TheUnloadStopCrossesARunAndTheHostsWait)
{
    for (const bool posted : {false, true}) {
        SCOPED_TRACE(posted ? "posted" : "thread");
        Connect("QX640", "documents 200\n");
        ASSERT_EQ(StartDirect(posted, 0), 0);
        std::atomic<int> taken{0};
        std::thread unload([&] {
            while (taken.load() < 5)
                std::this_thread::yield();
            Qx6xxStopRun();
        });
        std::vector<int32_t> numbers;
        int32_t last = 0;
        for (int guard = 0; guard < 400; ++guard) {
            int32_t nr = 0;
            last = TakeDirect('W', &nr);
            if (last != 0)
                break;
            numbers.push_back(nr);
            taken.store(static_cast<int>(numbers.size()));
        }
        unload.join();
        EXPECT_EQ(last, 20);
        ASSERT_GE(numbers.size(), 5u);
        for (size_t i = 0; i < numbers.size(); ++i)
            EXPECT_EQ(numbers[i], static_cast<int32_t>(i + 1));
        EXPECT_LT(numbers.size(), 200u);
        EXPECT_EQ(Qx6xxRun().worker.active.load(), 0);
        EXPECT_EQ(Qx6xxRun().worker.running.load(), 0);
        EXPECT_FALSE(Qx6xxRun().worker.thread.Started());
        EXPECT_FALSE(Qx6xxRun().worker.StopRequested());
        // The image stage's thread drained its queue and was joined.
        EXPECT_EQ(Qx6xxRun().stage.load(), nullptr);
        // A second stop (the exit hook after the unload) finds nothing.
        Qx6xxStopRun();
        while (Qx6xx().openCount > 0)
            QXDisconnect(h_, nullptr);
        sim_.Release();
    }
}


// ---- firmware files and the settings table ------------------------------------------------------

std::vector<std::string> g_progressLines;
void FirmwareProgress(const char *line) { g_progressLines.emplace_back(line); }

std::vector<uint8_t> Framed(const std::string &text)
{
    std::vector<uint8_t> b{0x02};
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0x03);
    uint8_t x = 0;
    for (uint8_t c : b)
        x ^= c;
    b.push_back(x);
    return b;
}

std::vector<uint8_t> Plain(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The three forms of a firmware file, each block as the unit gets it.
TEST_F(Qx6xxRun_, FirmwareFileFormsSendTheirBlocks)
{
    Connect("QX640", "documents 1\n");
    std::string hex;
    for (int i = 0; i < 250; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", i);
        hex += two;
    }
    // 500 hexadecimal characters after the header line, then a last line:
    // three blocks of 55 bytes while more than 220 characters remain, then
    // (176 - 11) / 2 - 2 = 80 bytes, then the last line.
    std::vector<std::vector<uint8_t>> wd20 = {Framed("WD20")};
    for (int k = 0; k < 3; ++k) {
        std::vector<uint8_t> b = {':', '5', '5'};
        for (int i = 0; i < 55; ++i)
            b.push_back(static_cast<uint8_t>(55 * k + i));
        wd20.push_back(b);
    }
    std::vector<uint8_t> last = {':', '8', '0'};
    for (int i = 0; i < 80; ++i)
        last.push_back(static_cast<uint8_t>(165 + i));
    wd20.push_back(last);
    wd20.push_back(Framed("WD21"));
    const struct {
        const char *name;
        std::string text;
        std::vector<std::vector<uint8_t>> blocks;
    } cases[] = {
        {"line file", "WD00\n:10000000AB\n  :00000001FF\n",
         {Framed("WD00"), Plain(":10000000AB"), Plain(":00000001FF")}},
        {"WD20 file", "WD20\n" + hex + "\nWD21\n", wd20},
        {"sector file", "SETTORE:07\n:1000AA\n", {Framed("WD07"), Plain(":1000AA")}},
    };
    for (const auto &c : cases) {
        const std::string path = dir_ + "/fw.txt";
        std::ofstream(path) << c.text;
        {
            std::lock_guard<std::mutex> lock(g_blocksLock);
            g_blocks.clear();
        }
        g_progressLines.clear();
        EXPECT_EQ(QXDownloadFirmware(h_, nullptr, path.c_str(), FirmwareProgress), 0) << c.name;
        EXPECT_EQ(Blocks(), c.blocks) << c.name;
        EXPECT_EQ(g_progressLines.size(), c.blocks.size()) << c.name;
    }
    EXPECT_EQ(QX6xx_DownloadFirmware(nullptr, "", nullptr), -49);
    EXPECT_EQ(QX6xx_DownloadFirmware(nullptr, "/nonexistent/qx640.fw", nullptr), -63);
    EXPECT_EQ(Qx6xx().busy.load(), 0);
}

// Settings through the export frame reach the driver's operations.
TEST_F(Qx6xxRun_, SettingsExportsReachTheOperations)
{
    Connect("QX640", "documents 1\n");
    const struct {
        const char *name;
        std::function<int32_t()> call;
        int32_t reply;
        std::vector<std::vector<uint8_t>> blocks;
    } cases[] = {
        {"beep", [this] { return QXBeep(h_, nullptr, 2, 0x0102, 0x0304); }, 0, {{0x23, 0x03, 0x01, 0x02, 0x02, 0x01, 0x04, 0x03}}},
        {"LED 8", [this] { return QXLED(h_, nullptr, 8, 1, 1); }, -110, {}},
        {"stamp position", [this] { return QXChangeStampPosition(h_, nullptr, 5, 'F'); }, 0, {{0x24, 0x10, 0x04, 0x02, 0x05}}},
        {"no wait", [this] { return QXDisableWaitDocument(h_, nullptr, 3); }, 0, {{0x24, 0x10, 0x04, 0x01, 0x01}}},
        {"photos 1", [this] { return QXPhotosCalibrationEx(h_, nullptr, 1, 0); }, 0, {{0x24, 0x10, 0x04, 0x08, 0x00}}},
        {"photos 2", [this] { return QXPhotosCalibrationEx(h_, nullptr, 2, 0); }, -9, {}},
        // Firmware 4.01: the selector and the trimmer's two bytes; value and time.
        {"trimmer", [this] { return QXSetTrimmerMICR(h_, nullptr, 1, 0x0145); }, 0,
         {{0x24, 0x10, 0x04, 0x04, 0x01, 0x45, 0x01, 0x00, 0x00}}},
        {"time sample", [this] { return QXSetTimeSampleMICR(h_, nullptr, 3, 0x0102); }, 0,
         {{0x24, 0x10, 0x04, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0, 0}}},
    };
    for (const auto &c : cases) {
        {
            std::lock_guard<std::mutex> lock(g_blocksLock);
            g_blocks.clear();
        }
        EXPECT_EQ(c.call(), c.reply) << c.name;
        EXPECT_EQ(Blocks(), c.blocks) << c.name;
        EXPECT_EQ(Qx6xx().busy.load(), 0) << c.name;
    }
}


// An old QX640 (firmware 3.00): the selector rides on bit 7 of the
// trimmer's byte, and the time sample has its 5-byte form.
TEST_F(Qx6xxRun_, OldUnitsMicrSettingsInTheirShortForms)
{
    Connect("QX640", "unit firmware=3.00\ndocuments 1\n");
    {
        std::lock_guard<std::mutex> lock(g_blocksLock);
        g_blocks.clear();
    }
    EXPECT_EQ(QXSetTrimmerMICR(h_, nullptr, 1, 0x45), 0);
    EXPECT_EQ(QXSetTimeSampleMICR(h_, nullptr, 3, 0x0102), 0);
    EXPECT_EQ(Blocks(), (std::vector<std::vector<uint8_t>>{{0x24, 0x10, 0x04, 0x04, 0xC5, 0, 0, 0, 0},
                                                           {0x24, 0x10, 0x04, 0x10, 0x02, 0x01}}));
}


// BMP files: written, the run goes on; a file that cannot be written ends
// the run with the write error (-18 to the host), not a silent success.
TEST_F(Qx6xxRun_, BmpFilesWrittenOrTheRunEndsWithTheirError)
{
    Connect("QX640", "documents 3 lines=600\n");
    ASSERT_EQ(Start(4, 1, 1, nullptr, 11), 0);
    const std::vector<Record> first = TakeAll();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front().reply, 0);
    ASSERT_FALSE(first.front().front.empty());
    std::string name = first.front().front;
    std::replace(name.begin(), name.end(), '\\', '/');
    std::ifstream f(name, std::ios::binary);
    char bm[2] = {};
    f.read(bm, 2);
    EXPECT_EQ(std::string(bm, 2), "BM") << name;
    {
        int32_t last = 0;
        Wait_Qx6xx(nullptr, &last);
    }
    // A file where the folder should be: even root cannot write under it.
    const std::string saved = dir_;
    dir_ += "/file";
    std::ofstream(dir_) << "x";
    ASSERT_EQ(Start(4, 1, 1, nullptr, 11), 0);
    const std::vector<Record> second = TakeAll();
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.front().reply, -18);
    {
        int32_t last = 0;
        Wait_Qx6xx(nullptr, &last);
    }
    dir_ = saved;
}

} // namespace

// The builder setting in QX640 / QX650 runs: word 1 stops a run at a
// codeline with a rejected character and lets the sort call-back stop it,
// word 2 keeps every document's E13B signal; the unit's commands of a run
// in their order; which codeline types read the unit's codeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QxApi.h"
#include "QxApiService.h"
#include "Qx6xxLink.h"
#include "Qx6xxService.h"
#include "Qx6xxSim.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

namespace {

std::mutex g_lock;
std::vector<std::string> g_written;

void Record(const uint8_t *bytes, uint32_t length)
{
    std::string s;
    char x[4];
    for (uint32_t i = 0; i < length; ++i) {
        std::snprintf(x, sizeof x, i == 0 ? "%02X" : " %02X", bytes[i]);
        s += x;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    g_written.push_back(s);
}

std::vector<std::string> Written()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_written;
}

// The sort call-backs: pocket 1, nothing printed; StopFlag at one document.
int g_stopAt = 0;
std::vector<int32_t> g_calls;

// Sorter and StopFlag lie at 272 and 268 in the 8-bit record, at 528 and
// 524 in the wide one.
void Sort(void *record, size_t sorterAt, size_t stopAt)
{
    auto *r = static_cast<uint8_t *>(record);
    int32_t nr = 0;
    std::memcpy(&nr, r + 4, 4);
    g_calls.push_back(nr);
    const int16_t pocket = 1;
    std::memcpy(r + sorterAt, &pocket, 2);
    const int32_t stop = nr == g_stopAt ? 1 : 0;
    std::memcpy(r + stopAt, &stop, 4);
}

void SortNarrow(void *record)
{
    Sort(record, 272, 268);
}

void SortWide(void *record)
{
    Sort(record, 528, 524);
}

struct Taken {
    int32_t reply = 0;
    std::string codeline;
};

class Qx6xxBuilderRun : public Qx6xxRunFixture {
protected:
    Qx6xxBuilderRun() : Qx6xxRunFixture("qx6xx_builder") {}
    void SetUp() override
    {
        Qx6xxRunFixture::SetUp();
        {
            std::lock_guard<std::mutex> lock(g_lock);
            g_written.clear();
        }
        g_calls.clear();
        g_stopAt = 0;
        Qx6xxSetWriteObserver(Record);
    }
    void TearDown() override
    {
        Qx6xxSetWriteObserver(nullptr);
        Words(0, 0);
        Qx6xxRunFixture::TearDown();
    }
    // Words 1 and 2 of the builder block, the rest 0.
    void Words(int32_t word1, int32_t word2)
    {
        uint8_t block[288] = {};
        std::memcpy(block + 4, &word1, 4);
        std::memcpy(block + 8, &word2, 4);
        ASSERT_EQ(BuilderSetting_Qx6xx(nullptr, block), 0);
    }
    // The kit loaded from a folder of its own, with "Dati" beside it.
    void LibraryWithDati()
    {
        char tmpl[] = "/tmp/qx6xx_dati_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const std::string kit = std::string(tmpl) + "/";
        for (const auto &entry : std::filesystem::directory_iterator(Qx6xxBinDir()))
            if (entry.path().extension() == ".so")
                std::filesystem::create_symlink(std::filesystem::absolute(entry.path()),
                                                kit + entry.path().filename().string());
        std::filesystem::create_directory(kit + "Dati");
        AttachKit(kit);
    }
    std::vector<std::string> DatiFiles() const
    {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(kit_ + "Dati"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    int32_t Start(bool sync, SHORT codeline, SHORT sorter, SHORT numDocument, void *callback, CHAR side = 'X')
    {
        const auto start = sync ? QXAutoDocHandleVBSync : QXAutoDocHandle;
        return start(h_, nullptr, 0, 0, codeline, 5, 0, sorter, numDocument, 0, side, 0, 5, dir_.c_str(), "Doc", 0, 0,
                     0, 0, 0, 0, 10, 60, 0, 0, 'G', 0, callback, nullptr, nullptr);
    }
    // Documents until a reply other than 0 and 7, and that reply.
    std::vector<Taken> TakeAll(bool sync)
    {
        std::vector<Taken> all;
        while (all.size() < 40) {
            Taken t;
            char codeline[256] = {};
            HANDLE f = nullptr, b = nullptr;
            const auto take = sync ? QXGetDocDataSync : QXGetDocData;
            t.reply = take(h_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &f, &b, nullptr, nullptr, nullptr,
                           codeline, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            for (HANDLE i : {f, b})
                if (i != nullptr)
                    GlobalFree(i);
            t.codeline = NoBlanks(codeline);
            all.push_back(t);
            if (t.reply != 0 && t.reply != 7)
                break;
        }
        return all;
    }
    int Feeder()
    {
        auto feeder = Qx6xxSim::Entry<int (*)(int)>("QxSimFeederCount");
        return feeder != nullptr ? feeder(0) : -1;
    }
};

// ---- word 1: a rejected character ends the feeding -------------------------------------------

struct RejectCase {
    const char *model;
    bool sync;
};

class Qx6xxBuilderReject : public Qx6xxBuilderRun, public testing::WithParamInterface<RejectCase> {};

// Document 3 of 7 reads with a '!': it is the last one fed for; the
// documents before it and those already in the transport come out in
// order, the rest stay in the feeder (the end answers 10: documents left).
TEST_P(Qx6xxBuilderReject, ARejectedCharacterStopsTheRunAfterItsDocument)
{
    const RejectCase c = GetParam();
    Connect(c.model, "documents 2\ndocument reject=4\ndocuments 4\n");
    Words(1, 0);
    ASSERT_EQ(Start(c.sync, 1, 1, 0, nullptr), 0);
    const std::vector<Taken> all = TakeAll(c.sync);
    ASSERT_GE(all.size(), 4u);
    const size_t delivered = all.size() - 1;
    // Three fed before the first document is read, one more per document
    // read before the reject; every document fed is handed out.
    EXPECT_EQ(delivered, 5u);
    const std::vector<std::string> m = Manifest();
    ASSERT_EQ(m.size(), delivered);
    for (size_t i = 0; i < delivered; ++i) {
        std::string want = m[i];
        if (i == 2)
            want[3] = '!';
        EXPECT_EQ(all[i].codeline, want) << "document " << i + 1;
        EXPECT_EQ(all[i].reply, 0) << "document " << i + 1;
    }
    EXPECT_EQ(all.back().reply, 10);
    EXPECT_EQ(Feeder(), static_cast<int>(7 - delivered)) << "nothing fed after the reject";
}

// Without word 1 the reject is only a character of the codeline.
TEST_F(Qx6xxBuilderRun, WithoutWordOneARejectedCharacterGoesThrough)
{
    Connect("QX640", "document reject=1\ndocuments 3\n");
    ASSERT_EQ(Start(false, 1, 1, 0, nullptr), 0);
    const std::vector<Taken> all = TakeAll(false);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].codeline[0], '!');
    EXPECT_EQ(all.back().reply, 1) << "the feeder's end";
}

INSTANTIATE_TEST_SUITE_P(Runs, Qx6xxBuilderReject,
                         testing::Values(RejectCase{"QX640", false}, RejectCase{"QX650", false},
                                         RejectCase{"QX640", true}, RejectCase{"QX650", true}),
                         [](const auto &p) { return std::string(p.param.model) + (p.param.sync ? "_sync" : ""); });

// ---- word 1: the sort call-back's StopFlag ----------------------------------------------------------

struct StopCase {
    const char *model;
    bool sync;         // the synchronous start: the wide call-back
    int32_t word1;
    size_t delivered;  // documents handed out of 5
    int32_t lastReply; // the reply of the last one
};

class Qx6xxBuilderStopFlag : public Qx6xxBuilderRun, public testing::WithParamInterface<StopCase> {};

// The host stops at document 2: it comes out with -6 after document 1, and
// nothing more is fed.  The wide record carries no stop back.
TEST_P(Qx6xxBuilderStopFlag, TheSortCallBackStopsAtItsDocument)
{
    const StopCase c = GetParam();
    Connect(c.model, "documents 5\n");
    Words(c.word1, 0);
    g_stopAt = 2;
    ASSERT_EQ(Start(c.sync, 1, 7, 0, reinterpret_cast<void *>(c.sync ? SortWide : SortNarrow)), 0);
    const std::vector<Taken> all = TakeAll(c.sync);
    const std::vector<std::string> m = Manifest();
    ASSERT_GE(all.size(), c.delivered);
    for (size_t i = 0; i < c.delivered; ++i)
        EXPECT_EQ(all[i].codeline, m[i]) << "document " << i + 1;
    EXPECT_EQ(all[c.delivered - 1].reply, c.lastReply);
    EXPECT_EQ(g_calls.size(), c.delivered);
    EXPECT_EQ(Feeder(), static_cast<int>(5 - c.delivered));
}

INSTANTIATE_TEST_SUITE_P(Runs, Qx6xxBuilderStopFlag,
                         testing::Values(StopCase{"QX640", false, 1, 2, -6}, StopCase{"QX650", false, 1, 2, -6},
                                         StopCase{"QX640", false, 0, 5, 0}, StopCase{"QX640", true, 1, 5, 0},
                                         StopCase{"QX650", true, 1, 5, 0}),
                         [](const auto &p) {
                             return std::string(p.param.model) + (p.param.sync ? "_sync" : "") + "_word" +
                                    std::to_string(p.param.word1);
                         });

// The host sets the block while the run thread reads it: a run of clean
// cheques goes through whole with word 1 flipping under it.
TEST_F(Qx6xxBuilderRun, TheBlockSetWhileARunReadsIt)
{
    Connect("QX640", "documents 12\n");
    ASSERT_EQ(Start(false, 1, 1, 0, nullptr), 0);
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int32_t i = 0; !done.load(); ++i) {
            uint8_t block[288] = {};
            const int32_t word1 = i & 1;
            std::memcpy(block + 4, &word1, 4);
            QXBuilderSetting(h_, nullptr, block);
            std::this_thread::yield();
        }
    });
    const std::vector<Taken> all = TakeAll(false);
    done.store(true);
    host.join();
    ASSERT_EQ(all.size(), 13u);
    EXPECT_EQ(all.back().reply, 1);
}

// ---- word 2: the E13B signal of every document ------------------------------------------------------

// Each document's E13B signal goes to "Dati" beside the library under the
// QX640 name, numbered from 0: header, count and samples.
TEST_F(Qx6xxBuilderRun, WordTwoKeepsEveryDocumentsE13BSignal)
{
    ASSERT_NO_FATAL_FAILURE(LibraryWithDati());
    Connect("QX640", "documents 2 lines=900\n");
    Words(0, 1);
    ASSERT_EQ(Start(false, 1, 1, 0, nullptr), 0);
    ASSERT_EQ(TakeAll(false).size(), 3u);
    EXPECT_EQ(DatiFiles(), (std::vector<std::string>{"SgnE13B_QX640_0000.dvk", "SgnE13B_QX640_0001.dvk"}));
    std::ifstream f(kit_ + "Dati/SgnE13B_QX640_0001.dvk", std::ios::binary);
    const std::string signal((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GT(signal.size(), 7u);
    EXPECT_EQ(signal.substr(0, 5), "E13B\r");
    EXPECT_EQ(signal.size(), 5 + (static_cast<uint8_t>(signal[5]) | static_cast<uint8_t>(signal[6]) << 8));
}

// The synchronous run reads its signals with the codeline and keeps no
// file of them, whatever the folder and the builder setting.
TEST_F(Qx6xxBuilderRun, TheSynchronousRunKeepsNoSignalFile)
{
    ASSERT_NO_FATAL_FAILURE(LibraryWithDati());
    CaricamentoLibrerie();
    Connect("QX640", "documents 2 lines=900\n");
    Words(0, 1);
    ASSERT_EQ(Start(true, 15, 1, 0, nullptr), 0);
    ASSERT_EQ(TakeAll(true).size(), 3u);
    EXPECT_EQ(DatiFiles(), std::vector<std::string>{});
    int signals = 0;
    for (const std::string &b : Written())
        if (b.rfind("28 F1", 0) == 0)
            ++signals;
    EXPECT_EQ(signals, 4) << "two reads per document";
}

// ---- the unit's commands in their order -----------------------------------------------------------

struct OrderCase {
    const char *name;
    bool sync;
    SHORT codeline;
    int32_t word2;
    std::vector<std::string> want;
};

class Qx6xxBuilderOrder : public Qx6xxBuilderRun, public testing::WithParamInterface<OrderCase> {};

// One document, the front only.  Repeated polls count as one; lengths are
// the unit's (its codeline with the field letter and NUL, the E13B
// signal's count less its two count bytes, the plane).
TEST_P(Qx6xxBuilderOrder, OneDocumentsCommandsInTheirOrder)
{
    const OrderCase c = GetParam();
    CaricamentoLibrerie();
    Connect("QX640", "documents 1 lines=900\n");
    Words(0, c.word2);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_written.clear();
    }
    ASSERT_EQ(Start(c.sync, c.codeline, 1, 1, nullptr, 'F'), 0);
    ASSERT_EQ(TakeAll(c.sync).size(), 2u);
    std::vector<std::string> seen;
    for (const std::string &b : Written())
        if (seen.empty() || b != seen.back() || b != "03 03")
            seen.push_back(b);
    EXPECT_EQ(seen, c.want);
}

// The run start: unit test, document-path reset type 0, the status for
// the pockets.  The feed follows (24 84 20 21: beep off, grey 200 dpi,
// feeder word 0, the front, MICR codeline; codeline byte 1 for types 15
// and 16), then the polls.
const std::vector<std::string> kStart = {"03 03", "24 01 00 00 00 00", "03 03"};

std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The front piece, the status after it, the closing read of the side, and
// the status after the document (with the host's last take).
const std::vector<std::string> kFront = {
    "28 00 00 00 00 00 00 00 00 00 00 00 00 EA 07 00", "03 03",
    "28 00 00 11 00 00 00 00 00 00 00 00 00 00 00 00", "03 03"};

INSTANTIATE_TEST_SUITE_P(
    Runs, Qx6xxBuilderOrder,
    testing::Values(
        // Word 2: the codeline with the status, the E13B signal with the data.
        OrderCase{"auto_word2", false, 1, 1,
                  Lines({kStart,
                         {"24 84 20 21 00 00 00 00 00", "03 03",
                          "28 01 00 00 00 00 00 00 00 00 00 00 20 00 00 00",
                          "28 F1 02 00 00 00 00 00 00 00 00 00 00 02 00 00",
                          "28 F1 02 00 00 00 00 00 00 00 00 00 00 12 00 00"},
                         kFront})},
        // Type 16: the CMC7 signal (1024 bytes) before the codeline (its
        // length asked again first), both with the status.
        OrderCase{"auto_cmc7", false, 16, 0,
                  Lines({kStart,
                         {"24 84 20 21 00 01 00 00 00", "03 03",
                          "28 F6 00 00 00 00 00 00 00 00 00 00 00 04 00 00", "03 03",
                          "28 01 00 00 00 00 00 00 00 00 00 00 20 00 00 00"},
                         kFront})},
        // The synchronous run: the E13B signal before the codeline, with the
        // status; word 2 adds nothing.
        OrderCase{"sync_e13b", true, 15, 1,
                  Lines({kStart,
                         {"24 84 20 21 00 01 00 00 00", "03 03",
                          "28 F1 02 00 00 00 00 00 00 00 00 00 00 02 00 00",
                          "28 F1 02 00 00 00 00 00 00 00 00 00 00 12 00 00", "03 03",
                          "28 01 00 00 00 00 00 00 00 00 00 00 20 00 00 00"},
                         kFront})}),
    [](const auto &p) { return std::string(p.param.name); });

// ---- which codeline types read the unit's codeline ---------------------------------------------------

struct ReadCase {
    const char *unit;  // scenario line
    SHORT codeline;
    bool reads;
};

class Qx6xxBuilderCodelineRead : public Qx6xxBuilderRun, public testing::WithParamInterface<ReadCase> {};

// The unit's codeline is read for types 1 and 4 on every unit, for the
// others (14: MICR and bar code) only on a QX640/5, QX640/6 or QX650.
TEST_P(Qx6xxBuilderCodelineRead, OnlyItsTypesAndUnitsReadTheUnitsCodeline)
{
    const ReadCase c = GetParam();
    Connect("QX640", std::string(c.unit) + "\ndocuments 2\n");
    ASSERT_EQ(Start(false, c.codeline, 1, 0, nullptr), 0);
    ASSERT_EQ(TakeAll(false).size(), 3u);
    int reads = 0;
    for (const std::string &b : Written())
        if (b.rfind("28 01", 0) == 0)
            ++reads;
    EXPECT_EQ(reads, c.reads ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(Reads, Qx6xxBuilderCodelineRead,
                         testing::Values(ReadCase{"", 14, true},
                                         ReadCase{"unit \"vendor=D.V.K.  QX640\" firmware=2.00", 14, false},
                                         ReadCase{"unit \"vendor=D.V.K.  QX640\" firmware=2.00", 1, true}),
                         [](const auto &p) {
                             return std::string(p.param.unit[0] != 0 ? "QX640_2" : "QX640_6") + "_type" +
                                    std::to_string(p.param.codeline);
                         });

} // namespace

// Automatic runs on the simulated QX170: records against the unit's
// manifest, the ends of a run, saving, a host that leaves the ring full,
// and the unit's faults in the middle of a run.
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Qx170Doc.h"
#include "Qx170Front.h"
#include "Qx170Link.h"
#include "Qx170Print.h"
#include "Qx170Run.h"
#include "Qx170Support.h"
#include "QxApi.h"
#include "QxSimPresent.h"
#include "QxUsb.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

namespace {

struct Doc {
    int32_t reply = 0;
    int32_t nrDoc = 0, printed = 0;
    std::string codeline, frontFile, rearFile;
    HANDLE front = nullptr, rear = nullptr;
};

class Qx170Runs : public Qx170Sim {
protected:
    std::string manifest_;

    void Open(const std::string &scenario) {
        manifest_ = testing::TempDir() + "qx170_run_manifest_" + std::to_string(GetCurrentProcessId());
        std::remove(manifest_.c_str());
        StartUnit(scenario);
        setenv("QX_SIMULATOR_MANIFEST", manifest_.c_str(), 1);
        QxUsbResetBackend();
        ASSERT_EQ(QX170_Open(nullptr, nullptr), 0);
    }
    void TearDown() override {
        Qx170StopRun();
        QxLibrariesUnloadAll();
        Qx170PrintString() = Qx170PrintStore{};
        std::memset(Qx170().BuilderSetting, 0, sizeof Qx170().BuilderSetting);
        unsetenv("QX_SIMULATOR_MANIFEST");
        std::remove(manifest_.c_str());
        Qx170Sim::TearDown();
    }
    std::vector<std::string> Manifest() {
        std::vector<std::string> out;
        std::ifstream in(manifest_);
        for (std::string line; std::getline(in, line);)
            out.push_back(line.substr(line.find(' ') + 1));
        return out;
    }
    static int32_t Start(int16_t codeline, int16_t numDocument, int16_t saveImage = 7, int16_t format = 10,
                         const char *dir = nullptr, const char *base = nullptr, int16_t validate = 0,
                         int16_t scanMode = 2, char side = 'X') {
        return QX170_AutoDocHandle(nullptr, 0, validate, codeline, scanMode, 1, numDocument, 0, side, saveImage, dir,
                                   base, 0, 0, 0, 0, 0, 80, format, 'W', 0, 0, 0, 0);
    }
    static Doc Next(bool keepImages = false) {
        Doc d;
        char codeline[256], ff[256], bf[256];
        d.reply = QX170_GetDocData(nullptr, 0, 0, ff, bf, nullptr, nullptr, &d.front, &d.rear, nullptr, nullptr,
                                   nullptr, codeline, nullptr, &d.nrDoc, nullptr, &d.printed);
        d.codeline = codeline;
        d.frontFile = ff;
        d.rearFile = bf;
        if (!keepImages) {
            for (HANDLE h : {d.front, d.rear})
                if (h != nullptr)
                    GlobalFree(h);
        }
        return d;
    }
    // Every record up to and including the one that ends the run.
    static std::vector<Doc> Drain(size_t limit = 1000) {
        std::vector<Doc> docs;
        while (docs.size() < limit) {
            docs.push_back(Next());
            if (docs.back().reply != 0 && docs.back().reply != 7 && docs.back().reply != 35)
                break;
            if (Qx170Run().worker.running.load() == 0 && Qx170DocRing().Waiting() == 0) {
                docs.push_back(Next());
                break;
            }
        }
        int32_t r = 0;
        QX170_Wait(nullptr, &r, nullptr);
        return docs;
    }
};

TEST_F(Qx170Runs, OneDocumentThenNoRecord) {
    Open("documents 10\n");
    ASSERT_EQ(Start(1, 1), 0);
    const Doc d = Next();
    EXPECT_EQ(d.reply, 0);
    EXPECT_EQ(d.nrDoc, 1);
    ASSERT_EQ(Manifest().size(), 1u);
    EXPECT_EQ(d.codeline, Manifest()[0]);
    int32_t r = -5;
    EXPECT_EQ(QX170_Wait(nullptr, &r, nullptr), 0);
    EXPECT_EQ(Next().reply, 10);
    EXPECT_EQ(Qx170().fBusy.load(), 0);
}

// N documents in order, then the empty feeder; the counter endorsement
// printed on each and stepped back for the feed that found nothing.
TEST_F(Qx170Runs, UntilTheFeederIsEmpty) {
    Open("documents 5\n");
    Qx170PrintStore &st = Qx170PrintString();
    std::snprintf(st.text1, sizeof st.text1, "NR %%04d");
    st.length1 = 7;
    st.format = 'N';
    st.counter = 9;
    st.step = 1;
    st.counterMode = 1;
    ASSERT_EQ(Start(1, 0, 7, 10, nullptr, nullptr, 1), 0);
    const std::vector<Doc> docs = Drain();
    const std::vector<std::string> m = Manifest();
    ASSERT_EQ(m.size(), 5u);
    ASSERT_EQ(docs.size(), 6u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(docs[i].reply, 0) << i;
        EXPECT_EQ(docs[i].codeline, m[i]) << i;
        EXPECT_EQ(docs[i].nrDoc, static_cast<int32_t>(i + 1));
        EXPECT_EQ(docs[i].printed, static_cast<int32_t>(9 + i));
    }
    EXPECT_EQ(docs[5].reply, 1);
    EXPECT_EQ(st.counter, 14u);
    EXPECT_EQ(Next().reply, 10);
}

TEST_F(Qx170Runs, StopEndsWith40AfterTheDocumentsInTheUnit) {
    Open("documents 30\n");
    ASSERT_EQ(Start(1, 0), 0);
    EXPECT_EQ(Next().reply, 0);
    EXPECT_EQ(QX170_StopAutoDocHandle(nullptr), 0);
    EXPECT_EQ(Qx170().fBusy.load(), 1); // the run keeps its busy flag
    std::vector<Doc> docs = Drain();
    ASSERT_FALSE(docs.empty());
    EXPECT_EQ(docs.back().reply, 40);
    docs.pop_back();
    // Every document fed before the stop is delivered, and no other.
    const std::vector<std::string> m = Manifest();
    EXPECT_LT(m.size(), 30u);
    ASSERT_EQ(docs.size() + 1, m.size());
    for (size_t i = 0; i < docs.size(); ++i) {
        EXPECT_EQ(docs[i].reply, 0);
        EXPECT_EQ(docs[i].codeline, m[i + 1]);
    }
}

TEST_F(Qx170Runs, PocketFullStopsAtTheThirdFullPocket) {
    const std::string folder = testing::TempDir() + "qx170runini" + std::to_string(GetCurrentProcessId()) + "/";
    ASSERT_EQ(system(("mkdir -p " + folder).c_str()), 0);
    std::ofstream(folder + "QxApi.ini") << "[QX170]\nPocketFullAfterNrDoc=3\n";
    QxProcessAttach(folder.c_str());
    Open("qx170 pocket-full\ndocuments 10\n");
    ASSERT_EQ(Start(1, 0), 0);
    std::vector<Doc> docs = Drain();
    QxProcessAttach(nullptr);
    std::remove((folder + "QxApi.ini").c_str());
    EXPECT_EQ(docs.back().reply, 10);
    docs.pop_back();
    // The third stops the feeding; the one already in the unit comes too.
    ASSERT_GE(docs.size(), 3u);
    ASSERT_LE(docs.size(), 4u);
    for (const Doc &d : docs)
        EXPECT_EQ(d.reply, 35);
    EXPECT_EQ(Manifest().size(), docs.size());
}

// Type 15 decodes each document's signal before the next is fed: no two
// document commands without a codeline read between them.
TEST_F(Qx170Runs, DecoderFirstKeepsOneDocumentInTheUnit) {
    QxProcessAttach(BinDir().c_str());
    CaricamentoLibrerie();
    Open("documents 4\n");
    ClearTapped();
    ASSERT_EQ(Start(15, 0), 0);
    const std::vector<Doc> docs = Drain();
    QxProcessAttach(nullptr);
    ASSERT_EQ(docs.size(), 5u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(docs[i].codeline, Manifest()[i]) << i;
    int commands = 0, fed = 0;
    for (const std::string &w : Tapped()) {
        if (w.rfind("24 00", 0) == 0 && w.size() == 12 * 3 + 2) {
            ++fed;
            EXPECT_EQ(++commands, 1) << "a second document fed before the first one's codeline";
        }
        if (w.rfind("28 01", 0) == 0)
            commands = 0;
    }
    EXPECT_EQ(fed, 5); // four documents and the feed that found the feeder empty
}

// An OCR run reads the codeline printed on each front with the recogniser
// beside the kit, in the font the type names, into the record's OCR text.
TEST_F(Qx170Runs, OcrTypesReadTheCodelinePrintedInTheirFont) {
    const struct {
        const char *font;
        int16_t type;
    } cases[] = {{"e13b", 'E'}, {"cmc7", 'H'}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.font);
        QxProcessAttach(BinDir().c_str());
        CaricamentoLibrerie();
        Open(std::string("documents 2 ") + c.font + "\n");
        // The codeline band from the right margin over the whole width, 10.5 mm high.
        ASSERT_EQ(QX170_AutoDocHandle(nullptr, 0, 0, c.type, 2, 1, 0, 0, 'X', 7, nullptr, nullptr, -1.0f, 0.0f,
                                      -1.0f, 10.5f, 10, 80, 10, 'W', 0, 0, 0, 0),
                  0);
        std::vector<std::string> ocr;
        for (int i = 0; i < 2; ++i) {
            char text[256] = {};
            int32_t nr = 0;
            EXPECT_EQ(QX170_GetDocData(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, text, nullptr, nullptr, &nr, nullptr, nullptr),
                      0);
            EXPECT_EQ(nr, i + 1);
            ocr.push_back(text);
        }
        int32_t r = 0;
        QX170_Wait(nullptr, &r, nullptr);
        QxProcessAttach(nullptr);
        const std::vector<std::string> printed = Manifest();
        ASSERT_EQ(printed.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            // The recogniser puts the font's letter first.
            std::string got = ocr[i], want = std::string(1, static_cast<char>(c.type)) + printed[i];
            for (std::string *s : {&got, &want})
                s->erase(std::remove(s->begin(), s->end(), ' '), s->end());
            EXPECT_EQ(got, want) << i;
        }
        Qx170StopRun();
        QX170_Close(nullptr);
        Qx170Sim::TearDown();
    }
}

TEST_F(Qx170Runs, TheCodelineCheckStopsWith6) {
    Open("documents 5\n");
    int32_t on = 1;
    std::memcpy(Qx170().BuilderSetting + 4, &on, 4);
    std::memcpy(Qx170().BuilderSetting + 16, "<999999999<", 12);
    ASSERT_EQ(Start(1, 0), 0);
    std::vector<Doc> docs = Drain();
    ASSERT_GE(docs.size(), 1u);
    EXPECT_EQ(docs[0].reply, -6);
}

// Saving 6 as JPEG: "...0000FF.JPG" and its twins, read back by libjpeg,
// the names in the records as written, the images handed out too.
TEST_F(Qx170Runs, SavedJpegFilesReadBack) {
    QxProcessAttach(BinDir().c_str());
    CaricamentoLibrerie();
    const std::string dir = testing::TempDir() + "qx170run" + std::to_string(GetCurrentProcessId());
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    Open("documents 2\n");
    ASSERT_EQ(Start(1, 0, 6, 10, dir.c_str(), "doc", 0, 5), 0);
    std::vector<Doc> docs;
    for (int i = 0; i < 3; ++i)
        docs.push_back(Next(true));
    int32_t r = 0;
    QX170_Wait(nullptr, &r, nullptr);
    QxProcessAttach(nullptr);
    ASSERT_EQ(docs[0].reply, 0);
    EXPECT_EQ(docs[0].frontFile, dir + "/doc0000FF.JPG");
    EXPECT_EQ(docs[0].rearFile, dir + "/doc0000BB.JPG");
    EXPECT_EQ(docs[1].frontFile, dir + "/doc0001FF.JPG");
    EXPECT_EQ(docs[2].reply, 1);
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(docs[i].front, nullptr);
        const auto *bih = static_cast<const BITMAPINFOHEADER *>(docs[i].front);
        for (const std::string &name : {docs[i].frontFile, docs[i].rearFile}) {
            FILE *f = std::fopen(name.c_str(), "rb");
            ASSERT_NE(f, nullptr) << name;
            jpeg_decompress_struct c{};
            jpeg_error_mgr e{};
            c.err = jpeg_std_error(&e);
            jpeg_create_decompress(&c);
            jpeg_stdio_src(&c, f);
            ASSERT_EQ(jpeg_read_header(&c, TRUE), JPEG_HEADER_OK);
            EXPECT_EQ(static_cast<int32_t>(c.image_width), bih->biWidth);
            EXPECT_EQ(static_cast<int32_t>(c.image_height), bih->biHeight);
            jpeg_destroy_decompress(&c);
            std::fclose(f);
            std::remove(name.c_str());
        }
        GlobalFree(docs[i].front);
        GlobalFree(docs[i].rear);
    }
}

// A host that takes nothing until the ring is full: the worker waits for
// room, and every one of 300 documents arrives once, in order.
TEST_F(Qx170Runs, ThreeHundredDocumentsWithASlowHost) {
    Open("documents 300 lines=300\n");
    ASSERT_EQ(Start(1, 0), 0);
    while (Qx170Run().ringWaits.load() == 0 && Qx170Run().worker.running.load() != 0)
        Sleep(5);
    EXPECT_GE(Qx170DocRing().Waiting(), 200);
    const std::vector<Doc> docs = Drain(400);
    const std::vector<std::string> m = Manifest();
    ASSERT_EQ(m.size(), 300u);
    ASSERT_EQ(docs.size(), 301u);
    for (size_t i = 0; i < 300; ++i) {
        ASSERT_EQ(docs[i].reply, 0) << i;
        ASSERT_EQ(docs[i].nrDoc, static_cast<int32_t>(i + 1));
        ASSERT_EQ(docs[i].codeline, m[i]) << i;
    }
    EXPECT_EQ(docs[300].reply, 1);
}

// Each fault on the third document: the replies the host sees after the
// first document.
// Five documents, the third faulted: each document the unit took comes
// back once and in order, those before the fault with their images, the
// faulted one with the reply of its fault, the ones still inside behind it
// with the reply that ended the run.  A reset makes the unit usable again.
TEST_F(Qx170Runs, FaultsInTheMiddleOfARun) {
    const struct {
        const char *fault;
        std::vector<int32_t> replies; // every record, the end record included
    } cases[] = {
        // The third jams in the transport; the feed behind it is refused.
        {"jam", {0, 0, -7}},
        {"double-feed", {0, 0, 7, 0, 0, 1}},
        {"busy=20", {0, 0, 0, 0, 0, 1}},
        // Its planes never come; the fourth, fed behind it, is not read.
        {"stall=data", {0, 0, -2, -2}},
        // Its codeline's answer is lost: it comes without images; the
        // fourth, already inside, is still read.
        {"stall=status", {0, 0, -1, 0}},
        // A garbled test unit is polled again.
        {"garbage", {0, 0, 0, 0, 0, 1}},
        // Off the bus in the middle of its front plane.
        {"unplug", {0, 0, -2, -2}},
        {"unplug=50", {0, 0, -2, -2}},
    };
    for (const auto &c : cases) {
        Open(std::string("documents 2\ndocument ") + c.fault + "\ndocuments 2\n");
        if (std::string(c.fault).rfind("stall", 0) == 0)
            Qx170Limits().stallMs = 1000; // the stall cases need not wait the full limit
        ASSERT_EQ(Start(1, 0, 5, 10, nullptr, nullptr, 0, 5), 0) << c.fault;
        std::vector<Doc> docs;
        for (Doc d = Next(true); d.reply != 10 && docs.size() < 20; d = Next(true))
            docs.push_back(d);
        std::vector<int32_t> replies;
        for (const Doc &d : docs)
            replies.push_back(d.reply);
        EXPECT_EQ(replies, c.replies) << c.fault;
        const std::vector<std::string> m = Manifest();
        ASSERT_LE(m.size(), docs.size()) << c.fault;
        for (size_t i = 0; i < m.size(); ++i) {
            const bool clean = docs[i].reply == 0 || docs[i].reply == 7;
            EXPECT_EQ(docs[i].front != nullptr, clean) << c.fault << " document " << i + 1;
            if (i < 2 || clean) {
                EXPECT_EQ(docs[i].codeline, m[i]) << c.fault << " document " << i + 1;
            }
        }
        const size_t endRecord = !docs.empty() && docs.back().reply == 1 ? 1 : 0;
        EXPECT_EQ(docs.size(), m.size() + endRecord) << c.fault;
        for (const Doc &d : docs)
            for (HANDLE h : {d.front, d.rear})
                if (h != nullptr)
                    GlobalFree(h);
        EXPECT_EQ(Qx170().fBusy.load(), 0) << c.fault;
        // Reset, and what is left in the feeder runs clean.
        if (c.fault == std::string("unplug"))
            SimEntry<decltype(&QxSimReplug)>("QxSimReplug")(0);
        if (endRecord == 0) {
            // An unplugged unit comes back on its own thread, which may run late.
            ASSERT_TRUE(QxSimWaitPresent(SimEntry<decltype(&QxSimGetUnitInfo)>("QxSimGetUnitInfo"), 0)) << c.fault;
            EXPECT_EQ(QX170_Reset(nullptr, '0'), 0) << c.fault;
            ASSERT_EQ(Start(1, 0, 5, 10, nullptr, nullptr, 0, 5), 0) << c.fault;
            const std::vector<Doc> rest = Drain();
            ASSERT_FALSE(rest.empty()) << c.fault;
            for (size_t i = 0; i + 1 < rest.size(); ++i)
                EXPECT_EQ(rest[i].reply, 0) << c.fault;
            EXPECT_EQ(rest.back().reply, 1) << c.fault;
            EXPECT_EQ(rest.size(), Manifest().size() - m.size() + 1) << c.fault;
        }
        Qx170StopRun();
        QX170_Close(nullptr);
        Qx170Sim::TearDown();
    }
}

TEST_F(Qx170Runs, AFailedSaveEndsTheRun) {
    QxProcessAttach(BinDir().c_str());
    CaricamentoLibrerie();
    Open("documents 5\n");
    ASSERT_EQ(Start(1, 0, 4, 10, "/nonexistent-folder/qx170", "doc", 0, 5), 0);
    const std::vector<Doc> docs = Drain();
    QxProcessAttach(nullptr);
    ASSERT_GE(docs.size(), 1u);
    EXPECT_EQ(docs[0].reply, -12);
    EXPECT_EQ(docs[0].frontFile, "/nonexistent-folder/qx170/doc0000FF.JPG");
    EXPECT_EQ(docs[0].rearFile, "");
}

// The argument checks in order, all before any exchange with the unit.
TEST_F(Qx170Runs, StartArgumentsTable) {
    QxLibrariesUnloadAll();
    Open("qx170 cfg=08000100\ndocuments 1\n");
    ClearTapped();
    const struct {
        int16_t stamp, validate, codeline, mode, sorter, scanDocType, clearBlack, save, format;
        int32_t quality;
        const char *base;
        int16_t wait, beep;
        int32_t reply;
    } cases[] = {
        {2, 0, 1, 2, 1, 0, 0, 7, 10, 80, nullptr, 'W', 0, -39},
        {0, 3, 1, 2, 1, 0, 0, 7, 10, 80, nullptr, 'W', 0, -41},
        {0, 0, 15, 2, 1, 0, 0, 7, 10, 80, nullptr, 'W', 0, -17},
        {0, 0, 99, 2, 1, 0, 0, 7, 10, 80, nullptr, 'W', 0, -42},
        {0, 0, 'E', 2, 1, 0, 0, 7, 10, 80, nullptr, 'W', 0, -17},
        {0, 0, 50, 2, 1, 0, 0, 7, 10, 80, nullptr, 'W', 0, -17},
        {0, 0, 2, 2, 1, 0, 0, 7, 10, 80, nullptr, 'W', 0, -17},
        {0, 0, 61, 2, 1, 0, 0, 7, 10, 80, nullptr, 'W', 0, -17},
        {0, 0, 62, 2, 1, 0, 0, 7, 10, 80, nullptr, 'W', 0, -17},
        {0, 0, 1, 2, 0, 0, 0, 7, 10, 80, nullptr, 'W', 0, -47},
        {0, 0, 1, 24, 1, 0, 0, 7, 10, 80, nullptr, 'W', 0, -44},
        {0, 0, 1, 2, 1, 1, 0, 7, 10, 80, nullptr, 'W', 0, -100},
        {0, 0, 1, 2, 1, 0, 3, 7, 10, 80, nullptr, 'W', 0, -32},
        {0, 0, 1, 2, 1, 0, 0, 8, 10, 80, nullptr, 'W', 0, -67},
        {0, 0, 1, 2, 1, 0, 0, 7, 10, 80, nullptr, 'X', 0, -40},
        {0, 0, 1, 2, 1, 0, 0, 7, 10, 80, nullptr, 'W', 2, -45},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QX170_AutoDocHandle(nullptr, c.stamp, c.validate, c.codeline, c.mode, c.sorter, 0, c.clearBlack,
                                      'X', c.save, nullptr, c.base, 0, 0, 0, 0, 0, c.quality, c.format, c.wait,
                                      c.beep, 0, 0, c.scanDocType),
                  c.reply);
        EXPECT_EQ(Qx170().fBusy.load(), 0);
    }
    EXPECT_TRUE(Tapped().empty());
    // A second start while a run holds the unit.
    ASSERT_EQ(Start(1, 0), 0);
    EXPECT_EQ(Start(1, 0), -11);
    Drain();
}

TEST_F(Qx170Runs, SaveArgumentsNeedTheImageLibrary) {
    QxProcessAttach(BinDir().c_str());
    CaricamentoLibrerie();
    Open("documents 1\n");
    EXPECT_EQ(Start(1, 0, 4, 10, nullptr, ""), -49);
    EXPECT_EQ(QX170_AutoDocHandle(nullptr, 0, 0, 1, 2, 1, 0, 0, 'X', 4, nullptr, "d", 0, 0, 0, 0, 0, 1, 10, 'W',
                                  0, 0, 0, 0),
              -50);
    EXPECT_EQ(Start(1, 0, 4, 12, nullptr, "d"), -51);
    QxProcessAttach(nullptr);
}

// The OCR window in millimetres with both defaults on a 200-dpi image
// runs from 16 pixels to 32 before the right edge.
TEST(Qx170RunWindow, MillimetreDefaults) {
    float x, y, w, h;
    Qx170OcrWindow(10, -1, 0, -1, 10.5f, 1700, 7874, &x, &y, &w, &h);
    EXPECT_FLOAT_EQ(x, 16.0f);
    EXPECT_FLOAT_EQ(w, 1700.0f - 48.0f);
    EXPECT_FLOAT_EQ(h, 42.0f);
}

// The counter text takes exactly one integer conversion.
TEST(Qx170Counter, FormatTable) {
    const struct {
        const char *format;
        uint32_t n;
        const char *out; // null: refused
    } cases[] = {
        {"NR %04d", 7, "NR 0007"}, {"%d", 10, "10"}, {"%lu END", 3, "3 END"}, {"100%% %d", 5, "100% 5"},
        {"%s", 1, nullptr},        {"%n", 1, nullptr}, {"%d %d", 1, nullptr}, {"no number", 1, nullptr},
        {"%99999d", 1, nullptr},
    };
    for (const auto &c : cases) {
        char out[152] = {};
        const bool ok = FormatCounter_Qx170(c.format, c.n, out, sizeof out);
        EXPECT_EQ(ok, c.out != nullptr) << c.format;
        if (c.out != nullptr) {
            EXPECT_STREQ(out, c.out) << c.format;
        }
    }
}

} // namespace

namespace {

// Threads crossing a run's edges; the ThreadSanitizer build runs these.
class Qx170RunThreads : public Qx170Runs {};

// A second thread polls the unit's status and asks for documents while
// the host starts and drains a run.
TEST_F(Qx170RunThreads, PollsAcrossARunStart) {
    Open("documents 6 lines=300\n");
    std::atomic<bool> done{false};
    std::atomic<int> polls{0};
    std::thread poller([&] {
        while (!done.load()) {
            BYTE sense = 0, status[4] = {};
            QX170_PeripheralStatus(nullptr, &sense, status);
            int32_t r = 0;
            QX170_Wait(nullptr, &r, nullptr);
            polls.fetch_add(1);
        }
    });
    while (polls.load() < 2)
        Sleep(1);
    ASSERT_EQ(Start(1, 0), 0);
    const std::vector<Doc> docs = Drain();
    done.store(true);
    poller.join();
    ASSERT_EQ(docs.size(), 7u);
    EXPECT_EQ(docs.back().reply, 1);
    EXPECT_EQ(Qx170().fBusy.load(), 0);
}

// The stop comes from another thread while the worker is reading planes.
TEST_F(Qx170RunThreads, StopDuringATransfer) {
    Open("documents 40 lines=600\n");
    ASSERT_EQ(Start(1, 0, 7, 10, nullptr, nullptr, 0, 5), 0);
    std::thread stopper([] {
        while (Qx170Run().progress.load() < 2 && Qx170Run().worker.running.load())
            Sleep(1);
        QX170_StopAutoDocHandle(nullptr);
    });
    const std::vector<Doc> docs = Drain();
    stopper.join();
    // How many documents reach the host before the stop lands is up to the
    // threads' timing; what must hold is that the run ends with the stop and
    // every document the unit fed reaches the host once.
    ASSERT_GE(docs.size(), 1u);
    EXPECT_EQ(docs.back().reply, 40);
    const std::vector<std::string> m = Manifest();
    EXPECT_LT(m.size(), 40u);
    EXPECT_EQ(docs.size() - 1, m.size());
}

// The unit goes away in the middle of a run and the run ends cleanly with
// the document it was reading; the host's next start finds the unit back.
TEST_F(Qx170RunThreads, UnplugMidRun) {
    Open("documents 3 lines=300\ndocument unplug=20 lines=300\ndocuments 3 lines=300\n");
    ASSERT_EQ(Start(1, 0), 0);
    const std::vector<Doc> docs = Drain();
    ASSERT_GE(docs.size(), 3u);
    // A transfer cut (-2) or a unit gone at the next command (-1).
    EXPECT_LT(docs.back().reply, 0);
    EXPECT_EQ(Qx170().fBusy.load(), 0);
    Sleep(50);
    ASSERT_EQ(Start(1, 0), 0);
    const std::vector<Doc> after = Drain();
    EXPECT_EQ(after.back().reply, 1);
}

} // namespace

namespace {

// Validate 2 draws the digital endorsement on the sides it names: the same
// cheque comes out with the text on its front and an untouched rear.
TEST_F(Qx170Runs, DigitalEndorsementOnTheFront) {
    Open("documents 2 lines=600 codeline=\"<1234567<\"\n");
    ASSERT_EQ(QX170_LoadDigitalStringWithCounter(nullptr, 'F', "PAID 0001", 9, 1, 1, "Sans", 24, 1, 0, 0, 0, 0, 40.0f,
                                                 40.0f),
              0);
    Doc plain, endorsed;
    ASSERT_EQ(Start(1, 1, 5, 10, nullptr, nullptr, 0, 5), 0);
    plain = Next(true);
    Drain();
    ASSERT_EQ(Start(1, 1, 5, 10, nullptr, nullptr, 2, 5), 0);
    endorsed = Next(true);
    Drain();
    ASSERT_EQ(plain.reply, 0);
    ASSERT_EQ(endorsed.reply, 0);
    ASSERT_NE(plain.front, nullptr);
    ASSERT_NE(endorsed.front, nullptr);
    const SIZE_T n = GlobalSize(plain.front);
    ASSERT_EQ(n, GlobalSize(endorsed.front));
    size_t differ = 0;
    for (SIZE_T i = 0; i < n; ++i)
        differ += static_cast<const uint8_t *>(plain.front)[i] != static_cast<const uint8_t *>(endorsed.front)[i];
    EXPECT_GT(differ, 100u);
    ASSERT_EQ(GlobalSize(plain.rear), GlobalSize(endorsed.rear));
    EXPECT_EQ(std::memcmp(plain.rear, endorsed.rear, GlobalSize(plain.rear)), 0);
    for (HANDLE h : {plain.front, plain.rear, endorsed.front, endorsed.rear})
        GlobalFree(h);
    Qx170Digital() = Qx170DigitalString{};
}

} // namespace

namespace {

// Through the exports: connect, a run of three, its documents and the end
// of the run as a host sees them, the manifest's codelines in order.
TEST_F(Qx170Runs, ExportsEndToEnd) {
    manifest_ = testing::TempDir() + "qx170_run_manifest_" + std::to_string(GetCurrentProcessId());
    StartExportsUnit(3, manifest_);
    SHORT h = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX170, &h), 0);
    ASSERT_EQ(QXAutoDocHandle(h, nullptr, 0, 0, 1, 5, 0, 1, 0, 0, 'X', 0, 7, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 10,
                              0, 0, 0, 'W', 0, nullptr, nullptr, nullptr),
              0);
    std::vector<int32_t> replies;
    std::vector<std::string> codelines;
    for (int i = 0; i < 6; ++i) {
        int32_t nr = 0;
        char hw[256] = {};
        HANDLE f = nullptr, b = nullptr;
        const int32_t r = QXGetDocData(h, nullptr, &nr, nullptr, nullptr, nullptr, nullptr, &f, &b, nullptr, nullptr,
                                       nullptr, hw, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        replies.push_back(r);
        codelines.push_back(hw);
        QXFreeImage(nullptr, &f);
        QXFreeImage(nullptr, &b);
        if (r != 0)
            break;
    }
    EXPECT_EQ(replies, (std::vector<int32_t>{0, 0, 0, 1}));
    const std::vector<std::string> m = Manifest();
    ASSERT_EQ(m.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(codelines[i], m[i]);
    EXPECT_EQ(Qx170Run().worker.running.load(), 0); // the last data call waited for the end
    QXDisconnect(h, nullptr);
    QxProcessAttach(nullptr);
    unsetenv("QX_SIMULATOR_DOCUMENTS");
}

} // namespace

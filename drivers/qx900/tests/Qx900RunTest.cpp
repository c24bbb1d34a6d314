// QX900 automatic runs through the export frame against the simulated
// unit: the pipeline, the callbacks, the ring, stops, full pockets, faults
// and the synchronous step.
#include "Qx900Fixture.h"

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "services/QxDriverWiring.h"

namespace {

// What the callbacks saw; they run on the loop thread.
struct Seen {
    std::mutex lock;
    std::vector<int32_t> nrDoc;
    std::vector<std::string> codelines;
    std::vector<uint32_t> recordSize;
    std::atomic<int> pocketOf{0};  // 0: doc number % 7 + 1
};
Seen g_seen;

void Reset() {
    std::lock_guard<std::mutex> g(g_seen.lock);
    g_seen.nrDoc.clear();
    g_seen.codelines.clear();
    g_seen.recordSize.clear();
    g_seen.pocketOf = 0;
}

int16_t PocketFor(int32_t nr) {
    const int p = g_seen.pocketOf.load();
    return static_cast<int16_t>(p != 0 ? p : nr % 7 + 1);
}

void OnCodeline(infoCodeline *r) {
    {
        std::lock_guard<std::mutex> g(g_seen.lock);
        g_seen.nrDoc.push_back(r->NrDoc);
        g_seen.codelines.emplace_back(r->Codeline, r->NrBytes);
        g_seen.recordSize.push_back(r->Size);
    }
    r->Sorter = PocketFor(r->NrDoc);
    r->FormatString1 = 'B';
    std::snprintf(r->StringToPrint1, sizeof r->StringToPrint1, "DOC%d", r->NrDoc);
}

void OnFrontImage(infoImage *r) {
    {
        std::lock_guard<std::mutex> g(g_seen.lock);
        g_seen.nrDoc.push_back(r->NrDoc);
        g_seen.codelines.emplace_back(r->CodelineRead, r->NrBytes);
        g_seen.recordSize.push_back(r->Size);
    }
    EXPECT_NE(r->hImage, nullptr);
    EXPECT_EQ(r->BitCount, 8);
    r->Sorter = PocketFor(r->NrDoc);
    r->FormatString1 = 'n';
    std::snprintf(r->StringToPrint1, sizeof r->StringToPrint1, "IMG%d", r->NrDoc);
}

void OnCodelineVB(infoCodeline_VB *r) {
    std::string text;
    for (int i = 0; i < 256 && r->Codeline[i] != 0; ++i)
        text.push_back(static_cast<char>(r->Codeline[i]));
    {
        std::lock_guard<std::mutex> g(g_seen.lock);
        g_seen.nrDoc.push_back(r->NrDoc);
        g_seen.codelines.push_back(text);
        g_seen.recordSize.push_back(r->Size);
    }
    r->Sorter = 2;
    r->FormatString1 = 'A';
    const char *t = "VB";
    for (int i = 0; t[i] != 0; ++i)
        r->StringToPrint1[i] = static_cast<uint16_t>(t[i]);
}

std::atomic<int> g_rearCalls{0};
std::atomic<int> g_rearLastNr{0};

void OnRearImage(infoImage *r) {
    ++g_rearCalls;
    g_rearLastNr = r->NrDoc;
    EXPECT_NE(r->hImage, nullptr);
    EXPECT_EQ(r->NrBytes, 0);
    EXPECT_EQ(r->CodelineRead[0], 0);
}

struct Doc {
    int32_t reply = 0;
    int32_t nrDoc = 0;
    std::string codeline;
    int images = 0;
};

} // namespace

class Qx900Run : public Qx900Test {
protected:
    void SetUp() override { Reset(); }

    QX_Reply StartRun(SHORT h, SHORT numDocument, void *codeline, void *front, SHORT scanMode = 4,
                      SHORT saveImage = 5, CHAR side = 'X') {
        return QX900AutoDocHandle(h, nullptr, 0, 1, side, scanMode, scanMode, 0, numDocument, saveImage, nullptr,
                                  nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, codeline, front, nullptr, 0, 0, 0);
    }
    // Takes one document through the export; images freed.
    Doc Take(SHORT h) {
        Doc d;
        char ff[256] = {}, fb[256] = {}, sw[256] = {}, hw[256] = {};
        HANDLE f = nullptr, b = nullptr;
        d.reply = QXGetDocData(h, nullptr, &d.nrDoc, ff, fb, nullptr, nullptr, &f, &b, nullptr, nullptr, sw, hw,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        d.codeline = hw;
        for (HANDLE *x : {&f, &b})
            if (*x != nullptr) {
                ++d.images;
                QXFreeImage(nullptr, x);
            }
        return d;
    }
    // Every document up to the end record (included), then -13.
    std::vector<Doc> Drain(SHORT h) {
        std::vector<Doc> docs;
        for (int i = 0; i < 1000; ++i) {
            Doc d = Take(h);
            if (d.reply == -13)
                return docs;
            docs.push_back(d);
        }
        ADD_FAILURE() << "no end";
        return docs;
    }
    // Documents against the manifest: in order, none lost or repeated.
    void ExpectDocuments(const std::vector<Doc> &docs, size_t count, int images) {
        const auto manifest = Manifest();
        ASSERT_GE(docs.size(), count);
        ASSERT_GE(manifest.size(), count);
        for (size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(docs[i].reply, 0);
            EXPECT_EQ(docs[i].nrDoc, static_cast<int32_t>(i + 1));
            EXPECT_EQ(docs[i].codeline, manifest[i]);
            EXPECT_EQ(docs[i].images, images);
        }
    }
};

TEST_F(Qx900Run, ThirtyDocumentsGoThroughTheCodelineCallbackToTheirPockets) {
    SHORT h = -1;
    Connect("documents 30 lines=900\n", h);
    ASSERT_EQ(StartRun(h, 0, reinterpret_cast<void *>(OnCodeline), nullptr), 0);
    const std::vector<Doc> docs = Drain(h);
    ASSERT_EQ(docs.size(), 31u);
    ExpectDocuments(docs, 30, 2);
    // The end record: the feeder ran empty.
    EXPECT_EQ(docs[30].reply, 1);
    EXPECT_EQ(docs[30].images, 0);
    const auto manifest = Manifest();
    ASSERT_EQ(manifest.size(), 30u);
    {
        std::lock_guard<std::mutex> g(g_seen.lock);
        ASSERT_EQ(g_seen.nrDoc.size(), 30u);
        for (int i = 0; i < 30; ++i) {
            EXPECT_EQ(g_seen.nrDoc[i], i + 1);
            EXPECT_EQ(g_seen.codelines[i], manifest[i]);
            EXPECT_EQ(g_seen.recordSize[i], sizeof(infoCodeline));
        }
    }
    // Each document got its sort block and its pocket and text before the pockets.
    QxSimQx900Sort sorted[40] = {};
    ASSERT_EQ(Sorted(sorted, 40), 30);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(sorted[i].document, i + 1);
        EXPECT_EQ(sorted[i].pocket, (i + 1) % 7 + 1);
        EXPECT_EQ(sorted[i].sortBlock, 1);
        EXPECT_EQ(std::string(sorted[i].text), "DOC" + std::to_string(i + 1));
    }
    EXPECT_EQ(Take(h).reply, -13);
}

TEST_F(Qx900Run, FrontImageCallbackDecidesOnAUnitWithoutEncoder) {
    SHORT h = -1;
    Connect("unit config=0B030700\ndocuments 5 lines=900\n", h);
    blocks_.take();
    ASSERT_EQ(StartRun(h, 0, nullptr, reinterpret_cast<void *>(OnFrontImage)), 0);
    const std::vector<Doc> docs = Drain(h);
    ASSERT_EQ(docs.size(), 6u);
    ExpectDocuments(docs, 5, 2);
    QxSimQx900Sort sorted[8] = {};
    ASSERT_EQ(Sorted(sorted, 8), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sorted[i].pocket, (i + 1) % 7 + 1);
        EXPECT_EQ(sorted[i].sortBlock, 0);
        EXPECT_EQ(std::string(sorted[i].text), "IMG" + std::to_string(i + 1));
    }
    const auto sent = blocks_.take();
    EXPECT_FALSE(Contains(sent, "20 02 00"));
    EXPECT_FALSE(Contains(sent, "21 08"));
    // 'n' prints with format code 0x20.
    EXPECT_TRUE(Contains(sent, "23 02 06 20 49 4D 47 31 0D"));
    std::lock_guard<std::mutex> g(g_seen.lock);
    ASSERT_EQ(g_seen.codelines.size(), 5u);
    EXPECT_EQ(g_seen.codelines[0], Manifest()[0]) << "the front record shows the hardware codeline";
    EXPECT_EQ(g_seen.recordSize[0], sizeof(infoImage));
}

TEST_F(Qx900Run, StopMidRunCompletesTheTrackAndEndsWith40) {
    SHORT h = -1;
    Connect("documents 40 lines=900\n", h);
    ASSERT_EQ(StartRun(h, 0, reinterpret_cast<void *>(OnCodeline), nullptr), 0);
    std::vector<Doc> docs;
    for (int i = 0; i < 3; ++i)
        docs.push_back(Take(h));
    EXPECT_EQ(QXStopAutoDocHandle(h, nullptr), 0);
    for (Doc d = Take(h); d.reply != -13; d = Take(h))
        docs.push_back(d);
    const auto manifest = Manifest();
    ASSERT_LT(manifest.size(), 40u);
    // Every document fed came out, then the end record.
    ASSERT_EQ(docs.size(), manifest.size() + 1);
    ExpectDocuments(docs, manifest.size(), 2);
    EXPECT_EQ(docs.back().reply, 40);
    QxSimQx900Sort sorted[40] = {};
    EXPECT_EQ(Sorted(sorted, 40), static_cast<int>(manifest.size()));
}

TEST_F(Qx900Run, AFullPocketGives53UntilItIsCleared) {
    SHORT h = -1;
    Connect("documents 4 lines=900\n", h);
    ASSERT_EQ(PocketFull(3, 1), 0);
    g_seen.pocketOf = 3;
    ASSERT_EQ(StartRun(h, 0, reinterpret_cast<void *>(OnCodeline), nullptr), 0);
    Doc first = Take(h);
    EXPECT_EQ(first.reply, 53);
    EXPECT_EQ(first.nrDoc, 1);
    ASSERT_EQ(PocketFull(3, 0), 0);
    // Still stored as a pocket condition, but cleared by the time it is taken.
    Doc second = Take(h);
    EXPECT_EQ(second.reply, 0);
    EXPECT_EQ(second.nrDoc, 2);
    const std::vector<Doc> rest = Drain(h);
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest[2].reply, 1);
}

TEST_F(Qx900Run, RunStartRefusesBadArguments) {
    SHORT h = -1;
    Connect("documents 1\n", h);
    void *cb = reinterpret_cast<void *>(OnCodeline);
    struct Case {
        BYTE validate;
        SHORT codeline;
        CHAR side;
        SHORT front, clearBlack, saveImage, fileFormat;
        int32_t quality;
        SHORT feed1, feed2;
        void *c1, *c2;
        const char *base;
        int32_t reply;
    };
    const Case cases[] = {
        {4, 1, 'X', 5, 0, 5, 0, 0, 0, 0, cb, nullptr, nullptr, -41},
        {0, 7, 'X', 5, 0, 5, 0, 0, 0, 0, cb, nullptr, nullptr, -42},
        {0, 'A', 'X', 5, 0, 5, 0, 0, 0, 0, cb, nullptr, nullptr, -17},
        {0, 1, 'A', 5, 0, 5, 0, 0, 0, 0, cb, nullptr, nullptr, -33},
        {0, 1, 'X', 6, 0, 5, 0, 0, 0, 0, cb, nullptr, nullptr, -44},
        {0, 1, 'X', 5, 3, 5, 0, 0, 0, 0, cb, nullptr, nullptr, -32},
        {0, 1, 'X', 5, 0, 8, 0, 0, 0, 0, cb, nullptr, nullptr, -36},
        {0, 1, 'X', 5, 0, 4, 11, 0, 0, 0, cb, nullptr, "", -49},
        {0, 1, 'X', 5, 0, 4, 12, 0, 0, 0, cb, nullptr, "d", -51},
        {0, 1, 'X', 5, 0, 6, 10, 1, 0, 0, cb, nullptr, "d", -50},
        {0, 1, 'X', 5, 0, 5, 0, 0, 2, 0, cb, nullptr, nullptr, -45},
        {0, 1, 'X', 5, 0, 5, 0, 0, 0, 2, cb, nullptr, nullptr, -97},
        {0, 1, 'X', 5, 0, 5, 0, 0, 0, 0, nullptr, nullptr, nullptr, -88},
        {0, 1, 'X', 5, 0, 5, 0, 0, 0, 0, cb, cb, nullptr, -88},
    };
    blocks_.take();
    for (const Case &c : cases)
        EXPECT_EQ(QX900AutoDocHandle(h, nullptr, c.validate, c.codeline, c.side, c.front, 5, c.clearBlack, 0,
                                     c.saveImage, nullptr, c.base, 0, 0, 0, 0, 0, 0, c.fileFormat, c.quality, 0, 0,
                                     c.feed1, c.c1, c.c2, nullptr, c.feed2, 0, 0),
                  c.reply)
            << c.reply;
    EXPECT_TRUE(blocks_.take().empty());
    EXPECT_FALSE(Qx900RunActive());
    EXPECT_EQ(Qx900().busy.load(), 0);
}

// 300 documents while the host does not read: the loop holds the unit
// rather than overwrite a record, and nothing is lost or repeated.
TEST_F(Qx900Run, ThreeHundredDocumentsWithAHostThatDoesNotRead) {
    SHORT h = -1;
    Connect("documents 300 lines=600\n", h);
    ASSERT_EQ(StartRun(h, 0, reinterpret_cast<void *>(OnCodeline), nullptr, 2, 7), 0);
    // Wait (real time, bounded for the slowest sanitizer build) until the
    // loop holds a full ring.
    for (int i = 0; i < 60000 && Qx900RingWritten() - Qx900RingTaken() < 250; ++i)
        Sleep(10);
    Sleep(200);
    const uint32_t held = Qx900RingWritten() - Qx900RingTaken();
    EXPECT_GE(held, 250u);
    EXPECT_LE(held, 254u);
    const std::vector<Doc> docs = Drain(h);
    ASSERT_EQ(docs.size(), 301u);
    ExpectDocuments(docs, 300, 0);
    EXPECT_EQ(docs[300].reply, 1);
    QxSimQx900Sort sorted[310] = {};
    EXPECT_EQ(Sorted(sorted, 310), 300);
}

// Faults at chosen documents: each ends the run with its reply in the end
// record; every document before it is there once; a stalled image piece
// is read again and costs nothing.
TEST_F(Qx900Run, FaultsEndTheRunWithTheirReply) {
    struct Case {
        const char *scenario;
        size_t documents;
        int32_t end;
    };
    const Case cases[] = {
        {"documents 40 lines=600\ndocument jam\ndocuments 10 lines=600\n", 40, -7},
        {"documents 20 lines=600\ndocument double-feed lines=600\ndocuments 10 lines=600\n", 21, -85},
        {"documents 15 lines=600\ndocument stall=data lines=600\ndocuments 14 lines=600\n", 30, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        SHORT h = -1;
        Connect(c.scenario, h);
        ASSERT_EQ(StartRun(h, 0, reinterpret_cast<void *>(OnCodeline), nullptr, 2, 7), 0);
        const std::vector<Doc> docs = Drain(h);
        ASSERT_EQ(docs.size(), c.documents + 1);
        ExpectDocuments(docs, c.documents, 0);
        EXPECT_EQ(docs.back().reply, c.end);
        std::set<int32_t> numbers;
        for (size_t i = 0; i < c.documents; ++i)
            numbers.insert(docs[i].nrDoc);
        EXPECT_EQ(numbers.size(), c.documents);
        EXPECT_EQ(QXDisconnect(h, nullptr), 0);
        QxUsbResetBackend();
        Reset();
    }
}

TEST_F(Qx900Run, SynchronousRunOfOneDocumentThenMinus13) {
    SHORT h = -1;
    Connect("documents 3 lines=900\n", h);
    blocks_.take();
    ASSERT_EQ(QX900AutoDocHandleVBSync(h, nullptr, 0, 1, 'X', 4, 4, 0, 1, 5, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0,
                                       0, 0, 0, 0, reinterpret_cast<void *>(OnCodelineVB), nullptr, nullptr, 0, 0, 0),
              0);
    // Nothing is posted: the unit has not been asked yet.
    EXPECT_TRUE(blocks_.take().empty());
    int32_t nr = 0;
    char hw[256] = {};
    HANDLE f = nullptr, b = nullptr;
    EXPECT_EQ(QXGetDocDataSync(h, nullptr, &nr, nullptr, nullptr, nullptr, nullptr, &f, &b, nullptr, nullptr, nullptr,
                               hw, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(nr, 1);
    EXPECT_EQ(std::string(hw), Manifest()[0]);
    EXPECT_NE(f, nullptr);
    EXPECT_NE(b, nullptr);
    QXFreeImage(nullptr, &f);
    QXFreeImage(nullptr, &b);
    const auto sent = blocks_.take();
    EXPECT_TRUE(Contains(sent, "24 02 02 01 01 00 00 00"));
    EXPECT_TRUE(Contains(sent, "23 02 04 32 56 42 0D"));
    EXPECT_EQ(QXGetDocDataSync(h, nullptr, &nr, nullptr, nullptr, nullptr, nullptr, &f, &b, nullptr, nullptr, nullptr,
                               hw, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              -13);
    std::lock_guard<std::mutex> g(g_seen.lock);
    ASSERT_EQ(g_seen.nrDoc.size(), 1u);
    EXPECT_EQ(g_seen.recordSize[0], sizeof(infoCodeline_VB));
    EXPECT_EQ(g_seen.codelines[0], Manifest()[0]);
}

// Images saved by the run: named from the directory and base name, the
// front BMP as FF; a save that fails is reported with its document.
TEST_F(Qx900Run, SavedImagesAndAFailedSave) {
    const std::string dir = testing::TempDir() + "qx900save" + std::to_string(GetCurrentProcessId());
    std::remove((dir + "/doc0000FF.BMP").c_str());
    std::remove((dir + "/doc0000BB.BMP").c_str());
    mkdir(dir.c_str(), 0700);
    for (const std::string &where : {dir, dir + "/missing/folder"}) {
        SCOPED_TRACE(where);
        SHORT h = -1;
        Connect("documents 1 lines=600\n", h);
        ASSERT_EQ(QX900AutoDocHandle(h, nullptr, 0, 1, 'X', 4, 4, 0, 0, 4, where.c_str(), "doc", 0, 0, 0, 0, 0, 0,
                                     11, 0, 0, 0, 0, reinterpret_cast<void *>(OnCodeline), nullptr, nullptr, 0, 0,
                                     0),
                  0);
        char ff[256] = {}, fb[256] = {};
        int32_t nr = 0;
        const int32_t reply = QXGetDocData(h, nullptr, &nr, ff, fb, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr);
        EXPECT_EQ(std::string(ff), where + "/doc0000FF.BMP");
        EXPECT_EQ(std::string(fb), where + "/doc0000BB.BMP");
        const bool saved = where == dir;
        EXPECT_EQ(reply, saved ? 0 : -18);
        EXPECT_EQ(GetFileAttributesA(ff) != INVALID_FILE_ATTRIBUTES, saved);
        Drain(h);
        EXPECT_EQ(QXDisconnect(h, nullptr), 0);
        QxUsbResetBackend();
    }
    std::remove((dir + "/doc0000FF.BMP").c_str());
    std::remove((dir + "/doc0000BB.BMP").c_str());
    rmdir(dir.c_str());
}

// A folder and base name too long for the names handed out answer -49 and
// start nothing; one exactly as long is saved and named whole.
TEST_F(Qx900Run, ABasePathTooLongForItsFileNamesIsRefused) {
    const std::string dir = testing::TempDir() + "qx900long" + std::to_string(GetCurrentProcessId());
    mkdir(dir.c_str(), 0700);
    const size_t fits = kQx900BasePathMax - dir.size() - 1;
    const struct {
        std::string directory, base;
        int32_t reply;
    } cases[] = {
        {dir, std::string(fits + 1, 'b'), -49},
        {dir + "/" + std::string(300, 'd'), "doc", -49},
        {dir, std::string(fits, 'b'), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.directory.size() + c.base.size());
        SHORT h = -1;
        Connect("documents 1 lines=600\n", h);
        ASSERT_EQ(QX900AutoDocHandle(h, nullptr, 0, 1, 'X', 4, 4, 0, 0, 4, c.directory.c_str(), c.base.c_str(), 0, 0,
                                     0, 0, 0, 0, 11, 0, 0, 0, 0, reinterpret_cast<void *>(OnCodeline), nullptr,
                                     nullptr, 0, 0, 0),
                  c.reply);
        if (c.reply == 0) {
            char ff[256] = {}, fb[256] = {};
            int32_t nr = 0;
            EXPECT_EQ(QXGetDocData(h, nullptr, &nr, ff, fb, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                      0);
            const std::string front = dir + "/" + c.base + "0000FF.BMP";
            EXPECT_EQ(std::string(ff), front);
            EXPECT_EQ(std::string(fb), dir + "/" + c.base + "0000BB.BMP");
            EXPECT_NE(GetFileAttributesA(front.c_str()), INVALID_FILE_ATTRIBUTES);
            Drain(h);
            std::remove(ff);
            std::remove(fb);
        } else {
            EXPECT_FALSE(Qx900RunActive());
        }
        EXPECT_EQ(QXDisconnect(h, nullptr), 0);
        QxUsbResetBackend();
    }
    // Nothing else was written into the folder.
    EXPECT_EQ(rmdir(dir.c_str()), 0);
}

// All three callbacks; the front-image callback decides (SortOnChoice 2),
// the codeline callback's answers are ignored, the rear one informs.
TEST_F(Qx900Run, AllCallbacksWithTheFrontImageDeciding) {
    SHORT h = -1;
    Connect("documents 4 lines=600\n", h);
    g_rearCalls = 0;
    ASSERT_EQ(QX900AutoDocHandleWithAllCallback(h, nullptr, 0, 1, 'X', 4, 4, 0, 0, 7, nullptr, nullptr, 0, 0, 0, 0, 0,
                                                0, 0, 0, 0, 0, 0, 2, reinterpret_cast<void *>(OnCodeline),
                                                reinterpret_cast<void *>(OnFrontImage),
                                                reinterpret_cast<void *>(OnRearImage), 0, 0, 0),
              0);
    const std::vector<Doc> docs = Drain(h);
    ASSERT_EQ(docs.size(), 5u);
    ExpectDocuments(docs, 4, 0);
    EXPECT_EQ(g_rearCalls.load(), 4);
    EXPECT_EQ(g_rearLastNr.load(), 4);
    QxSimQx900Sort sorted[8] = {};
    ASSERT_EQ(Sorted(sorted, 8), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::string(sorted[i].text), "IMG" + std::to_string(i + 1)) << i;
    std::lock_guard<std::mutex> g(g_seen.lock);
    EXPECT_EQ(g_seen.nrDoc.size(), 8u) << "four codeline and four front calls";
    // A missing required callback is refused.
    EXPECT_EQ(QX900AutoDocHandleWithAllCallback(h, nullptr, 0, 1, 'X', 4, 4, 0, 0, 7, nullptr, nullptr, 0, 0, 0, 0, 0,
                                                0, 0, 0, 0, 0, 0, 2, reinterpret_cast<void *>(OnCodeline),
                                                reinterpret_cast<void *>(OnFrontImage), nullptr, 0, 0, 0),
              -88);
    EXPECT_EQ(QX900AutoDocHandleWithAllCallback(h, nullptr, 0, 1, 'X', 4, 4, 0, 0, 7, nullptr, nullptr, 0, 0, 0, 0, 0,
                                                0, 0, 0, 0, 0, 0, 3, reinterpret_cast<void *>(OnCodeline),
                                                reinterpret_cast<void *>(OnFrontImage), nullptr, 0, 0, 0),
              -91);
}

// ---- threads crossing a run's edges (built for ThreadSanitizer too) ------------------------------

// Runs started again the moment the host has the record that ends the last
// one, the loop window still in its last statements: every start is taken,
// each run gives its own documents and the busy flag ends free.
TEST_F(Qx900Run, RunsStartedBackToBackRightAfterTheirEndRecords) {
    SHORT h = -1;
    Connect("documents 70 lines=300\n", h);
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(StartRun(h, 3, reinterpret_cast<void *>(OnCodeline), nullptr, 2, 7), 0);
        const std::vector<Doc> docs = Drain(h);
        ASSERT_EQ(docs.size(), 3u);
        for (size_t i = 0; i < docs.size(); ++i) {
            EXPECT_EQ(docs[i].reply, 0);
            EXPECT_EQ(docs[i].nrDoc, static_cast<int32_t>(i + 1));
        }
    }
    for (int i = 0; i < 5000 && Qx900RunWorker().running.load() != 0; ++i)
        Sleep(1);
    EXPECT_EQ(Qx900RunWorker().running.load(), 0);
    EXPECT_EQ(Qx900().busy.load(), 0);
    EXPECT_EQ(Manifest().size(), 60u);
}

// The host's stop from a second thread while the host waits for documents
// in the middle of transfers: the track is completed and the run ends with
// 40, every document fed handed out once.
TEST_F(Qx900Run, AStopFromAnotherThreadWhileTheHostWaits) {
    SHORT h = -1;
    Connect("documents 100 lines=900\n", h);
    ASSERT_EQ(StartRun(h, 0, reinterpret_cast<void *>(OnCodeline), nullptr), 0);
    std::thread stopper([] {
        while (Qx900RingTaken() < 3)
            Sleep(1);
        QX900_StopAutoDocHandle(nullptr);
    });
    const std::vector<Doc> docs = Drain(h);
    stopper.join();
    const auto manifest = Manifest();
    ASSERT_LT(manifest.size(), 100u);
    ASSERT_EQ(docs.size(), manifest.size() + 1);
    ExpectDocuments(docs, manifest.size(), 2);
    EXPECT_EQ(docs.back().reply, 40);
    // The end record is handed out before the loop's last statements.
    for (int i = 0; i < 5000 && Qx900RunWorker().running.load() != 0; ++i)
        Sleep(1);
    EXPECT_EQ(Qx900RunWorker().running.load(), 0);
    EXPECT_EQ(Qx900().busy.load(), 0);
}

// The unload's stop from a second thread in the middle of a run the host
// is reading: the loop window ends the run with a record of its own, the
// documents before it are there in order, and the worker's flags are down.
TEST_F(Qx900Run, TheUnloadStopCrossesARunAndTheHostsWait) {
    SHORT h = -1;
    Connect("documents 200 lines=600\n", h);
    ASSERT_EQ(StartRun(h, 0, reinterpret_cast<void *>(OnCodeline), nullptr, 2, 7), 0);
    std::thread unload([] {
        while (Qx900RingTaken() < 5)
            Sleep(1);
        Qx900StopLoop();
    });
    const std::vector<Doc> docs = Drain(h);
    unload.join();
    ASSERT_GE(docs.size(), 6u);
    EXPECT_NE(docs.back().reply, 0);
    for (size_t i = 0; i + 1 < docs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(docs[i].nrDoc, static_cast<int32_t>(i + 1));
    }
    EXPECT_FALSE(Qx900RunActive());
    EXPECT_EQ(Qx900RunWorker().running.load(), 0);
    EXPECT_FALSE(Qx900HasLoopThread());
    // A second stop (the exit hook after the unload) finds nothing to do.
    Qx900StopLoop();
}

// The synchronous form's data calls from a second thread, stepping each
// run, while the host starts the next run the moment the last one is
// drained: every start answers 0 or busy, and each run gives its own two
// documents, in order, once.
TEST_F(Qx900Run, SynchronousDataCallsAcrossRunStarts) {
    SHORT h = -1;
    Connect("documents 40 lines=300\n", h);
    constexpr int kRuns = 10;
    std::atomic<bool> done{false};
    std::vector<int32_t> numbers;
    std::thread host([&] {
        while (!done.load()) {
            int32_t nr = 0;
            char hw[256] = {};
            HANDLE f = nullptr, b = nullptr;
            const QX_Reply reply = QXGetDocDataSync(h, nullptr, &nr, nullptr, nullptr, nullptr, nullptr, &f, &b,
                                                    nullptr, nullptr, nullptr, hw, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr);
            for (HANDLE *x : {&f, &b})
                if (*x != nullptr)
                    QXFreeImage(nullptr, x);
            if (reply == 0)
                numbers.push_back(nr);
            else
                Sleep(1);
        }
    });
    for (int run = 0; run < kRuns;) {
        const QX_Reply reply = QX900AutoDocHandleVBSync(h, nullptr, 0, 1, 'X', 4, 4, 0, 2, 5, nullptr, nullptr, 0, 0,
                                                        0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                        reinterpret_cast<void *>(OnCodelineVB), nullptr, nullptr,
                                                        0, 0, 0);
        ASSERT_TRUE(reply == 0 || reply == -11) << reply;
        if (reply != 0) {
            Sleep(1);
            continue;
        }
        ++run;
        for (int i = 0; i < 60000 && (Qx900RunActive() || Qx900RingWritten() != Qx900RingTaken()); ++i)
            Sleep(1);
    }
    done.store(true);
    host.join();
    ASSERT_EQ(numbers.size(), static_cast<size_t>(2 * kRuns));
    for (size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], static_cast<int32_t>(i % 2 + 1)) << i;
    EXPECT_EQ(Qx900RunWorker().running.load(), 0);
}

// The QX31 document loop against a fake unit: the ring's never-lose rule,
// the stop flag, the readiness limit, the run's ends and its records.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Dib.h"
#include "Qx31Front.h"
#include "Qx31Loop.h"
#include "Qx31Routines.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"
#include "QxWin.h"
#include "RunLoop.h"

namespace {

// What the fake unit does; read by the worker's thread.
struct FakeUnit {
    std::atomic<int> fed{0};
    std::atomic<int> readyCalls{0};
    int feederDocuments = 1000000;  // documents in the feeder
    int neverReadyAfter = -1;       // readiness calls answered 0 before -99 for ever
    int32_t readyFault = 0;         // a readiness answer other than ready or not ready
    int doubleFeedAt = -1;          // document number (1-based) that answers 7
    int jamAt = -1;                 // document whose command answers the jam reply
    bool micrBound = true;
    int slowWaitAt = -1;            // document (1-based) whose wait for the feeder lasts slowWaitMs
    DWORD slowWaitMs = 0;
};
FakeUnit *g_fake = nullptr;

constexpr int32_t kJamReply = -22;

int32_t FakeReady(uint16_t) {
    const int n = g_fake->readyCalls.fetch_add(1);
    if (g_fake->readyFault != 0)
        return g_fake->readyFault;
    return g_fake->neverReadyAfter >= 0 && n >= g_fake->neverReadyAfter ? kQx31NotReadyYet : 0;
}
int FakeOffOn(uint16_t, uint8_t *, int32_t *reply) {
    *reply = 0;
    return 0;
}
int32_t FakeWait(uint16_t, char) {
    if (g_fake->fed.load() + 1 == g_fake->slowWaitAt) {
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < g_fake->slowWaitMs)
            Sleep(1000);
    }
    return g_fake->fed.load() < g_fake->feederDocuments ? 0 : 1;
}
int32_t FakePrint() { return 0; }
int32_t FakeDocHandle(uint16_t, int16_t, int16_t, int16_t, char, int16_t, int16_t, int16_t, int16_t, int16_t) {
    const int n = g_fake->fed.load() + 1;
    if (n == g_fake->jamAt)
        return kJamReply;
    g_fake->fed.store(n);
    return 0;
}
int32_t FakePeripheral(uint16_t, uint8_t *status, uint32_t *front, uint32_t *) {
    if (front != nullptr)
        *front = 4096;
    if (status != nullptr && g_fake->fed.load() == g_fake->doubleFeedAt)
        return 7;
    return 0;
}
int FakeBuffer(uint32_t) { return 1; }
int32_t FakeRead(uint16_t, int16_t, int16_t) { return 0; }
int32_t FakeDibs(char, int16_t, int, int, int, HANDLE *front, HANDLE *rear, HANDLE *uv) {
    *front = qx::img::AllocateDib(8, 64, 32, 300);
    *rear = qx::img::AllocateDib(8, 64, 32, 300);
    if (uv != nullptr)
        *uv = nullptr;
    return 0;
}
const uint8_t kSignal[4] = {100, 150, 128, 0};
const uint8_t *FakeSignal() { return kSignal; }
int32_t FakeMicr(int32_t, int32_t, int32_t, const uint8_t *, const uint8_t *, const void *, char *codeline,
                 int16_t *length) {
    const std::string text = "<" + std::to_string(g_fake->fed.load()) + "<";
    std::snprintf(codeline, static_cast<size_t>(*length), "%s", text.c_str());
    *length = static_cast<int16_t>(text.size());
    return 0;
}
Qx31MicrDecodeFn FakeMicrEntry() { return g_fake->micrBound ? FakeMicr : nullptr; }

const Qx31LoopUnitOps kFakeOps = {FakeReady, FakeOffOn,  FakeWait, FakePrint,  FakeDocHandle, FakePeripheral,
                                  FakeBuffer, FakeRead,  FakeDibs, FakeSignal, FakeSignal,    FakeMicrEntry};

struct Doc {
    int32_t reply;
    int32_t nrDoc;
    std::string codeline;
    HANDLE front = nullptr, back = nullptr, front2 = nullptr;
};

class Qx31Loop : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = &fake_;
        Qx31SetLoopUnit(&kFakeOps);
        Qx31().openCount.store(1);
        Qx31().heldByCaller.store(1);
        Qx31LeaveBusy();
    }
    void TearDown() override {
        Qx31LoopForget();
        Qx31SetLoopUnit(nullptr);
        Qx31().openCount.store(0);
        Qx31().heldByCaller.store(0);
        Qx31LeaveBusy();
        QxClockSetVirtual(FALSE);
        g_fake = nullptr;
    }
    int32_t Start(int16_t numDocument, char side = 'X', int16_t codeLine = 1, int16_t saveImage = 5,
                  int16_t scanMode = 2, int16_t waitTimeout = 'G') {
        return QX31_AutoDocHandle(nullptr, 0, 0, codeLine, scanMode, numDocument, 0, side, saveImage, "", "Doc", 0, 0, 0,
                                  0, 0, 0, 10, waitTimeout, 0, 0, 1, nullptr, nullptr, nullptr);
    }
    Doc Take(char mode = 'W', bool keepImages = false) {
        Doc d{};
        char codeline[256] = {};
        d.reply = QX31_GetDocData(nullptr, mode, &d.nrDoc, nullptr, nullptr, nullptr, nullptr, &d.front, &d.back,
                                  &d.front2, nullptr, nullptr, codeline, nullptr, nullptr, nullptr, nullptr,
                                  nullptr);
        d.codeline = codeline;
        if (!keepImages) {
            for (HANDLE h : {d.front, d.back, d.front2})
                if (h != nullptr)
                    GlobalFree(h);
        }
        return d;
    }
    // Waits (real time, short slices) until cond or the run's end.
    template <class C>
    void Until(C cond) {
        while (!cond() && Qx31Run().worker.running.load() == 1)
            Sleep(1);
    }
    FakeUnit fake_;
};

TEST_F(Qx31Loop, ThreeDocumentsGiveThreeRecordsNumberedByTwo) {
    ASSERT_EQ(Start(3), 0);
    std::vector<int32_t> numbers;
    for (int i = 0; i < 3; ++i) {
        Doc d = Take();
        EXPECT_EQ(d.reply, 0);
        EXPECT_EQ(d.codeline, "<" + std::to_string(i + 1) + "<");
        numbers.push_back(d.nrDoc);
    }
    EXPECT_EQ(numbers, (std::vector<int32_t>{1, 3, 5}));
    int32_t reply = -5;
    EXPECT_EQ(QX31_Wait(nullptr, &reply, nullptr), 0);
    EXPECT_EQ(Qx31Run().worker.running.load(), 0);
    EXPECT_EQ(fake_.fed.load(), 3);
    // The run is over and the ring empty.
    EXPECT_EQ(Take('G').reply, kQx31NoDocumentWaiting);
}

TEST_F(Qx31Loop, ASecondRunStartsAfreshRightAfterTheFirst) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(Start(2), 0);
        EXPECT_EQ(Take().nrDoc, 1);
        EXPECT_EQ(Take().nrDoc, 3);
        int32_t reply = -5;
        EXPECT_EQ(QX31_Wait(nullptr, &reply, nullptr), 0);
    }
    EXPECT_EQ(fake_.fed.load(), 6);
}

// The images of records a host never took, handles of the ring.
std::vector<HANDLE> UntakenImages() {
    std::vector<HANDLE> out;
    const Qx31Ring &ring = Qx31DocRing();
    for (uint8_t i = ring.read.load(); i != ring.write.load(); ++i)
        for (HANDLE h : {ring.records[i].FrontImage, ring.records[i].BackImage, ring.records[i].FrontImage2})
            if (h != nullptr)
                out.push_back(h);
    return out;
}

// A host that stops taking documents and starts the next run: what the
// ring still held is freed by the start, not lost.
TEST_F(Qx31Loop, ARunStartFreesTheImagesThePreviousRunLeftInTheRing) {
    ASSERT_EQ(Start(3), 0);
    int32_t reply = -5;
    ASSERT_EQ(QX31_Wait(nullptr, &reply, nullptr), 0);
    const std::vector<HANDLE> left = UntakenImages();
    ASSERT_EQ(left.size(), 6u);
    for (HANDLE h : left)
        ASSERT_TRUE(QxGlobalIsLive(h));
    fake_.feederDocuments = 3; // the next run feeds nothing, allocates nothing
    ASSERT_EQ(Start(3), 0);
    for (HANDLE h : left)
        EXPECT_FALSE(QxGlobalIsLive(h));
    // The new run's own end, not a record of the old one.
    Doc d = Take('W');
    EXPECT_EQ(d.reply, 1);
    EXPECT_EQ(d.nrDoc, 0);
}

// 'G' polls right after each start, cycle after cycle, while the worker
// begins: only the new run's records come out, in order, never one of the
// run before and never an empty record answering 0.  Run under
// ThreadSanitizer as well (the start and the worker share the ring).
TEST_F(Qx31Loop, PollsAcrossRunStartsSeeOnlyTheNewRun) {
    constexpr int kCycles = 30;
    constexpr int kPerRun = 3;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(Start(kPerRun), 0);
        std::vector<Doc> got;
        for (;;) {
            Doc d = Take('G');
            if (d.reply == kQx31NoDocumentWaiting) {
                if (Qx31Run().worker.running.load() == 0 && Qx31DocRing().Waiting() == 0)
                    break;
                continue;
            }
            got.push_back(d);
            // Leave the last record of each run in the ring.
            if (got.size() == kPerRun - 1)
                break;
        }
        ASSERT_EQ(got.size(), static_cast<size_t>(kPerRun - 1));
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].reply, 0);
            EXPECT_EQ(got[i].nrDoc, static_cast<int32_t>(1 + 2 * i));
            EXPECT_EQ(got[i].codeline, "<" + std::to_string(cycle * kPerRun + 1 + static_cast<int>(i)) + "<");
        }
        int32_t reply = -5;
        ASSERT_EQ(QX31_Wait(nullptr, &reply, nullptr), 0);
    }
    EXPECT_EQ(fake_.fed.load(), kCycles * kPerRun);
}

// The ring holds at most 255 records; a host that reads slowly stops the
// feeding instead of losing 256 documents.
TEST_F(Qx31Loop, SlowHostLosesAndDuplicatesNothingOver300Documents) {
    ASSERT_EQ(Start(300, 'X', 0, 5), 0);
    std::vector<int32_t> numbers;
    int fullest = 0;
    for (;;) {
        // Now and then the host leaves the ring to fill up completely.
        if (numbers.size() % 100 == 0) {
            Until([] { return Qx31DocRing().Waiting() >= kQx31RingMaxWaiting - 1; });
            fullest = std::max(fullest, Qx31DocRing().Waiting());
        }
        Doc d = Take('W');
        if (d.reply != 0)
            break;
        numbers.push_back(d.nrDoc);
    }
    EXPECT_EQ(fullest, kQx31RingMaxWaiting - 1);
    ASSERT_EQ(numbers.size(), 300u);
    for (size_t i = 0; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], static_cast<int32_t>(1 + 2 * i)) << "record " << i;
    EXPECT_EQ(fake_.fed.load(), 300);
}

TEST_F(Qx31Loop, FeederThatEmptiesEndsWithReplyOneInALastRecord) {
    fake_.feederDocuments = 2;
    ASSERT_EQ(Start(0), 0);
    EXPECT_EQ(Take().reply, 0);
    EXPECT_EQ(Take().reply, 0);
    Doc last = Take();
    EXPECT_EQ(last.reply, 1);
    EXPECT_EQ(last.nrDoc, 0);
    EXPECT_EQ(last.front, nullptr);
    Until([] { return false; });
    EXPECT_EQ(Take('G').reply, kQx31NoDocumentWaiting);
}

TEST_F(Qx31Loop, DoubleFeedGivesSevenAndTheRunGoesOn) {
    fake_.doubleFeedAt = 2;
    ASSERT_EQ(Start(3), 0);
    EXPECT_EQ(Take().reply, 0);
    Doc second = Take();
    EXPECT_EQ(second.reply, 7);
    EXPECT_EQ(second.nrDoc, 3);
    EXPECT_NE(second.front, nullptr);
    EXPECT_EQ(Take().reply, 0);
    EXPECT_EQ(fake_.fed.load(), 3);
}

TEST_F(Qx31Loop, JamEndsTheRunWithItsReplyAndNoRecordLost) {
    fake_.jamAt = 3;
    ASSERT_EQ(Start(0), 0);
    Until([] { return false; });
    EXPECT_EQ(Take('G').reply, 0);
    EXPECT_EQ(Take('G').reply, 0);
    EXPECT_EQ(Take('G').reply, kJamReply);
    EXPECT_EQ(Take('G').reply, kQx31NoDocumentWaiting);
}

TEST_F(Qx31Loop, WithoutTheMagneticDecoderTheFirstDocumentAnswersMinus17) {
    fake_.micrBound = false;
    ASSERT_EQ(Start(3, 'X', 1), 0);
    Doc d = Take();
    EXPECT_EQ(d.reply, kQx31LibraryMissing);
    EXPECT_EQ(d.front, nullptr);
    Until([] { return false; });
    EXPECT_EQ(fake_.fed.load(), 1);
    EXPECT_EQ(Take('G').reply, kQx31NoDocumentWaiting);
}

TEST_F(Qx31Loop, StopEndsAnEndlessRunWithinOneDocument) {
    ASSERT_EQ(Start(0), 0);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(Take().reply, 0);
    const int fedAtStop = fake_.fed.load();
    EXPECT_EQ(QX31_StopAutoDocHandle(nullptr), 0);
    int32_t reply = -5;
    EXPECT_EQ(QX31_Wait(nullptr, &reply, nullptr), 0);
    EXPECT_EQ(Qx31Run().worker.running.load(), 0);
    EXPECT_LE(fake_.fed.load(), fedAtStop + 1);
    // What was fed is still there to take.
    int taken = 0;
    while (Take('G').reply == 0)
        ++taken;
    EXPECT_EQ(5 + taken, fake_.fed.load());
}

// A host that lets the unit wait ten minutes for each document: five
// minutes without one is no reason for the host's waits to give up or to
// stop the run.
TEST_F(Qx31Loop, HostWaitsLastAsLongAsTheDocumentWaitTheHostConfigured) {
    QxClockSetVirtual(TRUE);
    Qx31SetBuilderWaitSeconds(600);
    fake_.slowWaitAt = 2;
    fake_.slowWaitMs = 300000;
    ASSERT_EQ(Start(3, 'X', 1, 5, 2, 'W'), 0);
    EXPECT_EQ(Take().nrDoc, 1);
    Doc second = Take();
    EXPECT_EQ(second.reply, 0);
    EXPECT_EQ(second.nrDoc, 3);
    int32_t reply = -5;
    EXPECT_EQ(QX31_Wait(nullptr, &reply, nullptr), 0);
    Qx31SetBuilderWaitSeconds(0);
    EXPECT_EQ(fake_.fed.load(), 3);
    EXPECT_EQ(Take('G').nrDoc, 5);
}

TEST_F(Qx31Loop, ReadinessPausesBetweenTriesAndGivesUp) {
    QxClockSetVirtual(TRUE);
    fake_.neverReadyAfter = 1; // the start's test passes, the worker's never do
    ASSERT_EQ(Start(0), 0);
    Until([] { return false; });
    EXPECT_EQ(Take('G').reply, kRunNeverReady);
    // 20 ms pauses over the 10 s limit: about 500 tries, not millions.
    EXPECT_LE(fake_.readyCalls.load(), static_cast<int>(kRunReadyLimitMs / kRunReadyPauseMs) + 3);
    EXPECT_GE(fake_.readyCalls.load(), 10);
}

TEST_F(Qx31Loop, RingLeftFullEndsTheRunWithReplyElevenAfterItsLimit) {
    QxClockSetVirtual(TRUE);
    ASSERT_EQ(Start(0), 0);
    Until([] { return false; });
    EXPECT_EQ(Qx31DocRing().Waiting(), kQx31RingMaxWaiting);
    std::vector<int32_t> numbers;
    Doc d;
    while ((d = Take('G')).reply == 0)
        numbers.push_back(d.nrDoc);
    EXPECT_EQ(d.reply, kQx31RingFull);
    ASSERT_EQ(numbers.size(), static_cast<size_t>(kQx31RingMaxWaiting - 1));
    for (size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], static_cast<int32_t>(1 + 2 * i));
}

TEST_F(Qx31Loop, SideFHandsOutOnlyTheFrontImages) {
    ASSERT_EQ(Start(1, 'F'), 0);
    Doc d = Take('W', true);
    EXPECT_EQ(d.reply, 0);
    EXPECT_NE(d.front, nullptr);
    EXPECT_EQ(d.back, nullptr); // freed by the driver, not leaked
    GlobalFree(d.front);
}

// Readers bound by name from a folder of stand-ins.
class Qx31LoopDecoders : public Qx31Loop {
protected:
    void SetUp() override {
        Qx31Loop::SetUp();
        Bind(QX31_LOOP_FAKES);
    }
    void TearDown() override {
        Qx31Loop::TearDown();
        const char *bin = std::getenv("QX_BIN_DIR");
        Bind(bin != nullptr ? bin : ".");
    }
    static void Bind(const char *folder) {
        QxLibrariesUnloadAll();
        QxProcessDetach();
        QxProcessAttach(folder);
        CaricamentoLibrerie();
    }
};

// The reader may write 512 bytes; the record's field holds what fits.
TEST_F(Qx31LoopDecoders, BarcodeTextLongerThanTheFieldIsCutNotOverrun) {
    ASSERT_EQ(Start(1, 'X', 50), 0);
    char barcode[256] = {};
    int32_t nr = 0;
    EXPECT_EQ(QX31_GetDocData(nullptr, 'W', &nr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, barcode, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(std::string(barcode), std::string(255, 'B'));
}

TEST_F(Qx31LoopDecoders, Pdf417WithoutASymbolKeepsItsReplyAndTheRunGoesOn) {
    ASSERT_EQ(Start(2, 'X', 60), 0);
    for (int i = 0; i < 2; ++i) {
        char barcode[256] = {'x'};
        EXPECT_EQ(QX31_GetDocData(nullptr, 'W', nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, barcode, nullptr, nullptr, nullptr, nullptr),
                  -1302);
        EXPECT_STREQ(barcode, "");
    }
    EXPECT_EQ(fake_.fed.load(), 2);
}

// Method 7 hands the front image to the outside converter, with the margin
// as the host gave it: a fraction, not a whole number cut to 0.
TEST_F(Qx31LoopDecoders, TheBitonalMarginReachesTheRunsConversionAsItIs) {
    ASSERT_EQ(QX31usbSetBinarizationParameters(nullptr, 7, 128, 0.91f), 0);
    ASSERT_EQ(Start(1, 'F', 1, 5, 1), 0); // scan mode 1: bitonal images
    Doc d = Take('W', true);
    Qx31().binarization = {};
    EXPECT_EQ(d.reply, 0);
    ASSERT_NE(d.front, nullptr);
    EXPECT_EQ(static_cast<const BITMAPINFOHEADER *>(GlobalLock(d.front))->biBitCount, 1);
    GlobalUnlock(d.front);
    GlobalFree(d.front);
    auto margin =
        reinterpret_cast<double (*)()>(GetProcAddress(QxLibraryModule(QxLib::DvkTopImage), "FakeKelpinMargin"));
    ASSERT_NE(margin, nullptr);
    EXPECT_FLOAT_EQ(static_cast<float>(margin()), 0.91f);
}

TEST_F(Qx31LoopDecoders, CodelineTypesWhoseReaderIsMissingAreRefused) {
    // No Data Matrix, QR Code or recogniser in this folder.
    for (int16_t codeLine : {61, 62, 65}) {
        SCOPED_TRACE(codeLine);
        EXPECT_EQ(Start(1, 'X', codeLine), kQx31LibraryMissing);
    }
}

struct RefusalCase {
    const char *what;
    char side;
    int16_t codeLine;
    int16_t saveImage;
    int32_t reply;
};

TEST_F(Qx31Loop, StartRefusesBadArgumentsBeforeAnyUnitExchange) {
    const RefusalCase cases[] = {
        {"unknown side", 'Z', 0, 5, -33},
        {"unknown codeline", 'X', 3, 5, -42},
        {"save kind", 'X', 0, 3, -67},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Start(1, c.side, c.codeLine, c.saveImage), c.reply);
        EXPECT_EQ(fake_.readyCalls.load(), 0);
        EXPECT_EQ(Qx31().busy.load(), 0);
    }
}

TEST_F(Qx31Loop, FaultyUnitDoesNotStartARunWhateverTheReservationSays) {
    fake_.readyFault = kJamReply;
    Qx31().heldByCaller.store(0);  // the start would take the reservation next
    EXPECT_EQ(Start(1), kJamReply);
    EXPECT_EQ(Qx31Run().worker.active.load(), 0);
    EXPECT_EQ(fake_.fed.load(), 0);
    EXPECT_EQ(Qx31().busy.load(), 0);
}

TEST(Qx31LoopNames, FileNamesFollowTheCounterSideAndFormat) {
    char name[256];
    ASSERT_TRUE(Qx31ImageFileName("/tmp/run/Doc", 0, 0, 10, name, sizeof name));
    EXPECT_STREQ(name, "/tmp/run/Doc0000FF.JPG");
    ASSERT_TRUE(Qx31ImageFileName("D", 12, 1, 3, name, sizeof name));
    EXPECT_STREQ(name, "D0012BB.TIF");
    ASSERT_TRUE(Qx31ImageFileName("D", 9999, 2, 11, name, sizeof name));
    EXPECT_STREQ(name, "D9999FN.BMP");
    ASSERT_TRUE(Qx31ImageFileName("D", 7, 3, 75, name, sizeof name));
    EXPECT_STREQ(name, "D0007BN.PNG");
    EXPECT_FALSE(Qx31ImageFileName("D", 7, 0, 4, name, sizeof name));
}

TEST(Qx31LoopOcr, WindowFromTheRightEdgeInMillimetres) {
    float x, y, w, h;
    Qx31OcrWindow(10, -1, 0, -1, 10.5f, 2500, 11811, &x, &y, &w, &h);
    EXPECT_FLOAT_EQ(w, 2436);
    EXPECT_FLOAT_EQ(x, 16);
    EXPECT_FLOAT_EQ(h, 42);
    Qx31OcrWindow(0, 0, 5, 100, 40, 1000, 7874, &x, &y, &w, &h);
    EXPECT_FLOAT_EQ(x, 2); // x of 0 or less becomes 2
    EXPECT_FLOAT_EQ(w, 100);
}

} // namespace

// Automatic-run exports against recording doubles of the model drivers:
// what each model's driver is asked, the end-of-run wait, the counters of
// each connection, the checks made in the API.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QxApi.h"
#include "QxAutoDoc.h"
#include "services/QxAutoDocDrivers.h"
#include "QxConnectionTable.h"
#include "QxDocExports.h"
#include "services/QxDriverTable.h"
#include "QxWin.h"

namespace {

// Log shared by the driver doubles: one line per call, in call order, so a test can check the
// arguments and the sequence together. Several tests clear it again after Start, to look at the
// data calls alone.
std::vector<std::string> g_calls;
int32_t g_docReply = 0;     // what the data calls answer
bool g_handImages = false;  // the QX31 data call hands out a front and a rear image

// The attribute lets the compiler check the arguments against the format string. A line longer
// than 511 characters is cut by vsnprintf.
void Record(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Record(const char *format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_calls.emplace_back(line);
}

// ---- QX31 ------------------------------------------------------------------------
const Qx31DriverOps kQx31 = [] {
    Qx31DriverOps o{};
    o.AutoDocHandle = [](HWND, int16_t Stamp, int16_t Validate, int16_t CodeLine, int16_t ScanMode,
                         int16_t NumDocument, int16_t ClearBlack, char Side, int16_t SaveImage, const char *Dir,
                         const char *Base, float, float, float, float, int16_t, int32_t Quality, int16_t FileFormat,
                         int16_t WaitTimeout, int16_t Beep, int32_t, int32_t, void *, void *, void *) {
        // WaitTimeout is printed as a character because Start passes 'W' for it. Quality is
        // written before FileFormat, so the 10 and 60 that Start passes appear as "60 10".
        Record("QX31_AutoDocHandle %d %d %d %d %d %d %c %d %s %s %d %d %c %d", Stamp, Validate, CodeLine, ScanMode,
               NumDocument, ClearBlack, Side, SaveImage, Dir, Base, Quality, FileFormat, WaitTimeout, Beep);
        return 0;
    };
    o.GetDocData = [](HWND, char mode, int32_t *NrDoc, char *, char *, char *, char *, QxImageOut front,
                      QxImageOut rear, QxImageOut, QxImageOut, char *, char *CodelineHW, char *, int16_t *, void *,
                      int32_t *, void *) {
        Record("QX31_GetDocData %c", mode);
        // Each call allocates two new blocks, and the test that asked for them has to free them.
        // They are zeroed memory and not real images, so nothing on the way may try to read them
        // as bitmaps.
        if (g_handImages && front != nullptr && rear != nullptr) {
            *front = GlobalAlloc(GPTR, 64);
            *rear = GlobalAlloc(GPTR, 64);
        }
        if (NrDoc != nullptr)
            *NrDoc = 1;
        if (CodelineHW != nullptr)
            std::strcpy(CodelineHW, "<1<");
        return g_docReply;
    };
    o.Wait = [](HWND, int32_t *Reply, void *) {
        // The result of the wait comes back through Reply, apart from the return value. The double
        // writes it without a null test, so the caller must pass a valid pointer.
        Record("QX31_Wait");
        *Reply = 0;
        return 0;
    };
    return o;
}();
// The stop call belongs to a second QX31 table, which has to be registered beside the first one.
const Qx31RunOps kQx31Run = {[](HWND) {
    Record("QX31_StopAutoDocHandle");
    return 0;
}};

// ---- QX6xx over USB (602) ---------------------------------------------------------
const Qx6xxRunOps kQx6xx = [] {
    Qx6xxRunOps o{};
    o.Wait = [](HWND) {
        Record("Wait_Qx6xx");
        return 0;
    };
    o.AutoDocHandle = [](HWND, char mode, int16_t fs, int16_t rs, int16_t, int16_t CodeLine, int16_t ScanMode,
                         int16_t Sorter, int16_t NumDocument, int16_t, char, int16_t, int16_t, int16_t, const char *,
                         const char *, float, float, float, float, int16_t, int32_t, int16_t, int16_t, int32_t,
                         int32_t, int32_t, void *, void *, void *) {
        // The mode, both leading numbers, code line, scan mode, sorter and document count are
        // logged; the names and the image settings are left out.
        Record("AutoDocHandle_Qx6xx %c %d %d %d %d %d %d", mode, fs, rs, CodeLine, ScanMode, Sorter, NumDocument);
        return 0;
    };
    o.GetDocData = [](HWND, char mode, char *, char *, char *, char *, QxImageOut, QxImageOut, QxImageOut,
                      QxImageOut, char *, char *, char *, char *, int16_t *, int32_t *, int32_t *, void *, int32_t) {
        Record("GetDocData_Qx6xx %c", mode);
        return g_docReply;
    };
    return o;
}();

// ---- QX170 -----------------------------------------------------------------------------
const Qx170RunOps kQx170 = [] {
    Qx170RunOps o{};
    o.Wait = [](HWND) {
        Record("QX170_Wait");
        return 0;
    };
    o.AutoDocHandle = [](HWND, int16_t, int16_t, int16_t CodeLine, int16_t ScanMode, int16_t Sorter, int16_t,
                         int16_t ClearBlack, char, int16_t SaveImage, const char *, const char *, float, float, float,
                         float, int16_t, int32_t, int16_t, int16_t, int16_t, int32_t, int32_t, int16_t) {
        // Logs just the values that the micro-hole test compares with the caller's: 7, 2, 5, 1 and
        // 4 go into Start and 16, 20, 5, 0 and 6 are expected here.
        Record("QX170_AutoDocHandle %d %d %d %d %d", CodeLine, ScanMode, Sorter, ClearBlack, SaveImage);
        return 0;
    };
    return o;
}();

// ---- QX120 and its IP unit --------------------------------------------------------------
const Qx120RunOps kQx120 = [] {
    // One table serves both units: model 120 starts through AutoDocHandleEx, while model 130 is
    // the IP unit and takes its documents through IpGetDocData.
    Qx120RunOps o{};
    o.Wait = [](HWND, char mode) {
        Record("QX120_Wait %c", mode);
        return 0;
    };
    o.AutoDocHandleEx = [](HWND, char mode, int16_t Stamp, int16_t, int16_t, int16_t, int16_t, int16_t, char,
                           int16_t, const char *, const char *, float, float, float, float, int32_t, int16_t,
                           int16_t, int16_t, int32_t, int32_t, int16_t, void *, void *, void *) {
        Record("QX120_AutoDocHandleEx %c %d", mode, Stamp);
        return 0;
    };
    o.IpAutoDocHandleEx = [](HWND, int16_t, int16_t, int16_t, int16_t, int16_t, int16_t, char, int16_t,
                             const char *, const char *, float, float, float, float, int32_t, int16_t, int16_t,
                             int16_t, int32_t, int32_t, int16_t, int32_t, void *, void *) {
        Record("QX120ipAutoDocHandleEx");
        return 0;
    };
    o.IpGetDocData = [](HWND, char, int32_t *NrDoc, char *, char *, void *, void *, QxImageOut, QxImageOut, void *,
                        void *, char *, char *, char *, char *, int16_t *, int32_t *, int32_t *, void *) {
        Record("QX120ipGetDocData");
        if (NrDoc != nullptr)
            *NrDoc = 77; // the unit's own count, which the API replaces
        return 0;
    };
    return o;
}();

// Runs the API exports against the doubles above. A test marks a model as connected, starts a run,
// takes documents and then reads g_calls and the connection's record. The driver tables,
// ConnectionTable and QxMicroHoleCheck are global, so SetUp brings them to a known state before
// each test.
class AutoDocTest : public ::testing::Test {
protected:
    void SetUp() override {
        QxRegisterDriver(&kQx31);
        QxRegisterDriver(&kQx31Run);
        QxRegisterDriver(&kQx6xx);
        QxRegisterDriver(&kQx170);
        QxRegisterDriver(&kQx120);
        // Clears every slot, so that no connection or run setting of an earlier test is left in
        // the records.
        std::memset(ConnectionTable, 0, sizeof ConnectionTable);
        g_calls.clear();
        g_docReply = 0;
        g_handImages = false;
        // Without this pointer a micro-hole check cannot run; a test that needs one installs its
        // own double.
        QxMicroHoleCheck = nullptr;
    }
    void TearDown() override {
        // A null pointer carries no type, so the table to withdraw has to be named as the template
        // argument.
        QxRegisterDriver<Qx31DriverOps>(nullptr);
        QxRegisterDriver<Qx31RunOps>(nullptr);
        QxRegisterDriver<Qx6xxRunOps>(nullptr);
        QxRegisterDriver<Qx170RunOps>(nullptr);
        QxRegisterDriver<Qx120RunOps>(nullptr);
    }
    // Fills the record directly, without a connect call, so that the log holds nothing but run
    // calls. The slot returned is both the handle for the exports and the index into
    // ConnectionTable.
    static SHORT Connected(uint16_t model) {
        const int16_t slot = QxFixedSlot(model);
        QxRecordConnected(slot, model, 0);
        return slot;
    }
    // Fixes the arguments that the tests do not vary: stamp 1, validate 0, side 'X', format 10,
    // quality 60 and wait mode 'W'. Expected log lines repeat these values, so a change here has
    // to be carried into them.
    static int32_t Start(SHORT h, SHORT codeLine, SHORT scanMode, SHORT sorter, SHORT numDocument, SHORT clearBlack,
                         SHORT saveImage) {
        return QXAutoDocHandle(h, nullptr, 1, 0, codeLine, scanMode, 0, sorter, numDocument, clearBlack, 'X', 0,
                               saveImage, "/tmp/img", "Doc", 0, 0, 0, 0, 0, 0, 10, 60, 0, 1, 'W', 0, nullptr,
                               nullptr, nullptr);
    }
    // Takes one document with null for the outputs a test does not look at, which also shows that
    // the export accepts them as absent.
    static int32_t Take(SHORT h, int32_t *nrDoc = nullptr) {
        char codeline[256] = {};
        return QXGetDocData(h, nullptr, nrDoc, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, codeline, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    static size_t Count(const std::string &call) {
        size_t n = 0;
        // Compares whole lines, so a call logged with arguments is counted only when they match
        // too. The comparison adds 0 or 1.
        for (const std::string &c : g_calls)
            n += c == call;
        return n;
    }
};

// The wait has to be logged before the start, even on a connection that has had no run yet. The
// record then keeps the image setting and the file format, which the data calls come back to
// later.
TEST_F(AutoDocTest, Qx31RunWaitsForAnEarlierRunThenStartsWithTheCallersArguments) {
    const SHORT h = Connected(31);
    ASSERT_EQ(Start(h, 1, 2, 0, 3, 1, 4), 0);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0], "QX31_Wait");
    EXPECT_EQ(g_calls[1], "QX31_AutoDocHandle 1 0 1 2 3 1 X 4 /tmp/img Doc 60 10 W 0");
    EXPECT_EQ(ConnectionTable[h].SaveImage, 4);
    EXPECT_EQ(ConnectionTable[h].FileFormat, 10);
}

TEST_F(AutoDocTest, OnlyTheLastOfNumDocumentWaitsForTheEndOfTheRun) {
    const SHORT h = Connected(31);
    ASSERT_EQ(Start(h, 1, 2, 0, 3, 0, 5), 0);
    // Drops the wait that Start itself logged; otherwise the count of 0 below could not hold.
    g_calls.clear();
    EXPECT_EQ(Take(h), 0);
    EXPECT_EQ(Take(h), 0);
    EXPECT_EQ(Count("QX31_Wait"), 0u);
    EXPECT_EQ(Take(h), 0);
    EXPECT_EQ(g_calls.back(), "QX31_Wait");
    // The mode given at the start, 'W', is handed to each data call of the run.
    EXPECT_EQ(Count("QX31_GetDocData W"), 3u);
}

TEST_F(AutoDocTest, DoubleFeedGoesOnAndAnErrorWaitsForTheEnd) {
    const SHORT h = Connected(31);
    // With 0 documents asked for, no count can end this run, so a wait can come only from the
    // reply of a data call.
    ASSERT_EQ(Start(h, 1, 2, 0, 0, 0, 5), 0);
    g_calls.clear();
    // Reply 7 is returned to the caller but leaves the run open, whereas reply 1 below is returned
    // after one wait.
    g_docReply = 7;
    EXPECT_EQ(Take(h), 7);
    EXPECT_EQ(Count("QX31_Wait"), 0u);
    g_docReply = 1;
    EXPECT_EQ(Take(h), 1);
    EXPECT_EQ(Count("QX31_Wait"), 1u);
}

// Each connection counts its own run's documents.
TEST_F(AutoDocTest, RunsOnTwoConnectionsKeepTheirOwnCounts) {
    const SHORT h31 = Connected(31);
    const SHORT h602 = Connected(602);
    // The limits are 2 for the QX31 and 5 for the 602. Taking in turn, the QX31 reaches its second
    // document on the third call overall and waits; the 602 ends at 2 of 5 and does not. One
    // counter for both would already stand at 2 after the first 602 document.
    ASSERT_EQ(Start(h31, 0, 2, 0, 2, 0, 5), 0);
    ASSERT_EQ(Start(h602, 0, 2, 1, 5, 0, 5), 0);
    g_calls.clear();
    EXPECT_EQ(Take(h31), 0);
    EXPECT_EQ(Take(h602), 0);
    EXPECT_EQ(Take(h31), 0);
    EXPECT_EQ(Count("QX31_Wait"), 1u);
    EXPECT_EQ(Take(h602), 0);
    EXPECT_EQ(Count("Wait_Qx6xx"), 0u);
    EXPECT_EQ(QxRunOf(h602).docCount, 2);
}

TEST_F(AutoDocTest, Qx170MicroHoleRunStartsWithThreeHundredDpiAndKeepsTheCallersValues) {
    const SHORT h = Connected(170);
    ASSERT_EQ(Start(h, 7, 2, 5, 1, 1, 4), 0);
    EXPECT_EQ(g_calls.back(), "QX170_AutoDocHandle 16 20 5 0 6");
    // The record must hold what the caller asked for, because the micro-hole data call later reads
    // the code line, save image and clear black from it.
    EXPECT_EQ(ConnectionTable[h].CodeLine, 7);
    EXPECT_EQ(ConnectionTable[h].ClearBlack, 1);
    EXPECT_EQ(ConnectionTable[h].SaveImage, 4);
}

TEST_F(AutoDocTest, Qx120WithSorterFiveAnswersMinus47AfterTheWaitAndStartsNothing) {
    const SHORT h = Connected(120);
    EXPECT_EQ(Start(h, 0, 2, 5, 1, 0, 5), -47);
    // The single line shows the order: the wait with mode 'S' is made first, then the sorter is
    // refused before a start reaches the driver.
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0], "QX120_Wait S");
    g_calls.clear();
    // The refusal does not block the connection; the same handle starts normally with sorter 1.
    ASSERT_EQ(Start(h, 0, 2, 1, 1, 0, 5), 0);
    EXPECT_EQ(g_calls.back(), "QX120_AutoDocHandleEx T 1");
}

// The double answers 77 for both documents, so the expected 1 and 2 can come only from the API's
// own count for this run.
TEST_F(AutoDocTest, IpUnitDocumentsAreNumberedByTheApiFromOne) {
    const SHORT h = Connected(130);
    ASSERT_EQ(Start(h, 0, 2, 1, 0, 0, 5), 0);
    int32_t nr = 0;
    EXPECT_EQ(Take(h, &nr), 0);
    EXPECT_EQ(nr, 1);
    EXPECT_EQ(Take(h, &nr), 0);
    EXPECT_EQ(nr, 2);
}

TEST_F(AutoDocTest, StopReachesTheQx31RunAndIsNothingForUnitsThatEndByThemselves) {
    const SHORT h31 = Connected(31);
    EXPECT_EQ(QXStopAutoDocHandle(h31, nullptr), 0);
    EXPECT_EQ(g_calls.back(), "QX31_StopAutoDocHandle");
    const SHORT h130 = Connected(130);
    // Clears the QX31's stop, so that an empty log proves that the second call reached no driver.
    g_calls.clear();
    EXPECT_EQ(QXStopAutoDocHandle(h130, nullptr), 0);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(QXStopAutoDocHandle(200, nullptr), QX_INVALID_CONNECTION);
}

// The answer is 0 although nothing runs: the log stays empty, without even the wait that the plain
// form makes first.
TEST_F(AutoDocTest, VbFormOfAQx31StartsNothing) {
    const SHORT h = Connected(31);
    EXPECT_EQ(QXAutoDocHandleVB(h, nullptr, 0, 0, 0, 2, 0, 0, 1, 0, 'X', 0, 5, "", "Doc", 0, 0, 0, 0, 0, 0, 10, 60,
                                0, 1, 'W', 0, nullptr, nullptr, nullptr),
              0);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(AutoDocTest, ApiChecksComeBeforeAnyDriverCall) {
    const SHORT h = Connected(31);
    // Marker values that are compared and not followed as a pointer: a refused call has to leave
    // both outputs as they were.
    HANDLE jpeg = reinterpret_cast<HANDLE>(0x1234);
    int32_t size = 99;
    EXPECT_EQ(QXGetDocDataEx(h, nullptr, 2, nullptr, 200, &jpeg, &size, nullptr, nullptr, 0, nullptr, nullptr,
                             nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                             nullptr),
              -118);
    EXPECT_EQ(jpeg, reinterpret_cast<HANDLE>(0x1234)); // untouched
    EXPECT_EQ(size, 99);
    int dummy = 0;
    EXPECT_EQ(QXGetDocDataMH(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 2, 0, &dummy),
              -68);
    // Differs from the call before in two places: 1 instead of 2, and no pointer for the last
    // argument. The answer changes from -68 to -123.
    EXPECT_EQ(QXGetDocDataMH(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1, 0, nullptr),
              -123);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(AutoDocTest, MicroHoleRunWithOneSideAnswersMinus34) {
    const SHORT h = Connected(31);
    // The record is filled by hand because the micro-hole export takes the run's settings from it,
    // so no Start is needed. The check function is absent as well, yet the answer is -34 and not
    // -1517, so the test for both sides comes first.
    ConnectionTable[h].CodeLine = 6;
    ConnectionTable[h].SaveImage = 6;
    int dummy = 0;
    HANDLE front = nullptr, back = nullptr;
    // The double hands out no image at all.
    EXPECT_EQ(QXGetDocDataMH(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &front, &back, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1, 0, &dummy),
              -34);
}

TEST_F(AutoDocTest, MicroHoleRunChecksBothSidesWithTheRecordsClearBlack) {
    const SHORT h = Connected(31);
    ConnectionTable[h].CodeLine = 7;
    ConnectionTable[h].SaveImage = 5;
    ConnectionTable[h].ClearBlack = 2;
    ConnectionTable[h].ScanMode = 21; // already 300 dpi: nothing to resize
    g_handImages = true;
    int regions = 0;
    HANDLE front = nullptr, back = nullptr;
    // The trailing 1, 0 and 3 are the check's settings; clear black is not among the arguments and
    // has to come from the record.
    auto take = [&] {
        return QXGetDocDataMH(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &front, &back, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0, 3, &regions);
    };
    // Without the micro-hole library.
    EXPECT_EQ(take(), -1517);
    // The images are handed over even when the check fails, so they are freed after each take,
    // before the next one overwrites the pointers.
    for (HANDLE *image : {&front, &back})
        GlobalFree(*image);
    QxMicroHoleCheck = [](void *, void *f, void *r, int16_t unit, int16_t verify, int16_t n, void *, int16_t cb) {
        Record("check %d %d %d %d %d", f != nullptr && r != nullptr, unit, verify, n, cb);
        return int32_t{0};
    };
    EXPECT_EQ(take(), 0);
    // The line reads: both images present, unit 0, verify 1, the 3 from the call, and clear black
    // 2 from the record.
    EXPECT_EQ(g_calls.back(), "check 1 0 1 3 2");
    for (HANDLE *image : {&front, &back})
        GlobalFree(*image);

    // A document answered with the warning 7 does not hide a failed check.
    static int32_t s_check = 0;
    // s_check is static so that the lambda can use it without a capture; a capturing lambda would
    // not convert to the function pointer.
    QxMicroHoleCheck = [](void *, void *, void *, int16_t, int16_t, int16_t, void *, int16_t) { return s_check; };
    // Which reply wins: after data 0 or 7 a failed check replaces it, so 7 with -1510 gives -1510,
    // while 7 with a good check stays 7. Data reply 16 is returned as it is, whatever the check
    // would say.
    struct Case {
        int32_t data, check, reply;
    } cases[] = {{0, -1510, -1510}, {7, 0, 7}, {7, -1510, -1510}, {7, -1517, -1517}, {16, -1510, 16}};
    for (const Case &k : cases) {
        g_docReply = k.data;
        s_check = k.check;
        EXPECT_EQ(take(), k.reply) << "data " << k.data << " check " << k.check;
        for (HANDLE *image : {&front, &back})
            GlobalFree(*image);
    }
}

} // namespace

/*
 * Pins down what the trace writer puts out: the exact bytes of a line, file creation and rotation,
 * batch names, the host callback and the wait for the lock shared between processes. The tests set
 * the mode and file name straight in the shared trace state instead of going through startup.
 * Modes 10 and 11 are then checked in the file, modes 12 and 13 through Capture, which stands in
 * for both the debugger sink and the host. The clock is fixed so that stamps can be compared as
 * text, and the state is reset around each test because it outlives the fixture.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "QxApiTestSupport.h"
#include "services/QxTraceState.h"

namespace {

// Global because the callback is a plain function with no context argument. Each call adds one
// entry, so the size also tells how many times the sink was called.
std::vector<std::string> g_captured;
void Capture(const char *text) { g_captured.emplace_back(text); }

std::string WithThread(std::string text) {
    std::string tid = std::to_string(static_cast<int>(GetCurrentThreadId()));
    // Ends because a thread id is all digits and can't bring the placeholder back; 5 is the length
    // of "{tid}".
    for (size_t at; (at = text.find("{tid}")) != std::string::npos;)
        text.replace(at, 5, tid);
    return text;
}

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseFixedClock();
        QxTraceReset();
        g_captured.clear();
        QxSetDebugSink(&Capture);
    }
    void TearDown() override {
        QxTraceReset();
        QxSetDebugSink(nullptr);
        UseRealClock();
    }
    // The name goes in before the mode is stored, so tracing is not switched on with the previous
    // file name. A name too long for the buffer is cut.
    void FileMode(int32_t mode, const std::string &file) {
        QxTraceState &t = QxTraceStateRef();
        snprintf(t.traceFile, sizeof t.traceFile, "%s", file.c_str());
        t.mode.store(mode);
    }
    TempFolder dir;
};

struct LineCase {
    int32_t mode;
    int16_t kind;
    const char *text;
    // Printed by kinds 1 and 2 only; kind 3 writes the text alone.
    int32_t value;
    const char *expected; // {tid}: the calling thread's id
};

// Kind 1 opens with an empty line and reports a call, kind 2 a reply, kind 3 free text. Lines for
// the host (mode 13) carry no closing newline, the others do. The stamp's ".45" is 45 milliseconds
// without padding.
const LineCase kLines[] = {
    {10, 1, "QXConnect", 31, "\nOct 27 14:03:07.45 2020 - {tid} - Function called QXConnect, Parameter = 31\n"},
    {10, 2, "QXConnect", -1000, "Oct 27 14:03:07.45 2020 - {tid} - QXConnect, reply = -1000\n"},
    {10, 3, "QXDocHandle( hConnect = 0 )", 99, "Oct 27 14:03:07.45 2020 - {tid} - QXDocHandle( hConnect = 0 )\n"},
    {10, 4, "ignored", 1, ""},
    {11, 1, "QXReset", -7, "\nOct 27 14:03:07.45 2020 - {tid} - Function called QXReset, Parameter = -7\n"},
    {11, 2, "QXReset", 0, "Oct 27 14:03:07.45 2020 - {tid} - QXReset, reply = 0\n"},
    {11, 3, "free text", 5, "Oct 27 14:03:07.45 2020 - {tid} - free text\n"},
    {12, 1, "QXGetVersion", 128, "\nOct 27 14:03:07.45 2020 - {tid} - Function called QXGetVersion, Parameter = 128\n"},
    {12, 2, "QXGetVersion", 15, "Oct 27 14:03:07.45 2020 - {tid} - QXGetVersion, reply = 15\n"},
    {12, 3, "a line", 0, "Oct 27 14:03:07.45 2020 - {tid} - a line\n"},
    {13, 1, "QXDisconnect", 16, "\nOct 27 14:03:07.45 2020 - {tid} - Function called QXDisconnect, Parameter = 16"},
    {13, 2, "QXDisconnect", -30, "Oct 27 14:03:07.45 2020 - {tid} - QXDisconnect, reply = -30"},
    {13, 3, "host text", 0, "Oct 27 14:03:07.45 2020 - {tid} - host text"},
    {13, 9, "other kind", 0, ""},
};

TEST_F(TraceTest, LinesAreByteExactInEveryModeAndKind) {
    for (const LineCase &c : kLines) {
        SCOPED_TRACE(std::string(c.text) + " mode " + std::to_string(c.mode) + " kind " + std::to_string(c.kind));
        g_captured.clear();
        std::string file = dir / ("trace" + std::to_string(c.mode) + ".txt");
        // Cases of one mode share a file name, so the previous case's line has to go before the
        // whole file is compared.
        unlink(file.c_str());
        FileMode(c.mode, file);
        if (c.mode == 13)
            QxTraceStateRef().host.store(&Capture);
        TraceWrite(c.text, c.value, c.kind);
        std::string expected = WithThread(c.expected);
        if (c.mode == 10 || c.mode == 11) {
            ASSERT_TRUE(FileExists(file)); // created even for an unknown kind
            EXPECT_EQ(ReadFile(file), expected);
        } else if (c.mode == 12 && c.kind > 3) {
            EXPECT_TRUE(g_captured.empty());
        } else {
            // The host is called even for an unknown kind: mode 13 with kind 9 delivers one empty
            // string.
            ASSERT_EQ(g_captured.size(), 1u);
            EXPECT_EQ(g_captured[0], expected);
        }
    }
}

TEST_F(TraceTest, StampForSingleDigitDayAndZeroMilliseconds) {
    SYSTEMTIME st = FixedTime();
    st.wMonth = 3;
    st.wDay = 5;
    st.wHour = 9;
    st.wMilliseconds = 0;
    st.wYear = 2021;
    QxClockSetLocalTime(&st);
    char stamp[32];
    QxTraceStamp(stamp, sizeof stamp);
    // The day is padded with a blank and the time with zeros, but the milliseconds are written
    // bare: 0 here, 999 below. Minute and second stay those of the fixed time.
    EXPECT_STREQ(stamp, "Mar  5 09:03:07.0 2021");
    st.wMilliseconds = 999;
    QxClockSetLocalTime(&st);
    QxTraceStamp(stamp, sizeof stamp);
    EXPECT_STREQ(stamp, "Mar  5 09:03:07.999 2021");
}

TEST_F(TraceTest, ModeOffWritesNothing) {
    std::string file = dir / "off.txt";
    FileMode(0, file);
    TraceWrite("QXConnect", 1, 1);
    TraceText("x %d", 1);
    EXPECT_FALSE(FileExists(file));
    EXPECT_TRUE(g_captured.empty());
}

TEST_F(TraceTest, FilesAreCreatedForTheOwnerOnly) {
    std::string file = dir / "QxApiTrace.txt";
    FileMode(10, file);
    TraceWrite("QXConnect", 1, 1);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TraceTest, HostAndDebuggerLinesAreCutTo2048Bytes) {
    std::string longText(5000, 'x');
    FileMode(12, dir / "unused.txt");
    TraceWrite(longText.c_str(), 0, 3);
    ASSERT_EQ(g_captured.size(), 1u);
    // A buffer of 2048 less its NUL. The stamp counts towards the 2047, and the rest of the text
    // is dropped, not sent as a second line.
    EXPECT_EQ(g_captured[0].size(), 2047u);
}

TEST_F(TraceTest, RotationHappensOnlyPastTheSizeLimitAndKeepsOneOldFile) {
    std::string file = dir / "QxApiTrace.txt";
    std::string old = dir / "QxApiTrace_old.txt";
    FileMode(10, file);
    QxTraceStateRef().maxSize = 0x100000;
    // Exactly at the limit, which is not yet past it. "first" is therefore appended and pushes the
    // file over, and the next write finds it too large.
    WriteFile(file, std::string(0x100000, 'a'));
    TraceWrite("first", 0, 3);
    EXPECT_FALSE(FileExists(old)) << "a file of exactly the limit stays";
    long grown = FileSize(file);
    EXPECT_GT(grown, 0x100000);
    TraceWrite("second", 0, 3);
    ASSERT_TRUE(FileExists(old));
    EXPECT_EQ(FileSize(old), grown);
    // The size is checked before writing, so the line that sets off the rotation is the first of
    // the new file.
    EXPECT_EQ(ReadFile(file), WithThread("Oct 27 14:03:07.45 2020 - {tid} - second\n"));
    // A second rotation replaces the old generation.
    WriteFile(file, std::string(0x100001, 'b'));
    TraceWrite("third", 0, 3);
    // The size of the 'b' file without "third", so the earlier old file was replaced and not added
    // to.
    EXPECT_EQ(FileSize(old), 0x100001);
}

TEST_F(TraceTest, BatchFilesAreNamedByTimeAndNumberedWhenRotated) {
    QxTraceState &t = QxTraceStateRef();
    snprintf(t.tracePath, sizeof t.tracePath, "%s", dir.path().c_str());
    // Only a starting name: TraceWriteNewFile replaces it with one built from tracePath and the
    // clock.
    FileMode(11, dir / "QxApiTrace.txt");
    t.maxSize = 0x100000;
    TraceWriteNewFile(1, "start", 0, 2);
    std::string batch = dir / "QxApiTrace_20201027_140307.txt";
    EXPECT_EQ(std::string(QxTraceFileName()), batch);
    ASSERT_TRUE(FileExists(batch));
    for (int n = 1; n <= 2; ++n) {
        // One byte past the limit, so each round's write rotates once: _001 first, then _002.
        WriteFile(batch, std::string(0x100001, 'c'));
        TraceWrite("more", 0, 3);
        char name[64];
        snprintf(name, sizeof name, "QxApiTrace_20201027_140307_%03d.txt", n);
        EXPECT_TRUE(FileExists(dir / name)) << name;
    }
    // A new batch file starts the numbering again.
    SYSTEMTIME st = FixedTime();
    // Another minute gives another name, 140407 instead of 140307.
    st.wMinute = 4;
    QxClockSetLocalTime(&st);
    TraceWriteNewFile(1, "next run", 0, 2);
    std::string next = dir / "QxApiTrace_20201027_140407.txt";
    EXPECT_EQ(std::string(QxTraceFileName()), next);
    WriteFile(next, std::string(0x100001, 'd'));
    TraceWrite("more", 0, 3);
    EXPECT_TRUE(FileExists(dir / "QxApiTrace_20201027_140407_001.txt"));
    // start 0, or another mode, keeps the file.
    TraceWriteNewFile(0, "same file", 0, 3);
    EXPECT_EQ(std::string(QxTraceFileName()), next);
}

TEST_F(TraceTest, HostTraceIsInstalledOnlyWhileTracingIsOff) {
    EXPECT_EQ(QXEnableRangerTrace(&Capture), 0);
    EXPECT_EQ(QxTraceStateRef().mode.load(), 13);
    // The version line, the build line and the path line.
    ASSERT_EQ(g_captured.size(), 4u);
    EXPECT_NE(g_captured[0].find("Function called QXAPI.dll -- Ver. "), std::string::npos);
    EXPECT_NE(g_captured[1].find("QxApi.dll created at : "), std::string::npos);
    EXPECT_NE(g_captured[2].find("QxApi.dll path : "), std::string::npos);
    // The host is already installed when the enabling call traces its own reply, which makes this
    // the fourth line.
    EXPECT_NE(g_captured[3].find("QXEnableRangerTrace, reply = 0"), std::string::npos);
    // A second call switches it off again.
    EXPECT_EQ(QXEnableRangerTrace(&Capture), 0);
    EXPECT_EQ(QxTraceStateRef().mode.load(), 0);
    // With the file mode on nothing is installed and the file mode stays.
    FileMode(10, dir / "QxApiTrace.txt");
    // The reply is 0 here too, so it does not tell a caller whether the host was installed.
    EXPECT_EQ(QXEnableRangerTrace(&Capture), 0);
    EXPECT_EQ(QxTraceStateRef().mode.load(), 10);
    EXPECT_EQ(QxTraceStateRef().host.load(), nullptr);
}

// A second process holds the trace lock: the line waits 101 x 1 ms of
// (virtual) time, then is written all the same.
TEST_F(TraceTest, LineWaitsForALockHeldByAnotherProcessThenIsWritten) {
    // A lock folder of the test's own keeps other test programs out.
    std::string locks = dir / "locks";
    MakeFolder(locks);
    // The lock is closed and opened again around the change of folder, so that both processes meet
    // on the one in the test's folder.
    QxTraceCloseLock();
    setenv("QX_LOCK_DIR", locks.c_str(), 1);
    QxTraceOpenLock();
    ASSERT_NE(QxTraceStateRef().lock, nullptr);
    // The child reports on ready that it has the lock; the parent tells it on done to finish.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE own = OpenEventA(EVENT_ALL_ACCESS, FALSE, kTraceLockName);
        char byte = own != nullptr && WaitForSingleObject(own, INFINITE) == WAIT_OBJECT_0 ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        (void)!read(done[0], &byte, 1);
        // Leaves at once, without running the test framework's remaining work or exit handlers a
        // second time in the child.
        _exit(0);
    }
    char byte = 0;
    // Blocks until the child has answered, so the timed write can't start before the lock is
    // taken.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    EXPECT_EQ(QxNamedEventHolder(QxTraceStateRef().lock), static_cast<DWORD>(child));

    std::string file = dir / "QxApiTrace.txt";
    FileMode(10, file);
    ULONGLONG before = GetTickCount64();
    TraceWrite("held", 0, 3);
    ULONGLONG waited = GetTickCount64() - before;
    EXPECT_GE(waited, 100u);
    EXPECT_LE(waited, 110u);
    EXPECT_EQ(ReadFile(file), WithThread("Oct 27 14:03:07.45 2020 - {tid} - held\n"));

    (void)!write(done[1], "x", 1);
    int status = 0;
    // The child never sets the event; its end is what frees the lock, so the parent waits for that
    // before timing the next line.
    waitpid(child, &status, 0);
    // Free again: a line goes at once.
    before = GetTickCount64();
    TraceWrite("free", 0, 3);
    EXPECT_LE(GetTickCount64() - before, 1u);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        close(fd);
    // Puts the usual lock back for the tests that follow.
    QxTraceCloseLock();
    unsetenv("QX_LOCK_DIR");
    QxTraceOpenLock();
}

} // namespace

// Teller-drawer bridge: reply mapping, a missing library, the stand-in
// without a drawer, and recording drawer libraries for what is sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>
#include <filesystem>
#include <string>

#include "Qx31Drawer.h"
#include "services/QxTraceState.h"
#include "QxWin.h"

namespace fs = std::filesystem;

namespace {

// The recording libraries are looked up beside the test executable, so the tests do not depend on
// the current directory.
std::string TestFolder()
{
    char exe[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    return fs::path(exe).parent_path().string() + "/";
}

std::string BinFolder()
{
    const char *d = std::getenv("QX_BIN_DIR");
    return std::string(d != nullptr ? d : ".") + "/";
}

// Trace lines through the debugger output of the trace writer.
std::vector<std::string> g_lines;
void Sink(const char *text) { g_lines.emplace_back(text); }
// Routes the trace to g_lines for the lifetime of the object. The lines are a global because the
// sink is a plain function without context. The destructor turns tracing off rather than restoring
// an earlier mode, and does so before it removes the sink.
struct TraceCapture {
    TraceCapture()
    {
        g_lines.clear();
        QxSetDebugSink(Sink);
        QxTraceStateRef().mode = QX_TRACE_DEBUGGER;
    }
    ~TraceCapture()
    {
        QxTraceStateRef().mode = QX_TRACE_OFF;
        QxSetDebugSink(nullptr);
    }
    // The lines holding the texts, in this order.
    static bool InOrder(std::initializer_list<const char *> texts)
    {
        // Other lines may stand between the matches. The index steps past each matched line, so
        // two texts cannot be satisfied by the same line, and a text found only before the
        // previous match fails.
        size_t at = 0;
        for (const char *t : texts) {
            while (at < g_lines.size() && g_lines[at].find(t) == std::string::npos)
                ++at;
            if (at++ >= g_lines.size())
                return false;
        }
        return true;
    }
};

using SetupFn = void (*)(const int32_t *, int, int32_t, int32_t);
using LogFn = const char *(*)();

// The bridge keeps its connection and its drawer-present flag between calls, so TearDown has to
// make it forget them, along with the folder and the simulator variable, or one test's drawer
// would show up in the next.
class Qx31Drawer : public ::testing::Test {
protected:
    void TearDown() override
    {
        TLDrawerForget();
        TLDrawerSetFolder(nullptr);
        unsetenv("QX_SIMULATOR_DRAWER");
    }
    // The recording library of a variant, told what to answer.
    void UseFake(const char *variant, std::initializer_list<int32_t> answers, int32_t fallback, int32_t connect = 0)
    {
        const std::string folder = TestFolder() + "fakedrawer_" + variant + "/";
        TLDrawerSetFolder(folder.c_str());
        // The test opens the same file the bridge will load from this folder. Both then share one
        // set of globals in the library, which is how the setup below reaches the bridge's calls
        // and how Log() sees them.
        fake_ = LoadLibraryA((folder + "DVKService_DLL.dll").c_str());
        ASSERT_NE(fake_, nullptr);
        auto setup = reinterpret_cast<SetupFn>(GetProcAddress(fake_, "FakeDrawerSetup"));
        ASSERT_NE(setup, nullptr);
        const std::vector<int32_t> a(answers);
        // Setup copies the answers and clears the log. ChecksBox calls use up the answers in
        // order, then get the fallback each time; connect is the code the Connect entry returns.
        setup(a.data(), static_cast<int>(a.size()), fallback, connect);
    }
    std::string Log() const { return reinterpret_cast<LogFn>(GetProcAddress(fake_, "FakeDrawerLog"))(); }

    HMODULE fake_ = nullptr;
};

TEST(Qx31DrawerReply, LibraryCodesBecomeDriverReplies)
{
    struct Case {
        int32_t code, reply;
    };
    // Codes without a reply of their own end up as -4. 147 is among them here: its meaning of "no
    // drawer" is handled when the bridge connects, not by this mapping.
    for (const Case c : {Case{0, 0}, Case{-16, 0}, Case{17, 6}, Case{68, -231}, Case{148, -23}, Case{255, -1},
                         Case{147, -4}, Case{1, -4}, Case{-1, -4}})
        EXPECT_EQ(DVKServiceToQxApiReply(c.code), c.reply) << c.code;
}

TEST_F(Qx31Drawer, WithoutTheLibraryThereIsNoDrawer)
{
    const fs::path empty = fs::path(testing::TempDir()) / "qx31_nodrawer";
    fs::create_directories(empty);
    TLDrawerSetFolder((empty.string() + "/").c_str());
    // The preset values here and in raw show that a failed call leaves the caller's buffers alone.
    char text[64] = "untouched";
    // Not loaded yet: the description has no entry to call.
    EXPECT_EQ(TL_DrawerErrorDescription(68, text), -23);
    EXPECT_STREQ(text, "untouched");
    int32_t raw = 1234;
    EXPECT_EQ(TL_DrawerStatus(&raw), -131);
    EXPECT_EQ(raw, 1234);
    EXPECT_EQ(TL_DrawerSortDoc(), -131);
    EXPECT_EQ(TL_DrawerAbortCmd(), -131);
    EXPECT_EQ(TL_DrawerReset('0'), -131);
    char release[64] = "r", id[64] = "i";
    EXPECT_EQ(TL_DrawerRelease(release, id), -131);
    EXPECT_EQ(TLDrawerConnect(), 0);
    EXPECT_EQ(TL_DrawerStatus(nullptr), -131);
}

TEST_F(Qx31Drawer, StandInAnswering147MeansNoDrawer)
{
    TLDrawerSetFolder(BinFolder().c_str());
    unsetenv("QX_SIMULATOR_DRAWER");
    int32_t raw = 1234;
    EXPECT_EQ(TL_DrawerStatus(&raw), -131);
    EXPECT_EQ(raw, 1234);
    EXPECT_EQ(TLDrawerConnect(), 0);
    // The library itself is there: its texts can be had.
    char text[64] = {};
    // The failed status call above has already loaded the library, so the description works
    // although no drawer is present.
    EXPECT_EQ(TL_DrawerErrorDescription(147, text), 0);
    EXPECT_STREQ(text, "No drawer");
}

TEST_F(Qx31Drawer, StandInWithASimulatedDrawerIsPresent)
{
    // Set before the first drawer call, because that call is what decides whether a drawer is
    // present. TearDown unsets it.
    setenv("QX_SIMULATOR_DRAWER", "busy=0", 1);
    TLDrawerSetFolder(BinFolder().c_str());
    int32_t raw = -1;
    EXPECT_EQ(TL_DrawerStatus(&raw), 0);
    EXPECT_EQ(raw, 0);
    char release[64] = {}, id[64] = {};
    EXPECT_EQ(TL_DrawerRelease(release, id), 0);
    EXPECT_STREQ(release, "DVKService stand-in 1.0.0");
    EXPECT_STREQ(id, "TLDRAWER-SIM 0001");
}

TEST_F(Qx31Drawer, BusyDrawerIsPresentAndAnswers6WithItsRawCode)
{
    // The first 17 answers the status command that checks for a drawer, the second the one
    // TL_DrawerStatus sends itself. That is why the log shows S twice, and why the later
    // TLDrawerConnect adds nothing to it.
    UseFake("full", {17, 17}, 0);
    int32_t raw = 0;
    EXPECT_EQ(TL_DrawerStatus(&raw), 6);
    EXPECT_EQ(raw, 17);
    EXPECT_EQ(TLDrawerConnect(), 1);
    EXPECT_EQ(Log(), "Connect 48 0;S 00000000;S 00000000;");
}

TEST_F(Qx31Drawer, TraceLines)
{
    // The presence check takes the 17, traced as reply 6 with the drawer present; the caller's own
    // status command takes the 0, so the call returns 0.
    UseFake("full", {17, 0}, 0);
    TraceCapture trace;
    EXPECT_EQ(TL_DrawerStatus(nullptr), 0);
    EXPECT_TRUE(TraceCapture::InOrder({"TL_DrawerStatus - called", "DVKServiceToQxApiReply - Error 17,  QX_Reply 6",
                                       "TLDrawerConnect( rc = 6 )- fDrawerPresent = 1",
                                       "DVKServiceToQxApiReply - Error 0,  QX_Reply 0", "TL_DrawerStatus( rc = 0 )"}))
        << ::testing::PrintToString(g_lines);
}

TEST_F(Qx31Drawer, CommandLettersAndCodeFields)
{
    UseFake("full", {}, 0);
    EXPECT_EQ(TL_DrawerReset('1'), 0);
    EXPECT_EQ(TL_DrawerReset('0'), 0);
    EXPECT_EQ(TL_DrawerSortDoc(), 0);
    // The argument of a reset selects the command: '1' sends R with the code AF000000, '0' sends N
    // with zeros. The S at the head of the log is the single presence check.
    EXPECT_EQ(TL_DrawerAbortCmd(), 0);
    // Connected and present once: later commands go straight to the drawer.
    EXPECT_EQ(Log(), "Connect 48 0;S 00000000;R AF000000;N 00000000;F 00000000;A 00000000;");
}

TEST_F(Qx31Drawer, AnyStatusAnswerBut147MeansADrawer)
{
    struct Case {
        int32_t answer;   // to every status command
        int32_t present;  // drawer-present flag after the first
        int32_t status;   // TL_DrawerStatus afterwards
    } cases[] = {
        {255, 1, -1}, {68, 1, -231}, {250, 1, -4}, {-16, 1, 0}, {17, 1, 6},
        // No drawer: the command does not reach it, and presence is asked again.
        {147, 0, -131},
    };
    // Forgetting first makes each row start unconnected. With 147 the log has three S commands,
    // one for each call, because absence is not remembered; Connect still appears once, as the
    // library stays connected.
    for (const Case &c : cases) {
        TLDrawerForget();
        UseFake("full", {}, c.answer);
        EXPECT_EQ(TLDrawerConnect(), c.present) << c.answer;
        EXPECT_EQ(TL_DrawerStatus(nullptr), c.status) << c.answer;
        EXPECT_EQ(TLDrawerConnect(), c.present) << c.answer;
        EXPECT_EQ(Log(), c.present ? "Connect 48 0;S 00000000;S 00000000;"
                                   : "Connect 48 0;S 00000000;S 00000000;S 00000000;")
            << c.answer;
        // Balances the LoadLibraryA in UseFake for this row. The log has to be read before this,
        // since Log() calls into the library.
        FreeLibrary(fake_);
    }
}

TEST_F(Qx31Drawer, MissingStatusEntryStillMeansADrawerWhoseCommandsFail)
{
    // This variant lacks the ChecksBox entry, so no 147 can come back and the drawer counts as
    // present. Each command then answers -23 for the missing entry.
    UseFake("nochecksbox", {}, 0);
    EXPECT_EQ(TLDrawerConnect(), 1);
    EXPECT_EQ(TL_DrawerStatus(nullptr), -23);
    EXPECT_EQ(TL_DrawerSortDoc(), -23);
}

TEST_F(Qx31Drawer, FailedConnectSkipsTheStatusAndIsTriedAgain)
{
    // A connect code other than 0 ends the attempt: no S follows in the log, and the second call
    // sends Connect again instead of keeping the failure.
    UseFake("full", {}, 0, 5);
    EXPECT_EQ(TLDrawerConnect(), 0);
    EXPECT_EQ(TLDrawerConnect(), 0);
    EXPECT_EQ(Log(), "Connect 48 0;Connect 48 0;");
}

TEST_F(Qx31Drawer, ReleaseTextsAreBoundedAndTheIdReplyMapped)
{
    UseFake("full", {}, 0);
    char release[64], id[64];
    std::memset(release, 'x', sizeof release);
    // The release call answers 0 and the ID call 17, so the 6 returned here is the mapped reply of
    // the ID call.
    EXPECT_EQ(TL_DrawerRelease(release, id), 6);
    // The library filled all 64 bytes without an end: 63 are kept.
    EXPECT_EQ(std::string(release), std::string(63, 'R'));
    EXPECT_STREQ(id, "DRAWER ID");
    EXPECT_EQ(TL_DrawerRelease(nullptr, nullptr), 6);
}

TEST_F(Qx31Drawer, ErrorDescriptionOfALoadedLibrary)
{
    UseFake("full", {}, 0);
    // Connecting loads the library, without which the description would answer -23.
    EXPECT_EQ(TLDrawerConnect(), 1);
    char text[64] = {};
    EXPECT_EQ(TL_DrawerErrorDescription(68, text), 0);
    EXPECT_STREQ(text, "code 68");
    // For code 99 the library itself returns 255, which is mapped to -1 like any other library
    // code.
    EXPECT_EQ(TL_DrawerErrorDescription(99, text), -1);
    EXPECT_EQ(TL_DrawerErrorDescription(68, nullptr), -23);
}

} // namespace

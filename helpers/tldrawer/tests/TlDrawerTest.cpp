// The stand-in drawer on its own: no drawer unless configured, then sort,
// busy polls, abort and box full.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TlDrawer.h"

namespace {

// Drives the drawer through its public C calls, with the environment variable as the only way to
// configure it. Each test that needs a link goes through the fixture's Connect, which sets the
// variable first because the library reads it while connecting. The drawer is shared by the whole
// process, so TearDown has to undo both the link and the variable.
const char kZeros[9] = "00000000";

class TlDrawer : public ::testing::Test {
protected:
    void Connect(const char *config)
    {
        if (config != nullptr)
            setenv("QX_SIMULATOR_DRAWER", config, 1);
        else
            unsetenv("QX_SIMULATOR_DRAWER");
        int32_t connected = 0;
        ASSERT_EQ(DVKSERVICE_Connect(48, 0, &connected), 0);
        EXPECT_EQ(connected, 1);
    }
    // Passes exactly 8 characters without a terminator, as the interface allows.
    int32_t Cmd(char c, const char *code = kZeros)
    {
        char field[8];
        for (int i = 0; i < 8; ++i)
            field[i] = code[i];
        return DVKSERVICE_ChecksBox(c, field);
    }
    // Both start at -1, so a call that wrote nothing would not pass for a count of 0.
    void ExpectBox(int32_t inBox, int32_t aborted)
    {
        int32_t n = -1, a = -1;
        EXPECT_EQ(DVKSERVICE_GetStatus(&n, &a), 0);
        EXPECT_EQ(n, inBox);
        EXPECT_EQ(a, aborted);
    }
    void TearDown() override
    {
        // BeforeConnectCommandsAreRefused relies on this when another test ran before it in the
        // same process.
        DVKSERVICE_Disconnect();
        unsetenv("QX_SIMULATOR_DRAWER");
    }
};

TEST_F(TlDrawer, WithoutConfigurationThereIsNoDrawer)
{
    // The cast gives all three elements one type; a bare nullptr would keep the list type from
    // being deduced.
    for (const char *config : {static_cast<const char *>(nullptr), "", "0"}) {
        Connect(config);
        for (char c : {'S', 'F', 'A', 'N'})
            EXPECT_EQ(Cmd(c), TLDRAWER_NO_DRAWER) << c;
        char id[TLDRAWER_TEXT] = "x";
        EXPECT_EQ(DVKSERVICE_GetID(id), TLDRAWER_NO_DRAWER);
        EXPECT_STREQ(id, "");
    }
}

TEST_F(TlDrawer, BeforeConnectCommandsAreRefused)
{
    EXPECT_EQ(Cmd('S'), TLDRAWER_NOT_CONNECTED);
}

TEST_F(TlDrawer, SortedDocumentGoesIntoTheBoxAfterTheBusyPolls)
{
    Connect("busy=3");
    EXPECT_EQ(Cmd('S'), 0);
    EXPECT_EQ(Cmd('F'), 0);
    ExpectBox(0, 0);
    // The sort takes busy=3 polls, and only the fourth counts the document.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Cmd('S'), TLDRAWER_BUSY);
    EXPECT_EQ(Cmd('S'), 0);
    ExpectBox(1, 0);
}

TEST_F(TlDrawer, AbortedSortIsToldOnceAndNotBoxed)
{
    Connect("1");
    EXPECT_EQ(Cmd('F'), 0);
    EXPECT_EQ(Cmd('A'), 0);
    EXPECT_EQ(Cmd('S'), TLDRAWER_ABORTED);
    EXPECT_EQ(Cmd('S'), 0);
    ExpectBox(0, 1);
}

TEST_F(TlDrawer, FullBoxRefusesTheNextSort)
{
    Connect("busy=0,capacity=2");
    EXPECT_EQ(Cmd('F'), 0);
    EXPECT_EQ(Cmd('F'), 0);
    // The second 'F' boxed the first document and this poll boxes the second, so the box holds 2
    // when the third comes.
    EXPECT_EQ(Cmd('S'), 0);
    EXPECT_EQ(Cmd('F'), TLDRAWER_BOX_FULL);
}

TEST_F(TlDrawer, ResetsAndUnknownCommands)
{
    Connect("present");
    EXPECT_EQ(Cmd('R', "AF000000"), 0);
    EXPECT_EQ(Cmd('R', "00000000"), TLDRAWER_BAD_COMMAND);
    EXPECT_EQ(Cmd('N'), 0);
    EXPECT_EQ(Cmd('Z'), TLDRAWER_BAD_COMMAND);
    char text[TLDRAWER_TEXT] = {};
    EXPECT_EQ(DVKSERVICE_GetID(text), 0);
    EXPECT_STREQ(text, "TLDRAWER-SIM 0001");
    EXPECT_EQ(DVKSERVICE_GetRCDescription(TLDRAWER_BOX_FULL, text), 0);
    EXPECT_STREQ(text, "Box full");
}

} // namespace

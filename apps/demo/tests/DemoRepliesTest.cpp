// Reply texts, the box of a failed call, the codeline comparison.
#include "DemoReplies.h"
#include "DemoUnit.h"
#include "Qxw31TestSupport.h"

#include <gtest/gtest.h>


using namespace qxw31;


// The fixed row count catches a table that was cut short, as the loop alone would pass on an empty
// one. 0 and 7 have no text and must give null, which callers have to check before using the
// result.
TEST(DemoReplies, EveryTextOfTheTable) {
    const auto rows = qxw31test::FixtureTable("reply-texts.tsv");
    EXPECT_EQ(rows.size(), 102u);
    for (const auto &[reply, text] : rows) {
        const char *shown = ReplyText(std::stoi(reply));
        ASSERT_NE(shown, nullptr) << reply;
        EXPECT_EQ(std::string(shown), text) << reply;
    }
    EXPECT_EQ(ReplyText(0), nullptr);
    EXPECT_EQ(ReplyText(7), nullptr);
}

// An empty text means no box, as for 0 and 7. The sign alone does not decide: 5 is positive and
// has a box. A negative reply without a text of its own, such as -5, gives the unknown code
// message without the name of the call.
TEST(DemoReplies, BoxTexts) {
    struct Case {
        int32_t reply;
        const char *name;
        const char *text;  // empty: no box
    };
    const Case cases[] = {
        {0, "QX31_DocHandle", ""},
        {7, "QX31_DocHandle", ""},
        {-17, "QXSaveJPEG", "QXSaveJPEG\n\nSupport library not present"},
        {-26, "QXSaveJPEG", "QXSaveJPEG\n\nSupport library not present"},
        {-5, "QX31_Open", "UNKNOWN REPLY CODE NUMBER -5"},
        {-3, "QXConnect",
         "QXConnect\n\nPeripheral not found.\n\nPossible reasons: peripheral is switched off or not connected to the "
         "USB bus."},
        {5, "QXConnect", "QXConnect\n\nPeripheral already connected !\n Do reset command before continue test."},
        {-1000, "QX31_Open", "QX31_Open\n\nConnection Failed !"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReplyMessage(c.reply, c.name), c.text) << c.reply;
}

// The name goes into the message, so 3000 characters would exceed the limit by far; the result is
// cut at 1023.
TEST(DemoReplies, AVeryLongNameStaysWithinTheMessage) {
    EXPECT_EQ(ReplyMessage(-7, std::string(3000, 'n')).size(), 1023u);
}

// The answer tells whether a box was shown: 0 for the replies without a message, 1 for the others.
// Four calls therefore leave just two lines in the journal.
TEST(DemoReplies, ShowReplyMessageBoxesAndAnswers) {
    qxw31test::ScriptedPort port;
    qxw31test::ScriptedOperator op;
    DemoState st;
    DemoContext c{port, op, st};
    EXPECT_EQ(ShowReplyMessage(c, 0, "QX31_Open"), 0);
    EXPECT_EQ(ShowReplyMessage(c, 7, "QX31_DocHandle"), 0);
    EXPECT_EQ(ShowReplyMessage(c, -5, "QX31_Open"), 1);
    EXPECT_EQ(ShowReplyMessage(c, -7, "QX31_DocHandle"), 1);
    EXPECT_EQ(qxw31test::Joined(op.journal),
              "box [QX31 ERROR] UNKNOWN REPLY CODE NUMBER -5\n"
              "box [QX31 ERROR] QX31_DocHandle\n\nDocument jammed.\n");
}

// Blanks are ignored on both sides, and an empty side gives 0. Otherwise the result is the 1-based
// position of the last difference: "123456" and "923959" differ at 1, 4 and 6, which gives 6. When
// only the length differs, it is the length of the shorter text.
TEST(DemoReplies, CompareCodelines) {
    struct Case {
        const char *reference;
        const char *read;
        uint16_t result;
    };
    const Case cases[] = {
        {"<123456< :021000021: 87654321<", "<123456<:021000021:87654321<  ", 0},
        {"123456", "1234567", 6},     // one more character: where the walk stopped
        {"1234567", "123456", 6},     // one less
        {"123456", "123956", 4},      // the differing position, 1-based
        {"123456", "923959", 6},      // the last difference counts
        {"", "123456", 0},            // no reference: never differs
        {"123456", "", 0},
        {"   ", "123", 0},
        {"12 34", "1 2 3 4", 0},
    };
    for (const Case &k : cases)
        EXPECT_EQ(CompareCodelineTexts(k.reference, k.read), k.result) << k.reference << " / " << k.read;
}

// The last argument decides only about the beep and the box. Both calls with the longer codeline
// return 6, but the journal holds a single warning, from the call with 1.
TEST(DemoReplies, ADifferentCodelineBeepsAndWarns) {
    qxw31test::ScriptedPort port;
    qxw31test::ScriptedOperator op;
    DemoState st;
    std::snprintf(st.settings.CodelineBase, sizeof st.settings.CodelineBase, "%s", "123 456");
    DemoContext c{port, op, st};
    EXPECT_EQ(CompareCodelines(c, "123456", 1), 0);
    EXPECT_EQ(CompareCodelines(c, "1234567", 1), 6);
    EXPECT_EQ(CompareCodelines(c, "1234567", 0), 6);
    EXPECT_EQ(qxw31test::Joined(op.journal), "beep 700 400\nbox [QX31 ERROR] Different Codeline !\n");
}

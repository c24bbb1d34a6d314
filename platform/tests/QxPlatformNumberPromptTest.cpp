/*
 * Checks that QxAskNumber answers 0 and leaves the number alone when no prompt is installed, and
 * otherwise hands caption and text to the callback and returns its answer.
 */
#include <gtest/gtest.h>

#include <string>

#include "QxWin.h"

namespace {

struct Seen {
    std::string caption, text;
    int answer = IDOK;
    INT value = 0;
};

int Prompt(void *context, LPCSTR caption, LPCSTR text, INT *number) {
    Seen *s = static_cast<Seen *>(context);
    s->caption = caption;
    s->text = text;
    *number = s->value;
    return s->answer;
}

TEST(NumberPrompt, NoPromptCancelAndNumber) {
    INT n = 77;
    EXPECT_EQ(QxAskNumber("c", "t", &n), 0);
    EXPECT_EQ(n, 77);

    Seen seen;
    seen.value = 1234;
    QxSetNumberPrompt(Prompt, &seen);
    EXPECT_EQ(QxAskNumber("QX31 / QX170 UV CIS calibration", "Insert Lotto Sampldoc 069", &n), IDOK);
    EXPECT_EQ(n, 1234);
    EXPECT_EQ(seen.caption, "QX31 / QX170 UV CIS calibration");
    EXPECT_EQ(seen.text, "Insert Lotto Sampldoc 069");

    // A cancel leaves the number as it was.
    seen.answer = IDCANCEL;
    // Prompt still writes 5, so n staying at 9 shows that QxAskNumber drops the number on
    // IDCANCEL.
    seen.value = 5;
    n = 9;
    EXPECT_EQ(QxAskNumber("c", "t", &n), IDCANCEL);
    EXPECT_EQ(n, 9);
    // seen is a local, so the callback must go before it does.
    QxSetNumberPrompt(nullptr, nullptr);
    EXPECT_EQ(QxAskNumber("c", "t", &n), 0);
}

} // namespace

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "DrvDecoders.h"

namespace {

// What the stand-in decoder writes: its rc, and on 0 the length word at
// offset 8 and the text bytes from offset 12 of the result record.
struct PdfAnswer {
    int32_t rc;
    int32_t length;
    std::string text;
};

PdfAnswer g_answer;
const void *g_dib = nullptr;

int32_t StandInDecode(const void *dib, void *result)
{
    g_dib = dib;
    auto *r = static_cast<uint8_t *>(result);
    r[0] = 4; // the symbol's level, which the read ignores
    std::memcpy(r + 8, &g_answer.length, sizeof g_answer.length);
    std::memcpy(r + 12, g_answer.text.data(), g_answer.text.size());
    return g_answer.rc;
}

struct PdfCase {
    const char *name;
    PdfAnswer answer;
    size_t capacity;
    int32_t rc;
    std::string expected; // the field's text up to its NUL
};

TEST(DrvReadPdf417Result, Table)
{
    const std::string full(300, 'Q');
    // The reader's room: the text may fill all 2700 bytes, with no NUL.
    const std::string room(2700, 'P');
    const PdfCase cases[] = {
        {"length at 8, text at 12", {0, 5, "HELLO-WORLD"}, 256, 0, "HELLO"},
        {"zero length", {0, 0, "ABC"}, 256, 0, ""},
        {"negative length", {0, -7, "ABC"}, 256, 0, ""},
        {"length past the field", {0, 300, full}, 256, 0, std::string(255, 'Q')},
        {"length past the record", {0, 100000, room}, 4096, 0, room},
        {"field of one byte", {0, 3, "ABC"}, 1, 0, ""},
        {"decoder's failure", {-1, 3, "ABC"}, 256, -1, "untouched"},
        {"decoder's other failure", {-21, 3, "ABC"}, 256, -21, "untouched"},
    };
    for (const PdfCase &c : cases) {
        SCOPED_TRACE(c.name);
        g_answer = c.answer;
        std::string field = std::string("untouched") + '\0' + std::string(c.capacity + 16, '#');
        const std::string before = field;
        int dib = 0;
        EXPECT_EQ(DrvReadPdf417Result(StandInDecode, &dib, field.data(), c.capacity), c.rc);
        EXPECT_EQ(g_dib, &dib);
        EXPECT_EQ(std::string(field.c_str()), c.expected);
        EXPECT_EQ(field.substr(c.capacity), before.substr(c.capacity)); // nothing past the field
    }
}

TEST(DrvReadPdf417Result, NoFieldStillAnswersTheDecoder)
{
    g_answer = {0, 3, "ABC"};
    EXPECT_EQ(DrvReadPdf417Result(StandInDecode, nullptr, nullptr, 256), 0);
    g_answer = {-2, 0, ""};
    EXPECT_EQ(DrvReadPdf417Result(StandInDecode, nullptr, nullptr, 256), -2);
}

} // namespace

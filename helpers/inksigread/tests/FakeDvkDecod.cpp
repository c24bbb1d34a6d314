// A stand-in recogniser for the tests of the combined kinds: answers the
// text the test sets, and keeps what it was asked.
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
char g_font = 0;
int32_t g_columns = 0, g_rows = 0;
}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t DECODE_ReadText(const void *, int32_t, int32_t,
                                                                          int32_t columns, int32_t rows, int32_t,
                                                                          const char *options, int32_t maxTextLen,
                                                                          char *text, void *) {
    g_font = options[0];
    g_columns = columns, g_rows = rows;
    const char *answer = std::getenv("INKSIG_FAKE_OCR");
    if (!answer) return -1;
    std::strncpy(text, answer, static_cast<size_t>(maxTextLen) - 1);
    text[maxTextLen - 1] = 0;
    return 0;
}

extern "C" __attribute__((visibility("default"))) void FakeOcrLast(char *font, int32_t *columns, int32_t *rows) {
    *font = g_font, *columns = g_columns, *rows = g_rows;
}

// The kit's from-bitmap codeline read, end to end: seeded cheques of every
// font handed to QXCodelineReadFromBitmap with the default band, read by
// the built recogniser and its fonts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FontBuilder.h"
#include "QxApi.h"
#include "QxWin.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

namespace {

const fontbuilder::GlyphRenderer &Renderer() {
    static fontbuilder::GlyphRenderer r;
    return r;
}

TEST(CodelineFromBitmap, SeededChequesOfEveryFontReadThroughTheExport) {
    std::string error;
    ASSERT_TRUE(Renderer().Ready(error)) << error;
    QxProcessAttach(QX_FONT_DIR "/..");
    CaricamentoLibrerie();
    struct Case {
        char font;
        int32_t dpi, bits;
        bool mixed;
    } cases[] = {
        {'A', 200, 8, false}, {'B', 300, 24, false}, {'C', 200, 4, false}, {'E', 200, 8, false},
        {'E', 300, 8, true},  {'F', 100, 8, false},  {'H', 200, 4, false}, {'H', 300, 24, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.font << " " << c.dpi << " dpi " << c.bits << " bits");
        const fontbuilder::FontSpec *spec = fontbuilder::FindSpec(c.font);
        ASSERT_NE(spec, nullptr);
        const uint64_t seed = 4242 + uint64_t(c.font) * 10 + uint64_t(c.dpi);
        const auto doc =
            fontbuilder::SeededDoc(Renderer(), *spec, fontbuilder::SeededStyle(seed, c.dpi, c.bits, false), seed, c.mixed);
        ASSERT_FALSE(doc.dib.empty());
        HGLOBAL dib = GlobalAlloc(GMEM_FIXED, doc.dib.size());
        ASSERT_NE(dib, nullptr);
        std::memcpy(dib, doc.dib.data(), doc.dib.size());
        const CodelineReadOptions options{0, static_cast<uint8_t>(c.mixed ? 'X' : 'N')};
        const char type[2] = {c.font, 0};
        char text[256] = {};
        int32_t length = sizeof text;
        // The default band: the margin from the right edge, the whole width
        // after it, 84 rows at 200 dpi.
        EXPECT_EQ(QXCodelineReadFromBitmap(nullptr, dib, type, 0, -1.0f, -1.0f, -1.0f, -1.0f, &options, text, &length),
                  0);
        EXPECT_EQ(std::string(text), doc.truth);
        EXPECT_EQ(length, static_cast<int32_t>(doc.truth.size()));
        GlobalFree(dib);
    }
}

}  // namespace

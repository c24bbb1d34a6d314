/*
 * Checks documents with optical codelines, from the scenario text to the rendered image and the
 * film stream. The parsing test covers fonts, seeded texts and refused options. The rendering test
 * gathers the darkest band pixel, the magnetic text and the stream's signal through LookAt(), then
 * compares optical codelines with a default document.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "SimDocument.h"
#include "SimOcrDocs.h"
#include "SimScenario.h"

using namespace qxsim;

namespace {

TEST(SimOcrDocs, ScenarioOptions) {
    Scenario s;
    std::string err;
    ASSERT_TRUE(parseScenario("seed 4\n"
                              "document ocr-a\n"
                              "document ocr-b codeline=\"123 456<78+\"\n"
                              "documents 2 mixed\n"
                              "document dropout=0.25\n",
                              s, err))
        << err;
    // Four document lines give five documents, because "documents 2 mixed" adds two, at indexes 2
    // and 3.
    ASSERT_EQ(s.documents.size(), 5u);
    EXPECT_EQ(s.documents[0].opticalFont, 'A');
    EXPECT_EQ(s.documents[1].opticalFont, 'B');
    EXPECT_EQ(s.documents[1].codeline, "123 456<78+");
    EXPECT_EQ(s.documents[2].opticalFont, 'X');
    EXPECT_EQ(s.documents[4].opticalFont, 0);
    EXPECT_TRUE(s.documents[4].ink);
    EXPECT_DOUBLE_EQ(s.documents[4].signalDropout, 0.25);
    EXPECT_DOUBLE_EQ(s.documents[0].signalDropout, 0.0);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Toner only, and the seeded text is fixed at parse time for the manifest.
        EXPECT_FALSE(s.documents[i].ink);
        EXPECT_TRUE(s.documents[i].codelineGiven);
        EXPECT_TRUE(isValidOpticalCodeline(s.documents[i], s.documents[i].codeline)) << s.documents[i].codeline;
    }
    // Two documents from the same line still get different texts, while parsing again with the
    // same seed repeats the first one.
    EXPECT_NE(s.documents[2].codeline, s.documents[3].codeline);
    Scenario again;
    ASSERT_TRUE(parseScenario("seed 4\ndocument ocr-a\n", again, err));
    EXPECT_EQ(again.documents[0].codeline, s.documents[0].codeline);

    for (const char *bad : {"document ocr-a=1\n", "document ocr-b codeline=ABC\n", "document ocr-a codeline=a1\n",
                            "document mixed codeline=123<X45\n", "document mixed codeline=12A45\n",
                            "document mixed codeline=X123\n", "document mixed codeline=12AX\n",
                            "document dropout\n", "document dropout=1.5\n", "document dropout=x\n"}) {
        Scenario t;
        EXPECT_FALSE(parseScenario(bad, t, err)) << bad;
        EXPECT_NE(err.find("line 1"), std::string::npos) << err;
    }
}

// Darkest pixel of the codeline band (the bottom 0.42 inch) and of the
// rest of the cheque, and whether the film stream carries a magnetic signal.
struct Look {
    // Starts at the lightest value, so that any darker pixel replaces it.
    int bandInk = 255;
    bool signal = false;
    std::string magnetic;
};

Look LookAt(const DocumentSpec &spec) {
    Look l;
    const DocumentImage d = renderDocument(spec);
    // Pixels are stored from the bottom edge up, so the first 126 of each line are the band: 0.42
    // inch at 300 per inch.
    for (int j = 0; j < d.lines; ++j)
        for (int k = 0; k < 126; ++k) l.bandInk = std::min<int>(l.bandInk, d.front[static_cast<size_t>(j) * kLinePixels + k]);
    l.magnetic = d.codeline;
    const std::vector<uint8_t> stream = buildFilmStream(d, StreamRequest{});
    // Only the first four bytes of each 512-byte step are examined, and one nonzero byte counts as
    // signal. The bound skips a short tail: in 1026 bytes, the step at 1024 is left out.
    for (size_t b = 0; b + 4 <= stream.size(); b += 512)
        l.signal = l.signal || stream[b] != 0 || stream[b + 1] != 0 || stream[b + 2] != 0 || stream[b + 3] != 0;
    return l;
}

TEST(SimOcrDocs, OpticalCodelinesAreInkedWithoutMagneticSignal) {
    struct Case {
        char font;
        const char *text;
    } cases[] = {{'A', "1234ABC<5678+"}, {'B', "123456<7890>12+"}, {'X', "1234567A89X123<"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.font);
        DocumentSpec spec;
        spec.opticalFont = c.font;
        spec.codeline = c.text;
        spec.codelineGiven = true;
        spec.ink = false;
        const Look l = LookAt(spec);
        EXPECT_LT(l.bandInk, 60);
        EXPECT_FALSE(l.signal);
        EXPECT_EQ(l.magnetic, "");
    }
    // The magnetic codeline keeps its signal.
    DocumentSpec magnetic;
    // The default document is the control: without it, a signal check that could never succeed
    // would still pass the optical cases.
    const Look l = LookAt(magnetic);
    EXPECT_LT(l.bandInk, 60);
    EXPECT_TRUE(l.signal);
    EXPECT_FALSE(l.magnetic.empty());
}

} // namespace

// OCR runs of the simulated QX31 with the built recogniser and its fonts:
// each codeline type with a font reads documents printed in that font.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Qx31FrontSupport.h"
#include "Qx31Loop.h"
#include "Qx31Routines.h"
#include "QxApi.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"
#include "QxWin.h"

namespace {

class Qx31OcrRun : public Qx31RecogniserFront {
protected:
    // A run of `codeLine` over the unit's documents, 300 dpi and 256 greys;
    // the window is the codeline band: the whole width, 10.5 mm (42 rows at
    // 100 dpi, three times that here) above the bottom edge.
    int32_t Run(int16_t codeLine, int16_t documents) {
        return QX31_AutoDocHandle(nullptr, 0, 0, codeLine, 21, documents, 0, 'X', 4, dir_.c_str(), "Doc", -1.0f, 0.0f,
                                  -1.0f, 10.5f, 10, 60, 10, 'G', 0, 0, 1, nullptr, nullptr, nullptr);
    }
    int32_t Next(std::string &codelineSW) {
        char text[256] = {};
        int32_t nrDoc = 0;
        const int32_t rc = QX31_GetDocData(nullptr, 'W', &nrDoc, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, text, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr);
        codelineSW = text;
        return rc;
    }
};

TEST_F(Qx31OcrRun, EachFontReadsTheTextPrintedInIt) {
    struct Case {
        int16_t codeLine;
        const char *document;
        const char *want;  // the font letter, then the text printed
    } cases[] = {
        {65, "ocr-a codeline=1234ABZ<5678/90+", "A1234ABZ<5678/90+"},
        {66, "ocr-b codeline=123456<7890123>45+", "B123456<7890123>45+"},
        // At 10 characters per inch the alphanumeric OCR-B '0' after a '9'
        // is as narrow as an 'O': read as the '0' it is, never as the 'O'.
        {67, "ocr-b codeline=901234<5678>12+", "B901234<5678>12+"},
        {69, "e13b codeline=<023456<:021000021:87654321<", "E<023456<:021000021:87654321<"},
        {70, "ocr-b codeline=55501<234567+", "B55501<234567+"},
        {72, "cmc7 codeline=1234567A890123456789B0123456789C", "H1234567A890123456789B0123456789C"},
        {88, "mixed codeline=1234567A8901X123456789<", "H1234567A8901X123456789<"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codeLine);
        StartUnit(std::string("document ") + c.document + "\n");
        ASSERT_EQ(Run(c.codeLine, 1), 0);
        std::string text;
        EXPECT_EQ(Next(text), 0);
        EXPECT_EQ(text, c.want);
        int32_t reply = 0;
        QX31_Wait(nullptr, &reply, nullptr);
        Qx31LoopForget();
        Qx31Front::TearDown();
    }
}

// A narrow '1' followed closely by the on-us symbol's bar looks, along
// the line, like a symbol of two runs; it is still read as a '1'.
TEST_F(Qx31OcrRun, E13BOneBehindTheOnUsSymbolIsRead) {
    StartUnit("document e13b codeline=<1<1<1<1\n");
    ASSERT_EQ(Run(69, 1), 0);
    std::string text;
    EXPECT_EQ(Next(text), 0);
    EXPECT_EQ(text, "E<1<1<1<1");
    int32_t reply = 0;
    QX31_Wait(nullptr, &reply, nullptr);
}

TEST_F(Qx31OcrRun, TypesWithoutAFontAnswerFontNotLoaded) {
    for (int16_t codeLine : {68, 71}) {
        SCOPED_TRACE(codeLine);
        StartUnit("document ocr-b\n");
        ASSERT_EQ(Run(codeLine, 1), 0);
        std::string text;
        EXPECT_EQ(Next(text), -1104);
        int32_t reply = 0;
        QX31_Wait(nullptr, &reply, nullptr);
        Qx31LoopForget();
        Qx31Front::TearDown();
    }
}

TEST_F(Qx31OcrRun, FontDecodeVersionListsTheSevenFonts) {
    char version[64] = {}, fonts[512] = {};
    ASSERT_EQ(QXFontDecodeVersion(version, sizeof version, fonts, sizeof fonts), 0);
    EXPECT_STREQ(version, "DvkDecod.dll -- version 9.2.0.1");
    EXPECT_STREQ(fonts, "Font supported : OCRA (A) 15/12/2026, OCRB (B) 15/12/2026, OCRB AlphaNuMeric (C) 15/12/2026, "
                        "E13B Optical (E) 15/12/2026, OCRB Italy (F) 15/12/2026, CMC7 Optical (H) 15/12/2026, "
                        "Micro Holes (M) 15/12/2026");
}

} // namespace

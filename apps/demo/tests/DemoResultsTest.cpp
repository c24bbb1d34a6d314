// Image file names, window titles and codeline lines of a document.
#include "DemoResults.h"
#include "Qxw31TestSupport.h"

#include <gtest/gtest.h>

using namespace qxw31;

// The number is padded to four digits but not cut: 7 gives 0007 and 12345 stays whole. FF marks
// the front and BB the back, and the format picks the extension, with 2, 3, 25 and 29 all giving
// tif.
TEST(DemoResults, ImageFileNames) {
    struct Case {
        uint16_t number, format;
        bool front;
        const char *path;  // after the program folder; empty: no file
    };
    const Case cases[] = {
        {7, 10, true, "Images/Image_0007FF.jpg"},   {7, 10, false, "Images/Image_0007BB.jpg"},
        {4, 11, true, "Images/Image_0004FF.bmp"},   {2, 25, false, "Images/Image_0002BB.tif"},
        {2, 3, true, "Images/Image_0002FF.tif"},    {2, 29, true, "Images/Image_0002FF.tif"},
        {9, 75, false, "Images/Image_0009BB.png"},  {12345, 10, true, "Images/Image_12345FF.jpg"},
        {65535, 75, true, "Images/Image_65535FF.png"}, {1, 0, true, ""}, {1, 8, true, ""},
    };
    for (const Case &k : cases) {
        const std::string p = DocumentImagePath("/opt/demo/", k.number, k.format, k.front);
        // An empty expectation, as for formats 0 and 8, means the whole result is empty, without
        // even the program folder in front.
        EXPECT_EQ(p, k.path[0] ? std::string("/opt/demo/") + k.path : std::string()) << k.number << " " << k.format;
    }
}

TEST(DemoResults, SavesGoThroughTheKitWithTheSettings) {
    qxw31test::ScriptedPort port;
    qxw31test::ScriptedOperator op;
    DemoState st;
    SetDefaults(st.settings);
    st.settings.PngQuality = 6;
    st.programFolder = "/p/";
    DemoContext c{port, op, st};
    // The addresses of these two ints serve as image handles. The journal lines name no handle, so
    // only null or not null shows in the result.
    int front = 0, rear = 0;
    SaveDocumentImages(c, 7, 10, &front, &rear);
    SaveDocumentImages(c, 2, 25, nullptr, &rear);
    // Format 0 must leave no journal line, and a null handle skips its side, so the five calls
    // give 2 + 1 + 0 + 1 + 1 = 5 saves, front before back.
    SaveDocumentImages(c, 3, 0, &front, &rear);
    SaveDocumentImages(c, 4, 75, &front, nullptr);
    SaveDocumentImages(c, 5, 11, &front, nullptr);
    EXPECT_EQ(qxw31test::Joined(port.journal),
              "QXSaveJPEG(128, /p/Images/Image_0007FF.jpg) -> 0\n"
              "QXSaveJPEG(128, /p/Images/Image_0007BB.jpg) -> 0\n"
              "QXSaveTIFF(/p/Images/Image_0002BB.tif, 25, 0, 1) -> 0\n"
              "QXSavePNG(6, 0, 1, /p/Images/Image_0004FF.png) -> 0\n"
              "QXSaveDIB(/p/Images/Image_0005FF.bmp) -> 0\n");
}

// Pass 0 leaves out the number and dash but keeps the space, hence the titles that start with a
// blank. The ink text appears on the front only and comes before the reply's warning. Reply 35 is
// added for the ultraviolet and merged windows but not for the plain front and back, and the
// codeline window ignores reply 7.
TEST(DemoResults, WindowTitles) {
    struct Case {
        uint16_t pass;
        ResultSide side;
        int32_t document;
        bool ink;
        int inkResult;
        int32_t reply;
        const char *title;
    };
    const Case cases[] = {
        {1, ResultSide::Back, 17, false, 0, 7, "1 - Back 17 -*- Warning Double Leafing"},
        {0, ResultSide::Front, 3, false, 0, 0, " Front 3"},
        {0, ResultSide::Front, 3, true, 0, 0, " Front 3 - Error - Security ink NOT detected"},
        {2, ResultSide::Front, 3, true, 1, 7, "2 - Front 3 - Security ink detected -*- Warning Double Leafing"},
        {0, ResultSide::Back, 3, true, 0, 0, " Back 3"},
        {0, ResultSide::FrontUv, 8, true, 0, 35, " Front Ultra Violet 8 -*- Sorter 1 full"},
        {0, ResultSide::Merged, 8, false, 0, 35, " Front Gray and Ultra Violet Merged -*- Sorter 1 full"},
        {0, ResultSide::Front, 8, false, 0, 35, " Front 8"},
        {0, ResultSide::Back, 8, false, 0, 35, " Back 8"},
        {0, ResultSide::Codeline, 8, false, 0, 7, " Codeline"},
        {1, ResultSide::Codeline, 8, false, 0, 0, "1 - Codeline"},
    };
    for (const Case &k : cases)
        EXPECT_EQ(ResultTitle(k.pass, k.side, k.document, k.ink, k.inkResult, k.reply), k.title);
}

TEST(DemoResults, CodelineLinesOrderAndBounds) {
    // The third argument leads, then the first and second, then the barcodes. The barcode list
    // ends at an empty text, which the literal's own NUL supplies after "bar2\0".
    EXPECT_EQ(CodelineLines("image", "holes", "unit", "bar1\0bar2\0"),
              (std::vector<std::string>{"unit", "image", "holes", "bar1", "bar2"}));
    // Null and empty texts take no line, so no blank strip appears between the others.
    EXPECT_EQ(CodelineLines(nullptr, "", "unit", nullptr), (std::vector<std::string>{"unit"}));
    EXPECT_TRUE(CodelineLines(nullptr, nullptr, nullptr, nullptr).empty());
    // Seven lines: the seventh has no strip to go to.
    EXPECT_EQ(CodelineLines("2", "3", "1", "4\0" "5\0" "6\0" "7\0").size(), 6u);
    // Lines that together pass 1536 bytes stop before the one that does not fit.
    const std::string big(700, 'x');
    // Three texts of 700 characters, each with its NUL, and a last NUL that closes the list. Two
    // of them need 2 x 701 + 1 = 1403 bytes; the third would make it 2104.
    const std::string list = big + '\0' + big + '\0' + big + '\0' + '\0';
    const auto lines = CodelineLines(nullptr, nullptr, nullptr, list.c_str());
    EXPECT_EQ(lines.size(), 2u);
    // The count starts at 1 for the block's closing NUL, and each line then adds its own.
    size_t used = 1;
    for (const std::string &l : lines)
        used += l.size() + 1;
    EXPECT_LE(used, kCodelineBlockBytes);
}

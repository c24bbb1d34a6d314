/*
 * Checks which lines the library sends to a trace callback while conversions and saves succeed or
 * are refused. The fixture empties the shared list and installs Collect before each test, and
 * takes the callback away afterwards. Each test then calls the API and looks for pieces of text
 * with Has, under the same lock that Collect uses to append.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Bitonal.h"
#include "QxApi.h"
#include "Signature.h"
#include "TasksTestSupport.h"

namespace {

std::mutex g_linesLock;
std::vector<std::string> g_lines;

void Collect(const char *line) {
    std::lock_guard<std::mutex> lock(g_linesLock);
    g_lines.emplace_back(line);
}

// Lines of the trace writer in host mode, for one test.
class Traced : public ::testing::Test {
protected:
    void SetUp() override {
        // Emptied before the callback is installed, so a search cannot match a line left by the
        // test before.
        g_lines.clear();
        ASSERT_EQ(QXEnableRangerTrace(&Collect), 0);
    }
    void TearDown() override { QXEnableRangerTrace(nullptr); }
    // Matches a substring in any line, because lines with elapsed times have no fixed full text.
    static bool Has(const std::string &text) {
        std::lock_guard<std::mutex> lock(g_linesLock);
        for (const std::string &l : g_lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
};

}  // namespace

TEST_F(Traced, ConverterAndExportLines) {
    FreeDib bitonal(MakeDib(1, 16, 4, 200, 255));
    FreeDib grey(MakePattern(40, 20, 200));
    HANDLE bw = nullptr;
    // An image that is already bitonal is refused with -27, after both the start line and the
    // reason have been traced.
    EXPECT_EQ(DvkConvertToBW(bitonal.h, &bw, 100, 0.0f), -27);
    EXPECT_TRUE(Has("DvkConvertToBW( inizio )"));
    EXPECT_TRUE(Has("DvkConvertToBW( already in BW )"));
    // This conversion succeeds, so bw now holds an image that the test has to free.
    ASSERT_EQ(QXConvertImageToBW(nullptr, 4, grey.h, &bw, 100, 0.0f), 0);
    GlobalFree(bw);
    EXPECT_TRUE(Has("WmConvertImageToBW() - Method = 4, Threshold = 100, Margine = 0.000000"));
    EXPECT_TRUE(Has("DvkConvertToBW( fine ) -*- Time elapseb = "));
    EXPECT_TRUE(Has("WmConvertImageToBW( ElapsedTime = "));
    EXPECT_TRUE(Has("QXConvertImageToBW"));
    // Early exits carry their number.
    EXPECT_EQ(QXSaveTIFFEx(nullptr, grey.h, TempPath("t.tif").c_str(), 4, 2, 0, 1), -35);
    EXPECT_TRUE(Has("QXSaveTIFFEx 2"));
}

TEST_F(Traced, SignatureRefusalLabel) {
    std::vector<uint8_t> key(64, 0x5A);
    ASSERT_EQ(QXSetSignatureKey(0, 0, key.data(), 128, 0), 0);
    FreeDib grey(MakePattern(40, 20, 200));  // no block behind its pixels
    EXPECT_EQ(QXSaveJPEG(nullptr, grey.h, 20, TempPath("r.jpg").c_str()), -402);
    EXPECT_TRUE(Has("QXSaveDIB 3"));
    EXPECT_TRUE(Has("QXSetSignatureKey"));
    const std::vector<uint8_t> zero(64, 0);
    QXSetSignatureKey(0, 0, zero.data(), 128, 0);
}

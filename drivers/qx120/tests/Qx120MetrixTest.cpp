// The reporting hooks of the QX120: with reporting switched on and the
// library bound, the calls reach it in order with their values; switched
// off, none does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Qx120Doc.h"
#include "Qx120Loop.h"
#include "Qx120Service.h"
#include "Qx120SimFixture.h"

namespace {

class Qx120Metrix : public Qx120SimFolder {
protected:
    // The kit's libraries and the stand-in beside a QxApi.ini with this text.
    void Settings(const std::string &ini) {
        PlaceKitWithMetrixStandIn(dir_, QX120_METRIX_STANDIN, ini);
        AttachHere();
    }
    static std::vector<std::string> Calls() { return MetrixStandInCalls(QX120_METRIX_STANDIN); }
};

} // namespace

TEST_F(Qx120Metrix, OpenDocumentRunAndCloseReportInOrder) {
    Settings("[DvkMetrix]\nEnabled=TRUE\n");
    Start("documents 3 lines=300 codeline=\"<0001<\"\n");
    Calls();
    ASSERT_EQ(QX120_Open(nullptr, nullptr, 'S'), 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "MD_connect 120 0 config QX120USBA1 QX120USBA1 2026/11/02 QX1200012345",
                       }));
    // One document: its codeline, then its images.
    int32_t nr = 0;
    ASSERT_EQ(QX120_DocHandle(nullptr, 0, 0, 1, 'X', 5, 0, 1, 'G', 0, &nr, 0, nullptr, 0), 0);
    char text[64] = {};
    int16_t len = sizeof text;
    ASSERT_EQ(QX120_ReadCodeline(nullptr, 'S', text, &len, nullptr, nullptr), 0);
    HANDLE f = nullptr, b = nullptr;
    ASSERT_EQ(QX120_ReadImage(nullptr, 'S', 0, 'X', nr, &f, &b, nullptr, nullptr), 0);
    QXFreeImage(nullptr, &f);
    QXFreeImage(nullptr, &b);
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "CheckRMSCodeline <0001< 8",
                           "MD_SendReply 0 1",
                           "MD_SendReply 0 1",
                           "MD_CheckIQAImages2 5 front rear (null) (null)",
                           "WriteRMSLogExt 128 128 0 0 '' '' 0 0",
                           "WriteRMSLogExt 256 256 8 1 '' '' 0 0",
                       }));
    // A run of the two documents left: one report per document with its
    // number, then the end with the run's reply.
    ASSERT_EQ(QX120_AutoDocHandleEx(nullptr, 'T', 0, 0, 1, 5, 0, 0, 'X', 5, dir_.c_str(), "Doc", 0, 0, 0, 0, 60, 10,
                                    'G', 0, 0, 1, 0, nullptr, nullptr, nullptr),
              0);
    std::vector<int32_t> numbers;
    for (int i = 0; i < 3; ++i) {
        int32_t n = 0;
        char hw[256] = {};
        const int32_t r = QX120_GetDocData(nullptr, 'W', &n, nullptr, nullptr, nullptr, nullptr, &f, &b, nullptr,
                                           nullptr, nullptr, hw, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        QXFreeImage(nullptr, &f);
        QXFreeImage(nullptr, &b);
        numbers.push_back(r == 0 ? n : r);
    }
    ASSERT_EQ(numbers, (std::vector<int32_t>{nr + 1, nr + 2, 1}));
    const std::string second = std::to_string(nr + 1), third = std::to_string(nr + 2);
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "CheckRMSCodeline <0001< 8",
                           "MD_CheckIQAImages2 5 front rear  ",
                           "WriteRMSLogExt 128 128 8 " + second + " '' '' 0 0",
                           "CheckRMSCodeline <0001< 8",
                           "MD_CheckIQAImages2 5 front rear  ",
                           "WriteRMSLogExt 128 128 8 " + third + " '' '' 0 0",
                           "MD_SendReply 1 " + third,
                           "WriteRMSLogExt 256 256 8 " + third + " '' '' 0 0",
                       }));
    QX120_Close(nullptr, 'S');
    EXPECT_EQ(Calls(), (std::vector<std::string>{"MD_disconnect"}));
}

// Reporting switched off: the library is bound, yet hears nothing.
TEST_F(Qx120Metrix, SwitchedOffNothingIsCalled) {
    Settings("[DvkMetrix]\nEnabled=FALSE\n");
    Start("documents 1 lines=300\n");
    Calls();
    ASSERT_EQ(QX120_Open(nullptr, nullptr, 'S'), 0);
    int32_t nr = 0;
    ASSERT_EQ(QX120_DocHandle(nullptr, 0, 0, 1, 'X', 5, 0, 1, 'G', 0, &nr, 0, nullptr, 0), 0);
    char text[64] = {};
    int16_t len = sizeof text;
    ASSERT_EQ(QX120_ReadCodeline(nullptr, 'S', text, &len, nullptr, nullptr), 0);
    QX120_Close(nullptr, 'S');
    EXPECT_TRUE(Calls().empty());
}

// Every failed write is logged as a lost connection; errors 6 and 22 reopen
// the unit, which reports a connect without an identity, and the command
// goes once more.
TEST_F(Qx120Metrix, LostConnectionIsLoggedAndTheReopenReported) {
    Settings("[DvkMetrix]\nEnabled=TRUE\n");
    Start("documents 1\n");
    ASSERT_EQ(QX120_Open(nullptr, nullptr, 'S'), 0);
    Qx120Tap::Install();
    Calls();
    Qx120Tap::FailError() = ERROR_INVALID_HANDLE;
    Qx120Tap::FailPrefix() = "24 01";
    EXPECT_EQ(QX120_ResetEx(nullptr, 'S', '0'), 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "WriteRMSLogExt 8 10 0 0 '' 'Connection QX120 lost !' 6 0",
                           "MD_connect 120 0 (null) (null) (null) (null) (null)",
                       }));
    Qx120Tap::FailError() = ERROR_GEN_FAILURE;
    Qx120Tap::FailPrefix() = "24 01";
    EXPECT_NE(QX120_ResetEx(nullptr, 'S', '0'), 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "WriteRMSLogExt 8 10 0 0 '' 'Connection QX120 lost !' 31 0",
                       }));
}

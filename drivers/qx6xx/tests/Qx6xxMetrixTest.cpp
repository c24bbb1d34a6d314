// The reporting hooks of the QX640 and QX650: with reporting switched on
// and the library bound, the calls reach it in order with their values;
// switched off, none does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "QxApi.h"
#include "Qx6xxFront.h"
#include "Qx6xxLink.h"
#include "Qx6xxSim.h"

namespace {

class Qx6xxMetrix : public Qx6xxRunFixture {
protected:
    Qx6xxMetrix() : Qx6xxRunFixture("qx6xx_metrix") {}
    void TearDown() override
    {
        Qx6xxRunFixture::TearDown();
        QxLibrariesUnloadAll();
        QxProcessDetach();
        QxProcessAttach(Qx6xxBinDir().c_str());
        std::error_code ec;
        std::filesystem::remove_all(kit_, ec);
    }
    // The kit attached from a folder of its own, beside the stand-in and a
    // QxApi.ini with this text.
    void Settings(const std::string &ini)
    {
        kit_ = dir_ + "/kit";
        std::filesystem::create_directory(kit_);
        PlaceKitWithMetrixStandIn(kit_, QX6XX_METRIX_STANDIN, ini);
        QxLibrariesUnloadAll();
        QxProcessDetach();
        QxProcessAttach((kit_ + "/").c_str());
        CaricamentoLibrerie();
    }
    static std::vector<std::string> Calls() { return MetrixStandInCalls(QX6XX_METRIX_STANDIN); }
    std::string kit_;
};

TEST_F(Qx6xxMetrix, OpenDocumentRunCloseAndALostLinkReportInOrder)
{
    Settings("[DvkMetrix]\nEnabled=TRUE\n");
    Calls();
    Connect("QX640", "documents 4 lines=300\n");
    EXPECT_EQ(Calls(), (std::vector<std::string>{"MD_connect 602 0 config 4.01 4.01 20261201 6XSIM0000001"}));

    // One document: its codeline (the unit's, source 8), then its images.
    int32_t nr = 0;
    ASSERT_EQ(QXDocHandle(h_, nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 0, &nr, 0, nullptr), 0);
    char text[256] = {};
    SHORT len = sizeof text;
    ASSERT_EQ(QXReadCodeline(h_, nullptr, text, &len, nullptr, nullptr, nullptr, nullptr), 0);
    HANDLE f = nullptr, b = nullptr;
    ASSERT_EQ(QXReadImage(h_, nullptr, 0, 'X', 0, nr, &f, &b, nullptr, nullptr), 0);
    QXFreeImage(nullptr, &f);
    QXFreeImage(nullptr, &b);
    const std::vector<std::string> m = Manifest();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(NoBlanks(text), m[0]);
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           std::string("CheckRMSCodeline ") + text + " 8",
                           "MD_SendReply 0 1",
                           "MD_SendReply 0 1",
                           "MD_CheckIQAImages2 5 front rear (null) (null)",
                           "WriteRMSLogExt 128 128 0 0 '' '' 0 0",
                           "WriteRMSLogExt 256 256 8 1 '' '' 0 0",
                       }));

    // A run of the three documents left: one report per document with its
    // number, then the run's end with its reply.
    ASSERT_EQ(QXAutoDocHandle(h_, nullptr, 0, 0, 1, 5, 0, 1, 0, 0, 'X', 0, 5, dir_.c_str(), "Doc", 0, 0, 0, 0, 0, 0,
                              10, 60, 0, 0, 'G', 0, nullptr, nullptr, nullptr),
              0);
    std::vector<std::string> codelines;
    std::vector<int32_t> replies;
    for (int i = 0; i < 4; ++i) {
        char hw[256] = {};
        int32_t n = 0;
        replies.push_back(QXGetDocData(h_, nullptr, &n, nullptr, nullptr, nullptr, nullptr, &f, &b, nullptr, nullptr,
                                       nullptr, hw, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        QXFreeImage(nullptr, &f);
        QXFreeImage(nullptr, &b);
        codelines.push_back(hw);
        if (replies.back() != 0)
            break;
    }
    ASSERT_EQ(replies, (std::vector<int32_t>{0, 0, 0, 1}));
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "CheckRMSCodeline " + codelines[0] + " 8",
                           "MD_CheckIQAImages2 5 front rear  ",
                           "WriteRMSLogExt 128 128 8 1 '' '' 0 0",
                           "CheckRMSCodeline " + codelines[1] + " 8",
                           "MD_CheckIQAImages2 5 front rear  ",
                           "WriteRMSLogExt 128 128 8 2 '' '' 0 0",
                           "CheckRMSCodeline " + codelines[2] + " 8",
                           "MD_CheckIQAImages2 5 front rear  ",
                           "WriteRMSLogExt 128 128 8 3 '' '' 0 0",
                           "MD_SendReply 1 3",
                           "WriteRMSLogExt 256 256 8 3 '' '' 0 0",
                       }));

    // A write the unit never took: logged with the system's error, which
    // (not a lost handle) asks no reconnection.
    EXPECT_EQ(USBRetryConnection_Qx640(31, nullptr, nullptr, 0), 31u);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"WriteRMSLogExt 8 10 0 0 '' 'Connection QX640 lost !' 31 0"}));

    // An open of an open unit reaches no unit and reports nothing.
    int16_t second = -1;
    EXPECT_EQ(QXConnect(nullptr, nullptr, 602, &second), 5);
    EXPECT_TRUE(Calls().empty());
    QXDisconnect(h_, nullptr);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"MD_disconnect"}));
}

// The settings' MICR font is the one reported; reporting switched off, the
// bound library hears nothing.
TEST_F(Qx6xxMetrix, TheSettingsDecideFontAndWhetherAnythingIsReported)
{
    Settings("[DvkMetrix]\nEnabled=TRUE\nLogFontForMICR=CMC7\n");
    Connect("QX650", "documents 1 lines=300\n");
    Calls();
    int32_t nr = 0;
    ASSERT_EQ(QXDocHandle(h_, nullptr, 0, 0, 1, 'N', 5, 0, 1, 'W', 0, &nr, 0, nullptr), 0);
    char text[256] = {};
    SHORT len = sizeof text;
    ASSERT_EQ(QXReadCodeline(h_, nullptr, text, &len, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           std::string("CheckRMSCodeline ") + text + " 8",
                           "MD_SendReply 0 1",
                           "WriteRMSLogExt 256 256 1 1 '' '' 0 0",
                       }));
    QXDisconnect(h_, nullptr);
    Calls();

    Settings("[DvkMetrix]\nEnabled=FALSE\n");
    Connect("QX640", "documents 1 lines=300\n");
    ASSERT_EQ(QXDocHandle(h_, nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 0, &nr, 0, nullptr), 0);
    len = sizeof text;
    ASSERT_EQ(QXReadCodeline(h_, nullptr, text, &len, nullptr, nullptr, nullptr, nullptr), 0);
    QXDisconnect(h_, nullptr);
    EXPECT_TRUE(Calls().empty());
}

} // namespace

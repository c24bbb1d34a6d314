// The QX170's calls into the outside reporting library, in order, through a
// recording stand-in of it bound beside the kit: the open and the close, a
// single document's codeline and image reads, a document that failed, and
// a connection lost on a write.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "Qx170Doc.h"
#include "Qx170Front.h"
#include "Qx170Link.h"
#include "Qx170Support.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

namespace {

std::atomic<uint32_t> g_failNextWrite{0};

bool FailingWrite(UsbDevice_Qx170 *dev, const uint8_t *data, uint32_t length, uint32_t *err) {
    if (const uint32_t e = g_failNextWrite.exchange(0)) {
        *err = e;
        return false;
    }
    return Qx170UsbPipes().write(dev, data, length, err);
}

class Qx170Metrix : public Qx170Sim {
protected:
    // The kit attached to a folder of its own: the settings given and the
    // recording stand-in under the reporting library's name.
    void Attach(const std::string &settings) {
        char tmpl[] = "/tmp/qx170_metrix_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::ofstream(dir_ + "/QxApi.ini") << settings;
        std::filesystem::create_symlink(QX170_METRIX_RECORDER, dir_ + "/libDvkMetrix.so");
        QxLibrariesUnloadAll();
        QxProcessDetach();
        QxProcessAttach((dir_ + "/").c_str());
        CaricamentoLibrerie();
        ASSERT_NE(QxLibraryModule(QxLib::DvkMetrix), nullptr);
        take_ = reinterpret_cast<const char *(*)()>(
            GetProcAddress(QxLibraryModule(QxLib::DvkMetrix), "MetrixRecorderTake"));
        ASSERT_NE(take_, nullptr);
        take_();
    }
    void TearDown() override {
        g_failNextWrite = 0;
        Qx170Sim::TearDown();
        QxLibrariesUnloadAll();
        QxProcessDetach();
        QxProcessAttach(BinDir().c_str());
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Take() { return take_(); }
    // What the open reports: the unit's identity as the driver keeps it.
    static std::string Connected(int32_t rc) {
        const Qx170State &s = Qx170();
        char line[256];
        std::snprintf(line, sizeof line, "MD_connect(170, %d, %02X %02X %02X %02X, %s, %s, %s, %s)\n", rc,
                      s.ByteCfg[0], s.ByteCfg[1], s.ByteCfg[2], s.ByteCfg[3], s.ProductID, s.FwVersion, s.FwDate,
                      s.SerialNumber);
        return line;
    }
    std::string dir_;
    const char *(*take_)() = nullptr;
};

TEST_F(Qx170Metrix, OpenCloseAndSingleDocuments) {
    // The setting's MICR font is CMC7 (1), the E13B codeline's 8.
    Attach("[DvkMetrix]\nEnabled=TRUE\nLogFontForMICR=CMC7\n");
    StartUnit("documents 2\n");
    ASSERT_EQ(QX170_Open(nullptr, nullptr), 0);
    EXPECT_EQ(Take(), Connected(0));
    EXPECT_NE(Qx170().ProductID[0], 0);
    // A second open only counts; each close reports.
    EXPECT_EQ(QX170_Open(nullptr, nullptr), 5);
    EXPECT_EQ(Take(), "");
    EXPECT_EQ(QX170_Close(nullptr), 0);
    EXPECT_EQ(Take(), "MD_disconnect()\n");

    // Both sides: the codeline read reports its reply, the image read the
    // document's end.
    ASSERT_EQ(QX170_DocHandle(nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 1, 0, 0), 0);
    EXPECT_EQ(Take(), "");
    char codeline[128] = {};
    int16_t length = sizeof codeline;
    ASSERT_EQ(QX170_ReadCodeline(nullptr, codeline, &length), 0);
    ASSERT_NE(codeline[0], 0);
    EXPECT_EQ(Take(), "CheckRMSCodeline(" + std::string(codeline) + ", 1)\nMD_SendReply(0, 1)\n");
    HANDLE f = nullptr, r = nullptr;
    ASSERT_EQ(QX170_ReadImage(nullptr, 0, 'X', &f, &r, nullptr, nullptr), 0);
    EXPECT_EQ(Take(), "MD_SendReply(0, 1)\n"
                      "MD_CheckIQAImages2(5, front, rear, (null), (null))\n"
                      "WriteRMSLogExt(128, 128, 0, 0, \"\", \"\", 0, 0)\n"
                      "WriteRMSLogExt(256, 256, 1, 1, \"\", \"\", 0, 0)\n");
    GlobalFree(f);
    GlobalFree(r);

    // No images: the codeline read ends the document.
    ASSERT_EQ(QX170_DocHandle(nullptr, 0, 0, 1, 'N', 5, 0, 1, 'W', 1, 0, 0), 0);
    length = sizeof codeline;
    ASSERT_EQ(QX170_ReadCodeline(nullptr, codeline, &length), 0);
    EXPECT_EQ(Take(), "CheckRMSCodeline(" + std::string(codeline) + ", 1)\nMD_SendReply(0, 1)\n"
                      "WriteRMSLogExt(256, 256, 1, 1, \"\", \"\", 0, 0)\n");

    // The feeder is empty: the failed document reports its reply.
    EXPECT_EQ(QX170_DocHandle(nullptr, 0, 0, 1, 'X', 5, 0, 1, 'G', 1, 0, 0), 1);
    EXPECT_EQ(Take(), "MD_SendReply(1, 1)\nWriteRMSLogExt(256, 256, 1, 1, \"\", \"\", 0, 0)\n");

    EXPECT_EQ(QX170_Close(nullptr), 0);
    EXPECT_EQ(Take(), "MD_disconnect()\n");
}

// Every failed write is logged; errors 6 and 22 reconnect, which reports a
// connect without an identity.
TEST_F(Qx170Metrix, LostConnection) {
    Attach("[DvkMetrix]\nEnabled=TRUE\n");
    StartUnit("documents 1\n");
    static const Qx170PipeOps failing = [] {
        Qx170PipeOps ops = Qx170UsbPipes();
        ops.write = FailingWrite;
        return ops;
    }();
    Qx170SetPipes(&failing);
    ASSERT_EQ(QX170_Open(nullptr, nullptr), 0);
    Take();
    g_failNextWrite = ERROR_INVALID_HANDLE;
    EXPECT_EQ(QX170usbBeep(nullptr, 1, 10, 10), 0);
    EXPECT_EQ(Take(), "WriteRMSLogExt(8, 10, 0, 0, \"\", \"Connection QX170 lost !\", 6, 0)\n"
                      "MD_connect(170, 0, (null), (null), (null), (null), (null))\n");
    g_failNextWrite = 31;
    QX170usbBeep(nullptr, 1, 10, 10);
    EXPECT_EQ(Take(), "WriteRMSLogExt(8, 10, 0, 0, \"\", \"Connection QX170 lost !\", 31, 0)\n");
}

// Bound but not switched on in the settings: not a single call.
TEST_F(Qx170Metrix, NothingWhenNotEnabled) {
    Attach("[DvkMetrix]\nEnabled=FALSE\n");
    StartUnit("documents 1\n");
    ASSERT_EQ(QX170_Open(nullptr, nullptr), 0);
    EXPECT_EQ(QX170_DocHandle(nullptr, 0, 0, 1, 'X', 5, 0, 1, 'G', 1, 0, 0), 0);
    HANDLE f = nullptr, r = nullptr;
    ASSERT_EQ(QX170_ReadImage(nullptr, 0, 'X', &f, &r, nullptr, nullptr), 0);
    GlobalFree(f);
    GlobalFree(r);
    EXPECT_EQ(QX170_Close(nullptr), 0);
    EXPECT_EQ(Take(), "");
}

} // namespace

// QX170 firmware files, flash calibration tables and the serial number on
// the simulated unit.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Qx170Flash.h"
#include "Qx170Front.h"
#include "Qx170Support.h"
#include "services/QxStartup.h"

namespace {

std::string Hex(size_t chars) {
    std::string s;
    for (size_t i = 0; i < chars; ++i)
        s += "0123456789ABCDEF"[(i * 7) % 16];
    return s;
}

// 350 characters after the byte behind the header: 110 and 110 for two
// full records, then 130 of which the first 114 make the last record of
// 57 bytes, and the line after the first line end a text record.
std::string Wd20File() {
    const std::string tail = Hex(114) + "\r\nEND_FW_01\r\n" + "XYZ";
    EXPECT_EQ(tail.size(), 130u);
    return "WD20QX170 " + Hex(220) + tail;
}

TEST(Qx170Firmware, TheWd20Example) {
    std::vector<Qx170FwRecord> r;
    ASSERT_TRUE(ParseFirmware_Qx170(Wd20File(), &r));
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r[0].bytes.data())), "WD20QX170");
    EXPECT_EQ(r[0].length, 0u);
    EXPECT_EQ(r[1].length, 58u);
    EXPECT_EQ(HexOf(r[1].bytes.data(), 6), "3A 35 35 07 E5 C3"); // ":55", then 07 E5 C3 ...
    EXPECT_EQ(r[2].length, 58u);
    EXPECT_EQ(r[3].length, 60u);
    EXPECT_EQ(std::string(r[3].bytes.begin(), r[3].bytes.begin() + 3), ":57");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r[4].bytes.data())), "END_FW_01");
}

TEST(Qx170Firmware, TextFormAndCorruptFiles) {
    std::vector<Qx170FwRecord> r;
    ASSERT_TRUE(ParseFirmware_Qx170("FW1\nREC2\nREC3\n", &r));
    EXPECT_EQ(r.size(), 3u);
    // The last word goes too when no line end follows it.
    ASSERT_TRUE(ParseFirmware_Qx170("FW1\nREC2\nREC3", &r));
    EXPECT_EQ(r.size(), 3u);
    const std::string bad[] = {
        "",                                       // empty
        "WD20X " + Hex(219) + "G" + Hex(130),     // a non-hex character in a full record
        "WD20X " + Hex(10),                       // a tail too short for any data (negative count)
        "WD20X " + Hex(100) + "zz" + Hex(40),     // a non-hex character in the last record
    };
    for (const std::string &f : bad)
        EXPECT_FALSE(ParseFirmware_Qx170(f, &r)) << f.substr(0, 12);
}

class Qx170Flash : public Qx170Sim {
protected:
    std::string file_;
    void Open(const std::string &scenario = "documents 1\n") {
        StartUnit(scenario);
        ASSERT_EQ(QX170_Open(nullptr, nullptr), 0);
        ClearTapped();
    }
    const char *Write(const std::string &text) {
        file_ = testing::TempDir() + "qx170fw" + std::to_string(GetCurrentProcessId()) + ".dwl";
        std::ofstream(file_, std::ios::binary) << text;
        return file_.c_str();
    }
    void TearDown() override {
        if (!file_.empty())
            std::remove(file_.c_str());
        Qx170Sim::TearDown();
    }
};

TEST_F(Qx170Flash, DownloadSendsEveryRecord) {
    Open();
    std::vector<std::string> progress;
    static std::vector<std::string> *seen;
    seen = &progress;
    ASSERT_EQ(QX170_DownloadFirmware(nullptr, Write(Wd20File()),
                                     [](const char *record) { seen->push_back(std::string(record, 3)); }),
              0);
    const std::vector<std::string> t = Tapped();
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0].substr(0, 8), "02 57 44"); // STX "WD"
    EXPECT_EQ(t[1].size(), 58u * 3 - 1);
    EXPECT_EQ(t[3].size(), 60u * 3 - 1);
    EXPECT_EQ(t[4], HexOf(reinterpret_cast<const uint8_t *>("END_FW_01"), 9));
    EXPECT_EQ(progress.size(), 5u);
}

TEST_F(Qx170Flash, ARefusedRecordGoesFourTimes) {
    Open("qx170 nak=2\n");
    EXPECT_EQ(QX170_DownloadFirmware(nullptr, Write(Wd20File()), nullptr), -1);
    const std::vector<std::string> t = Tapped();
    ASSERT_EQ(t.size(), 5u); // the header, then record 2 four times
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(t[i], t[1]);
}

TEST_F(Qx170Flash, ACorruptFileIsRefusedBeforeAnyRecord) {
    Open();
    EXPECT_EQ(QX170_DownloadFirmware(nullptr, Write("WD20X " + Hex(219) + "G" + Hex(130)), nullptr), -63);
    EXPECT_EQ(QX170_DownloadFirmware(nullptr, "", nullptr), -49);
    EXPECT_EQ(QX170_DownloadFirmware(nullptr, "/nonexistent/fw.dwl", nullptr), -63);
    EXPECT_TRUE(Tapped().empty());
    EXPECT_EQ(Qx170().fBusy.load(), 0);
}

TEST_F(Qx170Flash, FlashTablesOfASide) {
    Open();
    std::vector<uint16_t> sub(12960), mul(12960);
    ASSERT_EQ(QX170usbReadFlashScannerData('F', 64, sub.data(), mul.data()), 0);
    // The front grey table (offset 512) first: entry i is word 256 + i.
    EXPECT_EQ(mul[0], 256);
    EXPECT_EQ(sub[0], 0);
    EXPECT_EQ(mul[1], 257);
    EXPECT_EQ(sub[1], 1);
    // The tenth table (offset 45824) fills the last 1296.
    EXPECT_EQ(mul[9 * 1296], (45824 / 2) % 512);
    std::vector<uint16_t> rs(5184, 0xFFFF), rm(5184, 0xFFFF);
    ASSERT_EQ(QX170usbReadFlashScannerData('B', 64, rs.data(), rm.data()), 0);
    EXPECT_EQ(rm[5183], (38048 / 2 + 1295 + 1) % 512);
    const struct {
        char side;
        int16_t type;
        int32_t reply;
    } bad[] = {{'X', 0, -33}, {'F', 10, -111}, {'B', 4, -111}, {'B', 9, -111}};
    ClearTapped();
    for (const auto &c : bad)
        EXPECT_EQ(QX170usbReadFlashScannerData(c.side, c.type, rs.data(), rm.data()), c.reply);
    EXPECT_EQ(QX170usbReadScannerData('X', 0, 0, 4, reinterpret_cast<uint8_t *>(rs.data())), -33);
    EXPECT_EQ(QX170usbReadScannerData('F', 10, 0, 4, reinterpret_cast<uint8_t *>(rs.data())), -111);
    EXPECT_TRUE(Tapped().empty());
}

// A table file's first pair goes to the last entry.
TEST_F(Qx170Flash, TableFileWrittenBack) {
    Open();
    std::string text = "HEADER\nSCANNER_TABLE_FRONT_GRAY\n5;100\n";
    for (int i = 1; i < 1296; ++i)
        text += std::to_string(i % 128) + ";" + std::to_string(i % 512) + "\n";
    ASSERT_EQ(QX170usbWriteFlashScannerData('F', 64, nullptr, nullptr, Write(text)), 0);
    std::vector<uint16_t> sub(1296), mul(1296);
    ASSERT_EQ(QX170usbReadFlashScannerData('F', 0, sub.data(), mul.data()), 0);
    EXPECT_EQ(sub[1295], 5);
    EXPECT_EQ(mul[1295], 100);
    EXPECT_EQ(sub[0], 1295 % 128);
    EXPECT_EQ(mul[0], 1295 % 512);
    // The grey-and-UV table was not named: as it was.
    std::vector<uint16_t> s6(1296), m6(1296);
    ASSERT_EQ(QX170usbReadFlashScannerData('F', 6, s6.data(), m6.data()), 0);
    EXPECT_EQ(m6[0], (3104 / 2) % 512);
}

TEST_F(Qx170Flash, SerialNumberNeedsTheInstallationsCode) {
    const std::string folder = testing::TempDir() + "qx170sn" + std::to_string(GetCurrentProcessId()) + "/";
    ASSERT_EQ(system(("mkdir -p " + folder).c_str()), 0);
    Open();
    EXPECT_EQ(QX170_SetSerialNumber(nullptr, "SN0001", 1234), -73); // no code set: nothing written
    std::ofstream(folder + "QxApi.ini") << "[QX170]\nSerialNumberCode=4321\n";
    QxProcessAttach(folder.c_str());
    EXPECT_EQ(QX170_SetSerialNumber(nullptr, "SN0001", 1234), -73);
    EXPECT_TRUE(Tapped().empty());
    EXPECT_EQ(QX170_SetSerialNumber(nullptr, "SN0001", 4321), 0);
    ASSERT_EQ(Tapped().size(), 1u);
    EXPECT_EQ(Tapped()[0], "04 01 53 4E 30 30 30 31 00 00 00 00 00 00");
    QxProcessAttach(nullptr);
    std::remove((folder + "QxApi.ini").c_str());
}

} // namespace

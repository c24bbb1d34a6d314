// The QX900's calibration, signal, history, memory, serial-number,
// diagnostic and firmware operations against the simulated unit: the
// blocks each one writes, its argument checks before any exchange, and
// what it hands back.
#include "Qx900Fixture.h"

#include <cstring>
#include <functional>

#include "Qx900Service.h"

namespace {

// Progress is a plain function without a context argument, so what it hears is kept here. The list
// outlives a test, so a test that reads it must clear it first.
std::vector<std::string> g_progress;
void Progress(const char *item) { g_progress.emplace_back(item); }

// Each byte brings its own leading space, so the result joins straight onto hex text: "31 00" +
// Zeros(2) gives "31 00 00 00", and Zeros(0) adds nothing.
std::string Zeros(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += " 00";
    return s;
}

} // namespace

class Qx900Service : public Qx900Test {
protected:
    // Opening writes blocks of its own. They are taken and dropped here, so the next take() shows
    // what the tested operation wrote and nothing else.
    void Open() {
        Start("documents 2\n");
        ASSERT_EQ(QX900_OpenDiagnostica(nullptr, nullptr, 'S'), 0);
        blocks_.take();
    }
};

TEST_F(Qx900Service, EachOperationWritesItsBlock) {
    Open();
    uint8_t buffer[64] = {};
    // The rows run in order on one open unit. Numbers wider than a byte go out low byte first:
    // 0x1234 becomes "34 12". A read's length starts at byte 3, so 20 appears there as 14. An
    // empty list means the call must succeed without writing a block.
    const struct {
        const char *name;
        std::function<int32_t()> call;
        std::vector<std::string> blocks;
    } cases[] = {
        {"double feed 7", [] { return QX900_DoubleLeafingSensibility(nullptr, 7); }, {"26 07"}},
        {"photos 1", [&] { return QX900_PhotosCalibration(nullptr, 1, buffer, 0); }, {"31 00" + Zeros(14)}},
        {"photos 3", [&] { return QX900_PhotosCalibration(nullptr, 3, buffer, 0); }, {"31 01" + Zeros(14)}},
        {"photos 2 reads", [&] { return QX900_PhotosCalibration(nullptr, 2, buffer, 20); },
         {"30 00 00 14" + Zeros(12)}},
        {"photo values 1 send nothing", [&] { return QX900_ReadPhotosValue(nullptr, 1, buffer, 20); }, {}},
        {"photo values 2", [&] { return QX900_ReadPhotosValue(nullptr, 2, buffer, 20); }, {"38 00 00 14" + Zeros(12)}},
        {"image calibration", [] { return QX900_ImageCalibration(nullptr, 0x1234); }, {"32 34 12" + Zeros(13)}},
        {"trimmer, flag 0", [] { return QX900_SetTrimmerMICR(nullptr, 0x45, 0); }, {"33 45" + Zeros(14)}},
        {"trimmer, flag 1", [] { return QX900_SetTrimmerMICR(nullptr, 0x45, 1); }, {"34 45" + Zeros(14)}},
        {"scanner 1", [] { return QX900_ScannerCalibration(nullptr, 1); }, {"35" + Zeros(15)}},
        {"scanner 2", [] { return QX900_ScannerCalibration(nullptr, 2); }, {"36" + Zeros(15)}},
        {"diagnostic", [] { return QX900_DiagnosticCommand(nullptr, 9); }, {"37 09 00 00 00"}},
        {"clear history", [] { return QX900_HistoryCommand(nullptr, 2, nullptr); }, {"2E 01" + Zeros(14)}},
        {"clear document information", [] { return QX900_ClearPeripheralDocumentInfo(nullptr); },
         {"03 03", "21 04", "21 01", "21 02"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), 0) << c.name;
        // take() also empties the record, so each row is compared with its own blocks alone.
        EXPECT_EQ(blocks_.take(), c.blocks) << c.name;
        // A flag left set would make the next operation answer -11, so it must be free again after
        // every success.
        EXPECT_EQ(Qx900().busy.load(), 0) << c.name;
    }
}

// Parameter errors answer before any exchange and leave the busy flag free.
TEST_F(Qx900Service, ArgumentErrorsBeforeAnyExchange) {
    uint8_t record[56];
    // A non-zero fill makes the clearing visible: record[10] can only read 0 below if the call
    // wrote it.
    std::memset(record, 0xAB, sizeof record);
    // A closed unit: the history's record check still comes first.
    EXPECT_EQ(QX900_HistoryCommand(nullptr, 1, nullptr), -61);
    EXPECT_EQ(QX900_HistoryCommand(nullptr, 1, record), -30);
    EXPECT_EQ(record[10], 0) << "a given record is cleared before the open test";
    EXPECT_EQ(QX900_DownloadFirmware(nullptr, "", nullptr), -49);
    // With the unit open, the replies below come from the arguments and not from the closed unit's
    // -30.
    Open();
    uint8_t buffer[600] = {};
    // Double feed 0 and 8 lie just outside the range; 7 is accepted in the test above. History 3
    // passes a real record, so -60 answers the command number and not a null record. The E13B row
    // is refused for the length it states, 100, although the buffer behind it holds 600.
    const struct {
        const char *name;
        std::function<int32_t()> call;
        int32_t reply;
    } cases[] = {
        {"double feed 0", [] { return QX900_DoubleLeafingSensibility(nullptr, 0); }, -72},
        {"double feed 8", [] { return QX900_DoubleLeafingSensibility(nullptr, 8); }, -72},
        {"history 3", [&] { return QX900_HistoryCommand(nullptr, 3, record); }, -60},
        {"photos 0", [&] { return QX900_PhotosCalibration(nullptr, 0, buffer, 4); }, -9},
        {"photos 4", [&] { return QX900_PhotosCalibration(nullptr, 4, buffer, 4); }, -9},
        {"photo values 3", [&] { return QX900_ReadPhotosValue(nullptr, 3, buffer, 4); }, -9},
        {"scanner 3", [] { return QX900_ScannerCalibration(nullptr, 3); }, -9},
        {"E13B signal into 100 bytes", [&] { return QX900_ReadE13BSignal(nullptr, buffer, 100, nullptr); }, -9},
        // No service code set up: nothing is written.
        {"serial number", [] { return QX900_SetSerialNumber(nullptr, "QX9", 1234); }, -9},
        {"firmware file missing", [] { return QX900_DownloadFirmware(nullptr, "/nonexistent/qx900.fw", nullptr); },
         -63},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), c.reply) << c.name;
        EXPECT_EQ(Qx900().busy.load(), 0) << c.name;
    }
    EXPECT_TRUE(blocks_.take().empty());
    // Busy: -11 without an exchange.
    Qx900().busy.store(1);
    EXPECT_EQ(QX900_DoubleLeafingSensibility(nullptr, 3), -11);
    EXPECT_EQ(QX900_SetSerialNumber(nullptr, "QX9", 1234), -11);
    Qx900().busy.store(0);
    EXPECT_TRUE(blocks_.take().empty());
}

TEST_F(Qx900Service, HistoryCountersComeInHostOrder) {
    Open();
    uint8_t record[56];
    std::memset(record, 0xEE, sizeof record);
    ASSERT_EQ(QX900_HistoryCommand(nullptr, 1, record), 0);
    // 0x34 is 52 bytes, 13 counters of 4. The record is 4 bytes longer, because its first word
    // does not come from the unit.
    EXPECT_EQ(blocks_.take(), std::vector<std::string>{"2E 00 00 34" + Zeros(12)});
    // Starts at 1 so that the expected 0 has to come from the record.
    uint32_t first = 1;
    std::memcpy(&first, record, 4);
    EXPECT_EQ(first, 0u);
    for (uint32_t k = 0; k < 13; ++k) {
        uint32_t v = 0;
        std::memcpy(&v, record + 4 + 4 * k, 4);
        // For k = 2 the value is 0x03000000 + 200 = 0x030000C8. Bytes left in the wrong order
        // would read 0xC8000003, so a missing swap fails.
        EXPECT_EQ(v, 0x01000000u * (k + 1) + 100u * k) << k;
    }
}

TEST_F(Qx900Service, MemoryDumpAndSignals) {
    Open();
    uint8_t dump[16] = {};
    ASSERT_EQ(QX900_DumpPeripheralMemory(nullptr, dump, 16, 0x1234), 0);
    // Length 16 stands at byte 3 and address 0x1234 at byte 7, both low byte first. The simulated
    // memory returns the low byte of each address, hence 0x34 + i below.
    EXPECT_EQ(blocks_.take(), std::vector<std::string>{"2A 00 00 10 00 00 00 34 12 00 00 00 00 00 00 00"});
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(dump[i], static_cast<uint8_t>(0x34 + i));
    // The E13B signal: CR at offset 5 and a count of 1000 leave 496 more
    // bytes, asked as 512 on the data pipe; 1008 in all.
    std::vector<uint8_t> signal(1024, 0xEE);
    int32_t total = 0;
    ASSERT_EQ(QX900_ReadE13BSignal(nullptr, signal.data(), static_cast<int32_t>(signal.size()), &total), 0);
    // Six bytes up to and including the CR, two for the count and 1000 of signal make 1008. The
    // padding of the second read is not counted.
    EXPECT_EQ(total, 1008);
    EXPECT_EQ(blocks_.take(), (std::vector<std::string>{"2B 00 00 00 02" + Zeros(11), "2C 00 00 00 02" + Zeros(11)}));
    EXPECT_EQ(signal[5], 0x0D);
    EXPECT_EQ(signal[6] | (signal[7] << 8), 1000);
    // The first byte of the second read, which must land right behind the first 512: 3584 % 61 is
    // 46, and 128 + 46 - 30 = 144.
    EXPECT_EQ(signal[512], static_cast<uint8_t>(128 + static_cast<int>(512 * 7 % 61) - 30));
    // Through the export frame the caller's length is its buffer's room.
    int32_t length = static_cast<int32_t>(signal.size());
    SHORT h = -1;
    QX900_Close(nullptr, 0);
    Connect("documents 1\n", h);
    EXPECT_EQ(QXReadE13BSignal(h, nullptr, signal.data(), &length), 0);
    EXPECT_EQ(length, 1008);
    uint8_t cmc7[40] = {};
    int32_t cmc7Length = 40;
    EXPECT_EQ(QXReadCMC7Signal(h, nullptr, cmc7, &cmc7Length), 0);
    EXPECT_EQ(cmc7[3], 0x2F + 3);
}

// Every item goes to the unit, the last one too when no line end follows;
// "WD" items framed, data records as they are.
TEST_F(Qx900Service, FirmwareItemsAllSent) {
    Open();
    // The process id keeps test processes running side by side from sharing a file.
    const std::string path = testing::TempDir() + "qx900fw" + std::to_string(GetCurrentProcessId()) + ".txt";
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // download opens the file.
    std::ofstream(path) << "WD00\n:020000040000FA\n   :00000001FF";
    g_progress.clear();
    EXPECT_EQ(QX900_DownloadFirmware(nullptr, path.c_str(), Progress), 0);
    std::remove(path.c_str());
    // The checksum of "WD00" is 02 ^ 57 ^ 44 ^ 30 ^ 30 ^ 03 = 12. The third item loses its leading
    // blanks.
    EXPECT_EQ(blocks_.take(), (std::vector<std::string>{
                                  "02 57 44 30 30 03 12",
                                  "3A 30 32 30 30 30 30 30 34 30 30 30 30 46 41",
                                  "3A 30 30 30 30 30 30 30 31 46 46",
                              }));
    // Progress hears the item's text without blanks or framing.
    EXPECT_EQ(g_progress, (std::vector<std::string>{"WD00", ":020000040000FA", ":00000001FF"}));
    EXPECT_EQ(Qx900().busy.load(), 0);
}

TEST_F(Qx900Service, TheExportsReachTheOperations) {
    SHORT h = -1;
    Connect("documents 1\n", h);
    blocks_.take();
    EXPECT_EQ(QXDoubleLeafingSensibility(h, nullptr, 0, 5), 0);
    EXPECT_EQ(blocks_.take(), std::vector<std::string>{"26 05"});
    EXPECT_EQ(QXScannerCalibration2(h, nullptr, 2, 0), 0);
    EXPECT_EQ(blocks_.take(), std::vector<std::string>{"36" + Zeros(15)});
    // The export takes the flag before the value, the reverse of QX900_SetTrimmerMICR; swapped
    // arguments would not give "34 22".
    EXPECT_EQ(QXSetTrimmerMICR(h, nullptr, 1, 0x22), 0);
    EXPECT_EQ(blocks_.take(), std::vector<std::string>{"34 22" + Zeros(14)});
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

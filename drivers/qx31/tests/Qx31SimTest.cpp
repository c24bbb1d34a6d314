// The QX31 driver against the simulated unit, through the real pipe layer.
// A tap on the pipe calls records what reaches the unit's command pipe.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DrvShared.h"
#include "Qx31FakePipes.h"
#include "Qx31Routines.h"
#include "Qx31SimSelection.h"
#include "Qx31WireCases.h"
#include "QxSim.h"

namespace {

std::vector<Bytes> g_tapped;
std::vector<uint32_t> g_pieces; // lengths of the data-pipe reads posted

bool TapWrite(UsbDevice_Qx31 *dev, const uint8_t *data, uint32_t length, uint32_t *written, uint32_t *err)
{
    g_tapped.emplace_back(data, data + length);
    return Qx31UsbPipes().write(dev, data, length, written, err);
}

Qx31Piece *TapPost(UsbDevice_Qx31 *dev, uint8_t *buffer, uint32_t length, uint32_t *err)
{
    g_pieces.push_back(length);
    return Qx31UsbPipes().post(dev, buffer, length, err);
}

Qx31PipeOps MakeTap()
{
    Qx31PipeOps ops = Qx31UsbPipes();
    ops.write = TapWrite;
    ops.post = TapPost;
    return ops;
}

const Qx31PipeOps kTap = MakeTap();

std::string BinDir()
{
    const char *d = std::getenv("QX_BIN_DIR");
    return d != nullptr ? d : ".";
}

size_t Count(const std::vector<Bytes> &writes, const std::string &hex)
{
    size_t n = 0;
    for (const Bytes &w : writes)
        n += Hex(w) == hex;
    return n;
}

class Qx31Sim : public ::testing::Test {
protected:
    // Units from a scenario text (empty: ten clean cheques).
    void StartUnit(const std::string &scenario = "")
    {
        unsetenv("QX_SIMULATOR_MANIFEST");
        sim_.Select(BinDir(), scenario, "qx31_scenario");
        Qx31SetPipes(&kTap);
        g_tapped.clear();
        handle_ = 0xFFFF;
        uint8_t config[4] = {};
        char version[16] = {};
        ASSERT_EQ(USB_Open_Qx31(&handle_, config, nullptr, version, nullptr, nullptr, nullptr, nullptr, nullptr, 1),
                  0);
        EXPECT_STREQ(version, "3.50    ");
        Qx31SetCurrentHandle(handle_);
        g_tapped.clear();
        g_pieces.clear();
    }

    void TearDown() override
    {
        if (handle_ != 0xFFFF)
            USB_Close_Qx31(handle_);
        handle_ = 0xFFFF;
        Qx31SetPipes(nullptr);
        sim_.Release();
        QxClockSetVirtual(FALSE);
    }

    int32_t Feed() { return DocHandle_Qx31(handle_, 0, 0, 0, 'X', 2, 1, 0, 1, 0); }

    // The document's film stream; the reply of the read.
    uint16_t ReadFilm(std::vector<uint8_t> &film)
    {
        uint32_t front = 0;
        EXPECT_EQ(test_peripheral_Qx31(handle_, nullptr, &front, nullptr), 0);
        film.assign(front, 0);
        return USBQX_FilmRead_Qx31(handle_, film.data(), front);
    }

    uint16_t handle_ = 0xFFFF;
    Qx31SimSelection sim_;
};

// ---- what reaches the unit ------------------------------------------------------

class Qx31SimWire : public Qx31Sim, public ::testing::WithParamInterface<WireCase> {};

TEST_P(Qx31SimWire, BytesReachTheSimulatedUnit)
{
    StartUnit();
    GetParam().run(handle_);
    ASSERT_FALSE(g_tapped.empty());
    EXPECT_EQ(Hex(g_tapped.front()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Qx31, Qx31SimWire, ::testing::ValuesIn(Qx31WireCases()),
                         [](const auto &param) { return WireCaseName(param.param); });

// ---- documents --------------------------------------------------------------------

// The unit answers the film read busy and sends the data all the same.
TEST_F(Qx31Sim, DocumentIsFedAndItsFilmRead)
{
    StartUnit("documents 2\n");
    EXPECT_EQ(CheckUnitReady_Qx31(handle_), 0);
    EXPECT_EQ(WaitDocument_Qx31(handle_, 'G'), 0);
    EXPECT_EQ(Feed(), 0);
    std::vector<uint8_t> film;
    EXPECT_EQ(ReadFilm(film), 0);
    ASSERT_GT(film.size(), 100000u);
    size_t nonZero = 0;
    for (uint8_t b : film)
        nonZero += b != 0;
    EXPECT_GT(nonZero, film.size() / 2);
    EXPECT_EQ(Feed(), 0);
    EXPECT_EQ(ReadFilm(film), 0);
    EXPECT_EQ(Feed(), 1); // feeder empty, not a success for documents
    EXPECT_EQ(WaitDocument_Qx31(handle_, 'G'), 1);
}

TEST_F(Qx31Sim, ReadOf200000BytesIsPostedAsFourPieces)
{
    StartUnit("document\n");
    EXPECT_EQ(Feed(), 0);
    std::vector<uint8_t> film(200000);
    g_tapped.clear();
    EXPECT_EQ(USBQX_FilmRead_Qx31(handle_, film.data(), 200000), 0);
    EXPECT_EQ(g_pieces, (std::vector<uint32_t>{65536, 65536, 65536, 3584}));
    ASSERT_EQ(g_tapped.size(), 1u);
    EXPECT_EQ(Hex(g_tapped[0]), "28 00 00 00 00 00 00 00 00 00 00 00 00 0E 03 00");
    size_t nonZero = 0;
    for (uint8_t b : film)
        nonZero += b != 0;
    EXPECT_GT(nonZero, film.size() / 2);
}

TEST_F(Qx31Sim, UnitRepliesBecomeDriverReplies)
{
    StartUnit("document jam\n"
              "document double-feed\n"
              "document garbage\n");
    // Jam: sense 3 until a reset.
    EXPECT_EQ(Feed(), 0);
    EXPECT_EQ(test_peripheral_Qx31(handle_, nullptr, nullptr, nullptr), -7);
    EXPECT_EQ(USBQX_Reset_Qx31(handle_, '0'), 0);
    // Double feed: sense 25 after the data, a warning.
    EXPECT_EQ(Feed(), 0);
    std::vector<uint8_t> film;
    EXPECT_EQ(ReadFilm(film), 0);
    int32_t reply = 0;
    EXPECT_EQ(HandCsuApiErr_Qx31(static_cast<int16_t>(USBQX_TestUnit_Qx31(handle_, 1, nullptr, nullptr, nullptr,
                                                                          nullptr, nullptr)),
                                 1, &reply),
              0);
    EXPECT_EQ(reply, 7);
    // Garbage: an unknown reply byte.
    EXPECT_EQ(Feed(), 0);
    EXPECT_EQ(test_peripheral_Qx31(handle_, nullptr, nullptr, nullptr), -2);
}

TEST_F(Qx31Sim, BusyUnitIsPolled)
{
    StartUnit("document busy=3\n");
    EXPECT_EQ(Feed(), 0);
    g_tapped.clear();
    EXPECT_EQ(CheckUnitReady_Qx31(handle_), 0);
    EXPECT_EQ(Count(g_tapped, "03 03"), 4u);
}

TEST_F(Qx31Sim, StalledFilmReadAnswers133AndResetsTheUnit)
{
    StartUnit("document stall=data\n");
    EXPECT_EQ(Feed(), 0);
    std::vector<uint8_t> film;
    const uint16_t rc = ReadFilm(film);
    EXPECT_EQ(rc, 133);
    int32_t reply = 0;
    g_tapped.clear();
    EXPECT_EQ(HandCsuApiErr_Qx31(static_cast<int16_t>(rc), 0, &reply), 1);
    EXPECT_EQ(reply, -15);
    EXPECT_EQ(Count(g_tapped, "24 01 09 00 00 00"), 1u);
    // A second read of the same document works.
    EXPECT_EQ(ReadFilm(film), 0);
}

TEST_F(Qx31Sim, LostStatusAnswerAnswers128AndResets)
{
    StartUnit("document stall=status\n");
    EXPECT_EQ(Feed(), 0);
    g_tapped.clear();
    EXPECT_EQ(test_peripheral_Qx31(handle_, nullptr, nullptr, nullptr), -4);
    EXPECT_EQ(Count(g_tapped, "24 01 09 00 00 00"), 1u);
    EXPECT_EQ(test_peripheral_Qx31(handle_, nullptr, nullptr, nullptr), 0);
}

TEST_F(Qx31Sim, UnitUnpluggedDuringTheFilmReadIsReopened)
{
    QxClockSetVirtual(TRUE);
    StartUnit("document unplug=50\ndocument\n");
    EXPECT_EQ(Feed(), 0);
    std::vector<uint8_t> film;
    EXPECT_EQ(ReadFilm(film), 133);
    // The unit's own thread puts it back on the bus once 50 ms of the
    // platform clock have passed; under load that thread may run late, so
    // the test waits for the unit to be there (the real-time bound only
    // guards against one that never comes back).
    Sleep(100);
    auto info = SimEntry<decltype(&QxSimGetUnitInfo)>("QxSimGetUnitInfo");
    ASSERT_NE(info, nullptr);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    QxSimUnitInfo unit{};
    while ((info(0, &unit) != 0 || !unit.present) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(unit.present);
    g_tapped.clear();
    // The next command meets the lost connection, reopens and is sent again.
    EXPECT_EQ(SendBeep_Qx31(handle_, 1, 50, 50), 0);
    EXPECT_EQ(Count(g_tapped, "24 03 01 01 32 00 32 00"), 2u);
    EXPECT_EQ(Feed(), 0);
    EXPECT_EQ(ReadFilm(film), 0);
}

TEST_F(Qx31Sim, UnitGoneForGoodAnswers129)
{
    StartUnit("document unplug\n");
    EXPECT_EQ(Feed(), 0);
    std::vector<uint8_t> film;
    EXPECT_EQ(ReadFilm(film), 133);
    EXPECT_EQ(USBQX_Reset_Qx31(handle_, '0'), 129);
    ASSERT_NE(SimEntry<decltype(&QxSimReplug)>("QxSimReplug"), nullptr);
    SimEntry<decltype(&QxSimReplug)>("QxSimReplug")(0);
    EXPECT_EQ(USBQX_Reset_Qx31(handle_, '0'), 0);
}

// ---- identity, settings, uploads ------------------------------------------------------

TEST_F(Qx31Sim, SerialNumberAndConfigurationAreKept)
{
    StartUnit();
    EXPECT_EQ(USB_WriteSerialNr_Qx31(handle_, "QX31SIM00042", 0), 0);
    const uint8_t cfg[4] = {0x18, 0x20, 0x02, 0x00};
    EXPECT_EQ(USBQX_SetCfg_Qx31(handle_, cfg), 0);
    uint8_t config[4] = {};
    char serial[16] = {};
    EXPECT_EQ(USB_Identify_Qx31(handle_, config, nullptr, nullptr, nullptr, nullptr, serial, nullptr), 0);
    EXPECT_STREQ(serial, "QX31SIM00042");
    EXPECT_EQ(Hex(Bytes(config, config + 4)), "18 20 02 00");
}

TEST_F(Qx31Sim, CertificateUploadReadsBack)
{
    StartUnit();
    std::vector<uint8_t> cert(70);
    for (size_t i = 0; i < cert.size(); ++i)
        cert[i] = static_cast<uint8_t>(i * 3 + 1);
    EXPECT_EQ(USB_SendCertificate_Qx31(handle_, cert.data(), static_cast<uint32_t>(cert.size())), 0);
    EXPECT_EQ(g_tapped.size(), 4u); // header and three blocks
    uint8_t size[2] = {};
    EXPECT_EQ(USB_ReadCertificate_Qx31(handle_, size, 0, 2), 0);
    EXPECT_EQ(size[0] | size[1] << 8, 70);
    std::vector<uint8_t> back(70);
    EXPECT_EQ(USB_ReadCertificate_Qx31(handle_, back.data(), 1, 70), 0);
    EXPECT_EQ(back, cert);
}

TEST_F(Qx31Sim, FirmwareRecordsAreTaken)
{
    StartUnit();
    EXPECT_EQ(SendDownloadRecord_Qx31(handle_, "WD0123"), 0);
    EXPECT_EQ(SendDownloadRecord_Qx31(handle_, "WDAS"), 0); // checksum 0
    EXPECT_EQ(SendDownloadRecord_Qx31(handle_, ":00000001FF"), 0);
    EXPECT_EQ(g_tapped.size(), 3u);
}

// The unit takes the AD write only as its 64-byte payload, and keeps a
// record longer than the 60 bytes a caller's buffer holds.
TEST_F(Qx31Sim, AdValuesWriteAndReadBack)
{
    StartUnit();
    uint8_t record[59];
    for (int i = 0; i < 59; ++i)
        record[i] = static_cast<uint8_t>(100 + i);
    EXPECT_EQ(WriteADValues_Qx31(handle_, 9, record), 0);
    ASSERT_FALSE(g_tapped.empty());
    EXPECT_EQ(g_tapped.front().size(), 65u); // 0x24 and the payload
    uint8_t back[61] = {};
    back[60] = 0xEE;
    EXPECT_EQ(ReadADValues_Qx31(handle_, back, 60), 0);
    EXPECT_EQ(back[0], 100);
    EXPECT_EQ(back[56], 156);
    EXPECT_EQ(back[58], 158);
    EXPECT_EQ(back[59], 9);
    EXPECT_EQ(back[60], 0xEE) << "the caller's 60 bytes bound the read";
}

// A scanner-data header the unit refuses (a length of no whole plane) still
// takes its blocks; the commands after the upload reach the unit as such.
TEST_F(Qx31Sim, RefusedScannerDataHeaderStillSendsTheBlocks)
{
    StartUnit();
    std::vector<uint8_t> before(12960);
    ASSERT_EQ(USB_ReadScannersData_Qx31(handle_, before.data(), 12960), 0);
    std::vector<uint8_t> upload(6 + 100, 0x5A);
    const uint8_t header[6] = {0x24, 0x80, 0x03, 0x07, 100, 0};
    std::copy(header, header + 6, upload.begin());
    g_tapped.clear();
    EXPECT_EQ(USB_SendScannersData_Qx31(handle_, upload.data(), static_cast<uint32_t>(upload.size())), 11);
    EXPECT_EQ(g_tapped.size(), 5u); // header and four blocks
    uint8_t sense = 0xFF;
    uint32_t front = 1;
    EXPECT_EQ(USBQX_TestUnit_Qx31(handle_, 0, &sense, nullptr, nullptr, &front, nullptr), 0);
    EXPECT_EQ(sense, 0);
    EXPECT_EQ(front, 0u);
    EXPECT_EQ(SendBeep_Qx31(handle_, 1, 10, 10), 0);
    std::vector<uint8_t> after(12960);
    ASSERT_EQ(USB_ReadScannersData_Qx31(handle_, after.data(), 12960), 0);
    EXPECT_EQ(after, before);
}

TEST_F(Qx31Sim, BadgeTracksAreRead)
{
    StartUnit("unit badge=%B12345?\n");
    char buf[64] = {};
    int16_t len = 40;
    HANDLE watchdog = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE held = watchdog;
    EXPECT_EQ(ReadBadgeTracks_Qx31(handle_, 0x20, &len, buf, &held), 0);
    EXPECT_STREQ(buf, "%B12345?");
    EXPECT_EQ(len, 8);
    EXPECT_EQ(held, nullptr);
    CloseHandle(watchdog);
}

TEST_F(Qx31Sim, PrintStringLostIsSentAgain)
{
    StartUnit();
    UsbDevice_Qx31 *dev = UsbDeviceFromHandle_Qx31(handle_);
    ASSERT_NE(dev, nullptr);
    dev->Config[0] |= 0x08;
    EXPECT_EQ(LoadInvalString_Qx31(handle_, 'N', 4, "PAID"), 0);
    uint8_t s0 = 0;
    int32_t reply = 0;
    EXPECT_EQ(test_offon_Qx31(handle_, &s0, &reply), 0);
    EXPECT_EQ(reply, 0);
}

} // namespace

// Documents of the test's own pixels through the simulated QX31: the film
// read, the split and the DIBs of every scan mode against the source
// images, the unit's tables, and the teller drawer sorting each document.
#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Dib.h"
#include "DibReduce.h"
#include "ImgPost.h"
#include "Qx31Drawer.h"
#include "Qx31FrontSupport.h"
#include "Qx31Link.h"
#include "Qx31Raw.h"
#include "Qx31Routines.h"
#include "Qx31SimSelection.h"
#include "QxSim.h"
#include "QxUsb.h"

namespace {

constexpr uint32_t kLines = 240;  // 0.8 inch of document
constexpr uint32_t kP = kQx31LinePixels;

std::string BinDir()
{
    const char *d = std::getenv("QX_BIN_DIR");
    return d != nullptr ? d : ".";
}

// Source planes in document order (line j, pixel k), distinct per plane.
struct Source {
    std::vector<BYTE> front, rear, uv, frontColour, rearColour;
    Source()
        : front(kLines * kP), rear(kLines * kP), uv(kLines * kP), frontColour(kLines * kP * 3),
          rearColour(kLines * kP * 3)
    {
        for (uint32_t j = 0; j < kLines; ++j)
            for (uint32_t k = 0; k < kP; ++k) {
                const size_t i = j * kP + k;
                front[i] = static_cast<BYTE>(j * 3 + k * 5 + 1);
                rear[i] = static_cast<BYTE>(j * 11 + k + 7);
                uv[i] = static_cast<BYTE>(j * 2 + k * 13);
                for (uint32_t c = 0; c < 3; ++c) {
                    frontColour[i * 3 + c] = static_cast<BYTE>(j * (c + 2) + k * (7 - c) + c * 40);
                    rearColour[i * 3 + c] = static_cast<BYTE>(j * (c + 5) + k * (c + 1) + c * 90);
                }
            }
    }
};
const Source &Src()
{
    static const Source s;
    return s;
}

// Compensation of one pixel as the shading rule states it.
BYTE Compensate(BYTE v, int offset, int gain, int divisor)
{
    int d = static_cast<int16_t>(v - offset);
    if (d < 0)
        d = 0;
    const int q = d * gain / divisor;
    return static_cast<int16_t>(q) > 255 ? 255 : static_cast<BYTE>(q);
}

struct Pair {
    const int16_t *offset;
    const int16_t *gain;
    int divisor;
};

// The simulated unit's sensors: its scanner data at power-on are their
// inverse, so a document grey t leaves a sensor as offset + t x divisor /
// gain, rounded up, at most 255 (sim/README.md).  Sensor planes: front grey
// 0 (2 in grey+UV scans), rear grey 1, UV 3; colour front 2, 4, 6 and rear
// 3, 5, 7.
struct Sensor {
    std::vector<uint8_t> words;
    int plane = 0;
    int divisor = 128;
    BYTE Raw(uint32_t k, BYTE t) const
    {
        if (words.empty())
            return t;
        const size_t at = size_t(plane) * kQx31TablePlaneBytes + 2 * k;
        const int word = words[at] | words[at + 1] << 8;
        const int gain = word >> 7;
        const int v = (word & 0x7F) + (t * divisor + gain - 1) / gain;
        return static_cast<BYTE>(v > 255 ? 255 : v);
    }
};

// The 300-dpi image a side of the source should give when the stream
// brought `lines` whole lines: column c holds document line first + c
// (the mirrored front and UV lose their first lines, the rear its last),
// row k its pixel k as the sensor gave it, compensated.
HANDLE Expected8(const std::vector<BYTE> &plane, Pair p, const Sensor &sensor, uint32_t lines, bool mirrored)
{
    const uint32_t first = mirrored ? kLines - lines : 0;
    HANDLE dib = qx::img::AllocateDib(8, static_cast<int32_t>(lines), kP, 300);
    const qx::img::DibView v = qx::img::DibViewOf(dib);
    for (uint32_t k = 0; k < kP; ++k)
        for (uint32_t c = 0; c < lines; ++c)
            v.row(static_cast<int32_t>(k))[c] =
                Compensate(sensor.Raw(k, plane[(first + c) * kP + k]), p.offset[k], p.gain[k], p.divisor);
    return dib;
}

HANDLE Expected24(const std::vector<BYTE> &bgr, const Pair (&p)[3], const Sensor (&sensor)[3], uint32_t lines,
                  bool mirrored)
{
    const uint32_t first = mirrored ? kLines - lines : 0;
    HANDLE dib = qx::img::AllocateDib(24, static_cast<int32_t>(lines), kP, 300);
    const qx::img::DibView v = qx::img::DibViewOf(dib);
    for (uint32_t k = 0; k < kP; ++k)
        for (uint32_t c = 0; c < lines; ++c)
            for (uint32_t ch = 0; ch < 3; ++ch)
                v.row(static_cast<int32_t>(k))[c * 3 + ch] = Compensate(
                    sensor[ch].Raw(k, bgr[((first + c) * kP + k) * 3 + ch]), p[ch].offset[k], p[ch].gain[k],
                    p[ch].divisor);
    return dib;
}

// Whole lines of a stream of n bytes: the split takes every block the film
// read brings, the last one padded.
uint32_t BuiltLines(uint32_t n, bool triples) { return (n + 511) / 512 * (triples ? 168 : 254) / kP; }

// Header fields and every pixel byte of the rows (padding aside).
void ExpectSameImage(HANDLE got, HANDLE want, const char *what)
{
    ASSERT_NE(got, nullptr) << what;
    const BITMAPINFOHEADER *g = qx::img::DibHeader(got), *w = qx::img::DibHeader(want);
    ASSERT_EQ(g->biWidth, w->biWidth) << what;
    ASSERT_EQ(g->biHeight, w->biHeight) << what;
    ASSERT_EQ(g->biBitCount, w->biBitCount) << what;
    EXPECT_EQ(g->biXPelsPerMeter, w->biXPelsPerMeter) << what;
    EXPECT_EQ(g->biYPelsPerMeter, w->biYPelsPerMeter) << what;
    const qx::img::DibView gv = qx::img::DibViewOf(got), wv = qx::img::DibViewOf(want);
    const size_t rowBytes = (static_cast<size_t>(w->biWidth) * w->biBitCount + 7) / 8;
    for (int32_t y = 0; y < wv.height; ++y)
        ASSERT_EQ(std::memcmp(gv.row(y), wv.row(y), rowBytes), 0) << what << " row " << y;
}

using Reduction = int (*)(void *);

struct ModeCase {
    int16_t mode;
    Reduction reduce;  // null: stays at 300 dpi
};

const ModeCase kModes[] = {
    {2, Reduce300to100dpi16Gray}, {3, Reduce300to200dpi16Gray}, {4, Reduce300to100dpi}, {5, Reduce300to200dpi},
    {20, Reduce256To16Gray},      {21, nullptr},                {10, Reduce300to100dpi}, {11, Reduce300to200dpi},
    {22, nullptr},                {40, Reduce300to100dpi},      {41, Reduce300to200dpi}, {42, nullptr},
};

class Qx31RawSim : public ::testing::Test {
protected:
    void StartUnit(const std::string &scenario)
    {
        sim_.Select(BinDir(), scenario, "qx31raw_scenario");
        uint8_t config[4] = {};
        ASSERT_EQ(USB_Open_Qx31(&handle_, config, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1),
                  0);
        Qx31SetCurrentHandle(handle_);
        colour_ = (config[2] & 2) != 0;
        greyUv_ = !colour_ && (config[2] & 1) != 0;
        // The sensors, from the scanner data the unit starts with.
        sensorWords_.assign(colour_ ? kQx31TablesColour : greyUv_ ? kQx31TablesGreyUv : kQx31TablesGrey, 0);
        ASSERT_EQ(USB_ReadScannersData_Qx31(handle_, sensorWords_.data(), uint32_t(sensorWords_.size())), 0);
    }

    Sensor SensorOf(int plane) const
    {
        const bool sixtyFour = colour_ ? plane >= 2 : plane >= 3;
        return {sensorWords_, plane, sixtyFour ? 64 : 128};
    }

    void TearDown() override
    {
        if (handle_ != 0xFFFF)
            USB_Close_Qx31(handle_);
        handle_ = 0xFFFF;
        sim_.Release();
        Qx31RawForget();
        Qx31RawSetDrawerQuery(nullptr);
        TLDrawerForget();
        TLDrawerSetFolder(nullptr);
        unsetenv("QX_SIMULATOR_DRAWER");
        UVHighContrast = 0;
    }

    void Push()
    {
        QxSimDocumentImage doc{};
        doc.lines = kLines;
        doc.front = Src().front.data();
        doc.rear = Src().rear.data();
        doc.ultraviolet = Src().uv.data();
        doc.frontColour = Src().frontColour.data();
        doc.rearColour = Src().rearColour.data();
        auto push = SimEntry<decltype(&QxSimPushDocument)>("QxSimPushDocument");
        ASSERT_NE(push, nullptr);
        ASSERT_EQ(push(0, &doc), 0);
    }

    // Feed the pushed document in the mode; read its stream into the
    // internal buffers.  The reply of the read.
    int32_t FeedAndRead(int16_t mode, int16_t sorter = 1)
    {
        Push();
        EXPECT_EQ(DocHandle_Qx31(handle_, 0, 0, 0, 'X', mode, 1, 0, sorter, 0), 0);
        uint32_t length = 0;
        EXPECT_EQ(test_peripheral_Qx31(handle_, nullptr, &length, nullptr), 0);
        EXPECT_EQ(CreateInternalBuffer_Qx31(length), 1);
        const Qx31RawBuffers &r = Qx31Raw();
        return ReadImage_Qx31(handle_, mode, sorter, r.stream, r.size, r.e13b, r.cmc7, r.front, r.rear, r.uv);
    }

    int32_t Build(int16_t mode, int reduce, HANDLE &front, HANDLE &rear, HANDLE *uv)
    {
        const Qx31RawBuffers &r = Qx31Raw();
        return RawToDib_Qx31(r.front, r.rear, r.uv, r.size, 'X', mode, 0, reduce, 0, &front, &rear, uv);
    }

    Pair Plane(int p, int divisor) const
    {
        return {Qx31Tables().plane[p].offset, Qx31Tables().plane[p].gain, divisor};
    }

    // Every image of the mode against the source images.
    void CheckMode(const ModeCase &c)
    {
        SCOPED_TRACE(testing::Message() << "scan mode " << c.mode);
        ASSERT_EQ(FeedAndRead(c.mode), 0);
        HANDLE front = nullptr, rear = nullptr, uv = nullptr;
        const bool uvMode = Qx31IsUvMode(c.mode);
        ASSERT_EQ(Build(c.mode, 1, front, rear, uvMode ? &uv : nullptr), 0);
        HANDLE wantFront, wantRear, wantUv = nullptr;
        if (Qx31IsColourMode(c.mode)) {
            // Three raw lines per scan position.
            const uint32_t lines = BuiltLines(Qx31Raw().size, false) / 3;
            const Pair f[3] = {Plane(2, 64), Plane(4, 64), Plane(6, 64)};
            const Pair b[3] = {Plane(3, 64), Plane(5, 64), Plane(7, 64)};
            const Sensor sf[3] = {SensorOf(2), SensorOf(4), SensorOf(6)};
            const Sensor sb[3] = {SensorOf(3), SensorOf(5), SensorOf(7)};
            wantFront = Expected24(Src().frontColour, f, sf, lines, true);
            wantRear = Expected24(Src().rearColour, b, sb, lines, false);
        } else {
            const uint32_t lines = BuiltLines(Qx31Raw().size, uvMode);
            wantFront = Expected8(Src().front, Plane(uvMode ? 2 : 0, 128), SensorOf(uvMode ? 2 : 0), lines, true);
            wantRear = Expected8(Src().rear, Plane(1, 128), SensorOf(1), lines, false);
            if (uvMode)
                wantUv = Expected8(Src().uv, Plane(UVHighContrast ? 4 : 3, 64), SensorOf(3), lines, true);
        }
        for (HANDLE h : {wantFront, wantRear, wantUv}) {
            if (h != nullptr && c.reduce != nullptr) {
                ASSERT_EQ(c.reduce(h), 0);
            }
        }
        ExpectSameImage(front, wantFront, "front");
        ExpectSameImage(rear, wantRear, "rear");
        if (uvMode)
            ExpectSameImage(uv, wantUv, "ultraviolet");
        for (HANDLE h : {front, rear, uv, wantFront, wantRear, wantUv})
            if (h != nullptr)
                GlobalFree(h);
    }

    // Tables of the unit's own, uploaded: offsets and gains that vary along
    // the line and from plane to plane.
    void UploadTables(int planes)
    {
        std::vector<uint8_t> buffer(6 + planes * kQx31TablePlaneBytes);
        const uint32_t length = planes * kQx31TablePlaneBytes;
        buffer[0] = 0x24, buffer[1] = 0x80, buffer[2] = 0x03, buffer[3] = 0x07;
        buffer[4] = static_cast<uint8_t>(length), buffer[5] = static_cast<uint8_t>(length >> 8);
        for (int p = 0; p < planes; ++p)
            for (uint32_t k = 0; k < kP; ++k) {
                const int divisor = (colour_ ? p >= 2 : p >= 3) ? 64 : 128;
                const uint16_t offset = static_cast<uint16_t>((k + p) % 9);
                const uint16_t gain = static_cast<uint16_t>(divisor - 20 + (k * 7 + p * 13) % 60);
                const uint16_t word = static_cast<uint16_t>(gain << 7 | offset);
                buffer[6 + p * kQx31TablePlaneBytes + 2 * k] = static_cast<uint8_t>(word);
                buffer[7 + p * kQx31TablePlaneBytes + 2 * k] = static_cast<uint8_t>(word >> 8);
            }
        ASSERT_EQ(USB_SendScannersData_Qx31(handle_, buffer.data(), static_cast<uint32_t>(buffer.size())), 0);
    }

    uint16_t handle_ = 0xFFFF;
    bool colour_ = false, greyUv_ = false;
    std::vector<uint8_t> sensorWords_;
    Qx31SimSelection sim_;
};

// ---- images of every scan mode ----------------------------------------------------

TEST_F(Qx31RawSim, GreyAndUvModesGiveTheSourceImagesWithTheUnitsOwnTables)
{
    StartUnit("unit uv\n");
    ASSERT_TRUE(greyUv_);
    ASSERT_EQ(ReadCompensationTables_Qx31(handle_, greyUv_, colour_), 1);
    for (const ModeCase &c : kModes)
        if (!Qx31IsColourMode(c.mode))
            CheckMode(c);
    UVHighContrast = 1;
    CheckMode({42, nullptr});
}

TEST_F(Qx31RawSim, ColourModesGiveTheSourceImagesInBlueGreenRedOrder)
{
    StartUnit("unit colour\n");
    ASSERT_TRUE(colour_);
    ASSERT_EQ(ReadCompensationTables_Qx31(handle_, greyUv_, colour_), 1);
    for (const ModeCase &c : kModes)
        if (Qx31IsColourMode(c.mode))
            CheckMode(c);
}

TEST_F(Qx31RawSim, EachSideIsCompensatedWithItsOwnPlanes)
{
    StartUnit("unit colour\n");
    UploadTables(8);
    ASSERT_EQ(ReadCompensationTables_Qx31(handle_, 0, 1), 1);
    CheckMode({22, nullptr});
    CheckMode({21, nullptr});
}

TEST_F(Qx31RawSim, UvScansUseTheirOwnGreyPlaneAndTheLowContrastPair)
{
    StartUnit("unit uv\n");
    UploadTables(5);
    ASSERT_EQ(ReadCompensationTables_Qx31(handle_, 1, 0), 1);
    CheckMode({42, nullptr});
}

TEST_F(Qx31RawSim, StreamSplitsIntoTheUnitsPlanes)
{
    StartUnit("unit uv\n");
    ASSERT_EQ(FeedAndRead(42), 0);
    const Qx31RawBuffers &r = Qx31Raw();
    // 240 lines of triples: 1851 whole blocks and 72 triples of a last one,
    // which holds the end of the last line: all 240 lines come out.
    ASSERT_EQ(r.size, 1851u * 512 + 4 + 72 * 3);
    EXPECT_EQ(BuiltLines(r.size, true), kLines);
    // UV raw lines come mirrored, from the last line of the document.
    const Sensor uv = SensorOf(3), rear = SensorOf(1);
    for (uint32_t k = 0; k < kP; ++k) {
        ASSERT_EQ(r.uv[k], uv.Raw(k, Src().uv[(kLines - 1) * kP + k])) << k;
        ASSERT_EQ(r.rear[k], rear.Raw(k, Src().rear[k])) << k;
        // The last line, whose end comes in the partial block.
        ASSERT_EQ(r.uv[(kLines - 1) * kP + k], uv.Raw(k, Src().uv[k])) << k;
        ASSERT_EQ(r.rear[(kLines - 1) * kP + k], rear.Raw(k, Src().rear[(kLines - 1) * kP + k])) << k;
    }
    // No codeline: every signal sample is zero and stays so.
    for (uint32_t i = 0; i < Qx31SignalBytes(r.size); ++i)
        ASSERT_EQ(r.e13b[i], 0) << i;
}

TEST_F(Qx31RawSim, UvFrontWithoutItsUvImageIsStillReduced)
{
    StartUnit("unit uv\n");
    ASSERT_EQ(ReadCompensationTables_Qx31(handle_, 1, 0), 1);
    ASSERT_EQ(FeedAndRead(41), 0);
    HANDLE front = nullptr, rear = nullptr;
    ASSERT_EQ(Build(41, 1, front, rear, nullptr), 0);
    HANDLE want = Expected8(Src().front, Plane(2, 128), SensorOf(2), BuiltLines(Qx31Raw().size, true), true);
    ASSERT_EQ(Reduce300to200dpi(want), 0);
    ExpectSameImage(front, want, "front");
    for (HANDLE h : {front, rear, want})
        GlobalFree(h);
}

// ---- tables --------------------------------------------------------------------------

TEST_F(Qx31RawSim, TablesUnpackWithTheUvLevelOnTheHighContrastPlane)
{
    StartUnit("unit uv\n");
    // The unit's own AD record carries UV level 6 (and is longer than the
    // 60 bytes the tables read takes).
    ASSERT_EQ(ReadCompensationTables_Qx31(handle_, 1, 0), 1);
    const Qx31Compensation &t = Qx31Tables();
    EXPECT_EQ(t.planes, 5);
    EXPECT_EQ(t.valid, 1);
    // Word 0 of plane 0 is 136 << 7 | 1; plane 4's offset there is 9.
    EXPECT_EQ(t.plane[0].raw[0], 0x01);
    EXPECT_EQ(t.plane[0].raw[1], 0x44);
    EXPECT_EQ(t.plane[0].offset[0], 1);
    EXPECT_EQ(t.plane[0].gain[0], 136);
    EXPECT_EQ(t.plane[4].offset[0], 9 + 6);
    uint8_t record[kQx31AdRecord] = {};
    record[kQx31AdUvLevel] = 9;
    ASSERT_EQ(WriteADValues_Qx31(handle_, 0, record), 0);
    ASSERT_EQ(ReadCompensationTables_Qx31(handle_, 1, 0), 1);
    for (int p = 0; p < 5; ++p)
        for (uint32_t k = 0; k < kP; ++k) {
            const int word = sensorWords_[p * kQx31TablePlaneBytes + 2 * k] |
                             sensorWords_[p * kQx31TablePlaneBytes + 2 * k + 1] << 8;
            ASSERT_EQ(t.plane[p].offset[k], (word & 0x7F) + (p == 4 ? 9 : 0)) << p << " " << k;
            ASSERT_EQ(t.plane[p].gain[k], word >> 7) << p << " " << k;
        }
    EXPECT_EQ(Qx31ScannerTable('B', 0), t.plane[1].raw);
    EXPECT_EQ(Qx31ScannerTable('F', 2), t.plane[3].raw);
}

TEST_F(Qx31RawSim, FailedTableReadKeepsTheTables)
{
    StartUnit("unit grey\n");
    ASSERT_EQ(ReadCompensationTables_Qx31(handle_, 0, 0), 1);
    const int16_t gain = Qx31Tables().plane[1].gain[5];
    USB_Close_Qx31(handle_);
    EXPECT_EQ(ReadCompensationTables_Qx31(handle_, 0, 0), 0);
    handle_ = 0xFFFF;
    EXPECT_EQ(Qx31Tables().valid, 0);
    EXPECT_EQ(Qx31Tables().plane[1].gain[5], gain);
}

// ---- teller drawer ----------------------------------------------------------------------

int Attached() { return 1; }

TEST_F(Qx31RawSim, DrawerSortsEachDocumentAndAnAbortedSortAnswersItsStatus)
{
    StartUnit("unit grey\n");
    setenv("QX_SIMULATOR_DRAWER", "busy=3,capacity=2", 1);
    TLDrawerSetFolder((BinDir() + "/").c_str());
    ASSERT_EQ(TLDrawerConnect(), 1);
    Qx31RawSetDrawerQuery(Attached);
    HMODULE drawer = LoadLibraryA((BinDir() + "/DVKService_DLL.dll").c_str());
    auto status = reinterpret_cast<int32_t (*)(int32_t *, int32_t *)>(GetProcAddress(drawer, "DVKSERVICE_GetStatus"));
    ASSERT_NE(status, nullptr);
    int32_t inBox = -1, aborted = -1;

    // Sorter 1: the document goes into the box.
    EXPECT_EQ(FeedAndRead(21, 1), 0);
    EXPECT_EQ(FeedAndRead(21, 1), 0);
    EXPECT_EQ(status(&inBox, &aborted), 0);
    EXPECT_EQ(inBox, 2);
    EXPECT_EQ(aborted, 0);
    // The box is full now: the sort is refused, the document not read.
    Push();
    EXPECT_EQ(DocHandle_Qx31(handle_, 0, 0, 0, 'X', 21, 1, 0, 1, 0), 0);
    const Qx31RawBuffers &r = Qx31Raw();
    EXPECT_EQ(ReadImage_Qx31(handle_, 21, 1, r.stream, r.size, r.e13b, r.cmc7, r.front, r.rear, r.uv), -231);
    EXPECT_EQ(r.stream[0], 0xAA);
    FreeLibrary(drawer);
}

TEST_F(Qx31RawSim, AbortedSortLeavesTheDocumentOutOfTheBox)
{
    StartUnit("unit grey\n");
    setenv("QX_SIMULATOR_DRAWER", "busy=1", 1);
    TLDrawerSetFolder((BinDir() + "/").c_str());
    Qx31RawSetDrawerQuery(Attached);
    HMODULE drawer = LoadLibraryA((BinDir() + "/DVKService_DLL.dll").c_str());
    auto status = reinterpret_cast<int32_t (*)(int32_t *, int32_t *)>(GetProcAddress(drawer, "DVKSERVICE_GetStatus"));
    ASSERT_NE(status, nullptr);
    // Sorter 0: sorted, then aborted; the drawer's answer to the status
    // after an abort (-16) is a success.
    EXPECT_EQ(FeedAndRead(21, 0), 0);
    int32_t inBox = -1, aborted = -1;
    EXPECT_EQ(status(&inBox, &aborted), 0);
    EXPECT_EQ(inBox, 0);
    EXPECT_EQ(aborted, 1);
    // Sorters other than 0 and 1 leave the drawer alone.
    EXPECT_EQ(FeedAndRead(21, 2), 0);
    EXPECT_EQ(status(&inBox, &aborted), 0);
    EXPECT_EQ(inBox, 0);
    EXPECT_EQ(aborted, 1);
    FreeLibrary(drawer);
}

TEST_F(Qx31RawSim, DrawerThatStaysBusyDoesNotHangTheRead)
{
    StartUnit("unit grey\n");
    setenv("QX_SIMULATOR_DRAWER", "busy=1000000", 1);
    TLDrawerSetFolder((BinDir() + "/").c_str());
    Qx31RawSetDrawerQuery(Attached);
    QxClockSetVirtual(TRUE);
    const DWORD start = GetTickCount();
    EXPECT_EQ(FeedAndRead(21, 1), 6);
    EXPECT_GE(GetTickCount() - start, 30000u);
    QxClockSetVirtual(FALSE);
}

TEST_F(Qx31RawSim, WithoutADrawerTheReadIsPlain)
{
    StartUnit("unit grey\n");
    setenv("QX_SIMULATOR_DRAWER", "0", 1);
    TLDrawerSetFolder((BinDir() + "/").c_str());
    EXPECT_EQ(TLDrawerConnect(), 0);
    // Attached by a stale finding: the drawer answers "none" (-131), the
    // document is read all the same.
    Qx31RawSetDrawerQuery(Attached);
    EXPECT_EQ(FeedAndRead(21, 1), 0);
    EXPECT_NE(Qx31Raw().stream[4], 0xAA);
}

// ---- through the front end ---------------------------------------------------------------

class Qx31RawFront : public Qx31Front {
protected:
    void OpenWithRawParts(const char *scenario)
    {
        StartUnit(scenario, false);
        Qx31InstallRawParts();
        Qx31().tablesValid = 0;
        ASSERT_EQ(QX31_Open(nullptr, nullptr), 0);
    }
    void TearDown() override
    {
        Qx31Front::TearDown();
        Qx31RawForget();
        TLDrawerForget();
        TLDrawerSetFolder(nullptr);
        unsetenv("QX_SIMULATOR_DRAWER");
        Qx31().tlDrawer = 0;
    }
    static void Push()
    {
        QxSimDocumentImage doc{};
        doc.lines = kLines;
        doc.front = Src().front.data();
        doc.rear = Src().rear.data();
        doc.ultraviolet = Src().uv.data();
        auto push = SimEntry<decltype(&QxSimPushDocument)>("QxSimPushDocument");
        ASSERT_NE(push, nullptr);
        ASSERT_EQ(push(0, &doc), 0);
    }
};

TEST_F(Qx31RawFront, OpenReadsTheTablesAndReadImageGivesTheSourceImages)
{
    OpenWithRawParts("unit uv\n");
    EXPECT_EQ(Qx31Tables().valid, 1);
    EXPECT_EQ(Qx31Tables().planes, 5);
    Push();
    ASSERT_EQ(QX31_DocHandle(nullptr, 0, 0, 0, 'X', 42, 0, 1, 'G', 0, 0, nullptr, 0), 0);
    HANDLE front = nullptr, rear = nullptr, uv = nullptr;
    ASSERT_EQ(QX31_ReadImage(nullptr, 0, 'X', &front, &rear, &uv, nullptr), 0);
    const Pair grey{Qx31Tables().plane[2].offset, Qx31Tables().plane[2].gain, 128};
    const Pair rearGrey{Qx31Tables().plane[1].offset, Qx31Tables().plane[1].gain, 128};
    const Pair low{Qx31Tables().plane[3].offset, Qx31Tables().plane[3].gain, 64};
    // The default tables are the sensors' inverse: the sensor of a plane is
    // what its table undoes.
    std::vector<uint8_t> words(kQx31TablesGreyUv);
    for (int p = 0; p < 5; ++p)
        std::memcpy(words.data() + p * kQx31TablePlaneBytes, Qx31Tables().plane[p].raw, kQx31TablePlaneBytes);
    const uint32_t lines = BuiltLines(Qx31Raw().size, true);
    HANDLE wants[3] = {Expected8(Src().front, grey, {words, 2, 128}, lines, true),
                       Expected8(Src().rear, rearGrey, {words, 1, 128}, lines, false),
                       Expected8(Src().uv, low, {words, 3, 64}, lines, true)};
    ExpectSameImage(front, wants[0], "front");
    ExpectSameImage(rear, wants[1], "rear");
    ExpectSameImage(uv, wants[2], "ultraviolet");
    for (HANDLE h : {front, rear, uv, wants[0], wants[1], wants[2]})
        GlobalFree(h);
}

TEST_F(Qx31RawFront, OpenFindsTheSimulatedDrawerAndDocumentsAreSorted)
{
    setenv("QX_SIMULATOR_DRAWER", "busy=1", 1);
    TLDrawerSetFolder((BinDir() + "/").c_str());
    OpenWithRawParts("unit grey\n");
    EXPECT_EQ(Qx31().tlDrawer, 1);
    Push();
    ASSERT_EQ(QX31_DocHandle(nullptr, 0, 0, 0, 'X', 21, 0, 1, 'G', 0, 0, nullptr, 0), 0);
    HMODULE drawer = LoadLibraryA((BinDir() + "/DVKService_DLL.dll").c_str());
    auto status = reinterpret_cast<int32_t (*)(int32_t *, int32_t *)>(GetProcAddress(drawer, "DVKSERVICE_GetStatus"));
    ASSERT_NE(status, nullptr);
    int32_t inBox = -1, aborted = -1;
    EXPECT_EQ(status(&inBox, &aborted), 0);
    EXPECT_EQ(inBox, 1);
    FreeLibrary(drawer);
}

// A drawer that answers its first status with an error is there all the
// same: only 147 says there is none.
TEST_F(Qx31RawFront, OpenTakesADrawerThatAnswersAnErrorAsPresent)
{
    char exe[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    const std::string folder = std::filesystem::path(exe).parent_path().string() + "/fakedrawer_full/";
    TLDrawerSetFolder(folder.c_str());
    HMODULE fake = LoadLibraryA((folder + "DVKService_DLL.dll").c_str());
    ASSERT_NE(fake, nullptr);
    auto setup = reinterpret_cast<void (*)(const int32_t *, int, int32_t, int32_t)>(
        GetProcAddress(fake, "FakeDrawerSetup"));
    ASSERT_NE(setup, nullptr);
    setup(nullptr, 0, 255, 0);  // every command answers 255
    OpenWithRawParts("unit grey\n");
    EXPECT_EQ(Qx31().tlDrawer, 1);
    FreeLibrary(fake);
}

} // namespace

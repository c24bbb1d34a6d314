// The USB pipe layer against no units, and against the simulated QX31
// through raw command blocks on its three pipes.
#include "MicrSynth.h"
#include "QxSim.h"
#include "QxUsb.h"
#include "UsbHandles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const char *kAllIds[] = {QXUSB_ID_QX31, QXUSB_ID_QX120, QXUSB_ID_QX170, QXUSB_ID_QX6XX_A, QXUSB_ID_QX6XX_B};

std::string binDir() {
    const char *d = std::getenv("QX_BIN_DIR");
    return d ? d : ".";
}

// The simulator's test controls, from the instance the layer loaded.
struct SimControl {
    HMODULE module = nullptr;
    template <typename F> F get(const char *name) {
        if (!module) module = LoadLibraryA((binDir() + "/QxSim.dll").c_str());
        return reinterpret_cast<F>(GetProcAddress(module, name));
    }
    INT push(const QxSimDocumentImage &d) { return get<decltype(&QxSimPushDocument)>("QxSimPushDocument")(0, &d); }
    INT unplug() { return get<decltype(&QxSimUnplug)>("QxSimUnplug")(0); }
    INT replug() { return get<decltype(&QxSimReplug)>("QxSimReplug")(0); }
};

class UsbTest : public ::testing::Test {
protected:
    void SetUp() override {
        QxClockSetVirtual(TRUE);
        unsetenv("QX_SIMULATOR");
        unsetenv("QX_SIMULATOR_SCENARIO");
        unsetenv("QX_SIMULATOR_DOCUMENTS");
        unsetenv("QX_SIMULATOR_MANIFEST");
        QxUsbSetSimulatorFolder(binDir().c_str());
        QxUsbResetBackend();
    }
    void TearDown() override {
        close();
        QxUsbResetBackend();
        for (const auto &f : files_) std::remove(f.c_str());
    }
    void simulate(const char *models, const std::string &scenario = "") {
        setenv("QX_SIMULATOR", models, 1);
        if (!scenario.empty()) {
            std::string path = tempFile("scenario");
            std::ofstream(path) << scenario;
            setenv("QX_SIMULATOR_SCENARIO", path.c_str(), 1);
        }
        QxUsbResetBackend();
        ASSERT_STREQ(QxUsbBackendName(), "sim");
    }
    std::string tempFile(const char *what) {
        std::string path = testing::TempDir() + "qxusb_" + what + "_" + std::to_string(getpid());
        std::remove(path.c_str());
        files_.push_back(path);
        return path;
    }
    void open() { ASSERT_EQ(OpenUnitPipes(&pipes_, QXUSB_ID_QX31, FALSE), QXUSB_OK); }
    void close() {
        for (HANDLE *h : {&pipes_.Read1, &pipes_.Write, &pipes_.Read2}) {
            if (*h) QxUsbCloseHandle(*h);
            *h = nullptr;
        }
    }
    // One command block and its answer on the status pipe.
    Bytes exchange(const Bytes &command, DWORD answer) {
        DWORD n = 0;
        EXPECT_TRUE(QxUsbWriteFile(pipes_.Write, command.data(), DWORD(command.size()), &n, nullptr));
        Bytes a(answer);
        if (!QxUsbReadFile(pipes_.Read1, a.data(), answer, &n, nullptr)) return {};
        a.resize(n);
        return a;
    }
    Bytes testUnit() { return exchange({0x03, 0x03}, 16); }
    Bytes docHandle(uint32_t flags) {
        return exchange({0x24, uint8_t(flags), uint8_t(flags >> 8), uint8_t(flags >> 16), uint8_t(flags >> 24), 0}, 16);
    }
    static uint32_t frontLength(const Bytes &t) { return t[8] | t[9] << 8 | t[10] << 16 | uint32_t(t[11]) << 24; }
    // The film read as the link layer does it: pieces posted on the data
    // pipe first, then the read-data block, its answer, the pieces.
    Bytes filmRead(uint32_t length, DWORD *failure = nullptr) {
        uint32_t rounded = (length + 511) / 512 * 512;
        Bytes data(rounded);
        const uint32_t piece = 65536;
        std::vector<QxUsbOverlapped> ov((rounded + piece - 1) / piece);
        for (size_t i = 0; i < ov.size(); ++i) {
            ov[i] = {};
            uint32_t off = uint32_t(i) * piece, len = std::min(piece, rounded - off);
            EXPECT_FALSE(QxUsbReadFile(pipes_.Read2, data.data() + off, len, nullptr, &ov[i]));
            EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
        }
        Bytes block = {0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(rounded), uint8_t(rounded >> 8),
                       uint8_t(rounded >> 16), uint8_t(rounded >> 24)};
        Bytes answer = exchange(block, 16);
        EXPECT_EQ(answer.size(), 16u);
        DWORD err = 0;
        for (auto &o : ov) {
            DWORD n = 0;
            if (err) {
                QxUsbCancelIo(pipes_.Read2);
                QxUsbGetOverlappedResult(pipes_.Read2, &o, &n, TRUE);
                continue;
            }
            if (!QxUsbGetOverlappedResult(pipes_.Read2, &o, &n, TRUE)) err = GetLastError();
        }
        if (failure) *failure = err;
        data.resize(length);
        return data;
    }

    QxUsbPipeBlock pipes_{};
    std::vector<std::string> files_;
};

// ---- no unit, no simulator ----------------------------------------------------

TEST_F(UsbTest, NoUnitAndNoSimulatorAnswers129OnBothPaths) {
    std::string name = QxUsbBackendName();
    EXPECT_TRUE(name == "libusb" || name == "null") << name;
    for (const char *id : kAllIds) {
        QxUsbPipeBlock p{};
        EXPECT_EQ(OpenUnitPipes(&p, id, FALSE), QXUSB_NOT_OPENED) << id;
        EXPECT_EQ(p.Read1, nullptr);
        EXPECT_EQ(p.Write, nullptr);
        EXPECT_EQ(p.Read2, nullptr);
        EXPECT_EQ(WinUsb_EnumerateHostControllers(&p, id, 0), QXUSB_NOT_OPENED) << id;
        EXPECT_EQ(p.WinUsbFile, nullptr);
        EXPECT_EQ(p.WinUsbHandle, nullptr);
        EXPECT_EQ(open_file(QXUSB_PIPE_STATUS, id, FALSE), INVALID_HANDLE_VALUE);
    }
    QxUsbPipeBlock p{};
    EXPECT_EQ(EnumerateHostControllers_Qx900(&p, QXUSB_ID_QX900, FALSE), QXUSB_NOT_OPENED);
    EXPECT_EQ(QxUsbQx900Component(), 0);
}

TEST_F(UsbTest, SimulatorAskedForButMissingFindsNothingAndNeverRealUnits) {
    QxUsbSetSimulatorFolder("/nonexistent-folder");
    setenv("QX_SIMULATOR", "QX31", 1);
    QxUsbResetBackend();
    EXPECT_STREQ(QxUsbBackendName(), "null");
    QxUsbPipeBlock p{};
    EXPECT_EQ(OpenUnitPipes(&p, QXUSB_ID_QX31, FALSE), QXUSB_NOT_OPENED);
}

TEST_F(UsbTest, UnknownOrUpperCaseIdentityNeverMatches) {
    simulate("QX31");
    QxUsbPipeBlock p{};
    EXPECT_EQ(OpenUnitPipes(&p, "VID_7D3A&PID_3531", FALSE), QXUSB_NOT_OPENED);
    EXPECT_EQ(OpenUnitPipes(&p, "vid_7d3a&pid_9999", FALSE), QXUSB_NOT_OPENED);
    EXPECT_EQ(OpenUnitPipes(&p, nullptr, FALSE), QXUSB_NOT_OPENED);
    EXPECT_EQ(WinUsb_EnumerateHostControllers(&p, QXUSB_ID_QX6XX_B, 0), QXUSB_NOT_OPENED);
}

TEST_F(UsbTest, TransfersOnBadHandlesAskForReconnection) {
    char b[16] = {};
    DWORD n = 7;
    EXPECT_FALSE(QxUsbWriteFile(nullptr, b, 2, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(QxUsbReadFile(INVALID_HANDLE_VALUE, b, 16, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(QxUsbCloseHandle(reinterpret_cast<HANDLE>(b)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

// ---- the simulated QX31 -------------------------------------------------------

TEST_F(UsbTest, SimulatedQx31OpensAndAnswersInquiryAndTestUnitByteForByte) {
    simulate("QX31");
    open();
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_NE(pipes_.Read1, nullptr);
    EXPECT_NE(pipes_.Write, nullptr);
    EXPECT_NE(pipes_.Read2, nullptr);
    const Bytes inquiry = {
        0x1D, 0x13, 0x05, 0x00,                                      // Config_0..3
        'Q',  'X',  '3',  '1',  ' ', ' ', ' ', ' ',                  // FwName
        '3',  '.',  '5',  '0',  ' ', ' ', ' ', ' ',                  // FwVersion
        '2',  '0',  '2',  '6',  '-', '0', '1', '-', '1', '5',        // Data_Fw
        '1',  '6',                                                   // feature word
        'Q',  'X',  '3',  '1',  'S', 'I', 'M', '0', '0', '0', '0', '1',  // UnitID
        'I',  'N',  'K',  'J',  'E', 'T', '0', '0', '0', '0', '0', '1',  // InkJet
        0,    0,    0,    0,    0,   0,   0,   0};
    ASSERT_EQ(inquiry.size(), 64u);
    EXPECT_EQ(exchange({0x12, 0x12}, 64), inquiry);
    // Ten cheques in the feeder, nothing scanned yet: sense 0, StatusByte0
    // document present and ready, no second photo sensor, no lengths.
    const Bytes test = {0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(testUnit(), test);
}

TEST_F(UsbTest, OtherModelsAreReachedOnlyByTheirOwnIdentity) {
    simulate("QX170,QX31");
    open();
    QxUsbPipeBlock p{};
    EXPECT_EQ(OpenUnitPipes(&p, QXUSB_ID_QX120, FALSE), QXUSB_NOT_OPENED);
    ASSERT_EQ(OpenUnitPipes(&p, QXUSB_ID_QX170, FALSE), QXUSB_OK);
    for (HANDLE h : {p.Read1, p.Write, p.Read2}) QxUsbCloseHandle(h);
}

TEST_F(UsbTest, AnotherUnitFirstInTheCommonClassDoesNotHideTheWantedOne) {
    simulate("QX170,QX31", "unit common-class\ndocuments 1\n");
    char path[QXUSB_PATH_SIZE] = {};
    // Plain walk: the first openable interface of the class is the QX170's.
    ASSERT_EQ(GetUsbDeviceFileName(&QxUsbClassCommon, path), 1);
    EXPECT_NE(std::string(path).find(QXUSB_ID_QX170), std::string::npos);
    open();
    EXPECT_EQ(exchange({0x12, 0x12}, 64).size(), 64u);
}

TEST_F(UsbTest, WinUsbOnlyUnitOpensThroughWinUsbWithItsEndpoints) {
    simulate("QX31", "unit winusb-only\ndocuments 2\n");
    QxUsbPipeBlock p{};
    EXPECT_EQ(OpenUnitPipes(&p, QXUSB_ID_QX31, FALSE), QXUSB_NOT_OPENED);
    ASSERT_EQ(WinUsb_EnumerateHostControllers(&p, QXUSB_ID_QX31, 0), QXUSB_OK);
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(p.Read1), 0x81u);
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(p.Write), 0x02u);
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(p.Read2), 0x83u);
    UCHAR cmd[2] = {0x03, 0x03};
    ULONG n = 0;
    ASSERT_TRUE(WinUsb_WritePipe(p.WinUsbHandle, UCHAR(ULONG_PTR(p.Write)), cmd, 2, &n, nullptr));
    UCHAR answer[16];
    ASSERT_TRUE(WinUsb_ReadPipe(p.WinUsbHandle, UCHAR(ULONG_PTR(p.Read1)), answer, 16, &n, nullptr));
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(answer[2], 0x41);
    // A pipe id the interface does not have is refused.
    EXPECT_FALSE(WinUsb_WritePipe(p.WinUsbHandle, 0x05, cmd, 2, &n, nullptr));
    EXPECT_TRUE(WinUsb_AbortPipe(p.WinUsbHandle, 0x83));
    EXPECT_TRUE(WinUsb_Free(p.WinUsbHandle));
    EXPECT_TRUE(QxUsbCloseHandle(p.WinUsbFile));
}

TEST_F(UsbTest, Qx900PipesFollowItsEndpointLayout) {
    simulate("QX900");
    QxUsbPipeBlock p{};
    ASSERT_EQ(EnumerateHostControllers_Qx900(&p, QXUSB_ID_QX900, FALSE), QXUSB_OK);
    EXPECT_EQ(QxUsbQx900Component(), 1);
    // Layout 0x82, 0x06, 0x88: status from PIPE02, whose endpoint answers.
    Bytes cmd = {0x03, 0x03};
    DWORD n = 0;
    ASSERT_TRUE(QxUsbWriteFile(p.Write, cmd.data(), 2, &n, nullptr));
    Bytes a(24);
    ASSERT_TRUE(QxUsbReadFile(p.Read1, a.data(), 24, &n, nullptr));
    EXPECT_EQ(n, 24u);   // the QX900's status block
    EXPECT_EQ(a[0], 0);  // sense key: idle, documents in the feeder
    for (HANDLE h : {p.Read1, p.Write, p.Read2}) QxUsbCloseHandle(h);
}

// A small document of known pixels comes back from the film-read stream,
// split by the block layouts, line for line.
struct KnownImage {
    static constexpr int kLines = 6;
    Bytes front, rear, uv, frontColour, rearColour;
    KnownImage() {
        size_t n = size_t(kLines) * 1296;
        front.resize(n);
        rear.resize(n);
        uv.resize(n);
        frontColour.resize(3 * n);
        rearColour.resize(3 * n);
        for (int j = 0; j < kLines; ++j)
            for (int k = 0; k < 1296; ++k) {
                size_t i = size_t(j) * 1296 + k;
                front[i] = uint8_t(j * 40 + k);
                rear[i] = uint8_t(255 - j * 30 - k * 3);
                uv[i] = uint8_t(j * 7 + k * 5 + 1);
                for (int c = 0; c < 3; ++c) {
                    frontColour[i * 3 + c] = uint8_t(c * 80 + j * 9 + k);
                    rearColour[i * 3 + c] = uint8_t(c * 50 + j * 13 + k * 2);
                }
            }
    }
    QxSimDocumentImage doc() const {
        return {kLines, front.data(), rear.data(), uv.data(), frontColour.data(), rearColour.data(), nullptr, 0};
    }
};

// Pixel bytes of every block, by layout: 4 signal bytes, then pairs (254)
// or triples (168, the last 4 bytes of the block unused).  The last block
// may be a part of one.
void split(const Bytes &stream, int per, Bytes &a, Bytes &b, Bytes *c, Bytes &e13b, Bytes &cmc7) {
    const size_t step = c ? 3 : 2;
    for (size_t blk = 0; blk + 4 <= stream.size(); blk += 512) {
        e13b.push_back(stream[blk]);
        e13b.push_back(stream[blk + 1]);
        cmc7.push_back(stream[blk + 2]);
        cmc7.push_back(stream[blk + 3]);
        size_t p = blk + 4;
        for (int i = 0; i < per && p + step <= stream.size(); ++i) {
            a.push_back(stream[p++]);
            b.push_back(stream[p++]);
            if (c) c->push_back(stream[p++]);
        }
    }
}

Bytes line(const Bytes &plane, int j, int width = 1296) {
    return Bytes(plane.begin() + long(j) * width, plane.begin() + long(j + 1) * width);
}

// Shading compensation of one raw line with a plane of the unit's scanner
// data (words: offset in bits 0..6, gain in bits 7..15): d = v - offset,
// not below 0; d x gain / divisor; 255 above 255.
Bytes compensate(const Bytes &raw, const Bytes &tables, int plane, int divisor) {
    Bytes out(raw.size());
    for (size_t k = 0; k < raw.size(); ++k) {
        const size_t at = size_t(plane) * 2592 + 2 * k;
        const int word = tables[at] | tables[at + 1] << 8;
        const int d = std::max(0, raw[k] - (word & 0x7F));
        out[k] = uint8_t(std::min(255, d * (word >> 7) / divisor));
    }
    return out;
}

// The sensor's rounding: the compensated line is the document's, or one
// level above it.
::testing::AssertionResult WithinOneLevelAbove(const Bytes &got, const Bytes &want) {
    for (size_t k = 0; k < want.size(); ++k)
        if (got[k] != want[k] && got[k] != want[k] + 1)
            return ::testing::AssertionFailure() << "pixel " << k << ": " << int(got[k]) << " for " << int(want[k]);
    return ::testing::AssertionSuccess();
}

TEST_F(UsbTest, FilmReadStreamSplitsBackIntoTheKnownLines) {
    simulate("QX31", "documents 1\n");
    open();
    SimControl sim;
    KnownImage img;
    const int L = KnownImage::kLines;
    // The grey+UV unit's scanner data: front grey, rear grey, front grey of
    // UV scans, UV low and high contrast.
    Bytes blk = {0x28, 249, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0x32, 0, 0};
    ASSERT_EQ(exchange(blk, 16).size(), 16u);
    Bytes tables(12960);
    DWORD got = 0;
    ASSERT_TRUE(QxUsbReadFile(pipes_.Read1, tables.data(), DWORD(tables.size()), &got, nullptr));
    ASSERT_EQ(got, 12960u);
    // 6 lines are 7776 bytes of each plane: the stream ends in a part block.
    struct Case {
        uint32_t flags;
        int per;
        bool colour, triples;
        uint32_t length;
    } cases[] = {{0x30000, 254, false, false, 30 * 512 + 4 + 156 * 2},
                 {0x30000 | 0x100000, 254, true, false, 91 * 512 + 4 + 214 * 2},
                 {0x30000 | 0x2000, 168, false, true, 46 * 512 + 4 + 48 * 3}};
    for (const auto &c : cases) {
        ASSERT_EQ(sim.push(img.doc()), 0);
        ASSERT_EQ(docHandle(c.flags)[1], 0);
        Bytes t = testUnit();
        uint32_t len = frontLength(t);
        ASSERT_EQ(len, c.length);
        Bytes stream = filmRead(len);
        Bytes f, r, u, e, m;
        split(stream, c.per, f, r, c.triples ? &u : nullptr, e, m);
        int width = c.colour ? 3 * 1296 : 1296;
        for (int j = 0; j < L; ++j) {
            if (c.colour) {
                // Three lines per scan position, blue, green, red; the front
                // runs from its last position.  A unit without colour planes
                // sends them as the document has them.
                for (int ch = 0; ch < 3; ++ch) {
                    Bytes wantF(1296), wantR(1296);
                    for (int k = 0; k < 1296; ++k) {
                        wantF[k] = img.frontColour[(size_t(L - 1 - j) * 1296 + k) * 3 + ch];
                        wantR[k] = img.rearColour[(size_t(j) * 1296 + k) * 3 + ch];
                    }
                    EXPECT_EQ(line(f, 3 * j + ch), wantF) << "front position " << j << " channel " << ch;
                    EXPECT_EQ(line(r, 3 * j + ch), wantR) << "rear position " << j << " channel " << ch;
                }
            } else {
                EXPECT_TRUE(WithinOneLevelAbove(compensate(line(f, j), tables, c.triples ? 2 : 0, 128),
                                                line(img.front, L - 1 - j)))
                    << "front line " << j;
                EXPECT_TRUE(WithinOneLevelAbove(compensate(line(r, j), tables, 1, 128), line(img.rear, j)))
                    << "rear line " << j;
                if (c.triples) {
                    EXPECT_TRUE(WithinOneLevelAbove(compensate(line(u, j), tables, 3, 64), line(img.uv, L - 1 - j)))
                        << "uv line " << j;
                }
            }
        }
        (void)width;
        // Past the document the planes hold nothing.
        for (size_t i = size_t(L) * width; i < f.size(); ++i) ASSERT_EQ(f[i], 0) << i;
    }
}

// Correlation of two head signals around the quiet level, over their
// common length.
double correlation(const Bytes &a, const Bytes &b) {
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        double x = a[i] - 128.0, y = b[i] - 128.0;
        sab += x * y;
        saa += x * x;
        sbb += y * y;
    }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0.0;
}

// The magnetic words of a real cheque: non-zero, and the head signal of
// its codeline, as the synthesis library makes it for that text.
TEST_F(UsbTest, FilmReadSignalWordsFollowTheCodeline) {
    std::string manifest = tempFile("manifest");
    setenv("QX_SIMULATOR_MANIFEST", manifest.c_str(), 1);
    simulate("QX31", "documents 1 codeline=\"<123456< :021000021: 87654321<\"\ndocuments 1 cmc7\n");
    open();
    for (auto font : {qxmicr::MicrFont::E13B, qxmicr::MicrFont::CMC7}) {
        ASSERT_EQ(docHandle(0x30000)[1], 0);
        uint32_t len = frontLength(testUnit());
        Bytes stream = filmRead(len);
        Bytes f, r, e, m;
        split(stream, 254, f, r, nullptr, e, m);
        Bytes &sig = font == qxmicr::MicrFont::E13B ? e : m;
        // Compacted as the driver does: zero bytes dropped.
        Bytes compact;
        for (uint8_t s : sig)
            if (s) compact.push_back(s);
        ASSERT_GT(compact.size(), 1000u);
        size_t deviating = 0;
        for (uint8_t s : compact) deviating += s != qxmicr::kQuietLevel;
        EXPECT_GT(deviating, 100u);
        // The codeline's ink: trimmed of quiet, the samples are those the
        // library makes of the printed text.
        std::ifstream in(manifest);
        std::string text, lineText;
        for (int i = 0; std::getline(in, lineText); ++i) text = lineText.substr(lineText.find(' ') + 1);
        qxmicr::SignalOptions opt;
        Bytes want = qxmicr::SynthesiseSamples(font, text, opt);
        auto trim = [](Bytes v) {
            while (!v.empty() && v.back() == qxmicr::kQuietLevel) v.pop_back();
            size_t a = 0;
            while (a < v.size() && v[a] == qxmicr::kQuietLevel) ++a;
            return Bytes(v.begin() + long(a), v.end());
        };
        Bytes got = trim(compact), exp = trim(want);
        ASSERT_FALSE(exp.empty());
        // The stream's slots sample the head with their own phase: the same
        // wave within a sample or two.
        EXPECT_NEAR(double(got.size()), double(exp.size()), 3.0);
        EXPECT_GT(correlation(got, exp), 0.9) << "signal does not follow " << text;
        // Another codeline's wave is not this one's.
        Bytes other = trim(qxmicr::SynthesiseSamples(font, font == qxmicr::MicrFont::E13B ? "<999999< :999999999: 99999999<" : "9999999A999999999999B9999999999C", opt));
        EXPECT_LT(correlation(got, other), 0.7);
        // The kit's magnetic decoder, when it is built beside us, reads the
        // codeline back from the signal as the driver hands it over.
        HMODULE decoder = LoadLibraryA((binDir() + "/InkSigReadlib.dll").c_str());
        if (!decoder) continue;
        using Decode = int32_t (*)(int32_t, int32_t, int32_t, const uint8_t *, const uint8_t *, const void *, char *,
                                   int16_t *);
        auto decode = reinterpret_cast<Decode>(GetProcAddress(decoder, "MICR_Decode"));
        ASSERT_NE(decode, nullptr);
        compact.push_back(0);
        char out[256] = {};
        int16_t outLen = sizeof out;
        bool e13b = font == qxmicr::MicrFont::E13B;
        EXPECT_EQ(decode(1, 2, e13b ? 1 : 2, e13b ? compact.data() : nullptr, e13b ? nullptr : compact.data(),
                         nullptr, out, &outLen),
                  0);
        EXPECT_EQ(std::string(out), text);
    }
}

// Three cheques, the second fed double, then the feeder is empty.
TEST_F(UsbTest, ScenarioDoubleFeedThenFeederEmpty) {
    std::string manifest = tempFile("manifest");
    setenv("QX_SIMULATOR_MANIFEST", manifest.c_str(), 1);
    simulate("QX31", "seed 7\ndocument\ndocument double-feed\ndocument\nempty\n");
    open();
    const uint8_t expectedSense[] = {0, 25, 0};
    for (int d = 0; d < 3; ++d) {
        Bytes t = testUnit();
        EXPECT_EQ(t[1], 0) << d;
        EXPECT_EQ(t[2] & 0x01, 0x01) << "document in the feeder " << d;
        ASSERT_EQ(docHandle(0x30000)[1], 0) << d;
        t = testUnit();
        EXPECT_EQ(t[1], 0) << "before the read " << d;
        uint32_t len = frontLength(t);
        ASSERT_GT(len, 0u);
        DWORD err = 0;
        filmRead(len, &err);
        EXPECT_EQ(err, 0u);
        EXPECT_EQ(testUnit()[1], expectedSense[d]) << "after the read " << d;
        EXPECT_EQ(testUnit()[1], 0) << "told once " << d;
    }
    Bytes t = testUnit();
    EXPECT_EQ(t[2] & 0x01, 0x00);
    EXPECT_EQ(t[3] & 0x03, 0x00);
    EXPECT_EQ(docHandle(0x30000)[1], 6);  // feeder empty
    std::ifstream in(manifest);
    std::string l;
    int count = 0;
    while (std::getline(in, l)) {
        ++count;
        EXPECT_EQ(l.rfind(std::to_string(count) + " <", 0), 0u) << l;
    }
    EXPECT_EQ(count, 3);
}

TEST_F(UsbTest, FaultsJamBusyGarbageStall) {
    simulate("QX31", "document busy=3\ndocument garbage\ndocument stall=data\ndocument jam\ndocuments 1\n");
    open();
    // busy=3: three test units answer busy, then the unit is ready.
    ASSERT_EQ(docHandle(0x30000)[1], 0);
    for (int i = 0; i < 3; ++i) {
        Bytes t = testUnit();
        EXPECT_EQ(t[1], 2);
        EXPECT_EQ(t[2] & 0x40, 0);
    }
    EXPECT_EQ(testUnit()[1], 0);
    // garbage: the next answer is noise with an unknown reply byte.
    ASSERT_EQ(docHandle(0x30000)[1], 0);
    EXPECT_EQ(testUnit()[1], 0xEE);
    EXPECT_EQ(testUnit()[1], 0);
    // stall=data: the film read fails with a stalled pipe, a second read works.
    ASSERT_EQ(docHandle(0x30000)[1], 0);
    uint32_t len = frontLength(testUnit());
    DWORD err = 0;
    filmRead(len, &err);
    EXPECT_EQ(err, DWORD(ERROR_GEN_FAILURE));
    filmRead(len, &err);
    EXPECT_EQ(err, 0u);
    // jam: told until a reset; documents are refused meanwhile.
    ASSERT_EQ(docHandle(0x30000)[1], 0);
    EXPECT_EQ(testUnit()[1], 3);
    EXPECT_EQ(testUnit()[1], 3);
    EXPECT_EQ(docHandle(0x30000)[1], 3);
    EXPECT_EQ(exchange({0x24, 0x01, '0', 0, 0, 0}, 16)[1], 0);
    EXPECT_EQ(testUnit()[1], 0);
}

TEST_F(UsbTest, UnplugMidTransferThenReplugNeedsANewOpen) {
    simulate("QX31", "document unplug=500\ndocuments 1\n");
    open();
    ASSERT_EQ(docHandle(0x30000)[1], 0);
    uint32_t len = frontLength(testUnit());
    DWORD err = 0;
    filmRead(len, &err);
    EXPECT_EQ(err, DWORD(ERROR_DEVICE_NOT_CONNECTED));
    // The old handles no longer reach the unit: the reconnection code.
    Bytes cmd = {0x03, 0x03};
    DWORD n = 0;
    EXPECT_FALSE(QxUsbWriteFile(pipes_.Write, cmd.data(), 2, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_COMMAND));
    close();
    // Back on the bus after 500 ms of the platform clock (virtual here); the
    // real-time bound only guards against a unit that never comes back.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (OpenUnitPipes(&pipes_, QXUSB_ID_QX31, FALSE) != QXUSB_OK && std::chrono::steady_clock::now() < giveUp)
        Sleep(50);
    ASSERT_NE(pipes_.Write, nullptr);
    EXPECT_EQ(testUnit()[1], 0);
}

TEST_F(UsbTest, UnplugByControlAndReplug) {
    simulate("QX31");
    open();
    SimControl sim;
    ASSERT_EQ(sim.unplug(), 0);
    QxUsbPipeBlock p{};
    EXPECT_EQ(OpenUnitPipes(&p, QXUSB_ID_QX31, FALSE), QXUSB_NOT_OPENED);
    Bytes a(16);
    DWORD n = 0;
    EXPECT_FALSE(QxUsbReadFile(pipes_.Read1, a.data(), 16, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    ASSERT_EQ(sim.replug(), 0);
    close();
    open();
    EXPECT_EQ(testUnit().size(), 16u);
}

TEST_F(UsbTest, CancelIoEndsPostedReads) {
    simulate("QX31");
    open();
    Bytes buf(1024);
    QxUsbOverlapped ov{};
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ov.hEvent = ev;
    EXPECT_FALSE(QxUsbReadFile(pipes_.Read2, buf.data(), 1024, nullptr, &ov));
    DWORD n = 0;
    EXPECT_FALSE(QxUsbGetOverlappedResult(pipes_.Read2, &ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));
    EXPECT_FALSE(QxUsbGetOverlappedResultEx(pipes_.Read2, &ov, &n, 2000));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
    EXPECT_TRUE(QxUsbCancelIo(pipes_.Read2));
    EXPECT_FALSE(QxUsbGetOverlappedResult(pipes_.Read2, &ov, &n, TRUE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    CloseHandle(ev);
}

// Documents read by a thread of the host's: the status pipe on that thread,
// the data pipe on the layer's reader, while the unit's thread frees what
// the host has read.  The same document read on the test's thread is the
// reference.
TEST_F(UsbTest, FilmReadsOnAnotherThreadMatchTheSameDocumentsReadHere) {
    const char *scenario = "seed 7\ndocuments 3\n";
    auto readAll = [this] {
        std::vector<Bytes> streams;
        for (int i = 0; i < 3; ++i) {
            if (docHandle(0x30000)[1] != 0) break;
            DWORD err = 0;
            streams.push_back(filmRead(frontLength(testUnit()), &err));
            EXPECT_EQ(err, 0u) << "document " << i;
        }
        return streams;
    };
    simulate("QX31", scenario);
    open();
    std::vector<Bytes> here = readAll();
    close();
    simulate("QX31", scenario);
    open();
    std::vector<Bytes> there;
    std::thread([&] { there = readAll(); }).join();
    ASSERT_EQ(here.size(), 3u);
    EXPECT_TRUE(here == there);
}

// A data pipe closed while the unit still sends, then the unit's other
// pipes and a new open: nothing of the closed read is left behind.
TEST_F(UsbTest, DataPipeClosedMidTransferLeavesTheUnitAnswering) {
    simulate("QX31", "documents 2\n");
    open();
    ASSERT_EQ(docHandle(0x30000)[1], 0);
    uint32_t rounded = (frontLength(testUnit()) + 511) / 512 * 512;
    Bytes data(rounded);
    QxUsbOverlapped ov{};
    EXPECT_FALSE(QxUsbReadFile(pipes_.Read2, data.data(), 512, nullptr, &ov));
    Bytes block = {0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(rounded), uint8_t(rounded >> 8),
                   uint8_t(rounded >> 16), uint8_t(rounded >> 24)};
    std::thread closer([this] {
        QxUsbCloseHandle(pipes_.Read2);
        pipes_.Read2 = nullptr;
    });
    EXPECT_EQ(exchange(block, 16).size(), 16u);
    closer.join();
    EXPECT_EQ(testUnit().size(), 16u);
    close();
    open();
    EXPECT_EQ(testUnit()[1], 0);
    EXPECT_EQ(qxusb::openHandleCount(), 3u);
}

// A read posted on the data pipe with an event of the caller's, then
// cancelled at once; the event is the caller's to close.
HANDLE PostAndCancel(const QxUsbPipeBlock &pipes, Bytes &buf, QxUsbOverlapped &ov) {
    ov = {};
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ov.hEvent = ev;
    EXPECT_FALSE(QxUsbReadFile(pipes.Read2, buf.data(), DWORD(buf.size()), nullptr, &ov));
    EXPECT_TRUE(QxUsbCancelIo(pipes.Read2));
    return ev;
}

// A result call that reports a posted read complete finds the caller's
// event already set: the layer has finished with the event, which the
// caller may close at once.  Polled, so the report comes as early as the
// layer allows.
TEST_F(UsbTest, CompletedReadHasSetTheCallersEventBeforeItIsReported) {
    simulate("QX31");
    open();
    Bytes buf(512);
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        QxUsbOverlapped ov;
        HANDLE ev = PostAndCancel(pipes_, buf, ov);
        DWORD n = 0;
        while (!QxUsbGetOverlappedResult(pipes_.Read2, &ov, &n, FALSE) && GetLastError() == ERROR_IO_INCOMPLETE) {
        }
        ASSERT_EQ(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
        ASSERT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
        CloseHandle(ev);
    }
}

// The caller that waits on its own event and then asks without waiting
// finds the read complete.
TEST_F(UsbTest, ReadIsCompleteOnceTheCallersEventIsSet) {
    simulate("QX31");
    open();
    Bytes buf(512);
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        QxUsbOverlapped ov;
        HANDLE ev = PostAndCancel(pipes_, buf, ov);
        ASSERT_EQ(WaitForSingleObject(ev, INFINITE), WAIT_OBJECT_0);
        CloseHandle(ev);
        DWORD n = 0;
        EXPECT_FALSE(QxUsbGetOverlappedResult(pipes_.Read2, &ov, &n, FALSE));
        ASSERT_EQ(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
    }
}

}  // namespace

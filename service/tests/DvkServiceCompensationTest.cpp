// Compensation with the test documents: the words from the image, their
// combination with the unit's words, and the runs on the simulated units.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "DvkService.h"
#include "DvkServiceCompensation.h"
#include "DvkServiceSupport.h"
#include "Qx170Flash.h"
#include "Qx170Front.h"
#include "Qx170Link.h"
#include "Qx31Front.h"
#include "Qx31Raw.h"
#include "services/QxStartup.h"

namespace {

namespace fs = std::filesystem;

// An 8-bit (or 24-bit) DIB, rows x columns, every pixel from f(row, column, byte).
template <class F>
HANDLE MakeDib(int rows, int columns, int bits, F f) {
    // DIB rows are padded to whole 4-byte units: 299 columns of 8 bits take ((2392 + 31) / 32) * 4
    // = 300 bytes.
    const int stride = ((columns * bits + 31) / 32) * 4;
    // An 8-bit DIB whose header gives no colour count carries 256 palette entries of 4 bytes ahead
    // of the pixels.
    const int palette = bits == 8 ? 1024 : 0;
    // GHND zeroes the block, so the palette and the row padding read 0. The handle passes to the
    // caller, who frees it with GlobalFree.
    HANDLE h = GlobalAlloc(GHND, sizeof(BITMAPINFOHEADER) + palette + static_cast<size_t>(stride) * rows);
    uint8_t *p = static_cast<uint8_t *>(GlobalLock(h));
    BITMAPINFOHEADER head{};
    head.biSize = sizeof head;
    head.biWidth = columns;
    head.biHeight = rows;
    head.biPlanes = 1;
    head.biBitCount = static_cast<WORD>(bits);
    std::memcpy(p, &head, sizeof head);
    // With a positive biHeight a DIB is stored bottom-up, so row 0 of f is the first row in memory
    // and the bottom line of the picture.
    uint8_t *px = p + sizeof head + palette;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            for (int b = 0; b < bits / 8; ++b)
                px[static_cast<size_t>(r) * stride + c * (bits / 8) + b] = static_cast<uint8_t>(f(r, c, b));
    GlobalUnlock(h);
    return h;
}

// A SAMPLDOC 069 scan: per row a bright band and a dark band.
HANDLE Sampldoc069(int rows, int columns, int brightStart, int darkStart, int (*bright)(int), int (*dark)(int)) {
    // With starts 2100 and 1200 the bands cover columns 2100..2393 and 1200..1557; the rest of the
    // row is 90, between the two levels.
    return MakeDib(rows, columns, 8, [&](int r, int c, int) {
        if (c >= brightStart && c < brightStart + 294)
            return bright(r);
        if (c >= darkStart && c < darkStart + 358)
            return dark(r);
        return 90;
    });
}

// Bright runs 180..219 and Dark 20..26, so their difference stays within 154..199 and no row is
// narrow. The unequal periods, 40 and 7, make a shift between rows and pixels show up in the
// words.
int Bright(int r) { return 180 + r % 40; }
int Dark(int r) { return 20 + r % 7; }

// The first two numbers are the same band starts the QX31 tests pass to Sampldoc069; change them
// together.
const UvBands kQx31Bands{2100, 1200, "T"};

// Checks one row's words by hand, then the narrow limit on both sides of pixel 50: a difference of
// 32 is forgiven at row 40 and refused at row 60, where 33 passes.
TEST(UvWords, EdgesOfTheImageWords) {
    HANDLE image = Sampldoc069(1296, 2394, 2100, 1200, Bright, Dark);
    ConstDibView v;
    ASSERT_TRUE(ViewDib(image, &v));
    UvWords w;
    ASSERT_EQ(UvWordsFromImage(v, nullptr, 250.0, kQx31Bands, &w), 0);
    // Row 100: bright 200, dark 22, d = 178.
    EXPECT_EQ(w.highMul[100], static_cast<int>(64 * static_cast<float>(250.0 / 178)));
    EXPECT_EQ(w.highSub[100], 22);
    // The low plane maps dark to 40 and bright to 250, hence a gain of (250 - 40) / 178. Its
    // subtractor is 22 - 33 = -11, still negative at this stage, and its multiplier 75.51 rounds
    // to 76, while the high plane's 89.89 is cut to 89.
    const float g = static_cast<float>(210.0 / 178);
    EXPECT_EQ(w.lowSub[100], 22 - static_cast<int>(40 / g));
    EXPECT_EQ(w.lowMul[100], static_cast<int>(std::lround(64 * g)));
    GlobalFree(image);

    struct Case {
        int row, difference;
        int32_t reply;
    } cases[] = {{40, 32, 0}, {60, 32, -353}, {60, 33, 0}};
    for (const Case &c : cases) {
        // Sampldoc069 takes plain function pointers, so the lambda may not capture; static
        // variables are reachable without a capture. They are assigned on each pass because a
        // static initialiser would run just once.
        static int row, difference;
        row = c.row;
        difference = c.difference;
        HANDLE im = Sampldoc069(1296, 2394, 2100, 1200, [](int r) { return r == row ? 20 + difference : 200; },
                                [](int) { return 20; });
        ASSERT_TRUE(ViewDib(im, &v));
        EXPECT_EQ(UvWordsFromImage(v, nullptr, 250.0, kQx31Bands, &w), c.reply) << c.row;
        if (c.reply == 0 && c.difference == 32) {
            // A forgiven pixel gets no gain and the largest subtractor the 7-bit field holds.
            EXPECT_EQ(w.highMul[c.row], 0);
            EXPECT_EQ(w.highSub[c.row], 127);
            EXPECT_EQ(w.lowSub[c.row], 127);
        }
        GlobalFree(im);
    }
}

TEST(UvWords, RefusedImagesAndLevels) {
    ConstDibView v;
    UvWords w;
    // Depths other than 8 bits, too few columns, more rows than CIS pixels.
    for (auto [rows, columns, bits] : {std::tuple{1296, 2394, 16}, std::tuple{1296, 2394, 32},
                                       std::tuple{1296, 2394, 24}, std::tuple{1296, 2393, 8},
                                       std::tuple{1297, 2394, 8}}) {
        // The width limit comes from the bright band: its last column is 2100 + 293 = 2393, so
        // 2394 columns are the fewest that hold it.
        HANDLE im = MakeDib(rows, columns, bits, [](int, int, int) { return 100; });
        ASSERT_TRUE(ViewDib(im, &v));
        EXPECT_EQ(UvWordsFromImage(v, nullptr, 250.0, kQx31Bands, &w), -27) << rows << " " << columns << " " << bits;
        GlobalFree(im);
    }
    HANDLE im = Sampldoc069(1296, 2394, 2100, 1200, [](int) { return 60; }, [](int) { return 20; });
    ASSERT_TRUE(ViewDib(im, &v));
    // A level of 40 or less leaves the low plane no gain (it divided by 0).
    EXPECT_EQ(UvWordsFromImage(v, nullptr, 40.0, kQx31Bands, &w), -353);
    // d = 40: 64 x 330 / 40 = 528 does not fit the multiplier's 9 bits.
    EXPECT_EQ(UvWordsFromImage(v, nullptr, 330.0, kQx31Bands, &w), -353);
    // The same image passes at 250, since 64 x 250 / 40 = 400 fits 9 bits; the two refusals above
    // therefore come from the level, not from the image.
    EXPECT_EQ(UvWordsFromImage(v, nullptr, 250.0, kQx31Bands, &w), 0);
    GlobalFree(im);
    // Fewer rows than pixels: the first pixels have no row and read narrow
    // (pixels from 50 up), so a short image must still reach pixel 50.
    HANDLE shortImage = Sampldoc069(1246, 2394, 2100, 1200, Bright, Dark);
    ASSERT_TRUE(ViewDib(shortImage, &v));
    EXPECT_EQ(UvWordsFromImage(v, nullptr, 250.0, kQx31Bands, &w), 0);
    // Rows line up with the last pixels: 1296 - 1246 = 50 pixels have no row, so pixel 49 is
    // forgiven and pixel 50 takes row 0.
    EXPECT_EQ(w.highSub[49], 127);
    EXPECT_EQ(w.highSub[50], Dark(0));
    GlobalFree(shortImage);
}

TEST(UvWords, CombinationWithTheUnitsWords) {
    // A gain field of 64 stands for a gain of 1. The unit's words thus leave the multiplier at 100
    // and add their 5 to the subtractor: 20 + 3 + 5 = 28.
    std::vector<uint16_t> current(kCisPixels, static_cast<uint16_t>(64 * 128 + 5));
    std::vector<int> mul(kCisPixels, 100), sub(kCisPixels, 20), extra(kCisPixels, 3);
    std::vector<uint16_t> words;
    // Starts at -1 so that the 0 expected below proves the call stored it.
    int lowered = -1;
    ASSERT_EQ(CombineUvPlane(current.data(), mul, sub, extra.data(), true, &words, &lowered), 0);
    EXPECT_EQ(lowered, 0);
    EXPECT_EQ(words[7], 100 * 128 + 28);
    // m0 = 128 (gain 2): multiplier 200, subtractor 20 / 2 + 3 + 5 = 18.
    current[8] = 128 * 128 + 5;
    // One subtractor of 200: every subtractor goes down by 73.
    sub[9] = 192 * 1; // 192 + 3 + 5 = 200
    ASSERT_EQ(CombineUvPlane(current.data(), mul, sub, extra.data(), true, &words, &lowered), 0);
    EXPECT_EQ(lowered, 73);
    // 18 - 73 = -55 does not fit the field; keeping seven bits turns it into 73. The lowering is
    // one amount for the whole plane, so pixels with small subtractors wrap.
    EXPECT_EQ(words[8], 200 * 128 + ((18 - 73) & 127));
    EXPECT_EQ(words[9], 100 * 128 + 127);
    // A unit word without gain would divide by 0; a gain past 9 bits overflows.
    current[300] = 5;
    EXPECT_EQ(CombineUvPlane(current.data(), mul, sub, nullptr, false, &words, nullptr), -353);
    // Pixel 300 gets its gain back, so the next refusal cannot come from the zero gain: pixel 301
    // asks for 600 x 64 / 64 = 600, above 511.
    current[300] = 64 * 128;
    mul[301] = 600;
    EXPECT_EQ(CombineUvPlane(current.data(), mul, sub, nullptr, false, &words, nullptr), -353);
}

// ---- the simulated units ---------------------------------------------------------------------

class Compensation : public ServiceSim {
protected:
    // The process id in the name keeps test programs running side by side out of each other's
    // folder. The library is attached to this folder, which is where Ini puts the settings files.
    void SetUp() override {
        folder_ = fs::path(testing::TempDir()) / ("dvkservice_comp_" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(folder_);
        QxProcessAttach((folder_.string() + "/").c_str());
    }
    void TearDown() override {
        // The prompt's context can be a vector local to the test body, already gone by now, so the
        // prompt is removed before anything else runs.
        QxSetNumberPrompt(nullptr, nullptr);
        ServiceSim::TearDown();
        QxProcessAttach(nullptr);
        fs::remove_all(folder_);
    }
    // Replaces any earlier file of that name. The stream is a temporary, closed at the end of the
    // statement, so the text is on disk before the next call reads it.
    void Ini(const char *name, const std::string &text) { std::ofstream(folder_ / name) << text; }
    fs::path folder_;
};

// Reads the unit's words, runs the compensation, and compares dumps and uploaded bytes with words
// worked out here from Bright, Dark and the earlier words.
TEST_F(Compensation, Qx31UltravioletWordsGoToTheUnit) {
    StartUnit("QX31", "unit uv\ndocuments 1\n");
    // The unit's words before, as its tables hold them.
    ASSERT_EQ(QX31_OpenDiagnostica(nullptr, nullptr), 0);
    ASSERT_EQ(Qx31Tables().planes, 5);
    std::vector<uint16_t> low0(kCisPixels), high0(kCisPixels);
    for (int k = 0; k < kCisPixels; ++k) {
        // Planes 3 and 4 are the low and high ultraviolet words, stored low byte first.
        low0[k] = static_cast<uint16_t>(Qx31Tables().plane[3].raw[2 * k] | Qx31Tables().plane[3].raw[2 * k + 1] << 8);
        high0[k] = static_cast<uint16_t>(Qx31Tables().plane[4].raw[2 * k] | Qx31Tables().plane[4].raw[2 * k + 1] << 8);
    }
    QX31_Close(nullptr);
    // Drops the traffic of the open and close above, so the searches below see what the
    // compensation itself sent.
    ClearWritten();

    // The dumps go where their folders exist: the image beside the
    // library, the words under the current folder.
    const fs::path words = fs::current_path() / "DvkServiceTrace";
    // Leftovers of an earlier run would upset the count of four dumps. This folder lies outside
    // folder_, so TearDown does not clear it.
    fs::remove_all(words);
    fs::create_directories(words);
    fs::create_directories(folder_ / "DvkServiceTrace");
    HANDLE image = Sampldoc069(1296, 2400, 2100, 1200, Bright, Dark);
    ASSERT_EQ(QxCISCompensation(31, nullptr, 0, image, nullptr, 0), 0);
    GlobalFree(image);
    std::map<std::string, std::vector<uint16_t>> dumps;
    std::string number;
    for (const auto &e : fs::directory_iterator(words)) {
        const std::string name = e.path().filename().string();
        // The stage is the part of the name from character 23 up to the next underscore.
        const std::string stage = name.substr(23, name.find('_', 23) - 23);
        std::ifstream in(e.path(), std::ios::binary);
        // One word more than a plane: the read asks for 2594 bytes, so a file that is too long
        // gives a count other than 2592 and fails the check, as a short one does.
        std::vector<uint16_t> w(kCisPixels + 1, 0);
        in.read(reinterpret_cast<char *>(w.data()), 2 * (kCisPixels + 1));
        ASSERT_EQ(in.gcount(), 2 * kCisPixels) << name;
        w.pop_back();
        dumps[stage] = w;
        if (stage == "after")
            number = name.substr(name.size() - 8, 4);
    }
    fs::remove_all(words);
    ASSERT_EQ(dumps.size(), 4u);
    EXPECT_TRUE(fs::exists(folder_ / "DvkServiceTrace" / ("ImageUV_" + number + ".bmp")));
    EXPECT_EQ(dumps["before"], high0);

    // The words, computed here from the band levels and the unit's words:
    // record byte 56 (the UV level, 6 at start) enters the high subtractors.
    std::vector<uint16_t> high(kCisPixels), low(kCisPixels);
    std::vector<int> hs(kCisPixels), ls(kCisPixels), hm(kCisPixels), lm(kCisPixels);
    // Starting at the field's limit makes the lowering 0 when no subtractor passes 127.
    int top = 127;
    for (int k = 0; k < kCisPixels; ++k) {
        // Pixel 0: bright 180, dark 20, difference 160. That gives m1 = 100, g = 1.3125, a low
        // subtractor of 20 - 30 = -10 and a low multiplier of 84.
        const int b = Bright(k), d = Dark(k), diff = b - d;
        const int m1 = static_cast<int>(64 * static_cast<float>(250.0 / diff));
        const float g = static_cast<float>(210.0 / diff);
        const int lowSub = d - static_cast<int>(40 / g), lowMul = static_cast<int>(std::lround(64 * g));
        const float gh = static_cast<float>((high0[k] >> 7) / 64.0), gl = static_cast<float>((low0[k] >> 7) / 64.0);
        // Two corrections in a row fold into one: ((x - s) * gh - d) * m equals (x - (s + d / gh))
        // * gh * m. So the gains multiply, and the image's dark level is divided by the unit's
        // gain before the unit's subtractor is added.
        hm[k] = static_cast<int>(64 * gh * static_cast<float>(m1 / 64.0));
        hs[k] = static_cast<int>(d / gh + 6 + (high0[k] & 127));
        lm[k] = static_cast<int>(64 * gl * static_cast<float>(lowMul / 64.0));
        ls[k] = static_cast<int>(lowSub / gl + (low0[k] & 127));
        top = std::max(top, hs[k] & 255);
    }
    // The lowering is kept to one byte, the size it has in the record.
    const int down = (top - 127) & 255;
    for (int k = 0; k < kCisPixels; ++k) {
        high[k] = static_cast<uint16_t>(hm[k] * 128 + ((hs[k] - down) & 127));
        // The low plane is not lowered; its subtractor is just cut to seven bits.
        low[k] = static_cast<uint16_t>(lm[k] * 128 + (ls[k] & 127));
    }
    // The record goes back with the new offset byte, then the five planes.
    const std::vector<std::string> record = WrittenStarting("24 80 03 0B 00");
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(HexBytes(record[0]).size(), 65u);
    // Five command bytes precede the record, so record byte 56 sits at index 61.
    EXPECT_EQ(HexBytes(record[0])[5 + 56], down);
    const Upload up = Uploaded(0x24);
    ASSERT_EQ(up.header.size(), 6u);
    // Bytes 4 and 5 give the table length, low byte first: 5 planes x 1296 words x 2 bytes =
    // 12960, or 2592 bytes a plane.
    EXPECT_EQ(up.header[4] | up.header[5] << 8, 12960);
    const std::vector<uint8_t> &tables = up.tables;
    ASSERT_EQ(tables.size(), 12960u);
    for (int k = 0; k < kCisPixels; ++k) {
        ASSERT_EQ(tables[3 * 2592 + 2 * k] | tables[3 * 2592 + 2 * k + 1] << 8, low[k]) << k;
        ASSERT_EQ(tables[4 * 2592 + 2 * k] | tables[4 * 2592 + 2 * k + 1] << 8, high[k]) << k;
    }
    // The words of the image alone, the words sent, and the words the
    // unit gave back.
    for (int k = 0; k < kCisPixels; ++k) {
        // This stage comes before the unit's words are combined in, so it holds the plain image
        // gain and the undivided dark level.
        const int m1 = static_cast<int>(64 * static_cast<float>(250.0 / (Bright(k) - Dark(k))));
        ASSERT_EQ(dumps["between"][k], m1 * 128 + (Dark(k) & 127)) << k;
    }
    EXPECT_EQ(dumps["after"], high);
    // Equality here shows that the unit stored the lowered words, not just that they were sent.
    EXPECT_EQ(dumps["reload"], high);
}

TEST_F(Compensation, Qx31FailureWritesNothing) {
    StartUnit("QX31", "unit uv\ndocuments 1\n");
    // Row 60 differs by 30, within the narrow limit and inside the checked span, so the run must
    // stop before either the record (0B) or the planes (07) go out.
    HANDLE image = Sampldoc069(1296, 2400, 2100, 1200, [](int r) { return r == 60 ? 50 : 200; },
                               [](int) { return 20; });
    EXPECT_EQ(QxCISCompensation(31, nullptr, 0, image, nullptr, 0), -353);
    EXPECT_TRUE(WrittenStarting("24 80 03 0B").empty());
    EXPECT_TRUE(WrittenStarting("24 80 03 07").empty());
    GlobalFree(image);
    // A 24-bit image, and no image.
    HANDLE colour = MakeDib(1296, 2400, 24, [](int, int, int) { return 100; });
    EXPECT_EQ(QxCISCompensation(31, nullptr, 0, colour, nullptr, 0), -27);
    EXPECT_EQ(QxCISCompensation(31, nullptr, 0, nullptr, nullptr, 0), -27);
    GlobalFree(colour);
    EXPECT_TRUE(WrittenStarting("24 80 03").empty());
}

// Plays the operator: hands out the queued numbers in order, and cancels once the queue is empty,
// leaving *number untouched. The context must point to a live vector of INT.
int Answer(void *context, LPCSTR, LPCSTR, INT *number) {
    std::vector<INT> &answers = *static_cast<std::vector<INT> *>(context);
    if (answers.empty())
        return IDCANCEL;
    *number = answers.front();
    answers.erase(answers.begin());
    return IDOK;
}

TEST_F(Compensation, LotNumbersThroughTheOperatorPrompt) {
    StartUnit("QX31", "unit uv\ndocuments 1\n");
    Ini("Qx31_CIScalibration.ini", "[SAMPLDOC--069]\nLottoDoc_12_compLevelUV=230.0\n");
    HANDLE image = Sampldoc069(1296, 2400, 2100, 1200, Bright, Dark);
    // No prompt: the lot cannot be asked.
    EXPECT_EQ(QxCISCompensation(31, nullptr, 0, image, nullptr, 0), -236);
    // 0 is not a lot of the ultraviolet document: asked again.
    std::vector<INT> answers = {0, 12};
    QxSetNumberPrompt(Answer, &answers);
    EXPECT_EQ(QxCISCompensation(31, nullptr, 0, image, nullptr, 0), 0);
    // An empty queue shows that both numbers were asked for: 0 was turned down and 12 accepted. It
    // also makes the next call a cancelled one.
    EXPECT_TRUE(answers.empty());
    // Cancelled.
    EXPECT_EQ(QxCISCompensation(31, nullptr, 0, image, nullptr, 0), -236);
    GlobalFree(image);

    // The grey lot dialog takes 0.
    int32_t lot = -5;
    EXPECT_EQ(AskLot(false, &lot), -236); // cancelled
    // A cancelled dialog leaves the caller's number as it was.
    EXPECT_EQ(lot, -5);
    // The prompt still points to this vector, so refilling it is enough to queue a new answer.
    answers = {0};
    EXPECT_EQ(AskLot(false, &lot), 0);
    EXPECT_EQ(lot, 0);
}

// ---- QX170 -----------------------------------------------------------------------------------

const char *kIni170 = "[SAMPLDOC--309]\ncompLevelGray=200\ncompLevelRd=190\ncompLevelGr=180\ncompLevelBl=170\n"
                      "[Lotti SAMPLDOC--309]\nlotto7_309 = 210, 201, 202, 203\n"
                      "[Coefficient calibration]\nxStartScanAvg=100\nxStopScanAvg=300\nthrBackgroundFr=30\n"
                      "thrBackgroundRe=40\n";

// Apart from a 10 in each 50th column a row is constant. In columns 100..299 four samples are 10:
// counted in, they would pull row 0 from 150 down to 147, so a missed threshold shows.
int Grey(int r, int c) { return (c % 50 == 0) ? 10 : 150 + r % 60; }

// Tables of a calibrated unit in place of the simulated unit's patterns.
void PutTables(char side, std::initializer_list<int> tables, int unit) {
    std::vector<uint16_t> sub(kCisPixels), mul(kCisPixels);
    for (int k = 0; k < kCisPixels; ++k) {
        sub[k] = static_cast<uint16_t>(k % 9 + 3);
        mul[k] = static_cast<uint16_t>(unit + k % 20);
    }
    for (int t : tables)
        ASSERT_EQ(QXWriteFlashScannerData(170, side, static_cast<int16_t>(t), sub.data(), mul.data(), nullptr), 0);
}

TEST_F(Compensation, Qx170GreyAndColourTables) {
    Ini("Qx170_CIScalibration.ini", kIni170);
    StartUnit("QX170", "documents 1\n");
    PutTables('F', {0}, 130);
    PutTables('B', {1, 2, 3}, 66);
    std::vector<uint16_t> sub0(kCisPixels), mul0(kCisPixels);
    ASSERT_EQ(QXReadFlashScannerData(170, 'F', 0, sub0.data(), mul0.data()), 0);
    EXPECT_EQ(mul0[21], 131);

    HANDLE grey = MakeDib(1296, 320, 8, [](int r, int c, int) { return Grey(r, c); });
    // Lot 7 with four zero levels takes the grey level from the lot's line in the settings, 210,
    // instead of the general compLevelGray of 200.
    ASSERT_EQ(QxCISCompensationEx(170, nullptr, 'F', grey, nullptr, 7, 0, 0, 0, 0), 0);
    std::vector<uint16_t> sub(kCisPixels), mul(kCisPixels);
    ASSERT_EQ(QXReadFlashScannerData(170, 'F', 0, sub.data(), mul.data()), 0);
    for (int k = 0; k < kCisPixels; ++k) {
        // Columns 100..299 above the threshold 30: the 10s are left out.
        int sum = 0, n = 0;
        // The same span as xStartScanAvg and xStopScanAvg in the settings, with the stop column
        // left out.
        for (int c = 100; c < 300; ++c)
            if (Grey(k, c) > 30) {
                sum += Grey(k, c);
                ++n;
            }
        const int average = sum / n;
        // Pixel 1: average 151 and old multiplier 131 give 210 / 151 x 131 = 182.19, cut to 182.
        const int want = static_cast<int>(128 * static_cast<float>(210.0 / average) *
                                          static_cast<float>(mul0[k] / 128.0));
        ASSERT_EQ(mul[k], want) << k;
        // The grey run changes the gain alone; the subtractors must come back as they were.
        ASSERT_EQ(sub[k], sub0[k]) << k;
    }
    GlobalFree(grey);

    // 24-bit: red from the third byte into table 3, blue from the first
    // into table 1, with the levels passed in.
    std::vector<uint16_t> blue0(kCisPixels), red0(kCisPixels), ignore(kCisPixels);
    ASSERT_EQ(QXReadFlashScannerData(170, 'B', 1, ignore.data(), blue0.data()), 0);
    ASSERT_EQ(QXReadFlashScannerData(170, 'B', 3, ignore.data(), red0.data()), 0);
    HANDLE colour = MakeDib(1296, 320, 24, [](int r, int, int b) { return b == 0 ? 100 : b == 2 ? 120 + r % 9 : 140; });
    // Of the last three levels, 150 goes to red and 170 to blue.
    ASSERT_EQ(QxCISCompensationEx(170, nullptr, 'B', colour, nullptr, 0, 1, 150, 160, 170), 0);
    std::vector<uint16_t> blue(kCisPixels), red(kCisPixels);
    ASSERT_EQ(QXReadFlashScannerData(170, 'B', 1, ignore.data(), blue.data()), 0);
    ASSERT_EQ(QXReadFlashScannerData(170, 'B', 3, ignore.data(), red.data()), 0);
    for (int k = 0; k < kCisPixels; ++k) {
        // Colour gains count in 64ths, not the 128ths of grey. Pixel 0: 170 / 100 x 66 = 112.2,
        // cut to 112.
        ASSERT_EQ(blue[k], static_cast<int>(64 * static_cast<float>(170.0 / 100) * static_cast<float>(blue0[k] / 64.0)));
        ASSERT_EQ(red[k], static_cast<int>(64 * static_cast<float>(150.0 / (120 + k % 9)) *
                                           static_cast<float>(red0[k] / 64.0)));
    }
    GlobalFree(colour);
}

TEST_F(Compensation, Qx170GreyRefusals) {
    StartUnit("QX170", "documents 1\n");
    HANDLE grey = MakeDib(1296, 320, 8, [](int r, int c, int) { return Grey(r, c); });
    // No settings file.
    EXPECT_EQ(QxCISCompensationEx(170, nullptr, 'F', grey, nullptr, 7, 0, 0, 0, 0), -232);
    // Written after the first call on purpose: from here on a refusal has another cause than
    // missing settings.
    Ini("Qx170_CIScalibration.ini", kIni170);
    EXPECT_EQ(QxCISCompensationEx(170, nullptr, 'X', grey, nullptr, 7, 0, 0, 0, 0), -121);
    // One column short of xStopScanAvg = 300, so the averaging span does not fit; the code is the
    // same as for missing settings.
    HANDLE narrow = MakeDib(1296, 299, 8, [](int, int, int) { return 100; });
    EXPECT_EQ(QxCISCompensationEx(170, nullptr, 'F', narrow, nullptr, 7, 0, 0, 0, 0), -232);
    // The grey run wants a row for each of the 1296 pixels, unlike the ultraviolet one, which
    // accepts fewer.
    HANDLE few = MakeDib(1295, 320, 8, [](int, int, int) { return 100; });
    EXPECT_EQ(QxCISCompensationEx(170, nullptr, 'F', few, nullptr, 7, 0, 0, 0, 0), -27);
    HANDLE deep = MakeDib(1296, 320, 16, [](int, int, int) { return 100; });
    EXPECT_EQ(QxCISCompensationEx(170, nullptr, 'F', deep, nullptr, 7, 0, 0, 0, 0), -27);
    // Lot -1 asks; without a prompt the levels cannot be chosen.
    EXPECT_EQ(QxCISCompensationEx(170, nullptr, 'F', grey, nullptr, -1, 0, 0, 0, 0), -236);
    // A level so far above the average that the gain leaves 9 bits: nothing written.
    PutTables('F', {0}, 130);
    std::vector<uint16_t> sub0(kCisPixels), mul0(kCisPixels), sub(kCisPixels), mul(kCisPixels);
    ASSERT_EQ(QXReadFlashScannerData(170, 'F', 0, sub0.data(), mul0.data()), 0);
    HANDLE dim = MakeDib(1296, 320, 8, [](int, int, int) { return 40; });
    // Even the smallest multiplier in the table, 130, would become 255 / 40 x 130 = 828, above
    // 511. The samples of 40 pass the threshold of 30, so they do count.
    EXPECT_EQ(QxCISCompensationEx(170, nullptr, 'F', dim, nullptr, 7, 255, 1, 1, 1), -353);
    ASSERT_EQ(QXReadFlashScannerData(170, 'F', 0, sub.data(), mul.data()), 0);
    EXPECT_EQ(mul, mul0);
    for (HANDLE h : {grey, narrow, few, deep, dim})
        GlobalFree(h);
}

TEST_F(Compensation, Qx170UltravioletTablesAndOffsetWord) {
    StartUnit("QX170", "documents 1\n");
    // The unit's ultraviolet words as the driver reads them (its UV AD
    // value, 5, added to the high subtractors).
    ASSERT_EQ(QX170_OpenDiagnostica(nullptr, nullptr), 0);
    // The read needs the open handle. The tables are copied before the compensation runs, so the
    // expected words rest on the old values.
    ReadCompensationTables_Qx170(Qx170().QXHandle);
    const ShadingTables_Qx170 before = Qx170Shading();
    QX170_Close(nullptr);

    HANDLE image = Sampldoc069(1296, 1600, 1300, 400, Bright, Dark);
    // 11 in place of a side letter selects the ultraviolet run; its results are read back from
    // side F, high words in table 5 and low words in table 4.
    ASSERT_EQ(QxCISCompensationEx(170, nullptr, 11, image, nullptr, 0, 0, 0, 0, 0), 0);
    GlobalFree(image);

    std::vector<int> hm(kCisPixels), hs(kCisPixels), lm(kCisPixels), ls(kCisPixels);
    int top = 127;
    for (int k = 0; k < kCisPixels; ++k) {
        const int d = Dark(k), diff = Bright(k) - d;
        const int m1 = static_cast<int>(64 * static_cast<float>(250.0 / diff));
        const float g = static_cast<float>(210.0 / diff);
        const float gh = static_cast<float>(before.gain[kQx170ShadeUVH][k] / 64.0);
        const float gl = static_cast<float>(before.gain[kQx170ShadeUVL][k] / 64.0);
        hm[k] = static_cast<int>(64 * gh * static_cast<float>(m1 / 64.0));
        // No separate level is added as for the QX31: the offsets read above already contain it.
        hs[k] = static_cast<int>(d / gh + before.offset[kQx170ShadeUVH][k]);
        lm[k] = static_cast<int>(64 * gl * static_cast<float>(std::lround(64 * g) / 64.0));
        ls[k] = static_cast<int>((d - static_cast<int>(40 / g)) / gl + before.offset[kQx170ShadeUVL][k]);
        top = std::max(top, hs[k] & 255);
    }
    const int down = (top - 127) & 255;
    std::vector<uint16_t> sub(kCisPixels), mul(kCisPixels);
    ASSERT_EQ(QXReadFlashScannerData(170, 'F', 5, sub.data(), mul.data()), 0);
    for (int k = 0; k < kCisPixels; ++k) {
        ASSERT_EQ(mul[k], hm[k]) << k;
        // The common lowering applies to the high table; the low one below is compared without it.
        ASSERT_EQ(sub[k], (hs[k] - down) & 127) << k;
    }
    ASSERT_EQ(QXReadFlashScannerData(170, 'F', 4, sub.data(), mul.data()), 0);
    for (int k = 0; k < kCisPixels; ++k) {
        ASSERT_EQ(mul[k], lm[k]) << k;
        ASSERT_EQ(sub[k], ls[k] & 127) << k;
    }
    // Word 13 of the parameter table holds the amount the subtractors went down.
    ASSERT_EQ(QX170_OpenDiagnostica(nullptr, nullptr), 0);
    // The table is read in two steps: first its length, three bytes with the lowest first, then a
    // block of that size.
    uint8_t n[4] = {};
    ASSERT_EQ(USB_ReadScannerData_Qx170(Qx170().QXHandle, 'F', 64, 0, 4, n), 0);
    std::vector<uint8_t> block(n[0] | n[1] << 8 | n[2] << 16);
    ASSERT_EQ(USB_ReadScannerData_Qx170(Qx170().QXHandle, 'F', 64, 1, static_cast<uint32_t>(block.size()), block.data()), 0);
    QX170_Close(nullptr);
    // Word 13 occupies bytes 26 and 27, low byte first.
    EXPECT_EQ(block[26] | block[27] << 8, down);
}

} // namespace

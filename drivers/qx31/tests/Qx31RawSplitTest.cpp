// Stream split, signal compaction, dumps, internal buffers and DIB
// allocation, on streams made in the test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Qx31Raw.h"
#include "QxWin.h"

namespace fs = std::filesystem;

namespace {

// These tests check how a film stream of 512-byte blocks is taken apart: two E13B bytes, two CMC7
// bytes, then pixels interleaved as front/rear pairs or front/rear/UV triples. A test builds a
// patterned stream, runs a split, and compares the planes and signals in memory, and in some tests
// the dumps written under BinImage. The later tests work on the shared buffers behind Qx31Raw(),
// which CreateInternalBuffer_Qx31 must size before a read, a DIB allocation or a signal fetch uses
// them. The fixture gives each test its own dump folder and drops the shared buffers afterwards.
constexpr uint32_t kMiB = 1048576;  // 2048 blocks

// A stream of whole blocks with distinct bytes everywhere; triples layouts
// end each block with 4 unused bytes.
std::vector<BYTE> MakeStream(uint32_t length, bool triples)
{
    std::vector<BYTE> s(length);
    // 512 * 7 is a multiple of 256, so without the block term every block would hold the same
    // bytes and a split reading the wrong block would pass. With it, block 0 starts with 1 and
    // block 1 with 4.
    for (uint32_t i = 0; i < length; ++i)
        s[i] = static_cast<BYTE>(i * 7 + i / 512 * 3 + 1);
    // Four signal bytes and 168 triples fill 508 bytes; the last four get a fixed value in place
    // of the pattern.
    if (triples)
        for (uint32_t b = 0; b < length / 512; ++b)
            for (uint32_t i = 508; i < 512; ++i)
                s[b * 512 + i] = 0xEE;
    return s;
}

class Qx31RawSplit : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run side by side out of each other's folder.
        folder_ = fs::path(testing::TempDir()) / ("qx31raw_" + std::to_string(getpid()));
        // A killed run may have left a folder under the same process id, and its dumps would upset
        // the checks for files that must not exist.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        Qx31RawSetDumpFolder((folder_.string() + "/").c_str());
    }
    void TearDown() override
    {
        // The dump folder and the buffers outlive the fixture object, so both are reset here,
        // before the folder itself goes.
        Qx31RawSetDumpFolder(nullptr);
        Qx31RawForget();
        fs::remove_all(folder_);
    }
    fs::path Bin(const char *name) const { return folder_ / "BinImage" / name; }
    // The split does not create BinImage itself, so a test that looks at dumps has to call this
    // before it splits.
    void MakeBinFolder() const { fs::create_directories(folder_ / "BinImage"); }

    fs::path folder_;
};

// ---- split -------------------------------------------------------------------------

TEST_F(Qx31RawSplit, OneMebibyteOfPairsGivesPlanesOf520192Bytes)
{
    MakeBinFolder();
    const std::vector<BYTE> s = MakeStream(kMiB, false);
    // 2048 blocks carry 2 bytes of each signal, hence 4096. The planes get 256 bytes a block, 2
    // more than the 254 pixels that are written.
    std::vector<BYTE> e13b(kMiB / 256, 0x55), cmc7(kMiB / 256), front(kMiB / 2), rear(kMiB / 2);
    SplitFilmGray_Qx31(kMiB, s.data(), e13b.data(), cmc7.data(), front.data(), rear.data());

    EXPECT_EQ(fs::file_size(Bin("FrontImage.bin")), 520192u);
    EXPECT_EQ(fs::file_size(Bin("RearImage.bin")), 520192u);
    EXPECT_EQ(fs::file_size(Bin("E13Bsignal.bin")), 4096u);
    EXPECT_EQ(fs::file_size(Bin("CMC7data.bin")), 4096u);
    // A pairs stream has no UV bytes, so the split must not leave a UV dump.
    EXPECT_FALSE(fs::exists(Bin("FrontImageUV.bin")));
    // The pixels of consecutive blocks join without a gap: for b = 1, i = 0, front[254] comes from
    // s[516] and rear[254] from s[517].
    for (uint32_t b = 0; b < 2048; ++b)
        for (uint32_t i = 0; i < 254; ++i) {
            ASSERT_EQ(front[b * 254 + i], s[b * 512 + 4 + 2 * i]);
            ASSERT_EQ(rear[b * 254 + i], s[b * 512 + 5 + 2 * i]);
        }
    // The dumped plane is the plane.
    std::vector<BYTE> dumped(520192);
    FILE *f = std::fopen(Bin("FrontImage.bin").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(dumped.data(), 1, dumped.size(), f), dumped.size());
    std::fclose(f);
    EXPECT_TRUE(std::equal(dumped.begin(), dumped.end(), front.begin()));
}

TEST_F(Qx31RawSplit, OneMebibyteOfTriplesGivesPlanesOf344064Bytes)
{
    MakeBinFolder();
    const std::vector<BYTE> s = MakeStream(kMiB, true);
    std::vector<BYTE> e13b(kMiB / 256), cmc7(kMiB / 256), front(kMiB / 2, 0x33), rear(kMiB / 2), uv(kMiB / 2, 0x33);
    SplitFilmGrayUV_Qx31(kMiB, s.data(), e13b.data(), cmc7.data(), front.data(), rear.data(), uv.data());
    for (const char *name : {"FrontImage.bin", "RearImage.bin", "FrontImageUV.bin"})
        EXPECT_EQ(fs::file_size(Bin(name)), 344064u) << name;
    // Same check with a step of three: for b = 1, i = 2, front[170] comes from s[522], rear[170]
    // from s[523] and uv[170] from s[524].
    for (uint32_t b = 0; b < 2048; ++b)
        for (uint32_t i = 0; i < 168; ++i) {
            ASSERT_EQ(front[b * 168 + i], s[b * 512 + 4 + 3 * i]);
            ASSERT_EQ(rear[b * 168 + i], s[b * 512 + 5 + 3 * i]);
            ASSERT_EQ(uv[b * 168 + i], s[b * 512 + 6 + 3 * i]);
        }
    // Nothing of the unused block tails, nothing past the planes.
    EXPECT_EQ(front[344064], 0x33);
    EXPECT_EQ(uv[344064], 0x33);
}

TEST_F(Qx31RawSplit, ColourSplitIsThePairsSplitAndLeavesUvAlone)
{
    const std::vector<BYTE> s = MakeStream(64 * 512, false);
    std::vector<BYTE> front(16384), rear(16384), uv(16384, 0x77), grey(16384);
    // Null signal pointers are accepted, and so is the null rear plane in the next call; those
    // outputs are left out.
    SplitFilmColor_Qx31(64 * 512, s.data(), nullptr, nullptr, front.data(), rear.data(), uv.data());
    SplitFilmGray_Qx31(64 * 512, s.data(), nullptr, nullptr, grey.data(), nullptr);
    // Only 64 * 254 = 16256 bytes are pixels. Both vectors start zeroed, so comparing them whole
    // also covers the 128 bytes behind the pixels.
    EXPECT_EQ(front, grey);
    EXPECT_EQ(uv, std::vector<BYTE>(16384, 0x77));
}

// The unit may report a length that ends inside a block; the film read
// brings that block whole (padded) and it holds the end of the last line.
TEST_F(Qx31RawSplit, LastPartialBlockIsSplitToo)
{
    MakeBinFolder();
    struct Case {
        uint32_t length;
        bool triples;
        uint32_t blocks;
    };
    // The block count is the length rounded up: 1537 and 1756 bytes both need 4 blocks, 511 needs
    // 1, and 2048 is exactly 4 and must not become 5.
    for (const Case c : {Case{3 * 512 + 1, false, 4}, Case{3 * 512 + 4 + 72 * 3, true, 4},
                         Case{511, false, 1}, Case{4 * 512, true, 4}}) {
        const std::vector<BYTE> s = MakeStream(c.blocks * 512, c.triples);
        const uint32_t per = c.triples ? 168 : 254;
        // The three size helpers round to whole blocks first. For 1537 bytes they give 2048 stream
        // bytes, 1024 plane bytes and 8 signal bytes.
        EXPECT_EQ(Qx31StreamBytes(c.length), c.blocks * 512) << c.length;
        EXPECT_EQ(Qx31PlaneBytes(c.length), c.blocks * 256) << c.length;
        EXPECT_EQ(Qx31SignalBytes(c.length), c.blocks * 2) << c.length;
        std::vector<BYTE> e13b(Qx31SignalBytes(c.length), 0x55), cmc7(Qx31SignalBytes(c.length));
        std::vector<BYTE> front(Qx31PlaneBytes(c.length)), rear(Qx31PlaneBytes(c.length)), uv(Qx31PlaneBytes(c.length));
        if (c.triples)
            SplitFilmGrayUV_Qx31(c.length, s.data(), e13b.data(), cmc7.data(), front.data(), rear.data(), uv.data());
        else
            SplitFilmGray_Qx31(c.length, s.data(), e13b.data(), cmc7.data(), front.data(), rear.data());
        const uint32_t last = (c.blocks - 1) * 512;
        // Comparing the last block is enough here, as it is the one that dividing the length by
        // 512 without rounding up would drop.
        for (uint32_t i = 0; i < per; ++i) {
            ASSERT_EQ(front[(c.blocks - 1) * per + i], s[last + 4 + (c.triples ? 3 : 2) * i]) << c.length << " " << i;
            ASSERT_EQ(rear[(c.blocks - 1) * per + i], s[last + 5 + (c.triples ? 3 : 2) * i]) << c.length << " " << i;
        }
        // The cases write to the same file in turn, 1016, 672, 254 and 672 bytes, so a shorter
        // dump must replace the longer one before it and not leave its tail.
        EXPECT_EQ(fs::file_size(Bin("FrontImage.bin")), c.blocks * per) << c.length;
        EXPECT_EQ(fs::file_size(Bin("E13Bsignal.bin")), c.blocks * 2u) << c.length;
    }
}

TEST_F(Qx31RawSplit, SignalWordsAreCopiedInStreamOrderThenCompacted)
{
    MakeBinFolder();
    std::vector<BYTE> s(4 * 512, 0);
    // E13B words: (0, 9) (0, 0) (5, 0) (0x80, 0x81); CMC7 all zero.
    s[1] = 9;
    s[2 * 512] = 5;
    s[3 * 512] = 0x80;
    s[3 * 512 + 1] = 0x81;
    // The signal buffer is twice as long as the 8 bytes needed; the 0x55 filler in its upper half
    // shows any write past the signal.
    std::vector<BYTE> e13b(16, 0x55), cmc7(16, 0);
    SplitFilmGray_Qx31(4 * 512, s.data(), e13b.data(), cmc7.data(), nullptr, nullptr);
    // The signal of 4 blocks is 8 bytes: 4 non-zero samples lead, the rest is
    // 0; the buffer past them is not touched.
    EXPECT_EQ(e13b, (std::vector<BYTE>{9, 5, 0x80, 0x81, 0, 0, 0, 0, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}));
    // The first dump keeps the full signal with its zeros, while the No_Zeri dump holds just the 4
    // samples that were kept.
    EXPECT_EQ(fs::file_size(Bin("E13Bsignal.bin")), 8u);
    EXPECT_EQ(fs::file_size(Bin("E13Bsignal_No_Zeri.bin")), 4u);
    // An all-zero signal stays so and gets no compacted dump.
    EXPECT_EQ(cmc7, std::vector<BYTE>(16, 0));
    EXPECT_FALSE(fs::exists(Bin("CMC7data_No_Zeri.bin")));
}

TEST_F(Qx31RawSplit, CompactionTable)
{
    struct Case {
        std::vector<BYTE> in, out;
        uint32_t kept;
    };
    const Case cases[] = {
        {{0, 5, 0, 0, 7, 0, 9}, {5, 7, 9, 0, 0, 0, 0}, 3},
        {{0, 0, 0}, {0, 0, 0}, 0},
        {{1, 2, 3}, {1, 2, 3}, 3},
        {{}, {}, 0},
    };
    for (const Case &c : cases) {
        std::vector<BYTE> v = c.in;
        // Compaction works in place: non-zero samples move forward in their order, the freed end
        // is filled with zeros and the count is returned. {0, 5, 0, 0, 7, 0, 9} becomes 5, 7, 9
        // and four zeros, count 3. An empty vector may pass a null pointer with length 0.
        EXPECT_EQ(CompactSignal_Qx31(v.data(), static_cast<uint32_t>(v.size())), c.kept);
        EXPECT_EQ(v, c.out);
    }
}

TEST_F(Qx31RawSplit, DumpsAreOwnerOnlyAndOnlyWhereTheFolderExists)
{
    const std::vector<BYTE> s = MakeStream(8 * 512, false);
    std::vector<BYTE> front(2048), rear(2048);
    SplitFilmGray_Qx31(8 * 512, s.data(), nullptr, nullptr, front.data(), rear.data());
    EXPECT_FALSE(fs::exists(folder_ / "BinImage"));
    // The folder must still be empty: without BinImage the split writes no dump anywhere in it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator{}), 0);

    MakeBinFolder();
    // A dump that was left readable by others is made owner-only again.
    { std::FILE *f = std::fopen(Bin("FrontImage.bin").c_str(), "wb"); std::fclose(f); }
    // A mode given at creation has no effect on a file that already exists, so this one tests that
    // the split also changes the mode of an old dump.
    chmod(Bin("FrontImage.bin").c_str(), 0644);
    SplitFilmGray_Qx31(8 * 512, s.data(), nullptr, nullptr, front.data(), rear.data());
    for (const char *name : {"FrontImage.bin", "RearImage.bin"}) {
        struct stat st {};
        ASSERT_EQ(stat(Bin(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        EXPECT_EQ(st.st_size, 8 * 254);
    }
}

// ---- internal buffers and images ------------------------------------------------------

TEST_F(Qx31RawSplit, BuffersHoldTheWholeTransferAndAreKeptForTheSameLength)
{
    ASSERT_EQ(CreateInternalBuffer_Qx31(1000), 1);
    // This refers to the shared record itself, so the sizes after the later create calls can be
    // read through the same name.
    const Qx31RawBuffers &r = Qx31Raw();
    EXPECT_EQ(r.size, 1000u);
    // The film read transfers 1024 bytes for 1000.
    EXPECT_EQ(GlobalSize(r.stream), 1024u);
    // Two blocks, the second one partial: 2 signal bytes and 256 plane bytes each.
    EXPECT_EQ(GlobalSize(r.e13b), 2u * 2 + 1) << "a zero always stands behind the signal";
    EXPECT_EQ(GlobalSize(r.front), 512u);
    EXPECT_EQ(GlobalSize(r.uv), 512u);
    // Asking for the same length again must keep the block, so that pointers taken earlier stay
    // usable. Another length replaces the sizes, and pointers have to be read from the record
    // again.
    const BYTE *stream = r.stream;
    EXPECT_EQ(CreateInternalBuffer_Qx31(1000), 1);
    EXPECT_EQ(r.stream, stream);
    ASSERT_EQ(CreateInternalBuffer_Qx31(kMiB), 1);
    EXPECT_EQ(GlobalSize(r.stream), kMiB);
    EXPECT_EQ(GlobalSize(r.cmc7), 4096u + 1);
    EXPECT_EQ(GlobalSize(r.rear), kMiB / 2);
}

TEST_F(Qx31RawSplit, SignalWithoutAnyZeroSampleIsStillTerminated)
{
    ASSERT_EQ(CreateInternalBuffer_Qx31(kMiB), 1);
    const Qx31RawBuffers &r = Qx31Raw();
    // With no zero among the 4096 samples, compaction frees no room at the end, and the terminator
    // must come from the extra byte the buffers have at index 4096.
    std::vector<BYTE> stream(kMiB, 0x7E);  // every signal word non-zero
    SplitFilmGray_Qx31(kMiB, stream.data(), r.e13b, r.cmc7, r.front, r.rear);
    EXPECT_EQ(CompactSignal_Qx31(r.e13b, Qx31SignalBytes(kMiB)), Qx31SignalBytes(kMiB));
    EXPECT_EQ(r.e13b[Qx31SignalBytes(kMiB)], 0);
    EXPECT_EQ(r.cmc7[Qx31SignalBytes(kMiB)], 0);
}

TEST_F(Qx31RawSplit, LengthsAboveTheBuffersAreRefused)
{
    ASSERT_EQ(CreateInternalBuffer_Qx31(4096), 1);
    const Qx31RawBuffers &r = Qx31Raw();
    // The buffers were made for 4096 bytes, so 8192 must give -1, here and in the DIB call below,
    // which also leaves its handles null.
    EXPECT_EQ(ReadImage_Qx31(0, 21, 1, r.stream, 8192, r.e13b, r.cmc7, r.front, r.rear, r.uv), -1);
    HANDLE front = nullptr, rear = nullptr;
    EXPECT_EQ(RawToDib_Qx31(r.front, r.rear, nullptr, 8192, 'X', 21, 0, 0, 0, &front, &rear, nullptr), -1);
    EXPECT_EQ(front, nullptr);
    EXPECT_EQ(rear, nullptr);
}

TEST_F(Qx31RawSplit, DibBlocksBySideAndMode)
{
    ASSERT_EQ(CreateInternalBuffer_Qx31(kMiB), 1);
    const Qx31RawBuffers &r = Qx31Raw();
    struct Case {
        int16_t mode;
        // Bytes in front of the pixels. The three values equal a 40-byte BITMAPINFOHEADER followed
        // by 16, 256 or no palette entries of 4 bytes.
        uint32_t header;
    };
    for (const Case c : {Case{2, 104}, Case{3, 104}, Case{20, 104}, Case{4, 1064}, Case{5, 1064}, Case{21, 1064},
                         Case{40, 1064}, Case{41, 1064}, Case{42, 1064}, Case{10, 40}, Case{11, 40}, Case{22, 40}}) {
        HANDLE front = nullptr, rear = nullptr, uv = nullptr;
        ASSERT_EQ(RawToDib_Qx31(r.front, r.rear, r.uv, kMiB, 'B', c.mode, 0, 0, 0, &front, &rear, &uv), 0);
        // Side 'B': no front and no UV image.
        EXPECT_EQ(front, nullptr);
        EXPECT_EQ(uv, nullptr);
        ASSERT_NE(rear, nullptr);
        // For mode 21 this is 524288 + 1064 + 7000 = 532352 bytes; Qx31DibBytes has to give the
        // same figure as the block really allocated.
        EXPECT_EQ(GlobalSize(rear), kMiB / 2 + c.header + 7000) << c.mode;
        // The image blocks belong to the caller, who frees them.
        GlobalFree(rear);
        EXPECT_EQ(Qx31DibBytes(c.mode, kMiB), kMiB / 2 + c.header + 7000);
    }
    HANDLE front = nullptr, uv = nullptr;
    // Side 'F' with a UV mode gives the front and UV images; the rear handle may then be null.
    ASSERT_EQ(RawToDib_Qx31(r.front, r.rear, r.uv, kMiB, 'F', 41, 0, 0, 0, &front, nullptr, &uv), 0);
    EXPECT_NE(front, nullptr);
    EXPECT_NE(uv, nullptr);
    GlobalFree(front);
    GlobalFree(uv);
}

TEST_F(Qx31RawSplit, E13BSignalIsHandedOutUpToItsFirstZero)
{
    ASSERT_EQ(CreateInternalBuffer_Qx31(8 * 512), 1);
    BYTE *e13b = Qx31Raw().e13b;
    // The 70 behind the zero must not be handed out. The 16 values fill exactly the signal space
    // of 8 blocks.
    const BYTE sig[16] = {10, 20, 30, 40, 50, 0, 70};
    std::copy(sig, sig + 16, e13b);
    BYTE out[16] = {};
    struct Case {
        int32_t asked, got;
    };
    for (const Case c : {Case{16, 5}, Case{3, 3}, Case{0, 0}, Case{-4, 0}}) {
        // The length goes in as the room in out and comes back as the samples copied: the smaller
        // of the room and the run before the first zero, and 0 for a negative room.
        int32_t length = c.asked;
        EXPECT_EQ(GetE13BSignal_Qx31(0, out, &length), 0);
        EXPECT_EQ(length, c.got) << c.asked;
    }
    EXPECT_EQ(out[4], 50);
    EXPECT_EQ(out[5], 0);
}

} // namespace

// Every save and memory form for 1, 4, 8 and 24-bit DIBs at 100, 200 and
// 300 dpi, read back by the codec libraries and the command-line tools.
#include "PixkitTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <tuple>
#include <vector>

using namespace pixtest;

namespace {

// A row of 70 pixels takes 9, 35, 70 or 210 bytes at 1, 4, 8 or 24 bits, and is stored in 12, 36,
// 72 or 212.
constexpr int kWidth = 70;  // not a multiple of 8 or 4: row padding in play
constexpr int kHeight = 45;

// One inch is 0.0254 m, so 7874 pixels per metre are 7874 * 0.0254 = 199.9996, which has to come
// back as 200 dpi.
struct Resolution {
    int32_t ppm;
    int dpi;
};
// The three resolutions of the units; the pixels-per-metre values are the
// ones the drivers write.
const Resolution kResolutions[] = {{3937, 100}, {7874, 200}, {11811, 300}};
const int kDepths[] = {1, 4, 8, 24};

std::string path(const std::string &name) { return tempDir() + "/" + name; }

// An empty tool name counts as accepted, so a machine without the tools still passes. When a tool
// does refuse a file, what it printed goes into the failure message.
bool toolAccepts(const char *tool, const std::string &args) {
    if (!*tool)
        return true;  // tool not installed: the library readers still check
    std::string out;
    const int rc = runTool(tool, args, &out);
    if (rc != 0)
        ADD_FAILURE() << tool << " " << args << ":\n" << out;
    return rc == 0;
}

// Each pair of depth and resolution gets its own DIB and its own tag. The tag, "24_300" for
// example, goes into the file names so that no case overwrites another's file.
class SaveMatrix : public ::testing::TestWithParam<std::tuple<int, Resolution>> {
protected:
    void SetUp() override {
        bpp = std::get<0>(GetParam());
        res = std::get<1>(GetParam());
        dib = makeDib(kWidth, kHeight, bpp, res.ppm);
        tag = std::to_string(bpp) + "_" + std::to_string(res.dpi);
    }
    void TearDown() override { GlobalFree(dib); }
    int bpp = 0;
    Resolution res{};
    HGLOBAL dib = nullptr;
    std::string tag;
};

TEST_P(SaveMatrix, JpegFileAndMemory) {
    const std::string file = path("m" + tag + ".jpg");
    // Factor 2 is the top of the scale, equal to libjpeg quality 100 as the Quality test shows,
    // which is why the limits on the pixel differences below can be tight.
    ASSERT_EQ(DIB_to_JPEG(dib, 2, file.c_str()), 0);
    EXPECT_TRUE(toolAccepts(PIXKIT_DJPEG, "-outfile /dev/null '" + file + "'"));
    const Bytes bytes = readFile(file);
    Decoded d;
    ASSERT_TRUE(readJpeg(bytes, d));
    EXPECT_EQ(d.width, kWidth);
    EXPECT_EQ(d.height, kHeight);
    EXPECT_EQ(d.xdpi, res.dpi);
    EXPECT_EQ(d.ydpi, res.dpi);
    // At least 8 bits: grey tables give one 8-bit channel.
    EXPECT_EQ(d.channels, bpp == 24 ? 3 : 1);
    // The mean catches a picture that is wrong as a whole. The maximum is looser, since single
    // pixels at the hard edges of the pattern may stray further.
    EXPECT_LE(meanDifference(dib, d), 2.0);
    EXPECT_LE(maxDifference(dib, d), 40);

    HANDLE mem = nullptr;
    int32_t size = 0;
    // The memory forms answer 1 on success, while the JPEG and PNG file forms answer 0. The block
    // belongs to the caller, who frees it with GlobalFree.
    ASSERT_EQ(DIB_to_JPEG_memory(dib, 2, &mem, &size), 1);
    ASSERT_TRUE(QxGlobalIsLive(mem));
    // File and memory forms must agree byte for byte, not just pixel for pixel.
    EXPECT_EQ(globalBytes(mem, size), bytes);
    GlobalFree(mem);
}

TEST_P(SaveMatrix, PngFileAndMemory) {
    const std::string file = path("m" + tag + ".png");
    ASSERT_EQ(DIB_to_PNG(dib, 6, 0, 1, file.c_str()), 0);
    EXPECT_TRUE(toolAccepts(PIXKIT_PNGCHECK, "-q '" + file + "'"));
    const Bytes bytes = readFile(file);
    Decoded d;
    ASSERT_TRUE(readPng(bytes, d));
    EXPECT_EQ(d.width, kWidth);
    EXPECT_EQ(d.height, kHeight);
    // Read from the file's own header, so this shows that 1 and 4-bit DIBs are widened to 8 bits
    // and that 24-bit ones keep 8 bits per channel.
    EXPECT_EQ(d.bitsPerSample, 8);
    EXPECT_EQ(d.xdpi, res.ppm);  // pHYs holds pixels per metre
    // PNG loses nothing, so a single differing pixel is an error.
    EXPECT_EQ(maxDifference(dib, d), 0);

    HANDLE mem = nullptr;
    int32_t size = 0;
    ASSERT_EQ(DIB_to_PNG_memory(dib, 6, 0, 1, &mem, &size), 1);
    EXPECT_EQ(globalBytes(mem, size), bytes);
    GlobalFree(mem);
}

struct TiffCase {
    int type;
    uint16_t compression;  // as the file must say
    // A value of -1 stands for 24 bits from a 24-bit DIB and 8 from the others. Any other value
    // but 0 is the depth itself.
    int bits;              // 0: the image's own depth
    bool lossless;
};
// What each Type is here (documented in Pixkit.h).
const TiffCase kTiffCases[] = {
    {3, 1, 0, true},   // uncompressed
    {8, 7, -1, false}, // JPEG in TIFF: 8 grey or 24 colour
    {25, 4, 1, true},  // CCITT G4
    {27, 3, 1, true},  // CCITT G3 1-D
    {28, 3, 1, true},  // CCITT G3 2-D
    {29, 5, 1, true},  // LZW, 1 bit
};

// Runs through the TIFF types with one DIB. The type is part of the file name, so the files of one
// case stay apart, and SCOPED_TRACE names the type in a failure.
TEST_P(SaveMatrix, TiffFileAndMemoryEveryType) {
    for (const TiffCase &tc : kTiffCases) {
        SCOPED_TRACE("Type " + std::to_string(tc.type));
        const std::string file = path("m" + tag + "_" + std::to_string(tc.type) + ".tif");
        ASSERT_EQ(DIB_to_TIFF_Ex(dib, file.c_str(), tc.type, 2, 0, 1), 1);
        EXPECT_TRUE(toolAccepts(PIXKIT_TIFFINFO, "-D '" + file + "' >/dev/null"));
        const Bytes bytes = readFile(file);
        std::vector<Decoded> pages;
        ASSERT_TRUE(readTiffPages(bytes, pages));
        ASSERT_EQ(pages.size(), 1u);
        const Decoded &d = pages[0];
        EXPECT_EQ(d.width, kWidth);
        EXPECT_EQ(d.height, kHeight);
        // The resolution passes through a TIFF rational and a float, so it is compared as a float,
        // not for exact equality.
        EXPECT_FLOAT_EQ(float(d.xdpi), float(res.dpi));
        EXPECT_FLOAT_EQ(float(d.ydpi), float(res.dpi));
        EXPECT_EQ(d.compression, tc.compression);
        EXPECT_EQ(d.subfileType, 0u);
        // A 4-bit DIB gives 4 for Type 3, 8 for Type 8 and 1 for the fax and LZW types.
        const int bits = tc.bits == 0 ? bpp : tc.bits == -1 ? (bpp == 24 ? 24 : 8) : tc.bits;
        EXPECT_EQ(d.bitsPerSample, bits);
        // An exact match is only asked for when no depth is lost: Type 3 at any depth, and the
        // 1-bit types when the DIB has 1 bit as well. A grey or colour picture cut down to 1 bit
        // can't match, so its pixels aren't compared.
        if (tc.lossless && (tc.bits == 0 || bpp == 1)) {
            EXPECT_EQ(maxDifference(dib, d), 0);
        } else if (!tc.lossless) {
            EXPECT_LE(meanDifference(dib, d), 2.0);
        }

        HANDLE mem = nullptr;
        int32_t size = 0;
        ASSERT_EQ(DIB_to_TIFF_memory(dib, tc.type, 2, 0, 1, &mem, &size), 1);
        EXPECT_EQ(globalBytes(mem, size), bytes);
        GlobalFree(mem);
    }
}

// Four depths by three resolutions make 12 cases, and each of the three SaveMatrix tests runs once
// for each case.
INSTANTIATE_TEST_SUITE_P(DepthsAndResolutions, SaveMatrix,
                         ::testing::Combine(::testing::ValuesIn(kDepths), ::testing::ValuesIn(kResolutions)));

// ---- the 32-byte signature block as a comment --------------------------------------

Bytes signatureBlock() {
    // Eight letters and eight zero bytes. The zeros matter: code that handled the block as a C
    // string would stop after "DVK_SN12".
    Bytes b = {'D', 'V', 'K', '_', 'S', 'N', '1', '2', 0, 0, 0, 0, 0, 0, 0, 0};
    // Adds 16 more bytes in which each fourth one is zero. They begin 0, 38, 75, 111, 0, so values
    // that aren't text are covered too.
    for (int i = 0; i < 16; ++i)
        b.push_back(uint8_t(i * 37 + (i % 3 == 0 ? 0 : 1)) * (i % 4 ? 1 : 0));
    return b;
}

TEST(Comment, JpegHoldsTheBlockAsOneComSegment) {
    HGLOBAL dib = makeDib(kWidth, kHeight, 8, 7874);
    const Bytes block = signatureBlock();
    ASSERT_EQ(block.size(), 32u);
    const std::string file = path("signed.jpg");
    ASSERT_EQ(DIBtoJPEGwithComment(dib, 20, file.c_str(), block.data(), 32), 0);
    const Bytes bytes = readFile(file);
    Decoded d;
    ASSERT_TRUE(readJpeg(bytes, d));
    ASSERT_EQ(d.comments.size(), 1u);
    EXPECT_EQ(d.comments[0], block);

    // FF FE, length 34 with the length bytes, the block; cut out, the rest
    // is the memory encoding of the same image and quality.
    Bytes segment = {0xFF, 0xFE, 0x00, 0x22};
    segment.insert(segment.end(), block.begin(), block.end());
    auto at = std::search(bytes.begin(), bytes.end(), segment.begin(), segment.end());
    // Has to stop the test here, because the cut below steps 36 bytes past this position.
    ASSERT_NE(at, bytes.end());
    Bytes cut(bytes.begin(), at);
    // The 36 bytes are 2 of marker, 2 of length and 32 of block.
    cut.insert(cut.end(), at + 36, bytes.end());
    HANDLE mem = nullptr;
    int32_t size = 0;
    ASSERT_EQ(DIB_to_JPEG_memory(dib, 20, &mem, &size), 1);
    EXPECT_EQ(cut, globalBytes(mem, size));
    GlobalFree(mem);
    GlobalFree(dib);
}

uint16_t le16(const Bytes &d, size_t at) { return uint16_t(d[at] | d[at + 1] << 8); }
uint32_t le32(const Bytes &d, size_t at) { return uint32_t(le16(d, at)) | uint32_t(le16(d, at + 2)) << 16; }
// Gives the offset just past the entries of the first directory: a count of 2 bytes, then 12 bytes
// per entry. A directory at 8 with 10 entries ends at 8 + 2 + 120 = 130, where the 4-byte offset
// of the next directory begins.
size_t entriesEnd(const Bytes &d) {
    const uint32_t ifd = le32(d, 4);
    return ifd + 2 + 12 * size_t(le16(d, ifd));
}

TEST(Comment, TiffHoldsTheBlockByteForByteAndTheSignedRangeSurvives) {
    HGLOBAL dib = makeDib(kWidth, kHeight, 24, 11811);
    const Bytes block = signatureBlock();
    // One uncompressed, one JPEG and one fax type, so that the place of the block is tested with
    // different kinds of image data.
    for (int type : {3, 8, 25}) {
        SCOPED_TRACE(type);
        const std::string file = path("signed" + std::to_string(type) + ".tif");
        ASSERT_EQ(DIBtoTIFFwithComment(dib, file.c_str(), type, 40, 0, 1, block.data(), 32), 1);
        const Bytes bytes = readFile(file);
        std::vector<Decoded> pages;
        ASSERT_TRUE(readTiffPages(bytes, pages));
        // The description is taken from the raw file bytes, so the zeros inside the block are
        // compared as well.
        EXPECT_EQ(pages[0].description, block);
        if (*PIXKIT_TIFFDUMP) {
            std::string out;
            EXPECT_EQ(runTool(PIXKIT_TIFFDUMP, "'" + file + "'", &out), 0);
            EXPECT_NE(out.find("ImageDescription (270) ASCII (2) 32<DVK_SN12"), std::string::npos) << out;
        }
        // What the signature check does: find tag 270, cut its 32 bytes out
        // at the value offset, then compare from the end of the first
        // directory's entries with the memory image.
        const uint32_t ifd = le32(bytes, 4);
        // Zero can serve as "not found", since offset 0 holds the file header and never a value.
        size_t valueAt = 0;
        // In each entry the tag is at byte 0 and the value field at byte 8. A value of 32 bytes
        // doesn't fit the 4-byte field, so the field holds its offset.
        for (size_t i = 0; i < le16(bytes, ifd); ++i)
            if (le16(bytes, ifd + 2 + 12 * i) == 270)
                valueAt = le32(bytes, ifd + 2 + 12 * i + 8);
        ASSERT_NE(valueAt, 0u);
        ASSERT_EQ(Bytes(bytes.begin() + long(valueAt), bytes.begin() + long(valueAt) + 4),
                  Bytes({'D', 'V', 'K', '_'}));
        Bytes cut(bytes.begin(), bytes.begin() + long(valueAt));
        // The directory must lie before the block. entriesEnd(cut) still follows the offset in
        // bytes 4 to 7, and that would point to the wrong place if the cut had moved the
        // directory.
        cut.insert(cut.end(), bytes.begin() + long(valueAt) + 32, bytes.end());
        HANDLE mem = nullptr;
        int32_t size = 0;
        ASSERT_EQ(DIB_to_TIFF_memory(dib, type, 40, 0, 1, &mem, &size), 1);
        const Bytes m = globalBytes(mem, size);
        GlobalFree(mem);
        // Each side starts at the end of its own directory, so the entries themselves, with their
        // differing count and offsets, stay out of the comparison.
        EXPECT_EQ(Bytes(cut.begin() + long(entriesEnd(cut)), cut.end()),
                  Bytes(m.begin() + long(entriesEnd(m)), m.end()));
    }
    GlobalFree(dib);
}

// ---- what quality means ---------------------------------------------------------------------

// The DQT segments of a JPEG, in order.
std::vector<Bytes> quantTables(const Bytes &jpeg) {
    std::vector<Bytes> out;
    // Starts after the 2-byte start marker. A segment's length counts its own 2 bytes but not the
    // marker, so a table segment of length 67 takes 69 bytes and the next one begins there.
    for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
        const uint8_t marker = jpeg[at + 1];
        const size_t len = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (marker == 0xDB)
            out.emplace_back(jpeg.begin() + long(at), jpeg.begin() + long(at + 2 + len));
        // Compressed data follows the scan header and isn't divided into segments, so the walk has
        // to end here.
        if (marker == 0xDA)
            break;
        at += 2 + len;
    }
    return out;
}

TEST(Quality, FactorsGiveTheTablesOfTheirLibjpegQuality) {
    if (!*PIXKIT_CJPEG)
        GTEST_SKIP() << "cjpeg not installed";
    struct Row {
        int factor, libjpegQuality;
    };
    // The rows fit a straight line from factor 2 = 100 to factor 255 = 1, rounded: factor 50 gives
    // 100 - 48 * 99 / 253 = 81.2, so 81. Factors outside that range, 0 and 999, get the value of
    // the nearer end.
    const Row rows[] = {{2, 100}, {20, 93}, {50, 81}, {128, 51}, {200, 23}, {255, 1}, {0, 100}, {999, 1}};
    HGLOBAL dib = makeDib(32, 16, 8, 7874);
    // The same grey pixels for cjpeg.
    std::string pgm = "P5\n32 16\n255\n";
    // PGM wants its rows from the top down, which is how dibPixel counts y. The table is grey, so
    // one of the three channels is enough.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            uint8_t c[3];
            dibPixel(dib, x, y, c);
            pgm += char(c[0]);
        }
    writeFile(path("q.pgm"), Bytes(pgm.begin(), pgm.end()));
    for (const Row &r : rows) {
        SCOPED_TRACE(r.factor);
        HANDLE mem = nullptr;
        int32_t size = 0;
        ASSERT_EQ(DIB_to_JPEG_memory(dib, r.factor, &mem, &size), 1);
        const Bytes ours = globalBytes(mem, size);
        GlobalFree(mem);
        // With -baseline cjpeg keeps table entries within 8 bits. Without it, the lowest qualities
        // would give larger entries and another kind of table.
        ASSERT_EQ(runTool(PIXKIT_CJPEG, "-baseline -quality " + std::to_string(r.libjpegQuality) + " -outfile '" +
                                            path("q.jpg") + "' '" + path("q.pgm") + "'"),
                  0);
        const auto want = quantTables(readFile(path("q.jpg")));
        // Two empty lists would compare equal, so make sure that cjpeg gave any tables at all.
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(quantTables(ours), want);
    }
    GlobalFree(dib);
}

TEST(Quality, PngLevelIsTheZlibLevel) {
    struct Row {
        int quality, flevel;  // FLEVEL of the zlib header: 0 fastest .. 3 best
    };
    // zlib writes 0 for levels 0 and 1, 1 for 2 to 5, 2 for 6 and 3 for 7 to 9. The last two rows
    // show that -4 and 42 behave like the ends of the range.
    const Row rows[] = {{0, 0}, {1, 0}, {3, 1}, {6, 2}, {9, 3}, {-4, 0}, {42, 3}};
    HGLOBAL dib = makeDib(64, 64, 8, 7874);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.quality);
        HANDLE mem = nullptr;
        int32_t size = 0;
        ASSERT_EQ(DIB_to_PNG_memory(dib, r.quality, 0, 1, &mem, &size), 1);
        const Bytes png = globalBytes(mem, size);
        GlobalFree(mem);
        const Bytes idat = {'I', 'D', 'A', 'T'};
        auto at = std::search(png.begin(), png.end(), idat.begin(), idat.end());
        ASSERT_NE(at, png.end());
        // The first four bytes at this position are the chunk name, the fifth is the first byte of
        // the zlib header, and the top two bits of the sixth are FLEVEL.
        EXPECT_EQ(at[5] >> 6, r.flevel);
    }
    GlobalFree(dib);
}

// ---- result conventions and edge cases ------------------------------------------------------

TEST(Results, SuccessValuesPerExport) {
    HGLOBAL dib = makeDib(16, 8, 8, 7874);
    HANDLE mem = nullptr;
    int32_t size = 0;
    struct Row {
        const char *call;
        int got, want;
    };
    // The calls run while this table is being built. The loop afterwards only compares their
    // results, so one failure doesn't keep the other calls from running.
    const Row rows[] = {
        {"DIB_to_JPEG", DIB_to_JPEG(dib, 50, path("r.jpg").c_str()), 0},
        {"DIBtoJPEGwithComment", DIBtoJPEGwithComment(dib, 50, path("r2.jpg").c_str(), "x", 1), 0},
        {"DIB_to_PNG", DIB_to_PNG(dib, 5, 0, 1, path("r.png").c_str()), 0},
        {"DIB_to_TIFF", DIB_to_TIFF(dib, path("r.tif").c_str(), 3, 0, 1), 1},
        {"DIB_to_TIFF_Ex", DIB_to_TIFF_Ex(dib, path("r2.tif").c_str(), 3, 2, 0, 1), 1},
        {"DIBtoTIFFwithComment", DIBtoTIFFwithComment(dib, path("r3.tif").c_str(), 3, 2, 0, 1, "x", 1), 1},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.got, r.want) << r.call;
    // The size pointer may be null when the caller doesn't need the size.
    ASSERT_EQ(DIB_to_PNG_memory(dib, 5, 0, 1, &mem, nullptr), 1);
    GlobalFree(mem);
    ASSERT_EQ(DIB_to_JPEG_memory(dib, 5, &mem, &size), 1);
    GlobalFree(mem);
    ASSERT_EQ(DIB_to_TIFF_memory(dib, 25, 5, 0, 1, &mem, &size), 1);
    GlobalFree(mem);
    GlobalFree(dib);
}

TEST(Results, FailuresAreNeverSuccessValues) {
    HGLOBAL bad = makeDib(16, 8, 8, 7874);
    // A handle is used directly as the address of its block in these tests, with no GlobalLock in
    // between.
    static_cast<BITMAPINFOHEADER *>(bad)->biBitCount = 7;
    HGLOBAL good = makeDib(16, 8, 8, 7874);
    HANDLE mem = nullptr;
    EXPECT_EQ(DIB_to_JPEG(bad, 50, path("bad.jpg").c_str()), -2);
    EXPECT_EQ(DIB_to_PNG(bad, 5, 0, 1, path("bad.png").c_str()), -2);
    EXPECT_EQ(DIB_to_TIFF_Ex(bad, path("bad.tif").c_str(), 3, 2, 0, 1), -2);
    EXPECT_EQ(DIB_to_JPEG_memory(bad, 50, &mem, nullptr), -2);
    // A failed call leaves the caller's handle null, so there is nothing to free.
    EXPECT_EQ(mem, nullptr);
    EXPECT_EQ(DIB_to_JPEG(nullptr, 50, path("none.jpg").c_str()), -2);
    EXPECT_EQ(DIB_to_TIFF_Ex(good, path("t.tif").c_str(), 4, 2, 0, 1), -6);  // unknown Type
    EXPECT_EQ(DIB_to_JPEG(good, 50, "/nonexistent-dir/x.jpg"), -3);
    EXPECT_EQ(DIB_to_TIFF_Ex(good, "/nonexistent-dir/x.tif", 3, 2, 0, 1), -3);
    // Without a place for the handle the result could not be handed over, so the call is refused.
    EXPECT_EQ(DIB_to_JPEG_memory(good, 50, nullptr, nullptr), -5);
    // No resolution, or a nonsense one: saved without a density.
    for (int32_t ppm : {0, -7874, 2000000000}) {
        // All three formats have to accept such a DIB. The handle is set back to null after each
        // save so that a stale value can't pass for a new block.
        HGLOBAL odd = makeDib(16, 8, 8, ppm);
        ASSERT_EQ(DIB_to_JPEG_memory(odd, 50, &mem, nullptr), 1);
        GlobalFree(mem);
        mem = nullptr;
        ASSERT_EQ(DIB_to_TIFF_memory(odd, 3, 2, 0, 1, &mem, nullptr), 1);
        GlobalFree(mem);
        mem = nullptr;
        ASSERT_EQ(DIB_to_PNG_memory(odd, 5, 0, 1, &mem, nullptr), 1);
        GlobalFree(mem);
        mem = nullptr;
        GlobalFree(odd);
    }
    // A block too small for even the header.
    HGLOBAL tiny = GlobalAlloc(GHND, 8);
    EXPECT_EQ(DIB_to_PNG_memory(tiny, 5, 0, 1, &mem, nullptr), -2);
    GlobalFree(tiny);
    // A header that claims more pixels than its block holds.
    static_cast<BITMAPINFOHEADER *>(bad)->biBitCount = 8;
    // At 16 bytes a row, 5000 rows would need 80000 bytes, but the block holds only 8 rows and a
    // little spare room. The size has to be checked before any row is read.
    static_cast<BITMAPINFOHEADER *>(bad)->biHeight = 5000;
    EXPECT_EQ(DIB_to_PNG_memory(bad, 5, 0, 1, &mem, nullptr), -2);
    GlobalFree(bad);
    GlobalFree(good);
}

TEST(Edge, TiffType8PassesQuality128AndSavesAsJpegInTiff) {
    HGLOBAL dib = makeDib(40, 32, 8, 7874);
    // DIB_to_TIFF takes no quality. The comparisons show that it acts like quality 128 for Type 8,
    // that Type 11 writes the same bytes as Type 8, and that for Type 3 it matches a call with
    // quality 2.
    ASSERT_EQ(DIB_to_TIFF(dib, path("t8.tif").c_str(), 8, 0, 1), 1);
    ASSERT_EQ(DIB_to_TIFF_Ex(dib, path("t8q.tif").c_str(), 8, 128, 0, 1), 1);
    ASSERT_EQ(DIB_to_TIFF_Ex(dib, path("t11.tif").c_str(), 11, 128, 0, 1), 1);
    EXPECT_EQ(readFile(path("t8.tif")), readFile(path("t8q.tif")));
    EXPECT_EQ(readFile(path("t8.tif")), readFile(path("t11.tif")));
    ASSERT_EQ(DIB_to_TIFF(dib, path("t3.tif").c_str(), 3, 0, 1), 1);
    ASSERT_EQ(DIB_to_TIFF_Ex(dib, path("t3q.tif").c_str(), 3, 2, 0, 1), 1);
    EXPECT_EQ(readFile(path("t3.tif")), readFile(path("t3q.tif")));
    std::vector<Decoded> pages;
    ASSERT_TRUE(readTiffPages(readFile(path("t8.tif")), pages));
    EXPECT_EQ(pages[0].compression, 7);
    GlobalFree(dib);
}

TEST(Edge, FourBitType8IsWidenedByNibbleTimes17IgnoringTheTable) {
    HGLOBAL dib = makeDib(32, 16, 4, 7874);
    // A colour table that must not be consulted.
    auto *pal = static_cast<uint8_t *>(dib) + 40;
    for (int i = 0; i < 16; ++i) {
        // Entries are stored blue, green, red. Through this table nibble 15 would be blue 240 and
        // red 45, a grey of about 41 instead of 15 * 17 = 255, far outside the tolerance below.
        pal[4 * i] = uint8_t(255 - i);
        pal[4 * i + 1] = 0;
        pal[4 * i + 2] = uint8_t(i * 3);
    }
    HANDLE mem = nullptr;
    int32_t size = 0;
    ASSERT_EQ(DIB_to_TIFF_memory(dib, 8, 2, 0, 1, &mem, &size), 1);
    std::vector<Decoded> pages;
    ASSERT_TRUE(readTiffPages(globalBytes(mem, size), pages));
    GlobalFree(mem);
    const Decoded &d = pages[0];
    EXPECT_EQ(d.bitsPerSample, 8);
    EXPECT_EQ(d.channels, 1);
    int worst = 0;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            // Repeats the 4-bit pattern of makeDib, so the two have to be changed together.
            const int nibble = ((x / 4) + (y / 4)) & 15;
            worst = std::max(worst, std::abs(nibble * 17 - d.pixels[size_t(y * d.width + x)]));
        }
    EXPECT_LE(worst, 12);
    GlobalFree(dib);
}

}  // namespace

// ---- JPEG rows straight from the DIB ---------------------------------------------------

// An 8-bit grey DIB is encoded from its own rows; a 4-bit one goes through
// the widened copy.  The same grey levels give the same file either way.
TEST(JpegRows, OwnRowsAndWidenedCopyGiveTheSameBytes) {
    // The 4-bit table from makeDibWith holds the greys 17 * i, so nibble 5 and byte 85 are the
    // same grey and both DIBs show the same picture. The odd width leaves the last pixel alone in
    // its byte.
    const auto nibble = [](int x, int y) { return uint32_t((x / 3 + 2 * y) & 15); };
    HGLOBAL four = makeDibWith(61, 37, 4, 7874, nibble);
    HGLOBAL eight = makeDibWith(61, 37, 8, 7874, [&](int x, int y) { return nibble(x, y) * 17; });
    HANDLE a = nullptr, b = nullptr;
    int32_t sa = 0, sb = 0;
    ASSERT_EQ(DIB_to_JPEG_memory(four, 20, &a, &sa), 1);
    ASSERT_EQ(DIB_to_JPEG_memory(eight, 20, &b, &sb), 1);
    EXPECT_EQ(globalBytes(a, sa), globalBytes(b, sb));
    GlobalFree(a);
    GlobalFree(b);
    GlobalFree(four);
    GlobalFree(eight);
}

// Rows stored top-down (negative height) give the picture rows stored
// bottom-up give.
TEST(JpegRows, TopDownAndBottomUpGiveTheSameBytes) {
    for (int bpp : {8, 24}) {
        HGLOBAL up = makeDib(45, 29, bpp, 3937);
        auto *h = static_cast<BITMAPINFOHEADER *>(up);
        // 45 pixels take 48 bytes a row at 8 bits and 136 at 24.
        const size_t stride = (size_t(h->biWidth) * bpp + 31) / 32 * 4;
        const size_t head = 40 + (bpp == 8 ? 1024 : 0);
        HGLOBAL down = GlobalAlloc(GHND, GlobalSize(up));
        std::memcpy(down, up, head);
        static_cast<BITMAPINFOHEADER *>(down)->biHeight = -h->biHeight;
        // Row 0 of the copy is the last stored row of the source, row 28 of 29. With the sign of
        // the height turned as well, both blocks show the same picture.
        for (int y = 0; y < h->biHeight; ++y)
            std::memcpy(static_cast<uint8_t *>(down) + head + size_t(y) * stride,
                        static_cast<const uint8_t *>(up) + head + size_t(h->biHeight - 1 - y) * stride, stride);
        HANDLE a = nullptr, b = nullptr;
        int32_t sa = 0, sb = 0;
        ASSERT_EQ(DIB_to_JPEG_memory(up, 60, &a, &sa), 1);
        ASSERT_EQ(DIB_to_JPEG_memory(down, 60, &b, &sb), 1);
        EXPECT_EQ(globalBytes(a, sa), globalBytes(b, sb)) << bpp;
        GlobalFree(a);
        GlobalFree(b);
        GlobalFree(up);
        GlobalFree(down);
    }
}

// The encoder's buffer is kept from save to save: a large image, then a
// small one, then the large one again each come out whole and exact (no
// bytes of an earlier image, the same file as the first time).
TEST(JpegRows, KeptBufferServesImagesOfAnySize) {
    // The product term makes a busy pattern that compresses badly, which is what brings the file
    // over the 256 KB asked for below.
    HGLOBAL big = makeDibWith(1500, 900, 8, 7874, [](int x, int y) { return uint32_t((x * 7 + y * 13 + x * y) & 255); });
    HGLOBAL small = makeDib(20, 10, 24, 7874);
    const std::string bigFile = path("kept_big.jpg"), smallFile = path("kept_small.jpg");
    ASSERT_EQ(DIB_to_JPEG(big, 2, bigFile.c_str()), 0);
    const Bytes first = readFile(bigFile);
    ASSERT_GT(first.size(), size_t(256) << 10);  // grew the buffer past its first size
    ASSERT_EQ(DIB_to_JPEG(small, 2, smallFile.c_str()), 0);
    Decoded d;
    ASSERT_TRUE(readJpeg(readFile(smallFile), d));
    EXPECT_EQ(d.width, 20);
    EXPECT_EQ(d.height, 10);
    HANDLE mem = nullptr;
    int32_t size = 0;
    ASSERT_EQ(DIB_to_JPEG_memory(small, 2, &mem, &size), 1);
    EXPECT_EQ(globalBytes(mem, size), readFile(smallFile));
    GlobalFree(mem);
    ASSERT_EQ(DIB_to_JPEG(big, 2, bigFile.c_str()), 0);
    // After the small image the large one must give its first bytes again, so neither the shorter
    // save nor leftovers in the buffer may show.
    EXPECT_EQ(readFile(bigFile), first);
    GlobalFree(big);
    GlobalFree(small);
}

// Each thread encodes into a buffer of its own: threads saving at once get
// exactly the bytes a lone save gives.
TEST(JpegRows, ThreadsKeepTheirOwnBuffers) {
    constexpr int kThreads = 4;
    std::vector<HGLOBAL> dibs;
    std::vector<Bytes> expected;
    for (int t = 0; t < kThreads; ++t) {
        // Sizes and depths differ from thread to thread, from 300 x 120 to 411 x 153, so bytes
        // from another thread's buffer would not go unnoticed.
        dibs.push_back(makeDibWith(300 + 37 * t, 120 + 11 * t, t % 2 ? 24 : 8, 7874,
                                   [t](int x, int y) { return uint32_t((x * (t + 3) + y * 5) * 0x010101u) & 0xFFFFFFu; }));
        HANDLE mem = nullptr;
        int32_t size = 0;
        // The expected bytes are made one after another, before any thread starts.
        ASSERT_EQ(DIB_to_JPEG_memory(dibs.back(), 30, &mem, &size), 1);
        expected.push_back(globalBytes(mem, size));
        GlobalFree(mem);
    }
    // Each thread counts only in its own element, so no lock is needed. The DIBs and the expected
    // bytes are only read while the threads run.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 15; ++round) {
                HANDLE mem = nullptr;
                int32_t size = 0;
                // The bytes are looked at only if the save succeeded, as the size and block mean
                // nothing otherwise.
                if (DIB_to_JPEG_memory(dibs[size_t(t)], 30, &mem, &size) != 1 || globalBytes(mem, size) != expected[size_t(t)])
                    ++mismatches[size_t(t)];
                GlobalFree(mem);
            }
        });
    // Joining comes before the check and GlobalFree below, since a running thread may still be
    // reading its DIB.
    for (std::thread &th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(mismatches[size_t(t)], 0) << t;
        GlobalFree(dibs[size_t(t)]);
    }
}

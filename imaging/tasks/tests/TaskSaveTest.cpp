/*
 * Saves generated images as JPEG, PNG, TIFF and BMP and reads them back with libjpeg, libpng,
 * libtiff and command line tools, so the writers are not judged by their own reading code. The
 * signed tests run once for each key size. Their fixture sets a key for the whole process, which
 * the save calls then pick up; a signed image carries a block behind its pixels that a JPEG, TIFF
 * or BMP save checks before it writes. Saved files are then verified, altered by a byte or a
 * length, and verified again to see the failure codes.
 */
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "Dib.h"
#include "QxApi.h"
#include "Signature.h"
#include "Tasks.h"
#include "TasksTestSupport.h"

using namespace qx::img;

namespace {

// ---- independent readers ---------------------------------------------------------

struct JpegRead {
    bool ok = false;
    int width = 0, height = 0, components = 0;
    std::vector<uint8_t> pixels;  // top row first
    std::vector<std::vector<uint8_t>> comments;
};

// mgr has to stay the first member: libjpeg only knows a pointer to it, and JpegFail casts that
// pointer back to the whole struct to find jump.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// An error_exit handler must not return to libjpeg, and the default one ends the process. Jumping
// back to ReadJpeg turns a broken file into an ordinary failed read.
void JpegFail(j_common_ptr c) { longjmp(reinterpret_cast<JpegError *>(c->err)->jump, 1); }

JpegRead ReadJpeg(const std::string &path) {
    JpegRead out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    jpeg_decompress_struct d{};
    JpegError err{};
    d.err = jpeg_std_error(&err.mgr);
    // Replaced after jpeg_std_error, which fills in all the handlers and would overwrite it.
    err.mgr.error_exit = JpegFail;
    // Set before the first libjpeg call that can fail, since JpegFail needs a valid place to jump
    // to. A fresh result is returned there, with ok false and nothing half read in it.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        std::fclose(f);
        return JpegRead{};
    }
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    // Comment segments are dropped unless asked for before the header is read. 0xFFFF is the
    // largest length a segment can state, so none is cut short.
    jpeg_save_markers(&d, JPEG_COM, 0xFFFF);
    jpeg_read_header(&d, TRUE);
    // The marker list belongs to the decompressor and goes away with it, so the bytes are copied
    // out here.
    for (jpeg_saved_marker_ptr m = d.marker_list; m; m = m->next)
        out.comments.emplace_back(m->data, m->data + m->data_length);
    jpeg_start_decompress(&d);
    out.width = int(d.output_width), out.height = int(d.output_height), out.components = d.output_components;
    out.pixels.resize(size_t(out.width) * out.height * out.components);
    // jpeg_read_scanlines moves output_scanline on, so it serves as both the loop counter and the
    // index of the row to fill.
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &out.pixels[size_t(d.output_scanline) * out.width * out.components];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    out.ok = true;
    return out;
}

struct TiffRead {
    bool ok = false;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, compression = 0, photometric = 0;
    std::vector<std::vector<uint8_t>> rows;  // top row first
    std::string description;  // up to its first NUL, as libtiff gives it
    int pages = 0;
};

// Page counts from 0 here, while the save calls count pages from 1.
TiffRead ReadTiff(const std::string &path, int page = 0) {
    TiffRead out;
    TIFFSetWarningHandler(nullptr);
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return out;
    // TIFFOpen already stands on the first directory, so that one is counted before the first step
    // forward. The walk ends on the last page, which is why the wanted page is selected
    // afterwards.
    do
        ++out.pages;
    while (TIFFReadDirectory(t));
    TIFFSetDirectory(t, uint16_t(page));
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &out.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &out.height);
    // The tag may be left out of a bilevel file; the defaulted call then gives 1.
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &out.bits);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &out.compression);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &out.photometric);
    // The text stays the property of libtiff, so it is copied before TIFFClose.
    char *desc = nullptr;
    if (TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &desc) && desc)
        out.description = desc;
    bool ok = true;
    for (uint32_t y = 0; ok && y < out.height; ++y) {
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
        // The first row that cannot be decoded ends the loop and leaves the whole read marked as
        // failed.
        ok = TIFFReadScanline(t, row.data(), y, 0) == 1;
        out.rows.push_back(std::move(row));
    }
    TIFFClose(t);
    out.ok = ok;
    return out;
}

// Returns tightly packed 8-bit rows, top row first. On failure the result is empty and width and
// height keep the caller's values.
std::vector<uint8_t> ReadPngGrey(const std::string &path, int &width, int &height) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return {};
    // Set before PNG_IMAGE_SIZE, which works out the buffer size from the format.
    img.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr))
        return {};
    width = int(img.width), height = int(img.height);
    return px;
}

// Error output is merged in, and a nonzero exit adds a line of its own. A tool that is not
// installed therefore fails a check that expects empty output, because the shell's message lands
// in the string.
std::string RunTool(const std::string &command) {
    std::string out;
    if (FILE *p = popen((command + " 2>&1").c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        if (pclose(p) != 0)
            out += "\nexit status nonzero";
    }
    return out;
}

// Twelve bytes: the six characters of the serial, then six zeros. The zeros count, so it is
// compared with memcmp, not as a string.
const uint8_t *kInfo = reinterpret_cast<const uint8_t *>("SN0042\0\0\0\0\0\0");

// 64 bytes are enough for the longest key, 512 bits. Seeds 256 and 512 both reduce to 0 in a byte,
// so those keys start 0, 13, 26 and differ only in the length used; neither begins with three
// zeros.
std::vector<uint8_t> TestKey(int seed) {
    std::vector<uint8_t> key(64);
    for (int i = 0; i < 64; ++i)
        key[i] = uint8_t(seed + 13 * i);
    return key;
}

int32_t CheckFile(const std::string &path, const std::vector<uint8_t> &key, int bits, uint8_t info[12]) {
    return DVKCheckImageSignature(path.c_str(), key.data(), bits, info);
}

// Signing on for one test, off again afterwards.
class Signed : public ::testing::TestWithParam<int> {
protected:
    std::vector<uint8_t> key = TestKey(GetParam());
    int bits = GetParam();
    void SetUp() override { ASSERT_EQ(SigSetKey(key.data(), bits, "SN0042"), 0); }
    // GoogleTest runs this even after a failed ASSERT, which matters because the signing key is
    // shared by the whole process.
    void TearDown() override {
        const uint8_t zero[64] = {};
        SigSetKey(zero, 128, nullptr);
    }
    // A driver's image: the block behind its pixels.
    HGLOBAL SignedImage(HGLOBAL dib) {
        // Signs in place and hands back the same handle, so the call can be wrapped around an
        // image. ASSERT is not possible in a function that returns a value.
        EXPECT_EQ(SignDIBImage(dib, key.data(), bits, "SN0042"), 0);
        return dib;
    }
};

}  // namespace

// ---- unsigned saves read back by the independent readers ---------------------------

TEST(Saves, JpegQualityLimitsAndReadBack) {
    FreeDib grey(MakePattern(160, 90, 200));
    const std::string path = TempPath("q.jpg");
    EXPECT_EQ(QXSaveJPEG(nullptr, grey.h, 1, path.c_str()), -50);
    EXPECT_EQ(QXSaveJPEG(nullptr, grey.h, 256, path.c_str()), -50);
    EXPECT_EQ(QXSaveJPEG(nullptr, nullptr, 20, path.c_str()), -34);
    // Both limits, 255 and 2, are accepted. The second save replaces the first, so the file read
    // below has quality 2.
    EXPECT_EQ(QXSaveJPEG(nullptr, grey.h, 255, path.c_str()), 0);
    EXPECT_EQ(QXSaveJPEG(nullptr, grey.h, 2, path.c_str()), 0);
    const JpegRead j = ReadJpeg(path);
    ASSERT_TRUE(j.ok);
    EXPECT_EQ(j.width, 160);
    EXPECT_EQ(j.height, 90);
    EXPECT_EQ(j.components, 1);
    EXPECT_TRUE(j.comments.empty());
    int worst = 0;
    // The decoder gives the top row first and the DIB stores the bottom row first, so row y meets
    // stored row 89 - y.
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 160; ++x)
            worst = std::max(worst, std::abs(int(j.pixels[size_t(y) * 160 + x]) - int(Px(grey.h, x, 89 - y))));
    // JPEG is lossy, so a difference of up to 8 grey levels is allowed.
    EXPECT_LE(worst, 8);
    // The decoded image is thrown away, so anything left in the output is a warning or an error.
    EXPECT_EQ(RunTool("djpeg -pnm -outfile /dev/null " + path), "");
}

TEST(Saves, PngExactAndQualityLimits) {
    FreeDib grey(MakePattern(77, 33, 300));
    const std::string path = TempPath("p.png");
    EXPECT_EQ(QXSavePNG(nullptr, grey.h, 10, 0, 1, path.c_str()), -50);
    EXPECT_EQ(QXSavePNG(nullptr, nullptr, 5, 0, 1, path.c_str()), -34);
    ASSERT_EQ(QXSavePNG(nullptr, grey.h, 9, 0, 1, path.c_str()), 0);
    int w = 0, h = 0;
    const std::vector<uint8_t> px = ReadPngGrey(path, w, h);
    ASSERT_EQ(w, 77);
    ASSERT_EQ(h, 33);
    // PNG is lossless, so the levels have to be equal. The 77-pixel rows are tight in px but
    // padded to 80 bytes in the DIB, which is why Px does the addressing on that side.
    for (int y = 0; y < 33; ++y)
        for (int x = 0; x < 77; ++x)
            ASSERT_EQ(px[size_t(y) * 77 + x], Px(grey.h, x, 32 - y)) << x << "," << y;
    EXPECT_NE(RunTool("pngcheck " + path).find("OK"), std::string::npos);
    HANDLE mem = nullptr;
    int32_t size = 0;
    // The memory call accepts 10, which the file call above refuses; its first refused value is
    // 11.
    EXPECT_EQ(QXConvertToPNG(nullptr, grey.h, 10, 0, 1, &mem, &size), 0);
    EXPECT_GT(size, 8);
    EXPECT_EQ(std::memcmp(mem, "\x89PNG", 4), 0);
    GlobalFree(mem);
    EXPECT_EQ(QXConvertToPNG(nullptr, grey.h, 11, 0, 1, &mem, &size), -50);
}

TEST(Saves, TiffArgumentsInOrder) {
    FreeDib grey(MakePattern(20, 20, 200));
    const std::string path = TempPath("args.tif");
    HANDLE mem = nullptr;
    int32_t size = 0;
    // Type, quality, mode and page are unacceptable here too, so -34 shows that the image is
    // checked first.
    EXPECT_EQ(QXSaveTIFFEx(nullptr, nullptr, path.c_str(), 99, 1, 9, 0), -34);
    EXPECT_EQ(QXSaveTIFFEx(nullptr, grey.h, path.c_str(), 4, 20, 0, 1), -35);
    EXPECT_EQ(QXConvertToTIFF(nullptr, grey.h, 8, 1, 0, 1, &mem, &size), -50);
    EXPECT_EQ(QXConvertToTIFF(nullptr, grey.h, 8, 256, 0, 1, &mem, &size), -50);
    EXPECT_EQ(QXConvertToTIFF(nullptr, grey.h, 3, 4, 0, 1, &mem, &size), -36 + 36);  // any quality for Type 3
    GlobalFree(mem);
    // Quality 1 is refused for type 8 but passes for type 3, so the reply is about mode 4. The
    // next line does the same for page 0, as pages count from 1.
    EXPECT_EQ(QXConvertToTIFF(nullptr, grey.h, 3, 1, 4, 1, &mem, &size), -36);
    EXPECT_EQ(QXConvertToTIFF(nullptr, grey.h, 3, 1, 0, 0, &mem, &size), -37);
    EXPECT_EQ(QXConvertToTIFF(nullptr, nullptr, 3, 1, 0, 1, &mem, &size), -34);
    EXPECT_EQ(QXConvertToJPEG(nullptr, grey.h, 1, &mem, &size), -50);
}

TEST(Saves, TiffUncompressedExactAndG4SameBits) {
    FreeDib grey(MakePattern(101, 47, 200));
    const std::string plain = TempPath("plain.tif");
    ASSERT_EQ(QXSaveTIFFEx(nullptr, grey.h, plain.c_str(), 3, 2, 0, 1), 0);
    const TiffRead t = ReadTiff(plain);
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.width, 101u);
    ASSERT_EQ(t.height, 47u);
    EXPECT_EQ(t.bits, 8);
    for (int y = 0; y < 47; ++y)
        for (int x = 0; x < 101; ++x)
            ASSERT_EQ(t.rows[size_t(y)][size_t(x)], Px(grey.h, x, 46 - y));
    const std::string info = RunTool("tiffinfo " + plain);
    EXPECT_NE(info.find("Image Width: 101 Image Length: 47"), std::string::npos) << info;
    // The missing first letter lets the search match both Error and error.
    EXPECT_EQ(info.find("rror"), std::string::npos) << info;

    HANDLE bw = nullptr;
    ASSERT_EQ(QXConvertImageToBW(nullptr, 6, grey.h, &bw, 4, 0.0f), 0);
    FreeDib bitonal(bw);
    const std::string g4 = TempPath("g4.tif");
    ASSERT_EQ(QXSaveTIFF(nullptr, bw, g4.c_str(), 25, 0, 1), 0);
    const TiffRead b = ReadTiff(g4);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(b.bits, 1);
    for (int y = 0; y < 47; ++y)
        for (int x = 0; x < 101; ++x) {
            // 1-bit rows hold the leftmost pixel in the top bit.
            const bool set = (b.rows[size_t(y)][size_t(x) >> 3] >> (7 - (x & 7))) & 1;
            // The photometric tag decides what a set bit means: black when 0 is white, otherwise
            // white. Comparing colours instead of raw bits keeps the check valid for either
            // choice.
            const bool white = b.photometric == PHOTOMETRIC_MINISWHITE ? !set : set;
            ASSERT_EQ(white, BitWhite(bw, x, 46 - y)) << x << "," << y;
        }
}

// ---- signed saves ---------------------------------------------------------------------

TEST_P(Signed, DibAndBmpRoundTrip) {
    FreeDib grey(SignedImage(MakePattern(90, 40, 200)));
    EXPECT_EQ(CheckDIBSignature(grey.h, key.data(), bits, 0), 0);
    const std::string path = TempPath("signed.bmp");
    ASSERT_EQ(QXSaveDIB(nullptr, grey.h, path.c_str()), 0);
    uint8_t info[12];
    EXPECT_EQ(CheckFile(path, key, bits, info), 0);
    EXPECT_EQ(std::memcmp(info, kInfo, 12), 0);
    // One pixel of the file changed.
    std::vector<uint8_t> file = ReadFile(path);
    // 14 bytes of file header, then 1064 of DIB header and palette (40 + 256 x 4). Rows of 90
    // pixels are padded to 92, and 500 = 5 x 92 + 40, so the byte is pixel 40 of stored row 5 and
    // not padding.
    file[14 + 1064 + 500] ^= 1;
    WriteFile(path, file);
    EXPECT_EQ(CheckFile(path, key, bits, info), -402);
    // One pixel of the image changed: every signed save refuses it.
    Px(grey.h, 3, 3) ^= 1;
    EXPECT_EQ(CheckDIBSignature(grey.h, key.data(), bits, 0), -402);
    EXPECT_EQ(QXSaveDIB(nullptr, grey.h, path.c_str()), -402);
    EXPECT_EQ(QXSaveJPEG(nullptr, grey.h, 20, TempPath("x.jpg").c_str()), -402);
    EXPECT_EQ(QXSaveTIFFEx(nullptr, grey.h, TempPath("x.tif").c_str(), 3, 2, 0, 1), -402);
    // PNG files are not signed and not checked.
    EXPECT_EQ(QXSavePNG(nullptr, grey.h, 6, 0, 1, TempPath("x.png").c_str()), 0);
}

// Hosts switch signing off with a key whose first three bytes are zero,
// whatever follows them; unsigned images then save without a check.
TEST_P(Signed, KeyWithThreeLeadingZerosSwitchesSigningOff) {
    FreeDib grey(MakePattern(60, 30, 200));  // no block behind its pixels
    // With a key set, an image that was never signed is refused just like a changed one.
    ASSERT_EQ(QXSaveDIB(nullptr, grey.h, TempPath("on.bmp").c_str()), -402);
    std::vector<uint8_t> off = key;
    off[0] = off[1] = off[2] = 0;
    ASSERT_EQ(QXSetSignatureKey(0, 0, off.data(), bits, 0), 0);
    EXPECT_FALSE(SigningSnapshot().on);
    EXPECT_EQ(QXSaveDIB(nullptr, grey.h, TempPath("off.bmp").c_str()), 0);
    EXPECT_EQ(QXSaveJPEG(nullptr, grey.h, 20, TempPath("off.jpg").c_str()), 0);
    EXPECT_EQ(QXSaveTIFFEx(nullptr, grey.h, TempPath("off.tif").c_str(), 3, 2, 0, 1), 0);
    // Two leading zeros are still a key.
    off[2] = 1;
    ASSERT_EQ(QXSetSignatureKey(0, 0, off.data(), bits, 0), 0);
    EXPECT_TRUE(SigningSnapshot().on);
    EXPECT_EQ(QXSaveJPEG(nullptr, grey.h, 20, TempPath("on.jpg").c_str()), -402);
}

// A DIB whose header leaves biSizeImage at 0 (valid for uncompressed rows)
// is saved with the header it was signed with, so the file still verifies.
TEST_P(Signed, DibWithoutImageSizeKeepsItsHeaderAndVerifies) {
    FreeDib grey(MakePattern(90, 40, 200));
    // Cleared before signing, because the header is part of what the signature covers.
    DibHeader(grey.h)->biSizeImage = 0;
    ASSERT_EQ(SignDIBImage(grey.h, key.data(), bits, "SN0042"), 0);
    const std::string path = TempPath("size0.bmp");
    ASSERT_EQ(QXSaveDIB(nullptr, grey.h, path.c_str()), 0);
    const std::vector<uint8_t> file = ReadFile(path);
    // 90 pixels pad to 92 bytes, so 40 rows take 3680. With both headers, the palette and the
    // 32-byte block behind the pixels the file is 4790 bytes.
    ASSERT_EQ(file.size(), 14u + 1064u + 92u * 40u + 32u);
    EXPECT_EQ(std::memcmp(file.data() + 14, grey.h, 40), 0) << "the header as stored, biSizeImage 0";
    uint8_t info[12];
    EXPECT_EQ(CheckFile(path, key, bits, info), 0);
    EXPECT_EQ(CheckDIBSignature(grey.h, key.data(), bits, 0), 0) << "the image itself is left as it was";
}

TEST_P(Signed, JpegRoundTripCommentAndTamper) {
    FreeDib grey(SignedImage(MakePattern(120, 64, 200)));
    const std::string path = TempPath("signed.jpg");
    ASSERT_EQ(QXSaveJPEG(nullptr, grey.h, 20, path.c_str()), 0);
    const JpegRead j = ReadJpeg(path);
    ASSERT_TRUE(j.ok);
    ASSERT_EQ(j.comments.size(), 1u);
    ASSERT_EQ(j.comments[0].size(), 32u);
    // The first 16 bytes are the prefix and serial filled up with zeros. The other 16 depend on
    // the key and the content and are checked through CheckFile.
    EXPECT_EQ(std::memcmp(j.comments[0].data(), "DVK_SN0042\0\0\0\0\0\0", 16), 0);
    uint8_t info[12];
    EXPECT_EQ(CheckFile(path, key, bits, info), 0);
    EXPECT_EQ(std::memcmp(info, kInfo, 12), 0);
    // The file less its comment segment is the memory encoding, byte for byte.
    HANDLE mem = nullptr;
    int32_t size = 0;
    ASSERT_EQ(QXConvertToJPEG(nullptr, grey.h, 20, &mem, &size), 0);
    std::vector<uint8_t> file = ReadFile(path);
    // A comment segment costs 2 marker bytes, 2 length bytes and the 32-byte block, 36 in all. The
    // memory encoding has none.
    ASSERT_EQ(file.size(), size_t(size) + 36);
    // CheckSignatureBuffer works in place: it takes the segment out of the buffer and lowers len
    // to what remains. The copy keeps file whole for the change below.
    std::vector<uint8_t> cut = file;
    size_t len = cut.size();
    EXPECT_EQ(CheckSignatureBuffer(cut.data(), &len, key.data(), bits, nullptr), 0);
    EXPECT_EQ(len, size_t(size));
    EXPECT_EQ(std::memcmp(cut.data(), mem, len), 0);
    GlobalFree(mem);
    // A byte of the coded pixels changed.
    file[file.size() - 40] ^= 0x10;
    WriteFile(path, file);
    EXPECT_EQ(CheckFile(path, key, bits, info), -402);
}

TEST_P(Signed, TiffRoundTripsAllTypesAndPages) {
    FreeDib grey(SignedImage(MakePattern(96, 50, 200)));
    uint8_t info[12];
    for (int type : {3, 8, 29}) {
        const std::string path = TempPath("signed" + std::to_string(type) + ".tif");
        ASSERT_EQ(QXSaveTIFFEx(nullptr, grey.h, path.c_str(), type, 20, 0, 1), 0) << type;
        EXPECT_EQ(CheckFile(path, key, bits, info), 0) << type;
        EXPECT_EQ(std::memcmp(info, kInfo, 12), 0);
        const TiffRead t = ReadTiff(path);
        ASSERT_TRUE(t.ok) << type;
        EXPECT_EQ(t.description, "DVK_SN0042");
        EXPECT_EQ(RunTool("tiffinfo " + path).find("rror"), std::string::npos);
    }
    // The plain type keeps its pixels exactly; one changed pixel byte fails.
    const std::string plain = TempPath("signed3.tif");
    const TiffRead t = ReadTiff(plain);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 96; ++x)
            ASSERT_EQ(t.rows[size_t(y)][size_t(x)], Px(grey.h, x, 49 - y));
    std::vector<uint8_t> file = ReadFile(plain);
    file[file.size() - 100] ^= 4;
    WriteFile(TempPath("tampered.tif"), file);
    EXPECT_EQ(CheckFile(TempPath("tampered.tif"), key, bits, info), -402);

    // Pages appended and inserted: the whole file stays signed.
    const std::string multi = TempPath("multi" + std::to_string(bits) + ".tif");
    HANDLE bw = nullptr;
    ASSERT_EQ(QXConvertImageToBW(nullptr, 6, grey.h, &bw, 4, 0.0f), 0);
    // The image behind each page needs a valid block of its own before it can be saved, so the
    // converted one is signed as well.
    FreeDib bitonal(SignedImage(bw));
    ASSERT_EQ(QXSaveTIFFEx(nullptr, grey.h, multi.c_str(), 3, 2, 1, 1), 0);
    ASSERT_EQ(QXSaveTIFFEx(nullptr, bw, multi.c_str(), 25, 2, 1, 2), 0);
    // Mode 2 puts the page in front of page 1, which makes the order G4, grey, G4. That is why
    // pages 0 and 2 are both expected to be G4 below.
    ASSERT_EQ(QXSaveTIFFEx(nullptr, bw, multi.c_str(), 25, 2, 2, 1), 0);
    EXPECT_EQ(CheckFile(multi, key, bits, info), 0);
    const TiffRead first = ReadTiff(multi, 0);
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.pages, 3);
    EXPECT_EQ(first.compression, COMPRESSION_CCITTFAX4);
    const TiffRead last = ReadTiff(multi, 2);
    ASSERT_TRUE(last.ok);
    EXPECT_EQ(last.compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(RunTool("tiffinfo " + multi).find("rror"), std::string::npos);
}

TEST_P(Signed, FilesWithoutBlockOrMalformed) {
    FreeDib grey(SignedImage(MakePattern(64, 40, 200)));
    uint8_t info[12];
    const std::string jpg = TempPath("m.jpg"), tif = TempPath("m.tif"), bmp = TempPath("m.bmp");
    ASSERT_EQ(QXSaveJPEG(nullptr, grey.h, 20, jpg.c_str()), 0);
    ASSERT_EQ(QXSaveTIFFEx(nullptr, grey.h, tif.c_str(), 3, 2, 0, 1), 0);
    ASSERT_EQ(QXSaveDIB(nullptr, grey.h, bmp.c_str()), 0);
    const std::vector<uint8_t> j = ReadFile(jpg), t = ReadFile(tif), b = ReadFile(bmp);
    const std::string bad = TempPath("bad");

    // Truncated files.
    for (const auto *f : {&j, &t, &b})
        for (size_t keep : {size_t(0), size_t(3), size_t(9), size_t(40), f->size() / 2, f->size() - 1}) {
            WriteFile(bad, std::vector<uint8_t>(f->begin(), f->begin() + long(keep)));
            // Only a nonzero reply is asked for, since the code depends on which part of the file
            // the cut removes.
            EXPECT_NE(CheckFile(bad, key, bits, info), 0) << keep;
        }
    // Lying lengths and offsets.
    std::vector<uint8_t> x = b;
    // Bytes 2 to 5 hold the file size, low byte first, so it now claims at least 0xFFFFFF, over 16
    // million bytes.
    x[2] = x[3] = x[4] = 0xFF;  // BMP size beyond the file
    WriteFile(bad, x);
    EXPECT_EQ(CheckFile(bad, key, bits, info), -402);
    x = t;
    x[4] = x[5] = x[6] = 0xF0;  // first directory beyond the file
    WriteFile(bad, x);
    EXPECT_EQ(CheckFile(bad, key, bits, info), -403);
    x = t;
    // The first directory follows the 8-byte file header directly, so these two bytes are its
    // entry count, now 65535.
    x[8] = x[9] = 0xFF;  // entry count beyond the file
    WriteFile(bad, x);
    EXPECT_EQ(CheckFile(bad, key, bits, info), -403);
    x = j;
    // The length counts its own 2 bytes and the 32-byte block, 34 or 0x0022. Setting the high byte
    // makes it 0xFF22, or 65314.
    for (size_t i = 0; i + 8 < x.size(); ++i)
        if (x[i] == 0xFF && x[i + 1] == 0xFE) {
            x[i + 2] = 0xFF;  // comment longer than the file
            break;
        }
    WriteFile(bad, x);
    EXPECT_NE(CheckFile(bad, key, bits, info), 0);
    // Files that never carried a block.
    const uint8_t zero[64] = {};
    SigSetKey(zero, 128, nullptr);
    const std::string plainJpg = TempPath("plain.jpg"), plainTif = TempPath("plain2.tif");
    ASSERT_EQ(QXSaveJPEG(nullptr, grey.h, 20, plainJpg.c_str()), 0);
    ASSERT_EQ(QXSaveTIFFEx(nullptr, grey.h, plainTif.c_str(), 3, 2, 0, 1), 0);
    // -403 means no block was found in the file, as opposed to -402 for one that does not match. A
    // file that cannot be opened gives -63.
    EXPECT_EQ(CheckFile(plainJpg, key, bits, info), -403);
    EXPECT_EQ(CheckFile(plainTif, key, bits, info), -403);
    EXPECT_EQ(CheckFile(TempPath("missing.tif"), key, bits, info), -63);
}

TEST_P(Signed, TiffOntoUnsignedOrForeignFiles) {
    FreeDib grey(SignedImage(MakePattern(48, 30, 200)));
    uint8_t info[12];
    // A page signed behind an unsigned first page written by the library.
    const std::string mixed = TempPath("mixed" + std::to_string(bits) + ".tif");
    const uint8_t zero[64] = {};
    SigSetKey(zero, 128, nullptr);
    ASSERT_EQ(QXSaveTIFFEx(nullptr, grey.h, mixed.c_str(), 3, 2, 0, 1), 0);
    ASSERT_EQ(SigSetKey(key.data(), bits, "SN0042"), 0);
    // The key is set again before this save, so only the second page is written with signing on,
    // yet the file as a whole has to verify.
    ASSERT_EQ(QXSaveTIFFEx(nullptr, grey.h, mixed.c_str(), 29, 2, 1, 1), 0);
    EXPECT_EQ(CheckFile(mixed, key, bits, info), 0);
    EXPECT_EQ(ReadTiff(mixed, 1).pages, 2);
    // A file that is no TIFF is neither extended nor replaced.
    const std::string foreign = TempPath("foreign.tif");
    // The first four bytes are a correct little-endian TIFF header, but the directory offset is
    // 0x7FFFFFFF in an 11-byte file. A check of the leading bytes alone would accept it.
    const std::vector<uint8_t> junk = {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
    WriteFile(foreign, junk);
    for (int mode : {1, 2, 3})
        EXPECT_EQ(QXSaveTIFFEx(nullptr, grey.h, foreign.c_str(), 3, 2, mode, 1), -19) << mode;
    EXPECT_EQ(ReadFile(foreign), junk);
    // Replacing the only page keeps one page, signed.
    ASSERT_EQ(QXSaveTIFFEx(nullptr, grey.h, mixed.c_str(), 3, 2, 3, 1), 0);
    EXPECT_EQ(CheckFile(mixed, key, bits, info), 0);
    EXPECT_EQ(ReadTiff(mixed).pages, 2);
}

// The value is both the key length in bits and the seed for TestKey.
INSTANTIATE_TEST_SUITE_P(Keys, Signed, ::testing::Values(128, 256, 512));

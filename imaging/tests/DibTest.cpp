// DIB layout, header builders, DVKImageSize, .bmp files and trace dumps.
#include "ImagingTestUtil.h"
#include "QxReadOnlyFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace qx::img;
using namespace qx::img::test;

namespace {

// A private folder for the test's files, removed when the program ends.
struct TempFolder {
    // Stays empty if the folder could not be made; the destructor then runs no removal.
    std::string path;
    TempFolder() {
        // mkdtemp writes the chosen name over the six X characters, so it needs a writable array.
        // The path is copied out before the array goes out of scope.
        char templ[] = "/tmp/qx_imaging_XXXXXX";
        const char *d = mkdtemp(templ);
        path = d != nullptr ? d : "";
    }
    ~TempFolder() {
        if (!path.empty()) {
            const std::string cmd = "rm -rf '" + path + "'";
            (void)std::system(cmd.c_str());
        }
    }
};

std::string TempPath(const std::string &name) {
    // The folder is made at the first call and shared by all tests in the program. It is removed
    // with its contents when statics are destroyed, so file names must differ between tests that
    // need their own files.
    static TempFolder folder;
    return folder.path + "/" + name;
}

// A file that cannot be opened gives an empty vector, which the callers notice by its size.
std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    // Truncating matters because tests write the same name repeatedly: a shorter file must not
    // keep the tail of the longer one before it. The stream closes on return, so the bytes are in
    // the file before a loader opens it.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies bytes because the file header has fields at offsets 2, 6 and 10, which are not aligned
// for a 32-bit read. The value comes in the byte order of the machine, which must be little-endian
// to match the file. The vector must reach at least to at + 4.
uint32_t Le32(const std::vector<uint8_t> &b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Overwrites four bytes in place and does not grow the vector, so at + 4 must lie within it.
void PutLe32(std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// The file as netpbm reads it, in plain form: magic, width, height, maxval
// and the samples, top row first.
struct Pnm {
    std::string magic;
    // A bitmap (P1) has no maxval in its header, so 1 remains for it. Width and height stay 0 when
    // nothing could be read.
    int width = 0, height = 0, maxval = 1;
    std::vector<int> samples;
};

// Lets the netpbm tools decode the file and parses their text, so the check does not depend on the
// code under test. If a tool is missing or refuses the file, the text is empty and the result
// keeps width 0, which fails the size assertions of the callers.
Pnm ReadWithNetpbm(const std::string &bmp) {
    Pnm p;
    const std::string cmd = "bmptopnm '" + bmp + "' 2>/dev/null | pnmtoplainpnm 2>/dev/null";
    FILE *pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) {
        return p;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
        text.append(buf, n);
    }
    pclose(pipe);
    std::istringstream in(text);
    in >> p.magic >> p.width >> p.height;
    if (p.magic != "P1") {
        in >> p.maxval;
    }
    if (p.magic == "P1") {
        // Plain bitmaps may print their digits without spaces between them. Reading characters
        // takes 0110 as four samples, where reading integers would take it as one number.
        for (char ch; in >> ch;) {
            p.samples.push_back(ch - '0');
        }
    } else {
        for (int v; in >> v;) {
            p.samples.push_back(v);
        }
    }
    return p;
}

}  // namespace

// ---- layout -------------------------------------------------------------------

TEST(DibLayout, StridesAndHeaderSizes) {
    // Rows are padded to 4 bytes: 33 pixels at 1 bit need 5 bytes and take 8, and 5 pixels at 24
    // bits need 15 and take 16. An empty row takes 0.
    struct Case {
        int32_t bits, width, stride;
    } cases[] = {
        {24, 1, 4}, {1, 33, 8}, {4, 7, 4}, {1, 32, 4}, {4, 8, 4}, {4, 9, 8},
        {8, 5, 8},  {8, 4, 4},  {24, 5, 16}, {32, 3, 12}, {8, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DibStride(c.bits, c.width), c.stride) << c.bits << " bits, width " << c.width;
    }
    // An unsupported depth and a negative width give -1, which differs from the valid stride 0 of
    // an empty row.
    EXPECT_EQ(DibStride(2, 10), -1);
    EXPECT_EQ(DibStride(8, -1), -1);
    // 40 bytes of header plus 4 per palette entry: 2 entries make 48, 16 make 104 and 256 make
    // 1064. 24 bits have no palette.
    EXPECT_EQ(DibHeaderBytes(1), 48u);
    EXPECT_EQ(DibHeaderBytes(4), 104u);
    EXPECT_EQ(DibHeaderBytes(8), 1064u);
    EXPECT_EQ(DibHeaderBytes(24), 40u);
}

TEST(DibLayout, BuildersWriteResolutionFromTheirTable) {
    using Builder = void (*)(void *, int32_t, int32_t, int32_t);
    // Put into both resolution fields before each build. If it is still there afterwards, the
    // builder did not write them, which is what happens for a dpi value outside its table.
    constexpr int32_t kUntouched = 12345;
    struct Case {
        const char *name;
        Builder build;
        int32_t bits, dpi, ppm;
    } cases[] = {
        {"BW", BuildDIBHeaderBW, 1, 100, 3937},          {"BW", BuildDIBHeaderBW, 1, 200, 7874},
        {"BW", BuildDIBHeaderBW, 1, 300, 11811},         {"BW", BuildDIBHeaderBW, 1, 120, kUntouched},
        {"BW", BuildDIBHeaderBW, 1, 240, kUntouched},    {"BW", BuildDIBHeaderBW, 1, 254, kUntouched},
        {"Color", BuildDIBHeaderColor, 24, 100, 3937},   {"Color", BuildDIBHeaderColor, 24, 200, 7874},
        {"Color", BuildDIBHeaderColor, 24, 300, 11811},  {"Color", BuildDIBHeaderColor, 24, 120, kUntouched},
        {"16", BuildDIBHeader16Gray, 4, 100, 3937},      {"16", BuildDIBHeader16Gray, 4, 120, 4724},
        {"16", BuildDIBHeader16Gray, 4, 200, 7874},      {"16", BuildDIBHeader16Gray, 4, 240, 9449},
        {"16", BuildDIBHeader16Gray, 4, 300, 11811},     {"16", BuildDIBHeader16Gray, 4, 254, kUntouched},
        {"256", BuildDIBHeader256Gray, 8, 100, 3937},    {"256", BuildDIBHeader256Gray, 8, 120, 4724},
        {"256", BuildDIBHeader256Gray, 8, 200, 7874},    {"256", BuildDIBHeader256Gray, 8, 240, 9449},
        {"256", BuildDIBHeader256Gray, 8, 254, 10000},   {"256", BuildDIBHeader256Gray, 8, 300, 11811},
        {"256", BuildDIBHeader256Gray, 8, 0, kUntouched}, {"256", BuildDIBHeader256Gray, 8, 150, kUntouched},
    };
    for (const Case &c : cases) {
        // Room for the largest header, 1064 bytes at 8 bits, and some bytes behind it. The filler
        // shows whether a builder of a smaller depth writes beyond its own palette.
        std::vector<uint8_t> block(1064 + 64, 0xEE);
        auto *h = reinterpret_cast<BITMAPINFOHEADER *>(block.data());
        h->biXPelsPerMeter = kUntouched;
        h->biYPelsPerMeter = kUntouched;
        c.build(block.data(), 10, 3, c.dpi);
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.dpi) + " dpi");
        EXPECT_EQ(h->biXPelsPerMeter, c.ppm);
        EXPECT_EQ(h->biYPelsPerMeter, c.ppm);
        EXPECT_EQ(h->biSize, 40u);
        EXPECT_EQ(h->biWidth, 10);
        EXPECT_EQ(h->biHeight, 3);
        EXPECT_EQ(h->biPlanes, 1);
        EXPECT_EQ(h->biBitCount, c.bits);
        EXPECT_EQ(h->biCompression, 0u);
        // The size covers padded rows: 10 pixels at 24 bits take 30 bytes, padded to 32, so 3 rows
        // give 96.
        EXPECT_EQ(h->biSizeImage, static_cast<DWORD>(DibStride(c.bits, 10) * 3));
        EXPECT_EQ(h->biClrUsed, 0u);
        EXPECT_EQ(h->biClrImportant, 0u);
        // The rows behind the palette are left alone.
        EXPECT_EQ(block[DibHeaderBytes(c.bits)], 0xEE);
    }
}

// One block serves all three builders in turn, from the smallest palette to the largest, so each
// must overwrite what the one before left. The reserved bytes have to be set to 0 too, over the
// filler.
TEST(DibLayout, Palettes) {
    std::vector<uint8_t> block(1064, 0xEE);
    const auto *pal = reinterpret_cast<const RGBQUAD *>(block.data() + 40);
    BuildDIBHeaderBW(block.data(), 1, 1, 200);
    EXPECT_EQ(pal[0].rgbBlue, 0);
    EXPECT_EQ(pal[0].rgbRed, 0);
    EXPECT_EQ(pal[1].rgbGreen, 255);
    EXPECT_EQ(pal[1].rgbReserved, 0);
    BuildDIBHeader16Gray(block.data(), 1, 1, 200);
    for (int k = 0; k < 16; ++k) {
        // Steps of 17 spread 16 greys over the full range, from 0 to 17 * 15 = 255.
        EXPECT_EQ(pal[k].rgbBlue, 17 * k);
        EXPECT_EQ(pal[k].rgbGreen, 17 * k);
        EXPECT_EQ(pal[k].rgbRed, 17 * k);
        EXPECT_EQ(pal[k].rgbReserved, 0);
    }
    BuildDIBHeader256Gray(block.data(), 1, 1, 200);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(pal[i].rgbRed, i);
    }
}

TEST(DibLayout, ViewRefusesBadHeadersAndShortBlocks) {
    Block img = Uniform(8, 10, 10, 200, 1);
    EXPECT_TRUE(DibViewOf(img.get()));
    EXPECT_FALSE(DibViewOf(nullptr));
    // 10 pixels take 12 bytes per row, so this height claims 1,200,000 bytes in a block made for
    // 120. The view has to check the header against the size of the block itself.
    DibHeader(img.get())->biHeight = 100000;  // far more rows than the block holds
    EXPECT_FALSE(DibViewOf(img.get()));
    // The height is put back first, so the next refusal can come from the bit count alone.
    DibHeader(img.get())->biHeight = 10;
    DibHeader(img.get())->biBitCount = 7;
    EXPECT_FALSE(DibViewOf(img.get()));
}

// ---- DVKImageSize ------------------------------------------------------------------

TEST(DVKImageSize, HeaderPalettePlusPixels) {
    LONG size = -1;
    Block grey = Uniform(8, 100, 10, 200, 0);
    EXPECT_EQ(DVKImageSize(grey.get(), &size), 0);
    // 40 for the header, 1024 for the palette and 10 rows of 100 bytes.
    EXPECT_EQ(size, 2064);
    struct Case {
        int32_t bits;
        LONG expected;
    } cases[] = {{1, 48 + 4 * 10}, {4, 104 + 4 * 10}, {24, 40 + 12 * 10}};
    // Three pixels fill a 4-byte row at 1 and at 4 bits, and 9 bytes padded to 12 at 24 bits.
    for (const Case &c : cases) {
        Block img = Uniform(c.bits, 3, 10, 200, 0);
        EXPECT_EQ(DVKImageSize(img.get(), &size), 0);
        EXPECT_EQ(size, c.expected) << c.bits;
    }
}

TEST(DVKImageSize, Errors) {
    LONG size = 7;
    // With both pointers null the image is reported, so it is checked before the size pointer;
    // -121 appears once the image is valid.
    EXPECT_EQ(DVKImageSize(nullptr, nullptr), -34);
    EXPECT_EQ(DVKImageSize(nullptr, &size), -34);
    Block img = Uniform(8, 4, 4, 200, 0);
    EXPECT_EQ(DVKImageSize(img.get(), nullptr), -121);
    // A depth of 32 is not an error here: the call returns 0 and sets the size to 0, so a caller
    // has to look at the size as well.
    DibHeader(img.get())->biBitCount = 32;
    EXPECT_EQ(DVKImageSize(img.get(), &size), 0);
    EXPECT_EQ(size, 0);
}

// ---- SaveDIBimage ------------------------------------------------------------------

TEST(SaveDIBimage, FileLayout) {
    // The rows start after the 14-byte file header and the memory header with its palette: 14 + 48
    // = 62, 14 + 104 = 118, 14 + 1064 = 1078 and 14 + 40 = 54.
    struct Case {
        int32_t bits;
        uint32_t offBits;
    } cases[] = {{1, 62}, {4, 118}, {8, 1078}, {24, 54}};
    for (const Case &c : cases) {
        Block img = Uniform(c.bits, 13, 5, 300, 1);
        const std::string path = TempPath("layout" + std::to_string(c.bits) + ".bmp");
        ASSERT_EQ(SaveDIBimage(img.get(), path.c_str()), 1);
        const std::vector<uint8_t> file = ReadFile(path);
        const uint32_t sizeImage = Header(img.get()).biSizeImage;
        ASSERT_EQ(file.size(), c.offBits + sizeImage) << c.bits;
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        EXPECT_EQ(Le32(file, 2), file.size());
        EXPECT_EQ(Le32(file, 6), 0u);
        EXPECT_EQ(Le32(file, 10), c.offBits);
        // From byte 14 on, the file is the memory block unchanged, row padding included.
        EXPECT_EQ(std::memcmp(file.data() + 14, img.get(), file.size() - 14), 0);
    }
}

TEST(SaveDIBimage, IndependentReaderSeesTheSamePixels) {
    // 37 pixels leave padding at every depth tested: 5 bytes in 8, 19 in 20, 37 in 40 and 111 in
    // 112. A reader with the wrong stride would see the rows drift.
    const int32_t w = 37, h = 11;
    for (int32_t bits : {1, 4, 8, 24}) {
        SCOPED_TRACE(bits);
        const auto value = [bits](int32_t x, int32_t y) {
            switch (bits) {
            case 1: return (x + 2 * y) % 3 == 0 ? 1 : 0;
            case 4: return (x + y) % 16;
            case 8: return (7 * x + 13 * y) % 256;
            // Staying below 250 leaves room for green and red, which are 1 and 2 higher, so the
            // comparisons below need no wrap at 256.
            default: return (5 * x + 11 * y) % 250;
            }
        };
        Block img = MakeImage(bits, w, h, 200, value);
        const std::string path = TempPath("netpbm" + std::to_string(bits) + ".bmp");
        ASSERT_EQ(SaveDIBimage(img.get(), path.c_str()), 1);
        const Pnm p = ReadWithNetpbm(path);
        ASSERT_EQ(p.width, w);
        ASSERT_EQ(p.height, h);
        // A colour file (P3) lists red, green and blue for each pixel; bitmaps and grey maps list
        // one sample.
        const size_t channels = p.magic == "P3" ? 3 : 1;
        ASSERT_EQ(p.samples.size(), channels * w * h) << p.magic;
        for (int32_t row = 0; row < h; ++row) {
            const int32_t y = h - 1 - row;  // netpbm lists the top row first
            for (int32_t x = 0; x < w; ++x) {
                const size_t at = channels * (static_cast<size_t>(row) * w + x);
                const int v = value(x, y);
                switch (bits) {
                case 1: ASSERT_EQ(p.samples[at], v == 1 ? 0 : 1) << x << "," << y; break;  // PBM 1 is black
                // Scaling to 255 makes the check independent of the maxval netpbm picks: index 3
                // is sample 3 of 15 or 51 of 255, and both give 51 = 17 * 3.
                case 4: ASSERT_EQ(p.samples[at] * 255 / p.maxval, 17 * v) << x << "," << y; break;
                case 8: ASSERT_EQ(p.samples[at] * 255 / p.maxval, v) << x << "," << y; break;
                default:
                    ASSERT_EQ(p.samples[at], v + 2) << x << "," << y;  // red
                    ASSERT_EQ(p.samples[at + 1], v + 1);
                    ASSERT_EQ(p.samples[at + 2], v);
                    break;
                }
            }
        }
    }
}

// Success is 1 and failure 0 here, unlike the loader, where 0 means success.
TEST(SaveDIBimage, Failures) {
    Block img = Uniform(8, 4, 4, 200, 0);
    EXPECT_EQ(SaveDIBimage(nullptr, TempPath("x.bmp").c_str()), 0);
    EXPECT_EQ(SaveDIBimage(img.get(), nullptr), 0);
    EXPECT_EQ(SaveDIBimage(img.get(), "/nonexistent-folder/x.bmp"), 0);
}

// ---- DVKLoadDIBimage ----------------------------------------------------------------

TEST(DVKLoadDIBimage, RoundTrip) {
    for (int32_t bits : {1, 4, 8, 24}) {
        Block img = MakeImage(bits, 29, 7, 300, [bits](int32_t x, int32_t y) {
            return (x * 3 + y) % (bits == 1 ? 2 : bits == 4 ? 16 : 256);
        });
        const std::string path = TempPath("round" + std::to_string(bits) + ".bmp");
        ASSERT_EQ(SaveDIBimage(img.get(), path.c_str()), 1);
        // Header, palette and padded rows together, so the comparison covers the whole image and
        // not just its pixels.
        const size_t bytes = DibHeaderBytes(bits) + Header(img.get()).biSizeImage;
        // Loading needs no write access, whoever loads.
        const void *expected = img.get();
        EXPECT_EQ(qxtest::WithReadOnlyFile(path, [&](const char *name) {
                      HANDLE loaded = nullptr;
                      // The order of the conditions matters: memcmp runs only after the load has
                      // succeeded and returned a block.
                      const bool same = DVKLoadDIBimage(name, &loaded) == 0 && loaded != nullptr &&
                                        std::memcmp(loaded, expected, bytes) == 0;
                      return same;
                  }),
                  0)
            << bits;
    }
}

TEST(DVKLoadDIBimage, ReadsFilesWrittenByAnotherProgram) {
    // ImageMagick's palette BMPs: 4 bits for few greys, 8 bits for more.
    struct Case {
        const char *size;
        int32_t bits;
    } cases[] = {{"9x5", 4}, {"5x60", 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = TempPath("magick.bmp");
        const std::string cmd = std::string("convert -size ") + c.size +
                                " gradient:white-black -type Palette -depth 8 -compress None BMP3:'" + path +
                                "' 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) {
            // This leaves the whole test, so the run-length part below, which needs the same
            // program, is skipped too.
            GTEST_SKIP() << "ImageMagick not available";
        }
        HANDLE loaded = nullptr;
        ASSERT_EQ(DVKLoadDIBimage(path.c_str(), &loaded), 0);
        // The block gets its owner before the assertions, because a failing ASSERT returns from
        // the test at once.
        Block owner(loaded);
        const Pnm p = ReadWithNetpbm(path);
        ASSERT_EQ(Header(loaded).biWidth, p.width);
        ASSERT_EQ(Header(loaded).biHeight, p.height);
        ASSERT_EQ(Header(loaded).biBitCount, c.bits);
        EXPECT_EQ(Header(loaded).biSize, 40u);
        // The palette in memory has its full length for the depth, which a biClrUsed of 0 stands
        // for.
        EXPECT_EQ(Header(loaded).biClrUsed, 0u);
        ASSERT_TRUE(DibViewOf(loaded));
        const auto *pal = reinterpret_cast<const RGBQUAD *>(static_cast<uint8_t *>(loaded) + 40);
        for (int32_t row = 0; row < p.height; ++row) {
            for (int32_t x = 0; x < p.width; ++x) {
                const int grey = p.samples[static_cast<size_t>(row) * p.width + x] * 255 / p.maxval;
                // Another program may number its colours in any order, so the index is looked up
                // in the palette before comparing. One channel is enough for a grey image.
                EXPECT_EQ(pal[Pixel(loaded, x, p.height - 1 - row)].rgbGreen, grey) << x << "," << row;
            }
        }
    }
    // Run-length coded rows are not a packed DIB: refused.
    const std::string rle = TempPath("rle.bmp");
    const std::string cmd = "convert -size 5x60 gradient:white-black -type Palette -depth 8 BMP3:'" + rle + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    HANDLE loaded = nullptr;
    EXPECT_EQ(DVKLoadDIBimage(rle.c_str(), &loaded), -49);
}

TEST(DVKLoadDIBimage, RefusesMalformedFiles) {
    Block img = MakeImage(8, 16, 4, 200, [](int32_t x, int32_t y) { return x + y; });
    const std::string good = TempPath("good.bmp");
    ASSERT_EQ(SaveDIBimage(img.get(), good.c_str()), 1);
    // 16 x 4 pixels at 8 bits make 1078 + 64 = 1142 bytes. The limits are tight: width 17 needs
    // rows of 20 bytes and height 5 a fifth row, each 80 bytes where 64 are left, and a cut at 600
    // ends inside the palette.
    const std::vector<uint8_t> file = ReadFile(good);
    using Edit = std::function<void(std::vector<uint8_t> &)>;
    // The edits address fields by file offset: 10 is the start of the rows, 14 the header size, 18
    // the width, 22 the height, 28 the bit count, 30 the compression and 46 the number of colours
    // used.
    struct Case {
        const char *what;
        Edit edit;
    } cases[] = {
        {"empty", [](auto &f) { f.clear(); }},
        {"shorter than the headers", [](auto &f) { f.resize(40); }},
        {"truncated pixels", [](auto &f) { f.resize(f.size() - 1); }},
        {"truncated palette", [](auto &f) { f.resize(600); }},
        {"not BM", [](auto &f) { f[0] = 'X'; }},
        {"offset past the end", [](auto &f) { PutLe32(f, 10, static_cast<uint32_t>(f.size()) + 10); }},
        {"offset huge", [](auto &f) { PutLe32(f, 10, 0xFFFFFFF0u); }},
        {"offset inside the palette", [](auto &f) { PutLe32(f, 10, 100); }},
        {"header size larger than the file", [](auto &f) { PutLe32(f, 14, 0x7FFFFFFFu); }},
        {"header size too small", [](auto &f) { PutLe32(f, 14, 12); }},
        {"width larger than the pixels", [](auto &f) { PutLe32(f, 18, 17); }},
        {"height larger than the pixels", [](auto &f) { PutLe32(f, 22, 5); }},
        {"huge width", [](auto &f) { PutLe32(f, 18, 0x7FFFFFFFu); }},
        {"negative width", [](auto &f) { PutLe32(f, 18, 0xFFFFFFFFu); }},
        {"zero height", [](auto &f) { PutLe32(f, 22, 0); }},
        {"top-down rows", [](auto &f) { PutLe32(f, 22, static_cast<uint32_t>(-4)); }},
        {"bit count 7", [](auto &f) { f[28] = 7; }},
        {"compressed", [](auto &f) { PutLe32(f, 30, BI_RLE8); }},
        {"palette longer than the depth allows", [](auto &f) { PutLe32(f, 46, 257); }},
    };
    for (const Case &c : cases) {
        // Each edit starts from a new copy of the good file, so one fault alone must cause the
        // refusal.
        std::vector<uint8_t> bad = file;
        c.edit(bad);
        const std::string path = TempPath("bad.bmp");
        WriteFile(path, bad);
        // A non-null start value shows that the loader itself clears the handle on failure. With
        // nullptr here the check below would pass even if it were left alone.
        HANDLE loaded = reinterpret_cast<HANDLE>(1);
        EXPECT_EQ(DVKLoadDIBimage(path.c_str(), &loaded), -49) << c.what;
        EXPECT_EQ(loaded, nullptr) << c.what;
    }
    HANDLE loaded = nullptr;
    EXPECT_EQ(DVKLoadDIBimage(TempPath("missing.bmp").c_str(), &loaded), -49);
    EXPECT_EQ(DVKLoadDIBimage(nullptr, &loaded), -49);
    // A missing handle pointer has its own code, -34; a null or missing path counts as a file that
    // cannot be loaded, -49.
    EXPECT_EQ(DVKLoadDIBimage(good.c_str(), nullptr), -34);
}

// ---- trace dumps -----------------------------------------------------------------------

TEST(TraceImages, WrittenOnlyWhenTheFolderExists) {
    char folder[4096];
    // The address of a library function tells which module to look for, so the folder is that of
    // the module holding SaveDIBimage.
    if (QxModuleFolder(reinterpret_cast<const void *>(&SaveDIBimage), folder, sizeof folder) == 0) {
        GTEST_SKIP() << "module folder not available";
    }
    // Other test programs share the folder; only a folder made here is removed.
    const std::string dir = std::string(folder) + "/DvkTraceImagesUV";
    Block img = Uniform(8, 4, 4, 200, 9);
    struct stat st {};
    // Without the folder the dump must return 0 and not create it. An existing folder, perhaps
    // made by another program, makes this check impossible, so it is left out.
    if (stat(dir.c_str(), &st) != 0) {
        EXPECT_EQ(SaveTraceImage(img.get(), TraceFolder::UltraViolet, "ImageGR", 7), 0);
    }
    // False if the folder was already there, in which case it is kept at the end.
    const bool made = mkdir(dir.c_str(), 0755) == 0;
    EXPECT_EQ(SaveTraceImage(img.get(), TraceFolder::UltraViolet, "ImageGR", 7), 1);
    // The number is padded to four digits: 7 becomes 0007.
    const std::string file = dir + "/ImageGR_0007.bmp";
    EXPECT_EQ(ReadFile(file).size(), 1078u + 16u);
    // The file goes first, since rmdir removes only an empty folder. If another program has put a
    // file there meanwhile, rmdir fails and the folder stays.
    unlink(file.c_str());
    if (made) {
        rmdir(dir.c_str());
    }
    // The largest 16-bit value: the next number wraps round to 0.
    uint16_t counter = 65535;
    EXPECT_EQ(NextTraceNumber(counter), 0);
}

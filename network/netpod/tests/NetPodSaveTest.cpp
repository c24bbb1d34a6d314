// Files of automatic runs: names, writers, and what a failed save answers.
#include "NetPodSupport.h"
#include "NetPodWire.h"
#include "QxApi.h"
#include "QxWin.h"

#include "Dib.h"
#include "Signature.h"
#include "services/QxLibraries.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <vector>

using namespace netpod;

namespace {
// True means that the whole image was decoded, not just its header. The width is written only
// then. A damaged stream does not give false: libjpeg's standard error handler ends the process,
// so false stands for a file that cannot be opened.
bool JpegReads(const std::string &path, int *width) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    // The error manager has to be in place before the decompressor is created, because creating it
    // can already report an error.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    bool ok = jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK;
    if (ok) {
        jpeg_start_decompress(&d);
        // The output width and component count are settled by jpeg_start_decompress, so the line
        // buffer cannot be sized any earlier.
        std::vector<uint8_t> line(d.output_width * d.output_components);
        // jpeg_read_scanlines advances output_scanline itself. All lines have to be taken, since
        // jpeg_finish_decompress treats an early end as an error.
        while (d.output_scanline < d.output_height) {
            JSAMPROW r = line.data();
            jpeg_read_scanlines(&d, &r, 1);
        }
        *width = static_cast<int>(d.output_width);
        jpeg_finish_decompress(&d);
    }
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return ok;
}
// An empty file counts as missing: a writer that only created the name does not pass.
bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}
} // namespace

class NetPodSave : public NetPodFixture {
protected:
    void SetUp() override {
        NetPodFixture::SetUp();
        // The image library beside the kit, as a host installs it.
        const char *bin = std::getenv("QX_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        // The force flag replaces a link left by an earlier test, so that SetUp can run again in
        // the same folder. The link has to be there before the libraries are loaded on the next
        // line.
        ASSERT_EQ(system(("ln -sf " + std::string(bin) + "/libPixkit.so " + folder_ + "libPixkit.so").c_str()), 0);
        CaricamentoLibrerie();
        ASSERT_NE(QxLibraryModule(QxLib::Pixkit), nullptr);
        out_ = folder_ + "run/";
        // Numbers in the file names start at 0000 again in each run, so files of an earlier test
        // would pass for new ones if the folder were not emptied.
        ASSERT_EQ(system(("rm -rf " + out_ + " && mkdir -p " + out_).c_str()), 0);
    }
    void TearDown() override {
        // Taken down in the reverse order of SetUp: the libraries first, then what the base
        // fixture holds.
        QxLibrariesUnloadAll();
        NetPodFixture::TearDown();
    }
    // Ends with a slash, so a file name is appended to it directly.
    std::string out_;
};

TEST_F(NetPodSave, JpegFilesOfARunReadByLibjpeg) {
    server_ = Start("QX31", Identity(), 3);
    ASSERT_EQ(Open(30, server_->port(), &slot_), 0);
    // 'X' asks for both sides, 6 is the save mode and "doc" the start of the names. The format 10
    // gives JPG files, as 11 gives BMP and 3 gives TIF in the tests below.
    ASSERT_EQ(QXspEth_AutoDocHandle(slot_, nullptr, 0, 0, 1, 5, 1, 2, 0, 'X', 6, out_.c_str(), "doc", 0, 0, 0, 0,
                                    128, 10, 'G', 0, 0, 0, 0, 0, nullptr, nullptr),
              0);
    // Quality 128 travels as index 50.
    EXPECT_EQ(server_->commands().back()[25], 50);
    // Two documents show the number moving on: the first writes doc0000FF.JPG and doc0000BB.JPG,
    // the second doc0001FF.JPG and doc0001BB.JPG.
    for (int i = 0; i < 2; ++i) {
        // The names start as "x", so a name that is never written fails the comparison below and
        // does not pass by chance.
        char codeline[256], front[260] = "x", rear[260] = "x";
        HANDLE f = nullptr, r = nullptr;
        ASSERT_EQ(QXspEth_GetDocDataImageBMP(slot_, nullptr, codeline, 0, 0, 0, &f, nullptr, &r, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, front, rear, nullptr, nullptr, nullptr),
                  0);
        char expected[32];
        std::snprintf(expected, sizeof expected, "doc%04dFF.JPG", i);
        int width = 0;
        EXPECT_TRUE(JpegReads(out_ + expected, &width)) << expected;
        EXPECT_EQ(width, kDocWidth200);
        // The name handed out is the file's own, '/' kept.
        EXPECT_STREQ(front, (out_ + expected).c_str());
        std::snprintf(expected, sizeof expected, "doc%04dBB.JPG", i);
        EXPECT_TRUE(JpegReads(out_ + expected, &width)) << expected;
        // Save mode 6: the images are the host's too.
        EXPECT_NE(f, nullptr);
        EXPECT_NE(r, nullptr);
        // The image handles belong to the caller once the call has answered, so each round frees
        // its own two.
        GlobalFree(f);
        GlobalFree(r);
    }
}

TEST_F(NetPodSave, AFailedSaveIsReported) {
    server_ = Start("QX31", Identity(), 3);
    ASSERT_EQ(Open(30, server_->port(), &slot_), 0);
    // The folder is not looked at when the run is set up, which answers 0 below; the failure only
    // shows when the first document is to be saved.
    const std::string missing = folder_ + "no/such/folder";
    ASSERT_EQ(QXspEth_AutoDocHandle(slot_, nullptr, 0, 0, 1, 5, 1, 2, 0, 'F', 4, missing.c_str(), "doc", 0, 0, 0, 0,
                                    128, 10, 'G', 0, 0, 0, 0, 0, nullptr, nullptr),
              0);
    char codeline[256];
    HANDLE f = nullptr;
    EXPECT_EQ(QXspEth_GetDocDataImageBMP(slot_, nullptr, codeline, 0, 0, 0, &f, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              -12);
    // A failed save hands out no image, so the caller has nothing to free.
    EXPECT_EQ(f, nullptr);
    // The counter moves only with a saved document; after a failure the next one would still get
    // number 0.
    EXPECT_EQ(DocumentCounter().load(), 0u);
}

TEST_F(NetPodSave, CompressedDataWithUltravioletWritesFfBbFuv) {
    server_ = Start("QX31", Identity(), 3);
    ASSERT_EQ(Open(30, server_->port(), &slot_), 0);
    ASSERT_EQ(QXspEth_AutoDocHandle(slot_, nullptr, 0, 0, 1, 41, 1, 1, 0, 'X', 4, out_.c_str(), "uv", 0, 0, 0, 0,
                                    128, 11, 'G', 0, 0, 0, 0, 0, nullptr, nullptr),
              0);
    char codeline[256] = {};
    HANDLE fb = nullptr, rb = nullptr, uv = nullptr;
    int32_t uvSize = 0, number = 0;
    // The three files come from one call. The front and rear follow the run's format 11 and become
    // BMP, while the ultraviolet image is a JPG all the same.
    EXPECT_EQ(QXspEth_GetDocDataEx(slot_, nullptr, 4, codeline, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                   nullptr, nullptr, nullptr, 200, &fb, &rb, 11, &uv, &uvSize, &number),
              0);
    const auto sent = server_->commands();
    ASSERT_GE(sent.size(), 2u);
    const auto g = sent[sent.size() - 2];  // then "read8"
    ASSERT_EQ(g.size(), 23u);
    // "Gall", then the flags as a 16-bit word with the low byte first (04 00 is 4), then 'X' for
    // both sides.
    EXPECT_EQ(Hex(std::vector<uint8_t>(g.begin(), g.begin() + 7)), "47 61 6C 6C 04 00 58");
    EXPECT_TRUE(Exists(out_ + "uv0000FF.BMP"));
    EXPECT_TRUE(Exists(out_ + "uv0000BB.BMP"));
    int width = 0;
    EXPECT_TRUE(JpegReads(out_ + "uv0000FUV.JPG", &width));
    // Save mode 4: nothing for the host.
    EXPECT_EQ(fb, nullptr);
    EXPECT_EQ(uv, nullptr);
    // The number handed out counts documents from 1, while the files count from 0: document 1 is
    // the one in uv0000FF.BMP.
    EXPECT_EQ(number, 1);
    EXPECT_FALSE(std::string(codeline).empty());
}

// The same through the exports: the unit encodes (CompressionPlace 1), the
// client writes the files and numbers the documents.
TEST_F(NetPodSave, UnitEncodedDataThroughTheExportsWritesFfBbFuv) {
    server_ = Start("QX31", Identity(), 3);
    // QXConnect is given only the model, so the simulator's address has to be registered for model
    // 30 beforehand.
    ASSERT_EQ(QXSetIPAddress(30, "127.0.0.1", server_->port()), 0);
    SHORT h = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, 30, &h), 0);
    ASSERT_EQ(QXAutoDocHandle(h, nullptr, 0, 0, 1, 41, 0, 1, 2, 0, 'X', 0, 4, out_.c_str(), "ex", 0, 0, 0, 0, 0, 0,
                              11, 128, 0, 0, 'G', 0, nullptr, nullptr, nullptr),
              0);
    for (int i = 0; i < 2; ++i) {
        char codeline[256] = {};
        HANDLE fb = nullptr, rb = nullptr, uv = nullptr;
        int32_t uvSize = 0, nr = 0, printed = 0;
        // Taken before the call so that it is also the index of the first command the call sends,
        // whatever follows that one.
        const size_t before = server_->commands().size();
        ASSERT_EQ(QXGetDocDataEx(h, nullptr, 1, &nr, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                 nullptr, nullptr, 200, &fb, &rb, nullptr, codeline, nullptr, &printed, 11, &uv,
                                 &uvSize),
                  0);
        // The same offset of one as between the number and the names: in the second round nr is 2
        // and the files are ex0001.
        EXPECT_EQ(nr, i + 1);
        // The unit's documents come in the order it fed them, so a call that skipped or repeated
        // one would show a neighbour's code line.
        EXPECT_EQ(std::string(codeline), server_->codelinesFed()[static_cast<size_t>(i)]);
        // 'G' "all" with the DIB flag (4) for both sides.
        const auto g = server_->commands()[before];
        ASSERT_EQ(g.size(), 23u);
        EXPECT_EQ(Hex(std::vector<uint8_t>(g.begin(), g.begin() + 7)), "47 61 6C 6C 04 00 58");
        char number[8];
        std::snprintf(number, sizeof number, "%04d", i);
        EXPECT_TRUE(Exists(out_ + "ex" + number + "FF.BMP"));
        EXPECT_TRUE(Exists(out_ + "ex" + number + "BB.BMP"));
        int width = 0;
        EXPECT_TRUE(JpegReads(out_ + "ex" + number + "FUV.JPG", &width));
        EXPECT_GT(width, 0);
        // Save mode 4: the files are the document; nothing for the host.
        EXPECT_EQ(fb, nullptr);
        EXPECT_EQ(uv, nullptr);
    }
    // A place the API does not know is refused before the unit is asked.
    const size_t before = server_->commands().size();
    int32_t nr = 0;
    // The third argument is the place, 1 in the calls above. With 2 the answer is -118 and the
    // unit's command count stays as it was, so the refusal costs no document.
    EXPECT_EQ(QXGetDocDataEx(h, nullptr, 2, &nr, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                             nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
              -118);
    EXPECT_EQ(server_->commands().size(), before);
    // This handle came from QXConnect and not from the fixture's slot_, so the test gives it back
    // itself.
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

// No unit is needed here: the saving function is called directly with images in memory, hence no
// fixture.
TEST(NetPodSaveNames, SaveModesAndSides) {
    char front[260] = "keep", rear[260] = "keep";
    // Save mode 5 touches nothing.
    EXPECT_EQ(SalvataggioImmagini(5, 5, 'X', 11, "/tmp/x", 0, 0, 1, 0, nullptr, nullptr, nullptr, nullptr, front,
                                  rear, nullptr, nullptr),
              0);
    EXPECT_STREQ(front, "keep");
    // A name longer than the host's 260-byte buffers is refused.
    std::string longBase(300, 'a');
    // A bitmap of the least size that looks whole: a 40-byte header, 1024 bytes for 256 palette
    // entries of four bytes, and 16 bytes of pixels. The image is present, so the refusal comes
    // from the name of 300 characters.
    std::vector<uint8_t> dib(40 + 1024 + 16, 0);
    EXPECT_EQ(SalvataggioImmagini(5, 4, 'F', 11, longBase.c_str(), 0, 0, 1, 0, dib.data(), nullptr, nullptr, nullptr,
                                  front, rear, nullptr, nullptr),
              -18);
    // Unlike mode 5, a refused save empties both names, so the caller is not left with an old name
    // that looks like a result.
    EXPECT_STREQ(front, "");
    EXPECT_STREQ(rear, "");
}

// A run of TIFF images: the unit's files written as they came, FB and BB,
// and the same bytes handed out under SaveImage 6.
TEST_F(NetPodSave, TiffSectionsOfARunWrittenAndHandedOut) {
    server_ = Start("QX31", Identity(), 3);
    ASSERT_EQ(Open(30, server_->port(), &slot_), 0);
    // Format 3 gives TIF files, and save mode 6 both writes them and hands the images out, so the
    // two results can be compared below.
    ASSERT_EQ(QXspEth_AutoDocHandle(slot_, nullptr, 0, 0, 1, 5, 1, 1, 0, 'X', 6, out_.c_str(), "tf", 0, 0, 0, 0,
                                    128, 3, 'G', 0, 0, 0, 0, 0, nullptr, nullptr),
              0);
    char codeline[256] = {};
    HANDLE ft = nullptr, rt = nullptr;
    int32_t fts = 0, rts = 0, number = 0;
    // Each TIFF image comes with its size in bytes, since its handle alone does not tell the
    // caller where the file data ends.
    ASSERT_EQ(QXspEth_GetDocDataEx(slot_, nullptr, 2, codeline, 0, nullptr, nullptr, nullptr, nullptr, 200, &ft, &fts,
                                   &rt, &rts, 0, nullptr, nullptr, 0, nullptr, nullptr, &number),
              0);
    const auto sent = server_->commands();
    ASSERT_GE(sent.size(), 2u);
    const auto g = sent[sent.size() - 2];  // then "read8"
    ASSERT_EQ(g.size(), 23u);
    // Flags 2, TIFF side 'X' at 12, 200 dpi at 13.
    EXPECT_EQ(Hex(std::vector<uint8_t>(g.begin(), g.begin() + 6)), "47 61 6C 6C 02 00");
    // C8 00 is 200 with the low byte first, right after the 'X' that asks for both sides.
    EXPECT_EQ(Hex(std::vector<uint8_t>(g.begin() + 12, g.begin() + 15)), "58 C8 00");
    // One bit per pixel is what makes these FB and BB where other formats write FF. Some black has
    // to be present, or a blank page of the right size would pass.
    for (const char *name : {"tf0000FB.TIF", "tf0000BB.TIF"}) {
        TiffSeen seen;
        EXPECT_TRUE(ReadTiff(out_ + name, &seen)) << name;
        EXPECT_EQ(seen.width, static_cast<uint32_t>(kDocWidth200)) << name;
        EXPECT_EQ(seen.bits, 1) << name;
        EXPECT_GT(seen.black, 0) << name;
    }
    ASSERT_NE(ft, nullptr);
    ASSERT_NE(rt, nullptr);
    TiffSeen front;
    EXPECT_TRUE(ReadTiff(ft, static_cast<size_t>(fts), out_ + "handed.tif", &front));
    EXPECT_EQ(front.height, static_cast<uint32_t>(kLineHeight200));
    struct stat st{};
    ASSERT_EQ(stat((out_ + "tf0000FB.TIF").c_str(), &st), 0);
    // The file on disk is as long as the image handed out, so nothing was added or lost on the way
    // to either.
    EXPECT_EQ(st.st_size, fts);
    GlobalFree(ft);
    GlobalFree(rt);
    EXPECT_EQ(number, 1);
}

// A TIFF page added to a file of an earlier document (SaveMode 1): the
// page goes into the run's own temporary file with the pages already
// there, and the file at the name ends with both, as libtiff reads it.
TEST_F(NetPodSave, ATiffPageIsAddedThroughTheRunsOwnTemporaryFile) {
    // The two pages differ in size, 64 by 32 and 48 by 24, so that the width alone tells below
    // which page is which.
    HGLOBAL first = qx::img::AllocateDib(8, 64, 32, 200);
    HGLOBAL second = qx::img::AllocateDib(8, 48, 24, 200);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The name is the base, the document number 7 in four digits and the side. Both saves use the
    // same number, so the second one meets the file of the first.
    const std::string base = out_ + "pages", name = base + "0007FF.TIF";
    char reported[260] = {};
    for (HGLOBAL image : {first, second})
        ASSERT_EQ(SalvataggioImmagini(5, 4, 'F', 3, base.c_str(), 0, 1, 1, 7, image, nullptr, nullptr, nullptr,
                                      reported, nullptr, nullptr, nullptr),
                  0);
    EXPECT_EQ(std::string(reported), name);
    TIFF *t = TIFFOpen(name.c_str(), "r");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(t), 2);
    uint32_t width = 0;
    // Directories count from 0, so 1 is the second page. Its width of 48 shows that the new page
    // went behind the old one and did not replace it.
    ASSERT_EQ(TIFFSetDirectory(t, 1), 1);
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    EXPECT_EQ(width, 48u);
    TIFFClose(t);
    GlobalFree(first);
    GlobalFree(second);
}

// While images are signed the image task writes the signed JPEG itself: it
// goes into the run's own temporary file too, and the file at the name
// carries a signature that checks with the key.
TEST_F(NetPodSave, ASignedJpegIsWrittenThroughTheRunsOwnTemporaryFile) {
    // Sixteen bytes are set, 00, 11, 22 and so on up to FF, which makes the 128 bits named in the
    // calls; the rest of the buffer stays zero.
    uint8_t key[64] = {};
    for (int i = 0; i < 16; ++i)
        key[i] = static_cast<uint8_t>(0x11 * i);
    // The key is kept by the signing code and is not an argument of the save, so it has to be set
    // before the image is written.
    ASSERT_EQ(SigSetKey(key, 128, "SN0042"), 0);
    HGLOBAL image = qx::img::AllocateDib(8, 64, 32, 200);
    ASSERT_NE(image, nullptr);
    const std::string base = out_ + "signed", name = base + "0000FF.JPG";
    char reported[260] = {};
    EXPECT_EQ(SalvataggioImmagini(5, 4, 'F', 10, base.c_str(), 128, 0, 0, 0, image, nullptr, nullptr, nullptr,
                                  reported, nullptr, nullptr, nullptr),
              0);
    uint8_t zero[64] = {};
    SigSetKey(zero, 128, nullptr);
    GlobalFree(image);
    EXPECT_EQ(std::string(reported), name);
    FILE *f = std::fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // One MiB is far more than a JPEG of 64 by 32 pixels takes, so a single read gets the whole
    // file and n is its true length.
    std::vector<uint8_t> bytes(1 << 20);
    size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    ASSERT_GT(n, 4u);
    // The check gets the bytes as read back from disk, so it covers the finished file at its final
    // name and not a buffer on the way there.
    EXPECT_EQ(CheckSignatureBuffer(bytes.data(), &n, key, 128, nullptr), 0);
}

// PDF/A documents from the kit's export, checked by qpdf, pdfinfo and
// Ghostscript: the file's rules, its pages and their pixels.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "Dib.h"
#include "QxApi.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"
#include "TaskPdfa.h"

namespace fs = std::filesystem;

namespace {

// Exports PDF/A files from generated pictures and examines them with outside tools, so the
// exporter is not judged by its own code. Each test starts in the fixture, which binds the
// libraries from QX_BIN_DIR (or the current folder), empties the metadata and makes a scratch
// folder. Picture and Jpeg supply the pages, Shell runs the tools, Field picks values from
// pdfinfo, and Netpbm and Unjpeg bring pixels back for comparison. The metadata entries and the
// library binding belong to the process, not to a test, so they must be reset between tests.
std::string Bin() {
    const char *d = std::getenv("QX_BIN_DIR");
    return d ? d : ".";
}

// Points the process at another folder. The libraries of the former folder are unloaded and the
// process detached before it is attached to the new one, and loading comes last. The first test
// also uses this with its scratch folder, to see the calls answer without the kit.
void BindFrom(const std::string &folder) {
    QxLibrariesUnloadAll();
    QxProcessDetach();
    QxProcessAttach(folder.c_str());
    CaricamentoLibrerie();
}

// A command's standard output, and whether it ran and answered 0.
bool Shell(const std::string &command, std::string &out) {
    // Emptied first, so a reused string does not show an earlier command's text when popen fails.
    out.clear();
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return false;
    char buf[4096];
    size_t n;
    // Reading to the end before pclose matters: a tool with much to say would otherwise block on a
    // full pipe or be cut off.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int status = pclose(p);
    // A command killed by a signal has no exit code, so WIFEXITED is tested before WEXITSTATUS.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The value of a "Name:   value" line of pdfinfo.
std::string Field(const std::string &out, const std::string &name) {
    // The first match wins, and a missing line gives an empty string, which then fails the
    // comparison in the caller.
    const size_t at = out.find(name + ":");
    if (at == std::string::npos)
        return "";
    // pdfinfo pads its values into a column, so the blanks after the colon are skipped. For
    // "Pages:   2" the result is "2".
    size_t v = out.find_first_not_of(' ', at + name.size() + 1);
    const size_t end = out.find('\n', v);
    return out.substr(v, end - v);
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadAll(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A test picture: a gradient with a dark frame, at the depth and dpi.
HGLOBAL Picture(int bits, int width, int height, int dpi) {
    HGLOBAL dib = qx::img::AllocateDib(bits, width, height, dpi);
    const qx::img::DibView v = qx::img::DibViewOf(dib);
    for (int y = 0; y < height; ++y) {
        uint8_t *row = v.row(y);
        for (int x = 0; x < width; ++x) {
            const bool frame = x < 3 || y < 3 || x >= width - 3 || y >= height - 3;
            // The grey grows from left to right: at width 340, x = 170 gives 127 and x = 171 gives
            // 128.
            const uint8_t g = frame ? 0 : uint8_t((x * 255) / width);
            if (bits == 8) {
                row[x] = g;
            } else if (bits == 24) {
                // The bytes are in blue, green, red order and carry different values, so swapped
                // channels show up. Red holds the row number, so a page drawn upside down shows up
                // too.
                row[3 * x] = g, row[3 * x + 1] = uint8_t(255 - g), row[3 * x + 2] = uint8_t(y & 0xFF);
            } else if (bits == 1 && g >= 128) {
                // Bits are only ever set here, which relies on AllocateDib giving zeroed pixels.
                // At width 340 the set bits run from x = 171 to 336, the frame staying clear.
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
            }
        }
    }
    return dib;
}

// Builds a grey JPEG file in memory with the same left-to-right gradient but no frame. The
// standard error manager ends the process on a libjpeg error, so there is no failure result.
std::vector<uint8_t> Jpeg(int width, int height, int dpi) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *mem = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and enlarges the buffer itself; mem and size are final only after
    // jpeg_finish_compress.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = width, c.image_height = height, c.input_components = 1, c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    // The density is set after jpeg_set_defaults, which would reset it, and before
    // jpeg_start_compress, which begins the file. Unit 1 means dots per inch.
    c.density_unit = 1, c.X_density = uint16_t(dpi), c.Y_density = uint16_t(dpi);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(width);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            row[x] = uint8_t((x * 255) / width);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    jpeg_destroy_compress(&c);
    // The buffer came from malloc inside libjpeg, and jpeg_destroy_compress does not release it.
    free(mem);
    return out;
}

// Grey pixels of a JPEG, decoded by libjpeg, top row first.
std::vector<uint8_t> Unjpeg(const std::vector<uint8_t> &jpeg) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    // The output colour space has to be chosen between reading the header and starting the
    // decoder; the output sizes used below are set by the start.
    d.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&d);
    std::vector<uint8_t> out(size_t(d.output_width) * d.output_height);
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = out.data() + size_t(d.output_scanline) * d.output_width;
        jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

// Pixels of a PGM or PPM file Ghostscript wrote (its header may carry a
// comment line).
std::vector<uint8_t> Netpbm(const fs::path &p, int &w, int &h, int &comps) {
    const std::vector<uint8_t> f = ReadAll(p);
    size_t at = 0;
    std::vector<std::string> fields;
    // Four words make up the header: the magic, width, height and largest value. Blanks and
    // comment lines between them are skipped.
    while (fields.size() < 4 && at < f.size()) {
        if (f[at] == '#') {
            while (at < f.size() && f[at] != '\n')
                ++at;
        } else if (std::isspace(f[at])) {
            ++at;
        } else {
            std::string word;
            while (at < f.size() && !std::isspace(f[at]))
                word += char(f[at++]);
            fields.push_back(word);
        }
    }
    // A truncated header returns no pixels and leaves w, h and comps as the caller set them.
    if (fields.size() < 4)
        return {};
    comps = fields[0] == "P6" ? 3 : 1;
    w = std::stoi(fields[1]), h = std::stoi(fields[2]);
    // Exactly one blank separates the largest value from the pixels. Skipping more would eat
    // pixels whose value happens to be that of a blank, such as 10 or 32.
    return std::vector<uint8_t>(f.begin() + long(at + 1), f.end());
}

// The process number in the folder name keeps test runs going on at the same time apart.
class Pdfa : public ::testing::Test {
protected:
    void SetUp() override {
        // Binding is repeated for each test because InformationEntries leaves the process bound to
        // its scratch folder.
        BindFrom(Bin());
        PDFAMetadataDelete("DeleteAll");
        dir_ = fs::temp_directory_path() / ("qx_pdfa_" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        PDFAMetadataDelete("DeleteAll");
        // Setting QX_KEEP_PDFA leaves the produced files in place for a look by hand.
        if (!std::getenv("QX_KEEP_PDFA"))
            fs::remove_all(dir_);
    }
    fs::path dir_;
};

}  // namespace

// Covers the bookkeeping of the metadata: a name set twice counts once, a name may have 255
// characters but not 256, and a value of 256 is refused. Refused entries must leave the count
// alone, so Title and the long name make 2.
TEST_F(Pdfa, InformationEntries) {
    EXPECT_EQ(QXPDFASetMetadata(nullptr, "Title", "first"), 0);
    EXPECT_EQ(QXPDFASetMetadata(nullptr, "Title", "second"), 0);
    EXPECT_EQ(PDFAMetadataCount(), 1u);
    EXPECT_EQ(QXPDFASetMetadata(nullptr, std::string(255, 'k').c_str(), "v"), 0);
    EXPECT_EQ(QXPDFASetMetadata(nullptr, std::string(256, 'k').c_str(), "v"), -1);
    EXPECT_EQ(QXPDFASetMetadata(nullptr, "Author", std::string(256, 'v').c_str()), -1);
    EXPECT_EQ(PDFAMetadataCount(), 2u);
    // Deleting a name that was never set is answered as success.
    EXPECT_EQ(QXPDFADeleteMetadata(nullptr, "nothing"), 0);
    EXPECT_EQ(QXPDFADeleteMetadata(nullptr, "Title"), 0);
    EXPECT_EQ(PDFAMetadataCount(), 1u);
    // DeleteAll is a command word here: it empties the whole list.
    EXPECT_EQ(QXPDFADeleteMetadata(nullptr, "DeleteAll"), 0);
    EXPECT_EQ(PDFAMetadataCount(), 0u);
    // Without the kit beside the library.
    BindFrom(dir_.string());
    EXPECT_EQ(QXPDFASetMetadata(nullptr, "Title", "x"), -17);
    EXPECT_EQ(QXPDFADeleteMetadata(nullptr, "Title"), -17);
    EXPECT_EQ(QXPDFASaveDoc(nullptr, nullptr, (dir_ / "x.pdf").c_str(), 0, nullptr, 0, nullptr, 0), -17);
}

// Writes a two-page document for each front depth, then checks it in three ways: what qpdf and
// pdfinfo report, which markers the raw bytes contain, and whether the drawn pixels match the
// sources.
TEST_F(Pdfa, DocumentsFollowTheArchiveRulesAndKeepTheirPixels) {
    ASSERT_EQ(QXPDFASetMetadata(nullptr, "Title", "Cheque 0042"), 0);
    ASSERT_EQ(QXPDFASetMetadata(nullptr, "Author", "QX kit test"), 0);
    ASSERT_EQ(QXPDFASetMetadata(nullptr, "Subject", "Deposit \xE9t\xE9"), 0);  // Latin-1
    // The JPEG has another size than the DIB pages, so a mix-up of front and rear shows in the
    // page size.
    const std::vector<uint8_t> jpeg = Jpeg(320, 140, 200);
    struct Case {
        int frontBits;
        bool rearJpeg;
    } cases[] = {{8, true}, {24, false}, {1, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.frontBits << " bits");
        HGLOBAL front = Picture(k.frontBits, 340, 150, 200);
        // The rear DIB has the front's pixels but 300 dpi, which proves that each page takes its
        // own resolution.
        HGLOBAL rear = Picture(8, 340, 150, 300);
        const fs::path file = dir_ / ("doc" + std::to_string(k.frontBits) + ".pdf");
        // The number after each picture tells its form: a byte count for an image file in memory,
        // 0 for a DIB handle.
        ASSERT_EQ(QXPDFASaveDoc(nullptr, nullptr, file.c_str(), 1, front, 0, k.rearJpeg ? jpeg.data() : rear,
                                k.rearJpeg ? int32_t(jpeg.size()) : 0),
                  0);
        std::string out;
        EXPECT_TRUE(Shell("qpdf --check '" + file.string() + "'", out)) << out;
        ASSERT_TRUE(Shell("pdfinfo '" + file.string() + "'", out)) << out;
        EXPECT_EQ(Field(out, "PDF version"), "1.4") << out;
        EXPECT_EQ(Field(out, "Pages"), "2") << out;
        EXPECT_EQ(Field(out, "Page size"), "122.4 x 54 pts") << out;  // 340 x 150 at 200 dpi
        EXPECT_EQ(Field(out, "Title"), "Cheque 0042") << out;
        EXPECT_EQ(Field(out, "Author"), "QX kit test") << out;
        // The entry was set in Latin-1 and must come back from pdfinfo as UTF-8, with E9 turned
        // into C3 A9.
        EXPECT_EQ(Field(out, "Subject"), "Deposit \xC3\xA9t\xC3\xA9") << out;
        ASSERT_TRUE(Shell("pdfinfo -f 2 -l 2 '" + file.string() + "'", out));
        // 320 x 140 pixels at 200 dpi are 115.2 x 50.4 points, and 340 x 150 at 300 dpi are 81.6 x
        // 36.
        EXPECT_EQ(Field(out, "Page    2 size"), k.rearJpeg ? "115.2 x 50.4 pts" : "81.6 x 36 pts") << out;

        // The rules one by one, from the file's own objects.
        const std::vector<uint8_t> bytes = ReadAll(file);
        const std::string pdf(bytes.begin(), bytes.end());
        // Searching backwards from position 0 can match only at the very start of the file.
        EXPECT_EQ(pdf.rfind("%PDF-1.4", 0), 0u);
        // Object streams, LZW and encryption are all ruled out by PDF/A-1.
        EXPECT_EQ(pdf.find("/ObjStm"), std::string::npos);
        EXPECT_EQ(pdf.find("/LZWDecode"), std::string::npos);
        EXPECT_EQ(pdf.find("/Encrypt"), std::string::npos);
        ASSERT_TRUE(Shell("qpdf --show-object=trailer '" + file.string() + "'", out));
        EXPECT_NE(out.find("/ID ["), std::string::npos) << out;
        // The XMP packet lies in the file as plain text: it is not filtered.
        EXPECT_NE(pdf.find("<?xpacket begin="), std::string::npos);
        EXPECT_NE(pdf.find("pdfaid:part>1<"), std::string::npos);
        EXPECT_NE(pdf.find("pdfaid:conformance>B<"), std::string::npos);
        EXPECT_NE(pdf.find(">Cheque 0042<"), std::string::npos);
        EXPECT_NE(pdf.find(">QX kit test<"), std::string::npos);
        EXPECT_NE(pdf.find("Deposit \xC3\xA9t\xC3\xA9"), std::string::npos);
        EXPECT_NE(pdf.find("/GTS_PDFA1"), std::string::npos);
        EXPECT_NE(pdf.find("/DestOutputProfile"), std::string::npos);
        if (k.rearJpeg) {
            // This filter name shows that the rear is still JPEG data inside the file.
            EXPECT_NE(pdf.find("/DCTDecode"), std::string::npos);
        }

        // Ghostscript draws the front back at its resolution: Flate is exact.
        // (its PNG devices keep the samples as they are; netpbm reads them back)
        const fs::path png = dir_ / "page.png", pnm = dir_ / "page.pnm";
        const std::string device = k.frontBits == 24 ? "png16m" : "pnggray";
        // At 200 dpi the 122.4 point page is 340 pixels wide, so one drawn pixel stands for one
        // source pixel and no scaling blurs the comparison.
        ASSERT_TRUE(Shell("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=" + device + " -r200 -dFirstPage=1 -dLastPage=1 "
                          "-sOutputFile='" + png.string() + "' '" + file.string() + "' && pngtopnm '" + png.string() +
                          "' > '" + pnm.string() + "'",
                          out))
            << out;
        int w = 0, h = 0, comps = 0;
        const std::vector<uint8_t> px = Netpbm(pnm, w, h, comps);
        ASSERT_EQ(w, 340);
        ASSERT_EQ(h, 150);
        const qx::img::DibView v = qx::img::DibViewOf(front);
        int differ = 0;
        for (int y = 0; y < h; ++y) {
            const uint8_t *src = v.row(h - 1 - y);  // the DIB is stored bottom-up
            for (int x = 0; x < w; ++x) {
                const uint8_t *got = px.data() + (size_t(y) * w + x) * comps;
                // The 8-bit samples must be equal. At 24 bits the drawn RGB is compared with the
                // DIB's BGR, and a 1-bit front comes back as grey, so it is split at 128.
                if (k.frontBits == 8)
                    differ += got[0] != src[x];
                else if (k.frontBits == 24)
                    differ += got[0] != src[3 * x + 2] || got[1] != src[3 * x + 1] || got[2] != src[3 * x];
                else
                    differ += (got[0] >= 128) != ((src[x / 8] & (0x80 >> (x % 8))) != 0);
            }
        }
        EXPECT_EQ(differ, 0);
        if (k.rearJpeg) {
            // The JPEG page is passed through: Ghostscript's decoding of it
            // stays within the rounding of the decoders of libjpeg's own.
            ASSERT_TRUE(Shell("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pnggray -r200 -dFirstPage=2 -dLastPage=2 "
                              "-sOutputFile='" + png.string() + "' '" + file.string() + "' && pngtopnm '" +
                              png.string() + "' > '" + pnm.string() + "'",
                              out))
                << out;
            const std::vector<uint8_t> page = Netpbm(pnm, w, h, comps);
            ASSERT_EQ(w, 320);
            ASSERT_EQ(h, 140);
            ASSERT_EQ(comps, 1);
            const std::vector<uint8_t> decoded = Unjpeg(jpeg);
            ASSERT_EQ(decoded.size(), page.size());
            // Two distances are kept: to libjpeg's own decoding, where only rounding may differ,
            // and to the gradient before compression, where the JPEG loss comes on top and a wider
            // limit is needed.
            int worst = 0, worstSource = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int g = page[size_t(y) * w + x];
                    worst = std::max(worst, std::abs(g - int(decoded[size_t(y) * w + x])));
                    worstSource = std::max(worstSource, std::abs(g - (x * 255) / w));
                }
            EXPECT_LE(worst, 2);
            EXPECT_LE(worstSource, 8);
        }
        // Freed only here, because the pixel comparison still reads the front through its view.
        GlobalFree(front);
        GlobalFree(rear);
    }
}

// Covers the incomplete and failing calls, including whether a file is left behind by each.
TEST_F(Pdfa, OneSideABadRearAndAnUnwritableFile) {
    HGLOBAL front = Picture(8, 200, 100, 200);
    const fs::path one = dir_ / "one.pdf";
    EXPECT_EQ(QXPDFASaveDoc(nullptr, nullptr, one.c_str(), 0, front, 0, nullptr, 0), 0);
    std::string out;
    ASSERT_TRUE(Shell("pdfinfo '" + one.string() + "'", out)) << out;
    EXPECT_EQ(Field(out, "Pages"), "1") << out;

    // A rear that opens as a BMP but has no pixels: written, front only, -1.
    const uint8_t broken[] = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0};
    const fs::path half = dir_ / "half.pdf";
    // The result is -1 although a file was written, so a caller cannot take -1 to mean that there
    // is no document.
    EXPECT_EQ(QXPDFASaveDoc(nullptr, nullptr, half.c_str(), 0, front, 0, broken, int32_t(sizeof broken)), -1);
    ASSERT_TRUE(Shell("pdfinfo '" + half.string() + "'", out)) << out;
    EXPECT_EQ(Field(out, "Pages"), "1") << out;

    const fs::path nowhere = dir_ / "no such folder" / "x.pdf";
    // The missing folder is not created by the export; the call fails and leaves nothing.
    EXPECT_EQ(QXPDFASaveDoc(nullptr, nullptr, nowhere.c_str(), 0, front, 0, nullptr, 0), -1);
    EXPECT_FALSE(fs::exists(nowhere));
    // Neither a DIB nor sized: refused before the kit is asked.
    const uint8_t junk[8] = {1, 2, 3, 4};
    // The size of 0 announces a DIB, but the bytes do not begin with a DIB header.
    EXPECT_EQ(QXPDFASaveDoc(nullptr, nullptr, (dir_ / "junk.pdf").c_str(), 0, junk, 0, nullptr, 0), -1);
    EXPECT_FALSE(fs::exists(dir_ / "junk.pdf"));
    GlobalFree(front);
}

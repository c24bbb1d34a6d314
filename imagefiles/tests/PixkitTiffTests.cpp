// Multi-page TIFF files: page order by SaveMode, the NewSubfileType fix-up,
// and existing files the saver must not damage.
#include "PixkitTestSupport.h"

#include <gtest/gtest.h>

#include <tiffio.h>

using namespace pixtest;

namespace {

std::string path(const std::string &name) { return tempDir() + "/" + name; }

// Puts the low byte first whatever the host's order, so bytes 2A 00 give 42. The caller must keep
// at + 1 inside the data.
uint16_t le16(const Bytes &d, size_t at) { return uint16_t(d[at] | d[at + 1] << 8); }
// The high half is widened before the shift; as an int, a half of 0x8000 or more would run into
// the sign bit.
uint32_t le32(const Bytes &d, size_t at) { return uint32_t(le16(d, at)) | uint32_t(le16(d, at + 2)) << 16; }

// Tag 254 of the first directory as stored: -1 when there is none.
int64_t firstSubfileType(const Bytes &d) {
    // Bytes 4 to 7 of a little-endian TIFF header hold the offset of the first directory, so
    // big-endian files cannot be read this way.
    const uint32_t ifd = le32(d, 4);
    // A directory is a 2-byte count followed by 12-byte entries with the value 8 bytes in: for a
    // directory at 8, entry 0 starts at 10 and its value at 18.
    for (size_t i = 0; i < le16(d, ifd); ++i)
        if (le16(d, ifd + 2 + 12 * i) == 254)
            return le32(d, ifd + 2 + 12 * i + 8);
    return -1;
}

std::vector<int> pageWidths(const std::string &file) {
    std::vector<Decoded> pages;
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(readTiffPages(readFile(file), pages));
    std::vector<int> w;
    for (const Decoded &p : pages)
        w.push_back(p.width);
    return w;
}

// A page told apart by its width.
int savePage(const std::string &file, int width, int type, int mode, int page) {
    // Only type 8 gets an 8-bit image; the other types are saved from a 1-bit one. 7874 pixels per
    // metre is 200 dpi.
    HGLOBAL dib = makeDib(width, 24, type == 8 ? 8 : 1, 7874);
    const int r = DIB_to_TIFF_Ex(dib, file.c_str(), type, 20, mode, page);
    GlobalFree(dib);
    return r;
}

// A single page written straight with libtiff, optionally big-endian and
// with a NewSubfileType of its own.
void writeForeignTiff(const std::string &file, bool bigEndian, int subfileType) {
    // "b" and "l" force the byte order regardless of the host.
    TIFF *t = TIFFOpen(file.c_str(), bigEndian ? "wb" : "wl");
    ASSERT_NE(t, nullptr);
    // A negative value leaves tag 254 out altogether. The cast matters because TIFFSetField is
    // variadic and reads a 32-bit value here.
    if (subfileType >= 0)
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, uint32_t(subfileType));
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 4u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4u);
    uint8_t row[8];
    // Each pixel is 60 * y + x, at most 187, so it fits a byte and identifies its position; (5, 3)
    // holds 185.
    for (uint32_t y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x)
            row[x] = uint8_t(y * 60 + uint32_t(x));
        TIFFWriteScanline(t, row, y, 0);
    }
    // Closing also writes the directory, so the file is not readable before this.
    TIFFClose(t);
}

TEST(MultiPage, PagesFollowTheSaveModeRules) {
    const std::string file = path("pages.tif");
    struct Step {
        int width, type, mode, page;
        std::vector<int> expect;
    };
    // 0 new file, 1 append, 2 insert as page N, 3 replace page N; a page
    // number past the end appends; other modes start a new file.
    const Step steps[] = {
        {10, 25, 0, 1, {10}},
        {20, 25, 1, 0, {10, 20}},
        {30, 8, 1, 0, {10, 20, 30}},
        {40, 27, 2, 2, {10, 40, 20, 30}},
        {50, 3, 3, 3, {10, 40, 50, 30}},
        {60, 29, 2, 99, {10, 40, 50, 30, 60}},
        {70, 28, 2, 1, {70, 10, 40, 50, 30, 60}},
        {80, 25, 3, 1, {80, 10, 40, 50, 30, 60}},
        {90, 25, 3, 42, {80, 10, 40, 50, 30, 60, 90}},
        {11, 25, 7, 3, {11}},
    };
    // Each step works on the file the previous one left, so their order matters: inserting 40 as
    // page 2 turns 10, 20, 30 into 10, 40, 20, 30, and 50 then replaces page 3, the 20.
    for (const Step &s : steps) {
        SCOPED_TRACE("width " + std::to_string(s.width));
        ASSERT_EQ(savePage(file, s.width, s.type, s.mode, s.page), 1);
        EXPECT_EQ(pageWidths(file), s.expect);
        std::vector<Decoded> pages;
        ASSERT_TRUE(readTiffPages(readFile(file), pages));
        // Must hold whichever page comes first, including after widths 70 and 80 are put in as
        // page 1.
        EXPECT_EQ(pages[0].subfileType, 0u);
        if (*PIXKIT_TIFFINFO) {
            EXPECT_EQ(runTool(PIXKIT_TIFFINFO, "-D '" + file + "' >/dev/null"), 0);
        }
    }
}

TEST(MultiPage, AppendToAMissingFileCreatesIt) {
    const std::string file = path("fresh.tif");
    // A file left by an earlier run would gain a second page instead; the result is ignored since
    // there may be none.
    std::remove(file.c_str());
    ASSERT_EQ(savePage(file, 33, 25, 1, 1), 1);
    EXPECT_EQ(pageWidths(file), std::vector<int>{33});
}

TEST(FixUp, FirstDirectoryIsFoundThroughTheHeader) {
    const std::string file = path("fix.tif");
    ASSERT_EQ(savePage(file, 64, 25, 0, 1), 1);
    const Bytes d = readFile(file);
    // Makes sure the case is a real one: a fix-up that assumed the directory sits right behind the
    // 8-byte header would miss it.
    EXPECT_NE(le32(d, 4), 8u);  // the directory follows the strips here
    EXPECT_EQ(firstSubfileType(d), 0);
}

TEST(FixUp, ForeignFirstPageWithValue2ReadsBack0AfterACommentSave) {
    const std::string file = path("foreign2.tif");
    writeForeignTiff(file, false, 2);
    ASSERT_EQ(firstSubfileType(readFile(file)), 2);
    HGLOBAL dib = makeDib(16, 16, 8, 7874);
    ASSERT_EQ(DIBtoTIFFwithComment(dib, file.c_str(), 3, 2, 1, 1, "note", 4), 1);
    GlobalFree(dib);
    const Bytes d = readFile(file);
    EXPECT_EQ(firstSubfileType(d), 0);
    std::vector<Decoded> pages;
    ASSERT_TRUE(readTiffPages(d, pages));
    // Stops here on a wrong count, since both pages are indexed below.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].pixels[size_t(3 * 8 + 5)], 3 * 60 + 5);  // carried over unchanged
    EXPECT_EQ(pages[1].description, Bytes({'n', 'o', 't', 'e'}));
}

TEST(FixUp, FirstPageWithoutTag254IsLeftWithout) {
    const std::string file = path("foreign-none.tif");
    writeForeignTiff(file, false, -1);
    ASSERT_EQ(firstSubfileType(readFile(file)), -1);
    ASSERT_EQ(savePage(file, 12, 25, 1, 1), 1);
    // The fix-up may change an existing entry but must not add one.
    EXPECT_EQ(firstSubfileType(readFile(file)), -1);
    EXPECT_EQ(pageWidths(file), std::vector<int>({8, 12}));
}

// A foreign page may carry an entry with no values (count 0): it is carried
// over as it is when the file is extended.
TEST(ExistingFile, PageWithAZeroCountEntryIsExtended) {
    // Tag and type share one little-endian word: tag 256 with type 3 becomes 00 01 03 00. Three
    // words make the 12-byte entry.
    auto entry = [](Bytes &d, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        for (uint32_t v : {uint32_t(tag) | uint32_t(type) << 16, count, value})
            for (int b = 0; b < 4; ++b)
                d.push_back(uint8_t(v >> (8 * b)));
    };
    Bytes d = {'I', 'I', 42, 0, 8, 0, 0, 0, 8, 0};
    // Header, entry count, eight entries and the next-directory offset: 110 bytes, where the
    // pixels begin.
    const uint32_t pixels = 8 + 2 + 12 * 8 + 4;
    entry(d, 256, 3, 1, 8);       // ImageWidth
    entry(d, 257, 3, 1, 1);       // ImageLength
    entry(d, 258, 3, 1, 8);       // BitsPerSample
    entry(d, 262, 3, 1, 1);       // PhotometricInterpretation: black is zero
    entry(d, 273, 4, 1, pixels);  // StripOffsets
    entry(d, 278, 3, 1, 1);       // RowsPerStrip
    entry(d, 279, 4, 1, 8);       // StripByteCounts
    entry(d, 305, 2, 0, 0);       // Software, no characters at all
    d.insert(d.end(), {0, 0, 0, 0});
    // Catches an entry added or removed without adjusting the strip offset.
    ASSERT_EQ(d.size(), pixels);
    d.insert(d.end(), {0, 10, 20, 30, 40, 50, 60, 70});
    const std::string file = path("zero-count.tif");
    writeFile(file, d);
    // The file has one page, so page 2 lies past its end and modes 2 and 3 append just as mode 1
    // does.
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        writeFile(file, d);
        ASSERT_EQ(savePage(file, 16, 25, mode, 2), 1);
        EXPECT_EQ(pageWidths(file), std::vector<int>({8, 16}));
    }
}

TEST(ExistingFile, NotExtendableFilesAreRefusedAndLeftAlone) {
    struct Case {
        const char *name;
        Bytes content;
    };
    const std::string bigEndian = path("be.tif");
    writeForeignTiff(bigEndian, true, -1);
    // loop.tif names its own directory at 8 as the next one; short-ifd.tif announces nine entries
    // but ends two bytes later; strip-outside.tif puts its strip at 65536 in a 38-byte file.
    const Case cases[] = {
        {"text.tif", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
        {"be.tif", readFile(bigEndian)},
        {"loop.tif", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0, 1, 4, 0, 1, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0}},
        {"short-ifd.tif", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 9, 0, 0, 1}},
        {"strip-outside.tif", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0,
                                    0x11, 1, 4, 0, 1, 0, 0, 0, 0, 0, 1, 0,  // StripOffsets 65536
                                    0x17, 1, 4, 0, 1, 0, 0, 0, 16, 0, 0, 0, // StripByteCounts 16
                                    0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        // Mode 0 is left out because it starts a new file whatever was there.
        for (int mode : {1, 2, 3}) {
            SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode));
            const std::string file = path(c.name);
            // Written afresh so that every mode starts from the intact content.
            writeFile(file, c.content);
            EXPECT_EQ(savePage(file, 16, 25, mode, 1), -6);
            EXPECT_EQ(readFile(file), c.content);
        }
    }
}

}  // namespace

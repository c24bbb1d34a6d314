// The TIFF layout shared by the image files and the signed saves: where
// each order puts directory, values and strips (offsets written out), what
// libtiff reads back from both, and what each reader refuses.
#include "QxTiffLayout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include <tiffio.h>

namespace {

// Writes each value low byte first, in as many bytes as asked: LE({4}, 2) gives 04 00, and
// LE({200, 1}, 4) gives C8 00 00 00 01 00 00 00, the two halves of a TIFF rational.
TiffBytes LE(std::initializer_list<uint32_t> values, int bytes) {
    TiffBytes b;
    for (uint32_t v : values)
        for (int i = 0; i < bytes; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

// The count is in units of the type, not in bytes: a rational has count 1 but 8 value bytes.
TiffTagValue Tag(uint16_t tag, uint16_t type, uint32_t count, TiffBytes value) {
    return TiffTagValue{tag, type, count, std::move(value)};
}

// 4 x 2 pixels of 8-bit grey in two strips of one row, 200 dpi, and the
// description "a note" (6 bytes, no NUL).
TiffPageData TwoStripPage() {
    TiffPageData page;
    // Types are TIFF's own: 3 is a 2-byte short, 4 a 4-byte long, 5 a rational. The strip offsets
    // (273) start as zeros, because they depend on the order; the layout test reads the real ones,
    // such as 8 and 12, from the finished file.
    page.tags = {Tag(256, 3, 1, LE({4}, 2)),         Tag(257, 3, 1, LE({2}, 2)),
                 Tag(258, 3, 1, LE({8}, 2)),         Tag(259, 3, 1, LE({1}, 2)),
                 Tag(262, 3, 1, LE({1}, 2)),         Tag(273, 4, 2, LE({0, 0}, 4)),
                 Tag(277, 3, 1, LE({1}, 2)),         Tag(278, 3, 1, LE({1}, 2)),
                 Tag(279, 4, 2, LE({4, 4}, 4)),      Tag(282, 5, 1, LE({200, 1}, 4)),
                 Tag(296, 3, 1, LE({2}, 2))};
    // Each strip is one row of 4 bytes, so the sizes must agree with the two 4s in tag 279.
    page.strips = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    const std::string note = "a note";
    // Adds the twelfth tag, 270; the tests count on 12 entries, and on this one standing between
    // 262 and 273.
    TiffSetDescription(page, reinterpret_cast<const uint8_t *>(note.data()), note.size());
    return page;
}

// Joins the bytes low one first, matching the "II" files; at + 3 must still lie inside d.
uint32_t Get32(const TiffBytes &d, size_t at) {
    return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}

// Value field (or value offset) of a tag's entry in the directory at ifd.
uint32_t EntryValue(const TiffBytes &d, uint32_t ifd, uint16_t tag) {
    // A directory is a 2-byte entry count, then 12 bytes per entry: tag 2, type 2, count 4, value
    // 4. That is why the value is read 8 bytes into the entry.
    const size_t n = d[ifd] | d[ifd + 1] << 8;
    for (size_t i = 0; i < n; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        if ((d[e] | d[e + 1] << 8) == tag)
            return Get32(d, e + 8);
    }
    // Does not stop the test: the caller carries on with 0, so its own comparison may fail as
    // well.
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

// Expected file offsets for one order. The description, resolution and list fields say where the
// values lie, not what they are; strip0 and strip1 are the numbers held in the offset list.
struct Placement {
    TiffOrder order;
    uint32_t directory, description, xResolution, offsetList, countList, strip0, strip1;
};

class Layout : public testing::TestWithParam<Placement> {};

// Checks the bytes at hand-computed offsets first, then has libtiff read them, then TiffReadPages,
// so an error shared by the writer and its own reader still shows.
TEST_P(Layout, PlacesEachPartWhereItsOrderSays) {
    const Placement &p = GetParam();
    const TiffBytes file = TiffLayOut({TwoStripPage()}, p.order);
    // The directory is 2 + 12 * 12 + 4 = 150 bytes; the values are 8 for each strip list, 8 for
    // the resolution and 6 for the description. This is an ASSERT because the reads below index
    // straight into the file.
    ASSERT_EQ(file.size(), 196u);  // 8 + 8 strip bytes + 150 directory + 30 value bytes
    EXPECT_EQ(TiffBytes(file.begin(), file.begin() + 4), TiffBytes({'I', 'I', 42, 0}));
    EXPECT_EQ(Get32(file, 4), p.directory);
    EXPECT_EQ(file[p.directory], 12);
    EXPECT_EQ(Get32(file, p.directory + 2 + 12 * 12), 0u);  // the last page
    EXPECT_EQ(EntryValue(file, p.directory, 270), p.description);
    EXPECT_EQ(EntryValue(file, p.directory, 282), p.xResolution);
    EXPECT_EQ(EntryValue(file, p.directory, 273), p.offsetList);
    EXPECT_EQ(EntryValue(file, p.directory, 279), p.countList);
    EXPECT_EQ(std::string(file.begin() + p.description, file.begin() + p.description + 6), "a note");
    EXPECT_EQ(Get32(file, p.offsetList), p.strip0);
    EXPECT_EQ(Get32(file, p.offsetList + 4), p.strip1);
    EXPECT_EQ(Get32(file, p.countList), 4u);
    EXPECT_EQ(Get32(file, p.countList + 4), 4u);
    EXPECT_EQ(TiffBytes(file.begin() + p.strip0, file.begin() + p.strip0 + 4), TiffBytes({1, 2, 3, 4}));
    EXPECT_EQ(TiffBytes(file.begin() + p.strip1, file.begin() + p.strip1 + 4), TiffBytes({5, 6, 7, 8}));

    // libtiff's reading of the same bytes.
    char name[] = "/tmp/QxTiffLayoutXXXXXX";
    // Replaces the X characters in name, so it has to be a writable array.
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, file.data(), file.size()), ssize_t(file.size()));
    close(fd);
    TIFFSetWarningHandler(nullptr);
    TIFF *t = TIFFOpen(name, "r");
    ASSERT_NE(t, nullptr);
    uint32_t width = 0, length = 0, rows = 0;
    uint16_t bits = 0, unit = 0;
    float xres = 0;
    char *description = nullptr;
    EXPECT_EQ(TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width), 1);
    EXPECT_EQ(TIFFGetField(t, TIFFTAG_IMAGELENGTH, &length), 1);
    EXPECT_EQ(TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits), 1);
    EXPECT_EQ(TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rows), 1);
    EXPECT_EQ(TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres), 1);
    EXPECT_EQ(TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit), 1);
    EXPECT_EQ(TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &description), 1);
    EXPECT_EQ(width, 4u);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(rows, 1u);
    EXPECT_EQ(xres, 200.0f);
    EXPECT_EQ(unit, RESUNIT_INCH);
    // The file holds no terminating NUL, so this also checks that the string libtiff hands out
    // ends after six characters.
    EXPECT_STREQ(description, "a note");
    ASSERT_EQ(TIFFNumberOfStrips(t), 2u);
    uint8_t row[4] = {};
    // Strip numbers start at 0, so this is the second row; the result is the count of decoded
    // bytes.
    EXPECT_EQ(TIFFReadEncodedStrip(t, 1, row, sizeof row), 4);
    EXPECT_EQ(TiffBytes(row, row + 4), TiffBytes({5, 6, 7, 8}));
    // 0 means there is no further directory, which agrees with the zero link checked above.
    EXPECT_EQ(TIFFReadDirectory(t), 0);
    // The description points into memory owned by t, so it must be compared before this call.
    TIFFClose(t);
    std::remove(name);

    // Taken apart again, the page is the one laid out.
    std::vector<TiffPageData> back;
    ASSERT_TRUE(TiffReadPages(file.data(), file.size(), back, TiffReadRules::Strict));
    ASSERT_EQ(back.size(), 1u);
    // Strip contents are compared byte for byte, the tags only by their number.
    EXPECT_EQ(back[0].strips, TwoStripPage().strips);
    EXPECT_EQ(back[0].tags.size(), 12u);
}

// Strips first: header 8 + strips 8 = 16, directory to 166, then lists at 166 and 174, resolution
// at 182, description at 190. Directory first: 8 + 150 = 158, description to 164, resolution at
// 164, lists at 172 and 180, strips at 188 and 192.
INSTANTIATE_TEST_SUITE_P(
    Orders, Layout,
    testing::Values(
        // Strips, directory, values in tag order, the description last.
        Placement{TiffOrder::StripsFirst, 16, 190, 182, 166, 174, 8, 12},
        // Directory, description, other values, offset and count lists, strips.
        Placement{TiffOrder::DirectoryFirst, 8, 158, 164, 172, 180, 188, 192}));

TEST(Layout, SecondPageFollowsTheFirstInEachOrder) {
    for (TiffOrder order : {TiffOrder::StripsFirst, TiffOrder::DirectoryFirst}) {
        const TiffBytes file = TiffLayOut({TwoStripPage(), TwoStripPage()}, order);
        // The second page repeats everything but the 8-byte header: 196 + 188 = 384.
        ASSERT_EQ(file.size(), 2 * 196u - 8);
        const uint32_t first = Get32(file, 4);
        // The link names the next directory, not the start of the next page. With strips first,
        // the second page's 8 strip bytes stand at 196 and push its directory to 204.
        EXPECT_EQ(Get32(file, first + 2 + 12 * 12), order == TiffOrder::StripsFirst ? 196u + 8 : 196u);
    }
}

// Each case changes one good page before it is laid out; a new case needs the strip count the
// lenient reader should find.
TEST(Read, EachRuleSetRefusesWhatItSays) {
    struct Case {
        const char *name;
        void (*change)(TiffPageData &);
        size_t lenientStrips;  // 0: refused by both
    };
    const Case cases[] = {
        {"as laid out", [](TiffPageData &) {}, 2},
        {"a tag twice", [](TiffPageData &p) { p.tags.insert(p.tags.begin() + 1, p.tags[0]); }, 2},
        {"both lists twice",
         [](TiffPageData &p) {
             // The first insertion moves the later tags up by one, so 279, at index 9 before, is
             // at 10 for the next line. Both lists doubled give the lenient reader 2 * 2 strips.
             p.tags.insert(p.tags.begin() + 6, p.tags[6]);  // 273
             p.tags.insert(p.tags.begin() + 10, p.tags[10]);  // 279
         },
         4},
        {"strips and tiles",
         [](TiffPageData &p) {
             // Offset 8 is where StripsFirst puts the first strip, so the tile points at 4 real
             // bytes and counts as a third strip.
             p.tags.push_back(Tag(324, 4, 1, LE({8}, 4)));
             p.tags.push_back(Tag(325, 4, 1, LE({4}, 4)));
         },
         3},
        {"old-style JPEG", [](TiffPageData &p) { p.tags.push_back(Tag(513, 4, 1, LE({8}, 4))); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TiffPageData page = TwoStripPage();
        c.change(page);
        const TiffBytes file = TiffLayOut({page}, TiffOrder::StripsFirst);
        std::vector<TiffPageData> pages;
        EXPECT_EQ(TiffReadPages(file.data(), file.size(), pages, TiffReadRules::Lenient), c.lenientStrips != 0);
        if (c.lenientStrips != 0) {
            EXPECT_EQ(pages[0].strips.size(), c.lenientStrips);
        }
        // The strict rules refuse each changed page, even those the lenient reader takes; a case
        // added here is expected to be refused too.
        EXPECT_EQ(TiffReadPages(file.data(), file.size(), pages, TiffReadRules::Strict),
                  std::string(c.name) == "as laid out");
    }
}

}  // namespace

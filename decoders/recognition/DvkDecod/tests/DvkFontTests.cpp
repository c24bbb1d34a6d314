// Font files: digest, scramble, the stored layout, the refusals, the table
// and the font list.
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <random>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

#include "DvkFont.h"
#include "DvkFontScramble.h"
#include "DvkSha1.h"
#include "DvkTestFonts.h"

namespace fs = std::filesystem;
using dvk::FontRecord;
using dvktest::TinyFont;

namespace {

// ---- SHA-1 ----------------------------------------------------------------------

TEST(DvkSha1, MatchesOpenSslOnEveryPaddingCase) {
    std::mt19937 rng(7);
    for (size_t len : {0u, 1u, 3u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 4099u}) {
        std::vector<uint8_t> data(len);
        for (uint8_t &b : data) b = uint8_t(rng());
        uint8_t want[SHA_DIGEST_LENGTH];
        SHA1(data.data(), data.size(), want);
        dvk::Sha1Digest got = dvk::Sha1(data.data(), data.size());
        EXPECT_EQ(0, std::memcmp(got.data(), want, sizeof want)) << "length " << len;
    }
}

// The processor's instructions (where there are any) and the portable
// code agree with OpenSSL, also when the bytes arrive in uneven pieces.
TEST(DvkSha1, BothWaysAndPiecesMatchOpenSsl) {
    std::mt19937 rng(11);
    std::vector<uint8_t> data(300000);
    for (uint8_t &b : data) b = uint8_t(rng());
    for (size_t len : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 129u, 4096u, 299999u}) {
        uint8_t want[SHA_DIGEST_LENGTH];
        SHA1(data.data(), len, want);
        EXPECT_EQ(0, std::memcmp(dvk::Sha1(data.data(), len).data(), want, sizeof want)) << len;
        EXPECT_EQ(0, std::memcmp(dvk::Sha1Portable(data.data(), len).data(), want, sizeof want)) << len;
        dvk::Sha1Stream pieces;
        for (size_t at = 0, step = 1; at < len; at += step, step = step * 3 % 200 + 1)
            pieces.Update(data.data() + at, std::min(step, len - at));
        EXPECT_EQ(0, std::memcmp(pieces.Final().data(), want, sizeof want)) << len;
    }
}

TEST(DvkSha1, KnownVector) {
    const char *abc = "abc";
    dvk::Sha1Digest d = dvk::Sha1(reinterpret_cast<const uint8_t *>(abc), 3);
    const uint8_t want[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                              0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    EXPECT_EQ(0, std::memcmp(d.data(), want, 20));
}

// ---- scramble and layout --------------------------------------------------------

TEST(DvkFontFile, ScrambleIsAFixedPermutation) {
    // Font files in use were made with this table: it must never change.
    EXPECT_EQ(dvk::kFontScramble[0x00], 0x0D);
    EXPECT_EQ(dvk::kFontScramble[0x01], 0x67);
    EXPECT_EQ(dvk::kFontScramble[0x45], 0x06);
    EXPECT_EQ(dvk::kFontScramble[0xFF], 0xF9);
    std::array<int, 256> seen{};
    for (int v = 0; v < 256; ++v) {
        ++seen[dvk::kFontScramble[size_t(v)]];
        EXPECT_EQ(dvk::kFontUnscramble[dvk::kFontScramble[size_t(v)]], v);
    }
    for (int n : seen) EXPECT_EQ(n, 1);
}

// Every stored byte value, at every offset from a vector's alignment and
// in every length around the vector width, becomes its plain value, the
// same with the processor's permutes and without them.
TEST(DvkFontFile, UnscrambleMapsEveryByteByTheTableBothWays) {
    // The inverses of the stored values pinned above.
    const std::pair<uint8_t, uint8_t> pinned[] = {{0x0D, 0x00}, {0x67, 0x01}, {0x06, 0x45}, {0xF9, 0xFF}};
    for (auto [stored, plain] : pinned) EXPECT_EQ(dvk::kFontUnscramble[stored], plain);
    std::vector<uint8_t> all(512 + 300);
    for (size_t i = 0; i < all.size(); ++i) all[i] = uint8_t(i * 37 + (i >> 8));
    for (bool portable : {false, true})
        for (size_t at : {0u, 1u, 13u, 63u})
            for (size_t n : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 129u, 256u, 511u, 700u}) {
                std::vector<uint8_t> bytes = all;
                dvk::UnscrambleBytes(bytes.data() + at, n, portable);
                for (size_t i = 0; i < bytes.size(); ++i) {
                    const bool inside = i >= at && i < at + n;
                    ASSERT_EQ(bytes[i], inside ? dvk::kFontUnscramble[all[i]] : all[i])
                        << "portable " << portable << " at " << at << " n " << n << " byte " << i;
                }
            }
    std::printf("unscramble with the processor's permutes: %s\n", dvk::UnscrambleUsesVectors() ? "yes" : "no");
}

// The files the build made, checked with another SHA-1 (OpenSSL): the
// stored body's digest at 28, and, unscrambled here, the plain body's digest
// the writer keeps at 8.  The loader keeps every score as stored: the
// recogniser reads what the builder wrote.
TEST(DvkFontFile, TheKitFontsUnscrambleToTheBodiesTheirWriterDigested) {
    const std::string library = DVK_LIBRARY_FILE;
    const fs::path folder = fs::path(library).parent_path() / "font";
    size_t files = 0;
    for (const auto &entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("font", 0) != 0 || entry.path().extension() != ".bin") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_GT(file.size(), 48u) << name;
        std::vector<uint8_t> body(file.begin() + 48, file.end());
        uint8_t digest[SHA_DIGEST_LENGTH];
        SHA1(body.data(), body.size(), digest);
        EXPECT_EQ(0, std::memcmp(digest, file.data() + 28, 20)) << name;
        EXPECT_EQ(0, std::memcmp(dvk::Sha1(body.data(), body.size()).data(), digest, 20)) << name;
        std::vector<uint8_t> portable = body;
        dvk::UnscrambleBytes(body.data(), body.size());
        dvk::UnscrambleBytes(portable.data(), portable.size(), true);
        EXPECT_TRUE(body == portable) << name;
        SHA1(body.data(), body.size(), digest);
        EXPECT_EQ(0, std::memcmp(digest, file.data() + 8, 20)) << name;

        // Loaded from the folder, the font writes back to the same bytes,
        // and each template's sums of words without ink are the sums of
        // its scores for value 0, feature by feature.
        const int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dfd, 0);
        const auto f = dvk::font_loader(dfd, name.c_str());
        close(dfd);
        ASSERT_TRUE(f) << name;
        EXPECT_TRUE(dvk::FontFileBytes(*f) == file) << name;
        const dvk::ClassifierTable &t = f->classifier;
        ASSERT_TRUE(t.sumsOnlyGrow) << name;
        size_t at = 0, mismatches = 0;
        for (const dvk::ClassifierTable::Block &b : t.blocks)
            for (int32_t m = 0; m < b.templateCount; ++m)
                for (int32_t w = 0; w < t.frameRows; ++w, ++at) {
                    int32_t want = 0;
                    for (int32_t k = 0; k < t.tuplesPerRow; ++k)
                        want += t.Score(b.first + size_t(m) * t.TemplateSize() +
                                        size_t(w * t.tuplesPerRow + k) * size_t(t.tupleValues));
                    mismatches += at < t.blankWordSums.size() && t.blankWordSums[at] == want ? 0 : 1;
                }
        EXPECT_EQ(at, t.blankWordSums.size()) << name;
        EXPECT_EQ(mismatches, 0u) << name;
        ++files;
    }
    EXPECT_EQ(files, 7u);
}

// A score table of megabytes comes from a block of its own on a large page
// boundary (not in the sanitizer builds, whose heap watches every block);
// every byte of it is usable, and small tables share the heap.
TEST(DvkFontFile, BigTablesHaveBlocksOfTheirOwn) {
    for (size_t n : {size_t(1000), size_t(600000), size_t(2u << 20), size_t((5u << 20) + 123)}) {
        dvk::TableVector<uint8_t> table;
        table.resize(n);
        std::memset(table.data(), 0x5A, n);
        EXPECT_EQ(table[n - 1], 0x5A);
        if (dvk::TableBytesMapped(n)) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(table.data()) % (2u << 20), 0u) << n;
        }
        if (n < 500000) {
            EXPECT_FALSE(dvk::TableBytesMapped(n));
        }
    }
}

// The plain body of TinyFont('E', 2012, 3, 15, "E13B"), field by field.
const std::vector<uint8_t> kTinyBody = {
    0xDC, 0x07, 0, 0, 3, 0, 0, 0, 15, 0, 0, 0,             // 2012-03-15
    'E', '1', '3', 'B', 0, 'E',                           // name, id
    1, 0, 0, 0, 2, 0, 0, 0, 20, 0, 0, 0, 4, 0, 0, 0,       // parameters 1..4
    25, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,       // 5..8
    1, 0, 0, 0, 3, 0, 0, 0,                               // 9, 10
    1, 0, 0, 0,                                           // one size class
    '0', '1', 0, 5, 0, 0, 0, 6, 0, 0, 0, 20, 0, 0, 0, 24, 0, 0, 0,
    0, 0, 0, 0,                                           // no along rules
    1, 0, 0, 0, 3, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0,        // one across rule
    8, 0, 2, 0, 2, 0, 4, 0, 4, 0, 2, 0, 0, 0,              // classifier header
    1, 0,                                                 // class 0: one template
    0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10, 0, 11, 0, 12, 0, 13, 0, 14, 0, 15, 0,
    '1', 0,                                               // code list
};

std::vector<uint8_t> TinyConfidenceAndFilter() {
    std::vector<uint8_t> tail(256, 0);
    tail['1'] = 10;
    for (char c : std::string("dilate3x3SQ")) tail.push_back(uint8_t(c));
    tail.push_back(0);
    tail.push_back('x');
    tail.push_back(0);
    return tail;
}

TEST(DvkFontFile, BodyLayoutIsPinned) {
    std::vector<uint8_t> want = kTinyBody;
    std::vector<uint8_t> tail = TinyConfidenceAndFilter();
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(dvk::FontBodyBytes(TinyFont('E', 2012, 3, 15, "E13B")), want);
}

TEST(DvkFontFile, HeaderHoldsMagicBothDigestsAndTheScrambledBody) {
    std::vector<uint8_t> body = dvk::FontBodyBytes(TinyFont('E', 2012, 3, 15, "E13B"));
    std::vector<uint8_t> file = dvk::FontFileBytes(TinyFont('E', 2012, 3, 15, "E13B"));
    ASSERT_EQ(file.size(), 48 + body.size());
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "DVKFONT0");
    uint8_t plain[20], stored[20];
    SHA1(body.data(), body.size(), plain);
    EXPECT_EQ(0, std::memcmp(file.data() + 8, plain, 20));
    SHA1(file.data() + 48, body.size(), stored);
    EXPECT_EQ(0, std::memcmp(file.data() + 28, stored, 20));
    // First stored bytes: the year 2012 = DC 07 00 00 scrambled.
    EXPECT_EQ(file[48], dvk::kFontScramble[0xDC]);
    EXPECT_EQ(file[49], dvk::kFontScramble[0x07]);
    EXPECT_EQ(file[50], 0x0D);
}

TEST(DvkFontFile, ParsesEveryField) {
    std::vector<uint8_t> file = dvk::FontFileBytes(TinyFont('E', 2012, 3, 15, "E13B"));
    auto f = dvk::ParseFontFile(file.data(), file.size());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->DateKey(), 20120315);
    EXPECT_EQ(f->name, "E13B");
    EXPECT_EQ(f->id, 'E');
    EXPECT_EQ(f->params.charPitch, 25);
    EXPECT_EQ(f->params.minCharWidth, 3);
    ASSERT_EQ(f->sizeClasses.size(), 1u);
    EXPECT_EQ(f->sizeClasses[0].characters, "01");
    EXPECT_EQ(f->sizeClasses[0].maxHeight, 24);
    EXPECT_TRUE(f->sizeClasses[0].along.empty());
    ASSERT_EQ(f->sizeClasses[0].across.size(), 1u);
    EXPECT_EQ(f->sizeClasses[0].across[0].maxLength, 9);
    EXPECT_EQ(f->classifier.featureCount, 4);
    ASSERT_EQ(f->classifier.blocks.size(), 1u);
    EXPECT_EQ(f->classifier.blocks[0].code, '1');
    EXPECT_EQ(f->classifier.Score(f->classifier.blocks[0].first + 15), 15);
    EXPECT_EQ(f->confidence['1'], 10);
    EXPECT_EQ(f->filterName, "dilate3x3SQ");
    EXPECT_EQ(f->filterArg, "x");
}

// A font of a newer build keeps a table of angles per resolution after the
// filter; one without them serves every resolution from `confidence`.
TEST(DvkFontFile, AnglesPerResolutionAreKeptWhenTheFileHasThem) {
    dvk::FontRecord font = TinyFont('E', 2012, 3, 15, "E13B");
    std::vector<uint8_t> file = dvk::FontFileBytes(font);
    auto plain = dvk::ParseFontFile(file.data(), file.size());
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->confidenceByDpi.empty());
    EXPECT_EQ(plain->AnglesAt(100)['1'], 10);
    font.confidenceByDpi.assign(dvk::kDpiClasses, font.confidence);
    font.confidenceByDpi[0]['1'] = 21, font.confidenceByDpi[2]['1'] = 23;
    file = dvk::FontFileBytes(font);
    auto f = dvk::ParseFontFile(file.data(), file.size());
    ASSERT_TRUE(f);
    ASSERT_EQ(f->confidenceByDpi.size(), dvk::kDpiClasses);
    EXPECT_EQ(f->filterArg, "x");
    EXPECT_EQ(f->AnglesAt(100)['1'], 21);
    EXPECT_EQ(f->AnglesAt(200)['1'], 10);
    EXPECT_EQ(f->AnglesAt(300)['1'], 23);
    // Not known: the one table of every read.
    EXPECT_EQ(f->AnglesAt(0)['1'], 10);
    EXPECT_EQ(f->AnglesAt(150)['1'], 10);
}

// The body of TinyFont with its three tables of angles per resolution
// (each the font's one table) and then `reads`, as written out.
std::vector<uint8_t> TinyBodyWithReads(const std::vector<uint8_t> &reads) {
    std::vector<uint8_t> body = kTinyBody;
    std::vector<uint8_t> tail = TinyConfidenceAndFilter();
    body.insert(body.end(), tail.begin(), tail.end());
    for (size_t k = 0; k < dvk::kDpiClasses; ++k) {
        std::vector<uint8_t> angles(256, 0);
        angles['1'] = 10;
        body.insert(body.end(), angles.begin(), angles.end());
    }
    body.insert(body.end(), reads.begin(), reads.end());
    return body;
}

// Last in a newer file, the reads of each template: a count and a byte per
// template.  A font without them matches every template at every read.
TEST(DvkFontFile, TheReadsOfEachTemplateFollowTheAnglesAndAreKept) {
    dvk::FontRecord font = TinyFont('E', 2012, 3, 15, "E13B");
    font.confidenceByDpi.assign(dvk::kDpiClasses, font.confidence);
    EXPECT_EQ(dvk::FontBodyBytes(font), TinyBodyWithReads({}));
    auto old = dvk::ParseFontBody(TinyBodyWithReads({}).data(), TinyBodyWithReads({}).size());
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->templateReads.empty());
    EXPECT_EQ(old->ReadsFilter(100), 0);
    // The one template serves reads at 100 and 300 dpi.
    font.templateReads = {dvk::kReadsAt100 | dvk::kReadsAt300};
    const std::vector<uint8_t> body = TinyBodyWithReads({1, 0, 0, 0, 5});
    EXPECT_EQ(dvk::FontBodyBytes(font), body);
    const std::vector<uint8_t> file = dvk::FontFileFromBody(body);
    auto f = dvk::ParseFontFile(file.data(), file.size());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->templateReads, std::vector<uint8_t>{5});
    EXPECT_EQ(f->AnglesAt(300)['1'], 10);
    EXPECT_EQ(f->ReadsFilter(100), 1);
    EXPECT_EQ(f->ReadsFilter(200), 2);
    EXPECT_EQ(f->ReadsFilter(300), 4);
    // Not known: every template.
    EXPECT_EQ(f->ReadsFilter(0), 0);
    EXPECT_EQ(f->ReadsFilter(150), 0);
}

// ---- refusals -------------------------------------------------------------------

std::vector<uint8_t> WithBody(std::vector<uint8_t> body) { return dvk::FontFileFromBody(std::move(body)); }

// Offsets in kTinyBody.
constexpr size_t kIdAt = 17;
constexpr size_t kParamsAt = 18;
constexpr size_t kMaxCharWidthAt = kParamsAt + 8;
constexpr size_t kClassCountAt = 58;
constexpr size_t kClassifierAt = 58 + 4 + 19 + 4 + 16;

std::vector<uint8_t> TinyBodyWith(size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> body = dvk::FontBodyBytes(TinyFont('E', 2012, 3, 15, "E13B"));
    std::copy(bytes.begin(), bytes.end(), body.begin() + long(at));
    return body;
}

struct Refusal {
    const char *what;
    std::vector<uint8_t> file;
};

std::vector<Refusal> Refusals() {
    std::vector<uint8_t> good = dvk::FontFileBytes(TinyFont('E', 2012, 3, 15, "E13B"));
    std::vector<Refusal> r;
    r.push_back({"48 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 48)});
    std::vector<uint8_t> magic = good;
    magic[7] = '1';
    r.push_back({"eighth magic byte", magic});
    std::vector<uint8_t> edited = good;
    edited[100] ^= 0x01;
    r.push_back({"body edited after its digest", edited});
    r.push_back({"id 200", WithBody(TinyBodyWith(kIdAt, {200}))});
    r.push_back({"id 128", WithBody(TinyBodyWith(kIdAt, {128}))});
    r.push_back({"id 0", WithBody(TinyBodyWith(kIdAt, {0}))});
    r.push_back({"size class count past the end", WithBody(TinyBodyWith(kClassCountAt, {0xFF, 0xFF, 0, 0}))});
    r.push_back({"rule count past the end", WithBody(TinyBodyWith(kClassCountAt + 4 + 19 + 4, {0x40, 0, 0, 0}))});
    r.push_back({"template count past the end", WithBody(TinyBodyWith(kClassifierAt + 14, {0x10, 0}))});
    r.push_back({"negative template count", WithBody(TinyBodyWith(kClassifierAt + 14, {0xFF, 0xFF}))});
    r.push_back({"frameBits 33", WithBody(TinyBodyWith(kClassifierAt, {33, 0}))});
    r.push_back({"frameBits 0", WithBody(TinyBodyWith(kClassifierAt, {0, 0}))});
    r.push_back({"maxCharWidth 33", WithBody(TinyBodyWith(kMaxCharWidthAt, {33, 0, 0, 0}))});
    r.push_back({"maxCharWidth 0", WithBody(TinyBodyWith(kMaxCharWidthAt, {0, 0, 0, 0}))});
    // Each of the ten lengths (fastStepBase first) past what the line
    // search can add up: 1025, -1025, the largest and the least integer.
    const std::vector<std::vector<uint8_t>> wild = {
        {0x01, 0x04, 0, 0}, {0xFF, 0xFB, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0x7F}, {0, 0, 0, 0x80}};
    for (size_t k = 0; k < 10; ++k)
        for (const auto &v : wild)
            r.push_back({"a length out of bounds", WithBody(TinyBodyWith(kParamsAt + 4 * k, v))});
    for (int32_t dvk::SizeClass::*bound : {&dvk::SizeClass::minWidth, &dvk::SizeClass::minHeight,
                                           &dvk::SizeClass::maxWidth, &dvk::SizeClass::maxHeight}) {
        dvk::FontRecord f = TinyFont('E', 2012, 3, 15, "E13B");
        f.sizeClasses.at(0).*bound = 0x7FFFFFFF;
        r.push_back({"a size class bound out of bounds", dvk::FontFileBytes(f)});
    }
    for (int32_t dvk::SegmentRule::*field : {&dvk::SegmentRule::minLength, &dvk::SegmentRule::maxLength,
                                             &dvk::SegmentRule::gapTolerance}) {
        dvk::FontRecord f = TinyFont('E', 2012, 3, 15, "E13B");
        f.sizeClasses.at(0).across.push_back({1, 2, 0});
        f.sizeClasses.at(0).across.back().*field = -0x7FFFFFFF - 1;
        r.push_back({"a rule length out of bounds", dvk::FontFileBytes(f)});
    }
    r.push_back({"tupleValues below 2^tupleBits", WithBody(TinyBodyWith(kClassifierAt + 8, {3, 0}))});
    r.push_back({"featureCount not frameRows x tuplesPerRow", WithBody(TinyBodyWith(kClassifierAt + 6, {5, 0}))});
    r.push_back({"tuples past the frame", WithBody(TinyBodyWith(kClassifierAt, {3, 0}))});
    std::vector<uint8_t> cut = dvk::FontBodyBytes(TinyFont('E', 2012, 3, 15, "E13B"));
    cut.resize(cut.size() - 3);  // filter argument without its zero
    r.push_back({"string past the end", WithBody(cut)});
    std::vector<uint8_t> angles = dvk::FontBodyBytes(TinyFont('E', 2012, 3, 15, "E13B"));
    angles.resize(angles.size() + 2 * 256, 10);  // two tables of three
    r.push_back({"angles per resolution cut short", WithBody(angles)});
    angles.resize(angles.size() + 256 + 1, 10);
    r.push_back({"bytes after the angles per resolution", WithBody(angles)});
    const std::vector<std::pair<const char *, std::vector<uint8_t>>> reads = {
        {"template reads cut short", {1, 0, 0}},
        {"template reads counting more templates than the font has", {2, 0, 0, 0, 1, 1}},
        {"template reads counting none", {0, 0, 0, 0}},
        {"template reads counting less than none", {0xFF, 0xFF, 0xFF, 0xFF, 1}},
        {"template reads without their byte", {1, 0, 0, 0}},
        {"a template no read matches", {1, 0, 0, 0, 0}},
        {"a template of a fourth resolution", {1, 0, 0, 0, 8}},
        {"bytes after the template reads", {1, 0, 0, 0, 1, 1}},
    };
    for (const auto &[what, bytes] : reads) r.push_back({what, WithBody(TinyBodyWithReads(bytes))});
    return r;
}

TEST(DvkFontFile, RefusesBadFilesAndAnOlderValidFileTakesTheSlot) {
    std::vector<uint8_t> older = dvk::FontFileBytes(TinyFont('E', 2011, 5, 1, "older"));
    ASSERT_TRUE(dvk::ParseFontFile(older.data(), older.size()));
    for (const Refusal &r : Refusals()) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(dvk::ParseFontFile(r.file.data(), r.file.size()));
        // The refused file is newer and listed first; the older one stays.
        fs::path dir = dvktest::FreshFolder("refusal");
        dvktest::WriteFile(dir / "font_a.bin", r.file);
        dvktest::WriteFile(dir / "font_b.bin", older);
        dvk::FontTable table;
        dvk::font_table_load(table, dir.string());
        ASSERT_NE(table.Get('E'), nullptr);
        EXPECT_EQ(table.Get('E')->name, "older");
    }
}

TEST(DvkFontFile, LengthsAtTheirBoundsLoad) {
    std::vector<uint8_t> body = TinyBodyWith(kParamsAt + 4 * 4, {0x00, 0x04, 0, 0});  // charPitch 1024
    std::copy_n(std::vector<uint8_t>{0x00, 0xFC, 0xFF, 0xFF}.begin(), 4, body.begin() + long(kParamsAt + 4 * 8));
    std::copy_n(std::vector<uint8_t>{32, 0, 0, 0}.begin(), 4, body.begin() + long(kMaxCharWidthAt));
    const std::vector<uint8_t> file = WithBody(body);
    const auto f = dvk::ParseFontFile(file.data(), file.size());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->params.charPitch, 1024);
    EXPECT_EQ(f->params.acrossGapTolerance, -1024);
    EXPECT_EQ(f->params.maxCharWidth, 32);
}

// A kit font's file with 32-bit fields of its body set anew, then stored as
// the format asks: scrambled again, the plain digest at 8 and the stored
// one at 28 computed by OpenSSL.
struct KitFontFile {
    std::vector<uint8_t> plain;  // the body
    size_t params = 0;           // offset of fastStepBase
    size_t firstClass = 0;       // of size class 0's minWidth
    size_t firstRule = 0;        // of the first rule's minLength, any class

    int32_t At(size_t at) const {
        return int32_t(uint32_t(plain[at]) | uint32_t(plain[at + 1]) << 8 | uint32_t(plain[at + 2]) << 16 |
                       uint32_t(plain[at + 3]) << 24);
    }
    std::vector<uint8_t> With(std::vector<std::pair<size_t, int32_t>> fields) const {
        std::vector<uint8_t> body = plain;
        for (const auto &[at, v] : fields)
            for (size_t i = 0; i < 4; ++i) body[at + i] = uint8_t(uint32_t(v) >> (8 * i));
        std::vector<uint8_t> file(dvk::kFontMagic, dvk::kFontMagic + 8);
        file.resize(48);
        SHA1(body.data(), body.size(), file.data() + 8);
        for (uint8_t &b : body) b = dvk::kFontScramble[b];
        SHA1(body.data(), body.size(), file.data() + 28);
        file.insert(file.end(), body.begin(), body.end());
        return file;
    }
};

// The kit's OCR-B font, its offsets found by walking the body's layout.
KitFontFile KitFontB() {
    const fs::path path = fs::path(DVK_LIBRARY_FILE).parent_path() / "font" / "fontB.bin";
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    KitFontFile k;
    if (file.size() <= 48) return k;
    k.plain.assign(file.begin() + 48, file.end());
    for (uint8_t &b : k.plain) b = dvk::kFontUnscramble[b];
    auto pastString = [&](size_t at) { return at + std::strlen(reinterpret_cast<const char *>(&k.plain[at])) + 1; };
    k.params = pastString(12) + 1;
    const int32_t classes = k.At(k.params + 40);
    size_t at = k.params + 44;
    for (int32_t c = 0; c < classes; ++c) {
        at = pastString(at);
        if (c == 0) k.firstClass = at;
        at += 16;
        for (int side = 0; side < 2; ++side) {
            const int32_t rules = k.At(at);
            if (rules > 0 && k.firstRule == 0) k.firstRule = at + 4;
            at += 4 + 12 * size_t(std::max(rules, 0));
        }
    }
    return k;
}

// Fields the font's other fields bound: a least above its most, a pitch
// below 1.  Such a font reads nothing; it is refused like a damaged file,
// and an older file with the same id takes the slot.  At the bound it loads.
TEST(DvkFontFile, AKitFontWhoseFieldsContradictEachOtherIsRefused) {
    const KitFontFile kit = KitFontB();
    ASSERT_FALSE(kit.plain.empty()) << "no kit font B";
    ASSERT_NE(kit.firstRule, 0u) << "the font has no rule";
    const size_t minW = kit.params + 36, maxW = kit.params + 8, pitch = kit.params + 16;
    const size_t cMinW = kit.firstClass, cMinH = cMinW + 4, cMaxW = cMinW + 8, cMaxH = cMinW + 12;
    const size_t rMin = kit.firstRule, rMax = rMin + 4;
    struct Case {
        const char *what;
        std::vector<std::pair<size_t, int32_t>> fields;
        bool loads;
    };
    const Case cases[] = {
        {"as built", {}, true},
        {"minCharWidth above maxCharWidth", {{minW, kit.At(maxW) + 1}}, false},
        {"minCharWidth at maxCharWidth", {{minW, kit.At(maxW)}}, true},
        {"charPitch 0", {{pitch, 0}}, false},
        {"charPitch -1", {{pitch, -1}}, false},
        {"charPitch 1", {{pitch, 1}}, true},
        {"size class minWidth above maxWidth", {{cMinW, kit.At(cMaxW) + 1}}, false},
        {"size class minWidth at maxWidth", {{cMinW, kit.At(cMaxW)}}, true},
        {"size class minHeight above maxHeight", {{cMinH, kit.At(cMaxH) + 1}}, false},
        {"size class minHeight at maxHeight", {{cMinH, kit.At(cMaxH)}}, true},
        {"rule minLength above maxLength", {{rMin, kit.At(rMax) + 1}}, false},
        {"rule minLength at maxLength", {{rMin, kit.At(rMax)}}, true},
    };
    const int32_t year = kit.At(0);
    const std::vector<uint8_t> older = kit.With({{0, year - 1}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> file = kit.With(c.fields);
        EXPECT_EQ(bool(dvk::ParseFontFile(file.data(), file.size())), c.loads);
        fs::path dir = dvktest::FreshFolder("contradiction");
        dvktest::WriteFile(dir / "font_a.bin", file);
        dvktest::WriteFile(dir / "font_b.bin", older);
        dvk::FontTable table;
        dvk::font_table_load(table, dir.string());
        ASSERT_NE(table.Get('B'), nullptr);
        EXPECT_EQ(table.Get('B')->year, c.loads ? year : year - 1);
    }
}

TEST(DvkFontFile, CodesOfOneHundredTwentyEightAndMoreKeepTheirUnsignedValue) {
    FontRecord f = TinyFont('E', 2012, 3, 15, "E13B");
    dvk::ClassTemplates high{0xE9, {std::vector<int16_t>(16, 1)}};
    ASSERT_TRUE(dvk::BuildClassifierTable(f.classifier, {high}));
    std::vector<uint8_t> file = dvk::FontFileBytes(f);
    auto parsed = dvk::ParseFontFile(file.data(), file.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->classifier.blocks[0].code, 0xE9);
}

// A font of `classes` classes of `templates` templates each, frame 32 x 32
// with 4-bit tuples as the kit's fonts have: each class's templates are
// 256 x 16 scores, `score` of (class, template, index).
template <typename Score>
FontRecord BigFont(int classes, int templates, Score score) {
    FontRecord f = TinyFont('A', 2026, 12, 1, "big");
    dvk::ClassifierTable &t = f.classifier;
    t.frameBits = 32, t.frameRows = 32, t.tupleBits = 4, t.featureCount = 256, t.tupleValues = 16,
    t.tuplesPerRow = 8;
    std::vector<dvk::ClassTemplates> list;
    for (int c = 0; c < classes; ++c) {
        dvk::ClassTemplates k{uint8_t('0' + c), {}};
        for (int m = 0; m < templates; ++m) {
            std::vector<int16_t> scores(t.TemplateSize());
            for (size_t i = 0; i < scores.size(); ++i) scores[i] = int16_t(score(c, m, i));
            k.templates.push_back(std::move(scores));
        }
        list.push_back(std::move(k));
    }
    EXPECT_TRUE(dvk::BuildClassifierTable(t, list));
    return f;
}

// Many times the loader's window: the body arrives in pieces, the scores
// are kept one byte each, and the font writes back to the same bytes.
TEST(DvkFontFile, ABigFontLoadsInPiecesWithItsScoresInBytes) {
    const FontRecord font = BigFont(10, 20, [](int c, int m, size_t i) { return (c * 7 + m * 3 + int(i)) % 100; });
    const std::vector<uint8_t> file = dvk::FontFileBytes(font);
    ASSERT_GT(file.size(), 1500000u);
    const auto f = dvk::ParseFontFile(file.data(), file.size());
    ASSERT_TRUE(f);
    const dvk::ClassifierTable &t = f->classifier;
    EXPECT_TRUE(t.ScoresInBytesOnly());
    EXPECT_TRUE(t.sumsOnlyGrow);
    EXPECT_EQ(t.values.size(), 7u + 10u);  // the header and the codes
    ASSERT_EQ(t.blocks.size(), 10u);
    // blocks[0] is the last class; its third template's fifth score.
    EXPECT_EQ(t.blocks[0].code, '9');
    EXPECT_EQ(t.Score(t.blocks[0].first + 2 * t.TemplateSize() + 5), (9 * 7 + 2 * 3 + 5) % 100);
    EXPECT_EQ(t.blankWordSums, font.classifier.blankWordSums);
    EXPECT_EQ(dvk::FontFileBytes(*f), file);

    // The body changed in its last template: the digest catches it only
    // once the last piece is in.
    std::vector<uint8_t> late = file;
    late[late.size() - 300] ^= 0x01;
    EXPECT_FALSE(dvk::ParseFontFile(late.data(), late.size()));
    // Cut short by one byte.
    EXPECT_FALSE(dvk::ParseFontFile(file.data(), file.size() - 1));
}

// A string longer than the loader's window: the window grows to hold it.
TEST(DvkFontFile, ANameLongerThanTheWindowIsReadWhole) {
    const std::string name(700000, 'n');
    const std::vector<uint8_t> file = dvk::FontFileBytes(TinyFont('E', 2012, 3, 15, name));
    const auto f = dvk::ParseFontFile(file.data(), file.size());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name, name);
    EXPECT_EQ(f->filterName, "dilate3x3SQ");
    // Without its terminator the name runs to the end: refused.
    std::vector<uint8_t> body = dvk::FontBodyBytes(TinyFont('E', 2012, 3, 15, name));
    body.resize(12 + name.size());
    const std::vector<uint8_t> open = WithBody(body);
    EXPECT_FALSE(dvk::ParseFontFile(open.data(), open.size()));
}

// Scores a byte cannot hold (negative, above 255): the table is kept as
// stored, and the classifier sums it as before.
TEST(DvkFontFile, ScoresBeyondAByteAreKeptAsStored) {
    for (int16_t odd : {int16_t(-3), int16_t(256)}) {
        const FontRecord font = BigFont(3, 2, [odd](int c, int m, size_t i) {
            return c == 2 && m == 1 && i == 4000 ? odd : int16_t(i % 50);
        });
        const std::vector<uint8_t> file = dvk::FontFileBytes(font);
        const auto f = dvk::ParseFontFile(file.data(), file.size());
        ASSERT_TRUE(f) << odd;
        EXPECT_FALSE(f->classifier.ScoresInBytesOnly());
        EXPECT_EQ(f->classifier.values, font.classifier.values);
        EXPECT_EQ(f->classifier.Score(f->classifier.blocks[0].first + f->classifier.TemplateSize() + 4000), odd);
        EXPECT_EQ(dvk::FontFileBytes(*f), file);
    }
}

std::vector<uint8_t> ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The font fuzzer's seeds are real fonts that load, as files and as bodies.
TEST(DvkFontFile, TheFuzzerSeedsAreRealFontsThatLoad) {
    for (const auto &[id, name, classes] :
         {std::tuple{'E', "E13B Optical", size_t(16)}, std::tuple{'B', "OCRB", size_t(14)}}) {
        const std::string base = std::string(DVK_FUZZ_CORPUS) + "/font" + id;
        const std::vector<uint8_t> file = ReadBytes(base + "_file.bin");
        const std::vector<uint8_t> body = ReadBytes(base + "_body.bin");
        ASSERT_LT(file.size(), 1u << 20) << id;  // the fuzzer's limit
        const auto f = dvk::ParseFontFile(file.data(), file.size());
        ASSERT_TRUE(f) << id;
        EXPECT_EQ(f->id, id);
        EXPECT_EQ(f->name, name);
        EXPECT_EQ(f->classifier.blocks.size(), classes) << id;
        EXPECT_FALSE(f->sizeClasses.empty()) << id;
        EXPECT_EQ(f->confidenceByDpi.size(), dvk::kDpiClasses) << id;
        EXPECT_EQ(f->templateReads.size(), 1u) << id;  // its one template's
        EXPECT_EQ(dvk::FontBodyBytes(*f), body) << id;
        EXPECT_TRUE(dvk::ParseFontBody(body.data(), body.size())) << id;
    }
}

// ---- the table ------------------------------------------------------------------

TEST(DvkFontTable, NewestDateWinsInAnyOrderAndTheFirstListedAmongEquals) {
    std::vector<uint8_t> f2011 = dvk::FontFileBytes(TinyFont('E', 2011, 5, 1, "y2011"));
    std::vector<uint8_t> f2012 = dvk::FontFileBytes(TinyFont('E', 2012, 3, 15, "y2012"));
    std::vector<uint8_t> f2012b = dvk::FontFileBytes(TinyFont('E', 2012, 3, 15, "y2012b"));
    struct Case {
        std::vector<std::pair<const char *, const std::vector<uint8_t> *>> files;
        const char *want;
    };
    const Case cases[] = {
        {{{"font1.bin", &f2011}, {"font2.bin", &f2012}}, "y2012"},
        {{{"font1.bin", &f2012}, {"font2.bin", &f2011}}, "y2012"},
        // Written in reverse: the listing is in byte order of the names.
        {{{"fontB.bin", &f2012b}, {"fontA.bin", &f2012}}, "y2012"},
        {{{"fontA.bin", &f2012b}, {"fontB.bin", &f2012}}, "y2012b"},
        {{{"font_2.bin", &f2011}, {"font_10.bin", &f2012b}, {"font_1.bin", &f2012}}, "y2012"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        fs::path dir = dvktest::FreshFolder("order");
        for (auto &[name, bytes] : c.files) dvktest::WriteFile(dir / name, *bytes);
        dvk::FontTable table;
        dvk::font_table_load(table, dir.string());
        ASSERT_NE(table.Get('E'), nullptr);
        EXPECT_EQ(table.Get('E')->name, c.want);
    }
}

TEST(DvkFontTable, SkipsOtherNamesFoldersLinksAndWhatOthersMayWrite) {
    fs::path dir = dvktest::FreshFolder("trust");
    dvktest::WriteFile(dir / "font_e.bin", dvk::FontFileBytes(TinyFont('E', 2011, 1, 1, "E13B")));
    dvktest::WriteFile(dir / "font_a.BIN", dvk::FontFileBytes(TinyFont('A', 2011, 1, 1, "upper")));
    dvktest::WriteFile(dir / "xfont_b.bin", dvk::FontFileBytes(TinyFont('B', 2011, 1, 1, "prefix")));
    dvktest::WriteFile(dir / "font_c.bin", dvk::FontFileBytes(TinyFont('C', 2011, 1, 1, "open")));
    chmod((dir / "font_c.bin").c_str(), 0666);
    dvktest::WriteFile(dir / "font_h.bin", dvk::FontFileBytes(TinyFont('H', 2011, 1, 1, "group")));
    chmod((dir / "font_h.bin").c_str(), 0664);
    dvktest::WriteFile(dir / "other.dat", dvk::FontFileBytes(TinyFont('M', 2011, 1, 1, "linked")));
    fs::create_symlink(dir / "other.dat", dir / "font_m.bin");
    fs::create_directory(dir / "font_dir.bin");
    dvk::FontTable table;
    dvk::font_table_load(table, dir.string());
    EXPECT_NE(table.Get('E'), nullptr);
    for (char id : std::string("ABCHM")) EXPECT_EQ(table.Get(id), nullptr) << id;

    // A folder others may write is not read at all.
    chmod(dir.c_str(), 0777);
    dvk::font_table_load(table, dir.string());
    EXPECT_EQ(table.Get('E'), nullptr);
    chmod(dir.c_str(), 0755);
}

// Files many times the loader's window, read from the folder in pieces: one
// kept in bytes, one read again as stored (a score above 255), and a newer
// one whose last template was changed after its digest, refused so that
// the older file keeps the slot.
TEST(DvkFontTable, BigFilesLoadFromTheFolderInPieces) {
    fs::path dir = dvktest::FreshFolder("big");
    FontRecord inBytes = BigFont(6, 10, [](int c, int m, size_t i) { return (c + m + int(i)) % 90; });
    FontRecord asStored = BigFont(6, 10, [](int c, int m, size_t i) { return (c + m + int(i)) % 300; });
    asStored.id = 'B';
    FontRecord newer = inBytes;
    newer.year = 2027;
    std::vector<uint8_t> damaged = dvk::FontFileBytes(newer);
    damaged[damaged.size() - 1000] ^= 0x40;
    dvktest::WriteFile(dir / "fontA.bin", dvk::FontFileBytes(inBytes));
    dvktest::WriteFile(dir / "fontA_newer.bin", damaged);
    dvktest::WriteFile(dir / "fontB.bin", dvk::FontFileBytes(asStored));
    dvk::FontTable table;
    dvk::font_table_load(table, dir.string());
    const FontRecord *a = table.Get('A'), *b = table.Get('B');
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->year, 2026);
    EXPECT_TRUE(a->classifier.ScoresInBytesOnly());
    EXPECT_FALSE(b->classifier.ScoresInBytesOnly());
    EXPECT_EQ(dvk::FontFileBytes(*a), dvk::FontFileBytes(inBytes));
    EXPECT_EQ(dvk::FontFileBytes(*b), dvk::FontFileBytes(asStored));
}

TEST(DvkFontTable, SkipsFilesOfAnotherOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    fs::path dir = dvktest::FreshFolder("owner");
    dvktest::WriteFile(dir / "font_e.bin", dvk::FontFileBytes(TinyFont('E', 2011, 1, 1, "E13B")));
    ASSERT_EQ(chown((dir / "font_e.bin").c_str(), 4242, 4242), 0);
    dvk::FontTable table;
    dvk::font_table_load(table, dir.string());
    EXPECT_EQ(table.Get('E'), nullptr);
}

// ---- font list ------------------------------------------------------------------

TEST(DvkFontTable, FontListTextsAreGolden) {
    dvk::FontTable table;
    EXPECT_EQ(dvk::font_list_text(table), "Font supported :");
    table.Offer(std::make_unique<FontRecord>(TinyFont('E', 2012, 3, 15, "E13B Optical")));
    EXPECT_EQ(dvk::font_list_text(table), "Font supported : E13B Optical (E) 15/03/2012");
    table.Offer(std::make_unique<FontRecord>(TinyFont('C', 2026, 12, 1, "OCRB AlphaNuMeric")));
    table.Offer(std::make_unique<FontRecord>(TinyFont('M', 2026, 12, 1, "")));
    EXPECT_EQ(dvk::font_list_text(table),
              "Font supported : OCRB AlphaNuMeric (C) 01/12/2026, E13B Optical (E) 15/03/2012,  (M) 01/12/2026");
}

TEST(DvkFontTable, MissingFolderLeavesTheTableEmpty) {
    dvk::FontTable table;
    table.Offer(std::make_unique<FontRecord>(TinyFont('E', 2012, 3, 15, "E13B")));
    dvk::font_table_load(table, "/nonexistent/font");
    EXPECT_EQ(dvk::font_list_text(table), "Font supported :");
}

}  // namespace

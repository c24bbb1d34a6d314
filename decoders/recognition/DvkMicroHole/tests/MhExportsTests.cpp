/*
 * Exercises the exported MH_ calls from outside: which image pairs, regions and methods are
 * refused with which code, what a usable pair hands back, and which out values a refusal still
 * writes. The usual path is two memory images from side(), a document instance made from them,
 * reads on that document, and the reads closed before it. Result variables start at values such as
 * 99 or 7 so that a reply left unwritten shows. Tracing takes no instance and so holds for the
 * whole process, which is why its test begins and ends with it off.
 */
#include "DvkMicroHole.h"
#include "MhDib.h"
#include "MhInternal.h"

#include <QxWin.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace mh;
namespace fs = std::filesystem;

namespace {

// Owns one image buffer and frees it at the end of the scope, also when an ASSERT leaves the test
// early. Copying is deleted because two owners would free the same pointer twice.
struct Dib {
    uint8_t *p;
    explicit Dib(uint8_t *d) : p(d) {}
    ~Dib() { mh_dib_free(p); }
    Dib(const Dib &) = delete;
    Dib &operator=(const Dib &) = delete;
};

// A sheet of paper on the dark track, eight pixels of track all round, so
// the aligner finds it; no band.
constexpr int kTrack = 8;
// The rows are filled bytewise, so the same two values serve several depths: 0x11 is two pixels of
// index 1 at 4 bits, one pixel of value 17 at 8 bits, and 17 in each colour byte at 24 bits. A
// yRes of 0 means the same as xRes. The caller owns the result, which is null when mh_dib_new
// gives none.
uint8_t *side(int32_t w, int32_t h, int32_t bits, int32_t xRes, int32_t yRes = 0) {
    uint8_t *d = mh_dib_new(w, h, bits, xRes, yRes ? yRes : xRes);
    if (d && mh_palette_entries(bits) >= 0) {
        const size_t at = 40 + 4 * static_cast<size_t>(mh_palette_entries(bits));
        const size_t stride = mh_stride(w, bits);
        const size_t edge = static_cast<size_t>(kTrack * bits / 8);
        for (int32_t y = 0; y < h; ++y) {
            uint8_t *row = d + at + static_cast<size_t>(y) * stride;
            const bool trackRow = y < kTrack || y >= h - kTrack;
            std::memset(row, trackRow ? 0x11 : 0xCC, stride);
            // On a sheet narrower than two edges the left and right writes would overlap or even
            // start before the row.
            if (!trackRow && stride > 2 * edge) {
                std::memset(row, 0x11, edge);
                // Counted from the pixel width and not from the stride, so that padding does not
                // eat into the right edge. At 400 pixels and 8 bits it covers bytes 392 to 399.
                std::memset(row + static_cast<size_t>(w) * bits / 8 - edge, 0x11, edge);
            }
        }
    }
    return d;
}

// Offset 0 is the header size, 4 the width and 8 the height. Copying bytes means the address needs
// no alignment.
void set_header(uint8_t *d, size_t at, int32_t v) { std::memcpy(d + at, &v, 4); }

void close_doc(MhDocProcInstance *doc) { MH_CloseDocProcInstance(doc); }

// A 200 dpi grey document without pattern, closed at the end of the scope.
struct GreyDoc {
    // Declaration order matters: the sides must exist and rc must hold its 99 before the
    // initialiser of doc writes through the pointer to rc. On the way out the destructor body
    // closes doc first, and the sides are freed after it.
    Dib front, back;
    int rc = 99;
    MhDocProcInstance *doc;
    GreyDoc(int32_t w, int32_t h)
        : front(side(w, h, 8, 7874)), back(side(w, h, 8, 7874)), doc(MH_CreateDocProcInstance(front.p, back.p, &rc)) {}
    ~GreyDoc() { close_doc(doc); }
};

TEST(MhExports, VersionText) { EXPECT_STREQ(MH_GetLibraryVersion(), "1.6.1.0_20180126"); }

// The trailing defaults let a row state just the field it spoils. Width, height, y resolution and
// header size apply to the front alone.
struct PairCase {
    const char *name;
    int32_t fBits, fRes, bBits, bRes;
    int32_t fWidth = 400, fHeight = 200;
    int32_t fYRes = 0;
    int32_t fHeaderSize = 40;
};

TEST(MhExports, UnusablePairsAnswerMinusTwoAndNoInstance) {
    const PairCase cases[] = {
        {"200 against 300 dpi", 8, 7874, 8, 11811},
        {"8 against 24 bits", 8, 7874, 24, 7874},
        {"1-bit sides", 1, 7874, 1, 7874},
        {"100 dpi", 8, 3937, 8, 3937},
        {"x and y resolution differ", 8, 7874, 8, 7874, 400, 200, 11811},
        {"no width", 8, 7874, 8, 7874, 0, 200},
        {"narrower than the pattern's five columns", 8, 7874, 8, 7874, 4, 200},
        {"top-down rows", 8, 7874, 8, 7874, 400, -200},
        {"side beyond any document", 8, 7874, 8, 7874, 40000, 1},
        {"longer header than the 40 bytes", 8, 7874, 8, 7874, 400, 200, 0, 108},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Headers written by hand where the toolkit would refuse the shape.
        Dib f(side(400, 200, c.fBits, c.fRes, c.fYRes));
        Dib b(side(400, 200, c.bBits, c.bRes));
        ASSERT_NE(f.p, nullptr);
        ASSERT_NE(b.p, nullptr);
        // The buffer stays that of a 400 by 200 image whatever shape the header now claims, so a
        // wrong shape has to be refused from the header fields alone.
        set_header(f.p, 4, c.fWidth);
        set_header(f.p, 8, c.fHeight);
        set_header(f.p, 0, c.fHeaderSize);
        int rc = 99;
        EXPECT_EQ(MH_CreateDocProcInstance(f.p, b.p, &rc), nullptr);
        EXPECT_EQ(rc, MH_ERR_IMAGES);
    }
}

TEST(MhExports, NullImagesAnswerMinusTwo) {
    Dib s(side(100, 50, 8, 7874));
    int rc = 99;
    EXPECT_EQ(MH_CreateDocProcInstance(nullptr, s.p, &rc), nullptr);
    EXPECT_EQ(rc, MH_ERR_IMAGES);
    rc = 99;
    EXPECT_EQ(MH_CreateDocProcInstance(s.p, nullptr, &rc), nullptr);
    EXPECT_EQ(rc, MH_ERR_IMAGES);
    EXPECT_EQ(MH_CreateDocProcInstance(nullptr, nullptr, nullptr), nullptr);
}

struct SideCase {
    int32_t bits, res;
    int32_t frontBits; // what MH_GetDocFront hands back
};

TEST(MhExports, UsablePairsMakeAnInstanceWithoutPatternAndHandBackTheirSides) {
    const SideCase cases[] = {{4, 7874, 4}, {8, 7874, 8}, {8, 11811, 8}, {24, 11811, 24}, {32, 7874, 8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        Dib f(side(400, 200, c.bits, c.res));
        Dib b(side(400, 200, c.bits, c.res));
        int rc = 99;
        MhDocProcInstance *doc = MH_CreateDocProcInstance(f.p, b.p, &rc);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(rc, MH_ERR_NO_PATTERN);
        for (const void *s : {MH_GetDocFront(doc), MH_GetDocBack(doc)}) {
            const DibInfo i = mh_dib_info(s);
            EXPECT_EQ(i.bitCount, c.frontBits);
            // the sheet without its track
            EXPECT_NEAR(i.width, 400 - 2 * kTrack, 2);
            // A 400 by 200 sheet loses 8 pixels on each edge, which leaves 384 by 184; the aligner
            // may be off by 2 either way.
            EXPECT_NEAR(i.height, 200 - 2 * kTrack, 2);
            EXPECT_EQ(i.xRes, c.res);
        }
        EXPECT_NE(MH_GetDocFront(doc), f.p); // owned by the instance
        close_doc(doc);
    }
    // Both getters answer null for a null document. The close calls below must accept null too,
    // and the concurrent reads rely on that when a read is refused.
    EXPECT_EQ(MH_GetDocFront(nullptr), nullptr);
    EXPECT_EQ(MH_GetDocBack(nullptr), nullptr);
    MH_CloseDocProcInstance(nullptr);
    MH_CloseDocReadInstance(nullptr);
}

// Loads the recogniser on the first call and keeps it for the life of the process. The local
// static is initialised once even when the threads of the concurrent test arrive together, and a
// failed load stays null.
HMODULE recogniser() {
    static HMODULE m = LoadLibraryA(DVK_LIBRARY_FILE);
    return m;
}

// Hands out the hole library as a real module without DECODE_ReadText, which tells a missing entry
// apart from a missing module. The folder is found from the address of a function in that library.
HMODULE module_without_readtext() {
    char folder[4096];
    if (QxModuleFolder(reinterpret_cast<const void *>(&MH_GetLibraryVersion), folder, sizeof folder) == 0)
        return nullptr;
    static HMODULE m = LoadLibraryA((std::string(folder) + "/libDvkMicroHole.so").c_str());
    return m;
}

struct ReadCase {
    const char *name;
    bool doc;
    int method;
    int module; // 0 none, 1 no DECODE_ReadText, 2 the recogniser
    MhRegion region;
    bool nullRegion;
    int rc;
};

// The first row is wrong in two ways, method 3 and no instance, and its reply shows that the
// method is checked before the instance.
TEST(MhExports, ReadRepliesInTheOrderOfTheirChecks) {
    ASSERT_NE(recogniser(), nullptr);
    ASSERT_NE(module_without_readtext(), nullptr);
    GreyDoc g(1000, 400);
    MhDocProcInstance *doc = g.doc;
    ASSERT_NE(doc, nullptr);
    // Left, top, width and height in millimetres. At 7874 pixels per metre the 1000 by 400 side is
    // 127 by 50.8 mm, so this region fits and one starting at 500 does not.
    const MhRegion good{10, 5, 40, 4};
    const float nan = std::nanf("");
    const ReadCase cases[] = {
        {"method 3 before the instance", false, 3, 2, good, false, MH_ERR_METHOD},
        {"method -1", true, -1, 2, good, false, MH_ERR_METHOD},
        {"no instance", false, 0, 2, good, false, MH_ERR_NO_INSTANCE},
        {"region off the side", true, 0, 2, {500, 5, 10, 4}, false, MH_ERR_REGION},
        {"region of no height", true, 0, 2, {10, 5, 10, 0}, false, MH_ERR_REGION},
        {"region not a number", true, 0, 2, {nan, 5, 10, 4}, false, MH_ERR_REGION},
        {"no region", true, 0, 2, good, true, MH_ERR_REGION},
        {"no module", true, 0, 0, good, false, MH_ERR_NO_READTEXT},
        {"module without DECODE_ReadText", true, 1, 1, good, false, MH_ERR_NO_READTEXT},
        {"a blank sheet by hole areas", true, 0, 2, good, false, MH_OK},
        {"a blank sheet by matching", true, 2, 2, good, false, MH_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        void *module = c.module == 0 ? nullptr : c.module == 1 ? module_without_readtext() : recogniser();
        int got = 99;
        MhDocReadInstance *r = MH_CreateDocReadInstanceEx(c.doc ? doc : nullptr, module,
                                                          c.nullRegion ? nullptr : &c.region, c.method, &got);
        EXPECT_EQ(got, c.rc);
        if (c.rc != MH_OK) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        // Nothing punched: no text on either side, not authentic.
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(MH_GetTextFront(r), "");
        EXPECT_STREQ(MH_GetTextBack(r), "");
        uint8_t authentic = 7;
        EXPECT_EQ(MH_IsAuthenticText(r, &authentic), MH_OK);
        EXPECT_EQ(authentic, 0);
        MH_CloseDocReadInstance(r);
    }
    // Called the way the kit binds it: the region is four 32-bit words it
    // hands on unchanged, after a reserved handle.
    using KitCreateRead = void *(*)(void *, HMODULE, HANDLE, const int32_t *, int32_t *);
    // The cast fixes the signature the kit uses, so a changed parameter order shows in the calls
    // below. The region travels as raw float bits in integer words; memcpy keeps them from being
    // converted to whole numbers.
    const auto kitCreateRead = reinterpret_cast<KitCreateRead>(&MH_CreateDocReadInstance);
    int32_t words[4];
    std::memcpy(words, &good, sizeof words);
    int32_t got = 99;
    EXPECT_EQ(kitCreateRead(nullptr, recogniser(), nullptr, words, &got), nullptr);
    EXPECT_EQ(got, MH_ERR_NO_INSTANCE);
    got = 99;
    void *kitRead = kitCreateRead(doc, recogniser(), reinterpret_cast<HANDLE>(0x1234), words, &got);
    EXPECT_NE(kitRead, nullptr);
    EXPECT_EQ(got, MH_OK);
    MH_CloseDocReadInstance(static_cast<MhDocReadInstance *>(kitRead));
    const MhRegion off{-50, 5, 10, 4};
    std::memcpy(words, &off, sizeof words);
    EXPECT_EQ(kitCreateRead(doc, recogniser(), nullptr, words, &got), nullptr);
    EXPECT_EQ(got, MH_ERR_REGION);
    // Nothing usable is passed, not even a place for the code, so the method check must not write
    // through the null pointer.
    EXPECT_EQ(MH_CreateDocReadInstanceEx(nullptr, nullptr, nullptr, 3, nullptr), nullptr);

    uint8_t authentic = 7;
    // The flag goes back to 7 before each of these calls, because 0 has to be written for a
    // refused call as well as for a region without holes.
    EXPECT_EQ(MH_IsAuthenticRgn(nullptr, &good, &authentic), MH_ERR_NO_INSTANCE);
    EXPECT_EQ(authentic, 0);
    authentic = 7;
    EXPECT_EQ(MH_IsAuthenticRgn(doc, &off, &authentic), MH_ERR_REGION);
    EXPECT_EQ(authentic, 0);
    authentic = 7;
    EXPECT_EQ(MH_IsAuthenticRgn(doc, &good, &authentic), MH_OK);
    EXPECT_EQ(authentic, 0); // no hole at all
}

// The kit loads the library by its system name from its own folder and
// binds these ten by name.
TEST(MhExports, LoadsByItsSystemNameWithTheTenBoundEntries) {
    char folder[4096];
    ASSERT_GT(QxModuleFolder(reinterpret_cast<const void *>(&MH_GetLibraryVersion), folder, sizeof folder), 0u);
    HMODULE m = LoadLibraryA((std::string(folder) + "/DvkMicroHole.dll").c_str());
    ASSERT_NE(m, nullptr);
    for (const char *name : {"MH_EnableTracing", "MH_CreateDocProcInstance", "MH_CreateDocReadInstance",
                             "MH_GetTextFront", "MH_GetTextBack", "MH_IsAuthenticText", "MH_CloseDocReadInstance",
                             "MH_GetDocFront", "MH_GetDocBack", "MH_CloseDocProcInstance"})
        EXPECT_NE(GetProcAddress(m, name), nullptr) << name;
    EXPECT_EQ(GetProcAddress(m, "mh_region_to_rect"), nullptr);
    FreeLibrary(m);
}

TEST(MhExports, NullReadInstanceAnswers) {
    uint8_t authentic = 7;
    // The out values fare differently on a null instance: MH_IsAuthenticText clears the flag to 0,
    // while MH_GetScore leaves method and score as the caller had them.
    EXPECT_EQ(MH_IsAuthenticText(nullptr, &authentic), MH_ERR_NO_INSTANCE);
    EXPECT_EQ(authentic, 0);
    EXPECT_EQ(MH_IsAuthenticText(nullptr, nullptr), MH_ERR_NO_INSTANCE);
    int method = 7;
    float score = 7.0f;
    EXPECT_EQ(MH_GetScore(nullptr, &method, &score), MH_ERR_NO_INSTANCE);
    EXPECT_EQ(method, 7);
    EXPECT_EQ(score, 7.0f);
    EXPECT_EQ(MH_GetTextFront(nullptr), nullptr);
    EXPECT_EQ(MH_GetTextBack(nullptr), nullptr);
    // A region check has no score.
    MhDocReadInstance region;
    // The 0.75 below gives the call a score it could leak; textRead at 0 must be enough to hold it
    // back.
    region.textRead = 0;
    region.score = 0.75f;
    EXPECT_EQ(MH_GetScore(&region, &method, &score), MH_ERR_NO_INSTANCE);
    EXPECT_EQ(method, 7);
    EXPECT_EQ(score, 7.0f);
}

// Reads from one document on several threads at once only share its read
// counter.
TEST(MhExports, ConcurrentReadsOfOneDocument) {
    GreyDoc g(300, 100);
    MhDocProcInstance *doc = g.doc;
    ASSERT_NE(doc, nullptr);
    const MhRegion good{2, 2, 20, 4};
    std::vector<std::thread> threads;
    std::vector<int> replies(4, 0);
    for (size_t t = 0; t < replies.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                int got = 0;
                uint8_t a = 0;
                MH_CloseDocReadInstance(MH_CreateDocReadInstanceEx(doc, recogniser(), &good, 0, &got));
                // Each thread adds to its own slot, so no lock is needed. Both calls in the round
                // take a read number: 10 rounds of 2 make 20 per slot, and 4 threads make 80 on
                // the counter.
                replies[t] += got == MH_OK;
                replies[t] += MH_IsAuthenticRgn(doc, &good, &a) == MH_OK;
            }
        });
    }
    for (auto &t : threads) t.join();
    for (int n : replies) EXPECT_EQ(n, 20);
    EXPECT_EQ(doc->readCounter, 80); // every read took its own number
}

// Tracing follows the folder beside the test program; this test owns it.
TEST(MhTracing, StartsOnceTheFolderExistsAndCapturesRejectedPairs) {
    const fs::path folder = mh_capture_folder_for(nullptr);
    ASSERT_FALSE(folder.empty());
    fs::remove_all(folder);
    ASSERT_EQ(MH_DisableTracing(), MH_OK);

    Dib f(side(200, 100, 8, 7874));
    Dib b(side(200, 100, 8, 11811));
    int rc = 0;
    EXPECT_EQ(MH_EnableTracing(), MH_OK); // folder missing: stays off
    EXPECT_EQ(MH_CreateDocProcInstance(f.p, b.p, &rc), nullptr);
    ASSERT_TRUE(fs::create_directory(folder));
    // The rejected pair left no file, and it used up no number either, since the next pair is
    // document 0.
    EXPECT_TRUE(fs::is_empty(folder));

    EXPECT_EQ(MH_EnableTracing(), MH_OK);
    EXPECT_EQ(MH_CreateDocProcInstance(f.p, b.p, &rc), nullptr); // document 0, a mismatched pair
    EXPECT_EQ(rc, MH_ERR_IMAGES);
    // 14 bytes of file header and 40 of image header, 256 palette entries of 4 bytes, then 200 by
    // 100 one-byte pixels without row padding: 21078 in all.
    EXPECT_EQ(fs::file_size(folder / "F00000_imgF.bmp"), 54u + 1024 + 200 * 100);
    EXPECT_TRUE(fs::exists(folder / "F00000_imgB.bmp"));

    EXPECT_EQ(MH_EnableTracing(), MH_OK); // already on: the count runs on
    Dib b2(side(200, 100, 8, 7874));
    MhDocProcInstance *doc = MH_CreateDocProcInstance(f.p, b2.p, &rc);
    ASSERT_NE(doc, nullptr);
    // Two reads take numbers 0 and 1, after the document's number.
    const MhRegion region{2, 2, 15, 5};
    for (int k = 0; k < 2; ++k) {
        MhDocReadInstance *r = MH_CreateDocReadInstance(doc, recogniser(), nullptr, &region, &rc);
        EXPECT_NE(r, nullptr);
        MH_CloseDocReadInstance(r);
    }
    // The files are looked for while the document is still open, so they have to exist before the
    // close.
    for (const char *name : {"F00001_imgF.bmp", "F00001_imgB.bmp", "F00001_docF.bmp", "F00001_docB.bmp",
                             "F00001_trace.bin", "F00001_trace.txt", "F00001_C00000_trace.bin",
                             "F00001_C00000_trace.txt", "F00001_C00001_trace.bin", "F00001_C00001_trace.txt"})
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    close_doc(doc);

    EXPECT_EQ(MH_DisableTracing(), MH_OK);
    // Counted after tracing goes off; a further rejected pair must leave the number as it is.
    const size_t files = static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    EXPECT_EQ(MH_CreateDocProcInstance(f.p, b.p, &rc), nullptr);
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator())), files);
    fs::remove_all(folder);
}

} // namespace

namespace {

// The deskew library is imported, as the kit's copy does: a folder without
// libGyrolib.so.1 cannot load the judge (the kit then answers -17).
TEST(MhExports, ImportsTheDeskewLibrary) {
    char folder[4096];
    ASSERT_GT(QxModuleFolder(reinterpret_cast<const void *>(&MH_GetLibraryVersion), folder, sizeof folder), 0u);
    const fs::path lonely = fs::temp_directory_path() / ("mh_lonely_" + std::to_string(getpid()));
    fs::create_directories(lonely);
    // The library is copied without its neighbours, so a lookup in its own folder finds no
    // libGyrolib.so.1. The process id in the folder name keeps parallel runs apart.
    fs::copy_file(fs::path(folder) / "libDvkMicroHole.so", lonely / "libDvkMicroHole.so",
                  fs::copy_options::overwrite_existing);
    // Asked of the loader in a process of its own: this one has the library loaded already.
    const std::string cmd = "ldd '" + (lonely / "libDvkMicroHole.so").string() + "' 2>&1";
    std::string out;
    // If the command cannot be started, out stays empty and the check below fails instead of
    // passing unnoticed.
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    EXPECT_NE(out.find("libGyrolib.so.1 => not found"), std::string::npos) << out;
    fs::remove_all(lonely);
}

} // namespace

// The library as a host loads it: a copy in a folder of its own, with or
// without fonts beside it.
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "DvkDecod.h"
#include "DvkCapture.h"
#include "DvkFont.h"
#include "DvkModule.h"
#include "DvkTestFonts.h"
#include "MicrSynth.h"

namespace fs = std::filesystem;

namespace {

using GetVersionFn = int32_t (*)(char *, int16_t, char *, int16_t);
using ModeFn = int32_t (*)();

// A copy of the library in `dir`, loaded; closed at the end of the test.
class LoadedCopy {
public:
    // A failed load doesn't throw: handle_ stays null, so each test asserts Loaded() first and
    // prints dlerror(). A failed copy does throw, from fs::copy_file.
    explicit LoadedCopy(const fs::path &dir) {
        fs::path lib = dir / "libDvkDecod.so";
        fs::copy_file(DVK_LIBRARY_FILE, lib, fs::copy_options::overwrite_existing);
        // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the
        // load instead of a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded
        // afterwards.
        handle_ = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    // Pointers obtained from Entry must not be called after this. The tests keep the LoadedCopy as
    // a local declared before them, so it outlives their use.
    ~LoadedCopy() {
        if (handle_) dlclose(handle_);
    }
    template <typename F>
    F Entry(const char *name) const {
        // Null means either a failed load or a name the library does not export. The cast to F is
        // unchecked, so F must match the exported signature exactly.
        return handle_ ? reinterpret_cast<F>(dlsym(handle_, name)) : nullptr;
    }
    bool Loaded() const { return handle_ != nullptr; }

private:
    void *handle_ = nullptr;
};

TEST(DvkDecodLibrary, EmptyFontFolderListsNoFont) {
    fs::path dir = dvktest::FreshFolder("lib-empty");
    fs::create_directory(dir / "font");
    // Without write permission an ordinary user's process cannot create files in the folder, so it
    // stays empty while the library loads.
    chmod((dir / "font").c_str(), 0555);
    LoadedCopy lib(dir);
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    auto getVersion = lib.Entry<GetVersionFn>("DECODE_GetVersion");
    ASSERT_NE(getVersion, nullptr);
    char version[64], list[256];
    // The two lengths count differently: 64 is the whole version buffer including the zero, while
    // 255 leaves out the zero of the 256-byte list.
    EXPECT_EQ(getVersion(version, 64, list, 255), 0);
    EXPECT_STREQ(version, "DvkDecod.dll -- version 9.2.0.1");
    EXPECT_STREQ(list, "Font supported :");
}

TEST(DvkDecodLibrary, LoadsTheFontsBesideItInSlotOrder) {
    fs::path dir = dvktest::FreshFolder("lib-fonts");
    fs::create_directory(dir / "font");
    dvktest::WriteFile(dir / "font" / "font_e.bin",
                       dvk::FontFileBytes(dvktest::TinyFont('E', 2011, 5, 1, "E13B Optical")));
    // This file is written second yet must be listed first: the list follows the slot letters, C
    // before E, not the order of creation. The date 2026, 12, 1 comes out as day, month, year:
    // 01/12/2026.
    dvktest::WriteFile(dir / "font" / "font_c.bin",
                       dvk::FontFileBytes(dvktest::TinyFont('C', 2026, 12, 1, "OCRB AlphaNuMeric")));
    chmod((dir / "font").c_str(), 0555);
    LoadedCopy lib(dir);
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    auto getVersion = lib.Entry<GetVersionFn>("DECODE_GetVersion");
    char version[64], list[256];
    EXPECT_EQ(getVersion(version, 64, list, 255), 0);
    EXPECT_STREQ(list, "Font supported : OCRB AlphaNuMeric (C) 01/12/2026, E13B Optical (E) 01/05/2011");
    // Deleting the files inside needs write permission on the folder, so it is given back for a
    // later cleanup. The empty folder of the test above can be removed without that.
    chmod((dir / "font").c_str(), 0755);
}

TEST(DvkDecodLibrary, GetVersionCutsToItsBuffers) {
    fs::path dir = dvktest::FreshFolder("lib-cut");
    LoadedCopy lib(dir);
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    auto getVersion = lib.Entry<GetVersionFn>("DECODE_GetVersion");
    struct Case {
        int16_t versionLen, listLen;
        const char *version, *list;
        int32_t result;
    };
    // The version text has 31 characters and needs 32 bytes with its zero, yet only 33 counts as
    // uncut. Length 31 leaves 30 characters, and 8 leaves 7. The list length excludes the zero: 16
    // holds all of "Font supported :", and 4 gives "Font" with its zero in a fifth byte. Either
    // text being cut makes the result -6, while the other still arrives whole.
    const Case cases[] = {
        {33, 16, "DvkDecod.dll -- version 9.2.0.1", "Font supported :", 0},
        // 32 cuts although the text would fit.
        {32, 16, "DvkDecod.dll -- version 9.2.0.1", "Font supported :", -6},
        {31, 16, "DvkDecod.dll -- version 9.2.0.", "Font supported :", -6},
        {8, 16, "DvkDeco", "Font supported :", -6},
        {33, 4, "DvkDecod.dll -- version 9.2.0.1", "Font", -6},
    };
    for (const Case &c : cases) {
        char version[64], list[64];
        EXPECT_EQ(getVersion(version, c.versionLen, list, c.listLen), c.result);
        EXPECT_STREQ(version, c.version);
        EXPECT_STREQ(list, c.list);
    }
    // No room for the zero, or a negative list length: nothing written.
    const int16_t refused[][2] = {{0, 16}, {33, -1}, {0, -1}};
    // The pair 33, -1 shows that both lengths are checked before either text is written: the
    // version would have fitted, but it stays untouched too.
    for (const auto &r : refused) {
        char version[64] = "untouched", list[64] = "untouched";
        EXPECT_EQ(getVersion(version, r[0], list, r[1]), -6);
        EXPECT_STREQ(version, "untouched");
        EXPECT_STREQ(list, "untouched");
    }
}

TEST(DvkDecodLibrary, ReadEntriesAnswerThroughTheLoadedLibrary) {
    fs::path dir = dvktest::FreshFolder("lib-read");
    LoadedCopy lib(dir);
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    // decltype only takes the signature from the header and does not evaluate its operand, so the
    // call goes to the loaded copy's function.
    auto readText = lib.Entry<decltype(&DECODE_ReadText)>("DECODE_ReadText");
    auto decodeChar = lib.Entry<decltype(&DecodeChar)>("DecodeChar");
    ASSERT_NE(readText, nullptr);
    ASSERT_NE(decodeChar, nullptr);
    ASSERT_NE(lib.Entry<decltype(&DECODE_ReadTextDirect)>("DECODE_ReadTextDirect"), nullptr);
    ASSERT_NE(lib.Entry<decltype(&DecodeCharEx)>("DecodeCharEx"), nullptr);
    dvk::Dib paper = dvktest::MakeDib(40, 20, 8, dvk::kPelsPerMeter200, [](int32_t, int32_t) { return 255u; });
    ReadTextOptions o{};
    o.font = 'E';
    o.readType = 'N';
    o.space = 'C';
    char text[8] = "old";
    // No font is loaded in either call, so -2 for origin 4 shows that the origin is checked before
    // the font is looked up. With origin 0 the same call gets as far as the missing font and
    // answers -4.
    EXPECT_EQ(readText(paper.data(), 0, 0, 40, 20, 4, &o, 8, text, nullptr), -2);
    EXPECT_EQ(readText(paper.data(), 0, 0, 40, 20, 0, &o, 8, text, nullptr), -4);
    EXPECT_STREQ(text, "old");
    // No font beside this copy: the older entry answers -4 with an empty text.
    DecodeCharParams p{0, 'N', {}};
    const char font = 'E';
    EXPECT_EQ(decodeChar(paper.data(), &font, 0, 0, 40, 20, &p, text, nullptr), -4);
    EXPECT_STREQ(text, "");
}

// The built library with the fonts the build wrote beside it, as QxApi
// loads it: an E13B codeline printed at 100, 200 and 300 dpi is read by
// every read entry, upright and turned, with its boxes in the caller's
// pixels.
TEST(DvkDecodLibrary, TheBuiltLibraryReadsACodelineThroughEveryEntry) {
    void *h = dlopen(DVK_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto readText = reinterpret_cast<decltype(&DECODE_ReadText)>(dlsym(h, "DECODE_ReadText"));
    auto readDirect = reinterpret_cast<decltype(&DECODE_ReadTextDirect)>(dlsym(h, "DECODE_ReadTextDirect"));
    auto decodeChar = reinterpret_cast<decltype(&DecodeChar)>(dlsym(h, "DecodeChar"));
    ASSERT_TRUE(readText && readDirect && decodeChar);
    const char *text = "0123456789";
    for (int dpi : {100, 200, 300}) {
        // The page is 14 cells wide: two blank ones, ten digits, and about two blank ones on the
        // right. Its height is half an inch, so 50, 100 or 150 rows.
        const int cell = int(qxmicr::kCharPitchInch * dpi), w = cell * 14, ht = dpi / 2;
        std::vector<uint8_t> line(size_t(w) * size_t(ht), 230);
        ASSERT_EQ(qxmicr::DrawCodeline(line.data(), w, ht, w, dpi, cell * 2, ht * 3 / 4, text, qxmicr::MicrFont::E13B, 30),
                  10);
        const int ppm = dpi == 100 ? dvk::kPelsPerMeter100 : dpi == 200 ? dvk::kPelsPerMeter200 : dvk::kPelsPerMeter300;
        for (bool turned : {false, true}) {
            // Stored rows bottom-up; turned by 180 degrees for origin 2.
            dvk::Dib page = dvktest::MakeDib(w, ht, 8, ppm, [&](int32_t i, int32_t j) {
                return turned ? uint32_t(line[size_t(i) * size_t(w) + size_t(w - 1 - j)])
                              : uint32_t(line[size_t(ht - 1 - i) * size_t(w) + size_t(j)]);
            });
            ReadTextOptions o{};
            o.font = 'E';
            o.readType = 'N';
            o.space = 'C';
            o.bLocalSearchMode = 1;
            o.bShowErrorsMode = 1;
            char got[32] = {};
            TextInfo boxes[32];
            const int32_t origin = turned ? 2 : 0;
            ASSERT_EQ(readText(page.data(), 0, 0, w, ht, origin, &o, 32, got, boxes), 0) << dpi << " " << got;
            EXPECT_STREQ(got, "E0123456789") << dpi << " origin " << origin;
            // Boxes run from the origin's side edge: the rightmost character
            // comes first; its columns counted leftward from the right edge.
            for (int k = 0; k < 10; ++k) {
                // Digit k sits at index 9 - k, so the first digit printed is in boxes[9]. The
                // leading E of the text has no box.
                const TextInfo &b = boxes[9 - k];
                // The left edge is computed from the unrounded pitch each time. Adding up a
                // truncated cell would drift: a pitch of 12.5 pixels cut to 12 is 4 pixels off by
                // the tenth digit.
                const int left = cell * 2 + int(k * qxmicr::kCharPitchInch * dpi), right = left + cell + 1;
                EXPECT_EQ(b.chr, text[k]);
                // xf is the offset farther from the right edge, so it gives the left side of the
                // box. On a page 350 pixels wide, an xf of 49 is column 300 from the left.
                EXPECT_GE(w - 1 - b.xf, left - 1) << dpi << " " << k;
                EXPECT_LE(w - 1 - b.xi, right) << dpi << " " << k;
                EXPECT_LE(b.yi, b.yf);
                EXPECT_LT(b.yf, ht);
            }
            // An entry with chr 0xFF follows the ten boxes and ends the list. The cast is needed
            // because a signed char would compare as -1.
            EXPECT_EQ(uint8_t(boxes[10].chr), 0xFF);
        }
        if (dpi == 200) {
            // The same rows handed over raw.
            dvk::Dib page = dvktest::MakeDib(w, ht, 8, ppm, [&](int32_t i, int32_t j) {
                return uint32_t(line[size_t(ht - 1 - i) * size_t(w) + size_t(j)]);
            });
            // The options are filled by position, so reordering the fields in the header would
            // change what this sets.
            ReadTextOptions o{'E', 'N', 'C', 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
            char got[32] = {};
            // The offset skips the 40-byte header and 256 palette entries of 4 bytes. The call
            // passes the depth but no resolution, and it runs for the 200 dpi page only.
            EXPECT_EQ(readDirect(page.data() + 40 + 1024, 8, w, ht, 0, &o, 32, got, nullptr), 0);
            EXPECT_STREQ(got, "E0123456789");
        }
        // The older entry reads the codeline band: h 42 at 100 dpi.
        dvk::Dib page = dvktest::MakeDib(w, ht, 8, ppm, [&](int32_t i, int32_t j) {
            return uint32_t(line[size_t(ht - 1 - i) * size_t(w) + size_t(j)]);
        });
        DecodeCharParams p{0, 'N', {}};
        const char font = 'E';
        char got[256] = {};
        // The height 42 is the same at all three resolutions, although the page grows from 50 to
        // 150 rows. The font is passed as the address of one letter with no zero after it.
        EXPECT_EQ(decodeChar(page.data(), &font, 0, 0, int16_t(w), 42, &p, got, nullptr), 0);
        EXPECT_STREQ(got, "E0123456789") << dpi;
    }
    dlclose(h);
}

TEST(DvkDecodLibrary, ModeSwitchesAnswerAsDocumented) {
    fs::path dir = dvktest::FreshFolder("lib-modes");
    LoadedCopy lib(dir);
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    EXPECT_EQ(lib.Entry<ModeFn>("DECODE_SetFastModeOn")(), 1);
    EXPECT_EQ(lib.Entry<ModeFn>("DECODE_SetFastModeOff")(), 1);
    // This copy has no Images_DvkDecod folder beside it, and switching capture on answers 0 where
    // the other three switches answer 1.
    EXPECT_EQ(lib.Entry<ModeFn>("DECODE_SetCaptureModeOn")(), 0);
    EXPECT_EQ(lib.Entry<ModeFn>("DECODE_SetCaptureModeOff")(), 1);
}

}  // namespace

namespace {

// ---- module state ----------------------------------------------------------------

TEST(DvkDecodModule, AttachFindsItsFoldersBesideTheLibrary) {
    fs::path dir = dvktest::FreshFolder("module");
    fs::create_directory(dir / "font");
    dvktest::WriteFile(dir / "font" / "fontE.bin", dvk::FontFileBytes(dvktest::TinyFont('E', 2011, 5, 1, "E13B")));
    dvk::Module m;
    // No library file exists at this path: the folders are worked out from the path text alone.
    // Only libraryFolder keeps its trailing slash.
    m.Attach((dir / "libDvkDecod.so").string());
    EXPECT_EQ(m.libraryFolder, dir.string() + "/");
    EXPECT_EQ(m.fontFolder, dir.string() + "/font");
    EXPECT_EQ(m.captureFolder, dir.string() + "/Images_DvkDecod");
    EXPECT_FALSE(m.captureOn);
    EXPECT_NE(m.fonts.Get('E'), nullptr);
    EXPECT_NE(dvk::find_filter(m.filters, "dilate3x3SQ"), nullptr);
    m.fastMode = true;
    m.Detach();
    EXPECT_FALSE(m.fastMode);
    EXPECT_EQ(m.fonts.Get('E'), nullptr);

    // With the capture folder, the three files of a read carry its number.
    fs::create_directory(dir / "Images_DvkDecod");
    // Attach decides captureOn by whether the capture folder exists, so the folder must be created
    // before it runs. The first module attached without one and stayed off.
    dvk::Module c;
    c.Attach((dir / "libDvkDecod.so").string());
    ASSERT_TRUE(c.captureOn);
    // Taking returns the current number and then advances the counter, so the read keeps 0 while
    // the next one is 1. Passing n to all three capture calls gives their files the same number.
    const int32_t n = c.CaptureNumberTake();
    EXPECT_EQ(n, 0);
    EXPECT_EQ(c.CaptureNumberNow(), 1);
    dvk::DumpArgs args;
    args.direct = true;
    dvk::CaptureParameters(c, n, args);
    // A one-pixel, 1-bit bitmap: a 40-byte header with width, height, planes and depth all 1, then
    // two 4-byte palette entries and one row padded to 4 bytes.
    uint8_t dib[40 + 8 + 4] = {40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1};
    dvk::CaptureSlice(c, n, reinterpret_cast<const BITMAPINFOHEADER *>(dib));
    dvk::CaptureText(c, n, "E1", 0, nullptr, 0);
    for (const char *name : {"parameters_0000FF.txt", "slice_0000FF.bmp", "text_0000FF.txt"})
        EXPECT_TRUE(fs::exists(dir / "Images_DvkDecod" / name)) << name;
    // The bitmap file puts a 14-byte file header before the 52 bytes of the slice, 66 in all.
    EXPECT_EQ(fs::file_size(dir / "Images_DvkDecod" / "slice_0000FF.bmp"), 14u + 40 + 8 + 4);
}

TEST(DvkDecodModule, NoFolderOfItsOwnMeansNoFontsAndNoCapture) {
    // A font folder in the current directory must not be taken.
    fs::path dir = dvktest::FreshFolder("cwd");
    fs::create_directory(dir / "font");
    dvktest::WriteFile(dir / "font" / "fontE.bin", dvk::FontFileBytes(dvktest::TinyFont('E', 2011, 5, 1, "E13B")));
    fs::create_directory(dir / "Images_DvkDecod");
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    dvk::Module m;
    m.Attach("libDvkDecod.so");
    // The current directory belongs to the whole process, so it is restored right after Attach,
    // before the other tests can be affected.
    fs::current_path(before);
    EXPECT_EQ(m.fonts.Get('E'), nullptr);
    EXPECT_FALSE(m.captureOn);
    EXPECT_NE(dvk::find_filter(m.filters, "dilate3x3SQ"), nullptr);
}

TEST(DvkDecodModule, CaptureNumbersOfOverlappingReadsAreDistinct) {
    dvk::Module m;
    std::vector<std::thread> threads;
    std::vector<std::vector<int32_t>> taken(4);
    for (auto &t : taken)
        threads.emplace_back([&m, &t] {
            // Each thread appends to its own vector, and taken has its full size before the
            // threads start, so the module's counter is the only thing they share.
            for (int k = 0; k < 500; ++k) t.push_back(m.CaptureNumberTake());
        });
    for (auto &t : threads) t.join();
    std::set<int32_t> all;
    for (auto &t : taken) all.insert(t.begin(), t.end());
    // Four threads taking 500 numbers each make 2000, and a number handed out twice would shrink
    // the set. The final counter of 2000 shows that no step was lost or added.
    EXPECT_EQ(all.size(), 2000u);
    EXPECT_EQ(m.CaptureNumberNow(), 2000);
}

}  // namespace

// The library as a host loads it: a copy in a folder of its own, with or
// without fonts beside it.
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "DvkDecod.h"
#include "DvkFont.h"
#include "DvkTestFonts.h"

namespace fs = std::filesystem;

namespace {

using GetVersionFn = int32_t (*)(char *, int16_t, char *, int16_t);
using ModeFn = int32_t (*)();

// A copy of the library in `dir`, loaded; closed at the end of the test.
class LoadedCopy {
public:
    explicit LoadedCopy(const fs::path &dir) {
        fs::path lib = dir / "libDvkDecod.so";
        fs::copy_file(DVK_LIBRARY_FILE, lib, fs::copy_options::overwrite_existing);
        handle_ = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    ~LoadedCopy() {
        if (handle_) dlclose(handle_);
    }
    template <typename F>
    F Entry(const char *name) const {
        return handle_ ? reinterpret_cast<F>(dlsym(handle_, name)) : nullptr;
    }
    bool Loaded() const { return handle_ != nullptr; }

private:
    void *handle_ = nullptr;
};

TEST(DvkDecodLibrary, EmptyFontFolderListsNoFont) {
    fs::path dir = dvktest::FreshFolder("lib-empty");
    fs::create_directory(dir / "font");
    chmod((dir / "font").c_str(), 0555);
    LoadedCopy lib(dir);
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    auto getVersion = lib.Entry<GetVersionFn>("DECODE_GetVersion");
    ASSERT_NE(getVersion, nullptr);
    char version[64], list[256];
    EXPECT_EQ(getVersion(version, 64, list, 255), 0);
    EXPECT_STREQ(version, "DvkDecod.dll -- version 9.2.0.1");
    EXPECT_STREQ(list, "Font supported :");
}

TEST(DvkDecodLibrary, LoadsTheFontsBesideItInSlotOrder) {
    fs::path dir = dvktest::FreshFolder("lib-fonts");
    fs::create_directory(dir / "font");
    dvktest::WriteFile(dir / "font" / "font_e.bin",
                       dvk::FontFileBytes(dvktest::TinyFont('E', 2011, 5, 1, "E13B Optical")));
    dvktest::WriteFile(dir / "font" / "font_c.bin",
                       dvk::FontFileBytes(dvktest::TinyFont('C', 2026, 12, 1, "OCRB AlphaNuMeric")));
    chmod((dir / "font").c_str(), 0555);
    LoadedCopy lib(dir);
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    auto getVersion = lib.Entry<GetVersionFn>("DECODE_GetVersion");
    char version[64], list[256];
    EXPECT_EQ(getVersion(version, 64, list, 255), 0);
    EXPECT_STREQ(list, "Font supported : OCRB AlphaNuMeric (C) 01/12/2026, E13B Optical (E) 01/05/2011");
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
}

TEST(DvkDecodLibrary, ModeSwitchesAnswerAsDocumented) {
    fs::path dir = dvktest::FreshFolder("lib-modes");
    LoadedCopy lib(dir);
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    EXPECT_EQ(lib.Entry<ModeFn>("DECODE_SetFastModeOn")(), 1);
    EXPECT_EQ(lib.Entry<ModeFn>("DECODE_SetFastModeOff")(), 1);
    EXPECT_EQ(lib.Entry<ModeFn>("DECODE_SetCaptureModeOn")(), 0);
    EXPECT_EQ(lib.Entry<ModeFn>("DECODE_SetCaptureModeOff")(), 1);
}

}  // namespace

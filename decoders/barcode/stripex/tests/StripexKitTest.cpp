// The kit binds Stripex by name beside its own libraries and calls
// BAR_DecodeImage with a zero window (localisation) for its barcode reads.
#include "Stripex.h"

#include "QxWin.h"
#include "KitCheques.h"
#include "DibForms.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstring>
#include <unistd.h>
#include <string>

namespace {

std::string binDir()
{
    const char *d = std::getenv("QX_BIN_DIR");
    return d ? d : ".";
}

using DecodeImage = int (*)(const void *, int, int, int, int, int, int, int, char *, int *);

// BAR_DecodeImage of the library bound by name from `folder`.
DecodeImage bindStripex(const std::string &folder, HMODULE &module)
{
    module = LoadLibraryA((folder + "/Stripex.DLL").c_str());
    return module ? reinterpret_cast<DecodeImage>(GetProcAddress(module, "BAR_DecodeImage")) : nullptr;
}

}  // namespace

TEST(StripexKit, BoundByNameReadsTwoCode128SymbolsTopFirst)
{
    HMODULE module = nullptr;
    const DecodeImage decode = bindStripex(binDir(), module);
    ASSERT_NE(decode, nullptr);
    const qxfix::Fixture cheque = KitCheque200({KitCode128("FIRST-0042", 30), KitCode128("second 77", 60)});
    char text[512];
    int direction = 0;
    ASSERT_EQ(decode(cheque.dib.data(), 0, 0, 0, 0, 0, 52, sizeof text, text, &direction), 0);
    EXPECT_STREQ(text, "FIRST-0042");
    const char *next = text + strlen(text) + 1;
    EXPECT_STREQ(next, "second 77");
    next += strlen(next) + 1;
    EXPECT_STREQ(next, "");
    EXPECT_EQ(next[1], '\0');
    EXPECT_EQ(direction, 1);

    const qxfix::Fixture empty = KitCheque200({});
    EXPECT_EQ(decode(empty.dib.data(), 0, 0, 0, 0, 0, 52, sizeof text, text, &direction), -2);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(FreeLibrary(module), TRUE);
}

// "Images_Stripex" beside the library: the call's parameters and its slices
// go straight into it, numbered by the call counter.
TEST(StripexKit, DebugFilesGoIntoTheMarkerFolder)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("stripex_debug_" + std::to_string(getpid()));
    fs::create_directories(folder / "Images_Stripex");
    fs::copy_file(fs::path(binDir()) / "libStripex.so", folder / "libStripex.so");
    HMODULE module = nullptr;
    const DecodeImage decode = bindStripex(folder.string(), module);
    ASSERT_NE(decode, nullptr);
    const qxfix::Fixture cheque = KitCheque200({KitCode128("DBG-1", 40)});
    char text[64];
    int direction = 0;
    EXPECT_EQ(decode(cheque.dib.data(), 0, 0, 0, 0, 0, 52, sizeof text, text, &direction), 0);
    EXPECT_EQ(decode(cheque.dib.data(), 0, 0, 0, 0, 0, 52, 3, text, &direction), -5);
    const fs::path dbg = folder / "Images_Stripex";
    EXPECT_TRUE(fs::exists(dbg / "slice_0000_00.bmp"));
    std::ifstream first(dbg / "parameters_0000.txt");
    std::stringstream all;
    all << first.rdbuf();
    const std::string t = all.str();
    EXPECT_EQ(t.rfind("Stripex.dll  --  Version 2.4.0.0\n\npBMP = ", 0), 0u) << t;
    EXPECT_NE(t.find("\nunit = 0\npos_x = 0\npos_y = 0\nsizeW = 0\nsizeH = 0\nbarcodeType = 52\nmaxBufferSize = 64\nmszCodeline = "),
              std::string::npos)
        << t;
    // The refused call writes its parameters too, under the next number.
    EXPECT_TRUE(fs::exists(dbg / "parameters_0001.txt"));
    EXPECT_EQ(FreeLibrary(module), TRUE);
    fs::remove_all(folder);
}

// Callers hand in top-down DIBs, colour tables cut short and headers at odd
// addresses: each reads as the plain DIB does.  Rows count in stored order,
// so the symbol in the first stored rows comes first.
TEST(StripexKit, EveryFormOfADibReads)
{
    HMODULE module = nullptr;
    const DecodeImage decode = bindStripex(binDir(), module);
    ASSERT_NE(decode, nullptr);
    const qxfix::Fixture cheque = KitCheque200({KitCode128("FIRST-0042", 30), KitCode128("second 77", 60)});
    for (const auto &form : dibforms::everyForm(cheque.dib, 64)) {
        SCOPED_TRACE(form->name());
        char text[512];
        int direction = 0;
        ASSERT_EQ(decode(form->dib(), 0, 0, 0, 0, 0, 52, sizeof text, text, &direction), 0);
        const bool topDown = form->flags() & dibforms::TopDown;
        EXPECT_STREQ(text, topDown ? "second 77" : "FIRST-0042");
        EXPECT_STREQ(text + strlen(text) + 1, topDown ? "FIRST-0042" : "second 77");
    }
    EXPECT_EQ(FreeLibrary(module), TRUE);
}

#include "QxPlatformTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

namespace {

using LoadNeighbour = HMODULE (*)();
using Answer = int (*)();

std::string cwd()
{
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "";
}

}  // namespace

TEST(Libraries, FoundByDllNameBesideTheCaller)
{
    std::string before = cwd();
    // A relative folder part is taken from the caller's folder (tests/).
    HMODULE a = LoadLibraryA("probe\\QxProbeA.dll");
    ASSERT_NE(a, nullptr);
    // libQxProbeB.so lies beside libQxProbeA.so, not beside this program.
    EXPECT_EQ(LoadLibraryA("QxProbeB.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    auto load = reinterpret_cast<LoadNeighbour>(GetProcAddress(a, "QxProbeLoadNeighbour"));
    ASSERT_NE(load, nullptr);
    HMODULE b = load();
    ASSERT_NE(b, nullptr);
    auto answer = reinterpret_cast<Answer>(GetProcAddress(b, "QxProbeAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);

    SetLastError(0);
    EXPECT_EQ(GetProcAddress(b, "NoSuchEntry"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));

    // Decorated Windows entry names find the plain C name.
    for (const char *decorated : {"_QxProbeAnswer@0", "?QxProbeAnswer@@YAHXZ"})
        EXPECT_EQ(GetProcAddress(b, decorated), reinterpret_cast<FARPROC>(answer)) << decorated;
    for (const char *notDecorated : {"_QxProbeAnswer@", "_QxProbeAnswer@x1", "?QxProbeAnswer", "QxProbeAnswer@0"})
        EXPECT_EQ(GetProcAddress(b, notDecorated), nullptr) << notDecorated;

    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(b, path, sizeof path);
    EXPECT_EQ(std::string(path, n), qxtest::testFolder() + "/probe/libQxProbeB.so");
    EXPECT_EQ(QxModuleOfAddress(reinterpret_cast<const void *>(answer)), b);
    n = QxModuleFolder(reinterpret_cast<const void *>(answer), path, sizeof path);
    EXPECT_EQ(std::string(path, n), qxtest::testFolder() + "/probe");

    EXPECT_TRUE(FreeLibrary(b));
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_EQ(cwd(), before);
}

TEST(Libraries, AbsoluteFolderAndMissingLibrary)
{
    std::string abs = qxtest::testFolder() + "/probe/QxProbeB.dll";
    HMODULE b = LoadLibraryA(abs.c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(FreeLibrary(b));
    EXPECT_EQ(LoadLibraryA("NotThere.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(LoadLibraryA(""), nullptr);
}

// An installed kit: the libraries a host links in lib/, the kit's own in
// lib/qxkit/, each under its soname.  A plain name is found as it is, then
// by its soname beside, below in qxkit/ and, from qxkit/, above.
TEST(Libraries, FoundByTheirSonamesInAnInstalledLayout)
{
    // B is found at b; a copy of it at "later" (if any) comes later in the order.
    struct Layout {
        const char *a, *b, *later;
    };
    const Layout layouts[] = {
        {"lib/libQxProbeA.so.1", "lib/qxkit/libQxProbeB.so.1", nullptr},
        {"lib/qxkit/libQxProbeA.so.1", "lib/qxkit/libQxProbeB.so.1", "lib/libQxProbeB.so.1"},
        {"lib/qxkit/libQxProbeA.so.1", "lib/libQxProbeB.so.1", nullptr},
        {"lib/libQxProbeA.so", "lib/libQxProbeB.so", "lib/libQxProbeB.so.1"},
        {"lib/libQxProbeA.so", "lib/libQxProbeB.so.1", "lib/qxkit/libQxProbeB.so.1"},
    };
    for (const Layout &l : layouts) {
        SCOPED_TRACE(l.a + std::string(" ") + l.b);
        qxtest::TempDir dir;
        std::filesystem::create_directories(dir.file("lib/qxkit"));
        std::filesystem::copy_file(qxtest::testFolder() + "/probe/libQxProbeA.so", dir.file(l.a));
        std::filesystem::copy_file(qxtest::testFolder() + "/probe/libQxProbeB.so", dir.file(l.b));
        if (l.later != nullptr)
            std::filesystem::copy_file(qxtest::testFolder() + "/probe/libQxProbeB.so", dir.file(l.later));
        const std::string folder = std::filesystem::path(dir.file(l.a)).parent_path().string();
        HMODULE a = LoadLibraryA((folder + "/QxProbeA.dll").c_str());
        ASSERT_NE(a, nullptr);
        auto load = reinterpret_cast<LoadNeighbour>(GetProcAddress(a, "QxProbeLoadNeighbour"));
        ASSERT_NE(load, nullptr);
        HMODULE b = load();
        ASSERT_NE(b, nullptr);
        char path[MAX_PATH];
        DWORD n = GetModuleFileNameA(b, path, sizeof path);
        EXPECT_EQ(std::string(path, n), dir.file(l.b));
        EXPECT_TRUE(FreeLibrary(b));
        EXPECT_TRUE(FreeLibrary(a));
    }
    // Nowhere at all: the plain name's own failure.
    qxtest::TempDir empty;
    EXPECT_EQ(LoadLibraryA(empty.file("QxProbeB.dll").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

// A library whose attach entry refuses is not loaded at all; one loaded
// already is handed out again without a second attach.
TEST(Libraries, AttachEntryDecidesTheFirstLoad)
{
    const std::string path = qxtest::testFolder() + "/probe/libQxProbeAttach.so";
    setenv("QX_PROBE_ATTACH", "0", 1);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("probe/QxProbeAttach.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DLL_INIT_FAILED));
    EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);

    setenv("QX_PROBE_ATTACH", "1", 1);
    HMODULE a = LoadLibraryA("probe/QxProbeAttach.dll");
    ASSERT_NE(a, nullptr);
    auto attaches = reinterpret_cast<int (*)(void)>(GetProcAddress(a, "QxProbeAttaches"));
    ASSERT_NE(attaches, nullptr);
    EXPECT_EQ(attaches(), 1);  // a fresh module: the refused one was unloaded
    setenv("QX_PROBE_ATTACH", "0", 1);
    HMODULE again = LoadLibraryA("probe/QxProbeAttach.dll");
    EXPECT_EQ(again, a);
    EXPECT_EQ(attaches(), 1);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_TRUE(FreeLibrary(a));
    unsetenv("QX_PROBE_ATTACH");
}

// A module that stays in the process after a refused attach is attached
// again at its next load, as Windows would run DllMain again.
TEST(Libraries, APinnedModuleIsAttachedAgainAfterARefusal)
{
    setenv("QX_PROBE_ATTACH", "0", 1);
    EXPECT_EQ(LoadLibraryA("probe/QxProbeAttachPinned.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DLL_INIT_FAILED));
    EXPECT_EQ(LoadLibraryA("probe/QxProbeAttachPinned.dll"), nullptr);  // refused again, not handed out
    setenv("QX_PROBE_ATTACH", "1", 1);
    HMODULE a = LoadLibraryA("probe/QxProbeAttachPinned.dll");
    ASSERT_NE(a, nullptr);
    auto attaches = reinterpret_cast<int (*)(void)>(GetProcAddress(a, "QxProbeAttaches"));
    ASSERT_NE(attaches, nullptr);
    EXPECT_EQ(attaches(), 3);
    HMODULE again = LoadLibraryA("probe/QxProbeAttachPinned.dll");
    EXPECT_EQ(again, a);
    EXPECT_EQ(attaches(), 3);
    FreeLibrary(again);
    FreeLibrary(a);
    unsetenv("QX_PROBE_ATTACH");
}

TEST(Libraries, ForeignHandlesAreRefused)
{
    int local = 0;
    auto *fake = reinterpret_cast<HMODULE>(&local);
    EXPECT_EQ(GetProcAddress(fake, "GlobalAlloc"), nullptr);
    EXPECT_FALSE(FreeLibrary(fake));
    char buf[16];
    EXPECT_EQ(GetModuleFileNameA(fake, buf, sizeof buf), 0u);
    EXPECT_EQ(GetProcAddress(nullptr, "GlobalAlloc"), nullptr);
}

TEST(Libraries, ModuleFileNames)
{
    char path[MAX_PATH];
    HMODULE platform = QxModuleOfAddress(reinterpret_cast<const void *>(&GlobalAlloc));
    ASSERT_NE(platform, nullptr);
    DWORD n = GetModuleFileNameA(platform, path, sizeof path);
    std::string name(path, n);
    EXPECT_EQ(name.substr(name.rfind('/')), "/libQxPlatform.so.1");
    EXPECT_EQ(GetProcAddress(platform, "GlobalAlloc"), reinterpret_cast<FARPROC>(&GlobalAlloc));

    n = GetModuleFileNameA(nullptr, path, sizeof path);
    EXPECT_EQ(std::string(path, n), qxtest::testFolder() + "/QxPlatformTests");

    // A short buffer: the size back, the name cut with a NUL.
    char small[8];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 8u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(small), std::string(path).substr(0, 7));
}

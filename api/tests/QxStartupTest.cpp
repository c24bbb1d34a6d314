/*
 * Checks what the library settles when it attaches to a process: trace mode, trace file, size
 * limit and temporary folder, and also what a detach leaves behind and how the version text is
 * cut. A test lays out marker folders, registry values or QxApi.ini in a folder of its own, calls
 * RestartLibraryIn on it and then reads the outcome through the library's accessors. The order
 * matters, because the settings have to exist before the restart. The library's state is shared by
 * the whole process, so the fixture detaches and attaches again after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "QxApi.h"
#include "QxApiTestSupport.h"
#include "services/QxStartup.h"
#include "services/QxTraceState.h"

namespace {

const char *const kKey = "SOFTWARE\\MIDEL Technologies";

class StartupTest : public ::testing::Test {
protected:
    // The fixed clock makes the batch file names predictable. The registry file is only named
    // here, so a test starts with no values until SetDword or SetString adds some.
    void SetUp() override {
        UseFixedClock();
        lib = dir / "lib";
        MakeFolder(lib);
        registry = dir / "registry.ini";
        setenv("QX_REGISTRY_FILE", registry.c_str(), 1);
    }
    // The variable goes between detach and attach, so the new attach does not see this test's
    // registry. The trace reset follows the attach to drop whatever mode that attach chose.
    void TearDown() override {
        QxProcessDetach();
        unsetenv("QX_REGISTRY_FILE");
        QxProcessAttach(nullptr);
        QxTraceReset();
        UseRealClock();
    }
    // A failed ASSERT here leaves only this helper; the test itself runs on.
    void SetDword(const char *name, uint32_t value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
        RegCloseKey(key);
    }
    void SetString(const char *name, const std::string &value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size counts the closing NUL, which REG_SZ data includes.
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
        RegCloseKey(key);
    }
    // Values met in these tests: 0 off, 10 single file, 11 batch file, 12 debugger.
    int32_t Mode() { return QxTraceStateRef().mode.load(); }
    TempFolder dir;
    std::string lib, registry;
};

TEST_F(StartupTest, NothingSetMeansTracingOffAndTmpFolderIsTheLibraryFolder) {
    RestartLibraryIn(lib);
    EXPECT_EQ(Mode(), 0);
    EXPECT_EQ(std::string(QxLibraryFolder()), lib + "/");
    EXPECT_EQ(std::string(QxSettingsPath()), lib + "/QxApi.ini");
    EXPECT_EQ(std::string(QxTmpFolder()), lib + "/");
    EXPECT_STREQ(QxObjectPrefix(), "");
}

TEST_F(StartupTest, MarkerFoldersChooseTheModeFileWinsOverBatch) {
    MakeFolder(lib + "/DvkTrace");
    MakeFolder(lib + "/DvkTrace_Batch");
    RestartLibraryIn(lib);
    EXPECT_EQ(Mode(), 10);
    std::string file = lib + "/DvkTrace/QxApiTrace.txt";
    EXPECT_EQ(std::string(QxTraceFileName()), file);
    std::string text = ReadFile(file);
    EXPECT_NE(text.find(" - QXAPI.dll -- Ver. "), std::string::npos);
    EXPECT_NE(text.find("PID = " + std::to_string(getpid()) + " - QxApi.dll path : " + lib + "/, reply = 0"),
              std::string::npos);
    EXPECT_NE(text.find("QxAPI ---- Esco da DllMain( reason_called = DLL_PROCESS_ATTACH - Process ID = " +
                        std::to_string(getpid()) + ")\n\n"),
              std::string::npos);
    EXPECT_NE(text.find("DllMain - case DLL_PROCESS_ATTACH, reply = 0"), std::string::npos);
}

TEST_F(StartupTest, BatchFolderStartsABatchFileAtLoad) {
    MakeFolder(lib + "/DvkTrace_Batch");
    RestartLibraryIn(lib);
    EXPECT_EQ(Mode(), 11);
    // The fixed clock stands at 27 October 2020, 14:03:07, hence 20201027_140307.
    std::string batch = lib + "/DvkTrace_Batch/QxApiTrace_20201027_140307.txt";
    EXPECT_EQ(std::string(QxTraceFileName()), batch);
    EXPECT_TRUE(FileExists(batch));
}

TEST_F(StartupTest, DebuggerFolderCountsOnlyWhenNothingElseChose) {
    MakeFolder(lib + "/DvkTrace_DbgView");
    RestartLibraryIn(lib);
    EXPECT_EQ(Mode(), 12);
    // The debugger folder is still there, so this restart finds both and the file folder wins.
    MakeFolder(lib + "/DvkTrace");
    RestartLibraryIn(lib);
    EXPECT_EQ(Mode(), 10);
}

TEST_F(StartupTest, RegistryTurnsBatchTracingOnWithItsSizeLimit) {
    std::string traces = dir / "traces";
    MakeFolder(traces);
    SetDword("TraceEnabled", 1);
    SetString("TracePath", traces);
    SetDword("MaxSizeTraceFile", 1000);
    RestartLibraryIn(lib);
    EXPECT_EQ(Mode(), 11);
    // The 1000 from the registry does not take effect; 0x100000 bytes (1048576) is the limit in
    // force.
    EXPECT_EQ(QxTraceStateRef().maxSize, 0x100000u);
    EXPECT_STREQ(QxTraceStateRef().tracePath, traces.c_str());
    EXPECT_TRUE(FileExists(traces + "/QxApiTrace_20201027_140307.txt"));
}

TEST_F(StartupTest, SizeLimitFromTheRegistryIsIgnoredWhenLoggingChoseTheMode) {
    MakeFolder(lib + "/DvkTrace");
    SetDword("MaxSizeTraceFile", 0x200000);
    RestartLibraryIn(lib);
    EXPECT_EQ(QxTraceStateRef().maxSize, 0x200000u);
    // The registry still holds 0x200000 (2097152), but once [Logging] chooses the mode its own
    // MaxSize counts.
    WriteFile(lib + "/QxApi.ini", "[Logging]\nEnable=TRUE\nMaxSize=3000000\n");
    RestartLibraryIn(lib);
    EXPECT_EQ(Mode(), 10);
    EXPECT_EQ(QxTraceStateRef().maxSize, 3000000u);
}

TEST_F(StartupTest, TmpFolderFromTheRegistryGetsATrailingSlash) {
    SetString("QxApiPath", "/x/Scan");
    RestartLibraryIn(lib);
    EXPECT_STREQ(QxTmpFolder(), "/x/Scan/");
    SetString("QxApiPath", "/x/Scan/");
    RestartLibraryIn(lib);
    EXPECT_STREQ(QxTmpFolder(), "/x/Scan/");
}

TEST_F(StartupTest, DetachLeavesDriverFilesItDidNotWrite) {
    RestartLibraryIn(lib);
    // Written after the restart, so these copies are not the library's own.
    for (const char *file : kEmbeddedDriverFiles)
        WriteFile(lib + "/" + file, "x");
    QxProcessDetach();
    for (const char *file : kEmbeddedDriverFiles)
        EXPECT_TRUE(FileExists(lib + "/" + file)) << file << " may be another process's";
    // Gives the detach in TearDown an attach to undo.
    QxProcessAttach(lib.c_str());
}

TEST_F(StartupTest, VersionTextIsCutToTheCallersSize) {
    char version[128];
    ASSERT_EQ(QXGetVersion(version, sizeof version), 0);
    std::string text = version;
    EXPECT_EQ(text.rfind("QXAPI.dll -- Ver. ", 0), 0u) << text;
    EXPECT_NE(text.find(" - date : "), std::string::npos);
    EXPECT_NE(text.find("."), std::string::npos);
    EXPECT_EQ(text.find(","), std::string::npos);
    EXPECT_EQ(text.find("Ver. 1. "), std::string::npos);

    char small[16];
    std::memset(small, '#', sizeof small);
    // Ten bytes hold the nine characters of "QXAPI.dll" and the NUL. The '#' at index 10 proves
    // that the stated size is the bound, not the array's 16. Size 0 and a null buffer get the same
    // reply of 15.
    EXPECT_EQ(QXGetVersion(small, 10), 15);
    EXPECT_STREQ(small, "QXAPI.dll");
    EXPECT_EQ(small[10], '#');
    EXPECT_EQ(QXGetVersion(small, 0), 15);
    EXPECT_EQ(QXGetVersion(nullptr, 10), 15);
}

} // namespace

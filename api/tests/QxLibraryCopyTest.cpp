// The binding seen from outside: a copy of libQxApi.so in a folder of the
// test's own, with test libraries beside it, loaded as a host would load
// it.  Beside the copy only test libraries ever lie, so the real ones of
// the same names in bin/ stay untouched.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "QxApi.h"
#include "QxApiTestSupport.h"

namespace {

// Kit libraries libQxApi.so needs, from bin/ (system ones are found as usual).
void CopyKitDependencies(const std::string &bin, const TempFolder &dir) {
    std::string command = "readelf -d '" + bin + "/libQxApi.so'";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        std::string text = line;
        size_t open = text.find("Shared library: [");
        if (open == std::string::npos)
            continue;
        size_t start = open + 17;
        std::string name = text.substr(start, text.find(']', start) - start);
        if (FileExists(bin + "/" + name))
            CopyFile(bin + "/" + name, dir / name);
    }
    pclose(pipe);
}

TEST(LibraryCopy, BindsWhatLiesBesideItFromTheNextConnectOn) {
    const char *bin = getenv("QX_BIN_DIR");
    ASSERT_NE(bin, nullptr) << "run through ctest";
    TempFolder dir;
    CopyFile(std::string(bin) + "/libQxApi.so", dir / "libQxApi.so");
    CopyKitDependencies(bin, dir);
    MakeFolder(dir / "DvkTrace");

    void *library = dlopen((dir / "libQxApi.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Connect = QX_Reply (*)(HWND, HINSTANCE, SHORT, SHORT *);
    auto connect = reinterpret_cast<Connect>(dlsym(library, "QXConnect"));
    ASSERT_NE(connect, nullptr);

    SHORT hConnect = 0;
    EXPECT_EQ(connect(nullptr, nullptr, 1234, &hConnect), -1000);
    EXPECT_EQ(hConnect, -1000);
    std::string trace = ReadFile(dir / "DvkTrace/QxApiTrace.txt");
    EXPECT_NE(trace.find("QxApi directory = " + dir.path() + "/"), std::string::npos);
    EXPECT_NE(trace.find("CaricamentoLibrerie() - DvkQRCode = (nil)"), std::string::npos);

    CopyFile(std::string(QX_API_TESTLIB_DIR) + "/qrcode/libDvkQRCode.so", dir / "libDvkQRCode.so");
    EXPECT_EQ(connect(nullptr, nullptr, 1234, &hConnect), -1000);
    trace = ReadFile(dir / "DvkTrace/QxApiTrace.txt");
    EXPECT_NE(trace.find("CaricamentoLibrerie() - DvkQRCode = 0x"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Function called QXConnect, Parameter = 1234"), std::string::npos);
    EXPECT_NE(trace.find("QXConnect, reply = -1000"), std::string::npos);
    dlclose(library);
}

} // namespace

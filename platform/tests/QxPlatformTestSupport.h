// Shared by the platform tests.
#ifndef QX_PLATFORM_TEST_SUPPORT_H
#define QX_PLATFORM_TEST_SUPPORT_H

#include "QxWin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qxtest {

// A fresh folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qxplat-XXXXXX").string();
        path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A test whose environment variable names a path in a fresh folder.
class EnvPathTest : public ::testing::Test {
protected:
    EnvPathTest(const char *variable, const char *leaf) : variable_(variable), path_(dir_.file(leaf))
    {
        setenv(variable_, path_.c_str(), 1);
    }
    ~EnvPathTest() override { unsetenv(variable_); }
    TempDir dir_;

private:
    const char *variable_;

protected:
    std::string path_;
};

// Virtual time for one test, real time again after it.
class VirtualClock {
public:
    VirtualClock() { QxClockSetVirtual(TRUE); }
    ~VirtualClock() { QxClockSetVirtual(FALSE); }
};

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The folder of the running test program.
inline std::string testFolder()
{
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

}  // namespace qxtest

#endif

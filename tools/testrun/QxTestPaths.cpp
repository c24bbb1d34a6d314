/*
 * Works out a test program's three folders from the environment or, failing that, from the
 * program's own path and the source folder compiled in. A static initialiser writes the results
 * back to the environment before main and creates the lock folder. The accessors repeat the same
 * lookup, so this process and the programs it starts agree.
 */
#include "QxTestPaths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qxtest {
namespace {

std::filesystem::path Self() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

std::string Get(const char *name, const std::string &fallback) {
    const char *v = std::getenv(name);
    // A variable set to an empty string counts as missing.
    return v != nullptr && *v != '\0' ? v : fallback;
}

std::string DefaultBin() { return (Self().parent_path().parent_path() / "bin").string(); }
std::string DefaultLocks() {
    // A program at build/tests/NAME gets build/locks/NAME.
    const std::filesystem::path self = Self();
    return (self.parent_path().parent_path() / "locks" / self.filename()).string();
}

// Set before main, so that the tests, and the kit and the programs they
// start, see what CTest would have given.
const bool kDefaults = [] {
    setenv("QX_BIN_DIR", Get("QX_BIN_DIR", DefaultBin()).c_str(), 1);
    setenv("QX_SOURCE_DIR", Get("QX_SOURCE_DIR", QX_TEST_SOURCE_DIR).c_str(), 1);
    const std::string locks = Get("QX_LOCK_DIR", DefaultLocks());
    std::error_code ec;
    std::filesystem::create_directories(locks, ec);
    setenv("QX_LOCK_DIR", locks.c_str(), 1);
    return true;
}();

}  // namespace

std::string BinDir() { return Get("QX_BIN_DIR", DefaultBin()); }
std::string SourceDir() { return Get("QX_SOURCE_DIR", QX_TEST_SOURCE_DIR); }
std::string LockDir() { return Get("QX_LOCK_DIR", DefaultLocks()); }

}  // namespace qxtest

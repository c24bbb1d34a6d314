/*
 * Sets up and undoes the surroundings a test runs in: a folder on disk, the process-wide clock and
 * the library's attached state. A test that restarts the library makes a TempFolder first and
 * passes its path. The clock and the restart change global state, so such a test has to put both
 * back.
 */
#include "QxApiTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "services/QxStartup.h"

namespace fs = std::filesystem;

TempFolder::TempFolder() {
    // mkdtemp writes the chosen name over the six X's in this buffer, so it needs the string's own
    // writable characters.
    std::string pattern = (fs::temp_directory_path() / "qxapi-test-XXXXXX").string();
    char *made = mkdtemp(pattern.data());
    path_ = made != nullptr ? made : pattern;
}

TempFolder::~TempFolder() {
    // The error code overload keeps remove_all from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool FileExists(const std::string &path) { return fs::exists(path); }

long FileSize(const std::string &path) {
    struct stat st;
    // -1 tells a missing file from an empty one, which gives 0.
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

void MakeFolder(const std::string &path) { fs::create_directories(path); }

void CopyFile(const std::string &from, const std::string &to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

SYSTEMTIME FixedTime() {
    SYSTEMTIME st{};
    st.wYear = 2020;
    st.wMonth = 10;
    st.wDayOfWeek = 2;
    st.wDay = 27;
    st.wHour = 14;
    st.wMinute = 3;
    st.wSecond = 7;
    st.wMilliseconds = 45;
    return st;
}

void UseFixedClock() {
    QxClockSetVirtual(TRUE);
    SYSTEMTIME st = FixedTime();
    QxClockSetLocalTime(&st);
}

void UseRealClock() {
    QxClockSetLocalTime(nullptr);
    QxClockSetVirtual(FALSE);
}

void RestartLibraryIn(const std::string &folder) {
    QxProcessDetach();
    QxProcessAttach(folder.c_str());
}

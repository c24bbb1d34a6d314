// Helpers shared by the core's tests: temporary folders, files, a fixed
// clock, and a fresh start of the library's state in a folder of the test.
#ifndef QX_API_TEST_SUPPORT_H
#define QX_API_TEST_SUPPORT_H

#include <string>

#include "QxWin.h"

// A folder removed with its contents at the end of the scope.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::string &path() const { return path_; }
    // path + '/' + name
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string &path, const std::string &text);
std::string ReadFile(const std::string &path);
bool FileExists(const std::string &path);
long FileSize(const std::string &path);
void MakeFolder(const std::string &path);
void CopyFile(const std::string &from, const std::string &to);

// 27 October 2020, 14:03:07.045, a Tuesday; virtual time on.
SYSTEMTIME FixedTime();
void UseFixedClock();
void UseRealClock();

// Runs the library's detach, then its attach with this folder in place of
// the library's own (the trace state starts afresh).
void RestartLibraryIn(const std::string &folder);

#endif // QX_API_TEST_SUPPORT_H

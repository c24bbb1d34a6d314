// The firmware list: entries between "//-------init-------" and
// "//-------end-------" lines, each with its header lines and the .dwl text
// of one firmware, split at load into one file per entry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "services/QxFwUpdate.h"
#include "services/QxPrivateFolder.h"
#include "services/QxTrace.h"

namespace {

constexpr const char *kInit = "//-------init-------";
constexpr const char *kData = "//-------Fw-------";
constexpr const char *kEnd = "//-------end-------";
constexpr const char *kFwToReplace = "// Fw to Replace : ";
constexpr const char *kFwName = "// Fw Name : ";
constexpr const char *kCardCode = "// Card Code Expected : ";
constexpr const char *kResetUnit = "// Reset Unit : ";
// A list bigger than this is not a firmware list.
constexpr long kMaxListLine = 1 << 20;

// Made at first use, given back by QxFwListFree (a static object could be
// gone when the detach runs).
std::vector<FwListEntry> *g_list = nullptr;
std::vector<FwListEntry> &List() {
    if (g_list == nullptr)
        g_list = new std::vector<FwListEntry>;
    return *g_list;
}

bool StartsWith(const std::string &line, const char *prefix) {
    return line.compare(0, strlen(prefix), prefix) == 0;
}

// The first word after the prefix, cut to the field.
void Word(const std::string &line, const char *prefix, char *field, size_t capacity) {
    size_t start = line.find_first_not_of(" \t", strlen(prefix));
    size_t end = start == std::string::npos ? start : line.find_first_of(" \t", start);
    std::string word = start == std::string::npos ? std::string() : line.substr(start, end - start);
    snprintf(field, capacity, "%s", word.c_str());
}

// One line without its line end; false at the end of the file.  *longLine
// tells that it held more than the list allows.
bool ReadLine(FILE *file, std::string &line, bool *longLine) {
    line.clear();
    int c;
    while ((c = fgetc(file)) != EOF && c != '\n') {
        if (static_cast<long>(line.size()) < kMaxListLine)
            line.push_back(static_cast<char>(c));
    }
    if (c == EOF && line.empty())
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    *longLine = line.size() > kFwListLineMax;
    return true;
}

// Only a list that no one else could have written is trusted: its
// firmware goes to every unit that connects.
bool Trusted(int fd, const char *path) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        TraceText("FwListParse() - %s is not a plain file", path);
        return false;
    }
    if (st.st_uid != 0 && st.st_uid != geteuid()) {
        TraceText("FwListParse() - %s belongs to user %u", path, static_cast<unsigned>(st.st_uid));
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        TraceText("FwListParse() - %s may be written by others (mode %o)", path,
                  static_cast<unsigned>(st.st_mode & 07777));
        return false;
    }
    return true;
}

FILE *CreateTemporary(const std::string &path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    FILE *file = fdopen(fd, "w");
    if (file == nullptr)
        close(fd);
    return file;
}

enum class State { Outside, Header, Data };

class Parser {
public:
    void Line(const std::string &line, bool longLine) {
        switch (state_) {
        case State::Outside:
            if (StartsWith(line, kInit)) {
                Drop();
                entry_ = FwListEntry{};
                open_ = true;
                rejected_ = false;
                state_ = State::Header;
            }
            return;
        case State::Header:
            if (longLine) {
                rejected_ = true;
                return;
            }
            if (StartsWith(line, kFwToReplace)) {
                Word(line, kFwToReplace, entry_.fwToReplace, sizeof entry_.fwToReplace);
            } else if (StartsWith(line, kFwName)) {
                Word(line, kFwName, entry_.fwName, sizeof entry_.fwName);
                StartFile();
            } else if (StartsWith(line, kCardCode)) {
                entry_.cardCodeExpected = static_cast<int32_t>(strtol(line.c_str() + strlen(kCardCode), nullptr, 10));
            } else if (StartsWith(line, kResetUnit)) {
                Word(line, kResetUnit, entry_.resetWord, sizeof entry_.resetWord);
                for (char *p = entry_.resetWord; *p != '\0'; ++p)
                    *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
            } else if (StartsWith(line, kData) && file_ != nullptr) {
                state_ = State::Data;
            }
            return;
        case State::Data:
            if (StartsWith(line, kEnd)) {
                Finish();
                return;
            }
            if (longLine)
                rejected_ = true;
            else if (file_ != nullptr && fprintf(file_, "%s\n", line.c_str()) < 0)
                rejected_ = true;
            return;
        }
    }

    // An entry still open at the end of the list never had its end line:
    // its firmware may be cut short, so it is not sent.
    void End() { Drop(); }

private:
    void StartFile() {
        CloseFile();
        if (entry_.tmpFile[0] != '\0')
            unlink(entry_.tmpFile);
        entry_.tmpFile[0] = '\0';
        char name[32];
        snprintf(name, sizeof name, "FileFwTmp_%02d.dwl", ++number_);
        std::string folder = QxPrivateFolder();
        if (folder.empty())
            return;
        std::string path = folder + name;
        file_ = CreateTemporary(path);
        if (file_ != nullptr && path.size() < sizeof entry_.tmpFile)
            snprintf(entry_.tmpFile, sizeof entry_.tmpFile, "%s", path.c_str());
        else
            TraceText("FwListParse() - %s cannot be created", path.c_str());
    }

    void CloseFile() {
        if (file_ != nullptr && fclose(file_) != 0)
            rejected_ = true;
        file_ = nullptr;
    }

    void Finish() {
        CloseFile();
        if (rejected_) {
            Drop();
        } else {
            List().push_back(entry_);
            open_ = false;
        }
        state_ = State::Outside;
    }

    void Drop() {
        CloseFile();
        if (open_ && entry_.tmpFile[0] != '\0') {
            TraceText("FwListParse() - entry %s dropped", entry_.fwName);
            unlink(entry_.tmpFile);
        }
        open_ = false;
        state_ = State::Outside;
    }

    State state_ = State::Outside;
    FwListEntry entry_{};
    bool open_ = false;
    bool rejected_ = false;
    FILE *file_ = nullptr;
    int number_ = 0;
};

} // namespace

void FwListParse(const char *path) {
    if (path == nullptr || path[0] == '\0')
        return;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    if (!Trusted(fd, path)) {
        close(fd);
        return;
    }
    FILE *file = fdopen(fd, "r");
    if (file == nullptr) {
        close(fd);
        return;
    }
    FwListParseStream(file);
    fclose(file);
}

void FwListParseStream(FILE *file) {
    Parser parser;
    std::string line;
    bool longLine = false;
    while (ReadLine(file, line, &longLine))
        parser.Line(line, longLine);
    parser.End();
}

const std::vector<FwListEntry> &QxFwList() { return List(); }

void QxFwListFree() {
    if (g_list != nullptr) {
        for (const FwListEntry &entry : *g_list)
            if (entry.tmpFile[0] != '\0')
                unlink(entry.tmpFile);
        delete g_list;
        g_list = nullptr;
    }
    QxPrivateFolderRemove();
}

// INI files with Windows' reading rules, and the registry stand-in kept in
// one INI-format file.
#include "QxPlatformInternal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace qxp {
namespace {

// ---- the file as lines -----------------------------------------------------
struct IniDoc {
    // Lines without their endings, comments and blanks included, so that edit() can write back
    // untouched what it does not change. findSection() and findKey() return indexes into this
    // vector; an insert or erase makes indexes behind it stale.
    std::vector<std::string> lines;
    // Taken from the first line only and used by edit() for every line, so a file with mixed
    // endings comes out uniform after a change. A new or empty file gets plain newlines.
    bool crlf = false;
};

bool isBlank(unsigned char c)
{
    return std::isspace(c) || c == 0x1a;  // a DOS end-of-file mark counts as blank
}

// An all-blank string runs b up to e, so the second loop does nothing and the result is empty.
std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && isBlank(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && isBlank(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// Splits at '\n' and drops one '\r' before it. A final newline adds no empty line, as the loop
// ends once pos reaches the size: "[a]\r\nk=1\r\n" gives the two lines "[a]" and "k=1" with crlf
// set.
void parse(const std::string &text, IniDoc &doc)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            if (doc.lines.empty())
                doc.crlf = true;
        }
        doc.lines.push_back(std::move(line));
        if (nl == std::string::npos)
            break;
        pos = nl + 1;
    }
}

// Appends to text from the descriptor's current offset up to the end. A read broken off by a
// signal is repeated; after any other error text may hold only a part, so callers must not use it
// when this returns false.
bool readAll(int fd, std::string &text)
{
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        text.append(buf, size_t(n));
    }
}

// A missing or unreadable file reads as empty.
IniDoc load(const char *path)
{
    IniDoc doc;
    if (!path)
        return doc;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return doc;
    // Writers rewrite in place under an exclusive lock.
    flock(fd, LOCK_SH);
    std::string text;
    if (readAll(fd, text))
        parse(text, doc);
    // Closing the descriptor also releases the shared lock. The caller works on a complete copy
    // and needs no lock of its own.
    close(fd);
    return doc;
}

// "[ Main ]" gives "Main": the last ']' is at 7, so the six characters after '[' are taken and
// trimmed. Text behind the last ']' is ignored, and without a ']' the rest of the line is the
// name. On false, name is left as it was.
bool headerName(const std::string &line, std::string &name)
{
    std::string t = trim(line);
    if (t.empty() || t[0] != '[')
        return false;
    size_t close = t.rfind(']');
    name = trim(t.substr(1, close == std::string::npos || close == 0 ? std::string::npos : close - 1));
    return true;
}

bool isComment(const std::string &line)
{
    std::string t = trim(line);
    return t.empty() || t[0] == ';';
}

// A key line: "key = value"; a line without "=" is a key without a value.
bool keyOf(const std::string &line, std::string &key, std::string *raw)
{
    // The first '=' divides the line, so "a=b=c" is key "a" with value "b=c". Without one, eq is
    // npos and substr takes the whole line as the key.
    size_t eq = line.find('=');
    key = trim(line.substr(0, eq));
    if (raw)
        *raw = eq == std::string::npos ? std::string() : trim(line.substr(eq + 1));
    return eq != std::string::npos;
}

// Returns the index of the first header with this name, ignoring case, or -1. A second section of
// the same name is not reached by lookups or edits.
long findSection(const IniDoc &doc, const std::string &section)
{
    std::string name;
    for (size_t i = 0; i < doc.lines.size(); ++i)
        if (headerName(doc.lines[i], name) && iequals(name, section))
            return long(i);
    return -1;
}

// One past the section's last line: the next header's index, or the number of lines for the last
// section. The name read on the way is discarded.
size_t sectionEnd(const IniDoc &doc, size_t header)
{
    std::string name;
    size_t i = header + 1;
    while (i < doc.lines.size() && !headerName(doc.lines[i], name))
        ++i;
    return i;
}

// Takes findSection()'s result directly, -1 included, so callers can chain the two without a
// check. The first of several equal keys wins, and a key line without '=' matches too.
long findKey(const IniDoc &doc, long header, const std::string &key)
{
    if (header < 0)
        return -1;
    std::string k;
    for (size_t i = size_t(header) + 1, end = sectionEnd(doc, size_t(header)); i < end; ++i) {
        if (isComment(doc.lines[i]))
            continue;
        keyOf(doc.lines[i], k, nullptr);
        if (iequals(k, key))
            return long(i);
    }
    return -1;
}

// The raw value of a key (quotes kept); FALSE when the key or its "=" is
// missing.
bool lookup(const IniDoc &doc, const std::string &section, const std::string &key, std::string &raw)
{
    // A key found without its '=' makes keyOf() return false, so callers treat it like a missing
    // key and not like an empty value.
    long line = findKey(doc, findSection(doc, section), key);
    std::string k;
    return line >= 0 && keyOf(doc.lines[size_t(line)], k, &raw);
}

// Removes one pair of equal quotes and keeps the blanks inside it. A lone quote character or an
// unmatched pair stays as it is; the size check stops one character from counting as both ends.
std::string unquote(const std::string &v)
{
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
        return v.substr(1, v.size() - 2);
    return v;
}

// Names one after the other, each with its NUL, and a final NUL; a list
// that does not fit is cut and closed with two NULs (result size - 2).
DWORD copyList(const std::vector<std::string> &names, LPSTR buffer, DWORD size)
{
    if (!buffer || size == 0)
        return 0;
    // The names "a" and "bc" take 5 bytes with their NULs and need a buffer of 6, giving 5. With
    // size 5 only "a", NUL and "b" are copied, two NULs follow, and the result is 3.
    std::string all;
    for (auto &n : names) {
        all += n;
        all += '\0';
    }
    if (all.size() + 1 <= size) {
        all.copy(buffer, all.size());
        buffer[all.size()] = '\0';
        return DWORD(all.size());
    }
    // A one-byte buffer has no room for two NULs, and size - 2 would wrap around below zero.
    if (size < 2) {
        buffer[0] = '\0';
        return 0;
    }
    all.copy(buffer, size - 2);
    buffer[size - 2] = '\0';
    buffer[size - 1] = '\0';
    return size - 2;
}

// Lists the sections in file order. Names that differ only in case appear once, in the first
// spelling, which is also the section findSection() reaches.
std::vector<std::string> sectionNames(const IniDoc &doc)
{
    std::vector<std::string> out;
    std::string name;
    for (auto &line : doc.lines) {
        if (!headerName(line, name))
            continue;
        bool seen = false;
        for (auto &o : out)
            seen = seen || iequals(o, name);
        if (!seen)
            out.push_back(name);
    }
    return out;
}

// Lists the keys of the first matching section, those without '=' included. Unlike sectionNames()
// it keeps repeated names.
std::vector<std::string> keyNames(const IniDoc &doc, const std::string &section)
{
    std::vector<std::string> out;
    long header = findSection(doc, section);
    if (header < 0)
        return out;
    std::string k;
    for (size_t i = size_t(header) + 1, end = sectionEnd(doc, size_t(header)); i < end; ++i) {
        if (isComment(doc.lines[i]))
            continue;
        keyOf(doc.lines[i], k, nullptr);
        out.push_back(k);
    }
    return out;
}

// Null counts as having no line break, so optional arguments can be passed in unchecked.
bool hasLineBreak(LPCSTR s)
{
    return s && std::strpbrk(s, "\r\n") != nullptr;
}

// ---- writing ---------------------------------------------------------------
enum class Edit { SetValue, DeleteKey, DeleteSection, AddSection };

// Read, change and rewrite the file in place under an exclusive lock, so
// that a reader in another process never sees half a file and two writers
// never lose each other's change.  Returns a Windows error code.
DWORD edit(const char *path, Edit what, const std::string &section, const std::string &key, const std::string &value,
           bool *sectionExisted = nullptr)
{
    // A delete must not create the file it finds missing, so only the other edits open with
    // O_CREAT.
    bool deleting = what == Edit::DeleteKey || what == Edit::DeleteSection;
    int fd = open(path, O_RDWR | O_CLOEXEC | (deleting ? 0 : O_CREAT), 0666);
    if (fd < 0) {
        // With no file there is nothing to delete, which counts as success. For the other edits
        // O_CREAT is set, so ENOENT points to a missing folder.
        if (deleting && errno == ENOENT)
            return ERROR_SUCCESS;
        return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
    }
    // The lock comes before the read. Text read earlier could be out of date by the time it is
    // written back, and another writer's change would be lost.
    flock(fd, LOCK_EX);
    std::string text;
    IniDoc doc;
    if (!readAll(fd, text)) {
        close(fd);
        return ERROR_ACCESS_DENIED;
    }
    parse(text, doc);
    long header = findSection(doc, section);
    // Answered under the same lock as the change, so RegCreateKeyExA can tell a new key from an
    // existing one even with other processes writing.
    if (sectionExisted)
        *sectionExisted = header >= 0;
    bool changed = true;
    switch (what) {
    case Edit::SetValue: {
        long line = findKey(doc, header, key);
        if (line >= 0) {
            std::string k;
            keyOf(doc.lines[size_t(line)], k, nullptr);
            // Keeps the key's spelling from the file and replaces the rest of the line, including
            // blanks around the '='.
            doc.lines[size_t(line)] = k + "=" + value;
        } else if (header >= 0) {
            // Steps back over blank lines so that the gap before the next header stays there. With
            // the lines "[a]", "x=1", "" and "[b]" the section ends at 3, and the new key goes in
            // at 2. The bound keeps it below its own header.
            size_t at = sectionEnd(doc, size_t(header));
            while (at > size_t(header) + 1 && trim(doc.lines[at - 1]).empty())
                --at;
            doc.lines.insert(doc.lines.begin() + long(at), key + "=" + value);
        } else {
            // A new section goes to the end of the file, where it cannot split an existing one.
            doc.lines.push_back("[" + section + "]");
            doc.lines.push_back(key + "=" + value);
        }
        break;
    }
    case Edit::AddSection:
        changed = header < 0;
        if (changed)
            doc.lines.push_back("[" + section + "]");
        break;
    case Edit::DeleteKey: {
        long line = findKey(doc, header, key);
        changed = line >= 0;
        if (changed)
            doc.lines.erase(doc.lines.begin() + line);
        break;
    }
    case Edit::DeleteSection:
        // Erases from the header up to the next header, so comments and blank lines in between go
        // as well.
        changed = header >= 0;
        if (changed)
            doc.lines.erase(doc.lines.begin() + header, doc.lines.begin() + long(sectionEnd(doc, size_t(header))));
        break;
    }
    DWORD rc = ERROR_SUCCESS;
    // An edit that changes nothing leaves the file unwritten. A rewrite ends each line with a
    // newline, so a last line that had none gains one.
    if (changed) {
        std::string out;
        for (auto &l : doc.lines)
            out += l + (doc.crlf ? "\r\n" : "\n");
        // Truncating first removes the old tail when the new text is shorter. readAll() left the
        // file offset at the end, so pwrite names offset 0 itself. A short write counts as a
        // failure.
        if (ftruncate(fd, 0) != 0 || pwrite(fd, out.data(), out.size(), 0) != ssize_t(out.size()))
            rc = ERROR_ACCESS_DENIED;
    }
    // The exclusive lock is held up to here, past the last byte written.
    close(fd);
    return rc;
}

// Windows' reading of a number: blanks, a sign, then decimal or a 0x, 0o or
// 0b prefix; reading stops at the first character that is not a digit.
UINT parseInt(const std::string &s)
{
    size_t i = 0;
    while (i < s.size() && isBlank(static_cast<unsigned char>(s[i])))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    unsigned base = 10;
    // Needs a character behind the zero, so "0" alone stays decimal. A leading zero does not mean
    // octal: "010" is ten.
    if (i + 1 < s.size() && s[i] == '0') {
        char p = char(std::tolower(static_cast<unsigned char>(s[i + 1])));
        base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 10;
        if (base != 10)
            i += 2;
    }
    uint32_t v = 0;
    for (; i < s.size(); ++i) {
        int c = std::tolower(static_cast<unsigned char>(s[i]));
        // 99 is above every base, so a character that is no digit ends the number, as does a digit
        // too large for the base: "12abc" gives 12.
        unsigned d = std::isdigit(c) ? unsigned(c - '0') : (c >= 'a' && c <= 'f') ? unsigned(c - 'a' + 10) : 99;
        if (d >= base)
            break;
        // "0x1F" gives 1 * 16 + 15 = 31. Larger numbers wrap modulo 2^32.
        v = v * base + d;
    }
    // "-5" becomes 4294967291, which a caller reading it as an INT sees as -5.
    return negative ? UINT(0u - v) : v;
}

// ---- registry ----------------------------------------------------------------
// In the file a value reads:  name="text" (REG_SZ), name=expand:"text"
// (REG_EXPAND_SZ), name=dword:0000002a (REG_DWORD), name=hex:01,ff
// (REG_BINARY).  An unquoted plain text is a REG_SZ too.  The key's default
// value is named "@".
constexpr LONG kErrorBadKey = 1010;
// Returned in place of ERROR_PATH_NOT_FOUND when the folder of the registry file does not exist.
constexpr LONG kErrorCantWrite = ERROR_ACCESS_DENIED;

struct RegKey {
    // The full path below HKEY_LOCAL_MACHINE, without outer backslashes; it is also the name of
    // the key's section in the file. A key holds no values, so each query reads the file again.
    std::string path;
};

// Guards the set of live keys and is held while a key's path is copied, so that RegCloseKey on
// another thread cannot free the key in between.
std::mutex g_keysLock;
std::set<RegKey *> &liveKeys()
{
    // Allocated once and not freed, so calls made while the process is shutting down still find
    // the set.
    static auto *s = new std::set<RegKey *>;
    return *s;
}

// The environment is read at each call; a variable that is unset or empty selects the default
// path.
const char *registryFile()
{
    const char *env = std::getenv("QX_REGISTRY_FILE");
    return env && *env ? env : "/etc/qxkit/registry.ini";
}

bool keyPath(HKEY key, LPCSTR subKey, std::string &path)
{
    if (key == HKEY_LOCAL_MACHINE) {
        path.clear();
    } else {
        std::lock_guard<std::mutex> g(g_keysLock);
        auto *k = reinterpret_cast<RegKey *>(key);
        // The handle is only compared as a pointer until it is found in the set, so a closed or
        // foreign handle is refused without being dereferenced.
        if (!liveKeys().count(k))
            return false;
        path = k->path;
    }
    std::string sub = subKey ? subKey : "";
    size_t b = sub.find_first_not_of('\\');
    size_t e = sub.find_last_not_of('\\');
    // Outer backslashes are dropped: "\Kit\" under "Software" gives "Software\Kit". A subkey that
    // is null, empty or all backslashes names the key itself.
    sub = b == std::string::npos ? std::string() : sub.substr(b, e - b + 1);
    if (!sub.empty())
        path = path.empty() ? sub : path + "\\" + sub;
    return true;
}

// The handle is the RegKey's address. The caller owns it until RegCloseKey() takes it out of the
// set and frees it.
HKEY newKey(const std::string &path)
{
    auto *k = new RegKey{path};
    std::lock_guard<std::mutex> g(g_keysLock);
    liveKeys().insert(k);
    return reinterpret_cast<HKEY>(k);
}

std::string valueName(LPCSTR name)
{
    return name && *name ? name : "@";
}

bool startsNoCase(const std::string &s, const char *prefix)
{
    size_t n = std::strlen(prefix);
    return s.size() >= n && iequals(s.substr(0, n), prefix);
}

// The stored text of a value into its type and bytes.
void decodeValue(const std::string &raw, DWORD &type, std::string &bytes)
{
    // The prefixes are tested before any unquoting, so a text stored as "dword:1" within quotes
    // stays a text.
    if (startsNoCase(raw, "dword:")) {
        // Six characters of prefix are skipped and the rest is read as hex: dword:0000002a gives
        // 42, handed out as four bytes in the machine's own order.
        uint32_t v = uint32_t(std::strtoul(raw.c_str() + 6, nullptr, 16));
        type = REG_DWORD;
        bytes.assign(reinterpret_cast<const char *>(&v), 4);
    } else if (startsNoCase(raw, "hex:")) {
        type = REG_BINARY;
        bytes.clear();
        const char *p = raw.c_str() + 4;
        while (*p) {
            char *end = nullptr;
            unsigned long b = std::strtoul(p, &end, 16);
            // Nothing was converted, so the list ends here and the bytes read so far are kept.
            // Without this the loop would stay on the same character.
            if (end == p)
                break;
            bytes += char(b & 0xFF);
            p = end;
            while (*p == ',' || *p == ' ')
                ++p;
        }
    } else if (startsNoCase(raw, "expand:")) {
        type = REG_EXPAND_SZ;
        bytes = unquote(trim(raw.substr(7)));
        bytes += '\0';
    } else {
        type = REG_SZ;
        bytes = unquote(raw);
        // The closing NUL is part of the data, so the size reported for "abc" is 4.
        bytes += '\0';
    }
}

}  // namespace
}  // namespace qxp

using namespace qxp;

extern "C" {

// ---- INI files ---------------------------------------------------------------
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size,
                               LPCSTR fileName)
{
    try {
        IniDoc doc = load(fileName);
        // A null section asks for the section names and a null key for the names in one section;
        // both come back as a list closed by two NULs.
        if (!section)
            return copyList(sectionNames(doc), buffer, size);
        if (!key)
            return copyList(keyNames(doc, section), buffer, size);
        std::string raw;
        // A key with '=' and nothing behind it counts as found: the result is empty and the
        // default is not used.
        if (lookup(doc, section, key, raw))
            return copyOut(unquote(raw), buffer, size);
        // Windows drops the default's trailing blanks.
        std::string def = defaultValue ? defaultValue : "";
        while (!def.empty() && def.back() == ' ')
            def.pop_back();
        SetLastError(ERROR_FILE_NOT_FOUND);
        return copyOut(def, buffer, size);
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return copyOut(std::string(), buffer, size);
    }
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName)
{
    // Windows reads the value into a 30-character buffer; an empty value
    // or none gives the default.
    char buf[30];
    if (GetPrivateProfileStringA(section, key, "", buf, sizeof buf, fileName) == 0)
        return UINT(defaultValue);
    // At most 29 characters of the value get here, as copyOut() keeps one place for the NUL.
    return parseInt(buf);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName)
{
    if (!section)
        return !key && !value ? TRUE : FALSE;  // the "flush the cache" call
    // A line break would write lines the caller never asked for.
    if (!fileName || hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    try {
        DWORD rc;
        // Null arguments choose the edit: no key deletes the whole section, no value deletes the
        // key. An empty value is not null and is stored as "key=".
        if (!key)
            rc = edit(fileName, Edit::DeleteSection, section, "", "");
        else if (!value)
            rc = edit(fileName, Edit::DeleteKey, section, key, "");
        else
            rc = edit(fileName, Edit::SetValue, section, key, value);
        if (rc != ERROR_SUCCESS) {
            SetLastError(rc);
            return FALSE;
        }
        return TRUE;
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

// ---- registry ------------------------------------------------------------------
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, DWORD, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    try {
        std::string path;
        if (!keyPath(key, subKey, path))
            return ERROR_INVALID_HANDLE;
        // The root needs no section. Any other key must have a header of its own: if the file has
        // only [A\B], opening "A" fails.
        if (!path.empty() && findSection(load(registryFile()), path) < 0)
            return ERROR_FILE_NOT_FOUND;
        *result = newKey(path);
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc &) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, PHKEY result,
                     LPDWORD disposition)
{
    if (!result || hasLineBreak(subKey))
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    try {
        std::string path;
        if (!keyPath(key, subKey, path))
            return ERROR_INVALID_HANDLE;
        if (path.empty())
            return kErrorBadKey;
        bool existed = false;
        // AddSection leaves an existing section and its values alone, so creating a key twice does
        // no harm.
        DWORD rc = edit(registryFile(), Edit::AddSection, path, "", "", &existed);
        if (rc != ERROR_SUCCESS)
            return rc == ERROR_PATH_NOT_FOUND ? kErrorCantWrite : LONG(rc);
        if (disposition)
            *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
        *result = newKey(path);
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc &) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueNameText, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    try {
        std::string path;
        if (!keyPath(key, nullptr, path))
            return ERROR_INVALID_HANDLE;
        std::string raw;
        // Reads the file anew, so a value written by another process since the key was opened is
        // seen.
        if (!lookup(load(registryFile()), path, valueName(valueNameText), raw))
            return ERROR_FILE_NOT_FOUND;
        DWORD t;
        std::string bytes;
        decodeValue(raw, t, bytes);
        if (type)
            *type = t;
        if (!size)
            return ERROR_SUCCESS;
        // The caller's room is saved before size is overwritten with the size needed. A caller can
        // thus pass null data to learn the size, or get ERROR_MORE_DATA with the size filled in
        // and its buffer untouched.
        DWORD room = *size;
        *size = DWORD(bytes.size());
        if (!data)
            return ERROR_SUCCESS;
        if (room < bytes.size())
            return ERROR_MORE_DATA;
        bytes.copy(reinterpret_cast<char *>(data), bytes.size());
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc &) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LONG RegSetValueExA(HKEY key, LPCSTR valueNameText, DWORD, DWORD type, const BYTE *data, DWORD size)
{
    if (!data && size)
        return ERROR_INVALID_PARAMETER;
    try {
        std::string path;
        if (!keyPath(key, nullptr, path))
            return ERROR_INVALID_HANDLE;
        // Values need a section to live in, and the root has none. A line break in the name would
        // split the stored line.
        if (path.empty() || hasLineBreak(valueNameText))
            return ERROR_INVALID_PARAMETER;
        std::string text;
        const char *chars = reinterpret_cast<const char *>(data);
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            std::string s(chars ? chars : "", size);
            // The size may or may not count the closing NUL; cutting at the first NUL stores the
            // same text for both.
            s = s.substr(0, s.find('\0'));
            if (s.find_first_of("\r\n") != std::string::npos)
                return ERROR_INVALID_PARAMETER;
            // The quotes keep leading and trailing blanks, which keyOf() would trim from bare
            // text. unquote() removes only the outer pair, so quotes inside the text survive.
            text = (type == REG_EXPAND_SZ ? "expand:\"" : "\"") + s + "\"";
        } else if (type == REG_DWORD) {
            if (size != 4)
                return ERROR_INVALID_PARAMETER;
            uint32_t v;
            // Copied bytewise because the caller's buffer need not be aligned for a 32-bit read.
            // With size 4, data is known to be non-null from the first check.
            std::memcpy(&v, data, 4);
            char buf[24];
            std::snprintf(buf, sizeof buf, "dword:%08x", v);
            text = buf;
        } else if (type == REG_BINARY) {
            text = "hex:";
            for (DWORD i = 0; i < size; ++i) {
                char buf[4];
                // Each byte but the first brings its own comma, so 01 and ff become "hex:01,ff".
                // Four characters just hold a comma, two digits and the NUL.
                std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", data[i]);
                text += buf;
            }
        } else {
            return ERROR_INVALID_PARAMETER;
        }
        // SetValue adds the section again if it was removed after the key was opened.
        DWORD rc = edit(registryFile(), Edit::SetValue, path, valueName(valueNameText), text);
        return rc == ERROR_PATH_NOT_FOUND ? kErrorCantWrite : LONG(rc);
    } catch (const std::bad_alloc &) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LONG RegCloseKey(HKEY key)
{
    if (key == HKEY_LOCAL_MACHINE)
        return ERROR_SUCCESS;
    auto *k = reinterpret_cast<RegKey *>(key);
    {
        std::lock_guard<std::mutex> g(g_keysLock);
        // The set decides which close wins: a second close of the same handle finds nothing to
        // erase and frees nothing.
        if (!liveKeys().erase(k))
            return ERROR_INVALID_HANDLE;
    }
    // Out of the set, the key can no longer be reached through keyPath(), so it is freed without
    // the lock.
    delete k;
    return ERROR_SUCCESS;
}

}  // extern "C"

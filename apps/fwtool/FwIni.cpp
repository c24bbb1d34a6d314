/*
 * Keeps an INI file in memory as sections of lines, each stored as parsed name and value beside
 * its raw text. load() replaces the whole content, the getters and set() work on memory, and
 * nothing reaches the disk before save(). Because save() prefers the raw text, entries that set()
 * did not change keep their wording and order. Names are compared without regard to case, and the
 * first match wins.
 */
#include "FwIni.h"

#include <cstdlib>
#include <strings.h>

#include "FwRecords.h"

namespace fwdwl {

namespace {
// Also strips '\r', so files with CRLF line ends parse cleanly; a text of blanks alone gives an
// empty string.
std::string Trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}
bool Same(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }
} // namespace

// The old content is gone even when the file cannot be read.
bool IniFile::load(const std::string &path) {
    sections_.clear();
    std::string text;
    if (!ReadFile(path, &text)) return false;
    size_t pos = 0;
    Section *cur = nullptr;
    while (pos < text.size()) {
        size_t e = text.find('\n', pos);
        std::string line = Trim(text.substr(pos, e == std::string::npos ? std::string::npos : e - pos));
        pos = e == std::string::npos ? text.size() : e + 1;
        if (line.empty()) continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            // "[ Port ] x" gets the name "Port" while the raw text keeps the full line. Without a
            // ']' the rest of the line is the name.
            sections_.push_back(
                {Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)), line, {}});
            cur = &sections_.back();
            continue;
        }
        // Lines before the first section are dropped, as are blank lines, so save() does not write
        // them back.
        if (!cur) continue;
        size_t eq = line.find('=');
        // Comments and other lines are kept as they are.
        if (line[0] == ';' || eq == std::string::npos) {
            // The empty name marks a line that is no key; lookups skip it.
            cur->keys.push_back({"", "", line});
            continue;
        }
        // The first '=' splits the line: "a = b=c" gives the value "b=c".
        cur->keys.push_back({Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)), line});
    }
    return true;
}

bool IniFile::save(const std::string &path) const {
    std::string out;
    for (const auto &s : sections_) {
        out += (s.raw.empty() ? "[" + s.name + "]" : s.raw) + "\r\n";
        for (const auto &k : s.keys) out += (k.raw.empty() ? k.name + "=" + k.value : k.raw) + "\r\n";
    }
    return WriteFile(path, out);
}

const IniFile::Section *IniFile::find(const std::string &section) const {
    for (const auto &s : sections_)
        if (Same(s.name, section)) return &s;
    return nullptr;
}

bool IniFile::hasSection(const std::string &section) const { return find(section) != nullptr; }
bool IniFile::sectionHasKeys(const std::string &section) const {
    const Section *s = find(section);
    if (!s) return false;
    for (const auto &k : s->keys)
        if (!k.name.empty()) return true;
    return false;
}

std::string IniFile::get(const std::string &section, const std::string &key, const std::string &def) const {
    if (const Section *s = find(section))
        for (const auto &k : s->keys)
            if (!k.name.empty() && Same(k.name, key)) return k.value;
    return def;
}

// A missing or empty value gives def, but text without a leading number gives 0: "12ms" is 12,
// "abc" is 0.
long IniFile::getInt(const std::string &section, const std::string &key, long def) const {
    std::string v = get(section, key, "");
    if (v.empty()) return def;
    char *end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    return end == v.c_str() ? 0 : n;
}

void IniFile::set(const std::string &section, const std::string &key, const std::string &value) {
    Section *s = const_cast<Section *>(find(section));
    if (!s) {
        sections_.push_back({section, "", {}});
        s = &sections_.back();
    }
    for (auto &k : s->keys)
        if (!k.name.empty() && Same(k.name, key)) {
            // Dropping the raw text makes save() write name=value; an equal value keeps the
            // original spacing.
            if (k.value != value) k.raw.clear();
            k.value = value;
            return;
        }
    s->keys.push_back({key, value, ""});
}

} // namespace fwdwl

// A small INI file: sections and keys kept in file order, names compared
// without regard to case, written back with CR LF.
#ifndef QX_FW_INI_H
#define QX_FW_INI_H

#include <string>
#include <utility>
#include <vector>

namespace fwdwl {

class IniFile {
public:
    bool load(const std::string &path);
    bool save(const std::string &path) const;
    bool hasSection(const std::string &section) const;
    bool sectionHasKeys(const std::string &section) const;
    std::string get(const std::string &section, const std::string &key, const std::string &def) const;
    long getInt(const std::string &section, const std::string &key, long def) const;
    void set(const std::string &section, const std::string &key, const std::string &value);

private:
    struct Key {
        std::string name, value, raw;   // raw: the line as read, empty once set
    };
    struct Section {
        std::string name, raw;
        std::vector<Key> keys;
    };
    const Section *find(const std::string &section) const;
    std::vector<Section> sections_;
};

} // namespace fwdwl

#endif // QX_FW_INI_H

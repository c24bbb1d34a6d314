/*
 * Holds the tool's settings as one fixed-size byte image, reads two INI-style texts, and maps
 * families, connections and module files to codes and targets. The getters and setters work at
 * fixed offsets in raw_, so load and save move the image whole, without conversion. load checks a
 * file completely before replacing the image, so a refused file leaves the current settings as
 * they were. The lookups further down read constant tables and share no state with the settings.
 */
#include "FwSettings.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "FwRecords.h"

namespace fwdwl {

// ---- QxFwDwl.cfg ---------------------------------------------------------------------

ToolSettings::ToolSettings() : raw_(kToolSettingsSize, 0) { setAddress(kDefaultDeviceAddress); }

std::string ToolSettings::text(ToolField f) const {
    const char *p = reinterpret_cast<const char *>(raw_.data() + static_cast<size_t>(f));
    // The length is bounded by the field, so a text without a terminator is not read past its end.
    return std::string(p, strnlen(p, kNameField - 1));
}

void ToolSettings::setText(ToolField f, const std::string &v) {
    uint8_t *p = raw_.data() + static_cast<size_t>(f);
    // Clearing first supplies the terminator and removes the tail of a longer earlier text. Input
    // beyond kNameField - 1 bytes is cut.
    std::memset(p, 0, kNameField);
    std::memcpy(p, v.data(), std::min(v.size(), kNameField - 1));
}

std::string ToolSettings::address() const {
    const char *p = reinterpret_cast<const char *>(raw_.data() + kAddressOffset);
    return std::string(p, strnlen(p, kAddressField - 1));
}

void ToolSettings::setAddress(const std::string &v) {
    uint8_t *p = raw_.data() + kAddressOffset;
    std::memset(p, 0, kAddressField);
    // Text beyond 19 bytes is dropped.
    std::memcpy(p, v.data(), std::min<size_t>(v.size(), 19));
}

int32_t ToolSettings::get32(size_t off) const {
    // Low byte first, whatever the host: 10 00 00 00 reads as 16. The top byte is made unsigned
    // before its shift, since 80 or more shifted by 24 does not fit a signed int.
    return static_cast<int32_t>(raw_[off] | raw_[off + 1] << 8 | raw_[off + 2] << 16 |
                                static_cast<uint32_t>(raw_[off + 3]) << 24);
}

void ToolSettings::put32(size_t off, int32_t v) {
    // Shifting the unsigned value stores the low byte first and works for negative numbers too: -1
    // becomes FF FF FF FF.
    for (int i = 0; i < 4; ++i) raw_[off + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

bool ToolSettings::load(const std::string &path) {
    std::string data;
    // The size must match exactly; the field checks below rely on it to stay inside data.
    if (!ReadFile(path, &data) || data.size() != kToolSettingsSize) return false;
    static const ToolField kNames[] = {
        ToolField::CpuFile,   ToolField::FpgaFile,  ToolField::OutputFile, ToolField::JoinBoot,  ToolField::JoinProgram,
        ToolField::JoinOutput, ToolField::ExpansionFile, ToolField::PrimaryCpu, ToolField::MultiFpga,
        ToolField::FpgaSpi,   ToolField::FeederCpu, ToolField::SorterCpu,  ToolField::InkJetCpu, ToolField::MotorsCpu,
        ToolField::E13bCpu,   ToolField::DwlOutput, ToolField::EscrowFile, ToolField::AisFirst,  ToolField::AisSecond};
    // Each name field must hold a zero byte, so a file in which a name would run on into what
    // follows is refused.
    for (ToolField f : kNames)
        if (std::memchr(data.data() + static_cast<size_t>(f), 0, kNameField) == nullptr) return false;
    if (std::memchr(data.data() + kAddressOffset, 0, kAddressField) == nullptr) return false;
    raw_.assign(data.begin(), data.end());
    return true;
}

bool ToolSettings::save(const std::string &path) const {
    return WriteFile(path, std::string_view(reinterpret_cast<const char *>(raw_.data()), raw_.size()));
}

// ---- QxFwDwl.ini ---------------------------------------------------------------------

bool ReadProjectMode(const std::string &iniPath) {
    std::string text;
    if (!ReadFile(iniPath, &text)) return false;
    auto words = Tokens(text);
    // The token must be the first word of the file, in this exact case; anything in front of it,
    // even a comment, gives false.
    if (words.empty() || words[0] != "[Project]") return false;
    // "%s = %d" after the token: a word, blanks, '=', blanks, a number.
    char name[256], eq = 0;
    int value = 0;
    // The token was just seen as the first word, so the find succeeds; 9 is its length.
    const size_t at = text.find("[Project]") + 9;
    // As the format reads it, "name=1" leaves nothing for the number.
    if (std::sscanf(text.c_str() + at, "%255s %c %d", name, &eq, &value) != 3 || eq != '=') return false;
    // The name is read but not compared, so "a = 1" and "b = 1" both give true, while "a = 2"
    // gives false.
    return value == 1;
}

std::string PortDevicePath(const std::string &iniPath, int portNumber) {
    std::string text;
    if (portNumber < 1 || !ReadFile(iniPath, &text)) return {};
    // For port 3 the key is COM3, in either case: under [ports], "com3 = /dev/ttyS0" gives
    // /dev/ttyS0.
    const std::string want = "COM" + std::to_string(portNumber);
    bool inPorts = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t e = text.find('\n', pos);
        std::string line = text.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        pos = e == std::string::npos ? text.size() : e + 1;
        auto trim = [](std::string s) {
            // On a text of blanks both searches fail together, so testing a is enough.
            size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
            return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
        };
        line = trim(line);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // Every header sets the state anew, so [ports] may appear more than once, and keys
            // before the first header are passed over.
            inPorts = strcasecmp(line.c_str(), "[ports]") == 0;
            continue;
        }
        if (!inPorts) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (strcasecmp(trim(line.substr(0, eq)).c_str(), want.c_str()) != 0) continue;
        std::string path = trim(line.substr(eq + 1));
        // The first matching key decides: when its path is refused the result is empty, and later
        // lines are not tried.
        if (path.compare(0, 5, "/dev/") != 0 || path.find("..") != std::string::npos) return {};
        return path;
    }
    return {};
}

// ---- families ----------------------------------------------------------------------------

const std::vector<FamilyEntry> &Families() {
    //                                      peripheral codes by connection        slots by connection      offered
    //                                      -  SCSI RS  ETH  USB                   -  SCSI RS ETH USB
    static const std::vector<FamilyEntry> kTable = {
        {1001, "QX120 /3 /7", 2, {0, 0, 121, 130, 120}, {0, 0, 2, 4, 3}, {false, false, true, true, true}},
        {1010, "QX640", 3, {0, 600, 0, 0, 602}, {0, 7, 0, 0, 8}, {false, true, false, false, true}},
        {1012, "TR800", 4, {0, 0, 0, 0, 0}, {0, 9, 0, 0, 10}, {false, true, false, false, true}},
        {1014, "QX900", 5, {0, 0, 0, 0, 901}, {0, 11, 0, 0, 12}, {false, true, false, false, true}},
        {1015, "Board QX ip", 16, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {false, false, true, false, false}},
        {1016, "M47", 7, {0, 0, 0, 0, 0}, {0, 0, 14, 0, 13}, {false, false, true, false, true}},
        {1021, "M82", 12, {0, 0, 0, 0, 0}, {0, 0, 14, 0, 13}, {false, false, true, false, true}},
        {1017, "TR60", 8, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 15}, {false, false, false, false, true}},
        {0, "TrvScan", 9, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 17}, {false, false, false, false, true}},
        {1019, "QX31", 10, {0, 0, 0, 0, 31}, {0, 0, 0, 0, 19}, {false, false, false, false, true}},
        {1020, "QX650", 11, {0, 0, 0, 0, 602}, {0, 0, 0, 0, 21}, {false, false, false, false, true}},
        {1022, "QX170", 13, {0, 0, 0, 169, 170}, {0, 0, 0, 31, 23}, {false, false, false, true, true}},
        {1026, "PWK70", 14, {0, 0, 0, 0, 10}, {0, 0, 0, 0, 26}, {false, false, false, false, true}},
        {1027, "VRX", 15, {0, 0, 0, 0, 20}, {0, 0, 0, 0, 28}, {false, false, false, false, true}},
        {1028, "QXConnect / QX WiFi Plug", 17, {0, 0, 0, 169, 0}, {0, 0, 0, 31, 0}, {false, false, false, true, false}},
    };
    return kTable;
}

// The pointer leads into the static table and stays valid while the program runs; an unknown code
// gives null, which callers must test.
const FamilyEntry *FamilyByCode(int family) {
    for (const auto &f : Families())
        if (f.family == family) return &f;
    return nullptr;
}

// Radio 0 marks an entry without a radio, so it never matches; such a family is found by its code
// only.
const FamilyEntry *FamilyByRadio(int radio) {
    for (const auto &f : Families())
        if (radio != 0 && f.radio == radio) return &f;
    return nullptr;
}

// Returns the slot column: family 2 over USB gives 3, where PeripheralCodeOf gives 120. An unknown
// family gives -1, and a connection outside 1..4 or without a slot gives 0.
int GetPeripheralCode(int family, int connection) {
    const FamilyEntry *f = FamilyByCode(family);
    if (!f) return -1;
    if (connection < 1 || connection > 4) return 0;
    return f->slot[connection];
}

// An unknown family gives 0 here, the same as a pair whose table entry is 0, so the caller cannot
// tell the two apart.
int PeripheralCodeOf(int family, int connection) {
    const FamilyEntry *f = FamilyByCode(family);
    if (!f || connection < 1 || connection > 4) return 0;
    return f->peripheral[connection];
}

// ---- module targets ------------------------------------------------------------------------

namespace {
// attributes holds the file permissions as three octal digits in text form.
struct ModuleRow {
    const char *name, *path, *attributes;
};
const ModuleRow kModules[] = {
    {"DvkQxMonitor", "/root/DvkQxMonitor", "744"},
    {"ChangeAddressIP_sp", "/root/ChangeAddressIP_sp", "744"},
    {"QxApiSp.so", "/usr/local/lib/QxApiSp.so", "444"},
    {"libDvkDecod.so", "/usr/local/lib/libDvkDecod.so", "444"},
    {"libInkSigRead.so", "/usr/local/lib/libInkSigRead.so", "444"},
    {"libStripex.so", "/usr/local/lib/libStripex.so", "444"},
    {"rc.local", "/etc/rc.local", "755"},
    {"hostname", "/etc/hostname", "644"},
    {"interfaces", "/etc/network/interfaces", "644"},
};
} // namespace

ModuleTarget ModuleTargetFor(const std::string &fileName) {
    // Both kinds of slash end the folder part, so "fw/hostname" and "fw\hostname" are looked up as
    // "hostname".
    std::string base = fileName.substr(fileName.find_last_of("/\\") == std::string::npos ? 0 : fileName.find_last_of("/\\") + 1);
    for (const auto &m : kModules)
        if (strcasecmp(base.c_str(), m.name) == 0) return {m.path, m.attributes};
    // An unlisted name gets a folder without a file name; /root/ is the one bare folder
    // ModuleTargetAllowed accepts.
    return {"/root/", "644"};
}

bool ModuleTargetAllowed(const std::string &path, const std::string &attributes) {
    // Exactly three octal digits: "0644" is too long and "888" has digits out of range.
    if (attributes.size() != 3) return false;
    for (char c : attributes)
        if (c < '0' || c > '7') return false;
    if (path.empty() || path.size() > 515 || path.find("..") != std::string::npos) return false;
    // Only printable ASCII without the blank passes, less the six characters named here.
    for (unsigned char c : path)
        if (c < 0x21 || c > 0x7E || c == '\\' || c == ';' || c == '\'' || c == '"' || c == '`' || c == '$') return false;
    // The folder of the path must be one the table names.
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    // The folder must match in full: /etc/network/interfaces passes, but /etc/other/x does not,
    // although it lies below /etc/. Without a slash, npos + 1 wraps to 0, the folder is empty and
    // nothing matches.
    static const char *kFolders[] = {"/root/", "/usr/local/lib/", "/etc/", "/etc/network/"};
    for (const char *f : kFolders)
        if (folder == f) return path.size() > folder.size() || folder == "/root/";
    return false;
}

} // namespace fwdwl

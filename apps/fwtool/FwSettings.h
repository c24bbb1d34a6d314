// Settings of the firmware tool: the raw QxFwDwl.cfg record, the project
// switch and port names of QxFwDwl.ini, the device-family table and the
// module targets of network units.
#ifndef QX_FW_SETTINGS_H
#define QX_FW_SETTINGS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fwdwl {

// ---- QxFwDwl.cfg ---------------------------------------------------------------------
constexpr size_t kToolSettingsSize = 9840;
constexpr size_t kNameField = 516;

enum class ToolField : size_t {
    CpuFile = 0, FpgaFile = 516, OutputFile = 1032, JoinBoot = 1564, JoinProgram = 2080, JoinOutput = 2596,
    ExpansionFile = 3112, PrimaryCpu = 3628, MultiFpga = 4144, FpgaSpi = 4660, FeederCpu = 5176, SorterCpu = 5692,
    InkJetCpu = 6208, MotorsCpu = 6724, E13bCpu = 7240, DwlOutput = 7756, EscrowFile = 8272, AisFirst = 8808,
    AisSecond = 9324,
};
constexpr size_t kFamilyOffset = 1548, kReservedOffset = 1552, kPortOffset = 1556, kConnectionOffset = 1560;
constexpr size_t kAddressOffset = 8788, kAddressField = 20;

class ToolSettings {
public:
    ToolSettings();
    std::string text(ToolField f) const;
    // Cut to the field (515 characters and the NUL).
    void setText(ToolField f, const std::string &v);
    int32_t family() const { return get32(kFamilyOffset); }
    void setFamily(int32_t v) { put32(kFamilyOffset, v); }
    int32_t portIndex() const { return get32(kPortOffset); }
    void setPortIndex(int32_t v) { put32(kPortOffset, v); }
    int32_t connection() const { return get32(kConnectionOffset); }
    void setConnection(int32_t v) { put32(kConnectionOffset, v); }
    std::string address() const;
    void setAddress(const std::string &v);     // at most 19 characters

    // A file of another size, or a name field without its NUL, is refused
    // whole (false; the record keeps the defaults).
    bool load(const std::string &path);
    bool save(const std::string &path) const;
    const uint8_t *raw() const { return raw_.data(); }

private:
    int32_t get32(size_t off) const;
    void put32(size_t off, int32_t v);
    std::vector<uint8_t> raw_;
};

// Left to us: the unit's address on its own private network.
inline constexpr const char *kDefaultDeviceAddress = "192.168.0.169";

// ---- QxFwDwl.ini ---------------------------------------------------------------------
// "[Project]" as the first word, then "name = 1".
bool ReadProjectMode(const std::string &iniPath);

// COMn -> device path from the [ports] section ("COM3 = /dev/ttyUSB0");
// empty when the port is not mapped.  Only absolute paths under /dev/ are
// taken.
std::string PortDevicePath(const std::string &iniPath, int portNumber);

// ---- families ----------------------------------------------------------------------------
enum Connection { kScsi = 1, kRs232 = 2, kEthernet = 3, kUsb = 4 };

struct FamilyEntry {
    int radio;
    const char *label;
    int family;
    // Per connection (index = code 1..4): peripheral code (0: none) and slot (0: none).
    int peripheral[5];
    int slot[5];
    bool offered[5];
};
const std::vector<FamilyEntry> &Families();
const FamilyEntry *FamilyByCode(int family);
const FamilyEntry *FamilyByRadio(int radio);
// Slot of the pair; 0 for a pair without an entry, -1 with no family.
int GetPeripheralCode(int family, int connection);
// The model code the download passes; 0 when the pair has none.
int PeripheralCodeOf(int family, int connection);

// ---- module targets ------------------------------------------------------------------------
struct ModuleTarget {
    std::string path, attributes;
};
ModuleTarget ModuleTargetFor(const std::string &fileName);
// Only the table's folders and three octal digits.
bool ModuleTargetAllowed(const std::string &path, const std::string &attributes);

} // namespace fwdwl

#endif // QX_FW_SETTINGS_H

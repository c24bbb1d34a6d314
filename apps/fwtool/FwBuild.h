// The .dwl builders: CPU programs (S-records) and FPGA images (Intel HEX)
// into sections, multi-processor files, FPGA sector files with a control
// code, joined S-record files, the check-word file and the ROJ file.
//
// Intermediate stages live in a private folder of the process (mode 0700),
// never beside the operator's files: names made from an input's name there
// would overwrite or delete files of the same name.
#ifndef QX_FW_BUILD_H
#define QX_FW_BUILD_H

#include <cstdint>
#include <string>
#include <vector>

#include "FwSink.h"

namespace fwdwl {

// Text files of the tool end their lines so.
inline constexpr const char *kCrLf = "\r\n";

// The name with its last three characters replaced (the tool's own naming
// of outputs such as "x.mot" -> "x.dwl").
std::string ReplaceLast3(const std::string &name, const char *ext3);

// A private folder, removed with what is left in it.
class FwWorkDir {
public:
    FwWorkDir();
    ~FwWorkDir();
    FwWorkDir(const FwWorkDir &) = delete;
    FwWorkDir &operator=(const FwWorkDir &) = delete;
    bool ok() const { return !path_.empty(); }
    // A file in the folder named after the input's base name with ext3 in
    // place of its last three characters.
    std::string file(const std::string &input, const char *ext3) const;

private:
    std::string path_;
    mutable std::vector<std::string> made_;
};

// ---- record stages --------------------------------------------------------------
// Section of a 20-bit CPU address: 6..0 for the flash blocks, the address
// itself below 0xC0000, -1 (none) from 0x100000.
long SectionOfAddress(uint32_t address);

// Writes the end line and the new header when the section changes.
// Answers whether the address lies below the CPU blocks (no flash block).
bool SetDwlSection(std::string &out, uint32_t address, long *current);

// Last record padded to 32 bytes, then FF records to the end of its page.
bool WriteFillRecords(std::string &text);

// The compressed FPGA image: masks, then the kept bytes.  False on a bad
// input record (nothing written).
bool CompressHexFile(const std::string &input, uint16_t start, const std::string &output, char key);

// S-records -> 16-byte page records: every 256-byte page that holds data,
// whole, FF where nothing is defined.  Stops at the S7, S8 or S9 record.
struct PageRecord {
    uint32_t address;
    uint8_t bytes[16];
};
bool ConvertMotToPages(const std::vector<std::string> &tokens, std::vector<PageRecord> *pages, std::string *why);
// S-record CPU file -> Intel HEX with segment records (the "mhx" stage).
bool ConvertMotToSegmentHex(const std::string &cpuFile, const std::string &mhxFile, FwSink &sink);
bool ConvertHexToDwl(const std::string &input, const std::string &output);
// False on overlapping addresses (output deleted, message shown).
bool JoinHexFiles(const std::string &fpga, const std::string &cpu, const std::string &output, FwSink &sink);

enum DwlKind { kDwlCpu = 1, kDwlFpga = 2, kDwlCpuFpga = 4 };
// 1 built, 0 failed (messages shown).
int CreateDwlFile(int kind, const std::string &cpuFile, const std::string &fpgaFile, const std::string &output,
                  FwSink &sink);
// The expansion-board program wrapped as section 30.
bool WrapExpansionFile(const std::string &expansion, const std::string &output, FwSink &sink);

// The "Create Download File" dialog of the QX120-class families.  The
// output is the name to build; answers it (empty when nothing was built).
struct CpuFpgaInputs {
    std::string cpu, fpga, expansion, output;
};
std::string BuildCpuFpgaDwl(const CpuFpgaInputs &in, FwSink &sink);

// ---- the other builders -------------------------------------------------------------
bool CopyWithSection(const std::string &input, const std::string &output, int section);
bool FilterWD00(const std::string &input, const std::string &output);
bool FilterValidator(const std::string &input, const std::string &output, int section);
bool FilterFromAddress(const std::string &input, const std::string &output, uint32_t lowest);
bool RelocateRecord7F40(const std::string &input, const std::string &output);
bool HexToLinearRecords(const std::string &input, const std::string &output);
bool CompressFpgaForSection(const std::string &fpga, const std::string &xxxFile, FwSink &sink);
bool AppendHexWithOffset(const std::string &input, const std::string &output, uint32_t sectorOffset, bool last,
                         uint32_t *endAddress);
// 1 when the code lies at or after the end address, else 0 (nothing written).
int WriteControlCode(const std::string &sector, const std::string &address, const std::string &code,
                     const std::string &output, uint32_t endAddress);
bool JoinMotFiles(const std::string &boot, const std::string &program, const std::string &output);
// The check-word file, in place of the input (renamed over it).
bool CreateCrcFile(const std::string &file, FwSink &sink);
uint16_t CrcCheckWord(const std::vector<std::string> &lines);
bool ConvertHexToRoj(const std::string &input, std::string *output, FwSink &sink);

// Multi-processor files (dialogs 105 and 107).
struct MultiCpuPart {
    bool ticked = false;
    std::string file;
};
struct MultiCpuInputs {
    MultiCpuPart primary, fpgaParallel, fpgaSpi, feeder, sorter, inkJet, motors, e13b;
    int family = 0;
    std::string output;
};
// Dialog 105 serves TR60 and QX31, 107 the others.
int MultiCpuDialogFor(int family);
bool BuildMultiCpu(const MultiCpuInputs &in, FwSink &sink);

// The FPGA sector file (dialog 131): one "Aggiungi File".
struct SectorAdd {
    std::string finalFile, mcsFile;
    std::string sectorHex;     // "Allo Spiazzamento 0x"
    bool compress = false;
    char key = '0';
    bool control = false;
    std::string ctlSector, ctlAddress, ctlCode;
};
class FpgaSectorBuilder {
public:
    // False when the step failed (the final file may have been deleted).
    bool add(const SectorAdd &a, FwSink &sink);
    bool finish(const std::string &finalFile);

private:
    bool added_ = false;
};

// Files of the PWK70 and VRX (dialog 136): one section per part ticked.
struct PwkVrxInputs {
    MultiCpuPart validator, cpu, sacco, fpga50, fpga250, optics, dataLogger;
    bool double50 = false, double250 = false;
    std::string output;
};
// The output as written ("dwl" in place of its last three characters), or
// empty when nothing was built.
std::string BuildPwkVrx(const PwkVrxInputs &in, FwSink &sink);

// The TR800 file (dialog 106): only the escrow processor is built, as
// section 40.
struct Tr800Inputs {
    std::string cpu, fpga, expansion, escrow, output;
};
bool BuildTr800(const Tr800Inputs &in, FwSink &sink);

// The QX120-7 file (dialog 135): the CPU file without what its loader
// keeps; answers the output, or empty.
std::string BuildQx120Seven(const std::string &cpuFile, FwSink &sink);

// Whether two names lead to one file (also through links).
bool SameFile(const std::string &a, const std::string &b);

} // namespace fwdwl

#endif // QX_FW_BUILD_H

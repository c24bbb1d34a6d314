// The library's routines against a simulated unit: every command block the
// driver writes is recorded as hex text.
#ifndef DVK_SERVICE_SUPPORT_H
#define DVK_SERVICE_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

std::vector<std::string> Written();
void ClearWritten();
// Blocks that start with the given hex text.
std::vector<std::string> WrittenStarting(const std::string &prefix);

// The bytes of a recorded block.
std::vector<uint8_t> HexBytes(const std::string &hex);
// The last ScannerData upload written with the command byte (0x24, 0x25):
// its 6-byte header, the 32-byte pieces after it, their count.
struct Upload {
    std::vector<uint8_t> header;
    std::vector<uint8_t> tables;
    int pieces = 0;
};
Upload Uploaded(uint8_t command);

class ServiceSim : public ::testing::Test {
protected:
    // QX_SIMULATOR = model, the scenario text (empty: ten cheques).
    void StartUnit(const char *model, const std::string &scenario);
    void TearDown() override;
    std::string path_;
};

#endif

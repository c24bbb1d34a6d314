// Service side of the simulated QX170: the test-command data, the firmware
// images the calibration library carries, and the calibration firmware
// that a 5.02 unit needs before it can calibrate itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qxsim {

// Scenario `cis` options.
struct CisSetup {
    bool noReturn = false;  // after a firmware image the unit never comes back
    int returnMs = 2000;    // time off the bus after an image (platform clock)
};

class SimService170 {
public:
    // 20 40 command words: the unit keeps the command and words as its
    // test data, read back with read type 254.
    void testCommand(const uint8_t *payload, size_t n);
    // Read type 254: sub-code (p4) 0 the 4-byte length, 1 the data.
    std::vector<uint8_t> testData(uint32_t subCode) const;
    // A firmware line the unit took.  True when it closed a whole image
    // whose first data record names it ("QX170FW " and the release);
    // *release gets the release ("5.02", "CAL1").
    bool firmwareLine(const std::vector<uint8_t> &record, std::string *release);
    // A 5.02 unit cannot calibrate itself; the calibration image can.
    static bool refusesSelfCalibration(const std::string &firmware) { return firmware == "5.02"; }

private:
    std::vector<uint8_t> testData_;
    std::string pending_;  // release named by the image being loaded
};

}  // namespace qxsim

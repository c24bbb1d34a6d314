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
    // QX31 sensor faults: a pixel (front) that sees no light, one that is
    // white (255) in the white scan, one that is 0 in the dark scan; lamps
    // at a fiftieth of their light; an offset that cannot bring the dark
    // level down; a steep converter whose levels move in steps of 3.
    int dead = -1, saturated = -1, zeroDark = -1;
    bool weakLamp = false, offsetUnreachable = false, steep = false;
    int nak = 0;  // scanner-data upload: piece N (1, 2 ...) refused with 0x15
    int darkAt128 = -1;  // the darkest pixel's level at offset 128 (default 19)
    // The same faults on the rear sensor, and a rear background bright
    // enough to be refused.
    int rearDead = -1, rearSaturated = -1, rearZeroDark = -1;
    bool rearWeakLamp = false, rearOffsetUnreachable = false, brightBackground = false;
    // Pixel fault K of a side (0 front, 1 rear), -1 none.
    int dead_(int side) const { return side == 0 ? dead : rearDead; }
    int saturated_(int side) const { return side == 0 ? saturated : rearSaturated; }
    int zeroDark_(int side) const { return side == 0 ? zeroDark : rearZeroDark; }
    bool weak_(int side) const { return weakLamp || (side == 1 && rearWeakLamp); }
    bool unreachable_(int side) const { return offsetUnreachable || (side == 1 && rearOffsetUnreachable); }
    // Documents go through this sensor (its light falling off towards the
    // ends of the line) with the settings the unit keeps, and a unit that
    // was never calibrated holds tables that change nothing.
    bool documents = false;
};
// The rear and background words of the `cis` directive; false: not one.
bool parseCisOption(const std::string &word, CisSetup &setup);

// The CIS of a simulated QX31 grey unit under the calibration commands
// (24 80 ...): per side an analogue offset, a gain and three lamps; per
// pixel a seeded dark error (0..5) and response (0.92..1.08).  A pixel of
// the white calibration sheet reads
//   dark = (offset - 90) / 2 + error
//   level = dark + 200 x sum(pwm_i / 1034 x lamp_i) x gain / 32 x response
// rounded and held to 0..255; lamps off (the dark scan) leave the dark
// level.  Levels grow with offset, PWM and gain, so every search of the
// calibration converges.
class SimCis31 {
public:
    SimCis31(uint32_t seed, const CisSetup &setup);
    // A payload after 24 80 the model takes; false: not a CIS command.
    bool command(const uint8_t *p, size_t n, uint8_t *reply);
    // Between the start (80 03 00) and the end (80 03 FF).
    bool active() const { return active_; }
    // The film-read stream of one calibration scan: 65536 bytes of grey
    // pairs (E13B and CMC7 words 0), lines of 1296 pixels.
    std::vector<uint8_t> scan(size_t bytes = 65536) const;
    // One lamp bar for both sides (the QX170 VE): a PWM for the front
    // lights the rear too.
    void shareLamps() { sharedLamps_ = true; }
    // Scanner-data upload piece n (from 1) refused.
    bool refusesPiece(int n) const { return setup_.nak != 0 && n == setup_.nak; }
    // The level of pixel k of a side (0 front, 1 rear) as now set.
    int level(int side, int k) const;

    // UV and colour units take their lamps, segment offsets and segment
    // gains from the parameter record and see the sheet where the motor
    // put it.  While a run is active: the document command (scan mode
    // 21, 22 or 42 from its flags; the sheet back at its start), motor
    // moves (80 03 0A) and records (80 03 0B, kept in `record` as the unit
    // keeps it).  True: taken, the next scan shows it.
    bool window(const uint8_t *p, size_t n, bool colourUnit, std::vector<uint8_t> &record);
    // Level of a segmented unit: plane 0 front, 1 rear, 2 UV; colour line
    // c (0 blue, 1 green, 2 red) in scan mode 22.
    int segmentLevel(int plane, int k, int c = 0) const;
    int scanMode() const { return mode_; }
    int position() const { return position_; }

    // The raw level of a document's grey t (255: the calibration sheet) at
    // pixel k of a side, with the lamps, offsets and gains the unit keeps:
    // a grey unit's from its last calibration commands (factory settings
    // before any), a UV or colour unit's from its record.
    int documentLevel(int side, int k, uint8_t t, const std::vector<uint8_t> *record, bool colourUnit) const;

private:
    std::vector<uint8_t> segmentScan(size_t bytes) const;
    int recordByte(int at) const { return at < static_cast<int>(record_.size()) ? record_[at] : 0; }
    int recordWord(int at) const { return recordByte(at) | recordByte(at + 1) << 8; }
    bool segmented_ = false;
    bool colourUnit_ = false;
    int mode_ = 21;
    int position_ = 0;
    std::vector<uint8_t> record_;
    CisSetup setup_;
    bool active_ = false;
    bool sharedLamps_ = false;
    enum class Light { On, Dark, White, Background } light_ = Light::On;
    int offset_[2] = {128, 128};
    int gain_[2] = {22, 22};
    int pwm_[2][3] = {};
    double lamp_[2][3] = {};
    std::vector<int> darkError_[2];
    std::vector<double> response_[2];
    // The light reaching pixel k: 1, or falling to 0.6 at the line's ends.
    double shade(int k) const;
    double segmentShade(int k) const;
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
    // A release named "NOCAL..." is a calibration image that fails its
    // calibration (the swap's failure path).
    static bool refusesSelfCalibration(const std::string &firmware) {
        return firmware == "5.02" || firmware.rfind("NOCAL", 0) == 0;
    }

private:
    std::vector<uint8_t> testData_;
    std::string pending_;  // release named by the image being loaded
};

}  // namespace qxsim

/*
 * Models the QX31's image sensor well enough for a host to calibrate against it, and the QX170's
 * service functions for test data and firmware records. The sensor has two paths: command() sets
 * offset, gain and lamps for plain scans, while window() stores a parameter record for segmented
 * ones. scan() then computes one line from the path last chosen and repeats it through 512-byte
 * blocks. Both paths share the pixel errors and lamp strengths drawn from the seed in the
 * constructor, so a unit with the same seed and setup behaves the same each time. documentLevel()
 * applies the same model to a sheet of given brightness.
 */
#include "SimCis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace qxsim {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // No digit: -1 can't collide with a value from 0 to 15.
    return -1;
}

// The data bytes of an Intel HEX data record (text), empty when it is not one.
std::vector<uint8_t> hexData(const std::string &line) {
    std::vector<uint8_t> out;
    // The shortest record is the colon and five bytes in hex, 11 characters: count, two address
    // bytes, type and checksum.
    if (line.size() < 11 || line[0] != ':') return out;
    std::vector<uint8_t> bytes;
    for (size_t i = 1; i + 1 < line.size(); i += 2) {
        const int hi = hexDigit(line[i]), lo = hexDigit(line[i + 1]);
        if (hi < 0 || lo < 0) return out;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    // Byte 3 is the type, 0 for data, and the total must be the count plus 5. In ":0100000041BE"
    // the six bytes fit a count of 1, and the data is 41.
    if (bytes.size() < 5 || bytes[3] != 0 || bytes.size() != 5u + bytes[0]) return out;
    out.assign(bytes.begin() + 4, bytes.end() - 1);
    return out;
}

}  // namespace

// The caller must pass at least the two bytes that are skipped. The rest replaces the data of the
// command before.
void SimService170::testCommand(const uint8_t *payload, size_t n) {
    // The payload after 20 40: the command byte and its words.
    testData_.assign(payload + 2, payload + n);
}

// Subcode 0 asks for the length, sent as four bytes with the lowest first, so 300 bytes give 2C 01
// 00 00. Any other subcode returns the data itself.
std::vector<uint8_t> SimService170::testData(uint32_t subCode) const {
    if (subCode == 0) {
        const uint32_t n = static_cast<uint32_t>(testData_.size());
        return {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                static_cast<uint8_t>(n >> 24)};
    }
    return testData_;
}

// Follows a firmware image record by record. A WD header forgets the name found so far, a data
// record with the QX170FW marker sets it, and the end record hands it out. The result is true for
// that end record alone, and just when a name was found.
bool SimService170::firmwareLine(const std::vector<uint8_t> &record, std::string *release) {
    // Framed records (STX text ETX checksum) carry the section headers.
    std::string text(record.begin(), record.end());
    // With the ETX at position p the text is the p - 1 characters after the STX: 02 W D 03 has p =
    // 3 and gives "WD". Without an ETX the text becomes empty and matches nothing below.
    if (!text.empty() && text[0] == 0x02) text = text.substr(1, text.find('\x03') == std::string::npos ? 0 : text.find('\x03') - 1);
    // Cuts the text at its first NUL, so padding can't spoil the comparison with the end record.
    text = text.substr(0, std::strlen(text.c_str()));
    if (text.rfind("WD", 0) == 0) {
        pending_.clear();
        return false;
    }
    if (text == ":00000001FF") {
        const bool known = !pending_.empty();
        *release = pending_;
        // Cleared so that a following image without a marker is not reported under this name.
        pending_.clear();
        return known;
    }
    const std::vector<uint8_t> data = hexData(text);
    // The first marker wins until the next header or end record. The 16 bytes are the 8 of the
    // marker and 8 for the name.
    if (pending_.empty() && data.size() >= 16 && std::memcmp(data.data(), "QX170FW ", 8) == 0) {
        std::string name(reinterpret_cast<const char *>(data.data() + 8), 8);
        // Removes the padding spaces. For a name of spaces alone the search gives npos, npos + 1
        // wraps to 0 and everything is erased, so no release is pending.
        name.erase(name.find_last_not_of(' ') + 1);
        pending_ = name;
    }
    return false;
}

// ---- the QX31 CIS ------------------------------------------------------------------

SimCis31::SimCis31(uint32_t seed, const CisSetup &setup) : setup_(setup) {
    // Each value depends on the order of the draws: for every pixel the dark error, then the
    // response, front before rear. Changing it gives every seed a different sensor.
    std::mt19937 rng(seed ^ 0xC15u);
    std::uniform_int_distribution<int> error(0, 5);
    std::uniform_real_distribution<double> response(0.92, 1.08);
    const double lamps[3] = {0.85, 1.0, 1.12};
    for (int s = 0; s < 2; ++s) {
        darkError_[s].resize(1296);
        response_[s].resize(1296);
        for (int k = 0; k < 1296; ++k) {
            darkError_[s][k] = error(rng);
            response_[s][k] = response(rng);
        }
        // The lamp strengths rotate with side and seed: for seed 0 the front has 0.85, 1.0, 1.12
        // and the rear 1.0, 1.12, 0.85. A weak side keeps 2 % of its light.
        for (int i = 0; i < 3; ++i) lamp_[s][i] = lamps[(i + s + seed) % 3] * (setup_.weak_(s) ? 0.02 : 1.0);
        if (setup_.dead_(s) >= 0 && setup_.dead_(s) < 1296) response_[s][setup_.dead_(s)] = 0.0;
        // Factory lamps: a white sheet near 200 at the middle of the line.
        if (setup_.documents) std::fill(std::begin(pwm_[s]), std::end(pwm_[s]), 500);
    }
}

double SimCis31::shade(int k) const {
    if (!setup_.documents) return 1.0;
    // x runs from -1 at pixel 0 to 1 at pixel 1295, so the light falls from about 1 in the middle
    // to 0.6 at the edges. Without documents it is even.
    const double x = (k - 647.5) / 647.5;
    return 1.0 - 0.4 * x * x;
}

// The segmented sensors' light falls off less (to 0.9): their grey
// searches end near 100, not 240.
double SimCis31::segmentShade(int k) const { return 1.0 - (1.0 - shade(k)) / 4.0; }

// Gives the level of pixel k for a sheet of brightness t, where 0 leaves just the dark level.
// Without a record it uses the registers set by command(); with one it reads offset, lamps and
// gain from the record, where bytes past the end count as 0.
int SimCis31::documentLevel(int s, int k, uint8_t t, const std::vector<uint8_t> *record, bool colourUnit) const {
    const double reflect = t / 255.0;
    double v;
    if (record == nullptr) {
        // Two offset steps move the dark level by one, with 90 as zero. Offset 128 gives 19, hence
        // the 19 taken off darkAt128: a setting of 40 adds 21 and yields 40 before the pixel's own
        // error.
        const double dark = (offset_[s] - 90) / 2.0 + darkError_[s][k] + (setup_.unreachable_(s) ? 100 : 0) +
                            (setup_.darkAt128 >= 0 ? setup_.darkAt128 - 19 : 0);
        double light = 0;
        for (int i = 0; i < 3; ++i) light += pwm_[s][i] / 1034.0 * lamp_[s][i];
        v = dark + 200.0 * light * gain_[s] / 32.0 * response_[s][k] * shade(k) * reflect;
    } else {
        // The grey scan (mode 21) of a segmented unit.
        auto byte = [&](int at) { return at < static_cast<int>(record->size()) ? (*record)[static_cast<size_t>(at)] : 0; };
        // The front of a grey unit has three segments of 432 pixels; the rear, and both sides of a
        // colour unit, have two of 648. Pixel 1000 is in segment 2 or 1 accordingly.
        const int segment = s == 0 && !colourUnit ? k / 432 : k / 648;
        // Here a larger offset lowers the dark level: 166 gives 0 and 146 gives 10.
        const double dark = (166 - byte((s == 0 ? 38 : 41) + segment)) / 2.0 + darkError_[s][k] +
                            (setup_.unreachable_(s) ? 100 : 0) + (setup_.darkAt128 >= 0 ? setup_.darkAt128 - 19 : 0);
        double light = 0;
        for (int i = 0; i < 3; ++i) {
            const int at = (s == 1 ? 26 : 0) + 2 * i;
            light += (byte(at) | byte(at + 1) << 8) / 1000.0 * lamp_[s][i];
        }
        // A gain byte of 128 gives a factor of 1, and 0 gives one third.
        const double gain = (byte((s == 1 ? 52 : 43) + segment) + 64) / 192.0;
        double response = (1.0 + (response_[s][k] - 1.0) * 0.6) * segmentShade(k);
        // Needed because the narrowed spread above would turn a dead pixel's response of 0 into
        // 0.4.
        if (k == setup_.dead_(s)) response = 0.0;
        v = dark + 380.0 * light * gain * response * reflect;
    }
    long level = std::lround(v);
    // Rounds to the nearest multiple of 3: 100 becomes 99 and 101 becomes 102.
    if (setup_.steep) level = (level + 1) / 3 * 3;
    return static_cast<int>(std::clamp(level, 0L, 255L));
}

// Applies one register command and returns false for one it does not know or whose target does not
// fit. The low two bits of the target choose the sides, 1 front and 2 rear, and its high four bits
// the lamps. Value bytes the command does not carry count as 0.
bool SimCis31::command(const uint8_t *p, size_t n, uint8_t *reply) {
    if (n < 3 || p[0] != 0x80) return false;
    const uint8_t target = p[1], fn = p[2];
    const uint8_t b3 = n > 3 ? p[3] : 0, b4 = n > 4 ? p[4] : 0;
    const int side = target & 3;
    auto sides = [&](auto f) {
        if (side & 1) f(0);
        if (side & 2) f(1);
    };
    *reply = 0;
    switch (fn) {
    case 0x00:
        if (target != 0x03) return false;
        // Starting puts all lamps to 0, sets one gain for both sides and leaves the segmented
        // path. The offsets keep their values.
        active_ = true;
        segmented_ = false;
        light_ = Light::On;
        for (auto &s : pwm_) std::fill(std::begin(s), std::end(s), 0);
        gain_[0] = gain_[1] = b4;
        return true;
    case 0xFF:
        if (target != 0x03) return false;
        active_ = false;
        return true;
    case 0x01:
        sides([&](int s) { offset_[s] = b3; });
        return true;
    case 0x02:  // low-range front PWM of the oldest units: taken, not modelled
        return true;
    case 0x03: {
        const int value = b3 | (b4 << 8);
        const int lamps = target >> 4;
        // The front PWM without a light number drives the one lamp bar
        // of the older units, which lights both sides.
        const int lit = (sharedLamps_ || lamps == 0) && side == 1 ? 3 : side;
        auto litSides = [&](auto f) {
            if (lit & 1) f(0);
            if (lit & 2) f(1);
        };
        // Lamp bits 0 mean all three lamps. Target 0x52 has lamp bits 5 and side 2, so it sets
        // lamps 0 and 2 of the rear.
        litSides([&](int s) {
            for (int i = 0; i < 3; ++i)
                if (lamps == 0 || (lamps & (1 << i))) pwm_[s][i] = value;
        });
        light_ = Light::On;
        return true;
    }
    case 0x04:
        sides([&](int s) { gain_[s] = b4; });
        light_ = Light::On;
        return true;
    case 0x05:
    case 0x06:
        if (target != 0x03) return false;
        // Dark removes the signal altogether. White gives the same signal as On, but lets a
        // saturated pixel show.
        light_ = fn == 0x05 ? Light::Dark : Light::White;
        return true;
    case 0x08:
    case 0x09:
        if (target != 0x02) return false;
        light_ = fn == 0x08 ? Light::Background : Light::On;
        return true;
    default:
        return false;
    }
}

// Level of one pixel on the plain path: dark level plus lamp light scaled by gain, response and
// shade. The saturated and zero-dark pixels return early, so neither offset nor lamps can change
// them.
int SimCis31::level(int s, int k) const {
    if (k == setup_.saturated_(s) && light_ == Light::White) return 255;
    double dark = (offset_[s] - 90) / 2.0 + darkError_[s][k] + (setup_.unreachable_(s) ? 100 : 0) +
                  (setup_.darkAt128 >= 0 ? setup_.darkAt128 - 19 : 0);
    if (light_ == Light::Dark && k == setup_.zeroDark_(s)) return 0;
    double light = 0;
    for (int i = 0; i < 3; ++i) light += pwm_[s][i] / 1034.0 * lamp_[s][i];
    double signal = 200.0 * light * gain_[s] / 32.0 * response_[s][k] * shade(k);
    if (light_ == Light::Dark) signal = 0;
    // The background scan sees nothing on the front and a reduced signal on the rear.
    if (light_ == Light::Background) signal *= s == 1 ? (setup_.brightBackground ? 0.8 : 0.4) : 0.0;
    long v = std::lround(dark + signal);
    // A steep converter moves in steps of 3 levels.
    if (setup_.steep) v = (v + 1) / 3 * 3;
    return static_cast<int>(std::clamp(v, 0L, 255L));
}

std::vector<uint8_t> SimCis31::scan(size_t bytes) const {
    if (segmented_) return segmentScan(bytes);
    // A block is 4 leading bytes, left at 0, and 254 front and rear pairs: 4 + 508 = 512.
    constexpr size_t kBlock = 512, kPairs = 254;
    std::vector<uint8_t> line[2];
    for (int s = 0; s < 2; ++s) {
        line[s].resize(1296);
        for (int k = 0; k < 1296; ++k) line[s][k] = static_cast<uint8_t>(level(s, k));
    }
    std::vector<uint8_t> out(bytes, 0);
    // Runs on across the blocks, so lines don't start at block borders: a line of 1296 pixels
    // fills five blocks and 26 pairs of the sixth. Bytes after the last whole block stay 0.
    size_t pixel = 0;
    for (size_t b = 0; b < bytes / kBlock; ++b)
        for (size_t i = 0; i < kPairs; ++i, ++pixel) {
            out[b * kBlock + 4 + 2 * i] = line[0][pixel % 1296];
            out[b * kBlock + 5 + 2 * i] = line[1][pixel % 1296];
        }
    return out;
}

// Returns true when the word is a known option and has been stored. On false the setup is
// unchanged.
bool parseCisOption(const std::string &word, CisSetup &setup) {
    auto pixel = [&](const char *key, int &dest) {
        const size_t n = std::strlen(key);
        // At most four digits are accepted, so stoi can't overflow; the check below then limits
        // the number to the last pixel, 1295.
        if (word.compare(0, n, key) != 0 || word.size() == n || word.size() > n + 4) return false;
        const std::string digits = word.substr(n);
        if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
        const int k = std::stoi(digits);
        if (k > 1295) return false;
        dest = k;
        return true;
    };
    // The assignment is meant: it sets the option and returns true in one step.
    if (word == "rear-weak-lamp") return setup.rearWeakLamp = true;
    if (word == "rear-offset-unreachable") return setup.rearOffsetUnreachable = true;
    if (word == "bright-background") return setup.brightBackground = true;
    if (word == "documents") return setup.documents = true;
    return pixel("rear-dead=", setup.rearDead) || pixel("rear-saturated=", setup.rearSaturated) ||
           pixel("rear-zero-dark=", setup.rearZeroDark);
}

// ---- UV and colour units ----------------------------------------------------------

namespace {

// Document-command flags of the scan modes.
constexpr uint32_t kFlagUv = 0x2000;
constexpr uint32_t kFlagColour = 0x100000;
// The record as the unit keeps it: bytes 0..58 from the payload, 59 the
// selector of the last write.
constexpr size_t kRecordPayload = 64;
// 59 bytes from offset 4 and the selector make 60 kept bytes.
constexpr size_t kRecordKept = 59;
// Sheet zones by motor position: the search zone (thin black strips in
// every segment, so each segment sees its dark level under any light),
// plain white, then black.
constexpr int kWhiteFrom = 50, kBlackFrom = 100;
// Four black pixels in every 216, at 100 to 103, 316 to 319 and so on.
bool strip(int k) { return k % 216 >= 100 && k % 216 < 104; }
// Light to level: visible lamps, the UV lamp (per 1000 PWM units).
constexpr double kVisible = 380.0, kUltraviolet = 298.0;

}  // namespace

// Takes three kinds of payload: a document command, which selects the scan mode, a motor step and
// a write of the parameter record. Anything else returns false and leaves the state alone.
bool SimCis31::window(const uint8_t *p, size_t n, bool colourUnit, std::vector<uint8_t> &record) {
    if (n < 5) return false;
    if (p[0] == 0x00) {
        const uint32_t flags = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        // Colour wins when both flags are set; with neither the scan is grey, mode 21.
        mode_ = (flags & kFlagColour) ? 22 : (flags & kFlagUv) ? 42 : 21;
        position_ = 0;
    } else if (p[0] == 0x80 && p[1] == 0x03 && p[2] == 0x0A && n >= 6) {
        const int steps = p[4] | p[5] << 8;
        // Byte 3 chooses the direction, 0 being forwards. The position can't fall below 0, however
        // far the motor is sent back.
        position_ = std::max(0, position_ + (p[3] == 0 ? steps : -steps));
    } else if (p[0] == 0x80 && p[1] == 0x03 && p[2] == 0x0B && n == kRecordPayload) {
        if (record.size() < kRecordKept + 1) record.resize(kRecordKept + 1);
        std::copy(p + 4, p + 4 + kRecordKept, record.begin());
        record[kRecordKept] = p[3];
    } else {
        return false;
    }
    // Each accepted payload also takes over the record as it now stands, and scan() stays on the
    // segmented path until command 0x00 clears it.
    colourUnit_ = colourUnit;
    record_ = record;
    segmented_ = true;
    return true;
}

int SimCis31::segmentLevel(int plane, int k, int c) const {
    // Plane 2, the ultraviolet one, is read by the front sensor and shares its segments, offsets
    // and pixel errors.
    const int side = plane == 1 ? 1 : 0;
    const int segment = side == 0 && !colourUnit_ ? k / 432 : k / 648;
    const int offset = recordByte((side == 0 ? 38 : 41) + segment);
    // These converters lower the dark level as the offset grows.
    double dark = (166 - offset) / 2.0 + darkError_[side][k] + (setup_.unreachable_(side) ? 100 : 0) +
                  (setup_.darkAt128 >= 0 ? setup_.darkAt128 - 19 : 0);
    // The motor position decides what lies under the sensor: strips up to 49, white from 50 to 99,
    // black from 100.
    double reflect = position_ >= kBlackFrom ? 0.0 : position_ >= kWhiteFrom ? 1.0 : strip(k) ? 0.0 : 1.0;
    if (position_ >= kBlackFrom && k == setup_.zeroDark_(side)) return 0;
    if (position_ >= kWhiteFrom && position_ < kBlackFrom && k == setup_.saturated_(side)) return 255;
    // Offsets of the lamp words in the record, -1 for a lamp that is off.
    int gainAt, lamps[3] = {-1, -1, -1};
    double scale = kVisible;
    if (mode_ == 22) {
        gainAt = side == 0 ? 46 : 54;
        // In colour one lamp lights each line: c = 1 reads the word at 14 for the front and at 34
        // for the rear.
        lamps[c] = (side == 0 ? 12 : 32) + 2 * c;
    } else if (plane == 2) {
        gainAt = 49;
        scale = kUltraviolet;
    } else {
        gainAt = side == 1 ? 52 : mode_ == 42 ? 49 : 43;
        for (int i = 0; i < 3; ++i) lamps[i] = (side == 1 ? 26 : mode_ == 42 ? 6 : 0) + 2 * i;
    }
    double light = 0;
    // The ultraviolet lamp has its own word and no strength per side, but the weak-lamp setting
    // dims it too.
    if (plane == 2) light = recordWord(24) / 1000.0 * (setup_.weakLamp ? 0.02 : 1.0);
    for (int i = 0; i < 3; ++i)
        if (lamps[i] >= 0) light += recordWord(lamps[i]) / 1000.0 * lamp_[side][i];
    // The gain field acts from a third of the signal (0) upwards.
    const double gain = (recordByte(gainAt + segment) + 64) / 192.0;
    // This sensor's pixels spread less than the grey units' (±5 %).
    double response = (1.0 + (response_[side][k] - 1.0) * 0.6) * segmentShade(k);
    if (k == setup_.dead_(side)) response = 0.0;
    long v = std::lround(dark + scale * light * gain * response * reflect);
    if (setup_.steep) v = (v + 1) / 3 * 3;
    return static_cast<int>(std::clamp(v, 0L, 255L));
}

// Fills the blocks as the scan mode lays them out, in triples for mode 42 and otherwise in front
// and rear pairs. Like scan(), it computes one line and repeats it.
std::vector<uint8_t> SimCis31::segmentScan(size_t bytes) const {
    constexpr size_t kBlock = 512;
    std::vector<uint8_t> out(bytes, 0);
    if (mode_ == 42) {
        // 4 leading bytes and 168 triples of front, rear and ultraviolet take 508 bytes, so the
        // last 4 of each block stay 0.
        constexpr size_t kTriples = 168;
        uint8_t line[3][1296];
        for (int plane = 0; plane < 3; ++plane)
            for (int k = 0; k < 1296; ++k) line[plane][k] = static_cast<uint8_t>(segmentLevel(plane, k));
        size_t pixel = 0;
        for (size_t b = 0; b < bytes / kBlock; ++b)
            for (size_t i = 0; i < kTriples; ++i, ++pixel)
                for (int plane = 0; plane < 3; ++plane) out[b * kBlock + 4 + 3 * i + plane] = line[plane][pixel % 1296];
        return out;
    }
    // Grey pairs; in colour every line holds the blue, green and red lines.
    const size_t width = mode_ == 22 ? 3 * 1296 : 1296;
    std::vector<uint8_t> line[2];
    for (int side = 0; side < 2; ++side) {
        // In colour a line is 3888 values long: x / 1296 gives the colour and x % 1296 the pixel,
        // so 1300 is pixel 4 of colour 1.
        line[side].resize(width);
        for (size_t x = 0; x < width; ++x)
            line[side][x] = static_cast<uint8_t>(segmentLevel(side, static_cast<int>(x % 1296), static_cast<int>(x / 1296)));
    }
    size_t pixel = 0;
    for (size_t b = 0; b < bytes / kBlock; ++b)
        for (size_t i = 0; i < 254; ++i, ++pixel) {
            out[b * kBlock + 4 + 2 * i] = line[0][pixel % width];
            out[b * kBlock + 5 + 2 * i] = line[1][pixel % width];
        }
    return out;
}

}  // namespace qxsim

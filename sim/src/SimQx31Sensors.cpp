/*
 * Plays two sensor boards that answer byte commands, with readings taken from a scenario setup and
 * noise from a seeded generator. The parsers fill the setups one word at a time, and each sensor
 * keeps its own copy. Commands change state such as finished calibration actions, gain or document
 * value, and later block reads are built from that state, so command order matters. The ink
 * detector makes its signals when a document passes, while the ultrasonic sensor makes its samples
 * at the first block read after an acquisition starts. An empty answer means that nothing waits to
 * be read.
 */
#include "SimQx31Sensors.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qxsim {
namespace {

constexpr uint8_t kReady = 64, kBusy = 65;
constexpr size_t kBlock = 128;
constexpr int kSignalSamples = 64;
// The first and last samples of a signal lie on the document's edges.
constexpr int kEdgeSamples = 4;
constexpr int kNoisePeak = 90;
constexpr int kEmptySpread = 3;

std::vector<uint8_t> text(const char *t) { return std::vector<uint8_t>(t, t + std::strlen(t)); }

std::vector<uint8_t> status4(bool ready) { return {ready ? kReady : kBusy, 0, 0, 0}; }

// Copies the characters without their NUL and without a bounds check, so the caller must leave
// room for the whole text from at onwards.
void putText(std::vector<uint8_t> &b, size_t at, const char *t) { std::memcpy(b.data() + at, t, std::strlen(t)); }

// Low byte first, and only the low 16 bits of v are kept: 310 (0x136) is stored as 36 01.
void put16(std::vector<uint8_t> &b, size_t at, unsigned v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// "key=N" within [lo, hi]; "key" alone for flags.
bool keyValue(const std::string &w, const char *key, long lo, long hi, int &out) {
    const size_t k = std::strlen(key);
    // At least one character must follow the '=', and checking the size first keeps w[k] inside
    // the string. Requiring '=' right after the key stops "noise" from matching "noise-floor=3".
    if (w.size() <= k + 1 || w.compare(0, k, key) != 0 || w[k] != '=') return false;
    // strtol sets errno on overflow but does not clear it on success, so an old error would reject
    // a good number.
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(w.c_str() + k + 1, &end, 10);
    // A non-zero *end means text after the number, as in "12x". On failure out keeps its value,
    // which lets the parsers try one key after another on the same word.
    if (errno || *end || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

// Draws a whole number from -spread to +spread, both included: spread 2 takes rng() % 5, 0 to 4,
// and subtracts 2. A spread of 0 consumes no random number, so changing a noise setting also
// shifts the draws that follow it.
int uniform(std::mt19937 &rng, int spread) {
    if (spread <= 0) return 0;
    return static_cast<int>(rng() % static_cast<uint32_t>(2 * spread + 1)) - spread;
}

uint8_t byteOf(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

bool parseInkDetectorOption(const std::string &w, InkDetectorSetup &s, std::string &why) {
    if (w == "plain-inked") return s.plainInked = true;
    // The chain stops at the first key that matches with a value in range. A known key with a
    // value out of range fails like an unknown word and leaves the setup as it was. "busy" starts
    // at 1 because the default 0 matches no action and so means that none stays busy.
    if (keyValue(w, "offset-flu", 0, 65535, s.offsetFlu) || keyValue(w, "led", 0, 65535, s.ledCurrent) ||
        keyValue(w, "offset-ref", 0, 65535, s.offsetRef) || keyValue(w, "target-ref", 0, 65535, s.targetRef) ||
        keyValue(w, "corrections", 0, 100, s.corrections) || keyValue(w, "busy", 1, 3, s.neverReady) ||
        keyValue(w, "noise", 0, 50, s.noisePercent) || keyValue(w, "plain-level", 0, 65535, s.plainLevel) || keyValue(w, "drift-flu", 0, 65535, s.driftFlu) ||
        keyValue(w, "drift-led", 0, 65535, s.driftLed) || keyValue(w, "drift-target", 0, 65535, s.driftTarget))
        return true;
    why = "bad inkdetector option '" + w + "'";
    return false;
}

bool parseUltrasonicOption(const std::string &w, UltrasonicSetup &s, std::string &why) {
    if (w == "not-ready") return s.notReady = true;
    if (w == "empty-not-ready") return s.emptyNotReady = true;
    if (keyValue(w, "photo1", 0, 255, s.photo[0]) || keyValue(w, "photo2", 0, 255, s.photo[1]) ||
        keyValue(w, "photo3", 0, 255, s.photo[2]) || keyValue(w, "flight", 0, 255, s.flightTime) ||
        keyValue(w, "pwm", 0, 255, s.pwm) || keyValue(w, "average", -255, 255, s.averageOffset) ||
        keyValue(w, "busy", 1, 3, s.neverReady) || keyValue(w, "empty-level", 0, 255, s.emptyLevel) ||
        keyValue(w, "doc-offset", -255, 255, s.docOffset) || keyValue(w, "doc-noise", 0, 100, s.docNoise) ||
        keyValue(w, "dip", 0, 255, s.dip) || keyValue(w, "moving-offset", -255, 255, s.movingOffset) ||
        keyValue(w, "moving-noise", 0, 100, s.movingNoise) || keyValue(w, "noise-floor", 0, 255, s.noiseFloor) ||
        keyValue(w, "noise-spread", 0, 100, s.noiseSpread) ||
        keyValue(w, "noise-peaks", 0, static_cast<long>(kUsSamples), s.noisePeaks))
        return true;
    why = "bad ultrasonic option '" + w + "'";
    return false;
}

// ---- ink detector ----------------------------------------------------------------

InkDetector::InkDetector(const InkDetectorSetup &setup, uint32_t seed) : setup_(setup), rng_(seed ^ 0x1D1Du) {}

std::vector<uint8_t> InkDetector::valueBlock() const {
    std::vector<uint8_t> b(kBlock, 0);
    // Every word first gets a filler, 100, 103, 106 and so on, and the known words are then
    // written over it, so the fill has to come first. Word 2 keeps its filler, 106.
    for (size_t i = 0; i < kBlock / 2; ++i) put16(b, 2 * i, 100 + 3 * static_cast<unsigned>(i));
    put16(b, 0, refDone_ ? static_cast<unsigned>(setup_.offsetRef) : 0);
    // A drift counts from 0 upwards once a document was fed, so a drift of 0 is a real reading and
    // only a negative one means unchanged.
    put16(b, 2, static_cast<unsigned>(fed_ && setup_.driftFlu >= 0 ? setup_.driftFlu : setup_.offsetFlu));
    put16(b, 6, static_cast<unsigned>(fed_ && setup_.driftLed >= 0 ? setup_.driftLed : setup_.ledCurrent));
    const int target = fed_ && setup_.driftTarget >= 0 ? setup_.driftTarget : setup_.targetRef;
    put16(b, 8, targetDone_ ? static_cast<unsigned>(target) : 0);
    // Clears the 16-byte text field, so that the 8 characters are followed by zeros and not by
    // filler.
    std::fill(b.begin() + 64, b.begin() + 80, 0);
    putText(b, 64, "GRV-SIM1");
    return b;
}

// Reads c[0] unchecked, so n must be at least 1. Later bytes go through at(), which gives 0 past
// the end, so a short command acts as if padded with zeros.
std::vector<uint8_t> InkDetector::command(const uint8_t *c, size_t n) {
    auto at = [&](size_t i) -> uint8_t { return i < n ? c[i] : 0; };
    switch (c[0]) {
    case 'T': return {kReady};
    case '?': return text("INKDET01 1.2 3.4" "20260115" "SN000001");
    case 0xAA: return {};
    case 'A': {
        const int action = at(1);
        // Outside calibration mode each action answers busy and changes nothing.
        const bool ready = mode_ && action >= 1 && action <= 3 && action != setup_.neverReady;
        if (ready && action == 1) {
            target_ = static_cast<uint16_t>(at(2) << 8 | at(3));
            // Action 1 starts a new gain adjustment: the register returns to its start value and
            // the write count to 0, so the corrections have to be made again.
            gain_ = kInkGainStart;
            writes_ = 0;
            // Off the target by a quarter until the corrections are made.
            base_ = setup_.corrections > 0 ? target_ * 5 / 4 : target_;
        }
        if (ready && action == 2) refDone_ = true;
        if (ready && action == 3) targetDone_ = true;
        return {ready ? kReady : kBusy};
    }
    case 'U': {
        std::vector<uint8_t> b(kBlock, 0);
        switch (at(1)) {
        case 0x10: return valueBlock();
        case 'l':
        case 'p':
            // The 64 samples of two bytes fill the 128-byte block exactly. 'l' reads the first
            // signal and 'p' the second, both from the last document, or zeros before the first
            // one.
            for (int i = 0; i < kSignalSamples; ++i) put16(b, 2 * static_cast<size_t>(i), signal_[at(1) == 'p'][i]);
            return b;
        case 0x00:
            for (size_t i = 0; i < kBlock; ++i) b[i] = static_cast<uint8_t>(0x20 + i % 64);
            putText(b, 96, "GR000031");
            putText(b, 112, "GRMOD-A1");
            return b;
        default: break;
        }
        break;
    }
    case 'R':
        // The gain travels high byte first, here and in the write below, unlike the words of the
        // blocks.
        if (at(1) == 0 && at(2) == 'N') return {static_cast<uint8_t>(gain_ >> 8), static_cast<uint8_t>(gain_)};
        break;
    case 'W':
        if (at(1) == 0 && at(2) == 'N') {
            // The register takes a write only once the corrections it needs are made.
            if (++writes_ >= setup_.corrections) gain_ = static_cast<uint16_t>(at(3) << 8 | at(4));
            return {kReady};
        }
        break;
    default: break;
    }
    // Commands and sub-commands not handled above end here, and the answer is one byte longer than
    // the command.
    std::vector<uint8_t> echo = {kReady};
    echo.insert(echo.end(), c, c + n);
    return echo;
}

bool InkDetector::document(bool ink) {
    fed_ = true;
    const bool seen = ink || setup_.plainInked;
    // The level follows the real ink flag and not seen: with plainInked a plain document is
    // reported as inked while its signals stay at the plain level.
    const int level = (ink ? base_ : setup_.plainLevel) * gain_ / kInkGainStart;
    for (int i = 0; i < kSignalSamples; ++i) {
        const bool edge = i < kEdgeSamples || i >= kSignalSamples - kEdgeSamples;
        // The spread is a whole number, so low levels lose their noise: a level of 30 at 2 percent
        // gives 60 / 100 = 0.
        const int a = edge ? level / 10 : level + uniform(rng_, level * setup_.noisePercent / 100);
        const int b = edge ? level / 16 : level * 3 / 5 + uniform(rng_, level * setup_.noisePercent / 100);
        signal_[0][i] = static_cast<uint16_t>(std::clamp(a, 0, 65535));
        signal_[1][i] = static_cast<uint16_t>(std::clamp(b, 0, 65535));
    }
    return seen;
}

// ---- ultrasonic sensor -------------------------------------------------------------

UltrasonicSensor::UltrasonicSensor(const UltrasonicSetup &setup, uint32_t seed)
    : setup_(setup), rng_(seed ^ 0x0505u) {}

bool UltrasonicSensor::covered(int p) const {
    // p is the leading edge and p - 1000 the trailing one, so a loaded document covers the sensor
    // from p = 400 to p = 1400, both included.
    return loaded_ && p - kUsDocumentSteps <= kUsSensorAt && kUsSensorAt <= p;
}

// Any direction other than 0 moves backwards, and the position is not limited, so it can become
// negative.
void UltrasonicSensor::move(int direction, int steps) { position_ += direction == 0 ? steps : -steps; }

// The acquisition spans the time from '!' to the first block read: the
// document moved from where it stood at '!' to where it stands now.
void UltrasonicSensor::render() {
    const int end = position_;
    const bool moving = end != startPos_;
    int peaks = setup_.noisePeaks;
    for (size_t i = 0; i < kUsSamples; ++i) {
        // Spreads the movement evenly over the samples; dividing by 2047 puts the last one exactly
        // at end. From 300 to 700, sample 511 is at 399 and still reads the empty level, while
        // sample 512 is at 400 and reads the document.
        const int p = startPos_ + static_cast<int>(static_cast<int64_t>(end - startPos_) * static_cast<int64_t>(i) /
                                                   static_cast<int64_t>(kUsSamples - 1));
        int v;
        if (!acquiredTransmitter_) {
            v = setup_.noiseFloor + uniform(rng_, setup_.noiseSpread);
            // Peaks spread over the acquisition.
            if (peaks > 0 && i % (kUsSamples / static_cast<size_t>(setup_.noisePeaks)) == 7) {
                v = kNoisePeak;
                --peaks;
            }
        } else if (covered(p)) {
            v = value_ + setup_.docOffset + uniform(rng_, setup_.docNoise);
            // Movement adds its own offset and a second noise draw on top of the first. The dip
            // hits samples 128, 384 and so on up to 1920, as far as the document covers the sensor
            // at those points.
            if (moving) v += setup_.movingOffset + uniform(rng_, setup_.movingNoise) - (i % 256 == 128 ? setup_.dip : 0);
        } else {
            v = setup_.emptyLevel + uniform(rng_, kEmptySpread);
        }
        // Offsets and noise can carry v outside a byte; clamping keeps 260 at 255 where a plain
        // cast would wrap it to 4.
        samples_[i] = byteOf(v);
    }
}

std::vector<uint8_t> UltrasonicSensor::command(const uint8_t *c, size_t n) {
    auto at = [&](size_t i) -> uint8_t { return i < n ? c[i] : 0; };
    switch (c[0]) {
    case 'T': return {setup_.notReady ? kBusy : kReady};
    case '?': return text("ULTRAS01 1.0 2.1" "20260115" "SN000002");
    case 0xAA: return {};
    case 0x43: return status4(!setup_.emptyNotReady);
    case '!':
        acquiring_ = true;
        // The transmitter state and start position are latched here, so switching the transmitter
        // later does not affect this acquisition. The document value and loaded flag are not
        // latched: render() uses what they are at the first block read.
        acquiredTransmitter_ = transmitter_;
        startPos_ = position_;
        return {};
    case 'E':
        if (at(1) == 0x01 && (at(2) == 0x11 || at(2) == 0x10)) {
            transmitter_ = at(2) == 0x10;
            return {};
        }
        break;
    case 'S':
        // The length check keeps a command without its value byte from setting the value to 0; it
        // is echoed instead.
        if (at(1) == 0x00 && at(2) == 0x07 && n >= 4) {
            value_ = at(3);
            return status4(true);
        }
        break;
    case 'A': {
        const int action = at(1);
        if (action == 0x10) return status4(!setup_.notReady);
        if (action < 1 || action > 3) break;
        const bool ready = action != setup_.neverReady;
        // The conditional picks which flag to set. Nothing clears these flags again, so the values
        // they unlock stay readable.
        if (ready) (action == 1 ? flightDone_ : action == 2 ? pwmDone_ : presetDone_) = true;
        return status4(ready);
    }
    case 'U': {
        std::vector<uint8_t> b(kBlock, 0);
        const uint8_t what = at(1);
        if (what == 0x00) {
            for (size_t i = 0; i < kBlock; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
            // Computed at each read from the current document value, so a later 'S' changes it
            // without a new action 3: 128 with offset 1 reads 129.
            b[3] = presetDone_ ? byteOf(value_ + setup_.averageOffset) : 0;
            b[9] = pwmDone_ ? byteOf(setup_.pwm) : 0;
            for (int k = 0; k < 3; ++k) b[84 + static_cast<size_t>(k)] = byteOf(setup_.photo[k]);
            put16(b, 24, 0x1234);
            putText(b, 96, "USSN0002");
            putText(b, 112, "USMOD-B1");
            b[120] = 0xF0;
            b[121] = 0xF1;
            b[122] = 0xF2;
            put16(b, 124, 500);
            put16(b, 126, 1000);
            return b;
        }
        if (what == 0x10) {
            for (size_t i = 0; i < kBlock; ++i) b[i] = static_cast<uint8_t>(i * 5 + 1);
            b[16] = flightDone_ ? byteOf(setup_.flightTime) : 0;
            put16(b, 48, 3000);
            put16(b, 52, 250);
            put16(b, 54, 1);
            return b;
        }
        if (what >= 0x60 && what < 0x70) {
            // Only the first block read renders. Clearing the flag makes the other reads return
            // parts of the same acquisition, and movement after that point has no effect on it.
            if (acquiring_) {
                render();
                acquiring_ = false;
            }
            // Codes 0x60 to 0x6F select 16 blocks of 128 bytes, which cover the 2048 samples
            // exactly: 0x61 starts at sample 128 and 0x6F at 1920.
            const size_t from = static_cast<size_t>(what - 0x60) * kBlock;
            return std::vector<uint8_t>(samples_.begin() + static_cast<long>(from),
                                        samples_.begin() + static_cast<long>(from + kBlock));
        }
        break;
    }
    default: break;
    }
    std::vector<uint8_t> echo = {kReady};
    echo.insert(echo.end(), c, c + n);
    return echo;
}

}  // namespace qxsim

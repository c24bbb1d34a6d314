// The QX31's two sensor boards: the ink detector and the ultrasonic
// double-feed sensor, each a microcontroller of its own that the unit
// reaches through its byte channels (set window 20 0E / 20 0D; the answer
// is read with read type 254 / 248).  The format of their scenario
// options is in sim/README.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qxsim {

// How the ink detector of a unit reads (scenario `inkdetector ...`).
struct InkDetectorSetup {
    int offsetFlu = 52;    // value 1, fluorescence offset
    int ledCurrent = 310;  // value 3
    int offsetRef = 104;   // value 0 once action 2 has run (0 before)
    int targetRef = 1850;  // value 4 once action 3 has run (0 before)
    int corrections = 1;   // gain writes until the signal sits on the target
    int neverReady = 0;    // action 1, 2 or 3 that stays busy
    bool plainInked = false;  // a plain document is seen as inked
    int noisePercent = 2;  // +- noise of the signals, percent of their level
    int plainLevel = 30;   // level of a plain document at the start gain
    // Once a document was fed, value 1, 3 or 4 reads this (-1: unchanged).
    int driftFlu = -1, driftLed = -1, driftTarget = -1;
};

// How the ultrasonic sensor of a unit reads (scenario `ultrasonic ...`).
struct UltrasonicSetup {
    int photo[3] = {60, 63, 58};  // photo currents, parameter bytes 84..86
    int flightTime = 87;          // timing byte 16 once action 1 has run
    int pwm = 140;                // parameter byte 9 once action 2 has run
    int averageOffset = 1;        // parameter byte 3: document value + this, after action 3
    bool notReady = false;        // 'A' 0x10 and 'T' answer busy
    int neverReady = 0;           // action 1, 2 or 3 that stays busy
    bool emptyNotReady = false;   // 0x43 answers busy
    int emptyLevel = 235;         // samples with nothing under the sensor
    int docOffset = 0;            // samples of the document: its value + this
    int docNoise = 2;             // +- noise of the document samples
    int dip = 0;                  // a crease: every 256th sample of a moving document this much lower
    int movingOffset = 0;         // a moving document reads this much more
    int movingNoise = 0;          // and this much more +- noise
    int noiseFloor = 3;           // samples with the transmitter off
    int noiseSpread = 2;
    int noisePeaks = 0;           // samples of 90 among them
};

bool parseInkDetectorOption(const std::string &word, InkDetectorSetup &setup, std::string &why);
bool parseUltrasonicOption(const std::string &word, UltrasonicSetup &setup, std::string &why);

// Gain register at action 1; signals scale with the register / this.
constexpr uint16_t kInkGainStart = 1000;

class InkDetector {
public:
    InkDetector(const InkDetectorSetup &setup, uint32_t seed);
    // One command; the answer that waits for the read (empty: none).
    std::vector<uint8_t> command(const uint8_t *bytes, size_t n);
    // The unit's calibration mode (20 11).
    void calibrationMode(bool on) { mode_ = on; }
    // A document passed the detector: its two signals.  True when it saw ink.
    bool document(bool ink);
    uint16_t gain() const { return gain_; }

private:
    std::vector<uint8_t> valueBlock() const;
    InkDetectorSetup setup_;
    std::mt19937 rng_;
    bool mode_ = false;
    bool refDone_ = false, targetDone_ = false, fed_ = false;
    uint16_t target_ = 0;
    uint16_t gain_ = kInkGainStart;
    int base_ = 1000;  // level of an inked document at the start gain
    int writes_ = 0;
    uint16_t signal_[2][64] = {};
};

// Transport geometry in motor steps: the leading edge of the document in
// the feeder starts at 0, the sensor sits at kSensorAt, the document is
// kDocumentSteps long.
constexpr int kUsSensorAt = 400;
constexpr int kUsDocumentSteps = 1000;
constexpr size_t kUsSamples = 2048;

class UltrasonicSensor {
public:
    UltrasonicSensor(const UltrasonicSetup &setup, uint32_t seed);
    std::vector<uint8_t> command(const uint8_t *bytes, size_t n);
    // The motor moved the document in the feeder (direction 0 forward).
    void move(int direction, int steps);
    // A document is in the feeder (the reference document of the calibration).
    void loaded(bool yes) { loaded_ = yes; }
    // The front document left: the next one starts at 0.
    void documentTaken() { position_ = 0; }
    int position() const { return position_; }
    uint8_t value() const { return value_; }

private:
    bool covered(int position) const;
    void render();
    UltrasonicSetup setup_;
    std::mt19937 rng_;
    bool loaded_ = false;
    int position_ = 0;
    uint8_t value_ = 128;  // the document value of 'S' 00 07
    bool flightDone_ = false, pwmDone_ = false, presetDone_ = false;
    bool transmitter_ = true;
    bool acquiring_ = false;
    bool acquiredTransmitter_ = true;
    int startPos_ = 0;
    std::vector<uint8_t> samples_ = std::vector<uint8_t>(kUsSamples, 0);
};

}  // namespace qxsim

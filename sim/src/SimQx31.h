// The simulated QX31: its command blocks, answers and document flow.
#pragma once

#include "SimCis.h"
#include "SimQx31Sensors.h"
#include "SimScenario.h"
#include "SimUnit.h"

#include <deque>
#include <functional>
#include <optional>
#include <random>

namespace qxsim {

// Unit reply codes the simulated QX31 answers (byte 1 of an answer block,
// the sense key of the test unit).
enum Qx31Sense : uint8_t {
    kSenseOk = 0,
    kSenseBusy = 2,
    kSenseJam = 3,
    kSenseRefused = 5,
    kSenseFeederEmpty = 6,
    kSenseParameter = 11,
    kSenseDoubleFeed = 25,
};

constexpr uint8_t kQx31Status = 0x81;
constexpr uint8_t kQx31Command = 0x02;
constexpr uint8_t kQx31Data = 0x83;

using ManifestWriter = std::function<void(unsigned number, const std::string &codeline)>;

class Qx31Unit final : public Unit {
public:
    Qx31Unit(int index, Scenario scenario, ManifestWriter manifest);
    void pushFront(DocumentSpec doc);
    int feederCount();
    // The double-feed set-up the unit holds (20 0B).
    struct DoubleFeed {
        uint8_t type = 0;
        uint8_t sensitivity = 50;
        uint16_t docMax = 215, x = 0, docMin = 150;
    };
    DoubleFeed doubleFeed();
    // The payload of the last set window (24) the unit took, refused or not.
    std::vector<uint8_t> lastSetWindow();

protected:
    void handle(const std::vector<uint8_t> &block) override;
    void onReplug() override;

private:
    void status(std::vector<uint8_t> answer);
    void answer16(uint8_t reply);
    void inquiry();
    void testUnit();
    void setWindow(const uint8_t *p, size_t n);
    void documentHandling(uint32_t flags);
    void handleDocument(uint32_t flags, const DocumentSpec &spec);
    void readData(const uint8_t *b);
    void firmwareRecord(const std::vector<uint8_t> &block);
    void uploadBlock(const std::vector<uint8_t> &block);
    void sensorCommand(bool inkDetector, const uint8_t *bytes, size_t n);
    void takeFromFeeder();
    void finishRead();
    void factoryCalibration();

    Scenario scenario_;
    ManifestWriter manifest_;
    std::deque<DocumentSpec> feeder_;
    // The document kept in the transport by a handling with the retain bit;
    // its faults happened when it was fed, so the release reads it clean.
    std::optional<DocumentSpec> inPath_;
    std::mt19937 rng_;
    SimCis31 cis_;  // the sensor under the calibration commands

    // Identity and settings.
    uint8_t config_[4];
    std::string unitId_;
    std::vector<uint8_t> adRecord_;
    Shading shading_;  // the sensors; the default scanner data match them
    SensorTables sensorTables_;  // what they make of each grey, built once
    std::vector<uint8_t> scannerData_;
    std::vector<uint8_t> certificate_;
    uint16_t imageValue_ = 512;
    uint16_t timeSample_ = 100;
    uint8_t timeSample2_ = 0;
    uint8_t trimmer_[2] = {64, 0};
    static constexpr int kNominalTrimmer = 64;
    void micrCalibrationSignal(std::vector<uint8_t> &stream) const;
    std::string printString_;
    DoubleFeed doubleFeed_;
    std::vector<uint8_t> lastSetWindow_;
    bool printLost_ = false;

    // The last document and its states.
    DocumentImage lastDoc_;
    // The film-read stream; film reads hand out views of it.  Never null.
    std::shared_ptr<std::vector<uint8_t>> stream_ = std::make_shared<std::vector<uint8_t>>();
    std::vector<uint8_t> &newStream();
    size_t rearBytes_ = 0;
    size_t readOffset_ = 0;
    bool readDone_ = false;
    bool lastInk_ = false;
    unsigned fed_ = 0;
    bool jam_ = false;
    uint8_t senseAfterRead_ = 0;
    int busyPolls_ = 0;
    bool garbageNext_ = false;
    bool stallStatusNext_ = false;
    bool stallDataNext_ = false;
    int unplugAtRead_ = -1;
    bool badgeArmed_ = false;
    bool beltPending_ = false;

    // Uploads in progress: 32-byte blocks still expected.
    enum class Upload { None, Certificate, ScannerData } upload_ = Upload::None;
    void startUpload(Upload kind, size_t length, bool keep);
    size_t uploadExpected_ = 0;
    size_t uploadLength_ = 0;
    bool uploadKeep_ = false;
    std::vector<uint8_t> uploadData_;

    // Sensor answers waiting for their read.
    std::vector<uint8_t> inkAnswer_, ultrasonicAnswer_;
    InkDetector ink_;
    UltrasonicSensor ultrasonic_;
    bool pinchClosed_ = false;

    // History counters (offsets of the 36-byte answer / 4).
    uint32_t history_[9] = {};
    unsigned firmwareRecords_ = 0;
    // Records taken since the unit last came on the bus; a restart after a
    // download is on its way.
    int downloadRecords_ = 0;
    bool restartPending_ = false;

    // A download cut by a loss of power leaves the unit in its loader: it
    // identifies with the loader's version, refuses every other command and
    // takes records until a whole file (its end record) has come again.
    bool downloadOpen_ = false;
    bool loader_ = false;
    bool loaderRefuses(const std::vector<uint8_t> &block) const;
    // The time sample and the image value as the unit comes: the head
    // signal's peaks and the image length are nominal at these.
    static constexpr int kNominalTimeSample = 100;
    static constexpr int kNominalImageValue = 512;
    void micrTimeSampleSignal(std::vector<uint8_t> &stream) const;
    DocumentSpec atImageValue(const DocumentSpec &spec) const;
};

}  // namespace qxsim

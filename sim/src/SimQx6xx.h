// The simulated QX640 and QX650: identity, command blocks, status blocks,
// the document flow and the raw planes of each scan mode.
#pragma once

#include "SimQx31.h"  // ManifestWriter, sense codes shared by the models
#include "SimScenario.h"
#include "SimUnit.h"

#include <deque>
#include <random>

namespace qxsim {

constexpr uint8_t kQx6xxStatus = 0x81;
constexpr uint8_t kQx6xxCommand = 0x02;
constexpr uint8_t kQx6xxData = 0x83;

// What one scan of a side gives: the planes the unit holds for the host's
// piece reads, each `lines` scan lines of `pixels` sensor pixels.
struct Qx6xxScan {
    int lines = 0;
    int pixels = 0;
    int bits = 8;  // 4: two pixels per byte, the first in the low nibble
    int dpi = 200;
    // Plane codes of the piece reads: 0 grey, 4 blue, 2 green, 1 red, 8 UV.
    std::vector<uint8_t> grey, blue, green, red, uv;
    // The same planes as the host should see them: line j is column j of
    // the side's image (left to right), pixel i is row i from the bottom.
    std::vector<uint8_t> seenGrey, seenBlue, seenGreen, seenRed, seenUv;
};

class Qx6xxUnit final : public Unit {
public:
    Qx6xxUnit(int index, bool qx650, Scenario scenario, ManifestWriter manifest);
    void pushFront(DocumentSpec doc);
    int feederCount();
    // The planes of the last scan of a side (copies).
    Qx6xxScan lastScan(bool rear);

protected:
    void handle(const std::vector<uint8_t> &block) override;
    void onReplug() override;

private:
    void status(uint8_t sense, uint32_t imageLength = 0, uint16_t codelineLength = 0);
    void statusBlock(std::vector<uint8_t> a);
    void inquiry();
    void inquiryExt();
    void testUnit();
    void setWindow(const uint8_t *p, size_t n);
    void diagnostic(const uint8_t *p, size_t n);
    void documentHandling(uint32_t option, uint8_t codelineByte);
    void readData(const uint8_t *b);
    void firmwareLine(const std::vector<uint8_t> &b);
    void serviceRead(uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4, uint32_t length);
    void e13bRead(uint32_t length);
    void unitMessage(const std::vector<uint8_t> &b);
    uint32_t counter(int k) const;
    std::vector<uint8_t> ocrStrip() const;
    uint8_t statusByte0() const;
    uint8_t statusByte1() const;
    bool earlyFirmware() const;
    // A document in the transport, from its feed to its pocket.
    struct Held {
        DocumentSpec spec;
        Qx6xxScan front, rear;
        std::vector<uint8_t> codeline;
        std::string signalText;
        qxmicr::MicrFont signalFont = qxmicr::MicrFont::E13B;
        bool codelineRead = false;
        bool sortOnCodeline = false;
        int pocket = 1;
        int notReadyPolls = 1;
        bool readStarted = false;
    };
    void becomeHead();
    void leaveForPocket();
    // The document whose codeline the status reports (null: none).
    Held *reportedCodeline();
    uint16_t codelineLength();
    static std::string rejected(std::string text, int at);

    bool qx650_;
    Scenario scenario_;
    ManifestWriter manifest_;
    std::deque<DocumentSpec> feeder_;
    std::mt19937 rng_;

    uint8_t config_[4] = {};
    std::string vendor_, firmware_, serial_;
    int sensorModel_ = 6440;  // the line lengths of the unit's sensors
    bool headType2_ = false;

    // The document in the transport and what the unit holds of it.
    Qx6xxScan front_, rear_;
    std::vector<uint8_t> codelineAnswer_;
    std::vector<uint8_t> badgeAnswer_;
    bool holding_ = false;  // image data of the head document not yet read out
    std::deque<Held> track_;  // fed documents, the head first
    int pocketCount_[2] = {0, 0};
    bool sortDue_ = false;
    DWORD codelineReadAt_ = 0;
    // The status right after a codeline read speaks of that document.
    bool justReadCodeline_ = false;
    bool lastCodelineHole_ = false;
    // The QX650's envelope state as the host last set it (0: off).
    uint8_t envelopeState_ = 0;
    std::vector<uint8_t> belt_;  // the belt test's captured signal
    // The last fed document's codeline, whose head samples the signal reads give.
    std::string signalText_;
    qxmicr::MicrFont signalFont_ = qxmicr::MicrFont::E13B;
    unsigned fed_ = 0;
    bool jam_ = false;
    bool empty_ = false;
    uint8_t senseOnce_ = 0;
    int busyPolls_ = 0;
    bool restarted_ = false;
    bool garbageNext_ = false;
    bool stallStatusNext_ = false;
    bool stallDataNext_ = false;
    int unplugAtRead_ = -1;
    bool byteBlockNext_ = false;
    bool badgeWaiting_ = false;
    std::string printString_;
    // Service state: the E13B signal's second read, the counters (erased by
    // the history command), the stored message, the last byte block.
    bool e13bSecond_ = false;
    size_t e13bFirst_ = 0;
    bool countersErased_ = false;
    bool inkCounterCleared_ = false;  // reset type 3: the printer's drop counter
    uint16_t imageValue_ = 0x0123;
    uint16_t timeSample_ = 0x0040;
    uint8_t messageA_ = 0;
    uint8_t messageB_ = 0;
    std::vector<uint8_t> message_ = std::vector<uint8_t>(17, 0);
    std::vector<uint8_t> byteBlock_;
    std::vector<std::string> firmwareLines_;
};

}  // namespace qxsim

// The simulated QX170: its command set, identity, answers and documents.
#pragma once

#include "SimCis.h"
#include "SimQx31.h"
#include "SimScenario.h"
#include "SimUnit.h"

#include <array>
#include <deque>
#include <random>

namespace qxsim {

constexpr uint8_t kQx170Answer = 0x81;
constexpr uint8_t kQx170Command = 0x02;
constexpr uint8_t kQx170Data = 0x83;

// The OCR strip: its size and its pixel (row y counted from the bottom).
constexpr int kOcrWidth = 400, kOcrHeight = 40;
inline int OcrPixel(int x, int y) { return (x / 25 + y) & 15; }

// How the unit lays out the pixels of a raw line.
enum class Qx170Readout { Plain, OlHalves, OlBytePairs, Thirds };

class Qx170Unit final : public Unit {
public:
    Qx170Unit(int index, Scenario scenario, ManifestWriter manifest);
    void pushFront(DocumentSpec doc);
    int feederCount();

    // The sensor position of pixel k of a raw line W pixels wide.
    static int SensorPosition(Qx170Readout order, int k, int w);

protected:
    void handle(const std::vector<uint8_t> &block) override;
    void onReplug() override;

private:
    // faultable: the answer may carry the garbled or lost answer of the
    // document in hand.
    void answer16(uint8_t reply, bool faultable = true);
    void inquiry(bool expansion);
    void disarmFaults();
    void testUnit();
    void setWindow(const uint8_t *p, size_t n);
    void twoPiece(const std::vector<uint8_t> &block);
    void documentHandling(const uint8_t *p);
    void readData(const uint8_t *b);
    void filmRead(uint8_t planeMask, uint8_t p3, uint32_t length);
    std::vector<uint8_t> plane(uint8_t planeMask, bool rear) const;
    Qx170Readout readoutOf(bool rear) const;
    // The pair modes' option bits on a unit with a colour sensor and a UV
    // lamp scan colour + UV.
    bool colourUv() const;
    std::vector<uint8_t> shadingTable(uint8_t side, uint8_t table) const;
    void sendData(uint8_t ep, std::vector<uint8_t> bytes, uint32_t length);
    static std::vector<uint8_t> ocrStrip();

    Scenario scenario_;
    ManifestWriter manifest_;
    std::deque<DocumentSpec> feeder_;
    std::mt19937 rng_;

    // Identity.
    uint8_t cfg_[4];
    std::string product_, firmware_;
    Qx170Readout readout_ = Qx170Readout::Plain;
    bool a4_ = false;
    bool softShading_ = false;
    uint8_t uvAd_ = 0;
    Shading shading_;  // front grey, rear grey, UV low, UV high

    // Print string and the reset that loses it.
    std::string printString_;
    bool resetLost_ = false;
    // A two-piece print string whose second piece is due.
    size_t secondPiece_ = 0;

    // The document in hand: the oldest one whose planes are still unread.
    bool haveDoc_ = false;
    bool codelineRead_ = false;
    DocumentImage doc_;
    uint32_t option_ = 0;
    int dpi_ = 300;
    bool fourBit_ = false;
    unsigned fed_ = 0;
    bool jam_ = false;
    uint8_t docSense_ = 0;
    int busyPolls_ = 0;
    bool garbageNext_ = false;
    bool stallStatusNext_ = false;
    bool replyLost_ = false;  // this command's answer was lost
    bool stallData_ = false;
    int unplugAtRead_ = -1;
    bool e13bHeadSent_ = false;
    // A second document fed while the first is still in hand; it becomes
    // the one in hand when the first one's last plane has been read.
    struct Held {
        DocumentImage doc;
        uint32_t option = 0;
        int dpi = 300;
        bool fourBit = false;
        int busyPolls = 0;
        uint8_t sense = 0;
        bool codelineRead = false;
        // The document's own faults: armed when it becomes the one in hand.
        bool jam = false, garbage = false, stallStatus = false, stallData = false;
        int unplugMs = -1;
    };
    std::deque<Held> behind_;
    // A document command found the feeder empty: test units say so until
    // a document is fed or the unit is reset.
    bool feederEmptySense_ = false;
    // The codeline test units report and a codeline read takes: the
    // oldest document whose codeline is unread (null: none).
    const DocumentImage *codelineDoc(uint8_t *sense = nullptr, bool take = false);
    void nextInHand();
    void firmwareRecord(const std::vector<uint8_t> &block);
    // Uploads in progress: bytes still expected.
    size_t uploadLeft_ = 0, flashLeft_ = 0;
    std::string password_;
    // Badge: test units still busy before the swipe (-1 none waiting, -2
    // until a reset), and the tracks of a swipe not read yet.
    int badgeWait_ = -1;
    bool badgeReady_ = false;
    // The belt test's signal once asked for.
    std::vector<uint8_t> belt_;
    // Firmware records taken, and the last one refused.
    int fwRecords_ = 0;
    std::vector<uint8_t> fwRefused_;
    std::vector<std::vector<uint8_t>> firmware_records;
    // The flash calibration block of each side, and one being written.
    std::vector<uint8_t> flash_[2];
    std::vector<uint8_t> flashIn_;
    int flashSide_ = 0;
    // History counters: document k of the unit's life counts in each.
    std::array<uint32_t, 11> history_{{1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011}};
    void ack(uint8_t byte) { send(kQx170Answer, std::vector<uint8_t>{byte}); }
    // Test commands and the calibration library's firmware images.
    SimService170 service_;
    // The VE's CIS under its calibration commands, and its upload's pieces.
    SimCis31 cis_;
    size_t cisPieces_ = 0;
    int cisPiece_ = 0;
    // Documents through that CIS (the `cis documents` option): the tables
    // the unit keeps come from its own calibration or the VE's upload, and
    // the unit applies them unless the host shades.
    std::vector<uint8_t> cisTables_;
    void selfCalibration();
    uint8_t documentGrey(bool rear, int pixel, uint8_t t, bool hostShades) const;
};

}  // namespace qxsim

// The simulated QX900: its command blocks, the 24-byte status block after
// each, and a track of four stations (codeline, front, rear, MICR encoder)
// that several documents pass at once on their way to the pockets.
#pragma once

#include "SimDocument.h"
#include "SimScenario.h"
#include "SimUnit.h"

#include <deque>
#include <functional>
#include <string>

namespace qxsim {

constexpr uint8_t kQx900Data = 0x82;
constexpr uint8_t kQx900Command = 0x06;
constexpr uint8_t kQx900Status = 0x88;
// Documents between the codeline station and the pockets.
constexpr size_t kQx900Track = 6;

// One plane sample of a side as the unit scans it: column col of the image
// as the host shows it (left to right), row from the bottom, at 100 or 200
// dpi.  plane: 0 grey, 1 blue, 2 green, 3 red.
uint8_t qx900Sample(const DocumentImage &doc, bool front, int plane, int dpi, uint32_t col, uint32_t row);
// Scan lines of a side at that resolution.
uint32_t qx900Lines(const DocumentImage &doc, int dpi);

struct Qx900Sorted {
    unsigned document = 0;  // 1 for the first fed
    int pocket = -1;        // -1: no print block came before the pockets
    bool sortBlock = false;
    std::string text;
};

class Qx900Unit final : public Unit {
public:
    using Manifest = std::function<void(unsigned number, const std::string &codeline)>;
    Qx900Unit(int index, Scenario scenario, Manifest manifest = nullptr);

    // A document put first in the feeder (a test's own pixels).
    void pushFront(DocumentSpec doc);
    void setPocketFull(int pocket, bool full);
    std::vector<Qx900Sorted> sorted();

protected:
    void handle(const std::vector<uint8_t> &block) override;
    void onReplug() override;

private:
    struct TrackDoc {
        unsigned number = 0;
        DocumentSpec spec;
        std::string codeline;
        std::vector<uint8_t> front[4], rear[4];  // grey, blue, green, red planes
        uint32_t bytesFront = 0, bytesRear = 0;  // one plane of each side
        bool codelineTaken = false, frontTaken = false, rearTaken = false, encoderTaken = false;
        bool hasPrint = false, hasSort = false;
        int pocket = -1;
        std::string text;
        bool frontStalled = false;
        bool single = false;  // fed by a 0x24 block for one document
        bool acknowledged = false;  // the host takes its pieces with 0x21 blocks
    };

    void sense(uint8_t key);
    void inquiry();
    void feed();
    void advance();
    uint8_t senseKey();
    uint8_t quietKey();
    void toPockets(TrackDoc &d);
    TrackDoc *offered(int station);
    void readData(const uint8_t *b, size_t n);
    std::vector<uint8_t> serviceRead(uint8_t opcode, uint32_t length, uint32_t address);
    void startRun(const uint8_t *b);
    void buildPlanes(TrackDoc &d);

    Scenario scenario_;
    Manifest manifest_;
    std::deque<DocumentSpec> feeder_;
    std::deque<TrackDoc> track_;
    std::vector<Qx900Sorted> sorted_;
    std::string product_;
    uint8_t config_[4] = {};
    bool encoder_ = false, vmt_ = false;
    unsigned fed_ = 0;
    // The run of the last 0x24 block.
    bool feeding_ = false;
    unsigned toFeed_ = 0;  // 0: until the feeder is empty
    unsigned fedInRun_ = 0;
    uint8_t modeFront_ = 0, modeRear_ = 0;
    bool jammed_ = false;
    bool jamDue_ = false;
    int busyPolls_ = 0;
    bool doubleFeedDue_ = false;
    bool garbageDue_ = false;
    bool stallStatusDue_ = false;
    bool pocketFull_[22] = {};
};

}  // namespace qxsim

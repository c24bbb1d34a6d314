// The simulated QX120 over USB: its command blocks and answers.
#pragma once

#include "SimDocument.h"
#include "SimScenario.h"
#include "SimUnit.h"

#include <deque>
#include <functional>
#include <string>

namespace qxsim {

constexpr uint8_t kQx120Status = 0x81;
constexpr uint8_t kQx120Command = 0x02;
constexpr uint8_t kQx120Data = 0x83;

// One side of a document as the QX120 scans it: 848-byte lines at 200 dpi
// (every third 300-dpi line dropped, pixels taken nearest), in the image's
// column order, left to right.  Side 'F' or 'B'.
std::vector<uint8_t> qx120Plane(const DocumentImage &doc, char side, uint32_t *lines);
// The same side in colour: three 848-byte lines (blue, green, red) per scan
// position, the front tinted as the synthetic cheques are, the rear neutral;
// with halfRate (the QX120/4_) only every second position.
std::vector<uint8_t> qx120Colour(const DocumentImage &doc, char side, bool halfRate, uint32_t *triples);

class Qx120Unit final : public Unit {
public:
    using Manifest = std::function<void(unsigned number, const std::string &codeline)>;
    Qx120Unit(int index, Scenario scenario, Manifest manifest = nullptr);

protected:
    void handle(const std::vector<uint8_t> &block) override;
    void onReplug() override;

private:
    void status(uint8_t reply);
    // Every status-pipe answer goes out here, where the fed document's
    // status-pipe faults take the first one after the feed.
    void answer(std::vector<uint8_t> a);
    void inquiry();
    void testUnit();
    void setWindow(const uint8_t *p, size_t n);
    void readData(const uint8_t *b, size_t n);
    void document(uint32_t options);
    void badge(uint8_t selection);
    void inkCommand(const uint8_t *command, size_t n);
    void firmwareItem(const std::vector<uint8_t> &block);
    void filmRead(const uint8_t *b);
    void serialNumber(const uint8_t *b, size_t n);
    void e13bRead(uint32_t length);
    std::vector<uint8_t> e13bBlock() const;

    Scenario scenario_;
    std::string product_;  // eight characters and the revision pair
    size_t statusBytes_ = 16;
    uint8_t config_[4] = {};
    uint8_t sense_ = 0;
    uint8_t statusBytes4_[4] = {};
    unsigned resets_ = 0;

    Manifest manifest_;
    std::deque<DocumentSpec> feeder_;
    unsigned fed_ = 0;
    uint32_t memorySize_ = 0x800000;
    uint32_t writeAddress_ = 0;  // where the next document's stretch begins
    // The document memory: front and rear planes share the addresses of a stretch.
    std::vector<uint8_t> memFront_, memRear_;
    std::string codeline_;
    std::string optical_;
    uint16_t lenCodeline_ = 0;
    uint32_t lenFront_ = 0, lenBack_ = 0;
    // Faults of the document last fed.
    bool jam_ = false;           // sense 3 until a reset
    bool doubleFeedNext_ = false;  // the next test unit answers 25
    int busyTests_ = 0;          // test units that answer busy
    bool stallDataNext_ = false;  // the next film read stalls
    bool stallStatusNext_ = false;  // the next status-pipe answer is lost to a stall
    bool garbageNext_ = false;      // the next status-pipe answer is noise with reply 0xEE
    int unplugAtRead_ = -1;         // the next film read drops off the bus half-way (ms to come back; 0: when told)
    uint32_t noise_ = 1;            // the noise's generator, seeded from the scenario
    bool colour_ = false;         // the last document was scanned in colour
    bool halfRateColour_ = false;  // the QX120/4_ scans colour at half the line rate
    bool badgePending_ = false;   // a badge read waits for a swipe
    bool badgeAborted_ = false;   // a reset ended it: the next test unit answers 4
    int refusalsLeft_ = 0;        // firmware records still to refuse
    bool lastInk_ = false;        // the ink detector's flag of the last document
    uint16_t inkTarget_ = 0, inkSetting_ = 1000;
    std::vector<uint8_t> inkAnswer_;
    std::vector<uint8_t> certificate_;  // the certificate area
    std::string printed_;                // the last print-string piece
    size_t certRemaining_ = 0;           // upload bytes still to come
    unsigned restarts_ = 0;
    std::string serial_ = "QX1200012345";  // inquiry bytes 44..55
    std::vector<uint8_t> windows_;          // the optical windows last set
    bool beltPending_ = false;              // a belt test's signal waits to be read
    std::vector<uint8_t> beltSignal_;
    uint32_t e13bSent_ = 0;                 // bytes of the E13B block already read
    qxmicr::MicrFont font_ = qxmicr::MicrFont::E13B;  // the last document's codeline font
};

}  // namespace qxsim

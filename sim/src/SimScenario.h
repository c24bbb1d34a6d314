// Scenarios: what lies in a unit's feeder and which faults happen when.
// The file format is described in sim/README.md.
#pragma once

#include "SimCis.h"

#include "SimDocument.h"
#include "SimQx31Sensors.h"

#include <string>
#include <vector>

namespace qxsim {

enum class UnitKind { Grey, GreyUv, Colour };

// Identity and unit-wide faults of a simulated QX170.
struct Qx170Setup {
    std::string product = "QX170";
    std::string firmware = "1.40";
    std::string date = "2026-01-15";
    std::string serial = "QX170SIM0001";
    std::string textA = "TEXTA-0170";
    std::string textB = "TEXTB-17";
    std::string expansion1 = "EXPANS-001";
    std::string expansion2 = "EXPANS-002";
    std::string optical;        // the optical reader's text of every document
    uint8_t cfg[4] = {0x08, 0x00, 0x11, 0x00};
    bool pocketFull = false;    // StatusByte0 bit 4 with every document
    bool resetLost = false;     // StatusByte0 bit 7 until the first reset
    bool shortRead = false;     // answer-pipe data in two transfers
    int badgePolls = 3;         // test units a badge read stays busy before the swipe
    bool badgeEmpty = false;    // the swipe yields no data
    bool badgeNever = false;    // no swipe: only a reset ends the wait
    int belt = 20000;           // bytes of the belt test's signal
    int nakRecord = 0;          // firmware record (1, 2 ...) refused every time
};

// Identity and firmware behaviour of a simulated QX31.
struct Qx31Setup {
    std::string firmware = "3.50";        // FwVersion of the inquiry
    std::string inkJet = "INKJET000001";  // InkJet text of the inquiry
    int refuseRecord = 0;                 // firmware record k of a download refused every time
    int restartMs = -1;                   // after the end record: off the bus for ms (-1: no restart)
    bool restartNever = false;            // after the end record: off the bus for good
    std::string newFirmware, newInkJet;   // the texts it comes back with (empty: unchanged)
};

struct Scenario {
    uint32_t seed = 1;
    UnitKind kind = UnitKind::GreyUv;
    bool kernelDriver = true;
    bool winUsb = true;
    bool commonClass = false;
    std::string badge = "%B4000123456789010^SIM/TEST^2912?;4000123456789010=2912?";
    std::string product;  // a QX120's product id and revision (empty: the model's own)
    std::vector<DocumentSpec> documents;
    Qx170Setup qx170;
    CisSetup cis;  // the calibration side of the QX31 and QX170
    // QX640/QX650 identity: empty keeps the model's default.
    std::string vendor, firmware;
    std::vector<uint8_t> config;  // 4 bytes when given
    bool separatedCodeline = false;
    bool restarted = false;  // the unit reports a restart until a reset
    bool badgeWait = false;  // a badge read waits (busy) for a swipe that never comes
    int firmwareRefusals = 0;  // QX120: firmware records refused (0x15) before one is taken
    // QX640/QX650 runs: documents each pocket holds (0: no limit), and the
    // time after a codeline read past which a sort comes too late (0: never).
    int pocketCapacity[2] = {0, 0};
    int sortLateMs = 0;
    Qx31Setup qx31;
    // QX31 sensor boards.
    InkDetectorSetup inkDetector;
    UltrasonicSetup ultrasonic;
    bool identifyD = false;  // QX120 IP: the identify answers 'D', 20 bytes, then status 0 and the block
};

constexpr int kDefaultDocuments = 10;
constexpr int kMaxDocuments = 100000;
constexpr size_t kMaxScenarioBytes = 1 << 20;

// Parses scenario text; false with a message naming the line on error.
bool parseScenario(const std::string &text, Scenario &out, std::string &error);
// A feeder of n clean cheques.
Scenario cleanScenario(int n, uint32_t seed = 1);
// From the environment: QX_SIMULATOR_SCENARIO, else QX_SIMULATOR_DOCUMENTS,
// else 10 clean cheques.
bool scenarioFromEnvironment(Scenario &out, std::string &error);

}  // namespace qxsim

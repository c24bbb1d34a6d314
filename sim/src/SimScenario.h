// Scenarios: what lies in a unit's feeder and which faults happen when.
// The file format is described in sim/README.md.
#pragma once

#include "SimDocument.h"

#include <string>
#include <vector>

namespace qxsim {

enum class UnitKind { Grey, GreyUv, Colour };

struct Scenario {
    uint32_t seed = 1;
    UnitKind kind = UnitKind::GreyUv;
    bool kernelDriver = true;
    bool winUsb = true;
    bool commonClass = false;
    std::string badge = "%B4000123456789010^SIM/TEST^2912?;4000123456789010=2912?";
    std::string product;  // a QX120's product id and revision (empty: the model's own)
    std::vector<DocumentSpec> documents;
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

// Scenario files come from outside: any text must give a scenario or a
// clear error, never a crash.
#include "SimScenario.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > qxsim::kMaxScenarioBytes) return 0;
    qxsim::Scenario s;
    std::string error;
    qxsim::parseScenario(std::string(reinterpret_cast<const char *>(data), size), s, error);
    return 0;
}

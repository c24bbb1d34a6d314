// The document runs: which run a command starts and for how many documents.
#pragma once

#include "DemoSettings.h"

#include <cstdint>

namespace qxw31 {

struct RunPlan {
    bool automatic = false;  // the API's own run, else one-document runs repeated
    uint32_t count = 1;      // documents at most
};

// "Read One Doc." (40002) runs one document; "Manual" (40005) and "Repeat
// manual" (40026) let the API run the documents unless the pocket, the
// document type or an ink rule needs the program to see each one.
RunPlan PlanRun(int command, const DemoSettings &s);

}  // namespace qxw31

#include "DemoRuns.h"

namespace qxw31 {

RunPlan PlanRun(int command, const DemoSettings &s) {
    RunPlan plan;
    if (command == 40002)
        return plan;
    const bool apiRun = s.Sorter != 0 && s.Sorter != 5 && s.ScanDocType == 0 && s.InkDiagnostic == 0 &&
                        s.InkStopMode == 0;
    if (apiRun) {
        plan.automatic = true;
        // Until the feeder runs empty.
        plan.count = s.NumDocument ? s.NumDocument : 1000000;
        return plan;
    }
    // The one-document count is a 16-bit counter.
    plan.count = s.NumDocument ? s.NumDocument : 65535;
    if (s.StatusAfterDocument && s.Sorter == 5)
        plan.count = 65535;
    return plan;
}

}  // namespace qxw31

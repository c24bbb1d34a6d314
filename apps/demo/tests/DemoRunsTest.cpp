// Which run a command starts, and for how many documents.
#include "DemoRuns.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qxw31;

TEST(DemoRuns, PlanByCommandAndSettings) {
    struct Case {
        const char *name;
        int command;
        std::function<void(DemoSettings &)> set;
        bool automatic;
        uint32_t count;
    };
    const Case cases[] = {
        {"read one doc", 40002, [](DemoSettings &s) { s.NumDocument = 9; }, false, 1},
        {"manual, sorted", 40005, [](DemoSettings &s) { s.NumDocument = 3; }, true, 3},
        {"manual, feeder until empty", 40005, [](DemoSettings &s) { s.NumDocument = 0; }, true, 1000000},
        {"repeat manual, sorted", 40026, [](DemoSettings &s) { s.NumDocument = 2; }, true, 2},
        {"retained", 40005, [](DemoSettings &s) { s.Sorter = 0; s.NumDocument = 4; }, false, 4},
        {"ejected", 40005, [](DemoSettings &s) { s.Sorter = 5; s.NumDocument = 0; }, false, 65535},
        {"ejected one by one", 40026,
         [](DemoSettings &s) { s.Sorter = 5; s.NumDocument = 4; s.StatusAfterDocument = 1; }, false, 65535},
        {"card", 40005, [](DemoSettings &s) { s.ScanDocType = 1; s.NumDocument = 2; }, false, 2},
        {"long document", 40005, [](DemoSettings &s) { s.ScanDocType = 3; }, false, 1},
        {"ink diagnostic", 40005, [](DemoSettings &s) { s.InkDiagnostic = 1; }, false, 1},
        {"ink stop rule", 40026, [](DemoSettings &s) { s.InkStopMode = 1; s.NumDocument = 0; }, false, 65535},
    };
    for (const Case &c : cases) {
        DemoSettings s;
        SetDefaults(s);
        c.set(s);
        const RunPlan plan = PlanRun(c.command, s);
        EXPECT_EQ(plan.automatic, c.automatic) << c.name;
        EXPECT_EQ(plan.count, c.count) << c.name;
    }
}

// A tool context on the real libQxApi.so (the unit the simulator names), as
// the frame builds one, recording what the operator and the views see.
#pragma once

#include "DemoToolFakes.h"
#include "DemoUnit.h"
#include "QxPort.h"
#include "Qxw31TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace qxw31tooltest {

struct KitToolRig {
    std::unique_ptr<qxw31::QxPort> port = qxw31::MakeKitPort();
    std::unique_ptr<qxw31::ToolPort> tools = qxw31::MakeToolKitPort();
    std::vector<std::string> journal;
    ToolOperator op{journal};
    ToolFakeView view{journal};
    qxw31::DemoState st;
    qxw31::DemoContext c{*port, op, st};
    qxw31::ToolState ts;
    qxw31::ToolContext t{c, *tools, view, ts};
    explicit KitToolRig(const char *folder) {
        qxw31::SetDefaults(st.settings);
        st.programFolder = qxw31test::TempFolder(folder);
    }
    // What the frame does before it opens a calibration dialog.
    void identify() { ASSERT_TRUE(qxw31::IdentifyBeforeDialog(c, false)); }
    int count(const std::string &prefix) const {
        return static_cast<int>(std::count_if(journal.begin(), journal.end(),
                                              [&](const std::string &l) { return l.rfind(prefix, 0) == 0; }));
    }
};

}  // namespace qxw31tooltest

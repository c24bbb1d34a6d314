// Runs under unit faults through the kit's exports, one simulated model per
// process (the USB layer picks its simulated units once): every scenario
// fault at the first, middle and last document of a run.  Every document
// the unit fed (the simulator's manifest) reaches the host once and in
// order, with its images or with a reply that says why not; each run ends
// within a bound; after a reset the next run on the same connection works.
//
// The QX640, QX650, QX120 and QX900 rows are in their drivers' own fault
// programs; this one holds the models those do not.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "QxApi.h"
#include "QxSimPresent.h"

namespace {

constexpr int kRunLength = 3;
// A run ends well inside this on a loaded machine under the sanitizers; a
// run past it is taken for hung.
constexpr auto kRunBound = std::chrono::seconds(90);

const char *const kFaults[] = {"jam", "double-feed", "busy=3", "stall=data", "stall=status", "garbage", "unplug=200"};

struct Model {
    const char *simulator;
    SHORT unit;
};

struct Record {
    QX_Reply reply = 0;
    bool images = false;
    std::string codeline;
};

std::string BinDir() {
    const char *d = std::getenv("QX_BIN_DIR");
    return d != nullptr ? d : ".";
}

std::vector<std::string> Manifest(const std::string &path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const size_t sp = line.find(' ');
        out.push_back(sp == std::string::npos ? std::string() : line.substr(sp + 1));
    }
    return out;
}

// Groups of kRunLength documents, each fault at each place of its group,
// then two clean documents for the last run.
std::string Scenario() {
    std::string s = "seed 17\n";
    for (const char *fault : kFaults)
        for (int at = 0; at < kRunLength; ++at)
            for (int i = 0; i < kRunLength; ++i)
                s += std::string("document lines=1200 ") + (i == at ? fault : "") + "\n";
    return s + "documents 2 lines=1200\n";
}

class QxFaultMatrix : public ::testing::TestWithParam<Model> {
protected:
    void SetUp() override {
        const std::string tag = std::string("/tmp/qx_fault_matrix_") + GetParam().simulator + "_" +
                                std::to_string(getpid());
        scenario_ = tag + ".txt";
        manifest_ = tag + ".manifest";
        std::ofstream(scenario_) << Scenario();
        std::remove(manifest_.c_str());
        setenv("QX_SIMULATOR", GetParam().simulator, 1);
        setenv("QX_SIMULATOR_SCENARIO", scenario_.c_str(), 1);
        setenv("QX_SIMULATOR_MANIFEST", manifest_.c_str(), 1);
        unsetenv("QX_SIMULATOR_DOCUMENTS");
    }
    void TearDown() override {
        std::remove(scenario_.c_str());
        std::remove(manifest_.c_str());
    }

    // One run of n documents, taken to its end; false when it did not end
    // within the bound.
    bool Run(SHORT h, int n, std::vector<Record> *records) {
        const QX_Reply start = QXAutoDocHandle(h, nullptr, 0, 0, 1, 2, 0, 1, static_cast<SHORT>(n), 0, 'X', 0, 5,
                                               "", "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'G', 0, nullptr, nullptr,
                                               nullptr);
        EXPECT_EQ(start, 0);
        if (start != 0)
            return true;
        const auto giveUp = std::chrono::steady_clock::now() + kRunBound;
        while (std::chrono::steady_clock::now() < giveUp) {
            Record r;
            char codeline[512] = {};
            int32_t nr = 0;
            HANDLE f = nullptr, b = nullptr;
            r.reply = QXGetDocData(h, nullptr, &nr, nullptr, nullptr, nullptr, nullptr, &f, &b, nullptr, nullptr,
                                   nullptr, codeline, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (r.reply == QX_NO_DOCUMENT)
                return true;
            r.images = f != nullptr && b != nullptr;
            r.codeline = codeline;
            QXFreeImage(nullptr, &f);
            QXFreeImage(nullptr, &b);
            records->push_back(r);
        }
        QXStopAutoDocHandle(h, nullptr);
        return false;
    }

    std::string scenario_, manifest_;
};

TEST_P(QxFaultMatrix, EveryFedDocumentReachesTheHostOnceAndTheNextRunWorks) {
    void *sim = dlopen((BinDir() + "/libQxSim.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(sim, nullptr) << dlerror();
    auto info = reinterpret_cast<decltype(&QxSimGetUnitInfo)>(dlsym(sim, "QxSimGetUnitInfo"));
    SHORT h = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, GetParam().unit, &h), 0);
    size_t fed = 0;
    auto take = [&](const std::string &what, int n) {
        SCOPED_TRACE(what);
        // An unplugged unit comes back on its own thread, which may run late.
        ASSERT_TRUE(QxSimWaitPresent(info, 0));
        const QX_Reply reset = QXReset(h, nullptr, '0');
        ASSERT_TRUE(reset == 0 || reset == 1) << reset;
        std::vector<Record> records;
        ASSERT_TRUE(Run(h, n, &records)) << "the run did not end";
        const std::vector<std::string> m = Manifest(manifest_);
        ASSERT_GE(m.size(), fed);
        const size_t took = m.size() - fed;
        std::string replies;
        for (const Record &r : records)
            replies += std::to_string(r.reply) + (r.images ? "i " : " ");
        // A record per document fed, and at most one that ends the run.
        ASSERT_GE(records.size(), took) << replies;
        ASSERT_LE(records.size(), took + 1) << replies;
        for (size_t i = 0; i < took; ++i) {
            if (records[i].images) {
                EXPECT_EQ(records[i].codeline, m[fed + i]) << "document " << fed + i + 1 << ": " << replies;
            } else {
                EXPECT_NE(records[i].reply, 0) << "document " << fed + i + 1 << " without images: " << replies;
            }
        }
        if (records.size() > took)
            EXPECT_NE(records.back().reply, 0) << replies;
        fed = m.size();
    };
    size_t group = 0;
    for (const char *fault : kFaults)
        for (int at = 0; at < kRunLength; ++at, ++group) {
            const std::string what = std::string(fault) + " at " + std::to_string(at + 1);
            // Runs until the group's documents are all fed (a fault may end
            // one early; the rest of the group goes in the next).
            const size_t end = (group + 1) * kRunLength;
            for (int runs = 0; fed < end && runs < kRunLength; ++runs) {
                take(what, static_cast<int>(end - fed));
                if (HasFatalFailure())
                    return;
            }
            ASSERT_EQ(fed, end) << what;
        }
    // The clean tail: the connection still works after all of it.
    take("after the faults", 2);
    ASSERT_EQ(fed, group * kRunLength + 2);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(Models, QxFaultMatrix,
                         ::testing::Values(Model{"QX31", QX_UNIT_QX31}, Model{"QX170", QX_UNIT_QX170}),
                         [](const ::testing::TestParamInfo<Model> &p) { return std::string(p.param.simulator); });

} // namespace

// Runs under unit faults through the kit's exports, one simulated model per
// process (the USB layer picks its simulated units once): every scenario
// fault at the first, middle and last document of a run.  Every document
// the unit fed (the simulator's manifest) reaches the host once and in
// order, with its images or with a reply that says why not; each run ends
// within a bound; after a reset the next run on the same connection works.
// By identity too: each fed document is named by exactly one record (its
// codeline, or its number in the run where the unit never read that).
//
// The QX640 and QX650 runs end by the feeder's state (10 with paper left, 1
// once the feeder is empty), which the host takes for the end.  The network
// rows (the QX120 IP unit, a QX31 behind a NetPod, a QX170 shared by
// QxSharingServer) are a program of their own: its kit folder
// (QX_FAULT_MATRIX_KIT, the library's run path) holds the QxApi.ini that
// lets the host reach the simulated units, whose CA file it names.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "QxApi.h"
#include "QxFreePort.h"
#include "QxRunAccounting.h"
#include "QxSimPresent.h"
#include "QxSimServerStart.h"

namespace {

constexpr int kRunLength = 3;
// Each record of a run comes well inside this on a loaded machine under
// the sanitizers; a run past it is taken for hung.
constexpr auto kRunBound = std::chrono::seconds(90);

const char *const kFaults[] = {"jam", "double-feed", "busy=3", "stall=data", "stall=status", "garbage", "unplug=200"};

// Network units are on loopback, reached by address; the shared QX170 is
// another process's.
enum class Link { Usb, Ip, NetPod, Shared };

struct Model {
    const char *simulator;
    SHORT unit;
    Link link = Link::Usb;
    bool qx900 = false;  // its own run start and end
    // The faulted document's own record names it even when the unit never
    // read its codeline.
    bool namesTheFaulted = false;
};

// The simulated network unit's port pair, one for the whole program.
int NetworkPort() {
    static const int port = QxFreePortPair();
    return port;
}

std::string BinDir() {
    const char *d = std::getenv("QX_BIN_DIR");
    return d != nullptr ? d : ".";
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
#ifdef QX_FAULT_MATRIX_KIT
        if (GetParam().link == Link::Shared) {
            // The unit is the server's alone.
            unsetenv("QX_SIMULATOR");
            server_ = std::make_unique<QxSimSharingServer>(
                BinDir(), std::vector<std::pair<std::string, std::string>>{{"QX_SIMULATOR_SCENARIO", scenario_},
                                                                           {"QX_SIMULATOR_MANIFEST", manifest_},
                                                                           {"QX_SIMULATOR_DOCUMENTS", ""}});
            return;
        }
        const bool ip = GetParam().link == Link::Ip;
        setenv(ip ? "QX_SIMULATOR_IP_PORT" : "QX_SIMULATOR_NETPOD_PORT", std::to_string(NetworkPort()).c_str(), 1);
        // Each unit its own CA file: the rows run at the same time.
        setenv(ip ? "QX_SIMULATOR_IP_CA" : "QX_SIMULATOR_NETPOD_CA",
               ip ? QX_FAULT_MATRIX_KIT "/ca.pem" : QX_FAULT_MATRIX_KIT "/netpod-ca.pem", 1);
#endif
        setenv("QX_SIMULATOR_SCENARIO", scenario_.c_str(), 1);
        setenv("QX_SIMULATOR_MANIFEST", manifest_.c_str(), 1);
        unsetenv("QX_SIMULATOR_DOCUMENTS");
    }
    void TearDown() override {
        server_.reset();
        std::remove(scenario_.c_str());
        std::remove(manifest_.c_str());
    }

    std::string scenario_, manifest_;
    std::unique_ptr<QxSimSharingServer> server_;
};

TEST_P(QxFaultMatrix, EveryFedDocumentReachesTheHostOnceAndTheNextRunWorks) {
    void *sim = dlopen((BinDir() + "/libQxSim.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(sim, nullptr) << dlerror();
    auto info = reinterpret_cast<decltype(&QxSimGetUnitInfo)>(dlsym(sim, "QxSimGetUnitInfo"));
    SHORT h = -1;
    const Link link = GetParam().link;
    if (link == Link::Shared) {
        ASSERT_TRUE(server_ && !server_->address().empty());
        ASSERT_EQ(QXSetIPAddress(GetParam().unit, server_->address().c_str(), 4000), 0);
        ASSERT_EQ(QXConnect(nullptr, nullptr, GetParam().unit, &h), 0);
    } else if (link == Link::Ip) {
        ASSERT_EQ(QXConnectWithIPAddress(nullptr, nullptr, GetParam().unit, "127.0.0.1",
                                         static_cast<uint16_t>(NetworkPort()), &h),
                  0);
    } else {
        if (link == Link::NetPod) {
            ASSERT_EQ(QXSetIPAddress(GetParam().unit, "127.0.0.1", static_cast<uint16_t>(NetworkPort())), 0);
        }
        ASSERT_EQ(QXConnect(nullptr, nullptr, GetParam().unit, &h), 0);
    }
    size_t fed = 0;
    // The fed documents a fault hit, by their place in the manifest.
    std::vector<bool> faulted;
    auto take = [&](const std::string &what, int n) {
        SCOPED_TRACE(what);
        // An unplugged unit comes back on its own thread, which may run late
        // (a network unit's link is made again by the host).
        if (link == Link::Usb) {
            ASSERT_TRUE(QxSimWaitPresent(info, 0));
        }
        // The shared unit may still be off its server's bus.
        QX_Reply reset = link == Link::Shared ? QxResetWhenBack(h, kRunBound) : QXReset(h, nullptr, '0');
        if (reset == QX_UNIT_NOT_FOUND && link == Link::NetPod) {
            // A NetPod link closed after a failure: the host connects again.
            QXDisconnect(h, nullptr);
            ASSERT_EQ(QXConnect(nullptr, nullptr, GetParam().unit, &h), 0);
            reset = QXReset(h, nullptr, '0');
        }
        ASSERT_TRUE(reset == 0 || reset == 1) << reset;
        std::vector<QxRunRecord> records;
        bool ended = false;
        ASSERT_EQ(QxRunToTheEnd(h, n, kRunBound, static_cast<size_t>(n) + 1, &records, &ended, GetParam().qx900,
                                link == Link::NetPod),
                  0);
        ASSERT_TRUE(ended) << "the run did not end";
        const std::vector<std::string> m = QxManifestCodelines(manifest_);
        ASSERT_GE(m.size(), fed);
        std::string replies;
        for (const QxRunRecord &r : records)
            replies += std::to_string(r.reply) + (r.images ? "i" : "") + "#" + std::to_string(r.nrDoc) + "[" +
                       r.codeline + "] ";
        faulted.resize(std::max(faulted.size(), m.size()));
        const QxRunAccount a =
            QxAccount(records, std::vector<std::string>(m.begin() + static_cast<long>(fed), m.end()),
                      std::vector<bool>(faulted.begin() + static_cast<long>(fed), faulted.end()));
        EXPECT_EQ(a.lost, 0u) << replies;
        EXPECT_EQ(a.extra, 0u) << replies;
        EXPECT_EQ(a.wrong, 0u) << replies;
        EXPECT_EQ(a.silent, 0u) << "a record without images carries why: " << replies;
        EXPECT_EQ(a.unnamed, 0u) << "every document beside the faulted one is named by a record: " << replies;
        if (GetParam().namesTheFaulted) {
            EXPECT_EQ(a.faultUnnamed, 0u) << "the faulted document is named by its record: " << replies;
        }
        EXPECT_EQ(a.twice, 0u) << replies;
        fed = m.size();
    };
    size_t group = 0;
    // A document that jams in the QX900's feeder is never fed.
    size_t unfed = 0;
    for (const char *fault : kFaults)
        for (int at = 0; at < kRunLength; ++at, ++group) {
            const std::string what = std::string(fault) + " at " + std::to_string(at + 1);
            const bool jamNeverFed = GetParam().qx900 && std::string(fault) == "jam";
            if (!jamNeverFed) {
                const size_t hit = group * kRunLength + static_cast<size_t>(at) - unfed;
                faulted.resize(std::max(faulted.size(), hit + 1));
                faulted[hit] = true;
            }
            unfed += jamNeverFed;
            // Runs until the group's documents are all fed (a fault may end
            // one early; the rest of the group goes in the next).
            const size_t end = (group + 1) * kRunLength - unfed;
            for (int runs = 0; fed < end && runs < kRunLength; ++runs) {
                take(what, static_cast<int>(end - fed));
                if (HasFatalFailure())
                    return;
            }
            ASSERT_EQ(fed, end) << what;
        }
    // The clean tail: the connection still works after all of it.
    take("after the faults", 2);
    ASSERT_EQ(fed, group * kRunLength + 2 - unfed);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

#ifdef QX_FAULT_MATRIX_KIT
INSTANTIATE_TEST_SUITE_P(Models, QxFaultMatrix,
                         ::testing::Values(Model{"QX120IP", QX_UNIT_QX120_IP, Link::Ip},
                                           Model{"NETPOD-QX31", QX_UNIT_QX31_NETPOD, Link::NetPod},
                                           Model{"SHARED-QX170", QX_UNIT_QX170_SHARED, Link::Shared, false, true}),
#else
INSTANTIATE_TEST_SUITE_P(Models, QxFaultMatrix,
                         ::testing::Values(Model{"QX31", QX_UNIT_QX31}, Model{"QX170", QX_UNIT_QX170, Link::Usb, false, true},
                                           Model{"QX640", QX_UNIT_QX640, Link::Usb, false, true},
                                           Model{"QX650", QX_UNIT_QX650, Link::Usb, false, true},
                                           Model{"QX120", QX_UNIT_QX120},
                                           Model{"QX900", QX_UNIT_QX900, Link::Usb, true, true}),
#endif
                         [](const ::testing::TestParamInfo<Model> &p) {
                             std::string name = p.param.simulator;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace

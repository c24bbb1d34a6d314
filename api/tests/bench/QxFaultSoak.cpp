// Long randomised runs through the kit's exports on one simulated model: a
// feeder of N documents of which about P percent carry a scenario fault
// (seeded), taken in runs until it is empty, with a reset after each run.
// Prints the host's account: documents fed, records with and without
// images, documents lost, records beyond one per document, images under
// another document's codeline, records without images or reply, documents
// no record names (or more than one does), runs that did not end.
//
//   qx_fault_soak MODEL [DOCUMENTS [PERCENT [SEED]]]      (MODEL: QX31, QX170, ..., QX120IP, NETPOD-QX640)
//
// The network units (the QX120 IP unit, a QX31 behind a NetPod, a QX170
// shared by QxSharingServer, which the soak starts) are reached
// through a kit folder of the soak's own (the libraries linked in beside a
// QxApi.ini that allows the QX120 IP unit's plain link and trusts the
// units' CA file): the program starts itself again with the kit taken from
// there.
//
// QX_SOAK_VERBOSE=1 prints each run's fed documents and replies;
// QX_SOAK_FAULTS=jam,garbage,... takes only those faults.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "QxApi.h"
#include "QxFreePort.h"
#include "QxKitFolder.h"
#include "QxRunAccounting.h"
#include "QxSimPresent.h"
#include "QxSimServerStart.h"

namespace {

enum class Link { Usb, Ip, NetPod, Shared };
struct Model {
    const char *simulator;
    SHORT unit;
    Link link = Link::Usb;
};
const Model kModels[] = {{"QX31", QX_UNIT_QX31},   {"QX170", QX_UNIT_QX170}, {"QX640", QX_UNIT_QX640},
                         {"QX650", QX_UNIT_QX650}, {"QX120", QX_UNIT_QX120}, {"QX900", QX_UNIT_QX900},
                         {"QX120IP", QX_UNIT_QX120_IP, Link::Ip}, {"NETPOD-QX31", QX_UNIT_QX31_NETPOD, Link::NetPod},
                         {"NETPOD-QX170", QX_UNIT_QX170_NETPOD, Link::NetPod},
                         {"NETPOD-QX640", QX_UNIT_QX6XX_NETPOD, Link::NetPod},
                         {"SHARED-QX170", QX_UNIT_QX170_SHARED, Link::Shared}};

// The kit folder of a network model's soak; empty when it cannot be made.
std::string MakeKit(const std::string &bin) {
    const std::string kit = "/tmp/qx_fault_soak_kit_" + std::to_string(getpid());
    return MakeKitFolder(kit, bin) ? kit : std::string();
}
const char *const kFaults[] = {"jam", "double-feed", "busy=3", "stall=data", "stall=status", "garbage", "unplug=200"};

} // namespace

int main(int argc, char **argv) {
    const Model *model = nullptr;
    for (const Model &m : kModels)
        if (argc > 1 && std::strcmp(argv[1], m.simulator) == 0)
            model = &m;
    if (model == nullptr) {
        std::fprintf(stderr, "usage: qx_fault_soak QX31|QX170|QX640|QX650|QX120|QX900|QX120IP|NETPOD-QX31|NETPOD-QX170|NETPOD-QX640|"
                             "SHARED-QX170 [DOCUMENTS [PERCENT [SEED]]]\n");
        return 2;
    }
    const int documents = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int percent = argc > 3 ? std::atoi(argv[3]) : 2;
    const unsigned seed = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 7u;
    // QX_SOAK_VERBOSE=1: each run's account on stderr.
    const bool verbose = std::getenv("QX_SOAK_VERBOSE") != nullptr;
    const char *bin = std::getenv("QX_BIN_DIR");
    const char *kit = std::getenv("QX_SOAK_KIT");
    const bool network = model->link != Link::Usb;
    if (network && kit == nullptr) {
        // Started again with the kit from its own folder (the library's
        // search path), which holds the settings.
        const std::string made = MakeKit(bin != nullptr ? bin : ".");
        if (made.empty())
            return 3;
        setenv("QX_SOAK_KIT", made.c_str(), 1);
        setenv("LD_LIBRARY_PATH", made.c_str(), 1);
        execv("/proc/self/exe", argv);
        return 3;
    }
    const std::string tag = std::string("/tmp/qx_fault_soak_") + model->simulator + "_" + std::to_string(getpid());
    const std::string scenario = tag + ".txt", manifest = tag + ".manifest";
    std::mt19937 rng(seed);
    // QX_SOAK_FAULTS=jam,garbage,...: only these faults.
    std::vector<const char *> faults;
    const char *only = std::getenv("QX_SOAK_FAULTS");
    for (const char *f : kFaults)
        if (only == nullptr || (',' + std::string(only) + ',').find(',' + std::string(f) + ',') != std::string::npos)
            faults.push_back(f);
    if (faults.empty())
        return 2;
    int faulted = 0, jams = 0;
    // The fed documents a fault hit, by their place in the manifest (a
    // document that jams in the QX900's feeder is never fed).
    std::vector<bool> hit;
    const bool jamNeverFed = model->unit == QX_UNIT_QX900;
    {
        std::FILE *f = std::fopen(scenario.c_str(), "w");
        if (f == nullptr)
            return 3;
        std::fprintf(f, "seed %u\n", seed);
        for (int i = 0; i < documents; ++i) {
            const bool fault = static_cast<int>(rng() % 100) < percent;
            faulted += fault;
            const char *what = fault ? faults[rng() % faults.size()] : "";
            std::fprintf(f, "document lines=1200 %s\n", what);
            const bool jam = std::strcmp(what, "jam") == 0;
            jams += jam;
            if (!(jam && jamNeverFed))
                hit.push_back(fault);
            if (fault && verbose)
                std::fprintf(stderr, "document %d: %s\n", i + 1, what);
        }
        std::fclose(f);
    }
    std::remove(manifest.c_str());
    setenv("QX_SIMULATOR", model->simulator, 1);
    setenv("QX_SIMULATOR_SCENARIO", scenario.c_str(), 1);
    setenv("QX_SIMULATOR_MANIFEST", manifest.c_str(), 1);
    unsetenv("QX_SIMULATOR_DOCUMENTS");
    const int port = QxFreePortPair();
    if (network && model->link != Link::Shared) {
        const bool ip = model->link == Link::Ip;
        setenv(ip ? "QX_SIMULATOR_IP_PORT" : "QX_SIMULATOR_NETPOD_PORT", std::to_string(port).c_str(), 1);
        setenv(ip ? "QX_SIMULATOR_IP_CA" : "QX_SIMULATOR_NETPOD_CA", (std::string(kit) + "/ca.pem").c_str(), 1);
    }
    std::unique_ptr<QxSimSharingServer> server;
    if (model->link == Link::Shared) {
        // The unit is the server's: this host reaches it by the address its
        // settings name.
        unsetenv("QX_SIMULATOR");
        server = std::make_unique<QxSimSharingServer>(
            bin != nullptr ? bin : ".",
            std::vector<std::pair<std::string, std::string>>{{"QX_SIMULATOR_SCENARIO", scenario},
                                                             {"QX_SIMULATOR_MANIFEST", manifest}});
        if (server->address().empty())
            return 3;
        std::ofstream(std::string(kit) + "/QxApi.ini", std::ios::app)
            << "[QxSharing]\nPC_IPAddress=" << server->address() << "\nReplyWaitMs=60000\n";
    }
    void *sim = dlopen((std::string(bin != nullptr ? bin : ".") + "/libQxSim.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    auto info = sim != nullptr ? reinterpret_cast<decltype(&QxSimGetUnitInfo)>(dlsym(sim, "QxSimGetUnitInfo"))
                               : nullptr;
    SHORT h = -1;
    if (model->link == Link::NetPod && QXSetIPAddress(model->unit, "127.0.0.1", static_cast<uint16_t>(port)) != 0)
        return 4;
    const QX_Reply connected =
        model->link == Link::Ip
            ? QXConnectWithIPAddress(nullptr, nullptr, model->unit, "127.0.0.1", static_cast<uint16_t>(port), &h)
            : QXConnect(nullptr, nullptr, model->unit, &h);
    if (QX_Reply rc = connected; rc != 0) {
        std::fprintf(stderr, "QXConnect %d\n", static_cast<int>(rc));
        return 4;
    }
    QxRunAccount total;
    size_t fed = 0, records = 0;
    int runs = 0, hung = 0, idle = 0, reconnectFailures = 0;
    while (fed < static_cast<size_t>(documents) && idle < 3 && runs < 4 * documents) {
        if (info != nullptr && !network)
            QxSimWaitPresent(info, 0);
        // A NetPod link closed after a failure answers "no unit" until the
        // host connects again, as a host does; the server's unit may be
        // off its bus for a while.
        const QX_Reply reset = model->link == Link::Shared ? QxResetWhenBack(h, std::chrono::seconds(30))
                                                           : QXReset(h, nullptr, '0');
        if (reset == QX_UNIT_NOT_FOUND && model->link == Link::NetPod) {
            QXDisconnect(h, nullptr);
            h = -1;
            if (QXConnect(nullptr, nullptr, model->unit, &h) != 0)
                ++reconnectFailures;
        }
        std::vector<QxRunRecord> got;
        bool ended = false;
        const QX_Reply start =
            QxRunToTheEnd(h, 0, std::chrono::seconds(120), static_cast<size_t>(documents) + 1, &got, &ended,
                          model->unit == QX_UNIT_QX900, model->link == Link::NetPod);
        ++runs;
        hung += !ended;
        const std::vector<std::string> m = QxManifestCodelines(manifest);
        hit.resize(std::max(hit.size(), m.size()));
        const QxRunAccount a =
            QxAccount(got, std::vector<std::string>(m.begin() + static_cast<long>(fed), m.end()),
                      std::vector<bool>(hit.begin() + static_cast<long>(fed), hit.end()));
        idle = m.size() == fed ? idle + 1 : 0;
        total.documents += a.documents;
        total.withImages += a.withImages;
        total.lost += a.lost;
        total.extra += a.extra;
        total.wrong += a.wrong;
        total.silent += a.silent;
        total.unnamed += a.unnamed;
        total.faultUnnamed += a.faultUnnamed;
        total.twice += a.twice;
        records += got.size();
        if (verbose) {
            // The run's replies, repeats folded: "0i x12 -2 ..." ("i": with images).
            std::string replies;
            for (size_t i = 0; i < got.size();) {
                size_t j = i;
                while (j < got.size() && got[j].reply == got[i].reply && got[j].images == got[i].images)
                    ++j;
                replies.append(" ").append(std::to_string(got[i].reply)).append(got[i].images ? "i" : "");
                if (j - i > 1)
                    replies.append("x").append(std::to_string(j - i));
                i = j;
            }
            std::fprintf(stderr, "run %d (start %d): fed %zu..%zu, %zu records%s%s; unnamed %zu + %zu\n", runs,
                         static_cast<int>(start), fed + 1, m.size(), got.size(), ended ? "" : " (not ended)",
                         replies.c_str(), a.unnamed, a.faultUnnamed);
        }
        fed = m.size();
    }
    QXDisconnect(h, nullptr);
    server.reset();
    std::remove(scenario.c_str());
    std::remove(manifest.c_str());
    if (kit != nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(kit, ec);
    }
    std::printf("%s: %d documents, %d faulted; %d runs (%d not ended); fed %zu; records %zu: %zu documents, %zu with "
                "images; lost %zu, beyond %zu, out of order %zu, without images or reply %zu; by identity: neighbours unnamed %zu, "
                "faulted unnamed %zu, named twice %zu; never fed %zu; failed reconnects %d\n",
                model->simulator, documents, faulted, runs, hung, fed, records, total.documents, total.withImages,
                total.lost, total.extra, total.wrong, total.silent, total.unnamed, total.faultUnnamed, total.twice,
                static_cast<size_t>(documents) - fed, reconnectFailures);
    // A document that jams in the feeder of a unit that reports the jam
    // before it takes the document (the QX900) is never fed: it counts as
    // left, not lost.  Any other document is fed.
    const bool sound = hung == 0 && reconnectFailures == 0 && total.lost == 0 && total.extra == 0 && total.wrong == 0 && total.silent == 0 &&
                       total.unnamed == 0 && total.twice == 0 &&
                       fed + static_cast<size_t>(jams) >= static_cast<size_t>(documents);
    return sound ? 0 : 1;
}

// NetPods that QX_SIMULATOR names ("NETPOD-QX31" ...): one loopback server
// each, from QX_SIMULATOR_NETPOD_PORT (4000 by default; 0 a free pair) on.
#include "SimNetPod.h"
#include "SimNetPodStart.h"
#include "SimScenario.h"

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace qxsim {
namespace {
// Never destroyed: the host's USB layer stops the simulator from its own
// exit-time destructor, which may run after this library's.
struct Pods {
    std::mutex lock;
    std::vector<std::unique_ptr<NetPodServer>> list;
};
Pods &ThePods() {
    static Pods *pods = new Pods;
    return *pods;
}

int EnvNumber(const char *name, int fallback) {
    const char *v = std::getenv(name);
    return v != nullptr && *v != 0 ? std::atoi(v) : fallback;
}
} // namespace

bool StartNetPodUnit(const std::string &model, std::string *error) {
    NetPodConfig c;
    c.model = model;
    std::lock_guard<std::mutex> hold(ThePods().lock);
    auto &pods = ThePods().list;
    const int base = EnvNumber("QX_SIMULATOR_NETPOD_PORT", 4000);
    // Each further NetPod takes the next pair of ports.
    c.port = base == 0 ? 0 : static_cast<uint16_t>(base + 2 * static_cast<int>(pods.size()));
    c.documents = EnvNumber("QX_SIMULATOR_DOCUMENTS", 10);
    // A scenario file is the feeder, each document with its faults, and the
    // badge a read answers at once (none: a read waits for a reset).
    std::string badge;
    if (const char *file = std::getenv("QX_SIMULATOR_SCENARIO"); file != nullptr && *file != 0) {
        Scenario scenario;
        std::string why;
        if (!scenarioFromEnvironment(scenario, why)) {
            if (error != nullptr)
                *error = why;
            return false;
        }
        c.feeder = scenario.documents;
        c.seed = scenario.seed;
        if (!scenario.badgeWait)
            badge = scenario.badge;
    }
    if (const char *m = std::getenv("QX_SIMULATOR_MANIFEST"))
        c.manifest = m;
    c.tls = MakeTlsIdentity({"127.0.0.1", "localhost"}, false);
    // The host trusts the NetPod through this CA file ([NetPod] CAFile).
    if (const char *ca = std::getenv("QX_SIMULATOR_NETPOD_CA"))
        std::ofstream(ca) << c.tls.caCertPem;
    auto pod = std::make_unique<NetPodServer>(c);
    if (!pod->start(error))
        return false;
    if (!badge.empty())
        pod->setBadge(badge);
    pods.push_back(std::move(pod));
    return true;
}

void StopNetPodUnits() {
    std::vector<std::unique_ptr<NetPodServer>> pods;
    {
        std::lock_guard<std::mutex> hold(ThePods().lock);
        pods.swap(ThePods().list);
    }
    pods.clear();
}

int NetPodUnitPort(int index) {
    std::lock_guard<std::mutex> hold(ThePods().lock);
    const auto &pods = ThePods().list;
    if (index < 0 || static_cast<size_t>(index) >= pods.size())
        return -1;
    return pods[static_cast<size_t>(index)]->port();
}

} // namespace qxsim

// NetPods that QX_SIMULATOR names ("NETPOD-QX31" ...): one loopback server
// each, from QX_SIMULATOR_NETPOD_PORT (4000 by default; 0 a free pair) on.
#include "SimNetPod.h"
#include "SimNetPodStart.h"

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace qxsim {
namespace {
std::mutex g_lock;
std::vector<std::unique_ptr<NetPodServer>> g_pods;

int EnvNumber(const char *name, int fallback) {
    const char *v = std::getenv(name);
    return v != nullptr && *v != 0 ? std::atoi(v) : fallback;
}
} // namespace

bool StartNetPodUnit(const std::string &model, std::string *error) {
    NetPodConfig c;
    c.model = model;
    std::lock_guard<std::mutex> hold(g_lock);
    const int base = EnvNumber("QX_SIMULATOR_NETPOD_PORT", 4000);
    // Each further NetPod takes the next pair of ports.
    c.port = base == 0 ? 0 : static_cast<uint16_t>(base + 2 * static_cast<int>(g_pods.size()));
    c.documents = EnvNumber("QX_SIMULATOR_DOCUMENTS", 10);
    if (const char *m = std::getenv("QX_SIMULATOR_MANIFEST"))
        c.manifest = m;
    c.tls = MakeTlsIdentity({"127.0.0.1", "localhost"}, false);
    // The host trusts the NetPod through this CA file ([NetPod] CAFile).
    if (const char *ca = std::getenv("QX_SIMULATOR_NETPOD_CA"))
        std::ofstream(ca) << c.tls.caCertPem;
    auto pod = std::make_unique<NetPodServer>(c);
    if (!pod->start(error))
        return false;
    g_pods.push_back(std::move(pod));
    return true;
}

void StopNetPodUnits() {
    std::vector<std::unique_ptr<NetPodServer>> pods;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        pods.swap(g_pods);
    }
    pods.clear();
}

int NetPodUnitPort(int index) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (index < 0 || static_cast<size_t>(index) >= g_pods.size())
        return -1;
    return g_pods[static_cast<size_t>(index)]->port();
}

} // namespace qxsim

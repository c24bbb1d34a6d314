// The simulator backend: libQxSim.so loaded by name beside QxApi, so a
// production host never carries it.
#include "QxSim.h"
#include "UsbBackend.h"
#include "UsbTrace.h"

namespace qxusb {
namespace {

// Reaches the simulator library through a table of function pointers, filled by load() and copied
// by value into the backend and into each connection. makeSimBackend() loads the table, starts the
// models and hands the table to SimBackend, which asks the library for its units afresh on each
// listing or open. Transfers then go straight from SimConnection to the library. Once load() has
// succeeded the module is not freed, so the copied pointers stay valid after the backend is gone.
struct SimApi {
    HMODULE module = nullptr;
    decltype(&QxSimStart) start = nullptr;
    decltype(&QxSimStop) stop = nullptr;
    decltype(&QxSimLastError) lastError = nullptr;
    decltype(&QxSimUnitCount) unitCount = nullptr;
    decltype(&QxSimGetUnitInfo) unitInfo = nullptr;
    decltype(&QxSimOpen) open = nullptr;
    decltype(&QxSimClose) close = nullptr;
    decltype(&QxSimWrite) write = nullptr;
    decltype(&QxSimRead) read = nullptr;
    decltype(&QxSimAbort) abort = nullptr;

    // The target type comes from the field, and so from the declaration in QxSim.h; a changed
    // signature there reaches the table without an edit here.
    template <typename F> bool bind(F &f, const char *name) {
        f = reinterpret_cast<F>(GetProcAddress(module, name));
        return f != nullptr;
    }
    bool load(const std::string &folder) {
        // A folder "/opt/sim" gives "/opt/sim/QxSim.dll"; an empty folder leaves the search to the
        // loader.
        std::string name = folder.empty() ? std::string("QxSim.dll") : folder + "/QxSim.dll";
        module = LoadLibraryA(name.c_str());
        if (!module) return false;
        // All or nothing: if one name is missing the library is unloaded again. Pointers bound
        // before that are then stale, so a table whose load() returned false must not be used.
        if (bind(start, "QxSimStart") && bind(stop, "QxSimStop") && bind(lastError, "QxSimLastError") &&
            bind(unitCount, "QxSimUnitCount") && bind(unitInfo, "QxSimGetUnitInfo") && bind(open, "QxSimOpen") &&
            bind(close, "QxSimClose") && bind(write, "QxSimWrite") && bind(read, "QxSimRead") &&
            bind(abort, "QxSimAbort"))
            return true;
        FreeLibrary(module);
        module = nullptr;
        return false;
    }
};

class SimConnection final : public Connection {
public:
    SimConnection(const SimApi &api, void *conn, std::vector<uint8_t> eps)
        : api_(api), conn_(conn), endpoints_(std::move(eps)) {}
    // The connection owns conn_ and closes it when the last shared_ptr goes.
    ~SimConnection() override { api_.close(conn_); }
    DWORD write(uint8_t ep, const uint8_t *data, DWORD length, DWORD *written) override {
        return api_.write(conn_, ep, data, length, written);
    }
    DWORD read(uint8_t ep, uint8_t *data, DWORD length, DWORD *got, DWORD timeoutMs) override {
        return api_.read(conn_, ep, data, length, got, timeoutMs);
    }
    void abort(uint8_t ep) override { api_.abort(conn_, ep); }
    const std::vector<uint8_t> &endpoints() const override { return endpoints_; }

private:
    SimApi api_;  // a copy: the connection may outlive its backend
    void *conn_;
    std::vector<uint8_t> endpoints_;
};

class SimBackend final : public Backend {
public:
    explicit SimBackend(SimApi api) : api_(api) {}
    ~SimBackend() override {
        api_.stop();
        // The library stays loaded: a connection of a late thread may still
        // point into it.
    }
    const char *name() const override { return "sim"; }
    std::vector<UnitDesc> units() override {
        std::vector<UnitDesc> out;
        for (INT i = 0, n = api_.unitCount(); i < n; ++i) {
            QxSimUnitInfo info{};
            // Absent units keep their index in the library, so they are skipped here rather than
            // ending the loop.
            if (api_.unitInfo(i, &info) != 0 || !info.present) continue;
            out.push_back(describe(info));
        }
        return out;
    }
    std::shared_ptr<Connection> open(const std::string &path, DWORD *error) override {
        for (INT i = 0, n = api_.unitCount(); i < n; ++i) {
            QxSimUnitInfo info{};
            // The path must be equal as a whole, so callers pass it exactly as units() reported
            // it, without a pipe suffix.
            if (api_.unitInfo(i, &info) != 0 || !info.present || path != info.path) continue;
            DWORD err = 0;
            void *conn = api_.open(info.path, &err);
            if (!conn) break;
            return std::make_shared<SimConnection>(api_, conn, describe(info).endpoints);
        }
        if (error) *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }

private:
    static UnitDesc describe(const QxSimUnitInfo &info) {
        UnitDesc d;
        d.path = info.path;
        d.vendorId = info.vendorId;
        d.productId = info.productId;
        d.kernelDriver = info.kernelDriver != 0;
        d.winUsb = info.winUsb != 0;
        d.commonClass = info.commonClass != 0;
        // Clamped to 0..8 before the copy: a count of -1 gives no endpoints, and 12 gives the
        // first eight.
        int n = info.endpointCount < 0 ? 0 : (info.endpointCount > 8 ? 8 : info.endpointCount);
        d.endpoints.assign(info.endpoints, info.endpoints + n);
        return d;
    }
    SimApi api_;
};

}  // namespace

std::unique_ptr<Backend> makeSimBackend(const std::string &models, const std::string &folder) {
    SimApi api;
    if (!api.load(folder)) {
        trace("USB - QxSim.dll not loaded, error %ld", static_cast<long>(GetLastError()));
        return nullptr;
    }
    INT n = api.start(models.c_str());
    // A failed start is only traced. The backend is still returned, so backend() keeps the
    // simulator instead of falling back to the null backend.
    if (n < 0) trace("USB - simulator: %s", api.lastError());
    return std::make_unique<SimBackend>(api);
}

}  // namespace qxusb

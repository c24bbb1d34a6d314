// The C interface of libQxSim.so: the units of the process and the
// connections the USB layer opens on them.
#include "QxSim.h"
#include "SimNetPodStart.h"
#include "SimQx170.h"
#include "SimQx120.h"
#include "SimQx120Ip.h"
#include "SimQx31.h"
#include "SimQx6xx.h"
#include "SimQx900.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace qxsim {
namespace {

// The state outlives static destruction: a host's own static objects (the
// USB layer's backend among them) may still stop the units at exit.
struct SimGlobals {
    // Guards lastError and the three unit lists, but not the manifest path.
    std::mutex mutex;
    std::vector<std::shared_ptr<Unit>> units;
    std::string lastError;
    // A lock of its own, and the one writeManifest takes, so a manifest line can be written while
    // an API call holds the other mutex.
    std::mutex manifestMutex;
    std::string manifestPath;
    // QX120 IP units: the one QX_SIMULATOR asks for, and those tests start.
    std::vector<std::shared_ptr<Qx120IpUnit>> ipUnits;
    // The index in this list is the id tests use. Entries stay after a stop, so an id never comes
    // to mean another unit.
    std::vector<std::shared_ptr<Qx120IpUnit>> testIpUnits;
};
SimGlobals &Globals() {
    // Allocated once and never deleted, which is what keeps the state valid during exit. The
    // initialisation of a function's static is thread-safe.
    static SimGlobals *globals = new SimGlobals();
    return *globals;
}
// These references bind to the one SimGlobals object, so the code below uses plain names without
// owning anything that is destroyed at exit.
std::mutex &g_mutex = Globals().mutex;
std::vector<std::shared_ptr<Unit>> &g_units = Globals().units;
std::string &g_lastError = Globals().lastError;
std::mutex &g_manifestMutex = Globals().manifestMutex;
std::string &g_manifestPath = Globals().manifestPath;
std::vector<std::shared_ptr<Qx120IpUnit>> &g_ipUnits = Globals().ipUnits;
std::vector<std::shared_ptr<Qx120IpUnit>> &g_testIpUnits = Globals().testIpUnits;

// What a handle from QxSimOpen points to. The shared pointer keeps the unit alive even after
// QxSimStop has dropped it from the list. The generation is the unit's value at opening and goes
// back with each write, read and abort, so that the unit can compare it with its current one.
struct Connection {
    std::shared_ptr<Unit> unit;
    uint32_t generation;
};

// Appends one line and closes the file again, so the line is handed to the system before the call
// returns. An empty path turns the manifest off, and a file that can't be opened is passed over
// silently.
void writeManifest(unsigned number, const std::string &codeline) {
    std::lock_guard<std::mutex> lock(g_manifestMutex);
    if (g_manifestPath.empty()) return;
    if (FILE *f = std::fopen(g_manifestPath.c_str(), "a")) {
        std::fprintf(f, "%u %s\n", number, codeline.c_str());
        std::fclose(f);
    }
}

std::string upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (auto &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Strips spaces and tabs at both ends: for "  qx31 " a is 2 and b is 5, so four characters remain.
// A blank or empty string gives an empty one.
std::string trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Returns a shared pointer and not a reference, so the caller can go on using the unit without the
// lock even if QxSimStop empties the list meanwhile. An index out of range gives null.
std::shared_ptr<Unit> unitAt(INT index) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (index < 0 || static_cast<size_t>(index) >= g_units.size()) return nullptr;
    return g_units[static_cast<size_t>(index)];
}

// Network units hold TLS sessions: they stop before the TLS library's own
// exit-time cleanup (registered at its first use, hence run after this), or
// what a session still holds when the host exits is never freed.
void stopNetworkUnitsAtExit() {
    StopNetPodUnits();
    // The list is swapped out under the lock and the units are stopped without it, so a slow stop
    // does not block other API calls.
    std::vector<std::shared_ptr<Qx120IpUnit>> ipUnits;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ipUnits.swap(g_ipUnits);
    }
    for (auto &u : ipUnits) u->stop();
}

}  // namespace
}  // namespace qxsim

using namespace qxsim;

extern "C" {

// Stops what runs, reads the scenario and manifest path from the environment, then builds the
// units named in the comma-separated list and starts them. A null list falls back to QX_SIMULATOR.
// The result is the number of USB units, or -1 when the scenario is bad or a NETPOD unit can't
// start; the reason is then in QxSimLastError.
QXSIM_API INT QxSimStart(const char *models) {
    // Must come before g_mutex is taken below, since QxSimStop locks it too and the mutex is not
    // recursive. It also empties the list, so indices start at 0 again.
    QxSimStop();
    if (!models) models = std::getenv("QX_SIMULATOR");
    Scenario scenario;
    std::string error;
    bool good = scenarioFromEnvironment(scenario, error);
    {
        // The path is read anew at each start, and this lock is released before g_mutex is taken,
        // so the two are not nested here.
        std::lock_guard<std::mutex> lock(g_manifestMutex);
        const char *m = std::getenv("QX_SIMULATOR_MANIFEST");
        g_manifestPath = m ? m : "";
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lastError = error;
    if (!good) return -1;
    std::string list = models ? models : "";
    bool network = false;
    size_t pos = 0;
    // With "QX31, qx170" the first round ends at comma 4 and the second, from 5, trims and raises
    // the rest to QX170. The <= lets an empty list or a trailing comma through as an empty name,
    // which matches nothing. An unknown name is skipped without an error.
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        std::string model = upper(trim(list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos)));
        // The index given to the unit equals its place in g_units, the one unitAt looks up.
        // Network units don't use up an index.
        int index = static_cast<int>(g_units.size());
        if (model == "QX31") g_units.push_back(std::make_shared<Qx31Unit>(index, scenario, writeManifest));
        if (model == "QX170") g_units.push_back(std::make_shared<Qx170Unit>(index, scenario, writeManifest));
        // QX600 is the QX640's older name.
        if (model == "QX640" || model == "QX600" || model == "QX650")
            g_units.push_back(std::make_shared<Qx6xxUnit>(index, model == "QX650", scenario, writeManifest));
        if (model == "QX120") g_units.push_back(std::make_shared<Qx120Unit>(index, scenario, writeManifest));
        if (model == "QX900") g_units.push_back(std::make_shared<Qx900Unit>(index, scenario, writeManifest));
        if (model == "QX120IP") {
            // A network unit: a server on loopback, no USB unit.
            const char *p = std::getenv("QX_SIMULATOR_IP_PORT");
            // Without the variable, or with an empty one, the port is 4000. Text without a leading
            // number becomes 0, which the range check below refuses.
            const long port = p && *p ? std::strtol(p, nullptr, 10) : 4000;
            auto ip = std::make_shared<Qx120IpUnit>(scenario, writeManifest);
            if (const char *ca = std::getenv("QX_SIMULATOR_IP_CA"); ca && *ca) ip->setCaPath(ca);
            std::string why;
            // Accepts ports 1 to 65534. A bad port or a failed listen is noted in g_lastError but
            // does not end the start: the other units in the list are still created. An empty
            // reason means that the range check failed before listen was called.
            if (port > 0 && port < 0xFFFF && ip->listen(static_cast<uint16_t>(port), why)) {
                g_ipUnits.push_back(ip);
                network = true;
            }
            else
                g_lastError = why.empty() ? "QX120IP: bad QX_SIMULATOR_IP_PORT" : why;
        }
        if (model.rfind("NETPOD-", 0) == 0) {
            // The name after the seven characters of "NETPOD-" goes on in upper case. Unlike a
            // QX120IP, a unit that fails here ends the whole start with -1.
            if (!StartNetPodUnit(model.substr(7), &g_lastError)) return -1;
            network = true;
        }
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    // The USB units start after the whole list has been read, so a start that gives up earlier has
    // none of them running.
    for (auto &u : g_units) u->start();
    if (network) {
        // Exit handlers can't be removed, so the handler is registered once per process however
        // often the simulator is restarted. It comes after the network units are set up because
        // handlers run in reverse order of registration.
        static std::once_flag registered;
        std::call_once(registered, [] { std::atexit(stopNetworkUnitsAtExit); });
    }
    return static_cast<INT>(g_units.size());
}

// Stops the USB units and the network units of the list, and does no harm when none exist. Units
// started by QxSimQx120IpStart are left running; they have their own stop call.
QXSIM_API void QxSimStop(void) {
    StopNetPodUnits();
    std::vector<std::shared_ptr<Unit>> units;
    std::vector<std::shared_ptr<Qx120IpUnit>> ipUnits;
    {
        // Both lists are emptied under the lock before any unit stops, so from here on no new
        // connection can find a unit that is about to stop.
        std::lock_guard<std::mutex> lock(g_mutex);
        units.swap(g_units);
        ipUnits.swap(g_ipUnits);
    }
    for (auto &u : units) u->stop();
    for (auto &u : ipUnits) u->stop();
}

QXSIM_API INT QxSimNetPodPort(INT index) { return NetPodUnitPort(index); }

// The pointer leads into the shared string and holds until the text next changes, for example at
// the next QxSimStart. A caller that needs it longer must copy it.
QXSIM_API const char *QxSimLastError(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lastError.c_str();
}

QXSIM_API INT QxSimUnitCount(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<INT>(g_units.size());
}

// Fills the caller's structure from the unit's identity and its present state. An unknown index or
// a null structure gives -1.
QXSIM_API INT QxSimGetUnitInfo(INT index, QxSimUnitInfo *info) {
    auto u = unitAt(index);
    if (!u || !info) return -1;
    // Clears the endpoint slots that the copy below does not fill.
    std::memset(info, 0, sizeof *info);
    const auto &id = u->identity();
    std::snprintf(info->path, sizeof info->path, "%s", u->path().c_str());
    std::snprintf(info->model, sizeof info->model, "%s", id.model.c_str());
    info->vendorId = 0x7D3A;
    info->productId = id.productId;
    info->present = u->present() ? 1 : 0;
    info->kernelDriver = id.kernelDriver ? 1 : 0;
    info->winUsb = id.winUsb ? 1 : 0;
    // At most 8 endpoints are taken, and the copy uses the reduced count, so a unit with more
    // can't write past the array.
    info->endpointCount = static_cast<INT>(std::min<size_t>(id.endpoints.size(), 8));
    std::copy_n(id.endpoints.begin(), info->endpointCount, info->endpoints);
    info->generation = u->generation();
    info->commonClass = id.commonClass ? 1 : 0;
    return 0;
}

// Finds a unit by its path, provided it is plugged in, and returns a new Connection that the
// caller must hand to QxSimClose. A null or unknown path, like an unplugged unit, gives null and
// ERROR_FILE_NOT_FOUND.
QXSIM_API void *QxSimOpen(const char *path, DWORD *error) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto &u : g_units)
        if (path && u->path() == path && u->present())
            return new (std::nothrow) qxsim::Connection{u, u->generation()};
    if (error) *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
}

// Ends the connection's share in the unit. A null handle does nothing.
QXSIM_API void QxSimClose(void *connection) { delete static_cast<qxsim::Connection *>(connection); }

// Works without g_mutex, as the connection itself holds the unit, so a transfer on one unit does
// not block calls for another. Null data is accepted for a length of 0.
QXSIM_API DWORD QxSimWrite(void *connection, BYTE endpoint, const void *data, DWORD length, DWORD *written) {
    auto *c = static_cast<qxsim::Connection *>(connection);
    if (!c || (!data && length)) return ERROR_INVALID_PARAMETER;
    return c->unit->write(c->generation, endpoint, static_cast<const uint8_t *>(data), length, written);
}

QXSIM_API DWORD QxSimRead(void *connection, BYTE endpoint, void *data, DWORD length, DWORD *read, DWORD timeout) {
    auto *c = static_cast<qxsim::Connection *>(connection);
    // Takes the count when the caller passes no place for it. The count is then cleared before the
    // arguments are checked, so a refused read reports 0 bytes.
    DWORD dummy = 0;
    if (!read) read = &dummy;
    *read = 0;
    if (!c || (!data && length)) return ERROR_INVALID_PARAMETER;
    return c->unit->read(c->generation, endpoint, static_cast<uint8_t *>(data), length, read, timeout);
}

QXSIM_API DWORD QxSimAbort(void *connection, BYTE endpoint) {
    auto *c = static_cast<qxsim::Connection *>(connection);
    if (!c) return ERROR_INVALID_PARAMETER;
    c->unit->abort(c->generation, endpoint);
    return 0;
}

// The unit stays in the list while unplugged, so its index remains valid for QxSimReplug;
// QxSimOpen skips it as long as it reports itself absent.
QXSIM_API INT QxSimUnplug(INT index) {
    auto u = unitAt(index);
    if (!u) return -1;
    u->unplug();
    return 0;
}

QXSIM_API INT QxSimReplug(INT index) {
    auto u = unitAt(index);
    if (!u) return -1;
    u->replug();
    return 0;
}

// Turns the caller's planes and code line into a DocumentSpec and hands it to whichever of the
// four unit classes the index names. Any other unit, a null document, 0 lines or more than 20000
// gives -1, and nothing is queued.
QXSIM_API INT QxSimPushDocument(INT index, const QxSimDocumentImage *document) {
    auto unit = unitAt(index);
    auto u = std::dynamic_pointer_cast<Qx31Unit>(unit);
    auto u170 = std::dynamic_pointer_cast<Qx170Unit>(unit);
    auto u6 = std::dynamic_pointer_cast<Qx6xxUnit>(unit);
    auto u900 = std::dynamic_pointer_cast<Qx900Unit>(unit);
    if ((!u && !u170 && !u6 && !u900) || !document || document->lines == 0 || document->lines > 20000) return -1;
    DocumentSpec spec;
    auto px = std::make_shared<DocumentSpec::Pixels>();
    px->lines = static_cast<int>(document->lines);
    // Bytes in one grey plane. A colour plane has three times as many, and the caller's buffers
    // must be at least that long.
    size_t n = static_cast<size_t>(document->lines) * kLinePixels;
    // The pixels are copied, so the caller may free its buffers on return. A null plane becomes an
    // empty vector.
    auto copy = [](const BYTE *src, size_t count) {
        return src ? std::vector<uint8_t>(src, src + count) : std::vector<uint8_t>();
    };
    px->front = copy(document->front, n);
    px->rear = copy(document->rear, n);
    px->ultraviolet = copy(document->ultraviolet, n);
    px->frontColour = copy(document->frontColour, 3 * n);
    px->rearColour = copy(document->rearColour, 3 * n);
    spec.pixels = px;
    spec.font = document->cmc7 ? qxmicr::MicrFont::CMC7 : qxmicr::MicrFont::E13B;
    if (document->codeline) {
        spec.codeline = document->codeline;
        spec.codelineGiven = true;
        // The check depends on the font chosen above: "12:" passes for E13B and is refused for
        // CMC7.
        if (!qxmicr::IsValidCodeline(spec.font, spec.codeline)) return -1;
    } else {
        spec.codelineGiven = true;  // no codeline: no signal
    }
    if (u170)
        u170->pushFront(std::move(spec));
    else if (u6)
        u6->pushFront(std::move(spec));
    else if (u900)
        u900->pushFront(std::move(spec));
    else
        u->pushFront(std::move(spec));
    return 0;
}

// Asks the unit for its count through the class it has; a unit of none of these three classes
// gives -1, which can't be mistaken for an empty feeder.
QXSIM_API INT QxSimFeederCount(INT index) {
    auto unit = unitAt(index);
    if (auto u170 = std::dynamic_pointer_cast<Qx170Unit>(unit)) return u170->feederCount();
    if (auto u6 = std::dynamic_pointer_cast<Qx6xxUnit>(unit)) return u6->feederCount();
    auto u = std::dynamic_pointer_cast<Qx31Unit>(unit);
    return u ? u->feederCount() : -1;
}

QXSIM_API INT QxSimGetDoubleFeed(INT index, QxSimDoubleFeed *setting) {
    auto u = std::dynamic_pointer_cast<Qx31Unit>(unitAt(index));
    if (!u || setting == nullptr) return -1;
    // One copy is taken, so the four values written out belong to the same setting.
    const Qx31Unit::DoubleFeed d = u->doubleFeed();
    setting->type = d.type;
    setting->sensitivity = d.sensitivity;
    setting->docMin = d.docMin;
    setting->docMax = d.docMax;
    return 0;
}

// Copies one plane of the last scan of a side: 0 is grey, 1 red, 2 green, 4 blue and 8
// ultraviolet. The result is the full size of the plane even when the buffer is smaller or null,
// so a first call with no buffer tells how much to allocate.
QXSIM_API INT QxSimQx6xxPlane(INT index, INT rear, INT plane, BYTE *buffer, DWORD size, INT *lines, INT *pixels) {
    auto u = std::dynamic_pointer_cast<Qx6xxUnit>(unitAt(index));
    if (!u) return -1;
    // The chosen plane pointer leads into this local object, which therefore has to live until the
    // copy is done.
    Qx6xxScan s = u->lastScan(rear != 0);
    const std::vector<uint8_t> *p = plane == 0   ? &s.seenGrey
                                    : plane == 4 ? &s.seenBlue
                                    : plane == 2 ? &s.seenGreen
                                    : plane == 1 ? &s.seenRed
                                    : plane == 8 ? &s.seenUv
                                                 : nullptr;
    if (!p) return -1;
    if (lines) *lines = s.lines;
    if (pixels) *pixels = s.pixels;
    if (buffer) std::memcpy(buffer, p->data(), std::min<size_t>(size, p->size()));
    return static_cast<INT>(p->size());
}

QXSIM_API INT QxSimQx900PocketFull(INT index, INT pocket, INT full) {
    auto u = std::dynamic_pointer_cast<Qx900Unit>(unitAt(index));
    // Pockets are numbered from 1 to 21, not from 0.
    if (!u || pocket < 1 || pocket > 21) return -1;
    u->setPocketFull(pocket, full != 0);
    return 0;
}

// Writes as many records as fit in count and returns how many exist, so a null array just asks for
// the number.
QXSIM_API INT QxSimQx900Sorted(INT index, QxSimQx900Sort *records, INT count) {
    auto u = std::dynamic_pointer_cast<Qx900Unit>(unitAt(index));
    if (!u) return -1;
    const std::vector<Qx900Sorted> all = u->sorted();
    for (size_t i = 0; records && i < all.size() && i < static_cast<size_t>(count); ++i) {
        records[i].document = static_cast<INT>(all[i].document);
        records[i].pocket = all[i].pocket;
        records[i].sortBlock = all[i].sortBlock ? 1 : 0;
        std::snprintf(records[i].text, sizeof records[i].text, "%s", all[i].text.c_str());
    }
    return static_cast<INT>(all.size());
}

// ---- QX120 IP units started by tests -----------------------------------------------------------------------------

static std::shared_ptr<Qx120IpUnit> ipUnitAt(INT id) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Ids count the test units alone and have nothing to do with the indices of unitAt.
    if (id < 0 || static_cast<size_t>(id) >= g_testIpUnits.size()) return nullptr;
    return g_testIpUnits[static_cast<size_t>(id)];
}

// Starts one server beside those of QxSimStart and returns its id, or -1 with the reason in
// QxSimLastError. A null scenario is read from the environment. Port 0 is let through here, and
// portOut receives the port the unit reports after listening.
QXSIM_API INT QxSimQx120IpStart(INT port, const char *scenario, INT certificate, INT *portOut) {
    Scenario sc;
    std::string error;
    const bool good = scenario ? parseScenario(scenario, sc, error) : scenarioFromEnvironment(sc, error);
    if (!good || port < 0 || port >= 0xFFFF) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lastError = good ? "QX120IP: bad port" : error;
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(g_manifestMutex);
        const char *m = std::getenv("QX_SIMULATOR_MANIFEST");
        g_manifestPath = m ? m : "";
    }
    // 1 asks for a self-signed certificate and 2 for one with the wrong host; every other value
    // gives the good one.
    const Qx120IpCert cert = certificate == 1 ? Qx120IpCert::SelfSigned
                             : certificate == 2 ? Qx120IpCert::WrongHost
                                                : Qx120IpCert::Good;
    auto u = std::make_shared<Qx120IpUnit>(sc, writeManifest, cert);
    // Listening comes before the unit enters the list, so a failure uses up no id.
    if (!u->listen(static_cast<uint16_t>(port), error)) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lastError = error;
        return -1;
    }
    if (portOut) *portOut = u->port();
    // The id is worked out under the same lock as the insertion, so two starts at once can't get
    // the same one.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_testIpUnits.push_back(u);
    return static_cast<INT>(g_testIpUnits.size() - 1);
}

// The unit stays in the list, so its id still answers the queries below.
QXSIM_API void QxSimQx120IpStop(INT id) {
    if (auto u = ipUnitAt(id)) u->stop();
}

// Writes the path, cut to fit and always terminated, and returns -1 when it was cut. The size must
// include the terminator: a path of 9 characters needs 10.
QXSIM_API INT QxSimQx120IpCaFile(INT id, char *path, DWORD size) {
    auto u = ipUnitAt(id);
    if (!u || !path || size == 0) return -1;
    std::snprintf(path, size, "%s", u->caFile().c_str());
    return u->caFile().size() < size ? 0 : -1;
}

// Copies up to size bytes of block n and returns the block's full length, so a null buffer asks
// for the length. An n beyond the last block gives -1.
QXSIM_API INT QxSimQx120IpBlock(INT id, INT n, BYTE *buffer, DWORD size) {
    auto u = ipUnitAt(id);
    if (!u) return -1;
    const auto all = u->blocks();
    if (n < 0 || static_cast<size_t>(n) >= all.size()) return -1;
    const auto &b = all[static_cast<size_t>(n)];
    if (buffer) std::memcpy(buffer, b.data(), std::min<size_t>(size, b.size()));
    return static_cast<INT>(b.size());
}

// Longer text is cut to size - 1 characters and still counts as success, unlike the path in
// QxSimQx120IpCaFile.
QXSIM_API INT QxSimQx120IpPreamble(INT id, INT n, char *text, DWORD size) {
    auto u = ipUnitAt(id);
    if (!u || !text || size == 0) return -1;
    const auto all = u->preambles();
    if (n < 0 || static_cast<size_t>(n) >= all.size()) return -1;
    std::snprintf(text, size, "%s", all[static_cast<size_t>(n)].c_str());
    return 0;
}

QXSIM_API INT QxSimQx120IpImage(INT id, char side, BYTE *buffer, DWORD size) {
    auto u = ipUnitAt(id);
    if (!u) return -1;
    const auto b = u->lastImage(side);
    if (buffer) std::memcpy(buffer, b.data(), std::min<size_t>(size, b.size()));
    return static_cast<INT>(b.size());
}

QXSIM_API INT QxSimQx120IpWaiting(INT id) {
    auto u = ipUnitAt(id);
    return u ? u->waiting() : -1;
}

}  // extern "C"

// Returns the whole length of the payload while copying no more than size bytes, so a larger
// result tells the caller that the buffer was too short.
QXSIM_API INT QxSimQx31LastSetWindow(INT index, BYTE *buffer, DWORD size) {
    auto u = std::dynamic_pointer_cast<Qx31Unit>(unitAt(index));
    if (!u) return -1;
    const std::vector<uint8_t> payload = u->lastSetWindow();
    if (buffer != nullptr) std::copy_n(payload.begin(), std::min<size_t>(payload.size(), size), buffer);
    return static_cast<INT>(payload.size());
}

#include "SimSampleDocs.h"

// Loads a numbered sample in its QX170 or QX31 form and passes it on as if a caller had supplied
// the pixels. An index with no unit takes the QX31 form and is then refused by QxSimPushDocument.
QXSIM_API INT QxSimPushSampleDocument(INT index, INT number) {
    const bool qx170 = std::dynamic_pointer_cast<Qx170Unit>(unitAt(index)) != nullptr;
    SampleDocument doc;
    if (!sampleDocument(number, qx170 ? 170 : 31, &doc)) return -1;
    // Zeroed, so the code line stays null and the document carries no magnetic signal. The plane
    // pointers borrow from doc, which must outlive the push.
    QxSimDocumentImage image{};
    image.lines = static_cast<DWORD>(doc.lines);
    image.front = doc.front.data();
    image.rear = doc.rear.data();
    // A plane the sample lacks is passed as null, which the push reads as absent.
    image.ultraviolet = doc.ultraviolet.empty() ? nullptr : doc.ultraviolet.data();
    image.frontColour = doc.frontColour.empty() ? nullptr : doc.frontColour.data();
    image.rearColour = doc.rearColour.empty() ? nullptr : doc.rearColour.data();
    return QxSimPushDocument(index, &image);
}

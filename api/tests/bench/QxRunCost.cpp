// What a run costs the kit per document, on every simulated model: a run
// of N documents (200 by default) through the kit's exports, each
// document's two images saved by the kit as JPEG files and handed out, and
// the same images written by libjpeg-turbo alone in the same run at the
// same quality.  The kit's CPU is the process's less the simulator's
// threads (named "sim-...") and less the reference's own encoding; the
// shared QX170's server process counts the same way.  Page faults are the
// kit's minor and major ones, counted alike; context switches its voluntary
// and forced ones (a server's threads gone before the end are not counted).
//
//   qx_run_cost [MODEL ...] [--documents N] [--keep DIR]
//       MODEL: QX31, QX120, QX120IP, QX170, QX170SHARED, QX640, QX650, QX900, NETPOD-QX31; none: all of them.
//       --keep DIR: the kit's files go to DIR/MODEL/ instead of being removed, to compare two trees' output.
//
// Each model runs in a child of its own (a fresh kit and simulator); the
// table is printed at the end.  Files go to a private folder on /dev/shm
// that is removed after each model.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchJpeg.h"
#include "QxApi.h"
#include "QxApiQx900.h"
#include "QxFreePort.h"
#include "QxKitFolder.h"
#include "QxSimServerStart.h"
#include "QxWin.h"

namespace {

enum class Link { Usb, Ip, NetPod, Shared };
struct Model {
    const char *name;       // on the command line and in the table
    const char *simulator;  // QX_SIMULATOR
    SHORT unit;
    Link link = Link::Usb;
    SHORT clearBlack = 2;   // a host's usual run: borders cut, document straightened
};
const Model kModels[] = {{"QX31", "QX31", QX_UNIT_QX31},
                         {"QX120", "QX120", QX_UNIT_QX120},
                         {"QX120IP", "QX120IP", QX_UNIT_QX120_IP, Link::Ip, 1},  // cut only: its run has no deskew
                         {"QX170", "QX170", QX_UNIT_QX170},
                         {"QX170SHARED", "QX170", QX_UNIT_QX170_SHARED, Link::Shared},
                         {"QX640", "QX640", QX_UNIT_QX640},
                         {"QX650", "QX650", QX_UNIT_QX650},
                         {"QX900", "QX900", QX_UNIT_QX900},
                         {"NETPOD-QX31", "NETPOD-QX31", QX_UNIT_QX31_NETPOD, Link::NetPod}};

constexpr int32_t kKitQuality = 60;   // the kit's scale: 2 best .. 255
constexpr SHORT kGrey200 = 5;         // 256 greys, 200 dpi

// ---- CPU and faults by thread ----------------------------------------------------------

struct Use {
    double cpuMs = 0;
    long faults = 0;
    long switches = 0;
    Use &operator+=(const Use &o) {
        cpuMs += o.cpuMs;
        faults += o.faults;
        switches += o.switches;
        return *this;
    }
    Use operator-(const Use &o) const { return {cpuMs - o.cpuMs, faults - o.faults, switches - o.switches}; }
};

// A thread's name, CPU and faults from its stat line ("pid (comm) S ...").
bool ReadStat(const std::string &path, std::string *name, Use *use) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line))
        return false;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return false;
    *name = line.substr(open + 1, close - open - 1);
    std::vector<std::string> f;
    std::string field;
    for (size_t i = close + 2; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == ' ') {
            f.push_back(field);
            field.clear();
        } else {
            field += line[i];
        }
    }
    // fields after the name, from 3 (state): 10 minflt, 12 majflt, 14 utime, 15 stime
    if (f.size() < 13)
        return false;
    const double tick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    use->faults = std::atol(f[7].c_str()) + std::atol(f[9].c_str());
    use->cpuMs = (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) * tick;
    return true;
}

// A thread's time on the CPU to the nanosecond where the kernel keeps it.
bool ReadSchedMs(const std::string &path, double *ms) {
    std::ifstream in(path);
    double ns = 0;
    if (!(in >> ns))
        return false;
    *ms = ns / 1e6;
    return true;
}

// A thread's context switches from its status file, voluntary and forced.
long ReadSwitches(const std::string &path) {
    std::ifstream in(path);
    long sum = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find("ctxt_switches:") != std::string::npos)
            sum += std::atol(line.c_str() + line.find(':') + 1);
    return sum;
}

// The threads of a process whose names start with `prefix` now, by id.
std::map<long, Use> Threads(pid_t pid, const char *prefix) {
    std::map<long, Use> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return out;
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string name;
        Use u;
        const std::string task = dir + "/" + e->d_name;
        if (!ReadStat(task + "/stat", &name, &u) || name.rfind(prefix, 0) != 0)
            continue;
        ReadSchedMs(task + "/schedstat", &u.cpuMs);
        u.switches = ReadSwitches(task + "/status");
        out[std::atol(e->d_name)] = u;
    }
    closedir(d);
    return out;
}

// What the simulator's threads did between two looks (a thread born in
// between counts from nothing).
Use SimSince(const std::map<long, Use> &before, const std::map<long, Use> &now) {
    Use sum;
    for (const auto &[tid, u] : now) {
        const auto it = before.find(tid);
        sum += it == before.end() ? u : u - it->second;
    }
    return sum;
}

// The whole process, threads gone included.
Use ProcessUse(pid_t pid) {
    if (pid == getpid()) {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        rusage r{};
        getrusage(RUSAGE_SELF, &r);
        return {t.tv_sec * 1e3 + t.tv_nsec / 1e6, r.ru_minflt + r.ru_majflt, r.ru_nvcsw + r.ru_nivcsw};
    }
    std::string name;
    Use u;
    ReadStat("/proc/" + std::to_string(pid) + "/stat", &name, &u);
    // another process's switches: its threads' now
    for (const auto &[tid, t] : Threads(pid, ""))
        u.switches += t.switches;
    return u;
}

Use ThreadUse() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    rusage r{};
    getrusage(RUSAGE_THREAD, &r);
    return {t.tv_sec * 1e3 + t.tv_nsec / 1e6, r.ru_minflt + r.ru_majflt, r.ru_nvcsw + r.ru_nivcsw};
}

// A process's kit and simulator use from a starting look on.  The
// simulator's threads are looked at during the run too, by a thread of the
// bench's own (its use taken out): one that ends (a network unit's feeder)
// keeps what it was last seen using.
class Meter {
public:
    explicit Meter(pid_t pid) : pid_(pid), process_(ProcessUse(pid)), sim_(Threads(pid, "sim-")), seen_(sim_) {}
    void Look() {
        const std::map<long, Use> now = Threads(pid_, "sim-");
        std::lock_guard<std::mutex> hold(lock_);
        for (const auto &[tid, u] : now)
            seen_[tid] = u;
    }
    // Kit use and simulator use since the start.
    void Read(Use *kit, Use *sim) {
        Look();
        std::lock_guard<std::mutex> hold(lock_);
        *sim = SimSince(sim_, seen_);
        *kit = ProcessUse(pid_) - process_ - *sim;
    }

private:
    pid_t pid_;
    Use process_;
    std::map<long, Use> sim_;
    std::mutex lock_;
    std::map<long, Use> seen_;
};

// Looks at the meters every few milliseconds while it lives.
class Looker {
public:
    explicit Looker(std::vector<Meter *> meters)
        : thread_([this, meters] {
              std::unique_lock<std::mutex> hold(lock_);
              while (!stop_) {
                  hold.unlock();
                  for (Meter *m : meters)
                      m->Look();
                  hold.lock();
                  wake_.wait_for(hold, std::chrono::milliseconds(3));
              }
              own_ = ThreadUse();
          }) {}
    ~Looker() {
        Use ignored;
        Stop(&ignored);
    }
    Looker(const Looker &) = delete;
    Looker &operator=(const Looker &) = delete;
    // What the looking cost, once stopped.
    void Stop(Use *own) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
        *own = own_;
    }

private:
    Use own_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// ---- the reference ---------------------------------------------------------------

// libjpeg-turbo alone writing an 8-bit grey or 24-bit DIB as the kit's
// files hold it; false for another depth.
bool LibjpegFile(HANDLE dib, const std::string &path) {
    const auto *h = static_cast<const BITMAPINFOHEADER *>(GlobalLock(dib));
    const int bits = h->biBitCount, height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    const size_t stride = ((static_cast<size_t>(h->biWidth) * bits + 31) / 32) * 4;
    const uint8_t *pixels = reinterpret_cast<const uint8_t *>(h) + h->biSize + (bits == 8 ? 256 * sizeof(RGBQUAD) : 0);
    const bool ok = (bits == 8 || bits == 24) &&
                    BenchWriteJpegDibRows(pixels, h->biWidth, height, stride, bits, h->biHeight < 0, path.c_str());
    GlobalUnlock(dib);
    return ok;
}

// ---- the sharing server ------------------------------------------------------------

// QxSharingServer, its unit a simulated QX170 of `documents`.
struct SharingServer : QxSimSharingServer {
    SharingServer(const std::string &bin, int documents)
        : QxSimSharingServer(bin, {{"QX_SIMULATOR_DOCUMENTS", std::to_string(documents)}}) {}
};

// ---- one model's run ---------------------------------------------------------------

struct Row {
    int documents = 0;
    Use kit, sim, serverKit;
    double libjpegMs = 0;
};

// Every QX900 document to pocket 1.
void PocketOne(infoCodeline *r) { r->Sorter = 1; }

QX_Reply StartRun(const Model &m, SHORT h, int documents, const std::string &dir) {
    const SHORT n = static_cast<SHORT>(documents);
    if (m.unit == QX_UNIT_QX900)
        return QX900AutoDocHandle(h, nullptr, 0, 1, 'X', kGrey200, kGrey200, m.clearBlack, n, QX_SAVEIMAGE_BOTH,
                                  dir.c_str(), "Doc", 0, 0, 0, 0, 0, 0, QX_FILEFORMAT_JPEG, kKitQuality, 0, 0, 0,
                                  reinterpret_cast<void *>(PocketOne), nullptr, nullptr, 0, 0, 0);
    return QXAutoDocHandle(h, nullptr, 0, 0, 1, kGrey200, 0, 1, n, m.clearBlack, 'X', 0, QX_SAVEIMAGE_BOTH, dir.c_str(),
                           "Doc", 0, 0, 0, 0, 0, 0, QX_FILEFORMAT_JPEG, kKitQuality, 0, 0, 'G', 0, nullptr, nullptr,
                           nullptr);
}

// The run taken to its end; each document's images written again by
// libjpeg-turbo, its time and faults kept apart.  False when the run did
// not start.
bool TakeRun(const Model &m, SHORT h, int documents, const std::string &dir, Row *row, Use *reference,
             const char *keep) {
    if (QX_Reply r = StartRun(m, h, documents, dir); r != 0) {
        std::fprintf(stderr, "%s: run start %d\n", m.name, static_cast<int>(r));
        return false;
    }
    const std::string front = dir + "/ref_FF.JPG", rear = dir + "/ref_BB.JPG";
    for (int taken = 0; taken < documents + 8; ++taken) {
        HANDLE f = nullptr, b = nullptr;
        int32_t nr = 0;
        char names[2][260] = {};
        const QX_Reply r = QXGetDocData(h, nullptr, &nr, names[0], names[1], nullptr, nullptr, &f, &b, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        const bool images = f != nullptr && b != nullptr;
        if (images) {
            const Use before = ThreadUse();
            LibjpegFile(f, front);
            LibjpegFile(b, rear);
            *reference += ThreadUse() - before;
            ++row->documents;
        }
        QXFreeImage(nullptr, &f);
        QXFreeImage(nullptr, &b);
        // the kit's files too: a folder of 200 documents' files on /dev/shm is not wanted
        for (const char *name : names) {
            const std::string kept = keep ? std::string(keep) + "/" + std::filesystem::path(name).filename().string() : "";
            // a keep folder on another file system takes a copy, not a rename
            std::error_code ignored;
            if (keep && std::rename(name, kept.c_str()) != 0)
                std::filesystem::copy_file(name, kept, std::filesystem::copy_options::overwrite_existing, ignored);
            std::remove(name);
        }
        if (r != 0 && !images) {
            if (row->documents < documents)
                std::fprintf(stderr, "%s: the run ended after %d documents: %d\n", m.name, row->documents,
                             static_cast<int>(r));
            break;
        }
    }
    std::remove(front.c_str());
    std::remove(rear.c_str());
    return true;
}

// One model in this process; prints its row as "row NAME docs kitMs libjpegMs faults simMs serverMs switches".
int RunModel(const Model &m, int documents) {
    char pattern[] = "/dev/shm/qx_run_cost.XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 3;
    const std::string dir = pattern;
    std::filesystem::create_directories(dir + "/locks");
    setenv("QX_LOCK_DIR", (dir + "/locks").c_str(), 1);
    setenv("QX_SIMULATOR", m.simulator, 1);
    setenv("QX_SIMULATOR_DOCUMENTS", std::to_string(documents).c_str(), 1);
    unsetenv("QX_SIMULATOR_SCENARIO");
    unsetenv("QX_SIMULATOR_MANIFEST");
    const char *kit = std::getenv("QX_COST_KIT");
    const int port = QxFreePortPair();
    if (m.link == Link::Ip || m.link == Link::NetPod) {
        const bool ip = m.link == Link::Ip;
        setenv(ip ? "QX_SIMULATOR_IP_PORT" : "QX_SIMULATOR_NETPOD_PORT", std::to_string(port).c_str(), 1);
        setenv(ip ? "QX_SIMULATOR_IP_CA" : "QX_SIMULATOR_NETPOD_CA", (std::string(kit) + "/ca.pem").c_str(), 1);
    }
    // the shared unit's server, started by the parent (the settings name it)
    const char *server = std::getenv("QX_COST_SERVER");
    if (m.link == Link::Shared)
        unsetenv("QX_SIMULATOR");
    SHORT h = -1;
    if (m.link == Link::NetPod && QXSetIPAddress(m.unit, "127.0.0.1", static_cast<uint16_t>(port)) != 0)
        return 4;
    const QX_Reply connected = m.link == Link::Ip ? QXConnectWithIPAddress(nullptr, nullptr, m.unit, "127.0.0.1",
                                                                           static_cast<uint16_t>(port), &h)
                                                  : QXConnect(nullptr, nullptr, m.unit, &h);
    if (connected != 0) {
        std::fprintf(stderr, "%s: QXConnect %d\n", m.name, static_cast<int>(connected));
        return 4;
    }
    Row row;
    Use reference;
    Meter self(getpid());
    std::unique_ptr<Meter> serverMeter = server ? std::make_unique<Meter>(std::atoi(server)) : nullptr;
    std::vector<Meter *> meters = {&self};
    if (serverMeter)
        meters.push_back(serverMeter.get());
    Looker looker(meters);
    const char *keep = std::getenv("QX_COST_KEEP");
    if (keep != nullptr)
        std::filesystem::create_directories(keep);
    const bool ran = TakeRun(m, h, documents, dir, &row, &reference, keep);
    Use looking;
    looker.Stop(&looking);
    self.Read(&row.kit, &row.sim);
    row.kit = row.kit - reference - looking;
    if (serverMeter) {
        Use serverSim;
        serverMeter->Read(&row.serverKit, &serverSim);
        row.sim += serverSim;
    }
    QXDisconnect(h, nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!ran || row.documents == 0)
        return 5;
    std::printf("row %s %d %.3f %.3f %ld %.3f %.3f %ld\n", m.name, row.documents, row.kit.cpuMs + row.serverKit.cpuMs,
                reference.cpuMs, row.kit.faults + row.serverKit.faults, row.sim.cpuMs, row.serverKit.cpuMs,
                row.kit.switches + row.serverKit.switches);
    return 0;
}

// ---- the table ---------------------------------------------------------------------

// One model in a child of its own (a network model's child loads the kit
// from a folder of its own, whose settings the run needs); its row parsed.
bool ChildRow(const char *self, const Model &m, int documents, const std::string &bin, std::string *line) {
    const std::string kit = "/dev/shm/qx_run_cost_kit_" + std::to_string(getpid());
    const bool ownKit = m.link != Link::Usb;
    if (ownKit && !MakeKitFolder(kit, bin))
        return false;
    std::unique_ptr<SharingServer> server;
    if (m.link == Link::Shared) {
        server = std::make_unique<SharingServer>(bin, documents);
        if (server->address().empty())
            return false;
        std::ofstream(kit + "/QxApi.ini", std::ios::app) << "[QxSharing]\nPC_IPAddress=" << server->address() << "\n";
    }
    int out[2];
    if (pipe(out) != 0)
        return false;
    const std::string docs = std::to_string(documents);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        if (ownKit) {
            setenv("QX_COST_KIT", kit.c_str(), 1);
            setenv("LD_LIBRARY_PATH", kit.c_str(), 1);
        }
        if (server)
            setenv("QX_COST_SERVER", std::to_string(server->pid()).c_str(), 1);
        execl("/proc/self/exe", self, "--child", m.name, "--documents", docs.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::error_code ec;
    if (ownKit)
        std::filesystem::remove_all(kit, ec);
    const size_t at = text.find("row ");
    if (at == std::string::npos)
        return false;
    *line = text.substr(at, text.find('\n', at) - at);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void PrintTable(const std::vector<std::string> &rows) {
    std::printf("%-12s %5s %12s %14s %7s %11s %13s %12s\n", "model", "docs", "kit CPU ms", "libjpeg ms", "ratio",
                "faults/doc", "switches/doc", "sim CPU ms");
    for (const std::string &line : rows) {
        char name[32] = {};
        int docs = 0;
        double kit = 0, libjpeg = 0, sim = 0, server = 0;
        long faults = 0, switches = 0;
        if (std::sscanf(line.c_str(), "row %31s %d %lf %lf %ld %lf %lf %ld", name, &docs, &kit, &libjpeg, &faults, &sim,
                        &server, &switches) != 8 ||
            docs == 0)
            continue;
        std::printf("%-12s %5d %12.2f %14.2f %7.2f %11.0f %13.0f %12.2f\n", name, docs, kit / docs, libjpeg / docs,
                    libjpeg > 0 ? kit / libjpeg : 0.0, static_cast<double>(faults) / docs,
                    static_cast<double>(switches) / docs, sim / docs);
        // The server's kit runs the unit on the other PC: the client's own
        // share apart.
        if (server > 0)
            std::printf("%-12s %5s %12.2f %14s %7.2f   (the client alone; its server's kit %.2f)\n", "", "",
                        (kit - server) / docs, "", libjpeg > 0 ? (kit - server) / libjpeg : 0.0, server / docs);
    }
    std::printf("(per document; kit CPU without the simulator's threads; the shared QX170's includes its server's kit)\n");
}

} // namespace

int main(int argc, char **argv) {
    int documents = 200;
    const char *child = nullptr;
    const char *keep = nullptr;
    std::vector<const Model *> chosen;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--documents") == 0 && i + 1 < argc) {
            documents = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) {
            keep = argv[++i];
        } else if (std::strcmp(argv[i], "--child") == 0 && i + 1 < argc) {
            child = argv[++i];
        } else {
            const Model *found = nullptr;
            for (const Model &m : kModels)
                if (std::strcmp(argv[i], m.name) == 0)
                    found = &m;
            if (found == nullptr) {
                std::fprintf(stderr, "usage: qx_run_cost [MODEL ...] [--documents N] [--keep DIR]; models:");
                for (const Model &m : kModels)
                    std::fprintf(stderr, " %s", m.name);
                std::fprintf(stderr, "\n");
                return 2;
            }
            chosen.push_back(found);
        }
    }
    const char *given = std::getenv("QX_BIN_DIR");
    char bin[PATH_MAX] = {};
    if (given == nullptr || realpath(given, bin) == nullptr) {
        std::fprintf(stderr, "qx_run_cost: QX_BIN_DIR names the kit's folder\n");
        return 2;
    }
    if (child != nullptr) {
        for (const Model &m : kModels)
            if (std::strcmp(child, m.name) == 0)
                return RunModel(m, documents);
        return 2;
    }
    if (chosen.empty())
        for (const Model &m : kModels)
            chosen.push_back(&m);
    // the sharing server's locks too go to a folder of this run's
    const std::string locks = "/dev/shm/qx_run_cost_locks_" + std::to_string(getpid());
    std::filesystem::create_directories(locks);
    setenv("QX_LOCK_DIR", locks.c_str(), 1);
    std::vector<std::string> rows;
    for (const Model *m : chosen) {
        if (keep != nullptr)
            setenv("QX_COST_KEEP", (std::string(keep) + "/" + m->name).c_str(), 1);
        std::string line;
        if (!ChildRow(argv[0], *m, documents, bin, &line))
            std::fprintf(stderr, "%s: no measure\n", m->name);
        else
            rows.push_back(line);
        std::fflush(stderr);
    }
    PrintTable(rows);
    std::error_code ec;
    std::filesystem::remove_all(locks, ec);
    return 0;
}

// Arguments a host should not pass, through the kit's exports on every
// simulated USB model at once: each is answered with a reply, never a crash
// or a write past what the host gave (the program runs under the address
// and undefined-behaviour sanitizers), and leaves the unit usable.  Built a
// second time with QX_HOSTILE_KIT for the network units (the QX120 IP unit,
// a QX31 behind a NetPod): that kit folder, the library's run path, holds
// the QxApi.ini that lets the host reach them.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QxApi.h"
#include "QxFreePort.h"

namespace {

struct Model {
    const char *name;
    SHORT unit;
    bool countsOpens; // a second connect needs a disconnect of its own
    int port = 0;     // a network unit's plain port on loopback
};
#ifdef QX_HOSTILE_KIT
// Two pairs (P plain, P + 1 TLS) the kernel had free.
const int kIpPort = QxFreePortPair(2);
const Model kModels[] = {{"QX120IP", QX_UNIT_QX120_IP, false, kIpPort},
                         {"NETPOD-QX31", QX_UNIT_QX31_NETPOD, true, kIpPort + 2}};
#else
// In the order of QX_SIMULATOR below: one simulated unit per model.  The
// QX900's driver does not count a second open.
const Model kModels[] = {{"QX31", QX_UNIT_QX31, true},   {"QX170", QX_UNIT_QX170, true},
                         {"QX640", QX_UNIT_QX640, true}, {"QX650", QX_UNIT_QX650, true},
                         {"QX120", QX_UNIT_QX120, true}, {"QX900", QX_UNIT_QX900, false}};
#endif

std::string SourceDir() {
    const char *d = std::getenv("QX_SOURCE_DIR");
    return d != nullptr ? d : QX_TEST_SOURCE_DIR;
}

// The exports of the public headers whose first argument is the
// connection handle.
std::vector<std::string> HandleExports() {
    std::string text;
    for (const char *h : {"QxApi.h", "QxApiQx900.h", "QxApiService.h"}) {
        std::ifstream in(SourceDir() + "/api/include/" + h);
        std::stringstream s;
        s << in.rdbuf();
        text += s.str();
    }
    std::vector<std::string> names;
    const std::regex decl(R"(QXAPI\s+QX_Reply\s+(\w+)\s*\(\s*SHORT\s+hConnect\b)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), decl); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1].str());
    return names;
}

class QxHostileArgs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string scenario = "/tmp/qx_hostile_" + std::to_string(getpid()) + ".txt";
        std::ofstream(scenario) << "documents 2000 lines=300\n";
#ifdef QX_HOSTILE_KIT
        setenv("QX_SIMULATOR", "QX120IP,NETPOD-QX31", 1);
        setenv("QX_SIMULATOR_IP_PORT", std::to_string(kModels[0].port).c_str(), 1);
        setenv("QX_SIMULATOR_IP_CA", QX_HOSTILE_KIT "/ca.pem", 1);
        setenv("QX_SIMULATOR_NETPOD_PORT", std::to_string(kModels[1].port).c_str(), 1);
        setenv("QX_SIMULATOR_NETPOD_CA", QX_HOSTILE_KIT "/netpod-ca.pem", 1);
#else
        setenv("QX_SIMULATOR", "QX31,QX170,QX640,QX650,QX120,QX900", 1);
#endif
        setenv("QX_SIMULATOR_SCENARIO", scenario.c_str(), 1);
        unsetenv("QX_SIMULATOR_DOCUMENTS");
        unsetenv("QX_SIMULATOR_MANIFEST");
        scenario_ = new std::string(scenario);
    }
    static void TearDownTestSuite() {
        std::remove(scenario_->c_str());
        delete scenario_;
    }
    static std::string *scenario_;
};
std::string *QxHostileArgs::scenario_ = nullptr;

// ---- every export of the headers, each argument made hostile in turn ----
//
// hostile_args.txt describes each export's arguments; the calls below are
// built from it.  A call passes its integer and pointer arguments as
// intptr_t and its float arguments as floats: on the x86-64 and AArch64
// calling conventions a function reads both kinds from the same places as
// a call through its own prototype would put them (floats in their own
// registers, extra integer arguments unread on the caller's stack).

struct Decl {
    std::string name;
    std::vector<bool> floats; // per argument: a float
};

std::string ReadText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<Decl> HeaderDecls() {
    std::string text;
    for (const char *h : {"QxApi.h", "QxApiQx900.h", "QxApiService.h"})
        text += ReadText(SourceDir() + "/api/include/" + h);
    text = std::regex_replace(text, std::regex(R"(/\*[\s\S]*?\*/)"), " ");
    text = std::regex_replace(text, std::regex(R"(//[^\n]*)"), " ");
    std::vector<Decl> decls;
    const std::regex decl(R"(QXAPI\s+\w+\s+(\w+)\s*\(([^)]*)\)\s*;)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), decl); it != std::sregex_iterator(); ++it) {
        Decl d{(*it)[1].str(), {}};
        std::stringstream params((*it)[2].str());
        std::string p;
        while (std::getline(params, p, ',')) {
            if (std::regex_match(p, std::regex(R"(\s*void\s*)")))
                continue;
            d.floats.push_back(std::regex_search(p, std::regex(R"(\bfloat\b)")));
        }
        decls.push_back(std::move(d));
    }
    return decls;
}

enum class Kind {
    Handle, Unused, Model, Int, Char, Ms, Float, Out, In, OutBuf, InBuf, TextBuf, Len, LenPtr, LenOut, Text, Path,
    Folder, Record, HandleOut, HandlePtr, HandleIn, Callback, NewConn
};

struct Arg {
    Kind kind = Kind::Unused;
    int bits = 32;        // Int, Len, LenPtr, LenOut
    bool isSigned = true; // Int
    int64_t value = 0;    // Int, Char, Ms
    float fvalue = 0;     // Float
    size_t size = 0;      // Out, In, Record
    int link = -1;        // buffers: the argument with their room or count
    size_t item = 1;      // InBuf: bytes per counted item
    bool zeroBeyond = false; // OutBuf: the room leaves out the ending zero
    std::string text;     // Text
};

struct Entry {
    std::string name;
    std::string model; // set on a line of one model's own ("on MODEL ...")
    std::vector<Arg> args;
    std::vector<std::string> tidy;
    bool Has(const char *t) const { return std::find(tidy.begin(), tidy.end(), t) != tidy.end(); }
};

Arg ParseWord(const std::string &w) {
    Arg a;
    const size_t eq = w.find('=');
    const std::string key = w.substr(0, eq);
    const std::string val = eq == std::string::npos ? "" : w.substr(eq + 1);
    auto num = [&] { return static_cast<int64_t>(std::stoll(val)); };
    static const std::map<std::string, Kind> plain = {
        {"h", Kind::Handle},     {"-", Kind::Unused},        {"u", Kind::Model},       {"p", Kind::Path},
        {"d", Kind::Folder},     {"ho", Kind::HandleOut},    {"hp", Kind::HandlePtr},  {"hi", Kind::HandleIn},
        {"cb", Kind::Callback},  {"hc", Kind::NewConn},
    };
    if (auto it = plain.find(key); it != plain.end() && val.empty()) {
        a.kind = it->second;
    } else if (std::smatch m; std::regex_match(key, m, std::regex(R"(([iu])(8|16|32))"))) {
        a.kind = Kind::Int;
        a.isSigned = m[1] == "i";
        a.bits = std::stoi(m[2]);
        a.value = num();
    } else if (std::regex_match(key, m, std::regex(R"(l(p|o)?(16|32))"))) {
        a.kind = m[1] == "p" ? Kind::LenPtr : m[1] == "o" ? Kind::LenOut : Kind::Len;
        a.bits = std::stoi(m[2]);
    } else if (key == "c" && val.size() == 1) {
        a.kind = Kind::Char;
        a.value = static_cast<unsigned char>(val[0]);
    } else if (key == "ms") {
        a.kind = Kind::Ms;
        a.value = num();
    } else if (key == "f") {
        a.kind = Kind::Float;
        a.fvalue = std::stof(val);
    } else if (key == "o" || key == "i" || key == "r32") {
        a.kind = key == "o" ? Kind::Out : key == "i" ? Kind::In : Kind::Record;
        a.size = static_cast<size_t>(num());
    } else if (key == "ob" || key == "obz" || key == "ib" || key == "sb") {
        a.kind = key[0] == 'o' ? Kind::OutBuf : key == "ib" ? Kind::InBuf : Kind::TextBuf;
        a.zeroBeyond = key == "obz";
        const size_t comma = val.find(',');
        a.link = std::stoi(val.substr(0, comma));
        if (comma != std::string::npos)
            a.item = std::stoul(val.substr(comma + 1));
    } else if (key == "s") {
        a.kind = Kind::Text;
        a.text = val;
    } else {
        throw std::runtime_error("unknown word " + w);
    }
    return a;
}

// Cases a model still fails, left out until its driver answers them:
// "open MODEL EXPORT ARGUMENT VARIANT : what goes wrong" ("*" for any).
struct Open {
    std::string model, name, argument, variant;
};

std::vector<Open> OpenCases() {
    std::vector<Open> open;
    std::stringstream in(ReadText(SourceDir() + "/api/tests/hostile_args.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream words(line);
        std::string first;
        Open o;
        if (words >> first && first == "open" && words >> o.model >> o.name >> o.argument >> o.variant)
            open.push_back(o);
    }
    return open;
}

bool IsOpen(const std::vector<Open> &open, const std::string &model, const std::string &name, int argument,
            const std::string &variant) {
    return std::any_of(open.begin(), open.end(), [&](const Open &o) {
        return (o.model == "*" || o.model == model) && o.name == name &&
               (o.argument == "*" || o.argument == std::to_string(argument)) &&
               (o.variant == "*" || o.variant == variant);
    });
}

std::vector<Entry> Table() {
    std::vector<Entry> entries;
    std::stringstream in(ReadText(SourceDir() + "/api/tests/hostile_args.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("open ", 0) == 0)
            continue;
        std::stringstream words(line);
        Entry e;
        words >> e.name;
        if (e.name == "on")
            words >> e.model >> e.name;
        std::string w;
        while (words >> w) {
            if (w[0] == '!')
                e.tidy.push_back(w.substr(1));
            else
                e.args.push_back(ParseWord(w));
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// The hostile forms of an argument, by name.
std::vector<std::string> Variants(const Arg &a) {
    switch (a.kind) {
    case Kind::Model:
        return {"0", "-1", "lowest", "highest"};
    case Kind::Int:
        return a.isSigned ? std::vector<std::string>{"-1", "lowest", "highest"}
                          : std::vector<std::string>{"highest", "top bit"};
    case Kind::Char:
        return {"0", "'Z'", "0xFF"};
    case Kind::Ms:
        return {"0", "lowest"};
    case Kind::Float:
        return {"-1", "NaN", "1e30"};
    case Kind::Len:
        return {"0", "-1", "lowest", "1", "highest"};
    case Kind::LenPtr:
        return {"NULL", "0", "-1", "lowest", "1", "highest"};
    case Kind::Record:
        return {"NULL", "size 0", "size -1", "size 4", "size highest"};
    case Kind::Text:
    case Kind::Path:
        return {"NULL", "empty", "64 KiB", a.kind == Kind::Path ? "a folder" : "64 KiB"};
    case Kind::Folder:
        return {"NULL", "empty", "64 KiB", "a file"};
    case Kind::HandlePtr:
        return {"NULL", "to NULL", "to a foreign block"};
    case Kind::HandleIn:
        return {"a foreign block"};
    case Kind::Out: case Kind::In: case Kind::OutBuf: case Kind::InBuf: case Kind::TextBuf: case Kind::LenOut:
    case Kind::HandleOut: case Kind::NewConn:
        return {"NULL"};
    case Kind::Handle: case Kind::Unused: case Kind::Callback:
        return {};
    }
    return {};
}

int64_t Lowest(int bits, bool isSigned) { return isSigned ? -(int64_t{1} << (bits - 1)) : 0; }
int64_t Highest(int bits, bool isSigned) { return (int64_t{1} << (bits - (isSigned ? 1 : 0))) - 1; }

// One call's arguments and the blocks they point to: every block exactly
// as large as the call says, so that the sanitizer sees a step past it.
struct Call {
    std::vector<intptr_t> ints;
    std::vector<float> floats;
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    std::vector<std::pair<const uint8_t *, size_t>> untouched; // must come back as given
    std::vector<HANDLE *> images;
    std::vector<SHORT *> connections;

    uint8_t *Block(size_t n, uint8_t fill) {
        // Not value-initialised: the fill below is the one pass over it.
        blocks.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[n]));
        std::memset(blocks.back().get(), fill, n);
        return blocks.back().get();
    }
    template <typename T> T *Of(T v) {
        auto *p = reinterpret_cast<T *>(Block(sizeof(T), 0));
        *p = v;
        return p;
    }
    // A place the kit writes that the call's tidy-up reads after.
    template <typename T> T *Kept(std::vector<T *> &list, T v) {
        list.push_back(Of<T>(v));
        return list.back();
    }
};

constexpr uint8_t kCanary = 0xA5;
constexpr size_t kRoom = 256;

struct Scratch {
    std::string dir, file, absent, folderText, longText;
};

// The room a length argument gives in the call (hostile or not), and the
// bytes its buffer really has.
struct Room {
    int64_t given = kRoom;
    size_t bytes = kRoom;
    bool keep = false; // no room: the buffer must stay as it was
};

Room RoomOf(const Arg &len, const std::string &variant) {
    Room r;
    if (variant.empty() || variant == "NULL")
        return r;
    if (variant == "1") {
        r.given = 1;
        r.bytes = 1;
    } else if (variant == "highest") {
        // A huge room the host really has: 32767 bytes, or 64 KiB for a
        // 32-bit length.
        r.given = len.bits == 16 ? Highest(16, true) : int64_t{64} << 10;
        r.bytes = static_cast<size_t>(r.given);
    } else {
        r.given = variant == "0" ? 0 : variant == "-1" ? -1 : Lowest(len.bits, true);
        r.bytes = 16;
        r.keep = true;
    }
    return r;
}

Call Build(const Entry &e, const std::vector<bool> &floats, SHORT h, SHORT unit, const Scratch &s, int hostile,
           const std::string &variant) {
    Call c;
    const std::vector<Arg> &args = e.args;
    auto varOf = [&](int i) { return i == hostile ? variant : std::string(); };
    std::vector<intptr_t> values(args.size(), 0);
    for (int i = 0; i < static_cast<int>(args.size()); ++i) {
        const Arg &a = args[static_cast<size_t>(i)];
        const std::string v = varOf(i);
        intptr_t &out = values[static_cast<size_t>(i)];
        auto ptr = [&](const void *p) { out = reinterpret_cast<intptr_t>(p); };
        auto text = [&](const std::string &t) {
            uint8_t *b = c.Block(t.size() + 1, 0);
            std::memcpy(b, t.data(), t.size());
            ptr(b);
        };
        switch (a.kind) {
        case Kind::Handle:
            out = h;
            break;
        case Kind::Unused: case Kind::Callback:
            break;
        case Kind::Model:
            out = v.empty() ? unit : v == "0" ? 0 : v == "-1" ? -1 : v == "lowest" ? SHRT_MIN : SHRT_MAX;
            break;
        case Kind::Int:
            out = static_cast<intptr_t>(v.empty() ? a.value : v == "0" ? 0 : v == "-1" ? -1
                                        : v == "lowest" ? Lowest(a.bits, a.isSigned)
                                        : v == "highest" ? Highest(a.bits, a.isSigned)
                                                         : int64_t{1} << (a.bits - 1));
            break;
        case Kind::Char:
            out = v.empty() ? a.value : v == "0" ? 0 : v == "'Z'" ? 'Z' : -1;
            break;
        case Kind::Ms:
            out = static_cast<intptr_t>(v.empty() ? a.value : v == "0" ? 0 : INT32_MIN);
            break;
        case Kind::Float:
            break;
        case Kind::Out: case Kind::In:
            if (v.empty())
                ptr(c.Block(a.size, 0));
            break;
        case Kind::Record:
            if (v != "NULL") {
                uint8_t *b = c.Block(a.size, 0);
                const int32_t size = v.empty() ? static_cast<int32_t>(a.size) : v == "size 0" ? 0 : v == "size -1" ? -1
                                     : v == "size 4" ? 4 : INT32_MAX;
                std::memcpy(b, &size, sizeof size);
                ptr(b);
            }
            break;
        case Kind::OutBuf: case Kind::InBuf: case Kind::TextBuf: {
            if (v == "NULL")
                break;
            Room r = RoomOf(args[static_cast<size_t>(a.link)], varOf(a.link));
            if (a.zeroBeyond && r.given >= 0) {
                r.bytes = static_cast<size_t>(r.given) + 1;
                r.keep = false;
            }
            const size_t bytes = r.keep ? r.bytes : r.bytes * a.item;
            uint8_t *b = c.Block(bytes, r.keep ? kCanary : a.kind == Kind::TextBuf ? 'A' : 0);
            if (r.keep)
                c.untouched.emplace_back(b, bytes);
            ptr(b);
            break;
        }
        case Kind::Len:
            out = static_cast<intptr_t>(RoomOf(a, v).given);
            break;
        case Kind::LenPtr:
            if (v != "NULL") {
                const int64_t given = RoomOf(a, v).given;
                if (a.bits == 16)
                    ptr(c.Of<int16_t>(static_cast<int16_t>(given)));
                else
                    ptr(c.Of<int32_t>(static_cast<int32_t>(given)));
            }
            break;
        case Kind::LenOut:
            if (v.empty())
                ptr(c.Block(static_cast<size_t>(a.bits / 8), 0));
            break;
        case Kind::Text: case Kind::Path: case Kind::Folder:
            if (v == "NULL")
                break;
            if (v == "empty")
                text("");
            else if (v == "64 KiB")
                text(s.longText);
            else if (v == "a folder")
                text(s.dir);
            else if (v == "a file")
                text(s.file);
            else
                text(a.kind == Kind::Text ? a.text : a.kind == Kind::Path ? s.absent : s.dir);
            break;
        case Kind::HandleOut:
            if (v.empty())
                ptr(c.Kept(c.images, HANDLE{nullptr}));
            break;
        case Kind::HandlePtr:
            if (v == "to a foreign block")
                ptr(c.Of<HANDLE>(c.Block(64, 0)));
            else if (v != "NULL")
                ptr(c.Of<HANDLE>(nullptr));
            break;
        case Kind::HandleIn:
            if (!v.empty())
                ptr(c.Block(64, 0));
            break;
        case Kind::NewConn:
            if (v.empty())
                ptr(c.Kept(c.connections, SHORT{QX_INVALID_CONNECTION}));
            break;
        }
    }
    for (size_t i = 0; i < args.size(); ++i) {
        if (floats[i]) {
            const std::string v = varOf(static_cast<int>(i));
            c.floats.push_back(v.empty() ? args[i].fvalue : v == "-1" ? -1.0f : v == "NaN" ? NAN : 1e30f);
        } else {
            c.ints.push_back(values[i]);
        }
    }
    return c;
}

constexpr size_t kMaxInts = 44, kMaxFloats = 8;

template <size_t> using IntArg = intptr_t;
template <size_t> using FloatArg = float;

template <size_t... I, size_t... F>
QX_Reply InvokeAs(void *fn, const std::array<intptr_t, kMaxInts> &i, const std::array<float, kMaxFloats> &f,
                  std::index_sequence<I...>, std::index_sequence<F...>) {
    using Any = QX_Reply (*)(IntArg<I>..., FloatArg<F>...);
    return reinterpret_cast<Any>(fn)(i[I]..., f[F]...);
}

QX_Reply Invoke(void *fn, const std::vector<intptr_t> &ints, const std::vector<float> &floats) {
    std::array<intptr_t, kMaxInts> i{};
    std::array<float, kMaxFloats> f{};
    std::copy(ints.begin(), ints.end(), i.begin());
    std::copy(floats.begin(), floats.end(), f.begin());
    return InvokeAs(fn, i, f, std::make_index_sequence<kMaxInts>(), std::make_index_sequence<kMaxFloats>());
}

QX_Reply Invoke(void *fn, const Call &c) { return Invoke(fn, c.ints, c.floats); }

// A call that has not come back within a minute ends the program with
// its name: a hang is a failure, not a time-out of the whole program.
class Watchdog {
public:
    Watchdog()
        : thread_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              while (!done_) {
                  cv_.wait_for(lock, std::chrono::seconds(1));
                  if (!what_.empty() && std::chrono::steady_clock::now() - since_ > std::chrono::seconds(60)) {
                      std::fprintf(stderr, "HANG: %s\n", what_.c_str());
                      std::_Exit(3);
                  }
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void Enter(const std::string &what) {
        if (std::getenv("QX_HOSTILE_VERBOSE") != nullptr && !what.empty())
            std::fprintf(stderr, "CALL: %s\n", what.c_str());
        std::lock_guard<std::mutex> lock(mutex_);
        what_ = what;
        since_ = std::chrono::steady_clock::now();
    }
    // A call that took long is named: no test times a call, but a slow
    // one is worth a look.
    void Leave() {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto took = std::chrono::steady_clock::now() - since_;
        if (std::getenv("QX_HOSTILE_VERBOSE") != nullptr)
            std::fprintf(stderr, "TOOK %lld ms: %s\n",
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                         what_.c_str());
        if (took > std::chrono::seconds(5))
            std::fprintf(stderr, "SLOW (%lld s): %s\n",
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(took).count()),
                         what_.c_str());
        what_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::string what_;
    std::chrono::steady_clock::time_point since_;
    std::thread thread_;
};

void FreeImages(HANDLE *images[], size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (*images[i] != nullptr)
            QXFreeImage(nullptr, images[i]);
}

// A run the call started is stopped and its documents taken.
void Drain(SHORT h, bool sync) {
    QXStopAutoDocHandle(h, nullptr);
    for (int i = 0; i < 64; ++i) {
        int32_t nr = 0;
        HANDLE f = nullptr, b = nullptr, f2 = nullptr, b2 = nullptr;
        const QX_Reply r = (sync ? QXGetDocDataSync : QXGetDocData)(h, nullptr, &nr, nullptr, nullptr, nullptr,
                                                                   nullptr, &f, &b, &f2, &b2, nullptr, nullptr,
                                                                   nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                   nullptr);
        HANDLE *all[] = {&f, &b, &f2, &b2};
        FreeImages(all, 4);
        if (r == QX_NO_DOCUMENT || r < 0)
            return;
    }
}

void RunTable(const Model &m) {
    const std::vector<Decl> decls = HeaderDecls();
    const std::vector<Entry> table = Table();
    const std::vector<Open> open = OpenCases();
    void *kit = dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(kit, nullptr);
    Scratch s;
    s.dir = "/tmp/qx_hostile_" + std::to_string(getpid()) + "_" + m.name;
    std::filesystem::create_directories(s.dir);
    s.file = s.dir + "/file";
    std::ofstream(s.file) << "x\n";
    s.absent = s.dir + "/absent/none.bin";
    s.longText.assign(size_t{64} << 10, 'A');

    SHORT h = -1;
    if (m.port != 0) {
        ASSERT_EQ(QXSetIPAddress(m.unit, "127.0.0.1", static_cast<uint16_t>(m.port)), 0);
    }
    ASSERT_EQ(QXConnect(nullptr, nullptr, m.unit, &h), 0);
    int32_t nr = 0;
    QXDocHandle(h, nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 0, &nr, 0, nullptr);
    Watchdog watchdog;
    int calls = 0;
    for (const Entry &e : table) {
        // A model whose export reads its arguments otherwise has a line of its own.
        const bool own = std::any_of(table.begin(), table.end(),
                                     [&](const Entry &x) { return x.name == e.name && x.model == m.name; });
        if (e.model != (own ? m.name : ""))
            continue;
        auto d = std::find_if(decls.begin(), decls.end(), [&](const Decl &x) { return x.name == e.name; });
        ASSERT_NE(d, decls.end()) << e.name;
        void *fn = dlsym(kit, e.name.c_str());
        ASSERT_NE(fn, nullptr) << e.name;
        for (int a = e.Has("nobase") ? 0 : -1; a < static_cast<int>(e.args.size()); ++a) {
            const std::vector<std::string> variants =
                a < 0 ? std::vector<std::string>{""} : Variants(e.args[static_cast<size_t>(a)]);
            for (const std::string &v : variants) {
                if (a >= 0 && IsOpen(open, m.name, e.name, a + 1, v))
                    continue;
                const std::string what = std::string(m.name) + " " + e.name +
                                         (a < 0 ? " (plain)" : " argument " + std::to_string(a + 1) + " " + v);
                Call c = Build(e, d->floats, h, m.unit, s, a, v);
                watchdog.Enter(what);
                const QX_Reply r = Invoke(fn, c);
                ++calls;
                for (const auto &[p, n] : c.untouched)
                    EXPECT_TRUE(std::all_of(p, p + n, [](uint8_t b) { return b == kCanary; }))
                        << what << ": written without room (reply " << r << ")";
                FreeImages(c.images.data(), c.images.size());
                // A connect of the unit already open counts it once more.
                for (SHORT *conn : c.connections)
                    if ((r == 0 || ((r == QX_ALREADY_CONNECTED || r == QX_PERIPHERAL_PATH_BUSY) && m.countsOpens)) &&
                        *conn != QX_INVALID_CONNECTION)
                        QXDisconnect(*conn, nullptr);
                if (e.Has("run") || e.Has("runsync"))
                    Drain(h, e.Has("runsync"));
                if (e.Has("release"))
                    QXUnitRelease(h, nullptr);
                if (e.Has("sharing"))
                    IamDvkSharing(0);
                // The unit answers the next plain call.
                BYTE sense = 0, status[32] = {};
                const QX_Reply after = QXPeripheralStatus(h, nullptr, &sense, status);
                EXPECT_TRUE(after != QX_BUSY && after != QX_INVALID_CONNECTION)
                    << what << ": reply " << r << ", then the status answers " << after;
                watchdog.Leave();
            }
        }
    }
    std::printf("%s: %d calls\n", m.name, calls);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
    std::filesystem::remove_all(s.dir);
}

// Handles no connection has: every export that takes one refuses it
// before anything else.  The rest of each call is zeros and null pointers
// (a call with more arguments than the export takes passes them in
// registers and on the caller's stack, which the export never reads).
TEST_F(QxHostileArgs, EveryExportRefusesAHandleNoConnectionHas) {
    const std::vector<std::string> names = HandleExports();
    ASSERT_GT(names.size(), 100u);
    void *kit = dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(kit, nullptr);
    for (const std::string &name : names) {
        void *fn = dlsym(kit, name.c_str());
        ASSERT_NE(fn, nullptr) << name;
        for (SHORT h : {SHORT(-1), SHORT(SHRT_MIN), SHORT(7), SHORT(255), SHORT(256), SHORT(SHRT_MAX)})
            EXPECT_NE(Invoke(fn, {h}, {}), 0) << name << " with handle " << h;
    }
}

// Every export of the headers has its line in the table, with one word per
// argument and its float arguments where the prototype has them.
TEST_F(QxHostileArgs, TableDescribesEveryExportOfTheHeaders) {
    const std::vector<Decl> decls = HeaderDecls();
    const std::vector<Entry> table = Table();
    ASSERT_GT(decls.size(), 150u);
    for (const Decl &d : decls) {
        ASSERT_TRUE(std::any_of(table.begin(), table.end(),
                                [&](const Entry &x) { return x.name == d.name && x.model.empty(); }))
            << d.name << " has no line in hostile_args.txt";
    }
    for (const Entry &entry : table) {
        auto d = std::find_if(decls.begin(), decls.end(), [&](const Decl &x) { return x.name == entry.name; });
        ASSERT_NE(d, decls.end()) << entry.name << " is in the table but in no header";
        // The models of both programs: the USB units and the network units.
        static const char *const kEveryModel[] = {"QX31",  "QX170", "QX640",   "QX650",
                                                  "QX120", "QX900", "QX120IP", "NETPOD-QX31"};
        if (!entry.model.empty()) {
            EXPECT_TRUE(std::any_of(std::begin(kEveryModel), std::end(kEveryModel),
                                    [&](const char *m) { return entry.model == m; }))
                << entry.name << " is on a model the table does not run: " << entry.model;
        }
        const Entry *e = &entry;
        ASSERT_EQ(e->args.size(), d->floats.size()) << d->name;
        for (size_t i = 0; i < d->floats.size(); ++i) {
            EXPECT_EQ(d->floats[i], e->args[i].kind == Kind::Float) << d->name << " argument " << i + 1;
            const Arg &a = e->args[i];
            if (a.link >= 0) {
                ASSERT_LT(static_cast<size_t>(a.link), e->args.size()) << d->name;
                const Kind k = e->args[static_cast<size_t>(a.link)].kind;
                EXPECT_TRUE(k == Kind::Len || k == Kind::LenPtr) << d->name << " argument " << i + 1;
            }
        }
        ASSERT_LE(d->floats.size(), kMaxInts);
    }
}

#ifdef QX_HOSTILE_KIT
TEST_F(QxHostileArgs, TableOnQX120IP) { RunTable(kModels[0]); }
TEST_F(QxHostileArgs, TableOnNetPod) { RunTable(kModels[1]); }
#else
TEST_F(QxHostileArgs, TableOnQX31) { RunTable(kModels[0]); }
TEST_F(QxHostileArgs, TableOnQX170) { RunTable(kModels[1]); }
TEST_F(QxHostileArgs, TableOnQX640) { RunTable(kModels[2]); }
TEST_F(QxHostileArgs, TableOnQX650) { RunTable(kModels[3]); }
TEST_F(QxHostileArgs, TableOnQX120) { RunTable(kModels[4]); }
TEST_F(QxHostileArgs, TableOnQX900) { RunTable(kModels[5]); }
#endif

} // namespace

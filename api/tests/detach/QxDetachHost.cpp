// A host that leaves while an automatic run is going on: it loads the kit,
// starts an endless run on a simulated unit, takes one document and then
// either returns from main (the process exits with the run active) or
// unloads the kit first.  Exit status 0 when all went as planned.
//
//   qx_detach_host exit|unload[-inside|-calls] LIBRARY [MODEL [CODELINE [SCANMODE [PORT]]]]
//
// "-inside": a second thread of the host goes on taking documents, so that
// it is inside QXGetDocData (mostly waiting on the unit) when the host
// leaves.  On an exit that thread must leave the kit with an error reply
// before the kit's finalisers run; on an unload it stops calling once the
// kit is being unloaded.
// "-calls" (exit only): two threads call the unit's status and a setting
// over and over while the run goes on; each must have left with -1000,
// the kit's refusal once it is going, before the kit's finalisers run.
//
// MODEL is the QXConnect unit code (default 31), CODELINE the run's codeline
// read (default 0: none; 1 reads the magnetic codeline through the decoder
// library, the case a freed library hurts), SCANMODE the run's scan mode.
// PORT: a network unit on 127.0.0.1 at that port (the QX120 IP unit by
// address, the NetPod codes through the address set for the model); for
// the shared QX170 (171), the sharing server's address.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "QxApi.h"

namespace {

// Shared with the reading thread, which may outlive main's frame.
std::atomic<bool> unloading{false};
std::atomic<int> taken{0};

template <class F>
F Entry(void *kit, const char *name) {
    return reinterpret_cast<F>(dlsym(kit, name));
}

SHORT Arg(int argc, char **argv, int i, SHORT fallback) {
    return argc > i ? static_cast<SHORT>(std::atoi(argv[i])) : fallback;
}

// Plain atomics: read by an exit handler while the taker may still run.
std::atomic<bool> g_takerLeft{false};
std::atomic<int> g_takerReply{0};

// The kit's exit handlers run before this one (registered before the
// load); its finalisers after it.  The taker is out by then, or the kit
// would free what it uses under it.
constexpr int kTakerLeaveTenths = 300;

void TakerOutBeforeFinalisers() {
    for (int tenths = 0; !g_takerLeft.load() && tenths < kTakerLeaveTenths; ++tenths)
        usleep(100000);
    if (!g_takerLeft.load()) {
        std::fprintf(stderr, "host thread still inside QXGetDocData at exit\n");
        _exit(12);
    }
    if (g_takerReply.load() >= 0) {
        std::fprintf(stderr, "host thread left QXGetDocData with %d\n", g_takerReply.load());
        _exit(13);
    }
}

// Callers of the status and a setting: each leaves on the kit's refusal.
struct Caller {
    std::atomic<bool> left{false};
    std::atomic<int> reply{0};
};
Caller g_callers[2];

void CallersOutBeforeFinalisers() {
    for (int tenths = 0; tenths < kTakerLeaveTenths; ++tenths) {
        if (g_callers[0].left.load() && g_callers[1].left.load())
            break;
        usleep(100000);
    }
    for (const Caller &c : g_callers) {
        if (!c.left.load()) {
            std::fprintf(stderr, "host thread still inside a call at exit\n");
            _exit(12);
        }
        if (c.reply.load() != QX_INVALID_CONNECTION) {
            std::fprintf(stderr, "host thread left its call with %d\n", c.reply.load());
            _exit(13);
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool inside = mode.size() > 7 && mode.compare(mode.size() - 7, 7, "-inside") == 0;
    const bool calls = mode == "exit-calls";
    const std::string leave = inside ? mode.substr(0, mode.size() - 7) : calls ? "exit" : mode;
    if (argc < 3 || argc > 7 || (leave != "exit" && leave != "unload")) {
        std::fprintf(stderr, "usage: qx_detach_host exit|unload[-inside]|exit-calls LIBRARY [MODEL [CODELINE [SCANMODE [PORT]]]]\n");
        return 2;
    }
    const SHORT model = Arg(argc, argv, 3, QX_UNIT_QX31);
    const SHORT codeline = Arg(argc, argv, 4, 0);
    const SHORT scanMode = Arg(argc, argv, 5, 2);
    const char *server = model == QX_UNIT_QX170_SHARED && argc > 6 ? argv[6] : nullptr;
    const int port = argc > 6 && server == nullptr ? std::atoi(argv[6]) : 0;
    // The simulated network units run inside this process: their writes to
    // a link the kit shuts as it leaves must not end the host.
    std::signal(SIGPIPE, SIG_IGN);
    if (inside && leave == "exit")
        std::atexit(TakerOutBeforeFinalisers);
    if (calls)
        std::atexit(CallersOutBeforeFinalisers);
    void *kit = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (kit == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    auto connect = Entry<decltype(&QXConnect)>(kit, "QXConnect");
    auto start = Entry<decltype(&QXAutoDocHandle)>(kit, "QXAutoDocHandle");
    auto take = Entry<decltype(&QXGetDocData)>(kit, "QXGetDocData");
    auto freeImage = Entry<decltype(&QXFreeImage)>(kit, "QXFreeImage");
    auto connectTo = Entry<decltype(&QXConnectWithIPAddress)>(kit, "QXConnectWithIPAddress");
    auto setAddress = Entry<decltype(&QXSetIPAddress)>(kit, "QXSetIPAddress");
    auto status = Entry<decltype(&QXPeripheralStatus)>(kit, "QXPeripheralStatus");
    auto sensitivity = Entry<decltype(&QXDoubleLeafingSensibility)>(kit, "QXDoubleLeafingSensibility");
    if (connect == nullptr || start == nullptr || take == nullptr || freeImage == nullptr || connectTo == nullptr ||
        setAddress == nullptr || status == nullptr || sensitivity == nullptr)
        return 4;
    SHORT h = 0;
    QX_Reply connected = 0;
    if (port != 0 && model == QX_UNIT_QX120_IP) {
        connected = connectTo(nullptr, nullptr, model, "127.0.0.1", static_cast<uint16_t>(port), &h);
    } else {
        if (server != nullptr && setAddress(model, server, 4000) != 0)
            return 9;
        if (port != 0 && setAddress(model, "127.0.0.1", static_cast<uint16_t>(port)) != 0)
            return 9;
        connected = connect(nullptr, nullptr, model, &h);
    }
    if (QX_Reply rc = connected; rc != 0) {
        std::fprintf(stderr, "QXConnect %d\n", static_cast<int>(rc));
        return 5;
    }
    // Endless run (the feeder decides), images handed out.
    if (QX_Reply rc = start(h, nullptr, 0, 0, codeline, scanMode, 0, 1, 0, 0, 'X', 0, 5, "", "", 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 'G', 0, nullptr, nullptr, nullptr);
        rc != 0) {
        std::fprintf(stderr, "QXAutoDocHandle %d\n", static_cast<int>(rc));
        return 6;
    }
    int32_t nr = 0;
    HANDLE front = nullptr, back = nullptr;
    QX_Reply rc = 10;
    while (rc == 10)
        rc = take(h, nullptr, &nr, nullptr, nullptr, nullptr, nullptr, &front, &back, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Any record (a document with a warning too) proves the run is under way.
    if (rc < 0) {
        std::fprintf(stderr, "QXGetDocData %d\n", static_cast<int>(rc));
        return 7;
    }
    freeImage(nullptr, &front);
    freeImage(nullptr, &back);
    // A thread of the host inside QXGetDocData as it leaves: it takes
    // documents until an error reply (the kit ends its call) or, on an
    // unload, until the host has begun to unload.
    std::thread reader;
    if (inside) {
        // By value and in static storage: at exit the thread outlives main.
        reader = std::thread([=] {
            while (!unloading.load()) {
                int32_t n = 0;
                HANDLE f = nullptr, b = nullptr;
                const QX_Reply r = take(h, nullptr, &n, nullptr, nullptr, nullptr, nullptr, &f, &b, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
                if (unloading.load())
                    return;
                freeImage(nullptr, &f);
                freeImage(nullptr, &b);
                taken.fetch_add(1);
                if (r < 0) {
                    g_takerReply.store(r);
                    g_takerLeft.store(true);
                    return;
                }
            }
        });
        // Half a second in: the thread is inside a call (or between two).
        for (int i = 0; i < 50 && taken.load() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (leave == "exit")
            reader.detach();
    }
    if (calls) {
        // Any reply but the refusal while the kit is up: the unit may be
        // busy with the run.
        const auto callUntilRefused = [](Caller &c, auto call) {
            QX_Reply r = 0;
            while ((r = call()) != QX_INVALID_CONNECTION) {
            }
            c.reply.store(r);
            c.left.store(true);
        };
        std::thread([=] {
            callUntilRefused(g_callers[0], [=] {
                BYTE senseKey = 0, bytes[16] = {};
                return status(h, nullptr, &senseKey, bytes);
            });
        }).detach();
        std::thread([=] { callUntilRefused(g_callers[1], [=] { return sensitivity(h, nullptr, 0, 5); }); }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Refused while the kit was up: not the case under test.
        for (const Caller &c : g_callers)
            if (c.left.load())
                return 14;
    }
    // The run goes on feeding while the host leaves.
    if (leave == "unload") {
        unloading.store(true);
        if (dlclose(kit) != 0)
            return 8;
        if (reader.joinable())
            reader.join();
    }
    return 0;
}

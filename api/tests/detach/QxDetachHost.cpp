// A host that leaves while an automatic run is going on: it loads the kit,
// starts an endless run on a simulated unit, takes one document and then
// either returns from main (the process exits with the run active) or
// unloads the kit first; "inside" exits while a second host thread is
// taking the run's documents, so that the exit finds it inside the kit.
// That thread must leave the kit with an error reply before the kit's
// finalisers run.  Exit status 0 when all went as planned.
//
//   qx_detach_host exit|unload|inside LIBRARY [MODEL [CODELINE [SCANMODE [PORT]]]]
//
// MODEL is the QXConnect unit code (default 31), CODELINE the run's codeline
// read (default 0: none; 1 reads the magnetic codeline through the decoder
// library, the case a freed library hurts), SCANMODE the run's scan mode.
// PORT: a network unit on 127.0.0.1 at that port (the QX120 IP unit by
// address, the NetPod codes through the address set for the model).
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "QxApi.h"

namespace {

template <class F>
F Entry(void *kit, const char *name) {
    return reinterpret_cast<F>(dlsym(kit, name));
}

SHORT Arg(int argc, char **argv, int i, SHORT fallback) {
    return argc > i ? static_cast<SHORT>(std::atoi(argv[i])) : fallback;
}

// Plain atomics: read by an exit handler while the taker may still run.
std::atomic<int> g_takes{0};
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

using Take = decltype(&QXGetDocData);
using FreeImage = decltype(&QXFreeImage);

// Takes documents for as long as the kit hands them out, then parks: the
// process ends under it.
void Taker(SHORT h, Take take, FreeImage freeImage) {
    QX_Reply rc = 0;
    while (rc >= 0) {
        int32_t nr = 0;
        HANDLE front = nullptr, back = nullptr;
        rc = take(h, nullptr, &nr, nullptr, nullptr, nullptr, nullptr, &front, &back, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (front != nullptr)
            freeImage(nullptr, &front);
        if (back != nullptr)
            freeImage(nullptr, &back);
        g_takes.fetch_add(1);
    }
    g_takerReply.store(rc);
    g_takerLeft.store(true);
    for (;;)
        pause();
}

} // namespace

int main(int argc, char **argv) {
    const bool inside = argc >= 2 && std::strcmp(argv[1], "inside") == 0;
    if (argc < 3 || argc > 7 || (std::strcmp(argv[1], "exit") != 0 && std::strcmp(argv[1], "unload") != 0 && !inside)) {
        std::fprintf(stderr, "usage: qx_detach_host exit|unload|inside LIBRARY [MODEL [CODELINE [SCANMODE [PORT]]]]\n");
        return 2;
    }
    if (inside)
        std::atexit(TakerOutBeforeFinalisers);
    const SHORT model = Arg(argc, argv, 3, QX_UNIT_QX31);
    const SHORT codeline = Arg(argc, argv, 4, 0);
    const SHORT scanMode = Arg(argc, argv, 5, 2);
    const int port = argc > 6 ? std::atoi(argv[6]) : 0;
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
    if (connect == nullptr || start == nullptr || take == nullptr || freeImage == nullptr || connectTo == nullptr ||
        setAddress == nullptr)
        return 4;
    SHORT h = 0;
    QX_Reply connected = 0;
    if (port != 0 && model == QX_UNIT_QX120_IP) {
        connected = connectTo(nullptr, nullptr, model, "127.0.0.1", static_cast<uint16_t>(port), &h);
    } else {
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
    if (inside) {
        std::thread(Taker, h, take, freeImage).detach();
        // Exit once the taker is in its calls, while the run still feeds.
        while (g_takes.load() < 2 && !g_takerLeft.load())
            usleep(1000);
        return 0;
    }
    // The run goes on feeding while the host leaves.
    if (std::strcmp(argv[1], "unload") == 0 && dlclose(kit) != 0)
        return 8;
    return 0;
}

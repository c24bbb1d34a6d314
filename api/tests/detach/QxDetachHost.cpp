// A host that leaves while an automatic run is going on: it loads the kit,
// starts an endless run on the simulated QX31, takes one document and then
// either returns from main (the process exits with the run active) or
// unloads the kit first.  Exit status 0 when all went as planned.
//
//   qx_detach_host exit|unload LIBRARY
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "QxApi.h"

namespace {

template <class F>
F Entry(void *kit, const char *name) {
    return reinterpret_cast<F>(dlsym(kit, name));
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3 || (std::strcmp(argv[1], "exit") != 0 && std::strcmp(argv[1], "unload") != 0)) {
        std::fprintf(stderr, "usage: qx_detach_host exit|unload LIBRARY\n");
        return 2;
    }
    void *kit = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (kit == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    auto connect = Entry<decltype(&QXConnect)>(kit, "QXConnect");
    auto start = Entry<decltype(&QXAutoDocHandle)>(kit, "QXAutoDocHandle");
    auto take = Entry<decltype(&QXGetDocData)>(kit, "QXGetDocData");
    auto freeImage = Entry<decltype(&QXFreeImage)>(kit, "QXFreeImage");
    if (connect == nullptr || start == nullptr || take == nullptr || freeImage == nullptr)
        return 4;
    SHORT h = 0;
    if (QX_Reply rc = connect(nullptr, nullptr, QX_UNIT_QX31, &h); rc != 0) {
        std::fprintf(stderr, "QXConnect %d\n", static_cast<int>(rc));
        return 5;
    }
    // Endless run (the feeder decides), images handed out.
    if (QX_Reply rc = start(h, nullptr, 0, 0, 0, 2, 0, 1, 0, 0, 'X', 0, 5, "", "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            'G', 0, nullptr, nullptr, nullptr);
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
    if (rc != 0) {
        std::fprintf(stderr, "QXGetDocData %d\n", static_cast<int>(rc));
        return 7;
    }
    freeImage(nullptr, &front);
    freeImage(nullptr, &back);
    // The run goes on feeding while the host leaves.
    if (std::strcmp(argv[1], "unload") == 0 && dlclose(kit) != 0)
        return 8;
    return 0;
}

// libFuzzer target: arbitrary bytes as a .bmp file for DVKLoadDIBimage.
#include "Dib.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Scanner images stay far below this; larger inputs only slow the search.
    constexpr size_t kMaxInput = 1 << 20;
    if (size > kMaxInput) {
        return 0;
    }
    const int fd = memfd_create("bmp", 0);
    if (fd < 0) {
        return 0;
    }
    if (write(fd, data, size) == static_cast<ssize_t>(size)) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        HANDLE image = nullptr;
        if (DVKLoadDIBimage(path, &image) == 0) {
            LONG bytes = 0;
            DVKImageSize(image, &bytes);
            GlobalFree(image);
        }
    }
    close(fd);
    return 0;
}

// Every parser of what a unit sends: the head and identity checks, and the
// document answer (codeline, images) read through a real socket whose
// other end holds the fuzzer's bytes.
#include "NetPodCalls.h"
#include "NetPodLink.h"
#include "NetPodWire.h"
#include "QxWin.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <thread>

using namespace netpod;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Well above any document the fuzzer needs, below memory trouble.
    if (size < 3 || size > 256 * 1024)
        return 0;
    const uint8_t which = data[0];
    const char side = "FBXN"[data[1] & 3];
    const int16_t scanMode = static_cast<int16_t>(data[2]);
    data += 3;
    size -= 3;
    if (which & 1) {
        DibLengthFromHead(data, size);
        if (size >= kIdentity)
            ParseIdentity(data);
        return 0;
    }
    NetTimeouts().followUp = 1;
    NetTimeouts().reply = 50;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    std::thread writer([&] {
        size_t at = 0;
        while (at < size) {
            ssize_t n = ::send(fds[1], data + at, size - at, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
        ::shutdown(fds[1], SHUT_WR);
    });
    NetLink link;
    link.adoptPlain(fds[0]);
    char codeline[256];
    if (ReadCodelineLimited(link, codeline) == 0) {
        DocImages images;
        ReceiveDocumentImages(link, side, scanMode, 0, &images);
        images.release();
    }
    link.shutdown();
    writer.join();
    ::close(fds[1]);
    return 0;
}

// Command blocks as a broken host might send them: the simulated QX31
// answers each one and never reads or writes outside its buffers.
#include "QxSim.h"
#include "QxWin.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static void *conn = [] {
        setenv("QX_SIMULATOR_DOCUMENTS", "3", 1);
        QxClockSetVirtual(TRUE);
        QxSimStart("QX31");
        QxSimUnitInfo info{};
        QxSimGetUnitInfo(0, &info);
        return QxSimOpen(info.path, nullptr);
    }();
    // Each block: one length byte, then that many bytes.
    size_t at = 0;
    std::vector<uint8_t> buf(1 << 16);
    while (at < size) {
        size_t n = data[at++];
        if (n > size - at) n = size - at;
        DWORD done = 0;
        QxSimWrite(conn, 0x02, data + at, DWORD(n), &done);
        at += n;
        // The answer comes from the unit's thread: wait for its first piece
        // only, then take what is already there (a wait per piece made the
        // target run at a dozen inputs a second).
        if (QxSimRead(conn, 0x81, buf.data(), DWORD(buf.size()), &done, 50) == 0) {
            while (QxSimRead(conn, 0x81, buf.data(), DWORD(buf.size()), &done, 0) == 0) {
            }
        }
        while (QxSimRead(conn, 0x83, buf.data(), DWORD(buf.size()), &done, 0) == 0) {
        }
    }
    return 0;
}

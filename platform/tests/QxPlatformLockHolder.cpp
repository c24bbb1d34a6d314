// Takes a named event and holds it until killed or until its input ends.
// usage: QxPlatformLockHolder NAME [release]
//   release: set the event free again right after taking it, then wait.
#include "QxWin.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    HANDLE ev = CreateEventA(nullptr, FALSE, TRUE, argv[1]);
    if (!ev || WaitForSingleObject(ev, INFINITE) != WAIT_OBJECT_0)
        return 1;
    if (argc > 2 && std::strcmp(argv[2], "release") == 0)
        SetEvent(ev);
    std::printf("held %u\n", GetCurrentProcessId());
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}

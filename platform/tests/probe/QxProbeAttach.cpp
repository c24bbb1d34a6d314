// Refuses its attach while QX_PROBE_ATTACH is "0"; counts the attaches.
#include "QxWin.h"

#include <cstdlib>
#include <cstring>

namespace {
int attaches = 0;
}

extern "C" __attribute__((visibility("default"))) BOOL QxModuleAttach(void)
{
    ++attaches;
    const char *v = getenv("QX_PROBE_ATTACH");
    return v && strcmp(v, "0") == 0 ? FALSE : TRUE;
}

extern "C" __attribute__((visibility("default"))) int QxProbeAttaches(void) { return attaches; }

/* A host of the X Window System includes <X11/Xmd.h> before the kit. */
#include <X11/Xmd.h>

#include <stdio.h>

#include "QxApi.h"

/* The kit's BOOL keeps its 32 bits, whatever X11 calls BOOL. */
typedef char kit_bool_is_32_bits[sizeof(BOOL) == 4 ? 1 : -1];

int main(void)
{
    char version[128];
    BYTE b = 1;
    if (QXGetVersion(version, (SHORT)sizeof version) < 0)
        return 1;
    printf("kit BOOL %u bytes, BYTE %u\n", (unsigned)sizeof(BOOL), (unsigned)sizeof b);
    return 0;
}

/* A host of the X Window System includes <X11/Xlib.h> and <X11/Xmd.h>
 * before, after or around the kit's public headers; the build names the
 * order (QX_FIRST, QX_SECOND, QX_THIRD).  Compiled as C99 and as C++. */
#include QX_FIRST
#include QX_SECOND
#include QX_THIRD

#include <stdio.h>

/* X11's BOOL is its own, 8 bits; the kit's stays 32 bits under its own
 * name, and X11's Status stays a type. */
typedef char x11_bool_is_8_bits[sizeof(BOOL) == 1 ? 1 : -1];
typedef char kit_bool_is_32_bits[sizeof(QxBOOL) == 4 ? 1 : -1];
typedef char x11_status_is_a_type[sizeof(Status) == sizeof(int) ? 1 : -1];

int main(void)
{
    char version[128];
    BYTE statusByte = 0;
    char names[20];
    if (QXGetVersion(version, (SHORT)sizeof version) < 0)
        return 1;
    /* Refused for a handle that is not connected; the call links. */
    if (QXInkDetectorStatus(QX_INVALID_CONNECTION, &statusByte, names) != QX_INVALID_CONNECTION)
        return 2;
    printf("kit BOOL %u bytes, X11 BOOL %u, BYTE %u\n", (unsigned)sizeof(QxBOOL), (unsigned)sizeof(BOOL),
           (unsigned)sizeof statusByte);
    return 0;
}

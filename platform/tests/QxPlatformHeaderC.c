/* Compiles the public header as plain C99. */
#include "QxWin.h"

int qxPlatformHeaderIsC99(void);

int qxPlatformHeaderIsC99(void)
{
    BITMAPFILEHEADER bfh;
    MSG msg;
    bfh.bfType = 0x4D42;
    msg.message = WM_USER;
    return (int)(sizeof bfh + msg.message);
}

/* A C99 host: compiles against QxApi.h alone and prints the version text. */
#include <stdio.h>

#include "QxApi.h"

int main(void) {
    char version[128];
    SHORT hConnect = 7;
    QX_Reply reply = QXGetVersion(version, (SHORT)sizeof version);
    if (reply != QX_OKAY)
        return 1;
    printf("%s\n", version);
    /* An unknown model code connects nothing. */
    if (QXConnect(NULL, NULL, 999, &hConnect) != QX_INVALID_CONNECTION || hConnect != QX_INVALID_CONNECTION)
        return 2;
    if (QXDisconnect(600, NULL) != QX_INVALID_CONNECTION)
        return 3;
    return 0;
}

/* A host application built against an installed copy of the kit: connects
 * the first QX31, feeds one document, prints its codeline and the size of
 * its front image, frees what it was handed and disconnects.  Exit code:
 * 0 done, otherwise the step that failed. */
#include <stdio.h>

#include "QxApi.h"
#include "QxWin.h"

int main(void) {
    char version[128];
    if (QXGetVersion(version, (SHORT)sizeof version) != QX_OKAY)
        return 1;
    printf("version: %s\n", version);

    SHORT hConnect = -1;
    QX_Reply reply = QXConnect(NULL, NULL, 31, &hConnect);
    if (reply != QX_OKAY) {
        printf("connect: %d\n", (int)reply);
        return 2;
    }
    /* Magnetic codeline, both sides in 256 greys at 200 dpi. */
    reply = QXDocHandle(hConnect, NULL, 0, 0, 1, 'X', 5, 0, 1, 'W', 0, NULL, 0, NULL);
    if (reply != QX_OKAY) {
        printf("document: %d\n", (int)reply);
        return 3;
    }
    char codeline[257] = "";
    SHORT length = (SHORT)(sizeof codeline - 1);
    reply = QXReadCodeline(hConnect, NULL, codeline, &length, NULL, NULL, NULL, NULL);
    if (reply != QX_OKAY || length < 0 || length >= (SHORT)sizeof codeline) {
        printf("codeline: %d\n", (int)reply);
        return 4;
    }
    codeline[length] = '\0';
    printf("codeline: %s\n", codeline);

    HANDLE front = NULL, rear = NULL;
    reply = QXReadImage(hConnect, NULL, 0, 'X', 0, 0, &front, &rear, NULL, NULL);
    if (reply != QX_OKAY || front == NULL || rear == NULL) {
        printf("images: %d\n", (int)reply);
        return 5;
    }
    const BITMAPINFOHEADER *header = (const BITMAPINFOHEADER *)GlobalLock(front);
    if (header == NULL || header->biWidth <= 0 || header->biBitCount != 8)
        return 6;
    printf("front: %d x %d, %d bits\n", (int)header->biWidth, (int)header->biHeight, (int)header->biBitCount);
    GlobalUnlock(front);
    if (QXFreeImage(NULL, &front) != QX_OKAY || QXFreeImage(NULL, &rear) != QX_OKAY || front != NULL)
        return 7;
    if (QXDisconnect(hConnect, NULL) != QX_OKAY)
        return 8;
    return 0;
}

/* A host application built against an installed copy of the kit, from its
 * headers alone: connects the first QX31, feeds one document, prints its
 * codeline and the size of its front image, saves the front as JPEG into
 * the folder given as the first argument (when one is given), frees what it
 * was handed and disconnects.  Exit code: 0 done, otherwise the step that
 * failed. */
#include <stdio.h>
#include <string.h>

#include "QxApi.h"
#include "QxWin.h"

static int failed(const char *step, QX_Reply reply, int code)
{
    printf("%s: %d\n", step, (int)reply);
    return code;
}

int main(int argc, char **argv)
{
    char version[128];
    SHORT hConnect = QX_INVALID_CONNECTION;
    QX_Reply reply;
    char codeline[257] = "";
    SHORT length = (SHORT)(sizeof codeline - 1);
    HANDLE front = NULL, rear = NULL;
    const BITMAPINFOHEADER *header;

    if (QXGetVersion(version, (SHORT)sizeof version) != QX_REPLY_OKAY)
        return 1;
    printf("version: %s\n", version);

    reply = QXConnect(NULL, NULL, QX_UNIT_QX31, &hConnect);
    if (reply != QX_REPLY_OKAY)
        return failed("connect", reply, 2);
    reply = QXDocHandle(hConnect, NULL, QX_STAMP_NONE, QX_VALIDATE_NONE, QX_CODELINE_MICR, QX_SIDE_BOTH,
                        QX_SCANMODE_256GRAY_200, 0, QX_SORTER_POCKET1, QX_WAITMODE_WAIT, QX_BEEP_OFF, NULL, 0, NULL);
    if (reply != QX_REPLY_OKAY && reply != QX_REPLY_DOUBLE_LEAFING)
        return failed("document", reply, 3);
    reply = QXReadCodeline(hConnect, NULL, codeline, &length, NULL, NULL, NULL, NULL);
    if (reply != QX_REPLY_OKAY || length < 0 || length >= (SHORT)sizeof codeline)
        return failed("codeline", reply, 4);
    codeline[length] = '\0';
    printf("codeline: %s\n", codeline);

    reply = QXReadImage(hConnect, NULL, QX_CLEARBLACK_KEEP, QX_SIDE_BOTH, 0, 0, &front, &rear, NULL, NULL);
    if (reply != QX_REPLY_OKAY || front == NULL || rear == NULL)
        return failed("images", reply, 5);
    header = (const BITMAPINFOHEADER *)GlobalLock(front);
    if (header == NULL || header->biWidth <= 0 || header->biBitCount != 8)
        return 6;
    printf("front: %d x %d, %d bits\n", (int)header->biWidth, (int)header->biHeight, (int)header->biBitCount);
    GlobalUnlock(front);

    /* The image-file library is loaded by name beside the kit. */
    if (argc > 1) {
        char file[1024];
        if (strlen(argv[1]) > sizeof file - 16)
            return 9;
        sprintf(file, "%s/front.jpg", argv[1]);
        reply = QXSaveJPEG(NULL, front, 20, file);
        if (reply != QX_REPLY_OKAY)
            return failed("save", reply, 10);
        printf("saved: %s\n", file);
    }

    if (QXFreeImage(NULL, &front) != QX_REPLY_OKAY || QXFreeImage(NULL, &rear) != QX_REPLY_OKAY || front != NULL)
        return 7;
    if (QXFreeImage(NULL, &front) != QX_REPLY_NO_HANDLE)
        return 11;
    if (QXDisconnect(hConnect, NULL) != QX_REPLY_OKAY)
        return 8;
    return 0;
}

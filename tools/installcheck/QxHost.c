/* A host application built against an installed copy of the kit, from its
 * headers alone: connects the first QX31, feeds one document, prints its
 * codeline and the size of its front image, saves the front as JPEG into
 * the folder given as the first argument (when one is given), frees what it
 * was handed and disconnects.  It also calls one export of each family
 * exported under its own name: the QX600_ and QX6xx_ sets on the first
 * QX640, the QX640 and QX31 service calls.  Exit code: 0 done, otherwise
 * the step that failed. */
#include <stdio.h>
#include <string.h>

#include "QxApi.h"
#include "QxWin.h"

static int failed(const char *step, QX_Reply reply, int code)
{
    printf("%s: %d\n", step, (int)reply);
    return code;
}

/* The older QX640 call sets, without a connection handle. */
static int olderSets(void)
{
    HANDLE none = NULL;
    char model[64] = "", firmware[64] = "";
    BYTE config[16];
    int32_t reply = QX600_FreeImage(NULL, &none);
    if (reply != QX_REPLY_NO_HANDLE)
        return failed("QX600_FreeImage", reply, 20);
    reply = QX600_Open(NULL, NULL, 'S');
    if (reply != QX_REPLY_OKAY)
        return failed("QX600_Open", reply, 21);
    reply = QX6xx_Identify(NULL, 'S', config, model, firmware, NULL, NULL);
    if (reply != QX_REPLY_OKAY || model[0] == '\0')
        return failed("QX6xx_Identify", reply, 22);
    printf("qx6xx model: %s\n", model);
    reply = QX600_Close(NULL, 'S');
    if (reply != QX_REPLY_OKAY)
        return failed("QX600_Close", reply, 23);
    /* Closed again: the service call finds no unit. */
    reply = QX640usbSetdefaulADvalue(0);
    if (reply != QX_NO_UNIT_OPEN)
        return failed("QX640usbSetdefaulADvalue", reply, 24);
    return 0;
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

    /* A passage number past the last one is refused by the open QX31. */
    reply = QX31usbUltrasonicCalibrationOnePassage(11, NULL, NULL, NULL);
    if (reply != QX_REPLY_CALIBRATION_FAILED)
        return failed("QX31usbUltrasonicCalibrationOnePassage", reply, 12);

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
    return olderSets();
}

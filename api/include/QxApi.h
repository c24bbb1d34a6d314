/* libQxApi.so: the scanner API of the QX family.
 *
 * Plain C.  Every call returns a QX_Reply (int32_t): 0 success, small
 * positive values warnings and feeder states, negative values errors.
 *
 * Ownership: images handed to the host (packed DIBs in global memory) are
 * the host's and are freed with QXFreeImage; texts are copied into buffers
 * the caller passes, never longer than the size the caller gives.
 *
 * hConnect is a 16-bit index into the library's connection table; a failed
 * connect hands back QX_INVALID_CONNECTION (-1000).  Calls on different
 * handles may run on different threads at once. */
#ifndef QX_API_H
#define QX_API_H

#include "QxWinTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QXAPI_BUILD)
#define QXAPI __attribute__((visibility("default")))
#else
#define QXAPI
#endif

/* ---- replies (QX_Reply) ------------------------------------------------ */
typedef int32_t QX_Reply;

#define QX_OKAY 0
#define QX_ALREADY_CONNECTED 5
#define QX_DOUBLE_LEAFING 7
#define QX_NO_DOCUMENT 10
#define QX_RING_FULL 11
#define QX_PERIPHERAL_PATH_BUSY 14
#define QX_NOTHING_MORE 13
#define QX_TEXT_TRUNCATED 15
#define QX_NO_VERSION_BLOCK (-1)
#define QX_UNIT_NOT_FOUND (-3)
#define QX_BUSY (-11)
#define QX_LIBRARY_MISSING (-17)
#define QX_NO_UNIT_OPEN (-30)
#define QX_RELEASE_NOT_OWNER (-73)
#define QX_RESERVATION_TIMEOUT (-80)
#define QX_INVALID_CONNECTION (-1000)
/* Ranges the decoder libraries' replies are moved into. */
#define QX_DECODE_REPLY_FIRST (-1101)
#define QX_DECODE_REPLY_LAST (-1108)
#define QX_BARCODE_REPLY_FIRST (-1201)
#define QX_BARCODE_REPLY_LAST (-1207)
#define QX_PDF417_REPLY_FIRST (-1301)
#define QX_PDF417_REPLY_LAST (-1321)
#define QX_MICR_SIGNAL_REPLY_FIRST (-1401)
#define QX_MICR_SIGNAL_REPLY_LAST (-1422)

/* ---- model codes (QxUnit) ----------------------------------------------
 * What QXConnect accepts.  A connection stores 650 as 602 and the NetPod
 * codes (30, 129, 169, 601) as QX_UNIT_SINGLE_PASS. */
#define QX_UNIT_QX31_NETPOD 30
#define QX_UNIT_QX31 31
#define QX_UNIT_QX120 120
#define QX_UNIT_QX120_RS232 121
#define QX_UNIT_QX120_NETPOD 129
#define QX_UNIT_QX120_IP 130
#define QX_UNIT_QX170_NETPOD 169
#define QX_UNIT_QX170 170
#define QX_UNIT_QX170_SHARED 171
#define QX_UNIT_QX220 221
#define QX_UNIT_QX600 600
#define QX_UNIT_QX6XX_NETPOD 601
#define QX_UNIT_QX640 602
#define QX_UNIT_QX650 650
#define QX_UNIT_QX900 901
#define QX_UNIT_SINGLE_PASS 999

/* A host function that receives every trace line (no final line feed). */
typedef void (*QXTRACEPROC)(const char *line);

/* ---- library ------------------------------------------------------------ */

/* Version text "QXAPI.dll -- Ver. a.b.c.d - date : Mon dd yyyy" into Version
 * (Size bytes with the NUL).  0, QX_TEXT_TRUNCATED (15) when cut to fit,
 * QX_NO_VERSION_BLOCK (-1). */
QXAPI QX_Reply QXGetVersion(LPSTR Version, SHORT Size);

/* Installs a host trace function (tracing must be off), or removes it when
 * TraceProc is NULL or one is installed already.  Always 0. */
QXAPI QX_Reply QXEnableRangerTrace(QXTRACEPROC TraceProc);

/* ---- connect and disconnect --------------------------------------------- */

/* Opens a unit of model QxUnit; *hConnect receives its handle, or
 * QX_INVALID_CONNECTION on failure.  0, QX_ALREADY_CONNECTED or
 * QX_PERIPHERAL_PATH_BUSY mean connected. */
QXAPI QX_Reply QXConnect(HWND hWnd, HINSTANCE hInst, SHORT QxUnit, SHORT *hConnect);

/* Closes what QXConnect opened; a unit connected n times needs n calls. */
QXAPI QX_Reply QXDisconnect(SHORT hConnect, HWND hWnd);

#ifdef __cplusplus
}
#endif

#include "QxApiImaging.h"
#include "QxApiSignature.h"
#include "QxApiTasks.h"

#endif /* QX_API_H */

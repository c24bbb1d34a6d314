/* libQxSim.so: simulated units behind the USB layer.
 *
 * Loaded by name ("QxSim.dll") by the USB layer of QxApi when the
 * environment variable QX_SIMULATOR names models; never linked by a
 * production host.  Plain C; every call is safe from any thread.
 *
 * Units: QxSimStart builds one unit per model named (from
 * QX_SIMULATOR_SCENARIO, QX_SIMULATOR_DOCUMENTS, QX_SIMULATOR_MANIFEST,
 * see sim/README.md).  Each unit runs on its own thread and keeps time
 * through the platform clock.
 *
 * Transfers: a connection opened on a unit's path stays bound to that
 * plug-in of the unit; after an unplug it answers ERROR_BAD_COMMAND to
 * writes and ERROR_DEVICE_NOT_CONNECTED to reads, also after the unit
 * is plugged back.  Errors are Win32 error codes of QxWin.h. */
#ifndef QX_SIM_H
#define QX_SIM_H

#include "QxWinTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QXSIM_BUILD)
#define QXSIM_API __attribute__((visibility("default")))
#else
#define QXSIM_API
#endif

#define QXSIM_PATH_SIZE 128

/* How a unit shows itself to the host. */
typedef struct QxSimUnitInfo {
    char path[QXSIM_PATH_SIZE]; /* device-interface path, holds "vid_7d3a&pid_XXXX" */
    char model[16];             /* "QX31" ... */
    WORD vendorId;
    WORD productId;
    INT present;      /* 0 while unplugged */
    INT kernelDriver; /* reachable through the pipe files */
    INT winUsb;       /* reachable through WinUSB */
    INT endpointCount;
    BYTE endpoints[8]; /* bulk endpoint addresses in interface order */
    DWORD generation;  /* raised at every plug-in */
    INT commonClass;   /* installed under the common scanner classes */
} QxSimUnitInfo;

/* Builds the units of the comma-separated model list (NULL: the
 * environment's QX_SIMULATOR).  Answers the number of units; 0 when none
 * of the models is simulated; -1 when the scenario file cannot be read or
 * is wrong (QxSimLastError tells why).  A second start stops the first. */
QXSIM_API INT QxSimStart(const char *models);
QXSIM_API void QxSimStop(void);
/* NetPods named in the list ("NETPOD-QX31", "NETPOD-QX120", "NETPOD-QX170",
 * "NETPOD-QX640") are TCP servers on 127.0.0.1 from
 * QX_SIMULATOR_NETPOD_PORT (4000; 0 a free pair) on, plain on the port and
 * TLS on the next; their CA is written to QX_SIMULATOR_NETPOD_CA when set.
 * The plain port of the index-th NetPod, -1 for none. */
QXSIM_API INT QxSimNetPodPort(INT index);
QXSIM_API const char *QxSimLastError(void);

QXSIM_API INT QxSimUnitCount(void);
/* 0 on success, -1 for no such unit. */
QXSIM_API INT QxSimGetUnitInfo(INT index, QxSimUnitInfo *info);

/* Connection to the unit with this exact path; NULL (and *error) when no
 * present unit has it. */
QXSIM_API void *QxSimOpen(const char *path, DWORD *error);
QXSIM_API void QxSimClose(void *connection);
/* 0 or a Win32 error.  The write is one transfer to the endpoint. */
QXSIM_API DWORD QxSimWrite(void *connection, BYTE endpoint, const void *data, DWORD length, DWORD *written);
/* Waits up to timeout ms (real time; INFINITE) for the unit to send,
 * then copies up to length bytes of its current transfer.  0 or an
 * error (ERROR_SEM_TIMEOUT, ERROR_OPERATION_ABORTED ...). */
QXSIM_API DWORD QxSimRead(void *connection, BYTE endpoint, void *data, DWORD length, DWORD *read, DWORD timeout);
/* Ends every read waiting on the endpoint with ERROR_OPERATION_ABORTED
 * and clears a stall of that endpoint. */
QXSIM_API DWORD QxSimAbort(void *connection, BYTE endpoint);

/* ---- test control ------------------------------------------------------ */
QXSIM_API INT QxSimUnplug(INT index);
QXSIM_API INT QxSimReplug(INT index);

/* A document with the caller's own pixels, put first in the feeder of the
 * unit.  Planes are lines of 1296 pixels, one byte each, in document
 * order (line j = column j of the document, pixel k = row k counted from
 * the bottom edge); colour planes hold three bytes per pixel B, G, R.
 * Any plane may be NULL (then white).  The codeline is printed nowhere
 * but drives the magnetic signal. */
typedef struct QxSimDocumentImage {
    DWORD lines;
    const BYTE *front;       /* lines x 1296 */
    const BYTE *rear;        /* lines x 1296 */
    const BYTE *ultraviolet; /* lines x 1296 */
    const BYTE *frontColour; /* lines x 1296 x 3 */
    const BYTE *rearColour;  /* lines x 1296 x 3 */
    const char *codeline;    /* NULL: none */
    INT cmc7;                /* codeline font: 0 E13B, 1 CMC7 */
} QxSimDocumentImage;
QXSIM_API INT QxSimPushDocument(INT index, const QxSimDocumentImage *document);
/* Documents still in the unit's feeder. */
QXSIM_API INT QxSimFeederCount(INT index);
/* The double-feed set-up the unit holds: the sensor type (7 off), its
 * sensitivity and the accepted document lengths in millimetres.  0, or -1
 * for no such unit. */
typedef struct QxSimDoubleFeed {
    INT type;
    INT sensitivity;
    INT docMin;
    INT docMax;
} QxSimDoubleFeed;
QXSIM_API INT QxSimGetDoubleFeed(INT index, QxSimDoubleFeed *setting);

/* QX640/QX650: a plane of the last scan of a side as the host should see
 * it, line j = column j of the side's image, pixel i = row i from the
 * bottom, one byte per pixel (4-bit scans: the 16-grey value).  plane: 0
 * grey, 4 blue, 2 green, 1 red, 8 UV (the piece reads' plane codes).
 * Copies at most size bytes; answers the plane's byte count (0: no such
 * plane) with its lines and pixels per line. */
QXSIM_API INT QxSimQx6xxPlane(INT index, INT rear, INT plane, BYTE *buffer, DWORD size, INT *lines, INT *pixels);

/* QX900: a pocket (1..21) reported full, or no longer; 0, or -1 for no
 * such unit or pocket. */
QXSIM_API INT QxSimQx900PocketFull(INT index, INT pocket, INT full);
/* QX900: the documents that reached the pockets, in that order, with the
 * print block each got before (pocket -1: none came) and whether a sort
 * block came.  Copies at most count records; answers how many there are. */
typedef struct QxSimQx900Sort {
    INT document;  /* 1 for the first fed */
    INT pocket;
    INT sortBlock;
    char text[128];
} QxSimQx900Sort;
QXSIM_API INT QxSimQx900Sorted(INT index, QxSimQx900Sort *records, INT count);

/* QX31: the payload of the last set window (command 24) the unit took,
 * refused or not.  Copies at most size bytes; answers its length (0 before
 * one), or -1 for no such unit. */
QXSIM_API INT QxSimQx31LastSetWindow(INT index, BYTE *buffer, DWORD size);
/* QX120 IP: a simulated unit on 127.0.0.1, plain on port P and TLS on
 * P + 1 (port 0: a free pair, *portOut tells which).  scenario: scenario
 * text (NULL: the environment's); certificate 0 signed by the unit's CA
 * for 127.0.0.1, 1 self-signed, 2 for another host.  A unit id, or -1
 * (QxSimLastError tells why).  With QX_SIMULATOR naming QX120IP, QxSimStart
 * starts one on QX_SIMULATOR_IP_PORT (4000 by default) as well. */
QXSIM_API INT QxSimQx120IpStart(INT port, const char *scenario, INT certificate, INT *portOut);
QXSIM_API void QxSimQx120IpStop(INT id);
/* The PEM file of the unit's CA. 0, or -1 when it does not fit. */
QXSIM_API INT QxSimQx120IpCaFile(INT id, char *path, DWORD size);
/* Command block n (0: the first) as it arrived; its length, -1 for none. */
QXSIM_API INT QxSimQx120IpBlock(INT id, INT n, BYTE *buffer, DWORD size);
/* Data-mode preamble n of the unit's connections ("DATI_NORMAL" ...). */
QXSIM_API INT QxSimQx120IpPreamble(INT id, INT n, char *text, DWORD size);
/* The last document's image of side 'F' or 'B' as the unit sends it
 * (BITMAPINFOHEADER, palette, raw columns); its length. */
QXSIM_API INT QxSimQx120IpImage(INT id, char side, BYTE *buffer, DWORD size);
/* Documents scanned in a run and not yet taken by the host. */
QXSIM_API INT QxSimQx120IpWaiting(INT id);

/* A printed test document of the CIS compensation, put first in the
 * feeder: 69 (SAMPLDOC 069, its bands where the unit's model reads them)
 * or 309 (SAMPLDOC 309).  -1 for another number or unit. */
QXSIM_API INT QxSimPushSampleDocument(INT index, INT number);

#ifdef __cplusplus
}
#endif

#endif /* QX_SIM_H */

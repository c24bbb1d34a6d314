/* USB pipe layer of QxApi: how every USB model driver reaches its unit.
 *
 * Internal to libQxApi.so (nothing here is exported).  The drivers' link
 * layers find and open a unit with OpenUnitPipes (scanner kernel-driver
 * path) and, when that answers 129, WinUsb_EnumerateHostControllers
 * (WinUSB path), then move every byte themselves with the transfer calls
 * at the end of this header.  Which backend stands behind the pipes
 * (real units through libusb, the simulator when QX_SIMULATOR is set, or
 * none) is chosen at the first call of the process; no driver code knows.
 *
 * Threads: the lookup and open calls use module-wide buffers, as the
 * drivers expect; callers serialise their opens (busy flag, USB event).
 * The transfer calls may run on any thread, and one pipe may be read
 * while another is written.
 *
 * Handles: every HANDLE of this layer is an object of the layer.  Close
 * pipe handles and WinUSB device files with QxUsbCloseHandle, WinUSB
 * interface handles with WinUsb_Free; never with the platform's
 * CloseHandle.  64-bit here: the five words of the pipe block are
 * pointer-sized. */
#ifndef QX_USB_H
#define QX_USB_H

#include "QxWin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- unit identities ---------------------------------------------------
 * Compared byte for byte; a device path belongs to a unit when the text
 * occurs in it (case-sensitive). */
#define QXUSB_VENDOR_ID 0x7D3Au
#define QXUSB_ID_QX31 "vid_7d3a&pid_3531"
#define QXUSB_ID_QX120 "vid_7d3a&pid_3231"
#define QXUSB_ID_QX170 "vid_7d3a&pid_3232"
#define QXUSB_ID_QX6XX_A "vid_7d3a&pid_3131"
#define QXUSB_ID_QX6XX_B "vid_7d3a&pid_3132"
#define QXUSB_ID_QX900 "vid_7d3a&pid_3831"

#define QXUSB_PIPE_STATUS "PIPE00"  /* Read1: answers, status, acknowledgements */
#define QXUSB_PIPE_COMMAND "PIPE01" /* Write: command and upload blocks */
#define QXUSB_PIPE_DATA "PIPE02"    /* Read2: bulk data, read overlapped */

/* Replies of the open calls. */
#define QXUSB_OK 0
#define QXUSB_NOT_OPENED 129

/* Size of the module-wide device path buffers. */
#define QXUSB_PATH_SIZE 256

/* ---- pipe block ------------------------------------------------------
 * The first five members of every USB driver's device record, in this
 * order.  Kernel-driver path: Read1, Write, Read2 are pipe handles and
 * the WinUSB members are not touched.  WinUSB path: Read1, Write, Read2
 * hold the pipe identifiers (endpoint addresses, zero-extended: cast
 * with (UCHAR)(ULONG_PTR)), WinUsbFile the device file and WinUsbHandle
 * the interface handle. */
typedef struct QxUsbPipeBlock {
    HANDLE Read1;
    HANDLE Write;
    HANDLE Read2;
    HANDLE WinUsbFile;
    HANDLE WinUsbHandle;
} QxUsbPipeBlock;

/* ---- device-interface classes (SetupAPI stand-in) ------------------- */
#ifndef QX_GUID_DEFINED
#define QX_GUID_DEFINED
typedef struct _GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID;
#endif

/* Kernel-driver classes (one per model, and the common scanner class). */
extern const GUID QxUsbClassQx31;
extern const GUID QxUsbClassQx120First;
extern const GUID QxUsbClassQx120Second;
extern const GUID QxUsbClassQx170;
extern const GUID QxUsbClassQx6xx3131;
extern const GUID QxUsbClassQx6xx3132;
extern const GUID QxUsbClassQx900;
extern const GUID QxUsbClassCommon;
/* WinUSB classes. */
extern const GUID QxUsbClassWinUsbQx31;
extern const GUID QxUsbClassWinUsbQx120;
extern const GUID QxUsbClassWinUsbQx170;
extern const GUID QxUsbClassWinUsbQx6xx;
extern const GUID QxUsbClassWinUsbCommon;
/* Host controllers (the QX900 walk). */
extern const GUID QxUsbClassHostController;

typedef void *HDEVINFO;
#define DIGCF_PRESENT 0x00000002u
#define DIGCF_DEVICEINTERFACE 0x00000010u

typedef struct _SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
} SP_DEVICE_INTERFACE_DATA, *PSP_DEVICE_INTERFACE_DATA;

typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize; /* 5, as the callers set it */
    CHAR DevicePath[1];
} SP_DEVICE_INTERFACE_DETAIL_DATA_A, *PSP_DEVICE_INTERFACE_DETAIL_DATA_A;

/* The drivers call this where they would load SETUPAPI.DLL by name: it
 * binds the stand-in table once per process.  Always TRUE here. */
BOOL QxUsbBindSetupApi(void);

/* Present interfaces of a class; INVALID_HANDLE_VALUE when the backend
 * cannot be asked.  The set is a snapshot taken now. */
HDEVINFO SetupDiGetClassDevsA(const GUID *cls, LPCSTR enumerator, HWND parent, DWORD flags);
/* FALSE with ERROR_NO_MORE_ITEMS past the last member. */
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, void *devInfo, const GUID *cls, DWORD index,
                                 PSP_DEVICE_INTERFACE_DATA data);
/* Size query with detail NULL: FALSE, ERROR_INSUFFICIENT_BUFFER and the
 * size; a detail smaller than that: FALSE, ERROR_INSUFFICIENT_BUFFER. */
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                      LPDWORD requiredSize, void *devInfo);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

/* ---- kernel-driver path ----------------------------------------------
 * OpenUnitPipes: called by every USB driver's open and by its
 * reconnection, before WinUsb_EnumerateHostControllers.  Opens PIPE00,
 * PIPE01 and PIPE02 of the unit into Read1, Write, Read2 (Read2
 * overlapped unless syncData).  Answers 0 (last error 0) or 129 (the
 * unit is not there on this path; the three members are 0 and nothing is
 * left open; last error = that of the failing step). */
WORD OpenUnitPipes(QxUsbPipeBlock *device, LPCSTR unitId, BOOL syncData);

/* One pipe of the unit ("PIPE00" ...): the handle, or
 * INVALID_HANDLE_VALUE.  Also used by the firmware download to reopen
 * the status pipe overlapped and back.  Only an interface of the wanted
 * unit is ever taken. */
HANDLE open_file(LPCSTR pipeName, LPCSTR unitId, BOOL overlapped);

/* Path of the first present and openable interface of the class
 * (QXUSB_PATH_SIZE buffer): 1 with the path, or 0.  The For form takes
 * only interfaces whose path contains unitId (NULL: any). */
int GetUsbDeviceFileName(const GUID *cls, LPSTR path);
int GetUsbDeviceFileNameFor(const GUID *cls, LPCSTR unitId, LPSTR path);
HANDLE OpenUsbInterfaceByGuid(const GUID *cls, LPSTR path);
HANDLE OpenUsbInterfacePath(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data, LPSTR path);

/* ---- WinUSB path ------------------------------------------------------
 * WinUsb_EnumerateHostControllers: called after OpenUnitPipes answered
 * 129.  Finds and opens the unit's WinUSB device file, initialises
 * WinUSB and fills the pipe block with the first three endpoints in the
 * interface's order.  Answers 0 or 129; on 129 nothing is left open and
 * the WinUSB members are 0 (a unit with fewer than three endpoints is
 * refused rather than half filled). */
WORD WinUsb_EnumerateHostControllers(QxUsbPipeBlock *device, LPCSTR unitId, int unused);

/* 1 when the class has interfaces and the last detail read worked
 * (path holds the last matching one, at most length-1 characters), 0
 * otherwise. */
int GetDevicePath(LPCSTR unitId, const GUID *cls, LPSTR path, DWORD length);

typedef struct _USB_INTERFACE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    UCHAR bAlternateSetting;
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
} USB_INTERFACE_DESCRIPTOR;

typedef enum _USBD_PIPE_TYPE {
    UsbdPipeTypeControl,
    UsbdPipeTypeIsochronous,
    UsbdPipeTypeBulk,
    UsbdPipeTypeInterrupt
} USBD_PIPE_TYPE;

typedef struct _WINUSB_PIPE_INFORMATION {
    USBD_PIPE_TYPE PipeType;
    UCHAR PipeId;
    USHORT MaximumPacketSize;
    UCHAR Interval;
} WINUSB_PIPE_INFORMATION;

/* ---- overlapped transfers ----------------------------------------------
 * A posted read completes into the caller's buffer; the layer then sets
 * hEvent (a platform event, may be NULL).  The record must stay in place
 * until the read is collected or cancelled. */
typedef struct QxUsbOverlapped {
    ULONG_PTR Internal;     /* status: ERROR_IO_PENDING while pending */
    ULONG_PTR InternalHigh; /* bytes transferred */
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
    void *Request; /* the layer's, do not touch */
} QxUsbOverlapped;

/* ---- error codes the link layers look at --------------------------------
 * Every failing transfer call answers FALSE and sets the last error:
 *  ERROR_INVALID_HANDLE (6)        the handle is 0, -1, closed or not one
 *                                  of this layer's: reconnect.
 *  ERROR_BAD_COMMAND (22)          the unit behind the handle is gone
 *                                  (unplugged, or replugged since the
 *                                  handle was opened): reconnect.
 *  ERROR_DEVICE_NOT_CONNECTED (1167) a read whose unit went away.
 *  ERROR_GEN_FAILURE (31)          the endpoint stalled.
 *  ERROR_OPERATION_ABORTED (995)   the read was cancelled (CancelIo,
 *                                  WinUsb_AbortPipe, close).
 *  ERROR_SEM_TIMEOUT (121)         a synchronous read saw no data within
 *                                  the read limit (QxUsbSetReadLimit).
 *  ERROR_IO_PENDING (997)          a read was posted (not a failure).
 *  ERROR_IO_INCOMPLETE (996)       asked without waiting: still pending.
 *  ERROR_TIMEOUT (1460)            QxUsbGetOverlappedResultEx ran out. */

/* WriteFile on a pipe handle: the whole block as one transfer.  ov is
 * accepted for symmetry; writes always complete before returning. */
BOOL QxUsbWriteFile(HANDLE pipe, LPCVOID buffer, DWORD length, LPDWORD written, QxUsbOverlapped *ov);

/* ReadFile on a pipe handle.  ov NULL: waits until the unit sends one
 * transfer (or fills the buffer) and answers TRUE with the byte count.
 * ov given: posts the read and answers FALSE with ERROR_IO_PENDING;
 * reads posted on one pipe complete in the order posted. */
BOOL QxUsbReadFile(HANDLE pipe, LPVOID buffer, DWORD length, LPDWORD read, QxUsbOverlapped *ov);

/* Result of a posted read.  wait FALSE: answers at once (FALSE with
 * ERROR_IO_INCOMPLETE while pending).  wait TRUE: waits to the end. */
BOOL QxUsbGetOverlappedResult(HANDLE pipe, QxUsbOverlapped *ov, LPDWORD transferred, BOOL wait);
/* The same with a limit in milliseconds of the platform clock: FALSE
 * with ERROR_TIMEOUT when the read is still pending after it (the read
 * stays posted). */
BOOL QxUsbGetOverlappedResultEx(HANDLE pipe, QxUsbOverlapped *ov, LPDWORD transferred, DWORD milliseconds);

/* Cancels every read pending on the pipe; each completes with
 * ERROR_OPERATION_ABORTED and its event is set. */
BOOL QxUsbCancelIo(HANDLE pipe);

/* Closes a pipe handle or WinUSB device file (pending reads cancelled).
 * FALSE with ERROR_INVALID_HANDLE for anything else. */
BOOL QxUsbCloseHandle(HANDLE handle);

/* Limit of synchronous reads in milliseconds (real time, default 30000;
 * 0 = none).  The units answer every command at once, so only a lost or
 * silent unit ever reaches it. */
void QxUsbSetReadLimit(DWORD milliseconds);

/* ---- WinUSB stand-in ------------------------------------------------- */
BOOL WinUsb_Initialize(HANDLE deviceFile, HANDLE *interfaceHandle);
BOOL WinUsb_Free(HANDLE interfaceHandle);
BOOL WinUsb_QueryInterfaceSettings(HANDLE interfaceHandle, UCHAR alternateSetting,
                                   USB_INTERFACE_DESCRIPTOR *descriptor);
BOOL WinUsb_QueryPipe(HANDLE interfaceHandle, UCHAR alternateSetting, UCHAR pipeIndex,
                      WINUSB_PIPE_INFORMATION *pipeInformation);
/* Same semantics and errors as QxUsbReadFile / QxUsbWriteFile /
 * QxUsbCancelIo, addressed by pipe identifier. */
BOOL WinUsb_ReadPipe(HANDLE interfaceHandle, UCHAR pipeId, UCHAR *buffer, ULONG length, ULONG *read,
                     QxUsbOverlapped *ov);
BOOL WinUsb_WritePipe(HANDLE interfaceHandle, UCHAR pipeId, UCHAR *buffer, ULONG length, ULONG *written,
                      QxUsbOverlapped *ov);
BOOL WinUsb_AbortPipe(HANDLE interfaceHandle, UCHAR pipeId);
BOOL WinUsb_GetOverlappedResult(HANDLE interfaceHandle, QxUsbOverlapped *ov, LPDWORD transferred, BOOL wait);

/* ---- QX900 -------------------------------------------------------------
 * Walks the units for the QX900 and opens its three pipes in the order
 * its endpoint layout asks (QxUsbQx900Component: 1 for 0x82, 0x06, 0x88,
 * 2 for any other layout of three or more pipes, 0 none).  0 or 129. */
WORD EnumerateHostControllers_Qx900(QxUsbPipeBlock *device, LPCSTR unitId, BOOL syncData);
HANDLE open_file_Qx900(LPCSTR pipeName, BOOL overlapped);
WORD QxUsbQx900Component(void);

/* ---- backend ------------------------------------------------------------
 * Name of the backend in use ("sim", "libusb", "null"), choosing it when
 * none is chosen yet. */
LPCSTR QxUsbBackendName(void);
/* Drops the chosen backend (every handle of this layer must be closed)
 * so that the next call chooses again from the environment.  Tests. */
void QxUsbResetBackend(void);
/* Folder from which the simulator library is loaded in place of the
 * folder of libQxApi.so (NULL: beside it).  Tests whose program does not
 * sit beside the library. */
void QxUsbSetSimulatorFolder(LPCSTR folder);

#ifdef __cplusplus
}
#endif

#endif /* QX_USB_H */

/* Windows base types and the records whose layout files and wires fix.
 *
 * Plain C so that host programs written against the kit's C interface
 * compile unchanged.  Windows' LONG, DWORD and UINT are 32 bits; handles
 * and pointers are 64 bits on this platform, so records kept in memory
 * that hold a handle or pointer are larger than on 32-bit Windows.
 * Records written to files or wires are packed and size-checked below. */
#ifndef QX_WIN_TYPES_H
#define QX_WIN_TYPES_H

#include <stdint.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef XMD_H
/* <X11/Xmd.h>, when it came first, has the same 8-bit BYTE. */
typedef uint8_t BYTE;
#endif
/* The kit's 32-bit BOOL; the name BOOL itself is given at the end. */
typedef int32_t QxBOOL;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef unsigned char UCHAR;
typedef char CHAR;
typedef float FLOAT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef ULONG_PTR SIZE_T;
typedef ULONG_PTR DWORD_PTR;

typedef void *LPVOID;
typedef const void *LPCVOID;
typedef CHAR *LPSTR;
typedef const CHAR *LPCSTR;
typedef BYTE *LPBYTE;
typedef DWORD *LPDWORD;
typedef LONG *LPLONG;
typedef QxBOOL *LPBOOL;
typedef WORD *LPWORD;

typedef void *HANDLE;
typedef HANDLE *LPHANDLE;
typedef struct QxHwnd_ *HWND;
typedef struct QxHinstance_ *HINSTANCE;
typedef HINSTANCE HMODULE;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
typedef struct QxHkey_ *HKEY;
typedef HKEY *PHKEY;
typedef void *FARPROC;

typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

#pragma pack(push, 1)

/* BMP file header: 14 bytes on disk. */
typedef struct tagBITMAPFILEHEADER {
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
} BITMAPFILEHEADER;

#pragma pack(pop)

/* DIB header: 40 bytes; the first thing in every image block. */
typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER, *LPBITMAPINFOHEADER;

typedef struct tagRGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
} BITMAPINFO, *LPBITMAPINFO;

#define BI_RGB 0
#define BI_RLE8 1
#define BI_RLE4 2
#define BI_BITFIELDS 3

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *LPRECT;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *LPPOINT;

typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE;

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;

typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    QxBOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

/* Opaque storage for a recursive mutex (a pthread mutex is 40 bytes here). */
typedef struct _CRITICAL_SECTION {
    union {
        unsigned char opaque[64];
        long double align_;
        void *align_p_;
    } u;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

#if defined(__cplusplus) && __cplusplus >= 201103L
static_assert(sizeof(BITMAPFILEHEADER) == 14, "BITMAPFILEHEADER is 14 bytes on disk");
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");
static_assert(sizeof(RGBQUAD) == 4, "RGBQUAD is 4 bytes");
static_assert(sizeof(RECT) == 16, "RECT is 16 bytes");
static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME is 16 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(BITMAPFILEHEADER) == 14, "BITMAPFILEHEADER is 14 bytes on disk");
_Static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");
_Static_assert(sizeof(RGBQUAD) == 4, "RGBQUAD is 4 bytes");
#else
typedef char QxAssertBfh_[sizeof(BITMAPFILEHEADER) == 14 ? 1 : -1];
typedef char QxAssertBih_[sizeof(BITMAPINFOHEADER) == 40 ? 1 : -1];
typedef char QxAssertRgb_[sizeof(RGBQUAD) == 4 ? 1 : -1];
#endif

#ifdef __cplusplus
}
#endif

#endif /* QX_WIN_TYPES_H */

/* BOOL.  X11's <X11/Xmd.h> typedefs an 8-bit BOOL and the kit's is 32 bits:
 * one unit cannot hold both under that name, whichever comes first.  The
 * API headers need no BOOL and hold it back while they are read, so that a
 * host of the X Window System includes them before or after Xmd.h; other
 * includes of this header give it, as QxBOOL's width, or, after Xmd.h, as a
 * name for QxBOOL. */
#if !defined(QX_WIN_BOOL_GIVEN) && !defined(QX_API_HOLDS_BOOL) && !defined(QX_API_SERVICE_HOLDS_BOOL)
#define QX_WIN_BOOL_GIVEN
#ifdef XMD_H
#define BOOL QxBOOL
#else
typedef QxBOOL BOOL;
#endif
#endif

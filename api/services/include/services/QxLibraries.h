// Run-time binding of the kit's decoder, image and service libraries and of
// the outside helper libraries, by file name from the folder of
// libQxApi.so.  Each is optional: a call that needs an absent one answers
// its own error reply.
#ifndef QX_LIBRARIES_H
#define QX_LIBRARIES_H

#include "QxWinTypes.h"

// In binding order.
enum class QxLib {
    DvkDecod,
    InkSigRead,
    DvkDataMatrix,
    DvkQRCode,
    DvkPdf,
    DvkPdfDriverLicense,
    Stripex,
    DvkImage,
    Pixkit,
    DvkTopImage,
    DvkClearPIX,
    DvkImagePro,
    DvkIqa,
    DvkMetrix,
    DvkSmoothing,
    DvkService,
    Gyrolib,
    Img2PdfAPI,
    Count
};

extern "C" {
// Binds every library not bound yet; never fails its caller.  Never
// changes the current directory.
void CaricamentoLibrerie(void);
}

// Module of a bound library, null while unbound.
HMODULE QxLibraryModule(QxLib lib);
// An entry point of a bound library by its name, null when unbound or
// missing.
FARPROC QxLibraryEntry(QxLib lib, const char *entryName);
// The file name the library is loaded by ("DvkDecod.dll").
const char *QxLibraryFileName(QxLib lib);

// Library unload: the eight libraries let go at detach.
void QxLibrariesUnloadAtDetach();
// Tests: unloads every library so the next binding starts afresh.
void QxLibrariesUnloadAll();

#endif // QX_LIBRARIES_H

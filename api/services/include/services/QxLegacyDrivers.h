// The driver libraries libQxApi.so carries inside itself: the QX120 over
// RS-232 (model 121, "Qx120_rs"), the QX220 (221, "Qx220_usb") and the
// QX600 (600, "Qx600_scsi", which needs its SCSI layer "Scsiqx" beside it).
//
// At the first use of a model its library is written, created exclusively,
// into the kit's private folder (services/QxPrivateFolder.h), its SHA-256
// checked against the digest taken when the kit was built, loaded by its
// absolute path and bound whole into the model's tables
// (QxEmbeddedDriverOps, QxEmbeddedRunOps).  Only a file the kit has just
// written and checked is ever loaded.  A library that fails is unloaded,
// its file removed, and tried again at the next use.
#ifndef QX_LEGACY_DRIVERS_H
#define QX_LEGACY_DRIVERS_H

#include <cstddef>
#include <cstdint>

#include "QxWinTypes.h"

// One library image carried inside the kit, under its resource id (107
// Qx120_rs, 103 Qx220_usb, 105 Qx600_scsi, 201 Scsiqx; 202 the same SCSI
// layer).
struct QxEmbeddedResource {
    int32_t id;
    const char *fileName;      // the name it is written as ("libQx120_rs.so")
    const unsigned char *data;
    size_t size;
    const char *sha256;        // lower-case hexadecimal of the library as built
};

// The build registers the kit's own table at load; tests put theirs.
void QxSetEmbeddedResources(const QxEmbeddedResource *table, size_t count);

// Writes and binds the library of model 121, 221 or 600 unless it is bound
// already: 1 bound, 0 failed (the caller answers -17).  For 600 the SCSI
// layer is written first; when only it fails, the QX600 library stays bound
// and the answer is still 0, and the next call writes the SCSI layer again.
// QXRS232Configuration binds the QX120's with QxBindLegacyDriver(121).
int32_t QxBindLegacyDriver(int16_t model);
// An entry of a bound library by name; null while the model is not bound.
FARPROC QxLegacyEntry(int16_t model, const char *entryName);
// The entry names bound for a model, in binding order (43, 32, 33).
const char *const *QxLegacyEntryNames(int16_t model, size_t *count);

// Library unload: frees the libraries, forgets their tables and removes
// the files this process wrote.
void QxLegacyUnloadAll();

#endif // QX_LEGACY_DRIVERS_H

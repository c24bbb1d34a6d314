// Process-wide words of the single-document exports, shared with the
// settings, printing and run exports.
#ifndef QX_DOC_EXPORTS_H
#define QX_DOC_EXPORTS_H

#include <atomic>
#include <cstdint>

#include "services/QxModels.h"

// 1 while the last print string loaded was empty: documents are then fed
// without validation (except on a QX170_OL, whose open sets the second
// flag).
std::atomic<int32_t> &QxEmptyPrintString();
std::atomic<int32_t> &QxQx170OlOpened();
// QX6xx over USB: a double feed (7) is answered as 0 while set.
std::atomic<int32_t> &QxIgnoreDoubleLeafing();

// Per model section ("QX31", "QX120", "QX170", "QX640", "QX900"): the
// section's bitonal settings still to apply (1 at load), and the double
// leafing state handed to ApplyIniDoubleLeafing (1 at load).  Null for a
// section without one.
std::atomic<int32_t> *QxIniBitonalPending(const char *section);
// The settings a document start applies from the unit's section, steps 1..n:
// software MICR, bitonal, double leafing, leafer thrust.  A run start applies
// the same steps.
void QxDocumentStartSettings(const QxUnitSection &start, int16_t hConnect, int16_t *codeLine);
std::atomic<int32_t> *QxDoubleLeafingIniState(const char *section);

// The micro-hole check of a document's 300-dpi front and rear images;
// null while the micro-hole library is not bound (the check then answers
// -1517).  clearBlack: the post-processing asked for.
// The reply of a read followed by a micro-hole check: the read's error
// when it failed; the check's failure when the read answered 0 or its
// warning 7, which must not pass for a genuine document.
inline int32_t QxMicroHoleReply(int32_t readReply, int32_t check) {
    return readReply == 0 || (readReply == 7 && check != 0) ? check : readReply;
}
extern int32_t (*QxMicroHoleCheck)(void *hWnd, void *front, void *rear, int16_t unit, int16_t verifyHole,
                                   int16_t nrRegions, void *stMicroHole, int16_t clearBlack);

// Argument rewrites the document exports share.
// Front and rear stamp flags of the units that take them apart; rear is the
// value the unit wants for its rear stamp (1 or 2).
inline int16_t QxFrontStamp(int16_t stamp) { return stamp == 1 || stamp == 3 ? 1 : 0; }
inline int16_t QxRearStamp(int16_t stamp, int16_t rear) { return stamp == 2 || stamp == 3 ? rear : 0; }
// Units with one (front) stamp and one pocket.
inline int16_t QxSingleStamp(int16_t stamp) { return stamp == 2 || stamp == 3 ? 1 : stamp; }
inline int16_t QxSinglePocket(int16_t sorter) { return sorter >= 2 && sorter <= 4 ? 1 : sorter; }
// The legacy drivers' own codes for the grey scan modes 2 to 5.
inline int16_t QxLegacyScanMode(int16_t mode) {
    switch (mode) {
    case 2:
        return 1;
    case 3:
        return 0;
    case 4:
        return 6;
    case 5:
        return 7;
    default:
        return mode;
    }
}

#endif // QX_DOC_EXPORTS_H

// Process-wide words of the single-document exports, shared with the
// settings, printing and run exports.
#ifndef QX_DOC_EXPORTS_H
#define QX_DOC_EXPORTS_H

#include <atomic>
#include <cstdint>

// QxIgnoreDoubleLeafing and the argument rewrites the document exports
// share come with the single-document tables.
#include "services/QxDocOps.h"
#include "services/QxModels.h"

// 1 while the last print string loaded was empty: documents are then fed
// without validation (except on a QX170_OL, whose open sets the second
// flag).
std::atomic<int32_t> &QxEmptyPrintString();
std::atomic<int32_t> &QxQx170OlOpened();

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

#endif // QX_DOC_EXPORTS_H

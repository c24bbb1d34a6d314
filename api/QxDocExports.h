// Process-wide words of the single-document exports, shared with the
// settings, printing and run exports.
#ifndef QX_DOC_EXPORTS_H
#define QX_DOC_EXPORTS_H

#include <atomic>
#include <cstdint>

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
std::atomic<int32_t> *QxDoubleLeafingIniState(const char *section);

#endif // QX_DOC_EXPORTS_H

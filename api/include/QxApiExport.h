/** @file
 * The export mark of libQxApi.so and its reply type, shared by all its
 * public headers. */
#ifndef QX_API_EXPORT_H
#define QX_API_EXPORT_H

#if defined(QXAPI_BUILD)
#define QXAPI __attribute__((visibility("default")))
#else
#define QXAPI
#endif

#include <stdint.h>

/** What every call of the kit answers: QX_REPLY_OKAY (0), a warning
 * (positive) or an error (negative); see QxApiCodes.h.  Here so that each
 * public header can be read on its own. */
typedef int32_t QX_Reply;

#endif /* QX_API_EXPORT_H */

/** @file
 * The export mark of libQxApi.so, shared by all its public headers. */
#ifndef QX_API_EXPORT_H
#define QX_API_EXPORT_H

#if defined(QXAPI_BUILD)
#define QXAPI __attribute__((visibility("default")))
#else
#define QXAPI
#endif

#endif /* QX_API_EXPORT_H */

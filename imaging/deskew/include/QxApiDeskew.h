/* Deskew, crop, shading and small image exports of libQxApi.so (included by QxApiImaging.h). */
#ifndef QX_API_DESKEW_H
#define QX_API_DESKEW_H
#endif

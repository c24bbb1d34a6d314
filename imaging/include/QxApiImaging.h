/* Image exports of libQxApi.so (included by QxApi.h). */
#ifndef QX_API_IMAGING_H
#define QX_API_IMAGING_H

#include "QxApiDeskew.h"

#endif

/* Image conversion, encoding and save exports of libQxApi.so (included by QxApi.h). */
#ifndef QX_API_TASKS_H
#define QX_API_TASKS_H
#endif

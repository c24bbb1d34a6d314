/* The public header of the image tasks is plain C99. */
#include "QxApi.h"

int qx_tasks_header_c99(void);
int qx_tasks_header_c99(void) { return (int)sizeof(&QXSaveTIFFEx); }

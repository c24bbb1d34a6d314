/* The public image header compiles as plain C99. */
#include "QxApiImaging.h"

int QxImagingHeaderCompilesAsC(void);
int QxImagingHeaderCompilesAsC(void) {
    RTParams params = {0};
    RTCopyBlock block = {{0}, 0};
    RTGeometry geometry = {0};
    params.geometry = geometry;
    block.params = params;
    return (int)(sizeof block.params == sizeof(RTParams)) + (int)sizeof(RTGeometry);
}

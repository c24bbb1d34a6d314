/* The public header compiles as plain C99. */
#include "QxApiDeskew.h"

int qx_deskew_header_c99(HANDLE image) {
    HANDLE out = 0;
    return DVKClearAllBlack(image, 0) + DVKExtractColor(image, 0, &out) + DVKMirrorImage(image, 1, &out);
}

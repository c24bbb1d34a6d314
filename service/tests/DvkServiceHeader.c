/* The public header is plain C. */
#include "DvkService.h"

int32_t DvkServiceHeaderCompiles(void) {
    int32_t (*calibration)(int32_t, HWND, int16_t, int16_t) = DvkScannerCalibration2;
    return calibration != 0;
}

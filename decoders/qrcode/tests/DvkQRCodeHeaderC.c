/* The public header is plain C99. */
#include "DvkQRCode.h"

int qrcodeHeaderIsC99(void) { return QRCODE_OK + QRCODE_NOT_DECODABLE; }

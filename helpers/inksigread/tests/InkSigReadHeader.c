/* The public header stands on its own in plain C99. */
#include "InkSigRead.h"

int inksigread_header_compiles(void);
int inksigread_header_compiles(void) {
    int16_t length = 0;
    return MICR_KIND_BOTH + MICR_UNIT_QX31 + MICR_BLANKS_ALL + (int)length;
}

/* The public header stands on its own in plain C99. */
#include "DvkDecod.h"

int dvkdecod_header_compiles(void);
int dvkdecod_header_compiles(void) {
    ReadTextOptions o = {0};
    TextInfo t = {0};
    DecodeCharParams p = {0};
    return (int)sizeof o + (int)sizeof t + (int)sizeof p + DECODE_ERR_NOFONT;
}

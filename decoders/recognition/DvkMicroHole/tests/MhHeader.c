/* The public header stands on its own in plain C99. */
#include "DvkMicroHole.h"

int mh_header_compiles(void);
int mh_header_compiles(void) {
    MhRegion r = {0};
    MhRect t = {0};
    return (int)sizeof r + (int)sizeof t + MH_ERR_METHOD;
}

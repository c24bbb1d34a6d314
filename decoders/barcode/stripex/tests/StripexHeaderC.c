/* The public header compiles as plain C99. */
#include "Stripex.h"

int stripexHeaderCompilesAsC(void)
{
    BarRegion r = {0, 0, 0, 0};
    return r.height;
}

/* The public headers compile as plain C99. */
#include "DvkRS.h"
#include "DvkBarcodeLocate.h"

int dvkBarcodeHeadersCompileAsC(void)
{
    RsEnv *env = 0;
    return env == 0 ? 0 : 1;
}

// A locator without the power-compression entries.
#include "DvkBarcodeLocate.h"

#include <cstring>

// Gives fixed answers in place of a locator: a short version text, and -1 with no region set for
// every search.
#define STUB_API extern "C" __attribute__((visibility("default")))

STUB_API int DVKBARCODELOCATE_GetVersion(char *buffer, unsigned length)
{
    // "NoPower" is seven characters and a NUL, hence 8.
    if (!buffer || length < 8)
        return 1;
    strcpy(buffer, "NoPower");
    return 0;
}
STUB_API int DVKBARCODELOCATE_Find(const void *, int, RgnSet **set)
{
    *set = nullptr;
    return -1;
}
STUB_API int DVKBARCODELOCATE_FreeRgnSet(RgnSet **) { return 0; }

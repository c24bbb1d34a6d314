/* The public header must build as plain C99. */
#include "Pixkit.h"

int pixkitHeaderCheck(void);
int pixkitHeaderCheck(void) {
    int (*save)(HANDLE, int, const char *) = DIB_to_JPEG;
    return save != 0;
}

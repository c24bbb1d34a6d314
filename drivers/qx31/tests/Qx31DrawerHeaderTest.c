/* The drawer exports' header compiles as plain C99. */
#include "Qx31Drawer.h"

int32_t (*const qx31_drawer_status)(int32_t *) = TL_DrawerStatus;
int32_t (*const qx31_drawer_description)(int32_t, char *) = TL_DrawerErrorDescription;

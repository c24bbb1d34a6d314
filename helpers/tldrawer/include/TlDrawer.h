/* Stand-in teller-drawer library (libDVKService_DLL.so), loaded by name by
 * the QX31 driver.  Plain C; every call is safe from any thread; texts go
 * to buffers of the caller of at least TLDRAWER_TEXT bytes.
 *
 * Without a simulated drawer (environment QX_SIMULATOR_DRAWER unset, empty
 * or "0", read at every connect) every drawer command answers
 * TLDRAWER_NO_DRAWER.  With one, the drawer takes each document it is told
 * to sort into its box, and reports. */
#ifndef TLDRAWER_H
#define TLDRAWER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TLDRAWER_BUILD)
#define TLDRAWER_API __attribute__((visibility("default")))
#else
#define TLDRAWER_API
#endif

#define TLDRAWER_TEXT 64

/* Reply codes. */
#define TLDRAWER_OK 0
#define TLDRAWER_ABORTED (-16)     /* the last sort was aborted (told once) */
#define TLDRAWER_BUSY 17           /* a document is still going into the box */
#define TLDRAWER_BOX_FULL 68
#define TLDRAWER_NO_DRAWER 147
#define TLDRAWER_NOT_CONNECTED 250
#define TLDRAWER_BAD_COMMAND 255

/* Opens the link to the drawer; *connected (when given) becomes 1. */
TLDRAWER_API int32_t DVKSERVICE_Connect(int32_t port, int32_t options, int32_t *connected);
TLDRAWER_API int32_t DVKSERVICE_Disconnect(void);
/* The drawer's identification text ("" without a drawer). */
TLDRAWER_API int32_t DVKSERVICE_GetID(char *text);
TLDRAWER_API int32_t DVKSERVICE_DLL_GetRelease(char *text);
/* Documents in the box and sorts aborted since the connect (either may be NULL). */
TLDRAWER_API int32_t DVKSERVICE_GetStatus(int32_t *inBox, int32_t *aborted);
TLDRAWER_API int32_t DVKSERVICE_ResetSoftware(void);
TLDRAWER_API int32_t DVKSERVICE_ResetHardware(void);
/* One command: 'S' status, 'F' sort the document coming into the box, 'A'
 * abort the sort, 'N' software reset, 'R' hardware reset (code field
 * "AF000000").  code: 8 characters, no terminator needed. */
TLDRAWER_API int32_t DVKSERVICE_ChecksBox(char command, char *code);
TLDRAWER_API int32_t DVKSERVICE_GetRCDescription(int32_t code, char *text);
/* Runs the box motor for a diagnostic. */
TLDRAWER_API int32_t DVKSERVICE_DIA_Mot(int32_t steps);

#ifdef __cplusplus
}
#endif

#endif /* TLDRAWER_H */

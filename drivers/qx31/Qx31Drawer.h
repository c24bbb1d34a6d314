/* Teller-drawer bridge of the QX31 driver.
 *
 * The drawer library "DVKService_DLL.dll" (libDVKService_DLL.so beside
 * libQxApi.so) is loaded by name the first time a drawer call needs it and
 * stays loaded.  Replies are driver replies; -131 means no drawer.  Text
 * buffers are the caller's.  The two exports below are plain C and go
 * through no connection handle. */
#ifndef QX31_DRAWER_H
#define QX31_DRAWER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QXAPI_BUILD)
#define QX31_DRAWER_API __attribute__((visibility("default")))
#else
#define QX31_DRAWER_API
#endif

/* The drawer's status command; the library's raw answer goes to *raw
 * (untouched when there is no drawer or raw is NULL). */
QX31_DRAWER_API int32_t TL_DrawerStatus(int32_t *raw);
/* The library's text for one of its reply codes, into text (the library
 * writes at most 64 bytes with the NUL); does not connect first. */
QX31_DRAWER_API int32_t TL_DrawerErrorDescription(int32_t code, char *text);

#ifdef __cplusplus
}

/* ---- inside the driver ------------------------------------------------- */

inline constexpr int32_t kQx31NoDrawer = -131;
inline constexpr int kQx31DrawerText = 64;

/* Load and bind once, connect once, ask the status while no drawer was
 * found yet; the drawer-present flag (1 or 0). */
int32_t TLDrawerConnect();
int32_t TL_DrawerSortDoc();
int32_t TL_DrawerAbortCmd();
int32_t TL_DrawerReset(char type);
/* Either buffer (64 bytes) may be null. */
int32_t TL_DrawerRelease(char *release, char *id);
int32_t DVKServiceToQxApiReply(int32_t code);

/* Folder the library is loaded from (ending with '/'); null: the folder of
 * libQxApi.so. */
void TLDrawerSetFolder(const char *folder);
/* Unloads the library and clears every flag (tests). */
void TLDrawerForget();
#endif

#endif /* QX31_DRAWER_H */

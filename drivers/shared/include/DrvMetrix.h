// The DvkMetrix reporting hooks the drivers call.  Each call does nothing
// unless reporting is switched on and the library has the entry; the
// library's answers are ignored.
#pragma once

#include <cstdint>

#include "QxWinTypes.h"

bool DrvMetrixBound(const char *entry);
void DrvMetrixSendReply(int32_t reply, int32_t docnum);
void DrvMetrixWriteLog(int32_t a, int32_t b, int32_t font, int32_t docnum, const char *source, const char *text,
                       int32_t winErr, int32_t extra);
void DrvMetrixCheckImages(int32_t scanMode, HANDLE front, HANDLE rear, const char *frontFile, const char *rearFile);
void DrvMetrixCheckCodeline(const char *codeline, int32_t font);
void DrvMetrixConnect(int32_t model, int32_t result, const uint8_t *config, const char *product, const char *version,
                      const char *date, const char *serial);
void DrvMetrixDisconnect();

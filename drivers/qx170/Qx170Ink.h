// QX170 ink counter and cartridge check, and the document hooks of the
// DvkMetrix library.
#ifndef QX170_INK_H
#define QX170_INK_H

#include <atomic>
#include <cstdint>

#include "QxWin.h"

// The ink drops printed since the last cartridge change and the drops one
// endorsement takes; the string-loading exports set them from the unit's
// history.
struct Qx170InkCounter {
    std::atomic<uint32_t> drops{0};
    std::atomic<uint16_t> perDocument{0};
};
Qx170InkCounter &Qx170Ink();

// After an endorsed document: the counter advances, and with the counter at
// the cartridge threshold the cartridge check of the settings decides (mode
// 1: reply 16; mode 2: the operator is asked and, on two yeses, the
// printer counter is reset).  Answers the document's reply, or 16.
int32_t Qx170InkAfterDocument(HWND owner, int32_t reply, bool runReplies);

// The document hooks of DvkMetrix, when it is enabled and bound.
void Qx170MetrixCodeline(const char *codeline, int32_t font);
void Qx170MetrixDocument(int32_t requestedMode, HANDLE front, HANDLE rear, const char *frontFile,
                         const char *rearFile, int32_t font, int32_t number);
// The font the log gets: the record's (or the setting's) for the magnetic
// types, 4 for the optical font letters B, C, F, 32 for E and X, else 0.
int32_t Qx170MetrixFont(int32_t codeline, int32_t recordFont);
void Qx170MetrixReply(int32_t reply, int32_t font, int32_t number);
// After a single document's codeline read: its reply, and for a document
// handled without images the end of the document (the setting's MICR
// font).
void Qx170MetrixCodelineRead(int32_t reply, bool documentEnds);
// After a single document's image read: its reply, the images, the end of
// the document.
void Qx170MetrixImageRead(int32_t reply, int32_t requestedMode, HANDLE front, HANDLE rear, int32_t font);

#endif

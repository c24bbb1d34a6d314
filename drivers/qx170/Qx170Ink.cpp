// QX170 ink counter, cartridge check and DvkMetrix hooks.
#include "Qx170Ink.h"

#include <cstdio>

#include "DrvMetrix.h"
#include "Qx170Front.h"
#include "Qx170Link.h"
#include "services/QxLibraries.h"
#include "services/QxSettings.h"
#include "services/QxStartup.h"

// Keeps one process-wide count of the ink used by endorsements and passes document results to the
// DvkMetrix library. After a document the count advances and is logged, and only then do the reply
// and the cartridge setting decide whether the caller gets its own reply back or 16. The other
// functions are thin hooks: they report a reply, the images or the end of a document in a fixed
// order, and the font number for the log is worked out from the codeline type.
Qx170InkCounter &Qx170Ink() {
    static Qx170InkCounter ink;
    return ink;
}

int32_t Qx170InkAfterDocument(HWND owner, int32_t reply, bool runReplies) {
    Qx170InkCounter &ink = Qx170Ink();
    // fetch_add answers the count before the addition, so the amount is added again to get the new
    // total: 90 stored and 10 a document give 100. The count advances whatever the reply is.
    const uint32_t drops = ink.drops.fetch_add(ink.perDocument.load()) + ink.perDocument.load();
    if (DrvMetrixBound("WriteRMSLogExt")) {
        char text[16];
        std::snprintf(text, sizeof text, "%u", drops);
        DrvMetrixWriteLog(4, 6, 0, 0, "", text, 0, 0);
    }
    // Only these replies go on to the cartridge check, and 40 only for a caller that sets
    // runReplies. With another reply the document's own reply goes back unchanged.
    const bool counted = reply == 0 || reply == 7 || reply == 35 || (runReplies && reply == 40);
    const int32_t mode = ReadIniCheckCartridge(); // reads the threshold too
    const int32_t threshold = QxCartridge().thresholdInkDrops;
    // A threshold of 0 or less turns the check off, and that test also keeps the cast from making
    // a negative value huge. Reaching the threshold exactly is enough: 100 drops at a threshold of
    // 100 go on.
    if (!counted || threshold <= 0 || drops < static_cast<uint32_t>(threshold))
        return reply;
    if (mode == 1)
        return 16;
    // The second box appears only after a yes to the first. After a no the count stays at or above
    // the threshold, so the question returns with the next counted document.
    if (mode == 2 &&
        MessageBoxA(owner, "WARNING !!!\n\nPlease Replace Cartridge !\n\nHave you done ?", "QX UNIT message",
                    MB_YESNO | MB_ICONINFORMATION) == IDYES &&
        MessageBoxA(owner, "Confirm the reset of the printer counter ?", "QX UNIT message",
                    MB_YESNO | MB_ICONINFORMATION) == IDYES) {
        // The link sends type '3' as reset 4.
        USBQX_Reset_Qx170(Qx170().QXHandle, '3');
        ink.drops.store(0);
    }
    return reply;
}

void Qx170MetrixCodeline(const char *codeline, int32_t font) {
    DrvMetrixCheckCodeline(codeline, font);
}

void Qx170MetrixDocument(int32_t requestedMode, HANDLE front, HANDLE rear, const char *frontFile,
                         const char *rearFile, int32_t font, int32_t number) {
    DrvMetrixCheckImages(requestedMode, front, rear, frontFile, rearFile);
    DrvMetrixWriteLog(128, 128, font, number, "", "", 0, 0);
}

void Qx170MetrixReply(int32_t reply, int32_t font, int32_t number) {
    // Both entry points must be bound before either is used, so a reply is not sent without its
    // log entry.
    if (!DrvMetrixBound("MD_SendReply") || !DrvMetrixBound("WriteRMSLogExt"))
        return;
    DrvMetrixSendReply(reply, number);
    DrvMetrixWriteLog(256, 256, font, number, "", "", 0, 0);
}

void Qx170MetrixCodelineRead(int32_t reply, bool documentEnds) {
    if (!DrvMetrixBound("MD_SendReply") || !DrvMetrixBound("WriteRMSLogExt"))
        return;
    DrvMetrixSendReply(reply, 1);
    if (documentEnds)
        DrvMetrixWriteLog(256, 256, QxDvkMetrixMicrFont(), 1, "", "", 0, 0);
}

void Qx170MetrixImageRead(int32_t reply, int32_t requestedMode, HANDLE front, HANDLE rear, int32_t font) {
    if (!DrvMetrixBound("MD_SendReply") || !DrvMetrixBound("WriteRMSLogExt"))
        return;
    DrvMetrixSendReply(reply, 1);
    DrvMetrixCheckImages(requestedMode, front, rear, nullptr, nullptr);
    DrvMetrixWriteLog(128, 128, 0, 0, "", "", 0, 0);
    DrvMetrixWriteLog(256, 256, font, 1, "", "", 0, 0);
}

int32_t Qx170MetrixFont(int32_t codeline, int32_t recordFont) {
    // The setting is read only when the record carries no font, that is when recordFont is 0.
    if (codeline == 1 || codeline == 15 || codeline == 16)
        return recordFont != 0 ? recordFont : ReadIniLogFontForMICR();
    if (codeline == 66 || codeline == 67 || codeline == 70)
        return 4;
    if (codeline == 69 || codeline == 88)
        return 32;
    return 0;
}

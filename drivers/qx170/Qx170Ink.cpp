// QX170 ink counter, cartridge check and DvkMetrix hooks.
#include "Qx170Ink.h"

#include <cstdio>

#include "Qx170Front.h"
#include "Qx170Link.h"
#include "services/QxLibraries.h"
#include "services/QxSettings.h"
#include "services/QxStartup.h"

Qx170InkCounter &Qx170Ink() {
    static Qx170InkCounter ink;
    return ink;
}

namespace {

using WriteRMSLogExtFn = int32_t (*)(int32_t, int32_t, int32_t, int32_t, const char *, const char *, void *, void *);
using CheckRMSCodelineFn = int32_t (*)(const char *, int32_t);
using CheckIqaFn = int32_t (*)(int32_t, HANDLE, HANDLE, const char *, const char *);
using SendReplyFn = int32_t (*)(int32_t, int32_t);

FARPROC Metrix(const char *name) {
    if (!QxDvkMetrixEnabled())
        return nullptr;
    return QxLibraryEntry(QxLib::DvkMetrix, name);
}

} // namespace

int32_t Qx170InkAfterDocument(HWND owner, int32_t reply, bool runReplies) {
    Qx170InkCounter &ink = Qx170Ink();
    const uint32_t drops = ink.drops.fetch_add(ink.perDocument.load()) + ink.perDocument.load();
    if (auto log = reinterpret_cast<WriteRMSLogExtFn>(Metrix("WriteRMSLogExt"))) {
        char text[16];
        std::snprintf(text, sizeof text, "%u", drops);
        log(4, 6, 0, 0, "", text, nullptr, nullptr);
    }
    const bool counted = reply == 0 || reply == 7 || reply == 35 || (runReplies && reply == 40);
    const int32_t mode = ReadIniCheckCartridge(); // reads the threshold too
    const int32_t threshold = QxCartridge().thresholdInkDrops;
    if (!counted || threshold <= 0 || drops < static_cast<uint32_t>(threshold))
        return reply;
    if (mode == 1)
        return 16;
    if (mode == 2 &&
        MessageBoxA(owner, "WARNING !!!\n\nPlease Replace Cartridge !\n\nHave you done ?", "QX UNIT message",
                    MB_YESNO | MB_ICONINFORMATION) == IDYES &&
        MessageBoxA(owner, "Confirm the reset of the printer counter ?", "QX UNIT message",
                    MB_YESNO | MB_ICONINFORMATION) == IDYES) {
        USBQX_Reset_Qx170(Qx170().QXHandle, '3');
        ink.drops.store(0);
    }
    return reply;
}

void Qx170MetrixCodeline(const char *codeline, int32_t font) {
    if (auto check = reinterpret_cast<CheckRMSCodelineFn>(Metrix("CheckRMSCodeline")))
        check(codeline, font);
}

void Qx170MetrixDocument(int32_t requestedMode, HANDLE front, HANDLE rear, const char *frontFile,
                         const char *rearFile, int32_t font, int32_t number) {
    if (auto iqa = reinterpret_cast<CheckIqaFn>(Metrix("MD_CheckIQAImages2")))
        iqa(requestedMode, front, rear, frontFile, rearFile);
    if (auto log = reinterpret_cast<WriteRMSLogExtFn>(Metrix("WriteRMSLogExt")))
        log(128, 128, font, number, "", "", nullptr, nullptr);
}

void Qx170MetrixReply(int32_t reply, int32_t font, int32_t number) {
    auto send = reinterpret_cast<SendReplyFn>(Metrix("MD_SendReply"));
    auto log = reinterpret_cast<WriteRMSLogExtFn>(Metrix("WriteRMSLogExt"));
    if (send == nullptr || log == nullptr)
        return;
    send(reply, number);
    log(256, 256, font, number, "", "", nullptr, nullptr);
}

int32_t Qx170MetrixFont(int32_t codeline, int32_t recordFont) {
    if (codeline == 1 || codeline == 15 || codeline == 16)
        return recordFont != 0 ? recordFont : ReadIniLogFontForMICR();
    if (codeline == 66 || codeline == 67 || codeline == 70)
        return 4;
    if (codeline == 69 || codeline == 88)
        return 32;
    return 0;
}

// The QX900 synchronous document cycle: unit test, document handling,
// codeline, print and sort (exports 800 to 802).
#include <cstring>

#include "Qx900Front.h"
#include "QxWin.h"
#include "services/QxTrace.h"

namespace {

// The unit answers its polls at once; one that stays busy this long
// (platform clock) is given up on.
constexpr uint32_t kPollLimitMs = 60000;
// The same value HandCsuApiErr_Qx900 gives for a code it does not know, so a host cannot tell the
// two apart by the reply.
constexpr int32_t kReplyPollGivenUp = -2;

// A pause of the platform clock between polls keeps them from spinning.
struct Poll {
    // The limit counts from the construction of the Poll, so it has to be created right before its
    // loop.
    ULONGLONG start = GetTickCount64();
    bool over() const {
        Sleep(1);
        return GetTickCount64() - start > kPollLimitMs;
    }
};

} // namespace

// A transport error takes precedence; the sense key is mapped only when the transfer itself gave
// 0. Reply 6 is what the callers below treat as "still working", and they pass null for the
// lengths they do not need.
int32_t test_peripheral_Qx900(uint16_t handle, uint8_t *status11, uint16_t *lenCodeline, uint32_t *lenDataFront,
                              uint32_t *lenDataBack, uint32_t *fDocExitEncoder) {
    uint8_t key = 0;
    const uint16_t r = USBQX_ReqSense(handle, &key, status11, lenCodeline, lenDataFront, lenDataBack, fDocExitEncoder);
    int32_t reply = 0;
    HandCsuApiErr_Qx900(r != 0 ? r : SenseKeyToReply_Qx900(key), 0, &reply);
    TraceText("test_peripheral_Qx900( QX900_Reply = %d ) - SenseKey %#x", reply, key);
    return reply;
}

// Returns 0 whenever the mapping says not to stop. Transport code 2 would map to reply 6 but has
// stop 0, so it comes back as 0 here and the caller goes on to poll.
int32_t DocHandleCmd_Qx900(uint16_t handle, char, int16_t scanFront, int16_t scanBack, uint16_t count,
                           int16_t feedOption1, int16_t feedOption2) {
    int32_t reply = 0;
    const Qx900Bytes b = Qx900DocHandleBlock(scanFront, scanBack, count, feedOption1, feedOption2);
    if (HandCsuApiErr_Qx900(USB_SetWindow_Qx900(handle, b, false), 0, &reply) != 0) {
        TraceText("DocHandle_Qx900 - QX900_Reply = %d", reply);
        return reply;
    }
    return 0;
}

// Unlike DocHandleCmd_Qx900, returns the mapped reply of the print block as it is, so 6 can reach
// the caller, which accepts it.
int32_t DocPrintAndSortCmd_Qx900(uint16_t handle, char format1, const char *text1, int16_t pocket) {
    int32_t reply = 0;
    // A unit with an encoder gets the sort block first; if that fails, the print block is not
    // sent.
    if (Qx900HasEncoder() &&
        HandCsuApiErr_Qx900(USB_SetWindow_Qx900(handle, Qx900SortBlock(), false), 0, &reply) != 0) {
        TraceText("DocPrintAndSort_Qx900 - QX900_Reply = %d", reply);
        return reply;
    }
    // The 79 matches the caller's 80-byte text buffer less its terminator. With printNoText set at
    // open, the block carries no text.
    const Qx900Bytes b = Qx900PrintBlock(static_cast<uint8_t>(pocket), static_cast<uint8_t>(format1), text1, 79,
                                         Qx900().printNoText != 0);
    HandCsuApiErr_Qx900(USB_SetWindow_Qx900(handle, b, false), 0, &reply);
    TraceText("DocPrintAndSort_Qx900 - QX900_Reply = %d", reply);
    return reply;
}

// Flag 4 makes transport code 6 count as success, where the other commands of this cycle would
// report an empty feeder as 1. The buffer must hold length bytes; no terminator is added here.
int32_t ReadCodelineHW_Qx900(uint16_t handle, char *buffer, uint16_t length) {
    int32_t reply = 0;
    HandCsuApiErr_Qx900(USB_ReadCodeline_Qx900(handle, reinterpret_cast<uint8_t *>(buffer), length), 4, &reply);
    if (length == 0)
        TraceText("ReadCodelineHW() No codeline read");
    return reply;
}

// Feeds one document and waits until its front image has data. The busy flag is claimed before the
// parameters are checked, so a second call gets -11 even with bad arguments, and each later way
// out must give the flag back through refuse or Qx900Leave.
int32_t QX900_DocHandle(HWND, uint8_t Type, int16_t Stamp, char Side, int16_t ScanModeFront,
                                   int16_t ScanModeBack, int16_t OptionFlag, int16_t FeedOption1, int32_t,
                                   int32_t) {
    static const char *const kName = "QX900_DocHandle";
    Qx900State &s = Qx900();
    TraceWrite(kName, 0, 1);
    if (s.busy.exchange(1) != 0)
        return -11;
    auto refuse = [&](int32_t r) {
        s.busy.store(0);
        return r;
    };
    if (Type > 3)
        return refuse(-41);
    if (Stamp != 0 && Stamp != 1)
        return refuse(-42);
    if (Side != 'X' && Side != 'F' && Side != 'B' && Side != 'N')
        return refuse(-33);
    if (!Qx900ValidScanMode(ScanModeFront) || !Qx900ValidScanMode(ScanModeBack))
        return refuse(-44);
    if (OptionFlag != 0 && OptionFlag != 1)
        return refuse(-46);
    if (FeedOption1 != 0 && FeedOption1 != 1)
        return refuse(-45);
    if (s.opened.load() == 0)
        return refuse(-30);
    // Mode 1 is scanned as mode 5 and the flag remembers that a bitonal image was asked for. Front
    // mode 1 gives scanFront 5 with bitonalFront true; mode 4 stays 4 with the flag false.
    s.bitonalFront = ScanModeFront == 1;
    s.bitonalBack = ScanModeBack == 1;
    s.scanFront = ScanModeFront == 1 ? 5 : ScanModeFront;
    s.scanBack = ScanModeBack == 1 ? 5 : ScanModeBack;
    s.side = Side;
    s.feedOption1 = FeedOption1;
    // Only a reply of 0 lets the feed start here; 6 is not enough, unlike in
    // QX900_DocPrintAndSort.
    int32_t reply = test_peripheral_Qx900(s.handle, s.status, nullptr, nullptr, nullptr, nullptr);
    if (reply == 0) {
        reply = DocHandleCmd_Qx900(s.handle, Side, s.scanFront, s.scanBack, 1, FeedOption1, 0);
        if (reply == 0 || reply == 6) {
            Poll poll;
            // Polls while the unit answers 6 and reports no front data. The lengths are cleared
            // before each poll, so a value left from the previous document cannot end the loop.
            do {
                s.lenCodeline = 0;
                s.lenFront = s.lenBack = 0;
                reply = test_peripheral_Qx900(s.handle, s.status, &s.lenCodeline, &s.lenFront, &s.lenBack, nullptr);
                if (poll.over()) {
                    reply = kReplyPollGivenUp;
                    break;
                }
            } while (reply == 6 && s.lenFront == 0);
            TraceText("DocHandle_Qx900( end ) - rc = %d, LenCodeline = %d, LenDataFront = %d", reply, s.lenCodeline,
                      s.lenFront);
            // The unit may still be busy when the front length arrives; that is enough for the
            // host, so 6 turns into success.
            if (reply == 6 && s.lenFront != 0)
                reply = 0;
        }
    }
    return Qx900Leave(kName, reply);
}

// The host's Codeline must hold the length plus a terminator, up to 255 bytes, as the length is
// not asked for beforehand. Codeline and Length are written only when the reply is 0, and either
// may be null.
int32_t QX900_ReadCodeline(HWND, char *Codeline, int16_t *Length, int32_t, int32_t) {
    static const char *const kName = "QX900_ReadCodeline";
    int32_t reply = 0;
    if (!Qx900Begin(kName, reply))
        return reply;
    Qx900State &s = Qx900();
    uint16_t len = 0;
    reply = test_peripheral_Qx900(s.handle, s.status, &len, nullptr, nullptr, nullptr);
    // A reported length outweighs a bad reply: with len 20 and an error the codeline is still
    // fetched, while with len 0 the error is returned.
    if (len == 0 && reply != 0 && reply != 6)
        return Qx900Leave(kName, reply);
    // 255: the document has no codeline.
    if (len == 255)
        len = 0;
    // Through a buffer of the largest length, so the host's text always ends.
    char text[256] = {};
    // With no codeline nothing is sent to the unit; the reply is 0 and the host gets an empty text
    // and length 0.
    reply = len > 0 ? ReadCodelineHW_Qx900(s.handle, text, len) : 0;
    if (reply == 0) {
        if (Codeline != nullptr) {
            std::memcpy(Codeline, text, len);
            Codeline[len] = 0;
        }
        if (Length != nullptr)
            *Length = static_cast<int16_t>(len);
    }
    return Qx900Leave(kName, reply);
}

// Prints and sorts the document, then waits until its back image has data. The reply is 0, an
// error, or 100 plus the pocket number when that pocket's condition bit is set.
int32_t QX900_DocPrintAndSort(HWND, int16_t Pocket, char Format1, const char *String1, char Format2,
                                         const char *String2, char Format3, const char *String3, char Format4,
                                         const char *String4, int32_t) {
    static const char *const kName = "QX900_DocPrintAndSort";
    Qx900State &s = Qx900();
    TraceWrite(kName, Pocket, 1);
    if (s.busy.exchange(1) != 0)
        return -11;
    auto refuse = [&](int32_t r) {
        s.busy.store(0);
        return r;
    };
    char text[80] = {};
    const char formats[4] = {Format1, Format2, Format3, Format4};
    const char *strings[4] = {String1, String2, String3, String4};
    for (int i = 0; i < 4; ++i) {
        // A null string skips its format check. An empty one does not: String2 "" with format 'X'
        // gives -57, with 'N' it passes, and "A" with 'N' gives -9.
        if (strings[i] == nullptr)
            continue;
        if (formats[i] != 'N' && formats[i] != 'B')
            return refuse(-57);
        // The unit prints the first string only: a text it would drop is a
        // parameter error, not a silent loss.
        if (i > 0 && strings[i][0] != 0)
            return refuse(-9);
    }
    // The array starts zeroed and one byte is held back, so a text of 80 or more characters is cut
    // to 79 and still ends.
    if (String1 != nullptr)
        std::strncpy(text, String1, sizeof text - 1);
    if (Pocket < 0 || Pocket > 21)
        return refuse(-47);
    if (s.opened.load() == 0)
        return refuse(-30);
    int32_t reply = test_peripheral_Qx900(s.handle, s.status, nullptr, nullptr, nullptr, nullptr);
    if (reply != 0 && reply != 6)
        return Qx900Leave(kName, reply);
    reply = DocPrintAndSortCmd_Qx900(s.handle, Format1, text, Pocket);
    if (reply != 0 && reply != 6)
        return Qx900Leave(kName, reply);
    // The polls fill a local copy, so s.status keeps the bytes of the unit test made before
    // printing.
    uint8_t status[11] = {};
    uint32_t back = 0;
    Poll poll;
    do {
        back = 0;
        reply = test_peripheral_Qx900(s.handle, status, nullptr, nullptr, &back, nullptr);
        if (poll.over()) {
            reply = kReplyPollGivenUp;
            break;
        }
    } while (reply == 6 && back == 0);
    TraceText("DocPrintAndSort_Qx900( end ) - rc = %d, LenDataBack = %d", reply, back);
    s.lenBack = back;
    // Only 6 together with back data leads on to the pocket check; any other answer, 0 included,
    // goes to the host as it is.
    if (reply != 6 || back == 0)
        return Qx900Leave(kName, reply);
    int index = 0;
    uint8_t mask = 0;
    // Pocket 3 with its bit set gives 103. Pocket 0 has no condition bit, so it gives 0 here.
    reply = Qx900PocketBit(Pocket, &index, &mask) && (status[index] & mask) != 0 ? 100 + Pocket : 0;
    return Qx900Leave(kName, reply);
}

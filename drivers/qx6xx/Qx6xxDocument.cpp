// QX640 / QX650 single document: feed, codeline, images and badge.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>

#include "DrvDecoders.h"
#include "DrvMetrix.h"
#include "Qx6xxFront.h"
#include "Qx6xxLink.h"
#include "Qx6xxPrint.h"
#include "Qx6xxRoutines.h"
#include "Qx6xxService.h"
#include "Dib.h"
#include "DibConvert.h"
#include "ImgPost.h"
#include "ReplyTranslate.h"
#include "Tasks.h"
#include "services/QxLibraries.h"
#include "services/QxReplyTables.h"
#include "services/QxReservation.h"
#include "services/QxSettings.h"
#include "services/QxTrace.h"

namespace {

// Milliseconds given to WmUnitReserve by the feed and by the badge read, when the caller does not
// hold the reservation already.
constexpr uint32_t kReserveMs = 1000;
// Two minutes, the longest that WmDocHandle_Qx6xx polls for the end of a document.
constexpr uint32_t kDocWaitLimitMs = 120000;

// The image read inside a feed (QX6xx_DocHandleAndReadImage).
struct InFeedRead {
    // Set by QX6xx_DocHandleAndReadImage when an image side other than 'N' is asked.
    // WmDocHandle_Qx6xx then reads the images between the feed command and the wait for the
    // document's end, and WmReadImage_Qx6xx uses it to decide whether the raw front may serve a
    // later decoded codeline.
    bool active = false;
    int16_t clearBlack = 0;
    char side = 'N';
    // The caller's own output pointers, in the order front, back, second front, second back. They
    // are borrowed for one call, so the structure is reset before that call returns.
    HANDLE *out[4] = {};
} g_inFeed;

// Each entry point here starts with this and answers -11 when it is false. Once it is true, every
// way out has to pass through LeaveBusy, directly or by Fail.
bool EnterBusy()
{
    return Qx6xxEnterBusy();
}

void LeaveBusy()
{
    Qx6xxLeaveBusy();
}

int32_t Exit(const char *name, int32_t reply)
{
    return Qx6xxExit(name, reply);
}

// The error exit after EnterBusy has succeeded: the busy state is released first, then the reply
// is reported. A null name skips Qx6xxExit and hands the reply back as it is. It must not be used
// for the -11 answer, where nothing was entered.
int32_t Fail(const char *name, int32_t reply)
{
    LeaveBusy();
    return name != nullptr ? Exit(name, reply) : reply;
}

// Gives back the reservation that the feed or the badge read took. One the caller made itself
// (reservedByCaller) stays in place. After a good feed the release is left to the call that ends
// the document: the codeline read when there are no images, otherwise the image read.
void GiveReservation()
{
    Qx6xxState &s = Qx6xx();
    if (!s.reservedByCaller.load())
        WmUnitRelease(&s.unitOwner, s.reservationEvent, 0);
}

// The second group of types needs qx650Ext, which the plain feed sets for model 6500 with
// qx650Cfg20. The combined feed and image call passes false and so refuses them.
bool CodelineAccepted(int16_t c, bool qx650Ext)
{
    switch (c) {
    case 0: case 1: case 6: case 7: case 14: case 15: case 16: return true;
    case 277: case 321: case 322: case 323: case 325: case 326: case 344:
    case 833: case 834: case 835: case 837: case 838: case 856: return qx650Ext;
    default: return false;
    }
}

// The ranges have gaps: 6, 7 and 43, for example, are refused. The combined feed and image call
// has its own, shorter list, without 40 to 46.
bool ScanModeAccepted(int16_t m)
{
    return (m >= 1 && m <= 5) || (m >= 8 && m <= 15) || (m >= 20 && m <= 22) || m == 34 || m == 35 ||
           (m >= 40 && m <= 42) || (m >= 44 && m <= 46);
}

// The unit's scan mode for the caller's, and the conversions that follow.
void ChooseUnitMode(Qx6xxState &s, int16_t m, bool decreaseSpeed = false)
{
    // The flags live in the shared state and outlast a document, so all are cleared first;
    // otherwise a mode without a case below would inherit the conversion of the document before.
    s.bwFromGrey = s.to100Dpi = s.colourToGrey = s.to120Dpi = 0;
    s.unitScanMode = m;
    // Modes 1, 34 and 35 go on to the table below even at the slower speed. The others return
    // early, so mode 2 stays 2 here, while at normal speed it becomes 3 with a reduction to 100
    // dpi.
    if (decreaseSpeed && m != 1 && m != 34 && m != 35) {
        // A slower transport: the grey modes are scanned in colour and
        // made grey; the others go to the unit as they are.
        if (m == 4 || m == 5 || m == 21) {
            // Mode 4 is scanned as 10, 5 as 11 and 21 as 22; Convert turns the colour result into
            // grey afterwards.
            s.unitScanMode = m == 4 ? 10 : m == 5 ? 11 : 22;
            s.colourToGrey = 1;
        }
        return;
    }
    // The caller's mode stays in s.scanMode; this table sets what the unit scans and what Convert
    // does later. Mode 4 is scanned as 5 and then reduced to 100 dpi, mode 1 is scanned as 5 and
    // made bitonal. A mode sets one flag at most, so the conversions do not pile up on one image.
    switch (m) {
    case 1: s.unitScanMode = 5; s.bwFromGrey = 1; break;
    case 34: s.unitScanMode = 5; s.to120Dpi = 2; break;
    case 35: s.unitScanMode = 5; s.to120Dpi = 1; break;
    case 2: s.unitScanMode = 3; s.to100Dpi = 1; break;
    case 4: s.unitScanMode = 5; s.to100Dpi = 1; break;
    case 10: s.unitScanMode = 11; s.to100Dpi = 1; break;
    case 40: s.unitScanMode = 41; s.to100Dpi = 1; break;
    case 44: s.unitScanMode = 45; s.to100Dpi = 1; break;
    default: break;
    }
}

// Runs one feed with the parameters already stored in the shared state: status test, pocket
// choice, optional reset and print text, feed command, optional image read, then the wait for the
// end. The caller has to have entered busy and filled the state. A step that fails ends the
// sequence with its reply.
int32_t WmDocHandle_Qx6xx()
{
    Qx6xxState &s = Qx6xx();
    const uint16_t h = s.deviceIndex;
    uint8_t status0 = 0;
    int32_t reply = 0;
    test_offon_Qx6xx(h, &status0, &reply);
    // With 'G' and feeder 0, a clear bit 0x01 answers 1 at once, before the unit gets any feed
    // command.
    if (s.waitTimeout == 'G' && s.feeder == 0 && !(status0 & 0x01))
        return 1;
    int16_t pocket = s.sorter;
    // Sorter 4 lets the unit's sense data choose: bit 0x02 of the second byte set gives pocket 2,
    // otherwise pocket 1. s.sorter itself stays 4, which matters for the pocket replies 5 and 6
    // further down.
    if (s.sorter == 4) {
        uint8_t st[4] = {};
        USB_ReqSense_Qx6xx(h, nullptr, st, nullptr, nullptr, nullptr);
        pocket = (st[1] & 0x02) ? 2 : 1;
    }
    // This reset is sent just for a feed with sorter 0 and feeder 0 on units without fwFrom4; a
    // failing reset ends the call before anything is fed.
    if (s.sorter == 0 && s.feeder == 0 && !s.info.fwFrom4) {
        if (HandCsuApiErr_Qx6xx(USBQX_Reset_Qx6xx(h, 0), 3, &reply))
            return reply;
    }
    // The unit prints what it holds: the next counter text goes first.
    if (s.validate != 0 && Qx6xxCounterStringLoaded()) {
        if (const int32_t rc = SendPrintString_Qx6xx(0, nullptr); rc != 0)
            return rc;
    }
    reply = DocHandle_Qx6xx(h, s.frontStamp, s.backStamp, s.validate, s.codeline, s.imagesWanted, s.unitScanMode,
                            s.docSide, s.beep, s.feeder, pocket, s.scanDocType);
    if (reply != 0)
        return reply;
    // The images are fetched here, before the wait for the end, when the feed and the image read
    // are one call. A failed read returns without waiting.
    if (g_inFeed.active) {
        reply = WmReadImage_Qx6xx(g_inFeed.clearBlack, g_inFeed.side, g_inFeed.out[0], g_inFeed.out[1],
                                  g_inFeed.out[2], g_inFeed.out[3]);
        if (reply != 0)
            return reply;
    }
    // The document's end: bounded, a unit busy for minutes has lost it.
    const ULONGLONG start = GetTickCount64();
    int32_t end = 0;
    // Reply 22 means polling goes on; any other reply leaves the loop. If the limit runs out, end
    // still holds 22 and is returned below as the error.
    for (;;) {
        HandCsuApiErr_Qx6xx(USBQX_TestUnit_Qx6xx(h), 0, &end);
        if (end != 22 || GetTickCount64() - start > kDocWaitLimitMs)
            break;
        Sleep(kQx6xxBusyPauseMs);
    }
    // Replies 5 and 6 count just for the pocket that was asked: 5 with sorter 1, 6 with sorter 2.
    // With sorter 1 a 6 becomes 0 and the call goes on; with sorter 4 both do. Reply 13 is let
    // through as well, but is kept and returned at the end.
    if (end == 5 || end == 6) {
        if ((s.sorter == 1 && end == 5) || (s.sorter == 2 && end == 6))
            return end;
        end = 0;
    } else if (end != 0 && end != 13) {
        return end;
    }
    // A scan with images gets its lengths stored here. Without images and without a codeline, the
    // 'N' read is made here; with a codeline it is left to WmReadCodeline_Qx6xx, so that it
    // follows the codeline read.
    if (s.docSide == 'F' || s.docSide == 'B' || s.docSide == 'X') {
        if (HandCsuApiErr_Qx6xx(USB_ReqSense_Qx6xx(h, nullptr, nullptr, nullptr, &s.lenFront, &s.lenBack), 3,
                                &reply))
            return reply;
    } else if (s.codeline == 0) {
        int32_t rc = ReadImage_Qx6xx(h, 'N', 'B', s.unitScanMode, 0, 0, s.rawFront);
        if (rc != 0)
            return rc;
    }
    return end;
}

// Copies a field, cut to the caller's length when it does not fit: the cut
// text ends with a NUL inside that length, so that a host reading up to
// the terminator stays in its buffer; the length stays the caller's.
// full: a text as long as the caller's length still fits (no NUL then).
int CopyField(const char *text, size_t n, char *out, int16_t *len, bool fullFits)
{
    // An output the caller did not ask for counts as success, so optional fields need no test at
    // the call. The answer is 0 for a text that fits and 2 for one that was cut.
    if (out == nullptr || len == nullptr)
        return 0;
    const size_t room = *len > 0 ? static_cast<size_t>(*len) : 0;
    // With *len 10 and a text of 10 characters, fullFits copies all 10 without a NUL. Without
    // fullFits the same text is cut to 9 characters and a NUL, the answer is 2 and *len stays 10.
    if (n < room || (fullFits && n == room)) {
        std::memcpy(out, text, n);
        if (n < room)
            out[n] = 0;
        *len = static_cast<int16_t>(n);
        return 0;
    }
    // A length of zero or less has no room even for the terminator, so nothing is written.
    if (room > 0) {
        std::memcpy(out, text, room - 1);
        out[room - 1] = 0;
    }
    return 2;
}

bool Among(int16_t t, std::initializer_list<int> list)
{
    return std::find(list.begin(), list.end(), t) != list.end();
}

} // namespace

// ---- codeline answer ------------------------------------------------------------------

int16_t Qx6xxParseCodeline(const uint8_t *answer, size_t count, int16_t type, char *codelineHw,
                           int16_t *lenCodelineHw, char *barCode, int16_t *lenBarCode, char *optical,
                           int16_t *lenOptical)
{
    // Work on a copy with a NUL past its end: a full 256-byte answer has none.
    char a[kQx6xxCodelineBytes + 2] = {};
    // At most 256 bytes are taken. The copy is two bytes longer and zeroed, so the string
    // functions below stop inside it even when the answer fills all 256.
    std::memcpy(a, answer, std::min(count, kQx6xxCodelineBytes));
    // Two layouts arrive. In the separated one a zero comes first and each field is a tag letter,
    // a text and a NUL. In the other the fields run together and the tag letters part them:
    // "C123F456" with type 7 gives codeline "123", stopping at index 4, then bar code "456".
    const bool separated = a[0] == 0 && a[1] != 0;
    // Each field adds 0 or 2 by OR, so one cut field is enough to make the whole answer 2.
    int result = 0;
    // Where the next field starts. The blocks below run in the order codeline, bar code, optical,
    // and each moves it past what it has used.
    size_t pos = 0;
    auto end = [&](size_t from, const char *stops) {
        size_t i = from;
        while (a[i] != 0 && std::strchr(stops, a[i]) == nullptr)
            ++i;
        return i;
    };
    // For these types the codeline is the whole text up to the first NUL, without splitting at tag
    // letters, and it may fill the caller's room completely. From 277 up, pos goes past the NUL:
    // with "C12" and a NUL, from is 1, n is 2 and the optical text starts at 4.
    if (Among(type, {1, 15, 277, 833, 834, 835, 837, 838, 856})) {
        size_t from = a[0] == 'C' ? 1 : 0;
        size_t n = std::strlen(a + from);
        result |= CopyField(a + from, n, codelineHw, lenCodelineHw, true);
        if (type >= 277)
            pos = from + n + 1;
    } else if (Among(type, {7, 14, 22, 23, 25, 26})) {
        if (separated) {
            // When the first tag is not 'C' the codeline is returned empty and pos is set to 1, so
            // the bar code block looks at that same tag.
            const char *f = a[1] == 'C' ? a + 2 : "";
            result |= CopyField(f, std::strlen(f), codelineHw, lenCodelineHw, false);
            pos = a[1] == 'C' ? 2 + std::strlen(a + 2) + 1 : 1;
        } else {
            size_t from = a[0] == 'C' ? 1 : 0;
            size_t stop = end(from, "FABEM");
            result |= CopyField(a + from, stop - from, codelineHw, lenCodelineHw, false);
            pos = stop;
        }
    }
    if (Among(type, {6, 7, 14, 24, 25, 26})) {
        if (separated) {
            // pos is still 0 for types 6 and 24, which skip the codeline block; the first tag is
            // then at index 1, behind the leading zero.
            size_t at = pos == 0 ? 1 : pos;
            if (a[at] == 'F') {
                result |= CopyField(a + at + 1, std::strlen(a + at + 1), barCode, lenBarCode, false);
                pos = at + 1 + std::strlen(a + at + 1) + 1;
            }
        } else {
            // The 'F' is skipped when present, and a bar code without it is taken from pos as it
            // stands. 'F' is not among the stops here, so a further one belongs to the text.
            size_t from = a[pos] == 'F' ? pos + 1 : pos;
            size_t stop = end(from, "ABEM");
            result |= CopyField(a + from, stop - from, barCode, lenBarCode, false);
            pos = stop;
        }
    }
    if (Among(type, {21, 22, 23, 24, 25, 26, 321, 322, 323, 325, 326, 344, 833, 834, 835, 837, 838, 856})) {
        if (separated) {
            if (lenOptical != nullptr)
                *lenOptical = 0;
        } else {
            // A full 256-byte answer without a NUL leaves pos at 257. Brought back to 256 it
            // points at the zero behind the copied bytes, and the optical text comes out empty.
            pos = std::min(pos, kQx6xxCodelineBytes);
            result |= CopyField(a + pos, std::strlen(a + pos), optical, lenOptical, false);
        }
    }
    return static_cast<int16_t>(result);
}

// Asks the unit how long its codeline is, reads it and splits it by type. The lengths are the
// rooms on entry and the text lengths on return. The exits before the split set all of them to 0.
int16_t ReadCodeLineHW_Qx6xx(uint16_t handle, int, int16_t type, char *codelineHw, int16_t *lenCodelineHw,
                             char *barCode, int16_t *lenBarCode, char *optical, int16_t *lenOptical)
{
    auto clear = [](char *out, int16_t *len) {
        if (out != nullptr && len != nullptr && *len > 0)
            std::memset(out, 0, static_cast<size_t>(*len));
    };
    auto zero = [&] {
        for (int16_t *l : {lenCodelineHw, lenBarCode, lenOptical})
            if (l != nullptr)
                *l = 0;
    };
    // The buffers are cleared while the lengths still hold the caller's rooms; zero() destroys
    // those, so it must come after.
    clear(codelineHw, lenCodelineHw);
    clear(barCode, lenBarCode);
    clear(optical, lenOptical);
    uint16_t length = 0;
    int32_t reply = 0;
    if (HandCsuApiErr_Qx6xx(USB_ReqSense_Qx6xx(handle, nullptr, nullptr, &length, nullptr, nullptr), 114, &reply)) {
        zero();
        return static_cast<int16_t>(reply);
    }
    TraceText("ReadCodeLineHW_Qx6xx - LenData %d", length);
    const uint16_t model = Qx6xx().info.model;
    if (length == 255 && (model == 6400 || model == 6401 || model == 6410 || model == 6411))
        length = 0;
    else if (length == 255)
        length = 0;
    // Nothing read is not an error: the answer is 0 with empty texts.
    if (length == 0) {
        zero();
        return 0;
    }
    // The hardware codeline area is 256 bytes: a longer answer is refused.
    if (length > kQx6xxCodelineBytes) {
        zero();
        return -2;
    }
    // Zeroed and larger than the longest length let through, so the two-byte test below is defined
    // even for an answer of one byte.
    uint8_t answer[kQx6xxCodelineBytes + 512] = {};
    uint16_t rc = USBQX_CodeRead_Qx6xx(handle, answer, length);
    TraceText("ReadCodeLineHW_Qx6xx - LenData %d, lpvCodeline = %.256s", length, reinterpret_cast<char *>(answer));
    if (HandCsuApiErr_Qx6xx(rc, 50, &reply)) {
        zero();
        return static_cast<int16_t>(reply);
    }
    // Two leading zeros mean an answer without text. The unit is asked for its sense and that
    // reply is returned, so the caller learns the reason if there is one. It also means the parser
    // sees a leading zero just for the separated layout.
    if (answer[0] == 0 && answer[1] == 0) {
        zero();
        HandCsuApiErr_Qx6xx(USB_ReqSense_Qx6xx(handle, nullptr, nullptr, nullptr, nullptr, nullptr), 112, &reply);
        return static_cast<int16_t>(reply);
    }
    return Qx6xxParseCodeline(answer, length, type, codelineHw, lenCodelineHw, barCode, lenBarCode, optical,
                              lenOptical);
}

// ---- feed ------------------------------------------------------------------------------------

int32_t QX640usbDocHandle(HWND hWnd, char, int16_t frontStamp, int16_t backStamp, int16_t validate, int16_t feeder,
                          int16_t codeline, char side, int16_t scanMode, int16_t sorter, int16_t waitTimeout,
                          int16_t beep, int16_t scanDocType, int32_t)
{
    // The parameters are checked one by one, and each goes into the shared state as soon as it
    // passes. A call refused with -52 for the scan mode has therefore already stored the stamps,
    // the codeline and the side.
    Qx6xxState &s = Qx6xx();
    TraceWrite("QX640usbDocHandle", 0, QX_TRACE_ENTRY);
    if (!EnterBusy())
        return Exit("QX6xx_DocHandle 2", -11);
    if (frontStamp != 0 && frontStamp != 1)
        return Fail("QX6xx_DocHandle 4", -47);
    s.frontStamp = frontStamp;
    if (backStamp != 0 && backStamp != 2)
        return Fail("QX6xx_DocHandle 5", -48);
    s.backStamp = backStamp;
    if (validate != 0 && validate != 1 && validate != 4 && validate != 5)
        return Fail("QX6xx_DocHandle 6", -39);
    s.validate = validate;
    if (feeder != 0 && feeder != 1)
        return Fail("QX6xx_DocHandle 7", -50);
    s.feeder = feeder;
    // On firmware without fwFrom4_01 the decoder types become the unit's own reading, type 1. This
    // comes before the check, and s.codeline gets the replaced value, which steers the later
    // codeline read.
    if ((codeline == 15 || codeline == 16) && !s.info.fwFrom4_01)
        codeline = 1;
    if (!CodelineAccepted(codeline, s.info.model == 6500 && s.info.qx650Cfg20))
        return Fail("QX6xx_DocHandle 8", -51);
    s.codeline = codeline;
    if (side != 'F' && side != 'B' && side != 'X' && side != 'N')
        return Fail("QX6xx_DocHandle 9", -24);
    s.docSide = side;
    s.imagesWanted = side != 'N';
    if (!ScanModeAccepted(scanMode))
        return Fail("QX6xx_DocHandle 10", -52);
    s.scanMode = scanMode;
    TraceText("QX6xx_DocHandle() -*- ScanMode %d", scanMode);
    // The settings are consulted for the slower speed just when fwFrom4 is set; otherwise the
    // normal table applies.
    ChooseUnitMode(s, scanMode, s.info.fwFrom4 && ReadIniDecreaseSpeed() != 0);
    if (sorter < 0 || sorter > 4)
        return Fail("QX6xx_DocHandle 12", -53);
    s.sorter = sorter;
    if (waitTimeout != 'W' && waitTimeout != 'G')
        return Fail("QX6xx_DocHandle 13", -54);
    s.waitTimeout = waitTimeout;
    if (beep != 0 && beep != 1)
        return Fail("QX6xx_DocHandle 14", -55);
    s.beep = beep;
    if (scanDocType != 0 && scanDocType != 3)
        return Fail(nullptr, -100);
    s.scanDocType = scanDocType;
    // A new document starts: the front held in the raw buffer belongs to the one before and must
    // not be given out as this one's.
    s.ocrWanted = 0;
    s.frontFromCodeline = false;
    if (s.openCount == 0)
        return Fail("QX6xx_DocHandle 15", -33);
    int32_t reply = 0;
    // A failed reservation skips the feed, and its reply becomes the answer.
    if (!s.reservedByCaller.load())
        reply = WmUnitReserve(&s.unitOwner, s.reservationEvent, kReserveMs);
    if (reply == 0) {
        reply = WmDocHandle_Qx6xx();
        // After a good feed the reservation is kept for the reads that follow. It is given back
        // here when the feed did not answer 0, or when there is neither an image nor a codeline to
        // fetch.
        if (reply != 0 || (side == 'N' && codeline == 0))
            GiveReservation();
    }
    // Runs after a failed feed too: it receives the feed's reply and its own result replaces it.
    // Values 4 and 5 of validate do not come here.
    if (validate == 1)
        reply = Qx6xxCartridgeStep(hWnd, reply, false);
    LeaveBusy();
    return Exit("QX6xx_DocHandle end", reply);
}

// ---- codeline ----------------------------------------------------------------------------------

namespace {

// Declared ahead because the software codeline read needs the front image before the image section
// defines this.
int32_t ReadSide(bool rear, uint32_t length);

// The signals of the software codeline read.  One byte more than each
// signal, always 0: the decoder reads samples up to the first 0.
constexpr uint32_t kE13BSignalBytes = 65536;
constexpr uint32_t kCmc7SignalBytes = 1024;
struct SignalBuffers {
    uint8_t e13b[kE13BSignalBytes + 1] = {};
    // Bytes loaded, set by LoadE13Bsignal_Qx6xx; it is also the size of the diagnostic file.
    uint32_t e13bTotal = 0;
    // Offset in e13b where the part given to the decoder begins.
    uint32_t e13bDataAt = 0;
    uint8_t cmc7[kCmc7SignalBytes + 1] = {};
};
// One set shared by all reads and overwritten by the next. SoftwareCodeline clears the signal it
// is about to load, so no samples of an earlier document stay behind a shorter one.
SignalBuffers g_signals;

// The quality report's codeline sources.
constexpr int32_t kMetrixSourceUnit = 8;
constexpr int32_t kMetrixSourceDecoder = 1;
// The decoder's code of the QX6xx.
constexpr int32_t kMicrUnit = 7;

// The signal and the image the decoder had, kept in "Dati" beside the
// library when that folder exists.
void KeepSignalFiles(Qx6xxState &s, bool cmc7, HANDLE front)
{
    const std::string folder = Qx6xxDiagnosticFolder("Dati");
    if (folder.empty())
        return;
    char name[64];
    // Signal and image share the counter, which makes them a pair: with the counter at 7,
    // SgnE13B_QX6xx_0007.dvk goes with ImageE13B_QX6xx_0007.bmp. It moves on after both have been
    // written.
    std::snprintf(name, sizeof name, "Sgn%s_QX6xx_%04d.dvk", cmc7 ? "CMC7" : "E13B", s.signalFileCounter);
    if (cmc7)
        Qx6xxWriteDiagnostic(folder + name, g_signals.cmc7, kCmc7SignalBytes);
    else
        Qx6xxWriteDiagnostic(folder + name, g_signals.e13b, g_signals.e13bTotal);
    std::snprintf(name, sizeof name, "Image%s_QX6xx_%04d.bmp", cmc7 ? "CMC7" : "E13B", s.signalFileCounter);
    Qx6xxSaveDiagnosticDib(folder + name, front);
    ++s.signalFileCounter;
}

// Types 15 and 16, and the OCR read: the document's signal decoded with
// its front image into text (*len in, its room; out, the length).  The
// front stays in the raw buffer for the image read.
int32_t SoftwareCodeline(Qx6xxState &s, bool cmc7, char *text, int16_t *len)
{
    const uint16_t h = s.deviceIndex;
    int32_t reply = 0;
    if (cmc7) {
        std::memset(g_signals.cmc7, 0, sizeof g_signals.cmc7);
        reply = LoadCMC7signal_Qx6xx(h, g_signals.cmc7, kCmc7SignalBytes);
    } else {
        std::memset(g_signals.e13b, 0, sizeof g_signals.e13b);
        g_signals.e13bTotal = g_signals.e13bDataAt = 0;
        reply = LoadE13Bsignal_Qx6xx(h, g_signals.e13b, kE13BSignalBytes, &g_signals.e13bTotal, &g_signals.e13bDataAt);
    }
    if (reply != 0)
        return reply;
    HANDLE front = nullptr;
    // For a document scanned with side 'B' or 'N' there is no front; the decoder then works from
    // the signal alone, with a null image.
    if ((s.docSide == 'F' || s.docSide == 'X') && !s.frontFromCodeline) {
        // The unit sends the front once: a second read of the same
        // document builds it again from the raw buffer.
        uint32_t lenA = 0, lenB = 0;
        if ((reply = test_peripheral_Qx6xx(h, nullptr, nullptr, &lenA, &lenB)) != 0)
            return reply;
        if ((reply = ReadSide(false, lenA)) != 0)
            return reply;
        // Set after the read has succeeded, since WmReadImage_Qx6xx takes it as proof that the raw
        // buffer holds this document's front. Both lengths are kept with it, because that function
        // then does not ask the unit for them.
        s.frontFromCodeline = true;
        s.lenFromCodelineFront = lenA;
        s.lenFromCodelineBack = lenB;
    }
    if (s.frontFromCodeline &&
        (reply = RawToDib_Qx6xx(s.lenFromCodelineFront, s.rawFront, &front, nullptr, s.unitScanMode, 10, 0)) != 0)
        return reply;
    // The decoder is looked up at run time; without it the answer is -17, and the image built
    // above has to be freed here.
    auto decode = reinterpret_cast<DrvMicrDecodeFn>(QxLibraryEntry(QxLib::InkSigRead, "MICR_Decode"));
    if (decode == nullptr) {
        if (front != nullptr)
            GlobalFree(front);
        return -17;
    }
    char decoded[kQx6xxCodelineBytes + 1] = {};
    int16_t n = static_cast<int16_t>(kQx6xxCodelineBytes);
    // One signal is passed and the other is null: E13B from its data offset, CMC7 from the start
    // of its buffer. n carries the room of 256; decoded has one byte more, so a terminator
    // remains.
    reply = ConvertiReplyMocrDecode(decode(kMicrUnit, kDrvMicrBlanks, cmc7 ? kDrvMicrCmc7 : kDrvMicrE13B,
                                           cmc7 ? nullptr : g_signals.e13b + g_signals.e13bDataAt,
                                           cmc7 ? g_signals.cmc7 : nullptr, front != nullptr ? GlobalLock(front) : nullptr,
                                           decoded, &n));
    KeepSignalFiles(s, cmc7, front);
    if (front != nullptr)
        GlobalFree(front);
    // Replies 0 and 2 come with usable text; any other ends the read before the caller's buffer is
    // touched.
    if (reply != 0 && reply != 2)
        return reply;
    if (text == nullptr || len == nullptr)
        return reply;
    const size_t got = strnlen(decoded, kQx6xxCodelineBytes);
    // Both values are 0 or 2 at this point, so the larger one reports a 2 from the decoder as well
    // as a cut made in the copy.
    return std::max(reply, static_cast<int32_t>(CopyField(decoded, got, text, len, true)));
}

// The unit's reading, and for types 15 and 16 (or the OCR output) the
// decoder's; the unit's stays where it is the better one.
// `source` tells the quality report whose text the codeline output holds:
// 8 the unit's, 1 the signal decoder's.
int32_t WmReadCodeline_Qx6xx(char *codeline, int16_t *lenCodeline, char *barCode, int16_t *lenBarCode, char *optical,
                             int16_t *lenOptical, char *ocr, int16_t *lenOcr, int32_t *source = nullptr)
{
    Qx6xxState &s = Qx6xx();
    int32_t unused = 0;
    if (source == nullptr)
        source = &unused;
    *source = kMetrixSourceUnit;
    // The hardware read overwrites *lenCodeline with the length of its text, so the caller's room
    // is saved for the later writes into the same buffer.
    const int16_t room = lenCodeline != nullptr ? *lenCodeline : 0;
    const bool software = s.codeline == 15 || s.codeline == 16 || s.ocrWanted;
    int32_t reply = 0;
    if (s.codeline == 1 || software) {
        // Type 0 can come here when just the OCR output is wanted; it is read as type 1, because
        // the parser has no rule for 0. These types have no optical text.
        reply = ReadCodeLineHW_Qx6xx(s.deviceIndex, 0, s.codeline == 0 ? 1 : s.codeline, codeline, lenCodeline,
                                     barCode, lenBarCode, nullptr, nullptr);
    } else {
        reply = ReadCodeLineHW_Qx6xx(s.deviceIndex, 0, s.codeline, codeline, lenCodeline, barCode, lenBarCode,
                                     optical, lenOptical);
    }
    if ((reply == 0 || reply == 2) && software) {
        // A copy of the unit's reading, needed because the decoder writes its own text over the
        // codeline buffer.
        char hardware[kQx6xxCodelineBytes + 1] = {};
        if (codeline != nullptr && lenCodeline != nullptr && *lenCodeline > 0)
            std::memcpy(hardware, codeline, std::min<size_t>(static_cast<size_t>(*lenCodeline), kQx6xxCodelineBytes));
        const bool cmc7 = s.codeline == 16;
        int32_t r = 0;
        // The decoded text has its own output here: the codeline keeps the unit's reading and
        // source stays 8.
        if (s.ocrWanted) {
            r = SoftwareCodeline(s, cmc7, ocr, lenOcr);
        } else {
            if (lenCodeline != nullptr)
                *lenCodeline = room;
            r = SoftwareCodeline(s, cmc7, codeline, lenCodeline);
            *source = kMetrixSourceDecoder;
            if ((r == 0 || r == 2) && codeline != nullptr && lenCodeline != nullptr) {
                // Counts the '!' characters, which stand for unread ones in this comparison.
                // ChooseMICRorOCR weighs the length and this count for both texts, and 1 means the
                // unit's text is put back.
                auto rejects = [](const char *t, size_t n) {
                    return static_cast<int16_t>(std::count(t, t + n, '!'));
                };
                const size_t hwLen = strnlen(hardware, kQx6xxCodelineBytes);
                const size_t swLen = strnlen(codeline, static_cast<size_t>(std::max<int16_t>(*lenCodeline, 0)));
                if (ChooseMICRorOCR(static_cast<int16_t>(hwLen), rejects(hardware, hwLen), static_cast<int16_t>(swLen),
                                    rejects(codeline, swLen)) == 1) {
                    *lenCodeline = room;
                    r = CopyField(hardware, hwLen, codeline, lenCodeline, true);
                    *source = kMetrixSourceUnit;
                }
            }
        }
        reply = r;
    }
    // A document without images is closed by this 'N' read, whatever the codeline gave; its error
    // replaces the codeline's reply. WmDocHandle_Qx6xx makes the same read itself when no codeline
    // was asked.
    if (s.docSide == 'N') {
        const int32_t rc = ReadImage_Qx6xx(s.deviceIndex, 'N', 'B', s.unitScanMode, 0, 0, s.rawFront);
        if (rc != 0)
            reply = rc;
    }
    return reply;
}

} // namespace

int32_t QX640usbReadCodeline(HWND, char, char *codeline, int16_t *lenCodeline, char *barCode, int16_t *lenBarCode,
                             char *optical, int16_t *lenOptical)
{
    Qx6xxState &s = Qx6xx();
    TraceWrite("QX640usbReadCodeline", 0, QX_TRACE_ENTRY);
    if (!EnterBusy())
        return Exit("QX6xx_ReadCodeline 2", -11);
    s.ocrWanted = 0;
    if (s.openCount == 0)
        return Fail("QX6xx_ReadCodeline 5", -33);
    // -1 means not read yet; the setting is fetched once and then kept in the shared state.
    if (s.noBlanks == -1)
        s.noBlanks = ReadIniNoBlanksInCodeline();
    int32_t source = 0;
    int32_t reply = WmReadCodeline_Qx6xx(codeline, lenCodeline, barCode, lenBarCode, optical, lenOptical, nullptr,
                                         nullptr, &source);
    // Done before the blanks are removed, so the check sees the text as it was read.
    if (codeline != nullptr)
        DrvMetrixCheckCodeline(codeline, source);
    // No image read follows a document without images, so the reservation of the feed ends here.
    if (s.docSide == 'N')
        GiveReservation();
    // Blanks are removed in place; n does not pass i, so no unread character is overwritten. "12
    // 34" with length 5 becomes "1234", a NUL goes to index 4 and the length becomes 4.
    if (s.noBlanks == 1 && codeline != nullptr && lenCodeline != nullptr && *lenCodeline > 0) {
        int16_t n = 0;
        for (int16_t i = 0; i < *lenCodeline && codeline[i] != 0; ++i)
            if (codeline[i] != ' ')
                codeline[n++] = codeline[i];
        // Room for the terminator: the text only got shorter, or stays as long.
        if (n < *lenCodeline)
            codeline[n] = 0;
        *lenCodeline = n;
    }
    LeaveBusy();
    Exit("QX6xx_ReadCodeline end", reply);
    // Reported after busy has been left, and when both entries are bound. The log is written here
    // just for a document without images; otherwise QX640usbReadImage writes it.
    if (DrvMetrixBound("MD_SendReply") && DrvMetrixBound("WriteRMSLogExt")) {
        DrvMetrixSendReply(reply, 1);
        if (s.docSide == 'N')
            DrvMetrixWriteLog(256, 256, ReadIniLogFontForMICR(), 1, "", "", 0, 0);
    }
    return reply;
}

int32_t QX6xx_ReadCodelineWhitOCR(HWND, char, char *codeline, int16_t *lenCodeline, char *ocr, int16_t *lenOcr)
{
    Qx6xxState &s = Qx6xx();
    TraceWrite("QX6xx_ReadCodelineWhitOCR", 0, QX_TRACE_ENTRY);
    if (!EnterBusy())
        return Exit("QX6xx_ReadCodelineWhitOCR 2", -11);
    // Makes the common read put the decoder's text into ocr and leave the unit's in codeline. The
    // next feed or plain codeline read sets it back to 0.
    s.ocrWanted = 1;
    if (s.openCount == 0)
        return Fail("QX6xx_ReadCodelineWhitOCR 5", -33);
    const int32_t reply = WmReadCodeline_Qx6xx(codeline, lenCodeline, nullptr, nullptr, nullptr, nullptr, ocr, lenOcr);
    LeaveBusy();
    return Exit("QX6xx_ReadCodelineWhitOCR end", reply);
}

// ---- images ----------------------------------------------------------------------------------------

namespace {

struct Piece {
    // Handed to ReadImage_Qx6xx to name the piece: a letter for a plane, or the number 1 for the
    // extra front piece.
    int kind;
    int plane; // offset in lengths
};

// The pieces of one side for a unit scan mode; false for a mode without them.
bool PiecesOf(int16_t mode, bool rear, Piece *out, int *count)
{
    *count = 0;
    // The caller's array must hold four pieces: a front in modes 44 to 46 has three planes and the
    // extra one.
    auto add = [&](int kind, int plane) { out[(*count)++] = {kind, plane}; };
    switch (mode) {
    case 2: case 3: case 4: case 5: case 20: case 21:
        add(rear ? 'B' : 'F', 0);
        return true;
    // Just the front has the extra piece, kind 1, one length behind the first. HasSecondRear
    // leaves these modes out to match.
    case 40: case 41: case 42:
        add(rear ? 'B' : 'F', 0);
        if (!rear)
            add(1, 1);
        return true;
    case 8: case 9: case 10: case 11: case 12: case 13: case 22:
    case 44: case 45: case 46:
        add(rear ? 'C' : 'G', 0);
        add(rear ? 'D' : 'H', 1);
        add(rear ? 'E' : 'I', 2);
        if (!rear && mode >= 44)
            add(1, 3);
        return true;
    case 14: case 15:
        add(rear ? 'E' : 'I', 0);
        return true;
    default:
        return false;
    }
}

// Brings one side into its raw buffer, its pieces one behind the other at multiples of length;
// RawToDib_Qx6xx makes the image from there later. The front overwrites whatever front was held
// before.
int32_t ReadSide(bool rear, uint32_t length)
{
    Qx6xxState &s = Qx6xx();
    Piece pieces[4];
    int count = 0;
    if (!PiecesOf(s.unitScanMode, rear, pieces, &count))
        return -1;
    uint8_t *buffer = rear ? s.rawBack : s.rawFront;
    // The unit's lengths are not trusted: every plane and its rounding must fit.
    const uint64_t need = static_cast<uint64_t>(pieces[count - 1].plane) * length + Qx6xxRoundedLength(length);
    // The offsets rise, so the last piece bounds the whole side: three planes need twice the
    // length plus one rounded length. The sum is made in 64 bits and cannot wrap for a large
    // length.
    if (length == 0 || length > 0xFFFFFE00u || need > kQx6xxRawBufferBytes)
        return -2;
    int32_t reply = 0;
    for (int i = 0; i < count; ++i) {
        uint8_t *piece = buffer + static_cast<size_t>(pieces[i].plane) * length;
        reply = ReadImage_Qx6xx(s.deviceIndex, rear ? 'B' : s.docSide == 'X' ? 'X' : 'F', pieces[i].kind,
                                s.unitScanMode, length, s.imageBank, piece);
        // Reply 13 does not stop the remaining pieces, and at the end it counts as success.
        if (reply != 0 && reply != 13)
            break;
        Qx6xxDumpPiece(pieces[i].kind, s.unitScanMode, piece, length);
    }
    return reply == 13 ? 0 : reply;
}

// Unit modes whose front gives two images; in the others RawToDib_Qx6xx gets a null second output.
bool HasSecondFront(int16_t m)
{
    return m == 8 || m == 9 || (m >= 12 && m <= 15) || (m >= 40 && m <= 42) || (m >= 44 && m <= 46);
}

bool HasSecondRear(int16_t m)
{
    return m == 8 || m == 9 || (m >= 12 && m <= 15);
}

// One colour plane of a side ('G' blue, 'H' green, 'I' red front; 'C',
// 'D', 'E' rear; 'Y', 'W', 'Z' the pair) as an 8-bit image.
int32_t ReadPlanes(char side, uint32_t lenFront, uint32_t lenBack, int16_t clearBlack, HANDLE *frontImage,
                   HANDLE *backImage)
{
    Qx6xxState &s = Qx6xx();
    static const char kPairs[][3] = {{'Y', 'G', 'C'}, {'W', 'H', 'D'}, {'Z', 'I', 'E'}};
    char frontKind = 0;
    char rearKind = 0;
    // 'Y' sets both kinds, 'G' for the front and 'C' for the rear; 'G' or 'C' alone sets one, and
    // the other side is skipped below.
    for (const auto &p : kPairs) {
        if (side == p[0]) {
            frontKind = p[1];
            rearKind = p[2];
        } else if (side == p[1]) {
            frontKind = p[1];
        } else if (side == p[2]) {
            rearKind = p[2];
        }
    }
    // The planes are built as the grey scan of the same resolution.
    int16_t mode = s.unitScanMode;
    // Turns the colour mode into its grey partner for building the image, 11 into 5 for example.
    // The unit is still asked with its real scan mode.
    mode = mode == 10 ? 4 : mode == 11 ? 5 : mode == 22 ? 21 : mode;
    int32_t reply = 0;
    for (const auto &[kind, len, raw, out, dibSide] :
         {std::tuple{frontKind, lenFront, s.rawFront, frontImage, int16_t{10}},
          std::tuple{rearKind, lenBack, s.rawBack, backImage, int16_t{12}}}) {
        // A side not asked for is passed over, and so is the rear once the front has failed.
        if (kind == 0 || reply != 0)
            continue;
        // A single plane goes to the start of the raw buffer, so its own rounded length is all
        // that has to fit.
        if (len == 0 || Qx6xxRoundedLength(len) > kQx6xxRawBufferBytes)
            return -2;
        reply = ReadImage_Qx6xx(s.deviceIndex, side, kind, s.unitScanMode, len, s.imageBank, raw);
        if (reply == 13)
            reply = 0;
        if (reply == 0)
            reply = RawToDib_Qx6xx(len, raw, out, nullptr, mode, dibSide, clearBlack);
    }
    return reply;
}

// A conversion's result (made before the call: the result handle is read
// here) takes the place of the image; a failed conversion
// empties the output and is the answer.
int32_t Replace(HANDLE *image, int rc, HGLOBAL result)
{
    // Takes over both handles: one of them is freed in every case. A conversion that reports 0 but
    // gives no result counts as failed, with -1.
    if (rc != 0 || result == nullptr) {
        if (result != nullptr)
            GlobalFree(result);
        GlobalFree(*image);
        *image = nullptr;
        return rc != 0 ? rc : -1;
    }
    GlobalFree(*image);
    *image = result;
    return 0;
}

// What the caller's scan mode asks beyond the unit's: bitonal, 100 dpi,
// grey from colour, 120 dpi (and 16 greys).
int32_t Convert(HANDLE *image, char side, bool resize)
{
    const Qx6xxState &s = Qx6xx();
    // Outputs not asked for or not produced are passed over with 0, which lets the callers hand in
    // the second front without testing it.
    if (image == nullptr || *image == nullptr)
        return 0;
    if (s.bwFromGrey) {
        HANDLE bw = nullptr;
        const Qx6xxBinarization b = s.binarization;
        ConvertBWRecord r{side == 'B' ? kSideRear : kSideFront, b.method, *image, &bw,
                          static_cast<uint16_t>(b.threshold), b.margin};
        const int32_t made = WmConvertImageToBW(&r);
        if (int32_t rc = Replace(image, made, bw); rc != 0)
            return rc;
    }
    // The caller asked for 100 dpi but the unit scanned at 200, as when mode 4 is scanned as 5.
    if (s.to100Dpi && resize) {
        HGLOBAL out = nullptr;
        const int made = ResampleImage200to100(*image, &out);
        if (int32_t rc = Replace(image, made, out); rc != 0)
            return rc;
    }
    if (s.colourToGrey) {
        HGLOBAL out = nullptr;
        const int made = ConvertImageColorTo256Gray(*image, &out);
        if (int32_t rc = Replace(image, made, out); rc != 0)
            return rc;
    }
    if (s.to120Dpi) {
        HGLOBAL out = nullptr;
        const int made = ResampleImage200to120(*image, &out);
        if (int32_t rc = Replace(image, made, out); rc != 0)
            return rc;
        // Value 2 comes from mode 34, which wants 16 greys as well. This step changes the image in
        // place, so there is no new handle for Replace and a failure has to free the image here.
        if (s.to120Dpi == 2) {
            if (int rc = ConvertImage256To16Gray(*image); rc != 0) {
                GlobalFree(*image);
                *image = nullptr;
                return rc;
            }
        }
    }
    return 0;
}

} // namespace

int32_t WmReadImage_Qx6xx(int16_t clearBlack, char side, HANDLE *frontImage, HANDLE *backImage, HANDLE *frontImage2,
                          HANDLE *backImage2)
{
    Qx6xxState &s = Qx6xx();
    int32_t reply = 0;
    uint32_t lenFront = 0;
    uint32_t lenBack = 0;
    // The software codeline read already brought the front.
    const bool frontRead = s.reloadLength == 0 && s.frontFromCodeline;
    // A reload uses the caller's length for both sides and does not ask the unit. It also rules
    // out frontRead, since the held front is that of the fed document and not of the bank.
    if (s.reloadLength != 0) {
        lenFront = lenBack = s.reloadLength;
    } else if (frontRead) {
        lenFront = s.lenFromCodelineFront;
        lenBack = s.lenFromCodelineBack;
    } else if (HandCsuApiErr_Qx6xx(USB_ReqSense_Qx6xx(s.deviceIndex, nullptr, nullptr, nullptr, &lenFront, &lenBack),
                                   18, &reply) == 0) {
        // Nothing on either side is -19. If just one length is 0, the call goes on, and ReadSide
        // refuses it with -2 when that side is wanted.
        if (lenFront == 0 && lenBack == 0)
            reply = -19;
    }
    if (reply == 0 && std::strchr("GHICDEYWZ", side) != nullptr) {
        // 'C', 'D' and 'E' go to the rear buffer and leave the held front valid.
        if (std::strchr("GHIYWZ", side) != nullptr)
            s.frontFromCodeline = false;  // a plane takes the raw front's place
        return ReadPlanes(side, lenFront, lenBack, clearBlack, frontImage, backImage);
    }
    const bool front = side == 'F' || side == 'X';
    const bool rear = side == 'B' || side == 'X';
    if (reply == 0 && front && !frontRead) {
        reply = ReadSide(false, lenFront);
        // A reload puts another bank's front in the raw buffer; the read
        // inside a feed leaves this document's there for a decoded codeline.
        s.frontFromCodeline = reply == 0 && s.reloadLength == 0 && g_inFeed.active;
        s.lenFromCodelineFront = lenFront;
        s.lenFromCodelineBack = lenBack;
    }
    if (reply == 0 && rear)
        reply = ReadSide(true, lenBack);
    const int16_t m = s.unitScanMode;
    if (reply == 0 && front)
        reply = RawToDib_Qx6xx(lenFront, s.rawFront, frontImage, HasSecondFront(m) ? frontImage2 : nullptr, m, 10,
                               clearBlack);
    if (reply == 0 && rear)
        reply = RawToDib_Qx6xx(lenBack, s.rawBack, backImage, HasSecondRear(m) ? backImage2 : nullptr, m, 12,
                               clearBlack);
    if (reply == 0 && front) {
        reply = Convert(frontImage, 'F', true);
        if (reply == 0)
            reply = Convert(frontImage2, 'F', true);
    }
    // The second rear image needs no conversion: the unit modes that have one, 8, 9 and 12 to 15,
    // come from ChooseUnitMode without a conversion flag.
    if (reply == 0 && rear)
        reply = Convert(backImage, 'B', true);
    return reply;
}

// Reads the images of the document fed before and gives back the reservation that the feed kept.
// The images come in the scan mode stored by that feed, with the conversions it chose.
int32_t QX640usbReadImage(HWND, char, int16_t clearBlack, char side, int32_t, HANDLE *frontImage,
                          HANDLE *backImage, HANDLE *frontImage2, HANDLE *backImage2)
{
    Qx6xxState &s = Qx6xx();
    TraceWrite("QX640usbReadImage", 0, QX_TRACE_ENTRY);
    if (!EnterBusy())
        return -11;
    if (clearBlack != 0 && clearBlack != 1 && clearBlack != 2 && clearBlack != 11)
        return Fail(nullptr, -56);
    if (side != 'F' && side != 'B' && side != 'X') {
        // strchr finds the terminator when asked for 0, so a zero side has to be excluded first.
        const bool plane = side != 0 && std::strchr("GHICDEYWZ", side) != nullptr;
        if (!plane)
            return Fail(nullptr, -24);
        // Single colour planes: only the units with colour heads have them.
        const uint16_t m = s.info.model;
        if (m != 6410 && m != 6411 && m != 6440 && m != 6500)
            return Fail(nullptr, 19);
    }
    // Emptied before the read, so a failure later does not leave old handles in the caller's
    // variables. The parameter errors above return with them unchanged.
    for (HANDLE *h : {frontImage, backImage, frontImage2, backImage2})
        if (h != nullptr)
            *h = nullptr;
    // Kept because QX640usbReloadImage has no such parameter and uses this value.
    s.clearBlack = clearBlack;
    s.imageBank = 0;
    s.reloadLength = 0;
    if (s.openCount == 0)
        return Fail(nullptr, -33);
    const int32_t reply = WmReadImage_Qx6xx(clearBlack, side, frontImage, backImage, frontImage2, backImage2);
    // Given back whether the read succeeded or not.
    GiveReservation();
    LeaveBusy();
    Exit("QX6xx_ReadImage end", reply);
    if (DrvMetrixBound("MD_SendReply") && DrvMetrixBound("WriteRMSLogExt")) {
        DrvMetrixSendReply(reply, 1);
        // The check gets the caller's scan mode, not the one the unit used, because the images
        // have been converted by now.
        DrvMetrixCheckImages(s.scanMode, frontImage != nullptr ? *frontImage : nullptr,
                             backImage != nullptr ? *backImage : nullptr, nullptr, nullptr);
        DrvMetrixWriteLog(128, 128, 0, 0, "", "", 0, 0);
        const bool micr = s.codeline == 1 || s.codeline == 15 || s.codeline == 16;
        DrvMetrixWriteLog(256, 256, micr ? ReadIniLogFontForMICR() : 0, 1, "", "", 0, 0);
    }
    return reply;
}

// Reads an image again from a bank of the unit, with a length the caller supplies. Sides, planes
// and conversions work as in QX640usbReadImage, by way of the same inner read, and still follow
// the scan mode of the last feed.
int32_t QX640usbReloadImage(HWND, char side, int32_t bank, int32_t length, HANDLE *frontImage, HANDLE *backImage,
                            HANDLE *frontImage2, HANDLE *backImage2)
{
    Qx6xxState &s = Qx6xx();
    TraceWrite("QX640usbReloadImage", 0, QX_TRACE_ENTRY);
    TraceText("QX640usbReloadImage( Side = %c, NrBank = %d, ImageLen = %ld, FrontImage = %p, BackImage = %p, "
              "FrontImage2 = %p, BackImage2 = %p )",
              side, bank, static_cast<long>(length), static_cast<void *>(frontImage), static_cast<void *>(backImage),
              static_cast<void *>(frontImage2), static_cast<void *>(backImage2));
    if (!EnterBusy())
        return -11;
    if (side != 'F' && side != 'B' && side != 'X') {
        const bool plane = side != 0 && std::strchr("GHICDEYWZ", side) != nullptr;
        if (!plane)
            return Fail(nullptr, -24);
        const uint16_t m = s.info.model;
        if (m != 6410 && m != 6411 && m != 6440 && m != 6500)
            return Fail(nullptr, 19);
    }
    // The caller's length is checked against the raw buffers by the reads.
    if (length <= 0)
        return Fail(nullptr, -19);
    for (HANDLE *h : {frontImage, backImage, frontImage2, backImage2})
        if (h != nullptr)
            *h = nullptr;
    if (s.openCount == 0)
        return Fail(nullptr, -33);
    // Bank and length steer the inner read through the shared state. Both go back to 0 straight
    // after it, so that the next read is not mistaken for a reload.
    s.imageBank = static_cast<uint32_t>(bank);
    s.reloadLength = static_cast<uint32_t>(length);
    const int32_t reply = WmReadImage_Qx6xx(s.clearBlack, side, frontImage, backImage, frontImage2, backImage2);
    s.imageBank = 0;
    s.reloadLength = 0;
    LeaveBusy();
    return Exit("QX640usbReloadImage end", reply);
}

// ---- badge ---------------------------------------------------------------------------------------------

int32_t QX600_ReadBadge(HWND, char, char format, int16_t maxLength, char *buffer, int16_t *length)
{
    Qx6xxState &s = Qx6xx();
    TraceWrite("QX600_ReadBadge", 0, QX_TRACE_ENTRY);
    if (!EnterBusy())
        return -11;
    // Compared as unsigned: where char is signed, 0x80 and 0xC0 would be negative and match none
    // of the constants.
    const uint8_t f = static_cast<uint8_t>(format);
    if (f != 0x40 && f != 0x80 && f != 0xC0)
        return Fail(nullptr, -40);
    if (buffer != nullptr && maxLength > 0)
        std::memset(buffer, 0, static_cast<size_t>(maxLength));
    if (length != nullptr)
        *length = 0;
    if (s.openCount == 0)
        return Fail(nullptr, -33);
    // Set for the time of the reservation and the read; the error returns come earlier, so the
    // path below is the one that has to clear it.
    s.badgeWaiting.store(1);
    int32_t reply = 0;
    if (!s.reservedByCaller.load())
        reply = WmUnitReserve(&s.unitOwner, s.reservationEvent, kReserveMs);
    if (reply == 0) {
        // Carries the room in and the number of characters out.
        int16_t n = maxLength;
        reply = ReadBadgeTracks_Qx6xx(s.deviceIndex, f, &n, buffer);
        // Reply 2 reports the whole room as the length. With maxLength 40 the length is 40, and
        // the terminator set below at index 39 leaves 39 characters.
        if (length != nullptr)
            *length = reply == 0 ? n : reply == 2 ? maxLength : 0;
        // The tracks fill a short buffer to its end: the last byte becomes
        // the terminator.
        if (reply == 2 && buffer != nullptr && maxLength > 0)
            buffer[maxLength - 1] = 0;
        GiveReservation();
    }
    s.badgeWaiting.store(0);
    LeaveBusy();
    return Exit("QX600_ReadBadge", reply);
}

// ---- feed and images in one call -----------------------------------------------------------------

int32_t QX6xx_DocHandleAndReadImage(HWND, char, int16_t frontStamp, int16_t backStamp, int16_t validate,
                                    int16_t feeder, int16_t codeline, char side, int16_t scanMode, int16_t sorter,
                                    int16_t waitTimeout, int16_t beep, int16_t clearBlack, char imageSide,
                                    HANDLE *frontImage, HANDLE *backImage, HANDLE *frontImage2, HANDLE *backImage2)
{
    // Unlike the plain feed, this call checks every parameter before it stores any, so a refused
    // call leaves the state of the last document as it was.
    Qx6xxState &s = Qx6xx();
    TraceWrite("QX6xx_DocHandleAndReadImage", 0, QX_TRACE_ENTRY);
    if (!EnterBusy())
        return -11;
    if (frontStamp != 0 && frontStamp != 1)
        return Fail(nullptr, -47);
    if (backStamp != 0 && backStamp != 2)
        return Fail(nullptr, -48);
    if (validate != 0 && validate != 1)
        return Fail(nullptr, -39);
    if (feeder != 0 && feeder != 1)
        return Fail(nullptr, -50);
    if ((codeline == 15 || codeline == 16) && !s.info.fwFrom4_01)
        codeline = 1;
    if (!CodelineAccepted(codeline, false))
        return Fail(nullptr, -51);
    if (side != 'F' && side != 'B' && side != 'X' && side != 'N')
        return Fail(nullptr, -24);
    // Narrower than ScanModeAccepted: 40 to 42 and 44 to 46 are not taken here.
    const bool modeOk = (scanMode >= 1 && scanMode <= 5) || (scanMode >= 8 && scanMode <= 15) ||
                        (scanMode >= 20 && scanMode <= 22) || scanMode == 34 || scanMode == 35;
    if (!modeOk)
        return Fail(nullptr, -52);
    // Sorter 3, which the plain feed takes, is refused here.
    if (sorter != 0 && sorter != 1 && sorter != 2 && sorter != 4)
        return Fail(nullptr, -53);
    if (waitTimeout != 'W' && waitTimeout != 'G')
        return Fail(nullptr, -54);
    if (beep != 0 && beep != 1)
        return Fail(nullptr, -55);
    if (clearBlack != 0 && clearBlack != 1 && clearBlack != 2 && clearBlack != 11)
        return Fail(nullptr, -56);
    // The side to read now is separate from the side scanned; 'N' feeds without reading images in
    // this call.
    if (imageSide != 'B' && imageSide != 'F' && imageSide != 'N' && imageSide != 'X')
        return Fail(nullptr, -24);
    for (HANDLE *h : {frontImage, backImage, frontImage2, backImage2})
        if (h != nullptr)
            *h = nullptr;
    if (s.openCount == 0)
        return Fail(nullptr, -33);
    s.frontStamp = frontStamp;
    s.backStamp = backStamp;
    s.validate = validate;
    s.feeder = feeder;
    s.codeline = codeline;
    s.docSide = side;
    s.imagesWanted = side != 'N';
    s.scanMode = scanMode;
    // The slower transport setting is not consulted here, so the normal table applies.
    ChooseUnitMode(s, scanMode);
    s.sorter = sorter;
    s.waitTimeout = waitTimeout;
    s.beep = beep;
    s.ocrWanted = 0;
    s.frontFromCodeline = false;
    // Has to be filled before the feed, which reads it in the middle of its sequence, and cleared
    // after it; otherwise a later plain feed would write through this caller's pointers.
    g_inFeed = InFeedRead{imageSide != 'N', clearBlack, imageSide, {frontImage, backImage, frontImage2, backImage2}};
    const int32_t reply = WmDocHandle_Qx6xx();
    g_inFeed = InFeedRead{};
    LeaveBusy();
    return Exit("QX6xx_DocHandleAndReadImage end", reply);
}

// One document at a time: the document command, the test that locates the
// document in the unit's memory, and the codeline read.
#include <cstdio>
#include <cstring>

#include "DrvMetrix.h"
#include "Qx120Doc.h"
#include "Qx120Signals.h"
#include "Qx120Link.h"
#include "Qx120Loop.h"
#include "Qx120Print.h"
#include "QxWin.h"
#include "services/QxReservation.h"
#include "services/QxSettings.h"
#include "services/QxTrace.h"

namespace {

// 0x258000 is 2,457,600 bytes. WmDocHandle_Qx120 compares the unit's free memory with it before it
// resets the unit or sends the document command, so the answer 11 comes while the unit still holds
// its documents unchanged.
constexpr uint32_t kMaxDimDocument = 0x258000;
constexpr uint32_t kCodelineBlock = kQx120CodelineBlock;
constexpr uint32_t kReserveMs = 1000;
constexpr uint32_t kTestPollMs = 30;
constexpr uint32_t kTestPollLimit = 2000;  // about a minute of a busy unit

} // namespace

// The answer decides two things that must agree: without memory mode WmDocHandle_Qx120 resets the
// unit before the document, and ExecTestUnit_Qx120 then reads the reported values as plain lengths
// from address 0 instead of end addresses.
bool Qx120MemoryMode(const Qx120State &s, int16_t unitScanMode) {
    return unitScanMode != 6 && !(unitScanMode >= 10 && unitScanMode <= 13) && s.resetBeforeDocument == 0;
}

// The status byte is stored before the string is sent again, so it shows the unit as the test
// found it. When the test itself fails, *status0 is not written; a failed resend also answers 1.
int32_t TestUnitAndReloadString_Qx120(Qx120State &s, uint8_t *status0, int32_t *reply) {
    Qx120TestUnit t;
    int32_t m = 0;
    *reply = 0;
    if (HandCsuApiErr_Qx120(USB_TestUnit_Qx120(s.handle, false, &t), 5, &m) != 0) {
        *reply = m;
        return 1;
    }
    *status0 = t.status[0];
    // Bit 7: the unit lost its print string; the stored one goes again.
    if ((t.status[0] & 0x80) != 0 && s.printLength > 0) {
        // The string is rebuilt from the stored text and format; a long one goes out as two
        // pieces, in order, and the first failure ends the sending.
        const std::vector<Qx120Bytes> pieces =
            Qx120PrintPieces(s.printString, static_cast<size_t>(s.printLength), s.printUnitFormat);
        for (const Qx120Bytes &piece : pieces) {
            if (HandCsuApiErr_Qx120(
                    USBQX_SetWindow_Qx120(s.handle, piece.data(), static_cast<uint16_t>(piece.size()), true), 1,
                    &m) != 0) {
                *reply = m;
                return 1;
            }
        }
    }
    return 0;
}

int32_t DocHandle_Qx120(Qx120State &s, const Qx120DocRequest &d) {
    int32_t m = 0;
    // In this one case the threshold block has to be accepted before the document command goes
    // out; if it fails, the document is not started.
    if (d.unitScanMode == 1 && s.features.variant == 121) {
        const uint8_t threshold[] = {0x10, 0x10, 144};
        if (HandCsuApiErr_Qx120(USBQX_SetWindow_Qx120(s.handle, threshold, sizeof threshold, true), 3, &m) != 0)
            return m;
    }
    const Qx120Bytes p = Qx120DocPayload(
        Qx120DocOptionWord(d.stamp, d.validate, d.codeline, d.side, d.unitScanMode, d.beep, d.feeder, d.sorter));
    if (HandCsuApiErr_Qx120(USBQX_SetWindow_Qx120(s.handle, p.data(), static_cast<uint16_t>(p.size()), false), 3,
                            &m) != 0)
        return m;
    return 0;
}

// Works in two steps: poll until the unit is no longer busy, then test once more for the lengths.
// The slot before this one supplies the start address, so slots must be filled in ring order.
int32_t ExecTestUnit_Qx120(Qx120State &s, int slot, bool memoryMode) {
    Qx120InfoDoc &doc = s.infoDoc[slot];
    // Adding the ring size before the subtraction keeps the index from going negative: slot 0 gets
    // the last slot of the ring as its predecessor.
    const Qx120InfoDoc &prev = s.infoDoc[(slot + kQx120RingSize - 1) % kQx120RingSize];
    Qx120TestUnit t;
    uint16_t r = 0;
    // The wait comes before each test, so even a quick document takes at least 30 ms here. After
    // 2000 polls the loop ends with r still busy, and the error mapping below turns that into the
    // reply.
    for (uint32_t polls = 0; polls < kTestPollLimit; ++polls) {
        Sleep(kTestPollMs);
        r = USB_TestUnit_Qx120(s.handle, false, &t);
        if (r != kQx120ReplyBusy)
            break;
    }
    TraceText("ExecTestUnit_Qx120 - Reply %d", r);
    int32_t m = 0;
    // On an error the slot keeps the previous end, so the next document starts right.
    if (HandCsuApiErr_Qx120(r, 0, &m) != 0) {
        doc.EndAddressFront = doc.EndAddressBack = prev.EndAddressFront;
        return m;
    }
    if (m != 0 && m != 7)
        return m;
    // Kept apart because the next test overwrites m: a 7 (double leafing) must still reach the
    // caller after the document has been located.
    const int32_t reply = m;
    if (HandCsuApiErr_Qx120(USB_TestUnit_Qx120(s.handle, false, &t), 0, &m) != 0) {
        doc.EndAddressFront = doc.EndAddressBack = prev.EndAddressFront;
        return m;
    }
    TraceText("ExecTestUnit_Qx120 - LenCodeline = %d, LenImageFront = %u, LenImageBack = %u", t.lenCodeline,
              t.lenFront, t.lenBack);
    if (t.lenCodeline == 0 && t.lenFront == 0 && t.lenBack == 0)
        return reply;
    if (memoryMode) {
        // In memory mode the reported front value is the address where the document ends, not its
        // length; the rear value is used only when the front one is 0. Both sides share one
        // stretch.
        const uint32_t end = t.lenFront != 0 ? t.lenFront : t.lenBack;
        const uint32_t start = prev.EndAddressFront;
        const uint32_t size = static_cast<uint32_t>(s.features.memorySize);
        doc.StartAddressFront = doc.StartAddressBack = start;
        doc.EndAddressFront = doc.EndAddressBack = end;
        // The unit's memory is used as a ring, so an end below the start means the document ran
        // past the top. With a size of 1000, a start of 900 and an end of 150, the length is 150 +
        // 1000 - 900 = 250.
        const uint32_t length = end >= start ? end - start : end + size - start;
        doc.NrBytesImageFront = doc.NrBytesImageBack = length;
        // Only the length of this document is taken off; the free count goes back to the full size
        // in the other branch, where the unit was reset beforehand.
        s.freePerifMemory -= static_cast<int32_t>(length);
    } else {
        // After the reset the document lies at address 0, so each reported value is both the end
        // and the length of its side, and the two sides may differ.
        doc.StartAddressFront = doc.StartAddressBack = 0;
        doc.EndAddressFront = doc.NrBytesImageFront = t.lenFront;
        doc.EndAddressBack = doc.NrBytesImageBack = t.lenBack;
        s.freePerifMemory = s.features.memorySize;
    }
    return reply;
}

namespace {

// The order matters: status and print string first, then free memory, reset, counter text, the
// document command and last the locating of the document. Replies before the document command
// leave the document number and the ring as they were.
int32_t WmDocHandle_Qx120(Qx120State &s, int32_t *nrDocOut, int32_t *inkFlag) {
    const Qx120DocRequest &d = s.doc;
    uint8_t status0 = 0;
    int32_t r = 0;
    if (TestUnitAndReloadString_Qx120(s, &status0, &r) != 0)
        return r;
    // With 'G' and feeder 0, both low status bits must be set or the call ends with 1 instead of
    // starting. A status of 0x02 gives 0x02 after the mask, so it is refused; 0x83 gives 0x03 and
    // passes.
    if (d.waitMode == 'G' && d.feeder == 0 && (status0 & 0x03) != 0x03)
        return 1;
    TraceText("WmDocHandle_Qx120 - Qx120_FreePerifMemory = %d, Qx120_MaxDimDocument = %u", s.freePerifMemory,
              kMaxDimDocument);
    if (static_cast<uint32_t>(s.freePerifMemory) < kMaxDimDocument)
        return 11;
    const bool memoryMode = Qx120MemoryMode(s, d.unitScanMode);
    if (!memoryMode) {
        int32_t m = 0;
        if (HandCsuApiErr_Qx120(USBQX_Reset_Qx120(s.handle, '0'), 3, &m) != 0)
            return m;
    }
    // The text has to reach the unit before the document command that uses it, so it is sent here
    // for every document with validate set while the counter is on.
    if (d.validate != 0 && s.print.counterOn && (r = SendPrintString_Qx120(s, nullptr)) != 0)
        return r;
    r = DocHandle_Qx120(s, d);
    // A reply of 6 does not stop the sequence; the answer of ExecTestUnit_Qx120 then replaces it.
    if (r != 0 && r != 6)
        return r;
    const int slot = s.nrDoc % kQx120RingSize;
    // An error reply does not return here: the slot is still filled in and the number still
    // advances, so the next document finds this slot as its predecessor, with the end address
    // carried over.
    r = ExecTestUnit_Qx120(s, slot, memoryMode);
    // Units with the ink detector flag each document in bit 5 of the status.
    if ((r == 0 || r == 7) && inkFlag != nullptr && (s.byteCfg[1] & 0x20) != 0) {
        // A fresh status is needed, because status0 was read before this document was processed.
        // Without the detector bit in byteCfg the caller's flag stays untouched.
        uint8_t after = 0;
        int32_t m = 0;
        if (TestUnitAndReloadString_Qx120(s, &after, &m) != 0)
            return m;
        *inkFlag = (after >> 5) & 1;
    }
    Qx120InfoDoc &doc = s.infoDoc[slot];
    // 1 stands for both sides, 3 for no image at all and 2 for a single side, front or rear.
    doc.DocState = d.side == 'X' ? 1 : (d.side == 'N' ? 3 : 2);
    doc.NrDoc = s.nrDoc;
    doc.scanMode = d.unitScanMode;
    doc.side = d.side;
    *nrDocOut = s.nrDoc;
    ++s.nrDoc;
    // The codeline reads use this slot to find the document; a negative value means there is none
    // yet and makes them answer -20.
    s.lastSingleSlot = slot;
    return r;
}

bool ValidCodeline(int16_t c) { return c == 0 || c == 1 || c == 21 || c == 22 || c == 15 || c == 16; }

bool ValidScanMode(int16_t m) {
    return (m >= 1 && m <= 6) || (m >= 10 && m <= 13) || m == 20 || m == 21 || m == 30 || m == 31 || m == 34 ||
           m == 35;
}

// A text into the caller's output of *size bytes: always terminated; a
// text that does not fit is cut and answers 2.
int32_t PutText(const char *text, char *out, int16_t *size) {
    // With no buffer, no size or no room, nothing is written and the answer is 0, so callers may
    // pass null for a text they do not want.
    if (out == nullptr || size == nullptr || *size <= 0)
        return 0;
    const size_t cap = static_cast<size_t>(*size);
    const size_t n = strnlen(text, kCodelineBlock);
    // A text exactly as long as the room is cut too, since the terminator needs a byte. With room
    // for 5, "ABCDEFG" becomes "ABCD", *size becomes 4 and the answer is 2.
    if (n >= cap) {
        std::memcpy(out, text, cap - 1);
        out[cap - 1] = '\0';
        *size = static_cast<int16_t>(cap - 1);
        return 2;
    }
    std::memcpy(out, text, n);
    out[n] = '\0';
    *size = static_cast<int16_t>(n);
    return 0;
}

} // namespace

// The sizes come in as the room of each buffer and go out as text lengths; an error or an empty
// codeline sets both to 0.
int32_t ReadCodeLineHW_Qx120(Qx120State &s, int16_t type, char *codeline, int16_t *size, char *optical,
                             int16_t *opticalSize) {
    auto clear = [](char *out, int16_t *n) {
        if (out != nullptr && n != nullptr && *n > 0)
            std::memset(out, 0, static_cast<size_t>(*n));
    };
    auto zero = [&] {
        if (size != nullptr)
            *size = 0;
        if (opticalSize != nullptr)
            *opticalSize = 0;
    };
    // The buffers must be cleared before zero() can run, because clear() takes the room from the
    // sizes that zero() overwrites.
    clear(codeline, size);
    clear(optical, opticalSize);
    Qx120TestUnit t;
    int32_t m = 0;
    if (HandCsuApiErr_Qx120(USB_TestUnit_Qx120(s.handle, false, &t), 3, &m) != 0) {
        zero();
        return m;
    }
    TraceText("ReadCodeLineHW_Qx120() - LenData = %d", t.lenCodeline);
    // One byte more than the block, so the texts are always terminated.
    char block[kCodelineBlock + 1] = {};
    if (t.lenCodeline != 0) {
        // The whole 256-byte block is read whatever length the unit reported; the length only
        // decides whether there is anything to read.
        const uint16_t r = USBQX_CodeRead_Qx120(s.handle, reinterpret_cast<uint8_t *>(block), kCodelineBlock);
        if (HandCsuApiErr_Qx120(r, 3, &m) != 0) {
            zero();
            return m;
        }
        TraceText("ReadCodeLineHW_Qx120() - after, CodeLine = %s", block);
    }
    // Two zero bytes are needed to call the block empty: a single leading zero can be an empty
    // MICR text with an optical text behind it.
    if (t.lenCodeline == 0 || (block[0] == 0 && block[1] == 0)) {
        zero();
        return 0;
    }
    int32_t reply = 0;
    if (type == 1 || type == 15 || type == 16 || type == 22)
        reply = PutText(block, codeline, size);
    if (type == 21 || type == 22) {
        const size_t first = strnlen(block, kCodelineBlock);
        // For type 22 the optical text starts after the terminator of the first: in "123", zero,
        // "ABC" first is 3 and the second text begins at byte 4. If the first text fills all 256
        // bytes, the pointer lands on the extra zero byte and gives an empty text. For type 21 the
        // block holds the optical text from its start.
        const char *second = type == 22 ? (first < kCodelineBlock ? block + first + 1 : block + kCodelineBlock)
                                        : block;
        if (PutText(second, optical, opticalSize) != 0)
            reply = 2;
    }
    return reply;
}

int32_t QX120_DocHandle(HWND, int16_t FrontStamp, int16_t Validate, int16_t CodeLine, char Side, int16_t ScanMode,
                        int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep, int32_t *NrDoc,
                        int32_t Reserved1, void *Reserved2, int32_t bypass) {
    static const char *const kName = "QX120_DocHandle";
    Qx120State &s = Qx120();
    TraceText("QX120_DocHandle( FrontStamp = %d, Validate = %d, CodeLine = %d, Side = %c, ScanMode = %d)", FrontStamp,
              Validate, CodeLine, Side, ScanMode);
    TraceText("QX120_DocHandle( Feeder = %d, Sorter = %d, WaitTimeout = %d, Beep = %d, Reserved1 = %d, Reserved2 = %p)",
              Feeder, Sorter, WaitTimeout, Beep, Reserved1, Reserved2);
    TraceWrite(kName, 0, 1);
    // The exchange tests and takes the busy flag in one step. A call that finds it taken leaves at
    // once without clearing it, since it belongs to the other call.
    if (bypass == 0 && s.busy.exchange(1) != 0) {
        TraceWrite(kName, -11, 2);
        return -11;
    }
    // Single documents are refused during an automatic run; the flag was taken just above, so it
    // has to be given back here.
    if (bypass == 0 && Qx120Run().worker.active.load() != 0) {
        s.busy.store(0);
        TraceWrite(kName, -11, 2);
        return -11;
    }
    // Every later exit goes through here. A bypass call never took the busy flag, so it only
    // traces its reply and skips Qx120Leave.
    auto leave = [&](int32_t reply) {
        if (bypass == 0)
            return Qx120Leave(kName, reply);
        TraceWrite(kName, reply, 2);
        return reply;
    };
    if (FrontStamp != 0 && FrontStamp != 1)
        return leave(-39);
    if (Validate < 0 || Validate > 2)
        return leave(-41);
    if (!ValidCodeline(CodeLine))
        return leave(-42);
    // These types are decoded together with the front image, so a side without the front is
    // refused.
    if ((CodeLine == 15 || CodeLine == 16) && Side != 'X' && Side != 'F')
        return leave(-33);
    if (Side != 'B' && Side != 'F' && Side != 'N' && Side != 'X')
        return leave(-33);
    if (!ValidScanMode(ScanMode))
        return leave(-44);
    if (Feeder != 0 && Feeder != 1)
        return leave(-46);
    if (Sorter != 0 && Sorter != 1 && Sorter != 5)
        return leave(-47);
    if (WaitTimeout != 'G' && WaitTimeout != 'W')
        return leave(-40);
    if (NrDoc == nullptr)
        return leave(-43);
    if (Beep != 0 && Beep != 1)
        return leave(-45);
    if (s.openCount == 0)
        return leave(-30);
    Qx120DocRequest d;
    d.stamp = FrontStamp;
    d.validate = Validate;
    // Without the MICR signal, types 15 and 16 become 1. The stored type is what the later
    // codeline read uses, so that read takes the unit's own text and skips the decoder.
    d.codeline = (CodeLine == 15 || CodeLine == 16) && s.features.micrSignalAvailable == 0 ? 1 : CodeLine;
    d.side = Side;
    d.scanMode = ScanMode;
    d.unitScanMode = Qx120ConversionsOf(ScanMode, s.features.variant).unitScanMode;
    d.softwareBitonal = Qx120ConversionsOf(ScanMode, s.features.variant).bitonal;
    d.feeder = Feeder;
    d.sorter = Sorter;
    d.waitMode = static_cast<char>(WaitTimeout);
    d.beep = Beep;
    // The whole request is kept, since the codeline read that follows takes its type and side from
    // s.doc and not from its own arguments.
    s.doc = d;
    // When the caller already holds the reservation, this call neither takes nor releases it.
    const bool byCaller = s.reservedByCaller.load() != 0;
    if (!byCaller) {
        const int32_t r = WmUnitReserve(&s.owner, s.reservation, kReserveMs);
        if (r != 0)
            return leave(r);
    }
    // Reserved2 is used as a pointer to the ink flag and may be null. With side 'N' and a codeline
    // type set, a good document stays reserved until the codeline read releases it; with type 0
    // there is nothing left to read.
    const int32_t reply = WmDocHandle_Qx120(s, NrDoc, static_cast<int32_t *>(Reserved2));
    // The unit stays reserved for the reads that follow a good document.
    if (!byCaller && (reply != 0 || (Side == 'N' && CodeLine == 0)))
        WmUnitRelease(&s.owner, s.reservation, 0);
    return leave(reply);
}

namespace {

// Types 15 and 16, and the OCR read: the decoder's reading of the signal
// with the document's front image, in place of the unit's when better.
int32_t SoftwareCodeline(Qx120State &s, int16_t type, char *text, int16_t *size, const char *hardware) {
    // A 2 from loading the signal counts as usable, and decoding goes on.
    if (int32_t r = Qx120LoadSignal(s, type); r != 0 && r != 2)
        return r;
    Qx120InfoDoc &doc = s.infoDoc[s.lastSingleSlot];
    HANDLE front = nullptr;
    // For the rear only, no side or scan mode 1, front stays null and the decoder gets the signal
    // and the unit's text without an image.
    if ((doc.side == 'F' || doc.side == 'X') && doc.scanMode != 1) {
        // The image reads that follow still find the document as it was.
        const int32_t state = doc.DocState;
        const int32_t free = s.freePerifMemory;
        uint32_t length = 0, width = 0;
        int32_t r = ReadImage_Qx120(s, doc, 'F', s.rawFront, &length, &width, 0);
        // Both values are put back before the reply is checked, so a failed read leaves the
        // document's state as it was too.
        doc.DocState = state;
        s.freePerifMemory = free;
        if (r == 0)
            r = RawToDib_Qx120(length, static_cast<uint16_t>(width), s.rawFront, &front, doc.scanMode, 10, 0);
        if (r != 0)
            return r;
    }
    int16_t room = kQx120TextField - 1;
    char decoded[kQx120TextField] = {};
    int32_t font = 0;
    int32_t r = Qx120DecodeSignal(type, front, hardware, decoded, &room, &font);
    // The DIB belongs to this function and is freed before the decoder's reply is looked at, so an
    // error does not leak it.
    if (front != nullptr)
        GlobalFree(front);
    if (r != 0)
        return r;
    if (text == nullptr || size == nullptr)
        return 0;
    const int16_t n = static_cast<int16_t>(strnlen(decoded, sizeof decoded));
    if (n >= *size) {
        // Cut to the caller's room, still terminated.
        if (*size > 0) {
            std::memcpy(text, decoded, static_cast<size_t>(*size - 1));
            text[*size - 1] = '\0';
        }
        return 2;
    }
    // n is below *size here, so the text and its terminator both fit.
    std::memcpy(text, decoded, static_cast<size_t>(n) + 1);
    *size = n;
    return 0;
}

int32_t ReadCodelineCommon(const char *name, bool ocr, char *Codeline, int16_t *Length, char *Optical,
                           int16_t *LengthOptical) {
    Qx120State &s = Qx120();
    int32_t reply = 0;
    if (!Qx120Begin(name, reply))
        return reply;
    if (s.lastSingleSlot < 0)
        return Qx120Leave(name, -20);
    const int16_t type = s.doc.codeline;
    // The rooms as the caller gave them; the unit's read writes the lengths.
    int16_t room = Length != nullptr ? *Length : 0;
    // Both rooms are saved before the unit's read, which overwrites *Length and *LengthOptical
    // with text lengths; the decoder's result needs the original room again.
    int16_t roomOptical = LengthOptical != nullptr ? *LengthOptical : 0;
    // With OCR a stored type of 0 is read as 1. The optical output is held back from the unit's
    // read because the decoder fills it afterwards.
    if (type == 1 || type == 15 || type == 16 || type == 21 || type == 22 || ocr)
        reply = ReadCodeLineHW_Qx120(s, type == 0 ? 1 : type, Codeline, Length, ocr ? nullptr : Optical,
                                     ocr ? nullptr : LengthOptical);
    // The caller's buffer is read within its room only: with no room it
    // holds no text of ours.
    const int shown = Codeline != nullptr && room > 0 ? room : 0;
    TraceText("WmReadCodeline_Qx120() - CodeLine = %.*s", shown, Codeline != nullptr ? Codeline : "");
    if ((reply == 0 || reply == 2) && (type == 15 || type == 16 || ocr)) {
        // The decoder gets the unit's text as a terminated copy, bounded by the caller's room and
        // empty when the caller gave no buffer or length.
        char kept[kQx120TextField] = {};
        if (Codeline != nullptr && Length != nullptr)
            std::snprintf(kept, sizeof kept, "%.*s", shown, Codeline);
        // With OCR the decoder's text goes to Optical and Codeline keeps the unit's reading;
        // otherwise it replaces the text in Codeline.
        const int32_t r = ocr ? SoftwareCodeline(s, type == 16 ? 16 : 15, Optical, &roomOptical, kept)
                              : SoftwareCodeline(s, type, Codeline, &room, kept);
        if ((r == 0 || r == 2) && ocr && LengthOptical != nullptr)
            *LengthOptical = roomOptical;
        if ((r == 0 || r == 2) && !ocr && Length != nullptr)
            *Length = room;
        // Only a nonzero decoder reply takes over; after a 0, a 2 from the unit's read still
        // stands.
        if (r != 0)
            reply = r;
    }
    const int32_t font = ReadIniLogFontForMICR();
    if (Codeline != nullptr)
        DrvMetrixCheckCodeline(Codeline, font);
    // For side 'N' no image read follows, so the reservation kept by QX120_DocHandle ends here,
    // whatever the reply, unless the caller holds it.
    if (s.doc.side == 'N' && s.reservedByCaller.load() == 0)
        WmUnitRelease(&s.owner, s.reservation, 0);
    if (DrvMetrixBound("MD_SendReply") && DrvMetrixBound("WriteRMSLogExt")) {
        DrvMetrixSendReply(reply, 1);
        if (s.doc.side == 'N')
            DrvMetrixWriteLog(256, 256, font, 1, "", "", 0, 0);
    }
    return Qx120Leave(name, reply);
}

} // namespace

int32_t QX120_ReadCodeline(HWND, char, char *Codeline, int16_t *Length, char *Optical, int16_t *LengthOptical) {
    return ReadCodelineCommon("QX120_ReadCodeline", false, Codeline, Length, Optical, LengthOptical);
}

int32_t QX120_ReadCodelineWhitOCR(HWND, char, char *Codeline, int16_t *Length, char *Optical, int16_t *LengthOptical) {
    return ReadCodelineCommon("QX120_ReadCodelineWhitOCR", true, Codeline, Length, Optical, LengthOptical);
}

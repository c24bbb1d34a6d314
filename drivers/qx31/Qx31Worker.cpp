// QX31 workers behind the front end: open, close, identify, print string,
// one document, codeline and image reads, reset, badge reads (with the
// watchdog), belt tests.  They run under the front end's busy flag.
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "DibConvert.h"
#include "DrvShared.h"
#include "ImgPost.h"
#include "Qx31Defs.h"
#include "Qx31Front.h"
#include "Qx31Link.h"
#include "Qx31Routines.h"
#include "services/QxLibraries.h"
#include "services/QxReservation.h"
#include "services/QxSettings.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"
#include "QxWin.h"
#include "Tasks.h"

namespace {

// Carries out the unit's longer jobs on the shared state from Qx31(), which holds the handle, the
// request, the document parameters and the mode flags. An open takes the reservation and describes
// the unit; the reservation then stays held until the last close. Handling a document reads its
// data into an internal buffer, and the codeline and image reads work from that data, so they have
// to come after it. Link replies go through Map to become API replies. The badge read with a
// timeout adds a second thread that resets the unit when the wait runs out.
constexpr int32_t kNoDrawer = -131;
constexpr int32_t kBadgeRefused = 4;
constexpr DWORD kResetNinePauseMs = 777;
constexpr size_t kDrawerTextMax = 64;
// MICR_Decode's first argument for this unit's signal layout.
constexpr int32_t kMicrUnitQx31 = 1;

// The handler gives two results: the translated reply, and its own return value saying whether
// this counts as an error. Callers that must stop on failure test the error flag, not the reply.
int32_t Map(uint16_t linkReply, int flags, bool *error = nullptr) {
    int32_t reply = 0;
    const int e = HandCsuApiErr_Qx31(static_cast<int16_t>(linkReply), flags, &reply);
    if (error != nullptr)
        *error = e != 0;
    return reply;
}

// The destination must hold max bytes whatever the text's length: strncpy fills the rest with
// zeros, and the last byte is set to zero to end a text that was cut.
void CopyText(char *out, const char *text, size_t max) {
    if (out == nullptr)
        return;
    std::strncpy(out, text, max - 1);
    out[max - 1] = '\0';
}

// Turns the raw configuration, feature and version bytes into the flags used later. It needs the
// unit's description already filled in by the open.
void DeriveUnitFlags(Qx31UnitInfo &u) {
    u.readinessRetry = (u.config[0] >> 4) & 1;
    u.greyUv = u.config[2] & 1;
    u.colour = (u.config[2] >> 1) & 1;
    u.bothPhotoWait = ((u.config[1] >> 5) & 1) && u.fwVersion[0] == '3';
    const double version = Qx31VersionNumber(u.fwVersion);
    // The order decides the type: colour wins over grey with UV, and both win over the firmware
    // version. With config[2] = 3 both bits are set and the type is 4; with neither bit, a version
    // number of 1.30 gives type 1.
    if (u.colour)
        u.scannerType = 4;
    else if (u.greyUv)
        u.scannerType = 3;
    else if (u.fwVersion[0] >= '2')
        u.scannerType = 2;
    else if (version >= 1.28)
        u.scannerType = 1;
    else
        u.scannerType = 0;
    // Read as signed, so bytes from 0x80 up are negative and fail the test below. From version 3.4
    // on, a value of 6 or 8 allows large transfers, while 7 fails because it is odd.
    const int8_t feature1 = static_cast<int8_t>(u.feature[1]);
    u.largeTransfers = version >= 3.4 && feature1 >= 6 && (feature1 & 1) == 0;
    Qx31SetLargeTransfers(u.largeTransfers != 0);
}

} // namespace

// ---- open and close ------------------------------------------------------------------------

int32_t WmOpen_Qx31(int inquiry, int reset, int /*unused*/, int tables) {
    // On success the reservation is kept for as long as the unit is open; a failed USB open gives
    // it back at once. The unit's description is cleared first, so a failed open leaves no data of
    // an earlier unit there.
    Qx31State &s = Qx31();
    s.unit = Qx31UnitInfo{};
    TraceText("WmOpen_Qx31 inizio");
    int32_t result = Qx31TakeReservation();
    if (result == 0) {
        Qx31UnitInfo &u = s.unit;
        uint16_t handle = 0;
        const uint16_t rc = USB_Open_Qx31(&handle, u.config, u.fwName, u.fwVersion, u.dataFw, u.inkJet, nullptr,
                                          u.unitId, u.feature, inquiry);
        TraceText("WmOpen_Qx31() - USB_Open_Qx31( reply = %d - Model = %s, FwVer = %s, Data_Fw = %s)", rc, u.fwName,
                  u.fwVersion, u.dataFw);
        bool error = false;
        result = Map(rc, 0, &error);
        if (!error) {
            s.handle = handle;
            Qx31SetCurrentHandle(handle);
            DeriveUnitFlags(u);
            const bool bootTest = u.fwVersion[5] == 'B' && u.fwVersion[6] == 'T';
            const bool skipTables = bootTest || tables == 0;
            // The tables outlive a close, so they are read again only for another serial number or
            // after a failed read. The comparison has to come before storedSerial is overwritten
            // further down.
            if (!skipTables && (std::strcmp(u.unitId, s.storedSerial) != 0 || !s.tablesValid))
                s.tablesValid = Qx31Parts().readCompensationTables(handle, u.greyUv, u.colour);
            int32_t raw = 0;
            // Every reply but -131 counts as a drawer being there, including other error codes.
            if (Qx31Parts().drawerStatus(&raw) != kNoDrawer)
                s.tlDrawer = 1;
            TraceText("WmOpen_Qx31() - Qx31_fTlDrawer = %d", s.tlDrawer);
            if (reset && !skipTables) {
                bool resetError = false;
                Map(USBQX_Reset_Qx31(handle, '0'), 3, &resetError);
                // A failed reset changes the reply to 14, but the open still counts: the handle
                // stays set, the count goes up and the reservation is kept, so a close is still
                // due.
                if (resetError)
                    result = 14;
            }
            std::memcpy(s.storedSerial, u.unitId, sizeof s.storedSerial);
            s.openCount.fetch_add(1);
        }
        Qx31GiveReservation();
    }
    Qx31MetrixConnect(result);
    return result;
}

int32_t WmClose_Qx31() {
    Qx31State &s = Qx31();
    int32_t reply = 0;
    // fetch_sub returns the count before the subtraction, so 1 means this is the last close.
    // Earlier ones only lower the count and return 0, leaving the USB handle and the reservation
    // to the remaining users.
    if (s.openCount.fetch_sub(1) == 1) {
        reply = Map(USB_Close_Qx31(s.handle), 3);
        Qx31GiveReservation();
    }
    Qx31MetrixDisconnect();
    return reply;
}

// ---- identify and print string ----------------------------------------------------------------

int32_t WmIdentify_Qx31() {
    Qx31State &s = Qx31();
    Qx31Request &q = s.request;
    // The answer is collected in local buffers first, so the caller's fields keep their old
    // content when the unit reports an error.
    uint8_t config[4] = {};
    char fwName[16] = {}, fwVersion[16] = {}, dataFw[16] = {}, inkJet[16] = {}, unitId[16] = {}, feature[4] = {};
    bool error = false;
    const int32_t reply =
        Map(USB_Identify_Qx31(s.handle, config, fwName, fwVersion, dataFw, inkJet, unitId, feature), 3, &error);
    if (error)
        return reply;
    if (q.configuration != nullptr)
        std::memcpy(q.configuration, config, sizeof config);
    CopyText(q.fwName, fwName, sizeof fwName);
    CopyText(q.fwVersion, fwVersion, sizeof fwVersion);
    CopyText(q.fwDate, dataFw, sizeof dataFw);
    CopyText(q.inkJet, inkJet, sizeof inkJet);
    CopyText(q.serialNumber, unitId, sizeof unitId);
    // The caller's field is a 16-bit value, so only the first two of the four feature bytes are
    // copied.
    if (q.featureValue != nullptr)
        std::memcpy(q.featureValue, feature, sizeof(int16_t));
    if (q.drawerRelease != nullptr) {
        char release[kDrawerTextMax + 1] = {};
        Qx31Parts().drawerRelease(release, nullptr);
        CopyText(q.drawerRelease, release, kDrawerTextMax);
    }
    return reply;
}

// Loads the text, then asks for the unit's status with no outputs, since only the reply matters. A
// load failure is returned as it is; only the status reply goes through Map.
int32_t WmLoadString_Qx31() {
    const Qx31PrintStringSet &p = Qx31PrintSet();
    const int32_t rc = LoadInvalString_Qx31(Qx31().handle, p.format, p.length, p.text);
    if (rc != 0)
        return rc;
    return Map(USBQX_TestUnit_Qx31(Qx31().handle, 1, nullptr, nullptr, nullptr, nullptr, nullptr), 3);
}

// ---- one document ---------------------------------------------------------------------------------

int32_t WmDocHandle_Qx31() {
    // The steps depend on each other: check the unit, wait for paper, send the print string, start
    // the document, learn the data length, make the buffer, read the data, then fetch the final
    // status. An early return skips everything after it.
    Qx31State &s = Qx31();
    const Qx31DocParams &d = s.doc;
    const uint16_t h = s.handle;
    uint8_t s0 = 0;
    int32_t reply = 0;
    if (test_offon_Qx31(h, &s0, &reply) != 0)
        return reply;
    if (d.feeder == 0)
        if (int32_t w = WaitDocument_Qx31(h, static_cast<char>(d.waitTimeout)); w != 0)
            return w;
    // The counter's current text has to reach the unit before the document command that prints it.
    if (d.validate != 0 && Qx31PrintSet().counter)
        SendPrintString_Qx31();
    int32_t rc = DocHandle_Qx31(h, d.stamp, d.validate, d.codeLine, d.side, d.scanMode, d.beep, d.feeder, d.sorter,
                                d.scanDocType);
    // Reply 6 does not stop the document: the data is still read, and the last line turns a final
    // 6 into 0.
    if (rc != 0 && rc != 6)
        return rc;
    uint32_t reported = 0;
    rc = test_peripheral_Qx31(h, nullptr, &reported, nullptr);
    TraceText("WmDocHandle( rc = %d), LenData = %ld", rc, static_cast<long>(reported));
    uint32_t lenData = 0;
    // The reported length is checked against the scan mode before it sizes the buffer, so
    // readImage starts only with an accepted length.
    if (int32_t lengthReply = Qx31DocumentStreamLength(rc, reported, d.scanMode, &lenData); lengthReply != 0)
        return lengthReply;
    const Qx31PartsOps &parts = Qx31Parts();
    if (!parts.createInternalBuffer(lenData))
        return -1;
    StartElapsedTime();
    const int32_t read = parts.readImage(h, d.scanMode, d.sorter);
    s.lastReadMs = GetElapsedTime();
    if (read != 0)
        return read;
    uint8_t status[4] = {};
    // Two status reads follow the data. The first supplies the status bytes and the document's own
    // reply; the second is checked first on return, so its error hides one from the first.
    rc = test_peripheral_Qx31(h, status, nullptr, nullptr);
    TraceText("WmDocHandle( rc doc = %d)", rc);
    const int32_t f = test_peripheral_Qx31(h, nullptr, nullptr, nullptr);
    // Written before either reply is checked, so the caller gets the flag even with an error. It
    // is bit 4 of the first status byte: 0x10 gives 1, 0x0F gives 0.
    if ((s.unit.config[2] & 0x04) && d.fPaperGhostReactor != nullptr)
        *d.fPaperGhostReactor = (status[0] >> 4) & 1;
    if (f != 0)
        return f;
    return rc != 0 && rc != 6 ? rc : 0;
}

// ---- codeline -------------------------------------------------------------------------------------

namespace {

using MicrDecodeFn = int32_t (*)(int32_t, int32_t, int32_t, const uint8_t *, const uint8_t *, const void *, char *,
                                 int16_t *);

// Counts the characters the decoder could not read, which it marks with '!': "12!4!" gives 2.
int16_t Rejects(const char *text) {
    int16_t n = 0;
    for (const char *p = text; *p != '\0'; ++p)
        n += *p == '!';
    return n;
}

void NoteMicrError() { USB_Add_MICR_History_Error_Qx31(Qx31().handle, 1, 1); }

} // namespace

int32_t WmReadCodeline_Qx31() {
    Qx31State &s = Qx31();
    const Qx31Request &q = s.request;
    const Qx31DocParams &d = s.doc;
    const int32_t blanks = ReadIniBlankInCodeline();
    auto decode = reinterpret_cast<MicrDecodeFn>(QxLibraryEntry(QxLib::InkSigRead, "MICR_Decode"));
    TraceText("WmReadCodeline() - DecodificaMICR = %p", reinterpret_cast<void *>(decode));
    if (decode == nullptr)
        return kQx31LibraryMissing;
    // No room for even the terminator: the decoder would leave the buffer as
    // it was, and nothing after it could tell where the text ends.
    if (q.codeline == nullptr || q.codelineLength == nullptr || *q.codelineLength < 1)
        return -1;
    const Qx31PartsOps &parts = Qx31Parts();
    const uint8_t *e13b = parts.e13bSignal();
    const uint8_t *cmc7 = parts.cmc7Signal();
    HANDLE image = nullptr;
    const bool mocr = d.codeLine == 15 || d.codeLine == 16;
    // A failed conversion is not fatal: the image stays null and the decoding goes on without it.
    if (mocr && parts.rawToDib('F', d.scanMode, 0, 1, 0, &image, nullptr, nullptr) != 0)
        image = nullptr;
    if (image != nullptr) {
        // Diagnostic copy, only where the folder BinImage exists.
        char path[kQxPathSize + 32];
        std::snprintf(path, sizeof path, "%sBinImage", QxLibraryFolder());
        if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) {
            std::snprintf(path, sizeof path, "%sBinImage/MOCR_Image.bmp", QxLibraryFolder());
            SaveDIBimage(image, path);
        }
    }
    int32_t rc = 0;
    int32_t font = 1;
    if (q.ocr) {
        rc = decode(kMicrUnitQx31, blanks, 3, e13b, cmc7, nullptr, q.codeline, q.codelineLength);
        if (std::strchr(q.codeline, '!') != nullptr) {
            NoteMicrError();
            if (d.beep == 1)
                SendBeep_Qx31(s.handle, 1, 500, 0);
        }
        // The reply is translated once, below, from the last decode made.
        if (q.codelineOcr != nullptr && q.codelineOcrLength != nullptr)
            rc = decode(kMicrUnitQx31, blanks, d.codeLine == 16 ? 5 : 4, e13b, cmc7, image, q.codelineOcr,
                        q.codelineOcrLength);
    } else {
        const int32_t kind = d.codeLine == 5 ? 2 : d.codeLine == 4 ? 1 : 3;
        // The decoder replaces the length with that of its text, so the buffer's size is kept here
        // and put back before the second decode. Otherwise that decode would get only the first
        // text's length as its room.
        const int16_t given = *q.codelineLength;
        rc = decode(kMicrUnitQx31, blanks, kind, kind == 2 ? nullptr : e13b, kind == 1 ? nullptr : cmc7, image,
                    q.codeline, q.codelineLength);
        TraceText("WmReadCodeline() - MICR CodeLine = %s", q.codeline);
        if (mocr) {
            // The second decode writes to the same buffer, so the magnetic text is saved first,
            // terminator included, to be put back if it wins.
            std::vector<char> first(q.codeline, q.codeline + std::strlen(q.codeline) + 1);
            const int16_t firstLength = *q.codelineLength;
            *q.codelineLength = given;
            rc = decode(kMicrUnitQx31, blanks, d.codeLine == 16 ? 5 : 4, e13b, cmc7, image, q.codeline,
                        q.codelineLength);
            TraceText("WmReadCodeline() - MOCR CodeLine = %s", q.codeline);
            // The choice weighs the length and the number of rejects of both texts. A result of 1
            // restores the magnetic text and its length; otherwise the optical text already in the
            // buffer stays.
            if (ChooseMICRorOCR(firstLength, Rejects(first.data()), *q.codelineLength, Rejects(q.codeline)) == 1) {
                std::memcpy(q.codeline, first.data(), first.size());
                *q.codelineLength = firstLength;
            }
            font = 8;
        }
        // Checked after the choice, so only rejects in the text handed to the caller reach the
        // unit's error history.
        if (std::strchr(q.codeline, '!') != nullptr)
            NoteMicrError();
    }
    rc = parts.convertMocrReply(rc);
    if (image != nullptr)
        GlobalFree(image);
    if (d.beep == 1 && std::strchr(q.codeline, '!') != nullptr)
        SendBeep_Qx31(s.handle, 1, 500, 0);
    TraceText("WmReadCodeline() - CodeLine = %s", q.codeline);
    Qx31MetrixCheckCodeline(q.codeline, font);
    return rc;
}

// ---- images -----------------------------------------------------------------------------------------

ConvertBWRecord Qx31BitonalRecord(int32_t side, HANDLE grey, HANDLE *bw) {
    // The record keeps the caller's bw pointer and does not copy the grey image, so both must stay
    // valid until the conversion has finished.
    const Qx31Binarization b = Qx31BinarizationNow();
    return ConvertBWRecord{side, b.method, grey, bw, static_cast<uint16_t>(b.threshold), b.value};
}

namespace {

// The resolution steps of scan modes 30/31 (240 dpi) and 34/35 (120 dpi),
// as the runs make them; flag 2 also goes to 16 grey levels.
int32_t PostSide(HANDLE *image, char side) {
    // Replaces *image with its processed form and frees the old one, but only once the new one
    // exists. On failure *image still holds a live handle that the caller must free. A null image
    // counts as success.
    const Qx31State &s = Qx31();
    if (*image == nullptr)
        return 0;
    // The new image is put in place before the step to 16 greys, so if that step fails the caller
    // frees the resampled image and not the one already released.
    auto resample = [&](int (*fn)(const void *, HGLOBAL *), int16_t flag) -> int32_t {
        HGLOBAL out = nullptr;
        if (int rc = fn(*image, &out); rc != 0)
            return rc;
        GlobalFree(*image);
        *image = out;
        return flag == 2 ? ConvertImage256To16Gray(*image) : 0;
    };
    if (s.modeFlag1 != 0) {
        // Bitonal scan: the grey image gives way to its bitonal copy.
        HANDLE bw = nullptr;
        ConvertBWRecord r = Qx31BitonalRecord(side == 'B' ? kSideRear : kSideFront, *image, &bw);
        if (int32_t rc = WmConvertImageToBW(&r); rc != 0)
            return rc;
        GlobalFree(*image);
        *image = bw;
        return 0;
    }
    if (s.modeFlag3 != 0)
        return resample(ResampleImage200to120, s.modeFlag3);
    if (s.modeFlag2 != 0)
        return resample(ResampleImage200to240, s.modeFlag2);
    return 0;
}

} // namespace

// Builds the requested sides from the data of the last document, corrects them, and passes the
// handles to the caller, who then owns them.
int32_t WmReadImage_Qx31() {
    Qx31State &s = Qx31();
    Qx31Request &q = s.request;
    const Qx31DocParams &d = s.doc;
    TraceText("WmReadImage( inizio ) - Front = %p, Rear = %p", static_cast<void *>(q.front),
              static_cast<void *>(q.rear));
    if (q.side != 'F' && q.side != 'B' && q.side != 'X')
        return 0;
    HANDLE front = nullptr, rear = nullptr, uv = nullptr;
    // The UV image is requested only when the caller has a place for it, which is why nothing
    // below has to free it.
    int32_t rc = Qx31Parts().rawToDib(q.side, d.scanMode, 0, 1, d.scanDocType, &front, &rear,
                                      q.frontUv != nullptr ? &uv : nullptr);
    if (rc != 0)
        return rc;
    // Clearing comes before alignment. The UV image is handed along with the front only in scan
    // modes 40 to 42.
    if (q.clearBlack != 0 && d.side != 'N') {
        ClearCISSerigrafy(front, rear);
        if (front != nullptr)
            AlignImageEx(front, d.scanMode >= 40 && d.scanMode <= 42 ? uv : nullptr, d.scanDocType);
        if (rear != nullptr)
            AlignImageEx(rear, nullptr, d.scanDocType);
    }
    // Drawn before PostSide, so the text goes through the same resampling or bitonal conversion as
    // the picture.
    Qx31DrawDigitalString(d.validate, q.side == 'B' ? nullptr : front, q.side == 'F' ? nullptr : rear);
    if (q.side == 'F' || q.side == 'X') {
        if ((rc = PostSide(&front, 'F')) != 0) {
            GlobalFree(front);
            front = nullptr;
        }
    }
    // Skipped when the front failed: the rear is then handed over as it stands, together with the
    // front's error.
    if (rc == 0 && (q.side == 'B' || q.side == 'X')) {
        if ((rc = PostSide(&rear, 'B')) != 0) {
            GlobalFree(rear);
            rear = nullptr;
        }
    }
    // Each image is either given to the caller or freed here, so a side without an output pointer
    // does not leak.
    if (q.front != nullptr)
        *q.front = front;
    else if (front != nullptr)
        GlobalFree(front);
    if (q.rear != nullptr)
        *q.rear = rear;
    else if (rear != nullptr)
        GlobalFree(rear);
    if (q.frontUv != nullptr)
        *q.frontUv = uv;
    return rc;
}

// ---- reset --------------------------------------------------------------------------------------------

int32_t WmReset_Qx31(char type, int map) {
    Qx31State &s = Qx31();
    TraceText("WmReset_Qx31( ResetType = %d )", type);
    // This type sends nothing to the unit; it releases the reservation instead.
    if (type == 0x60)
        return WmUnitRelease(&s.reservationOwner, s.reservationEvent, 1);
    const uint16_t unit = USBQX_Reset_Qx31(s.handle, type);
    // With map 0 the unit's reply is left out of the result, which stays 0 unless the drawer
    // supplies one below.
    int32_t rc = map ? Map(unit, 0) : 0;
    TraceText("WmReset_Qx31( rc = %d) - Qx31_fTlDrawer = %d", rc, s.tlDrawer);
    if (type == '9')
        Sleep(kResetNinePauseMs);
    if (s.tlDrawer && (type == '0' || type == '1' || type == 'Q')) {
        const int32_t drawer = Qx31Parts().drawerReset(type);
        // The drawer's reply counts only when the unit's own reset succeeded, so it cannot hide a
        // unit error; -131 is ignored.
        if (unit == 0 && drawer != kNoDrawer)
            rc = drawer;
        TraceText("WmReset_Qx31( rc = %d), rc = Drawer = %d", rc, drawer);
    }
    return rc;
}

// ---- badges ---------------------------------------------------------------------------------------------

int32_t WmReadBadge_Qx31() {
    Qx31State &s = Qx31();
    Qx31Request &q = s.request;
    // Goes in as the room in the badge buffer and comes back as the length read. It is passed on
    // only for replies 0 and 2; any other reply gives the caller 0.
    int16_t length = q.badgeMax;
    const int32_t rc = ReadBadgeTracks_Qx31(s.handle, q.badgeFormat, &length, q.badge, nullptr);
    if (q.badgeLength != nullptr)
        *q.badgeLength = rc == 0 || rc == 2 ? length : 0;
    return rc;
}

namespace {

// Shared by the reader and the watchdog thread; the event goes with the
// last of them, after the reader has joined the thread.
struct BadgeWatchdog {
    HANDLE event = nullptr;
    uint32_t timeoutMs = 0;
    BadgeWatchdog() : event(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
    ~BadgeWatchdog() {
        if (event != nullptr)
            CloseHandle(event);
    }
    BadgeWatchdog(const BadgeWatchdog &) = delete;
    BadgeWatchdog &operator=(const BadgeWatchdog &) = delete;
};

void thBadgeTimeout_Qx31(std::shared_ptr<BadgeWatchdog> dog) {
    // Only a real timeout leads to the reset. A signalled event, or a wait that fails, ends the
    // thread quietly.
    if (WaitForSingleObject(dog->event, dog->timeoutMs) != WAIT_TIMEOUT)
        return;
    TraceText("thBadgeTimeout() - call WmReset");
    const int32_t reply = WmReset_Qx31('0', 1);
    TraceText("thBadgeTimeout() - WmReset( Reply = %d )", reply);
}

} // namespace

// Starts the watchdog before the read, so the time limit already covers the sending of the
// command. Without an event or a thread it returns -1 and no read is started.
int32_t WmReadBadgeWithTimeout_Qx31(uint32_t timeoutMs) {
    Qx31State &s = Qx31();
    Qx31Request &q = s.request;
    auto dog = std::make_shared<BadgeWatchdog>();
    if (dog->event == nullptr)
        return -1;
    dog->timeoutMs = timeoutMs;
    std::thread watchdog;
    try {
        watchdog = std::thread(thBadgeTimeout_Qx31, dog);
    } catch (const std::system_error &) {
        return -1;
    }
    HANDLE pending = dog->event;
    int16_t length = q.badgeMax;
    // The read gets the address of this copy of the handle. If it is still set afterwards, the
    // command was refused and the reply becomes 4.
    int32_t rc = ReadBadgeTracks_Qx31(s.handle, q.badgeFormat, &length, q.badge, &pending);
    if (q.badgeLength != nullptr)
        *q.badgeLength = rc == 0 || rc == 2 ? length : 0;
    if (pending != nullptr) {
        // The unit never took the command: stop the watchdog.
        SetEvent(dog->event);
        rc = kBadgeRefused;
    }
    // Waits for the watchdog on every path past the start, because a std::thread destroyed while
    // joinable ends the program. If nobody signals the event, this lasts until the timeout and the
    // reset that follows.
    watchdog.join();
    return rc;
}

// ---- belt tests -------------------------------------------------------------------------------------------

namespace {

constexpr uint32_t kBeltFlags = 0x80000;
constexpr uint32_t kBeltCommandMs = 30000;
constexpr int kBeltMinima = 50;
constexpr int16_t kBeltScanMode = 5;

// Command, wait, data length and buffers of a belt run.  0 or the reply.
int32_t StartBelt(uint32_t *lenData, bool ex) {
    // The ex variant is more lenient: a failed wait becomes 1, and a nonzero status after the run
    // is only traced, so the data can still be examined. Both variants refuse a length above the
    // scan mode's maximum before making the buffer.
    const uint16_t h = Qx31().handle;
    const Qx31Bytes payload = PayloadDocHandle_Qx31(kBeltFlags);
    bool error = false;
    int32_t rc = Map(USB_SetWindow_Qx31(h, payload.data(), static_cast<uint32_t>(payload.size()), 0, kBeltCommandMs),
                     3, &error);
    if (error)
        return rc;
    if ((rc = WaitDocument_Qx31(h, 'W')) != 0)
        return ex ? 1 : rc;
    rc = test_peripheral_Qx31(h, nullptr, lenData, nullptr);
    if (ex)
        TraceText("WmTestCinghiaEx_Qx31( Reply = %d) - lenDati = %ld", rc, static_cast<long>(*lenData));
    if (rc != 0 && !ex)
        return rc;
    if (*lenData > Qx31MaxStreamLength(kBeltScanMode))
        return kQx31UnitAnswerUnknown;
    if (!Qx31Parts().createInternalBuffer(*lenData))
        return -1;
    return 0;
}

// *length goes in as the room and comes out as the bytes copied. A zero sample ends the signal and
// is not copied: room 4 and samples 130, 128, 0 give 2. A null buffer or signal gives 0.
int32_t CopySignal(uint8_t *out, int32_t *length) {
    const uint8_t *sig = Qx31Parts().e13bSignal();
    int32_t n = 0;
    const int32_t max = length != nullptr ? *length : 0;
    while (sig != nullptr && out != nullptr && n < max && sig[n] != 0) {
        out[n] = sig[n];
        ++n;
    }
    if (length != nullptr)
        *length = n;
    return 0;
}

} // namespace

int32_t WmTestCinghia_Qx31(uint8_t *signal, int32_t *length) {
    uint32_t lenData = 0;
    if (int32_t rc = StartBelt(&lenData, false); rc != 0)
        return rc;
    const uint16_t h = Qx31().handle;
    if (int32_t rc = Qx31Parts().readImage(h, kBeltScanMode, 1); rc != 0)
        return rc;
    // Picks up errors the unit reports only after the data transfer, before any signal is handed
    // out.
    if (int32_t rc = test_peripheral_Qx31(h, nullptr, nullptr, nullptr); rc != 0)
        return rc;
    return CopySignal(signal, length);
}

// Unlike the plain test, a failed image read does not stop it: the signal is still copied and
// analysed, and the read's reply is returned at the end.
int32_t WmTestCinghiaEx_Qx31(Qx31BeltResult *result, uint8_t *signal, int32_t *length) {
    uint32_t lenData = 0;
    if (int32_t rc = StartBelt(&lenData, true); rc != 0)
        return rc;
    const uint16_t h = Qx31().handle;
    const int32_t rc = Qx31Parts().readImage(h, kBeltScanMode, 1);
    const uint8_t *sig = Qx31Parts().e13bSignal();
    if (length != nullptr && signal != nullptr) {
        int32_t given = *length;
        // When the data fills the caller's room, the size is cut to whole blocks of 512: 5000
        // bytes of data and room for 1300 give 1024. Shorter data keeps its length, so 1000 bytes
        // give 1000. *length receives this size even if a zero sample ends the copy earlier.
        int32_t handed = static_cast<int32_t>(lenData) >= given ? given / 512 * 512 : static_cast<int32_t>(lenData);
        int32_t n = 0;
        while (sig != nullptr && n < handed && sig[n] != 0) {
            signal[n] = sig[n];
            ++n;
        }
        *length = handed;
    } else if (length != nullptr) {
        *length = static_cast<int32_t>(lenData);
    }
    // One signal sample is counted per 256 bytes of data, so 1280000 bytes give 5000 samples.
    const int count = static_cast<int>(lenData / 256);
    // Service copy of the belt signal, only where the folder Dati exists.
    if (sig != nullptr && GetFileAttributesA("Dati") != INVALID_FILE_ATTRIBUTES) {
        if (FILE *f = std::fopen("Dati/SgnE13B_QX31_cinghia.dvk", "wb")) {
            std::fwrite(sig, 1, static_cast<size_t>(count), f);
            std::fclose(f);
        }
    }
    if (result != nullptr && sig != nullptr) {
        int16_t minima = 0;
        float mean = 0;
        int lowest = 0, position50 = 0;
        AnalyzeBeltSignal(sig, count, &minima, &mean, &lowest, &position50);
        bool bad = false;
        // Samples at either end of the range, 0 or 255, before position50 rule out the scaled
        // evaluation. The first ten are not looked at.
        for (int i = 10; i < position50 && i < count; ++i)
            bad |= sig[i] == 0 || sig[i] == 255;
        bool pass = true;
        // These start values are also what the caller gets when no sample falls in the tested
        // range.
        float highest = 0, low = 255;
        if (minima == kBeltMinima && !bad) {
            // A mean of 28 gives v = 100 * 0.012890625, about 1.289, and so a percent of about
            // 97.7.
            const float v = (128.0f - mean) * 0.012890625f;
            result->percent = v * 100.0f / 1.32f;
            // Testing starts 2000 samples after position50 and stops 400 before the end, or at the
            // first zero.
            for (int i = position50 + 2000; i < count - 400 && sig[i] != 0; ++i) {
                // Scales the distance from the middle value 128 by reference / v, using the
                // reference the caller put in the record. With v 1.289 and reference 1, a sample
                // of 178 becomes about 166.8. A v of 0 gives 128 and avoids the division.
                const float a = v != 0 ? (sig[i] - 128) * static_cast<float>(result->reference) / v + 128 : 128;
                pass &= a >= static_cast<float>(result->lower) && a <= static_cast<float>(result->upper);
                highest = std::max(highest, a);
                low = std::min(low, a);
            }
        } else {
            // Without a usable mean the raw samples are compared with the limits, and percent
            // keeps the value the caller left in it.
            for (int i = 10; i < count - 400 && sig[i] != 0; ++i) {
                pass &= sig[i] >= result->lower && sig[i] <= result->upper;
                highest = std::max(highest, static_cast<float>(sig[i]));
                low = std::min(low, static_cast<float>(sig[i]));
            }
        }
        result->pass = pass ? 1 : 0;
        result->minima = minima;
        result->highest = highest;
        result->lowest = low;
    }
    TraceText("WmTestCinghiaEx_Qx31( %d ) - end", rc);
    return rc;
}

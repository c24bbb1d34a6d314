// QX640 / QX650 front end: module state, model recognition, open, identify,
// reset, reservation and close.
#include "Qx6xxFront.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DrvMetrix.h"
#include "Qx6xxLink.h"
#include "Qx6xxRoutines.h"
#include "Qx6xxRun.h"
#include "services/QxLibraries.h"
#include "services/QxReservation.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"

// Opens, identifies, resets, reserves and closes one USB unit, whose state sits in a single static
// object shared by the exports. An export normally claims the busy flag, checks openCount, calls
// the USB layer, maps the raw reply with HandCsuApiErr_Qx6xx and gives the flag back. The first
// open starts a loop thread with a hidden window, opens the unit and derives the model and feature
// flags from its identity; further opens just count. The last close stops the loop before the
// device goes. A reservation is taken around an open unless the host already holds one through
// Qx640usbReserved.
Qx6xxState &Qx6xx()
{
    static Qx6xxState state;
    return state;
}

// Never waits: a second caller gets false at once, and the exports here refuse it, with -11. The
// flag is not recursive, so code that holds it must not call an export that takes it.
bool Qx6xxEnterBusy()
{
    int32_t expected = 0;
    return Qx6xx().busy.compare_exchange_strong(expected, 1);
}

void Qx6xxLeaveBusy()
{
    Qx6xx().busy.store(0);
}

int32_t Qx6xxExit(const char *name, int32_t reply)
{
    TraceWrite(name, reply, QX_TRACE_EXIT);
    return reply;
}

// ---- model recognition --------------------------------------------------------------

Qx6xxModelInfo Qx6xxRecognise(const char *vendorId, const char *productId, const uint8_t *config)
{
    Qx6xxModelInfo m;
    auto starts = [&](const char *text) { return std::strncmp(vendorId, text, std::strlen(text)) == 0; };
    auto fwIs = [&](const char *text) { return std::strncmp(productId, text, std::strlen(text)) == 0; };
    // Matches "1.0" plus one character within first..last, so fwIn('5', '8') takes 1.05 to 1.08.
    // Text after the fourth character is ignored.
    auto fwIn = [&](char first, char last) {
        return productId[0] == '1' && productId[1] == '.' && productId[2] == '0' && productId[3] >= first &&
               productId[3] <= last;
    };
    // Versions compare as the firmware text read as a 32-bit float.
    const float fw = static_cast<float>(std::atof(productId));
    const bool bit2 = (config[1] & 0x04) != 0;
    // The more specific names are tested first: the plain QX640 prefix also matches a QX640/6,
    // QX640/5 or QX640S and must stay last. An identity that matches nothing keeps model 0 and all
    // flags 0.
    if (starts("D.V.K.  QX650")) {
        m.model = 6500;
        m.fwFrom2 = 1;
        m.headType = bit2 ? 1 : 0;
        m.qx650Cfg20 = (config[1] & 0x20) != 0;
    } else if (starts("D.V.K.  QX640/6")) {
        m.model = 6440;
        m.fwFrom2 = fw >= 2.0f;
        m.fwFrom2_2 = fw >= 2.2f;
        m.fwFrom4 = fw >= 4.0f;
        // Both sides are 32-bit floats, so "4.01" rounds to the same value as 4.01f and passes.
        // Kept as a double it would fall just short of 4.01f and fail.
        m.fwFrom4_01 = fw >= 4.01f;
        m.fwFrom6_01 = fw >= 6.01f && bit2;
        // With bit 0x04 set, firmware 6.0 and up gives head type 2, and 4.0 to below 6.0 gives 3.
        // Otherwise the type stays 0.
        if (bit2 && fw >= 4.0f)
            m.headType = fw >= 6.0f ? 2 : 3;
    } else if (starts("D.V.K.  QX640/5")) {
        m.model = 6430;
    } else if (starts("D.V.K.  QX640S")) {
        m.model = 6400;
    } else if (starts("D.V.K.  QX640")) {
        m.model = 6401;
        // Bit 0x08 wins over bit 0x04, and the 1.00 to 1.04 range counts only when both are clear.
        // With both clear, "1.03" gives 6400 and "1.06" stays 6401; with 0x08 set, "1.00" gives
        // 6410 and "1.03" gives 6411.
        if (config[1] & 0x08)
            m.model = fwIs("1.00") ? 6410 : 6411;
        else if (bit2)
            m.model = 6420;
        else if (fwIn('0', '4'))
            m.model = 6400;
        if (m.model == 6401)
            m.fwFrom2 = fw >= 2.0f;
        // Needs the model settled above: the range is 1.01 to 1.04 for a 6411 but 1.05 to 1.08 for
        // a 6401.
        m.earlyFirmware = (m.model == 6411 && fwIn('1', '4')) || (m.model == 6401 && fwIn('5', '8'));
    }
    return m;
}

// ---- loop window -----------------------------------------------------------------------

namespace {

constexpr DWORD kLoopReadyMs = 5000;

LRESULT WndProcLoop_Qx6xx(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CLOSE:
        // PostQuitMessage acts on the thread that calls it, so a close has to arrive as a message
        // handled here. DefWindowProcA is not reached, so the window lives on until Run destroys
        // it after its loop.
        PostQuitMessage(0);
        return 1;
    case kWmQx640AutoDocHandle:
    case kWmQx640SortOnCodeline:
    case kWmQx650WithBuste:
    case kWmQx650BusteOnCodeline:
        Qx6xxRunPosted(message);
        return 0;
    default:
        return DefWindowProcA(hWnd, message, wParam, lParam);
    }
}

} // namespace

int Qx6xxLoopThread::Start()
{
    {
        // The object is started again after a Stop, so the outcome of the previous start must be
        // wiped before the new thread can report its own.
        std::lock_guard<std::mutex> lock(lock_);
        ready_ = false;
        failed_ = false;
    }
    // Stop leaves this at 1; it has to be 0 again before the new window can receive a run.
    Qx6xxRun().closing.store(0);
    try {
        // The std::thread constructor throws when no thread can be made. The catch turns that into
        // a reply, so no exception leaves the driver.
        thread_ = std::thread(&Qx6xxLoopThread::Run, this);
    } catch (...) {
        return -1;
    }
    std::unique_lock<std::mutex> lock(lock_);
    // The predicate is tested before sleeping as well, so a thread that reports before this wait
    // begins is not missed.
    const bool came = cv_.wait_for(lock, std::chrono::milliseconds(kLoopReadyMs), [this] { return ready_ || failed_; });
    if (!came || failed_) {
        // Run takes the same lock to publish its window. Joining with the lock held would block
        // both threads for good.
        lock.unlock();
        if (HWND w = window_.load(); w != nullptr)
            PostMessageA(w, WM_CLOSE, 0, 0);
        thread_.join();
        window_.store(nullptr);
        return -1;
    }
    return 0;
}

void Qx6xxLoopThread::Stop()
{
    // Makes a Stop without a running thread harmless, which the repeated calls in QX6xx_Close rely
    // on. Stop must not be called on the loop thread itself, since it joins that thread.
    if (!thread_.joinable())
        return;
    // A posted run in progress ends first: the close waits for it, and a
    // run posted behind it never starts.
    Qx6xxRun().closing.store(1);
    Qx6xxRun().worker.stop.store(1);
    // SendMessageA returns only after the loop thread has handled the message, so a run in
    // progress has returned by then.
    if (HWND w = window_.load(); w != nullptr)
        SendMessageA(w, WM_CLOSE, 0, 0);
    thread_.join();
    window_.store(nullptr);
}

bool Qx6xxLoopThread::Post(UINT message)
{
    // True means queued, not started: the run executes later on the loop thread, and its result
    // does not come back through here.
    HWND w = window_.load();
    return w != nullptr && PostMessageA(w, message, 0, 0) != 0;
}

void Qx6xxLoopThread::Run()
{
    char name[32];
    // The tick count varies the class name from one start to the next. The same buffer is needed
    // again at the end to unregister the class.
    std::snprintf(name, sizeof name, "WLoop_%ld", static_cast<long>(GetTickCount()));
    WNDCLASSA wc{};
    wc.lpfnWndProc = WndProcLoop_Qx6xx;
    wc.lpszClassName = name;
    const bool registered = RegisterClassA(&wc) != 0;
    // A window's messages go to the thread that created it, so it is created here, on the thread
    // that pumps them, and not in Start.
    HWND w = registered ? CreateWindowExA(0, name, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr) : nullptr;
    {
        // The handle and the two flags change under one lock, so Start sees them together. A null
        // window counts as a failed start.
        std::lock_guard<std::mutex> lock(lock_);
        window_.store(w);
        ready_ = w != nullptr;
        failed_ = w == nullptr;
    }
    cv_.notify_all();
    if (w != nullptr) {
        MSG msg;
        // GetMessageA gives 0 for WM_QUIT and -1 for an error; comparing with > 0 ends the loop on
        // both.
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // Runs posted but never dispatched are lost with the window: their
        // flags must not keep a host waiting.
        Qx6xxRunLostWithWindow();
        // Cleared before the window is destroyed, so that a later Post finds null and returns
        // false instead of using a dead handle.
        window_.store(nullptr);
        DestroyWindow(w);
    }
    // A class cannot be unregistered while a window of it exists, so this follows DestroyWindow.
    if (registered)
        UnregisterClassA(name, nullptr);
}

// ---- frame helpers ------------------------------------------------------------------------

namespace {

constexpr uint32_t kReserveMs = 1000;

bool EnterBusy()
{
    return Qx6xxEnterBusy();
}

void LeaveBusy()
{
    Qx6xxLeaveBusy();
}

void Enter(const char *name, int32_t value)
{
    TraceWrite(name, value, QX_TRACE_ENTRY);
}

int32_t Exit(const char *name, int32_t reply)
{
    return Qx6xxExit(name, reply);
}

void Attach()
{
    Qx6xxState &s = Qx6xx();
    // The event is opened once and kept for later opens. If opening gave null, the next open tries
    // again.
    if (s.reservationEvent == nullptr)
        s.reservationEvent = QxOpenReservationEvent(kQx6xxReservationGuid);
}

int32_t OpenUnit(int withReset);

// Every open attempt is reported, also one refused for the reservation.
int32_t WmOpen_Qx6xx(int withReset)
{
    Qx6xxState &s = Qx6xx();
    const int32_t reply = OpenUnit(withReset);
    DrvMetrixConnect(602, reply, s.byteCfg, s.productId, s.productId, s.dateFw, s.serialNumber);
    return reply;
}

// Opens the unit and fills the shared identity. The driver reply and openCount are separate
// results: a unit can be counted as open although the reply is an error, and the caller has to
// look at both.
int32_t OpenUnit(int withReset)
{
    Qx6xxState &s = Qx6xx();
    // The old identity is wiped first, so that a failed open does not leave the previous unit's
    // model and strings behind.
    std::memset(s.byteCfg, 0, sizeof s.byteCfg);
    s.vendorId[0] = s.productId[0] = s.dateFw[0] = s.kestroId[0] = s.inkJetId[0] = s.serialNumber[0] = 0;
    s.info = {};
    int32_t reply = 0;
    // When the host holds the reservation itself, it is neither taken here nor released at the
    // end. Otherwise it covers just this open.
    if (!s.reservedByCaller.load()) {
        reply = WmUnitReserve(&s.unitOwner, s.reservationEvent, kReserveMs);
        if (reply != 0)
            return reply;
    }
    s.lastCsuErr = static_cast<int16_t>(USB_Open_Qx640(&s.deviceIndex, s.byteCfg, s.vendorId, s.productId, s.dateFw,
                                                       s.kestroId, s.inkJetId, s.serialNumber));
    TraceText("WmOpen_Qx6xx - USB_Open_Qx6xx( reply = %d - Qx6xx_VendorID = %s, Qx6xx_ProductID = %s, "
              "Qx6xx_Date_FW = %s)",
              s.lastCsuErr, s.vendorId, s.productId, s.dateFw);
    TraceText("WmOpen_Qx6xx - USB_Open_Qx6xx( Qx6xx_KestroID = %s, Qx6xx_InkJetID = %s, Qx6xx_SerialNumber = %s)",
              s.kestroId, s.inkJetId, s.serialNumber);
    // A unit found but answering garbage still counts as open: it is closed
    // by the next close.
    const bool opened = UsbDeviceFromHandle_Qx6xx(s.deviceIndex) != nullptr &&
                        static_cast<uint16_t>(s.lastCsuErr) != kQx6xxReplyNotFound &&
                        static_cast<uint16_t>(s.lastCsuErr) != kQx6xxReplyNoSlot;
    if (HandCsuApiErr_Qx6xx(static_cast<uint16_t>(s.lastCsuErr), 0, &reply) == 0 || opened) {
        // An open unit with an error reply reaches this point too. It skips recognition, buffers
        // and reset, and is only counted below.
        if (reply == 0) {
            s.info = Qx6xxRecognise(s.vendorId, s.productId, s.byteCfg);
            // The raw buffers are allocated once and reused by later opens. If one allocation
            // fails the reply is -1, but an opened unit still counts and must be closed.
            if (s.rawFront == nullptr)
                s.rawFront = static_cast<uint8_t *>(std::calloc(1, kQx6xxRawBufferBytes));
            if (s.rawBack == nullptr)
                s.rawBack = static_cast<uint8_t *>(std::calloc(1, kQx6xxRawBufferBytes));
            if (s.rawFront == nullptr || s.rawBack == nullptr)
                reply = -1;
            if (withReset == 1 && reply == 0) {
                s.lastCsuErr = static_cast<int16_t>(USBQX_Reset_Qx6xx(s.deviceIndex, 0));
                TraceText("USB_Reset_Qx6xx( reply = %d )", s.lastCsuErr);
                // A failed reset is reported as 14 whatever its mapped error was; the unit stays
                // open and counted.
                if (HandCsuApiErr_Qx6xx(static_cast<uint16_t>(s.lastCsuErr), 3, &reply) != 0)
                    reply = 14;
            }
        }
        if (opened)
            s.openCount += 1;
    }
    if (!s.reservedByCaller.load())
        WmUnitRelease(&s.unitOwner, s.reservationEvent, 0);
    return reply;
}

int32_t OpenCommon(bool diagnostic)
{
    Qx6xxState &s = Qx6xx();
    Attach();
    CaricamentoLibrerie();
    if (!EnterBusy())
        return diagnostic ? -11 : Exit("QX600_Open 1", -11);
    // Nested opens only count. Two opens give 0 and then 16 with openCount at 2; the first close
    // brings it to 1 and leaves the unit open, the second closes it.
    if (s.openCount != 0) {
        s.openCount += 1;
        LeaveBusy();
        return diagnostic ? 16 : Exit("QX600_Open 4", 16);
    }
    if (!s.loop.Running()) {
        int32_t rc = s.loop.Start();
        if (rc != 0) {
            LeaveBusy();
            return diagnostic ? rc : Exit("QX600_Open 6", rc);
        }
        // A host that leaves without closing: the loop thread is stopped and
        // joined at exit, before the objects it uses go.
        QxStopWorkersAtExit();
    }
    int32_t reply = WmOpen_Qx6xx(diagnostic ? 0 : 1);
    // No unit was counted, so the loop thread started above is not left running.
    if (s.openCount == 0)
        s.loop.Stop();
    LeaveBusy();
    return Exit(diagnostic ? "QX600_OpenDiagnostica end" : "QX6xx_Open end", reply);
}

} // namespace

int32_t QX6xx_Open(HWND, HINSTANCE, char)
{
    // The ordinary open resets the unit after recognising it; the diagnostic one leaves out that
    // reset. The window, instance and type arguments are not used.
    Enter("QX6xx_Open", 0);
    return OpenCommon(false);
}

int32_t QX6xx_OpenDiagnostica(HWND, HINSTANCE, char)
{
    Enter("QX6xx_OpenDiagnostica", 0);
    return OpenCommon(true);
}

int32_t QX6xx_Close(HWND, char typeCom)
{
    Qx6xxState &s = Qx6xx();
    Enter("QX6xx_Close", 0);
    TraceText("QX6xx_Close - Type_com %d", typeCom);
    if (!EnterBusy())
        return Exit("QX6xx_Close 1", -11);
    if (s.openCount == 0) {
        // A close without an open still stops the loop before it answers -37.
        s.loop.Stop();
        LeaveBusy();
        return Exit("QX6xx_Close 4", -37);
    }
    int32_t reply = 0;
    s.openCount -= 1;
    if (s.openCount == 0) {
        // A run still going (a data call freed the busy flag) ends before
        // the unit and its lock go.
        Qx6xxStopRun();
        s.loop.Stop();
        // Both the run and the loop thread must have ended by now, because they work with the
        // device this call closes.
        s.lastCsuErr = static_cast<int16_t>(USB_Close_Qx6xx(s.deviceIndex));
        HandCsuApiErr_Qx6xx(static_cast<uint16_t>(s.lastCsuErr), 3, &reply);
        if (!s.reservedByCaller.load())
            WmUnitRelease(&s.unitOwner, s.reservationEvent, 0);
        s.loop.Stop();
    }
    DrvMetrixDisconnect();
    LeaveBusy();
    return Exit("QX6xx_Close - end", reply);
}

int32_t QX6xx_IdentifyEx(HWND, char, BYTE *config, char *model, char *fwVersion, char *kestroId, char *inkJetId,
                         char *serialNumber, char *dateFw, BYTE *extBytes, char *extText)
{
    Qx6xxState &s = Qx6xx();
    Enter("QX6xx_IdentifyEx", 0);
    if (!EnterBusy())
        return Exit("QX6xx_IdentifyEx 2", -11);
    // The outputs are emptied before the open check, so the host reads empty strings, not old
    // buffer content, when the reply is -33 or an error. A null pointer means the host does not
    // want that field.
    for (char *p : {model, fwVersion, kestroId, inkJetId, serialNumber, dateFw, extText})
        if (p != nullptr)
            p[0] = 0;
    if (config != nullptr)
        config[0] = 0;
    if (extBytes != nullptr)
        extBytes[0] = extBytes[1] = 0;
    if (s.openCount == 0) {
        LeaveBusy();
        return -33;
    }
    uint8_t extA = 0;
    uint8_t extB = 0;
    char ext[12] = {};
    // This refreshes the shared identity, but s.info is not derived again: the feature tests below
    // use the model found at open.
    s.lastCsuErr = static_cast<int16_t>(USB_Identify_Qx6xx(s.deviceIndex, s.byteCfg, s.vendorId, s.productId,
                                                           s.dateFw, s.kestroId, s.inkJetId, s.serialNumber, &extA,
                                                           &extB, ext));
    int32_t reply = 0;
    if (HandCsuApiErr_Qx6xx(static_cast<uint16_t>(s.lastCsuErr), 3, &reply) == 0) {
        // The host's config buffer takes five bytes, 'D' and the four configuration bytes. The
        // strings are copied without a size, so model and serialNumber need 16 bytes and the other
        // identity strings 12.
        if (config != nullptr) {
            config[0] = 'D';
            std::memcpy(config + 1, s.byteCfg, 4);
        }
        if (model != nullptr)
            std::strcpy(model, s.vendorId);
        if (fwVersion != nullptr)
            std::strcpy(fwVersion, s.productId);
        // The date is passed on for a 6500 or from firmware 4.0 of a QX640/6. Elsewhere the string
        // stays empty, as the serial number does without fwFrom2.
        if (dateFw != nullptr && (s.info.model == 6500 || s.info.fwFrom4))
            std::strcpy(dateFw, s.dateFw);
        if (kestroId != nullptr)
            std::strcpy(kestroId, s.kestroId);
        if (inkJetId != nullptr)
            std::strcpy(inkJetId, s.inkJetId);
        if (serialNumber != nullptr && s.info.fwFrom2)
            std::strcpy(serialNumber, s.serialNumber);
        if (s.info.fwFrom4) {
            if (extBytes != nullptr) {
                extBytes[0] = extA;
                extBytes[1] = extB;
            }
            if (extText != nullptr)
                std::strcpy(extText, ext);
        }
    }
    LeaveBusy();
    return Exit("QX6xx_IdentifyEx end", reply);
}

namespace {

int32_t WmReset_Qx6xx(uint8_t type)
{
    Qx6xxState &s = Qx6xx();
    // Type 0x60 does not reset the unit: it only releases the reservation, with 1 as last argument
    // where the other releases pass 0.
    if (type == 0x60)
        return WmUnitRelease(&s.unitOwner, s.reservationEvent, 1);
    s.lastCsuErr = static_cast<int16_t>(USBQX_Reset_Qx6xx(s.deviceIndex, type));
    int32_t reply = 0;
    HandCsuApiErr_Qx6xx(static_cast<uint16_t>(s.lastCsuErr), 3, &reply);
    return reply;
}

} // namespace

int32_t QX6xx_Reset(HWND, char, char resetType)
{
    Qx6xxState &s = Qx6xx();
    Enter("QX6xx_Reset", resetType);
    // This path runs without taking the busy flag, and it ignores resetType: the wait is ended
    // with a type 0 reset.
    if (s.badgeWaiting.load()) {
        // A badge read waits for a swipe: only the reservation's owner may end it.
        if (s.unitOwner != static_cast<int32_t>(GetCurrentProcessId()))
            return Exit("QX6xx_Reset", -80);
        if (s.openCount == 0)
            return -33;
        int32_t reply = WmReset_Qx6xx(0);
        s.badgeWaiting.store(0);
        return Exit("QX6xx_Reset", reply);
    }
    if (!EnterBusy())
        return -11;
    uint8_t type;
    // Digits are reduced to their value, so '2' (0x32) becomes 2, while 0 and 0x60 pass unchanged.
    // Anything else gives -87 before the unit is touched.
    const uint8_t t = static_cast<uint8_t>(resetType);
    if (t == 0 || t == 0x60)
        type = t;
    else if (t >= '0' && t <= '3')
        type = t & 0x0F;
    else {
        LeaveBusy();
        return -87;
    }
    if (s.openCount == 0) {
        LeaveBusy();
        return -33;
    }
    int32_t reply = WmReset_Qx6xx(type);
    if (!s.reservedByCaller.load())
        WmUnitRelease(&s.unitOwner, s.reservationEvent, 0);
    LeaveBusy();
    return Exit("QX6xx_Reset", reply);
}

int32_t Qx640usbReserved(HWND, int32_t timeout)
{
    Qx6xxState &s = Qx6xx();
    Enter("Qx640usbReserved", timeout);
    if (!EnterBusy())
        return Exit("Qx640usbReserved 1", -11);
    if (s.openCount == 0) {
        LeaveBusy();
        return Exit("Qx640usbReserved 4", -30);
    }
    int32_t reply = WmUnitReserve(&s.unitOwner, s.reservationEvent, static_cast<uint32_t>(timeout));
    // From here on open, reset and close leave the reservation alone, until Qx640usbRelease
    // succeeds. A failed reserve must not set this, or they would go on without holding one.
    if (reply == 0)
        s.reservedByCaller.store(1);
    LeaveBusy();
    return Exit("Qx640usbReserved - end", reply);
}

int32_t Qx640usbRelease(HWND)
{
    Qx6xxState &s = Qx6xx();
    Enter("Qx640usbRelease", 0);
    if (!EnterBusy())
        return Exit("Qx640usbRelease 1", -11);
    if (s.openCount == 0) {
        LeaveBusy();
        return Exit("Qx640usbRelease 4", -30);
    }
    int32_t reply = WmUnitRelease(&s.unitOwner, s.reservationEvent, 0);
    // After a failed release the flag stays set, so the reservation still counts as the host's.
    if (reply == 0)
        s.reservedByCaller.store(0);
    LeaveBusy();
    return Exit("Qx640usbRelease - end", reply);
}

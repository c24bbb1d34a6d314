// The QX120 IP front end: open, close, identify, one document, codeline,
// reset and status, in the handle-first form and in the older form that
// acts on the current connection.
#include "ip/Qx120ipFront.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "QxUsb.h"
#include "QxWin.h"
#include "services/QxNetSlots.h"
#include "services/QxSettings.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"
#include "services/QxDriverWiring.h"

namespace {

constexpr int16_t kBusy = -11;
constexpr int16_t kNotOpen = -30;
// The layer's answer for a closed link, as the reply table maps it.
constexpr int16_t kLinkClosed = -2;
constexpr size_t kTextField = 256;
constexpr int32_t kWrongServiceCode = -73;

const char *Text(const char *s) { return s != nullptr ? s : ""; }

// Maps a configuration command's status and keeps both as the last replies.
int32_t Mapped(int16_t status) {
    int32_t mapped = 0;
    HandCsuApiErr_Qx120ip(status, 0, 1, &mapped);
    Qx120ip().lastUnitReply.store(status);
    Qx120ip().lastMappedReply.store(mapped);
    return mapped;
}

int16_t Current();

} // namespace

Qx120ipState &Qx120ip() {
    // Never destroyed (a host's thread may still call in at exit), and not
    // on the heap: an unload takes it with the library.
    alignas(Qx120ipState) static unsigned char storage[sizeof(Qx120ipState)];
    static Qx120ipState *state = new (storage) Qx120ipState();
    return *state;
}

// An unload with links still open (a run going on): once no host thread
// is inside a call any more, each is closed, its socket and TLS session
// with it, before the TLS library is let go.  A call still inside keeps
// them.  At exit the process takes them.
void Qx120ipCloseLinksAtUnload() {
    if (!QxProcessUnloading() || !QxNetEndAtUnload())
        return;
    for (int h = 0; h < 256; ++h) {
        Qx120ipConnection &c = Qx120ip().connection[h];
        if (c.open.exchange(0) == 0)
            continue;
        ETH_Close_Qx120ip(static_cast<uint16_t>(h));
        Qx120ip().openCount.fetch_sub(1);
        c.unitOpened = 0;
    }
}

// A reader waiting on a link returns at once when the calls are ended.
void Qx120ipWakeLinks() {
    for (uint16_t h = 0; h < kQxNetSlots; ++h)
        if (NetConnection_Qx120ip *c = NetConnectionFromHandle_Qx120ip(h))
            Qx120ipBreak(*c);
}

namespace {
int16_t Current() { return static_cast<int16_t>(Qx120ip().currentConnection.load()); }
} // namespace

bool Qx120ipEnter(Qx120ipConnection &c) { return c.busy.exchange(1) == 0; }
void Qx120ipLeave(Qx120ipConnection &c) { c.busy.store(0); }

Qx120ipConnection *Qx120ipConnectionOf(int16_t handle) {
    if (handle < 0 || handle > 255)
        return nullptr;
    return &Qx120ip().connection[handle];
}

namespace {

// A call's place on the connection: 0, or -2 (the process is leaving: the
// link is closed for every new call) or -11 (another call holds it).
int32_t Take(Qx120ipConnection &c) {
    if (!QxNetCallEnter())
        return kLinkClosed;
    if (!Qx120ipEnter(c)) {
        QxNetCallLeave();
        return kBusy;
    }
    return 0;
}

} // namespace

Qx120ipConnection *Qx120ipBegin(int16_t handle, const char *name, int32_t &answer) {
    TraceWrite(name, handle, QX_TRACE_ENTRY);
    Qx120ipConnection *c = Qx120ipConnectionOf(handle);
    if (c == nullptr) {
        answer = kNotOpen;
        return nullptr;
    }
    answer = Take(*c);
    return answer == 0 ? c : nullptr;
}

int32_t Qx120ipEnd(Qx120ipConnection &c, const char *name, int32_t reply) {
    Qx120ipLeave(c);
    TraceWrite(name, reply, QX_TRACE_EXIT);
    QxNetCallLeave();
    return reply;
}

Qx120ipConnection *Qx120ipBeginOld(uint16_t &handle, int32_t &answer) {
    Qx120ipState &st = Qx120ip();
    if (st.oldApiBusy.exchange(1) != 0) {
        answer = kBusy;
        return nullptr;
    }
    handle = st.currentConnection.load();
    Qx120ipConnection &c = st.connection[handle];
    answer = Take(c);
    if (answer == 0)
        return &c;
    st.oldApiBusy.store(0);
    return nullptr;
}

int32_t Qx120ipEndOld(Qx120ipConnection &c, const char *name, int32_t reply) {
    Qx120ip().oldApiBusy.store(0);
    return Qx120ipEnd(c, name, reply);
}

// ---- attach and open -------------------------------------------------------------------------------------------------

int32_t DllMain_Qx120ip(int32_t reason) {
    TraceText(reason == 1 ? "QX120 - DllMain( DLL_PROCESS_ATTACH ) -*- Inizio " : "QX120 - DllMain( DLL_PROCESS_DETACH ) -*- Inizio ");
    TraceText("QX120ip - Esco da DllMain()");
    return 1;
}

namespace {

int16_t WmClose_Qx120ip(uint16_t handle) { return ETH_Close_Qx120ip(handle); }

int32_t WmOpen_Qx120ip(const char *address, uint16_t port, int16_t *handle, bool resetAfterOpen) {
    TraceText("WmOpen_Qx120ip inizio");
    uint16_t h = 0;
    int16_t r = ETH_Open_Qx120ip(address, port, &h);
    TraceText("WmOpen_Qx120ip - ETH_Open_Qx120ip( reply = %d - New_Eth_IpAddress = %s, ProductID = %s)", r,
              Text(address), "");
    if (r != 0)
        return r;
    // The slot may have served another unit: nothing of its run stays.
    Qx120ipConnection &c = Qx120ip().connection[h];
    c.scanMode = 5;
    c.side = 'X';
    c.runSide = 'X';
    c.clearBlack = 0;
    c.saveImage = 7;
    c.basePath[0] = '\0';
    c.codelineType = 0;
    c.fileFormat = 0;
    c.quality = c.saveMode = c.pageNumber = 0;
    c.res120Dpi = 0;
    c.savedDocCount = 0;
    c.unitOpened = 0;
    c.unitKind = 0;
    uint8_t identity[kQx120ipIdentityBytes + 1] = {};
    r = ETH_Inquiry_Qx120ip(h, identity);
    TraceText("WmOpen_Qx120ip - ETH_Inquiry_Qx120ip( reply %d )", r);
    // The product text ends inside the identity block whatever the unit sent.
    identity[kQx120ipIdentityBytes] = 0;
    char product[17] = {};
    if (r == 0)
        std::memcpy(product, identity + 6, 16);
    if (std::strncmp(product, "QX120IP", 7) != 0) {
        WmClose_Qx120ip(h);
        return -3;
    }
    *handle = static_cast<int16_t>(h);
    c.unitOpened = 1;
    c.unitKind = 123;
    if (resetAfterOpen) {
        const int16_t reset = ETH_Reset_Qx120ip(h, '0');
        Qx120ip().lastUnitReply.store(reset);
        if (reset != 0)
            return 14;
    }
    return 0;
}

// A simulated unit asked for by the environment is started with the USB
// layer's backend: make sure that choice is made before the first connect.
void ChooseBackend() { (void)QxUsbBackendName(); }

int32_t OpenHandle(const char *address, uint16_t port, int16_t *handle, bool reset) {
    Qx120ipState &st = Qx120ip();
    const int16_t in = *handle;
    if (in >= 0 && in <= 255 && st.connection[in].open.load() != 0)
        return 5;
    int16_t out = -1;
    const int32_t r = WmOpen_Qx120ip(address, port, &out, reset);
    if (r == 0 || r == 14) {
        Qx120ipConnection &c = st.connection[out];
        c.busy.store(0);
        c.badgeRunning.store(0);
        c.open.store(1);
        st.openCount.fetch_add(1);
        *handle = out;
    } else {
        *handle = -1;
    }
    return r;
}

} // namespace

int32_t QX120Eth_Open(HWND, HINSTANCE, const char *address, uint16_t port, int16_t *handle) {
    DllMain_Qx120ip(1);
    TraceWrite("QX120Eth_Open", port, QX_TRACE_ENTRY);
    Qx120ipState &st = Qx120ip();
    if (handle == nullptr || address == nullptr)
        return -9;
    if (st.openGuard.exchange(1) != 0) {
        TraceText("QX120Eth_Open 1");
        return kBusy;
    }
    ChooseBackend();
    const int32_t r = OpenHandle(address, port, handle, true);
    st.openGuard.store(0);
    TraceWrite("QX120Eth_Open - end", r, QX_TRACE_EXIT);
    return r;
}

int32_t QX120_SetIPAddress(const char *address, uint16_t port) {
    TraceText("QX120_SetIPAddress");
    if (address == nullptr)
        return -9;
    Qx120ipState &st = Qx120ip();
    std::lock_guard<std::mutex> lock(st.addressMutex);
    std::snprintf(st.ipAddress, sizeof st.ipAddress, "%.19s", address);
    if (port != 0)
        st.netPort = port;
    TraceText("QX120_SetIPAddress( %s )", st.ipAddress);
    return 0;
}

namespace {

int32_t OpenCurrent(bool reset) {
    Qx120ipState &st = Qx120ip();
    char address[20];
    uint16_t port;
    {
        std::lock_guard<std::mutex> lock(st.addressMutex);
        std::memcpy(address, st.ipAddress, sizeof address);
        port = st.netPort;
    }
    ChooseBackend();
    int16_t h = static_cast<int16_t>(st.currentConnection.load());
    const int32_t r = OpenHandle(address, port, &h, reset);
    if (r == 0 || r == 14)
        st.currentConnection.store(static_cast<uint16_t>(h));
    return r;
}

} // namespace

int32_t QX120ipOpen(HWND, HINSTANCE, char) {
    DllMain_Qx120ip(1);
    TraceWrite("QX120Eth_Open", 0, QX_TRACE_ENTRY);
    Qx120ipState &st = Qx120ip();
    if (st.openGuard.exchange(1) != 0)
        return kBusy;
    const int32_t r = OpenCurrent(true);
    st.openGuard.store(0);
    TraceWrite("QX120Eth_Open - end", r, QX_TRACE_EXIT);
    return r;
}

int32_t QX120ipOpenDiagnostica(HWND, HINSTANCE, char) {
    DllMain_Qx120ip(1);
    TraceWrite("QX120_OpenDiagnostica", 0, QX_TRACE_ENTRY);
    Qx120ipState &st = Qx120ip();
    if (st.oldApiBusy.exchange(1) != 0)
        return kBusy;
    const int32_t r = OpenCurrent(false);
    st.oldApiBusy.store(0);
    TraceWrite("QX120_OpenDiagnostica", r, QX_TRACE_EXIT);
    return r;
}

// ---- close ------------------------------------------------------------------------------------------------------------

int32_t QX120Eth_Close(int16_t handle, HWND) {
    static const char *const kName = "QX120Eth_Close";
    int32_t answer = 0;
    Qx120ipConnection *c = Qx120ipBegin(handle, kName, answer);
    if (c == nullptr) {
        if (answer == kBusy)
            TraceText("QX120_Close 1");
        return answer;
    }
    if (c->open.load() == 0) {
        TraceText("QX120_Close 4");
        return Qx120ipEnd(*c, kName, kNotOpen);
    }
    const int16_t r = WmClose_Qx120ip(static_cast<uint16_t>(handle));
    Qx120ip().openCount.fetch_sub(1);
    c->open.store(0);
    c->unitOpened = 0;
    return Qx120ipEnd(*c, "QX120Eth_Close - end", r);
}

int32_t QX120ipClose(HWND hWnd) { return QX120Eth_Close(static_cast<int16_t>(Qx120ip().currentConnection.load()), hWnd); }

// ---- identify ---------------------------------------------------------------------------------------------------------

int32_t QX120Eth_Identify(int16_t handle, HWND, BYTE *configuration, char *t1, char *t2, char *t3, char *t4, char *t5,
                          char *t6, int32_t) {
    static const char *const kName = "QX120Eth_Identify";
    int32_t answer = 0;
    Qx120ipConnection *c = Qx120ipBegin(handle, kName, answer);
    if (c == nullptr) {
        if (answer == kBusy)
            TraceText("QX120_Identify 1");
        return answer;
    }
    if (c->open.load() == 0) {
        TraceText("QX120_Identify 4");
        return Qx120ipEnd(*c, kName, kNotOpen);
    }
    uint8_t id[kQx120ipIdentityBytes] = {};
    const int16_t r = ETH_Inquiry_Qx120ip(static_cast<uint16_t>(handle), id);
    TraceText("WmIdentify_Qx120ip - ETH_Inquiry_Qx120ip( reply %d )", r);
    if (r != 0)
        return Qx120ipEnd(*c, kName, r);
    if (configuration != nullptr)
        std::memcpy(configuration, id, 5);
    // Each text ends at the next field or the block's end, whatever the unit sent.
    static const int kAt[6] = {6, 22, 34, 46, 58, 74};
    char *texts[5] = {t1, t2, t3, t4, t5};
    for (int i = 0; i < 5; ++i) {
        if (texts[i] == nullptr)
            continue;
        const int room = kAt[i + 1] - kAt[i];
        std::snprintf(texts[i], static_cast<size_t>(room), "%.*s", room - 1, reinterpret_cast<char *>(id + kAt[i]));
    }
    if (t6 != nullptr) {
        const uint16_t v = static_cast<uint16_t>(id[74] | id[75] << 8);
        std::memcpy(t6, &v, sizeof v);
    }
    return Qx120ipEnd(*c, kName, 0);
}

// ---- one document ---------------------------------------------------------------------------------------------------

int32_t QX120Eth_DocHandle(int16_t handle, HWND, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                           int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep, int32_t,
                           int32_t) {
    static const char *const kName = "QX120Eth_DocHandle";
    TraceText("QX120_DocHandle( FrontStamp = %d, Validate = %d, CodeLine = %d, Side = %c, ScanMode = %d, Feeder = %d, "
              "Sorter = %d, WaitTimeout = %d, Beep = %d)",
              Stamp, Validate, CodeLine, Side, ScanMode, Feeder, Sorter, WaitTimeout, Beep);
    int32_t answer = 0;
    Qx120ipConnection *c = Qx120ipBegin(handle, kName, answer);
    if (c == nullptr) {
        return answer;
    }
    auto leave = [&](int32_t r) { return Qx120ipEnd(*c, kName, r); };
    if (Stamp != 0 && Stamp != 1)
        return leave(-39);
    if (Validate != 0 && Validate != 1)
        return leave(-41);
    if (CodeLine != 0 && CodeLine != 1 && CodeLine != 21 && CodeLine != 22)
        return leave(-42);
    if (Side != 'B' && Side != 'F' && Side != 'N' && Side != 'X')
        return leave(-33);
    if (!((ScanMode >= 1 && ScanMode <= 5) || (ScanMode >= 10 && ScanMode <= 13) || ScanMode == 34 || ScanMode == 35))
        return leave(-44);
    if (Feeder != 0 && Feeder != 1)
        return leave(-46);
    if (Sorter != 0 && Sorter != 1 && Sorter != 5)
        return leave(-47);
    if (WaitTimeout != 'G' && WaitTimeout != 'W')
        return leave(-40);
    if (Beep != 0 && Beep != 1)
        return leave(-45);
    if (c->open.load() == 0)
        return leave(kNotOpen);
    c->res120Dpi = ScanMode == 35 ? 1 : ScanMode == 34 ? 2 : 0;
    c->scanMode = ScanMode == 34 || ScanMode == 35 ? 5 : ScanMode;
    Qx120ipDocBlock d;
    d.frontStamp = static_cast<uint16_t>(Stamp);
    d.validate = static_cast<uint16_t>(Validate);
    d.codeLine = static_cast<uint16_t>(CodeLine);
    d.side = static_cast<uint8_t>(Side);
    d.scanMode = static_cast<uint16_t>(c->scanMode);
    d.feeder = static_cast<uint16_t>(Feeder);
    d.sorter = static_cast<uint16_t>(Sorter);
    d.waitTimeout = static_cast<uint16_t>(WaitTimeout);
    d.beep = static_cast<uint16_t>(Beep);
    return leave(ETH_DocHandle_Qx120ip(static_cast<uint16_t>(handle), d));
}

int32_t QX120Eth_ReadCodeline(int16_t handle, HWND, char *Codeline, int16_t *Length, char *Optical,
                              int16_t *LengthOptical) {
    static const char *const kName = "QX120Eth_ReadCodeline";
    int32_t answer = 0;
    Qx120ipConnection *c = Qx120ipBegin(handle, kName, answer);
    if (c == nullptr) {
        return answer;
    }
    if (c->open.load() == 0)
        return Qx120ipEnd(*c, kName, kNotOpen);
    // A room of 0 or less is a buffer not to be written.
    if (Optical != nullptr && (LengthOptical == nullptr || *LengthOptical > 0))
        Optical[0] = '\0';
    if (LengthOptical != nullptr)
        *LengthOptical = 0;
    // The caller's length is the room of its buffer; the unit's text is cut to
    // it, and a room of 0 or less leaves the buffer untouched.
    const size_t room = Length == nullptr ? kTextField : *Length > 0 ? static_cast<size_t>(*Length) : 0;
    int16_t got = 0;
    const int16_t r = ETH_ReadCodeline_Qx120ip(static_cast<uint16_t>(handle), Codeline, Codeline != nullptr ? room : 0,
                                               &got);
    if (r == 0 && Length != nullptr)
        *Length = got;
    return Qx120ipEnd(*c, kName, r);
}

// ---- reset and status -----------------------------------------------------------------------------------------------

int32_t QX120Eth_Reset(int16_t handle, HWND, char type) {
    static const char *const kName = "QX120Eth_Reset";
    TraceWrite(kName, type, QX_TRACE_ENTRY);
    Qx120ipConnection *c = Qx120ipConnectionOf(handle);
    if (c == nullptr)
        return kNotOpen;
    {
        // A badge read waits: type '0' goes out at once, its status is taken
        // by the badge reader after its own.
        std::lock_guard<std::mutex> send(c->badgeSend);
        if (c->badgeRunning.load() != 0) {
            if (c->open.load() == 0)
                return kNotOpen;
            const int16_t r = SendReset_Qx120ip(static_cast<uint16_t>(handle), '0');
            if (r == 0)
                c->resetsPending.fetch_add(1);
            c->badgeRunning.store(0);
            TraceWrite("QX120Eth_ResetEx", r, QX_TRACE_EXIT);
            return r;
        }
    }
    if (!Qx120ipEnter(*c)) {
        TraceText("QX120_ResetEx");
        return kBusy;
    }
    if (type != '0' && type != '1')
        return Qx120ipEnd(*c, kName, -87);
    if (c->open.load() == 0)
        return Qx120ipEnd(*c, kName, kNotOpen);
    return Qx120ipEnd(*c, "QX120Eth_ResetEx", ETH_Reset_Qx120ip(static_cast<uint16_t>(handle), type));
}

// No open check, but the busy flag like every other call: a status asked
// while another call holds the link would read that call's answer, and
// both would make a broken link again at once.
int32_t QX120Eth_PeripheralStatus(int16_t handle, HWND, BYTE *sense, BYTE *status) {
    static const char *const kName = "QX120Eth_PeripheralStatus";
    int32_t answer = 0;
    Qx120ipConnection *c = Qx120ipBegin(handle, kName, answer);
    if (c == nullptr)
        return answer;
    return Qx120ipEnd(*c, kName, Mapped(ETH_PeripheralStatus_Qx120ip(static_cast<uint16_t>(handle), sense, status)));
}

// ---- the older form: the current connection ---------------------------------------------------------------------------


int32_t QX120ipIdentify(HWND hWnd, BYTE *configuration, char *t1, char *t2, char *t3, char *t4, char *t5, char *t6) {
    return QX120Eth_Identify(Current(), hWnd, configuration, t1, t2, t3, t4, t5, t6, 0);
}

int32_t QX120ipPeripheralStatus(HWND hWnd, BYTE *sense, BYTE *status) {
    return QX120Eth_PeripheralStatus(Current(), hWnd, sense, status);
}

int32_t QX120ipDocHandle(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side, int16_t ScanMode,
                         int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep, int32_t *NrDoc, int32_t,
                         int32_t) {
    if (NrDoc != nullptr)
        *NrDoc = Qx120ip().docCounter.fetch_add(1);
    return QX120Eth_DocHandle(Current(), hWnd, Stamp, Validate, CodeLine, Side, ScanMode, Feeder, Sorter, WaitTimeout,
                              Beep, 0, 0);
}

int32_t QX120ipReadCodeline(HWND hWnd, char *Codeline, int16_t *Length, char *Optical, int16_t *LengthOptical) {
    return QX120Eth_ReadCodeline(Current(), hWnd, Codeline, Length, Optical, LengthOptical);
}

int32_t QX120ipReset(HWND hWnd, char type) { return QX120Eth_Reset(Current(), hWnd, type); }

int32_t QX120ipReadBadge(HWND hWnd, char Format, int16_t MaxLength, char *String, int16_t *Length) {
    return QX120Eth_ReadBadge(Current(), hWnd, Format, MaxLength, String, Length);
}

int32_t QX120ipReadBadgeWithTimeout(HWND hWnd, char Format, int16_t MaxLength, char *String, int16_t *Length,
                                    int32_t Timeout) {
    return QX120Eth_ReadBadgeWithTimeout(Current(), hWnd, Format, MaxLength, String, Length, Timeout);
}

int32_t QX120ipReadImage(HWND hWnd, int16_t ClearBlack, char Side, int32_t, HANDLE *FrontImage, HANDLE *BackImage,
                         HANDLE *FrontImage2, HANDLE *BackImage2) {
    if (FrontImage2 != nullptr)
        *FrontImage2 = nullptr;
    if (BackImage2 != nullptr)
        *BackImage2 = nullptr;
    return QX120Eth_ReadImage(Current(), hWnd, ClearBlack, Side, FrontImage, BackImage);
}

// ---- service --------------------------------------------------------------------------------------------------------

int32_t QX120ipSetSerialNumber(HWND, const char *serial, int16_t code) {
    TraceWrite("QX120_SetSerialNumber", 0, QX_TRACE_ENTRY);
    uint16_t h = 0;
    int32_t answer = 0;
    Qx120ipConnection *c = Qx120ipBeginOld(h, answer);
    if (c == nullptr) {
        if (answer == kBusy)
            TraceText("QX120_SetSerialNumber 1");
        return answer;
    }
    auto done = [&](int32_t r) { return Qx120ipEndOld(*c, "QX120_SetSerialNumber end", r); };
    if (c->open.load() == 0) {
        TraceText("QX120_SetSerialNumber 2");
        return done(kNotOpen);
    }
    // The service code is the installation's own setting, as for the other
    // models; without one nothing is written.
    char value[16] = {};
    const bool configured = ReadIniValue("QX120", "SerialNumberCode", value, sizeof value) != 0 && value[0] != '\0';
    if (!configured || std::strtol(value, nullptr, 10) != code || serial == nullptr)
        return done(kWrongServiceCode);
    // "setP6": the value 1 and twelve text bytes, zero-padded (a longer text is cut).
    std::vector<uint8_t> v(13, 0);
    v[0] = 1;
    for (size_t i = 0; i < 12 && serial[i] != '\0'; ++i)
        v[1 + i] = static_cast<uint8_t>(serial[i]);
    return done(Mapped(ETH_SetParam_Qx120ip(static_cast<uint16_t>(h), '6', v, kQx120ipReplyMs)));
}

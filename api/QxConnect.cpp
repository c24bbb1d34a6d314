// The connect family: open a unit through its model's driver, fill its
// connection record, hand back hConnect; close it again; the addresses of
// the network connects.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "QxApi.h"
#include "services/QxApiState.h"
#include "QxConnect.h"
#include "QxConnectionTable.h"
#include "services/QxDriverTable.h"
#include "QxFrame.h"
#include "services/QxFwUpdate.h"
#include "services/QxLegacyDrivers.h"
#include "services/QxLibraries.h"
#include "services/QxSettings.h"
#include "services/QxSharingState.h"
#include "services/QxStartup.h"
#include "QxWin.h"
#include "services/QxTrace.h"

namespace {

constexpr char kSyncMode = 'S';
constexpr uint16_t kSharingPort = 4000;
constexpr int32_t kNotConnected = -1000;
constexpr int32_t kLegacyNotBound = -17;

// The words the drivers read live with the services.
std::atomic<int32_t> &g_qx31AsQx120 = QxQx31AsQx120();
std::atomic<int32_t> &g_qx170AsQx120 = QxQx170AsQx120();

// Addresses of the network connects.  The NetPod's and the QX120 IP unit's
// factory address.
char g_netPodAddress[20] = "192.168.0.100";
uint16_t g_netPodPort = 4000;
char g_qx120IpAddress[20] = "192.168.0.100";
char g_sharingAddress[20] = "127.0.0.1";
char g_sharingName[40] = "";
uint16_t g_sharingConnection = 0;

enum class OpenKind { Normal, Diagnostic, Download };

// Connects and disconnects run one at a time: a driver's open and close,
// its record and the addresses they use go together, so a second connect
// of the same unit finds it open (5) instead of crossing its first open.
// Recursive: a host window procedure called while an open pumps messages
// may connect again, and the driver's busy flag answers it.
std::recursive_mutex &ConnectLock() {
    static std::recursive_mutex lock;
    return lock;
}

void CopyText(char *to, size_t capacity, const char *from) {
    snprintf(to, capacity, "%s", from != nullptr ? from : "");
}

bool IsConnectedReply(uint16_t storedModel, int32_t driverReply) {
    const QxModelRecord *m = QxModelFor(storedModel);
    return driverReply == 0 || driverReply == 14 || (m != nullptr && driverReply == m->alreadyOpen);
}

bool IsNetworkConnectedReply(int32_t reply) { return reply == 0 || reply == 5 || reply == 14; }

int32_t OpenEmbedded(uint16_t model, HWND hWnd, HINSTANCE hInst, OpenKind kind) {
    // The embedded drivers are written out and bound at their model's
    // first connect; one that fails is tried again at the next.
    if (QxBindLegacyDriver(static_cast<int16_t>(model)) != 1)
        return kLegacyNotBound;
    const QxEmbeddedDriverOps *ops = QxEmbeddedDriver(static_cast<int16_t>(model));
    auto open = kind == OpenKind::Normal ? &QxEmbeddedDriverOps::Open : &QxEmbeddedDriverOps::OpenDiagnostica;
    if (ops == nullptr || ops->*open == nullptr)
        return kNotConnected;
    return (ops->*open)(hWnd, hInst, kSyncMode);
}

// The driver's open for a stored model; -1000 when the driver is absent.
int32_t OpenByModel(uint16_t model, HWND hWnd, HINSTANCE hInst, OpenKind kind) {
    const bool normal = kind == OpenKind::Normal;
    if (QxEmbeddedIndex(model) >= 0)
        return OpenEmbedded(model, hWnd, hInst, kind);
    switch (model) {
    case 31:
        return QxCallDriver<Qx31DriverOps>(normal                         ? &Qx31DriverOps::Open
                                           : kind == OpenKind::Diagnostic ? &Qx31DriverOps::OpenDiagnostica
                                                                          : &Qx31DriverOps::OpenDownload,
                                           hWnd, hInst);
    case 120:
        return QxCallDriver<Qx120DriverOps>(normal ? &Qx120DriverOps::Open : &Qx120DriverOps::OpenDiagnostica, hWnd,
                                            hInst, kSyncMode);
    case 130:
        return QxCallDriver<Qx120DriverOps>(normal ? &Qx120DriverOps::IpOpen : &Qx120DriverOps::IpOpenDiagnostica,
                                            hWnd, hInst, kSyncMode);
    case 170:
        return QxCallDriver<Qx170DriverOps>(normal                         ? &Qx170DriverOps::Open
                                            : kind == OpenKind::Diagnostic ? &Qx170DriverOps::OpenDiagnostica
                                                                           : &Qx170DriverOps::OpenDownload,
                                            hWnd, hInst);
    case 171: {
        ApplyIniSharingAddress();
        const QxSharingOps *ops = QxDriver<QxSharingOps>();
        if (ops == nullptr || ops->Open == nullptr)
            return kNotConnected;
        return static_cast<int16_t>(ops->Open(g_sharingAddress, kSharingPort, 0, &g_sharingConnection));
    }
    case 602:
        return QxCallDriver<Qx6xxDriverOps>(normal ? &Qx6xxDriverOps::Open : &Qx6xxDriverOps::OpenDiagnostica, hWnd,
                                            hInst, kSyncMode);
    case 901:
        return QxCallDriver<Qx900DriverOps>(normal ? &Qx900DriverOps::Open : &Qx900DriverOps::OpenDiagnostica, hWnd,
                                            hInst, kSyncMode);
    default:
        return kNotConnected;
    }
}

// Opens a unit of a fixed slot and fills its record; answers the driver's
// reply translated with the model's table.
int32_t ConnectFixed(uint16_t model, HWND hWnd, HINSTANCE hInst, OpenKind kind, SHORT *hConnect) {
    int16_t slot = QxFixedSlot(model);
    int32_t driverReply = OpenByModel(model, hWnd, hInst, kind);
    if (IsConnectedReply(model, driverReply)) {
        QxRecordConnected(slot, model, 0);
        *hConnect = slot;
    } else {
        // A failed second open must not break the record still in use.
        QxRecordOpenFailed(slot);
        *hConnect = kNotConnected;
    }
    return QxTranslateForModel(model, driverReply);
}

// Units behind a NetPod: the value in *hConnect picks the unit to reuse.
// The client answers API replies already.
int32_t ConnectNetPod(int16_t model, HWND hWnd, HINSTANCE hInst, OpenKind kind, SHORT *hConnect) {
    int16_t index = *hConnect >= kNetworkSlotBase ? static_cast<int16_t>(*hConnect - kNetworkSlotBase) : *hConnect;
    int32_t reply = kind == OpenKind::Normal
                        ? QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::Open, model, hWnd, hInst, g_netPodAddress,
                                                        g_netPodPort, &index)
                        : QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::OpenDiagnostica, model, hWnd,
                                                        g_netPodAddress, g_netPodPort, &index);
    if (IsNetworkConnectedReply(reply)) {
        int32_t slot = index == kNotConnected ? kNetworkSlotBase : kNetworkSlotBase + index;
        // An index the table cannot hold is not a connection.
        if (slot < kNetworkSlotBase || slot >= kConnectionTableSize) {
            *hConnect = kNotConnected;
            return kNotConnected;
        }
        QxRecordConnected(static_cast<int16_t>(slot), 999, static_cast<uint16_t>(model));
        *hConnect = static_cast<SHORT>(slot);
    } else {
        *hConnect = kNotConnected;
    }
    return reply;
}

// A diagnostic connect reaches the NetPod through the diagnostic open too.
int32_t NetPodFromSettings(int16_t netModel, HWND hWnd, HINSTANCE hInst, OpenKind kind, SHORT *hConnect,
                           int16_t *fwModel) {
    ApplyIniNetPodAddress(netModel);
    *fwModel = netModel;
    return ConnectNetPod(netModel, hWnd, hInst, kind, hConnect);
}

// A unit not found (-3) is looked for behind a NetPod of its family when
// its section says so; false when it does not.
bool NetPodFallback(uint16_t model, HWND hWnd, HINSTANCE hInst, OpenKind kind, SHORT *hConnect, int16_t *fwModel,
                    int32_t *reply) {
    const QxModelRecord *m = QxModelFor(model);
    if (m == nullptr || m->netPodFallbackKey == nullptr || !ReadIniConnectFlag(m->section, m->netPodFallbackKey))
        return false;
    *reply = NetPodFromSettings(static_cast<int16_t>(m->netPodCode), hWnd, hInst, kind, hConnect, fwModel);
    return true;
}

// A QX120 not found: a QX31 or a QX170 may stand in for it.
int32_t ConnectQx120StandIn(HWND hWnd, HINSTANCE hInst, OpenKind kind, SHORT *hConnect, int32_t reply,
                            int16_t *fwModel) {
    if (ReadIniConnectFlag("QX31", "Qx31_as_Qx120")) {
        g_qx31AsQx120.store(1);
        char model[64];
        ReadIniQx120ModelForQx31(model, sizeof model);
        int32_t driverReply = OpenByModel(31, hWnd, hInst, kind);
        if (IsConnectedReply(31, driverReply)) {
            QxRecordConnected(kSlotQx31, 31, 0);
            *hConnect = kSlotQx31;
            return QxTranslateForModel(31, driverReply);
        }
        if (driverReply != -3)
            return driverReply;
        reply = driverReply;
    }
    if (ReadIniConnectFlag("QX170", "Qx170_as_Qx120")) {
        g_qx170AsQx120.store(1);
        int16_t stamp = 0;
        char model[64];
        ReadIniQx170AsQx120(&stamp, model, sizeof model);
        int32_t driverReply = OpenByModel(170, hWnd, hInst, kind);
        if (!IsConnectedReply(170, driverReply)) {
            if (driverReply == -3)
                NetPodFallback(170, hWnd, hInst, kind, hConnect, fwModel, &driverReply);
            return driverReply;
        }
        QxRecordConnected(kSlotQx170Usb, 170, 0);
        *hConnect = kSlotQx170Usb;
        *fwModel = 170;
        return QxTranslateForModel(170, driverReply);
    }
    return reply;
}

// The settings' fallbacks for a unit that was not found (-3).
int32_t ConnectFallback(int16_t unit, HWND hWnd, HINSTANCE hInst, OpenKind kind, SHORT *hConnect, int32_t reply,
                        int16_t *fwModel) {
    const uint16_t model = QxStoredModel(unit);
    if (NetPodFallback(model, hWnd, hInst, kind, hConnect, fwModel, &reply))
        return reply;
    if (model == 120)
        return ConnectQx120StandIn(hWnd, hInst, kind, hConnect, reply, fwModel);
    if (model == 130 && kind == OpenKind::Normal && ReadIniConnectFlag("QX120", "Qx120_NetPod_as_Qx120_Ip")) {
        CopyText(g_netPodAddress, sizeof g_netPodAddress, g_qx120IpAddress);
        *fwModel = 129;
        return ConnectNetPod(129, hWnd, hInst, kind, hConnect);
    }
    return reply;
}

// ---- automatic firmware update ---------------------------------------------
// A unit that does not come back from the restart after its new firmware
// is no longer connected: its record closes and the connect answers what
// the last open answered.
int32_t UpdateFirmwareAtConnect(HWND hWnd, int16_t fwModel, SHORT *hConnect) {
    int32_t openReply = 0;
    if (AutoFirmwareUpdate(hWnd, fwModel, &openReply) == 0)
        return 0;
    QxRecordDisconnected(*hConnect);
    *hConnect = kNotConnected;
    return QxTranslateForModel(QxStoredModel(fwModel), openReply);
}
// -----------------------------------------------------------------------------

int32_t Connect(const char *name, OpenKind kind, HWND hWnd, HINSTANCE hInst, SHORT QxUnit, SHORT *hConnect) {
    std::lock_guard<std::recursive_mutex> serialised(ConnectLock());
    if (kind == OpenKind::Normal)
        RotateTraceFile(QxTraceFileName());
    TraceWrite(name, QxUnit, QX_TRACE_ENTRY);
    CaricamentoLibrerie();
    if (kind != OpenKind::Download) {
        g_qx31AsQx120.store(0);
        g_qx170AsQx120.store(0);
    }

    int32_t reply;
    int16_t fwModel = QxUnit;
    uint16_t model = QxStoredModel(QxUnit);
    if (hConnect == nullptr) {
        reply = kNotConnected;
    } else if (model == 0) {
        *hConnect = kNotConnected;
        reply = kNotConnected;
    } else if (kind == OpenKind::Download && model == 171) {
        // Nothing to download through the sharing client: no connection, yet
        // not an error either; the handle says there is none to use.
        *hConnect = kNotConnected;
        reply = 0;
    } else if (QxModelFor(model)->link == QxLink::NetPod) {
        reply = ConnectNetPod(QxUnit, hWnd, hInst, kind, hConnect);
    } else {
        reply = ConnectFixed(model, hWnd, hInst, kind, hConnect);
        if (reply == -3 && kind != OpenKind::Download)
            reply = ConnectFallback(QxUnit, hWnd, hInst, kind, hConnect, reply, &fwModel);
    }
    if (reply == 0 && kind == OpenKind::Normal && QxFwDownload().updateOn)
        reply = UpdateFirmwareAtConnect(hWnd, fwModel, hConnect);
    if (reply < 0) {
        // A unit's events live in the shared lock folder: say which folder
        // kept this user out, or the failure reads as a missing unit.
        char why[512];
        if (QxLockFolderProblem(why, sizeof why) > 0)
            TraceText("%s", why);
    }
    TraceWrite(name, reply, QX_TRACE_EXIT);
    return reply;
}

// Network connects to an address of the caller's.
int32_t ConnectToAddress(HWND hWnd, HINSTANCE hInst, SHORT QxUnit, const char *address, uint16_t port,
                         SHORT *hConnect) {
    std::lock_guard<std::recursive_mutex> serialised(ConnectLock());
    if (hConnect == nullptr || address == nullptr)
        return kNotConnected;
    if (QxIsNetPodCode(QxUnit)) {
        int16_t index = *hConnect;
        int32_t reply = QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::Open, QxUnit, hWnd, hInst, address, port,
                                                      &index);
        int32_t slot = kNetworkSlotBase + index;
        if (IsNetworkConnectedReply(reply) && slot >= kNetworkSlotBase && slot < kConnectionTableSize) {
            QxRecordConnected(static_cast<int16_t>(slot), 999, static_cast<uint16_t>(QxUnit));
            *hConnect = static_cast<SHORT>(slot);
        } else {
            *hConnect = kNotConnected;
            if (IsNetworkConnectedReply(reply))
                reply = kNotConnected;
        }
        // Unlike the connects of the settings' fallbacks, the address
        // connects read the client's replies as the QX120's.
        return QxTranslateForModel(120, reply);
    }
    switch (QxUnit) {
    case 130: {
        int16_t index = *hConnect;
        int32_t reply = QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::EthOpen, hWnd, hInst, address, port, &index);
        int32_t slot = kNetworkSlotBase + index;
        if ((reply == 0 || reply == 5) && slot >= kNetworkSlotBase && slot < kConnectionTableSize) {
            QxRecordConnected(static_cast<int16_t>(slot), 130, 0);
            *hConnect = static_cast<SHORT>(slot);
        } else {
            // The fixed IP unit's record is another connection: left alone.
            *hConnect = kNotConnected;
            if (reply == 0 || reply == 5)
                reply = kNotConnected;
        }
        return QxTranslateForModel(130, reply);
    }
    case 171: {
        const QxSharingOps *ops = QxDriver<QxSharingOps>();
        int32_t reply = kNotConnected;
        if (ops != nullptr && ops->Open != nullptr)
            reply = static_cast<int16_t>(ops->Open(address, kSharingPort, 171, &g_sharingConnection));
        if (reply == 0 || reply == 5) {
            QxRecordConnected(kSlotQx170Shared, 171, 0);
            *hConnect = kSlotQx170Shared;
        } else {
            QxRecordOpenFailed(kSlotQx170Shared);
            *hConnect = kNotConnected;
        }
        return QxTranslateForModel(171, reply);
    }
    default:
        // USB, RS-232 and unknown codes have no address: nothing is
        // connected, and a live handle the caller holds stays.
        return kNotConnected;
    }
}

// Units reached over USB, RS-232 or SCSI: the address exports have nothing
// to set.  Only stored codes: 650 has no address rule of its own.
bool HasNoAddress(int16_t code) {
    const QxModelRecord *m = code > 0 ? QxModelFor(static_cast<uint16_t>(code)) : nullptr;
    return m != nullptr && m->link == QxLink::Local;
}

int32_t SetIPAddress(int16_t QxUnit, const char *address, uint16_t port) {
    // The connects read these addresses.
    std::lock_guard<std::recursive_mutex> serialised(ConnectLock());
    TraceText("QXSetIPAddress() - New_Eth_IpAddress = %s, New_Net_Port = %d", address != nullptr ? address : "",
              port);
    if (address == nullptr)
        return kNotConnected;
    if (QxIsNetPodCode(QxUnit)) {
        CopyText(g_netPodAddress, sizeof g_netPodAddress, address);
        g_netPodPort = port;
        if (QxDriver<QxSinglePassOps>() == nullptr)
            return 0;
        return QxTranslateForModel(120, QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::SetIPAddress, address, port));
    }
    switch (QxUnit) {
    case 130: {
        CopyText(g_qx120IpAddress, sizeof g_qx120IpAddress, address);
        int32_t reply = QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::SetIPAddress, address, port);
        return QxTranslateForModel(120, reply == kNotConnected ? 0 : reply);
    }
    case 171:
        CopyText(g_sharingAddress, sizeof g_sharingAddress, address);
        return 0;
    default:
        return HasNoAddress(QxUnit) ? 0 : kNotConnected;
    }
}

int32_t SetNetworkName(int16_t QxUnit, const char *name, uint16_t port) {
    std::lock_guard<std::recursive_mutex> serialised(ConnectLock());
    TraceText("QXSetNetworkName() - New_Node_Name = %s, New_Net_Port = %d", name != nullptr ? name : "", port);
    if (name == nullptr)
        return kNotConnected;
    if (QxIsNetPodCode(QxUnit))
        return QxTranslateForModel(120,
                                   QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::SetNetworkNodeName, name, port));
    switch (QxUnit) {
    case 171:
        CopyText(g_sharingName, sizeof g_sharingName, name);
        // The sharing client's open resolves it.
        QxSetSharingServerName(g_sharingName);
        return 0;
    case 130:
        return 0;
    default:
        return HasNoAddress(QxUnit) ? 0 : kNotConnected;
    }
}

// The settings file's addresses reach the address exports.
[[maybe_unused]] const bool g_targetsSet = [] {
    QxIniApplyTargets().setIPAddress = [](int16_t model, const char *address, int16_t port) {
        return SetIPAddress(model, address, static_cast<uint16_t>(port));
    };
    QxIniApplyTargets().setNetworkName = [](int16_t model, const char *name, int16_t port) {
        return SetNetworkName(model, name, static_cast<uint16_t>(port));
    };
    return true;
}();

// The driver's close of a connected unit other than a NetPod's.
int32_t CloseUnit(const QxFrameCall &c, HWND hWnd) {
    if (c.unit->embeddedIndex >= 0)
        return QxCallEmbedded(static_cast<int16_t>(c.model), &QxEmbeddedDriverOps::Close, hWnd, kSyncMode);
    switch (c.model) {
    case 31:
        return QxCallDriver<Qx31DriverOps>(&Qx31DriverOps::Close, hWnd);
    case 120:
        return QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::Close, hWnd, kSyncMode);
    case 130:
        return c.isNetworkSlot ? QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::EthClose, c.netIndex, hWnd)
                               : QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::IpClose, hWnd);
    case 170:
        return QxCallDriver<Qx170DriverOps>(&Qx170DriverOps::Close, hWnd);
    case 171:
        return QxCallDriver<QxSharingOps>(&QxSharingOps::Close, g_sharingConnection);
    case 602:
        return QxCallDriver<Qx6xxDriverOps>(&Qx6xxDriverOps::Close, hWnd, kSyncMode);
    case 901:
        return QxCallDriver<Qx900DriverOps>(&Qx900DriverOps::Close, hWnd, 0);
    default:
        return kNotConnected;
    }
}

// The connect calls' door: refused once the kit is going, as the frame's.
template <class F>
int32_t Guarded(F &&body) noexcept {
    const QxHostCallScope inside;
    if (!inside.entered)
        return kReplyNotConnected;
    int32_t reply = kReplySystemError;
    try {
        reply = body();
    } catch (...) {
    }
    QxHostCallsAtExit();
    return reply;
}

} // namespace

// The sharing client's connection number of the open 171 unit (reservation).
uint16_t QxSharingConnection() { return g_sharingConnection; }
const char *QxSharingName() { return g_sharingName; }

extern "C" QXAPI QX_Reply QXConnect(HWND hWnd, HINSTANCE hInst, SHORT QxUnit, SHORT *hConnect) {
    return Guarded([&] { return Connect("QXConnect", OpenKind::Normal, hWnd, hInst, QxUnit, hConnect); });
}

extern "C" QXAPI QX_Reply QXConnectDiagnostica(HWND hWnd, HINSTANCE hInst, SHORT QxUnit, SHORT *hConnect) {
    return Guarded(
        [&] { return Connect("QXConnectDiagnostica", OpenKind::Diagnostic, hWnd, hInst, QxUnit, hConnect); });
}

extern "C" QXAPI QX_Reply QXConnectDownload(HWND hWnd, HINSTANCE hInst, SHORT QxUnit, SHORT *hConnect) {
    return Guarded([&] { return Connect("QXConnectDownload", OpenKind::Download, hWnd, hInst, QxUnit, hConnect); });
}

extern "C" QXAPI QX_Reply QXConnectWithTmpPath(HWND hWnd, HINSTANCE hInst, SHORT QxUnit, SHORT *hConnect,
                                               const char *TmpPath) {
    return Guarded([&] {
        if (TmpPath != nullptr && TmpPath[0] != '\0')
            QxSetTmpFolder(TmpPath);
        return Connect("QXConnect", OpenKind::Normal, hWnd, hInst, QxUnit, hConnect);
    });
}

extern "C" QXAPI QX_Reply QXConnectWithIPAddress(HWND hWnd, HINSTANCE hInst, SHORT QxUnit, const char *IpAddress,
                                                 uint16_t NetPort, SHORT *hConnect) {
    return Guarded([&] {
        TraceText("QXConnectWithIPAddress() - IpAddress = %s, NetPort = %d", IpAddress != nullptr ? IpAddress : "",
                  NetPort);
        TraceWrite("QXConnectWithIPAddress", QxUnit, QX_TRACE_ENTRY);
        CaricamentoLibrerie();
        int32_t reply = ConnectToAddress(hWnd, hInst, QxUnit, IpAddress, NetPort, hConnect);
        TraceWrite("QXConnectWithIPAddress", reply, QX_TRACE_EXIT);
        return reply;
    });
}

extern "C" QXAPI QX_Reply QXConnectWithNetworkName(HWND hWnd, HINSTANCE hInst, SHORT QxUnit, const char *NetPodName,
                                                   uint16_t NetPort, SHORT *hConnect) {
    return Guarded([&] {
        TraceText("QXConnectWithNetworkName() - NetPodName = %s, NetPort = %d",
                  NetPodName != nullptr ? NetPodName : "", NetPort);
        TraceWrite("QXConnectWithNetworkName", QxUnit, QX_TRACE_ENTRY);
        CaricamentoLibrerie();
        int32_t reply;
        if (NetPodName == nullptr || hConnect == nullptr) {
            reply = kNotConnected;
        } else if (QxIsNetPodCode(QxUnit) || QxUnit == 171) {
            char address[64] = "";
            reply = QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::ResolveName, NetPodName, address);
            address[sizeof address - 1] = '\0';
            if (reply == 0)
                reply = ConnectToAddress(hWnd, hInst, QxUnit, address, NetPort, hConnect);
            else
                *hConnect = kNotConnected;
        } else if (QxUnit == 130) {
            // The QX120 IP unit is reached by address only: a name connects
            // nothing and leaves the caller's handle.
            reply = kNotConnected;
        } else {
            reply = ConnectToAddress(hWnd, hInst, QxUnit, "", NetPort, hConnect);
        }
        TraceWrite("QXConnectWithNetworkName", reply, QX_TRACE_EXIT);
        return reply;
    });
}

extern "C" QXAPI QX_Reply QXSetIPAddress(SHORT QxUnit, const char *Address, uint16_t Port) {
    TraceWrite("QXSetIPAddress", QxUnit, QX_TRACE_ENTRY);
    const int32_t reply = Guarded([&] { return SetIPAddress(QxUnit, Address, Port); });
    TraceWrite("QXSetIPAddress", reply, QX_TRACE_EXIT);
    return reply;
}

extern "C" QXAPI QX_Reply QXSetNetworkName(SHORT QxUnit, const char *Name, uint16_t Port) {
    TraceWrite("QXSetNetworkName", QxUnit, QX_TRACE_ENTRY);
    const int32_t reply = Guarded([&] { return SetNetworkName(QxUnit, Name, Port); });
    TraceWrite("QXSetNetworkName", reply, QX_TRACE_EXIT);
    return reply;
}

extern "C" QXAPI QX_Reply QXSetPassword(SHORT hConnect, HWND hWnd, SHORT Type, SHORT SubCode, const char *Password,
                                        SHORT Length) {
    return QxFrame("QXSetPassword", hConnect, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 170:
            return QxDriverReply(
                QxCallDriver<Qx170DriverOps>(&Qx170DriverOps::SetPassword, hWnd, Type, SubCode, Password, Length));
        default:
            // The other stored models have no such operation.
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXDisconnect(SHORT hConnect, HWND hWnd) {
    return Guarded([&] {
        std::lock_guard<std::recursive_mutex> serialised(ConnectLock());
        return QxFrame("QXDisconnect", hConnect, hConnect, [&](QxFrameCall &c) -> QxAnswer {
            if (c.unit == nullptr)
                return QxUnhandled();
            if (c.unit->link == QxLink::NetPod) {
                // The record closes whatever the client answers.
                int32_t reply = QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::Close, c.netIndex, hWnd);
                QxRecordDisconnected(c.hConnect);
                return QxFinalReply(reply);
            }
            int32_t reply = CloseUnit(c, hWnd);
            if (reply == 0)
                QxRecordDisconnected(c.hConnect);
            return QxDriverReply(reply);
        });
    });
}

// The connect family: open a unit through its record's connect table, fill
// its connection record, hand back hConnect; close it again; the addresses
// of the network connects, which go by how the unit is reached.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "QxApi.h"
#include "services/QxApiState.h"
#include "QxConnect.h"
#include "QxConnectionTable.h"
#include "services/QxConnectOps.h"
#include "services/QxDriverTable.h"
#include "QxFrame.h"
#include "services/QxFwUpdate.h"
#include "services/QxLibraries.h"
#include "services/QxSettings.h"
#include "services/QxSharingState.h"
#include "services/QxStartup.h"
#include "QxWin.h"
#include "services/QxTrace.h"

namespace {

constexpr int32_t kNotConnected = -1000;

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

// The open of a connect's kind; null when the unit has none.
QxConnectOps::Open OpenOf(const QxModelRecord &m, OpenKind kind) {
    switch (kind) {
    case OpenKind::Normal:
        return m.connect->open;
    case OpenKind::Diagnostic:
        return m.connect->openDiagnostica;
    case OpenKind::Download:
        return m.connect->openDownload;
    }
    return nullptr;
}

QxOpenArgs OpenArgs(HWND hWnd, HINSTANCE hInst) { return {hWnd, hInst, g_sharingAddress, &g_sharingConnection}; }

// The driver's open for a stored model; -1000 when the driver is absent.
int32_t OpenByModel(uint16_t model, HWND hWnd, HINSTANCE hInst, OpenKind kind) {
    const QxModelRecord *m = QxModelFor(model);
    const QxConnectOps::Open open = m != nullptr ? OpenOf(*m, kind) : nullptr;
    return open != nullptr ? open(OpenArgs(hWnd, hInst)) : kNotConnected;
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
    switch (QxModelFor(model)->connect->notFound) {
    case QxNotFound::StandIns:
        return ConnectQx120StandIn(hWnd, hInst, kind, hConnect, reply, fwModel);
    case QxNotFound::NetPodAtIpAddress:
        if (kind != OpenKind::Normal || !ReadIniConnectFlag("QX120", "Qx120_NetPod_as_Qx120_Ip"))
            return reply;
        CopyText(g_netPodAddress, sizeof g_netPodAddress, g_qx120IpAddress);
        *fwModel = 129;
        return ConnectNetPod(129, hWnd, hInst, kind, hConnect);
    case QxNotFound::Nothing:
        break;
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
    const uint16_t model = QxStoredModel(QxUnit);
    const QxModelRecord *m = QxModelFor(model);
    if (hConnect == nullptr) {
        reply = kNotConnected;
    } else if (m == nullptr) {
        *hConnect = kNotConnected;
        reply = kNotConnected;
    } else if (m->link == QxLink::NetPod) {
        reply = ConnectNetPod(QxUnit, hWnd, hInst, kind, hConnect);
    } else if (OpenOf(*m, kind) == nullptr) {
        // Nothing to download through the sharing client: no connection, yet
        // not an error either; the handle says there is none to use.
        *hConnect = kNotConnected;
        reply = 0;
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

// The record of a code as the address exports take it: only stored codes,
// 650 has no address rule of its own; null for any other.
const QxModelRecord *AddressRecord(int16_t code) {
    return code > 0 ? QxModelFor(static_cast<uint16_t>(code)) : nullptr;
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
    // USB, RS-232 and unknown codes have no address: nothing is connected,
    // and a live handle the caller holds stays.
    const QxModelRecord *m = AddressRecord(QxUnit);
    if (m == nullptr || m->connect->openAt == nullptr)
        return kNotConnected;
    int16_t index = *hConnect;
    const int32_t reply = m->connect->openAt(OpenArgs(hWnd, hInst), address, port, &index);
    const bool connected = reply == 0 || reply == 5;
    if (m->link == QxLink::Ip) {
        // An IP unit connected by address is a network unit; the fixed IP
        // unit's record is another connection: left alone.
        const int32_t slot = kNetworkSlotBase + index;
        if (connected && slot >= kNetworkSlotBase && slot < kConnectionTableSize) {
            QxRecordConnected(static_cast<int16_t>(slot), m->code, 0);
            *hConnect = static_cast<SHORT>(slot);
            return m->Translate(reply);
        }
        *hConnect = kNotConnected;
        return connected ? kNotConnected : m->Translate(reply);
    }
    if (connected) {
        QxRecordConnected(m->slot, m->code, 0);
        *hConnect = m->slot;
    } else {
        QxRecordOpenFailed(m->slot);
        *hConnect = kNotConnected;
    }
    return m->Translate(reply);
}

// Units reached over USB, RS-232 or SCSI: the address exports have nothing
// to set.
bool HasNoAddress(const QxModelRecord *m) { return m != nullptr && m->link == QxLink::Local; }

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
    const QxModelRecord *m = AddressRecord(QxUnit);
    if (m != nullptr && m->link == QxLink::Ip) {
        CopyText(g_qx120IpAddress, sizeof g_qx120IpAddress, address);
        const int32_t reply = m->connect->setIPAddress(address, port);
        return m->Translate(reply == kNotConnected ? 0 : reply);
    }
    if (m != nullptr && m->link == QxLink::Sharing) {
        CopyText(g_sharingAddress, sizeof g_sharingAddress, address);
        return 0;
    }
    return HasNoAddress(m) ? 0 : kNotConnected;
}

int32_t SetNetworkName(int16_t QxUnit, const char *name, uint16_t port) {
    std::lock_guard<std::recursive_mutex> serialised(ConnectLock());
    TraceText("QXSetNetworkName() - New_Node_Name = %s, New_Net_Port = %d", name != nullptr ? name : "", port);
    if (name == nullptr)
        return kNotConnected;
    if (QxIsNetPodCode(QxUnit))
        return QxTranslateForModel(120,
                                   QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::SetNetworkNodeName, name, port));
    const QxModelRecord *m = AddressRecord(QxUnit);
    if (m != nullptr && m->link == QxLink::Sharing) {
        CopyText(g_sharingName, sizeof g_sharingName, name);
        // The sharing client's open resolves it.
        QxSetSharingServerName(g_sharingName);
        return 0;
    }
    // The IP unit is reached by address only.
    return HasNoAddress(m) || (m != nullptr && m->link == QxLink::Ip) ? 0 : kNotConnected;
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
        const QxModelRecord *m = AddressRecord(QxUnit);
        int32_t reply;
        if (NetPodName == nullptr || hConnect == nullptr) {
            reply = kNotConnected;
        } else if (QxIsNetPodCode(QxUnit) || (m != nullptr && m->link == QxLink::Sharing)) {
            char address[64] = "";
            reply = QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::ResolveName, NetPodName, address);
            address[sizeof address - 1] = '\0';
            if (reply == 0)
                reply = ConnectToAddress(hWnd, hInst, QxUnit, address, NetPort, hConnect);
            else
                *hConnect = kNotConnected;
        } else if (m != nullptr && m->link == QxLink::Ip) {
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
        if (c.unit == nullptr || c.unit->connect->setPassword == nullptr)
            return QxNoOperation(c.model);
        return QxDriverReply(c.unit->connect->setPassword(hWnd, Type, SubCode, Password, Length));
    });
}

extern "C" QXAPI QX_Reply QXDisconnect(SHORT hConnect, HWND hWnd) {
    return Guarded([&] {
        std::lock_guard<std::recursive_mutex> serialised(ConnectLock());
        return QxFrame("QXDisconnect", hConnect, hConnect, [&](QxFrameCall &c) -> QxAnswer {
            if (c.unit == nullptr)
                return QxUnhandled();
            const int32_t reply = c.unit->connect->close(c.netIndex, &QxSharingConnection, hWnd);
            if (c.unit->link == QxLink::NetPod) {
                // The record closes whatever the client answers.
                QxRecordDisconnected(c.hConnect);
                return QxFinalReply(reply);
            }
            if (reply == 0)
                QxRecordDisconnected(c.hConnect);
            return QxDriverReply(reply);
        });
    });
}

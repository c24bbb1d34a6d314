// QXConnect and QXDisconnect: open a unit through its model's driver, fill
// its connection record, hand back hConnect; close it again.
#include <cstdio>
#include <cstring>

#include "QxApi.h"
#include "QxApiState.h"
#include "QxConnectionTable.h"
#include "QxDriverTable.h"
#include "QxFrame.h"
#include "QxLibraries.h"
#include "QxSettings.h"
#include "QxTrace.h"

namespace {

constexpr char kSyncMode = 'S';
constexpr uint16_t kSharingPort = 4000;

std::atomic<int32_t> g_qx31AsQx120{0};
std::atomic<int32_t> g_qx170AsQx120{0};
std::atomic<int32_t> g_unitInUse{0};

// Addresses of the network connects.  The NetPod's factory address.
char g_netPodAddress[20] = "192.168.0.100";
uint16_t g_netPodPort = 4000;
char g_sharingAddress[20] = "127.0.0.1";
uint16_t g_sharingConnection = 0;

bool IsConnectedReply(uint16_t storedModel, int32_t driverReply) {
    if (storedModel == 600 || storedModel == 602)
        return driverReply == 0 || driverReply == 14 || driverReply == 16;
    return driverReply == 0 || driverReply == 5 || driverReply == 14;
}

// The driver's open for a stored model; -1000 when the driver is absent.
int32_t OpenByModel(uint16_t model, HWND hWnd, HINSTANCE hInst) {
    switch (model) {
    case 31:
        return QxCallDriver<Qx31DriverOps>(&Qx31DriverOps::Open, hWnd, hInst);
    case 120:
        return QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::Open, hWnd, hInst, kSyncMode);
    case 130:
        return QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::IpOpen, hWnd, hInst, kSyncMode);
    case 170:
        return QxCallDriver<Qx170DriverOps>(&Qx170DriverOps::Open, hWnd, hInst);
    case 171: {
        ApplyIniSharingAddress();
        const QxSharingOps *ops = QxDriver<QxSharingOps>();
        if (ops == nullptr || ops->Open == nullptr)
            return -1000;
        return static_cast<int16_t>(ops->Open(g_sharingAddress, kSharingPort, 0, &g_sharingConnection));
    }
    case 121:
    case 221:
    case 600: {
        // The embedded drivers are written out and bound by their own code;
        // until one is registered its model answers -1000.
        const QxEmbeddedDriverOps *ops = QxEmbeddedDriver(static_cast<int16_t>(model));
        if (ops == nullptr || ops->Open == nullptr)
            return -1000;
        return ops->Open(hWnd, hInst, kSyncMode);
    }
    case 602:
        return QxCallDriver<Qx6xxDriverOps>(&Qx6xxDriverOps::Open, hWnd, hInst, kSyncMode);
    case 901:
        return QxCallDriver<Qx900DriverOps>(&Qx900DriverOps::Open, hWnd, hInst, kSyncMode);
    default:
        return -1000;
    }
}

// Units behind a NetPod: the value in *hConnect picks the unit to reuse.
int32_t ConnectNetPod(int16_t model, HWND hWnd, HINSTANCE hInst, SHORT *hConnect) {
    int16_t index = *hConnect >= kNetworkSlotBase ? static_cast<int16_t>(*hConnect - kNetworkSlotBase) : *hConnect;
    int32_t reply = QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::Open, model, hWnd, hInst, g_netPodAddress,
                                                  g_netPodPort, &index);
    if (reply == 0 || reply == 5 || reply == 14) {
        int32_t slot = index == -1000 ? kNetworkSlotBase : kNetworkSlotBase + index;
        // An index the table cannot hold is not a connection.
        if (slot < kNetworkSlotBase || slot >= kConnectionTableSize) {
            *hConnect = -1000;
            return -1000;
        }
        QxRecordConnected(static_cast<int16_t>(slot), 999, static_cast<uint16_t>(model));
        *hConnect = static_cast<SHORT>(slot);
    } else {
        *hConnect = -1000;
    }
    return reply;
}

// The settings' fallbacks for a unit that was not found (-3) belong here.
int32_t ConnectFallback(int16_t /*unit*/, HWND /*hWnd*/, HINSTANCE /*hInst*/, SHORT * /*hConnect*/, int32_t reply) {
    return reply;
}

int32_t Connect(HWND hWnd, HINSTANCE hInst, SHORT QxUnit, SHORT *hConnect) {
    RotateTraceFile(QxTraceFileName());
    TraceWrite("QXConnect", QxUnit, QX_TRACE_ENTRY);
    CaricamentoLibrerie();
    g_qx31AsQx120.store(0);
    g_qx170AsQx120.store(0);

    int32_t reply;
    uint16_t model = QxStoredModel(QxUnit);
    if (hConnect == nullptr) {
        reply = -1000;
    } else if (model == 0) {
        *hConnect = -1000;
        reply = -1000;
    } else if (model == 999) {
        reply = ConnectNetPod(QxUnit, hWnd, hInst, hConnect);
    } else {
        int16_t slot = QxFixedSlot(model);
        int32_t driverReply = OpenByModel(model, hWnd, hInst);
        if (IsConnectedReply(model, driverReply)) {
            QxRecordConnected(slot, model, 0);
            *hConnect = slot;
        } else {
            ConnectionTable[slot].Model = 0;
            *hConnect = -1000;
        }
        reply = QxTranslateForModel(model, driverReply);
        if (reply == -3)
            reply = ConnectFallback(QxUnit, hWnd, hInst, hConnect, reply);
    }
    TraceWrite("QXConnect", reply, QX_TRACE_EXIT);
    return reply;
}

} // namespace

std::atomic<int32_t> &QxQx31AsQx120() { return g_qx31AsQx120; }
std::atomic<int32_t> &QxQx170AsQx120() { return g_qx170AsQx120; }
std::atomic<int32_t> &QxUnitInUseFlag() { return g_unitInUse; }

extern "C" QXAPI QX_Reply QXConnect(HWND hWnd, HINSTANCE hInst, SHORT QxUnit, SHORT *hConnect) {
    try {
        return Connect(hWnd, hInst, QxUnit, hConnect);
    } catch (...) {
        return kReplySystemError;
    }
}

extern "C" QXAPI QX_Reply QXDisconnect(SHORT hConnect, HWND hWnd) {
    return QxFrame("QXDisconnect", hConnect, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        int32_t reply;
        switch (c.model) {
        case 31:
            reply = QxCallDriver<Qx31DriverOps>(&Qx31DriverOps::Close, hWnd);
            break;
        case 120:
            reply = QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::Close, hWnd, kSyncMode);
            break;
        case 121:
        case 221:
        case 600: {
            const QxEmbeddedDriverOps *ops = QxEmbeddedDriver(static_cast<int16_t>(c.model));
            reply = ops != nullptr && ops->Close != nullptr ? ops->Close(hWnd, kSyncMode) : -1000;
            break;
        }
        case 130:
            reply = c.isNetworkSlot ? QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::EthClose, c.netIndex, hWnd)
                                    : QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::IpClose, hWnd);
            break;
        case 170:
            reply = QxCallDriver<Qx170DriverOps>(&Qx170DriverOps::Close, hWnd);
            break;
        case 171:
            reply = QxCallDriver<QxSharingOps>(&QxSharingOps::Close, g_sharingConnection);
            break;
        case 602:
            reply = QxCallDriver<Qx6xxDriverOps>(&Qx6xxDriverOps::Close, hWnd, kSyncMode);
            break;
        case 901:
            reply = QxCallDriver<Qx900DriverOps>(&Qx900DriverOps::Close, hWnd, 0);
            break;
        case 999:
            // The record closes whatever the client answers.
            reply = QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::Close, c.netIndex, hWnd);
            QxRecordDisconnected(c.hConnect);
            return QxFinalReply(reply);
        default:
            return QxUnhandled();
        }
        if (reply == 0)
            QxRecordDisconnected(c.hConnect);
        return QxDriverReply(reply);
    });
}

// The connect family's operations of a unit, one table per model that its
// record points to: the opens and the close, the address connect, the
// QX170's password, and the identify and status reads with what each model
// does to their answers afterwards.  Each entry takes the export's own
// arguments and puts them in its driver's order.
//
// An entry answers its driver's reply, which the model's reply table then
// translates, unless apiReply says it is an API reply already; an absent
// driver or member answers -1000.
#ifndef QX_CONNECT_OPS_H
#define QX_CONNECT_OPS_H

#include <cstdint>

#include "QxWinTypes.h"
#include "services/QxServiceOps.h"

// What an open may need besides the caller's handles: the sharing client's
// server address and where its connection number goes.
struct QxOpenArgs {
    HWND hWnd;
    HINSTANCE hInst;
    const char *sharingAddress;
    uint16_t *sharingConnection;
};

// What a connect tries when its unit was not found (-3), besides the NetPod
// of its section's fallback key.
enum class QxNotFound : uint8_t {
    Nothing,
    // A QX31, then a QX170, may stand in for it, as the settings say (QX120).
    StandIns,
    // The NetPod at the IP unit's address (the QX120 IP unit).
    NetPodAtIpAddress,
};

struct QxConnectOps {
    using Open = int32_t (*)(const QxOpenArgs &args);
    // QXConnect's, QXConnectDiagnostica's and QXConnectDownload's opens.  A
    // unit without a download open has nothing to download (the sharing
    // client).
    Open open;
    Open openDiagnostica;
    Open openDownload;
    // The open of QXConnectWithIPAddress: index is the caller's handle on
    // entry and the network index on return.
    int32_t (*openAt)(const QxOpenArgs &args, const char *address, uint16_t port, int16_t *index);
    // QXSetIPAddress's driver call.
    int32_t (*setIPAddress)(const char *address, uint16_t port);
    // netIndex is hConnect - 16, negative for a unit outside the network
    // slots; sharing gives the sharing client's connection.
    int32_t (*close)(int16_t netIndex, uint16_t (*sharing)(), HWND hWnd);
    int32_t (*setPassword)(HWND hWnd, SHORT Type, SHORT SubCode, const char *Password, SHORT Length);
    // QXUnitIdentify's S[1..13] (S[0] unused), the settings' substitutions
    // made on success.
    QxServiceOp<int32_t (*)(int16_t netIndex, uint16_t (*sharing)(), HWND hWnd, char *const *S)> identify;
    // QXPeripheralStatus's sense key K and status bytes S.
    QxServiceOp<int32_t (*)(int16_t netIndex, uint16_t (*sharing)(), HWND hWnd, BYTE *K, BYTE *S)>
        peripheralStatus;
    QxNotFound notFound;
};

// The tables the records point to.
extern const QxConnectOps kQx31ConnectOps;
extern const QxConnectOps kQx120ConnectOps;
extern const QxConnectOps kQx121ConnectOps;
extern const QxConnectOps kQx130ConnectOps;
extern const QxConnectOps kQx170ConnectOps;
extern const QxConnectOps kQx171ConnectOps;
extern const QxConnectOps kQx221ConnectOps;
extern const QxConnectOps kQx600ConnectOps;
extern const QxConnectOps kQx602ConnectOps;
extern const QxConnectOps kQx901ConnectOps;
extern const QxConnectOps kNetPodConnectOps;

#endif // QX_CONNECT_OPS_H

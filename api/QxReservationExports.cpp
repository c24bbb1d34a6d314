// The reserve and release exports: the unit handed to the host for longer
// stretches, through each model's driver or network client; a stored model
// without either answers 0.
#include "QxApi.h"
#include "QxConnect.h"
#include "QxServiceDispatch.h"

extern "C" QXAPI QX_Reply QXUnitReserve(SHORT hConnect, HWND hWnd, int32_t Timeout) {
    return QxFrame("QXUnitReserve", Timeout, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (auto reserve = QxOpOf(c, &QxUnitOps::reserve))
            return QxDriverReply(QxCallUnitOp(reserve, hWnd, Timeout));
        return QxServiceCall(c, &QxServiceOps::reserve, c.netIndex, &QxSharingConnection, hWnd, Timeout);
    });
}

extern "C" QXAPI QX_Reply QXUnitRelease(SHORT hConnect, HWND hWnd) {
    return QxFrame("QXUnitRelease", hConnect, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (auto release = QxOpOf(c, &QxUnitOps::release))
            return QxDriverReply(QxCallUnitOp(release, hWnd));
        return QxServiceCall(c, &QxServiceOps::release, c.netIndex, &QxSharingConnection, hWnd);
    });
}

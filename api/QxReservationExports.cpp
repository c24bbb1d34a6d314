// The reserve and release exports: the unit handed to the host for longer
// stretches, through each model's driver or network client.
#include "QxApi.h"
#include "QxConnect.h"
#include "QxFrame.h"
#include "services/QxDriverTable.h"

namespace {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr int32_t kEndlessOnNetwork = -86;
// The single-pass client's "nothing to do" answer counts as success.
constexpr int32_t kSinglePassNothingToDo = -9;

int32_t SinglePassReply(int32_t reply) { return reply == kSinglePassNothingToDo ? 0 : reply; }

} // namespace

extern "C" QXAPI QX_Reply QXUnitReserve(SHORT hConnect, HWND hWnd, int32_t Timeout) {
    return QxFrame("QXUnitReserve", Timeout, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QxDriverReply(QxCallDriver<Qx31DriverOps>(&Qx31DriverOps::Reserved, hWnd, Timeout));
        case 120:
            return QxDriverReply(QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::Reserved, hWnd, Timeout));
        case 170:
            return QxDriverReply(QxCallDriver<Qx170DriverOps>(&Qx170DriverOps::Reserved, hWnd, Timeout));
        case 602:
            return QxDriverReply(QxCallDriver<Qx6xxDriverOps>(&Qx6xxDriverOps::Reserved, hWnd, Timeout));
        case 901:
            return QxDriverReply(QxCallDriver<Qx900DriverOps>(&Qx900DriverOps::Reserved, hWnd, Timeout));
        case 171: {
            if (static_cast<uint32_t>(Timeout) == kInfinite)
                return QxFinalReply(kEndlessOnNetwork);
            const QxSharingOps *ops = QxDriver<QxSharingOps>();
            if (ops == nullptr || ops->Reserve == nullptr)
                return QxFinalReply(-1000);
            return QxFinalReply(static_cast<int16_t>(ops->Reserve(QxSharingConnection(), Timeout)));
        }
        case 999:
            if (static_cast<uint32_t>(Timeout) == kInfinite)
                return QxFinalReply(kEndlessOnNetwork);
            return QxFinalReply(
                SinglePassReply(QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::Reserve, c.netIndex, hWnd, Timeout)));
        case 121:
        case 130:
        case 221:
        case 600:
            return QxFinalReply(0);
        default:
            return QxUnhandled();
        }
    });
}

extern "C" QXAPI QX_Reply QXUnitRelease(SHORT hConnect, HWND hWnd) {
    return QxFrame("QXUnitRelease", hConnect, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QxDriverReply(QxCallDriver<Qx31DriverOps>(&Qx31DriverOps::Release, hWnd));
        case 120:
            return QxDriverReply(QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::Release, hWnd));
        case 170:
            return QxDriverReply(QxCallDriver<Qx170DriverOps>(&Qx170DriverOps::Release, hWnd));
        case 602:
            return QxDriverReply(QxCallDriver<Qx6xxDriverOps>(&Qx6xxDriverOps::Release, hWnd));
        case 901:
            return QxDriverReply(QxCallDriver<Qx900DriverOps>(&Qx900DriverOps::Release, hWnd));
        case 171: {
            const QxSharingOps *ops = QxDriver<QxSharingOps>();
            if (ops == nullptr || ops->Release == nullptr)
                return QxFinalReply(-1000);
            return QxFinalReply(static_cast<int16_t>(ops->Release(QxSharingConnection())));
        }
        case 999:
            return QxFinalReply(
                SinglePassReply(QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::Release, c.netIndex, hWnd)));
        case 121:
        case 130:
        case 221:
        case 600:
            return QxFinalReply(0);
        default:
            return QxUnhandled();
        }
    });
}

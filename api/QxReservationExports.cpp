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
        if (auto reserve = QxOpOf(c, &QxUnitOps::reserve))
            return QxDriverReply(QxCallUnitOp(reserve, hWnd, Timeout));
        switch (c.model) {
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
        default:
            // The other stored models have no reservation.
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXUnitRelease(SHORT hConnect, HWND hWnd) {
    return QxFrame("QXUnitRelease", hConnect, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (auto release = QxOpOf(c, &QxUnitOps::release))
            return QxDriverReply(QxCallUnitOp(release, hWnd));
        switch (c.model) {
        case 171: {
            const QxSharingOps *ops = QxDriver<QxSharingOps>();
            if (ops == nullptr || ops->Release == nullptr)
                return QxFinalReply(-1000);
            return QxFinalReply(static_cast<int16_t>(ops->Release(QxSharingConnection())));
        }
        case 999:
            return QxFinalReply(
                SinglePassReply(QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::Release, c.netIndex, hWnd)));
        default:
            // The other stored models have no reservation.
            return QxNoOperation(c.model);
        }
    });
}

// Bitonal parameters of a connected unit's document runs.
#include "QxApiTasks.h"
#include "QxDocExports.h"
#include "services/QxDriverTable.h"
#include "QxFrame.h"
#include "services/QxSettings.h"

namespace {
constexpr int32_t kNoSuchUnit = -1000;

// The settings file's bitonal values reach the unit through this export.
[[maybe_unused]] const bool g_targetSet = [] {
    QxIniApplyTargets().setBinarizationParameters = [](int16_t hConnect, void *hWnd, int16_t method,
                                                       int16_t threshold, float margin) {
        return QXSetBinarizationParameters(hConnect, static_cast<HWND>(hWnd), method, threshold, margin);
    };
    return true;
}();
}  // namespace

extern "C" QXAPI int32_t QXSetBinarizationParameters(int16_t hConnect, HWND hWnd, int32_t Method, int32_t Threshold,
                                                     float Margine) {
    const int16_t method = int16_t(Method), threshold = int16_t(Threshold);
    return QxFrame("QXSetBinarizationParameters", method, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        int32_t driverReply;
        // The host's own values win over the settings file's from now on.
        if (c.unit != nullptr && c.unit->section != nullptr)
            if (std::atomic<int32_t> *pending = QxIniBitonalPending(c.unit->section))
                pending->store(0);
        switch (c.model) {
        case 31:
            driverReply = QxCallDriver<Qx31DriverOps>(&Qx31DriverOps::SetBinarizationParameters, hWnd, method,
                                                      threshold, Margine);
            break;
        case 120:
            driverReply = QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::SetBinarizationParameters, hWnd, method,
                                                       threshold, Margine);
            break;
        case 170:
            driverReply = QxCallDriver<Qx170DriverOps>(&Qx170DriverOps::SetBinarizationParameters, hWnd, method,
                                                       threshold, Margine);
            break;
        case 602:
            driverReply = QxCallDriver<Qx6xxDriverOps>(&Qx6xxDriverOps::SetBinarizationParameters, hWnd, method,
                                                       threshold, Margine);
            break;
        case 901:
            driverReply = QxCallDriver<Qx900DriverOps>(&Qx900DriverOps::SetBinarizationParameters, hWnd, method,
                                                       threshold, Margine);
            break;
        case 999:
            // The single-pass client answers in API terms already.
            driverReply = c.isNetworkSlot
                              ? QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::EthSetBinarizationParameters,
                                                              c.netIndex, hWnd, method, threshold, Margine)
                              : QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::SetBinarizationParameters, hWnd,
                                                              method, threshold, Margine);
            break;
        default:
            if (c.unit == nullptr)
                return QxUnhandled();
            // The other drivers take no bitonal parameters.
            driverReply = 0;
            break;
        }
        if (driverReply == kNoSuchUnit)
            return QxUnhandled();
        const int32_t reply = c.unit->Translate(driverReply);
        if (reply == 0)
            QxWriteCallRecord(c, [&](ConnectionRecord &r) { r.BitonalThreshold = threshold; });
        return QxFinalReply(reply);
    });
}

extern "C" QXAPI int32_t QXSetPoloFilterForScanModeBW(int16_t hConnect, HWND hWnd, int32_t Threshold, float Margine) {
    return QXSetBinarizationParameters(hConnect, hWnd, 4, Threshold, Margine);
}

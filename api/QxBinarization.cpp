// Bitonal parameters of a connected unit's document runs.
#include "QxApiTasks.h"
#include "QxDocExports.h"
#include "QxServiceDispatch.h"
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
        // The host's own values win over the settings file's from now on.
        if (c.unit != nullptr && c.unit->section != nullptr)
            if (std::atomic<int32_t> *pending = QxIniBitonalPending(c.unit->section))
                pending->store(0);
        if (c.unit == nullptr)
            return QxUnhandled();
        // The drivers without the operation take no bitonal parameters.
        const auto *op = QxServiceOpOf(c, &QxServiceOps::setBinarizationParameters);
        const int32_t driverReply = op != nullptr ? op->call(c.netIndex, hWnd, method, threshold, Margine) : 0;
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

// Double-feed sensor, document length limits and feeder thrust of a
// connected unit; the settings file's values of these reach the unit here.
#include <atomic>

#include "QxApi.h"
#include "QxDocExports.h"
#include "QxFrame.h"
#include "services/QxDriverTable.h"
#include "services/QxSettings.h"
#include "services/QxTrace.h"

namespace {

constexpr int32_t kNoSuchUnit = -1000;

// The sensitivity type last given to a QX170, -1 until then: it picks the
// sensor mask of the settings file's double-feed values.
std::atomic<int32_t> g_qx170SensitivityType{-1};

// The host configured the model's double feed itself: the settings file's
// values are no longer applied at document starts.
void HostConfigured(uint16_t model) {
    const char *section = model == 120 ? "QX120" : model == 170 ? "QX170" : model == 602 ? "QX640"
                          : model == 901 ? "QX900" : nullptr;
    if (std::atomic<int32_t> *state = section != nullptr ? QxDoubleLeafingIniState(section) : nullptr)
        state->store(0);
}

// A driver call whose table does not carry the operation yet answers -1000.
QxAnswer Driver(int32_t reply) { return reply == kNoSuchUnit ? QxUnhandled() : QxDriverReply(reply); }

[[maybe_unused]] const bool g_targetsSet = [] {
    QxIniTargets &t = QxIniApplyTargets();
    t.configDoubleLeafingAndDocLength = [](int16_t hConnect, void *hWnd, int32_t type, int32_t value, int32_t docMin,
                                           int32_t docMax) {
        return QXConfigDoubleLeafingAndDocLength(hConnect, static_cast<HWND>(hWnd), static_cast<SHORT>(type),
                                                 static_cast<SHORT>(value), docMin, docMax);
    };
    t.setLeaferDeltaThrust = [](int16_t hConnect, void *hWnd, int16_t value) {
        return QXSetLeaferDeltaThrust(hConnect, static_cast<HWND>(hWnd), value);
    };
    t.doubleLeafingSensibilityType = [] { return g_qx170SensitivityType.load(); };
    return true;
}();

}  // namespace

extern "C" QXAPI QX_Reply QXConfigDoubleLeafingAndDocLengthEx(SHORT hConnect, HWND hWnd, SHORT Type, SHORT Value,
                                                              int32_t DocMin, int32_t DocMax,
                                                              int32_t DocMinAccepted) {
    return QxFrame("QXConfigDoubleLeafingAndDocLengthEx", Type, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        TraceText("QXConfigDoubleLeafingAndDocLengthEx( Value = %d, DocMin = %d, DocMax = %d, DocMinAccepted = %d )",
                  Value, DocMin, DocMax, DocMinAccepted);
        QxIgnoreDoubleLeafing().store(0);
        // The host's set-up replaces the settings file's, also on the models
        // whose drivers' tables do not carry the call yet (they answer -1000).
        HostConfigured(c.model);
        switch (c.model) {
        case 31:
            return Driver(QxCallDriver<Qx31DriverOps>(&Qx31DriverOps::ConfigDoubleLeafingAndDocLength, hWnd, Type,
                                                      Value, DocMin, DocMax));
        case 170:
            return Driver(QxCallDriver<Qx170DriverOps>(&Qx170DriverOps::ConfigDoubleLeafingAndDocLength, hWnd, Type,
                                                       Value, DocMin, DocMax, DocMinAccepted));
        default:
            return QxUnhandled();
        }
    });
}

extern "C" QXAPI QX_Reply QXConfigDoubleLeafingAndDocLength(SHORT hConnect, HWND hWnd, SHORT Type, SHORT Value,
                                                            int32_t DocMin, int32_t DocMax) {
    return QxFrame("QXConfigDoubleLeafingAndDocLength", Type, hConnect, [&](QxFrameCall &) -> QxAnswer {
        TraceText("QXConfigDoubleLeafingAndDocLength( Value = %d, DocMin = %d, DocMax = %d )", Value, DocMin, DocMax);
        return QxFinalReply(QXConfigDoubleLeafingAndDocLengthEx(hConnect, hWnd, Type, Value, DocMin, DocMax, 0));
    });
}

extern "C" QXAPI QX_Reply QXDoubleLeafingSensibility(SHORT hConnect, HWND hWnd, SHORT Type, SHORT Value) {
    return QxFrame("QXDoubleLeafingSensibility", static_cast<uint8_t>(Value), hConnect,
                   [&](QxFrameCall &c) -> QxAnswer {
                       TraceText("QXDoubleLeafingSensibility( Type = %d, Value = %d )", Type, Value);
                       switch (c.model) {
                       case 31:  // the QX31 takes its sensitivity with the lengths
                       case 171:
                           return QxFinalReply(0);
                       case 170:
                           // The QX170 keeps the settings file's set-up: its
                           // sensitivity type picks their sensor mask.
                           g_qx170SensitivityType.store(Type);
                           return Driver(QxCallDriver<Qx170DriverOps>(&Qx170DriverOps::DoubleLeafingSensibility,
                                                                      hWnd, Value));
                       default:
                           HostConfigured(c.model);
                           return QxUnhandled();
                       }
                   });
}

extern "C" QXAPI QX_Reply QXSetLeaferDeltaThrust(SHORT hConnect, HWND hWnd, SHORT DeltaThrust) {
    (void)hWnd;
    return QxFrame("QXSetLeaferDeltaThrust", DeltaThrust, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (c.model == 170)
            return Driver(QxCallDriver<Qx170DriverOps>(&Qx170DriverOps::SetLeaferDeltaThrust, DeltaThrust));
        // Only the QX170 has a leafer thrust to set.
        return QxNoOperation(c.model);
    });
}

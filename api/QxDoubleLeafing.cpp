// Double-feed sensor, document length limits and feeder thrust of a
// connected unit; the settings file's values of these reach the unit here.
#include <atomic>

#include "QxApi.h"
#include "QxDocExports.h"
#include "QxConnect.h"
#include "QxFrame.h"
#include "QxServiceDispatch.h"
#include "services/QxSettings.h"
#include "services/QxTrace.h"

namespace {

// Type 7 turns the sensor off.
constexpr int16_t kSensorOff = 7;

// The sensitivity type last given to a unit whose type picks the sensor
// mask of the settings file's double-feed values, -1 until then.
std::atomic<int32_t> g_sensitivityType{-1};

// The host configured the model's double feed itself: the settings file's
// values are no longer applied at document starts.
void HostConfigured(uint16_t model) {
    const QxModelRecord *m = QxModelFor(model);
    if (std::atomic<int32_t> *state = m != nullptr && m->section != nullptr ? QxDoubleLeafingIniState(m->section)
                                                                            : nullptr)
        state->store(0);
}

// The host's set-up of a model that has the operation op replaces the
// settings file's before the unit gets it.
template <class Op, class... A>
QxAnswer HostCall(const QxFrameCall &c, Op op, A &&...args) {
    if (QxServiceOpOf(c, op) != nullptr)
        HostConfigured(c.model);
    return QxServiceCall(c, op, args...);
}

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
    t.doubleLeafingSensibilityType = [] { return g_sensitivityType.load(); };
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
        return QxServiceCall(c, &QxServiceOps::configDoubleLeafingAndDocLength, c.netIndex, &QxSharingConnection,
                             hWnd, Type, Value, DocMin, DocMax, DocMinAccepted);
    });
}

extern "C" QXAPI QX_Reply QXConfigDoubleLeafingAndDocLength(SHORT hConnect, HWND hWnd, SHORT Type, SHORT Value,
                                                            int32_t DocMin, int32_t DocMax) {
    return QxFrame("QXConfigDoubleLeafingAndDocLength", Type, hConnect, [&](QxFrameCall &) -> QxAnswer {
        TraceText("QXConfigDoubleLeafingAndDocLength( Value = %d, DocMin = %d, DocMax = %d )", Value, DocMin, DocMax);
        return QxFinalReply(QXConfigDoubleLeafingAndDocLengthEx(hConnect, hWnd, Type, Value, DocMin, DocMax, 0));
    });
}

extern "C" QXAPI QX_Reply QXConfigDoubleLeafing(SHORT hConnect, HWND hWnd, SHORT Value) {
    return QxFrame("QXConfigDoubleLeafing", Value, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return HostCall(c, &QxServiceOps::configDoubleLeafing, hWnd, Value);
    });
}

extern "C" QXAPI QX_Reply QXConfigDoubleLeafingEx(SHORT hConnect, HWND hWnd, SHORT Type, SHORT Value,
                                                  int32_t Reserved) {
    return QxFrame("QXConfigDoubleLeafingEx", Value, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        QxIgnoreDoubleLeafing().store(0);
        SHORT value = Value;
        if (c.unit != nullptr && c.unit->Has(kModelMutesDoubleLeafing) && Type == 0 && Value == kSensorOff) {
            // Sensor at its least sensitive and its warnings muted.
            QxIgnoreDoubleLeafing().store(1);
            value = 1;
        }
        return HostCall(c, &QxServiceOps::configDoubleLeafingEx, c.netIndex, hWnd, Type, value, Reserved);
    });
}

extern "C" QXAPI QX_Reply QXDoubleLeafingSensibility(SHORT hConnect, HWND hWnd, SHORT Type, SHORT Value) {
    return QxFrame("QXDoubleLeafingSensibility", static_cast<uint8_t>(Value), hConnect,
                   [&](QxFrameCall &c) -> QxAnswer {
                       TraceText("QXDoubleLeafingSensibility( Type = %d, Value = %d )", Type, Value);
                       if (c.unit != nullptr && c.unit->Has(kModelSensitivityTypeMask)) {
                           // The unit keeps the settings file's set-up: the
                           // type picks their sensor mask; only the older
                           // firmware gives it up.
                           g_sensitivityType.store(Type);
                           const auto older = QxServiceOpOf(c, &QxServiceOps::olderDoubleLeafing);
                           if (older == nullptr || older->call() != 1)
                               return QxServiceCall(c, &QxServiceOps::doubleLeafingSensibility, c.netIndex, hWnd,
                                                    Value);
                       }
                       return HostCall(c, &QxServiceOps::doubleLeafingSensibility, c.netIndex, hWnd, Value);
                   });
}

extern "C" QXAPI QX_Reply QXSetLeaferDeltaThrust(SHORT hConnect, HWND hWnd, SHORT DeltaThrust) {
    (void)hWnd;
    return QxFrame("QXSetLeaferDeltaThrust", DeltaThrust, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::setLeaferDeltaThrust, DeltaThrust);
    });
}

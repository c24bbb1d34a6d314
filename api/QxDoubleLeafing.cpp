// Double-feed sensor, document length limits and feeder thrust of a
// connected unit; the settings file's values of these reach the unit here.
#include <atomic>

#include "QxApi.h"
#include "QxDocExports.h"
#include "QxConnect.h"
#include "QxFrame.h"
#include "QxServiceCalls.h"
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
    const QxModelRecord *m = QxModelFor(model);
    if (std::atomic<int32_t> *state = m != nullptr && m->section != nullptr ? QxDoubleLeafingIniState(m->section)
                                                                            : nullptr)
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

// Sensitivity level of the drivers that take a level for the host's
// percentage.
int16_t SixLevels(int32_t value) {
    if (value == 50)
        return 4;
    if (value <= 17)
        return 1;
    if (value <= 33)
        return 2;
    if (value <= 50)
        return 3;
    return value <= 67 ? 5 : 6;
}

int16_t Qx120Levels(int32_t value) {
    if (value == 50)
        return 4;
    if (value <= 33)
        return 2;
    return value <= 50 ? 3 : 5;
}

// Type 7 turns the sensor off: the level rule is bypassed.
constexpr int16_t kSensorOff = 7;
constexpr int16_t kSensor = 11;

// The legacy QX220 and QX600 drivers and the QX6xx over USB: type first,
// the sensitivity only when the type was taken.
template <class F1, class F2>
QxAnswer TypeThenSensitivity(F1 &&type, F2 &&sensitivity) {
    int32_t reply = type();
    if (reply != 0)
        return Driver(reply);
    return Driver(sensitivity());
}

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
        const bool off = Type == kSensorOff;
        switch (c.model) {
        case 31:
            return Driver(QxCallDriver<Qx31DriverOps>(&Qx31DriverOps::ConfigDoubleLeafingAndDocLength, hWnd, Type,
                                                      Value, DocMin, DocMax));
        case 120:
            return QX_CALL(Qx120DriverOps, ConfigDoubleLeafingAndDocLength, hWnd, Type, Value, DocMin, DocMax);
        case 121:
            return QX_EMB(121, Qx120ConfigDoubleLeafing, hWnd, off ? 0 : Type, off ? kSensorOff : Qx120Levels(Value),
                          0);
        case 130:
            return c.isNetworkSlot ? QX_CALL(Qx120DriverOps, EthConfigDoubleLeafingAndDocLength, c.netIndex, hWnd,
                                             Type, Value, DocMin, DocMax)
                                   : QX_CALL(Qx120DriverOps, IpConfigDoubleLeafingAndDocLength, hWnd, Type, Value,
                                             DocMin, DocMax);
        case 170:
            return Driver(QxCallDriver<Qx170DriverOps>(&Qx170DriverOps::ConfigDoubleLeafingAndDocLength, hWnd, Type,
                                                       Value, DocMin, DocMax, DocMinAccepted));
        case 171:
            return QX_CALL(QxSharingOps, ConfigDoubleLeafingAndDocLength, QxSharingConnection(), Type, Value, DocMin,
                           DocMax);
        case 221:
        case 600: {
            const auto model = static_cast<int16_t>(c.model);
            const int16_t level = off ? (c.model == 221 ? kSensorOff : 1) : SixLevels(Value);
            return TypeThenSensitivity(
                [&] { return QxCallEmbedded(model, &QxEmbeddedDriverOps::ConfigDoubleLeafing, hWnd, off ? 0 : Type); },
                [&] {
                    return QxCallEmbedded(model, &QxEmbeddedDriverOps::DoubleLeafingSensibility, hWnd, kSensor,
                                          level);
                });
        }
        case 602:
            return QX_CALL(Qx6xxDriverOps, ConfigDoubleLeafingAndDocLength, hWnd, Type, Value, DocMin, DocMax);
        case 901:
            return QX_CALL(Qx900DriverOps, DoubleLeafingSensibility, hWnd, off ? kSensorOff : SixLevels(Value));
        case 999:
            return QX_NET(ConfigDoubleLeafingAndDocLength, c.netIndex, hWnd, Type, Value, DocMin, DocMax);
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

extern "C" QXAPI QX_Reply QXConfigDoubleLeafing(SHORT hConnect, HWND hWnd, SHORT Value) {
    return QxFrame("QXConfigDoubleLeafing", Value, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 221:
        case 600:
            return QX_EMB(static_cast<int16_t>(c.model), ConfigDoubleLeafing, hWnd, Value);
        case 602:
            HostConfigured(c.model);
            return QX_CALL(Qx6xxDriverOps, ConfigDoubleLeafing, hWnd, Value);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXConfigDoubleLeafingEx(SHORT hConnect, HWND hWnd, SHORT Type, SHORT Value,
                                                  int32_t Reserved) {
    return QxFrame("QXConfigDoubleLeafingEx", Value, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        QxIgnoreDoubleLeafing().store(0);
        switch (c.model) {
        case 120:
            HostConfigured(c.model);
            return QX_CALL(Qx120DriverOps, ConfigDoubleLeafing, hWnd, Type, Value, Reserved);
        case 121:
            return QX_EMB(121, Qx120ConfigDoubleLeafing, hWnd, Type, Value, static_cast<int16_t>(Reserved));
        case 130:
            return c.isNetworkSlot
                       ? QX_CALL(Qx120DriverOps, EthDoubleLeafingSensibility, c.netIndex, hWnd, Value)
                       : QX_CALL(Qx120DriverOps, IpDoubleLeafingSensibility, hWnd, Value);
        case 170:
            HostConfigured(c.model);
            // The QX170 numbers its lowest sensitivity 2.
            return QX_CALL(Qx170DriverOps, ConfigDoubleLeafing, hWnd, Type, Value == 1 ? 2 : Value, Reserved);
        case 221:
        case 600: {
            const auto model = static_cast<int16_t>(c.model);
            return TypeThenSensitivity(
                [&] { return QxCallEmbedded(model, &QxEmbeddedDriverOps::ConfigDoubleLeafing, hWnd, Type); },
                [&] {
                    return QxCallEmbedded(model, &QxEmbeddedDriverOps::DoubleLeafingSensibility, hWnd, kSensor,
                                          Value);
                });
        }
        case 602: {
            HostConfigured(c.model);
            int16_t value = Value;
            if (Type == 0 && Value == kSensorOff) {
                // Sensor at its least sensitive and its warnings muted.
                QxIgnoreDoubleLeafing().store(1);
                value = 1;
            }
            return TypeThenSensitivity(
                [&] { return QxCallDriver<Qx6xxDriverOps>(&Qx6xxDriverOps::ConfigDoubleLeafing, hWnd, Type); },
                [&] {
                    return QxCallDriver<Qx6xxDriverOps>(&Qx6xxDriverOps::DoubleLeafingSensibility, hWnd, kSensor,
                                                        value);
                });
        }
        case 901:
            HostConfigured(c.model);
            return QX_CALL(Qx900DriverOps, DoubleLeafingSensibility, hWnd, Value);
        case 999:
            return QX_NET(DoubleLeafingSensibility, c.netIndex, hWnd, Value);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXDoubleLeafingSensibility(SHORT hConnect, HWND hWnd, SHORT Type, SHORT Value) {
    return QxFrame("QXDoubleLeafingSensibility", static_cast<uint8_t>(Value), hConnect,
                   [&](QxFrameCall &c) -> QxAnswer {
                       TraceText("QXDoubleLeafingSensibility( Type = %d, Value = %d )", Type, Value);
                       const auto value8 = static_cast<uint8_t>(Value);
                       switch (c.model) {
                       case 120:
                           HostConfigured(c.model);
                           return QX_CALL(Qx120DriverOps, DoubleLeafingSensibility, hWnd, Value);
                       case 121:
                           return QX_EMB(121, Qx120DoubleLeafingSensibility, hWnd, value8);
                       case 130:
                           return c.isNetworkSlot ? QX_CALL(Qx120DriverOps, EthDoubleLeafingSensibility,
                                                            c.netIndex, hWnd, Value)
                                                  : QX_CALL(Qx120DriverOps, IpDoubleLeafingSensibility, hWnd, Value);
                       case 170:
                           // The QX170 keeps the settings file's set-up: its
                           // sensitivity type picks their sensor mask; only
                           // firmware before 1.25 gives it up.
                           g_qx170SensitivityType.store(Type);
                           if (QxCallDriver<Qx170DriverOps>(&Qx170DriverOps::FirmwareBefore125) == 1)
                               HostConfigured(c.model);
                           return Driver(QxCallDriver<Qx170DriverOps>(&Qx170DriverOps::DoubleLeafingSensibility,
                                                                      hWnd, Value));
                       case 221:
                       case 600:
                           return QX_EMB(static_cast<int16_t>(c.model), DoubleLeafingSensibility, hWnd, kSensor,
                                         value8);
                       case 602:
                           HostConfigured(c.model);
                           return QX_CALL(Qx6xxDriverOps, DoubleLeafingSensibility, hWnd, kSensor, Value);
                       case 901:
                           HostConfigured(c.model);
                           return QX_CALL(Qx900DriverOps, DoubleLeafingSensibility, hWnd, Value);
                       case 999:
                           return QX_NET(DoubleLeafingSensibility, c.netIndex, hWnd, Value);
                       default:
                           // 31 takes its sensitivity with the lengths; 171 has none.
                           return QxNoOperation(c.model);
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

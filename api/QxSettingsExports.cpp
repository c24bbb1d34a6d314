// Unit settings of a connected unit: beeper and lights, stamp, speed, the
// wait for a document, the lamp, optical windows, sorting, the clear-black
// thresholds, the unit message, certificates and the ink-detector and
// ultrasonic sensors.
#include <cstring>

#include "QxApi.h"
#include "QxServiceCalls.h"
#include "services/QxSettings.h"
#include "services/QxTrace.h"

namespace {

constexpr char kSync = 'S';
// The QX31 lamp accepts 0 to 30 from hosts; its own test goes 100 either
// side of the middle.
constexpr int16_t kQx31LightMax = 30;
constexpr int16_t kQx31LampTestSpan = 100;
// QX31 "lamp on" blinks with these times whatever the host passed.
constexpr int16_t kQx31LedOnTime = 444;
// The drivers refuse more sorting criteria than this (and then all of them).
constexpr int16_t kSorterCriteriaMax = 5;
constexpr size_t kSorterStringBytes = 10;

}  // namespace

extern "C" QXAPI QX_Reply QXBeep(SHORT hConnect, HWND hWnd, SHORT NrBeep, SHORT OnTime, SHORT OffTime) {
    return QxFrame("QXBeep", NrBeep, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QX_CALL(Qx31DriverOps, Beep, hWnd, NrBeep, OnTime, OffTime);
        case 170:
            return QX_CALL(Qx170DriverOps, Beep, hWnd, NrBeep, OnTime, OffTime);
        case 602:
            return QX_CALL(Qx6xxDriverOps, Beep, hWnd, NrBeep, OnTime, OffTime);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXLED(SHORT hConnect, HWND hWnd, SHORT Type, SHORT Time1, SHORT Time2) {
    return QxFrame("QXLED", Type, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31: {
            // The QX31 numbers its modes from the host's: 0 and 1 are both
            // its mode 0, 0 with the fixed blink times.
            int16_t type = Type, t1 = Time1, t2 = Time2;
            switch (Type) {
            case 0:
                t1 = t2 = kQx31LedOnTime;
                break;
            case 1:
                type = 0;
                break;
            case 2:
                type = 1;
                break;
            case 4:
                type = 2;
                break;
            default:
                break;
            }
            return QX_CALL(Qx31DriverOps, LED, hWnd, type, t1, t2);
        }
        case 170:
            return QX_CALL(Qx170DriverOps, LED, hWnd, Type, Time1, Time2);
        case 602:
            return QX_CALL(Qx6xxDriverOps, LED, hWnd, Type, Time1, Time2);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXChangeStampPosition(SHORT hConnect, HWND hWnd, int32_t Position, CHAR Side) {
    return QxFrame("QXChangeStampPosition", Position, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 170:
            return QX_CALL(Qx170DriverOps, ChangeStampPosition, hWnd, static_cast<int16_t>(Position), Side);
        case 600:
            return QX_EMB(600, ChangeStampPosition, hWnd, kSync, static_cast<int16_t>(Position), Side);
        case 602:
            return QX_CALL(Qx6xxDriverOps, ChangeStampPosition, hWnd, kSync, static_cast<int16_t>(Position), Side);
        case 999:
            return QX_NET(ChangeStampPosition, c.netIndex, hWnd, static_cast<int16_t>(Position), Side);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXSetUnitSpeed(SHORT hConnect, HWND hWnd, SHORT UnitSpeed) {
    return QxFrame("QXSetUnitSpeed", UnitSpeed, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 170:
            return QX_CALL(Qx170DriverOps, SetUnitSpeed, hWnd, UnitSpeed);
        case 602:
            return QX_CALL(Qx6xxDriverOps, SetUnitSpeed, hWnd, UnitSpeed);
        case 999:
            return QxDriverAnswer(
                QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::SetUnitSpeed, c.netIndex, hWnd, UnitSpeed));
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXDisableWaitDocument(SHORT hConnect, HWND hWnd, SHORT Disable) {
    return QxFrame("QXDisableWaitDocument", Disable, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 120:
            return QX_CALL(Qx120DriverOps, DisableWaitDocument, hWnd, kSync, Disable);
        case 130:
            return c.isNetworkSlot ? QX_CALL(Qx120DriverOps, EthDisableWaitDocument, c.netIndex, hWnd, Disable)
                                   : QX_CALL(Qx120DriverOps, IpDisableWaitDocument, hWnd, Disable);
        case 170:
            return QX_CALL(Qx170DriverOps, DisableWaitDocument, hWnd, Disable);
        case 602:
            return QX_CALL(Qx6xxDriverOps, DisableWaitDocument, hWnd, kSync, Disable);
        case 999:
            return QxDriverAnswer(QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::DisableWaitDocument, c.netIndex,
                                                                hWnd, Disable));
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXSetLightIntensity(SHORT hConnect, HWND hWnd, SHORT Intensity) {
    (void)hWnd;
    return QxFrame("QXSetLightIntensity", Intensity, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QX_CALL(Qx31DriverOps, SetLightIntensity, Intensity, 0, kQx31LightMax);
        case 170:
            return QX_CALL(Qx170DriverOps, SetLightIntensity, Intensity);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply MIDELTestPWMScanner(SHORT hConnect, HWND hWnd, SHORT Value) {
    (void)hWnd;
    return QxFrame("MIDELTestPWMScanner", Value, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (c.model != 31)
            return QxNoOperation(c.model);
        return QX_CALL(Qx31DriverOps, SetLightIntensity, static_cast<int16_t>(Value - kQx31LampTestSpan),
                       -kQx31LampTestSpan, kQx31LampTestSpan);
    });
}

extern "C" QXAPI QX_Reply QXSetOpticalWindows(SHORT hConnect, HWND hWnd, void *Windows, int32_t Count) {
    return QxFrame("QXSetOpticalWindows", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 120:
            return QX_CALL(Qx120DriverOps, SetOpticalWindows, hWnd, kSync, Windows, static_cast<int16_t>(Count));
        case 121:
            return QX_EMB(121, SetOpticalWindows, hWnd, kSync, Windows, static_cast<int16_t>(Count));
        default:
            // The QX220's library has no optical windows: nothing to do.
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXSetSorterCriteria(SHORT hConnect, HWND hWnd, QX_SORTER_CRITERIA *Criteria, SHORT Count) {
    static_assert(sizeof(QX_SORTER_CRITERIA) == 24, "the units take 24-byte criteria");
    return QxFrame("QXSetSorterCriteria", Count, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        // Only what the driver will take is traced, and the texts only up to
        // their 10 bytes: they need no terminator.
        if (Criteria != nullptr && Count > 0 && Count <= kSorterCriteriaMax) {
            for (int i = 0; i < Count; ++i) {
                const QX_SORTER_CRITERIA &k = Criteria[i];
                TraceText("Criteria = %d\nTypeCriteria = %#x\nCharToStart = %#x\nNrCharCheck = %#x\n"
                          "String1 = %.*s\nString2 = %.*s\nBin = %#x\n",
                          i, k.TypeCriteria, k.CharToStart, k.NrCharCheck, static_cast<int>(kSorterStringBytes),
                          k.String1, static_cast<int>(kSorterStringBytes), k.String2, k.Bin);
            }
        }
        switch (c.model) {
        case 221:
        case 600:
            return QX_EMB(static_cast<int16_t>(c.model), SetSorterCriteria, hWnd, kSync, Criteria, Count);
        case 602:
            return QX_CALL(Qx6xxDriverOps, SetSorterCriteria, hWnd, kSync, Criteria, Count);
        default:
            return QxNoOperation(c.model);
        }
    });
}

namespace {

// Limite16Grigi takes 4 bits: a larger threshold gives its upper four.
void QxApplyClearBlackThreshold(uint8_t threshold) {
    QxImageThresholds &t = QxThresholds();
    t.clearBlack16 = threshold <= 15 ? threshold : threshold >> 4;
    t.clearBlack256 = threshold;
    // In single precision, as the crops take it: 90 gives 63.
    t.deskewSecond = static_cast<int32_t>(static_cast<float>(threshold) * 0.7f);
    t.deskewBackground = threshold;
}

}  // namespace

extern "C" QXAPI QX_Reply QXSetThresholdClearBlack(SHORT hConnect, HWND hWnd, SHORT Threshold) {
    const auto threshold = static_cast<uint8_t>(Threshold);
    return QxFrame("QXSetThresholdClearBlack", threshold, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (QxEmbeddedUnit(c))
            return QX_EMB(static_cast<int16_t>(c.model), SetThresholdClearBlack, hWnd, kSync, threshold);
        switch (c.model) {
        case 31:
        case 120:
        case 170:
        case 602:
            // These drivers crop in the library: nothing goes to the unit.
            QxApplyClearBlackThreshold(threshold);
            return QxFinalReply(0);
        case 130:
            return c.isNetworkSlot
                       ? QX_CALL(Qx120DriverOps, EthSetThresholdClearBlack, c.netIndex, hWnd, Threshold)
                       : QX_CALL(Qx120DriverOps, IpSetThresholdClearBlack, hWnd, Threshold);
        case 999:
            return QxDriverAnswer(QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::SetThresholdClearBlack,
                                                                c.netIndex, hWnd, Threshold));
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXReadWriteUnitMessage(SHORT hConnect, HWND hWnd, SHORT Mode, int32_t Param1,
                                                 int32_t Param2, LPSTR Message) {
    return QxFrame("QXReadWriteUnitMessage", Mode, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (c.model == 602)
            return QX_CALL(Qx6xxDriverOps, ReadWriteUnitMessage, hWnd, Mode, Param1, Param2, Message);
        return QxNoOperation(c.model);
    });
}

extern "C" QXAPI QX_Reply QXReadCertificate(SHORT hConnect, HWND hWnd, BYTE *Certificate, SHORT *Length) {
    (void)hWnd;
    return QxFrame("QXReadCertificate", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QX_CALL(Qx31DriverOps, ReadCertificate, Certificate, Length);
        case 120:
            return QX_CALL(Qx120DriverOps, ReadCertificate, Certificate, Length);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXWriteCertificate(SHORT hConnect, HWND hWnd, const BYTE *Certificate, int32_t Length) {
    (void)hWnd;
    return QxFrame("QXWriteCertificate", Length, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QX_CALL(Qx31DriverOps, WriteCertificate, Certificate, Length);
        case 120:
            return QX_CALL(Qx120DriverOps, WriteCertificate, Certificate, Length);
        default:
            return QxNoOperation(c.model);
        }
    });
}

// ---- ink detector and ultrasonic sensor -------------------------------------------------

extern "C" QXAPI QX_Reply QXInkDetectorLoadCmds(SHORT hConnect, const char *pFname) {
    return QxFrame("QXInkDetectorLoadCmds", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        TraceText("QXInkDetectorLoadCmds( pFname = %s )", pFname != nullptr ? pFname : "(null)");
        switch (c.model) {
        case 31:
            return QX_CALL(Qx31DriverOps, InkDetectorLoadCmds, pFname);
        case 120:
            return QX_CALL(Qx120DriverOps, InkDetectorLoadCmds, pFname);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXInkDetectorStatus(SHORT hConnect, BYTE *Status, LPSTR StatusNames) {
    return QxFrame("QXInkDetectorStatus", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QX_CALL(Qx31DriverOps, InkDetectorStatus, Status, StatusNames);
        case 120:
            return QX_CALL(Qx120DriverOps, InkDetectorStatus, Status, StatusNames);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXInkDetectorVersion(SHORT hConnect, LPSTR Name, LPSTR Version1, LPSTR Version2,
                                               LPSTR Date, LPSTR Serial, void *Reserved) {
    (void)Reserved;
    return QxFrame("QXInkDetectorVersion", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QX_CALL(Qx31DriverOps, InkDetectorVersion, Name, Version1, Version2, Date, Serial);
        case 120:
            return QX_CALL(Qx120DriverOps, InkDetectorVersion, Name, Version1, Version2, Date, Serial);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXUltrasonicLoadCmds(SHORT hConnect, const char *pFname) {
    return QxFrame("QXUltrasonicLoadCmds", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (c.model == 31)
            return QX_CALL(Qx31DriverOps, UltrasonicLoadCmds, pFname);
        return QxNoOperation(c.model);
    });
}

extern "C" QXAPI QX_Reply QXUltrasonicDLStatus(SHORT hConnect, BYTE *Status, LPSTR StatusNames) {
    return QxFrame("QXUltrasonicDLStatus", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (c.model == 31)
            return QX_CALL(Qx31DriverOps, UltrasonicDLStatus, Status, StatusNames);
        return QxNoOperation(c.model);
    });
}

extern "C" QXAPI QX_Reply QXUltrasonicSensorVersion(SHORT hConnect, LPSTR Name, LPSTR Version1, LPSTR Version2,
                                                    LPSTR Date, LPSTR Serial, void *Reserved) {
    (void)Reserved;
    return QxFrame("QXUltrasonicSensorVersion", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (c.model == 31)
            return QX_CALL(Qx31DriverOps, UltrasonicVersion, Name, Version1, Version2, Date, Serial);
        return QxNoOperation(c.model);
    });
}

extern "C" QXAPI QX_Reply QXGetPresenceInkCartridge(SHORT hConnect, int32_t *Presence) {
    return QxFrame("QXGetPresenceInkCartridge", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (c.model == 170)
            return QX_CALL(Qx170DriverOps, GetPresenceInkCartridge, Presence);
        return QxNoOperation(c.model);
    });
}

// Unit settings of a connected unit: beeper and lights, stamp, speed, the
// wait for a document, the lamp, optical windows, sorting, the clear-black
// thresholds, the unit message, certificates and the ink-detector and
// ultrasonic sensors.
#include <cstring>

#include "QxApi.h"
#include "QxServiceDispatch.h"
#include "services/QxSettings.h"
#include "services/QxTrace.h"

namespace {

// Each export passes its name, a number and the connection handle to QxFrame, together with a
// function that carries the caller's arguments to one operation in the unit's service table.
// Arguments are forwarded largely unchecked, so the limits on counts, buffers and modes are the
// caller's and the operation's concern. Operations differ in whether they take the network index
// and the window handle, so an argument list must be matched to its own operation. The clear-black
// threshold is the exception in routing: it goes to an embedded driver, into shared image
// thresholds or to the service operation.
constexpr char kSync = 'S';
// The drivers refuse more sorting criteria than this (and then all of them).
constexpr int16_t kSorterCriteriaMax = 5;
constexpr size_t kSorterStringBytes = 10;

}  // namespace

extern "C" QXAPI QX_Reply QXBeep(SHORT hConnect, HWND hWnd, SHORT NrBeep, SHORT OnTime, SHORT OffTime) {
    return QxFrame("QXBeep", NrBeep, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::beep, hWnd, NrBeep, OnTime, OffTime);
    });
}

extern "C" QXAPI QX_Reply QXLED(SHORT hConnect, HWND hWnd, SHORT Type, SHORT Time1, SHORT Time2) {
    return QxFrame("QXLED", Type, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::led, hWnd, Type, Time1, Time2);
    });
}

extern "C" QXAPI QX_Reply QXChangeStampPosition(SHORT hConnect, HWND hWnd, int32_t Position, CHAR Side) {
    return QxFrame("QXChangeStampPosition", Position, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        // The network index leads the arguments here, as it does for speed and document waiting;
        // the beeper and light operations do not take it.
        return QxServiceCall(c, &QxServiceOps::changeStampPosition, c.netIndex, hWnd, Position, Side);
    });
}

extern "C" QXAPI QX_Reply QXSetUnitSpeed(SHORT hConnect, HWND hWnd, SHORT UnitSpeed) {
    return QxFrame("QXSetUnitSpeed", UnitSpeed, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::setUnitSpeed, c.netIndex, hWnd, UnitSpeed);
    });
}

extern "C" QXAPI QX_Reply QXDisableWaitDocument(SHORT hConnect, HWND hWnd, SHORT Disable) {
    return QxFrame("QXDisableWaitDocument", Disable, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::disableWaitDocument, c.netIndex, hWnd, Disable);
    });
}

extern "C" QXAPI QX_Reply QXSetLightIntensity(SHORT hConnect, HWND hWnd, SHORT Intensity) {
    (void)hWnd;
    return QxFrame("QXSetLightIntensity", Intensity, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        // The window handle stops at this export, because the operation takes only the intensity.
        return QxServiceCall(c, &QxServiceOps::setLightIntensity, Intensity);
    });
}

extern "C" QXAPI QX_Reply MIDELTestPWMScanner(SHORT hConnect, HWND hWnd, SHORT Value) {
    (void)hWnd;
    return QxFrame("MIDELTestPWMScanner", Value, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::testPWMScanner, Value);
    });
}

extern "C" QXAPI QX_Reply QXSetOpticalWindows(SHORT hConnect, HWND hWnd, void *Windows, int32_t Count) {
    return QxFrame("QXSetOpticalWindows", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        // Windows is untyped and Count is not checked against it, so the caller must make the two
        // agree.
        return QxServiceCall(c, &QxServiceOps::setOpticalWindows, hWnd, Windows, Count);
    });
}

extern "C" QXAPI QX_Reply QXSetSorterCriteria(SHORT hConnect, HWND hWnd, QX_SORTER_CRITERIA *Criteria, SHORT Count) {
    // An array of criteria is read in steps of 24 bytes: the second one must start at byte 24. A
    // structure of another size would shift those after the first, so the build stops instead.
    static_assert(sizeof(QX_SORTER_CRITERIA) == 24, "the units take 24-byte criteria");
    return QxFrame("QXSetSorterCriteria", Count, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        // Only what the driver will take is traced, and the texts only up to
        // their 10 bytes: they need no terminator.
        if (Criteria != nullptr && Count > 0 && Count <= kSorterCriteriaMax) {
            for (int i = 0; i < Count; ++i) {
                const QX_SORTER_CRITERIA &k = Criteria[i];
                // The precision of %.*s must be an int, hence the casts; it stops the output after
                // 10 characters even when String1 or String2 fills its field without a terminator.
                TraceText("Criteria = %d\nTypeCriteria = %#x\nCharToStart = %#x\nNrCharCheck = %#x\n"
                          "String1 = %.*s\nString2 = %.*s\nBin = %#x\n",
                          i, k.TypeCriteria, k.CharToStart, k.NrCharCheck, static_cast<int>(kSorterStringBytes),
                          k.String1, static_cast<int>(kSorterStringBytes), k.String2, k.Bin);
            }
        }
        // Made even when the trace was skipped: a null array or a count of 6 goes on to the
        // operation, and the caller gets its answer.
        return QxServiceCall(c, &QxServiceOps::setSorterCriteria, hWnd, Criteria, Count);
    });
}

namespace {

// Limite16Grigi takes 4 bits: a larger threshold gives its upper four.
void QxApplyClearBlackThreshold(uint8_t threshold) {
    // No handle comes in here, so the new thresholds are not tied to the connection that set them.
    QxImageThresholds &t = QxThresholds();
    // 15 stays 15 and 90 (0x5A) gives 5, but 16 gives 1, so the 16-level value drops once the
    // threshold passes 15.
    t.clearBlack16 = threshold <= 15 ? threshold : threshold >> 4;
    t.clearBlack256 = threshold;
    // In single precision, as the crops take it: 90 gives 63.
    t.deskewSecond = static_cast<int32_t>(static_cast<float>(threshold) * 0.7f);
    t.deskewBackground = threshold;
}

}  // namespace

extern "C" QXAPI QX_Reply QXSetThresholdClearBlack(SHORT hConnect, HWND hWnd, SHORT Threshold) {
    // Only the low 8 bits count for the trace, the embedded driver and the shared thresholds: 256
    // becomes 0 and -1 becomes 255.
    const auto threshold = static_cast<uint8_t>(Threshold);
    return QxFrame("QXSetThresholdClearBlack", threshold, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        // Embedded units are tested first, so for them the shared thresholds stay unchanged even
        // if the model also has kModelCropsInKit.
        if (QxEmbeddedUnit(c))
            return QX_EMB(static_cast<int16_t>(c.model), SetThresholdClearBlack, hWnd, kSync, threshold);
        // For these models nothing is sent to the unit: storing the thresholds is the whole
        // operation, and it answers 0.
        if (c.unit != nullptr && c.unit->Has(kModelCropsInKit)) {
            QxApplyClearBlackThreshold(threshold);
            return QxFinalReply(0);
        }
        // This route gets the caller's full 16-bit Threshold, not the 8-bit copy.
        return QxServiceCall(c, &QxServiceOps::setThresholdClearBlack, c.netIndex, hWnd, Threshold);
    });
}

extern "C" QXAPI QX_Reply QXReadWriteUnitMessage(SHORT hConnect, HWND hWnd, SHORT Mode, int32_t Param1,
                                                 int32_t Param2, LPSTR Message) {
    return QxFrame("QXReadWriteUnitMessage", Mode, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        // Message travels without a length, so the caller must supply a buffer that suits the
        // chosen Mode.
        return QxServiceCall(c, &QxServiceOps::readWriteUnitMessage, hWnd, Mode, Param1, Param2, Message);
    });
}

extern "C" QXAPI QX_Reply QXReadCertificate(SHORT hConnect, HWND hWnd, BYTE *Certificate, SHORT *Length) {
    (void)hWnd;
    return QxFrame("QXReadCertificate", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        // Length is a pointer here and goes to the operation as it is, whereas QXWriteCertificate
        // passes its length by value.
        return QxServiceCall(c, &QxServiceOps::readCertificate, Certificate, Length);
    });
}

extern "C" QXAPI QX_Reply QXWriteCertificate(SHORT hConnect, HWND hWnd, const BYTE *Certificate, int32_t Length) {
    (void)hWnd;
    return QxFrame("QXWriteCertificate", Length, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::writeCertificate, Certificate, Length);
    });
}

// ---- ink detector and ultrasonic sensor -------------------------------------------------

extern "C" QXAPI QX_Reply QXInkDetectorLoadCmds(SHORT hConnect, const char *pFname) {
    return QxFrame("QXInkDetectorLoadCmds", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        // The replacement text serves the trace only, since %s must not get a null pointer; the
        // operation below still receives the null.
        TraceText("QXInkDetectorLoadCmds( pFname = %s )", pFname != nullptr ? pFname : "(null)");
        return QxServiceCall(c, &QxServiceOps::inkDetectorLoadCmds, pFname);
    });
}

extern "C" QXAPI QX_Reply QXInkDetectorStatus(SHORT hConnect, BYTE *Status, LPSTR StatusNames) {
    return QxFrame("QXInkDetectorStatus", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        // Both outputs go on without a size, so the caller has to know how much room they need.
        return QxServiceCall(c, &QxServiceOps::inkDetectorStatus, Status, StatusNames);
    });
}

extern "C" QXAPI QX_Reply QXInkDetectorVersion(SHORT hConnect, LPSTR Name, LPSTR Version1, LPSTR Version2,
                                               LPSTR Date, LPSTR Serial, void *Reserved) {
    (void)Reserved;
    return QxFrame("QXInkDetectorVersion", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        // Five text buffers go on without sizes, and Reserved is dropped;
        // QXUltrasonicSensorVersion follows the same pattern.
        return QxServiceCall(c, &QxServiceOps::inkDetectorVersion, Name, Version1, Version2, Date, Serial);
    });
}

extern "C" QXAPI QX_Reply QXUltrasonicLoadCmds(SHORT hConnect, const char *pFname) {
    return QxFrame("QXUltrasonicLoadCmds", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        // Unlike the ink detector's load, this does not write the file name to the trace.
        return QxServiceCall(c, &QxServiceOps::ultrasonicLoadCmds, pFname);
    });
}

extern "C" QXAPI QX_Reply QXUltrasonicDLStatus(SHORT hConnect, BYTE *Status, LPSTR StatusNames) {
    return QxFrame("QXUltrasonicDLStatus", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::ultrasonicDLStatus, Status, StatusNames);
    });
}

extern "C" QXAPI QX_Reply QXUltrasonicSensorVersion(SHORT hConnect, LPSTR Name, LPSTR Version1, LPSTR Version2,
                                                    LPSTR Date, LPSTR Serial, void *Reserved) {
    (void)Reserved;
    return QxFrame("QXUltrasonicSensorVersion", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::ultrasonicSensorVersion, Name, Version1, Version2, Date, Serial);
    });
}

extern "C" QXAPI QX_Reply QXGetPresenceInkCartridge(SHORT hConnect, int32_t *Presence) {
    return QxFrame("QXGetPresenceInkCartridge", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        // Presence gets no default here, so the caller should check the reply before reading it.
        return QxServiceCall(c, &QxServiceOps::getPresenceInkCartridge, Presence);
    });
}

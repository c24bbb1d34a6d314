// Diagnostics and calibration of a connected unit: the model record's
// operation, which puts the arguments in its driver's order.
#include <cstdint>

#include "QxApi.h"
#include "QxServiceDispatch.h"
#include "services/QxTrace.h"

// The ultraviolet image builders read it.
extern int UVHighContrast;

// Shows the pattern of most exports here: QxFrame resolves the connection into a call record, and
// QxServiceCall runs the operation that the model's record names. A model without the operation
// answers as QxNoOperation.
extern "C" QXAPI QX_Reply MIDELPinchRoller(SHORT hConnect, SHORT Action) {
    return QxFrame("MIDELPinchRoller", Action, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        // QxServiceCall casts each argument to the operation's parameter type. A wrong number of
        // arguments fails to compile, but two swapped integers do not, so the order here must
        // follow the operation's declaration.
        return QxServiceCall(c, &QxServiceOps::pinchRoller, Action);
    });
}

// Runs the setConfiguration operation. The frame gets 0 rather than Value, so Value reaches the
// operation alone.
extern "C" QXAPI QX_Reply DVK_F1(SHORT hConnect, int32_t Value, int32_t *Result) {
    return QxFrame("DVK_F1", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::setConfiguration, Value, Result);
    });
}

// Tries the record's unit operation first and falls back on the service operation when the model
// has none. Both take the same arguments in the same order.
extern "C" QXAPI QX_Reply QXBuilderSetting(SHORT hConnect, HWND hWnd, void *Setting) {
    return QxFrame("QXBuilderSetting", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxUnitOrServiceCall(c, &QxUnitOps::builderSetting, &QxServiceOps::builderSetting, hWnd, Setting);
    });
}

// Buffer and Length go on as given; the operation has to cope with a null buffer or a length that
// does not fit it.
extern "C" QXAPI QX_Reply QXCalibrationMICR(SHORT hConnect, HWND hWnd, BYTE *Buffer, int32_t Length) {
    return QxFrame("QXCalibrationMICR", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::calibrationMICR, hWnd, Buffer, Length);
    });
}

// V1 to V3 keep their order up to the operation, which arranges them for its driver.
extern "C" QXAPI QX_Reply QXDumpPeripheralMemory(SHORT hConnect, HWND hWnd, BYTE *Buffer, int32_t V1, int32_t V2,
                                                 int32_t V3) {
    return QxFrame("QXDumpPeripheralMemory", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::dumpPeripheralMemory, hWnd, Buffer, V1, V2, V3);
    });
}

extern "C" QXAPI QX_Reply QXGetPWMValues(SHORT hConnect, int32_t Selector, int32_t Parameter, int32_t Length,
                                         BYTE *Buffer) {
    // Narrowed before the frame so that the frame and the operation see the same value: 257
    // becomes 1 in both places.
    const auto selector = static_cast<uint8_t>(Selector);
    return QxFrame("QXGetPWMValues", selector, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::getPWMValues, selector, Parameter, Length, Buffer);
    });
}

// Models with a unit operation for this use it; for the others the service table decides.
extern "C" QXAPI QX_Reply QXImageCalibration(SHORT hConnect, HWND hWnd, SHORT Flag, SHORT *Value) {
    return QxFrame("QXImageCalibration", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxUnitOrServiceCall(c, &QxUnitOps::imageCalibration, &QxServiceOps::imageCalibration, hWnd, Flag, Value);
    });
}

// Count serves both as the frame's value and as the operation's argument. The timeout goes to the
// operation alone.
extern "C" QXAPI QX_Reply QXInkDetectionReadBytes(SHORT hConnect, BYTE *Buffer, int32_t Count, int32_t Timeout) {
    return QxFrame("QXInkDetectionReadBytes", Count, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::inkDetectionReadBytes, Buffer, Count, Timeout);
    });
}

extern "C" QXAPI QX_Reply QXInkDetectionSendCmd(SHORT hConnect, const BYTE *Bytes, int32_t Count) {
    return QxFrame("QXInkDetectionSendCmd", Count, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::inkDetectionSendCmd, Bytes, Count);
    });
}

// The frame gets Target, not Step, unlike QXUltrasonicCalibration, which hands it the step.
extern "C" QXAPI QX_Reply QXInkDetectorCalibration(SHORT hConnect, int32_t Step, int32_t Target, LPSTR Message) {
    return QxFrame("QXInkDetectorCalibration", Target, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::inkDetectorCalibration, Step, Target, Message);
    });
}

// Besides running the operation, this changes a process-wide setting that the ultraviolet image
// builders read.
extern "C" QXAPI QX_Reply QXModifyPWMUltraViolet(SHORT hConnect, HWND hWnd, int32_t Value, int32_t Contrast,
                                                 int32_t Extra) {
    return QxFrame("QXModifyPWMUltraViolet", Value, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        // Set before the operation and not put back: the new contrast stays in force even when the
        // model has no such operation or the driver reports an error.
        UVHighContrast = Contrast;
        // netIndex comes from the frame's call record, not from the host, and has to stay the
        // first argument.
        return QxServiceCall(c, &QxServiceOps::modifyPWMUltraViolet, c.netIndex, hWnd, Value, Contrast, Extra);
    });
}

extern "C" QXAPI QX_Reply QXMoveMotor(SHORT hConnect, int32_t Direction, int32_t Steps, int32_t Wait) {
    // Reduced to its low 8 bits for the frame and the operation alike, so -1 arrives as 255.
    const auto direction = static_cast<uint8_t>(Direction);
    return QxFrame("QXMoveMotor", direction, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::moveMotor, direction, Steps, Wait);
    });
}

extern "C" QXAPI QX_Reply QXPhotosCalibrationEx(SHORT hConnect, HWND hWnd, int32_t Type, int32_t Extra) {
    // Keeps the low 16 bits as a signed number: 65537 becomes 1, and small negative values
    // survive.
    const auto type = static_cast<int16_t>(Type);
    return QxFrame("QXPhotosCalibrationEx", type, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::photosCalibration, hWnd, type, Extra);
    });
}

// Short form of QXPhotosCalibrationEx with Extra fixed at 0. It writes just an entry line under
// its own name; the frame and the narrowing of Type belong to the longer call.
extern "C" QXAPI QX_Reply QXPhotosCalibration(SHORT hConnect, HWND hWnd, int32_t Type) {
    TraceWrite("QXPhotosCalibration", 0, QX_TRACE_ENTRY);
    return QXPhotosCalibrationEx(hConnect, hWnd, Type, 0);
}

extern "C" QXAPI QX_Reply QXReadAD(SHORT hConnect, BYTE *Record) {
    return QxFrame("QXReadAD", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::readAD, Record);
    });
}

extern "C" QXAPI QX_Reply QXWriteAD(SHORT hConnect, int32_t Value, const BYTE *Record) {
    // Only the low 8 bits are written: 300 becomes 44, for the frame as well as the operation.
    const auto value = static_cast<uint8_t>(Value);
    return QxFrame("QXWriteAD", value, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::writeAD, value, Record);
    });
}

// The operation takes a 16-bit room, so a Length above 65535 loses its upper bits: 70000 arrives
// as 4464. Callers have to stay within 65535 to get the room they ask for.
extern "C" QXAPI QX_Reply QXReadBytesDoubleleafing(SHORT hConnect, HWND hWnd, int32_t Selector, int32_t Length,
                                                   BYTE *Buffer) {
    return QxFrame("QXReadBytesDoubleleafing", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        // The unit's room is the length's low 16 bits: a negative room is
        // none, never 65535 or so.
        const auto room = static_cast<uint16_t>(Length < 0 ? 0 : Length);
        return QxServiceCall(c, &QxServiceOps::readBytesDoubleLeafing, hWnd, Selector, room, Buffer);
    });
}

// Length is a pointer handed through unchanged on both the unit and the service path; it is not
// read here.
extern "C" QXAPI QX_Reply QXReadCMC7Signal(SHORT hConnect, HWND hWnd, BYTE *Buffer, int32_t *Length) {
    return QxFrame("QXReadCMC7Signal", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxUnitOrServiceCall(c, &QxUnitOps::readCMC7Signal, &QxServiceOps::readCMC7Signal, hWnd, Buffer, Length);
    });
}

extern "C" QXAPI QX_Reply QXReadE13BSignal(SHORT hConnect, HWND hWnd, BYTE *Buffer, int32_t *Length) {
    // Length is read here for the frame's value, before any model code runs, so a null pointer has
    // to be caught first and counts as 0. The operation still receives the pointer itself.
    return QxFrame("QXReadE13BSignal", Length != nullptr ? *Length : 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxUnitOrServiceCall(c, &QxUnitOps::readE13BSignal, &QxServiceOps::readE13BSignal, hWnd, Buffer, Length);
    });
}

extern "C" QXAPI QX_Reply QXReadCodelineWhitOCR(SHORT hConnect, HWND hWnd, LPSTR Codeline, SHORT *Length,
                                                LPSTR CodelineOCR, SHORT *LengthOCR) {
    // The frame runs under the name QXReadCodeline, so that is the name to look for when following
    // this call.
    return QxFrame("QXReadCodeline", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::readCodelineWhitOCR, hWnd, Codeline, Length, CodelineOCR, LengthOCR);
    });
}

extern "C" QXAPI QX_Reply QXReadFeederMotorAD(SHORT hConnect, HWND hWnd, int32_t *Value) {
    return QxFrame("QXReadFeederMotorAD", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::readFeederMotorAD, hWnd, Value);
    });
}

// Image is passed on for the operation to fill; nothing is stored in it here when the model lacks
// the operation.
extern "C" QXAPI QX_Reply QXReadImageOCR(SHORT hConnect, HWND hWnd, HANDLE *Image) {
    return QxFrame("QXReadImageOCR", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::readImageOCR, hWnd, Image);
    });
}

extern "C" QXAPI QX_Reply QXReadPhotosValue(SHORT hConnect, HWND hWnd, BYTE *Values1, BYTE *Values2) {
    return QxFrame("QXReadPhotosValue", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::readPhotosValue, hWnd, Values1, Values2);
    });
}

extern "C" QXAPI QX_Reply QXReadScannerData(SHORT hConnect, int32_t Side, SHORT Table, SHORT Copy, int32_t Size,
                                            void *Output) {
    // The operation takes a plain char, while the frame gets the same byte unsigned. For a letter
    // such as 'F' both are 70; a byte of 200 is -56 where char is signed.
    const auto side = static_cast<char>(Side);
    return QxFrame("QXReadScannerData", static_cast<uint8_t>(Side), hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::readScannerData, side, Table, Copy, Size, Output);
    });
}

// Type is already a byte in the signature, so it needs no narrowing of its own.
extern "C" QXAPI QX_Reply QXReadTimeSampleMICR(SHORT hConnect, HWND hWnd, BYTE Type, BYTE *Buffer, int32_t Length) {
    return QxFrame("QXReadTimeSampleMICR", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::readTimeSampleMICR, hWnd, Type, Buffer, Length);
    });
}

extern "C" QXAPI QX_Reply QXReadTrimmerMICR(SHORT hConnect, HWND hWnd, BYTE Type, BYTE *Buffer, int32_t Length) {
    return QxFrame("QXReadTrimmerMICR", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::readTrimmerMICR, hWnd, Type, Buffer, Length);
    });
}

// Raw read from the unit: Count is the frame's value, and Buffer needs room for the number of
// bytes asked for.
extern "C" QXAPI QX_Reply QXReceiveBytes(SHORT hConnect, BYTE *Buffer, int32_t Count, int32_t Timeout) {
    return QxFrame("QXReceiveBytes", Count, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::receiveBytes, Buffer, Count, Timeout);
    });
}

extern "C" QXAPI QX_Reply QXSendBytes(SHORT hConnect, const BYTE *Bytes, int32_t Count) {
    return QxFrame("QXSendBytes", Count, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::sendBytes, Bytes, Count);
    });
}

// Ignored holds its place in the exported signature and is not handed on. The four image pointers
// must stay in the order front, back, front 2, back 2, since all have the same type and a swap
// would compile.
extern "C" QXAPI QX_Reply QXReloadImage(SHORT hConnect, HWND hWnd, SHORT ClearBlack, CHAR Side, int32_t Bank,
                                        int32_t Length, void *Ignored, HANDLE *FrontImage, HANDLE *BackImage,
                                        HANDLE *FrontImage2, HANDLE *BackImage2) {
    (void)Ignored;
    return QxFrame("QXReloadImage", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::reloadImage, hWnd, ClearBlack, Side, Bank, Length, FrontImage, BackImage, FrontImage2, BackImage2);
    });
}

// Uses the scannerCalibration entry of the service table; there is no separate entry for the old
// form.
extern "C" QXAPI QX_Reply QXScannerCalibrationOld(SHORT hConnect, HWND hWnd, SHORT Type) {
    return QxFrame("QXScannerCalibrationOld", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::scannerCalibration, hWnd, Type);
    });
}

extern "C" QXAPI QX_Reply QXSetDiagnosticMode(SHORT hConnect, SHORT Mode, int32_t Value) {
    return QxFrame("QXSetDiagnosticMode", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::setDiagnosticMode, Mode, Value);
    });
}

extern "C" QXAPI QX_Reply QXSetInImageCalibration(SHORT hConnect, int32_t Value) {
    return QxFrame("QXSetInImageCalibration", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::setInImageCalibration, Value);
    });
}

// Counterpart of QXGetPWMValues, with the data before the length; there the length comes first.
extern "C" QXAPI QX_Reply QXSetPWMValues(SHORT hConnect, BYTE Selector, const BYTE *Data, int32_t Length) {
    return QxFrame("QXSetPWMValues", Selector, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::setPWMValues, Selector, Data, Length);
    });
}

extern "C" QXAPI QX_Reply QXSetScannerLight(SHORT hConnect, HWND hWnd, SHORT Value) {
    return QxFrame("QXSetScannerLight", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::setScannerLight, hWnd, Value);
    });
}

extern "C" QXAPI QX_Reply QXSetSerialNumber(SHORT hConnect, HWND hWnd, const char *Serial, int32_t AccessCode) {
    // The access code is cut to 16 bits before either path is chosen, so the unit and the service
    // operation get the same value: 70000 becomes 4464.
    const auto code = static_cast<int16_t>(AccessCode);
    return QxFrame("QXSetSerialNumber", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxUnitOrServiceCall(c, &QxUnitOps::setSerialNumber, &QxServiceOps::setSerialNumber, hWnd, Serial, code);
    });
}

extern "C" QXAPI QX_Reply QXSetTimeSampleMICR(SHORT hConnect, HWND hWnd, BYTE Type, int32_t Value) {
    return QxFrame("QXSetTimeSampleMICR", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::setTimeSampleMICR, hWnd, Type, Value);
    });
}

// Type is a SHORT here but a BYTE in QXReadTrimmerMICR; the cast in QxServiceCall brings it to the
// operation's own type.
extern "C" QXAPI QX_Reply QXSetTrimmerMICR(SHORT hConnect, HWND hWnd, SHORT Type, int32_t Value) {
    return QxFrame("QXSetTrimmerMICR", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::setTrimmerMICR, hWnd, Type, Value);
    });
}

extern "C" QXAPI QX_Reply QXTestCinghia(SHORT hConnect, HWND hWnd, BYTE *Buffer, int32_t *Length) {
    return QxFrame("QXTestCinghia", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::testCinghia, hWnd, Buffer, Length);
    });
}

// Hands over a single record where QXTestCinghia passes a window, a buffer and a length, and uses
// its own operation.
extern "C" QXAPI QX_Reply QXTestCinghiaEx(SHORT hConnect, void *Ignored, void *Record) {
    (void)Ignored;
    return QxFrame("QXTestCinghiaEx", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::testCinghiaEx, Record);
    });
}

// The second argument is dropped; Value is both the frame's value and the operation's first
// argument.
extern "C" QXAPI QX_Reply QXTestElectromagnet2(SHORT hConnect, int32_t Ignored, int32_t Value, int32_t Extra) {
    (void)Ignored;
    return QxFrame("QXTestElectromagnet2", Value, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::testElectromagnet, Value, Extra);
    });
}

// Short form with Extra fixed at 0. The second argument is passed along only to fill the longer
// call's signature, where it has no effect.
extern "C" QXAPI QX_Reply QXTestElectromagnet(SHORT hConnect, int32_t A, int32_t Value) {
    TraceWrite("QXTestElectromagnet", Value, QX_TRACE_ENTRY);
    return QXTestElectromagnet2(hConnect, A, Value, 0);
}

// Also the way QXMoveMotorFeeder reaches the unit, so a change to the order of V1 to V3 affects
// both exports.
extern "C" QXAPI QX_Reply QXTestMotor(SHORT hConnect, int32_t V1, int32_t V2, int32_t V3) {
    return QxFrame("QXTestMotor", V1, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::testMotor, V1, V2, V3);
    });
}

extern "C" QXAPI QX_Reply QXMoveMotorFeeder(SHORT hConnect, int32_t Ignored, int32_t Value) {
    (void)Ignored;
    TraceWrite("QXMoveMotorFeeder", 0, QX_TRACE_ENTRY);
    // Value takes the second place, with 0 before and after it: a Value of 50 runs testMotor with
    // 0, 50, 0. The frame's value is V1 and therefore 0 here.
    return QXTestMotor(hConnect, 0, Value, 0);
}

// Step picks the frame's value and leads the arguments. DocName is read-only input, while Message
// is a writable buffer of the host whose size is not passed, so the host has to provide enough
// room.
extern "C" QXAPI QX_Reply QXUltrasonicCalibration(SHORT hConnect, int32_t Step, const char *DocName, LPSTR Message) {
    return QxFrame("QXUltrasonicCalibration", Step, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::ultrasonicCalibration, Step, DocName, Message);
    });
}

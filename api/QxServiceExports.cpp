// Diagnostics and calibration of a connected unit: one driver operation per
// model, in the driver's own argument order.
#include <cstdint>

#include "QxApi.h"
#include "QxServiceCalls.h"
#include "services/QxTrace.h"

// The ultraviolet image builders read it.
extern int UVHighContrast;

namespace {

constexpr char kSync = 'S';

}  // namespace

extern "C" QXAPI QX_Reply MIDELPinchRoller(SHORT hConnect, SHORT Action) {
    return QxFrame("MIDELPinchRoller", Action, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (c.model == 31)
            return QX_CALL(Qx31DriverOps, PinchRoller, Action, 0);
        return QxNoOperation(c.model);
    });
}

extern "C" QXAPI QX_Reply DVK_F1(SHORT hConnect, int32_t Value, int32_t *Result) {
    return QxFrame("DVK_F1", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 121:
            return QX_EMB(121, SetConfiguration, Value, Result);
        case 130:
            return QX_CALL(Qx120DriverOps, IpSetConfiguration, Value, Result);
        case 999:
            // The single-pass client's replies are API replies already.
            return QX_NET(SetConfiguration, Value, Result);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXBuilderSetting(SHORT hConnect, HWND hWnd, void *Setting) {
    return QxFrame("QXBuilderSetting", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (auto builderSetting = QxOpOf(c, &QxUnitOps::builderSetting))
            return QxDriverAnswer(QxCallUnitOp(builderSetting, hWnd, Setting));
        if (c.model == 130)
            return QX_CALL(Qx120DriverOps, IpBuilderSetting, hWnd, Setting);
        return QxNoOperation(c.model);
    });
}

extern "C" QXAPI QX_Reply QXCalibrationMICR(SHORT hConnect, HWND hWnd, BYTE *Buffer, int32_t Length) {
    return QxFrame("QXCalibrationMICR", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 120:
            return QX_CALL(Qx120DriverOps, CalibrationMICR, hWnd, Buffer, Length);
        case 121:
        case 600:
            return QX_EMB(static_cast<int16_t>(c.model), CalibrationMICR, hWnd, Buffer,
                          static_cast<int16_t>(Length));
        case 130:
            return QX_CALL(Qx120DriverOps, IpCalibrationMICR, hWnd, Buffer, Length);
        case 602:
            return QX_CALL(Qx6xxDriverOps, CalibrationMICR, hWnd, Buffer, Length);
        case 901:
            return QX_CALL(Qx900DriverOps, CalibrationMICR, hWnd, Buffer, Length);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXDumpPeripheralMemory(SHORT hConnect, HWND hWnd, BYTE *Buffer, int32_t V1, int32_t V2,
                                                 int32_t V3) {
    return QxFrame("QXDumpPeripheralMemory", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 120:
            return QX_CALL(Qx120DriverOps, DumpPeripheralMemory, hWnd, Buffer, V1, V2);
        case 130:
            return QX_CALL(Qx120DriverOps, IpDumpPeripheralMemory, hWnd, Buffer, V1, V2);
        case 170:
            return QX_CALL(Qx170DriverOps, DumpPeripheralMemory, hWnd, Buffer, V1, V2, V3);
        case 602:
            return QX_CALL(Qx6xxDriverOps, DumpPeripheralMemory, hWnd, Buffer, V1, V3);
        case 901:
            return QX_CALL(Qx900DriverOps, DumpPeripheralMemory, hWnd, Buffer, V1, V2);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXGetPWMValues(SHORT hConnect, int32_t Selector, int32_t Parameter, int32_t Length,
                                         BYTE *Buffer) {
    const auto selector = static_cast<uint8_t>(Selector);
    return QxFrame("QXGetPWMValues", selector, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QX_CALL(Qx31DriverOps, GetPWMValues, selector, Parameter, Length, Buffer);
        case 170:
            return QX_CALL(Qx170DriverOps, GetPWMValues, selector, Parameter, Length, Buffer);
        case 602:
            return QX_CALL(Qx6xxDriverOps, GetPWMValues, selector, Parameter, Length, Buffer);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXImageCalibration(SHORT hConnect, HWND hWnd, SHORT Flag, SHORT *Value) {
    return QxFrame("QXImageCalibration", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (auto imageCalibration = QxOpOf(c, &QxUnitOps::imageCalibration))
            return QxDriverAnswer(QxCallUnitOp(imageCalibration, hWnd, Flag, Value));
        switch (c.model) {
        case 130:
            return QX_CALL(Qx120DriverOps, IpImageCalibration, hWnd, Flag, Value);
        case 901:
            // The QX900 takes the value itself; a missing one is not sent.
            if (Value == nullptr)
                return QxFinalReply(-1000);
            return QX_CALL(Qx900DriverOps, ImageCalibration, hWnd, *Value);
        case 999:
            return QX_NET(ImageCalibration, Flag, Value);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXInkDetectionReadBytes(SHORT hConnect, BYTE *Buffer, int32_t Count, int32_t Timeout) {
    return QxFrame("QXInkDetectionReadBytes", Count, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QX_CALL(Qx31DriverOps, GhostReactorReadValue, Buffer, static_cast<int16_t>(Count), Timeout);
        case 120:
            return QX_CALL(Qx120DriverOps, GhostReactorReadValue, Buffer, static_cast<int16_t>(Count), Timeout);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXInkDetectionSendCmd(SHORT hConnect, const BYTE *Bytes, int32_t Count) {
    return QxFrame("QXInkDetectionSendCmd", Count, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QX_CALL(Qx31DriverOps, GhostReactorSendCmd, Bytes, Count, 0);
        case 120:
            return QX_CALL(Qx120DriverOps, GhostReactorSendCmd, Bytes, Count, 0);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXInkDetectorCalibration(SHORT hConnect, int32_t Step, int32_t Target, LPSTR Message) {
    return QxFrame("QXInkDetectorCalibration", Target, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QX_CALL(Qx31DriverOps, InkDetectorCalibration, Step, Target, Message);
        case 120:
            return QX_CALL(Qx120DriverOps, InkDetectorCalibration, Step, Target, Message);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXModifyPWMUltraViolet(SHORT hConnect, HWND hWnd, int32_t Value, int32_t Contrast,
                                                 int32_t Extra) {
    return QxFrame("QXModifyPWMUltraViolet", Value, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        UVHighContrast = Contrast;
        switch (c.model) {
        case 170:
            return QX_CALL(Qx170DriverOps, ModifyPWMUltraViolet, hWnd, Value, Contrast, Extra);
        case 602:
            return QX_CALL(Qx6xxDriverOps, ModifyPWMUltraViolet, hWnd, Value, Contrast, Extra);
        case 999:
            return QX_NET(SetPWMContrastUV, c.netIndex, Value, Contrast);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXMoveMotor(SHORT hConnect, int32_t Direction, int32_t Steps, int32_t Wait) {
    const auto direction = static_cast<uint8_t>(Direction);
    return QxFrame("QXMoveMotor", direction, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (c.model == 31)
            return QX_CALL(Qx31DriverOps, MoveMotor, direction, static_cast<int16_t>(Steps),
                           static_cast<int16_t>(Wait), 0);
        return QxNoOperation(c.model);
    });
}

extern "C" QXAPI QX_Reply QXPhotosCalibrationEx(SHORT hConnect, HWND hWnd, int32_t Type, int32_t Extra) {
    const auto type = static_cast<int16_t>(Type);
    return QxFrame("QXPhotosCalibrationEx", type, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QX_CALL(Qx31DriverOps, PhotosCalibration, hWnd, type);
        case 120:
            return QX_CALL(Qx120DriverOps, PhotosCalibration, type, Extra, 0);
        case 121:
            return QX_EMB(121, PhotosCalibration, hWnd, type);
        case 130:
            return QX_CALL(Qx120DriverOps, IpPhotosCalibration, hWnd, type);
        case 170:
            return QX_CALL(Qx170DriverOps, PhotosCalibration, hWnd, type, Extra);
        case 602:
            return QX_CALL(Qx6xxDriverOps, PhotoCalibration, hWnd, type);
        case 999:
            return QX_NET(PhotosCalibration, hWnd, type);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXPhotosCalibration(SHORT hConnect, HWND hWnd, int32_t Type) {
    TraceWrite("QXPhotosCalibration", 0, QX_TRACE_ENTRY);
    return QXPhotosCalibrationEx(hConnect, hWnd, Type, 0);
}

extern "C" QXAPI QX_Reply QXReadAD(SHORT hConnect, BYTE *Record) {
    return QxFrame("QXReadAD", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (c.model == 31)
            return QX_CALL(Qx31DriverOps, ReadAD, Record);
        return QxNoOperation(c.model);
    });
}

extern "C" QXAPI QX_Reply QXWriteAD(SHORT hConnect, int32_t Value, const BYTE *Record) {
    const auto value = static_cast<uint8_t>(Value);
    return QxFrame("QXWriteAD", value, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (c.model == 31)
            return QX_CALL(Qx31DriverOps, WriteAD, value, Record);
        return QxNoOperation(c.model);
    });
}

extern "C" QXAPI QX_Reply QXReadBytesDoubleleafing(SHORT hConnect, HWND hWnd, int32_t Selector, int32_t Length,
                                                   BYTE *Buffer) {
    return QxFrame("QXReadBytesDoubleleafing", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        // The unit's room is the length's low 16 bits: a negative room is
        // none, never 65535 or so.
        const auto room = static_cast<uint16_t>(Length < 0 ? 0 : Length);
        if (c.model == 170)
            return QX_CALL(Qx170DriverOps, ReadBytesDoubleLeafing, hWnd, static_cast<int16_t>(Selector), room,
                           Buffer);
        return QxNoOperation(c.model);
    });
}

extern "C" QXAPI QX_Reply QXReadCMC7Signal(SHORT hConnect, HWND hWnd, BYTE *Buffer, int32_t *Length) {
    return QxFrame("QXReadCMC7Signal", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (auto read = QxOpOf(c, &QxUnitOps::readCMC7Signal))
            return QxDriverAnswer(QxCallUnitOp(read, hWnd, Buffer, Length));
        switch (c.model) {
        case 130:
            return QX_CALL(Qx120DriverOps, IpReadCMC7Signal, hWnd, Buffer, Length);
        case 999:
            return QX_NET(ReadCMC7Signal, hWnd, Buffer, Length);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXReadE13BSignal(SHORT hConnect, HWND hWnd, BYTE *Buffer, int32_t *Length) {
    return QxFrame("QXReadE13BSignal", Length != nullptr ? *Length : 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (auto read = QxOpOf(c, &QxUnitOps::readE13BSignal))
            return QxDriverAnswer(QxCallUnitOp(read, hWnd, Buffer, Length));
        switch (c.model) {
        case 130:
            return QX_CALL(Qx120DriverOps, IpReadE13BSignal, hWnd, Buffer, Length);
        case 999:
            return QX_NET(ReadE13BSignal, hWnd, Buffer, Length);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXReadCodelineWhitOCR(SHORT hConnect, HWND hWnd, LPSTR Codeline, SHORT *Length,
                                                LPSTR CodelineOCR, SHORT *LengthOCR) {
    return QxFrame("QXReadCodeline", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QX_CALL(Qx31DriverOps, ReadCodelineWhitOCR, hWnd, Codeline, Length, CodelineOCR, LengthOCR);
        case 120:
            return QX_CALL(Qx120DriverOps, ReadCodelineWhitOCR, hWnd, kSync, Codeline, Length, CodelineOCR,
                           LengthOCR);
        case 170:
            return QX_CALL(Qx170DriverOps, ReadCodelineWhitOCR, hWnd, Codeline, Length, CodelineOCR, LengthOCR);
        case 602:
            return QX_CALL(Qx6xxDriverOps, ReadCodelineWhitOCR, hWnd, kSync, Codeline, Length, CodelineOCR,
                           LengthOCR);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXReadFeederMotorAD(SHORT hConnect, HWND hWnd, int32_t *Value) {
    return QxFrame("QXReadFeederMotorAD", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (c.model == 170)
            return QX_CALL(Qx170DriverOps, ReadFeederMotorAD, hWnd, Value);
        return QxNoOperation(c.model);
    });
}

extern "C" QXAPI QX_Reply QXReadImageOCR(SHORT hConnect, HWND hWnd, HANDLE *Image) {
    return QxFrame("QXReadImageOCR", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 170:
            return QX_CALL(Qx170DriverOps, ReadImageOCR, hWnd, Image);
        case 602:
            return QX_CALL(Qx6xxDriverOps, ReadImageOCR, hWnd, Image);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXReadPhotosValue(SHORT hConnect, HWND hWnd, BYTE *Values1, BYTE *Values2) {
    return QxFrame("QXReadPhotosValue", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QX_CALL(Qx31DriverOps, ReadPhotosValue, hWnd, Values1, Values2);
        case 170:
            return QX_CALL(Qx170DriverOps, ReadPhotosValue, hWnd, Values1, Values2);
        case 602:
            return QX_CALL(Qx6xxDriverOps, ReadPhotosValue, hWnd, Values1, Values2);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXReadScannerData(SHORT hConnect, int32_t Side, SHORT Table, SHORT Copy, int32_t Size,
                                            void *Output) {
    const auto side = static_cast<char>(Side);
    return QxFrame("QXReadScannerData", static_cast<uint8_t>(Side), hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QX_CALL(Qx31DriverOps, ReadScannerData, side, Table, Copy, Size, Output);
        case 170:
            return QX_CALL(Qx170DriverOps, ReadScannerData, side, Table, Copy, Size, Output);
        case 602:
            return QX_CALL(Qx6xxDriverOps, ReadScannerData, side, Table, Copy, Size, Output);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXReadTimeSampleMICR(SHORT hConnect, HWND hWnd, BYTE Type, BYTE *Buffer, int32_t Length) {
    return QxFrame("QXReadTimeSampleMICR", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QX_CALL(Qx31DriverOps, ReadTimeSampleMICR, hWnd, Type, Buffer, Length);
        case 120:
            return QX_CALL(Qx120DriverOps, ReadTimeSampleMICR, hWnd, Type, Buffer, Length);
        case 121:
            return QX_EMB(121, ReadTimeSampleMICR, hWnd, Type, Buffer, static_cast<int16_t>(Length));
        case 130:
            return QX_CALL(Qx120DriverOps, IpReadTimeSampleMICR, hWnd, Type, Buffer, Length);
        case 170:
            return QX_CALL(Qx170DriverOps, ReadTimeSampleMICR, hWnd, Type, Buffer, Length);
        case 602:
            return QX_CALL(Qx6xxDriverOps, ReadTimeSampleMICR, hWnd, Type, Buffer, Length);
        case 999:
            return QX_NET(ReadTimeSampleMICR, Type, Buffer, Length);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXReadTrimmerMICR(SHORT hConnect, HWND hWnd, BYTE Type, BYTE *Buffer, int32_t Length) {
    return QxFrame("QXReadTrimmerMICR", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QX_CALL(Qx31DriverOps, ReadTrimmerMICR, hWnd, Type, Buffer, Length);
        case 120:
            return QX_CALL(Qx120DriverOps, ReadTrimmerMICR, hWnd, Buffer, Length);
        case 121:
            return QX_EMB(121, ReadTrimmerMICR, hWnd, Buffer, static_cast<int16_t>(Length));
        case 130:
            return QX_CALL(Qx120DriverOps, IpReadTrimmerMICR, hWnd, Buffer, Length);
        case 170:
            return QX_CALL(Qx170DriverOps, ReadTrimmerMICR, hWnd, Type, Buffer, Length);
        case 602:
            return QX_CALL(Qx6xxDriverOps, ReadTrimmerMICR, hWnd, Type, Buffer, Length);
        case 999:
            return QX_NET(ReadTrimmerMICR, Type, Buffer, Length);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXReceiveBytes(SHORT hConnect, BYTE *Buffer, int32_t Count, int32_t Timeout) {
    return QxFrame("QXReceiveBytes", Count, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (c.model == 31)
            return QX_CALL(Qx31DriverOps, UltrasonicReceiveBytes, Buffer, static_cast<int16_t>(Count), Timeout, 0);
        return QxNoOperation(c.model);
    });
}

extern "C" QXAPI QX_Reply QXSendBytes(SHORT hConnect, const BYTE *Bytes, int32_t Count) {
    return QxFrame("QXSendBytes", Count, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (c.model == 31)
            return QX_CALL(Qx31DriverOps, UltrasonicSendBytes, Bytes, Count, 0);
        return QxNoOperation(c.model);
    });
}

extern "C" QXAPI QX_Reply QXReloadImage(SHORT hConnect, HWND hWnd, SHORT ClearBlack, CHAR Side, int32_t Bank,
                                        int32_t Length, void *Ignored, HANDLE *FrontImage, HANDLE *BackImage,
                                        HANDLE *FrontImage2, HANDLE *BackImage2) {
    (void)Ignored;
    return QxFrame("QXReloadImage", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 130:
            return QX_CALL(Qx120DriverOps, IpReloadImage, hWnd, ClearBlack, Side, Bank, FrontImage, BackImage,
                           FrontImage2, BackImage2);
        case 170:
            return QX_CALL(Qx170DriverOps, ReloadImage, hWnd, Side, Bank, Length, FrontImage, BackImage,
                           FrontImage2, BackImage2);
        case 602:
            // The QX6xx answers this one in API terms.
            return QxFinalReply(QxCallDriver<Qx6xxDriverOps>(&Qx6xxDriverOps::ReloadImage, hWnd, Side, Bank, Length,
                                                             FrontImage, BackImage, FrontImage2, BackImage2));
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXScannerCalibrationOld(SHORT hConnect, HWND hWnd, SHORT Type) {
    return QxFrame("QXScannerCalibrationOld", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QX_CALL(Qx31DriverOps, ScannerCalibration, hWnd, Type);
        case 120:
            return QX_CALL(Qx120DriverOps, ScannerCalibration, hWnd, Type);
        case 121:
            return QX_EMB(121, ScannerCalibration, hWnd, Type);
        case 130:
            return QX_CALL(Qx120DriverOps, IpScannerCalibration, hWnd, Type);
        case 170:
            return QX_CALL(Qx170DriverOps, ScannerCalibration, hWnd, Type);
        case 602:
            return QX_CALL(Qx6xxDriverOps, ScannerCalibration, Type);
        case 901:
            return QX_CALL(Qx900DriverOps, ScannerCalibration, hWnd, Type);
        case 999:
            return QX_NET(ScannerCalibration, hWnd, Type);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXSetDiagnosticMode(SHORT hConnect, SHORT Mode, int32_t Value) {
    return QxFrame("QXSetDiagnosticMode", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 120:
            return QX_CALL(Qx120DriverOps, SetDiagnosticMode, Mode, Value);
        case 121:
            return QX_EMB(121, SetDiagnosticMode, Mode, Value);
        case 130:
            return QX_CALL(Qx120DriverOps, IpSetDiagnosticMode, Mode, Value);
        case 170:
            return QX_CALL(Qx170DriverOps, SetDiagnosticMode, Mode, Value);
        case 999:
            return QX_NET(SetDiagnosticMode, Value);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXSetInImageCalibration(SHORT hConnect, int32_t Value) {
    return QxFrame("QXSetInImageCalibration", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 120:
            return QX_CALL(Qx120DriverOps, SetInImageCalibration, Value);
        case 121:
            return QX_EMB(121, SetInImageCalibration, Value);
        case 130:
            return QxFinalReply(QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::IpSetInImageCalibration, Value));
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXSetPWMValues(SHORT hConnect, BYTE Selector, const BYTE *Data, int32_t Length) {
    return QxFrame("QXSetPWMValues", Selector, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 170:
            // The length's low 16 bits: a negative one sends none.
            return QX_CALL(Qx170DriverOps, SetPWMValues, Selector, Data,
                           static_cast<uint16_t>(Length < 0 ? 0 : Length));
        case 602:
            return QxFinalReply(-1000);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXSetScannerLight(SHORT hConnect, HWND hWnd, SHORT Value) {
    return QxFrame("QXSetScannerLight", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 120:
            return QX_CALL(Qx120DriverOps, SetScannerLight, hWnd, Value);
        case 170:
            return QX_CALL(Qx170DriverOps, SetScannerLight, hWnd, Value);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXSetSerialNumber(SHORT hConnect, HWND hWnd, const char *Serial, int32_t AccessCode) {
    const auto code = static_cast<int16_t>(AccessCode);
    return QxFrame("QXSetSerialNumber", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (auto setSerial = QxOpOf(c, &QxUnitOps::setSerialNumber))
            return QxDriverAnswer(QxCallUnitOp(setSerial, hWnd, Serial, code));
        switch (c.model) {
        case 130:
            return QX_CALL(Qx120DriverOps, IpSetSerialNumber, hWnd, Serial, code);
        case 999:
            return QX_NET(SetSerialNumber, Serial, code);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXSetTimeSampleMICR(SHORT hConnect, HWND hWnd, BYTE Type, int32_t Value) {
    return QxFrame("QXSetTimeSampleMICR", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QX_CALL(Qx31DriverOps, SetTimeSampleMICR, hWnd, static_cast<int16_t>(Value), Type);
        case 120:
            return QX_CALL(Qx120DriverOps, SetTimeSampleMICR, hWnd, Type, Value);
        case 121:
            return QX_EMB(121, SetTimeSampleMICR, hWnd, Type, static_cast<int16_t>(Value));
        case 130:
            return QX_CALL(Qx120DriverOps, IpSetTimeSampleMICR, hWnd, Type, Value);
        case 170:
            return QX_CALL(Qx170DriverOps, SetTimeSampleMICR, hWnd, Type, Value);
        case 602:
            return QX_CALL(Qx6xxDriverOps, SetTimeSampleMICR, hWnd, Type, Value);
        case 999:
            return QX_NET(SetTimeSampleMICR, Type, Value);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXSetTrimmerMICR(SHORT hConnect, HWND hWnd, SHORT Type, int32_t Value) {
    return QxFrame("QXSetTrimmerMICR", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QX_CALL(Qx31DriverOps, SetTrimmerMICR, hWnd, static_cast<int16_t>(Value), Type);
        case 120:
            return QX_CALL(Qx120DriverOps, SetTrimmerMICR, hWnd, Value);
        case 121:
            return QX_EMB(121, SetTrimmerMICR, hWnd, static_cast<int16_t>(Value));
        case 130:
            return QX_CALL(Qx120DriverOps, IpSetTrimmerMICR, hWnd, Value);
        case 170:
            return QX_CALL(Qx170DriverOps, SetTrimmerMICR, hWnd, Type, Value);
        case 602:
            return QX_CALL(Qx6xxDriverOps, SetTrimmerMICR, hWnd, Value, Type);
        case 901:
            return QX_CALL(Qx900DriverOps, SetTrimmerMICR, hWnd, Value, Type);
        case 999:
            return QX_NET(SetTrimmerMICR, Type, Value);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXTestCinghia(SHORT hConnect, HWND hWnd, BYTE *Buffer, int32_t *Length) {
    return QxFrame("QXTestCinghia", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QX_CALL(Qx31DriverOps, TestCinghia, hWnd, Buffer, Length);
        case 120:
            return QX_CALL(Qx120DriverOps, TestCinghia, hWnd, Buffer, Length);
        case 170:
            return QX_CALL(Qx170DriverOps, TestCinghia, nullptr, Buffer, Length);
        case 602:
            return QX_CALL(Qx6xxDriverOps, TestCinghia, hWnd, Buffer, Length);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXTestCinghiaEx(SHORT hConnect, void *Ignored, void *Record) {
    (void)Ignored;
    return QxFrame("QXTestCinghiaEx", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QX_CALL(Qx31DriverOps, TestCinghiaEx, Record, nullptr, nullptr);
        case 170:
            return QX_CALL(Qx170DriverOps, TestCinghia, Record, nullptr, nullptr);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXTestElectromagnet2(SHORT hConnect, int32_t Ignored, int32_t Value, int32_t Extra) {
    (void)Ignored;
    return QxFrame("QXTestElectromagnet2", Value, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 170:
            return QX_CALL(Qx170DriverOps, TestElectromagnet, Value);
        case 602:
            return QX_CALL(Qx6xxDriverOps, TestElectromagnet, Value, Extra);
        default:
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXTestElectromagnet(SHORT hConnect, int32_t A, int32_t Value) {
    TraceWrite("QXTestElectromagnet", Value, QX_TRACE_ENTRY);
    return QXTestElectromagnet2(hConnect, A, Value, 0);
}

extern "C" QXAPI QX_Reply QXTestMotor(SHORT hConnect, int32_t V1, int32_t V2, int32_t V3) {
    return QxFrame("QXTestMotor", V1, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (c.model == 170)
            return QX_CALL(Qx170DriverOps, TestMotors, V1, V2, V3);
        return QxNoOperation(c.model);
    });
}

extern "C" QXAPI QX_Reply QXMoveMotorFeeder(SHORT hConnect, int32_t Ignored, int32_t Value) {
    (void)Ignored;
    TraceWrite("QXMoveMotorFeeder", 0, QX_TRACE_ENTRY);
    return QXTestMotor(hConnect, 0, Value, 0);
}

extern "C" QXAPI QX_Reply QXUltrasonicCalibration(SHORT hConnect, int32_t Step, const char *DocName, LPSTR Message) {
    return QxFrame("QXUltrasonicCalibration", Step, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (c.model == 31)
            return QX_CALL(Qx31DriverOps, UltrasonicCalibration, Step, DocName, Message);
        return QxNoOperation(c.model);
    });
}

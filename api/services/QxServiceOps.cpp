// The diagnostics and calibration tables: per model, the export's arguments
// in its driver's order.
#include "services/QxServiceOps.h"

#include "QxOpsNames.h"
#include "services/QxDriverTable.h"
#include "services/QxReplyTables.h"

namespace {

using namespace qx_ops;

// An embedded library's operations, the same on each of them.
template <int16_t Model>
constexpr QxServiceOp<int32_t (*)(HWND, BYTE *, int32_t)> kEmbCalibrationMICR{
    [](auto hWnd, auto Buffer, auto Length) {
        // The host's 32-bit length is narrowed to the 16 bits sent to the library, so a length up
        // to 32767 arrives unchanged. Model, a template argument, tells QxCallEmbedded which
        // library to use; the 121 and 600 tables share this entry.
        return QxCallEmbedded(Model, &Emb::CalibrationMICR, hWnd, Buffer, static_cast<int16_t>(Length));
    }};

// The USB units' operations whose argument order is the export's.
template <class Ops>
constexpr QxServiceOp<int32_t (*)(uint8_t, int32_t, int32_t, BYTE *)> kGetPWMValues{
    // The entry is typed by a plain function pointer, so the lambda has to stay without captures
    // to convert to it. Its auto parameters take their types from that pointer type.
    // &Ops::GetPWMValues is looked up when a table instantiates the template, so a driver struct
    // needs the member only if its table names this entry.
    [](auto Selector, auto Parameter, auto Length, auto Buffer) {
        return QxCallDriver<Ops>(&Ops::GetPWMValues, Selector, Parameter, Length, Buffer);
    }};
template <class Ops>
constexpr QxServiceOp<int32_t (*)(HWND, BYTE *, BYTE *)> kReadPhotosValue{[](auto hWnd, auto V1, auto V2) {
    // The result and both buffers go through untouched; the QX31, QX170 and QX6xx tables share
    // this form because their drivers take the same three arguments.
    return QxCallDriver<Ops>(&Ops::ReadPhotosValue, hWnd, V1, V2);
}};
template <class Ops>
constexpr QxServiceOp<int32_t (*)(char, SHORT, SHORT, int32_t, void *)> kReadScannerData{
    [](auto Side, auto Table, auto Copy, auto Size, auto Output) {
        // This operation has no window argument, so the driver gets exactly the five values the
        // host passed, in the same order.
        return QxCallDriver<Ops>(&Ops::ReadScannerData, Side, Table, Copy, Size, Output);
    }};
template <class Ops>
constexpr QxServiceOp<int32_t (*)(HWND, BYTE, BYTE *, int32_t)> kReadTimeSampleMICR{
    // The length stays 32 bits wide here, unlike the embedded library's version in the 121 table,
    // which narrows it to 16.
    [](auto hWnd, auto Type, auto Buffer, auto Length) {
        return QxCallDriver<Ops>(&Ops::ReadTimeSampleMICR, hWnd, Type, Buffer, Length);
    }};
template <class Ops>
constexpr QxServiceOp<int32_t (*)(HWND, BYTE, BYTE *, int32_t)> kReadTrimmerMICR{
    // For drivers that want the type as well. The QX120 driver and the 121 library take no type
    // for this call, so their tables have lambdas of their own that leave it out.
    [](auto hWnd, auto Type, auto Buffer, auto Length) {
        return QxCallDriver<Ops>(&Ops::ReadTrimmerMICR, hWnd, Type, Buffer, Length);
    }};
// ApiReply is a template argument because drivers with the same argument order differ in their
// answers: the QX170 table passes false, the QX6xx table true, which marks the reply as being in
// API terms already.
template <class Ops, bool ApiReply>
constexpr QxServiceOp<int32_t (*)(HWND, SHORT, CHAR, int32_t, int32_t, HANDLE *, HANDLE *, HANDLE *, HANDLE *)>
    kReloadImage{[](auto hWnd, auto, auto Side, auto Bank, auto Length, auto Front, auto Back, auto Front2,
                    auto Back2) {
                     // The host's second argument is unnamed and not sent, as these drivers have
                     // no place for it. The four image handles keep the host's order, front and
                     // back first, then the second pair.
                     return QxCallDriver<Ops>(&Ops::ReloadImage, hWnd, Side, Bank, Length, Front, Back, Front2, Back2);
                 },
                 ApiReply};
template <class Ops>
constexpr QxServiceOp<int32_t (*)(HWND, BYTE *, int32_t *)> kTestCinghia{[](auto hWnd, auto Buffer, auto Length) {
    // Length is a pointer here and is handed on as it came, so its value is neither read nor
    // checked on the way to the driver.
    return QxCallDriver<Ops>(&Ops::TestCinghia, hWnd, Buffer, Length);
}};
template <class Ops>
constexpr QxServiceOp<int32_t (*)(HWND, SHORT)> kScannerCalibration{
    [](auto hWnd, auto Type) { return QxCallDriver<Ops>(&Ops::ScannerCalibration, hWnd, Type); }};
template <class Ops>
constexpr QxServiceOp<int32_t (*)(HWND, BYTE, int32_t)> kSetTimeSampleMICR{
    // Type goes before the value. The QX31 driver wants these two the other way round and
    // therefore does not use this template.
    [](auto hWnd, auto Type, auto Value) { return QxCallDriver<Ops>(&Ops::SetTimeSampleMICR, hWnd, Type, Value); }};
template <class Ops>
constexpr QxServiceOp<int32_t (*)(HWND, SHORT)> kSetScannerLight{
    [](auto hWnd, auto Value) { return QxCallDriver<Ops>(&Ops::SetScannerLight, hWnd, Value); }};
template <class Ops>
constexpr QxServiceOp<int32_t (*)(HWND, BYTE *, int32_t)> kCalibrationMICR{
    [](auto hWnd, auto Buffer, auto Length) { return QxCallDriver<Ops>(&Ops::CalibrationMICR, hWnd, Buffer, Length); }};
template <class Ops>
constexpr QxServiceOp<int32_t (*)(BYTE *, int32_t, int32_t)> kInkReadBytes{
    [](auto Buffer, auto Count, auto Timeout) {
        // The count is narrowed to 16 bits, so it must not exceed 32767 to arrive unchanged. The
        // timeout keeps its full 32 bits.
        return QxCallDriver<Ops>(&Ops::GhostReactorReadValue, Buffer, static_cast<int16_t>(Count), Timeout);
    }};
template <class Ops>
constexpr QxServiceOp<int32_t (*)(const BYTE *, int32_t)> kInkSendCmd{
    // The driver call has one argument more than the export; it is fixed at 0 here.
    [](auto Bytes, auto Count) { return QxCallDriver<Ops>(&Ops::GhostReactorSendCmd, Bytes, Count, 0); }};
template <class Ops>
constexpr QxServiceOp<int32_t (*)(int32_t, int32_t, LPSTR)> kInkCalibration{
    [](auto Step, auto Target, auto Message) {
        // Step and target go ahead of the message buffer, and no window is involved in this
        // export.
        return QxCallDriver<Ops>(&Ops::InkDetectorCalibration, Step, Target, Message);
    }};
template <class Ops>
constexpr QxServiceOp<int32_t (*)(int16_t, HWND, int32_t, int32_t, int32_t)> kModifyPWMUltraViolet{
    // The unnamed first argument is the network index. The slot carries it for the single-pass
    // client's table, which does send it; a USB driver has no use for it, so it is dropped.
    [](auto, auto hWnd, auto Value, auto Contrast, auto Extra) {
        return QxCallDriver<Ops>(&Ops::ModifyPWMUltraViolet, hWnd, Value, Contrast, Extra);
    }};
template <class Ops>
constexpr QxServiceOp<int32_t (*)(HWND, HANDLE *)> kReadImageOCR{
    [](auto hWnd, auto Image) { return QxCallDriver<Ops>(&Ops::ReadImageOCR, hWnd, Image); }};
template <class Ops>
constexpr QxServiceOp<int32_t (*)(HWND, LPSTR, SHORT *, LPSTR, SHORT *)> kReadCodeline{
    [](auto hWnd, auto Codeline, auto Length, auto CodelineOCR, auto LengthOCR) {
        // For the drivers that take the buffers right after the window, the QX31 and the QX170.
        // Each text buffer is followed by the pointer to its own length.
        return QxCallDriver<Ops>(&Ops::ReadCodelineWhitOCR, hWnd, Codeline, Length, CodelineOCR, LengthOCR);
    }};
template <class Ops>
constexpr QxServiceOp<int32_t (*)(HWND, LPSTR, SHORT *, LPSTR, SHORT *)> kReadCodelineSync{
    [](auto hWnd, auto Codeline, auto Length, auto CodelineOCR, auto LengthOCR) {
        // The same driver operation as in kReadCodeline, but for the QX120 and QX6xx, which expect
        // kSync between the window and the buffers. Choosing the wrong one of the two templates
        // for a driver shifts every argument after the window.
        return QxCallDriver<Ops>(&Ops::ReadCodelineWhitOCR, hWnd, kSync, Codeline, Length, CodelineOCR, LengthOCR);
    }};

// The QX31 lamp accepts 0 to 30 from hosts; its own test goes 100 either
// side of the middle.
constexpr int16_t kQx31LightMax = 30;
// Used three times in one call: subtracted from the host's value, and as the lower and upper limit
// given to the driver. Changing it therefore moves the accepted range and the offset together.
constexpr int16_t kQx31LampTestSpan = 100;
// QX31 "lamp on" blinks with these times whatever the host passed.
constexpr int16_t kQx31LedOnTime = 444;

template <int16_t Model>
constexpr QxServiceOp<int32_t (*)(HWND, void *, SHORT)> kEmbSorterCriteria{[](auto hWnd, auto Criteria, auto Count) {
    // The embedded libraries take kSync after the window; the criteria pointer and count follow as
    // the host gave them.
    return QxCallEmbedded(Model, &Emb::SetSorterCriteria, hWnd, kSync, Criteria, Count);
}};
template <class Ops>
constexpr QxServiceOp<int32_t (*)(HWND, SHORT, SHORT, SHORT)> kBeep{[](auto hWnd, auto NrBeep, auto On, auto Off) {
    // The number of beeps comes first, then the on and off times, the same order for the QX31,
    // QX170 and QX6xx.
    return QxCallDriver<Ops>(&Ops::Beep, hWnd, NrBeep, On, Off);
}};
template <class Ops>
constexpr QxServiceOp<int32_t (*)(HWND, SHORT, SHORT, SHORT)> kLed{[](auto hWnd, auto Type, auto Time1, auto Time2) {
    // Passes the host's mode number unchanged, which suits the QX170 and QX6xx. The QX31 numbers
    // its modes differently and translates them in its own table entry.
    return QxCallDriver<Ops>(&Ops::LED, hWnd, Type, Time1, Time2);
}};
template <class Ops>
constexpr QxServiceOp<int32_t (*)(int16_t, HWND, SHORT)> kSetUnitSpeed{
    // The unnamed first argument is the network index, needed only by the single-pass client's
    // version of this entry.
    [](auto, auto hWnd, auto UnitSpeed) { return QxCallDriver<Ops>(&Ops::SetUnitSpeed, hWnd, UnitSpeed); }};
template <class Ops>
constexpr QxServiceOp<int32_t (*)(BYTE *, SHORT *)> kReadCertificate{
    // Length is a pointer, so the driver can both read and write it; nothing is checked or changed
    // here.
    [](auto Certificate, auto Length) { return QxCallDriver<Ops>(&Ops::ReadCertificate, Certificate, Length); }};
template <class Ops>
constexpr QxServiceOp<int32_t (*)(const BYTE *, int32_t)> kWriteCertificate{
    // In contrast to reading, the length is passed by value, with its full 32 bits.
    [](auto Certificate, auto Length) { return QxCallDriver<Ops>(&Ops::WriteCertificate, Certificate, Length); }};
template <class Ops>
constexpr QxServiceOp<int32_t (*)(const char *)> kInkLoadCmds{
    [](auto Name) { return QxCallDriver<Ops>(&Ops::InkDetectorLoadCmds, Name); }};
template <class Ops>
constexpr QxServiceOp<int32_t (*)(BYTE *, LPSTR)> kInkStatus{
    // The status bytes go first and the text buffer second, in the order of the export.
    [](auto Status, auto Names) { return QxCallDriver<Ops>(&Ops::InkDetectorStatus, Status, Names); }};
template <class Ops>
constexpr QxServiceOp<int32_t (*)(LPSTR, LPSTR, LPSTR, LPSTR, LPSTR)> kInkVersion{
    [](auto Name, auto V1, auto V2, auto Date, auto Serial) {
        // Five separate text buffers, all owned by the caller and passed in the export's order.
        return QxCallDriver<Ops>(&Ops::InkDetectorVersion, Name, V1, V2, Date, Serial);
    }};

template <class Ops>
constexpr QxServiceOp<int32_t (*)(int16_t, HWND, int16_t, int16_t, float)> kSetBinarization{
    [](auto, auto hWnd, auto Method, auto Threshold, auto Margin) {
        // The network index is dropped, the rest keeps its order. The single-pass client picks
        // between two calls by that index and so has its own lambda.
        return QxCallDriver<Ops>(&Ops::SetBinarizationParameters, hWnd, Method, Threshold, Margin);
    }};

// The identify texts the firmware update does not read.
using FwScratch = char[6][kQxFwIdentText];

// The sharing client's history record.
constexpr int32_t kSharingHistoryBytes = 56;

// A network unit is never reserved without end.
constexpr int32_t kEndlessOnNetwork = -86;
// The cast makes the comparison unsigned, so a timeout of -1, whose bits are those of Win32's
// INFINITE, is recognised. It is the one value caught: -2 or a very long finite timeout is not
// treated as endless.
bool EndlessOnNetwork(int32_t timeout) { return static_cast<uint32_t>(timeout) == 0xFFFFFFFFu; }
// The single-pass client's "nothing to do" answer counts as success.
constexpr int32_t kSinglePassNothingToDo = -9;
// Maps -9 to 0 and returns any other reply as it is, so real errors still reach the caller.
// Reserve and release of the single-pass client both go through it.
int32_t SinglePassReply(int32_t reply) { return reply == kSinglePassNothingToDo ? 0 : reply; }

// The type comes from the table's own member through decltype, so this long signature is written
// down in one place. If the member's parameters change, the lambda has to change with it or the
// conversion fails to compile.
template <class Ops>
constexpr decltype(QxServiceOps::loadDigitalStringWithCounter) kLoadDigital{[](auto hWnd, auto Side, auto String, auto Length, auto StartNumber, auto Step, auto font, auto dim, auto bold,
                     auto italic, auto underline, auto TextColor, auto Unit, auto pos_x, auto pos_y) {
    // All fifteen arguments are forwarded in the export's order. Several neighbours are integers
    // or flags, so an exchange of two of them may compile without complaint; compare with the
    // parameter list when editing.
    return QxCallDriver<Ops>(&Ops::LoadDigitalStringWithCounter, hWnd, Side, String, Length, StartNumber, Step, font, dim, bold, italic, underline, TextColor, Unit, pos_x, pos_y);
}};
template <class Ops>
constexpr decltype(QxServiceOps::loadMultiStrings) kLoadMultiStrings{[](auto hWnd, auto F1, auto S1, auto L1, auto F2, auto S2, auto L2, auto F3, auto S3, auto L3, auto F4, auto S4,
                     auto L4) {
    // Four groups of three arguments follow the window, group by group. They are not looked at
    // here, so an unused group reaches the driver just as the host passed it.
    return QxCallDriver<Ops>(&Ops::LoadMultiStrings, hWnd, F1, S1, L1, F2, S2, L2, F3, S3, L3, F4, S4, L4);
}};
template <class Ops>
constexpr decltype(QxServiceOps::loadLogoToPrint) kLoadLogo{
    // Shared by the QX170 and QX6xx tables; the logo argument is not opened or checked before the
    // driver gets it.
    [](auto hWnd, auto Logo) { return QxCallDriver<Ops>(&Ops::LoadLogoToPrint, hWnd, Logo); }};
template <class Ops>
constexpr decltype(QxServiceOps::cartridgeHistory) kCartridgeHistory{
    // Cartridge history has no driver call of its own: it is the general history command with its
    // type fixed at 1, the type that the sharing client's table treats as a read. The network
    // index is dropped.
    [](auto, auto hWnd, auto Record) { return QxCallDriver<Ops>(&Ops::HistoryCommand, hWnd, 1, Record); }};
template <class Ops>
constexpr decltype(QxServiceOps::setCartridgeCounters) kCartridgeCounters{
    // There is no window in this call, so once the network index is dropped just the two counters
    // remain.
    [](auto, auto Drops, auto PerDocument) { return QxCallDriver<Ops>(&Ops::SetCartridgeCounters, Drops, PerDocument); }};
template <class Ops>
constexpr decltype(QxServiceOps::loadStringWithCounterLimit) kCounterLimit{
    [](auto, auto hWnd, auto Format, auto String, auto Length, auto StartNumber, auto Step, auto Limit,
       auto Reserved) {
        // Limit and Reserved end the argument list for these drivers. The single-pass client
        // instead puts a flag before them, as one call there serves counters with and without a
        // limit.
        return QxCallDriver<Ops>(&Ops::LoadStringWithCounterLimit, hWnd, Format, String, Length, StartNumber, Step,
                                 Limit, Reserved);
    }};
template <int16_t Model>
constexpr decltype(QxServiceOps::loadStringWithCounterNoLimit) kEmbCounter{
    [](auto hWnd, auto Format, auto String, auto, auto StartNumber, auto Step) {
        // The host's length, the unnamed parameter, is not forwarded because this call has no
        // place for it. The start number and step directly follow the string.
        return QxCallEmbedded(Model, &Emb::LoadStringWithCounter, hWnd, kSync, Format, String, StartNumber, Step);
    }};

// The double-feed sensor: type 7 turns it off, bypassing the levels.
constexpr int16_t kSensorOff = 7;
// Sent ahead of the level in the DoubleLeafingSensibility calls of the QX6xx driver and of the 221
// and 600 libraries. The QX120, QX170 and QX900 calls take the level without it.
constexpr int16_t kSensor = 11;

// Sensitivity level of the drivers that take a level for the host's
// percentage.
int16_t SixLevels(int32_t value) {
    // The exact middle must be tested first, since the test for 50 and below further down would
    // give it level 3. Thus 49 gives 3, 50 gives 4 and 51 gives 5.
    if (value == 50)
        return 4;
    // There is no lower bound: 0 and negative values also end up at level 1, just as 17 does.
    if (value <= 17)
        return 1;
    // Reached from 18 on, so level 2 covers 18 to 33.
    if (value <= 33)
        return 2;
    // What is left for this test is 34 to 49, because 50 has already returned with level 4.
    if (value <= 50)
        return 3;
    // 51 to 67 give 5 and anything above gives 6. Values over 100 are not rejected but get 6 as
    // well.
    return value <= 67 ? 5 : 6;
}

// A coarser scale with the same middle: up to 33 gives 2, 34 to 49 give 3, 50 gives 4 and anything
// above gives 5. Levels 1 and 6 are never produced; a host value of 10 gives 2 here but 1 from
// SixLevels.
int16_t Qx120Levels(int32_t value) {
    if (value == 50)
        return 4;
    // The middle has left by now, so the two remaining tests need not treat 50 specially.
    if (value <= 33)
        return 2;
    return value <= 50 ? 3 : 5;
}

// The legacy drivers and the QX6xx over USB take the type first, the
// sensitivity only when the type was taken.
template <class F>
int32_t TypeThenSensitivity(int32_t typeReply, F &&sensitivity) {
    // The type call has already run when this function is entered, as its reply is an argument.
    // The sensitivity comes as a callable so that it can be skipped: a type reply of -5 is
    // returned at once and no second call is made, while 0 runs the callable and returns its reply
    // instead.
    return typeReply != 0 ? typeReply : sensitivity();
}

// For drivers that take type, value and both document lengths in a single call and need no level
// computed from the percentage: QX31, QX120 and QX6xx.
template <class Ops>
constexpr decltype(QxServiceOps::configDoubleLeafingAndDocLength) kDoubleLeafingAndDocLength{
    // The unnamed parameters are the network index, the sharing client's accessor and the extra
    // minimum length at the end. The slot has them for other units, and these drivers take none of
    // them.
    [](auto, auto, auto hWnd, auto Type, auto Value, auto DocMin, auto DocMax, auto) {
        return QxCallDriver<Ops>(&Ops::ConfigDoubleLeafingAndDocLength, hWnd, Type, Value, DocMin, DocMax);
    }};
// The legacy QX220 and QX600 drivers: the sensor off goes as type 0 and
// the level OffLevel.
template <int16_t Model, int16_t OffLevel>
constexpr decltype(QxServiceOps::configDoubleLeafingAndDocLength) kEmbDoubleLeafingAndDocLength{
    // The document lengths are dropped along with the network arguments, as neither of the two
    // library calls below takes them.
    [](auto, auto, auto hWnd, auto Type, auto Value, auto, auto, auto) {
        // Worked out once because it steers both calls: the type sent first and the level sent
        // second must agree on whether the sensor is off.
        const bool off = Type == kSensorOff;
        // Type 7 from the host is sent as type 0; any other type goes through unchanged. If the
        // library refuses the type, its reply is the result and the level stays untouched.
        return TypeThenSensitivity(QxCallEmbedded(Model, &Emb::ConfigDoubleLeafing, hWnd, off ? 0 : Type), [&] {
            // OffLevel bypasses SixLevels, as it is a level already and not a percentage. Type 7
            // on model 600 gives type 0 and then level 1, on 221 type 0 and then level 7. Type 5
            // with value 40 gives type 5 and then level 3 on both.
            return QxCallEmbedded(Model, &Emb::DoubleLeafingSensibility, hWnd, kSensor,
                                  off ? OffLevel : SixLevels(Value));
        });
    }};
template <int16_t Model>
constexpr decltype(QxServiceOps::configDoubleLeafing) kEmbConfigDoubleLeafing{
    // A single call without the sensitivity step; the host's value goes to the library as it is,
    // with no translation of type 7.
    [](auto hWnd, auto Value) { return QxCallEmbedded(Model, &Emb::ConfigDoubleLeafing, hWnd, Value); }};
template <int16_t Model>
constexpr decltype(QxServiceOps::configDoubleLeafingEx) kEmbConfigDoubleLeafingEx{
    [](auto, auto hWnd, auto Type, auto Value, auto) {
        // Same two steps as above, but the host supplies the level itself: the value is not put
        // through SixLevels and type 7 gets no special handling. The last argument of the slot is
        // unused.
        return TypeThenSensitivity(QxCallEmbedded(Model, &Emb::ConfigDoubleLeafing, hWnd, Type), [&] {
            return QxCallEmbedded(Model, &Emb::DoubleLeafingSensibility, hWnd, kSensor, Value);
        });
    }};
template <int16_t Model>
constexpr decltype(QxServiceOps::doubleLeafingSensibility) kEmbSensibility{[](auto, auto hWnd, auto Value) {
    // The level is narrowed to an unsigned byte, so 0 to 255 arrive unchanged.
    return QxCallEmbedded(Model, &Emb::DoubleLeafingSensibility, hWnd, kSensor, static_cast<uint8_t>(Value));
}};
template <class Ops>
constexpr decltype(QxServiceOps::doubleLeafingSensibility) kSensibility{
    // For drivers whose call is just window and level, without kSensor. The network index is
    // dropped.
    [](auto, auto hWnd, auto Value) { return QxCallDriver<Ops>(&Ops::DoubleLeafingSensibility, hWnd, Value); }};
// A named function rather than a lambda, as two entries of the QX130 table need it. A network
// index of 0 or more selects the Eth call, which takes the index; a negative one selects the Ip
// call, which has no index argument. Index 0 is therefore a valid unit, not "none".
int32_t Qx130Sensibility(int16_t netIndex, HWND hWnd, SHORT Value) {
    return netIndex >= 0 ? QxCallDriver<Q120>(&Q120::EthDoubleLeafingSensibility, netIndex, hWnd, Value)
                         : QxCallDriver<Q120>(&Q120::IpDoubleLeafingSensibility, hWnd, Value);
}
// Unlike the QX130 version there is one call for both cases: the index is sent whatever its sign.
// Two entries of the single-pass table share this function.
int32_t NetSensibility(int16_t netIndex, HWND hWnd, SHORT Value) {
    return QxCallDriver<Net>(&Net::DoubleLeafingSensibility, netIndex, hWnd, Value);
}

} // namespace

// Designated initialisers have to follow the order in which QxServiceOps declares its members, so
// a new entry goes at its member's place and not at the end. A member not named here keeps its
// default. The same holds for every table below.
const QxServiceOps kQx31ServiceOps{
    .pinchRoller = {[](auto Action) { return QxCallDriver<Q31>(&Q31::PinchRoller, Action, 0); }},
    .getPWMValues = kGetPWMValues<Q31>,
    .inkDetectionReadBytes = kInkReadBytes<Q31>,
    .inkDetectionSendCmd = kInkSendCmd<Q31>,
    .inkDetectorCalibration = kInkCalibration<Q31>,
    .moveMotor = {[](auto Direction, auto Steps, auto Wait) {
        // Steps and wait are narrowed to 16 bits, while the direction goes as it is. The final 0
        // is an extra driver argument with no counterpart in the export.
        return QxCallDriver<Q31>(&Q31::MoveMotor, Direction, static_cast<int16_t>(Steps), static_cast<int16_t>(Wait),
                                 0);
    }},
    .photosCalibration = {[](auto hWnd, auto Type, auto) {
        // The slot's third argument is not used, as this driver needs only window and type.
        return QxCallDriver<Q31>(&Q31::PhotosCalibration, hWnd, Type);
    }},
    .readAD = {[](auto Record) { return QxCallDriver<Q31>(&Q31::ReadAD, Record); }},
    .writeAD = {[](auto Value, auto Record) { return QxCallDriver<Q31>(&Q31::WriteAD, Value, Record); }},
    .readCodelineWhitOCR = kReadCodeline<Q31>,
    .readPhotosValue = kReadPhotosValue<Q31>,
    .readScannerData = kReadScannerData<Q31>,
    .readTimeSampleMICR = kReadTimeSampleMICR<Q31>,
    .readTrimmerMICR = kReadTrimmerMICR<Q31>,
    .receiveBytes = {[](auto Buffer, auto Count, auto Timeout) {
        // Like the ink read with a 16-bit count and a full timeout, but with one more argument,
        // fixed at 0.
        return QxCallDriver<Q31>(&Q31::UltrasonicReceiveBytes, Buffer, static_cast<int16_t>(Count), Timeout, 0);
    }},
    .sendBytes = {[](auto Bytes, auto Count) { return QxCallDriver<Q31>(&Q31::UltrasonicSendBytes, Bytes, Count, 0); }},
    .scannerCalibration = kScannerCalibration<Q31>,
    .setTimeSampleMICR = {[](auto hWnd, auto Type, auto Value) {
        // The QX31 takes the value before the type, the reverse of the export and of
        // kSetTimeSampleMICR. The value is also narrowed to 16 bits.
        return QxCallDriver<Q31>(&Q31::SetTimeSampleMICR, hWnd, static_cast<int16_t>(Value), Type);
    }},
    .setTrimmerMICR = {[](auto hWnd, auto Type, auto Value) {
        // Value before type here too, again with a 16-bit value. Keep it in step with the entry
        // above, not with the QX170's.
        return QxCallDriver<Q31>(&Q31::SetTrimmerMICR, hWnd, static_cast<int16_t>(Value), Type);
    }},
    .testCinghia = kTestCinghia<Q31>,
    .testCinghiaEx = {[](auto Record) { return QxCallDriver<Q31>(&Q31::TestCinghiaEx, Record, nullptr, nullptr); }},
    .ultrasonicCalibration = {[](auto Step, auto DocName, auto Message) {
        // The document name stands between the step and the message buffer, which is where this
        // differs from the ink calibration.
        return QxCallDriver<Q31>(&Q31::UltrasonicCalibration, Step, DocName, Message);
    }},
    .beep = kBeep<Q31>,
    // The QX31 numbers its modes from the host's: 0 and 1 are both its
    // mode 0, 0 with the fixed blink times.
    .led = {[](auto hWnd, auto Type, auto Time1, auto Time2) {
        // Working copies, so the switch can replace the mode and the times while still testing the
        // number the host passed.
        int16_t type = Type, t1 = Time1, t2 = Time2;
        // Host 0 becomes 0 with both times set to 444, host 1 becomes 0 with the host's own times,
        // 2 becomes 1 and 4 becomes 2. Because the original number is tested, a translated mode is
        // never translated twice.
        switch (Type) {
        case 0:
            // Both times are overwritten; the mode needs no change, since 0 is already the
            // driver's number.
            t1 = t2 = kQx31LedOnTime;
            break;
        case 1:
            // Keeps the times from the host, and this is all that tells host mode 1 from host mode
            // 0 at the driver.
            type = 0;
            break;
        case 2:
            type = 1;
            break;
        case 4:
            type = 2;
            break;
        // Numbers without a translation, 3 for example, go to the driver unchanged and it is left
        // to the driver to answer them.
        default:
            break;
        }
        return QxCallDriver<Q31>(&Q31::LED, hWnd, type, t1, t2);
    }},
    .setLightIntensity = {[](auto Intensity) {
        // The allowed range travels with the value as two further arguments. Nothing is compared
        // here, so an intensity of 40 is still sent, together with the limits 0 and 30.
        return QxCallDriver<Q31>(&Q31::SetLightIntensity, Intensity, 0, kQx31LightMax);
    }},
    .testPWMScanner = {[](auto Value) {
        // Shifts the host's scale, which starts at 0, to one centred on 0: 0 becomes -100, 100
        // becomes 0 and 150 becomes 50. It is the same driver call as for the light intensity,
        // just with the limits -100 and 100.
        return QxCallDriver<Q31>(&Q31::SetLightIntensity, static_cast<int16_t>(Value - kQx31LampTestSpan),
                                 -kQx31LampTestSpan, kQx31LampTestSpan);
    }},
    .readCertificate = kReadCertificate<Q31>,
    .writeCertificate = kWriteCertificate<Q31>,
    .inkDetectorLoadCmds = kInkLoadCmds<Q31>,
    .inkDetectorStatus = kInkStatus<Q31>,
    .inkDetectorVersion = kInkVersion<Q31>,
    .ultrasonicLoadCmds = {[](auto Name) { return QxCallDriver<Q31>(&Q31::UltrasonicLoadCmds, Name); }},
    .ultrasonicDLStatus = {[](auto Status, auto Names) {
        return QxCallDriver<Q31>(&Q31::UltrasonicDLStatus, Status, Names);
    }},
    .ultrasonicSensorVersion = {[](auto Name, auto V1, auto V2, auto Date, auto Serial) {
        return QxCallDriver<Q31>(&Q31::UltrasonicVersion, Name, V1, V2, Date, Serial);
    }},
    .setBinarizationParameters = kSetBinarization<Q31>,
    .configDoubleLeafingAndDocLength = kDoubleLeafingAndDocLength<Q31>,
    .openUSB = {[] { return QxCallDriver<Q31>(&Q31::OpenUSB); }},
    .letGo = {[] { return QxCallDriver<Q31>(&Q31::WmClose); }},
    .reopen = {[] { return QxCallDriver<Q31>(&Q31::WmOpen, 1, 0, 1, 0); }},
    .reloadCompensation = {[] { return QxCallDriver<Q31>(&Q31::ReadCompensationTables); }},
    .fwIdentify = {[](auto hWnd, auto TextA, auto TextB) {
        // The driver fills more texts than the update needs, so those go to local buffers that
        // last only for this call. Four of the six are used here. They start zeroed, so a text the
        // driver leaves alone is an empty string.
        FwScratch t{};
        BYTE config[8] = {};
        int16_t value = 0;
        // The position decides which text the host receives: TextB is the second text of the list
        // and TextA comes after the 16-bit value. Moving either one returns a different identify
        // text without any compile error, as the neighbours are char buffers too.
        return QxCallDriver<Q31>(&Q31::Identify, hWnd, config, t[0], TextB, t[1], t[2], &value, TextA, t[3]);
    }},
    .fwClose = {[](auto hWnd) { return QxCallDriver<Q31>(&Q31::Close, hWnd); }},
    .fwOpen = {[](auto hWnd, auto Module) { return QxCallDriver<Q31>(&Q31::Open, hWnd, Module); }},
    .loadString = {[](auto, auto, auto hWnd, auto Format, auto Length, auto String) {
        // Length goes before the string, as in the export's slot. The network index and the
        // sharing accessor are dropped.
        return QxCallDriver<Q31>(&Q31::LoadString, hWnd, Format, Length, String);
    }},
    .loadStringWithCounterNoLimit = {[](auto hWnd, auto Format, auto String, auto Length, auto StartNumber,
                                        auto Step) {
        // The QX31 fills the slot for counters without a limit, whereas the QX120 and QX170 fill
        // loadStringWithCounter. Here the string goes before its length, the reverse of
        // loadString.
        return QxCallDriver<Q31>(&Q31::LoadStringWithCounter, hWnd, Format, String, Length, StartNumber, Step);
    }},
    .loadDigitalStringWithCounter = kLoadDigital<Q31>,
};

// The QX120 over USB. Many of this driver's calls want kSync directly after the window, yet others
// do not, so take the order from a call's own declaration and not from its neighbour here.
const QxServiceOps kQx120ServiceOps{
    .calibrationMICR = kCalibrationMICR<Q120>,
    .dumpPeripheralMemory = {[](auto hWnd, auto Buffer, auto V1, auto V2, auto) {
        // The last of the three values in the slot is dropped; only the QX170 driver takes all of
        // them.
        return QxCallDriver<Q120>(&Q120::DumpPeripheralMemory, hWnd, Buffer, V1, V2);
    }},
    .inkDetectionReadBytes = kInkReadBytes<Q120>,
    .inkDetectionSendCmd = kInkSendCmd<Q120>,
    .inkDetectorCalibration = kInkCalibration<Q120>,
    .photosCalibration = {[](auto, auto Type, auto Extra) {
        // This driver takes no window. Type and the extra value come first, followed by a fixed 0.
        return QxCallDriver<Q120>(&Q120::PhotosCalibration, Type, Extra, 0);
    }},
    .readCodelineWhitOCR = kReadCodelineSync<Q120>,
    .readTimeSampleMICR = kReadTimeSampleMICR<Q120>,
    .readTrimmerMICR = {[](auto hWnd, auto, auto Buffer, auto Length) {
        // The type is dropped: this driver's call has only window, buffer and length.
        return QxCallDriver<Q120>(&Q120::ReadTrimmerMICR, hWnd, Buffer, Length);
    }},
    .scannerCalibration = kScannerCalibration<Q120>,
    .setDiagnosticMode = {[](auto Mode, auto Value) { return QxCallDriver<Q120>(&Q120::SetDiagnosticMode, Mode, Value); }},
    .setInImageCalibration = {[](auto Value) { return QxCallDriver<Q120>(&Q120::SetInImageCalibration, Value); }},
    .setScannerLight = kSetScannerLight<Q120>,
    .setTimeSampleMICR = kSetTimeSampleMICR<Q120>,
    .setTrimmerMICR = {[](auto hWnd, auto, auto Value) { return QxCallDriver<Q120>(&Q120::SetTrimmerMICR, hWnd, Value); }},
    .testCinghia = kTestCinghia<Q120>,
    .disableWaitDocument = {[](auto, auto hWnd, auto Disable) {
        // The network index is dropped and kSync takes the place after the window.
        return QxCallDriver<Q120>(&Q120::DisableWaitDocument, hWnd, kSync, Disable);
    }},
    .setOpticalWindows = {[](auto hWnd, auto Windows, auto Count) {
        // The number of windows is narrowed to 16 bits; the pointer to them is passed on unread.
        return QxCallDriver<Q120>(&Q120::SetOpticalWindows, hWnd, kSync, Windows, static_cast<int16_t>(Count));
    }},
    .readCertificate = kReadCertificate<Q120>,
    .writeCertificate = kWriteCertificate<Q120>,
    .inkDetectorLoadCmds = kInkLoadCmds<Q120>,
    .inkDetectorStatus = kInkStatus<Q120>,
    .inkDetectorVersion = kInkVersion<Q120>,
    .setBinarizationParameters = kSetBinarization<Q120>,
    .configDoubleLeafingAndDocLength = kDoubleLeafingAndDocLength<Q120>,
    .configDoubleLeafingEx = {[](auto, auto hWnd, auto Type, auto Value, auto Reserved) {
        // The level goes through as the host gave it, without the percentage conversion, and the
        // reserved value is forwarded too.
        return QxCallDriver<Q120>(&Q120::ConfigDoubleLeafing, hWnd, Type, Value, Reserved);
    }},
    .doubleLeafingSensibility = kSensibility<Q120>,
    .fwIdentify = {[](auto hWnd, auto TextA, auto TextB) {
        // Scratch space as in the QX31 entry; again four of the six texts are used.
        FwScratch t{};
        BYTE config[8] = {};
        // TextB is the first text after the configuration bytes and TextA the third. This order
        // differs from the QX31's, so the argument lists cannot be copied from one table to the
        // other.
        return QxCallDriver<Q120>(&Q120::Identify, hWnd, kSync, config, TextB, t[0], TextA, t[1], t[2], t[3]);
    }},
    .fwClose = {[](auto hWnd) { return QxCallDriver<Q120>(&Q120::Close, hWnd, kSync); }},
    .fwOpen = {[](auto hWnd, auto Module) { return QxCallDriver<Q120>(&Q120::Open, hWnd, Module, kSync); }},
    .loadString = {[](auto, auto, auto hWnd, auto Format, auto Length, auto String) {
        // Same order as the export with kSync inserted after the window.
        return QxCallDriver<Q120>(&Q120::LoadString, hWnd, kSync, Format, Length, String);
    }},
    .loadStringWithCounter = {[](auto, auto hWnd, auto Format, auto String, auto Length, auto StartNumber,
                                 auto Step) {
        // Takes string before length, unlike loadString just above.
        return QxCallDriver<Q120>(&Q120::LoadStringWithCounter, hWnd, kSync, Format, String, Length, StartNumber,
                                  Step);
    }},
    .loadStringWithCounterLimit = kCounterLimit<Q120>,
    .loadDigitalStringWithCounter = kLoadDigital<Q120>,
};

// This model runs on an embedded library, so its calls go through QxCallEmbedded with the number
// 121 instead of QxCallDriver. Where a length or count is cast to int16_t below, values up to
// 32767 arrive unchanged.
const QxServiceOps kQx121ServiceOps{
    .setConfiguration = {[](auto Value, auto Result) {
        return QxCallEmbedded(121, &Emb::SetConfiguration, Value, Result);
    }},
    .calibrationMICR = kEmbCalibrationMICR<121>,
    .photosCalibration = {[](auto hWnd, auto Type, auto) {
        // The slot's extra value is not used by the library, while the USB driver of the QX120
        // takes it.
        return QxCallEmbedded(121, &Emb::PhotosCalibration, hWnd, Type);
    }},
    .readTimeSampleMICR = {[](auto hWnd, auto Type, auto Buffer, auto Length) {
        return QxCallEmbedded(121, &Emb::ReadTimeSampleMICR, hWnd, Type, Buffer, static_cast<int16_t>(Length));
    }},
    .readTrimmerMICR = {[](auto hWnd, auto, auto Buffer, auto Length) {
        // The type is dropped, as for the QX120 over USB, but the length is narrowed to 16 bits in
        // addition.
        return QxCallEmbedded(121, &Emb::ReadTrimmerMICR, hWnd, Buffer, static_cast<int16_t>(Length));
    }},
    .scannerCalibration = {[](auto hWnd, auto Type) { return QxCallEmbedded(121, &Emb::ScannerCalibration, hWnd, Type); }},
    .setDiagnosticMode = {[](auto Mode, auto Value) { return QxCallEmbedded(121, &Emb::SetDiagnosticMode, Mode, Value); }},
    .setInImageCalibration = {[](auto Value) { return QxCallEmbedded(121, &Emb::SetInImageCalibration, Value); }},
    .setTimeSampleMICR = {[](auto hWnd, auto Type, auto Value) {
        return QxCallEmbedded(121, &Emb::SetTimeSampleMICR, hWnd, Type, static_cast<int16_t>(Value));
    }},
    .setTrimmerMICR = {[](auto hWnd, auto, auto Value) {
        // The type is dropped and the value goes as 16 bits.
        return QxCallEmbedded(121, &Emb::SetTrimmerMICR, hWnd, static_cast<int16_t>(Value));
    }},
    .setOpticalWindows = {[](auto hWnd, auto Windows, auto Count) {
        return QxCallEmbedded(121, &Emb::SetOpticalWindows, hWnd, kSync, Windows, static_cast<int16_t>(Count));
    }},
    .configDoubleLeafingAndDocLength = {[](auto, auto, auto hWnd, auto Type, auto Value, auto, auto, auto) {
        // Same rule for the off type as in the 221 and 600 libraries, but TypeThenSensitivity is
        // not needed because this library takes type and level in one call.
        const bool off = Type == kSensorOff;
        // Type 7 is sent as type 0 with level 7. Type 3 with value 60 is sent as type 3 with level
        // 5, and with value 50 it has level 4. The last argument is fixed at 0, and the document
        // lengths are not sent.
        return QxCallEmbedded(121, &Emb::Qx120ConfigDoubleLeafing, hWnd, off ? 0 : Type,
                              off ? kSensorOff : Qx120Levels(Value), 0);
    }},
    .configDoubleLeafingEx = {[](auto, auto hWnd, auto Type, auto Value, auto Reserved) {
        // The host gives the level directly here, so there is no conversion from a percentage;
        // only the reserved value is narrowed.
        return QxCallEmbedded(121, &Emb::Qx120ConfigDoubleLeafing, hWnd, Type, Value, static_cast<int16_t>(Reserved));
    }},
    .doubleLeafingSensibility = {[](auto, auto hWnd, auto Value) {
        // A separate library call from the one the 221 and 600 tables use: it takes no kSensor
        // before the level.
        return QxCallEmbedded(121, &Emb::Qx120DoubleLeafingSensibility, hWnd, static_cast<uint8_t>(Value));
    }},
    .rs232Configuration = {[](auto V1, auto V2, auto V3, auto V4, auto V5, auto V6) {
        // The last three settings are cast to single bytes, so they have to lie within 0 to 255 to
        // arrive unchanged; the first three keep their types.
        return QxCallEmbedded(121, &Emb::RS232Configuration, V1, V2, V3, static_cast<uint8_t>(V4),
                              static_cast<uint8_t>(V5), static_cast<uint8_t>(V6));
    }},
};

// The QX120 IP unit: the IP entries of the QX120 driver.
const QxServiceOps kQx130ServiceOps{
    .setConfiguration = {[](auto Value, auto Result) {
        // Entries whose slot has no network index have a single Ip call, as here. Those that
        // receive an index choose between an Eth and an Ip call further down.
        return QxCallDriver<Q120>(&Q120::IpSetConfiguration, Value, Result);
    }},
    .builderSetting = {[](auto hWnd, auto Setting) { return QxCallDriver<Q120>(&Q120::IpBuilderSetting, hWnd, Setting); }},
    .calibrationMICR = {[](auto hWnd, auto Buffer, auto Length) {
        return QxCallDriver<Q120>(&Q120::IpCalibrationMICR, hWnd, Buffer, Length);
    }},
    .dumpPeripheralMemory = {[](auto hWnd, auto Buffer, auto V1, auto V2, auto) {
        return QxCallDriver<Q120>(&Q120::IpDumpPeripheralMemory, hWnd, Buffer, V1, V2);
    }},
    .imageCalibration = {[](auto hWnd, auto Flag, auto Value) {
        return QxCallDriver<Q120>(&Q120::IpImageCalibration, hWnd, Flag, Value);
    }},
    .photosCalibration = {[](auto hWnd, auto Type, auto) {
        // The slot's third argument is dropped, unlike in the QX120 table, where it is sent and
        // the window is dropped instead.
        return QxCallDriver<Q120>(&Q120::IpPhotosCalibration, hWnd, Type);
    }},
    .readCMC7Signal = {[](auto hWnd, auto Buffer, auto Length) {
        return QxCallDriver<Q120>(&Q120::IpReadCMC7Signal, hWnd, Buffer, Length);
    }},
    .readE13BSignal = {[](auto hWnd, auto Buffer, auto Length) {
        return QxCallDriver<Q120>(&Q120::IpReadE13BSignal, hWnd, Buffer, Length);
    }},
    .readTimeSampleMICR = {[](auto hWnd, auto Type, auto Buffer, auto Length) {
        return QxCallDriver<Q120>(&Q120::IpReadTimeSampleMICR, hWnd, Type, Buffer, Length);
    }},
    .readTrimmerMICR = {[](auto hWnd, auto, auto Buffer, auto Length) {
        return QxCallDriver<Q120>(&Q120::IpReadTrimmerMICR, hWnd, Buffer, Length);
    }},
    .reloadImage = {[](auto hWnd, auto ClearBlack, auto Side, auto Bank, auto, auto Front, auto Back, auto Front2,
                       auto Back2) {
        // The reverse of kReloadImage in what it leaves out: the clear-black option is sent and
        // the length is not. That is why this table cannot use the template.
        return QxCallDriver<Q120>(&Q120::IpReloadImage, hWnd, ClearBlack, Side, Bank, Front, Back, Front2, Back2);
    }},
    .scannerCalibration = {[](auto hWnd, auto Type) {
        return QxCallDriver<Q120>(&Q120::IpScannerCalibration, hWnd, Type);
    }},
    .setDiagnosticMode = {[](auto Mode, auto Value) {
        return QxCallDriver<Q120>(&Q120::IpSetDiagnosticMode, Mode, Value);
    }},
    // The IP unit answers this one in API terms.
    .setInImageCalibration = {[](auto Value) { return QxCallDriver<Q120>(&Q120::IpSetInImageCalibration, Value); },
                              true},
    .setSerialNumber = {[](auto hWnd, auto Serial, auto Code) {
        return QxCallDriver<Q120>(&Q120::IpSetSerialNumber, hWnd, Serial, Code);
    }},
    .setTimeSampleMICR = {[](auto hWnd, auto Type, auto Value) {
        return QxCallDriver<Q120>(&Q120::IpSetTimeSampleMICR, hWnd, Type, Value);
    }},
    .setTrimmerMICR = {[](auto hWnd, auto, auto Value) {
        return QxCallDriver<Q120>(&Q120::IpSetTrimmerMICR, hWnd, Value);
    }},
    .disableWaitDocument = {[](auto netIndex, auto hWnd, auto Disable) {
        // An index of 0 or more takes the Eth call and is passed along; a negative index takes the
        // Ip call, whose argument list lacks it. The other entries with two calls follow the same
        // rule.
        return netIndex >= 0 ? QxCallDriver<Q120>(&Q120::EthDisableWaitDocument, netIndex, hWnd, Disable)
                             : QxCallDriver<Q120>(&Q120::IpDisableWaitDocument, hWnd, Disable);
    }},
    .setThresholdClearBlack = {[](auto netIndex, auto hWnd, auto Threshold) {
        return netIndex >= 0 ? QxCallDriver<Q120>(&Q120::EthSetThresholdClearBlack, netIndex, hWnd, Threshold)
                             : QxCallDriver<Q120>(&Q120::IpSetThresholdClearBlack, hWnd, Threshold);
    }},
    .configDoubleLeafingAndDocLength = {[](auto netIndex, auto, auto hWnd, auto Type, auto Value, auto DocMin,
                                           auto DocMax, auto) {
        // Both calls get the host's value as it is, without a level conversion. The extra minimum
        // length at the end of the slot is not sent by either.
        return netIndex >= 0 ? QxCallDriver<Q120>(&Q120::EthConfigDoubleLeafingAndDocLength, netIndex, hWnd, Type,
                                                  Value, DocMin, DocMax)
                             : QxCallDriver<Q120>(&Q120::IpConfigDoubleLeafingAndDocLength, hWnd, Type, Value,
                                                  DocMin, DocMax);
    }},
    .configDoubleLeafingEx = {[](auto netIndex, auto hWnd, auto, auto Value, auto) {
        // The type is ignored, so on this unit the extended call does the same as
        // doubleLeafingSensibility.
        return Qx130Sensibility(netIndex, hWnd, Value);
    }},
    .doubleLeafingSensibility = {Qx130Sensibility},
    .downloadFirmware = {[](auto netIndex, auto hWnd, auto Path, auto Progress) {
        // Path and progress are the same for both calls; only the index decides which one runs.
        return netIndex >= 0 ? QxCallDriver<Q120>(&Q120::EthDownloadFirmware, netIndex, hWnd, Path, Progress)
                             : QxCallDriver<Q120>(&Q120::IpDownloadFirmware, hWnd, Path, Progress);
    }},
    .historyCommand = {[](auto netIndex, auto, auto hWnd, auto Type, auto Record) {
        // The sharing accessor is skipped, and type and record are forwarded without looking at
        // the type.
        return netIndex >= 0 ? QxCallDriver<Q120>(&Q120::EthHistoryCommand, netIndex, hWnd, Type, Record)
                             : QxCallDriver<Q120>(&Q120::IpHistoryCommand, hWnd, Type, Record);
    }},
    .loadString = {[](auto netIndex, auto, auto hWnd, auto Format, auto Length, auto String) {
        // The argument order after the window is the same in both calls: format, length, string.
        return netIndex >= 0 ? QxCallDriver<Q120>(&Q120::EthLoadString, netIndex, hWnd, Format, Length, String)
                             : QxCallDriver<Q120>(&Q120::IpLoadString, hWnd, Format, Length, String);
    }},
};

// The QX170 driver's calls take no kSync, which is why most entries are the plain templates or
// differ from them by a single argument.
const QxServiceOps kQx170ServiceOps{
    .dumpPeripheralMemory = {[](auto hWnd, auto Buffer, auto V1, auto V2, auto V3) {
        return QxCallDriver<Q170>(&Q170::DumpPeripheralMemory, hWnd, Buffer, V1, V2, V3);
    }},
    .getPWMValues = kGetPWMValues<Q170>,
    .modifyPWMUltraViolet = kModifyPWMUltraViolet<Q170>,
    .photosCalibration = {[](auto hWnd, auto Type, auto Extra) {
        return QxCallDriver<Q170>(&Q170::PhotosCalibration, hWnd, Type, Extra);
    }},
    .readBytesDoubleLeafing = {[](auto hWnd, auto Selector, auto Room, auto Buffer) {
        // The selector is narrowed to 16 bits, and the room available goes before the buffer.
        return QxCallDriver<Q170>(&Q170::ReadBytesDoubleLeafing, hWnd, static_cast<int16_t>(Selector), Room, Buffer);
    }},
    .readCodelineWhitOCR = kReadCodeline<Q170>,
    .readFeederMotorAD = {[](auto hWnd, auto Value) { return QxCallDriver<Q170>(&Q170::ReadFeederMotorAD, hWnd, Value); }},
    .readImageOCR = kReadImageOCR<Q170>,
    .readPhotosValue = kReadPhotosValue<Q170>,
    .readScannerData = kReadScannerData<Q170>,
    .readTimeSampleMICR = kReadTimeSampleMICR<Q170>,
    .readTrimmerMICR = kReadTrimmerMICR<Q170>,
    .reloadImage = kReloadImage<Q170, false>,
    .scannerCalibration = kScannerCalibration<Q170>,
    .setDiagnosticMode = {[](auto Mode, auto Value) { return QxCallDriver<Q170>(&Q170::SetDiagnosticMode, Mode, Value); }},
    // The length's low 16 bits: a negative one sends none.
    .setPWMValues = {[](auto Selector, auto Data, auto Length) {
        // The clamp has to come before the cast: -5 cast directly would turn into 65531 bytes,
        // whereas now it becomes 0. A length of 70000 keeps its low 16 bits and is sent as 4464.
        return QxCallDriver<Q170>(&Q170::SetPWMValues, Selector, Data, static_cast<uint16_t>(Length < 0 ? 0 : Length));
    }},
    .setScannerLight = kSetScannerLight<Q170>,
    .setTimeSampleMICR = kSetTimeSampleMICR<Q170>,
    .setTrimmerMICR = {[](auto hWnd, auto Type, auto Value) {
        // Type before value, as in the export. The QX6xx and QX900 entries swap the two.
        return QxCallDriver<Q170>(&Q170::SetTrimmerMICR, hWnd, Type, Value);
    }},
    .testCinghia = {[](auto, auto Buffer, auto Length) {
        // The driver's first argument is not a window but the record that testCinghiaEx passes to
        // the same call. The host's window is therefore dropped and null sent; the Ex entry does
        // the opposite, sending the record and null for buffer and length.
        return QxCallDriver<Q170>(&Q170::TestCinghia, nullptr, Buffer, Length);
    }},
    .testCinghiaEx = {[](auto Record) { return QxCallDriver<Q170>(&Q170::TestCinghia, Record, nullptr, nullptr); }},
    .testElectromagnet = {[](auto Value, auto) { return QxCallDriver<Q170>(&Q170::TestElectromagnet, Value); }},
    .testMotor = {[](auto V1, auto V2, auto V3) { return QxCallDriver<Q170>(&Q170::TestMotors, V1, V2, V3); }},
    .beep = kBeep<Q170>,
    .led = kLed<Q170>,
    .changeStampPosition = {[](auto, auto hWnd, auto Position, auto Side) {
        // The position is narrowed to 16 bits and the side is sent last; the network index is not
        // used.
        return QxCallDriver<Q170>(&Q170::ChangeStampPosition, hWnd, static_cast<int16_t>(Position), Side);
    }},
    .setUnitSpeed = kSetUnitSpeed<Q170>,
    .disableWaitDocument = {[](auto, auto hWnd, auto Disable) {
        return QxCallDriver<Q170>(&Q170::DisableWaitDocument, hWnd, Disable);
    }},
    .setLightIntensity = {[](auto Intensity) { return QxCallDriver<Q170>(&Q170::SetLightIntensity, Intensity); }},
    .getPresenceInkCartridge = {[](auto Presence) {
        return QxCallDriver<Q170>(&Q170::GetPresenceInkCartridge, Presence);
    }},
    .setBinarizationParameters = kSetBinarization<Q170>,
    .configDoubleLeafingAndDocLength = {[](auto, auto, auto hWnd, auto Type, auto Value, auto DocMin, auto DocMax,
                                           auto DocMinAccepted) {
        // The one table that forwards the last argument of this slot, the accepted minimum length.
        // The others leave it unnamed, hence the separate lambda.
        return QxCallDriver<Q170>(&Q170::ConfigDoubleLeafingAndDocLength, hWnd, Type, Value, DocMin, DocMax,
                                  DocMinAccepted);
    }},
    // The QX170 numbers its lowest sensitivity 2.
    .configDoubleLeafingEx = {[](auto, auto hWnd, auto Type, auto Value, auto Reserved) {
        // Host levels 1 and 2 both arrive as 2; 3 and up, as well as 0, are sent unchanged. The
        // type is not affected.
        return QxCallDriver<Q170>(&Q170::ConfigDoubleLeafing, hWnd, Type, Value == 1 ? 2 : Value, Reserved);
    }},
    .doubleLeafingSensibility = kSensibility<Q170>,
    .olderDoubleLeafing = {[] { return QxCallDriver<Q170>(&Q170::FirmwareBefore125); }},
    .setLeaferDeltaThrust = {[](auto DeltaThrust) {
        return QxCallDriver<Q170>(&Q170::SetLeaferDeltaThrust, DeltaThrust);
    }},
    .letGo = {[] { return QxCallDriver<Q170>(&Q170::WmClose); }},
    .reopen = {[] { return QxCallDriver<Q170>(&Q170::WmOpen, 1, 0, 0, 0); }},
    .fwIdentify = {[](auto hWnd, auto TextA, auto TextB) {
        // This identify call uses all six scratch texts, so FwScratch cannot be made smaller
        // without changing this entry.
        FwScratch t{};
        BYTE config[8] = {};
        // TextB is the second text and TextA the sixth. No 16-bit value stands between them as in
        // the QX31's list.
        return QxCallDriver<Q170>(&Q170::Identify, hWnd, config, t[0], TextB, t[1], t[2], t[3], TextA, t[4], t[5]);
    }},
    .fwClose = {[](auto hWnd) { return QxCallDriver<Q170>(&Q170::Close, hWnd); }},
    .fwOpen = {[](auto hWnd, auto Module) { return QxCallDriver<Q170>(&Q170::Open, hWnd, Module); }},
    .loadString = {[](auto, auto, auto hWnd, auto Format, auto Length, auto String) {
        return QxCallDriver<Q170>(&Q170::LoadString, hWnd, Format, Length, String);
    }},
    .loadStringWithCounter = {[](auto, auto hWnd, auto Format, auto String, auto Length, auto StartNumber,
                                 auto Step) {
        return QxCallDriver<Q170>(&Q170::LoadStringWithCounter, hWnd, Format, String, Length, StartNumber, Step);
    }},
    .loadStringWithCounterLimit = kCounterLimit<Q170>,
    .loadDigitalStringWithCounter = kLoadDigital<Q170>,
    .loadMultiStrings = kLoadMultiStrings<Q170>,
    .loadMixedString = {[](auto hWnd, auto F1, auto S1, auto L1, auto F2, auto S2, auto L2, auto F3, auto S3, auto L3, auto F4, auto S4,
                     auto L4) {
        // Same argument layout as kLoadMultiStrings, but a different driver call; no other table
        // has this entry, so it is written out here.
        return QxCallDriver<Q170>(&Q170::LoadMixedString, hWnd, F1, S1, L1, F2, S2, L2, F3, S3, L3, F4, S4, L4);
    }},
    .loadLogoToPrint = kLoadLogo<Q170>,
    .cartridgeHistory = kCartridgeHistory<Q170>,
    .setCartridgeCounters = kCartridgeCounters<Q170>,
};

// The sharing client's replies are 16-bit API replies.
const QxServiceOps kQx171ServiceOps{
    .configDoubleLeafingAndDocLength = {[](auto, auto sharing, auto, auto Type, auto Value, auto DocMin, auto DocMax,
                                           auto) {
        // The accessor is called to get the client's session argument, which takes the place of
        // the window and the network index in all calls of this table.
        return QxCallDriver<QxSharingOps>(&QxSharingOps::ConfigDoubleLeafingAndDocLength, sharing(), Type, Value,
                                          DocMin, DocMax);
    }},
    // Type 1 reads, 2 clears (the record's flag keeps the others away).
    .historyCommand = {[](auto, auto sharing, auto, auto Type, auto Record) {
        // Only type 1 is compared, so any other type that got this far would clear the history. A
        // read needs a record with room for the 56 bytes given as its size; a clear does not touch
        // the record.
        return Type == 1 ? QxCallDriver<QxSharingOps>(&QxSharingOps::ReadHistory, sharing(), Record,
                                                      kSharingHistoryBytes)
                         : QxCallDriver<QxSharingOps>(&QxSharingOps::ClearHistory, sharing());
    }},
    .reserve = {[](auto, auto sharing, auto, auto Timeout) {
        // The endless timeout is refused before the accessor is called, so nothing is sent to the
        // unit and the host gets -86. The flag marks both this constant and the client's reply as
        // API replies.
        return EndlessOnNetwork(Timeout) ? kEndlessOnNetwork
                                         : QxCallDriver<QxSharingOps>(&QxSharingOps::Reserve, sharing(), Timeout);
    }, true},
    .release = {[](auto, auto sharing, auto) { return QxCallDriver<QxSharingOps>(&QxSharingOps::Release, sharing()); },
                true},
    .loadString = {[](auto, auto sharing, auto, auto Format, auto Length, auto String) {
        return QxCallDriver<QxSharingOps>(&QxSharingOps::LoadString, sharing(), Format, Length, String);
    }},
};

// An embedded library with few service operations. When the sensor is turned off, this model is
// sent level 7 after type 0, in contrast to the 600 below.
const QxServiceOps kQx221ServiceOps{
    .setSorterCriteria = kEmbSorterCriteria<221>,
    .configDoubleLeafingAndDocLength = kEmbDoubleLeafingAndDocLength<221, kSensorOff>,
    .configDoubleLeafing = kEmbConfigDoubleLeafing<221>,
    .configDoubleLeafingEx = kEmbConfigDoubleLeafingEx<221>,
    .doubleLeafingSensibility = kEmbSensibility<221>,
    .loadStringWithCounterNoLimit = kEmbCounter<221>,
};

// Shares the embedded templates with the 221, but its off level is 1. The model number is repeated
// in each entry, so it must be changed in all of them when this table is copied.
const QxServiceOps kQx600ServiceOps{
    .calibrationMICR = kEmbCalibrationMICR<600>,
    .changeStampPosition = {[](auto, auto hWnd, auto Position, auto Side) {
        // The library takes kSync after the window, and the position is narrowed to 16 bits.
        return QxCallEmbedded(600, &Emb::ChangeStampPosition, hWnd, kSync, static_cast<int16_t>(Position), Side);
    }},
    .setSorterCriteria = kEmbSorterCriteria<600>,
    .configDoubleLeafingAndDocLength = kEmbDoubleLeafingAndDocLength<600, 1>,
    .configDoubleLeafing = kEmbConfigDoubleLeafing<600>,
    .configDoubleLeafingEx = kEmbConfigDoubleLeafingEx<600>,
    .doubleLeafingSensibility = kEmbSensibility<600>,
    .loadStringWithCounterNoLimit = kEmbCounter<600>,
};

const QxServiceOps kQx602ServiceOps{
    .calibrationMICR = kCalibrationMICR<Q6xx>,
    .dumpPeripheralMemory = {[](auto hWnd, auto Buffer, auto V1, auto, auto V3) {
        // Of the three values the middle one is dropped, where the QX31-style tables for the QX120
        // and QX900 drop the last.
        return QxCallDriver<Q6xx>(&Q6xx::DumpPeripheralMemory, hWnd, Buffer, V1, V3);
    }},
    .getPWMValues = kGetPWMValues<Q6xx>,
    .modifyPWMUltraViolet = kModifyPWMUltraViolet<Q6xx>,
    .photosCalibration = {[](auto hWnd, auto Type, auto) {
        return QxCallDriver<Q6xx>(&Q6xx::PhotoCalibration, hWnd, Type);
    }},
    .readCodelineWhitOCR = kReadCodelineSync<Q6xx>,
    .readImageOCR = kReadImageOCR<Q6xx>,
    .readPhotosValue = kReadPhotosValue<Q6xx>,
    .readScannerData = kReadScannerData<Q6xx>,
    .readTimeSampleMICR = kReadTimeSampleMICR<Q6xx>,
    .readTrimmerMICR = kReadTrimmerMICR<Q6xx>,
    // The QX6xx answers this one in API terms.
    .reloadImage = kReloadImage<Q6xx, true>,
    .scannerCalibration = {[](auto, auto Type) { return QxCallDriver<Q6xx>(&Q6xx::ScannerCalibration, Type); }},
    // Refused: the unit has no such setting.
    .setPWMValues = {[](auto, auto, auto) { return -1000; }},
    .setTimeSampleMICR = kSetTimeSampleMICR<Q6xx>,
    .setTrimmerMICR = {[](auto hWnd, auto Type, auto Value) {
        // The driver wants the value first and the type last, the reverse of the export.
        return QxCallDriver<Q6xx>(&Q6xx::SetTrimmerMICR, hWnd, Value, Type);
    }},
    .testCinghia = kTestCinghia<Q6xx>,
    .testElectromagnet = {[](auto Value, auto Extra) {
        // Both values are sent; the QX170's call takes just the first one.
        return QxCallDriver<Q6xx>(&Q6xx::TestElectromagnet, Value, Extra);
    }},
    .beep = kBeep<Q6xx>,
    .led = kLed<Q6xx>,
    .changeStampPosition = {[](auto, auto hWnd, auto Position, auto Side) {
        return QxCallDriver<Q6xx>(&Q6xx::ChangeStampPosition, hWnd, kSync, static_cast<int16_t>(Position), Side);
    }},
    .setUnitSpeed = kSetUnitSpeed<Q6xx>,
    .disableWaitDocument = {[](auto, auto hWnd, auto Disable) {
        return QxCallDriver<Q6xx>(&Q6xx::DisableWaitDocument, hWnd, kSync, Disable);
    }},
    .setSorterCriteria = {[](auto hWnd, auto Criteria, auto Count) {
        // The USB counterpart of kEmbSorterCriteria, with the same argument order including kSync.
        return QxCallDriver<Q6xx>(&Q6xx::SetSorterCriteria, hWnd, kSync, Criteria, Count);
    }},
    .readWriteUnitMessage = {[](auto hWnd, auto Mode, auto Param1, auto Param2, auto Message) {
        return QxCallDriver<Q6xx>(&Q6xx::ReadWriteUnitMessage, hWnd, Mode, Param1, Param2, Message);
    }},
    .setBinarizationParameters = kSetBinarization<Q6xx>,
    .configDoubleLeafingAndDocLength = kDoubleLeafingAndDocLength<Q6xx>,
    .configDoubleLeafing = {[](auto hWnd, auto Value) {
        return QxCallDriver<Q6xx>(&Q6xx::ConfigDoubleLeafing, hWnd, Value);
    }},
    .configDoubleLeafingEx = {[](auto, auto hWnd, auto Type, auto Value, auto) {
        // Type first, and the level only when the type call returned 0. The host's level is used
        // directly, and the slot's reserved argument is not sent.
        return TypeThenSensitivity(QxCallDriver<Q6xx>(&Q6xx::ConfigDoubleLeafing, hWnd, Type), [&] {
            return QxCallDriver<Q6xx>(&Q6xx::DoubleLeafingSensibility, hWnd, kSensor, Value);
        });
    }},
    .doubleLeafingSensibility = {[](auto, auto hWnd, auto Value) {
        // Needs kSensor before the level, so kSensibility does not fit this driver.
        return QxCallDriver<Q6xx>(&Q6xx::DoubleLeafingSensibility, hWnd, kSensor, Value);
    }},
    .fwIdentify = {[](auto hWnd, auto TextA, auto TextB) {
        // All six scratch texts are used here, as for the QX170.
        FwScratch t{};
        BYTE config[8] = {};
        // IdentifyEx takes kSync after the window. TextB is the second text and TextA the fourth,
        // so the list matches none of the other identify entries.
        return QxCallDriver<Q6xx>(&Q6xx::IdentifyEx, hWnd, kSync, config, t[0], TextB, t[1], TextA, t[2], t[3], t[4],
                                  t[5]);
    }},
    .fwClose = {[](auto hWnd) { return QxCallDriver<Q6xx>(&Q6xx::Close, hWnd, kSync); }},
    .fwOpen = {[](auto hWnd, auto Module) { return QxCallDriver<Q6xx>(&Q6xx::Open, hWnd, Module, kSync); }},
    .loadString = {[](auto, auto, auto hWnd, auto Format, auto Length, auto String) {
        return QxCallDriver<Q6xx>(&Q6xx::LoadString, hWnd, kSync, Format, Length, String);
    }},
    .loadStringWithCounterNoLimit = {[](auto hWnd, auto Format, auto String, auto Length, auto StartNumber,
                                        auto Step) {
        // Fills the slot without a limit. Unlike the embedded version of this entry, it sends the
        // string's length.
        return QxCallDriver<Q6xx>(&Q6xx::LoadStringWithCounterEx, hWnd, kSync, Format, String, Length, StartNumber,
                                  Step);
    }},
    .loadDigitalStringWithCounter = kLoadDigital<Q6xx>,
    .loadMultiStrings = kLoadMultiStrings<Q6xx>,
    .loadLogoToPrint = kLoadLogo<Q6xx>,
    .cartridgeHistory = kCartridgeHistory<Q6xx>,
    .setCartridgeCounters = kCartridgeCounters<Q6xx>,
};

const QxServiceOps kQx901ServiceOps{
    .calibrationMICR = kCalibrationMICR<Q900>,
    .dumpPeripheralMemory = {[](auto hWnd, auto Buffer, auto V1, auto V2, auto) {
        return QxCallDriver<Q900>(&Q900::DumpPeripheralMemory, hWnd, Buffer, V1, V2);
    }},
    // The QX900 takes the value itself; a missing one is not sent.
    .imageCalibration = {[](auto hWnd, auto, auto Value) {
        // Value is a pointer in the slot but this driver wants the number, so it is dereferenced.
        // The null test comes first: a null pointer returns -1000 and the driver is not called.
        // The flag argument is not used.
        return Value == nullptr ? -1000 : QxCallDriver<Q900>(&Q900::ImageCalibration, hWnd, *Value);
    }},
    .scannerCalibration = kScannerCalibration<Q900>,
    .setTrimmerMICR = {[](auto hWnd, auto Type, auto Value) {
        return QxCallDriver<Q900>(&Q900::SetTrimmerMICR, hWnd, Value, Type);
    }},
    .setBinarizationParameters = kSetBinarization<Q900>,
    .configDoubleLeafingAndDocLength = {[](auto, auto, auto hWnd, auto Type, auto Value, auto, auto, auto) {
        // One call covers both settings: type 7 is sent as level 7, and for any other type the
        // percentage is converted, so 50 becomes 4 and 70 becomes 6. The type itself and the
        // document lengths are not sent.
        return QxCallDriver<Q900>(&Q900::DoubleLeafingSensibility, hWnd,
                                  Type == kSensorOff ? kSensorOff : SixLevels(Value));
    }},
    .configDoubleLeafingEx = {[](auto, auto hWnd, auto, auto Value, auto) {
        // Only the level is sent, unconverted; the type is dropped because this call has no place
        // for it.
        return QxCallDriver<Q900>(&Q900::DoubleLeafingSensibility, hWnd, Value);
    }},
    .doubleLeafingSensibility = kSensibility<Q900>,
};

// The single-pass client: its replies are API replies already.
const QxServiceOps kNetPodServiceOps{
    // This one reply comes in the QX120's terms.
    .setConfiguration = {[](auto Value, auto Result) {
        // Converted right here with the QX120's table, and then marked as an API reply like its
        // neighbours. The conversion and the flag belong together.
        return ConvertiReply_Qx120(QxCallDriver<Net>(&Net::SetConfiguration, Value, Result));
    }, true},
    .imageCalibration = {[](auto, auto Flag, auto Value) {
        return QxCallDriver<Net>(&Net::ImageCalibration, Flag, Value);
    }, true},
    .modifyPWMUltraViolet = {[](auto netIndex, auto, auto Value, auto Contrast, auto) {
        // Here the network index is used and the window dropped, the opposite of
        // kModifyPWMUltraViolet. The last argument of the slot is not sent.
        return QxCallDriver<Net>(&Net::SetPWMContrastUV, netIndex, Value, Contrast);
    }, true},
    .photosCalibration = {[](auto hWnd, auto Type, auto) {
        return QxCallDriver<Net>(&Net::PhotosCalibration, hWnd, Type);
    }, true},
    .readCMC7Signal = {[](auto hWnd, auto Buffer, auto Length) {
        return QxCallDriver<Net>(&Net::ReadCMC7Signal, hWnd, Buffer, Length);
    }, true},
    .readE13BSignal = {[](auto hWnd, auto Buffer, auto Length) {
        return QxCallDriver<Net>(&Net::ReadE13BSignal, hWnd, Buffer, Length);
    }, true},
    .readTimeSampleMICR = {[](auto, auto Type, auto Buffer, auto Length) {
        // Sends neither window nor index, just type, buffer and length.
        return QxCallDriver<Net>(&Net::ReadTimeSampleMICR, Type, Buffer, Length);
    }, true},
    .readTrimmerMICR = {[](auto, auto Type, auto Buffer, auto Length) {
        return QxCallDriver<Net>(&Net::ReadTrimmerMICR, Type, Buffer, Length);
    }, true},
    .scannerCalibration = {[](auto hWnd, auto Type) {
        return QxCallDriver<Net>(&Net::ScannerCalibration, hWnd, Type);
    }, true},
    .setDiagnosticMode = {[](auto, auto Value) { return QxCallDriver<Net>(&Net::SetDiagnosticMode, Value); }, true},
    .setSerialNumber = {[](auto, auto Serial, auto Code) {
        return QxCallDriver<Net>(&Net::SetSerialNumber, Serial, Code);
    }, true},
    .setTimeSampleMICR = {[](auto, auto Type, auto Value) {
        return QxCallDriver<Net>(&Net::SetTimeSampleMICR, Type, Value);
    }, true},
    .setTrimmerMICR = {[](auto, auto Type, auto Value) {
        // Type before value, as in the QX170 entry; the window is dropped.
        return QxCallDriver<Net>(&Net::SetTrimmerMICR, Type, Value);
    }, true},
    .changeStampPosition = {[](auto netIndex, auto hWnd, auto Position, auto Side) {
        return QxCallDriver<Net>(&Net::ChangeStampPosition, netIndex, hWnd, static_cast<int16_t>(Position), Side);
    }, true},
    .setUnitSpeed = {[](auto netIndex, auto hWnd, auto UnitSpeed) {
        return QxCallDriver<Net>(&Net::SetUnitSpeed, netIndex, hWnd, UnitSpeed);
    }},
    .disableWaitDocument = {[](auto netIndex, auto hWnd, auto Disable) {
        return QxCallDriver<Net>(&Net::DisableWaitDocument, netIndex, hWnd, Disable);
    }},
    .setThresholdClearBlack = {[](auto netIndex, auto hWnd, auto Threshold) {
        return QxCallDriver<Net>(&Net::SetThresholdClearBlack, netIndex, hWnd, Threshold);
    }},
    .setBinarizationParameters = {[](auto netIndex, auto hWnd, auto Method, auto Threshold, auto Margin) {
        // The one entry of this table that picks its call by the index: 0 or more takes the Eth
        // call with the index, a negative one the call without it. Elsewhere the client receives
        // the index whatever its sign.
        return netIndex >= 0 ? QxCallDriver<Net>(&Net::EthSetBinarizationParameters, netIndex, hWnd, Method,
                                                 Threshold, Margin)
                             : QxCallDriver<Net>(&Net::SetBinarizationParameters, hWnd, Method, Threshold, Margin);
    }},
    .configDoubleLeafingAndDocLength = {[](auto netIndex, auto, auto hWnd, auto Type, auto Value, auto DocMin,
                                           auto DocMax, auto) {
        return QxCallDriver<Net>(&Net::ConfigDoubleLeafingAndDocLength, netIndex, hWnd, Type, Value, DocMin, DocMax);
    }, true},
    .configDoubleLeafingEx = {[](auto netIndex, auto hWnd, auto, auto Value, auto) {
        // The type is ignored, so this does the same as doubleLeafingSensibility below.
        return NetSensibility(netIndex, hWnd, Value);
    }, true},
    .doubleLeafingSensibility = {NetSensibility, true},
    .downloadFirmware = {[](auto netIndex, auto, auto Path, auto Progress) {
        return QxCallDriver<Net>(&Net::DownloadFirmware, netIndex, Path, Progress);
    }, true},
    .downloadDVKModule = {[](auto netIndex, auto Path, auto Value, auto Text, auto Progress) {
        return QxCallDriver<Net>(&Net::DownloadDVKmodule, netIndex, Path, Value, Text, Progress);
    }, true},
    .historyCommand = {[](auto netIndex, auto, auto, auto Type, auto Record) {
        return QxCallDriver<Net>(&Net::HistoryCommand, netIndex, Type, Record);
    }, true},
    .reserve = {[](auto netIndex, auto, auto hWnd, auto Timeout) {
        // The endless timeout is answered with -86 before the client is called. Otherwise a reply
        // of -9 becomes 0, so reserving a unit when there is nothing to do succeeds.
        return EndlessOnNetwork(Timeout)
                   ? kEndlessOnNetwork
                   : SinglePassReply(QxCallDriver<Net>(&Net::Reserve, netIndex, hWnd, Timeout));
    }, true},
    .release = {[](auto netIndex, auto, auto hWnd) {
        // The same mapping as for reserve, so both ends of a reservation treat -9 as success.
        return SinglePassReply(QxCallDriver<Net>(&Net::Release, netIndex, hWnd));
    }, true},
    .loadString = {[](auto netIndex, auto, auto hWnd, auto Format, auto Length, auto String) {
        return QxCallDriver<Net>(&Net::LoadString, netIndex, hWnd, Format, Length, String);
    }, true},
    .loadStringWithCounter = {[](auto netIndex, auto hWnd, auto Format, auto String, auto Length, auto StartNumber,
                                 auto Step) {
        // The client has one call for counters with and without a limit. The three zeros mean no
        // limit, a limit of 0 and a reserved value of 0.
        return QxCallDriver<Net>(&Net::LoadStringWithCounter, netIndex, hWnd, Format, String, Length, StartNumber,
                                 Step, 0, 0, 0);
    }, true},
    .loadStringWithCounterLimit = {[](auto netIndex, auto hWnd, auto Format, auto String, auto Length,
                                      auto StartNumber, auto Step, auto Limit, auto Reserved) {
        // The same call with its flag set to 1, followed by the host's limit and reserved value.
        // Keep the two entries in step, since they differ only in these last three arguments.
        return QxCallDriver<Net>(&Net::LoadStringWithCounter, netIndex, hWnd, Format, String, Length, StartNumber,
                                 Step, 1, Limit, Reserved);
    }, true},
    .cartridgeHistory = {[](auto netIndex, auto, auto Record) {
        // The history command with its type fixed at 1, as in kCartridgeHistory, but addressed by
        // the network index instead of the window.
        return QxCallDriver<Net>(&Net::HistoryCommand, netIndex, 1, Record);
    }},
    .setCartridgeCounters = {[](auto netIndex, auto Drops, auto PerDocument) {
        return QxCallDriver<Net>(&Net::SetCartridgeCounters, netIndex, Drops, PerDocument);
    }},
};

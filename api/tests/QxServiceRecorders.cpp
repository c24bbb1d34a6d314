// Recording doubles of every operation table (see QxServiceRecorders.h).
#include "QxServiceRecorders.h"

#include <cstring>
#include <map>

#include "services/QxAutoDocDrivers.h"

namespace rec {

// One shared log for every table built below, so the order of calls across different drivers is
// kept in a single sequence. Neither RegisterAll nor UnregisterAll empties it, and ClearNames
// leaves it alone too, so entries from an earlier test stay until something clears the vector
// explicitly.
std::vector<std::string> calls;
// Shared by the whole program rather than held per driver or per operation. Registering and
// unregistering the tables leaves it as it is, so a test that changes it has to put 0 back for the
// tests that follow.
int32_t reply = 0;
// Read by the FirmwareVersion lambda in kQx170 at the moment of the call, so a test can change it
// after RegisterAll and the next call sees the new text. Only the pointer is kept, so whatever it
// points at must outlive its use by the code under test.
const char *qx170Firmware = "1.38";
// The answer of FirmwareBefore125, held apart from qx170Firmware. Nothing derives one from the
// other, so a test that pretends to have an older firmware must set both if the code it drives
// looks at both.
int32_t qx170Before125 = 0;
// A made-up handle that no window call produced, so it serves only for passing through and
// comparing. It must stay non-null, because Text tests for null first and would otherwise print
// "0" for it. The cast through uintptr_t widens the number to pointer size before it becomes a
// handle.
HWND const kWnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7700));

namespace {

// The map lives inside the function so that it is constructed on first use. Name can therefore be
// called even from another file's static initializer, before the globals here are set up. The keys
// are bare addresses that are compared and never dereferenced, so an entry may outlive the object
// it was made for.
std::map<const void *, std::string> &Names() {
    static std::map<const void *, std::string> names;
    return names;
}

}  // namespace

// The label is copied into a std::string, so the caller's buffer may go away afterwards, but it
// must not be null. Naming the same address again replaces the old label. A label given to nullptr
// or to kWnd is stored but never shown, because Text answers for those two before it looks in the
// map.
void Name(const void *p, const char *name) { Names()[p] = name; }
// Labels belong to addresses, not objects. If a test names a local buffer and leaves the label
// behind, a later local at the same stack address would print under the old name. Clearing between
// tests prevents that, and unnamed pointers then read "p" again.
void ClearNames() { Names().clear(); }

// Turns a pointer into text that is the same on every run, where a raw address would differ and
// could not be compared with an expected string. For example, after Name(&buf, "img") the result
// for &buf is "img", for an unnamed address "p", for kWnd "w" and for null "0".
std::string Text(const void *p) {
    if (p == nullptr)
        return "0";
    // Tested ahead of the map, so the window handle prints the same way with no setup and also
    // after ClearNames.
    if (p == kWnd)
        return "w";
    // Uses find rather than the index operator, which would insert an empty label for each unknown
    // pointer and make a later lookup of it return an empty string instead of "p".
    auto it = Names().find(p);
    return it != Names().end() ? it->second : "p";
}

namespace {

// Fills one slot of a local table that must be called o. The member pointer in the template
// arguments gives each slot its own Rec type, hence its own name and its own Fn, even where two
// slots have the same signature. The adjacent literals join, so prefix "31" and member Open give
// "31.Open". The # operator takes the member as spelled here, so LoadString keeps that label even
// where the Windows headers define it as a macro. The do/while scope lets the alias R_ be declared
// again on the next line.
#define QX_REC(Ops, tag, prefix, member)                                                   \
    do {                                                                                   \
        using R_ = Rec<tag, &Ops::member, decltype(Ops::member)>;                          \
        R_::name = prefix "." #member;                                                     \
        o.member = &R_::Fn;                                                                \
    } while (0)

// The lambda runs once during static initialization and has two effects: it returns the filled
// table, and it sets the name of each Rec type it uses. Because this happens at start-up,
// RegisterAll should be called from main or from a test, not from another file's static
// initializer, which may run before the tables are filled.
const Qx31DriverOps kQx31 = [] {
    // The empty braces set all slots to null first. An operation added to the struct but not
    // listed here therefore stays a null pointer, and a call through it fails instead of being
    // recorded. A new member of the struct needs a matching QX_REC line; the same goes for the
    // other tables.
    Qx31DriverOps o{};
    QX_REC(Qx31DriverOps, 31, "31", DllMain);
    QX_REC(Qx31DriverOps, 31, "31", Open);
    QX_REC(Qx31DriverOps, 31, "31", OpenDiagnostica);
    QX_REC(Qx31DriverOps, 31, "31", OpenDownload);
    QX_REC(Qx31DriverOps, 31, "31", OpenUSB);
    QX_REC(Qx31DriverOps, 31, "31", Close);
    QX_REC(Qx31DriverOps, 31, "31", DocHandle);
    // This table holds AutoDocHandle, GetDocData and Wait next to the ordinary operations. For the
    // 120 and 602 drivers the corresponding calls sit in separate run tables further down, which
    // are registered on their own.
    QX_REC(Qx31DriverOps, 31, "31", AutoDocHandle);
    QX_REC(Qx31DriverOps, 31, "31", GetDocData);
    QX_REC(Qx31DriverOps, 31, "31", Wait);
    QX_REC(Qx31DriverOps, 31, "31", ReadCodeline);
    QX_REC(Qx31DriverOps, 31, "31", ReadCodelineWhitOCR);
    QX_REC(Qx31DriverOps, 31, "31", ReadImage);
    QX_REC(Qx31DriverOps, 31, "31", ReadBadge);
    QX_REC(Qx31DriverOps, 31, "31", ReadBadgeWithTimeout);
    QX_REC(Qx31DriverOps, 31, "31", Reset);
    QX_REC(Qx31DriverOps, 31, "31", Reserved);
    QX_REC(Qx31DriverOps, 31, "31", Release);
    QX_REC(Qx31DriverOps, 31, "31", LoadString);
    QX_REC(Qx31DriverOps, 31, "31", LoadStringWithCounter);
    QX_REC(Qx31DriverOps, 31, "31", LoadDigitalStringWithCounter);
    QX_REC(Qx31DriverOps, 31, "31", BuilderSetting);
    QX_REC(Qx31DriverOps, 31, "31", SetBinarizationParameters);
    QX_REC(Qx31DriverOps, 31, "31", Identify);
    QX_REC(Qx31DriverOps, 31, "31", PeripheralStatus);
    QX_REC(Qx31DriverOps, 31, "31", ProcessDetach);
    QX_REC(Qx31DriverOps, 31, "31", ConfigDoubleLeafingAndDocLength);
    QX_REC(Qx31DriverOps, 31, "31", Beep);
    QX_REC(Qx31DriverOps, 31, "31", LED);
    QX_REC(Qx31DriverOps, 31, "31", SetLightIntensity);
    QX_REC(Qx31DriverOps, 31, "31", ReadCertificate);
    QX_REC(Qx31DriverOps, 31, "31", WriteCertificate);
    QX_REC(Qx31DriverOps, 31, "31", InkDetectorLoadCmds);
    QX_REC(Qx31DriverOps, 31, "31", InkDetectorStatus);
    QX_REC(Qx31DriverOps, 31, "31", InkDetectorVersion);
    QX_REC(Qx31DriverOps, 31, "31", UltrasonicLoadCmds);
    QX_REC(Qx31DriverOps, 31, "31", UltrasonicDLStatus);
    QX_REC(Qx31DriverOps, 31, "31", UltrasonicVersion);
    QX_REC(Qx31DriverOps, 31, "31", PinchRoller);
    QX_REC(Qx31DriverOps, 31, "31", GetPWMValues);
    QX_REC(Qx31DriverOps, 31, "31", ImageCalibration);
    QX_REC(Qx31DriverOps, 31, "31", GhostReactorReadValue);
    QX_REC(Qx31DriverOps, 31, "31", GhostReactorSendCmd);
    QX_REC(Qx31DriverOps, 31, "31", InkDetectorCalibration);
    QX_REC(Qx31DriverOps, 31, "31", UltrasonicCalibration);
    QX_REC(Qx31DriverOps, 31, "31", MoveMotor);
    QX_REC(Qx31DriverOps, 31, "31", PhotosCalibration);
    QX_REC(Qx31DriverOps, 31, "31", ReadAD);
    QX_REC(Qx31DriverOps, 31, "31", WriteAD);
    QX_REC(Qx31DriverOps, 31, "31", ReadCMC7Signal);
    QX_REC(Qx31DriverOps, 31, "31", ReadE13BSignal);
    QX_REC(Qx31DriverOps, 31, "31", ReadPhotosValue);
    QX_REC(Qx31DriverOps, 31, "31", ReadScannerData);
    QX_REC(Qx31DriverOps, 31, "31", ReadTimeSampleMICR);
    QX_REC(Qx31DriverOps, 31, "31", ReadTrimmerMICR);
    QX_REC(Qx31DriverOps, 31, "31", UltrasonicReceiveBytes);
    QX_REC(Qx31DriverOps, 31, "31", UltrasonicSendBytes);
    QX_REC(Qx31DriverOps, 31, "31", ScannerCalibration);
    QX_REC(Qx31DriverOps, 31, "31", SetSerialNumber);
    QX_REC(Qx31DriverOps, 31, "31", SetTimeSampleMICR);
    QX_REC(Qx31DriverOps, 31, "31", SetTrimmerMICR);
    QX_REC(Qx31DriverOps, 31, "31", TestCinghia);
    QX_REC(Qx31DriverOps, 31, "31", TestCinghiaEx);
    QX_REC(Qx31DriverOps, 31, "31", DownloadFirmware);
    QX_REC(Qx31DriverOps, 31, "31", HistoryCommand);
    QX_REC(Qx31DriverOps, 31, "31", WmClose);
    QX_REC(Qx31DriverOps, 31, "31", WmOpen);
    QX_REC(Qx31DriverOps, 31, "31", ReadCompensationTables);
    return o;
}();
// Built like the table above, except that two of its slots are written by hand because they return
// test-controlled values instead of going through Rec.
const Qx170DriverOps kQx170 = [] {
    Qx170DriverOps o{};
    QX_REC(Qx170DriverOps, 170, "170", Open);
    QX_REC(Qx170DriverOps, 170, "170", OpenDiagnostica);
    QX_REC(Qx170DriverOps, 170, "170", Close);
    QX_REC(Qx170DriverOps, 170, "170", Identify);
    QX_REC(Qx170DriverOps, 170, "170", PeripheralStatus);
    QX_REC(Qx170DriverOps, 170, "170", Reserved);
    QX_REC(Qx170DriverOps, 170, "170", Release);
    QX_REC(Qx170DriverOps, 170, "170", SetPassword);
    QX_REC(Qx170DriverOps, 170, "170", ProcessDetach);
    QX_REC(Qx170DriverOps, 170, "170", DocHandle);
    QX_REC(Qx170DriverOps, 170, "170", ReadCodeline);
    QX_REC(Qx170DriverOps, 170, "170", ReadImage);
    QX_REC(Qx170DriverOps, 170, "170", ReadBadge);
    QX_REC(Qx170DriverOps, 170, "170", ReadBadgeWithTimeout);
    QX_REC(Qx170DriverOps, 170, "170", Reset);
    QX_REC(Qx170DriverOps, 170, "170", OpenDownload);
    QX_REC(Qx170DriverOps, 170, "170", DocHandleAndReadImage);
    QX_REC(Qx170DriverOps, 170, "170", SetBinarizationParameters);
    QX_REC(Qx170DriverOps, 170, "170", SetLeaferDeltaThrust);
    QX_REC(Qx170DriverOps, 170, "170", ConfigDoubleLeafingAndDocLength);
    QX_REC(Qx170DriverOps, 170, "170", DoubleLeafingSensibility);
    QX_REC(Qx170DriverOps, 170, "170", Beep);
    QX_REC(Qx170DriverOps, 170, "170", LED);
    QX_REC(Qx170DriverOps, 170, "170", ChangeStampPosition);
    QX_REC(Qx170DriverOps, 170, "170", SetUnitSpeed);
    QX_REC(Qx170DriverOps, 170, "170", DisableWaitDocument);
    QX_REC(Qx170DriverOps, 170, "170", SetLightIntensity);
    QX_REC(Qx170DriverOps, 170, "170", GetPresenceInkCartridge);
    QX_REC(Qx170DriverOps, 170, "170", ConfigDoubleLeafing);
    QX_REC(Qx170DriverOps, 170, "170", LoadString);
    QX_REC(Qx170DriverOps, 170, "170", LoadStringWithCounter);
    QX_REC(Qx170DriverOps, 170, "170", LoadStringWithCounterLimit);
    QX_REC(Qx170DriverOps, 170, "170", LoadDigitalStringWithCounter);
    QX_REC(Qx170DriverOps, 170, "170", LoadMultiStrings);
    QX_REC(Qx170DriverOps, 170, "170", LoadMixedString);
    QX_REC(Qx170DriverOps, 170, "170", LoadLogoToPrint);
    QX_REC(Qx170DriverOps, 170, "170", SetCartridgeCounters);
    QX_REC(Qx170DriverOps, 170, "170", HistoryCommand);
    // A lambda without captures converts to a plain function pointer, which the slot needs, and it
    // can still read the global because that has static storage. It adds nothing to calls, so a
    // query of the firmware version does not appear in an expected sequence.
    o.FirmwareVersion = [] { return qx170Firmware; };
    // Also bypasses the recorder and leaves no entry in calls. The value is returned as set, with
    // no comparison against the version text.
    o.FirmwareBefore125 = [] { return qx170Before125; };
    QX_REC(Qx170DriverOps, 170, "170", DownloadFirmware);
    QX_REC(Qx170DriverOps, 170, "170", BuilderSetting);
    QX_REC(Qx170DriverOps, 170, "170", DumpPeripheralMemory);
    QX_REC(Qx170DriverOps, 170, "170", GetPWMValues);
    QX_REC(Qx170DriverOps, 170, "170", ImageCalibration);
    QX_REC(Qx170DriverOps, 170, "170", ModifyPWMUltraViolet);
    QX_REC(Qx170DriverOps, 170, "170", PhotosCalibration);
    QX_REC(Qx170DriverOps, 170, "170", ReadBytesDoubleLeafing);
    QX_REC(Qx170DriverOps, 170, "170", ReadCMC7Signal);
    QX_REC(Qx170DriverOps, 170, "170", ReadE13BSignal);
    QX_REC(Qx170DriverOps, 170, "170", ReadCodelineWhitOCR);
    QX_REC(Qx170DriverOps, 170, "170", ReadFeederMotorAD);
    QX_REC(Qx170DriverOps, 170, "170", ReadImageOCR);
    QX_REC(Qx170DriverOps, 170, "170", ReadPhotosValue);
    QX_REC(Qx170DriverOps, 170, "170", ReadScannerData);
    QX_REC(Qx170DriverOps, 170, "170", ReadTimeSampleMICR);
    QX_REC(Qx170DriverOps, 170, "170", ReadTrimmerMICR);
    QX_REC(Qx170DriverOps, 170, "170", ReloadImage);
    QX_REC(Qx170DriverOps, 170, "170", ScannerCalibration);
    QX_REC(Qx170DriverOps, 170, "170", SetDiagnosticMode);
    QX_REC(Qx170DriverOps, 170, "170", SetPWMValues);
    QX_REC(Qx170DriverOps, 170, "170", SetScannerLight);
    QX_REC(Qx170DriverOps, 170, "170", SetSerialNumber);
    QX_REC(Qx170DriverOps, 170, "170", SetTimeSampleMICR);
    QX_REC(Qx170DriverOps, 170, "170", SetTrimmerMICR);
    QX_REC(Qx170DriverOps, 170, "170", TestCinghia);
    QX_REC(Qx170DriverOps, 170, "170", TestElectromagnet);
    QX_REC(Qx170DriverOps, 170, "170", TestMotors);
    QX_REC(Qx170DriverOps, 170, "170", WmClose);
    QX_REC(Qx170DriverOps, 170, "170", WmOpen);
    return o;
}();
// The tag and the prefix are both 602, so expected strings begin with "602." whichever model of
// this family a test asks for. The tag tells the Rec types apart and the prefix is what shows in
// the text, so the two should be changed together.
const Qx6xxDriverOps kQx6xx = [] {
    Qx6xxDriverOps o{};
    QX_REC(Qx6xxDriverOps, 602, "602", Open);
    QX_REC(Qx6xxDriverOps, 602, "602", OpenDiagnostica);
    QX_REC(Qx6xxDriverOps, 602, "602", Close);
    QX_REC(Qx6xxDriverOps, 602, "602", IdentifyEx);
    // Spelled differently from the other tables: the label here is "602.PeriphStatus", whereas the
    // 31, 170, 901 and 120 tables give PeripheralStatus. The label follows the struct member
    // exactly, so an expected string copied from another driver will not match.
    QX_REC(Qx6xxDriverOps, 602, "602", PeriphStatus);
    QX_REC(Qx6xxDriverOps, 602, "602", Reserved);
    QX_REC(Qx6xxDriverOps, 602, "602", Release);
    QX_REC(Qx6xxDriverOps, 602, "602", ProcessDetach);
    QX_REC(Qx6xxDriverOps, 602, "602", DocHandle);
    QX_REC(Qx6xxDriverOps, 602, "602", ReadCodeline);
    QX_REC(Qx6xxDriverOps, 602, "602", ReadImage);
    QX_REC(Qx6xxDriverOps, 602, "602", ReadBadge);
    QX_REC(Qx6xxDriverOps, 602, "602", Reset);
    QX_REC(Qx6xxDriverOps, 602, "602", IsQx640_6Fw4);
    QX_REC(Qx6xxDriverOps, 602, "602", DocHandleAndReadImage);
    QX_REC(Qx6xxDriverOps, 602, "602", SetBinarizationParameters);
    QX_REC(Qx6xxDriverOps, 602, "602", Beep);
    QX_REC(Qx6xxDriverOps, 602, "602", LED);
    QX_REC(Qx6xxDriverOps, 602, "602", ChangeStampPosition);
    QX_REC(Qx6xxDriverOps, 602, "602", SetUnitSpeed);
    QX_REC(Qx6xxDriverOps, 602, "602", DisableWaitDocument);
    QX_REC(Qx6xxDriverOps, 602, "602", SetSorterCriteria);
    QX_REC(Qx6xxDriverOps, 602, "602", ReadWriteUnitMessage);
    QX_REC(Qx6xxDriverOps, 602, "602", ConfigDoubleLeafing);
    QX_REC(Qx6xxDriverOps, 602, "602", DoubleLeafingSensibility);
    QX_REC(Qx6xxDriverOps, 602, "602", ConfigDoubleLeafingAndDocLength);
    QX_REC(Qx6xxDriverOps, 602, "602", LoadString);
    QX_REC(Qx6xxDriverOps, 602, "602", LoadStringWithCounterEx);
    QX_REC(Qx6xxDriverOps, 602, "602", LoadDigitalStringWithCounter);
    QX_REC(Qx6xxDriverOps, 602, "602", LoadMultiStrings);
    QX_REC(Qx6xxDriverOps, 602, "602", LoadLogoToPrint);
    QX_REC(Qx6xxDriverOps, 602, "602", SetCartridgeCounters);
    QX_REC(Qx6xxDriverOps, 602, "602", HistoryCommand);
    QX_REC(Qx6xxDriverOps, 602, "602", DownloadFirmware);
    QX_REC(Qx6xxDriverOps, 602, "602", BuilderSetting);
    QX_REC(Qx6xxDriverOps, 602, "602", CalibrationMICR);
    QX_REC(Qx6xxDriverOps, 602, "602", DumpPeripheralMemory);
    QX_REC(Qx6xxDriverOps, 602, "602", GetPWMValues);
    QX_REC(Qx6xxDriverOps, 602, "602", ImageCalibration);
    QX_REC(Qx6xxDriverOps, 602, "602", ModifyPWMUltraViolet);
    // Another spelling particular to this table: the label is "602.PhotoCalibration", without the
    // s that the other tables have in PhotosCalibration.
    QX_REC(Qx6xxDriverOps, 602, "602", PhotoCalibration);
    QX_REC(Qx6xxDriverOps, 602, "602", ReadCMC7Signal);
    QX_REC(Qx6xxDriverOps, 602, "602", ReadE13BSignal);
    QX_REC(Qx6xxDriverOps, 602, "602", ReadCodelineWhitOCR);
    QX_REC(Qx6xxDriverOps, 602, "602", ReadImageOCR);
    QX_REC(Qx6xxDriverOps, 602, "602", ReadPhotosValue);
    QX_REC(Qx6xxDriverOps, 602, "602", ReadScannerData);
    QX_REC(Qx6xxDriverOps, 602, "602", ReadTimeSampleMICR);
    QX_REC(Qx6xxDriverOps, 602, "602", ReadTrimmerMICR);
    QX_REC(Qx6xxDriverOps, 602, "602", ReloadImage);
    QX_REC(Qx6xxDriverOps, 602, "602", ScannerCalibration);
    QX_REC(Qx6xxDriverOps, 602, "602", SetSerialNumber);
    QX_REC(Qx6xxDriverOps, 602, "602", SetTimeSampleMICR);
    QX_REC(Qx6xxDriverOps, 602, "602", SetTrimmerMICR);
    QX_REC(Qx6xxDriverOps, 602, "602", TestCinghia);
    QX_REC(Qx6xxDriverOps, 602, "602", TestElectromagnet);
    return o;
}();
// Labels in this table start with "901.", although the struct is named Qx900DriverOps. No
// document, image or codeline slot is filled here, so a test of those operations has to use one of
// the other tables.
const Qx900DriverOps kQx900 = [] {
    Qx900DriverOps o{};
    QX_REC(Qx900DriverOps, 901, "901", Open);
    QX_REC(Qx900DriverOps, 901, "901", OpenDiagnostica);
    QX_REC(Qx900DriverOps, 901, "901", Close);
    QX_REC(Qx900DriverOps, 901, "901", IdentifyEx);
    QX_REC(Qx900DriverOps, 901, "901", PeripheralStatus);
    QX_REC(Qx900DriverOps, 901, "901", Reserved);
    QX_REC(Qx900DriverOps, 901, "901", Release);
    QX_REC(Qx900DriverOps, 901, "901", ProcessDetach);
    QX_REC(Qx900DriverOps, 901, "901", Reset);
    QX_REC(Qx900DriverOps, 901, "901", SetBinarizationParameters);
    QX_REC(Qx900DriverOps, 901, "901", DoubleLeafingSensibility);
    QX_REC(Qx900DriverOps, 901, "901", HistoryCommand);
    QX_REC(Qx900DriverOps, 901, "901", DownloadFirmware);
    QX_REC(Qx900DriverOps, 901, "901", CalibrationMICR);
    QX_REC(Qx900DriverOps, 901, "901", DumpPeripheralMemory);
    QX_REC(Qx900DriverOps, 901, "901", ImageCalibration);
    QX_REC(Qx900DriverOps, 901, "901", ReadCMC7Signal);
    QX_REC(Qx900DriverOps, 901, "901", ReadE13BSignal);
    QX_REC(Qx900DriverOps, 901, "901", ScannerCalibration);
    QX_REC(Qx900DriverOps, 901, "901", SetSerialNumber);
    QX_REC(Qx900DriverOps, 901, "901", SetTrimmerMICR);
    return o;
}();
// Holds up to three variants of an operation side by side: the plain name, an Ip one and an Eth
// one. Each has its own label, so a test can tell which variant was chosen: reading a codeline
// gives "120.ReadCodeline", "120.IpReadCodeline" or "120.EthReadCodeline". Not every operation has
// all three; OpenDiagnostica and ReadImagePiece, for instance, have no Eth form here.
const Qx120DriverOps kQx120 = [] {
    Qx120DriverOps o{};
    QX_REC(Qx120DriverOps, 120, "120", Open);
    QX_REC(Qx120DriverOps, 120, "120", OpenDiagnostica);
    QX_REC(Qx120DriverOps, 120, "120", Close);
    QX_REC(Qx120DriverOps, 120, "120", IpOpen);
    QX_REC(Qx120DriverOps, 120, "120", IpOpenDiagnostica);
    QX_REC(Qx120DriverOps, 120, "120", IpClose);
    QX_REC(Qx120DriverOps, 120, "120", EthOpen);
    QX_REC(Qx120DriverOps, 120, "120", EthClose);
    QX_REC(Qx120DriverOps, 120, "120", SetIPAddress);
    QX_REC(Qx120DriverOps, 120, "120", Identify);
    QX_REC(Qx120DriverOps, 120, "120", PeripheralStatus);
    QX_REC(Qx120DriverOps, 120, "120", Reserved);
    QX_REC(Qx120DriverOps, 120, "120", Release);
    QX_REC(Qx120DriverOps, 120, "120", ProcessDetach);
    QX_REC(Qx120DriverOps, 120, "120", IpIdentify);
    QX_REC(Qx120DriverOps, 120, "120", EthIdentify);
    QX_REC(Qx120DriverOps, 120, "120", IpPeripheralStatus);
    QX_REC(Qx120DriverOps, 120, "120", EthPeripheralStatus);
    QX_REC(Qx120DriverOps, 120, "120", DocHandle);
    QX_REC(Qx120DriverOps, 120, "120", IpDocHandle);
    QX_REC(Qx120DriverOps, 120, "120", EthDocHandle);
    QX_REC(Qx120DriverOps, 120, "120", ReadCodeline);
    QX_REC(Qx120DriverOps, 120, "120", IpReadCodeline);
    QX_REC(Qx120DriverOps, 120, "120", EthReadCodeline);
    QX_REC(Qx120DriverOps, 120, "120", ReadImage);
    QX_REC(Qx120DriverOps, 120, "120", IpReadImage);
    QX_REC(Qx120DriverOps, 120, "120", EthReadImage);
    QX_REC(Qx120DriverOps, 120, "120", ReadBadge);
    QX_REC(Qx120DriverOps, 120, "120", IpReadBadge);
    QX_REC(Qx120DriverOps, 120, "120", EthReadBadge);
    QX_REC(Qx120DriverOps, 120, "120", ReadBadgeWithTimeout);
    QX_REC(Qx120DriverOps, 120, "120", IpReadBadgeWithTimeout);
    QX_REC(Qx120DriverOps, 120, "120", EthReadBadgeWithTimeout);
    // The plain variant is called ResetEx while its siblings are IpReset and EthReset, so the
    // three labels cannot be formed just by adding or removing a prefix.
    QX_REC(Qx120DriverOps, 120, "120", ResetEx);
    QX_REC(Qx120DriverOps, 120, "120", IpReset);
    QX_REC(Qx120DriverOps, 120, "120", EthReset);
    QX_REC(Qx120DriverOps, 120, "120", DocHandleOverlapped);
    QX_REC(Qx120DriverOps, 120, "120", ReadImagePiece);
    QX_REC(Qx120DriverOps, 120, "120", IpReadImagePiece);
    QX_REC(Qx120DriverOps, 120, "120", SetBinarizationParameters);
    QX_REC(Qx120DriverOps, 120, "120", DisableWaitDocument);
    QX_REC(Qx120DriverOps, 120, "120", SetOpticalWindows);
    QX_REC(Qx120DriverOps, 120, "120", ReadCertificate);
    QX_REC(Qx120DriverOps, 120, "120", WriteCertificate);
    QX_REC(Qx120DriverOps, 120, "120", InkDetectorLoadCmds);
    QX_REC(Qx120DriverOps, 120, "120", InkDetectorStatus);
    QX_REC(Qx120DriverOps, 120, "120", InkDetectorVersion);
    QX_REC(Qx120DriverOps, 120, "120", ConfigDoubleLeafing);
    QX_REC(Qx120DriverOps, 120, "120", ConfigDoubleLeafingAndDocLength);
    QX_REC(Qx120DriverOps, 120, "120", DoubleLeafingSensibility);
    QX_REC(Qx120DriverOps, 120, "120", LoadString);
    QX_REC(Qx120DriverOps, 120, "120", LoadStringWithCounter);
    QX_REC(Qx120DriverOps, 120, "120", LoadStringWithCounterLimit);
    QX_REC(Qx120DriverOps, 120, "120", LoadDigitalStringWithCounter);
    QX_REC(Qx120DriverOps, 120, "120", HistoryCommand);
    QX_REC(Qx120DriverOps, 120, "120", DownloadFirmware);
    QX_REC(Qx120DriverOps, 120, "120", BuilderSetting);
    QX_REC(Qx120DriverOps, 120, "120", CalibrationMICR);
    QX_REC(Qx120DriverOps, 120, "120", DumpPeripheralMemory);
    QX_REC(Qx120DriverOps, 120, "120", GhostReactorReadValue);
    QX_REC(Qx120DriverOps, 120, "120", GhostReactorSendCmd);
    QX_REC(Qx120DriverOps, 120, "120", InkDetectorCalibration);
    QX_REC(Qx120DriverOps, 120, "120", ImageCalibration);
    QX_REC(Qx120DriverOps, 120, "120", PhotosCalibration);
    QX_REC(Qx120DriverOps, 120, "120", ReadCMC7Signal);
    QX_REC(Qx120DriverOps, 120, "120", ReadE13BSignal);
    QX_REC(Qx120DriverOps, 120, "120", ReadCodelineWhitOCR);
    QX_REC(Qx120DriverOps, 120, "120", ReadTimeSampleMICR);
    QX_REC(Qx120DriverOps, 120, "120", ReadTrimmerMICR);
    QX_REC(Qx120DriverOps, 120, "120", ScannerCalibration);
    QX_REC(Qx120DriverOps, 120, "120", SetDiagnosticMode);
    QX_REC(Qx120DriverOps, 120, "120", SetInImageCalibration);
    QX_REC(Qx120DriverOps, 120, "120", SetScannerLight);
    QX_REC(Qx120DriverOps, 120, "120", SetSerialNumber);
    QX_REC(Qx120DriverOps, 120, "120", SetTimeSampleMICR);
    QX_REC(Qx120DriverOps, 120, "120", SetTrimmerMICR);
    QX_REC(Qx120DriverOps, 120, "120", TestCinghia);
    QX_REC(Qx120DriverOps, 120, "120", IpDisableWaitDocument);
    QX_REC(Qx120DriverOps, 120, "120", IpSetThresholdClearBlack);
    QX_REC(Qx120DriverOps, 120, "120", IpDoubleLeafingSensibility);
    QX_REC(Qx120DriverOps, 120, "120", IpConfigDoubleLeafingAndDocLength);
    QX_REC(Qx120DriverOps, 120, "120", IpLoadString);
    QX_REC(Qx120DriverOps, 120, "120", IpHistoryCommand);
    QX_REC(Qx120DriverOps, 120, "120", IpDownloadFirmware);
    QX_REC(Qx120DriverOps, 120, "120", IpSetConfiguration);
    QX_REC(Qx120DriverOps, 120, "120", IpBuilderSetting);
    QX_REC(Qx120DriverOps, 120, "120", IpCalibrationMICR);
    QX_REC(Qx120DriverOps, 120, "120", IpDumpPeripheralMemory);
    QX_REC(Qx120DriverOps, 120, "120", IpImageCalibration);
    QX_REC(Qx120DriverOps, 120, "120", IpPhotosCalibration);
    QX_REC(Qx120DriverOps, 120, "120", IpReadCMC7Signal);
    QX_REC(Qx120DriverOps, 120, "120", IpReadE13BSignal);
    QX_REC(Qx120DriverOps, 120, "120", IpReadTimeSampleMICR);
    QX_REC(Qx120DriverOps, 120, "120", IpReadTrimmerMICR);
    QX_REC(Qx120DriverOps, 120, "120", IpReloadImage);
    QX_REC(Qx120DriverOps, 120, "120", IpScannerCalibration);
    QX_REC(Qx120DriverOps, 120, "120", IpSetDiagnosticMode);
    QX_REC(Qx120DriverOps, 120, "120", IpSetInImageCalibration);
    QX_REC(Qx120DriverOps, 120, "120", IpSetSerialNumber);
    QX_REC(Qx120DriverOps, 120, "120", IpSetTimeSampleMICR);
    QX_REC(Qx120DriverOps, 120, "120", IpSetTrimmerMICR);
    QX_REC(Qx120DriverOps, 120, "120", EthDisableWaitDocument);
    QX_REC(Qx120DriverOps, 120, "120", EthSetThresholdClearBlack);
    QX_REC(Qx120DriverOps, 120, "120", EthDoubleLeafingSensibility);
    QX_REC(Qx120DriverOps, 120, "120", EthConfigDoubleLeafingAndDocLength);
    QX_REC(Qx120DriverOps, 120, "120", EthLoadString);
    QX_REC(Qx120DriverOps, 120, "120", EthHistoryCommand);
    QX_REC(Qx120DriverOps, 120, "120", EthDownloadFirmware);
    return o;
}();
// Unlike the 120 table, this one mostly has a single slot per operation, so the label alone does
// not say how the unit is connected. The exception is SetBinarizationParameters, which also has an
// Eth variant. The member here is Reserve, not Reserved as in the tables above.
const QxSinglePassOps kSinglePass = [] {
    QxSinglePassOps o{};
    QX_REC(QxSinglePassOps, 999, "999", Open);
    QX_REC(QxSinglePassOps, 999, "999", OpenDiagnostica);
    QX_REC(QxSinglePassOps, 999, "999", Close);
    QX_REC(QxSinglePassOps, 999, "999", SetIPAddress);
    QX_REC(QxSinglePassOps, 999, "999", SetNetworkNodeName);
    QX_REC(QxSinglePassOps, 999, "999", ResolveName);
    QX_REC(QxSinglePassOps, 999, "999", Identify);
    QX_REC(QxSinglePassOps, 999, "999", PeripheralStatus);
    QX_REC(QxSinglePassOps, 999, "999", Reserve);
    QX_REC(QxSinglePassOps, 999, "999", Release);
    QX_REC(QxSinglePassOps, 999, "999", DocHandle);
    QX_REC(QxSinglePassOps, 999, "999", ReadCodeline);
    QX_REC(QxSinglePassOps, 999, "999", ReadImageFormat);
    QX_REC(QxSinglePassOps, 999, "999", ReadBadge);
    QX_REC(QxSinglePassOps, 999, "999", ReadBadgeWithTimeout);
    QX_REC(QxSinglePassOps, 999, "999", Reset);
    QX_REC(QxSinglePassOps, 999, "999", EthSetBinarizationParameters);
    QX_REC(QxSinglePassOps, 999, "999", SetBinarizationParameters);
    QX_REC(QxSinglePassOps, 999, "999", ChangeStampPosition);
    QX_REC(QxSinglePassOps, 999, "999", SetUnitSpeed);
    QX_REC(QxSinglePassOps, 999, "999", DisableWaitDocument);
    QX_REC(QxSinglePassOps, 999, "999", SetThresholdClearBlack);
    QX_REC(QxSinglePassOps, 999, "999", DoubleLeafingSensibility);
    QX_REC(QxSinglePassOps, 999, "999", ConfigDoubleLeafingAndDocLength);
    QX_REC(QxSinglePassOps, 999, "999", LoadString);
    QX_REC(QxSinglePassOps, 999, "999", LoadStringWithCounter);
    QX_REC(QxSinglePassOps, 999, "999", SetCartridgeCounters);
    QX_REC(QxSinglePassOps, 999, "999", HistoryCommand);
    QX_REC(QxSinglePassOps, 999, "999", DownloadFirmware);
    QX_REC(QxSinglePassOps, 999, "999", DownloadDVKmodule);
    QX_REC(QxSinglePassOps, 999, "999", SetPWMContrastUV);
    QX_REC(QxSinglePassOps, 999, "999", SetConfiguration);
    QX_REC(QxSinglePassOps, 999, "999", ImageCalibration);
    QX_REC(QxSinglePassOps, 999, "999", PhotosCalibration);
    QX_REC(QxSinglePassOps, 999, "999", ReadCMC7Signal);
    QX_REC(QxSinglePassOps, 999, "999", ReadE13BSignal);
    QX_REC(QxSinglePassOps, 999, "999", ReadTimeSampleMICR);
    QX_REC(QxSinglePassOps, 999, "999", ReadTrimmerMICR);
    QX_REC(QxSinglePassOps, 999, "999", ScannerCalibration);
    QX_REC(QxSinglePassOps, 999, "999", SetDiagnosticMode);
    QX_REC(QxSinglePassOps, 999, "999", SetSerialNumber);
    QX_REC(QxSinglePassOps, 999, "999", SetTimeSampleMICR);
    QX_REC(QxSinglePassOps, 999, "999", SetTrimmerMICR);
    return o;
}();
// Uses 171 rather than 170, so the two tables' labels stay distinct for operations that both have:
// "171.Open" can be told from "170.Open" in the shared log. History is split into ReadHistory and
// ClearHistory here, where the 170 table has one HistoryCommand.
const QxSharingOps kSharing = [] {
    QxSharingOps o{};
    QX_REC(QxSharingOps, 171, "171", Open);
    QX_REC(QxSharingOps, 171, "171", Close);
    QX_REC(QxSharingOps, 171, "171", Identify);
    QX_REC(QxSharingOps, 171, "171", PeripheralStatus);
    QX_REC(QxSharingOps, 171, "171", Reserve);
    QX_REC(QxSharingOps, 171, "171", Release);
    QX_REC(QxSharingOps, 171, "171", DocHandle);
    QX_REC(QxSharingOps, 171, "171", ReadCodeline);
    QX_REC(QxSharingOps, 171, "171", ReadImage);
    QX_REC(QxSharingOps, 171, "171", Reset);
    QX_REC(QxSharingOps, 171, "171", ConfigDoubleLeafingAndDocLength);
    QX_REC(QxSharingOps, 171, "171", LoadString);
    QX_REC(QxSharingOps, 171, "171", ReadHistory);
    QX_REC(QxSharingOps, 171, "171", ClearHistory);
    return o;
}();
// The three embedded libraries share a table type: the model tags the names.
#define QX_REC_E(member)                                                                     \
    do {                                                                                     \
        using Ops_ = decltype(o);                                                            \
        using R_ = Rec<Model, &Ops_::member, decltype(Ops_::member)>;                        \
        static const std::string name_ = std::to_string(Model) + "." #member;                \
        R_::name = name_.c_str();                                                            \
        o.member = &R_::Fn;                                                                  \
    } while (0)

// Model must be part of each Rec type because the three tables built from this template have the
// same struct type. Without it, the tables would share one name per slot, the last one built would
// overwrite the others, and a call through the 121 table would be labelled as 600.
template <int16_t Model>
QxEmbeddedDriverOps EmbeddedRecorders() {
    QxEmbeddedDriverOps o{};
    // The model is stored in the table because QxRegisterEmbeddedDriver is given nothing but the
    // table's address. The run tables below have no such assignment; their model is passed as an
    // argument when they are registered.
    o.model = Model;
    // The label is assembled at run time because a template argument cannot be joined to a string
    // literal: Model 121 and member Open give "121.Open". The string behind it is a static local,
    // one for each slot and model, so the pointer taken from c_str() stays valid after the block
    // ends.
    QX_REC_E( Open);
    QX_REC_E( OpenDiagnostica);
    QX_REC_E( Close);
    QX_REC_E( Identify);
    QX_REC_E( PeripheralStatus);
    QX_REC_E( ReadCodeline);
    QX_REC_E( ReadBadge);
    // The slots named for 120, 220 and 600 are filled in every table, whatever its model. If the
    // code under test picks the wrong family for a model, the call is recorded under a telling
    // label such as "121.Qx220DocHandle" instead of jumping through a null pointer.
    QX_REC_E( Qx120DocHandle);
    QX_REC_E( Qx120ReadImage);
    QX_REC_E( Qx120ReadBadgeWithTimeout);
    QX_REC_E( Qx120Reset);
    QX_REC_E( Qx220DocHandle);
    QX_REC_E( Qx220ReadImage);
    QX_REC_E( Qx220Reset);
    QX_REC_E( Qx600DocHandle);
    QX_REC_E( Qx600ReadImage);
    QX_REC_E( Qx600Reset);
    QX_REC_E( Qx120DocHandleOverlapped);
    QX_REC_E( Qx120ReadImagePiece);
    QX_REC_E( ChangeStampPosition);
    QX_REC_E( SetOpticalWindows);
    QX_REC_E( SetSorterCriteria);
    QX_REC_E( SetThresholdClearBlack);
    QX_REC_E( ConfigDoubleLeafing);
    QX_REC_E( DoubleLeafingSensibility);
    QX_REC_E( Qx120ConfigDoubleLeafing);
    QX_REC_E( Qx120DoubleLeafingSensibility);
    QX_REC_E( LoadString);
    QX_REC_E( LoadStringWithCounter);
    QX_REC_E( HistoryCommand);
    QX_REC_E( DownloadFirmware);
    QX_REC_E( RS232Configuration);
    QX_REC_E( SetConfiguration);
    QX_REC_E( BuilderSetting);
    QX_REC_E( CalibrationMICR);
    QX_REC_E( ImageCalibration);
    QX_REC_E( PhotosCalibration);
    QX_REC_E( ReadTimeSampleMICR);
    QX_REC_E( ReadTrimmerMICR);
    QX_REC_E( ScannerCalibration);
    QX_REC_E( SetDiagnosticMode);
    QX_REC_E( SetInImageCalibration);
    QX_REC_E( SetSerialNumber);
    QX_REC_E( SetTimeSampleMICR);
    QX_REC_E( SetTrimmerMICR);
    return o;
}

// Their run calls, as a run of one document makes them.
template <int16_t Model>
QxEmbeddedRunOps EmbeddedRunRecorders() {
    // Follows the same scheme as the driver tables, with run slots for all the families in each
    // model's table. The labels carry the same model prefix, so "121.Wait" lands in the same
    // sequence as "121.Open", and the order between the two tables can be checked.
    QxEmbeddedRunOps o{};
    QX_REC_E(Wait);
    QX_REC_E(Qx120AutoDocHandleEx);
    QX_REC_E(Qx120GetDocData);
    QX_REC_E(Qx220AutoDocHandleEx);
    QX_REC_E(Qx220GetDocData);
    QX_REC_E(Qx600AutoDocHandle);
    QX_REC_E(Qx600GetDocData);
    return o;
}

#undef QX_REC_E

// Each line instantiates the template anew, which creates a separate set of Rec types and label
// strings. Supporting another model takes a line here, one for its run table, and the matching
// calls in RegisterAll and in the loop of UnregisterAll.
const QxEmbeddedDriverOps kEmb121 = EmbeddedRecorders<121>();
const QxEmbeddedDriverOps kEmb221 = EmbeddedRecorders<221>();
const QxEmbeddedDriverOps kEmb600 = EmbeddedRecorders<600>();
const QxEmbeddedRunOps kRun121 = EmbeddedRunRecorders<121>();
const QxEmbeddedRunOps kRun221 = EmbeddedRunRecorders<221>();
const QxEmbeddedRunOps kRun600 = EmbeddedRunRecorders<600>();
// Reuses the tag and prefix of kQx120 on purpose of a common label space. The Rec types still do
// not collide, because the member pointers belong to a different struct, and a run reads as one
// sequence, for example "120.Open" followed by "120.AutoDocHandleEx".
const Qx120RunOps kQx120Run = [] {
    Qx120RunOps o{};
    QX_REC(Qx120RunOps, 120, "120", AutoDocHandleEx);
    QX_REC(Qx120RunOps, 120, "120", GetDocData);
    QX_REC(Qx120RunOps, 120, "120", Wait);
    return o;
}();
// Shares 602 with kQx6xx in the same way. The member is AutoDocHandle here, without the Ex that
// the 120 run table has, and the label differs accordingly.
const Qx6xxRunOps kQx6xxRun = [] {
    Qx6xxRunOps o{};
    QX_REC(Qx6xxRunOps, 602, "602", AutoDocHandle);
    QX_REC(Qx6xxRunOps, 602, "602", GetDocData);
    QX_REC(Qx6xxRunOps, 602, "602", Wait);
    return o;
}();

#undef QX_REC

}  // namespace

// Hands over addresses of tables with static storage, so the pointers remain valid for the whole
// run and nothing has to be freed. It touches neither the log nor the pointer labels, so those
// need resetting separately.
void RegisterAll() {
    QxRegisterDriver(&kQx31);
    QxRegisterDriver(&kQx170);
    QxRegisterDriver(&kQx6xx);
    QxRegisterDriver(&kQx900);
    QxRegisterDriver(&kQx120);
    QxRegisterDriver(&kSinglePass);
    QxRegisterDriver(&kSharing);
    // The three embedded tables have the same type, so the type cannot tell them apart as it does
    // for the drivers above; the model member set in EmbeddedRecorders is what differs.
    QxRegisterEmbeddedDriver(&kEmb121);
    QxRegisterEmbeddedDriver(&kEmb221);
    QxRegisterEmbeddedDriver(&kEmb600);
    // The run tables are registered separately from the driver tables of the same model. A run
    // test needs both kinds, since kQx120 has no AutoDocHandleEx, GetDocData or Wait slot of its
    // own.
    QxRegisterDriver(&kQx120Run);
    QxRegisterDriver(&kQx6xxRun);
    // The number passed here must equal the template argument of the table beside it. With a
    // mismatch, calls for one model would be recorded under another model's prefix.
    QxRegisterEmbeddedRun(121, &kRun121);
    QxRegisterEmbeddedRun(221, &kRun221);
    QxRegisterEmbeddedRun(600, &kRun600);
}

void UnregisterAll() {
    // The table type has to be written out, because nullptr carries no type from which the
    // template argument could be deduced. Each type registered through QxRegisterDriver in
    // RegisterAll needs its own line here, or its recorder table would stay registered after the
    // test.
    QxRegisterDriver<Qx31DriverOps>(nullptr);
    QxRegisterDriver<Qx170DriverOps>(nullptr);
    QxRegisterDriver<Qx6xxDriverOps>(nullptr);
    QxRegisterDriver<Qx900DriverOps>(nullptr);
    QxRegisterDriver<Qx120DriverOps>(nullptr);
    QxRegisterDriver<QxSinglePassOps>(nullptr);
    QxRegisterDriver<QxSharingOps>(nullptr);
    QxRegisterDriver<Qx120RunOps>(nullptr);
    QxRegisterDriver<Qx6xxRunOps>(nullptr);
    // With a null table the model number is the only thing that says which run entry is meant, so
    // this list has to match the numbers used in RegisterAll.
    for (int16_t model : {121, 221, 600})
        QxRegisterEmbeddedRun(model, nullptr);
}

}  // namespace rec

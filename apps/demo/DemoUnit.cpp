/*
 * Carries out the demo's unit commands: open, identify, show status and reset, plus the texts they
 * display. Each command takes a DemoContext, calls the kit through c.port, shows boxes through
 * c.op and keeps its results in c.st. ConnectUnit comes first, since it stores the handle in
 * c.st.hConnect that the later calls use. The raw configuration bytes in c.st.unitConfig then
 * decide which sensors are asked, and DecodeUnitConfig turns them into the features that the
 * identify report lists.
 */
#include "DemoUnit.h"

#include "DemoOperator.h"
#include "DemoReplies.h"
#include "QxPort.h"
#include "QxWin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qxw31 {

namespace {

constexpr int32_t kReserveTimeoutMs = 2000;

// The format must hold exactly one conversion for an unsigned value. Longer results are cut to 127
// characters, and to 255 in the text overload below.
std::string Format(const char *format, unsigned value) {
    char text[128];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Format(const char *format, const char *value) {
    char text[256];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The ultrasonic sensor answers only on an ATM unit with firmware 3.
bool UltrasonicUnit(const DemoState &st) {
    // These are the double leafing and ATM bits that DecodeUnitConfig also reads. Testing the raw
    // bytes lets ShowPeripheralStatus ask without decoding first.
    return (st.unitConfig[0] & 0x04) && (st.unitConfig[1] & 0x20) && st.firmwareVersion[0] == '3';
}

}  // namespace

// Answers 1 when a box was shown and 0 when ReplyMessage has no text for the reply, in which case
// the operator sees nothing.
int ShowReplyMessage(DemoContext &c, int32_t reply, const std::string &apiName) {
    std::string text = ReplyMessage(reply, apiName);
    if (text.empty())
        return 0;
    // A refused open says why beside the reply's own text: the lock folder
    // that keeps a user outside group scanner out reads as a system error.
    if (reply < 0 && (apiName == "QXConnect" || apiName == "QX31_Open")) {
        const std::string why = c.port.LockFolderProblem();
        if (!why.empty())
            text += "\n\nWhy: " + why;
    }
    c.op.box(text, kErrorCaption, MB_OK);
    return 1;
}

// The result goes back to the caller either way; warn only decides whether a difference also beeps
// and opens a box.
uint16_t CompareCodelines(DemoContext &c, const char *read, int warn) {
    const uint16_t result = CompareCodelineTexts(c.st.settings.CodelineBase, read);
    if (result != 0 && warn) {
        c.op.beep(700, 400);
        c.op.box("Different Codeline !", kErrorCaption, MB_OK);
    }
    return result;
}

// Sets the network target by name or by address, then opens the unit. A failure to set the target
// is shown but does not stop the open, and the caller gets the reply of the open alone. The
// commands in this file all pass diagnostic as 1.
QX_Reply ConnectUnit(DemoContext &c, int diagnostic) {
    DemoSettings &s = c.st.settings;
    const SHORT model = static_cast<SHORT>(c.st.connectModelCode);
    if (s.NetByName) {
        const QX_Reply r = c.port.QXSetNetworkName(model, s.NetName, s.NetPort);
        if (r != 0)
            ShowReplyMessage(c, r, "QXSetNetworkNodeName");
    } else {
        const QX_Reply r = c.port.QXSetIPAddress(model, s.NetAddress, s.NetPort);
        if (r != 0)
            ShowReplyMessage(c, r, "QX_SetIPAddress");
    }
    return diagnostic ? c.port.QXConnectDiagnostica(nullptr, nullptr, model, &c.st.hConnect)
                      : c.port.QXConnect(nullptr, nullptr, model, &c.st.hConnect);
}

// Answers 30 for a QX31 whose firmware starts with '1' and has a number below 20 from its third
// character on, otherwise 31. So "1.15" gives 30 and "1.20" gives 31. The test of firmware[1]
// keeps firmware + 2 from pointing past the end of a one-character text.
uint16_t SetModelFlags(DemoState &st, const char *deviceName, const char *firmware, const uint8_t *config) {
    st.atmFw3Flag = 0;
    uint16_t model = 31;
    if (std::strncmp(deviceName, "QX31", 4) == 0 && firmware[0] == '1' && firmware[1] != '\0' &&
        std::atoi(firmware + 2) < 20)
        model = 30;
    // Unlike UltrasonicUnit, this does not ask for the double leafing bit. The flag was cleared at
    // the top, so nothing stays from a unit looked at earlier.
    if ((config[1] & 0x20) && firmware[0] == '3')
        st.atmFw3Flag = 1;
    return model;
}

// Needs st.unitConfig filled by QXUnitConfiguration beforehand and rewrites each feature listed
// here from its first three bytes.
void DecodeUnitConfig(DemoState &st) {
    const uint8_t *b = st.unitConfig;
    UnitFeatures &f = st.features;
    f.micr = (b[0] & 0x01) != 0;
    f.card = (b[0] & 0x02) != 0;
    f.doubleLeafing = (b[0] & 0x04) != 0;
    f.inkJet = (b[0] & 0x08) != 0;
    f.usbPowered = (b[0] & 0x10) != 0;
    f.voidingStamp = (b[0] & 0x20) != 0;
    f.scannerFront = (b[1] & 0x01) != 0;
    f.scannerBack = (b[1] & 0x02) != 0;
    f.badgeTracks = 0;
    // The tests run upwards and the last match wins: with both 0x04 and 0x10 set the result is 3.
    // The report uses the number as an index into its badge texts.
    if (b[1] & 0x04) f.badgeTracks = 1;
    if (b[1] & 0x08) f.badgeTracks = 2;
    if (b[1] & 0x10) f.badgeTracks = 3;
    f.atm = (b[1] & 0x20) != 0;
    // The result equals the low two bits of the byte, so 0x03 gives 3. The report reads bit 0 as
    // ultraviolet and bit 1 as colour.
    f.scannerType = (b[2] & 0x02) ? 2 + (b[2] & 0x01) : (b[2] & 0x01);
    f.inkDetector = (b[2] & 0x04) != 0;
}

// Builds the text from what the caller has already read and makes no unit calls. Versions come
// first, then the sensor blocks, then the feature list taken from st.features, so DecodeUnitConfig
// must have run.
std::string UnitIdentifyReport(const DemoState &st, const uint8_t board[4], const char *drawerVersion,
                               const SensorVersions &us, const SensorVersions &ink) {
    std::string r;
    // A null or empty value drops its whole line, label included, so parts that a unit does not
    // report leave no trace.
    auto line = [&r](const char *format, const char *value) {
        if (value && value[0])
            r += Format(format, value);
    };
    line("Device Name : %s\n", st.deviceName);
    line("Firmware Version : %s\n", st.firmwareVersion);
    line("Release Date : %s\n", st.releaseDate);
    line("Peripheral Internal Number : %s\n\n", st.internalNumber);
    line("Printer Expansion FW Version : %s\n", st.printerExpansion);
    if (board[0] != 0) {
        // The width 2 counts the "0x" as well, so a release of 5 prints as 0x5 and not 0x05.
        r += Format("Board Release : %#02x\n", board[0]);
        // A board without an FPGA letter sends 0, which would end the text.
        const char fpga[2] = {board[1] >= 0x20 && board[1] < 0x7F ? static_cast<char>(board[1]) : '\0', '\0'};
        r += Format("FPGA Release : %s\n", fpga);
    }
    line("TillMate Drawer FW Version : %s\n", drawerVersion);
    static const char *const kUltrasonic[5] = {"\nDL Ultrasonic FW release : %s\n", "DL Ultrasonic HW level : %s\n",
                                               "DL Ultrasonic FW revision : %s\n", "DL Ultrasonic FW date : %s\n",
                                               "DL Ultrasonic Sensor ID : %s\n"};
    static const char *const kInk[5] = {"\nInk Detector FW release : %s\n", "Ink Detector HW level : %s\n",
                                        "Ink Detector FW revision : %s\n", "Ink Detector FW date : %s\n",
                                        "Ink Detector Sensor ID : %s\n"};
    // The sensors' texts may fill all 16 bytes.
    auto sensor = [&](const char *const *formats, const SensorVersions &v) {
        for (int i = 0; i < 5; ++i) {
            // strnlen stops at the field's size when there is no terminator, and the string copy
            // supplies the one that the formatting needs.
            const std::string text(v.text[i], strnlen(v.text[i], sizeof v.text[i]));
            line(formats[i], text.c_str());
        }
    };
    sensor(kUltrasonic, us);
    sensor(kInk, ink);
    r += "\n";
    const UnitFeatures &f = st.features;
    // Remembers where the feature list starts, so that an unchanged length at the end means no
    // feature was found and "None" is written.
    const size_t before = r.size();
    if (f.micr) r += "MICR reader\n";
    if (f.card) r += "Card Processing\n";
    if (f.doubleLeafing) r += "Double Leafing sensor\n";
    if (f.atm) r += "Set in ATM Configuration\n";
    if (f.inkJet) r += "Endorsement Ink-jet printer\n";
    if (f.usbPowered) r += "USB Powered\n";
    if (f.voidingStamp) r += "Voiding front stamp\n";
    if (f.inkDetector) r += "Ink Detector sensor\n";
    // The ultraviolet bit is tested first, so a unit with both bits set gets a single front
    // scanner line.
    if (f.scannerType & 1)
        r += "Scanner FRONT with Ultra Violet\n";
    else if (f.scannerFront)
        r += "Scanner FRONT\n";
    if (f.scannerBack) r += "Scanner BACK\n";
    if (f.scannerType & 2) r += "Color version\n";
    static const char *const kBadge[4] = {"", "Badge reader tracks 1/2\n", "Badge reader tracks 2/3\n",
                                          "Badge reader tracks 1/2/3\n"};
    r += kBadge[f.badgeTracks & 3];
    if (r.size() == before && f.badgeTracks == 0)
        r += "None\n";
    return r;
}

// Opens and reserves the unit, reads and decodes its configuration, and optionally shows the
// report. An open that finds the unit already connected goes on like a fresh one. A failed step
// shows its message and returns its own reply.
QX_Reply ShowUnitConfiguration(DemoContext &c, int withReport) {
    DemoState &st = c.st;
    QX_Reply reply = ConnectUnit(c, 1);
    if (reply != 0 && reply != QX_ALREADY_CONNECTED) {
        ShowReplyMessage(c, reply, "QXConnect");
        return reply;
    }
    reply = c.port.QXUnitReserve(st.hConnect, nullptr, kReserveTimeoutMs);
    if (reply != 0) {
        ShowReplyMessage(c, reply, "QXUnitReserve");
        c.port.QXDisconnect(st.hConnect, nullptr);
        return reply;
    }
    PeriphFeatures features{};
    features.Size = 132;
    uint8_t board[4] = {};
    char drawerVersion[64] = {};
    // Clears the bytes of an earlier unit, so that none of its feature bits can survive into the
    // decoding.
    std::memset(st.unitConfig, 0, sizeof st.unitConfig);
    reply = c.port.QXUnitConfiguration(st.hConnect, nullptr, st.unitConfig, &features, st.deviceName,
                                       st.firmwareVersion, st.releaseDate, st.internalNumber,
                                       reinterpret_cast<LPSTR>(board), nullptr, st.printerExpansion, nullptr,
                                       drawerVersion, nullptr, nullptr, nullptr);
    if (reply != 0) {
        ShowReplyMessage(c, reply, "QXUnitIdentify");
        c.port.QXDisconnect(st.hConnect, nullptr);
        return reply;
    }
    DecodeUnitConfig(st);
    reply = 0;
    if (withReport) {
        int32_t drawerStatus = 0;
        c.port.TL_DrawerStatus(&drawerStatus);
        SensorVersions us, ink;
        // Each sensor is asked only when the configuration says it is there. A failed version call
        // does not hold back the report; its reply becomes the return value, and the ink
        // detector's reply replaces the ultrasonic one when both are asked.
        if (UltrasonicUnit(st))
            reply = c.port.QXUltrasonicSensorVersion(st.hConnect, us.text[0], us.text[1], us.text[2], us.text[3],
                                                     us.text[4], nullptr);
        if (st.unitConfig[2] & 0x04)
            reply = c.port.QXInkDetectorVersion(st.hConnect, ink.text[0], ink.text[1], ink.text[2], ink.text[3],
                                                ink.text[4], nullptr);
        // Forces an end inside the buffer before the report treats it as text.
        drawerVersion[sizeof drawerVersion - 1] = '\0';
        c.op.box(UnitIdentifyReport(st, board, drawerVersion, us, ink), "Peripheral identify",
                 MB_OK | MB_ICONINFORMATION);
    }
    c.port.QXUnitRelease(st.hConnect, nullptr);
    c.port.QXDisconnect(st.hConnect, nullptr);
    return reply;
}

std::string SenseKeyText(uint8_t sense) {
    struct Row {
        uint8_t sense;
        const char *text;
    };
    static const Row kRows[] = {
        {0x00, "Peripheral Ok !"},
        {0x02, "Peripheral busy"},
        {0x03, "Paper Jam"},
        {0x04, "Hardware error"},
        {0x05, "Illegal request"},
        {0x06, "Feeder Empty"},
        {0x07, "Error Double Leafing"},
        {0x09, "Illegal Command"},
        {0x0B, "Aborted command"},
        {0x10, "Calibration Aborted"},
        {0x11, "Image Overwrited"},
        {0x19, "Peripheral Ok!\nDouble Leafing occurs"},
        {0x22, "Ultrasonic module not present"},
        {0x23, "Ultrasonic module in Boot mode"},
        {0x41, "Doc too long"},
        {0x42, "USB cable not connected"},
        {0x43, "Sort_after_retained"},
        {0x44, "Not aligned"},
        {0x45, "After_align"},
        {0x46, "No_more_doc_retry"},
        {0x47, "No_doc_return_after_eject"},
        {0x48, "Over_max_step_doc"},
        {0x49, "No_foto_scanner_free_on_eject"},
        {0x4A, "No_foto_trigger_free_on_eject"},
        {0x4B, "No_foto_trigger_stop_miCR"},
        {0x4C, "Dopo_stamp_doc_too_long"},
        {0x4D, "No_ph_trigger_free"},
        {0x4E, "Badge_too_short"},
        {0x4F, "No_free_ph_feeder"},
        {0x50, "No_cover_ph_feeder_hole"},
    };
    for (const Row &row : kRows)
        if (row.sense == sense)
            return row.text;
    // Codes outside the table show their number: 0x12 gives "Error 0x12, not contempled".
    return Format("Error %#02x, not contempled", sense);
}

// Writes both bytes in hex, then one line per set bit. Status 0x21 0x01 lists a document in the
// feeder, the inkjet board and the align 2 sensor.
std::string SensorStatusText(const uint8_t status[2], bool ultrasonicUnit) {
    char head[80];
    std::snprintf(head, sizeof head, "Sensor status value :   0x%02x   0x%02x\n\n", status[0], status[1]);
    std::string t = head;
    if (status[0] & 0x01) t += "Document present in the feeder\n";
    if (status[0] & 0x02) t += "Trigger photo covered\n";
    if (status[0] & 0x10) t += "Document with Security Ink !\n";
    if (status[0] & 0x20) t += "Inkjet board don't answer !\n";
    if (status[0] & 0x40) t += "Document retained\n";
    if (status[0] & 0x80) t += "Unit just ON\n";
    if (status[1] & 0x01) t += "Align 2 sensor covered\n";
    if (status[1] & 0x02) t += "Pinch sensor covered\n";
    if (status[1] & 0x04) t += "Restart sensor covered\n";
    if (ultrasonicUnit) {
        // Bits 0x10 and 0x20 form one two-bit state, so exactly one of the four lines appears.
        // Without an ultrasonic unit they are left out of the text.
        switch (status[1] & 0x30) {
        case 0x30: t += "Ultrasonic Preset failed or not done\n"; break;
        case 0x20: t += "Double Leafing in Ultrasonic sensor\n"; break;
        case 0x10: t += "Document present in Ultrasonic sensor\n"; break;
        default: t += "No document in Ultrasonic sensor\n"; break;
        }
    }
    // Removes just one line break, the one that ended the last line.
    if (!t.empty() && t.back() == '\n')
        t.pop_back();
    return t;
}

// Collects the sense key, the sensor bytes, the drawer state and at most one extra sensor into a
// view, then shows it in one dialog. A busy path counts as a usable open here, which
// ShowUnitConfiguration does not accept.
void ShowPeripheralStatus(DemoContext &c) {
    DemoState &st = c.st;
    const QX_Reply open = ConnectUnit(c, 1);
    if (open != 0 && open != QX_ALREADY_CONNECTED && open != QX_PERIPHERAL_PATH_BUSY) {
        ShowReplyMessage(c, open, "QX31_Open");
        return;
    }
    c.port.QXUnitConfiguration(st.hConnect, nullptr, st.unitConfig, nullptr, st.deviceName, st.firmwareVersion,
                               st.releaseDate, st.internalNumber, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr);
    uint8_t sense = 0;
    uint8_t status[32] = {};
    c.port.QXPeripheralStatus(st.hConnect, nullptr, &sense, status);
    int32_t drawerStatus = 0;
    const int32_t drawerReply = c.port.TL_DrawerStatus(&drawerStatus);

    PeripheralStatusView view;
    const bool ultrasonic = UltrasonicUnit(st);
    int32_t sensorStatus = 0;
    char sensorText[64] = {};
    // Reads sensorStatus and sensorText by reference, so it must be called after the sensor query
    // has filled them. Only the low byte is shown: 0x130 prints as 0x30.
    auto statusLine = [&] {
        sensorText[sizeof sensorText - 1] = '\0';
        char text[160];
        std::snprintf(text, sizeof text, "Status value : 0x%02x   -   %s", static_cast<unsigned>(sensorStatus) & 0xFF,
                      sensorText);
        return std::string(text);
    };
    // The ultrasonic sensor goes first, so a unit with both sensors shows dialog 324 and its ink
    // detector is not asked.
    if (ultrasonic) {
        c.port.QXUltrasonicDLStatus(st.hConnect, &sensorStatus, sensorText);
        view.dialogId = 324;
        view.ultrasonicText = statusLine();
    } else if (st.unitConfig[2] & 0x04) {
        // The call writes a single byte, so it gets a byte of its own, which is then widened for
        // statusLine.
        uint8_t inkStatus = 0;
        c.port.QXInkDetectorStatus(st.hConnect, &inkStatus, sensorText);
        sensorStatus = inkStatus;
        view.dialogId = 327;
        view.inkText = statusLine();
    }
    view.senseText = SenseKeyText(sense);
    view.sensorText = SensorStatusText(status, ultrasonic);
    // On this reply the drawer part of the view is left untouched.
    if (drawerReply != -131) {
        char description[128] = {};
        c.port.TL_DrawerErrorDescription(drawerStatus, description);
        description[sizeof description - 1] = '\0';
        char text[192];
        std::snprintf(text, sizeof text, "Status 0x%02x  -  %s", static_cast<unsigned>(drawerStatus),
                      description);
        view.drawerShown = true;
        view.drawerText = text;
    }
    c.op.peripheralStatus(view);
    // A unit another command had open stays open.
    if (open == 0)
        c.port.QXDisconnect(st.hConnect, nullptr);
}

// The outcome reaches the operator only through the box. The return value is 0 either way, so a
// caller cannot tell a failed reset from it.
QX_Reply ResetUnit(DemoContext &c, char resetType) {
    ConnectUnit(c, 1);
    const QX_Reply reply = c.port.QXReset(c.st.hConnect, nullptr, resetType);
    if (reply == 0)
        c.op.box("Reset OK !", kToolCaption, MB_OK | MB_ICONINFORMATION);
    else
        ShowReplyMessage(c, reply, "QX31_Reset");
    c.port.QXDisconnect(c.st.hConnect, nullptr);
    return 0;
}

}  // namespace qxw31

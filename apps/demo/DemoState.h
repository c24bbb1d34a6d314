// What the demo keeps for the whole process: settings, the unit type and
// connection, options, what the last identification told.
#pragma once

#include "DemoSettings.h"
#include "QxApi.h"

#include <string>

namespace qxw31 {

class QxPort;
class DemoOperator;

struct UnitFeatures {
    int micr = 0, card = 0, doubleLeafing = 0, inkJet = 0, usbPowered = 0, voidingStamp = 0;
    int scannerFront = 0, scannerBack = 0, atm = 0, inkDetector = 0;
    int badgeTracks = 0;   // 0 none, 1 tracks 1/2, 2 tracks 2/3, 3 tracks 1/2/3
    int scannerType = 0;   // bit 0 ultraviolet, bit 1 colour
};

struct DemoState {
    std::string programFolder;  // ends with '/'; the guide and the outside programs
    // Where images, codeline files, dumps and the settings go: the program's
    // folder when this user may write there, else the user's own folder.
    std::string dataFolder;
    std::string settingsFolder;  // "Qxw31.Cfg"; empty: programFolder
    const std::string &writeFolder() const { return dataFolder.empty() ? programFolder : dataFolder; }
    DemoSettings settings;

    SHORT hConnect = QX_INVALID_CONNECTION;
    int unitType = 0;               // 0 USB, 1 NetPod, 2 network sharing
    uint16_t connectModelCode = 31; // 31, 30 or 171 with the unit type
    int fitImage = 1;
    int viewImage = 1;
    int viewCodeline = 1;
    int viewOcrRectangle = 0;
    int stopOnError = 0;

    uint8_t unitConfig[8] = {};
    char deviceName[20] = {}, firmwareVersion[20] = {}, releaseDate[20] = {};
    char printerExpansion[20] = {}, internalNumber[20] = {};
    uint16_t unitModelCode = 31;
    int atmFw3Flag = 0;
    UnitFeatures features;
    // The codeline of the last document a run read.
    std::string lastCodeline;
};

// The three things every command works with.
struct DemoContext {
    QxPort &port;
    DemoOperator &op;
    DemoState &st;
};

}  // namespace qxw31

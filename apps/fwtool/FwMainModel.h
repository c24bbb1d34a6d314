// What the main dialog holds, without widgets: the settings record, the
// project switch, the bound library and the family and connection rules.
#ifndef QX_FW_MAIN_MODEL_H
#define QX_FW_MAIN_MODEL_H

#include <string>
#include <vector>

#include "FwDevices.h"
#include "FwDispatch.h"
#include "FwSettings.h"
#include "FwSink.h"

namespace fwdwl {

inline constexpr const char *kSettingsFile = "QxFwDwl.cfg";
inline constexpr const char *kToolTitle = "QxFwDwl utility - Ver. 3.19  -*-  Dec 16 2015";

class FwMainModel {
public:
    // Both end with '/'.  programDir: the firmware list, the port names
    // and the libraries; dataDir (empty: programDir): what the tool writes,
    // its settings record and the joined AIS file.
    void start(const std::string &programDir, const std::string &dataDir = std::string());
    void close();
    // The builder dialogs write the record when they close.
    bool saveSettings() const;

    const std::string &programDir() const { return programDir_; }
    const std::string &dataDir() const { return dataDir_; }
    bool projectMode() const { return projectMode_; }
    bool qxApiBound() const { return api_.bound(); }
    ToolSettings &settings() { return settings_; }
    QxApiBinding &api() { return api_; }
    DeviceSlots &devices() { return devices_; }

    // Family radios that may be chosen: the board always, the QxApi
    // families when the library is bound, and the stored family.
    std::vector<int> enabledFamilyRadios() const;
    // Connection codes the family offers (1 SCSI, 2 RS-232, 3 Ethernet, 4 USB).
    std::vector<int> connectionsOf(int family) const;
    // A click on a family radio: stores it and picks the connection.
    void chooseFamily(int family);
    void chooseConnection(int connection) { settings_.setConnection(connection); }
    bool addressEditable() const;
    bool portListEnabled() const;

    DownloadJob job(const std::string &file) const;

private:
    std::string programDir_, dataDir_;
    bool projectMode_ = false;
    ToolSettings settings_;
    QxApiBinding api_;
    DeviceSlots devices_;
};

} // namespace fwdwl

#endif // QX_FW_MAIN_MODEL_H

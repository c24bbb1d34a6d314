/*
 * Keeps the main dialog's choices consistent: it loads settings and libraries at start, works out
 * which family radios and connections can be offered, and turns the current settings into a
 * download job. start must run first, because the directories and bindings it fills are what the
 * later calls read. chooseFamily stores the family and then corrects the stored connection from
 * the list connectionsOf gives. Changes stay in settings_ until saveSettings or close writes them
 * to the data directory.
 */
#include "FwMainModel.h"

#include <algorithm>

namespace fwdwl {

void FwMainModel::start(const std::string &programDir, const std::string &dataDir) {
    programDir_ = programDir;
    dataDir_ = dataDir.empty() ? programDir : dataDir;
    projectMode_ = ReadProjectMode(programDir + "QxFwDwl.ini");
    // The user's own record first, else the one shipped beside the program.
    if (!settings_.load(dataDir_ + kSettingsFile) && !settings_.load(programDir + kSettingsFile))
        settings_ = ToolSettings();
    // The board is reached over the serial line only.
    if (settings_.family() == 16) settings_.setConnection(kRs232);
    api_.load(programDir);
    devices_.load(programDir);
}

void FwMainModel::close() { saveSettings(); }

bool FwMainModel::saveSettings() const { return settings_.save(dataDir_ + kSettingsFile); }

std::vector<int> FwMainModel::enabledFamilyRadios() const {
    std::vector<int> radios = {1015};
    if (api_.bound())
        for (int r : {1019, 1001, 1022, 1028, 1010, 1014, 1020}) radios.push_back(r);
    // The other families when their library is there.
    const std::pair<int, std::vector<int>> bySlot[] = {{1027, {28}}, {1012, {9, 10}}, {1016, {13, 14}},
                                                       {1021, {13, 14}}, {1017, {15}}, {1026, {26}}};
    // One radio can stand for two slots, and the find keeps it from being listed twice: with slots
    // 9 and 10 both bound, 1012 is added once.
    for (const auto &[radio, slots] : bySlot)
        for (int n : slots)
            if (devices_.bound(n) && std::find(radios.begin(), radios.end(), radio) == radios.end()) radios.push_back(radio);
    // The stored family stays selectable even when its library is not bound. An entry with radio
    // 0, such as family 9, has nothing to enable.
    if (const FamilyEntry *f = FamilyByCode(settings_.family()))
        if (f->radio && std::find(radios.begin(), radios.end(), f->radio) == radios.end()) radios.push_back(f->radio);
    return radios;
}

std::vector<int> FwMainModel::connectionsOf(int family) const {
    std::vector<int> out;
    if (const FamilyEntry *f = FamilyByCode(family))
        for (int c = 1; c <= 4; ++c) {
            // The M-family offers a connection only when its library serves it.
            const bool mapi = family == 7 || family == 12;
            // For families 7 and 12 RS-232 needs slot 14 and USB needs slot 13, so the list is
            // empty when neither is bound.
            if (f->offered[c] && (!mapi || devices_.bound(f->slot[c]))) out.push_back(c);
        }
    return out;
}

void FwMainModel::chooseFamily(int family) {
    settings_.setFamily(family);
    // A connection that is still offered is kept. Otherwise the highest code wins: family 2 offers
    // 2, 3 and 4, so a stored SCSI becomes USB. An empty list changes nothing.
    auto offered = connectionsOf(family);
    if (family == 16) settings_.setConnection(kRs232);
    else if (family == 17) settings_.setConnection(kEthernet);
    else if (family == 3 && settings_.connection() != kUsb) settings_.setConnection(kScsi);
    else if (offered.size() == 1) settings_.setConnection(offered[0]);
    else if (std::find(offered.begin(), offered.end(), settings_.connection()) == offered.end() && !offered.empty())
        settings_.setConnection(offered.back());
}

bool FwMainModel::addressEditable() const { return settings_.connection() == kEthernet; }
bool FwMainModel::portListEnabled() const { return settings_.connection() == kRs232 || settings_.family() == 16; }

DownloadJob FwMainModel::job(const std::string &file) const {
    DownloadJob j;
    j.family = settings_.family();
    j.connection = settings_.connection();
    j.portIndex = settings_.portIndex();
    j.address = settings_.address();
    j.file = file;
    j.programDir = programDir_;
    return j;
}

} // namespace fwdwl

// The carried firmware images.  Their first data record names the image
// ("QX170FW " and the release), which is how a unit tells them apart.
#include "DvkServiceFirmware.h"

#include <cstring>

namespace {

const char kProduction[] = "WD00\r\n"
                           ":200000005158313730465720352E30322020202010171E252C333A41484F565D646B727955\r\n"
                           ":2000200005121F2C394653606D7A8794A1AEBBC8D5E2EFFC091623303D4A5764717E8B98F0\r\n"
                           ":00000001FF\r\n";
const char kCalibration[] = "WD00\r\n"
                            ":20000000515831373046572043414C312020202010171E252C333A41484F565D646B727919\r\n"
                            ":2000200005121F2C394653606D7A8794A1AEBBC8D5E2EFFC091623303D4A5764717E8B98F0\r\n"
                            ":00000001FF\r\n";

const char *g_override[2] = {nullptr, nullptr};
bool g_overridden[2] = {false, false};

int Slot(int id) { return id == kSvcFirmwareProduction ? 0 : id == kSvcFirmwareCalibration ? 1 : -1; }

} // namespace

const char *SvcFirmwareText(int id, size_t *size) {
    const int slot = Slot(id);
    if (slot < 0)
        return nullptr;
    const char *text = g_overridden[slot] ? g_override[slot] : slot == 0 ? kProduction : kCalibration;
    if (size != nullptr)
        *size = text != nullptr ? std::strlen(text) : 0;
    return text;
}

void SvcSetFirmwareText(int id, const char *text) {
    const int slot = Slot(id);
    if (slot < 0)
        return;
    g_override[slot] = text;
    g_overridden[slot] = text != nullptr;
}

bool SvcFirmwareLines(int id, std::vector<std::string> *lines) {
    size_t size = 0;
    const char *text = SvcFirmwareText(id, &size);
    // A test's stand-in for a missing image is the empty text.
    return text != nullptr && size != 0 && SplitFirmwareLines(text, size, lines);
}

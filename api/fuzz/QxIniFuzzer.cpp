// Settings-file parser on arbitrary bytes: the general reader with a few
// section and key names, and the firmware-update section scanner.
#include <cstdint>
#include <cstdio>

#include "services/QxFwUpdate.h"
#include "services/QxSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 64 * 1024)
        return 0;
    static const char *const kSections[] = {"QX31", "Logging", "FwDownload", ""};
    static const char *const kKeys[] = {"Deskew", "Enable", "QX_Fw_Update", ""};
    for (const char *section : kSections) {
        for (const char *key : kKeys) {
            FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "r");
            if (file == nullptr)
                return 0;
            char value[20];
            ReadIniValueStream(file, section, key, value, sizeof value);
            fclose(file);
        }
    }
    FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (file != nullptr) {
        ReadIniFwDownloadStream(file);
        fclose(file);
    }
    QxFwDownloadFree();
    QxFwListFree();
    return 0;
}

// Firmware list parser on arbitrary bytes: the entries it keeps and the
// files it writes for them, removed after each input.
#include <cstdint>
#include <cstdio>

#include "services/QxFwUpdate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 256 * 1024)
        return 0;
    FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (file == nullptr)
        return 0;
    FwListParseStream(file);
    fclose(file);
    for (const FwListEntry &entry : QxFwList())
        if (entry.fwToReplace[sizeof entry.fwToReplace - 1] != '\0' || entry.tmpFile[sizeof entry.tmpFile - 1] != '\0')
            __builtin_trap();
    QxFwListFree();
    return 0;
}

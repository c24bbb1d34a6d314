#include "DvkModule.h"

#include <sys/stat.h>

namespace dvk {

void Module::Attach(const std::string &libraryFile) {
    captureCounter = 0;
    fastMode = false;
    captureMode = false;
    filters.Clear();
    register_filters(filters);
    // Without our own folder there is no font and no capture: never read
    // them from wherever the process happens to stand.
    const size_t slash = libraryFile.rfind('/');
    if (slash == std::string::npos) {
        libraryFolder = fontFolder = captureFolder = std::string();
        captureOn = false;
        font_table_free(fonts);
        return;
    }
    libraryFolder = libraryFile.substr(0, slash + 1);
    fontFolder = libraryFolder + kFontFolderName;
    captureFolder = libraryFolder + kCaptureFolderName;
    struct stat st {};
    captureOn = stat(captureFolder.c_str(), &st) == 0;
    font_table_load(fonts, fontFolder);
}

void Module::Detach() {
    fastMode = false;
    font_table_free(fonts);
    captureMode = false;
}

Module &TheModule() {
    static Module module;
    return module;
}

}  // namespace dvk

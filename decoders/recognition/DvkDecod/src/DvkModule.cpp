#include "DvkModule.h"

#include <sys/stat.h>

namespace dvk {

void Module::Attach(const std::string &libraryFile) {
    size_t slash = libraryFile.rfind('/');
    libraryFolder = slash == std::string::npos ? std::string() : libraryFile.substr(0, slash + 1);
    fontFolder = libraryFolder + kFontFolderName;
    captureFolder = libraryFolder + kCaptureFolderName;
    struct stat st {};
    captureOn = stat(captureFolder.c_str(), &st) == 0;
    captureCounter = 0;
    fastMode = false;
    filters.Clear();
    register_filters(filters);
    captureMode = false;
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

// QxFwDwl: builds .dwl firmware files and downloads firmware to the units.
#include <QApplication>
#include <unistd.h>

#include "FwDialogs.h"

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    // The program's folder: settings, the firmware list and libQxApi.so.
    char self[4096] = {};
    std::string dir = "./";
    if (readlink("/proc/self/exe", self, sizeof self - 1) > 0) {
        dir = self;
        dir = dir.substr(0, dir.find_last_of('/') + 1);
    }
    fwdwl::FwMainDialog dialog(dir);
    return dialog.exec() != 0 ? 1 : 0;
}

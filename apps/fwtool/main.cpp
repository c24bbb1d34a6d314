// QxFwDwl: builds .dwl firmware files and downloads firmware to the units.
#include <QApplication>
#include <QMessageBox>
#include <unistd.h>

#include <cstdio>

#include "FwDialogs.h"
#include "QxWin.h"

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    // The program's folder: the firmware list, the port names and libQxApi.so.
    char self[4096] = {};
    std::string dir = "./";
    if (readlink("/proc/self/exe", self, sizeof self - 1) > 0) {
        dir = self;
        dir = dir.substr(0, dir.find_last_of('/') + 1);
    }
    // What the tool writes goes beside it when this user may write there
    // (an unpacked copy), else to the user's own folder.
    char data[4096] = {};
    std::string dataDir;
    if (QxWritableFolder(dir.c_str(), QX_USER_CONFIG, "QxFwDwl", data, sizeof data) != 0) {
        dataDir = data;
    } else {
        std::fprintf(stderr, "QxFwDwl: the settings will not be kept: %s\n", data);
        QMessageBox::warning(nullptr, QStringLiteral("QxFwDwl"),
                             QStringLiteral("The settings will not be kept: %1").arg(QString::fromLocal8Bit(data)));
    }
    fwdwl::FwMainDialog dialog(dir, nullptr, dataDir);
    return dialog.exec() != 0 ? 1 : 0;
}

// QxFwDwl: builds .dwl firmware files and downloads firmware to the units.
#include <QApplication>
#include <QMessageBox>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "FwDialogs.h"
#include "FwDispatch.h"
#include "FwMainModel.h"
#include "QxWin.h"

namespace {

// Without a display: which libQxApi.so the tool binds, for an installer or
// an operator checking a copy.  0 bound, 1 not.
int PrintVersion(const std::string &dir) {
    std::printf("%s\n", fwdwl::kToolTitle);
    fwdwl::QxApiBinding api;
    if (!api.load(dir)) {
        std::fprintf(stderr, "QxFwDwl: %s\n", api.failureText().c_str());
        return 1;
    }
    char version[256] = {};
    api.GetVersion(version, sizeof version);
    version[sizeof version - 1] = '\0';
    std::printf("libQxApi: %s (%s)\n", api.path.c_str(), version);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // The program's folder: the firmware list, the port names and libQxApi.so.
    char self[4096] = {};
    std::string dir = "./";
    if (readlink("/proc/self/exe", self, sizeof self - 1) > 0) {
        dir = self;
        dir = dir.substr(0, dir.find_last_of('/') + 1);
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return PrintVersion(dir);
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: QxFwDwl [--version | --help]\n"
                    "  (no option)  the firmware tool's window\n"
                    "  --version    the tool's version and the libQxApi.so it binds, without a window\n");
        return 0;
    }
    QApplication app(argc, argv);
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
    // The dialog only disables the QX families; the operator learns why here.
    if (!dialog.model().qxApiBound())
        std::fprintf(stderr, "QxFwDwl: %s\n", dialog.model().api().failureText().c_str());
    return dialog.exec() != 0 ? 1 : 0;
}

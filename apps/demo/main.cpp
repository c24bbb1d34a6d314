// Qxw31: the kit's demo and test program for the QX31.
#include "DemoDialogs.h"
#include "DemoFrame.h"
#include "DemoSettings.h"
#include "QxPort.h"
#include "QxWin.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Waits inside the kit (documents, USB locks) keep the window alive.
void PumpQt(void *) { QCoreApplication::processEvents(); }

// Unattended use (checks of an installed copy): menu commands run once the
// window is up, a picture of it, then the end.
struct StartOptions {
    std::vector<int> commands;
    std::string screenshot;
    bool quit = false;
    bool bad = false;
};

StartOptions ParseOptions(const QStringList &args) {
    StartOptions o;
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        bool ok = true;
        if (a == QStringLiteral("--command") && i + 1 < args.size())
            o.commands.push_back(args[++i].toInt(&ok));
        else if (a == QStringLiteral("--screenshot") && i + 1 < args.size())
            o.screenshot = args[++i].toStdString();
        else if (a == QStringLiteral("--quit"))
            o.quit = true;
        else
            ok = false;
        if (!ok)
            o.bad = true;
    }
    return o;
}

// An installed copy run by a user with nowhere to write must not end
// silently; unattended, the line on stderr is all, as no one would close a box.
int CannotStart(const std::string &why, bool unattended) {
    std::fprintf(stderr, "Qxw31: %s\n", why.c_str());
    if (!unattended)
        QMessageBox::critical(nullptr, QStringLiteral("Qxw31"), QString::fromStdString(why));
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Qxw31"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QXW31_VERSION));
    const StartOptions options = ParseOptions(QCoreApplication::arguments());
    if (options.bad) {
        std::fprintf(stderr, "usage: Qxw31 [--command MENU_ID]... [--screenshot FILE.png] [--quit]\n");
        return 2;
    }
    qxw31::DemoState st;
    st.programFolder = qxw31::ProgramFolder();
    std::string problem;
    if (!qxw31::ChooseFolders(st, &problem))
        return CannotStart(problem, options.quit);
    qxw31::LoadSettingsOf(st);
    const auto port = qxw31::MakeKitPort();
    qxw31::QtOperator op;
    op.setUnattended(options.quit);
    qxw31::InstallOperatorPrompt(&op);
    QxSetMessagePump(PumpQt, nullptr);
    qxw31::DemoContext c{*port, op, st};
    int result = 0;
    {
        qxw31::DemoFrame frame(c);
        if (!frame.created())
            return CannotStart(frame.problem(), options.quit);
        op.setOwner(&frame);
        frame.resize(1024, 768);
        frame.show();
        QTimer::singleShot(0, &frame, [&] {
            for (int id : options.commands)
                frame.frameCommand(id);
            if (!options.screenshot.empty()) {
                QCoreApplication::processEvents();
                if (!frame.grab().save(QString::fromStdString(options.screenshot), "PNG"))
                    std::fprintf(stderr, "Qxw31: cannot write %s\n", options.screenshot.c_str());
            }
            if (options.quit)
                frame.close();
        });
        result = app.exec();
        op.setOwner(nullptr);
    }
    if (!qxw31::SaveSettings(st.settingsFolder, st.settings))
        std::fprintf(stderr, "Qxw31: the settings could not be saved in %s\n", st.settingsFolder.c_str());
    QxSetMessagePump(nullptr, nullptr);
    qxw31::InstallOperatorPrompt(nullptr);
    return result;
}

// Qxw31: the kit's demo and test program for the QX31.
#include "DemoDialogs.h"
#include "DemoFrame.h"
#include "DemoSettings.h"
#include "QxPort.h"
#include "QxWin.h"

#include <QApplication>

namespace {

// Waits inside the kit (documents, USB locks) keep the window alive.
void PumpQt(void *) { QCoreApplication::processEvents(); }

}  // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Qxw31"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QXW31_VERSION));
    qxw31::DemoState st;
    st.programFolder = qxw31::ProgramFolder();
    qxw31::LoadSettings(st.programFolder, st.settings);
    const auto port = qxw31::MakeKitPort();
    qxw31::QtOperator op;
    qxw31::InstallOperatorPrompt(&op);
    QxSetMessagePump(PumpQt, nullptr);
    qxw31::DemoContext c{*port, op, st};
    int result = 0;
    {
        qxw31::DemoFrame frame(c);
        if (!frame.created())
            return 0;
        op.setOwner(&frame);
        frame.resize(1024, 768);
        frame.show();
        result = app.exec();
        op.setOwner(nullptr);
    }
    qxw31::SaveSettings(st.programFolder, st.settings);
    QxSetMessagePump(nullptr, nullptr);
    qxw31::InstallOperatorPrompt(nullptr);
    return result;
}

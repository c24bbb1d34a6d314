// The operator's boxes: the kit's own prompts reach it, and a worker
// thread's box is shown by the UI thread while the worker waits.
#include "DemoDialogs.h"
#include "Qxw31TestSupport.h"
#include "QxWin.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

using namespace qxw31;

TEST(DemoOperator, TheKitsPromptsGoToTheOperator) {
    qxw31test::ScriptedOperator op;
    op.answers = {IDYES};
    InstallOperatorPrompt(&op);
    EXPECT_EQ(QxAskOperator("Replace the cartridge ?", "QX170", MB_YESNO, IDNO), IDYES);
    InstallOperatorPrompt(nullptr);
    EXPECT_EQ(QxAskOperator("Replace the cartridge ?", "QX170", MB_YESNO, IDNO), IDNO);
    EXPECT_EQ(qxw31test::Joined(op.journal), "box [QX170] Replace the cartridge ? (yes/no)\n");
}

TEST(DemoOperator, AWorkersBoxIsShownByTheUiThread) {
    QApplication &app = qxw31test::App();
    QtOperator op;
    std::atomic<bool> shownOnUi{false};
    std::atomic<int> answer{0};
    // Answers each box as it opens, the way an operator would.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, &app, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            shownOnUi = QThread::currentThread() == app.thread() && box->text() == QStringLiteral("Badge read");
            box->button(QMessageBox::Yes)->click();
        }
    });
    closer.start(10);
    std::thread worker([&] { answer = op.box("Badge read", "Qxw31 tool test", MB_YESNO); });
    while (answer == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    closer.stop();
    EXPECT_TRUE(shownOnUi);
    EXPECT_EQ(answer, IDYES);
}

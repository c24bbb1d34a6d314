// Screenshots for review, on an X display (xvfb-run): the frame with a
// simulated QX31's document, the configuration report, the status dialog.
// Written to build/review/qxw31/.
#include "DemoDialogs.h"
#include "DemoFrame.h"
#include "DemoImageWindow.h"
#include "DemoUnit.h"
#include "DocHandleDialog.h"
#include "Qxw31TestSupport.h"
#include "QxWin.h"

#include <gtest/gtest.h>

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QScrollArea>

#include <filesystem>

using namespace qxw31;

namespace {

// Handling an event can post others, such as a layout that then asks for a repaint, so one round
// is not enough before a picture is taken.
void Pump() {
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

// An ASSERT that fails in here returns from this helper only; the test that called it goes on to
// its next picture.
void Shot(QWidget &w, const char *name) {
    Pump();
    const QImage image = w.grab().toImage();
    ASSERT_FALSE(image.isNull());
    // QImage::save does not create folders, so the target must exist first.
    std::filesystem::create_directories(QXW31_REVIEW_DIR);
    const QString path = QStringLiteral(QXW31_REVIEW_DIR "/%1").arg(QString::fromLatin1(name));
    ASSERT_TRUE(image.save(path, "PNG")) << path.toStdString();
    // Not one flat colour: something was drawn.
    const QRgb first = image.pixel(0, 0);
    // Every seventh pixel in both directions is compared with the top left one, and the search
    // stops at the first that differs.
    bool varied = false;
    for (int y = 0; y < image.height() && !varied; y += 7)
        for (int x = 0; x < image.width() && !varied; x += 7)
            varied = image.pixel(x, y) != first;
    EXPECT_TRUE(varied) << name;
}

}  // namespace

TEST(Screenshots, FrameReportAndStatusOfASimulatedQx31) {
    // The last argument 0 keeps a value that is already set, so a run can choose another unit or
    // scenario through its environment.
    setenv("QX_SIMULATOR", "QX31", 0);
    setenv("QX_SIMULATOR_SCENARIO", QXW31_FIXTURES "/qx31-atm.scenario", 0);
    qxw31test::App();
    auto port = MakeKitPort();
    qxw31test::ScriptedOperator op;
    DemoState st;
    SetDefaults(st.settings);
    st.programFolder = qxw31test::TempFolder("screens");
    DemoContext c{*port, op, st};

    ShowUnitConfiguration(c, 1);
    ASSERT_EQ(op.journal.size(), 1u);
    // The operator's journal puts the box's caption before its text. Cutting off that prefix
    // leaves the report as the user would read it, and the size check above guards the index.
    const std::string report = op.journal[0].substr(std::string("box [Peripheral identify] ").size());
    QMessageBox box(QMessageBox::Information, QStringLiteral("Peripheral identify"), QString::fromLatin1(report.c_str()),
                    QMessageBox::Ok);
    // show() returns at once where exec() would wait for a click that never comes.
    box.show();
    Shot(box, "peripheral-configuration.png");
    box.hide();

    ShowPeripheralStatus(c);
    ASSERT_EQ(op.statusViews.size(), 1u);
    PeripheralStatusDialog status(op.statusViews[0]);
    status.show();
    Shot(status, "peripheral-status.png");
    status.hide();

    DemoFrame frame(c);
    ASSERT_TRUE(frame.created());
    frame.resize(1100, 760);
    frame.show();
    DecodeUnitConfig(st);
    SHORT h = QX_INVALID_CONNECTION;
    // The kit is called directly here, in the order a document needs: connect, move the document,
    // read its codeline, then read its images by the number QXDocHandle returned in nr.
    ASSERT_EQ(QXConnect(nullptr, nullptr, 31, &h), 0);
    int32_t nr = 0;
    ASSERT_EQ(QXDocHandle(h, nullptr, 0, 0, 1, 'X', 5, 0, 1, 'G', 0, &nr, 0, nullptr), 0);
    char codeline[256] = {};
    // The length goes in as the room in the buffer, so it must be set before the call.
    SHORT length = sizeof codeline;
    QXReadCodeline(h, nullptr, codeline, &length, nullptr, nullptr, nullptr, nullptr);
    HANDLE front = nullptr, rear = nullptr;
    ASSERT_EQ(QXReadImage(h, nullptr, 1, 'X', 0, nr, &front, &rear, nullptr, nullptr), 0);
    // The explicit NUL and the literal's own one end the list of texts with an empty text.
    frame.showDocumentResult(0, 1, st.settings.DocumentCounter, 1, front, rear, nullptr, nullptr, nullptr, nullptr,
                             codeline, "Codeline read !\0");
    // The handles are released before the pictures below are taken, so the windows must no longer
    // need them once showDocumentResult has returned.
    QXFreeImage(nullptr, &front);
    QXFreeImage(nullptr, &rear);
    QXDisconnect(h, nullptr);
    // As a run leaves them: each window shows its whole side at window size.
    Shot(frame, "frame-one-document.png");
    for (QMdiSubWindow *sub : frame.imageWindows()) {
        auto *w = qobject_cast<ImageWindow *>(sub->widget());
        ASSERT_NE(w, nullptr);
        const QSize view = w->scrollArea()->viewport()->size();
        const QRect shown = w->canvas()->destination();
        // A side keeps its proportions, so it can fill the view in one direction only; either one
        // counts, with two pixels allowed for rounding.
        EXPECT_TRUE(shown.width() >= view.width() - 2 || shown.height() >= view.height() - 2)
            << sub->windowTitle().toStdString();
        // A tiny view filled by a tiny picture would pass the check above, so a least width is
        // asked for too.
        EXPECT_GT(shown.width(), 300) << sub->windowTitle().toStdString();
    }
    frame.mdiArea()->tileSubWindows();
    Shot(frame, "frame-document.png");

    QMdiSubWindow *sub = frame.imageWindows().back();
    auto *w = qobject_cast<ImageWindow *>(sub->widget());
    ASSERT_NE(w, nullptr);
    sub->showMaximized();
    // The new window size takes effect through events, which must be handled before the zoom is
    // applied.
    Pump();
    w->applyZoom(200);
    Shot(frame, "frame-zoom-200.png");
}

// Dialog 305 on a unit with no colour, printer or UV (many controls grey)
// and on a colour UV unit with printer, leafing, card and ink detector.
TEST(Screenshots, DocumentHandleDialogGreyAndUvUnits) {
    qxw31test::App();
    qxw31test::ScriptedOperator op;
    const uint8_t plain[3] = {0x00, 0x00, 0x00}, uv[3] = {0x0E, 0x00, 0x07};
    struct Shot305 {
        const uint8_t *unit;
        uint16_t scanMode;
        const char *name;
    };
    for (const Shot305 &s305 : {Shot305{plain, 11, "doc-handle-grey.png"}, Shot305{uv, 42, "doc-handle-uv.png"}}) {
        // Settings are rebuilt for each unit, so nothing the first dialog does to them reaches the
        // second.
        DemoSettings s;
        SetDefaults(s);
        s.ScanMode = s305.scanMode;
        s.ReadOptions = 0x03;
        s.MicrCodelineType = 1;
        DocHandleDialog d(s, s305.unit, op, QStringLiteral("<0123456789<"));
        d.show();
        Shot(d, s305.name);
    }
}

// "Manual" with two documents of the simulated QX31 through libQxApi.so:
// the frame with the run's windows tiled; and the release dialog 306.
TEST(Screenshots, ManualRunAndReleaseDialog) {
    setenv("QX_SIMULATOR", "QX31", 0);
    setenv("QX_SIMULATOR_SCENARIO", QXW31_FIXTURES "/qx31-atm.scenario", 0);
    qxw31test::App();
    auto port = MakeKitPort();
    qxw31test::ScriptedOperator op;
    DemoState st;
    SetDefaults(st.settings);
    st.programFolder = qxw31test::TempFolder("screens-run");
    st.settings.ReadOptions = 0x01;
    st.settings.MicrCodelineType = 1;
    st.settings.NumDocument = 2;
    st.settings.FrontPrintMode = 0;
    DemoContext c{*port, op, st};
    DemoFrame frame(c);
    ASSERT_TRUE(frame.created());
    frame.resize(1100, 760);
    frame.show();
    // The answer is queued before the command, because the dialog asks for it while frameCommand
    // is still running.
    op.dialogAnswers = {1};
    frame.frameCommand(40005);
    // Two documents with two windows each make four. On a mismatch the operator's journal is
    // printed, since it shows the messages the run raised.
    ASSERT_EQ(frame.imageWindows().size(), 4u) << qxw31test::Joined(op.journal);
    frame.mdiArea()->tileSubWindows();
    Shot(frame, "frame-manual-run.png");

    const uint8_t printer[3] = {0x0D, 0x33, 0x05};
    // These settings change after the run is over, so they affect the release dialog alone.
    st.settings.SecondSide = 'F';
    st.settings.SecondPrintMode = 1;
    ReleaseDocumentDialog release(st.settings, printer);
    release.show();
    Shot(release, "release-document.png");
}

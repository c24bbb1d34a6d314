// The frame with the scripted kit, offscreen: every command of the table,
// the ring of image windows, zoom, strips, printing, the interface test.
#include "DemoDialogs.h"
#include "DemoDib.h"
#include "DemoFrame.h"
#include "DemoImageWindow.h"
#include "DemoUnit.h"
#include "Qxw31TestSupport.h"
#include "QxWin.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QScrollArea>
#include <QTimer>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPrinter>

#include <fstream>
#include <sys/stat.h>

using namespace qxw31;
using qxw31test::Joined;

namespace {

// The rig for one frame and its scripted port and operator. Member order matters: c refers to
// port, op and st, so they come first, and frame comes last so that it is destroyed while they
// still exist. The grey probe captures this, so a rig must stay where it was built.
struct FrameRig {
    qxw31test::ScriptedPort port;
    qxw31test::ScriptedOperator op;
    DemoState st;
    DemoContext c{port, op, st};
    std::unique_ptr<DemoFrame> frame;
    explicit FrameRig(const std::string &name) {
        qxw31test::App();
        SetDefaults(st.settings);
        // Has to be set before the frame is built, because the frame makes its Images folder while
        // being constructed.
        st.programFolder = qxw31test::TempFolder(name);
        frame = std::make_unique<DemoFrame>(c);
        frame->resize(900, 700);
        frame->show();
        // Installed after the frame exists, since the lambda dereferences it. While the menus are
        // disabled, the scripted port and operator end their journal lines with " [grey]", which
        // is how the tests see the state of the bar at the moment of each call.
        port.greyProbe = [this] { return !frame->menusEnabled(); };
        op.greyProbe = port.greyProbe;
    }
    // Opens n windows of 64 x 32 pixels, titled from w0 upwards; the numbering starts again at w0
    // on every call. The caller keeps ownership of the DIB handle, so it is freed here after the
    // window is made.
    void windows(int n) {
        for (int i = 0; i < n; ++i) {
            HANDLE dib = qxw31test::GreyDib(64, 32);
            frame->createImageWindow({}, QStringLiteral("w%1").arg(i), DibToKitBitmap(dib), dib);
            GlobalFree(dib);
        }
    }
    // Empties the journals and nothing else: scripted replies, answers, settings and open windows
    // carry over to the next step of a test.
    void clear() {
        port.journal.clear();
        op.journal.clear();
    }
};

QStringList Titles(const DemoFrame &f) {
    QStringList out;
    for (QMdiSubWindow *w : f.imageWindows())
        out << w->windowTitle();
    return out;
}

}  // namespace

TEST(DemoFrame, ImagesFolderIsMadeAtStart) {
    FrameRig r("folder");
    EXPECT_TRUE(r.frame->created());
    // The struct keyword is needed because stat is also the name of the function called on the
    // next line.
    struct stat st {};
    // The folder name is appended without a separator, so programFolder has to end in a slash.
    EXPECT_EQ(stat((r.st.programFolder + "Images").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(DemoFrame, ImagesGoToTheUsersFolderWhenTheProgramsIsNotHis) {
    qxw31test::App();
    qxw31test::ScriptedPort port;
    qxw31test::ScriptedOperator op;
    DemoState st;
    // Built before the folders are filled in below; that works because the context refers to st
    // and the frame reads st when it is constructed.
    DemoContext c{port, op, st};
    st.programFolder = qxw31test::TempFolder("program-only");
    st.dataFolder = qxw31test::TempFolder("user-data");
    {
        // The inner block destroys this frame before st.dataFolder is changed for the second one.
        DemoFrame frame(c);
        EXPECT_TRUE(frame.created());
        struct stat info {};
        EXPECT_EQ(stat((st.dataFolder + "Images").c_str(), &info), 0);
        // A non-zero result means the folder does not exist: with dataFolder set, the program's
        // own folder is left untouched.
        EXPECT_NE(stat((st.programFolder + "Images").c_str(), &info), 0);
    }
    // Nowhere to put them: the frame is not made and says why.
    st.dataFolder = "/proc/qxw31-none/";
    // No folder can be made under /proc, not even by root, so the failure does not depend on who
    // runs the tests. The constructor does not throw; the caller has to ask created() and then
    // problem().
    DemoFrame frame(c);
    EXPECT_FALSE(frame.created());
    EXPECT_EQ(frame.problem(), "Cannot create the folder /proc/qxw31-none/Images: No such file or directory");
}

TEST(DemoFrame, EveryCommandOfTheTable) {
    FrameRig r("table");
    for (const MenuRow &row : MenuTable()) {
        // Rows with id 0 carry no command to run.
        if (!row.id)
            continue;
        for (int unitType : {0, 1}) {
            r.st.unitType = unitType;
            // The two fields go together: type 1 connects with model 30, type 0 with 31. They are
            // set by hand here because the test does not go through the command that switches
            // units.
            r.st.connectModelCode = unitType == 1 ? 30 : 31;
            r.windows(2);
            // Measured rather than taken to be 2, because the refused commands below leave by
            // continue and skip the closing at the bottom. Their two windows are still open for
            // the next row, which then starts from 4.
            const size_t before = r.frame->imageWindows().size();
            r.clear();
            // The micro-hole run after About ends at a unit that feeds nothing.
            r.port.replies["QXDocHandle"] = {1};
            r.frame->frameCommand(row.id);
            const std::string what = std::to_string(row.id) + (unitType ? " on a NetPod" : " on USB");
            EXPECT_TRUE(r.frame->menusEnabled()) << what;
            // A refused command must stop before it does anything: one message box without the
            // grey mark, no call to the port and no change in the windows.
            if (unitType == 1 && (row.flags & kNotOnNetPod)) {
                EXPECT_EQ(Joined(r.op.journal), "box [Qxw31 tool test] Feature NOT yet implemented !\n") << what;
                EXPECT_TRUE(r.port.journal.empty()) << what;
                EXPECT_EQ(r.frame->imageWindows().size(), before) << what;
                continue;
            }
            for (const auto *journal : {&r.port.journal, &r.op.journal}) {
                for (const std::string &line : *journal) {
                    // Compares two truth values, so it fails both ways: for a kGrey command that
                    // logs a line with the bar enabled, and for another command that logs one with
                    // the bar greyed. A command that logs nothing passes.
                    EXPECT_EQ(line.find(" [grey]") != std::string::npos, (row.flags & kGrey) != 0)
                        << what << ": " << line;
                }
            }
            // The window count depends on the kind of command: none left after kCloseAll, two more
            // after a second reading of the images, otherwise unchanged. The count is not checked
            // for kCloseAllId and 40008.
            if (row.flags & kCloseAll) {
                EXPECT_TRUE(r.frame->imageWindows().empty()) << what;
            } else if (row.id == 40021 || row.id == 40067) {
                // The last document's images read again: back and front.
                EXPECT_EQ(r.frame->imageWindows().size(), before + 2) << what;
            } else if (row.id != kCloseAllId && row.id != 40008) {
                EXPECT_EQ(r.frame->imageWindows().size(), before) << what;
            }
            // No file names are scripted in this test, so a command that asks for one is cancelled
            // and has nothing to send to the port.
            if (row.flags & kToImage) {
                EXPECT_TRUE(r.port.journal.empty()) << what;
            }
            // These three commands choose the unit: 40087 gives type 1, 40051 type 2 and 40102
            // type 0. As each runs from both type 0 and type 1, at least one of its passes has to
            // make a real change.
            if (row.id == 40087 || row.id == 40051 || row.id == 40102) {
                EXPECT_EQ(r.st.unitType, row.id == 40087 ? 1 : row.id == 40051 ? 2 : 0);
            }
            // The command may have changed the type, so it is put back before the windows are
            // closed. The next pass then starts with no windows from this one.
            r.st.unitType = 0;
            r.frame->frameCommand(kCloseAllId);
        }
    }
}

TEST(DemoFrame, GreyedCommandsRunWithTheBarGreyed) {
    FrameRig r("grey");
    r.frame->frameCommand(40019);
    // Without this check an empty journal would let the loop below pass without testing a single
    // line.
    ASSERT_FALSE(r.port.journal.empty());
    for (const std::string &line : r.port.journal)
        EXPECT_NE(line.find("[grey]"), std::string::npos) << line;
    r.clear();
    r.frame->frameCommand(40076);  // resets run with the bar as it is
    EXPECT_EQ(Joined(r.port.journal),
              "QXSetIPAddress(31, 127.0.0.1, 4000) -> 0\nQXConnectDiagnostica(31) -> 0\nQXReset(0) -> 0\n"
              "QXDisconnect() -> 0\n");
}

TEST(DemoFrame, ClearUnitMemoryAndTheCalibrationSteps) {
    FrameRig r("clear");
    r.frame->frameCommand(40031);
    EXPECT_EQ(Joined(r.port.journal),
              "QXSetIPAddress(31, 127.0.0.1, 4000) -> 0 [grey]\n"
              "QXConnectDiagnostica(31) -> 0 [grey]\n"
              "MIDEL_QX31_ALT_F12() -> 0 [grey]\n"
              "QXDisconnect() -> 0 [grey]\n");
    EXPECT_EQ(Joined(r.op.journal), "box [Qxw31 tool test] Done Clear Unit Memory [grey]\n");
    r.clear();
    // Makes the connect fail with -3. The command must then end without the Done box, so the
    // operator's journal stays empty.
    r.port.replies["QXConnectDiagnostica"] = {-3};
    r.frame->frameCommand(40031);
    EXPECT_TRUE(r.op.journal.empty());
    r.clear();
    // With this version the identify step records model 30 in unitModelCode, although the connect
    // was made with 31.
    r.port.firmware = "1.15";
    r.frame->frameCommand(40022);
    EXPECT_EQ(Joined(r.port.journal),
              "QXSetIPAddress(31, 127.0.0.1, 4000) -> 0\n"
              "QXConnectDiagnostica(31) -> 0\n"
              "QXUnitIdentify() -> 0\n"
              "QXConfigDoubleLeafingAndDocLength(7, 50, 150, 215) -> 0\n"
              "QXDisconnect() -> 0\n");
    EXPECT_EQ(r.st.unitModelCode, 30);
    // The old firmware's model code is the unit's, never the one connects use.
    EXPECT_EQ(r.st.connectModelCode, 31);
    r.clear();
    r.frame->frameCommand(40055);
    EXPECT_EQ(Joined(r.op.journal),
              "box [Qxw31 tool test] WARNING !!!\n\nYou destroy the current peripheral calibration !\n\nDo you want "
              "to continue ? (yes/no) [grey]\n");
}

TEST(DemoFrame, RearRedHasItsOwnIdAndLeavesTheUnitType) {
    FrameRig r("rearred");
    QAction *rearRed = nullptr;
    // Actions carry their command id in data(), so the search goes by id and not by text, which
    // other menus may repeat.
    for (QAction *a : r.frame->findChildren<QAction *>())
        if (a->data().toInt() == 40085)
            rearRed = a;
    ASSERT_NE(rearRed, nullptr);
    EXPECT_EQ(rearRed->text(), QStringLiteral("&Red"));
    // QAction::trigger() does nothing on a disabled action, and the checks that follow would then
    // pass without the command having run.
    rearRed->setEnabled(true);
    rearRed->trigger();
    EXPECT_EQ(r.st.unitType, 0);
    EXPECT_EQ(r.st.connectModelCode, 31);
    // The counterpart: the command that does switch the unit changes both fields, from 0 and 31 to
    // 1 and 30.
    r.frame->action(40087)->trigger();
    EXPECT_EQ(r.st.unitType, 1);
    EXPECT_EQ(r.st.connectModelCode, 30);
}

TEST(DemoFrame, AThirteenthWindowClosesTheOldest) {
    FrameRig r("ring");
    // Fills the ring exactly with w0 to w11. The thirteenth window then takes the place of w0 and
    // the fourteenth that of w1, so the count stays at 12.
    r.windows(12);
    EXPECT_EQ(r.frame->imageWindows().size(), 12u);
    // Adds one window and then runs the pending events, so that the closing of the oldest one has
    // taken effect before the titles are read.
    auto add = [&r](const char *title) {
        HANDLE dib = qxw31test::GreyDib(8, 8);
        r.frame->createImageWindow({}, QString::fromLatin1(title), DibToKitBitmap(dib), dib);
        GlobalFree(dib);
        QCoreApplication::processEvents();
    };
    add("thirteenth");
    QStringList titles = Titles(*r.frame);
    EXPECT_EQ(titles.size(), 12);
    EXPECT_FALSE(titles.contains(QStringLiteral("w0")));
    EXPECT_TRUE(titles.contains(QStringLiteral("w1")));
    // The ring keeps cycling: the next one closes the second oldest.
    add("fourteenth");
    titles = Titles(*r.frame);
    EXPECT_EQ(titles.size(), 12);
    EXPECT_FALSE(titles.contains(QStringLiteral("w1")));
    EXPECT_TRUE(titles.contains(QStringLiteral("thirteenth")));
    EXPECT_TRUE(titles.contains(QStringLiteral("fourteenth")));
    r.frame->frameCommand(kCloseAllId);
    QCoreApplication::processEvents();
    EXPECT_TRUE(r.frame->imageWindows().empty());
}

TEST(DemoFrame, ZoomDialogRefusesZeroAndEightHundredOne) {
    qxw31test::App();
    qxw31test::ScriptedOperator op;
    NumberInputDialog d(op, QStringLiteral("Zoom Factor"), QStringLiteral("&Percentage"), kMinZoom, kMaxZoom, 1, 100,
                        100);
    auto *edit = d.findChild<QLineEdit *>(QStringLiteral("c108"));
    ASSERT_NE(edit, nullptr);
    // 0 and 801 lie just outside the range, and the other two are not numbers. A refusal beeps
    // once, keeps the dialog open and selects the whole text, so that the next typing replaces it.
    for (const char *bad : {"0", "801", "abc", ""}) {
        edit->setText(QString::fromLatin1(bad));
        EXPECT_FALSE(d.tryAccept()) << bad;
        EXPECT_EQ(edit->selectedText(), QString::fromLatin1(bad));
    }
    EXPECT_EQ(Joined(op.journal), "beep 0 0\nbeep 0 0\nbeep 0 0\nbeep 0 0\n");
    for (const char *good : {"1", "800", "250"}) {
        edit->setText(QString::fromLatin1(good));
        EXPECT_TRUE(d.tryAccept()) << good;
    }
    // Each accepted text replaces the value, so the last one, 250, remains.
    EXPECT_EQ(d.value(), 250);
}

TEST(DemoFrame, ZoomNormalAndFitOfTheActiveWindow) {
    FrameRig r("zoom");
    r.windows(1);
    ImageWindow *w = r.frame->activeImageWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->fit());
    // One answer for two zoom commands: the second finds the list empty, which counts as Cancel.
    r.op.numbers = {250};
    r.frame->frameCommand(40010);
    EXPECT_FALSE(w->fit());
    EXPECT_EQ(w->zoom(), 250);
    // The rig's picture is 64 x 32, so 250 percent gives 64 * 2.5 = 160 by 32 * 2.5 = 80.
    EXPECT_EQ(w->canvas()->size(), QSize(160, 80));
    r.frame->frameCommand(40010);  // cancelled: as it was
    EXPECT_EQ(w->zoom(), 250);
    r.frame->frameCommand(40009);
    EXPECT_EQ(w->zoom(), 100);
    EXPECT_FALSE(w->fit());
    r.frame->frameCommand(40011);
    EXPECT_TRUE(w->fit());
    // The number after the title is the zoom the dialog starts from: 100 for a window still in fit
    // mode, then the 250 just set. The commands for normal size and fit ask nothing.
    EXPECT_EQ(Joined(r.op.journal), "number [Zoom Factor] 100\nnumber [Zoom Factor] 250\n");
}

TEST(DemoFrame, FitRectKeepsTheAspectFromTheTopLeft) {
    // The smaller of the two ratios decides: 400/2000 = 0.2 against 300/1000 = 0.3, so the picture
    // becomes 400 x 200. In the next case the height decides: 300/300 = 1 against 400/100 = 4.
    EXPECT_EQ(FitRect(QSize(400, 300), QSize(2000, 1000)), QRect(0, 0, 400, 200));
    EXPECT_EQ(FitRect(QSize(400, 300), QSize(100, 300)), QRect(0, 0, 100, 300));
    // A picture with no width has no ratio, so the result is an empty rectangle and not a division
    // by zero.
    EXPECT_EQ(FitRect(QSize(400, 300), QSize(0, 300)), QRect());
}

TEST(DemoFrame, DocumentResultWindowsAndStrips) {
    FrameRig r("result");
    r.st.features.inkDetector = 1;
    HANDLE front = qxw31test::GreyDib(120, 60);
    HANDLE rear = qxw31test::GreyDib(120, 60);
    r.frame->showDocumentResult(7, 1, 17, 0, front, rear, nullptr, nullptr, "IMAGE 123!", nullptr, "<123<", nullptr);
    // The back window is made first and so has index 0, the front index 1; the lines below rely on
    // that order. The ink error appears in the front's title alone, the double leafing warning in
    // both.
    EXPECT_EQ(Titles(*r.frame), (QStringList{QStringLiteral("1 - Back 17 -*- Warning Double Leafing"),
                                             QStringLiteral("1 - Front 17 - Error - Security ink NOT detected -*- "
                                                            "Warning Double Leafing")}));
    auto *frontWindow = qobject_cast<ImageWindow *>(r.frame->imageWindows()[1]->widget());
    auto *rearWindow = qobject_cast<ImageWindow *>(r.frame->imageWindows()[0]->widget());
    // One strip for each text that is not null, and on the front window only. The order is not
    // that of the arguments: "<123<" is strip 0 and "IMAGE 123!" strip 1. This is an ASSERT
    // because the strips are indexed below.
    ASSERT_EQ(frontWindow->strips().size(), 2u);
    EXPECT_TRUE(rearWindow->strips().empty());
    EXPECT_EQ(frontWindow->strips()[0]->text(), QStringLiteral("<123<"));
    TextStrip *strip = frontWindow->strips()[1];
    // Given a fixed size so that the text has room when the strip is drawn into an image.
    strip->resize(300, kStripHeight);
    const QImage shot = strip->grab().toImage();
    int red = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y);
            // The limits accept strong red and reject the pale pixels where antialiased letters
            // blend into a light background. One such pixel is enough, so the test does not depend
            // on the font.
            if (qRed(p) > 180 && qGreen(p) < 80 && qBlue(p) < 80)
                ++red;
        }
    EXPECT_GT(red, 0);
    // View Codeline off: no strips.
    r.st.viewCodeline = 0;
    // Uses the front handle a second time, which is why both handles are freed only at the end. A
    // leading number of 0 is left out of the title, which then starts with a space.
    r.frame->showDocumentSides(0, 0, 3, front, nullptr, "TEXT", nullptr, nullptr, nullptr);
    auto *plain = qobject_cast<ImageWindow *>(r.frame->imageWindows().back()->widget());
    EXPECT_TRUE(plain->strips().empty());
    EXPECT_EQ(r.frame->imageWindows().back()->windowTitle(), QStringLiteral(" Front 3 - Error - Security ink NOT detected"));
    // No image, one text: one codeline window; nothing at all: none.
    r.st.viewCodeline = 1;
    const size_t before = r.frame->imageWindows().size();
    r.frame->showDocumentSides(0, 2, 3, nullptr, nullptr, nullptr, nullptr, "<9<", nullptr);
    EXPECT_EQ(r.frame->imageWindows().back()->windowTitle(), QStringLiteral("2 - Codeline"));
    r.frame->showDocumentSides(0, 2, 3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Covers both calls above: the one with a text adds a window, the one with neither image nor
    // text adds none.
    EXPECT_EQ(r.frame->imageWindows().size(), before + 1);
    GlobalFree(front);
    GlobalFree(rear);
}

TEST(DemoFrame, PrintsToPdfAtThePictureSize) {
    FrameRig r("print");
    r.windows(1);
    const std::string pdf = r.st.programFolder + "print.pdf";
    // One file name for two print commands: the second is cancelled, though its prompt is still
    // journalled.
    r.op.files = {pdf};
    r.frame->frameCommand(40012);
    r.frame->frameCommand(40012);  // cancelled
    EXPECT_EQ(Joined(r.op.journal), "print\nprint\n");
    std::ifstream in(pdf, std::ios::binary);
    // A PDF file starts with these five characters. If no file was written, the read fills in
    // nothing, the zero bytes stay and the comparison fails.
    std::string head(5, '\0');
    in.read(head.data(), 5);
    EXPECT_EQ(head, "%PDF-");
}

TEST(DemoFrame, SaveFileGoesThroughTheKitByExtension) {
    FrameRig r("save");
    r.windows(1);
    // The extension chooses the kit function whatever its case, as .TIF shows, while the path is
    // passed on as typed. The fifth command finds no name left and must not reach the port.
    r.op.files = {"/x/a.jpg", "/x/b.TIF", "/x/c.png", "/x/d.bmp"};
    for (int i = 0; i < 4; ++i)
        r.frame->frameCommand(40007);
    r.frame->frameCommand(40007);  // cancelled
    EXPECT_EQ(Joined(r.port.journal),
              "QXSaveJPEG(128, /x/a.jpg) -> 0\nQXSaveTIFF(/x/b.TIF, 3, 0, 1) -> 0\nQXSavePNG(6, 0, 1, /x/c.png) -> 0\n"
              "QXSaveDIB(/x/d.bmp) -> 0\n");
}

TEST(DemoFrame, InterfaceTestRunsTheToolBesideTheProgram) {
    FrameRig r("itest");
    // The program folder does not hold the tool yet, so the first run must report it as missing.
    r.frame->frameCommand(40003);
    EXPECT_EQ(Joined(r.op.journal), "box [Qxw31 tool test] Interface Test failed: AppQxApi not found.\n");
    const std::string tool = r.st.programFolder + "AppQxApi";
    const std::string args = r.st.programFolder + "args.txt";
    for (int code : {0, 3}) {
        {
            // The stream has its own block so that the file is written out and closed before the
            // script is run.
            std::ofstream script(tool);
            script << "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > '" << args << "'\nexit " << code << "\n";
        }
        ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
        r.clear();
        r.frame->frameCommand(40003);
        // Exit code 0 counts as passed; any other code is shown in the message, here 3.
        EXPECT_EQ(Joined(r.op.journal), code == 0 ? "box [Qxw31 tool test] Interface Test passed.\n"
                                                  : "box [Qxw31 tool test] Interface Test failed: 3\n");
        std::ifstream in(args);
        const std::string seen((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(seen, "[exec]\n[connect 31]\n[identify]\n[disconnect]\n");
    }
}

TEST(DemoFrame, GuideAndAbout) {
    FrameRig r("guide");
    r.frame->frameCommand(40025);
    // After About, the micro-hole check of documents until the unit stops.
    r.port.replies["QXDocHandle"] = {0, 0, 0, 1};
    r.frame->frameCommand(40017);
    EXPECT_EQ(Joined(r.op.journal), "text [Qxw1 Guide] " + r.st.programFolder +
                                        "Qxw1.txt\nabout\n"
                                        "box [Qxw31 tool test] OK = Sort, CANCEL = Eject\n"
                                        "box [Qxw31 tool test] OK = Sort, CANCEL = Eject\n");
    // The unit is connected once for the whole run, while the double leafing configuration is sent
    // again before each document. The disconnect still follows after the reply that ends the loop.
    EXPECT_EQ(Joined(r.port.journal),
              "QXConnect(31) -> 0\n"
              "QXConfigDoubleLeafingAndDocLength(1, 50, 170, 215) -> 0\n"
              "QXDocHandle(0, 0, 1, X, 21, feeder 0, sorter 0, W, 0, 0, none) -> 0\n"
              "QXReadCodeline(256) -> 0\n"
              "QXReadImage(1, X) -> 0\n"
              "QXCodelineReadFromBitmap(image, \"B\", 0, 6, 4, 150, 10.5, 1, N, 256) -> 0\n"
              "QXReadBarcodeFromBitmap(61, 0, 0, 0, 0, 1024) -> 0\n"
              "QXReadMicroHolesCodelines(image, image, 1, 0, 1) -> 0\n"
              "QXDocHandle(0, 0, 0, N, 21, feeder 1, sorter 1, W, 0, 0, none) -> 0\n"
              "QXConfigDoubleLeafingAndDocLength(1, 50, 170, 215) -> 0\n"
              "QXDocHandle(0, 0, 1, X, 21, feeder 0, sorter 0, W, 0, 0, none) -> 0\n"
              "QXReadCodeline(256) -> 0\n"
              "QXReadImage(1, X) -> 0\n"
              "QXCodelineReadFromBitmap(image, \"B\", 0, 6, 4, 150, 10.5, 1, N, 256) -> 0\n"
              "QXReadBarcodeFromBitmap(61, 0, 0, 0, 0, 1024) -> 0\n"
              "QXReadMicroHolesCodelines(image, image, 1, 0, 1) -> 0\n"
              "QXDocHandle(0, 0, 0, N, 21, feeder 1, sorter 1, W, 0, 0, none) -> 1\n"
              "QXDisconnect() -> 0\n");
}

TEST(DemoFrame, OpenFileLoadsTheDibToo) {
    FrameRig r("open");
    const std::string bmp = r.st.programFolder + "in.bmp";
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::white);
    ASSERT_TRUE(picture.save(QString::fromStdString(bmp), "BMP"));
    r.op.files = {bmp, r.st.programFolder + "missing.bmp"};
    r.frame->frameCommand(40006);
    r.frame->frameCommand(40006);  // a file that does not load: nothing
    EXPECT_EQ(Titles(*r.frame), QStringList{QString::fromStdString(bmp)});
    // A single load is journalled, so the missing file is turned away before the kit is called.
    EXPECT_EQ(Joined(r.port.journal), "DVKLoadDIBimage(" + bmp + ") -> 0\n");
}

// The run commands connect in normal mode, identify, and ask the dialog
// (except "Repeat manual"); Cancel runs nothing; all with the bar greyed.
TEST(DemoFrame, RunCommandsIdentifyAndAskTheDocumentHandleDialog) {
    FrameRig r("runs");
    // The bytes set here come back in the dialog's journal line as "0E 33 07"; the middle one is
    // left as the scripted port has it.
    r.port.config[0] = 0x0E;
    r.port.config[2] = 0x07;
    r.windows(2);
    // No dialog answer is scripted, so dialog 305 is cancelled. By then the command has already
    // closed both windows, and it still has to disconnect.
    r.frame->frameCommand(40002);
    EXPECT_TRUE(r.frame->imageWindows().empty());
    EXPECT_EQ(Joined(r.port.journal),
              "QXSetIPAddress(31, 127.0.0.1, 4000) -> 0 [grey]\n"
              "QXConnect(31) -> 0 [grey]\n"
              "QXUnitIdentify() -> 0 [grey]\n"
              "QXDisconnect() -> 0 [grey]\n");
    EXPECT_EQ(Joined(r.op.journal), "dialog 305 config 0E 33 07 [grey]\n");
    EXPECT_TRUE(r.frame->menusEnabled());

    r.clear();
    r.op.dialogAnswers = {1};
    // Plays the operator changing a field in the dialog; after OK the change has to be in the
    // shared settings.
    r.op.editSettings = [](DemoSettings &s) { s.Sorter = 0; };
    r.frame->frameCommand(40005);
    EXPECT_EQ(r.st.settings.Sorter, 0);
    // A retained document: the one-document run with its release dialog,
    // the bar greyed throughout.
    EXPECT_EQ(Joined(r.op.journal), "dialog 305 config 0E 33 07 [grey]\ndialog 306 [grey]\n");
    const std::string journal = Joined(r.port.journal);
    // Looks for this one call instead of comparing the whole journal. Sorter 0 in it shows that
    // the value edited in the dialog reached the document run.
    EXPECT_NE(journal.find("QXDocHandle(0, 0, 0, X, 5, feeder 0, sorter 0, G, 0, 0, &ink) -> 0 [grey]\n"),
              std::string::npos)
        << journal;
    EXPECT_EQ(r.port.journal.back(), "QXDisconnect() -> 0 [grey]");

    r.clear();
    r.frame->frameCommand(40026);
    // No dialog 305 this time: the command goes straight to the release dialog.
    EXPECT_EQ(Joined(r.op.journal), "dialog 306 [grey]\n");
    EXPECT_TRUE(r.frame->menusEnabled());
}

// ---- image windows as a desktop user meets them ----------------------------------------

TEST(DemoFrame, AnImageWindowShowsTheChequeAtWindowSize) {
    FrameRig r("window-size");
    // A cheque at 200 dpi: 8 x 3.5 inches.
    HANDLE dib = qxw31test::GreyDib(1600, 700);
    QMdiSubWindow *sub = r.frame->createImageWindow({"<123<"}, QStringLiteral("cheque"), DibToKitBitmap(dib), dib);
    GlobalFree(dib);
    QCoreApplication::processEvents();
    auto *w = qobject_cast<ImageWindow *>(sub->widget());
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->fit());
    // Three quarters of the area at most, the cheque's shape kept.
    const QSize area = r.frame->mdiArea()->viewport()->size();
    // One pixel is allowed for rounding upwards, and 40 downwards for what the window's borders
    // and the cheque's shape may take away.
    EXPECT_LE(sub->width(), area.width() * 3 / 4 + 1);
    EXPECT_GE(sub->width(), area.width() * 3 / 4 - 40);
    const QSize view = w->scrollArea()->viewport()->size();
    // In fit mode the canvas has the size of the view, so there is nothing to scroll;
    // destination() is the part of it that the picture covers.
    EXPECT_EQ(w->canvas()->size(), view);
    const QRect shown = w->canvas()->destination();
    EXPECT_EQ(shown, FitRect(view, QSize(1600, 700)));
    // The window has the cheque's shape: the picture fills its view.
    EXPECT_GE(shown.width(), view.width() - 3);
    EXPECT_GE(shown.height(), view.height() - 3);
    // Guards against a window that has the right shape but is far too small. The rig's frame is
    // 900 wide, so three quarters of its area is well above 400.
    EXPECT_GT(shown.width(), 400);
    // A resize fits the picture to the new view at once, not to the old one.
    sub->resize(500, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(w->canvas()->size(), w->scrollArea()->viewport()->size());
    EXPECT_EQ(w->canvas()->destination(), FitRect(w->scrollArea()->viewport()->size(), QSize(1600, 700)));
    // A small picture opens at its own size.
    HANDLE small = qxw31test::GreyDib(200, 100);
    QMdiSubWindow *second = r.frame->createImageWindow({}, QStringLiteral("small"), DibToKitBitmap(small), small);
    GlobalFree(small);
    QCoreApplication::processEvents();
    EXPECT_EQ(qobject_cast<ImageWindow *>(second->widget())->canvas()->destination(), QRect(0, 0, 200, 100));
}

TEST(DemoFrame, SaveAsAddsTheChosenTypesExtension) {
    struct Case {
        const char *typed, *filter, *expected;
    };
    // A known extension is kept in any case, even against the chosen filter. An unknown one such
    // as .v2 gets the filter's extension added, and a dot in a folder name does not count. An
    // empty path stays empty, so that Cancel does not become a file called ".jpg".
    const Case cases[] = {
        {"/x/doc", "JPEG (*.jpg)", "/x/doc.jpg"},
        {"/x/doc", "TIFF (*.tif)", "/x/doc.tif"},
        {"/x/doc", "PNG (*.png)", "/x/doc.png"},
        {"/x/doc", "BMP (*.bmp)", "/x/doc.bmp"},
        {"/x/doc.JPEG", "BMP (*.bmp)", "/x/doc.JPEG"},
        {"/x/doc.tiff", "JPEG (*.jpg)", "/x/doc.tiff"},
        {"/x/doc.v2", "JPEG (*.jpg)", "/x/doc.v2.jpg"},
        {"/x.y/doc", "PNG (*.png)", "/x.y/doc.png"},
        {"", "JPEG (*.jpg)", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SaveAsPath(c.typed, c.filter), c.expected) << c.typed << " " << c.filter;
}

TEST(DemoFrame, SaveAsWithJpegChosenAndNoExtensionWritesAJpeg) {
    FrameRig r("saveas-dialog");
    r.windows(1);
    const std::string folder = r.st.programFolder;
    // The operator's dialog: JPEG chosen, "doc" typed.
    QtOperator op(r.frame.get());
    std::string seenFilters;
    // saveFileName() blocks in a modal dialog, so the answer has to be queued beforehand; the
    // timer fires inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!d)
            return;
        seenFilters = d->nameFilters().join(QStringLiteral(";;")).toStdString();
        d->selectNameFilter(QStringLiteral("JPEG (*.jpg)"));
        d->selectFile(QString::fromStdString(folder + "doc"));
        // accept() is protected in QFileDialog but public in QDialog. The call goes through the
        // base class and, being virtual, still runs the file dialog's version.
        static_cast<QDialog *>(d)->accept();
    });
    const std::string path = op.saveFileName("Save As");
    EXPECT_EQ(seenFilters, kSaveAsFilters);
    ASSERT_EQ(path, folder + "doc.jpg");
    // Hands the path from the real dialog to the scripted operator, so that the save command
    // writes under the name the dialog produced.
    r.op.files = {path};
    r.frame->frameCommand(40007);
    EXPECT_EQ(Joined(r.port.journal), "QXSaveJPEG(128, " + folder + "doc.jpg) -> 0\n");
}

TEST(DemoFrame, TheWindowMenuListsTheOpenWindows) {
    FrameRig r("window-menu");
    r.windows(3);
    QMenu *windowMenu = nullptr;
    for (QAction *a : r.frame->menuBar()->actions())
        if (a->text() == QStringLiteral("&Window"))
            windowMenu = a->menu();
    ASSERT_NE(windowMenu, nullptr);
    // The list is rebuilt on aboutToShow, so the signal is sent by hand instead of opening the
    // menu. Window entries are known by their object names, and the checked one is marked with a
    // star.
    auto listed = [&] {
        Q_EMIT windowMenu->aboutToShow();
        QStringList out;
        for (QAction *a : windowMenu->actions())
            if (a->objectName().startsWith(QStringLiteral("window")))
                out << (a->isChecked() ? QStringLiteral("*") : QString()) + a->text();
        return out;
    };
    r.frame->mdiArea()->setActiveSubWindow(r.frame->imageWindows()[2]);
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("&1 w0"), QStringLiteral("&2 w1"), QStringLiteral("*&3 w2")}));
    // Shown twice, listed once.
    EXPECT_EQ(listed().size(), 3);
    // Uses the entries left by the last listed() call. Their names count from 1, so window1 is w0,
    // the window at index 0.
    for (QAction *a : windowMenu->actions())
        if (a->objectName() == QStringLiteral("window1"))
            a->trigger();
    EXPECT_EQ(r.frame->mdiArea()->activeSubWindow(), r.frame->imageWindows()[0]);
    r.frame->frameCommand(kCloseAllId);
    QCoreApplication::processEvents();
    EXPECT_TRUE(listed().isEmpty());
}

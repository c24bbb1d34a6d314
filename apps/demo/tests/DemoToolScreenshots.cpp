// Screenshots of the service tools for review, on an X display (xvfb-run),
// against the scripted kit: written to build/review/qxw31/tool-*.png.
#include "DemoDib.h"
#include "DemoFrame.h"
#include "DemoToolDialogs.h"
#include "DemoToolFakes.h"
#include "DemoToolTestImages.h"
#include "QxWin.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QTimer>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace qxw31;
using namespace qxw31tooltest;

namespace {

// Handling one event can post another, such as a layout or a repaint, so twenty rounds are run.
// processEvents() returns once nothing is pending, so this does not wait for a timer or a thread
// that has yet to post.
void Pump() {
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

// Looks at every third pixel in both directions and stops at the first that differs from the top
// left one. A null image has to be turned away first, since it has no pixel (0, 0) to compare
// with. Detail that falls wholly between the sampled pixels is missed.
bool Varied(const QImage &image) {
    if (image.isNull()) return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != first) return true;
    return false;
}

// The ASSERT macros return from Save only, which is why it is void. The caller runs on with the
// failure recorded.
void Save(const QImage &image, const char *name) {
    ASSERT_FALSE(image.isNull()) << name;
    std::filesystem::create_directories(QXW31_REVIEW_DIR);
    const QString path = QStringLiteral(QXW31_REVIEW_DIR "/%1").arg(QString::fromLatin1(name));
    // The file is written before the blank check, so a picture that fails it can still be looked
    // at on disk.
    ASSERT_TRUE(image.save(path, "PNG")) << path.toStdString();
    EXPECT_TRUE(Varied(image)) << name;
}

// Leaves the widget shown. After the last round a blank grab goes to Save all the same, which
// reports it under the picture's name.
void Shot(QWidget &w, const char *name) {
    w.show();
    // A loaded machine may take more than one round of events to lay the
    // dialog out: a blank grab is retried for a while before it counts.
    QImage image;
    // The sleeps of a hundred blank rounds add up to two seconds, the least a widget gets before
    // its picture counts as blank.
    for (int round = 0; round < 100; ++round) {
        Pump();
        image = w.grab().toImage();
        if (Varied(image)) break;
        QThread::msleep(20);
    }
    Save(image, name);
}

// Order matters at both ends. The application object must exist before any widget, so the frame
// starts as a null pointer and is built in the constructor's body, after App() and with the tool
// port already set. On the way out the destructor's body clears the port first, then the frame
// goes, then the ToolRig base with the tools the port pointed at.
struct ScreenRig : ToolRig {
    std::unique_ptr<DemoFrame> frame;
    ScreenRig() {
        qxw31test::App();
        SetToolPort(&tools);
        frame = std::make_unique<DemoFrame>(c);
        frame->resize(1000, 720);
        frame->show();
    }
    ~ScreenRig() { SetToolPort(nullptr); }
};

// DibToKitBitmap takes a handle, so the plot's bytes go into a global block first. With GMEM_FIXED
// the handle is the address itself, and memcpy needs no GlobalLock. The deep copy() makes the
// returned image independent of the block freed below.
QImage PlotImage(const PlotDib &plot) {
    HANDLE dib = GlobalAlloc(GMEM_FIXED, plot.bytes().size());
    std::memcpy(dib, plot.bytes().data(), plot.bytes().size());
    const QImage image = DibToKitBitmap(dib).copy();
    GlobalFree(dib);
    return image;
}

}  // namespace

TEST(ToolScreenshots, Plots) {
    qxw31test::App();
    // A character width spans seven gaps, so the regular signal gives 7 x 16 = 112. A width that
    // takes in the gap of 21 comes to 6 x 16 + 21 = 117, which puts a visible bump in the plot.
    std::vector<int> gaps(60, 16);
    gaps[30] = 21;
    const std::vector<uint8_t> cheque = PeakSignal(gaps);
    PlotDib widths(WidthPlotWidth(cheque.size()) + 120, 300);
    PlotCharWidths(cheque.data(), cheque.size(), widths);
    Save(PlotImage(widths), "tool-width-plot.png");
    const std::vector<uint8_t> micr = MinimaSignal(8, 110, 30);
    // DIB rows start on four-byte boundaries, and at one byte a pixel that means a width divisible
    // by four.
    PlotDib cal(RoundUp4(static_cast<int>(micr.size()) + 24), 280);
    PlotMicrCalSignal(micr.data(), micr.size(), cal);
    Save(PlotImage(cal), "tool-micr-signal.png");
    PlotDib e13b(RoundUp4(static_cast<int>(cheque.size()) + 24), 300);
    PlotE13BSignal(cheque.data(), cheque.size(), e13b);
    Save(PlotImage(e13b), "tool-e13b-signal.png");
}

// read() runs before the grab, so the picture shows selections decoded from the scripted unit's
// answer. Combo 3 is the badge choice, the same position that tracks have in the array of
// SetupSelections.
TEST(ToolScreenshots, SetupAfterRead) {
    ScreenRig r;
    SetupDialog d(r.c, r.frame.get(), r.frame.get());
    d.read();
    EXPECT_EQ(d.combo(3)->currentText().toStdString(), "Tracks 1/2/3");
    Shot(d, "tool-setup.png");
}

TEST(ToolScreenshots, InkBytesWithTheAnswer) {
    ScreenRig r;
    SensorBytesDialog d(r.c, r.frame.get(), true, r.frame.get());
    d.findChild<QLineEdit *>(QStringLiteral("c1221"))->setText(QStringLiteral("2"));
    d.findChild<QLineEdit *>(QStringLiteral("c1223"))->setText(QStringLiteral("40"));
    // Hex bytes are separated by dots, so this text is the two bytes 0x55 and 0x6C, in line with
    // the 2 entered in c1221.
    d.bytes()->setPlainText(QStringLiteral("55.6c"));
    d.sendCommand();
    // The answer is listed sixteen bytes to a line, so the 40 entered in c1223 gives 16 + 16 + 8,
    // three lines.
    EXPECT_EQ(d.findChild<QListWidget *>(QStringLiteral("c1231"))->count(), 3);
    Shot(d, "tool-ink-bytes.png");
    // The same dialog class serves both sensors, and the bool selects which one. This one is
    // grabbed as it opens, with no command sent.
    SensorBytesDialog u(r.c, r.frame.get(), false, r.frame.get());
    Shot(u, "tool-ultrasonic-bytes.png");
}

TEST(ToolScreenshots, MicrHeadAndDocumentSpeed) {
    ScreenRig r;
    // Scripted signals have to be queued before gain() is called, as the test gets no turn to add
    // more while it runs.
    for (int d = 0; d < 6; ++d)
        r.tools.signals.push_back(MinimaSignal(50, 110, 26));
    MicrCalibrationDialog micr(r.c, r.frame.get(), r.frame.get());
    micr.gain();
    Shot(micr, "tool-micr-head.png");
    // One gap in each signal is wider by the spread, so its widths run from 112 to 112 + spread.
    // The first signal, with spread 3, reaches 6 x 16 + 19 = 115.
    for (int spread : {3, 5, 8, 2, 4}) {
        std::vector<int> gaps(30, 16);
        gaps[15] = 16 + spread;
        r.tools.signals.push_back(PeakSignal(gaps));
    }
    DocSpeedDialog speed(r.c, r.frame.get(), r.frame.get());
    speed.calibrate();
    Shot(speed, "tool-doc-speed.png");
    // The frame is grabbed last, so its picture holds whatever both runs left in it.
    Shot(*r.frame, "tool-frame-plots.png");
}

TEST(ToolScreenshots, EmcAndBadge) {
    ScreenRig r;
    EmcDialog emc(r.c, r.frame.get(), r.frame.get());
    emc.findChild<QLineEdit *>(QStringLiteral("c1231"))->setText(QStringLiteral("0"));
    emc.show();
    emc.startTest();
    // Until the lamp blinks once; the worker's changes arrive as events.
    const QLabel *lamp = emc.findChild<QLabel *>(QStringLiteral("c1079"));
    // The bound keeps the test from hanging if no blink comes. Five milliseconds is the most one
    // call spends on events, and it returns sooner when none are pending.
    for (int i = 0; i < 2000 && lamp->pixmap().isNull(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    emc.stopTest();
    // Changes the worker posted before it stopped may still be queued, and they are delivered here
    // before the grab.
    Pump();
    Shot(emc, "tool-emc.png");
    // Bits 0x20, 0x40 and 0x80 stand for tracks 1, 2 and 3, so 0xE0 asks for all three. It is set
    // before the dialog is built.
    r.st.settings.BadgeTracks = 0xE0;
    BadgeDialog badge(r.c, r.frame.get(), r.frame.get());
    badge.track(0)->setText(QStringLiteral("%B1234567890^SAMPLE/CARD^2612?"));
    badge.track(1)->setText(QStringLiteral("t1234567890=2612"));
    // The text has 100 characters. BadgeTrack3Display puts a blank after the first 90, so 101 are
    // shown and the long track has a place to wrap.
    badge.track(2)->setText(QString::fromStdString(BadgeTrack3Display("t" + std::string(99, '3'))));
    Shot(badge, "tool-badge.png");
}

// The frame's commands open the calibration dialogs by id; the image
// calibration shows both lengths in its statics.
TEST(ToolScreenshots, CalibrationDialogs) {
    ScreenRig r;
    r.frame->frameCommand(40050);
    Pump();
    // Dialogs are found by object name, "d" and the dialog id, as children of the frame. Their
    // controls are named "c" and the control id.
    auto *image = r.frame->findChild<ImageCalibrationDialog *>(QStringLiteral("d308"));
    ASSERT_NE(image, nullptr);
    // The correction depends on the major digit of the firmware version, so the 470 expected below
    // holds for a '3' here.
    EXPECT_STREQ(r.st.firmwareVersion, "3.50");
    r.tools.imageValue = 512;
    // The length 152.4 mm is six inches, or 1200 pixels at 200 to the inch. The first image is
    // 1100 wide, 8.33 % short, and 512 x 0.0833 = 42.67 is cut to 42. The second is exactly 1200
    // wide, so the calibration ends there.
    r.tools.images.push_back(RowsDib(std::vector<uint8_t>(40, 200), 1100).bytes);
    r.tools.images.push_back(RowsDib(std::vector<uint8_t>(40, 200), 1200).bytes);
    image->length()->setText(QStringLiteral("152.4"));
    image->calibrate();
    EXPECT_EQ(r.tools.imageValue, 470);  // 512 - 42, the 8.33 % truncated
    EXPECT_EQ(image->findChild<QLabel *>(QStringLiteral("c1094"))->text().toStdString(), "1200.00");
    EXPECT_EQ(image->findChild<QLabel *>(QStringLiteral("c1162"))->text().toStdString(), "1200.00");
    EXPECT_EQ(image->findChild<QLabel *>(QStringLiteral("c1092"))->text().toStdString(), "Calibration Ok !");
    Shot(*image, "tool-image-calibration.png");

    // The value is stored before the command opens the dialog, because the edit is filled from the
    // settings on opening.
    r.st.settings.InkCalValue = 387;
    r.frame->frameCommand(40059);
    Pump();
    auto *ink = r.frame->findChild<InkCalibrationDialog *>(QStringLiteral("d325"));
    ASSERT_NE(ink, nullptr);
    EXPECT_EQ(ink->value()->text().toStdString(), "387");
    for (int id : {1093, 1094, 1095, 1097, 1098, 2})
        EXPECT_NE(ink->findChild<QPushButton *>(QStringLiteral("c%1").arg(id)), nullptr) << id;
    Shot(*ink, "tool-ink-calibration.png");

    // Double leafing on the ATM unit: the warning, then dialog 174.
    std::memcpy(r.st.settings.UsLotText, "LOT-2026-12-ABCD", 16);
    // The answer must be waiting before the command, since the warning is asked while the command
    // runs and the dialog opens only after it.
    r.op.answers.push_back(IDYES);
    r.frame->frameCommand(40053);
    Pump();
    auto *us = r.frame->findChild<UltrasonicCalibrationDialog *>(QStringLiteral("d174"));
    ASSERT_NE(us, nullptr);
    EXPECT_EQ(us->batch()->text().toStdString(), "LOT-2026-12-ABCD");
    us->batch()->setText(QStringLiteral("LOT7"));
    us->calibrate();  // no Ultrasonic.ini in the program folder
    // The new lot text is stored even though the calibration itself fails.
    EXPECT_STREQ(r.st.settings.UsLotText, "LOT7");
    EXPECT_EQ(us->findChild<QLabel *>(QStringLiteral("c1092"))->text().toStdString(), "Calibration Ko !");
    Shot(*us, "tool-ultrasonic-calibration.png");
}

// Dialogs 151 and 307 on their frame commands, each run once.
TEST(ToolScreenshots, SignalSavingAndReadTest) {
    ScreenRig r;
    r.frame->frameCommand(40068);
    Pump();
    auto *save = r.frame->findChild<SaveSignalDialog *>(QStringLiteral("d151"));
    ASSERT_NE(save, nullptr);
    // Box 1087 can be used only while 1086 is ticked, so the order of the clicks below matters.
    EXPECT_FALSE(save->box(1087)->isEnabled());
    save->box(1086)->setChecked(true);
    EXPECT_TRUE(save->box(1087)->isEnabled());
    save->box(1087)->setChecked(true);
    save->box(1045)->setChecked(true);
    // Two zero replies go with two codelines, two OCR lines and two signals, and the 6 after them
    // ends the run. The four list entries are the codeline and the OCR line of both documents.
    r.port.replies["QXDocHandle"] = {0, 0, 6};
    r.tools.codelines = {"<000123456< :123456789: 0001<", "<000123457< :123456789: 0002<"};
    r.tools.ocrCodelines = {"OCR 1", "OCR 2"};
    r.tools.signals = {std::vector<uint8_t>(30, 9), std::vector<uint8_t>(30, 9)};
    save->start();
    EXPECT_EQ(save->list()->count(), 4);
    // A run takes its own tick out of 1087, so the next one has to be asked for again.
    EXPECT_FALSE(save->box(1087)->isChecked());
    EXPECT_TRUE(ToolStateInUse().resetFlag);
    Shot(*save, "tool-save-signals.png");

    r.st.settings.TestReads = 3;
    r.frame->frameCommand(40062);
    Pump();
    auto *test = r.frame->findChild<ReadTestDialog *>(QStringLiteral("d307"));
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->findChild<QLineEdit *>(QStringLiteral("c1171"))->text().toStdString(), "3");
    test->findChild<QLineEdit *>(QStringLiteral("c1179"))->setText(QStringLiteral("<1<"));
    test->findChild<QLineEdit *>(QStringLiteral("c1180"))->setText(QStringLiteral("0"));
    // The replies left from the signal run are cleared, so that its 6 cannot cut the read test
    // short.
    r.port.replies["QXDocHandle"] = {};
    r.tools.codelines = {"<1<", "<1<", "<1<"};
    test->start();
    EXPECT_STREQ(r.st.settings.TestCodeline, "<1<");
    EXPECT_EQ(test->findChild<QLabel *>(QStringLiteral("c1176"))->text().toStdString(), "Reads OK !");
    EXPECT_EQ(test->findChild<QListWidget *>(QStringLiteral("c1177"))->count(), 3);
    Shot(*test, "tool-read-test.png");
}

// Dialog 164: the lamps of one status round (Stop arrives while the loop
// waits), and the PWM values.
TEST(ToolScreenshots, PhotoStatus) {
    ScreenRig r;
    r.st.unitConfig[0] = 0x04;
    std::snprintf(r.st.firmwareVersion, sizeof r.st.firmwareVersion, "3.50");
    // These status bytes, with the unit configuration and firmware version above, decide the six
    // lamps expected below, so they are set before the dialog opens.
    r.port.status[0] = 0x02;
    r.port.status[1] = 0x21;
    r.frame->frameCommand(40066);
    Pump();
    auto *d = r.frame->findChild<PhotoStatusDialog *>(QStringLiteral("d164"));
    ASSERT_NE(d, nullptr);
    // The timer has to be queued before start(), which returns only after the stop. It fires when
    // the loop inside start() handles events.
    QTimer::singleShot(0, d, [d] { d->stop(); });
    d->start();
    EXPECT_EQ(d->lamps(), (std::array<int, 6>{163, 164, 164, 163, 163, 166}));
    // Five 16-bit values, low byte first: 0x34, 0x12 reads as 0x1234, and the last pair as 0x0002.
    r.tools.photos1 = {0x34, 0x12, 0xC8, 0x00, 0x1E, 0x00, 0x01, 0x00, 0x02, 0x00};
    d->readPwm();
    EXPECT_EQ(d->findChild<QLabel *>(QStringLiteral("c1126"))->text().toStdString(), "0x1234");
    EXPECT_EQ(d->findChild<QLabel *>(QStringLiteral("c1198"))->text().toStdString(), "0x0002");
    Shot(*d, "tool-photo-status.png");
}

// Dialog 328 on SmplDoc 037: the distance table read back, its line.
TEST(ToolScreenshots, TestImage) {
    ScreenRig r;
    r.st.settings.TestImageKind = 1032;
    r.st.settings.TestImageLine1 = 2;
    r.frame->frameCommand(40104);
    Pump();
    auto *d = r.frame->findChild<TestImageDialog *>(QStringLiteral("d328"));
    ASSERT_NE(d, nullptr);
    std::vector<int> bars;
    // The step changes between 20, 21 and 22 so that the distances are not all alike: the bars
    // start at 20, 41, 63 and 83.
    for (int x = 20; x < 380; x += 20 + (x / 20) % 3)
        bars.push_back(x);
    r.tools.images.push_back(BarsDib(400, 20, bars).bytes);
    d->read();
    ASSERT_FALSE(d->distances().empty());
    // The label is compared with the statistics of the dialog's own table. This proves that the
    // two agree, not that the distances are right.
    EXPECT_EQ(d->findChild<QLabel *>(QStringLiteral("c1006"))->text().toStdString(),
              DistanceStatsText(d->distances()));
    Shot(*d, "tool-test-image.png");
    d->findChild<QRadioButton *>(QStringLiteral("c1117"))->setChecked(true);
    d->close();
    // Closing the dialog stores the id of the ticked radio button in place of the 1032 set at the
    // start.
    EXPECT_EQ(r.st.settings.TestImageKind, 1117);
}

// Dialog 101: a colour card loaded from a file, measured, checked and
// reported; a grey card scanned and checked (its image kept by name); the
// histogram of a white document.
TEST(ToolScreenshots, QualityImage) {
    ScreenRig r;
    r.frame->frameCommand(40075);
    Pump();
    auto *d = r.frame->findChild<QualityImageDialog *>(QStringLiteral("d101"));
    ASSERT_NE(d, nullptr);
    const std::string file = r.st.programFolder + "card.bmp";
    {
        const std::vector<uint8_t> dib = ColourCardDib(ColourCard{}).bytes;
        std::ofstream f(file, std::ios::binary);
        // A bitmap file starts with a 14-byte header, here "BM" and twelve zeros, and the DIB
        // follows. Its size and offset fields stay zero, so load() has to manage without them. The
        // stream closes at the end of the block, before the file is read.
        f << "BM" << std::string(12, '\0');
        f.write(reinterpret_cast<const char *>(dib.data()), static_cast<std::streamsize>(dib.size()));
    }
    d->radio(1009)->setChecked(true);
    d->load(file);
    // rfind with position 0 matches only at the start, so this compares the first line and leaves
    // the rest of the text open.
    EXPECT_EQ(d->result()->text().toStdString().rfind("Light Red   : Min = 190; Max = 190; Average = 190", 0), 0u)
        << d->result()->text().toStdString();
    d->check();
    EXPECT_EQ(r.op.journal.back(), "box [Qxw31 tool test] Test Image  OK !");
    d->saveValues(r.st.programFolder);
    std::ifstream red(r.st.programFolder + "Report_Red.txt"), white(r.st.programFolder + "Report_White.txt");
    std::string first;
    std::getline(red, first);
    EXPECT_EQ(first, "Light Red   : Min = 190; Max = 190; Average =190 ");
    std::getline(white, first);
    EXPECT_EQ(first, "Light Red   : Min = 230; Max = 230; Average = 230 ");
    Shot(*d, "tool-quality-colour.png");

    GreyCard misplaced;
    // A marker at row 51 still passes the grey check, while one at row 53 fails it.
    misplaced.markerStart[0] = 53;
    r.tools.images.push_back(GreyCardDib(misplaced).bytes);
    d->scan();
    d->check();
    EXPECT_EQ(d->result()->text().toStdString(), "Drag document not alligned at the base !");
    const std::string j = r.journal();
    EXPECT_NE(j.find("QXDocHandle(0,0,1,F,5,0,1,W,0,0) -> 0\nQXReadImage(1,F) -> 0\n"), std::string::npos) << j;
    EXPECT_NE(j.find("QXSaveDIB(Document.bmp) -> 0"), std::string::npos) << j;
    // Only the start of the numbered name is compared. The scan is saved under the plain name and
    // the numbered one.
    EXPECT_NE(j.find("QXSaveDIB(Document_0001_"), std::string::npos) << j;

    // The image has 40 rows of 64 pixels, all at level 200, hence the 2560 in the text.
    r.tools.images.push_back(RowsDib(std::vector<uint8_t>(40, 200), 64).bytes);
    d->whiteDocument();
    EXPECT_EQ(d->result()->text().toStdString(), "Max grey value  200,  with  2560  recurrence");
    Shot(*d, "tool-quality-histogram.png");
    d->radio(1013)->setChecked(true);
    d->close();
    // Colour and side are separate groups of buttons, so choosing 1013 leaves the side at 1203.
    EXPECT_EQ(r.st.settings.QualityColourButton, 1013);
    EXPECT_EQ(r.st.settings.QualitySideButton, 1203);
}

// Dialog 160: CODE 128 by default; a card with base 64 ticked, the texts
// in their edits, both sides in image windows.
TEST(ToolScreenshots, DriverLicense) {
    ScreenRig r;
    r.frame->frameCommand(40125);
    Pump();
    auto *d = r.frame->findChild<DriverLicenseDialog *>(QStringLiteral("d160"));
    ASSERT_NE(d, nullptr);
    auto *type = d->findChild<QComboBox *>(QStringLiteral("c1084"));
    ASSERT_EQ(type->count(), 3);
    EXPECT_EQ(type->itemText(0).toStdString(), "Barcode 2 of 5");
    // The last of the three types is selected on opening, not the first.
    EXPECT_EQ(type->currentIndex(), 2);
    d->findChild<QCheckBox *>(QStringLiteral("c1268"))->setChecked(true);
    std::vector<uint8_t> levels;
    // The 160 rows rise from 60 to 219, which stays within a byte and gives the card windows a
    // visible ramp.
    for (int i = 0; i < 160; ++i)
        levels.push_back(static_cast<uint8_t>(60 + i));
    r.tools.images = {RowsDib(levels, 320).bytes, RowsDib(levels, 320).bytes};
    r.tools.licenses = {{"QEFOU0kgNjM2MDE0MDgwMTAyREww", "MTIzNDU2Nzg5"}};
    d->process();
    EXPECT_NE(r.journal().find("QXReadBarcodesDriverLicense(60, 64, 2048, 52, 1024) -> 0"), std::string::npos)
        << r.journal();
    EXPECT_EQ(d->findChild<QLineEdit *>(QStringLiteral("c1264"))->text().toStdString(), "QEFOU0kgNjM2MDE0MDgwMTAyREww");
    EXPECT_EQ(d->findChild<QLineEdit *>(QStringLiteral("c1266"))->text().toStdString(), "MTIzNDU2Nzg5");
    EXPECT_TRUE(d->findChild<QLineEdit *>(QStringLiteral("c1265"))->text().isEmpty());
    // One window for each of the two queued images.
    EXPECT_EQ(r.frame->imageWindows().size(), 2u);
    Shot(*d, "tool-driver-license.png");
    Shot(*r.frame, "tool-driver-license-card.png");
}

// The service tools' dialogs and the frame commands that start the tools.
// Controls carry the dialogs' ids as object names ("c1156"), dialogs
// "d137"; result bitmaps and lamps are images drawn here.
#pragma once

#include "DemoToolPort.h"
#include "DemoToolProcedures.h"
#include "DemoToolWorkers.h"

#include <QDialog>
#include <QPixmap>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace qxw31 {

class DemoFrame;

// 0 neutral, 1 red, 2 green; 156 EMC failure, 157 EMC blink.
QPixmap ToolBitmap(int kind);

// The tools' port: the kit's, unless a test installed its own.
ToolPort &ToolPortInUse();
void SetToolPort(ToolPort *port);

// Plots and documents go to the frame's image windows; results and lists
// to the dialog's controls when it has them.
class ToolWindowView : public ToolView {
public:
    ToolWindowView(DemoContext &c, DemoFrame *frame) : c_(c), frame_(frame) {}
    QLabel *bitmap = nullptr, *text = nullptr;
    QListWidget *list = nullptr;
    QWidget *dialog = nullptr;  // whose statics setText finds by id
    void showPlot(const std::string &title, const PlotDib &plot) override;
    void showDocument(int32_t number, HANDLE front, HANDLE rear, const std::string &codeline) override;
    void showDocumentTexts(int32_t number, HANDLE front, HANDLE rear, const std::string &first,
                           const std::string &second) override;
    void showResult(int bitmap, const std::string &text) override;
    void listLine(const std::string &text) override;
    void pump() override;
    void wait(int milliseconds) override;
    void setText(int control, const std::string &text) override;

private:
    DemoContext &c_;
    DemoFrame *frame_;
};

// The program-wide tool state.
ToolState &ToolStateInUse();

class ToolDialog : public QDialog {
public:
    ToolDialog(DemoContext &c, DemoFrame *frame, int id, const QString &title, QWidget *parent);
    ToolWindowView &view() { return view_; }
    ToolContext &context() { return t_; }

protected:
    QPushButton *button(int id, const QString &text);
    QLineEdit *edit(int id, const QString &text);
    QLabel *label(int id, const QString &text);
    void addResultArea(int textId);
    void enableAll(bool enable);

    DemoContext &c_;
    ToolWindowView view_;
    ToolContext t_;
};

class SetupDialog : public ToolDialog {
public:
    SetupDialog(DemoContext &c, DemoFrame *frame, QWidget *parent = nullptr);
    QComboBox *combo(int index) const { return combos_[index]; }
    void read();
    void write();
    std::array<int32_t, 10> selections() const;

private:
    QComboBox *combos_[10] = {};
};

// Dialog 326 (ink detector) or 323 (ultrasonic sensor).
class SensorBytesDialog : public ToolDialog {
public:
    SensorBytesDialog(DemoContext &c, DemoFrame *frame, bool inkDetector, QWidget *parent = nullptr);
    void sendCommand();
    void executeStep();
    QPlainTextEdit *bytes() const { return bytes_; }

private:
    bool ink_;
    QLineEdit *send_, *timeout_, *receive_, *batch_ = nullptr, *documents_ = nullptr, *status_ = nullptr;
    QPlainTextEdit *bytes_;
    QListWidget *answer_;
    QComboBox *passages_ = nullptr;
};

class EmcDialog : public ToolDialog {
public:
    EmcDialog(DemoContext &c, DemoFrame *frame, QWidget *parent = nullptr);
    ~EmcDialog() override;
    void startTest();
    void stopTest();
    EmcTest &test() { return *test_; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLineEdit *step_;
    QLabel *text_, *lamp_;
    QPushButton *start_, *exit_;
    std::unique_ptr<EmcTest> test_;
};

class BadgeDialog : public ToolDialog {
public:
    BadgeDialog(DemoContext &c, DemoFrame *frame, QWidget *parent = nullptr);
    ~BadgeDialog() override;
    void readBadge();
    QLineEdit *track(int i) const { return tracks_[i]; }
    BadgeReader &reader() { return *reader_; }

private:
    QLineEdit *tracks_[3] = {};
    QCheckBox *boxes_[3] = {};
    std::unique_ptr<BadgeReader> reader_;
};

class MicrCalibrationDialog : public ToolDialog {
public:
    MicrCalibrationDialog(DemoContext &c, DemoFrame *frame, QWidget *parent = nullptr);
    void gain();
    void timeSample();
    int speedType() const;

private:
    QComboBox *speed_;
    QLineEdit *signal_;
    QLabel *percent_;
    std::vector<std::pair<std::string, int>> speeds_;
    DemoFrame *frame_;
    QLabel *trimmer_ = nullptr;
};

class DocSpeedDialog : public ToolDialog {
public:
    DocSpeedDialog(DemoContext &c, DemoFrame *frame, QWidget *parent = nullptr);
    void calibrate();

private:
    QLineEdit *reads_;
};

// Dialog 308: the document length in mm, what the unit read against it.
class ImageCalibrationDialog : public ToolDialog {
public:
    ImageCalibrationDialog(DemoContext &c, DemoFrame *frame, QWidget *parent = nullptr);
    void calibrate();
    QLineEdit *length() const { return length_; }

private:
    QLineEdit *length_;
};

// Dialog 129 "Input Dump File Name" (retitled by some callers): a file
// name, "..." to browse; OK keeps the name in the caller's string for the
// next opening.
class FileNameDialog : public QDialog {
public:
    FileNameDialog(std::string &remembered, QWidget *parent = nullptr,
                   const QString &title = QStringLiteral("Input Dump File Name"),
                   const QString &filter = QStringLiteral("SPT (*.spt);;ALL (*.*)"), int maxLength = 260);
    // The name typed on OK ("" on Cancel).
    std::string name() const;

private:
    QLineEdit *name_;
    std::string &remembered_;
};

// Dialog 325, the ink detector's calibration and diagnostics.
class InkCalibrationDialog : public ToolDialog {
public:
    InkCalibrationDialog(DemoContext &c, DemoFrame *frame, QWidget *parent = nullptr);
    void calibrate();
    // Runs the load with the given name, as OK of dialog 129 does.
    void loadData(const std::string &file);
    QLineEdit *value() const { return value_; }

private:
    QLineEdit *value_;
};

// Dialog 174, the ultrasonic double-leafing sensor's calibration.
class UltrasonicCalibrationDialog : public ToolDialog {
public:
    UltrasonicCalibrationDialog(DemoContext &c, DemoFrame *frame, QWidget *parent = nullptr);
    void calibrate();
    void loadData(const std::string &file);
    QLineEdit *batch() const { return batch_; }

private:
    QLineEdit *batch_;
};

// Dialog 159, the beeper and the LED.
class BeepLedDialog : public ToolDialog {
public:
    BeepLedDialog(DemoContext &c, DemoFrame *frame, QWidget *parent = nullptr);
    void testBeep();
    void testLed();

private:
    QLineEdit *beep_[3], *led_[2];
    QComboBox *colour_;
};

// Dialog 126, the unit's counters.
class HistoryDialog : public ToolDialog {
public:
    HistoryDialog(DemoContext &c, DemoFrame *frame, QWidget *parent = nullptr);
};

// Dialog 128, the photo sensors' values.
class PhotoValuesDialog : public ToolDialog {
public:
    PhotoValuesDialog(DemoContext &c, DemoFrame *frame, QWidget *parent = nullptr);
};

// Dialog 173, a motor move with the pinch roller closed.
class MoveMotorDialog : public ToolDialog {
public:
    MoveMotorDialog(DemoContext &c, DemoFrame *frame, QWidget *parent = nullptr);
    void move();

private:
    QRadioButton *backward_, *synchronous_;
    QLineEdit *steps_;
};

// Dialog 154, the network unit's name or address and port.
class NetworkDialog : public ToolDialog {
public:
    NetworkDialog(DemoContext &c, DemoFrame *frame, QWidget *parent = nullptr);
    void store();

private:
    QRadioButton *byName_, *byAddress_;
    QLineEdit *name_, *address_, *port_;
};

// Dialog 151, codelines and signals of every document.
class SaveSignalDialog : public ToolDialog {
public:
    SaveSignalDialog(DemoContext &c, DemoFrame *frame, QWidget *parent = nullptr);
    void start();
    QCheckBox *box(int id) const;
    QListWidget *list() const { return list_; }

private:
    QLineEdit *reference_;
    QListWidget *list_;
};

// Dialog 307, the repeated codeline read.
class ReadTestDialog : public ToolDialog {
public:
    ReadTestDialog(DemoContext &c, DemoFrame *frame, QWidget *parent = nullptr);
    void start();

private:
    void store();
    DemoFrame *frame_;
    QLineEdit *reads_, *codeline_, *delay_;
    QCheckBox *sort_;
};

// Dialog 164, the photo sensors live; the lamps are bitmaps 163 to 166.
QPixmap PhotoLampBitmap(int id);
class PhotoStatusDialog : public ToolDialog {
public:
    PhotoStatusDialog(DemoContext &c, DemoFrame *frame, QWidget *parent = nullptr);
    void start();
    void stop();
    void readPwm();
    // The bitmap id each lamp shows (-1: hidden).
    std::array<int, 6> lamps() const { return shown_; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buttons(bool enable);
    QLabel *lamps_[6] = {};
    QPushButton *start_, *stop_, *pwm_, *ultrasonic_, *path_;
    bool running_ = false, looping_ = false, closeAfter_ = false;
    std::array<int, 6> shown_{};
};

// Dialog 328 "Test Image": bar distances of SmplDoc 037 or the card
// SmplDoc 043 with its OCR lines; the distances plotted below.
class TestImageDialog : public ToolDialog {
public:
    TestImageDialog(DemoContext &c, DemoFrame *frame, QWidget *parent = nullptr);
    void read();
    const std::vector<int32_t> &distances() const { return distances_; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void store();
    QRadioButton *doc037_, *doc043_;
    QLineEdit *line1_, *line2_, *docs_;
    QCheckBox *colour_;
    QPushButton *read_;
    QWidget *plot_;
    bool reading_ = false;
    std::vector<int32_t> distances_;
};

// Dialog 101 "Check Quality Image": light of the test document's patches.
class QualityImageDialog : public ToolDialog {
public:
    QualityImageDialog(DemoContext &c, DemoFrame *frame, QWidget *parent = nullptr);
    ~QualityImageDialog() override;
    void scan();
    void load(const std::string &path);
    void whiteDocument();
    void check();
    void saveValues(const std::string &folder);
    void measure();
    QRadioButton *radio(int id) const;
    QLabel *result() const { return result_; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void take(HANDLE image);
    void showPlot(const PlotDib &plot);
    HANDLE image_ = nullptr;  // the current image (ours)
    int checkCounter_ = 1;
    QLabel *result_, *plot_;
    QPushButton *save_;
};

// Dialog 160 "Read USA Driver License": an identity card's PDF417 symbol
// and 1-D barcode.
class DriverLicenseDialog : public ToolDialog {
public:
    DriverLicenseDialog(DemoContext &c, DemoFrame *frame, QWidget *parent = nullptr);
    void process();

private:
    QComboBox *type_;
    QCheckBox *base64_, *grey_;
    QPushButton *process_;
};

// A frame command of the service tools; false when the id is not one.
bool RunToolCommand(DemoContext &c, DemoFrame *frame, int id);

}  // namespace qxw31

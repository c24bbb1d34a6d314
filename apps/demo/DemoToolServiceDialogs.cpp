// The small service dialogs: beeper and LED, history, photo-sensor values,
// motor move and network settings.  Each device action opens and closes
// the unit by itself.
#include "DemoToolDialogs.h"

#include "DemoDib.h"
#include "DemoFrame.h"
#include "DemoOperator.h"
#include "DemoReplies.h"
#include "QxWin.h"
#include "DemoState.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace qxw31 {

namespace {

// Puts the widgets side by side in the order given. The layout has no parent yet, so the caller
// must hand it to addLayout, which takes it over and makes the dialog the widgets' parent.
QHBoxLayout *Row(std::initializer_list<QWidget *> widgets) {
    auto *row = new QHBoxLayout;
    for (QWidget *w : widgets)
        row->addWidget(w);
    return row;
}

// Reads a fixed-size settings field. strnlen stops at size, so a field filled to its last byte,
// which has no terminating zero, is read whole and not beyond its end.
QString Text(const char *field, size_t size) {
    return QString::fromLatin1(field, static_cast<int>(strnlen(field, size)));
}

// The counterpart of Text: cuts the text to the field and fills the rest with zeros, so nothing of
// a longer earlier value stays behind. A text as long as the field leaves no terminator: in 8
// bytes "ABCDEFGHIJ" becomes "ABCDEFGH". Readers of such a field must therefore bound their read
// by its size.
void Store(char *field, size_t size, const QString &text) {
    // The cut comes before the copy; it keeps s.size() within size, on which the memcpy below
    // depends.
    const std::string s = text.toStdString().substr(0, size);
    std::memset(field, 0, size);
    std::memcpy(field, s.data(), s.size());
}

}  // namespace

// ---- beeper and LED ---------------------------------------------------------------------------------------------

BeepLedDialog::BeepLedDialog(DemoContext &c, DemoFrame *frame, QWidget *parent)
    : ToolDialog(c, frame, 159, QStringLiteral("Test Device Beep and LED"), parent) {
    const DemoSettings &s = c.st.settings;
    // The cast is unchecked: the base dialog must already have installed a vertical box layout.
    // The other dialogs here rely on the same.
    auto *v = static_cast<QVBoxLayout *>(layout());
    auto *form = new QFormLayout;
    // The control numbers are more than labels: the dialogs find their controls again under the
    // object name "c" plus number, so a number must stay the same wherever it is used.
    const int beepIds[3] = {1002, 1003, 1004};
    const char *beepLabels[3] = {"Nr. Beep :", "Time ON (ms) :", "Time OFF (ms) :"};
    for (int i = 0; i < 3; ++i) {
        beep_[i] = edit(beepIds[i], QString::number(s.BeepParams[i]));
        form->addRow(QString::fromLatin1(beepLabels[i]), beep_[i]);
    }
    colour_ = new QComboBox(this);
    colour_->setObjectName(QStringLiteral("c1010"));
    colour_->addItems({QStringLiteral("Green"), QStringLiteral("Red"), QStringLiteral("Amber")});
    // The stored colour is the combo's index: 0 green, 1 red, 2 amber. A stored value of 3 or more
    // has no entry and falls back to green.
    colour_->setCurrentIndex(s.LedParams[0] < 3 ? s.LedParams[0] : 0);
    form->addRow(QStringLiteral("LED colour :"), colour_);
    // The LED times sit one place further on in the settings than in led_, because LedParams[0] is
    // the colour. testLed() uses the same shift.
    led_[0] = edit(1007, QString::number(s.LedParams[1]));
    led_[1] = edit(1008, QString::number(s.LedParams[2]));
    form->addRow(QStringLiteral("LED ON (ms) :"), led_[0]);
    form->addRow(QStringLiteral("LED OFF (ms) :"), led_[1]);
    v->addLayout(form);
    QPushButton *beep = button(1005, QStringLiteral("Test &Beep"));
    QPushButton *led = button(1009, QStringLiteral("Test &LED"));
    QPushButton *x = button(2, QStringLiteral("E&xit"));
    v->addLayout(Row({beep, led, x}));
    connect(beep, &QPushButton::clicked, this, [this] { testBeep(); });
    connect(led, &QPushButton::clicked, this, [this] { testLed(); });
    connect(x, &QPushButton::clicked, this, &QDialog::accept);
}

// Takes the three edits into the settings first and sends from there, so the values are remembered
// even when the unit cannot be opened. Text that is not a number counts as 0.
void BeepLedDialog::testBeep() {
    DemoSettings &s = c_.st.settings;
    for (int i = 0; i < 3; ++i)
        s.BeepParams[i] = static_cast<uint16_t>(beep_[i]->text().toUInt());
    BeepCmd(t_, s.BeepParams[0], s.BeepParams[1], s.BeepParams[2]);
}

// Works as testBeep() does, with the colour's combo index as the first parameter. The order in
// LedParams is colour, time on, time off, which is also the argument order of LedCmd.
void BeepLedDialog::testLed() {
    DemoSettings &s = c_.st.settings;
    s.LedParams[0] = static_cast<uint16_t>(colour_->currentIndex());
    s.LedParams[1] = static_cast<uint16_t>(led_[0]->text().toUInt());
    s.LedParams[2] = static_cast<uint16_t>(led_[1]->text().toUInt());
    LedCmd(t_, s.LedParams[0], s.LedParams[1], s.LedParams[2]);
}

// ---- history ----------------------------------------------------------------------------------------------------

HistoryDialog::HistoryDialog(DemoContext &c, DemoFrame *frame, QWidget *parent)
    : ToolDialog(c, frame, 126, QStringLiteral("History Data"), parent) {
    auto *v = static_cast<QVBoxLayout *>(layout());
    auto *form = new QFormLayout;
    // The unit is read while the dialog is being built, so the counters are those at opening and
    // are not refreshed later. A failed read gives no lines, and the dialog then opens with empty
    // values.
    const auto lines = ReadHistory(t_);
    // The counters' statics, in the record's order; the E13B errors stay hidden.
    const int ids[9] = {1100, 1101, 1102, 1103, 1104, 1105, 1106, 1107, 1108};
    static const char *const kInitial[9] = {
        "Nr. documents processed successfully", "Nr. of documents printed",        "Nr. of documents stamped",
        "Nr. documents retained",               "Nr. jammed in feedering",         "Nr. error in read MICR codeline",
        "Nr. error in read E13B codeline",      "Nr. of power ON of the peripheral", "Total time of work (hh:mm:ss)",
    };
    for (int i = 0; i < 9; ++i) {
        // Checked row by row, so a list that is empty or shorter than nine leaves the remaining
        // values blank instead of being read past its end.
        const bool have = static_cast<size_t>(i) < lines.size();
        // Only the second part of each pair, the counter's text, is used; the label comes from the
        // table above. The two match by position alone, so the table must keep the order
        // ReadHistory delivers.
        QLabel *value = label(ids[i], have ? QString::fromStdString(lines[static_cast<size_t>(i)].second) : QString());
        form->addRow(QString::fromLatin1(kInitial[i]), value);
        // Row 6 is hidden rather than left out, so the rows after it keep their index into lines
        // and ids. The form made the label itself, so it has to be fetched to be hidden along with
        // the value.
        if (i == 6) {
            value->hide();
            form->labelForField(value)->hide();
        }
    }
    v->addLayout(form);
    QPushButton *erase = button(1109, QStringLiteral("&Erase History"));
    erase->setEnabled(false);
    QPushButton *x = button(2, QStringLiteral("E&xit"));
    v->addLayout(Row({erase, x}));
    connect(x, &QPushButton::clicked, this, &QDialog::accept);
}

// ---- photo-sensor values ------------------------------------------------------------------------------------------

PhotoValuesDialog::PhotoValuesDialog(DemoContext &c, DemoFrame *frame, QWidget *parent)
    : ToolDialog(c, frame, 128, QStringLiteral("Photo Sensor Values"), parent) {
    auto *v = static_cast<QVBoxLayout *>(layout());
    auto *form = new QFormLayout;
    uint8_t first[kPhotoBlockBytes], second[kPhotoBlockBytes];
    // The blocks are filled by the call and hold nothing usable after a failure, so they are
    // turned into texts only when it answers 0.
    const bool read = ReadPhotosValueCmd(t_, first, second) == 0;
    // A failed read is replaced by four empty strings, because the loop below takes entries 0 to 3
    // without asking for the size. The texts come as feeder, trigger, double-leafing PWM and
    // threshold, and ids and labels follow that order.
    const std::vector<std::string> texts = read ? PhotoValueTexts(first, second) : std::vector<std::string>(4);
    const int ids[4] = {1126, 1124, 1125, 1128};
    const char *labels[4] = {"Feeder Photo Sensor Value", "Trigger Photo Sensor Value",
                             "Double Leafing Photo Sensor PWM", "Double Leafing Threshold"};
    for (int i = 0; i < 4; ++i)
        form->addRow(QString::fromLatin1(labels[i]), label(ids[i], QString::fromStdString(texts[static_cast<size_t>(i)])));
    v->addLayout(form);
    QPushButton *x = button(2, QStringLiteral("E&xit"));
    v->addLayout(Row({x}));
    connect(x, &QPushButton::clicked, this, &QDialog::accept);
}

// ---- motor ------------------------------------------------------------------------------------------------------

MoveMotorDialog::MoveMotorDialog(DemoContext &c, DemoFrame *frame, QWidget *parent)
    : ToolDialog(c, frame, 173, QStringLiteral("MOve Motor Steps"), parent) {
    const DemoSettings &s = c.st.settings;
    auto *v = static_cast<QVBoxLayout *>(layout());
    auto radio = [this](int id, const QString &text) {
        auto *r = new QRadioButton(text, this);
        r->setObjectName(QStringLiteral("c%1").arg(id));
        return r;
    };
    QRadioButton *forward = radio(1040, QStringLiteral("Foward"));
    backward_ = radio(1041, QStringLiteral("Backward"));
    QRadioButton *asynchronous = radio(1043, QStringLiteral("Asyncronous"));
    synchronous_ = radio(1042, QStringLiteral("Syncronous"));
    // The four radio buttons share one parent and would otherwise exclude each other as a single
    // set. The two groups allow one choice for the direction and another for the mode.
    auto *direction = new QButtonGroup(this);
    direction->addButton(forward);
    direction->addButton(backward_);
    auto *mode = new QButtonGroup(this);
    mode->addButton(synchronous_);
    mode->addButton(asynchronous);
    (s.MotorBackward ? backward_ : forward)->setChecked(true);
    (s.MotorSynchronous ? synchronous_ : asynchronous)->setChecked(true);
    v->addLayout(Row({forward, backward_}));
    v->addLayout(Row({synchronous_, asynchronous}));
    auto *form = new QFormLayout;
    steps_ = edit(1044, QString::number(s.MotorSteps));
    form->addRow(QStringLiteral("Steps :"), steps_);
    v->addLayout(form);
    QPushButton *ok = button(1, QStringLiteral("OK"));
    QPushButton *cancel = button(2, QStringLiteral("Annulla"));
    v->addLayout(Row({ok, cancel}));
    // OK runs the move and leaves the dialog open, so that several moves can follow each other;
    // only the cancel button closes it from here.
    connect(ok, &QPushButton::clicked, this, [this] { move(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The controls are locked for the length of the command, so a second move cannot be started from
// the dialog while the first is under way. The choices go to the settings before the unit is
// opened and stay there whether or not the move succeeds.
void MoveMotorDialog::move() {
    enableAll(false);
    DemoSettings &s = c_.st.settings;
    s.MotorBackward = backward_->isChecked() ? 1 : 0;
    s.MotorSynchronous = synchronous_->isChecked() ? 1 : 0;
    s.MotorSteps = static_cast<uint16_t>(steps_->text().toUInt());
    MoveMotorCmd(t_, s.MotorBackward != 0, s.MotorSteps, s.MotorSynchronous != 0);
    enableAll(true);
}

// ---- network ------------------------------------------------------------------------------------------------------

NetworkDialog::NetworkDialog(DemoContext &c, DemoFrame *frame, QWidget *parent)
    : ToolDialog(c, frame, 154, QStringLiteral("Eth Configuration"), parent) {
    const DemoSettings &s = c.st.settings;
    auto *v = static_cast<QVBoxLayout *>(layout());
    byName_ = new QRadioButton(QStringLiteral("&Network Node Name"), this);
    byName_->setObjectName(QStringLiteral("c1230"));
    byAddress_ = new QRadioButton(QStringLiteral("&IP Address"), this);
    byAddress_->setObjectName(QStringLiteral("c1231"));
    name_ = edit(1229, Text(s.NetName, sizeof s.NetName));
    // The edit accepts as many characters as the field has bytes, which matches Store: a name of
    // full length is kept without a terminating zero, and Text can read it back.
    name_->setMaxLength(static_cast<int>(sizeof s.NetName));
    address_ = edit(1228, Text(s.NetAddress, sizeof s.NetAddress));
    address_->setMaxLength(static_cast<int>(sizeof s.NetAddress));
    // A port of 0 counts as not set and is shown as 4000. The setting itself changes only when OK
    // stores the edit.
    port_ = edit(1192, QString::number(s.NetPort ? s.NetPort : 4000));
    auto *form = new QFormLayout;
    form->addRow(byName_, name_);
    form->addRow(byAddress_, address_);
    form->addRow(QStringLiteral("Port :"), port_);
    v->addLayout(form);
    // Only the edit that belongs to the chosen way of addressing can be typed in. The other keeps
    // its text, and store() saves both, so switching back loses nothing.
    auto pick = [this](bool byName) {
        name_->setEnabled(byName);
        address_->setEnabled(!byName);
    };
    (s.NetByName ? byName_ : byAddress_)->setChecked(true);
    // Called by hand because the signal is connected only afterwards, and because byName_ sends no
    // toggle when the address was the stored choice.
    pick(s.NetByName != 0);
    // One connection is enough: the two buttons exclude each other, so choosing the address
    // switches byName_ off and calls pick with false.
    connect(byName_, &QRadioButton::toggled, this, pick);
    QPushButton *ok = button(1, QStringLiteral("OK"));
    QPushButton *cancel = button(2, QStringLiteral("Cancel"));
    v->addLayout(Row({ok, cancel}));
    // The settings are written before the dialog is accepted, so whoever opened it finds the new
    // values as soon as it returns. Cancel does not store and leaves the old ones in place.
    connect(ok, &QPushButton::clicked, this, [this] {
        store();
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Saves both texts, whichever is in use, with NetByName telling which one counts. A port text that
// is not a number becomes 0, which the dialog shows as 4000 when it is opened again.
void NetworkDialog::store() {
    DemoSettings &s = c_.st.settings;
    s.NetByName = byName_->isChecked() ? 1 : 0;
    Store(s.NetName, sizeof s.NetName, name_->text());
    Store(s.NetAddress, sizeof s.NetAddress, address_->text());
    s.NetPort = static_cast<uint16_t>(port_->text().toUInt());
}

// ---- signal saving ----------------------------------------------------------------------------------------------

SaveSignalDialog::SaveSignalDialog(DemoContext &c, DemoFrame *frame, QWidget *parent)
    : ToolDialog(c, frame, 151, QStringLiteral("Save Signal E13B on Error"), parent) {
    const DemoSettings &s = c.st.settings;
    auto *v = static_cast<QVBoxLayout *>(layout());
    auto *form = new QFormLayout;
    reference_ = edit(1052, Text(s.CodelineBase, sizeof s.CodelineBase));
    reference_->setMaxLength(static_cast<int>(sizeof s.CodelineBase));
    form->addRow(QStringLiteral("Codeline :"), reference_);
    v->addLayout(form);
    // Makes a check box that is kept in no member; box() finds it later by the same object name.
    // An id changed here has to be changed in start() too.
    auto check = [this](int id, const QString &text) {
        auto *b = new QCheckBox(text, this);
        b->setObjectName(QStringLiteral("c%1").arg(id));
        return b;
    };
    QCheckBox *save = check(1086, QStringLiteral("Save Codelines on File"));
    QCheckBox *reset = check(1087, QStringLiteral("Reset File"));
    reset->setEnabled(false);
    v->addLayout(Row({save, reset}));
    v->addLayout(Row({check(1230, QStringLiteral("Save Image")), check(1045, QStringLiteral("MICR + OCR")),
                      check(1033, QStringLiteral("Read CMC7 Doc."))}));
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("c1219"));
    v->addWidget(list_);
    // Gives the tool view its list, through which the run's lines reach this dialog.
    view_.list = list_;
    QPushButton *go = button(1, QStringLiteral("&Start"));
    QPushButton *clear = button(1161, QStringLiteral("&Clear"));
    QPushButton *last = button(1060, QStringLiteral("Insert Last Codeline"));
    QPushButton *x = button(2, QStringLiteral("E&xit"));
    v->addLayout(Row({go, clear, last, x}));
    // Resetting the file makes sense only while codelines are saved, so the reset box follows the
    // save box. When the last run was started with a reset, switching saving on ticks it again,
    // provided the flag is still set.
    connect(save, &QCheckBox::toggled, this, [this, reset](bool on) {
        reset->setEnabled(on);
        if (on && t_.ts.resetFlag)
            reset->setChecked(true);
    });
    connect(go, &QPushButton::clicked, this, [this] { start(); });
    connect(clear, &QPushButton::clicked, list_, &QListWidget::clear);
    // Copies the last codeline remembered in the tool state into the reference edit, so it need
    // not be typed. The edit's maximum length applies here as well, so a longer codeline is cut.
    connect(last, &QPushButton::clicked, this,
            [this] { reference_->setText(QString::fromStdString(t_.ts.lastSignalCodeline)); });
    // Keeps the reference codeline even when no run was started; start() stores it for itself.
    connect(x, &QPushButton::clicked, this, [this] {
        DemoSettings &st = c_.st.settings;
        Store(st.CodelineBase, sizeof st.CodelineBase, reference_->text());
        accept();
    });
}

// Gives nullptr for a number without a check box. Its callers use the result unchecked, so they
// may ask only for the numbers made in the constructor.
QCheckBox *SaveSignalDialog::box(int id) const { return findChild<QCheckBox *>(QStringLiteral("c%1").arg(id)); }

// Locks the dialog, takes the options over and stays in SaveSignalsRun until the feeder is empty.
// The reference codeline is not an argument of the run, so it has to be in the settings before the
// call.
void SaveSignalDialog::start() {
    enableAll(false);
    DemoSettings &s = c_.st.settings;
    Store(s.CodelineBase, sizeof s.CodelineBase, reference_->text());
    QCheckBox *reset = box(1087);
    // The choice is moved into the flag before the box is cleared, and the run gets the flag. A
    // reset thus holds for one run: with the box ticked this run gets true, and the next gets
    // false unless it is ticked again.
    t_.ts.resetFlag = reset->isChecked();
    reset->setChecked(false);
    SaveSignalsRun(t_, box(1086)->isChecked(), t_.ts.resetFlag, box(1045)->isChecked(), box(1033)->isChecked(),
                   box(1230)->isChecked());
    enableAll(true);
    // Unlocking the dialog frees the reset box too, so the rule that it depends on the save box is
    // put back here. This has to come after enableAll.
    reset->setEnabled(box(1086)->isChecked());
}

// ---- codeline read test ---------------------------------------------------------------------------------------------

ReadTestDialog::ReadTestDialog(DemoContext &c, DemoFrame *frame, QWidget *parent)
    : ToolDialog(c, frame, 307, QStringLiteral("Test Read Codeline"), parent), frame_(frame) {
    const DemoSettings &s = c.st.settings;
    auto *v = static_cast<QVBoxLayout *>(layout());
    auto *form = new QFormLayout;
    reads_ = edit(1171, QString::number(s.TestReads));
    codeline_ = edit(1179, Text(s.TestCodeline, sizeof s.TestCodeline));
    codeline_->setMaxLength(static_cast<int>(sizeof s.TestCodeline));
    delay_ = edit(1180, QString::number(s.TestReadDelay));
    form->addRow(QStringLiteral("Number of reads :"), reads_);
    form->addRow(QStringLiteral("Check Codeline :"), codeline_);
    form->addRow(QStringLiteral("Delay time of read in seconds :"), delay_);
    v->addLayout(form);
    sort_ = new QCheckBox(QStringLiteral("&Sorter Documents"), this);
    sort_->setObjectName(QStringLiteral("c1011"));
    v->addWidget(sort_);
    auto *list = new QListWidget(this);
    list->setObjectName(QStringLiteral("c1177"));
    v->addWidget(list);
    view_.list = list;
    addResultArea(1176);
    QPushButton *go = button(1090, QStringLiteral("&Start Test"));
    QPushButton *x = button(1074, QStringLiteral("E&xit"));
    v->addLayout(Row({go, x}));
    // The number of reads follows every keystroke, so the setting is current even before Start is
    // pressed. While the edit is empty or holds no number the setting is 0.
    connect(reads_, &QLineEdit::textChanged, this,
            [this](const QString &text) { c_.st.settings.TestReads = text.toInt(); });
    connect(go, &QPushButton::clicked, this, [this] { start(); });
    // Leaving this way keeps the number of reads only. The codeline and the delay reach the
    // settings through store(), which start() calls.
    connect(x, &QPushButton::clicked, this, [this] {
        c_.st.settings.TestReads = reads_->text().toInt();
        accept();
    });
}

// Text that is not a number gives 0 for the reads and for the delay. A codeline of full field
// length is kept without a terminating zero, so it must be read with its size.
void ReadTestDialog::store() {
    DemoSettings &s = c_.st.settings;
    s.TestReads = reads_->text().toInt();
    Store(s.TestCodeline, sizeof s.TestCodeline, codeline_->text());
    s.TestReadDelay = delay_->text().toInt();
}

// The frame is optional, so the close-all command is sent only when there is one. Only the sorter
// choice is passed to the test; the number of reads, the codeline and the delay travel through the
// settings, which is why store() must come first.
void ReadTestDialog::start() {
    if (frame_)
        frame_->frameCommand(kCloseAllId);
    enableAll(false);
    store();
    ReadCodelineTest(t_, sort_->isChecked());
    enableAll(true);
}

// ---- photo-sensor status ----------------------------------------------------------------------------------------------

QPixmap PhotoLampBitmap(int id) {
    QPixmap p(24, 24);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    QColor fill(170, 170, 170);  // 163: dark
    if (id == kPhotoOnBitmap)
        fill = QColor(40, 190, 70);
    else if (id == 165)
        fill = QColor(215, 40, 40);
    else if (id == 166)
        fill = QColor(245, 200, 30);
    g.setPen(QPen(Qt::black, 1));
    g.setBrush(fill);
    g.drawEllipse(2, 2, 20, 20);
    return p;
}

PhotoStatusDialog::PhotoStatusDialog(DemoContext &c, DemoFrame *frame, QWidget *parent)
    : ToolDialog(c, frame, 164, QStringLiteral("Show Photo Status"), parent) {
    auto *v = static_cast<QVBoxLayout *>(layout());
    auto *form = new QFormLayout;
    const char *names[6] = {"1 - Align 1", "2 - Trigger", "3 - Align 2", "4 - Pinch", "5 - Restart", "Sensor US"};
    for (int i = 0; i < 6; ++i) {
        // The lamps take the ids 1200 to 1205 in the order of the names, which is also the order
        // of the array PhotoStatusLoop hands over.
        lamps_[i] = label(1200 + i, QString());
        lamps_[i]->setPixmap(PhotoLampBitmap(kPhotoOffBitmap));
        form->addRow(QString::fromLatin1(names[i]), lamps_[i]);
        // shown_ keeps the bitmap ids on display next to the pixmaps, so it starts with the same
        // dark state as the lamps.
        shown_[static_cast<size_t>(i)] = kPhotoOffBitmap;
    }
    const int pwmIds[5] = {1126, 1124, 1125, 1128, 1198};
    // These labels are not kept in members; readPwm() finds them by number, so its list of ids has
    // to match this one.
    for (int id : pwmIds)
        form->addRow(QStringLiteral("PWM :"), label(id, QString()));
    v->addLayout(form);
    start_ = button(1210, QStringLiteral("Start"));
    stop_ = button(1211, QStringLiteral("Stop"));
    stop_->setEnabled(false);
    pwm_ = button(1212, QStringLiteral("&Read Sensor PWM"));
    ultrasonic_ = button(1213, QStringLiteral("&Ultrasonic"));
    path_ = button(1214, QStringLiteral("&Path"));
    QPushButton *x = button(2, QStringLiteral("E&xit"));
    v->addLayout(Row({start_, stop_, pwm_}));
    v->addLayout(Row({ultrasonic_, path_, x}));
    connect(start_, &QPushButton::clicked, this, [this] { start(); });
    connect(stop_, &QPushButton::clicked, this, [this] { stop(); });
    connect(pwm_, &QPushButton::clicked, this, [this] { readPwm(); });
    // No function for opening a dialog is passed, so with kind 1 the calibration runs directly.
    // The buttons are locked around it, as they are for kind 0 below.
    connect(ultrasonic_, &QPushButton::clicked, this, [this] {
        buttons(false);
        PhotoSensorCalibration(t_, 1);
        buttons(true);
    });
    connect(path_, &QPushButton::clicked, this, [this] {
        buttons(false);
        PhotoSensorCalibration(t_, 0);
        buttons(true);
    });
    connect(x, &QPushButton::clicked, this, &QWidget::close);
}

// Switches the buttons that use the unit. Stop is left out because it is needed just when the
// others are locked, and Exit because closing must be possible during the loop.
void PhotoStatusDialog::buttons(bool enable) {
    for (QPushButton *b : {start_, pwm_, ultrasonic_, path_})
        b->setEnabled(enable);
}

// Two flags control the loop: running_ is the wish to go on, which stop() and closeEvent()
// withdraw, and looping_ says that PhotoStatusLoop has not returned yet. stop() frees the Start
// button at once, so a click can arrive while the old loop is still ending; the test of looping_
// ignores it instead of starting a second loop inside the first.
void PhotoStatusDialog::start() {
    if (looping_)
        return;
    buttons(false);
    stop_->setEnabled(true);
    running_ = true;
    looping_ = true;
    // The call stays here until running_ is false or the status read fails. Both functions use
    // this dialog, so it must outlive the call; closeEvent() sees to that.
    PhotoStatusLoop(t_, [this] { return running_; },
                    [this](const std::array<int, 6> &lamps) {
                        shown_ = lamps;
                        for (size_t i = 0; i < lamps.size(); ++i) {
                            // A negative id means that the unit has no such sensor: the lamp is
                            // hidden and no pixmap is made for it. It appears again as soon as a
                            // valid id comes.
                            lamps_[i]->setVisible(lamps[i] >= 0);
                            if (lamps[i] >= 0)
                                lamps_[i]->setPixmap(PhotoLampBitmap(lamps[i]));
                        }
                    });
    // The loop can also end on a failed call without stop() having run, so the flags and the
    // buttons are put back here in every case.
    looping_ = false;
    running_ = false;
    buttons(true);
    stop_->setEnabled(false);
    // A close asked while the loop ran is carried out now.
    if (closeAfter_)
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

// Only asks the loop to end; it finishes when it next looks at running_. Start is therefore
// clickable slightly before start() has returned.
void PhotoStatusDialog::stop() {
    running_ = false;
    buttons(true);
    stop_->setEnabled(false);
}

void PhotoStatusDialog::readPwm() {
    buttons(false);
    uint8_t first[kPhotoBlockBytes], second[kPhotoBlockBytes];
    if (ReadPhotosValueCmd(t_, first, second) == 0) {
        // The five values are the first ten bytes of the first block, two per value with the low
        // byte in front: the bytes 0x34 0x12 are shown as "0x1234". After a failed read the labels
        // keep their earlier text.
        const int ids[5] = {1126, 1124, 1125, 1128, 1198};
        for (int i = 0; i < 5; ++i)
            findChild<QLabel *>(QStringLiteral("c%1").arg(ids[i]))
                ->setText(QString::asprintf("0x%04x", first[2 * i] | first[2 * i + 1] << 8));
    }
    buttons(true);
}

// A close during the loop is refused at first, because the loop would go on with the functions of
// a closed dialog. It is noted in closeAfter_, the loop is told to end, and start() repeats the
// close once the loop has returned.
void PhotoStatusDialog::closeEvent(QCloseEvent *event) {
    running_ = false;
    if (looping_) {
        closeAfter_ = true;
        event->ignore();
        return;
    }
    ToolDialog::closeEvent(event);
}

// ---- Test Image -----------------------------------------------------------------------------------------------------

TestImageDialog::TestImageDialog(DemoContext &c, DemoFrame *frame, QWidget *parent)
    : ToolDialog(c, frame, 328, QStringLiteral("Test Image"), parent) {
    const DemoSettings &s = c.st.settings;
    auto *v = static_cast<QVBoxLayout *>(layout());
    doc037_ = new QRadioButton(QStringLiteral("SmplDoc 037"), this);
    doc037_->setObjectName(QStringLiteral("c1032"));
    doc043_ = new QRadioButton(QStringLiteral("SmplDoc 043"), this);
    doc043_->setObjectName(QStringLiteral("c1117"));
    (s.TestImageKind == 1117 ? doc043_ : doc037_)->setChecked(true);
    v->addLayout(Row({doc037_, doc043_}));
    auto *form = new QFormLayout;
    line1_ = edit(1001, QString::number(s.TestImageLine1));
    line2_ = edit(1002, QString::number(s.TestImageLine2));
    docs_ = edit(1137, QString::number(s.TestImageDocs));
    form->addRow(QStringLiteral("Nr. Line to Check (037) :"), line1_);
    form->addRow(QStringLiteral("Nr. Line to Check (043) :"), line2_);
    form->addRow(QStringLiteral("Nr. Doc. to read :"), docs_);
    colour_ = new QCheckBox(QStringLiteral("Scan Card to Color"), this);
    colour_->setObjectName(QStringLiteral("c1269"));
    form->addRow(colour_);
    for (int id : {1035, 1036, 1037}) {
        // The edits are for display only. Like the label 1006 below they are reachable by their
        // object name alone.
        QLineEdit *e = edit(id, QString());
        e->setReadOnly(true);
        form->addRow(QStringLiteral("Card codeline :"), e);
    }
    form->addRow(QStringLiteral("Media :"), label(1006, QString()));
    v->addLayout(form);
    plot_ = new QWidget(this);
    plot_->setMinimumSize(480, 160);
    // An empty widget that only reserves the space: the dialog's own paintEvent draws the points
    // inside its rectangle.
    plot_->setAttribute(Qt::WA_TransparentForMouseEvents);
    v->addWidget(plot_, 1);
    read_ = button(1005, QStringLiteral("&Read"));
    QPushButton *x = button(1074, QStringLiteral("&Exit"));
    v->addLayout(Row({read_, x}));
    connect(read_, &QPushButton::clicked, this, [this] { read(); });
    // Exit goes through close() and not accept(), so that closeEvent() runs and saves the lines,
    // the number of documents and the kind of document.
    connect(x, &QPushButton::clicked, this, &QWidget::close);
}

// Saves the three numbers only. The document kind is saved by closeEvent(), and the colour choice
// is not kept at all.
void TestImageDialog::store() {
    DemoSettings &s = c_.st.settings;
    s.TestImageLine1 = static_cast<uint16_t>(line1_->text().toUInt());
    s.TestImageLine2 = static_cast<uint16_t>(line2_->text().toUInt());
    s.TestImageDocs = static_cast<uint16_t>(docs_->text().toUInt());
}

// Runs the read and then loads the distances from DistanceTable.txt in the write folder. The old
// distances are dropped first, so after a failed read the plot is empty instead of showing the
// previous document.
void TestImageDialog::read() {
    // Keeps paintEvent() from drawing while the distances are being replaced; it is cleared before
    // update() asks for the new picture.
    reading_ = true;
    enableAll(false);
    store();
    distances_.clear();
    if (ReadTestImage(t_, doc037_->isChecked(), colour_->isChecked()) == 0) {
        std::ifstream f(c_.st.writeFolder() + "DistanceTable.txt");
        for (int32_t d = 0; f >> d;)
            distances_.push_back(d);
        // The numbers count as complete only when reading stopped at the end of the file. A file
        // that cannot be opened, or a word that is not a number, ends the loop without that, and
        // the statistics line is left as it was.
        if (f.eof())
            findChild<QLabel *>(QStringLiteral("c1006"))->setText(QString::fromStdString(DistanceStatsText(distances_)));
    }
    enableAll(true);
    reading_ = false;
    update();
    read_->setFocus();
}

// The kind is stored as the number of its radio button, 1117 or 1032, which is what the
// constructor compares with when it opens again.
void TestImageDialog::closeEvent(QCloseEvent *event) {
    store();
    c_.st.settings.TestImageKind = doc043_->isChecked() ? 1117 : 1032;
    ToolDialog::closeEvent(event);
}

// Each distance as a pair of red points, the smallest on the base row.
void TestImageDialog::paintEvent(QPaintEvent *event) {
    ToolDialog::paintEvent(event);
    if (reading_ || distances_.empty())
        return;
    const QRect area = plot_->geometry();
    // The early return above guarantees at least one distance; for an empty list there would be no
    // element to take the minimum from.
    const int m = *std::min_element(distances_.begin(), distances_.end());
    // The base row lies a fifth of the height above the bottom edge. For an area 160 high starting
    // at row 0 the bottom is 159, so y1 is 127 and y2 is 128.
    const int y1 = area.bottom() - area.height() / 5, y2 = y1 + 1;
    QPainter g(this);
    g.setClipRect(area);
    g.setPen(Qt::red);
    int x = area.left() + area.width() / 3;
    for (int32_t d : distances_) {
        // A larger distance is drawn higher, by its difference from the smallest. With y1 at 127,
        // y2 at 128 and a smallest distance of 10, a distance of 10 gives the rows 127 and 128,
        // one of 14 the rows 123 and 124. Points that leave the area are clipped.
        for (int y : {m + y1 - d, m + y2 - d}) {
            g.drawPoint(x, y);
            g.drawPoint(x + 1, y);
        }
        // Each distance is two pixels wide, so the next one follows without a gap.
        x += 2;
    }
}

// ---- image quality --------------------------------------------------------------------------------------------------

namespace {

struct ColourButton {
    int id;
    Patch patch;
    const char *text, *report;
};
// In the order of the report files.
const ColourButton kColourButtons[6] = {
    {1009, Patch::Red, "Red", "Report_Red.txt"},       {1010, Patch::Green, "Green", "Report_Green.txt"},
    {1008, Patch::Blue, "Blue", "Report_Blue.txt"},    {1012, Patch::Yellow, "Yellow", "Report_Yellow.txt"},
    {1013, Patch::Black, "Black", "Report_Black.txt"}, {1011, Patch::White, "White", "Report_White.txt"},
};

// The size of the memory block, 0 for no image. It is the limit handed to the routines that read
// the DIB; the block may be somewhat larger than the image in it.
size_t DibSize(HANDLE dib) { return dib ? GlobalSize(dib) : 0; }

}  // namespace

QualityImageDialog::QualityImageDialog(DemoContext &c, DemoFrame *frame, QWidget *parent)
    : ToolDialog(c, frame, 101, QStringLiteral("Check Quality Image"), parent) {
    const DemoSettings &s = c.st.settings;
    auto *v = static_cast<QVBoxLayout *>(layout());
    auto radio = [this](int id, const QString &text) {
        auto *r = new QRadioButton(text, this);
        r->setObjectName(QStringLiteral("c%1").arg(id));
        return r;
    };
    auto *colours = new QButtonGroup(this);
    auto *colourRow = new QHBoxLayout;
    for (const ColourButton &b : kColourButtons) {
        QRadioButton *r = radio(b.id, QString::fromLatin1(b.text));
        colours->addButton(r);
        colourRow->addWidget(r);
        // A change of colour switches one button off and another on, and only the one switched on
        // measures. Restoring the stored choice further down also fires this, before plot_ and
        // result_ exist, so image_ must still be null then.
        connect(r, &QRadioButton::toggled, this, [this](bool on) {
            if (on && image_)
                measure();
        });
    }
    v->addLayout(colourRow);
    QRadioButton *colour = radio(1225, QStringLiteral("Color")), *grey = radio(1227, QStringLiteral("Grey"));
    QRadioButton *front = radio(1203, QStringLiteral("Front")), *back = radio(1204, QStringLiteral("Back"));
    auto *scale = new QButtonGroup(this);
    scale->addButton(colour);
    scale->addButton(grey);
    auto *side = new QButtonGroup(this);
    side->addButton(front);
    side->addButton(back);
    v->addLayout(Row({colour, grey, front, back}));
    // The settings hold the numbers of the chosen buttons. The call needs this-> because the local
    // radio, which makes a button, hides the member that finds one. A number of 0 or one without a
    // button is skipped, and each group still without a choice gets its default below: white, grey
    // and front.
    for (int id : {static_cast<int>(s.QualityColourButton), static_cast<int>(s.QualityScaleButton),
                   static_cast<int>(s.QualitySideButton)})
        if (QRadioButton *r = this->radio(id))
            r->setChecked(true);
    if (!colours->checkedButton())
        this->radio(1011)->setChecked(true);
    if (!scale->checkedButton())
        grey->setChecked(true);
    if (!side->checkedButton())
        front->setChecked(true);
    plot_ = new QLabel(this);
    plot_->setMinimumSize(580, 290);
    plot_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    v->addWidget(plot_, 1);
    result_ = label(1028, QString());
    result_->setWordWrap(true);
    v->addWidget(result_);
    QPushButton *scanButton = button(1003, QStringLiteral("&Scan Document"));
    QPushButton *loadButton = button(1004, QStringLiteral("&Load Document"));
    QPushButton *white = button(1117, QStringLiteral("&White Doc."));
    QPushButton *checkButton = button(1161, QStringLiteral("Chec&k"));
    save_ = button(1026, QStringLiteral("Save values on &files"));
    save_->setEnabled(false);
    QPushButton *x = button(2, QStringLiteral("E&xit"));
    v->addLayout(Row({scanButton, loadButton, white, checkButton, save_, x}));
    connect(scanButton, &QPushButton::clicked, this, [this] { scan(); });
    connect(loadButton, &QPushButton::clicked, this, [this] {
        const std::string path = c_.op.openFileName("Open a File");
        if (!path.empty())
            load(path);
    });
    connect(white, &QPushButton::clicked, this, [this] { whiteDocument(); });
    connect(checkButton, &QPushButton::clicked, this, [this] { check(); });
    connect(save_, &QPushButton::clicked, this, [this] { saveValues(std::string()); });
    connect(x, &QPushButton::clicked, this, &QWidget::close);
}

// image_ is the dialog's own copy, made by take(), so it is freed here and nowhere else than in
// take().
QualityImageDialog::~QualityImageDialog() {
    if (image_)
        GlobalFree(image_);
}

// Finds a button by its number; 0 and unknown numbers give nullptr. Callers that use the result
// directly pass numbers the constructor has made.
QRadioButton *QualityImageDialog::radio(int id) const {
    return id ? findChild<QRadioButton *>(QStringLiteral("c%1").arg(id)) : nullptr;
}

// Replaces the dialog's image by a copy of the given one; the caller keeps its own image and must
// free it. The old copy is freed first, so image_ itself must not be passed. An empty image or a
// failed allocation leaves image_ null, which measure(), check() and saveValues() take as nothing
// to do.
void QualityImageDialog::take(HANDLE image) {
    if (image_)
        GlobalFree(image_);
    image_ = nullptr;
    const size_t size = DibSize(image);
    if (size && (image_ = GlobalAlloc(GMEM_FIXED, size)) != nullptr)
        std::memcpy(image_, image, size);
}

void QualityImageDialog::showPlot(const PlotDib &plot) {
    HANDLE dib = GlobalAlloc(GMEM_FIXED, plot.bytes().size());
    if (!dib)
        return;
    std::memcpy(dib, plot.bytes().data(), plot.bytes().size());
    // copy() gives the picture its own pixels, so nothing refers to the block when it is freed on
    // the next line.
    plot_->setPixmap(QPixmap::fromImage(DibToKitBitmap(dib).copy()));
    GlobalFree(dib);
}

// Evaluates the strip of the selected colour in the kept image and shows the statistics and the
// light profiles. It runs after a scan, after a load and at each change of colour, so another
// patch can be looked at without scanning again.
void QualityImageDialog::measure() {
    DibInfo info;
    if (!image_ || !ReadDibInfo(static_cast<const uint8_t *>(image_), DibSize(image_), info))
        return;
    Patch patch = Patch::White;
    for (const ColourButton &b : kColourButtons)
        if (radio(b.id)->isChecked())
            patch = b.patch;
    LightProfiles profiles;
    const PatchStats s = PatchLightStatistics(static_cast<const uint8_t *>(image_), DibSize(image_), PatchColumn(patch),
                                              kStripWidth, profiles);
    result_->setText(QString::fromStdString(PatchStatsText(s)));
    // The averages just measured are the reference of the reduction, in the order red, green,
    // blue. The plot must come after it; saveValues() leaves this step out and writes the profiles
    // as measured.
    const uint8_t reference[3] = {static_cast<uint8_t>(s.red.average), static_cast<uint8_t>(s.green.average),
                                  static_cast<uint8_t>(s.blue.average)};
    // A DIB stored from the top down has a negative height: -600 stands for 600 rows.
    const int32_t height = std::abs(info.height);
    ReduceLightProfiles(height, profiles, reference);
    showPlot(PlotLightProfiles(height, info.bits == 24, profiles));
}

void QualityImageDialog::scan() {
    const bool colour = radio(1225)->isChecked(), front = radio(1203)->isChecked();
    HANDLE image = nullptr;
    // Both the reply and the handle are checked, so a good reply without an image is left alone.
    // The order inside matters: save and copy while the scanned image exists, then free it, then
    // measure on the copy.
    if (ScanQualitySide(t_, front, colour, &image) == 0 && image) {
        t_.tp.QXSaveDIB(nullptr, image, (c_.st.writeFolder() + "Images/Document.bmp").c_str());
        take(image);
        t_.tp.QXFreeImage(nullptr, &image);
        measure();
    }
    save_->setEnabled(true);
    update();
}

void QualityImageDialog::load(const std::string &path) {
    // The limit is 4 MiB for what follows the file header. A longer file is cut there, and the
    // header check below turns it down when the image reaches past the bytes read.
    constexpr size_t kLoadBytes = 4194304;
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes(kLoadBytes);
    // The first 14 bytes are the bitmap file header. They are read only to get past them: the next
    // read starts at the front of the buffer again, so it then begins with the DIB header.
    f.read(reinterpret_cast<char *>(bytes.data()), 14);
    if (f.gcount() != 14)
        return;
    f.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The read normally ends before the buffer is full, so the vector is shortened to what
    // arrived. The check and the copy then see the true length and not the 4 MiB.
    bytes.resize(static_cast<size_t>(f.gcount()));
    DibInfo info;
    // Only a DIB that its header describes within the bytes read.
    if (!ReadDibInfo(bytes.data(), bytes.size(), info)) {
        result_->setText(QStringLiteral("Not a bitmap !"));
        return;
    }
    HANDLE dib = GlobalAlloc(GMEM_FIXED, bytes.size());
    if (!dib)
        return;
    std::memcpy(dib, bytes.data(), bytes.size());
    // take() makes its own copy, so the block allocated here is freed straight after it.
    take(dib);
    GlobalFree(dib);
    measure();
    update();
}

// Scans the front in grey whatever the buttons say, and sets the front button to match. The image
// is used for the histogram only and does not go through take(), so the check and the saved values
// still refer to the image held before.
void QualityImageDialog::whiteDocument() {
    radio(1203)->setChecked(true);
    HANDLE image = nullptr;
    if (ScanQualitySide(t_, true, false, &image) != 0 || !image)
        return;
    t_.tp.QXSaveDIB(nullptr, image, (c_.st.writeFolder() + "Images/Document.bmp").c_str());
    // The counts are worked out before the image is freed; everything after that needs only them.
    const auto counts = GreyHistogram(static_cast<const uint8_t *>(image), DibSize(image));
    t_.tp.QXFreeImage(nullptr, &image);
    // The peak is the grey value that occurs most often, not the brightest one. If 230 occurs 5120
    // times and no value more often, the text names 230 with 5120, and the same count is handed to
    // the plot.
    const int peak = HistogramPeak(counts);
    result_->setText(QString::asprintf("Max grey value  %d,  with  %ld  recurrence", peak,
                                       static_cast<long>(counts[static_cast<size_t>(peak)])));
    showPlot(PlotHistogram(counts[static_cast<size_t>(peak)], counts));
    update();
}

void QualityImageDialog::check() {
    DibInfo info;
    if (!image_ || !ReadDibInfo(static_cast<const uint8_t *>(image_), DibSize(image_), info))
        return;
    const auto *dib = static_cast<const uint8_t *>(image_);
    std::string text;
    // The depth decides the test: 24 bits go to the colour check, anything else to the grey one.
    // Only the grey check saves a copy of the image.
    if (info.bits == 24) {
        std::string message;
        text = CheckColourTestImage(dib, DibSize(image_), message) ? "Test Image  OK !" : message;
    } else {
        const GreyCheck g = CheckGreyTestImage(dib, DibSize(image_));
        char name[64];
        // The copy's name carries the running number and the two measured values: number 7 with a
        // spread of 12 and a difference of 3 gives "Images/Document_0007_12_3.bmp". Even three
        // 32-bit numbers of full length need only 55 characters, so the 64 bytes suffice.
        std::snprintf(name, sizeof name, "Images/Document_%04d_%d_%d.bmp", checkCounter_++, g.whiteSpread,
                      g.rowDifference);
        t_.tp.QXSaveDIB(nullptr, image_, (c_.st.writeFolder() + name).c_str());
        text = g.passed ? "Test Image  OK !" : g.message;
    }
    result_->setText(QString::fromStdString(text));
    c_.op.box(text, kToolCaption, MB_OK);
}

void QualityImageDialog::saveValues(const std::string &folder) {
    DibInfo info;
    if (!image_ || !ReadDibInfo(static_cast<const uint8_t *>(image_), DibSize(image_), info))
        return;
    // All six patches are measured again from the image, whichever colour is selected, and each
    // goes to its own report.
    for (const ColourButton &b : kColourButtons) {
        LightProfiles p;
        const PatchStats s = PatchLightStatistics(static_cast<const uint8_t *>(image_), DibSize(image_),
                                                  PatchColumn(b.patch), kStripWidth, p);
        // Opened for appending, so repeated saves add entries to a report instead of replacing it.
        // A report that cannot be opened is skipped and the others are still written.
        std::ofstream f(folder + b.report, std::ios::app);
        if (f)
            f << QualityReportText(s, p, std::abs(info.height), b.patch == Patch::Red);
    }
}

// Stores the numbers of the chosen buttons, which the constructor uses to restore them. Exit calls
// close(), so this runs on that way out as well.
void QualityImageDialog::closeEvent(QCloseEvent *event) {
    DemoSettings &s = c_.st.settings;
    for (int id : {1009, 1010, 1008, 1012, 1011, 1013})
        if (radio(id)->isChecked())
            s.QualityColourButton = static_cast<uint16_t>(id);
    s.QualityScaleButton = radio(1225)->isChecked() ? 1225 : 1227;
    s.QualitySideButton = radio(1203)->isChecked() ? 1203 : 1204;
    ToolDialog::closeEvent(event);
}

// ---- identity-card barcodes --------------------------------------------------------------------------------------

DriverLicenseDialog::DriverLicenseDialog(DemoContext &c, DemoFrame *frame, QWidget *parent)
    : ToolDialog(c, frame, 160, QStringLiteral("Read USA Driver License"), parent) {
    auto *v = static_cast<QVBoxLayout *>(layout());
    auto *form = new QFormLayout;
    type_ = new QComboBox(this);
    type_->setObjectName(QStringLiteral("c1084"));
    // The order has to match kLicenseBarcodeTypes, because process() uses the combo's index to
    // look up the type there. The preset index 2 is CODE 128, type 52.
    type_->addItems({QStringLiteral("Barcode 2 of 5"), QStringLiteral("CODE 39"), QStringLiteral("CODE 128")});
    type_->setCurrentIndex(2);
    form->addRow(QStringLiteral("Barcode 1D :"), type_);
    base64_ = new QCheckBox(QStringLiteral("Barcodes Decoded Base 64"), this);
    base64_->setObjectName(QStringLiteral("c1268"));
    grey_ = new QCheckBox(QStringLiteral("Scan Card Gray Scale"), this);
    grey_->setObjectName(QStringLiteral("c1269"));
    form->addRow(base64_);
    form->addRow(grey_);
    const int ids[4] = {1264, 1265, 1266, 1267};
    const char *labels[4] = {"PDF417 :", "Undecoded :", "Barcode 1D :", "Undecoded :"};
    for (int i = 0; i < 4; ++i) {
        QLineEdit *e = edit(ids[i], QString());
        // The edits only show results. ReadDriverLicenseCmd puts the PDF417 text into 1264 and the
        // 1-D barcode into 1266.
        e->setReadOnly(true);
        e->setMinimumWidth(420);
        form->addRow(QString::fromLatin1(labels[i]), e);
    }
    v->addLayout(form);
    process_ = button(1270, QStringLiteral("&Process Card"));
    QPushButton *x = button(2, QStringLiteral("E&xit"));
    v->addLayout(Row({process_, x}));
    connect(process_, &QPushButton::clicked, this, [this] { process(); });
    connect(x, &QPushButton::clicked, this, &QDialog::accept);
}

void DriverLicenseDialog::process() {
    // A combo without a selection answers -1; the clamp makes that 0, so the table of three types
    // is never read outside its range and type 50 is used.
    const int index = std::clamp(type_->currentIndex(), 0, 2);
    // The grey-scale box is not read: cards are always scanned grey.
    process_->setEnabled(false);
    // The last argument is left out because the texts are not needed here: the command itself
    // writes them to the edits.
    ReadDriverLicenseCmd(t_, kLicenseBarcodeTypes[index], base64_->isChecked(), true);
    process_->setEnabled(true);
}

}  // namespace qxw31

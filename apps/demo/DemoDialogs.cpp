/*
 * Puts the demo's questions, messages and settings before a person as modal Qt windows and hands
 * back what was chosen. QtOperator is the entrance: its methods build a dialog on the stack, run
 * it over owner_ and turn its closing code into the caller's answer, or give a fixed answer
 * without a window when unattended_ is set. The settings dialogs work directly on the caller's
 * DemoSettings, so their choices outlive the window. Prompts raised by the kit come through a
 * registered callback to the same message box. Only that message box may be asked for from another
 * thread; the other windows must be opened on the GUI thread.
 */
#include "DemoDialogs.h"
#include "DemoImageWindow.h"

#include "DemoSettings.h"
#include "DocHandleDialog.h"
#include "QxWin.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QRadioButton>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>

#include <cstdio>

namespace qxw31 {

namespace {

// Borrowed, not owned: the operator must outlive its registration, or be withdrawn with
// InstallOperatorPrompt(nullptr) first.
DemoOperator *g_prompt = nullptr;

// Null texts become "" because box takes std::string, which cannot be built from a null pointer.
// Without an operator the prompt counts as confirmed.
int KitPrompt(void *, LPCSTR text, LPCSTR caption, UINT type) {
    return g_prompt ? g_prompt->box(text ? text : "", caption ? caption : "", type) : IDOK;
}

// The parent owns the label; the caller still has to place it in a layout. The object name is how
// it can be found from outside the dialog.
QLabel *Label(const QString &name, const QString &text, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

// The box must have been created with this standard button: button() answers null for one it
// lacks, and the name is set without a check.
QPushButton *Button(QDialogButtonBox *box, QDialogButtonBox::StandardButton which, const char *name) {
    QPushButton *b = box->button(which);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

}  // namespace

// g_prompt is set before the callback is registered, so a prompt that comes at once finds its
// operator. On withdrawal it is already null when the kit is told, and a prompt in between gets
// IDOK.
void InstallOperatorPrompt(DemoOperator *op) {
    g_prompt = op;
    QxSetOperatorPrompt(op ? KitPrompt : nullptr, nullptr);
}

// ---- dialog 106 ----------------------------------------------------------------------------------------------

NumberInputDialog::NumberInputDialog(DemoOperator &op, const QString &title, const QString &label, int minimum,
                                     int maximum, int lineStep, int pageStep, int start, QWidget *parent)
    : QDialog(parent), op_(op), minimum_(minimum), maximum_(maximum), value_(start) {
    setObjectName(QStringLiteral("d106"));
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Label(QStringLiteral("c107"), label, this));
    edit_ = new QLineEdit(QString::number(start), this);
    edit_->setObjectName(QStringLiteral("c108"));
    layout->addWidget(edit_);
    bar_ = new QScrollBar(Qt::Horizontal, this);
    bar_->setObjectName(QStringLiteral("c109"));
    // The range has to come before the value, since a scroll bar clamps to its current range: with
    // the default 0 to 99, a start of 500 would be cut to 99.
    bar_->setRange(minimum, maximum);
    bar_->setSingleStep(lineStep);
    bar_->setPageStep(pageStep);
    bar_->setValue(start);
    layout->addWidget(bar_);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    Button(buttons, QDialogButtonBox::Ok, "c1")->setAutoDefault(false);
    Button(buttons, QDialogButtonBox::Cancel, "c2");
    // Connected after the first setValue, so opening the dialog does not rewrite the text. No loop
    // arises with the next connection, because setText does not emit editingFinished.
    connect(bar_, &QScrollBar::valueChanged, this, [this](int v) { edit_->setText(QString::number(v)); });
    // Runs on Enter or when the field loses focus, not at each key. Text that does not parse
    // leaves the bar where it was.
    connect(edit_, &QLineEdit::editingFinished, this, [this] {
        int v;
        if (parse(v))
            bar_->setValue(v);
    });
    // A number that is refused keeps the dialog open. Code 1 is the one askNumber takes as an
    // answer; 2, or 0 from Escape, counts as cancelled.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (tryAccept())
            done(1);
    });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(2); });
}

// Both bounds are allowed, and out is written only on success. With a range of 1 to 100, " 42 "
// gives 42, while an empty field, "4x" and "101" fail; so does a number too large for int.
bool NumberInputDialog::parse(int &out) const {
    bool ok = false;
    const int v = edit_->text().trimmed().toInt(&ok);
    if (!ok || v < minimum_ || v > maximum_)
        return false;
    out = v;
    return true;
}

// The only place after construction that changes value_, so it holds the start value until a valid
// number is confirmed.
bool NumberInputDialog::tryAccept() {
    int v;
    if (parse(v)) {
        value_ = v;
        return true;
    }
    op_.beep(0, 0);
    edit_->setFocus();
    // With the whole text selected, the next key typed replaces the refused entry.
    edit_->selectAll();
    return false;
}

// ---- dialogs 127, 324, 327 ------------------------------------------------------------------------------------

PeripheralStatusDialog::PeripheralStatusDialog(const PeripheralStatusView &view, QWidget *parent) : QDialog(parent) {
    // The id both names the window and picks its extra line: 324 adds the ultrasonic text, 327 the
    // ink text, and another id such as 127 neither.
    setObjectName(QStringLiteral("d%1").arg(view.dialogId));
    setWindowTitle(QStringLiteral("Peripheral Status"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Label(QStringLiteral("c1114"), QStringLiteral("Sense Key value"), this));
    layout->addWidget(Label(QStringLiteral("c1115"), QString::fromLatin1(view.senseText.c_str()), this));
    layout->addWidget(Label(QStringLiteral("c1118"), QStringLiteral("Bytes Sensor Status"), this));
    layout->addWidget(Label(QStringLiteral("c1116"), QString::fromLatin1(view.sensorText.c_str()), this));
    if (view.dialogId == 324)
        layout->addWidget(Label(QStringLiteral("c1117"), QString::fromLatin1(view.ultrasonicText.c_str()), this));
    if (view.dialogId == 327)
        layout->addWidget(Label(QStringLiteral("c1020"), QString::fromLatin1(view.inkText.c_str()), this));
    // Both drawer labels are created in every case and only hidden when there is nothing to show,
    // so a lookup by name finds them either way.
    QLabel *drawerTitle = Label(QStringLiteral("c1021"), QStringLiteral("TillMate Drawer"), this);
    QLabel *drawer = Label(QStringLiteral("c1129"), QString::fromLatin1(view.drawerText.c_str()), this);
    drawerTitle->setVisible(view.drawerShown);
    drawer->setVisible(view.drawerShown);
    layout->addWidget(drawerTitle);
    layout->addWidget(drawer);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    Button(buttons, QDialogButtonBox::Ok, "c2");
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { done(1); });
}

// ---- the operator ---------------------------------------------------------------------------------------------

int QtOperator::boxHere(const QString &text, const QString &caption, unsigned type) {
    QMessageBox box(owner_);
    box.setWindowTitle(caption);
    box.setText(text);
    // type packs two choices in Win32 fashion: the high four bits of the low byte are the icon,
    // the low four the buttons. MB_YESNO | MB_ICONQUESTION is 0x24, which splits into 0x20 here
    // and 0x04 in the next switch.
    switch (type & 0xF0u) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    switch (type & 0x0Fu) {
    case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    // Other button sets are shown with OK alone, and so answer IDOK.
    default: box.setStandardButtons(QMessageBox::Ok); break;
    }
    box.raise();
    switch (box.exec()) {
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Cancel: return IDCANCEL;
    default: return IDOK;
    }
}

int QtOperator::box(const std::string &text, const std::string &caption, unsigned type) {
    // With nobody to ask, the text goes to stderr and a question gets the declining answer, No or
    // Cancel; a plain message is just acknowledged.
    if (unattended_) {
        std::fprintf(stderr, "Qxw31: %s: %s\n", caption.c_str(), text.c_str());
        switch (type & 0x0Fu) {
        case MB_YESNO: return IDNO;
        case MB_OKCANCEL: return IDCANCEL;
        default: return IDOK;
        }
    }
    const QString t = QString::fromLatin1(text.c_str());
    const QString c = QString::fromLatin1(caption.c_str());
    // Widgets may only be used on the GUI thread, where this object lives. The direct call is also
    // needed there because a blocking queued call to one's own thread would deadlock.
    if (QThread::currentThread() == thread())
        return boxHere(t, c, type);
    int answer = IDOK;
    // The lambda may refer to this call's locals because the caller waits until it has run. The
    // GUI thread must be running its event loop and must not itself be waiting for the caller, or
    // both hang.
    QMetaObject::invokeMethod(
        this, [&] { answer = boxHere(t, c, type); }, Qt::BlockingQueuedConnection);
    return answer;
}

void QtOperator::beep(int, int) { QApplication::beep(); }

// -1 stands for "no number", so a range that includes -1 could not be told from a cancel. The bar
// moves by 1 per arrow and 100 per page.
int QtOperator::askNumber(const std::string &title, const std::string &label, int minimum, int maximum, int start) {
    if (unattended_)
        return -1;
    NumberInputDialog d(*this, QString::fromLatin1(title.c_str()), QString::fromLatin1(label.c_str()), minimum,
                        maximum, 1, 100, start, owner_);
    return d.exec() == 1 ? d.value() : -1;
}

// An empty string means cancelled as well as unattended. The title is read as Latin-1, while the
// path comes back as UTF-8.
std::string QtOperator::openFileName(const std::string &title) {
    if (unattended_)
        return std::string();
    return QFileDialog::getOpenFileName(owner_, QString::fromLatin1(title.c_str())).toStdString();
}

std::string QtOperator::saveFileName(const std::string &title) {
    if (unattended_)
        return std::string();
    // The type chosen last is offered again.
    static QString chosen;
    QFileDialog d(owner_, QString::fromLatin1(title.c_str()));
    d.setObjectName(QStringLiteral("SaveAs"));
    d.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile lets the user name a file that does not exist yet.
    d.setFileMode(QFileDialog::AnyFile);
    d.setNameFilter(QString::fromLatin1(kSaveAsFilters));
    // Empty until the first accepted save. Being static, the remembered filter is shared by all
    // QtOperator objects and lasts as long as the program.
    if (!chosen.isEmpty())
        d.selectNameFilter(chosen);
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty())
        return std::string();
    // Reached only after an accepted choice, so a cancelled dialog leaves the remembered filter as
    // it was.
    chosen = d.selectedNameFilter();
    return SaveAsPath(d.selectedFiles().first().toStdString(), chosen.toStdString());
}

// The print dialog writes the user's choices into the caller's printer; true means they were
// confirmed and printing may go on.
bool QtOperator::setUpPrinter(QPrinter &printer) {
    if (unattended_)
        return false;
    QPrintDialog d(&printer, owner_);
    return d.exec() == QDialog::Accepted;
}

void QtOperator::peripheralStatus(const PeripheralStatusView &view) {
    // Unattended, only the sense and sensor texts are printed; the ultrasonic, ink and drawer
    // texts appear in the window alone.
    if (unattended_) {
        std::printf("%s\n%s\n", view.senseText.c_str(), view.sensorText.c_str());
        return;
    }
    PeripheralStatusDialog d(view, owner_);
    d.exec();
}

void QtOperator::showText(const std::string &title, const std::string &path) {
    if (unattended_)
        return;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        // Calls boxHere directly, without the thread check of box, so showText has to run on the
        // GUI thread.
        boxHere(QStringLiteral("%1 not found.").arg(QString::fromStdString(path)), QStringLiteral("Qxw31 tool test"),
                MB_OK | MB_ICONINFORMATION);
        return;
    }
    QDialog d(owner_);
    d.setWindowTitle(QString::fromLatin1(title.c_str()));
    auto *layout = new QVBoxLayout(&d);
    // The whole file is read into memory and taken as UTF-8, unlike the title, which is Latin-1.
    auto *view = new QPlainTextEdit(QString::fromUtf8(file.readAll()), &d);
    view->setReadOnly(true);
    layout->addWidget(view);
    d.resize(640, 480);
    d.exec();
}

void QtOperator::about() {
    if (unattended_)
        return;
    QDialog d(owner_);
    d.setObjectName(QStringLiteral("d107"));
    d.setWindowTitle(QStringLiteral("About Qxw1 demo test"));
    auto *layout = new QVBoxLayout(&d);
    layout->addWidget(Label(QStringLiteral("c1000"),
                            QStringLiteral("Qxw31 Application \n\nThis program will demostrate use of the QX31 device."),
                            &d));
    layout->addWidget(Label(QStringLiteral("c1001"), QStringLiteral("MIDEL Technologies"), &d));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &d);
    Button(buttons, QDialogButtonBox::Ok, "c1");
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, [&d] { d.done(0); });
    d.exec();
}

// Answers 1 to go on and 0 for a cancel. Unattended it answers 1 and leaves the settings as they
// stand.
int QtOperator::documentHandle(DemoSettings &s, const uint8_t *unitConfig, const std::string &lastCodeline) {
    if (unattended_)
        return 1;
    DocHandleDialog d(s, unitConfig, *this, QString::fromLatin1(lastCodeline.c_str()), owner_);
    return d.exec() == 1 ? 1 : 0;
}

int QtOperator::releaseDocument(DemoSettings &s, const uint8_t *unitConfig) {
    if (unattended_)
        return 1;
    ReleaseDocumentDialog d(s, unitConfig, owner_);
    // The closing code is not looked at: the answer is 1 however the window was closed, and s
    // holds whatever the dialog had written by then.
    d.exec();
    return 1;
}

int QtOperator::singleColour(DemoSettings &s) {
    if (unattended_)
        return 1;
    SingleColourDialog d(s, owner_);
    // A cancel is 2 here, not the 0 of documentHandle, so callers must not test the two alike.
    return d.exec() == 1 ? 1 : 2;
}

// Two results in one call: the filter is returned and the threshold is written through the
// reference, which stays untouched when the answer is -1.
int QtOperator::thresholdInput(int16_t &threshold) {
    if (unattended_)
        return -1;
    ThresholdInputDialog d(owner_);
    if (d.exec() != 1)
        return -1;
    threshold = d.threshold();
    return d.filter();
}

int QtOperator::imageValue(int kind) {
    if (unattended_)
        return 0;
    // Kind 0 asks for brightness, every other value for contrast. The dialog's value is returned
    // without regard to how it was closed.
    ImageValueDialog d(kind == 0 ? ImageValueDialog::Brightness : ImageValueDialog::Contrast, owner_);
    d.exec();
    return d.value();
}

void QtOperator::cutWindow(DemoSettings &s) {
    if (unattended_)
        return;
    CutImageDialog d(s, owner_);
    d.exec();
}

// ---- dialog 306 ----------------------------------------------------------------------------------------------

namespace {

// This table drives the building, enabling and storing of the side choice. Its four rows fill grid
// rows 0 to 3 of the first column; a fifth would land on Eject Document in row 4.
constexpr struct {
    int id;
    char side;
    const char *text;
} kReleaseSides[] = {{1041, 'X', "All"}, {1042, 'F', "Front"}, {1043, 'B', "Back"}, {1044, 'N', "None"}};

QString ControlName(int id) { return QStringLiteral("c%1").arg(id); }

}  // namespace

ReleaseDocumentDialog::ReleaseDocumentDialog(DemoSettings &s, const uint8_t *unitConfig, QWidget *parent)
    : QDialog(parent), s_(s), printer_((unitConfig[0] & 0x08) != 0) {
    // Most choices reach the settings only when Sort is clicked; Eject Document writes its own at
    // once. unitConfig must point to at least one byte, whose bit 0x08 decides whether Endorsement
    // can be used.
    setObjectName(QStringLiteral("d306"));
    setWindowTitle(QStringLiteral("Release Document"));
    auto *grid = new QGridLayout(this);
    // Records each button under its id, which is how the rest of the class reaches it. A button
    // must therefore be added before the lines below set its state.
    auto add = [&](QAbstractButton *b, int id, int row, int column) {
        b->setObjectName(ControlName(id));
        buttons_[id] = b;
        grid->addWidget(b, row, column);
        return b;
    };
    int row = 0;
    for (const auto &side : kReleaseSides)
        add(new QRadioButton(QString::fromLatin1(side.text), this), side.id, row++, 0);
    add(new QCheckBox(QStringLiteral("Front Stamp"), this), 1006, 0, 1);
    add(new QCheckBox(QStringLiteral("Print"), this), 1120, 1, 1);
    add(new QCheckBox(QStringLiteral("Bold"), this), 1095, 2, 1);
    add(new QPushButton(QStringLiteral("&Endorsement"), this), 1210, 3, 1);
    add(new QCheckBox(QStringLiteral("Eject Document"), this), 1211, 4, 0);
    add(new QPushButton(QStringLiteral("&Sort"), this), 1, 4, 1);

    buttons_[1120]->setChecked(s_.SecondPrintMode == 1);
    buttons_[1095]->setChecked(s_.SecondPrintBold != 0);
    buttons_[1210]->setEnabled(printer_);
    // A stored side that matches no row leaves all four unchecked.
    for (const auto &side : kReleaseSides)
        if (s_.SecondSide == side.side)
            buttons_[side.id]->setChecked(true);
    buttons_[1006]->setChecked(s_.SecondStamp != 0);
    // Has to follow the restoring of the side: 5 is the eject value, and enableChoices(false) then
    // moves the choice to None.
    if (s_.SecondSorter == 5) {
        buttons_[1211]->setChecked(true);
        enableChoices(false);
    }
    // clicked, unlike toggled, is not emitted by setChecked, so restoring the tick above does not
    // write to the settings.
    connect(buttons_[1211], &QAbstractButton::clicked, this, [this] { ejectClicked(); });
    connect(buttons_[1210], &QAbstractButton::clicked, this, [this] {
        EndorsementDialog e(s_.SecondPrintText, this);
        e.exec();
    });
    connect(buttons_[1], &QAbstractButton::clicked, this, [this] { acceptChoices(); });
}

void ReleaseDocumentDialog::enableChoices(bool on) {
    for (const auto &side : kReleaseSides)
        buttons_[side.id]->setEnabled(on);
    buttons_[1006]->setEnabled(on);
    buttons_[1120]->setEnabled(on);
    // Turning the choices back on must not enable Endorsement for a unit whose printer bit is
    // clear.
    buttons_[1210]->setEnabled(on && printer_);
    // Radio buttons of one parent exclude each other, so checking None clears the earlier side.
    // Turning the choices on again does not bring that side back.
    if (!on)
        buttons_[1044]->setChecked(true);
}

void ReleaseDocumentDialog::ejectClicked() {
    const bool eject = buttons_[1211]->isChecked();
    // Written at the click, without waiting for Sort. The former value is not kept: a sorter of 3
    // becomes 5 when ticked and 1 when unticked.
    s_.SecondSorter = eject ? 5 : 1;
    enableChoices(!eject);
}

// isChecked ignores whether a box is enabled, so a stamp or print tick made before Eject was
// chosen is still stored. SecondSorter is left out because ejectClicked has already set it.
void ReleaseDocumentDialog::acceptChoices() {
    s_.SecondPrintMode = buttons_[1120]->isChecked() ? 1 : 0;
    s_.SecondPrintBold = buttons_[1095]->isChecked() ? 1 : 0;
    for (const auto &side : kReleaseSides)
        if (buttons_[side.id]->isChecked())
            s_.SecondSide = side.side;
    s_.SecondStamp = buttons_[1006]->isChecked() ? 1 : 0;
    done(1);
}

// ---- dialog 147 ----------------------------------------------------------------------------------------------

SingleColourDialog::SingleColourDialog(DemoSettings &s, QWidget *parent) : QDialog(parent), s_(s) {
    setObjectName(QStringLiteral("d147"));
    setWindowTitle(QStringLiteral("Read Single image"));
    auto *grid = new QGridLayout(this);
    // The order is tied to ids and stored values: Blue is 1070 and 1, Green 1071 and 2, Red 1072
    // and 3. Changing it here alone would store the wrong colour.
    const char *names[3] = {"Blue", "Green", "Red"};
    for (int i = 0; i < 3; ++i) {
        auto *b = new QRadioButton(QString::fromLatin1(names[i]), this);
        b->setObjectName(ControlName(1070 + i));
        // A stored value outside 1 to 3 leaves no colour checked.
        b->setChecked(s_.SingleColour == i + 1);
        buttons_[1070 + i] = b;
        grid->addWidget(b, i, 0, 1, 2);
    }
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(ControlName(1));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(ControlName(2));
    grid->addWidget(ok, 3, 0);
    grid->addWidget(cancel, 3, 1);
    connect(ok, &QAbstractButton::clicked, this, [this] { acceptColour(); });
    connect(cancel, &QAbstractButton::clicked, this, [this] { done(2); });
}

void SingleColourDialog::acceptColour() {
    // With no colour checked, the setting keeps its value and the dialog still closes as
    // confirmed.
    for (int i = 0; i < 3; ++i)
        if (buttons_[1070 + i]->isChecked())
            s_.SingleColour = static_cast<uint16_t>(i + 1);
    done(1);
}

// ---- dialog 142 ----------------------------------------------------------------------------------------------

ThresholdInputDialog::ThresholdInputDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("d142"));
    setWindowTitle(QStringLiteral("Input data"));
    auto *grid = new QGridLayout(this);
    grid->addWidget(Label(QStringLiteral("c1075"), QStringLiteral("Polo Filter ( Range 50-600 )"), this), 0, 0);
    // Each opening starts from 450 and 8 again, as thresholdInput builds a new dialog and nothing
    // carries the last entries over.
    filter_edit_ = new QLineEdit(QStringLiteral("450"), this);
    filter_edit_->setObjectName(ControlName(1073));
    grid->addWidget(filter_edit_, 0, 1);
    grid->addWidget(Label(QStringLiteral("c1076"), QStringLiteral("Threshold DVK 3 ( Range 0-15 )"), this), 1, 0);
    threshold_edit_ = new QLineEdit(QStringLiteral("8"), this);
    threshold_edit_->setObjectName(ControlName(1074));
    grid->addWidget(threshold_edit_, 1, 1);
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(ControlName(1));
    grid->addWidget(ok, 2, 0, 1, 2);
    // OK is the only button; closing the window otherwise gives a code other than 1, which
    // thresholdInput reports as -1.
    connect(ok, &QAbstractButton::clicked, this, [this] { acceptValues(); });
}

void ThresholdInputDialog::acceptValues() {
    // The ranges of the labels are the operator's guide only.
    filter_ = ReadSignedText(filter_edit_->text());
    threshold_ = static_cast<int16_t>(ReadSignedText(threshold_edit_->text()));
    // Both fields must be stored before this, since thresholdInput reads them as soon as exec
    // returns 1.
    done(1);
}

}  // namespace qxw31

/*
 * Runs the demo's settings dialogs: a large one for document handling and small ones for read
 * windows, endorsement text, signature key, cut window and an image value. The large dialog keeps
 * its controls under numeric ids in controls_, fills them from DemoSettings in open() and sends
 * clicks to command(), which holds the rules between controls. The controls carry the pending
 * choices until acceptSettings() copies them back, though some clicks and the sub-dialogs write to
 * the shared settings at once. Controls must exist before they are laid out, and be laid out
 * before their first states and the stored settings are applied.
 */
#include "DocHandleDialog.h"

#include "DemoOperator.h"
#include "QxWin.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace qxw31 {

namespace {

// A check box whose click changes nothing by itself: the dialog's rules
// decide its state, as with the unit's own (non-automatic) check boxes.
class RuleCheck : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    // Qt calls this on a click before it emits clicked. Since nothing toggles here, command() sees
    // the state from before the click and must set the new one itself through check().
    void nextCheckState() override {}
};

// Object names follow the id, so 1152 becomes "c1152". Ids are unique within one dialog only: 1013
// is an edit in dialog 305 and the corner label in dialog 144.
QString Id(int id) { return QStringLiteral("c%1").arg(id); }

// Two decimals are kept even for whole values, so 1.5 becomes "1.50" and 2 becomes "2.00".
QString Fixed2(double v) { return QString::asprintf("%.2f", v); }

// OK (1) and Cancel (2) on a row of the grid; Cancel ends with 0.
void OkCancel(QDialog *d, QGridLayout *grid, int row, const std::function<void()> &onOk) {
    auto *ok = new QPushButton(QStringLiteral("OK"), d);
    ok->setObjectName(Id(1));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), d);
    cancel->setObjectName(Id(2));
    grid->addWidget(ok, row, 0);
    grid->addWidget(cancel, row, 1);
    // The handler has to end the dialog itself with done(). If it returns without that, the dialog
    // stays open, which is how SignatureKeyDialog refuses a key that is too long.
    QObject::connect(ok, &QAbstractButton::clicked, d, onOk);
    QObject::connect(cancel, &QAbstractButton::clicked, d, [d] { d->done(0); });
}

// The scan-mode radio buttons and their codes.
struct ScanModeButton {
    // The id names the radio button, and the code is the value kept in DemoSettings::ScanMode.
    int id, code, dpi;
};
// The order matters twice: build() takes the caption at the same index of kScanModeTexts, and
// layOut() fills its columns with eight entries each. Entry 7, for example, ties id 1216 and code
// 10 to "Color scale at 100 dpi".
constexpr ScanModeButton kScanModes[] = {
    {1164, 1, 200},  {1018, 2, 100},  {1019, 3, 200},  {1023, 20, 300}, {1016, 4, 100},  {1017, 5, 200},
    {1024, 21, 300}, {1216, 10, 100}, {1103, 11, 200}, {1104, 22, 300}, {1026, 40, 100}, {1027, 41, 200},
    {1028, 42, 300}, {1029, 44, 100}, {1030, 45, 200}, {1032, 46, 300},
};
// Must have as many entries as kScanModes and in the same order, because the loop that reads it is
// bounded by the size of kScanModes alone.
constexpr const char *kScanModeTexts[] = {
    "Image B/W - Bitmap",         "16 gray scale at 100 dpi",   "16 gray scale at 200 dpi",
    "16 gray scale at 300 dpi",   "256 gray scale at 100 dpi",  "256 gray scale at 200 dpi",
    "256 gray scale at 300 dpi",  "Color scale at 100 dpi",     "Color scale at 200 dpi",
    "Color scale at 300 dpi",     "256 gray and UV at 100 dpi", "256 gray and UV at 200 dpi",
    "256 gray and UV at 300 dpi", "Color and UV at 100 dpi",    "Color and UV at 200 dpi",
    "Color and UV at 300 dpi",
};

// These are check boxes without a button group, so their being mutually exclusive rests on the
// loop in command(). All of them may be off.
constexpr int kMicrBoxes[] = {1035, 1045, 1049};
// At most one of these stays checked: imageFormat() clears the whole list before it checks the
// clicked one.
constexpr int kFormats[] = {1138, 1139, 1140, 1141};
struct TiffButton {
    int id, format;
};
// The second number is the FileFormat value stored for the radio button; 3 is the plain type that
// imageFormat() falls back to.
constexpr TiffButton kTiffTypes[] = {{1143, 3}, {1144, 25}, {1145, 27}, {1146, 28}, {1147, 29}};
// Indexed by InkStopMode, 0 to 2. A click on box 1175 steps through the captions, so the caption
// is what shows the mode.
constexpr const char *kInkTexts[] = {"Ink Detector No Stop Douments", "Stop ON Doc. WITHOUT Ink Detector",
                                     "Stop ON Doc. WITH Ink Detector"};
// The captions of box 1170 are also its state: command() and acceptSettings() compare the text
// with these constants. They must stay different from each other, and a caption must be set from
// them and not from a literal.
const QString kSorted = QStringLiteral("Doc. Sorted");
const QString kEjected = QStringLiteral("Doc. Ejected");
const QString kRetained = QStringLiteral("Doc. Retained");

// The OCR fonts of the read-type edit, by codeline letter.
QString OcrFontName(char letter) {
    // The letters are those of OcrCodelineType[0]. An unknown letter gives an empty string, which
    // showOcrWindow() takes as a sign to leave the edit as it is.
    switch (letter) {
    case 'A': return QStringLiteral("OCRA");
    case 'B': return QStringLiteral("OCRB");
    case 'C': return QStringLiteral("OCRB AlphaNuMeric");
    case 'D': return QStringLiteral("OCRB Portugal");
    case 'E': return QStringLiteral("E13B Optical");
    case 'F': return QStringLiteral("OCRB Italy");
    case 'H': return QStringLiteral("CMC7 Optical");
    case 'M': return QStringLiteral("Micro Holes");
    case 'X': return QStringLiteral("E13B Opt X Switch");
    default: return QString();
    }
}

}  // namespace

// The whole trimmed text must be a number: "12" gives 12, while "12a", "-5", "+7", an empty text
// and a value too large for unsigned all give 0. Qt would accept the plus sign, hence the separate
// test. A caller can't tell a typed 0 from a refused text.
unsigned ReadUnsignedText(const QString &text) {
    const QString t = text.trimmed();
    bool ok = false;
    const uint v = t.toUInt(&ok);
    return ok && !t.startsWith(QLatin1Char('+')) ? v : 0;
}

// Same strictness as ReadUnsignedText(), but a minus sign is accepted: "-5" gives -5, while "+5",
// "5x" and an overflowing number give 0. Callers narrow the result to 16 bits themselves.
int ReadSignedText(const QString &text) {
    const QString t = text.trimmed();
    bool ok = false;
    const int v = t.toInt(&ok);
    return ok && !t.startsWith(QLatin1Char('+')) ? v : 0;
}

// Unlike the whole-number readers this one takes the leading number and ignores the rest: "1.5abc"
// gives 1.5, and a text without a number gives 0. The text is cut first, so with maxChars 5
// "123.456" is read as 123.4.
double ReadDecimalText(const QString &text, int maxChars) {
    const std::string s = text.left(maxChars).toStdString();
    return std::strtod(s.c_str(), nullptr);
}

// ---- dialog 305 ----------------------------------------------------------------------------------------------

DocHandleDialog::DocHandleDialog(DemoSettings &s, const uint8_t *unitConfig, DemoOperator &op, QString lastCodeline,
                                 QWidget *parent)
    : QDialog(parent), s_(s), op_(op), lastCodeline_(std::move(lastCodeline)) {
    // Copies as many bytes as cfg_ holds, so the caller's buffer must be at least that long. It
    // isn't needed once the constructor has returned.
    std::memcpy(cfg_, unitConfig, sizeof cfg_);
    setObjectName(QStringLiteral("d305"));
    setWindowTitle(QStringLiteral("Document Handle"));
    // open() reaches the controls by id and uses them without a null test, so build() has to come
    // first.
    build();
    open();
    opening_ = false;
}

// Gives null for an id that build() didn't make. enable(), showControl() and isOn() use the result
// without a test, so a new id in the rules also needs a control in build().
QWidget *DocHandleDialog::control(int id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}
// Null for labels, edits and the combo box as well as for unknown ids, because of the cast.
QAbstractButton *DocHandleDialog::button(int id) const { return qobject_cast<QAbstractButton *>(control(id)); }
// An id that is unknown or not a button counts as unchecked.
bool DocHandleDialog::isChecked(int id) const {
    const QAbstractButton *b = button(id);
    return b && b->isChecked();
}
// Qt reports a control inside a disabled parent as disabled too. The answer is the rules' own
// state only as long as the frames around the controls stay enabled.
bool DocHandleDialog::isOn(int id) const { return control(id)->isEnabled(); }

// Sets the state without emitting clicked, so command() does not run and no rule follows from it.
// A caller that wants the consequences must apply them itself or call command().
void DocHandleDialog::check(int id, bool on) {
    QAbstractButton *b = button(id);
    const auto g = groups_.find(id);
    if (!on && g != groups_.end() && b->isChecked()) {
        // An exclusive group does not let its checked button go by itself.
        g->second->setExclusive(false);
        // With the group not exclusive for a moment the button can be cleared, which leaves the
        // whole group with nothing checked.
        b->setChecked(false);
        g->second->setExclusive(true);
        return;
    }
    // For a radio button in a group, Qt clears the button that was checked before; a check box
    // changes alone.
    b->setChecked(on);
}
void DocHandleDialog::enable(int id, bool on) { control(id)->setEnabled(on); }
void DocHandleDialog::showControl(int id, bool on) {
    control(id)->setVisible(on);
    // Only the captions that layOut() passed to own() have an entry here. For those the whole
    // frame goes with the caption; for other ids the control alone is shown or hidden.
    const auto frame = groupFrames_.find(id);
    if (frame != groupFrames_.end())
        frame->second->setVisible(on);
}

// Edits, buttons and labels have a text here. The combo box 1291 gives an empty string and has to
// be read by its index.
QString DocHandleDialog::text(int id) const {
    QWidget *w = control(id);
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text();
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    return QString();
}

// On a line edit this emits textChanged, so setting 1021 or 1040 runs qualityEdited() or
// countEdited() before the call returns. The combo box is ignored.
void DocHandleDialog::setText(int id, const QString &t) {
    QWidget *w = control(id);
    if (auto *e = qobject_cast<QLineEdit *>(w))
        e->setText(t);
    else if (auto *b = qobject_cast<QAbstractButton *>(w))
        b->setText(t);
    else if (auto *l = qobject_cast<QLabel *>(w))
        l->setText(t);
}

void DocHandleDialog::build() {
    // Every control is made first, under its id; the groups below only
    // place them, so the rules never depend on where a control sits.
    auto place = [&](int id, QWidget *w) {
        // The one place where a control gets its object name and its entry in controls_. A control
        // made without it can't be reached by the rules.
        w->setObjectName(Id(id));
        controls_[id] = w;
        return w;
    };
    auto checkBox = [&](int id, const char *t) {
        auto *b = new RuleCheck(QString::fromLatin1(t), this);
        place(id, b);
        // The id is captured by value, since the lambda outlives this call. Box and push button
        // clicks meet again in command(), told apart by the id alone.
        connect(b, &QAbstractButton::clicked, this, [this, id] { command(id); });
    };
    auto radios = [&](std::initializer_list<std::pair<int, const char *>> list) {
        auto *g = new QButtonGroup(this);
        for (const auto &[id, t] : list) {
            auto *b = new QRadioButton(QString::fromLatin1(t), this);
            place(id, b);
            g->addButton(b);
            // Remembered for check(), which has to release the exclusive group before it can clear
            // a radio button.
            groups_[id] = g;
            connect(b, &QAbstractButton::clicked, this, [this, id] { command(id); });
        }
    };
    auto push = [&](int id, const char *t) {
        auto *b = new QPushButton(QString::fromLatin1(t), this);
        // Keeps a focused push button from taking over the Enter key. OK is made the default
        // button further down.
        b->setAutoDefault(false);
        place(id, b);
        connect(b, &QAbstractButton::clicked, this, [this, id] { command(id); });
    };
    auto edit = [&](int id) { place(id, new QLineEdit(this)); };
    auto label = [&](int id, const char *t) { place(id, new QLabel(QString::fromLatin1(t), this)); };

    checkBox(1007, "Image Signature :");
    push(1152, "Set SignatureKey");
    checkBox(1061, "Wait Timeout");
    edit(1013);
    edit(1012);
    checkBox(1006, "Front Stamp");
    checkBox(1054, "Beep on error");
    label(1229, "Set Print String");
    push(1210, "&Endorsement");
    checkBox(1228, "High");
    checkBox(1095, "Bold");
    checkBox(1120, "Print");
    checkBox(1123, "Print 15");
    checkBox(1233, "No Print");
    push(1214, "&Digital String");
    checkBox(1035, "MICR");
    checkBox(1045, "E13B Sw. MICR + OCR");
    checkBox(1049, "CMC7 Sw. MICR + OCR");
    checkBox(1038, "Barcode Sw.");
    push(1161, "Set");
    push(1205, "View");
    checkBox(1036, "PDF417 Sw.");
    push(1166, "Set");
    push(1213, "View");
    checkBox(1037, "OCR Sw.");
    push(1163, "Set");
    push(1206, "View");
    checkBox(1046, "DataMatrix Sw.");
    checkBox(1097, "QRCode Sw.");
    push(1153, "Set");
    push(1202, "View");
    label(1055, "Optical Windows");
    label(1075, "X");
    label(1076, "Y");
    // The four ids must stay consecutive in the order X, Y, width, height, because the show
    // functions address them as 401 + i.
    for (int id = 401; id <= 404; ++id)
        edit(id);
    label(1209, "Read type :");
    edit(1174);
    label(1208, "Unit :");
    edit(1207);
    checkBox(1086, "Save on File");
    checkBox(1087, "Reset File");
    checkBox(1138, "JPEG");
    checkBox(1139, "BMP");
    checkBox(1140, "TIFF");
    checkBox(1141, "PNG");
    label(1053, "JPEG Quality\n(range 2 to 255)");
    edit(1021);
    label(1142, "TIFF Type");
    radios({{1143, "TIFF "}, {1144, "CCITT"}, {1145, "CCITT Gr3 D1"}, {1146, "CCITT Gr3 D2"}, {1147, "CCITT Gr4"}});
    {
        // Built here and not through radios() because ids and captions come from two tables. The
        // result is the same: one exclusive group, with an entry in groups_ for each button.
        auto *g = new QButtonGroup(this);
        for (size_t i = 0; i < std::size(kScanModes); ++i) {
            const int id = kScanModes[i].id;
            auto *b = new QRadioButton(QString::fromLatin1(kScanModeTexts[i]), this);
            place(id, b);
            g->addButton(b);
            groups_[id] = g;
            connect(b, &QAbstractButton::clicked, this, [this, id] { command(id); });
        }
    }
    label(1249, "PWM UV % value");
    edit(1240);
    checkBox(1171, "High &Contrast");
    // Left empty for now; open() adds the entries, and only on a unit with UV.
    place(1291, new QComboBox(this));
    checkBox(1175, "Ink Detector No Stop Documents");
    label(1222, "Double Leafing");
    label(1242, "Doc. Length Min");
    label(1244, "Doc. Length Max");
    edit(1241);
    edit(1245);
    edit(1243);
    checkBox(1220, "Disable");
    checkBox(1109, "Warning");
    checkBox(1149, "Scan &Card");
    checkBox(1172, "Long Doc.");
    checkBox(1173, "Short Doc.");
    edit(1040);
    radios({{1050, "All Document"}, {1051, "Num."}, {1057, "One by One"}});
    checkBox(1170, "Doc. Sorted");
    checkBox(1020, "Clear Image");
    checkBox(1022, "Align Image");
    radios({{1041, "All"}, {1042, "Front"}, {1043, "Back"}, {1044, "None"}});
    checkBox(1056, "Do Check");
    label(1059, "Codeline base :");
    edit(1052);
    push(1060, "Insert Last Codeline");
    push(1, "OK");
    push(2, "Cancel");
    qobject_cast<QPushButton *>(control(1))->setDefault(true);
    // Has to follow the last place() call, since it looks the controls up by id. It also has to
    // precede the showControl() calls below, which hide the frame of 1249 through groupFrames_.
    layOut();

    // The template's states: what the opening enables or shows starts off.
    for (int id : {1152, 1229, 1210, 1228, 1095, 1120, 1123, 1233, 1214, 1161, 1205, 1166, 1213, 1163, 1206, 1153,
                   1202, 1055, 1075, 1076, 401, 402, 403, 404, 1174, 1207, 1208, 1209, 1087, 1021, 1053, 1142, 1222,
                   1242, 1244, 1241, 1245, 1243, 1220, 1109, 1149, 1040, 1057, 1022})
        enable(id, false);
    // These wait for the TIFF box: open() or imageFormat() enables them together with their
    // caption.
    for (const TiffButton &t : kTiffTypes)
        enable(t.id, false);
    for (const ScanModeButton &m : kScanModes)
        enable(m.id, false);
    // enableScanModes() shows the UV controls again on a UV unit. The hidden edits still count:
    // open() puts 6 into 1013, and acceptSettings() reads it back into DocWaitSeconds.
    for (int id : {1013, 1012, 1228, 1249, 1240, 1171, 1291})
        showControl(id, false);

    // Connected before open() runs, so stored values pass through the same checks as typed ones.
    connect(qobject_cast<QLineEdit *>(control(1021)), &QLineEdit::textChanged, this, [this] { qualityEdited(); });
    connect(qobject_cast<QLineEdit *>(control(1040)), &QLineEdit::textChanged, this, [this] { countEdited(); });
}

// The dialog in labelled groups, each caption beside or above what it
// names.  A group the rules enable or retitle (1229, 1055, 1142, 1222,
// 1249) has its own caption control as its title line; a framed group is
// never disabled as a whole, since Qt would disable what lies inside it
// while the rules treat each control on its own.
void DocHandleDialog::layOut() {
    std::vector<QGridLayout *> grids;
    // Adding the title and later the controls to the frame's grid makes them children of that
    // frame. The title spans all columns of row 0, so the rows below decide how many columns there
    // are.
    auto group = [&](QWidget *title) {
        auto *frame = new QFrame(this);
        frame->setFrameShape(QFrame::StyledPanel);
        auto *grid = new QGridLayout(frame);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        grid->addWidget(title, 0, 0, 1, -1);
        grids.push_back(grid);
        return std::make_pair(frame, grid);
    };
    auto titled = [&](const char *t) { return group(new QLabel(QString::fromLatin1(t), this)); };
    // A group of the rules' own: it is shown and hidden with its caption.
    auto own = [&](int id) {
        // The caption becomes the title of the frame, and the entry in groupFrames_ lets
        // showControl() hide both together.
        auto made = group(control(id));
        groupFrames_[id] = made.first;
        return made;
    };
    // Controls in a row of the grid, from column 0.
    auto row = [&](QGridLayout *grid, std::initializer_list<int> ids) {
        // Row 0 already holds the title, so the first call gets row 1 and each later call the row
        // after the last one used.
        const int r = grid->rowCount();
        int column = 0;
        for (int id : ids)
            grid->addWidget(control(id), r, column++);
    };

    auto [options, optionsGrid] = titled("Document");
    row(optionsGrid, {1006, 1054});
    row(optionsGrid, {1061, 1149});
    row(optionsGrid, {1172, 1173});
    row(optionsGrid, {1170});
    row(optionsGrid, {1175});
    row(optionsGrid, {1013, 1012});

    auto [print, printGrid] = own(1229);
    row(printGrid, {1120, 1123, 1095, 1228});
    row(printGrid, {1233, 1214, 1210});

    auto [codeline, codelineGrid] = titled("Codeline");
    row(codelineGrid, {1035, 1045, 1049});
    row(codelineGrid, {1038, 1161, 1205});
    row(codelineGrid, {1036, 1166, 1213});
    row(codelineGrid, {1037, 1163, 1206});
    row(codelineGrid, {1046, 1153, 1202});
    row(codelineGrid, {1097});

    // X beside the window's X and width, Y beside its Y and height.
    auto [window, windowGrid] = own(1055);
    row(windowGrid, {1075, 401, 403});
    row(windowGrid, {1076, 402, 404});
    row(windowGrid, {1209});
    // Uses the row that the call above has just made for 1209, so it must come directly after it.
    // The edit spans two columns beside its caption.
    windowGrid->addWidget(control(1174), windowGrid->rowCount() - 1, 1, 1, 2);
    row(windowGrid, {1208, 1207});
    control(401)->setToolTip(QStringLiteral("X"));
    control(402)->setToolTip(QStringLiteral("Y"));
    control(403)->setToolTip(QStringLiteral("Width"));
    control(404)->setToolTip(QStringLiteral("Height"));

    auto [scan, scanGrid] = titled("Scan mode");
    // Eight buttons to a column below the title: entry 10 goes to row 1 + 10 % 8 = 3, column 10 /
    // 8 = 1.
    for (size_t i = 0; i < std::size(kScanModes); ++i)
        scanGrid->addWidget(control(kScanModes[i].id), 1 + int(i) % 8, int(i) / 8);

    auto [uvPwm, uvGrid] = own(1249);
    row(uvGrid, {1240, 1171, 1291});

    auto [sides, sidesGrid] = titled("Images");
    row(sidesGrid, {1041, 1042, 1043, 1044});
    row(sidesGrid, {1020, 1022});
    row(sidesGrid, {1007, 1152});

    auto [files, filesGrid] = titled("Image files");
    row(filesGrid, {1138, 1139, 1140, 1141});
    row(filesGrid, {1053, 1021});

    auto [tiff, tiffGrid] = own(1142);
    row(tiffGrid, {1143, 1144, 1145});
    row(tiffGrid, {1146, 1147});

    auto [check, checkGrid] = titled("Codeline file and check");
    row(checkGrid, {1086, 1087});
    row(checkGrid, {1056, 1060});
    row(checkGrid, {1059, 1052});

    auto [leafing, leafingGrid] = own(1222);
    row(leafingGrid, {1241, 1220, 1109});
    row(leafingGrid, {1242, 1245});
    row(leafingGrid, {1244, 1243});

    auto [count, countGrid] = titled("Documents to run");
    row(countGrid, {1050, 1057});
    row(countGrid, {1051, 1040});

    // Each group's rows from its top, the spare height below them.
    for (QGridLayout *grid : grids)
        grid->setRowStretch(grid->rowCount(), 1);

    auto *top = new QGridLayout(this);
    auto column = [&](int c, std::initializer_list<QFrame *> frames) {
        int r = 0;
        for (QFrame *f : frames)
            top->addWidget(f, r++, c);
        // With four frames in a column they take rows 0 to 3, and the stretch falls on row 4. The
        // OK and Cancel buttons sit in row 5, so a fifth frame in a column would need that row
        // number raised.
        top->setRowStretch(r, 1);
    };
    column(0, {options, print, codeline, window});
    column(1, {scan, uvPwm, sides, count});
    column(2, {files, tiff, check, leafing});
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(control(1));
    buttons->addWidget(control(2));
    top->addLayout(buttons, 5, 0, 1, 3);
}

// Brings the controls in line with the settings and the unit's options. Later blocks build on
// earlier ones, card mode above all, so their order matters. Settings that the unit has no
// hardware for are reset in s_ right here and not on OK.
void DocHandleDialog::open() {
    // Each option is one bit of the configuration: a first byte of 0x0C, for example, means
    // double-leafing control and printer but no card scanning.
    const bool card = cfg_[0] & 0x02, leafing = cfg_[0] & 0x04, printer = cfg_[0] & 0x08;
    const bool uv = cfg_[2] & 0x01, colour = cfg_[2] & 0x02, ink = cfg_[2] & 0x04;

    check(1007, s_.SignImages != 0);
    enable(1152, s_.SignImages != 0);
    check(1061, s_.WaitTimeout == 'W');
    setText(1013, QStringLiteral("6"));
    check(1006, s_.Stamp == 1);
    check(1054, s_.Beep == 1);

    if (printer) {
        for (int id : {1229, 1210, 1228, 1095, 1120, 1123})
            enable(id, true);
        check(1120, s_.FrontPrintMode == 1);
        check(1123, s_.FrontPrintMode == 65);
    } else {
        // Cleared before the lines below read it, so that mode 2 can't check box 1233 on a unit
        // without a printer.
        s_.FrontPrintMode = 0;
    }
    check(1095, s_.FrontPrintBold != 0);
    check(1228, s_.FrontPrintHigh != 0);
    check(1233, s_.FrontPrintMode == 2);
    // Sides 1 to 3 check the box whatever the print mode said above. Other values change the
    // caption and leave the check as it was.
    switch (s_.DigitalSide) {
    case 1: setText(1233, QStringLiteral("Print Rear")); check(1233, true); break;
    case 2: setText(1233, QStringLiteral("Print Front")); check(1233, true); break;
    case 3: setText(1233, QStringLiteral("Pr. Front/Rear")); check(1233, true); break;
    default: setText(1233, QStringLiteral("Print")); break;
    }

    // Bit 0x01 says that a magnetic codeline is read, and MicrCodelineType says which of the three
    // boxes stands for it. A type other than 1, 15 or 16 leaves all three unchecked.
    if (s_.ReadOptions & 0x01) {
        check(1035, s_.MicrCodelineType == 1);
        check(1045, s_.MicrCodelineType == 15);
        check(1049, s_.MicrCodelineType == 16);
    }
    if (s_.ReadOptions & 0x04) {
        check(1038, true);
        enable(1161, true);
        enable(1205, true);
        // If the OCR bit is set too, its infoGroup() call comes later and its caption is the one
        // that stays.
        infoGroup(0, true);
    }
    if (s_.ReadOptions & 0x08) {
        check(1036, true);
        enable(1166, true);
        enable(1213, true);
    }
    if (s_.ReadOptions & 0x02) {
        check(1037, true);
        enable(1163, true);
        enable(1206, true);
        infoGroup(1, true);
    }
    check(1046, s_.ReadOptions & 0x10);
    check(1097, s_.ReadOptions & 0x20);
    // 0x30 is 0x10 and 0x20 together: DataMatrix and QRCode share one Set and one View button.
    if (s_.ReadOptions & 0x30) {
        enable(1153, true);
        enable(1202, true);
    }

    if (s_.SaveCodelineFile) {
        check(1086, true);
        enable(1087, true);
        check(1087, s_.NewCodelineFile != 0);
    }

    // The value 6 goes with a chosen file format; acceptSettings() stores 5 when no format box is
    // checked. In that case the stored FileFormat is not shown.
    if (s_.SaveImage == 6) {
        switch (s_.FileFormat) {
        case 10:
            check(1138, true);
            enable(1021, true);
            enable(1053, true);
            setText(1021, QString::number(s_.JpegQuality));
            break;
        case 11: check(1139, true); break;
        case 3: case 25: case 27: case 28: case 29:
            check(1140, true);
            enable(1142, true);
            // All five type buttons become available, but only the one that matches the stored
            // format is checked: format 27, for instance, checks 1145.
            for (const TiffButton &t : kTiffTypes) {
                enable(t.id, true);
                if (t.format == s_.FileFormat)
                    check(t.id, true);
            }
            break;
        case 75:
            check(1141, true);
            enable(1021, true);
            // Edit 1021 serves both JPEG and PNG, so its caption has to change with the format.
            setText(1053, QStringLiteral("PNG Quality\n(range 0 to 9)"));
            enable(1053, true);
            setText(1021, QString::number(s_.PngQuality));
            break;
        default: break;
        }
    }

    enableScanModes(true);
    // A stored code that the table doesn't know leaves this at 0. Then no radio button is checked,
    // and acceptSettings() keeps the stored ScanMode.
    int chosen = 0;
    for (const ScanModeButton &m : kScanModes)
        if (m.code == s_.ScanMode)
            chosen = m.id;
    if (!colour && (s_.ScanMode == 10 || s_.ScanMode == 11 || s_.ScanMode == 22))
        chosen = 1016;
    // Without UV the grey mode of the same resolution is offered instead: mode 41 at 200 dpi
    // becomes button 1017. The setting itself changes only on OK.
    if (!uv) {
        if (s_.ScanMode == 40 || s_.ScanMode == 44) chosen = 1016;
        if (s_.ScanMode == 41 || s_.ScanMode == 45) chosen = 1017;
        if (s_.ScanMode == 42 || s_.ScanMode == 46) chosen = 1024;
    }
    if (chosen) {
        check(chosen, true);
        // A UV mode opens with the rule of the grey mode of its resolution,
        // so that a UV unit at 300 dpi keeps PDF417 on offer.
        int rule = chosen;
        if (s_.ScanMode == 40 || s_.ScanMode == 44) rule = 1016;
        if (s_.ScanMode == 41 || s_.ScanMode == 45) rule = 1017;
        if (s_.ScanMode == 42 || s_.ScanMode == 46) rule = 1024;
        applyResolutionRule(rule);
    }
    // Comes after the ReadOptions block, which may have enabled these two buttons.
    if (s_.ScanMode == 1) {
        enable(1163, false);
        enable(1206, false);
    }

    // The index is checked, so a stored mode above 2 shows the first caption. The box is on
    // whenever the unit has the detector.
    if (ink) {
        setText(1175, QString::fromLatin1(kInkTexts[s_.InkStopMode < 3 ? s_.InkStopMode : 0]));
        check(1175, true);
    } else {
        s_.InkStopMode = 0;
    }

    if (leafing)
        for (int id : {1222, 1242, 1244, 1241, 1245, 1243, 1220, 1109})
            enable(id, true);
    // Filled in on units without the option as well, because acceptSettings() reads these edits on
    // any unit and an empty one would be stored as 0.
    setText(1241, QString::number(s_.DoubleLeafingValue));
    setText(1245, QString::number(s_.DocLengthMin));
    setText(1243, QString::number(s_.DocLengthMax));
    // Only 7 and 0 have a box. Any other mode shows both unchecked and is stored back as 1.
    check(1220, s_.DoubleLeafingMode == 7);
    check(1109, s_.DoubleLeafingMode == 0);

    if (uv) {
        setText(1240, QString::number(s_.UvPwmPercent));
        check(1171, s_.UvHighContrast != 0);
        auto *list = qobject_cast<QComboBox *>(control(1291));
        list->addItems({QStringLiteral("Merged"), QStringLiteral("BW"), QStringLiteral("BW Reverse")});
        // An index of -1 selects nothing, and acceptSettings() then leaves UvProcessing as it was.
        list->setCurrentIndex(s_.UvProcessing < 3 ? s_.UvProcessing : -1);
    }

    if (card) {
        enable(1149, true);
        // The box is still unchecked here, so command() switches card mode on with its full rules.
        // These clear the MICR, print and stamp boxes, which is why this comes after the blocks
        // that set them.
        if (s_.ScanDocType == 1)
            command(1149);
        else
            check(1149, false);
    }
    check(1172, s_.ScanDocType == 3);
    check(1173, s_.ScanDocType == 2);

    // The signal runs countEdited() at once, so a stored 0 appears as "1". That does no harm to
    // the setting: with 0, "All Document" gets selected below and 0 is stored again.
    setText(1040, QString::number(s_.NumDocument));
    // Tested before the count, because acceptSettings() stores a document number for "One by One"
    // too, and the number alone would look like the "Num." choice.
    if (s_.StatusAfterDocument) {
        enable(1057, true);
        check(1057, true);
    } else if (s_.NumDocument == 0) {
        check(1050, true);
    } else {
        check(1051, true);
        enable(1040, true);
    }

    // The box stays checked; the choice is in its caption. Sorter 5 and 0 have captions of their
    // own, while any other value shows as sorted and is stored back as 1.
    check(1170, true);
    setText(1170, s_.Sorter == 5 ? kEjected : s_.Sorter == 0 ? kRetained : kSorted);

    // One setting for two boxes: 0 is neither, 1 is clearing alone, 2 is clearing with alignment.
    // Alignment is therefore available only while clearing is on.
    if (s_.ClearBlack == 1 || s_.ClearBlack == 2) {
        check(1020, true);
        enable(1022, true);
        check(1022, s_.ClearBlack == 2);
    }

    switch (s_.Side) {
    case 'X': check(1041, true); break;
    case 'F': check(1042, true); break;
    case 'B': check(1043, true); break;
    case 'N': check(1044, true); break;
    default: break;
    }

    check(1056, s_.CheckCodeline != 0);
    // Read up to the NUL, so the field must be terminated. acceptSettings() takes care of that by
    // zeroing it before the copy.
    if (s_.CodelineBase[0])
        setText(1052, QString::fromLatin1(s_.CodelineBase));
}

// Bitmap and grey modes depend on the argument alone; colour modes also need the colour option, UV
// modes the UV option, and the combined modes both.
void DocHandleDialog::enableScanModes(bool on) {
    const bool uv = cfg_[2] & 0x01, colour = cfg_[2] & 0x02;
    if (!on)
        for (const ScanModeButton &m : kScanModes)
            check(m.id, false);
    for (int id : {1164, 1018, 1019, 1023, 1016, 1017, 1024})
        enable(id, on);
    for (int id : {1216, 1103, 1104})
        enable(id, on && colour);
    for (int id : {1026, 1027, 1028})
        enable(id, on && uv);
    for (int id : {1029, 1030, 1032})
        enable(id, on && uv && colour);
    // Does not depend on the argument: on a UV unit the UV controls appear with the first call,
    // which open() makes.
    if (uv)
        for (int id : {1249, 1240, 1171, 1291})
            showControl(id, true);
}

// Adjusts the software reads to the chosen scan mode. Ids that are not scan modes fall through
// without effect. It takes the button's id and not the ScanMode code.
void DocHandleDialog::applyResolutionRule(int id) {
    switch (id) {
    case 1016: case 1018: case 1026: case 1029: case 1216:
        // The 100 dpi modes: barcode and PDF417 are cleared and taken away with their Set and View
        // buttons, and OCR stays on offer. The push buttons in the list aren't checkable, so
        // check() does nothing to them.
        for (int b : {1036, 1166, 1213, 1038, 1161, 1205}) {
            check(b, false);
            enable(b, false);
        }
        enable(1037, true);
        break;
    case 1017: case 1019: case 1023: case 1024: case 1164:
        // Only makes the boxes available. What was cleared by a 100 dpi mode stays unchecked, and
        // the Set and View buttons return when the operator checks a box again.
        for (int b : {1036, 1038, 1037})
            enable(b, true);
        break;
    case 1027: case 1028: case 1030: case 1032: case 1103: case 1104:
        // Colour and UV modes from 200 dpi up lose PDF417 only; the barcode and OCR boxes are left
        // as they stand.
        for (int b : {1036, 1166, 1213}) {
            check(b, false);
            enable(b, false);
        }
        break;
    default: break;
    }
}

// Prepares the shared window area for one kind of read: 0 is barcode, 1 is OCR, and 2 is passed
// for the 2D codes. It sets caption and availability only; the numbers come from the show
// functions.
void DocHandleDialog::infoGroup(int which, bool on) {
    setText(1055, which == 0 ? QStringLiteral("Barcode Decode Information") : QStringLiteral("OCR Decode Information"));
    for (int id : {1055, 1075, 1076, 401, 402, 403, 404})
        enable(id, on);
    if (which == 0) {
        enable(1174, true);
        enable(1209, true);
        enable(1207, false);
        enable(1208, false);
    } else if (which == 1) {
        // For OCR the read type and the unit follow the argument. With 2 neither branch runs, so
        // these four controls keep their state.
        for (int id : {1174, 1207, 1208, 1209})
            enable(id, on);
    }
}

void DocHandleDialog::showBarcodeWindow() {
    const float *w = s_.BarcodeWindow;
    const bool mm = s_.BarcodeUnit == 0;
    setText(1207, mm ? QStringLiteral("MM") : QStringLiteral("INCH"));
    // Millimetres are cut to whole numbers, so 25.9 shows as "25", while inches keep two decimals.
    // The height is left out of the loop because it has two decimals in both units.
    for (int i = 0; i < 3; ++i)
        setText(401 + i, mm ? QString::number(static_cast<int>(w[i])) : Fixed2(w[i]));
    setText(404, Fixed2(w[3]));
    // BarcodeType is a character, not a number. Another value leaves the text of the previous read
    // in the edit.
    switch (s_.BarcodeType) {
    case '2': setText(1174, QStringLiteral("Barcode 2 of 5")); break;
    case '3': setText(1174, QStringLiteral("Barcode CODE39")); break;
    case '4': setText(1174, QStringLiteral("Barcode CODE128")); break;
    default: break;
    }
}

// Shows the OCR window in the same shared edits and by the same rounding as the barcode window, so
// whichever show function ran last decides what is seen.
void DocHandleDialog::showOcrWindow() {
    const float *w = s_.OcrWindow;
    const bool mm = s_.OcrUnit == 0;
    setText(1207, mm ? QStringLiteral("MM") : QStringLiteral("INCH"));
    for (int i = 0; i < 3; ++i)
        setText(401 + i, mm ? QString::number(static_cast<int>(w[i])) : Fixed2(w[i]));
    setText(404, Fixed2(w[3]));
    const QString font = OcrFontName(s_.OcrCodelineType[0]);
    if (!font.isEmpty())
        setText(1174, font);
}

// The 2D window is always shown in whole millimetres, the height included.
void DocHandleDialog::show2DWindow() {
    setText(1207, QStringLiteral("MM"));
    for (int i = 0; i < 4; ++i)
        setText(401 + i, QString::number(static_cast<int>(s_.Code2DWindow[i])));
}

// Called after a software read box changes, in either direction. With "None" selected as the image
// side it selects the front; the exclusive group then clears "None".
void DocHandleDialog::afterReadSwitch() {
    if (isChecked(1044))
        check(1042, true);
}

// Toggles one format box and makes the quality edit and the TIFF types follow it. It handles the
// switch both ways because the box doesn't change by itself.
void DocHandleDialog::imageFormat(int id) {
    const bool on = !isChecked(id);
    if (on)
        for (int other : kFormats)
            check(other, false);
    check(id, on);
    auto tiffTypes = [this](bool e) {
        enable(1142, e);
        for (const TiffButton &t : kTiffTypes)
            enable(t.id, e);
    };
    // Switching off undoes only what that format had enabled: the quality edit for JPEG and PNG,
    // the type buttons for TIFF, nothing for BMP.
    if (!on) {
        if (id == 1138 || id == 1141) {
            enable(1021, false);
            enable(1053, false);
        }
        if (id == 1140)
            tiffTypes(false);
        return;
    }
    switch (id) {
    case 1138:
        enable(1021, true);
        // The edit is shared with PNG, so the stored JPEG value replaces whatever it showed; a
        // number typed but not yet accepted is lost.
        setText(1021, QString::number(s_.JpegQuality));
        setText(1053, QStringLiteral("JPEG Quality\n(range 2 to 255)"));
        enable(1053, true);
        tiffTypes(false);
        break;
    case 1141:
        enable(1021, true);
        setText(1021, QString::number(s_.PngQuality));
        setText(1053, QStringLiteral("PNG Quality\n(range 0 to 9)"));
        enable(1053, true);
        tiffTypes(false);
        break;
    case 1139:
        enable(1021, false);
        enable(1053, false);
        tiffTypes(false);
        break;
    default: {
        enable(1021, false);
        enable(1053, false);
        tiffTypes(true);
        // Starts from the plain type. If the stored format is another TIFF type, that one is
        // taken: 28 selects 1146. A stored JPEG or PNG format matches nothing, and 1143 stays.
        int pick = 1143;
        for (const TiffButton &t : kTiffTypes)
            if (t.format == s_.FileFormat && t.format != 3)
                pick = t.id;
        check(pick, true);
        break;
    }
    }
}

// Card scanning excludes the magnetic codeline, the printing and the stamp. Switching it on clears
// and disables their boxes; switching it off makes them available again but does not restore the
// earlier checks.
void DocHandleDialog::cardMode(bool on) {
    const bool printer = cfg_[0] & 0x08;
    check(1149, on);
    if (on) {
        for (int id : kMicrBoxes) {
            check(id, false);
            enable(id, false);
        }
        for (int id : {1210, 1123, 1120, 1228, 1095})
            enable(id, false);
        for (int id : {1123, 1120, 1228, 1095})
            check(id, false);
        check(1006, false);
        enable(1006, false);
    } else {
        for (int id : kMicrBoxes)
            enable(id, true);
        enable(1006, true);
        // On a unit without a printer the print controls stay disabled, as open() left them.
        if (printer)
            for (int id : {1210, 1123, 1120, 1228, 1095})
                enable(id, true);
    }
}

// Ends the digital string printing when another print choice is made. DigitalSide changes at once,
// without waiting for OK.
void DocHandleDialog::resetDigitalString() {
    setText(1233, QStringLiteral("Print"));
    check(1233, false);
    s_.DigitalSide = 0;
}

// Runs on each keystroke. 300 is replaced with 128 after a beep; an empty or unreadable text reads
// as 0 and passes, so the field can be cleared while typing. The setText() call comes back here
// once more, and 128 ends it.
void DocHandleDialog::qualityEdited() {
    const unsigned v = ReadUnsignedText(text(1021));
    if (v > 255) {
        op_.beep(0, 0);
        setText(1021, QStringLiteral("128"));
    }
}

// Runs on each change, so an empty, zero or unreadable count turns into "1" immediately. The
// nested call caused by setText() then finds a non-zero number and stops.
void DocHandleDialog::countEdited() {
    if (ReadUnsignedText(text(1040)) == 0)
        setText(1040, QStringLiteral("1"));
}

// Carries out the click on any control, and is also called directly where code needs the same
// effect. For the check boxes isChecked() still gives the state before the click; for radio
// buttons Qt has already moved the check, so only the consequences are handled.
void DocHandleDialog::command(int id) {
    for (const ScanModeButton &m : kScanModes)
        if (m.id == id) {
            applyResolutionRule(id);
            return;
        }
    switch (id) {
    case 1035: case 1045: case 1049:
        // A second click on the chosen box switches the magnetic codeline off; a click on another
        // box moves the choice there.
        if (isChecked(id)) {
            check(id, false);
        } else {
            for (int other : kMicrBoxes)
                check(other, other == id);
            infoGroup(1, false);
            infoGroup(0, false);
        }
        break;
    case 1038:
        if (!isChecked(1038)) {
            check(1038, true);
            enable(1161, true);
            enable(1205, true);
            infoGroup(0, true);
            // Barcode and PDF417 exclude each other: while one is on, the other can't be chosen,
            // and switching the first off makes it available again.
            check(1036, false);
            enable(1036, false);
        } else {
            check(1038, false);
            enable(1161, false);
            enable(1205, false);
            infoGroup(0, false);
            enable(1036, true);
        }
        afterReadSwitch();
        break;
    case 1036:
        if (!isChecked(1036)) {
            check(1036, true);
            infoGroup(2, true);
            enable(1166, true);
            enable(1213, true);
            show2DWindow();
            enable(1038, false);
        } else {
            check(1036, false);
            enable(1166, false);
            enable(1213, false);
            infoGroup(2, false);
            enable(1038, true);
        }
        afterReadSwitch();
        break;
    case 1037:
        if (!isChecked(1037)) {
            check(1037, true);
            infoGroup(1, true);
            enable(1163, true);
            enable(1206, true);
            showOcrWindow();
        } else {
            check(1037, false);
            enable(1163, false);
            enable(1206, false);
            infoGroup(1, false);
        }
        afterReadSwitch();
        break;
    case 1046: case 1097: {
        // DataMatrix and QRCode replace each other on a click, and either one also takes away
        // barcode and PDF417.
        const int other = id == 1046 ? 1097 : 1046;
        if (!isChecked(id)) {
            check(id, true);
            check(other, false);
            infoGroup(2, true);
            enable(1153, true);
            enable(1202, true);
            show2DWindow();
            for (int b : {1038, 1036}) {
                check(b, false);
                enable(b, false);
            }
        } else {
            check(id, false);
            enable(1153, false);
            enable(1202, false);
            infoGroup(2, false);
            // Makes the two boxes available again without checking them; the operator has to
            // choose them anew.
            enable(1038, true);
            enable(1036, true);
        }
        afterReadSwitch();
        break;
    }
    // The counterpart of afterReadSwitch(): there a read brings back an image side, here giving up
    // the images clears these reads.
    case 1044:
        for (int b : {1038, 1036, 1037})
            check(b, false);
        break;
    case 1020:
        if (isChecked(1020)) {
            check(1020, false);
            // Switching clearing off takes alignment and the software reads with it. Switching it
            // on again only makes them available.
            for (int b : {1022, 1038, 1036, 1037, 1046, 1097}) {
                check(b, false);
                enable(b, false);
            }
        } else {
            check(1020, true);
            for (int b : {1022, 1038, 1036, 1037, 1046, 1097})
                enable(b, true);
        }
        break;
    case 1022:
        // Alignment toggles only together with clearing, since ClearBlack has no value for
        // alignment alone.
        if (isChecked(1020))
            check(1022, !isChecked(1022));
        break;
    case 1161: case 1163: case 1153: case 1166: {
        const auto kind = id == 1161 ? WindowParamDialog::Barcode
                          : id == 1163 ? WindowParamDialog::Ocr
                                       : WindowParamDialog::Code2D;
        // The small dialog works on the same settings and stores them on its own OK. Cancelling
        // the large dialog afterwards does not bring the old window back.
        WindowParamDialog d(kind, s_, this);
        d.exec();
        // Acts like a click on the matching View button, so the shared edits show the values just
        // stored. It also runs after Cancel, where it shows the unchanged ones. Both 2D Set
        // buttons, 1153 and 1166, lead to 1202.
        command(id == 1161 ? 1205 : id == 1163 ? 1206 : 1202);
        break;
    }
    case 1205: infoGroup(0, true); showBarcodeWindow(); break;
    case 1206: infoGroup(1, true); showOcrWindow(); break;
    case 1202: case 1213: infoGroup(2, true); show2DWindow(); break;
    case 1138: case 1139: case 1140: case 1141: imageFormat(id); break;
    case 1021: qualityEdited(); break;
    case 1040: countEdited(); break;
    case 1086:
        check(1086, !isChecked(1086));
        // The codeline file choices are written here and in the next case, and not in
        // acceptSettings(), so they hold even if the dialog is cancelled.
        s_.SaveCodelineFile = isChecked(1086);
        enable(1087, s_.SaveCodelineFile != 0);
        if (s_.SaveCodelineFile && s_.NewCodelineFile)
            check(1087, true);
        break;
    case 1087:
        check(1087, !isChecked(1087));
        s_.NewCodelineFile = isChecked(1087);
        break;
    case 1120:
        if (isChecked(1120)) {
            check(1120, false);
        } else {
            // The three print forms exclude one another: each new choice resets the digital string
            // and clears the other box.
            resetDigitalString();
            check(1123, false);
            check(1120, true);
        }
        break;
    case 1123:
        if (isChecked(1123)) {
            check(1123, false);
        } else {
            resetDigitalString();
            // Bold is given up with this form, and the bold box below refuses to be checked while
            // 1123 is on.
            check(1095, false);
            check(1120, false);
            check(1123, true);
        }
        break;
    case 1095:
        if (isChecked(1095)) {
            check(1095, false);
        } else {
            resetDigitalString();
            // Takes effect only without 1123. The digital string has been reset by then in either
            // case.
            check(1095, !isChecked(1123));
        }
        break;
    // Both boxes may be off, but not both on. That gives three states, stored as 7 for 1220, 0 for
    // 1109 and 1 for neither.
    case 1220: case 1109: {
        const int other = id == 1220 ? 1109 : 1220;
        const bool on = !isChecked(id);
        check(id, on);
        if (on)
            check(other, false);
        break;
    }
    case 1172: case 1173: {
        // Long and short documents share the one ScanDocType setting, so checking one clears the
        // other; both may be off.
        const int other = id == 1172 ? 1173 : 1172;
        const bool on = !isChecked(id);
        check(id, on);
        if (on)
            check(other, false);
        break;
    }
    case 1149: cardMode(!isChecked(1149)); break;
    case 1170: {
        const QString now = text(1170);
        // Each click moves on by one: sorted, ejected, retained, and back to sorted.
        const QString next = now == kSorted ? kEjected : now == kEjected ? kRetained : kSorted;
        setText(1170, next);
        if (next == kEjected) {
            enable(1057, true);
        } else if (now == kEjected) {
            // "One by One" is on offer only while documents are ejected. If it was selected when
            // that state ends, the choice goes to "All Document". The state has to be read before
            // the button is disabled and replaced.
            const bool wasSelected = isChecked(1057);
            enable(1057, false);
            if (wasSelected)
                check(1050, true);
        }
        break;
    }
    case 1050: enable(1040, false); break;
    case 1051:
        enable(1040, true);
        // A stored 0 stands for all documents, so the numbered choice starts from 1 instead.
        setText(1040, QString::number(s_.NumDocument ? s_.NumDocument : 1));
        break;
    case 1060: setText(1052, lastCodeline_); break;
    case 1175:
        // Steps 0, 1, 2 and back to 0. The setting changes at once, and the caption must follow it
        // because the box itself stays checked.
        s_.InkStopMode = static_cast<uint16_t>((s_.InkStopMode + 1) % 3);
        setText(1175, QString::fromLatin1(kInkTexts[s_.InkStopMode]));
        break;
    case 1007:
        check(1007, !isChecked(1007));
        enable(1152, isChecked(1007));
        break;
    case 1152: {
        SignatureKeyDialog d(s_, op_, this);
        d.exec();
        break;
    }
    case 1210: {
        // Gets the text field itself by reference and writes into it on its own OK.
        EndorsementDialog d(s_.FrontPrintText, this);
        d.exec();
        break;
    }
    // Boxes without side effects still need their toggle here, because RuleCheck leaves the state
    // alone.
    case 1006: case 1054: case 1061: case 1056: case 1171: case 1228:
        check(id, !isChecked(id));
        break;
    case 1: acceptSettings(); break;
    case 2: done(0); break;
    default: break;
    }
}

// Copies the controls into the settings and ends the dialog with 1. Where a group has nothing
// checked the old setting mostly stays, so a stored value that the dialog couldn't show is not
// lost.
void DocHandleDialog::acceptSettings() {
    const bool uv = cfg_[2] & 0x01;
    s_.Stamp = isChecked(1006) ? 1 : 0;
    s_.Beep = isChecked(1054) ? 1 : 0;
    s_.FrontPrintMode = isChecked(1120) ? 1 : isChecked(1123) ? 65 : 0;
    // Comes after the line above so that the digital string wins over both other print forms.
    if (isChecked(1233))
        s_.FrontPrintMode = 2;
    s_.FrontPrintBold = isChecked(1095);
    s_.FrontPrintHigh = isChecked(1228);
    // Tested in this order, so the card wins if a document length box is checked as well.
    s_.ScanDocType = isChecked(1149) ? 1 : isChecked(1172) ? 3 : isChecked(1173) ? 2 : 0;
    uint8_t options = 0;
    // With no box checked only the bit disappears; MicrCodelineType keeps the last kind for the
    // next time.
    if (isChecked(1035) || isChecked(1045) || isChecked(1049)) {
        s_.MicrCodelineType = isChecked(1035) ? 1 : isChecked(1045) ? 15 : 16;
        options |= 0x01;
    }
    if (isChecked(1036)) options |= 0x08;
    if (isChecked(1038)) options |= 0x04;
    if (isChecked(1037)) options |= 0x02;
    if (isChecked(1046)) options |= 0x10;
    if (isChecked(1097)) options |= 0x20;
    // Rebuilt from zero, so bits without a box here are dropped. MICR, OCR and QRCode together
    // give 0x01 | 0x02 | 0x20 = 0x23.
    s_.ReadOptions = options;
    s_.WaitTimeout = isChecked(1061) ? 'W' : 'G';
    s_.DocWaitSeconds = static_cast<uint16_t>(ReadSignedText(text(1013)));
    // With no button checked the loop stores nothing and the old mode remains.
    for (const ScanModeButton &m : kScanModes)
        if (isChecked(m.id))
            s_.ScanMode = static_cast<uint16_t>(m.code);
    s_.LightIntensity = static_cast<uint16_t>(ReadSignedText(text(1012)));
    // 0 means all documents. For "One by One" the number in 1040 is stored too, and
    // StatusAfterDocument on the next line tells the two apart.
    s_.NumDocument = isChecked(1050) ? 0 : static_cast<uint16_t>(ReadUnsignedText(text(1040)));
    s_.StatusAfterDocument = isChecked(1057) ? 1 : 0;
    // Read from the caption, as the box is checked in all three states.
    s_.Sorter = text(1170) == kEjected ? 5 : text(1170) == kRetained ? 0 : 1;
    s_.ClearBlack = !isChecked(1020) ? 0 : isChecked(1022) ? 2 : 1;
    if (isChecked(1042)) s_.Side = 'F';
    else if (isChecked(1043)) s_.Side = 'B';
    else if (isChecked(1041)) s_.Side = 'X';
    else if (isChecked(1044)) s_.Side = 'N';
    s_.SignImages = isChecked(1007);
    // The value for no file format. Each branch below replaces it with 6, while FileFormat and the
    // qualities keep their old values if none applies.
    s_.SaveImage = 5;
    if (isChecked(1138)) {
        s_.SaveImage = 6;
        s_.FileFormat = 10;
        s_.JpegQuality = static_cast<uint16_t>(ReadUnsignedText(text(1021)));
    } else if (isChecked(1139)) {
        s_.SaveImage = 6;
        s_.FileFormat = 11;
    } else if (isChecked(1140)) {
        s_.SaveImage = 6;
        for (const TiffButton &t : kTiffTypes)
            if (isChecked(t.id))
                s_.FileFormat = static_cast<uint16_t>(t.format);
    } else if (isChecked(1141)) {
        s_.SaveImage = 6;
        s_.FileFormat = 75;
        s_.PngQuality = static_cast<uint16_t>(ReadUnsignedText(text(1021)));
    }
    s_.CheckCodeline = isChecked(1056);
    // Zeroed first, so a shorter text leaves no rest of the old one behind and the copy ends in a
    // NUL.
    std::memset(s_.CodelineBase, 0, sizeof s_.CodelineBase);
    // Cut after the conversion, which gives one byte per character. The field must be larger than
    // 255 bytes for the NUL to remain.
    const QByteArray base = text(1052).toLatin1().left(255);
    std::memcpy(s_.CodelineBase, base.constData(), static_cast<size_t>(base.size()));
    s_.DoubleLeafingValue = static_cast<uint16_t>(ReadSignedText(text(1241)));
    s_.DocLengthMin = static_cast<uint16_t>(ReadSignedText(text(1245)));
    s_.DocLengthMax = static_cast<uint16_t>(ReadSignedText(text(1243)));
    s_.DoubleLeafingMode = isChecked(1220) ? 7 : isChecked(1109) ? 0 : 1;
    if (uv) {
        s_.UvPwmPercent = static_cast<uint16_t>(static_cast<int16_t>(ReadSignedText(text(1240))));
        s_.UvHighContrast = isChecked(1171);
        const int pos = qobject_cast<QComboBox *>(control(1291))->currentIndex();
        // No selection means that the stored value was outside the list, so it is left alone.
        if (pos >= 0)
            s_.UvProcessing = static_cast<uint16_t>(pos);
    } else {
        // A unit without UV gets these neutral values whatever was stored, since its UV controls
        // were never filled in.
        s_.UvPwmPercent = 100;
        s_.UvPwmExtra = 0;
        s_.UvHighContrast = 0;
    }
    done(1);
}

// ---- dialog 144 ----------------------------------------------------------------------------------------------

namespace {
// Follows the entries of the OCR list position by position; "OCRB Italy" comes before "OCRB
// Portugal", hence F before D. A change in the list's order also touches the position switch in
// the constructor and the 8 in listChanged().
constexpr char kOcrLetters[] = {'A', 'B', 'C', 'F', 'D', 'E', 'X', 'H', 'M'};
}

WindowParamDialog::WindowParamDialog(Kind kind, DemoSettings &s, QWidget *parent)
    : QDialog(parent), kind_(kind), s_(s) {
    setObjectName(QStringLiteral("d144"));
    setWindowTitle(kind == Barcode ? QStringLiteral("Parametrer for Barcode Window")
                   : kind == Ocr   ? QStringLiteral("Parametrer for Ocr Window")
                                   : QStringLiteral("Parametrer for read Barcode 2D"));
    auto *grid = new QGridLayout(this);
    const char *names[] = {"X", "Y", "Width", "Height"};
    for (int i = 0; i < 4; ++i) {
        grid->addWidget(new QLabel(QString::fromLatin1(names[i]), this), i, 0);
        auto *e = new QLineEdit(this);
        e->setObjectName(Id(401 + i));
        edits_[401 + i] = e;
        grid->addWidget(e, i, 1);
    }
    mm_ = new QRadioButton(QStringLiteral("Millimeter"), this);
    mm_->setObjectName(Id(1198));
    inch_ = new QRadioButton(QStringLiteral("Inch ( For Ex. 1.15 )"), this);
    inch_->setObjectName(Id(1199));
    grid->addWidget(mm_, 4, 0);
    grid->addWidget(inch_, 4, 1);
    grid->addWidget(new QLabel(QStringLiteral("Read type :"), this), 5, 0);
    list_ = new QComboBox(this);
    list_->setObjectName(Id(1084));
    grid->addWidget(list_, 5, 1);
    corner_ = new QLabel(QStringLiteral("Right - Bottom"), this);
    corner_->setObjectName(Id(1013));
    grid->addWidget(corner_, 6, 0);

    // Points at the window of the chosen kind; acceptSettings() makes the same choice again when
    // it writes.
    const float *w = kind == Barcode ? s.BarcodeWindow : kind == Ocr ? s.OcrWindow : s.Code2DWindow;
    // The 2D window has no unit of its own and goes by the OCR one.
    const uint16_t unit = kind == Barcode ? s.BarcodeUnit : s.OcrUnit;
    if (kind == Barcode) {
        list_->addItems({QStringLiteral("Barcode 2 of 5"), QStringLiteral("CODE 39"), QStringLiteral("CODE 128")});
        // Types '3' and '4' select entries 1 and 2; anything else falls to the first.
        // acceptSettings() goes the other way by adding the position to '2'.
        list_->setCurrentIndex(s.BarcodeType == '3' ? 1 : s.BarcodeType == '4' ? 2 : 0);
        for (int i = 0; i < 4; ++i)
            edits_[401 + i]->setText(unit == 0 ? QString::number(static_cast<int>(w[i]))
                                     : i < 3   ? Fixed2(w[i])
                                               : QString());
        // The barcode window is entered in millimetres only, so the choice is fixed here.
        inch_->setEnabled(false);
        mm_->setChecked(true);
    } else {
        list_->addItems({QStringLiteral("OCRA"), QStringLiteral("OCRB"), QStringLiteral("OCRB AlphaNuMeric"),
                         QStringLiteral("OCRB Italy"), QStringLiteral("OCRB Portugal"), QStringLiteral("E13B Optical"),
                         QStringLiteral("E13B Opt X Switch"), QStringLiteral("CMC7 Optical"),
                         QStringLiteral("Micro Holes")});
        if (kind == Ocr) {
            for (int i = 0; i < 3; ++i)
                edits_[401 + i]->setText(unit == 0 ? QString::number(static_cast<int>(w[i])) : Fixed2(w[i]));
            // A height of 0 counts as not set yet and is offered as 10.50.
            edits_[404]->setText(Fixed2(w[3] == 0 ? 10.5 : w[3]));
            // Stands for letter C and for any letter that the switch doesn't know.
            int pos = 2;
            switch (s.OcrCodelineType[0]) {
            case 'A': pos = 0; break;
            case 'B': pos = 1; break;
            case 'F': pos = 3; break;
            case 'D': pos = 4; break;
            case 'E': pos = 5; break;
            case 'X': pos = 6; break;
            case 'H': pos = 7; break;
            case 'M': pos = 8; corner_->setText(QStringLiteral("Left - Bottom")); break;
            default: break;
            }
            list_->setCurrentIndex(pos);
            // The activated signal comes only from the operator's choice and not from
            // setCurrentIndex(), so the preset window in listChanged() can't overwrite the stored
            // one on opening.
            connect(list_, &QComboBox::activated, this, [this](int p) { listChanged(p); });
        } else {
            for (int i = 0; i < 4; ++i)
                edits_[401 + i]->setText(unit == 0 ? QString::number(static_cast<int>(w[i])) : Fixed2(w[i]));
            // For the 2D codes the list is only filled, not used: acceptSettings() stores no type
            // for this kind.
            list_->setEnabled(false);
            inch_->setEnabled(false);
        }
        (unit == 0 ? mm_ : inch_)->setChecked(true);
    }
    // Connected to clicked, which setChecked() doesn't emit, so choosing the stored unit above
    // converts nothing.
    connect(mm_, &QAbstractButton::clicked, this, [this] { unitClicked(1198); });
    connect(inch_, &QAbstractButton::clicked, this, [this] { unitClicked(1199); });
    OkCancel(this, grid, 7, [this] { acceptSettings(); });
}

QLineEdit *WindowParamDialog::edit(int id) const { return edits_.at(id); }
QString WindowParamDialog::corner() const { return corner_->text(); }

void WindowParamDialog::listChanged(int position) {
    if (kind_ != Ocr)
        return;
    // Position 8 is "Micro Holes". It measures from another corner and brings its own window: X 5,
    // Y 10, width 46, height 8. The other fonts change the corner label and leave the numbers
    // alone.
    if (position == 8) {
        corner_->setText(QStringLiteral("Left - Bottom"));
        const int values[] = {5, 10, 46, 8};
        for (int i = 0; i < 4; ++i)
            edits_[401 + i]->setText(QString::number(values[i]));
    } else {
        corner_->setText(QStringLiteral("Right - Bottom"));
    }
}

// Converts the four edits in place when the operator picks a unit. Inches to millimetres are cut
// to whole numbers: "1.15" gives 29.21 and shows "29". Going back gives 29 / 25.4 = "1.14", so a
// round trip loses a little.
void WindowParamDialog::unitClicked(int id) {
    if (id == 1198 && mm_->isChecked()) {
        for (int e = 401; e <= 404; ++e)
            edits_[e]->setText(QString::number(
                static_cast<unsigned>(std::trunc(ReadDecimalText(edits_[e]->text(), 15) * 25.4))));
    } else if (id == 1199 && inch_->isChecked()) {
        for (int e = 401; e <= 404; ++e)
            edits_[e]->setText(Fixed2(ReadUnsignedText(edits_[e]->text()) / 25.4));
    }
}

void WindowParamDialog::acceptSettings() {
    float *w = kind_ == Barcode ? s_.BarcodeWindow : kind_ == Ocr ? s_.OcrWindow : s_.Code2DWindow;
    uint16_t &unit = kind_ == Barcode ? s_.BarcodeUnit : s_.OcrUnit;
    // If neither radio button is checked, the stored unit decides. This has to be read before unit
    // is overwritten below.
    const bool mm = mm_->isChecked() || (!inch_->isChecked() && unit == 0);
    auto text = [this](int id) { return edits_[id]->text(); };
    // A leading minus is read by hand: the whole-number reading is unsigned.
    auto signedMm = [&](int id) -> float {
        // Reads at most seven characters. For OCR and 2D windows "-12" gives -12, by reading "12"
        // and negating it; for a barcode the minus sign makes the text unreadable and gives 0.
        const QString t = text(id).left(7);
        if (kind_ != Barcode && t.startsWith(QLatin1Char('-')))
            return -static_cast<float>(ReadUnsignedText(t.mid(1)));
        return static_cast<float>(ReadUnsignedText(t));
    };
    if (mm) {
        unit = 0;
        w[0] = signedMm(401);
        w[1] = static_cast<float>(ReadUnsignedText(text(402)));
        w[2] = signedMm(403);
        // The height keeps its decimals even in millimetres, so 10.5 is stored as typed.
        w[3] = static_cast<float>(ReadDecimalText(text(404), 15));
    } else {
        unit = 1;
        for (int i = 0; i < 4; ++i)
            w[i] = static_cast<float>(ReadDecimalText(text(401 + i), 15));
    }
    // -1 when nothing is selected; the range tests below then leave the stored type alone.
    const int pos = list_->currentIndex();
    if (kind_ == Ocr && pos >= 0 && pos < 9)
        s_.OcrCodelineType[0] = kOcrLetters[pos];
    // Entries 0, 1 and 2 become the characters '2', '3' and '4'.
    if (kind_ == Barcode && pos >= 0 && pos < 3)
        s_.BarcodeType = static_cast<uint8_t>('2' + pos);
    done(1);
}

// ---- dialog 145 ----------------------------------------------------------------------------------------------

EndorsementDialog::EndorsementDialog(char (&field)[200], QWidget *parent) : QDialog(parent), field_(field) {
    setObjectName(QStringLiteral("d145"));
    setWindowTitle(QStringLiteral("Endorsement String"));
    auto *grid = new QGridLayout(this);
    // The length is bounded by the field, so a text that fills all 200 bytes without a NUL is
    // still read correctly. The size is known here because the array is passed by reference.
    edit_ = new QLineEdit(QString::fromLatin1(field, static_cast<int>(strnlen(field, sizeof field))), this);
    edit_->setObjectName(Id(1174));
    grid->addWidget(edit_, 0, 0, 1, 2);
    OkCancel(this, grid, 1, [this] { acceptText(); });
}

void EndorsementDialog::acceptText() {
    // The field keeps its NUL: at most 199 characters of text.
    const QByteArray t = edit_->text().toLatin1().left(static_cast<int>(sizeof field_) - 1);
    // Clears the rest of the old text and provides the NUL after the new one.
    std::memset(field_, 0, sizeof field_);
    std::memcpy(field_, t.constData(), static_cast<size_t>(t.size()));
    done(1);
}

// ---- dialog 318 ----------------------------------------------------------------------------------------------

namespace {

// The two limits belong together: 341 characters at up to three each make 1023, which leaves one
// place for the end of the string.
constexpr size_t kHexTextChars = 1024;  // the hex form's buffer
constexpr int kHexSourceChars = 341;    // three output characters each

// Writes each byte as hex without leading zeros, followed by a comma: 0x0A and 0x41 give "a,41,".
// The comma after the last byte is harmless, as ParseHexList() skips empty pieces.
std::string HexList(const uint8_t *bytes, size_t n) {
    std::string out;
    char piece[8];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(piece, sizeof piece, "%x,", bytes[i]);
        out += piece;
    }
    return out;
}

// Reads a comma-separated list back into bytes. A piece ends at its first character that is not a
// hex digit, so "4g" gives 4 and "zz" still adds a 0. A piece longer than two digits keeps its low
// byte: "141" gives 0x41.
std::vector<uint8_t> ParseHexList(const QString &text) {
    std::vector<uint8_t> out;
    for (const QString &piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        unsigned v = 0;
        for (QChar c : piece) {
            const int d = c.isDigit() ? c.unicode() - '0'
                          : (c.unicode() >= 'a' && c.unicode() <= 'f') ? c.unicode() - 'a' + 10
                          : (c.unicode() >= 'A' && c.unicode() <= 'F') ? c.unicode() - 'A' + 10
                                                                       : -1;
            if (d < 0)
                break;
            v = v * 16 + static_cast<unsigned>(d);
        }
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

}  // namespace

SignatureKeyDialog::SignatureKeyDialog(DemoSettings &s, DemoOperator &op, QWidget *parent)
    : QDialog(parent), s_(s), op_(op) {
    setObjectName(QStringLiteral("d318"));
    setWindowTitle(QStringLiteral("Digital Signature"));
    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Key used to encrypt the image"), this), 0, 0);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(Id(1245));
    grid->addWidget(edit_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Key lenght in Bit"), this), 1, 0);
    bits_ = new QComboBox(this);
    bits_->setObjectName(Id(1247));
    bits_->addItems({QStringLiteral("128"), QStringLiteral("256"), QStringLiteral("512")});
    bits_->setCurrentIndex(0);
    grid->addWidget(bits_, 1, 1);
    textRadio_ = new QRadioButton(QStringLiteral("Text"), this);
    textRadio_->setObjectName(Id(1249));
    hexRadio_ = new QRadioButton(QStringLiteral("Hex"), this);
    hexRadio_->setObjectName(Id(1248));
    grid->addWidget(textRadio_, 2, 0);
    grid->addWidget(hexRadio_, 2, 1);

    // Counts up to the first zero byte and never past the field, since a key in hex form may fill
    // it without a NUL.
    const size_t keyLength = strnlen(reinterpret_cast<const char *>(s.SignKey), sizeof s.SignKey);
    if (s.SignKeyForm == 2) {
        hex_ = true;
        hexRadio_->setChecked(true);
        // A key kept in hex form is shown as the list that OK reads back.
        edit_->setText(QString::fromLatin1(HexList(s.SignKey, keyLength).c_str()));
    } else {
        // An empty key is replaced with the default one in the settings themselves, before OK is
        // pressed. The default must fit the field together with its NUL.
        if (keyLength == 0) {
            std::memset(s.SignKey, 0, sizeof s.SignKey);
            std::memcpy(s.SignKey, kDefaultSignKey, std::strlen(kDefaultSignKey) + 1);
        }
        textRadio_->setChecked(true);
        edit_->setText(QString::fromLatin1(reinterpret_cast<const char *>(s.SignKey),
                                           static_cast<int>(strnlen(reinterpret_cast<const char *>(s.SignKey),
                                                                    sizeof s.SignKey))));
    }
    connect(hexRadio_, &QAbstractButton::clicked, this, [this] { hexClicked(); });
    connect(textRadio_, &QAbstractButton::clicked, this, [this] { textClicked(); });
    OkCancel(this, grid, 3, [this] { acceptKey(); });
}

// Turns the text in the edit into its hex list, so "AB" becomes "41,42,". A text over the limit is
// refused with a message and stays as it is.
void SignatureKeyDialog::hexClicked() {
    const QByteArray t = edit_->text().toLatin1();
    if (t.size() > kHexSourceChars) {
        op_.box("The key text is too long for the hex form (at most 341 characters).", "Digital Signature",
                MB_OK | MB_ICONERROR);
        // Qt has already moved the check to the clicked button, so both buttons are set back to
        // the form that hex_ still records.
        hexRadio_->setChecked(hex_);
        textRadio_->setChecked(!hex_);
        return;
    }
    hex_ = true;
    hexRadio_->setChecked(true);
    const std::string list = HexList(reinterpret_cast<const uint8_t *>(t.constData()), static_cast<size_t>(t.size()));
    // At the limit of 341 characters the list has at most 1023, so the cut removes nothing that
    // hexClicked() accepted.
    edit_->setText(QString::fromLatin1(list.substr(0, kHexTextChars - 1).c_str()));
}

// The way back from the hex list: "41,42," becomes "AB", one Latin-1 character per byte. An empty
// edit has nothing to convert, and only the form changes.
void SignatureKeyDialog::textClicked() {
    hex_ = false;
    textRadio_->setChecked(true);
    if (edit_->text().isEmpty())
        return;
    const std::vector<uint8_t> bytes = ParseHexList(edit_->text());
    edit_->setText(QString::fromLatin1(reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size())));
}

// Stores the key and ends with 1. A hex list with too many bytes gives a message and returns
// false; the dialog then stays open and the settings are untouched.
bool SignatureKeyDialog::acceptKey() {
    std::vector<uint8_t> key;
    if (hex_) {
        key = ParseHexList(edit_->text());
        // A hex key may use the whole field, so it can end up without a NUL. That is why the
        // constructor measures the key with strnlen().
        if (key.size() > sizeof s_.SignKey) {
            op_.box("The key is too long (at most 64 bytes).", "Digital Signature", MB_OK | MB_ICONERROR);
            return false;
        }
    } else {
        // A text key is cut without a message to leave one byte for the NUL.
        const QByteArray t = edit_->text().toLatin1().left(static_cast<int>(sizeof s_.SignKey) - 1);
        key.assign(t.begin(), t.end());
    }
    s_.SignKeyBits = static_cast<uint16_t>(ReadUnsignedText(bits_->currentText().left(3)));
    // Zeroes first, because the end of a shorter key is found by the first zero byte.
    std::memset(s_.SignKey, 0, sizeof s_.SignKey);
    std::memcpy(s_.SignKey, key.data(), key.size());
    // Tells the next opening whether to show the key as a hex list (2) or as text (1).
    s_.SignKeyForm = hex_ ? 2 : 1;
    done(1);
    return true;
}

// ---- dialog 313 ----------------------------------------------------------------------------------------------

namespace {
// The window's value shown as the unsigned whole number the C reading gives.
QString WholeText(float v) { return QString::number(static_cast<uint32_t>(static_cast<int32_t>(v))); }
// The array keeps the last two the other way round: the width from edit 403 goes to CutWindow[3]
// and the height from 404 to CutWindow[2]. Constructor and acceptWindow() both go through this
// table and so stay in step.
constexpr int kCutField[4] = {0, 1, 3, 2};  // edit 401..404 -> CutWindow index
}  // namespace

CutImageDialog::CutImageDialog(DemoSettings &s, QWidget *parent) : QDialog(parent), s_(s) {
    setObjectName(QStringLiteral("d313"));
    setWindowTitle(QStringLiteral("Cut Image Parameter"));
    auto *grid = new QGridLayout(this);
    const char *names[] = {"X", "Y", "Width", "Height"};
    for (int i = 0; i < 4; ++i) {
        grid->addWidget(new QLabel(QString::fromLatin1(names[i]), this), i, 0);
        auto *e = new QLineEdit(this);
        e->setObjectName(Id(401 + i));
        edits_[401 + i] = e;
        grid->addWidget(e, i, 1);
        const float v = s.CutWindow[kCutField[i]];
        // Unit 0 is millimetres, shown as whole numbers; inches get two decimals.
        e->setText(s.CutUnit == 0 ? WholeText(v) : Fixed2(v));
    }
    mm_ = new QRadioButton(QStringLiteral("Millimeter"), this);
    mm_->setObjectName(Id(1198));
    // The unit buttons have no handler here, unlike in WindowParamDialog: changing the unit leaves
    // the numbers as typed, and they are read in the unit that is checked on OK.
    inch_ = new QRadioButton(QStringLiteral("Inch ( For Ex. 1.15 )"), this);
    inch_->setObjectName(Id(1221));
    (s.CutUnit == 0 ? mm_ : inch_)->setChecked(true);
    grid->addWidget(mm_, 4, 0);
    grid->addWidget(inch_, 4, 1);
    OkCancel(this, grid, 5, [this] { acceptWindow(); });
}

void CutImageDialog::acceptWindow() {
    const bool inch = inch_->isChecked();
    for (int i = 0; i < 4; ++i) {
        const QString t = edits_[401 + i]->text();
        // In inches the leading decimal number counts; in millimetres the text must be a whole
        // number without a sign, otherwise 0 is stored.
        s_.CutWindow[kCutField[i]] =
            inch ? static_cast<float>(ReadDecimalText(t, 19)) : static_cast<float>(ReadUnsignedText(t));
    }
    s_.CutUnit = inch ? 1 : 0;
    done(0);
}

// ---- dialog 322 ----------------------------------------------------------------------------------------------

ImageValueDialog::ImageValueDialog(Kind kind, QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("d322"));
    setWindowTitle(QStringLiteral("Input data"));
    auto *grid = new QGridLayout(this);
    group_ = new QLabel(kind == Brightness ? QStringLiteral("Brightness ( Range -1000 to 1000 )")
                                           : QStringLiteral("Contrast ( Range -1000 to 1000 )"),
                        this);
    group_->setObjectName(Id(1055));
    // Both kinds start from 450; no earlier value is passed in.
    edit_ = new QLineEdit(QStringLiteral("450"), this);
    edit_->setObjectName(Id(1197));
    // Made by hand because OkCancel() would add a Cancel button, which this dialog doesn't have.
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(Id(1));
    grid->addWidget(group_, 0, 0);
    grid->addWidget(edit_, 1, 0);
    grid->addWidget(ok, 2, 0);
    connect(ok, &QAbstractButton::clicked, this, [this] { acceptValue(); });
}

QString ImageValueDialog::groupText() const { return group_->text(); }

void ImageValueDialog::acceptValue() {
    // Text that is not a whole number gives 0. The value is set only here, so it is the operator's
    // input only when the dialog ended with 1.
    value_ = static_cast<int16_t>(ReadSignedText(edit_->text()));
    done(1);
}

}  // namespace qxw31

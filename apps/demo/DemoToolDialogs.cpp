/*
 * Builds the tool dialogs and maps menu command numbers to them or to a test that runs at once. A
 * dialog collects values from its fields, calls a tool function with its context, and gets results
 * back through the view, which writes to widgets registered by pointer or found by control number.
 * Long calls on the interface thread are bracketed by disabling and enabling the controls, while
 * the EMC test and the badge reader post their interface changes back as queued calls. Settings,
 * the tool port and the tool state are shared by all dialogs, so values left by one are seen by
 * the next.
 */
#include "DemoToolDialogs.h"

#include "DemoDib.h"
#include "DemoFrame.h"
#include "DemoOperator.h"
#include "DemoReplies.h"
#include "DemoUnit.h"
#include "QxPort.h"
#include "QxWin.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <cstring>

namespace qxw31 {

// ---- bitmaps, port, state -------------------------------------------------------------------------------------------

QPixmap ToolBitmap(int kind) {
    QPixmap p(40, 40);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    // Grey without a mark is the picture for a kind not named below, which includes
    // kResultNeutral. The blink kind changes the colour but gets no mark either.
    QColor fill = QColor(190, 190, 190);
    if (kind == kResultRed || kind == kEmcFailureBitmap)
        fill = QColor(210, 30, 30);
    else if (kind == kResultGreen)
        fill = QColor(30, 170, 60);
    else if (kind == kEmcBlinkBitmap)
        fill = QColor(250, 200, 20);
    g.setPen(QPen(Qt::black, 2));
    g.setBrush(fill);
    g.drawEllipse(4, 4, 32, 32);
    g.setPen(QPen(Qt::white, 4));
    // A tick for green and a cross for the two red kinds, so the result does not rest on colour
    // alone.
    if (kind == kResultGreen) {
        g.drawLine(12, 21, 18, 27);
        g.drawLine(18, 27, 29, 13);
    } else if (kind == kResultRed || kind == kEmcFailureBitmap) {
        g.drawLine(13, 13, 27, 27);
        g.drawLine(27, 13, 13, 27);
    }
    return p;
}

namespace {

// A port set from outside, not owned here. While it is null, ToolPortInUse falls back to the kit's
// own port.
ToolPort *g_port = nullptr;

}  // namespace

ToolPort &ToolPortInUse() {
    if (g_port)
        return *g_port;
    // Made at the first call that finds no port set, then kept until the program ends. With a port
    // set beforehand the kit's port is not created at all.
    static std::unique_ptr<ToolPort> kit = MakeToolKitPort();
    return *kit;
}

// The caller keeps ownership and must keep the port alive while it is in use; null goes back to
// the kit's port. Dialogs pick their port when they are constructed, so a change here belongs
// before opening them.
void SetToolPort(ToolPort *port) { g_port = port; }

// One state for the whole process: a value such as micrPercent, left by a calibration, is read
// back by the dialog that started it.
ToolState &ToolStateInUse() {
    static ToolState state;
    return state;
}

// ---- the view -------------------------------------------------------------------------------------------------------

namespace {

// Gives the frame a block of its own, so the caller's handle is not the one handed on. The copy
// goes straight through the handles as pointers, which holds for GMEM_FIXED memory; a source
// allocated as movable would have to be locked first. A null source or a failed allocation gives
// null.
HANDLE CopyDib(HANDLE dib) {
    if (!dib)
        return nullptr;
    const SIZE_T size = GlobalSize(dib);
    HANDLE copy = GlobalAlloc(GMEM_FIXED, size);
    if (copy)
        std::memcpy(copy, dib, size);
    return copy;
}

}  // namespace

// The plot's bytes are copied into a global block because the image window takes a handle as well
// as the picture made from it. Without a frame, or without memory, no window opens.
void ToolWindowView::showPlot(const std::string &title, const PlotDib &plot) {
    if (!frame_)
        return;
    HANDLE dib = GlobalAlloc(GMEM_FIXED, plot.bytes().size());
    if (!dib)
        return;
    std::memcpy(dib, plot.bytes().data(), plot.bytes().size());
    const QImage image = DibToKitBitmap(dib);
    // Plots open unscaled.
    const int fit = c_.st.fitImage;
    c_.st.fitImage = 0;
    frame_->createImageWindow({}, QString::fromStdString(title), image, dib);
    // The operator's choice is put back at once, so that windows opened later are not affected by
    // the plot.
    c_.st.fitImage = fit;
}

// An empty codeline is passed as null here, while showDocumentTexts hands over both of its texts
// even when they are empty. Both images are copied, so the caller still holds its own handles
// afterwards.
void ToolWindowView::showDocument(int32_t number, HANDLE front, HANDLE rear, const std::string &codeline) {
    if (frame_)
        frame_->showDocumentSides(0, 0, number, CopyDib(front), CopyDib(rear), nullptr,
                                  codeline.empty() ? nullptr : codeline.c_str(), nullptr, nullptr);
}

void ToolWindowView::showDocumentTexts(int32_t number, HANDLE front, HANDLE rear, const std::string &first,
                                       const std::string &second) {
    if (frame_)
        frame_->showDocumentSides(0, 0, number, CopyDib(front), CopyDib(rear), nullptr, first.c_str(),
                                  second.c_str(), nullptr);
}

// A view used without a dialog, as in RunToolCommand, has no result area; each part is therefore
// tested on its own. addResultArea sets both pointers.
void ToolWindowView::showResult(int kind, const std::string &t) {
    if (bitmap)
        bitmap->setPixmap(ToolBitmap(kind));
    if (text)
        text->setText(QString::fromStdString(t));
}

// An empty text is a command to clear the list, not a blank row, so a caller cannot use it as a
// spacer.
void ToolWindowView::listLine(const std::string &t) {
    if (!list)
        return;
    if (t.empty())
        list->clear();
    else
        list->addItem(QString::fromStdString(t));
}

void ToolWindowView::setText(int control, const std::string &t) {
    if (!dialog)
        return;
    // Control 1094 is looked up as the object name "c1094", which label() and edit() give their
    // widgets. Labels are tried before line edits, and a number that matches neither is passed
    // over silently.
    const QString name = QStringLiteral("c%1").arg(control);
    if (auto *l = dialog->findChild<QLabel *>(name))
        l->setText(QString::fromStdString(t));
    else if (auto *e = dialog->findChild<QLineEdit *>(name))
        e->setText(QString::fromStdString(t));
}

// Lets the interface handle waiting events in the middle of a running command. Clicks are handled
// too, which is why the dialogs disable their controls before calling the tool functions.
void ToolWindowView::pump() { QCoreApplication::processEvents(); }

// Waits without freezing the windows, in rounds of event handling and a 5 ms sleep. The time is a
// minimum, since a round begun just before the end is finished; with 0 it returns at once and
// handles no events.
void ToolWindowView::wait(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// ---- the dialogs' frame -------------------------------------------------------------------------------------------

ToolDialog::ToolDialog(DemoContext &c, DemoFrame *frame, int id, const QString &title, QWidget *parent)
    : QDialog(parent), c_(c), view_(c, frame), t_{c, ToolPortInUse(), view_, ToolStateInUse()} {
    // The object names follow the control numbers, "d137" for the Setup dialog for example, and
    // "c" plus the number for the controls inside it.
    setObjectName(QStringLiteral("d%1").arg(id));
    setWindowTitle(title);
    // The layout installs itself on the dialog. The derived constructors fetch it with layout()
    // and cast it to QVBoxLayout, so another kind of layout here would break those casts.
    new QVBoxLayout(this);
    // Without this setText would have no dialog to search and would do nothing.
    view_.dialog = this;
}

QPushButton *ToolDialog::button(int id, const QString &text) {
    auto *b = new QPushButton(text, this);
    b->setObjectName(QStringLiteral("c%1").arg(id));
    // In a QDialog push buttons are auto-default, so Enter in an edit field would otherwise click
    // one of them and could start a command on the unit.
    b->setAutoDefault(false);
    return b;
}

QLineEdit *ToolDialog::edit(int id, const QString &text) {
    auto *e = new QLineEdit(text, this);
    e->setObjectName(QStringLiteral("c%1").arg(id));
    return e;
}

QLabel *ToolDialog::label(int id, const QString &text) {
    auto *l = new QLabel(text, this);
    l->setObjectName(QStringLiteral("c%1").arg(id));
    return l;
}

// Gives the view its lamp and text line; until this has run, showResult has nothing to draw on. It
// appends to the main layout, so the place of the call decides where the area appears.
void ToolDialog::addResultArea(int textId) {
    auto *row = new QHBoxLayout;
    view_.bitmap = label(1079, QString());
    view_.bitmap->setPixmap(ToolBitmap(kResultNeutral));
    view_.text = label(textId, QString());
    view_.text->setMinimumWidth(260);
    row->addWidget(view_.bitmap);
    row->addWidget(view_.text, 1);
    static_cast<QVBoxLayout *>(layout())->addLayout(row);
}

// Reaches buttons, line edits and combo boxes at any depth, the Exit button included. Check boxes,
// lists and the multi-line text stay as they are. Enabling is just as broad: a field meant to stay
// disabled has to be disabled again afterwards, as DocSpeedDialog::calibrate does.
void ToolDialog::enableAll(bool enable) {
    for (QWidget *w : findChildren<QWidget *>())
        if (qobject_cast<QPushButton *>(w) || qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w))
            w->setEnabled(enable);
}

// ---- "Setup" ----------------------------------------------------------------------------------------------------

namespace {

// The position of an entry is the value stored in the settings, so entries can't be reordered
// without changing the meaning of saved files.
struct SetupCombo {
    int id;
    const char *label;
    std::vector<const char *> entries;
};

// In the settings' order.
const SetupCombo kSetupCombos[10] = {
    {1156, "Head MICR Reader :", {"Not Present", "Present"}},
    {1116, "Voiding Front Stamp :", {"Not Present", "Present"}},
    {1159, "Ink-Jet Printer :", {"Not Present", "Present"}},
    {1160, "Badge reader :", {"Not Present", "Tracks 1/2", "Tracks 2/3", "Tracks 1/2/3"}},
    {1117, "Process Card :", {"Disabled", "Enabled"}},
    {1118, "Powered by :", {"Electric", "USB"}},
    {1114, "Scanner Type :", {"Only Gray", "Ultra Violet", "Color", "UV + Color"}},
    {1128, "Double Leafing :", {"Disabled", "Enabled"}},
    {1121, "ATM Configuration :", {"Disabled", "Enabled"}},
    {1124, "Security Paper :", {"Not Present", "Present"}},
};

}  // namespace

SetupDialog::SetupDialog(DemoContext &c, DemoFrame *frame, QWidget *parent)
    : ToolDialog(c, frame, 137, QStringLiteral("Setup"), parent) {
    // The flag lives in the shared tool state, so it is cleared here or the value from an earlier
    // Setup dialog would still stand.
    t_.ts.setupRead = false;
    auto *form = new QFormLayout;
    for (int i = 0; i < 10; ++i) {
        auto *box = new QComboBox(this);
        box->setObjectName(QStringLiteral("c%1").arg(kSetupCombos[i].id));
        for (const char *e : kSetupCombos[i].entries)
            box->addItem(QString::fromLatin1(e));
        // The stored index comes from a file and may not fit the list: in a box of two entries, 7
        // becomes 1 and -3 becomes 0. The entries must be added first, since the upper limit is
        // taken from their count.
        box->setCurrentIndex(std::clamp(c.st.settings.UnitSetupSelections[i], 0, box->count() - 1));
        form->addRow(QString::fromLatin1(kSetupCombos[i].label), box);
        combos_[i] = box;
    }
    auto *v = static_cast<QVBoxLayout *>(layout());
    v->addLayout(form);
    auto *row = new QHBoxLayout;
    QPushButton *r = button(1162, QStringLiteral("&Read"));
    QPushButton *w = button(1161, QStringLiteral("&Write"));
    QPushButton *x = button(2, QStringLiteral("E&xit"));
    row->addWidget(r);
    row->addWidget(w);
    row->addWidget(x);
    v->addLayout(row);
    connect(r, &QPushButton::clicked, this, [this] { read(); });
    connect(w, &QPushButton::clicked, this, [this] { write(); });
    // This handler is what copies the choices into the settings. Closing the window by its frame
    // does not pass through it.
    connect(x, &QPushButton::clicked, this, [this] {
        const auto s = selections();
        std::copy(s.begin(), s.end(), c_.st.settings.UnitSetupSelections);
        accept();
    });
}

// The combos are kept in the order of kSetupCombos, which is the order of UnitSetupSelections, so
// an index means the same in all three. No box is empty, so currentIndex is not -1.
std::array<int32_t, 10> SetupDialog::selections() const {
    std::array<int32_t, 10> s{};
    for (int i = 0; i < 10; ++i)
        s[static_cast<size_t>(i)] = combos_[i]->currentIndex();
    return s;
}

// The boxes change when the reply is 0; on another reply they keep what the operator had chosen.
void SetupDialog::read() {
    std::array<int32_t, 10> s{};
    if (SetupRead(t_, s) == 0)
        for (int i = 0; i < 10; ++i)
            combos_[i]->setCurrentIndex(s[static_cast<size_t>(i)]);
}

void SetupDialog::write() { SetupWrite(t_, selections()); }

// ---- sensor bytes -------------------------------------------------------------------------------------------------

SensorBytesDialog::SensorBytesDialog(DemoContext &c, DemoFrame *frame, bool inkDetector, QWidget *parent)
    : ToolDialog(c, frame, inkDetector ? 326 : 323,
                 inkDetector ? QStringLiteral("Ink Security Paper dialog")
                             : QStringLiteral("Send / Receive Bytes Ultrasinic Sensor"),
                 parent),
      ink_(inkDetector) {
    const DemoSettings &s = c.st.settings;
    auto *form = new QFormLayout;
    // One dialog serves two sensors: ink_ picks which group of settings fills the three fields,
    // and later which sensor the command goes to.
    send_ = edit(1221, QString::number(ink_ ? s.InkSendBytes : s.UsSendBytes));
    timeout_ = edit(1222, QString::number(ink_ ? s.InkTimeout : s.UsTimeout));
    receive_ = edit(1223, QString::number(ink_ ? s.InkReceiveBytes : s.UsReceiveBytes));
    form->addRow(QStringLiteral("Nr. Bytes to Send"), send_);
    form->addRow(QStringLiteral("Command TimeOut"), timeout_);
    form->addRow(QStringLiteral("Nr. Bytes to Receive"), receive_);
    bytes_ = new QPlainTextEdit(this);
    bytes_->setObjectName(QStringLiteral("c1229"));
    bytes_->setMaximumHeight(60);
    form->addRow(QStringLiteral("Bytes Hexadecimal format"), bytes_);
    auto *v = static_cast<QVBoxLayout *>(layout());
    v->addLayout(form);
    answer_ = new QListWidget(this);
    answer_->setObjectName(QStringLiteral("c1231"));
    answer_->setFont(QFont(QStringLiteral("Monospace")));
    v->addWidget(answer_);
    auto *row = new QHBoxLayout;
    QPushButton *sendButton = button(1227, QStringLiteral("&Send Cmd"));
    row->addWidget(sendButton);
    connect(sendButton, &QPushButton::clicked, this, [this] { sendCommand(); });
    // These widgets exist for the ultrasonic sensor alone. executeStep uses them without testing,
    // which holds because the button that calls it is created in this same block.
    if (!ink_) {
        auto *us = new QFormLayout;
        // The length is bounded because the field may be full with no NUL:
        // UltrasonicCalibrationDialog::calibrate can store 16 bytes in its 16.
        batch_ = edit(1018, QString::fromLatin1(s.UsLotText, strnlen(s.UsLotText, sizeof s.UsLotText)));
        documents_ = edit(1137, QStringLiteral("1"));
        passages_ = new QComboBox(this);
        passages_->setObjectName(QStringLiteral("c1023"));
        for (const char *p : kUltrasonicPassages)
            passages_->addItem(QString::fromLatin1(p));
        passages_->setCurrentIndex(9);
        status_ = edit(1172, QString());
        status_->setReadOnly(true);
        us->addRow(QStringLiteral("Lotto Documents"), batch_);
        us->addRow(QStringLiteral("Nr. of Documents"), documents_);
        us->addRow(passages_);
        us->addRow(QStringLiteral("Status"), status_);
        v->addLayout(us);
        QPushButton *step = button(1024, QStringLiteral("Execute Step"));
        QPushButton *tables = button(1025, QStringLiteral("Read &Ultrasonic data"));
        row->addWidget(step);
        row->addWidget(tables);
        connect(step, &QPushButton::clicked, this, [this] { executeStep(); });
        connect(tables, &QPushButton::clicked, this, [this] {
            enableAll(false);
            ReadUltrasonicTables(t_);
            enableAll(true);
        });
    }
    QPushButton *x = button(2, QStringLiteral("E&xit"));
    row->addWidget(x);
    v->addLayout(row);
    connect(x, &QPushButton::clicked, this, &QDialog::accept);
    resize(520, 420);
}

void SensorBytesDialog::sendCommand() {
    enableAll(false);
    // Text that is not a number gives 0, and the cast keeps the low 16 bits, so 65537 becomes 1.
    const auto number = [](QLineEdit *e) { return static_cast<uint16_t>(e->text().toUInt()); };
    const std::vector<std::string> lines =
        SensorCommandEntry(t_, ink_, bytes_->toPlainText().left(static_cast<int>(kSensorBufferBytes)).toStdString(),
                           number(send_), timeout_->text().toInt(), number(receive_));
    // Cleared after the command has returned, so the previous answer stays readable while the unit
    // is working.
    answer_->clear();
    for (const std::string &l : lines)
        answer_->addItem(QString::fromStdString(l));
    enableAll(true);
}

void SensorBytesDialog::executeStep() {
    enableAll(false);
    status_->clear();
    DemoSettings &s = c_.st.settings;
    // Zeroed first so that a shorter batch leaves no tail of a longer one. The copy stops at 15
    // bytes and leaves the last one as the NUL, while the step below receives the text of up to 16
    // characters.
    std::memset(s.UsLotText, 0, sizeof s.UsLotText);
    const std::string batch = batch_->text().left(16).toStdString();
    std::memcpy(s.UsLotText, batch.data(), std::min(batch.size(), sizeof s.UsLotText - 1));
    // Starts at 0 because it is shown even if the step ends without setting it.
    int32_t status = 0;
    UltrasonicPassageStep(t_, passages_->currentIndex(), &status, batch, documents_->text().toInt());
    status_->setText(QString::asprintf("US Status %#02x", static_cast<unsigned>(status)));
    enableAll(true);
}

// ---- EMC ------------------------------------------------------------------------------------------------------------

EmcDialog::EmcDialog(DemoContext &c, DemoFrame *frame, QWidget *parent)
    : ToolDialog(c, frame, 155, QStringLiteral("EMC Test"), parent) {
    auto *v = static_cast<QVBoxLayout *>(layout());
    auto *form = new QFormLayout;
    step_ = edit(1231, QString::number(c.st.settings.EmcStepSeconds));
    form->addRow(QStringLiteral("Step time (s)"), step_);
    v->addLayout(form);
    auto *row = new QHBoxLayout;
    // This dialog keeps its lamp and text in members of its own instead of calling addResultArea,
    // since the test reports through the EmcUi callbacks and not through the view.
    lamp_ = label(1079, QString());
    text_ = label(1176, QString());
    text_->setMinimumWidth(240);
    row->addWidget(lamp_);
    row->addWidget(text_, 1);
    v->addLayout(row);
    auto *buttons = new QHBoxLayout;
    start_ = button(1232, QStringLiteral("Start"));
    QPushButton *stop = button(3, QStringLiteral("Stop"));
    exit_ = button(2, QStringLiteral("Exit"));
    buttons->addWidget(start_);
    buttons->addWidget(stop);
    buttons->addWidget(exit_);
    v->addLayout(buttons);
    connect(start_, &QPushButton::clicked, this, [this] { startTest(); });
    connect(stop, &QPushButton::clicked, this, [this] { stopTest(); });
    // Exit goes through close() so that closeEvent stores the step time and stops the test.
    connect(exit_, &QPushButton::clicked, this, &QDialog::close);

    // The worker's calls, on its own handle; its UI changes come back here.
    QxPort &port = c.port;
    const SHORT model = static_cast<SHORT>(c.st.connectModelCode);
    EmcCalls calls;
    // The model is captured by value because this constructor has returned long before the calls
    // are made. The handle is passed in on each call and is separate from the state's hConnect.
    calls.connect = [&port, model](SHORT *h) { return port.QXConnectDiagnostica(nullptr, nullptr, model, h); };
    // Sense and status bytes are dropped; what the test gets is the reply. The identify call below
    // likewise supplies buffers because the port fills them, not because the texts are used.
    calls.status = [&port](SHORT h) {
        BYTE sense = 0, status[4] = {};
        return port.QXPeripheralStatus(h, nullptr, &sense, status);
    };
    calls.identify = [&port](SHORT h) {
        char cfg[8] = {}, device[20] = {}, firmware[20] = {}, date[20] = {};
        return port.QXUnitIdentify(h, nullptr, cfg, device, firmware, date, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr);
    };
    calls.disconnect = [&port](SHORT h) { return port.QXDisconnect(h, nullptr); };
    EmcUi ui;
    // The number 0 turns the lamp off, which lets the test blink by alternating it with a picture.
    ui.bitmap = [this](int b) {
        if (b)
            lamp_->setPixmap(ToolBitmap(b));
        else
            lamp_->clear();
    };
    // Undoes what startTest did to the buttons. It is this call, not the Stop button, that makes
    // Start and Exit usable again.
    ui.finished = [this] {
        start_->setEnabled(true);
        exit_->setEnabled(true);
        text_->clear();
    };
    QPointer<EmcDialog> self(this);
    // Widgets may be touched on the interface thread alone, so the test hands its changes to this
    // function, which queues them for the dialog's thread. The guarded pointer turns null when the
    // dialog is destroyed, and Qt drops calls still queued for it.
    test_ = std::make_unique<EmcTest>(calls, ui, [self](std::function<void()> f) {
        if (self)
            QMetaObject::invokeMethod(self.data(), std::move(f), Qt::QueuedConnection);
    });
}

// Covers a dialog that goes away without a close event. stop() can thus be called several times
// for one test, by the button, closeEvent and this destructor, and has to bear that.
EmcDialog::~EmcDialog() { test_->stop(); }

// Stop stays enabled as the way out while Start and Exit are locked. They come back through
// ui.finished.
void EmcDialog::startTest() {
    start_->setEnabled(false);
    exit_->setEnabled(false);
    text_->setText(QStringLiteral("Test in progress !"));
    test_->start(step_->text().toInt());
}

void EmcDialog::stopTest() {
    test_->stop();
    // Shown until ui.finished clears it, as the test may still be finishing its current step.
    text_->setText(QStringLiteral("Waiting ... test was stopped !"));
}

void EmcDialog::closeEvent(QCloseEvent *event) {
    // The step time is stored here and not at Start, so a value typed but not yet used is kept
    // too.
    c_.st.settings.EmcStepSeconds = step_->text().toInt();
    test_->stop();
    event->accept();
}

// ---- badge ---------------------------------------------------------------------------------------------------------

BadgeDialog::BadgeDialog(DemoContext &c, DemoFrame *frame, QWidget *parent)
    : ToolDialog(c, frame, 123, QStringLiteral("Read Badge Dialog"), parent) {
    auto *v = static_cast<QVBoxLayout *>(layout());
    auto *form = new QFormLayout;
    const int ids[3] = {1155, 1067, 1068};
    for (int i = 0; i < 3; ++i) {
        boxes_[i] = new QCheckBox(QStringLiteral("Track %1").arg(i + 1), this);
        boxes_[i]->setObjectName(QStringLiteral("t%1").arg(i + 1));
        // Track 1 is bit 0x20, track 2 is 0x40 and track 3 is 0x80; the default of 0xE0 ticks all
        // three. readBadge builds the value back with the same shift.
        boxes_[i]->setChecked(c.st.settings.BadgeTracks & (0x20 << i));
        tracks_[i] = edit(ids[i], QString());
        tracks_[i]->setReadOnly(true);
        tracks_[i]->setMinimumWidth(420);
        form->addRow(QStringLiteral("Track %1 :").arg(i + 1), tracks_[i]);
    }
    auto *ticks = new QHBoxLayout;
    for (QCheckBox *b : boxes_)
        ticks->addWidget(b);
    v->addLayout(ticks);
    v->addLayout(form);
    auto *row = new QHBoxLayout;
    QPushButton *read = button(1, QStringLiteral("&Read"));
    QPushButton *reset = button(1163, QStringLiteral("Re&set"));
    QPushButton *x = button(2, QStringLiteral("E&xit"));
    row->addWidget(read);
    row->addWidget(reset);
    row->addWidget(x);
    v->addLayout(row);
    connect(read, &QPushButton::clicked, this, [this] { readBadge(); });
    connect(reset, &QPushButton::clicked, this, [this] {
        const QX_Reply r = c_.port.QXReset(c_.st.hConnect, nullptr, '0');
        if (r != 0)
            ShowReplyMessage(c_, r, "QX31_Reset");
        // Brings the controls back whether or not the reset succeeded, after its error has been
        // shown.
        enableAll(true);
    });
    connect(x, &QPushButton::clicked, this, &QDialog::accept);
    // Closing the dialog closes the unit it kept open.
    connect(this, &QDialog::finished, this, [this] {
        // The reader uses the same handle, so it must have ended before the unit is disconnected;
        // the other order would take the connection away in the middle of a read.
        reader_->join();
        c_.port.QXDisconnect(c_.st.hConnect, nullptr);
    });
    ToolPort &tp = t_.tp;
    DemoOperator &op = c.op;
    // The handle is copied now, so the unit has to be connected before the dialog is created.
    // RunToolCommand sees to that for command 40060.
    const SHORT handle = c.st.hConnect;
    BadgeCalls calls;
    calls.read = [&tp, handle](SHORT tracks, SHORT max, char *text, SHORT *length) {
        return tp.QXReadBadge(handle, nullptr, tracks, max, text, length);
    };
    calls.box = [&op](const std::string &text, const std::string &caption) { op.box(text, caption, MB_OK); };
    QPointer<BadgeDialog> self(this);
    // As in the EMC dialog, results are queued for the dialog's thread and dropped when the dialog
    // no longer exists.
    reader_ = std::make_unique<BadgeReader>(calls, [self](std::function<void()> f) {
        if (self)
            QMetaObject::invokeMethod(self.data(), std::move(f), Qt::QueuedConnection);
    });
}

// The reader's callback refers to this dialog, so the reader must have ended before the members
// go, even if the dialog is destroyed without having finished.
BadgeDialog::~BadgeDialog() { reader_->join(); }

// Starts the read and returns; the controls stay locked until the callback below unlocks them.
// With tracks 1 and 3 ticked the mask is 0x20 + 0x80 = 0xA0, and it is saved in the settings even
// if the read then fails.
void BadgeDialog::readBadge() {
    enableAll(false);
    uint8_t tracks = 0;
    for (int i = 0; i < 3; ++i) {
        tracks_[i]->clear();
        if (boxes_[i]->isChecked())
            tracks |= static_cast<uint8_t>(0x20 << i);
    }
    c_.st.settings.BadgeTracks = tracks;
    reader_->start(tracks, [this](const BadgeResult &r) {
        tracks_[0]->setText(QString::fromStdString(r.tracks.track[0]));
        tracks_[1]->setText(QString::fromStdString(r.tracks.track[1]));
        // The third track has a display text of its own, so it is not taken from the raw array as
        // the first two are.
        tracks_[2]->setText(QString::fromStdString(r.track3Shown));
        enableAll(true);
    });
}

// ---- MICR head ----------------------------------------------------------------------------------------------------

MicrCalibrationDialog::MicrCalibrationDialog(DemoContext &c, DemoFrame *frame, QWidget *parent)
    : ToolDialog(c, frame, 309, QStringLiteral("Calibration Gain MICR head"), parent), frame_(frame) {
    const DemoSettings &s = c.st.settings;
    auto *v = static_cast<QVBoxLayout *>(layout());
    auto *form = new QFormLayout;
    signal_ = edit(1068, QString::number(s.MicrCalSignal));
    form->addRow(QStringLiteral("Signal Value :"), signal_);
    form->addRow(QStringLiteral("Tolerance - / + :"),
                 label(1075, QStringLiteral("%1 / %2").arg(s.MicrCalTolMinus).arg(s.MicrCalTolPlus)));
    form->addRow(QStringLiteral("Nr. read TRUE consecutive :"), edit(1080, QString::number(s.MicrCalGoodReads)));
    form->addRow(QStringLiteral("Value of Volt for 100 % :"),
                 label(1081, QString::asprintf("%.2f", static_cast<double>(s.MicrCalVolt))));
    percent_ = label(1070, QStringLiteral("0"));
    form->addRow(QStringLiteral("Average % :"), percent_);
    trimmer_ = label(1196, QString());
    form->addRow(QStringLiteral("Trimmer Value :"), trimmer_);
    speed_ = new QComboBox(this);
    speed_->setObjectName(QStringLiteral("c1143"));
    // The choices depend on a byte of the unit's configuration, so the unit must have been
    // identified first; RunToolCommand does this before opening the dialog. The combo is filled in
    // the same order, which lets speedType use its index here.
    speeds_ = MicrSpeedChoices(c.st.unitConfig[2]);
    for (const auto &e : speeds_)
        speed_->addItem(QString::fromStdString(e.first));
    form->addRow(QStringLiteral("Speed :"), speed_);
    v->addLayout(form);
    addResultArea(1215);
    auto *row = new QHBoxLayout;
    QPushButton *gainButton = button(1093, QStringLiteral("&Gain Calibration"));
    QPushButton *timeButton = button(1095, QStringLiteral("Time Sample Calibration"));
    QPushButton *once = button(1161, QStringLiteral("&One Read"));
    QPushButton *readTrimmer = button(1216, QStringLiteral("&Read"));
    QPushButton *setTrimmer = button(1218, QStringLiteral("&Set Trimmer"));
    QPushButton *x = button(1074, QStringLiteral("E&xit"));
    row->addWidget(gainButton);
    row->addWidget(timeButton);
    row->addWidget(once);
    row->addWidget(readTrimmer);
    row->addWidget(setTrimmer);
    row->addWidget(x);
    v->addLayout(row);
    connect(readTrimmer, &QPushButton::clicked, this, [this] {
        trimmer_->setText(QString::number(ReadTrimmerButton(t_, speedType())));
    });
    connect(setTrimmer, &QPushButton::clicked, this, [this] {
        const int value = c_.op.askNumber("Set Trimmer MICR", "Trimmer Value :", 0, 65535, 1);
        SetTrimmerButton(t_, speedType(), value < 0 ? 0 : value);
    });
    connect(gainButton, &QPushButton::clicked, this, [this] { gain(); });
    connect(timeButton, &QPushButton::clicked, this, [this] { timeSample(); });
    connect(once, &QPushButton::clicked, this, [this] {
        float p = 0;
        enableAll(false);
        ReadSignalOnce(t_, 1, &p, speedType());
        enableAll(true);
    });
    connect(x, &QPushButton::clicked, this, [this] {
        c_.st.settings.MicrCalSignal = static_cast<uint16_t>(signal_->text().toUInt());
        accept();
    });
}

// Translates the chosen row into the type number the tool functions take. With no row chosen the
// index is -1, and the answer is 0.
int MicrCalibrationDialog::speedType() const {
    const int i = speed_->currentIndex();
    return i >= 0 && static_cast<size_t>(i) < speeds_.size() ? speeds_[static_cast<size_t>(i)].second : 0;
}

void MicrCalibrationDialog::gain() {
    if (frame_)
        frame_->frameCommand(kCloseAllId);
    enableAll(false);
    // The calibration is given the context and the speed but not this field, so the signal value
    // has to be in the settings before the call.
    c_.st.settings.MicrCalSignal = static_cast<uint16_t>(signal_->text().toUInt());
    GainCalibrationButton(t_, speedType());
    // The percentage comes back through the shared tool state, not as a return value, so it is
    // read after the call.
    percent_->setText(QString::asprintf("%.1f", static_cast<double>(t_.ts.micrPercent)));
    enableAll(true);
}

// Runs like gain(), except that the signal field is not stored beforehand; this calibration works
// with the value already in the settings.
void MicrCalibrationDialog::timeSample() {
    if (frame_)
        frame_->frameCommand(kCloseAllId);
    enableAll(false);
    TimeSampleCalibrationButton(t_, speedType());
    percent_->setText(QString::asprintf("%.1f", static_cast<double>(t_.ts.micrPercent)));
    enableAll(true);
}

// ---- image calibration ---------------------------------------------------------------------------------------------

ImageCalibrationDialog::ImageCalibrationDialog(DemoContext &c, DemoFrame *frame, QWidget *parent)
    : ToolDialog(c, frame, 308, QStringLiteral("Calibration Image"), parent) {
    auto *v = static_cast<QVBoxLayout *>(layout());
    auto *form = new QFormLayout;
    length_ = edit(1077, QString());
    form->addRow(QStringLiteral("Document length (mm) :"), length_);
    // These two labels are not kept in members; the view's setText can still reach them by their
    // numbers, 1094 and 1162.
    form->addRow(QStringLiteral("Teoric :"), label(1094, QString()));
    form->addRow(QStringLiteral("Read :"), label(1162, QString()));
    v->addLayout(form);
    addResultArea(1092);
    auto *row = new QHBoxLayout;
    QPushButton *go = button(1093, QStringLiteral("&Calibration"));
    QPushButton *x = button(2, QStringLiteral("E&xit"));
    row->addWidget(go);
    row->addWidget(x);
    v->addLayout(row);
    connect(go, &QPushButton::clicked, this, [this] { calibrate(); });
    connect(x, &QPushButton::clicked, this, &QDialog::accept);
}

void ImageCalibrationDialog::calibrate() {
    enableAll(false);
    // An empty or unreadable length is passed on as 0, since toFloat gives 0 for such text.
    ImageCalibration(t_, length_->text().toFloat());
    enableAll(true);
}

// ---- sensor calibrations ------------------------------------------------------------------------------------------

FileNameDialog::FileNameDialog(std::string &remembered, QWidget *parent, const QString &title, const QString &filter,
                               int maxLength)
    : QDialog(parent), remembered_(remembered) {
    // remembered_ is a reference that is written when OK is pressed, after the opening function
    // has returned. The string must outlive the dialog, which is why the callers in this program
    // pass static or global ones.
    setObjectName(QStringLiteral("d129"));
    setWindowTitle(title);
    auto *v = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    auto *caption = new QLabel(QStringLiteral("File Name :"), this);
    name_ = new QLineEdit(QString::fromStdString(remembered), this);
    name_->setObjectName(QStringLiteral("c1000"));
    // The limit holds for typed text and also cuts a longer remembered name or a path set by the
    // browse button.
    name_->setMaxLength(maxLength);
    auto *browse = new QPushButton(QStringLiteral("..."), this);
    browse->setAutoDefault(false);
    row->addWidget(caption);
    row->addWidget(name_, 1);
    row->addWidget(browse);
    v->addLayout(row);
    auto *buttons = new QHBoxLayout;
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("c1"));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("c2"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    v->addLayout(buttons);
    connect(browse, &QPushButton::clicked, this, [this, filter] {
        const QString f = QFileDialog::getOpenFileName(this, QStringLiteral("Find File"), name_->text(), filter);
        // A cancelled file dialog returns an empty string; the name already entered is then kept.
        if (!f.isEmpty())
            name_->setText(f);
    });
    connect(ok, &QPushButton::clicked, this, [this] {
        name_->setEnabled(false);
        // Stored before accept() so that the string is up to date when the accepted handlers run.
        // Cancel leaves the remembered name as it was.
        remembered_ = name_->text().toStdString();
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Gives a name after OK and an empty string otherwise. It can be called from a handler of
// accepted, because QDialog sets its result before it sends that signal.
std::string FileNameDialog::name() const { return result() == Accepted ? name_->text().toStdString() : std::string(); }

namespace {

// The last names of the two load dialogs, for the program's life.
std::string g_inkLoadFile, g_ultrasonicLoadFile;

}  // namespace

InkCalibrationDialog::InkCalibrationDialog(DemoContext &c, DemoFrame *frame, QWidget *parent)
    : ToolDialog(c, frame, 325, QStringLiteral("Calibration Ink Detector Sensor"), parent) {
    auto *v = static_cast<QVBoxLayout *>(layout());
    auto *form = new QFormLayout;
    value_ = edit(1077, QString::number(c.st.settings.InkCalValue));
    form->addRow(QStringLiteral("Insert Document Value"), value_);
    v->addLayout(form);
    addResultArea(1092);
    auto *row = new QHBoxLayout;
    QPushButton *go = button(1093, QStringLiteral("&Calibration"));
    QPushButton *load = button(1094, QStringLiteral("&Load Data"));
    QPushButton *init0 = button(1095, QStringLiteral("Spt Init 0x00"));
    QPushButton *init40 = button(1097, QStringLiteral("Spt Init 0x40"));
    QPushButton *reboot = button(1098, QStringLiteral("Reboot"));
    QPushButton *x = button(2, QStringLiteral("E&xit"));
    for (QPushButton *b : {go, load, init0, init40, reboot, x})
        row->addWidget(b);
    v->addLayout(row);
    value_->setFocus();
    connect(go, &QPushButton::clicked, this, [this] { calibrate(); });
    connect(init0, &QPushButton::clicked, this, [this] { InkDetectorSptInit(t_, 0x00); });
    connect(init40, &QPushButton::clicked, this, [this] { InkDetectorSptInit(t_, 0x40); });
    connect(reboot, &QPushButton::clicked, this, [this] { InkDetectorReboot(t_); });
    // open() returns at once, so loading happens in the accepted handler. The pointer is still
    // valid there, since a dialog deleted on close is removed later by the event loop and not
    // inside accept().
    connect(load, &QPushButton::clicked, this, [this] {
        auto *d = new FileNameDialog(g_inkLoadFile, this);
        d->setAttribute(Qt::WA_DeleteOnClose);
        connect(d, &QDialog::accepted, this, [this, d] { loadData(d->name()); });
        d->open();
    });
    connect(x, &QPushButton::clicked, this, [this] {
        // Exit is where the value reaches the settings; calibrate passes the field's content
        // directly and stores nothing itself.
        c_.st.settings.InkCalValue = static_cast<uint16_t>(value_->text().toUInt());
        accept();
    });
}

void InkCalibrationDialog::calibrate() {
    enableAll(false);
    InkDetectorCalibration(t_, static_cast<uint16_t>(value_->text().toUInt()));
    enableAll(true);
}

// The flag tells the two sensors apart: true here, false in the ultrasonic dialog, with the rest
// of the loading shared.
void InkCalibrationDialog::loadData(const std::string &file) { LoadSensorCommands(t_, true, file); }

UltrasonicCalibrationDialog::UltrasonicCalibrationDialog(DemoContext &c, DemoFrame *frame, QWidget *parent)
    : ToolDialog(c, frame, 174, QStringLiteral("Ultrasonic Sensor"), parent) {
    auto *v = static_cast<QVBoxLayout *>(layout());
    auto *form = new QFormLayout;
    const DemoSettings &s = c.st.settings;
    // Bounded like the field in the sensor dialog, because a batch of 16 bytes fills the array
    // without a NUL.
    batch_ = edit(1018, QString::fromLatin1(s.UsLotText, static_cast<int>(strnlen(s.UsLotText, sizeof s.UsLotText))));
    batch_->setMaxLength(static_cast<int>(sizeof s.UsLotText));
    form->addRow(QStringLiteral("Lotto Documents"), batch_);
    v->addLayout(form);
    addResultArea(1092);
    auto *row = new QHBoxLayout;
    QPushButton *go = button(1, QStringLiteral("&Calibration"));
    QPushButton *load = button(1094, QStringLiteral("&Load Data"));
    QPushButton *x = button(2, QStringLiteral("E&xit"));
    for (QPushButton *b : {go, load, x})
        row->addWidget(b);
    v->addLayout(row);
    connect(go, &QPushButton::clicked, this, [this] { calibrate(); });
    connect(load, &QPushButton::clicked, this, [this] {
        auto *d = new FileNameDialog(g_ultrasonicLoadFile, this);
        d->setAttribute(Qt::WA_DeleteOnClose);
        connect(d, &QDialog::accepted, this, [this, d] { loadData(d->name()); });
        d->open();
    });
    connect(x, &QPushButton::clicked, this, &QDialog::accept);
}

void UltrasonicCalibrationDialog::calibrate() {
    enableAll(false);
    view_.showResult(kResultNeutral, "Please WAIT !");
    DemoSettings &s = c_.st.settings;
    // The field limits characters, but the text is UTF-8 here and may have more bytes than
    // characters, so it is cut once more by bytes. That keeps the copy below within the array.
    const std::string batch = batch_->text().toStdString().substr(0, sizeof s.UsLotText);
    std::memset(s.UsLotText, 0, sizeof s.UsLotText);
    std::memcpy(s.UsLotText, batch.data(), batch.size());
    // The batch reaches the calibration through the settings, which is why it is stored first. A
    // reply of 0 is shown as green, any other as red.
    const int32_t r = RunUltrasonicCalibration(t_);
    view_.showResult(r == 0 ? kResultGreen : kResultRed, r == 0 ? "Calibration Ok !" : "Calibration Ko !");
    enableAll(true);
}

void UltrasonicCalibrationDialog::loadData(const std::string &file) { LoadSensorCommands(t_, false, file); }

// ---- document speed -------------------------------------------------------------------------------------------------

DocSpeedDialog::DocSpeedDialog(DemoContext &c, DemoFrame *frame, QWidget *parent)
    : ToolDialog(c, frame, 139, QStringLiteral("Calibration Doc Speed"), parent) {
    auto *v = static_cast<QVBoxLayout *>(layout());
    auto *form = new QFormLayout;
    reads_ = edit(1171, QString::number(c.st.settings.SpeedReads));
    reads_->setEnabled(false);
    form->addRow(QStringLiteral("Number of reads :"), reads_);
    v->addLayout(form);
    v->addWidget(new QLabel(QStringLiteral(" Min             Max                Media              Dev. Standard"), this));
    // Registering the list with the view is what makes listLine write its rows here; other dialogs
    // leave it unset.
    view_.list = new QListWidget(this);
    view_.list->setObjectName(QStringLiteral("c1177"));
    v->addWidget(view_.list);
    addResultArea(1176);
    auto *row = new QHBoxLayout;
    QPushButton *go = button(1090, QStringLiteral("&Calibrate"));
    QPushButton *x = button(1074, QStringLiteral("E&xit"));
    row->addWidget(go);
    row->addWidget(x);
    v->addLayout(row);
    connect(go, &QPushButton::clicked, this, [this] { calibrate(); });
    connect(x, &QPushButton::clicked, this, [this] {
        c_.st.settings.SpeedReads = static_cast<uint16_t>(reads_->text().toUInt());
        accept();
    });
}

void DocSpeedDialog::calibrate() {
    enableAll(false);
    DocSpeedCheck(t_);
    enableAll(true);
    // enableAll(true) has just unlocked this field along with the rest, so it is locked again; the
    // number of reads is for display.
    reads_->setEnabled(false);
}

// ---- frame commands -------------------------------------------------------------------------------------------------

namespace {

// Window-modal over the frame, deleted when closed; the command returns at
// once, so no nested loop waits on it.
constexpr const char *kCalibrationWarning =
    "WARNING !!!\n\nYou destroy the current peripheral calibration !\n\nDo you want to continue ?";

template <class Dialog, class... Args>
Dialog *OpenDialog(DemoFrame *frame, Args &&...args) {
    // The frame is added as the last argument, the Qt parent. Callers also pass it among their own
    // arguments, so OpenDialog<SetupDialog>(frame, c, frame) becomes SetupDialog(c, frame, frame).
    auto *d = new Dialog(std::forward<Args>(args)..., frame);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->open();
    return d;
}

}  // namespace

// True means that the number belongs to this function, not that the command succeeded: a refused
// warning or a failed connection gives true as well. An unknown number gives false, so the caller
// can try it elsewhere.
bool RunToolCommand(DemoContext &c, DemoFrame *frame, int id) {
    // View and context live until this function returns, which suits the commands that run here.
    // Dialogs stay open longer and therefore build their own.
    ToolWindowView view(c, frame);
    ToolContext t{c, ToolPortInUse(), view, ToolStateInUse()};
    switch (id) {
    case 40070: ViewE13BSignal(t, 0); return true;
    case 40071: ViewE13BSignal(t, 1); return true;
    case 40072: CheckSpeedDoc(t, 0); return true;
    case 40073: CheckSpeedDoc(t, 1); return true;
    case 40048: CheckImagesBackground(t); return true;
    case 40097: BeltTest(t); return true;
    case 40098: {
        // Held for the whole block, so the tester outlives the test that borrows the plain pointer
        // and is released afterwards.
        const std::unique_ptr<MicroHoleTester> tester = LoadMicroHoleTester(c.st.programFolder);
        SerigraphyTest(t, tester.get());
        return true;
    }
    case 40069: PinchRollerCommand(t, 0); return true;
    case 40074: PinchRollerCommand(t, 1); return true;
    case 40058: OpenDialog<SetupDialog>(frame, c, frame); return true;
    case 40091: OpenDialog<SensorBytesDialog>(frame, c, frame, true); return true;
    case 40057: OpenDialog<SensorBytesDialog>(frame, c, frame, false); return true;
    case 40078: OpenDialog<EmcDialog>(frame, c, frame); return true;
    case 40061: OpenDialog<DocSpeedDialog>(frame, c, frame); return true;
    case 40022:
        // The unit's speeds and model first, double-leafing detection off.
        if (IdentifyBeforeDialog(c, true))
            OpenDialog<MicrCalibrationDialog>(frame, c, frame);
        return true;
    // When the identification does not succeed no dialog opens, but the command still counts as
    // handled.
    case 40050:
        if (IdentifyBeforeDialog(c, false))
            OpenDialog<ImageCalibrationDialog>(frame, c, frame);
        return true;
    case 40059: OpenDialog<InkCalibrationDialog>(frame, c, frame); return true;
    case 40079: DumpPwmOffsets(t, 'F'); return true;
    case 40080: DumpPwmOffsets(t, 'B'); return true;
    case 40081: DumpScannerCoefficients(t, 'F', 0); return true;
    case 40107: DumpScannerCoefficients(t, 'F', 4); return true;
    case 40108: DumpScannerCoefficients(t, 'F', 5); return true;
    case 40086: DumpScannerCoefficients(t, 'B', 0); return true;
    case 40068: OpenDialog<SaveSignalDialog>(frame, c, frame); return true;
    case 40062: OpenDialog<ReadTestDialog>(frame, c, frame); return true;
    case 40066: OpenDialog<PhotoStatusDialog>(frame, c, frame); return true;
    case 40104: OpenDialog<TestImageDialog>(frame, c, frame); return true;
    case 40075: OpenDialog<QualityImageDialog>(frame, c, frame); return true;
    case 40044: OpenDialog<BeepLedDialog>(frame, c, frame); return true;
    case 40125: OpenDialog<DriverLicenseDialog>(frame, c, frame); return true;
    case 40047: OpenDialog<HistoryDialog>(frame, c, frame); return true;
    case 40020: OpenDialog<PhotoValuesDialog>(frame, c, frame); return true;
    case 40089: OpenDialog<MoveMotorDialog>(frame, c, frame); return true;
    case 40077: OpenDialog<NetworkDialog>(frame, c, frame); return true;
    case 40037:
    case 40045:
    case 40046: {
        // The dump's name is made anew each time; the certificates share theirs.
        static std::string dumpName;
        // Static because the dialog keeps a reference to it after this function has returned.
        // Reading and writing share the name: if the first use is a read, the default
        // CertificateRead.p12 confirmed there is also offered by a later write.
        static std::string certificate;
        std::string *name = &certificate;
        QString title = id == 40045 ? QStringLiteral("Write Certificate") : QStringLiteral("Read Certificate");
        QString filter = QStringLiteral("P12 (*.p12);;ALL (*.*)");
        if (id == 40037) {
            dumpName = c.st.writeFolder() + "DumpMemory.txt";
            name = &dumpName;
            title = QStringLiteral("Input Dump File Name");
            filter = QStringLiteral("TXT (*.txt);;ALL (*.*)");
        } else if (certificate.empty()) {
            certificate = c.st.writeFolder() + (id == 40045 ? "Certificate.p12" : "CertificateRead.p12");
        }
        auto *d = new FileNameDialog(*name, frame, title, filter, 516);
        d->setAttribute(Qt::WA_DeleteOnClose);
        DemoContext *cp = &c;
        // Runs after this function has ended, so it captures the context's address and builds a
        // new view and tool context instead of using the local ones. The context itself must
        // outlive the dialog.
        QObject::connect(d, &QDialog::accepted, d, [cp, frame, id, d] {
            ToolWindowView v(*cp, frame);
            ToolContext tc{*cp, ToolPortInUse(), v, ToolStateInUse()};
            const std::string file = d->name();
            if (file.empty())
                return;
            if (id == 40037)
                DumpMemoryToFile(tc, file);
            else if (id == 40045)
                WriteCertificateCmd(tc, file);
            else
                ReadCertificateCmd(tc, file);
        });
        d->open();
        return true;
    }
    case 40038:
    case 40053:
    case 40055:
        // Asked once for all three calibrations, before anything is sent to the unit; any answer
        // other than Yes ends the command.
        if (c.op.box(kCalibrationWarning, kToolCaption, MB_YESNO | MB_ICONINFORMATION) != IDYES)
            return true;
        // 40055 calibrates the scanner; 40053 passes 1 and 40038 passes 0 to the photo sensor
        // calibration. The function handed over for opening the ultrasonic dialog captures local
        // names by reference, so it must be called before this command returns.
        if (id == 40055)
            ScannerCalibrationCommand(t);
        else
            PhotoSensorCalibration(t, id == 40053 ? 1 : 0,
                                   [&] { OpenDialog<UltrasonicCalibrationDialog>(frame, c, frame); });
        return true;
    case 40060: {
        const QX_Reply open = ConnectUnit(c, 1);
        // A unit that is already connected is as good as a new connection here. The badge dialog
        // takes the handle over and disconnects it when it finishes.
        if (open != 0 && open != QX_ALREADY_CONNECTED) {
            ShowReplyMessage(c, open, "QX31_Open");
            return true;
        }
        // The unit stays open while the dialog is.
        OpenDialog<BadgeDialog>(frame, c, frame);
        return true;
    }
    default: return false;
    }
}

}  // namespace qxw31

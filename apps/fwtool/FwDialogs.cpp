/*
 * Shows the Qt windows of the tool and hands what the operator enters to the file builders, the
 * AIS and ARM code and the download job. The building dialogs start from names kept in
 * ToolSettings, store them again when they build, and report through the FwSink they were given.
 * The main dialog owns the model and is that sink itself: messages and log lines from another
 * thread are queued to the window's thread. During a download it switches its controls off, and
 * afterwards refresh() derives their state from the model again.
 */
#include "FwDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "FwBuild.h"

namespace fwdwl {

namespace {
// Text passes between Qt and the builders' byte strings in the local 8-bit encoding, both ways. A
// name with characters which that encoding lacks does not come back unchanged.
QString Q(const std::string &s) { return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString &s) { return s.toLocal8Bit().toStdString(); }

// The new button belongs to parent, and its handler keeps the bare edit pointer, so edit must live
// as long as parent does. The callers here make both children of one dialog and put the button
// into a layout themselves.
QPushButton *Browse(QWidget *parent, QLineEdit *edit, const QString &filter) {
    auto *b = new QPushButton(QStringLiteral("&Browse"), parent);
    QObject::connect(b, &QPushButton::clicked, parent, [=] {
        // The field's present text is where the file box starts. A cancelled box answers an empty
        // name, and then the field stays as it was and no editingFinished is sent.
        QString f = QFileDialog::getOpenFileName(parent, QString(), edit->text(), filter);
        if (!f.isEmpty()) {
            edit->setText(f);
            // A chosen file counts as a finished edit, so fields that follow it update once.
            Q_EMIT edit->editingFinished();
        }
    });
    return b;
}
} // namespace

// ---- dialog 103 ---------------------------------------------------------------------

DownloadDialog::DownloadDialog(const QString &f, bool moduleAllowed, FwSink &sink, QWidget *parent)
    : QDialog(parent), sink_(sink) {
    setWindowTitle(QStringLiteral("Insert File To Download"));
    file = new QLineEdit(f, this);
    module = new QCheckBox(QStringLiteral("DVK Module"), this);
    module->setEnabled(moduleAllowed);
    target = new QLineEdit(this);
    attributes = new QLineEdit(this);
    // Both fields belong to the module download only, so they stay locked until the module box is
    // ticked.
    target->setEnabled(false);
    attributes->setEnabled(false);
    attributes->setMaxLength(15);
    ok = new QPushButton(QStringLiteral("Ok"), this);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto *form = new QFormLayout(this);
    auto *row = new QHBoxLayout;
    row->addWidget(file);
    row->addWidget(Browse(this, file, QStringLiteral("DWL (*.dwl);;ALL (*.*)")));
    form->addRow(QStringLiteral("File to download :"), row);
    form->addRow(module);
    form->addRow(QStringLiteral("Complete Output Filename :"), target);
    form->addRow(QStringLiteral("File attributes :"), attributes);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    form->addRow(buttons);
    // Ticking the box proposes a target from the file named at that moment. A file chosen later
    // does not renew the proposal until the box is ticked again; unticking locks the fields but
    // leaves their text.
    connect(module, &QCheckBox::toggled, this, [this](bool on) {
        target->setEnabled(on);
        attributes->setEnabled(on);
        if (on) fillTarget();
    });
    connect(ok, &QPushButton::clicked, this, &DownloadDialog::confirm);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Overwrites both fields with what ModuleTargetFor derives from the file name, including anything
// the operator typed there.
void DownloadDialog::fillTarget() {
    ModuleTarget t = ModuleTargetFor(S(file->text()));
    target->setText(Q(t.path));
    attributes->setText(Q(t.attributes));
}

// Closes the dialog only when the input passes; otherwise it shows a message and stays open. The
// file name is needed in both cases, the "dwl" ending only without the module box. So "a.DWL"
// passes either way, while "a.bin" passes only as a module.
void DownloadDialog::confirm() {
    if (file->text().isEmpty()) {
        sink_.message("ERROR", "Output File Missing !!!", FwIcon::Error);
        return;
    }
    if (!module->isChecked() && !file->text().endsWith(QStringLiteral("dwl"), Qt::CaseInsensitive)) {
        sink_.message("ERROR", "Bad Extension File !!!", FwIcon::Error);
        return;
    }
    accept();
}

// ---- dialog 102 ---------------------------------------------------------------------

BuildDialog::BuildDialog(ToolSettings &settings, FwSink &sink, QWidget *parent)
    : QDialog(parent), settings_(settings), sink_(sink) {
    setWindowTitle(QStringLiteral("Insert file to Convert"));
    std::string storedCpu = settings.text(ToolField::CpuFile);
    // A stored CPU name that begins with a small 't' is not offered again: "test.mot" opens as an
    // empty field, "/fw/test.mot" is kept. Only the local copy is cleared; the setting itself
    // changes when build() stores the fields.
    if (!storedCpu.empty() && storedCpu[0] == 't') storedCpu.clear();
    cpu = new QLineEdit(Q(storedCpu), this);
    fpga = new QLineEdit(Q(settings.text(ToolField::FpgaFile)), this);
    expansion = new QLineEdit(Q(settings.text(ToolField::ExpansionFile)), this);
    output = new QLineEdit(Q(settings.text(ToolField::OutputFile)), this);
    auto *form = new QFormLayout(this);
    // Makes one labelled row. A null filter leaves the Browse button out, as for the output, which
    // names a file still to be written.
    auto add = [&](const char *label, QLineEdit *e, const char *filter) {
        auto *row = new QHBoxLayout;
        row->addWidget(e);
        if (filter) row->addWidget(Browse(this, e, QString::fromLatin1(filter)));
        form->addRow(QString::fromLatin1(label), row);
    };
    add("Cpu File :", cpu, "*.mot");
    add("Fpga File .", fpga, "*.mcs");
    add("Expansion File :", expansion, "*.mcs");
    add("Output File :", output, nullptr);
    // The output follows a chosen or finished name, not every key typed:
    // an output the operator typed must survive edits of the inputs.
    connect(cpu, &QLineEdit::editingFinished, this, [this] {
        // The CPU name leads: "/fw/a.mot" gives "/fw/a.dwl", and an FPGA name entered afterwards
        // leaves that output alone.
        output->setText(Q(ReplaceLast3(S(cpu->text()), "dwl")));
    });
    connect(fpga, &QLineEdit::editingFinished, this, [this] {
        if (cpu->text().isEmpty()) output->setText(Q(ReplaceLast3(S(fpga->text()), "dwl")));
    });
    // An expansion name replaces the output even when a CPU name is present, unlike the FPGA name
    // above.
    connect(expansion, &QLineEdit::editingFinished, this, [this] {
        output->setText(Q(ReplaceLast3(S(expansion->text()), "dwl")));
    });
    auto *ok = new QPushButton(QStringLiteral("Ok"), this);
    form->addRow(ok);
    // An empty answer from build() keeps the dialog open, so the operator can correct the names
    // and try again. The main window takes the output name only from an accepted dialog.
    connect(ok, &QPushButton::clicked, this, [this] {
        if (!build().empty()) accept();
    });
}

std::string BuildDialog::build() {
    // The fields are filled by position, so this order must follow the declaration of
    // CpuFpgaInputs: cpu, fpga, expansion, output. All are strings, and the compiler would not
    // notice a swap.
    CpuFpgaInputs in{S(cpu->text()), S(fpga->text()), S(expansion->text()), S(output->text())};
    // The names are stored before the build, so they are still there at the next opening when the
    // build fails.
    settings_.setText(ToolField::CpuFile, in.cpu);
    settings_.setText(ToolField::FpgaFile, in.fpga);
    settings_.setText(ToolField::ExpansionFile, in.expansion);
    settings_.setText(ToolField::OutputFile, in.output);
    std::string out = BuildCpuFpgaDwl(in, sink_);
    if (!out.empty()) settings_.setText(ToolField::OutputFile, out);
    return out;
}

// ---- dialogs 105 and 107 ---------------------------------------------------------

MultiCpuDialog::MultiCpuDialog(ToolSettings &settings, FwSink &sink, QWidget *parent)
    : QDialog(parent), settings_(settings), sink_(sink) {
    // Families served by dialog 105 have separate rows for the parallel and the SPI flash of the
    // FPGA. The others have one FPGA row, which uses the same setting as the parallel one.
    const bool d105 = MultiCpuDialogFor(settings.family()) == 105;
    setWindowTitle(QStringLiteral("QxFwDwl utility"));
    auto *form = new QFormLayout(this);
    // Makes one part of the file: a tick, a name and a Browse button that works only while the
    // tick is set. Ticks start cleared even when a name is stored, so the operator has to choose
    // the parts again at each opening.
    auto row = [&](const char *label, ToolField f) {
        Row r{new QCheckBox(QString::fromLatin1(label), this), new QLineEdit(Q(settings.text(f)), this)};
        auto *h = new QHBoxLayout;
        h->addWidget(r.file);
        auto *b = Browse(this, r.file, QString());
        b->setText(QStringLiteral("Browuse"));
        b->setEnabled(false);
        connect(r.tick, &QCheckBox::toggled, b, &QPushButton::setEnabled);
        h->addWidget(b);
        form->addRow(r.tick, h);
        return r;
    };
    primary = row("Primary Cpu", ToolField::PrimaryCpu);
    fpga = row(d105 ? "FPGA Parallel Flash" : "FPGA", ToolField::MultiFpga);
    fpgaSpi = row("FPGA SPI Flash ", ToolField::FpgaSpi);
    // The SPI row is made in either dialog because build() reads it every time. Where it does not
    // apply, its tick is hidden and so stays cleared.
    fpgaSpi.tick->setVisible(d105);
    fpgaSpi.file->setVisible(d105);
    if (d105) {
        // The two FPGA parts exclude each other. Ticking one clears the other, whose own signal
        // then carries false and does nothing, so the handlers do not chase each other. Both may
        // be cleared.
        connect(fpga.tick, &QCheckBox::toggled, this, [this](bool on) { if (on) fpgaSpi.tick->setChecked(false); });
        connect(fpgaSpi.tick, &QCheckBox::toggled, this, [this](bool on) { if (on) fpga.tick->setChecked(false); });
    }
    feeder = row("Feeder Cpu", ToolField::FeederCpu);
    sorter = row("Sorter Cpu", ToolField::SorterCpu);
    inkJet = row("Ink-Jet Cpu", ToolField::InkJetCpu);
    motors = row("MotorsCpu", ToolField::MotorsCpu);
    e13b = row("E13B Cpu", ToolField::E13bCpu);
    output = new QLineEdit(Q(settings.text(ToolField::DwlOutput)), this);
    form->addRow(QStringLiteral("DWL File"), output);
    create = new QPushButton(QStringLiteral("Create Dwl File"), this);
    form->addRow(create);
    // The dialog stays open after a build, whatever its result, so several files can be made in a
    // row. The caller saves the settings and reads the output name when the dialog is closed.
    connect(create, &QPushButton::clicked, this, [this] { build(); });
}

// Gathers all rows, stores their names and then calls the builder. Names of unticked parts are
// stored and passed on too; the tick travels beside the name, so the builder can tell which parts
// are wanted.
bool MultiCpuDialog::build() {
    auto part = [](const Row &r) { return MultiCpuPart{r.tick->isChecked(), S(r.file->text())}; };
    MultiCpuInputs in;
    in.primary = part(primary);
    in.fpgaParallel = part(fpga);
    in.fpgaSpi = part(fpgaSpi);
    in.feeder = part(feeder);
    in.sorter = part(sorter);
    in.inkJet = part(inkJet);
    in.motors = part(motors);
    in.e13b = part(e13b);
    in.family = settings_.family();
    in.output = S(output->text());
    settings_.setText(ToolField::PrimaryCpu, in.primary.file);
    settings_.setText(ToolField::MultiFpga, in.fpgaParallel.file);
    settings_.setText(ToolField::FpgaSpi, in.fpgaSpi.file);
    settings_.setText(ToolField::FeederCpu, in.feeder.file);
    settings_.setText(ToolField::SorterCpu, in.sorter.file);
    settings_.setText(ToolField::InkJetCpu, in.inkJet.file);
    settings_.setText(ToolField::MotorsCpu, in.motors.file);
    settings_.setText(ToolField::E13bCpu, in.e13b.file);
    settings_.setText(ToolField::DwlOutput, in.output);
    return BuildMultiCpu(in, sink_);
}

// ---- dialog 136 ---------------------------------------------------------------------

PwkVrxDialog::PwkVrxDialog(ToolSettings &settings, FwSink &sink, QWidget *parent)
    : QDialog(parent), settings_(settings), sink_(sink) {
    setWindowTitle(QStringLiteral("QxFwDwl utility"));
    auto *form = new QFormLayout(this);
    // Here Browse works without the tick, so a name can be chosen first and ticked afterwards.
    auto row = [&](const char *label, ToolField f) {
        Row r{new QCheckBox(QString::fromLatin1(label), this), new QLineEdit(Q(settings.text(f)), this)};
        auto *h = new QHBoxLayout;
        h->addWidget(r.file);
        h->addWidget(Browse(this, r.file, QString()));
        form->addRow(r.tick, h);
        return r;
    };
    // The parts borrow settings of other dialogs: the validator uses FeederCpu, the data logger
    // InkJetCpu. A name stored here therefore also appears in the multi-processor dialog, and the
    // other way round. store() must keep exactly this assignment, or a name would come back in
    // another row.
    cpu = row("CPU File:", ToolField::PrimaryCpu);
    validator = row("CPU Validatore:", ToolField::FeederCpu);
    sacco = row("CPU Sacco", ToolField::E13bCpu);
    fpga50 = row("FPGA XC3S 50 AN", ToolField::MultiFpga);
    fpga250 = row("FPGA XC3S 250", ToolField::FpgaSpi);
    optics = row("Exp. Ottica", ToolField::ExpansionFile);
    dataLogger = row("Cpu data Logger", ToolField::InkJetCpu);
    double50 = new QCheckBox(QStringLiteral("Double 50"), this);
    double250 = new QCheckBox(QStringLiteral("Double 250"), this);
    form->addRow(double50, double250);
    output = new QLineEdit(Q(settings.text(ToolField::DwlOutput)), this);
    form->addRow(QStringLiteral("DWL File"), output);
    ok = new QPushButton(QStringLiteral("Ok"), this);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    form->addRow(ok, cancel);
    // Ok builds but does not close, so closing goes through reject(), which stores the fields once
    // more.
    connect(ok, &QPushButton::clicked, this, [this] { build(); });
    connect(cancel, &QPushButton::clicked, this, &PwkVrxDialog::reject);
}

void PwkVrxDialog::store() {
    settings_.setText(ToolField::PrimaryCpu, S(cpu.file->text()));
    settings_.setText(ToolField::FeederCpu, S(validator.file->text()));
    settings_.setText(ToolField::E13bCpu, S(sacco.file->text()));
    settings_.setText(ToolField::MultiFpga, S(fpga50.file->text()));
    settings_.setText(ToolField::FpgaSpi, S(fpga250.file->text()));
    settings_.setText(ToolField::ExpansionFile, S(optics.file->text()));
    settings_.setText(ToolField::InkJetCpu, S(dataLogger.file->text()));
    settings_.setText(ToolField::DwlOutput, S(output->text()));
}

// QDialog also calls this virtual method for the Escape key and the window's close button. Storing
// here keeps edits made after the last build, whichever of these ways the dialog is left.
void PwkVrxDialog::reject() {
    store();
    QDialog::reject();
}

std::string PwkVrxDialog::build() {
    auto part = [](const Row &r) { return MultiCpuPart{r.tick->isChecked(), S(r.file->text())}; };
    PwkVrxInputs in;
    in.validator = part(validator);
    in.cpu = part(cpu);
    in.sacco = part(sacco);
    in.fpga50 = part(fpga50);
    in.fpga250 = part(fpga250);
    in.optics = part(optics);
    in.dataLogger = part(dataLogger);
    in.double50 = double50->isChecked();
    in.double250 = double250->isChecked();
    in.output = S(output->text());
    // The field shows the name that will be written, "out.bin" becoming "out.dwl", before store()
    // reads it, so the setting holds the final name too. The builder still receives the text as
    // typed and replaces the ending itself.
    if (!in.output.empty()) output->setText(Q(ReplaceLast3(in.output, "dwl")));
    store();
    return BuildPwkVrx(in, sink_);
}

// ---- dialog 106 ---------------------------------------------------------------------

Tr800Dialog::Tr800Dialog(ToolSettings &settings, FwSink &sink, QWidget *parent)
    : QDialog(parent), settings_(settings), sink_(sink) {
    setWindowTitle(QStringLiteral("Insert file to Convert"));
    std::string stored = settings.text(ToolField::CpuFile);
    // The setting itself is cleared here, before the CPU field reads it in the next step. A name
    // beginning with a small 't' is thus gone even when this dialog is cancelled.
    if (!stored.empty() && stored[0] == 't') settings.setText(ToolField::CpuFile, "");
    cpu = new QLineEdit(Q(settings.text(ToolField::CpuFile)), this);
    fpga = new QLineEdit(Q(settings.text(ToolField::FpgaFile)), this);
    expansion = new QLineEdit(Q(settings.text(ToolField::ExpansionFile)), this);
    escrow = new QLineEdit(Q(settings.text(ToolField::EscrowFile)), this);
    output = new QLineEdit(Q(settings.text(ToolField::OutputFile)), this);
    auto *form = new QFormLayout(this);
    // The rows have a button of their own instead of Browse(), because a chosen file has to go
    // through chosen(), which needs to know the field. Only a choice in the file box proposes an
    // output; a typed name leaves the output as it is.
    auto row = [&](const char *label, QLineEdit *edit) {
        auto *h = new QHBoxLayout;
        h->addWidget(edit);
        auto *b = new QPushButton(QStringLiteral("&Browse"), this);
        connect(b, &QPushButton::clicked, this, [this, edit] {
            QString f = QFileDialog::getOpenFileName(this, QString(), edit->text());
            if (!f.isEmpty()) chosen(edit, f);
        });
        h->addWidget(b);
        form->addRow(QString::fromLatin1(label), h);
    };
    row("CPU File:", cpu);
    row("FPGA File:", fpga);
    row("Expansion File:", expansion);
    row("Escrew File:", escrow);
    form->addRow(QStringLiteral("Output File :"), output);
    ok = new QPushButton(QStringLiteral("Ok"), this);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    form->addRow(ok, cancel);
    // A failed build keeps the dialog open with its fields, and only success accepts it.
    connect(ok, &QPushButton::clicked, this, [this] {
        if (build()) accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// A CPU or escrow file always sets the output name. An FPGA or expansion file does so only while
// the CPU field is empty: with "a.mot" as CPU, choosing "b.mcs" as FPGA keeps the output, but
// choosing "e.mot" as escrow makes it "e.dwl".
void Tr800Dialog::chosen(QLineEdit *edit, const QString &file) {
    edit->setText(file);
    if ((edit == fpga || edit == expansion) && !cpu->text().isEmpty()) return;
    output->setText(Q(ReplaceLast3(S(file), "dwl")));
}

bool Tr800Dialog::build() {
    // Filled by position: the order must stay that of Tr800Inputs, with escrow before output.
    Tr800Inputs in{S(cpu->text()), S(fpga->text()), S(expansion->text()), S(escrow->text()), S(output->text())};
    settings_.setText(ToolField::CpuFile, in.cpu);
    settings_.setText(ToolField::FpgaFile, in.fpga);
    settings_.setText(ToolField::ExpansionFile, in.expansion);
    settings_.setText(ToolField::EscrowFile, in.escrow);
    settings_.setText(ToolField::OutputFile, in.output);
    return BuildTr800(in, sink_);
}

// ---- dialog 135 ---------------------------------------------------------------------

Qx120SevenDialog::Qx120SevenDialog(ToolSettings &settings, FwSink &sink, QWidget *parent)
    : QDialog(parent), settings_(settings), sink_(sink) {
    setWindowTitle(QStringLiteral("QxFwDwl utility"));
    cpu = new QLineEdit(Q(settings.text(ToolField::PrimaryCpu)), this);
    auto *form = new QFormLayout(this);
    auto *h = new QHBoxLayout;
    h->addWidget(cpu);
    h->addWidget(Browse(this, cpu, QString()));
    form->addRow(QStringLiteral("Cpu File  for Qx120/7/8:"), h);
    create = new QPushButton(QStringLiteral("Crea File"), this);
    form->addRow(create);
    // The window stays open after the build; the main window reads lastOutput once it is closed.
    connect(create, &QPushButton::clicked, this, [this] { build(); });
}

std::string Qx120SevenDialog::build() {
    settings_.setText(ToolField::PrimaryCpu, S(cpu->text()));
    std::string out = BuildQx120Seven(S(cpu->text()), sink_);
    // A failed attempt leaves the name of the last file that was built, so the main window can
    // still show that one.
    if (!out.empty()) lastOutput = out;
    return out;
}

// ---- dialog 131 ---------------------------------------------------------------------

FpgaSectorDialog::FpgaSectorDialog(ToolSettings &settings, FwSink &sink, QWidget *parent)
    : QDialog(parent), settings_(settings), sink_(sink) {
    setWindowTitle(QStringLiteral("QxFwDwl utility"));
    // The final file shares its setting with the SPI flash row of the multi-processor dialog, so
    // the file made here is offered there as input. The other fields start fresh at each opening.
    finalFile = new QLineEdit(Q(settings.text(ToolField::FpgaSpi)), this);
    mcsFile = new QLineEdit(this);
    sector = new QLineEdit(QStringLiteral("0"), this);
    compress = new QCheckBox(QStringLiteral("Comprimi File"), this);
    key00 = new QRadioButton(QStringLiteral("00 (Default)"), this);
    keyFF = new QRadioButton(QStringLiteral("FF"), this);
    // The two key buttons have the same parent, so Qt lets only one of them be set. One must be
    // set from the start, because the add step reads anything other than FF as key 00.
    key00->setChecked(true);
    control = new QCheckBox(QStringLiteral("Aggiungi codice Di controllo"), this);
    ctlSector = new QLineEdit(this);
    ctlAddress = new QLineEdit(this);
    ctlAddress->setMaxLength(4);
    ctlCode = new QLineEdit(this);
    ctlCode->setMaxLength(16);
    list = new QListWidget(this);
    add = new QPushButton(QStringLiteral("Aggiungi File"), this);
    finish = new QPushButton(QStringLiteral("Aggiungi FineFile e Chiudi Videata"), this);
    auto *form = new QFormLayout(this);
    form->addRow(QStringLiteral("File finale"), finalFile);
    form->addRow(QStringLiteral("File Da Accodare"), mcsFile);
    form->addRow(QStringLiteral("Allo Spiazzamento  0x"), sector);
    form->addRow(compress);
    form->addRow(key00, keyFF);
    form->addRow(control);
    form->addRow(QStringLiteral("Spiazzamento 0x"), ctlSector);
    form->addRow(QStringLiteral("Indirizzo 0x"), ctlAddress);
    form->addRow(QStringLiteral("Codice controllo"), ctlCode);
    form->addRow(list);
    form->addRow(add, finish);
    // Each click appends one file. The builder is a member of the dialog and carries its state
    // from click to click, so one opening of the dialog makes one final file.
    connect(add, &QPushButton::clicked, this, [this] {
        // The list box of this dialog takes the builder's lines.
        struct ListSink : FwSink {
            // Message boxes go on to the dialog's own sink, while log lines end in this list and
            // do not reach the main window's.
            FwSink &boxes;
            QListWidget *list;
            ListSink(FwSink &b, QListWidget *l) : boxes(b), list(l) {}
            void message(const std::string &c, const std::string &t, FwIcon i) override { boxes.message(c, t, i); }
            void log(const std::string &t) override { list->addItem(Q(t)); }
        } to(sink_, list);
        // Filled by position in the order of SectorAdd. The key is passed as a character, 'F' or
        // '0', not as the byte value.
        SectorAdd a{S(finalFile->text()), S(mcsFile->text()), S(sector->text()), compress->isChecked(),
                    keyFF->isChecked() ? 'F' : '0', control->isChecked(), S(ctlSector->text()),
                    S(ctlAddress->text()), S(ctlCode->text())};
        builder_.add(a, to);
        // The name is stored after each step, whether or not it worked, so that the next opening
        // starts from it.
        settings_.setText(ToolField::FpgaSpi, a.finalFile);
    });
    // Writes the end of the file and closes. No other button accepts the dialog, so the main
    // window takes over the final name only after this step; leaving in another way skips it.
    connect(finish, &QPushButton::clicked, this, [this] {
        builder_.finish(S(finalFile->text()));
        accept();
    });
}

// ---- dialog 133 ---------------------------------------------------------------------

AisDialog::AisDialog(ToolSettings &settings, std::string device, FwSink &sink, QWidget *parent)
    : QDialog(parent), settings_(settings), device_(std::move(device)), sink_(sink) {
    setWindowTitle(QStringLiteral("Dowload Esapnsione "));
    first = new QLineEdit(Q(settings.text(ToolField::AisFirst)), this);
    second = new QLineEdit(Q(settings.text(ToolField::AisSecond)), this);
    execute = new QPushButton(QStringLiteral("Execute Dowload"), this);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto *form = new QFormLayout(this);
    for (QLineEdit *e : {first, second}) {
        auto *h = new QHBoxLayout;
        h->addWidget(e);
        h->addWidget(Browse(this, e, QStringLiteral("*.ais")));
        form->addRow(QStringLiteral("AIS FILE :"), h);
    }
    join = new QPushButton(QStringLiteral("Concatena : "), this);
    // The join button is made but kept hidden. Its handler does nothing until the opener has set
    // joinOutput, which happens after construction and is therefore tested at the click.
    join->setVisible(false);
    form->addRow(execute, cancel);
    form->addRow(join);
    connect(execute, &QPushButton::clicked, this, [this] { run(); });
    connect(join, &QPushButton::clicked, this, [this] {
        if (!joinOutput.empty()) JoinAisFiles(S(first->text()), S(second->text()), joinOutput, sink_);
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Stores both names, then runs the whole transfer on the calling thread and answers its result.
int AisDialog::run() {
    settings_.setText(ToolField::AisFirst, S(first->text()));
    settings_.setText(ToolField::AisSecond, S(second->text()));
    // The sink may handle window events while it logs, as the main window's log() does. With the
    // button enabled, a second click could then start another transfer inside the first.
    execute->setEnabled(false);
    int r = UartBootAis(device_, S(first->text()), S(second->text()), sink_, timings);
    execute->setEnabled(true);
    return r;
}

// ---- dialog 130 ---------------------------------------------------------------------

WaitDialog::WaitDialog(QWidget *parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Please Wait ..."));
    // The window must not block the others, since it is shown beside a running operation.
    setModal(false);
    bar = new QLabel(QStringLiteral("|"), this);
    auto *v = new QVBoxLayout(this);
    v->addWidget(new QLabel(QStringLiteral("Wait for  donwload operation"), this));
    v->addWidget(bar);
    // The timer is a child of the window and ends with it. It ticks only while the thread handles
    // events, so during a download on the window's thread the bar moves when log() lets events
    // through.
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &WaitDialog::turn);
    timer->start(800);
}

// The label itself holds the state: its text is looked up and the next step shown. From "/" at
// index 1 it goes to "-" at 2, and from the last at 3 to (3 + 1) % 4 = 0, the first. An unknown
// text leaves i at 4, and 5 % 4 = 1 goes on with "/".
void WaitDialog::turn() {
    static const QString steps[] = {QStringLiteral("|"), QStringLiteral("/"), QStringLiteral("-"), QStringLiteral("\\")};
    int i = 0;
    while (i < 4 && steps[i] != bar->text()) ++i;
    bar->setText(steps[(i + 1) % 4]);
}

// ---- dialog 109 ---------------------------------------------------------------------

ArmDialog::ArmDialog(ArmSettings &s, const std::string &iniPath, FwSink &sink, QWidget *parent)
    : QDialog(parent), settings_(s), iniPath_(iniPath), sink_(sink) {
    setWindowTitle(QStringLiteral("ARM DOWNLOAD"));
    complete = new QRadioButton(QStringLiteral("Complete"), this);
    ubootUpdate = new QRadioButton(QStringLiteral("U-Boot Update"), this);
    rootfsUpdate = new QRadioButton(QStringLiteral("Root Filesystem Update"), this);
    // A zero update setting locks both partial modes for the operator. The stored mode below is
    // still set as it is: 1 for U-Boot, 2 for the root filesystem, anything else for complete.
    ubootUpdate->setEnabled(s.update != 0);
    rootfsUpdate->setEnabled(s.update != 0);
    (s.mode == 1 ? ubootUpdate : s.mode == 2 ? rootfsUpdate : complete)->setChecked(true);
    product = new QComboBox(this);
    for (const auto &p : s.products) product->addItem(Q(p.name));
    // Set before the handler is connected, so this does not count as a change of product.
    // productIdx must be a valid index into products, because it is used below to read the
    // address.
    product->setCurrentIndex(s.productIdx);
    // Remembers whose address the MAC field shows. The change handler needs it, since by then the
    // box already answers the new product.
    shown_ = s.productIdx;
    mac = new QLineEdit(Q(s.products[static_cast<size_t>(s.productIdx)].ethaddr), this);
    auto *check = new QPushButton(QStringLiteral("Check"), this);
    auto *reset = new QPushButton(QStringLiteral("Reset"), this);
    reset->setEnabled(s.reset != 0);
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto *v = new QVBoxLayout(this);
    for (QWidget *w : std::initializer_list<QWidget *>{complete, ubootUpdate, rootfsUpdate, product}) v->addWidget(w);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("MAC Address:"), this));
    row->addWidget(mac);
    row->addWidget(check);
    row->addWidget(reset);
    v->addLayout(row);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    v->addLayout(buttons);
    // The order matters: the field's text first goes back to the product being left, then shown_
    // moves on and the new product's address is displayed. Each product thus keeps its own edit,
    // cut to 17 characters, room for six two-digit groups and five separators.
    connect(product, &QComboBox::currentIndexChanged, this, [this](int i) {
        // The box reports -1 when nothing is selected, which would be no valid index.
        if (i < 0) return;
        settings_.products[static_cast<size_t>(shown_)].ethaddr = S(mac->text()).substr(0, 17);
        shown_ = i;
        mac->setText(Q(settings_.products[static_cast<size_t>(i)].ethaddr));
    });
    connect(reset, &QPushButton::clicked, this, [this] {
        // Only the field changes here. The product's stored address follows when another product
        // is chosen.
        mac->setText(Q(FormatMacAddress(settings_.products[static_cast<size_t>(shown_)].macBase)));
    });
    // Tests the text in the field against the product shown and reports the result; nothing is
    // stored and the dialog stays open.
    connect(check, &QPushButton::clicked, this, [this] {
        if (CheckMacForProduct(S(mac->text()), settings_.products[static_cast<size_t>(shown_)]))
            sink_.message("ARM DOWNLOAD", "INDIRIZZO MAC: FORMATO VALIDO", FwIcon::Information);
        else
            sink_.message("ARM DOWNLOAD", "INDIRIZZO MAC: FORMATO INVALIDO", FwIcon::Warning);
    });
    connect(ok, &QPushButton::clicked, this, [this] {
        if (confirm()) accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Gives the same numbers that the constructor reads from ArmSettings: 1, 2 and 0 for complete.
int ArmDialog::mode() const { return ubootUpdate->isChecked() ? 1 : rootfsUpdate->isChecked() ? 2 : 0; }

bool ArmDialog::confirm() { return ArmConfirm(settings_, mode(), product->currentIndex(), S(mac->text()), iniPath_, sink_); }

// ---- main dialog ---------------------------------------------------------------------

FwMainDialog::FwMainDialog(const std::string &programDir, QWidget *parent, const std::string &dataDir)
    : QDialog(parent) {
    // The model has to be started first: the family list, port, address and output name set up
    // below come from its settings.
    model_.start(programDir, dataDir);
    setWindowTitle(QString::fromLatin1(kToolTitle));
    auto *grid = new QGridLayout(this);
    auto *familyBox = new QGroupBox(this);
    auto *fv = new QVBoxLayout(familyBox);
    for (const auto &f : Families()) {
        // A family without a radio number gets no button. Buttons are kept by radio number while
        // the handler passes the family code; these are different numbers, and refresh()
        // translates the code back.
        if (f.radio == 0) continue;
        auto *r = new QRadioButton(QString::fromLatin1(f.label), familyBox);
        r->setObjectName(QStringLiteral("family%1").arg(f.radio));
        r->setAutoExclusive(true);
        fv->addWidget(r);
        families_[f.radio] = r;
        const int family = f.family;
        // clicked comes from the operator only, not from setChecked(). That lets refresh() set the
        // buttons without starting this handler again.
        connect(r, &QRadioButton::clicked, this, [this, family] {
            model_.chooseFamily(family);
            refresh();
        });
    }
    auto *connBox = new QGroupBox(this);
    auto *cv = new QVBoxLayout(connBox);
    const std::pair<int, const char *> conns[] = {{kRs232, "RS - 232"}, {kUsb, "Usb"}, {kScsi, "SCSI"}, {kEthernet, "Ethernet WiFi"}};
    for (const auto &[code, label] : conns) {
        auto *r = new QRadioButton(QString::fromLatin1(label), connBox);
        r->setObjectName(QStringLiteral("connection%1").arg(code));
        cv->addWidget(r);
        connections_[code] = r;
        const int c = code;
        connect(r, &QRadioButton::clicked, this, [this, c] {
            model_.chooseConnection(c);
            refresh();
        });
    }
    ports = new QComboBox(this);
    // The list index is one below the port number: index 2 is COM3. The settings keep the index,
    // and the code that opens a port adds 1.
    for (int i = 1; i <= 50; ++i) ports->addItem(QStringLiteral("COM%1").arg(i));
    const int port = model_.settings().portIndex();
    // A stored index outside 0 to 49 falls back to COM1.
    ports->setCurrentIndex(port >= 0 && port < 50 ? port : 0);
    address = new QLineEdit(Q(model_.settings().address()), this);
    address->setMaxLength(19);
    checkFirmware = new QCheckBox(QStringLiteral("CHECK FIRMWARE"), this);
    checkFirmware->setChecked(true);
    output = new QLineEdit(Q(model_.settings().text(ToolField::OutputFile)), this);
    output->setReadOnly(true);
    logList = new QListWidget(this);
    buildButton = new QPushButton(QStringLiteral("Create Download File"), this);
    fpgaButton = new QPushButton(QStringLiteral("Create Download File FPGA"), this);
    joinButton = new QPushButton(QStringLiteral("Join Files Mot"), this);
    crcButton = new QPushButton(QStringLiteral("Create Crc File"), this);
    rojButton = new QPushButton(QStringLiteral("ROJ"), this);
    executeButton = new QPushButton(QStringLiteral("Execute download "), this);
    espButton = new QPushButton(QStringLiteral("Esp"), this);
    stopButton = new QPushButton(QStringLiteral("Stop"), this);
    stopButton->setEnabled(false);
    infoButton = new QPushButton(QStringLiteral("Periferal Information"), this);
    infoButton->setVisible(false);
    qx120Button = new QPushButton(QStringLiteral("Create Download File QX120-7"), this);
    grid->addWidget(familyBox, 0, 0, 6, 1);
    grid->addWidget(connBox, 0, 1, 2, 1);
    grid->addWidget(ports, 2, 1);
    grid->addWidget(address, 3, 1);
    grid->addWidget(checkFirmware, 4, 1);
    auto *buttons = new QVBoxLayout;
    for (QPushButton *b : {buildButton, fpgaButton, qx120Button, joinButton, crcButton, rojButton, executeButton,
                           infoButton, espButton, stopButton})
        buttons->addWidget(b);
    grid->addLayout(buttons, 0, 2, 6, 1);
    grid->addWidget(new QLabel(QStringLiteral("Output File :"), this), 6, 0);
    grid->addWidget(output, 6, 1, 1, 2);
    grid->addWidget(logList, 7, 0, 1, 3);

    connect(executeButton, &QPushButton::clicked, this, &FwMainDialog::executeDownload);
    connect(infoButton, &QPushButton::clicked, this, &FwMainDialog::peripheralInformation);
    // Only asks the job to stop. The controls come back when the job reports its end through the
    // callback given in startBoard().
    connect(stopButton, &QPushButton::clicked, this, [this] { board_.stop(); });
    connect(buildButton, &QPushButton::clicked, this, [this] {
        // The families with builders of their own; the others build CPU,
        // FPGA and expansion files.
        const int f = model_.settings().family();
        // This dialog and the multi-processor one below do not accept on a build, so the result of
        // exec() says nothing. The output name is read back from the settings they stored.
        if (f == 14 || f == 15) {
            PwkVrxDialog d(model_.settings(), *this, nullptr);
            d.exec();
            model_.saveSettings();
            output->setText(Q(model_.settings().text(ToolField::DwlOutput)));
            return;
        }
        if (f == 4) {
            Tr800Dialog d(model_.settings(), *this, this);
            if (d.exec() == QDialog::Accepted) output->setText(d.output->text());
            return;
        }
        if (f == 8 || f == 10 || f == 5 || f == 11 || f == 7) {
            MultiCpuDialog d(model_.settings(), *this, nullptr);
            d.exec();
            model_.saveSettings();
            output->setText(Q(model_.settings().text(ToolField::DwlOutput)));
            return;
        }
        BuildDialog d(model_.settings(), *this, this);
        if (d.exec() == QDialog::Accepted) output->setText(d.output->text());
    });
    connect(qx120Button, &QPushButton::clicked, this, [this] {
        Qx120SevenDialog d(model_.settings(), *this, this);
        d.exec();
        model_.saveSettings();
        if (!d.lastOutput.empty()) output->setText(Q(d.lastOutput));
    });
    connect(fpgaButton, &QPushButton::clicked, this, [this] {
        FpgaSectorDialog d(model_.settings(), *this, this);
        // The name is taken over only after the end step, but the settings are saved in either
        // case, because the add steps have stored the final name already.
        if (d.exec() == QDialog::Accepted) output->setText(d.finalFile->text());
        model_.saveSettings();
    });
    connect(espButton, &QPushButton::clicked, this, [this] {
        const int comPort = ports->currentIndex() + 1;
        AisDialog d(model_.settings(), PortDevicePath(model_.programDir() + "QxFwDwl.ini", comPort), *this, this);
        // The member has to be set before exec(), or the join handler would find it empty and do
        // nothing.
        d.joinOutput = model_.dataDir() + kAisJoinFile;
        executeButton->setEnabled(false);
        d.exec();
        executeButton->setEnabled(true);
    });
    connect(crcButton, &QPushButton::clicked, this, [this] {
        QString f = QFileDialog::getOpenFileName(this, QStringLiteral("Insert file to Crc"), QString(),
                                                 QStringLiteral("*.dwl"));
        if (f.isEmpty()) return;
        // The filter of the file box does not bind a typed name, so the ending is tested again.
        // Only "dwl" and "DWL" pass; a mixed "Dwl" is refused.
        const QString ext = f.right(3);
        if (ext != QStringLiteral("dwl") && ext != QStringLiteral("DWL")) {
            message("ERROR", "Bad Extension File !!!", FwIcon::Error);
            return;
        }
        // The chosen file itself is replaced by the one with the check word, so no new output name
        // is shown.
        CreateCrcFile(S(f), *this);
    });
    connect(rojButton, &QPushButton::clicked, this, [this] {
        QString f = QFileDialog::getOpenFileName(this, QStringLiteral("Insert File To Download"), QString(),
                                                 QStringLiteral("*.dwl"));
        std::string out;
        if (ConvertHexToRoj(S(f), &out, *this)) output->setText(Q(out));
    });
    connect(joinButton, &QPushButton::clicked, this, [this] {
        QString boot = QFileDialog::getOpenFileName(this, QStringLiteral("BOOT FILE :"), QString(), QStringLiteral("*.mot"));
        QString prog = QFileDialog::getOpenFileName(this, QStringLiteral("PROGRAM FILE :"), QString(), QStringLiteral("*.mot"));
        // Either box may be cancelled; the join is refused here only when both were.
        if (boot.isEmpty() && prog.isEmpty()) {
            message("ERROR", "Output File Missing !!!1", FwIcon::Error);
            return;
        }
        std::string dir = S(prog.isEmpty() ? boot : prog);
        // The joined file goes beside the program file, or beside the boot file when there is no
        // program. "/fw/prog.mot" gives "/fw/". Without a slash, find_last_of answers npos, and
        // npos + 1 wraps to 0, which leaves the folder empty and the name relative.
        dir = dir.substr(0, dir.find_last_of('/') + 1);
        if (JoinMotFiles(S(boot), S(prog), dir + "JOIN.mot")) message("OK", "Files Joined !!", FwIcon::None);
    });
    refresh();
}

// The board job holds this window as its sink, so it must have ended before the members go. done()
// does the same, but a window can be destroyed without having been closed through it.
FwMainDialog::~FwMainDialog() {
    board_.stop();
    board_.join();
}

// Sets the controls from the model alone, so it can be called after any change and again without
// harm. The builder buttons need project mode; the check-word button is left out and works in both
// modes.
void FwMainDialog::refresh() {
    const bool project = model_.projectMode();
    for (QPushButton *b : {buildButton, fpgaButton, qx120Button, joinButton, rojButton}) b->setEnabled(project);
    checkFirmware->setEnabled(project);
    auto enabled = model_.enabledFamilyRadios();
    for (auto &[id, r] : families_) r->setEnabled(std::find(enabled.begin(), enabled.end(), id) != enabled.end());
    const int family = model_.settings().family();
    // The settings hold a family code, the buttons are kept by radio number. For an unknown code,
    // or a family without a button, the selection stays as it is.
    if (const FamilyEntry *f = FamilyByCode(family))
        if (families_.count(f->radio)) families_[f->radio]->setChecked(true);
    auto offered = model_.connectionsOf(family);
    for (auto &[code, r] : connections_) {
        r->setEnabled(std::find(offered.begin(), offered.end(), code) != offered.end());
        // The connection may have changed with the family, so the mark is taken from the settings
        // again and not from the last click.
        r->setChecked(code == model_.settings().connection());
    }
    ports->setEnabled(model_.portListEnabled());
    address->setEnabled(model_.addressEditable());
}

// Locks or frees the controls without asking the model. The Stop button is left out, because it
// has to work while the others are locked.
void FwMainDialog::switchControls(bool on) {
    for (auto &[id, r] : families_) r->setEnabled(on);
    for (auto &[c, r] : connections_) r->setEnabled(on);
    ports->setEnabled(on);
    for (QPushButton *b : {buildButton, fpgaButton, qx120Button, joinButton, crcButton, rojButton, executeButton, espButton})
        b->setEnabled(on);
}

// Frees only the three buttons that refresh() does not handle and leaves the rest to it. Calling
// switchControls(true) instead would also enable families, connections and builders that the model
// does not allow.
void FwMainDialog::restoreControls() {
    stopButton->setEnabled(false);
    crcButton->setEnabled(true);
    espButton->setEnabled(true);
    executeButton->setEnabled(true);
    refresh();
}

void FwMainDialog::message(const std::string &caption, const std::string &text, FwIcon icon) {
    if (QThread::currentThread() != thread()) {
        // The caller on the other thread goes on at once and does not wait for the operator's Ok.
        // The lambda holds copies of both strings, since the originals may be gone when it runs.
        QMetaObject::invokeMethod(this, [=, this] { message(caption, text, icon); }, Qt::QueuedConnection);
        return;
    }
    // A test sink takes the place of the box, which would otherwise wait for a click. In log() it
    // gets the lines in addition to the list.
    if (testSink_) {
        testSink_->message(caption, text, icon);
        return;
    }
    QMessageBox::Icon i = icon == FwIcon::Error         ? QMessageBox::Critical
                          : icon == FwIcon::Warning     ? QMessageBox::Warning
                          : icon == FwIcon::Information ? QMessageBox::Information
                                                        : QMessageBox::NoIcon;
    QMessageBox box(i, Q(caption), Q(text), QMessageBox::Ok, this);
    box.exec();
}

void FwMainDialog::log(const std::string &text) {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [=, this] { log(text); }, Qt::QueuedConnection);
        return;
    }
    logList->addItem(Q(text));
    logList->setCurrentRow(logList->count() - 1);
    // With a limit of 200 the 201st line empties the whole list, itself included, and the list
    // starts again. A limit of 0 lets it grow, as the board job does.
    if (lineLimit_ > 0 && logList->count() > lineLimit_) logList->clear();
    if (testSink_) testSink_->log(text);
    // Ordinary downloads run on the window's thread, so the window repaints and reacts only when
    // events are handled here. Clicks are delivered too, which is why executeDownload() locks the
    // controls first.
    QCoreApplication::processEvents();
}

void FwMainDialog::clearLog() {
    if (QThread::currentThread() != thread()) {
        // Queued like the log lines, so a clear from a worker keeps its place among the lines that
        // worker sent before and after.
        QMetaObject::invokeMethod(this, [this] { clearLog(); }, Qt::QueuedConnection);
        return;
    }
    logList->clear();
    if (testSink_) testSink_->clearLog();
}

void FwMainDialog::waitOpen() {
    // A second call while the window is open keeps the same one, so openings are not counted and a
    // single waitClose() ends it.
    if (!wait_) {
        wait_ = new WaitDialog(this);
        wait_->show();
    }
    if (testSink_) testSink_->waitOpen();
}

void FwMainDialog::waitClose() {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this] { waitClose(); }, Qt::QueuedConnection);
        return;
    }
    if (!wait_) return;
    delete wait_;
    // The pointer must be emptied after the delete: waitOpen() takes any other value for an open
    // window and would not make a new one.
    wait_ = nullptr;
    if (testSink_) testSink_->waitClose();
}

void FwMainDialog::executeDownload() {
    ToolSettings &s = model_.settings();
    // Port and address are taken over before the checks, so they are kept even when the download
    // is refused or cancelled.
    s.setPortIndex(ports->currentIndex());
    s.setAddress(S(address->text()));
    if (!FamilyByCode(s.family())) {
        message("ERROR", "Peripheral not selected !", FwIcon::Error);
        return;
    }
    if (s.connection() < 1 || s.connection() > 4) {
        message("ERROR", "Protocol not selected !", FwIcon::Error);
        return;
    }
    // This family has its own dialog and a job that reports back later, so startBoard() returns
    // while the job may still be running. The other families run to their end further below.
    if (s.family() == 16) {
        lineLimit_ = 0;
        startBoard();
        return;
    }
    // Module files are offered only to families 13 and 17, and there only over Ethernet.
    const bool moduleAllowed = (s.family() == 13 || s.family() == 17) && s.connection() == kEthernet;
    DownloadDialog d(Q(s.text(ToolField::OutputFile)), moduleAllowed, *this, this);
    // When downloadHook is set, it answers in place of the operator and may fill the dialog's
    // fields itself.
    const bool accepted = downloadHook ? downloadHook(d) : d.exec() == QDialog::Accepted;
    // Stored before the answer is looked at, so a name chosen in a cancelled dialog is offered
    // again next time.
    s.setText(ToolField::OutputFile, S(d.file->text()));
    if (!accepted) return;
    lineLimit_ = 200;
    switchControls(false);
    output->setText(d.file->text());
    clearLog();
    // The model supplies the job for the file from its own settings; the remaining values come
    // from the widgets and the dialog, which is still alive here.
    DownloadJob job = model_.job(S(d.file->text()));
    job.checkFirmware = checkFirmware->isChecked();
    job.module = d.module->isChecked();
    job.targetPath = S(d.target->text());
    job.attributes = S(d.attributes->text());
    // Returns only when the download is over, so the controls can be restored in the next step.
    ExecuteDownload(job, model_.api(), *this, &model_.devices());
    restoreControls();
}

void FwMainDialog::peripheralInformation() {
    ToolSettings &s = model_.settings();
    if (!FamilyByCode(s.family())) {
        message("ERROR", "Peripheral not selected !", FwIcon::Error);
        return;
    }
    if (s.connection() < 1 || s.connection() > 4) {
        message("ERROR", "Protocol not selected !", FwIcon::Error);
        return;
    }
    s.setPortIndex(ports->currentIndex());
    s.setAddress(S(address->text()));
    // This query involves no firmware file, so the job gets an empty name.
    PeripheralInformation(model_.job(std::string()), model_.api(), *this);
}

void FwMainDialog::startBoard() {
    // The ARM settings are read from the working folder, while the port's device path below uses
    // the ini file in the program folder. They are one file only when the tool is started from
    // there.
    const std::string ini = "./QxFwDwl.ini";
    LoadArmSettings(ini, &arm_);
    ArmDialog d(arm_, ini, *this, this);
    const bool accepted = armHook ? armHook(d) : d.exec() == QDialog::Accepted;
    if (!accepted) return;
    ArmJobConfig cfg;
    cfg.mode = d.mode();
    cfg.port = ports->currentIndex() + 1;
    cfg.device = PortDevicePath(model_.programDir() + "QxFwDwl.ini", cfg.port);
    // The job works on its own copy of the product. The MAC address is then taken from the field,
    // so the job uses what the operator last saw there.
    cfg.product = arm_.products[static_cast<size_t>(d.product->currentIndex())];
    cfg.product.ethaddr = S(d.mac->text());
    cfg.console = arm_.console != 0;
    switchControls(false);
    clearLog();
    // Comes after switchControls(), which does not touch this button; restoreControls() locks it
    // again.
    stopButton->setEnabled(true);
    // The end is reported through a queued call, so the widgets are touched only on the window's
    // thread. When start() answers false, the controls are given back at once.
    if (!board_.start(cfg, *this, [this](int) {
            QMetaObject::invokeMethod(this, [this] { restoreControls(); }, Qt::QueuedConnection);
        }))
        restoreControls();
}

// QDialog leads accept() and reject() through here, so every such closing ends the job first.
// Waiting in join() does not block a worker that is inside message() or log(), since these only
// queue their calls. Port and address are stored before close(), the last use of the model here.
void FwMainDialog::done(int r) {
    board_.stop();
    board_.join();
    model_.settings().setPortIndex(ports->currentIndex());
    model_.settings().setAddress(S(address->text()));
    model_.close();
    QDialog::done(r);
}

} // namespace fwdwl

// The dialogs offscreen, over the recording libQxApi.so.
#include <gtest/gtest.h>

#include <QApplication>
#include <dlfcn.h>
#include <unistd.h>

#include "FwDialogs.h"
#include "FwTestSupport.h"
#include "PtyBoard.h"

using namespace fwdwl;

namespace {

// QApplication keeps references to argc and argv for its whole life, so they live at namespace
// scope. The name is a writable array because argv is made of plain char pointers.
int g_argc = 1;
char g_name[] = "qxfwdwl_dialog_tests";
char *g_argv[] = {g_name, nullptr};

// A process may hold one QApplication, and it must exist before any widget. The static builds it
// on the first call, so each test reaches App(), directly or through ProgramDir, before it makes a
// dialog.
QApplication &App() {
    static QApplication app(g_argc, g_argv);
    return app;
}

// A program folder whose "USB" sub-folder is the folder of the library.
struct ProgramDir {
    fwtest::Scratch s;
    // The application is created here as well, so a test that declares its ProgramDir first can
    // build dialogs straight away. The link's result is ignored: a failure would show up later as
    // a library that is not bound.
    explicit ProgramDir(const std::string &libraryDir) {
        App();
        [[maybe_unused]] int r = symlink(libraryDir.c_str(), s.path("USB").c_str());
    }
    std::string dir() const { return s.dir() + "/"; }
};

} // namespace

TEST(FwDialog, StartsWithTheBoundFamiliesAndTheStoredSelection) {
    ProgramDir p(FWFAKE_DIR);
    ToolSettings t;
    // The settings must be on disk before the dialog is built, because it reads them while
    // starting. Family 16 is shown as radio 1015, and port index 49 counts from zero, giving
    // COM50.
    t.setFamily(16);
    t.setPortIndex(49);
    t.save(p.s.path("QxFwDwl.cfg"));
    FwMainDialog d(p.dir());
    EXPECT_EQ(d.windowTitle().toStdString(), "QxFwDwl utility - Ver. 3.19  -*-  Dec 16 2015");
    EXPECT_TRUE(d.model().qxApiBound());
    EXPECT_TRUE(d.familyRadio(1015)->isEnabled());
    EXPECT_TRUE(d.familyRadio(1015)->isChecked());
    EXPECT_TRUE(d.familyRadio(1019)->isEnabled());
    EXPECT_FALSE(d.familyRadio(1027)->isEnabled());   // no outside library on this system
    // The test stores no connection, so RS-232 is what comes up by itself for this family.
    EXPECT_TRUE(d.connectionRadio(kRs232)->isChecked());
    EXPECT_TRUE(d.ports->isEnabled());
    EXPECT_EQ(d.ports->currentText(), QStringLiteral("COM50"));
    // Without the project setting the firmware check is ticked and locked, so the operator cannot
    // switch it off.
    EXPECT_TRUE(d.checkFirmware->isChecked());
    EXPECT_FALSE(d.checkFirmware->isEnabled());
    EXPECT_FALSE(d.buildButton->isEnabled());
    // A click on a family decides which connections can be chosen: this one allows USB and
    // Ethernet but not SCSI. Ethernet then trades the port list for the address field.
    d.familyRadio(1022)->click();
    EXPECT_TRUE(d.connectionRadio(kUsb)->isEnabled());
    EXPECT_TRUE(d.connectionRadio(kEthernet)->isEnabled());
    EXPECT_FALSE(d.connectionRadio(kScsi)->isEnabled());
    d.connectionRadio(kEthernet)->click();
    EXPECT_TRUE(d.address->isEnabled());
    EXPECT_FALSE(d.ports->isEnabled());
    // Closing writes the settings even with result 0. They are read into a fresh object to prove
    // that they reached the file: radio 1022 comes back as family 13.
    d.done(0);
    ToolSettings back;
    ASSERT_TRUE(back.load(p.s.path("QxFwDwl.cfg")));
    EXPECT_EQ(back.family(), 13);
    EXPECT_EQ(back.connection(), kEthernet);
}

TEST(FwDialog, AStoredFamilyComesBackWithoutItsLibrary) {
    ProgramDir p(FWFAKE_DIR);
    ToolSettings t;
    t.setFamily(15);
    t.setConnection(kUsb);
    t.save(p.s.path("QxFwDwl.cfg"));
    FwMainDialog d(p.dir());
    // With another family stored, this radio is disabled for want of its library. The stored
    // selection alone enables it, and its neighbour 1026 stays off.
    EXPECT_TRUE(d.familyRadio(1027)->isEnabled());
    EXPECT_TRUE(d.familyRadio(1027)->isChecked());
    EXPECT_TRUE(d.connectionRadio(kUsb)->isChecked());
    EXPECT_FALSE(d.familyRadio(1026)->isEnabled());
}

TEST(FwDialog, ProjectModeEnablesTheBuilders) {
    ProgramDir p(FWFAKE_DIR);
    // The file has to be there before the dialog is built, since the mode is taken up at the
    // start. It unlocks both the builder button and the firmware check.
    p.s.write("QxFwDwl.ini", "[Project]\r\nProject = 1\r\n");
    FwMainDialog d(p.dir());
    EXPECT_TRUE(d.buildButton->isEnabled());
    EXPECT_TRUE(d.checkFirmware->isEnabled());
}

TEST(FwDialog, DownloadDialogChecksTheFileAndFillsModuleTargets) {
    App();
    fwtest::RecordingSink sink;
    DownloadDialog d(QString(), true, sink);
    // A refused OK leaves the dialog open with result 0, so the same object can be tried again.
    // The empty name is reported first, then the wrong extension.
    d.ok->click();
    EXPECT_TRUE(sink.saw("Output File Missing !!!"));
    d.file->setText(QStringLiteral("/x/firmware.txt"));
    d.ok->click();
    EXPECT_TRUE(sink.saw("Bad Extension File !!!"));
    EXPECT_EQ(d.result(), 0);
    d.file->setText(QStringLiteral("/x/rc.local"));
    // Ticking module lifts the extension rule, so rc.local is accepted where firmware.txt was not.
    // Target path and attributes are derived from the bare file name, whatever folder it came
    // from.
    d.module->setChecked(true);
    EXPECT_EQ(d.target->text(), QStringLiteral("/etc/rc.local"));
    EXPECT_EQ(d.attributes->text(), QStringLiteral("755"));
    d.ok->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST(FwDialog, ExecuteDownloadThroughTheLibrary) {
    ProgramDir p(FWFAKE_DIR);
    fwtest::RecordingSink sink;
    FwMainDialog d(p.dir());
    // Messages and progress go to the sink from here on, where the test can read them.
    d.setTestSink(&sink);
    d.executeButton->click();
    EXPECT_TRUE(sink.saw("Peripheral not selected !"));
    d.familyRadio(1019)->click();
    // The file name starts with the model that the unit will report, QX31. The unit is at 3.50 and
    // the file at 3.60; both keys stand in the [QX31] section and both lists hold B. The firmware
    // check is on here, so these texts have to fit together.
    const std::string file = p.s.writeLines("QX31_3_60_A.dwl", {"WD00", ":020000040003F7", ":00000001FF"});
    p.s.write("FIRMWARE_DB.txt", "[QX31]\r\n3.50 = A,B\r\n3.60 = C,B\r\n]\r\n");
    // The unit's texts, told to the recording library.
    void *fake = dlopen(FWFAKE_DIR "/libQxApi.so", RTLD_NOW);
    ASSERT_NE(fake, nullptr);
    auto text = reinterpret_cast<void (*)(const char *, const char *)>(dlsym(fake, "FakeQxApiText"));
    text("product", "QX31 USB");
    text("firmware", "3.50");
    // The hook takes the operator's place in the download dialog: it types the file, confirms, and
    // reports whether the dialog accepted. It stays set, so the second click further down runs the
    // same way.
    d.downloadHook = [&](DownloadDialog &dlg) {
        dlg.file->setText(QString::fromStdString(file));
        dlg.confirm();
        return dlg.result() == QDialog::Accepted;
    };
    d.executeButton->click();
    EXPECT_TRUE(sink.saw("Download OK !"));
    // After the run the chosen file is shown in the main window, and the button can be used again.
    EXPECT_EQ(d.output->text().toStdString(), file);
    EXPECT_TRUE(d.executeButton->isEnabled());
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"record 1", "record 2", "record 3"}));
    // The waiting window stood from the call to the first progress line.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"wait open", "wait close", "log record 1", "log record 2",
                                                     "log record 3"}));
    EXPECT_EQ(d.waitDialog(), nullptr);
    // A library that fails before any progress line takes it down too.
    reinterpret_cast<void (*)(int)>(dlsym(fake, "FakeQxApiSteps"))(0);
    reinterpret_cast<void (*)(const char *, int)>(dlsym(fake, "FakeQxApiReply"))("QXDownloadFirmware", -4);
    // Both lists still hold the first run and must be emptied for the exact comparisons below.
    sink.events.clear();
    sink.boxes.clear();
    d.executeButton->click();
    EXPECT_EQ(sink.events, (std::vector<std::string>{"wait open", "wait close"}));
    EXPECT_EQ(d.waitDialog(), nullptr);
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].text, "DVK_Download\n\nPeripheral hardware error.");
    // The replies live in the library, which can stay loaded after this handle is closed. Without
    // the reset the -4 could reach a later test in the same process.
    reinterpret_cast<void (*)()>(dlsym(fake, "FakeQxApiReset"))();
    dlclose(fake);
}

TEST(FwDialog, WaitWindowTurnsItsBar) {
    App();
    QDialog owner;
    WaitDialog w(&owner);
    EXPECT_EQ(w.windowTitle().toStdString(), "Please Wait ...");
    // The window must not be modal, as it stands beside a running download and does not wait for
    // an answer.
    EXPECT_FALSE(w.isModal());
    // The text before the first turn counts as well: one starting sign and four turns give five
    // signs, the last of them the first one again.
    std::string seen = w.bar->text().toStdString();
    for (int i = 0; i < 4; ++i) {
        w.turn();
        seen += w.bar->text().toStdString();
    }
    EXPECT_EQ(seen, "|/-\\|");
}

TEST(FwDialog, MultiCpuAndSectorDialogsBuild) {
    App();
    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    ToolSettings t;
    t.setFamily(10);
    MultiCpuDialog m(t, sink);
    // Only the primary part is ticked, so the output holds a single section: the WD00 line
    // followed by the input records unchanged.
    m.primary.tick->setChecked(true);
    m.primary.file->setText(QString::fromStdString(s.writeLines("p.hex", {":020000040003F7", ":00000001FF"})));
    m.output->setText(QString::fromStdString(s.path("m.dwl")));
    m.create->click();
    EXPECT_TRUE(sink.saw("File DWL Created"));
    EXPECT_EQ(fwtest::Lines(s.path("m.dwl")), (std::vector<std::string>{"WD00", ":020000040003F7", ":00000001FF"}));
    // The output path is kept in the settings, so a later dialog can offer it again.
    EXPECT_EQ(t.text(ToolField::DwlOutput), s.path("m.dwl"));

    FpgaSectorDialog f(t, sink);
    f.finalFile->setText(QString::fromStdString(s.path("f.dwl")));
    f.mcsFile->setText(QString::fromStdString(
        s.writeLines("a.mcs", {":020000040000FA", ":10000000000102030405060708090A0B0C0D0E0F78", ":00000001FF"})));
    f.sector->setText(QStringLiteral("3"));
    // With control ticked, one press of add puts two entries in the list, the sector's data and
    // its control record.
    f.control->setChecked(true);
    f.ctlSector->setText(QStringLiteral("3"));
    f.ctlAddress->setText(QStringLiteral("0200"));
    f.ctlCode->setText(QStringLiteral("ABC"));
    f.add->click();
    ASSERT_EQ(f.list->count(), 2);
    f.finish->click();
    auto lines = fwtest::Lines(s.path("f.dwl"));
    ASSERT_EQ(lines.size(), 5u);
    // The code becomes a full 16-byte record at address 0200: ABC is 41 42 43, and the other 13
    // bytes are zero. The checksum follows from 10+02+41+42+43, which is D8, and D8+28 is 100 hex.
    EXPECT_EQ(lines[3], ":100200004142430000000000000000000000000028");
    EXPECT_EQ(lines[4], ":00000001FF");
}

TEST(FwDialog, EspDialogBootsTheExpansionBoard) {
    App();
    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    fwtest::PtyBoard board;
    fwtest::AisConfig c;
    // The board must know the sizes beforehand. The first file, abcd, counts as 4 bytes; the
    // second, 0A1B2C, is hex text in which two digits make one byte, so its 6 characters count as
    // 3.
    c.firstBytes = 4;
    c.secondBytes = 3;
    // The board has to be running before run() starts talking to its device.
    board.startAis(c);
    ToolSettings t;
    AisDialog d(t, board.device(), sink);
    d.first->setText(QString::fromStdString(s.write("p.ais", "abcd")));
    d.second->setText(QString::fromStdString(s.write("i.ais", "0A1B2C")));
    // Here 1 means success, unlike the download calls, where it is 0.
    EXPECT_EQ(d.run(), 1);
    EXPECT_EQ(t.text(ToolField::AisSecond), s.path("i.ais"));
    EXPECT_EQ(sink.history.back(), "Programmazione Flash Ok");
}

TEST(FwDialog, Qx120SevenDialogKeepsTheLoadersOwnAddressesOut) {
    App();
    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    ToolSettings t;
    Qx120SevenDialog d(t, sink);
    EXPECT_EQ(d.windowTitle().toStdString(), "QxFwDwl utility");
    d.create->click();
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].text, "FILE Name MISSING !!! File not created !!!!");
    // Four data records surround the limits: 0060 and 0070 in the low 64K, C000 and D000 in the
    // next. The output keeps 0070 and C000 and drops the other two, along with the opening base
    // record for address zero. Every record is valid in itself, so only its address decides.
    const std::string cpu = s.writeLines(
        "q.hex", {":020000040000FA", ":10006000000102030405060708090A0B0C0D0E0F18",
                  ":10007000000102030405060708090A0B0C0D0E0F08", ":020000040001F9",
                  ":10C00000000102030405060708090A0B0C0D0E0FB8", ":10D00000000102030405060708090A0B0C0D0E0FA8",
                  ":00000001FF"});
    d.cpu->setText(QString::fromStdString(cpu));
    sink.boxes.clear();
    d.create->click();
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].caption, "Qx900 DWL");
    EXPECT_EQ(sink.boxes[0].text, "End");
    // The output goes beside the input under the same name with the extension changed, q.hex to
    // q.dwl.
    EXPECT_EQ(d.lastOutput, s.path("q.dwl"));
    EXPECT_EQ(fwtest::Lines(s.path("q.dwl")),
              (std::vector<std::string>{"WD00", ":10007000000102030405060708090A0B0C0D0E0F08", ":020000040001F9",
                                        ":10C00000000102030405060708090A0B0C0D0E0FB8", ":00000001FF"}));
    EXPECT_EQ(t.text(ToolField::PrimaryCpu), cpu);
    // An input already named .dwl would be its own output: refused, kept.
    const std::string dwl = s.writeLines("r.dwl", {":020000040001F9", ":00000001FF"});
    d.cpu->setText(QString::fromStdString(dwl));
    sink.boxes.clear();
    d.create->click();
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].caption, "ERROR");
    // The input still has both its lines, so it was not opened for writing before the refusal.
    EXPECT_EQ(fwtest::Lines(dwl), (std::vector<std::string>{":020000040001F9", ":00000001FF"}));
}

TEST(FwDialog, PwkVrxDialogWritesItsSectionsInOrder) {
    App();
    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    ToolSettings t;
    PwkVrxDialog d(t, sink);
    d.ok->click();
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].text, "FILE Name MISSING !!! File not created !!!!");
    // The first data record fills AFF0 to AFFF and is kept; the next one starts at B000 and is
    // left out of the validator section.
    const std::string validator =
        s.writeLines("v.hex", {":020000040001F9", ":10AFF000000102030405060708090A0B0C0D0E0FD9",
                               ":10B00000000102030405060708090A0B0C0D0E0FC8", ":00000001FF"});
    const std::string cpu = s.writeLines("c.hex", {":020FF0000102FC", ":00000001FF"});
    const std::string fpga = s.writeLines("f.hex", {":021000000304E7", ":00000001FF"});
    d.validator.tick->setChecked(true);
    d.validator.file->setText(QString::fromStdString(validator));
    d.cpu.tick->setChecked(true);
    d.cpu.file->setText(QString::fromStdString(cpu));
    d.fpga50.tick->setChecked(true);
    d.fpga50.file->setText(QString::fromStdString(fpga));
    d.fpga250.tick->setChecked(true);
    d.fpga250.file->setText(QString::fromStdString(fpga));
    // With this ticked, the fpga50 part is written as WD13.
    d.double50->setChecked(true);
    d.output->setText(QString::fromStdString(s.path("out.txt")));
    sink.boxes.clear();
    // The extension is forced: out.txt is written as out.dwl, and the field is changed to the name
    // really used.
    EXPECT_EQ(d.build(), s.path("out.dwl"));
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].caption, "Qx900 DWL");
    EXPECT_EQ(sink.boxes[0].text, "End");
    EXPECT_EQ(d.output->text().toStdString(), s.path("out.dwl"));
    // The order is fixed by the dialog: validator, CPU, fpga50, fpga250. Each section keeps its
    // own end record, so :00000001FF does not mark the end of the whole file.
    EXPECT_EQ(fwtest::Lines(s.path("out.dwl")),
              (std::vector<std::string>{"WD01", ":020000040001F9", ":10AFF000000102030405060708090A0B0C0D0E0FD9",
                                        ":00000001FF", "WD00", ":020FF0000102FC", ":00000001FF", "WD13",
                                        ":021000000304E7", ":00000001FF", "WD04", ":021000000304E7",
                                        ":00000001FF"}));
    // The settings fields are shared with other dialogs and their names do not match the parts:
    // the validator is kept under FeederCpu and the optics file under ExpansionFile.
    EXPECT_EQ(t.text(ToolField::FeederCpu), validator);
    EXPECT_EQ(t.text(ToolField::DwlOutput), s.path("out.dwl"));
    // A part that is the output itself is refused before the output is emptied.
    d.cpu.file->setText(QString::fromStdString(s.path("out.dwl")));
    sink.boxes.clear();
    EXPECT_EQ(d.build(), "");
    EXPECT_EQ(sink.boxes.at(0).caption, "ERROR");
    // 4 lines for the validator and 3 for each of the other three sections make 13, so the earlier
    // output is intact.
    EXPECT_EQ(fwtest::Lines(s.path("out.dwl")).size(), 13u);
    // Cancel keeps what was typed.
    d.optics.file->setText(QStringLiteral("/x/optics.hex"));
    d.reject();
    EXPECT_EQ(t.text(ToolField::ExpansionFile), "/x/optics.hex");
}

TEST(FwDialog, Tr800DialogBuildsTheEscrowSection) {
    App();
    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    ToolSettings t;
    // A stored CPU file is not offered again: the field starts empty all the same.
    t.setText(ToolField::CpuFile, "tr800.mot");
    Tr800Dialog d(t, sink);
    EXPECT_EQ(d.windowTitle().toStdString(), "Insert file to Convert");
    EXPECT_TRUE(d.cpu->text().isEmpty());
    // The output field is emptied by hand so that OK meets a missing name.
    d.output->clear();
    d.ok->click();
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].text, "Output File Missing !!!1");
    // Of the two data records only the one at 1000 reaches the output; the one at 0FF0 is dropped.
    const std::string escrow = s.writeLines("e.hex", {":020FF0000102FC", ":021000000304E7", ":00000001FF"});
    // A choice also proposes the output name, here e.hex to e.dwl beside the input.
    d.chosen(d.escrow, QString::fromStdString(escrow));
    EXPECT_EQ(d.output->text().toStdString(), s.path("e.dwl"));
    // With a CPU file set, an FPGA choice leaves the output alone.
    d.chosen(d.cpu, QStringLiteral("/x/c.mot"));
    EXPECT_EQ(d.output->text().toStdString(), "/x/c.dwl");
    d.chosen(d.fpga, QStringLiteral("/x/f.mcs"));
    EXPECT_EQ(d.output->text().toStdString(), "/x/c.dwl");
    // The CPU choice moved the output to /x, so it is set back to the scratch folder before
    // building.
    d.output->setText(QString::fromStdString(s.path("e.dwl")));
    sink.boxes.clear();
    EXPECT_TRUE(d.build());
    // Success is silent here: no End box appears, as it does in the other builders, and the return
    // value tells the result.
    EXPECT_TRUE(sink.boxes.empty());
    EXPECT_EQ(fwtest::Lines(s.path("e.dwl")), (std::vector<std::string>{"WD40", ":021000000304E7", ":00000001FF"}));
    EXPECT_EQ(t.text(ToolField::EscrowFile), escrow);
    // No stage file is left beside the input.
    EXPECT_FALSE(fwtest::Exists(s.path("e.xx1")));
}

TEST(FwDialog, EspDialogsHiddenJoinWritesItsFixedFile) {
    App();
    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    ToolSettings t;
    // The join only handles files, so no board is needed behind the device name.
    AisDialog d(t, "/dev/null", sink);
    // The button is hidden from the operator, but click() still works on a hidden button as long
    // as it is enabled.
    EXPECT_TRUE(d.join->isHidden());
    d.first->setText(QString::fromStdString(s.write("p.ais", std::string(33, 'P'))));
    d.second->setText(QString::fromStdString(s.write("i.ais", std::string(201, 'I'))));
    // The fixed file name is pointed into the scratch folder, which keeps the test from writing
    // into the working directory.
    d.joinOutput = s.path(kAisJoinFile);
    d.join->click();
    EXPECT_EQ(fwtest::Read(s.path("AisJoined.ais")), "P5853590510810000I");
}

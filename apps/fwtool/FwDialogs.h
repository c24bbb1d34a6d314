// The firmware tool's dialogs (Qt 6 Widgets) over the model layer.
#ifndef QX_FW_DIALOGS_H
#define QX_FW_DIALOGS_H

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <functional>
#include <map>
#include <memory>

#include "FwAis.h"
#include "FwArmBoard.h"
#include "FwBuild.h"
#include "FwMainModel.h"
#include "FwSink.h"

namespace fwdwl {

// Dialog 103: the file to download, and the module target of a network unit.
class DownloadDialog : public QDialog {
    Q_OBJECT
public:
    DownloadDialog(const QString &file, bool moduleAllowed, FwSink &sink, QWidget *parent = nullptr);
    QLineEdit *file;
    QCheckBox *module;
    QLineEdit *target;
    QLineEdit *attributes;
    QPushButton *ok;
    // "Ok": checks and accepts.
    void confirm();

private:
    void fillTarget();
    FwSink &sink_;
};

// Dialog 102: CPU, FPGA and expansion files into one .dwl.
class BuildDialog : public QDialog {
    Q_OBJECT
public:
    BuildDialog(ToolSettings &settings, FwSink &sink, QWidget *parent = nullptr);
    QLineEdit *cpu, *fpga, *expansion, *output;
    // "Ok": stores the names and builds; the output or empty.
    std::string build();

private:
    ToolSettings &settings_;
    FwSink &sink_;
};

// Dialogs 105 and 107: one section per processor.
class MultiCpuDialog : public QDialog {
    Q_OBJECT
public:
    MultiCpuDialog(ToolSettings &settings, FwSink &sink, QWidget *parent = nullptr);
    struct Row {
        QCheckBox *tick;
        QLineEdit *file;
    };
    Row primary, fpga, fpgaSpi, feeder, sorter, inkJet, motors, e13b;
    QLineEdit *output;
    QPushButton *create;
    bool build();

private:
    ToolSettings &settings_;
    FwSink &sink_;
};

// Dialog 136: the PWK70 and VRX files, one section per part.
class PwkVrxDialog : public QDialog {
    Q_OBJECT
public:
    PwkVrxDialog(ToolSettings &settings, FwSink &sink, QWidget *parent = nullptr);
    using Row = MultiCpuDialog::Row;
    Row validator, cpu, sacco, fpga50, fpga250, optics, dataLogger;
    QCheckBox *double50, *double250;
    QLineEdit *output;
    QPushButton *ok;
    // "Ok": the output written, or empty.
    std::string build();
    void reject() override;

private:
    void store();
    ToolSettings &settings_;
    FwSink &sink_;
};

// Dialog 106: the TR800 file (its escrow processor).
class Tr800Dialog : public QDialog {
    Q_OBJECT
public:
    Tr800Dialog(ToolSettings &settings, FwSink &sink, QWidget *parent = nullptr);
    QLineEdit *cpu, *fpga, *expansion, *escrow, *output;
    QPushButton *ok;
    bool build();
    // What a choice through "&Browse" does to the output.
    void chosen(QLineEdit *edit, const QString &file);

private:
    ToolSettings &settings_;
    FwSink &sink_;
};

// Dialog 135: the QX120-7 file.
class Qx120SevenDialog : public QDialog {
    Q_OBJECT
public:
    Qx120SevenDialog(ToolSettings &settings, FwSink &sink, QWidget *parent = nullptr);
    QLineEdit *cpu;
    QPushButton *create;
    std::string build();
    std::string lastOutput;  // of the last build that wrote one

private:
    ToolSettings &settings_;
    FwSink &sink_;
};

// Dialog 131: an FPGA flash file of images at 64 KB sectors.
class FpgaSectorDialog : public QDialog {
    Q_OBJECT
public:
    FpgaSectorDialog(ToolSettings &settings, FwSink &sink, QWidget *parent = nullptr);
    QLineEdit *finalFile, *mcsFile, *sector, *ctlSector, *ctlAddress, *ctlCode;
    QCheckBox *compress, *control;
    QRadioButton *key00, *keyFF;
    QListWidget *list;
    QPushButton *add, *finish;

private:
    ToolSettings &settings_;
    FwSink &sink_;
    FpgaSectorBuilder builder_;
};

// Dialog 133: the expansion board's serial boot.
class AisDialog : public QDialog {
    Q_OBJECT
public:
    AisDialog(ToolSettings &settings, std::string device, FwSink &sink, QWidget *parent = nullptr);
    QLineEdit *first, *second;
    QPushButton *execute;
    AisTimings timings;
    int run();
    // "Concatena : " (hidden) and the fixed file it writes.
    QPushButton *join;
    std::string joinOutput;

private:
    ToolSettings &settings_;
    std::string device_;
    FwSink &sink_;
};

// Dialog 130: shown while a library downloads, its bar turning.
class WaitDialog : public QDialog {
    Q_OBJECT
public:
    explicit WaitDialog(QWidget *parent);
    QLabel *bar;
    // One step of the bar: | / - \ and round again.
    void turn();
};

// Dialog 109: the board job's mode, product and MAC address.
class ArmDialog : public QDialog {
    Q_OBJECT
public:
    ArmDialog(ArmSettings &s, const std::string &iniPath, FwSink &sink, QWidget *parent = nullptr);
    QRadioButton *complete, *ubootUpdate, *rootfsUpdate;
    QComboBox *product;
    QLineEdit *mac;
    int mode() const;
    bool confirm();

private:
    ArmSettings &settings_;
    std::string iniPath_;
    FwSink &sink_;
    int shown_ = 0;
};

class FwMainDialog : public QDialog, public FwSink {
    Q_OBJECT
public:
    // programDir ends with '/'.
    explicit FwMainDialog(const std::string &programDir, QWidget *parent = nullptr,
                          const std::string &dataDir = std::string());
    ~FwMainDialog() override;

    // Message boxes and log lines also go here (tests); with it set no box
    // is put up.
    void setTestSink(FwSink *sink) { testSink_ = sink; }
    // Replaces the modal run of a dialog in tests: fills it and answers
    // whether it was accepted.
    std::function<bool(DownloadDialog &)> downloadHook;
    std::function<bool(ArmDialog &)> armHook;

    void message(const std::string &caption, const std::string &text, FwIcon icon) override;
    void log(const std::string &text) override;
    void clearLog() override;
    void waitOpen() override;
    void waitClose() override;
    WaitDialog *waitDialog() const { return wait_; }

    FwMainModel &model() { return model_; }
    QRadioButton *familyRadio(int id) { return families_.count(id) ? families_[id] : nullptr; }
    QRadioButton *connectionRadio(int code) { return connections_.count(code) ? connections_[code] : nullptr; }
    QComboBox *ports;
    QLineEdit *address;
    QCheckBox *checkFirmware;
    QLineEdit *output;
    QListWidget *logList;
    QPushButton *executeButton, *stopButton, *buildButton, *fpgaButton, *crcButton, *rojButton, *joinButton, *espButton;
    ArmBoardJob &boardJob() { return board_; }
    // "Periferal Information" (hidden) and "Create Download File QX120-7".
    QPushButton *infoButton, *qx120Button;
    void peripheralInformation();

    void executeDownload();
    void done(int r) override;

private:
    void refresh();
    void switchControls(bool on);
    void restoreControls();
    void startBoard();
    ArmSettings arm_;
    int lineLimit_ = 0;   // the log empties itself past this many lines (0: never)
    FwMainModel model_;
    FwSink *testSink_ = nullptr;
    std::map<int, QRadioButton *> families_, connections_;
    ArmBoardJob board_;
    WaitDialog *wait_ = nullptr;
};

} // namespace fwdwl

#endif // QX_FW_DIALOGS_H

// The demo's small dialogs and the operator that shows Qt widgets.  Every
// control's object name is its dialog id: "c108", "c1115".
#pragma once

#include "DemoOperator.h"

#include <QDialog>
#include <QObject>

#include <map>

class QAbstractButton;
class QLineEdit;
class QScrollBar;

namespace qxw31 {

// Dialog 106: a number with an edit (108) and a scroll bar (109).  OK with
// a number outside the range beeps and selects the text.
class NumberInputDialog : public QDialog {
    Q_OBJECT
public:
    NumberInputDialog(DemoOperator &op, const QString &title, const QString &label, int minimum, int maximum,
                      int lineStep, int pageStep, int start, QWidget *parent = nullptr);
    int value() const { return value_; }
    // The OK button's work: true when the edit holds a number in range.
    bool tryAccept();

private:
    bool parse(int &out) const;
    DemoOperator &op_;
    QLineEdit *edit_;
    QScrollBar *bar_;
    int minimum_, maximum_, value_;
};

// Dialogs 127, 324 and 327, "Peripheral Status".
class PeripheralStatusDialog : public QDialog {
    Q_OBJECT
public:
    explicit PeripheralStatusDialog(const PeripheralStatusView &view, QWidget *parent = nullptr);
};

// Dialog 306 "Release Document": the second pass of a retained document.
// "Eject Document" (c1211) disables the other choices.
class ReleaseDocumentDialog : public QDialog {
    Q_OBJECT
public:
    ReleaseDocumentDialog(DemoSettings &s, const uint8_t *unitConfig, QWidget *parent = nullptr);
    void ejectClicked();
    // "&Sort": the choices into the settings, the dialog ends with 1.
    void acceptChoices();
    QAbstractButton *button(int id) const { return buttons_.at(id); }

private:
    void enableChoices(bool on);
    DemoSettings &s_;
    bool printer_;
    std::map<int, QAbstractButton *> buttons_;
};

// Dialog 147 "Read Single image": Blue (c1070), Green (c1071), Red (c1072).
class SingleColourDialog : public QDialog {
    Q_OBJECT
public:
    explicit SingleColourDialog(DemoSettings &s, QWidget *parent = nullptr);
    void acceptColour();
    QAbstractButton *button(int id) const { return buttons_.at(id); }

private:
    DemoSettings &s_;
    std::map<int, QAbstractButton *> buttons_;
};

// Dialog 142 "Input data": the filter (c1073) and the threshold (c1074).
class ThresholdInputDialog : public QDialog {
    Q_OBJECT
public:
    explicit ThresholdInputDialog(QWidget *parent = nullptr);
    void acceptValues();
    int filter() const { return filter_; }
    int16_t threshold() const { return threshold_; }
    QLineEdit *edit(int id) const { return id == 1073 ? filter_edit_ : threshold_edit_; }

private:
    QLineEdit *filter_edit_, *threshold_edit_;
    int filter_ = 450;
    int16_t threshold_ = 8;
};

// Boxes and prompts on Qt widgets; a call from another thread waits for
// the UI thread to show it.
class QtOperator : public QObject, public DemoOperator {
    Q_OBJECT
public:
    explicit QtOperator(QWidget *owner = nullptr) : owner_(owner) {}
    void setOwner(QWidget *owner) { owner_ = owner; }
    // Unattended (commands given on the command line with --quit): no box
    // or dialog waits for anyone; boxes are printed on stderr and answered
    // with the choice that goes no further, dialogs keep what they hold.
    void setUnattended(bool unattended) { unattended_ = unattended; }
    int box(const std::string &text, const std::string &caption, unsigned type) override;
    void beep(int hertz, int milliseconds) override;
    int askNumber(const std::string &title, const std::string &label, int minimum, int maximum,
                  int start) override;
    std::string openFileName(const std::string &title) override;
    std::string saveFileName(const std::string &title) override;
    bool setUpPrinter(QPrinter &printer) override;
    void peripheralStatus(const PeripheralStatusView &view) override;
    void showText(const std::string &title, const std::string &path) override;
    void about() override;
    int documentHandle(DemoSettings &s, const uint8_t *unitConfig, const std::string &lastCodeline) override;
    int releaseDocument(DemoSettings &s, const uint8_t *unitConfig) override;
    int singleColour(DemoSettings &s) override;
    int thresholdInput(int16_t &threshold) override;
    int imageValue(int kind) override;
    void cutWindow(DemoSettings &s) override;

private:
    int boxHere(const QString &text, const QString &caption, unsigned type);
    QWidget *owner_;
    bool unattended_ = false;
};

}  // namespace qxw31

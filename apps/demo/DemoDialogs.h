// The demo's small dialogs and the operator that shows Qt widgets.  Every
// control's object name is its dialog id: "c108", "c1115".
#pragma once

#include "DemoOperator.h"

#include <QDialog>
#include <QObject>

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

// Boxes and prompts on Qt widgets; a call from another thread waits for
// the UI thread to show it.
class QtOperator : public QObject, public DemoOperator {
    Q_OBJECT
public:
    explicit QtOperator(QWidget *owner = nullptr) : owner_(owner) {}
    void setOwner(QWidget *owner) { owner_ = owner; }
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

private:
    int boxHere(const QString &text, const QString &caption, unsigned type);
    QWidget *owner_;
};

}  // namespace qxw31

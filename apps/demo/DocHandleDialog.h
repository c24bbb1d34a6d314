// Dialog 305 "Document Handle" and the small dialogs it opens (144 window
// parameters, 145 endorsement string, 318 signature key).  Every control's
// object name is its id ("c1038"); a click reaches the dialog's rules
// through command(id), as the controls' own notifications do.
#pragma once

#include "DemoSettings.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <map>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace qxw31 {

class DemoOperator;

// Numbers as the dialogs read their edits: not a number reads 0.
unsigned ReadUnsignedText(const QString &text);
int ReadSignedText(const QString &text);
double ReadDecimalText(const QString &text, int maxChars);

class DocHandleDialog : public QDialog {
public:
    // unitConfig: the identify's configuration bytes (at least 3).
    DocHandleDialog(DemoSettings &s, const uint8_t *unitConfig, DemoOperator &op, QString lastCodeline,
                    QWidget *parent = nullptr);

    // A control's notification (a click for buttons).
    void command(int id);
    // OK's table: writes the fields and ends with 1.
    void acceptSettings();

    QWidget *control(int id) const;
    bool isChecked(int id) const;
    bool isOn(int id) const;  // enabled
    QString text(int id) const;
    void setText(int id, const QString &t);

private:
    QAbstractButton *button(int id) const;
    void check(int id, bool on);
    void enable(int id, bool on);
    void showControl(int id, bool on);
    void build();
    void layOut();
    void open();
    void enableScanModes(bool on);
    void applyResolutionRule(int id);
    void infoGroup(int which, bool on);  // 0 barcode, 1 OCR, 2 2-D
    void showBarcodeWindow();
    void showOcrWindow();
    void show2DWindow();
    void afterReadSwitch();
    void imageFormat(int id);
    void cardMode(bool on);
    void resetDigitalString();
    void qualityEdited();
    void countEdited();

    DemoSettings &s_;
    uint8_t cfg_[3];
    DemoOperator &op_;
    QString lastCodeline_;
    std::map<int, QWidget *> controls_;
    std::map<int, QButtonGroup *> groups_;  // radio id -> its exclusive group
    std::map<int, QWidget *> groupFrames_;  // caption id -> the frame it heads
    bool opening_ = true;
};

// Dialog 144: the window of the barcode, OCR or 2-D read.
class WindowParamDialog : public QDialog {
public:
    enum Kind { Barcode, Ocr, Code2D };
    WindowParamDialog(Kind kind, DemoSettings &s, QWidget *parent = nullptr);
    void listChanged(int position);
    void unitClicked(int id);  // 1198 or 1199
    void acceptSettings();     // OK: stores and ends with 1
    QLineEdit *edit(int id) const;
    QComboBox *list() const { return list_; }
    QString corner() const;

private:
    Kind kind_;
    DemoSettings &s_;
    std::map<int, QLineEdit *> edits_;
    QComboBox *list_;
    QAbstractButton *mm_, *inch_;
    QLabel *corner_;
};

// Dialog 145: the endorsement text (front or second pass).
class EndorsementDialog : public QDialog {
public:
    EndorsementDialog(char (&field)[200], QWidget *parent = nullptr);
    void acceptText();
    QLineEdit *edit() const { return edit_; }

private:
    char (&field_)[200];
    QLineEdit *edit_;
};

// Dialog 318: the image-signature key, as text or as a comma list of hex
// character codes.
class SignatureKeyDialog : public QDialog {
public:
    SignatureKeyDialog(DemoSettings &s, DemoOperator &op, QWidget *parent = nullptr);
    void hexClicked();
    void textClicked();
    // OK: false (and a box) when the key does not fit; else stores, ends with 1.
    bool acceptKey();
    QLineEdit *edit() const { return edit_; }
    bool hexMode() const { return hex_; }

private:
    DemoSettings &s_;
    DemoOperator &op_;
    QLineEdit *edit_;
    QComboBox *bits_;
    QAbstractButton *textRadio_, *hexRadio_;
    bool hex_ = false;
};

// Dialog 313: the cut window ("CutWindow" keeps X, Y, height, width).  It
// ends with 0 on OK as on Cancel; OK stores the window first.
class CutImageDialog : public QDialog {
public:
    CutImageDialog(DemoSettings &s, QWidget *parent = nullptr);
    void acceptWindow();
    QLineEdit *edit(int id) const { return edits_.at(id); }

private:
    DemoSettings &s_;
    std::map<int, QLineEdit *> edits_;
    QAbstractButton *mm_, *inch_;
};

// Dialog 322: a brightness or contrast value; OK (the only button) ends
// with the edit read as a signed number narrowed to 16 bits.
class ImageValueDialog : public QDialog {
public:
    enum Kind { Brightness, Contrast };
    explicit ImageValueDialog(Kind kind, QWidget *parent = nullptr);
    void acceptValue();
    int16_t value() const { return value_; }
    QLineEdit *edit() const { return edit_; }
    QString groupText() const;

private:
    QLabel *group_;
    QLineEdit *edit_;
    int16_t value_ = 0;
};

// The built-in key written into an empty one: the settings file's own default.
constexpr const char *kDefaultSignKey = "plumtree_garden";

}  // namespace qxw31

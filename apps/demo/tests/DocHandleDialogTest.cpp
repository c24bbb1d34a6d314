// Dialog 305 "Document Handle" and its sub-dialogs: opening, click and OK
// rules driven through the controls, settings checked field by field.
#include "DocHandleDialog.h"
#include "Qxw31TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

using namespace qxw31;

namespace {

// Identify bytes: byte 0 card 0x02, leafing 0x04, printer 0x08; byte 2 UV
// 0x01, colour 0x02, ink 0x04.
constexpr uint8_t kGreyUnit[3] = {0x00, 0x00, 0x00};
// 0x0E holds card, leafing and printer together. The last byte, 0x05, is UV plus ink without
// colour, so the cases can show colour being unavailable on a unit that does have UV.
constexpr uint8_t kUvUnit[3] = {0x0E, 0x00, 0x05};
constexpr uint8_t kFullUnit[3] = {0x0E, 0x00, 0x07};

// Returns a fresh copy, so a test can alter its settings without touching those of another.
DemoSettings Defaults() {
    DemoSettings s;
    SetDefaults(s);
    return s;
}

// A failed ASSERT leaves only this helper, and the calling case goes on. The enabled check is
// needed because click() on a disabled button does nothing, and the mistake would surface only
// later as an unexpected setting.
void Click(DocHandleDialog &d, int id) {
    auto *b = qobject_cast<QAbstractButton *>(d.control(id));
    ASSERT_NE(b, nullptr) << id;
    ASSERT_TRUE(b->isEnabled()) << id;
    b->click();
}

// setText emits textChanged before it returns, and the cases rely on an out-of-range entry being
// corrected by then. The id has to name a line edit, since the cast is not checked.
void Type(DocHandleDialog &d, int id, const char *text) {
    qobject_cast<QLineEdit *>(d.control(id))->setText(QString::fromLatin1(text));
}

}  // namespace

// One row per edge case: settings and unit, what the operator does, what
// the dialog shows and what OK (or Cancel) leaves in the settings.
struct DialogCase {
    const char *name;
    const uint8_t *unit;
    // May be null when the defaults will do; the loop tests for that.
    std::function<void(DemoSettings &)> before;
    // Has to end with command(1) for OK or command(2) for Cancel, as the loop does not close the
    // dialog itself.
    std::function<void(DocHandleDialog &)> act;
    // Runs while the dialog still exists, so it can look at result() as well as at the settings.
    std::function<void(DocHandleDialog &, const DemoSettings &)> check;
};

TEST(DocHandleDialog, EdgeCases) {
    // Qt needs its application object before the first widget is built.
    qxw31test::App();
    const DialogCase cases[] = {
        {"colour mode without colour bit falls to 256 grey at 100 dpi", kGreyUnit,
         [](DemoSettings &s) { s.ScanMode = 11; },
         [](DocHandleDialog &d) {
             // The dialog opens on 1016 instead of the stored mode, and OK stores that button's
             // mode. So 11 becomes 4 although the operator clicked nothing.
             EXPECT_TRUE(d.isChecked(1016));
             EXPECT_FALSE(d.isOn(1103));
             EXPECT_FALSE(d.isOn(1036));  // the 100 dpi rule took PDF417 away
             d.command(1);
         },
         [](DocHandleDialog &, const DemoSettings &s) { EXPECT_EQ(s.ScanMode, 4); }},
        {"grey and UV at 300 dpi on a UV unit", kUvUnit, [](DemoSettings &s) { s.ScanMode = 42; },
         [](DocHandleDialog &d) {
             EXPECT_TRUE(d.isChecked(1028));
             EXPECT_TRUE(d.isOn(1036));
             // The dialog is not shown in these cases, so isVisible() would be false for every
             // control. isHidden() tells what the dialog decided for this one.
             EXPECT_FALSE(d.control(1240)->isHidden());
             EXPECT_FALSE(d.control(1291)->isHidden());
             EXPECT_EQ(qobject_cast<QComboBox *>(d.control(1291))->count(), 3);
             EXPECT_FALSE(d.isOn(1103));  // no colour bit
             d.command(1);
         },
         [](DocHandleDialog &, const DemoSettings &s) { EXPECT_EQ(s.ScanMode, 42); }},
        {"UV mode on a unit without UV keeps its resolution", kGreyUnit, [](DemoSettings &s) { s.ScanMode = 45; },
         [](DocHandleDialog &d) {
             // Only the UV part is dropped: 45 opens on 1017 and is stored as 5, where the colour
             // case above fell to 4.
             EXPECT_TRUE(d.isChecked(1017));
             EXPECT_TRUE(d.control(1240)->isHidden());
             d.command(1);
         },
         [](DocHandleDialog &, const DemoSettings &s) {
             EXPECT_EQ(s.ScanMode, 5);
             EXPECT_EQ(s.UvPwmPercent, 100);
             EXPECT_EQ(s.UvHighContrast, 0);
         }},
        {"barcode with side None selects Front", kGreyUnit, [](DemoSettings &s) { s.Side = 'N'; },
         [](DocHandleDialog &d) {
             EXPECT_TRUE(d.isChecked(1044));
             // One click has several effects: the side moves from None to Front, 1036 is disabled,
             // 1161 is enabled and the information group changes its title. OK then stores the
             // moved side, not the original N.
             Click(d, 1038);
             EXPECT_TRUE(d.isChecked(1042));
             EXPECT_FALSE(d.isOn(1036));
             EXPECT_TRUE(d.isOn(1161));
             EXPECT_EQ(d.text(1055), QStringLiteral("Barcode Decode Information"));
             d.command(1);
         },
         [](DocHandleDialog &, const DemoSettings &s) {
             EXPECT_EQ(s.Side, 'F');
             EXPECT_EQ(s.ReadOptions, 0x04);
         }},
        {"JPEG quality 300 beeps and shows 128", kGreyUnit,
         [](DemoSettings &s) {
             s.SaveImage = 6;
             s.FileFormat = 10;
             s.JpegQuality = 80;
         },
         [](DocHandleDialog &d) {
             EXPECT_TRUE(d.isChecked(1138));
             EXPECT_EQ(d.text(1021), QStringLiteral("80"));
             // The correction happens in the field and not at OK, which simply stores the 128 it
             // finds there.
             Type(d, 1021, "300");
             EXPECT_EQ(d.text(1021), QStringLiteral("128"));
             d.command(1);
         },
         [](DocHandleDialog &, const DemoSettings &s) {
             EXPECT_EQ(s.JpegQuality, 128);
             EXPECT_EQ(s.SaveImage, 6);
             EXPECT_EQ(s.FileFormat, 10);
         }},
        {"pocket steps three times back to sorted", kGreyUnit, nullptr,
         [](DocHandleDialog &d) {
             EXPECT_EQ(d.text(1170), QStringLiteral("Doc. Sorted"));
             Click(d, 1170);
             EXPECT_EQ(d.text(1170), QStringLiteral("Doc. Ejected"));
             EXPECT_TRUE(d.isOn(1057));
             // Choosing 1057 while it is available gives the next step something to undo: in the
             // retained state it is disabled and 1050 is checked, so no choice is left standing on
             // a disabled button.
             Click(d, 1057);
             Click(d, 1170);
             EXPECT_EQ(d.text(1170), QStringLiteral("Doc. Retained"));
             EXPECT_FALSE(d.isOn(1057));
             EXPECT_TRUE(d.isChecked(1050));
             Click(d, 1170);
             EXPECT_EQ(d.text(1170), QStringLiteral("Doc. Sorted"));
             EXPECT_TRUE(d.isChecked(1170));
             d.command(1);
         },
         [](DocHandleDialog &, const DemoSettings &s) {
             // A full circle stores sorter 1 again, while a single step stores 5 in the next case.
             // What counts at OK is the state reached, not that the button was clicked.
             EXPECT_EQ(s.Sorter, 1);
             EXPECT_EQ(s.StatusAfterDocument, 0);
             EXPECT_EQ(s.NumDocument, 0);
         }},
        {"one pocket click stores sorter 5", kGreyUnit, nullptr,
         [](DocHandleDialog &d) {
             Click(d, 1170);
             d.command(1);
         },
         [](DocHandleDialog &, const DemoSettings &s) { EXPECT_EQ(s.Sorter, 5); }},
        {"Cancel keeps Save on File and the ink mode", kFullUnit,
         [](DemoSettings &s) {
             s.SaveCodelineFile = 0;
             s.InkStopMode = 2;
         },
         [](DocHandleDialog &d) {
             EXPECT_EQ(d.text(1175), QStringLiteral("Stop ON Doc. WITH Ink Detector"));
             // Written to the settings at the click, so Cancel does not undo it. The same click
             // enables 1087.
             Click(d, 1086);
             EXPECT_TRUE(d.isOn(1087));
             EXPECT_TRUE(d.isChecked(1087));  // NewCodelineFile is set
             // One step from mode 2 wraps round to 0, and this too is written at once.
             Click(d, 1175);
             EXPECT_EQ(d.text(1175), QStringLiteral("Ink Detector No Stop Douments"));
             // The contrast to the two clicks above: this one is held back until OK, so Cancel
             // loses it.
             Click(d, 1006);
             d.command(2);
         },
         [](DocHandleDialog &d, const DemoSettings &s) {
             EXPECT_EQ(d.result(), 0);
             EXPECT_EQ(s.SaveCodelineFile, 1);
             EXPECT_EQ(s.InkStopMode, 0);
             EXPECT_EQ(s.Stamp, 0);  // not an "at once" field
         }},
        {"a unit without printer or ink clears their modes at once", kGreyUnit,
         [](DemoSettings &s) {
             s.FrontPrintMode = 65;
             s.InkStopMode = 1;
         },
         [](DocHandleDialog &d) {
             // Button 1123 goes with mode 65, so finding it unchecked shows that the mode was
             // dropped on opening. Cancel follows without a click, hence the zeros checked below
             // do not depend on OK.
             EXPECT_FALSE(d.isChecked(1123));
             EXPECT_EQ(d.text(1175), QStringLiteral("Ink Detector No Stop Documents"));
             d.command(2);
         },
         [](DocHandleDialog &, const DemoSettings &s) {
             EXPECT_EQ(s.FrontPrintMode, 0);
             EXPECT_EQ(s.InkStopMode, 0);
         }},
        {"card mode takes MICR and printing away", kFullUnit,
         [](DemoSettings &s) {
             s.ScanDocType = 1;
             s.ReadOptions = 0x01;
             s.MicrCodelineType = 1;
             s.FrontPrintMode = 1;
             s.Stamp = 1;
         },
         [](DocHandleDialog &d) {
             EXPECT_TRUE(d.isChecked(1149));
             EXPECT_FALSE(d.isChecked(1035));
             EXPECT_FALSE(d.isOn(1035));
             EXPECT_FALSE(d.isOn(1210));
             EXPECT_FALSE(d.isChecked(1120));
             EXPECT_FALSE(d.isOn(1006));
             // Leaving card mode enables 1035 and 1210 again, but the printing choices do not come
             // back: FrontPrintMode and Stamp were 1 before the dialog and are 0 after OK.
             Click(d, 1149);
             EXPECT_TRUE(d.isOn(1035));
             EXPECT_TRUE(d.isOn(1210));
             Click(d, 1045);
             Click(d, 1172);
             d.command(1);
         },
         [](DocHandleDialog &, const DemoSettings &s) {
             EXPECT_EQ(s.ScanDocType, 3);
             EXPECT_EQ(s.MicrCodelineType, 15);
             EXPECT_EQ(s.ReadOptions, 0x01);
             EXPECT_EQ(s.FrontPrintMode, 0);
             EXPECT_EQ(s.Stamp, 0);
         }},
        {"TIFF type, print 15, leafing, count and codeline base", kFullUnit,
         [](DemoSettings &s) {
             s.FileFormat = 28;
             s.NumDocument = 0;
             s.DigitalSide = 3;
         },
         [](DocHandleDialog &d) {
             EXPECT_EQ(d.text(1233), QStringLiteral("Pr. Front/Rear"));
             // 1146 goes with format 28 and 1147 with 29. The dialog first shows the stored type,
             // and the later click on 1147 is what makes OK store 29. The quality field is
             // disabled for this type.
             Click(d, 1140);
             EXPECT_TRUE(d.isChecked(1146));
             EXPECT_FALSE(d.isOn(1021));
             Click(d, 1147);
             Click(d, 1095);
             // Picking 1123 unchecks 1095 and turns the caption of 1233 back to Print. OK then
             // stores mode 65 with bold and digital side at 0.
             Click(d, 1123);
             EXPECT_FALSE(d.isChecked(1095));
             EXPECT_EQ(d.text(1233), QStringLiteral("Print"));
             Click(d, 1220);
             Click(d, 1109);
             EXPECT_FALSE(d.isChecked(1220));
             // Choosing the count shows the stored 0 as 1, and a typed 0 is put back to 1 as well.
             // 25 stays as typed and is stored.
             Click(d, 1051);
             EXPECT_EQ(d.text(1040), QStringLiteral("1"));
             Type(d, 1040, "0");
             EXPECT_EQ(d.text(1040), QStringLiteral("1"));
             Type(d, 1040, "25");
             Click(d, 1060);
             Click(d, 1020);
             d.command(1);
         },
         [](DocHandleDialog &, const DemoSettings &s) {
             EXPECT_EQ(s.SaveImage, 6);
             EXPECT_EQ(s.FileFormat, 29);
             EXPECT_EQ(s.FrontPrintMode, 65);
             EXPECT_EQ(s.FrontPrintBold, 0);
             EXPECT_EQ(s.DigitalSide, 0);
             EXPECT_EQ(s.DoubleLeafingMode, 0);
             EXPECT_EQ(s.NumDocument, 25);
             // Comes from the dialog's last constructor argument, not from anything entered in
             // this case.
             EXPECT_STREQ(s.CodelineBase, "<0123456789<");
             EXPECT_EQ(s.ClearBlack, 0);
             EXPECT_EQ(s.ReadOptions, 0);
             EXPECT_EQ(s.WaitTimeout, 'G');
             EXPECT_EQ(s.DocWaitSeconds, 6);
             EXPECT_EQ(s.LightIntensity, 0);
         }},
    };
    for (const DialogCase &c : cases) {
        // A failure inside Click reports the helper's own line, so the case name is what
        // identifies the row.
        SCOPED_TRACE(c.name);
        // Fresh defaults for each row, because the dialog writes into s and one case would
        // otherwise affect the next.
        DemoSettings s = Defaults();
        // Calling an empty std::function would throw.
        if (c.before)
            c.before(s);
        qxw31test::ScriptedOperator op;
        DocHandleDialog d(s, c.unit, op, QStringLiteral("<0123456789<"));
        c.act(d);
        c.check(d, s);
    }
}

TEST(DocHandleDialog, QualityOutOfRangeBeeps) {
    qxw31test::App();
    DemoSettings s = Defaults();
    s.SaveImage = 6;
    s.FileFormat = 75;
    s.PngQuality = 6;
    qxw31test::ScriptedOperator op;
    DocHandleDialog d(s, kGreyUnit, op, QString());
    EXPECT_EQ(d.text(1053), QStringLiteral("PNG Quality\n(range 0 to 9)"));
    EXPECT_EQ(d.text(1021), QStringLiteral("6"));
    // Two entries but one beep: 255 is taken silently, and 256 draws the beep and the 128. Putting
    // 128 into the field sets off no second beep.
    Type(d, 1021, "255");
    Type(d, 1021, "256");
    EXPECT_EQ(qxw31test::Joined(op.journal), "beep 0 0\n");
    EXPECT_EQ(d.text(1021), QStringLiteral("128"));
}

// Each caption sits on its field's line, just left of it, in the same
// group: "Doc. Length Min" beside its box, not rows away.
TEST(DocHandleDialog, CaptionsSitBesideTheirFields) {
    qxw31test::App();
    DemoSettings s = Defaults();
    qxw31test::ScriptedOperator op;
    // A unit with all the features keeps the optional rows in place. A hidden widget gets no room
    // in a layout, and measuring its position would mean nothing.
    const uint8_t everything[3] = {0x0E, 0x00, 0x07};
    DocHandleDialog d(s, everything, op, QString());
    // Layouts settle only after the dialog is shown and its posted events have run, so the loop
    // below has to come before any measuring.
    d.show();
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    const struct {
        int caption, field;
    } pairs[] = {{1242, 1245}, {1244, 1243}, {1059, 1052}, {1209, 1174}, {1208, 1207},
                 {1053, 1021}, {1075, 401},  {1076, 402},  {1051, 1040}};
    for (const auto &p : pairs) {
        QWidget *caption = d.findChild<QWidget *>(QStringLiteral("c%1").arg(p.caption));
        QWidget *field = d.findChild<QWidget *>(QStringLiteral("c%1").arg(p.field));
        ASSERT_TRUE(caption != nullptr && field != nullptr) << p.caption;
        // A widget's own position is relative to its parent, so both are mapped to the dialog
        // before they are compared.
        const QRect c(caption->mapTo(&d, QPoint(0, 0)), caption->size());
        const QRect f(field->mapTo(&d, QPoint(0, 0)), field->size());
        EXPECT_EQ(caption->parentWidget(), field->parentWidget()) << p.caption;
        // right() is the last pixel inside the caption: one at 0 with width 100 gives 99, so a
        // field starting at 100 passes.
        EXPECT_LE(c.right(), f.left()) << p.caption;
        EXPECT_LT(f.left() - c.right(), 200) << p.caption;
        // Centres are compared instead of top edges, because a caption and its field may differ in
        // height.
        EXPECT_LT(std::abs(c.center().y() - f.center().y()), f.height()) << p.caption;
    }
}

// Dialog 144 in its three forms.
TEST(WindowParamDialog, OcrMicroHolesAndSignedX) {
    qxw31test::App();
    DemoSettings s = Defaults();
    {
        WindowParamDialog d(WindowParamDialog::Ocr, s);
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Parametrer for Ocr Window"));
        EXPECT_EQ(d.edit(404)->text(), QStringLiteral("10.50"));  // a 0 height shows 10.50
        d.list()->setCurrentIndex(8);
        // QComboBox emits activated only for a user's pick, so the test calls the handler itself.
        // Entry 8 then brings its own corner and fills all four fields.
        d.listChanged(8);
        EXPECT_EQ(d.corner(), QStringLiteral("Left - Bottom"));
        const char *want[] = {"5", "10", "46", "8"};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(d.edit(401 + i)->text(), QString::fromLatin1(want[i]));
        // The OCR form keeps a negative X and stores -3. The barcode form below turns the same
        // entry into 0.
        d.edit(401)->setText(QStringLiteral("-3"));
        d.acceptSettings();
        EXPECT_EQ(d.result(), 1);
    }
    EXPECT_EQ(s.OcrCodelineType[0], 'M');
    EXPECT_EQ(s.OcrUnit, 0);
    EXPECT_FLOAT_EQ(s.OcrWindow[0], -3.0f);
    EXPECT_FLOAT_EQ(s.OcrWindow[3], 8.0f);
    {
        WindowParamDialog d(WindowParamDialog::Barcode, s);
        // c1199 switches the OCR form to inches; in the barcode form it is disabled, so the unit
        // cannot be changed there.
        EXPECT_FALSE(d.findChild<QAbstractButton *>(QStringLiteral("c1199"))->isEnabled());
        d.edit(401)->setText(QStringLiteral("-3"));
        d.list()->setCurrentIndex(2);
        d.acceptSettings();
    }
    EXPECT_FLOAT_EQ(s.BarcodeWindow[0], 0.0f);
    EXPECT_EQ(s.BarcodeType, '4');
    // The OCR window's value shows in dialog 305's info group.
    qxw31test::ScriptedOperator op;
    // Built on the same settings, so it shows what the OCR form stored: -3 without decimals, the
    // name that belongs to 'M' and the unit for 0.
    DocHandleDialog d(s, kGreyUnit, op, QString());
    Click(d, 1037);
    EXPECT_EQ(d.text(401), QStringLiteral("-3"));
    EXPECT_EQ(d.text(1174), QStringLiteral("Micro Holes"));
    EXPECT_EQ(d.text(1207), QStringLiteral("MM"));
}

TEST(WindowParamDialog, UnitConversions) {
    qxw31test::App();
    DemoSettings s = Defaults();
    s.OcrWindow[0] = 50.8f;
    s.OcrWindow[1] = 25.4f;
    s.OcrWindow[2] = 127.f;
    s.OcrWindow[3] = 12.f;
    WindowParamDialog d(WindowParamDialog::Ocr, s);
    // The 50.8 counts as 50 whole millimetres: 50 / 25.4 is 1.97, where 50.8 would have given
    // 2.00.
    d.findChild<QAbstractButton *>(QStringLiteral("c1199"))->click();
    EXPECT_EQ(d.edit(401)->text(), QStringLiteral("1.97"));
    EXPECT_EQ(d.edit(402)->text(), QStringLiteral("0.98"));  // 25 mm: whole millimetres
    EXPECT_EQ(d.edit(404)->text(), QStringLiteral("0.00"));  // "12.00" is no whole number
    // Going back, 1.97 * 25.4 is about 50.04 and shows as 50, so the fraction of 50.8 is lost
    // after one round trip.
    d.findChild<QAbstractButton *>(QStringLiteral("c1198"))->click();
    EXPECT_EQ(d.edit(401)->text(), QStringLiteral("50"));
    d.findChild<QAbstractButton *>(QStringLiteral("c1199"))->click();
    // OK stores the number in the unit on display, 1.97 with OcrUnit 1, without converting it back
    // to millimetres.
    d.acceptSettings();
    EXPECT_EQ(s.OcrUnit, 1);
    EXPECT_FLOAT_EQ(s.OcrWindow[0], 1.97f);
}

// Dialog 318: text and hex forms, the default key, the two overlong keys.
TEST(SignatureKeyDialog, TextHexAndOverlongKeys) {
    qxw31test::App();
    DemoSettings s = Defaults();
    std::memset(s.SignKey, 0, sizeof s.SignKey);
    qxw31test::ScriptedOperator op;
    {
        SignatureKeyDialog d(s, op);
        EXPECT_STREQ(reinterpret_cast<const char *>(s.SignKey), "plumtree_garden");  // at once
        EXPECT_EQ(d.edit()->text(), QStringLiteral("plumtree_garden"));
        d.edit()->setText(QStringLiteral("AB"));
        // Each character becomes its hex value and a comma, the last one included, and the same
        // list turns back into AB.
        d.hexClicked();
        EXPECT_EQ(d.edit()->text(), QStringLiteral("41,42,"));
        d.textClicked();
        EXPECT_EQ(d.edit()->text(), QStringLiteral("AB"));
    }
    // Hex mode stores the bytes; reopening shows the same comma list.
    {
        SignatureKeyDialog d(s, op);
        d.findChild<QAbstractButton *>(QStringLiteral("c1248"))->click();
        // A byte may have a single digit, and a character that is not hex ends it, so 7z gives 07.
        d.edit()->setText(QStringLiteral("ff,a,7z,"));
        d.findChild<QComboBox *>(QStringLiteral("c1247"))->setCurrentIndex(1);
        EXPECT_TRUE(d.acceptKey());
    }
    EXPECT_EQ(s.SignKeyForm, 2);
    EXPECT_EQ(s.SignKeyBits, 256);
    const uint8_t want[4] = {0xFF, 0x0A, 0x07, 0x00};
    EXPECT_EQ(std::memcmp(s.SignKey, want, 4), 0);
    {
        SignatureKeyDialog d(s, op);
        EXPECT_TRUE(d.hexMode());
        // The list is rebuilt from the stored bytes, so the z is gone and no leading zeros are
        // added.
        EXPECT_EQ(d.edit()->text(), QStringLiteral("ff,a,7,"));
        // 65 bytes do not fit the 64-byte key: refused, nothing stored.
        QString tooLong;
        for (int i = 0; i < 65; ++i)
            tooLong += QStringLiteral("41,");
        d.edit()->setText(tooLong);
        EXPECT_FALSE(d.acceptKey());
        EXPECT_EQ(d.result(), 0);
        // 342 characters have no room in the hex form.
        d.textClicked();
        // The hex form takes three characters per byte: 341 make 1023, 342 would make 1026. The
        // refused switch leaves both the mode and the text as they were.
        d.edit()->setText(QString(342, QLatin1Char('k')));
        d.hexClicked();
        EXPECT_FALSE(d.hexMode());
        EXPECT_EQ(d.edit()->text().size(), 342);
    }
    EXPECT_EQ(std::memcmp(s.SignKey, want, 4), 0);
    EXPECT_EQ(qxw31test::Joined(op.journal),
              "box [Digital Signature] The key is too long (at most 64 bytes).\n"
              "box [Digital Signature] The key text is too long for the hex form (at most 341 characters).\n");
    // Text mode keeps at most 63 characters and the NUL.
    {
        SignatureKeyDialog d(s, op);
        d.textClicked();
        // Overlong text is cut and accepted, whereas an overlong hex list is refused.
        d.edit()->setText(QString(70, QLatin1Char('z')));
        EXPECT_TRUE(d.acceptKey());
    }
    EXPECT_EQ(s.SignKeyForm, 1);
    // strnlen stops at the end of the array, so a missing NUL would show as a larger count instead
    // of reading on.
    EXPECT_EQ(strnlen(reinterpret_cast<const char *>(s.SignKey), sizeof s.SignKey), 63u);
}

TEST(EndorsementDialog, OkCopiesCancelKeeps) {
    qxw31test::App();
    DemoSettings s = Defaults();
    std::strcpy(s.FrontPrintText, "PAID");
    {
        EndorsementDialog d(s.FrontPrintText);
        EXPECT_EQ(d.edit()->text(), QStringLiteral("PAID"));
        d.edit()->setText(QStringLiteral("VOID"));
        d.findChild<QAbstractButton *>(QStringLiteral("c2"))->click();
    }
    EXPECT_STREQ(s.FrontPrintText, "PAID");
    {
        EndorsementDialog d(s.FrontPrintText);
        // OK cuts the 250 characters to 199 on the way into the settings.
        d.edit()->setText(QString(250, QLatin1Char('e')));
        d.findChild<QAbstractButton *>(QStringLiteral("c1"))->click();
        EXPECT_EQ(d.result(), 1);
    }
    EXPECT_EQ(strnlen(s.FrontPrintText, sizeof s.FrontPrintText), 199u);
}

// Dialog 313 keeps X, Y, height, width; dialog 322 narrows to 16 bits.
TEST(CutImageDialog, FieldOrderAndUnits) {
    qxw31test::App();
    DemoSettings s = Defaults();
    const float window[4] = {10, 20, 30, 40};  // X, Y, height, width
    std::memcpy(s.CutWindow, window, sizeof window);
    {
        CutImageDialog d(s);
        // The fields run width, then height, while the array holds height before width: 403 goes
        // with index 3 and 404 with index 2. Four different numbers make a swap visible.
        EXPECT_EQ(d.edit(403)->text(), QStringLiteral("40"));  // width
        EXPECT_EQ(d.edit(404)->text(), QStringLiteral("30"));  // height
        d.edit(403)->setText(QStringLiteral("55"));
        d.edit(401)->setText(QStringLiteral("-1"));
        // Stores the values but leaves result() at 0, unlike acceptSettings, which ends with 1.
        // The X of -1 is stored as 0.
        d.acceptWindow();
        EXPECT_EQ(d.result(), 0);
    }
    EXPECT_FLOAT_EQ(s.CutWindow[0], 0.f);
    EXPECT_FLOAT_EQ(s.CutWindow[3], 55.f);
    EXPECT_FLOAT_EQ(s.CutWindow[2], 30.f);
    EXPECT_EQ(s.CutUnit, 0);
    {
        CutImageDialog d(s);
        d.findChild<QAbstractButton *>(QStringLiteral("c1221"))->click();
        d.edit(404)->setText(QStringLiteral("1.15"));
        d.acceptWindow();
    }
    EXPECT_EQ(s.CutUnit, 1);
    EXPECT_FLOAT_EQ(s.CutWindow[2], 1.15f);
    // With unit 1 stored, the reopened field keeps its two decimals, where unit 0 showed 30 as a
    // whole number.
    CutImageDialog d(s);
    EXPECT_EQ(d.edit(404)->text(), QStringLiteral("1.15"));
}

TEST(ImageValueDialog, TextsAndSixteenBits) {
    qxw31test::App();
    struct Case {
        ImageValueDialog::Kind kind;
        const char *typed;
        int16_t value;
    };
    // A null text leaves the opening value, 450 for brightness. 70000 keeps only its low 16 bits,
    // 70000 - 65536 = 4464, and text that is no number counts as 0.
    const Case cases[] = {{ImageValueDialog::Brightness, nullptr, 450},
                          {ImageValueDialog::Contrast, "-1000", -1000},
                          {ImageValueDialog::Brightness, "70000", 4464},
                          {ImageValueDialog::Contrast, "abc", 0}};
    for (const Case &c : cases) {
        ImageValueDialog d(c.kind);
        EXPECT_EQ(d.groupText(), c.kind == ImageValueDialog::Brightness
                                     ? QStringLiteral("Brightness ( Range -1000 to 1000 )")
                                     : QStringLiteral("Contrast ( Range -1000 to 1000 )"));
        if (c.typed)
            d.edit()->setText(QString::fromLatin1(c.typed));
        d.findChild<QAbstractButton *>(QStringLiteral("c1"))->click();
        EXPECT_EQ(d.result(), 1);
        EXPECT_EQ(d.value(), c.value) << (c.typed ? c.typed : "450");
    }
}

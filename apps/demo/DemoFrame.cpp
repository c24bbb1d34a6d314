/*
 * Builds the demo's menu bar from one table of rows and turns each chosen item into work on the
 * unit, on an image window or on the settings. An action carries only its command id; frameCommand
 * looks up the id's flags and decides whether the command is refused, sent to the active image
 * window, or passed to run. Commands that need the unit connect, work and disconnect within one
 * call, with results left in the shared DemoState. Document images open as child windows in a
 * fixed ring of slots, so a new window can push out an older one. The constructor must have
 * finished before menus or windows are used.
 */
#include "DemoFrame.h"

#include "DemoDocRuns.h"

#include "DemoDib.h"
#include "DemoImageWindow.h"
#include "DemoOperator.h"
#include "DemoReplies.h"
#include "DemoRuns.h"
#include "DemoToolDialogs.h"
#include "DemoUnit.h"
#include "QxPort.h"
#include "QxWin.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPrinter>
#include <QProcess>
#include <QScrollArea>

#include <cerrno>
#include <cstring>
#include <functional>

#include <sys/stat.h>

namespace qxw31 {

namespace {

// Two cases share this text: a command refused for the current unit type, and an id that run has
// no case for.
constexpr const char *kNotYet = "Feature NOT yet implemented !";
constexpr const char *kCalibrationWarning =
    "WARNING !!!\n\nYou destroy the current peripheral calibration !\n\nDo you want to continue ?";
// This name and the guide's are appended directly to programFolder, so that string has to end with
// its own separator.
constexpr const char *kInterfaceTestProgram = "AppQxApi";
constexpr const char *kGuideFile = "Qxw1.txt";
constexpr int kTopMenusGreyed = 7;  // File to Window; Help stays

}  // namespace

// A row is popup path, label, command id and flags. A slash in the path nests popups, a null label
// with id 0 is a separator, and a null popup registers a command that gets no menu item. Ids key
// both the flags and the action maps, so a repeated id would overwrite the earlier row's entries.
// The first appearance of a top-level name fixes its place in the bar, on which updatePopup and
// listWindows depend by number.
const std::vector<MenuRow> &MenuTable() {
    static const std::vector<MenuRow> rows = {
        {"&File", "&Open File...", 40006, 0},
        {"&File", "&Save File...", 40007, kToImage},
        {"&File", "&Print", 40012, kToImage},
        {"&File", nullptr, 0, 0},
        {"&File", "E&xit", 40008, 0},
        {"&View", "&Normal", 40009, kToImage},
        {"&View", "&Zoom...", 40010, kToImage},
        {"&View", "&Fit Image To Window", 40011, kToImage},
        {"&View", nullptr, 0, 0},
        {"&View", "Peripheral &Configuration\tF1", 40019, kGrey},
        {"&View", "Peripheral &Status\tF2", 40033, kGrey},
        {"&View", "&Unit Monitoring\tF3", 40047, 0},
        {"&Document Handle", "Read &One Doc.", 40002, kGrey | kCloseAll},
        {"&Document Handle", "&Manual ...\tF5", 40005, kGrey | kCloseAll},
        {"&Document Handle", "&Repeat manual\tF6", 40026, kGrey | kCloseAll},
        {"&Document Handle", "Read &Badge", 40060, 0},
        {"&Document Handle", "Read &Barcodes DL", 40125, 0},
        {"&Document Handle/Re&set Peripheral", "&Error", 40076, 0},
        {"&Document Handle/Re&set Peripheral", "&Free Path\tF4", 40035, 0},
        {"&Document Handle/Re&set Peripheral", "Free Path in Feeder\tShf+F4", 40054, 0},
        {"&Document Handle/Re&set Peripheral", "Reset &USB HW Error", 40096, 0},
        {"&Document Handle", nullptr, 0, 0},
        {"&Document Handle", "&Convert to BW", 40064, 0},
        {"&Document Handle", "R&ead Single Color", 40067, kGrey},
        {"&Document Handle", "Reload &Image", 40021, kNotOnNetPod | kGrey},
        {"&Document Handle", "&Brightness Image", 40040, 0},
        {"&Document Handle", "&Contrast Image", 40041, 0},
        {"&Document Handle", "C&ut Image", 40042, 0},
        {"&Document Handle", nullptr, 0, 0},
        {"&Document Handle", "Interface &Test", 40003, 0},
        {"&Setting/Sensors Calibration", "&Path", 40038, kNotOnNetPod | kInactive},
        {"&Setting/Sensors Calibration", "&Double Leafing", 40053, kNotOnNetPod | kInactive},
        {"&Setting", "&Peripheral Setup", 40058, kNotOnNetPod | kInactive},
        {"&Setting", "&Scanner Calibration", 40055, kNotOnNetPod | kGrey | kInactive},
        {"&Setting/Read E13B Signal/View Signal", "&500 mm/s", 40070, kNotOnNetPod},
        {"&Setting/Read E13B Signal/View Signal", "&350 mm/s", 40071, kNotOnNetPod},
        {"&Setting/Read E13B Signal/Check Speed Doc.", "&500 mm/s", 40072, kNotOnNetPod},
        {"&Setting/Read E13B Signal/Check Speed Doc.", "&350 mm/s", 40073, kNotOnNetPod},
        {"&Setting/Read E13B Signal", "Calibration &MICR", 40022, kNotOnNetPod | kCloseAll | kInactive},
        {"&Setting/Read E13B Signal", "&Save Signal on Error", 40068, 0},
        {"&Setting", "&Image Calibration", 40050, kNotOnNetPod | kInactive},
        {"&Setting", "In&k Detector Calibration", 40059, kInactive},
        {"&Setting", "Set &Serial Number", 40018, kNotOnNetPod | kInactive},
        {"&Setting", "Test &Sensor", 40066, kGrey},
        {"&Setting", "Eth Connetion Setup", 40077, 0},
        {"&Unit Type", "&USB Unit", 40102, 0},
        {"&Unit Type", "QX&Connect Box", 40087, 0},
        {"&Unit Type", "&Dvk QX sharing", 40051, 0},
        {"&Options", "&Fit Image in window", 40023, 0},
        {"&Options", "View &Image", 40027, 0},
        {"&Options", "View &Codeline", 40024, 0},
        {"&Options", "View &OCR Rectangle", 40065, 0},
        {"&Options", "Stop on &Error in Codeline", 40039, 0},
        {"&Options", "In&k Detector Diagnostic", 40094, kInactive},
        {"&Options", nullptr, 0, 0},
        {"&Options", "&Dump Periph. Memory", 40037, kNotOnNetPod},
        {"&Options", "&Sensors Value", 40020, kNotOnNetPod | kInactive},
        {"&Options/Test Quality Image", "Check Doc/Card &Speed", 40104, kNotOnNetPod},
        {"&Options/Test Quality Image", "Check Images &Background", 40048, 0},
        {"&Options/Test Quality Image", "Check Image Sampldoc--035", 40103, kToImage},
        {"&Options", "Test Seri&graphy", 40098, kNotOnNetPod},
        {"&Options", "Test &Belt", 40097, kNotOnNetPod},
        {"&Options/Read AD", "&Front", 40079, kNotOnNetPod | kInactive},
        {"&Options/Read AD", "&Rear", 40080, kNotOnNetPod | kInactive},
        {"&Options/Read Coeff. Scanner/Front", "&Gray", 40081, kNotOnNetPod | kInactive},
        {"&Options/Read Coeff. Scanner/Front", "UV &Low", 40107, kNotOnNetPod | kInactive},
        {"&Options/Read Coeff. Scanner/Front", "UV &High", 40108, kNotOnNetPod | kInactive},
        {"&Options/Read Coeff. Scanner/Front", "&Red", 40082, kToImage | kInactive},
        {"&Options/Read Coeff. Scanner/Front", "&Green", 40083, kToImage | kInactive},
        {"&Options/Read Coeff. Scanner/Front", "&Blue", 40084, kToImage | kInactive},
        {"&Options/Read Coeff. Scanner/Rear", "&Gray", 40086, kNotOnNetPod},
        // Its own id: sharing the NetPod unit type's switched the unit type.
        {"&Options/Read Coeff. Scanner/Rear", "&Red", 40085, kToImage},
        {"&Options/Read Coeff. Scanner/Rear", "&Green", 40088, kToImage},
        {"&Options/Read Coeff. Scanner/Rear", "&Blue", 40090, kToImage},
        {"&Options/Certificates", "&Write", 40045, kNotOnNetPod},
        {"&Options/Certificates", "&Read", 40046, kNotOnNetPod},
        {"&Options/Test Pinch Roller", "&Open", 40069, kInactive},
        {"&Options/Test Pinch Roller", "&Close", 40074, kInactive},
        {"&Options", "&Move Motor", 40089, kNotOnNetPod | kInactive},
        {"&Window", "&Cascade\tShift+F5", 40013, 0},
        {"&Window", "&Tile\tShift+F4", 40014, 0},
        {"&Window", "Arrange &Icons", 40015, 0},
        {"&Window", "Close &All", kCloseAllId, 0},
        {"&Help", "&Guide", 40025, 0},
        {"&Help", "&About...", 40017, 0},
        // Commands of the test menu, which the program does not load.
        {nullptr, "Doc. &Speed", 40061, kNotOnNetPod | kCloseAll},
        {nullptr, "&Read codeline", 40062, kNotOnNetPod | kCloseAll},
        {nullptr, "&EMC Test", 40078, kNotOnNetPod | kCloseAll},
        {nullptr, "&Ultrasonic Test", 40057, kNotOnNetPod | kCloseAll},
        {nullptr, "Security &Paper Test", 40091, kNotOnNetPod},
        {nullptr, "Test Device Beep and LED", 40044, kNotOnNetPod},
        {nullptr, "Check Quality Image", 40075, kNotOnNetPod},
        {nullptr, "Clear Unit Memory", 40031, kGrey},
    };
    return rows;
}

// Creation can fail without an exception: if the Images folder is neither there nor can be made,
// problem_ holds the reason and the constructor returns before the MDI area and the menus exist.
// created_ is set last, so it is true only for a complete frame.
DemoFrame::DemoFrame(DemoContext &c, QWidget *parent) : QMainWindow(parent), c_(c) {
    setObjectName(QStringLiteral("QX31FRAME"));
    setWindowTitle(QStringLiteral("MIDEL QX31 tool / test  -  Ver. %1").arg(QCoreApplication::applicationVersion()));
    const std::string images = c_.st.writeFolder() + "Images";
    struct stat st {};
    // mkdir makes one level only, so the write folder itself must already exist. The name is
    // appended without a separator, which writeFolder has to supply.
    if (::stat(images.c_str(), &st) != 0 && ::mkdir(images.c_str(), 0755) != 0) {
        problem_ = "Cannot create the folder " + images + ": " + std::strerror(errno);
        return;
    }
    mdi_ = new QMdiArea(this);
    mdi_->setObjectName(QStringLiteral("MDICLIENT"));
    mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(mdi_);
    buildMenus();
    created_ = true;
}

// The frame owns the pair of current images until it ends or until they are replaced.
DemoFrame::~DemoFrame() {
    freeImage(currentFrontDib_);
    freeImage(currentRearDib_);
}

// Takes the handle by reference and leaves it null, so a second call on the same variable does
// nothing. A non-zero reply from QXFreeImage means the kit did not release the block; the handle
// is tested again after that call because its address was handed over.
void DemoFrame::freeImage(HANDLE &image) {
    // The kit's own images go back to it; any other block is ours.
    if (image && c_.port.QXFreeImage(nullptr, &image) != 0 && image)
        GlobalFree(image);
    image = nullptr;
}

// Ownership of both handles passes to the frame. The old pair is released before the new one is
// stored, so a handle the frame already holds must not be passed in again. Null is accepted and
// leaves that side empty.
void DemoFrame::takeCurrentImages(HANDLE front, HANDLE rear) {
    freeImage(currentFrontDib_);
    freeImage(currentRearDib_);
    currentFrontDib_ = front;
    currentRearDib_ = rear;
}

// Goes through the table once, creating popups on demand and filling flags_ and actions_ along the
// way. For "&Options/Read AD" the helper first finds or makes "&Options", then adds "Read AD"
// under it and remembers it by the full path, so the "&Rear" row finds the same popup again.
void DemoFrame::buildMenus() {
    std::map<std::string, QMenu *> popups;
    // A popup's parents are made before it, so the bar keeps the table's order.
    std::function<QMenu *(const std::string &)> popup = [&](const std::string &path) -> QMenu * {
        // The reference stays valid while the recursive call below adds the parents, because
        // inserting into a std::map does not move its elements. A container that relocates its
        // entries would break the assignment after the recursion.
        QMenu *&menu = popups[path];
        if (menu)
            return menu;
        const auto slash = path.rfind('/');
        if (slash == std::string::npos) {
            menu = menuBar()->addMenu(QString::fromLatin1(path.c_str()));
            topMenus_.push_back(menu);
            // This index is the case number in updatePopup: File is 0, View 1, Unit Type 4,
            // Options 5 and Window 6. A new top-level menu placed before one of these shifts the
            // numbers there and in listWindows.
            const int position = static_cast<int>(topMenus_.size()) - 1;
            connect(menu, &QMenu::aboutToShow, this, [this, position] { updatePopup(position); });
            return menu;
        }
        QMenu *parentMenu = popup(path.substr(0, slash));
        menu = parentMenu->addMenu(QString::fromLatin1(path.substr(slash + 1).c_str()));
        return menu;
    };
    // Only the ids listed here get a working shortcut. Their label is cut at the tab because Qt
    // displays the key itself; a label outside the list keeps its tab text as a plain hint.
    static const std::map<int, QKeySequence> kKeys = {
        {40019, QKeySequence(Qt::Key_F1)}, {40033, QKeySequence(Qt::Key_F2)},
        {40047, QKeySequence(Qt::Key_F3)}, {40035, QKeySequence(Qt::Key_F4)},
        {40054, QKeySequence(Qt::SHIFT | Qt::Key_F4)}, {40005, QKeySequence(Qt::Key_F5)},
        {40026, QKeySequence(Qt::Key_F6)},
    };
    for (const MenuRow &row : MenuTable()) {
        // Flags are stored before the popup test, so commands without a menu item are still known
        // to frameCommand and obey the same rules. Separators have id 0 and leave no entry.
        if (row.id)
            flags_[row.id] = row.flags;
        if (!row.popup)
            continue;
        QMenu *menu = popup(row.popup);
        if (!row.text) {
            menu->addSeparator();
            continue;
        }
        QString text = QString::fromLatin1(row.text);
        const auto key = kKeys.find(row.id);
        if (key != kKeys.end())
            text = text.section(QLatin1Char('\t'), 0, 0);
        QAction *a = menu->addAction(text);
        a->setData(row.id);
        a->setObjectName(QStringLiteral("m%1").arg(row.id));
        if (key != kKeys.end())
            a->setShortcut(key->second);
        // The flag acts only here, on the action's enabled state; frameCommand does not look at
        // it. An id given to the set helper in updatePopup has its enabled state overwritten
        // there.
        if (row.flags & kInactive)
            a->setEnabled(false);
        actions_[row.id] = a;
        // The id is copied into the lambda because the row reference is gone by the time the
        // action fires.
        const int id = row.id;
        connect(a, &QAction::triggered, this, [this, id] { frameCommand(id); });
    }
    // Each id listed must have a row with a popup in the table: operator[] would otherwise insert
    // a null action and the call would dereference it. Qt flips a checkable action when it is
    // clicked, and updatePopup puts the mark back in line with the real state the next time the
    // popup opens.
    for (int id : {40102, 40087, 40051, 40023, 40027, 40024, 40065, 40039, 40094, 40009, 40010, 40011})
        actions_[id]->setCheckable(true);
}

QAction *DemoFrame::action(int id) const {
    const auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

// Runs just before a top-level popup opens, so marks and enabled states are computed from the
// current state rather than kept up to date by each command. Popups without a case here keep the
// state they were built with.
void DemoFrame::updatePopup(int position) {
    ImageWindow *w = activeImageWindow();
    const bool image = w != nullptr;
    auto set = [this](int id, bool enabled, bool checked) {
        if (QAction *a = action(id)) {
            a->setEnabled(enabled);
            a->setChecked(checked);
        }
    };
    switch (position) {
    case 0:
        set(40007, image, false);
        set(40012, image, false);
        break;
    // At most one of the three view items is checked. A window at zoom 100 and not fitted marks
    // Normal, one at 150 marks Zoom, and a fitted one marks only Fit Image, whatever its zoom
    // value.
    case 1:
        set(40009, image, image && !w->fit() && w->zoom() == 100);
        set(40010, image, image && !w->fit() && w->zoom() != 100);
        set(40011, image, image && w->fit());
        break;
    case 4:
        set(40102, true, c_.st.unitType == 0);
        set(40087, true, c_.st.unitType == 1);
        set(40051, true, c_.st.unitType == 2);
        break;
    // The marks mirror the option fields that run toggles. The ink diagnostic item stays disabled
    // each time and shows only its setting.
    case 5:
        set(40023, true, c_.st.fitImage);
        set(40027, true, c_.st.viewImage);
        set(40024, true, c_.st.viewCodeline);
        set(40065, true, c_.st.viewOcrRectangle);
        set(40039, true, c_.st.stopOnError);
        set(40094, false, c_.st.settings.InkDiagnostic != 0);
        break;
    case 6:
        for (int id : {40013, 40014, 40015, kCloseAllId})
            set(id, image, false);
        listWindows();
        break;
    default: break;
    }
}

// The Window popup ends with the open windows, as an MDI window menu does:
// "1 title" ... with the active one checked; choosing one brings it forward.
void DemoFrame::listWindows() {
    // Window is the seventh top-level menu, index 6.
    if (topMenus_.size() < 7)
        return;
    QMenu *menu = topMenus_[6];
    // The entries of the previous opening go first, the separator included, since it is kept in
    // the same list; otherwise each opening would add another copy. deleteLater leaves the
    // deletion to the event loop.
    for (QAction *a : windowListActions_) {
        menu->removeAction(a);
        a->deleteLater();
    }
    windowListActions_.clear();
    const std::vector<QMdiSubWindow *> windows = imageWindows();
    if (windows.empty())
        return;
    windowListActions_.push_back(menu->addSeparator());
    QMdiSubWindow *active = mdi_->activeSubWindow();
    int number = 1;
    for (QMdiSubWindow *w : windows) {
        // Only the first nine windows get a digit as mnemonic; the tenth reads "10 title" with no
        // underlined key. The number is filled in before the title, so a percent sign in a file
        // name is not taken for a placeholder.
        const QString text = number < 10 ? QStringLiteral("&%1 %2").arg(number).arg(w->windowTitle())
                                         : QStringLiteral("%1 %2").arg(number).arg(w->windowTitle());
        QAction *a = menu->addAction(text);
        a->setObjectName(QStringLiteral("window%1").arg(number));
        a->setCheckable(true);
        a->setChecked(w == active);
        // The window may be closed while its entry still exists. The QPointer then turns null and
        // the choice does nothing.
        QPointer<QMdiSubWindow> target(w);
        connect(a, &QAction::triggered, this, [this, target] {
            if (target) {
                if (target->isMinimized())
                    target->showNormal();
                mdi_->setActiveSubWindow(target);
            }
        });
        windowListActions_.push_back(a);
        ++number;
    }
}

// Greys or restores the top-level menus together, leaving Help usable. Calls are not counted: one
// enabling call undoes any number of disabling ones.
void DemoFrame::enableMenuCommands(bool enable) {
    for (int i = 0; i < kTopMenusGreyed && i < static_cast<int>(topMenus_.size()); ++i)
        topMenus_[static_cast<size_t>(i)]->menuAction()->setEnabled(enable);
    menuBar()->update();
}

// The first menu stands for the rest, since enableMenuCommands sets them alike. With no menus
// built the answer is false.
bool DemoFrame::menusEnabled() const {
    return !topMenus_.empty() && topMenus_.front()->menuAction()->isEnabled();
}

void DemoFrame::notOnNetPodBox() { c_.op.box(kNotYet, kToolCaption, MB_OK | MB_ICONINFORMATION); }

void DemoFrame::pending() { notOnNetPodBox(); }

// The order of the tests matters. A refusal for unit type 1 comes first, so a refused command
// neither closes windows nor greys menus. Image commands leave next, while the window they act on
// is still open. Read One Doc., for example, passes both tests, closes all windows, greys the
// menus, runs, and enables them again.
void DemoFrame::frameCommand(int id) {
    const auto it = flags_.find(id);
    // An id without a table row is offered to the active image window, which ignores ids it has no
    // case for.
    if (it == flags_.end()) {
        imageCommand(id);
        return;
    }
    const unsigned flags = it->second;
    if ((flags & kNotOnNetPod) && c_.st.unitType == 1) {
        notOnNetPodBox();
        return;
    }
    if (flags & kToImage) {
        imageCommand(id);
        return;
    }
    if (flags & kCloseAll)
        closeAll();
    if (flags & kGrey)
        enableMenuCommands(false);
    run(id);
    if (flags & kGrey)
        enableMenuCommands(true);
}

// RunToolCommand gets each id first, and a true reply ends the command, so a case below is reached
// only for ids it declines. Ids with no case end in the "not yet implemented" box.
void DemoFrame::run(int id) {
    if (RunToolCommand(c_, this, id))
        return;
    DemoState &st = c_.st;
    switch (id) {
    case 40006: openImageFile(); break;
    case 40008: close(); break;
    case 40019: ShowUnitConfiguration(c_, 1); break;
    case 40033: ShowPeripheralStatus(c_); break;
    case 40076: ResetUnit(c_, '0'); break;
    case 40035: ResetUnit(c_, '1'); break;
    case 40054: ResetUnit(c_, 'Q'); break;
    case 40096: ResetUnit(c_, '9'); break;
    case 40003: interfaceTest(); break;
    case 40038:
    case 40053:
    case 40055:
        if (c_.op.box(kCalibrationWarning, kToolCaption, MB_YESNO | MB_ICONINFORMATION) == IDYES)
            pending();
        break;
    case 40002:
    case 40005:
    case 40026: documentCommand(id); break;
    case 40022: diagnosticIdentify(true); break;
    case 40050: diagnosticIdentify(false); break;
    case 40018: break;  // nothing on a USB unit; NetPod units are answered above
    // unitType and connectModelCode have to change as a pair: 0 with 31, 1 with 30, 2 with 171.
    // frameCommand decides on the first, while interfaceTest passes the second to the test
    // program.
    case 40102: st.unitType = 0; st.connectModelCode = 31; break;
    case 40087: st.unitType = 1; st.connectModelCode = 30; break;
    case 40051: st.unitType = 2; st.connectModelCode = 171; break;
    case 40023: st.fitImage = !st.fitImage; break;
    case 40027: st.viewImage = !st.viewImage; break;
    case 40024: st.viewCodeline = !st.viewCodeline; break;
    case 40065: st.viewOcrRectangle = !st.viewOcrRectangle; break;
    case 40039: st.stopOnError = !st.stopOnError; break;
    case 40094: st.settings.InkDiagnostic = 0; break;
    case 40013: mdi_->cascadeSubWindows(); break;
    case 40014: mdi_->tileSubWindows(); break;
    case 40015: break;  // minimised windows line up by themselves
    case kCloseAllId: closeAll(); break;
    case 40025: c_.op.showText("Qxw1 Guide", st.programFolder + kGuideFile); break;
    case 40017:
        c_.op.about();
        MicroHoleVerificationRun(c_, *this);
        break;
    case 40021: ReloadImage(c_, *this); break;
    case 40067: ReadSingleColour(c_, *this); break;
    case kConvertToBwCommand:
    case kBrightnessCommand:
    case kContrastCommand:
    case kCutImageCommand: ImageCommand(c_, *this, id); break;
    case 40031: clearUnitMemory(); break;
    default: pending(); break;
    }
}

// Works on the window activeImageWindow returns and does nothing, without a message, when there is
// none.
void DemoFrame::imageCommand(int id) {
    ImageWindow *w = activeImageWindow();
    if (!w)
        return;
    switch (id) {
    case 40007: {
        const std::string path = c_.op.saveFileName("Save As");
        if (!path.empty()) {
            // Override cursors form a stack in Qt, so this one needs its matching restore on each
            // way out of the block.
            QApplication::setOverrideCursor(Qt::WaitCursor);
            w->save(c_.port, path, c_.st.settings.JpegQuality);
            QApplication::restoreOverrideCursor();
        }
        break;
    }
    case 40012: {
        QPrinter printer;
        if (c_.op.setUpPrinter(printer)) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            w->print(printer);
            QApplication::restoreOverrideCursor();
        }
        break;
    }
    case 40009: w->setNormal(); break;
    case 40011: w->setFit(); break;
    case 40010: {
        // The current zoom is offered as the starting value. A reply of zero or less leaves the
        // window as it is.
        const int zoom = c_.op.askNumber("Zoom Factor", "&Percentage", kMinZoom, kMaxZoom, w->zoom());
        if (zoom > 0)
            w->applyZoom(zoom);
        break;
    }
    default: break;  // the colour items and the sample check mean nothing to a window
    }
}

// When no child is active, the last one in the list is used, which is the newest because Qt lists
// subwindows in creation order by default. The result is null when there is no window or when the
// child's widget is not an ImageWindow.
ImageWindow *DemoFrame::activeImageWindow() const {
    QMdiSubWindow *sub = mdi_ ? mdi_->activeSubWindow() : nullptr;
    if (!sub && mdi_ && !mdi_->subWindowList().isEmpty())
        sub = mdi_->subWindowList().last();
    return sub ? qobject_cast<ImageWindow *>(sub->widget()) : nullptr;
}

// Returns the windows in creation order, so number 1 in the Window menu is the oldest one still
// open. Without an MDI area the list is empty.
std::vector<QMdiSubWindow *> DemoFrame::imageWindows() const {
    std::vector<QMdiSubWindow *> out;
    if (mdi_)
        for (QMdiSubWindow *w : mdi_->subWindowList())
            out.push_back(w);
    return out;
}

// subWindowList returns a copy, so closing windows does not disturb the loop. Windows made by
// createImageWindow delete themselves on close, and their QPointers in the ring then become null.
void DemoFrame::closeAll() {
    if (!mdi_)
        return;
    for (QMdiSubWindow *w : mdi_->subWindowList()) {
        w->showNormal();
        w->close();
    }
}

// The child windows go first and the close is then accepted without a question. The Exit command
// ends here too, through close().
void DemoFrame::closeEvent(QCloseEvent *event) {
    closeAll();
    event->accept();
}

// Places the window in the next slot of the ring and closes whatever that slot still shows, so at
// most kImageWindowSlots windows made here stay open. The slot order is by creation, not by use:
// the window closed is the one in the oldest slot, even if it is active.
QMdiSubWindow *DemoFrame::createImageWindow(const std::vector<std::string> &lines, const QString &title,
                                            const QImage &bitmap, HANDLE dib) {
    // A creation that a pumped message started meanwhile waits its turn.
    while (creatingWindow_)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    // Must be cleared again before any return, or the next call would wait in the loop above for
    // good.
    creatingWindow_ = true;
    QPointer<QMdiSubWindow> &slot = ring_[nextSlot_];
    if (slot) {
        slot->showNormal();
        slot->close();
        // The closed window is deleted later by the event loop, so the slot is emptied by hand
        // instead of waiting for the QPointer to notice.
        slot = nullptr;
    }
    auto *window = new ImageWindow(lines, bitmap, dib, c_.st.fitImage != 0, c_.st.viewCodeline != 0);
    QMdiSubWindow *sub = mdi_->addSubWindow(window);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setObjectName(QStringLiteral("QX31CHILD"));
    sub->setWindowTitle(title);
    sub->show();
    // The picture at its size, up to three quarters of the area: a desktop
    // user sees the cheque, not a thumbnail.
    const QSize area = mdi_->viewport()->size();
    // Measured after show(), as the difference between the outer window and its content. With an
    // area of 1200 by 800 and a frame taking 10 by 40, the room is 890 by 560; in a tiny area it
    // does not fall below 160 by 120.
    const QSize frameExtra = sub->size() - window->size();
    const QSize room(qMax(160, area.width() * 3 / 4 - frameExtra.width()),
                     qMax(120, area.height() * 3 / 4 - frameExtra.height()));
    sub->resize(window->contentSize(room) + frameExtra);
    // What the frame and the strips really took is known only now.
    const QSize picture = window->pictureSize(room);
    // Corrects the first resize by what is missing: a picture of 800 by 400 in a viewport of 790
    // by 380 makes the window grow by 10 by 20. A viewport larger than the picture shrinks it the
    // same way.
    if (!picture.isEmpty())
        sub->resize(sub->size() + picture - window->scrollArea()->viewport()->size());
    slot = sub;
    // After the last slot the index returns to 0, the slot filled longest ago.
    nextSlot_ = (nextSlot_ + 1) % kImageWindowSlots;
    creatingWindow_ = false;
    return sub;
}

// Opens one window for each image handle present, the rear side first so that the front and the
// later images open after it. The codeline lines go with every image except the rear. A null
// handle, or one that gives no bitmap, is passed over.
void DemoFrame::showDocumentResult(int32_t reply, uint16_t pass, int32_t document, int inkResult, HANDLE front,
                                   HANDLE rear, HANDLE frontUv, HANDLE merged, const char *first,
                                   const char *second, const char *third, const char *list) {
    const std::vector<std::string> lines = CodelineLines(first, second, third, list);
    const bool ink = c_.st.features.inkDetector != 0;
    auto show = [&](HANDLE dib, ResultSide side, const std::vector<std::string> &text) {
        if (!dib)
            return;
        const QImage bitmap = DibToKitBitmap(dib);
        if (bitmap.isNull())
            return;
        const std::string title = ResultTitle(pass, side, document, ink, inkResult, reply);
        createImageWindow(text, QString::fromLatin1(title.c_str()), bitmap, dib);
    };
    show(rear, ResultSide::Back, {});
    show(front, ResultSide::Front, lines);
    show(frontUv, ResultSide::FrontUv, lines);
    show(merged, ResultSide::Merged, lines);
    // A window with text alone appears only when all four handles are null and there is a line to
    // show. The handles decide this, not the number of windows opened above.
    if (!front && !rear && !frontUv && !merged && !lines.empty()) {
        const std::string title = ResultTitle(pass, ResultSide::Codeline, document, ink, inkResult, reply);
        createImageWindow(lines, QString::fromLatin1(title.c_str()), QImage());
    }
}

// For documents with just two sides: the ink result goes in as 0 and the UV and merged images as
// null, so those windows do not appear.
void DemoFrame::showDocumentSides(int32_t reply, uint16_t pass, int32_t document, HANDLE front, HANDLE rear,
                                  const char *first, const char *second, const char *third, const char *list) {
    showDocumentResult(reply, pass, document, 0, front, rear, nullptr, nullptr, first, second, third, list);
}

// The file is read twice: by Qt for the picture on screen and by the kit for a handle the image
// commands can use. If the kit cannot load it, the current front image stays and the window still
// opens with Qt's picture.
void DemoFrame::openImageFile() {
    const std::string path = c_.op.openFileName("Open a File");
    if (path.empty())
        return;
    QImage bitmap(QString::fromStdString(path));
    if (bitmap.isNull())
        return;
    // A file without a resolution is given 5906 dots per metre, which is 150 dots per inch (5906 x
    // 0.0254 = 150.01). Each axis is tested separately.
    if (bitmap.dotsPerMeterX() <= 0)
        bitmap.setDotsPerMeterX(5906);
    if (bitmap.dotsPerMeterY() <= 0)
        bitmap.setDotsPerMeterY(5906);
    HANDLE dib = nullptr;
    if (c_.port.DVKLoadDIBimage(path.c_str(), &dib) == 0 && dib) {
        freeImage(currentFrontDib_);
        currentFrontDib_ = dib;
    }
    createImageWindow({}, QString::fromStdString(path), bitmap, dib);
}

// Runs the test program as a child process and judges it by its exit alone: a normal end with code
// 0 passes. An empty failure text stands for success until the box is shown.
void DemoFrame::interfaceTest() {
    const QString program = QString::fromStdString(c_.st.programFolder + kInterfaceTestProgram);
    QProcess process;
    process.setProgram(program);
    // Each list element reaches the program as one argument, so the verb and the code in "connect
    // 31" stay together.
    process.setArguments({QStringLiteral("exec"), QStringLiteral("connect %1").arg(c_.st.connectModelCode),
                          QStringLiteral("identify"), QStringLiteral("disconnect")});
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    std::string failure;
    if (!process.waitForStarted()) {
        // A missing program is named in the message; any other start error is reported by its
        // QProcess error number.
        failure = process.error() == QProcess::FailedToStart && !QFile::exists(program)
                      ? std::string("Interface Test failed: ") + kInterfaceTestProgram + " not found."
                      : "Interface Test failed: " + std::to_string(static_cast<int>(process.error()));
    } else {
        while (!process.waitForFinished(100))
            QCoreApplication::processEvents();
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            failure = "Interface Test failed: " + std::to_string(process.exitCode());
    }
    // A test that ends without a word looks like one that never ran.
    c_.op.box(failure.empty() ? std::string("Interface Test passed.") : failure, kToolCaption,
              MB_OK | MB_ICONINFORMATION);
}

// Connects, refreshes the model code and flags, optionally writes the double-leafing and
// document-length settings to the unit, then disconnects before the box appears. An already open
// connection counts as success; any other failure is reported and ends the command.
void DemoFrame::diagnosticIdentify(bool setDoubleLeafing) {
    DemoState &st = c_.st;
    const QX_Reply open = ConnectUnit(c_, 1);
    if (open != 0 && open != QX_ALREADY_CONNECTED) {
        ShowReplyMessage(c_, open, "QX31_Open");
        return;
    }
    // Set before the identify call so that a unit that does not answer leaves 31 and not the code
    // of an earlier unit.
    st.unitModelCode = 31;
    char device[20] = {}, firmware[20] = {}, date[20] = {};
    if (c_.port.QXUnitIdentify(st.hConnect, nullptr, reinterpret_cast<LPSTR>(st.unitConfig), device, firmware, date,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr) == 0)
        st.unitModelCode = SetModelFlags(st, device, firmware, st.unitConfig);
    if (setDoubleLeafing)
        c_.port.QXConfigDoubleLeafingAndDocLength(st.hConnect, nullptr, 7,
                                                  static_cast<SHORT>(st.settings.DoubleLeafingValue),
                                                  st.settings.DocLengthMin, st.settings.DocLengthMax);
    c_.port.QXDisconnect(st.hConnect, nullptr);
    pending();
}

// Identifies the unit before asking the operator, because the dialog is given the unit's
// configuration bytes. The connection is closed at the end whether or not a run took place.
void DemoFrame::documentCommand(int id) {
    DemoState &st = c_.st;
    const QX_Reply open = ConnectUnit(c_, 0);
    if (open != 0 && open != QX_ALREADY_CONNECTED)
        ShowReplyMessage(c_, open, "QX31_Open");
    st.unitModelCode = 31;
    char device[20] = {}, firmware[20] = {}, date[20] = {};
    if (c_.port.QXUnitIdentify(st.hConnect, nullptr, reinterpret_cast<LPSTR>(st.unitConfig), device, firmware, date,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr) == 0) {
        st.unitModelCode = SetModelFlags(st, device, firmware, st.unitConfig);
        DecodeUnitConfig(st);
    }
    // Repeat (40026) skips the dialog and runs with the settings as they stand. The other two
    // commands run only if the dialog returns 1, with whatever it left in the settings.
    if (id == 40026 || c_.op.documentHandle(st.settings, st.unitConfig, st.lastCodeline) == 1)
        RunDocuments(c_, *this, id);
    c_.port.QXDisconnect(st.hConnect, nullptr);
}

// A failed connection ends the command without a message, so the closing box appears only after
// the call to the unit has been made and the connection closed.
void DemoFrame::clearUnitMemory() {
    const QX_Reply open = ConnectUnit(c_, 1);
    if (open != 0 && open != QX_ALREADY_CONNECTED)
        return;
    c_.port.MIDEL_QX31_ALT_F12();
    c_.port.QXDisconnect(c_.st.hConnect, nullptr);
    c_.op.box("Done Clear Unit Memory", kToolCaption, MB_OK);
}

}  // namespace qxw31

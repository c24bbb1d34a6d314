// The demo's frame: menu 101, its command dispatch, the MDI area with the
// ring of image windows.
#pragma once

#include "DemoResults.h"
#include "DemoState.h"

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <map>
#include <string>
#include <vector>

class QMdiArea;
class QMdiSubWindow;

namespace qxw31 {

class ImageWindow;

// What a command needs besides its action.
enum CommandFlags : unsigned {
    kGrey = 1u,        // the menu bar is greyed while it runs
    kNotOnNetPod = 2u, // with a NetPod unit only "Feature NOT yet implemented !"
    kCloseAll = 4u,    // every image window is closed first
    kInactive = 8u,    // shown disabled in the menu
    kToImage = 16u,    // handed to the active image window
};

struct MenuRow {
    const char *popup;  // "&File", "&Document Handle/Re&set Peripheral"; nullptr: in no menu
    const char *text;   // nullptr: a separator
    int id;
    unsigned flags;
};

// Menu 101, and the commands no menu carries.
const std::vector<MenuRow> &MenuTable();

constexpr size_t kImageWindowSlots = 12;
constexpr int kCloseAllId = 40016;

class DemoFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit DemoFrame(DemoContext &c, QWidget *parent = nullptr);
    ~DemoFrame() override;

    // False when the "Images" folder could not be made: the program ends.
    bool created() const { return created_; }
    // Why the frame was not made ("" when it was).
    const std::string &problem() const { return problem_; }

    void frameCommand(int id);
    void enableMenuCommands(bool enable);
    bool menusEnabled() const;

    QMdiSubWindow *createImageWindow(const std::vector<std::string> &lines, const QString &title,
                                     const QImage &bitmap, HANDLE dib = nullptr);
    void showDocumentResult(int32_t reply, uint16_t pass, int32_t document, int inkResult, HANDLE front,
                            HANDLE rear, HANDLE frontUv, HANDLE merged, const char *first, const char *second,
                            const char *third, const char *list);
    void showDocumentSides(int32_t reply, uint16_t pass, int32_t document, HANDLE front, HANDLE rear,
                           const char *first, const char *second, const char *third, const char *list);

    QMdiArea *mdiArea() const { return mdi_; }
    QAction *action(int id) const;
    ImageWindow *activeImageWindow() const;
    std::vector<QMdiSubWindow *> imageWindows() const;
    HANDLE currentFrontDib() const { return currentFrontDib_; }
    HANDLE currentRearDib() const { return currentRearDib_; }
    // The last document's images replace the ones kept (which are freed).
    void takeCurrentImages(HANDLE front, HANDLE rear);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenus();
    void updatePopup(int position);
    void listWindows();
    void run(int id);
    void imageCommand(int id);
    void closeAll();
    void pending();
    void interfaceTest();
    void openImageFile();
    void diagnosticIdentify(bool setDoubleLeafing);
    void documentCommand(int id);
    void clearUnitMemory();
    void notOnNetPodBox();

    DemoContext &c_;
    bool created_ = false;
    std::string problem_;
    QMdiArea *mdi_ = nullptr;
    std::vector<QMenu *> topMenus_;
    std::vector<QAction *> windowListActions_;
    std::map<int, QAction *> actions_;
    std::map<int, unsigned> flags_;
    std::array<QPointer<QMdiSubWindow>, kImageWindowSlots> ring_{};
    size_t nextSlot_ = 0;
    bool creatingWindow_ = false;
    HANDLE currentFrontDib_ = nullptr;
    HANDLE currentRearDib_ = nullptr;
    void freeImage(HANDLE &image);
};

}  // namespace qxw31

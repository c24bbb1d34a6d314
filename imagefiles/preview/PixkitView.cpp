// The front and rear preview windows.  Each is a platform window (the
// handle the host holds, driven by the host's message pump) mirrored by a
// Qt top-level widget that shows the image: the window procedure keeps the
// slot's state, the widget only paints it.  A timer on each platform window
// lets the host's pump serve Qt's events too.
#include "QxWin.h"

#include <QApplication>
#include <QCloseEvent>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QTransform>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#define PIXKITVIEW_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr UINT kWmSize = 0x0005;
constexpr UINT kWmPaint = 0x000F;
constexpr UINT kWmQueryNewPalette = 0x030F;
constexpr UINT kWmPaletteChanged = 0x0311;
constexpr UINT_PTR kPumpTimer = 1;
constexpr UINT kPumpPeriodMs = 15;
constexpr size_t kNameBuffer = 128;  // names of up to 127 characters

class PreviewWidget;

struct Slot {
    Slot(const char *cls, const char *text, bool isRear) : className(cls), title(text), rear(isRear) {}
    const char *className;
    const char *title;
    bool rear;
    bool shown = false;
    char name[kNameBuffer] = {};
    QImage image;  // "allocated" while not null
    HWND hwnd = nullptr;
    QPointer<PreviewWidget> widget;
    QRect client;
    QRect dest;
    double aspect = 0;
    QRect pendingGeometry;  // where the window goes, kept for WM_CREATE
};

Slot g_front{"DisplayFrontClass", "DisplayImage - Front", false};
Slot g_rear{"DisplayBackClass", "DisplayImage - Back", true};
HINSTANCE g_instance = nullptr;

// ---- the screen side -----------------------------------------------------------------

class PreviewWidget : public QWidget {
public:
    explicit PreviewWidget(Slot &slot) : slot_(slot) {
        setAttribute(Qt::WA_DeleteOnClose, false);
        setWindowTitle(QString::fromLatin1(slot.title));
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::white);  // the white stock brush
        setPalette(p);
    }

protected:
    void resizeEvent(QResizeEvent *) override {
        slot_.client = rect();
        if (slot_.hwnd && IsWindow(slot_.hwnd))
            SendMessageA(slot_.hwnd, kWmSize, 0, LPARAM(uint32_t(width()) | uint32_t(height()) << 16));
    }
    void paintEvent(QPaintEvent *e) override {
        if (slot_.hwnd && IsWindow(slot_.hwnd))
            SendMessageA(slot_.hwnd, kWmPaint, 0, 0);
        if (slot_.image.isNull())
            return;
        QPainter p(this);
        p.setClipRect(e->rect());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(slot_.dest, slot_.image);
    }
    void closeEvent(QCloseEvent *e) override {
        // The user closing the window ends the platform window as well.
        e->accept();
        if (slot_.hwnd && IsWindow(slot_.hwnd))
            DestroyWindow(slot_.hwnd);
    }

private:
    Slot &slot_;
};

// Qt aborts the process when it cannot reach the X server, so a local
// display whose socket is gone counts as no display.
bool localDisplayReachable(const char *display) {
    if (!display || display[0] != ':')
        return true;  // remote or unusual forms: left to Qt
    const int number = std::atoi(display + 1);
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    return access(socket.c_str(), F_OK) == 0;
}

// Widgets need a QApplication on this thread; a host without one gets ours,
// but only when a display can be had (Qt would abort otherwise).
bool haveGui() {
    if (QCoreApplication::instance())
        return qobject_cast<QApplication *>(QCoreApplication::instance()) &&
               QThread::currentThread() == QCoreApplication::instance()->thread();
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    const char *x = std::getenv("DISPLAY");
    const bool display = (x && *x && localDisplayReachable(x)) || std::getenv("WAYLAND_DISPLAY");
    if (!display && !(platform && *platform))
        return false;
    static int argc = 1;
    static char arg0[] = "PixkitView";
    static char *argv[] = {arg0, nullptr};
    new QApplication(argc, argv);  // lives as long as the process
    return true;
}

// ---- slot work ---------------------------------------------------------------------------

void slashes(char *name) {
    for (char *p = name; *p; ++p)
        if (*p == '\\')
            *p = '/';
}

// Names that do not fit the buffer count as missing.
void keepName(Slot &s, const char *name) {
    if (!name)
        return;
    if (std::strlen(name) >= kNameBuffer) {
        s.name[0] = '\0';
        return;
    }
    std::strcpy(s.name, name);
}

bool loadImage(Slot &s) {
    s.image = QImage();
    QImageReader reader(QString::fromLocal8Bit(s.name));
    reader.setAutoTransform(false);
    QImage img = reader.read();
    if (img.isNull())
        return false;
    if (s.rear) {
        img = img.transformed(QTransform().rotate(90));  // a quarter turn clockwise
        if (img.isNull())
            return false;
    }
    s.image = std::move(img);
    return true;
}

void computeDest(Slot &s) {
    if (s.image.isNull() || s.image.height() == 0) {
        s.dest = QRect();
        return;
    }
    s.aspect = double(s.image.width()) / double(s.image.height());
    const int cw = s.client.width(), ch = s.client.height();
    int right = int(ch * s.aspect);
    int bottom = ch;
    if (right > cw) {
        right = cw;
        bottom = int(cw / s.aspect);
    }
    s.dest = QRect(0, 0, right, bottom);
}

LRESULT slotProc(Slot &s, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_CREATE: {
        s.hwnd = hwnd;
        if (!loadImage(s)) {
            if (s.rear)
                return -1;  // no window results
            DestroyWindow(hwnd);
            return 1;
        }
        auto *w = new PreviewWidget(s);
        s.widget = w;
        w->move(s.pendingGeometry.topLeft());
        w->resize(s.pendingGeometry.size());
        s.client = w->rect();
        SetTimer(hwnd, kPumpTimer, kPumpPeriodMs, nullptr);
        SendMessageA(hwnd, kWmQueryNewPalette, 0, 0);
        return 1;
    }
    case kWmSize:
        if (s.widget)
            s.client = s.widget->rect();
        computeDest(s);
        if (s.widget)
            s.widget->update();
        SendMessageA(hwnd, kWmQueryNewPalette, 0, 0);
        return 1;
    case kWmPaint:
        return 0;  // the widget paints the destination rectangle
    case kWmQueryNewPalette:
        return 0;  // true-colour screens: no palette to realise
    case kWmPaletteChanged:
        return 0;
    case WM_TIMER:
        if (wParam == kPumpTimer) {
            QCoreApplication::processEvents();
            return 0;
        }
        break;
    case WM_DESTROY: {
        KillTimer(hwnd, kPumpTimer);
        s.image = QImage();
        if (PreviewWidget *w = s.widget) {
            s.widget = nullptr;
            w->hide();
            w->deleteLater();
        }
        UnregisterClassA(s.className, g_instance);
        s.hwnd = nullptr;
        s.shown = false;
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

LRESULT frontProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return slotProc(g_front, hwnd, msg, wParam, lParam);
}
LRESULT rearProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return slotProc(g_rear, hwnd, msg, wParam, lParam);
}

HWND openWindow(Slot &s, WNDPROC proc, HWND owner, int x, int y, int w, int h) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = g_instance;
    wc.lpszClassName = s.className;
    RegisterClassA(&wc);  // a failed registration is ignored
    s.pendingGeometry = QRect(x, y, w, h);
    HWND hwnd = CreateWindowExA(0, s.className, s.title, 0, x, y, w, h, owner, nullptr, g_instance, nullptr);
    // A window that ended itself during creation is no window.
    if (!hwnd || !IsWindow(hwnd) || !s.widget) {
        if (hwnd && IsWindow(hwnd))
            DestroyWindow(hwnd);
        UnregisterClassA(s.className, g_instance);
        return nullptr;
    }
    s.widget->show();
    s.widget->update();
    s.shown = true;
    return hwnd;
}

bool reload(Slot &s, HWND window) {
    if (!s.shown)
        return false;
    slashes(s.name);
    if (!loadImage(s))
        return false;
    SendMessageA(window, kWmSize, 0, 0);
    return true;
}

}  // namespace

PIXKITVIEW_API int PixkitViewDisplay(HWND owner, HINSTANCE instance, void *, const char *frontFile,
                                     const char *rearFile, int frontX, int frontY, int rearX, int rearY,
                                     int frontWidth, int frontHeight, int rearWidth, int rearHeight,
                                     HWND *frontWindow, HWND *rearWindow) {
    try {
        if (g_front.shown || g_rear.shown)
            return -2;
        g_instance = instance;
        keepName(g_front, frontFile);
        keepName(g_rear, rearFile);
        if (!frontFile || !*g_front.name)
            return -2;
        slashes(g_front.name);
        if (!haveGui())
            return -1;
        HWND front = openWindow(g_front, frontProc, owner, frontX, frontY, frontWidth, frontHeight);
        if (frontWindow)
            *frontWindow = front;
        if (!front)
            return -1;
        if (!rearFile || !*g_rear.name)
            return -2;  // the front window stays open
        slashes(g_rear.name);
        HWND rear = openWindow(g_rear, rearProc, owner, rearX, rearY, rearWidth, rearHeight);
        if (rearWindow)
            *rearWindow = rear;
        return rear ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

PIXKITVIEW_API int PixkitViewUpdate(void *, void *, const char *frontFile, const char *rearFile,
                                    HWND frontWindow, HWND rearWindow) {
    try {
        if (!g_front.shown && !g_rear.shown)
            return -2;
        keepName(g_front, frontFile ? frontFile : "");
        keepName(g_rear, rearFile ? rearFile : "");
        if (*g_front.name && frontWindow && !g_front.shown)
            return -2;
        if (*g_front.name && frontWindow && !reload(g_front, frontWindow))
            return -1;
        if (!*g_rear.name || !rearWindow)
            return 0;
        if (!g_rear.shown)
            return -2;
        return reload(g_rear, rearWindow) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

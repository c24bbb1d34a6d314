// The preview windows on a real X display: an Xvfb of our own when none is
// set, skipped cleanly when none can be had.  Screenshots are QWidget::grab.
#include "PixkitTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pixtest;

namespace {

// SetUpTestSuite sets this once before the first test, and SetUp reads it before each one. While
// it is false the tests skip instead of failing.
bool g_display = false;

// Starts Xvfb on a free display; it ends with this process.
bool startXvfb() {
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    // Taken before the fork so that the child has something to compare getppid() with. A parent
    // that died before prctl took effect would send no death signal, and the server would be left
    // running.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // The setting is kept across execlp, so it is Xvfb itself that gets SIGTERM when the
        // parent ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        close(fds[0]);
        // With -displayfd the server picks a free display itself and writes its number and a
        // newline to this descriptor, which stays open across execlp.
        const std::string fd = std::to_string(fds[1]);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
               static_cast<char *>(nullptr));
        // _exit, not exit: the child must not run the exit handlers it inherited, such as the one
        // in tempDir() that deletes the directory the parent still uses.
        _exit(127);
    }
    // The parent has to drop its copy of the write end. Otherwise a child that dies without
    // writing would give no end of file, and the poll below would wait out its full time.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return false;
    }
    // Each byte may take up to 10 seconds. The bytes "99\n" give the number "99" and DISPLAY
    // ":99"; a timeout or end of file before any digit leaves the number empty, which counts as
    // failure.
    pollfd p{fds[0], POLLIN, 0};
    std::string number;
    char c;
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        return false;
    // Qt reads DISPLAY when the application object is created, so this has to happen before the
    // first preview is opened.
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

// What the host does while it waits: pump its messages, which also serves
// the preview windows.
void pump(int slices = 40) {
    // Each slice sleeps 5 ms, so the default of 40 gives the windows at least 200 ms and pump(4)
    // at least 20 ms.
    for (int i = 0; i < slices; ++i) {
        QxPumpMessages();
        usleep(5000);
    }
}

// Finds a visible top-level widget by its exact title. Null means that no application object
// exists yet or that no such window is showing, and the edge case test uses null as proof that
// nothing was opened.
QWidget *window(const char *title) {
    if (!qApp)
        return nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QString::fromLatin1(title))
            return w;
    return nullptr;
}

QImage screenshot(QWidget *w, const std::string &name) {
    // The fixed RGB32 format makes pixel() comparable whatever the depth of the display.
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    img.save(QString::fromStdString(tempDir() + "/" + name), "PNG");
    return img;
}

// Each channel may be off by up to 39, which leaves room for JPEG loss and scaling while still
// telling red, blue, green and white apart.
bool near(QRgb c, int r, int g, int b) {
    return std::abs(qRed(c) - r) < 40 && std::abs(qGreen(c) - g) < 40 && std::abs(qBlue(c) - b) < 40;
}

// Left half red, right half blue; JPEG as the hosts show them.
std::string halves(const std::string &name, int width, int height) {
    HGLOBAL dib = makeDibWith(width, height, 24, 7874, [&](int x, int) -> uint32_t {
        return x < width / 2 ? 0xFF0000u : 0x0000FFu;
    });
    const std::string file = tempDir() + "/" + name;
    // EXPECT, since the ASSERT forms can only be used in functions that return void.
    EXPECT_EQ(DIB_to_JPEG(dib, 10, file.c_str()), 0);
    GlobalFree(dib);
    return file;
}

class Preview : public ::testing::Test {
protected:
    // A display name beginning with a colon is local and counts only if its socket exists: ":1.0"
    // is checked as X1, because atoi stops at the dot. A name with a host part is accepted as it
    // is. In all other cases an Xvfb is started.
    static void SetUpTestSuite() {
        const char *x = std::getenv("DISPLAY");
        const bool local = x && x[0] == ':';
        const bool usable =
            x && *x && (!local || access(("/tmp/.X11-unix/X" + std::to_string(std::atoi(x + 1))).c_str(), F_OK) == 0);
        g_display = usable || startXvfb();
    }
    void SetUp() override {
        if (!g_display)
            GTEST_SKIP() << "no X display and no Xvfb";
    }
    // The IsWindow check lets a test destroy its windows itself. The short pump lets the closing
    // finish before the next test looks for windows by title.
    void TearDown() override {
        for (HWND *w : {&front, &rear})
            if (*w && IsWindow(*w))
                DestroyWindow(*w);
        pump(4);
    }
    // Hands back the export's own result and lets it fill in front and rear, the handles that
    // TearDown closes.
    int display(const std::string &f, const std::string &r, int fw = 400, int fh = 300, int rw = 300,
                int rh = 300) {
        return JPG_Img_Display(nullptr, nullptr, nullptr, f.c_str(), r.c_str(), 10, 10, 500, 10, fw, fh, rw, rh,
                               &front, &rear);
    }
    HWND front = nullptr;
    HWND rear = nullptr;
};

TEST_F(Preview, FrontIsScaledWithItsAspectFromTheTopLeft) {
    const std::string f = halves("wide.jpg", 2000, 1000);
    const std::string r = halves("rear.jpg", 300, 100);
    ASSERT_EQ(display(f, r), 0);
    pump();
    QWidget *w = window("DisplayImage - Front");
    ASSERT_NE(w, nullptr);
    // The scale is the smaller of 400 / 2000 = 0.2 and 300 / 1000 = 0.3, so the width decides and
    // the lower 100 rows stay white.
    ASSERT_EQ(w->size(), QSize(400, 300));
    // 2000 x 1000 in 400 x 300: drawn into (0, 0, 400, 200).
    QImage shot = screenshot(w, "front-400x300.png");
    EXPECT_TRUE(near(shot.pixel(5, 5), 255, 0, 0));
    EXPECT_TRUE(near(shot.pixel(390, 190), 0, 0, 255));
    EXPECT_TRUE(near(shot.pixel(200, 205), 255, 255, 255));
    EXPECT_TRUE(near(shot.pixel(200, 295), 255, 255, 255));
    // In 1000 x 300: drawn into (0, 0, 600, 300).
    w->resize(1000, 300);
    pump();
    shot = screenshot(w, "front-1000x300.png");
    // Now the height decides: the smaller of 1000 / 2000 = 0.5 and 300 / 1000 = 0.3. The colours
    // meet at x = 300, and the white begins at x = 600.
    EXPECT_TRUE(near(shot.pixel(5, 295), 255, 0, 0));
    EXPECT_TRUE(near(shot.pixel(590, 150), 0, 0, 255));
    EXPECT_TRUE(near(shot.pixel(610, 150), 255, 255, 255));
}

TEST_F(Preview, RearIsTurnedAQuarterClockwise) {
    const std::string f = halves("f.jpg", 200, 100);
    const std::string r = halves("r.jpg", 300, 100);
    ASSERT_EQ(display(f, r), 0);
    pump();
    QWidget *w = window("DisplayImage - Back");
    ASSERT_NE(w, nullptr);
    // 300 x 100 turned is 100 x 300: in 300 x 300 it fills (0, 0, 100, 300),
    // its left (red) half on top.
    const QImage shot = screenshot(w, "rear.png");
    // A clockwise turn brings the left edge to the top. A turn the other way would put blue here,
    // so these two points settle the direction.
    EXPECT_TRUE(near(shot.pixel(50, 20), 255, 0, 0));
    EXPECT_TRUE(near(shot.pixel(50, 280), 0, 0, 255));
    EXPECT_TRUE(near(shot.pixel(200, 150), 255, 255, 255));
}

TEST_F(Preview, DisplayAndUpdateEdgeCases) {
    const std::string f = halves("e-front.jpg", 200, 100);
    const std::string r = halves("e-rear.jpg", 100, 200);
    EXPECT_EQ(JPG_Img_Update(nullptr, nullptr, f.c_str(), r.c_str(), nullptr, nullptr), -2);  // none shown
    EXPECT_EQ(display("", r), -2);
    EXPECT_EQ(display(tempDir() + "/missing.jpg", r), -1);
    // A front file that can't be read must not leave an empty window behind.
    EXPECT_EQ(window("DisplayImage - Front"), nullptr);
    // An empty rear name opens the front window and answers -2; a second
    // display then answers -2 at once.
    EXPECT_EQ(display(f, ""), -2);
    ASSERT_NE(front, nullptr);
    EXPECT_TRUE(IsWindow(front));
    EXPECT_EQ(display(f, r), -2);
    DestroyWindow(front);
    // Cleared so that the handle of the destroyed window isn't used again; the next display call
    // fills it in afresh.
    front = nullptr;
    pump(4);
    EXPECT_EQ(window("DisplayImage - Front"), nullptr);
    ASSERT_EQ(display(f, r), 0);
    EXPECT_EQ(JPG_Img_Update(nullptr, nullptr, f.c_str(), (tempDir() + "/missing.jpg").c_str(), front, rear), -1);
    EXPECT_EQ(JPG_Img_Update(nullptr, nullptr, f.c_str(), r.c_str(), front, rear), 0);
    EXPECT_EQ(JPG_Img_Display(nullptr, nullptr, nullptr, std::string(200, 'x').c_str(), r.c_str(), 0, 0, 0, 0, 10,
                              10, 10, 10, nullptr, nullptr),
              -2);
}

TEST_F(Preview, UpdateWithOnlyARearNameReloadsTheRear) {
    const std::string f = halves("u-front.jpg", 200, 100);
    const std::string r = halves("u-rear.jpg", 300, 100);
    ASSERT_EQ(display(f, r), 0);
    pump();
    HGLOBAL green = makeDibWith(300, 100, 24, 7874, [](int, int) -> uint32_t { return 0x00FF00u; });
    const std::string r2 = tempDir() + "/u-rear2.jpg";
    ASSERT_EQ(DIB_to_JPEG(green, 10, r2.c_str()), 0);
    GlobalFree(green);
    // An empty front name means that the front is left as it is. The new rear picture is all
    // green, so the point that was red before shows whether it was really loaded.
    ASSERT_EQ(JPG_Img_Update(nullptr, nullptr, "", r2.c_str(), front, rear), 0);
    pump();
    EXPECT_TRUE(near(screenshot(window("DisplayImage - Back"), "rear2.png").pixel(50, 20), 0, 255, 0));
    EXPECT_TRUE(near(screenshot(window("DisplayImage - Front"), "front-kept.png").pixel(5, 5), 255, 0, 0));
}

TEST_F(Preview, BackslashesInNamesBecomeSlashes) {
    const std::string dir = tempDir();
    // The relative name "D:/scan/front.jpg" is looked up from the working directory. halves()
    // isn't affected by the change, as it builds its names from tempDir().
    ASSERT_EQ(chdir(dir.c_str()), 0);
    mkdir("D:", 0755);
    mkdir("D:/scan", 0755);
    const std::string f = halves("bs.jpg", 200, 100);
    ASSERT_EQ(rename(f.c_str(), "D:/scan/front.jpg"), 0);
    const std::string r = halves("bs-rear.jpg", 100, 200);
    // To Linux a backslash is an ordinary character in a file name, so this can only find the
    // picture if the name is converted first.
    EXPECT_EQ(display("D:\\scan\\front.jpg", r), 0);
}

}  // namespace

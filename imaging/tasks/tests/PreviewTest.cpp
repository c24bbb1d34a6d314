// The preview exports on a real X display (CTest runs this program under
// xvfb-run): both windows open through the image-file library, and its
// "already open" answer comes back as -9.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Dib.h"
#include "QxApi.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"
#include "TasksTestSupport.h"

using namespace qx::img;

namespace {

void Pump(int slices = 40) {
    for (int i = 0; i < slices; ++i) {
        QxPumpMessages();
        usleep(5000);
    }
}

std::string Jpeg(const std::string &name, uint8_t level) {
    FreeDib dib(MakeDib(8, 300, 120, 200, level));
    const std::string file = TempPath(name);
    EXPECT_EQ(QXSaveJPEG(nullptr, dib.h, 10, file.c_str()), 0);
    return file;
}

}  // namespace

TEST(Preview, DisplayOpensBothWindowsAndUpdateShowsNewFiles) {
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    const std::string f = Jpeg("front.jpg", 40), r = Jpeg("rear.jpg", 200);
    HWND front = nullptr, rear = nullptr;
    ASSERT_EQ(QXDisplayImage(nullptr, nullptr, f.c_str(), r.c_str(), 10, 10, 400, 10, 300, 200, 200, 300, &front,
                             &rear),
              0);
    Pump();
    ASSERT_NE(front, nullptr);
    ASSERT_NE(rear, nullptr);
    EXPECT_TRUE(IsWindow(front));
    EXPECT_TRUE(IsWindow(rear));
    // Open already: the library's -2.
    HWND f2 = nullptr, r2 = nullptr;
    EXPECT_EQ(QXDisplayImage(nullptr, nullptr, f.c_str(), r.c_str(), 0, 0, 0, 0, 10, 10, 10, 10, &f2, &r2), -9);
    const std::string f3 = Jpeg("front2.jpg", 120);
    EXPECT_EQ(QXUpdateImage(nullptr, f3.c_str(), r.c_str(), front, rear), 0);
    EXPECT_EQ(QXUpdateImage(nullptr, TempPath("missing.jpg").c_str(), r.c_str(), front, rear), -1);
    DestroyWindow(front);
    DestroyWindow(rear);
    Pump();
    // No window any more: the library's -2 again.
    EXPECT_EQ(QXUpdateImage(nullptr, f3.c_str(), r.c_str(), front, rear), -9);
}

#include <gtest/gtest.h>

#include <cstdlib>

#include "Dib.h"
#include "QxApi.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"
#include "Tasks.h"
#include "TasksTestSupport.h"

using namespace qx::img;

namespace {

// The outside binarisation library's stand-in, bound from their own folder for the
// length of one test; the kit's own folder is bound again afterwards.
class OutsideLibraries : public ::testing::Test {
protected:
    void SetUp() override { BindFrom(QX_TASKS_STUB_DIR); }
    void TearDown() override { BindFrom(std::getenv("QX_BIN_DIR")); }
    // Old modules are unloaded before the folder changes, and loading comes last because it needs
    // the newly attached folder.
    static void BindFrom(const char *folder) {
        QxLibrariesUnloadAll();
        QxProcessDetach();
        QxProcessAttach(folder);
        CaricamentoLibrerie();
    }
};

}  // namespace

TEST_F(OutsideLibraries, NiblackTakesEveryGreyDepth) {
    ASSERT_NE(QxLibraryModule(QxLib::DvkImagePro), nullptr);
    for (int bits : {8, 4}) {
        FreeDib grey(MakeDib(bits, 37, 9, 200, 0xF0));
        if (bits == 8)
            Px(grey.h, 5, 4) = 40;
        HANDLE bw = nullptr;
        ASSERT_EQ(QXConvertImageToBW(nullptr, 8, grey.h, &bw, 0, 0.0f), 0) << bits;
        FreeDib out(bw);
        EXPECT_EQ(DibHeader(bw)->biBitCount, 1);
        EXPECT_EQ(DibHeader(bw)->biWidth, 37);
        EXPECT_TRUE(BitWhite(bw, 20, 4));
        if (bits == 8) {
            EXPECT_FALSE(BitWhite(bw, 5, 4));
        }
    }
}

TEST_F(OutsideLibraries, UltravioletThroughBinarisation) {
    FreeDib grey(MakeDib(8, 30, 6, 200, 200));
    FreeDib uv(MakeDib(8, 30, 6, 200, 60));
    Px(uv.h, 7, 2) = 250;
    for (int polarity : {1, 0}) {
        HANDLE bw = nullptr;
        ASSERT_EQ(QXConvertUVtoBWEx(nullptr, grey.h, uv.h, 0.0f, 0, polarity, &bw), 0);
        FreeDib out(bw);
        // The bright spot at (7, 2) is black with polarity 1 and white with polarity 0; the dull
        // ground is the opposite.
        EXPECT_EQ(BitWhite(bw, 7, 2), polarity == 0) << polarity;
        EXPECT_EQ(BitWhite(bw, 20, 2), polarity == 1) << polarity;
    }
}

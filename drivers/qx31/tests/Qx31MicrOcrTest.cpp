// Runs of CodeLine 15 and 16 on a weak magnetic signal: the MICR decoder
// alone rejects characters; with the recogniser beside it the printed
// codeline comes back whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Qx31FrontSupport.h"
#include "Qx31Loop.h"
#include "QxWin.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

namespace fs = std::filesystem;

namespace {

class Qx31MicrOcr : public Qx31Front {
protected:
    void TearDown() override {
        Qx31LoopForget();
        Qx31Front::TearDown();
        std::error_code ec;
        if (!bare_.empty())
            fs::remove_all(bare_, ec);
    }
    static void Bind(const std::string &folder) {
        QxLibrariesUnloadAll();
        QxProcessDetach();
        QxProcessAttach(folder.c_str());
        CaricamentoLibrerie();
    }
    // The kit's folder without the recogniser; the MICR decoder a copy of
    // its own, so that it looks for the recogniser in this folder.
    std::string FolderWithoutRecogniser() {
        bare_ = testing::TempDir() + "qx31_microcr_" + std::to_string(getpid());
        fs::create_directories(bare_);
        for (const auto &e : fs::directory_iterator(TestBinDir())) {
            const fs::path name = e.path().filename();
            // Its versioned names too: the loader finds a library by its soname.
            if (name.string().rfind("libDvkDecod.so", 0) == 0 || name == "font")
                continue;
            if (name == "libInkSigReadlib.so")
                fs::copy_file(e.path(), bare_ / name);
            else
                fs::create_symlink(e.path(), bare_ / name);
        }
        return bare_.string();
    }
    // One document of a run, 300 dpi and 256 greys; its codeline.
    int32_t RunOne(int16_t codeLine, std::string &codelineHW) {
        const int32_t start = QX31_AutoDocHandle(nullptr, 0, 0, codeLine, 21, 1, 0, 'X', 5, nullptr, nullptr, 0.0f,
                                                 0.0f, 0.0f, 0.0f, 10, 0, 0, 'G', 0, 0, 1, nullptr, nullptr, nullptr);
        if (start != 0)
            return start;
        HANDLE front = nullptr, back = nullptr;
        char hw[256] = {};
        int32_t nrDoc = 0;
        const int32_t rc = QX31_GetDocData(nullptr, 'W', &nrDoc, nullptr, nullptr, nullptr, nullptr, &front, &back,
                                           nullptr, nullptr, nullptr, hw, nullptr, nullptr, nullptr, nullptr, nullptr);
        for (HANDLE h : {front, back})
            if (h != nullptr)
                GlobalFree(h);
        int32_t reply = 0;
        QX31_Wait(nullptr, &reply, nullptr);
        codelineHW = hw;
        return rc;
    }
    fs::path bare_;
};

TEST_F(Qx31MicrOcr, WeakSignalIsCompletedFromTheImageOnlyWithTheRecogniser) {
    struct Case {
        int16_t codeLine;
        const char *document;
        const char *printed;
    } cases[] = {
        {15, "e13b dropout=1 codeline=\"<123456< :021000021: 87654321<\"", "<123456< :021000021: 87654321<"},
        {16, "cmc7 dropout=1 codeline=\"1234567A890123456789B0123456789C\"", "1234567A890123456789B0123456789C"},
    };
    for (bool recogniser : {false, true}) {
        Bind(recogniser ? TestBinDir() : FolderWithoutRecogniser());
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.codeLine << (recogniser ? " with" : " without") << " the recogniser");
            StartUnit(std::string("document ") + c.document + "\n");
            std::string hw;
            const int32_t rc = RunOne(c.codeLine, hw);
            if (recogniser) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(NoBlanks(hw), NoBlanks(c.printed));
            } else {
                EXPECT_NE(hw.find('!'), std::string::npos) << hw;
            }
            Qx31LoopForget();
            Qx31Front::TearDown();
        }
    }
    Bind(TestBinDir());
}

} // namespace

// Automatic runs on the simulated QX31: codelines against the simulator's
// manifest, JPEG files read back by libjpeg, the run's ends by the unit's
// faults, and a run without the magnetic decoder.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Qx31Drawer.h"
#include "Qx31FrontSupport.h"
#include "Qx31Loop.h"
#include "Qx31Raw.h"
#include "Qx31Routines.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"
#include "QxWin.h"

namespace {

struct Record {
    int32_t reply = 0;
    int32_t nrDoc = 0;
    std::string front, back, codeline;
};

class Qx31LoopSim : public Qx31Front {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qx31_loop_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        manifest_ = dir_ + "/manifest.txt";
        setenv("QX_SIMULATOR_MANIFEST", manifest_.c_str(), 1);
        Bind(TestBinDir());
    }
    void TearDown() override {
        Qx31LoopForget();
        Qx31Front::TearDown();
        unsetenv("QX_SIMULATOR_MANIFEST");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // The kit's libraries bound from a folder, as libQxApi.so would bind them.
    static void Bind(const std::string &folder) {
        QxLibrariesUnloadAll();
        QxProcessDetach();
        QxProcessAttach(folder.c_str());
        CaricamentoLibrerie();
    }
    int32_t Start(int16_t numDocument, int16_t codeLine, int16_t saveImage, int16_t fileFormat = 10) {
        return QX31_AutoDocHandle(nullptr, 0, 0, codeLine, 2, numDocument, 0, 'X', saveImage, dir_.c_str(), "Doc", 0,
                                  0, 0, 0, 0, 60, fileFormat, 'G', 0, 0, 1, nullptr, nullptr, nullptr);
    }
    Record Take() {
        Record r;
        char front[256] = {}, back[256] = {}, codeline[256] = {};
        r.reply = QX31_GetDocData(nullptr, 'W', &r.nrDoc, front, back, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, codeline, nullptr, nullptr, nullptr, nullptr, nullptr);
        r.front = front;
        r.back = back;
        r.codeline = codeline;
        return r;
    }
    std::vector<std::string> Manifest() { return ManifestCodelines(manifest_); }
    void WaitEnd() {
        int32_t reply = 0;
        QX31_Wait(nullptr, &reply, nullptr);
    }
    void ExpectOcrRun(const char *scenario, int16_t codeLine, char letter);
    std::string dir_, manifest_;
};

// A bitmap written whole is a success, not "not written".
TEST_F(Qx31LoopSim, BitmapFilesWrittenAnswerZero) {
    StartUnit("documents 1\n");
    ASSERT_EQ(Start(1, 1, 4, 11), 0);
    const Record r = Take();
    WaitEnd();
    EXPECT_EQ(r.reply, 0);
    ASSERT_FALSE(r.front.empty());
    EXPECT_TRUE(std::filesystem::exists(r.front)) << r.front;
    EXPECT_GT(std::filesystem::file_size(r.front), 1078u);
}

TEST_F(Qx31LoopSim, ThreeDocumentsWithJpegFilesAndCodelines) {
    StartUnit("documents 3\n");
    ASSERT_EQ(Start(3, 1, 4), 0);
    std::vector<Record> got;
    for (int i = 0; i < 3; ++i)
        got.push_back(Take());
    WaitEnd();
    const std::vector<std::string> printed = Manifest();
    ASSERT_EQ(printed.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].reply, 0);
        EXPECT_EQ(got[i].nrDoc, 1 + 2 * i);
        EXPECT_EQ(NoBlanks(got[i].codeline), NoBlanks(printed[i]));
        char number[8];
        std::snprintf(number, sizeof number, "%04d", i);
        // The record names the file as it was written, so the host can
        // open it.
        std::string front = dir_ + "/Doc" + number + "FF.JPG";
        std::string back = dir_ + "/Doc" + number + "BB.JPG";
        EXPECT_EQ(got[i].front, front);
        EXPECT_EQ(got[i].back, back);
        const auto f = JpegSize(front);
        const auto b = JpegSize(back);
        EXPECT_GT(f.first, 0);
        EXPECT_GT(f.second, 0);
        EXPECT_GT(b.first, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/Doc0003FF.JPG"));
}

// An OCR run reads the printed codeline from the front image with the
// recogniser beside the kit: the font letter, then the codeline.
void Qx31LoopSim::ExpectOcrRun(const char *scenario, int16_t codeLine, char letter) {
    StartUnit(scenario);
    // The codeline band from the right margin over the whole width, 10.5 mm high.
    ASSERT_EQ(QX31_AutoDocHandle(nullptr, 0, 0, codeLine, 2, 2, 0, 'X', 4, dir_.c_str(), "Doc", -1.0f, 0.0f, -1.0f,
                                 10.5f, 10, 60, 10, 'G', 0, 0, 1, nullptr, nullptr, nullptr),
              0);
    std::vector<std::string> sw;
    for (int i = 0; i < 2; ++i) {
        char codelineSW[256] = {};
        int32_t nrDoc = 0;
        EXPECT_EQ(QX31_GetDocData(nullptr, 'W', &nrDoc, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, codelineSW, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        sw.push_back(codelineSW);
    }
    WaitEnd();
    const std::vector<std::string> printed = Manifest();
    ASSERT_EQ(printed.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(NoBlanks(sw[i]), std::string(1, letter) + NoBlanks(printed[i]));
}

TEST_F(Qx31LoopSim, OcrRunOfE13BPutsTheLetterAndTheCodelineIntoCodelineSW) {
    ExpectOcrRun("documents 2 e13b\n", 69, 'E');
}

TEST_F(Qx31LoopSim, OcrRunOfCmc7PutsTheLetterAndTheCodelineIntoCodelineSW) {
    ExpectOcrRun("documents 2 cmc7\n", 72, 'H');
}

TEST_F(Qx31LoopSim, FeederThatEmptiesEndsWithItsReplyInALastRecord) {
    StartUnit("documents 2\n");
    ASSERT_EQ(Start(0, 0, 5), 0);
    EXPECT_EQ(Take().reply, 0);
    EXPECT_EQ(Take().reply, 0);
    Record last = Take();
    EXPECT_EQ(last.reply, 1);
    EXPECT_EQ(last.nrDoc, 0);
    WaitEnd();
}

// A unit that is not ready yet before a document is asked again; the run
// goes on with it.
TEST_F(Qx31LoopSim, UnitNotReadyBeforeADocumentIsAskedAgain) {
    StartUnit("documents 1\ndocument not-ready=3\ndocuments 1\n");
    ASSERT_EQ(Start(3, 0, 5), 0);
    for (int i = 0; i < 3; ++i) {
        Record r = Take();
        EXPECT_EQ(r.reply, 0) << i;
        EXPECT_EQ(r.nrDoc, 1 + 2 * i);
    }
    WaitEnd();
    EXPECT_EQ(Manifest().size(), 3u);
}

TEST_F(Qx31LoopSim, DoubleFeedGivesSevenAndTheRunGoesOn) {
    StartUnit("documents 1\ndocument double-feed\ndocuments 1\n");
    ASSERT_EQ(Start(3, 1, 5), 0);
    EXPECT_EQ(Take().reply, 0);
    EXPECT_EQ(Take().reply, 7);
    Record third = Take();
    EXPECT_EQ(third.reply, 0);
    EXPECT_EQ(third.nrDoc, 5);
    WaitEnd();
}

TEST_F(Qx31LoopSim, JamEndsTheRunWithItsReplyAndNoRecordLost) {
    StartUnit("documents 2\ndocument jam\ndocuments 2\n");
    ASSERT_EQ(Start(0, 0, 5), 0);
    WaitEnd();
    EXPECT_EQ(Qx31DocRing().Waiting(), 3);
    EXPECT_EQ(Take().reply, 0);
    EXPECT_EQ(Take().reply, 0);
    Record jam = Take();
    EXPECT_LT(jam.reply, 0);
    EXPECT_EQ(Take().reply, kQx31NoDocumentWaiting);
}

TEST_F(Qx31LoopSim, WithoutInkSigReadTheFirstDocumentAnswersMinus17) {
    // A folder with the image library and no magnetic decoder.
    const std::string lonely = dir_ + "/lib";
    std::filesystem::create_directory(lonely);
    std::filesystem::create_symlink(TestBinDir() + "/libPixkit.so", lonely + "/libPixkit.so");
    Bind(lonely);
    StartUnit("documents 3\n");
    ASSERT_EQ(Start(3, 1, 5), 0);
    EXPECT_EQ(Take().reply, kQx31LibraryMissing);
    WaitEnd();
    EXPECT_EQ(Take().reply, kQx31NoDocumentWaiting);
    Bind(TestBinDir());
}

// A unit answering noise after the fifth document's command: its length
// is never allocated or read; that document fails at once with the reply
// of an answer the driver does not know, after the four good ones.
TEST_F(Qx31LoopSim, GarbageAnswerFailsItsDocumentAtOnceWithoutAllocatingItsLength) {
    StartUnit("seed 7\ndocuments 4\ndocument garbage\ndocuments 5\n");
    ASSERT_EQ(Start(0, 1, 5), 0);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        Record r = Take();
        EXPECT_EQ(r.reply, 0);
        EXPECT_EQ(r.nrDoc, 1 + 2 * i);
    }
    Record bad = Take();
    EXPECT_EQ(bad.reply, kQx31UnitAnswerUnknown);
    EXPECT_EQ(bad.nrDoc, 0);
    WaitEnd();
    EXPECT_EQ(Qx31Run().worker.stop.load(), 0); // ended by itself, not by the host's wait
    EXPECT_LE(Qx31Raw().size, Qx31MaxStreamLength(2));
    EXPECT_EQ(Take().reply, kQx31NoDocumentWaiting);
}

TEST_F(Qx31LoopSim, GarbageAnswerFailsASingleDocumentTheSameWay) {
    StartUnit("seed 7\ndocument garbage\ndocuments 1\n");
    EXPECT_EQ(QX31_DocHandle(nullptr, 0, 0, 0, 'X', 2, 0, 1, 'G', 0, 0, nullptr, 0), kQx31UnitAnswerUnknown);
    EXPECT_LE(Qx31Raw().size, Qx31MaxStreamLength(2));
    // The unit still serves the next document.
    EXPECT_EQ(QX31_DocHandle(nullptr, 0, 0, 0, 'X', 2, 0, 1, 'G', 0, 0, nullptr, 0), 0);
}

// ---- the host's wait across the run's edges -----------------------------------------------------

// A host thread that waits from the run's start on is woken by each
// document filed and gets every one once, in order.
TEST_F(Qx31LoopSim, HostWaitingFromTheStartGetsEveryDocumentOnce) {
    StartUnit("documents 3\n");
    ASSERT_EQ(Start(3, 0, 5), 0);
    std::vector<Record> got;
    std::thread host([&] {
        for (int i = 0; i < 3; ++i)
            got.push_back(Take());
    });
    host.join();
    WaitEnd();
    ASSERT_EQ(got.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].reply, 0);
        EXPECT_EQ(got[i].nrDoc, 1 + 2 * i);
    }
}

// A run on an empty feeder waits up to 6 s for a document; its stop, or
// the stop at unload, in the middle of the host's wait ends the run and
// with it the wait: the run's last record (the document wait's 1), or
// none.
void StopInTheHostsWait(Qx31LoopSim &test, const std::string &dir, void (*stop)()) {
    ASSERT_EQ(QX31_AutoDocHandle(nullptr, 0, 0, 0, 2, 0, 0, 'X', 5, dir.c_str(), "Doc", 0, 0, 0, 0, 0, 60, 10, 'W', 0,
                                 0, 1, nullptr, nullptr, nullptr),
              0);
    int32_t reply = -1000;
    std::thread host([&] {
        int32_t nrDoc = 0;
        reply = QX31_GetDocData(nullptr, 'W', &nrDoc, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop();
    host.join();
    EXPECT_TRUE(reply == 1 || reply == kQx31NoDocumentWaiting) << reply;
    (void)test;
}

TEST_F(Qx31LoopSim, StopInTheMiddleOfTheHostsWaitEndsIt) {
    StartUnit("documents 0\n");
    StopInTheHostsWait(*this, dir_, [] { QX31_StopAutoDocHandle(nullptr); });
    WaitEnd();
}

TEST_F(Qx31LoopSim, UnloadInTheMiddleOfTheHostsWaitEndsIt) {
    StartUnit("documents 0\n");
    StopInTheHostsWait(*this, dir_, Qx31StopRun);
}

// ---- pieces in the front end's slots --------------------------------------------------------

TEST(Qx31Parts, EachPieceKeepsTheOtherPiecesMembersWhicheverInstallsFirst) {
    Qx31SetParts(nullptr);
    const Qx31PartsOps defaults = Qx31Parts();
    for (const bool rawFirst : {true, false}) {
        SCOPED_TRACE(rawFirst ? "raw data first" : "runs first");
        Qx31SetParts(nullptr);
        if (rawFirst) {
            Qx31InstallRawParts();
            Qx31InstallLoopParts();
        } else {
            Qx31InstallLoopParts();
            Qx31InstallRawParts();
        }
        const Qx31PartsOps &now = Qx31Parts();
        EXPECT_NE(now.readImage, defaults.readImage);
        EXPECT_NE(now.createInternalBuffer, defaults.createInternalBuffer);
        EXPECT_NE(now.rawToDib, defaults.rawToDib);
        EXPECT_EQ(now.scannerTable, &Qx31ScannerTable);
        EXPECT_EQ(now.drawerStatus, &TL_DrawerStatus);
        EXPECT_EQ(now.getDocData, &Qx31LoopGetDocData);
        EXPECT_EQ(now.wait, &Qx31LoopWait);
        EXPECT_NE(now.autoDocHandle, nullptr);
        // A slot neither piece fills keeps the front end's own.
        EXPECT_EQ(now.convertMocrReply, defaults.convertMocrReply);
    }
    // A null table puts the defaults back everywhere.
    Qx31SetParts(nullptr);
    EXPECT_EQ(std::memcmp(&Qx31Parts(), &defaults, sizeof defaults), 0);
    Qx31InstallRawParts();
    Qx31InstallLoopParts();
}

} // namespace

// The program offscreen on the kit's own libQxApi.so and a simulated QX31:
// the firmware check, the connect, the download, a download cut by an
// unplug and the one after it.
#include <gtest/gtest.h>

#include <QApplication>
#include <dlfcn.h>
#include <functional>
#include <unistd.h>

#include "FwBuild.h"
#include "FwDialogs.h"
#include "FwRecords.h"
#include "FwTestSupport.h"
#include "QxApi.h"

using namespace fwdwl;

namespace {

int g_argc = 1;
char g_name[] = "qxfwdwl_kit_tests";
char *g_argv[] = {g_name, nullptr};

std::string BinDir() {
    const char *d = std::getenv("QX_BIN_DIR");
    return d ? d : "";
}

// Passes boxes and lines on, and lets a test act on a given progress line.
class KitSink : public fwtest::RecordingSink {
public:
    std::function<void(size_t)> onLine;
    void log(const std::string &text) override {
        RecordingSink::log(text);
        if (onLine) onLine(lines.size());
    }
};

class FwKit : public ::testing::Test {
protected:
    void SetUp() override {
        static QApplication app(g_argc, g_argv);
        ASSERT_FALSE(BinDir().empty());
        // Held for the whole run: the kit's library keeps allocations of its
        // start for the process's life, which an unload would orphan.
        static void *keep = dlopen((BinDir() + "/libQxApi.so").c_str(), RTLD_NOW);
        ASSERT_NE(keep, nullptr);
        // The program's folder: its "USB" sub-folder is the kit's folder.
        ASSERT_EQ(symlink(BinDir().c_str(), s.path("USB").c_str()), 0);
        // The unit's loader is listed with the groups its files may load.
        s.write("FIRMWARE_DB.txt", "[QX31]\r\n3.50 = A,B\r\n1.00-BT = A,B\r\nB.01 = C,B\r\n]\r\n");
        // A firmware file as the builder writes it.
        auto cpu = s.writeLines("fw.mot", {"S00600004844521B", "S2180C00100102030405060708090A0B0C0D0E0F1011121314F9",
                                           "S804000000FB"});
        file = s.path("QX31_B_01_x.dwl");
        ASSERT_EQ(CreateDwlFile(kDwlCpu, cpu, "", file, sink), 1);
        dialog = std::make_unique<FwMainDialog>(s.dir() + "/");
        dialog->setTestSink(&sink);
        ASSERT_TRUE(dialog->model().qxApiBound());
        dialog->familyRadio(1019)->click();
        dialog->downloadHook = [this](DownloadDialog &d) {
            d.file->setText(QString::fromStdString(file));
            d.confirm();
            return d.result() == QDialog::Accepted;
        };
    }
    void TearDown() override { dialog.reset(); }

    fwtest::Scratch s;
    KitSink sink;
    std::string file;
    std::unique_ptr<FwMainDialog> dialog;
};

} // namespace

TEST_F(FwKit, CheckConnectDownloadOk) {
    dialog->executeButton->click();
    for (const auto &b : sink.boxes) EXPECT_EQ(b.text, "Download OK !") << b.caption;
    EXPECT_TRUE(sink.saw("Download OK !"));
    // One progress line per record of the file.
    std::vector<std::string> words;
    ASSERT_TRUE(ReadTokens(file, &words));
    EXPECT_EQ(sink.lines.size(), words.size());
    EXPECT_EQ(sink.lines.back(), ":00000001FF");
}

TEST_F(FwKit, ABadChecksumIsRefusedBeforeAnyCall) {
    file = s.writeLines("QX31_B_01_y.dwl", {"WD00", ":020000040003F8", ":00000001FF"});
    dialog->executeButton->click();
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].caption, "ERROR");
    EXPECT_TRUE(sink.lines.empty());
}

// The kit's own entries, to put a document through the unit.
struct KitApi {
    using Connect = QX_Reply (*)(HWND, HINSTANCE, SHORT, SHORT *);
    using DocHandle = QX_Reply (*)(SHORT, HWND, SHORT, SHORT, SHORT, CHAR, SHORT, SHORT, SHORT, SHORT, SHORT,
                                   int32_t *, SHORT, void *);
    using Disconnect = QX_Reply (*)(SHORT, HWND);
    KitApi() {
        void *h = dlopen((BinDir() + "/libQxApi.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        connect = reinterpret_cast<Connect>(dlsym(h, "QXConnect"));
        docHandle = reinterpret_cast<DocHandle>(dlsym(h, "QXDocHandle"));
        disconnect = reinterpret_cast<Disconnect>(dlsym(h, "QXDisconnect"));
        dlclose(h);
    }
    // The reply of one document fed: codeline, both sides at 200 dpi 256 greys.
    QX_Reply feedOne() {
        SHORT h = -1;
        QX_Reply r = connect(nullptr, nullptr, 31, &h);
        if (r != 0) return r;
        r = docHandle(h, nullptr, 0, 0, 1, 'X', 4, 0, 1, 'G', 0, nullptr, 0, nullptr);
        disconnect(h, nullptr);
        return r;
    }
    Connect connect;
    DocHandle docHandle;
    Disconnect disconnect;
};

TEST_F(FwKit, AnUnplugMidDownloadShowsTheReplyAndTheNextDownloadRestores) {
    // The simulator is loaded by the connect; the unit leaves the bus
    // after the third record.
    void *sim = nullptr;
    sink.onLine = [&](size_t n) {
        if (n != 3) return;
        sim = dlopen((BinDir() + "/libQxSim.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(sim, nullptr);
        reinterpret_cast<int (*)(int)>(dlsym(sim, "QxSimUnplug"))(0);
    };
    dialog->executeButton->click();
    ASSERT_FALSE(sink.boxes.empty());
    EXPECT_EQ(sink.boxes.back().caption, "MIDEL Download Tool");
    // The unit is off the bus: the driver's reply for a unit not found.
    EXPECT_EQ(sink.boxes.back().text, ReplyCodeText(-3, "DVK_Download"));
    sink.onLine = nullptr;
    ASSERT_NE(sim, nullptr);
    reinterpret_cast<int (*)(int)>(dlsym(sim, "QxSimReplug"))(0);
    // Back on the bus in its loader: it identifies, documents are refused.
    KitApi kit;
    ASSERT_TRUE(kit.connect && kit.docHandle && kit.disconnect);
    sink.boxes.clear();
    dialog->infoButton->click();
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_NE(sink.boxes[0].text.find("ProductVersion: QX31"), std::string::npos) << sink.boxes[0].text;
    EXPECT_NE(sink.boxes[0].text.find("Fw_Version: 1.00-BT "), std::string::npos) << sink.boxes[0].text;
    auto feederCount = reinterpret_cast<int (*)(int)>(dlsym(sim, "QxSimFeederCount"));
    ASSERT_EQ(feederCount(0), 1);
    const QX_Reply refused = kit.feedOne();
    EXPECT_NE(refused, 0);
    EXPECT_NE(refused, -44);
    EXPECT_NE(refused, -40);
    EXPECT_EQ(feederCount(0), 1);
    // A whole download gives the unit its firmware back.
    sink.boxes.clear();
    sink.lines.clear();
    dialog->executeButton->click();
    EXPECT_TRUE(sink.saw("Download OK !"));
    EXPECT_EQ(sink.lines.back(), ":00000001FF");
    sink.boxes.clear();
    dialog->infoButton->click();
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_NE(sink.boxes[0].text.find("Fw_Version: 3.50 "), std::string::npos) << sink.boxes[0].text;
    EXPECT_EQ(kit.feedOne(), 0);
    EXPECT_EQ(feederCount(0), 0);
    dlclose(sim);
}

// The download paths through a recording libQxApi.so: which calls go out,
// in which order, with which arguments, and what the operator is shown.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FwDispatch.h"
#include "FwSettings.h"
#include "FwTestSupport.h"

using namespace fwdwl;

namespace {

// A second handle on the recording library that the binding under test has loaded. The loader
// keeps one copy per process, so replies and texts set here steer the calls made through the
// binding, and the log read here is the log of those calls. If the library cannot be opened, h and
// the function pointers stay null; SetUp checks h before a test uses them.
struct Fake {
    void *h = nullptr;
    void (*reset)() = nullptr;
    void (*reply)(const char *, int) = nullptr;
    void (*text)(const char *, const char *) = nullptr;
    const char *(*log)() = nullptr;
    explicit Fake(const std::string &lib) {
        h = dlopen(lib.c_str(), RTLD_NOW);
        if (!h) return;
        reset = reinterpret_cast<void (*)()>(dlsym(h, "FakeQxApiReset"));
        reply = reinterpret_cast<void (*)(const char *, int)>(dlsym(h, "FakeQxApiReply"));
        text = reinterpret_cast<void (*)(const char *, const char *)>(dlsym(h, "FakeQxApiText"));
        log = reinterpret_cast<const char *(*)()>(dlsym(h, "FakeQxApiLog"));
        // The library's state can outlive a test, so each fixture starts with an empty log and
        // default replies.
        reset();
    }
    ~Fake() {
        // This gives back one reference; the library stays loaded while the binding holds its own.
        if (h) dlclose(h);
    }
};

const std::string kFakeDir = FWFAKE_DIR "/";

class FwDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(api.load(kFakeDir));
        // The members are built before SetUp runs, so the library has already been opened and
        // reset here.
        ASSERT_NE(fake.h, nullptr);
        job.programDir = s.dir() + "/";
        // The QX170 name does not fit the default family 10, which connects as model 31. It passes
        // because the comparison with the unit's model belongs to the firmware check, switched off
        // below.
        job.file = s.writeLines("QX170_4_07_B.dwl", {"WD00", ":020000040003F7", ":00000001FF"});
        job.family = 10;
        job.connection = kUsb;
        job.checkFirmware = false;
    }
    std::string Calls() { return fake.log(); }

    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    QxApiBinding api;
    Fake fake{kFakeDir + "libQxApi.so"};
    DownloadJob job;
};

} // namespace

TEST_F(FwDispatch, BindingPrefersACompleteLibraryInTheUsbFolder) {
    // fwfake/USB holds a library without QXUnitIdentify: the folder's own wins.
    EXPECT_EQ(api.path, kFakeDir + "libQxApi.so");
    // This folder has a complete library in its USB sub-folder, and there the sub-folder wins.
    QxApiBinding usb;
    ASSERT_TRUE(usb.load(FWFAKE_USB_DIR "/"));
    EXPECT_EQ(usb.path, std::string(FWFAKE_USB_DIR "/USB/libQxApi.so"));
    QxApiBinding none;
    // Without this option the loader could find a kit installed on the machine, and the expected
    // failure would depend on where the test runs.
    EXPECT_FALSE(none.load(s.dir() + "/", QxApiBinding::LoaderSearch::No));
    EXPECT_FALSE(none.bound());
}

// An installed copy: the tool in P/bin, the kit in P/lib (or the multiarch
// folder the install chose).
TEST_F(FwDispatch, AnInstalledToolFindsTheKitInTheLibraryFolder) {
    const std::string prefix = s.path("prefix");
    ASSERT_EQ(mkdir(prefix.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((prefix + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((prefix + "/lib").c_str(), 0755), 0);
    ASSERT_EQ(symlink((kFakeDir + "libQxApi.so").c_str(), (prefix + "/lib/libQxApi.so").c_str()), 0);
    QxApiBinding installed;
    // Only P/bin/ is handed over; the lib folder beside it is worked out from that path.
    ASSERT_TRUE(installed.load(prefix + "/bin/", QxApiBinding::LoaderSearch::No));
    EXPECT_EQ(installed.path, prefix + "/lib/libQxApi.so");
    // The list ends with the place that worked, so it also proves that the two folders of the tool
    // itself were tried first.
    EXPECT_EQ(installed.tried,
              (std::vector<std::string>{prefix + "/bin/USB/libQxApi.so", prefix + "/bin/libQxApi.so",
                                        prefix + "/lib/libQxApi.so"}));
}

TEST_F(FwDispatch, PlacesTriedAreListedInOrderAndNamedOnFailure) {
    const std::vector<std::string> places = QxApiBinding::Places("/opt/qx/bin/");
    // Three fixed folders and the soname make at least four. Install folders of their own may
    // stand between them.
    ASSERT_GE(places.size(), 4u);
    EXPECT_EQ(places[0], "/opt/qx/bin/USB/libQxApi.so");
    EXPECT_EQ(places[1], "/opt/qx/bin/libQxApi.so");
    EXPECT_EQ(places[2], "/opt/qx/lib/libQxApi.so");
    // The install's own library folder, when it is not lib/ itself.
    for (size_t i = 3; i + 1 < places.size(); ++i) EXPECT_EQ(places[i].rfind("/opt/qx/lib/", 0), 0u) << places[i];
    // Last, the soname alone: the loader's own search (ld.so.cache, run path).
    EXPECT_EQ(places.back(), "libQxApi.so.1");
    // Switching the loader's search off removes just the soname, hence one place fewer.
    EXPECT_EQ(QxApiBinding::Places("/opt/qx/bin/", QxApiBinding::LoaderSearch::No).size(), places.size() - 1);

    QxApiBinding none;
    EXPECT_FALSE(none.load(s.dir() + "/", QxApiBinding::LoaderSearch::No));
    const std::string text = none.failureText();
    for (const std::string &place : none.tried) EXPECT_NE(text.find(place), std::string::npos) << text;
    EXPECT_NE(text.find(s.dir() + "/USB/libQxApi.so"), std::string::npos) << text;
}

TEST_F(FwDispatch, Qx31DownloadGoesOutAndReportsOk) {
    EXPECT_EQ(ExecuteDownload(job, api, sink), 0);
    // The whole log is compared, so an extra call or a changed order fails too. Family 10 connects
    // as model 31, and the same 3 is passed to every call after the connect.
    EXPECT_EQ(Calls(), "QXConnectDownload(31)\nQXUnitIdentify(3)\nQXDownloadFirmware(3," + job.file +
                           ")\nQXDisconnect(3)\n");
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].caption, "QxFwDwl utility");
    EXPECT_EQ(sink.boxes[0].text, "Download OK !");
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"record 1", "record 2", "record 3"}));
}

TEST_F(FwDispatch, AlreadyConnectedCountsAsConnected) {
    // A positive reply such as 5 lets the run go on, while a negative one, as in the failed
    // connect test, ends it.
    fake.reply("QXConnectDownload", 5);
    EXPECT_EQ(ExecuteDownload(job, api, sink), 0);
    EXPECT_TRUE(sink.saw("Download OK !"));
}

TEST_F(FwDispatch, ABadChecksumIsRefusedBeforeAnyCall) {
    // With F8 the bytes add up to 101 hex instead of 100. The file is checked before the connect,
    // so a damaged file leaves the unit untouched.
    job.file = s.writeLines("bad.dwl", {"WD00", ":020000040003F8", ":00000001FF"});
    EXPECT_EQ(ExecuteDownload(job, api, sink), -1);
    EXPECT_EQ(Calls(), "");
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].caption, "ERROR");
}

TEST_F(FwDispatch, NetworkUnitsGetTheirAddressFirst) {
    job.family = 17;
    job.connection = kEthernet;
    job.address = "10.0.0.9";
    EXPECT_EQ(ExecuteDownload(job, api, sink), 0);
    // Only the first log line is compared: the address must be set before the connect that uses
    // it.
    EXPECT_EQ(Calls().substr(0, Calls().find('\n')), "QXSetIPAddress(169,10.0.0.9,4000)");
}

TEST_F(FwDispatch, SerialQx120IsConfiguredBeforeTheConnectAndChecked) {
    job.family = 2;
    job.connection = kRs232;
    job.portIndex = 2;
    EXPECT_EQ(ExecuteDownload(job, api, sink), 0);
    // Port index 2 goes out as port 3. The +1 keeps the line break, so the expected text ends in
    // one.
    EXPECT_EQ(Calls().substr(0, Calls().find('\n') + 1), "QXRS232Configuration(121,0,3,115200,0,8,0)\n");
    // The reset empties the log as well, so the next comparison sees the second run alone.
    fake.reset();
    fake.reply("QXRS232Configuration", -17);
    EXPECT_EQ(ExecuteDownload(job, api, sink), -17);
    // The failed setup is the only call: there is no connect after it, and nothing to disconnect.
    EXPECT_EQ(Calls(), "QXRS232Configuration(121,0,3,115200,0,8,0)\n");
    // A code without a text of its own is shown with its number.
    EXPECT_TRUE(sink.saw("UNKNOWN REPLY CODE NUMBER -17"));
}

TEST_F(FwDispatch, FailedConnectShowsTheReplyAndDoesNotDisconnect) {
    fake.reply("QXConnectDownload", -3);
    EXPECT_EQ(ExecuteDownload(job, api, sink), -3);
    // No disconnect follows, because no connection was made.
    EXPECT_EQ(Calls(), "QXConnectDownload(31)\n");
    EXPECT_TRUE(sink.saw(ReplyCodeText(-3, "DVK_Open")));
}

TEST_F(FwDispatch, Qx900IdentifyFailureStopsAndNameRulesHold) {
    job.family = 5;
    // An end record alone is enough to pass the file check, so these runs depend only on the
    // unit's answers and the file name.
    job.file = s.writeLines("QX9VMT_1.10.dwl", {"WD00", ":00000001FF"});
    fake.reply("QXUnitIdentify", -12);
    EXPECT_EQ(ExecuteDownload(job, api, sink), -12);
    // A failed identify ends the run for this family before the download, but the open connection
    // is still closed.
    EXPECT_EQ(Calls(), "QXConnectDownload(901)\nQXUnitIdentify(3)\nQXDisconnect(3)\n");
    EXPECT_TRUE(sink.saw(ReplyCodeText(-12, "DVK_Identify")));

    fake.reset();
    // The unit reports 2.05. The file for 1.10 is refused after the identify, and the one for 2.10
    // further down goes through. This rule holds although checkFirmware is off.
    fake.text("product", "QX9VMT 2.05");
    sink.boxes.clear();
    EXPECT_EQ(ExecuteDownload(job, api, sink), -1);
    EXPECT_TRUE(sink.saw("Download File Name Error"));
    EXPECT_EQ(Calls(), "QXConnectDownload(901)\nQXUnitIdentify(3)\nQXDisconnect(3)\n");

    fake.reset();
    fake.text("product", "QX9VMT 2.05");
    job.file = s.writeLines("QX9VMT_2.10.dwl", {"WD00", ":00000001FF"});
    EXPECT_EQ(ExecuteDownload(job, api, sink), 0);
}

TEST_F(FwDispatch, FirmwareListDecidesBeforeTheDownload) {
    job.checkFirmware = true;
    job.family = 13;
    // The list is searched with the first word of the product text, QX170, as the section and with
    // the firmware text without its trailing blank, 4.07, as the key. No list exists yet, so the
    // first run fails on the file itself.
    fake.text("product", "QX170 rev");
    fake.text("firmware", "4.07 ");
    EXPECT_EQ(ExecuteDownload(job, api, sink), -1);
    EXPECT_TRUE(sink.saw("Firmware DB Not present\n\n" + job.programDir +
                         "FIRMWARE_DB.txt cannot be read: No such file or directory"));
    EXPECT_EQ(Calls(), "QXConnectDownload(170)\nQXUnitIdentify(3)\nQXDisconnect(3)\n");

    // The list is there but lacks the key, or the model's section: the
    // message stays, the key it lacks beside it.
    for (const char *list : {"[QX170]\r\n4.08 = a\r\n]\r\n", "[QX640]\r\n4.07 = a\r\n]\r\n"}) {
        s.write("FIRMWARE_DB.txt", list);
        // The reset also drops the texts, so they are told again on each pass.
        fake.reset();
        fake.text("product", "QX170 rev");
        fake.text("firmware", "4.07 ");
        sink.boxes.clear();
        EXPECT_EQ(ExecuteDownload(job, api, sink), -1);
        EXPECT_TRUE(sink.saw("Firmware DB Not present\n\n" + job.programDir +
                             "FIRMWARE_DB.txt has no key \"4.07\" in its [QX170] section"))
            << (sink.boxes.empty() ? std::string() : sink.boxes.back().text);
    }

    // The unit and the file are both at 4.07. The key stands twice with different values, and that
    // does not stop the download.
    s.write("FIRMWARE_DB.txt", "[QX170]\r\n4.07 = a,b\r\n4.07 = x\r\n]\r\n");
    fake.reset();
    fake.text("product", "QX170 rev");
    fake.text("firmware", "4.07 ");
    sink.boxes.clear();
    EXPECT_EQ(ExecuteDownload(job, api, sink), 0);

    fake.reset();
    // The list has no [QX640] section either, yet the message is about the file name: the name is
    // compared with the model before the list is searched.
    fake.text("product", "QX640");
    sink.boxes.clear();
    EXPECT_EQ(ExecuteDownload(job, api, sink), -1);
    EXPECT_TRUE(sink.saw("File Name not correct  DB Not present\n\nthe file name QX170_4_07_B.dwl does not begin "
                         "with the unit's model QX640"));
}

// A connect that the kit's lock folder refused says which folder and group
// beside the reply's text (the platform layer's reason, bound from QxApi's
// own dependencies).
TEST_F(FwDispatch, RefusedConnectSaysWhyBesideTheReply) {
    // The reply alone gives only the general text for -1; the reason is added after a blank line
    // behind Why:.
    fake.reply("QXConnectDownload", -1);
    fake.text("lock", "lock folder \"/run/lock/qxkit\" (owner root, group scanner, mode 2770) cannot be used by "
                      "user ann: no write access: Permission denied; add the user to group scanner");
    EXPECT_EQ(ExecuteDownload(job, api, sink), -1);
    EXPECT_TRUE(sink.saw(ReplyCodeText(-1, "DVK_Open") +
                         "\n\nWhy: lock folder \"/run/lock/qxkit\" (owner root, group scanner, mode 2770) cannot be "
                         "used by user ann: no write access: Permission denied; add the user to group scanner"))
        << (sink.boxes.empty() ? std::string() : sink.boxes.back().text);
}

TEST_F(FwDispatch, ModuleDownloadCarriesTargetAndAttributes) {
    job.family = 13;
    job.connection = kEthernet;
    job.address = "10.0.0.9";
    job.module = true;
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    job.file = s.write("DvkQxMonitor", std::string("\x7f" "ELF", 4));
    // Path and attributes come from the file's bare name: DvkQxMonitor belongs in /root with 744.
    auto t = ModuleTargetFor(job.file);
    job.targetPath = t.path;
    job.attributes = t.attributes;
    EXPECT_EQ(ExecuteDownload(job, api, sink), 0);
    // Over Ethernet this family connects with code 169, while the USB runs of the firmware list
    // test use 170. The address is again set first.
    EXPECT_EQ(Calls(), "QXSetIPAddress(169,10.0.0.9,4000)\nQXConnectDownload(169)\nQXUnitIdentify(3)\n"
                       "QXDownloadDVKModule(3," + job.file + ",744,/root/DvkQxMonitor)\nQXDisconnect(3)\n");
    // Module progress has its own wording, Item n sended !, where firmware gives record n. The
    // spelling is what the operator sees and is compared as it stands.
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Item 1 sended !", "Item 2 sended !", "Item 3 sended !"}));
    // A target outside the table's folders never reaches the library.
    fake.reset();
    job.targetPath = "/etc/init.d/x";
    EXPECT_EQ(ExecuteDownload(job, api, sink), -1);
    // The target is checked at the very start: not even the address has been set.
    EXPECT_EQ(Calls(), "");
}

TEST_F(FwDispatch, FamiliesWithoutAModelCodeAreRefused) {
    // No device slots are passed here, so families 8, 14 and 15 are refused too, although they can
    // download through their own device libraries.
    for (int family : {4, 7, 8, 14, 15, 16}) {
        job.family = family;
        sink.boxes.clear();
        EXPECT_EQ(ExecuteDownload(job, api, sink), -1) << family;
        EXPECT_TRUE(sink.saw("Not Yet Implemented..")) << family;
    }
    // Family 0 means that nothing was chosen, and it has a message of its own.
    job.family = 0;
    EXPECT_EQ(ExecuteDownload(job, api, sink), -1);
    EXPECT_TRUE(sink.saw("Periph not selected"));
    // One empty log covers all seven refused runs above.
    EXPECT_EQ(Calls(), "");
}

TEST_F(FwDispatch, FailedDownloadShowsItsReplyAndDisconnects) {
    fake.reply("QXDownloadFirmware", -4);
    EXPECT_EQ(ExecuteDownload(job, api, sink), -4);
    EXPECT_TRUE(sink.saw(ReplyCodeText(-4, "DVK_Download")));
    // The closing call with its line break is 16 characters long, so this compares the last line
    // of the log.
    EXPECT_EQ(Calls().substr(Calls().size() - 16), "QXDisconnect(3)\n");
}

TEST_F(FwDispatch, PeripheralInformationShowsTheTexts) {
    fake.text("product", "QX31");
    fake.text("firmware", "3.50");
    PeripheralInformation(job, api, sink);
    ASSERT_EQ(sink.boxes.size(), 1u);
    // The first 40 characters are exactly these two lines; what follows them in the box is left
    // open.
    EXPECT_EQ(sink.boxes[0].text.substr(0, 40), "ProductVersion: QX31 \n Fw_Version: 3.50\n");
    // Reading the information uses the same connect as a download, then identifies and disconnects
    // without sending a file.
    EXPECT_EQ(Calls(), "QXConnectDownload(31)\nQXUnitIdentify(3)\nQXDisconnect(3)\n");
}

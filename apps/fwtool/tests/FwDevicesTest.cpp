// The other families through their device libraries (test-only fakes):
// which calls go out in which order, the service stop around the VRX
// download, and what stays refused.
#include <gtest/gtest.h>

#include <cstdlib>

#include "FwDevices.h"
#include "FwDispatch.h"
#include "FwMainModel.h"
#include "FwSettings.h"
#include "FwTestSupport.h"

using namespace fwdwl;

namespace {

// Each test fills in a job, runs ExecuteDownload against the fake device libraries and then reads
// three records: the call log on disk, the verbs sent to the service, and the boxes shown through
// the sink.
class FwDevices : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("FW_FAKE_DEVICE_LOG", s.path("calls.txt").c_str(), 1);
        // TearDown clears only the log path, so a reply set by an earlier test, such as
        // FW_FAKE_DOWNLOAD, has to be dropped here.
        unsetenv("FW_FAKE_OPEN");
        unsetenv("FW_FAKE_DOWNLOAD");
        devices.load(FWDEVICES_DIR "/");
        devices.serviceWaitMs = 0;
        devices.serviceControl = [this](const char *verb) {
            service.push_back(verb);
            // The verb is stored before the size is tested, so stopReply answers the first
            // request, the stop, and a later start gets 0.
            return service.size() == 1 ? stopReply : 0;
        };
        // The checksum brings the byte sum to zero: 02+00+00+04+00+03 is 09, and 09+F7 is 100 hex.
        job.file = s.writeLines("fw.dwl", {"WD00", ":020000040003F7", ":00000001FF"});
        job.checkFirmware = false;
        job.portIndex = 2;
    }
    void TearDown() override { unsetenv("FW_FAKE_DEVICE_LOG"); }
    // A log that was never created reads as empty, so comparing with "" proves that no call went
    // out.
    std::string Calls() { return fwtest::Exists(s.path("calls.txt")) ? fwtest::Read(s.path("calls.txt")) : ""; }

    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    QxApiBinding api;
    DeviceSlots devices;
    DownloadJob job;
    std::vector<std::string> service;
    int stopReply = 0;
};

} // namespace

TEST_F(FwDevices, LibrariesAreBoundIntoTheirSlots) {
    for (int n : {28, 26, 15, 13}) EXPECT_TRUE(devices.bound(n)) << n;
    // The mapping library names only USB: no RS-232 slot.
    for (int n : {9, 10, 14, 17, 25}) EXPECT_FALSE(devices.bound(n)) << n;
}

TEST_F(FwDevices, VrxDownloadStopsAndStartsTheService) {
    job.family = 15;
    job.connection = kUsb;
    EXPECT_EQ(ExecuteDownload(job, api, sink, &devices), 0);
    EXPECT_EQ(Calls(), "VRX_Open(0)\nVRX_DownloadFirmware(" + job.file + ")\nVRX_Close()\n");
    EXPECT_EQ(service, (std::vector<std::string>{"stop", "start"}));
    EXPECT_TRUE(sink.saw("Download OK !"));
}

TEST_F(FwDevices, AFailedServiceStopAbortsTheVrxDownload) {
    job.family = 15;
    job.connection = kUsb;
    stopReply = 5;
    EXPECT_EQ(ExecuteDownload(job, api, sink, &devices), -1);
    // The library is still closed after the refused stop, but there is no download, and no start
    // follows a stop that failed.
    EXPECT_EQ(Calls(), "VRX_Open(0)\nVRX_Close()\n");
    EXPECT_EQ(service, (std::vector<std::string>{"stop"}));
    EXPECT_TRUE(sink.saw("Fatal System Error 5"));
}

TEST_F(FwDevices, PrefixLibrariesOpenDownloadClose) {
    job.family = 14;
    job.connection = kUsb;
    EXPECT_EQ(ExecuteDownload(job, api, sink, &devices), 0);
    EXPECT_EQ(Calls(), "PWK70_Open(83)\nPWK70_DownloadFirmware(" + job.file + ")\nPWK70_Close(83)\n");
    job.family = 8;
    setenv("FW_FAKE_DOWNLOAD", "-4", 1);
    EXPECT_EQ(ExecuteDownload(job, api, sink, &devices), -4);
    EXPECT_TRUE(sink.saw(ReplyCodeText(-4, "DVK_Download")));
    // The log still holds the first run, so this looks for the close instead of comparing the
    // whole text. It shows that a failed download is closed too.
    EXPECT_NE(Calls().find("TR60_Close(83)"), std::string::npos);
}

TEST_F(FwDevices, MappingLibraryForTheMFamily) {
    job.family = 12;
    job.connection = kUsb;
    EXPECT_EQ(ExecuteDownload(job, api, sink, &devices), 0);
    // Port index 2 counts from zero and becomes COM3. The serial setup goes out even though the
    // job asks for USB.
    EXPECT_EQ(Calls(), "MRS232Configuration(COM3,9600)\nMConnect(82)\nMStandardWorking(4,52)\nMDownloadFirmware(4," +
                           job.file + ")\nMDisconnect(4)\n");
    // No RS-232 in this library: refused.
    job.connection = kRs232;
    EXPECT_EQ(ExecuteDownload(job, api, sink, &devices), -1);
    EXPECT_TRUE(sink.saw("Not Yet Implemented.."));
}

TEST_F(FwDevices, AbsentLibrariesAndBadFilesAreRefusedBeforeAnyCall) {
    DeviceSlots none;
    job.family = 15;
    job.connection = kUsb;
    EXPECT_EQ(ExecuteDownload(job, api, sink, &none), -1);
    EXPECT_EQ(ExecuteDownload(job, api, sink, nullptr), -1);
    // F8 is one too many: the bytes add up to 101 hex, not 100.
    job.file = s.writeLines("bad.dwl", {"WD00", ":020000040003F8"});
    EXPECT_EQ(ExecuteDownload(job, api, sink, &devices), -1);
    // One empty log covers all three refusals above: no slots loaded, no slots passed, and a bad
    // file.
    EXPECT_EQ(Calls(), "");
    EXPECT_TRUE(service.empty());
    // TR800 has no download of its own.
    job.family = 4;
    EXPECT_EQ(ExecuteDownload(job, api, sink, &devices), -1);
}

TEST_F(FwDevices, TheModelOffersTheBoundFamilies) {
    FwMainModel m;
    fwtest::Scratch dir;
    // A program folder holding the device libraries.
    for (const char *lib : {"libVRX.so", "libpwk70.so", "libTR60.so", "libDvkMapi.so"}) {
        std::string from = std::string(FWDEVICES_DIR "/") + lib;
        ASSERT_EQ(symlink(from.c_str(), dir.path(lib).c_str()), 0);
    }
    m.start(dir.dir() + "/");
    auto radios = m.enabledFamilyRadios();
    // These are radio button ids, not family numbers: family 15, for example, sits on radio 1027.
    // Radio 1012 stays out because none of the four linked libraries brings it in.
    for (int r : {1015, 1027, 1026, 1017, 1016, 1021})
        EXPECT_NE(std::find(radios.begin(), radios.end(), r), radios.end()) << r;
    EXPECT_EQ(std::find(radios.begin(), radios.end(), 1012), radios.end());
    EXPECT_EQ(m.connectionsOf(7), (std::vector<int>{kUsb}));
}

// The network board job: UART boot and console script on a pty board,
// its settings and MAC address rules.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include "FwArmBoard.h"
#include "FwSettings.h"
#include "FwTestSupport.h"
#include "PtyBoard.h"

using namespace fwdwl;

namespace {

// !0 to !6 are placeholders that the job fills from the product settings: four network addresses,
// the MAC address, then the u-boot and rootfs file names. The first line is a script comment, so
// it must not reach the board as a command.
const char *kBootScript =
    "// complete programming\r\n"
    "setenv ipaddr !0\r\nsetenv netmask !1\r\nsetenv gatewayip !2\r\nsetenv serverip !3\r\n"
    "setenv ethaddr !4\r\ntftp 0x800000 !5\r\ntftp 0x2000000 !6\r\nsaveenv\r\n";

// Byte i is i * 7 + 1 modulo 256, so byte 37 is 260 - 256 = 4. Neighbouring 128-byte blocks
// differ, which lets a swapped or repeated block show up when the received image is compared.
std::vector<uint8_t> Image(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
    return v;
}

// Counts the descriptors this process holds on the device by following the links in /proc/self/fd.
// The tests use it to see whether a finished job has let go of its port.
int OpenLinksTo(const std::string &device) {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (dirent *e = readdir(d)) {
        // readlink does not end the text with a zero, so the buffer starts zeroed and its last
        // byte is kept out of the call. Entries that are not links, such as "." and "..", make
        // readlink fail and are not counted.
        char target[256] = {};
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 && device == target) ++n;
    }
    closedir(d);
    return n;
}

class FwArmBoard : public ::testing::Test {
protected:
    void SetUp() override {
        cfg.folder = s.dir() + "/";
        // 300 bytes are two full 128-byte blocks and 44 bytes over, so the padding of a last short
        // block is exercised too.
        auto img = Image(300);
        s.write("u-boot_uart.bin", std::string(img.begin(), img.end()));
        s.write("boot.txt", kBootScript);
        // Here the rootfs name is !4, while in the boot script !4 is the MAC address and rootfs is
        // !6. The argument list therefore depends on the mode, and a script only works with the
        // mode it was written for.
        s.write("update.txt", "setenv ipaddr !0\r\nubi write !4\r\nreset\r\n");
        cfg.port = 3;
        cfg.device = board.device();
        cfg.product.ethaddr = "02:5A:3C:52:12:34";
        // The reset waits are cut to 1 ms because the simulated board needs no time to restart.
        cfg.timings.resetBeforeMs = 1;
        cfg.timings.resetDtrMs = 1;
        cfg.timings.resetAfterMs = 1;
    }
    // Runs a whole job and returns what its callback reported. The callback writes to a local
    // variable, so join() must come before the return. 99 is a value no test expects, so a
    // callback that never ran shows up as a wrong result.
    int Run() {
        int result = 99;
        EXPECT_TRUE(job.start(cfg, sink, [&](int r) { result = r; }));
        job.join();
        return result;
    }
    fwtest::Scratch s;
    fwtest::PtyBoard board;
    fwtest::RecordingSink sink;
    ArmJobConfig cfg;
    // Declared last and so destroyed first, while the sink, the board and the settings it was
    // started with still exist.
    ArmBoardJob job;
};

} // namespace

TEST_F(FwArmBoard, CompleteProgrammingBootsTheImageAndRunsTheScript) {
    board.startKirkwood({});
    cfg.console = true;
    EXPECT_EQ(Run(), 0);
    auto blocks = board.blocks();
    // 300 bytes need three blocks of 128.
    ASSERT_EQ(blocks.size(), 3u);
    for (const auto &b : blocks) {
        // 132 bytes are three of header, 128 of data and one check byte. The expected header is
        // the same for all three blocks: 0x01, block number 1 and its complement 0xFE. The number
        // does not advance.
        ASSERT_EQ(b.size(), 132u);
        EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 3), (std::vector<uint8_t>{0x01, 0x01, 0xFE}));
    }
    auto expected = Image(300);
    // The last block is filled with zeros: 3 * 128 = 384, so 84 zero bytes follow the image.
    expected.resize(384, 0);
    EXPECT_EQ(board.image(), expected);
    EXPECT_TRUE(board.eot());
    // The script comment is gone, the other lines keep their order, and each placeholder holds its
    // product value.
    EXPECT_EQ(board.commands(),
              (std::vector<std::string>{"setenv ipaddr 192.168.0.200", "setenv netmask 255.255.255.0",
                                        "setenv gatewayip 192.168.0.1", "setenv serverip 192.168.0.10",
                                        "setenv ethaddr 02:5A:3C:52:12:34", "tftp 0x800000 u-boot.DVK.kwb",
                                        "tftp 0x2000000 rootfs_wifi.ubifs", "saveenv"}));
    auto has = [&](const std::string &l) {
        return std::find(sink.history.begin(), sink.history.end(), l) != sink.history.end();
    };
    // A pty has no modem lines. The job only notes this in the history and goes on to ask for a
    // reset.
    EXPECT_TRUE(has("DTR not supported by the port"));
    EXPECT_TRUE(has("Wait reset board !"));
    EXPECT_TRUE(has("Start download !"));
    EXPECT_TRUE(has("Item 3 sent !"));
    EXPECT_TRUE(has(" << RIAVVIO, ATTENDERE PREGO..."));
    EXPECT_TRUE(sink.boxes.empty());
    EXPECT_NE(job.console().find("saveenv"), std::string::npos);
    // One link to the device remains once the job has ended; a second one would mean that the job
    // still holds the port.
    EXPECT_EQ(OpenLinksTo(board.device()), 1);
}

TEST_F(FwArmBoard, FourNaksThenAckPassFiveFail) {
    fwtest::KirkwoodConfig k;
    // Block 2 is refused four times and then accepted.
    k.naks = {{2, 4}};
    board.startKirkwood(k);
    EXPECT_EQ(Run(), 0);
    // Block 1 goes once, block 2 five times (four refused, one accepted) and block 3 once: 7 in
    // all.
    EXPECT_EQ(board.blocks().size(), 3u + 4u);
    EXPECT_NE(std::find(sink.history.begin(), sink.history.end(), "Received NAK !  - Retry 4"), sink.history.end());
}

TEST_F(FwArmBoard, FiveNaksStopTheTransfer) {
    fwtest::KirkwoodConfig k;
    // One refusal more than in the test above, which is the limit: the fifth NAK for the same
    // block ends the job with -1.
    k.naks = {{2, 5}};
    board.startKirkwood(k);
    EXPECT_EQ(Run(), -1);
    EXPECT_TRUE(sink.saw("Received answer 0x15 - error 0 !"));
    // Block 1 was sent once and block 2 five times; block 3 never leaves.
    EXPECT_EQ(board.blocks().size(), 1u + 5u);
    board.waitBytes(board.bytesSeen());
    // The script must not start when the image did not arrive whole.
    EXPECT_TRUE(board.commands().empty());
}

TEST_F(FwArmBoard, WrongAnswerToThePatternStopsTheJob) {
    fwtest::KirkwoodConfig k;
    // The board answers the boot pattern with 0x06 in place of the byte the job waits for. The job
    // must show that byte to the operator and stop before the first block.
    k.patternAnswer = 0x06;
    board.startKirkwood(k);
    EXPECT_EQ(Run(), -1);
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].caption, " Message ");
    EXPECT_EQ(sink.boxes[0].text, "Sheeva not answer[0] = 0x6 correctly to switch to receive u-boot !");
    EXPECT_TRUE(board.blocks().empty());
}

TEST_F(FwArmBoard, SilenceAfterABlockIsReported) {
    fwtest::KirkwoodConfig k;
    k.silentBlock = 1;
    board.startKirkwood(k);
    // Shortens the wait for the answer to a block, so that the silence is noticed after 50 ms.
    cfg.timings.blockFirstMs = 50;
    EXPECT_EQ(Run(), -1);
    EXPECT_TRUE(sink.saw("Received - byteRead = 0"));
}

TEST_F(FwArmBoard, SemicolonInTheIniIsRefusedBeforeAByteIsSent) {
    board.startKirkwood({});
    auto ini = s.write("QxFwDwl.ini", "[arm]\r\nmode=0\r\n[armproduct_0]\r\nserverip=10.0.0.1;reset\r\n");
    ArmSettings st;
    // Loading accepts the value as it stands. The refusal comes from start(), before the port sees
    // a byte.
    ASSERT_TRUE(LoadArmSettings(ini, &st));
    cfg.product = st.products.at(0);
    EXPECT_FALSE(job.start(cfg, sink));
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].caption, "ARM DOWNLOAD");
    EXPECT_EQ(board.bytesSeen(), 0u);
    // A pointer to member lets each row spoil one field while the others keep their defaults, so
    // the refusal can only come from that field. The rows cover a number over 255, a command
    // separator, a path that climbs out of the folder, a stray character in the MAC address and a
    // netmask of three parts.
    struct Bad {
        std::string ArmProduct::*field;
        const char *value;
    } bad[] = {{&ArmProduct::ipaddr, "10.0.0.256"}, {&ArmProduct::uboot, "u-boot;reset"},
               {&ArmProduct::rootfs, "../rootfs"},  {&ArmProduct::ethaddr, "02:5A:3C:52:00:0$"},
               {&ArmProduct::netmask, "255.255.255"}};
    for (const auto &b : bad) {
        ArmProduct p;
        p.*(b.field) = b.value;
        std::vector<std::string> args;
        EXPECT_FALSE(ArmScriptArguments(p, 0, &args, nullptr)) << b.value;
    }
}

TEST_F(FwArmBoard, StopMidWaitEndsTheJobAndClosesThePort) {
    fwtest::KirkwoodConfig k;
    k.uartBoot = false;
    // The board gives no prompt after this command, which leaves the job waiting until stop() is
    // called. Mode 2 runs update.txt and needs no UART boot.
    k.hangAfter = "ubi write rootfs_wifi.ubifs";
    board.startKirkwood(k);
    cfg.mode = 2;
    int result = 99;
    ASSERT_TRUE(job.start(cfg, sink, [&](int r) { result = r; }));
    // Waiting for the second command makes sure that the job is inside the script before stop() is
    // called; otherwise the result would depend on timing.
    board.waitCommands(2);
    EXPECT_TRUE(job.running());
    job.stop();
    job.join();
    EXPECT_EQ(result, kUscriptStopped);
    EXPECT_FALSE(job.running());
    board.waitCommands(3);
    // Stopping sends ^C to the board, and the script's last line, "reset", is never sent.
    EXPECT_EQ(board.commands(),
              (std::vector<std::string>{"setenv ipaddr 192.168.0.200", "ubi write rootfs_wifi.ubifs", "^C"}));
    EXPECT_TRUE(sink.saw("OPERAZIONE INTERROTTA, SPEGNERE LA PERIFERICA"));
    EXPECT_EQ(OpenLinksTo(board.device()), 1);
    // A job is not started twice, nor on port 0.
    cfg.port = 0;
    EXPECT_FALSE(job.start(cfg, sink));
}

TEST(FwArmMac, Cases) {
    ArmProduct p;   // base 02:5A:3C:52:00:00, two low bytes
    // valid is about the form alone: six pairs of hex digits with colons, in either case.
    // forProduct also asks that the bytes outside the product's mask match its base, so
    // 02:5A:3C:53:12:34 is well formed but belongs to another range.
    struct Case {
        const char *text;
        bool valid, forProduct;
    } cases[] = {{"02:5A:3C:52:12:34", true, true},  {"02:5a:3c:52:ff:ff", true, true},
                 {"02:5A:3C:53:12:34", true, false}, {"02-5A-3C-52-12-34", false, false},
                 {"02:5A:3C:52:12:3", false, false}, {"02:5A:3C:52:12:3G", false, false}};
    for (const auto &c : cases) {
        EXPECT_EQ(ParseMacAddress(c.text, nullptr), c.valid) << c.text;
        EXPECT_EQ(CheckMacForProduct(c.text, p), c.forProduct) << c.text;
    }
    // The mask marks the bits that may count. 00:FF under 0xFFFF becomes 01:00, but under 0xFF it
    // would carry into a fixed byte, so the call returns false.
    struct Inc {
        const char *text;
        uint64_t mask;
        bool ok;
        const char *next;
    } incs[] = {{"02:5A:3C:52:00:FE", 0xFF, true, "02:5A:3C:52:00:FF"},
                {"02:5A:3C:52:00:FF", 0xFF, false, "02:5A:3C:52:00:FF"},
                {"02:5A:3C:52:00:FF", 0xFFFF, true, "02:5A:3C:52:01:00"},
                {"02:5A:3C:52:FF:FF", 0xFFFF, false, "02:5A:3C:52:FF:FF"}};
    for (const auto &c : incs) {
        std::string t = c.text;
        EXPECT_EQ(IncrementMacAddress(t, c.mask), c.ok) << c.text;
        // A refused increment leaves the text as it was.
        EXPECT_EQ(t, c.next);
    }
    EXPECT_EQ(MacMaskOfType(0), 0u);
    EXPECT_EQ(MacMaskOfType(3), 0xFFFFFFu);
    // Types 0 and 3 give a mask of that many low bytes; 9 gets the two-byte mask.
    EXPECT_EQ(MacMaskOfType(9), 0xFFFFu);
}

TEST(FwArmMac, SettingsAndConfirm) {
    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    auto ini = s.write("QxFwDwl.ini", "[Project]\r\nProject = 1\r\n[arm]\r\nupdate=0\r\nmode=2\r\nproductidx=7\r\n"
                                      "[armproduct_3]\r\nname=Plug\r\nethaddr=02:5A:3C:52:00:10\r\nethaddrtype=1\r\n"
                                      "[armproduct_5]\r\nethaddr=nonsense\r\n[ports]\r\nCOM3=/dev/pts/9\r\n");
    ArmSettings st;
    ASSERT_TRUE(LoadArmSettings(ini, &st));
    // The ini asks for mode 2, but with update=0 it is loaded as mode 0.
    EXPECT_EQ(st.mode, 0);
    // productidx=7 points past the two products found, so the first one is chosen.
    EXPECT_EQ(st.productIdx, 0);
    ASSERT_EQ(st.products.size(), 2u);
    // Products are packed in the list, and index keeps the number of their section: position 0 is
    // armproduct_3.
    EXPECT_EQ(st.products[0].index, 3);
    EXPECT_EQ(st.products[0].macMask, 0xFFu);
    // An address that cannot be read is replaced by the default one, and the product stays in the
    // list.
    EXPECT_EQ(st.products[1].ethaddr, "02:5A:3C:52:00:00");
    EXPECT_FALSE(ArmConfirm(st, 0, 0, "02:5A:3C:53:00:10", ini, sink));
    EXPECT_TRUE(sink.saw("INDIRIZZO MAC: FORMATO INVALIDO"));
    ASSERT_TRUE(ArmConfirm(st, 0, 0, "02:5A:3C:52:00:10", ini, sink));
    // The settings in memory keep the address just confirmed, while the file already holds the
    // next one, 00:11. Reading the file again therefore offers an address that has not been used.
    EXPECT_EQ(st.products[0].ethaddr, "02:5A:3C:52:00:10");
    ArmSettings back;
    ASSERT_TRUE(LoadArmSettings(ini, &back));
    EXPECT_EQ(back.products[0].ethaddr, "02:5A:3C:52:00:11");
    EXPECT_EQ(back.products[0].macMask, 0xFFu);
    // The other sections stay.
    EXPECT_TRUE(ReadProjectMode(ini));
    EXPECT_EQ(PortDevicePath(ini, 3), "/dev/pts/9");
    // The last address of the range is handed out once, never wrapped.
    sink.boxes.clear();
    EXPECT_FALSE(ArmConfirm(back, 0, 0, "02:5A:3C:52:00:FF", ini, sink));
    ArmSettings after;
    LoadArmSettings(ini, &after);
    // The refused confirm wrote nothing: the ini still holds the address stored by the earlier
    // one.
    EXPECT_EQ(after.products[0].ethaddr, "02:5A:3C:52:00:11");
}

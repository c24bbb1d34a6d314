// A module sent to a simulated NetPod 169 through the kit's own libQxApi.so,
// loaded the way a host loads it: the unit gets the bytes, the target path
// and the attributes.
#include "QxWin.h"
#include "SimNetPod.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The count is a cap, not a demand: a count past the end of the vector shows what there is, so a
// short command gives a short string and a failed comparison, not a read past its end.
std::string Hex(const std::vector<uint8_t> &bytes, size_t count) {
    std::string out;
    // Two digits, the space and the terminating zero: exactly the four bytes snprintf needs for
    // one value.
    char b[4];
    for (size_t i = 0; i < bytes.size() && i < count; ++i) {
        std::snprintf(b, sizeof b, "%02X ", bytes[i]);
        out += b;
    }
    // Each byte leaves a space behind it and the last one has to go; pop_back on an empty string
    // is undefined, hence the test for no bytes or a count of 0.
    if (!out.empty())
        out.pop_back();
    return out;
}

// The download's callback is a bare function pointer with no room for a context, so its texts are
// gathered in a global that SetUp empties before each test.
std::vector<std::string> g_progress;
void Progress(const char *text) { g_progress.emplace_back(text); }

// The kit's library seen from a folder of its own, so that its settings
// file (beside the library) is the test's: a plain link to the NetPod.
struct Kit {
    // These types are written by hand and dlsym cannot check them: a change to an export's
    // parameters has to be repeated here, or the call goes wrong at run time.
    int32_t (*setIPAddress)(SHORT, const char *, uint16_t) = nullptr;
    int32_t (*connect)(HWND, HINSTANCE, SHORT, SHORT *) = nullptr;
    int32_t (*disconnect)(SHORT, HWND) = nullptr;
    int32_t (*downloadModule)(SHORT, const char *, int32_t, char *, void (*)(const char *)) = nullptr;
    std::string folder;
    // Set ahead of the steps that can fail, so that an early return leaves a reason for SetUp to
    // print.
    std::string why = "QX_BIN_DIR not set";
    bool bound = false;

    Kit() {
        const char *bin = std::getenv("QX_BIN_DIR");
        if (bin == nullptr)
            return;
        // The process id in the name keeps test processes running at the same time out of each
        // other's folder.
        folder = testing::TempDir() + "netpodmodule" + std::to_string(getpid()) + "/";
        why = "no folder " + folder;
        // Emptied first because symlink refuses a name that exists, and a folder left by an
        // earlier process with the same id would make the links below fail.
        if (system(("rm -rf " + folder + " && mkdir -p " + folder).c_str()) != 0)
            return;
        // The unnamed stream is destroyed, and so flushed and closed, at the end of this
        // statement: the settings are on disk before the library is loaded.
        std::ofstream(folder + "QxApi.ini") << "[NetPod]\nEncryption=False\n";
        // The kit's libraries beside it, as the library finds them installed.
        for (const auto &e : std::filesystem::directory_iterator(bin)) {
            const std::string name = e.path().filename().string();
            // Versioned names too: the kit needs its libraries by soname.
            const bool library = name.rfind("lib", 0) == 0 && name.size() > 3 &&
                                 (name.substr(name.size() - 3) == ".so" || name.find(".so.") != std::string::npos);
            // A link's target is resolved from the link's own folder, so QX_BIN_DIR has to be an
            // absolute path for the library to be found through it.
            if (library && symlink(e.path().c_str(), (folder + name).c_str()) != 0)
                return;
        }
        // Kept for the whole run: the library holds allocations of its start.
        void *lib = dlopen((folder + "libQxApi.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        // RTLD_NOW resolves all symbols at load, so a missing dependency is reported here by
        // dlerror and not at some later call.
        if (lib == nullptr) {
            why = dlerror();
            return;
        }
        setIPAddress = reinterpret_cast<decltype(setIPAddress)>(dlsym(lib, "QXSetIPAddress"));
        connect = reinterpret_cast<decltype(connect)>(dlsym(lib, "QXConnect"));
        disconnect = reinterpret_cast<decltype(disconnect)>(dlsym(lib, "QXDisconnect"));
        downloadModule = reinterpret_cast<decltype(downloadModule)>(dlsym(lib, "QXDownloadDVKModule"));
        // One missing export is enough to leave the kit unbound, and SetUp then fails the test
        // before a null pointer is called.
        bound = setIPAddress && connect && disconnect && downloadModule;
        why = bound ? "" : "an export is missing";
    }
};

// Built on the first call and shared by the tests of this process, so the folder is laid out and
// the library loaded once.
Kit &TheKit() {
    static Kit kit;
    return kit;
}

class NetPodModule : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body but TearDown still runs, which is why TearDown
        // asks whether there is a handle and a server.
        ASSERT_TRUE(TheKit().bound) << TheKit().why;
        qxsim::NetPodConfig c;
        c.model = "QX170";
        server_ = std::make_unique<qxsim::NetPodServer>(c);
        std::string error;
        ASSERT_TRUE(server_->start(&error)) << error;
        // Connecting names only the model, so the address and port have to be known to the library
        // first, and the port is read once the server has started.
        ASSERT_EQ(kit().setIPAddress(169, "127.0.0.1", server_->port()), 0);
        ASSERT_EQ(kit().connect(nullptr, nullptr, 169, &h_), 0);
        ASSERT_GE(h_, 16);
        g_progress.clear();
    }
    void TearDown() override {
        if (h_ >= 0) {
            EXPECT_EQ(kit().disconnect(h_, nullptr), 0);
        }
        if (server_)
            server_->stop();
    }
    Kit &kit() { return TheKit(); }
    // The commands of the unit from the first module block on.
    std::vector<std::vector<uint8_t>> ModuleCommands() {
        // Commands without the "dwl" prefix, such as those of connecting, are left out, so counts
        // and back() in the tests speak of module traffic alone.
        std::vector<std::vector<uint8_t>> out;
        for (const auto &c : server_->commands())
            if (c.size() >= 4 && c[0] == 'd' && c[1] == 'w' && c[2] == 'l')
                out.push_back(c);
        return out;
    }

    std::unique_ptr<qxsim::NetPodServer> server_;
    SHORT h_ = -1;
};

TEST_F(NetPodModule, ReachesTheUnitWithItsPathAndAttributes) {
    // Three blocks: 1024, 1024 and 452 bytes, zero bytes among them.
    std::vector<uint8_t> module(2500);
    // As 7 is odd, the product cut to a byte passes through all 256 values before it repeats; a
    // zero at i = 0, 256, 512 and so on would cut short anything handled as text.
    for (size_t i = 0; i < module.size(); ++i)
        module[i] = static_cast<uint8_t>(i * 7);
    const std::string file = kit().folder + "DvkQxMonitor";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(module.data()),
                                                static_cast<std::streamsize>(module.size()));
    // The export takes the path as a plain char pointer, so it gets a writable array and not a
    // literal.
    char target[] = "/root/DvkQxMonitor";
    ASSERT_EQ(kit().downloadModule(h_, file.c_str(), 0744, target, &Progress), 0);

    const auto sent = ModuleCommands();
    ASSERT_EQ(sent.size(), 4u);
    // 'D' opens the module and 'd' continues it. The length follows with its low byte first, 00 04
    // for 1024, then the data: 00 and 07 are module[0] and module[1].
    EXPECT_EQ(Hex(sent[0], 8), "64 77 6C 44 00 04 00 07");
    EXPECT_EQ(sent[0].size(), 6u + 1024);
    EXPECT_EQ(Hex(sent[1], 6), "64 77 6C 64 00 04");
    // C4 01 is 0x01C4, the 452 bytes left after two full blocks.
    EXPECT_EQ(Hex(sent[2], 6), "64 77 6C 64 C4 01");
    EXPECT_EQ(sent[2].size(), 6u + 452);
    // "dwl" 'w', the attributes "744", the path without terminator.
    EXPECT_EQ(Hex(sent[3], 64),
              "64 77 6C 77 37 34 34 2F 72 6F 6F 74 2F 44 76 6B 51 78 4D 6F 6E 69 74 6F 72");
    EXPECT_EQ(g_progress.size(), 3u);

    const auto stored = server_->modules();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].path, "/root/DvkQxMonitor");
    EXPECT_EQ(stored[0].attributes, "744");
    EXPECT_EQ(stored[0].data, module);
}

TEST_F(NetPodModule, AttributesAsTheirThreeOctalDigits) {
    const std::string file = kit().folder + "hostname";
    std::ofstream(file) << "unit\n";
    // The value is written in octal with its leading zeros kept: 0 becomes "000" (30 30 30), and
    // 0444, which is 292 in decimal, becomes "444".
    const struct {
        int32_t value;
        const char *path, *hex;
    } cases[] = {
        {0444, "/usr/local/lib/x.so", "64 77 6C 77 34 34 34"},
        {0755, "/etc/rc.local", "64 77 6C 77 37 35 35"},
        {0, "/root/", "64 77 6C 77 30 30 30"},
        {0777, "/etc/hostname", "64 77 6C 77 37 37 37"},
    };
    for (const auto &c : cases) {
        std::string path = c.path;
        ASSERT_EQ(kit().downloadModule(h_, file.c_str(), c.value, path.data(), nullptr), 0) << c.path;
        // The server keeps the commands of the earlier cases, so the newest is the one to look at;
        // seven bytes stop just before the path.
        EXPECT_EQ(Hex(ModuleCommands().back(), 7), c.hex) << c.path;
        EXPECT_EQ(server_->modules().back().path, c.path);
    }
    EXPECT_EQ(server_->modules().back().data, std::vector<uint8_t>({'u', 'n', 'i', 't', '\n'}));
}

TEST_F(NetPodModule, RefusedBeforeAnyByteIsSent) {
    const std::string file = kit().folder + "m.bin";
    std::ofstream(file) << "x";
    char target[] = "/root/m.bin";
    // 01000 is 512, the first value that needs a fourth octal digit. The table holds pointers into
    // the string above, which has to outlive it.
    const struct {
        const char *what;
        const char *file;
        int32_t value;
        int32_t reply;
    } cases[] = {
        {"attributes past three octal digits", file.c_str(), 01000, -9},
        {"negative attributes", file.c_str(), -1, -9},
        {"no file name", "", 0644, -49},
        {"a file that cannot be opened", "/nonexistent/m.bin", 0644, -63},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kit().downloadModule(h_, c.file, c.value, target, &Progress), c.reply) << c.what;
    EXPECT_TRUE(ModuleCommands().empty());
    EXPECT_TRUE(server_->modules().empty());
    EXPECT_TRUE(g_progress.empty());
}

} // namespace

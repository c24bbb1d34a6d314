// Simulated QX120 IP units on loopback, started through the simulator's C
// calls, and a settings folder of the test's own (its QxApi.ini beside
// links to the built libraries).
#ifndef QX120IP_SIM_FIXTURE_H
#define QX120IP_SIM_FIXTURE_H

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DrvTestSupport.h"
#include "QxApi.h"
#include "QxSim.h"
#include "QxUsb.h"
#include "QxWin.h"
#include "ip/Qx120ipFront.h"
#include "ip/Qx120ipNet.h"
#include "ip/Qx120ipTls.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

// Runs simulated units through function pointers bound from QxSim.dll and gives each test its own
// settings folder, freshly loaded libraries and plain connections. A test starts a unit with Unit,
// may change the ini text with Settings, connects with ConnectTo and then asks the unit what it
// received. Started ids are kept so that TearDown can stop the units before it closes connections
// left open. The environment and the driver's connection table belong to the whole process, so two
// such tests cannot run side by side in one process.
struct Qx120ipSimApi {
    decltype(&QxSimQx120IpStart) start = nullptr;
    decltype(&QxSimQx120IpStop) stop = nullptr;
    decltype(&QxSimQx120IpCaFile) caFile = nullptr;
    decltype(&QxSimQx120IpBlock) block = nullptr;
    decltype(&QxSimQx120IpPreamble) preamble = nullptr;
    decltype(&QxSimQx120IpImage) image = nullptr;
    decltype(&QxSimQx120IpWaiting) waiting = nullptr;
    decltype(&QxSimLastError) lastError = nullptr;

    static Qx120ipSimApi &Get() {
        // Bound once, on the first call, and kept for the rest of the program. If the library does
        // not load, the pointers stay null, which SetUp checks through start.
        static Qx120ipSimApi api = [] {
            Qx120ipSimApi a;
            HMODULE m = LoadLibraryA((TestBinDir() + "/QxSim.dll").c_str());
            if (m == nullptr)
                return a;
            auto bind = [m](auto &f, const char *name) { f = reinterpret_cast<std::decay_t<decltype(f)>>(GetProcAddress(m, name)); };
            bind(a.start, "QxSimQx120IpStart");
            bind(a.stop, "QxSimQx120IpStop");
            bind(a.caFile, "QxSimQx120IpCaFile");
            bind(a.block, "QxSimQx120IpBlock");
            bind(a.preamble, "QxSimQx120IpPreamble");
            bind(a.image, "QxSimQx120IpImage");
            bind(a.waiting, "QxSimQx120IpWaiting");
            bind(a.lastError, "QxSimLastError");
            return a;
        }();
        return api;
    }
};

// One simulated unit.
struct Qx120ipUnit {
    INT id = -1;
    INT port = 0;
    std::string ca;

    std::vector<std::vector<uint8_t>> Blocks() const {
        std::vector<std::vector<uint8_t>> out;
        for (INT n = 0;; ++n) {
            uint8_t b[512];
            // Blocks are asked for by number until the answer is negative. The result is a copy of
            // that moment, so tests compare its size before and after a call; a block is cut to
            // 512 bytes.
            const INT len = Qx120ipSimApi::Get().block(id, n, b, sizeof b);
            if (len < 0)
                break;
            out.emplace_back(b, b + std::min<INT>(len, sizeof b));
        }
        return out;
    }
    std::vector<std::string> Preambles() const {
        std::vector<std::string> out;
        char t[32];
        for (INT n = 0; Qx120ipSimApi::Get().preamble(id, n, t, sizeof t) == 0; ++n)
            out.emplace_back(t);
        return out;
    }
    std::vector<uint8_t> Image(char side) const {
        // The first call, without a buffer, gives the size and the second fills it. No image gives
        // an empty vector, which ExpectImageOfSource reports.
        const INT n = Qx120ipSimApi::Get().image(id, side, nullptr, 0);
        std::vector<uint8_t> b(static_cast<size_t>(n > 0 ? n : 0));
        if (n > 0)
            Qx120ipSimApi::Get().image(id, side, b.data(), static_cast<DWORD>(b.size()));
        return b;
    }
};

class Qx120ipSim : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Qx120ipSimApi::Get().start, nullptr) << "QxSim.dll not loaded";
        PinLibraries();
        char tmpl[] = "/tmp/qx120ip_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        manifest_ = dir_ + "/manifest.txt";
        // The variables must be in place before the backend is reset below, since the next choice
        // of a backend goes by them.
        setenv("QX_SIMULATOR_MANIFEST", manifest_.c_str(), 1);
        // No USB units: the backend chosen at connect finds none.
        setenv("QX_SIMULATOR", "QX31", 1);
        unsetenv("QX_SIMULATOR_SCENARIO");
        QxUsbSetSimulatorFolder(TestBinDir().c_str());
        QxUsbResetBackend();
        // Plain must be allowed here: with OpenSSL out of reach and this set to False, a connect
        // is refused with -3.
        Settings("[QX120]\nQx120ip_AllowPlain=True\n");
        // Plain by default: OpenSSL under names that do not exist.
        Qx120ipSetOpenSslNames("libqx-no-crypto.so", "libqx-no-ssl.so");
    }
    void TearDown() override {
        for (INT id : started_)
            Qx120ipSimApi::Get().stop(id);
        // A test that ends early on a failed assertion leaves its connection open, so all slots
        // are swept.
        for (int h = 0; h < 256; ++h)
            if (Qx120ip().connection[h].open.load() != 0)
                QX120Eth_Close(static_cast<int16_t>(h), nullptr);
        Qx120ipSetOpenSslNames(nullptr, nullptr);
        QxUsbResetBackend();
        unsetenv("QX_SIMULATOR");
        unsetenv("QX_SIMULATOR_MANIFEST");
        QxLibrariesUnloadAll();
        QxProcessDetach();
        QxProcessAttach(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // The kit's libraries stay mapped for the whole program: each test binds
    // and frees them again, and a library that really leaves and comes back
    // with every test wears on the leak checker's thread handling at exit.
    static void PinLibraries() {
        static const bool pinned = [] {
            std::error_code ec;
            for (const auto &e : std::filesystem::directory_iterator(TestBinDir(), ec))
                if (e.path().extension() == ".so" && e.path().filename() != "libQxApi.so")
                    dlopen(e.path().c_str(), RTLD_NOW | RTLD_NODELETE);
            return true;
        }();
        (void)pinned;
    }
    // A settings folder: QxApi.ini with this text, the built libraries linked beside it.
    void Settings(const std::string &ini) {
        const std::string lib = dir_ + "/lib";
        std::error_code ec;
        std::filesystem::create_directories(lib, ec);
        for (const auto &e : std::filesystem::directory_iterator(TestBinDir(), ec)) {
            const auto to = std::filesystem::path(lib) / e.path().filename();
            if (e.path().extension() == ".so" && !std::filesystem::exists(to))
                std::filesystem::create_symlink(e.path(), to, ec);
        }
        // The temporary stream replaces the old text and closes at the end of the statement, so
        // the file is complete before the attach below. Links made by an earlier call are kept.
        std::ofstream(lib + "/QxApi.ini") << ini;
        QxLibrariesUnloadAll();
        QxProcessDetach();
        QxProcessAttach((lib + "/").c_str());
        CaricamentoLibrerie();
    }
    Qx120ipUnit Unit(const std::string &scenario = "documents 3 lines=300\n", INT certificate = 0) {
        Qx120ipUnit u;
        u.id = Qx120ipSimApi::Get().start(0, scenario.c_str(), certificate, &u.port);
        EXPECT_GE(u.id, 0) << Qx120ipSimApi::Get().lastError();
        if (u.id >= 0) {
            started_.push_back(u.id);
            char path[256];
            if (Qx120ipSimApi::Get().caFile(u.id, path, sizeof path) == 0)
                u.ca = path;
        }
        return u;
    }
    std::vector<std::string> Manifest() const { return ManifestCodelines(manifest_); }
    static SHORT ConnectTo(const Qx120ipUnit &u, int32_t *reply = nullptr) {
        // Without a reply pointer the caller can test the handle: a unit connected by address gets
        // 16 + n, where n is its index in the driver's connection table.
        SHORT h = -1;
        const int32_t r = QXConnectWithIPAddress(nullptr, nullptr, QX_UNIT_QX120_IP, "127.0.0.1",
                                                 static_cast<uint16_t>(u.port), &h);
        if (reply != nullptr)
            *reply = r;
        return h;
    }
    std::string dir_, manifest_;
    std::vector<INT> started_;
};

#endif // QX120IP_SIM_FIXTURE_H

// The simulated QX120 behind the USB layer, started from a scenario, for
// the tests that go through the export frame.
#ifndef QX120_SIM_FIXTURE_H
#define QX120_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <algorithm>
#include <filesystem>

#include "DrvTestSupport.h"
#include "Qx120Front.h"
#include "Qx120Link.h"
#include "Qx120Loop.h"
#include "QxApi.h"
#include "QxUsb.h"
#include "QxWin.h"
#include "SimScenario.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

// A front side as the unit sends it: the head meets the document's right
// end first, so the scan positions (each positionBytes long) of the
// source, left to right, come in reverse.
inline std::vector<uint8_t> SentFront(std::vector<uint8_t> plane, size_t positionBytes) {
    const size_t n = plane.size() / positionBytes;
    std::vector<uint8_t> out(plane.size());
    for (size_t i = 0; i < n; ++i)
        std::copy_n(plane.begin() + static_cast<long>((n - 1 - i) * positionBytes), positionBytes,
                    out.begin() + static_cast<long>(i * positionBytes));
    return out;
}

// A tap on the QX120 pipes: each command-pipe write as hex text, each
// data-pipe read as "post <bytes>" when it is put in flight and "done <n>"
// (n counted from 1 per exchange) when it is collected.  A write that starts
// with `failPrefix` fails once with `failError` and never reaches the unit.
// Data-pipe read number `shortPiece` (from 1; 0 none) brings only
// `shortGot` bytes: the rest of its place keeps what it held before.
struct Qx120Tap {
    static int &ShortPiece() {
        static int piece = 0;
        return piece;
    }
    static uint32_t &ShortGot() {
        static uint32_t got = 0;
        return got;
    }
    // The place of the short read and what it held when posted.
    static std::vector<uint8_t> &ShortBefore() {
        static std::vector<uint8_t> before;
        return before;
    }
    static uint8_t *&ShortPlace() {
        static uint8_t *place = nullptr;
        return place;
    }
    static std::vector<std::string> &Events() {
        static std::vector<std::string> events;
        return events;
    }
    static std::string &FailPrefix() {
        static std::string prefix;
        return prefix;
    }
    static uint32_t &FailError() {
        static uint32_t error = 0;
        return error;
    }
    static std::vector<Qx120Piece *> &Posted() {
        static std::vector<Qx120Piece *> posted;
        return posted;
    }
    static bool Write(UsbDevice_Qx120 *dev, bool winUsb, const uint8_t *data, uint32_t length, uint32_t *err) {
        const std::string hex = HexOf(data, length);
        if (!FailPrefix().empty() && hex.compare(0, FailPrefix().size(), FailPrefix()) == 0) {
            FailPrefix().clear();
            Events().push_back("fail " + hex);
            *err = FailError();
            return false;
        }
        Events().push_back(hex);
        Posted().clear();
        return Qx120UsbPipes().write(dev, winUsb, data, length, err);
    }
    static Qx120Piece *Post(UsbDevice_Qx120 *dev, bool winUsb, uint8_t *buffer, uint32_t length, uint32_t *err) {
        if (static_cast<int>(Posted().size()) + 1 == ShortPiece()) {
            ShortBefore().assign(buffer, buffer + length);
            ShortPlace() = buffer;
        }
        Qx120Piece *piece = Qx120UsbPipes().post(dev, winUsb, buffer, length, err);
        Events().push_back("post " + std::to_string(length));
        Posted().push_back(piece);
        return piece;
    }
    static bool Result(Qx120Piece *piece, uint32_t *got, uint32_t *err) {
        const bool done = Qx120UsbPipes().result(piece, got, err);
        if (done) {
            const auto &p = Posted();
            const long n = std::find(p.begin(), p.end(), piece) - p.begin() + 1;
            Events().push_back("done " + std::to_string(n));
            if (n == ShortPiece() && *got > ShortGot()) {
                std::copy(ShortBefore().begin() + ShortGot(), ShortBefore().begin() + *got, ShortPlace() + ShortGot());
                *got = ShortGot();
            }
        }
        return done;
    }
    static void Install() {
        static const Qx120PipeOps ops = [] {
            Qx120PipeOps o = Qx120UsbPipes();
            o.write = Write;
            o.post = Post;
            o.result = Result;
            return o;
        }();
        Events().clear();
        FailPrefix().clear();
        ShortPiece() = 0;
        Qx120SetPipes(&ops);
    }
    static void Remove() { Qx120SetPipes(nullptr); }
    // The events that start with prefix.
    static std::vector<std::string> Matching(const std::string &prefix) {
        std::vector<std::string> out;
        for (const std::string &e : Events())
            if (e.compare(0, prefix.size(), prefix) == 0)
                out.push_back(e);
        return out;
    }
};

class Qx120Sim : public ::testing::Test {
protected:
    // A fresh folder under /tmp named from prefix ("" when none can be made).
    static std::string MakeFolder(const char *prefix) {
        std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
        return mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
    }
    void Start(const std::string &scenario = "") { sim_.Select(TestBinDir(), "QX120", scenario, "qx120_sim_"); }
    // The simulated unit from a scenario, connected through the frame; the
    // scenario as parsed, for the documents' source images.
    void Connect(const std::string &scenario, qxsim::Scenario &parsed, SHORT &h) {
        std::string why;
        ASSERT_TRUE(qxsim::parseScenario(scenario, parsed, why)) << why;
        Start(scenario);
        ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX120, &h), 0);
    }
    // The kit's libraries bound from the build's folder, as libQxApi.so binds them.
    static void BindLibraries() {
        QxLibrariesUnloadAll();
        QxProcessDetach();
        QxProcessAttach(TestBinDir().c_str());
        CaricamentoLibrerie();
    }
    void TearDown() override {
        Qx120Tap::Remove();
        Qx120StopRun();
        while (Qx120().openCount > 0)
            QX120_Close(nullptr, 'S');
        sim_.Release();
    }
    SimSelection sim_;
};

// The simulated unit and a fresh folder of the test's own under /tmp, which
// may serve as the library's folder (its settings, reports and libraries);
// the kit's libraries are bound from the build's folder again at the end.
class Qx120SimFolder : public Qx120Sim {
protected:
    void SetUp() override {
        dir_ = MakeFolder("qx120_sim");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        Qx120Sim::TearDown();
        BindLibraries();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    // The folder as the library's own: what it reads and writes beside itself.
    void AttachHere() {
        QxLibrariesUnloadAll();
        QxProcessDetach();
        QxProcessAttach((dir_ + "/").c_str());
        CaricamentoLibrerie();
    }
    std::string dir_;
};

#endif // QX120_SIM_FIXTURE_H

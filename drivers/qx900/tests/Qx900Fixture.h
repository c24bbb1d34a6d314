// The simulated QX900 behind the export frame, the blocks the driver
// writes, and the source pixels of the documents.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "DrvTestSupport.h"
#include "Qx900Front.h"
#include "Qx900Link.h"
#include "Qx900Loop.h"
#include "QxApi.h"
#include "QxApiQx900.h"
#include "QxSim.h"
#include "QxUsb.h"
#include "QxWin.h"
#include "SimQx900.h"
#include "SimScenario.h"

// Runs a test against a simulated unit set up from a scenario text. Start writes the scenario to a
// file, points the environment at it, resets the USB backend and hooks the write observer; Connect
// does the same and then opens the unit. From there blocks_ collects what the driver writes,
// parsed_ gives the documents to compare pixels with, and the manifest file lists the codelines.
// TearDown ends a run still active, closes the unit and undoes the hook and the environment.
class Qx900Test : public ::testing::Test {
protected:
    // Every block the driver writes, as hex text.
    struct Blocks {
        // The driver has a loop thread of its own, so a block may arrive while the test is taking
        // the list.
        std::mutex lock;
        std::vector<std::string> all;
        // Hands over the blocks since the last call and leaves the list empty, so a block is seen
        // by one take only.
        std::vector<std::string> take() {
            std::lock_guard<std::mutex> g(lock);
            std::vector<std::string> out;
            out.swap(all);
            return out;
        }
    };
    static void Observe(const uint8_t *b, uint32_t n, void *context) {
        auto *blocks = static_cast<Blocks *>(context);
        std::string s = HexOf(b, n);
        std::lock_guard<std::mutex> g(blocks->lock);
        blocks->all.push_back(s);
    }

    // The assertion inside returns from Start alone, not from the test that called it.
    void Start(const std::string &scenario) {
        QxUsbSetSimulatorFolder(TestBinDir().c_str());
        setenv("QX_SIMULATOR", "QX900", 1);
        unsetenv("QX_SIMULATOR_DOCUMENTS");
        tag_ = testing::UnitTest::GetInstance()->current_test_info()->name();
        // Parameterised names carry a '/': the tag names a file.
        for (char &c : tag_)
            if (c == '/')
                c = '_';
        // The process id keeps test processes running side by side off each other's files.
        path_ = testing::TempDir() + "qx900_" + tag_ + "_" + std::to_string(GetCurrentProcessId()) + ".txt";
        manifest_ = path_ + ".manifest";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the backend is reset.
        std::ofstream(path_) << scenario;
        // A test may start several scenarios under one name; the codelines of the earlier one must
        // not be counted again.
        std::remove(manifest_.c_str());
        setenv("QX_SIMULATOR_SCENARIO", path_.c_str(), 1);
        setenv("QX_SIMULATOR_MANIFEST", manifest_.c_str(), 1);
        std::string why;
        ASSERT_TRUE(qxsim::parseScenario(scenario, parsed_, why)) << why;
        QxUsbResetBackend();
        Qx900SetWriteObserver(Observe, &blocks_);
    }
    void Connect(const std::string &scenario, SHORT &h, QX_Reply expected = 0) {
        Start(scenario);
        ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX900, &h), expected);
    }
    // The order matters: the run is drained before the close, and the observer is unhooked while
    // blocks_, which it points to, still exists. Some tests also call this between their cases, so
    // it has to work when nothing is open.
    void TearDown() override {
        while (Qx900RunActive()) {
            char a[256], b[256];
            if (QX900_GetDocData(nullptr, a, b, 0, 0, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                 0) == -11)
                break;
        }
        if (Qx900().opened.load() != 0)
            QX900_Close(nullptr, 0);
        Qx900SetWriteObserver(nullptr, nullptr);
        QxUsbResetBackend();
        unsetenv("QX_SIMULATOR");
        unsetenv("QX_SIMULATOR_SCENARIO");
        unsetenv("QX_SIMULATOR_MANIFEST");
        std::remove(path_.c_str());
        std::remove(manifest_.c_str());
    }
    // The manifest's codelines, in feeding order.
    std::vector<std::string> Manifest() { return ManifestCodelines(manifest_); }
    static int Sorted(QxSimQx900Sort *records, int count) {
        // The entry is looked up in the loaded simulator; -2 tells a missing entry from a record
        // count.
        auto f = SimEntry<decltype(&QxSimQx900Sorted)>("QxSimQx900Sorted");
        return f != nullptr ? f(0, records, count) : -2;
    }
    static int PocketFull(int pocket, int full) {
        auto f = SimEntry<decltype(&QxSimQx900PocketFull)>("QxSimQx900PocketFull");
        return f != nullptr ? f(0, pocket, full) : -2;
    }
    static bool Contains(const std::vector<std::string> &blocks, const std::string &prefix) {
        // Only the start of a block counts: "25" matches "25 30 00" but not "00 25".
        for (const std::string &b : blocks)
            if (b.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    // An 8-bit DIB against the source at 100 or 200 dpi; the front drops
    // the columns the width rounding left out, at its left edge.
    static void ExpectGrey256(HANDLE dib, const qxsim::DocumentImage &doc, bool front, int dpi) {
        ASSERT_NE(dib, nullptr);
        const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(dib));
        const auto *h = reinterpret_cast<const BITMAPINFOHEADER *>(p);
        const uint32_t lines = qxsim::qx900Lines(doc, dpi);
        // With 1203 lines the image is 1200 wide: the front begins at source column 3, the rear at
        // column 0 and loses its last three.
        const uint32_t w = lines & ~3u;
        const uint32_t height = dpi == 100 ? 432 : 864;
        EXPECT_EQ(h->biBitCount, 8);
        EXPECT_EQ(static_cast<uint32_t>(h->biWidth), w);
        EXPECT_EQ(static_cast<uint32_t>(h->biHeight), height);
        // Skips the header and 256 palette entries of 4 bytes. The width is a multiple of four, so
        // rows have no padding and r * w finds them.
        const uint8_t *px = p + 40 + 1024;
        int wrong = 0;
        for (uint32_t r = 0; r < height; r += 7)
            for (uint32_t c = 0; c < w; c += 3)
                wrong += px[r * w + c] != qxsim::qx900Sample(doc, front, 0, dpi, front ? c + lines - w : c, r);
        EXPECT_EQ(wrong, 0);
        GlobalUnlock(dib);
    }

    Blocks blocks_;
    qxsim::Scenario parsed_;
    std::string tag_, path_, manifest_;
};

/*
 * Builds the DIB images the task tests work on, reads and writes single pixels in them, and holds
 * one temporary folder for the whole run. A global test environment binds the libraries and makes
 * the folder before the first test, then removes it after the last, so TempPath names a usable
 * place only while tests run. Images come back as handles that the caller has to free, for example
 * through FreeDib.
 */
#include "TasksTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Dib.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

using namespace qx::img;

namespace {

std::string g_tempDir;

// The kit's libraries are bound from the folder of the deliverables, as
// libQxApi.so would bind them from its own folder.
class TasksEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char *bin = std::getenv("QX_BIN_DIR");
        ASSERT_NE(bin, nullptr) << "QX_BIN_DIR names the folder of libPixkit.so";
        QxProcessDetach();
        QxProcessAttach(bin);
        CaricamentoLibrerie();
        // mkdtemp writes the real name over the six X characters, so the template has to be a
        // writable array and not a string literal.
        char tmpl[] = "/tmp/qx_tasks_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_tempDir = tmpl;
    }
    void TearDown() override {
        // QX_TASKS_KEEP keeps the written files, e.g. as fuzzer seeds.
        if (std::getenv("QX_TASKS_KEEP"))
            return;
        // With an error code passed in, remove_all reports a failed delete there instead of
        // throwing out of the teardown.
        std::error_code ec;
        std::filesystem::remove_all(g_tempDir, ec);
    }
};

// Registered during static initialisation, before the tests run; googletest takes ownership and
// deletes the object.
const auto *g_env = ::testing::AddGlobalTestEnvironment(new TasksEnvironment);

}  // namespace

HGLOBAL MakeDib(int bits, int width, int height, int dpi, uint8_t level) {
    HGLOBAL h = AllocateDib(bits, width, height, dpi);
    const DibView v = DibViewOf(h);
    uint8_t fill = level;
    if (bits == 1)
        fill = level ? 0xFF : 0x00;
    else if (bits == 4)
        fill = uint8_t((level >> 4) * 0x11);
    // Fills the full stride, row padding included. At 4 bits a level of 0x9C becomes 0x99, so both
    // pixels of a byte hold 9.
    for (int y = 0; y < v.height; ++y)
        std::fill(v.row(y), v.row(y) + v.stride, fill);
    return h;
}

uint8_t &Px(HGLOBAL dib, int x, int row) {
    const DibView v = DibViewOf(dib);
    return v.row(row)[x * (v.bitsPerPixel / 8)];
}

bool BitWhite(HGLOBAL dib, int x, int row) {
    const DibView v = DibViewOf(dib);
    // The leftmost pixel is the top bit: x = 10 lies in byte 1, shifted down by 5.
    return (v.row(row)[x >> 3] >> (7 - (x & 7))) & 1;
}

void SetBit(HGLOBAL dib, int x, int row, bool white) {
    const DibView v = DibViewOf(dib);
    const uint8_t mask = uint8_t(0x80u >> (x & 7));
    if (white)
        v.row(row)[x >> 3] |= mask;
    else
        v.row(row)[x >> 3] &= uint8_t(~mask);
}

HGLOBAL MakePattern(int width, int height, int dpi) {
    HGLOBAL h = MakeDib(8, width, height, dpi, 0);
    const DibView v = DibViewOf(h);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // With a width of 40 the ramp runs from 150 to 150 + 87 = 237, so it never overflows a
            // byte.
            uint8_t g = uint8_t(150 + (x * 90) / std::max(1, width));
            if (x < 3 || y < 3 || x >= width - 3 || y >= height - 3)
                g = 10;
            // Tested after the frame, so a stroke replaces it where they meet: pixel (0, 0) ends
            // as 30, not 10.
            if ((x / 7 + y / 5) % 9 == 0 && (y % 11) < 2)
                g = 30;
            v.row(y)[x] = g;
        }
    return h;
}

std::string TempPath(const std::string &name) { return g_tempDir + "/" + name; }

std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

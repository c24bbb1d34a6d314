/*
 * Runs one fixed punched document, one read and one region check with tracing on, then examines
 * the files they leave. Fields are first checked at fixed byte offsets against values known from
 * the synthetic document, then each file is compared whole with its golden copy. The capture
 * folder must be emptied before tracing starts, and the files are opened only after both instances
 * are closed and tracing is off.
 */
#include "DvkMicroHole.h"
#include "MhInternal.h"
#include "MhSynthetic.h"

#include <QxWin.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace mh;
using namespace mh::synth;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty vector, so a missing golden file differs from any
// trace with content.
std::vector<uint8_t> bytes_of(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Reads little-endian. The top byte is made unsigned before the shift, as 128 or more would not
// fit an int. There is no bounds check, so callers assert the size first.
int32_t i32_at(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}

// With MH_WRITE_GOLDEN set the files are written instead of compared.
void same_as_golden(const fs::path &made, const char *name) {
    const fs::path golden = fs::path(MH_GOLDEN_DIR) / name;
    if (std::getenv("MH_WRITE_GOLDEN")) fs::copy_file(made, golden, fs::copy_options::overwrite_existing);
    EXPECT_EQ(bytes_of(made), bytes_of(golden)) << name;
}

// The traces of one fixed punched document and one read of it.
TEST(MhTraceFiles, DocumentAndReadTracesAreGolden) {
    const fs::path folder = mh_capture_folder_for(nullptr);
    fs::remove_all(folder);
    ASSERT_TRUE(fs::create_directory(folder));
    // Switched off and on again to start from a known state; the checks below expect document 0
    // and read 0.
    ASSERT_EQ(MH_DisableTracing(), MH_OK);
    ASSERT_EQ(MH_EnableTracing(), MH_OK);

    PunchSpec s; // 200 dpi, band on the front, upright
    PunchedDoc d;
    make_punched(s, d);
    int rc = 99;
    MhDocProcInstance *doc = MH_CreateDocProcInstance(d.front, d.back, &rc);
    ASSERT_NE(doc, nullptr);
    float r[4];
    text_region(s, r);
    const MhRegion region{r[0], r[1], r[2], r[3]};
    HMODULE decod = LoadLibraryA(DVK_LIBRARY_FILE);
    MhDocReadInstance *read = MH_CreateDocReadInstance(doc, decod, nullptr, &region, &rc);
    ASSERT_NE(read, nullptr);
    uint8_t authentic = 0;
    EXPECT_EQ(MH_IsAuthenticRgn(doc, &region, &authentic), MH_OK);
    MH_CloseDocReadInstance(read);
    MH_CloseDocProcInstance(doc);
    MH_DisableTracing();

    const std::vector<uint8_t> bin = bytes_of(folder / "F00000_trace.bin");
    // The parts add up to 1842 bytes: 16 version characters and their terminator, four integers up
    // to 33, the band flag, the document number at 34, the band record at 38, and the two
    // transforms at 1650 and 1746.
    ASSERT_EQ(bin.size(), 17u + 4 * 4 + 1 + 4 + 1612 + 96 + 96);
    EXPECT_EQ(std::memcmp(bin.data(), "1.6.1.0_20180126", 17), 0);
    EXPECT_EQ(i32_at(bin, 17), 0);  // 200 dpi
    EXPECT_EQ(i32_at(bin, 21), 8);  // bit count
    EXPECT_EQ(i32_at(bin, 25), 0);  // band on the front
    EXPECT_EQ(i32_at(bin, 29), 0);  // hole areas
    EXPECT_EQ(bin[33], 1);          // band present
    EXPECT_EQ(i32_at(bin, 34), 0);  // document 0
    // A run starts at row 0 and wherever the ladder changes. The 265 rows hold far fewer than the
    // 100 runs of each kind a record can store, so the counts must agree exactly.
    int darkRuns = 0, lightRuns = 0;
    for (size_t y = 0; y < d.ladderRows.size(); ++y)
        if (y == 0 || d.ladderRows[y] != d.ladderRows[y - 1]) (d.ladderRows[y] ? darkRuns : lightRuns) += 1;
    EXPECT_EQ(i32_at(bin, 38 + 4), lightRuns);
    EXPECT_EQ(i32_at(bin, 38 + 808), darkRuns);
    EXPECT_EQ(i32_at(bin, 1650 + 28), 1);                        // front transform present
    EXPECT_EQ(i32_at(bin, 1746 + 28), 1);

    const std::vector<uint8_t> rd = bytes_of(folder / "F00000_C00000_trace.bin");
    ASSERT_GT(rd.size(), 79u + 4 + 32 + 512);
    EXPECT_EQ(i32_at(rd, 17), 0);  // read 0
    EXPECT_EQ(i32_at(rd, 21), 0);  // of document 0
    EXPECT_EQ(i32_at(rd, 25 + 12), 0); // criteria: hole areas
    EXPECT_EQ(rd[77], 1);          // authentic
    EXPECT_EQ(rd[78], 1);          // a text read
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(rd.data()) + 79 + 4 + 32), "M0124");
    const std::vector<uint8_t> rg = bytes_of(folder / "F00000_C00001_trace.bin");
    ASSERT_GT(rg.size(), 79u + 16 + 4);
    // This byte tells the two kinds of trace apart: 1 for the text read above, 0 here.
    EXPECT_EQ(rg[78], 0); // a region check
    EXPECT_EQ(i32_at(rg, 25 + 12), 1);

    for (const char *name : {"F00000_trace.bin", "F00000_trace.txt", "F00000_C00000_trace.bin",
                             "F00000_C00000_trace.txt", "F00000_C00001_trace.bin", "F00000_C00001_trace.txt"})
        same_as_golden(folder / name, name);
    // A failed assertion returns before this and leaves the folder for inspection; the next run
    // clears it at the start.
    fs::remove_all(folder);
}

} // namespace

#include "MhDib.h"
#include "MhInternal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using namespace mh;

namespace {

struct StrideCase {
    int32_t bits;
    size_t stride;
    size_t pixelsAt;
};

TEST(MhDib, StridesAndPaletteOfAFivePixelRow) {
    const StrideCase cases[] = {{1, 4, 48}, {4, 4, 104}, {8, 8, 1064}, {24, 16, 40}, {32, 20, 40}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(mh_stride(5, c.bits), c.stride);
        EXPECT_EQ(mh_dib_size(5, 1, c.bits), c.pixelsAt + c.stride);
    }
    for (int32_t bits : {0, 2, 16, 31}) {
        EXPECT_EQ(mh_stride(5, bits), 0u);
        EXPECT_EQ(mh_dib_new(5, 1, bits, kRes200, kRes200), nullptr);
    }
    EXPECT_EQ(mh_stride(0, 8), 0u);
}

TEST(MhDib, OneBitPaletteHasBlackAndWhiteOnly) {
    uint8_t *d = mh_dib_new(5, 2, 1, kRes200, kRes200);
    ASSERT_NE(d, nullptr);
    const uint8_t expected[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    EXPECT_EQ(std::memcmp(d + 40, expected, 8), 0);
    mh_dib_free(d);
}

struct GreyCase {
    int32_t bits;
    std::vector<uint8_t> firstRowBytes;
    uint8_t grey0, grey1;
};

TEST(MhDib, EightBitGreyOfEveryDepth) {
    const GreyCase cases[] = {
        {1, {0x80}, 255, 0},
        {4, {0xF3}, 255, 51},
        {8, {7, 200}, 7, 200},
        {24, {255, 255, 255, 10, 20, 31}, 255, 20},
        {32, {255, 255, 255, 0, 10, 20, 31, 0}, 255, 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        uint8_t *d = mh_dib_new(2, 1, c.bits, kRes300, kRes300);
        ASSERT_NE(d, nullptr);
        const size_t at = 40 + 4 * static_cast<size_t>(mh_palette_entries(c.bits));
        std::memcpy(d + at, c.firstRowBytes.data(), c.firstRowBytes.size());
        uint8_t *g = mh_dib_to8(d);
        ASSERT_NE(g, nullptr);
        const DibInfo info = mh_dib_info(g);
        EXPECT_EQ(info.bitCount, 8);
        EXPECT_EQ(info.xRes, kRes300);
        EXPECT_EQ(g[1064], c.grey0);
        EXPECT_EQ(g[1065], c.grey1);
        mh_dib_free(g);
        mh_dib_free(d);
    }
}

TEST(MhDib, BmpOfTenByTenGreyIs1198BytesWithPixelsAt1078) {
    uint8_t *d = mh_dib_new(10, 10, 8, kRes200, kRes200);
    ASSERT_NE(d, nullptr);
    d[1064] = 0x5A;
    char path[] = "/tmp/mhbmpXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    mh_dib_write_bmp(path, d);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    ASSERT_EQ(file.size(), 1198u);
    const uint8_t head[14] = {'B', 'M', 0xAE, 0x04, 0, 0, 0, 0, 0, 0, 0x36, 0x04, 0, 0};
    EXPECT_EQ(std::memcmp(file.data(), head, 14), 0);
    EXPECT_EQ(file[1078], 0x5A);
    mh_dib_free(d);
}

TEST(MhDib, BmpOfNothingWritesNothing) {
    const std::string path = "/tmp/mh-never-written.bmp";
    std::remove(path.c_str());
    mh_dib_write_bmp(path.c_str(), nullptr);
    uint8_t bad[40] = {40};
    bad[14] = 16; // 16-bit: refused
    mh_dib_write_bmp(path.c_str(), bad);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(MhCaptureFolder, BesideTheHostProgram) {
    EXPECT_EQ(mh_capture_folder_for("/opt/kit/bin/app"), "/opt/kit/bin/Images_DvkMicroHole");
    EXPECT_EQ(mh_capture_folder_for("app"), "");
    EXPECT_EQ(mh_capture_folder_for(("/" + std::string(250, 'a') + "/app").c_str()), "");
}

struct RectCase {
    const char *name;
    bool front;
    MhRegion region;
    bool ok;
    MhRect rect;
};

TEST(MhRegionToRect, MillimetresToPixelsMirroredAndClipped) {
    // 200 dpi, 1000 x 400: 1 mm is 7.874 px.
    uint8_t *d = mh_dib_new(1000, 400, 8, kRes200, kRes200);
    ASSERT_NE(d, nullptr);
    const float nan = std::nanf("");
    const RectCase cases[] = {
        {"front", true, {10, 5, 20, 4}, true, {79, 39, 157, 31}},
        {"back mirrored", false, {10, 5, 20, 4}, true, {764, 39, 157, 31}},
        {"clipped right", true, {120, 0, 50, 1}, true, {945, 0, 55, 8}},
        {"left of image", true, {-30, 0, 10, 10}, false, {}},
        {"right of image", true, {200, 0, 10, 10}, false, {}},
        {"below image", true, {0, 60, 10, 10}, false, {}},
        {"zero width", true, {10, 10, 0, 10}, false, {}},
        {"nan", true, {nan, 0, 10, 10}, false, {}},
        {"huge", true, {1e30f, 0, 1e30f, 10}, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MhRect r{-1, -1, -1, -1};
        EXPECT_EQ(mh_region_to_rect(c.front, d, &c.region, &r), c.ok);
        if (c.ok) {
            EXPECT_EQ(r.x, c.rect.x);
            EXPECT_EQ(r.y, c.rect.y);
            EXPECT_EQ(r.width, c.rect.width);
            EXPECT_EQ(r.height, c.rect.height);
        }
    }
    MhRect r;
    EXPECT_FALSE(mh_region_to_rect(true, d, nullptr, &r));
    const MhRegion any{1, 1, 1, 1};
    EXPECT_FALSE(mh_region_to_rect(true, nullptr, &any, &r));
    mh_dib_free(d);
}

} // namespace

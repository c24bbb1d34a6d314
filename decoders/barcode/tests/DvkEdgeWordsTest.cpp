// The locator's edge rows built word by word against the rule pixel by
// pixel: bit x of plane p is set exactly when the pixel's thinned planes
// hold p and its weakness is below p's threshold.
#include "DvkEdgeWords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using dvkloc::kMaxEdgePlanes;

struct Row {
    std::vector<uint8_t> weak, kept;
};

// The rule itself, one pixel and plane at a time.
bool isEdge(const Row &r, int32_t x, int p, const int *threshold) { return (r.kept[x] >> p & 1) && r.weak[x] < threshold[p]; }

// The words of every wanted plane (threshold >= 0) of a row, as the
// locator asks for them: candidates marked as its vector pass marks them.
std::vector<std::vector<uint64_t>> wordsOf(const Row &r, const int *threshold, int planes, bool wide = false)
{
    const int32_t w = int32_t(r.weak.size());
    const size_t words = (size_t(w) + 63) / 64;
    int slotOf[kMaxEdgePlanes], slots = 0, highest = 0;
    unsigned wanted = 0;
    for (int p = 0; p < kMaxEdgePlanes; ++p) {
        const bool in = p < planes && threshold[p] >= 0;
        slotOf[p] = in ? slots++ : -1;
        wanted |= unsigned(in) << p;
        if (in)
            highest = std::max(highest, threshold[p]);
    }
    std::vector<uint8_t> strong(size_t(w) + 8, 0);
    for (int32_t x = 0; x < w; ++x)
        strong[size_t(x)] = uint8_t(r.kept[size_t(x)] & wanted & (r.weak[size_t(x)] < highest ? 0xFF : 0));
    // Words filled with ones beforehand: every one of them must be written.
    std::vector<std::vector<uint64_t>> out(size_t(slots), std::vector<uint64_t>(words, ~uint64_t(0)));
    uint64_t *rows[kMaxEdgePlanes];
    for (int s = 0; s < slots; ++s)
        rows[s] = out[size_t(s)].data();
#if DVK_EDGE_WIDE
    if (wide) {
        int planeOf[kMaxEdgePlanes];
        for (int p = 0; p < kMaxEdgePlanes; ++p)
            if (slotOf[p] >= 0)
                planeOf[slotOf[p]] = p;
        dvkloc::edgeRowWordsWide(r.weak.data(), r.kept.data(), w, threshold, planeOf, slots, rows);
        return out;
    }
#endif
    (void)wide;
    const dvkloc::PassingPlanes pass(threshold, planes);
    dvkloc::edgeRowWords(r.weak.data(), r.kept.data(), strong.data(), w, pass, slotOf, slots, rows);
    return out;
}

void expectRule(const Row &r, const int *threshold, int planes, const char *what, bool wide = false)
{
    const std::vector<std::vector<uint64_t>> got = wordsOf(r, threshold, planes, wide);
    int slot = 0, wrong = 0;
    for (int p = 0; p < planes; ++p) {
        if (threshold[p] < 0)
            continue;
        const std::vector<uint64_t> &words = got[size_t(slot++)];
        for (int32_t x = 0; x < int32_t(words.size()) * 64; ++x) {
            const bool set = words[size_t(x) / 64] >> (x % 64) & 1;
            const bool want = x < int32_t(r.weak.size()) && isEdge(r, x, p, threshold);
            if (set != want && ++wrong <= 5)
                ADD_FAILURE() << what << ": plane " << p << " pixel " << x << " of " << r.weak.size();
        }
    }
    EXPECT_EQ(wrong, 0) << what;
}

TEST(EdgeWords, StatedRows)
{
    for (const bool wide : {false, true}) {
#if DVK_EDGE_WIDE
        if (wide && !__builtin_cpu_supports("avx2"))
            continue;
#else
        if (wide)
            continue;
#endif
        // weakness 10 20 30 40; plane 0 at threshold 25, plane 2 at 41, plane 3
        // at 0 (keeps nothing), plane 1 not wanted (held in no slot)
        const Row r{{10, 20, 30, 40}, {0x1, 0x5, 0x7, 0xC}};
        const int threshold[4] = {25, -1, 41, 0};
        const std::vector<std::vector<uint64_t>> got = wordsOf(r, threshold, 4, wide);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0], std::vector<uint64_t>{0x3});  // pixels 0 and 1
        EXPECT_EQ(got[1], std::vector<uint64_t>{0xE});  // pixels 1, 2 and 3
        EXPECT_EQ(got[2], std::vector<uint64_t>{0x0});
    }
}

TEST(EdgeWords, RandomRowsFollowTheRule)
{
    std::mt19937 rng(20261215);
    // Widths around the word and the eight-pixel steps; dense and sparse rows.
    const int32_t widths[] = {1, 3, 7, 8, 9, 63, 64, 65, 127, 128, 129, 200, 1217};
    for (const int32_t w : widths)
        for (const int planes : {4, 8})
            for (int round = 0; round < 40; ++round) {
                Row r{std::vector<uint8_t>(size_t(w)), std::vector<uint8_t>(size_t(w))};
                const int density = round % 4;  // 0: empty rows to 3: every pixel in some plane
                for (int32_t x = 0; x < w; ++x) {
                    r.weak[size_t(x)] = uint8_t(rng() % 256);
                    r.kept[size_t(x)] = int(rng() % 3) < density ? uint8_t(rng() % (1u << planes)) : 0;
                }
                int threshold[kMaxEdgePlanes];
                for (int p = 0; p < kMaxEdgePlanes; ++p) {
                    const int pick = int(rng() % 6);
                    threshold[p] = pick == 0 ? -1 : pick == 1 ? 0 : pick == 2 ? 255 : int(rng() % 256);
                }
                threshold[rng() % unsigned(planes)] = int(1 + rng() % 255);  // one plane wanted at least
                const std::string what = "width " + std::to_string(w);
                expectRule(r, threshold, planes, what.c_str());
#if DVK_EDGE_WIDE
                if (__builtin_cpu_supports("avx2"))
                    expectRule(r, threshold, planes, (what + ", 32 at a time").c_str(), true);
#endif
            }
}

}  // namespace

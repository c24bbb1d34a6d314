// Coefficient words and the upload packet, with the values written out.
#include <gtest/gtest.h>

#include "DvkServiceWords.h"

namespace {

// Each case changes one pixel of an even plane. Inside 50..1286 the difference must exceed 64, or
// the plane fails with the reply passed in; outside, the pixel gets 0x407F. Otherwise the word is
// 32767 / difference x 128 plus the dark level's low 7 bits.
TEST(CisWords, GreyPlaneEdges) {
    struct Case {
        int pixel, difference;
        int32_t reply;
        uint16_t word;
    } cases[] = {
        {49, 64, 0, 0x407F},    // outside the checked span: forgiven
        {1287, 64, 0, 0x407F},
        {50, 64, -353, 0},      // inside: the plane stops
        {1286, 64, -353, 0},
        {50, 65, 0, 504 * 128 + 20}, // 32767 / 65 = 504
        {700, 255 - 20, 0, 139 * 128 + 20},
        {700, 200, 0, 163 * 128 + 20},
    };
    for (const Case &c : cases) {
        uint8_t white[kCisPixels], dark[kCisPixels];
        for (int k = 0; k < kCisPixels; ++k) {
            dark[k] = 20;
            white[k] = 220; // difference 200 elsewhere
        }
        // The largest case, 255 - 20, gives 255, the most a byte holds.
        white[c.pixel] = static_cast<uint8_t>(20 + c.difference);
        std::vector<uint16_t> words;
        EXPECT_EQ(CisGreyPlane(white, dark, -353, &words), c.reply) << c.pixel;
        // On a failed plane the case's word is a mere filler and is not compared.
        if (c.reply == 0) {
            EXPECT_EQ(words[c.pixel], c.word) << c.pixel;
        }
    }
    // A small gain still gets the least multiplier, 128; the dark level
    // keeps its low 7 bits.
    uint8_t white[kCisPixels], dark[kCisPixels];
    for (int k = 0; k < kCisPixels; ++k) {
        dark[k] = 130;
        white[k] = 255;
    }
    // Pixel 0 now has the full difference: 32767 / 255 = 128. The others have 125, so 262, and 130
    // & 127 leaves 2.
    dark[0] = 0;
    std::vector<uint16_t> words;
    EXPECT_EQ(CisGreyPlane(white, dark, -353, &words), 0);
    EXPECT_EQ(words[0], 128 * 128 + 0);
    EXPECT_EQ(words[100], 262 * 128 + (130 & 127));
}

TEST(CisWords, PacketLayout) {
    std::vector<uint16_t> a(kCisPixels, 0x407F), b(kCisPixels, 0x1234);
    const std::vector<uint8_t> p = CisPacket(0x24, {&a, &b});
    ASSERT_EQ(p.size(), 6u + 5184u);
    // The last two bytes are the table length, low byte first: 2 planes x 1296 words x 2 bytes =
    // 5184 = 0x1440.
    const uint8_t head[6] = {0x24, 0x80, 0x03, 0x07, 0x40, 0x14};
    EXPECT_TRUE(std::equal(head, head + 6, p.begin()));
    EXPECT_EQ(p[6], 0x7F);
    EXPECT_EQ(p[7], 0x40);
    // The second plane follows the first directly, 2592 bytes on.
    EXPECT_EQ(p[6 + 2592], 0x34);
    EXPECT_EQ(p[6 + 2593], 0x12);
    std::vector<uint16_t> c(kCisPixels), d(kCisPixels), e(kCisPixels);
    const std::vector<uint8_t> five = CisPacket(0x24, {&a, &b, &c, &d, &e});
    EXPECT_EQ(five[4] | five[5] << 8, 12960);
}

} // namespace

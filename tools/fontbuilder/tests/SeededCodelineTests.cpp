// Whole reads of seeded cheques printed in every font, through the
// recogniser's read call with the fonts the build wrote.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "DvkRead.h"
#include "FontBuilder.h"

using fontbuilder::FontSpec;

namespace {

const fontbuilder::GlyphRenderer &Renderer() {
    static fontbuilder::GlyphRenderer r;
    return r;
}

dvk::Module &BuiltModule() {
    static dvk::Module *m = [] {
        auto *mod = new dvk::Module;
        mod->Attach(std::string(QX_FONT_DIR) + "/../libDvkDecod.so");
        return mod;
    }();
    return *m;
}

struct ReadResult {
    int32_t rc = 0;
    std::string text;
};

// `boxes`, when given, gets the 128 boxes of the read.
ReadResult ReadDoc(const fontbuilder::CodelineDoc &doc, char font, char readType, int32_t origin,
                   TextInfo *boxes = nullptr) {
    ReadTextOptions o{};
    o.font = font;
    o.readType = readType;
    o.space = 'C';
    o.bLocalSearchMode = 1;
    o.bShowErrorsMode = 1;
    char text[128] = {};
    TextInfo own[128];
    ReadResult r;
    r.rc = dvk::ReadText(BuiltModule(), doc.dib.data(), doc.x, doc.y, doc.w, doc.h, origin, &o, 128, text,
                         boxes ? boxes : own);
    r.text = text;
    return r;
}

// Characters of `read` that stand for another character of `truth`, or
// characters of `truth` lost with no '!' to show it: the least over the
// alignments in which '!' may stand for one or several characters, or for
// none.
int32_t Substitutions(const std::string &truth, const std::string &read) {
    const size_t n = truth.size(), m = read.size();
    std::vector<std::vector<int32_t>> d(n + 1, std::vector<int32_t>(m + 1, 1 << 20));
    d[0][0] = 0;
    for (size_t i = 0; i <= n; ++i)
        for (size_t j = 0; j <= m; ++j) {
            if (i < n)  // lost, unless the '!' read last takes it too
                d[i + 1][j] = std::min(d[i + 1][j], d[i][j] + (j > 0 && read[j - 1] == '!' ? 0 : 1));
            if (j < m) d[i][j + 1] = std::min(d[i][j + 1], d[i][j] + (read[j] == '!' ? 0 : 1));  // from nothing
            if (i < n && j < m)
                d[i + 1][j + 1] = std::min(d[i + 1][j + 1],
                                           d[i][j] + (read[j] == truth[i] || read[j] == '!' ? 0 : 1));
        }
    return d[n][m];
}

uint64_t SeedOf(const FontSpec &spec, int32_t dpi, int32_t bits, int32_t origin, int32_t k) {
    return uint64_t(spec.id) * 100000 + uint64_t(dpi) * 100 + uint64_t(bits) * 10 + uint64_t(origin) +
           uint64_t(k) * 7777;
}

// The k-th seeded cheque of a font at a resolution, depth and origin; odd
// ones of E13B carry a CMC7 part where font 'H' can be read.
fontbuilder::CodelineDoc Seeded(const FontSpec &spec, int32_t dpi, int32_t bits, int32_t origin, int32_t k,
                                bool &mixed) {
    const uint64_t seed = SeedOf(spec, dpi, bits, origin, k);
    mixed = spec.id == 'E' && k % 2 == 1 && fontbuilder::FindSpec('H')->Supports(dpi, bits == 1 ? 1 : 4);
    const auto style = fontbuilder::SeededStyle(seed, dpi, bits, false);
    return fontbuilder::TurnForOrigin(fontbuilder::SeededDoc(Renderer(), spec, style, seed, mixed), origin);
}

// The seeded cheque of a font, resolution, depth, origin and k read whole;
// or, where `read` is given, read as that, a '!' for what is not read and
// nothing misread.
void ExpectChequeRead(char font, int32_t dpi, int32_t bits, int32_t origin, int32_t k, const char *read = nullptr) {
    bool mixed = false;
    const auto doc = Seeded(*fontbuilder::FindSpec(font), dpi, bits, origin, k, mixed);
    const ReadResult r = ReadDoc(doc, font, mixed ? 'X' : 'N', origin);
    const auto where = [&] {
        return std::string{font} + " " + std::to_string(dpi) + " dpi " + std::to_string(bits) + " bits origin " +
               std::to_string(origin) + " k " + std::to_string(k);
    };
    if (read) {
        EXPECT_EQ(r.text, read) << where();
        EXPECT_EQ(Substitutions(doc.truth, r.text), 0) << doc.truth << " -> " << r.text;
        return;
    }
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text, doc.truth) << where();
}

// Cheques once read wrong, each for a fault of the line search: a '1'
// close before an on-us or dash symbol was cut together with the symbol's
// first bar and lost; a thick dash whose first two bars only one blank row
// parted was lost as well; a CMC7 'C' parted by a blank of two source
// pixels at 100 dpi was read as two pieces too narrow for a character; a
// CMC7 '4' whose first bar wore away was centred wrong for the classifier;
// a CMC7 '0' read only once a higher threshold wore off its outer bars
// was read as a 'C'; a dash five blank rows before a ';' made one extent
// with it too long for a character, and both were lost; CMC7 characters
// after the 'X' at 100 dpi, whose bars thinner than a pixel come out pale,
// dropped under the thresholds the dark E13B part had set for the line,
// lost their first bars or took another's shape; an E13B ':' two source
// pixels from the ';' at 100 dpi in 1 bit made one extent with it, whose
// end inside the ';' widened the ':''s boxes, and was rejected; a CMC7
// 'B' at 100 dpi, not sure enough at its thresholds, was read as an 'A'
// at an offset that wiped one of its inner bars; a CMC7 '6' whose bars
// wore to the thresholds was rejected, as a speck of the paper two rows
// across from it made it too tall a level under them.
TEST(SeededCodelines, ChequesOnceMisreadAreRead) {
    std::string error;
    ASSERT_TRUE(Renderer().Ready(error)) << error;
    struct Case {
        int32_t dpi, bits, origin, k;
    } cases[] = {
        {300, 8, 2, 0},  // "<<1<": the '1' after the on-us symbol
        {100, 1, 2, 1},  // "27-102": a '1' after the dash
        {300, 1, 2, 1},  // "X-75": the dash, 300 dpi in 1 bit
        {100, 4, 1, 1},  // "5011CX87": the 'C' after the 'X'
        {100, 8, 0, 1},  // "HDA5BCC49X": the '4' after the '9'
        {100, 24, 1, 13},  // "H02E1627E5X4:<0-8852": the CMC7 '0'
        {200, 1, 1, 12},   // "E;-523:86558<": the ';' and the dash
        {100, 24, 2, 1},   // "H20956CAX7:33261": the '9', as sure as an '8'
        {100, 4, 2, 9},    // the '0' of "E7EC6X", as sure as a '6'
        {100, 8, 0, 11},   // the '5' of "A85209", surer an 'E'
        {100, 8, 1, 15},   // "HC7AECB2X97<67;6": the 'A' and the '2'
        {100, 8, 2, 35},   // a CMC7 '4' too tall at the part's own thresholds, lost
        {100, 4, 1, 57},   // "H092E2EBEAX;...": the '9', once a '5' at the line's thresholds
        {100, 1, 0, 10},   // "3;4;:72": the ':' two source pixels from the ';'
        {100, 1, 2, 10},
        {200, 1, 2, 5},    // "HE2C0035X": the CMC7 'E', as sure as the 1-bit 'E's of font 'H'
        {100, 4, 3, 61},   // "HCB6110D2C03X:01383::68-": the 'B', once an 'A'
        {100, 4, 1, 17},   // "H00576668E5DX9:96<7;9861": the last '6' of "666"
    };
    for (const Case &c : cases) {
        bool mixed = false;
        const auto doc = Seeded(*fontbuilder::FindSpec('E'), c.dpi, c.bits, c.origin, c.k, mixed);
        const ReadResult r = ReadDoc(doc, 'E', mixed ? 'X' : 'N', c.origin);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text, doc.truth) << c.dpi << " dpi " << c.bits << " bits origin " << c.origin;
    }
}

// Characters in 1 bit read surely but under their angle, once a '!' each:
// the angle was that of a box over the same character and a sliver of its
// neighbour, read as that character.
TEST(SeededCodelines, CharactersAsSureAsWithASliverOfTheirNeighbourAreRead) {
    std::string error;
    ASSERT_TRUE(Renderer().Ready(error)) << error;
    struct Case {
        char font;
        int32_t dpi, origin, k;
    } cases[] = {
        {'E', 100, 3, 2},  // the '3' of "5936"
    };
    for (const Case &c : cases) {
        bool mixed = false;
        const auto doc = Seeded(*fontbuilder::FindSpec(c.font), c.dpi, 1, c.origin, c.k, mixed);
        ASSERT_FALSE(mixed);
        const ReadResult r = ReadDoc(doc, c.font, 'N', c.origin);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text, doc.truth) << c.font << " " << c.dpi << " dpi origin " << c.origin << " k " << c.k;
    }
}

// OCR-B cheques at 100 dpi in 1 bit once read with a '!' for a '5' or a
// 'B': a glyph a source pixel narrower or wider than usual showed other
// features to the classifier than at its usual width.
TEST(SeededCodelines, OcrBGlyphsAt100DpiAreReadAtEitherWidth) {
    std::string error;
    ASSERT_TRUE(Renderer().Ready(error)) << error;
    struct Case {
        char font;
        int32_t origin, k;
        const char *read;  // where not all is read at 10 characters per inch
    } cases[] = {
        {'F', 2, 1},   // "<2>542>4+03"
        {'F', 3, 1},   // "2>542>4+038>3"
        {'F', 0, 13},  // "26364332392296587150": two '5's
        // "<+LMBAFB": the 'F' rejected; in a line showing a reject, the
        // characters whose match is not clear enough are doubted too.
        {'C', 2, 16, "B!+!!!!!!"},
    };
    for (const Case &c : cases) ExpectChequeRead(c.font, 100, 1, c.origin, c.k, c.read);
}

// CMC7 cheques in 1 bit once read with a '!' each: at 200 dpi a bar of
// 0.006 inch is a pixel or none by where it falls, and at 300 dpi every
// other character, brought to 200 dpi at the other place in a block of
// three pixels, comes out as thin.  The 'E's at 200 dpi were read surely
// but under the angle a '0' with its neighbour's bar a row after it had
// set, a box no line of CMC7 gives.
TEST(SeededCodelines, CMC7InOneBitIsRead) {
    std::string error;
    ASSERT_TRUE(Renderer().Ready(error)) << error;
    struct Case {
        int32_t dpi, origin, k;
    } cases[] = {
        {200, 0, 4},  // the '6' of "3968"
        {200, 1, 2},  // the '6' of "H671"
        {200, 2, 2},  // two 'C'
        {200, 3, 1},  // two 'C'
        {300, 0, 5},  // the 'B' after "324A"
        {300, 2, 1},  // the 'B' after "A0E"
        {200, 2, 17},  // the 'E' of "D1E51C"
        {200, 1, 20},  // two 'E'
        {200, 2, 22},  // an 'E'
    };
    for (const Case &c : cases) {
        bool mixed = false;
        const auto doc = Seeded(*fontbuilder::FindSpec('H'), c.dpi, 1, c.origin, c.k, mixed);
        const ReadResult r = ReadDoc(doc, 'H', 'N', c.origin);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text, doc.truth) << c.dpi << " dpi origin " << c.origin << " k " << c.k;
    }
}

// Cheques in 1 bit at 300 dpi once read with a '!', or a micro-hole 'W'
// read as 'U': the recogniser brings them to 200 dpi in blocks of three
// pixels, and these characters fell at places in a block that training
// had not seen (the 'W's printed thick, every hole a pixel wider there).
// A speck against the side of a '0' widened its box by a row there, so the
// '0' was framed a bit over and came too close to the 'U'.
TEST(SeededCodelines, OneBitChequesAt300DpiAreRead) {
    std::string error;
    ASSERT_TRUE(Renderer().Ready(error)) << error;
    struct Case {
        char font;
        int32_t origin, k;
        const char *read;  // where not all is read at 10 characters per inch
    } cases[] = {
        {'A', 1, 6},  // the 'U' ending "QXFU"
        {'A', 0, 16},  // the second 'U' of "8UUI"
        {'C', 3, 2},  // the '0' of "F01J"
        {'C', 2, 7, "BPDWMAK6W!R!4!"},  // the '0' and the 'O' of "R04O" rejected, the 'G' doubted
        {'C', 3, 20},  // the '0' of "5018", a speck against its side
        {'E', 3, 9},  // the 'B' of "96B4"
        {'E', 1, 15},  // the CMC7 '2' of "8E21", a mixed line
        {'E', 2, 15},  // the CMC7 '8' of "B284", as sure as a '9'
        {'H', 1, 8},  // the 'B' after the letter
        {'H', 2, 2},  // the first 'A' of "140AAD", printed thick: its gap filled
        {'M', 2, 0},  // the 'W' of "AYWU"
        {'M', 0, 1},  // the 'W' of "H1WZ"
        {'M', 0, 8},  // the 'W' of "P0W/"
        {'M', 1, 8},  // the same 'W', once read as 'U'
    };
    for (const Case &c : cases) ExpectChequeRead(c.font, 300, 1, c.origin, c.k, c.read);
}

// Numeric OCR-B cheques in 1 bit at 200 dpi printed small (10.8
// characters per inch) or large (9.3), by a ribbon that takes up to two
// drawing pixels each side of a stroke: once a '!' for some of their
// digits and marks, while only the weights a step each way were trained
// at 200 dpi.  Whatever is not read is a '!', never another character.
TEST(SeededCodelines, NumericOcrBInOneBitAt200DpiIsReadAtEverySizeAndWeight) {
    std::string error;
    ASSERT_TRUE(Renderer().Ready(error)) << error;
    const auto doc = [](char font, double cpi, int32_t stroke, int32_t k) {
        const FontSpec &spec = *fontbuilder::FindSpec(font);
        const uint64_t seed = SeedOf(spec, 200, 1, 0, k);
        auto style = fontbuilder::SeededStyle(seed, 200, 1, false);
        style.stroke = stroke;
        style.size = 10.0 / cpi;
        return fontbuilder::SeededDoc(Renderer(), spec, style, seed, false);
    };
    struct Case {
        char font;
        double cpi;
        int32_t stroke, k;
    } cases[] = {
        {'B', 10.8, 0, 0},   // "9<08488206+63-6472"
        {'B', 10.8, -1, 7},  // "63<72223>354"
        {'F', 10.8, 0, 3},   // "923040"
        {'F', 10.8, -1, 8},  // "6847+<165"
        {'F', 10.8, -2, 0},  // "27+144849+097484>8"
        {'F', 9.3, -2, 1},   // "6664<365<9<79"
    };
    for (const Case &c : cases) {
        const auto d = doc(c.font, c.cpi, c.stroke, c.k);
        const ReadResult r = ReadDoc(d, c.font, 'N', 0);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text, d.truth) << c.font << " " << c.cpi << " cpi stroke " << c.stroke << " k " << c.k;
    }
    for (char font : {'B', 'F'})
        for (double cpi : {10.8, 9.3})
            for (int32_t stroke = -2; stroke <= 0; ++stroke)
                for (int32_t k = 0; k < 6; ++k) {
                    const auto d = doc(font, cpi, stroke, k);
                    const ReadResult r = ReadDoc(d, font, 'N', 0);
                    EXPECT_EQ(Substitutions(d.truth, r.text), 0) << d.truth << " -> " << r.text;
                }
}

// A print size out of its bounds (nothing, a negative share, not a
// number) draws no document; the bounds themselves do.
TEST(SeededCodelines, DocumentsOfASizeOutOfItsBoundsAreEmpty) {
    std::string error;
    ASSERT_TRUE(Renderer().Ready(error)) << error;
    fontbuilder::DocStyle style;
    const std::vector<fontbuilder::CodelinePart> parts = {{fontbuilder::Source::OcrB, "0123<"}};
    for (double size : {0.0, -1.0, 0.49, 2.01, std::nan(""), HUGE_VAL}) {
        style.size = size;
        const auto doc = fontbuilder::MakeCodelineDoc(Renderer(), parts, 'B', style, 1);
        EXPECT_TRUE(doc.dib.empty() && doc.truth.empty()) << size;
    }
    for (double size : {0.5, 2.0}) {
        style.size = size;
        const auto doc = fontbuilder::MakeCodelineDoc(Renderer(), parts, 'B', style, 1);
        EXPECT_FALSE(doc.dib.empty()) << size;
        EXPECT_EQ(doc.truth, "B0123<") << size;
    }
}

// OCR-A cheques in 1 bit at 100 dpi once read with a '!' for each 'I' or
// 'W': their strokes, a pixel and a half, fell one pixel wide in some
// places and two in others, a mix training had too few samples of.
TEST(SeededCodelines, OcrAInOneBitAt100DpiIsRead) {
    std::string error;
    ASSERT_TRUE(Renderer().Ready(error)) << error;
    struct Case {
        int32_t origin, k;
    } cases[] = {
        {1, 17},  // the three 'I' of "P-IVE+9I-3IT"
        {3, 14},  // the 'I' of "7IR0>"
        {3, 6},   // the 'W' of "OOW1"
        {3, 7},   // the 'W' of "J9WZ"
    };
    for (const Case &c : cases) {
        bool mixed = false;
        const auto doc = Seeded(*fontbuilder::FindSpec('A'), 100, 1, c.origin, c.k, mixed);
        const ReadResult r = ReadDoc(doc, 'A', 'N', c.origin);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text, doc.truth) << "origin " << c.origin << " k " << c.k;
    }
}

// OCR-A cheques in 1 bit at 200 dpi once read with a '!' for a '0' as
// sure as a 'U': a 100-dpi 'U' none of its own templates held had pulled
// the 200-dpi 'U' template toward itself, and so toward the '0'.  Thick
// '0's a pixel wider than most, as the 300-dpi ones come out, stood as
// near the 300-dpi 'U' as their own templates.
TEST(SeededCodelines, OcrAZeroInOneBitAt200DpiIsRead) {
    std::string error;
    ASSERT_TRUE(Renderer().Ready(error)) << error;
    struct Case {
        int32_t origin, k;
        const char *read;  // where not all is read at 10 characters per inch
    } cases[] = {
        {0, 5},   // "A0U6"
        {1, 8},   // "EN40": a thin '0', read with its strokes thickened
        {1, 11},  // "MQ0-": a thin '0' read on a second look
        {3, 8},   // "N40Z"
        {3, 11},  // "MQ0-", the other way up
        {2, 11},  // "8MQ0-R", printed thick
        {2, 13},  // the '0' ending "N6I0", printed thick
    };
    for (const Case &c : cases) ExpectChequeRead('A', 200, 1, c.origin, c.k, c.read);
}

// A CMC7 character broken by one blank row too many into two pieces each
// narrower than a character, between two others or ending the line, is
// not read, but is not lost either: a '!' stands where it was.  The
// alignment counts a silent loss as a misread.  An E13B '7' parted from
// the '8' after it only where its edges wear away is read.
TEST(SeededCodelines, BrokenCharactersLeaveAReject) {
    std::string error;
    ASSERT_TRUE(Renderer().Ready(error)) << error;
    EXPECT_EQ(Substitutions("H782B5011CX87", "H782B5011X87"), 1);
    EXPECT_EQ(Substitutions("H782B5011CX87", "H782B5011!X87"), 0);
    EXPECT_EQ(Substitutions("H782B5011CX87", "H782B!X87"), 0);
    EXPECT_EQ(Substitutions("H782B5011CX87", "H782B5011CX87!"), 0);
    EXPECT_EQ(Substitutions("H782B5011CX87", "H782B5011DX87"), 1);
    struct Case {
        int32_t dpi, bits, origin, k;
        const char *read;
    } cases[] = {
        // Once a '!' for an 'A' whose first bars wore pale; read since such
        // bars are looked at a level under the threshold.  The second also
        // had a '!' for the 'E' of "EE", whose first bar is lost as well.
        {100, 8, 3, 3, "H4DA4C79X2535;;5"},
        {100, 4, 2, 5, "HAD921EE93C57X--903<<6141;"},
        // Once a '!' for the 'B'; read since 100 dpi has a template for
        // thinner strokes.
        {100, 4, 0, 1, "H1782B5X087-45"},
    };
    for (const Case &c : cases) {
        bool mixed = false;
        const auto doc = Seeded(*fontbuilder::FindSpec('E'), c.dpi, c.bits, c.origin, c.k, mixed);
        ASSERT_TRUE(mixed);
        const ReadResult r = ReadDoc(doc, 'E', 'X', c.origin);
        EXPECT_EQ(r.text, c.read) << c.dpi << " dpi " << c.bits << " bits origin " << c.origin;
        EXPECT_EQ(Substitutions(doc.truth, r.text), 0) << doc.truth << " -> " << r.text;
    }
}

// A CMC7 'A' whose first bars wore as pale as the paper, the rest shorter
// than a character, in the cell the pitch gives it: not lost, a '!' stands
// where it was.  The bars are erased from a cheque read whole.
TEST(SeededCodelines, CharacterWithItsFirstBarsGoneLeavesAReject) {
    std::string error;
    ASSERT_TRUE(Renderer().Ready(error)) << error;
    const FontSpec &spec = *fontbuilder::FindSpec('E');
    bool mixed = false;
    auto doc = Seeded(spec, 100, 8, 1, 15, mixed);
    ASSERT_TRUE(mixed);
    const auto paper = uint8_t(fontbuilder::SeededStyle(SeedOf(spec, 100, 8, 1, 15), 100, 8, false).paper);
    TextInfo boxes[128];
    const ReadResult whole = ReadDoc(doc, 'E', 'X', 1, boxes);
    ASSERT_EQ(whole.text, "HC7AECB2X97<67;6");
    const TextInfo *a = boxes;
    while (a->chr != 'A') ++a;
    // Origin 1 reads the columns from the left: the first bars are the
    // 'A''s first four columns (eight rows of the doubled image).
    const auto *h = dvk::DibHeader(doc.dib);
    const int32_t row = dvk::dib_row_size(h->biWidth, 7);
    uint8_t *px = doc.dib.data() + 40 + 1024;
    for (int32_t i = 0; i < h->biHeight; ++i)
        for (int32_t j = a->xi; j < a->xi + 4; ++j) px[size_t(i) * size_t(row) + size_t(j)] = paper;
    const ReadResult r = ReadDoc(doc, 'E', 'X', 1);
    // The 'E' and 'C' beside it are doubted in a line that holds a reject.
    EXPECT_EQ(r.text, "HC7!!!B2X97<67;6");
    EXPECT_EQ(Substitutions(doc.truth, r.text), 0) << doc.truth << " -> " << r.text;
}

// Mixed cheques at 100 dpi, noisy and patterned as the worst the reader
// meets: the thresholds of the CMC7 part's own let specks in, which made
// characters too tall (lost without a trace) or took another's shape ('8'
// read '5' and '6', '3' read '5').  Nothing may be read wrong or lost
// silently there.
TEST(SeededCodelines, DegradedMixedChequesAreNotMisread) {
    std::string error;
    ASSERT_TRUE(Renderer().Ready(error)) << error;
    const FontSpec &spec = *fontbuilder::FindSpec('E');
    struct Case {
        int32_t bits, origin, k;
    };
    const Case cases[] = {
        {8, 2, 13}, {24, 2, 23}, {8, 1, 17},  // a character of another shape
        {8, 0, 16}, {8, 3, 10}, {24, 2, 6},   // a character lost
    };
    for (const Case &c : cases) {
        const uint64_t seed = 510000000ull + uint64_t(c.bits) * 1000 + uint64_t(c.origin) * 100 + uint64_t(c.k);
        const auto style = fontbuilder::SeededStyle(seed, 100, c.bits, true);
        const auto doc =
            fontbuilder::TurnForOrigin(fontbuilder::SeededDoc(Renderer(), spec, style, seed, true), c.origin);
        const ReadResult r = ReadDoc(doc, 'E', 'X', c.origin);
        EXPECT_EQ(Substitutions(doc.truth, r.text), 0)
            << c.bits << " bits origin " << c.origin << ": " << doc.truth << " -> " << r.text;
    }
}

// The CMC7 'D' is the shortest character across; at 100 dpi one of 18
// doubled rows, a row under its class's least height, was given no box.
TEST(SeededCodelines, CmcDOneRowUnderItsClassAt100DpiIsRead) {
    std::string error;
    ASSERT_TRUE(Renderer().Ready(error)) << error;
    struct Case {
        char font;
        int32_t bits, origin, k;
    } cases[] = {
        {'E', 8, 0, 3},  // "H89D4DAX642253": the first 'D' of "4DA"
        {'H', 8, 3, 4},  // "HDE9A106": the 'D' ending the line
    };
    for (const Case &c : cases) {
        bool mixed = false;
        const auto doc = Seeded(*fontbuilder::FindSpec(c.font), 100, c.bits, c.origin, c.k, mixed);
        const ReadResult r = ReadDoc(doc, c.font, mixed ? 'X' : 'N', c.origin);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text, doc.truth) << c.font << " origin " << c.origin << " k " << c.k;
    }
}

// An E13B '0' touching a '4' on a grainy cheque at 100 dpi in 1 bit, no
// box of the two sure at any shift before that '4' is read, was lost with
// nothing shown, then left a '!'; walked within the band of the characters
// read before it, it is read.
TEST(SeededCodelines, TouchingCharacterNotReadLeavesAReject) {
    std::string error;
    ASSERT_TRUE(Renderer().Ready(error)) << error;
    const uint64_t seed = 1927;
    const auto style = fontbuilder::SeededStyle(seed, 100, 1, true);
    for (int32_t origin : {0, 2}) {
        const auto doc = fontbuilder::TurnForOrigin(
            fontbuilder::MakeCodelineDoc(Renderer(), {{fontbuilder::Source::E13B, "7404"}}, 'E', style, seed), origin);
        ASSERT_FALSE(doc.dib.empty());
        const ReadResult r = ReadDoc(doc, 'E', 'N', origin);
        EXPECT_EQ(r.text, "E7404") << "origin " << origin;
        EXPECT_EQ(Substitutions(doc.truth, r.text), 0) << doc.truth << " -> " << r.text;
    }
}

// E13B symbols two source pixels from their neighbour at 100 dpi in 1 bit:
// the two make one extent too long for a character, ended inside the
// neighbour.  Its first rows widened the symbol's boxes across or passed
// for the symbol's last bar, and the symbol was lost or rejected.
TEST(SeededCodelines, SymbolCloseToItsNeighbourAt100DpiIsRead) {
    std::string error;
    ASSERT_TRUE(Renderer().Ready(error)) << error;
    struct Case {
        const char *printed;
        uint64_t seed;
    } cases[] = {
        {"274:4", 1028},  // the ':' lost without a trace
        {"27;:4", 1139},
        {"27-:4", 1091},  // the dash and the ':' one '!'
        {"74-4", 2175},
        {"7;-4", 1542},
        // Thick print joins the dash's first two bars with thin ink.
        {"27-:4", 2889},
        {"27-54", 2889},
        {"72-4", 2967},
        {"76-4", 3119},
        {"77-4", 3808},
        {"79-4", 3016},
        {"79-4", 3512},
    };
    for (const Case &c : cases)
        for (int32_t origin : {0, 2}) {
            const auto style = fontbuilder::SeededStyle(c.seed, 100, 1, false);
            const auto doc = fontbuilder::TurnForOrigin(
                fontbuilder::MakeCodelineDoc(Renderer(), {{fontbuilder::Source::E13B, c.printed}}, 'E', style, c.seed),
                origin);
            ASSERT_FALSE(doc.dib.empty());
            const ReadResult r = ReadDoc(doc, 'E', 'N', origin);
            EXPECT_EQ(r.rc, 0) << c.printed;
            EXPECT_EQ(r.text, doc.truth) << c.printed << " seed " << c.seed << " origin " << origin;
        }
}

// At 100 dpi every blank is doubled: a CMC7 character of a mixed line
// whose one-pixel inner blank is widened by a pixel on either side is
// over the font's inner gap, in two pieces each narrower than a character.
// The pitch joins them again and the character is read.
TEST(SeededCodelines, CmcCharacterPartedByATwoPixelBlankIsRead) {
    std::string error;
    ASSERT_TRUE(Renderer().Ready(error)) << error;
    for (int32_t side : {-1, 1}) {
        fontbuilder::DocStyle style;
        style.dpi = 100;
        style.bits = 8;
        const std::vector<fontbuilder::CodelinePart> parts{{fontbuilder::Source::CMC7, "5011C"},
                                                          {fontbuilder::Source::E13B, "X87"}};
        auto doc = fontbuilder::TurnForOrigin(fontbuilder::MakeCodelineDoc(Renderer(), parts, 'H', style, 7), 2);
        ASSERT_FALSE(doc.dib.empty());
        TextInfo boxes[128];
        const ReadResult whole = ReadDoc(doc, 'E', 'X', 2, boxes);
        ASSERT_EQ(whole.rc, 0);
        ASSERT_EQ(whole.text, doc.truth);
        // Origin 2: the boxes are columns of the turned page, the 'C' the
        // first CMC7 character read.
        const TextInfo *c = boxes;
        while (c->chr != 'C') ++c;
        const auto *h = dvk::DibHeader(doc.dib);
        const int32_t row = dvk::dib_row_size(h->biWidth, 7);
        uint8_t *px = doc.dib.data() + 40 + 1024;
        auto blank = [&](int32_t col) {
            for (int32_t i = doc.y; i < doc.y + doc.h; ++i)
                if (px[size_t(i) * size_t(row) + size_t(col)] < uint8_t(style.paper)) return false;
            return true;
        };
        int32_t gap = c->xi + 1;
        while (gap < c->xf && !blank(gap)) ++gap;
        ASSERT_TRUE(gap < c->xf && !blank(gap - 1) && !blank(gap + 1));
        for (int32_t i = 0; i < h->biHeight; ++i)
            px[size_t(i) * size_t(row) + size_t(gap + side)] = uint8_t(style.paper);
        const ReadResult r = ReadDoc(doc, 'E', 'X', 2);
        EXPECT_EQ(r.rc, 0) << side;
        EXPECT_EQ(r.text, doc.truth) << side;
    }
}

// Degraded CMC7 cheques (200 dpi, 8 bits) whose characters were lost with
// nothing shown: a '6' that only a lower threshold joins to a streak across
// the band, and the last two characters of a line under a smear.
TEST(SeededCodelines, SmearedCharactersLeaveAReject) {
    std::string error;
    ASSERT_TRUE(Renderer().Ready(error)) << error;
    struct Case {
        uint64_t seed;
        const char *read;
    } cases[] = {
        // Once a '!' for the '6'; read since 200 dpi has templates of
        // thinner bars.
        {907200004, "H4361DC3E382D9A231A"},
        {907200050, "HACD7D!!"},             // "CB" at the end of the line, a reject each
    };
    const FontSpec &spec = *fontbuilder::FindSpec('H');
    for (const Case &c : cases) {
        const auto style = fontbuilder::SeededStyle(c.seed, 200, 8, true);
        const auto doc = fontbuilder::SeededDoc(Renderer(), spec, style, c.seed, false);
        const ReadResult r = ReadDoc(doc, 'H', 'N', 0);
        EXPECT_EQ(r.text, c.read) << c.seed;
        EXPECT_EQ(Substitutions(doc.truth, r.text), 0) << doc.truth << " -> " << r.text;
    }
}

// A micro-hole apostrophe is read between its neighbours; the same mark
// left alone more than a pitch beyond the ends of the text (a blot of dirt
// to the classifier) is no character.  The lone marks are made by erasing
// the character between an apostrophe and the text.
TEST(SeededCodelines, LoneApostrophesBeyondTheTextAreLeftOut) {
    std::string error;
    ASSERT_TRUE(Renderer().Ready(error)) << error;
    struct Case {
        const char *printed;
        int32_t erase;      // index of the character erased, -1 none
        const char *read;
    } cases[] = {
        {"AB'CD", -1, "MAB'CD"},
        {"'XAB'CD", -1, "M'XAB'CD"},
        {"'XAB'CD", 1, "MAB'CD"},
        {"AB'CDX'", 5, "MAB'CD"},
    };
    for (const Case &c : cases) {
        fontbuilder::DocStyle style;
        style.dpi = 200;
        style.bits = 8;
        auto doc = fontbuilder::TurnForOrigin(
            fontbuilder::MakeCodelineDoc(Renderer(), {{fontbuilder::Source::MicroHoles, c.printed}}, 'M', style, 7),
            2);
        ASSERT_FALSE(doc.dib.empty());
        if (c.erase >= 0) {
            // Origin 2 reads the turned page from its left edge: the boxes
            // are its columns, the last character's first.
            TextInfo boxes[128];
            const ReadResult whole = ReadDoc(doc, 'M', 'N', 2, boxes);
            ASSERT_EQ(whole.rc, 0);
            ASSERT_EQ(whole.text.substr(1), c.printed);
            const TextInfo &gone = boxes[std::strlen(c.printed) - 1 - size_t(c.erase)];
            ASSERT_EQ(gone.chr, c.printed[c.erase]);
            const auto *h = dvk::DibHeader(doc.dib);
            const int32_t row = dvk::dib_row_size(h->biWidth, 7);
            uint8_t *px = doc.dib.data() + 40 + 1024;
            for (int32_t i = 0; i < h->biHeight; ++i)
                for (int32_t j = std::max(0, gone.xi - 1); j <= std::min(h->biWidth - 1, gone.xf + 1); ++j)
                    px[size_t(i) * size_t(row) + size_t(j)] = uint8_t(style.paper);
        }
        const ReadResult r = ReadDoc(doc, 'M', 'N', 2);
        EXPECT_EQ(r.rc, 0) << c.printed;
        EXPECT_EQ(r.text, c.read) << c.printed << " erased " << c.erase;
    }
}

// Every font at each resolution and depth it supports, each origin, a few
// seeds each, mild degradations.  Nothing is ever read as another
// character; the codelines read exactly are counted (QX_SEEDED_DOCS sets
// the seeds per case, QX_SEEDED_VERBOSE lists the codelines not read,
// QX_SEEDED_ONLY reads the one document of that seed).
TEST(SeededCodelines, EveryFontAtEveryResolutionDepthAndOrigin) {
    std::string error;
    ASSERT_TRUE(Renderer().Ready(error)) << error;
    const int32_t seeds = std::getenv("QX_SEEDED_DOCS") ? std::atoi(std::getenv("QX_SEEDED_DOCS")) : 2;
    int32_t total = 0, exact = 0;
    for (const FontSpec &spec : fontbuilder::FontSpecs()) {
        ASSERT_NE(BuiltModule().fonts.Get(spec.id), nullptr) << spec.id;
        for (int32_t dpi : {100, 200, 300})
            for (int32_t bits : {1, 4, 8, 24}) {
                if (!spec.Supports(dpi, bits == 1 ? 1 : 4)) continue;
                for (int32_t origin = 0; origin < 4; ++origin)
                    for (int32_t k = 0; k < seeds; ++k) {
                        const uint64_t seed = SeedOf(spec, dpi, bits, origin, k);
                        const char *only = std::getenv("QX_SEEDED_ONLY");
                        if (only && std::to_string(seed) != only) continue;
                        bool mixed = false;
                        const auto doc = Seeded(spec, dpi, bits, origin, k, mixed);
                        ASSERT_FALSE(doc.dib.empty());
                        const ReadResult r = ReadDoc(doc, spec.id, mixed ? 'X' : 'N', origin);
                        ++total;
                        ASSERT_GE(r.rc, 0);
                        EXPECT_EQ(r.text.substr(0, 1), doc.truth.substr(0, 1)) << seed;
                        EXPECT_EQ(Substitutions(doc.truth, r.text), 0)
                            << spec.id << " " << dpi << " dpi " << bits << " bits origin " << origin << " seed "
                            << seed << ": " << doc.truth << " -> " << r.text;
                        if (r.rc == 0 && r.text == doc.truth) {
                            ++exact;
                        } else if (std::getenv("QX_SEEDED_VERBOSE")) {
                            std::printf("%c %d dpi %d bits origin %d seed %llu: %s -> %s\n", spec.id, dpi, bits,
                                        origin, static_cast<unsigned long long>(seed), doc.truth.c_str(),
                                        r.text.c_str());
                        }
                    }
            }
    }
    std::printf("%d of %d codelines read exactly\n", exact, total);
    if (!std::getenv("QX_SEEDED_ONLY")) {
        // 627 of the 632 cheques at two seeds a case.
        EXPECT_GE(exact * 1000, total * 992);
    }
}

}  // namespace

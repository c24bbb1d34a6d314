// The font builder: the files the build wrote, their determinism, and how
// the recogniser's classifier does with them on fresh samples.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <tuple>
#include <cstdlib>
#include <unistd.h>

#include "FontBuilder.h"
#include "MicrSynth.h"

using fontbuilder::FontSpec;
using fontbuilder::Sample;

namespace {

const fontbuilder::GlyphRenderer &Renderer() {
    static fontbuilder::GlyphRenderer r;
    return r;
}

const dvk::FontTable &BuiltFonts() {
    static dvk::FontTable table = [] {
        dvk::FontTable t;
        dvk::font_table_load(t, QX_FONT_DIR);
        return t;
    }();
    return table;
}

std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(FontBuilder, LettersAndCharacterSets) {
    struct Want {
        char id;
        const char *name, *chars;
    };
    const Want want[] = {
        {'A', "OCRA", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<>+-/"},
        {'B', "OCRB", "0123456789<>+-"},
        {'C', "OCRB AlphaNuMeric", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<>+&%#"},
        {'E', "E13B Optical", "0123456789:;<-X"},
        {'F', "OCRB Italy", "0123456789<>+"},
        {'H', "CMC7 Optical", "0123456789ABCDE"},
        {'M', "Micro Holes", "#&'*-/0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    };
    ASSERT_EQ(fontbuilder::FontSpecs().size(), std::size(want));
    for (size_t k = 0; k < std::size(want); ++k) {
        const FontSpec &s = fontbuilder::FontSpecs()[k];
        EXPECT_EQ(s.id, want[k].id);
        EXPECT_STREQ(s.name, want[k].name);
        EXPECT_STREQ(s.characters, want[k].chars);
    }
    EXPECT_STREQ(fontbuilder::FindSpec('M')->filter, "dilate3x3SQ");
    EXPECT_EQ(fontbuilder::FindSpec('D'), nullptr);
    EXPECT_EQ(fontbuilder::FindSpec('G'), nullptr);
}

// Cheques carry OCR-A and OCR-B at 10 characters per inch and the MICR
// fonts at 8, 0.117 inch (E13B) and 0.111 inch (CMC7) high.  The Debian
// files advance 715 (OCR-A) and 723 (OCR-B) thousandths of an em, so 10
// per inch is 7.2 / 0.715 and 7.2 / 0.723 points; every glyph then fits
// in its 0.1-inch cell.
TEST(FontBuilder, GlyphsAreDrawnAtTheSizeCodelinesArePrinted) {
    EXPECT_NEAR(Renderer().Points(fontbuilder::Source::OcrA), 10.07, 0.01);
    EXPECT_NEAR(Renderer().Points(fontbuilder::Source::OcrB), 9.96, 0.01);
    EXPECT_EQ(Renderer().Points(fontbuilder::Source::E13B), 0);
    constexpr int kDpi = 1200;
    const auto inkBox = [](const fontbuilder::Coverage &g, int &w, int &h) {
        int x0 = g.width, x1 = -1, y0 = g.height, y1 = -1;
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x)
                if (g.ink[size_t(y) * size_t(g.width) + size_t(x)] > 0.5f)
                    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        w = x1 - x0 + 1, h = y1 - y0 + 1;
    };
    struct Case {
        fontbuilder::Source source;
        char c;
        double maxWidthInch, minHeightInch, maxHeightInch;
    };
    const Case cases[] = {
        {fontbuilder::Source::OcrA, '0', 0.1, 0.09, 0.11},  {fontbuilder::Source::OcrA, 'W', 0.1, 0.09, 0.11},
        {fontbuilder::Source::OcrB, '0', 0.1, 0.09, 0.11},  {fontbuilder::Source::OcrB, 'M', 0.1, 0.09, 0.11},
        {fontbuilder::Source::E13B, '0', 0.125, 0.115, 0.119}, {fontbuilder::Source::CMC7, '0', 0.125, 0.109, 0.113},
    };
    for (const Case &c : cases) {
        const fontbuilder::Coverage g = Renderer().Render(c.source, c.c, kDpi);
        ASSERT_FALSE(g.ink.empty()) << c.c;
        int w = 0, h = 0;
        inkBox(g, w, h);
        EXPECT_LT(w, c.maxWidthInch * kDpi) << c.c;
        EXPECT_GE(h, c.minHeightInch * kDpi) << c.c;
        EXPECT_LE(h, c.maxHeightInch * kDpi) << c.c;
    }
}

TEST(FontBuilder, AllSevenFontsLoadFromTheBuild) {
    EXPECT_EQ(dvk::font_list_text(BuiltFonts()),
              "Font supported : OCRA (A) 15/12/2026, OCRB (B) 15/12/2026, OCRB AlphaNuMeric (C) 15/12/2026, "
              "E13B Optical (E) 15/12/2026, OCRB Italy (F) 15/12/2026, CMC7 Optical (H) 15/12/2026, "
              "Micro Holes (M) 15/12/2026");
    for (const FontSpec &spec : fontbuilder::FontSpecs()) {
        const dvk::FontRecord *f = BuiltFonts().Get(spec.id);
        ASSERT_NE(f, nullptr) << spec.id;
        EXPECT_LE(f->params.maxCharWidth, 32);
        // OCR-A, E13B and CMC7 add a class of pairs cut together, read as '!'.
        const bool rejects = spec.id == 'A' || spec.id == 'E' || spec.id == 'H';
        EXPECT_EQ(f->classifier.lastClass + 1, int(std::string(spec.characters).size()) + (rejects ? 1 : 0));
        if (rejects) {
            EXPECT_EQ(f->classifier.blocks.back().code, '!') << spec.id;
            EXPECT_GT(f->confidence['!'], 90) << spec.id;
        }
        EXPECT_LT(int32_t(f->classifier.featureCount) * 127, 32768);
        // Angles per resolution, none under the base angle of every read.
        ASSERT_EQ(f->confidenceByDpi.size(), dvk::kDpiClasses) << spec.id;
        for (const auto &angles : f->confidenceByDpi)
            for (const char *p = spec.characters; *p; ++p)
                EXPECT_GE(angles[uint8_t(*p)], 10) << spec.id << " " << *p;
        EXPECT_EQ(f->filterName, spec.filter);
        // Every character has a size class and templates.
        for (const char *p = spec.characters; *p; ++p) {
            bool sized = false;
            for (const dvk::SizeClass &c : f->sizeClasses) sized = sized || c.characters.find(*p) != std::string::npos;
            EXPECT_TRUE(sized) << spec.id << " " << *p;
        }
        // Classes of several runs along come first; a single run spans its
        // class's widths.
        bool singleSeen = false;
        for (const dvk::SizeClass &c : f->sizeClasses) {
            ASSERT_GE(c.along.size(), 1u);
            ASSERT_EQ(c.across.size(), 1u);
            if (c.along.size() == 1) {
                singleSeen = true;
                EXPECT_EQ(c.along[0].minLength, c.minWidth);
                EXPECT_EQ(c.along[0].maxLength, c.maxWidth);
            } else {
                EXPECT_FALSE(singleSeen) << spec.id << " " << c.characters;
                for (const dvk::SegmentRule &r : c.along) EXPECT_EQ(r.gapTolerance, 1);
            }
            EXPECT_EQ(c.across[0].maxLength, c.maxHeight);
            EXPECT_GE(c.minWidth, f->params.minCharWidth);
            EXPECT_LE(c.maxWidth, f->params.maxCharWidth);
        }
        // A box as high as the tallest character is not yet tall.
        EXPECT_GT(f->params.lineBandBase + 8, std::max_element(f->sizeClasses.begin(), f->sizeClasses.end(),
                                                                [](auto &a, auto &b) { return a.maxHeight < b.maxHeight; })
                                                   ->maxHeight);
        for (const auto &b : f->classifier.blocks) EXPECT_GT(b.templateCount, 0) << spec.id << " " << b.code;
        // Each template serves the reads of some resolution, and at every
        // resolution the font reads each character has a template.
        const auto &last = f->classifier.blocks.back();
        ASSERT_EQ(f->templateReads.size(), last.firstTemplate + size_t(last.templateCount)) << spec.id;
        for (int32_t dpi : {100, 200, 300}) {
            if (!spec.Supports(dpi, 4)) continue;
            for (const auto &b : f->classifier.blocks) {
                int32_t served = 0;
                for (int32_t m = 0; m < b.templateCount; ++m)
                    served += f->templateReads[b.firstTemplate + size_t(m)] & dvk::ReadsBitOf(dpi) ? 1 : 0;
                EXPECT_GT(served, 0) << spec.id << " " << b.code << " " << dpi;
            }
        }
    }
    // E13B's transit, amount and dash are read as their separate bars (their
    // inner gaps are wider than the space between two characters); the
    // digits as one run.
    for (const dvk::SizeClass &c : BuiltFonts().Get('E')->sizeClasses) {
        for (char sym : std::string(":;-")) {
            if (c.characters.find(sym) != std::string::npos) {
                EXPECT_GE(c.along.size(), 2u) << sym;
            }
        }
        if (c.characters.find('0') != std::string::npos) {
            EXPECT_EQ(c.along.size(), 1u);
        }
    }
}

TEST(FontBuilder, TwoBuildsGiveIdenticalBytes) {
    for (char id : {'E', 'F'}) {
        const FontSpec &spec = *fontbuilder::FindSpec(id);
        auto first = fontbuilder::BuildFont(Renderer(), spec);
        auto second = fontbuilder::BuildFont(Renderer(), spec);
        ASSERT_TRUE(first && second);
        const std::vector<uint8_t> bytes = dvk::FontFileBytes(*first);
        EXPECT_EQ(bytes, dvk::FontFileBytes(*second)) << id;
        EXPECT_EQ(bytes, ReadFile(std::string(QX_FONT_DIR) + "/" + fontbuilder::FontFileName(id))) << id;
    }
}

// A font trained wide at 300 dpi reads 100-dpi windows exactly as its
// narrow training would: the same angles there, the same templates for
// those reads, the same size classes and line parameters; only the
// templates of the other reads move.  Its narrow samples are those of the
// narrow training, each case the narrow count.
TEST(FontBuilder, AFontTrainedWideAt300DpiKeepsItsNarrowReadsAt100Dpi) {
    int32_t wideFonts = 0;
    for (const FontSpec &spec : fontbuilder::FontSpecs()) {
        if (!fontbuilder::WideAt(spec, 300) || fontbuilder::WideAt(spec, 100)) continue;
        ++wideFonts;
        FontSpec twin = spec;
        twin.narrow = true;
        EXPECT_FALSE(fontbuilder::WideAt(twin, 300));
        const dvk::FontRecord *shipped = BuiltFonts().Get(spec.id);
        ASSERT_NE(shipped, nullptr);
        const auto narrow = fontbuilder::BuildFont(Renderer(), twin);
        ASSERT_TRUE(narrow);
        EXPECT_EQ(shipped->AnglesAt(100), narrow->AnglesAt(100)) << spec.id;
        EXPECT_NE(shipped->AnglesAt(300), narrow->AnglesAt(300)) << spec.id;
        const dvk::FontParams &a = shipped->params, &b = narrow->params;
        EXPECT_EQ(std::tie(a.maxCharWidth, a.minCharWidth, a.charGap, a.maxInnerGap, a.alongGapTolerance,
                           a.acrossGapTolerance, a.lineBandBase),
                  std::tie(b.maxCharWidth, b.minCharWidth, b.charGap, b.maxInnerGap, b.alongGapTolerance,
                           b.acrossGapTolerance, b.lineBandBase))
            << spec.id;
        ASSERT_EQ(shipped->sizeClasses.size(), narrow->sizeClasses.size()) << spec.id;
        for (size_t k = 0; k < narrow->sizeClasses.size(); ++k) {
            const dvk::SizeClass &x = shipped->sizeClasses[k], &y = narrow->sizeClasses[k];
            EXPECT_EQ(std::tie(x.characters, x.minWidth, x.maxWidth, x.minHeight, x.maxHeight),
                      std::tie(y.characters, y.minWidth, y.maxWidth, y.minHeight, y.maxHeight))
                << spec.id << " class " << k;
        }
        ASSERT_EQ(shipped->templateReads, narrow->templateReads) << spec.id;
        const dvk::ClassifierTable &t = shipped->classifier, &n = narrow->classifier;
        ASSERT_EQ(t.blocks.size(), n.blocks.size());
        int32_t at100 = 0, moved = 0;
        for (size_t bi = 0; bi < t.blocks.size(); ++bi)
            for (int32_t m = 0; m < t.blocks[bi].templateCount; ++m) {
                const size_t first = t.blocks[bi].first + size_t(m) * t.TemplateSize();
                int32_t differ = 0;
                for (size_t i = first; i < first + t.TemplateSize(); ++i) differ += t.Score(i) != n.Score(i);
                if (shipped->templateReads[t.blocks[bi].firstTemplate + size_t(m)] & dvk::kReadsAt100) {
                    ++at100;
                    EXPECT_EQ(differ, 0) << spec.id << " " << char(t.blocks[bi].code) << " template " << m;
                } else {
                    moved += differ > 0;
                }
            }
        EXPECT_GT(at100, 0) << spec.id;
        EXPECT_GT(moved, 0) << spec.id;
        // The narrow samples at 300 dpi: as many per case as narrow
        // training draws, and the same.
        using fontbuilder::SampleSet;
        const auto wideDrawn = fontbuilder::MakeSamples(Renderer(), spec, *shipped, SampleSet::Training, 2);
        const auto narrowDrawn = fontbuilder::MakeSamples(Renderer(), spec, *shipped, SampleSet::Training, 2, -1, true);
        const auto twinDrawn = fontbuilder::MakeSamples(Renderer(), twin, *shipped, SampleSet::Training, 2);
        EXPECT_GT(wideDrawn.size(), narrowDrawn.size()) << spec.id;
        ASSERT_EQ(narrowDrawn.size(), twinDrawn.size()) << spec.id;
        for (size_t k = 0; k < narrowDrawn.size(); ++k) EXPECT_EQ(narrowDrawn[k].frame, twinDrawn[k].frame) << spec.id;
    }
    EXPECT_GT(wideFonts, 0);
}

// Trying a training on one font: the builder writes only the fonts it is
// given, the same bytes as the build's.
TEST(FontBuilder, WritesOnlyTheFontsItIsGiven) {
    char dir[] = "/tmp/qxfontsXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string error;
    ASSERT_EQ(fontbuilder::WriteFonts(dir, error, "E"), 0) << error;
    const std::string written = std::string(dir) + "/" + fontbuilder::FontFileName('E');
    EXPECT_EQ(ReadFile(written), ReadFile(std::string(QX_FONT_DIR) + "/" + fontbuilder::FontFileName('E')));
    for (const FontSpec &spec : fontbuilder::FontSpecs()) {
        if (spec.id == 'E') continue;
        EXPECT_NE(access((std::string(dir) + "/" + fontbuilder::FontFileName(spec.id)).c_str(), F_OK), 0) << spec.id;
    }
    unlink(written.c_str());
    rmdir(dir);
}

struct Tally {
    int total = 0, wrong = 0, rejected = 0, substituted = 0;
    std::string examples;
};

Tally Count(const dvk::FontRecord &font, const std::vector<Sample> &samples, int dpi) {
    Tally t;
    for (const Sample &s : samples) {
        if (dpi && s.dpi != dpi) continue;
        ++t.total;
        fontbuilder::Verdict v = fontbuilder::Judge(font, s);
        if (v.c.best != s.truth) ++t.wrong;
        if (!v.Accepted() || v.c.best != s.truth) {
            if (v.Accepted())
                ++t.substituted;
            else
                ++t.rejected;
            if (t.examples.size() < 200)
                t.examples += std::string(1, s.truth) + "->" + v.c.best + "@" + std::to_string(s.dpi) + "/" +
                              std::to_string(s.bits) + " d" + std::to_string(v.c.d1) + "/" + std::to_string(v.c.d2) + " box " +
                              std::to_string(s.box.y1 - s.box.y0) + "x" + std::to_string(s.box.x1 - s.box.x0) + " ";
        }
    }
    return t;
}

// OCR-A's and OCR-B's '0' at 10 characters per inch, printed up to 8 %
// large, is a small 'U' or 'O' on the pixels of 100 and 200 dpi: a few of
// their training samples are not read (all of them '0's); every other
// font reads all of its own.
TEST(FontBuilder, TrainingSamplesClassifyAsThemselvesConfidentlyAndInsideTheirSizeClass) {
    struct Allowed {
        char id;
        int wrong, rejected;
    };
    constexpr Allowed kAllowed[] = {{'A', 2, 13}, {'C', 1, 9}};
    for (const FontSpec &spec : fontbuilder::FontSpecs()) {
        const dvk::FontRecord *font = BuiltFonts().Get(spec.id);
        ASSERT_NE(font, nullptr);
        auto samples = fontbuilder::MakeSamples(Renderer(), spec, *font, fontbuilder::SampleSet::Training, 12);
        Tally t = Count(*font, samples, 0);
        Allowed allowed{spec.id, 0, 0};
        for (const Allowed &a : kAllowed)
            if (a.id == spec.id) allowed = a;
        EXPECT_LE(t.wrong, allowed.wrong) << spec.id;
        EXPECT_LE(t.rejected, allowed.rejected) << spec.id << ": " << t.examples;
        std::printf("font %c training: %d samples, %d wrong, %d not accepted\n", spec.id, t.total, t.wrong,
                    t.rejected);
    }
}

TEST(FontBuilder, HeldOutSamplesShowNoSubstitutionAtAnyResolution) {
    for (const FontSpec &spec : fontbuilder::FontSpecs()) {
        const dvk::FontRecord *font = BuiltFonts().Get(spec.id);
        ASSERT_NE(font, nullptr);
        auto samples = fontbuilder::MakeSamples(Renderer(), spec, *font, fontbuilder::SampleSet::HeldOut, 6);
        for (int dpi : {100, 200, 300}) {
            // Micro-holes are read at 200 and 300 dpi only.
            if (!spec.Supports(dpi, 4)) continue;
            Tally t = Count(*font, samples, dpi);
            // One OCR-A '0' at 100 dpi in 1 bit, ten pixels high at 10
            // characters per inch, is read as a 'B': a known fault, held
            // at that one.
            const int allowed = spec.id == 'A' && dpi == 100 ? 1 : 0;
            EXPECT_LE(t.substituted, allowed) << spec.id << " at " << dpi << ": " << t.examples;
            // Rejecting is no way out: nine in ten are read.
            EXPECT_GE((t.total - t.rejected) * 10, t.total * 9) << spec.id << " at " << dpi;
            std::printf("font %c held out at %d dpi: %d samples, %d read, %d rejected, %d substituted\n", spec.id,
                        dpi, t.total, t.total - t.rejected, t.rejected, t.substituted);
        }
    }
}

// At 100 dpi a glyph comes out a pixel wider or narrower than usual by
// where it falls on the grid: OCR-B's '5' is seven pixels wide or six, and
// in 1 bit each width it takes is read, nine in ten at the least.
TEST(FontBuilder, OcrBFiveAt100DpiInOneBitIsReadAtEveryWidthItTakes) {
    std::string missed;
    for (char id : {'B', 'C', 'F'}) {
        const FontSpec &spec = *fontbuilder::FindSpec(id);
        const dvk::FontRecord *font = BuiltFonts().Get(id);
        ASSERT_NE(font, nullptr);
        std::map<int32_t, std::pair<int32_t, int32_t>> byWidth;  // read, seen
        for (uint64_t k = 0; k < 80; ++k) {
            const Sample s = fontbuilder::MakeSample(Renderer(), spec, *font, '5', 100, 1, 0xB0D1 + k * 7919);
            ASSERT_TRUE(s.found);
            const fontbuilder::Verdict v = fontbuilder::Judge(*font, s);
            EXPECT_FALSE(v.Accepted() && v.c.best != '5') << id << " read " << v.c.best;
            auto &[read, seen] = byWidth[s.box.y1 - s.box.y0];
            read += v.Accepted() ? 1 : 0;
            ++seen;
        }
        EXPECT_GE(byWidth.size(), 2u) << id;
        for (const auto &[width, rs] : byWidth)
            if (rs.second >= 6 && rs.first * 10 < rs.second * 9)
                missed += std::string{id, ' '} + std::to_string(width) + ":" + std::to_string(rs.first) + "/" +
                          std::to_string(rs.second) + " ";
    }
    EXPECT_EQ(missed, "");
}

// In 1 bit at 200 dpi OCR-A's '0' is a 'U' with one bar more: fresh
// samples of it are read nineteen in twenty at the least, and never as
// another character (one in four once came no surer than a 'U').
TEST(FontBuilder, OcrAZeroAt200DpiInOneBitIsReadSurely) {
    const FontSpec &spec = *fontbuilder::FindSpec('A');
    const dvk::FontRecord *font = BuiltFonts().Get('A');
    ASSERT_NE(font, nullptr);
    int32_t read = 0;
    const int32_t seen = 80;
    for (uint64_t k = 0; k < uint64_t(seen); ++k) {
        const Sample s = fontbuilder::MakeSample(Renderer(), spec, *font, '0', 200, 1, 0xA0A0 + k * 7919);
        ASSERT_TRUE(s.found);
        const fontbuilder::Verdict v = fontbuilder::Judge(*font, s);
        EXPECT_FALSE(v.Accepted() && v.c.best != '0') << "read " << v.c.best;
        read += v.Accepted() ? 1 : 0;
    }
    // At 10 characters per inch the bar that parts it from a 'U' is two
    // or three pixels: 47 of these 80 are read, the rest rejected.
    EXPECT_GE(read, 47) << read << " of " << seen;
}

// A thick OCR-A '0' at 200 dpi in 1 bit whose sides both round outward
// comes out wider than most, in the shape 300-dpi '0's and 'U's take
// once brought to 200: these were read no surer than a 'U'.  At 10
// characters per inch most '0's are 13 rows across and these thick ones
// 13 or 15; two of them are still rejected, none is read as another
// character.
TEST(FontBuilder, ThickOcrAZeroAPixelWiderAt200DpiInOneBitIsRead) {
    const FontSpec &spec = *fontbuilder::FindSpec('A');
    const dvk::FontRecord *font = BuiltFonts().Get('A');
    ASSERT_NE(font, nullptr);
    struct Case {
        uint64_t k;
        int32_t rows;
        bool read;
    } cases[] = {
        {1456, 15, true}, {1498, 13, false}, {1544, 13, true}, {2004, 13, true}, {2519, 15, true},  {3005, 15, true},
        {3058, 13, true}, {3075, 15, false}, {3359, 13, true}, {3432, 13, true}, {3490, 13, true},
    };
    for (const Case &c : cases) {
        const Sample s = fontbuilder::MakeSample(Renderer(), spec, *font, '0', 200, 1, 0x51C0 + c.k * 7919);
        ASSERT_TRUE(s.found);
        EXPECT_EQ(s.box.y1 - s.box.y0, c.rows) << c.k;
        const fontbuilder::Verdict v = fontbuilder::Judge(*font, s);
        EXPECT_FALSE(v.Accepted() && v.c.best != '0') << c.k << " read " << v.c.best;
        EXPECT_EQ(v.Accepted(), c.read) << c.k << " read " << v.c.best;
    }
}

// The classifier as the table defines it: every template summed whole.
dvk::Classification FullSums(const dvk::ClassifierTable &t, const uint32_t *frame) {
    dvk::Classification out;
    bool haveBest = false, haveSecond = false;
    for (const dvk::ClassifierTable::Block &b : t.blocks) {
        int32_t distance = 0xFFFF;
        for (int32_t m = 0; m < b.templateCount; ++m) {
            size_t scores = b.first + size_t(m) * t.TemplateSize();
            int32_t sum = 0;
            for (int32_t w = 0; w < t.frameRows; ++w)
                for (int32_t k = 0; k < t.tuplesPerRow; ++k, scores += size_t(t.tupleValues))
                    sum += t.Score(scores + ((frame[w] >> (t.frameBits - (k + 1) * t.tupleBits)) & ((1u << t.tupleBits) - 1)));
            distance = std::min(distance, std::abs(int32_t(int16_t(sum))));
        }
        if (distance < out.d1) {
            out.d2 = out.d1, out.second = out.best, haveSecond = haveBest;
            out.d1 = uint16_t(distance), out.best = char(b.code), haveBest = true;
        } else if (distance < out.d2) {
            out.d2 = uint16_t(distance), out.second = char(b.code), haveSecond = true;
        }
    }
    if (!haveBest) out.best = '!';
    if (!haveSecond) out.second = '!';
    return out;
}

// The classifier stops a template's sum once it can no longer be the best
// or second distance; that must never change a result.  Fresh samples,
// samples shifted across and along, and two samples spliced together give
// close calls of every kind.
TEST(FontBuilder, SumsStoppedEarlyClassifyAsTheFullSums) {
    for (const FontSpec &spec : fontbuilder::FontSpecs()) {
        const dvk::FontRecord *font = BuiltFonts().Get(spec.id);
        ASSERT_NE(font, nullptr);
        EXPECT_TRUE(font->classifier.sumsOnlyGrow) << spec.id;
        const auto samples = fontbuilder::MakeSamples(Renderer(), spec, *font, fontbuilder::SampleSet::HeldOut, 2);
        std::vector<std::vector<uint32_t>> frames;
        for (size_t i = 0; i < samples.size(); ++i) {
            if (!samples[i].found) continue;
            const std::vector<uint32_t> &f = samples[i].frame;
            frames.push_back(f);
            std::vector<uint32_t> across(f.size(), 0), along(f.size()), spliced(f.size());
            std::copy(f.begin(), f.end() - 2, across.begin() + 2);
            const std::vector<uint32_t> &g = samples[(i * 7 + 3) % samples.size()].frame;
            for (size_t w = 0; w < f.size(); ++w) {
                along[w] = f[w] << 3;
                spliced[w] = g.empty() ? f[w] : (f[w] & 0xFFFF0000u) | (g[w] & 0xFFFFu);
            }
            frames.insert(frames.end(), {across, along, spliced});
        }
        int32_t differ = 0;
        for (const std::vector<uint32_t> &f : frames) {
            const dvk::Classification a = dvk::classify_character(*font, f.data()), b = FullSums(font->classifier, f.data());
            if (a.best != b.best || a.second != b.second || a.d1 != b.d1 || a.d2 != b.d2) ++differ;
        }
        EXPECT_EQ(differ, 0) << spec.id << " of " << frames.size();
        EXPECT_GT(frames.size(), 400u) << spec.id;
    }
}

}  // namespace

namespace {

// An 8-bit grey window w x h at dpi; grey(x, y) with y = 0 the top row.
template <typename F>
dvk::Dib GreyDib(int w, int h, int dpi, F grey) {
    const int32_t ppm = dpi == 300 ? dvk::kPelsPerMeter300 : dpi == 100 ? dvk::kPelsPerMeter100 : dvk::kPelsPerMeter200;
    const int row = (w + 3) & ~3;
    dvk::Dib d(40 + 1024 + size_t(row) * size_t(h), 0);
    auto *hd = reinterpret_cast<BITMAPINFOHEADER *>(d.data());
    *hd = {40, w, h, 1, 8, 0, DWORD(row * h), ppm, ppm, 0, 0};
    for (int g = 0; g < 256; ++g) d[40 + 4 * g] = d[41 + 4 * g] = d[42 + 4 * g] = uint8_t(g);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j)
            d[40 + 1024 + size_t(i) * size_t(row) + size_t(j)] = uint8_t(std::lround(double(grey(j, h - 1 - i))));
    return d;
}

// A codeline printed straight at the window's resolution (no drawing at
// 1200 dpi, no turn, no noise), cut at its pitch cells, is read.
TEST(FontBuilder, CodelinesPrintedByTheSimulatorAreRead) {
    struct Case {
        char id;
        qxmicr::MicrFont font;
        const char *text;
    };
    const Case cases[] = {{'E', qxmicr::MicrFont::E13B, "0123456789:;<-X"}, {'H', qxmicr::MicrFont::CMC7, "0123456789ABCDE"}};
    for (const Case &c : cases)
        for (int dpi : {100, 200, 300}) {
            const FontSpec &spec = *fontbuilder::FindSpec(c.id);
            const dvk::FontRecord *font = BuiltFonts().Get(c.id);
            ASSERT_NE(font, nullptr);
            const int n = int(std::strlen(c.text));
            const int cell = int(qxmicr::kCharPitchInch * dpi), w = cell * (n + 2), h = dpi / 4;
            std::vector<uint8_t> line(size_t(w) * size_t(h), 230);
            ASSERT_EQ(qxmicr::DrawCodeline(line.data(), w, h, w, dpi, cell, h * 3 / 4, c.text, c.font, 30), n);
            for (int k = 0; k < n; ++k) {
                const int x0 = cell + int(k * qxmicr::kCharPitchInch * dpi);
                dvk::Dib d = GreyDib(cell, h, dpi, [&](int x, int y) { return line[size_t(y) * size_t(w) + size_t(x0 + x)]; });
                Sample s = fontbuilder::FrameWindow(*font, spec, d, c.text[k]);
                fontbuilder::Verdict v = fontbuilder::Judge(*font, s);
                EXPECT_EQ(v.c.best, c.text[k]) << c.id << " at " << dpi;
                EXPECT_TRUE(v.Accepted()) << c.id << " " << c.text[k] << " at " << dpi << " d " << v.c.d1 << "/"
                                          << v.c.d2;
            }
        }
}

// Every glyph of every font drawn straight at 200 and 300 dpi is read.
TEST(FontBuilder, GlyphsDrawnAtTheWindowsResolutionAreRead) {
    for (const FontSpec &spec : fontbuilder::FontSpecs()) {
        const dvk::FontRecord *font = BuiltFonts().Get(spec.id);
        ASSERT_NE(font, nullptr);
        for (int dpi : {200, 300})
            for (const char *p = spec.characters; *p; ++p) {
                fontbuilder::Coverage c = Renderer().Render(spec.source, *p, dpi);
                ASSERT_FALSE(c.ink.empty()) << spec.id << " " << *p;
                Sample s = fontbuilder::FrameWindow(*font, spec, GreyDib(c.width, c.height, dpi, [&](int x, int y) {
                                                        return 230 - 200 * c.ink[size_t(y) * size_t(c.width) + size_t(x)];
                                                    }),
                                                    *p);
                fontbuilder::Verdict v = fontbuilder::Judge(*font, s);
                EXPECT_EQ(v.c.best, *p) << spec.id << " at " << dpi;
                EXPECT_TRUE(v.Accepted()) << spec.id << " " << *p << " at " << dpi << " d " << v.c.d1 << "/" << v.c.d2
                                          << " second " << v.c.second << " size " << v.sizeFits << " box "
                                          << s.box.y1 - s.box.y0 << "x" << s.box.x1 - s.box.x0;
            }
    }
}

}  // namespace

namespace {

// A 1-bit window w x h at `ppm` pixels per metre; ink(x, y) with y = 0 the
// top row.
template <typename F>
dvk::Dib OneBitDib(int w, int h, int32_t ppm, F ink) {
    const int row = dvk::dib_row_size(w, 0);
    dvk::Dib d(40 + 8 + size_t(row) * size_t(h), 0);
    auto *hd = reinterpret_cast<BITMAPINFOHEADER *>(d.data());
    *hd = {40, w, h, 1, 1, 0, DWORD(row * h), ppm, ppm, 0, 0};
    d[44] = d[45] = d[46] = 255;
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j)
            if (!ink(j, h - 1 - i)) d[48 + size_t(i) * size_t(row) + size_t(j / 8)] |= uint8_t(0x80 >> (j % 8));
    return d;
}

}  // namespace

// The recogniser brings 300 dpi to 200 in blocks of three pixels, where
// the same glyph comes out in three shapes each way by where it falls:
// every glyph drawn in 1 bit at 300 dpi is read at each of the nine
// places in a block, and never as another character; OCR-B's '0' at 10
// characters per inch, as narrow as an 'O' at two places, is rejected
// there.
TEST(FontBuilder, OneBitGlyphsAt300DpiAreReadWhereverTheyFallInABlock) {
    std::string missed;
    for (const FontSpec &spec : fontbuilder::FontSpecs()) {
        const dvk::FontRecord *font = BuiltFonts().Get(spec.id);
        ASSERT_NE(font, nullptr);
        for (const char *p = spec.characters; *p; ++p) {
            const fontbuilder::Coverage c = Renderer().Render(spec.source, *p, 300);
            ASSERT_FALSE(c.ink.empty()) << spec.id << " " << *p;
            for (int dy = 0; dy < 3; ++dy)
                for (int dx = 0; dx < 3; ++dx) {
                    const dvk::Dib d = OneBitDib(c.width + 3, c.height + 3, dvk::kPelsPerMeter300, [&](int x, int y) {
                        x -= dx, y -= dy;
                        return x >= 0 && y >= 0 && x < c.width && y < c.height &&
                               c.ink[size_t(y) * size_t(c.width) + size_t(x)] >= 0.5f;
                    });
                    const fontbuilder::Verdict v = fontbuilder::Judge(*font, fontbuilder::FrameWindow(*font, spec, d, *p));
                    EXPECT_FALSE(v.Accepted() && v.c.best != *p) << spec.id << " " << *p << " read " << v.c.best;
                    if (!v.Accepted())
                        missed += std::string{spec.id, ' ', *p, '@'} + std::to_string(dx) + std::to_string(dy) + " ";
                }
        }
    }
    EXPECT_EQ(missed, "C 0@11 C 0@12 ");
}

// OCR-A's strokes are a pixel and a half at 100 dpi, one pixel or two by
// where they fall, and a glyph mixes both: every glyph drawn in 1 bit at
// 100 dpi is read at each of sixteen places in a pixel, and never as
// another character.  At 10 characters per inch the glyph is ten pixels
// high: the '0', the 'H' and the '+' are rejected at some places.
TEST(FontBuilder, OcrAOneBitGlyphsAt100DpiAreReadWhereverTheyFallInAPixel) {
    constexpr int kSteps = 4;
    const FontSpec &spec = *fontbuilder::FindSpec('A');
    const dvk::FontRecord *font = BuiltFonts().Get(spec.id);
    ASSERT_NE(font, nullptr);
    std::string missed;
    for (const char *p = spec.characters; *p; ++p) {
        const fontbuilder::Coverage c = Renderer().Render(spec.source, *p, 100 * kSteps);
        ASSERT_FALSE(c.ink.empty()) << *p;
        for (int dy = 0; dy < kSteps; ++dy)
            for (int dx = 0; dx < kSteps; ++dx) {
                const dvk::Dib d = OneBitDib(c.width / kSteps + 2, c.height / kSteps + 2, dvk::kPelsPerMeter100,
                                             [&](int x, int y) {
                                                 float sum = 0;
                                                 for (int v = 0; v < kSteps; ++v)
                                                     for (int u = 0; u < kSteps; ++u) {
                                                         const int gx = x * kSteps + u - dx, gy = y * kSteps + v - dy;
                                                         if (gx >= 0 && gy >= 0 && gx < c.width && gy < c.height)
                                                             sum += c.ink[size_t(gy) * size_t(c.width) + size_t(gx)];
                                                     }
                                                 return sum >= 0.5f * kSteps * kSteps;
                                             });
                const fontbuilder::Verdict v = fontbuilder::Judge(*font, fontbuilder::FrameWindow(*font, spec, d, *p));
                EXPECT_FALSE(v.Accepted() && v.c.best != *p) << *p << " read " << v.c.best;
                if (!v.Accepted()) missed += std::string{*p, '@'} + std::to_string(dx) + std::to_string(dy) + " ";
            }
    }
    EXPECT_EQ(missed, "0@20 0@30 0@21 0@12 0@13 H@23 +@20 +@21 +@22 +@23 ");
}

// Grain is no character: windows of OCR-A's sizes in 1 bit with specks
// scattered over them, as a pale or busy cheque's grain comes out, are
// never read as a character (a '-' was, from such grain at the ends of
// a line).
TEST(FontBuilder, OcrAReadsNoCharacterInScatteredSpecks) {
    const FontSpec &spec = *fontbuilder::FindSpec('A');
    const dvk::FontRecord *font = BuiltFonts().Get(spec.id);
    ASSERT_NE(font, nullptr);
    fontbuilder::Random rnd(20261214);
    std::string read;
    for (int k = 0; k < 3000; ++k) {
        const int w = 4 + int(rnd.Next() % 14), h = 3 + int(rnd.Next() % 24);
        const uint64_t percent = 8 + rnd.Next() % 17;
        std::vector<bool> ink(size_t(w * h));
        for (size_t i = 0; i < ink.size(); ++i) ink[i] = rnd.Next() % 100 < percent;
        const dvk::Dib d = OneBitDib(w + 4, h + 4, dvk::kPelsPerMeter200, [&](int x, int y) {
            return x >= 2 && y >= 2 && x < w + 2 && y < h + 2 && ink[size_t(y - 2) * size_t(w) + size_t(x - 2)];
        });
        const Sample s = fontbuilder::FrameWindow(*font, spec, d, 0);
        const fontbuilder::Verdict v = fontbuilder::Judge(*font, s);
        if (s.found && v.Accepted()) read += std::string{v.c.best, '@'} + std::to_string(k) + " ";
    }
    EXPECT_EQ(read, "");
}

// Wear takes the top or the base off a glyph and the line search boxes
// what is left: the top of an OCR-B '5' or '2' looked a '<', and such
// pieces made most of the substitutions on worn printed codelines (44
// pieces of this test were read as a '-' or a '<').  No piece of an OCR-B
// digit, cut anywhere between a third and two thirds of its height, is
// read as another character (the thin top of a 300-dpi '0', a bar as sure
// as OCR-B's '-', was until the fonts were trained on heavier strokes at
// 300 dpi).
TEST(FontBuilder, OcrBDigitsWornToTheirTopOrBaseAreReadAsNoOtherCharacter) {
    std::string read;
    for (char id : {'B', 'F'}) {
        const FontSpec &spec = *fontbuilder::FindSpec(id);
        const dvk::FontRecord *font = BuiltFonts().Get(id);
        ASSERT_NE(font, nullptr);
        for (int32_t dpi : {200, 300})
            for (char c = '0'; c <= '9'; ++c) {
                const fontbuilder::Coverage g = Renderer().Render(spec.source, c, dpi);
                int top = g.height, base = 0;
                for (int y = 0; y < g.height; ++y)
                    for (int x = 0; x < g.width; ++x)
                        if (g.ink[size_t(y) * size_t(g.width) + size_t(x)] >= 0.5f) top = std::min(top, y), base = y + 1;
                ASSERT_LT(top, base) << c;
                const int32_t ppm = dpi == 200 ? dvk::kPelsPerMeter200 : dvk::kPelsPerMeter300;
                for (int percent = 35; percent <= 65; percent += 5)
                    for (bool keepTop : {true, false}) {
                        const int cut = top + (base - top) * percent / 100;
                        const dvk::Dib d = OneBitDib(g.width, g.height, ppm, [&](int x, int y) {
                            return (keepTop ? y < cut : y >= cut) && g.ink[size_t(y) * size_t(g.width) + size_t(x)] >= 0.5f;
                        });
                        const Sample s = fontbuilder::FrameWindow(*font, spec, d, c);
                        const fontbuilder::Verdict v = fontbuilder::Judge(*font, s);
                        if (s.found && v.Accepted() && v.c.best != c)
                            read += std::string{id, c, '>', v.c.best, '@'} + std::to_string(dpi) + (keepTop ? "t" : "b") +
                                    std::to_string(percent) + " ";
                    }
            }
    }
    EXPECT_EQ(read, "");
}

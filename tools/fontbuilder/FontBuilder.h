// The recogniser's font builder: renders every character of the kit's seven
// fonts at 100, 200 and 300 dpi in 1 and 4 bits with seeded degradations,
// frames the samples with the recogniser's own preparation code, trains
// the n-tuple templates, size classes, line parameters and confidence
// angles, and writes the font files.  Deterministic: the same sources give
// the same bytes.
//
// Letters: 'E' E13B, 'H' CMC7, 'A' OCR-A, 'B' OCR-B numeric,
// 'C' OCR-B alphanumeric, 'F' OCR-B Italian, 'M' micro-holes.
#ifndef QX_FONT_BUILDER_H
#define QX_FONT_BUILDER_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DvkClassify.h"
#include "DvkFont.h"
#include "DvkPrepare.h"

namespace fontbuilder {

// The font date is the builder's version: change it with the training.
constexpr int kBuilderYear = 2026;
constexpr int kBuilderMonth = 12;
constexpr int kBuilderDay = 15;

enum class Source { E13B, CMC7, OcrA, OcrB, MicroHoles };

struct FontSpec {
    char id;
    const char *name;       // shown in the font list
    Source source;
    const char *characters;
    double pitchInch;       // character pitch along the line
    const char *filter;     // image filter the font asks for, "" for none
    // Lowest resolution of the font's windows in 4 and in 1 bit: below
    // it the strokes or holes are thinner than a pixel.
    int32_t minDpi;
    int32_t minDpi1Bit;
    // Trained as though no resolution took the font's wide conditions.
    bool narrow = false;
    bool Supports(int32_t dpi, int32_t bits) const { return dpi >= (bits == 1 ? minDpi1Bit : minDpi); }
    // Strokes a pixel or two wide: every font at 100 dpi, and CMC7's
    // 0.006-inch strokes in 1 bit, where a stroke is there or gone by
    // where it falls on the pixels.
    bool ThinStrokes(int32_t dpi, int32_t bits) const { return dpi == 100 || (bits == 1 && source == Source::CMC7); }
    // The recogniser brings 300 dpi to 200 in blocks of three pixels, and
    // in 1 bit a glyph takes another shape at each place in a block.
    static bool BlockShapes(int32_t dpi, int32_t bits) { return dpi == 300 && bits == 1; }
};

// The seven fonts, in slot order.
const std::vector<FontSpec> &FontSpecs();
const FontSpec *FindSpec(char id);
// "fontE.bin" and so on.
std::string FontFileName(char id);

// Ink coverage 0..1 of one glyph at a resolution, row 0 the top row.
struct Coverage {
    int32_t width = 0, height = 0;
    std::vector<float> ink;
    double centreX = 0, centreY = 0;  // middle of the glyph's ink box, pixels
};

// splitmix64: the same numbers on every machine and library.
class Random {
public:
    explicit Random(uint64_t seed) : s_(seed) {}
    uint64_t Next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double Uniform(double lo, double hi) { return lo + (hi - lo) * double(Next() >> 11) / double(1ull << 53); }
    double Gauss() {
        const double u = std::max(Uniform(0, 1), 1e-12), v = Uniform(0, 1);
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * M_PI * v);
    }

private:
    uint64_t s_;
};

// Separable [b 1 b] blur of a w x h image, edges repeated.
void Blur(std::vector<float> &image, int32_t w, int32_t h, double weight);

// 3 x 3 maximum (thicker strokes) or minimum (thinner) of the coverage.
Coverage Morph(const Coverage &c, bool thicker);

// Holds the outline fonts of OCR-A and OCR-B (Debian's fonts-ocr-a and
// fonts-ocr-b, rendered with FreeType).
class GlyphRenderer {
public:
    GlyphRenderer();
    ~GlyphRenderer();
    GlyphRenderer(const GlyphRenderer &) = delete;
    GlyphRenderer &operator=(const GlyphRenderer &) = delete;
    // False with a message when an outline font is missing.
    bool Ready(std::string &error) const;
    // The glyph at `dpi`; empty when the character is not in the source.
    Coverage Render(Source source, char c, int32_t dpi) const;
    // The point size OCR-A or OCR-B is drawn at: the face's advance is
    // then 0.1 inch.  0 for the other sources.
    double Points(Source source) const;

private:
    struct Faces;
    std::unique_ptr<Faces> faces_;
};

// One seeded rendering of a character, prepared and framed as the
// recogniser would see it.
struct Sample {
    char truth = 0;
    int32_t dpi = 200;
    int32_t bits = 4;
    bool found = false;   // some ink was left after binarisation
    dvk::Box box;         // tight ink box in working-image terms
    std::vector<uint32_t> frame;
    bool wide = false;    // drawn under the font's wide conditions
    // The recogniser doubles a 100-dpi window: its rows come in pairs.
    bool Pairs() const { return dpi == 100; }
    // The bit of the frame the box's first row along is at.
    int32_t FirstBit() const;
};

// The tuning set keeps to the narrow conditions; WideTuning is the same
// under the wide ones, for the angles at the resolutions that take them.
enum class SampleSet { Training, Tuning, HeldOut, WideTuning };
// Every character of the font at 100, 200 and 300 dpi in 1 and 4 bits
// (those the font supports);
// `perCase` samples of each (`perThinCase` where the strokes are thin and
// at 300 dpi in 1 bit, twice that for micro-holes there, when given); the
// set fixes the seeds, the k-th sample of a case is the same whatever the
// count.  `narrow`: every sample under the narrow conditions, each of the
// seed and count the set gives it without the wide ones.
std::vector<Sample> MakeSamples(const GlyphRenderer &renderer, const FontSpec &spec, const dvk::FontRecord &frameOf,
                                SampleSet set, int32_t perCase, int32_t perThinCase = -1, bool narrow = false);
Sample MakeSample(const GlyphRenderer &renderer, const FontSpec &spec, const dvk::FontRecord &frameOf, char c,
                  int32_t dpi, int32_t bits, uint64_t seed);

// The reads (dvk::kReadsAt100 ...) that match the font's templates trained
// at `trainedDpi`.
uint8_t ReadsOfTemplates(const FontSpec &spec, int32_t trainedDpi);

// Whether some template of the font serves reads at both resolutions.
bool ReadsShareTemplates(const FontSpec &spec, int32_t dpi, int32_t otherDpi);

// Whether the font's samples at `dpi` take the wide training conditions
// (stroke weights past a step, more samples).
bool WideAt(const FontSpec &spec, int32_t dpi);

// A window holding one character (a packed DIB at 100, 200 or 300 dpi),
// prepared, filtered, thresholded and framed the same way.
Sample FrameWindow(const dvk::FontRecord &frameOf, const FontSpec &spec, const dvk::Dib &window, char truth);

// Classifier table sizes shared by every font.
void SetFrameHeader(dvk::ClassifierTable &table);

struct BuildReport {
    int32_t trainingSamples = 0;
    int32_t trainingWrong = 0;        // classified as another character
    int32_t trainingUnconfident = 0;  // right but not confident or outside its size class
};
// The whole font; nothing when the renderer is not ready.
std::unique_ptr<dvk::FontRecord> BuildFont(const GlyphRenderer &renderer, const FontSpec &spec,
                                           BuildReport *report = nullptr);

// Recognition of one sample the way the line search accepts a box.
struct Verdict {
    dvk::Classification c;
    bool confident = false;
    bool sizeFits = false;
    bool Accepted() const { return confident && sizeFits; }
};
Verdict Judge(const dvk::FontRecord &font, const Sample &s);

// Writes every font file into `folder` (created when missing), each file
// readable by all and writable by nobody; only the fonts whose letters
// `only` holds when it is not empty.  0, or 1 with `error` set.
int WriteFonts(const std::string &folder, std::string &error, const std::string &only = "");

// Test documents: a cheque at 100, 200 or 300 dpi with a seeded codeline
// printed in one or two fonts, drawn with the builder's glyphs.
struct DocStyle {
    int32_t dpi = 200;
    int32_t bits = 8;          // 1, 4, 8 or 24
    double noise = 0;          // grey standard deviation
    double blur = 0;           // weight of each neighbour, 0..0.5
    double skewDegrees = 0;
    bool background = false;   // a printed pattern and a signature above the band
    int32_t stroke = 0;        // drawing pixels each side: < 0 thinner, > 0 thicker
    // Print size, a share of nominal: pitch and glyphs alike (1.08 is 9.3
    // characters per inch instead of 10, 0.93 is 10.8); kLeastDocSize to
    // kMostDocSize.
    double size = 1.0;
    double paper = 230, ink = 40;
};
constexpr double kLeastDocSize = 0.5, kMostDocSize = 2.0;
// A style drawn from the seed: mild, or degraded for the benchmark.
DocStyle SeededStyle(uint64_t seed, int32_t dpi, int32_t bits, bool degraded);

struct CodelinePart {
    Source source;
    std::string text;
};
struct CodelineDoc {
    dvk::Dib dib;
    std::string truth;         // what a read gives: the letter, then the text
    // The codeline band: first column, first stored row (bottom-up), size.
    int32_t x = 0, y = 0, w = 0, h = 0;
};
// Parts printed left to right at their font's pitch; `letter` starts the
// truth text.  An empty document when a glyph is missing or the size is
// out of its bounds.
CodelineDoc MakeCodelineDoc(const GlyphRenderer &renderer, const std::vector<CodelinePart> &parts, char letter,
                            const DocStyle &style, uint64_t seed);
// `length` characters of the font drawn from the seed.
std::string SeededText(const FontSpec &spec, uint64_t seed, int32_t length);
// The letter a read of the font answers first ('B' for 'C' and 'F').
char ReadLetter(char id);
// A seeded document of the font (for 'E' with seed bit 0 set: an E13B
// part, 'X', and a CMC7 part, read with readType 'X').
CodelineDoc SeededDoc(const GlyphRenderer &renderer, const FontSpec &spec, const DocStyle &style, uint64_t seed,
                      bool mixed);
// The document as the reader of `origin` sees an upright one: 1 mirrored
// left to right, 2 turned by 180 degrees, 3 mirrored top to bottom.  The
// band moves with it.
CodelineDoc TurnForOrigin(const CodelineDoc &doc, int32_t origin);

}  // namespace fontbuilder

#endif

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
constexpr int kBuilderDay = 1;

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
    bool Supports(int32_t dpi, int32_t bits) const { return dpi >= (bits == 1 ? minDpi1Bit : minDpi); }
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
};

enum class SampleSet { Training, Tuning, HeldOut };
// Every character of the font at 100, 200 and 300 dpi in 1 and 4 bits
// (those the font supports);
// `perCase` samples of each; the set fixes the seeds.
std::vector<Sample> MakeSamples(const GlyphRenderer &renderer, const FontSpec &spec, const dvk::FontRecord &frameOf,
                                SampleSet set, int32_t perCase);
Sample MakeSample(const GlyphRenderer &renderer, const FontSpec &spec, const dvk::FontRecord &frameOf, char c,
                  int32_t dpi, int32_t bits, uint64_t seed);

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
// readable by all and writable by nobody.  0, or 1 with `error` set.
int WriteFonts(const std::string &folder, std::string &error);

}  // namespace fontbuilder

#endif

// Magnetic codeline synthesis: the glyph geometry of the two MICR fonts,
// drawn into grey images and turned into the signal a read head sees.
//
// Used by the unit simulator (printed codelines on synthetic cheques, the
// E13B and CMC7 signal words of the QX31 film-read stream) and by the MICR
// signal decoder (its templates and its tests).  Static, position
// independent, no state: every call is reentrant.
//
// Codeline text: one character per pitch position (0.125 inch), a blank is
// an empty position.  The special symbols are spelt as below; the same
// spelling comes back from the decoder, '!' marking a character it could
// not read.
//
//   E13B: '0'..'9', transit ':', amount ';', on-us '<', dash '-'
//   CMC7: '0'..'9', SI 'A', SII 'B', SIII 'C', SIV 'D', SV 'E'
//
// Signal: unsigned 8-bit samples, quiet level 128, never 0 (the QX31
// driver drops zero bytes when it compacts the signal).  The head is
// sampled kSamplesPerInch times per inch of travel at nominal speed; the
// samples run in the order the codeline passes the head: the document's
// left edge leads, so the codeline's left end comes first.  (CMC7 cannot
// tell its direction: each character read backwards is another valid one.)
#ifndef QX_MICR_SYNTH_H
#define QX_MICR_SYNTH_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qxmicr {

enum class MicrFont { E13B, CMC7 };

constexpr double kCharPitchInch = 0.125;
constexpr double kE13BGridInch = 0.013;       // E13B column and row unit
constexpr int kE13BRows = 9;                  // glyph height in grid rows
constexpr double kCmc7StrokeInch = 0.006;     // width of one CMC7 stroke
constexpr double kCmc7NarrowInch = 0.012;     // stroke axis to axis, narrow gap
constexpr double kCmc7WideInch = 0.020;       // stroke axis to axis, wide gap
constexpr double kCmc7HeightInch = 0.111;
constexpr double kSamplesPerInch = 1000.0;    // head samples per inch at nominal speed
constexpr uint8_t kQuietLevel = 128;

// Spelling of the special symbols in codeline text.
constexpr char kE13BTransit = ':';
constexpr char kE13BAmount = ';';
constexpr char kE13BOnUs = '<';
constexpr char kE13BDash = '-';
constexpr char kCmc7SI = 'A';
constexpr char kCmc7SII = 'B';
constexpr char kCmc7SIII = 'C';
constexpr char kCmc7SIV = 'D';
constexpr char kCmc7SV = 'E';
constexpr char kRejectChar = '!';

// The characters of a font, digits first ("0123456789:;<-" and
// "0123456789ABCDE").
std::string_view ValidCharacters(MicrFont font);
// What can be drawn: the font's characters and, for E13B, the switch
// character 'X' of optical codelines ("0123456789:;<-X"), which has no
// magnetic reading.
std::string_view DrawableCharacters(MicrFont font);
// True when every character is one of the font's or a blank.
bool IsValidCodeline(MicrFont font, std::string_view text);
// Width of a codeline along the document (one pitch per character).
double CodelineWidthInch(std::string_view text);

// ---- geometry -------------------------------------------------------------
// A glyph as vertical ink columns: column i covers [x0, x1) inch from the
// left edge of the character's pitch cell, with `rows` of kE13BRows rows
// inked (E13B) or, for CMC7, the fraction of the stroke height in ninths.
struct InkColumn {
    double x0;
    double x1;
    int rows;
};
// Empty for a character that cannot be drawn (and for a blank).
std::vector<InkColumn> GlyphColumns(MicrFont font, char c);
// The ink rows of a glyph, top row first, one string per row of
// kE13BRows, '#' inked: columns are grid units (E13B) or strokes (CMC7).
std::vector<std::string> GlyphMask(MicrFont font, char c);
// CMC7: the positions (0..5, left to right) of the two wide gaps, or
// {-1, -1} for a character outside the font.
struct Cmc7Code {
    int wide1;
    int wide2;
};
Cmc7Code Cmc7CodeOf(char c);
// CMC7: the character of two wide-gap positions, 0 when none.
char Cmc7CharOf(int wide1, int wide2);

// ---- signal -----------------------------------------------------------------
// Seeded degradations; all zero (and ink 1) is a clean signal.
struct SignalOptions {
    uint32_t seed = 1;
    double speedDrift = 0.0;   // speed change along the cheque, 0.1 = +-10 %
    double noise = 0.0;        // noise sigma as a fraction of a full edge's peak
    double dropout = 0.0;      // chance per character of a short loss of signal
    double inkStrength = 1.0;  // 0.4 weak ink, 1.0 nominal, 1.6 strong (clips)
    double pitchJitter = 0.0;  // largest shift of a character off its pitch, in pitches
};

// What one head sees of a printed codeline: the compacted signal as the
// driver hands it to the decoder, with 0.25 inch of quiet before and after.
// `head` is the head that reads (both heads see all ink).  Empty when the
// text has a character outside `printed`'s font.
std::vector<uint8_t> SynthesiseSamples(MicrFont printed, std::string_view text, const SignalOptions &options,
                                       MicrFont head);
inline std::vector<uint8_t> SynthesiseSamples(MicrFont font, std::string_view text, const SignalOptions &options) {
    return SynthesiseSamples(font, text, options, font);
}

// The clean head response to one glyph, in full-edge units (a full-height
// column edge peaks at 1; the synthesised samples scale it by 90 counts):
// `count` values at `samplesPerInch`, the first at `startInch` from the
// left edge of the character's pitch cell.  Used for decoder templates.
std::vector<double> GlyphWaveform(MicrFont printed, MicrFont head, char c, double samplesPerInch, double startInch,
                                  size_t count);
constexpr double kEdgeCounts = 90.0;

// Where the codeline lies in a QX31 film-read stream.  Each 512-byte block
// carries one E13B word and one CMC7 word of two samples each; the head is
// sampled more slowly than the blocks come, and a slot without a sample
// holds 0 (dropped by the driver's compaction), so the compacted signal
// always ends with zeros inside its buffer.
struct StreamPlacement {
    uint32_t blockCount = 0;
    // Travel per block: 300 lines per inch of 1296 pixels, 254 pixels of a
    // plane per block.
    double blocksPerInch = 300.0 * 1296.0 / 254.0;
    // Travel from the start of the stream to the left edge of the first
    // character's pitch cell.
    double codelineStartInch = 0.5;
};
struct StreamSignals {
    // One word per block: low byte = stream byte 0 (first sample), high
    // byte = stream byte 1.  E13B word at block bytes 0..1, CMC7 at 2..3.
    std::vector<uint16_t> e13bWords;
    std::vector<uint16_t> cmc7Words;
};
// Empty vectors when the text is not valid for the font.
StreamSignals SynthesiseStreamSignals(MicrFont printed, std::string_view text, const StreamPlacement &placement,
                                      const SignalOptions &options);

// ---- drawing ----------------------------------------------------------------
// Draws a codeline into an 8-bit grey buffer (row y at pixels + y * stride,
// top row first), anti-aliased over the background, with `ink` as the
// darkest level.  xLeft: left edge of the first pitch cell in pixels;
// baselineY: the row of the glyphs' bottom edge.  Parts outside the buffer
// are clipped.  Returns the number of characters drawn, -1 for bad
// arguments or a character that cannot be drawn.
int DrawCodeline(uint8_t *pixels, int width, int height, int stride, int dpi, int xLeft, int baselineY,
                 std::string_view text, MicrFont font, uint8_t ink = 0);
// The same into a buffer of any layout: pixel (x, y) at
// origin[x * xStep + y * yStep] (a buffer of scan lines, for one, has the
// rows running along each line).
int DrawCodelineStrided(uint8_t *origin, int width, int height, std::ptrdiff_t xStep, std::ptrdiff_t yStep, int dpi,
                        int xLeft, int baselineY, std::string_view text, MicrFont font, uint8_t ink = 0);

}  // namespace qxmicr

#endif  // QX_MICR_SYNTH_H

// Samples: a glyph drawn at four times the resolution, thickened or
// thinned, turned, shifted, blurred and noised into a grey window at 100,
// 200 or 300 dpi, stored as an 8-bit or 1-bit DIB, and then prepared,
// filtered, thresholded and framed by the recogniser's own code.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>

#include "DvkThresholds.h"
#include "FontBuilder.h"

namespace fontbuilder {
namespace {

constexpr int32_t kSuper = 4;           // samples per window pixel, each way
constexpr int32_t kDrawDpi = 1200;      // glyphs are drawn, thickened and thinned at this resolution
constexpr double kWindowInch = 0.24;    // the window around one glyph

// The spread real printers and scanners give, the one bound of every
// training condition: a stroke a pixel thinner to two and a half bolder
// each side at 300 dpi (0.085 and 0.21 mm), print size within 8 % of
// nominal, turned up to a degree.  The four depths come to the
// recogniser's two, grey and 1 bit, both trained at every resolution.
struct PrintSpread {
    int8_t thinnest, boldest;  // drawing pixels each side
    double sizeBound;          // share of nominal
    double maxTurnDegrees;
};
constexpr PrintSpread kPrintSpread = {-4, 10, 0.08, 1.0};
static_assert(kPrintSpread.thinnest * 300 == -kDrawDpi && kPrintSpread.boldest * 300 * 2 == 5 * kDrawDpi,
              "the spread is a pixel thinner to 2.5 bolder each side at 300 dpi");
constexpr int32_t kMaxStrokeWeights = 12;

// What print and scan do to a glyph before the recogniser sees it, per
// font, each drawn within its bound: the training conditions.  The MICR
// fonts and the holes are made to a tight tolerance.  OCR-A and OCR-B come
// from office printers: their size strays from nominal by a share of the
// spread, most of it close to nominal, never past the bound (9.3 to 10.8
// characters per inch are seen).  For OCR-A a spread of 0.02 within 0.05
// trained more '0's taken for a 'U' and read fewer codelines (611 of 632
// against 617).  Toner and ribbons add or take up to two drawing pixels
// (0.0017 inch) each side of a stroke, a pixel more or less in 1 bit at 200
// dpi.  Trained from 200 dpi up (wideFromDpi 200, sampleFactor 2,
// leastWhole 0.8), the numeric OCR-B line read more of its 1-bit lines at
// 200 and 300 dpi, but its templates of those weights won over 100-dpi
// windows too: a printed 100-dpi line and substitutions were lost.  Every
// font keeps a step each way.
//
// The numeric OCR-B fonts (B, F) take the wide conditions from 200 dpi up
// (weights two steps each way, twice the samples, pieces under 0.8 of the
// glyph left out), their templates of 300 dpi serving 300-dpi windows
// only; their 100-dpi reads keep the narrow training's templates and
// angles, and the size classes and line parameters stay the narrow ones
// (BuildFont).  Printed strips, wide at 300 dpi only: tuned 274 -> 272
// exact, study 369 -> 372 (3 and 6 substituted either way); groups behind
// Tesseract tuned 11 -> 9, study 12 -> 11; the seeded codelines 627 of 632
// either way.  A printer's weight is a pixel of its own resolution each
// side, two steps here, and thin 1-bit lines at 200 dpi, most of all at
// 10.8 characters per inch, came out too thin for the narrow templates:
// wide from 200 dpi read tuned 274 -> 283 and study 374 -> 378 (3 + 6 ->
// 3 + 5 substituted, with the wide pieces' own bound in training), groups
// behind Tesseract tuned 9 -> 8 and study 11 -> 10, the seeded codelines
// 627 of 632 still; with the 100-dpi slivers' angles reaching 200 dpi
// again (SetConfidence) tuned 283, study 378, as many substituted.  The
// size spread 0.05 instead (wide at 300) read fewer (267 tuned); the
// weights at +-2 twice as often fewer too (278), and so did wide from 200
// dpi in 1 bit only (278, 369).  Wide from 200 dpi, against 283 and 378
// (3 + 5 substituted): the size spread 0.05 read 267 and 374 (3 + 8), the
// weights -2 and +2 twice as often 278 and 376, three times the samples
// 281 and 378 (3 + 6), the spread 0.025 274 and 377 (2 + 7), the weights
// -1 and +1 twice as often 273 and 369; 0.7 and 0.85 of the glyph kept
// whole read the same as 0.8.  Without
// keeping the 100-dpi reads so, a study 100-dpi strip read as nothing and
// 32 characters were lost.  With the 300-dpi templates serving 200-dpi
// windows too: tuned 276, study 373, but 11 substituted over the two (more
// than one in 10,000); with the wide samples' wrong reads then raising
// every resolution's angles, a mark under an OCR-B line was read as a '!'.
// With the narrow 300-dpi samples' wrong reads kept to 300 dpi too, worn
// pieces of an OCR-B '2' and '5' at 200 dpi were read as '<'.  The
// alphanumeric OCR-B (C) stays narrow: trained wide, before the 100-dpi
// reads were kept, its seeded codelines fell (621 of 632); wide from 200
// dpi with them kept, its study strips read fewer (378 -> 369) and more
// were substituted.
//
// Reads: which windows match the templates trained at 100, 200 and 300 dpi
// (dvk::kReadsAt100 ...).  A 300-dpi window is read at 200, where its
// strokes come out as a 200-dpi window's; a 100-dpi window is doubled and
// its rows come in pairs.  Keeping 100-dpi windows to the 100-dpi
// templates (the others still serve 200 and 300) read more OCR-B strips
// (tuned 260 -> 267, study 351 -> 363 exact with B, C and F so; with OCR-A
// too, 264 and 357: its 200 and 300-dpi lines lost more than its 100-dpi
// lines won).  200 and 300-dpi windows kept to the templates of 200 and
// 300 read fewer (258 and 339), and each to its own fewer still (240, 319).
struct Conditions {
    char font;
    // Stroke weight in drawing pixels each side, one of these drawn evenly.
    std::array<int8_t, kMaxStrokeWeights> strokes;
    int32_t strokeCount;
    // The wide conditions (strokes past a step each way, the sample factor,
    // the share kept whole) hold from this resolution up; 0 for none.
    int32_t wideFromDpi;
    double sizeSpread, sizeBound;   // share of nominal: Gauss spread, clamped
    double maxTurnDegrees;
    double maxBlur;                 // weight of each neighbour
    int32_t sampleFactor;           // samples per case, times the builder's count
    // A sample whose ink box spans less than this share of the glyph's
    // printed size came apart (thin strokes on a thin pixel grid): it is no
    // shape of the character and takes no part in training.  0 keeps all.
    double leastWhole;
    std::array<uint8_t, 3> reads;
};
constexpr int8_t kMaxStrokeSteps = std::max<int8_t>(int8_t(-kPrintSpread.thinnest), kPrintSpread.boldest);
// Every template for every read; 100-dpi windows kept to their own.
constexpr std::array<uint8_t, 3> kAllReads = {dvk::kReadsAtAny, dvk::kReadsAtAny, dvk::kReadsAtAny};
constexpr std::array<uint8_t, 3> kOwn100 = {dvk::kReadsAtAny, dvk::kReadsAt200 | dvk::kReadsAt300,
                                            dvk::kReadsAt200 | dvk::kReadsAt300};
// And the templates trained at 300 dpi kept to 300-dpi windows.
constexpr std::array<uint8_t, 3> kOwn100Own300 = {dvk::kReadsAtAny, dvk::kReadsAt200 | dvk::kReadsAt300,
                                                  dvk::kReadsAt300};
constexpr Conditions kConditions[] = {
    {'A', {-1, 0, 0, 1}, 4, 0, 0.035, 0.08, 1.0, 0.3, 1, 0, kAllReads},
    {'B', {-2, -1, 0, 0, 1, 2}, 6, 200, 0.035, 0.08, 1.0, 0.3, 2, 0.8, kOwn100Own300},
    {'C', {-1, 0, 0, 1}, 4, 0, 0.035, 0.08, 1.0, 0.3, 1, 0, kOwn100},
    {'E', {-1, 0, 0, 1}, 4, 0, 0, 0, 1.0, 0.3, 1, 0, kAllReads},
    {'F', {-2, -1, 0, 0, 1, 2}, 6, 200, 0.035, 0.08, 1.0, 0.3, 2, 0.8, kOwn100Own300},
    {'H', {-1, 0, 0, 1}, 4, 0, 0, 0, 1.0, 0.3, 1, 0, kAllReads},
    {'M', {-1, 0, 0, 1}, 4, 0, 0, 0, 1.0, 0.3, 1, 0, kAllReads},
};

// Each template serves its own resolution's reads and no unknown one.
constexpr bool ReadsWithinBounds(const std::array<uint8_t, 3> &reads) {
    for (size_t k = 0; k < reads.size(); ++k)
        if (reads[k] > dvk::kReadsAtAny || !(reads[k] & dvk::ReadsBitOf(int32_t(100 * (k + 1))))) return false;
    return true;
}
constexpr bool WithinBounds(const Conditions &c) {
    bool narrow = false;  // a weight the narrow samples may take
    for (int32_t k = 0; k < c.strokeCount; ++k) {
        if (c.strokes[size_t(k)] < kPrintSpread.thinnest || c.strokes[size_t(k)] > kPrintSpread.boldest) return false;
        narrow = narrow || (c.strokes[size_t(k)] >= -1 && c.strokes[size_t(k)] <= 1);
    }
    return narrow && c.strokeCount > 0 && c.strokeCount <= kMaxStrokeWeights && c.sizeSpread >= 0 &&
           c.sizeBound <= kPrintSpread.sizeBound && c.maxTurnDegrees <= kPrintSpread.maxTurnDegrees &&
           c.maxBlur <= 0.5 && c.sampleFactor >= 1 && c.sampleFactor <= 3 && c.leastWhole >= 0 && c.leastWhole < 1 &&
           ReadsWithinBounds(c.reads);
}
constexpr bool AllWithinBounds() {
    for (const Conditions &c : kConditions)
        if (!WithinBounds(c)) return false;
    return true;
}
static_assert(AllWithinBounds(), "a training condition past its bound");

// The fonts' own row; a font without one is trained as the MICR fonts are.
const Conditions &ConditionsOf(const FontSpec &spec) {
    for (const Conditions &c : kConditions)
        if (c.font == spec.id) return c;
    return kConditions[3];
}

}  // namespace

uint8_t ReadsOfTemplates(const FontSpec &spec, int32_t trainedDpi) {
    const int32_t k = trainedDpi / 100 - 1;
    return k >= 0 && k < 3 && trainedDpi % 100 == 0 ? ConditionsOf(spec).reads[size_t(k)] : dvk::kReadsAtAny;
}

bool ReadsShareTemplates(const FontSpec &spec, int32_t dpi, int32_t otherDpi) {
    const uint8_t both = uint8_t(dvk::ReadsBitOf(dpi) | dvk::ReadsBitOf(otherDpi));
    for (uint8_t reads : ConditionsOf(spec).reads)
        if ((reads & both) == both) return true;
    return false;
}

bool WideAt(const FontSpec &spec, int32_t dpi) {
    const Conditions &c = ConditionsOf(spec);
    return !spec.narrow && c.wideFromDpi > 0 && dpi >= c.wideFromDpi;
}

void Blur(std::vector<float> &image, int32_t w, int32_t h, double weight) {
    const float b = float(weight), norm = 1.0f + 2.0f * b;
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<float> next = image;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                auto at = [&](int32_t xx, int32_t yy) {
                    xx = std::clamp(xx, 0, w - 1), yy = std::clamp(yy, 0, h - 1);
                    return image[size_t(yy) * size_t(w) + size_t(xx)];
                };
                next[size_t(y) * size_t(w) + size_t(x)] =
                    pass == 0 ? (b * at(x - 1, y) + at(x, y) + b * at(x + 1, y)) / norm
                              : (b * at(x, y - 1) + at(x, y) + b * at(x, y + 1)) / norm;
            }
        image.swap(next);
    }
}

Coverage Morph(const Coverage &c, bool thicker) {
    Coverage out = c;
    for (int32_t y = 1; y + 1 < c.height; ++y)
        for (int32_t x = 1; x + 1 < c.width; ++x) {
            float m = c.ink[size_t(y) * size_t(c.width) + size_t(x)];
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const float v = c.ink[size_t(y + dy) * size_t(c.width) + size_t(x + dx)];
                    m = thicker ? std::max(m, v) : std::min(m, v);
                }
            out.ink[size_t(y) * size_t(c.width) + size_t(x)] = m;
        }
    return out;
}

namespace {

// Thin strokes (CMC7, holes) must not vanish when thinned.
bool MayThin(Source s) { return s != Source::CMC7 && s != Source::MicroHoles; }

dvk::Dib GreyWindow(const std::vector<uint8_t> &grey, int32_t size, int32_t dpi, int32_t bits, int32_t split) {
    const int32_t ppm = dpi == 100 ? dvk::kPelsPerMeter100 : dpi == 300 ? dvk::kPelsPerMeter300 : dvk::kPelsPerMeter200;
    const int32_t row = dvk::dib_row_size(size, bits - 1);
    const int32_t entries = dvk::dib_palette_entries(bits);
    dvk::Dib d(40 + size_t(entries) * 4 + size_t(row) * size_t(size), 0);
    auto *h = reinterpret_cast<BITMAPINFOHEADER *>(d.data());
    *h = {40, size, size, 1, WORD(bits), BI_RGB, DWORD(row * size), ppm, ppm, 0, 0};
    auto *pal = reinterpret_cast<RGBQUAD *>(d.data() + 40);
    for (int32_t k = 0; k < entries; ++k) {
        const BYTE v = BYTE(bits == 1 ? 255 * k : k);
        pal[k] = {v, v, v, 0};
    }
    uint8_t *px = d.data() + 40 + size_t(entries) * 4;
    for (int32_t i = 0; i < size; ++i) {
        // Stored row i is window row size - 1 - i (bottom-up).
        const uint8_t *src = grey.data() + size_t(size - 1 - i) * size_t(size);
        uint8_t *dst = px + size_t(i) * size_t(row);
        for (int32_t j = 0; j < size; ++j) {
            if (bits == 8)
                dst[j] = src[j];
            else if (src[j] >= split)  // paper: palette entry 1 (white)
                dst[j / 8] = uint8_t(dst[j / 8] | (0x80 >> (j % 8)));
        }
    }
    return d;
}

Sample FrameInto(const dvk::FontRecord &frameOf, const FontSpec &spec, const dvk::Dib &window, Sample s) {
    dvk::Dib prepared = dvk::PrepareWindow(dvk::DibHeader(window));
    if (prepared.empty()) return s;
    dvk::WorkImage work = dvk::WorkingImageFromDib(dvk::DibHeader(prepared), 0);
    const int32_t levels = dvk::DibHeader(prepared)->biBitCount == 1 ? 2 : 16;
    dvk::FilterRegistry filters;
    dvk::register_filters(filters);
    if (dvk::FilterFn f = dvk::find_filter(filters, spec.filter)) f("", work);
    const std::vector<uint8_t> thr = dvk::RowThresholds(work, levels);
    auto ink = [&](int32_t r, int32_t p) {
        return r >= 0 && p >= 0 && r < work.rowCount && p < work.rowLength && work.At(r, p) > thr[size_t(r)];
    };
    // Box of the ink that touches other ink: a lone noise pixel is no part
    // of a character.
    int32_t x0 = work.rowLength, x1 = 0, y0 = work.rowCount, y1 = 0;
    for (int32_t r = 0; r < work.rowCount; ++r)
        for (int32_t p = 0; p < work.rowLength; ++p) {
            if (!ink(r, p)) continue;
            bool lone = true;
            for (int32_t dr = -1; dr <= 1 && lone; ++dr)
                for (int32_t dp = -1; dp <= 1 && lone; ++dp)
                    if ((dr || dp) && ink(r + dr, p + dp)) lone = false;
            if (lone) continue;
            x0 = std::min(x0, p), x1 = std::max(x1, p + 1);
            y0 = std::min(y0, r), y1 = std::max(y1, r + 1);
        }
    if (x1 <= x0) return s;
    y1 = std::min(y1, y0 + dvk::kMaxCharWidth);
    s.found = true;
    s.box = {x0, x1, y0, y1};
    std::vector<uint32_t> planes(size_t(work.rowLength), 0);
    for (int32_t p = x0; p < x1; ++p)
        for (int32_t r = y0; r < y1; ++r)
            if (ink(r, p)) planes[size_t(p)] |= 1u << (r - y0);
    s.frame.assign(std::max<size_t>(size_t(work.rowLength), size_t(frameOf.classifier.frameRows)), 0);
    dvk::frame_from_box(frameOf, y0, s.box, planes.data(), s.frame.data(), s.Pairs());
    s.frame.resize(size_t(frameOf.classifier.frameRows));
    return s;
}

// A glyph drawn thinner and thicker by up to kMaxStrokeSteps drawing
// pixels each side (0.0008 inch a step, whatever the window's resolution).
struct Strokes {
    Coverage normal;
    int32_t span = 0;  // the larger side of the glyph's ink box, drawing pixels
    std::array<Coverage, 2 * kMaxStrokeSteps + 1> weighted;  // -steps .. +steps
    const Coverage &At(int32_t step) const { return step == 0 ? normal : weighted[size_t(step + kMaxStrokeSteps)]; }
};

Strokes DrawStrokes(const GlyphRenderer &renderer, const FontSpec &spec, char c) {
    Strokes st;
    st.normal = renderer.Render(spec.source, c, kDrawDpi);
    if (st.normal.ink.empty()) return st;
    int32_t x0 = st.normal.width, x1 = -1, y0 = st.normal.height, y1 = -1;
    for (int32_t y = 0; y < st.normal.height; ++y)
        for (int32_t x = 0; x < st.normal.width; ++x)
            if (st.normal.ink[size_t(y) * size_t(st.normal.width) + size_t(x)] > 0.5f)
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    st.span = std::max(x1 - x0 + 1, y1 - y0 + 1);
    const Conditions &cond = ConditionsOf(spec);
    int32_t least = 0, most = 0;
    for (int32_t k = 0; k < cond.strokeCount; ++k)
        least = std::min<int32_t>(least, cond.strokes[size_t(k)]), most = std::max<int32_t>(most, cond.strokes[size_t(k)]);
    Coverage g = st.normal;
    for (int32_t step = 1; step <= most; ++step) st.weighted[size_t(kMaxStrokeSteps + step)] = g = Morph(g, true);
    g = st.normal;
    for (int32_t step = 1; step <= -least; ++step) {
        if (MayThin(spec.source)) g = Morph(g, false);
        st.weighted[size_t(kMaxStrokeSteps - step)] = g;
    }
    return st;
}

Sample FromStrokes(const Strokes &st, const FontSpec &spec, const dvk::FontRecord &frameOf, char c, int32_t dpi,
                   int32_t bits, uint64_t seed, bool narrow) {
    Sample s;
    s.truth = c;
    s.dpi = dpi;
    s.bits = bits == 8 ? 4 : 1;
    Random rnd(seed);
    const Conditions &cond = ConditionsOf(spec);
    const bool wide = WideAt(spec, dpi) && !narrow;
    // Outside the wide conditions, the weights a step each way at most, in
    // their shares of the row: a wide row leaves the narrow samples as a
    // narrow row with those weights draws them.
    decltype(cond.strokes) strokes{};
    int32_t strokeCount = 0;
    for (int32_t k = 0; k < cond.strokeCount; ++k)
        if (wide || std::abs(cond.strokes[size_t(k)]) <= 1) strokes[size_t(strokeCount++)] = cond.strokes[size_t(k)];
    const int32_t step = strokes[size_t(rnd.Next() % uint64_t(strokeCount))];
    const Coverage *glyph = &st.At(step);
    const double turn = rnd.Uniform(-cond.maxTurnDegrees, cond.maxTurnDegrees) * M_PI / 180.0;
    // Anywhere in a pixel, or in a block of three where blocks shape a glyph.
    const double reach = FontSpec::BlockShapes(dpi, s.bits) ? 1.5 : 0.5;
    const double dx = rnd.Uniform(-reach, reach), dy = rnd.Uniform(-reach, reach);
    const double blur = rnd.Uniform(0.0, cond.maxBlur);
    const double noise = rnd.Uniform(0.0, 8.0);
    const double paper = rnd.Uniform(210, 245), inkGrey = rnd.Uniform(10, 70);
    const double printSize =
        cond.sizeSpread > 0 ? 1.0 + std::clamp(cond.sizeSpread * rnd.Gauss(), -cond.sizeBound, cond.sizeBound) : 1.0;

    const double scale = double(kDrawDpi) / dpi / printSize;
    const int32_t size = int32_t(std::lround(kWindowInch * dpi));
    const double cosT = std::cos(turn), sinT = std::sin(turn);
    std::vector<float> cov(size_t(size) * size_t(size), 0.0f);
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x) {
            float sum = 0;
            for (int32_t sy = 0; sy < kSuper; ++sy)
                for (int32_t sx = 0; sx < kSuper; ++sx) {
                    const double u = x + (sx + 0.5) / kSuper - size / 2.0 - dx;
                    const double v = y + (sy + 0.5) / kSuper - size / 2.0 - dy;
                    const double gx = glyph->centreX + scale * (cosT * u + sinT * v);
                    const double gy = glyph->centreY + scale * (-sinT * u + cosT * v);
                    const int32_t ix = int32_t(std::floor(gx)), iy = int32_t(std::floor(gy));
                    if (ix >= 0 && iy >= 0 && ix < glyph->width && iy < glyph->height)
                        sum += glyph->ink[size_t(iy) * size_t(glyph->width) + size_t(ix)];
                }
            cov[size_t(y) * size_t(size) + size_t(x)] = sum / float(kSuper * kSuper);
        }
    std::vector<float> blurred = cov;
    Blur(blurred, size, size, blur);
    std::vector<uint8_t> grey(cov.size());
    for (size_t i = 0; i < cov.size(); ++i) {
        const double g = paper - double(blurred[i]) * (paper - inkGrey) + noise * rnd.Gauss();
        grey[i] = uint8_t(std::clamp<long>(std::lround(g), 0, 255));
    }
    const int32_t split = int32_t((paper + inkGrey) / 2);
    s = FrameInto(frameOf, spec, GreyWindow(grey, size, dpi, bits, split), s);
    s.wide = wide;
    // The working image is at 200 dpi whatever the window's resolution.
    const double printed = double(st.span) * printSize * 200.0 / kDrawDpi;
    if (s.found && wide && cond.leastWhole > 0 &&
        std::max(s.box.x1 - s.box.x0, s.box.y1 - s.box.y0) < cond.leastWhole * printed)
        s.found = false;
    return s;
}

uint64_t SeedOf(SampleSet set, char c, int32_t dpi, int32_t bits, int32_t k) {
    return (uint64_t(set) + 1) * 1000003ull * 1000003ull + uint64_t(uint8_t(c)) * 1000003ull + uint64_t(dpi) * 101ull +
           uint64_t(bits) * 7ull + uint64_t(k) * 7919ull;
}

}  // namespace

Sample FrameWindow(const dvk::FontRecord &frameOf, const FontSpec &spec, const dvk::Dib &window, char truth) {
    Sample s;
    s.truth = truth;
    if (window.size() >= sizeof(BITMAPINFOHEADER)) {
        const BITMAPINFOHEADER *h = dvk::DibHeader(window);
        s.dpi = h->biXPelsPerMeter == dvk::kPelsPerMeter100 ? 100 : h->biXPelsPerMeter == dvk::kPelsPerMeter300 ? 300 : 200;
        s.bits = h->biBitCount == 1 ? 1 : 4;
    }
    return FrameInto(frameOf, spec, window, s);
}

int32_t Sample::FirstBit() const {
    static const dvk::ClassifierTable table = [] {
        dvk::ClassifierTable t;
        SetFrameHeader(t);
        return t;
    }();
    return dvk::frame_along_shift(table, box.y1 - box.y0, Pairs());
}

void SetFrameHeader(dvk::ClassifierTable &t) {
    t.frameBits = 32;
    t.frameRows = 32;
    t.tupleBits = 4;
    t.tuplesPerRow = 8;
    t.featureCount = 256;
    t.tupleValues = 16;
}

Sample MakeSample(const GlyphRenderer &renderer, const FontSpec &spec, const dvk::FontRecord &frameOf, char c,
                  int32_t dpi, int32_t bits, uint64_t seed) {
    Strokes st = DrawStrokes(renderer, spec, c);
    if (st.normal.ink.empty()) return Sample{c, dpi, bits, false, {}, {}};
    return FromStrokes(st, spec, frameOf, c, dpi, bits == 1 ? 1 : 8, seed, false);
}

std::vector<Sample> MakeSamples(const GlyphRenderer &renderer, const FontSpec &spec, const dvk::FontRecord &frameOf,
                                SampleSet set, int32_t perCase, int32_t perThinCase, bool narrowOnly) {
    // The tuning set, which sets the least sizes and the angles of wrong
    // reads, keeps to the narrow conditions: with the wide ones its least
    // sizes refused seeded 100-dpi '7's and '+'s.
    const bool narrow = set == SampleSet::Tuning || narrowOnly;
    std::vector<Sample> out;
    for (const char *p = spec.characters; *p; ++p) {
        const Strokes st = DrawStrokes(renderer, spec, *p);
        for (int32_t dpi : {100, 200, 300})
            for (int32_t bits : {1, 8}) {
                const bool blocks = FontSpec::BlockShapes(dpi, bits);
                int32_t count = (spec.ThinStrokes(dpi, bits) || blocks) && perThinCase >= 0 ? perThinCase : perCase;
                // A hole of three pixels comes out two or three wide by its
                // place in a block, and the font's filter widens each by
                // two: the heavy shapes, thick holes in the wider places,
                // are rare, so the holes take twice the samples.  So do
                // CMC7's bars and gaps, a pixel or two at 300 dpi: each
                // falls on a block its own way, and with half the samples
                // the lighter '2' stood as near the 'E' as its own; with
                // twice, a thick 'A' whose narrow gap filled in its block
                // and an '8' with two bars run together were still read
                // no surer than their runners-up, so CMC7 takes three.
                // OCR-A's take twice too: a thick '0' at 200 dpi whose
                // sides both round outward comes out a pixel wider, in the
                // shape most '0's and 'U's take from 300 dpi, and with half
                // the samples it stood as near the 300-dpi 'U' as its own
                // templates.
                if (blocks && perThinCase >= 0 &&
                    (spec.source == Source::MicroHoles || spec.source == Source::CMC7 || spec.source == Source::OcrA))
                    count *= spec.source == Source::CMC7 ? 3 : 2;
                // OCR-A's strokes are a pixel and a half at 100 dpi: each
                // comes out one pixel or two by where it falls, and every
                // mix of them over a glyph is another shape, in 1 bit and in
                // grey.  Three templates of a dozen samples each missed
                // some mixes ('I', 'W'), read as weakly as another character.
                if (perThinCase >= 0 && dpi == 100 && spec.source == Source::OcrA) count *= 4;
                // In 1 bit at 200 dpi an OCR-A '0' is a 'U' with one bar more,
                // and its single template of a dozen samples held too few of
                // the ways its bars fall on the pixels: one '0' in eight was
                // read no surer than a 'U'.
                if (perThinCase >= 0 && dpi == 200 && bits == 1 && spec.source == Source::OcrA) count = perThinCase;
                if (WideAt(spec, dpi) && !narrow) count *= ConditionsOf(spec).sampleFactor;
                for (int32_t k = 0; k < count && spec.Supports(dpi, bits == 1 ? 1 : 4); ++k) {
                    if (st.normal.ink.empty()) {
                        out.push_back(Sample{*p, dpi, bits == 1 ? 1 : 4, false, {}, {}});
                        continue;
                    }
                    out.push_back(FromStrokes(st, spec, frameOf, *p, dpi, bits, SeedOf(set, *p, dpi, bits, k), narrow));
                }
            }
    }
    return out;
}

}  // namespace fontbuilder

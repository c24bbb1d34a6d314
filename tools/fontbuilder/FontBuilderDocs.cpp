// Test documents: cheques with a seeded codeline, printed with the glyphs
// the fonts were trained on, at the scanner's resolutions and depths, with
// noise, blur, skew and a printed background.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "FontBuilder.h"

namespace fontbuilder {
namespace {

// Draws a codeline as a strip of ink coverage at kDrawDpi, samples it through skew and print size
// into document pixels, turns those into grey with paper, print and noise, and packs the result as
// a bottom-up DIB with its truth text and band. SeededStyle picks a look from a seed, SeededDoc
// picks length and text and hands them to MakeCodelineDoc, and TurnForOrigin flips a finished
// document. Rendered glyphs sit in one cache shared by the process under a lock. Random numbers
// come from locally seeded generators, so the order of the draws is part of the output.
constexpr int32_t kDrawDpi = 1200;
constexpr int32_t kSuper = 3;             // samples per document pixel, each way
constexpr double kGlyphBoxInch = 0.4;     // the renderer's square; pen at (1/4, 3/4)
constexpr double kChequeInch = 1.0;       // height of the cheque
constexpr double kBaselineInch = 0.25;    // codeline baseline above the bottom edge
constexpr double kBandInch = 0.45;        // the codeline band read, from the bottom
constexpr int32_t kMarginPitches = 3;

double PitchOf(Source s) {
    switch (s) {
    case Source::E13B:
    case Source::CMC7: return 0.125;
    case Source::MicroHoles: return 0.12;
    default: return 0.1;
    }
}

const char *SeedCharacters(const FontSpec &spec) {
    // 'X' only introduces the CMC7 part of a mixed codeline.
    return spec.id == 'E' ? "0123456789:;<-" : spec.characters;
}

// Light wavy lines over the cheque, as the security print of a cheque.
double Pattern(double xi, double yi) {
    const double v = std::sin(xi * 9.0 + 3.0 * std::sin(yi * 4.0)) * std::sin(yi * 11.0 + xi * 2.0);
    // Only the crests above 0.7 print, ramped from 0 to 1: a product of 0.85 gives 0.5.
    return v > 0.7 ? (v - 0.7) / 0.3 : 0.0;
}

// Glyphs at the drawing resolution, drawn once per process: documents
// reuse them.
const Coverage &CachedGlyph(const GlyphRenderer &renderer, Source source, char c, int32_t stroke) {
    static std::mutex lock;
    static std::map<std::tuple<const GlyphRenderer *, Source, char, int32_t>, Coverage> cache;
    // Held through the rendering too, so a glyph is drawn once even when two threads ask for it
    // together. The reference handed out stays good after the unlock because map nodes do not move
    // and nothing is erased.
    std::lock_guard<std::mutex> hold(lock);
    const auto key = std::make_tuple(&renderer, source, c, stroke);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    // An empty result is cached as well; MakeCodelineDoc takes it as a missing glyph.
    Coverage g = renderer.Render(source, c, kDrawDpi);
    // Thin strokes (CMC7, holes) are never thinned further.
    if (!g.ink.empty() && (stroke > 0 || (source != Source::CMC7 && source != Source::MicroHoles)))
        for (int32_t step = 0; step < std::abs(stroke); ++step) g = Morph(g, stroke > 0);
    return cache.emplace(key, std::move(g)).first->second;
}

}  // namespace

char ReadLetter(char id) { return id == 'C' || id == 'F' ? 'B' : id; }

// Each field takes its draws in a fixed order, and mild and degraded styles use up the same
// number, so one seed gives related styles. Adding or moving a draw changes the fields after it.
DocStyle SeededStyle(uint64_t seed, int32_t dpi, int32_t bits, bool degraded) {
    Random rnd(seed * 0x2545F4914F6CDD1Dull + 17);
    DocStyle st;
    st.dpi = dpi;
    st.bits = bits;
    st.noise = rnd.Uniform(0, degraded ? 14 : 6);
    st.blur = rnd.Uniform(0, degraded ? 0.45 : 0.25);
    st.skewDegrees = rnd.Uniform(-1, 1) * (degraded ? 0.8 : 0.3);
    st.background = degraded ? rnd.Next() % 2 == 0 : rnd.Next() % 4 == 0;
    st.stroke = int32_t(rnd.Next() % 3) - 1;
    // A mild style turns the thinning step into none, so about two in three keep the plain stroke
    // and one in three is thicker.
    if (!degraded) st.stroke = st.stroke < 0 ? 0 : st.stroke;
    st.paper = rnd.Uniform(degraded ? 185 : 205, 245);
    // Paper and ink ranges never meet: the gap is at least 185 - 95 = 90 levels when degraded and
    // 205 - 70 = 135 when mild.
    st.ink = rnd.Uniform(15, degraded ? 95 : 70);
    return st;
}

std::string SeededText(const FontSpec &spec, uint64_t seed, int32_t length) {
    // The font's letter shifts the seed, so two fonts given the same seed do not draw from the
    // same sequence.
    Random rnd(seed * 0x9E3779B97F4A7C15ull + uint64_t(uint8_t(spec.id)));
    const char *chars = SeedCharacters(spec);
    const size_t n = std::strlen(chars);
    std::string t;
    // The character set must not be empty, since the remainder divides by its length.
    for (int32_t k = 0; k < length; ++k) t += chars[rnd.Next() % n];
    return t;
}

CodelineDoc SeededDoc(const GlyphRenderer &renderer, const FontSpec &spec, const DocStyle &style, uint64_t seed,
                      bool mixed) {
    Random rnd(seed);
    // 6 to 20 characters. A mixed line gives each part half of that plus two, so 5 to 12, with the
    // 'X' added before the E13B part.
    const int32_t length = 6 + int32_t(rnd.Next() % 15);
    if (mixed && spec.id == 'E') {
        const FontSpec *cmc7 = FindSpec('H');
        const std::string a = SeededText(*cmc7, seed, length / 2 + 2);
        const std::string b = SeededText(spec, seed + 1, length / 2 + 2);
        return MakeCodelineDoc(renderer, {{Source::CMC7, a}, {Source::E13B, "X" + b}}, 'H', style, seed);
    }
    return MakeCodelineDoc(renderer, {{spec.source, SeededText(spec, seed, length)}}, ReadLetter(spec.id), style,
                           seed);
}

CodelineDoc MakeCodelineDoc(const GlyphRenderer &renderer, const std::vector<CodelinePart> &parts, char letter,
                            const DocStyle &style, uint64_t seed) {
    CodelineDoc doc;
    // Written as a negated range so that a NaN size is refused too.
    if (!(style.size >= kLeastDocSize && style.size <= kMostDocSize)) return doc;
    Random rnd(seed ^ 0xD1B54A32D192ED03ull);
    // The line at the drawing resolution: ink coverage, baseline at 3/4.
    const int32_t box = int32_t(std::lround(kGlyphBoxInch * kDrawDpi));
    // At 1200 dpi the box is 480 pixels square and the pen stands at column 120, row 360.
    const int32_t penX = box / 4, penY = box * 3 / 4;
    double widthInch = 0;
    for (const CodelinePart &p : parts) widthInch += PitchOf(p.source) * double(p.text.size());
    const double marginInch = kMarginPitches * PitchOf(parts.empty() ? Source::E13B : parts[0].source);
    // Ten OCR-A characters take 1.0 inch plus two margins of 0.3, so 1.6 inches: 1920 drawing
    // columns, or 320 pixels at 200 dpi.
    const double lineInch = widthInch + 2 * marginInch;
    const int32_t lineW = int32_t(std::lround(lineInch * kDrawDpi));
    std::vector<float> line(size_t(lineW) * size_t(box), 0.0f);
    double penInch = marginInch;
    doc.truth = std::string(1, letter);
    for (const CodelinePart &p : parts) {
        for (char c : p.text) {
            const Coverage &g = CachedGlyph(renderer, p.source, c, style.stroke);
            // Returns a fresh document, dropping the truth text gathered so far, so callers can
            // test for an empty dib.
            if (g.ink.empty()) return {};
            const int32_t ox = int32_t(std::lround(penInch * kDrawDpi)) - penX;
            for (int32_t y = 0; y < g.height && y < box; ++y)
                for (int32_t x = 0; x < g.width; ++x) {
                    const int32_t lx = ox + x;
                    if (lx < 0 || lx >= lineW) continue;
                    float &v = line[size_t(y) * size_t(lineW) + size_t(lx)];
                    // The 0.4-inch boxes are wider than the pitch and overlap, so the darker value
                    // wins; plain assignment would let a box's blank side erase its neighbour.
                    v = std::max(v, g.ink[size_t(y) * size_t(g.width) + size_t(x)]);
                }
            penInch += PitchOf(p.source);
            doc.truth += c;
        }
    }

    // The cheque, top row first.
    const int32_t dpi = style.dpi;
    const int32_t W = int32_t(std::lround(lineInch * dpi)), H = int32_t(std::lround(kChequeInch * dpi));
    const double bandTopInch = kChequeInch - kBaselineInch - double(penY) / kDrawDpi;
    // The centre of skew and scaling lies on the baseline at mid-width, so that point stays put.
    // At 200 dpi the strip starts 0.45 inch down and cy is 150.
    const double cx = W / 2.0, cy = (bandTopInch + double(penY) / kDrawDpi) * dpi;
    const double turn = style.skewDegrees * M_PI / 180.0, cosT = std::cos(turn), sinT = std::sin(turn);
    const double scale = double(kDrawDpi) / dpi;
    std::vector<float> cov(size_t(W) * size_t(H), 0.0f);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            float sum = 0;
            for (int32_t sy = 0; sy < kSuper; ++sy)
                for (int32_t sx = 0; sx < kSuper; ++sx) {
                    const double u = x + (sx + 0.5) / kSuper - cx, v = y + (sy + 0.5) / kSuper - cy;
                    // Works backwards from the document pixel to the strip: the offset from the
                    // centre is turned, then divided by the size, so a size above 1 enlarges the
                    // print. At 200 dpi the scale is 6 and the three samples lie about 2 drawing
                    // pixels apart.
                    const double px = (cx + (cosT * u + sinT * v) / style.size) * scale;
                    const double py = (cy + (-sinT * u + cosT * v) / style.size) * scale - bandTopInch * kDrawDpi;
                    // Floor, not a cast: a cast would bring -0.4 to column 0 instead of outside
                    // the strip.
                    const int32_t ix = int32_t(std::floor(px)), iy = int32_t(std::floor(py));
                    if (ix >= 0 && iy >= 0 && ix < lineW && iy < box) sum += line[size_t(iy) * size_t(lineW) + size_t(ix)];
                }
            cov[size_t(y) * size_t(W) + size_t(x)] = sum / float(kSuper * kSuper);
        }
    if (style.blur > 0) Blur(cov, W, H, style.blur);
    // Grey: paper with a slow shade, the background print, the ink, noise.
    const double shade = rnd.Uniform(-12, 12);
    const int32_t bandRows = int32_t(std::lround(kBandInch * dpi));
    std::vector<uint8_t> grey(cov.size());
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            // The shade runs across the width, by at most 6 levels at either edge.
            double paper = style.paper + shade * (double(x) / W - 0.5);
            if (style.background) {
                const double xi = double(x) / dpi, yi = double(y) / dpi;
                // Security print over the cheque, lighter in the codeline band.
                paper -= (y < H - bandRows ? 70.0 : 25.0) * Pattern(xi, yi);
                // A signature stroke above the band.
                const double sy = 0.3 + 0.08 * std::sin(xi * 5.0) + 0.03 * std::sin(xi * 23.0);
                // Replaces the paper level, pattern included. The curve reaches at most 0.41 inch
                // down and the band starts at 0.55, so the signature stays out of the codeline.
                if (xi > lineInch * 0.55 && xi < lineInch * 0.9 && std::abs(yi - sy) < 0.012) paper = style.ink + 10;
            }
            const double c = cov[size_t(y) * size_t(W) + size_t(x)];
            // Coverage blends paper into ink: with 230 and 40, half coverage gives 135 before
            // noise. Noise is drawn pixel by pixel, so changing the loop order changes the image.
            const double g = paper - c * (paper - style.ink) + style.noise * rnd.Gauss();
            grey[size_t(y) * size_t(W) + size_t(x)] = uint8_t(std::clamp<long>(std::lround(g), 0, 255));
        }

    const int32_t bits = style.bits;
    const int32_t ppm = dpi == 100 ? dvk::kPelsPerMeter100 : dpi == 300 ? dvk::kPelsPerMeter300 : dvk::kPelsPerMeter200;
    const int32_t row = dvk::dib_row_size(W, bits - 1);
    const int32_t entries = dvk::dib_palette_entries(bits);
    doc.dib.assign(40 + size_t(entries) * 4 + size_t(row) * size_t(H), 0);
    auto *hd = reinterpret_cast<BITMAPINFOHEADER *>(doc.dib.data());
    *hd = {40, W, H, 1, WORD(bits), BI_RGB, DWORD(row * H), ppm, ppm, 0, 0};
    auto *pal = reinterpret_cast<RGBQUAD *>(doc.dib.data() + 40);
    for (int32_t k = 0; k < entries; ++k) {
        // The palette spreads each depth over 0 to 255: 17 * 15 is 255 in 4 bits, and in 1 bit
        // index 1 is white.
        const BYTE v = BYTE(bits == 1 ? 255 * k : bits == 4 ? 17 * k : k);
        pal[k] = {v, v, v, 0};
    }
    const int32_t split = int32_t((style.paper + style.ink) / 2);
    uint8_t *px = doc.dib.data() + 40 + size_t(entries) * 4;
    for (int32_t i = 0; i < H; ++i) {
        const uint8_t *src = grey.data() + size_t(H - 1 - i) * size_t(W);
        uint8_t *dst = px + size_t(i) * size_t(row);
        for (int32_t j = 0; j < W; ++j) {
            const uint8_t g = src[j];
            switch (bits) {
            case 1:
                // The first pixel goes in the highest bit. Only light pixels are written; dark
                // ones rely on the buffer starting at zero.
                if (g >= split) dst[j / 8] = uint8_t(dst[j / 8] | (0x80 >> (j % 8)));
                break;
            // The even column takes the high half of the byte. Division rounds down: grey 135
            // gives index 7, shown as 119.
            case 4: dst[j / 2] = uint8_t(dst[j / 2] | (j % 2 ? g / 17 : (g / 17) << 4)); break;
            case 8: dst[j] = g; break;
            default:  // a cheque tinted blue-green: the sum of the three still follows the grey
                dst[j * 3] = uint8_t(std::min(255, g + 6));
                dst[j * 3 + 1] = g;
                dst[j * 3 + 2] = uint8_t(std::max(0, g - 6));
                break;
            }
        }
    }
    doc.x = 0;
    // Row 0 is the bottom stored row, so the band starts there and spans the full width.
    doc.y = 0;
    doc.w = W;
    doc.h = bandRows;
    return doc;
}

// Moves whole pixel values, not bytes, so it works below 8 bits as well. Origin 0 or an empty
// document comes back as a copy, and turning twice by the same origin restores pixels and band.
CodelineDoc TurnForOrigin(const CodelineDoc &doc, int32_t origin) {
    if (origin == 0 || doc.dib.empty()) return doc;
    CodelineDoc out = doc;
    const auto *h = dvk::DibHeader(doc.dib);
    const int32_t W = h->biWidth, H = h->biHeight, bits = h->biBitCount;
    const int32_t row = dvk::dib_row_size(W, bits - 1);
    const size_t head = 40 + size_t(dvk::dib_palette_entries(bits)) * 4;
    const uint8_t *src = doc.dib.data() + head;
    uint8_t *dst = out.dib.data() + head;
    // The copy still holds the old pixels, and the 1-bit and 4-bit writes below OR into the bytes,
    // so they must be cleared first.
    std::memset(dst, 0, size_t(row) * size_t(H));
    const bool flipX = origin == 1 || origin == 2, flipY = origin == 2 || origin == 3;
    auto get = [&](int32_t i, int32_t j) -> uint32_t {
        const uint8_t *r = src + size_t(i) * size_t(row);
        switch (bits) {
        case 1: return (r[j / 8] >> (7 - j % 8)) & 1u;
        case 4: return j % 2 ? r[j / 2] & 0xFu : r[j / 2] >> 4;
        case 8: return r[j];
        default: return uint32_t(r[j * 3]) | uint32_t(r[j * 3 + 1]) << 8 | uint32_t(r[j * 3 + 2]) << 16;
        }
    };
    for (int32_t i = 0; i < H; ++i) {
        uint8_t *r = dst + size_t(i) * size_t(row);
        for (int32_t j = 0; j < W; ++j) {
            const uint32_t v = get(flipY ? H - 1 - i : i, flipX ? W - 1 - j : j);
            switch (bits) {
            case 1: r[j / 8] = uint8_t(r[j / 8] | (v << (7 - j % 8))); break;
            case 4: r[j / 2] = uint8_t(r[j / 2] | (j % 2 ? v : v << 4)); break;
            case 8: r[j] = uint8_t(v); break;
            default: r[j * 3] = uint8_t(v), r[j * 3 + 1] = uint8_t(v >> 8), r[j * 3 + 2] = uint8_t(v >> 16); break;
            }
        }
    }
    if (flipX) out.x = W - doc.x - doc.w;
    // The band is measured from the opposite edge after a flip: with 200 rows and a band of 90 at
    // row 0, it moves to row 110. The truth text stays as it was.
    if (flipY) out.y = H - doc.y - doc.h;
    return out;
}

}  // namespace fontbuilder

#include "SimDocument.h"
#include "SimMicroHoles.h"
#include "SimOcrDocs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace qxsim {
namespace {

constexpr int kChequeRows = 825;  // 2.75 inch
constexpr uint8_t kTransportGrey = 20;
constexpr uint8_t kPaperGrey = 226;
constexpr int kBlockBytes = 512;
constexpr int kHeaderBytes = 4;
constexpr int kPairsPerBlock = 254;
constexpr int kTriplesPerBlock = 168;
constexpr double kCodelineBaselineInch = 0.1875;
constexpr double kCodelineRightInch = 0.3125;
// Front paper tint of the colour planes, B, G, R per 256.
constexpr int kTint[3] = {272, 258, 242};

// One side, L columns by 1296 rows (y from the top), drawn in one of two
// layouts: as scan lines (column x is line x, row y is pixel 1295 - y), the
// form the unit streams, so the planes need no turn afterwards; or top row
// first, for painters that draw on rows and the one turn at the end.
struct Raster {
    int width;
    std::vector<uint8_t> &px;
    bool scanLines;
    Raster(std::vector<uint8_t> &buffer, int w, uint8_t fill, bool asLines) : width(w), px(buffer), scanLines(asLines) {
        px.assign(static_cast<size_t>(w) * kLinePixels, fill);
    }
    size_t index(int x, int y) const {
        return scanLines ? static_cast<size_t>(x) * kLinePixels + static_cast<size_t>(kLinePixels - 1 - y)
                         : static_cast<size_t>(y) * width + x;
    }
    uint8_t &at(int x, int y) { return px[index(x, y)]; }
    uint8_t at(int x, int y) const { return px[index(x, y)]; }
    // Calls f(x, y, pixel) over a rectangle (clipped), in the order of memory.
    template <typename F>
    void region(int x0, int y0, int x1, int y1, F f) {
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, width);
        y1 = std::min(y1, kLinePixels);
        if (scanLines) {
            for (int x = x0; x < x1; ++x)
                for (int y = y1 - 1; y >= y0; --y) f(x, y, px[index(x, y)]);
        } else {
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) f(x, y, px[index(x, y)]);
        }
    }
    void fill(int x0, int y0, int x1, int y1, uint8_t v) {
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, width);
        y1 = std::min(y1, kLinePixels);
        if (x1 <= x0 || y1 <= y0) return;
        if (scanLines) {
            for (int x = x0; x < x1; ++x) std::fill_n(px.begin() + static_cast<long>(index(x, y1 - 1)), y1 - y0, v);
        } else {
            for (int y = y0; y < y1; ++y) std::fill_n(px.begin() + static_cast<long>(index(x0, y)), x1 - x0, v);
        }
    }
    // The planes as the document keeps them: scan lines.  Rows first are
    // turned in tiles, so that neither side walks the memory a page a byte.
    void lines(std::vector<uint8_t> &out) const {
        if (scanLines) {
            if (&out != &px) out = px;
            return;
        }
        out.resize(px.size());
        constexpr int kTile = 64;
        for (int x0 = 0; x0 < width; x0 += kTile)
            for (int k0 = 0; k0 < kLinePixels; k0 += kTile) {
                const int x1 = std::min(x0 + kTile, width), k1 = std::min(k0 + kTile, kLinePixels);
                for (int x = x0; x < x1; ++x) {
                    uint8_t *line = out.data() + static_cast<size_t>(x) * kLinePixels;
                    for (int k = k0; k < k1; ++k)
                        line[k] = px[static_cast<size_t>(kLinePixels - 1 - k) * width + x];
                }
            }
    }
};

// Buffers of the rendering thread for the rows-first layout: a fresh one
// per document would cost a page fault per 4 KiB of every plane.
std::vector<uint8_t> &scratch(int i) {
    thread_local std::vector<uint8_t> buffers[4];
    return buffers[i];
}

int chequeTop() { return kLinePixels - kChequeRows; }

void paper(Raster &r, bool background, uint32_t seed) {
    if (!background) return r.fill(0, chequeTop(), r.width, kLinePixels, kPaperGrey);
    // A fine guilloche so that background removal has something to do.
    double phase = (seed % 97) * 0.1;
    r.region(0, chequeTop(), r.width, kLinePixels, [phase](int x, int y, uint8_t &p) {
        double v = std::sin(x * 0.09 + phase + 6.0 * std::sin(y * 0.021)) + std::sin(y * 0.13 - x * 0.017);
        p = static_cast<uint8_t>(kPaperGrey - 14 + static_cast<int>(v * 7.0));
    });
}

void skew(Raster &r, double degrees) {
    if (degrees == 0.0) return;
    std::vector<uint8_t> &before = scratch(3);
    before = r.px;
    auto src = [&](int x, int y) { return before[r.index(x, y)]; };
    double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    double cx = r.width / 2.0, cy = kLinePixels - kChequeRows / 2.0;
    r.region(0, 0, r.width, kLinePixels, [&](int x, int y, uint8_t &p) {
        double dx = x - cx, dy = y - cy;
        int sx = static_cast<int>(std::lround(cx + c * dx + s * dy));
        int sy = static_cast<int>(std::lround(cy - s * dx + c * dy));
        p = (sx >= 0 && sx < r.width && sy >= 0 && sy < kLinePixels) ? src(sx, sy) : kTransportGrey;
    });
}

void noise(Raster &r, int amount, uint32_t seed) {
    if (amount <= 0) return;
    std::mt19937 rng(seed ^ 0x51ED27u);
    std::uniform_int_distribution<int> d(-amount, amount);
    // The seeded sequence runs over the rows, whatever the layout.
    for (int y = 0; y < kLinePixels; ++y)
        for (int x = 0; x < r.width; ++x) {
            uint8_t &p = r.at(x, y);
            p = static_cast<uint8_t>(std::clamp(p + d(rng), 1, 255));
        }
}

}  // namespace

std::string makeCodeline(qxmicr::MicrFont font, uint32_t seed) {
    std::mt19937 rng(seed * 2654435761u + 17u);
    auto digits = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
        return s;
    };
    if (font == qxmicr::MicrFont::CMC7) return digits(7) + "A" + digits(12) + "B" + digits(10) + "C";
    return "<" + digits(6) + "< :" + digits(9) + ": " + digits(8) + "<";
}

DocumentImage renderDocument(const DocumentSpec &spec) {
    DocumentImage doc;
    renderDocument(spec, doc);
    return doc;
}

void renderDocument(const DocumentSpec &spec, DocumentImage &doc) {
    doc.frontColour.clear();
    doc.rearColour.clear();
    doc.codelineRightInch = kCodelineRightInch;
    doc.font = spec.font;
    doc.seed = spec.seed;
    doc.signalDropout = spec.signalDropout;
    doc.codeline = spec.codelineGiven ? spec.codeline : makeCodeline(spec.font, spec.seed);
    if (spec.pixels) {
        const auto &p = *spec.pixels;
        doc.lines = p.lines;
        size_t n = static_cast<size_t>(p.lines) * kLinePixels;
        auto plane = [n](const std::vector<uint8_t> &v, uint8_t fill) {
            return v.empty() ? std::vector<uint8_t>(n, fill) : v;
        };
        doc.front = plane(p.front, 255);
        doc.rear = plane(p.rear, 255);
        doc.ultraviolet = plane(p.ultraviolet, 0);
        doc.frontColour = p.frontColour;
        doc.rearColour = p.rearColour;
        return;
    }
    int width = std::max(spec.lines, 64);
    doc.lines = width;
    std::mt19937 rng(spec.seed);
    // Optical codelines and micro-perforations are painted on rows; every
    // other document is drawn straight into the planes as scan lines.
    const bool optical = isOpticalDocument(spec);
    const bool asLines = !optical && spec.microholes.empty();
    auto side = [&](int i, std::vector<uint8_t> &plane) -> std::vector<uint8_t> & { return asLines ? plane : scratch(i); };

    Raster front(side(0, doc.front), width, kTransportGrey, asLines);
    paper(front, spec.background, spec.seed);
    int top = chequeTop();
    // Bank name, payee line, amount box, signature line.
    front.fill(90, top + 60, 90 + 420 + static_cast<int>(rng() % 200), top + 100, 40);
    front.fill(120, top + 330, width - 520, top + 333, 60);
    front.fill(width - 450, top + 280, width - 120, top + 283, 60);
    front.fill(width - 450, top + 360, width - 120, top + 363, 60);
    front.fill(width - 450, top + 280, width - 447, top + 363, 60);
    front.fill(width - 450, top + 360, width - 447, top + 283, 60);
    front.fill(width - 560, top + 560, width - 120, top + 562, 60);
    int pitchPx = static_cast<int>(std::lround(qxmicr::CodelineWidthInch(doc.codeline) * kDpi));
    int xLeft = width - static_cast<int>(std::lround(kCodelineRightInch * kDpi)) - pitchPx;
    int baseline = kLinePixels - 1 - static_cast<int>(std::lround(kCodelineBaselineInch * kDpi));
    if (optical) {
        // No magnetic codeline: the unit's reader finds nothing.
        drawOpticalCodeline(spec, spec.codelineGiven ? spec.codeline : makeOpticalCodeline(spec), front.px, width,
                            kCodelineRightInch, kCodelineBaselineInch);
        doc.codeline.clear();
    } else {
        const std::ptrdiff_t xStep = asLines ? kLinePixels : 1, yStep = asLines ? -1 : width;
        uint8_t *origin = front.px.data() + front.index(0, 0);
        qxmicr::DrawCodelineStrided(origin, width, kLinePixels, xStep, yStep, kDpi, xLeft, baseline, doc.codeline,
                                    spec.font, 8);
    }
    doc.codelineRightInch = kCodelineRightInch;

    Raster rear(side(1, doc.rear), width, kTransportGrey, asLines);
    paper(rear, false, spec.seed);
    for (int i = 0; i < 3; ++i) rear.fill(200, top + 200 + 50 * i, 900 + 60 * i, top + 214 + 50 * i, 150);

    Raster uv(side(2, doc.ultraviolet), width, 6, asLines);
    uv.fill(0, top, width, kLinePixels, 34);
    // A fluorescent mark that only the ultraviolet plane shows.
    int mx = 300 + static_cast<int>(rng() % 200), my = top + 180;
    uv.region(mx - 110, my - 70, mx + 110, my + 70, [mx, my](int x, int y, uint8_t &p) {
        double ex = (x - mx) / 110.0, ey = (y - my) / 70.0;
        if (ex * ex + ey * ey <= 1.0) p = 210;
    });

    markMicroHoles(spec, front.px, rear.px, width);
    for (Raster *r : {&front, &rear, &uv}) skew(*r, spec.skewDegrees);
    fillMicroHoles(spec, front.px, rear.px, width);
    noise(front, spec.noise, spec.seed);
    noise(rear, spec.noise, spec.seed + 1);
    noise(uv, spec.noise, spec.seed + 2);
    front.lines(doc.front);
    rear.lines(doc.rear);
    uv.lines(doc.ultraviolet);
}

// ---- film-read stream -------------------------------------------------------

namespace {

void beltSignal(std::vector<uint16_t> &words) {
    // 50 clear minima along the stream, as a test belt's marks give.
    size_t n = words.size() * 2;
    for (size_t i = 0; i < n; ++i) {
        double v = 128.0 + 70.0 * std::cos(2.0 * M_PI * 50.0 * (static_cast<double>(i) + 0.5) / static_cast<double>(n));
        auto s = static_cast<uint16_t>(std::clamp(static_cast<int>(v), 1, 255));
        words[i / 2] = static_cast<uint16_t>(words[i / 2] | (s << ((i % 2) ? 8 : 0)));
    }
}


// Sensor tables hold a line of raw values per document grey: a run of
// one grey (paper, transport) reads its raw values in a row.
inline uint8_t rawOf(const uint8_t *table, int k, uint8_t t) {
    return table[static_cast<size_t>(t) * kLinePixels + static_cast<size_t>(k)];
}

// What a sensor makes of each document grey at each pixel of one plane,
// from the unit's own model of it.
std::vector<uint8_t> modelTable(size_t index, const StreamRequest &request) {
    std::vector<uint8_t> table(static_cast<size_t>(kLinePixels) * 256);
    for (int t = 0; t < 256; ++t) {
        uint8_t *row = table.data() + static_cast<size_t>(t) * kLinePixels;
        for (int k = 0; k < kLinePixels; ++k) row[k] = static_cast<uint8_t>(request.sensor(index, k, static_cast<uint8_t>(t)));
    }
    return table;
}

// One side of the stream: raw line r belongs to colour channel r % channels
// (grey: one), taken from the document's line (mirrored sides from the
// last one) and passed through that channel's sensor table (none: as the
// document has it); tinted, the grey becomes the front paper's colour.
struct Side {
    const std::vector<uint8_t> *grey = nullptr;  // lines x 1296
    const std::vector<uint8_t> *bgr = nullptr;   // lines x 1296 x 3
    bool mirrored = false, tinted = false, blank = false;
    int channels = 1;
    const uint8_t *lut[3] = {};
    std::vector<uint8_t> own[3];  // tables of this document alone
    void line(size_t r, int lines, uint8_t *out) const {
        if (blank) {
            std::fill_n(out, kLinePixels, uint8_t{0});
            return;
        }
        const int c = static_cast<int>(r % static_cast<size_t>(channels));
        const size_t t = r / static_cast<size_t>(channels);
        const size_t src = mirrored ? static_cast<size_t>(lines) - 1 - t : t;
        const uint8_t *table = lut[c];
        if (bgr != nullptr) {
            const uint8_t *in = bgr->data() + src * kLinePixels * 3 + c;
            if (table)
                for (int k = 0; k < kLinePixels; ++k) out[k] = rawOf(table, k, in[3 * k]);
            else
                for (int k = 0; k < kLinePixels; ++k) out[k] = in[3 * k];
            return;
        }
        const uint8_t *in = grey->data() + src * kLinePixels;
        if (channels == 3 && tinted) {
            for (int k = 0; k < kLinePixels; ++k) out[k] = static_cast<uint8_t>(std::min(255, in[k] * kTint[c] / 256));
            if (table)
                for (int k = 0; k < kLinePixels; ++k) out[k] = rawOf(table, k, out[k]);
        } else if (table) {
            for (int k = 0; k < kLinePixels; ++k) out[k] = rawOf(table, k, in[k]);
        } else {
            std::copy_n(in, kLinePixels, out);
        }
    }
};

}  // namespace

uint8_t ShadingPlane::raw(int k, uint8_t t) const {
    const int g = gain[static_cast<size_t>(k)];
    const int v = offset[static_cast<size_t>(k)] + (t * divisor + g - 1) / g;
    return static_cast<uint8_t>(std::min(v, 255));
}

namespace {

std::vector<uint8_t> sensorTable(const ShadingPlane &plane) {
    std::vector<uint8_t> table(static_cast<size_t>(kLinePixels) * 256);
    for (int t = 0; t < 256; ++t) {
        uint8_t *row = table.data() + static_cast<size_t>(t) * kLinePixels;
        for (int k = 0; k < kLinePixels; ++k) row[k] = plane.raw(k, static_cast<uint8_t>(t));
    }
    return table;
}

}  // namespace

SensorTables::SensorTables(const Shading &shading) {
    planes.reserve(shading.planes.size());
    for (const ShadingPlane &p : shading.planes) planes.push_back(sensorTable(p));
}

std::vector<uint8_t> Shading::tableBytes() const {
    std::vector<uint8_t> out;
    out.reserve(planes.size() * kLinePixels * 2);
    for (const ShadingPlane &p : planes)
        for (int k = 0; k < kLinePixels; ++k) {
            const unsigned word = (static_cast<unsigned>(p.gain[static_cast<size_t>(k)]) << 7) |
                                  (p.offset[static_cast<size_t>(k)] & 0x7Fu);
            out.push_back(static_cast<uint8_t>(word));
            out.push_back(static_cast<uint8_t>(word >> 8));
        }
    return out;
}

Shading unitShading(size_t planes) {
    Shading s;
    s.planes.resize(planes);
    for (size_t p = 0; p < planes; ++p) {
        ShadingPlane &pl = s.planes[p];
        // Grey planes compensate with divisor 128; ultraviolet (grey+UV
        // planes 3, 4) and colour planes (2..7) with 64.
        const bool sixtyFour = planes == 8 ? p >= 2 : p >= 3;
        pl.divisor = sixtyFour ? 64 : 128;
        pl.offset.resize(kLinePixels);
        pl.gain.resize(kLinePixels);
        for (int k = 0; k < kLinePixels; ++k) {
            // Dark offsets 1..9 in a pattern of their own per plane; the
            // lens falls off towards the ends of the line, each plane with
            // its own phase.  Gains stay at 1.06 or more, so that a raw 255
            // still compensates to white.
            pl.offset[static_cast<size_t>(k)] = static_cast<uint8_t>(1 + (k * 5 + static_cast<int>(p) * 11) % 9);
            const double fall = 0.5 - 0.5 * std::cos(2.0 * M_PI * (k + 97.0 * static_cast<double>(p)) / kLinePixels);
            const double factor = 1.06 + 0.10 * fall + 0.01 * static_cast<double>(p % 4);
            pl.gain[static_cast<size_t>(k)] = static_cast<uint16_t>(std::lround(pl.divisor * factor));
        }
    }
    return s;
}

size_t planeBytesOf(Layout layout, size_t streamBytes) {
    const size_t per = layout == Layout::Triples ? kTriplesPerBlock : kPairsPerBlock;
    const size_t step = layout == Layout::Triples ? 3 : 2;
    const size_t whole = streamBytes / kBlockBytes * per;
    const size_t rest = streamBytes % kBlockBytes;
    return whole + (rest > kHeaderBytes ? (rest - kHeaderBytes) / step : 0);
}

std::vector<uint8_t> buildFilmStream(const DocumentImage &doc, const StreamRequest &request) {
    std::vector<uint8_t> out;
    buildFilmStream(doc, request, out);
    return out;
}

void buildFilmStream(const DocumentImage &doc, const StreamRequest &request, std::vector<uint8_t> &out) {
    const int lines = doc.lines;
    const bool triples = request.layout == Layout::Triples;
    const int per = triples ? kTriplesPerBlock : kPairsPerBlock;
    const bool colour = request.layout == Layout::ColourPairs;
    const int bytesPerLine = colour ? 3 * kLinePixels : kLinePixels;
    Side front, rear, uv;
    front.mirrored = uv.mirrored = true;
    front.blank = !request.front;
    rear.blank = !request.rear;
    if (colour) {
        front.channels = rear.channels = 3;
        front.tinted = true;
        if (doc.frontColour.empty()) front.grey = &doc.front; else front.bgr = &doc.frontColour;
        if (doc.rearColour.empty()) rear.grey = &doc.rear; else rear.bgr = &doc.rearColour;
    } else {
        front.grey = &doc.front;
        rear.grey = &doc.rear;
        uv.grey = &doc.ultraviolet;
    }
    if (request.shading != nullptr) {
        const auto &pl = request.shading->planes;
        const SensorTables *kept = request.tables;
        if (kept != nullptr && kept->planes.size() != pl.size()) kept = nullptr;
        auto put = [&](Side &side, int c, size_t i) {
            if (i >= pl.size()) return;
            if (request.sensor && request.sensor(i, 0, 0) >= 0) side.own[c] = modelTable(i, request);
            else if (kept != nullptr) side.lut[c] = kept->planes[i].data();
            else side.own[c] = sensorTable(pl[i]);
            if (!side.own[c].empty()) side.lut[c] = side.own[c].data();
        };
        if (colour) {
            // Only a colour unit has colour sensors and their planes.
            if (pl.size() >= 8)
                for (int c = 0; c < 3; ++c) {
                    if (!front.blank) put(front, c, static_cast<size_t>(2 + 2 * c));
                    if (!rear.blank) put(rear, c, static_cast<size_t>(3 + 2 * c));
                }
        } else {
            if (!front.blank) put(front, 0, triples ? 2 : 0);
            if (!rear.blank) put(rear, 0, 1);
            if (triples) put(uv, 0, 3);
        }
    }
    const size_t planeBytes = static_cast<size_t>(lines) * bytesPerLine;
    const size_t blocks = (planeBytes + per - 1) / per;

    qxmicr::StreamPlacement placement;
    placement.blockCount = static_cast<uint32_t>(blocks);
    placement.blocksPerInch = static_cast<double>(kDpi) * bytesPerLine / per;
    // The head signal runs from the codeline's left end, as the decoder
    // reads it.
    double width = doc.codeline.empty() ? 0.0 : qxmicr::CodelineWidthInch(doc.codeline);
    placement.codelineStartInch = std::max(0.0, static_cast<double>(lines) / kDpi - doc.codelineRightInch - width);
    qxmicr::SignalOptions options;
    options.seed = doc.seed;
    options.dropout = doc.signalDropout;
    qxmicr::StreamSignals sig;
    if (!request.beltTest && !doc.codeline.empty())
        sig = qxmicr::SynthesiseStreamSignals(doc.font, doc.codeline, placement, options);
    if (sig.e13bWords.size() != blocks) sig.e13bWords.assign(blocks, 0);
    if (sig.cmc7Words.size() != blocks) sig.cmc7Words.assign(blocks, 0);
    if (request.beltTest) beltSignal(sig.e13bWords);

    // Every byte is written below: the pixels line by line, each byte to
    // its place in the blocks, and the E13B and CMC7 words.
    out.resize(blocks * kBlockBytes);
    const int step = triples ? 3 : 2;
    for (size_t b = 0; b < blocks; ++b) {
        uint8_t *blk = out.data() + b * kBlockBytes;
        blk[0] = static_cast<uint8_t>(sig.e13bWords[b]);
        blk[1] = static_cast<uint8_t>(sig.e13bWords[b] >> 8);
        blk[2] = static_cast<uint8_t>(sig.cmc7Words[b]);
        blk[3] = static_cast<uint8_t>(sig.cmc7Words[b] >> 8);
    }
    const size_t rawLines = planeBytes / kLinePixels;
    uint8_t buffer[3][kLinePixels];
    size_t block = 0;
    int slot = 0;
    for (size_t r = 0; r < rawLines; ++r) {
        front.line(r, lines, buffer[0]);
        rear.line(r, lines, buffer[1]);
        if (triples) uv.line(r, lines, buffer[2]);
        // The line in runs that end where a block's slots do.
        for (int k = 0; k < kLinePixels;) {
            const int run = std::min(kLinePixels - k, per - slot);
            uint8_t *p = out.data() + block * kBlockBytes + kHeaderBytes + static_cast<size_t>(slot * step);
            const uint8_t *f = buffer[0] + k, *b = buffer[1] + k;
            if (triples) {
                const uint8_t *u = buffer[2] + k;
                for (int i = 0; i < run; ++i, p += 3) {
                    p[0] = f[i];
                    p[1] = b[i];
                    p[2] = u[i];
                }
            } else {
                for (int i = 0; i < run; ++i, p += 2) {
                    p[0] = f[i];
                    p[1] = b[i];
                }
            }
            k += run;
            slot += run;
            if (slot == per) {
                slot = 0;
                ++block;
            }
        }
    }
    // Pads the last block, cut below unless the pixels fill it.
    for (; block < blocks && slot != 0 && slot < per; ++slot)
        std::fill_n(out.data() + block * kBlockBytes + kHeaderBytes + static_cast<size_t>(slot * step), step, uint8_t{0});
    // The stream ends with the last pixel byte of the document.
    const size_t rest = planeBytes % static_cast<size_t>(per);
    if (rest != 0) out.resize((blocks - 1) * kBlockBytes + kHeaderBytes + rest * (triples ? 3 : 2));
}

}  // namespace qxsim

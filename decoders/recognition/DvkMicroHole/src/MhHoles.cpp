// Reading the punched text on both sides and judging its holes.
#include "DvkMicroHole.h"
#include "DvkMicroHoleGlyphs.h"
#include "MhDib.h"
#include "MhInternal.h"

#include <QxWin.h>

#include <cmath>
#include <cstring>

// Frees the images the document owns. holeTemplate is not among them: it belongs to Tables and is
// shared by the documents of its mode.
MhDocProcInstance::~MhDocProcInstance() {
    mh::mh_dib_free(alignedFront);
    mh::mh_dib_free(alignedBack);
    mh::mh_dib_free(colourFront);
    mh::mh_dib_free(colourBack);
    IMGFreeWorkImage(workFront);
    IMGFreeWorkImage(workBack);
}

namespace mh {

namespace {

// Constant data shared by all documents: the character templates, indexed by character code, and
// the two drawn hole images for 200 and 300 dpi.
struct Tables {
    CharTemplate chars[256];
    WorkPtr hole200, hole300;
    Tables() {
        for (const MhGlyph &g : kMhGlyphs) {
            // The cast keeps codes above 127 from becoming negative indexes where char is signed.
            CharTemplate &t = chars[static_cast<uint8_t>(g.code)];
            t.holeCount = g.holes;
            t.width = g.width;
            t.height = g.height;
            // The + 1 copies the terminating zero, which mh_expected_holes needs when it measures
            // the pattern with strlen.
            std::memcpy(t.pattern, g.cells, std::strlen(g.cells) + 1);
        }
        // An unreadable blob can never show enough holes.
        CharTemplate &bang = chars[static_cast<uint8_t>('!')];
        // At a found fraction of 0.7 this asks for over 45000 holes, while mh_evaluate allows a
        // box 256 candidates, so '!' fails under both hole methods.
        bang.holeCount = 65535;
        bang.width = 5;
        bang.height = 7;
        // 0 is the darkest level: a dark core inside a white rim one pixel wide. At 300 dpi the
        // corners of the core are half grey, which rounds the spot.
        static const uint8_t k200[4][4] = {{255, 255, 255, 255}, {255, 0, 0, 255}, {255, 0, 0, 255}, {255, 255, 255, 255}};
        static const uint8_t k300[5][5] = {{255, 255, 255, 255, 255},
                                           {255, 127, 0, 127, 255},
                                           {255, 0, 0, 0, 255},
                                           {255, 127, 0, 127, 255},
                                           {255, 255, 255, 255, 255}};
        hole200.reset(mh_work_new(4, 4, 8, kRes200, kRes200));
        hole300.reset(mh_work_new(5, 5, 8, kRes300, kRes300));
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x) {
                // One 5 x 5 walk fills both images; the test keeps x and y inside the 4 x 4 array.
                if (y < 4 && x < 4) mh_work_set_grey(hole200.get(), x, y, k200[y][x]);
                mh_work_set_grey(hole300.get(), x, y, k300[y][x]);
            }
    }
};

Tables *g_tMade = nullptr;

// Made on first use and freed with the library's code, not among the exit
// handlers: a host that exits during a run still has a worker in here
// until the kit's exit handler has joined it.
const Tables &tables() {
    static const Tables *const t = g_tMade = new Tables;
    return *t;
}

__attribute__((destructor)) void FreeTables() { delete g_tMade; }

// Half away from zero for the cell bounds.
int rnd(float v) { return mh_round(v); }

} // namespace

// The cast folds any code into 0..255, so -1 would pick entry 255; callers sort out -1 beforehand.
const CharTemplate &mh_char_template(int code) { return tables().chars[static_cast<uint8_t>(code)]; }

// Any mode other than 0 gives the 300 dpi image. The tables keep ownership, and the result is null
// if the image could not be made, which document creation checks.
const WorkImage *mh_hole_template(int mode) {
    return mode == 0 ? tables().hole200.get() : tables().hole300.get();
}

MhCriteria mh_criteria(int method, int mode, int side, bool front4bit) {
    // The initialiser is positional and must follow the member order of MhCriteria. The -1 entries
    // are limits that stay unset unless the chosen method fills them in below.
    MhCriteria c{mode, 8, side, method, 0.5f, -1, -1, -1, -1, -1, -1, -1, -1};
    switch (method) {
    case MH_HOLES_AREA_METHOD:
        c.darkFraction = 0.55f;
        c.foundFraction = 0.7f;
        c.scaleTolerance = 0.35f;
        break;
    case MH_HOLES_RECOGNITION_METHOD:
        // The front's limit is the stricter one: at a maxLevel of 255 a hole must reach grey 102
        // there, but only 128 on the back.
        c.darkFraction = side == 0 ? 0.4f : 0.5f;
        c.foundFraction = 0.7f;
        c.minCorrelation = mode == 0 ? 0.5f : 0.6f;
        c.meanTolerance = 0.4f;
        c.deviationTolerance = 0.35f;
        break;
    default:
        c.maxDistanceMm = 0.6f;
        // Matching compares positions and characters, not greys, so it leaves before the contrast
        // is set.
        return c;
    }
    // Nibble greys span 0..15: the same contrast is a quarter as many levels.
    c.contrast = front4bit ? 4 : 16;
    return c;
}

// Looks the decoder's functions up by name in a module the caller has loaded. Only DECODE_ReadText
// is required; the four mode switches may stay null, and mh_read_side_text tests them in pairs.
bool mh_bind_decoder(void *module, DecodBinding *out) {
    *out = DecodBinding{};
    if (!module) return false;
    auto mod = static_cast<HMODULE>(module);
    out->readText = reinterpret_cast<decltype(out->readText)>(GetProcAddress(mod, "DECODE_ReadText"));
    out->captureOn = reinterpret_cast<int32_t (*)()>(GetProcAddress(mod, "DECODE_SetCaptureModeOn"));
    out->captureOff = reinterpret_cast<int32_t (*)()>(GetProcAddress(mod, "DECODE_SetCaptureModeOff"));
    out->fastOn = reinterpret_cast<int32_t (*)()>(GetProcAddress(mod, "DECODE_SetFastModeOn"));
    out->fastOff = reinterpret_cast<int32_t (*)()>(GetProcAddress(mod, "DECODE_SetFastModeOff"));
    return out->readText != nullptr;
}

// Runs the recogniser on one side and trims its text to what lies between the leading font letter
// and the first underscore. The boxes are not trimmed along with it; their list ends at the entry
// whose chr is 0xFF.
int mh_read_side_text(const DecodBinding &b, const void *aligned, const MhRect &rect, int side, char text[256],
                      TextInfo boxes[256]) {
    // Each reading starts with capture and fast mode switched off, whatever was set before. A
    // decoder that has only one half of a pair is left as it is.
    if (b.captureOn && b.captureOff) b.captureOff();
    if (b.fastOn && b.fastOff) b.fastOff();
    ReadTextOptions o{};
    o.font = 'M';
    o.readType = 'N';
    o.space = 'S';
    o.bLocalSearchMode = 1;
    o.bShowErrorsMode = 1;
    // Set before the call, so a recogniser that writes nothing leaves an empty text and, with the
    // next line, an empty box list. text[1] is cleared too because the shift below reads from
    // there.
    text[0] = text[1] = 0;
    boxes[0].chr = static_cast<char>(0xFF);
    const int32_t rc = b.readText(aligned, rect.x, rect.y, rect.width, rect.height, side, &o, 254, text, boxes);
    if (rc < 0) {
        // A failed call may have left partial results; both outputs are made empty again.
        text[0] = 0;
        boxes[0].chr = static_cast<char>(0xFF);
        return rc == -4 ? MH_ERR_NO_FONT : MH_ERR_READ;
    }
    // Bounds the string functions below even if the recogniser filled the buffer without a
    // terminator.
    text[255] = 0;
    // The recogniser's text starts with its font letter.
    if (text[0]) std::memmove(text, text + 1, std::strlen(text + 1) + 1);
    // "MAB12_7" is "AB12_7" after the shift and ends up as "AB12".
    if (char *sep = std::strchr(text, '_')) *sep = 0;
    return MH_OK;
}

// Counts up to the 0xFF mark but to 255 at most, so a list without a mark also ends the walk.
// Without the cast a signed char would hold -1 and never equal 0xFF.
int mh_box_count(const TextInfo boxes[256]) {
    int n = 0;
    while (n < 255 && static_cast<uint8_t>(boxes[n].chr) != 0xFF) ++n;
    return n;
}

// Converts the recogniser's boxes to the aligned image's coordinates in place: margins first, then
// the column mirror for the front, then the row flip. It must run exactly once per list, since a
// second pass would turn the boxes back and apply the margins again.
void mh_adjust_boxes(int mode, int side, int method, int width, int height, TextInfo boxes[]) {
    // Indexed by mode and method; the four numbers are added to yi, yf, xi and xf. {-1, 1, -1, 1}
    // widens a box by one pixel on each side, while {2, 1, 1, 0} moves the top down by two, the
    // bottom down by one and the left edge in by one.
    static const int kT[2][3][4] = {{{0, 0, 0, 0}, {-1, 1, -1, 1}, {0, 0, 0, 0}},
                                    {{2, 1, 1, 0}, {-2, 2, -2, 2}, {0, 0, 0, 0}}};
    const int *t = kT[mode ? 1 : 0][method >= 0 && method <= 2 ? method : 0];
    for (int k = 0; k < 255 && static_cast<uint8_t>(boxes[k].chr) != 0xFF; ++k) {
        TextInfo &b = boxes[k];
        // The margins are applied and clamped while yi still means the top row; after the flips
        // the same numbers would move the opposite edges.
        b.yi = std::max(0, b.yi + t[0]);
        b.yf = std::min(b.yf + t[1], height - 1);
        b.xi = std::max(0, b.xi + t[2]);
        b.xf = std::min(b.xf + t[3], width - 1);
        // The front's boxes count columns from the right-hand edge.
        if (side == 0) {
            // Saved because b.xi is overwritten first. In an image 100 wide, columns 10..20 become
            // 79..89, so xi stays the smaller one.
            const int xi = b.xi;
            b.xi = width - 1 - b.xf;
            b.xf = width - 1 - xi;
        }
        // Rows come counted from the top; the aligned image stores them bottom-up.
        const int yi = b.yi;
        // The ends swap here as well: with a height of 50, rows 5..14 become 35..44.
        b.yi = height - 1 - b.yf;
        b.yf = height - 1 - yi;
    }
}

// Lays the character's template over a cut of bw x bh pixels and returns one search box per '1'
// cell. It reads no pixels; mh_evaluate_box then looks for a dark spot in each box. The list is
// empty if the template is missing or too short, or if the cell size strays too far from the hole
// image's.
std::vector<MhHoleCandidate> mh_expected_holes(const CharTemplate &t, int bw, int bh, const WorkImage &ht,
                                               float scaleTolerance, int side) {
    std::vector<MhHoleCandidate> out;
    const int c = t.width, r = t.height;
    if (c <= 0 || r <= 0 || static_cast<int>(std::strlen(t.pattern)) < c * r) return out;
    const float cellW = static_cast<float>(bw) / static_cast<float>(c);
    const float cellH = static_cast<float>(bh) / static_cast<float>(r);
    // Cell size relative to the hole image. Five columns over 20 pixels give cells of 4, a ratio
    // of 1 to the 200 dpi image; a tolerance of 0.35 admits cells of about 2.6 to 5.4 pixels.
    const float sx = cellW / static_cast<float>(ht.header.biWidth), sy = cellH / static_cast<float>(ht.header.biHeight);
    if (sx < 1 - scaleTolerance || sx > 1 + scaleTolerance || sy < 1 - scaleTolerance || sy > 1 + scaleTolerance)
        return out;
    std::vector<int> colStart(static_cast<size_t>(c) + 1), rowStart(static_cast<size_t>(r) + 1);
    float u = 0;
    // Each start is rounded from the running sum, so the rounding errors do not add up: 18 pixels
    // over 5 columns give the starts 0, 4, 7, 11, 14 and 18.
    for (int j = 0; j <= c; ++j) {
        colStart[static_cast<size_t>(j)] = rnd(u);
        u += cellW;
    }
    // Pins the last bound to the cut's edge, whatever drift the float sum gathered.
    colStart[static_cast<size_t>(c)] = bw;
    float v = 0;
    for (int k = 0; k <= r; ++k) {
        rowStart[static_cast<size_t>(k)] = rnd(v);
        v += cellH;
    }
    rowStart[static_cast<size_t>(r)] = bh;
    // The back shows the character mirrored.
    auto at = [&](int i, int j) {
        if (i < 0 || i >= r || j < 0 || j >= c) return '1'; // outside the template: no widening
        const int tc = side == 1 ? c - 1 - j : j;
        return t.pattern[i * c + tc];
    };
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) {
            if (at(i, j) != '1') continue;
            const int k = r - 1 - i; // template rows are laid out from the cut's first stored row upward
            MhHoleCandidate h{};
            h.x0 = colStart[static_cast<size_t>(j)];
            h.x1 = colStart[static_cast<size_t>(j) + 1] - 1;
            h.y0 = rowStart[static_cast<size_t>(k)];
            h.y1 = rowStart[static_cast<size_t>(k) + 1] - 1;
            // A box grows by a pixel only towards a blank cell. Growing towards another hole could
            // pick up that hole's dark pixels.
            if (at(i, j - 1) == '0') h.x0 -= 1;
            if (at(i, j + 1) == '0') h.x1 += 1;
            // Template row i + 1 is the next one down and lies at smaller y in the bottom-up
            // image, so it moves y0, and row i - 1 moves y1.
            if (at(i + 1, j) == '0') h.y0 -= 1;
            if (at(i - 1, j) == '0') h.y1 += 1;
            out.push_back(h);
        }
    return out;
}

// Slides the hole template over the cut, computes the normalised correlation at each offset, keeps
// the local peaks that pass the limits and merges those lying next to each other.
std::vector<MhHoleCandidate> mh_find_holes(const WorkImage &a, const WorkImage &t, float minCorrelation,
                                           float meanTolerance, float deviationTolerance, int maxHoles) {
    std::vector<MhHoleCandidate> out;
    const int tw = t.header.biWidth, th = t.header.biHeight;
    // The number of offsets at which the template fits completely; a cut smaller than the template
    // has none.
    const int gw = a.header.biWidth - tw + 1, gh = a.header.biHeight - th + 1;
    if (gw <= 0 || gh <= 0) return out;
    const int64_t n = static_cast<int64_t>(tw) * th;
    const float fn = static_cast<float>(n);
    int64_t st = 0, st2 = 0;
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x) {
            const int64_t v = IMGWorkGrey(&t, x, y);
            st += v;
            st2 += v * v;
        }
    const float mT = static_cast<float>(st) / fn;
    // Mean of the squares less the square of the mean. Float rounding can push this slightly below
    // zero for a flat image, hence the clamp before the root.
    const float vT = static_cast<float>(st2) / fn - mT * mT;
    const float dT = std::sqrt(vT > 0 ? vT : 0.0f);
    std::vector<MhHoleCandidate> grid(static_cast<size_t>(gw) * gh);
    for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x) {
            int64_t sa = 0, sa2 = 0, sat = 0;
            for (int j = 0; j < th; ++j)
                for (int i = 0; i < tw; ++i) {
                    const int64_t av = IMGWorkGrey(&a, x + i, y + j), tv = IMGWorkGrey(&t, i, j);
                    sa += av;
                    sa2 += av * av;
                    sat += av * tv;
                }
            MhHoleCandidate &h = grid[static_cast<size_t>(y) * gw + x];
            h.meanBox = static_cast<float>(sa) / fn;
            const float vA = static_cast<float>(sa2) / fn - h.meanBox * h.meanBox;
            h.deviationBox = std::sqrt(vA > 0 ? vA : 0.0f);
            h.meanTemplate = mT;
            h.deviationTemplate = dT;
            h.x0 = x;
            h.x1 = x + tw - 1;
            h.y0 = y;
            h.y1 = y + th - 1;
            // A flat window or template would mean dividing by zero. Two flat ones count as a full
            // match, a single flat one as none.
            const bool zA = vA <= 0, zT = vT <= 0;
            if (zA && zT) h.correlation = 1;
            else if (zA || zT) h.correlation = 0;
            else h.correlation = (static_cast<float>(sat) / fn - h.meanBox * mT) / (h.deviationBox * dT);
        }
    // Keep the local maxima; the walk sees neighbours already knocked out.
    for (int y = 1; y < gh - 1; ++y)
        for (int x = 1; x < gw - 1; ++x) {
            // Offsets on the rim of the grid lack a full ring of neighbours and are not thinned
            // here, though inner ones are compared with them.
            MhHoleCandidate &h = grid[static_cast<size_t>(y) * gw + x];
            bool smaller = false;
            for (int dy = -1; dy <= 1 && !smaller; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if ((dx || dy) && h.correlation < grid[static_cast<size_t>(y + dy) * gw + x + dx].correlation) {
                        smaller = true;
                        break;
                    }
            // With 0.9, 0.7, 0.6 in a row and no other larger neighbour, 0.7 is knocked out and
            // 0.6 then stays, because it is compared with -1. Equal neighbours both stay, as the
            // test is strict.
            if (smaller) h.correlation = -1;
        }
    // Each image's greys are divided by its own maxLevel, so a 4-bit cut can be compared with the
    // 8-bit template.
    const float mA = static_cast<float>(a.maxLevel), mTT = static_cast<float>(t.maxLevel);
    for (const MhHoleCandidate &h : grid) {
        // The cap applies in grid order, row by row from y 0, and before the merging, so the final
        // list can be shorter than maxHoles.
        if (static_cast<int>(out.size()) >= maxHoles) break;
        if (h.correlation >= minCorrelation && std::fabs(h.meanBox / mA - h.meanTemplate / mTT) <= meanTolerance &&
            std::fabs(h.deviationBox / mA - h.deviationTemplate / mTT) <= deviationTolerance)
            out.push_back(h);
    }
    // Two spots a pixel apart are one hole: the weaker goes.
    for (size_t i = 0; i < out.size(); ++i) {
        if (!(out[i].correlation > 0)) continue;
        for (size_t j = 0; j < out.size(); ++j) {
            if (j == i || !(out[j].correlation > 0) || !(out[i].correlation > 0)) continue;
            // The larger of the two offsets counts, so diagonal neighbours are one pixel apart as
            // well.
            if (std::max(std::abs(out[i].x0 - out[j].x0), std::abs(out[i].y0 - out[j].y0)) > 1) continue;
            // On a tie entry j goes; as i rises from 0, the earlier of two equal neighbours is the
            // one that stays.
            if (out[i].correlation < out[j].correlation) out[i].correlation = -1;
            else out[j].correlation = -1;
        }
    }
    std::vector<MhHoleCandidate> kept;
    for (const MhHoleCandidate &h : out)
        if (h.correlation > 0) kept.push_back(h);
    return kept;
}

// -1 means no character, as for a region, and then no minimum applies. A character of 14 holes at
// 0.7 gives 9.8 and so needs 10.
int mh_holes_needed(int character, float foundFraction) {
    if (character == -1) return 0;
    return mh_round(static_cast<float>(mh_char_template(character).holeCount) * foundFraction);
}

// Cuts the box out, gets candidate spots by the method, keeps those with a dark enough pixel and
// classes them by the band behind them. The box is genuine if enough holes remain and those on
// light segments are brighter on average by the contrast. A box that fails this still returns
// MH_OK; the verdict is in genuine.
int mh_evaluate_box(const MhDocProcInstance &doc, const MhCriteria &c, int character, Box box, int maxHoles,
                    HoleList *list, uint8_t *genuine) {
    *genuine = 0;
    *list = HoleList{};
    list->meanW = list->meanB = -1;
    // A box the recogniser gave inside out holds no hole.
    if (box.x1 < box.x0 || box.y1 < box.y0) return MH_OK;
    const WorkImage *side = c.side == 0 ? doc.workFront : doc.workBack;
    const MhReferenceSystem &ref = c.side == 0 ? doc.refFront : doc.refBack;
    // From here on coordinates are relative to the cut; box.x0 and box.y0 are added back when a
    // hole is placed on the band.
    WorkPtr cut(mh_work_cut(side, box.x0, box.x1, box.y0, box.y1));
    if (!cut) return MH_ERR_RESOURCE;
    std::vector<MhHoleCandidate> cand;
    if (c.method == MH_HOLES_RECOGNITION_METHOD) {
        cand = mh_find_holes(*cut, *doc.holeTemplate, c.minCorrelation, c.meanTolerance, c.deviationTolerance,
                             maxHoles);
    } else if (character != -1 && character != '!') {
        cand = mh_expected_holes(mh_char_template(character), cut->header.biWidth, cut->header.biHeight, *doc.holeTemplate,
                                 c.scaleTolerance, c.side);
        if (static_cast<int>(cand.size()) > maxHoles) cand.resize(static_cast<size_t>(maxHoles));
    }
    // With a dark fraction of 0.55 the limit is 140 for a maxLevel of 255 and 8 for a maxLevel of
    // 15.
    const int darkLimit = mh_round(static_cast<float>(cut->maxLevel) * c.darkFraction);
    for (const MhHoleCandidate &h : cand) {
        int darkest = cut->maxLevel, dx = h.x0, dy = h.y0;
        // Held to the cut because IMGWorkGrey gives 0 outside the image, which would pass for a
        // perfectly dark hole.
        for (int y = std::max(h.y0, 0); y <= std::min(h.y1, cut->header.biHeight - 1); ++y)
            for (int x = std::max(h.x0, 0); x <= std::min(h.x1, cut->header.biWidth - 1); ++x) {
                const int g = IMGWorkGrey(cut.get(), x, y);
                if (g < darkest) {
                    darkest = g;
                    dx = x;
                    dy = y;
                }
            }
        if (darkest > darkLimit) continue;
        MhHoleRecord rec{};
        rec.grey = darkest;
        rec.x = dx;
        rec.y = dy;
        // Where the hole lies on the band decides how bright the glass behind it is.
        int col = dx + box.x0;
        if (ref.cornerFlag) col = side->header.biWidth - 1 - col;
        // Only the second coordinate in the reference system is computed, as the band is looked up
        // by that one alone.
        const int row = mh_round(static_cast<float>(col) * ref.u1[1] +
                                 static_cast<float>(dy + box.y0) * ref.u2[1] + ref.o[1]);
        uint8_t onDark = 0;
        const int seg = mh_pattern_lookup(doc.pattern, row, &onDark);
        // A row outside the known segments counts as dark; 'W' needs a hit on a light one.
        rec.cls = (seg < 0 || onDark) ? 'B' : 'W';
        list->holes.push_back(rec);
        list->candidates.push_back(h);
    }
    list->count = static_cast<int32_t>(list->holes.size());
    const bool enough = list->count >= mh_holes_needed(character, c.foundFraction);
    int64_t sumB = 0, sumW = 0;
    int nB = 0, nW = 0;
    for (const MhHoleRecord &r : list->holes) {
        if (r.cls == 'B') sumB += r.grey, ++nB;
        else sumW += r.grey, ++nW;
    }
    list->meanB = nB ? static_cast<int32_t>(sumB / nB) : -1;
    list->meanW = nW ? static_cast<int32_t>(sumW / nW) : -1;
    // Both classes must occur, so a box entirely on one kind of segment is never genuine, however
    // many holes it has. Light greys 60 and 65 average 62 in whole numbers; against a dark mean of
    // 40 the difference of 22 passes a contrast of 16.
    const bool contrast = nB && nW && list->meanW - list->meanB >= c.contrast;
    *genuine = enough && contrast;
    return MH_OK;
}

// Finds the box on the other side that lies nearest to this one when seen through the sheet, and
// accepts it if it is close enough and holds the same character. W and R are the other image's
// width and pixels per metre.
void mh_match_char(const TextInfo &box, const TextInfo other[], int otherCount, int W, int32_t R,
                   float maxDistanceMm, CharResult *out) {
    const float r = static_cast<float>(R);
    // Starts at the image width in millimetres, which is also the distance reported when nothing
    // is nearer: 1575 pixels at 7874 per metre give about 199.9.
    float best = static_cast<float>(W - 1) * 1000.0f / r;
    out->nearest = -1;
    out->genuine = 0;
    if (box.chr == '!' || otherCount == 0) {
        out->distance = best;
        return;
    }
    for (int p = 0; p < otherCount; ++p) {
        // The other box's right edge, mirrored, is its left edge seen from here. With W 1000 and
        // xf 899 it lies at 100; an xi of 103 is 3 pixels off, about 0.38 mm at 200 dpi.
        const float dx = static_cast<float>(W - 1 - other[p].xf - box.xi);
        const float dy = static_cast<float>(other[p].yi - box.yi);
        const float d = std::sqrt(dx * dx + dy * dy) * 1000.0f / r;
        if (d < best) {
            best = d;
            out->nearest = p;
        }
    }
    out->distance = best;
    if (out->nearest < 0) return;
    // The neighbour was chosen by position alone, so a different character there fails the box
    // even if the right one lies slightly farther away.
    out->genuine = static_cast<signed char>(other[out->nearest].chr) == static_cast<signed char>(box.chr) &&
                   best <= maxDistanceMm;
}

// Judges each character box and makes the share of genuine ones the score. The hole methods look
// only at the side with the band, while matching compares the two sides. The boxes must have been
// through mh_adjust_boxes.
int mh_evaluate(int method, const MhDocProcInstance &doc, MhDocReadInstance &read) {
    const bool front4 = mh_dib_info(doc.alignedFront).bitCount == 4;
    int evaluated = 0, genuine = 0;
    read.results.clear();
    if (method == MH_HOLES_AREA_METHOD || method == MH_HOLES_RECOGNITION_METHOD) {
        read.criteria = mh_criteria(method, doc.mode, doc.patternSide, front4);
        const TextInfo *boxes = doc.patternSide == 0 ? read.frontBoxes : read.backBoxes;
        const int n = mh_box_count(boxes);
        read.results.resize(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) {
            const TextInfo &b = boxes[k];
            CharResult &res = read.results[static_cast<size_t>(k)];
            // Passed as unsigned so that no character code arrives as a negative number; -1 means
            // "no character" there.
            const int rc = mh_evaluate_box(doc, read.criteria, static_cast<uint8_t>(b.chr), Box{b.xi, b.xf, b.yi, b.yf},
                                           256, &res.list, &res.genuine);
            if (rc == MH_ERR_RESOURCE) {
                read.score = 0;
                read.authentic = 0;
                return rc;
            }
            genuine += res.genuine;
        }
        evaluated = n;
    } else if (method == MH_CHARS_MATCHING_METHOD) {
        const int n = mh_box_count(read.frontBoxes), m = mh_box_count(read.backBoxes);
        // The side with more boxes is walked, so characters missing on the other side lower the
        // score: 9 matches with 10 front and 12 back boxes give 9 / 12 = 0.75. On a tie the front
        // is walked.
        const int side = m > n ? 1 : 0;
        read.criteria = mh_criteria(method, doc.mode, side, front4);
        const TextInfo *mine = side ? read.backBoxes : read.frontBoxes;
        const TextInfo *other = side ? read.frontBoxes : read.backBoxes;
        const WorkImage *ow = side ? doc.workFront : doc.workBack;
        evaluated = side ? m : n;
        read.results.resize(static_cast<size_t>(evaluated));
        for (int k = 0; k < evaluated; ++k) {
            CharResult &res = read.results[static_cast<size_t>(k)];
            mh_match_char(mine[k], other, side ? n : m, ow->header.biWidth, ow->header.biXPelsPerMeter,
                          read.criteria.maxDistanceMm, &res);
            genuine += res.genuine;
        }
    } else {
        return MH_ERR_RESOURCE;
    }
    // A reading without boxes scores 0 instead of dividing by zero.
    read.score = evaluated ? static_cast<float>(genuine) / static_cast<float>(evaluated) : 0.0f;
    read.authentic = read.score >= read.criteria.minScore;
    return MH_OK;
}

// Judges an area without knowing its text. Hole recognition needs no character template, and -1
// lifts the hole count, so the verdict rests on finding holes on both dark and light segments with
// enough contrast.
int mh_evaluate_region(const MhDocProcInstance &doc, MhDocReadInstance &read) {
    const bool front4 = mh_dib_info(doc.alignedFront).bitCount == 4;
    read.criteria = mh_criteria(MH_HOLES_RECOGNITION_METHOD, doc.mode, doc.patternSide, front4);
    const MhRect &r = read.regionRect;
    uint8_t genuine = 0;
    // Box ends are inclusive, hence the - 1: x 100 with width 50 covers 100..149.
    const int rc = mh_evaluate_box(doc, read.criteria, -1, Box{r.x, r.x + r.width - 1, r.y, r.y + r.height - 1},
                                   2048, &read.regionList, &genuine);
    read.authentic = genuine;
    return rc;
}

} // namespace mh

#include "DvkRead.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "DvkCapture.h"
#include "DvkClassify.h"
#include "DvkLineSearch.h"
#include "DvkMiddle.h"
#include "DvkPrepare.h"

namespace dvk {

namespace {

DumpArgs DumpOf(bool direct, const void *image, int32_t startX, int32_t startY, int32_t columns, int32_t rows,
                int32_t origin, const ReadTextOptions *options, int32_t maxTextLen, const char *szText,
                const TextInfo *textInfo) {
    DumpArgs a;
    a.direct = direct;
    a.image = image;
    a.startX = startX;
    a.startY = startY;
    a.columns = columns;
    a.rows = rows;
    a.originPosition = origin;
    if (options) a.options = *options;
    a.maxTextLen = maxTextLen;
    a.szText = szText;
    a.textInfo = textInfo;
    return a;
}

// The angles the classifier keeps for the text assembly, for one read
// whatever way it ends.
struct ReadMarginsScope {
    const bool ok = begin_read_margins();
    ~ReadMarginsScope() { end_read_margins(); }
};

bool ResolutionSupported(int32_t pelsPerMeter) {
    return pelsPerMeter == kPelsPerMeter100 || pelsPerMeter == kPelsPerMeter200 || pelsPerMeter == kPelsPerMeter300;
}

// A printer a little off the font's pitch prints every glyph that much
// larger or smaller, and the templates hold the glyphs near their own size
// (the frame is not scaled): a 1-bit line of these fonts whose characters
// stand least..most thousandths off the font's pitch is read again brought
// to it, and that read kept when it has fewer rejects and names no
// character the first read named otherwise.  Tuned strips and five study
// draws: exact lines 344 -> 351 and 451, 443, 442, 411, 441 -> 455, 449,
// 447, 419, 448, the alphanumeric OCR-B's 1-bit lines at 9.3 and 10.8
// characters per inch 26 -> 56 of 240 (Tesseract 36), substitutions and
// characters read from nothing unchanged.  Over every font, OCR-A and the
// numeric OCR-B gained too but were substituted more ('0' as 'U', '8' as
// '1'), and grey lines too (an 'I' as '1', a '7' as 'Z').
// Grey lines of the numeric OCR-B are read so as well, the read again kept
// only when it cut the line into as many boxes: cut otherwise, a piece of a
// glyph read as a '1' and a worn '+' as a '-'.  Tuned strips and the 16
// study draws, its grey lines at 9.3 and 10.8 characters per inch: exact
// 109 -> 127 of 792, substitutions unchanged (131 with any cut, and 2 lines
// read a wrong character).  The count is not asked of the 1-bit lines: it
// cost the tuned strips 2 exact lines there.
// Grey lines of the alphanumeric OCR-B too, where a letter the read again
// puts where the first read had a '!' must pass its angle by
// `letterMargin`: a worn line read again at pitch gives weak letters for
// worn glyphs ('N' as 'M', 'P' as 'F', '1' as 'T', 'K' as 'X', '7' as 'Z',
// none past its angle by more than 4 degrees).  Tuned strips and the 16
// study draws: exact +26 with the margin, substitutions unchanged; +38
// without it and those 5 wrong characters.  The margin asked of figures and
// marks too kept 9 of the 38 lines.
struct OffPitch {
    int32_t leastPerMille;  // |line's pitch / font's - 1| from this
    int32_t mostPerMille;   // up to this
    int32_t leastSteps;     // neighbour steps that must tell the pitch
    const char *fonts;      // the fonts read so in 1 bit
    const char *greyFonts;  // and in grey, keeping the count of boxes
    int32_t letterMargin;   // degrees past its angle a grey letter read again needs
};
constexpr OffPitch kOffPitch{35, 120, 6, "C", "BC", 5};
static_assert(kOffPitch.leastPerMille > 0 && kOffPitch.leastPerMille < kOffPitch.mostPerMille &&
                  kOffPitch.mostPerMille <= 150 && kOffPitch.leastSteps >= 3 && kOffPitch.letterMargin >= 0 &&
                  kOffPitch.letterMargin <= 20,
              "an off-pitch bound past its range");

// The line's pitch in thousandths of the font's `pitch`: the median step
// between neighbouring boxes within 3/4 .. 5/4 of it; 0 when fewer steps
// tell it.
int32_t PitchPerMille(const TextInfo *records, int32_t pitch) {
    std::vector<int32_t> centres;  // twice the centres along
    for (const TextInfo *r = records; uint8_t(r->chr) != 0xFF; ++r)
        if (r->chr != '_') centres.push_back(r->xi + r->xf);
    std::sort(centres.begin(), centres.end());
    std::vector<int32_t> steps;
    for (size_t k = 1; k < centres.size(); ++k) {
        const int32_t d = centres[k] - centres[k - 1];
        if (d * 4 >= 2 * pitch * 3 && d * 4 <= 2 * pitch * 5) steps.push_back(d);
    }
    if (int32_t(steps.size()) < kOffPitch.leastSteps) return 0;
    return MiddleOf(steps.begin(), steps.end()) * 1000 / (2 * pitch);
}

// The source pixels [first, past) a pixel k of an image `scale`
// thousandths as large takes: those whose centres it covers, or the one
// under its own centre.  No stroke of one pixel is lost, and none grows.
std::pair<int32_t, int32_t> Covered(int32_t k, int32_t scale, int32_t size) {
    // The least i with i + 1/2 >= k x 1000 / scale, and the least past k + 1.
    int32_t lo = int32_t((int64_t(k) * 2000 + scale - 1) / (2 * scale));
    int32_t hi = int32_t((int64_t(k + 1) * 2000 + scale - 1) / (2 * scale));
    if (hi <= lo) lo = int32_t(int64_t(2 * k + 1) * 1000 / (2 * scale)), hi = lo + 1;
    return {std::clamp(lo, 0, size - 1), std::clamp(hi, 1, size)};
}

// The working image `scale` thousandths as large each way, a pixel the
// most ink of those it takes.
WorkImage Rescaled(const WorkImage &in, int32_t scale) {
    WorkImage out;
    out.rowCount = std::max(1, int32_t(int64_t(in.rowCount) * scale / 1000));
    out.rowLength = std::max(1, int32_t(int64_t(in.rowLength) * scale / 1000));
    out.pixels.assign(size_t(out.rowCount) * size_t(out.rowLength), 0);
    for (int32_t r = 0; r < out.rowCount; ++r) {
        const auto [r0, r1] = Covered(r, scale, in.rowCount);
        for (int32_t p = 0; p < out.rowLength; ++p) {
            const auto [p0, p1] = Covered(p, scale, in.rowLength);
            uint8_t v = 0;
            for (int32_t i = r0; i < r1; ++i)
                for (int32_t j = p0; j < p1; ++j) v = std::max(v, in.At(i, j));
            out.At(r, p) = v;
        }
    }
    return out;
}

// The boxes of a read that hold a character or a '!'.
int32_t BoxCount(const TextInfo *records) {
    int32_t n = 0;
    for (const TextInfo *r = records; uint8_t(r->chr) != 0xFF; ++r) n += r->chr != '_' ? 1 : 0;
    return n;
}

// The source pixels a pixel k of an image `scale` (< 1000) thousandths as
// large covers, each with the share of it that falls there.
std::vector<std::pair<int32_t, int64_t>> Shares(int32_t k, int32_t scale, int32_t size) {
    std::vector<std::pair<int32_t, int64_t>> out;
    // In thousandths of an output pixel: source pixel i spans [i x scale, (i + 1) x scale).
    const int64_t lo = int64_t(k) * 1000, hi = lo + 1000;
    for (int64_t i = lo / scale; i < size && i * scale < hi; ++i)
        out.emplace_back(int32_t(i), std::min(hi, (i + 1) * scale) - std::max(lo, i * scale));
    if (out.empty()) out.emplace_back(size - 1, 1);
    return out;
}

// A grey working image shrunk to `scale` (< 1000) thousandths each way, a
// pixel the mean of those it covers.  The most ink of them (Rescaled) gave
// a glyph's edges the darkest of two pixels: larger glyphs shrunk so read
// bolder than the templates.  Tuned strips and the 16 study draws, grey
// numeric OCR-B at 9.3 characters per inch: 8 lines more read whole, 2
// fewer, substitutions unchanged, a character read from nothing fewer.
// Glyphs enlarged so (10.8) gained 15 lines but read 4 wrong characters.
WorkImage Shrunk(const WorkImage &in, int32_t scale) {
    WorkImage out;
    out.rowCount = std::max(1, int32_t(int64_t(in.rowCount) * scale / 1000));
    out.rowLength = std::max(1, int32_t(int64_t(in.rowLength) * scale / 1000));
    out.pixels.assign(size_t(out.rowCount) * size_t(out.rowLength), 0);
    std::vector<std::vector<std::pair<int32_t, int64_t>>> columns(size_t(out.rowLength));
    for (int32_t p = 0; p < out.rowLength; ++p) columns[size_t(p)] = Shares(p, scale, in.rowLength);
    for (int32_t r = 0; r < out.rowCount; ++r) {
        const auto rows = Shares(r, scale, in.rowCount);
        for (int32_t p = 0; p < out.rowLength; ++p) {
            int64_t ink = 0, area = 0;
            for (const auto &[i, wi] : rows)
                for (const auto &[j, wj] : columns[size_t(p)]) ink += int64_t(in.At(i, j)) * wi * wj, area += wi * wj;
            out.At(r, p) = uint8_t((ink + area / 2) / area);
        }
    }
    return out;
}

// Every character both reads took at one place is the same one: a read at
// the font's pitch that names another is no surer than the first.
bool Agree(const TextInfo *first, const TextInfo *again, int32_t pitch) {
    for (const TextInfo *a = first; uint8_t(a->chr) != 0xFF; ++a) {
        if (a->chr == '!' || a->chr == '_') continue;
        for (const TextInfo *b = again; uint8_t(b->chr) != 0xFF; ++b)
            if (b->chr != '!' && b->chr != '_' && b->chr != a->chr &&
                std::abs((a->xi + a->xf) - (b->xi + b->xf)) < pitch)
                return false;
    }
    return true;
}

// No letter of the read again marked `weak` stands where the first read
// had a '!'.
bool NoWeakFill(const TextInfo *first, const TextInfo *again, const std::vector<bool> &weak, int32_t pitch) {
    size_t k = 0;
    for (const TextInfo *b = again; uint8_t(b->chr) != 0xFF; ++b, ++k) {
        if (!weak[k]) continue;
        for (const TextInfo *a = first; uint8_t(a->chr) != 0xFF; ++a)
            if (a->chr == '!' && std::abs((a->xi + a->xf) - (b->xi + b->xf)) < pitch) return false;
    }
    return true;
}

// read_text_core, and again at the font's pitch when the line stands off
// it (kOffPitch); the boxes stay those of the image as given.
int32_t ReadAtPitch(const Module &m, int32_t number, WorkImage &image, int32_t depth, const ReadTextOptions &options,
                    int32_t maxTextLen, char *szText, TextInfo *textInfo, int32_t dpi, ReadWork *work) {
    const ReadFonts fonts = FontsOfRead(m.fonts, options);
    const int32_t pitch = fonts.first ? fonts.first->params.charPitch : 0;
    if (pitch <= 0 || !std::strchr(depth == 1 ? kOffPitch.fonts : kOffPitch.greyFonts, fonts.first->id))
        return read_text_core(m, number, image, depth, options, maxTextLen, szText, textInfo, dpi, work);
    WorkImage asGiven;  // the font's filter works in place
    std::vector<TextInfo> first;
    try {
        asGiven = image;
        first.resize(size_t(maxTextLen) + 1);
    } catch (const std::bad_alloc &) {
        return DECODE_ERR_FAILED;
    }
    const int32_t rc = read_text_core(m, number, image, depth, options, maxTextLen, szText, first.data(), dpi, work);
    std::vector<TextInfo> again;
    const auto give = [&](const std::vector<TextInfo> &records, int32_t result) {
        size_t k = 0;
        while (k < records.size() && uint8_t(records[k].chr) != 0xFF) ++k;
        if (textInfo) {
            std::copy(records.begin(), records.begin() + ptrdiff_t(k), textInfo);
            textInfo[k].chr = char(0xFF);
        }
        // The read again wrote its own text where the read is captured.
        if (!again.empty()) CaptureText(m, number, szText, result, records.data(), int32_t(k));
        return result;
    };
    if (rc <= 0) return give(first, rc);
    const int32_t perMille = PitchPerMille(first.data(), pitch);
    const int32_t off = std::abs(perMille - 1000);
    if (perMille == 0 || off < kOffPitch.leastPerMille || off > kOffPitch.mostPerMille) return give(first, rc);
    const int32_t scale = 1000 * 1000 / perMille;
    WorkImage scaled;
    std::vector<char> text;
    try {
        scaled = depth != 1 && scale < 1000 ? Shrunk(asGiven, scale) : Rescaled(asGiven, scale);
        again.resize(size_t(maxTextLen) + 1);
        text.assign(size_t(maxTextLen) + 1, 0);
    } catch (const std::bad_alloc &) {
        again.clear();  // the first read stands
        return give(first, rc);
    }
    if (!begin_read_margins()) return DECODE_ERR_FAILED;
    const int32_t rc2 =
        read_text_core(m, number, scaled, depth, options, maxTextLen, text.data(), again.data(), dpi, work);
    if (rc2 < 0 || rc2 >= rc) return give(first, rc);
    // Asked before the boxes leave the scaled image: the angles are kept by box.
    std::vector<bool> weak;
    for (const TextInfo *r = again.data(); uint8_t(r->chr) != 0xFF; ++r) {
        RecordRead read;
        weak.push_back(depth != 1 && IsLetter(r->chr) &&
                       (!read_of_record(*r, read) || read.excess < kOffPitch.letterMargin));
    }
    for (TextInfo *r = again.data(); uint8_t(r->chr) != 0xFF; ++r) {
        r->xi = r->xi * 1000 / scale, r->xf = (r->xf * 1000 + scale - 1) / scale;
        r->yi = r->yi * 1000 / scale, r->yf = (r->yf * 1000 + scale - 1) / scale;
    }
    if (!Agree(first.data(), again.data(), pitch) ||
        (depth != 1 && BoxCount(first.data()) != BoxCount(again.data())) ||
        !NoWeakFill(first.data(), again.data(), weak, pitch))
        return give(first, rc);
    std::memcpy(szText, text.data(), size_t(maxTextLen));
    return give(again, rc2);
}

}  // namespace

int32_t CheckReadOptions(const Module &m, const ReadTextOptions &options, int32_t maxTextLen, const char *szText) {
    if (options.readType != 'N' && options.readType != 'X') return DECODE_ERR_READTYPE;
    if (!FontsOfRead(m.fonts, options).first) return DECODE_ERR_NOFONT;
    if (options.space != 'C' && options.space != 's' && options.space != 'S') return DECODE_ERR_READTYPE;
    if (options.bCheckFont && (options.minRecoPerc < 0 || options.minRecoPerc > 100)) return DECODE_ERR_REGION;
    // The text needs room for the font letter and its zero, the boxes for
    // their end mark.
    if (!szText || maxTextLen < 2) return DECODE_ERR_REGION;
    return 0;
}

BoxMapping DibBoxMapping(int32_t origin, int32_t pelsPerMeter, int32_t biWidth, int32_t biHeight, int32_t x0,
                         int32_t y0, int32_t w, int32_t h) {
    BoxMapping map;
    map.pelsPerMeter = pelsPerMeter;
    map.ox = (origin == 0 || origin == 3) ? biWidth - w - x0 : x0;
    map.oy = (origin == 0 || origin == 1) ? biHeight - h - y0 : y0;
    return map;
}

void MapBoxes(TextInfo *records, const BoxMapping &map) {
    auto scale = [&](int32_t v) {
        if (map.pelsPerMeter == kPelsPerMeter100) return v / 2;
        if (map.pelsPerMeter == kPelsPerMeter300) return v + v / 2;
        return v;
    };
    for (TextInfo *r = records; uint8_t(r->chr) != 0xFF; ++r) {
        r->xi = scale(r->xi) + map.ox;
        r->xf = scale(r->xf - 1) + map.ox;
        r->yi = scale(r->yi) + map.oy;
        r->yf = scale(r->yf - 1) + map.oy;
    }
}

int32_t ReadText(Module &m, const void *pBMP, int32_t startX, int32_t startY, int32_t columns, int32_t rows,
                 int32_t originPosition, const ReadTextOptions *options, int32_t maxTextLen, char *szText,
                 TextInfo *textInfo, ReadWork *work) {
    const auto *dib = static_cast<const BITMAPINFOHEADER *>(pBMP);
    if (m.captureOn) {
        DumpArgs a = DumpOf(false, pBMP, startX, startY, columns, rows, originPosition, options, maxTextLen,
                            szText, textInfo);
        a.header = dib;
        CaptureParameters(m, m.CaptureNumberNow(), a);
    }
    if (!dib || !options) return DECODE_ERR_REGION;
    if (!dib_depth_supported(dib->biBitCount) || dib->biXPelsPerMeter != dib->biYPelsPerMeter ||
        !ResolutionSupported(dib->biXPelsPerMeter) || dib->biWidth < 1 || dib->biHeight < 1)
        return DECODE_ERR_IMAGE;
    if (startX < 0 || startY < 0 || startX >= dib->biWidth || startY >= dib->biHeight || columns < 1 || rows < 1)
        return DECODE_ERR_REGION;
    columns = std::min(columns, dib->biWidth - startX);
    rows = std::min(rows, dib->biHeight - startY);
    if (originPosition < 0 || originPosition > 3) return DECODE_ERR_REGION;
    if (int32_t rc = CheckReadOptions(m, *options, maxTextLen, szText); rc != 0) return rc;
    const Margins mg = ApplyMargins(options->marginLT, options->marginRT, options->marginUP, options->marginDN,
                                    columns, rows);
    const int32_t x0 = startX + mg.left, y0 = startY + mg.bottom;
    const int32_t w = columns - mg.left - mg.right, h = rows - mg.bottom - mg.top;

    Dib window = dib_cut_window(dib, x0, y0, w, h);
    if (window.empty()) return DECODE_ERR_FAILED;
    const int32_t number = m.CaptureNumberTake();
    Dib prepared = PrepareWindow(DibHeader(window));
    if (prepared.empty()) return DECODE_ERR_FAILED;
    window.clear();
    window.shrink_to_fit();
    CaptureSlice(m, number, DibHeader(prepared));
    WorkImage image = WorkingImageFromDib(DibHeader(prepared), originPosition);
    const int32_t depth = DibHeader(prepared)->biBitCount;
    prepared.clear();
    prepared.shrink_to_fit();
    if (image.pixels.empty()) return DECODE_ERR_FAILED;
    const int32_t dpi = dib->biXPelsPerMeter == kPelsPerMeter100   ? 100
                        : dib->biXPelsPerMeter == kPelsPerMeter300 ? 300
                                                                   : 200;
    const ReadMarginsScope margins;
    if (!margins.ok) return DECODE_ERR_FAILED;
    const int32_t rc = ReadAtPitch(m, number, image, depth, *options, maxTextLen, szText, textInfo, dpi, work);
    if (rc < 0) return DECODE_ERR_FAILED;
    if (textInfo)
        MapBoxes(textInfo,
                 DibBoxMapping(originPosition, dib->biXPelsPerMeter, dib->biWidth, dib->biHeight, x0, y0, w, h));
    return rc;
}

int32_t ReadTextDirect(Module &m, const void *imageDIB, int32_t bitCount, int32_t columns, int32_t rows,
                       int32_t originPosition, const ReadTextOptions *options, int32_t maxTextLen, char *szText,
                       TextInfo *textInfo, ReadWork *work) {
    if (m.captureOn) {
        DumpArgs a =
            DumpOf(true, imageDIB, 0, 0, columns, rows, originPosition, options, maxTextLen, szText, textInfo);
        a.bitCount = bitCount;
        CaptureParameters(m, m.CaptureNumberNow(), a);
    }
    if (!imageDIB || !options || (bitCount != 1 && bitCount != 4 && bitCount != 8) || columns < 1 || rows < 1 ||
        originPosition < 0 || originPosition > 3)
        return DECODE_ERR_REGION;
    if (int32_t rc = CheckReadOptions(m, *options, maxTextLen, szText); rc != 0) return rc;
    const Margins mg = ApplyMargins(options->marginLT, options->marginRT, options->marginUP, options->marginDN,
                                    columns, rows);
    const int32_t number = m.CaptureNumberTake();
    WorkImage image =
        WorkingImageFromRows(static_cast<const uint8_t *>(imageDIB), bitCount, columns, rows, originPosition, mg);
    if (image.pixels.empty()) return DECODE_ERR_FAILED;
    const int32_t depth = bitCount == 1 ? 1 : 4;
    const ReadMarginsScope margins;
    if (!margins.ok) return DECODE_ERR_FAILED;
    const int32_t rc = ReadAtPitch(m, number, image, depth, *options, maxTextLen, szText, textInfo, 200, work);
    if (rc < 0) return DECODE_ERR_FAILED;
    if (textInfo) {
        const int32_t ox = (originPosition == 0 || originPosition == 3) ? mg.right : mg.left;
        const int32_t oy = (originPosition == 0 || originPosition == 1) ? mg.top : mg.bottom;
        for (TextInfo *r = textInfo; uint8_t(r->chr) != 0xFF; ++r) {
            r->xi += ox;
            r->xf += ox - 1;
            r->yi += oy;
            r->yf += oy - 1;
        }
    }
    return rc;
}

int32_t DecodeCharRows(int16_t h, int32_t xPelsPerMeter) {
    if (xPelsPerMeter == kPelsPerMeter100) return h <= 42 ? h : -1;
    const int32_t band = xPelsPerMeter == kPelsPerMeter200 ? 84 : 126;
    if (h == 42) return band;
    return h <= band ? h : -1;
}

int32_t DecodeCharEx(Module &m, const void *pBMP, const char *pFont, int16_t x, int16_t y, int16_t w, int16_t h,
                     const DecodeCharParams *params, int32_t maxTextLen, char *szText, TextInfo *textInfo) {
    int32_t rc = DECODE_ERR_REGION;
    if (pBMP && pFont && params) {
        ReadTextOptions o{};
        o.font = *pFont;
        o.readType = params->readType;
        o.space = params->spaceMode == 0 ? 'C' : params->spaceMode == 1 ? 's' : params->spaceMode == 2 ? 'S' : '!';
        o.bLocalSearchMode = 1;
        o.bShowErrorsMode = 1;
        const auto *dib = static_cast<const BITMAPINFOHEADER *>(pBMP);
        rc = ReadText(m, pBMP, x, y, w, DecodeCharRows(h, dib->biXPelsPerMeter), 0, &o, maxTextLen, szText,
                      textInfo);
    }
    // The older callers take the text as it stands: a failed read must not
    // leave what the buffer held before.
    if (rc < 0 && szText && maxTextLen >= 1) szText[0] = 0;
    return rc;
}

}  // namespace dvk

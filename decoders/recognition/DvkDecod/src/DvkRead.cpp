#include "DvkRead.h"

#include <cstring>

#include "DvkCapture.h"
#include "DvkClassify.h"
#include "DvkLineSearch.h"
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
    const int32_t rc = read_text_core(m, number, image, depth, *options, maxTextLen, szText, textInfo, dpi, work);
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
    const int32_t rc = read_text_core(m, number, image, depth, *options, maxTextLen, szText, textInfo, 200, work);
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

// Small routines the model drivers share: the QX170 crop, codeline choice,
// hexadecimal settings and the belt-test signal.
#include "DarkCrop.h"
#include "ImgPost.h"

using qx::img::DarkCrop;

void RotateOrClearAllBlack(HANDLE dib, HANDLE uvDib) {
    if (ImgOutside().adjustImageEx != nullptr) RotateImage(dib, uvDib, 0);
    else DVKClearAllBlack(dib, uvDib);
}

HANDLE StraightenForRead(HANDLE dib) {
    if (static_cast<const BITMAPINFOHEADER *>(dib)->biBitCount == 24)
        return AutoDeskewImage(dib);
    RotateImage(dib, nullptr, 0);
    return nullptr;
}

void ClearAllBlackGray(HANDLE dib, HANDLE uvDib) {
    if (ImgOutside().adjustImageEx != nullptr) RotateImage(dib, uvDib, 1);
    const ImgThresholds t = ImgCurrentThresholds();
    DarkCrop c(dib, t.limit16, t.limit256);
    if (!c || (c.bits() != 4 && c.bits() != 8 && c.bits() != 24)) return;
    // QX170 limits: a row is document above 34 counting pixels (102 bytes),
    // a column above 24; a band of more than 670 rows is cut to 630; the
    // width is cut only when more than 938.37 pixels (2815.11 bytes) remain
    const bool colour = c.bits() == 24;
    const int rowLimit = colour ? 102 : 34;
    constexpr int kColumnLimit = 24;
    const double minWidth = colour ? 2815.11 : 938.37;

    int top = 0;
    while (top < c.height() && c.BrightInRow(c.height() - 1 - top) <= rowLimit) ++top;
    if (top > 670) top = 630;
    if (top > 0 && top < c.height()) c.SetHeight(c.height() - top);
    if (c.bits() == 8) c.ZeroPadding();

    int bottom = c.LeadingDarkRows(rowLimit);
    if (c.height() - bottom < 604.2) bottom = c.height() - 631;
    if (bottom > 0 && bottom < c.height()) c.DropFirstRows(bottom);

    const int k = c.LeadingDarkColumns(kColumnLimit);
    const int g = c.TrailingDarkColumns(kColumnLimit);
    const int kept = c.units() - k - g;
    if (kept > minWidth) {
        switch (c.bits()) {
        case 24: c.Relayout(kept / 3, k - k % 3, true); break;
        case 4: c.Relayout(kept, k / 2, true); break;
        default: c.Relayout(kept, k, true); break;
        }
    }
}

int32_t HexStringToInt(const char *text) {
    uint32_t value = 0;
    if (text == nullptr) return 0;
    for (const char *p = text; *p; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9') digit = *p - '0';
        else if (*p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
        else if (*p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
        else break;
        value = value * 16u + static_cast<uint32_t>(digit);  // more than eight digits keep the low 32 bits
    }
    return static_cast<int32_t>(value);
}

int ChooseMICRorOCR(int16_t l1, int16_t r1, int16_t l2, int16_t r2) {
    if (l1 > 0 && r1 < l1 / 3 && (l2 == 0 || r2 > l2 / 3 || (r2 < l2 / 3 && l2 - r2 < l1 - r1))) return 1;
    if (l2 == 0 || r2 >= l2 / 3) {
        if (l1 <= 0 || l2 == 0 || l1 == r1 || l2 == r2) return 0;
        return l2 - r2 < l1 - r1 ? 1 : 2;
    }
    return 2;
}

int AnalyzeBeltSignal(const BYTE *signal, int count, int16_t *minima, float *meanOfMinima, int *lowest,
                      int *position50) {
    // a belt mark is a local minimum of at most 96 and at least 100 samples
    // after the previous one
    constexpr int kEdge = 20, kSpan = 4, kMaxLevel = 96, kGap = 100, kNth = 50;
    int n = 0, low = 255, pos = 0, last = 0;
    int64_t sum = 0;
    for (int i = kEdge; signal && i <= count - kEdge; ++i) {
        const int s = signal[i];
        if (s > kMaxLevel || i - last < kGap) continue;
        bool minimum = true;
        for (int k = 1; k <= kSpan && minimum; ++k) minimum = s <= signal[i - k] && s < signal[i + k];
        if (!minimum) continue;
        ++n;
        sum += s;
        if (s < low) low = s;
        if (n == kNth) pos = i;
        last = i;
    }
    if (minima) *minima = static_cast<int16_t>(n);
    if (meanOfMinima && n > 0) *meanOfMinima = static_cast<float>(sum) / static_cast<float>(n);
    if (lowest) *lowest = low;
    if (position50) *position50 = pos;
    return 1;
}

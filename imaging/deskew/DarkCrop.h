// Counting bright pixels of rows and columns and cutting rows and columns
// of a packed DIB in place: the pieces every dark-border crop is made of.
#pragma once

#include "Dib.h"

namespace qx::img {

class DarkCrop {
public:
    // limit16 and limit256: a 4-bit pixel, an 8-bit pixel or a byte of a
    // 24-bit pixel is bright above them; a set bit of a 1-bit image is.
    DarkCrop(void *image, int limit16, int limit256);

    explicit operator bool() const { return static_cast<bool>(v_); }
    int bits() const { return v_.bitsPerPixel; }
    int width() const { return v_.width; }
    int height() const { return v_.height; }
    int stride() const { return v_.stride; }
    // Columns across the stride, padding included: pixels for 1, 4 and 8
    // bits, bytes for 24 bits.
    int units() const;

    int BrightInRow(int y) const;
    int BrightInColumn(int unit) const;  // over the current height
    // Rows from the first in memory until the first row above the limit.
    int LeadingDarkRows(int limit) const;
    int LeadingDarkColumns(int limit) const;
    int TrailingDarkColumns(int limit) const;

    void SetHeight(int height);
    void DropFirstRows(int count);
    // New width; every row starts `shiftBytes` further right and is laid
    // out again at the new stride; padding zeroed when asked.
    void Relayout(int newWidth, int shiftBytes, bool zeroPadding);
    void ZeroPadding();

private:
    bool Bright(const uint8_t *row, int unit) const;
    void Commit();

    void *image_;
    DibView v_;
    int limit16_, limit256_;
};

// The end-of-document row scan: rows from the first in memory, counting
// the current run of dark rows; stops after `run` dark rows or the last row.
struct RowRun {
    int scanned = 0;  // n
    int dark = 0;     // k, the run at the stop
};
RowRun ScanRowRun(const DarkCrop &c, int limit, int run);

}  // namespace qx::img

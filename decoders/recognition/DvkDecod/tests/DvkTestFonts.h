// Small hand-made fonts and font folders for the tests.
#ifndef DVK_TEST_FONTS_H
#define DVK_TEST_FONTS_H

#include <filesystem>
#include <string>
#include <vector>

#include "DvkFont.h"
#include "DvkPrepare.h"

namespace dvktest {

// A valid font with one class: frame 8 bits x 2 rows, 2-bit tuples, two per
// row (4 features of 4 values).
dvk::FontRecord TinyFont(char id, int year, int month, int day, const std::string &name);

// A fresh folder below the test's temporary folder, mode 0755.
std::filesystem::path FreshFolder(const std::string &name);
void WriteFile(const std::filesystem::path &path, const std::vector<uint8_t> &bytes);

// A DIB of the given depth and resolution; pixel(i, j) gives the index (1,
// 4, 8 bits) or the grey (24, 32 bits) of stored row i, column j.
template <typename F>
dvk::Dib MakeDib(int32_t w, int32_t h, int32_t bits, int32_t ppm, F pixel) {
    const int32_t row = dvk::dib_row_size(w, bits - 1);
    const size_t palette = size_t(dvk::dib_palette_entries(bits)) * 4;
    dvk::Dib d(40 + palette + size_t(row) * size_t(h), 0);
    auto *hd = reinterpret_cast<BITMAPINFOHEADER *>(d.data());
    *hd = {40, w, h, 1, WORD(bits), 0, DWORD(row * h), ppm, ppm, 0, 0};
    uint8_t *px = d.data() + 40 + palette;
    for (int32_t i = 0; i < h; ++i)
        for (int32_t j = 0; j < w; ++j) {
            uint8_t *r = px + size_t(i) * size_t(row);
            uint32_t v = pixel(i, j);
            if (bits == 1) {
                if (v) r[j / 8] |= uint8_t(0x80 >> (j % 8));
            } else if (bits == 4) {
                r[j / 2] |= uint8_t(j % 2 ? v : v << 4);
            } else if (bits == 8) {
                r[j] = uint8_t(v);
            } else {
                for (int c = 0; c < bits / 8; ++c) r[j * (bits / 8) + c] = c == 3 ? 0x77 : uint8_t(v);
            }
        }
    return d;
}


}  // namespace dvktest

#endif

// Images and a library set-up shared by the task tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QxWin.h"

// A new DIB of the depth (1, 4, 8, 24) filled with `level` (grey level;
// 1 bit: 255 white, else black), at dpi.
HGLOBAL MakeDib(int bits, int width, int height, int dpi, uint8_t level);
// Pixel (x, row in memory order) of an 8-bit or 24-bit image (blue byte).
uint8_t &Px(HGLOBAL dib, int x, int row);
bool BitWhite(HGLOBAL dib, int x, int row);
void SetBit(HGLOBAL dib, int x, int row, bool white);
// Grey test pattern: a gradient with a dark frame and text-like strokes.
HGLOBAL MakePattern(int width, int height, int dpi);

std::string TempPath(const std::string &name);
std::vector<uint8_t> ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::vector<uint8_t> &data);

struct FreeDib {
    HGLOBAL h = nullptr;
    explicit FreeDib(HGLOBAL p = nullptr) : h(p) {}
    ~FreeDib() {
        if (h)
            GlobalFree(h);
    }
    FreeDib(const FreeDib &) = delete;
    FreeDib &operator=(const FreeDib &) = delete;
};

// Test images as packed DIBs, and independent readers (libjpeg, libtiff,
// libpng, the command-line tools) for what the library writes.
#pragma once

#include "Pixkit.h"
#include "QxWin.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pixtest {

using Bytes = std::vector<uint8_t>;

// Packed DIB in a global block; pixels from a pattern that uses every level
// the depth allows.  Palettes: 1 bit black/white, 4 and 8 bits grey ramps.
HGLOBAL makeDib(int width, int height, int bpp, int32_t ppm);
// The same with pixel values from a function: palette index, or 0xRRGGBB.
HGLOBAL makeDibWith(int width, int height, int bpp, int32_t ppm,
                    const std::function<uint32_t(int x, int y)> &value);
// The grey or RGB value the DIB shows at (x, y), rows counted from the top.
void dibPixel(const void *dib, int x, int y, uint8_t rgb[3]);
int dibWidth(const void *dib);
int dibHeight(const void *dib);
int dibBpp(const void *dib);
int32_t dibPpm(const void *dib);

struct Decoded {
    int width = 0, height = 0, channels = 0;  // channels 1 or 3 after decoding
    int bitsPerSample = 0;                    // as stored in the file
    double xdpi = 0, ydpi = 0;
    std::vector<uint8_t> pixels;              // top-down, channels per pixel
    std::vector<Bytes> comments;              // JPEG COM segments
    uint32_t subfileType = 0;
    uint16_t compression = 0;
    uint16_t photometric = 0;
    Bytes description;                        // TIFF 270, raw from the file
    void rgb(int x, int y, uint8_t out[3]) const;
};

bool readJpeg(const Bytes &data, Decoded &out);
bool readPng(const Bytes &data, Decoded &out);
bool readTiffPages(const Bytes &data, std::vector<Decoded> &pages);

Bytes readFile(const std::string &path);
void writeFile(const std::string &path, const Bytes &data);
Bytes globalBytes(HANDLE mem, int32_t size);
// Runs a tool on a file; its exit status and output.
int runTool(const std::string &tool, const std::string &args, std::string *output = nullptr);
std::string tempDir();

// Largest and mean difference of any channel (grey decodes are compared
// with the luminance of the DIB's pixel).
int maxDifference(const void *dib, const Decoded &d);
double meanDifference(const void *dib, const Decoded &d);

}  // namespace pixtest

// JPEG and TIFF G4 encode time per cheque side at 200 and 300 dpi, beside
// cjpeg and tiffcp on the same pixels.  The tool rows include starting the
// process; the "start" rows run the tool on a 1 x 1 image to show that part.
#include "Pixkit.h"
#include "PixkitTestSupport.h"
#include "QxWin.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unistd.h>

#include <tiffio.h>

namespace {

// A business cheque: 8.0 x 3.7 inches.
constexpr double kWidthInches = 8.0;
// Gives 1600 x 740 pixels at 200 dpi and 2400 x 1110 at 300.
constexpr double kHeightInches = 3.7;
constexpr int kFactor = 20;        // the kit's quality factor ...
// By the kit's formula, factor 20 gives 100 - (18 x 99 + 126) / 253 = 100 - 7 = 93. Change the two
// together, or the JPEG rows no longer compare like with like.
constexpr int kToolQuality = 93;   // ... and the libjpeg quality it maps to

// Copies share the two handles, since the struct has no destructor and frees nothing. That lets
// side() build one locally and copy it into its map.
struct Side {
    int width = 0, height = 0, dpi = 0;
    HGLOBAL grey = nullptr;    // 8-bit DIB
    HGLOBAL bitonal = nullptr; // 1-bit DIB
    std::string pgm, tif;      // the same pixels for the tools
};

// Light background with paper noise, dark printed strokes and a codeline band.
uint8_t level(int x, int y, int w, int h, std::mt19937 &rng) {
    // The codeline band covers the rows below 85 percent of the height, from row 630 of 740, with
    // 5 dark columns in every 15.
    const bool stroke = ((x / 7 + y / 11) % 13 == 0 && y % 40 < 24) || (y > h * 85 / 100 && (x / 5) % 3 == 0);
    const bool line = (y == h / 2 || y == h / 3) && x > w / 10;
    const int noise = int(rng() % 16);
    // Ink lies in 30..45 and paper in 215..230, so noise never carries a pixel across the split at
    // 128 and the bitonal images show clean strokes.
    return uint8_t(stroke || line ? 30 + noise : 215 + noise);
}

// The pixels per metre are those the kit reads as exactly 200 and 300 dpi; any dpi but 200 gets
// the value for 300. For 1 bit the callback returns 1 for light pixels, the usual white bit.
HGLOBAL makeDib(int w, int h, int bpp, int dpi, const std::vector<uint8_t> &pixels) {
    return pixtest::makeDibWith(w, h, bpp, dpi == 200 ? 7874 : 11811, [&](int x, int y) -> uint32_t {
        const uint8_t v = pixels[size_t(y) * size_t(w) + size_t(x)];
        return bpp == 8 ? v : v >= 128;
    });
}

// Binary PGM stores its rows from the top without padding, just as the vector does, so the pixels
// go out in one piece.
void writePgm(const std::string &file, int w, int h, const std::vector<uint8_t> &pixels) {
    FILE *f = std::fopen(file.c_str(), "wb");
    std::fprintf(f, "P5\n%d %d\n255\n", w, h);
    std::fwrite(pixels.data(), 1, pixels.size(), f);
    std::fclose(f);
}

void writeBitonalTiff(const std::string &file, int w, int h, const std::vector<uint8_t> &pixels) {
    TIFF *t = TIFFOpen(file.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    // Here a set bit is black, the reverse of the DIB, so the loop below sets bits for the dark
    // pixels.
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(h));
    std::vector<uint8_t> row(size_t(w + 7) / 8);
    for (int y = 0; y < h; ++y) {
        // The row buffer is reused and bits are only ORed in, so the last row has to be cleared
        // first.
        std::fill(row.begin(), row.end(), 0);
        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
        for (int x = 0; x < w; ++x)
            if (pixels[size_t(y) * size_t(w) + size_t(x)] < 128)
                row[size_t(x) >> 3] = uint8_t(row[size_t(x) >> 3] | (0x80 >> (x & 7)));
        TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
    }
    TIFFClose(t);
}

// Builds the images and tool files for a resolution once and keeps them. The benchmarks call this
// before their timed loop, so the building is not measured. The reference stays good when another
// resolution is added, because a std::map does not move its elements.
Side &side(int dpi) {
    static std::map<int, Side> sides;
    auto it = sides.find(dpi);
    if (it != sides.end())
        return it->second;
    Side s;
    s.width = int(kWidthInches * dpi);
    s.height = int(kHeightInches * dpi);
    s.dpi = dpi;
    // A fixed seed gives the same noise in every run, so times and sizes can be compared between
    // runs.
    std::mt19937 rng(7);
    std::vector<uint8_t> px(size_t(s.width) * size_t(s.height));
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            px[size_t(y) * size_t(s.width) + size_t(x)] = level(x, y, s.width, s.height, rng);
    s.grey = makeDib(s.width, s.height, 8, dpi, px);
    s.bitonal = makeDib(s.width, s.height, 1, dpi, px);
    // The process id keeps two benchmark runs at the same time from writing over each other's
    // files.
    const std::string base = "/tmp/pixkit-bench-" + std::to_string(getpid()) + "-" + std::to_string(dpi);
    s.pgm = base + ".pgm";
    s.tif = base + ".tif";
    writePgm(s.pgm, s.width, s.height, px);
    writeBitonalTiff(s.tif, s.width, s.height, px);
    return sides.emplace(dpi, s).first->second;
}

const std::string &tinyPgm() {
    static std::string file;
    if (file.empty()) {
        file = "/tmp/pixkit-bench-" + std::to_string(getpid()) + "-tiny.pgm";
        writePgm(file, 1, 1, {128});
    }
    return file;
}

const std::string &tinyTiff() {
    static std::string file;
    if (file.empty()) {
        file = "/tmp/pixkit-bench-" + std::to_string(getpid()) + "-tiny.tif";
        // Eight white pixels fill exactly one byte of a row.
        writeBitonalTiff(file, 8, 1, std::vector<uint8_t>(8, 255));
    }
    return file;
}

// Each iteration starts a shell and the tool. The tool works in a child process, so its effort
// shows in the wall time and not in the CPU time of this process.
void run(benchmark::State &state, const std::string &cmd) {
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError(("failed: " + cmd).c_str());
}

// The result block is allocated and freed inside the timed loop, so both are part of the measured
// time.
void PixkitJpeg(benchmark::State &state) {
    Side &s = side(int(state.range(0)));
    for (auto _ : state) {
        HANDLE out = nullptr;
        int32_t size = 0;
        if (DIB_to_JPEG_memory(s.grey, kFactor, &out, &size) != 1)
            state.SkipWithError("encode failed");
        GlobalFree(out);
        // Overwritten in each round, so the row shows the size of the last encoding, to be read
        // beside the time.
        state.counters["bytes"] = size;
    }
}

void PixkitTiffG4(benchmark::State &state) {
    Side &s = side(int(state.range(0)));
    for (auto _ : state) {
        HANDLE out = nullptr;
        int32_t size = 0;
        // Type 25 is CCITT Group 4, which ignores the quality given as 0.
        if (DIB_to_TIFF_memory(s.bitonal, 25, 0, 0, 1, &out, &size) != 1)
            state.SkipWithError("encode failed");
        GlobalFree(out);
        state.counters["bytes"] = size;
    }
}

// The output is thrown away, so no disk writing is measured. The argument is put together, and the
// side built, before run() starts timing.
void CjpegTool(benchmark::State &state) {
    run(state, std::string(PIXKIT_CJPEG) + " -quality " + std::to_string(kToolQuality) + " -outfile /dev/null " +
                   side(int(state.range(0))).pgm);
}

// Each round writes the same output file, which is removed once, after the timing.
void TiffcpTool(benchmark::State &state) {
    const std::string out = "/tmp/pixkit-bench-" + std::to_string(getpid()) + "-out.tif";
    run(state, std::string(PIXKIT_TIFFCP) + " -c g4 " + side(int(state.range(0))).tif + " " + out);
    std::remove(out.c_str());
}

void CjpegStart(benchmark::State &state) {
    run(state, std::string(PIXKIT_CJPEG) + " -outfile /dev/null " + tinyPgm());
}

// Taking this row from the TiffcpTool row leaves roughly the time for reading, encoding and
// writing the image.
void TiffcpStart(benchmark::State &state) {
    const std::string out = "/tmp/pixkit-bench-" + std::to_string(getpid()) + "-tiny-out.tif";
    run(state, std::string(PIXKIT_TIFFCP) + " -c g4 " + tinyTiff() + " " + out);
    std::remove(out.c_str());
}

// Each Arg is a dpi that the function gets through state.range(0), and makes a row of its own. The
// start rows take none, as their image does not depend on the resolution.
BENCHMARK(PixkitJpeg)->Arg(200)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(CjpegTool)->Arg(200)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(CjpegStart)->Unit(benchmark::kMillisecond);
BENCHMARK(PixkitTiffG4)->Arg(200)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(TiffcpTool)->Arg(200)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(TiffcpStart)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Grading of reads of the printed cheque strips: the manifest, the BMP
// files and the count of exact lines, substituted characters and
// characters lost with no '!' standing for them.  Nothing here is shared
// with the recogniser or the font builder.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace printsuite {

struct Strip {
    std::string file;
    char font = 0;
    std::string truth;
    int32_t dpi = 0, bits = 0;
    std::string cpi;
    int32_t level = 0;
    bool held = false;
    std::string seed;
    std::string weight;  // ink added each side, pixels at 300 dpi (clean lines only)
};

inline std::vector<Strip> LoadManifest(const std::string &dir) {
    std::vector<Strip> out;
    std::ifstream in(dir + "/manifest.tsv");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        Strip s;
        std::string font, dpi, bits, level, part;
        if (!std::getline(f, s.file, '\t') || !std::getline(f, font, '\t') || !std::getline(f, s.truth, '\t') ||
            !std::getline(f, dpi, '\t') || !std::getline(f, bits, '\t') || !std::getline(f, s.cpi, '\t') ||
            !std::getline(f, level, '\t') || !std::getline(f, part, '\t') || !std::getline(f, s.seed, '\t'))
            continue;
        std::getline(f, s.weight, '\t');
        s.font = font.empty() ? 0 : font[0];
        s.dpi = std::stoi(dpi);
        s.bits = std::stoi(bits);
        s.level = std::stoi(level);
        s.held = part == "held";
        s.file = dir + "/" + s.file;
        out.push_back(s);
    }
    return out;
}

// The packed DIB of a BMP file (its 14-byte file header dropped).
inline std::vector<uint8_t> LoadDib(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 54) return {};
    return std::vector<uint8_t>(b.begin() + 14, b.end());
}

inline int32_t Le32(const uint8_t *p) { return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24); }

// Grey 0..255 rows, top row first, of a packed DIB of 1, 4, 8 or 24 bits.
inline std::vector<uint8_t> Grey(const std::vector<uint8_t> &dib, int32_t &w, int32_t &h) {
    w = Le32(&dib[4]);
    h = Le32(&dib[8]);
    const int32_t bits = dib[14];
    const size_t palette = bits <= 8 ? (size_t(1) << bits) * 4 : 0;
    const size_t row = size_t((w * bits + 31) / 32) * 4;
    const uint8_t *pal = dib.data() + 40, *px = pal + palette;
    std::vector<uint8_t> g(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t *r = px + size_t(h - 1 - y) * row;
        for (int32_t x = 0; x < w; ++x) {
            uint32_t v;
            if (bits == 24) {
                v = (uint32_t(r[3 * x]) + r[3 * x + 1] + r[3 * x + 2]) / 3;
            } else {
                uint32_t i = bits == 8 ? r[x] : bits == 4 ? (r[x / 2] >> (x % 2 ? 0 : 4)) & 15 : (r[x / 8] >> (7 - x % 8)) & 1;
                v = (uint32_t(pal[4 * i]) + pal[4 * i + 1] + pal[4 * i + 2]) / 3;
            }
            g[size_t(y) * size_t(w) + size_t(x)] = uint8_t(v);
        }
    }
    return g;
}

// Errors of one line: characters read as another one, characters lost
// with no '!' where they were, characters read from nothing.  A '!' may
// stand for none, one or several characters.  Of alignments that cost the
// same, the one with more substitutions is taken: a wrong character beside
// a '!' is a wrong read the user gets, not a piece of nothing.
struct Errors {
    long substituted = 0, lost = 0, extra = 0;
    long Total() const { return substituted + lost + extra; }
};

inline Errors Grade(const std::string &truth, const std::string &read) {
    const size_t n = truth.size(), m = read.size();
    struct Cell {
        long total = 1L << 40;
        Errors e;
    };
    std::vector<std::vector<Cell>> d(n + 1, std::vector<Cell>(m + 1));
    d[0][0].total = 0;
    auto step = [&](size_t i, size_t j, size_t pi, size_t pj, long s, long l, long x) {
        const long t = d[pi][pj].total + s + l + x;
        if (t < d[i][j].total || (t == d[i][j].total && d[pi][pj].e.substituted + s > d[i][j].e.substituted)) {
            d[i][j].total = t;
            d[i][j].e = d[pi][pj].e;
            d[i][j].e.substituted += s;
            d[i][j].e.lost += l;
            d[i][j].e.extra += x;
        }
    };
    for (size_t i = 0; i <= n; ++i)
        for (size_t j = 0; j <= m; ++j) {
            if (i > 0) step(i, j, i - 1, j, 0, j > 0 && read[j - 1] == '!' ? 0 : 1, 0);
            if (j > 0) step(i, j, i, j - 1, 0, 0, read[j - 1] == '!' ? 0 : 1);
            if (i > 0 && j > 0)
                step(i, j, i - 1, j - 1, read[j - 1] == truth[i - 1] || read[j - 1] == '!' ? 0 : 1, 0, 0);
        }
    return d[n][m].e;
}

struct Tally {
    long lines = 0, exact = 0, chars = 0, substituted = 0, lost = 0, extra = 0, rejects = 0, failed = 0;
    void Add(const std::string &truth, const std::string &read, bool ok) {
        ++lines;
        chars += long(truth.size());
        if (!ok) {
            ++failed;
            lost += long(truth.size());
            return;
        }
        if (read == truth) ++exact;
        rejects += long(std::count(read.begin(), read.end(), '!'));
        const Errors e = Grade(truth, read);
        substituted += e.substituted;
        lost += e.lost;
        extra += e.extra;
    }
};

// The characters each optical font reads, for another reader's whitelist.
inline const char *Alphabet(char font) {
    switch (font) {
    case 'A': return "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<>+-/";
    case 'B': return "0123456789<>+-";
    case 'C': return "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<>+&%#";
    default: return "0123456789<>+";
    }
}

}  // namespace printsuite

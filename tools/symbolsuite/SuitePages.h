// Pages of the independent symbol suite (make_suite.py): a grey picture,
// top row first, and the symbols it carries.  Loading only: nothing here
// knows how a symbol is read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace suite {

struct Page {
    std::string path;          // the .pgm
    std::string part, kind;    // "tuned" / "heldout"; folder kind ("qr", "qr-sweep", "c128" ...)
    int dpi = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> grey;  // top row first
    std::vector<std::string> texts;
};

inline bool readPgm(const std::string &path, Page &p)
{
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    f >> magic >> p.width >> p.height >> maxval;
    if (!f || magic != "P5" || maxval != 255 || p.width <= 0 || p.height <= 0)
        return false;
    f.get();
    p.grey.resize(size_t(p.width) * size_t(p.height));
    f.read(reinterpret_cast<char *>(p.grey.data()), std::streamsize(p.grey.size()));
    return bool(f);
}

inline std::string unhex(const std::string &h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// Every page under root/<part>/<kind>/<dpi>/, in name order.
inline std::vector<Page> listPages(const std::string &root)
{
    namespace fs = std::filesystem;
    std::vector<std::string> paths;
    if (!fs::exists(root))
        return {};
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.path().extension() == ".pgm")
            paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    std::vector<Page> pages;
    for (const std::string &path : paths) {
        Page p;
        p.path = path;
        const fs::path dpiDir = fs::path(path).parent_path();
        p.dpi = std::atoi(dpiDir.filename().c_str());
        p.kind = dpiDir.parent_path().filename().string();
        p.part = dpiDir.parent_path().parent_path().filename().string();
        std::ifstream t(path.substr(0, path.size() - 4) + ".txt");
        std::string line;
        while (std::getline(t, line)) {
            std::istringstream ls(line);
            std::string word, kind, hex;
            if (ls >> word >> kind >> hex && word == "symbol")
                p.texts.push_back(unhex(hex));
        }
        pages.push_back(std::move(p));
    }
    return pages;
}

// The page as a bottom-up 8-bit DIB with a grey table, as the scanners deliver.
inline std::vector<uint8_t> dib8(const Page &p)
{
    const size_t stride = (size_t(p.width) + 3) / 4 * 4;
    std::vector<uint8_t> d(40 + 1024 + stride * size_t(p.height));
    auto put32 = [&](size_t at, uint32_t v) { memcpy(&d[at], &v, 4); };
    const uint32_t ppm = p.dpi == 300 ? 11811 : p.dpi == 100 ? 3937 : 7874;
    put32(0, 40);
    put32(4, uint32_t(p.width));
    put32(8, uint32_t(p.height));
    d[12] = 1;
    d[14] = 8;
    put32(20, uint32_t(stride * size_t(p.height)));
    put32(24, ppm);
    put32(28, ppm);
    for (int i = 0; i < 256; ++i)
        d[40 + 4 * i] = d[41 + 4 * i] = d[42 + 4 * i] = uint8_t(i);
    for (int y = 0; y < p.height; ++y)
        memcpy(&d[1064 + size_t(p.height - 1 - y) * stride], &p.grey[size_t(y) * size_t(p.width)], size_t(p.width));
    return d;
}

// A result list: texts each closed by a NUL, the list by one more.
inline std::vector<std::string> splitList(const char *buffer, size_t capacity)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < capacity && buffer[at]) {
        const size_t n = strnlen(buffer + at, capacity - at);
        out.emplace_back(buffer + at, n);
        at += n + 1;
    }
    return out;
}

// What a reader made of a page.
struct Outcome {
    int read = 0;     // expected texts returned
    int misread = 0;  // texts returned that the page does not carry
};
inline Outcome grade(const Page &p, const std::vector<std::string> &got)
{
    Outcome o;
    for (const std::string &g : got) {
        bool known = false;
        for (const std::string &t : p.texts)
            known = known || g == t;
        o.misread += !known;
    }
    for (const std::string &t : p.texts)
        for (const std::string &g : got)
            if (g == t) {
                ++o.read;
                break;
            }
    return o;
}

}  // namespace suite

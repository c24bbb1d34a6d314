// The clean codelines of make_clean_lines.py read by the recogniser and by
// Tesseract (single-line mode, the characters the lines hold as its
// whitelist): per part (tuned, held out), font and resolution, a table of
// exact lines over pitch (columns) and stroke weight (rows), ours before
// Tesseract's, then the totals: exact lines, substituted characters,
// lines read as '!' alone, the cell of fewest exact lines and the cells
// where Tesseract reads more.
//
//   CleanLineBench [DIR]   (default: the set the build printed)
// QX_BENCH_ALONE=1 leaves Tesseract out; QX_BENCH_ONLY=TEXT reads only the
// strips whose file name holds TEXT; QX_BENCH_TUNED=1 leaves the held-out
// strips unread; QX_BENCH_READS=1 lists every tuned strip's read that is
// not exact; QX_BENCH_LIBRARY=FILE reads with another build of the
// recogniser.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "BenchReaders.h"

namespace {

using printsuite::Tally;

struct Cell {
    Tally ours, theirs;
    long oursRejectLines = 0, theirsAsked = 0;
};

// Font, resolution, weight, pitch.
using Key = std::tuple<char, int32_t, std::string, std::string>;

// The characters the lines hold.
const char *Whitelist(char font) { return font == 'A' ? "0123456789<>+-/" : "0123456789<>+-"; }

// Pitches and weights in the order of their values.
bool ByValue(const std::string &a, const std::string &b) { return std::stod(a) < std::stod(b); }
using Values = std::set<std::string, decltype(&ByValue)>;

bool AllRejects(const std::string &read) { return !read.empty() && read.find_first_not_of("! ") == std::string::npos; }

void PrintPart(const std::string &part, const std::map<Key, Cell> &cells) {
    std::set<std::tuple<char, int32_t>> blocks;
    Values cpis(&ByValue);
    for (const auto &[k, c] : cells) blocks.insert({std::get<0>(k), std::get<1>(k)}), cpis.insert(std::get<3>(k));
    for (const auto &[font, dpi] : blocks) {
        Values weights(&ByValue);
        for (const auto &[k, c] : cells)
            if (std::get<0>(k) == font && std::get<1>(k) == dpi) weights.insert(std::get<2>(k));
        std::printf("\n%s font %c %d dpi: exact lines ours/tesseract, weight (px each side at 300 dpi) by cpi\n",
                    part.c_str(), font, dpi);
        std::printf("%7s", "weight");
        for (const auto &cpi : cpis) std::printf(" %7s", cpi.c_str());
        std::printf("\n");
        Cell all;
        // The cell of fewest exact lines, and the cells Tesseract reads
        // more of: what a font must hold at every pitch and weight.
        const Cell *least = nullptr;
        long behind = 0;
        for (const auto &w : weights) {
            std::printf("%7s", w.c_str());
            for (const auto &cpi : cpis) {
                const auto it = cells.find({font, dpi, w, cpi});
                if (it == cells.end()) {
                    std::printf(" %7s", "-");
                    continue;
                }
                const Cell &c = it->second;
                if (!least || c.ours.exact * least->ours.lines < least->ours.exact * c.ours.lines) least = &c;
                behind += c.theirsAsked && c.ours.exact < c.theirs.exact;
                char text[32];
                if (c.theirsAsked)
                    std::snprintf(text, sizeof text, "%ld/%ld", c.ours.exact, c.theirs.exact);
                else
                    std::snprintf(text, sizeof text, "%ld", c.ours.exact);
                std::printf(" %7s", text);
                all.ours.lines += c.ours.lines, all.ours.exact += c.ours.exact, all.ours.chars += c.ours.chars;
                all.ours.substituted += c.ours.substituted, all.oursRejectLines += c.oursRejectLines;
                all.theirs.lines += c.theirs.lines, all.theirs.exact += c.theirs.exact;
                all.theirs.substituted += c.theirs.substituted;
            }
            std::printf("\n");
        }
        std::printf("%s font %c %d dpi: ours %ld/%ld exact, %ld of %ld characters substituted, %ld lines of '!' alone",
                    part.c_str(), font, dpi, all.ours.exact, all.ours.lines, all.ours.substituted, all.ours.chars,
                    all.oursRejectLines);
        if (least) std::printf(", least cell %ld/%ld", least->ours.exact, least->ours.lines);
        if (all.theirs.lines)
            std::printf("; tesseract %ld/%ld exact, %ld substituted, %ld cells ahead of ours", all.theirs.exact,
                        all.theirs.lines, all.theirs.substituted, behind);
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char **argv) {
    printsuite::Bench bench;
    if (!bench.Open(argc > 1 ? argv[1] : QX_PRINTSUITE_DIR, DVK_LIBRARY_FILE)) return 1;
    const auto readText = bench.readText;
    const auto &strips = bench.strips;
    printsuite::OtherReader &tesseract = bench.tesseract;
    const char *only = std::getenv("QX_BENCH_ONLY");
    const bool tunedOnly = std::getenv("QX_BENCH_TUNED") != nullptr;
    const bool reads = std::getenv("QX_BENCH_READS") != nullptr;
    std::map<std::string, std::map<Key, Cell>> parts;
    for (const auto &s : strips) {
        if (only && s.file.find(only) == std::string::npos) continue;
        if (tunedOnly && s.held) continue;
        const auto dib = printsuite::LoadDib(s.file);
        if (dib.empty()) continue;
        std::string ours;
        int32_t rc = 0;
        const bool ok = printsuite::ReadStrip(readText, s, dib, ours, rc);
        Cell &c = parts[s.held ? "held" : "tuned"][{s.font, s.dpi, s.weight, s.cpi}];
        c.ours.Add(s.truth, ours, ok);
        c.oursRejectLines += ok && AllRejects(ours);
        if (reads && !s.held && ours != s.truth)
            std::printf("read %s truth %s read %s\n", s.file.c_str(), s.truth.c_str(), ours.c_str());
        if (tesseract.Wanted()) {
            c.theirs.Add(s.truth, tesseract.Read(dib, Whitelist(s.font), s.dpi), true);
            ++c.theirsAsked;
        }
    }
    for (const auto &[part, cells] : parts) PrintPart(part, cells);
    return 0;
}

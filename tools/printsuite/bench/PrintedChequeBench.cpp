// The printed cheque strips of the benchmark set read by the recogniser
// and by Tesseract (single-line mode, the font's characters as its
// whitelist), per part (tuned, held out), font, resolution, depth and
// pitch; with the longest read of the recogniser.
//
//   PrintedChequeBench [DIR]   (default: the set the build printed)
// QX_BENCH_ALONE=1 leaves Tesseract out.  QX_BENCH_CONFUSIONS=1 adds the
// tuned part's substitutions of ours (truth, read, count) and the strips
// they came from, to find their classes; the held-out part stays unseen.
// QX_BENCH_LOST=1 lists the tuned strips read empty or shortened with no
// '!' where the characters went.  `empty` counts the lines read as nothing
// (or not read at all), `lines of '!' alone` those read as rejects and
// blanks only.  QX_BENCH_ONLY=TEXT reads only the strips whose
// file name holds TEXT, and with QX_BENCH_RECORDS=1 prints the boxes of
// each tuned one (working-image rows along, positions across).
// QX_BENCH_READS=1 lists every tuned strip's read beside its truth, to
// compare two builds line by line.  QX_BENCH_TUNED=1 leaves the held-out
// strips unread, for runs made while changing the recogniser.
// QX_BENCH_LIBRARY=FILE reads with another build of the recogniser (a
// figure before a change).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "BenchReaders.h"

namespace {

using printsuite::Tally;

struct Pair {
    Tally ours, theirs;
    long empty = 0;
    long allRejects = 0;  // lines read as '!' alone
    double slowest = 0, seconds = 0;
};

// The substitutions of one line on a cheapest alignment, with the same
// costs as the grading: (truth character, read character) pairs.
std::vector<std::pair<char, char>> Substitutions(const std::string &truth, const std::string &read) {
    const size_t n = truth.size(), m = read.size();
    std::vector<std::vector<long>> d(n + 1, std::vector<long>(m + 1, 1L << 40));
    d[0][0] = 0;
    auto sub = [&](size_t i, size_t j) { return read[j - 1] == truth[i - 1] || read[j - 1] == '!' ? 0L : 1L; };
    auto del = [&](size_t j) { return j > 0 && read[j - 1] == '!' ? 0L : 1L; };
    auto ins = [&](size_t j) { return read[j - 1] == '!' ? 0L : 1L; };
    for (size_t i = 0; i <= n; ++i)
        for (size_t j = 0; j <= m; ++j) {
            if (i > 0) d[i][j] = std::min(d[i][j], d[i - 1][j] + del(j));
            if (j > 0) d[i][j] = std::min(d[i][j], d[i][j - 1] + ins(j));
            if (i > 0 && j > 0) d[i][j] = std::min(d[i][j], d[i - 1][j - 1] + sub(i, j));
        }
    std::vector<std::pair<char, char>> out;
    size_t i = n, j = m;
    while (i > 0 || j > 0) {
        if (i > 0 && j > 0 && d[i][j] == d[i - 1][j - 1] + sub(i, j)) {
            if (sub(i, j)) out.emplace_back(truth[i - 1], read[j - 1]);
            --i;
            --j;
        } else if (i > 0 && d[i][j] == d[i - 1][j] + del(j)) {
            --i;
        } else {
            --j;
        }
    }
    return out;
}

// The same read once more with its table of boxes.
void PrintRecords(decltype(&DECODE_ReadText) readText, const printsuite::Strip &s, const std::vector<uint8_t> &dib) {
    TextInfo info[256] = {};
    std::string text;
    int32_t rc = 0;
    printsuite::ReadStrip(readText, s, dib, text, rc, info);
    std::printf("%s rc %d text %s\n", s.file.c_str(), rc, text.c_str());
    for (int32_t k = 0; rc >= 0 && k < 256 && info[k].chr != char(0xFF); ++k)
        std::printf("  %c along %d..%d across %d..%d\n", info[k].chr, info[k].xi, info[k].xf, info[k].yi, info[k].yf);
}

void Print(const std::string &key, const Pair &p) {
    auto line = [&](const char *who, const Tally &t) {
        std::printf("%-30s %-9s lines %5ld exact %5ld (%5.1f%%) chars %6ld subst %4ld (%6.1f/10000) lost %5ld "
                    "extra %4ld rejects %5ld\n",
                    key.c_str(), who, t.lines, t.exact, t.lines ? 100.0 * double(t.exact) / double(t.lines) : 0.0,
                    t.chars, t.substituted, t.chars ? 10000.0 * double(t.substituted) / double(t.chars) : 0.0, t.lost,
                    t.extra, t.rejects);
    };
    line("ours", p.ours);
    if (p.theirs.lines) line("tesseract", p.theirs);
    std::printf("%-30s %-9s %.2f ms per line, slowest %.1f ms, empty lines %ld, lines of '!' alone %ld\n",
                key.c_str(), "ours", p.ours.lines ? 1000.0 * p.seconds / double(p.ours.lines) : 0.0,
                1000.0 * p.slowest, p.empty, p.allRejects);
}

}  // namespace

int main(int argc, char **argv) {
    printsuite::Bench bench;
    if (!bench.Open(argc > 1 ? argv[1] : QX_PRINTSUITE_DIR, DVK_LIBRARY_FILE)) return 1;
    const auto readText = bench.readText;
    const auto &strips = bench.strips;
    printsuite::OtherReader &tesseract = bench.tesseract;
    std::map<std::string, Pair> groups;
    const bool confusions = std::getenv("QX_BENCH_CONFUSIONS") != nullptr;
    const bool losses = std::getenv("QX_BENCH_LOST") != nullptr;
    const bool records = std::getenv("QX_BENCH_RECORDS") != nullptr;
    const bool reads = std::getenv("QX_BENCH_READS") != nullptr;
    const char *only = std::getenv("QX_BENCH_ONLY");
    const bool tunedOnly = std::getenv("QX_BENCH_TUNED") != nullptr;
    std::map<std::string, long> confused;
    for (const auto &s : strips) {
        if (only && s.file.find(only) == std::string::npos) continue;
        if (tunedOnly && s.held) continue;
        const auto dib = printsuite::LoadDib(s.file);
        if (dib.empty()) continue;
        std::string ours;
        int32_t rc = 0;
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = printsuite::ReadStrip(readText, s, dib, ours, rc);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::string theirs;
        bool asked = false;
        if (tesseract.Wanted()) {
            theirs = tesseract.Read(dib, printsuite::Alphabet(s.font), s.dpi);
            asked = true;
        }
        const std::string part = s.held ? "held" : "tuned";
        if (confusions && !s.held && ok) {
            const auto subs = Substitutions(s.truth, ours);
            for (const auto &c : subs) ++confused[std::string{s.font, ' ', c.first, ' ', c.second}];
            if (!subs.empty())
                std::printf("subst %s truth %s read %s\n", s.file.c_str(), s.truth.c_str(), ours.c_str());
        }
        if (records && !s.held) PrintRecords(readText, s, dib);
        if (reads && !s.held)
            std::printf("read %s rc %d truth %s read %s%s%s\n", s.file.c_str(), rc, s.truth.c_str(), ours.c_str(),
                        asked ? " tesseract " : "", asked ? theirs.c_str() : "");
        const bool empty = !ok || ours.empty();
        const bool allRejects = !empty && ours.find_first_not_of("! ") == std::string::npos;
        if (losses && !s.held && (empty || printsuite::Grade(s.truth, ours).lost > 0))
            std::printf("lost %s rc %d truth %s read %s\n", s.file.c_str(), rc, s.truth.c_str(), ours.c_str());
        const std::string keys[] = {
            part,
            part + " " + s.font + " " + std::to_string(s.dpi) + "dpi " + std::to_string(s.bits) + "b " + s.cpi + "cpi",
            part + " level " + std::to_string(s.level),
        };
        for (const auto &k : keys) {
            Pair &p = groups[k];
            p.ours.Add(s.truth, ours, ok);
            p.empty += empty;
            p.allRejects += allRejects;
            if (asked) p.theirs.Add(s.truth, theirs, true);
            p.seconds += took;
            p.slowest = std::max(p.slowest, took);
        }
    }
    for (const auto &[k, p] : groups) Print(k, p);
    for (const auto &[c, n] : confused)
        std::printf("confusion tuned font %c: %c read as %c: %ld\n", c[0], c[2], c[4], n);
    return 0;
}

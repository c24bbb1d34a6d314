// Seeded codelines and the scoring of a reading against what was printed,
// shared by the tests and the benchmark.
#ifndef INKSIG_EVAL_H
#define INKSIG_EVAL_H

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "MicrSynth.h"

namespace inksigeval {

// A codeline of `length` characters in random order, with a few blank runs
// between fields like a printed cheque; never a blank at either end.
inline std::string RandomCodeline(qxmicr::MicrFont font, std::mt19937 &rng, size_t length) {
    std::string_view chars = qxmicr::ValidCharacters(font);
    std::uniform_int_distribution<size_t> pick(0, chars.size() - 1);
    std::uniform_int_distribution<int> gap(0, 9);
    std::string text;
    while (text.size() < length) {
        if (!text.empty() && text.back() != ' ' && gap(rng) == 0) text.append(static_cast<size_t>(1 + gap(rng) % 3), ' ');
        text += chars[pick(rng)];
    }
    return text;
}

struct Score {
    long chars = 0;        // characters printed
    long read = 0;         // read right
    long rejected = 0;     // '!' where a character stood
    long substituted = 0;  // another character where one stood
    long misplaced = 0;    // a character read as a blank, a blank as a character, or one lost or added
};

// Aligns the reading (blanks as printed) with the printed text: a '!' on a
// character is a reject, any other difference a substitution.
inline Score Compare(const std::string &printed, const std::string &got) {
    size_t n = printed.size(), m = got.size();
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1, 0));
    for (size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i) * 2;
    for (size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j) * 2;
    auto cost = [&](size_t i, size_t j) { return printed[i] == got[j] ? 0 : got[j] == '!' && printed[i] != ' ' ? 1 : 2; };
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j)
            d[i][j] = std::min({d[i - 1][j - 1] + cost(i - 1, j - 1), d[i - 1][j] + 2, d[i][j - 1] + 2});
    Score s;
    for (char c : printed) s.chars += c != ' ';
    size_t i = n, j = m;
    while (i > 0 || j > 0) {
        if (i > 0 && j > 0 && d[i][j] == d[i - 1][j - 1] + cost(i - 1, j - 1)) {
            char p = printed[i - 1], g = got[j - 1];
            if (p == g && p != ' ') ++s.read;
            else if (p != g && g == '!' && p != ' ') ++s.rejected;
            else if (p != g && p != ' ' && g != ' ') ++s.substituted;
            else if (p != g) ++s.misplaced;
            --i, --j;
        } else if (i > 0 && d[i][j] == d[i - 1][j] + 2) {
            ++s.misplaced;  // lost
            --i;
        } else {
            ++s.misplaced;  // added
            --j;
        }
    }
    return s;
}

// Degradations drawn for one signal of a seeded set.
inline qxmicr::SignalOptions RandomDegradation(std::mt19937 &rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    qxmicr::SignalOptions o;
    o.seed = static_cast<uint32_t>(rng());
    o.speedDrift = 0.15 * u(rng);
    o.noise = 0.10 * u(rng);
    o.dropout = 0.05 * u(rng);
    o.inkStrength = 0.4 + 1.2 * u(rng);
    o.pitchJitter = 0.08 * u(rng);
    return o;
}

}  // namespace inksigeval

#endif

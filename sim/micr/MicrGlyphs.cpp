// Glyph geometry of the two MICR fonts, drawn for this kit on the fonts'
// own grids: E13B in 0.013-inch cells, CMC7 as seven strokes whose axes are
// a narrow or a wide gap apart.
#include "MicrSynth.h"

#include <array>
#include <cstring>

namespace qxmicr {
namespace {

constexpr std::string_view kE13BChars = "0123456789:;<-";
// The switch character 'X' that introduces the CMC7 part of a mixed
// codeline read optically: drawn, never read magnetically.
constexpr std::string_view kE13BDrawChars = "0123456789:;<-X";
constexpr std::string_view kCmc7Chars = "0123456789ABCDE";

// E13B, top row first.  Every glyph has ink in its first and last column,
// so a character's edges are where its ink starts and ends.  The ink per
// column is what a read head sees; the columns were balanced so that no
// two glyphs' waveforms over one pitch correlate above 0.8, whatever the
// shift (up to 0.035 inch) and the speed (within 6 %).
const std::array<std::array<const char *, kE13BRows>, 15> kE13BMasks = {{
    // 0
    {".#####.", "##...##", "##...##", "##...##", "##...##", "##...##", "##...##", ".#...##", ".#####."},
    // 1
    {"##..", ".#..", ".##.", ".##.", ".##.", ".##.", "####", "####", "####"},
    // 2
    {"#####", "....#", "....#", "...##", ".####", "##...", "##...", "##..#", "#####"},
    // 3
    {"#####.", "....##", "....##", ".####.", "..#.#.", "....#.", "....##", "....##", "#####."},
    // 4
    {"##......", "##......", "##...###", "##...###", "########", "########", ".....###", ".....###", ".....###"},
    // 5
    {"#####", "#....", "#....", "#.##.", "...##", "...##", "...##", "...##", "###.."},
    // 6
    {"#####.", "#.....", "#.....", "#.....", "######", "##..##", "##..##", "##..##", "######"},
    // 7
    {"#####", "##.##", "#.##.", "#.##.", "#.##.", "..##.", "..##.", "..##.", "..##."},
    // 8
    {".#####.", ".##.##.", ".##.##.", ".#####.", "###.###", "##..###", "##..###", "##..###", "#######"},
    // 9
    {"######", "##...#", "##...#", "##.###", "##.###", ".....#", ".....#", ".....#", "...###"},
    // transit
    {"##....#", "##..###", "##..###", "##....#", "##....#", "##.....", "##..#.#", "##..#.#", "##....."},
    // amount
    {"###..##.", "#.#..##.", "#.#..##.", "..#..##.", ".....###", ".....###", "##...##.", "##...###", ".....##."},
    // on-us
    {"..##...", "..#....", "#.##.##", "####.##", "####...", ".###...", ".###...", ".###...", ".###..."},
    // dash
    {"........", "........", "........", "##.##.##", "##.##.##", "##.##.##", "........", "........", "........"},
    // switch 'X' (our own, drawing only)
    {"##...##", "##...##", ".##.##.", "..###..", "..###..", "..###..", ".##.##.", "##...##", "##...##"},
}};

// Left margin of an E13B glyph inside its pitch cell, in grid units.
constexpr double kE13BLeftUnits = 1.0;

// CMC7: the visual form, one column per stroke, top row first.  Every
// stroke spans at least four of the nine rows so that its magnetic pulse
// stands well above the noise.
const std::array<std::array<const char *, kE13BRows>, 15> kCmc7Masks = {{
    // 0
    {".#####.", "#######", "###.###", "##...##", "##...##", "##...##", "###.###", "#######", ".#####."},
    // 1
    {"..#####", ".######", "#######", "#.###..", "..###..", "..###..", "..###..", "#######", "#######"},
    // 2
    {"#######", "#######", "#....##", "....###", "..####.", ".###...", "###....", "#######", "#######"},
    // 3
    {"#######", "#######", ".....##", "..#####", "..#####", ".....##", "#....##", "#######", "#######"},
    // 4
    {"###.##.", "###.##.", "###.##.", "#######", "#######", "..#.##.", "..#.##.", "..#####", "..#####"},
    // 5
    {"#######", "#######", "##.....", "######.", "#######", ".....##", "#....##", "#######", "######."},
    // 6
    {".######", "##.....", "##.....", "######.", "#######", "##...##", "##...##", "#######", ".#####."},
    // 7
    {"#######", "#######", "##..###", "##.####", "..###..", "..###..", "..###..", "..###..", "..###.."},
    // 8
    {".#####.", "##...##", "##...##", ".#####.", "#######", "##...##", "##...##", "##...##", ".#####."},
    // 9
    {".#####.", "##...##", "##...##", "#######", ".######", ".....##", ".....##", "##...##", ".#####."},
    // SI
    {"#######", "#.#.#.#", "#.#.#.#", "#######", "#######", "#######", "#.#.#.#", "#.#.#.#", "#######"},
    // SII
    {"#.#.#.#", "#.#.#.#", "#######", "#######", "#######", "#######", "#######", "#.#.#.#", "#.#.#.#"},
    // SIII
    {"#######", "#######", "#######", "#.....#", "#.....#", "#.....#", "#######", "#######", "#######"},
    // SIV
    {"#.....#", "#.....#", "#######", "#######", "#######", "#######", "#######", "#.....#", "#.....#"},
    // SV
    {"#######", "#######", "##...##", "##...##", "#######", "##...##", "##...##", "#######", "#######"},
}};

// Wide-gap positions of each CMC7 character, in the order of kCmc7Chars.
// The 15 ways of choosing two of six gaps give exactly the 15 characters.
constexpr std::array<Cmc7Code, 15> kCmc7Codes = {{
    {0, 3}, {1, 4}, {2, 5}, {0, 4}, {1, 5}, {0, 5}, {0, 1}, {1, 2}, {2, 3}, {3, 4},  // digits
    {4, 5}, {0, 2}, {1, 3}, {2, 4}, {3, 5},                                          // SI .. SV
}};

// Left margin of a CMC7 character inside its pitch cell.
constexpr double kCmc7LeftInch = 0.012;

int IndexIn(std::string_view set, char c) {
    if (c == 0) return -1;
    auto pos = set.find(c);
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

int RowsInColumn(const std::array<const char *, kE13BRows> &mask, size_t col) {
    int rows = 0;
    for (const char *row : mask) rows += row[col] == '#';
    return rows;
}

}  // namespace

std::string_view ValidCharacters(MicrFont font) { return font == MicrFont::E13B ? kE13BChars : kCmc7Chars; }

std::string_view DrawableCharacters(MicrFont font) { return font == MicrFont::E13B ? kE13BDrawChars : kCmc7Chars; }

bool IsValidCodeline(MicrFont font, std::string_view text) {
    for (char c : text)
        if (c != ' ' && IndexIn(ValidCharacters(font), c) < 0) return false;
    return true;
}

double CodelineWidthInch(std::string_view text) { return static_cast<double>(text.size()) * kCharPitchInch; }

std::vector<InkColumn> GlyphColumns(MicrFont font, char c) {
    std::vector<InkColumn> cols;
    int idx = IndexIn(DrawableCharacters(font), c);
    if (idx < 0) return cols;
    if (font == MicrFont::E13B) {
        const auto &mask = kE13BMasks[static_cast<size_t>(idx)];
        size_t width = std::strlen(mask[0]);
        for (size_t x = 0; x < width; ++x) {
            double x0 = (kE13BLeftUnits + static_cast<double>(x)) * kE13BGridInch;
            cols.push_back({x0, x0 + kE13BGridInch, RowsInColumn(mask, x)});
        }
    } else {
        const auto &mask = kCmc7Masks[static_cast<size_t>(idx)];
        Cmc7Code code = kCmc7Codes[static_cast<size_t>(idx)];
        double axis = kCmc7LeftInch + kCmc7StrokeInch / 2;
        for (size_t s = 0; s < 7; ++s) {
            cols.push_back({axis - kCmc7StrokeInch / 2, axis + kCmc7StrokeInch / 2, RowsInColumn(mask, s)});
            int gap = static_cast<int>(s);
            axis += (gap == code.wide1 || gap == code.wide2) ? kCmc7WideInch : kCmc7NarrowInch;
        }
    }
    return cols;
}

std::vector<std::string> GlyphMask(MicrFont font, char c) {
    std::vector<std::string> rows;
    int idx = IndexIn(DrawableCharacters(font), c);
    if (idx < 0) return rows;
    const auto &mask = font == MicrFont::E13B ? kE13BMasks[static_cast<size_t>(idx)] : kCmc7Masks[static_cast<size_t>(idx)];
    for (const char *row : mask) rows.emplace_back(row);
    return rows;
}

Cmc7Code Cmc7CodeOf(char c) {
    int idx = IndexIn(kCmc7Chars, c);
    return idx < 0 ? Cmc7Code{-1, -1} : kCmc7Codes[static_cast<size_t>(idx)];
}

char Cmc7CharOf(int wide1, int wide2) {
    if (wide1 > wide2) std::swap(wide1, wide2);
    for (size_t i = 0; i < kCmc7Codes.size(); ++i)
        if (kCmc7Codes[i].wide1 == wide1 && kCmc7Codes[i].wide2 == wide2) return kCmc7Chars[i];
    return 0;
}

}  // namespace qxmicr

#include "StripexDecoders.h"

#include "StripexBounds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace stripex {
namespace {

// Appends characters up to the room the caller gave; decoding goes on
// after the text is full.
struct TextOut {
    char *text;
    int size;
    int used = 0;
    TextOut(char *t, int s) : text(t), size(s)
    {
        if (size > 0)
            text[0] = '\0';
    }
    void put(char c)
    {
        if (used < size - 1) {
            text[used++] = c;
            text[used] = '\0';
        }
    }
    void reset()
    {
        used = 0;
        if (size > 0)
            text[0] = '\0';
    }
};

int element(const int32_t *e, int i) { return e[i + 1] - e[i]; }

// Mean over usable rows of the first k elements' sum, times f; < 0 for none.
double widthEstimate(const EdgeRows &rows, int k, double f)
{
    double total = 0;
    int n = 0;
    for (int r = 0; r < rows.rows; ++r) {
        if (rows.counts[r] < k + 1)
            continue;
        const int32_t *e = rows.row(r);
        bool positive = true;
        for (int i = 0; i < k && positive; ++i)
            positive = element(e, i) > 0;
        if (!positive)
            continue;
        total += e[k] - e[0];
        ++n;
    }
    return n ? total / n * f : -1.0;
}

// ---- Code 128 ---------------------------------------------------------------

// Element widths of values 0 .. 106 (the stop's first six elements).
constexpr const char *CODE128_PATTERNS[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "233111"};

struct Code128Table {
    // value by the four edge-to-similar-edge sums (2 .. 7 each), -1 for none
    std::array<int8_t, 6 * 6 * 6 * 6> value{};
    std::array<int8_t, 107> bars{};
    static int key(int t1, int t2, int t3, int t4) { return (((t1 - 2) * 6 + (t2 - 2)) * 6 + (t3 - 2)) * 6 + (t4 - 2); }
    Code128Table()
    {
        value.fill(-1);
        for (int v = 0; v < 107; ++v) {
            int w[6];
            for (int i = 0; i < 6; ++i)
                w[i] = CODE128_PATTERNS[v][i] - '0';
            value[size_t(key(w[0] + w[1], w[1] + w[2], w[2] + w[3], w[3] + w[4]))] = int8_t(v);
            bars[size_t(v)] = int8_t(w[0] + w[2] + w[4]);
        }
    }
};
const Code128Table &code128Table()
{
    static const Code128Table table;
    return table;
}

int code128Modules(double t, double s)
{
    for (int k = 2; k <= 7; ++k)
        if (s * (k - 0.5) / 11 <= t && t < s * (k + 0.5) / 11)
            return k;
    return -1;
}

int code128Value(const int32_t *e, int j)
{
    const Code128Table &table = code128Table();
    int w[6];
    double s = 0;
    for (int i = 0; i < 6; ++i) {
        w[i] = element(e, 6 * j + i);
        s += w[i];
    }
    if (s <= 0)
        return -1;
    int t[4];
    for (int i = 0; i < 4; ++i) {
        t[i] = code128Modules(w[i] + w[i + 1], s);
        if (t[i] < 0)
            return -1;
    }
    const int v = table.value[size_t(Code128Table::key(t[0], t[1], t[2], t[3]))];
    if (v < 0)
        return -1;
    const double b = w[0] + w[2] + w[4];
    const int bars = table.bars[size_t(v)];
    if (!(b > (bars - 1.75) * s / 11 && b < (bars + 1.75) * s / 11))
        return -1;
    return v;
}

void putDigits(TextOut &out, int v)
{
    out.put(char('0' + v / 10));
    out.put(char('0' + v % 10));
}

// Text of a judged row; false when the row is given up (FNC1 outside GS1-128).
bool code128Text(const std::vector<int> &values, int n, bool gs1, TextOut &out)
{
    enum { A, B, C };
    int set = values[0] == 103 ? A : values[0] == 104 ? B : C;
    bool shift = false;
    out.reset();
    for (int i = 1; i <= n - 3; ++i) {
        const int v = values[size_t(i)];
        const int use = shift ? (set == A ? B : A) : set;
        shift = false;
        if (v == 102) {
            if (!gs1)
                return false;
            out.put(FNC1_CHAR);
            continue;
        }
        if (use == C) {
            if (v <= 99 || v >= 103)
                putDigits(out, v);
            else if (v == 100)
                set = B;
            else if (v == 101)
                set = A;
            continue;
        }
        if (v < 64)
            out.put(char(v + 32));
        else if (v < 96)
            out.put(char(use == A ? v - 64 : v + 32));
        else if (v == 98)
            shift = true;
        else if (v == 99)
            set = C;
        else if (v == 100 && use == A)
            set = B;
        else if (v == 101 && use == B)
            set = A;
        // 96, 97 (FNC3, FNC2), FNC4 and start values carry no text
    }
    return true;
}

// ---- Interleaved 2 of 5 -------------------------------------------------------

constexpr const char *I25_PATTERNS[10] = {"NNWWN", "WNNNW", "NWNNW", "WWNNN", "NNWNW",
                                          "WNWNN", "NWWNN", "NNNWW", "WNNWN", "NWNWN"};

// Bands of at least this many rows need two rows to agree.
constexpr int I25_VOTING_ROWS = 8;

int i25Digit(const bool wide[5])
{
    for (int d = 0; d < 10; ++d) {
        bool same = true;
        for (int i = 0; i < 5 && same; ++i)
            same = (I25_PATTERNS[d][i] == 'W') == wide[i];
        if (same)
            return d;
    }
    return -1;
}

bool i25CountFits(int f) { return f >= 15 && (f - 5) % 10 == 3; }

// The digits of one row (edge count f), empty when the row does not read.
std::string i25Row(const int32_t *e, int f, double h)
{
    if (!i25CountFits(f))
        return {};
    const int g = (f - 5) / 10;
    const int last = f - 2;  // last element
    const int wb = element(e, last - 2), ns = element(e, last - 1), nb = element(e, last);
    if (!(wb > h && ns > 0 && ns <= h && nb > 0 && nb <= h))
        return {};
    std::string digits;
    for (int p = 0; p < g; ++p) {
        const int first = 4 + 10 * p;
        int total = 0;
        for (int i = 0; i < 10; ++i)
            total += element(e, first + i);
        const double t = total * 7.0 / 64.0;
        bool barsWide[5], spacesWide[5];
        for (int i = 0; i < 5; ++i) {
            barsWide[i] = element(e, first + 2 * i) >= t;
            spacesWide[i] = element(e, first + 2 * i + 1) >= t;
        }
        const int d1 = i25Digit(barsWide), d2 = i25Digit(spacesWide);
        if (d1 < 0 || d2 < 0)
            return {};
        digits += char('0' + d1);
        digits += char('0' + d2);
    }
    return digits;
}

struct I25Span {
    const int32_t *e = nullptr;
    int count = 0;
};

// A row whose edge count does not fit may still hold the symbol between
// two quiet zones, with print beyond one of them (a name or a frame
// reaching into the scanned area).  A quiet zone is a space of at least
// six times the row's median element (wide elements are at most three
// narrow ones); the first part between quiet zones whose count fits is
// taken.  A stray bar inside the quiet zone leaves it too short, so such a
// row is still skipped.
I25Span i25Span(const int32_t *e, int f)
{
    I25Span whole{e, f};
    if (f < 15 || i25CountFits(f))
        return whole;
    std::vector<int> widths;
    widths.reserve(size_t(f - 1));
    for (int i = 0; i + 1 < f; ++i)
        widths.push_back(element(e, i));
    std::vector<int> sorted = widths;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const int quiet = 6 * std::max(1, sorted[sorted.size() / 2]);
    int a = 0;  // first element (a bar) of the current part
    for (int i = 1; i <= f - 1; i += 2) {
        // i is a space, or one past the last element
        if (i < f - 1 && widths[size_t(i)] < quiet)
            continue;
        const int edges = i - a + 1;  // e[a] .. e[i]
        if (i25CountFits(edges))
            return I25Span{e + a, edges};
        a = i + 1;
    }
    return whole;
}

// The narrow/wide threshold from the first pair of each row: a pair
// always holds four wide and six narrow elements, so 7/64 of its width
// falls between them, as for the pairs themselves.  The start pattern and
// the first six elements of a pair hold anything from none to three wide
// ones, and 7/64 of them can fall below a narrow element.
double i25WidthEstimate(const std::vector<I25Span> &spans)
{
    double total = 0;
    int n = 0;
    for (const I25Span &s : spans) {
        if (s.count < 15)
            continue;
        bool positive = true;
        for (int i = 4; i < 14 && positive; ++i)
            positive = element(s.e, i) > 0;
        if (!positive)
            continue;
        total += s.e[14] - s.e[4];
        ++n;
    }
    return n ? total / n * (7.0 / 64.0) : -1.0;
}

// Without a check character a row that enters a turned symbol through its
// top or bottom edge reads the bars it meets as a shorter number, with
// paper before and after them like a quiet zone.  A row crosses the whole
// symbol when the rows a few modules above and below it are light there
// too: a row nearer the middle of the symbol would meet the bars the row
// missed.  The windows start two modules from the row's first and last
// edges (a symbol turned 20 degrees moves its ends by 1.1 modules over 3
// modules of rows) and reach on to the quiet zone's 10 modules; the module
// is the row's median element (most elements are narrow).  Rows of the
// slice past the band kept are looked at too (a row that crosses the
// symbol in part has fewer edges).  In an area the localisation cut out
// (width known), what the area does not hold cannot show the crossing
// whole: a row with less than half a quiet zone inside the area, or whose
// rows around it lie past the area's edges (an area cut out of a longer
// turned symbol), gives no reading; beyond a caller's window rows count as
// light.
bool i25CrossesWhole(const EdgeRows &rows, int r, const I25Span &s)
{
    const bool cutOut = rows.width > 0;
    std::vector<int> widths;
    for (int i = 0; i + 1 < s.count; ++i)
        widths.push_back(element(s.e, i));
    std::nth_element(widths.begin(), widths.begin() + ptrdiff_t(widths.size() / 2), widths.end());
    const double m = widths[widths.size() / 2];
    if (m <= 0)
        return false;
    const int d = std::max(2, int(std::lround(bounds::I25_WHOLE_ROWS_MODULES * m)));
    const double first = s.e[0], last = s.e[s.count - 1];
    const double nearGap = 2 * m, farGap = 10 * m;
    // Half the quiet zone inside the area at least (its margins are ten
    // modules as the localisation measures them).
    const double room = farGap / 2;
    if (cutOut && (first - room < 0 || last + room >= rows.width))
        return false;
    for (const int other : {r - d, r + d}) {
        if (other < -rows.above || other >= rows.rows + rows.below) {
            if (cutOut)
                return false;
            continue;
        }
        const int32_t *e = rows.row(other);
        for (int i = 0; i < rows.counts[other]; ++i) {
            const double x = e[i];
            if ((x > first - farGap && x < first - nearGap) || (x > last + nearGap && x < last + farGap))
                return false;
        }
    }
    return true;
}

// ---- Code 39 ------------------------------------------------------------------

struct Code39Char {
    char c;
    uint16_t wide;  // bit 8 the first element
};
constexpr Code39Char CODE39[44] = {
    {'0', 0x034}, {'1', 0x121}, {'2', 0x061}, {'3', 0x160}, {'4', 0x031}, {'5', 0x130}, {'6', 0x070},
    {'7', 0x025}, {'8', 0x124}, {'9', 0x064}, {'A', 0x109}, {'B', 0x049}, {'C', 0x148}, {'D', 0x019},
    {'E', 0x118}, {'F', 0x058}, {'G', 0x00D}, {'H', 0x10C}, {'I', 0x04C}, {'J', 0x01C}, {'K', 0x103},
    {'L', 0x043}, {'M', 0x142}, {'N', 0x013}, {'O', 0x112}, {'P', 0x052}, {'Q', 0x007}, {'R', 0x106},
    {'S', 0x046}, {'T', 0x016}, {'U', 0x181}, {'V', 0x0C1}, {'W', 0x1C0}, {'X', 0x091}, {'Y', 0x190},
    {'Z', 0x0D0}, {'-', 0x085}, {'.', 0x184}, {' ', 0x0C4}, {'$', 0x0A8}, {'/', 0x0A2}, {'+', 0x08A},
    {'%', 0x02A}, {'*', 0x094}};

// ---- EAN-13 -------------------------------------------------------------------

constexpr const char *EAN_L[10] = {"3211", "2221", "2122", "1411", "1132", "1231", "1114", "1312", "1213", "3112"};
constexpr const char *EAN_PARITY[10] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                        "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};

int modules(int width, double u)
{
    const double q = width / u;
    double whole = std::floor(q);
    if (q - whole > 0.5)
        whole += 1;
    return whole < 1 ? 1 : int(whole);
}

// Digit of four module widths: L (and R) patterns, then G (L reversed).
int eanDigit(const int m[4], bool allowG, bool &g)
{
    for (int d = 0; d < 10; ++d) {
        bool same = true;
        for (int i = 0; i < 4 && same; ++i)
            same = EAN_L[d][i] - '0' == m[i];
        if (same) {
            g = false;
            return d;
        }
    }
    if (allowG)
        for (int d = 0; d < 10; ++d) {
            bool same = true;
            for (int i = 0; i < 4 && same; ++i)
                same = EAN_L[d][3 - i] - '0' == m[i];
            if (same) {
                g = true;
                return d;
            }
        }
    return -1;
}

}  // namespace

int decodeCode128(const EdgeRows &rows, char *text, int size, bool gs1)
{
    TextOut out(text, size);
    // Carried values only join rows with as many edges, and only rows whose
    // own start and stop read lend any: a stray edge pair in the quiet zone
    // and a lost bar at the end keep the count but shift every character.
    std::map<int, std::vector<int>> carried;
    for (int r = 0; r < rows.rows; ++r) {
        const int n = (rows.counts[r] - 1) / 6;
        if (n < 3)
            continue;
        const int32_t *e = rows.row(r);
        const int start = code128Value(e, 0);
        if (start < 103 || start > 105 || code128Value(e, n - 1) != 106)
            continue;
        std::vector<int> &values = carried[rows.counts[r]];
        if (values.empty())
            values.assign(size_t(n), -1);
        for (int j = 0; j < n; ++j) {
            const int v = code128Value(e, j);
            if (v >= 0)
                values[size_t(j)] = v;
        }
        bool complete = true;
        for (int j = 0; j < n && complete; ++j)
            complete = values[size_t(j)] >= 0;
        if (!complete || n < 3)
            continue;
        if (values[0] < 103 || values[0] > 105 || values[size_t(n - 1)] != 106)
            continue;
        long sum = values[0];
        for (int i = 1; i <= n - 3; ++i)
            sum += long(i) * values[size_t(i)];
        if (sum % 103 != values[size_t(n - 2)])
            continue;
        if (code128Text(values, n, gs1, out))
            return 0;
    }
    out.reset();
    return 1;
}

int code128EdgesToStop(const int32_t *edges, int count)
{
    const int n = (count - 1) / 6;
    const int start = n >= 3 ? code128Value(edges, 0) : -1;
    if (start < 103 || start > 105)
        return 0;
    // The stop's seventh element, a bar of two modules, ends it.
    for (int j = 2; 6 * j + 8 < count; ++j)
        if (code128Value(edges, j) == 106)
            return 6 * j + 8;
    return 0;
}

int decodeInterleaved2of5(const EdgeRows &rows, char *text, int size)
{
    TextOut out(text, size);
    // Each row as the part of it that can hold a symbol (whole when its
    // count fits), so that the estimate and the start look at the symbol.
    std::vector<I25Span> spans(size_t(rows.rows > 0 ? rows.rows : 0));
    for (int r = 0; r < rows.rows; ++r)
        spans[size_t(r)] = i25Span(rows.row(r), rows.counts[r]);
    const double h = i25WidthEstimate(spans);
    if (h < 0)
        return 1;
    bool started = false;
    for (const I25Span &s : spans) {
        if (started)
            break;
        if (s.count < 5)
            continue;
        started = true;
        for (int i = 0; i < 4 && started; ++i)
            started = element(s.e, i) > 0 && element(s.e, i) <= h;
    }
    if (!started)
        return 1;
    // Without a check character a row that enters a skewed symbol through
    // its top or bottom edge can read as a shorter text: only rows that
    // cross the whole symbol vote, all of them for texts of one length, and
    // a tall band takes the text most rows give, and only when at least two
    // give it.
    std::map<std::string, int> votes;
    std::string best;
    int bestVotes = 0;
    for (int r = 0; r < rows.rows; ++r) {
        const I25Span &s = spans[size_t(r)];
        const std::string digits = i25Row(s.e, s.count, h);
        if (digits.empty() || !i25CrossesWhole(rows, r, s))
            continue;
        const int n = ++votes[digits];
        if (n > bestVotes) {
            bestVotes = n;
            best = digits;
        }
    }
    out.reset();
    if (bestVotes == 0 || (rows.rows >= I25_VOTING_ROWS && bestVotes < 2))
        return 1;
    for (const auto &[digits, n] : votes)
        if (digits.size() != best.size())
            return 1;
    for (char c : best)
        out.put(c);
    return 0;
}

double i25Stray(const int32_t *edges, int count)
{
    const I25Span s = i25Span(edges, count);
    if (!i25CountFits(s.count))
        return -1;
    // Each pair's elements as the decoder classes them, by colour.
    const int pairs = (s.count - 5) / 10;
    std::vector<int> widths[2][2];  // [bar 0, space 1][narrow 0, wide 1]
    std::vector<std::array<int, 3>> classed;  // colour, wide, width
    for (int p = 0; p < pairs; ++p) {
        const int first = 4 + 10 * p;
        int total = 0;
        for (int i = 0; i < 10; ++i)
            total += element(s.e, first + i);
        const double t = total * 7.0 / 64.0;
        for (int i = 0; i < 10; ++i) {
            const int w = element(s.e, first + i), wide = w >= t;
            widths[i % 2][wide].push_back(w);
            classed.push_back({i % 2, wide, w});
        }
    }
    double median[2][2];
    for (auto &colour : widths)
        for (auto &v : colour)
            std::sort(v.begin(), v.end());
    for (int c = 0; c < 2; ++c)
        for (int w = 0; w < 2; ++w)
            median[c][w] = widths[c][w].empty() ? 0 : widths[c][w][widths[c][w].size() / 2];
    double stray = 0;
    for (const auto &[colour, wide, w] : classed) {
        const double gap = median[colour][1] - median[colour][0];
        if (gap <= 0)
            return -1;
        stray = std::max(stray, std::abs(w - median[colour][wide]) / gap);
    }
    return stray;
}

int decodeCode39(const EdgeRows &rows, char *text, int size, int32_t xPelsPerMeter)
{
    TextOut out(text, size);
    const double x = widthEstimate(rows, 9, 1.0 / 8.0);
    if (x < 0 || xPelsPerMeter <= 0)
        return 1;
    const double widest = x * 1000.0 / xPelsPerMeter < 0.25 ? 5.3 * x : 3 * x;
    for (int r = 0; r < rows.rows; ++r) {
        const int f = rows.counts[r];
        if (f < 10)
            continue;
        const int32_t *e = rows.row(r);
        if (!(element(e, 1) > x && element(e, 4) > x && element(e, 6) > x))
            continue;
        out.reset();
        bool found = false;
        for (int start = 0; start + 9 < f; start += 10) {
            const double w = e[start + 9] - e[start];
            uint16_t wide = 0;
            bool ok = true;
            for (int i = 0; i < 9 && ok; ++i) {
                const int el = element(e, start + i);
                const bool isWide = !(w / 8 > el);
                ok = el >= 1 && !(isWide && el > widest);
                wide = uint16_t(wide << 1 | (isWide ? 1 : 0));
            }
            if (!ok)
                break;
            char c = 0;
            for (const Code39Char &k : CODE39)
                if (k.wide == wide)
                    c = k.c;
            if (!c)
                break;
            if (start == 0) {
                if (c != '*')
                    break;
                continue;
            }
            if (c == '*') {
                found = start >= 2 * f / 3;
                break;
            }
            out.put(c);
        }
        if (found)
            return 0;
    }
    out.reset();
    return 1;
}

int decodeEan13(const EdgeRows &rows, char *text, int size)
{
    TextOut out(text, size);
    const double u = widthEstimate(rows, 3, 0.33);
    if (u <= 0)
        return 1;
    // Carried digits and parities of the 12 positions (and the dropped 13th),
    // only between rows of the same edge count.
    struct Carry {
        int digit[13];
        bool g[13];
    };
    std::map<int, Carry> carried;
    for (int r = 0; r < rows.rows; ++r) {
        const int f = rows.counts[r];
        const int elements = f - 1;
        if (elements < 3)
            continue;
        const int32_t *e = rows.row(r);
        auto mod = [&](int i) { return modules(element(e, i), u); };
        if (mod(0) != 1 || mod(1) != 1 || mod(2) != 1)
            continue;
        auto it = carried.find(f);
        if (it == carried.end()) {
            Carry c{};
            std::fill(std::begin(c.digit), std::end(c.digit), -1);
            it = carried.emplace(f, c).first;
        }
        Carry &carry = it->second;
        int p = 3;
        auto readChar = [&](int position, bool left) {
            if (elements - p < 4)
                return false;
            int m[4];
            for (int i = 0; i < 4; ++i)
                m[i] = mod(p + i);
            bool g = false;
            const int d = eanDigit(m, left, g);
            p += 4;
            if (d >= 0) {
                carry.digit[position] = d;
                carry.g[position] = g;
            }
            return carry.digit[position] >= 0;
        };
        bool ok = true;
        for (int i = 0; i < 6 && ok; ++i)
            ok = readChar(i, true);
        if (!ok || elements - p < 5)
            continue;
        for (int i = 0; i < 5 && ok; ++i)
            ok = mod(p + i) == 1;
        p += 5;
        for (int i = 6; i < 12 && ok; ++i)
            ok = readChar(i, false);
        if (!ok)
            continue;
        const int afterRight = p;
        bool ended = false;
        if (elements - p >= 7 && mod(p + 4) == 1 && mod(p + 5) == 1 && mod(p + 6) == 1) {
            int q = p;
            ended = readChar(12, false);
            if (!ended)
                p = q;
        }
        if (!ended) {
            p = afterRight;
            ended = elements - p >= 3 && mod(p) == 1 && mod(p + 1) == 1 && mod(p + 2) == 1;
        }
        if (!ended)
            continue;
        int first = -1;
        for (int d = 0; d < 10 && first < 0; ++d) {
            bool same = true;
            for (int i = 0; i < 6 && same; ++i)
                same = (EAN_PARITY[d][i] == 'G') == carry.g[i];
            if (same)
                first = d;
        }
        if (first < 0)
            continue;
        int digits[13];
        digits[0] = first;
        for (int i = 0; i < 12; ++i)
            digits[i + 1] = carry.digit[i];
        int sum = 0;
        for (int i = 0; i < 12; ++i)
            sum += (i % 2 ? 3 : 1) * digits[i];
        if ((10 - sum % 10) % 10 != digits[12])
            continue;
        out.reset();
        for (int d : digits)
            out.put(char('0' + d));
        return 0;
    }
    out.reset();
    return 1;
}

}  // namespace stripex

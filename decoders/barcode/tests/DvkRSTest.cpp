// Reed-Solomon correction: field set-up, pinned blocks of real symbols,
// seeded words in three fields, refused input and the trace files.
#include "DvkRS.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---- an encoder of its own, without tables, to make test words ------------

struct TestField {
    // The field has size elements and alpha is the element written as base. The code roots are
    // alpha^fcr, alpha^(fcr+1) and so on. A poly of 0 or less selects arithmetic modulo size;
    // otherwise size must be a power of two, because elements are then added as bit patterns.
    int base, size, poly, fcr;
    bool prime() const { return poly <= 0; }
    int add(int a, int b) const { return prime() ? (a + b) % size : a ^ b; }
    // The remainder keeps the negative of 0 at 0 rather than at size. In a binary field each
    // element is its own negative.
    int neg(int a) const { return prime() ? (size - a) % size : a; }
    int mul(int a, int b) const
    {
        // Widened before multiplying, so that the product cannot overflow an int.
        if (prime())
            return int((long long)a * b % size);
        // In GF(256) with polynomial 285, 128 * 2 goes like this: the low bit of 2 is clear, a
        // doubles to 256, bit 256 is set and a becomes 256 ^ 285 = 29, which the next round adds
        // to r.
        int r = 0;  // carry-less product reduced by the polynomial
        while (b) {
            if (b & 1)
                r ^= a;
            b >>= 1;
            a <<= 1;
            // Reducing after each doubling keeps a below size, so a single XOR is enough every
            // time.
            if (a & size)
                a ^= poly;
        }
        return r;
    }
    // Plain repeated multiplication: slow, but it needs no logarithm table and so shares nothing
    // with the tables of the library under test.
    int alphaPow(int e) const
    {
        int r = 1;
        for (int i = 0; i < e; ++i)
            r = mul(r, base);
        return r;
    }
    // symbols[0 .. k-1] check, symbols[k ..] data; g(x) = prod (x - alpha^(fcr+i)).
    std::vector<int> encode(const std::vector<int> &data, int k) const
    {
        // Coefficients of the generator, lowest degree first, starting from the constant 1.
        std::vector<int> g{1};
        for (int i = 0; i < k; ++i) {
            std::vector<int> next(g.size() + 1, 0);
            // The negated root is the constant term of the factor (x - root). In GF(929) with fcr
            // 1 and k = 2, (x - 3)(x - 9) = x^2 - 12x + 27, so g ends as {27, 917, 1}.
            const int root = neg(alphaPow(fcr + i));
            for (size_t j = 0; j < g.size(); ++j) {
                next[j] = add(next[j], mul(g[j], root));
                next[j + 1] = add(next[j + 1], g[j]);
            }
            g = next;
        }
        // The k leading zeros multiply the data polynomial by x^k and leave room for the check
        // symbols.
        std::vector<int> word(k, 0);
        word.insert(word.end(), data.begin(), data.end());
        std::vector<int> rem = word;
        // Long division from the highest degree down. The leading coefficient of g is 1, so
        // subtracting c * g clears rem[deg] without a field division; a zero c has nothing to
        // subtract.
        for (int deg = int(rem.size()) - 1; deg >= k; --deg) {
            const int c = rem[deg];
            for (int i = 0; i <= k && c; ++i)
                rem[deg - k + i] = add(rem[deg - k + i], neg(mul(c, g[i])));
        }
        // Taking the remainder away from data * x^k leaves a multiple of g, which is therefore
        // zero at each of the k roots.
        for (int i = 0; i < k; ++i)
            word[i] = neg(rem[i]);
        return word;
    }
    // Evaluates the word at each of the k roots by Horner's rule, with w[j] as the coefficient of
    // x^j. A single value other than zero means it is no codeword.
    bool isCodeword(const std::vector<int> &w, int k) const
    {
        for (int i = 0; i < k; ++i) {
            const int x = alphaPow(fcr + i);
            int s = 0;
            for (int j = int(w.size()) - 1; j >= 0; --j)
                s = add(mul(s, x), w[j]);
            if (s)
                return false;
        }
        return true;
    }
};

const TestField kQrField{2, 256, 285, 0};
const TestField kDmField{2, 256, 301, 1};
// The polynomial 0 makes this the integers modulo 929, where add, neg and mul take their prime
// branch.
const TestField kPdfField{3, 929, 0, 1};

// Owns one library environment for the length of a scope. The constructor uses EXPECT because the
// ASSERT macros return a value-like statement that a constructor does not accept, so a failed
// creation is reported but the test goes on.
struct Env {
    RsEnv *env = nullptr;
    explicit Env(const TestField &f) { EXPECT_EQ(0, DVKRS_CreateEnviroment(f.base, f.size, f.poly, f.fcr, &env)); }
    ~Env() { DVKRS_ReleaseEnv(&env); }
};

// Transmitted order -> the library's order (last transmitted symbol first).
std::vector<int> reversed(std::vector<int> v) { return {v.rbegin(), v.rend()}; }

// Number of positions that differ; b must be at least as long as a.
int distance(const std::vector<int> &a, const std::vector<int> &b)
{
    int d = 0;
    for (size_t i = 0; i < a.size(); ++i)
        d += a[i] != b[i];
    return d;
}

// ---- version and creation -----------------------------------------------

TEST(DvkRSVersion, CutsAndAnswersByLength)
{
    // The text has 14 characters and a terminator. A length of 15 therefore holds all of it and
    // still answers 1; 0 starts at 16. A length of 5 leaves room for four characters and the
    // terminator.
    struct Case {
        unsigned length;
        int answer;
        const char *text;
    } cases[] = {{16, 0, "DvkRS v1.2.0.0"}, {15, 1, "DvkRS v1.2.0.0"}, {5, 1, "DvkR"}, {1, 1, ""}, {260, 0, "DvkRS v1.2.0.0"}};
    for (const auto &c : cases) {
        char buf[300];
        // Filled with a letter beforehand, so a terminator found in the buffer must have been
        // written by the call.
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(c.answer, DVKRS_GetVersion(buf, c.length)) << c.length;
        EXPECT_STREQ(c.text, buf) << c.length;
    }
    char untouched[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(1, DVKRS_GetVersion(untouched, 0));  // would write before the buffer
    EXPECT_EQ('a', untouched[0]);
    EXPECT_EQ(1, DVKRS_GetVersion(nullptr, 20));
}

TEST(DvkRSCreate, RefusesWhatIsNoField)
{
    // Some rows break two rules and so pin which answer wins: size 4096 with poly 0 is too large
    // and also no prime, and the answer is -4, not -2.
    struct Case {
        int base, size, poly, fcr, answer;
    } cases[] = {
        {2, 256, 285, 0, 0},     // QR Code
        {2, 256, 301, 1, 0},     // Data Matrix
        {3, 929, 0, 1, 0},       // prime field, 3 generates it
        {2, 16, 19, 0, 0},       // x^4+x+1
        {3, 9, 14, 1, 0},        // GF(3^2), x^2+x+2 (digits 2,1,1)
        {2, 2048, 285, 0, -4},   // too large
        {2, 4096, 0, 0, -4},
        {2, 256, 285, 2, -2},    // firstRoot
        {2, 256, 285, -1, -2},
        {1, 256, 285, 0, -2},    // base
        {2, 1, 285, 0, -2},      // size
        {2, 256, 0x11B, 0, -2},  // irreducible but x is not primitive
        {2, 256, 0x100, 0, -2},  // x^8: reducible
        {2, 200, 285, 0, -2},    // 200 is not 2^8
        {2, 512, 285, 0, -2},    // degree 8 but 2^9 asked
        {4, 16, 19, 0, -2},      // 4 is no prime
        {2, 7, 0, 0, -2},        // 2 has order 3 mod 7
        {3, 7, 0, 0, 0},         // 3 generates GF(7)
        {5, 12, 0, 0, -2},       // 12 is no prime
    };
    for (const auto &c : cases) {
        RsEnv *env = nullptr;
        EXPECT_EQ(c.answer, DVKRS_CreateEnviroment(c.base, c.size, c.poly, c.fcr, &env))
            << c.base << " " << c.size << " " << c.poly << " " << c.fcr;
        // An environment is handed out on success only. Releasing must also accept the null left
        // by a refusal, and must leave the pointer null in both cases.
        EXPECT_EQ(c.answer == 0, env != nullptr);
        EXPECT_EQ(0, DVKRS_ReleaseEnv(&env));
        EXPECT_EQ(nullptr, env);
    }
    EXPECT_EQ(-2, DVKRS_CreateEnviroment(2, 256, 285, 0, nullptr));
    EXPECT_EQ(0, DVKRS_ReleaseEnv(nullptr));
}

// ---- pinned blocks -------------------------------------------------------

// QR version 1-M "01234567" read out of qrencode's symbol (mask 2): 16 data
// and 10 check codewords, in transmitted order.
const std::vector<int> kQr1M = {16, 32, 12, 86, 97, 128, 236, 17, 236, 17, 236, 17, 236,
                                17, 236, 17, 165, 36, 212, 193, 237, 54, 199, 135, 44, 85};
// Data Matrix 10 x 10 "123456", dmtxwrite's codeword listing: 3 data, 5 check.
const std::vector<int> kDm10 = {142, 164, 186, 114, 25, 5, 88, 102};
// A GF(929) word with generator 3 and roots 3^1 .. 3^4: 5 data, 4 check.
const std::vector<int> kPdf = {5, 453, 178, 121, 239, 452, 327, 657, 619};

TEST(DvkRSCorrect, PinnedBlocksOfRealSymbols)
{
    // Each new value differs from the symbol it replaces, otherwise the expected number of
    // corrections would be too high. The counts reach the limit of nCheck / 2: five for 10 check
    // symbols, two for 5 and for 4.
    struct Case {
        const char *what;
        const TestField &field;
        const std::vector<int> &block;
        int nCheck;
        std::vector<std::pair<int, int>> errors;  // library position, new value
    } cases[] = {
        {"QR 1-M clean", kQrField, kQr1M, 10, {}},
        {"QR 1-M 5 errors", kQrField, kQr1M, 10, {{0, 0}, {7, 255}, {12, 1}, {19, 77}, {25, 3}}},
        {"QR 1-M 5 errors together", kQrField, kQr1M, 10, {{10, 0}, {11, 0}, {12, 0}, {13, 0}, {14, 0}}},
        {"DM 10x10 clean", kDmField, kDm10, 5, {}},
        {"DM 10x10 2 errors", kDmField, kDm10, 5, {{0, 1}, {7, 0}}},
        {"GF(929) clean", kPdfField, kPdf, 4, {}},
        {"GF(929) 2 errors", kPdfField, kPdf, 4, {{1, 928}, {6, 0}}},
    };
    for (const auto &c : cases) {
        Env env(c.field);
        // Turning the block round puts the check symbols first: for QR 1-M position 0 is 85,
        // positions 0 to 9 are check and data starts at position 10.
        std::vector<int> want = reversed(c.block);
        std::vector<int> word = want;
        for (auto [pos, value] : c.errors)
            word[pos] = value;
        // No case expects 99, so the call has to write the count, also for a clean block.
        int corrected = 99;
        EXPECT_EQ(0, DVKRS_CorrectErrors(env.env, word.data(), int(word.size()), c.nCheck, nullptr, &corrected))
            << c.what;
        EXPECT_EQ(int(c.errors.size()), corrected) << c.what;
        EXPECT_EQ(want, word) << c.what;
    }
}

// ---- seeded words --------------------------------------------------------

struct FieldCase {
    // The length counts data and check symbols together. The field is held by reference, so it
    // must outlive the case; the constants above do.
    const char *what;
    const TestField &field;
    int length, nCheck;
};
// Covers an odd number of check symbols (8/5), the longest word of a 256-element field (255) and a
// prime field.
const FieldCase kSeededCases[] = {
    {"QR 26/10", kQrField, 26, 10},  {"QR 255/30", kQrField, 255, 30}, {"DM 8/5", kDmField, 8, 5},
    {"DM 62/28", kDmField, 62, 28},  {"GF(929) 40/16", kPdfField, 40, 16}, {"GF(929) 9/4", kPdfField, 9, 4},
};

// Changes exactly count symbols; count must not exceed the length of the word.
std::vector<int> seededErrors(std::mt19937 &rng, const TestField &f, std::vector<int> word, int count)
{
    std::vector<int> positions(word.size());
    for (size_t i = 0; i < positions.size(); ++i)
        positions[i] = int(i);
    // Taking the first entries of a shuffled list gives distinct positions, so no error lands on
    // another and cancels it.
    std::shuffle(positions.begin(), positions.end(), rng);
    for (int e = 0; e < count; ++e) {
        // The delta lies in 1 .. size - 1. Adding it always changes the symbol and keeps it inside
        // the field.
        const int delta = 1 + int(rng() % unsigned(f.size - 1));
        word[positions[e]] = f.add(word[positions[e]], delta);
    }
    return word;
}

TEST(DvkRSCorrect, SeededWordsUpToCapacityComeBackWhole)
{
    std::mt19937 rng(19);
    for (const auto &c : kSeededCases) {
        Env env(c.field);
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<int> data(c.length - c.nCheck);
            for (auto &d : data)
                d = int(rng() % unsigned(c.field.size));
            const std::vector<int> good = c.field.encode(data, c.nCheck);
            // Checks the test's own encoder first, so that a bad word is not blamed on the
            // library.
            ASSERT_TRUE(c.field.isCodeword(good, c.nCheck));
            // From no error up to the limit, rounded down: 5 check symbols go from 0 to 2 errors.
            for (int e = 0; e <= c.nCheck / 2; ++e) {
                std::vector<int> word = seededErrors(rng, c.field, good, e);
                int corrected = -5;
                EXPECT_EQ(0, DVKRS_CorrectErrors(env.env, word.data(), c.length, c.nCheck, nullptr, &corrected))
                    << c.what << " errors " << e;
                EXPECT_EQ(e, corrected) << c.what;
                EXPECT_EQ(good, word) << c.what;
            }
        }
    }
}

// Past capacity the answer is -1 with the word as it came; the only success
// allowed is a true codeword within nCheck/2 of the received word (another
// codeword lying nearer than the sent one).
TEST(DvkRSCorrect, SeededWordsBeyondCapacityAreNeverFalseSuccesses)
{
    std::mt19937 rng(23);
    for (const auto &c : kSeededCases) {
        Env env(c.field);
        int refused = 0, trials = 0;
        for (int trial = 0; trial < 30; ++trial) {
            std::vector<int> data(c.length - c.nCheck);
            for (auto &d : data)
                d = int(rng() % unsigned(c.field.size));
            const std::vector<int> good = c.field.encode(data, c.nCheck);
            // Takes the three error counts just past the limit, for 8/5 these are 3, 4 and 5, and
            // never more errors than there are symbols.
            for (int e = c.nCheck / 2 + 1; e <= std::min(c.length, c.nCheck / 2 + 3); ++e, ++trials) {
                const std::vector<int> received = seededErrors(rng, c.field, good, e);
                std::vector<int> word = received;
                int corrected = 0;
                const int rc = DVKRS_CorrectErrors(env.env, word.data(), c.length, c.nCheck, nullptr, &corrected);
                if (rc != 0) {
                    ++refused;
                    EXPECT_EQ(-1, rc);
                    EXPECT_EQ(-1, corrected);
                    EXPECT_EQ(received, word) << c.what << " errors " << e;
                } else {
                    EXPECT_TRUE(c.field.isCodeword(word, c.nCheck)) << c.what << " errors " << e;
                    // The reported count must equal the number of symbols the call really changed.
                    EXPECT_EQ(corrected, distance(word, received)) << c.what;
                    EXPECT_LE(corrected, c.nCheck / 2) << c.what;
                }
            }
        }
        // Each case makes 30 * 3 = 90 tries, and 90 * 3 / 4 is 67, so at least 68 must be refused.
        // Without this bound, a run with hardly any refusals could pass.
        EXPECT_GT(refused, trials * 3 / 4) << c.what;
    }
}

// Three check symbols correct one error; the locator of a word with two
// always has its one root in the field, and the first syndrome always
// clears after the value step.  Only the third syndrome tells.
TEST(DvkRSCorrect, TwoErrorsWithThreeCheckSymbolsAreRefused)
{
    Env env(kQrField);
    std::mt19937 rng(5);
    int refused = 0;
    for (int trial = 0; trial < 50; ++trial) {
        // 252 data and 3 check symbols fill the whole length of 255.
        std::vector<int> data(252);
        for (auto &d : data)
            d = int(rng() % 256u);
        const std::vector<int> good = kQrField.encode(data, 3);
        const std::vector<int> received = seededErrors(rng, kQrField, good, 2);
        std::vector<int> word = received;
        int corrected = 0;
        if (DVKRS_CorrectErrors(env.env, word.data(), 255, 3, nullptr, &corrected) != 0) {
            ++refused;
            EXPECT_EQ(received, word);
        } else {
            EXPECT_TRUE(kQrField.isCodeword(word, 3));
        }
    }
    EXPECT_GE(refused, 45);
}

TEST(DvkRSCorrect, RefusedInputLeavesTheWordAlone)
{
    Env env(kQrField);
    const std::vector<int> good = reversed(kQr1M);
    // A row with a changed symbol and too few check symbols shows that an error which cannot be
    // mended is refused, not passed over: with nCheck 1 the limit 1 / 2 is 0.
    struct Case {
        const char *what;
        int length, nCheck;
        int pos, value;  // one symbol changed first (-1: none)
    } cases[] = {
        {"length 256", 256, 10, -1, 0},   {"nCheck = length", 26, 26, -1, 0}, {"nCheck above length", 26, 30, -1, 0},
        {"nCheck 0", 26, 0, 3, 1},       {"nCheck negative", 26, -4, 3, 1},  {"length 0", 0, 0, -1, 0},
        {"symbol 256", 26, 10, 4, 256},  {"symbol -1", 26, 10, 25, -1},      {"symbol huge", 26, 10, 0, 1 << 30},
        {"nCheck 1 dirty", 26, 1, 3, 1},
    };
    for (const auto &c : cases) {
        // Longer than any length in the table, so the row of 256 stays inside the buffer. The
        // filler 7 is a valid symbol, which leaves the length as the only thing wrong there.
        std::vector<int> word(300, 7);
        std::copy(good.begin(), good.end(), word.begin());
        if (c.pos >= 0)
            word[c.pos] = c.value;
        // All 300 entries are compared afterwards, so a write past the stated length would show as
        // well.
        const std::vector<int> before = word;
        int corrected = 0;
        EXPECT_EQ(-1, DVKRS_CorrectErrors(env.env, word.data(), c.length, c.nCheck, nullptr, &corrected)) << c.what;
        EXPECT_EQ(-1, corrected) << c.what;
        EXPECT_EQ(before, word) << c.what;
    }
    std::vector<int> word = good;
    int corrected = 0;
    EXPECT_EQ(-1, DVKRS_CorrectErrors(nullptr, word.data(), 26, 10, nullptr, &corrected));
    EXPECT_EQ(-1, DVKRS_CorrectErrors(env.env, nullptr, 26, 10, nullptr, &corrected));
    EXPECT_EQ(0, DVKRS_CorrectErrors(env.env, word.data(), 26, 10, nullptr, nullptr));  // clean, nowhere to say so
}

// ---- trace files -------------------------------------------------------

// A copy of the library in a folder of its own, with the marker beside it.
struct TracedCopy {
    // The function pointers take their types from the header's declarations, so a changed
    // signature reaches the calls through them at compile time.
    fs::path dir;
    void *handle = nullptr;
    decltype(&DVKRS_CreateEnviroment) create = nullptr;
    decltype(&DVKRS_ReleaseEnv) release = nullptr;
    decltype(&DVKRS_CorrectErrors) correct = nullptr;

    TracedCopy()
    {
        // A writable array, because mkdtemp puts the final name into it.
        char tmpl[] = "/tmp/dvkrs-trace-XXXXXX";
        dir = mkdtemp(tmpl);
        Dl_info info{};
        // Asks the loader which file holds DVKRS_GetVersion, so the copy is made from the very
        // library this test runs against.
        dladdr(reinterpret_cast<void *>(&DVKRS_GetVersion), &info);
        fs::copy_file(info.dli_fname, dir / "libDvkRS.so");
        // Made before the library is loaded, so the folder is there whenever the library first
        // looks for it.
        fs::create_directory(dir / "trace_DvkRS");
        // The copy is a separate file to the loader, so it comes up with static data of its own
        // and its trace numbers start at 0. RTLD_LOCAL keeps its symbols from being used to
        // resolve those of libraries loaded later.
        handle = dlopen((dir / "libDvkRS.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        // The pointers stay null here; the test checks the handle before it uses them.
        if (!handle)
            return;
        create = reinterpret_cast<decltype(create)>(dlsym(handle, "DVKRS_CreateEnviroment"));
        release = reinterpret_cast<decltype(release)>(dlsym(handle, "DVKRS_ReleaseEnv"));
        correct = reinterpret_cast<decltype(correct)>(dlsym(handle, "DVKRS_CorrectErrors"));
    }
    // Unloads the library before its folder is deleted. Environments made through it must be
    // released earlier, while its code is still mapped.
    ~TracedCopy()
    {
        if (handle)
            dlclose(handle);
        fs::remove_all(dir);
    }
};

// A file that cannot be opened gives an empty string, so a missing trace shows up as a failed
// comparison.
std::string slurp(const fs::path &p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DvkRSTrace, DumpsGoToTheNamedFolderInCallOrder)
{
    TracedCopy lib;
    ASSERT_NE(nullptr, lib.handle) << dlerror();
    ASSERT_TRUE(lib.create && lib.release && lib.correct);
    RsEnv *env = nullptr;
    ASSERT_EQ(0, lib.create(2, 16, 19, 0, &env));
    // GF(16), x^4+x+1: alpha^4 = 3.
    const std::string field = slurp(lib.dir / "trace_DvkRS" / "galois_b2_n16_p19.txt");
    // The tables are indexed by element, or by exponent in the second one. Zero has neither
    // logarithm nor inverse and is shown as -01. The inverse of 2 is 009, since 2 * 9 = 18 and 18
    // ^ 19 = 1.
    EXPECT_EQ("\n\nLogarithmic table\n-01 000 001 004 002 008 005 010 003 014 009 007 006 013 011 012 "
              "\n\n\nExponential table\n001 002 004 008 003 006 012 011 005 010 007 014 015 013 009 001 "
              "\n\n\nInverse table\n-01 001 009 014 013 011 007 006 015 002 012 005 010 004 003 008 \n",
              field);

    // A clean word: symbols and syndromes, nothing after them.
    std::vector<int> clean = {0, 0, 0, 0, 0};
    int corrected = -1;
    EXPECT_EQ(0, lib.correct(env, clean.data(), 5, 2, "first", &corrected));
    EXPECT_EQ("\n\nSymbols\n000 000 000 000 000 \n\n\nSyndromes\n000 000 \n",
              slurp(lib.dir / "trace_DvkRS" / "first" / "rs_0000.txt"));
    // One error at position 2 of value 1: found and mended; the NULL name
    // keeps the folder of the call before.
    std::vector<int> dirty = {0, 0, 1, 0, 0};
    // The roots are alpha^0 and alpha^1, so the syndromes are 1 and alpha^2 = 4. Their quotient is
    // alpha^2, which gives the position 2 listed under Roots. The call mends dirty in place, so
    // the later calls see a clean word.
    EXPECT_EQ(0, lib.correct(env, dirty.data(), 5, 2, nullptr, &corrected));
    EXPECT_EQ(1, corrected);
    const std::string second = slurp(lib.dir / "trace_DvkRS" / "first" / "rs_0001.txt");
    EXPECT_NE(std::string::npos, second.find("\nFind not-singular matrix\n"));
    EXPECT_NE(std::string::npos, second.find("\n\nRoots\n002 \n"));
    EXPECT_NE(std::string::npos, second.find("\n\nCorrected symbols\n000 000 000 000 000 \n"));
    EXPECT_EQ("\nSUCCESS\n", second.substr(second.size() - 9));
    // Names that would leave the trace folder give no trace at all.
    EXPECT_EQ(0, lib.correct(env, dirty.data(), 5, 2, "../escape", &corrected));
    EXPECT_EQ(0, lib.correct(env, dirty.data(), 5, 2, "a/b", &corrected));
    EXPECT_FALSE(fs::exists(lib.dir / "escape"));
    // The two refused names used up numbers 2 and 3 without writing a file.
    EXPECT_FALSE(fs::exists(lib.dir / "trace_DvkRS" / "first" / "rs_0002.txt"));
    EXPECT_FALSE(fs::exists(lib.dir / "trace_DvkRS" / "first" / "rs_0003.txt"));
    // Refused arguments still count.
    EXPECT_EQ(-1, lib.correct(env, dirty.data(), 5, 5, nullptr, &corrected));
    EXPECT_EQ(0, lib.correct(env, dirty.data(), 5, 2, nullptr, &corrected));
    EXPECT_TRUE(fs::exists(lib.dir / "trace_DvkRS" / "first" / "rs_0005.txt"));
    // Has to come before lib goes out of scope and unloads the code of release.
    lib.release(&env);
}

// Callers on several threads share one environment: the module lock keeps
// each correction whole (ThreadSanitizer runs this too).
TEST(DvkRSThreads, OneEnvironmentFromFourThreads)
{
    Env env(kQrField);
    const std::vector<int> good = reversed(kQr1M);
    std::vector<std::thread> threads;
    // One counter for each thread, so the threads never write to the same element.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // The index t is captured by value, since the loop goes on changing it. Each thread
            // has its own generator and words; only the environment and the constant good word are
            // shared.
            std::mt19937 rng{unsigned(t)};
            for (int i = 0; i < 200; ++i) {
                // One to five errors, all within the limit of 10 check symbols, so each call must
                // succeed.
                std::vector<int> word = seededErrors(rng, kQrField, good, 1 + i % 5);
                int corrected = 0;
                char v[32];
                DVKRS_GetVersion(v, sizeof v);
                if (DVKRS_CorrectErrors(env.env, word.data(), 26, 10, nullptr, &corrected) != 0 || word != good)
                    ++failures[size_t(t)];
            }
        });
    // Joining first makes the counters complete and safe to read.
    for (auto &th : threads)
        th.join();
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), failures);
}

}  // namespace

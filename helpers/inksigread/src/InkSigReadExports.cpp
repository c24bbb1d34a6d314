// The C entries: unpack the unit's signal buffers, decode, and write the
// text the way the drivers expect it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>
#include <mutex>
#include <new>
#include <string>

#include "InkSigCore.h"
#include "InkSigRead.h"
#include "MicrSynth.h"
#include "QxWin.h"

namespace inksig {
namespace {

// No caller hands a signal longer than this (the QX31's longest stream
// gives 34 216 bytes, the QX170's buffer holds 65 536).
constexpr size_t kMaxSignal = 1u << 20;
constexpr size_t kQx170E13BBuffer = 65536;
constexpr size_t kQx170Cmc7Buffer = 4096;
constexpr size_t kQx170HeaderBlock = 512;

struct Samples {
    const uint8_t *data = nullptr;
    size_t count = 0;
};

// 8-bit samples up to the first 0 (the QX31 driver drops zero samples and
// zero-fills the rest of its buffer).
Samples ZeroTerminated(const uint8_t *p, size_t limit) {
    Samples s{p, 0};
    if (!p) return s;
    while (s.count < limit && p[s.count] != 0) ++s.count;
    return s;
}

// The QX170 E13B buffer: a header of n bytes ended by a carriage return,
// the count of samples in the two bytes after it, the samples from 6n + 3.
Samples Qx170E13B(const uint8_t *p) {
    Samples s{p, 0};
    if (!p) return s;
    size_t n = 0;
    while (n < kQx170HeaderBlock - 2 && p[n] != 0x0D) ++n;
    if (n >= kQx170HeaderBlock - 2) return s;
    size_t count = static_cast<size_t>(p[n + 1]) | (static_cast<size_t>(p[n + 2]) << 8);
    size_t from = 6 * n + 3;
    if (from >= kQx170E13BBuffer) return s;
    s.data = p + from;
    s.count = std::min(count, kQx170E13BBuffer - from);
    return s;
}

Samples E13BSamples(int32_t unit, const uint8_t *p) {
    return unit == MICR_UNIT_QX170 ? Qx170E13B(p) : ZeroTerminated(p, kMaxSignal);
}

Samples Cmc7Samples(int32_t unit, const uint8_t *p) {
    return ZeroTerminated(p, unit == MICR_UNIT_QX170 ? kQx170Cmc7Buffer : kMaxSignal);
}

// ---- last signal, for the dump ---------------------------------------------
std::mutex g_lastMutex;
std::string g_lastE13B;
bool g_haveLast = false;

void KeepLast(Samples s) {
    std::lock_guard<std::mutex> lock(g_lastMutex);
    g_lastE13B.assign(reinterpret_cast<const char *>(s.data), s.count);
    g_haveLast = true;
}

// ---- the recogniser, for kinds 4 and 5 --------------------------------------
#pragma pack(push, 1)
struct ReadTextOptions {
    char font;
    char readType;
    char space;
    uint8_t localSearch;
    uint8_t showErrors;
    uint8_t multiRegions;
    uint8_t unifyText;
    uint8_t checkFont;
    int32_t minRecoPerc;
    int32_t marginLT, marginRT, marginUP, marginDN;
};
#pragma pack(pop)
static_assert(sizeof(ReadTextOptions) == 28, "the recogniser's option record is 28 bytes");

using ReadTextFn = int32_t (*)(const void *dib, int32_t x, int32_t y, int32_t columns, int32_t rows, int32_t origin,
                               const ReadTextOptions *options, int32_t maxTextLen, char *text, void *textInfo);

// Bound once per process: the recogniser is optional beside this library.
ReadTextFn Recogniser() {
    static ReadTextFn fn = [] {
        HMODULE lib = LoadLibraryA("DvkDecod.dll");
        return lib ? reinterpret_cast<ReadTextFn>(GetProcAddress(lib, "DECODE_ReadText")) : nullptr;
    }();
    return fn;
}

// The codeline band of the front image read optically; empty when there is
// no recogniser or it read nothing.
std::string ReadImage(const void *dib, bool cmc7, Blanks blanks) {
    ReadTextFn fn = dib ? Recogniser() : nullptr;
    if (!fn) return {};
    const auto *h = static_cast<const BITMAPINFOHEADER *>(dib);
    if (h->biSize < sizeof(BITMAPINFOHEADER) || h->biWidth <= 0 || h->biHeight == 0) return {};
    int32_t height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    double dpi = h->biXPelsPerMeter > 0 ? std::round(h->biXPelsPerMeter * 0.0254) : 200.0;
    // The codeline lies in the clear band at the bottom of the cheque.
    int32_t band = std::min<int32_t>(height, static_cast<int32_t>(std::lround(0.625 * dpi)));
    ReadTextOptions o{};
    o.font = cmc7 ? 'H' : 'E';  // the recogniser's CMC7 font is 'H' ('C' is OCR-B)
    o.readType = 'N';
    o.space = blanks == Blanks::None ? 'C' : blanks == Blanks::All ? 'S' : 's';
    o.localSearch = 1;
    o.showErrors = 1;
    char text[256] = {};
    int32_t rc = fn(dib, 0, 0, h->biWidth, band, 0, &o, sizeof text, text, nullptr);
    if (rc < 0) return {};
    text[sizeof text - 1] = 0;
    return std::string(text + 1);  // byte 0 names the font
}

// Fills the signal's rejects from the optical reading.  The two readings
// are lined up character by character, where one may have lost or added
// a character; a '!' on either side matches anything.  When they agree
// but for at most one character (besides the characters one of them lost
// or added), each reject of the signal takes the optical character beside
// it and a character read differently by both becomes a reject.  Where the
// lost or added character could stand in more than one place, only the
// cells paired alike with it placed early and late are filled.  Readings
// that do not line up so leave the signal's reading as it is.  A signal
// that read no character at all gives only a count of places: the optical
// reading stands.
void Combine(Reading &r, const std::string &optical, qxmicr::MicrFont font) {
    std::string_view valid = qxmicr::ValidCharacters(font);
    size_t confident = 0;
    for (const Cell &cell : r.cells) confident += cell.c != '!';
    if (confident == 0) {
        std::vector<Cell> cells;
        int blanks = 0;
        for (char c : optical) {
            if (c == ' ') {
                ++blanks;
                continue;
            }
            cells.push_back({valid.find(c) == std::string_view::npos ? '!' : c, cells.empty() ? 0 : blanks});
            blanks = 0;
        }
        if (cells.empty()) return;
        r.cells = std::move(cells);
        r.read = r.rejects = 0;
        for (const Cell &cell : r.cells) cell.c == '!' ? ++r.rejects : ++r.read;
        return;
    }
    std::string chars;
    for (char c : optical)
        if (c != ' ') chars += c;
    const size_t n = r.cells.size(), m = chars.size();
    const size_t lengthGap = n > m ? n - m : m - n;
    if (m == 0 || lengthGap > 1) return;
    // Where one reading lost a character, a signal that read less than
    // half of its own gives too few places to line the other up with.
    if (lengthGap != 0 && confident * 2 < n) return;
    for (char &c : chars)
        if (valid.find(c) == std::string_view::npos) c = '!';
    auto differ = [&](size_t i, size_t j) {
        const char s = r.cells[i].c, o = chars[j];
        return s != '!' && o != '!' && s != o ? 1 : 0;
    };
    // Least number of differing pairs and lost or added characters.
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1, 0));
    for (size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
    for (size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j)
            d[i][j] = std::min({d[i - 1][j - 1] + differ(i - 1, j - 1), d[i - 1][j] + 1, d[i][j - 1] + 1});
    // One differing pair is allowed only between readings of one length:
    // with a character lost as well, the two are too far apart.
    if (static_cast<size_t>(d[n][m]) > (lengthGap == 0 ? 1 : lengthGap)) return;
    // The partner of each signal cell in a least alignment: once with the
    // lost or added character placed as late as it can be, once as early.
    // Where the two differ, the pairing is not certain.
    auto partners = [&](bool late) {
        std::vector<long> partner(n, -1);
        for (size_t i = n, j = m; i > 0 || j > 0;) {
            const bool diag = i > 0 && j > 0 && d[i][j] == d[i - 1][j - 1] + differ(i - 1, j - 1);
            const bool up = i > 0 && d[i][j] == d[i - 1][j] + 1;
            const bool left = j > 0 && d[i][j] == d[i][j - 1] + 1;
            if (diag && (late || (!up && !left))) {
                partner[i - 1] = static_cast<long>(j - 1);
                --i, --j;
            } else if (up) {
                --i;
            } else {
                --j;
            }
        }
        return partner;
    };
    const std::vector<long> late = partners(true), early = partners(false);
    for (size_t i = 0; i < n; ++i) {
        if (late[i] < 0 || late[i] != early[i]) continue;
        const char o = chars[static_cast<size_t>(late[i])];
        Cell &cell = r.cells[i];
        if (cell.c == '!')
            cell.c = o;
        else if (o != '!' && o != cell.c)
            cell.c = '!';
    }
    r.read = r.rejects = 0;
    for (const Cell &cell : r.cells) cell.c == '!' ? ++r.rejects : ++r.read;
}

int32_t Decode(int32_t unit, int32_t blankMode, int32_t kind, const uint8_t *e13b, const uint8_t *cmc7,
               const void *dib, char *codeline, int16_t *length) {
    if (!codeline || !length) return MICR_ERR_ARGUMENT;
    const size_t capacity = static_cast<uint16_t>(*length);
    if (capacity < 1 || capacity > 0x7FFF) return MICR_ERR_ARGUMENT;
    codeline[0] = 0;
    *length = 0;
    if (kind < MICR_KIND_E13B || kind > MICR_KIND_CMC7_OCR) return MICR_ERR_ARGUMENT;
    const Blanks blanks = blankMode == 0 ? Blanks::None : blankMode == 2 ? Blanks::All : Blanks::One;
    const bool wantE13B = kind == MICR_KIND_E13B || kind == MICR_KIND_BOTH || kind == MICR_KIND_E13B_OCR;
    const bool wantCmc7 = kind == MICR_KIND_CMC7 || kind == MICR_KIND_BOTH || kind == MICR_KIND_CMC7_OCR;
    const bool haveE13B = wantE13B && e13b, haveCmc7 = wantCmc7 && cmc7;
    if (!haveE13B && !haveCmc7) return MICR_ERR_NO_SIGNAL;

    Reading best;
    bool bestIsCmc7 = false;
    if (haveE13B) {
        Samples s = E13BSamples(unit, e13b);
        KeepLast(s);
        best = DecodeE13B(Prepare(s.data, s.count));
    }
    if (haveCmc7) {
        Samples s = Cmc7Samples(unit, cmc7);
        Reading r = DecodeCmc7(Prepare(s.data, s.count));
        if (!haveE13B || r.BetterThan(best)) best = std::move(r), bestIsCmc7 = true;
    }
    if (best.cells.empty()) return MICR_ERR_NO_CODELINE;
    if ((kind == MICR_KIND_E13B_OCR || kind == MICR_KIND_CMC7_OCR) && best.rejects > 0)
        Combine(best, ReadImage(dib, bestIsCmc7, blanks), bestIsCmc7 ? qxmicr::MicrFont::CMC7 : qxmicr::MicrFont::E13B);

    std::string text = best.Text(blanks);
    int32_t reply = MICR_OK;
    if (text.size() >= capacity) {
        text.resize(capacity - 1);
        reply = MICR_WARN_TRUNCATED;
    }
    std::memcpy(codeline, text.c_str(), text.size() + 1);
    *length = static_cast<int16_t>(text.size());
    return reply;
}

}  // namespace
}  // namespace inksig

extern "C" INKSIGREAD_API int32_t MICR_Decode(int32_t unit, int32_t blankMode, int32_t kind, const uint8_t *e13b,
                                              const uint8_t *cmc7, const void *frontDib, char *codeline,
                                              int16_t *length) {
    try {
        return inksig::Decode(unit, blankMode, kind, e13b, cmc7, frontDib, codeline, length);
    } catch (...) {
        if (codeline && length && *length > 0) codeline[0] = 0, *length = 0;
        return MICR_ERR_INTERNAL;
    }
}

extern "C" INKSIGREAD_API int32_t MICR_GenerateDump(const char *fileName) {
    try {
        if (!fileName || !*fileName) return -1;
        std::string signal;
        {
            std::lock_guard<std::mutex> lock(inksig::g_lastMutex);
            if (!inksig::g_haveLast) return -2;
            signal = inksig::g_lastE13B;
        }
        FILE *f = std::fopen(fileName, "wb");
        if (!f) return -3;
        bool ok = std::fwrite(signal.data(), 1, signal.size(), f) == signal.size();
        ok = std::fclose(f) == 0 && ok;
        return ok ? 0 : -3;
    } catch (...) {
        return -3;
    }
}

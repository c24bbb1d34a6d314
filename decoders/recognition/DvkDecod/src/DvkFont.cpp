#include "DvkFont.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <dirent.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DvkFontScramble.h"
#include "DvkSha1.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define DVK_UNSCRAMBLE_X86 1
#endif

namespace dvk {
namespace {

// ---- unscrambling --------------------------------------------------------------
// Every byte of a body goes through the table once: tens of megabytes at
// attach.  Four 64-byte permutes cover the 256 entries where the processor
// has them.

void UnscramblePortable(uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = kFontUnscramble[p[i]];
}

#ifdef DVK_UNSCRAMBLE_X86
#define DVK_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi,bmi2")))
// Bit 6 of a byte picks one table of a pair, bit 7 the pair.
DVK_VBMI inline __m512i PlainVbmi(__m512i x, const __m512i t[4]) {
    const __m512i low = _mm512_permutex2var_epi8(t[0], x, t[1]), high = _mm512_permutex2var_epi8(t[2], x, t[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

DVK_VBMI void UnscrambleVbmi(uint8_t *p, size_t n) {
    const uint8_t *u = kFontUnscramble.data();
    const __m512i t[4] = {_mm512_loadu_si512(u), _mm512_loadu_si512(u + 64), _mm512_loadu_si512(u + 128),
                          _mm512_loadu_si512(u + 192)};
    for (; n >= 64; p += 64, n -= 64) _mm512_storeu_si512(p, PlainVbmi(_mm512_loadu_si512(p), t));
    if (n > 0) {
        const __mmask64 rest = _bzhi_u64(~0ull, unsigned(n));
        _mm512_mask_storeu_epi8(p, rest, PlainVbmi(_mm512_maskz_loadu_epi8(rest, p), t));
    }
}

bool HasVbmi() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool avx512 = (b & bit_AVX512F) && (b & bit_AVX512BW) && (c & bit_AVX512VBMI) && (b & bit_BMI2);
    if (!avx512 || !__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return false;
    // The system must save the vector registers: opmask, and the upper
    // halves of all 32 registers, beside SSE and AVX state.
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (lo & 0xE6) == 0xE6;
}
#endif

using UnscrambleFn = void (*)(uint8_t *, size_t);

UnscrambleFn ChooseUnscramble() {
#ifdef DVK_UNSCRAMBLE_X86
    if (HasVbmi()) return UnscrambleVbmi;
#endif
    return UnscramblePortable;
}

// Chosen on first use: the library's attach loads fonts before this
// file's statics are set up.
UnscrambleFn Unscrambler() {
    static const UnscrambleFn chosen = ChooseUnscramble();
    return chosen;
}

// ---- body reader -------------------------------------------------------------
// A stored body arriving a piece at a time (a file, or a file's bytes in
// memory); Rewind starts it again.
class StoredBody {
public:
    virtual ~StoredBody() = default;
    // Up to `n` bytes into `out`; 0 when it ends early or fails.
    virtual size_t Read(uint8_t *out, size_t n) = 0;
    virtual bool Rewind() = 0;
};

// Enough for a few hundred reads of a kit font; small enough to stay
// warm from one file to the next.
constexpr size_t kWindowBytes = 256u << 10;
// Its bytes are read into before they are looked at.
using Window = TableVector<uint8_t>;

// Every read is bounded by the body; a read past its end fails the parse.
// A plain body in memory is read where it lies.  A stored body goes
// through a window that is refilled as the parse goes on, each piece added
// to the digest and unscrambled as it arrives: the file is read once and
// never held whole.
class Reader {
public:
    Reader(const uint8_t *p, size_t n) : p_(p), end_(n) {}
    Reader(StoredBody &source, size_t size, Window &window, Sha1Stream &digest)
        : p_(window.data()), source_(&source), window_(&window), digest_(&digest), pending_(size) {}
    // Bytes of the body not read yet, in the window or still to come.
    size_t Left() const { return end_ - at_ + pending_; }
    bool I32(int32_t &v) {
        if (!Need(4)) return false;
        v = int32_t(uint32_t(p_[at_]) | uint32_t(p_[at_ + 1]) << 8 | uint32_t(p_[at_ + 2]) << 16 |
                    uint32_t(p_[at_ + 3]) << 24);
        at_ += 4;
        return true;
    }
    bool I16(int16_t &v) {
        if (!Need(2)) return false;
        v = int16_t(uint16_t(p_[at_] | p_[at_ + 1] << 8));
        at_ += 2;
        return true;
    }
    bool Byte(uint8_t &v) {
        if (!Need(1)) return false;
        v = p_[at_++];
        return true;
    }
    bool String(std::string &s) {
        for (;;) {
            const void *end = end_ > at_ ? std::memchr(p_ + at_, 0, end_ - at_) : nullptr;
            if (end) {
                const size_t len = size_t(static_cast<const uint8_t *>(end) - (p_ + at_));
                s.assign(reinterpret_cast<const char *>(p_ + at_), len);
                at_ += len + 1;
                return true;
            }
            if (!Need(end_ - at_ + 1)) return false;
        }
    }
    bool Bytes(uint8_t *out, size_t n) {
        if (!Need(n)) return false;
        std::memcpy(out, p_ + at_, n);
        at_ += n;
        return true;
    }
    // `n` bytes, an even number, handed to `use` (pointer, even count) in
    // pieces as the window holds them.
    template <typename Use>
    bool Pairs(size_t n, Use &&use) {
        if (n % 2 != 0 || Left() < n) return false;
        while (n > 0) {
            if (!Need(2)) return false;
            const size_t piece = std::min(n, (end_ - at_) & ~size_t(1));
            use(p_ + at_, piece);
            at_ += piece;
            n -= piece;
        }
        return true;
    }

private:
    // `n` bytes at the read position in the window.
    bool Need(size_t n) {
        if (end_ - at_ >= n) return true;
        if (!source_ || n > Left()) return false;
        Window &w = *window_;
        if (end_ > at_) std::memmove(w.data(), w.data() + at_, end_ - at_);
        end_ -= at_;
        at_ = 0;
        // No bigger than the body; grown by doubling for a long string.
        if (w.size() < n) w.resize(std::max(n, 2 * w.size()));
        if (w.size() < std::min(kWindowBytes, Left())) w.resize(std::min(kWindowBytes, Left()));
        p_ = w.data();
        while (end_ < w.size() && pending_ > 0) {
            const size_t got = source_->Read(w.data() + end_, std::min(w.size() - end_, pending_));
            if (got == 0) {
                // Shorter than it said: nothing more comes.
                pending_ = 0;
                break;
            }
            uint8_t *piece = w.data() + end_;
            digest_->Update(piece, got);
            UnscrambleBytes(piece, got);
            end_ += got;
            pending_ -= got;
        }
        return end_ - at_ >= n;
    }

    const uint8_t *p_;
    size_t at_ = 0;
    size_t end_ = 0;
    StoredBody *source_ = nullptr;
    Window *window_ = nullptr;
    Sha1Stream *digest_ = nullptr;
    size_t pending_ = 0;
};

// The smallest stored size class: an empty string, four bounds and two
// zero counts.
constexpr size_t kMinSizeClassBytes = 1 + 4 * 4 + 4 + 4;
constexpr size_t kRuleBytes = 12;

bool ReadRules(Reader &r, std::vector<SegmentRule> &rules) {
    int32_t count = 0;
    if (!r.I32(count)) return false;
    if (count <= 0) return true;
    if (size_t(count) > r.Left() / kRuleBytes) return false;
    rules.resize(size_t(count));
    for (SegmentRule &rule : rules)
        if (!r.I32(rule.minLength) || !r.I32(rule.maxLength) || !r.I32(rule.gapTolerance)) return false;
    return true;
}

// Every length of a font is a few characters at 200 dpi; past this the
// line search's sums of lengths would leave the range of its integers.
constexpr int32_t kMaxFontLength = 1024;
bool LengthFits(int32_t v) { return v >= -kMaxFontLength && v <= kMaxFontLength; }

bool RulesFit(const std::vector<SegmentRule> &rules) {
    for (const SegmentRule &rule : rules)
        if (!LengthFits(rule.minLength) || !LengthFits(rule.maxLength) || !LengthFits(rule.gapTolerance) ||
            rule.minLength > rule.maxLength)
            return false;
    return true;
}

// A range whose least passes its most matches no run and no box: a font
// made so reads nothing at all, and is as damaged as a file cut short.
bool ReadSizeClass(Reader &r, SizeClass &c) {
    return r.String(c.characters) && r.I32(c.minWidth) && r.I32(c.minHeight) && r.I32(c.maxWidth) &&
           r.I32(c.maxHeight) && ReadRules(r, c.along) && ReadRules(r, c.across) && LengthFits(c.minWidth) &&
           LengthFits(c.minHeight) && LengthFits(c.maxWidth) && LengthFits(c.maxHeight) &&
           c.minWidth <= c.maxWidth && c.minHeight <= c.maxHeight && RulesFit(c.along) && RulesFit(c.across);
}

bool HeaderAccepted(const ClassifierTable &t) {
    if (t.frameBits < 1 || t.frameBits > kMaxFrameBits) return false;
    if (t.tupleBits < 1 || t.tupleBits > kMaxTupleBits) return false;
    if (t.tupleValues < (1 << t.tupleBits)) return false;
    if (t.frameRows < 1 || t.tuplesPerRow < 1) return false;
    if (int32_t(t.featureCount) != int32_t(t.frameRows) * t.tuplesPerRow) return false;
    // The last group of a frame word starts at bit frameBits - tuplesPerRow x tupleBits.
    if (int32_t(t.tuplesPerRow) * t.tupleBits > t.frameBits) return false;
    return true;
}

int16_t I16At(const uint8_t *p, size_t i) { return int16_t(uint16_t(p[2 * i] | p[2 * i + 1] << 8)); }

// `m` stored scores onto `out`, their range into `low` and `top`.
template <typename Vector>
void AppendScores(Vector &out, const uint8_t *p, size_t m, int16_t &low, int16_t &top) {
    const size_t at = out.size();
    out.resize(at + m);
    auto *o = out.data() + at;
    for (size_t i = 0; i < m; ++i) {
        const int16_t v = I16At(p, i);
        low = std::min(low, v);
        top = std::max(top, v);
        o[i] = typename Vector::value_type(v);
    }
}

// How a table keeps its scores: as stored (a table being built, which is
// written out again), or one byte each (a font read from its file: half
// the memory to fill at load and to walk at every read).
enum class Keep { AsStored, Bytes };
enum class TableRead { Refused, Done, ScoresDoNotFitBytes };

// Scores one byte each from `Keep::Bytes` when any is negative or above
// 255; then the table must be read again as stored.
TableRead ReadClassifier(Reader &r, ClassifierTable &t, Keep keep) {
    int16_t header[7];
    for (int16_t &v : header)
        if (!r.I16(v)) return TableRead::Refused;
    t.frameBits = header[0];
    t.frameRows = header[1];
    t.tupleBits = header[2];
    t.featureCount = header[3];
    t.tupleValues = header[4];
    t.tuplesPerRow = header[5];
    t.lastClass = header[6];
    if (!HeaderAccepted(t)) return TableRead::Refused;
    const int32_t classes = t.lastClass < 0 ? 0 : int32_t(t.lastClass) + 1;
    const size_t templateSize = t.TemplateSize();
    const bool bytes = keep == Keep::Bytes;
    // Room for as many values as the rest of the body can hold: pages
    // that are never written cost nothing.
    if (bytes)
        t.byteValues.reserve(7 + r.Left() / 2);
    else
        t.values.reserve(7 + r.Left() / 2);
    const size_t words = size_t(t.frameRows), perWord = size_t(t.tuplesPerRow), values = size_t(t.tupleValues);
    t.blankWordSums.reserve(r.Left() / 2 / templateSize * words);
    auto put = [&](int16_t v) {
        if (bytes)
            t.byteValues.push_back(uint8_t(v));
        else
            t.values.push_back(v);
    };
    for (int16_t v : header) put(v);
    int32_t low = 0, top = 0;
    for (int32_t k = 0; k < classes; ++k) {
        int16_t count = 0;
        if (!r.I16(count) || count < 0) return TableRead::Refused;
        const uint64_t n = uint64_t(count) * templateSize;
        if (n > r.Left() / 2) return TableRead::Refused;
        put(count);
        const size_t first = bytes ? t.byteValues.size() : t.values.size();
        int16_t pieceLow = 0, pieceTop = 0;
        const bool whole = r.Pairs(size_t(n) * 2, [&](const uint8_t *p, size_t len) {
            if (bytes)
                AppendScores(t.byteValues, p, len / 2, pieceLow, pieceTop);
            else
                AppendScores(t.values, p, len / 2, pieceLow, pieceTop);
        });
        if (!whole) return TableRead::Refused;
        // Its sums of words without ink while its scores are in the cache.
        const size_t sumsAt = t.blankWordSums.size();
        t.blankWordSums.resize(sumsAt + size_t(count) * words);
        int32_t *sum = t.blankWordSums.data() + sumsAt;
        auto blankSums = [&](const auto *scores) {
            for (size_t i = 0; i < size_t(count) * words; ++i) {
                int32_t word = 0;
                for (size_t g = 0; g < perWord; ++g, scores += values) word += scores[0];
                sum[i] = word;
            }
        };
        if (bytes)
            blankSums(t.byteValues.data() + first);
        else
            blankSums(t.values.data() + first);
        low = std::min<int32_t>(low, pieceLow);
        top = std::max<int32_t>(top, pieceTop);
        t.blocks.push_back({first, count, 0, t.blocks.empty() ? 0 : t.blocks.back().firstTemplate +
                                                                       size_t(t.blocks.back().templateCount)});
    }
    // Bytes serve only tables whose sums only grow (the classifier reads
    // the others' scores as stored).
    if (bytes && !(low >= 0 && top <= 255 && int64_t(t.featureCount) * top < 32768))
        return TableRead::ScoresDoNotFitBytes;
    // Code of class k at index k; blocks run from class lastClass down.
    std::vector<int16_t> codes(static_cast<size_t>(classes));
    for (int16_t &code : codes)
        if (!r.I16(code)) return TableRead::Refused;
    for (int32_t k = 0; k < classes; ++k) {
        t.blocks[size_t(classes - 1 - k)].code = uint8_t(codes[size_t(k)] & 0xFF);
        put(codes[size_t(k)]);
    }
    // No score is negative and featureCount x the top score stays below
    // 32768: a sum only grows.
    t.sumsOnlyGrow = low >= 0 && int64_t(t.featureCount) * top < 32768;
    if (bytes) {
        // The header and the codes as stored; the scores are in bytes.
        t.values.assign(header, header + 7);
        t.values.insert(t.values.end(), codes.begin(), codes.end());
    } else if (t.sumsOnlyGrow && top <= 255) {
        t.byteValues.resize(t.values.size());
        for (size_t i = 0; i < t.values.size(); ++i) t.byteValues[i] = uint8_t(t.values[i]);
    }
    // Only a sum that only grows is read in parts.
    if (!t.sumsOnlyGrow || t.blocks.empty()) TableVector<int32_t>().swap(t.blankWordSums);
    return TableRead::Done;
}

void PutI32(std::vector<uint8_t> &out, int32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
}
void PutI16(std::vector<uint8_t> &out, int16_t v) {
    out.push_back(uint8_t(uint16_t(v)));
    out.push_back(uint8_t(uint16_t(v) >> 8));
}
void PutString(std::vector<uint8_t> &out, const std::string &s) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}
void PutRules(std::vector<uint8_t> &out, const std::vector<SegmentRule> &rules) {
    PutI32(out, int32_t(rules.size()));
    for (const SegmentRule &r : rules) {
        PutI32(out, r.minLength);
        PutI32(out, r.maxLength);
        PutI32(out, r.gapTolerance);
    }
}

// Owner root or the user running us, writable by nobody else.
bool Trusted(const struct stat &st) {
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return false;
    return st.st_uid == 0 || st.st_uid == geteuid();
}

}  // namespace

void UnscrambleBytes(uint8_t *p, size_t n, bool portable) {
    (portable ? UnscramblePortable : Unscrambler())(p, n);
}

bool UnscrambleUsesVectors() { return Unscrambler() != UnscramblePortable; }

// ---- memory of the score tables ------------------------------------------------

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kTablesOnTheHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kTablesOnTheHeap = true;
#else
constexpr bool kTablesOnTheHeap = false;
#endif
#else
constexpr bool kTablesOnTheHeap = false;
#endif

constexpr size_t kLargePage = 2u << 20;
constexpr size_t kSmallPage = 4096;
// Below this a block shares the heap's pages.
constexpr size_t kMappedFrom = kLargePage / 4;

bool Mapped(size_t bytes) { return !kTablesOnTheHeap && bytes >= kMappedFrom; }
// The last large page of a block is taken whole when at least a quarter
// of it is used: the rest of a block is mapped in small pages, a fault
// each.
size_t MappedLength(size_t bytes) {
    const size_t tail = bytes % kLargePage;
    if (tail >= kMappedFrom) return bytes - tail + kLargePage;
    return (bytes + kSmallPage - 1) & ~(kSmallPage - 1);
}

}  // namespace

void *AllocateTableBytes(size_t bytes) {
    if (!Mapped(bytes)) return ::operator new(bytes);
    const size_t length = MappedLength(bytes);
    if (length > size_t(-1) - kLargePage) throw std::bad_alloc();
    // Mapped a large page more than asked, then cut to start on a large
    // page boundary: only whole aligned large pages can back it.
    void *raw = mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t start = uintptr_t(raw), aligned = (start + kLargePage - 1) & ~uintptr_t(kLargePage - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = start + length + kLargePage;
    if (end > aligned + length) munmap(reinterpret_cast<void *>(aligned + length), end - (aligned + length));
#ifdef MADV_HUGEPAGE
    // Where the system does not offer them, 4 KB pages it is.
    madvise(reinterpret_cast<void *>(aligned), length, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void *>(aligned);
}

bool TableBytesMapped(size_t bytes) { return Mapped(bytes); }

void FreeTableBytes(void *p, size_t bytes) {
    if (!p) return;
    if (!Mapped(bytes)) {
        ::operator delete(p);
        return;
    }
    munmap(p, MappedLength(bytes));
}

// ---- classifier table -------------------------------------------------------

bool IndexClassifierTable(ClassifierTable &table) {
    std::vector<uint8_t> bytes;
    for (int16_t v : table.values) PutI16(bytes, v);
    Reader r(bytes.data(), bytes.size());
    ClassifierTable parsed;
    if (ReadClassifier(r, parsed, Keep::AsStored) != TableRead::Done || r.Left() != 0) return false;
    table = std::move(parsed);
    return true;
}

bool BuildClassifierTable(ClassifierTable &table, const std::vector<ClassTemplates> &classes) {
    table.lastClass = int16_t(int(classes.size()) - 1);
    table.values = {table.frameBits, table.frameRows, table.tupleBits, table.featureCount,
                    table.tupleValues, table.tuplesPerRow, table.lastClass};
    for (size_t k = classes.size(); k-- > 0;) {
        table.values.push_back(int16_t(classes[k].templates.size()));
        for (const auto &t : classes[k].templates) {
            if (t.size() != table.TemplateSize()) return false;
            table.values.insert(table.values.end(), t.begin(), t.end());
        }
    }
    for (const ClassTemplates &c : classes) table.values.push_back(int16_t(c.code));
    return IndexClassifierTable(table);
}

// ---- files ------------------------------------------------------------------

const std::array<uint8_t, 256> &FontRecord::AnglesAt(int32_t dpi) const {
    if (confidenceByDpi.size() != kDpiClasses || (dpi != 100 && dpi != 200 && dpi != 300)) return confidence;
    return confidenceByDpi[size_t(dpi / 100 - 1)];
}

namespace {

size_t TemplateCount(const ClassifierTable &t) {
    return t.blocks.empty() ? 0 : t.blocks.back().firstTemplate + size_t(t.blocks.back().templateCount);
}

// The reads of every template, the last bytes of the body.
bool ReadTemplateReads(Reader &r, const ClassifierTable &t, std::vector<uint8_t> &reads) {
    int32_t count = 0;
    if (!r.I32(count) || count < 0 || size_t(count) != TemplateCount(t) || r.Left() != size_t(count)) return false;
    reads.resize(size_t(count));
    if (!r.Bytes(reads.data(), reads.size())) return false;
    return std::all_of(reads.begin(), reads.end(), [](uint8_t v) { return v >= 1 && v <= kReadsAtAny; });
}

// The record of a body from `r`, the classifier's scores kept as `keep`
// asks; nothing when refused, or when `keep` was Keep::Bytes and the
// scores do not fit (then `scoresDoNotFit`).
std::unique_ptr<FontRecord> ParseBody(Reader &r, Keep keep, bool &scoresDoNotFit) {
    scoresDoNotFit = false;
    auto font = std::make_unique<FontRecord>();
    uint8_t id = 0;
    if (!r.I32(font->year) || !r.I32(font->month) || !r.I32(font->day) || !r.String(font->name) || !r.Byte(id))
        return nullptr;
    // Ids of 128 and more have no slot; control characters and the
    // blank cannot be named in a read or shown in the font list.
    if (id <= ' ' || id >= 127) return nullptr;
    font->id = char(id);
    FontParams &p = font->params;
    for (int32_t *v : {&p.fastStepBase, &p.lineBandBase, &p.maxCharWidth, &p.charGap, &p.charPitch,
                       &p.maxInnerGap, &p.touchLookAhead, &p.alongGapTolerance, &p.acrossGapTolerance,
                       &p.minCharWidth})
        if (!r.I32(*v) || !LengthFits(*v)) return nullptr;
    // The extent of a character is cut to this many rows, one bit of
    // a word each.
    if (p.maxCharWidth < 1 || p.maxCharWidth > kMaxCharWidth) return nullptr;
    // Fields that bound one another: no extent is both shorter than the
    // least and within the longest, and the blanks of a text are counted
    // in pitches.
    if (p.minCharWidth > p.maxCharWidth || p.charPitch < 1) return nullptr;
    int32_t classCount = 0;
    if (!r.I32(classCount)) return nullptr;
    if (classCount > 0) {
        if (size_t(classCount) > r.Left() / kMinSizeClassBytes) return nullptr;
        font->sizeClasses.resize(size_t(classCount));
        for (SizeClass &c : font->sizeClasses)
            if (!ReadSizeClass(r, c)) return nullptr;
    }
    switch (ReadClassifier(r, font->classifier, keep)) {
    case TableRead::Refused: return nullptr;
    case TableRead::ScoresDoNotFitBytes: scoresDoNotFit = true; return nullptr;
    case TableRead::Done: break;
    }
    if (!r.Bytes(font->confidence.data(), font->confidence.size())) return nullptr;
    if (!r.String(font->filterName) || !r.String(font->filterArg)) return nullptr;
    if (r.Left() > 0) {
        // The angles per resolution, whole or not at all.
        if (r.Left() < kDpiClasses * font->confidence.size()) return nullptr;
        font->confidenceByDpi.resize(kDpiClasses);
        for (auto &angles : font->confidenceByDpi)
            if (!r.Bytes(angles.data(), angles.size())) return nullptr;
    }
    if (r.Left() > 0 && !ReadTemplateReads(r, font->classifier, font->templateReads)) return nullptr;
    return font;
}

// A body parsed once with the scores in bytes and, if they do not fit,
// once more as stored.  `read` runs a parse on a reader from the start of
// the body.
template <typename Read>
std::unique_ptr<FontRecord> ParseEitherWay(Read &&read) {
    try {
        bool scoresDoNotFit = false;
        auto font = read([&](Reader &r) { return ParseBody(r, Keep::Bytes, scoresDoNotFit); });
        if (!font && scoresDoNotFit)
            font = read([&](Reader &r) { return ParseBody(r, Keep::AsStored, scoresDoNotFit); });
        return font;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

class FileBody : public StoredBody {
public:
    explicit FileBody(int fd) : fd_(fd) {}
    size_t Read(uint8_t *out, size_t n) override {
        for (;;) {
            const ssize_t got = read(fd_, out, n);
            if (got >= 0) return size_t(got);
            if (errno != EINTR) return 0;
        }
    }
    bool Rewind() override { return lseek(fd_, off_t(kFontHeaderBytes), SEEK_SET) == off_t(kFontHeaderBytes); }

private:
    int fd_;
};

class MemoryBody : public StoredBody {
public:
    MemoryBody(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    size_t Read(uint8_t *out, size_t n) override {
        n = std::min(n, n_ - at_);
        std::memcpy(out, p_ + at_, n);
        at_ += n;
        return n;
    }
    bool Rewind() override {
        at_ = 0;
        return true;
    }

private:
    const uint8_t *p_;
    size_t n_;
    size_t at_ = 0;
};

// A stored body of `size` bytes whose digest must be `digest`: read once,
// through `window`.  The digest is known only once the last byte is in, so
// a record parsed from a body with another digest is dropped then.
std::unique_ptr<FontRecord> ParseStored(StoredBody &source, size_t size, const uint8_t *digest,
                                        Window &window) {
    return ParseEitherWay([&](auto &&parse) -> std::unique_ptr<FontRecord> {
        if (!source.Rewind()) return nullptr;
        Sha1Stream sha;
        Reader r(source, size, window, sha);
        auto font = parse(r);
        // A parsed body has been read to its last byte.
        if (font && (r.Left() != 0 || std::memcmp(sha.Final().data(), digest, sizeof(Sha1Digest)) != 0))
            return nullptr;
        return font;
    });
}

bool MagicFits(const uint8_t *file) { return std::memcmp(file, kFontMagic, sizeof kFontMagic) == 0; }

std::unique_ptr<FontRecord> LoadFontFile(int folderFd, const char *name, Window &window) {
    int fd = openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    std::unique_ptr<FontRecord> font;
    struct stat st {};
    uint8_t head[kFontHeaderBytes];
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && Trusted(st) && st.st_size > off_t(kFontHeaderBytes) &&
        st.st_size <= off_t(kMaxFontFileBytes) && pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) &&
        MagicFits(head)) {
        // Read, not mapped: a file cut short by its owner while we parse
        // must refuse the font, not kill the process that loads us.
        FileBody body(fd);
        font = ParseStored(body, size_t(st.st_size) - kFontHeaderBytes, head + 28, window);
    }
    close(fd);
    return font;
}

}  // namespace

std::unique_ptr<FontRecord> ParseFontBody(const uint8_t *body, size_t size) {
    return ParseEitherWay([&](auto &&parse) {
        Reader r(body, size);
        return parse(r);
    });
}

std::unique_ptr<FontRecord> ParseFontFile(const uint8_t *data, size_t size) {
    if (!data || size <= kFontHeaderBytes || size > kMaxFontFileBytes || !MagicFits(data)) return nullptr;
    try {
        Window window;
        MemoryBody body(data + kFontHeaderBytes, size - kFontHeaderBytes);
        return ParseStored(body, size - kFontHeaderBytes, data + 28, window);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

std::array<uint8_t, 256> ShortMarks(const FontRecord &font) {
    int32_t tallest = 0;
    for (const SizeClass &k : font.sizeClasses) tallest = std::max(tallest, k.maxHeight);
    std::array<uint8_t, 256> marks{}, listed{};
    for (const SizeClass &k : font.sizeClasses)
        for (const char ch : k.characters) {
            const auto u = static_cast<unsigned char>(ch);
            marks[u] = (listed[u] ? marks[u] : uint8_t(1)) & uint8_t(k.maxHeight * 2 <= tallest);
            listed[u] = 1;
        }
    return marks;
}

std::vector<uint8_t> FontBodyBytes(const FontRecord &font) {
    std::vector<uint8_t> out;
    // The scores are nearly all of a kit font: room for them at once.
    const ClassifierTable &t = font.classifier;
    out.reserve(4096 + 2 * std::max(t.values.size(), t.byteValues.size()));
    PutI32(out, font.year);
    PutI32(out, font.month);
    PutI32(out, font.day);
    PutString(out, font.name);
    out.push_back(uint8_t(font.id));
    const FontParams &p = font.params;
    for (int32_t v : {p.fastStepBase, p.lineBandBase, p.maxCharWidth, p.charGap, p.charPitch, p.maxInnerGap,
                      p.touchLookAhead, p.alongGapTolerance, p.acrossGapTolerance, p.minCharWidth})
        PutI32(out, v);
    PutI32(out, int32_t(font.sizeClasses.size()));
    for (const SizeClass &c : font.sizeClasses) {
        PutString(out, c.characters);
        for (int32_t v : {c.minWidth, c.minHeight, c.maxWidth, c.maxHeight}) PutI32(out, v);
        PutRules(out, c.along);
        PutRules(out, c.across);
    }
    if (t.ScoresInBytesOnly()) {
        for (size_t i = 0; i < 7; ++i) PutI16(out, t.values[i]);
        for (const ClassifierTable::Block &b : t.blocks) {
            PutI16(out, int16_t(b.templateCount));
            const size_t n = size_t(b.templateCount) * t.TemplateSize();
            for (size_t i = 0; i < n; ++i) PutI16(out, t.byteValues[b.first + i]);
        }
        for (size_t i = 7; i < t.values.size(); ++i) PutI16(out, t.values[i]);
    } else {
        for (int16_t v : t.values) PutI16(out, v);
    }
    out.insert(out.end(), font.confidence.begin(), font.confidence.end());
    PutString(out, font.filterName);
    PutString(out, font.filterArg);
    for (const auto &angles : font.confidenceByDpi) out.insert(out.end(), angles.begin(), angles.end());
    // The reads of the templates follow the angles per resolution only.
    if (!font.templateReads.empty() && !font.confidenceByDpi.empty()) {
        PutI32(out, int32_t(font.templateReads.size()));
        out.insert(out.end(), font.templateReads.begin(), font.templateReads.end());
    }
    return out;
}

std::vector<uint8_t> FontFileBytes(const FontRecord &font) { return FontFileFromBody(FontBodyBytes(font)); }

std::vector<uint8_t> FontFileFromBody(std::vector<uint8_t> body) {
    std::vector<uint8_t> out(kFontMagic, kFontMagic + sizeof kFontMagic);
    // The field the loader reads past: the digest of the plain body, so a
    // file can be checked against its source without the scramble table.
    Sha1Digest plain = Sha1(body.data(), body.size());
    out.insert(out.end(), plain.begin(), plain.end());
    for (uint8_t &b : body) b = kFontScramble[b];
    Sha1Digest stored = Sha1(body.data(), body.size());
    out.insert(out.end(), stored.begin(), stored.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::unique_ptr<FontRecord> font_loader(int folderFd, const char *name) {
    try {
        Window window;
        return LoadFontFile(folderFd, name, window);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// ---- the table --------------------------------------------------------------

void FontTable::Offer(std::unique_ptr<FontRecord> font) {
    if (!font) return;
    auto &slot = slots_[size_t(uint8_t(font->id)) % kFontSlots];
    if (!slot || font->DateKey() > slot->DateKey()) slot = std::move(font);
}

void FontTable::Clear() {
    for (auto &slot : slots_) slot.reset();
}

void font_table_free(FontTable &table) { table.Clear(); }

void font_table_load(FontTable &table, const std::string &folder) {
    table.Clear();
    int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    struct stat st {};
    if (fstat(dfd, &st) != 0 || !Trusted(st)) {
        close(dfd);
        return;
    }
    std::vector<std::string> names;
    int listFd = dup(dfd);
    DIR *dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (dir) {
        try {
            while (const dirent *e = readdir(dir))
                if (fnmatch(kFontPattern, e->d_name, 0) == 0) names.emplace_back(e->d_name);
        } catch (const std::bad_alloc &) {
        }
        closedir(dir);
    } else if (listFd >= 0) {
        close(listFd);
    }
    // Byte order of the names fixes which of two equally dated files is
    // listed first, whatever order the file system keeps.
    std::sort(names.begin(), names.end());
    // One window for every file: it stays warm from one to the next.
    Window window;
    for (const std::string &name : names) {
        try {
            table.Offer(LoadFontFile(dfd, name.c_str(), window));
        } catch (const std::bad_alloc &) {
        }
    }
    close(dfd);
}

std::string font_list_text(const FontTable &table) {
    std::string text = "Font supported :";
    bool any = false;
    for (int id = 0; id < kFontSlots; ++id) {
        const FontRecord *f = table.Get(id);
        if (!f) continue;
        char date[48];
        std::snprintf(date, sizeof date, "%02d/%02d/%04d", f->day, f->month, f->year);
        text += ' ';
        text += f->name;
        text += " (";
        text += f->id;
        text += ") ";
        text += date;
        text += ',';
        any = true;
    }
    if (any) text.pop_back();
    return text;
}

}  // namespace dvk

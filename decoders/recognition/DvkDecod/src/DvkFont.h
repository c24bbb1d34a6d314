// Font files and the font table.
//
// File: "DVKFONT0", 20 bytes the loader reads past (our builder stores the
// SHA-1 of the plain body there), the SHA-1 of the stored body, then the
// body scrambled byte by byte (DvkFontScramble.h).  Integers little-endian.
//
// The body ends with the filter's name and argument.  Our builder adds two
// tables after them, each optional, in this order; a reader that stops at
// the filter reads our files as before:
//   - the angles per resolution: three tables of 256 bytes (100, 200 and
//     300 dpi), laid out as the font's one table;
//   - the reads of each template: an int32 count, equal to the number of
//     templates of the classifier, then a byte per template in stored order
//     (class lastClass first), bit 0 set when reads at 100 dpi match it,
//     bit 1 at 200, bit 2 at 300; 1..7 (a template no read matches is a
//     damaged table).
// Without the second a read matches every template, whatever its resolution.
//
// The library's digest has no key: anyone who can write the font folder
// changes every read.  So the folder and each file must be owned by root or
// by the user running the library and writable by nobody else; other
// folders and files are skipped.
#ifndef DVK_FONT_H
#define DVK_FONT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace dvk {

constexpr char kFontMagic[8] = {'D', 'V', 'K', 'F', 'O', 'N', 'T', '0'};
constexpr size_t kFontHeaderBytes = 48;
// No font of the kit comes near this; a bigger file is refused unread.
constexpr size_t kMaxFontFileBytes = 32u << 20;
constexpr int kFontSlots = 128;
// The extent of a character along the line is one 32-bit plane word.
constexpr int kMaxFrameBits = 32;
constexpr int kMaxCharWidth = 32;
// Tables of angles a font may keep per resolution: 100, 200, 300 dpi.
constexpr size_t kDpiClasses = 3;
// The bit of a resolution in a template's reads (see the file layout).
constexpr uint8_t kReadsAt100 = 1, kReadsAt200 = 2, kReadsAt300 = 4;
constexpr uint8_t kReadsAtAny = kReadsAt100 | kReadsAt200 | kReadsAt300;
// The bit of reads from a window of `dpi`; 0 when it is none of the three.
constexpr uint8_t ReadsBitOf(int32_t dpi) {
    return dpi == 100 ? kReadsAt100 : dpi == 200 ? kReadsAt200 : dpi == 300 ? kReadsAt300 : 0;
}
// Scores are int16: 2^14 values per feature at most.
constexpr int kMaxTupleBits = 14;
constexpr const char *kFontPattern = "font*.bin";

// ---- memory of the score tables ------------------------------------------------
// A font's tables are megabytes, written once at load and only read after.
// A block that big is mapped on its own, in 2 MB pages where the system
// gives them: on 4 KB pages the first touch of each page is a fault, and
// those faults were most of the CPU a load took.  Smaller blocks come from
// the heap.  Sanitizer builds always use the heap, which they watch.
void *AllocateTableBytes(size_t bytes);
void FreeTableBytes(void *p, size_t bytes);
// Whether a block of `bytes` is mapped on its own.
bool TableBytesMapped(size_t bytes);

// The allocator of those tables.  An element is left as it is until the
// parse writes it: zeroing megabytes that are overwritten at once costs
// as much as writing them.
template <typename T>
struct TableAllocator {
    using value_type = T;
    TableAllocator() = default;
    template <typename U>
    TableAllocator(const TableAllocator<U> &) noexcept {}
    T *allocate(size_t n) {
        if (n > size_t(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T *>(AllocateTableBytes(n * sizeof(T)));
    }
    void deallocate(T *p, size_t n) noexcept { FreeTableBytes(p, n * sizeof(T)); }
    template <typename U>
    void construct(U *p) noexcept {
        ::new (static_cast<void *>(p)) U;
    }
    template <typename U, typename... A>
    void construct(U *p, A &&...a) {
        ::new (static_cast<void *>(p)) U(std::forward<A>(a)...);
    }
    template <typename U>
    bool operator==(const TableAllocator<U> &) const noexcept {
        return true;
    }
};
template <typename T>
using TableVector = std::vector<T, TableAllocator<T>>;

struct SegmentRule {
    int32_t minLength = 0;
    int32_t maxLength = 0;
    int32_t gapTolerance = 0;
};

struct SizeClass {
    std::string characters;
    int32_t minWidth = 0;  // along the line
    int32_t minHeight = 0; // across
    int32_t maxWidth = 0;
    int32_t maxHeight = 0;
    std::vector<SegmentRule> along;
    std::vector<SegmentRule> across;
};

// The ten geometric parameters, in file order; pixels of the 200-dpi
// working image.
struct FontParams {
    int32_t fastStepBase = 0;
    int32_t lineBandBase = 0;
    int32_t maxCharWidth = 0;
    int32_t charGap = 0;
    int32_t charPitch = 0;
    int32_t maxInnerGap = 0;
    int32_t touchLookAhead = 0;
    int32_t alongGapTolerance = 0;
    int32_t acrossGapTolerance = 0;
    int32_t minCharWidth = 0;
};

// The template tables of the n-tuple classifier.  `values` is the table as
// stored (7 header values, the class blocks from class lastClass down to
// class 0, the code list); `blocks` indexes it in stored order.  A font
// read from its file whose scores fit in a byte keeps them only in
// `byteValues` (same indices), and `values` then holds the header and the
// code list alone: see ScoresInBytesOnly and Score.
struct ClassifierTable {
    int16_t frameBits = 0;
    int16_t frameRows = 0;
    int16_t tupleBits = 0;
    int16_t featureCount = 0;
    int16_t tupleValues = 0;
    int16_t tuplesPerRow = 0;
    int16_t lastClass = -1;
    struct Block {
        size_t first = 0;          // index in `values` of the first score
        int32_t templateCount = 0;
        uint8_t code = 0;          // the character of the class
        size_t firstTemplate = 0;  // index of its first template in the table
    };
    std::vector<int16_t> values;
    std::vector<Block> blocks;     // blocks[0] is class lastClass
    // No score is negative and featureCount x the top score stays below
    // 32768: a sum only grows as features are added and never wraps.
    bool sumsOnlyGrow = false;
    // Then, per template and frame word, the sum of the scores a word
    // without ink selects (every feature 0): most words of a frame are.
    TableVector<int32_t> blankWordSums;
    // And when no score passes 255, the table in bytes: half the memory a
    // read walks through.
    TableVector<uint8_t> byteValues;
    size_t TemplateSize() const { return size_t(featureCount) * size_t(tupleValues); }
    bool ScoresInBytesOnly() const { return values.size() < byteValues.size(); }
    // The score at index `i` of the stored table, wherever it is kept.
    int32_t Score(size_t i) const { return ScoresInBytesOnly() ? int32_t(byteValues[i]) : int32_t(values[i]); }
};

struct FontRecord {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    std::string name;
    char id = 0;
    FontParams params;
    std::vector<SizeClass> sizeClasses;
    ClassifierTable classifier;
    std::array<uint8_t, 256> confidence{};  // minimum angle per character code
    std::string filterName;
    std::string filterArg;
    // After the filter, in newer files: the angles of reads at 100, 200 and
    // 300 dpi each (a 300-dpi window is read at 200).  A box over a
    // character and a sliver of its neighbour sets an angle only at its own
    // resolution.  Empty in older files: `confidence` serves every read.
    std::vector<std::array<uint8_t, 256>> confidenceByDpi;
    // After those, in newer files: per template of the classifier in stored
    // order, the resolutions whose reads match it (kReadsAt100 ...).  A
    // window's templates are those trained on its own resolution: a 100-dpi
    // window otherwise found its nearest shape among the heavier strokes of
    // 200 and 300 dpi.  Empty: every template serves every read.
    std::vector<uint8_t> templateReads;

    // The angles of a read from a window of `dpi`; 0: not known.
    const std::array<uint8_t, 256> &AnglesAt(int32_t dpi) const;
    // The reads bit the classifier keeps to for `dpi`; 0 (every template)
    // when the font has no such table or the resolution is not known.
    uint8_t ReadsFilter(int32_t dpi) const { return templateReads.empty() ? 0 : ReadsBitOf(dpi); }

    int64_t DateKey() const { return int64_t(year) * 10000 + int64_t(month) * 100 + day; }
};

// ---- classifier table -------------------------------------------------------
// One class of a table to build: its character and its templates, each
// featureCount x tupleValues scores (the scores of one feature together).
struct ClassTemplates {
    uint8_t code = 0;
    std::vector<std::vector<int16_t>> templates;
};
// The stored form from a header and the classes in class order (class k is
// classes[k]); false when the header is refused or a template has the
// wrong size.
bool BuildClassifierTable(ClassifierTable &table, const std::vector<ClassTemplates> &classes);
// Fills the header and `blocks` from `values`; false when the table is
// refused (see ParseFontBody) or runs past its end.
bool IndexClassifierTable(ClassifierTable &table);

// The font's short marks, by code: characters listed only in size classes
// at most half as high as its tallest ('-', a dot), one stroke that grain
// or a pen's line shows as well.
std::array<uint8_t, 256> ShortMarks(const FontRecord &font);

// ---- files ------------------------------------------------------------------
// The record of a whole file's bytes, or nothing when refused: 48 bytes or
// less, another magic, a digest that does not match, or a body that does
// not parse.
std::unique_ptr<FontRecord> ParseFontFile(const uint8_t *data, size_t size);
// The record of a plain (unscrambled) body, or nothing.  Refused: a count
// or string reaching past the body; an id that is not a printable ASCII
// character (no slot, or no letter to list); frameBits outside 1..32;
// maxCharWidth above 32; a least above its most (minCharWidth and
// maxCharWidth, a size class's widths or heights, a rule's lengths); a
// charPitch below 1; tupleBits outside 1..14; tupleValues below
// 2^tupleBits; featureCount other than frameRows x tuplesPerRow; tuples
// reaching past the frame (tuplesPerRow x tupleBits > frameBits); a
// negative template count; bytes after the filter other than the three
// tables of angles per resolution and then, whole, the reads of the
// templates (a count other than the templates', a byte outside 1..7).
std::unique_ptr<FontRecord> ParseFontBody(const uint8_t *body, size_t size);
// The plain body and the whole file of a record (the builder's writer).
std::vector<uint8_t> FontBodyBytes(const FontRecord &font);
std::vector<uint8_t> FontFileBytes(const FontRecord &font);
// A whole file around a plain body: magic, plain digest, stored digest,
// scrambled body.
std::vector<uint8_t> FontFileFromBody(std::vector<uint8_t> body);
// Stored bytes to plain ones in place (kFontUnscramble), with the
// processor's byte permutes where it has them; `portable`: never them.
void UnscrambleBytes(uint8_t *p, size_t n, bool portable = false);
bool UnscrambleUsesVectors();

// One file of an open font folder, checked for owner and mode; nothing when
// refused or unreadable.
std::unique_ptr<FontRecord> font_loader(int folderFd, const char *name);

// ---- the table --------------------------------------------------------------
class FontTable {
public:
    void Clear();
    const FontRecord *Get(int id) const {
        return id >= 0 && id < kFontSlots ? slots_[size_t(id)].get() : nullptr;
    }
    // Into its slot when the slot is empty or holds an older font.
    void Offer(std::unique_ptr<FontRecord> font);

private:
    std::array<std::unique_ptr<FontRecord>, kFontSlots> slots_;
};

// Empties the table and fills it from the folder: files "font*.bin" in
// byte order of their names; the newest date per id wins, the first listed
// among equals.  A missing or untrusted folder leaves it empty.
void font_table_load(FontTable &table, const std::string &folder);
void font_table_free(FontTable &table);

// "Font supported :" and " name (id) dd/mm/yyyy," per loaded font in slot
// order, the last comma removed.
std::string font_list_text(const FontTable &table);

}  // namespace dvk

#endif

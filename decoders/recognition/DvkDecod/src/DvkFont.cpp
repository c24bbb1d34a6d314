#include "DvkFont.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <dirent.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "DvkFontScramble.h"
#include "DvkSha1.h"

namespace dvk {
namespace {

// ---- body reader -------------------------------------------------------------
// Every read is bounded by the body; a read past its end fails the parse.
class Reader {
public:
    Reader(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    size_t Left() const { return n_ - at_; }
    bool I32(int32_t &v) {
        if (Left() < 4) return false;
        v = int32_t(uint32_t(p_[at_]) | uint32_t(p_[at_ + 1]) << 8 | uint32_t(p_[at_ + 2]) << 16 |
                    uint32_t(p_[at_ + 3]) << 24);
        at_ += 4;
        return true;
    }
    bool I16(int16_t &v) {
        if (Left() < 2) return false;
        v = int16_t(uint16_t(p_[at_] | p_[at_ + 1] << 8));
        at_ += 2;
        return true;
    }
    bool Byte(uint8_t &v) {
        if (Left() < 1) return false;
        v = p_[at_++];
        return true;
    }
    bool String(std::string &s) {
        const void *end = std::memchr(p_ + at_, 0, Left());
        if (!end) return false;
        size_t len = size_t(static_cast<const uint8_t *>(end) - (p_ + at_));
        s.assign(reinterpret_cast<const char *>(p_ + at_), len);
        at_ += len + 1;
        return true;
    }
    bool Bytes(uint8_t *out, size_t n) {
        if (Left() < n) return false;
        std::memcpy(out, p_ + at_, n);
        at_ += n;
        return true;
    }

private:
    const uint8_t *p_;
    size_t n_;
    size_t at_ = 0;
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
        if (!LengthFits(rule.minLength) || !LengthFits(rule.maxLength) || !LengthFits(rule.gapTolerance))
            return false;
    return true;
}

bool ReadSizeClass(Reader &r, SizeClass &c) {
    return r.String(c.characters) && r.I32(c.minWidth) && r.I32(c.minHeight) && r.I32(c.maxWidth) &&
           r.I32(c.maxHeight) && ReadRules(r, c.along) && ReadRules(r, c.across) && LengthFits(c.minWidth) &&
           LengthFits(c.minHeight) && LengthFits(c.maxWidth) && LengthFits(c.maxHeight) && RulesFit(c.along) &&
           RulesFit(c.across);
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

bool ReadClassifier(Reader &r, ClassifierTable &t) {
    int16_t header[7];
    for (int16_t &v : header)
        if (!r.I16(v)) return false;
    t.values.assign(header, header + 7);
    t.frameBits = header[0];
    t.frameRows = header[1];
    t.tupleBits = header[2];
    t.featureCount = header[3];
    t.tupleValues = header[4];
    t.tuplesPerRow = header[5];
    t.lastClass = header[6];
    if (!HeaderAccepted(t)) return false;
    int32_t classes = t.lastClass < 0 ? 0 : int32_t(t.lastClass) + 1;
    const uint64_t templateBytes = uint64_t(t.TemplateSize()) * 2;
    for (int32_t k = 0; k < classes; ++k) {
        int16_t count = 0;
        if (!r.I16(count)) return false;
        if (count < 0) return false;
        uint64_t bytes = uint64_t(count) * templateBytes;
        if (bytes > r.Left()) return false;
        t.values.push_back(count);
        size_t first = t.values.size();
        t.values.resize(first + size_t(bytes / 2));
        for (size_t i = first; i < t.values.size(); ++i) r.I16(t.values[i]);
        t.blocks.push_back({first, count, 0, t.blocks.empty() ? 0 : t.blocks.back().firstTemplate +
                                                                        size_t(t.blocks.back().templateCount)});
    }
    if (size_t(classes) * 2 > r.Left()) return false;
    // Code of class k at index k; blocks run from class lastClass down.
    for (int32_t k = 0; k < classes; ++k) {
        int16_t code = 0;
        r.I16(code);
        t.values.push_back(code);
        t.blocks[size_t(classes - 1 - k)].code = uint8_t(code & 0xFF);
    }
    int32_t low = 0, top = 0;
    for (const ClassifierTable::Block &b : t.blocks) {
        const auto first = t.values.begin() + ptrdiff_t(b.first);
        const auto last = first + ptrdiff_t(size_t(b.templateCount) * t.TemplateSize());
        for (auto v = first; v != last; ++v) low = std::min<int32_t>(low, *v), top = std::max<int32_t>(top, *v);
    }
    t.sumsOnlyGrow = low >= 0 && int64_t(t.featureCount) * top < 32768;
    if (t.sumsOnlyGrow && !t.blocks.empty()) {
        const ClassifierTable::Block &last = t.blocks.back();
        t.blankWordSums.assign((last.firstTemplate + size_t(last.templateCount)) * size_t(t.frameRows), 0);
        int32_t *sum = t.blankWordSums.data();
        for (const ClassifierTable::Block &b : t.blocks)
            for (int32_t m = 0; m < b.templateCount; ++m) {
                const int16_t *scores = t.values.data() + b.first + size_t(m) * t.TemplateSize();
                for (int32_t w = 0; w < t.frameRows; ++w, ++sum)
                    for (int32_t k = 0; k < t.tuplesPerRow; ++k, scores += t.tupleValues) *sum += scores[0];
            }
        // Only the template scores are read from it.
        if (top <= 255) t.byteValues.assign(t.values.begin(), t.values.end());
    }
    return true;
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

// ---- classifier table -------------------------------------------------------

bool IndexClassifierTable(ClassifierTable &table) {
    std::vector<uint8_t> bytes;
    for (int16_t v : table.values) PutI16(bytes, v);
    Reader r(bytes.data(), bytes.size());
    ClassifierTable parsed;
    if (!ReadClassifier(r, parsed) || r.Left() != 0) return false;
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

std::unique_ptr<FontRecord> ParseFontBody(const uint8_t *body, size_t size) {
    try {
        auto font = std::make_unique<FontRecord>();
        Reader r(body, size);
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
        int32_t classCount = 0;
        if (!r.I32(classCount)) return nullptr;
        if (classCount > 0) {
            if (size_t(classCount) > r.Left() / kMinSizeClassBytes) return nullptr;
            font->sizeClasses.resize(size_t(classCount));
            for (SizeClass &c : font->sizeClasses)
                if (!ReadSizeClass(r, c)) return nullptr;
        }
        if (!ReadClassifier(r, font->classifier)) return nullptr;
        if (!r.Bytes(font->confidence.data(), font->confidence.size())) return nullptr;
        if (!r.String(font->filterName) || !r.String(font->filterArg)) return nullptr;
        if (r.Left() > 0) {
            // The angles per resolution, whole or not at all.
            if (r.Left() != kDpiClasses * font->confidence.size()) return nullptr;
            font->confidenceByDpi.resize(kDpiClasses);
            for (auto &angles : font->confidenceByDpi)
                if (!r.Bytes(angles.data(), angles.size())) return nullptr;
        }
        return font;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

std::unique_ptr<FontRecord> ParseFontFile(const uint8_t *data, size_t size) {
    if (!data || size <= kFontHeaderBytes || size > kMaxFontFileBytes) return nullptr;
    if (std::memcmp(data, kFontMagic, sizeof kFontMagic) != 0) return nullptr;
    const uint8_t *stored = data + kFontHeaderBytes;
    size_t bodySize = size - kFontHeaderBytes;
    Sha1Digest digest = Sha1(stored, bodySize);
    if (std::memcmp(digest.data(), data + 28, digest.size()) != 0) return nullptr;
    try {
        std::vector<uint8_t> body(stored, stored + bodySize);
        for (uint8_t &b : body) b = kFontUnscramble[b];
        return ParseFontBody(body.data(), body.size());
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

std::vector<uint8_t> FontBodyBytes(const FontRecord &font) {
    std::vector<uint8_t> out;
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
    for (int16_t v : font.classifier.values) PutI16(out, v);
    out.insert(out.end(), font.confidence.begin(), font.confidence.end());
    PutString(out, font.filterName);
    PutString(out, font.filterArg);
    for (const auto &angles : font.confidenceByDpi) out.insert(out.end(), angles.begin(), angles.end());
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
    int fd = openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    std::unique_ptr<FontRecord> font;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && Trusted(st) && st.st_size > off_t(kFontHeaderBytes) &&
        st.st_size <= off_t(kMaxFontFileBytes)) {
        try {
            std::vector<uint8_t> data(size_t(st.st_size));
            size_t got = 0;
            while (got < data.size()) {
                ssize_t n = read(fd, data.data() + got, data.size() - got);
                if (n <= 0) break;
                got += size_t(n);
            }
            if (got == data.size()) font = ParseFontFile(data.data(), data.size());
        } catch (const std::bad_alloc &) {
        }
    }
    close(fd);
    return font;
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
    for (const std::string &name : names) table.Offer(font_loader(dfd, name.c_str()));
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

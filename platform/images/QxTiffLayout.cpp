// TIFF pages apart and together again.
#include "QxTiffLayout.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace {

// Takes a little-endian TIFF apart into pages that own copies of their tags and strips, and writes
// such pages back as one file in either of two orders. TiffReadPages follows the chain of
// directories, checking offsets and lengths against the file size before it copies. The setters
// edit a page in between. TiffLayOut appends everything to one growing buffer, works out new strip
// offsets and counts, and links each directory from the one before.
uint16_t Get16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened to unsigned before its shift; as an int, a top byte of 0x80 or more would
// be shifted into the sign bit.
uint32_t Get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void Put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Bytes per value of a field type. 0 marks an unknown type, which TiffReadPages must refuse before
// it divides by the size.
size_t TypeSize(uint16_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

// Offsets into data this layout does not carry: free lists, sub-directories,
// private directories.
bool DroppedTag(uint16_t tag) {
    return tag == 288 || tag == 289 || tag == 330 || tag == 34665 || tag == 34853 || tag == 40965;
}

// Offsets past this leave no room for the 32-bit offsets behind them.
constexpr size_t kLastOffset = 0xFFFFFFF0u;

void PadToWord(TiffBytes &o) {
    if (o.size() & 1)
        o.push_back(0);
}

// Entry i of the directory at ifd; a value longer than 4 bytes goes at the
// end of the file, on a word boundary.
void PutEntry(TiffBytes &o, size_t ifd, size_t i, uint16_t tag, uint16_t type, uint32_t count,
              const TiffBytes &value) {
    uint8_t *e = &o[ifd + 2 + 12 * i];
    Put16(e, tag);
    Put16(e + 2, type);
    Put32(e + 4, count);
    // A short value sits in the entry itself; bytes it doesn't fill stay zero from the resize in
    // TiffLayOut.
    if (value.size() <= 4) {
        // A zero-count entry has no value to copy (and no buffer).
        if (!value.empty())
            std::memcpy(e + 8, value.data(), value.size());
        return;
    }
    PadToWord(o);
    const size_t at = o.size();
    o.insert(o.end(), value.begin(), value.end());
    // The insert may have moved the buffer, so e can't be used here and the address is worked out
    // again.
    Put32(&o[ifd + 2 + 12 * i + 8], uint32_t(at));
}

// Adds one offset and one count per strip, in strip order. On false the buffer is left half
// written, and TiffLayOut gives it up. The limit is tested where a strip starts, so the end of the
// last one is left to TiffLayOut's final check.
bool AppendStrips(TiffBytes &o, const TiffPageData &page, bool padEach, std::vector<uint32_t> &offs,
                  std::vector<uint32_t> &counts) {
    for (const TiffBytes &s : page.strips) {
        if (padEach)
            PadToWord(o);
        if (o.size() > kLastOffset)
            return false;
        offs.push_back(uint32_t(o.size()));
        counts.push_back(uint32_t(s.size()));
        o.insert(o.end(), s.begin(), s.end());
    }
    return true;
}

TiffBytes ListBytes(const std::vector<uint32_t> &list) {
    TiffBytes b(4 * list.size(), 0);
    for (size_t k = 0; k < list.size(); ++k)
        Put32(&b[4 * k], list[k]);
    return b;
}

}  // namespace

// On false, pages may still hold those read before the failure, so callers must go by the result.
bool TiffReadPages(const uint8_t *d, size_t size, std::vector<TiffPageData> &pages, TiffReadRules rules) {
    pages.clear();
    const bool strict = rules == TiffReadRules::Strict;
    if (!d || size < 8 || d[0] != 'I' || d[1] != 'I' || Get16(d + 2) != 42)
        return false;
    // Directory offsets already visited; a chain that leads back to one of them would otherwise go
    // round again.
    std::set<uint32_t> seen;
    uint32_t off = Get32(d + 4);
    while (off != 0) {
        if (!seen.insert(off).second || pages.size() >= kTiffMaxPages || size - 2 < off)
            return false;
        const size_t n = Get16(d + off);
        // The division comes first so that 12 * n is known to fit before it is subtracted. One
        // entry at offset 8 needs 2 + 12 + 4 bytes, so the file must have at least 26.
        if (n == 0 || (size - off - 2) / 12 < n || size - off - 2 - 12 * n < 4)
            return false;
        TiffPageData page;
        std::vector<uint32_t> offsets, counts;
        int placeTags = 0;
        bool usesTiles = false;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t *e = d + off + 2 + 12 * i;
            TiffTagValue t;
            t.tag = Get16(e);
            t.type = Get16(e + 2);
            t.count = Get32(e + 4);
            const size_t ts = TypeSize(t.type);
            // Dividing keeps ts * count from overflowing: in a file of 100 bytes, a 4-byte type
            // may have a count of 25 at most.
            if (ts == 0 || t.count > size / ts)
                return false;
            const size_t bytes = ts * t.count;
            if (bytes <= 4) {
                t.value.assign(e + 8, e + 8 + bytes);
            } else {
                const size_t at = Get32(e + 8);
                if (at > size || size - at < bytes)
                    return false;
                t.value.assign(d + at, d + at + bytes);
            }
            if (t.tag == 513 || t.tag == 514)
                return false;
            // Dropped tags are skipped only after their type and bounds have passed, so a broken
            // one still fails the file.
            if (DroppedTag(t.tag))
                continue;
            if (t.tag == 273 || t.tag == 279 || t.tag == 324 || t.tag == 325) {
                const bool tiles = t.tag == 324 || t.tag == 325;
                if (t.type != 3 && t.type != 4)
                    return false;
                // Strips and tiles share these two lists. Without strict rules, a repeated tag
                // adds to the list already there.
                auto &list = (t.tag == 273 || t.tag == 324) ? offsets : counts;
                // One offset list and one count list, both of strips or
                // both of tiles.
                if (strict && (++placeTags > 2 || (placeTags == 2 && tiles != usesTiles) || !list.empty()))
                    return false;
                usesTiles = tiles;
                for (uint32_t k = 0; k < t.count; ++k)
                    list.push_back(t.type == 3 ? Get16(t.value.data() + 2 * k) : Get32(t.value.data() + 4 * k));
                if (tiles)
                    page.offsetsTag = 324, page.countsTag = 325;
            }
            // The offset and count tags are kept too: TiffLayOut needs their entries as places for
            // the new lists and ignores their old values.
            page.tags.push_back(std::move(t));
        }
        if (offsets.empty() || offsets.size() != counts.size())
            return false;
        for (size_t k = 0; k < offsets.size(); ++k) {
            if (offsets[k] > size || size - offsets[k] < counts[k])
                return false;
            page.strips.emplace_back(d + offsets[k], d + offsets[k] + counts[k]);
        }
        // Sorting puts equal tags side by side for the check below, and TiffSetDescription's
        // search needs the ascending order.
        std::stable_sort(page.tags.begin(), page.tags.end(),
                         [](const TiffTagValue &a, const TiffTagValue &b) { return a.tag < b.tag; });
        // A tag given twice has no one meaning.
        for (size_t i = 1; strict && i < page.tags.size(); ++i)
            if (page.tags[i].tag == page.tags[i - 1].tag)
                return false;
        pages.push_back(std::move(page));
        off = Get32(d + off + 2 + 12 * n);
    }
    return !pages.empty();
}

// Replaces any description; null or zero length just removes it. The bytes are stored as given,
// with no terminator added.
void TiffSetDescription(TiffPageData &page, const uint8_t *bytes, size_t length) {
    auto &tags = page.tags;
    tags.erase(std::remove_if(tags.begin(), tags.end(),
                              [](const TiffTagValue &t) { return t.tag == kTiffTagDescription; }),
               tags.end());
    if (!bytes || length == 0)
        return;
    TiffTagValue t;
    t.tag = kTiffTagDescription;
    t.type = 2;
    t.count = uint32_t(length);
    t.value.assign(bytes, bytes + length);
    tags.insert(std::lower_bound(tags.begin(), tags.end(), t.tag,
                                 [](const TiffTagValue &a, uint16_t tag) { return a.tag < tag; }),
                std::move(t));
}

// Changes an existing entry only; a page without one stays as it is.
void TiffSetNewSubfileType(TiffPageData &page, uint32_t value) {
    for (TiffTagValue &t : page.tags)
        if (t.tag == kTiffTagNewSubfileType && t.type == 4 && t.count == 1)
            Put32(t.value.data(), value);
}

TiffBytes TiffLayOut(const std::vector<TiffPageData> &pages, TiffOrder order) {
    const bool directoryFirst = order == TiffOrder::DirectoryFirst;
    TiffBytes o = {'I', 'I', 42, 0, 0, 0, 0, 0};
    size_t nextPos = 4;
    for (const TiffPageData &page : pages) {
        std::vector<uint32_t> offs, counts;
        if (!directoryFirst && !AppendStrips(o, page, false, offs, counts))
            return {};
        PadToWord(o);
        const size_t ifd = o.size();
        Put32(&o[nextPos], uint32_t(ifd));
        const size_t n = page.tags.size();
        o.resize(ifd + 2 + 12 * n + 4, 0);
        Put16(&o[ifd], uint16_t(n));
        // The link to the next directory follows the entries. With 10 tags at offset 8 it lies at
        // 8 + 2 + 120 = 130. The last page's link stays zero, which ends the chain.
        nextPos = ifd + 2 + 12 * n;
        // The description's value right behind the directory (a block in
        // it is the first thing a check meets) or behind all the others.
        std::vector<size_t> valueOrder(n);
        for (size_t i = 0; i < n; ++i)
            valueOrder[i] = i;
        // Only the order of the values changes; each entry keeps its slot i, so the directory
        // stays in tag order.
        std::stable_partition(valueOrder.begin(), valueOrder.end(), [&](size_t i) {
            return (page.tags[i].tag == kTiffTagDescription) == directoryFirst;
        });
        const TiffBytes none;
        std::vector<size_t> stripEntry;
        for (size_t i : valueOrder) {
            const TiffTagValue &t = page.tags[i];
            const bool isOffsets = t.tag == page.offsetsTag;
            if (!isOffsets && t.tag != page.countsTag) {
                PutEntry(o, ifd, i, t.tag, t.type, t.count, t.value);
            } else if (directoryFirst) {
                // Filled in once the strips have their places.
                PutEntry(o, ifd, i, t.tag, 4, uint32_t(page.strips.size()), none);
                stripEntry.push_back(i);
            } else {
                // Written as type 4 even if the source had type 3, because ListBytes makes 4 bytes
                // of each item.
                PutEntry(o, ifd, i, t.tag, 4, uint32_t(page.strips.size()), ListBytes(isOffsets ? offs : counts));
            }
        }
        if (!directoryFirst)
            continue;
        // Room for both lists is taken before the strips are added, so the lists come first in the
        // file. Three strips put the counts 12 bytes after the offsets; a single strip needs no
        // list, as its numbers fit in the entries.
        size_t listAt[2] = {0, 0};
        const bool outOfLine = page.strips.size() > 1;
        if (outOfLine) {
            PadToWord(o);
            listAt[0] = o.size();
            o.resize(o.size() + 4 * page.strips.size(), 0);
            listAt[1] = o.size();
            o.resize(o.size() + 4 * page.strips.size(), 0);
        }
        if (!AppendStrips(o, page, true, offs, counts))
            return {};
        for (size_t i : stripEntry) {
            const bool isOffsets = page.tags[i].tag == page.offsetsTag;
            const auto &list = isOffsets ? offs : counts;
            uint8_t *e = &o[ifd + 2 + 12 * i];
            if (!outOfLine) {
                Put32(e + 8, list[0]);
                continue;
            }
            const size_t at = listAt[isOffsets ? 0 : 1];
            Put32(e + 8, uint32_t(at));
            for (size_t k = 0; k < list.size(); ++k)
                Put32(&o[at + 4 * k], list[k]);
        }
    }
    // The buffer only grows, so a final size within the limit means that no offset written above
    // was cut to 32 bits.
    if (o.size() > kLastOffset)
        return {};
    return o;
}

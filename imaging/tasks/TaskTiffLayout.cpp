// TIFF pages apart and together again, directory first.
#include "TaskTiffLayout.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace {

// Bounds how many directories one chain may hold; TiffReadPages fails the file when another
// follows the last one allowed.
constexpr size_t kMaxPages = 10000;

uint16_t Get16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened before its shift, so a top byte of 0x80 or more does not run into the sign
// of an int.
uint32_t Get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void Put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Bytes per value of a TIFF field type; 0 marks an unknown type, which makes the reader give up
// the file.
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

}  // namespace

// Follows the chain of directories in a little-endian file and copies tag values and strips out,
// so the pages do not depend on d afterwards. One bad entry fails the whole file; pages may then
// still hold those read before it, so callers must go by the result.
bool TiffReadPages(const uint8_t *d, size_t size, std::vector<TiffPageData> &pages) {
    pages.clear();
    if (!d || size < 8 || d[0] != 'I' || d[1] != 'I' || Get16(d + 2) != 42)
        return false;
    std::set<uint32_t> seen;
    uint32_t off = Get32(d + 4);
    while (off != 0) {
        // An offset met before means the chain loops. size is at least 8 here, so size - 2 cannot
        // wrap, and passing leaves the two count bytes readable.
        if (!seen.insert(off).second || pages.size() >= kMaxPages || size - 2 < off)
            return false;
        const size_t n = Get16(d + off);
        // Dividing first keeps the later subtraction from wrapping. With size 100 and off 8, 90
        // bytes follow the count: 7 entries take 84 and leave 6, enough for the 4-byte link.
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
            // Bounding the count by division keeps ts * count within size, so the product below
            // cannot overflow.
            if (ts == 0 || t.count > size / ts)
                return false;
            const size_t bytes = ts * t.count;
            // Values of up to four bytes sit in the entry itself: two of type 3 do, three need 6
            // bytes and are reached by offset.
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
            // Skipped only after its value passed the range checks, so a damaged entry fails the
            // file even when it would be dropped.
            if (DroppedTag(t.tag))
                continue;
            // The entry stays among the tags to keep its place in the directory, but its old
            // numbers go stale once the strips move; TiffLayOut writes new ones.
            if (t.tag == 273 || t.tag == 279 || t.tag == 324 || t.tag == 325) {
                const bool tiles = t.tag == 324 || t.tag == 325;
                // One offset list and one count list, both of strips or
                // both of tiles.
                if ((t.type != 3 && t.type != 4) || ++placeTags > 2 || (placeTags == 2 && tiles != usesTiles))
                    return false;
                usesTiles = tiles;
                auto &list = (t.tag == 273 || t.tag == 324) ? offsets : counts;
                if (!list.empty())
                    return false;
                for (uint32_t k = 0; k < t.count; ++k)
                    list.push_back(t.type == 3 ? Get16(t.value.data() + 2 * k) : Get32(t.value.data() + 4 * k));
                if (tiles)
                    page.offsetsTag = 324, page.countsTag = 325;
            }
            page.tags.push_back(std::move(t));
        }
        if (offsets.empty() || offsets.size() != counts.size())
            return false;
        // Strips and tiles are handled alike from here on, as plain byte runs in list order.
        for (size_t k = 0; k < offsets.size(); ++k) {
            if (offsets[k] > size || size - offsets[k] < counts[k])
                return false;
            page.strips.emplace_back(d + offsets[k], d + offsets[k] + counts[k]);
        }
        // TiffSetDescription searches by tag order and TiffLayOut writes entries in the order
        // held, so both rely on this sort. It also brings duplicates side by side.
        std::stable_sort(page.tags.begin(), page.tags.end(),
                         [](const TiffTagValue &a, const TiffTagValue &b) { return a.tag < b.tag; });
        // A tag given twice has no one meaning.
        for (size_t i = 1; i < page.tags.size(); ++i)
            if (page.tags[i].tag == page.tags[i - 1].tag)
                return false;
        pages.push_back(std::move(page));
        off = Get32(d + off + 2 + 12 * n);
    }
    return !pages.empty();
}

// Replaces the description, or just removes it when given no bytes. The count is exactly length:
// no terminator is added.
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

// Changes the tag only where the page already has it as a single type 4 value; it is not added
// otherwise.
void TiffSetNewSubfileType(TiffPageData &page, uint32_t value) {
    for (TiffTagValue &t : page.tags)
        if (t.tag == kTiffTagNewSubfileType && t.type == 4 && t.count == 1)
            Put32(t.value.data(), value);
}

// Writes each page as directory, longer values, offset and count lists, then strips. Gives no
// bytes when the file outgrows 32-bit offsets.
TiffBytes TiffLayOut(const std::vector<TiffPageData> &pages) {
    TiffBytes o = {'I', 'I', 42, 0, 0, 0, 0, 0};
    // Where the next directory's offset goes: first the header, then the link behind each
    // directory. With 10 tags at offset 8 the link is at 130. The last link keeps the zero from
    // resize, which ends the chain.
    size_t nextPos = 4;
    for (const TiffPageData &page : pages) {
        if (o.size() & 1)
            o.push_back(0);
        const size_t ifd = o.size();
        Put32(&o[nextPos], uint32_t(ifd));
        const size_t n = page.tags.size();
        o.resize(ifd + 2 + 12 * n + 4, 0);
        Put16(&o[ifd], uint16_t(n));
        nextPos = ifd + 2 + 12 * n;
        // Values: the description first, right behind the directory, so a
        // block in it is the first thing a check meets.
        std::vector<size_t> order(n);
        // Only the placing of values follows this order; entry i still goes to slot i, so the
        // directory stays sorted by tag.
        for (size_t i = 0; i < n; ++i)
            order[i] = i;
        std::stable_partition(order.begin(), order.end(),
                              [&](size_t i) { return page.tags[i].tag == kTiffTagDescription; });
        std::vector<size_t> stripEntry;
        for (size_t i : order) {
            const TiffTagValue &t = page.tags[i];
            uint8_t *e = &o[ifd + 2 + 12 * i];
            Put16(e, t.tag);
            // Both lists are written as type 4 even if they were read as type 3, since new offsets
            // may not fit 16 bits.
            if (t.tag == page.offsetsTag || t.tag == page.countsTag) {
                // Filled in once the strips have their places.
                Put16(e + 2, 4);
                Put32(e + 4, uint32_t(page.strips.size()));
                stripEntry.push_back(i);
                continue;
            }
            Put16(e + 2, t.type);
            Put32(e + 4, t.count);
            if (t.value.size() <= 4) {
                if (!t.value.empty())
                    std::memcpy(e + 8, t.value.data(), t.value.size());
            } else {
                if (o.size() & 1)
                    o.push_back(0);
                const size_t at = o.size();
                o.insert(o.end(), t.value.begin(), t.value.end());
                // Indexed afresh, because the insert may have moved the buffer and left e
                // dangling.
                Put32(&o[ifd + 2 + 12 * i + 8], uint32_t(at));
            }
        }
        // Offset and count lists, then the strips.
        std::vector<uint32_t> offs, counts;
        size_t listAt[2] = {0, 0};
        // A single strip's offset and size fit in their entries. Three strips need two lists of 12
        // bytes each, reserved ahead of the strips and filled in last.
        const bool outOfLine = page.strips.size() > 1;
        if (outOfLine) {
            if (o.size() & 1)
                o.push_back(0);
            listAt[0] = o.size();
            o.resize(o.size() + 4 * page.strips.size(), 0);
            listAt[1] = o.size();
            o.resize(o.size() + 4 * page.strips.size(), 0);
        }
        for (const TiffBytes &s : page.strips) {
            if (o.size() & 1)
                o.push_back(0);
            // Checked before the cast, so a strip's offset is not cut to 32 bits.
            if (o.size() > 0xFFFFFFF0u)
                return {};
            offs.push_back(uint32_t(o.size()));
            counts.push_back(uint32_t(s.size()));
            o.insert(o.end(), s.begin(), s.end());
        }
        // The buffer no longer grows for this page, so pointers into it hold while the entries and
        // lists are filled.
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
    // The last strip is appended after its own check, so the total is tested once more.
    if (o.size() > 0xFFFFFFF0u)
        return {};
    return o;
}

// A digital print string as the host hands it to any model: the text cut to
// what the record holds, the font and the place on the document.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Fills the text, face, points, style, grey and place of the record; the
// characters of the text that were kept (at most `length`).
template <class Record>
size_t DrvStoreDigitalString(Record &d, const char *text, int16_t length, const char *face, int32_t points,
                             int32_t bold, int32_t italic, int32_t underline, int32_t grey, float x, float y) {
    const size_t n = std::min<size_t>(length > 0 ? static_cast<size_t>(length) : 0, sizeof d.text - 1);
    if (text != nullptr)
        std::memcpy(d.text, text, strnlen(text, n));
    if (face != nullptr)
        std::snprintf(d.face, sizeof d.face, "%s", face);
    d.points = points;
    d.bold = bold;
    d.italic = italic;
    d.underline = underline;
    d.grey = grey;
    d.x = static_cast<int32_t>(x);
    d.y = static_cast<int32_t>(y);
    return n;
}

// The print record of a stored string for one image: the stored text,
// face, style, grey and place, and `unit` for the place's unit.
template <class PrintRecord, class Stored>
void DrvFillDigitalPrint(PrintRecord &r, const Stored &d, decltype(r.hImage) image, uint16_t unit) {
    static_assert(sizeof r.text <= sizeof d.text && sizeof r.face <= sizeof d.face);
    r.hImage = image;
    std::memcpy(r.text, d.text, sizeof r.text);
    r.length = static_cast<decltype(r.length)>(d.length);
    std::memcpy(r.face, d.face, sizeof r.face);
    r.points = d.points;
    r.bold = d.bold;
    r.italic = d.italic;
    r.underline = d.underline;
    r.colour = d.grey;
    r.unit = unit;
    r.x = d.x;
    r.y = d.y;
}

// The stored string drawn by `print` onto the images of the sides it names
// ('F', 'B' or 'X'), the front first; a null image is passed by.
template <class PrintRecord, class Stored, class Image>
void DrvDrawDigitalPrint(const Stored &d, uint16_t unit, Image front, Image rear, int32_t (*print)(PrintRecord *)) {
    const Image images[2] = {front, rear};
    const char sides[2] = {'F', 'B'};
    for (int i = 0; i < 2; ++i) {
        if (images[i] == nullptr || (d.side != sides[i] && d.side != 'X'))
            continue;
        PrintRecord r{};
        DrvFillDigitalPrint(r, d, images[i], unit);
        print(&r);
    }
}

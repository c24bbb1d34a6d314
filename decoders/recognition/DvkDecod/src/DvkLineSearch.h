// The recogniser of one working image: regions, the search along the line,
// the cuts, the classifier, and the text of the read.
#ifndef DVK_LINE_SEARCH_H
#define DVK_LINE_SEARCH_H

#include <cstdint>

#include "DvkDecod.h"
#include "DvkModule.h"
#include "DvkPrepare.h"

namespace dvk {

// The fonts of a read: 'N' the one named, 'X' E13B switching to CMC7 at
// its 'X' character.  Null second for 'N'.
struct ReadFonts {
    const FontRecord *first = nullptr;
    const FontRecord *second = nullptr;
};
constexpr char kMixedFirstFont = 'E';
constexpr char kMixedSecondFont = 'H';
// Null first when a font the read type needs is not loaded.
ReadFonts FontsOfRead(const FontTable &table, const ReadTextOptions &options);

// Lengths of the search along the line, from the font.
struct LineParams {
    int32_t bandHalfWidth = 0;
    int32_t tallLimit = 0;
    int32_t nextGap = 0;
    int32_t step = 1;
};
LineParams MakeLineParams(const FontRecord &font, bool fastMode);

// The work of one read, counted rather than timed so that a read ends at
// the same point on every machine: pixels visited by the search (row
// maxima, bit planes, cuts, ink boxes) and boxes classified.  Past either
// limit the read gives up.
struct ReadWork {
    int64_t visits = 0, boxes = 0;
    int64_t visitLimit = 0, boxLimit = 0;
    // Variants classified by second looks (kSecondLook); none past the limit.
    int64_t looks = 0, lookLimit = 0;
    // The most candidates the second stage tried on one line.
    int32_t lineCandidates = 0;
};
// The limits of a read of `pixels` pixels of working image (the bound's
// constants and how they were chosen: kVisitsPerPixel in DvkLineSearch.cpp).
ReadWork ReadWorkBound(int64_t pixels);

// depth 1 or 4; `dpi` that of the window, which of the font's tables its
// boxes are classified with (the search itself asks only the image).
// Answers the number of '!' in the text, -1 when a font is missing, -5 for
// another depth, when memory runs out or past the work bound (szText and
// textInfo then untouched).  `work`, when given, gets the work counted.  The image may be changed by the
// font's filter.
int32_t read_text_core(const Module &m, int32_t captureNumber, WorkImage &image, int32_t depth,
                       const ReadTextOptions &options, int32_t maxTextLen, char *szText, TextInfo *textInfo,
                       int32_t dpi = 200, ReadWork *work = nullptr);

}  // namespace dvk

#endif

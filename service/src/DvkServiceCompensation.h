// The compensation with the test documents: its image view, the
// ultraviolet words and their combination with the unit's words.
#ifndef DVK_SERVICE_COMPENSATION_H
#define DVK_SERVICE_COMPENSATION_H

#include <cstdint>
#include <vector>

#include "DvkServiceWords.h"
#include "QxDibView.h"
#include "QxWin.h"

inline constexpr int32_t kWrongImage = -27;
inline constexpr int32_t kBadSide = -121;
inline constexpr int32_t kNoSettings = -232;
// No lot number: no prompt set, or the operator cancelled it.
inline constexpr int32_t kLotNotGiven = -236;
// A parameter record or flash block of a length no unit has.
inline constexpr int32_t kWrongRecord = -22;

// False for a null handle or a block that is not a whole DIB.
bool ViewDib(HANDLE image, ConstDibView *view);

// Bright and dark band start columns of a model, and its trace name.
struct UvBands {
    int bright, dark;
    const char *name;
};
struct UvWords {
    std::vector<int> highMul = std::vector<int>(kCisPixels), highSub = std::vector<int>(kCisPixels);
    std::vector<int> lowMul = std::vector<int>(kCisPixels), lowSub = std::vector<int>(kCisPixels);
};
// Row r of the image is CIS pixel (1296 - height) + r.  -27 for an image
// that is not 8-bit or too small for the bands; -353 for narrow pixels
// from 50 up, a gain that does not fit 9 bits, or a level of 40 or less.
int32_t UvWordsFromImage(const ConstDibView &first, const ConstDibView *second, double level, const UvBands &bands,
                         UvWords *out);
// The unit's words (m0, s0) times the new ones: multiplier 64 x m0/64 x
// m1/64, subtractor s1 / (m0/64) + extra + s0; with adjust every
// subtractor is lowered by (B - 127) AND 255, B the largest low byte
// (at least 127), *lowered that amount.  -353 for m0 = 0, a multiplier of
// 512 or more, or a pixel from 50 up whose word would be 0.
int32_t CombineUvPlane(const uint16_t *current, const std::vector<int> &mul, const std::vector<int> &sub,
                       const int *extra, bool adjust, std::vector<uint16_t> *words, int *lowered);
// The lot number through the operator's number prompt (the ultraviolet
// dialog takes only a non-zero number).
int32_t AskLot(bool ultraviolet, int32_t *lot);

#endif // DVK_SERVICE_COMPENSATION_H

// ScannerData coefficient words: one 16-bit word per CIS pixel, the
// subtractor (dark level) in bits 0..6 and the gain in bits 7..15.
#ifndef DVK_SERVICE_WORDS_H
#define DVK_SERVICE_WORDS_H

#include <cstdint>
#include <initializer_list>
#include <vector>

inline constexpr int kCisPixels = 1296;
// Pixels outside this span are the sensor's ends: a narrow one there is
// forgiven, inside it the sheet or the sensor is bad.
inline constexpr int kCisCheckedFirst = 50;
inline constexpr int kCisCheckedLast = 1286;
inline constexpr uint16_t kWordForgivenGrey = 0x407F;
inline constexpr int32_t kFrontMeasure = -353;
inline constexpr int32_t kRearMeasure = -354;

inline uint16_t CisWord(int multiplier, int dark) {
    return static_cast<uint16_t>(multiplier * 128 + (dark & 127));
}

// Grey plane of a QX31 grey unit or the QX170: multiplier 32767 / (white -
// dark), at least 128; a difference of 64 or less gets 0x407F outside
// 50..1286 and stops the plane with the error inside.  0 or the error.
int32_t CisGreyPlane(const uint8_t *white, const uint8_t *dark, int32_t error, std::vector<uint16_t> *words);

// The upload packet: command, 0x80 0x03 0x07, the table length, the planes.
std::vector<uint8_t> CisPacket(uint8_t command, std::initializer_list<const std::vector<uint16_t> *> planes);

#endif // DVK_SERVICE_WORDS_H

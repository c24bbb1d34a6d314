// Decoding of the magnetic codeline signals, in C++ terms; the C entries
// of the library are thin calls into these.
#ifndef INKSIG_CORE_H
#define INKSIG_CORE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace inksig {

enum class Blanks { None, One, All };

// One character position of a reading: a character, '!' or a run of empty
// pitch positions before it.
struct Cell {
    char c = '!';
    int blanksBefore = 0;
};

struct Reading {
    std::vector<Cell> cells;
    int read = 0;     // characters read
    int rejects = 0;  // '!'
    // Text with the blanks the mode asks for.
    std::string Text(Blanks blanks) const;
    // Better of two readings of the same codeline: more characters read,
    // then fewer rejects.
    bool BetterThan(const Reading &other) const;
};

// Signal as signed values around the quiet level, with its noise level.
struct Signal {
    std::vector<float> x;
    float sigma = 0;  // robust noise estimate
    float peak = 0;   // typical height of the strong pulses
};
Signal Prepare(const uint8_t *samples, size_t count);

Reading DecodeE13B(const Signal &s);
Reading DecodeCmc7(const Signal &s);

}  // namespace inksig

#endif

// Micro-perforated characters on the synthetic cheques, the glass seen
// through the holes, and the glass ladder beside the document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qxsim {

struct DocumentSpec;

// Where the punched text stands (README "Micro-perforated cheques").
constexpr double kMicroHoleLeftInch = 1.5;    // first character from the image's left edge
constexpr double kMicroHoleBottomInch = 1.0;  // lowest holes above the cheque's bottom edge

// The document options microholes=TEXT, pattern=front|rear|none and
// fake-holes; false for any other option or a bad value.
bool microHoleOption(const std::string &key, const std::string &value, bool hasValue, DocumentSpec &spec,
                     bool &taken);
// Before the skew: punched holes are marked, printed dots drawn.  Rasters
// are top-first rows of `width` pixels, 1296 rows.
void markMicroHoles(const DocumentSpec &spec, std::vector<uint8_t> &front, std::vector<uint8_t> &rear, int width);
// After the skew: each marked hole shows the other side's glass at its
// row, and the ladder fills the first 12 columns (1 mm) of the pattern side.
void fillMicroHoles(const DocumentSpec &spec, std::vector<uint8_t> &front, std::vector<uint8_t> &rear, int width);

}  // namespace qxsim

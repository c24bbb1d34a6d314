// Codelines printed for optical reading only: OCR-A and OCR-B in toner,
// and the mixed line of CMC7, an 'X' and E13B.  None carries magnetic ink.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qxsim {

struct DocumentSpec;

// The document options ocr-a, ocr-b and mixed, and dropout=P (the chance
// per character of a short loss of the magnetic signal, 0 to 1); `taken`
// tells whether the key was one of them.
bool opticalCodelineOption(const std::string &key, const std::string &value, bool hasValue, DocumentSpec &spec,
                           bool &taken);
// A document whose codeline is printed for optical reading only.
bool isOpticalDocument(const DocumentSpec &spec);
// The characters such a codeline may hold (for mixed: the CMC7 part, one
// 'X', then the E13B part).
bool isValidOpticalCodeline(const DocumentSpec &spec, const std::string &text);
// The codeline made from the document's seed.
std::string makeOpticalCodeline(const DocumentSpec &spec);
// Draws the codeline on a top-first raster of `width` columns and 1296
// rows, where the magnetic codeline would stand: its right end
// `rightInch` from the right edge, its baseline `baselineInch` above the
// bottom edge.  False when a glyph could not be drawn (an outline font
// missing).
bool drawOpticalCodeline(const DocumentSpec &spec, const std::string &text, std::vector<uint8_t> &raster, int width,
                         double rightInch, double baselineInch);

}  // namespace qxsim

// A document's result: image file names, window titles and the codeline
// lines its windows show; the saving of its images.
#pragma once

#include "DemoState.h"

#include <string>
#include <vector>

namespace qxw31 {

// An image window shows at most six text lines, laid end to end in 1536
// bytes (each with its NUL, then an empty one).
constexpr size_t kCodelineBlockBytes = 1536;
constexpr size_t kMaxTextLines = 6;

// Program folder + "Images/Image_" + number (at least four digits) + "FF"
// or "BB" + the format's extension; empty for a format without files.
std::string DocumentImagePath(const std::string &programFolder, uint16_t number, uint16_t fileFormat, bool front);

// Saves the given images (either may be null) in the format; the replies
// are not looked at.
void SaveDocumentImages(DemoContext &c, uint16_t number, uint16_t fileFormat, HANDLE front, HANDLE rear);

enum class ResultSide { Back, Front, FrontUv, Merged, Codeline };

std::string ResultTitle(uint16_t pass, ResultSide side, int32_t document, bool inkDetectorUnit, int inkResult,
                        int32_t reply);

// The third text, the first, the second, then the list (strings ended by
// an empty one); empty or missing texts left out; stops at six lines or
// when the next would not fit the block.
std::vector<std::string> CodelineLines(const char *first, const char *second, const char *third, const char *list);

}  // namespace qxw31

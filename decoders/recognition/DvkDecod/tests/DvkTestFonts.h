// Small hand-made fonts and font folders for the tests.
#ifndef DVK_TEST_FONTS_H
#define DVK_TEST_FONTS_H

#include <filesystem>
#include <string>
#include <vector>

#include "DvkFont.h"

namespace dvktest {

// A valid font with one class: frame 8 bits x 2 rows, 2-bit tuples, two per
// row (4 features of 4 values).
dvk::FontRecord TinyFont(char id, int year, int month, int day, const std::string &name);

// A fresh folder below the test's temporary folder, mode 0755.
std::filesystem::path FreshFolder(const std::string &name);
void WriteFile(const std::filesystem::path &path, const std::vector<uint8_t> &bytes);

}  // namespace dvktest

#endif

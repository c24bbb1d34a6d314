// Where a test program finds the kit: CTest says so in QX_BIN_DIR,
// QX_SOURCE_DIR and QX_LOCK_DIR; run by hand, the program fills in what is
// missing from its own place in the build folder (tests/NAME beside bin/
// and locks/NAME), so it runs from any folder.
#pragma once

#include <string>

namespace qxtest {

// The folder of the kit's libraries and programs (build/bin).
std::string BinDir();
// The top of the source tree.
std::string SourceDir();
// This program's own folder of cross-process locks.
std::string LockDir();

}  // namespace qxtest

// The parts of libQxApi.so that fill another part's slots, put there when
// the library loads.  Each part also links on its own (its tests call the
// same installers they need), and the library's link sees every reference.
#include "Qx31Raw.h"

namespace {

__attribute__((constructor)) void QxWireParts() noexcept { Qx31InstallRawParts(); }

} // namespace

// The reader's bounds on the work of one page (the benchmark prints them).
#pragma once

namespace QRCode {

// Places on a page that the locator names several times (one group of
// squares each) and that give no symbol are decoded at most this many
// times: each decode sweeps every threshold and grid step.  On the suite's
// tuned part a clean symbol turned 210 degrees is read at its fourth region
// only (3 loses it); the random pages read as many with 1.
constexpr int kMaxTriesOfAPlace = 4;

}  // namespace QRCode

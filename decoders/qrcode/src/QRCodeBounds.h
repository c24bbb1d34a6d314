// The reader's bounds on the work of one page (the benchmark prints them).
#pragma once

namespace QRCode {

// Places on a page that the locator names several times (one group of
// squares each) and that give no symbol are decoded at most this many
// times: each decode sweeps every threshold and grid step.  On the suite's
// tuned part 1, 2 and 3 read as many as no bound; 2 keeps a second try.
constexpr int kMaxTriesOfAPlace = 2;

}  // namespace QRCode

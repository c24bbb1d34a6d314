#pragma once

#include <algorithm>

namespace dvk {

// The middle value of [first, last), the upper one of an even count; the
// range is reordered.  The range must not be empty.
template <class It>
auto MiddleOf(It first, It last) {
    const It middle = first + (last - first) / 2;
    std::nth_element(first, middle, last);
    return *middle;
}

// As MiddleOf, but the lower one of an even count.
template <class It>
auto LowerMiddleOf(It first, It last) {
    const It middle = first + (last - first - 1) / 2;
    std::nth_element(first, middle, last);
    return *middle;
}

}  // namespace dvk

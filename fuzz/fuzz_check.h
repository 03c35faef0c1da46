// A property the code under test must keep: a broken one aborts, which
// libFuzzer reports as a finding with the input that broke it.
#pragma once

#include <cstdlib>

namespace orvane::fuzz {

inline void require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace orvane::fuzz

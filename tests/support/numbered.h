// Names with a running number for tests that make many rows.
#pragma once

#include <string>

namespace orvane::test {

// prefix + n, built in place: gcc 12 warns falsely on "x" + std::to_string(n).
inline std::string numbered(const char* prefix, int n) {
    std::string s = prefix;
    s += std::to_string(n);
    return s;
}

}  // namespace orvane::test

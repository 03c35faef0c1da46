// ASCII-only text helpers: bytes of 128 and more (other scripts, UTF-8
// continuations) pass through untouched, so the result is as valid as the input.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// ASCII letters A to Z lowered; every other byte unchanged.
inline std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace orvane

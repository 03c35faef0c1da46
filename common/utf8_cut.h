// Byte limits on UTF-8 text: a cut that never splits a character, so a cut
// text is still valid UTF-8 when the whole was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

// The longest prefix of `s` of at most `max_bytes` bytes that ends on a
// character boundary: the character straddling the limit is dropped whole.
inline std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return s;
    std::size_t cut = max_bytes;
    // A continuation byte (10xxxxxx) at the cut means a character straddles it.
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return s.substr(0, cut);
}

// The text itself when it fits, else its utf8_prefix marked as cut with "...":
// at most `max_bytes` + 3 bytes, for shown texts (report excerpts, command
// descriptions) rather than stored limits.
inline std::string excerpt(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return std::string(s);
    std::string out(utf8_prefix(s, max_bytes));
    out += "...";
    return out;
}

}  // namespace orvane

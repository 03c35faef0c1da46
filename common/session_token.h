// 16 opaque bytes naming a logged-in session, a second-factor challenge or a
// voice, video or call participation. All zero means "no token".
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace orvane {

struct SessionToken {
    std::array<uint8_t, 16> bytes{};

    bool is_zero() const {
        return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
    }
    bool operator==(const SessionToken&) const = default;
};

// Hash maps keyed by a token hash its first 8 bytes read as a little-endian u64.
struct SessionTokenHash {
    size_t operator()(const SessionToken& t) const {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | t.bytes[static_cast<size_t>(i)];
        return static_cast<size_t>(v);
    }
};

}  // namespace orvane

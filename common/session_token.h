// 16 random bytes naming a logged-in session, a pending second-factor challenge,
// or a voice, video or call participation. All zero means "none".
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>

namespace orvane {

struct SessionToken {
    std::array<uint8_t, 16> bytes{};

    bool is_zero() const {
        for (uint8_t b : bytes)
            if (b) return false;
        return true;
    }
    friend bool operator==(const SessionToken&, const SessionToken&) = default;
};

struct SessionTokenHash {
    // The first 8 bytes as a little-endian u64: the bytes are random already.
    size_t operator()(const SessionToken& t) const {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(t.bytes[i]) << (8 * i);
        return static_cast<size_t>(v);
    }
};

}  // namespace orvane

template <>
struct std::hash<orvane::SessionToken> : orvane::SessionTokenHash {};

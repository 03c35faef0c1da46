// Names a logged-in session, a pending two-factor challenge, or one voice,
// video or call participation. 16 opaque bytes; all zero means "no token" and is
// never generated (crypto::generate_session_token). On the wire it is 16 raw
// bytes without a length prefix.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace orvane {

struct SessionToken {
    static constexpr size_t SIZE = 16;
    std::array<uint8_t, SIZE> bytes{};

    bool is_zero() const;
    // Constant-time over all 16 bytes: tokens are bearer secrets.
    bool operator==(const SessionToken& other) const;
    // Key for hash maps: the first 8 bytes read as a little-endian u64.
    uint64_t hash_key() const;
};

// Explicit hasher for maps that name it; the same as std::hash below.
struct SessionTokenHash {
    size_t operator()(const SessionToken& t) const noexcept { return static_cast<size_t>(t.hash_key()); }
};

}  // namespace orvane

template <>
struct std::hash<orvane::SessionToken> {
    size_t operator()(const orvane::SessionToken& t) const noexcept { return static_cast<size_t>(t.hash_key()); }
};

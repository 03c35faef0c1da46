// The size limits of the pictures uploaded whole in one request, in bytes,
// and the largest payload their routes let through. An image up to twice its
// limit still reaches its handler, which answers it with the limit's text; a
// frame larger than that is no honest attempt and is dropped undecoded.
#pragma once

#include <cstdint>

namespace orvane::server::media {

inline constexpr uint32_t SERVER_ICON_MAX_BYTES = 524288;     // 512 KiB
inline constexpr uint32_t SERVER_BANNER_MAX_BYTES = 1048576;  // 1 MiB
inline constexpr uint32_t ROLE_ICON_MAX_BYTES = 131072;       // 128 KiB
inline constexpr uint32_t CUSTOM_EMOJI_MAX_BYTES = 262144;    // 256 KiB

// Room for the record's other fields: a role id, or an emoji name (a u16
// length and at most 65535 bytes, so a long name still gets its refusal).
inline constexpr uint32_t image_route_bound(uint32_t limit, uint32_t other_fields) {
    return 2 * limit + 4 + other_fields;
}

}  // namespace orvane::server::media

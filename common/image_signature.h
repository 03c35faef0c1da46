// The image kinds a member may upload as a picture (avatars, banners, server
// and role icons), told by their leading bytes alone: nothing else of the file
// is parsed, so no decoder ever sees what a member sent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace orvane {

inline constexpr std::array<std::string_view, 4> IMAGE_SIGNATURES{
    std::string_view("\x89PNG", 4),      // PNG
    std::string_view("\xFF\xD8\xFF", 3), // JPEG
    std::string_view("GIF8", 4),         // GIF
    std::string_view("BM", 2),           // BMP
};

// Whether `image` holds at least `min_bytes` bytes (never fewer than the
// longest signature) and begins with one of the signatures above.
inline bool is_supported_image(const std::vector<uint8_t>& image, std::size_t min_bytes) {
    if (image.size() < min_bytes || image.size() < 4) return false;
    const std::string_view head(reinterpret_cast<const char*>(image.data()), 4);
    for (const std::string_view signature : IMAGE_SIGNATURES)
        if (head.starts_with(signature)) return true;
    return false;
}

}  // namespace orvane

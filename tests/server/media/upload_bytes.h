// Small files the media tests upload: a JPEG with or without an APP1
// (metadata) segment, and PNG and GIF files of a chosen size.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane::server::test {

using Bytes = std::vector<uint8_t>;

// FF D8, APP0, an APP1 of `exif` payload bytes (none when 0; at most 65533,
// its length being 16 bits), the scan, FF D9.
inline Bytes jpeg_bytes(size_t exif) {
    const Bytes head = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F'};
    const Bytes scan = {0xFF, 0xDA, 0x00, 0x02, 0x11, 0x22, 0x33, 0xFF, 0xD9};
    Bytes app1(exif > 0 ? exif + 4 : 0, 'E');
    if (exif > 0) {
        const size_t length = exif + 2;
        app1[0] = 0xFF;
        app1[1] = 0xE1;
        app1[2] = static_cast<uint8_t>(length >> 8);
        app1[3] = static_cast<uint8_t>(length);
    }
    Bytes b;
    b.reserve(head.size() + app1.size() + scan.size());
    b.insert(b.end(), head.begin(), head.end());
    b.insert(b.end(), app1.begin(), app1.end());
    b.insert(b.end(), scan.begin(), scan.end());
    return b;
}

// The PNG signature, padded with zeros to `size` bytes (at least 8).
inline Bytes png_bytes(size_t size) {
    static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes b(size > 8 ? size : 8, 0);
    for (size_t i = 0; i < 8; ++i) b[i] = signature[i];
    return b;
}

inline Bytes gif_bytes() { return {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}; }

}  // namespace orvane::server::test

// Small builders for expected wire bytes in record tests: hex literals, a
// u16-prefixed string, concatenation, and whole-buffer encode/decode.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/binary_reader.h"
#include "common/binary_writer.h"

namespace orvane::test {

// "06 05 35 00" -> {0x06, 0x05, 0x35, 0x00}; blanks are ignored.
inline std::vector<uint8_t> hex(std::string_view s) {
    std::vector<uint8_t> out;
    int hi = -1;
    for (char c : s) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (hi < 0) hi = v;
        else {
            out.push_back(static_cast<uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

// A string as it travels: u16 little-endian length, then the bytes.
inline std::vector<uint8_t> wire_str(std::string_view s) {
    std::vector<uint8_t> out = {static_cast<uint8_t>(s.size()), static_cast<uint8_t>(s.size() >> 8)};
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

template <class T>
std::vector<uint8_t> bytes_of(const T& r) {
    BinaryWriter w;
    serialize(w, r);
    return w.data();
}

template <class T>
bool decode_bytes(const std::vector<uint8_t>& b, T& out) {
    BinaryReader r(b);
    return deserialize(r, out);
}

}  // namespace orvane::test

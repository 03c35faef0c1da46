// Byte helpers shared by the crypto tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::test {

inline std::vector<uint8_t> from_hex(std::string_view hex) {
    std::vector<uint8_t> out;
    // Reads two characters at a time through std::stoi in base 16; the i + 1 bound drops an odd
    // final character, so "0a1" gives the single byte 0x0a.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

inline std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

inline std::string text_of(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

}  // namespace orvane::test

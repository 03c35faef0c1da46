/*
 * Converts between bytes and base32 text through a bit accumulator. Encoding takes 5 bits per
 * symbol and decoding 8 bits per byte.
 */
#include "common/crypto/base32.h"

namespace orvane::crypto {

namespace {
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int symbol_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
}
}  // namespace

std::string base32_encode(std::span<const uint8_t> data) {
    std::string out;
    out.reserve((data.size() * 8 + 4) / 5);
    uint32_t acc = 0;
    int bits = 0;
    for (uint8_t b : data) {
        // Only the low `bits` (at most 12) are ever read, so the high bits lost by shifting do not
        // matter. For example, byte 0xFF yields '7', and its 3 leftover bits, zero-padded, yield
        // '4'.
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.push_back(ALPHABET[(acc >> bits) & 0x1F]);
        }
    }
    if (bits > 0) out.push_back(ALPHABET[(acc << (5 - bits)) & 0x1F]);
    return out;
}

std::vector<uint8_t> base32_decode(std::string_view text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() * 5 / 8);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = symbol_value(c);
        if (v < 0) continue;
        acc = (acc << 5) | static_cast<uint32_t>(v);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return out;
}

}  // namespace orvane::crypto

// Builds expected wire bytes by hand, little-endian, for byte-level record tests:
//   Bytes().u64(7).u32(3).str("hi").take()
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::test {

// Numbers are written little-endian at their fixed width. str() puts a u16 length before the
// characters, and bytes() puts a u32 length before the data.
class Bytes {
public:
    Bytes() = default;
    explicit Bytes(std::vector<uint8_t> start) : out_(std::move(start)) {}  // appends after `start`
    Bytes& u8(uint8_t v) { return le(v, 1); }
    Bytes& u16(uint16_t v) { return le(v, 2); }
    Bytes& u32(uint32_t v) { return le(v, 4); }
    Bytes& u64(uint64_t v) { return le(v, 8); }
    // The value keeps its two's-complement bits, so -1 becomes eight 0xFF bytes.
    Bytes& i64(int64_t v) { return le(static_cast<uint64_t>(v), 8); }
    Bytes& str(std::string_view s) {
        u16(static_cast<uint16_t>(s.size()));
        out_.insert(out_.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& bytes(const std::vector<uint8_t>& v) {  // u32 length prefix
        u32(static_cast<uint32_t>(v.size()));
        out_.insert(out_.end(), v.begin(), v.end());
        return *this;
    }
    // Returns a copy, so the builder can still be extended or taken again afterwards.
    std::vector<uint8_t> take() const { return out_; }
    operator std::vector<uint8_t>() const { return out_; }

private:
    Bytes& le(uint64_t v, int width) {
        // Writes the low byte first. For example, u16(0x1234) pushes 0x34 and then 0x12.
        for (int i = 0; i < width; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    std::vector<uint8_t> out_;
};

}  // namespace orvane::test

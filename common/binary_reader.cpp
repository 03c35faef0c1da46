/*
 * Implements the reader's cursor. Each read first asks take whether enough bytes remain, then
 * decodes bytes at pos_ and advances. Length-prefixed reads compare the stored length with what
 * remains, so a record that claims more than its input fails instead of reading on.
 */
#include "common/binary_reader.h"

#include <cstring>

namespace orvane {

// Only checks and never moves pos_. Comparing with size_ - pos_, rather than pos_ + width, cannot
// overflow.
bool BinaryReader::take(uint64_t width) {
    if (width > size_ - pos_) {
        failed_ = true;
        return false;
    }
    return true;
}

uint64_t BinaryReader::read_le(int width) {
    if (!take(width)) return 0;
    uint64_t v = 0;
    // Byte i lands at bits 8i, so the bytes 34 12 give 0x1234.
    for (int i = 0; i < width; ++i) v |= static_cast<uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += width;
    return v;
}

uint8_t BinaryReader::read_u8() { return static_cast<uint8_t>(read_le(1)); }
uint16_t BinaryReader::read_u16() { return static_cast<uint16_t>(read_le(2)); }
uint32_t BinaryReader::read_u32() { return static_cast<uint32_t>(read_le(4)); }
uint64_t BinaryReader::read_u64() { return read_le(8); }

float BinaryReader::read_f32() {
    const uint32_t bits = read_u32();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::string BinaryReader::read_string() {
    const bool was_failed = failed_;
    if (!take(2)) return {};
    const uint16_t n = read_u16();
    // An earlier failure, or a length past the end, still consumes the 2-byte prefix. For example,
    // prefix 10 with 5 bytes left moves pos_ by 2 and returns empty.
    if (was_failed || n > size_ - pos_) {
        failed_ = true;
        return {};
    }
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
}

std::vector<uint8_t> BinaryReader::read_bytes() {
    const std::span<const uint8_t> v = read_bytes_view();
    return {v.begin(), v.end()};
}

std::span<const uint8_t> BinaryReader::read_bytes_view() {
    const bool was_failed = failed_;
    if (!take(4)) return {};
    const uint32_t n = read_u32();
    if (was_failed || n > size_ - pos_) {
        failed_ = true;
        return {};
    }
    const std::span<const uint8_t> v(data_ + pos_, n);
    pos_ += n;
    return v;
}

void BinaryReader::read_raw(uint8_t* out, uint64_t n) {
    if (!take(n)) return;
    if (n) std::memcpy(out, data_ + pos_, n);
    pos_ += n;
}

}  // namespace orvane

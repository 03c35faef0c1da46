// Bounds-checked cursor over bytes it does not own (the input must outlive it).
// It never throws and never reads past `size`: a failed read sets a sticky flag
// and yields 0, false, or an empty value. Primitive reads ignore an earlier
// failure (they succeed when enough bytes remain); string and byte-array reads
// after a failure consume only their prefix and return empty.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvane {

class BinaryReader {
public:
    BinaryReader(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
    explicit BinaryReader(const std::vector<uint8_t>& v) : BinaryReader(v.data(), v.size()) {}

    uint8_t read_u8();
    uint16_t read_u16();
    uint32_t read_u32();
    uint64_t read_u64();
    int64_t read_i64() { return static_cast<int64_t>(read_u64()); }
    float read_f32();
    bool read_bool() { return read_u8() != 0; }
    std::string read_string();
    std::vector<uint8_t> read_bytes();
    // The same field as a view into the input, valid as long as the input.
    std::span<const uint8_t> read_bytes_view();
    // Copies `n` bytes into `out`; on too few bytes `out` is left untouched.
    void read_raw(uint8_t* out, uint64_t n);

    uint64_t position() const { return pos_; }
    uint64_t size() const { return size_; }
    uint64_t remaining() const { return size_ - pos_; }
    bool failed() const { return failed_; }
    // Marks the record as malformed (a value outside its allowed range).
    void fail() { failed_ = true; }

private:
    bool take(uint64_t width);  // true and advances when `width` bytes remain
    uint64_t read_le(int width);

    const uint8_t* data_;
    uint64_t size_;
    uint64_t pos_ = 0;
    bool failed_ = false;
};

}  // namespace orvane

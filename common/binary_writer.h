// Little-endian byte writer behind every wire record. It only appends; it never
// fails except on memory exhaustion. Strings longer than 65535 bytes are cut on
// a UTF-8 boundary so that their length fits the u16 prefix.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class BinaryWriter {
public:
    void write_u8(uint8_t v) { buf_.push_back(v); }
    void write_u16(uint16_t v);
    void write_u32(uint32_t v);
    void write_u64(uint64_t v);
    void write_i64(int64_t v) { write_u64(static_cast<uint64_t>(v)); }
    void write_f32(float v);
    void write_bool(bool v) { buf_.push_back(v ? 1 : 0); }
    void write_string(std::string_view s);
    void write_bytes(const std::vector<uint8_t>& v) { write_bytes(v.data(), v.size()); }
    void write_bytes(const uint8_t* p, uint64_t n);
    void write_raw(const uint8_t* p, uint64_t n);

    const std::vector<uint8_t>& data() const { return buf_; }
    std::vector<uint8_t>& data() { return buf_; }
    size_t size() const { return buf_.size(); }

private:
    std::vector<uint8_t> buf_;
};

// Length written for a string of `s.size()` bytes: the whole length up to
// 65535, else the longest prefix that fits and does not split a UTF-8 sequence.
uint16_t wire_string_length(std::string_view s);

}  // namespace orvane

// Little-endian byte writer behind every wire record. It only appends. Strings
// longer than 65535 bytes are cut on a UTF-8 boundary so that their length fits
// the u16 prefix; a list or byte count its prefix cannot carry is never cut or
// wrapped: the writer is marked failed (sticky) and the senders refuse it.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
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

    // Writes `n` in the width of `Count`; false (and failed()) when it does not fit.
    template <class Count>
    bool write_count(uint64_t n) {
        static_assert(std::is_unsigned_v<Count> && sizeof(Count) <= 4, "a u8, u16 or u32 count");
        if (n > std::numeric_limits<Count>::max()) {
            failed_ = true;
            return false;
        }
        if constexpr (sizeof(Count) == 1) write_u8(static_cast<uint8_t>(n));
        else if constexpr (sizeof(Count) == 2) write_u16(static_cast<uint16_t>(n));
        else write_u32(static_cast<uint32_t>(n));
        return true;
    }
    // A count did not fit its prefix: these bytes are no record.
    bool failed() const { return failed_; }

    const std::vector<uint8_t>& data() const { return buf_; }
    std::vector<uint8_t>& data() { return buf_; }
    size_t size() const { return buf_.size(); }

private:
    std::vector<uint8_t> buf_;
    bool failed_ = false;
};

// Length written for a string of `s.size()` bytes: the whole length up to
// 65535, else the longest prefix that fits and does not split a UTF-8 sequence.
uint16_t wire_string_length(std::string_view s);

}  // namespace orvane

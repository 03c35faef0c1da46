// Bytes for tests: expected wire bytes built by hand, field by field, for
// golden-vector record tests (an independent spelling of a layout, so that a
// swapped or mis-sized field shows as a byte difference), and a record's own
// encoding and decoding.
//   Bytes().u64(7).u32(3).str("hi").take()      hex("06 05 35 00")
//
// A later change's record tests compare to_bytes(record) with a Bytes() or
// hex() spelling of its layout in a table of Golden rows, and list its records
// in SWEEP_RECORDS (record_sweep.h).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/binary_reader.h"
#include "common/binary_writer.h"
#include "common/session_token.h"

namespace orvane::test {

class Bytes {
public:
    Bytes() = default;
    explicit Bytes(std::vector<uint8_t> start) : b_(std::move(start)) {}  // appends after `start`
    Bytes& u8(uint8_t v) { return le(v, 1); }
    Bytes& u16(uint16_t v) { return le(v, 2); }
    Bytes& u32(uint32_t v) { return le(v, 4); }
    Bytes& u64(uint64_t v) { return le(v, 8); }
    Bytes& i64(int64_t v) { return le(static_cast<uint64_t>(v), 8); }
    Bytes& str(std::string_view s) {  // u16 length prefix
        u16(static_cast<uint16_t>(s.size()));
        b_.insert(b_.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& bytes(const std::vector<uint8_t>& v) {  // u32 length prefix
        u32(static_cast<uint32_t>(v.size()));
        return raw(v);
    }
    Bytes& raw(const std::vector<uint8_t>& v) {
        b_.insert(b_.end(), v.begin(), v.end());
        return *this;
    }
    Bytes& fill(size_t n, uint8_t v) {  // e.g. a 16-byte token
        b_.insert(b_.end(), n, v);
        return *this;
    }
    const std::vector<uint8_t>& get() const { return b_; }
    std::vector<uint8_t> take() const { return b_; }
    operator const std::vector<uint8_t>&() const { return b_; }

private:
    Bytes& le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    std::vector<uint8_t> b_;
};

// "06 05 35 00" -> {0x06, 0x05, 0x35, 0x00}; anything but hex digits is ignored.
inline std::vector<uint8_t> hex(std::string_view s) {
    std::vector<uint8_t> out;
    int hi = -1;
    for (char c : s) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

// A string as it travels: u16 little-endian length, then the bytes.
inline std::vector<uint8_t> wire_str(std::string_view s) { return Bytes().str(s).take(); }

inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
inline std::string text_of(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

// A record as its serializer writes it: as a payload to send, or as bytes.
template <class T>
BinaryWriter encode(const T& r) {
    BinaryWriter w;
    serialize(w, r);
    return w;
}

template <class T>
std::vector<uint8_t> to_bytes(const T& r) {
    return encode(r).data();
}

template <class T>
bool from_bytes(const uint8_t* p, size_t n, T& out) {
    BinaryReader r(p, n);
    return deserialize(r, out);
}

template <class T>
bool from_bytes(const std::vector<uint8_t>& b, T& out) {
    return from_bytes(b.data(), b.size(), out);
}

// Whether the bytes decode as a `T`.
template <class T>
bool decodes(const std::vector<uint8_t>& b) {
    T out{};
    return from_bytes(b, out);
}

// A token whose 16 bytes are all `v`.
inline SessionToken token_of(uint8_t v) {
    SessionToken t;
    t.bytes.fill(v);
    return t;
}

// One golden case: what a record encodes to against what the layout says.
struct Golden {
    const char* name;
    std::vector<uint8_t> actual;
    std::vector<uint8_t> expected;
};

}  // namespace orvane::test

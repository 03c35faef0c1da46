// Builds expected wire bytes by hand, field by field, for golden-vector tests of
// the records: an independent spelling of a layout, so that a swapped or
// mis-sized field shows as a byte difference.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/binary_reader.h"
#include "common/binary_writer.h"

namespace orvane::test {

class Bytes {
public:
    Bytes& u8(uint8_t v) { return le(v, 1); }
    Bytes& u16(uint16_t v) { return le(v, 2); }
    Bytes& u32(uint32_t v) { return le(v, 4); }
    Bytes& u64(uint64_t v) { return le(v, 8); }
    Bytes& i64(int64_t v) { return le(static_cast<uint64_t>(v), 8); }
    Bytes& str(std::string_view s) {
        u16(static_cast<uint16_t>(s.size()));
        b_.insert(b_.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& bytes(const std::vector<uint8_t>& v) {  // u32 length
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
    operator const std::vector<uint8_t>&() const { return b_; }

private:
    Bytes& le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    std::vector<uint8_t> b_;
};

template <class T>
std::vector<uint8_t> wire(const T& r) {
    BinaryWriter w;
    serialize(w, r);
    return w.data();
}

template <class T>
bool read_wire(const std::vector<uint8_t>& b, T& out) {
    BinaryReader r(b);
    return deserialize(r, out);
}

// One golden case: what a record encodes to against what the layout says.
struct Golden {
    const char* name;
    std::vector<uint8_t> actual;
    std::vector<uint8_t> expected;
};

}  // namespace orvane::test

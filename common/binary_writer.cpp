/*
 * Appends values to buf_ least significant byte first, the order BinaryReader decodes. Strings get
 * a u16 length prefix and byte arrays a u32 count, each followed by the bytes.
 */
#include "common/binary_writer.h"

#include <cstring>

#include "common/utf8_cut.h"

namespace orvane {

void BinaryWriter::write_u16(uint16_t v) {
    buf_.push_back(static_cast<uint8_t>(v));
    buf_.push_back(static_cast<uint8_t>(v >> 8));
}

void BinaryWriter::write_u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) buf_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void BinaryWriter::write_u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) buf_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void BinaryWriter::write_f32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    write_u32(bits);
}

uint16_t wire_string_length(std::string_view s) {
    return static_cast<uint16_t>(utf8_prefix(s, 0xFFFF).size());
}

void BinaryWriter::write_string(std::string_view s) {
    // The prefix and the copied bytes both use the cut length, so an oversized string still forms
    // a consistent record.
    const uint16_t n = wire_string_length(s);
    write_u16(n);
    buf_.insert(buf_.end(), s.begin(), s.begin() + n);
}

void BinaryWriter::write_bytes(const uint8_t* p, uint64_t n) {
    // When n exceeds a u32, neither the count nor the bytes are appended.
    if (write_count<uint32_t>(n)) write_raw(p, n);
}

void BinaryWriter::write_raw(const uint8_t* p, uint64_t n) {
    if (n) buf_.insert(buf_.end(), p, p + n);
}

}  // namespace orvane

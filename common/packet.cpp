/*
 * Frames a writer's payload behind the eight-byte header in one buffer, every header field written
 * little-endian.
 */
#include "common/packet.h"

#include <cstring>

#include "common/little_endian.h"

namespace orvane {

std::vector<uint8_t> build_packet(uint16_t type, const BinaryWriter& w, uint16_t protocol) {
    const auto& payload = w.data();
    std::vector<uint8_t> out(FRAME_HEADER_SIZE + payload.size());
    // The payload size is cast to u32; a 300-byte payload writes 2C 01 00 00.
    const uint32_t len = static_cast<uint32_t>(payload.size());
    put_u32_le(out.data(), len);
    out[4] = static_cast<uint8_t>(type);
    out[5] = static_cast<uint8_t>(type >> 8);
    out[6] = static_cast<uint8_t>(protocol);
    out[7] = static_cast<uint8_t>(protocol >> 8);
    // The copy is skipped for an empty payload, whose data() may be null.
    if (!payload.empty()) std::memcpy(out.data() + FRAME_HEADER_SIZE, payload.data(), payload.size());
    return out;
}

}  // namespace orvane

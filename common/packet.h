// Frame header shared by both directions: u32 payload length, u16 message type,
// u16 protocol field, then the payload.
#pragma once

#include <cstdint>
#include <vector>

#include "common/binary_writer.h"

namespace orvane {

inline constexpr uint16_t PROTOCOL_VERSION = 6;
inline constexpr size_t FRAME_HEADER_SIZE = 8;

// One allocation: header and payload; the writer is left unchanged.
std::vector<uint8_t> build_packet(uint16_t type, const BinaryWriter& w, uint16_t protocol = PROTOCOL_VERSION);

}  // namespace orvane

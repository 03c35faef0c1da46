/*
 * Converts between the 28-byte wire header and VoicePacketHeader, using the same offset constants
 * both ways.
 */
#include "common/voice_packet.h"

#include <cstring>

#include "common/little_endian.h"

namespace orvane {

namespace {

// One table of offsets drives both directions.
constexpr size_t CHANNEL_AT = 16;
constexpr size_t SEQUENCE_AT = 20;
constexpr size_t LENGTH_AT = 24;
constexpr size_t FLAGS_AT = 26;
constexpr size_t RESERVED_AT = 27;

}  // namespace

bool read_voice_header(const uint8_t* data, size_t len, VoicePacketHeader& out) {
    // A short buffer is refused before any field of `out` is written.
    if (len < VOICE_HEADER_SIZE) return false;
    // The token is copied as raw bytes, with no byte-order conversion.
    std::memcpy(out.token.bytes.data(), data, SessionToken::SIZE);
    out.channel_id = get_u32_le(data + CHANNEL_AT);
    out.sequence = get_u32_le(data + SEQUENCE_AT);
    out.payload_length = get_u16_le(data + LENGTH_AT);
    out.flags = data[FLAGS_AT];
    out.reserved = data[RESERVED_AT];
    return true;
}

// No length is given: `out` must have room for VOICE_HEADER_SIZE bytes.
void write_voice_header(const VoicePacketHeader& h, uint8_t* out) {
    std::memcpy(out, h.token.bytes.data(), SessionToken::SIZE);
    put_u32_le(out + CHANNEL_AT, h.channel_id);
    put_u32_le(out + SEQUENCE_AT, h.sequence);
    // Written low byte first: payload_length 0x0102 becomes bytes 0x02, 0x01.
    out[LENGTH_AT] = static_cast<uint8_t>(h.payload_length);
    out[LENGTH_AT + 1] = static_cast<uint8_t>(h.payload_length >> 8);
    out[FLAGS_AT] = h.flags;
    out[RESERVED_AT] = h.reserved;
}

}  // namespace orvane

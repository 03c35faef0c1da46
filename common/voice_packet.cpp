#include "common/voice_packet.h"

#include <cstring>

namespace orvane {

namespace {

// One table of offsets drives both directions.
constexpr size_t CHANNEL_AT = 16;
constexpr size_t SEQUENCE_AT = 20;
constexpr size_t LENGTH_AT = 24;
constexpr size_t FLAGS_AT = 26;
constexpr size_t RESERVED_AT = 27;

uint32_t get_u32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool read_voice_header(const uint8_t* data, size_t len, VoicePacketHeader& out) {
    if (len < VOICE_HEADER_SIZE) return false;
    std::memcpy(out.token.bytes.data(), data, SessionToken::SIZE);
    out.channel_id = get_u32(data + CHANNEL_AT);
    out.sequence = get_u32(data + SEQUENCE_AT);
    out.payload_length = static_cast<uint16_t>(data[LENGTH_AT] | data[LENGTH_AT + 1] << 8);
    out.flags = data[FLAGS_AT];
    out.reserved = data[RESERVED_AT];
    return true;
}

void write_voice_header(const VoicePacketHeader& h, uint8_t* out) {
    std::memcpy(out, h.token.bytes.data(), SessionToken::SIZE);
    put_u32(out + CHANNEL_AT, h.channel_id);
    put_u32(out + SEQUENCE_AT, h.sequence);
    out[LENGTH_AT] = static_cast<uint8_t>(h.payload_length);
    out[LENGTH_AT + 1] = static_cast<uint8_t>(h.payload_length >> 8);
    out[FLAGS_AT] = h.flags;
    out[RESERVED_AT] = h.reserved;
}

}  // namespace orvane

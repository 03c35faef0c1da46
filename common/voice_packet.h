// The header at the front of every voice, video and call datagram on the voice
// port. 28 bytes, little-endian:
//   0..15 token (raw), 16 channel_id u32, 20 sequence u32, 24 payload_length u16,
//   26 flags u8, 27 reserved u8.
// A directed datagram carries the 16-byte target token at 28..43. Everything
// after the header is the clients' business: the server relays datagrams
// whole and unchanged, and never compares payload_length with the real size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/session_token.h"

namespace orvane {

// Bits of `flags` the relay interprets; every other bit is relayed untouched.
enum class VoicePacketFlag : uint8_t {
    Video = 0x02,     // the sender's video stream, counted against the video cap
    VideoAlt = 0x04,  // the sender's second video stream, never capped
    Directed = 0x08,  // for the one participant named by the target token
};

inline constexpr size_t VOICE_HEADER_SIZE = 28;
inline constexpr size_t VOICE_DATAGRAM_MAX = 2048;  // longer datagrams are dropped, never cut
inline constexpr size_t VOICE_TARGET_OFFSET = 28;   // target token of a directed datagram
// Not 44 (header and target): a directed datagram needs a few bytes of its own.
inline constexpr size_t VOICE_DIRECTED_MIN = 50;

struct VoicePacketHeader {
    SessionToken token;
    uint32_t channel_id = 0;  // the router channel the token was issued for
    uint32_t sequence = 0;    // per stream of the token
    uint16_t payload_length = 0;
    uint8_t flags = 0;
    uint8_t reserved = 0;

    bool has(VoicePacketFlag f) const { return (flags & static_cast<uint8_t>(f)) != 0; }
};

// False (and `out` untouched) when fewer than VOICE_HEADER_SIZE bytes are given.
bool read_voice_header(const uint8_t* data, size_t len, VoicePacketHeader& out);
// Writes exactly VOICE_HEADER_SIZE bytes.
void write_voice_header(const VoicePacketHeader& h, uint8_t* out);

}  // namespace orvane

/*
 * Builds the associated-data values. Each text builder starts from its label and appends its
 * numbers through join, while the voice-packet builder writes a fixed binary layout instead.
 */
#include "common/crypto/aad.h"

#include <cstring>
#include <initializer_list>

#include "common/little_endian.h"

namespace orvane::crypto {

namespace {
// Numbers are joined with '|' and none follows the last, so dm_message_aad(7, 3) gives
// "orvane-dm|7|3". 32-bit numbers widen to 64 bits with the same decimal text.
std::string join(std::string_view label, std::initializer_list<uint64_t> numbers) {
    std::string out(label);
    bool first = true;
    for (uint64_t n : numbers) {
        if (!first) out.push_back('|');
        first = false;
        out += std::to_string(n);
    }
    return out;
}
}  // namespace

std::string dm_message_aad(uint64_t a, uint32_t b) { return join(DM_MESSAGE_AAD_LABEL, {a, b}); }

std::string channel_message_aad(uint32_t a, uint32_t b) { return join(CHANNEL_MESSAGE_AAD_LABEL, {a, b}); }

std::string p2p_signal_aad(uint64_t a, uint32_t b, uint32_t c, uint32_t d) {
    return join(P2P_SIGNAL_AAD_LABEL, {a, b, c, d});
}

std::string voice_key_wrap_aad(uint32_t channel_id, uint32_t key_epoch) {
    return join(VOICE_KEY_WRAP_AAD_LABEL, {channel_id, key_epoch});
}

uint8_t* voice_packet_aad_into(uint8_t* out, const SessionToken& token, uint32_t a, uint32_t b, uint8_t c) {
    std::memcpy(out, VOICE_PACKET_AAD_LABEL.data(), VOICE_PACKET_AAD_LABEL.size());
    // Offsets are fixed: the label fills 0-10 and the 16-byte token fills 11-26. `out` must hold
    // VOICE_PACKET_AAD_SIZE bytes.
    std::memcpy(out + 11, token.bytes.data(), SessionToken::SIZE);
    put_u32_le(out + 27, a);
    put_u32_le(out + 31, b);
    out[35] = c;
    return out;
}

std::array<uint8_t, VOICE_PACKET_AAD_SIZE> voice_packet_aad(const SessionToken& token, uint32_t a, uint32_t b,
                                                            uint8_t c) {
    std::array<uint8_t, VOICE_PACKET_AAD_SIZE> out{};
    voice_packet_aad_into(out.data(), token, a, b, c);
    return out;
}

}  // namespace orvane::crypto

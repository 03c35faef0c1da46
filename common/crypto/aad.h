// Associated data bound into AES-GCM tags so that a sealed value cannot be
// replayed in another context. Each text is a fixed label ending in "|"
// followed by its numbers in decimal joined by "|"; clients that open or seal
// the same values must build the same texts. What the numbers of the client-only
// builders mean is the clients' business.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/session_token.h"

namespace orvane::crypto {

inline constexpr std::string_view DM_MESSAGE_AAD_LABEL = "orvane-dm|";         // 10
inline constexpr std::string_view CHANNEL_MESSAGE_AAD_LABEL = "orvane-ch|";    // 10
inline constexpr std::string_view P2P_SIGNAL_AAD_LABEL = "orvane-p2p|";        // 11
inline constexpr std::string_view VOICE_KEY_WRAP_AAD_LABEL = "orvane-vkey|";   // 12
inline constexpr std::string_view VOICE_PACKET_AAD_LABEL = "orvane-vpk|";      // 11
inline constexpr size_t VOICE_PACKET_AAD_SIZE = 36;

std::string dm_message_aad(uint64_t a, uint32_t b);
std::string channel_message_aad(uint32_t a, uint32_t b);
std::string p2p_signal_aad(uint64_t a, uint32_t b, uint32_t c, uint32_t d);
std::string voice_key_wrap_aad(uint32_t channel_id, uint32_t key_epoch);

// Binary, 36 bytes: label (0-10), token (11-26), a (27-30 LE), b (31-34 LE), c (35).
uint8_t* voice_packet_aad_into(uint8_t* out, const SessionToken& token, uint32_t a, uint32_t b, uint8_t c);
std::array<uint8_t, VOICE_PACKET_AAD_SIZE> voice_packet_aad(const SessionToken& token, uint32_t a, uint32_t b,
                                                            uint8_t c);

}  // namespace orvane::crypto

// Records of member flairs (0x15C0-0x15C3), peer-to-peer signalling with its
// STUN/TURN configuration and relay credentials (0x15D0-0x15D3) and rendezvous
// frames (0x15E0). The profile-banner messages 0x15C4-0x15C7 carry the avatar
// records unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/record_codec.h"

namespace orvane {

// Also the stored form of a member's flair: the stored blob is these bytes.
struct UserFlair {
    uint32_t user_id = 0;
    uint8_t style_a = 0;  // 0 to 9
    uint32_t value_a = 0;
    uint32_t value_b = 0;
    uint8_t style_b = 0;  // 0 to 9
    // Written one after another without a count; when the server sends flairs,
    // index kFlairBannerRevision holds the member's profile-banner revision.
    std::array<uint32_t, 5> params{};
    std::string emoji_a;
    std::string emoji_b;
};
ORVANE_DECLARE_RECORD(UserFlair);
inline constexpr size_t kFlairBannerRevision = 3;

struct UserFlairSetResponse {
    bool success = false;
    std::string message;
};
ORVANE_DECLARE_RECORD(UserFlairSetResponse);

struct UserFlairRequest {
    std::vector<uint32_t> user_ids;
};
ORVANE_DECLARE_RECORD(UserFlairRequest);

struct UserFlairList {
    std::vector<UserFlair> flairs;
};
ORVANE_DECLARE_RECORD(UserFlairList);

struct P2pConfig {
    bool enabled = false;
    std::string external_address;  // empty: clients use the address they connected to
    uint16_t stun_port = 0;        // 0 when the service does not run
    bool relay_available = false;
    std::vector<std::string> stun_urls;  // at most 8
    bool rendezvous_available = false;   // optional tail
};
ORVANE_DECLARE_RECORD(P2pConfig);

// Relayed between the two participants of a direct conversation.
struct P2pSignal {
    uint64_t conversation_id = 0;
    uint32_t from_user_id = 0;  // overwritten by the server with the caller's id
    uint32_t to_user_id = 0;
    uint32_t kind = 0;  // defined by the clients, not read by the server
    std::vector<uint8_t> payload;  // at most kP2pSignalMaxPayload bytes
};
ORVANE_DECLARE_RECORD(P2pSignal);
inline constexpr uint32_t kP2pSignalMaxPayload = 16384;

struct P2pTurnRequest {
    uint32_t request_id = 0;  // echoed in the answer
};
ORVANE_DECLARE_RECORD(P2pTurnRequest);

struct P2pTurnCredentials {
    uint32_t request_id = 0;
    bool ok = false;
    std::string username;
    std::string password;
    uint32_t ttl_sec = 0;
    std::string error;
};
ORVANE_DECLARE_RECORD(P2pTurnCredentials);

// One frame for the rendezvous hub, which defines its inside.
struct RendezvousFrame {
    std::vector<uint8_t> frame;  // at most kRendezvousFrameMax bytes
};
ORVANE_DECLARE_RECORD(RendezvousFrame);
inline constexpr uint32_t kRendezvousFrameMax = 20480;

}  // namespace orvane

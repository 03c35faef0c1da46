// End-to-end encrypted direct messages and direct calls (message block 0x08).
// The server only ever carries ciphertext and wrapped keys in these records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/record_codec.h"
#include "common/protocol/shared_records.h"
#include "common/session_token.h"

namespace orvane {

struct DmConversationCreate {
    std::vector<uint32_t> participant_ids;          // the creator is implied
    std::vector<std::vector<uint8_t>> group_keys;  // wrapped per participant, same order
};
ORVANE_DECLARE_RECORD(DmConversationCreate);

struct DmConversationCreated {
    bool success = false;
    uint64_t conversation_id = 0;
    std::vector<uint32_t> participant_ids;
    std::string message;
};
ORVANE_DECLARE_RECORD(DmConversationCreated);

struct DmConversationDescriptor {
    uint64_t conversation_id = 0;
    std::vector<uint32_t> participant_ids;
    std::vector<std::string> participant_names;  // parallel to participant_ids
    bool is_group = false;
    std::vector<uint8_t> encrypted_group_key;  // wrapped for the receiving user
    uint32_t creator_id = 0;
    bool is_pinned = false;
};
ORVANE_DECLARE_RECORD(DmConversationDescriptor);

struct DmConversationListResponse {
    std::vector<DmConversationDescriptor> conversations;
};
ORVANE_DECLARE_RECORD(DmConversationListResponse);

struct DmConversationPin {
    uint64_t conversation_id = 0;
    bool pinned = false;
};
ORVANE_DECLARE_RECORD(DmConversationPin);

struct DmSend {
    uint64_t conversation_id = 0;
    std::vector<uint8_t> ciphertext;
    int64_t client_time = 0;  // ms
    uint64_t reply_to_id = 0;
    std::vector<uint64_t> attachment_ids;
};
ORVANE_DECLARE_RECORD(DmSend);

struct DmAck {
    uint64_t message_id = 0;  // pending-copy id from DmDeliver
};
ORVANE_DECLARE_RECORD(DmAck);

struct DmHistorySync {
    std::vector<DmDeliver> messages;
};
ORVANE_DECLARE_RECORD(DmHistorySync);

struct DmReadReceipt {
    uint64_t conversation_id = 0;
    uint64_t message_id = 0;  // newest message read
};
ORVANE_DECLARE_RECORD(DmReadReceipt);

struct DmReadReceiptSync {
    uint64_t conversation_id = 0;
    uint32_t user_id = 0;
    uint64_t last_read_message_id = 0;
};
ORVANE_DECLARE_RECORD(DmReadReceiptSync);

struct DmReactionAdd {
    uint64_t conversation_id = 0;
    uint64_t message_id = 0;
    std::string emoji_id;
};
ORVANE_DECLARE_RECORD(DmReactionAdd);

struct DmReactionRemove {
    uint64_t conversation_id = 0;
    uint64_t message_id = 0;
    std::string emoji_id;
};
ORVANE_DECLARE_RECORD(DmReactionRemove);

struct DmReactionBroadcast {
    uint64_t conversation_id = 0;
    uint64_t message_id = 0;
    std::string emoji_id;
    uint32_t user_id = 0;
    std::string username;
    uint8_t added = 0;  // 1 added, 0 removed
};
ORVANE_DECLARE_RECORD(DmReactionBroadcast);

struct DmCallStart {
    uint64_t conversation_id = 0;
};
ORVANE_DECLARE_RECORD(DmCallStart);

struct DmCallAccept {
    uint32_t dm_call_id = 0;
};
ORVANE_DECLARE_RECORD(DmCallAccept);

struct DmCallDecline {
    uint32_t dm_call_id = 0;
};
ORVANE_DECLARE_RECORD(DmCallDecline);

struct DmCallEnd {
    uint32_t dm_call_id = 0;
};
ORVANE_DECLARE_RECORD(DmCallEnd);

struct DmCallOffer {
    uint64_t conversation_id = 0;
    uint32_t caller_id = 0;
    std::string caller_name;
    SessionToken voice_token;  // all zero in an invitation
    uint16_t udp_port = 0;
    uint32_t dm_call_id = 0;
};
ORVANE_DECLARE_RECORD(DmCallOffer);

// Both lists are u32-counted; readers refuse more than `kMaxParticipants` each.
struct DmCallState {
    static constexpr uint32_t kMaxParticipants = 100;
    uint32_t dm_call_id = 0;
    uint64_t conversation_id = 0;
    uint8_t state = 0;  // 0 ended, 1 ringing, 2 active
    std::vector<uint32_t> joined_user_ids;
    std::vector<SessionToken> voice_tokens;  // parallel to joined_user_ids
};
ORVANE_DECLARE_RECORD(DmCallState);

}  // namespace orvane

// Records of threads inside end-to-end encrypted direct conversations
// (0x1300-0x131C). Thread messages travel as ciphertext the server never reads.
// Times are ms since the epoch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/record_codec.h"

namespace orvane {

// Carried singly by DmThreadCreateResponse and as a list by DmThreadListResponse, so any member
// change affects both replies. message_count is a uint32_t, and created_at and last_activity_at
// are signed 64-bit values.
struct DmThreadDescriptor {
    uint64_t id = 0;
    uint64_t conversation_id = 0;
    uint64_t parent_dm_message_id = 0;
    std::string title;
    uint32_t creator_id = 0;
    std::string creator_name;
    int64_t created_at = 0;
    int64_t last_activity_at = 0;
    uint32_t message_count = 0;
};
ORVANE_DECLARE_RECORD(DmThreadDescriptor);

struct DmThreadCreateRequest {
    uint64_t conversation_id = 0;
    uint64_t parent_dm_message_id = 0;
    std::string title;
};
ORVANE_DECLARE_RECORD(DmThreadCreateRequest);

// The codec writes `thread` after success and message with no condition, so a reply with success
// false still carries a whole descriptor, which keeps its default zeros and empty strings unless
// the sender fills it.
struct DmThreadCreateResponse {
    bool success = false;
    std::string message;
    DmThreadDescriptor thread;
};
ORVANE_DECLARE_RECORD(DmThreadCreateResponse);

struct DmThreadListRequest {
    uint64_t conversation_id = 0;
};
ORVANE_DECLARE_RECORD(DmThreadListRequest);

struct DmThreadListResponse {
    uint64_t conversation_id = 0;
    std::vector<DmThreadDescriptor> threads;  // most recent activity first
};
ORVANE_DECLARE_RECORD(DmThreadListResponse);

struct DmThreadDeleteRequest {
    uint64_t dm_thread_id = 0;
};
ORVANE_DECLARE_RECORD(DmThreadDeleteRequest);

struct DmThreadTypingStart {
    uint64_t dm_thread_id = 0;
};
ORVANE_DECLARE_RECORD(DmThreadTypingStart);

// Adds conversation_id to what DmThreadDeleteRequest carries, so each receiver can tell which
// conversation lost the thread without looking the thread up.
struct DmThreadDeleteBroadcast {
    uint64_t dm_thread_id = 0;
    uint64_t conversation_id = 0;
};
ORVANE_DECLARE_RECORD(DmThreadDeleteBroadcast);

// Holds only the thread id, the ciphertext and the reply id; the matching DmThreadMessageBroadcast
// adds message_id, conversation_id, the sender's id and name, and a timestamp.
struct DmThreadMessageSend {
    uint64_t dm_thread_id = 0;
    std::vector<uint8_t> ciphertext;
    uint64_t reply_to_id = 0;  // 0 = none
};
ORVANE_DECLARE_RECORD(DmThreadMessageSend);

// The message id comes first on the wire, then the thread and conversation ids.
struct DmThreadMessageBroadcast {
    uint64_t message_id = 0;
    uint64_t dm_thread_id = 0;
    uint64_t conversation_id = 0;
    uint32_t sender_id = 0;
    std::string sender_name;
    std::vector<uint8_t> ciphertext;
    int64_t timestamp = 0;
    uint64_t reply_to_id = 0;
};
ORVANE_DECLARE_RECORD(DmThreadMessageBroadcast);

struct DmThreadMessageHistoryRequest {
    uint64_t dm_thread_id = 0;
    int64_t before = 0;  // 0 = the newest
    uint16_t limit = 0;
};
ORVANE_DECLARE_RECORD(DmThreadMessageHistoryRequest);

struct DmThreadMessageHistoryResponse {
    uint64_t dm_thread_id = 0;
    std::vector<DmThreadMessageBroadcast> messages;  // oldest first
};
ORVANE_DECLARE_RECORD(DmThreadMessageHistoryResponse);

// DmThreadTypingStart carries only the thread id; this broadcast adds user_id and username so
// receivers can show who is typing.
struct DmThreadTypingBroadcast {
    uint64_t dm_thread_id = 0;
    uint32_t user_id = 0;
    std::string username;
};
ORVANE_DECLARE_RECORD(DmThreadTypingBroadcast);

}  // namespace orvane

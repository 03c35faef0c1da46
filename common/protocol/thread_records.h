// Records of the thread block (0x1000-0x101D): threads started from a channel
// message, their listing, deletion, archiving, subscriptions and mutes, and the
// messages inside a thread. The reaction messages 0x1018-0x101A have no record:
// their payloads are read and written field by field at the end of this file.
// Times are ms since the epoch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/record_codec.h"
#include "common/protocol/shared_records.h"

namespace orvane {

// One thread as a given member sees it.
struct ThreadDescriptor {
    uint64_t thread_id = 0;
    uint32_t channel_id = 0;
    uint64_t parent_message_id = 0;
    std::string title;
    uint32_t creator_id = 0;
    std::string creator_name;
    int64_t created_at = 0;
    int64_t last_activity_at = 0;
    bool is_temporary = false;
    bool is_archived = false;
    uint32_t reply_count = 0;
    bool subscribed = false;
    bool muted = false;
};
ORVANE_DECLARE_RECORD(ThreadDescriptor);

struct ThreadCreateRequest {
    uint32_t channel_id = 0;
    uint64_t parent_message_id = 0;  // 0 in a forum channel: a new opening post
    std::string title;
    bool is_temporary = false;
    std::string first_message;  // optional tail
};
ORVANE_DECLARE_RECORD(ThreadCreateRequest);

struct ThreadCreateResponse {
    bool success = false;
    std::string message;
    ThreadDescriptor thread;
};
ORVANE_DECLARE_RECORD(ThreadCreateResponse);

struct ThreadListRequest {
    uint32_t channel_id = 0;
    bool include_archived = false;
};
ORVANE_DECLARE_RECORD(ThreadListRequest);

struct ThreadListResponse {
    uint32_t channel_id = 0;
    std::vector<ThreadDescriptor> threads;  // u32 count, at most 200
};
ORVANE_DECLARE_RECORD(ThreadListResponse);

struct ThreadDeleteRequest {
    uint64_t thread_id = 0;
};
ORVANE_DECLARE_RECORD(ThreadDeleteRequest);

struct ThreadTypingStart {
    uint64_t thread_id = 0;
};
ORVANE_DECLARE_RECORD(ThreadTypingStart);

struct ThreadDeleteBroadcast {
    uint64_t thread_id = 0;
    uint32_t channel_id = 0;
};
ORVANE_DECLARE_RECORD(ThreadDeleteBroadcast);

struct ThreadArchiveBroadcast {
    uint64_t thread_id = 0;
    uint32_t channel_id = 0;
    bool archived = false;  // optional tail: absent keeps the value held before decoding
};
ORVANE_DECLARE_RECORD(ThreadArchiveBroadcast);

struct ThreadArchiveRequest {
    uint64_t thread_id = 0;
    bool archived = false;  // false reopens
};
ORVANE_DECLARE_RECORD(ThreadArchiveRequest);

struct ThreadSubscribeRequest {
    uint64_t thread_id = 0;
    bool subscribed = false;
};
ORVANE_DECLARE_RECORD(ThreadSubscribeRequest);

struct ThreadMuteUpdate {
    uint64_t thread_id = 0;
    bool muted = false;
};
ORVANE_DECLARE_RECORD(ThreadMuteUpdate);

struct ThreadMessageSend {
    uint64_t thread_id = 0;
    std::string content;
    uint64_t reply_to_id = 0;
};
ORVANE_DECLARE_RECORD(ThreadMessageSend);

struct ThreadMessageBroadcast {
    uint64_t message_id = 0;
    uint64_t thread_id = 0;
    uint32_t channel_id = 0;
    uint32_t sender_id = 0;
    std::string sender_name;
    std::string content;
    int64_t timestamp = 0;
    uint64_t reply_to_id = 0;
    std::string reply_content;
    std::string reply_sender;
    std::vector<AttachmentInfo> attachments;
    std::vector<ReactionInfo> reactions;
    bool edited = false;
};
ORVANE_DECLARE_RECORD(ThreadMessageBroadcast);

struct ThreadMessageHistoryRequest {
    uint64_t thread_id = 0;
    int64_t before = 0;  // 0 = the newest
    uint32_t limit = 0;
};
ORVANE_DECLARE_RECORD(ThreadMessageHistoryRequest);

struct ThreadMessageHistoryResponse {
    uint64_t thread_id = 0;
    std::vector<ThreadMessageBroadcast> messages;  // u32 count, at most 200, oldest first
};
ORVANE_DECLARE_RECORD(ThreadMessageHistoryResponse);

struct ThreadMessageEditRequest {
    uint64_t thread_id = 0;
    uint64_t message_id = 0;
    std::string content;
};
ORVANE_DECLARE_RECORD(ThreadMessageEditRequest);

struct ThreadMessageEditBroadcast {
    uint64_t thread_id = 0;
    uint64_t message_id = 0;
    std::string content;
    int64_t edited_at = 0;
};
ORVANE_DECLARE_RECORD(ThreadMessageEditBroadcast);

struct ThreadMessageDeleteRequest {
    uint64_t thread_id = 0;
    uint64_t message_id = 0;
};
ORVANE_DECLARE_RECORD(ThreadMessageDeleteRequest);

struct ThreadMessageDeleteBroadcast {
    uint64_t thread_id = 0;
    uint64_t message_id = 0;
};
ORVANE_DECLARE_RECORD(ThreadMessageDeleteBroadcast);

struct ThreadTypingBroadcast {
    uint64_t thread_id = 0;
    uint32_t user_id = 0;
    std::string username;
};
ORVANE_DECLARE_RECORD(ThreadTypingBroadcast);

// ---- Payloads without a record (reactions, 0x1018-0x101A) ----

// ThreadReactionAdd and ThreadReactionRemove: u64 thread id, u64 message id,
// str emoji id. The three are read in a row and the failure flag tested once
// after them; bytes after the emoji id are ignored.
struct ThreadReactionRequest {
    uint64_t thread_id = 0;
    uint64_t message_id = 0;
    std::string emoji_id;
};
void serialize(BinaryWriter& w, const ThreadReactionRequest& r);
bool deserialize(BinaryReader& rd, ThreadReactionRequest& r);

// The message's whole reaction list after a change: u64 thread id, u64
// message id, u16 count, then one ReactionInfo per entry.
struct ThreadReactionBroadcast {
    uint64_t thread_id = 0;
    uint64_t message_id = 0;
    std::vector<ReactionInfo> reactions;
};
void serialize(BinaryWriter& w, const ThreadReactionBroadcast& r);
bool deserialize(BinaryReader& rd, ThreadReactionBroadcast& r);

}  // namespace orvane

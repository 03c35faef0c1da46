// Records of blocks 0x02 (channel list, creation, deletion, joining and leaving)
// and 0x03 (posting, history pages, typing, pins, search, read markers and the
// two catch-up queries after a reconnect). The channel message itself
// (TextMessageBroadcast) and ChannelDescriptor live in shared_records.h.
// Only TextMessageSend and ChannelMarkRead have optional tails here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/record_codec.h"
#include "common/protocol/shared_records.h"

namespace orvane {

// ---- channels (0x02) ----------------------------------------------------------

struct ChannelListResponse {
    std::vector<ChannelDescriptor> channels;  // as visible to the receiver
};
ORVANE_DECLARE_RECORD(ChannelListResponse);

struct ChannelCreateRequest {
    std::string name;
    uint8_t type = 0;  // ChannelType
    bool encrypted = false;  // an encrypted channel is also private
    std::vector<uint32_t> member_ids;
    std::vector<std::vector<uint8_t>> member_keys;  // wrapped keys, in member_ids order
};
ORVANE_DECLARE_RECORD(ChannelCreateRequest);

struct ChannelCreateResponse {
    bool success = false;
    ChannelDescriptor channel;
    std::string message;  // error text
};
ORVANE_DECLARE_RECORD(ChannelCreateResponse);

struct ChannelDeleteRequest {
    uint32_t channel_id = 0;
};
ORVANE_DECLARE_RECORD(ChannelDeleteRequest);

struct ChannelDeleteResponse {
    bool success = false;
    uint32_t channel_id = 0;
    std::string message;
};
ORVANE_DECLARE_RECORD(ChannelDeleteResponse);

struct ChannelJoin {
    uint32_t channel_id = 0;
};
ORVANE_DECLARE_RECORD(ChannelJoin);

struct ChannelLeave {
    uint32_t channel_id = 0;
};
ORVANE_DECLARE_RECORD(ChannelLeave);

// Sent as ChannelUserJoined 0x0208 and ChannelUserLeft 0x0209.
struct ChannelUserEvent {
    uint32_t channel_id = 0;
    uint32_t user_id = 0;
    std::string username;
};
ORVANE_DECLARE_RECORD(ChannelUserEvent);

struct EncryptedChannelAddMember {
    uint32_t channel_id = 0;  // an encrypted channel created by the caller
    uint32_t user_id = 0;
    std::vector<uint8_t> wrapped_key;
};
ORVANE_DECLARE_RECORD(EncryptedChannelAddMember);

struct EncryptedChannelAddMemberResponse {
    bool success = false;
    std::string message;
};
ORVANE_DECLARE_RECORD(EncryptedChannelAddMemberResponse);

// ---- messages (0x03) ----------------------------------------------------------

// A post's bounds: the reader refuses longer lists, the posting rules longer
// texts (embed strings: EMBED_STRING_MAX_BYTES, fields: EMBED_FIELDS_MAX).
inline constexpr size_t POST_TEXT_MAX_BYTES = 4096;
inline constexpr uint16_t POST_EMBEDS_MAX = 10;
inline constexpr uint16_t POST_ATTACHMENTS_MAX = 10;

// Also built by the server to post a bot's slash-command reply as the bot.
// Everything after encrypted_content is optional on reading.
struct TextMessageSend {
    uint32_t channel_id = 0;
    std::string content;  // empty for an encrypted message
    uint64_t reply_to_id = 0;
    std::vector<uint64_t> attachment_ids;  // finished uploads
    std::vector<uint8_t> encrypted_content;
    std::vector<MessageEmbed> embeds;
    bool silent = false;  // no push notifications
    uint64_t forwarded_from_id = 0;
    uint32_t forwarded_from_channel = 0;
    std::string forwarded_from_username;
    MessageSignature signature;
};
ORVANE_DECLARE_RECORD(TextMessageSend);

struct TextMessageHistoryRequest {
    uint32_t channel_id = 0;
    int64_t before = 0;  // ms: only messages older than this
    uint16_t limit = 0;
};
ORVANE_DECLARE_RECORD(TextMessageHistoryRequest);

struct TextMessageHistoryResponse {
    uint32_t channel_id = 0;
    std::vector<TextMessageBroadcast> messages;  // ascending time
};
ORVANE_DECLARE_RECORD(TextMessageHistoryResponse);

struct TypingIndicator {
    uint32_t channel_id = 0;  // 0: typing in a direct conversation
    uint64_t dm_conversation_id = 0;
};
ORVANE_DECLARE_RECORD(TypingIndicator);

struct TypingBroadcast {
    uint32_t channel_id = 0;
    uint64_t dm_conversation_id = 0;
    uint32_t user_id = 0;
    std::string username;
};
ORVANE_DECLARE_RECORD(TypingBroadcast);

// Read for both MessagePinRequest 0x0308 and MessageUnpinRequest 0x030A.
struct MessagePinRequest {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
};
ORVANE_DECLARE_RECORD(MessagePinRequest);

struct MessagePinBroadcast {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
    bool pinned = false;  // false when unpinned
    std::string by_username;
};
ORVANE_DECLARE_RECORD(MessagePinBroadcast);

struct PinnedMessagesRequest {
    uint32_t channel_id = 0;
};
ORVANE_DECLARE_RECORD(PinnedMessagesRequest);

struct PinnedMessagesResponse {
    uint32_t channel_id = 0;
    std::vector<TextMessageBroadcast> messages;  // newest first
};
ORVANE_DECLARE_RECORD(PinnedMessagesResponse);

struct MessageSearchRequest {
    uint32_t channel_id = 0;  // 0: every channel the caller may read
    std::string query;
    uint16_t limit = 0;
};
ORVANE_DECLARE_RECORD(MessageSearchRequest);

struct MessageSearchResponse {
    std::string query;
    std::vector<TextMessageBroadcast> messages;  // best match first
};
ORVANE_DECLARE_RECORD(MessageSearchResponse);

// ---- read markers -------------------------------------------------------------

struct ChannelMarkRead {
    uint32_t channel_id = 0;
    uint64_t last_read_message_id = 0;
    bool allow_backwards = false;  // optional: the marker may move back
};
ORVANE_DECLARE_RECORD(ChannelMarkRead);

struct ChannelReadMarkerEntry {
    uint32_t channel_id = 0;
    uint64_t last_read_message_id = 0;
    uint32_t unread_count = 0;
};
ORVANE_DECLARE_RECORD(ChannelReadMarkerEntry);

struct ChannelReadMarkersSync {
    std::vector<ChannelReadMarkerEntry> markers;
};
ORVANE_DECLARE_RECORD(ChannelReadMarkersSync);

struct ChannelReadMarkerUpdated {
    uint32_t channel_id = 0;
    uint64_t last_read_message_id = 0;
};
ORVANE_DECLARE_RECORD(ChannelReadMarkerUpdated);

// ---- catch-up -----------------------------------------------------------------

struct ChannelBacklogSinceRequest {
    uint32_t channel_id = 0;
    uint64_t after_message_id = 0;
    uint16_t limit = 0;  // 0 asks for 100; capped at 500 by the handler
};
ORVANE_DECLARE_RECORD(ChannelBacklogSinceRequest);

struct ChannelBacklogSinceResponse {
    uint32_t channel_id = 0;
    std::vector<TextMessageBroadcast> messages;  // ascending
    bool has_more = false;
    uint64_t newest_message_id = 0;
};
ORVANE_DECLARE_RECORD(ChannelBacklogSinceResponse);

struct ChannelEventsSinceRequest {
    uint32_t channel_id = 0;
    int64_t since = 0;  // ms
};
ORVANE_DECLARE_RECORD(ChannelEventsSinceRequest);

struct MessageEditEvent {
    uint64_t message_id = 0;
    std::string content;  // after the edit
    int64_t edited_at = 0;  // ms
    MessageSignature signature;
};
ORVANE_DECLARE_RECORD(MessageEditEvent);

struct MessageDeleteEvent {
    uint64_t message_id = 0;
    int64_t deleted_at = 0;  // ms
};
ORVANE_DECLARE_RECORD(MessageDeleteEvent);

struct ReactionEvent {
    uint64_t message_id = 0;
    uint32_t user_id = 0;
    std::string emoji_id;
    int64_t at = 0;  // ms: added or removed, by list
};
ORVANE_DECLARE_RECORD(ReactionEvent);

struct ChannelEventsSinceResponse {
    uint32_t channel_id = 0;
    int64_t server_time = 0;  // ms; the client's next `since`
    std::vector<MessageEditEvent> edits;
    std::vector<MessageDeleteEvent> deletions;
    std::vector<ReactionEvent> reactions_added;
    std::vector<ReactionEvent> reactions_removed;
};
ORVANE_DECLARE_RECORD(ChannelEventsSinceResponse);

}  // namespace orvane

// Records that appear in more than one message or feature block: the channel
// message as delivered with its attachments, reactions, embeds, signature and post
// references; the channel, user, friend and role descriptions that fill lists; the
// direct message as delivered; and the free-text notice.
//
// Every record has `serialize`/`deserialize`; a false `deserialize` leaves the
// record partly filled and the caller drops it. Writers never check caps or
// lengths: the handlers that fill a record keep it within them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/record_codec.h"

namespace orvane {

// ServerNotice 0x06FF: one free-text line for the user.
struct ServerNotice {
    std::string text;
};
ORVANE_DECLARE_RECORD(ServerNotice);

struct AttachmentInfo {
    uint64_t media_id = 0;
    std::string mime_type;
    std::string filename;
    bool is_encrypted = false;           // the server holds ciphertext
    std::vector<uint8_t> thumbnail;      // empty when none
    uint64_t preview_id = 0;             // media id of a larger preview; 0 when none
};
ORVANE_DECLARE_RECORD(AttachmentInfo);

struct ReactionInfo {
    std::string emoji_id;  // built-in id, or "custom:" and a custom emoji name
    uint16_t count = 0;    // the stores fill it with user_ids.size()
    std::vector<uint32_t> user_ids;
};
ORVANE_DECLARE_RECORD(ReactionInfo);

// Embeds are the clients' business: the server copies them unchanged, within
// these bounds (the reader refuses more fields; the posting rules longer strings).
inline constexpr uint16_t EMBED_FIELDS_MAX = 25;
inline constexpr size_t EMBED_STRING_MAX_BYTES = 4096;

struct EmbedField {
    std::string text_1;
    std::string text_2;
    bool flag = false;
};
ORVANE_DECLARE_RECORD(EmbedField);

struct MessageEmbed {
    std::string text_1;
    std::string text_2;
    uint32_t number = 0;
    std::string text_3;
    std::string text_4;
    std::vector<EmbedField> fields;
};
ORVANE_DECLARE_RECORD(MessageEmbed);

// An author's signature of a channel message; all empty and signed_at 0 means
// unsigned. The server stores and forwards it, it never verifies it.
struct MessageSignature {
    std::vector<uint8_t> public_key;         // 32 bytes when present
    std::vector<uint8_t> signature;          // 64 bytes when present
    int64_t signed_at = 0;                   // ms since the epoch
    std::vector<uint8_t> attachment_sha256;  // 32 bytes per attachment
};
ORVANE_DECLARE_RECORD(MessageSignature);

struct PostRef {
    uint64_t message_id = 0;
    uint32_t author_id = 0;  // 0 for a webhook post
    std::string author_name;
    std::string content;     // at most 100 bytes, cut on a UTF-8 boundary
};
ORVANE_DECLARE_RECORD(PostRef);

// TextMessageBroadcast 0x0301, and the element of every message page. Fields from
// `edited` on are optional on reading: older writers stop earlier.
struct TextMessageBroadcast {
    uint64_t message_id = 0;  // relay id for an encrypted-channel message
    uint32_t channel_id = 0;
    uint32_t sender_id = 0;
    std::string sender_name;  // the webhook's name for a webhook post
    std::string content;      // empty for an encrypted message
    int64_t timestamp = 0;    // ms
    uint64_t reply_to_id = 0;
    std::string reply_content;
    std::string reply_sender_name;
    std::vector<AttachmentInfo> attachments;
    std::vector<uint8_t> encrypted_content;
    std::vector<ReactionInfo> reactions;
    bool edited = false;
    bool pinned = false;
    std::vector<MessageEmbed> embeds;  // only in the live broadcast
    int64_t edited_at = 0;             // ms; 0 when never edited
    uint64_t forwarded_from_id = 0;
    uint32_t forwarded_from_channel = 0;
    std::string forwarded_from_username;
    bool silent = false;
    bool is_webhook = false;
    MessageSignature signature;
    std::vector<PostRef> post_refs;
};
ORVANE_DECLARE_RECORD(TextMessageBroadcast);

// One channel as shown to one receiving user (also the channel cache's form).
struct ChannelDescriptor {
    uint32_t id = 0;
    uint8_t type = 0;  // ChannelType
    std::string name;
    uint32_t user_count = 0;
    bool is_private = false;
    bool is_encrypted = false;
    uint32_t created_by = 0;
    std::vector<uint8_t> encrypted_key;  // channel key wrapped for the receiver
    std::string topic;
    uint32_t slow_mode_sec = 0;  // 0 = off
};
ORVANE_DECLARE_RECORD(ChannelDescriptor);

// One online user (element of UserListResponse).
struct UserInfo {
    uint32_t user_id = 0;
    std::string username;
    bool online = false;
    bool has_avatar = false;
    std::string bio;
    uint8_t presence = 0;
    std::string status_text;  // at most 128 bytes
};
ORVANE_DECLARE_RECORD(UserInfo);

// One entry of the friend list, requests both ways included.
struct FriendInfo {
    uint32_t user_id = 0;
    std::string username;
    uint8_t status = 0;  // 0 outgoing request, 1 incoming request, 2 friends
    bool online = false;
    std::vector<uint8_t> public_key;
    uint64_t last_seen_at = 0;  // whole seconds
    std::string note;
    int64_t created_at = 0;  // ms
};
ORVANE_DECLARE_RECORD(FriendInfo);

// One role (also the role store's form).
struct RoleDescriptor {
    uint32_t id = 0;
    std::string name;
    uint64_t permissions = 0;
    std::string color;  // such as "#FFFFFF"
    uint32_t position = 0;
    std::vector<uint8_t> icon;  // empty when none
};
ORVANE_DECLARE_RECORD(RoleDescriptor);

// DmDeliver 0x0805, and the element of DmHistorySync.
struct DmDeliver {
    uint64_t conversation_id = 0;
    uint64_t message_id = 0;  // the recipient's pending copy; 0 in the sender's echo
    uint32_t sender_id = 0;
    std::string sender_name;
    std::vector<uint8_t> encrypted_blob;
    int64_t timestamp = 0;  // ms
    uint64_t reply_to_id = 0;
    std::vector<AttachmentInfo> attachments;
    std::vector<ReactionInfo> reactions;
};
ORVANE_DECLARE_RECORD(DmDeliver);

// Element writer and reader of embed lists.
void serialize_embed(BinaryWriter& w, const MessageEmbed& e);
bool deserialize_embed(BinaryReader& r, MessageEmbed& e);

// Reader of the four signature fields (writers put them inline through serialize).
bool deserialize_signature(BinaryReader& r, MessageSignature& s);

// Reads a u32-counted list of at most MAX_RECOVERY_CODES strings.
inline constexpr uint32_t MAX_RECOVERY_CODES = 32;
bool read_codes(BinaryReader& r, std::vector<std::string>& codes);

}  // namespace orvane

// Records that appear in more than one message or feature block: attachments,
// reactions, the message signature, the user, friend and role descriptions and
// the direct message as delivered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/record_codec.h"

namespace orvane {

struct AttachmentInfo {
    uint64_t media_id = 0;
    std::string mime_type;
    std::string filename;
    bool is_encrypted = false;
    std::vector<uint8_t> thumbnail;
    uint64_t preview_id = 0;  // 0 = no larger preview
};
ORVANE_DECLARE_RECORD(AttachmentInfo);

struct ReactionInfo {
    std::string emoji_id;
    uint16_t count = 0;
    std::vector<uint32_t> user_ids;
};
ORVANE_DECLARE_RECORD(ReactionInfo);

// All fields empty and `signed_at` 0 mean "not signed".
struct MessageSignature {
    std::vector<uint8_t> public_key;
    std::vector<uint8_t> signature;
    int64_t signed_at = 0;  // ms since the epoch
    std::vector<uint8_t> attachment_sha256;
};
ORVANE_DECLARE_RECORD(MessageSignature);

struct UserInfo {
    uint32_t user_id = 0;
    std::string username;
    bool online = false;
    bool has_avatar = false;
    std::string bio;
    uint8_t presence = 0;
    std::string status_text;
};
ORVANE_DECLARE_RECORD(UserInfo);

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

struct RoleDescriptor {
    uint32_t id = 0;
    std::string name;
    uint64_t permissions = 0;
    std::string color;
    uint32_t position = 0;
    std::vector<uint8_t> icon;
};
ORVANE_DECLARE_RECORD(RoleDescriptor);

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

}  // namespace orvane

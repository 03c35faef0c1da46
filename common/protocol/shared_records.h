// Records that several feature blocks share: a channel message as delivered with
// its attachments, reactions, embeds, signature and post references.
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

// All empty and signed_at 0: the message is not signed.
struct MessageSignature {
    std::vector<uint8_t> public_key;
    std::vector<uint8_t> signature;
    int64_t signed_at = 0;
    std::vector<uint8_t> attachment_sha256;  // 32 bytes per attachment
};
ORVANE_DECLARE_RECORD(MessageSignature);

struct PostRef {
    uint64_t message_id = 0;
    uint32_t author_id = 0;  // 0 for a webhook post
    std::string author_name;
    std::string content;
};
ORVANE_DECLARE_RECORD(PostRef);

struct TextMessageBroadcast {
    uint64_t message_id = 0;
    uint32_t channel_id = 0;
    uint32_t sender_id = 0;
    std::string sender_name;
    std::string content;
    int64_t timestamp = 0;  // ms
    uint64_t reply_to_id = 0;
    std::string reply_content;
    std::string reply_sender_name;
    std::vector<AttachmentInfo> attachments;
    std::vector<uint8_t> encrypted_content;
    std::vector<ReactionInfo> reactions;
    bool edited = false;
    bool pinned = false;
    std::vector<MessageEmbed> embeds;
    int64_t edited_at = 0;  // ms, 0 = never edited
    uint64_t forwarded_from_id = 0;
    uint32_t forwarded_from_channel = 0;
    std::string forwarded_from_username;
    bool silent = false;
    bool is_webhook = false;
    MessageSignature signature;
    std::vector<PostRef> post_refs;
};
ORVANE_DECLARE_RECORD(TextMessageBroadcast);

}  // namespace orvane

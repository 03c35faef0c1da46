// Channel-message reactions, custom emoji, avatars, bios and per-user settings
// (message blocks 0x0B and 0x0C). The four avatar records also carry the
// profile-banner messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/record_codec.h"

namespace orvane {

// `emoji_id`: a built-in emoji id, or "custom:" followed by a custom emoji name.
struct ReactionAdd {
    uint64_t message_id = 0;
    std::string emoji_id;
};
ORVANE_DECLARE_RECORD(ReactionAdd);

struct ReactionRemove {
    uint64_t message_id = 0;
    std::string emoji_id;
};
ORVANE_DECLARE_RECORD(ReactionRemove);

struct ReactionBroadcast {
    uint64_t message_id = 0;
    uint32_t channel_id = 0;
    std::string emoji_id;
    uint32_t user_id = 0;
    std::string username;
    uint8_t added = 0;  // 1 added, 0 removed
};
ORVANE_DECLARE_RECORD(ReactionBroadcast);

struct CustomEmojiUpload {
    std::string name;
    std::vector<uint8_t> image_data;
};
ORVANE_DECLARE_RECORD(CustomEmojiUpload);

struct CustomEmojiUploadResponse {
    uint8_t status = 0;  // 1 success, 0 failure
    std::string message;
    std::string emoji_id;  // "custom:" + name
};
ORVANE_DECLARE_RECORD(CustomEmojiUploadResponse);

struct CustomEmojiDelete {
    std::string name;  // a leading "custom:" is ignored by the handler
};
ORVANE_DECLARE_RECORD(CustomEmojiDelete);

struct CustomEmojiDescriptor {
    std::string emoji_id;
    std::string name;
    uint32_t image_size = 0;  // bytes
    std::vector<uint8_t> image_data;
};
ORVANE_DECLARE_RECORD(CustomEmojiDescriptor);

struct CustomEmojiListResponse {
    std::vector<CustomEmojiDescriptor> emojis;  // ordered by name
};
ORVANE_DECLARE_RECORD(CustomEmojiListResponse);

// Empty `image_data` removes the image.
struct UserAvatarUpload {
    std::vector<uint8_t> image_data;
};
ORVANE_DECLARE_RECORD(UserAvatarUpload);

struct UserAvatarUploadResponse {
    bool success = false;
    std::string message;
};
ORVANE_DECLARE_RECORD(UserAvatarUploadResponse);

struct UserAvatarBroadcast {
    uint32_t user_id = 0;
    std::vector<uint8_t> image_data;  // empty when removed
};
ORVANE_DECLARE_RECORD(UserAvatarBroadcast);

struct UserAvatarRequest {
    uint32_t user_id = 0;
};
ORVANE_DECLARE_RECORD(UserAvatarRequest);

struct UserAvatarResponse {
    uint32_t user_id = 0;
    bool found = false;
    std::vector<uint8_t> image_data;
};
ORVANE_DECLARE_RECORD(UserAvatarResponse);

struct UserBioUpdate {
    std::string bio;
};
ORVANE_DECLARE_RECORD(UserBioUpdate);

struct UserBioUpdateResponse {
    bool success = false;
    std::string message;
};
ORVANE_DECLARE_RECORD(UserBioUpdateResponse);

struct UserSettingUpdate {
    std::string key;
    std::string value;
};
ORVANE_DECLARE_RECORD(UserSettingUpdate);

struct UserSettingResponse {
    bool success = false;
    std::string key;
    std::string value;
};
ORVANE_DECLARE_RECORD(UserSettingResponse);

// One (key, value) pair of UserSettingsBulkResponse.
struct UserSettingEntry {
    std::string key;
    std::string value;
};
ORVANE_DECLARE_RECORD(UserSettingEntry);

// u32 count; readers refuse more than `kMaxSettings` pairs.
struct UserSettingsBulkResponse {
    static constexpr uint32_t kMaxSettings = 1000;
    std::vector<UserSettingEntry> settings;
};
ORVANE_DECLARE_RECORD(UserSettingsBulkResponse);

}  // namespace orvane

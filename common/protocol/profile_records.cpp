/*
 * Gives the reaction, custom emoji, avatar, bio and user-setting records their wire layouts, one
 * ORVANE_RECORD line each in wire order. None has an optional tail, so a read succeeds only when
 * every field is present, and trailing bytes are ignored.
 */
#include "common/protocol/profile_records.h"

namespace orvane {

// UserSettingsBulkResponse's settings list takes a u32 count. Each entry takes at least 4 bytes
// (two empty strings), so a count of 1000 needs 4000 bytes left before anything is allocated.
ORVANE_RECORD(ReactionAdd, f(&R::message_id), f(&R::emoji_id))
ORVANE_RECORD(ReactionRemove, f(&R::message_id), f(&R::emoji_id))
ORVANE_RECORD(ReactionBroadcast, f(&R::message_id), f(&R::channel_id), f(&R::emoji_id), f(&R::user_id),
              f(&R::username), f(&R::added))
ORVANE_RECORD(CustomEmojiUpload, f(&R::name), f(&R::image_data))
ORVANE_RECORD(CustomEmojiUploadResponse, f(&R::status), f(&R::message), f(&R::emoji_id))
ORVANE_RECORD(CustomEmojiDelete, f(&R::name))
ORVANE_RECORD(CustomEmojiDescriptor, f(&R::emoji_id), f(&R::name), f(&R::image_size), f(&R::image_data))
ORVANE_RECORD(CustomEmojiListResponse, f(&R::emojis))
ORVANE_RECORD(UserAvatarUpload, f(&R::image_data))
ORVANE_RECORD(UserAvatarUploadResponse, f(&R::success), f(&R::message))
ORVANE_RECORD(UserAvatarBroadcast, f(&R::user_id), f(&R::image_data))
ORVANE_RECORD(UserAvatarRequest, f(&R::user_id))
ORVANE_RECORD(UserAvatarResponse, f(&R::user_id), f(&R::found), f(&R::image_data))
ORVANE_RECORD(UserBioUpdate, f(&R::bio))
ORVANE_RECORD(UserBioUpdateResponse, f(&R::success), f(&R::message))
ORVANE_RECORD(UserSettingUpdate, f(&R::key), f(&R::value))
ORVANE_RECORD(UserSettingResponse, f(&R::success), f(&R::key), f(&R::value))
ORVANE_RECORD(UserSettingEntry, f(&R::key), f(&R::value))
ORVANE_RECORD(UserSettingsBulkResponse, list<uint32_t, UserSettingsBulkResponse::kMaxSettings>(&R::settings))

}  // namespace orvane

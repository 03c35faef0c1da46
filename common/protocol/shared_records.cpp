#include "common/protocol/shared_records.h"

namespace orvane {

ORVANE_RECORD(AttachmentInfo, f(&R::media_id), f(&R::mime_type), f(&R::filename), f(&R::is_encrypted),
              f(&R::thumbnail), f(&R::preview_id))

ORVANE_RECORD(ReactionInfo, f(&R::emoji_id), f(&R::count), f(&R::user_ids))

ORVANE_RECORD(MessageSignature, f(&R::public_key), f(&R::signature), f(&R::signed_at), f(&R::attachment_sha256))

ORVANE_RECORD(UserInfo, f(&R::user_id), f(&R::username), f(&R::online),
              unchecked(f(&R::has_avatar), f(&R::bio), f(&R::presence), f(&R::status_text)))

ORVANE_RECORD(FriendInfo, f(&R::user_id), f(&R::username), f(&R::status), f(&R::online), f(&R::public_key),
              end_check(), if_width(&R::last_seen_at), end_check(), f(&R::note), if_width(&R::created_at))

ORVANE_RECORD(RoleDescriptor, f(&R::id), f(&R::name), f(&R::permissions), f(&R::color), f(&R::position), end_check(),
              f(&R::icon))

ORVANE_RECORD(DmDeliver, f(&R::conversation_id), f(&R::message_id), f(&R::sender_id), f(&R::sender_name),
              f(&R::encrypted_blob), f(&R::timestamp), f(&R::reply_to_id), f(&R::attachments), f(&R::reactions))

}  // namespace orvane

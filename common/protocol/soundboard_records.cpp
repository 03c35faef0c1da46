/*
 * Binds the soundboard and link-preview records to their wire forms, each through one
 * ORVANE_RECORD listing its fields in wire order. LinkPreviewResponse nests LinkPreviewData, and
 * SoundboardListResponse holds a list of SoundboardEntry.
 */
#include "common/protocol/soundboard_records.h"

namespace orvane {

// An end_check comes before emoji_id in both SoundboardUpload and SoundboardEntry, where that
// field is optional.
ORVANE_RECORD(SoundboardUpload, f(&R::name), f(&R::media_id), end_check(), f(&R::emoji_id))
ORVANE_RECORD(SoundboardUploadResponse, f(&R::success), f(&R::sound_id), f(&R::message))
ORVANE_RECORD(SoundboardEntry, f(&R::id), f(&R::name), f(&R::media_id), f(&R::duration_sec), end_check(),
              f(&R::emoji_id))
ORVANE_RECORD(SoundboardListResponse, f(&R::sounds))
ORVANE_RECORD(SoundboardPlay, f(&R::sound_id), f(&R::user_id))
ORVANE_RECORD(SoundboardDelete, f(&R::sound_id))
ORVANE_RECORD(SoundboardDeleteResponse, f(&R::success), f(&R::message))
ORVANE_RECORD(SoundboardUpdate, f(&R::sound_id), f(&R::emoji_id))
ORVANE_RECORD(LinkPreviewRequest, f(&R::message_id), f(&R::channel_id), f(&R::url))
ORVANE_RECORD(LinkPreviewData, f(&R::url), f(&R::title), f(&R::description), f(&R::image_url), f(&R::site_name),
              f(&R::image_data))
ORVANE_RECORD(LinkPreviewResponse, f(&R::message_id), f(&R::channel_id), f(&R::preview), f(&R::ok))

}  // namespace orvane

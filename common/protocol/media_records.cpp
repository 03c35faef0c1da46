/*
 * Binds the upload and download records of the media block to the record codec, fields in wire
 * order. MediaUploadChunk and MediaUploadChunkView expand one shared field list, so the owning
 * chunk and the server's view keep identical layouts.
 */
#include "common/protocol/media_records.h"

namespace orvane {

// dm_conversation_id goes through if_width rather than f, making it the block's only optional
// tail. A start that lacks it keeps the default 0.
ORVANE_RECORD(MediaUploadStart, f(&R::filename), f(&R::size), f(&R::mime_type), f(&R::channel_id),
              f(&R::is_encrypted), if_width(&R::dm_conversation_id))

ORVANE_RECORD(MediaUploadAck, f(&R::success), f(&R::media_id), f(&R::message))

// One field list for the chunk and its view.
#define MEDIA_UPLOAD_CHUNK_FIELDS f(&R::media_id), f(&R::offset), f(&R::data)
ORVANE_RECORD(MediaUploadChunk, MEDIA_UPLOAD_CHUNK_FIELDS)
ORVANE_RECORD(MediaUploadChunkView, MEDIA_UPLOAD_CHUNK_FIELDS)
#undef MEDIA_UPLOAD_CHUNK_FIELDS

ORVANE_RECORD(MediaUploadComplete, f(&R::media_id), f(&R::client_text), f(&R::thumbnail), f(&R::preview),
              f(&R::preview_mime_type))

ORVANE_RECORD(MediaUploadResult, f(&R::success), f(&R::media_id), f(&R::message))

ORVANE_RECORD(MediaDownloadRequest, f(&R::media_id))

ORVANE_RECORD(MediaDownloadStart, f(&R::media_id), f(&R::size), f(&R::mime_type), f(&R::filename),
              f(&R::is_encrypted))

ORVANE_RECORD(MediaDownloadChunk, f(&R::media_id), f(&R::offset), f(&R::data))

ORVANE_RECORD(MediaDownloadComplete, f(&R::media_id))

ORVANE_RECORD(MediaDownloadError, f(&R::media_id), f(&R::message))

ORVANE_RECORD(MediaDownloadAck, f(&R::media_id))

ORVANE_RECORD(MediaDeliveredNotify, f(&R::media_id))

ORVANE_RECORD(MediaDownloadCancel, f(&R::media_id))

}  // namespace orvane

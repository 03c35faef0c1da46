// Request handlers of media, files and link previews. Until the subsystem's own handlers
// arrive, each decodes its request and drops it without an answer.
#include "common/protocol/records.h"
#include "server/core/client_session.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

// The three upload steps are all dropped, so nothing reaches MediaStore's upload state from here
// and a client waiting for an upload answer gets none.
void OrvaneServer::handle_media_upload_start(ClientSession&, BinaryReader& reader) { decode_and_drop<MediaUploadStart>(reader); }
void OrvaneServer::handle_media_upload_chunk(ClientSession&, BinaryReader& reader) { decode_and_drop<MediaUploadChunk>(reader); }
void OrvaneServer::handle_media_upload_complete(ClientSession&, BinaryReader& reader) { decode_and_drop<MediaUploadComplete>(reader); }
// Downloads, their acknowledgements and cancellations are read and dropped alike; no transfer ever
// starts.
void OrvaneServer::handle_media_download(ClientSession&, BinaryReader& reader) { decode_and_drop<MediaDownloadRequest>(reader); }
void OrvaneServer::handle_media_download_ack(ClientSession&, BinaryReader& reader) { decode_and_drop<MediaDownloadAck>(reader); }
void OrvaneServer::handle_media_download_cancel(ClientSession&, BinaryReader& reader) { decode_and_drop<MediaDownloadCancel>(reader); }
// The whole record is still read even though nothing is stored, so an oversized emoji or sound is
// simply discarded.
void OrvaneServer::handle_custom_emoji_upload(ClientSession&, BinaryReader& reader) { decode_and_drop<CustomEmojiUpload>(reader); }
void OrvaneServer::handle_custom_emoji_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<CustomEmojiDelete>(reader); }
void OrvaneServer::handle_soundboard_upload(ClientSession&, BinaryReader& reader) { decode_and_drop<SoundboardUpload>(reader); }
// Takes no reader: the request has no body to read, and no list is sent back.
void OrvaneServer::handle_soundboard_list(ClientSession&) {}
void OrvaneServer::handle_soundboard_play(ClientSession&, BinaryReader& reader) { decode_and_drop<SoundboardPlay>(reader); }
void OrvaneServer::handle_soundboard_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<SoundboardDelete>(reader); }
void OrvaneServer::handle_soundboard_update(ClientSession&, BinaryReader& reader) { decode_and_drop<SoundboardUpdate>(reader); }
// Reads the request and answers nothing, so no job ever reaches the link-preview fetcher from this
// handler.
void OrvaneServer::handle_link_preview_request(ClientSession&, BinaryReader& reader) { decode_and_drop<LinkPreviewRequest>(reader); }
// Icon, banner and role icon uploads are read whole and dropped, changing no server or role
// picture.
void OrvaneServer::handle_server_icon_upload(ClientSession&, BinaryReader& reader) { decode_and_drop<ServerIconUpload>(reader); }
void OrvaneServer::handle_server_banner_upload(ClientSession&, BinaryReader& reader) { decode_and_drop<ServerBannerUpload>(reader); }
void OrvaneServer::handle_role_icon_upload(ClientSession&, BinaryReader& reader) { decode_and_drop<RoleIconUpload>(reader); }
void OrvaneServer::handle_gif_library_search(ClientSession&, BinaryReader& reader) { decode_and_drop<GifLibrarySearchRequest>(reader); }
void OrvaneServer::handle_gif_library_tag(ClientSession&, BinaryReader& reader) { decode_and_drop<GifLibraryTagRequest>(reader); }
void OrvaneServer::handle_gif_library_remove(ClientSession&, BinaryReader& reader) { decode_and_drop<GifLibraryRemoveRequest>(reader); }
// Like the soundboard list, takes no body, and the client receives no statistics.
void OrvaneServer::handle_storage_stats(ClientSession&) {}
void OrvaneServer::handle_storage_media_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<StorageMediaDelete>(reader); }

}  // namespace orvane::server

// Request handlers of users, friends and direct messages. Until the subsystem's own handlers
// arrive, each decodes its request and drops it without an answer.
#include "common/protocol/records.h"
#include "server/core/client_session.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

// Every handler here ignores its session: nothing is stored, and no session receives a reply or a
// broadcast.
void OrvaneServer::handle_user_mute_set(ClientSession&, BinaryReader& reader) { decode_and_drop<UserMuteSet>(reader); }
// Requests that carry no body come without a reader, so this handler and the other bodiless ones
// return at once.
void OrvaneServer::handle_user_list_request(ClientSession&) {}
void OrvaneServer::handle_user_status_update(ClientSession&, BinaryReader& reader) { decode_and_drop<UserStatusUpdate>(reader); }
// The four friend handlers decode different request records, so each one consumes only its own
// record's layout from the reader.
void OrvaneServer::handle_friend_request_send(ClientSession&, BinaryReader& reader) { decode_and_drop<FriendRequestSend>(reader); }
void OrvaneServer::handle_friend_request_accept(ClientSession&, BinaryReader& reader) { decode_and_drop<FriendRequestAccept>(reader); }
void OrvaneServer::handle_friend_request_decline(ClientSession&, BinaryReader& reader) { decode_and_drop<FriendRequestDecline>(reader); }
void OrvaneServer::handle_friend_remove(ClientSession&, BinaryReader& reader) { decode_and_drop<FriendRemove>(reader); }
void OrvaneServer::handle_friend_list_request(ClientSession&) {}
void OrvaneServer::handle_public_key_upload(ClientSession&, BinaryReader& reader) { decode_and_drop<PublicKeyUpload>(reader); }
void OrvaneServer::handle_public_key_request(ClientSession&, BinaryReader& reader) { decode_and_drop<PublicKeyRequest>(reader); }
void OrvaneServer::handle_user_block_add(ClientSession&, BinaryReader& reader) { decode_and_drop<UserBlockAdd>(reader); }
void OrvaneServer::handle_user_block_remove(ClientSession&, BinaryReader& reader) { decode_and_drop<UserBlockRemove>(reader); }
// DM conversations and DM threads are separate routes, each with its own records for create, list
// and messaging.
void OrvaneServer::handle_dm_conversation_create(ClientSession&, BinaryReader& reader) { decode_and_drop<DmConversationCreate>(reader); }
void OrvaneServer::handle_dm_conversation_list(ClientSession&) {}
void OrvaneServer::handle_dm_send(ClientSession&, BinaryReader& reader) { decode_and_drop<DmSend>(reader); }
void OrvaneServer::handle_dm_ack(ClientSession&, BinaryReader& reader) { decode_and_drop<DmAck>(reader); }
void OrvaneServer::handle_dm_read_receipt(ClientSession&, BinaryReader& reader) { decode_and_drop<DmReadReceipt>(reader); }
void OrvaneServer::handle_dm_conversation_pin(ClientSession&, BinaryReader& reader) { decode_and_drop<DmConversationPin>(reader); }
void OrvaneServer::handle_dm_reaction_add(ClientSession&, BinaryReader& reader) { decode_and_drop<DmReactionAdd>(reader); }
void OrvaneServer::handle_dm_reaction_remove(ClientSession&, BinaryReader& reader) { decode_and_drop<DmReactionRemove>(reader); }
// The avatar upload and request records are reused by the banner handlers at the end of this file.
void OrvaneServer::handle_avatar_upload(ClientSession&, BinaryReader& reader) { decode_and_drop<UserAvatarUpload>(reader); }
void OrvaneServer::handle_avatar_request(ClientSession&, BinaryReader& reader) { decode_and_drop<UserAvatarRequest>(reader); }
void OrvaneServer::handle_bio_update(ClientSession&, BinaryReader& reader) { decode_and_drop<UserBioUpdate>(reader); }
void OrvaneServer::handle_user_setting_update(ClientSession&, BinaryReader& reader) { decode_and_drop<UserSettingUpdate>(reader); }
void OrvaneServer::handle_user_settings_request(ClientSession&) {}
void OrvaneServer::handle_dm_thread_create(ClientSession&, BinaryReader& reader) { decode_and_drop<DmThreadCreateRequest>(reader); }
void OrvaneServer::handle_dm_thread_list(ClientSession&, BinaryReader& reader) { decode_and_drop<DmThreadListRequest>(reader); }
void OrvaneServer::handle_dm_thread_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<DmThreadDeleteRequest>(reader); }
void OrvaneServer::handle_dm_thread_message_send(ClientSession&, BinaryReader& reader) { decode_and_drop<DmThreadMessageSend>(reader); }
void OrvaneServer::handle_dm_thread_message_history(ClientSession&, BinaryReader& reader) { decode_and_drop<DmThreadMessageHistoryRequest>(reader); }
void OrvaneServer::handle_dm_thread_typing_start(ClientSession&, BinaryReader& reader) { decode_and_drop<DmThreadTypingStart>(reader); }
// Setting a flair decodes a whole UserFlair, the same record the profile store serializes, rather
// than a separate request type.
void OrvaneServer::handle_flair_set(ClientSession&, BinaryReader& reader) { decode_and_drop<UserFlair>(reader); }
void OrvaneServer::handle_flair_request(ClientSession&, BinaryReader& reader) { decode_and_drop<UserFlairRequest>(reader); }
// Banner upload and banner request decode the avatar records, so a banner payload must have the
// avatar upload and request layout.
void OrvaneServer::handle_banner_upload(ClientSession&, BinaryReader& reader) { decode_and_drop<UserAvatarUpload>(reader); }
void OrvaneServer::handle_banner_request(ClientSession&, BinaryReader& reader) { decode_and_drop<UserAvatarRequest>(reader); }

}  // namespace orvane::server

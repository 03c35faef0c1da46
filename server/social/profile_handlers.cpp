// Avatars, banners and bios. Until they are built, each decodes its request and drops
// it without an answer.
#include "common/protocol/profile_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_avatar_upload(ClientSession&, BinaryReader& reader) { decode_and_drop<UserAvatarUpload>(reader); }
void OrvaneServer::handle_avatar_request(ClientSession&, BinaryReader& reader) { decode_and_drop<UserAvatarRequest>(reader); }
void OrvaneServer::handle_bio_update(ClientSession&, BinaryReader& reader) { decode_and_drop<UserBioUpdate>(reader); }
void OrvaneServer::handle_banner_upload(ClientSession&, BinaryReader& reader) { decode_and_drop<UserAvatarUpload>(reader); }
void OrvaneServer::handle_banner_request(ClientSession&, BinaryReader& reader) { decode_and_drop<UserAvatarRequest>(reader); }

}  // namespace orvane::server

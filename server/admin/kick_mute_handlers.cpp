// Kicks, mutes, moves and account disabling. Until they are built, each decodes its
// request and drops it without an answer.
#include "common/protocol/moderation_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_user_move(ClientSession&, BinaryReader& reader) { decode_and_drop<UserMoveRequest>(reader); }
void OrvaneServer::handle_user_mute(ClientSession&, BinaryReader& reader) { decode_and_drop<UserMuteRequest>(reader); }
void OrvaneServer::handle_user_kick(ClientSession&, BinaryReader& reader) { decode_and_drop<UserKickRequest>(reader); }
void OrvaneServer::handle_user_account_disable(ClientSession&, BinaryReader& reader) { decode_and_drop<UserAccountDisableRequest>(reader); }

}  // namespace orvane::server

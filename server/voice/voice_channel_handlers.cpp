// Voice channels: join, leave, state updates, invites and whispers. Until they are
// built, each decodes its request and drops it without an answer.
#include "common/protocol/voice_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_voice_join(ClientSession&, BinaryReader& reader) { decode_and_drop<VoiceJoinRequest>(reader); }
void OrvaneServer::handle_voice_leave(ClientSession&, BinaryReader& reader) { decode_and_drop<VoiceLeave>(reader); }
void OrvaneServer::handle_voice_state_update(ClientSession&, BinaryReader& reader) { decode_and_drop<VoiceStateUpdate>(reader); }
void OrvaneServer::handle_voice_invite(ClientSession&, BinaryReader& reader) { decode_and_drop<VoiceInvite>(reader); }
void OrvaneServer::handle_voice_whisper_set(ClientSession&, BinaryReader& reader) { decode_and_drop<VoiceWhisperSet>(reader); }

}  // namespace orvane::server

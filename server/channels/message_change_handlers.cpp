// Edits, deletions, reactions and pins of channel messages, and typing notices. Until
// they are built, each decodes its request and drops it without an answer.
#include "common/protocol/channel_records.h"
#include "common/protocol/moderation_records.h"
#include "common/protocol/profile_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_typing_indicator(ClientSession&, BinaryReader& reader) { decode_and_drop<TypingIndicator>(reader); }
void OrvaneServer::handle_message_pin(ClientSession&, BinaryReader& reader) { decode_and_drop<MessagePinRequest>(reader); }
void OrvaneServer::handle_message_unpin(ClientSession&, BinaryReader& reader) { decode_and_drop<MessagePinRequest>(reader); }
void OrvaneServer::handle_message_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<MessageDeleteRequest>(reader); }
void OrvaneServer::handle_message_edit(ClientSession&, BinaryReader& reader) { decode_and_drop<MessageEditRequest>(reader); }
void OrvaneServer::handle_reaction_add(ClientSession&, BinaryReader& reader) { decode_and_drop<ReactionAdd>(reader); }
void OrvaneServer::handle_reaction_remove(ClientSession&, BinaryReader& reader) { decode_and_drop<ReactionRemove>(reader); }

}  // namespace orvane::server

// History pages, backlog and events since a point, peeks and the pinned list. Until
// they are built, each decodes its request and drops it without an answer.
#include "common/protocol/channel_records.h"
#include "common/protocol/member_admin_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_message_history(ClientSession&, BinaryReader& reader) { decode_and_drop<TextMessageHistoryRequest>(reader); }
void OrvaneServer::handle_pinned_messages_list(ClientSession&, BinaryReader& reader) { decode_and_drop<PinnedMessagesRequest>(reader); }
void OrvaneServer::handle_channel_backlog_since(ClientSession&, BinaryReader& reader) { decode_and_drop<ChannelBacklogSinceRequest>(reader); }
void OrvaneServer::handle_channel_events_since(ClientSession&, BinaryReader& reader) { decode_and_drop<ChannelEventsSinceRequest>(reader); }
void OrvaneServer::handle_message_peek(ClientSession&, BinaryReader& reader) { decode_and_drop<MessagePeekRequest>(reader); }

}  // namespace orvane::server

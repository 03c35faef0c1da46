// Request handlers of channels and messaging. Until the subsystem's own handlers
// arrive, each decodes its request and drops it without an answer.
#include "common/protocol/records.h"
#include "server/core/client_session.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_channel_create(ClientSession&, BinaryReader& reader) { decode_and_drop<ChannelCreateRequest>(reader); }
void OrvaneServer::handle_channel_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<ChannelDeleteRequest>(reader); }
void OrvaneServer::handle_channel_join(ClientSession&, BinaryReader& reader) { decode_and_drop<ChannelJoin>(reader); }
void OrvaneServer::handle_channel_leave(ClientSession&, BinaryReader& reader) { decode_and_drop<ChannelLeave>(reader); }
void OrvaneServer::handle_encrypted_channel_add_member(ClientSession&, BinaryReader& reader) { decode_and_drop<EncryptedChannelAddMember>(reader); }
void OrvaneServer::handle_text_message(ClientSession&, BinaryReader& reader) { decode_and_drop<TextMessageSend>(reader); }
void OrvaneServer::handle_message_history(ClientSession&, BinaryReader& reader) { decode_and_drop<TextMessageHistoryRequest>(reader); }
void OrvaneServer::handle_typing_indicator(ClientSession&, BinaryReader& reader) { decode_and_drop<TypingIndicator>(reader); }
void OrvaneServer::handle_message_pin(ClientSession&, BinaryReader& reader) { decode_and_drop<MessagePinRequest>(reader); }
void OrvaneServer::handle_message_unpin(ClientSession&, BinaryReader& reader) { decode_and_drop<MessagePinRequest>(reader); }
void OrvaneServer::handle_pinned_messages_list(ClientSession&, BinaryReader& reader) { decode_and_drop<PinnedMessagesRequest>(reader); }
void OrvaneServer::handle_message_search(ClientSession&, BinaryReader& reader) { decode_and_drop<MessageSearchRequest>(reader); }
void OrvaneServer::handle_channel_mark_read(ClientSession&, BinaryReader& reader) { decode_and_drop<ChannelMarkRead>(reader); }
void OrvaneServer::handle_channel_backlog_since(ClientSession&, BinaryReader& reader) { decode_and_drop<ChannelBacklogSinceRequest>(reader); }
void OrvaneServer::handle_channel_events_since(ClientSession&, BinaryReader& reader) { decode_and_drop<ChannelEventsSinceRequest>(reader); }
void OrvaneServer::handle_message_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<MessageDeleteRequest>(reader); }
void OrvaneServer::handle_channel_update(ClientSession&, BinaryReader& reader) { decode_and_drop<ChannelUpdateRequest>(reader); }
void OrvaneServer::handle_message_edit(ClientSession&, BinaryReader& reader) { decode_and_drop<MessageEditRequest>(reader); }
void OrvaneServer::handle_channel_remove_user(ClientSession&, BinaryReader& reader) { decode_and_drop<ChannelRemoveUserRequest>(reader); }
void OrvaneServer::handle_channel_purge(ClientSession&, BinaryReader& reader) { decode_and_drop<ChannelPurgeRequest>(reader); }
void OrvaneServer::handle_reaction_add(ClientSession&, BinaryReader& reader) { decode_and_drop<ReactionAdd>(reader); }
void OrvaneServer::handle_reaction_remove(ClientSession&, BinaryReader& reader) { decode_and_drop<ReactionRemove>(reader); }
void OrvaneServer::handle_thread_create(ClientSession&, BinaryReader& reader) { decode_and_drop<ThreadCreateRequest>(reader); }
void OrvaneServer::handle_thread_list_request(ClientSession&, BinaryReader& reader) { decode_and_drop<ThreadListRequest>(reader); }
void OrvaneServer::handle_thread_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<ThreadDeleteRequest>(reader); }
void OrvaneServer::handle_thread_subscribe(ClientSession&, BinaryReader& reader) { decode_and_drop<ThreadSubscribeRequest>(reader); }
void OrvaneServer::handle_thread_mute_update(ClientSession&, BinaryReader& reader) { decode_and_drop<ThreadMuteUpdate>(reader); }
void OrvaneServer::handle_thread_message_send(ClientSession&, BinaryReader& reader) { decode_and_drop<ThreadMessageSend>(reader); }
void OrvaneServer::handle_thread_message_history(ClientSession&, BinaryReader& reader) { decode_and_drop<ThreadMessageHistoryRequest>(reader); }
void OrvaneServer::handle_thread_message_edit(ClientSession&, BinaryReader& reader) { decode_and_drop<ThreadMessageEditRequest>(reader); }
void OrvaneServer::handle_thread_message_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<ThreadMessageDeleteRequest>(reader); }
void OrvaneServer::handle_thread_reaction_add(ClientSession&, BinaryReader&) {}
void OrvaneServer::handle_thread_reaction_remove(ClientSession&, BinaryReader&) {}
void OrvaneServer::handle_thread_typing_start(ClientSession&, BinaryReader& reader) { decode_and_drop<ThreadTypingStart>(reader); }
void OrvaneServer::handle_thread_archive(ClientSession&, BinaryReader& reader) { decode_and_drop<ThreadArchiveRequest>(reader); }
void OrvaneServer::handle_scheduled_msg_create(ClientSession&, BinaryReader& reader) { decode_and_drop<ScheduledMessageCreate>(reader); }
void OrvaneServer::handle_scheduled_msg_list(ClientSession&) {}
void OrvaneServer::handle_scheduled_msg_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<ScheduledMessageDelete>(reader); }
void OrvaneServer::handle_poll_create(ClientSession&, BinaryReader& reader) { decode_and_drop<PollCreate>(reader); }
void OrvaneServer::handle_poll_vote(ClientSession&, BinaryReader& reader) { decode_and_drop<PollVote>(reader); }
void OrvaneServer::handle_poll_close(ClientSession&, BinaryReader& reader) { decode_and_drop<PollClose>(reader); }
void OrvaneServer::handle_enc_channel_members(ClientSession&, BinaryReader& reader) { decode_and_drop<EncChannelMembersRequest>(reader); }
void OrvaneServer::handle_message_peek(ClientSession&, BinaryReader& reader) { decode_and_drop<MessagePeekRequest>(reader); }

}  // namespace orvane::server

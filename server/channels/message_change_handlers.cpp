// Edits, deletions, reactions and pins of channel messages, and typing
// notices. None answers the caller: a refusal is a silent drop (an unknown
// emoji id also writes one line, within the member's reaction bucket), and
// success shows as the broadcast that the caller's own sessions receive like
// every member's (typing excepted). Reactions past the bucket, or a new emoji
// past a message's distinct emoji, are refusals like any other.
#include <cstdio>
#include <string>

#include "common/clock.h"
#include "common/log_text.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/moderation_records.h"
#include "common/protocol/profile_records.h"
#include "common/reaction_emojis.h"
#include "server/admin/automod_hook.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/channels/fanout_budget.h"
#include "server/channels/message_changes.h"
#include "server/channels/message_store.h"
#include "server/channels/posting_rules.h"
#include "server/channels/thread_manager.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/social/dm_relay.h"
#include "server/social/dm_senders.h"

namespace orvane::server {

namespace {

void audit_message(OrvaneServer& server, const ClientSession& session, const char* action, uint64_t message_id) {
    server.log_audit(session.user_id, session.username, action, "message", message_id, "", "");
}

// The channel a delete may act on: a holder of DELETE_MESSAGES deletes any
// message, live or already deleted, in a channel it sees; anyone else only
// its own live message. 0 when the request is refused.
uint32_t delete_target(OrvaneServer& server, const ClientSession& session, uint64_t message_id) {
    const uint32_t user = session.user_id;
    if (auth::has_server_right(server, user, DELETE_MESSAGES)) {
        const uint32_t channel = server.messages->find_message_channel(message_id);
        if (channel == 0 || !auth::sees_channel(server, user, channel)) return 0;
        return channel;
    }
    const MessageStore::MessageInfo info = server.messages->get_message_info(message_id);
    return info.found && info.user_id == user ? info.channel_id : 0;
}

// The reaction's message channel when the user may change reactions there
// (`wanted` 0: seeing the channel is enough); 0 otherwise.
uint32_t reaction_channel(OrvaneServer& server, const ClientSession& session, uint64_t message_id, uint64_t wanted) {
    const MessageStore::MessageInfo info = server.messages->get_message_info(message_id);
    if (!info.found ||
        !auth::has_channel_right(server, session.user_id, info.channel_id, wanted))
        return 0;
    return info.channel_id;
}

void change_pin(OrvaneServer& server, const ClientSession& session, BinaryReader& reader, bool pin) {
    MessagePinRequest request;
    if (!deserialize(reader, request)) return;
    if (!auth::has_channel_right(server, session.user_id, request.channel_id, PIN_MESSAGES))
        return;
    // A pin of an id that is not in the named channel changes no row and is
    // neither audited nor announced.
    if (!server.messages->set_pinned(request.message_id, request.channel_id, pin ? session.user_id : 0)) return;
    audit_message(server, session, pin ? "message_pin" : "message_unpin", request.message_id);
    to_channel(server, request.channel_id, MessageType::MessagePinBroadcast,
               MessagePinBroadcast{request.channel_id, request.message_id, pin, session.username});
}

}  // namespace

void OrvaneServer::handle_message_edit(ClientSession& session, BinaryReader& reader) {
    MessageEditRequest request;
    const std::size_t payload_bytes = reader.size();
    if (!deserialize(reader, request)) return;
    if (request.content.empty() || request.content.size() > channels::MAX_MESSAGE_BYTES) return;
    if (!rate_limiter->allow(Rate::Message, std::to_string(session.user_id))) return;
    const MessageStore::MessageInfo info = messages->get_message_info(request.message_id);
    // Only the author edits, administrators included; the channel named must be the message's own.
    if (!info.found || info.user_id != session.user_id || info.channel_id != request.channel_id) return;
    if (channels->is_encrypted(info.channel_id) && !channels->is_channel_member(info.channel_id, session.user_id)) return;
    const int64_t edited_at = now_ms();
    if (!channels::within_edit_window(info.timestamp, edited_at, config.message_edit_window_sec)) return;
    if (!channels::fanout_allows(*this, session.user_id, payload_bytes,
                                 channels::channel_audience(*this, info.channel_id)))
        return;

    if (!request.signature.signature.empty())
        channels::sanitize_signature(request.signature, messages->count_attachments(request.message_id));
    if (!messages->edit_message(request.message_id, request.content, edited_at)) return;
    // Always: an edit without a valid signature must not keep the old text's one.
    messages->set_signature(request.message_id, request.signature);
    admin::run_automod(*this, session, info.channel_id, request.message_id, request.content);
    to_channel(*this, info.channel_id, MessageType::MessageEditBroadcast,
               MessageEditBroadcast{info.channel_id, request.message_id, request.content, edited_at,
                                    request.signature});
}

void OrvaneServer::handle_message_delete(ClientSession& session, BinaryReader& reader) {
    MessageDeleteRequest request;
    if (!deserialize(reader, request)) return;
    // The broadcast goes to the message's own channel, whatever the request names.
    const uint32_t channel = delete_target(*this, session, request.message_id);
    if (channel == 0) return;
    if (!messages->delete_message(request.message_id, now_ms())) return;
    audit_message(*this, session, "message_delete", request.message_id);
    threads->archive_threads_for_message(request.message_id);
    to_channel(*this, channel, MessageType::MessageDeleteBroadcast, MessageDeleteBroadcast{channel, request.message_id});
}

void OrvaneServer::handle_reaction_add(ClientSession& session, BinaryReader& reader) {
    ReactionAdd request;
    if (!deserialize(reader, request)) return;
    if (!rate_limiter->allow(Rate::Reaction, std::to_string(session.user_id))) return;
    if (!is_reaction_emoji_id(request.emoji_id)) {
        std::fprintf(stderr, "[Server] Unknown emoji_id '%s' from user #%u\n", log_text(request.emoji_id).c_str(),
                     session.user_id);
        return;
    }
    const uint32_t channel = reaction_channel(*this, session, request.message_id, ADD_REACTIONS);
    if (channel == 0 || !messages->emoji_fits(request.message_id, request.emoji_id)) return;
    // Also true for a reaction that was already there: it is announced again.
    if (!messages->add_reaction(request.message_id, session.user_id, request.emoji_id, now_ms())) return;
    to_channel(*this, channel, MessageType::ReactionBroadcast,
               ReactionBroadcast{request.message_id, channel, request.emoji_id, session.user_id, session.username, 1});
}

void OrvaneServer::handle_reaction_remove(ClientSession& session, BinaryReader& reader) {
    ReactionRemove request;
    if (!deserialize(reader, request)) return;
    if (!rate_limiter->allow(Rate::Reaction, std::to_string(session.user_id))) return;
    const uint32_t channel = reaction_channel(*this, session, request.message_id, 0);
    if (channel == 0) return;
    // Also true when there was nothing to remove: clients settle their counts.
    if (!messages->remove_reaction(request.message_id, session.user_id, request.emoji_id, now_ms())) return;
    to_channel(*this, channel, MessageType::ReactionBroadcast,
               ReactionBroadcast{request.message_id, channel, request.emoji_id, session.user_id, session.username, 0});
}

void OrvaneServer::handle_message_pin(ClientSession& session, BinaryReader& reader) {
    change_pin(*this, session, reader, true);
}

void OrvaneServer::handle_message_unpin(ClientSession& session, BinaryReader& reader) {
    change_pin(*this, session, reader, false);
}

void OrvaneServer::handle_typing_indicator(ClientSession& session, BinaryReader& reader) {
    TypingIndicator request;
    if (!deserialize(reader, request)) return;
    if (!rate_limiter->allow(Rate::Typing, std::to_string(session.user_id))) return;
    const TypingBroadcast typing{request.channel_id, request.dm_conversation_id, session.user_id, session.username};
    if (request.channel_id != 0) {
        if (!auth::has_channel_right(*this, session.user_id, request.channel_id, SEND_MESSAGES))
            return;
        to_channel(*this, request.channel_id, MessageType::TypingBroadcast, typing, session.user_id);
        return;
    }
    if (request.dm_conversation_id == 0) return;
    if (!dm_relay->is_participant(request.dm_conversation_id, session.user_id)) return;
    social::to_participants(*this, request.dm_conversation_id, MessageType::TypingBroadcast, typing, session.user_id);
}

}  // namespace orvane::server

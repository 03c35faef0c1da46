// Messages inside a thread: post, edit, delete, history, reactions and typing.
// Everything goes to the thread's subscribers (thread_delivery.h), never to
// the channel's members. Only posting refuses an archived thread. Refusals
// are silent except slow mode and the member gate's notices.
#include <algorithm>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/reaction_emojis.h"
#include "common/protocol/thread_records.h"
#include "server/admin/automod_hook.h"
#include "server/admin/member_gate.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/auth/role_manager.h"
#include "server/channels/fanout_budget.h"
#include "server/channels/message_sql.h"
#include "server/channels/posting_rules.h"
#include "server/channels/read_worker.h"
#include "server/channels/thread_access.h"
#include "server/channels/thread_delivery.h"
#include "server/channels/thread_manager.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"

namespace orvane::server {
namespace {

constexpr std::size_t MAX_THREAD_MESSAGE_BYTES = 4000;
constexpr uint32_t HISTORY_PAGE_MAX = 50;
constexpr std::size_t MAX_EMOJI_ID_BYTES = 64;

bool content_size_ok(const std::string& content) {
    return !content.empty() && content.size() <= MAX_THREAD_MESSAGE_BYTES;
}

// Thread reactions also take an emoji character itself (1 to 64 bytes); an
// id naming a custom emoji follows the custom rule like any reaction's.
bool thread_emoji_ok(const std::string& id) {
    if (id.starts_with(CUSTOM_EMOJI_PREFIX)) return is_custom_emoji_id(id);
    return !id.empty() && id.size() <= MAX_EMOJI_ID_BYTES;
}

// The message, when it exists and belongs to the thread the request names.
ThreadManager::ThreadMessageInfo message_in_thread(OrvaneServer& server, uint64_t message_id, uint64_t thread_id) {
    ThreadManager::ThreadMessageInfo info = server.threads->get_message_info(message_id);
    if (info.thread_id != thread_id) info.found = false;
    return info;
}

// Every rule before the content's own size, in order. The rate-limit token,
// the slow-mode stamp and the activity count are spent here, so a post the
// size check then drops has still used them. The thread, or not found.
ThreadManager::ThreadInfo post_allowed(OrvaneServer& server, ClientSession& session, uint64_t thread_id,
                                       int64_t now) {
    ThreadManager::ThreadInfo thread = channels::require_thread_access(server, session, thread_id, SEND_MESSAGES);
    const uint32_t user = session.user_id;
    const bool allowed = thread.found && !thread.is_archived && !server.roles->is_text_muted(user) &&
                         server.rate_limiter->allow(Rate::Message, std::to_string(user)) &&
                         admin::check_posting(server, session) &&
                         channels::slow_mode_allows(server, session, thread.channel_id, now);
    if (!allowed) thread.found = false;
    else server.activity.add(now, 1);
    return thread;
}

// The reply's author and excerpt; a reply outside the thread becomes 0.
void resolve_reply(OrvaneServer& server, ThreadMessageBroadcast& b) {
    if (b.reply_to_id == 0) return;
    const ThreadManager::ThreadMessageInfo target = message_in_thread(server, b.reply_to_id, b.thread_id);
    if (!target.found) {
        b.reply_to_id = 0;
        return;
    }
    // From the account, so an offline author is still named.
    b.reply_sender = server.threads->get_creator_username(target.user_id);
    b.reply_content = message_sql::reply_excerpt(target.content);
}

void send_reactions(OrvaneServer& server, uint64_t thread_id, uint64_t message_id) {
    channels::to_thread(server, thread_id, MessageType::ThreadReactionBroadcast,
                        ThreadReactionBroadcast{thread_id, message_id, server.threads->get_reactions(message_id)});
}

}  // namespace

void OrvaneServer::handle_thread_message_send(ClientSession& session, BinaryReader& reader) {
    ThreadMessageSend request;
    const std::size_t payload_bytes = reader.size();
    if (!deserialize(reader, request)) return;
    const int64_t now = now_ms();
    const ThreadManager::ThreadInfo thread = post_allowed(*this, session, request.thread_id, now);
    if (!thread.found || !content_size_ok(request.content)) return;
    if (!channels::fanout_allows(*this, session.user_id, payload_bytes, channels::session_audience(*this))) return;

    ThreadMessageBroadcast b;
    b.thread_id = thread.id;
    b.reply_to_id = request.reply_to_id;
    resolve_reply(*this, b);
    b.message_id = threads->store_message(thread.id, session.user_id, request.content, now, b.reply_to_id);
    if (b.message_id == 0) return;
    threads->update_activity(thread.id, now);
    admin::run_automod(*this, session, thread.channel_id, b.message_id, request.content);
    threads->subscribe(thread.id, session.user_id);

    b.channel_id = thread.channel_id;
    b.sender_id = session.user_id;
    b.sender_name = session.username;
    b.content = std::move(request.content);
    b.timestamp = now;
    channels::to_thread(*this, thread.id, MessageType::ThreadMessageBroadcast, b);
}

// The window counts whole elapsed seconds: up to 999 ms past it still passes.
void OrvaneServer::handle_thread_message_edit(ClientSession& session, BinaryReader& reader) {
    ThreadMessageEditRequest request;
    const std::size_t payload_bytes = reader.size();
    if (!deserialize(reader, request)) return;
    const ThreadManager::ThreadMessageInfo message = message_in_thread(*this, request.message_id, request.thread_id);
    if (!message.found) return;
    if (!channels::require_thread_access(*this, session, request.thread_id, SEND_MESSAGES).found) return;
    if (message.user_id != session.user_id) return;
    const int64_t now = now_ms();
    const int64_t window_sec = config.message_edit_window_sec;
    if (window_sec > 0 && (now - message.timestamp) / 1000 > window_sec) return;
    if (!content_size_ok(request.content)) return;
    if (!channels::fanout_allows(*this, session.user_id, payload_bytes, channels::session_audience(*this))) return;
    (void)threads->edit_message(request.message_id, request.content, now);
    channels::to_thread(*this, request.thread_id, MessageType::ThreadMessageEditBroadcast,
                        ThreadMessageEditBroadcast{request.thread_id, request.message_id, request.content, now});
}

void OrvaneServer::handle_thread_message_delete(ClientSession& session, BinaryReader& reader) {
    ThreadMessageDeleteRequest request;
    if (!deserialize(reader, request)) return;
    const ThreadManager::ThreadMessageInfo message = message_in_thread(*this, request.message_id, request.thread_id);
    if (!message.found) return;
    const ThreadManager::ThreadInfo thread = channels::require_thread_access(*this, session, request.thread_id, 0);
    if (!thread.found) return;
    // The right as the member's roles grant it, as for channel messages: an
    // administrator passes whatever its roles hold.
    if (message.user_id != session.user_id && !auth::has_server_right(*this, session.user_id, DELETE_MESSAGES)) return;
    (void)threads->delete_message(request.message_id);
    channels::to_thread(*this, request.thread_id, MessageType::ThreadMessageDeleteBroadcast,
                        ThreadMessageDeleteBroadcast{request.thread_id, request.message_id});
}

// Read on the reader (read_worker.h); a member past its share gets an empty
// page at once, as the channel history answers it.
void OrvaneServer::handle_thread_message_history(ClientSession& session, BinaryReader& reader) {
    ThreadMessageHistoryRequest request;
    if (!deserialize(reader, request)) return;
    if (!channels::require_thread_access(*this, session, request.thread_id, READ_HISTORY).found) return;
    const uint32_t limit = std::min(request.limit, HISTORY_PAGE_MAX);
    const bool submitted =
        channels::submit_read(*this, session, ReadWorker::Lane::Read, [request, limit](ReadWorker::Reader& r) {
            const ThreadMessageHistoryResponse page{request.thread_id,
                                                    r.threads.get_history(request.thread_id, request.before, limit)};
            return std::vector<ReadWorker::OutFrame>{{MessageType::ThreadMessageHistoryResponse, payload_of(page)}};
        });
    if (!submitted)
        reply(*this, session, MessageType::ThreadMessageHistoryResponse,
              ThreadMessageHistoryResponse{request.thread_id, {}});
}

// The route already holds ADD_REACTIONS; the emoji id is not checked against
// any list.
void OrvaneServer::handle_thread_reaction_add(ClientSession& session, BinaryReader& reader) {
    ThreadReactionRequest request;
    if (!deserialize(reader, request)) return;
    if (!rate_limiter->allow(Rate::Reaction, std::to_string(session.user_id))) return;
    if (!thread_emoji_ok(request.emoji_id)) return;
    if (!message_in_thread(*this, request.message_id, request.thread_id).found) return;
    if (!channels::require_thread_access(*this, session, request.thread_id, ADD_REACTIONS).found) return;
    if (!threads->emoji_fits(request.message_id, request.emoji_id)) return;
    (void)threads->add_reaction(request.message_id, session.user_id, request.emoji_id, now_ms());
    send_reactions(*this, request.thread_id, request.message_id);
}

// The list goes out even when the caller had no such reaction.
void OrvaneServer::handle_thread_reaction_remove(ClientSession& session, BinaryReader& reader) {
    ThreadReactionRequest request;
    if (!deserialize(reader, request)) return;
    if (!rate_limiter->allow(Rate::Reaction, std::to_string(session.user_id))) return;
    if (!message_in_thread(*this, request.message_id, request.thread_id).found) return;
    if (!channels::require_thread_access(*this, session, request.thread_id, 0).found) return;
    (void)threads->remove_reaction(request.message_id, session.user_id, request.emoji_id);
    send_reactions(*this, request.thread_id, request.message_id);
}

void OrvaneServer::handle_thread_typing_start(ClientSession& session, BinaryReader& reader) {
    ThreadTypingStart request;
    if (!deserialize(reader, request)) return;
    if (!rate_limiter->allow(Rate::Typing, std::to_string(session.user_id))) return;
    if (!channels::require_thread_access(*this, session, request.thread_id, SEND_MESSAGES).found) return;
    channels::to_thread(*this, request.thread_id, MessageType::ThreadTypingBroadcast,
                        ThreadTypingBroadcast{request.thread_id, session.user_id, session.username},
                        session.user_id);
}

}  // namespace orvane::server

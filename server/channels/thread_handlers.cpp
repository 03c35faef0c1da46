// Thread lifecycle: create, list, delete, archive and reopen, subscribe and
// mute. The routes carry no mask: every right is checked here. Refusals are
// silent unless a text is given for them.
#include <algorithm>
#include <string>

#include "common/clock.h"
#include "common/protocol/shared_records.h"
#include "common/protocol/thread_records.h"
#include "server/admin/automod_hook.h"
#include "server/admin/member_gate.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/channels/fanout_budget.h"
#include "server/channels/message_store.h"
#include "server/channels/thread_access.h"
#include "server/channels/thread_manager.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"

namespace orvane::server {
namespace {

// These limits count bytes of the received text, not characters.
constexpr std::size_t MAX_TITLE_BYTES = 100;
constexpr std::size_t MAX_OPENING_POST_BYTES = 4000;
// One text covers the encryption, length, rate and fanout refusals, so the member cannot tell them
// apart.
constexpr const char* POST_REFUSED = "Could not post (too long or too fast)";

void audit_thread(OrvaneServer& server, const ClientSession& session, const char* action,
                  const ThreadManager::ThreadInfo& thread) {
    // The audit row carries the thread's id and its title as they were read before the action.
    server.log_audit(session.user_id, session.username, action, "thread", thread.id, thread.title, "");
}

// The channel already holds as many open threads as it may.
bool channel_full(OrvaneServer& server, uint32_t channel_id) {
    // Only unarchived threads are counted, so archived ones hold no slot; with a limit of 50 and
    // 50 open threads, `>=` refuses the 51st.
    return server.threads->get_channel_thread_count(channel_id) >= server.config.max_threads_per_channel;
}

// A forum thread's opening post: a plain channel message, stored and
// announced before the thread itself is checked, so it stays when the thread
// is then refused. Of the posting rules only the text mute applies (besides
// the gate the caller already passed). Its id; 0 after a refusal, which has
// been answered (a failed store is silent).
template <class Refuse>
uint64_t post_opening(OrvaneServer& server, ClientSession& session, uint32_t channel_id, const std::string& text,
                      const Refuse& refuse) {
    const char* refusal = nullptr;
    // The `||` chain stops at the first failing test, so the rate limiter and the fanout budget
    // are consulted only for text that passed the encryption and length tests.
    if (server.roles->is_text_muted(session.user_id))
        refusal = "You are muted";
    else if (text.empty())
        refusal = "A post needs some text";
    else if (server.channels->is_encrypted(channel_id) || text.size() > MAX_OPENING_POST_BYTES ||
             !server.rate_limiter->allow(Rate::Message, std::to_string(session.user_id)) ||
             !channels::fanout_allows(server, session.user_id, text.size(),
                                      channels::channel_audience(server, channel_id)))
        refusal = POST_REFUSED;
    if (refusal) {
        refuse(refusal);
        return 0;
    }
    const int64_t now = now_ms();
    const uint64_t id = server.messages->store_message(channel_id, session.user_id, text, now, 0, 0, 0, "");
    // A zero id is a failed store, so no automod run and no broadcast follow and no refusal is
    // sent.
    if (id == 0) return 0;
    // Automod sees the stored message id before the post is broadcast.
    admin::run_automod(server, session, channel_id, id, text);
    TextMessageBroadcast post;
    post.message_id = id;
    post.channel_id = channel_id;
    post.sender_id = session.user_id;
    post.sender_name = session.username;
    post.content = text;
    post.timestamp = now;
    to_channel(server, channel_id, MessageType::TextMessageBroadcast, post);
    return id;
}

}  // namespace

void OrvaneServer::handle_thread_create(ClientSession& session, BinaryReader& reader) {
    ThreadCreateRequest request;
    if (!deserialize(reader, request)) return;
    // Captured by reference and handed to `post_opening`, so its refusals answer with a
    // `ThreadCreateResponse` as well.
    auto refuse = [&](const char* message) {
        reply(*this, session, MessageType::ThreadCreateResponse, ThreadCreateResponse{false, message, {}});
    };
    const uint32_t channel_id = request.channel_id;
    if (!auth::has_channel_right(*this, session.user_id, channel_id, CREATE_THREADS))
        return refuse("You don't have permission to create threads in this channel");
    // When the gate refuses, this handler sends no reply of its own.
    if (!admin::check_posting(*this, session)) return;
    if (request.title.empty() || request.title.size() > MAX_TITLE_BYTES)
        return refuse("Thread title must be 1-100 characters");

    uint64_t parent_id = request.parent_message_id;
    // Only a forum with no parent given gets an opening post; in any other channel a parent of 0
    // reaches the check below and is refused.
    if (parent_id == 0 && channels->get_channel_type(channel_id) == ChannelType::Forum) {
        parent_id = post_opening(*this, session, channel_id, request.first_message, refuse);
        if (parent_id == 0) return;
    }

    const MessageStore::MessageInfo parent = messages->get_message_info(parent_id);
    // The `parent_id == 0` test refuses regardless of what the lookup of id 0 returned, and a
    // parent from another channel is refused too.
    if (parent_id == 0 || !parent.found || parent.channel_id != channel_id)
        return refuse("Parent message not found in this channel");
    if (channel_full(*this, channel_id)) return refuse("Maximum threads per channel reached");

    const int64_t now = now_ms();
    ThreadManager::ThreadInfo thread;
    thread.id = threads->create_thread(channel_id, parent_id, request.title, session.user_id,
                                       request.is_temporary, now);
    // A zero id means the insert failed.
    if (thread.id == 0) return refuse("Failed to create thread");
    // The info is filled from the request instead of being read back, and it mirrors the row
    // `create_thread` inserted; `describe_thread` never reads `found`.
    thread.channel_id = channel_id;
    thread.parent_message_id = parent_id;
    thread.title = request.title;
    thread.creator_id = session.user_id;
    thread.created_at = thread.last_activity_at = now;
    thread.is_temporary = request.is_temporary;
    // The creator is subscribed at once, which is why the reply marks the thread as subscribed.
    threads->subscribe(thread.id, session.user_id);
    audit_thread(*this, session, "thread_create", thread);

    ThreadCreateResponse created{true, "", channels::describe_thread(thread, session.username)};
    created.thread.subscribed = true;
    reply(*this, session, MessageType::ThreadCreateResponse, created);
    // Others get the whole list, archived threads included, built for viewer 0 and so without
    // personal flags; the creator is left out because its reply already carries the thread.
    to_channel(*this, channel_id, MessageType::ThreadListResponse, channels::build_thread_list(*this, channel_id, 0),
               session.user_id);
}

// The full list is built either way; archived entries leave afterwards.
void OrvaneServer::handle_thread_list_request(ClientSession& session, BinaryReader& reader) {
    ThreadListRequest request;
    if (!deserialize(reader, request)) return;
    // Without the right the request gets no answer.
    if (!auth::has_channel_right(*this, session.user_id, request.channel_id, READ_HISTORY))
        return;
    ThreadListResponse list = channels::build_thread_list(*this, request.channel_id, session.user_id);
    if (!request.include_archived)
        std::erase_if(list.threads, [](const ThreadDescriptor& d) { return d.is_archived; });
    reply(*this, session, MessageType::ThreadListResponse, list);
}

// Creators too need MANAGE_THREADS: they may only archive their threads.
void OrvaneServer::handle_thread_delete(ClientSession& session, BinaryReader& reader) {
    ThreadDeleteRequest request;
    if (!deserialize(reader, request)) return;
    // The server right is checked before the lookup, and `wanted` 0 then asks only that the caller
    // sees the channel.
    if (!auth::has_server_right(*this, session.user_id, MANAGE_THREADS)) return;
    const ThreadManager::ThreadInfo thread = channels::require_thread_access(*this, session, request.thread_id, 0);
    if (!thread.found) return;
    (void)threads->delete_thread(thread.id);
    audit_thread(*this, session, "thread_delete", thread);
    to_channel(*this, thread.channel_id, MessageType::ThreadDeleteBroadcast,
               ThreadDeleteBroadcast{thread.id, thread.channel_id});
}

void OrvaneServer::handle_thread_archive(ClientSession& session, BinaryReader& reader) {
    ThreadArchiveRequest request;
    if (!deserialize(reader, request)) return;
    const ThreadManager::ThreadInfo thread = channels::require_thread_access(*this, session, request.thread_id, 0);
    if (!thread.found) return;
    // A creator passes without `MANAGE_THREADS`, while anyone else needs it.
    if (thread.creator_id != session.user_id && !auth::has_server_right(*this, session.user_id, MANAGE_THREADS))
        return notice(*this, session, "Only the thread's creator or a moderator can do that.");
    // A request that would change nothing returns silently, with no audit entry and no broadcast.
    if (thread.is_archived == request.archived) return;

    bool done = false;
    if (request.archived) {
        done = threads->archive_thread(thread.id);
    } else {
        // Only reopening counts against the open-thread limit, since archiving frees a slot.
        if (channel_full(*this, thread.channel_id))
            return notice(*this, session, "This channel has the most open threads it can have. Archive one first.");
        if (thread.is_temporary) return notice(*this, session, "A temporary thread cannot be reopened.");
        // Reopening stamps the activity time with now; otherwise an old thread would fall under
        // the next `sweep_expired` cutoff at once.
        done = threads->unarchive_thread(thread.id, now_ms());
    }
    if (!done) return notice(*this, session, "Could not change the thread.");
    audit_thread(*this, session, request.archived ? "thread_archive" : "thread_reopen", thread);
    to_channel(*this, thread.channel_id, MessageType::ThreadArchiveBroadcast,
               ThreadArchiveBroadcast{thread.id, thread.channel_id, request.archived});
}

// Leaving needs no right: it only ever removes the caller's own row.
void OrvaneServer::handle_thread_subscribe(ClientSession& session, BinaryReader& reader) {
    ThreadSubscribeRequest request;
    if (!deserialize(reader, request)) return;
    if (!request.subscribed) return threads->unsubscribe(request.thread_id, session.user_id);
    // Joining needs `READ_HISTORY` in the thread's channel, and an unknown or refused thread is
    // ignored silently.
    if (!channels::require_thread_access(*this, session, request.thread_id, READ_HISTORY).found) return;
    threads->subscribe(request.thread_id, session.user_id);
}

// Touches only an existing subscription of the caller, so it needs no check.
void OrvaneServer::handle_thread_mute_update(ClientSession& session, BinaryReader& reader) {
    ThreadMuteUpdate request;
    if (!deserialize(reader, request)) return;
    threads->set_muted(request.thread_id, session.user_id, request.muted);
}

}  // namespace orvane::server

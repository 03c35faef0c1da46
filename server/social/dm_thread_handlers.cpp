// Threads inside direct conversations. Any participant may open one, post,
// signal typing and read history; only its creator may delete it. Requests
// from members outside the conversation, or about unknown threads, are
// ignored without an answer. Messages are ciphertext the server never reads.
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/dm_thread_records.h"
#include "server/admin/member_gate.h"
#include "server/channels/read_worker.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/social/dm_relay.h"
#include "server/social/dm_senders.h"

namespace orvane::server {
namespace {

constexpr std::size_t MAX_DM_THREAD_TITLE_BYTES = 128;

using social::to_participants;

// The thread, when it exists and the caller takes part in its conversation.
DmRelay::DmThreadRef thread_for(OrvaneServer& server, const ClientSession& session, uint64_t thread_id) {
    DmRelay::DmThreadRef thread = server.dm_relay->get_thread(thread_id);
    if (thread.found && !server.dm_relay->is_participant(thread.conversation_id, session.user_id))
        thread.found = false;
    return thread;
}

}  // namespace

void OrvaneServer::handle_dm_thread_create(ClientSession& session, BinaryReader& reader) {
    DmThreadCreateRequest request;
    if (!deserialize(reader, request)) return;
    if (!dm_relay->is_participant(request.conversation_id, session.user_id)) return;
    auto refuse = [&](const char* message) {
        reply(*this, session, MessageType::DmThreadCreateResponse, DmThreadCreateResponse{false, message, {}});
    };
    if (request.title.empty() || request.title.size() > MAX_DM_THREAD_TITLE_BYTES)
        return refuse("Thread title must be 1-128 characters");
    const int64_t now = now_ms();
    const uint64_t id =
        dm_relay->create_thread(request.conversation_id, request.parent_dm_message_id, request.title,
                                session.user_id, now);
    if (id == 0) return refuse("Database error");
    const DmThreadDescriptor thread{id,   request.conversation_id, request.parent_dm_message_id,
                                    request.title, session.user_id, session.username,
                                    now,  now,                     0};
    to_participants(*this, request.conversation_id, MessageType::DmThreadCreateResponse,
                    DmThreadCreateResponse{true, "", thread});
}

void OrvaneServer::handle_dm_thread_list(ClientSession& session, BinaryReader& reader) {
    DmThreadListRequest request;
    if (!deserialize(reader, request)) return;
    if (!dm_relay->is_participant(request.conversation_id, session.user_id)) return;
    std::optional<std::vector<DmThreadDescriptor>> threads = dm_relay->get_threads(request.conversation_id);
    if (!threads) return;
    reply(*this, session, MessageType::DmThreadListResponse,
          DmThreadListResponse{request.conversation_id, std::move(*threads)});
}

void OrvaneServer::handle_dm_thread_delete(ClientSession& session, BinaryReader& reader) {
    DmThreadDeleteRequest request;
    if (!deserialize(reader, request)) return;
    const DmRelay::DmThreadRef thread = thread_for(*this, session, request.dm_thread_id);
    if (!thread.found || thread.creator_id != session.user_id) return;
    if (!dm_relay->delete_thread(request.dm_thread_id)) return;
    to_participants(*this, thread.conversation_id, MessageType::DmThreadDeleteBroadcast,
                    DmThreadDeleteBroadcast{request.dm_thread_id, thread.conversation_id});
}

// No permission bit, mute or rate limit applies: only the member gate.
void OrvaneServer::handle_dm_thread_message_send(ClientSession& session, BinaryReader& reader) {
    DmThreadMessageSend request;
    if (!deserialize(reader, request)) return;
    if (request.ciphertext.size() < DmRelay::MIN_CIPHERTEXT_BYTES) return;
    const DmRelay::DmThreadRef thread = thread_for(*this, session, request.dm_thread_id);
    if (!thread.found) return;
    if (!admin::check_posting(*this, session)) return;
    const int64_t now = now_ms();
    activity.add(now, 1);
    const uint64_t id =
        dm_relay->store_thread_message(request.dm_thread_id, session.user_id, request.ciphertext, now,
                                       request.reply_to_id);
    if (id == 0) return;
    dm_relay->touch_thread(request.dm_thread_id, now);
    to_participants(*this, thread.conversation_id, MessageType::DmThreadMessageBroadcast,
                    DmThreadMessageBroadcast{id, request.dm_thread_id, thread.conversation_id, session.user_id,
                                             session.username, std::move(request.ciphertext), now,
                                             request.reply_to_id});
}

// The token is spent before the lookup, so unknown threads cost one too.
void OrvaneServer::handle_dm_thread_typing_start(ClientSession& session, BinaryReader& reader) {
    DmThreadTypingStart request;
    if (!deserialize(reader, request)) return;
    if (!rate_limiter->allow(Rate::Typing, std::to_string(session.user_id))) return;
    const DmRelay::DmThreadRef thread = thread_for(*this, session, request.dm_thread_id);
    if (!thread.found) return;
    to_participants(*this, thread.conversation_id, MessageType::DmThreadTypingBroadcast,
                    DmThreadTypingBroadcast{request.dm_thread_id, session.user_id, session.username},
                    session.user_id);
}

// The limit is taken exactly as sent: 0 gives an empty page, and there is no
// upper clamp (the page's bytes bound it). Read on the reader (read_worker.h);
// a member past its share gets an empty page at once.
void OrvaneServer::handle_dm_thread_message_history(ClientSession& session, BinaryReader& reader) {
    DmThreadMessageHistoryRequest request;
    if (!deserialize(reader, request)) return;
    const DmRelay::DmThreadRef thread = thread_for(*this, session, request.dm_thread_id);
    if (!thread.found) return;
    const uint64_t conversation_id = thread.conversation_id;
    const bool submitted = channels::submit_read(
        *this, session, ReadWorker::Lane::Read, [request, conversation_id](ReadWorker::Reader& r) {
            const DmThreadMessageHistoryResponse page{
                request.dm_thread_id,
                r.dms.get_thread_messages(request.dm_thread_id, conversation_id, request.before, request.limit)};
            return std::vector<ReadWorker::OutFrame>{{MessageType::DmThreadMessageHistoryResponse, payload_of(page)}};
        });
    if (!submitted)
        reply(*this, session, MessageType::DmThreadMessageHistoryResponse,
              DmThreadMessageHistoryResponse{request.dm_thread_id, {}});
}

}  // namespace orvane::server

// Scheduled messages: a member writes a post now for the server to send
// later. The channel's type and encryption are judged only when it fires.
#include <string>

#include "common/clock.h"
#include "common/protocol/schedule_poll_records.h"
#include "server/admin/member_gate.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/auth/role_manager.h"
#include "server/channels/posting_rules.h"
#include "server/channels/scheduled_store.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"

namespace orvane::server {

namespace {

// The refusal of a create, in the order the checks run; empty when it may be stored.
std::string create_refusal(OrvaneServer& server, ClientSession& session, const ScheduledMessageCreate& m,
                           int64_t now) {
    // Checks return at the first failure, so the rate limiter is asked on every create, even one
    // later refused for its content or time.
    const uint32_t user = session.user_id;
    if (!server.rate_limiter->allow(Rate::Message, std::to_string(user)))
        return channels::SENDING_TOO_QUICKLY;
    // This judges rights against the target channel as they stand now; the sweep judges the author
    // again when the row fires.
    if (!auth::has_channel_right(server, user, m.channel_id, SEND_MESSAGES))
        return "Cannot post to that channel";
    if (server.roles->is_text_muted(user)) return "You are muted";
    std::string gated =
        admin::posting_block_reason(admin::gate_config(server), admin::member_status(server, session), now);
    if (!gated.empty()) return gated;
    // send_at arrives unsigned and is cast to signed ms. Any value of 2^63 or more becomes
    // negative and is refused here as being in the past.
    const int64_t send_at = static_cast<int64_t>(m.send_at);
    if (send_at <= now) return "Scheduled time must be in the future";
    // Either the plain or the encrypted field may carry the post; only both empty is refused.
    if (m.content.empty() && m.encrypted_content.empty()) return "Message cannot be empty";
    if (m.content.size() > channels::MAX_MESSAGE_BYTES || m.encrypted_content.size() > channels::MAX_ENCRYPTED_BYTES)
        return "Message is too long";
    // A count that cannot be read (nullopt) lets the create through rather than refusing it.
    const std::optional<int64_t> count = channels::count_scheduled(*server.db, user);
    if (count && *count >= channels::MAX_SCHEDULED_PER_USER)
        return "You have too many scheduled messages (max " + std::to_string(channels::MAX_SCHEDULED_PER_USER) + ")";
    // This runs after the count, so a member at the limit hears the limit first. With now at 0, a
    // send_at of 604800001 is one ms too far.
    if (send_at - now > channels::MAX_SCHEDULE_AHEAD_MS) return "Cannot schedule more than 7 days ahead";
    return "";
}

}  // namespace

void OrvaneServer::handle_scheduled_msg_create(ClientSession& session, BinaryReader& reader) {
    ScheduledMessageCreate m;
    // A frame that does not deserialize gets no reply at all.
    if (!deserialize(reader, m)) return;
    const int64_t now = now_ms();
    const std::string refusal = create_refusal(*this, session, m, now);
    if (!refusal.empty()) {
        reply(*this, session, MessageType::ScheduledMessageCreated, ScheduledMessageCreated{false, 0, refusal});
        return;
    }
    // nullopt (the insert could not be prepared) sends no reply. 0 (prepared but not run) answers
    // a database error.
    const std::optional<uint64_t> id = channels::insert_scheduled(*db, m, session.user_id, now);
    if (!id) return;
    if (*id == 0) {
        reply(*this, session, MessageType::ScheduledMessageCreated,
              ScheduledMessageCreated{false, 0, "Database error"});
        return;
    }
    reply(*this, session, MessageType::ScheduledMessageCreated, ScheduledMessageCreated{true, *id, ""});
    // The creator then gets the refreshed list, earliest send_at first, including the new row.
    handle_scheduled_msg_list(session);
}

void OrvaneServer::handle_scheduled_msg_list(ClientSession& session) {
    std::optional<std::vector<ScheduledMessageDescriptor>> rows = channels::list_scheduled(*db, session.user_id);
    // If the list query cannot be prepared, the client gets no reply.
    if (!rows) return;
    reply(*this, session, MessageType::ScheduledMessageListResponse, ScheduledMessageListResponse{std::move(*rows)});
}

void OrvaneServer::handle_scheduled_msg_delete(ClientSession& session, BinaryReader& reader) {
    ScheduledMessageDelete m;
    if (!deserialize(reader, m)) return;
    // delete_own_scheduled is false only when it cannot be prepared. A missing id or another
    // member's row still answers done with an empty reason.
    const bool done = channels::delete_own_scheduled(*db, m.id, session.user_id);
    reply(*this, session, MessageType::ScheduledMessageDeleted,
          ScheduledMessageDeleted{done, m.id, done ? "" : "Database error"});
}

}  // namespace orvane::server

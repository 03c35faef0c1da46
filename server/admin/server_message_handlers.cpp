// Broadcasts, the message of the day, ownership and channel overrides.
// Ownership and override refusals are typed replies; broadcast refusals are
// silent. A refusal changes nothing.
#include <cstdio>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/log_text.h"
#include "common/protocol/moderation_records.h"
#include "common/protocol/server_settings_records.h"
#include "server/admin/member_actions.h"
#include "server/admin/settings_store.h"
#include "server/auth/account_store.h"
#include "server/auth/rights.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_access.h"
#include "server/channels/scheduled_store.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/db/database.h"
#include "server/db/pass_transaction.h"
#include "server/net/client_session.h"

namespace orvane::server {
namespace {

constexpr size_t BROADCAST_MAX_BYTES = 1024;  // longer is dropped, not cut
constexpr int64_t BROADCAST_MAX_AHEAD_MS = 604800000;  // 7 days
constexpr uint32_t ADMIN_ROLE = 2;
// Only the override set handler uses this; the list handler refuses without a reply.
constexpr const char* NOT_ADMIN = "Administrator permission required";

// The owner id row and the Admin role for the new owner, both or neither.
bool store_new_owner(OrvaneServer& server, uint32_t target) {
    // The setting and the role are written inside one transaction, and every false return comes
    // before commit, so neither write is committed.
    Transaction tx(*server.db);
    if (!tx.active()) return false;
    if (!admin::store_setting(*server.db, "owner_user_id", std::to_string(target))) return false;
    // Expiry 0 is what handle_role_assign uses for a role without end.
    if (!server.roles->assign_role(target, ADMIN_ROLE, 0)) return false;
    return tx.commit();
}

}  // namespace

void OrvaneServer::handle_motd_get(ClientSession& session) {
    // No right is checked, and a motd never stored reads as empty.
    reply(*this, session, MessageType::MotdGetResponse, MotdGetResponse{admin::setting(*db, "motd").value_or("")});
}

void OrvaneServer::handle_motd_set(ClientSession& session, BinaryReader& reader) {
    MotdSetRequest request;
    if (!deserialize(reader, request)) return;
    auto answer = [&](const std::string& why) {
        reply(*this, session, MessageType::MotdSetResponse, MotdSetResponse{why.empty(), why});
    };
    if (!auth::has_server_right(*this, session.user_id, MANAGE_SERVER))
        return answer("Manage Server permission required");
    // Every set reaches every session.
    if (!rate_limiter->allow(Rate::Moderation, std::to_string(session.user_id)))
        return answer("Too many changes. Please wait.");
    // The text is stored before answering, so a success reply means it is saved; an empty text
    // clears it and is logged as cleared.
    if (!admin::store_setting(*db, "motd", request.motd)) return answer("Database error");
    log_audit(session.user_id, session.username, "motd_update", "", 0, "",
              request.motd.empty() ? "Cleared MOTD" : "Updated MOTD");
    answer("");
    // The caller's own session is among those sent, so it also receives the new text as a
    // MotdGetResponse.
    to_sessions(*this, MessageType::MotdGetResponse, MotdGetResponse{request.motd});
}

void OrvaneServer::handle_server_broadcast(ClientSession& session, BinaryReader& reader) {
    ServerBroadcastRequest request;
    if (!deserialize(reader, request)) return;
    const uint32_t caller = session.user_id;
    if (!auth::is_administrator(*this, caller)) return;
    if (request.text.empty() || request.text.size() > BROADCAST_MAX_BYTES) return;
    const int64_t now = now_ms();
    // A send_at above 0 must fall in (now, now + 7 days]. With now = 1,000, send_at 1,000 is
    // dropped, 604,801,000 is accepted and 604,801,001 is dropped.
    if (request.send_at > 0 && (request.send_at <= now || request.send_at - now > BROADCAST_MAX_AHEAD_MS)) return;
    // This shares Rate::Moderation, keyed by the caller's id, with MOTD and role changes.
    if (!rate_limiter->allow(Rate::Moderation, std::to_string(caller))) return;

    // A send_at of 0 or below means now, so the notice goes to every session at once.
    if (request.send_at <= 0) {
        to_sessions(*this, MessageType::ServerNotice, ServerNotice{"[Broadcast] " + request.text});
        log_audit(caller, session.username, "server_broadcast", "server", 0, "", request.text);
        // The console line is handed to after_commit rather than printed here, with the text
        // passed through log_text first.
        after_commit(*db, [caller, shown = log_text(request.text)] {
            std::printf("[Admin] Broadcast from user %u: %s\n", caller, shown.c_str());
        });
        return;
    }
    const auto id = channels::insert_scheduled_broadcast(*db, caller, request.text, request.send_at, now);
    // A missing or zero id means the insert failed, and it is dropped without a word like the
    // refusals above.
    if (!id || *id == 0) return;
    notice(*this, session, "[Broadcast scheduled]");
    log_audit(caller, session.username, "schedule_broadcast", "server", 0, "", request.text);
}

void OrvaneServer::handle_ownership_transfer(ClientSession& session, BinaryReader& reader) {
    OwnershipTransferRequest request;
    if (!deserialize(reader, request)) return;
    auto answer = [&](const std::string& why) {
        reply(*this, session, MessageType::OwnershipTransferResponse, OwnershipTransferResponse{why.empty(), why});
    };
    const uint32_t caller = session.user_id;
    const uint32_t target = request.new_owner_id;
    if (!is_owner(caller)) return answer("Only the server owner can transfer ownership");
    if (target == caller) return answer("You are already the server owner");
    // An empty username stands for no such account.
    const std::string name = accounts::username_of(*db, target);
    if (name.empty()) return answer("Target user not found");
    // Stored first: a transfer the next start would undo is not reported done.
    if (!store_new_owner(*this, target)) return answer("Database error");
    // Memory follows the stored row only after commit, so a failed store leaves both the server
    // and the role manager on the old owner.
    owner_user_id = target;
    roles->set_owner_user_id(target);

    log_audit(caller, session.username, "ownership_transfer", "user", target, name, "");
    after_commit(*db, [from = log_text(session.username), caller, to = log_text(name), target] {
        std::printf("[Server] Ownership transferred from %s (id=%u) to %s (id=%u)\n", from.c_str(), caller, to.c_str(),
                    target);
    });
    answer("");
    // Only two sessions get recomputed permissions: this one, and the new owner's when
    // member_session finds him.
    send_my_permissions(session);
    if (ClientSession* s = admin::member_session(*this, target)) send_my_permissions(*s);
}

void OrvaneServer::handle_channel_perm_override_list(ClientSession& session, BinaryReader& reader) {
    ChannelPermOverrideListRequest request;
    if (!deserialize(reader, request)) return;
    // Non-administrators get no reply, and a failed query reads as an empty list.
    if (!auth::is_administrator(*this, session.user_id)) return;
    reply(*this, session, MessageType::ChannelPermOverrideListResponse,
          ChannelPermOverrideListResponse{request.channel_id,
                                          channels::list_overrides(*db, request.channel_id).value_or(std::vector<ChannelPermOverride>{})});
}

void OrvaneServer::handle_channel_perm_override_set(ClientSession& session, BinaryReader& reader) {
    ChannelPermOverrideSetRequest request;
    if (!deserialize(reader, request)) return;
    auto answer = [&](const std::string& why) {
        reply(*this, session, MessageType::ChannelPermOverrideSetResponse, ChannelPermOverrideSetResponse{why.empty(), why});
    };
    if (!auth::is_administrator(*this, session.user_id)) return answer(NOT_ADMIN);
    // allow and deny are stored as given for the channel and role pair, and nothing is sent to
    // other sessions afterwards.
    if (!channels::store_override(*db, {request.channel_id, request.role_id, request.allow, request.deny}))
        return answer("Database error");
    log_audit(session.user_id, session.username, "channel_perm_override", "channel", request.channel_id, "",
              "role=" + std::to_string(request.role_id));
    answer("");
}

}  // namespace orvane::server

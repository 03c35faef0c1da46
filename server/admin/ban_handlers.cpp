// Bans and IP bans: ban, unban and the two lists. A ban throws the member (or
// every member on the address) out at once; the login path refuses the next
// try. Refusals are typed replies and change nothing; a ban whose row was not
// stored is a "Database error" that throws nobody out and audits nothing.
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/protocol/moderation_records.h"
#include "server/admin/ban_store.h"
#include "server/admin/member_actions.h"
#include "server/auth/account_store.h"
#include "server/auth/ban_refusals.h"
#include "server/auth/rights.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/db/pass_transaction.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"

namespace orvane::server {
namespace {

constexpr const char* NO_BAN_RIGHT = "You need the Ban Users permission";
constexpr const char* NOT_ADMIN = "Administrator permission required";
constexpr const char* DB_ERROR = "Database error";
constexpr const char* TOO_FAST = "Too many changes. Please wait.";

// 0 = for good. A duration past what the clock can count ends at its last
// millisecond rather than wrapping into the past.
int64_t ban_end(int64_t now, uint64_t duration_sec) {
    if (duration_sec == 0) return 0;
    const int64_t limit = std::numeric_limits<int64_t>::max();
    if (duration_sec > static_cast<uint64_t>((limit - now) / 1000)) return limit;
    return now + static_cast<int64_t>(duration_sec) * 1000;
}

// Whether the owner has a logged-in session from `address`: banning it would
// lock him out of his own server.
bool owner_connected_from(OrvaneServer& server, const std::string& address) {
    for (ClientSession* s : server.connections->get_all_sessions())
        if (s->authenticated && server.is_owner(s->user_id) && s->ip() == address) return true;
    return false;
}

// The address a ban with ban_ip names: an open session of the target, else
// the address the account last logged in from; empty when none is known.
std::string target_address(OrvaneServer& server, uint32_t target) {
    if (ClientSession* s = admin::member_session(server, target)) return s->ip();
    const auto visit = accounts::previous_visit(*server.db, target);
    return visit ? visit->last_ip : "";
}

// The IP half of a user ban; skipped (with a line saying why) for the
// caller's own address and for one the owner is logged in from.
void ban_target_address(OrvaneServer& server, ClientSession& caller, uint32_t target, const admin::NewBan& ban) {
    const std::string address = target_address(server, target);
    if (address.empty()) return;
    if (address == caller.ip()) {
        std::printf("[Admin] Skipping IP ban for %s: same IP as the banning admin\n", address.c_str());
        return;
    }
    if (owner_connected_from(server, address)) {
        std::printf("[Admin] Skipping IP ban for %s: the server owner is connected from it\n", address.c_str());
        return;
    }
    if (!admin::store_ip_ban(*server.db, address, ban)) {
        std::printf("[Admin] IP ban of %s was not stored\n", address.c_str());
        return;
    }
    server.log_audit(caller.user_id, caller.username, "ip_ban", "ip", 0, address, "via user ban");
}

}  // namespace

void OrvaneServer::handle_user_ban(ClientSession& session, BinaryReader& reader) {
    UserBanRequest request;
    if (!deserialize(reader, request)) return;
    auto answer = [&](const std::string& why) {
        reply(*this, session, MessageType::UserBanResponse, UserBanResponse{why.empty(), why});
    };
    const uint32_t caller = session.user_id;
    if (!auth::has_server_right(*this, caller, BAN_USERS)) return answer(NO_BAN_RIGHT);
    const auto target = auth::may_act_on(*this, caller, request.user_id);
    if (auto why = auth::act_on_target_refusal(target, auth::TargetAction::Ban); !why.empty())
        return answer(std::string(why));
    if (!rate_limiter->allow(Rate::Moderation, std::to_string(caller))) return answer(TOO_FAST);

    const int64_t now = now_ms();
    const admin::NewBan ban{caller, request.reason, now, ban_end(now, request.duration_sec)};
    if (!admin::store_user_ban(*db, request.user_id, ban)) return answer(DB_ERROR);
    admin::kick_member(*this, admin::member_session(*this, request.user_id),
                       "You have been banned: " + ban_reason_text(request.reason));
    if (request.ip_ban) ban_target_address(*this, session, request.user_id, ban);
    answer("");
    log_audit(caller, session.username, "user_ban", "user", request.user_id, "", request.reason);
    after_commit(*db, [caller, target = request.user_id, reason = request.reason] {
        std::printf("[Admin] User %u banned user %u: %s\n", caller, target, reason.c_str());
    });
}

void OrvaneServer::handle_user_unban(ClientSession& session, BinaryReader& reader) {
    UserUnbanRequest request;
    if (!deserialize(reader, request)) return;
    auto answer = [&](const std::string& why) {
        reply(*this, session, MessageType::UserUnbanResponse, UserUnbanResponse{why.empty(), why});
    };
    const uint32_t caller = session.user_id;
    if (!auth::has_server_right(*this, caller, BAN_USERS)) return answer(NO_BAN_RIGHT);
    if (!auth::is_administrator(*this, caller)) {
        // A moderator may not lift what an administrator decided.
        const admin::BanAuthor author = admin::ban_author(*db, request.user_id);
        if (author.failed) return answer(DB_ERROR);
        if (author.by && *author.by != 0 && auth::is_administrator(*this, *author.by))
            return answer("Only an administrator can unban this user");
    }
    if (!rate_limiter->allow(Rate::Moderation, std::to_string(caller))) return answer(TOO_FAST);
    if (!admin::remove_user_ban(*db, request.user_id)) return answer(DB_ERROR);
    answer("");
    log_audit(caller, session.username, "user_unban", "user", request.user_id, "", "");
    after_commit(*db, [caller, target = request.user_id] {
        std::printf("[Admin] User %u unbanned user %u\n", caller, target);
    });
}

// The route holds the ADMINISTRATOR mask.
void OrvaneServer::handle_ban_list(ClientSession& session) {
    reply(*this, session, MessageType::BanListResponse, BanListResponse{admin::user_ban_list(*db)});
}

void OrvaneServer::handle_ip_ban(ClientSession& session, BinaryReader& reader) {
    IpBanRequest request;
    if (!deserialize(reader, request)) return;
    auto answer = [&](const std::string& why) {
        reply(*this, session, MessageType::IpBanResponse, IpBanResponse{why.empty(), why});
    };
    const uint32_t caller = session.user_id;
    if (!auth::is_administrator(*this, caller)) return answer(NOT_ADMIN);
    if (request.ip.empty()) return answer("IP address is required");
    if (request.ip == session.ip()) return answer("You can't ban the IP you are connected from");
    if (owner_connected_from(*this, request.ip))
        return answer("You can't ban the IP the server owner is connected from");
    if (!rate_limiter->allow(Rate::Moderation, std::to_string(caller))) return answer(TOO_FAST);

    const int64_t now = now_ms();
    if (!admin::store_ip_ban(*db, request.ip, {caller, request.reason, now, ban_end(now, request.duration_sec)}))
        return answer(DB_ERROR);
    log_audit(caller, session.username, "ip_ban", "ip", 0, request.ip, request.reason);
    const std::string text = "Your IP has been banned: " + ban_reason_text(request.reason);
    for (ClientSession* s : connections->get_all_sessions())
        if (s->authenticated && !s->closing && s->ip() == request.ip) admin::kick_member(*this, s, text);
    answer("");
}

void OrvaneServer::handle_ip_unban(ClientSession& session, BinaryReader& reader) {
    IpUnbanRequest request;
    if (!deserialize(reader, request)) return;
    auto answer = [&](const std::string& why) {
        reply(*this, session, MessageType::IpUnbanResponse, IpUnbanResponse{why.empty(), why});
    };
    if (!auth::is_administrator(*this, session.user_id)) return answer(NOT_ADMIN);
    if (!rate_limiter->allow(Rate::Moderation, std::to_string(session.user_id))) return answer(TOO_FAST);
    if (!admin::remove_ip_ban(*db, request.ip)) return answer(DB_ERROR);
    log_audit(session.user_id, session.username, "ip_unban", "ip", 0, request.ip, "");
    answer("");
}

// The route holds the ADMINISTRATOR mask.
void OrvaneServer::handle_ip_ban_list(ClientSession& session) {
    reply(*this, session, MessageType::IpBanListResponse, IpBanListResponse{admin::ip_ban_list(*db, now_ms())});
}

}  // namespace orvane::server

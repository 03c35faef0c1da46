// Password login: the request handler, the password check on the general work
// pool, and the decision that turns the closed attempt into the reply.
//
// The login token is made by AuthManager::start_session only once the session
// really starts (no second factor due). A login refused for a ban or a
// disabled account, or one waiting for its second factor, holds no token.
#include <cstdio>
#include <memory>
#include <optional>

#include "common/binary_reader.h"
#include "common/clock.h"
#include "common/crypto/random.h"
#include "common/crypto/wipe.h"
#include "common/protocol/auth_records.h"
#include "common/protocol/message_type.h"
#include "server/admin/ban_store.h"
#include "server/auth/auth_manager.h"
#include "server/auth/two_factor.h"
#include "server/core/connection_manager.h"
#include "server/core/database.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

namespace {

std::string reason_or_default(const std::string& reason) { return reason.empty() ? "No reason given" : reason; }

// The refusal text of a running address ban, or empty when the address may
// log in.
std::string check_ip_ban(Database& db, const std::string& address, int64_t now) {
    const std::optional<admin::Ban> ban = admin::live_ip_ban(db, address, now);
    return ban ? "Your IP has been banned: " + reason_or_default(ban->reason) : "";
}

struct AccountState {
    std::string refusal;  // empty = the login still stands
    bool pending_approval = false;
};

// The account's running ban, then its disabled and approval flags.
AccountState check_account(Database& db, uint32_t user_id, int64_t now) {
    AccountState state;
    if (const std::optional<admin::Ban> ban = admin::live_user_ban(db, user_id, now)) {
        state.refusal = "You are banned: " + reason_or_default(ban->reason) + (ban->expires_at > 0 ? " (expires)" : "");
        return state;
    }
    auto stmt = db.prepare("SELECT COALESCE(disabled, 0), COALESCE(pending_approval, 0) FROM users WHERE id = ?");
    if (!stmt.valid()) return state;
    stmt.bind_int64(1, user_id);
    if (!stmt.step()) return state;
    const bool disabled = stmt.col_int64(0) != 0;
    const bool pending = stmt.col_int64(1) != 0;
    stmt.reset();
    if (disabled) {
        state.refusal = "Your account has been disabled by an administrator";
        return state;
    }
    state.pending_approval = pending;
    return state;
}

void send_login_failure(OrvaneServer& server, ClientSession& session, const std::string& error,
                        bool upgrade_required) {
    AuthLoginResponse reply;
    reply.error = error;
    reply.upgrade_required = upgrade_required;
    server::reply(server, session, MessageType::AuthLoginResponse, reply);
}

}  // namespace

void OrvaneServer::handle_auth_login(ClientSession& session, BinaryReader& reader) {
    auto request = std::make_shared<AuthLoginRequest>();
    if (!deserialize(reader, *request) || session.auth_in_flight) return;

    const std::string address = session.ip();
    std::shared_ptr<AuthManager::LoginAttempt> attempt =
        auth->login_begin(request->username, request->credential, address, request->legacy_password);
    auto wipe_copies = [&] {
        for (std::string* copy : {&request->credential, &request->legacy_password, &attempt->credential,
                                  &attempt->legacy_password})
            crypto::secure_wipe(*copy);
    };
    if (!attempt->proceed) {
        wipe_copies();
        complete_auth_login(session, *request, attempt->result);
        return;
    }

    const uint32_t session_id = session.id;
    const bool accepted = work_pool->submit([attempt] { AuthManager::login_check(*attempt); },
                                            [this, session_id, attempt, request] {
                                                ClientSession* s = connections->get_session(session_id);
                                                // A session that logged in meanwhile counts as gone:
                                                // no reply and no change to its state. A wrong
                                                // password counts either way.
                                                const bool alive = s != nullptr && !s->authenticated;
                                                AuthManager::LoginResult result = auth->login_end(*attempt, alive);
                                                crypto::secure_wipe(request->credential);
                                                crypto::secure_wipe(request->legacy_password);
                                                if (!s) return;
                                                s->auth_in_flight = false;
                                                if (!alive) return;
                                                complete_auth_login(*s, *request, result);
                                            });
    if (accepted) {
        session.auth_in_flight = true;
        return;
    }
    wipe_copies();
    // The check never ran: close the attempt without counting anything.
    attempt->verified = false;
    attempt->user_found = false;
    auth->login_end(*attempt, false);
    AuthManager::LoginResult busy;
    busy.error = "Server busy, try again";
    complete_auth_login(session, *request, busy);
}

void OrvaneServer::complete_auth_login(ClientSession& session, const AuthLoginRequest& request,
                                       const AuthManager::LoginResult& result) {
    if (result.upgrade_required) {
        send_login_failure(*this, session, result.error, true);
        return;
    }
    const std::string address = session.ip();
    std::string refusal = result.success ? "" : result.error;
    bool pending_approval = false;
    if (result.success) {
        const int64_t now = now_ms();
        refusal = check_ip_ban(*db, address, now);
        if (refusal.empty()) {
            AccountState account = check_account(*db, result.user_id, now);
            refusal = account.refusal;
            pending_approval = account.pending_approval;
        }
    }
    if (!refusal.empty()) {
        send_login_failure(*this, session, refusal, false);
        log_connection(result.user_id, request.username, address, "failed_login");
        return;
    }

    // A valid trusted-device token lets the member skip the second factor.
    const bool second_factor_on = two_factor->enabled(result.user_id);
    session.device_id = 0;
    if (second_factor_on && !request.device_token.empty())
        session.device_id = two_factor->check_device(result.user_id, request.device_token, now_ms());

    if (second_factor_on && session.device_id == 0) {
        // One challenge per session: a new login replaces the old challenge,
        // so one connection cannot hold several answers to the same lock.
        std::erase_if(pending_2fa, [&](const auto& entry) { return entry.second.session_id == session.id; });
        const SessionToken challenge = crypto::generate_session_token();
        // No login token yet: the second-factor handler starts the session.
        pending_2fa[challenge] = Pending2fa{.session_id = session.id,
                                            .user_id = result.user_id,
                                            .token = SessionToken{},
                                            .username = request.username,
                                            .replaced = std::nullopt,
                                            .created_ms = now_ms(),
                                            .pending_approval = pending_approval};
        server::reply(*this, session, MessageType::Auth2faRequired, Auth2faRequired{challenge});
        std::printf("[Auth] 2FA challenge sent for user: %s\n", request.username.c_str());
        return;
    }

    const AuthManager::SessionStart start = auth->start_session(result.user_id, result.username);
    AuthLoginResponse reply;
    reply.success = true;
    reply.session_token = start.token;
    reply.user_id = result.user_id;
    reply.username = result.username;
    reply.error = result.error;
    reply.server_name = config.server_name;
    reply.server_fingerprint = config.server_fingerprint;
    reply.message_edit_window_sec = static_cast<uint32_t>(config.message_edit_window_sec);
    server::reply(*this, session, MessageType::AuthLoginResponse, reply);
    finish_login(session, result.user_id, start.token, request.username, start.replaced, pending_approval);
}

}  // namespace orvane::server

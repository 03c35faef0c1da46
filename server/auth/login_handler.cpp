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
#include "server/auth/account_store.h"
#include "server/admin/ban_store.h"
#include "server/auth/ban_refusals.h"
#include "server/auth/auth_manager.h"
#include "server/auth/two_factor.h"
#include "server/net/connection_manager.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"

namespace orvane::server {

namespace {

// The refusal text of a running address ban, or empty when the address may
// log in.
std::string check_ip_ban(Database& db, const std::string& address, int64_t now) {
    const std::optional<admin::Ban> ban = admin::live_ip_ban(db, address, now);
    return ban ? ip_ban_refusal(*ban) : "";
}

struct AccountState {
    std::string refusal;  // empty = the login still stands
    bool pending_approval = false;
};

// The account's running ban, then its disabled and approval flags.
AccountState check_account(Database& db, uint32_t user_id, int64_t now) {
    AccountState state;
    if (const std::optional<admin::Ban> ban = admin::live_user_ban(db, user_id, now)) {
        state.refusal = user_ban_refusal(*ban);
        return state;
    }
    const std::optional<accounts::Standing> standing = accounts::standing(db, user_id);
    if (!standing) return state;
    if (standing->disabled) {
        state.refusal = "Your account has been disabled by an administrator";
        return state;
    }
    state.pending_approval = standing->pending;
    return state;
}

void send_login_failure(OrvaneServer& server, ClientSession& session, const std::string& error,
                        bool upgrade_required) {
    AuthLoginResponse reply;
    reply.error = error;
    reply.upgrade_required = upgrade_required;
    server::reply(server, session, MessageType::AuthLoginResponse, reply);
}

void wipe_request(AuthLoginRequest& request) {
    crypto::secure_wipe(request.credential);
    crypto::secure_wipe(request.legacy_password);
}

void wipe_attempt(AuthManager::LoginAttempt& attempt) {
    crypto::secure_wipe(attempt.credential);
    crypto::secure_wipe(attempt.legacy_password);
}

// Closes an attempt whose password was never checked: only its in-flight
// count goes; nothing is counted as a failure.
void close_unchecked(AuthManager& auth, AuthManager::LoginAttempt& attempt) {
    attempt.verified = false;
    attempt.user_found = false;
    auth.login_end(attempt, false);
}

// The request carries a valid trusted-device token of the named account.
bool holds_trusted_device(OrvaneServer& server, const AuthLoginRequest& request) {
    if (request.device_token.empty()) return false;
    const uint32_t user_id = server.auth->user_id_of(request.username);
    return user_id != 0 && server.two_factor->check_device(user_id, request.device_token, now_ms()) != 0;
}

// Puts the password check on the general pool; the completion finds the
// session again by id and answers through complete_auth_login.
void start_password_check(OrvaneServer& server, ClientSession& session,
                          const std::shared_ptr<AuthManager::LoginAttempt>& attempt,
                          const std::shared_ptr<AuthLoginRequest>& request) {
    const bool accepted = server.work_pool->submit(
        [attempt] { AuthManager::login_check(*attempt); },
        [&server, session_id = session.id, attempt, request] {
            ClientSession* s = server.connections->get_session(session_id);
            // A session that logged in meanwhile counts as gone: no reply and
            // no change to its state. A wrong password counts either way.
            const bool alive = s != nullptr && !s->authenticated;
            AuthManager::LoginResult result = server.auth->login_end(*attempt, alive);
            wipe_request(*request);
            if (!s) return;
            s->auth_in_flight = false;
            if (!alive) return;
            server.complete_auth_login(*s, *request, result);
        });
    if (accepted) {
        session.auth_in_flight = true;
        return;
    }
    wipe_request(*request);
    wipe_attempt(*attempt);
    close_unchecked(*server.auth, *attempt);
    AuthManager::LoginResult busy;
    busy.error = "Server busy, try again";
    server.complete_auth_login(session, *request, busy);
}

}  // namespace

void OrvaneServer::handle_auth_login(ClientSession& session, BinaryReader& reader) {
    auto request = std::make_shared<AuthLoginRequest>();
    if (!deserialize(reader, *request) || session.auth_in_flight) return;
    const std::string& name = request->username;
    const std::string address = session.ip();

    // No account can have such a name: answered before any table, limiter or
    // log row is keyed on it.
    if (AuthManager::username_length_invalid(name)) {
        wipe_request(*request);
        send_login_failure(*this, session, "Invalid username or password", false);
        return;
    }
    // Before the password is checked, so a banned address learns nothing of it.
    // The owner's name alone goes on to the check: no address ban keeps the
    // owner out, since the console has no way to lift one. Any refusal it
    // meets on the way is the ban's text, so the name is not told apart.
    const std::string ban = check_ip_ban(*db, address, now_ms());
    if (!ban.empty() && !is_owner(auth->user_id_of(name))) {
        wipe_request(*request);
        send_login_failure(*this, session, ban, false);
        log_connection(0, name, address, "failed_login");
        return;
    }

    std::optional<bool> trusted;  // asked at most once, and only when it matters
    auto trusted_device = [&] {
        if (!trusted) trusted = holds_trusted_device(*this, *request);
        return *trusted;
    };
    // Only addresses that have guessed wrong for the name spend its limit, so
    // others cannot use it to keep the owner out.
    if (auth->has_failed_from(name, address) && !trusted_device() &&
        !rate_limiter->allow(Rate::Login, "user:" + name)) {
        wipe_request(*request);
        send_login_failure(*this, session, ban.empty() ? "Too many login attempts for this account. Please wait." : ban,
                           false);
        return;
    }

    std::shared_ptr<AuthManager::LoginAttempt> attempt =
        auth->login_begin(name, request->credential, address, request->legacy_password);
    if (!attempt->proceed) {
        wipe_request(*request);
        wipe_attempt(*attempt);
        complete_auth_login(session, *request, attempt->result);
        return;
    }

    const int64_t delay_ms = trusted_device() ? 0 : auth->login_delay_ms(name, address);
    if (delay_ms == 0) {
        start_password_check(*this, session, attempt, request);
        return;
    }
    std::printf("[Auth] Login for %s from %s held back %lld ms (many failed attempts)\n", name.c_str(),
                address.c_str(), static_cast<long long>(delay_ms));
    // auth_in_flight keeps the session from stacking attempts while it waits.
    session.auth_in_flight = true;
    auth->defer_login(delay_ms, [this, session_id = session.id, attempt, request] {
        ClientSession* s = connections->get_session(session_id);
        if (s) s->auth_in_flight = false;
        if (!s || s->authenticated) {  // gone (or logged in meanwhile): no check, no reply
            wipe_request(*request);
            wipe_attempt(*attempt);
            close_unchecked(*auth, *attempt);
            return;
        }
        start_password_check(*this, *s, attempt, request);
    });
}

void OrvaneServer::complete_auth_login(ClientSession& session, const AuthLoginRequest& request,
                                       const AuthManager::LoginResult& result) {
    const std::string address = session.ip();
    const int64_t now = now_ms();
    // From a banned address only the owner's right password gets through;
    // every other outcome reads as the ban, whatever the name.
    const std::string ban = check_ip_ban(*db, address, now);
    if (result.upgrade_required) {
        send_login_failure(*this, session, ban.empty() ? result.error : ban, ban.empty());
        return;
    }
    std::string refusal = result.success ? "" : (ban.empty() ? result.error : ban);
    bool pending_approval = false;
    if (result.success) {
        if (!is_owner(result.user_id)) refusal = ban;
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
        // A new login replaces the session's old challenge.
        const SessionToken challenge = crypto::generate_session_token();
        // No login token yet: the second-factor handler starts the session.
        challenges.add(challenge, auth::Pending2fa{.session_id = session.id,
                                                   .user_id = result.user_id,
                                                   .token = SessionToken{},
                                                   .username = request.username,
                                                   .replaced = std::nullopt,
                                                   .created_ms = now_ms(),
                                                   .pending_approval = pending_approval});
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

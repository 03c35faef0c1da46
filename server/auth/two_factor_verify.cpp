// The answer to a login's second-factor challenge: a one-time code or a
// recovery code. A right answer starts the session; wrong answers count
// against the user name and the fifth locks it.
#include <cstdio>
#include <optional>

#include "common/protocol/auth_records.h"
#include "server/auth/auth_manager.h"
#include "server/auth/lockout_table.h"
#include "server/auth/two_factor.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {
namespace {

constexpr uint32_t NOT_GIVEN = 0xFFFFFFFF;
constexpr uint32_t LOCK_SECONDS = LockoutTable::LOCK_MS / 1000;

Auth2faResult failure(std::string error) {
    Auth2faResult r;
    r.error = std::move(error);
    r.recovery_codes_left = NOT_GIVEN;
    r.tries_left = NOT_GIVEN;
    return r;
}

Auth2faResult locked_result(uint32_t seconds) {
    Auth2faResult r = failure("Too many wrong codes. The account is locked for " +
                              AuthManager::format_wait(static_cast<int32_t>(seconds)) + ".");
    r.lock_seconds = seconds;
    return r;
}

void send_result(OrvaneServer& server, ClientSession& session, const Auth2faResult& result) {
    reply(server, session, MessageType::Auth2faResult, result);
}

}  // namespace

void OrvaneServer::handle_2fa_verify(ClientSession& session, BinaryReader& reader) {
    Auth2faVerify request;
    if (!deserialize(reader, request)) return;
    // A password check still running on this session would start a second
    // login on it; a session that has logged in has nothing left to answer.
    if (session.auth_in_flight || session.authenticated) return;

    const auth::Pending2fa* found = challenges.find(request.pending_token);
    if (found == nullptr && !session.locked_2fa_name.empty()) {
        if (auto left = auth->lock_remaining(session.locked_2fa_name)) {
            send_result(*this, session, locked_result(static_cast<uint32_t>((*left + 999) / 1000)));
            return;
        }
    }
    if (found == nullptr || found->session_id != session.id) {
        send_result(*this, session, failure("Invalid or expired 2FA challenge"));
        return;
    }
    // The sweep runs every 15 s; a challenge past its lifetime is dead even
    // before the sweep has removed it.
    if (two_factor->now_ms() - found->created_ms > CHALLENGE_LIFETIME_MS) {
        challenges.erase(request.pending_token);
        send_result(*this, session, failure("Invalid or expired 2FA challenge"));
        return;
    }
    const auth::Pending2fa entry = *found;

    // While the name is locked no answer is judged, on any challenge.
    if (auto left = auth->lock_remaining(entry.username)) {
        send_result(*this, session, locked_result(static_cast<uint32_t>((*left + 999) / 1000)));
        return;
    }

    const bool by_recovery = !request.recovery_code.empty();
    const bool right = by_recovery ? two_factor->use_recovery_code(entry.user_id, request.recovery_code)
                                   : two_factor->check_code(entry.user_id, request.code, two_factor->now_s(),
                                                            TwoFactor::SECRET_KEY);
    if (!right) {
        int32_t tries_left = 0;
        if (auth->record_2fa_failure(entry.username, &tries_left)) {
            // Every challenge of the user goes, not only the one answered.
            for (uint32_t holder_id : challenges.drop_user(entry.user_id))
                if (ClientSession* holder = connections->get_session(holder_id)) holder->locked_2fa_name = entry.username;
            send_result(*this, session, locked_result(LOCK_SECONDS));
            return;
        }
        Auth2faResult r = failure(std::string(by_recovery ? "Wrong or used recovery code" : "Wrong or used code") +
                                  " (" + std::to_string(tries_left) +
                                  (tries_left == 1 ? " try left)" : " tries left)"));
        r.tries_left = static_cast<uint32_t>(tries_left);
        send_result(*this, session, r);
        return;
    }

    auth->clear_2fa_failures(entry.username);
    // A login that stopped at the second factor holds no token yet: only a
    // session that really starts gets one.
    SessionToken token = entry.token;
    std::optional<SessionToken> replaced = entry.replaced;
    if (token.is_zero()) {
        AuthManager::SessionStart start = auth->start_session(entry.user_id, entry.username);
        token = start.token;
        replaced = start.replaced;
    }
    session.device_id = 0;
    const std::string device_token =
        two_factor->issue_device(entry.user_id, request.remember, session.ip(), two_factor->now_ms(), &session.device_id);

    Auth2faResult r;
    r.success = true;
    r.session_token = token;
    r.user_id = entry.user_id;
    r.username = entry.username;
    r.server_name = config.server_name;
    r.server_fingerprint = config.server_fingerprint;
    r.message_edit_window_sec = static_cast<uint32_t>(config.message_edit_window_sec);
    r.device_token = device_token;
    r.remember = request.remember;
    r.recovery_codes_left = by_recovery ? two_factor->recovery_codes_left(entry.user_id) : NOT_GIVEN;
    r.tries_left = NOT_GIVEN;
    send_result(*this, session, r);

    challenges.erase(request.pending_token);
    std::printf("[Auth] 2FA verified for user: %s\n", entry.username.c_str());
    finish_login(session, entry.user_id, token, entry.username, replaced, entry.pending_approval);
}

}  // namespace orvane::server

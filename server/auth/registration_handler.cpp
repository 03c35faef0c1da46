// Registration: checks on the main thread, the password hash on the general
// work pool, and the completion that stores the account with its roles. The
// account is completed even when the visitor has gone before the hash is done.
#include <cstdio>
#include <memory>
#include <optional>

#include "common/binary_reader.h"
#include "common/clock.h"
#include "common/crypto/hash.h"
#include "common/crypto/password_hash.h"
#include "common/crypto/wipe.h"
#include "common/protocol/auth_records.h"
#include "common/protocol/message_type.h"
#include "common/protocol/shared_records.h"
#include "server/admin/ban_store.h"
#include "server/auth/account_store.h"
#include "server/auth/auth_manager.h"
#include "server/auth/ban_refusals.h"
#include "server/auth/rights.h"
#include "server/auth/role_manager.h"
#include "server/net/connection_manager.h"
#include "server/db/database.h"
#include "server/db/pass_transaction.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

namespace {

// Owned by the job and its completion together.
struct RegisterJob {
    std::string username;
    std::string credential;
    std::string hash;
};

// Compared as SHA-256 digests so neither the bytes nor the length of the
// configured password show in the time taken.
bool server_password_matches(const std::string& sent, const std::string& configured) {
    return crypto::constant_time_compare(crypto::sha256_hex(sent), crypto::sha256_hex(configured));
}

void send_register_reply(OrvaneServer& server, ClientSession& session, bool success, const std::string& message,
                         bool password_required) {
    reply(server, session, MessageType::AuthRegisterResponse,
          AuthRegisterResponse{success, message, password_required});
}

bool needs_approval(const OrvaneServer& server, uint32_t user_id) {
    return server.config.require_approval && user_id != server.owner_user_id;
}

// The account row, its default and automatic roles and its approval flag are
// stored together or not at all: neither a crash nor a failed step can leave
// an account without its roles (the first one without Admin), or approved
// when it was meant to wait.
AuthManager::RegisterResult create_account(OrvaneServer& server, const std::string& username,
                                           const std::string& hash) {
    Transaction tx(*server.db);
    if (!tx.active()) return {false, 0, "Database error"};
    AuthManager::RegisterResult result = server.auth->register_insert(username, hash);
    if (!result.success) return result;
    const uint32_t user_id = result.user_id;
    bool stored = server.roles->assign_default_roles(user_id) && server.assign_auto_role(user_id);
    if (stored && needs_approval(server, user_id)) {
        stored = accounts::mark_pending(*server.db, user_id);
    }
    if (stored && tx.commit()) return result;
    server.roles->forget_user(user_id);  // its role rows went with the rollback
    std::fprintf(stderr, "[Auth] Registration of %s rolled back\n", username.c_str());
    return {false, 0, "Failed to create user"};
}

// The success lines wait for the pass's commit to keep the account. A lost
// batch takes the account back with the reply and the administrators'
// notice: the member is told of the failure instead, and the roles cached
// for the id (which the next account may get) are dropped.
void settle_account(OrvaneServer& server, uint32_t session_id, const std::string& username, uint32_t user_id) {
    after_batch_settles(*server.db, [&server, session_id, username, user_id](bool kept) {
        if (kept) {
            std::printf("[Auth] Registered user: %s\n", username.c_str());
            if (needs_approval(server, user_id))
                std::printf("[Server] User '%s' registered (pending approval)\n", username.c_str());
            return;
        }
        server.roles->forget_user(user_id);
        ClientSession* s = server.connections->get_session(session_id);
        if (s && !s->authenticated) send_register_reply(server, *s, false, "Database error", false);
    });
}

}  // namespace

void OrvaneServer::handle_auth_register(ClientSession& session, BinaryReader& reader) {
    AuthRegisterRequest request;
    if (!deserialize(reader, request)) return;

    // First, so a banned address cannot try server passwords.
    if (std::optional<admin::Ban> ban = admin::live_ip_ban(*db, session.ip(), now_ms())) {
        crypto::secure_wipe(request.credential);
        send_register_reply(*this, session, false, ip_ban_refusal(*ban), false);
        return;
    }

    if (config.lockdown) {
        send_register_reply(*this, session, false,
                            "This server is in lockdown. New accounts cannot register now. Try again later.", false);
        return;
    }
    if (!config.server_password.empty() && !server_password_matches(request.server_password, config.server_password)) {
        send_register_reply(*this, session, false,
                            request.server_password.empty() ? "Server requires a password to register"
                                                            : "Invalid server password",
                            true);
        return;
    }
    AuthManager::RegisterResult check = auth->register_check(request.username);
    if (!check.error.empty()) {
        complete_auth_register(&session, request.username, check);
        return;
    }
    if (session.auth_in_flight) return;

    auto job = std::make_shared<RegisterJob>(RegisterJob{request.username, request.credential, ""});
    crypto::secure_wipe(request.credential);
    const uint32_t session_id = session.id;
    const bool accepted = work_pool->submit(
        [job] {
            job->hash = crypto::hash_password(job->credential);
            crypto::secure_wipe(job->credential);
        },
        [this, session_id, job] {
            ClientSession* s = connections->get_session(session_id);
            if (s) s->auth_in_flight = false;
            AuthManager::RegisterResult result = create_account(*this, job->username, job->hash);
            crypto::secure_wipe(job->hash);
            // A session that logged in meanwhile is treated as gone: the
            // account is completed, the session is neither answered nor changed.
            if (s && s->authenticated) s = nullptr;
            complete_auth_register(s, job->username, result);
            if (result.success) settle_account(*this, session_id, job->username, result.user_id);
        });
    if (accepted) {
        session.auth_in_flight = true;
        return;
    }
    crypto::secure_wipe(job->credential);
    complete_auth_register(&session, request.username, {false, 0, "Server busy, try again"});
}

void OrvaneServer::complete_auth_register(ClientSession* session, const std::string& username,
                                          const AuthManager::RegisterResult& result) {
    if (result.success && needs_approval(*this, result.user_id)) {
        to_sessions(*this, MessageType::ServerNotice,
                    ServerNotice{"New user '" + username + "' is waiting for approval"},
                    [this](const ClientSession& s) { return auth::is_administrator(*this, s.user_id); });
    }
    if (!session) return;
    send_register_reply(*this, *session, result.success, result.error, false);
}

}  // namespace orvane::server

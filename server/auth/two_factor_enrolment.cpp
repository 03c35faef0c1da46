// A member's own two-factor settings: enrolment (setup, confirm), turning it
// off with password and code, new recovery codes; and the administrator reset.
// Every reply that stands for stored state is only a success once that state
// was stored; otherwise it says "Database error".
#include <cstdio>
#include <memory>

#include "common/crypto/base32.h"
#include "common/crypto/password_hash.h"
#include "common/crypto/totp.h"
#include "common/crypto/wipe.h"
#include "common/protocol/account_records.h"
#include "common/protocol/auth_records.h"
#include "server/auth/account_store.h"
#include "server/auth/auth_manager.h"
#include "server/auth/rights.h"
#include "server/auth/two_factor.h"
#include "server/db/pass_transaction.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"

namespace orvane::server {
namespace {

// Reply texts shared by several handlers below.
constexpr const char* TOO_MANY = "Too many attempts. Please wait and try again.";
constexpr const char* ALREADY_ON = "2FA is already enabled. Disable it first to re-enroll.";
constexpr const char* DB_ERROR = "Database error";

// The password check of a disable request, owned by its job and completion.
struct DisableJob {
    std::string credential;
    std::string stored_hash;
    bool verified = false;
};

}  // namespace

void OrvaneServer::handle_totp_setup(ClientSession& session) {
    auto reply = [&](std::string secret, std::string uri_or_error) {
        server::reply(*this, session, MessageType::TotpSetupResponse,
                      TotpSetupResponse{std::move(secret), std::move(uri_or_error)});
    };
    // Setup is limited per user under a "user:"-prefixed key, separate from the AccountSecret
    // limit of the handlers below.
    if (!rate_limiter->allow(Rate::TotpSetup, "user:" + std::to_string(session.user_id)))
        return reply("", "Too many 2FA setup requests. Please wait.");
    // Only the flag is checked here, so a flag of "1" refuses setup even without an active secret.
    if (auth->get_user_setting(session.user_id, TwoFactor::ENABLED_KEY, "") == "1") return reply("", ALREADY_ON);

    std::vector<uint8_t> raw = crypto::generate_totp_secret();
    std::string secret = crypto::base32_encode(raw);
    crypto::secure_wipe(raw);
    // Each setup overwrites any earlier pending secret, so only codes from the most recent setup
    // can confirm.
    if (!auth->set_user_setting(session.user_id, TwoFactor::PENDING_SECRET_KEY, secret)) {
        crypto::secure_wipe(secret);
        return reply("", DB_ERROR);
    }
    std::string uri = crypto::totp_uri(secret, session.username, config.server_name);
    // The secret and URI are passed to reply by value, and the local copies are wiped once the
    // reply is built.
    reply(secret, uri);
    crypto::secure_wipe(secret);
    crypto::secure_wipe(uri);
}

void OrvaneServer::handle_totp_confirm(ClientSession& session, BinaryReader& reader) {
    TotpConfirm request;
    if (!deserialize(reader, request)) return;
    auto reply = [&](bool ok, std::string message, std::vector<std::string> codes = {}) {
        server::reply(*this, session, MessageType::TotpConfirmResponse,
                      TotpConfirmResponse{ok, std::move(message), std::move(codes)});
    };
    const uint32_t user = session.user_id;
    if (!rate_limiter->allow(Rate::AccountSecret, std::to_string(user))) return reply(false, TOO_MANY);

    // The pending secret is read only to learn whether one exists and is wiped at once.
    std::string pending = auth->get_user_setting(user, TwoFactor::PENDING_SECRET_KEY, "");
    const bool has_pending = !pending.empty();
    crypto::secure_wipe(pending);
    // An enabled account is refused before the pending check, so it gets ALREADY_ON even with a
    // pending secret stored.
    if (two_factor->enabled(user)) return reply(false, ALREADY_ON);
    if (!has_pending) return reply(false, "No pending 2FA setup. Request setup first.");
    // Confirming consumes the code's step in the shared replay guard, so the same code cannot
    // later pass another check.
    if (!two_factor->check_code(user, request.code, two_factor->now_s(), TwoFactor::PENDING_SECRET_KEY))
        return reply(false, "Invalid code. Check your authenticator app and try again.");

    std::vector<std::string> codes = two_factor->enable_pending(user);
    if (codes.empty()) return reply(false, DB_ERROR);
    // The log line is handed to after_commit rather than printed here.
    after_commit(*db, [name = session.username] { std::printf("[Auth] 2FA enabled for user: %s\n", name.c_str()); });
    reply(true, "", std::move(codes));
}

void OrvaneServer::handle_totp_disable(ClientSession& session, BinaryReader& reader) {
    TotpDisable request;
    if (!deserialize(reader, request)) return;
    auto reply = [this](ClientSession& s, bool ok, std::string message) {
        server::reply(*this, s, MessageType::TotpDisableResponse, TotpDisableResponse{ok, std::move(message)});
    };
    const uint32_t user = session.user_id;
    if (!rate_limiter->allow(Rate::AccountSecret, std::to_string(user))) return reply(session, false, TOO_MANY);
    // While a password check of this session is running, a further request is dropped without any
    // reply.
    if (session.auth_in_flight) return;

    auto job = std::make_shared<DisableJob>();
    {
        // The stored hash is read here; a failed read and an unknown user are told apart in the
        // reply.
        accounts::Lookup<std::string> stored = accounts::password_hash_of(*db, user);
        if (stored.failed) return reply(session, false, DB_ERROR);
        if (!stored.row) return reply(session, false, "User not found");
        job->stored_hash = std::move(*stored.row);
    }
    job->credential = std::move(request.credential);
    const uint32_t session_id = session.id;
    const uint32_t code = request.code;

    // The first lambda verifies the password on the work pool and wipes both secrets; the second
    // uses only the verified flag and the ids it captured, never the original session reference.
    const bool queued = work_pool->submit(
        [job] {
            job->verified = crypto::verify_password(job->credential, job->stored_hash);
            crypto::secure_wipe(job->stored_hash);
            crypto::secure_wipe(job->credential);
        },
        [this, job, session_id, user, code, reply] {
            // The session is looked up again by id because it may have closed while the password
            // was checked.
            ClientSession* s = connections->get_session(session_id);
            // A session gone, logged out or now another user's changes nothing.
            if (!s || !s->authenticated || s->user_id != user) return;
            // The in-flight flag is cleared before any reply, so the next request is accepted
            // whatever the outcome.
            s->auth_in_flight = false;
            if (!job->verified) return reply(*s, false, "Invalid password");
            // The code is checked only after the password passed, so a wrong password never
            // consumes a code step.
            if (!two_factor->check_code(user, code, two_factor->now_s(), TwoFactor::SECRET_KEY))
                return reply(*s, false, "Invalid 2FA code");
            if (!two_factor->disable(user)) return reply(*s, false, DB_ERROR);
            // Every trusted device was revoked, so the session no longer refers to one.
            s->device_id = 0;
            after_commit(*db, [name = s->username] {
                std::printf("[Auth] 2FA disabled for user: %s\n", name.c_str());
            });
            reply(*s, true, "");
        });
    // When the pool refuses the job, both secrets are wiped here instead, and the in-flight flag
    // stays unset.
    if (!queued) {
        crypto::secure_wipe(job->stored_hash);
        crypto::secure_wipe(job->credential);
        return reply(session, false, "Server busy, try again");
    }
    session.auth_in_flight = true;
}

void OrvaneServer::handle_totp_admin_reset(ClientSession& session, BinaryReader& reader) {
    TotpAdminReset request;
    if (!deserialize(reader, request)) return;
    auto reply = [&](bool ok, std::string message) {
        server::reply(*this, session, MessageType::TotpAdminResetResponse,
                      TotpAdminResetResponse{ok, std::move(message)});
    };
    // Owner protection is checked before the target is looked up; other results of may_act_on do
    // not stop the reset.
    if (!auth::is_administrator(*this, session.user_id))
        return reply(false, "Administrator permission required");
    // The owner's second factor is the last line in front of the whole
    // server: no other administrator may take it away.
    if (auth::may_act_on(*this, session.user_id, request.user_id) == auth::ActOnTarget::TargetIsOwner)
        return reply(false, "Only the owner can reset the owner's 2FA");

    // The name lookup refuses an unknown user before any write and supplies the name recorded in
    // the audit log.
    const accounts::Lookup<std::string> target = accounts::find_username(*db, request.user_id);
    if (target.failed) return reply(false, DB_ERROR);
    if (!target.row) return reply(false, "User not found");
    const std::string& target_name = *target.row;
    // The same disable call as a member's own request, but no password or code is asked of the
    // administrator.
    if (!two_factor->disable(request.user_id)) return reply(false, DB_ERROR);
    log_audit(session.user_id, session.username, "totp_reset", "user", request.user_id, target_name, "");
    after_commit(*db, [by = session.username, target = request.user_id] {
        std::printf("[Auth] Admin %s reset 2FA for user #%u\n", by.c_str(), target);
    });
    reply(true, "");
}

void OrvaneServer::handle_totp_recovery_regenerate(ClientSession& session, BinaryReader& reader) {
    TotpRecoveryRegenerate request;
    if (!deserialize(reader, request)) return;
    auto reply = [&](bool ok, std::string message, std::vector<std::string> codes = {}) {
        server::reply(*this, session, MessageType::TotpRecoveryCodes,
                      TotpRecoveryCodes{ok, std::move(message), std::move(codes)});
    };
    const uint32_t user = session.user_id;
    if (!rate_limiter->allow(Rate::AccountSecret, std::to_string(user))) return reply(false, TOO_MANY);
    // New codes need 2FA on and a fresh code from the active secret; that code's step is consumed
    // too.
    if (!two_factor->enabled(user)) return reply(false, "2FA is not on.");
    if (!two_factor->check_code(user, request.code, two_factor->now_s(), TwoFactor::SECRET_KEY))
        return reply(false, "Wrong or used code");

    // The new set replaces every earlier recovery code.
    std::vector<std::string> codes = two_factor->new_recovery_codes(user);
    if (codes.empty()) return reply(false, DB_ERROR);
    after_commit(*db, [name = session.username] {
        std::printf("[Auth] New recovery codes for user: %s\n", name.c_str());
    });
    reply(true, "", std::move(codes));
}

}  // namespace orvane::server

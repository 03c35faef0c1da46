// A member's own password change: the current credential is verified and the
// new one hashed on the general work pool; the completion checks the second
// factor, stores the new hash and forgets every trusted device but the one
// this session logged in with.
#include <cstdio>
#include <memory>

#include "common/crypto/password_hash.h"
#include "common/crypto/wipe.h"
#include "common/protocol/auth_records.h"
#include "server/auth/account_store.h"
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

constexpr const char* DB_ERROR = "Database error";

// Owned by the job and its completion; the job works on these copies only.
struct PasswordChangeJob {
    std::string current_credential;
    std::string new_credential;
    std::string stored_hash;
    std::string new_hash;  // filled only when the current credential verified
    bool verified = false;

    void wipe() {
        crypto::secure_wipe(current_credential);
        crypto::secure_wipe(new_credential);
        crypto::secure_wipe(stored_hash);
        crypto::secure_wipe(new_hash);
    }
};

// Wipes the job's secrets however the completion ends.
struct WipeOnExit {
    PasswordChangeJob& job;
    ~WipeOnExit() { job.wipe(); }
};

// True only when the member's row now holds the new hash.
bool store_hash(Database& db, uint32_t user_id, const std::string& hash) {
    if (hash.empty()) return false;  // storing it would lock the member out
    return accounts::store_password_hash(db, user_id, hash);
}

}  // namespace

void OrvaneServer::handle_password_change(ClientSession& session, BinaryReader& reader) {
    PasswordChangeRequest request;
    if (!deserialize(reader, request)) return;
    auto reply = [this](ClientSession& s, bool ok, std::string message) {
        server::reply(*this, s, MessageType::PasswordChangeResponse, PasswordChangeResponse{ok, std::move(message)});
    };
    const uint32_t user = session.user_id;
    if (!rate_limiter->allow(Rate::AccountSecret, std::to_string(user)))
        return reply(session, false, "Too many attempts. Please wait and try again.");
    if (session.auth_in_flight) return;

    auto job = std::make_shared<PasswordChangeJob>();
    {
        accounts::Lookup<std::string> stored = accounts::password_hash_of(*db, user);
        if (stored.failed) return reply(session, false, DB_ERROR);
        if (!stored.row) return reply(session, false, "User not found");
        job->stored_hash = std::move(*stored.row);
    }
    job->current_credential = std::move(request.current_credential);
    job->new_credential = std::move(request.new_credential);
    const uint32_t session_id = session.id;
    const uint32_t code = request.code;

    const bool queued = work_pool->submit(
        [job] {
            job->verified = crypto::verify_password(job->current_credential, job->stored_hash);
            crypto::secure_wipe(job->stored_hash);
            crypto::secure_wipe(job->current_credential);
            if (job->verified) job->new_hash = crypto::hash_password(job->new_credential);
            crypto::secure_wipe(job->new_credential);
        },
        [this, job, session_id, user, code, reply] {
            WipeOnExit wipe{*job};
            ClientSession* s = connections->get_session(session_id);
            // A session gone, logged out or now another user's changes nothing.
            if (!s || !s->authenticated || s->user_id != user) return;
            s->auth_in_flight = false;
            if (!job->verified) return reply(*s, false, "Current password is incorrect");
            // The same rule the login applies, so a half-enrolled member is not
            // asked for a code the login would never ask for.
            if (two_factor->enabled(user)) {
                if (code == 0) return reply(*s, false, "2FA code required");
                if (!two_factor->check_code(user, code, two_factor->now_s(), TwoFactor::SECRET_KEY))
                    return reply(*s, false, "Invalid 2FA code");
            }
            if (!store_hash(*db, user, job->new_hash)) return reply(*s, false, DB_ERROR);
            two_factor->revoke_all_devices(user, s->device_id);
            after_commit(*db, [name = s->username] {
                std::printf("[Auth] Password changed for user: %s\n", name.c_str());
            });
            reply(*s, true, "");
        });
    if (!queued) {
        job->wipe();
        return reply(session, false, "Server busy, try again");
    }
    session.auth_in_flight = true;
}

}  // namespace orvane::server

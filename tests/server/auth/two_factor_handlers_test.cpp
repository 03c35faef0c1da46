// The second-factor answer and the enrolment handlers against an in-process
// server, over real loopback sessions, with the two-factor clock injected.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/crypto/base32.h"
#include "common/crypto/random.h"
#include "common/crypto/totp.h"
#include "common/protocol/account_records.h"
#include "common/protocol/auth_records.h"
#include "common/protocol/message_type.h"
#include "server/auth/auth_manager.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/auth/two_factor.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

// Reply fields the server leaves unset (tries_left, lock_seconds, recovery_codes_left) are
// compared against this value.
constexpr uint32_t NOT_GIVEN = 0xFFFFFFFF;
// In seconds this is 1,700,000,025, which is 15 s into its 30-second step. An offset of -30 or +30
// therefore lands cleanly in the neighbouring step.
constexpr int64_t START_MS = 1'700'000'025'000;  // mid-step

class TwoFactorHandlers : public LiveServer {
protected:
    void SetUp() override {
        LiveServer::SetUp();
        // The two-factor code reads its time from the fixture's now rather than from the system
        // clock.
        set_two_factor_clock(now);
        // AdminResetRights depends on this account being the server owner.
        owner = owner_account();
        ASSERT_EQ(owner, server.owner_user_id);
    }

    // A member with codes on; returns the secret.
    std::string enrol(uint32_t user) {
        // The fresh secret is stored as pending and confirmed with the previous step's code.
        // enable_pending then turns codes on and returns the ten recovery codes, which are kept in
        // recovery.
        const std::string secret = crypto::base32_encode(crypto::generate_totp_secret());
        server.auth->set_user_setting(user, "totp_pending_secret", secret);
        EXPECT_TRUE(server.two_factor->check_code(user, code(secret, -30), now / 1000, "totp_pending_secret"));
        recovery = server.two_factor->enable_pending(user);
        EXPECT_EQ(recovery.size(), 10u);
        return secret;
    }

    // The code of the step `offset_s` away from now (the confirming code of
    // enrol() used the previous step, so now's step is still free).
    uint32_t code(const std::string& secret, int64_t offset_s = 0) const {
        // The code is TOTP with a 30-second step and 6 digits, at now/1000 + offset_s seconds; an
        // offset of 30, for example, gives the next step's code.
        return static_cast<uint32_t>(
            crypto::compute_totp(crypto::base32_decode(secret), now / 1000 + offset_s, 30, 6));
    }

    // A connected session (null on failure), logged in as `user` when one is given.
    ClientSession* open(TestClient& client, uint32_t user = 0, const std::string& name = "") {
        const uint32_t id = connect(client);
        // A session is logged in only when both the connection and a user id are non-zero.
        if (id && user) log_in(id, user, name);
        return server.connections->get_session(id);
    }

    SessionToken challenge(const ClientSession& s, uint32_t user, const std::string& name, int64_t created) {
        // The challenge is put straight into server.challenges for session s with the given
        // creation time, skipping the password step. The returned token is the one an answer must
        // carry.
        const SessionToken t = crypto::generate_session_token();
        server.challenges.add(t, auth::Pending2fa{.session_id = s.id, .user_id = user, .token = {}, .username = name,
                                                  .replaced = std::nullopt, .created_ms = created,
                                                  .pending_approval = false});
        return t;
    }

    Auth2faResult verify(TestClient& client, ClientSession& s, const Auth2faVerify& request) {
        // The handler is run for session s, and the test waits on that session's client for the
        // Auth2faResult it sends.
        call(&OrvaneServer::handle_2fa_verify, s, request);
        return next_record<Auth2faResult>(client, MessageType::Auth2faResult);
    }

    void fail_writes_of(const std::string& key) {
        // An SQLite trigger aborts every insert into user_settings for this key, so storing that
        // setting fails while other keys still work.
        const std::string sql = "CREATE TRIGGER fail_" + key + " BEFORE INSERT ON user_settings WHEN NEW.key = '" +
                                key + "' BEGIN SELECT RAISE(ABORT, 'disk full'); END";
        exec(sql);
    }

    // now is the fixture's clock in milliseconds, START_MS unless a test changes it.
    int64_t now = START_MS;
    uint32_t owner = 0;
    std::vector<std::string> recovery;
};

// The cases run in order against one challenge t, so the failure count carries from one case to
// the next.
TEST_F(TwoFactorHandlers, WrongAnswersCountDownThenLock) {
    const uint32_t alice = account("alice");
    const std::string secret = enrol(alice);
    TestClient mine, theirs;
    ClientSession* s = open(mine);
    ClientSession* other = open(theirs);
    ASSERT_TRUE(s && other);
    const SessionToken t = challenge(*s, alice, "alice", now);

    struct Case {
        const char* name;
        SessionToken token;
        bool use_other_session;
        std::string recovery_code;
        std::string error;
        uint32_t tries_left;
        uint32_t lock_seconds;
    };
    // Flipping the lowest bit always gives a number different from the right code.
    const uint32_t wrong = code(secret) ^ 1;
    // The first two cases are refused before any counting. After that, each wrong code or wrong
    // recovery code takes one of five tries (4, 3, 2, 1 left). The fifth locks the account for 900
    // s, and any later answer is met with the lock.
    const std::vector<Case> cases = {
        {"unknown challenge", crypto::generate_session_token(), false, "", "Invalid or expired 2FA challenge",
         NOT_GIVEN, 0},
        {"another session's challenge", t, true, "", "Invalid or expired 2FA challenge", NOT_GIVEN, 0},
        {"first wrong code", t, false, "", "Wrong or used code (4 tries left)", 4, 0},
        {"wrong recovery code", t, false, "aaaaa-bbbbb", "Wrong or used recovery code (3 tries left)", 3, 0},
        {"third wrong", t, false, "", "Wrong or used code (2 tries left)", 2, 0},
        {"fourth wrong", t, false, "", "Wrong or used code (1 try left)", 1, 0},
        {"fifth wrong locks", t, false, "", "Too many wrong codes. The account is locked for 15 minutes.", NOT_GIVEN,
         900},
        {"an answer while locked", t, false, "", "Too many wrong codes. The account is locked for 15 minutes.",
         NOT_GIVEN, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Auth2faResult r = c.use_other_session ? verify(theirs, *other, {c.token, wrong, c.recovery_code, false})
                                              : verify(mine, *s, {c.token, wrong, c.recovery_code, false});
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.tries_left, c.tries_left);
        EXPECT_EQ(r.lock_seconds, c.lock_seconds);
        EXPECT_EQ(r.recovery_codes_left, NOT_GIVEN);
        // No failed answer ever carries a session token or a device token.
        EXPECT_TRUE(r.session_token.is_zero());
        EXPECT_TRUE(r.device_token.empty());
    }
    EXPECT_FALSE(s->authenticated);
    // The lock is stored under the user name "alice" with an expiry time.
    auto lock = server.auth->lockout("alice");
    ASSERT_TRUE(lock.has_value());
    EXPECT_GT(lock->locked_until_ms, 0);
}

// Several challenges of one name share its five wrong answers: once the name
// is locked, a right code on another challenge is refused with the lock and
// every challenge of the name is gone.
TEST_F(TwoFactorHandlers, LockCoversEveryChallengeOfTheName) {
    const uint32_t alice = account("alice");
    const std::string secret = enrol(alice);
    TestClient c1, c2, c3;
    ClientSession* s1 = open(c1);
    ClientSession* s2 = open(c2);
    ClientSession* s3 = open(c3);
    ASSERT_TRUE(s1 && s2 && s3);
    const SessionToken t1 = challenge(*s1, alice, "alice", now);
    const SessionToken t2 = challenge(*s2, alice, "alice", now);
    challenge(*s3, alice, "alice", now);

    // Five wrong answers on t1 lock the name and remove all three challenges, including t2 and the
    // unnamed third one.
    for (int i = 0; i < 5; ++i) verify(c1, *s1, {t1, code(secret) ^ 1, "", false});
    EXPECT_TRUE(server.challenges.empty());
    // This is the right code, but the reply names the lock rather than the challenge that is
    // already gone.
    const Auth2faResult late = verify(c2, *s2, {t2, code(secret), "", false});
    EXPECT_FALSE(late.success);
    EXPECT_EQ(late.error, "Too many wrong codes. The account is locked for 15 minutes.");
    EXPECT_EQ(late.lock_seconds, 900u);
    EXPECT_FALSE(s2->authenticated);
    ASSERT_TRUE(server.auth->lock_remaining("alice").has_value());
}

// A session holds one challenge: a second password login on it replaces the
// first challenge instead of adding another answer to the same lock.
TEST_F(TwoFactorHandlers, NewLoginReplacesTheSessionsChallenge) {
    const uint32_t alice = account("alice");
    enrol(alice);
    TestClient client;
    ClientSession* s = open(client);
    ASSERT_NE(s, nullptr);
    // A successful password result for an enrolled user makes complete_auth_login ask for the
    // second factor.
    AuthManager::LoginResult passed;
    passed.success = true;
    passed.user_id = alice;
    passed.username = "alice";
    AuthLoginRequest request;
    request.username = "alice";
    // Running it twice on one session must leave a single challenge, because the second replaces
    // the first.
    for (int i = 0; i < 2; ++i) {
        server.complete_auth_login(*s, request, passed);
        next_record<Auth2faRequired>(client, MessageType::Auth2faRequired);
    }
    EXPECT_EQ(server.challenges.size(), 1u);
}

// While the session's password check runs, an answer is dropped unjudged.
TEST_F(TwoFactorHandlers, AnswerDuringAPasswordCheckIsDropped) {
    const uint32_t alice = account("alice");
    const std::string secret = enrol(alice);
    TestClient client;
    ClientSession* s = open(client);
    ASSERT_NE(s, nullptr);
    const SessionToken t = challenge(*s, alice, "alice", now);
    // The flag is set by hand, as a running password check would set it. The answer then gets no
    // reply within 200 ms, and the challenge remains.
    s->auth_in_flight = true;
    call(&OrvaneServer::handle_2fa_verify, *s, Auth2faVerify{t, code(secret), "", false});
    EXPECT_FALSE(client.await_frame(200, static_cast<uint16_t>(MessageType::Auth2faResult)).has_value());
    EXPECT_EQ(server.challenges.size(), 1u);
    EXPECT_FALSE(s->authenticated);
}

TEST_F(TwoFactorHandlers, RightCodeAMinuteAfterConnectingStartsTheSession) {
    now = ::orvane::now_ms();  // the session check reads the wall clock
    const uint32_t alice = account("alice");
    const std::string secret = enrol(alice);
    TestClient client;
    ClientSession* s = open(client);
    ASSERT_NE(s, nullptr);
    const uint32_t id = s->id;
    // Connected a minute ago and challenged then: past the login time-out,
    // inside the challenge's lifetime, so the session check keeps it.
    s->last_heartbeat = now - 60000;
    // The challenge is created 60 s ago, which is past the login time-out but within
    // CHALLENGE_LIFETIME_MS.
    const SessionToken t = challenge(*s, alice, "alice", now - 60000);
    // check_sessions runs at now and must leave this session in place.
    server.check_sessions(now);
    ASSERT_EQ(server.connections->get_session(id), s);

    // A wrong answer first; the right one then clears the count.
    EXPECT_EQ(verify(client, *s, {t, code(secret) ^ 1, "", false}).tries_left, 4u);
    const Auth2faResult r = verify(client, *s, {t, code(secret), "", false});
    ASSERT_TRUE(r.success) << r.error;
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.user_id, alice);
    EXPECT_EQ(r.username, "alice");
    EXPECT_FALSE(r.session_token.is_zero());
    EXPECT_EQ(r.server_name, server.config.server_name);
    EXPECT_EQ(r.recovery_codes_left, NOT_GIVEN);
    EXPECT_EQ(r.tries_left, NOT_GIVEN);
    EXPECT_FALSE(r.remember);
    // Even without remember, a 64-character device token is issued and stored with trusted 0.
    ASSERT_EQ(r.device_token.size(), 64u) << "a short-lived device even without remember";
    EXPECT_NE(s->device_id, 0u);
    EXPECT_EQ(scalar(*server.db, "SELECT trusted FROM trusted_devices WHERE id = " + std::to_string(s->device_id)), 0);
    // check_device turns the token back into the session's device id.
    EXPECT_EQ(server.two_factor->check_device(alice, r.device_token, now), s->device_id);

    EXPECT_TRUE(s->authenticated);
    EXPECT_EQ(server.auth->validate_session(r.session_token), alice);
    EXPECT_TRUE(server.challenges.empty());
    auto lock = server.auth->lockout("alice");
    // The lockout is either absent or at zero failures.
    EXPECT_TRUE(!lock.has_value() || lock->failures == 0) << "a right answer clears the count";

    // The used challenge is refused to another connection.
    TestClient late;
    ClientSession* l = open(late);
    ASSERT_NE(l, nullptr);
    // The next step's code is used so that a refusal can come only from the challenge being spent,
    // not from a reused code.
    EXPECT_EQ(verify(late, *l, {t, code(secret, 30), "", false}).error, "Invalid or expired 2FA challenge");
}

TEST_F(TwoFactorHandlers, RecoveryCodeAloneDecidesAndWorksOnce) {
    const uint32_t alice = account("alice");
    const std::string secret = enrol(alice);
    TestClient client;
    ClientSession* s = open(client);
    ASSERT_NE(s, nullptr);

    // With a wrong code beside it, a right recovery code passes and reports what is left.
    const Auth2faResult r = verify(client, *s, {challenge(*s, alice, "alice", now), code(secret) ^ 1, recovery[2], true});
    ASSERT_TRUE(r.success) << r.error;
    // Ten codes minus the one just used leaves 9.
    EXPECT_EQ(r.recovery_codes_left, 9u);
    EXPECT_TRUE(r.remember);
    // With remember on, the device is stored as trusted.
    EXPECT_EQ(scalar(*server.db, "SELECT trusted FROM trusted_devices WHERE id = " + std::to_string(s->device_id)), 1);

    TestClient again;
    ClientSession* s2 = open(again);
    ASSERT_NE(s2, nullptr);
    // Here the code is right and unused, yet the answer fails on the spent recovery code. It is
    // counted as a recovery failure, leaving 4 tries.
    const Auth2faResult used = verify(again, *s2, {challenge(*s2, alice, "alice", now), code(secret), recovery[2], false});
    EXPECT_EQ(used.error, "Wrong or used recovery code (4 tries left)") << "a recovery code counts once";
}

TEST_F(TwoFactorHandlers, ChallengePastItsLifetimeIsRefusedBeforeTheSweep) {
    const uint32_t alice = account("alice");
    const std::string secret = enrol(alice);
    TestClient client;
    ClientSession* s = open(client);
    ASSERT_NE(s, nullptr);
    // The challenge is created one millisecond past its lifetime.
    const SessionToken t = challenge(*s, alice, "alice", now - OrvaneServer::CHALLENGE_LIFETIME_MS - 1);
    EXPECT_EQ(verify(client, *s, {t, code(secret), "", false}).error, "Invalid or expired 2FA challenge");
    // The expired challenge is removed when it is answered, without waiting for the session sweep,
    // and no failure is counted.
    EXPECT_TRUE(server.challenges.empty());
    EXPECT_FALSE(server.auth->lockout("alice").has_value()) << "nothing counted";
}

TEST_F(TwoFactorHandlers, EnrolmentReplacesAnEarlierPendingSecret) {
    const uint32_t alice = account("alice");
    TestClient client;
    ClientSession* s = open(client, alice, "alice");
    ASSERT_NE(s, nullptr);
    auto setup = [&] {
        // Each setup sends one TotpSetupResponse, and the test waits for it on this client.
        server.handle_totp_setup(*s);
        return next_record<TotpSetupResponse>(client, MessageType::TotpSetupResponse);
    };
    auto confirm = [&](uint32_t c) {
        call(&OrvaneServer::handle_totp_confirm, *s, TotpConfirm{c});
        return next_record<TotpConfirmResponse>(client, MessageType::TotpConfirmResponse);
    };

    // Confirming before any setup is refused.
    EXPECT_EQ(confirm(123456).message, "No pending 2FA setup. Request setup first.");
    const TotpSetupResponse first = setup();
    ASSERT_EQ(first.secret.size(), 32u);
    EXPECT_EQ(first.otpauth_uri.rfind("otpauth://totp/", 0), 0u) << first.otpauth_uri;
    EXPECT_NE(first.otpauth_uri.find(first.secret), std::string::npos);
    // A second setup must produce a new secret that replaces the first pending one.
    const TotpSetupResponse second = setup();
    ASSERT_NE(second.secret, first.secret);

    // A code from the replaced secret no longer confirms.
    const TotpConfirmResponse stale = confirm(code(first.secret));
    EXPECT_FALSE(stale.success);
    EXPECT_EQ(stale.message, "Invalid code. Check your authenticator app and try again.");
    const TotpConfirmResponse ok = confirm(code(second.secret));
    ASSERT_TRUE(ok.success) << ok.message;
    EXPECT_EQ(ok.message, "");
    // Confirmation returns ten recovery codes, and codes are then on.
    EXPECT_EQ(ok.recovery_codes.size(), 10u);
    EXPECT_TRUE(server.two_factor->enabled(alice));

    // Writing a pending secret back after enabling shows that confirm is refused because codes are
    // already on, not because the secret is missing.
    server.auth->set_user_setting(alice, "totp_pending_secret", first.secret);
    EXPECT_EQ(confirm(code(first.secret, 30)).message, "2FA is already enabled. Disable it first to re-enroll.");
    // A refused setup returns its message in the otpauth_uri field.
    EXPECT_EQ(setup().otpauth_uri, "2FA is already enabled. Disable it first to re-enroll.");
}

TEST_F(TwoFactorHandlers, DisableChecksPasswordFirstThenCode) {
    const uint32_t alice = account("alice");
    const std::string secret = enrol(alice);
    TestClient client;
    ClientSession* s = open(client, alice, "alice");
    ASSERT_NE(s, nullptr);
    // A trusted device is issued, and its id is written into s->device_id.
    server.two_factor->issue_device(alice, true, "192.0.2.9", now, &s->device_id);
    auto disable = [&](uint32_t c, const std::string& password) {
        call(&OrvaneServer::handle_totp_disable, *s, TotpDisable{c, password});
        EXPECT_TRUE(s->auth_in_flight);
        return next_record<TotpDisableResponse>(client, MessageType::TotpDisableResponse);
    };

    // The password is judged first, so this attempt fails before the code is looked at.
    EXPECT_EQ(disable(code(secret), "wrong").message, "Invalid password");
    EXPECT_FALSE(s->auth_in_flight);
    // With the right password, a wrong code fails on the code.
    EXPECT_EQ(disable(code(secret) ^ 1, "pw-alice").message, "Invalid 2FA code");
    const TotpDisableResponse ok = disable(code(secret), "pw-alice");  // the code the wrong password did not use
    ASSERT_TRUE(ok.success) << ok.message;
    EXPECT_FALSE(server.two_factor->enabled(alice));
    // Disabling clears the session's device id and deletes every trusted device.
    EXPECT_EQ(s->device_id, 0u);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM trusted_devices"), 0);

    // Nothing active any more: the right password still meets "Invalid 2FA code".
    EXPECT_EQ(disable(code(secret, 30), "pw-alice").message, "Invalid 2FA code");
}

TEST_F(TwoFactorHandlers, RegenerateNeedsACurrentCodeAndSharesTheSecretsLimit) {
    const uint32_t alice = account("alice");
    TestClient client;
    ClientSession* s = open(client, alice, "alice");
    ASSERT_NE(s, nullptr);
    auto regenerate = [&](uint32_t c) {
        call(&OrvaneServer::handle_totp_recovery_regenerate, *s, TotpRecoveryRegenerate{c});
        return next_record<TotpRecoveryCodes>(client, MessageType::TotpRecoveryCodes);
    };

    EXPECT_EQ(regenerate(123456).message, "2FA is not on.");
    const std::string secret = enrol(alice);
    const std::vector<std::string> old = recovery;
    EXPECT_EQ(regenerate(code(secret) ^ 1).message, "Wrong or used code");
    const TotpRecoveryCodes fresh = regenerate(code(secret));
    ASSERT_TRUE(fresh.success) << fresh.message;
    EXPECT_EQ(fresh.codes.size(), 10u);
    // After regeneration, the old codes no longer work and the fresh ones do.
    EXPECT_FALSE(server.two_factor->use_recovery_code(alice, old[0]));
    EXPECT_TRUE(server.two_factor->use_recovery_code(alice, fresh.codes[0]));
    EXPECT_EQ(regenerate(code(secret)).message, "Wrong or used code") << "the same code twice";
    // The next step's code has not been used yet, so it is accepted.
    EXPECT_EQ(regenerate(code(secret, 30)).success, true) << "the next step's code";

    // That was five "account_secret" requests; the sixth, of another kind, is refused.
    call(&OrvaneServer::handle_totp_confirm, *s, TotpConfirm{code(secret, -30)});
    EXPECT_EQ(next_record<TotpConfirmResponse>(client, MessageType::TotpConfirmResponse).message,
              "Too many attempts. Please wait and try again.");
}

TEST_F(TwoFactorHandlers, AdminResetRights) {
    // Both admin and owner are given the admin role; member stays an ordinary account.
    const uint32_t admin = account("admin");
    const uint32_t member = account("member");
    ASSERT_TRUE(server.roles->assign_role(admin, ADMIN_ROLE_ID, 0));
    ASSERT_TRUE(server.roles->assign_role(owner, ADMIN_ROLE_ID, 0));
    // Both targets have codes on, so a successful reset shows up as codes turning off.
    enrol(owner);
    enrol(member);

    struct Case {
        const char* name;
        uint32_t caller;
        uint32_t target;
        bool success;
        std::string message;
    };
    // Refusals cover a caller without the admin role, an unknown id and an administrator resetting
    // the owner. Resetting a member, and the owner resetting its own account, succeed.
    const Case cases[] = {
        {"not an administrator", member, owner, false, "Administrator permission required"},
        {"unknown account", admin, 9999, false, "User not found"},
        {"the owner's account by another", admin, owner, false, "Only the owner can reset the owner's 2FA"},
        {"a member's account", admin, member, true, ""},
        {"the owner's own account", owner, owner, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The target's state is read before the call, so a refused reset must leave it exactly as
        // it was.
        const bool was_on = server.two_factor->enabled(c.target);
        TestClient client;
        ClientSession* s = open(client, c.caller, "caller" + std::to_string(c.caller));
        ASSERT_NE(s, nullptr);
        call(&OrvaneServer::handle_totp_admin_reset, *s, TotpAdminReset{c.target});
        const auto r = next_record<TotpAdminResetResponse>(client, MessageType::TotpAdminResetResponse);
        EXPECT_EQ(r.success, c.success);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(server.two_factor->enabled(c.target), c.success ? false : was_on);
        // Exactly one audit row per success, and none for a refusal.
        EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM audit_log WHERE action = 'totp_reset' AND actor_id = " +
                         std::to_string(c.caller) + " AND target_id = " + std::to_string(c.target)),
                  c.success ? 1 : 0);
    }
}

TEST_F(TwoFactorHandlers, UnstoredSettingsAnswerDatabaseError) {
    const uint32_t alice = account("alice");
    TestClient client;
    ClientSession* s = open(client, alice, "alice");
    ASSERT_NE(s, nullptr);

    // Storing the pending secret fails, so setup must report the error.
    fail_writes_of("totp_pending_secret");
    server.handle_totp_setup(*s);
    const auto setup = next_record<TotpSetupResponse>(client, MessageType::TotpSetupResponse);
    // On failure the secret is empty and the error text is returned in otpauth_uri.
    EXPECT_EQ(setup.secret, "");
    EXPECT_EQ(setup.otpauth_uri, "Database error");

    // Confirmation whose recovery codes cannot be stored leaves codes off.
    const std::string secret = crypto::base32_encode(crypto::generate_totp_secret());
    // The first trigger is dropped so the pending secret can be stored for the confirm step.
    ASSERT_TRUE(server.db->execute("DROP TRIGGER fail_totp_pending_secret"));
    server.auth->set_user_setting(alice, "totp_pending_secret", secret);
    // Now only the recovery codes fail to store, so confirmation reports a database error and
    // codes stay off.
    fail_writes_of("totp_recovery");
    call(&OrvaneServer::handle_totp_confirm, *s, TotpConfirm{code(secret)});
    const auto confirm = next_record<TotpConfirmResponse>(client, MessageType::TotpConfirmResponse);
    EXPECT_FALSE(confirm.success);
    EXPECT_EQ(confirm.message, "Database error");
    EXPECT_FALSE(server.two_factor->enabled(alice));
}

}  // namespace
}  // namespace orvane::server::test

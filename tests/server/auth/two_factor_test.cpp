/*
 * Exercises TwoFactor against a test database: six-digit time-based codes with a one-step window
 * and a replay guard, enrolment from a pending secret, single-use recovery codes, device tokens
 * with fixed lifetimes, disabling, and refusal to report success when a settings write fails.
 * Members are set up through the fixture, which stores their state as per-user settings through
 * AuthManager. Times are passed to each call explicitly. The now field that both clock lambdas
 * read is never moved. Codes are computed independently with crypto::compute_totp at a 30-second
 * step, so each case turns only on how many steps the code lies from the check time.
 */
#include "server/auth/two_factor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/crypto/base32.h"
#include "common/crypto/totp.h"
#include "server/auth/auth_manager.h"
#include "tests/support/test_database.h"

namespace orvane::server {
namespace {

using test::scalar;

// Millisecond start time for device issue and check calls; every device lifetime below is an
// offset from it.
constexpr int64_t START_MS = 1'700'000'000'000;
// T0 / 30 is 56,666,667 with remainder 15, so T0 sits mid-step and shifting it by 30 or 60 seconds
// moves exactly one or two steps.
constexpr int64_t T0 = 1'700'000'025;  // seconds; inside a step, away from its edges
constexpr int64_t HOUR_MS = 3'600'000;
constexpr int64_t DAY_MS = 24 * HOUR_MS;
const std::string SECRET = "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI";

class TwoFactorTest : public ::testing::Test {
protected:
    // A failed ASSERT here stops the test before its body runs against an unusable database.
    void SetUp() override { ASSERT_TRUE(tdb.ready()); }

    // A member with codes on under SECRET.
    uint32_t enrolled(const std::string& name) {
        const uint32_t id = tdb.add_user(name);
        // The secret is stored before the flag: enabled() reports off for "1" when no secret is
        // set.
        auth.set_user_setting(id, "totp_secret", SECRET);
        auth.set_user_setting(id, "totp_enabled", "1");
        return id;
    }

    static uint32_t code_at(int64_t time_s, const std::string& secret = SECRET) {
        // Uses a 30-second step and 6 digits; the cast matches the unsigned code that check_code
        // takes.
        return static_cast<uint32_t>(crypto::compute_totp(crypto::base32_decode(secret), time_s, 30, 6));
    }

    // The "<absent>" default lets a test tell a key written as "" from a key never written.
    std::string setting(uint32_t id, const std::string& key) { return auth.get_user_setting(id, key, "<absent>"); }

    // Makes every write of one setting key fail, as a full or broken disk would.
    void fail_writes_of(const std::string& key) {
        // Both statements are blocked because a setting write may insert a new row or update an
        // existing one.
        for (const char* when : {"INSERT", "UPDATE"}) {
            // The key is part of the trigger name, so calls for two different keys do not collide.
            const std::string sql = std::string("CREATE TRIGGER fail_") + when + "_" + key + " BEFORE " + when +
                                    " ON user_settings WHEN NEW.key = '" + key +
                                    "' BEGIN SELECT RAISE(ABORT, 'disk full'); END";
            ASSERT_TRUE(tdb.db().execute(sql.c_str()));
        }
    }

    // Declared first: members are built in declaration order, and auth and tf take tdb.db() in
    // their initialisers.
    test::TestDatabase tdb;
    int64_t now = START_MS;
    AuthManager auth{tdb.db(), [this] { return now; }};
    TwoFactor tf{tdb.db(), auth, [this] { return now; }};
};

TEST_F(TwoFactorTest, CodeWindowAndReplayGuard) {
    struct Case {
        const char* name;
        int64_t code_time;  // the authenticator's clock, seconds
        bool accepted;
    };
    const Case cases[] = {
        {"current step", T0, true},       {"previous step", T0 - 30, true}, {"next step", T0 + 30, true},
        {"two steps back", T0 - 60, false}, {"two steps ahead", T0 + 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh member per case, so the step recorded by one case cannot refuse the next.
        const uint32_t id = enrolled(c.name);
        EXPECT_EQ(tf.check_code(id, code_at(c.code_time), T0, "totp_secret"), c.accepted);
        if (c.accepted) {
            // The same code at the same time is refused once its step has been recorded.
            EXPECT_FALSE(tf.check_code(id, code_at(c.code_time), T0, "totp_secret")) << "replayed";
        }
    }

    // After step s was accepted, a still-valid code of step s-1 is refused.
    const uint32_t id = enrolled("ordered");
    ASSERT_TRUE(tf.check_code(id, code_at(T0), T0, "totp_secret"));
    EXPECT_FALSE(tf.check_code(id, code_at(T0 - 30), T0, "totp_secret"));
    // The recorded step is T0 / 30 in decimal text, here "56666667".
    EXPECT_EQ(setting(id, "totp_last_step"), std::to_string(T0 / 30));
    // A later step than the recorded one is still accepted.
    EXPECT_TRUE(tf.check_code(id, code_at(T0 + 30), T0 + 30, "totp_secret"));

    // No secret, or a secret under another key, accepts nothing.
    const uint32_t bare = tdb.add_user("bare");
    EXPECT_FALSE(tf.check_code(bare, code_at(T0), T0, "totp_secret"));
    // This member has only totp_secret. T0 + 60 is newer than the recorded step, so only the
    // missing pending secret can cause the refusal.
    EXPECT_FALSE(tf.check_code(id, code_at(T0 + 60), T0 + 60, "totp_pending_secret"));
}

TEST_F(TwoFactorTest, EnrolmentKeepsTheConfirmingStepAndEnabledNeedsASecret) {
    const uint32_t id = tdb.add_user("alice");
    EXPECT_FALSE(tf.enabled(id));
    auth.set_user_setting(id, "totp_pending_secret", SECRET);
    EXPECT_FALSE(tf.enabled(id)) << "pending is not on";

    // Confirming under the pending key records the step that the later check at 106 then refuses.
    ASSERT_TRUE(tf.check_code(id, code_at(T0), T0, "totp_pending_secret"));
    const std::vector<std::string> codes = tf.enable_pending(id);
    EXPECT_EQ(codes.size(), 10u);
    EXPECT_TRUE(tf.enabled(id));
    EXPECT_EQ(setting(id, "totp_secret"), SECRET);
    // The pending secret is overwritten with "", not removed.
    EXPECT_EQ(setting(id, "totp_pending_secret"), "");
    EXPECT_EQ(setting(id, "totp_recovery_left"), "10");
    // The code that confirmed enrolment cannot serve again at the first login.
    EXPECT_FALSE(tf.check_code(id, code_at(T0), T0, "totp_secret"));

    auth.set_user_setting(id, "totp_secret", "");
    EXPECT_FALSE(tf.enabled(id)) << "\"1\" without a secret is off";
}

TEST_F(TwoFactorTest, RecoveryCodesMatchTypedVariantsAndWorkOnce) {
    const uint32_t id = enrolled("alice");
    const std::vector<std::string> codes = tf.store_new_codes(id);
    ASSERT_EQ(codes.size(), 10u);
    for (const std::string& c : codes) {
        // Two groups of five characters joined by a hyphen at index 5; the alphabet has no i, l, o
        // or u.
        ASSERT_EQ(c.size(), 11u);
        EXPECT_EQ(c[5], '-');
        EXPECT_EQ(c.find_first_not_of("0123456789abcdefghjkmnpqrstvwxyz-"), std::string::npos) << c;
    }

    // Normalisation: upper case, no hyphen, blank for hyphen, i/l for 1 and o for 0.
    const std::vector<std::pair<std::string, std::string>> typed = {
        {"ABCDE-FGHJK", "abcdefghjk"}, {"abcdefghjk", "abcdefghjk"}, {"abcde fghjk", "abcdefghjk"},
        {"1i1L0-oO00x", "111100000x"},  {" a-b.c_d!e ", "abcde"},     {"ü1234567890", "1234567890"},
    };
    // Letters are lowercased, i and l map to 1, o maps to 0, and every other byte is dropped. For
    // example, "1i1L0-oO00x" becomes "111100000x", and the two bytes of ü vanish.
    for (const auto& [in, out] : typed) EXPECT_EQ(TwoFactor::normalize_code(in), out) << in;

    std::string shouty = codes[0];
    std::transform(shouty.begin(), shouty.end(), shouty.begin(), ::toupper);
    // Uppercase with a blank for the hyphen, so acceptance depends on normalisation.
    shouty[5] = ' ';
    const uint32_t other = enrolled("bob");
    // bob never had codes stored, so alice's code matches nothing of his.
    EXPECT_FALSE(tf.use_recovery_code(other, codes[0])) << "another member's code";
    EXPECT_FALSE(tf.use_recovery_code(id, codes[0].substr(0, 10))) << "9 characters";
    EXPECT_FALSE(tf.use_recovery_code(id, codes[0] + "x")) << "11 characters";
    // Refused attempts consume nothing.
    EXPECT_EQ(tf.recovery_codes_left(id), 10u);

    EXPECT_TRUE(tf.use_recovery_code(id, shouty));
    // The original spelling normalises to the code just used, so it is refused.
    EXPECT_FALSE(tf.use_recovery_code(id, codes[0])) << "used once";
    EXPECT_EQ(tf.recovery_codes_left(id), 9u);
    EXPECT_EQ(setting(id, "totp_recovery_left"), "9");
    for (size_t i = 1; i < codes.size(); ++i) EXPECT_TRUE(tf.use_recovery_code(id, codes[i])) << i;
    EXPECT_EQ(tf.recovery_codes_left(id), 0u);
    // Once the last code is used, the stored set is written as "" and the count as "0".
    EXPECT_EQ(setting(id, "totp_recovery"), "");
    EXPECT_EQ(setting(id, "totp_recovery_left"), "0");

    // A renewed set replaces every old code.
    const std::vector<std::string> first = tf.store_new_codes(id);
    const std::vector<std::string> second = tf.new_recovery_codes(id);
    // first was stored by store_new_codes and then replaced by new_recovery_codes, so its codes no
    // longer match.
    EXPECT_FALSE(tf.use_recovery_code(id, first[3]));
    EXPECT_TRUE(tf.use_recovery_code(id, second[3]));
}

TEST_F(TwoFactorTest, DeviceLifetimesCountFromIssue) {
    const uint32_t id = enrolled("alice");
    const uint32_t other = enrolled("bob");

    uint64_t kept_id = 0;
    const std::string kept = tf.issue_device(id, true, "192.0.2.7", START_MS, &kept_id);
    // 64 lowercase hex characters.
    ASSERT_EQ(kept.size(), 64u);
    EXPECT_EQ(kept.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The raw token is not found in token_hash, so what is stored differs from what the client
    // holds.
    EXPECT_EQ(scalar(tdb.db(), "SELECT COUNT(*) FROM trusted_devices WHERE token_hash = '" + kept + "'"), 0)
        << "only the hash is stored";
    // Used daily, a remembered device works for 29 days and fails at 30.
    for (int day = 1; day < 30; ++day) ASSERT_EQ(tf.check_device(id, kept, START_MS + day * DAY_MS), kept_id) << day;
    EXPECT_EQ(tf.check_device(id, kept, START_MS + 30 * DAY_MS), 0u);

    // One not remembered lasts 12 hours from issue, however recently it was used.
    uint64_t short_id = 0;
    const std::string brief = tf.issue_device(id, false, "192.0.2.7", START_MS, &short_id);
    EXPECT_EQ(tf.check_device(id, brief, START_MS + 11 * HOUR_MS), short_id);
    // Valid at 43,199,999 ms after issue and refused at exactly 43,200,000, so the expiry instant
    // itself is outside the lifetime.
    EXPECT_EQ(tf.check_device(id, brief, START_MS + 12 * HOUR_MS - 1), short_id);
    EXPECT_EQ(tf.check_device(id, brief, START_MS + 12 * HOUR_MS), 0u);
    // Both expired tokens were checked, and checking deleted their rows.
    EXPECT_EQ(scalar(tdb.db(), "SELECT COUNT(*) FROM trusted_devices"), 0) << "expired rows are deleted when checked";

    const std::string t = tf.issue_device(id, false, "192.0.2.7", START_MS);
    EXPECT_EQ(tf.check_device(other, t, START_MS), 0u) << "another member's token";
    EXPECT_EQ(tf.check_device(id, t.substr(1), START_MS), 0u) << "63 characters";
    EXPECT_EQ(tf.check_device(id, t + "0", START_MS), 0u) << "65 characters";
    EXPECT_NE(tf.check_device(id, t, START_MS + 1), 0u);
    // The table holds only t at this point, and the check at START_MS + 1 stamped its use.
    EXPECT_EQ(scalar(tdb.db(), "SELECT last_used_at FROM trusted_devices"), START_MS + 1);
}

TEST_F(TwoFactorTest, DeviceListAndRevocation) {
    const uint32_t id = enrolled("alice");
    const uint32_t other = enrolled("bob");
    uint64_t a = 0, b = 0, c = 0, theirs = 0;
    tf.issue_device(id, true, "192.0.2.1", START_MS, &a);
    const std::string tb = tf.issue_device(id, true, "192.0.2.2", START_MS, &b);
    // Issued 12 hours early without remembering, so it expires at START_MS and is already expired
    // when listed at START_MS + 10.
    tf.issue_device(id, false, "192.0.2.3", START_MS - 12 * HOUR_MS, &c);  // already expired
    tf.issue_device(other, true, "198.51.100.1", START_MS, &theirs);
    tf.check_device(id, tb, START_MS + 5);

    const auto list = tf.devices(id, START_MS + 10);
    ASSERT_EQ(list.size(), 2u);
    // b was used at START_MS + 5; a was only issued at START_MS.
    EXPECT_EQ(list[0].id, b) << "most recently used first";
    EXPECT_EQ(list[0].last_used_at, START_MS + 5);
    EXPECT_EQ(list[1].id, a);
    EXPECT_EQ(list[1].address, "192.0.2.1");
    EXPECT_TRUE(list[1].trusted);
    // A remembered device expires 30 days after its issue time.
    EXPECT_EQ(list[1].expires_at, START_MS + 30 * DAY_MS);
    // Listing deleted the expired row as well as leaving it out.
    EXPECT_EQ(scalar(tdb.db(), "SELECT COUNT(*) FROM trusted_devices WHERE id = " + std::to_string(c)), 0);

    // This returns true although the device is bob's; the next line shows that bob's list still
    // has it.
    EXPECT_TRUE(tf.revoke_device(id, theirs));
    EXPECT_EQ(tf.devices(other, START_MS).size(), 1u) << "another member's device is never touched";
    tf.revoke_all_devices(id, b);
    ASSERT_EQ(tf.devices(id, START_MS).size(), 1u);
    EXPECT_EQ(tf.devices(id, START_MS)[0].id, b);
    // No device has id 0, so keeping id 0 revokes all of them.
    tf.revoke_all_devices(id, 0);
    EXPECT_TRUE(tf.devices(id, START_MS).empty());
}

TEST_F(TwoFactorTest, DisableClearsEverything) {
    const uint32_t id = enrolled("alice");
    tf.store_new_codes(id);
    ASSERT_TRUE(tf.check_code(id, code_at(T0), T0, "totp_secret"));
    auth.set_user_setting(id, "totp_pending_secret", SECRET);
    const std::string token = tf.issue_device(id, true, "192.0.2.7", START_MS);

    EXPECT_TRUE(tf.disable(id));
    EXPECT_FALSE(tf.enabled(id));
    // The flag is written as "0" while the other keys are emptied.
    EXPECT_EQ(setting(id, "totp_enabled"), "0");
    for (const char* key : {"totp_secret", "totp_pending_secret", "totp_last_step", "totp_recovery", "totp_recovery_left"})
        EXPECT_EQ(setting(id, key), "") << key;
    EXPECT_EQ(tf.recovery_codes_left(id), 0u);
    // Disabling also ends the remembered device.
    EXPECT_EQ(tf.check_device(id, token, START_MS), 0u);
}

TEST_F(TwoFactorTest, UnstoredWritesAreNotReportedAsDone) {
    const uint32_t id = tdb.add_user("alice");
    auth.set_user_setting(id, "totp_pending_secret", SECRET);
    ASSERT_TRUE(tf.check_code(id, code_at(T0), T0, "totp_pending_secret"));
    const uint32_t on = enrolled("bob");
    const std::vector<std::string> codes = tf.store_new_codes(on);

    // Each call below writes this key, so each one fails part-way.
    fail_writes_of("totp_recovery_left");
    // An empty list signals failure instead of codes that were never stored.
    EXPECT_TRUE(tf.enable_pending(id).empty());
    EXPECT_FALSE(tf.enabled(id)) << "the half-done enrolment was rolled back";
    // The pending secret stays, so enrolment can be retried.
    EXPECT_EQ(setting(id, "totp_pending_secret"), SECRET);
    EXPECT_TRUE(tf.new_recovery_codes(on).empty());
    EXPECT_FALSE(tf.use_recovery_code(on, codes[0]));
    EXPECT_FALSE(tf.disable(on));
    EXPECT_TRUE(tf.enabled(on));
    // Neither the refused use nor the refused disable changed the count.
    EXPECT_EQ(tf.recovery_codes_left(on), 10u);

    // A code whose step could not be recorded could be replayed: refused.
    fail_writes_of("totp_last_step");
    // bob has no recorded step, so only the blocked write of the step causes this refusal.
    EXPECT_FALSE(tf.check_code(on, code_at(T0 + 60), T0 + 60, "totp_secret"));
}

}  // namespace
}  // namespace orvane::server

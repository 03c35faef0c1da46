// Account activity across real logins, the login history switch and its
// limit, and the trusted-device list with its flags, expiry and revocation.
#include "common/clock.h"
#include "server/auth/two_factor.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

// A fixed start time in milliseconds, so device times and expiries can be compared exactly.
constexpr int64_t START_MS = 1'700'000'025'000;

class AccountActivity : public LiveServer {
public:
    void SetUp() override {
        LiveServer::SetUp();
        // The two-factor code reads its time from now, and the expiry check later relies on moving
        // now forward.
        set_two_factor_clock(now);
    }

    using LiveServer::log_in;
    // A fresh connection from `source` logging in; its session id.
    uint32_t log_in(TestClient& client, const std::string& source, const std::string& credential) {
        // source becomes the address the login is recorded under.
        const uint32_t id = connect(client, source);
        login(id, "alice", credential);
        settle();
        const auto r = next_record<AuthLoginResponse>(client, MessageType::AuthLoginResponse);
        // A login is expected to succeed exactly when the credential is "right".
        EXPECT_EQ(r.success, credential == "right") << r.error;
        return id;
    }

    // Runs the activity handler for the session and returns the response it sent.
    AccountActivityResponse activity(TestClient& client, uint32_t id) {
        server.handle_account_activity(session(id));
        return next_record<AccountActivityResponse>(client, MessageType::AccountActivityResponse);
    }

    // Switches login history on or off; the handler answers with a fresh activity response.
    AccountActivityResponse set_history(TestClient& client, uint32_t id, bool enabled) {
        call(&OrvaneServer::handle_login_history_set, session(id), LoginHistorySet{enabled});
        return next_record<AccountActivityResponse>(client, MessageType::AccountActivityResponse);
    }

    // Revokes one device, or all with 0, and returns the device list the handler sends back.
    TrustedDevicesResponse revoke(TestClient& client, uint32_t id, uint64_t device) {
        call(&OrvaneServer::handle_trusted_device_revoke, session(id), TrustedDeviceRevoke{device});
        return next_record<TrustedDevicesResponse>(client, MessageType::TrustedDevicesResponse);
    }

    int64_t now = START_MS;
};

// Previous-visit data, failure counts and history are traced across logins from three addresses.
TEST_F(AccountActivity, PreviousVisitAndHistoryAcrossLogins) {
    make_user("alice", "right");
    TestClient first, failing, failing_again, second, third;

    const uint32_t a = log_in(first, "127.0.0.1", "right");
    const AccountActivityResponse fresh = activity(first, a);
    // The very first login has no previous visit and no failures, so every field is zero or empty.
    EXPECT_EQ(fresh.previous_seen_at, 0);
    EXPECT_EQ(fresh.previous_ip, "");
    EXPECT_EQ(fresh.failed_logins_since, 0u);
    EXPECT_EQ(fresh.last_failed_login_at, 0);
    // Login history starts switched off.
    EXPECT_FALSE(fresh.login_history_enabled);
    const AccountActivityResponse on = set_history(first, a, true);
    EXPECT_TRUE(on.login_history_enabled);
    EXPECT_TRUE(on.history.empty()) << "the login before the switch was not kept";

    // Bounds the failures in time: the previous visit is no later, the last failure no earlier.
    const int64_t before_failures = ::orvane::now_ms();
    log_in(failing, "127.0.0.2", "wrong");
    log_in(failing_again, "127.0.0.2", "wrong");
    const uint32_t b = log_in(second, "127.0.0.2", "right");
    const AccountActivityResponse seen = activity(second, b);
    EXPECT_GT(seen.previous_seen_at, 0);
    EXPECT_EQ(seen.previous_seen_at % 1000, 0) << "stored in whole seconds";
    EXPECT_LE(seen.previous_seen_at, before_failures);
    EXPECT_EQ(seen.previous_ip, "127.0.0.1");
    // The two wrong logins since the previous visit are counted.
    EXPECT_EQ(seen.failed_logins_since, 2u);
    EXPECT_GE(seen.last_failed_login_at, before_failures);
    // Newest first: this success, then the two failures; the first login predates the switch.
    ASSERT_EQ(seen.history.size(), 3u);
    EXPECT_TRUE(seen.history[0].success);
    EXPECT_FALSE(seen.history[1].success);
    EXPECT_FALSE(seen.history[2].success);
    EXPECT_GE(seen.history[0].at, seen.history[1].at);
    EXPECT_GE(seen.history[1].at, seen.history[2].at);
    for (const LoginRecord& r : seen.history) EXPECT_EQ(r.address, "127.0.0.2");

    // The login that reported the failures reset them.
    const uint32_t c = log_in(third, "127.0.0.3", "right");
    // Reporting the failures cleared them, and the previous address is now the second login's.
    const AccountActivityResponse later = activity(third, c);
    EXPECT_EQ(later.failed_logins_since, 0u);
    EXPECT_EQ(later.previous_ip, "127.0.0.2");
    // Four entries: the three above plus this login.
    EXPECT_EQ(later.history.size(), 4u);
}

// Of 60 stored rows only the newest 50 show, and only while history is on; turning it off deletes
// the member's rows.
TEST_F(AccountActivity, HistoryShowsTheNewestFiftyOnlyWhileOn) {
    const uint32_t alice = make_user("alice");
    const uint32_t bob = make_user("bob");
    // Rows at times 1000 to 1059 with success = i % 2, so odd i succeed; bob gets one row of his
    // own.
    for (int i = 0; i < 60; ++i)
        exec("INSERT INTO login_history (user_id, at, address, success) VALUES (" + std::to_string(alice) + ", " +
             std::to_string(1000 + i) + ", '10.0.0." + std::to_string(i) + "', " + std::to_string(i % 2) + ")");
    exec("INSERT INTO login_history (user_id, at, address, success) VALUES (" + std::to_string(bob) +
         ", 5000, '10.9.9.9', 1)");
    TestClient client;
    const uint32_t id = connect(client);
    log_in(id, alice, "alice");

    EXPECT_TRUE(activity(client, id).history.empty()) << "rows exist, but the history is off";

    const AccountActivityResponse on = set_history(client, id, true);
    ASSERT_EQ(on.history.size(), 50u);
    // Newest is i = 59 at 1059, odd so a success; the fiftieth is i = 10 at 1010, even so a
    // failure.
    EXPECT_EQ(on.history.front().at, 1059);
    EXPECT_EQ(on.history.front().address, "10.0.0.59");
    EXPECT_TRUE(on.history.front().success);
    EXPECT_EQ(on.history.back().at, 1010);
    EXPECT_FALSE(on.history.back().success);

    // Turning history off deletes alice's rows only; bob's row stays.
    const AccountActivityResponse off = set_history(client, id, false);
    EXPECT_FALSE(off.login_history_enabled);
    EXPECT_TRUE(off.history.empty());
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM login_history WHERE user_id = " + std::to_string(alice)), 0);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM login_history WHERE user_id = " + std::to_string(bob)), 1);
    EXPECT_TRUE(set_history(client, id, true).history.empty()) << "turned off means gone";
}

// Devices are listed newest first with trust, current flag and expiry; revocation touches only the
// caller's own devices.
TEST_F(AccountActivity, DeviceFlagsExpiryAndRevocation) {
    const uint32_t alice = make_user("alice");
    const uint32_t bob = make_user("bob");
    TwoFactor& tf = *server.two_factor;
    uint64_t mine = 0, short_lived = 0, remembered = 0, bobs = 0;
    // Arguments: user, the trusted flag, address, creation time and where the new id is written.
    tf.issue_device(alice, true, "192.0.2.1", now - 3000, &mine);
    tf.issue_device(alice, false, "192.0.2.2", now - 2000, &short_lived);
    tf.issue_device(alice, true, "192.0.2.3", now - 1000, &remembered);
    tf.issue_device(bob, true, "192.0.2.4", now, &bobs);
    TestClient client;
    const uint32_t id = connect(client);
    log_in(id, alice, "alice");
    // Claiming mine for this session is what marks it current in the list.
    session(id).device_id = mine;

    server.handle_trusted_devices_request(session(id));
    const TrustedDevicesResponse list = next_record<TrustedDevicesResponse>(client, MessageType::TrustedDevicesResponse);
    struct Expected {
        uint64_t id;
        const char* address;
        bool trusted;
        bool current;
        int64_t created_at;
        int64_t expires_at;
    };
    // Expiry is creation time plus REMEMBERED_DEVICE_MS for a trusted device, SHORT_DEVICE_MS
    // otherwise.
    const Expected expected[] = {
        {remembered, "192.0.2.3", true, false, now - 1000, now - 1000 + TwoFactor::REMEMBERED_DEVICE_MS},
        {short_lived, "192.0.2.2", false, false, now - 2000, now - 2000 + TwoFactor::SHORT_DEVICE_MS},
        {mine, "192.0.2.1", true, true, now - 3000, now - 3000 + TwoFactor::REMEMBERED_DEVICE_MS},
    };
    ASSERT_EQ(list.devices.size(), std::size(expected)) << "most recently used first, none of bob's";
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const TrustedDevice& d = list.devices[i];
        EXPECT_EQ(d.id, expected[i].id);
        EXPECT_EQ(d.address, expected[i].address);
        EXPECT_EQ(d.trusted, expected[i].trusted);
        EXPECT_EQ(d.current, expected[i].current);
        EXPECT_EQ(d.created_at, expected[i].created_at);
        // No device has been used since it was issued, so last use equals creation.
        EXPECT_EQ(d.last_used_at, expected[i].created_at);
        EXPECT_EQ(d.expires_at, expected[i].expires_at);
    }

    // Another member's device and an unknown id leave everything as it was.
    EXPECT_EQ(revoke(client, id, bobs).devices.size(), 3u);
    EXPECT_EQ(revoke(client, id, 987654).devices.size(), 3u);
    // bob still has his device after the attempt on it.
    EXPECT_EQ(tf.devices(bob, now).size(), 1u);

    // The own device: gone, and the session no longer claims it.
    const TrustedDevicesResponse without_mine = revoke(client, id, mine);
    ASSERT_EQ(without_mine.devices.size(), 2u);
    // Revoking the device the session claimed clears its device_id.
    EXPECT_EQ(session(id).device_id, 0u);
    for (const TrustedDevice& d : without_mine.devices) EXPECT_FALSE(d.current);
    EXPECT_TRUE(session(id).authenticated) << "revoking ends no session";

    // Twelve hours on, the short-lived device drops out of the next list by itself.
    now += TwoFactor::SHORT_DEVICE_MS;
    server.handle_trusted_devices_request(session(id));
    const TrustedDevicesResponse later = next_record<TrustedDevicesResponse>(client, MessageType::TrustedDevicesResponse);
    // The short-lived one expired at now - 2000 + SHORT_DEVICE_MS, before the new now; only
    // remembered remains.
    ASSERT_EQ(later.devices.size(), 1u);
    EXPECT_EQ(later.devices[0].id, remembered);

    // Id 0 revokes all of alice's devices, while bob's remains.
    EXPECT_TRUE(revoke(client, id, 0).devices.empty());
    EXPECT_EQ(tf.devices(bob, now).size(), 1u);
}

// Revoking everything also clears the device a session claims.
TEST_F(AccountActivity, RevokingAllClearsTheSessionsDevice) {
    const uint32_t alice = make_user("alice");
    TestClient client;
    const uint32_t id = connect(client);
    log_in(id, alice, "alice");
    // The new device id is written straight into the session's device_id.
    server.two_factor->issue_device(alice, true, "192.0.2.1", now, &session(id).device_id);
    ASSERT_NE(session(id).device_id, 0u);
    EXPECT_TRUE(revoke(client, id, 0).devices.empty());
    EXPECT_EQ(session(id).device_id, 0u);
}

}  // namespace
}  // namespace orvane::server::test

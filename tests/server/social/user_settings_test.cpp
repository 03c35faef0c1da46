// User settings and channel notification modes over loopback sessions: alice
// has a second device; bob is there to show what stays hers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/protocol/auth_records.h"
#include "common/protocol/profile_records.h"
#include "server/auth/auth_manager.h"
#include "server/auth/two_factor.h"
#include "tests/server/social/social_live.h"

namespace orvane::server::test {
namespace {

// Alice gets a second session logged into her own account, so echoes to all of her devices can be
// checked, and bob stays a separate account. Channels 4 and 5 are created here; channel 999 is
// never created.
class UserSettingsTest : public SocialLiveTest {
public:
    void SetUp() override {
        SocialLiveTest::SetUp();
        // Alice's account id, used to read her settings straight from the account store.
        a = account("alice");
        second = connect();
        log_in(second.session->id, a, "alice");
        exec("INSERT INTO channels (id, name, created_at) VALUES (4, 'general', 0), (5, 'random', 0)");
    }

    // Sends one update through alice's first session and expects exactly one response. If none
    // arrives it returns an empty response, so the caller's checks fail instead of indexing an
    // empty vector.
    UserSettingResponse set(const std::string& key, const std::string& value) {
        call(&OrvaneServer::handle_user_setting_update, *alice.session, UserSettingUpdate{key, value});
        auto got = got_records<UserSettingResponse>(alice, MessageType::UserSettingResponse);
        EXPECT_EQ(got.size(), 1u) << key;
        return got.empty() ? UserSettingResponse{} : got[0];
    }
    // The bulk list is requested on alice's first session, and only the settings of its single
    // response are returned.
    std::vector<UserSettingEntry> listed() {
        server.handle_user_settings_request(*alice.session);
        auto got = got_records<UserSettingsBulkResponse>(alice, MessageType::UserSettingsBulkResponse);
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? std::vector<UserSettingEntry>{} : got[0].settings;
    }
    // Reads no frames itself; the caller decides which peers to look at afterwards.
    void mode(uint32_t channel, const std::string& m) {
        call(&OrvaneServer::handle_user_mute_set, *alice.session, UserMuteSet{channel, m});
    }
    template <class R>
    std::vector<R> got_records(Peer& p, MessageType type) {
        return orvane::test::decode_all<R>(frames(p), type);
    }
    // Sorted so that comparisons ignore the order in which the server lists settings.
    static std::vector<std::string> keys_of(const std::vector<UserSettingEntry>& list) {
        std::vector<std::string> keys;
        for (const auto& e : list) keys.push_back(e.key);
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    uint32_t a = 0;
    Peer second;
};

TEST_F(UserSettingsTest, WritesAreBoundedAndTwoFactorKeysReserved) {
    struct Row {
        std::string key, value;
        bool stored;
    };
    // Keys may be at most 64 characters and values at most 256. An empty key and any key starting
    // with lower-case "totp_", even the bare prefix, are refused. "totp" without the underscore
    // and upper-case "TOTP_x" are stored, so the prefix check is exact and case-sensitive.
    const std::vector<Row> table = {
        {std::string(64, 'k'), "v", true},
        {std::string(65, 'k'), "v", false},
        {"long", std::string(256, 'v'), true},
        {"longer", std::string(257, 'v'), false},
        {"", "v", false},
        {"totp_enabled", "0", false},
        {"totp_", "x", false},
        {"totp", "4 bytes", true},
        {"TOTP_x", "upper case", true},
    };
    for (const Row& row : table) {
        // The key is cut to 12 characters and only the value's length is shown, so the 64- and
        // 65-character keys don't flood the trace.
        SCOPED_TRACE(row.key.substr(0, 12) + " / " + std::to_string(row.value.size()));
        const UserSettingResponse r = set(row.key, row.value);
        EXPECT_EQ(r.success, row.stored);
        EXPECT_EQ(r.key, row.key);
        // A refused write still echoes the key, but its value comes back empty.
        EXPECT_EQ(r.value, row.stored ? row.value : "");
        // The "<absent>" fallback separates "no row was stored" from a stored value.
        EXPECT_EQ(server.auth->get_user_setting(a, row.key, "<absent>"), row.stored ? row.value : "<absent>");
    }
    EXPECT_TRUE(frames(second).empty()) << "only the asking session is answered";
}

TEST_F(UserSettingsTest, RewritingAKeyKeepsOneRow) {
    ASSERT_TRUE(set("theme", "dark").success);
    ASSERT_TRUE(set("theme", "light").success);
    // Bob's row has the same key but is written to his account, so alice's list must leave it out.
    server.auth->set_user_setting(account("bob"), "theme", "bob's");
    const auto list = listed();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].key, "theme");
    EXPECT_EQ(list[0].value, "light");
}

// The list shows the two public two-factor keys and hides every other one,
// including a key the account store might add later.
TEST_F(UserSettingsTest, ListAfterEnrolmentShowsOnlyThePublicTwoFactorKeys) {
    // Enrolment runs through the two-factor store. The pending secret is written first, then
    // enable_pending turns it on and must hand back the full set of recovery codes.
    ASSERT_TRUE(server.auth->set_user_setting(a, TwoFactor::PENDING_SECRET_KEY, "JBFHX9CSUMMI2IFV"));
    ASSERT_EQ(server.two_factor->enable_pending(a).size(), TwoFactor::RECOVERY_CODE_COUNT);
    ASSERT_TRUE(server.auth->set_user_setting(a, TwoFactor::LAST_STEP_KEY, "12345"));
    ASSERT_TRUE(server.auth->set_user_setting(a, "totp_backup_email", "a@example.org"));
    ASSERT_TRUE(set("TOTP_x", "mine").success);
    // Upper-case letters sort before lower-case ones, so "TOTP_x" comes first. The enrolled state
    // and recovery count come from enable_pending. The secret, the last step and the extra "totp_"
    // key are all hidden.
    EXPECT_EQ(keys_of(listed()), (std::vector<std::string>{"TOTP_x", "totp_enabled", "totp_recovery_left"}));
}

TEST_F(UserSettingsTest, ModesAreExactEchoedToEveryDeviceAndStoredAsOneRow) {
    struct Drop {
        uint32_t channel;
        const char* mode;
    };
    // Modes must match exactly: "All" differs in case, "mentions" is not a full mode, "" is empty
    // and "none " has a trailing space. Channel 0 is refused too. Each of these gets no reply on
    // either device.
    for (const Drop& d : std::vector<Drop>{{4, "All"}, {4, "mentions"}, {4, ""}, {4, "none "}, {0, "all"}}) {
        SCOPED_TRACE(std::string(d.mode) + " on " + std::to_string(d.channel));
        mode(d.channel, d.mode);
        EXPECT_TRUE(frames(alice).empty());
        EXPECT_TRUE(frames(second).empty());
    }
    EXPECT_EQ(rows("SELECT COUNT(*) FROM user_channel_mutes"), 0);

    // Echoed alike when nothing was there to delete, and for a channel that
    // does not exist, whose row the database refuses.
    for (uint32_t channel : {4u, 999u}) {
        // "none" and "all" are each echoed once to both of alice's sessions. This holds even when
        // "none" finds no row and when channel 999 has no channel row.
        for (const char* m : {"none", "all"}) {
            mode(channel, m);
            for (Peer* p : {&alice, &second}) {
                auto echo = got_records<UserMuteSet>(*p, MessageType::UserMuteSet);
                ASSERT_EQ(echo.size(), 1u) << m << " on " << channel;
                EXPECT_EQ(echo[0].channel_id, channel);
                EXPECT_EQ(echo[0].mode, m);
            }
        }
    }
    // The echo goes only to the account that set the mode.
    EXPECT_TRUE(frames(bob).empty());
    EXPECT_EQ(rows("SELECT COUNT(*) FROM user_channel_mutes WHERE channel_id = 999"), 0);

    mode(5, "mentions_only");
    // updated_at is back-dated to 1, so the next write can be seen to refresh it in place.
    exec("UPDATE user_channel_mutes SET updated_at = 1 WHERE channel_id = 5");
    mode(5, "all");
    // A second mode for the same channel replaces the row rather than adding one.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM user_channel_mutes WHERE channel_id = 5"), 1);
    EXPECT_EQ(orvane::test::text(*server.db, "SELECT mode FROM user_channel_mutes WHERE channel_id = 5"), "all");
    EXPECT_GT(rows("SELECT updated_at FROM user_channel_mutes WHERE channel_id = 5"), 1);

    // "none" deletes the channel's row instead of storing a mode.
    mode(4, "none");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM user_channel_mutes WHERE channel_id = 4"), 0);
}

// A new device learns every stored mode at login, and an empty list too.
TEST_F(UserSettingsTest, LoginSyncCarriesEveryMode) {
    mode(4, "all");
    mode(5, "mentions_only");
    exec("UPDATE users SET auth_version = 2");  // the accounts' hashes are current ones
    for (const char* name : {"alice", "bob"}) {
        SCOPED_TRACE(name);
        Peer device = connect();
        // A full login with a password, unlike log_in in SetUp. The password for each account is
        // "pw-" followed by its name.
        login(device.session->id, name, std::string("pw-") + name);
        // Frames are read up to the sync, so the login's earlier frames are skipped.
        auto sync = orvane::test::decode_all<UserMutesSync>(
            orvane::test::frames_until(*device.client, MessageType::UserMutesSync), MessageType::UserMutesSync);
        ASSERT_EQ(sync.size(), 1u);
        std::vector<std::pair<uint32_t, std::string>> pairs;
        for (const auto& m : sync[0].mutes) pairs.emplace_back(m.channel_id, m.mode);
        std::sort(pairs.begin(), pairs.end());
        // Bob stored no modes, yet he still gets exactly one sync, with an empty list.
        if (std::string(name) == "alice")
            EXPECT_EQ(pairs, (std::vector<std::pair<uint32_t, std::string>>{{4, "all"}, {5, "mentions_only"}}));
        else
            EXPECT_TRUE(pairs.empty());
    }
}

}  // namespace
}  // namespace orvane::server::test

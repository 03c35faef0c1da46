// Runtime settings through their handlers: refusals that change nothing, how
// each kind of key applies its text, and who is sent what after an update.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/protocol/member_admin_records.h"
#include "common/protocol/server_settings_records.h"
#include "server/auth/role_manager.h"
#include "server/voice/voice_router.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

// Three members in one live server: owner and second are administrators, owner alone is the server
// owner, and a non-empty password makes masking visible.
class SettingsHandlers : public LiveServer {
protected:
    void SetUp() override {
        LiveServer::SetUp();
        owner = member("owner");
        second = member("second");
        plain = member("plain");
        for (Peer* p : {&owner, &second})
            ASSERT_TRUE(server.roles->assign_role(p->session->user_id, ADMIN_ROLE_ID, 0));
        // Making owner the server owner decides who sees the real password and who may change it.
        server.owner_user_id = owner.session->user_id;
        // A non-empty password, so the owner's list shows "hunter2" and other administrators'
        // lists show the mask.
        server.config.server_password = "hunter2";
    }

    // Runs the update handler for p's session with a request built from key and value.
    void update(Peer& p, const std::string& key, const std::string& value) {
        call(&OrvaneServer::handle_server_setting_update, *p.session, ServerSettingUpdateRequest{key, value});
    }
    // The key is pasted into the SQL between quotes, so only plain key names fit here.
    std::string stored(const std::string& key) {
        return text(*server.db, "SELECT value FROM server_settings WHERE key = '" + key + "'");
    }
    // Returns the single number a query yields, used for row counts.
    int64_t rows(const std::string& sql) { return scalar(*server.db, sql); }
    // Same "<missing>" rule as elsewhere: an absent key cannot pass as an empty value.
    static std::string value_of(const ServerSettingsResponse& list, const std::string& key) {
        for (const ServerSettingEntry& e : list.settings)
            if (e.key == key) return e.value;
        return "<missing>";
    }

    Peer owner, second, plain;
};

// Every administrator's list holds all 22 keys in one fixed order, with only the password marked
// secret; the owner sees the real password, second the mask, and plain gets nothing.
TEST_F(SettingsHandlers, ListHasEveryKeyInOrderAndHidesThePasswordFromNonOwners) {
    // A negative max_users is listed as "-5", so the list shows running values without clamping
    // them.
    server.config.max_users = -5;
    server.config.lockdown = true;
    server.handle_server_settings_request(*owner.session);
    server.handle_server_settings_request(*second.session);
    server.handle_server_settings_request(*plain.session);  // not an administrator: nothing

    // The order of this vector is the order the list must use, key for key.
    const std::vector<std::string> keys = {
        "server_name", "server_password", "require_approval", "gif_auto_index", "max_users",
        "message_edit_window_sec", "max_avatar_size_kb", "max_voice_bitrate_kbps", "max_video_bitrate_kbps",
        "message_retention_days", "thread_expiry_hours", "max_threads_per_channel", "lockdown",
        "lockdown_slowmode_sec", "lockdown_new_member_hours", "min_account_age_min", "auto_role_id",
        "user_storage_quota_mb", "tcp_port", "udp_port", "db_path", "tls_enabled"};
    // One pass per administrator, paired with the password text it should see.
    for (auto [peer, password] : {std::pair{&owner, "hunter2"}, std::pair{&second, "********"}}) {
        const auto list = next_record<ServerSettingsResponse>(*peer->client, MessageType::ServerSettingsResponse);
        ASSERT_EQ(list.settings.size(), keys.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            const ServerSettingEntry& e = list.settings[i];
            EXPECT_EQ(e.key, keys[i]);
            EXPECT_EQ(e.secret, keys[i] == "server_password") << e.key;
            // Indices 18 to 21 are tcp_port, udp_port, db_path and tls_enabled: exactly the last
            // four keys are read-only.
            EXPECT_EQ(e.read_only, i >= 18) << e.key;
        }
        EXPECT_EQ(value_of(list, "server_password"), password);
        EXPECT_EQ(value_of(list, "max_users"), "-5");
        EXPECT_EQ(value_of(list, "lockdown"), "true");
        EXPECT_EQ(value_of(list, "tls_enabled"), "false");
        EXPECT_EQ(value_of(list, "db_path"), server.config.db_path);
    }
    // plain, not an administrator, received nothing at all before the pong.
    EXPECT_TRUE(frames_before_pong(*plain.client).empty());
}

// Each refused update answers only its sender, with success false, the key echoed and an empty
// value; nothing else changes: no frames to others, no config change, no new rows and no audit
// entry.
TEST_F(SettingsHandlers, RefusalsChangeNothingAndTellNobodyElse) {
    // A real role, so auto_role_id starts at a valid non-admin id that both refused auto_role_id
    // cases must leave in place.
    const uint32_t helpers = server.roles->create_role("helpers", 0, "", 5);
    ASSERT_NE(helpers, 0u);
    server.config.auto_role_id = helpers;
    // The same id is stored as a row too, so the closing checks cover both the running config and
    // the store.
    ASSERT_TRUE(server.db->execute(
        ("INSERT INTO server_settings (key, value) VALUES ('auto_role_id', '" + std::to_string(helpers) + "')").c_str()));
    // Row count taken before the refusals, compared at the end to show none were added.
    const int64_t settings_rows = rows("SELECT COUNT(*) FROM server_settings");
    drain_all();

    struct Case {
        Peer* who;
        std::string key, value, message;
    };
    // Cases in order: a non-administrator, two read-only keys, a non-owner changing the password,
    // a key differing only in case (names match case-sensitively), the Admin role as auto role,
    // and an id with no role.
    const std::vector<Case> cases = {
        {&plain, "server_name", "Mine", "Administrator permission required"},
        {&owner, "tls_enabled", "true", "This setting cannot be changed at runtime"},
        {&owner, "db_path", "/tmp/x.db", "This setting cannot be changed at runtime"},
        {&second, "server_password", "open", "Only the server owner can change the password"},
        {&owner, "Lockdown", "true", "Unknown setting: Lockdown"},
        {&owner, "auto_role_id", std::to_string(ADMIN_ROLE_ID), "The Admin role cannot be given automatically."},
        {&owner, "auto_role_id", "999", "Role not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " " + c.value);
        update(*c.who, c.key, c.value);
        // Frames before the pong are everything the update sent this session.
        const std::vector<Frame> got = frames_before_pong(*c.who->client);
        ASSERT_EQ(types_of(got), std::vector<uint16_t>{static_cast<uint16_t>(MessageType::ServerSettingUpdateResponse)});
        const auto r = decode<ServerSettingUpdateResponse>(got[0]);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.key, c.key);
        // A refusal echoes the key but leaves the value empty.
        EXPECT_EQ(r.value, "");
        EXPECT_EQ(r.message, c.message);
        // No session other than the sender receives anything for a refusal.
        for (Peer* p : {&owner, &second, &plain}) {
            if (p == c.who) continue;
            EXPECT_TRUE(frames_before_pong(*p->client).empty());
        }
    }
    EXPECT_EQ(server.config.auto_role_id, helpers);
    EXPECT_EQ(stored("auto_role_id"), std::to_string(helpers));
    // The name stays at the text the fixture's config starts with.
    EXPECT_EQ(server.config.server_name, "Mivra Server");
    EXPECT_EQ(server.config.server_password, "hunter2");
    EXPECT_FALSE(server.config.lockdown);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM server_settings"), settings_rows);
    // Refusals write no audit row.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_log"), 0);
}

// For each key kind the owner's text is applied to the running config, stored, replied, printed
// and audited; the cases show how each kind turns text into a value.
TEST_F(SettingsHandlers, EachKindOfKeyAppliesStoresAndAuditsItsText) {
    // sent is the text the owner sends, stored the text replied and stored, running a check on the
    // live config, audited the text in the log and audit details.
    struct Case {
        std::string key, sent, stored;
        std::function<bool(const ServerConfig&)> running;
        std::string audited;  // the details; the stored text unless a secret
    };
    // Worked cases: lockdown normalizes "1" to "true" and "yes" to "false"; numbers clamp (-10 to
    // 0, 20000000 to 10000000, 99999 to 720), "abc" becomes 0; "12abc" is stored as typed but runs
    // as 12; require_approval stores "TRUE" verbatim yet runs false; the name keeps its spaces;
    // the password is audited masked.
    const std::vector<Case> cases = {
        {"lockdown", "1", "true", [](const ServerConfig& c) { return c.lockdown; }, "true"},
        {"lockdown", "yes", "false", [](const ServerConfig& c) { return !c.lockdown; }, "false"},
        {"min_account_age_min", "-10", "0", [](const ServerConfig& c) { return c.min_account_age_min == 0; }, "0"},
        {"user_storage_quota_mb", "20000000", "10000000",
         [](const ServerConfig& c) { return c.user_storage_quota_mb == 10000000; }, "10000000"},
        {"lockdown_new_member_hours", "99999", "720",
         [](const ServerConfig& c) { return c.lockdown_new_member_hours == 720; }, "720"},
        {"lockdown_slowmode_sec", "abc", "0", [](const ServerConfig& c) { return c.lockdown_slowmode_sec == 0; }, "0"},
        {"max_users", "12abc", "12abc", [](const ServerConfig& c) { return c.max_users == 12; }, "12abc"},
        {"require_approval", "TRUE", "TRUE", [](const ServerConfig& c) { return !c.require_approval; }, "TRUE"},
        {"server_name", " Den ", " Den ", [](const ServerConfig& c) { return c.server_name == " Den "; }, " Den "},
        {"server_password", "s3cret", "s3cret", [](const ServerConfig& c) { return c.server_password == "s3cret"; },
         "********"},
        {"max_video_bitrate_kbps", "2500", "2500", [](const ServerConfig& c) { return c.max_video_bitrate == 2500; },
         "2500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " " + c.sent);
        // Capturing only around this one update keeps the search from matching another case's log
        // line.
        testing::internal::CaptureStdout();
        update(owner, c.key, c.sent);
        // The printed line quotes the audited text, so the password change prints the mask rather
        // than the secret.
        EXPECT_EQ(testing::internal::GetCapturedStdout().find("[Settings] owner changed '" + c.key + "' to '" +
                                                              c.audited + "'\n") != std::string::npos,
                  true);
        const auto r = next_record<ServerSettingUpdateResponse>(*owner.client, MessageType::ServerSettingUpdateResponse);
        EXPECT_TRUE(r.success);
        EXPECT_EQ(r.key, c.key);
        EXPECT_EQ(r.value, c.stored);
        EXPECT_EQ(r.message, "");
        EXPECT_TRUE(c.running(server.config));
        EXPECT_EQ(stored(c.key), c.stored);
        // Joins the newest audit row's columns with '|': the target is a setting with id 0, named
        // by the key.
        EXPECT_EQ(text(*server.db, "SELECT actor_name || '|' || action || '|' || target_type || '|' || target_id || "
                                   "'|' || target_name || '|' || details FROM audit_log ORDER BY id DESC LIMIT 1"),
                  "owner|server_setting_update|setting|0|" + c.key + "|" + c.audited);
        // Clears the lists the other administrators got, so the next case starts with empty
        // streams.
        drain_all();
    }
    // The video bitrate case also reached the voice router, which now holds 2500.
    ASSERT_NE(server.voice, nullptr);
    EXPECT_EQ(server.voice->max_video_kbps(), 2500u);
}

// After an update every administrator gets a fresh list first and the requester's reply last; gate
// keys also send the gate state to all, and turning lockdown on adds a notice.
TEST_F(SettingsHandlers, AdministratorsGetAFreshListBeforeTheReplyAndGateKeysTheirState) {
    drain_all();
    const uint16_t list = static_cast<uint16_t>(MessageType::ServerSettingsResponse);
    const uint16_t reply = static_cast<uint16_t>(MessageType::ServerSettingUpdateResponse);
    const uint16_t state = static_cast<uint16_t>(MessageType::MemberGateState);
    const uint16_t notice = static_cast<uint16_t>(MessageType::ServerNotice);
    struct Step {
        const char* name;
        std::string key, value;
        std::vector<uint16_t> requester, admin, member;
    };
    // Steps build on each other: the third sends no notice only because the second already turned
    // lockdown on.
    const std::vector<Step> steps = {
        {"a plain key: lists only", "max_users", "7", {list, reply}, {list}, {}},
        {"lockdown on: states then the notice", "lockdown", "true", {list, state, notice, reply},
         {list, state, notice}, {state, notice}},
        {"lockdown on again: only the state", "lockdown", "true", {list, state, reply}, {list, state}, {state}},
        {"a slow-mode key: only the state", "lockdown_slowmode_sec", "60", {list, state, reply}, {list, state},
         {state}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        update(second, s.key, s.value);
        // second is the requester here, so the reply appears only in its sequence.
        EXPECT_EQ(types_of(frames_before_pong(*second.client)), s.requester);
        const std::vector<Frame> admin_got = frames_before_pong(*owner.client);
        EXPECT_EQ(types_of(admin_got), s.admin);
        // When the owner gets anything, the first frame is the list, already holding the new
        // value.
        if (!admin_got.empty()) {
            const auto fresh = decode<ServerSettingsResponse>(admin_got[0]);
            EXPECT_EQ(value_of(fresh, s.key), s.value);
            EXPECT_EQ(value_of(fresh, "server_password"), "hunter2");  // the owner's own view
        }
        // The plain member gets gate records but never the settings list.
        EXPECT_EQ(types_of(frames_before_pong(*plain.client)), s.member);
    }
}

}  // namespace
}  // namespace orvane::server::test

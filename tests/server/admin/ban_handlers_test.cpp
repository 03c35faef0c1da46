// Bans and IP bans through their handlers: refusals that change nothing, the
// protected owner and administrators, the IP half of a user ban and when it is
// skipped, who an IP ban throws out, the two lists and the expiry sweep.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/protocol/moderation_records.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {


// Calls the ban handlers directly on a live server, with peers connected from chosen loopback
// addresses so that the address rules can be exercised.
class BanHandlers : public LiveServer {
protected:
    void SetUp() override {
        LiveServer::SetUp();
        owner = member("owner");  // user 1, from 127.0.0.1
        ASSERT_TRUE(server.is_owner(owner.session->user_id));
        admin = logged_in("admin", "127.0.0.2");
        for (Peer* p : {&owner, &admin})
            ASSERT_TRUE(server.roles->assign_role(p->session->user_id, ADMIN_ROLE_ID, 0));
        mod = moderator("mod", BAN_USERS);  // from 127.0.0.1, as the owner
        plain = member("plain");
        drain_all();
    }

    // Connects from the given source address, makes the account and logs it in. If the connection
    // got no session, the peer is returned without logging in.
    Peer logged_in(const std::string& name, const std::string& source) {
        Peer p = connect(source);
        if (p.session) log_in(p.session->id, account(name), name);
        return p;
    }
    uint32_t id(const Peer& p) const { return p.session->user_id; }
    // By session id: a thrown-out session is freed at the next pass.
    bool gone(uint32_t session_id) { return server.connections->get_session(session_id) == nullptr; }
    int64_t rows(const std::string& table) { return scalar(*server.db, "SELECT COUNT(*) FROM " + table); }
    // Joins every audit row in id order into one string, with fields split by '|' and rows by ';'.
    // Whole logs can then be compared at once, including their order.
    std::string audit() {
        return text(*server.db, "SELECT group_concat(action || '|' || target_type || '|' || target_id || '|' || "
                                "target_name || '|' || details, ';') FROM (SELECT * FROM audit_log ORDER BY id)");
    }
    template <class Response>
    Response answer(Peer& caller, MessageType type) {
        return next_record<Response>(*caller.client, type);
    }
    // Duration 0 is passed, which is stored as expires_at 0, as the user-ban test reads back.
    UserBanResponse ban(Peer& caller, uint32_t user, const std::string& reason = "", bool ip = false) {
        call(&OrvaneServer::handle_user_ban, *caller.session, UserBanRequest{user, reason, 0, ip});
        return answer<UserBanResponse>(caller, MessageType::UserBanResponse);
    }
    UserUnbanResponse unban(Peer& caller, uint32_t user) {
        call(&OrvaneServer::handle_user_unban, *caller.session, UserUnbanRequest{user});
        return answer<UserUnbanResponse>(caller, MessageType::UserUnbanResponse);
    }
    IpBanResponse ip_ban(Peer& caller, const std::string& ip, const std::string& reason = "") {
        call(&OrvaneServer::handle_ip_ban, *caller.session, IpBanRequest{ip, reason, 0});
        return answer<IpBanResponse>(caller, MessageType::IpBanResponse);
    }

    Peer owner, admin, mod, plain;
};

TEST_F(BanHandlers, RefusalsAreTypedAndChangeNothing) {
    // Seeds a ban of plain made by admin. The case refusing a moderator's unban needs it, and it
    // is the one user_bans row expected afterwards.
    exec("INSERT INTO user_bans (user_id, banned_by, reason, banned_at) VALUES (" + std::to_string(id(plain)) +
         ", " + std::to_string(id(admin)) + ", 'by an admin', 1)");
    struct Case {
        const char* name;
        std::function<std::pair<bool, std::string>()> run;
        const char* refusal;
    };
    // Reduces any response with success and message to a pair, so the three response types share
    // one table.
    auto of = [](const auto& r) { return std::pair<bool, std::string>{r.success, r.message}; };
    // The unknown id asks for the IP half too. That request is refused as a database error,
    // without a "[DB]" line on stderr.
    const std::vector<Case> cases = {
        {"ban without the right", [&] { return of(ban(plain, id(mod))); }, "You need the Ban Users permission"},
        {"oneself", [&] { return of(ban(mod, id(mod))); }, "You cannot ban yourself"},
        {"the owner", [&] { return of(ban(mod, id(owner))); }, "Cannot ban the server owner"},
        {"the owner by an admin", [&] { return of(ban(admin, id(owner))); }, "Cannot ban the server owner"},
        {"an administrator", [&] { return of(ban(mod, id(admin))); }, "Cannot ban an administrator"},
        {"an unknown id", [&] { return of(ban(mod, 4242, "x", true)); }, "Database error"},
        {"unban without the right", [&] { return of(unban(plain, id(plain))); }, "You need the Ban Users permission"},
        {"an administrator's ban", [&] { return of(unban(mod, id(plain))); },
         "Only an administrator can unban this user"},
        {"IP ban by a moderator", [&] { return of(ip_ban(mod, "10.0.0.1")); }, "Administrator permission required"},
        {"no address", [&] { return of(ip_ban(admin, "")); }, "IP address is required"},
        {"own address", [&] { return of(ip_ban(admin, "127.0.0.2")); }, "You can't ban the IP you are connected from"},
        {"the owner's address", [&] { return of(ip_ban(admin, "127.0.0.1")); },
         "You can't ban the IP the server owner is connected from"},
        {"IP unban by a moderator",
         [&] {
             // IP unban has no helper, so it is called and answered inline.
             call(&OrvaneServer::handle_ip_unban, *mod.session, IpUnbanRequest{"10.0.0.1"});
             return of(answer<IpUnbanResponse>(mod, MessageType::IpUnbanResponse));
         },
         "Administrator permission required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Captures stderr per case, so that a "[DB]" line can be tied to the case that caused it.
        testing::internal::CaptureStderr();
        const auto [success, message] = c.run();
        // An expected refusal is no database failure.
        EXPECT_EQ(testing::internal::GetCapturedStderr().find("[DB]"), std::string::npos);
        EXPECT_FALSE(success);
        EXPECT_EQ(message, c.refusal);
    }
    // After every refusal, only the seeded ban remains. No address ban or audit row was written
    // and every session is still connected.
    EXPECT_EQ(rows("user_bans"), 1);
    EXPECT_EQ(rows("ip_bans"), 0);
    EXPECT_EQ(rows("audit_log"), 0);
    for (Peer* p : {&owner, &admin, &mod, &plain}) EXPECT_FALSE(gone(p->session->id));

    // Undecodable requests get nothing; list requests without the right are
    // stopped by their routes' masks.
    const std::vector<uint8_t> cut = {1};
    for (auto handler : {&OrvaneServer::handle_user_ban, &OrvaneServer::handle_user_unban,
                         &OrvaneServer::handle_ip_ban, &OrvaneServer::handle_ip_unban}) {
        BinaryReader r(cut);
        (server.*handler)(*admin.session, r);
    }
    // Nothing reached admin's client before the heartbeat's pong.
    EXPECT_TRUE(frames_before_pong(*admin.client).empty());
}

TEST_F(BanHandlers, AUserBanThrowsOutAndBansTheLastAddressFirst) {
    // A separate address, so the IP half is not skipped for being the caller's or the owner's.
    Peer target = logged_in("target", "127.0.0.5");
    const std::string target_id = std::to_string(id(target));  // the session goes with the ban
    const uint32_t target_session = target.session->id;
    // The IP half bans the stored last_ip, so it is set to the address the target uses.
    exec("UPDATE users SET last_ip = '127.0.0.5' WHERE id = " + target_id);
    drain_all();
    testing::internal::CaptureStdout();
    // Capturing stdout around the ban catches its console line.
    EXPECT_TRUE(ban(admin, id(target), "", true).success);
    const std::string out = testing::internal::GetCapturedStdout();

    // An empty reason reads "No reason given" to the target, while the console line keeps the
    // empty reason after the colon.
    EXPECT_EQ(first_notice(last_words(*target.client)), "You have been banned: No reason given");
    EXPECT_TRUE(gone(target_session));
    // admin is the banner and the duration of 0 is stored as expires_at 0.
    EXPECT_EQ(text(*server.db, "SELECT banned_by || '|' || expires_at FROM user_bans"),
              std::to_string(id(admin)) + "|0");
    EXPECT_EQ(text(*server.db, "SELECT ip FROM ip_bans"), "127.0.0.5");
    // The IP entry is written before the user entry.
    EXPECT_EQ(audit(), "ip_ban|ip|0|127.0.0.5|via user ban;user_ban|user|" + target_id + "||");
    EXPECT_NE(out.find("[Admin] User " + std::to_string(id(admin)) + " banned user " + target_id + ": \n"),
              std::string::npos)
        << out;
}

// A duration past what the clock counts ends at its last millisecond, not
// wrapped into the past (which would lift the ban at the next sweep).
TEST_F(BanHandlers, AnEndlessDurationSaturates) {
    const uint32_t target = id(plain);  // the session goes with the first ban
    // Both durations are too large for the millisecond clock. Each must store the largest signed
    // 64-bit value.
    for (const uint64_t seconds : {uint64_t{217020518514230019}, UINT64_MAX}) {
        SCOPED_TRACE(seconds);
        // Each pass starts without a ban, so the second pass bans the already-removed user by id
        // alone.
        exec("DELETE FROM user_bans");
        call(&OrvaneServer::handle_user_ban, *admin.session, UserBanRequest{target, "", seconds, false});
        const UserBanResponse r = answer<UserBanResponse>(admin, MessageType::UserBanResponse);
        EXPECT_TRUE(r.success) << r.message;
        EXPECT_EQ(text(*server.db, "SELECT expires_at FROM user_bans"), "9223372036854775807");
    }
}

TEST_F(BanHandlers, TheIpHalfIsSkippedForTheCallersAndTheOwnersAddress) {
    // Accounts with no session, whose only link to an address is last_ip.
    const uint32_t same_as_mod = account("near-mod");
    const uint32_t same_as_owner = account("near-owner");
    exec("UPDATE users SET last_ip = '127.0.0.1' WHERE id IN (" + std::to_string(same_as_mod) + ", " +
         std::to_string(same_as_owner) + ")");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ban(mod, same_as_mod, "a", true).success);     // the mod is on 127.0.0.1
    EXPECT_TRUE(ban(admin, same_as_owner, "b", true).success);  // the owner is on 127.0.0.1
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Admin] Skipping IP ban for 127.0.0.1: same IP as the banning admin\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("[Admin] Skipping IP ban for 127.0.0.1: the server owner is connected from it\n"),
              std::string::npos)
        << out;
    // Both user bans are stored even though neither IP half was written.
    EXPECT_EQ(rows("user_bans"), 2);
    EXPECT_EQ(rows("ip_bans"), 0);
}

TEST_F(BanHandlers, AnIpBanThrowsOutEveryMemberOnTheAddressOnly) {
    Peer first = logged_in("first", "127.0.0.7");
    Peer second = logged_in("second", "127.0.0.7");
    Peer elsewhere = logged_in("elsewhere", "127.0.0.8");
    drain_all();
    // A connection that is not logged in is not closed by the IP ban.
    Peer visitor = connect("127.0.0.7");  // not logged in: its login will be refused
    // Session ids are saved first because the ban frees these sessions.
    const uint32_t first_session = first.session->id, second_session = second.session->id;
    EXPECT_TRUE(ip_ban(admin, "127.0.0.7").success);
    for (Peer* p : {&first, &second})
        EXPECT_EQ(first_notice(last_words(*p->client)), "Your IP has been banned: No reason given");
    EXPECT_TRUE(gone(first_session));
    EXPECT_TRUE(gone(second_session));
    EXPECT_FALSE(gone(visitor.session->id));
    EXPECT_FALSE(gone(elsewhere.session->id));
    EXPECT_EQ(first_notice(frames_before_pong(*elsewhere.client)), "");

    call(&OrvaneServer::handle_ip_unban, *admin.session, IpUnbanRequest{"127.0.0.7"});
    EXPECT_TRUE(answer<IpUnbanResponse>(admin, MessageType::IpUnbanResponse).success);
    EXPECT_EQ(rows("ip_bans"), 0);
    // With no reason given, both audit rows end with empty details.
    EXPECT_EQ(audit(), "ip_ban|ip|0|127.0.0.7|;ip_unban|ip|0|127.0.0.7|");
}

TEST_F(BanHandlers, ListsUnbansAndTheSweep) {
    const int64_t now = now_ms();
    const std::string m = std::to_string(id(mod)), a = std::to_string(id(admin));
    const uint32_t by_mod = account("by-mod"), ended = account("ended");
    // by_mod's ban is permanent and made by mod. ended's ban, made by admin, ran out a second ago.
    exec("INSERT INTO user_bans (user_id, banned_by, reason, banned_at, expires_at) VALUES (" +
         std::to_string(by_mod) + ", " + m + ", 'r1', 10, 0), (" + std::to_string(ended) + ", " + a + ", 'r2', 20, " +
         std::to_string(now - 1000) + ")");
    exec("INSERT INTO ip_bans (ip, banned_by, reason, banned_at, expires_at) VALUES ('10.0.0.1', " + a +
         ", 'old', 10, 0), ('10.0.0.2', 4242, 'new', 30, 0), ('10.0.0.3', " + a + ", 'ran out', 20, " +
         std::to_string(now - 1000) + ")");

    // The user list shows a ban that ran out until the sweep takes it.
    server.handle_ban_list(*admin.session);
    const auto users = answer<BanListResponse>(admin, MessageType::BanListResponse);
    ASSERT_EQ(users.bans.size(), 2u);
    for (const BanListEntry& b : users.bans)
        EXPECT_EQ(b.banned_by, b.user_id == by_mod ? "mod" : "admin") << b.username;

    // The address list drops and deletes it at once; a gone banner is "Unknown".
    server.handle_ip_ban_list(*admin.session);
    const auto ips = answer<IpBanListResponse>(admin, MessageType::IpBanListResponse);
    ASSERT_EQ(ips.bans.size(), 2u);
    EXPECT_EQ(ips.bans[0].ip, "10.0.0.2");
    EXPECT_EQ(ips.bans[0].banned_by, "Unknown");
    EXPECT_EQ(ips.bans[1].ip, "10.0.0.1");
    EXPECT_EQ(rows("ip_bans"), 2);

    // A moderator lifts another moderator's ban; lifting a ban that is not there succeeds.
    Peer other = moderator("other", BAN_USERS);
    EXPECT_TRUE(unban(other, by_mod).success);
    EXPECT_TRUE(unban(other, by_mod).success);
    // The row left is ended's expired ban.
    EXPECT_EQ(rows("user_bans"), 1);

    testing::internal::CaptureStdout();
    // The sweep removes the expired user ban and logs it. Both remaining address bans are
    // permanent, so none is removed.
    server.sweep_expired_bans();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Server] Auto-unban: user #" + std::to_string(ended) + " (ban expired)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(rows("user_bans"), 0);
    EXPECT_EQ(rows("ip_bans"), 2);  // both for good
}

}  // namespace
}  // namespace orvane::server::test

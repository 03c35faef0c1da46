// The administrators' member list over the route, as a moderator's client
// asks it: who may ask, the name search with its escaped wildcards, the state
// filters, the flags and ban fields, and the paging with its total.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/member_admin_records.h"
#include "server/admin/member_list_store.h"
#include "server/auth/permissions.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

// asker may list members through MUTE_USERS. The 120 rows go straight into the table with
// created_at 1000 + x and last_seen_at 1700000000 + x, and drain_all clears frames left over from
// setup.
class MemberList : public LiveServer {
protected:
    void SetUp() override {
        LiveServer::SetUp();
        asker = moderator("asker", MUTE_USERS);
        // 120 members named member000 to member119.
        exec("WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 119) "
             "INSERT INTO users (username, password_hash, created_at, last_seen_at) "
             "SELECT printf('member%03d', x), 'h', 1000 + x, 1700000000 + x FROM n");
        drain_all();
    }

    // The answer to the request sent over the route; nothing when none came.
    std::optional<AdminMemberListResponse> ask(Peer& caller, const std::string& filter, uint8_t mode = 0,
                                               uint32_t offset = 0, uint32_t limit = 100) {
        EXPECT_TRUE(send_record(*caller.client, MessageType::AdminMemberListRequest,
                                AdminMemberListRequest{filter, mode, offset, limit}));
        const auto pages = decode_all<AdminMemberListResponse>(frames_before_pong(*caller.client),
                                                               MessageType::AdminMemberListResponse);
        EXPECT_LE(pages.size(), 1u);
        if (pages.empty()) return std::nullopt;
        return pages.front();
    }
    // An absent page reads as no names, so refused and empty answers compare alike.
    std::vector<std::string> names(const std::optional<AdminMemberListResponse>& page) {
        std::vector<std::string> out;
        if (page)
            for (const AdminMemberInfo& m : page->members) out.push_back(m.username);
        return out;
    }

    Peer asker;
};

// The filter "member" matches all 120 rows, sorted by name. Offset 100 with limit 50 gives the
// last 20. Limit 0 still returns one row, and 500 is cut to 100. An offset past the end returns no
// rows but the full total and the offset echoed back.
TEST_F(MemberList, PagingCountsEveryMatch) {
    struct Case {
        uint32_t offset, limit;
        size_t count;
        const char* first;
    };
    for (const Case& c : {Case{100, 50, 20, "member100"}, Case{0, 0, 1, "member000"}, Case{0, 500, 100, "member000"},
                          Case{200, 10, 0, nullptr}}) {
        SCOPED_TRACE(testing::Message() << c.offset << "/" << c.limit);
        const auto page = ask(asker, "member", 0, c.offset, c.limit);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->total, 120u);
        EXPECT_EQ(page->offset, c.offset);
        ASSERT_EQ(page->members.size(), c.count);
        if (c.first) {
            EXPECT_EQ(page->members.front().username, c.first);
        }
    }
    // Seconds as stored.
    EXPECT_EQ(ask(asker, "member119", 0)->members.at(0).last_seen_at, 1700000119);
}

TEST_F(MemberList, WildcardsInTheFilterAreLiteral) {
    // These accounts test whether _ and % in a filter act as SQL wildcards.
    for (const char* name : {"a_b", "axb", "A_B2", "50%", "50x"}) account(name);
    // "a_b" finds "a_b" and "A_B2" but not "axb", so matching ignores case, looks anywhere in the
    // name and treats the underscore literally.
    EXPECT_EQ(names(ask(asker, "a_b")), (std::vector<std::string>{"a_b", "A_B2"}));
    EXPECT_EQ(names(ask(asker, "%")), (std::vector<std::string>{"50%"}));
    // The pattern is wrapped in % and each backslash, % and _ gets a backslash in front.
    EXPECT_EQ(admin::member_name_pattern("a\\b%_"), "%a\\\\b\\%\\_%");
    // Only the first 64 bytes are searched for.
    std::string long_filter = "a_b";
    // Cut to 64 bytes this becomes "a_b" plus 61 z's, which no name contains.
    long_filter.append(70, 'z');
    EXPECT_EQ(names(ask(asker, long_filter)), std::vector<std::string>{});
    std::string cut = "%";
    cut.append(64, 'z').push_back('%');
    EXPECT_EQ(admin::member_name_pattern(std::string(70, 'z')), cut);
}

// st-on is logged in. st-hidden is logged in too, but its presence is set to 3 and it is listed as
// offline. Three bans follow: one expired a second ago, one runs an hour more, and one has
// expires_at 0.
TEST_F(MemberList, ModesFlagsAndBans) {
    const int64_t now = now_ms();
    Peer on = member("st-on");
    Peer hidden = member("st-hidden");
    exec("UPDATE users SET presence = 3 WHERE username = 'st-hidden'");
    account("st-off");
    account("st-pending", /*pending=*/true);
    const uint32_t disabled = account("st-disabled");
    exec("UPDATE users SET disabled = 1 WHERE id = " + std::to_string(disabled));
    const std::string by = std::to_string(asker.session->user_id);
    exec("INSERT INTO user_bans (user_id, banned_by, reason, banned_at, expires_at) SELECT id, " + by +
         ", 'r-' || username, 1, CASE username WHEN 'st-expired' THEN " + std::to_string(now - 1000) +
         " WHEN 'st-timed' THEN " + std::to_string(now + 3600000) + " ELSE 0 END FROM users WHERE id IN (" +
         std::to_string(account("st-expired")) + ", " + std::to_string(account("st-timed")) + ", " +
         std::to_string(account("st-forever")) + ")");
    drain_all();

    struct Case {
        uint8_t mode;
        std::vector<std::string> names;
    };
    const std::vector<std::string> all = {"st-disabled", "st-expired", "st-forever", "st-hidden", "st-off",
                                          "st-on",       "st-pending", "st-timed"};
    std::vector<std::string> offline = all;
    std::erase(offline, "st-on");
    // Modes 0 and 7 list everyone, 1 online, 2 offline, 3 banned, 4 pending and 5 disabled. The
    // expired ban is not listed as banned. Each total equals the number of names.
    for (const Case& c : {Case{0, all}, Case{7, all}, Case{1, {"st-on"}}, Case{2, offline},
                          Case{3, {"st-forever", "st-timed"}}, Case{4, {"st-pending"}}, Case{5, {"st-disabled"}}}) {
        SCOPED_TRACE(int{c.mode});
        const auto page = ask(asker, "st-", c.mode);
        EXPECT_EQ(names(page), c.names);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->total, c.names.size());
    }
    const auto page = ask(asker, "st-");
    ASSERT_TRUE(page);
    // Each flag is set for its own account only. Ban fields stay empty unless a ban is active, and
    // expires_at is 0 for the ban without end.
    for (const AdminMemberInfo& m : page->members) {
        SCOPED_TRACE(m.username);
        EXPECT_EQ(m.online, m.username == "st-on");
        EXPECT_EQ(m.disabled, m.username == "st-disabled");
        EXPECT_EQ(m.pending, m.username == "st-pending");
        const bool banned = m.username == "st-forever" || m.username == "st-timed";
        EXPECT_EQ(m.banned, banned);
        EXPECT_EQ(m.ban_reason, banned ? "r-" + m.username : "");
        EXPECT_EQ(m.ban_expires_at, m.username == "st-timed" ? now + 3600000 : 0);
    }
}

// Kick, ban, mute, role management, user status management or administrator each open the list;
// MODERATE_MESSAGES alone does not, and neither does no right at all.
TEST_F(MemberList, AnyOfSixRightsOpensIt) {
    struct Case {
        const char* name;
        uint64_t bits;
        bool answered;
    };
    for (const Case& c : {Case{"administrator", ADMINISTRATOR, true}, Case{"kick", KICK_USERS, true},
                          Case{"ban", BAN_USERS, true}, Case{"mute", MUTE_USERS, true},
                          Case{"roles", MANAGE_ROLES, true}, Case{"status", MANAGE_USER_STATUS, true},
                          Case{"messages", MODERATE_MESSAGES, false}}) {
        SCOPED_TRACE(c.name);
        Peer p = moderator(c.name, c.bits);
        EXPECT_EQ(ask(p, "member").has_value(), c.answered);
    }
    Peer plain = member("plain");
    EXPECT_FALSE(ask(plain, "").has_value());
}

}  // namespace
}  // namespace orvane::server::test

/*
 * Checks the ban sweeps and the running-ban check against one fixed time. Each case adds a fresh
 * account with a user ban and an address ban that share one end time; the case name serves as the
 * address text. The running check is asked first, per user, because the sweeps delete rows. Both
 * sweeps must then report exactly the swept cases, in case order, and leave the rest, and a second
 * user sweep must find nothing.
 */
#include "server/admin/ban_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/db/database.h"
#include "tests/support/test_database.h"

namespace orvane::server::test {
namespace {

// A fixed clock: the cases' end times sit one below it, at it and one above it, so both edges of
// the comparison are tried.
constexpr int64_t NOW = 1'000'000;

// One ban per case, on a user and on an address alike: only an end time that
// is set and not after now is swept, and only a ban for good or one ending
// after now is running.
struct Case {
    const char* name;
    // Pasted into the INSERT unquoted, so "NULL" stores a missing end time rather than text, and
    // "0" is the for-good value.
    const char* expires_at;  // SQL literal
    bool swept;
    bool running;
};

const std::vector<Case> CASES = {
    {"for good", "0", false, true},
    {"ended", "999999", true, false},
    {"ends now", "1000000", true, false},
    {"ends later", "1000001", false, true},
    {"no end time", "NULL", false, false},
};

TEST(BanStore, SweepAndRunningBanFollowTheEndTime) {
    TestDatabase tdb;
    ASSERT_TRUE(tdb.ready());
    Database& db = tdb.db();
    std::vector<uint32_t> ids;
    for (const Case& c : CASES) {
        const uint32_t id = tdb.add_user(c.name);
        ids.push_back(id);
        const std::string user_ban = "INSERT INTO user_bans (user_id, banned_by, banned_at, expires_at) VALUES (" +
                                     std::to_string(id) + ", " + std::to_string(id) + ", 1, " + c.expires_at + ")";
        const std::string ip_ban = "INSERT INTO ip_bans (ip, banned_by, banned_at, expires_at) VALUES ('" +
                                   std::string(c.name) + "', 1, 1, " + c.expires_at + ")";
        ASSERT_TRUE(db.execute(user_ban.c_str()));
        ASSERT_TRUE(db.execute(ip_ban.c_str()));
    }
    for (size_t i = 0; i < CASES.size(); ++i)
        EXPECT_EQ(admin::has_running_user_ban(db, ids[i], NOW), CASES[i].running) << CASES[i].name;

    std::vector<uint32_t> swept_users;
    std::vector<std::string> swept_addresses;
    for (size_t i = 0; i < CASES.size(); ++i) {
        if (!CASES[i].swept) continue;
        swept_users.push_back(ids[i]);
        swept_addresses.emplace_back(CASES[i].name);
    }
    const auto users = admin::remove_expired_user_bans(db, NOW);
    const auto addresses = admin::remove_expired_ip_bans(db, NOW);
    EXPECT_TRUE(users.complete && addresses.complete);
    EXPECT_EQ(users.removed, swept_users);
    EXPECT_EQ(addresses.removed, swept_addresses);
    // Two of the five cases are swept, so three rows stay in each table.
    const int64_t kept = static_cast<int64_t>(CASES.size() - swept_users.size());
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM user_bans"), kept);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM ip_bans"), kept);
    EXPECT_TRUE(admin::remove_expired_user_bans(db, NOW).removed.empty());
}

}  // namespace
}  // namespace orvane::server::test

// The account store against a real file: each write as the row reads back
// through the store's own readers and a raw query, and the lookups by name.
#include <gtest/gtest.h>

#include <functional>

#include "server/auth/account_store.h"
#include "tests/support/test_database.h"

namespace orvane::server::test {
namespace {

// Fixture over a fresh test database that holds one account, "alice", inserted with hash "hash-a"
// at time 1000. Its id is kept in alice for the cases to write to, and SetUp aborts the test
// unless the insert reports Write::Ran.
class AccountStore : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(tdb.ready());
        const accounts::Created c = accounts::insert_account(db(), "alice", "hash-a", 1'000);
        ASSERT_EQ(c.outcome, accounts::Write::Ran);
        alice = c.user_id;
    }
    Database& db() { return tdb.db(); }
    // Reads one column of alice's row as text through a raw query rather than the store's readers,
    // so each write is checked against what the file actually holds. The name is spliced into the
    // SQL, so only fixed column names are passed.
    std::string column(const std::string& name) {
        return text(db(), "SELECT " + name + " FROM users WHERE id = " + std::to_string(alice));
    }

    TestDatabase tdb;
    uint32_t alice = 0;
};

// Every case writes to the same row, in order, so each expectation includes what earlier cases
// left. For example, "visit start keeping presence" still sees presence 2 and "away" from the
// first case and 6000 from the failures, while its own write drops the failure count to 0.
TEST_F(AccountStore, EachWriteReadsBack) {
    struct Case {
        const char* name;
        std::function<void(Database&, uint32_t)> write;
        // column -> expected text after the write; columns not named keep
        // what the previous rows left.
        std::vector<std::pair<const char*, const char*>> expected;
    };
    const std::vector<Case> cases = {
        {"presence", [](Database& d, uint32_t id) { accounts::set_presence(d, id, 2, "away"); },
         {{"presence", "2"}, {"status_text", "away"}}},
        {"failed logins",
         [](Database& d, uint32_t id) {
             // Two failures give a count of 2, and the later time, 6000, is kept as the last
             // failure.
             accounts::count_failed_login(d, id, 5'000);
             accounts::count_failed_login(d, id, 6'000);
         },
         {{"failed_logins_since", "2"}, {"last_failed_login_at", "6000"}}},
        {"visit start keeping presence",
         [](Database& d, uint32_t id) { accounts::start_visit(d, id, "192.0.2.1", 77, false); },
         {{"failed_logins_since", "0"}, {"last_ip", "192.0.2.1"}, {"last_seen_at", "77"}, {"presence", "2"},
          {"status_text", "away"}, {"last_failed_login_at", "6000"}}},
        {"visit start clearing presence",
         [](Database& d, uint32_t id) { accounts::start_visit(d, id, "192.0.2.2", 88, true); },
         {{"last_ip", "192.0.2.2"}, {"last_seen_at", "88"}, {"presence", "0"}, {"status_text", ""}}},
        {"visit end", [](Database& d, uint32_t id) { accounts::end_visit(d, id, 99); },
         {{"last_seen_at", "99"}, {"last_ip", "192.0.2.2"}}},
        {"history on", [](Database& d, uint32_t id) { accounts::set_login_history_enabled(d, id, true); },
         {{"login_history_enabled", "1"}}},
        {"pending", [](Database& d, uint32_t id) { ASSERT_TRUE(accounts::mark_pending(d, id)); },
         {{"pending_approval", "1"}}},
        {"approved", [](Database& d, uint32_t id) { ASSERT_TRUE(accounts::clear_pending(d, id)); },
         {{"pending_approval", "0"}}},
        {"password", [](Database& d, uint32_t id) { ASSERT_TRUE(accounts::store_password_hash(d, id, "hash-b")); },
         {{"password_hash", "hash-b"}, {"auth_version", "2"}, {"created_at", "1000"}}},
    };
    // An ASSERT inside a write lambda returns only from that lambda, so the loop still checks the
    // remaining cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.write(db(), alice);
        for (const auto& [name, value] : c.expected) EXPECT_EQ(column(name), value) << name;
    }

    // After all cases the previous visit combines end_visit's 99 with the address from the second
    // visit start, the 1000 creation time from SetUp and history turned on.
    const std::optional<accounts::Visit> visit = accounts::previous_visit(db(), alice);
    ASSERT_TRUE(visit);
    EXPECT_EQ(visit->last_ip, "192.0.2.2");
    EXPECT_EQ(visit->last_seen_at, 99);
    EXPECT_EQ(visit->failed_logins_since, 0u);
    EXPECT_EQ(visit->last_failed_login_at, 6'000);
    EXPECT_EQ(visit->created_at, 1'000);
    EXPECT_TRUE(visit->login_history_enabled);
    EXPECT_TRUE(accounts::login_history_enabled(db(), alice));
    EXPECT_EQ(accounts::password_hash_of(db(), alice).row, "hash-b");

    // Rows of older files hold NULL where the visit reads 0 or empty.
    ASSERT_TRUE(db().execute("UPDATE users SET last_ip = NULL, last_seen_at = NULL, disabled = NULL"));
    // NULL last_ip and last_seen_at read back as "" and 0, and a NULL disabled reads as not
    // disabled.
    EXPECT_EQ(accounts::previous_visit(db(), alice)->last_ip, "");
    EXPECT_EQ(accounts::previous_visit(db(), alice)->last_seen_at, 0);
    EXPECT_FALSE(accounts::standing(db(), alice)->disabled);
    // Id 4242 has no row: the reader gives nothing, and clear_pending and store_password_hash
    // report false.
    EXPECT_FALSE(accounts::previous_visit(db(), 4242));
    EXPECT_FALSE(accounts::clear_pending(db(), 4242));
    EXPECT_FALSE(accounts::store_password_hash(db(), 4242, "x"));
}

TEST_F(AccountStore, NamesIdsAndRows) {
    // "Alice" differs from "alice" only in case and is accepted, while a second exact "alice"
    // makes the insert fail.
    const uint32_t upper = accounts::insert_account(db(), "Alice", "hash", 2'000).user_id;
    EXPECT_EQ(accounts::insert_account(db(), "alice", "hash", 3'000).outcome, accounts::Write::Failed);

    EXPECT_EQ(accounts::id_by_name(db(), "alice"), alice);
    EXPECT_EQ(accounts::id_by_name(db(), "Alice"), upper);
    // id_by_name matches byte for byte and answers 0 when nothing matches. The nocase lookup sees
    // both rows and resolves to alice's.
    EXPECT_EQ(accounts::id_by_name(db(), "ALICE"), 0u);
    EXPECT_EQ(accounts::id_by_name_nocase(db(), "ALICE"), alice);  // the oldest
    // An absent name gives no row and no failure, which tells it apart from a query that failed.
    EXPECT_FALSE(accounts::find_by_name(db(), "bob").row);
    EXPECT_FALSE(accounts::find_by_name(db(), "bob").failed);
    EXPECT_EQ(accounts::username_of(db(), upper), "Alice");
    EXPECT_EQ(accounts::username_of(db(), 4242), "");

    // A freshly inserted account reports auth_version 2.
    const auto creds = accounts::credentials_by_name(db(), "Alice");
    ASSERT_TRUE(creds.row);
    EXPECT_EQ(creds.row->user_id, upper);
    EXPECT_EQ(creds.row->password_hash, "hash");
    EXPECT_EQ(creds.row->auth_version, 2);

    ASSERT_TRUE(accounts::mark_pending(db(), upper));
    // Only the account marked pending is listed, with its creation time of 2000.
    const std::vector<PendingUserInfo> pending = accounts::pending_accounts(db());
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].id, upper);
    EXPECT_EQ(pending[0].created_at, 2'000u);

    // A row another table names without a cascade stays.
    ASSERT_TRUE(db().execute(("INSERT INTO messages (channel_id, user_id, content, timestamp) VALUES (1, " +
                              std::to_string(alice) + ", 'hi', 1)").c_str()));
    // alice's message row blocks her delete, so she still has standing afterwards. "Alice" has no
    // such rows and is removed.
    EXPECT_FALSE(accounts::delete_account(db(), alice));
    EXPECT_TRUE(accounts::delete_account(db(), upper));
    EXPECT_FALSE(accounts::standing(db(), upper));
    EXPECT_TRUE(accounts::standing(db(), alice));
}

}  // namespace
}  // namespace orvane::server::test

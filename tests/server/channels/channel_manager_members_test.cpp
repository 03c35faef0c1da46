/*
 * Checks ChannelManager's membership rows against a test database: adding members with or without
 * a wrapped key, removing them, the ordered list of key holders, and two nearby lookups. The
 * fixture seeds channel 10 as private and encrypted, plus five users. member() writes rows
 * straight into channel_members so a test sets added_at and added_by exactly. ChannelManager gets
 * a fixed clock, so the added_at it writes is known.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/auth/account_store.h"
#include "server/channels/channel_manager.h"
#include "tests/support/test_database.h"

namespace orvane::server::test {
namespace {

constexpr int64_t NOW = 1'700'000'000'000;

class ChannelMembersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tdb.ready());
        // Inserted directly, without going through ChannelManager, as the fixed channel 10 that
        // member() writes into.
        exec("INSERT INTO channels (id, name, created_at, is_private, is_encrypted) VALUES (10, 'vault', 0, 1, 1)");
        for (const char* name : {"zoe", "adam", "maya", "kim", "gone"})
            exec(std::string("INSERT INTO users (username, password_hash, created_at) VALUES ('") + name +
                 "', 'x', 0)");
    }
    void exec(const std::string& sql) { ASSERT_TRUE(tdb.db().execute(sql.c_str())) << sql; }
    uint32_t id_of(const std::string& name) {
        return static_cast<uint32_t>(scalar(tdb.db(), "SELECT id FROM users WHERE username = '" + name + "'"));
    }
    std::string uid(uint32_t id) { return std::to_string(id); }
    // key is raw SQL text, either a blob literal such as x'01' or NULL.
    void member(const std::string& name, const char* key, int64_t added_at, uint32_t added_by) {
        exec("INSERT INTO channel_members (channel_id, user_id, encrypted_key, added_at, added_by) VALUES (10, " +
             std::to_string(id_of(name)) + ", " + key + ", " + std::to_string(added_at) + ", " +
             std::to_string(added_by) + ")");
    }

    TestDatabase tdb;
    ChannelManager channels{tdb.db(), [] { return NOW; }};
};

TEST_F(ChannelMembersTest, ChannelMembershipRows) {
    constexpr uint32_t general = 1;
    const uint32_t alice = tdb.add_user("alice");
    const uint32_t bob = tdb.add_user("bob");
    EXPECT_FALSE(channels.is_channel_member(general, alice));
    // The row is written with a three-byte key added by bob.
    ASSERT_TRUE(channels.add_channel_member_with_key(general, alice, {1, 2, 3}, bob));
    // Adding an existing member succeeds and leaves the row and its key alone.
    ASSERT_TRUE(channels.add_channel_member(general, alice));  // keeps the row and its key
    EXPECT_TRUE(channels.is_channel_member(general, alice));
    EXPECT_EQ(scalar(tdb.db(), "SELECT length(encrypted_key) FROM channel_members WHERE user_id = " + uid(alice)), 3);
    EXPECT_EQ(scalar(tdb.db(), "SELECT added_at FROM channel_members WHERE user_id = " + uid(alice)), NOW);

    // An empty key replaces the whole row and stores NULL.
    ASSERT_TRUE(channels.add_channel_member_with_key(general, alice, {}, bob));  // replaced whole
    EXPECT_EQ(scalar(tdb.db(), "SELECT encrypted_key IS NULL FROM channel_members WHERE user_id = " + uid(alice)), 1);
    // Unknown channel and unknown user are both refused.
    EXPECT_FALSE(channels.add_channel_member(4242, alice));
    EXPECT_FALSE(channels.add_channel_member(general, 9999));

    ASSERT_TRUE(channels.remove_channel_member(general, alice));
    EXPECT_FALSE(channels.is_channel_member(general, alice));
}

TEST_F(ChannelMembersTest, KeyHoldersByTimeThenNameWithoutKeylessRows) {
    const uint32_t gone = id_of("gone");
    member("zoe", "x'01'", 100, id_of("maya"));
    member("adam", "x'02'", 100, gone);
    // An adder id of 0 matches no user and yields an empty added_by_name.
    member("maya", "x'03'", 50, 0);
    member("kim", "NULL", 10, id_of("maya"));  // a member without a key is no holder
    // Deleting adam's adder leaves his row but empties his added_by_name.
    exec("DELETE FROM users WHERE id = " + std::to_string(gone));  // adam's adder

    auto holders = channels.key_holders(10);
    ASSERT_TRUE(holders);
    struct Expected {
        std::string name;
        std::string added_by_name;
        int64_t added_at;
    };
    // Ordered by added_at, ties broken by name: maya at 50, then adam before zoe at 100. kim has
    // no key and is absent.
    const std::vector<Expected> expected = {{"maya", "", 50}, {"adam", "", 100}, {"zoe", "maya", 100}};
    ASSERT_EQ(holders->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*holders)[i].username, expected[i].name) << i;
        EXPECT_EQ((*holders)[i].user_id, id_of(expected[i].name)) << i;
        EXPECT_EQ((*holders)[i].added_by_name, expected[i].added_by_name) << i;
        EXPECT_EQ((*holders)[i].added_at, expected[i].added_at) << i;
    }
    // An unknown channel gives an engaged, empty result, not a missing one.
    EXPECT_TRUE(channels.key_holders(11)->empty());
}

// The channel requests' other rows: the entry sound, and a member's stored name.
TEST_F(ChannelMembersTest, EntrySoundAndStoredNames) {
    EXPECT_TRUE(channels.set_entry_sound_id(10, 42));
    EXPECT_EQ(scalar(tdb.db(), "SELECT entry_sound_id FROM channels WHERE id = 10"), 42);
    EXPECT_EQ(accounts::username_of(tdb.db(), id_of("zoe")), "zoe");
    // An unknown user id gives an empty name.
    EXPECT_EQ(accounts::username_of(tdb.db(), 9999), "");
}

}  // namespace
}  // namespace orvane::server::test

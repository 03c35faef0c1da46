/*
 * Checks two store helpers against a test database that the fixture seeds with one channel and
 * five users. ChannelManager::set_entry_sound_id writes a value into the channel's row, and
 * channels::stored_username reads a username back by user id, returning an empty string for an id
 * with no row.
 */
#include "server/channels/channel_request_store.h"

#include <gtest/gtest.h>

#include <string>

#include "server/channels/channel_manager.h"
#include "tests/support/test_database.h"

namespace orvane::server::test {
namespace {

class ChannelRequestStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tdb.ready());
        // Channel 10 is seeded private and encrypted. The users get ids assigned by the database,
        // so tests look them up through id_of rather than assuming numbers.
        exec("INSERT INTO channels (id, name, created_at, is_private, is_encrypted) VALUES (10, 'vault', 0, 1, 1)");
        for (const char* name : {"zoe", "adam", "maya", "kim", "gone"})
            exec(std::string("INSERT INTO users (username, password_hash, created_at) VALUES ('") + name +
                 "', 'x', 0)");
    }
    void exec(const std::string& sql) { ASSERT_TRUE(tdb.db().execute(sql.c_str())) << sql; }
    uint32_t id_of(const std::string& name) {
        return static_cast<uint32_t>(scalar(tdb.db(), "SELECT id FROM users WHERE username = '" + name + "'"));
    }

    TestDatabase tdb;
};

TEST_F(ChannelRequestStoreTest, EntrySoundAndStoredNames) {
    ChannelManager manager(tdb.db());
    EXPECT_TRUE(manager.set_entry_sound_id(10, 42));
    EXPECT_EQ(scalar(tdb.db(), "SELECT entry_sound_id FROM channels WHERE id = 10"), 42);
    EXPECT_EQ(channels::stored_username(tdb.db(), id_of("zoe")), "zoe");
    // 9999 lies far above the five seeded ids, so no user row matches it.
    EXPECT_EQ(channels::stored_username(tdb.db(), 9999), "");
}

}  // namespace
}  // namespace orvane::server::test

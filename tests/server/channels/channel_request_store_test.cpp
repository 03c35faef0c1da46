#include "server/channels/channel_request_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/channels/channel_manager.h"
#include "tests/support/test_database.h"

namespace orvane::server::test {
namespace {

class ChannelRequestStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tdb.ready());
        exec("INSERT INTO channels (id, name, created_at, is_private, is_encrypted) VALUES (10, 'vault', 0, 1, 1)");
        for (const char* name : {"zoe", "adam", "maya", "kim", "gone"})
            exec(std::string("INSERT INTO users (username, password_hash, created_at) VALUES ('") + name +
                 "', 'x', 0)");
    }
    void exec(const std::string& sql) { ASSERT_TRUE(tdb.db().execute(sql.c_str())) << sql; }
    uint32_t id_of(const std::string& name) {
        return static_cast<uint32_t>(scalar(tdb.db(), "SELECT id FROM users WHERE username = '" + name + "'"));
    }
    void member(const std::string& name, const char* key, int64_t added_at, uint32_t added_by) {
        exec("INSERT INTO channel_members (channel_id, user_id, encrypted_key, added_at, added_by) VALUES (10, " +
             std::to_string(id_of(name)) + ", " + key + ", " + std::to_string(added_at) + ", " +
             std::to_string(added_by) + ")");
    }

    TestDatabase tdb;
};

TEST_F(ChannelRequestStoreTest, KeyHoldersByTimeThenNameWithoutKeylessRows) {
    const uint32_t gone = id_of("gone");
    member("zoe", "x'01'", 100, id_of("maya"));
    member("adam", "x'02'", 100, gone);
    member("maya", "x'03'", 50, 0);
    member("kim", "NULL", 10, id_of("maya"));  // a member without a key is no holder
    exec("DELETE FROM users WHERE id = " + std::to_string(gone));  // adam's adder

    auto holders = channels::key_holders(tdb.db(), 10);
    ASSERT_TRUE(holders);
    struct Expected {
        std::string name;
        std::string added_by_name;
        int64_t added_at;
    };
    const std::vector<Expected> expected = {{"maya", "", 50}, {"adam", "", 100}, {"zoe", "maya", 100}};
    ASSERT_EQ(holders->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*holders)[i].username, expected[i].name) << i;
        EXPECT_EQ((*holders)[i].user_id, id_of(expected[i].name)) << i;
        EXPECT_EQ((*holders)[i].added_by_name, expected[i].added_by_name) << i;
        EXPECT_EQ((*holders)[i].added_at, expected[i].added_at) << i;
    }
    EXPECT_TRUE(channels::key_holders(tdb.db(), 11)->empty());
}

TEST_F(ChannelRequestStoreTest, EntrySoundAndStoredNames) {
    ChannelManager manager(tdb.db());
    EXPECT_TRUE(manager.set_entry_sound_id(10, 42));
    EXPECT_EQ(scalar(tdb.db(), "SELECT entry_sound_id FROM channels WHERE id = 10"), 42);
    EXPECT_EQ(channels::stored_username(tdb.db(), id_of("zoe")), "zoe");
    EXPECT_EQ(channels::stored_username(tdb.db(), 9999), "");
}

}  // namespace
}  // namespace orvane::server::test

/*
 * Tests ChannelManager's cache against its channels table: the name rule on create, how created
 * and updated channels appear in both, how unknown ids are refused or tolerated, deletion with
 * members and messages, presence counts, and wrapped keys. SetUp loads the cache from a test
 * database, so two seed channels with ids 1 and 2 exist from the start. Triggers and a renamed
 * table make writes fail, showing that the cache stays as it was when a statement fails. Channel
 * creation uses creator 7 throughout.
 */
#include "server/channels/channel_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "tests/support/test_database.h"

namespace orvane::server::test {
namespace {

// Error texts are compared exactly, so any change in wording breaks these tests.
const std::string TOO_LONG_OR_EMPTY = "Channel name must be 1-32 characters";
const std::string BAD_BYTE = "Channel name can only contain letters, numbers, spaces, - and _";

class ChannelManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tdb.ready());
        // The cache starts empty until loaded, and the tests expect the seeds to be present.
        ASSERT_TRUE(channels.load_from_db());
    }

    uint32_t create(const std::string& name, bool encrypted = false) {
        ChannelManager::CreateResult r = channels.create_channel(name, ChannelType::Text, 7, encrypted);
        // EXPECT, not ASSERT, because gtest's fatal assertions cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(r.success) << r.error;
        return r.channel.id;
    }
    // The column is pasted into the SQL, so an expression such as COUNT(*) also works.
    int64_t row(const std::string& column, uint32_t id) {
        return scalar(db(), "SELECT " + column + " FROM channels WHERE id = " + std::to_string(id));
    }
    ChannelDescriptor listed(uint32_t id) {
        for (const ChannelDescriptor& d : channels.get_all_channels())
            if (d.id == id) return d;
        // Records a failure and returns a default descriptor, so the caller's checks still run.
        ADD_FAILURE() << "channel " << id << " not listed";
        return {};
    }
    Database& db() { return tdb.db(); }

    TestDatabase tdb;
    ChannelManager channels{tdb.db()};
};

TEST_F(ChannelManagerTest, NameRule) {
    struct Case {
        std::string name;
        std::string error;
    };
    // 33 characters is one over the limit and 32 is accepted. Each byte of the two-byte é is
    // checked, and the NUL case is built with a length because a plain literal would end at the
    // NUL.
    const std::vector<Case> cases = {
        {std::string(33, 'a'), TOO_LONG_OR_EMPTY},
        {"", TOO_LONG_OR_EMPTY},
        {"dots.are.out", BAD_BYTE},
        {"caf\xC3\xA9", BAD_BYTE},
        {"tab\there", BAD_BYTE},
        {std::string("nul\0byte", 8), BAD_BYTE},
        {std::string(32, 'z'), ""},
        {"Team chat-2_b", ""},
        {"Team chat-2_b", ""},  // names need not be unique
    };
    for (const Case& c : cases) {
        const int64_t before = scalar(db(), "SELECT COUNT(*) FROM channels");
        ChannelManager::CreateResult r = channels.create_channel(c.name, ChannelType::Text, 7, false);
        EXPECT_EQ(r.success, c.error.empty()) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        // The row count grows by one only for accepted names.
        EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM channels"), before + (c.error.empty() ? 1 : 0)) << c.name;
        // A refused name's result carries no id that the cache knows.
        EXPECT_EQ(channels.channel_exists(r.channel.id), r.success) << c.name;
    }
}

TEST_F(ChannelManagerTest, CreatedChannelMatchesTableAndCache) {
    ChannelManager::CreateResult r = channels.create_channel("secret", ChannelType::Forum, 7, true);
    ASSERT_TRUE(r.success) << r.error;
    const uint32_t id = r.channel.id;
    EXPECT_GT(id, VOICE_GENERAL_CHANNEL_ID);
    // Encrypted implies private, although false was never passed for privacy.
    EXPECT_TRUE(r.channel.is_private);
    EXPECT_TRUE(r.channel.is_encrypted);
    EXPECT_EQ(r.channel.created_by, 7u);
    EXPECT_EQ(row("is_private", id), 1);
    EXPECT_EQ(row("is_encrypted", id), 1);
    // The Forum type is stored as 5.
    EXPECT_EQ(row("type", id), 5);
    EXPECT_EQ(row("created_by", id), 7);
    EXPECT_GT(row("created_at", id), 0);
    bool found = false;
    EXPECT_TRUE(channels.is_private(id, found));
    EXPECT_TRUE(found);
    EXPECT_TRUE(channels.is_encrypted(id));
    EXPECT_EQ(channels.get_channel_type(id), ChannelType::Forum);
    EXPECT_EQ(channels.get_creator_id(id), 7u);
    EXPECT_EQ(channels.get_encrypted_channel_ids(), std::vector<uint32_t>{id});

    const uint32_t open = create("open");
    EXPECT_FALSE(channels.is_private(open, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(row("is_private", open), 0);

    // What a later start reads back is what the cache held.
    ChannelManager reloaded{db()};
    ASSERT_TRUE(reloaded.load_from_db());
    EXPECT_TRUE(reloaded.is_encrypted(id));
    EXPECT_EQ(reloaded.get_channel_type(id), ChannelType::Forum);
    // The seed channels have creator 0.
    EXPECT_EQ(reloaded.get_creator_id(GENERAL_CHANNEL_ID), 0u);  // the seeds have no creator
}

TEST_F(ChannelManagerTest, UnknownChannelsReadAsNothing) {
    bool found = true;
    EXPECT_FALSE(channels.channel_exists(999));
    EXPECT_FALSE(channels.is_private(999, found));
    // found is reset to false for an unknown id.
    EXPECT_FALSE(found);
    EXPECT_FALSE(channels.is_encrypted(999));
    // An unknown id reads as a Text channel.
    EXPECT_EQ(channels.get_channel_type(999), ChannelType::Text);
    EXPECT_EQ(channels.get_creator_id(999), 0u);
    EXPECT_EQ(channels.get_slow_mode_sec(999), 0u);
    EXPECT_TRUE(channels.get_channel_users(999).empty());
    channels.user_join(999, 5);
    // Joining an unknown channel does not create it.
    EXPECT_FALSE(channels.channel_exists(999));
}

TEST_F(ChannelManagerTest, DeleteRefusesTheSeedsAndAcceptsMissingRows) {
    EXPECT_FALSE(channels.delete_channel(VOICE_GENERAL_CHANNEL_ID));
    EXPECT_FALSE(channels.delete_channel(GENERAL_CHANNEL_ID));
    // Id 0 is refused like the two seeds.
    EXPECT_FALSE(channels.delete_channel(0));
    EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM channels WHERE id IN (1, 2)"), 2);
    EXPECT_TRUE(channels.channel_exists(VOICE_GENERAL_CHANNEL_ID));
    // A missing row counts as deleted.
    EXPECT_TRUE(channels.delete_channel(999));

    const uint32_t id = create("doomed");
    const uint32_t user = tdb.add_user("poster");
    ASSERT_TRUE(channels.store_encrypted_key(id, user, {1, 2, 3}));
    db().execute(("INSERT INTO messages (channel_id, user_id, content, timestamp) VALUES (" + std::to_string(id) +
                  ", " + std::to_string(user) + ", 'hi', 1)")
                     .c_str());
    ASSERT_TRUE(index_written_rows(db()));
    EXPECT_TRUE(channels.delete_channel(id));
    EXPECT_FALSE(channels.channel_exists(id));
    EXPECT_EQ(row("COUNT(*)", id), 0);
    // Deleting the channel also removed its message and its member row.
    EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM messages"), 0);
    EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM channel_members"), 0);
}

TEST_F(ChannelManagerTest, UpdatesStoreThenCache) {
    const uint32_t id = create("plain");
    // An empty name and -1 leave name and privacy unchanged.
    EXPECT_TRUE(channels.update_channel(id, "", -1));
    EXPECT_EQ(text(db(), "SELECT name FROM channels WHERE id = " + std::to_string(id)), "plain");
    EXPECT_EQ(row("is_private", id), 0);
    EXPECT_EQ(listed(id).name, "plain");

    EXPECT_TRUE(channels.update_channel(id, "renamed", 5));
    EXPECT_EQ(row("is_private", id), 1);
    bool found = false;
    EXPECT_TRUE(channels.is_private(id, found));
    EXPECT_EQ(listed(id).name, "renamed");

    // 0 makes it public again, while the empty name keeps "renamed".
    EXPECT_TRUE(channels.update_channel(id, "", 0));
    EXPECT_EQ(row("is_private", id), 0);
    EXPECT_FALSE(channels.is_private(id, found));
    EXPECT_EQ(listed(id).name, "renamed");

    EXPECT_TRUE(channels.update_topic(id, "what we talk about"));
    EXPECT_TRUE(channels.set_slow_mode_sec(id, 30));
    EXPECT_EQ(listed(id).topic, "what we talk about");
    EXPECT_EQ(channels.get_slow_mode_sec(id), 30u);
    EXPECT_EQ(row("slow_mode_sec", id), 30);

    // A missing row is not an error, and makes no cache entry.
    EXPECT_TRUE(channels.update_channel(999, "ghost", 1));
    EXPECT_TRUE(channels.update_topic(999, "t"));
    EXPECT_FALSE(channels.channel_exists(999));
}

TEST_F(ChannelManagerTest, FailedStatementsLeaveTheCacheAsItWas) {
    const uint32_t id = create("steady");
    ASSERT_TRUE(channels.update_topic(id, "before"));
    // Every insert, update and delete on channels now aborts.
    ASSERT_TRUE(db().execute(
        "CREATE TRIGGER refuse_update BEFORE UPDATE ON channels BEGIN SELECT RAISE(ABORT, 'refused'); END;"
        "CREATE TRIGGER refuse_insert BEFORE INSERT ON channels BEGIN SELECT RAISE(ABORT, 'refused'); END;"
        "CREATE TRIGGER refuse_delete BEFORE DELETE ON channels BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    const std::vector<ChannelDescriptor> before = channels.get_all_channels();

    EXPECT_FALSE(channels.update_channel(id, "changed", 1));
    EXPECT_FALSE(channels.update_topic(id, "after"));
    EXPECT_FALSE(channels.set_slow_mode_sec(id, 60));
    EXPECT_FALSE(channels.delete_channel(id));
    ChannelManager::CreateResult r = channels.create_channel("new", ChannelType::Text, 7, false);
    EXPECT_FALSE(r.success);
    // A statement that prepares but fails to run gives this text.
    EXPECT_EQ(r.error, "Failed to create channel");

    const std::vector<ChannelDescriptor> after = channels.get_all_channels();
    // No channel was added or removed, and the fields below keep their pre-trigger values.
    ASSERT_EQ(after.size(), before.size());
    const ChannelDescriptor& d = listed(id);
    EXPECT_EQ(d.name, "steady");
    EXPECT_FALSE(d.is_private);
    EXPECT_EQ(d.topic, "before");
    EXPECT_EQ(d.slow_mode_sec, 0u);
}

TEST_F(ChannelManagerTest, InsertThatCannotBePreparedIsADatabaseError) {
    // With the table renamed the insert cannot be prepared, which gives a different error from a
    // failed run.
    ASSERT_TRUE(db().execute("ALTER TABLE channels RENAME TO channels_elsewhere"));
    ChannelManager::CreateResult r = channels.create_channel("any", ChannelType::Text, 7, false);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, "Database error");
    // Only the two seeds remain cached.
    EXPECT_EQ(channels.get_all_channels().size(), 2u);
}

TEST_F(ChannelManagerTest, PresenceCountsUsersOnce) {
    const uint32_t id = create("lounge");
    channels.user_join(GENERAL_CHANNEL_ID, 5);
    // A repeated join counts once.
    channels.user_join(GENERAL_CHANNEL_ID, 5);
    channels.user_join(GENERAL_CHANNEL_ID, 6);
    channels.user_join(id, 5);
    EXPECT_EQ(listed(GENERAL_CHANNEL_ID).user_count, 2u);
    EXPECT_EQ(listed(id).user_count, 1u);
    EXPECT_EQ(channels.get_channel_users(GENERAL_CHANNEL_ID), (std::unordered_set<uint32_t>{5, 6}));

    // Removes user 5 from every channel it had joined.
    channels.user_leave_all(5);
    EXPECT_EQ(listed(GENERAL_CHANNEL_ID).user_count, 1u);
    EXPECT_EQ(listed(id).user_count, 0u);
    channels.user_leave(GENERAL_CHANNEL_ID, 6);
    EXPECT_EQ(listed(GENERAL_CHANNEL_ID).user_count, 0u);

    // Presence lives in memory only.
    channels.user_join(id, 9);
    // Reloading from the table resets counts to zero.
    ASSERT_TRUE(channels.load_from_db());
    EXPECT_EQ(listed(id).user_count, 0u);
}

TEST_F(ChannelManagerTest, ListIsSortedById) {
    ASSERT_TRUE(db().execute(
        "INSERT INTO channels (id, name, type, created_at) VALUES (11, 'eleven', 0, 0), (10, 'ten', 0, 0)"));
    ASSERT_TRUE(channels.load_from_db());
    std::vector<uint32_t> ids;
    for (const ChannelDescriptor& d : channels.get_all_channels()) ids.push_back(d.id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 10, 11}));
}

TEST_F(ChannelManagerTest, WrappedKeys) {
    const uint32_t id = create("vault", true);
    const uint32_t alice = tdb.add_user("alice");
    const uint32_t bob = tdb.add_user("bob");
    ASSERT_TRUE(channels.store_encrypted_key(id, alice, {9, 8, 7}));
    // An empty key is stored as NULL and read back empty.
    ASSERT_TRUE(channels.store_encrypted_key(id, bob, {}));
    EXPECT_EQ(channels.get_encrypted_key(id, alice), (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_EQ(scalar(db(), "SELECT encrypted_key IS NULL FROM channel_members WHERE user_id = " + std::to_string(bob)),
              1);
    EXPECT_TRUE(channels.get_encrypted_key(id, bob).empty());
    EXPECT_TRUE(channels.get_encrypted_key(id, 12345).empty());
    std::vector<uint32_t> members = channels.get_channel_member_ids(id);
    // Sorted first, since the test does not rely on the order that is returned.
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<uint32_t>{alice, bob}));
    // The foreign key refuses a user who does not exist.
    EXPECT_FALSE(channels.store_encrypted_key(id, 12345, {1}));
}

}  // namespace
}  // namespace orvane::server::test

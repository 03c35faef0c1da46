/*
 * Exercises MessageStore directly on a test database with one user, ann: storing with reply and
 * forward fields, soft deletion, reaction revival, newest-id and count queries, signatures and
 * attachments. Each test posts through the post helper (GENERAL, ann, time 1000 by default). It
 * then checks the stored columns with raw SQL through q and text, so the assertions cover rows and
 * not only return values.
 */
#include "server/channels/message_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_database.h"

namespace orvane::server::test {
namespace {

class MessageStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stops each test if the test database did not come up.
        ASSERT_TRUE(tdb.ready());
        ASSERT_TRUE(db().execute("INSERT INTO users (username, password_hash, created_at) VALUES ('ann', 'x', 0)"));
        // The insert returns no id, so ann's id is read back.
        user = static_cast<uint32_t>(scalar(db(), "SELECT id FROM users WHERE username = 'ann'"));
    }

    // Posts to GENERAL as ann; reply_to 0 means no reply, and the last three arguments leave the
    // forward fields empty.
    uint64_t post(const std::string& text, uint64_t reply_to = 0, int64_t at = 1000) {
        return store.store_message(GENERAL, user, text, at, reply_to, 0, 0, "");
    }
    int64_t q(const std::string& sql) { return scalar(db(), sql); }
    std::string id_of(uint64_t id) { return std::to_string(id); }
    Database& db() { return tdb.db(); }

    TestDatabase tdb;
    // Declared after tdb, so tdb is built first and the store is handed a constructed database;
    // swapping the two fields would break that.
    MessageStore store{tdb.db()};
    uint32_t user = 0;
};

TEST_F(MessageStoreTest, StoreRepliesAndIds) {
    const uint64_t first = post("hello");
    ASSERT_NE(first, 0u);
    // No reply stores NULL, not 0.
    EXPECT_EQ(q("SELECT reply_to_id IS NULL FROM messages WHERE id = " + id_of(first)), 1);

    const uint64_t reply = post("re", first);
    ASSERT_NE(reply, 0u);
    EXPECT_EQ(q("SELECT reply_to_id FROM messages WHERE id = " + id_of(reply)), static_cast<int64_t>(first));
    EXPECT_EQ(post("to nowhere", 999999), 0u);  // the foreign key refuses it

    // A forward of first from channel 2 by bob, with empty text at time 5.
    const uint64_t fwd = store.store_message(GENERAL, user, "", 5, 0, first, 2, "bob");
    EXPECT_EQ(text(db(), "SELECT forwarded_from_id || '/' || forwarded_from_channel || '/' || forwarded_from_username "
                         "FROM messages WHERE id = " + id_of(fwd)),
              id_of(first) + "/2/bob");

    // Ids never come back after rows are purged.
    ASSERT_TRUE(db().execute("DELETE FROM messages"));
    // fwd was the largest id issued before the DELETE.
    EXPECT_GT(post("after purge"), fwd);
}

TEST_F(MessageStoreTest, DeleteIsSoftAndOnce) {
    const uint64_t id = post("x");
    ASSERT_TRUE(store.add_reaction(id, user, "thumbs_up", 10));
    // heart is added and removed before the delete, while thumbs_up stays live.
    ASSERT_TRUE(store.add_reaction(id, user, "heart", 11));
    ASSERT_TRUE(store.remove_reaction(id, user, "heart", 12));

    EXPECT_TRUE(store.delete_message(id, 500));
    // get_message_info does not find a soft-deleted message.
    EXPECT_FALSE(store.get_message_info(id).found);
    EXPECT_EQ(q("SELECT deleted_at FROM messages WHERE id = " + id_of(id)), 500);
    // Deleting stamps each live reaction with the delete time.
    EXPECT_EQ(q("SELECT removed_at FROM message_reactions WHERE emoji_id = 'thumbs_up'"), 500);
    EXPECT_EQ(q("SELECT removed_at FROM message_reactions WHERE emoji_id = 'heart'"), 12);  // removed earlier

    EXPECT_TRUE(store.delete_message(id, 900));  // ran, changed nothing
    // The second delete leaves both the message's time and the reaction's time at 500.
    EXPECT_EQ(q("SELECT deleted_at FROM messages WHERE id = " + id_of(id)), 500);
    EXPECT_EQ(q("SELECT removed_at FROM message_reactions WHERE emoji_id = 'thumbs_up'"), 500);
    EXPECT_TRUE(store.delete_message(424242, 900));  // no such message: still ran

    // An edit does not look at deleted_at; callers check liveness.
    EXPECT_TRUE(store.edit_message(id, "changed", 950));
    EXPECT_EQ(text(db(), "SELECT content FROM messages WHERE id = " + id_of(id)), "changed");
}

TEST_F(MessageStoreTest, ReactionsReviveAndStayUnique) {
    const uint64_t id = post("x");
    EXPECT_TRUE(store.add_reaction(id, user, "fire", 10));
    EXPECT_TRUE(store.add_reaction(id, user, "fire", 20));  // already current
    EXPECT_EQ(q("SELECT COUNT(*) FROM message_reactions"), 1);
    // The duplicate add leaves created_at at 10.
    EXPECT_EQ(q("SELECT created_at FROM message_reactions"), 10);

    EXPECT_TRUE(store.remove_reaction(id, user, "fire", 30));
    EXPECT_EQ(q("SELECT removed_at FROM message_reactions"), 30);
    EXPECT_TRUE(store.add_reaction(id, user, "fire", 40));  // revived, same row
    EXPECT_EQ(q("SELECT COUNT(*) FROM message_reactions"), 1);
    // Revival resets created_at to the new time and clears removed_at.
    EXPECT_EQ(q("SELECT created_at FROM message_reactions"), 40);
    EXPECT_EQ(q("SELECT removed_at IS NULL FROM message_reactions"), 1);

    EXPECT_FALSE(store.add_reaction(777777, user, "fire", 50));  // no such message: the insert fails
}

TEST_F(MessageStoreTest, NewestAndCountSkipDeleted) {
    // An empty channel gives 0 for both.
    EXPECT_EQ(store.get_max_message_id(GENERAL), 0u);
    EXPECT_EQ(store.count_messages_since(GENERAL, 0), 0u);
    std::vector<uint64_t> ids;
    for (const char* text : {"m0", "m1", "m2", "m3"}) ids.push_back(post(text));
    ASSERT_TRUE(store.delete_message(ids[3], 7));
    ASSERT_TRUE(store.delete_message(ids[1], 7));
    // ids[3] is deleted, so the newest live message is ids[2].
    EXPECT_EQ(store.get_max_message_id(GENERAL), ids[2]);
    // The live rows are ids[0] and ids[2]; counting after ids[0] leaves only ids[2].
    EXPECT_EQ(store.count_messages_since(GENERAL, 0), 2u);
    EXPECT_EQ(store.count_messages_since(GENERAL, ids[0]), 1u);
    // Channel 2 has no posts here.
    EXPECT_EQ(store.get_max_message_id(2), 0u);

    const MessageStore::MessageInfo info = store.get_message_info(ids[2]);
    EXPECT_TRUE(info.found);
    EXPECT_EQ(info.user_id, user);
    EXPECT_EQ(info.channel_id, GENERAL);
    // The post helper's default time of 1000.
    EXPECT_EQ(info.timestamp, 1000);
}

TEST_F(MessageStoreTest, SignatureFollowsTheText) {
    const uint64_t id = post("signed");
    MessageSignature sig{std::vector<uint8_t>(32, 1), std::vector<uint8_t>(64, 2), 123, {}};
    store.set_signature(id, sig);
    EXPECT_EQ(q("SELECT signed_at FROM message_signatures WHERE message_id = " + id_of(id)), 123);
    // The empty fourth field stores NULL.
    EXPECT_EQ(q("SELECT attachment_sha256 IS NULL FROM message_signatures"), 1);

    sig.signed_at = 456;
    sig.attachment_sha256.assign(32, 9);
    store.set_signature(id, sig);
    // A second set replaces the row rather than adding another.
    EXPECT_EQ(q("SELECT COUNT(*) FROM message_signatures"), 1);
    EXPECT_EQ(q("SELECT signed_at FROM message_signatures"), 456);
    EXPECT_EQ(q("SELECT length(attachment_sha256) FROM message_signatures"), 32);

    // A default-constructed signature deletes the row.
    store.set_signature(id, MessageSignature{});
    EXPECT_EQ(q("SELECT COUNT(*) FROM message_signatures"), 0);
}

TEST_F(MessageStoreTest, AttachmentsKeepTheirOrder) {
    const uint64_t id = post("");
    ASSERT_TRUE(db().execute(
        "INSERT INTO media (id, uploader_id, filename, mime_type, size_bytes, stored_path, uploaded_at) "
        "VALUES (10, 1, 'a.png', 'image/png', 1, 'a', 0), (11, 1, 'b.png', 'image/png', 1, 'b', 0)"));
    store.add_attachment(id, 11);
    store.add_attachment(id, 10);
    store.add_attachment(id, 999);  // no such media: ignored
    // Ordered by attachment row id, so insertion order 11, 10 holds rather than media id order.
    EXPECT_EQ(text(db(), "SELECT group_concat(media_id) FROM (SELECT media_id FROM message_attachments ORDER BY id)"),
              "11,10");
}

}  // namespace
}  // namespace orvane::server::test

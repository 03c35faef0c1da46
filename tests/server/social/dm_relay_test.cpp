/*
 * Tests DmRelay against a real social-store database. Each test builds conversations through
 * create_conversation, then checks the stored rows with raw SQL and through the relay's own
 * readers. The fixture adds four users before each test and keeps one DmRelay on the fixture's
 * connection, so relay calls and raw queries see the same data. Group keys are read back as hex
 * text, pending copies through get_pending, and query costs through a statement trace around a
 * single call. The last tests check rollback when an insert is refused, and that only
 * client-sealed bytes reach the database files.
 */
#include "server/social/dm_relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "common/crypto/aes_gcm.h"
#include "common/crypto/random.h"
#include "tests/server/social/social_fixture.h"
#include "tests/support/statement_trace.h"

namespace orvane::server::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Tests derive from this fixture. ann, ben, cy and dee hold the ids add_user returned, and are
// valid only after SetUp has run.
class DmRelayTest : public SocialStoreTest {
protected:
    void SetUp() override {
        SocialStoreTest::SetUp();
        ann = tdb.add_user("ann");
        ben = tdb.add_user("ben");
        cy = tdb.add_user("cy");
        dee = tdb.add_user("dee");
    }

    // Wraps create_conversation so a failure shows its error text in the test output but still
    // returns the id. Callers can then compare ids across repeated creates.
    uint64_t create(uint32_t creator, const std::vector<uint32_t>& members, const std::vector<Bytes>& keys = {}) {
        const DmRelay::CreateResult r = dms.create_conversation(creator, members, keys);
        EXPECT_TRUE(r.success) << r.error;
        EXPECT_TRUE(r.error.empty());
        return r.conversation_id;
    }

    // The stored key of one participant row; "NULL" when the column is NULL.
    std::string stored_key(uint64_t conversation, uint32_t user) {
        // Hex text lets a stored key compare directly to HEX_1 or HEX_2, while the CASE keeps a
        // NULL column apart from any blob.
        return text(db(),
                    "SELECT CASE WHEN encrypted_group_key IS NULL THEN 'NULL' ELSE hex(encrypted_group_key) END "
                    "FROM dm_participants WHERE conversation_id = " + std::to_string(conversation) +
                        " AND user_id = " + std::to_string(user));
    }

    // Statements the connection starts while `work` runs.
    int statements_run(const std::function<void()>& work) { return trace_statements(db(), work).count; }

    // Built from tdb.db() when the fixture is constructed, which is before SetUp adds the users.
    DmRelay dms{tdb.db()};
    uint32_t ann = 0, ben = 0, cy = 0, dee = 0;
};

// Under hex(), 40 bytes of 0x11 print as 80 '1' digits, which is why HEX_1 is 80 characters long;
// KEY_2 and HEX_2 pair up the same way.
const Bytes KEY_1(40, 0x11);
const Bytes KEY_2(40, 0x22);
const std::string HEX_1 = std::string(80, '1');
const std::string HEX_2 = std::string(80, '2');

TEST_F(DmRelayTest, OneOnOneIsFoundAgainAndStoresNoKey) {
    const uint64_t id = create(ann, {ben}, {KEY_1});
    ASSERT_NE(id, 0u);
    EXPECT_EQ(scalar(db(), "SELECT is_group FROM dm_conversations"), 0);
    EXPECT_EQ(scalar(db(), "SELECT creator_id FROM dm_conversations"), ann);
    EXPECT_EQ(stored_key(id, ann), "NULL");
    EXPECT_EQ(stored_key(id, ben), "NULL");

    EXPECT_EQ(dms.find_one_on_one(ann, ben), id);
    EXPECT_EQ(dms.find_one_on_one(ben, ann), id);
    EXPECT_EQ(dms.find_one_on_one(ann, cy), 0u);
    const std::string before = snapshot(db());
    // Asking again, from either side and with or without keys, returns the existing id and writes
    // nothing, since the snapshot is unchanged.
    EXPECT_EQ(create(ben, {ann}, {KEY_2}), id);
    EXPECT_EQ(create(ann, {ben}), id);
    EXPECT_EQ(snapshot(db()), before);

    // A group of the same two does not count as their one-on-one.
    const uint64_t group = create(cy, {ann, dee});
    // ann and dee share only cy's group, so they have no one-on-one yet, and creating one yields a
    // fresh id.
    EXPECT_EQ(dms.find_one_on_one(ann, dee), 0u);
    EXPECT_NE(create(ann, {dee}), group);
}

TEST_F(DmRelayTest, GroupKeysGoByPosition) {
    struct Case {
        const char* name;
        std::vector<uint32_t> members;
        std::vector<Bytes> keys;
        std::vector<std::pair<uint32_t, std::string>> stored;  // ann, the creator, always NULL
        int64_t rows;
    };
    // Keys pair with the members list by index. In "creator listed", ann takes slot 0 and KEY_1
    // goes unused, so ben gets KEY_2. A repeated member gets one row with the first key, and keys
    // past the list's end are ignored.
    const std::vector<Case> cases = {
        {"a key each", {ben, cy}, {KEY_1, KEY_2}, {{ben, HEX_1}, {cy, HEX_2}}, 3},
        {"keys run out", {ben, cy, dee}, {KEY_1}, {{ben, HEX_1}, {cy, "NULL"}, {dee, "NULL"}}, 4},
        {"no keys", {ben, cy}, {}, {{ben, "NULL"}, {cy, "NULL"}}, 3},
        {"extra keys", {cy, ben}, {KEY_1, KEY_2, KEY_2}, {{cy, HEX_1}, {ben, HEX_2}}, 3},
        {"member twice", {ben, ben}, {KEY_1, KEY_2}, {{ben, HEX_1}}, 2},
        {"creator listed", {ann, ben}, {KEY_1, KEY_2}, {{ben, HEX_2}}, 2},
    };
    for (const Case& c : cases) {
        const uint64_t id = create(ann, c.members, c.keys);
        const std::string where = "dm_conversations WHERE id = " + std::to_string(id);
        EXPECT_EQ(scalar(db(), "SELECT is_group FROM " + where), 1) << c.name;
        // The row count is the distinct members plus the creator: in "keys run out", three members
        // plus ann make 4.
        EXPECT_EQ(count("dm_participants WHERE conversation_id = " + std::to_string(id)), c.rows) << c.name;
        EXPECT_EQ(stored_key(id, ann), "NULL") << c.name;
        for (const auto& [user, key] : c.stored) EXPECT_EQ(stored_key(id, user), key) << c.name << " " << user;
        EXPECT_TRUE(dms.is_participant(id, ann)) << c.name;
        EXPECT_FALSE(dms.is_participant(id, 999)) << c.name;
    }
}

TEST_F(DmRelayTest, ConversationsComeNewestFirstWithTheirParticipants) {
    const uint64_t one_on_one = create(ann, {ben});
    const uint64_t group = create(ben, {ann, cy, dee}, {KEY_1, KEY_2});
    const uint64_t newest = create(dee, {ann, cy}, {KEY_2, KEY_1});
    const uint64_t without_ann = create(ben, {cy});
    // created_at is forced to 300, 200 and 100 so the order does not depend on how fast the rows
    // were created; only group is pinned.
    ASSERT_TRUE(db().execute(("UPDATE dm_conversations SET created_at = CASE id WHEN " + std::to_string(newest) +
                              " THEN 300 WHEN " + std::to_string(group) + " THEN 200 ELSE 100 END, is_pinned = (id = " +
                              std::to_string(group) + ")")
                                 .c_str()));
    // Removing cy's user row leaves cy's participant rows in place.
    drop_user_row(cy);

    const std::vector<DmConversationDescriptor> list = dms.get_conversations(ann);
    // without_ann has no row for ann, so three of the four conversations are listed.
    ASSERT_EQ(list.size(), 3u);
    // The pinned group still follows the newer unpinned conversation, so here created_at alone
    // decides the order.
    EXPECT_EQ(list[0].conversation_id, newest);
    EXPECT_EQ(list[1].conversation_id, group);
    EXPECT_EQ(list[2].conversation_id, one_on_one);

    const DmConversationDescriptor& g = list[1];
    EXPECT_TRUE(g.is_group);
    EXPECT_TRUE(g.is_pinned);
    EXPECT_FALSE(list[0].is_pinned);
    EXPECT_EQ(g.creator_id, ben);
    EXPECT_EQ(g.encrypted_group_key, KEY_1);  // ann's own copy
    // dee's conversation listed ann first with KEY_2, so position decides again which copy ann
    // sees.
    EXPECT_EQ(list[0].encrypted_group_key, KEY_2);
    EXPECT_TRUE(list[2].encrypted_group_key.empty());
    EXPECT_FALSE(list[2].is_group);

    // cy's user row is gone: left out, the lists stay parallel.
    auto sorted = [](std::vector<uint32_t> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(g.participant_ids), sorted({ann, ben, dee}));
    ASSERT_EQ(g.participant_names.size(), g.participant_ids.size());
    for (std::size_t i = 0; i < g.participant_ids.size(); ++i)
        EXPECT_EQ(g.participant_names[i], dms.get_username(g.participant_ids[i]));
    EXPECT_EQ(sorted(list[2].participant_ids), sorted({ann, ben}));

    // The store's fan-out list still holds every participant row.
    EXPECT_EQ(sorted(dms.get_participants(group)), sorted({ann, ben, cy, dee}));
    // An id with no participant rows yields an empty list.
    EXPECT_TRUE(dms.get_participants(without_ann + 100).empty());
    EXPECT_FALSE(dms.is_participant(without_ann, ann));
    // A user without a row gets an empty name rather than a failure.
    EXPECT_EQ(dms.get_username(cy), "");
    EXPECT_EQ(dms.get_username(ben), "ben");
}

TEST_F(DmRelayTest, ConversationListCostsTwoQueriesAtMost) {
    // An empty list costs one statement and three conversations cost two, so participants are not
    // fetched with one query per conversation.
    EXPECT_EQ(statements_run([&] { EXPECT_TRUE(dms.get_conversations(ann).empty()); }), 1);
    create(ann, {ben});
    create(ann, {cy});
    create(dee, {ann, ben});
    EXPECT_EQ(statements_run([&] { EXPECT_EQ(dms.get_conversations(ann).size(), 3u); }), 2);
}

TEST_F(DmRelayTest, PendingCopiesWaitForTheirRecipient) {
    const uint64_t conversation = create(ben, {ann, cy}, {KEY_1, KEY_2});
    const Bytes late(30, 0xA1), early(30, 0xB2), from_gone(30, 0xC3);
    // The arguments are conversation, sender, recipient, blob and the client's timestamp; the
    // result is the new row id, or 0 when the insert is refused.
    const uint64_t late_id = dms.store_pending(conversation, ben, ann, late, 2000);
    const uint64_t early_id = dms.store_pending(conversation, cy, ann, early, 1000);  // arrives later, older clock
    const uint64_t gone_id = dms.store_pending(conversation, dee, ann, from_gone, 1500);
    const uint64_t for_cy = dms.store_pending(conversation, ben, cy, late, 2000);
    ASSERT_TRUE(late_id && early_id && gone_id && for_cy);
    // dee's copy stays stored, but once dee's user row is gone get_pending leaves it out, so ann
    // gets 2 of her 3 copies.
    drop_user_row(dee);

    std::vector<DmDeliver> pending = dms.get_pending(ann);
    ASSERT_EQ(pending.size(), 2u);
    // Order follows timestamp, not insertion: early (1000) comes before late (2000) although it
    // was stored after it.
    EXPECT_EQ(pending[0].message_id, early_id);
    EXPECT_EQ(pending[0].sender_id, cy);
    EXPECT_EQ(pending[0].sender_name, "cy");
    EXPECT_EQ(pending[0].encrypted_blob, early);
    EXPECT_EQ(pending[0].timestamp, 1000);
    EXPECT_EQ(pending[0].conversation_id, conversation);
    EXPECT_EQ(pending[1].message_id, late_id);
    for (const DmDeliver& d : pending) {
        EXPECT_EQ(d.reply_to_id, 0u);
        EXPECT_TRUE(d.attachments.empty());
        EXPECT_TRUE(d.reactions.empty());
    }

    // Only the copy's own recipient can drop it.
    const int64_t before = count("pending_dms");
    // A wrong recipient, a copy meant for someone else and an unknown id each leave the table
    // untouched.
    dms.delete_pending(late_id, cy);
    dms.delete_pending(for_cy, ann);
    dms.delete_pending(for_cy + 1000, ann);
    EXPECT_EQ(count("pending_dms"), before);
    dms.delete_pending(late_id, ann);
    EXPECT_EQ(count("pending_dms"), before - 1);
    pending = dms.get_pending(ann);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].message_id, early_id);
    EXPECT_EQ(dms.get_pending(cy).size(), 1u);

    // An unknown conversation is refused by the database.
    EXPECT_EQ(dms.store_pending(conversation + 1000, ben, ann, late, 1), 0u);
}

// A refused creator row takes the whole conversation with it.
TEST_F(DmRelayTest, CreationIsAllOrNothing) {
    // The temporary trigger aborts only the insert of ann's participant row. For both counts to
    // end at zero, whatever was written before it fired must be rolled back.
    ASSERT_TRUE(db().execute(("CREATE TEMP TRIGGER refuse_creator BEFORE INSERT ON dm_participants WHEN "
                              "NEW.user_id = " + std::to_string(ann) + " BEGIN SELECT RAISE(ABORT, 'refused'); END")
                                 .c_str()));
    const DmRelay::CreateResult r = dms.create_conversation(ann, {ben, cy}, {KEY_1, KEY_2});
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.conversation_id, 0u);
    // Callers see this fixed text; the trigger's own 'refused' message is not passed through.
    EXPECT_EQ(r.error, "Failed to create conversation");
    EXPECT_EQ(count("dm_conversations"), 0);
    EXPECT_EQ(count("dm_participants"), 0);
}

// The server holds what the client sealed, byte for byte, and nothing it could
// read: the key never reaches the store.
TEST_F(DmRelayTest, OnlyCiphertextReachesTheFiles) {
    const std::string canary = "canary plaintext 6c1f0e: meet at the north gate";
    // A fresh random key each run, known only to the test; the relay only ever receives what it
    // sealed.
    std::array<uint8_t, 32> key{};
    crypto::random_bytes(key.data(), key.size());
    const Bytes sealed = crypto::aes256gcm_encrypt(
        key, reinterpret_cast<const uint8_t*>(canary.data()), canary.size(), "");
    // AES-GCM output is the plaintext length plus AES_GCM_OVERHEAD, so sealed really is the
    // encrypted canary.
    ASSERT_EQ(sealed.size(), canary.size() + crypto::AES_GCM_OVERHEAD);

    const uint64_t conversation = create(ann, {ben});
    ASSERT_NE(dms.store_pending(conversation, ann, ben, sealed, 42), 0u);
    ASSERT_EQ(dms.get_pending(ben).at(0).encrypted_blob, sealed);

    const std::string sealed_text(sealed.begin(), sealed.end());
    auto files = [&] {
        // The main file and its write-ahead log are read together, because before a checkpoint the
        // new row may exist only in the log.
        return TempDir::read(tdb.dir().file("test.db")) + TempDir::read(tdb.dir().file("test.db-wal"));
    };
    std::string bytes = files();
    EXPECT_NE(bytes.find(sealed_text), std::string::npos);
    EXPECT_EQ(bytes.find(canary), std::string::npos);

    // A TRUNCATE checkpoint copies the log into test.db and empties the log, so the sealed bytes
    // must now be found in the main file alone.
    ASSERT_TRUE(db().execute("PRAGMA wal_checkpoint(TRUNCATE)"));
    bytes = TempDir::read(tdb.dir().file("test.db"));
    EXPECT_NE(bytes.find(sealed_text), std::string::npos);
    // The canary must still be absent from both files after the checkpoint.
    EXPECT_EQ(files().find(canary), std::string::npos);
}

}  // namespace
}  // namespace orvane::server::test

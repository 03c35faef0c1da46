// Removing messages for good against an in-process server: the purge request
// (rights, the count of live messages, everything hanging on the rows, the
// empty page to the channel, the audit row) and the retention sweep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/moderation_records.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/channels/message_store.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

// The id matches the channel row that SetUp inserts with id 3, so OTHER is a second channel whose
// messages a purge of GENERAL must leave alone.
constexpr uint32_t OTHER = 3;
// One day in milliseconds (24 × 60 × 60 × 1000), because stored timestamps are in milliseconds
// while the retention setting is in days.
constexpr int64_t DAY_MS = 86400000;

// Builds the decimal text of an id, so it can be spliced into the SQL strings below.
std::string n(uint64_t v) { return std::to_string(v); }

class Removal : public LiveServer {
protected:
    void SetUp() override {
        LiveServer::SetUp();
        // The second channel must exist as a row before anyone joins it or stores messages in it.
        exec("INSERT INTO channels (id, name, created_at) VALUES (3, 'other', 0)");
        // Every posted message and every dressed row belongs to this account, which is separate
        // from the peers that the tests create.
        author = account("author");
    }

    uint64_t post(const std::string& content, int64_t at, uint32_t channel = GENERAL) {
        // An id of 0 means the store failed, so each post is checked here; the id is returned for
        // later dressing, deleting or comparing.
        const uint64_t id = server.messages->store_message(channel, author, content, at, 0, 0, 0, "");
        EXPECT_NE(id, 0u);
        return id;
    }

    // Every kind of row that hangs on a message: an attachment link, a
    // signature, a current and a removed reaction, a thread with a message.
    void dress(uint64_t id) {
        // The media row takes the message's own id as its id, so the add_attachment(id, id) call
        // that follows links the message to media with the same number.
        exec("INSERT INTO media (id, uploader_id, filename, mime_type, size_bytes, stored_path, uploaded_at) "
             "VALUES (" + n(id) + ", " + n(author) + ", 'f.png', 'image/png', 1, 'p', 0)");
        server.messages->add_attachment(id, id);
        server.messages->set_signature(id, MessageSignature{{1, 2}, {3, 4}, 5, {}});
        ASSERT_TRUE(server.messages->add_reaction(id, author, "heart", 10));
        ASSERT_TRUE(server.messages->add_reaction(id, author, "fire", 10));
        // Adding and then removing "fire" leaves a reaction row in its removed state next to the
        // current "heart", so a purge has to delete reaction rows in both states.
        ASSERT_TRUE(server.messages->remove_reaction(id, author, "fire", 11));
        // The thread copies channel_id from the message row, so it lands in the message's channel;
        // last_insert_rowid() in the next statement then refers to this new thread.
        exec("INSERT INTO threads (channel_id, parent_message_id, title, creator_id, created_at, last_activity_at) "
             "SELECT channel_id, id, 'talk', user_id, 0, 0 FROM messages WHERE id = " + n(id));
        exec("INSERT INTO thread_messages (thread_id, user_id, content, timestamp) "
             "VALUES (last_insert_rowid(), " + n(author) + ", 'thread words', 0)");
        ASSERT_TRUE(index_written_rows(*server.db));
    }

    // Rows hanging on messages of `channel`, plus any left without a message.
    int64_t hanging(uint32_t channel) {
        const std::string of = "(SELECT id FROM messages WHERE channel_id = " + n(channel) + ")";
        int64_t sum = 0;
        for (const char* table : {"message_attachments", "message_signatures", "message_reactions"}) {
            // Rows are counted when they point at one of the channel's messages, or at no message
            // at all, so dependents left behind by deleted messages still count, and they count in
            // every channel's total.
            sum += scalar(*server.db, std::string("SELECT COUNT(*) FROM ") + table + " WHERE message_id IN " + of +
                                          " OR message_id NOT IN (SELECT id FROM messages)");
        }
        // Threads are counted by their own channel_id rather than through messages, so a thread
        // whose parent message is gone still counts.
        sum += scalar(*server.db, "SELECT COUNT(*) FROM threads WHERE channel_id = " + n(channel));
        // Thread messages whose thread is gone are orphans that belong to no channel, so they add
        // to the total for any channel.
        sum += scalar(*server.db, "SELECT COUNT(*) FROM thread_messages WHERE thread_id NOT IN (SELECT id FROM threads)");
        return sum;
    }

    // No filter on deleted state, so soft-deleted messages count as rows too.
    int64_t rows(uint32_t channel) {
        return scalar(*server.db, "SELECT COUNT(*) FROM messages WHERE channel_id = " + n(channel));
    }

    // Both full-text indexes pass FTS5's checks, the channel one matching
    // the live messages exactly.
    void expect_indexes_sound() {
        EXPECT_TRUE(message_index_exact(*server.db));
        // FTS5 runs its integrity check when the special command value is inserted into the column
        // named after the table; execute fails if the check finds a mismatch.
        EXPECT_TRUE(server.db->execute("INSERT INTO thread_messages_fts(thread_messages_fts) VALUES ('integrity-check')"));
    }

    // The schema set-up of a restart, on a second connection to the same file.
    void restart_schema() {
        Database again;
        // Opening the same database file on a fresh connection runs the start-up schema set-up
        // again, so the index check sees the state another start would meet.
        ASSERT_TRUE(open_and_init(again, server.config.db_path));
        EXPECT_TRUE(message_index_exact(again));
    }

    ChannelPurgeResponse purge(Peer& who, uint32_t channel) {
        // The handler is called directly on the member's session; its reply comes back as a record
        // on that member's client and is read back by type.
        call(&OrvaneServer::handle_channel_purge, *who.session, ChannelPurgeRequest{channel});
        return next_record<ChannelPurgeResponse>(*who.client, MessageType::ChannelPurgeResponse);
    }

    uint32_t author = 0;
};

TEST_F(Removal, PurgeDeletesEveryRowReportsTheLiveOnesAndTellsTheChannel) {
    Peer admin = member("ada");
    // Without the admin role the purge is refused, as the next test shows.
    ASSERT_TRUE(server.roles->assign_role(admin.session->user_id, ADMIN_ROLE_ID, 0));
    Peer watcher = member("wes");
    Peer elsewhere = member("eli");
    server.channels->session_join(*admin.session, GENERAL);
    server.channels->session_join(*watcher.session, GENERAL);
    // eli joins only OTHER, so a purge of GENERAL must send eli nothing.
    server.channels->session_join(*elsewhere.session, OTHER);

    std::vector<uint64_t> ids;
    for (int i = 0; i < 10; ++i) ids.push_back(post("general words " + n(i), 1000 + i));
    // Three of the ten messages are soft-deleted, so 7 stay live; the purge removes all ten rows
    // but reports only those 7.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(server.messages->delete_message(ids[i], 5000));
    dress(ids[0]);  // soft-deleted
    dress(ids[5]);  // live
    const uint64_t kept = post("other words", 2000, OTHER);
    dress(kept);
    // The dependents must exist before the purge, or the zero checked afterwards would prove
    // nothing.
    ASSERT_GT(hanging(GENERAL), 0);
    // Because hanging() also counts orphans, this number staying the same shows that the purge
    // neither touched OTHER's rows nor left orphans behind.
    const int64_t other_hanging = hanging(OTHER);

    const ChannelPurgeResponse r = purge(admin, GENERAL);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.deleted_count, 7u);
    EXPECT_EQ(r.message, "");
    for (Peer* p : {&admin, &watcher}) {
        const auto page = next_record<TextMessageHistoryResponse>(*p->client, MessageType::TextMessageHistoryResponse);
        EXPECT_EQ(page.channel_id, GENERAL);
        EXPECT_TRUE(page.messages.empty());
    }
    // An empty list of frame types before the pong means eli heard nothing at all.
    EXPECT_EQ(types_of(frames_before_pong(*elsewhere.client)), std::vector<uint16_t>{});

    EXPECT_EQ(rows(GENERAL), 0);
    EXPECT_EQ(hanging(GENERAL), 0);
    EXPECT_EQ(rows(OTHER), 1);
    EXPECT_EQ(hanging(OTHER), other_hanging);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'general'"), 0);
    // The row names the acting admin, the channel's id with an empty name, and the live count in
    // its details.
    EXPECT_EQ(text(*server.db,
                   "SELECT actor_name || '|' || action || '|' || target_type || '|' || target_id || '|' || "
                   "target_name || '|' || details FROM audit_log WHERE action = 'channel_purge'"),
              "ada|channel_purge|channel|1||7 messages deleted");
    expect_indexes_sound();
    restart_schema();
}

TEST_F(Removal, PurgeRefusalsChangeNothing) {
    Peer admin = member("ada");
    ASSERT_TRUE(server.roles->assign_role(admin.session->user_id, ADMIN_ROLE_ID, 0));
    Peer plain = member("pat");
    post("stays", 1000);
    struct Case {
        Peer* who;
        uint32_t channel;
        const char* text;
    };
    // The plain member lacks the permission; the admin asks about channel 999, which does not
    // exist. Both must be refused with their own text.
    for (const Case& c : {Case{&plain, GENERAL, "You need the Purge History permission"},
                          Case{&admin, 999, "Channel not found"}}) {
        const ChannelPurgeResponse r = purge(*c.who, c.channel);
        EXPECT_FALSE(r.success) << c.text;
        EXPECT_EQ(r.deleted_count, 0u);
        EXPECT_EQ(r.message, c.text);
    }
    // The message survives both refusals, and neither refusal writes an audit row.
    EXPECT_EQ(rows(GENERAL), 1);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM audit_log WHERE action = 'channel_purge'"), 0);
}

TEST_F(Removal, PurgeWhoseDeleteFailsIsADatabaseError) {
    Peer admin = member("ada");
    ASSERT_TRUE(server.roles->assign_role(admin.session->user_id, ADMIN_ROLE_ID, 0));
    server.channels->session_join(*admin.session, GENERAL);
    post("stays", 1000);
    // The trigger aborts every delete on messages, so the purge's delete fails partway into its
    // work.
    exec("CREATE TRIGGER refuse BEFORE DELETE ON messages BEGIN SELECT RAISE(ABORT, 'refused'); END");

    const ChannelPurgeResponse r = purge(admin, GENERAL);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.deleted_count, 0u);
    EXPECT_EQ(r.message, "Database error");
    // When the purge fails, the channel gets no empty page either.
    EXPECT_EQ(types_of(frames_before_pong(*admin.client)), std::vector<uint16_t>{});  // no empty page
    EXPECT_EQ(rows(GENERAL), 1);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM audit_log WHERE action = 'channel_purge'"), 0);
}

TEST_F(Removal, RetentionCutsToTheMillisecondInEveryStateAndChannel) {
    const int64_t cutoff = 1'000'000'000;
    // One millisecond before the cutoff; being pinned does not protect a message from the sweep.
    const uint64_t old_pinned = post("old pinned", cutoff - 1);
    exec("UPDATE messages SET is_pinned = 1 WHERE id = " + n(old_pinned));
    // Posted a day before the cutoff and soft-deleted exactly at it: the sweep goes by the posting
    // time, not the deletion time.
    const uint64_t old_deleted = post("old deleted", cutoff - DAY_MS, OTHER);
    ASSERT_TRUE(server.messages->delete_message(old_deleted, cutoff));
    dress(old_pinned);
    dress(old_deleted);
    // A message stamped exactly at the cutoff stays, because only messages strictly before it are
    // removed.
    const uint64_t edge = post("exactly at the cut", cutoff);
    const uint64_t edited = post("young but edited long ago", cutoff + 1);
    // edited_at is far before the cutoff, but the posting time of cutoff + 1 is what decides, so
    // this message stays.
    exec("UPDATE messages SET edited_at = 5 WHERE id = " + n(edited));
    // The kept edge message gets dependents too, so the counts below show that only the removed
    // messages' dependents went.
    dress(edge);

    server.messages->delete_messages_before(cutoff);
    EXPECT_EQ(text(*server.db, "SELECT group_concat(id) FROM (SELECT id FROM messages ORDER BY id)"),
              n(edge) + "," + n(edited));
    // The edge keeps both its reactions: the current "heart" and the removed "fire".
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM message_reactions"), 2);  // the edge's
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM message_attachments"), 1);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM threads"), 1);
    expect_indexes_sound();
    restart_schema();
}

TEST_F(Removal, RetentionSweepFollowsTheSettingInDays) {
    const int64_t now = now_ms();
    // Two posts one minute on either side of the 30-day line; the few milliseconds between
    // now_ms() here and the sweep are far smaller than that minute.
    post("a month and a minute old", now - 30 * DAY_MS - 60000);
    post("a month less a minute old", now - 30 * DAY_MS + 60000);
    // A setting of 0 days removes nothing; both messages remain.
    server.config.message_retention_days = 0;
    server.sweep_old_messages();
    EXPECT_EQ(rows(GENERAL), 2);
    // With 30 days the cut lands at about now minus 30 days, so only the post from a minute before
    // it is swept.
    server.config.message_retention_days = 30;
    server.sweep_old_messages();
    EXPECT_EQ(text(*server.db, "SELECT content FROM messages"), "a month less a minute old");
}

}  // namespace
}  // namespace orvane::server::test

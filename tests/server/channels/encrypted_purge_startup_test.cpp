// Encrypted channels never outlive a restart: the real binary, started on a
// database that holds one, deletes it with its members and messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/e2e_member.h"
#include "tests/support/server_process.h"
#include "tests/support/test_database.h"

namespace orvane::server::test {
namespace {

// The test waits for this exact text in the server output. The count reads 1 because seed plants
// exactly one encrypted channel, id 10.
const std::string PURGE_LINE = "[Channels] Purged 1 encrypted channels on startup";

// Users 1 and 2; channel 10 encrypted and 11 public, each with both members
// and a message of each.
void seed(const std::string& path, bool with_encrypted) {
    // The helper opens and initialises the file before the server ever runs, so the server starts
    // on a database that already holds the seeded rows.
    Database db;
    ASSERT_TRUE(open_and_init(db, path));
    // The public channel 11 and its rows are written in both tests, so each test has rows that
    // must survive.
    ASSERT_TRUE(db.execute(
        "INSERT INTO users (id, username, password_hash, created_at) VALUES (1, 'ann', 'x', 0), (2, 'ben', 'x', 0);"
        "INSERT INTO channels (id, name, type, created_at, is_private, is_encrypted) VALUES (11, 'open', 0, 0, 0, 0);"
        "INSERT INTO channel_members (channel_id, user_id) VALUES (11, 1), (11, 2);"
        "INSERT INTO messages (channel_id, user_id, content, timestamp) VALUES (11, 1, 'kept', 1), (11, 2, 'kept', 2);"));
    // This runs after each insert batch, so the index that message_index_exact checks later covers
    // these rows too.
    ASSERT_TRUE(index_written_rows(db));
    // Without the encrypted batch, the database holds no channel that could trigger a purge.
    if (!with_encrypted) return;
    // Channel 10 is private and encrypted, and each of its members carries an encrypted_key blob.
    // These are the rows the purge must remove along with the channel.
    ASSERT_TRUE(db.execute(
        "INSERT INTO channels (id, name, type, created_at, is_private, is_encrypted) VALUES (10, 'vault', 0, 0, 1, 1);"
        "INSERT INTO channel_members (channel_id, user_id, encrypted_key) VALUES (10, 1, x'01'), (10, 2, x'02');"
        "INSERT INTO messages (channel_id, user_id, content, timestamp) VALUES (10, 1, 'gone', 3), (10, 2, 'gone', 4);"));
    ASSERT_TRUE(index_written_rows(db));
}

// Both tests pass the same database path that seed wrote to, so the server opens the seeded file
// and not a new one.
std::vector<std::string> args_for(const ServerProcess& server) {
    std::vector<std::string> args = ephemeral_ports();
    args.insert(args.end(), {"--db", server.dir().file("orvane.db")});
    return args;
}

TEST(EncryptedPurgeAtStartup, DeletesTheChannelItsMembersAndMessages) {
    ServerProcess server;
    // An ASSERT inside seed only returns from seed. Wrapping the call stops the test here instead
    // of starting the server on a half-seeded database.
    ASSERT_NO_FATAL_FAILURE(seed(server.dir().file("orvane.db"), true));
    ASSERT_TRUE(server.start(args_for(server))) << server.output();
    // The purge runs at startup, so waiting for its line before stop ensures the deletion finished
    // before the file is reopened below.
    EXPECT_TRUE(server.wait_for(PURGE_LINE)) << server.output();
    EXPECT_EQ(server.stop(), 0);

    // The file is reopened only after the server has stopped, so the counts read the state the
    // server left behind.
    Database db;
    ASSERT_TRUE(open_and_init(db, server.dir().file("orvane.db")));
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM channels WHERE id = 10"), 0);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM channel_members WHERE channel_id = 10"), 0);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM messages WHERE channel_id = 10"), 0);
    // Channel 11 keeps both members and both messages. This shows the purge deletes by channel and
    // not every member or message row.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM channel_members WHERE channel_id = 11"), 2);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM messages WHERE channel_id = 11"), 2);
    // Deleting messages must leave the message index matching the remaining rows exactly.
    EXPECT_TRUE(message_index_exact(db));
}

TEST(EncryptedPurgeAtStartup, NoEncryptedChannelPrintsNoPurgeLine) {
    ServerProcess server;
    ASSERT_NO_FATAL_FAILURE(seed(server.dir().file("orvane.db"), false));
    ASSERT_TRUE(server.start(args_for(server))) << server.output();
    // There is no wait_for here, because there is no purge line to wait for. The checks read the
    // output of the whole run after stop.
    EXPECT_EQ(server.stop(), 0);
    // The count of 3 includes channels that seed did not insert.
    EXPECT_NE(server.stdout_text().find("[Channels] Loaded 3 channels from database"), std::string::npos)
        << server.output();
    // Only the tail of the purge line is searched, and over the whole output. This way a purge
    // line with any count, including 0, fails the test.
    EXPECT_EQ(server.output().find("encrypted channels on startup"), std::string::npos) << server.output();
}

}  // namespace
}  // namespace orvane::server::test

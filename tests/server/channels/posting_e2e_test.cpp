// Posting against the real binary over TLS: replies and post references
// reach every member, the author's marker survives into its next login, an
// encrypted channel's posts are relayed under ids of their own and their
// plaintext is nowhere on the server; and a SIGKILL in a posting burst takes
// back nothing any member saw.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/crypto/aes_gcm.h"
#include "common/crypto/random.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/message_type.h"
#include "tests/support/client_records.h"
#include "tests/support/e2e_member.h"
#include "tests/support/e2e_server.h"
#include "tests/support/test_database.h"
#include "tests/support/server_process.h"
#include "tests/support/test_client.h"

namespace orvane::test {
namespace {

using Member = E2eMember;

// Only channel and content are set; every other field keeps its default.
TextMessageSend plain(uint32_t channel, std::string content) {
    TextMessageSend m;
    m.channel_id = channel;
    m.content = std::move(content);
    return m;
}

class PostingE2E : public E2eServer {
protected:
    // Registered (once), logged in and joined to `channel` on a fresh connection.
    void enter(Member& m, uint32_t channel = GENERAL) {
        // Keeps this login's frames for marker checks, and joins only when the login raised no
        // fatal failure.
        login_frames = E2eServer::enter(m);
        if (!HasFatalFailure()) join(m, channel);
    }
    // Only checks that the frame was sent; whether the server accepted it shows in the broadcasts.
    void post(Member& m, const TextMessageSend& request) {
        ASSERT_TRUE(send_record(m.client, MessageType::TextMessageSend, request));
    }
    // Drains every pending frame and keeps only the text broadcasts.
    std::vector<TextMessageBroadcast> broadcasts(Member& m) {
        return decode_all<TextMessageBroadcast>(drain(m), MessageType::TextMessageBroadcast);
    }

    std::vector<Frame> login_frames;  // the last login's initial state
};

TEST_F(PostingE2E, RepliesReferencesMarkersAndEncryptedRelays) {
    Member dana("dana"), alice("alice"), bob("bob");  // dana first: the owner
    for (Member* m : {&dana, &alice, &bob}) enter(*m);

    // 250 characters is longer than a reply's preview of its original, which comes out as the
    // first 197 characters plus "...".
    TextMessageSend root = plain(1, std::string(250, 'r'));
    post(alice, root);
    const auto root_seen = broadcasts(alice);
    ASSERT_EQ(root_seen.size(), 1u);
    // At exactly 200 characters, this post is quoted whole in replies to it.
    post(bob, plain(1, std::string(200, 'w')));
    const auto whole_seen = broadcasts(bob);  // alice's post and bob's own
    ASSERT_EQ(whole_seen.size(), 2u);
    const uint64_t root_id = root_seen[0].message_id, whole_id = whole_seen[1].message_id;

    // The ">>id" reference to bob's post should come back as a post_ref naming bob as its author.
    TextMessageSend reply = plain(1, "about >>" + std::to_string(whole_id));
    reply.reply_to_id = root_id;
    post(alice, reply);
    TextMessageSend second = plain(1, "and you");
    second.reply_to_id = whole_id;
    post(alice, second);

    const std::vector<Frame> author_frames = drain(alice);
    // An author's own posts send them no read-marker update.
    EXPECT_TRUE(decode_all<ChannelReadMarkerUpdated>(author_frames, MessageType::ChannelReadMarkerUpdated).empty());
    const auto author_got = decode_all<TextMessageBroadcast>(author_frames, MessageType::TextMessageBroadcast);
    for (Member* m : {&dana, &bob, &alice}) {
        const auto got = m == &alice ? author_got : broadcasts(*m);
        ASSERT_GE(got.size(), 2u) << m->name;
        // Members have drained different amounts before this, so only the last two broadcasts are
        // compared, and those are the two replies.
        const size_t skip = got.size() - 2;  // the two replies come last
        const TextMessageBroadcast& r = got[skip];
        EXPECT_EQ(r.sender_name, "alice");
        EXPECT_EQ(r.reply_sender_name, "alice") << m->name;
        EXPECT_EQ(r.reply_content, std::string(197, 'r') + "...") << m->name;
        ASSERT_EQ(r.post_refs.size(), 1u) << m->name;
        EXPECT_EQ(r.post_refs[0].message_id, whole_id);
        EXPECT_EQ(r.post_refs[0].author_id, bob.id);
        EXPECT_EQ(got[skip + 1].reply_content, std::string(200, 'w')) << m->name;
        EXPECT_EQ(got[skip + 1].reply_sender_name, "bob") << m->name;
    }
    const uint64_t last_id = author_got.back().message_id;

    // A second login replaces the first and reports the author's marker.
    Member alice_again("alice");
    // Using alice's id makes this second member the same account, logging in again on a new
    // connection.
    alice_again.id = alice.id;
    enter(alice_again);
    const auto syncs = decode_all<ChannelReadMarkersSync>(login_frames, MessageType::ChannelReadMarkersSync);
    ASSERT_EQ(syncs.size(), 1u);
    bool reported = false;
    for (const ChannelReadMarkerEntry& e : syncs[0].markers)
        if (e.channel_id == 1) reported = e.last_read_message_id == last_id;
    EXPECT_TRUE(reported);

    // An encrypted channel of alice and bob, made by the owner.
    ASSERT_TRUE(send_record(dana.client, MessageType::ChannelCreateRequest,
                            ChannelCreateRequest{"vault", 0, true, {alice.id, bob.id}, {{1}, {2}}}));
    const auto made = decode_all<ChannelCreateResponse>(drain(dana), MessageType::ChannelCreateResponse);
    ASSERT_EQ(made.size(), 1u);
    ASSERT_TRUE(made[0].success) << made[0].message;
    const uint32_t vault = made[0].channel.id;
    join(alice_again, vault);
    join(bob, vault);

    // Any copy of this text on the server, in files or in memory, would mean plaintext leaked.
    const std::string canary = "canary-plaintext-7f3c9e1b-never-on-the-server";
    // The key is made only in the test and never sent, so the server holds nothing but ciphertext.
    std::vector<uint8_t> key(32);
    crypto::random_bytes(key.data(), key.size());
    for (int i = 0; i < 2; ++i) {
        TextMessageSend sealed;
        sealed.channel_id = vault;
        sealed.encrypted_content = crypto::aes256gcm_encrypt(
            key, std::span(reinterpret_cast<const uint8_t*>(canary.data()), canary.size()), "");
        ASSERT_FALSE(sealed.encrypted_content.empty());
        post(alice_again, sealed);
    }
    EXPECT_EQ(broadcasts(alice_again).size(), 2u);  // both handled before bob looks
    const auto relayed = broadcasts(bob);
    ASSERT_EQ(relayed.size(), 2u);
    // The relayed posts carry consecutive ids starting from the fixed value the test expects, and
    // no plaintext content.
    EXPECT_EQ(relayed[0].message_id, 0x8000000000000000ULL);
    EXPECT_EQ(relayed[1].message_id, 0x8000000000000001ULL);
    EXPECT_TRUE(relayed[0].content.empty());

    // The canary is looked for while the server runs and again after a clean stop with exit code
    // 0, so files written at shutdown are covered too.
    EXPECT_TRUE(places_holding(server, canary).empty());
    EXPECT_EQ(server.stop(), 0);
    EXPECT_TRUE(places_holding(server, canary).empty());
}


TEST_F(PostingE2E, KillDuringAPostingBurstTakesBackNothingSeen) {
    constexpr int POSTERS = 3;
    // The kill comes only after the listener has seen 150 broadcasts, so the check covers a real
    // number of posts.
    constexpr size_t SEEN_BEFORE_KILL = 150;
    Member listener("listener");
    enter(listener);
    std::vector<std::unique_ptr<Member>> posters;
    for (int i = 0; i < POSTERS; ++i) {
        posters.push_back(std::make_unique<Member>("poster" + std::to_string(i)));
        enter(*posters.back());
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < POSTERS; ++i) {
        // Each poster sends until stop is set or a send fails; after every eighth post (n = 7, 15,
        // ...) it sleeps 1 ms. Texts such as "burst 2 41" are unique, so each one names a single
        // post.
        threads.emplace_back([&, i] {
            for (int n = 0; !stop; ++n) {
                const TextMessageSend m = plain(1, "burst " + std::to_string(i) + " " + std::to_string(n));
                if (!send_record(posters[i]->client, MessageType::TextMessageSend, m)) return;
                if (n % 8 == 7) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // What the listener saw: id and text of every broadcast before the kill.
    std::vector<std::pair<uint64_t, std::string>> seen;
    while (seen.size() < SEEN_BEFORE_KILL) {
        auto frame = listener.client.await_frame(10000, static_cast<uint16_t>(MessageType::TextMessageBroadcast));
        // If no broadcast arrives within 10 s, the test fails and prints the server's output.
        ASSERT_TRUE(frame) << server.output();
        const auto b = decode<TextMessageBroadcast>(*frame);
        seen.emplace_back(b.message_id, b.content);
    }
    // SIGKILL ends the process without running any shutdown path, so only what was already
    // committed can survive.
    ASSERT_EQ(::kill(server.pid(), SIGKILL), 0);
    // stop is set only after the kill; the posters' sends then fail or the loop ends, and the
    // threads can be joined.
    stop = true;
    for (auto& t : threads) t.join();
    server.wait_exit(10000);
    // Frames already on their way were sent after their commit too.
    while (auto frame = listener.client.await_frame(200, static_cast<uint16_t>(MessageType::TextMessageBroadcast))) {
        const auto b = decode<TextMessageBroadcast>(*frame);
        seen.emplace_back(b.message_id, b.content);
    }

    {
        // Before the file is opened directly, a second server must start on the same folder and
        // then stop with exit code 0.
        ServerProcess second;
        ASSERT_TRUE(second.start(reuse_folder(server))) << second.output();
        EXPECT_EQ(second.stop(), 0) << second.output();
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(server.dir().file("orvane.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    std::string error;
    // Every broadcast seen must still be a stored row holding exactly the text that was seen.
    for (const auto& [id, content] : seen) {
        const auto rows = query_column(db, "SELECT content FROM messages WHERE id = " + std::to_string(id), error);
        EXPECT_EQ(rows, std::vector<std::string>{content}) << "message " << id << " was seen but is gone";
    }
    // SQLite's FTS5 integrity check must pass on the full-text index after the crash and restart.
    query_column(db, "INSERT INTO messages_fts(messages_fts) VALUES('integrity-check')", error);
    EXPECT_EQ(error, "");
    // The index holds exactly the stored rows, and a search finds every post seen.
    query_column(db, "INSERT INTO messages_fts(messages_fts, rank) VALUES('integrity-check', 1)", error);
    EXPECT_EQ(error, "");
    // The text is wrapped in double quotes so it matches as one phrase, and each seen id must be
    // among the rows found.
    for (const auto& [id, content] : seen) {
        const auto hits =
            query_column(db, "SELECT rowid FROM messages_fts WHERE messages_fts MATCH '\"" + content + "\"'", error);
        EXPECT_NE(std::find(hits.begin(), hits.end(), std::to_string(id)), hits.end()) << "message " << id;
    }
    // error is expected to be empty once all searches have run.
    EXPECT_EQ(error, "");
    sqlite3_close(db);
}

}  // namespace
}  // namespace orvane::test

// Who receives what: the senders' receiver rules, and the teardown of a
// departing member in its order as another member sees it.
#include <gtest/gtest.h>
#include <malloc.h>

#include "common/crypto/random.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/shared_records.h"
#include "server/channels/channel_manager.h"
#include "server/core/record_senders.h"
#include "server/net/frame_reader.h"
#include "server/social/preference_store.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

class Senders : public LiveServer {
protected:
    // Bytes waiting in the session's write buffer (nothing has been flushed
    // since the last pass).
    static size_t queued(const Peer& p) { return p.session->connection->unsent_bytes(); }
};

TEST_F(Senders, ChannelBroadcastReachesExactlyJoinedLoggedInOpenSessions) {
    Peer sender = member("ann");
    Peer same_user = member("ann");  // a second session of the sender's user
    Peer joined = member("ben");
    Peer elsewhere = member("cid");
    Peer anonymous = connect();
    Peer closing = member("dan");
    // The anonymous and closing peers join channel 7 too. That way the test shows the broadcast
    // filtering them out, not merely passing over non-members.
    for (Peer* p : {&sender, &same_user, &joined, &anonymous, &closing}) server.channels->session_join(*p->session, 7);
    server.channels->session_join(*elsewhere.session, 8);
    // The session is removed from the connection manager after joining, while the Peer still holds
    // it, so its buffer can still be measured.
    server.connections->remove_session(closing.session->id);

    struct Case {
        const char* name;
        // A user id whose sessions are skipped; 0 excludes nobody.
        uint32_t exclude;
        std::vector<const Peer*> receivers;
    };
    const Case cases[] = {
        {"nobody left out", 0, {&sender, &same_user, &joined}},
        {"the sender's user left out", sender.session->user_id, {&joined}},
    };
    // Every peer is checked in every case, including those that must receive nothing.
    const std::vector<const Peer*> all = {&sender, &same_user, &joined, &elsewhere, &anonymous, &closing};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<size_t> before;
        // Growth is measured rather than absolute size, since logins and earlier cases have
        // already left bytes queued.
        for (const Peer* p : all) before.push_back(queued(*p));
        BinaryWriter w;
        serialize(w, ServerNotice{"x"});
        server.broadcast_to_channel(7, MessageType::ServerNotice, w, c.exclude);
        for (size_t i = 0; i < all.size(); ++i) {
            const bool expected = std::find(c.receivers.begin(), c.receivers.end(), all[i]) != c.receivers.end();
            EXPECT_EQ(queued(*all[i]) > before[i], expected) << "peer " << i;
        }
    }
}

// Heap in use, mapped blocks (large buffers) included.
size_t heap_in_use() {
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// A payload of `n` bytes of `fill`.
BinaryWriter raw_payload(size_t n, uint8_t fill = 0x5C) {
    BinaryWriter w;
    const std::vector<uint8_t> bytes(n, fill);
    // write_raw adds the bytes with no length prefix, so the payload is exactly n bytes, and a
    // queued frame is n plus FRAME_HEADER_SIZE.
    w.write_raw(bytes.data(), bytes.size());
    return w;
}

TEST_F(Senders, BroadcastQueuesOneSharedFrameForAllReceivers) {
    constexpr size_t kReceivers = 20;
    constexpr size_t kPayload = 2 * 1024 * 1024;
    // Both limits are raised so twenty connections opened back to back are not refused.
    server.connections->max_per_ip = 100;
    server.connections->max_accepts_per_second = 1000;
    std::vector<Peer> peers;
    for (size_t i = 0; i < kReceivers; ++i) {
        std::string name = "m";
        name += std::to_string(i);
        peers.push_back(member(name));
        ASSERT_TRUE(peers.back().session);
        server.channels->session_join(*peers.back().session, 7);
    }
    const BinaryWriter w = raw_payload(kPayload);
    // The heap is sampled after the payload already exists, so only what the broadcast itself
    // allocates counts.
    const size_t heap_before = heap_in_use();
    ASSERT_TRUE(server.broadcast_to_channel(7, MessageType::ServerNotice, w));
    const size_t grown = heap_in_use() - heap_before;
    // One frame for all: a copy each would be 40 MiB.
    EXPECT_LT(grown, 2 * kPayload);
    // Each buffer holds exactly one frame: 2 MiB of payload plus the header.
    for (const Peer& p : peers) EXPECT_EQ(queued(p), kPayload + FRAME_HEADER_SIZE);
    // Every receiver gets the bytes whole, the shared frame and small ones in order.
    ASSERT_TRUE(server.send_to(*peers[3].session, MessageType::ServerNotice, raw_payload(3, 1)));
    auto big = peers[3].client->await_frame(10000, static_cast<uint16_t>(MessageType::ServerNotice));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->payload, w.data());
    auto small = peers[3].client->await_frame(10000, static_cast<uint16_t>(MessageType::ServerNotice));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->payload, std::vector<uint8_t>(3, 1));
}

TEST_F(Senders, PayloadsThatAreNoFrameReachNobody) {
    Peer p = member("gus");
    server.channels->session_join(*p.session, 7);
    BinaryWriter wrapped;
    // 65536 four-byte elements make only 256 KiB, well under MAX_PAYLOAD, but the count does not
    // fit its u16 field. payload_fits must therefore reject this writer on its count alone.
    wire::put(wrapped, std::vector<uint32_t>(65536));
    struct Case {
        const char* name;
        BinaryWriter payload;
        bool sent;
    };
    const Case cases[] = {
        {"16 MiB", raw_payload(FrameReader::MAX_PAYLOAD), true},
        {"16 MiB and a byte", raw_payload(FrameReader::MAX_PAYLOAD + 1), false},
        {"a count of 65536 in a u16", wrapped, false},
    };
    // Refusals are reported on standard error, and the captured text is checked after the loop.
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(payload_fits(c.payload), c.sent);
        // An accepted 16 MiB frame is queued once: three would pass the unsent bound.
        for (int how = 0; how < (c.sent ? 1 : 3); ++how) {
            // how selects the sender: 0 is send_to, 1 is send_to_user and 2 is
            // broadcast_to_channel. A refused payload must leave the buffer untouched on each of
            // them.
            const size_t before = queued(p);
            bool ok = false;
            if (how == 0) ok = server.send_to(*p.session, MessageType::ServerNotice, c.payload);
            if (how == 1) ok = server.send_to_user(p.session->user_id, MessageType::ServerNotice, c.payload);
            if (how == 2) ok = server.broadcast_to_channel(7, MessageType::ServerNotice, c.payload);
            EXPECT_EQ(ok, c.sent) << how;
            EXPECT_EQ(queued(p) > before, c.sent) << how;
        }
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "[Server] Refused to send a 0x";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    // The two bad cases make six refused sends, yet the first occurrence must also be the last, so
    // only one line is logged.
    EXPECT_EQ(err.find(line), err.rfind(line)) << "logged once per interval";
}

TEST_F(Senders, UserSendersAndQueries) {
    Peer a1 = member("eve");
    Peer a2 = member("eve");
    Peer other = member("fay");
    const uint32_t eve = a1.session->user_id;
    BinaryWriter w;
    serialize(w, ServerNotice{"y"});

    // Each peer's buffer is read before sending, so the checks below see only what this call adds.
    const size_t a1_before = queued(a1), a2_before = queued(a2), other_before = queued(other);
    server.send_to_user(eve, MessageType::ServerNotice, w);
    EXPECT_GT(queued(a1), a1_before);
    EXPECT_GT(queued(a2), a2_before);
    EXPECT_EQ(queued(other), other_before);

    const size_t a1_mid = queued(a1), a2_mid = queued(a2);
    // Only the named session is skipped; the user's other session still receives the frame.
    server.send_to_user_except_session(eve, a1.session, MessageType::ServerNotice, w);
    EXPECT_EQ(queued(a1), a1_mid);
    EXPECT_GT(queued(a2), a2_mid);

    // The account exists but has no session, so the send reaches nobody and still does not fail.
    server.send_to_user(account("nobody-online"), MessageType::ServerNotice, w);  // nothing, no failure
    EXPECT_FALSE(server.is_user_offline(eve));
    EXPECT_TRUE(server.is_user_offline(account("nobody-online")));
    EXPECT_EQ(eve, server.owner_user_id);  // the first account; the owner is 1
    EXPECT_TRUE(server.is_owner(eve));
    EXPECT_FALSE(server.is_owner(other.session->user_id));

    // With no row the mode reads "none". After the insert for channel 1, channel 2 still reads
    // "none", which shows the mode is kept per channel.
    EXPECT_EQ(social::channel_mode(*server.db, eve, 1), "none");
    ASSERT_TRUE(server.db->execute(
        ("INSERT INTO user_channel_mutes (user_id, channel_id, mode, updated_at) VALUES (" + std::to_string(eve) +
         ", 1, 'all', 0)")
            .c_str()));
    EXPECT_EQ(social::channel_mode(*server.db, eve, 1), "all");
    EXPECT_EQ(social::channel_mode(*server.db, eve, 2), "none");
}

TEST_F(Senders, TeardownRunsItsStepsInOrder) {
    Peer leaving = member("gus");
    Peer friend_ = member("hal");
    Peer stranger = member("ida");
    const uint32_t gus = leaving.session->user_id, hal = friend_.session->user_id;
    const std::string g = std::to_string(gus), h = std::to_string(hal);
    // Friends both ways; one direct conversation with a two-party call; an
    // encrypted channel only gus belongs to; gus streams in voice channel 2.
    ASSERT_TRUE(server.db->execute(("INSERT INTO friendships (user_id, friend_id, status, created_at) VALUES (" + g +
                                    ", " + h + ", 1, 0), (" + h + ", " + g + ", 1, 0)")
                                       .c_str()));
    ASSERT_TRUE(server.db->execute("INSERT INTO dm_conversations (id, is_group, created_at) VALUES (50, 0, 0)"));
    ASSERT_TRUE(server.db->execute(("INSERT INTO dm_participants (conversation_id, user_id, joined_at) VALUES (50, " +
                                    g + ", 0), (50, " + h + ", 0)")
                                       .c_str()));
    ASSERT_TRUE(server.db->execute(
        "INSERT INTO channels (id, name, type, created_at, is_private, is_encrypted) VALUES (30, 'secret', 0, 0, 1, 1)"));
    ASSERT_TRUE(server.db->execute(
        ("INSERT INTO channel_members (channel_id, user_id) VALUES (30, " + g + ")").c_str()));
    // Channel 30 was inserted straight into the database, so the channel manager reloads to know
    // about it before the teardown.
    ASSERT_TRUE(server.channels->load_from_db());

    ClientSession& s = *leaving.session;
    server.channels->session_join(s, 1);
    server.channels->session_join(*friend_.session, 1);
    // Voice, video and a watcher are set up so the teardown has media state to clear and announce.
    s.voice_channel_id = 2;
    s.voice_token = crypto::generate_session_token();
    s.video_active = true;
    s.video_token = crypto::generate_session_token();
    friend_.session->watching = {gus};
    voice::DmCall call;
    call.call_id = 9;
    call.conversation_id = 50;
    call.joined = {{gus, crypto::generate_session_token()}, {hal, crypto::generate_session_token()}};
    // A two-party call in conversation 50; once gus leaves, the call is expected to be gone (see
    // dm_calls.empty below).
    server.dm_calls.add(call);

    testing::internal::CaptureStdout();
    // The teardown runs first, and the session is removed from the connection manager afterwards.
    server.handle_disconnect(s);
    server.connections->remove_session(s.id);
    // Standard output is flushed so every printed line reaches the capture before it is read.
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    // The session's own media fields are cleared; it is gone after the next pass.
    EXPECT_FALSE(s.video_active);
    EXPECT_TRUE(s.voice_token.is_zero());
    EXPECT_EQ(s.voice_channel_id, 0u);
    const std::string session_line = "[Server] Session #" + std::to_string(s.id) + " disconnected (user: gus)\n";

    const size_t line = out.find(session_line);
    const size_t purge = out.find("[Server] Auto-deleting encrypted channel 30 (no members online)\n");
    ASSERT_NE(line, std::string::npos) << out;
    ASSERT_NE(purge, std::string::npos) << out;
    // The disconnect line must come before the purge of the encrypted channel.
    EXPECT_LT(line, purge);

    using MT = MessageType;
    auto ids = [](std::initializer_list<MT> l) {
        std::vector<uint16_t> v;
        for (MT t : l) v.push_back(static_cast<uint16_t>(t));
        return v;
    };
    // The friend sees all seven frames in this order. Compared with the stranger, the extra frames
    // are the call state, the friend status and the channel departure, which follow from the
    // shared conversation, the friendship and channel 1.
    EXPECT_EQ(types_of(frames_before_pong(*friend_.client)),
              ids({MT::ChannelListResponse, MT::VideoStreamStopped, MT::DmCallState, MT::VoiceUserList,
                   MT::FriendStatusUpdate, MT::ChannelUserLeft, MT::UserListResponse}));
    // Not a friend, not in the channel or the conversation.
    EXPECT_EQ(types_of(frames_before_pong(*stranger.client)),
              ids({MT::ChannelListResponse, MT::VideoStreamStopped, MT::VoiceUserList, MT::UserListResponse}));

    EXPECT_TRUE(friend_.session->watching.empty());
    // Gus has left the two-party call, so no call remains.
    EXPECT_TRUE(server.dm_calls.empty());
    // Gus was channel 30's only member, so the channel's row is deleted.
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM channels WHERE id = 30"), 0);
    // Exactly one logout row is written for the departing user.
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM connection_log WHERE action = 'logout' AND user_id = " + g), 1);
    EXPECT_GT(scalar(*server.db, "SELECT last_seen_at FROM users WHERE id = " + g), 0);
}

TEST_F(Senders, TeardownOfASessionThatNeverLoggedInOnlyLogs) {
    Peer p = connect();
    ASSERT_TRUE(p.session);
    testing::internal::CaptureStdout();
    server.handle_disconnect(*p.session);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Server] Session #" + std::to_string(p.session->id) + " disconnected\n");
    // The table must be empty, since no logout is recorded for a session without a user.
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM connection_log"), 0);
}

}  // namespace
}  // namespace orvane::server::test

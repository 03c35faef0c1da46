// The session start: the initial state in its order, replacement of an
// earlier session of the same user, and the member awaiting approval.
#include "common/crypto/random.h"
#include "server/channels/channel_manager.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

using SessionStart = LiveServer;

// A full login of the owner must send exactly this sequence of frames, ending with
// VideoStreamStarted. Any extra, missing or reordered frame fails the comparison of the type
// lists.
TEST_F(SessionStart, InitialStateArrivesInOrder) {
    const uint32_t owner = make_user("owner");  // the first account is the owner and an administrator
    const uint32_t pal = make_user("pal");
    // The friendship is stored in both directions with status 1, so pal receives a
    // FriendStatusUpdate when the owner comes online.
    exec("INSERT INTO friendships (user_id, friend_id, status, created_at) VALUES (1, 2, 1, 5), (2, 1, 1, 5)");
    exec("INSERT INTO dm_conversations (id, is_group, created_at) VALUES (7, 0, 1)");
    exec("INSERT INTO dm_participants (conversation_id, user_id, joined_at) VALUES (7, 1, 1), (7, 2, 1)");
    // The ids and timestamps are deliberately out of step: ids 11, 12 and 13 carry timestamps 300,
    // 100 and 200. Sorted by time, the history comes out as 12, 13, 11.
    exec("INSERT INTO pending_dms (id, conversation_id, sender_id, recipient_id, encrypted_blob, timestamp) VALUES "
         "(11, 7, 2, 1, X'01', 300), (12, 7, 2, 1, X'02', 100), (13, 7, 2, 1, X'03', 200)");
    // Message 12 gets heart from user 2 and then from user 1, and fire from user 2. That makes two
    // reaction groups, with heart listing users {2, 1} in the order they reacted.
    exec("INSERT INTO dm_message_reactions (dm_message_id, conversation_id, user_id, emoji_id, created_at) VALUES "
         "(12, 7, 2, 'heart', 1), (12, 7, 1, 'heart', 2), (12, 7, 2, 'fire', 3)");
    // There is one receipt row per participant, which matches the two DmReadReceiptSync frames in
    // the expected list.
    exec("INSERT INTO dm_read_receipts (conversation_id, user_id, last_read_msg) VALUES (7, 1, 50), (7, 2, 77)");
    exec("INSERT INTO server_settings (key, value) VALUES ('motd', 'Welcome')");
    exec("INSERT INTO server_blobs (key, data) VALUES ('server_icon', X'89504E47')");
    server.config.theme_name = "dusk";

    TestClient pal_client, talker_client, client;
    const uint32_t pal_id = connect(pal_client);
    log_in(pal_id, pal, "pal");
    const uint32_t talker_id = connect(talker_client);
    // Talker logs in as user 3. It sits in the general voice channel with a voice token and an
    // active video stream, which is the source of the VoiceUserList and VideoStreamStarted frames.
    log_in(talker_id, 3, "talker");
    ClientSession& talker = session(talker_id);
    talker.voice_channel_id = VOICE_GENERAL_CHANNEL_ID;
    talker.voice_token = crypto::generate_session_token();
    talker.video_active = true;
    talker.video_token = crypto::generate_session_token();

    const uint32_t id = connect(client);
    // This login goes through the password request rather than log_in, so the server sends the
    // whole initial state to client.
    login(id, "owner", "right");
    // Frames are collected up to VideoStreamStarted, the last expected type, so indexes 2, 19 and
    // 20 below refer to positions in the expected list.
    const std::vector<Frame> frames = frames_until(client, MessageType::VideoStreamStarted);

    const std::vector<MessageType> expected = {
        MessageType::AuthLoginResponse,   MessageType::UserBlockList,
        MessageType::DmHistorySync,       MessageType::DmReadReceiptSync,
        MessageType::DmReadReceiptSync,   MessageType::ChannelReadMarkersSync,
        MessageType::ServerCapabilities,  MessageType::UserMutesSync,
        MessageType::UserListResponse,    MessageType::MyPermissions,
        MessageType::SlashCommandList,    MessageType::ReportCountNotify,
        MessageType::CustomEmojiListResponse, MessageType::P2pConfig,
        MessageType::ServerIconBroadcast, MessageType::FileWhitelistGetResponse,
        MessageType::ServerThemeMessage,  MessageType::MotdGetResponse,
        MessageType::MemberGateState,     MessageType::VoiceUserList,
        MessageType::VideoStreamStarted,
    };
    std::vector<MessageType> got;
    for (const Frame& f : frames) got.push_back(static_cast<MessageType>(f.type));
    ASSERT_EQ(got, expected);

    // Waiting messages oldest first, each with its reactions grouped by emoji.
    const auto history = decode<DmHistorySync>(frames[2]);
    // The messages come oldest first by timestamp, not by id.
    ASSERT_EQ(history.messages.size(), 3u);
    EXPECT_EQ(history.messages[0].message_id, 12u);
    EXPECT_EQ(history.messages[1].message_id, 13u);
    EXPECT_EQ(history.messages[2].message_id, 11u);
    EXPECT_EQ(history.messages[0].sender_name, "pal");
    ASSERT_EQ(history.messages[0].reactions.size(), 2u);
    for (const ReactionInfo& r : history.messages[0].reactions) {
        // Heart keeps its users in reaction order: user 2 at created_at 1, then user 1 at
        // created_at 2.
        if (r.emoji_id == "heart") EXPECT_EQ(r.user_ids, (std::vector<uint32_t>{2, 1}));
        else EXPECT_EQ(r.user_ids, (std::vector<uint32_t>{2}));
        // Each group's count equals the number of users listed in it.
        EXPECT_EQ(r.count, r.user_ids.size());
    }
    EXPECT_TRUE(history.messages[1].reactions.empty());

    // Voice and video tokens stay with the members of that channel or stream.
    const auto voice = decode<VoiceUserList>(frames[19]);
    ASSERT_EQ(voice.members.size(), 1u);
    EXPECT_EQ(voice.members[0].username, "talker");
    // Talker's voice token reaches the owner zeroed, because the owner is not in that channel.
    EXPECT_TRUE(voice.members[0].voice_token.is_zero());
    const auto video = decode<VideoStreamStarted>(frames[20]);
    EXPECT_EQ(video.user_id, 3u);
    // The video token is zeroed in the same way, because the owner is not a member of talker's
    // stream.
    EXPECT_TRUE(video.video_token.is_zero());

    // As a friend, pal is told that user 1 (the owner) came online.
    auto online = pal_client.await_frame(5000, static_cast<uint16_t>(MessageType::FriendStatusUpdate));
    ASSERT_TRUE(online);
    EXPECT_EQ(decode<FriendStatusUpdate>(*online).user_id, owner);

    ClientSession& s = session(id);
    // A fresh session is placed in the general channel during login.
    EXPECT_TRUE(s.joined_channels.contains(GENERAL_CHANNEL_ID));
    // With no earlier login, previous_ip stays empty, while last_ip in the users table is set to
    // the loopback address connect uses by default.
    EXPECT_EQ(s.previous_ip, "");
    EXPECT_EQ(text(*server.db, "SELECT last_ip FROM users WHERE id = 1"), "127.0.0.1");
}

// Each pass uses a fresh user, so the log row counts below refer to that pass alone.
TEST_F(SessionStart, SecondLoginReplacesTheFirstSession) {
    // The second case forgets the first token beforehand: the earlier session
    // is still found by its user.
    for (bool token_forgotten : {false, true}) {
        SCOPED_TRACE(token_forgotten ? "token forgotten" : "token known");
        const std::string name = token_forgotten ? "ruth" : "rita";
        make_user(name);
        TestClient first, second;
        const uint32_t first_id = connect(first);
        login(first_id, name, "right");
        auto first_reply = first.await_frame(5000, static_cast<uint16_t>(MessageType::AuthLoginResponse));
        ASSERT_TRUE(first_reply && decode<AuthLoginResponse>(*first_reply).success);
        // Logging out the first token means the replacement can only find the old session through
        // its user id.
        if (token_forgotten) server.auth->logout(session(first_id).token);

        // The second connection uses a distinct address, so SessionReplaced can be checked to name
        // 127.0.0.2.
        const uint32_t second_id = connect(second, "127.0.0.2");
        login(second_id, name, "right");

        auto replaced = first.await_frame(5000, static_cast<uint16_t>(MessageType::SessionReplaced));
        ASSERT_TRUE(replaced);
        EXPECT_EQ(decode<SessionReplaced>(*replaced).new_address, "127.0.0.2");
        // Waiting without a type returns the very next frame, so the notice must directly follow
        // SessionReplaced.
        auto notice = first.await_frame(5000);
        ASSERT_TRUE(notice);
        ASSERT_EQ(notice->type, static_cast<uint16_t>(MessageType::ServerNotice));
        EXPECT_EQ(decode<ServerNotice>(*notice).text, "Logged in from another location.");
        EXPECT_TRUE(first.await_close(5000));

        // The new session receives the normal initial state, from a successful AuthLoginResponse
        // through MemberGateState.
        auto state = frames_until(second, MessageType::MemberGateState);
        ASSERT_FALSE(state.empty());
        EXPECT_TRUE(decode<AuthLoginResponse>(state.front()).success);
        EXPECT_EQ(state.back().type, static_cast<uint16_t>(MessageType::MemberGateState));
        // The first session is gone from the connection manager once it has been replaced.
        EXPECT_EQ(server.connections->get_session(first_id), nullptr);
        // The replacement writes one logout row, and each of the two logins writes its own login
        // row.
        EXPECT_EQ(log_rows(name, "logout"), 1);
        EXPECT_EQ(log_rows(name, "login"), 2);
    }
}

// A member still awaiting approval receives the login reply, the pending notice and a
// UserListResponse, and nothing else. It joins no channel and its stored status is left alone.
TEST_F(SessionStart, MemberAwaitingApprovalGetsOnlyTheNotice) {
    make_user("owner");
    const uint32_t user = make_user("newbie");
    // Presence and status text are stored beforehand, so the check at the end shows that the
    // pending login left status_text unchanged.
    exec("UPDATE users SET pending_approval = 1, presence = 2, status_text = 'away' WHERE id = " +
         std::to_string(user));
    TestClient client;
    const uint32_t id = connect(client);
    login(id, "newbie", "right");

    auto reply = client.await_frame(5000);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(decode<AuthLoginResponse>(*reply).success);
    auto notice = client.await_frame(5000);
    ASSERT_TRUE(notice);
    ASSERT_EQ(notice->type, static_cast<uint16_t>(MessageType::ServerNotice));
    EXPECT_EQ(decode<ServerNotice>(*notice).text, "Your account is pending admin approval. Please wait.");
    auto online = client.await_frame(5000);
    ASSERT_TRUE(online);
    EXPECT_EQ(online->type, static_cast<uint16_t>(MessageType::UserListResponse));
    // A 300 ms wait with no frame shows the sequence has ended.
    EXPECT_FALSE(client.await_frame(300));  // nothing else follows

    const ClientSession& s = session(id);
    EXPECT_TRUE(s.authenticated);
    EXPECT_TRUE(s.pending_approval);
    EXPECT_TRUE(s.joined_channels.empty());
    EXPECT_EQ(text(*server.db, "SELECT status_text FROM users WHERE id = " + std::to_string(user)), "away");
    EXPECT_EQ(log_rows("newbie", "login"), 1);
}

}  // namespace
}  // namespace orvane::server::test

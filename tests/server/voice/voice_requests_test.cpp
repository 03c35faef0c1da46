// Voice requests against an in-process server on real loopback sessions: the
// join's refusals in their order, the rejoin that spends nothing, the silent
// invite refusals and whisper lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/protocol/voice_records.h"
#include "server/auth/mute_type.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/social/block_store.h"
#include "server/voice/voice_router.h"
#include "tests/support/live_server.h"

namespace orvane::test {
namespace {

using server::ChannelType;

// Runs handlers directly against an in-process server, reading the answers from each peer's real
// client connection.
class VoiceRequestsTest : public LiveServer {
public:
    // Calls the join handler on the peer's session, then reads the first VoiceJoinResponse from
    // its client.
    VoiceJoinResponse join(Peer& p, uint32_t channel) {
        call(&OrvaneServer::handle_voice_join, *p.session, VoiceJoinRequest{channel});
        return next_record<VoiceJoinResponse>(*p.client, MessageType::VoiceJoinResponse);
    }
    // Frames the peer received ahead of frames_before_pong's stop, used to count arrivals or just
    // to discard them.
    std::vector<Frame> frames(Peer& p) { return frames_before_pong(*p.client); }
    size_t count(const std::vector<Frame>& frames, MessageType type) {
        return std::count_if(frames.begin(), frames.end(),
                             [type](const Frame& f) { return f.type == static_cast<uint16_t>(type); });
    }
};

TEST_F(VoiceRequestsTest, JoinRefusalsSayWhy) {
    Peer bob = member("bob");
    const uint32_t denied = channel("denied", ChannelType::Voice);
    // This override takes CONNECT_VOICE away in the denied channel.
    channel_override(denied, 0, 0, server::CONNECT_VOICE);
    const uint32_t hidden = channel("hidden", ChannelType::Voice, true);
    const uint32_t open = channel("open", ChannelType::Voice);
    struct Case {
        const char* what;
        uint32_t channel;
        std::function<void()> before;
        const char* error;
    };
    // Each case's before step runs just ahead of its join; only the last one mutes bob, so the
    // first two refusals come from the channel alone.
    const Case cases[] = {
        {"override denies the right", denied, [] {}, "You don't have permission to connect to voice"},
        {"private without membership", hidden, [] {}, "You don't have permission to connect to voice"},
        {"voice-muted", open,
         [&] { ASSERT_TRUE(server.roles->set_mute(bob.session->user_id, server::MuteType::Voice, true,
                                                  bob.session->user_id, 0, "")); },
         "You are voice muted"},
    };
    for (const Case& c : cases) {
        // The mute must be set successfully, or the third case would test nothing.
        c.before();
        const VoiceJoinResponse r = join(bob, c.channel);
        EXPECT_FALSE(r.success) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_TRUE(r.voice_token.is_zero()) << c.what;
        EXPECT_EQ(r.udp_port, 0) << c.what;
        // A refused join still reports the 128 kbps cap, but no token or port.
        EXPECT_EQ(r.max_voice_bitrate_kbps, 128u) << c.what;
        // The session also stays outside voice.
        EXPECT_EQ(bob.session->voice_channel_id, 0u) << c.what;
    }
    // A missing channel gets no answer at all.
    call(&OrvaneServer::handle_voice_join, *bob.session, VoiceJoinRequest{9999});
    EXPECT_EQ(count(frames(bob), MessageType::VoiceJoinResponse), 0u);
}

TEST_F(VoiceRequestsTest, JoinRateSparesTheRejoin) {
    Peer bob = member("bob");
    const uint32_t a = channel("a", ChannelType::Voice);
    const uint32_t b = channel("b", ChannelType::Voice);
    // The join bucket holds 5: five switches pass, the sixth is refused.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(join(bob, i % 2 ? b : a).success) << i;
    const SessionToken held = bob.session->voice_token;
    // The sixth join, to b, is another switch and finds the bucket empty.
    const VoiceJoinResponse sixth = join(bob, b);
    EXPECT_FALSE(sixth.success);
    EXPECT_EQ(sixth.error, "Too many join requests. Please wait.");
    EXPECT_EQ(bob.session->voice_token, held) << "a refused switch keeps the place";
    drain_all();
    // The rejoin: same token, nothing else, whatever the bucket says.
    const VoiceJoinResponse again = join(bob, a);
    EXPECT_TRUE(again.success);
    EXPECT_EQ(again.voice_token, held);
    const std::vector<Frame> after = frames(bob);
    EXPECT_EQ(count(after, MessageType::VoiceChannelKeyDistribute), 0u);
    EXPECT_EQ(count(after, MessageType::VoiceUserList), 0u);
}

TEST_F(VoiceRequestsTest, InviteRefusalsAreSilent) {
    // Bob is an administrator, so he can join the locked and hidden channels himself; each refusal
    // below concerns carol's side or bob's position.
    Peer bob = moderator("bob", server::ADMINISTRATOR);
    Peer carol = member("carol");
    const uint32_t open = channel("open", ChannelType::Voice);
    const uint32_t locked = channel("locked", ChannelType::Voice);
    channel_override(locked, 0, 0, server::CONNECT_VOICE);
    const uint32_t hidden = channel("hidden", ChannelType::Voice, true);
    // Joins bob to `channel`, invites carol to `invite_channel`, then discards bob's frames so
    // each case starts clear.
    auto invite_from = [&](uint32_t channel, uint32_t invite_channel) {
        ASSERT_TRUE(join(bob, channel).success);
        drain_all();
        call(&OrvaneServer::handle_voice_invite, *bob.session, VoiceInvite{invite_channel, carol.session->user_id});
        frames(bob);
    };
    invite_from(open, open);
    // The accepted invite names the channel and the inviter.
    const auto got = next_record<VoiceInviteReceived>(*carol.client, MessageType::VoiceInviteReceived);
    EXPECT_EQ(got.channel_id, open);
    EXPECT_EQ(got.channel_name, "open");
    EXPECT_EQ(got.from_user_id, bob.session->user_id);
    EXPECT_EQ(got.from_username, "bob");

    struct Case {
        const char* what;
        uint32_t channel;
        uint32_t invite_channel;
    };
    const Case silent[] = {
        {"another channel than the inviter's", open, locked},
        {"lacks the right in the channel", locked, locked},
        {"cannot see the private channel", hidden, hidden},
    };
    // Each refused invite is dropped silently: carol receives nothing.
    for (const Case& c : silent) {
        invite_from(c.channel, c.invite_channel);
        EXPECT_EQ(count(frames(carol), MessageType::VoiceInviteReceived), 0u) << c.what;
    }
    // Once carol blocks bob, the invite to the open channel that passed above is dropped as well.
    server::social::add_block(*server.db, carol.session->user_id, bob.session->user_id, 1);
    invite_from(open, open);
    EXPECT_EQ(count(frames(carol), MessageType::VoiceInviteReceived), 0u) << "carol blocked bob";
}

TEST_F(VoiceRequestsTest, WhisperListIsStoredOnceAndEchoedAsSent) {
    Peer bob = member("bob");
    Peer carol = member("carol");
    const uint32_t room = channel("room", ChannelType::Voice);
    for (Peer* p : {&bob, &carol}) {
        server.channels->session_join(*p->session, room);
        ASSERT_TRUE(join(*p, room).success);
    }
    drain_all();
    // The list is sent with a duplicate.
    call(&OrvaneServer::handle_voice_whisper_set, *bob.session, VoiceWhisperSet{{7, 7, 9}});
    // The router stores each user id once; sorting makes the check independent of storage order.
    std::vector<uint32_t> stored = server.voice->get_whisper_targets(bob.session->voice_token);
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<uint32_t>{7, 9}));
    // Both members in the room are sent the list exactly as bob sent it, duplicate kept.
    for (Peer* p : {&bob, &carol}) {
        const auto state = next_record<VoiceWhisperState>(*p->client, MessageType::VoiceWhisperState);
        EXPECT_EQ(state.user_id, bob.session->user_id);
        EXPECT_EQ(state.target_user_ids, (std::vector<uint32_t>{7, 7, 9}));
    }
}

TEST_F(VoiceRequestsTest, StreamStartsAreHeldToTheVoiceStateRate) {
    // Granted VOICE_VIDEO so every refusal below comes from the rate alone.
    Peer bob = moderator("bob", server::VOICE_VIDEO);
    const uint32_t room = channel("room", ChannelType::Voice);
    ASSERT_TRUE(join(bob, room).success);
    drain_all();
    // The bucket holds 20: twenty start-stop rounds, then the start is refused.
    for (int i = 0; i < 21; ++i) {
        call(&OrvaneServer::handle_video_stream_start, *bob.session, VideoStreamStartRequest{0, 64, 64, 5, false, 0});
        const auto r = next_record<VideoStreamStartResponse>(*bob.client, MessageType::VideoStreamStartResponse);
        if (i < 20) {
            ASSERT_TRUE(r.success) << i << ": " << r.message;
        } else {
            EXPECT_FALSE(r.success);
            EXPECT_EQ(r.message, "Too many video requests. Please wait.");
        }
        // Called after the refused start too, so the test ends with no stream running.
        call(&OrvaneServer::handle_video_stream_stop, *bob.session, VideoStreamStop{0});
    }
    EXPECT_FALSE(bob.session->video_active);
}

}  // namespace
}  // namespace orvane::test

// Direct calls against an in-process server on real loopback sessions: the
// one-to-one life of a call with who learns which token, the refusals, the
// pushes to offline invitees, the ring time-out (by back-dating the start)
// and a disconnect that ends a call.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/dm_records.h"
#include "common/protocol/shared_records.h"
#include "common/voice_packet.h"
#include "server/integrations/push_provider.h"
#include "server/social/dm_relay.h"
#include "server/voice/voice_router.h"
#include "tests/support/live_server.h"
#include "tests/support/recording_push.h"

namespace orvane::test {
namespace {

// Runs against an in-process server with recorded pushes. Alice and bob are online, and their
// one-to-one conversation is created before each test.
class DmCallTest : public LiveServer {
public:
    void SetUp() override {
        LiveServer::SetUp();
        // Replaced before any call starts, so every push to an offline invitee lands in `pushes`.
        server.push = std::make_unique<RecordingPush>(pushes);
        alice = member("alice");
        bob = member("bob");
        ASSERT_NE(alice.session, nullptr);
        ASSERT_NE(bob.session, nullptr);
        one_to_one = conversation(alice, {bob.session->user_id});
    }

    // Goes straight to the relay, with one three-byte entry per other member. The two lists have
    // to be the same length.
    uint64_t conversation(Peer& creator, const std::vector<uint32_t>& others) {
        const auto made = server.dm_relay->create_conversation(
            creator.session->user_id, others, std::vector<std::vector<uint8_t>>(others.size(), {1, 2, 3}));
        EXPECT_TRUE(made.success) << made.error;
        return made.conversation_id;
    }

    void start(Peer& p, uint64_t conversation) {
        call(&OrvaneServer::handle_dm_call_start, *p.session, DmCallStart{conversation});
    }
    void accept(Peer& p, uint32_t id) { call(&OrvaneServer::handle_dm_call_accept, *p.session, DmCallAccept{id}); }
    void decline(Peer& p, uint32_t id) { call(&OrvaneServer::handle_dm_call_decline, *p.session, DmCallDecline{id}); }
    void end(Peer& p, uint32_t id) { call(&OrvaneServer::handle_dm_call_end, *p.session, DmCallEnd{id}); }

    // Reading consumes the frames, so each later look sees only frames that arrived since.
    std::vector<Frame> frames(Peer& p) { return frames_before_pong(*p.client); }
    template <class R>
    std::vector<R> got(const std::vector<Frame>& f, MessageType type) {
        return decode_all<R>(f, type);
    }
    std::vector<std::string> notices(Peer& p) {
        std::vector<std::string> out;
        for (const ServerNotice& n : got<ServerNotice>(frames(p), MessageType::ServerNotice)) out.push_back(n.text);
        return out;
    }

    // Whether the router takes a keep-alive of `token` in router channel `channel`.
    bool router_admits(const SessionToken& token, uint32_t channel) {
        // Builds a header-only packet, which is a keep-alive, from loopback port 40000. decide
        // returns whether the router admits it; the relay target it fills in is ignored.
        std::vector<uint8_t> d(VOICE_HEADER_SIZE);
        VoicePacketHeader h;
        h.token = token;
        h.channel_id = channel;
        write_voice_header(h, d.data());
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        from.sin_port = htons(40000);
        server::VoiceRouter::Relay relay;
        return server.voice->decide(d.data(), d.size(), from, relay);
    }

    std::vector<server::PushNotification> pushes;
    Peer alice, bob;
    uint64_t one_to_one = 0;
};

TEST_F(DmCallTest, OneToOneRingsAnswersAndEnds) {
    const uint32_t a = alice.session->user_id;
    start(alice, one_to_one);
    std::vector<Frame> af = frames(alice), bf = frames(bob);
    const auto a_offer = got<DmCallOffer>(af, MessageType::DmCallOffer);
    const auto b_offer = got<DmCallOffer>(bf, MessageType::DmCallOffer);
    ASSERT_EQ(a_offer.size(), 1u);
    ASSERT_EQ(b_offer.size(), 1u);
    EXPECT_EQ(a_offer[0].dm_call_id, 1u) << "ids count from 1";
    EXPECT_FALSE(a_offer[0].voice_token.is_zero()) << "the caller learns its own token";
    EXPECT_TRUE(b_offer[0].voice_token.is_zero()) << "an invitation carries no token";
    EXPECT_EQ(b_offer[0].caller_id, a);
    EXPECT_EQ(b_offer[0].caller_name, "alice");
    EXPECT_EQ(b_offer[0].udp_port, server.voice->port());
    const SessionToken a_token = a_offer[0].voice_token;
    // The caller's token is admitted only in router channel 0x80000001, not in channel 1.
    EXPECT_TRUE(router_admits(a_token, 0x80000001u));
    EXPECT_FALSE(router_admits(a_token, 1u));

    auto ringing_a = got<DmCallState>(af, MessageType::DmCallState);
    auto ringing_b = got<DmCallState>(bf, MessageType::DmCallState);
    ASSERT_EQ(ringing_a.size(), 1u);
    ASSERT_EQ(ringing_b.size(), 1u);
    EXPECT_EQ(ringing_a[0].state, 1);
    // While the call rings, only the caller has joined. Tokens are listed in step with joined
    // users, and bob sees a zero token in alice's place.
    EXPECT_EQ(ringing_a[0].joined_user_ids, std::vector<uint32_t>{a});
    EXPECT_EQ(ringing_a[0].voice_tokens, std::vector<SessionToken>{a_token});
    EXPECT_EQ(ringing_b[0].state, 1);
    EXPECT_EQ(ringing_b[0].joined_user_ids, std::vector<uint32_t>{a});
    EXPECT_EQ(ringing_b[0].voice_tokens, std::vector<SessionToken>{SessionToken{}}) << "the invitee sees no token";

    accept(bob, 1);
    af = frames(alice);
    bf = frames(bob);
    const auto answered = got<DmCallOffer>(bf, MessageType::DmCallOffer);
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].caller_id, a);
    // The caller's name is sent only with the invitation, not with the answer.
    EXPECT_EQ(answered[0].caller_name, "");
    EXPECT_FALSE(answered[0].voice_token.is_zero());
    for (const auto& states : {got<DmCallState>(af, MessageType::DmCallState),
                               got<DmCallState>(bf, MessageType::DmCallState)}) {
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states[0].state, 2);
        ASSERT_EQ(states[0].joined_user_ids.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            const uint32_t who = states[0].joined_user_ids[i];
            // Tokens are matched to users by id, because the order of joined users is not checked.
            EXPECT_EQ(states[0].voice_tokens[i], who == a ? a_token : answered[0].voice_token);
        }
    }
    EXPECT_EQ(server.voice->participant_count(), 2u);

    // When the invitee ends the call, it ends for both. Both get state 0 with no members, and the
    // call table and router are emptied.
    end(bob, 1);
    for (Peer* p : {&alice, &bob}) {
        const auto ended = got<DmCallState>(frames(*p), MessageType::DmCallState);
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0].state, 0);
        EXPECT_TRUE(ended[0].joined_user_ids.empty());
    }
    EXPECT_TRUE(server.dm_calls.empty());
    EXPECT_EQ(server.voice->participant_count(), 0u);
    // With no participants left, the voice relay stops running.
    EXPECT_FALSE(server.voice->is_running()) << "the idle relay stops";
    EXPECT_TRUE(pushes.empty()) << "bob was online";
}

TEST_F(DmCallTest, DeclineEndsAndRefusalsAreNoticesOrNothing) {
    // Carol is online but is not in the conversation.
    Peer carol = member("carol");
    start(alice, one_to_one);
    // Clears the start's frames, so each case sees only its own notices.
    drain_all();
    struct Case {
        const char* what;
        std::function<void()> act;
        Peer* who;
        std::vector<std::string> notices;
        bool call_stays = true;
    };
    // Only a second start and accepting an unknown call produce notices; every other refusal is
    // silent. The invitee's decline has to be last, because it is the only case that ends call 1.
    const Case cases[] = {
        {"a second start", [&] { start(bob, one_to_one); }, &bob, {"A call is already going on in this conversation."}},
        {"a stranger's start", [&] { start(carol, one_to_one); }, &carol, {}},
        {"a stranger's end", [&] { end(carol, 1); }, &carol, {}},
        {"a stranger's accept", [&] { accept(carol, 1); }, &carol, {}},
        {"a stranger's decline", [&] { decline(carol, 1); }, &carol, {}},
        {"the caller accepts its own call", [&] { accept(alice, 1); }, &alice, {}},
        {"an unknown call accepted", [&] { accept(bob, 9); }, &bob, {"That call has ended."}},
        {"an unknown call declined", [&] { decline(bob, 9); }, &bob, {}},
        {"an unknown call ended", [&] { end(bob, 9); }, &bob, {}},
        {"the invitee declines", [&] { decline(bob, 1); }, &bob, {}, false},
    };
    for (const Case& c : cases) {
        c.act();
        EXPECT_EQ(notices(*c.who), c.notices) << c.what;
        // find returns a pointer, which is null once the call is gone.
        EXPECT_EQ(server.dm_calls.find(1) != nullptr, c.call_stays) << c.what;
        if (c.call_stays) {
            // A refused action must not send the caller any call-state change.
            EXPECT_TRUE(got<DmCallState>(frames(alice), MessageType::DmCallState).empty()) << c.what;
        }
    }
    const auto ended = got<DmCallState>(frames(alice), MessageType::DmCallState);
    ASSERT_EQ(ended.size(), 1u) << "the decline ended the call";
    EXPECT_EQ(ended[0].state, 0);

    // Channel voice and a call exclude each other.
    bob.session->voice_token.bytes[0] = 7;
    start(bob, one_to_one);
    EXPECT_EQ(notices(bob), std::vector<std::string>{"Leave the voice channel before you start a call."});
    // Call ids keep counting, so this call is 2 even though call 1 ended.
    start(alice, one_to_one);
    drain_all();
    accept(bob, 2);
    EXPECT_EQ(notices(bob), std::vector<std::string>{"Leave the voice channel before you answer a call."});
    ASSERT_NE(server.dm_calls.find(2), nullptr);
    // The refused answer leaves bob still invited to the ringing call.
    EXPECT_TRUE(server.dm_calls.find(2)->invited.contains(bob.session->user_id));
}

TEST_F(DmCallTest, OfflineInviteesArePushedOnceAndGroupRingTimesOut) {
    // Dave and erin have accounts but no sessions, so they are offline.
    const uint32_t dave = account("dave"), erin = account("erin");
    const uint64_t group = conversation(alice, {bob.session->user_id, dave, erin});
    start(alice, group);
    drain_all();
    // Each offline invitee is pushed exactly once. The push carries the caller's name, category
    // "call", the conversation as channel_id, badge 0, and both ids as strings.
    ASSERT_EQ(pushes.size(), 2u) << "dave and erin are offline, bob is not";
    std::vector<uint32_t> pushed;
    for (const server::PushNotification& n : pushes) {
        pushed.push_back(n.user_id);
        EXPECT_EQ(n.title, "alice");
        EXPECT_EQ(n.body, "Incoming call");
        EXPECT_EQ(n.category, "call");
        EXPECT_EQ(n.channel_id, group);
        EXPECT_EQ(n.badge, 0u);
        const std::map<std::string, std::string> data{{"conversation_id", std::to_string(group)}, {"call_id", "1"}};
        EXPECT_EQ(n.data, data);
    }
    std::sort(pushed.begin(), pushed.end());
    EXPECT_EQ(pushed, (std::vector<uint32_t>{dave, erin}));

    // Not yet due: 30 s after the start the call still rings.
    ASSERT_NE(server.dm_calls.find(1), nullptr);
    // The start time is back-dated. At 30 s the call still rings, and at 32 s the next
    // check_sessions ends it, so the ring limit lies between those two.
    server.dm_calls.find(1)->started = std::chrono::steady_clock::now() - std::chrono::seconds(30);
    server.check_sessions(now_ms());
    ASSERT_NE(server.dm_calls.find(1), nullptr);
    server.dm_calls.find(1)->started = std::chrono::steady_clock::now() - std::chrono::seconds(32);
    server.check_sessions(now_ms());
    EXPECT_EQ(server.dm_calls.find(1), nullptr);
    const auto ended = got<DmCallState>(frames(bob), MessageType::DmCallState);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].state, 0);

    // One answer and the call never times out, though two still ring.
    start(alice, group);
    // Once bob answers, the call never times out. Back-dated an hour, it survives with dave and
    // erin still invited.
    accept(bob, 2);
    drain_all();
    ASSERT_NE(server.dm_calls.find(2), nullptr);
    server.dm_calls.find(2)->started = std::chrono::steady_clock::now() - std::chrono::hours(1);
    server.check_sessions(now_ms());
    ASSERT_NE(server.dm_calls.find(2), nullptr);
    EXPECT_EQ(server.dm_calls.find(2)->invited.size(), 2u);
}

TEST_F(DmCallTest, DisconnectEndsTheCallForTheOthers) {
    start(alice, one_to_one);
    accept(bob, 1);
    drain_all();
    // The session is handled first and removed after, so the reference is not used once the
    // session is gone.
    ClientSession& leaving = *bob.session;
    server.handle_disconnect(leaving);
    server.connections->remove_session(leaving.id);
    // With bob gone from an answered two-person call, nobody is left for alice to talk to. The
    // call ends and the router is emptied.
    EXPECT_TRUE(server.dm_calls.empty());
    const auto ended = got<DmCallState>(frames(alice), MessageType::DmCallState);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].state, 0);
    EXPECT_EQ(server.voice->participant_count(), 0u);
}

TEST_F(DmCallTest, DepartingLastInviteeEndsARingingCall) {
    start(alice, one_to_one);
    drain_all();
    ClientSession& leaving = *bob.session;
    server.handle_disconnect(leaving);
    server.connections->remove_session(leaving.id);
    // The call was still ringing, and its only invitee left.
    EXPECT_TRUE(server.dm_calls.empty()) << "nobody is left to answer";
    const auto ended = got<DmCallState>(frames(alice), MessageType::DmCallState);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].state, 0);
}

}  // namespace
}  // namespace orvane::test

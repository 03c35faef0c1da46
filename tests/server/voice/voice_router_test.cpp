// The voice router over real loopback UDP: the four checks, endpoint learning,
// the relay thread's life, and which datagrams are relayed at all.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tests/server/voice/relay_fixture.h"

namespace orvane::test {
namespace {

using VoiceRouterTest = RouterFixture;

// The two keep-alives come first so that both participants have an endpoint before any audio is
// judged.
TEST_F(VoiceRouterTest, EachFailedCheckIsDroppedAndCounted) {
    const SessionToken A = voice_token(1), B = voice_token(2);
    router.add_participant(A, 1, CH, LOOPBACK);
    router.add_participant(B, 2, CH, LOOPBACK);
    auto a = client(), b = client(), elsewhere = client("127.0.0.2");
    a->send(keep_alive(A, CH));
    b->send(keep_alive(B, CH));
    await_recv(2);

    elsewhere->send(audio(A, CH, 1));             // wrong source address
    a->send(audio(voice_token(9), CH, 2));           // unknown token
    a->send(audio(A, CH + 1, 3));                 // wrong router channel
    a->send(datagram(A, CH, 4, 120, 0, 27));      // shorter than a header: not even counted
    a->send(datagram(A, CH, 5, 120, 0, 2049));    // longer than the buffer: not even counted
    a->send(audio(A, CH, 10));
    a->send(audio(A, CH, 10));                    // replayed
    a->send(audio(A, CH, 11));
    await_recv(4);
    // Four rejections are counted: wrong source, unknown token, wrong channel and the replay of
    // 10. The two datagrams of bad size are not counted, so the total stays at 4, not 6.
    ASSERT_TRUE(wait_until([&] { return router.stats().rejected == 4; }));

    // B receives only 10 and 11. Sequences 1 to 3 failed a check, and the second 10 was a replay,
    // so none of them is relayed.
    EXPECT_EQ(b->next_sequence(), 10);
    EXPECT_EQ(b->next_sequence(), 11);
    // The wrong source learned nothing: B's audio goes to A's own endpoint.
    b->send(audio(B, CH, 1));
    EXPECT_EQ(a->next_sequence(), 1);
    EXPECT_FALSE(elsewhere->receive(100));
    // B's accepted datagram leaves the rejection count unchanged.
    EXPECT_EQ(router.stats().rejected, 4u);
}

// Seven datagrams with unknown tokens are each counted, but only five REJECT lines are printed.
// The printed line shows a redaction marker in place of the token.
TEST_F(VoiceRouterTest, RejectLinesAreThrottledAndNeverShowTheToken) {
    router.add_participant(voice_token(1), 1, CH, 0);
    auto a = client();
    ::testing::internal::CaptureStdout();
    for (uint8_t i = 0; i < 7; ++i) a->send(audio(voice_token(50 + i), CH, i));
    // The result is kept and asserted only after GetCapturedStdout, so that capture always ends,
    // even when the wait fails.
    const bool all_counted = wait_until([&] { return router.stats().rejected == 7; });
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(all_counted);
    size_t lines = 0;
    // Each search restarts one character past the last match, so every occurrence of the prefix is
    // counted once.
    for (size_t at = out.find("[Voice] REJECT"); at != std::string::npos; at = out.find("[Voice] REJECT", at + 1))
        ++lines;
    EXPECT_EQ(lines, 5u) << out;
    EXPECT_NE(out.find("[Voice] REJECT unknown token **redacted** ch=5 (have 1 participants)\n"), std::string::npos);
}

TEST_F(VoiceRouterTest, EndpointFollowsANewPortButNotAReplay) {
    const SessionToken A = voice_token(1), B = voice_token(2);
    router.add_participant(A, 1, CH, LOOPBACK);
    router.add_participant(B, 2, CH, LOOPBACK);
    auto a1 = client(), a2 = client(), b = client();
    a1->send(keep_alive(A, CH));  // learns A's endpoint, relays nothing
    b->send(keep_alive(B, CH));
    a1->send(audio(A, CH, 1));
    EXPECT_EQ(b->next_sequence(), 1);

    // Sequence 1 was already seen from A, so this copy is refused. A's endpoint stays at a1, and
    // B's 100 still arrives there.
    a2->send(audio(A, CH, 1));  // replay from a new port: refused, endpoint stays
    b->send(audio(B, CH, 100));
    EXPECT_EQ(a1->next_sequence(), 100);

    // A fresh sequence from the new port is accepted and moves A's endpoint. After this, a2
    // receives B's audio and a1 receives nothing.
    a2->send(audio(A, CH, 2));  // accepted from the new port: the endpoint moves
    EXPECT_EQ(b->next_sequence(), 2);
    b->send(audio(B, CH, 101));
    EXPECT_EQ(a2->next_sequence(), 101);
    EXPECT_FALSE(a1->receive(100));
}

// The silent participant never sent anything, so it has no endpoint. A's audio is forwarded once,
// to C, and one recipient is counted as skipped.
TEST_F(VoiceRouterTest, ParticipantWithoutEndpointIsSkippedAndCounted) {
    const SessionToken A = voice_token(1), silent = voice_token(2), C = voice_token(3);
    router.add_participant(A, 1, CH, LOOPBACK);
    router.add_participant(silent, 2, CH, LOOPBACK);
    router.add_participant(C, 3, CH, LOOPBACK);
    auto a = client(), c = client();
    c->send(keep_alive(C, CH));
    a->send(audio(A, CH, 1));
    EXPECT_EQ(c->next_sequence(), 1);
    EXPECT_TRUE(wait_until([&] { return router.stats().fwd == 1 && router.stats().skip_no_ep == 1; }));
}

TEST_F(VoiceRouterTest, RelayThreadStopsWithTheLastParticipantAndStartsAgain) {
    const SessionToken A = voice_token(1), B = voice_token(2);
    router.add_participant(A, 1, CH, 0);
    router.remove_participant(A);
    // What every removing path does afterwards.
    if (router.is_running() && router.participant_count() == 0) router.stop();
    EXPECT_FALSE(router.is_running());

    router.start(server_running);
    router.add_participant(A, 1, CH, 0);
    router.add_participant(B, 2, CH, 0);
    EXPECT_TRUE(router.is_running());
    auto a = client(), b = client();
    b->send(keep_alive(B, CH));
    a->send(audio(A, CH, 7));
    EXPECT_EQ(b->next_sequence(), 7);

    // The server's own flag ends the loop too; the router stays "running" until stopped.
    server_running = false;
    a->send(audio(A, CH, 8));
    // Clearing the server flag does not change is_running; only stop() does.
    EXPECT_TRUE(router.is_running());
    router.stop();
    EXPECT_FALSE(router.is_running());
}

// Uses a bare VoiceRouter with no fixture, so start() and stop() are exercised with nothing bound.
TEST(VoiceRouterUnboundTest, ThreadRunsAndStopsWithoutAPort) {
    std::atomic<bool> server_running{true};
    VoiceRouter router;
    router.add_participant(voice_token(1), 1, CH, 0);
    router.start(server_running);
    EXPECT_TRUE(router.is_running());
    router.stop();
    EXPECT_FALSE(router.is_running());
}

// Flag 0x08 outranks 0x02, which outranks 0x04. For example, 0x0A has both 0x08 and 0x02 set and
// gives 3. Without these bits, a nonzero payload gives 0 and an empty one gives -1. Bit 0x01 and
// the high bits change nothing: 0xF1 with 5 bytes gives 0.
TEST(VoiceRouterReplayStreamTest, DirectedOverVideoOverSecondVideo) {
    const struct {
        uint8_t flags;
        uint16_t payload_length;
        int stream;
    } cases[] = {
        {0x0A, 10, 3}, {0x06, 10, 1}, {0x08, 0, 3}, {0x02, 0, 1}, {0x04, 0, 2},
        {0x00, 1, 0},  {0x00, 0, -1}, {0x01, 0, -1}, {0xF1, 5, 0},
    };
    for (const auto& c : cases) {
        VoicePacketHeader h;
        h.flags = c.flags;
        h.payload_length = c.payload_length;
        EXPECT_EQ(VoiceRouter::replay_stream(h), c.stream) << int{c.flags} << "/" << c.payload_length;
    }
}

// Which accepted datagrams are relayed at all, through the socket-free decision.
TEST(VoiceRouterDecideTest, KeepAlivesAndEmptySecondVideoStop) {
    VoiceRouter router;
    const SessionToken S = voice_token(1), W = voice_token(2);
    router.add_participant(S, 1, CH, 0);
    router.add_participant(W, 2, CH, 0);
    // This makes W a video recipient of S. With it, S's empty video goes to one recipient, while
    // empty second video goes to none.
    router.add_video_subscriber(S, W);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = LOOPBACK;
    from.sin_port = htons(40000);
    VoiceRouter::Relay relay;
    std::vector<uint8_t> w_alive = keep_alive(W, CH);
    // W's keep-alive is decided first so that W has an endpoint for the cases below. A keep-alive
    // itself yields no recipients.
    ASSERT_TRUE(router.decide(w_alive.data(), w_alive.size(), from, relay));
    EXPECT_TRUE(relay.to.empty());

    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t recipients;
    } cases[] = {
        {"keep-alive", keep_alive(S, CH), 0},
        {"second video without payload", datagram(S, CH, 1, 0, 0x04, 60), 0},
        {"video without payload", datagram(S, CH, 1, 0, 0x02, 60), 1},
        {"directed without payload", datagram(S, CH, 1, 0, 0x08, 50, &W), 1},
        {"flag bits the relay ignores", datagram(S, CH, 1, 0, 0xF1, 60), 0},
        {"audio", datagram(S, CH, 1, 1, 0xF1, 60), 1},
    };
    for (const auto& c : cases) {
        // The same relay is reused across cases. A case with 0 recipients after one with 1 shows
        // that decide replaces the list rather than adding to it.
        ASSERT_TRUE(router.decide(c.bytes.data(), c.bytes.size(), from, relay)) << c.name;
        EXPECT_EQ(relay.to.size(), c.recipients) << c.name;
    }
}

}  // namespace
}  // namespace orvane::test

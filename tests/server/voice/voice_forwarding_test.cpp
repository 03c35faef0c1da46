// Who receives what: whisper targets, the video byte cap and directed
// datagrams, over real loopback UDP. A datagram that must not arrive is
// followed by a marker that must be the next one to arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "tests/server/voice/relay_fixture.h"

namespace orvane::test {
namespace {

using VoiceForwardingTest = RouterFixture;

TEST_F(VoiceForwardingTest, WhisperTargetsFilterByUser) {
    const SessionToken A = voice_token(1), B = voice_token(2), C = voice_token(3), B2 = voice_token(4);
    auto a = joined(A, 1, CH);
    auto b = joined(B, 7, CH);
    auto c = joined(C, 8, CH);
    auto b2 = joined(B2, 7, CH);  // a second token of user 7 (a video token, say)
    const struct {
        std::vector<uint32_t> targets;
        bool to_b, to_c, to_b2;
    } cases[] = {
        {{}, true, true, true},
        {{7}, true, false, true},
        {{9}, false, false, false},  // nobody present
    };
    uint32_t seq = 1;
    for (const auto& k : cases) {
        // Targets change only while the relay is idle: every marker of the
        // previous case has arrived.
        router.set_whisper_targets(A, k.targets);
        const uint32_t whispered = seq++;
        a->send(audio(A, CH, whispered));
        // Directed markers ignore whisper targets and follow the whisper in order.
        const std::pair<RelayClient*, bool> receivers[] = {{b.get(), k.to_b}, {c.get(), k.to_c}, {b2.get(), k.to_b2}};
        const SessionToken targets[] = {B, C, B2};
        const uint32_t first_marker = seq;
        for (const SessionToken& to : targets) a->send(datagram(A, CH, seq++, 10, 0x08, 60, &to));
        for (size_t i = 0; i < 3; ++i) {
            if (receivers[i].second) {
                EXPECT_EQ(receivers[i].first->next_sequence(), whispered) << "targets " << k.targets.size();
            }
            EXPECT_EQ(receivers[i].first->next_sequence(), first_marker + i);
        }
    }
    EXPECT_EQ(router.get_whisper_targets(A), std::vector<uint32_t>{9});
    router.set_whisper_targets(A, {});
    EXPECT_EQ(router.get_whisper_targets(A).size(), 0u);
}

TEST_F(VoiceForwardingTest, DirectedStaysInItsChannelAndNeedsFiftyBytes) {
    const SessionToken A = voice_token(1), B = voice_token(2), silent = voice_token(3), C = voice_token(4), E = voice_token(5);
    auto a = joined(A, 1, CH);
    auto b = joined(B, 2, CH);
    router.add_participant(silent, 3, CH, LOOPBACK);
    auto c = joined(C, 4, CH + 1);
    auto e = joined(E, 5, CH + 1);
    const SessionToken unknown = voice_token(9);
    auto directed = [&](uint32_t seq, const SessionToken& to, size_t size) {
        return datagram(A, CH, seq, 10, 0x08, size, &to);
    };
    a->send(directed(1, C, 60));        // another router channel
    a->send(directed(2, unknown, 60));  // nobody
    a->send(directed(3, silent, 60));   // no endpoint yet
    a->send(directed(4, B, 49));        // too short
    a->send(datagram(A, CH, 5, 0, 0x08, 50, &B));  // 50 bytes, even without payload
    EXPECT_EQ(b->next_sequence(), 5);
    e->send(datagram(E, CH + 1, 6, 10, 0x08, 50, &C));
    EXPECT_EQ(c->next_sequence(), 6);
    EXPECT_EQ(router.stats().fwd, 0u);  // directed sends are not counted as forwarded
}

// Sends `count` Video datagrams of `size` bytes, pacing so the router's
// receive buffer never overflows.
void send_video(VoiceRouter& router, RelayClient& s, const SessionToken& S, uint32_t& seq, int count, size_t size) {
    for (int i = 0; i < count; ++i) {
        const uint32_t before = router.stats().recv + router.stats().rejected;
        s.send(datagram(S, CH, seq++, static_cast<uint16_t>(size - 28), 0x02, size));
        if (i % 20 == 19) wait_until([&] { return router.stats().recv + router.stats().rejected > before; });
    }
}

TEST_F(VoiceForwardingTest, VideoCapDropsTheRestOfTheWindowButNotSecondVideo) {
    const SessionToken W = voice_token(100);
    auto w = joined(W, 2, CH);
    // The whole run must fit in one one-second window; a slow machine gets another go.
    bool checked = false;
    uint32_t marker = 1;
    for (uint8_t attempt = 0; attempt < 3 && !checked; ++attempt) {
        router.set_max_video_kbps(6000);  // 750,000 bytes per window
        const SessionToken S = voice_token(attempt + 1);
        auto s = joined(S, 1, CH);
        router.add_video_subscriber(S, W);
        const uint32_t fwd0 = router.stats().fwd;
        const auto start = std::chrono::steady_clock::now();
        uint32_t seq = 1, alt = 1;
        send_video(router, *s, S, seq, 375, 2000);  // exactly 750,000 bytes: all pass
        send_video(router, *s, S, seq, 1, 2000);    // crosses the cap: dropped
        s->send(datagram(S, CH, alt++, 1972, 0x04, 2000));  // second video: never capped
        send_video(router, *s, S, seq, 1, 100);     // still over the cap for this window
        s->send(datagram(S, CH, alt++, 1972, 0x04, 2000));
        // A directed marker (not counted) shows every earlier datagram was handled.
        w->send(datagram(W, CH, marker, 10, 0x08, 60, &S));
        EXPECT_EQ(s->next_sequence(), marker++);
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(900)) continue;
        EXPECT_EQ(router.stats().fwd - fwd0, 375u + 2u);
        checked = true;
    }
    EXPECT_TRUE(checked) << "never fitted one window";

    router.set_max_video_kbps(0);  // no cap
    const SessionToken S = voice_token(50);
    auto s = joined(S, 1, CH);
    router.add_video_subscriber(S, W);
    const uint32_t fwd0 = router.stats().fwd;
    uint32_t seq = 1;
    send_video(router, *s, S, seq, 400, 2000);
    w->send(datagram(W, CH, marker, 10, 0x08, 60, &S));
    EXPECT_EQ(s->next_sequence(), marker);
    EXPECT_EQ(router.stats().fwd - fwd0, 400u);
}

}  // namespace
}  // namespace orvane::test

// The real binary over TLS and UDP: voice joins, switches and leaves with
// their keys and member lists, datagrams between members, entry sounds, and
// video streams with what each member hears of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/crypto/aad.h"
#include "common/crypto/aes_gcm.h"
#include "common/crypto/kdf.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/moderation_records.h"
#include "common/protocol/profile_records.h"
#include "common/protocol/soundboard_records.h"
#include "common/protocol/voice_records.h"
#include "tests/server/voice/relay_fixture.h"
#include "tests/support/e2e_server.h"

namespace orvane::test {
namespace {

// Voice channel id that most joins here target; GENERAL is the other channel, used for carol's
// switch and for dave's join in the video test.
constexpr uint32_t VOICE_GENERAL = 2;

using Bytes = std::vector<uint8_t>;

// Reduces frames to their type codes, keeping arrival order and duplicates, so a test can compare
// the order in which message kinds arrived.
std::vector<uint16_t> types_of(const std::vector<Frame>& frames) {
    std::vector<uint16_t> out;
    for (const Frame& f : frames) out.push_back(f.type);
    return out;
}

// Casts a MessageType to the raw uint16_t held in Frame::type so enum values can be compared with
// received frames.
uint16_t t(MessageType type) { return static_cast<uint16_t>(type); }

// The channel key in `d`, unwrapped as a member can: with the key derived
// from its own voice token and the channel's and epoch's associated data.
Bytes unwrap(const VoiceChannelKeyDistribute& d, const SessionToken& own_token) {
    // The wrapping key depends only on the token, so a distribute addressed to one member does not
    // open with another member's token; the test expects the decrypt to yield an empty vector
    // then.
    const Bytes wrapping = crypto::derive_voice_key(own_token);
    // The associated data binds channel id and epoch, so the same wrapped bytes do not open when
    // read as another channel's or another epoch's key.
    return crypto::aes256gcm_decrypt(wrapping, d.wrapped_key, crypto::voice_key_wrap_aad(d.channel_id, d.key_epoch));
}

// Fixture over the running server with four logged-in members, entered in this order before every
// test.
class VoiceE2E : public E2eServer {
protected:
    // A failed ASSERT inside a helper only returns from that helper, so ASSERT_NO_FATAL_FAILURE is
    // what stops SetUp when a member could not enter.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(E2eServer::SetUp());
        for (E2eMember* m : {&alice, &bob, &carol, &dave}) ASSERT_NO_FATAL_FAILURE(enter(*m));
    }

    template <class Record>
    void send(E2eMember& m, MessageType type, const Record& r) {
        // Fails the test at once when the record cannot be written, naming the member.
        ASSERT_TRUE(send_record(m.client, type, r)) << m.name;
    }

    // Joins `channel`'s voice; the answer and everything else it brought.
    std::pair<VoiceJoinResponse, std::vector<Frame>> voice_join(E2eMember& m, uint32_t channel) {
        send(m, MessageType::VoiceJoinRequest, VoiceJoinRequest{channel});
        // Everything pending for the member is read here, so callers can inspect the key
        // distribute and user lists that came with the answer.
        std::vector<Frame> frames = drain(m);
        auto answers = decode_all<VoiceJoinResponse>(frames, MessageType::VoiceJoinResponse);
        // EXPECT rather than ASSERT because this function returns a value; with no answer it falls
        // back to a default-constructed response and still returns every frame read.
        EXPECT_EQ(answers.size(), 1u) << m.name;
        return {answers.empty() ? VoiceJoinResponse{} : answers[0], frames};
    }

    std::vector<VoiceChannelKeyDistribute> keys(E2eMember& m) {
        // Key distributes delivered to the member since its last read; several checks expect this
        // to be empty or to hold exactly one epoch.
        return all_of<VoiceChannelKeyDistribute>(m, MessageType::VoiceChannelKeyDistribute);
    }

    E2eMember alice{"alice"}, bob{"bob"}, carol{"carol"}, dave{"dave"};
};

TEST_F(VoiceE2E, JoinSwitchAndLeaveCarryKeysListsAndDatagrams) {
    auto [b, b_frames] = voice_join(bob, VOICE_GENERAL);
    ASSERT_TRUE(b.success) << b.error;
    EXPECT_FALSE(b.voice_token.is_zero());
    EXPECT_NE(b.udp_port, 0);
    // 128 kbps is the voice bitrate cap the join reports; refused joins in the request tests
    // report the same figure.
    EXPECT_EQ(b.max_voice_bitrate_kbps, 128u);
    // The answer, then the key, then the list.
    std::vector<uint16_t> voice_types;
    // Other frames may be interleaved with the join's, so only the three voice kinds are kept
    // before their order is compared.
    for (uint16_t type : types_of(b_frames))
        if (type == t(MessageType::VoiceJoinResponse) || type == t(MessageType::VoiceChannelKeyDistribute) ||
            type == t(MessageType::VoiceUserList))
            voice_types.push_back(type);
    EXPECT_EQ(voice_types, (std::vector<uint16_t>{t(MessageType::VoiceJoinResponse),
                                                  t(MessageType::VoiceChannelKeyDistribute),
                                                  t(MessageType::VoiceUserList)}));
    auto b_keys = decode_all<VoiceChannelKeyDistribute>(b_frames, MessageType::VoiceChannelKeyDistribute);
    ASSERT_EQ(b_keys.size(), 1u);
    EXPECT_EQ(b_keys[0].key_epoch, 1u);
    EXPECT_EQ(b_keys[0].voice_token, b.voice_token);
    // The wrapped form is 60 bytes for a key that unwraps to 32, so wrapping adds 28 bytes.
    EXPECT_EQ(b_keys[0].wrapped_key.size(), 60u);
    // A key that fails to unwrap comes back empty, so the size check also proves the unwrap
    // succeeded.
    const Bytes key1 = unwrap(b_keys[0], b.voice_token);
    ASSERT_EQ(key1.size(), 32u);

    // Carol joins: both hold epoch 1's key; members see real tokens, dave zeros.
    auto [c, c_frames] = voice_join(carol, VOICE_GENERAL);
    ASSERT_TRUE(c.success);
    auto c_keys = decode_all<VoiceChannelKeyDistribute>(c_frames, MessageType::VoiceChannelKeyDistribute);
    ASSERT_EQ(c_keys.size(), 1u);
    // Carol's distribute opens only with her own token and yields bob's epoch-1 key, so a join
    // shares the current key instead of rotating it.
    EXPECT_EQ(unwrap(c_keys[0], c.voice_token), key1);
    EXPECT_TRUE(unwrap(c_keys[0], b.voice_token).empty()) << "a key opens only with its own member's token";
    // Bob is sent the key again on carol's join, still at epoch 1.
    auto b_again = keys(bob);
    ASSERT_EQ(b_again.size(), 1u);
    EXPECT_EQ(b_again[0].key_epoch, 1u);
    // Last user list delivered to a member since its previous read, or an empty list when none
    // arrived.
    auto seen_by = [&](E2eMember& m) {
        auto lists = all_of<VoiceUserList>(m, MessageType::VoiceUserList);
        return lists.empty() ? VoiceUserList{} : lists.back();
    };
    // Dave is not in voice, yet hears of the channel's two members; every token he is shown is
    // zero.
    const VoiceUserList dave_view = seen_by(dave);
    ASSERT_EQ(dave_view.members.size(), 2u);
    for (const VoiceStateUpdate& u : dave_view.members) EXPECT_TRUE(u.voice_token.is_zero()) << u.username;
    auto c_list = decode_all<VoiceUserList>(c_frames, MessageType::VoiceUserList);
    ASSERT_FALSE(c_list.empty());
    ASSERT_EQ(c_list.back().members.size(), 2u);
    // Members appear in join order, bob before carol, each with their real voice token.
    EXPECT_EQ(c_list.back().members[0].voice_token, b.voice_token);
    EXPECT_EQ(c_list.back().members[1].voice_token, c.voice_token);

    // Carol's audio reaches bob once bob's endpoint is known.
    RelayClient bob_udp("127.0.0.1", b.udp_port), carol_udp("127.0.0.1", c.udp_port);
    // The keep-alive lets the relay learn bob's UDP endpoint; until it is handled carol's audio
    // has nowhere to go, so the loop resends with a rising sequence, up to 49 times with a 100 ms
    // wait each.
    bob_udp.send(keep_alive(b.voice_token, VOICE_GENERAL));
    std::optional<std::vector<uint8_t>> heard;
    for (uint32_t seq = 1; seq < 50 && !heard; ++seq) {
        carol_udp.send(audio(c.voice_token, VOICE_GENERAL, seq));
        heard = bob_udp.receive(100);
    }
    ASSERT_TRUE(heard.has_value()) << "carol's datagram never reached bob";

    // A rejoin: the same token, no key, no list, for nobody.
    auto [again, again_frames] = voice_join(carol, VOICE_GENERAL);
    EXPECT_TRUE(again.success);
    // Joining the channel she is already in returns her existing token.
    EXPECT_EQ(again.voice_token, c.voice_token);
    EXPECT_TRUE(decode_all<VoiceChannelKeyDistribute>(again_frames, MessageType::VoiceChannelKeyDistribute).empty());
    EXPECT_TRUE(decode_all<VoiceUserList>(again_frames, MessageType::VoiceUserList).empty());
    // Bob got no new list either, so a rejoin announces nothing to anyone.
    EXPECT_TRUE(all_of<VoiceUserList>(bob, MessageType::VoiceUserList).empty());

    // Carol switches to general: bob gets epoch 2, carol general's epoch 1,
    // and her old token is refused at once.
    auto [c2, c2_frames] = voice_join(carol, GENERAL);
    ASSERT_TRUE(c2.success);
    EXPECT_NE(c2.voice_token, c.voice_token);
    auto c2_keys = decode_all<VoiceChannelKeyDistribute>(c2_frames, MessageType::VoiceChannelKeyDistribute);
    ASSERT_EQ(c2_keys.size(), 1u);
    EXPECT_EQ(c2_keys[0].channel_id, GENERAL);
    EXPECT_EQ(c2_keys[0].key_epoch, 1u);
    auto lists = decode_all<VoiceUserList>(c2_frames, MessageType::VoiceUserList);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].channel_id, GENERAL);
    EXPECT_EQ(lists[1].channel_id, VOICE_GENERAL);
    // Carol's departure rotates VOICE_GENERAL's key: bob, still present, gets epoch 2 with a key
    // unlike epoch 1's.
    auto b_epoch2 = keys(bob);
    ASSERT_EQ(b_epoch2.size(), 1u);
    EXPECT_EQ(b_epoch2[0].key_epoch, 2u);
    const Bytes key2 = unwrap(b_epoch2[0], b.voice_token);
    ASSERT_EQ(key2.size(), 32u);
    EXPECT_NE(key2, key1);
    // Empties bob's socket of earlier audio so the check below sees only what arrives after the
    // switch.
    while (bob_udp.receive(50)) {
    }
    // These datagrams carry carol's token from her first join; since the switch none may reach bob
    // within 300 ms.
    for (uint32_t seq = 100; seq < 105; ++seq) carol_udp.send(audio(c.voice_token, VOICE_GENERAL, seq));
    EXPECT_FALSE(bob_udp.receive(300).has_value()) << "the old token still relays";

    // Dave joins and bob leaves: dave gets epoch 3, bob nothing more.
    auto [d, d_frames] = voice_join(dave, VOICE_GENERAL);
    ASSERT_TRUE(d.success);
    (void)drain(bob);
    // The drain on the line above discarded what dave's join sent bob, so keys(bob) below counts
    // only what follows bob's leave.
    send(bob, MessageType::VoiceLeave, VoiceLeave{VOICE_GENERAL});
    // Bob, once gone, is sent no key for the rotation his own departure causes.
    EXPECT_TRUE(keys(bob).empty());
    auto d_keys = keys(dave);
    ASSERT_EQ(d_keys.size(), 1u);
    // The only distribute dave receives after his join carries epoch 3, the rotation bob's leave
    // caused; his join itself did not advance the epoch.
    EXPECT_EQ(d_keys[0].key_epoch, 3u);
    // Kept so the key issued after the channel empties can be compared with it.
    const Bytes key3 = unwrap(d_keys[0], d.voice_token);

    // Dave leaves too: the channel empties, the list says so, and the next
    // join starts again at epoch 1 with a new key.
    send(dave, MessageType::VoiceLeave, VoiceLeave{0});
    (void)drain(dave);  // the leave is done before alice reads
    // Alice, outside voice, still receives the channel's list; an emptied channel is announced
    // with no members.
    const VoiceUserList emptied = seen_by(alice);
    EXPECT_EQ(emptied.channel_id, VOICE_GENERAL);
    EXPECT_TRUE(emptied.members.empty());
    auto [b2, b2_frames] = voice_join(bob, VOICE_GENERAL);
    auto fresh = decode_all<VoiceChannelKeyDistribute>(b2_frames, MessageType::VoiceChannelKeyDistribute);
    ASSERT_EQ(fresh.size(), 1u);
    // With the channel emptied, the epoch count restarts at 1.
    EXPECT_EQ(fresh[0].key_epoch, 1u);
    const Bytes key_new = unwrap(fresh[0], b2.voice_token);
    ASSERT_EQ(key_new.size(), 32u);
    // The restarted epoch has a fresh key, matching neither epoch 1's nor epoch 3's.
    EXPECT_NE(key_new, key1);
    EXPECT_NE(key_new, key3);
}

TEST_F(VoiceE2E, PrivateChannelIsHeardOfOnlyByThoseWhoSeeIt) {
    // Alice, the first account, is the owner and an administrator.
    send(alice, MessageType::ChannelCreateRequest, ChannelCreateRequest{"backroom", 1, false, {}, {}});
    // The create answer carries the new channel, whose id every later step uses.
    auto created = all_of<ChannelCreateResponse>(alice, MessageType::ChannelCreateResponse);
    ASSERT_EQ(created.size(), 1u);
    ASSERT_TRUE(created[0].success);
    const uint32_t room = created[0].channel.id;
    // Only is_private is set; the other fields keep the record's defaults.
    ChannelUpdateRequest make_private;
    make_private.channel_id = room;
    make_private.is_private = 1;
    send(alice, MessageType::ChannelUpdateRequest, make_private);
    (void)drain(alice);
    // Bob's and carol's pending frames are discarded so the checks below see only what alice's
    // join and stream cause.
    for (E2eMember* m : {&bob, &carol}) (void)drain(*m);

    auto [a, a_frames] = voice_join(alice, room);
    ASSERT_TRUE(a.success) << a.error;
    // A stream in the private room, so the checks below show its announcement is withheld as well.
    send(alice, MessageType::VideoStreamStartRequest, VideoStreamStartRequest{0, 640, 480, 30, true, 3});
    (void)drain(alice);
    auto [b, b_frames] = voice_join(bob, room);
    EXPECT_FALSE(b.success);
    // A private channel without membership gives the same text as a denied right.
    EXPECT_EQ(b.error, "You don't have permission to connect to voice");
    // Neither non-member may get a user list naming the room or a stream-started notice, whether
    // from alice's join, her stream or bob's refused attempt.
    for (E2eMember* m : {&carol, &bob}) {
        std::vector<Frame> frames = drain(*m);
        for (const auto& l : decode_all<VoiceUserList>(frames, MessageType::VoiceUserList))
            EXPECT_NE(l.channel_id, room) << m->name;
        EXPECT_TRUE(decode_all<VideoStreamStarted>(frames, MessageType::VideoStreamStarted).empty()) << m->name;
    }
    // Nor at login.
    E2eMember again{"carol"};
    again.id = carol.id;
    std::vector<Frame> initial = enter(again);
    for (const auto& l : decode_all<VoiceUserList>(initial, MessageType::VoiceUserList)) EXPECT_NE(l.channel_id, room);
    EXPECT_TRUE(decode_all<VideoStreamStarted>(initial, MessageType::VideoStreamStarted).empty());
}

TEST_F(VoiceE2E, EntrySoundsPlayToTheChannelJoinerIncluded) {
    ChannelUpdateRequest sound;
    sound.channel_id = VOICE_GENERAL;
    // The channel's own entry sound, set by alice as administrator.
    sound.entry_sound_id = 5;
    send(alice, MessageType::ChannelUpdateRequest, sound);
    // Bob's personal entrance sound, stored as a user setting whose value is a decimal string.
    send(bob, MessageType::UserSettingUpdate, UserSettingUpdate{"entrance_sound_id", "12"});
    (void)drain(alice);
    (void)drain(bob);
    (void)voice_join(carol, VOICE_GENERAL);
    // Carol's own join frames were read inside voice_join, so what carol holds now comes from
    // bob's join alone.
    auto [b, b_frames] = voice_join(bob, VOICE_GENERAL);
    ASSERT_TRUE(b.success);
    auto plays = [](const std::vector<SoundboardPlay>& got) {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const auto& p : got) out.emplace_back(p.sound_id, p.user_id);
        return out;
    };
    // The channel's sound comes first with user id 0, then the joiner's own sound with his id; the
    // joiner and the member already present each get both, in that order.
    const std::vector<std::pair<uint32_t, uint32_t>> expected{{5, 0}, {12, bob.id}};
    EXPECT_EQ(plays(decode_all<SoundboardPlay>(b_frames, MessageType::SoundboardPlay)), expected);
    EXPECT_EQ(plays(all_of<SoundboardPlay>(carol, MessageType::SoundboardPlay)), expected);
    // Dave, outside the channel, gets neither.
    EXPECT_TRUE(all_of<SoundboardPlay>(dave, MessageType::SoundboardPlay).empty());
}

TEST_F(VoiceE2E, WatcherReportsReachTheStreamerAndUnwatchEndsTheFeed) {
    auto [a, a_frames] = voice_join(alice, VOICE_GENERAL);
    auto [c, c_frames] = voice_join(carol, VOICE_GENERAL);
    ASSERT_TRUE(a.success && c.success);
    // Join traffic is discarded so the reads below see only the stream's messages.
    for (E2eMember* m : {&alice, &carol}) (void)drain(*m);
    send(alice, MessageType::VideoStreamStartRequest, VideoStreamStartRequest{0, 320, 240, 10, false, 0});
    auto started = all_of<VideoStreamStartResponse>(alice, MessageType::VideoStreamStartResponse);
    ASSERT_EQ(started.size(), 1u);
    ASSERT_TRUE(started[0].success) << started[0].message;
    // The video token names the stream's datagrams at the relay, apart from alice's voice token.
    const SessionToken video = started[0].video_token;
    send(carol, MessageType::VideoWatchRequest, VideoWatchRequest{alice.id});
    auto watched = all_of<VideoWatchResponse>(carol, MessageType::VideoWatchResponse);
    ASSERT_EQ(watched.size(), 1u);
    ASSERT_TRUE(watched[0].success) << watched[0].message;
    (void)drain(alice);

    // The stream reaches the watcher's voice endpoint once it is known.
    RelayClient stream_udp("127.0.0.1", started[0].udp_port), carol_udp("127.0.0.1", c.udp_port);
    carol_udp.send(keep_alive(c.voice_token, VOICE_GENERAL));
    // Each datagram carries the stream's token and the given sequence, so every resend differs.
    auto video_datagram = [&](uint32_t seq) { return datagram(video, VOICE_GENERAL, seq, 100, 0x02, 128); };
    std::optional<std::vector<uint8_t>> seen;
    for (uint32_t seq = 1; seq < 50 && !seen; ++seq) {
        stream_udp.send(video_datagram(seq));
        seen = carol_udp.receive(100);
    }
    ASSERT_TRUE(seen.has_value()) << "the stream never reached carol";

    // A watcher's quality report reaches the streamer as it was sent.
    const VideoQualityReport report{alice.id, 7, 100, 200, 300};
    send(carol, MessageType::VideoQualityReport, report);
    (void)drain(carol);
    auto reports = all_of<VideoQualityReport>(alice, MessageType::VideoQualityReport);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].streamer_user_id, alice.id);
    EXPECT_EQ(reports[0].report_byte, 7);
    EXPECT_EQ(reports[0].report_value_1, 100);
    EXPECT_EQ(reports[0].report_value_2, 200);
    EXPECT_EQ(reports[0].report_value_3, 300);

    // After unwatching, neither the stream nor a report passes; the voice
    // endpoint itself stays.
    send(carol, MessageType::VideoUnwatch, VideoUnwatch{alice.id});
    (void)drain(carol);
    // Clears stream datagrams already delivered so the check below sees only later ones.
    while (carol_udp.receive(50)) {
    }
    for (uint32_t seq = 100; seq < 105; ++seq) stream_udp.send(video_datagram(seq));
    // With the watch ended the relay stops delivering the stream to carol's endpoint, though that
    // endpoint remains registered for voice.
    EXPECT_FALSE(carol_udp.receive(300).has_value()) << "the stream still reaches carol";
    send(carol, MessageType::VideoQualityReport, report);
    (void)drain(carol);
    // A report from someone no longer watching is dropped: alice receives none.
    EXPECT_TRUE(all_of<VideoQualityReport>(alice, MessageType::VideoQualityReport).empty());
}

TEST_F(VoiceE2E, VideoStreamsWatchesAndStops) {
    // Alice, the administrator, streams; members hold no video right by default.
    (void)voice_join(alice, VOICE_GENERAL);
    (void)voice_join(carol, VOICE_GENERAL);
    (void)voice_join(dave, GENERAL);
    // Join traffic is discarded so each later read counts only its own step's messages.
    for (E2eMember* m : {&alice, &bob, &carol, &dave}) (void)drain(*m);
    send(carol, MessageType::VideoStreamStartRequest, VideoStreamStartRequest{0, 320, 240, 10, false, 0});
    auto no_right = all_of<VideoStreamStartResponse>(carol, MessageType::VideoStreamStartResponse);
    ASSERT_EQ(no_right.size(), 1u);
    // Carol, a plain member in the channel, is refused for lacking the right.
    EXPECT_EQ(no_right[0].message, "You need the Voice Video permission to stream");

    // Without the optional pair: false and 0, echoed as such.
    BinaryWriter bare;
    bare.write_u32(0);
    bare.write_u16(320);
    bare.write_u16(240);
    bare.write_u8(10);
    ASSERT_TRUE(alice.client.send_frame(t(MessageType::VideoStreamStartRequest), bare));
    auto started = all_of<VideoStreamStartResponse>(alice, MessageType::VideoStreamStartResponse);
    ASSERT_EQ(started.size(), 1u);
    ASSERT_TRUE(started[0].success) << started[0].message;
    const SessionToken video = started[0].video_token;
    EXPECT_FALSE(video.is_zero());
    EXPECT_NE(started[0].udp_port, 0);
    // 6000 kbps is the video cap the start answer reports.
    EXPECT_EQ(started[0].max_video_bitrate_kbps, 6000u);
    auto heard = [&](E2eMember& m) { return all_of<VideoStreamStarted>(m, MessageType::VideoStreamStarted); };
    auto at_carol = heard(carol);
    ASSERT_EQ(at_carol.size(), 1u);
    // Carol, in the streamer's channel, gets the real video token with the stream's width and the
    // defaulted pair.
    EXPECT_EQ(at_carol[0].video_token, video);
    EXPECT_EQ(at_carol[0].channel_id, VOICE_GENERAL);
    EXPECT_EQ(at_carol[0].width, 320);
    EXPECT_FALSE(at_carol[0].video_flag);
    EXPECT_EQ(at_carol[0].video_byte, 0);
    // Bob, in no voice, and dave, in GENERAL, still hear of the stream, but with a zeroed token.
    for (E2eMember* m : {&bob, &dave}) {
        auto got = heard(*m);
        ASSERT_EQ(got.size(), 1u) << m->name;
        EXPECT_TRUE(got[0].video_token.is_zero()) << m->name;
    }

    send(alice, MessageType::VideoStreamStartRequest, VideoStreamStartRequest{0, 1, 1, 1, false, 0});
    auto twice = all_of<VideoStreamStartResponse>(alice, MessageType::VideoStreamStartResponse);
    ASSERT_EQ(twice.size(), 1u);
    // A second start while streaming is refused whatever its parameters.
    EXPECT_EQ(twice[0].message, "Already streaming");

    auto watch = [&](E2eMember& m, uint32_t streamer) {
        send(m, MessageType::VideoWatchRequest, VideoWatchRequest{streamer});
        auto got = all_of<VideoWatchResponse>(m, MessageType::VideoWatchResponse);
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? VideoWatchResponse{} : got[0];
    };
    // Dave's voice is another channel and bob is in none; both get the same refusal.
    EXPECT_EQ(watch(dave, alice.id).message, "Join the streamer's voice channel first");
    EXPECT_EQ(watch(bob, alice.id).message, "Join the streamer's voice channel first");
    // Carol is in the right channel, but bob runs no stream.
    EXPECT_EQ(watch(carol, bob.id).message, "User is not streaming");
    const VideoWatchResponse w = watch(carol, alice.id);
    ASSERT_TRUE(w.success);
    // The watch answer repeats the stream's token and width.
    EXPECT_EQ(w.video_token, video);
    EXPECT_EQ(w.width, 320);
    auto keyframes = [&] { return all_of<VideoKeyframeRequest>(alice, MessageType::VideoKeyframeRequest).size(); };
    EXPECT_EQ(keyframes(), 1u) << "a new watcher asks for a key frame";

    // About a stream not watched: dropped. A burst: 20 pass, then the bucket is empty.
    send(dave, MessageType::VideoKeyframeRequest, VideoKeyframeRequest{alice.id});
    (void)drain(dave);
    // Dave watches nothing, so his request reaches no one.
    EXPECT_EQ(keyframes(), 0u);
    for (int i = 0; i < 30; ++i) send(carol, MessageType::VideoKeyframeRequest, VideoKeyframeRequest{alice.id});
    (void)drain(carol);
    // Counted after carol's drain so all thirty requests have been handled.
    const size_t passed = keyframes();
    EXPECT_GE(passed, 19u);  // the watch spent one token of the 20
    EXPECT_LE(passed, 20u);

    // The stop reaches everyone, the streamer too, and ends every watch.
    send(alice, MessageType::VideoStreamStop, VideoStreamStop{0});
    // Every member, alice included, gets exactly one stopped notice naming alice.
    for (E2eMember* m : {&alice, &bob, &carol, &dave}) {
        auto stopped = all_of<VideoStreamStopped>(*m, MessageType::VideoStreamStopped);
        ASSERT_EQ(stopped.size(), 1u) << m->name;
        EXPECT_EQ(stopped[0].user_id, alice.id);
    }
    // A restart with the flag set and byte 9 for the newcomer check below; the drains clear its
    // notices.
    send(alice, MessageType::VideoStreamStartRequest, VideoStreamStartRequest{0, 320, 240, 10, true, 9});
    (void)drain(alice);
    (void)drain(carol);
    // Sent after the restart: had the stop left carol watching, this report would reach alice.
    send(carol, MessageType::VideoQualityReport, VideoQualityReport{alice.id, 1, 2, 3, 4});
    (void)drain(carol);
    EXPECT_TRUE(all_of<VideoQualityReport>(alice, MessageType::VideoQualityReport).empty())
        << "carol still watches after the stop";

    // A newcomer hears of the stream with its flags, and of voice flags.
    send(carol, MessageType::VoiceStateUpdate, VoiceStateUpdate{0, 0, "", true, false, true, SessionToken{}});
    (void)drain(carol);
    // A member entering now receives the present state in its initial frames.
    E2eMember eve{"eve"};
    std::vector<Frame> initial = enter(eve);
    auto streams = decode_all<VideoStreamStarted>(initial, MessageType::VideoStreamStarted);
    // One notice with the restart's flag and byte, its token zeroed since eve is in no voice.
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_TRUE(streams[0].video_flag);
    EXPECT_EQ(streams[0].video_byte, 9);
    EXPECT_TRUE(streams[0].video_token.is_zero());
    bool carol_listed = false;
    for (const auto& l : decode_all<VoiceUserList>(initial, MessageType::VoiceUserList))
        for (const auto& u : l.members)
            if (u.user_id == carol.id) {
                // Carol's entry shows the flags set by her state update, again with a zeroed
                // token.
                carol_listed = true;
                EXPECT_TRUE(u.voice_flag_1);
                EXPECT_FALSE(u.voice_flag_2);
                EXPECT_TRUE(u.voice_token.is_zero());
            }
    EXPECT_TRUE(carol_listed);

    // A disconnect ends the stream the same way.
    alice.client.close();
    // Losing the connection ends alice's stream like an explicit stop; each remaining member is
    // read up to 50 times until its notice appears.
    for (E2eMember* m : {&carol, &dave}) {
        std::vector<VideoStreamStopped> stopped;
        for (int i = 0; i < 50 && stopped.empty(); ++i)
            stopped = all_of<VideoStreamStopped>(*m, MessageType::VideoStreamStopped);
        ASSERT_EQ(stopped.size(), 1u) << m->name;
        EXPECT_EQ(stopped[0].user_id, alice.id);
    }
}

}  // namespace
}  // namespace orvane::test

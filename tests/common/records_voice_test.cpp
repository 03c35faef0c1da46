// Voice and video records: the trailing client bytes and bitrate caps, the
// short length of the wrapped voice key, and field order (the two start replies
// put token and port in opposite orders).
#include <gtest/gtest.h>

#include "common/protocol/voice_records.h"
#include "tests/support/wire_bytes.h"
#include "tests/support/record_sweep.h"

namespace orvane {
namespace {

using test::Bytes;
using test::from_bytes;
using test::to_bytes;
using test::token_of;

TEST(VoiceRecords, VideoTrailingBytes) {
    // The head is a u32, two u16 dimensions and the u8 frame rate, nine bytes in all; the cases
    // add zero, one or two trailing bytes.
    const auto head = Bytes().u32(1).u16(1280).u16(720).u8(30).get();
    ASSERT_EQ(head.size(), 9u);
    struct Case {
        const char* name;
        Bytes tail;
        bool video_flag;
        uint8_t video_byte;
    } cases[] = {
        {"9 bytes", Bytes(), false, 0},
        {"10 bytes: only the flag", Bytes().u8(1), true, 0},
        {"11 bytes", Bytes().u8(0).u8(0x2A), false, 0x2A},
    };
    // With no tail both video fields stay false and 0; one byte sets only the flag; two bytes set
    // the flag from the first and video_byte from the second.
    for (const auto& c : cases) {
        auto input = head;
        input.insert(input.end(), c.tail.get().begin(), c.tail.get().end());
        VideoStreamStartRequest r;
        ASSERT_TRUE(from_bytes(input, r)) << c.name;
        EXPECT_EQ(r.video_flag, c.video_flag) << c.name;
        EXPECT_EQ(r.video_byte, c.video_byte) << c.name;
        EXPECT_EQ(r.fps, 30) << c.name;
    }
    VideoStreamStartRequest cut;
    // Eight bytes lack the frame rate, so the request is refused.
    EXPECT_FALSE(from_bytes(Bytes().u32(1).u16(1280).u16(720), cut));

    VideoWatchResponse watch;  // the same rule behind a message string
    // The watch reply is read through its string and then a lone flag byte of 1, which sets the
    // flag and leaves video_byte at 0.
    ASSERT_TRUE(from_bytes(Bytes().u8(1).u32(2).fill(16, 3).u16(4).u16(5).str("").u8(1), watch));
    EXPECT_TRUE(watch.video_flag);
    EXPECT_EQ(watch.video_byte, 0);
}

TEST(VoiceRecords, BitrateCapNeedsFourBytes) {
    const auto head = Bytes().u8(1).u16(9000).fill(16, 0x11).str("").get();
    // One to three stray bytes after the message are too few for a u32 cap, so they are ignored
    // and the cap stays 0 instead of failing the parse.
    for (size_t extra = 0; extra <= 3; ++extra) {
        auto input = head;
        input.insert(input.end(), extra, 0xFF);
        VoiceJoinResponse r;
        ASSERT_TRUE(from_bytes(input, r)) << extra;
        EXPECT_EQ(r.max_voice_bitrate_kbps, 0u) << extra;
    }
    VoiceJoinResponse full;
    // Four more bytes give the full u32 cap, here 64.
    ASSERT_TRUE(from_bytes(Bytes().raw(head).u32(64), full));
    EXPECT_EQ(full.max_voice_bitrate_kbps, 64u);

    VideoStreamStartResponse video;
    // The video reply trails only a u16, two bytes short of its cap, so the cap stays 0 while the
    // port still reads 9000.
    ASSERT_TRUE(from_bytes(Bytes().u8(1).fill(16, 0x22).u16(9000).str("").u16(7), video));
    EXPECT_EQ(video.max_video_bitrate_kbps, 0u);
    EXPECT_EQ(video.udp_port, 9000);
}

TEST(VoiceRecords, WrappedKeyHasTwoByteLength) {
    // The expected bytes spell token_of(0x33) as sixteen 0x33 bytes.
    VoiceChannelKeyDistribute k{0x10, 0x20, token_of(0x33), std::vector<uint8_t>(48, 0xAB)};
    // Expected layout: two u32 ids, 16 token bytes, a u16 key length of 48, then the 48 key bytes.
    const auto want = Bytes().u32(0x10).u32(0x20).fill(16, 0x33).u16(48).fill(48, 0xAB);
    EXPECT_EQ(to_bytes(k), want.get());
    VoiceChannelKeyDistribute back;
    ASSERT_TRUE(from_bytes(want, back));
    EXPECT_EQ(back.wrapped_key.size(), 48u);
    VoiceChannelKeyDistribute as_u32;  // a four-byte length would claim far more than is there
    EXPECT_FALSE(from_bytes(Bytes().u32(0x10).u32(0x20).fill(16, 0x33).u16(48).fill(47, 0xAB), as_u32));
}

TEST(VoiceRecords, EmptyWhisperList) {
    VoiceWhisperSet w;
    w.target_user_ids = {9};
    // The record starts with a target already set, so parsing a zero count must clear the list,
    // not append to it.
    ASSERT_TRUE(from_bytes(Bytes().u16(0), w));
    EXPECT_TRUE(w.target_user_ids.empty());
    VoiceWhisperSet hostile;
    // A count of two backed by only one u32 is refused.
    EXPECT_FALSE(from_bytes(Bytes().u16(2).u32(1), hostile));
}

TEST(VoiceRecords, FieldOrder) {
    // Each Golden row pairs a name with the written bytes and the hand-spelled layout, compared
    // one by one below so a failure names its record.
    const test::Golden cases[] = {
        {"VoiceJoinResponse (port before token)", to_bytes(VoiceJoinResponse{true, 0x0102, token_of(0x44), "e", 0x55}),
         Bytes().u8(1).u16(0x0102).fill(16, 0x44).str("e").u32(0x55)},
        {"VideoStreamStartResponse (token before port)",
         to_bytes(VideoStreamStartResponse{true, token_of(0x44), 0x0102, "m", 0x66}),
         Bytes().u8(1).fill(16, 0x44).u16(0x0102).str("m").u32(0x66)},
        {"VoiceStateUpdate", to_bytes(VoiceStateUpdate{0x11, 0x12, "v", true, false, false, token_of(0x13)}),
         Bytes().u32(0x11).u32(0x12).str("v").u8(1).u8(0).u8(0).fill(16, 0x13)},
        {"VoiceInvite", to_bytes(VoiceInvite{0x14, 0x15}), Bytes().u32(0x14).u32(0x15)},
        {"VoiceInviteReceived", to_bytes(VoiceInviteReceived{0x16, "room", 0x17, "host"}),
         Bytes().u32(0x16).str("room").u32(0x17).str("host")},
        {"VoiceWhisperState", to_bytes(VoiceWhisperState{0x18, {0x19, 0x1A}}), Bytes().u32(0x18).u16(2).u32(0x19).u32(0x1A)},
        {"VideoStreamStarted", to_bytes(VideoStreamStarted{0x21, 0x22, "s", token_of(0x23), 1920, 1080, true, 0x24}),
         Bytes().u32(0x21).u32(0x22).str("s").fill(16, 0x23).u16(1920).u16(1080).u8(1).u8(0x24)},
        {"VideoStreamStopped", to_bytes(VideoStreamStopped{0x25, 0x26}), Bytes().u32(0x25).u32(0x26)},
        {"VideoWatchResponse", to_bytes(VideoWatchResponse{false, 0x27, token_of(0x28), 640, 480, "no", true, 0x29}),
         Bytes().u8(0).u32(0x27).fill(16, 0x28).u16(640).u16(480).str("no").u8(1).u8(0x29)},
        {"VideoQualityReport", to_bytes(VideoQualityReport{0x31, 0x32, 0x33, 0x34, 0x35}),
         Bytes().u32(0x31).u8(0x32).u16(0x33).u16(0x34).u16(0x35)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

SWEEP_RECORDS(VoiceRecordsSweep, VoiceJoinRequest, VoiceJoinResponse, VoiceLeave, VoiceStateUpdate, VoiceUserList,
              VoiceInvite, VoiceInviteReceived, VoiceWhisperSet, VoiceWhisperState, VoiceChannelKeyDistribute,
              VideoStreamStartRequest, VideoStreamStartResponse, VideoStreamStop, VideoStreamStarted,
              VideoStreamStopped, VideoWatchRequest, VideoWatchResponse, VideoUnwatch, VideoKeyframeRequest,
              VideoQualityReport)

}  // namespace
}  // namespace orvane

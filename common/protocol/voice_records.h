// Records of blocks 0x05 (voice channels: joining and leaving, voice tokens,
// member lists, invitations, whisper targets, channel voice keys) and 0x0A (video
// streams inside a voice channel). Audio and video travel as UDP datagrams, not
// here. Tokens are SessionTokens. Tails: the bitrate caps of VoiceJoinResponse and
// VideoStreamStartResponse (read only when 4 bytes remain) and the two trailing
// client bytes of VideoStreamStartRequest, VideoStreamStarted and
// VideoWatchResponse (read while bytes remain, never failing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/record_codec.h"
#include "common/session_token.h"

namespace orvane {

// ---- voice (0x05) -------------------------------------------------------------

struct VoiceJoinRequest {
    uint32_t channel_id = 0;
};
ORVANE_DECLARE_RECORD(VoiceJoinRequest);

struct VoiceJoinResponse {
    bool success = false;
    uint16_t udp_port = 0;
    SessionToken voice_token;  // authenticates this participation's datagrams
    std::string error;
    uint32_t max_voice_bitrate_kbps = 0;  // optional
};
ORVANE_DECLARE_RECORD(VoiceJoinResponse);

// Leaving always leaves the caller's current voice channel; the id is unused.
struct VoiceLeave {
    uint32_t channel_id = 0;
};
ORVANE_DECLARE_RECORD(VoiceLeave);

// A client's state report (only the two client flags count) and the element of
// VoiceUserList.
struct VoiceStateUpdate {
    uint32_t user_id = 0;
    uint32_t channel_id = 0;
    std::string username;
    bool voice_flag_1 = false;
    bool voice_flag_2 = false;
    bool voice_flag_3 = false;  // always written false; ignored on reading
    SessionToken voice_token;
};
ORVANE_DECLARE_RECORD(VoiceStateUpdate);

struct VoiceUserList {
    uint32_t channel_id = 0;
    std::vector<VoiceStateUpdate> members;  // one per session
};
ORVANE_DECLARE_RECORD(VoiceUserList);

struct VoiceInvite {
    uint32_t channel_id = 0;  // the inviter's voice channel
    uint32_t user_id = 0;     // the user invited
};
ORVANE_DECLARE_RECORD(VoiceInvite);

struct VoiceInviteReceived {
    uint32_t channel_id = 0;
    std::string channel_name;
    uint32_t from_user_id = 0;
    std::string from_username;
};
ORVANE_DECLARE_RECORD(VoiceInviteReceived);

// An empty list means everyone in the channel again.
struct VoiceWhisperSet {
    std::vector<uint32_t> target_user_ids;
};
ORVANE_DECLARE_RECORD(VoiceWhisperSet);

struct VoiceWhisperState {
    uint32_t user_id = 0;  // the whisperer
    std::vector<uint32_t> target_user_ids;
};
ORVANE_DECLARE_RECORD(VoiceWhisperState);

struct VoiceChannelKeyDistribute {
    uint32_t channel_id = 0;
    uint32_t key_epoch = 0;
    SessionToken voice_token;  // the receiver's own token
    std::vector<uint8_t> wrapped_key;  // u16 length on the wire, unlike other byte fields
};
ORVANE_DECLARE_RECORD(VoiceChannelKeyDistribute);

// ---- video (0x0A) -------------------------------------------------------------

struct VideoStreamStartRequest {
    uint32_t channel_id = 0;  // unused: the caller's current voice channel counts
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t fps = 0;
    bool video_flag = false;  // optional, client-defined
    uint8_t video_byte = 0;   // optional, client-defined
};
ORVANE_DECLARE_RECORD(VideoStreamStartRequest);

struct VideoStreamStartResponse {
    bool success = false;
    SessionToken video_token;
    uint16_t udp_port = 0;
    std::string message;
    uint32_t max_video_bitrate_kbps = 0;  // optional; 0 = none
};
ORVANE_DECLARE_RECORD(VideoStreamStartResponse);

struct VideoStreamStop {
    uint32_t channel_id = 0;  // unused
};
ORVANE_DECLARE_RECORD(VideoStreamStop);

struct VideoStreamStarted {
    uint32_t channel_id = 0;
    uint32_t user_id = 0;  // the streamer
    std::string username;
    SessionToken video_token;
    uint16_t width = 0;
    uint16_t height = 0;
    bool video_flag = false;  // optional
    uint8_t video_byte = 0;   // optional
};
ORVANE_DECLARE_RECORD(VideoStreamStarted);

struct VideoStreamStopped {
    uint32_t channel_id = 0;
    uint32_t user_id = 0;  // the streamer
};
ORVANE_DECLARE_RECORD(VideoStreamStopped);

struct VideoWatchRequest {
    uint32_t streamer_user_id = 0;
};
ORVANE_DECLARE_RECORD(VideoWatchRequest);

struct VideoWatchResponse {
    bool success = false;
    uint32_t streamer_user_id = 0;
    SessionToken video_token;
    uint16_t width = 0;
    uint16_t height = 0;
    std::string message;
    bool video_flag = false;  // optional
    uint8_t video_byte = 0;   // optional
};
ORVANE_DECLARE_RECORD(VideoWatchResponse);

struct VideoUnwatch {
    uint32_t streamer_user_id = 0;
};
ORVANE_DECLARE_RECORD(VideoUnwatch);

// Relayed to the streamer unchanged, still carrying the streamer's own id.
struct VideoKeyframeRequest {
    uint32_t streamer_user_id = 0;
};
ORVANE_DECLARE_RECORD(VideoKeyframeRequest);

// Relayed unchanged; the server reads only the streamer id.
struct VideoQualityReport {
    uint32_t streamer_user_id = 0;
    uint8_t report_byte = 0;
    uint16_t report_value_1 = 0;
    uint16_t report_value_2 = 0;
    uint16_t report_value_3 = 0;
};
ORVANE_DECLARE_RECORD(VideoQualityReport);

}  // namespace orvane

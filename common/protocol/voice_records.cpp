/*
 * Lists the wire fields of each voice and video record for the shared record codec, in the order
 * the header's tails imply, with optional data last. The voice records carry SessionToken values
 * for voice and video. The bitrate caps are wrapped in if_width, which the header describes as
 * read only when four bytes remain. The trailing client flag and byte are wrapped in unchecked,
 * which the header describes as read while bytes remain and never failing. Because these tails
 * come last, shorter payloads still decode.
 */
#include "common/protocol/voice_records.h"

namespace orvane {

// A tail wrapper must stay the last entry of its record, because nothing can follow bytes that may
// be absent. VoiceChannelKeyDistribute is the one record whose key bytes use short_bytes, which
// the header gives a u16 length, unlike the other byte fields.
ORVANE_RECORD(VoiceJoinRequest, f(&R::channel_id))

ORVANE_RECORD(VoiceJoinResponse, f(&R::success), f(&R::udp_port), f(&R::voice_token), f(&R::error),
              if_width(&R::max_voice_bitrate_kbps))

ORVANE_RECORD(VoiceLeave, f(&R::channel_id))

ORVANE_RECORD(VoiceStateUpdate, f(&R::user_id), f(&R::channel_id), f(&R::username), f(&R::voice_flag_1),
              f(&R::voice_flag_2), f(&R::voice_flag_3), f(&R::voice_token))

ORVANE_RECORD(VoiceUserList, f(&R::channel_id), f(&R::members))

ORVANE_RECORD(VoiceInvite, f(&R::channel_id), f(&R::user_id))

ORVANE_RECORD(VoiceInviteReceived, f(&R::channel_id), f(&R::channel_name), f(&R::from_user_id),
              f(&R::from_username))

ORVANE_RECORD(VoiceWhisperSet, f(&R::target_user_ids))

ORVANE_RECORD(VoiceWhisperState, f(&R::user_id), f(&R::target_user_ids))

ORVANE_RECORD(VoiceChannelKeyDistribute, f(&R::channel_id), f(&R::key_epoch), f(&R::voice_token),
              short_bytes(&R::wrapped_key))

ORVANE_RECORD(VideoStreamStartRequest, f(&R::channel_id), f(&R::width), f(&R::height), f(&R::fps),
              unchecked(f(&R::video_flag), f(&R::video_byte)))

ORVANE_RECORD(VideoStreamStartResponse, f(&R::success), f(&R::video_token), f(&R::udp_port), f(&R::message),
              if_width(&R::max_video_bitrate_kbps))

ORVANE_RECORD(VideoStreamStop, f(&R::channel_id))

ORVANE_RECORD(VideoStreamStarted, f(&R::channel_id), f(&R::user_id), f(&R::username), f(&R::video_token),
              f(&R::width), f(&R::height), unchecked(f(&R::video_flag), f(&R::video_byte)))

ORVANE_RECORD(VideoStreamStopped, f(&R::channel_id), f(&R::user_id))

ORVANE_RECORD(VideoWatchRequest, f(&R::streamer_user_id))

ORVANE_RECORD(VideoWatchResponse, f(&R::success), f(&R::streamer_user_id), f(&R::video_token), f(&R::width),
              f(&R::height), f(&R::message), unchecked(f(&R::video_flag), f(&R::video_byte)))

ORVANE_RECORD(VideoUnwatch, f(&R::streamer_user_id))

ORVANE_RECORD(VideoKeyframeRequest, f(&R::streamer_user_id))

ORVANE_RECORD(VideoQualityReport, f(&R::streamer_user_id), f(&R::report_byte), f(&R::report_value_1),
              f(&R::report_value_2), f(&R::report_value_3))

}  // namespace orvane

// Video streams: start, stop, watching, key frames and quality reports. Until they are
// built, each decodes its request and drops it without an answer.
#include "common/protocol/voice_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_video_stream_start(ClientSession&, BinaryReader& reader) { decode_and_drop<VideoStreamStartRequest>(reader); }
void OrvaneServer::handle_video_stream_stop(ClientSession&, BinaryReader& reader) { decode_and_drop<VideoStreamStop>(reader); }
void OrvaneServer::handle_video_watch(ClientSession&, BinaryReader& reader) { decode_and_drop<VideoWatchRequest>(reader); }
void OrvaneServer::handle_video_unwatch(ClientSession&, BinaryReader& reader) { decode_and_drop<VideoUnwatch>(reader); }
void OrvaneServer::handle_video_keyframe_request(ClientSession&, BinaryReader& reader) { decode_and_drop<VideoKeyframeRequest>(reader); }
void OrvaneServer::handle_video_quality_report(ClientSession&, BinaryReader& reader) { decode_and_drop<VideoQualityReport>(reader); }

}  // namespace orvane::server

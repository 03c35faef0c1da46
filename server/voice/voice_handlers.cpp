// Request handlers of voice, video and direct links. Until the subsystem's own handlers
// arrive, each decodes its request and drops it without an answer.
#include "common/protocol/records.h"
#include "server/core/client_session.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

// The session parameter is unnamed in every handler here, so none reads or changes session state
// or sends anything back; the template argument alone picks which record layout is read from
// `reader`.
void OrvaneServer::handle_voice_join(ClientSession&, BinaryReader& reader) { decode_and_drop<VoiceJoinRequest>(reader); }
void OrvaneServer::handle_voice_leave(ClientSession&, BinaryReader& reader) { decode_and_drop<VoiceLeave>(reader); }
void OrvaneServer::handle_voice_state_update(ClientSession&, BinaryReader& reader) { decode_and_drop<VoiceStateUpdate>(reader); }
void OrvaneServer::handle_voice_invite(ClientSession&, BinaryReader& reader) { decode_and_drop<VoiceInvite>(reader); }
void OrvaneServer::handle_voice_whisper_set(ClientSession&, BinaryReader& reader) { decode_and_drop<VoiceWhisperSet>(reader); }
// Direct-call requests take the same path: a start, accept, decline or end is read as its own
// record type and then discarded.
void OrvaneServer::handle_dm_call_start(ClientSession&, BinaryReader& reader) { decode_and_drop<DmCallStart>(reader); }
void OrvaneServer::handle_dm_call_accept(ClientSession&, BinaryReader& reader) { decode_and_drop<DmCallAccept>(reader); }
void OrvaneServer::handle_dm_call_decline(ClientSession&, BinaryReader& reader) { decode_and_drop<DmCallDecline>(reader); }
void OrvaneServer::handle_dm_call_end(ClientSession&, BinaryReader& reader) { decode_and_drop<DmCallEnd>(reader); }
// Video requests, from starting a stream to quality reports, are consumed the same way, and
// nothing is passed on to a streamer or watcher.
void OrvaneServer::handle_video_stream_start(ClientSession&, BinaryReader& reader) { decode_and_drop<VideoStreamStartRequest>(reader); }
void OrvaneServer::handle_video_stream_stop(ClientSession&, BinaryReader& reader) { decode_and_drop<VideoStreamStop>(reader); }
void OrvaneServer::handle_video_watch(ClientSession&, BinaryReader& reader) { decode_and_drop<VideoWatchRequest>(reader); }
void OrvaneServer::handle_video_unwatch(ClientSession&, BinaryReader& reader) { decode_and_drop<VideoUnwatch>(reader); }
void OrvaneServer::handle_video_keyframe_request(ClientSession&, BinaryReader& reader) { decode_and_drop<VideoKeyframeRequest>(reader); }
void OrvaneServer::handle_video_quality_report(ClientSession&, BinaryReader& reader) { decode_and_drop<VideoQualityReport>(reader); }
// Peer-to-peer signals, TURN requests and rendezvous frames are likewise decoded and dropped, so
// nothing reaches the other peer through these handlers.
void OrvaneServer::handle_p2p_signal(ClientSession&, BinaryReader& reader) { decode_and_drop<P2pSignal>(reader); }
void OrvaneServer::handle_p2p_turn_request(ClientSession&, BinaryReader& reader) { decode_and_drop<P2pTurnRequest>(reader); }
void OrvaneServer::handle_rendezvous_frame(ClientSession&, BinaryReader& reader) { decode_and_drop<RendezvousFrame>(reader); }

}  // namespace orvane::server

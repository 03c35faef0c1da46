// Video streams as the rest of the server sees them: finding a user's stream,
// announcing it and ending it. A video token is the key to a stream's
// datagrams, so the real one goes only to sessions in the streamer's voice
// channel or watching the stream; and a stream in a private or encrypted
// channel is told only to users who see that channel (voice_lists.h).
// Main thread only.
#pragma once

#include <cstdint>

#include "common/protocol/voice_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::voice {

// The first logged-in session of the user that streams, in the connection
// manager's order; null when none does.
ClientSession* streaming_session_of(OrvaneServer& server, uint32_t user_id);

// Whether `viewer` may see `streamer`'s real video token.
bool sees_video_token(const ClientSession& viewer, const ClientSession& streamer);

// The announcement of `streamer`'s stream; the token zero unless `real_token`.
VideoStreamStarted stream_started(const ClientSession& streamer, bool real_token);

// VideoStreamStarted to every logged-in session of every other user who may
// hear of the stream, each of the two frames (real and zero token) built once.
void announce_stream(OrvaneServer& server, const ClientSession& streamer);

// Ends the session's stream when it has one: the relay forgets the token and
// its watchers (and stops when nobody is left on it), the stream's fields
// clear, no session watches the user any more, and VideoStreamStopped goes to
// every logged-in session that may hear of it, the streamer's own included.
void stop_stream(OrvaneServer& server, ClientSession& streamer);

}  // namespace orvane::server::voice

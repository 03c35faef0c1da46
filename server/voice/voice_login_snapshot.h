// Who is in voice and who streams video, as a new session first sees it.
#pragma once

#include "server/core/server_fwd.h"

namespace orvane::server::voice {

// From one snapshot of the sessions: a VoiceUserList for every voice channel
// someone is in, then a VideoStreamStarted for every stream of another user.
// A step of the session start.
void send_voice_snapshot(OrvaneServer& server, ClientSession& session);

}  // namespace orvane::server::voice

// What a departing session gives back to voice, video and direct calls. Each
// is one guarded step of the session teardown and runs on the main thread.
#pragma once

#include "server/core/server_fwd.h"

namespace orvane::server::voice {

// Ends the session's own stream as a stop request does (video_streams.h).
void stop_video_of(OrvaneServer& server, ClientSession& s);
// Takes the session off the streams it watched.
void stop_watching_of(OrvaneServer& server, ClientSession& s);
// Leaves every direct call; a call left with one member and no one ringing
// ends, and its other participants are told.
void leave_dm_calls(OrvaneServer& server, ClientSession& s);
// Leaves the voice channel: new channel key for those left, new member list.
void leave_voice_place(OrvaneServer& server, ClientSession& s);
// Stops the relay once nobody is left on it.
void stop_idle_relay(OrvaneServer& server);

}  // namespace orvane::server::voice

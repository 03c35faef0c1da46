// What a member's new session learns of direct messages: the messages that
// waited for it and where everyone has read up to. Steps of the session start.
#pragma once

#include <cstddef>

#include "server/core/server_fwd.h"

namespace orvane::server::social {

// While the session's unsent output is below this, the replay adds a page.
inline constexpr std::size_t DM_REPLAY_UNSENT_BYTES = 4 * 1024 * 1024;

// Every message waiting at login, oldest first, each with its reactions, in
// DmHistorySync pages of under 1 MiB and at most 65,535 messages; nothing when
// none waits. The first pages go at once, the rest as the session's output
// drains (pump_dm_replays), so no amount of waiting copies can overflow it.
// The messages stay until acknowledged.
void send_dm_history_sync(OrvaneServer& server, ClientSession& session);
// The next pages of every session whose replay is under way. Main loop, once
// per pass.
void pump_dm_replays(OrvaneServer& server);
// One DmReadReceiptSync per read position in each of the member's
// conversations, newest conversation first.
void send_dm_read_receipts(OrvaneServer& server, ClientSession& session);

}  // namespace orvane::server::social

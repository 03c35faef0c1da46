// What a member's new session learns of direct messages: the messages that
// waited for it and where everyone has read up to. Steps of the session start.
#pragma once

#include <cstddef>

#include "server/core/server_fwd.h"

namespace orvane::server::social {

// While the session's unsent output is below this, the replay adds a page.
inline constexpr std::size_t DM_REPLAY_UNSENT_BYTES = 4 * 1024 * 1024;
// Messages per page: bounds the main loop's time for one page of small ones.
inline constexpr std::size_t DM_REPLAY_PAGE_ROWS = 2000;

// Every message waiting at login, oldest first, each with its reactions, in
// DmHistorySync pages of under 1 MiB and at most DM_REPLAY_PAGE_ROWS
// messages; nothing when none waits. The first page goes at once, the rest
// one a pass while the session's output has room (pump_dm_replays), so no
// amount of waiting copies can overflow it or hold up the loop. The messages
// stay until acknowledged.
void send_dm_history_sync(OrvaneServer& server, ClientSession& session);
// The next pages of every session whose replay is under way. Main loop, once
// per pass.
void pump_dm_replays(OrvaneServer& server);
// One DmReadReceiptSync per read position in each of the member's
// conversations, newest conversation first.
void send_dm_read_receipts(OrvaneServer& server, ClientSession& session);

}  // namespace orvane::server::social

// What a member's new session learns of direct messages: the messages that
// waited for it and where everyone has read up to. Steps of the session start.
#pragma once

#include "server/core/server_fwd.h"

namespace orvane::server::social {

// One DmHistorySync with every waiting message, oldest first, each with its
// reactions; nothing when none waits. The messages stay until acknowledged.
void send_dm_history_sync(OrvaneServer& server, ClientSession& session);
// One DmReadReceiptSync per read position in each of the member's
// conversations, newest conversation first.
void send_dm_read_receipts(OrvaneServer& server, ClientSession& session);

}  // namespace orvane::server::social

// Webhook management beside its handlers (create, list, delete on
// OrvaneServer). Main thread only.
#pragma once

#include "server/core/server_fwd.h"

namespace orvane::server::integrations {

// Every webhook (never a token hash or secret) and the incoming listener's
// state, to this session only.
void send_webhook_list(OrvaneServer& server, ClientSession& session);

}  // namespace orvane::server::integrations
